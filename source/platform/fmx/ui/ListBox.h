// TListBox: a list of texts shown at once, with one selected item (ItemIndex, -1 for none); OnChange
// follows every change of the selection.
#pragma once

#include "platform/fmx/ui/ListControl.h"

#include <string>

namespace fmx {

class TListBox : public TCustomListControl {
    VELMORA_CLASS(TListBox, TCustomListControl, "fmx")

    explicit TListBox(TComponent *owner);

    // Appends an item and returns its index; the selection stays.
    int Add(std::string value);
    // Deletes an item; deleting the selected one leaves nothing selected, and a selection after it moves
    // along with its item.
    void Delete(int index);

protected:
    void Paint(TCanvas &canvas) override;
};

} // namespace fmx
