// Shapes, paths and their painting, the software raster, scroll boxes, deferred release, cloning through
// the published properties, anchors, image lists, hover and drag and drop routed by the form.
#include "platform/fmx/ui/Shapes.h"
#include "platform/fmx/ui/CanvasRaster.h"
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/ImageList.h"
#include "platform/fmx/ui/ScrollBox.h"
#include "platform/fmx/ui/StdCtrls.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace fmx;

namespace {

// Exercises drawing, scrolling, lifetime and input of controls. Painting goes to a TCanvas that
// records commands, so tests read the command list, or hand it to RasterizeCanvas to get pixels in
// a bitmap. Input goes in by calling the mouse methods of the form or a control directly, and the
// effects are read back from bars, bounds, logs and notifications. The controls that Make creates
// belong to the form, while released ones also wait in a queue outside it until
// FreeReleasedControls runs or they are freed some other way.
struct ShapeOwner : ::testing::Test {
    std::unique_ptr<TForm, TComponentDeleter> form{new TForm(nullptr)};

    // The control goes into its parent first and gets its bounds there, so a scroll box meets them
    // as a change of a child it already has. TFmxObject as the parent type lets both the form and
    // a control stand there. Right and bottom of the rectangle are edges, not sizes: {10, 10, 110,
    // 60} makes a 100 x 50 control.
    template <class C> C *Make(TFmxObject *parent, TRectF bounds) {
        auto *c = new C(form.get());
        parent->AddObject(c);
        c->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
        return c;
    }

    // Gives back the commands by value, as the canvas that recorded them ends with this call. They
    // come in paint order, which for siblings is child order, so tests can pick them by index.
    std::vector<TCanvasCommand> Paint() {
        TCanvas canvas;
        canvas.BeginScene();
        form->PaintTo(canvas);
        canvas.EndScene();
        return canvas.Commands();
    }
};

} // namespace

TEST(PathData, RecordsFiguresAndFlattensCurves) {
    TPathData path;
    path.MoveTo({0, 0});
    // A curve takes three entries, two control points and its end, so the count is 1 + 3 + 1 + 1
    // for the first figure and 2 for the second.
    path.CurveTo({0, 10}, {10, 10}, {10, 0});
    path.LineTo({20, 0});
    path.ClosePath();
    path.MoveTo({30, 30});
    path.LineTo({40, 30});
    ASSERT_EQ(path.Count(), 8);
    EXPECT_EQ(path.Points(1).Kind, TPathPointKind::CurveTo);
    EXPECT_EQ(path.Points(3).Point, (TPointF{10, 0}));
    EXPECT_EQ(path.Points(5), (TPathPoint{TPathPointKind::Close, {0, 0}}));
    EXPECT_EQ(path.GetBounds(), (TRectF{0, 0, 40, 30}));
    // Two pieces for each curve, so one point between the ends, at t = 0.5: x = (3 * 10 + 10) / 8
    // = 5 and y = (3 * 10 + 3 * 10) / 8 = 7.5.
    const auto figures = path.Flatten(2);
    ASSERT_EQ(figures.size(), 2u);
    // Start, the curve's middle and end, the line, back to the start.
    const std::vector<TPointF> first{{0, 0}, {5, 7.5f}, {10, 0}, {20, 0}, {0, 0}};
    EXPECT_EQ(figures[0], first);
    EXPECT_EQ(figures[1], (std::vector<TPointF>{{30, 30}, {40, 30}}));
    path.Clear();
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_TRUE(path.Flatten().empty());
}

