// Mouse, wheel and key input routed by the form: capture, clicks, double clicks, hit testing, focus and
// menu shortcuts.
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/Layouts.h"
#include "platform/fmx/ui/Memo.h"
#include "platform/fmx/ui/Menus.h"
#include "platform/fmx/ui/StdCtrls.h"
#include "platform/fmx/ui/TreeView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace fmx;

namespace {

// A control that writes down what reaches it.
class TProbe : public TControl {
public:
    explicit TProbe(TComponent *owner) : TControl(owner) {}
    // Holds the events in order of arrival with coordinates relative to the probe, cut to whole
    // numbers. Each override also passes the event to TControl, so the probe still behaves like an
    // ordinary control.
    std::vector<std::string> Log;
    void MouseDown(TMouseButton b, TShiftState s, float x, float y) override {
        Log.push_back("down " + std::to_string(int(x)) + "," + std::to_string(int(y)));
        TControl::MouseDown(b, s, x, y);
    }
    void MouseMove(TShiftState s, float x, float y) override {
        Log.push_back("move " + std::to_string(int(x)) + "," + std::to_string(int(y)));
        TControl::MouseMove(s, x, y);
    }
    void MouseUp(TMouseButton b, TShiftState s, float x, float y) override {
        Log.push_back("up " + std::to_string(int(x)) + "," + std::to_string(int(y)));
        TControl::MouseUp(b, s, x, y);
    }
};

struct InputFixture : ::testing::Test {
    std::unique_ptr<TForm, TComponentDeleter> form{new TForm(nullptr)};
    TProbe *probe = nullptr;
    std::vector<std::string> events;

    void SetUp() override {
        form->SetSize(400, 300);
        probe = new TProbe(form.get());
        // In form coordinates the probe covers 100 to 300 across and 50 to 150 down; the points in
        // the tests are chosen against these edges.
        probe->SetBounds(100, 50, 200, 100);
        probe->SetParent(form.get());
        probe->OnClick = [this](TPersistent *) { events.push_back("click"); };
        probe->OnDblClick = [this](TPersistent *) { events.push_back("dblclick"); };
    }
};

} // namespace

TEST_F(InputFixture, PressCapturesUntilReleaseAndClicksOnlyInside) {
    // The form translates to local coordinates: (110, 60) less the probe's corner (100, 50) is
    // 10,10. The later point (390, 290) becomes 290,240, outside the probe's 200 by 100.
    form->MouseDown(TMouseButton::mbLeft, {ssLeft}, 110, 60);
    form->MouseMove({ssLeft}, 390, 290); // outside, still captured
    // The release still goes to the capturing control, so a press is matched by its release, but
    // being outside it makes no click. It also ends the capture.
    form->MouseUp(TMouseButton::mbLeft, {}, 390, 290);
    EXPECT_EQ(probe->Log, (std::vector<std::string>{"down 10,10", "move 290,240", "up 290,240"}));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(form->Captured(), nullptr);

    probe->Log.clear();
    form->MouseMove({}, 5, 5); // over the form only
    EXPECT_TRUE(probe->Log.empty());
    form->MouseDown(TMouseButton::mbLeft, {ssLeft}, 150, 100);
    form->MouseUp(TMouseButton::mbLeft, {}, 151, 101);
    EXPECT_EQ(events, std::vector<std::string>{"click"});
    // The double click is recognised by ssDouble in the shift state and fires on the press,
    // without waiting for a release.
    form->MouseDown(TMouseButton::mbLeft, {ssLeft, ssDouble}, 151, 101);
    EXPECT_EQ(events, (std::vector<std::string>{"click", "dblclick"}));
}

TEST_F(InputFixture, LabelsLetHitsThroughAndDisabledControlsGetNothing) {
    auto *label = new TLabel(form.get());
    label->SetBounds(100, 50, 200, 20);
    label->SetParent(form.get());
    // The label was added after the probe and covers this point as well, but hit testing passes
    // through it to the control behind.
    EXPECT_EQ(form->ObjectAtPoint({150, 55}), probe);

    probe->SetEnabled(false);
    form->MouseDown(TMouseButton::mbLeft, {ssLeft}, 150, 100);
    form->MouseUp(TMouseButton::mbLeft, {}, 150, 100);
    EXPECT_TRUE(probe->Log.empty());
    EXPECT_TRUE(events.empty());

    probe->SetEnabled(true);
    probe->SetVisible(false);
    // A hidden control is skipped by hit testing, so the point belongs to the form itself.
    EXPECT_EQ(form->ObjectAtPoint({150, 100}), form.get());
}

