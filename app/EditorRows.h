// The rows of the editor frames: a control aligned to the top with room on its left for its caption.
#pragma once

#include "platform/fmx/ui/StdCtrls.h"

namespace velmora {

template <class T>
T *AddEditorRow(fmx::TControl *parent, float top, const char *caption,
                fmx::TAlignLayout align = fmx::TAlignLayout::Top) {
    auto *control = new T(parent);
    control->SetParent(parent);
    control->SetAlign(align);
    control->SetMargins(fmx::TBounds(100, 8, 8, 0));
    control->SetPosition({0, top});
    control->SetHeight(32);
    if (caption) {
        // The caption sits in the row's left margin: aligned Left inside its control, reaching out of it.
        auto *label = new fmx::TLabel(control);
        label->SetParent(control);
        label->SetText(caption);
        label->SetAlign(fmx::TAlignLayout::Left);
        label->SetMargins(fmx::TBounds(-92, 0, 0, 0));
        label->SetWidth(93);
    }
    return control;
}

} // namespace velmora