TEST_F(ShapeOwner, ShapesPaintWithTheirBrushesOnly) {
    auto *rect = Make<TRectangle>(form.get(), {10, 10, 110, 60});
    rect->Fill().SetGradient(0xFF102030, 0xFF405060);
    rect->SetXRadius(4);
    rect->SetYRadius(4);
    rect->Stroke().Kind = TBrushKind::None;
    // Bounds of 60 x 40 leave a circle 40 across, centred on 230, 20; half of the outline's 2
    // comes off all round, so the fill is 211 to 249 by 1 to 39.
    auto *circle = Make<TCircle>(form.get(), {200, 0, 260, 40});
    circle->Fill().Color = TAlphaColors::Red;
    circle->Stroke().Thickness = 2;
    auto *path = Make<TPath>(form.get(), {300, 100, 400, 200});
    path->Fill().Kind = TBrushKind::None;
    path->Data().MoveTo({0, 0});
    // Points are relative to the control, so this one is drawn at 300 + 50, 100 + 20.
    path->Data().LineTo({50, 20});
    auto *panel = Make<TPanel>(form.get(), {0, 300, 10, 310});
    panel->SetColor(0xFF0000FF);

    const std::vector<TCanvasCommand> commands = Paint();
    std::vector<TCanvasCommandKind> kinds;
    for (const TCanvasCommand &c : commands)
        kinds.push_back(c.Kind);
    using K = TCanvasCommandKind;
    ASSERT_EQ(kinds, (std::vector<K>{K::FillRect, K::FillEllipse, K::DrawEllipse, K::DrawPath, K::FillRect}))
        << "no outline for a stroke of kind None, no fill for a fill of kind None";
    const TCanvasCommand &fill = commands[0];
    EXPECT_TRUE(fill.Gradient);
    EXPECT_EQ(fill.Color, 0xFF102030u);
    EXPECT_EQ(fill.Color2, 0xFF405060u);
    EXPECT_EQ(fill.Rect, (TRectF{10, 10, 110, 60}));
    EXPECT_EQ(fill.RadiusX, 4.0f);
    // The circle is the largest that fits, inside its outline.
    EXPECT_EQ(commands[1].Rect, (TRectF{211, 1, 249, 39}));
    EXPECT_EQ(commands[2].Thickness, 2.0f);
    // Paths are drawn at the control's place.
    EXPECT_EQ(commands[3].Path.Points(1).Point, (TPointF{350, 120}));
    // The panel after them fills with its own colour: no brush is left behind.
    EXPECT_FALSE(commands[4].Gradient);
    EXPECT_EQ(commands[4].Color, 0xFF0000FFu);
}

TEST(CanvasRaster, CoversPixelsByTheirShare) {
    TBitmap b(20, 10);
    b.Clear(TAlphaColors::Black);
    TCanvas canvas;
    canvas.BeginScene();
    canvas.Fill.Color = TAlphaColors::White;
    // Covers 2 to 6.5 across, so pixel 6 gets half of white over black: 127.5, rounded to 128 or
    // 0x80.
    canvas.FillRect({2, 2, 6.5f, 8});
    canvas.Stroke.Color = TAlphaColors::Red;
    canvas.Stroke.Thickness = 2;
    canvas.DrawLine({10, 5}, {18, 5});
    canvas.Fill.Kind = TBrushKind::Gradient;
    canvas.Fill.GradientColor0 = 0xFF000000;
    canvas.Fill.GradientColor1 = 0xFF0000FF;
    // The brush may change between draws, as each command holds the colours it was drawn with: the
    // white rectangle above stays white. The gradient runs from top to bottom.
    canvas.FillRect({0, 0, 1, 10});
    canvas.EndScene();
    RasterizeCanvas(canvas.Commands(), b);
    EXPECT_EQ(b.Pixel(3, 3), TAlphaColors::White);
    EXPECT_EQ(b.Pixel(6, 3), 0xFF808080u); // half covered
    EXPECT_EQ(b.Pixel(7, 3), TAlphaColors::Black);
    EXPECT_EQ(b.Pixel(14, 4), TAlphaColors::Red);
    EXPECT_EQ(b.Pixel(14, 2), TAlphaColors::Black);
    EXPECT_LT(TAlphaColorRec(b.Pixel(0, 1)).B, TAlphaColorRec(b.Pixel(0, 8)).B); // darker at the top
}

TEST_F(ShapeOwner, AVerticalScrollBoxScrollsOnlyUpAndDown) {
    auto *box = Make<TVertScrollBox>(form.get(), {0, 0, 200, 200});
    // 500 wide, yet the content stays 200 wide: this box takes its width from the view and counts
    // its children for the height alone.
    auto *wide = Make<TRectangle>(box, {0, 0, 500, 100});
    auto *row = Make<TRectangle>(box, {0, 0, 10, 300});
    row->SetAlign(TAlignLayout::Top);
    EXPECT_EQ(row->Width(), 200.0f);
    EXPECT_EQ(box->ContentSize(), (TSizeF{200, 300}));
    bool handled = false;
    box->MouseWheel({ssShift}, -120, handled);
    EXPECT_EQ(box->HScrollBar()->Value(), 0.0f);
    handled = false;
    box->MouseWheel({}, -120, handled);
    EXPECT_EQ(box->VScrollBar()->Value(), 48.0f);
    EXPECT_EQ(wide->AbsoluteRect().Top, -48.0f);
}

