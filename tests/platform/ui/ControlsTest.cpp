// The controls' own models: combo selection, number box range, memo lines, tabs, check box, painting.
#include "platform/fmx/ui/ComboBox.h"
#include "platform/fmx/ui/Edit.h"
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/Image.h"
#include "platform/fmx/ui/ListBox.h"
#include "platform/fmx/ui/Memo.h"
#include "platform/fmx/ui/NumberBox.h"
#include "platform/fmx/ui/StdCtrls.h"
#include "platform/fmx/ui/TabControl.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace fmx;

namespace {
// The form has no owner, so the fixture holds it through a component deleter. Controls name the
// form as their owner, which is why the tests create them with plain new and do not delete them.
struct Owner : ::testing::Test {
    std::unique_ptr<TForm, TComponentDeleter> form{new TForm(nullptr)};
};
} // namespace

TEST_F(Owner, ComboBoxSelectionAndChangeEvents) {
    auto *combo = new TComboBox(form.get());
    std::vector<int> changes;
    combo->OnChange = [&](TPersistent *) { changes.push_back(combo->ItemIndex()); };
    combo->Items().Add("Cube");
    combo->Items().Add("Sphere");
    combo->Items().Add("Cylinder");
    // Adding items selects nothing and raises no event; the first entry in changes comes from
    // SetItemIndex(0).
    EXPECT_EQ(combo->ItemIndex(), -1);
    combo->SetItemIndex(0);
    combo->SetItemIndex(0); // no change, no event
    combo->SetItemIndex(2);
    EXPECT_EQ(combo->Selected(), "Cylinder");
    // Valid indexes are 0 to 2. An index beyond them is not an error but clears the selection to
    // -1, which counts as a change.
    combo->SetItemIndex(7); // outside: nothing selected
    EXPECT_EQ(changes, (std::vector<int>{0, 2, -1}));
    combo->SetItemIndex(1);
    // Deleting index 2 first leaves the selected index 1 in place; the second call then removes
    // the selected item itself.
    combo->Items().Delete(2);
    combo->Items().Delete(1);
    EXPECT_EQ(combo->ItemIndex(), -1); // the selected item is gone
    // UserSelect is the path for user input and reports whether the choice was accepted. A
    // disabled control refuses it.
    combo->SetEnabled(false);
    EXPECT_FALSE(combo->UserSelect(0));
}

TEST_F(Owner, ListBoxDeletingKeepsTheSelectedItemOrDropsTheSelection) {
    auto *list = new TListBox(form.get());
    std::vector<int> changes;
    list->OnChange = [&](TPersistent *) { changes.push_back(list->ItemIndex()); };
    for (const char *name : {"a", "b", "c", "d"})
        list->Add(name);
    list->SetItemIndex(2);
    // The stored index has to drop from 2 to 1 to follow "c". Since the same item stays selected,
    // OnChange is not raised.
    list->Delete(0); // before the selection: "c" stays selected, silently
    EXPECT_EQ(list->Selected(), "c");
    list->Delete(2); // after it
    EXPECT_EQ(list->Selected(), "c");
    // The list is now "b", "c", so this removes the selected "c". The selection falls to -1 with
    // an event, and "b" remains.
    list->Delete(1); // the selected one
    EXPECT_EQ(list->ItemIndex(), -1);
    EXPECT_EQ(list->Count(), 1);
    EXPECT_EQ(changes, (std::vector<int>{2, -1}));
    list->SetEnabled(false);
    EXPECT_FALSE(list->UserSelect(0));
}

