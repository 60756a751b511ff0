// TComboBox: a drop-down list of texts with one selected item (ItemIndex, -1 for none); OnChange follows
// every change of the selection.
#pragma once

#include "platform/fmx/Controls.h"
#include "platform/sys/StringList.h"

#include <string>

namespace fmx {

class TComboBox : public TControl {
    VELMORA_CLASS(TComboBox, TControl, "fmx")

    explicit TComboBox(TComponent *owner);

    sys::TStringList &Items() noexcept { return FItems; }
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

    static void PublishProperties(TPropertyPublisher<TComboBox> &p);

private:
    sys::TStringList FItems;
    int FItemIndex = -1;
};

} // namespace fmx