TEST_F(ShapeOwner, ScrollBoxShowsItsContentAtTheBarsValues) {
    auto *box = Make<TScrollBox>(form.get(), {0, 0, 200, 200});
    auto *child = Make<TRectangle>(box, {50, 700, 100, 750});
    EXPECT_EQ(box->ContentSize(), (TSizeF{200, 750}));
    // The value ends where the view reaches the content's edge: 750 - 200 = 550, which shows the
    // child at 700 - 550 = 150.
    box->VScrollBar()->SetValue(1000); // no further than the content
    EXPECT_EQ(box->VScrollBar()->Value(), 550.0f);
    EXPECT_EQ(box->HScrollBar()->Value(), 0.0f);
    EXPECT_EQ(child->AbsoluteRect(), (TRectF{50, 150, 100, 200}));
    // Hits are tested at the place a child is shown, not where its own position says.
    EXPECT_EQ(form->ObjectAtPoint({60, 160}), child);
    box->SetViewportPosition({0, 500});
    bool handled = false;
    form->MouseWheelAt({}, -120, 60, 60);
    EXPECT_EQ(box->ViewportPosition(), (TPointF{0, 548}));
    box->MouseWheel({}, 240, handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(box->ViewportPosition().Y, 452.0f);
    // Content moved nearer: the range shrinks and the value with it.
    child->SetPosition({50, 300});
    // The child now ends at 350, so the last value is 350 - 200 = 150 and the old 452 is pulled
    // back to it.
    EXPECT_EQ(box->VScrollBar()->Value(), 150.0f);
    EXPECT_EQ(box->HScrollBar()->Owner(), box);
    // The box owns the bar but is not its parent, so the bar takes no part in the content.
    EXPECT_EQ(box->HScrollBar()->Parent(), nullptr);
}

// The bars follow every change of a child as it happens: the content grows at once, and gives up what the
// child that reached its far edge left (moved in, shrunk, hidden).
TEST_F(ShapeOwner, ScrollRangesFollowEveryChangeOfAChild) {
    auto *box = Make<TScrollBox>(form.get(), {0, 0, 200, 200});
    auto *near = Make<TRectangle>(box, {10, 10, 50, 50});
    auto *far = Make<TRectangle>(box, {10, 300, 50, 400});
    // The steps run in order on the same box. A size is the furthest right or bottom edge of the
    // visible children, and at least the 200 of the view: with far at 400, 500 and 40 x 100 in
    // size, that is 440 and 600.
    const struct {
        const char *Step;
        std::function<void()> Do;
        float Width, Height;
    } steps[] = {
        {"as built", [] {}, 200, 400},
        {"the far one moves out",
         [&] {
             far->SetPosition({10, 500});
         },
         200, 600},
        {"and to the right",
         [&] {
             far->SetPosition({400, 500});
         },
         440, 600},
        {"the near one moves, inside",
         [&] {
             near->SetPosition({20, 20});
         },
         440, 600},
        {"the far one hides", [&] { far->SetVisible(false); }, 200, 200},
        {"and shows", [&] { far->SetVisible(true); }, 440, 600},
        {"and shrinks", [&] { far->SetSize(10, 10); }, 410, 510},
        {"the near one goes furthest",
         [&] {
             near->SetPosition({20, 700});
         },
         410, 740},
        {"and comes back",
         [&] {
             near->SetPosition({20, 20});
         },
         410, 510},
        {"a third one comes, furthest down", [&] { Make<TRectangle>(box, {0, 800, 30, 830}); }, 410, 830},
        {"and goes (freed)",
         [&] {
             box->Controls(2)->Free();
         },
         410, 510},
        {"the far one leaves the box", [&] { box->RemoveObject(far); }, 200, 200},
        {"and comes back, hidden", [&] {
             // Taking far out left it owned by the form, so it can be put back; while hidden it
             // must not widen anything.
             far->SetVisible(false);
             box->AddObject(far);
         },
         200, 200},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.Step);
        s.Do();
        EXPECT_EQ(box->HScrollBar()->Max(), s.Width);
        EXPECT_EQ(box->VScrollBar()->Max(), s.Height);
        EXPECT_EQ(box->ContentSize(), (TSizeF{s.Width, s.Height}));
    }
}

