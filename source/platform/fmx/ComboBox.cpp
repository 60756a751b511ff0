/*
 * Code and user picks alike go through SetItemIndex, the one place that stores a selection and
 * decides whether to repaint and notify.
 */
#include "platform/fmx/ComboBox.h"

namespace fmx {

TComboBox::TComboBox(TComponent *owner) : TControl(owner) {
    SetCanFocus(true);
    SetSize(100.0f, 22.0f);
}

void TComboBox::PublishProperties(TPropertyPublisher<TComboBox> &p) {
    p.Integer("ItemIndex", &TComboBox::ItemIndex, &TComboBox::SetItemIndex);
}

void TComboBox::SetItemIndex(int value) {
    if (value < -1 || value >= FItems.Count())
        value = -1;
    if (value == ItemIndex()) {
        // Stored though nothing visible changes: with 3 items a leftover 5 reads as -1, and
        // writing -1 keeps it from selecting an item added later.
        FItemIndex = value;
        return;
    }
    FItemIndex = value;
    Repaint();
    if (OnChange)
        OnChange(this);
}

std::string TComboBox::Selected() const {
    const int i = ItemIndex();
    return i >= 0 ? FItems[i] : std::string();
}

void TComboBox::Clear() {
    FItems.Clear();
    SetItemIndex(-1);
}

bool TComboBox::UserSelect(int index) {
    if (!AbsoluteEnabled())
        return false;
    SetItemIndex(index);
    return true;
}

} // namespace fmx
