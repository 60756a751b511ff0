// TLayout: an invisible container that only groups and aligns its children.
#pragma once

#include "platform/fmx/ui/Controls.h"

namespace fmx {

class TLayout : public TControl {
    VELMORA_CLASS(TLayout, TControl, "fmx")

    explicit TLayout(TComponent *owner) : TControl(owner) { SetHitTest(false); }
};

} // namespace fmx
