// Layout of controls by Align, Margins and Padding, the splitter and absolute coordinates.
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/Layouts.h"
#include "platform/fmx/ui/StdCtrls.h"
#include "platform/fmx/ui/TabControl.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace fmx;

namespace {

// Builds small trees of controls under one form and compares the rectangles the layout gave them
// with worked-out numbers. A control's place follows from its align, its size, its margins, the
// padding of its parent and the siblings around it. No test asks for a layout pass: results are
// read straight after a setter, so the setters themselves must leave the tree up to date.
// BoundsRect is relative to the parent and AbsoluteRect to the form, and the second shows that
// moves reach nested controls.
struct FormFixture : ::testing::Test {
    // Owner of the controls the tests create, so one taken out of its parent still goes when the
    // form does.
    std::unique_ptr<TForm, TComponentDeleter> form{new TForm(nullptr)};

    // Size and align are set before the parent, so the first layout that sees the control already
    // has its final values. An edge control uses just one of the two numbers, w for Left and
    // Right, h for Top and Bottom; the layout stretches the other side.
    template <class T> T *Add(TControl *parent, TAlignLayout align, float w = 100, float h = 100) {
        auto *c = new T(form.get());
        c->SetSize(w, h);
        c->SetAlign(align);
        c->SetParent(parent);
        return c;
    }
};

// Compares side by side within a few units in the last place, since edges are sums of floats. A
// failure is reported at these lines and not at the caller, so loops add SCOPED_TRACE to tell
// their cases apart.
void ExpectRect(const TRectF &actual, const TRectF &expected) {
    EXPECT_FLOAT_EQ(actual.Left, expected.Left);
    EXPECT_FLOAT_EQ(actual.Top, expected.Top);
    EXPECT_FLOAT_EQ(actual.Right, expected.Right);
    EXPECT_FLOAT_EQ(actual.Bottom, expected.Bottom);
}

} // namespace

// The designer's window shape: a left column with a splitter, a bottom strip with its splitter and a
// client area filling the rest; edges stack in child order, Client takes what is left.
TEST_F(FormFixture, EdgesStackInChildOrderAndClientFillsTheRest) {
    form->SetClientWidth(1024);
    form->SetClientHeight(768);
    auto *left = Add<TTabControl>(form.get(), TAlignLayout::Left, 392);
    auto *split = Add<TSplitter>(form.get(), TAlignLayout::Left, 9);
    // Left over in width: 1024 - 392 - 9 = 623, which is also the width given to the controls
    // inside it.
    auto *right = Add<TLayout>(form.get(), TAlignLayout::Client);
    auto *bottom = Add<TTabControl>(right, TAlignLayout::Bottom, 100, 200);
    auto *split2 = Add<TSplitter>(right, TAlignLayout::Bottom, 100, 8);
    auto *view = Add<TTabControl>(right, TAlignLayout::Client);

    ExpectRect(left->BoundsRect(), {0, 0, 392, 768});
    ExpectRect(split->BoundsRect(), {392, 0, 401, 768});
    ExpectRect(right->BoundsRect(), {401, 0, 1024, 768});
    ExpectRect(bottom->BoundsRect(), {0, 568, 623, 768});
    ExpectRect(split2->BoundsRect(), {0, 560, 623, 568});
    ExpectRect(view->BoundsRect(), {0, 0, 623, 560});
    ExpectRect(view->AbsoluteRect(), {401, 0, 1024, 560});

    // Resizing the form lays everything out again, down the tree.
    form->SetClientHeight(868);
    ExpectRect(bottom->AbsoluteRect(), {401, 668, 1024, 868});
    // The 100 added to the form all goes to the client area, 560 to 660; the bottom strip keeps
    // its 200 and moves down.
    ExpectRect(view->AbsoluteRect(), {401, 0, 1024, 660});
}