// Between BeginUpdate and EndUpdate children leaving the far edge are counted once, at the end; children
// coming still widen the content at once.
TEST_F(ShapeOwner, ScrollRangesAreCountedOnceAfterABatchOfRemovals) {
    auto *box = Make<TScrollBox>(form.get(), {0, 0, 200, 200});
    std::vector<TRectangle *> row;
    for (int i = 0; i < 4; ++i)
        row.push_back(Make<TRectangle>(box, {100.0f * i, 50.0f * i, 100.0f * i + 250, 50.0f * i + 230}));
    EXPECT_EQ(box->ContentSize(), (TSizeF{550, 380}));
    EXPECT_EQ(box->VScrollBar()->Max(), 380.0f);
    box->BeginUpdate();
    row[3]->Free();
    row[2]->Free();
    Make<TRectangle>(box, {0, 0, 10, 500});
    EXPECT_EQ(box->VScrollBar()->Max(), 500.0f);
    box->EndUpdate();
    // Of the row only two are left, the second reaching 350; the height comes from the child added
    // in between.
    EXPECT_EQ(box->HScrollBar()->Max(), 350.0f);
    EXPECT_EQ(box->VScrollBar()->Max(), 500.0f);
    EXPECT_EQ(box->ContentSize(), (TSizeF{350, 500}));
}

TEST_F(ShapeOwner, ReleasedControlsGoWhenTheLoopTurns) {
    auto *a = Make<TRectangle>(form.get(), {0, 0, 10, 10});
    auto *b = Make<TRectangle>(form.get(), {20, 0, 30, 10});
    bool aFreed = false;
    // Tells a real free from a mere Release: a component registered with FreeNotification hears
    // opRemove when the control is destroyed, and this one passes that on through the flag.
    struct TWatch : TComponent {
        bool &Flag;
        TWatch(bool &flag) : TComponent(nullptr), Flag(flag) {}
        void Notification(TComponent *c, TOperation op) override {
            TComponent::Notification(c, op);
            if (op == opRemove)
                Flag = true;
        }
    } watch(aFreed);
    a->FreeNotification(&watch);
    // Releasing from its own handler is the case the queue is for: the form still uses the control
    // once the handler returns, so it may leave its parent here but must not be destroyed yet.
    a->OnMouseUp = [&](TPersistent *, TMouseButton, TShiftState, float, float) {
        a->Release();
        a->Release(); // once is enough
    };
    form->MouseDown(TMouseButton::mbLeft, {}, 5, 5);
    form->MouseUp(TMouseButton::mbLeft, {}, 5, 5); // the click after the handler finds it still whole
    EXPECT_FALSE(aFreed);
    EXPECT_EQ(a->Parent(), nullptr);
    EXPECT_EQ(ReleasedControlCount(), 1);
    b->Release();
    b->Free(); // freed otherwise first: it leaves the queue
    EXPECT_EQ(ReleasedControlCount(), 1);
    FreeReleasedControls();
    EXPECT_TRUE(aFreed);
    EXPECT_EQ(ReleasedControlCount(), 0);

    // Several queued, one in the middle freed first: the others go at the next turn, last released first.
    std::vector<std::string> freed;
    struct TWatchAll : TComponent {
        std::vector<std::string> &Log;
        TWatchAll(std::vector<std::string> &log) : TComponent(nullptr), Log(log) {}
        void Notification(TComponent *c, TOperation op) override {
            TComponent::Notification(c, op);
            if (op == opRemove)
                Log.push_back(c->Name());
        }
    } all(freed);
    for (const char *name : {"R1", "R2", "R3", "R4"}) {
        auto *r = Make<TRectangle>(form.get(), {0, 0, 5, 5});
        r->SetName(name);
        r->FreeNotification(&all);
        r->Release();
    }
    EXPECT_EQ(ReleasedControlCount(), 4);
    // Found by name although released, because the form is still its owner. Taking it from the
    // middle of the queue must not lose the entries around it.
    form->FindComponent("R2")->Free();
    EXPECT_EQ(ReleasedControlCount(), 3);
    FreeReleasedControls();
    EXPECT_EQ(freed, (std::vector<std::string>{"R2", "R4", "R3", "R1"}));
    EXPECT_EQ(ReleasedControlCount(), 0);
}

