/*
 * Shows the texts and selection of its base class as a column of fixed-height rows, repainting
 * after each edit and moving the selection index along when rows go.
 */
#include "platform/fmx/ui/ListBox.h"

#include <utility>

namespace fmx {

namespace {
constexpr float RowHeight = 19.0f;
}

TListBox::TListBox(TComponent *owner) : TCustomListControl(owner) {
    SetCanFocus(true);
    SetSize(200.0f, 200.0f);
}

int TListBox::Add(std::string value) {
    const int index = FItems.Add(std::move(value));
    Repaint();
    return index;
}

void TListBox::Delete(int index) {
    // Read before the deletion, because ItemIndex() checks against the item count: with item 2 of
    // 3 selected, deleting item 0 would make it answer -1.
    const int selected = ItemIndex();
    FItems.Delete(index);
    Repaint();
    if (index < selected) {
        FItemIndex = selected - 1; // the same item stays selected: no change to report
    } else if (index == selected) {
        FItemIndex = -1;
        if (OnChange)
            OnChange(this);
    }
}

void TListBox::Paint(TCanvas &canvas) {
    canvas.Fill.Color = 0xFFFFFFFF;
    canvas.FillRect(LocalRect(), Opacity());
    canvas.Stroke.Color = 0xFFA0A0A0;
    canvas.DrawRect(LocalRect(), Opacity());
    // Stops at the first row that would start below the box: at height 200, rows 0 to 10 are
    // drawn, the last from 190 to 209.
    for (int i = 0; i < FItems.Count() && i * RowHeight < Height(); ++i) {
        const TRectF row = {2.0f, i * RowHeight, Width() - 2.0f, (i + 1) * RowHeight};
        if (i == ItemIndex()) {
            canvas.Fill.Color = 0xFFCCE4F7;
            canvas.FillRect(row, Opacity());
        }
        canvas.Fill.Color = 0xFF000000;
        canvas.FillText(row, FItems[i], Opacity(), TTextAlign::Leading, TTextAlign::Center);
    }
}

} // namespace fmx