TEST_F(FormFixture, AlignKindsWithMarginsAndPadding) {
    form->SetSize(400, 300);
    auto *panel = Add<TPanel>(form.get(), TAlignLayout::Client);
    // Leaves 10 to 390 by 10 to 290 for the children, and margins come off inside that. For Top,
    // left is 10 + 100 = 110, top 10 + 8 = 18, right 390 - 8 = 382 and bottom 18 + 50 = 68. Center
    // keeps both sizes: (400 - 80) / 2 = 160 and (300 - 50) / 2 = 125.
    panel->SetPadding({10, 10, 10, 10});
    struct Case {
        TAlignLayout align;
        TBounds margins;
        TRectF expected; // in the panel, which is 400 x 300 with padding 10
    };
    // Each case alone in the panel, so the areas do not interact.
    const Case cases[] = {
        {TAlignLayout::Top, {100, 8, 8, 0}, {110, 18, 382, 68}},
        {TAlignLayout::Bottom, {0, 0, 0, 5}, {10, 235, 390, 285}},
        {TAlignLayout::Left, {2, 0, 0, 0}, {12, 10, 92, 290}},
        {TAlignLayout::Right, {}, {310, 10, 390, 290}},
        {TAlignLayout::Client, {1, 2, 3, 4}, {11, 12, 387, 286}},
        {TAlignLayout::Center, {}, {160, 125, 240, 175}},
        {TAlignLayout::VertCenter, {}, {10, 125, 390, 175}},
        {TAlignLayout::HorzCenter, {}, {160, 10, 240, 290}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.align));
        auto *child = new TLayout(form.get());
        child->SetSize(80, 50);
        child->SetMargins(c.margins);
        child->SetAlign(c.align);
        child->SetParent(panel);
        ExpectRect(child->BoundsRect(), c.expected);
        // Must go before the next case, or an edge child would still hold its strip of the panel.
        child->Free();
    }
}

TEST_F(FormFixture, MostTopGoesAboveTopAndHiddenControlsLeaveNoGap) {
    form->SetSize(200, 200);
    auto *top = Add<TLayout>(form.get(), TAlignLayout::Top, 10, 30);
    auto *hidden = Add<TLayout>(form.get(), TAlignLayout::Top, 10, 40);
    auto *most = Add<TLayout>(form.get(), TAlignLayout::MostTop, 10, 20);
    auto *client = Add<TLayout>(form.get(), TAlignLayout::Client);
    hidden->SetVisible(false);
    ExpectRect(most->BoundsRect(), {0, 0, 200, 20});
    ExpectRect(top->BoundsRect(), {0, 20, 200, 50});
    ExpectRect(client->BoundsRect(), {0, 50, 200, 200});
    hidden->SetVisible(true);
    // Shown again, it gets its 40 back below top: 20 + 30 + 40 = 90.
    ExpectRect(client->BoundsRect(), {0, 90, 200, 200});
    // Not enough room: the client shrinks to nothing rather than turning inside out.
    top->SetHeight(500);
    EXPECT_EQ(client->Height(), 0.0f);
}

// Aligned controls close up when one of them goes, however it goes; a control placed by hand coming or
// going moves none of them.
TEST_F(FormFixture, AlignedControlsCloseUpWhenOneGoesAndIgnoreHandPlacedOnes) {
    const struct {
        const char *How;
        std::function<void(TControl *)> Remove;
    } ways[] = {
        {"taken out", [](TControl *c) { c->SetParent(nullptr); }},
        {"freed", [](TControl *c) { c->Free(); }},
        {"deleted", [](TControl *c) { delete c; }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.How);
        auto *panel = Add<TLayout>(form.get(), TAlignLayout::None, 200, 300);
        auto *first = Add<TLayout>(panel, TAlignLayout::Top, 10, 30);
        auto *second = Add<TLayout>(panel, TAlignLayout::Top, 10, 40);
        auto *rest = Add<TLayout>(panel, TAlignLayout::Client);
        auto *loose = Add<TLayout>(panel, TAlignLayout::None, 20, 20);
        // Inside the area of rest: a hand-placed control may overlap aligned ones and takes no
        // space from them.
        loose->SetPosition({150, 250});
        ExpectRect(rest->BoundsRect(), {0, 70, 200, 300});
        way.Remove(loose);
        ExpectRect(second->BoundsRect(), {0, 30, 200, 70});
        ExpectRect(rest->BoundsRect(), {0, 70, 200, 300});
        way.Remove(first);
        ExpectRect(second->BoundsRect(), {0, 0, 200, 40});
        ExpectRect(rest->BoundsRect(), {0, 40, 200, 300});
    }
}

TEST_F(FormFixture, LabelsMoveWithTheirNewParent) {
    form->SetSize(800, 600);
    auto *panel = Add<TPanel>(form.get(), TAlignLayout::Client);
    panel->SetMargins({0, 24, 0, 0});
    auto *other = Add<TLayout>(form.get(), TAlignLayout::None, 300, 300);
    auto *label = Add<TLabel>(panel, TAlignLayout::Bottom, 10, 17);
    ExpectRect(label->AbsoluteRect(), {0, 583, 800, 600});
    label->SetParent(other);
    ExpectRect(label->AbsoluteRect(), {0, 283, 300, 300});
    EXPECT_EQ(label->Root(), form.get());
}

