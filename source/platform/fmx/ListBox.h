// TListBox: a list of texts shown at once, with one selected item (ItemIndex, -1 for none); OnChange
// follows every change of the selection.
#pragma once

#include "platform/fmx/Controls.h"
#include "platform/sys/StringList.h"

#include <string>

namespace fmx {

class TListBox : public TControl {
    VELMORA_CLASS(TListBox, TControl, "fmx")

    explicit TListBox(TComponent *owner);

    const sys::TStringList &Items() const noexcept { return FItems; }
    int Count() const noexcept { return FItems.Count(); }
    // -1 when nothing is selected, or when the selected item is gone.
    int ItemIndex() const noexcept { return FItemIndex < FItems.Count() ? FItemIndex : -1; }
    // A value outside the items selects nothing.
    void SetItemIndex(int value);
    // The selected text, "" without selection.
    std::string Selected() const;
    // Appends an item and returns its index; the selection stays.
    int Add(std::string value);
    // Deletes an item; deleting the selected one leaves nothing selected, and a selection after it moves
    // along with its item.
    void Delete(int index);
    void Clear();

    // The user picked an item: refused while disabled.
    bool UserSelect(int index);

    TNotifyEvent OnChange;

    static void PublishProperties(TPropertyPublisher<TListBox> &p);

protected:
    void Paint(TCanvas &canvas) override;

private:
    sys::TStringList FItems;
    int FItemIndex = -1;
};

} // namespace fmx
