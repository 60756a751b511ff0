// TCustomListControl: the texts and the one selected item (ItemIndex, -1 for none) that list-like
// controls share; OnChange follows every change of the selection.
#pragma once

#include "platform/fmx/ui/Controls.h"
#include "platform/sys/StringList.h"

#include <string>

namespace fmx {

class TCustomListControl : public TControl {
    VELMORA_CLASS(TCustomListControl, TControl, "fmx")

    const sys::TStringList &Items() const noexcept { return FItems; }
    int Count() const noexcept { return FItems.Count(); }
    // -1 when nothing is selected, or when the selected item is gone from Items.
    int ItemIndex() const noexcept { return FItemIndex < FItems.Count() ? FItemIndex : -1; }
    // A value outside the items selects nothing.
    void SetItemIndex(int value);
    // The selected text, "" without selection.
    std::string Selected() const;
    void Clear();

    // The user picked an item: refused while disabled.
    bool UserSelect(int index);

    TNotifyEvent OnChange;

    static void PublishProperties(TPropertyPublisher<TCustomListControl> &p);

protected:
    explicit TCustomListControl(TComponent *owner) : TControl(owner) {}

    sys::TStringList FItems;
    int FItemIndex = -1;
};

} // namespace fmx