TEST_F(FormFixture, TabPagesFillTheControlBelowTheStrip) {
    form->SetSize(400, 300);
    auto *tabs = Add<TTabControl>(form.get(), TAlignLayout::Client);
    auto *a = new TTabItem(form.get());
    a->SetParent(tabs);
    auto *b = new TTabItem(form.get());
    b->SetParent(tabs);
    auto *inB = Add<TLayout>(b, TAlignLayout::Client);
    // The first page added becomes the active one; the second is laid out all the same while
    // hidden, so its child has its place before the page is shown.
    EXPECT_EQ(tabs->ActiveTab(), a);
    ExpectRect(b->BoundsRect(), {0, tabs->TabHeight(), 400, 300});
    ExpectRect(inB->AbsoluteRect(), {0, tabs->TabHeight(), 400, 300});
    EXPECT_FALSE(inB->ParentedVisible());
    tabs->SetActiveTab(b);
    EXPECT_TRUE(inB->ParentedVisible());
}

TEST_F(FormFixture, SplitterDragResizesItsNeighbourDownToMinSize) {
    form->SetSize(1000, 700);
    auto *left = Add<TLayout>(form.get(), TAlignLayout::Left, 300);
    auto *split = Add<TSplitter>(form.get(), TAlignLayout::Left, 9);
    auto *bottom = Add<TLayout>(form.get(), TAlignLayout::Bottom, 10, 200);
    auto *split2 = Add<TSplitter>(form.get(), TAlignLayout::Bottom, 10, 8);
    Add<TLayout>(form.get(), TAlignLayout::Client);
    // A splitter works on the neighbour added before it on the same edge; the drags below depend
    // on this.
    ASSERT_EQ(split->Target(), left);
    ASSERT_EQ(split2->Target(), bottom);

    form->MouseDown(TMouseButton::mbLeft, {ssLeft}, 304, 100);
    // The drag counts from the point of the press, not from the splitter's edge: 354 - 304 = 50,
    // so the width becomes 300 + 50 = 350.
    form->MouseMove({ssLeft}, 354, 100);
    EXPECT_EQ(left->Width(), 350);
    EXPECT_EQ(split->Position().X, 350);
    form->MouseMove({ssLeft}, -500, 100);
    EXPECT_EQ(left->Width(), split->MinSize());
    form->MouseUp(TMouseButton::mbLeft, {}, -500, 100);
    form->MouseMove({}, 100, 100);
    EXPECT_EQ(left->Width(), split->MinSize());

    // The bottom splitter sits above its neighbour: dragging up makes the neighbour taller.
    const float y = split2->AbsoluteRect().CenterPoint().Y;
    // The splitter lies at 492 to 500, so y is 496; going up 40 makes the 200 high neighbour 240.
    form->MouseDown(TMouseButton::mbLeft, {ssLeft}, 500, y);
    form->MouseMove({ssLeft}, 500, y - 40);
    form->MouseUp(TMouseButton::mbLeft, {}, 500, y - 40);
    EXPECT_EQ(bottom->Height(), 240);
}

// A control's own size is what it was given, side by side: a layout stretching it leaves it, a move or a
// change of the other side keeps it, and giving that side again takes the new value.
TEST_F(FormFixture, TheOwnSizeIsWhatTheControlWasGiven) {
    form->SetClientWidth(680);
    auto *bar = Add<TLayout>(form.get(), TAlignLayout::Client);
    auto *item = Add<TPanel>(bar, TAlignLayout::Top, 240, 32);
    EXPECT_EQ(item->Width(), 680);
    const struct {
        const char *Step;
        std::function<void()> Do;
        float OwnWidth, OwnHeight, Width;
    } steps[] = {
        {"stretched by the layout", [] {}, 240, 32, 680},
        {"moved",
         [&] {
             item->SetPosition({0, 10});
         },
         240, 32, 680},
        {"given a height", [&] { item->SetHeight(48); }, 240, 48, 680},
        {"the bar grows", [&] { form->SetClientWidth(800); }, 240, 48, 800},
        {"out of the layout", [&] { item->SetAlign(TAlignLayout::None); }, 240, 48, 800},
        {"given a width", [&] { item->SetWidth(300); }, 300, 48, 300},
    };
    // The steps build on each other, so their order matters: the 48 given in the third is still
    // expected in the last.
    for (const auto &s : steps) {
        SCOPED_TRACE(s.Step);
        s.Do();
        EXPECT_EQ(item->OwnWidth(), s.OwnWidth);
        EXPECT_EQ(item->OwnHeight(), s.OwnHeight);
        EXPECT_EQ(item->Width(), s.Width);
    }
}
