/*
 * Makes a new combo box focusable and 100 by 22 units large.
 */
#include "platform/fmx/ui/ComboBox.h"

namespace fmx {

TComboBox::TComboBox(TComponent *owner) : TCustomListControl(owner) {
    SetCanFocus(true);
    SetSize(100.0f, 22.0f);
}

} // namespace fmx
