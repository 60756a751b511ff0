/*
 * Guards one selection index over a text list: picks by code and by the user both pass through
 * SetItemIndex, which turns an out-of-range value into -1.
 */
#include "platform/fmx/ui/ListControl.h"

namespace fmx {

void TCustomListControl::PublishProperties(TPropertyPublisher<TCustomListControl> &p) {
    p.Integer("ItemIndex", &TCustomListControl::ItemIndex, &TCustomListControl::SetItemIndex);
}

void TCustomListControl::SetItemIndex(int value) {
    if (value < -1 || value >= FItems.Count())
        value = -1;
    if (value == ItemIndex()) {
        // FItemIndex may still hold a stale index that ItemIndex() reads as -1; storing -1 stops
        // it from selecting an item added later.
        FItemIndex = value;
        return;
    }
    FItemIndex = value;
    Repaint();
    if (OnChange)
        OnChange(this);
}

std::string TCustomListControl::Selected() const {
    const int i = ItemIndex();
    return i >= 0 ? FItems[i] : std::string();
}

void TCustomListControl::Clear() {
    FItems.Clear();
    SetItemIndex(-1);
}

bool TCustomListControl::UserSelect(int index) {
    if (!AbsoluteEnabled())
        return false;
    SetItemIndex(index);
    return true;
}

} // namespace fmx