TEST_F(Owner, NumberBoxKeepsItsRangeAndRoundsIntegers) {
    auto *box = new TNumberBox(form.get());
    // Only the upper limit is set; the lower one is 0 by default, which is why -4 comes out as 0
    // below.
    box->SetMax(1000);
    int changes = 0;
    box->OnChange = [&](TPersistent *) { ++changes; };
    struct Case {
        TNumValueType type;
        double in, out;
    };
    // Halves round to the even neighbour, so 2.5 gives 2 while 3.5 gives 4. Values beyond the
    // range move to its nearest end, 5000 to 1000. NaN cannot be ordered against the limits and is
    // stored as 0.
    const Case cases[] = {
        {TNumValueType::Integer, 2.5, 2},
        {TNumValueType::Integer, 3.5, 4},
        {TNumValueType::Integer, -4, 0},
        {TNumValueType::Integer, 5000, 1000},
        {TNumValueType::Float, 2.25, 2.25},
        {TNumValueType::Float, std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case &c : cases) {
        box->SetValueType(c.type);
        box->SetValue(c.in);
        EXPECT_EQ(box->Value(), c.out) << c.in;
    }
    box->SetValueType(TNumValueType::Float);
    box->SetValue(12.5);
    // A Float box shows two decimals by default, so 12.5 gains a trailing zero.
    EXPECT_EQ(box->Text(), "12.50");
    EXPECT_FALSE(box->SetText("abc"));
    EXPECT_TRUE(box->SetText("7.25"));
    EXPECT_EQ(box->Value(), 7.25);
    EXPECT_GT(changes, 0);
}

TEST_F(Owner, MemoTextAndLinesUseCrLf) {
    auto *memo = new TMemo(form.get());
    // The three kinds of line break are mixed on purpose: a lone LF, a CR LF pair and a lone CR.
    // Each counts as one break, giving four lines, and Text joins them with CR LF.
    memo->SetText("uniform mat4 m;\nvoid main()\r\n{\r}");
    ASSERT_EQ(memo->Lines().Count(), 4);
    EXPECT_EQ(memo->Lines()[2], "{");
    EXPECT_EQ(memo->Text(), "uniform mat4 m;\r\nvoid main()\r\n{\r\n}");
    memo->Lines().Clear();
    memo->Lines().Add("failed");
    EXPECT_EQ(memo->Text(), "failed");
    // A break at the end opens an empty last line, so there are two lines, "a" and "". Keeping
    // that line is what lets the break survive in Text.
    memo->SetText("a\n");
    EXPECT_EQ(memo->Lines().Count(), 2);
    EXPECT_EQ(memo->Text(), "a\r\n");
    memo->SetReadOnly(true);
    // Read-only refuses the user's edit and leaves the text unchanged.
    EXPECT_FALSE(memo->UserEdit("typed"));
    EXPECT_EQ(memo->Text(), "a\r\n");
}

TEST_F(Owner, TabsHiddenOrDisabledAndTheActiveTab) {
    auto *tabs = new TTabControl(form.get());
    tabs->SetParent(form.get());
    std::vector<TTabItem *> items;
    for (const char *text : {"Project", "Editor", "NodeEditor"}) {
        auto *t = new TTabItem(form.get());
        t->SetText(text);
        t->SetParent(tabs);
        items.push_back(t);
    }
    int changes = 0;
    // Attached after the tabs are added, so the automatic activation of the first tab is not
    // counted.
    tabs->OnChange = [&](TPersistent *) { ++changes; };
    EXPECT_EQ(tabs->ActiveTab(), items[0]);
    EXPECT_TRUE(items[0]->IsSelected());

    items[1]->SetEnabled(false);
    EXPECT_FALSE(tabs->UserSelect(items[1]));
    items[2]->SetVisible(false);
    tabs->SetActiveTab(items[2]); // hidden tabs cannot come forward
    EXPECT_EQ(tabs->TabIndex(), 0);

    items[1]->SetEnabled(true);
    tabs->SetActiveTab(items[1]);
    EXPECT_EQ(tabs->TabIndex(), 1);
    items[1]->SetVisible(false); // the first visible tab takes over
    EXPECT_EQ(tabs->ActiveTab(), items[0]);
    // The other two tabs are hidden at this point, so there is no replacement and the active tab
    // must become null rather than keep pointing at the freed item.
    items[0]->Free();
    EXPECT_EQ(tabs->ActiveTab(), nullptr); // no visible tab left
    // The three changes are the move to the second tab, the fall back to the first when the second
    // is hidden, and the loss of the last visible tab. The refused selections add none.
    EXPECT_EQ(changes, 3);
}

TEST_F(Owner, CheckBoxToggleOnClick) {
    auto *box = new TCheckBox(form.get());
    std::vector<bool> seen;
    box->OnChange = [&](TPersistent *) { seen.push_back(box->IsChecked()); };
    box->Click();
    // The first click has already checked the box, so this assignment raises no event. The next
    // click unchecks it, and the click on the disabled box is ignored.
    box->SetIsChecked(true); // unchanged
    box->Click();
    box->SetEnabled(false);
    box->Click();
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(Owner, PaintRecordsLabelsPanelsAndImagesAtAbsolutePlaces) {
    form->SetSize(300, 200);
    auto *panel = new TPanel(form.get());
    panel->SetBounds(10, 20, 200, 100);
    panel->SetParent(form.get());
    auto *label = new TLabel(form.get());
    label->SetText("camera");
    label->SetFontColor(0xFFFFFFFF);
    label->SetBounds(5, 5, 100, 17);
    label->SetParent(panel);
    auto *image = new TImage(form.get());
    image->Bitmap().SetSize(4, 2);
    image->SetBounds(0, 50, 100, 100);
    image->SetParent(panel);
    auto *hidden = new TLabel(form.get());
    hidden->SetText("hidden");
    hidden->SetVisible(false);
    hidden->SetParent(panel);

    TCanvas canvas;
    // Drawing outside BeginScene and EndScene is dropped: the count of three below covers the
    // panel, the label and the image. The hidden label leaves no command either.
    canvas.FillText({}, "outside a scene", 1.0f);
    ASSERT_TRUE(canvas.BeginScene());
    form->PaintTo(canvas);
    canvas.EndScene();
    const auto &cmds = canvas.Commands();
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0].Kind, TCanvasCommandKind::FillRect);
    // The rectangle holds edges, not sizes: 10 + 200 gives the right edge 210 and 20 + 100 the
    // bottom edge 120.
    EXPECT_EQ(cmds[0].Rect, TRectF(10, 20, 210, 120));
    EXPECT_EQ(cmds[1].Text, "camera");
    EXPECT_EQ(cmds[1].Color, 0xFFFFFFFFu);
    // The label's own position is added to its parent's: 10 + 5 and 20 + 5 give (15, 25), and 100
    // by 17 leads to (115, 42).
    EXPECT_EQ(cmds[1].Rect, TRectF(15, 25, 115, 42));
    EXPECT_EQ(cmds[2].Bitmap, &image->Bitmap());
    // A 2:1 bitmap fitted into 100 x 100 keeps its aspect, centred.
    EXPECT_EQ(cmds[2].Rect, TRectF(10, 95, 110, 145));

    label->Repaint();
    EXPECT_TRUE(form->NeedsPaint());
    // Cleared so that the next rectangle comes from the text change alone. Changing the text
    // invalidates the label's area in form coordinates, not the whole form.
    form->ClearUpdateRect();
    label->SetText("moved");
    EXPECT_EQ(form->UpdateRect(), TRectF(15, 25, 115, 42));
}
