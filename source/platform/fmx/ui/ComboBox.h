// TComboBox: a drop-down list of texts with one selected item (ItemIndex, -1 for none); OnChange follows
// every change of the selection.
#pragma once

#include "platform/fmx/ui/ListControl.h"

namespace fmx {

class TComboBox : public TCustomListControl {
    VELMORA_CLASS(TComboBox, TCustomListControl, "fmx")

    explicit TComboBox(TComponent *owner);

    using TCustomListControl::Items;
    // Callers fill the drop-down list directly.
    sys::TStringList &Items() noexcept { return FItems; }
};

} // namespace fmx