TEST_F(ShapeOwner, ClonesCopyPublishedPropertiesAndStoredChildren) {
    auto *source = Make<TRectangle>(form.get(), {5, 6, 105, 56});
    source->SetName("Source");
    source->SetXRadius(7);
    source->SetHint("tip");
    source->SetTag(9);
    source->SetAlign(TAlignLayout::None);
    auto *label = new TLabel(form.get());
    source->AddObject(label);
    label->SetText("caption");
    auto *helper = new TLabel(form.get());
    // Not stored, so the clone must not get it: one child is expected, not two.
    helper->SetStored(false);
    source->AddObject(helper);

    std::unique_ptr<TControl, TComponentDeleter> clone{source->Clone(nullptr)};
    auto *r = dynamic_cast<TRectangle *>(clone.get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Name(), "");
    EXPECT_EQ(r->XRadius(), 7.0f);
    EXPECT_EQ(r->Hint(), "tip");
    EXPECT_EQ(r->Tag(), 9);
    EXPECT_EQ(r->BoundsRect(), (TRectF{5, 6, 105, 56}));
    ASSERT_EQ(r->ChildrenCount(), 1);
    auto *copied = dynamic_cast<TLabel *>(r->Children()[0]);
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, label);
    EXPECT_EQ(copied->Text(), "caption");
    EXPECT_EQ(copied->Owner(), r);
}

TEST_F(ShapeOwner, AnchoredControlsKeepTheirDistanceToTheEdges) {
    auto *panel = Make<TPanel>(form.get(), {0, 0, 200, 100});
    auto *bottomLeft = Make<TRectangle>(panel, {8, 70, 28, 90});
    // Tied at the bottom and not the top, it moves down by the 50 the panel grows: 70 to 120, size
    // kept.
    bottomLeft->SetAnchors(TAnchors{akLeft, akBottom});
    auto *stretched = Make<TRectangle>(panel, {10, 10, 190, 20});
    // Tied on both sides, it keeps 10 to either edge and widens: 300 - 10 = 290.
    stretched->SetAnchors(TAnchors{akLeft, akTop, akRight});
    auto *plain = Make<TRectangle>(panel, {50, 50, 60, 60});
    panel->SetSize(300, 150);
    EXPECT_EQ(bottomLeft->BoundsRect(), (TRectF{8, 120, 28, 140}));
    EXPECT_EQ(stretched->BoundsRect(), (TRectF{10, 10, 290, 20}));
    EXPECT_EQ(plain->BoundsRect(), (TRectF{50, 50, 60, 60}));

    plain->SendToBack();
    EXPECT_EQ(plain->Index(), 0);
    plain->BringToFront();
    EXPECT_EQ(plain->Index(), 2);
}

TEST(ImageList, GivesPicturesAtTheAskedSize) {
    TImageList list(nullptr);
    TBitmap two(2, 1);
    two.SetPixel(0, 0, TAlphaColors::Red);
    two.SetPixel(1, 0, TAlphaColors::Blue);
    EXPECT_EQ(list.Add(two), 0);
    // Asked for at twice the size, each source pixel becomes 2 x 2 of its exact colour: nothing is
    // blended, so column 1 is still red and column 2 already blue.
    TBitmap *b = list.Bitmap({4, 2}, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width(), 4);
    EXPECT_EQ(b->Pixel(1, 1), TAlphaColors::Red);
    EXPECT_EQ(b->Pixel(2, 0), TAlphaColors::Blue);
    EXPECT_EQ(list.Bitmap({4, 2}, 0), b);
    EXPECT_EQ(list.Bitmap({4, 2}, 1), nullptr);
    EXPECT_EQ(list.Bitmap({0, 2}, 0), nullptr);
    EXPECT_EQ(list.Bitmap({4, 2}, -1), nullptr);
}