TEST_F(InputFixture, ControlFreedWhileCapturedIsForgotten) {
    form->MouseDown(TMouseButton::mbLeft, {ssLeft}, 150, 100);
    // Freeing the probe has to clear the form's captured pointer. Without that the move and
    // release below would be sent to a destroyed object.
    probe->Free();
    EXPECT_EQ(form->Captured(), nullptr);
    form->MouseMove({ssLeft}, 160, 100);
    form->MouseUp(TMouseButton::mbLeft, {}, 160, 100);
    EXPECT_TRUE(events.empty());
}

TEST_F(InputFixture, WheelBubblesUpUntilHandled) {
    auto *inner = new TLayout(form.get());
    // Hit testing is switched on so that the layout itself, and not the probe behind it, is the
    // control under the pointer. On the form it covers 110 to 160 across and 60 to 110 down, which
    // includes (120, 70).
    inner->SetHitTest(true);
    inner->SetBounds(10, 10, 50, 50);
    inner->SetParent(probe);
    std::vector<int> seen;
    // Setting handled stops the climb here. If it went on, the form would add its marker 0
    // straight after -120.
    probe->OnMouseWheel = [&](TPersistent *, TShiftState, int delta, bool &handled) {
        seen.push_back(delta);
        handled = true;
    };
    form->OnMouseWheel = [&](TPersistent *, TShiftState, int, bool &) { seen.push_back(0); };
    form->MouseWheelAt({}, -120, 120, 70); // over `inner`, which does not handle it
    form->MouseWheelAt({}, 120, 5, 5);     // over the form itself
    EXPECT_EQ(seen, (std::vector<int>{-120, 0}));
}

TEST_F(InputFixture, DoubleClickOnATreeRowSelectsItAndFiresTheTree) {
    auto *tree = new TTreeView(form.get());
    tree->SetBounds(0, 0, 100, 200);
    tree->SetParent(form.get());
    // Counted before the rows exist, so the last check can show that Clear destroys them and does
    // not merely detach them. After Clear, root and child must not be used.
    const int componentsBefore = form->ComponentCount();
    auto *root = new TTreeViewItem(form.get());
    root->SetText("root");
    root->SetParent(tree);
    auto *child = new TTreeViewItem(form.get());
    child->SetText("child");
    child->SetParent(root);
    TTreeViewItem *selectedAtDblClick = nullptr;
    tree->OnDblClick = [&](TPersistent *) { selectedAtDblClick = tree->Selected(); };
    // The row under the pointer hears of it too, after the tree.
    std::vector<TPersistent *> rowsDblClicked;
    for (TTreeViewItem *item : {root, child})
        item->OnDblClick = [&](TPersistent *sender) {
            // The tree's handler has already stored the selection by the time the row's handler
            // runs, so both must name the same item.
            EXPECT_EQ(selectedAtDblClick, sender);
            rowsDblClicked.push_back(sender);
        };

    // One and a half row heights is the middle of the second row. While the root is collapsed
    // nothing is there; after ExpandAll the same point lies on the child.
    const float row = tree->ItemHeight();
    // Collapsed: the second row is empty.
    form->MouseDown(TMouseButton::mbLeft, {ssLeft, ssDouble}, 10, row * 1.5f);
    form->MouseUp(TMouseButton::mbLeft, {}, 10, row * 1.5f);
    EXPECT_EQ(selectedAtDblClick, nullptr);
    EXPECT_TRUE(rowsDblClicked.empty());

    tree->ExpandAll();
    form->MouseDown(TMouseButton::mbLeft, {ssLeft, ssDouble}, 10, row * 1.5f);
    form->MouseUp(TMouseButton::mbLeft, {}, 10, row * 1.5f);
    EXPECT_EQ(selectedAtDblClick, child);
    EXPECT_TRUE(child->IsSelected());
    EXPECT_EQ(rowsDblClicked, (std::vector<TPersistent *>{child}));

    tree->Clear();
    EXPECT_EQ(tree->Selected(), nullptr);
    EXPECT_EQ(tree->AllItems().size(), 0u);
    EXPECT_EQ(form->ComponentCount(), componentsBefore);
}

