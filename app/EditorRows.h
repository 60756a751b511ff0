// The rows of the editor frames: a control aligned to the top with room on its left for its caption.
#pragma once

#include "platform/fmx/ui/StdCtrls.h"

namespace velmora {

template <class T> T *AddEditorRow(fmx::TControl *parent, float top, const char *caption) {
    auto *control = new T(parent);
    control->SetParent(parent);
    control->SetAlign(fmx::TAlignLayout::Top);
    control->SetMargins(fmx::TBounds(100, 8, 8, 0));
    control->SetPosition({0, top});
    control->SetHeight(32);
    if (caption) {
        auto *label = new fmx::TLabel(control);
        label->SetParent(control);
        label->SetText(caption);
        label->SetBounds(-92, 0, 93, 32);
    }
    return control;
}

} // namespace velmora