TEST(Bitmap, DecodesPicturesFromMemory) {
    // A 1 x 1 red PNG, as written by the usual tools.
    const uint8_t png[] = {137, 80,  78,  71, 13, 10,  26,  10, 0,   0,   0,   13,  73,  72, 68,  82, 0, 0,
                           0,   1,   0,   0,  0,  1,   8,   2,  0,   0,   0,   144, 119, 83, 222, 0,  0, 0,
                           12,  73,  68,  65, 84, 120, 156, 99, 248, 207, 192, 0,   0,   3,  1,   1,  0, 201,
                           254, 146, 239, 0,  0,  0,   0,   73, 69,  78,  68,  174, 66,  96, 130};
    TBitmap b(3, 3);
    const uint8_t junk[] = {1, 2, 3, 4};
    // No data at all fails just as bad data does, and neither may cost the bitmap its 3 x 3; a
    // good load replaces size and pixels.
    EXPECT_THROW(b.LoadFromMemory(junk, sizeof junk), sys::EConvertError);
    EXPECT_THROW(b.LoadFromMemory(junk, 0), sys::EConvertError);
    EXPECT_EQ(b.Width(), 3); // unchanged
    b.LoadFromMemory(png, sizeof png);
    EXPECT_EQ(b.Width(), 1);
    EXPECT_EQ(b.Pixel(0, 0), TAlphaColors::Red);
}

TEST_F(ShapeOwner, TheFormRoutesHoverAndDragAndDrop) {
    auto *source = Make<TRectangle>(form.get(), {0, 0, 50, 50});
    source->SetDragMode(TDragMode::dmAutomatic);
    auto *grip = Make<TRectangle>(source, {10, 10, 20, 20}); // a press on a child drags its parent
    auto *target = Make<TPanel>(form.get(), {100, 0, 200, 100});
    auto *inner = Make<TRectangle>(target, {10, 10, 30, 30}); // no drag events: the panel answers for it
    std::vector<std::string> log;
    TDragOperation answer = TDragOperation::None;
    // The point comes in the panel's coordinates: 120 on the form is 20 here. The handler answers
    // through op, and answer is captured by reference, so the test can switch from refusing to
    // accepting between drags.
    target->OnDragOver = [&](TPersistent *, const TDragObject &data, TPointF p, TDragOperation &op) {
        EXPECT_EQ(data.Source, source);
        log.push_back("over " + std::to_string(int(p.X)) + "," + std::to_string(int(p.Y)));
        op = answer;
    };
    target->OnDragDrop = [&](TPersistent *, const TDragObject &, TPointF p) {
        log.push_back("drop " + std::to_string(int(p.X)) + "," + std::to_string(int(p.Y)));
    };
    inner->OnMouseEnter = [&](TPersistent *) { log.push_back("enter inner"); };
    inner->OnMouseLeave = [&](TPersistent *) { log.push_back("leave inner"); };

    form->MouseDown(TMouseButton::mbLeft, {}, 15, 15);
    form->MouseMove({}, 17, 16); // within the few pixels a press may wander
    EXPECT_FALSE(form->IsDragging());
    form->MouseMove({}, 120, 20);
    EXPECT_TRUE(form->IsDragging());
    form->MouseUp(TMouseButton::mbLeft, {}, 120, 20); // refused: no drop
    answer = TDragOperation::Move;
    // No move comes between the two drags, so the hover stays on inner: that is why the log has a
    // single enter, and the leave only at 300, 300.
    form->MouseDown(TMouseButton::mbLeft, {}, 15, 15);
    form->MouseMove({}, 115, 15);
    form->MouseMove({}, 125, 25);
    form->MouseUp(TMouseButton::mbLeft, {}, 125, 25);
    form->MouseMove({}, 300, 300);
    EXPECT_EQ(log, (std::vector<std::string>{"enter inner", "over 20,20", "over 15,15", "over 25,25",
                                             "drop 25,25", "leave inner"}));
    EXPECT_FALSE(form->IsDragging());
    (void)grip;

    // A control that is not draggable only gets its press and release.
    log.clear();
    source->SetDragMode(TDragMode::dmManual);
    form->MouseDown(TMouseButton::mbLeft, {}, 15, 15);
    form->MouseMove({}, 120, 20);
    form->MouseUp(TMouseButton::mbLeft, {}, 120, 20);
    // Whether a move with the button down counts as hovering is left open; an over or a drop entry
    // would fail.
    EXPECT_TRUE(log.empty() || log == std::vector<std::string>{"enter inner"});
}