TEST(ShortCutText, ParsesAndFormatsTheMenuShortcuts) {
    struct Case {
        const char *text;
        // A shortcut is a key code with modifier bits combined into it. Zero means no shortcut and
        // is also the result for text that cannot be parsed: a missing key, an unknown modifier, a
        // function key outside the range, or two letters.
        TShortCut code;
        // Formatting gives one fixed spelling, so "ctrl+s" comes back as "Ctrl+S".
        const char *formatted;
    };
    const Case cases[] = {
        {"Ctrl+N", static_cast<TShortCut>(scCtrl | 'N'), "Ctrl+N"},
        {"F2", vkF(2), "F2"},
        {"ctrl+s", static_cast<TShortCut>(scCtrl | 'S'), "Ctrl+S"},
        {"F10", vkF(10), "F10"},
        {"Ctrl+F9", static_cast<TShortCut>(scCtrl | vkF(9)), "Ctrl+F9"},
        {"Shift+Ctrl+Alt+Del", static_cast<TShortCut>(scShift | scCtrl | scAlt | vkDelete),
         "Shift+Ctrl+Alt+Del"},
        {"Alt+Enter", static_cast<TShortCut>(scAlt | vkReturn), "Alt+Enter"},
        {"", 0, ""},
        {"Ctrl+", 0, ""},
        {"Hyper+N", 0, ""},
        {"F13", 0, ""},
        {"F0", 0, ""},
        {"NN", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextToShortCut(c.text), c.code);
        EXPECT_EQ(ShortCutToText(c.code), c.formatted);
    }
}

TEST_F(InputFixture, ShortcutsReachMenuItemsBeforeTheFocusedEditor) {
    auto *menu = new TMainMenu(form.get());
    menu->SetParent(form.get());
    auto *file = new TMenuItem(form.get());
    file->SetText("File");
    file->SetParent(menu);
    auto *save = new TMenuItem(form.get());
    save->SetShortCut(TextToShortCut("Ctrl+S"));
    save->SetParent(file);
    auto *project = new TMenuItem(form.get());
    project->SetParent(menu);
    auto *compile = new TMenuItem(form.get());
    compile->SetShortCut(TextToShortCut("Ctrl+F9"));
    compile->SetParent(project);
    save->OnClick = [this](TPersistent *) { events.push_back("save"); };
    compile->OnClick = [this](TPersistent *) { events.push_back("compile"); };

    auto *memo = new TMemo(form.get());
    memo->SetParent(form.get());
    memo->OnKeyDown = [this](TPersistent *, TVirtualKey &key, char32_t &, TShiftState) {
        events.push_back("memo " + std::to_string(key));
    };
    // Keys that no menu item claims go to the focused control, so the memo entries below depend on
    // this call.
    memo->SetFocus();
    ASSERT_TRUE(memo->IsFocused());

    auto press = [&](TVirtualKey key, TShiftState shift) {
        // KeyDown takes the character by reference, so it needs a variable even when there is no
        // character to pass.
        char32_t ch = 0;
        form->KeyDown(key, ch, shift);
    };
    press('S', {ssCtrl});
    press(vkF(9), {ssCtrl});
    press('S', {}); // no shortcut: the editor gets it
    // Only the parent menu is disabled; the compile item itself is still enabled. A shortcut must
    // respect the state of the menus above its item, so the key falls through to the memo.
    project->SetEnabled(false);
    press(vkF(9), {ssCtrl}); // inside a disabled menu
    // 83 is the code of S and 120 that of F9. The first two presses leave no memo entry, which
    // shows that a matched shortcut is consumed before the editor sees it.
    EXPECT_EQ(events, (std::vector<std::string>{"save", "compile", "memo 83", "memo 120"}));
}
