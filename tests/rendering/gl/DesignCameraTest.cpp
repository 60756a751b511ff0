// The viewport's design camera and edit mode: what entering and leaving the mode sets aside and gives back,
// the rig's reset, its pan and turn by the mouse, its overlay (through the recording canvas) and its
// repaint timer while designed.
#include "platform/fmx/ui/Canvas.h"
#include "rendering/gl/ViewportFixture.h"

#include <cmath>

namespace velmora::test {
namespace {

class DesignCameraTest : public ViewportTest {
protected:
    static int Shift(std::initializer_list<fmx::TShiftStateFlag> flags) {
        return static_cast<int>(fmx::TShiftState(flags).Mask());
    }
    // A mouse gesture on the rig's target: down at `from`, then moves to each point, with `shift` held.
    void Drag(int shift, fmx::TPointF from, std::initializer_list<fmx::TPointF> to) {
        fmx::TDummy *target = Viewport->DesignCameraTarget();
        const int button = static_cast<int>(shift & Shift({fmx::ssRight}) ? fmx::TMouseButton::mbRight
                                                                         : fmx::TMouseButton::mbLeft);
        target->OnMouseDown(target, button, shift, from.X, from.Y, {}, {});
        for (const fmx::TPointF &p : to)
            target->OnMouseMove(target, shift, p.X, p.Y, {}, {});
        target->OnMouseUp(target, button, shift, to.end()[-1].X, to.end()[-1].Y, {}, {});
    }
};

TEST_F(DesignCameraTest, EditModeSetsTheViewportsStateAsideAndGivesItBack) {
    int downs = 0, ups = 0, moves = 0, wheels = 0;
    Viewport->OnMouseDown = [&](fmx::TPersistent *, fmx::TMouseButton, fmx::TShiftState, float, float) { ++downs; };
    Viewport->OnMouseUp = [&](fmx::TPersistent *, fmx::TMouseButton, fmx::TShiftState, float, float) { ++ups; };
    Viewport->OnMouseMove = [&](fmx::TPersistent *, fmx::TShiftState, float, float) { ++moves; };
    Viewport->OnMouseWheel = [&](fmx::TPersistent *, fmx::TShiftState, int, bool &) { ++wheels; };
    auto *label = new fmx::TControl(Viewport);
    Viewport->AddObject(label);
    TColoredBox *box = AddBox({0, 1, 0, 1}, {0, 0, 0}, 1);
    fmx::TControl3D *rig[] = {Viewport->DesignCameraPivot(), Viewport->DesignCameraTarget(),
                              Viewport->DesignCamera()};
    auto expectState = [&](bool editing) {
        EXPECT_EQ(Viewport->GetEditMode(), editing);
        EXPECT_EQ(Viewport->GetUsingDesignCamera(), editing);
        EXPECT_EQ(Viewport->FrustumCulling(), !editing);
        EXPECT_EQ(static_cast<bool>(Viewport->OnMouseDown), !editing);
        EXPECT_EQ(static_cast<bool>(Viewport->OnMouseUp), !editing);
        EXPECT_EQ(static_cast<bool>(Viewport->OnMouseMove), !editing);
        EXPECT_EQ(static_cast<bool>(Viewport->OnMouseWheel), !editing);
        EXPECT_EQ(label->Locked(), editing);
        EXPECT_EQ(box->DesignLocked(), editing);
        for (fmx::TControl3D *part : rig)
            EXPECT_EQ(part->Locked(), !editing);
    };
    expectState(false);
    Viewport->ToggleEditMode(nullptr);
    expectState(true);
    // Asked for the mode it is in, the viewport changes nothing: the set-aside state is not overwritten.
    Viewport->SetEditMode(true);
    expectState(true);
    Viewport->ToggleEditMode(nullptr);
    expectState(false);
    Viewport->SetEditMode(false);
    expectState(false);
    // The handlers given back are the viewport's own.
    bool handled = false;
    Viewport->OnMouseDown(Viewport, fmx::TMouseButton::mbLeft, {}, 0, 0);
    Viewport->OnMouseUp(Viewport, fmx::TMouseButton::mbLeft, {}, 0, 0);
    Viewport->OnMouseMove(Viewport, {}, 0, 0);
    Viewport->OnMouseWheel(Viewport, {}, 1, handled);
    EXPECT_EQ(downs + ups + moves + wheels, 4);

    // The values found on entering come back, whatever they were.
    Viewport->SetUsingDesignCamera(true);
    Viewport->SetFrustumCulling(false);
    Viewport->SetEditMode(true);
    Viewport->SetEditMode(false);
    EXPECT_TRUE(Viewport->GetUsingDesignCamera());
    EXPECT_FALSE(Viewport->FrustumCulling());
}

TEST_F(DesignCameraTest, TheRigResetsOnlyInEditModeAndKeepsItsDesignPlace) {
    fmx::TDummy *pivot = Viewport->DesignCameraPivot();
    fmx::TDummy *target = Viewport->DesignCameraTarget();
    Viewport->DesignPosition().SetPoint({1, 2, 3});
    EXPECT_EQ(target->Position().Point(), fmx::TPoint3D(1, 2, 3)) << "the target follows its design place";
    Viewport->DesignRotationAngle().SetY(30);
    EXPECT_EQ(target->RotationAngle().Point(), fmx::TPoint3D(0, 30, 0));
    pivot->Position().SetPoint({4, 0, 0});
    Viewport->DesignCamera()->Position().SetPoint({0, 0, -7});
    Viewport->ResetEditMode(nullptr);
    EXPECT_EQ(pivot->Position().Point(), fmx::TPoint3D(4, 0, 0)) << "outside edit mode nothing resets";

    Viewport->SetEditMode(true);
    Viewport->ResetEditMode(nullptr);
    for (fmx::TDummy *dummy : {pivot, target}) {
        const fmx::TPoint3D at = dummy->AbsolutePosition();
        EXPECT_NEAR(at.X, 0, 1e-5f);
        EXPECT_NEAR(at.Y, 0, 1e-5f);
        EXPECT_NEAR(at.Z, 0, 1e-5f);
        EXPECT_EQ(dummy->RotationAngle().Point(), fmx::TPoint3D(0, 0, 0));
    }
    EXPECT_EQ(Viewport->DesignCamera()->Position().Point(), fmx::TPoint3D(0, -5, -20));
    EXPECT_EQ(Viewport->DesignPosition().Point(), fmx::TPoint3D(1, 2, 3));
    EXPECT_EQ(Viewport->DesignRotationAngle().Point(), fmx::TPoint3D(0, 30, 0));
    EXPECT_FALSE(Viewport->IsUpdating());
}

// With Shift and the left button the target pans 0.25 per move whatever the distance, away from the way
// the mouse went; with Shift and the right button it turns about Y by the horizontal movement.
TEST_F(DesignCameraTest, ShiftDragsPanAndTurnTheRig) {
    fmx::TPosition3D &place = Viewport->DesignPosition();
    Drag(Shift({fmx::ssLeft}), {10, 10}, {{40, 10}, {40, 50}});
    EXPECT_EQ(place.Point(), fmx::TPoint3D(0, 0, 0)) << "without Shift the rig stays";
    const struct {
        fmx::TPointF From, To;
    } pans[] = {{{10, 10}, {11, 10}}, {{10, 10}, {300, 10}}, {{10, 10}, {13, 14}}, {{50, 50}, {50, 20}}};
    for (const auto &pan : pans) {
        const fmx::TPoint3D before = place.Point();
        Drag(Shift({fmx::ssShift, fmx::ssLeft}), pan.From, {pan.To});
        EXPECT_NEAR((place.Point() - before).Length(), 0.25f, 1e-5f) << pan.To.X << "," << pan.To.Y;
        EXPECT_EQ(Viewport->DesignCameraTarget()->Position().Point(), place.Point());
    }
    // The design camera looks along +Z from behind the target: moving the mouse up (dy < 0) pans forward.
    const fmx::TPoint3D before = place.Point();
    Drag(Shift({fmx::ssShift, fmx::ssLeft}), {50, 50}, {{50, 20}});
    const fmx::TPoint3D forward = (Viewport->DesignCameraTarget()->AbsolutePosition() -
                                   Viewport->DesignCamera()->AbsolutePosition())
                                      .Normalize();
    EXPECT_GT((place.Point() - before).DotProduct(forward), 0.2f);
    // A move of no length pans nowhere.
    const fmx::TPoint3D still = place.Point();
    Drag(Shift({fmx::ssShift, fmx::ssLeft}), {50, 50}, {{50, 50}});
    EXPECT_EQ(place.Point(), still);

    Drag(Shift({fmx::ssShift, fmx::ssRight}), {10, 10}, {{17, 40}, {20, 5}});
    EXPECT_EQ(Viewport->DesignRotationAngle().Point(), fmx::TPoint3D(0, 10, 0));
    EXPECT_EQ(Viewport->DesignCameraTarget()->RotationAngle().Point(), fmx::TPoint3D(0, 10, 0));
    // Moves after the button is up do nothing.
    fmx::TDummy *target = Viewport->DesignCameraTarget();
    target->OnMouseMove(target, Shift({fmx::ssShift, fmx::ssRight}), 90, 90, {}, {});
    EXPECT_EQ(Viewport->DesignRotationAngle().Point(), fmx::TPoint3D(0, 10, 0));
}

TEST_F(DesignCameraTest, TheEditModeOverlayFramesThePictureAndShowsTheRig) {
    fmx::TCanvas canvas;
    // The caller's fill colour is not the overlay's.
    canvas.Fill.Color = 0xFF204060;
    auto paint = [&] {
        canvas.ClearCommands();
        canvas.BeginScene();
        Viewport->PaintControl(canvas);
        canvas.EndScene();
    };
    paint();
    for (const fmx::TCanvasCommand &c : canvas.Commands())
        EXPECT_NE(c.Kind, fmx::TCanvasCommandKind::FillText) << "no overlay outside edit mode";
    Viewport->SetEditMode(true);
    Viewport->SetOpacity(0.8f);
    paint();
    const fmx::TCanvasCommand *frame = nullptr, *text = nullptr;
    for (const fmx::TCanvasCommand &c : canvas.Commands()) {
        if (c.Kind == fmx::TCanvasCommandKind::DrawRect)
            frame = &c;
        if (c.Kind == fmx::TCanvasCommandKind::FillText)
            text = &c;
    }
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_LT(frame - canvas.Commands().data(), text - canvas.Commands().data());
    EXPECT_EQ(frame->Rect, fmx::TRectF(1.5f, 1.5f, 62.5f, 46.5f));
    EXPECT_EQ(frame->Color, 0xFFFFFF00u);
    EXPECT_EQ(frame->Thickness, 3.0f);
    EXPECT_FLOAT_EQ(frame->Opacity, 0.8f);
    EXPECT_EQ(text->Text, "Pos=(0.00, -5.00, -20.00), Rotation=(0.00, 0.00, 0.00)");
    EXPECT_EQ(text->Rect, fmx::TRectF(0, 0, 64, 48));
    EXPECT_EQ(text->Opacity, 0.5f);
    EXPECT_EQ(text->Color, 0xFFFFFF00u) << "the text in the frame's yellow";
    EXPECT_EQ(canvas.Fill.Color, 0xFF204060u) << "the caller's fill is left as it was";
    EXPECT_EQ(text->HorzAlign, fmx::TTextAlign::Leading);
    EXPECT_EQ(text->VertAlign, fmx::TTextAlign::Center);
    // Thousands separated, two decimals; the rotation is the target's (a camera at its centre stays put).
    std::string shown;
    auto shownText = [&] {
        paint();
        for (const fmx::TCanvasCommand &c : canvas.Commands())
            if (c.Kind == fmx::TCanvasCommandKind::FillText)
                shown = c.Text;
        return shown;
    };
    Viewport->DesignCamera()->Position().SetPoint({1234.5f, -5, -20});
    EXPECT_EQ(shownText(), "Pos=(1,234.50, -5.00, -20.00), Rotation=(0.00, 0.00, 0.00)");
    Viewport->DesignCamera()->Position().SetPoint({0, 0, 0});
    Viewport->DesignRotationAngle().SetY(12.345f);
    EXPECT_EQ(shownText(), "Pos=(0.00, 0.00, 0.00), Rotation=(0.00, 12.35, 0.00)");
}

TEST_F(DesignCameraTest, OnlyADesignedViewportHasARepaintTimer) {
    EXPECT_EQ(Viewport->DesignTimer(), nullptr);
    fmx::TFmxObject designer(nullptr);
    designer.SetDesigning(true);
    // The process-wide design flag follows the last viewport made: back to the running program's after.
    const bool running = TCustomContextOpenGL::InDesignTime();
    auto *designed = new TVelmoraViewport(&designer);
    TCustomContextOpenGL::InDesignTime() = running;
    fmx::TTimer *timer = designed->DesignTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->Interval(), 250);
    EXPECT_TRUE(timer->Enabled());
    EXPECT_FALSE(timer->Stored());
    EXPECT_EQ(timer->Owner(), designed);
    EXPECT_NO_THROW(timer->OnTimer(timer));
    designer.DestroyComponents();
}

} // namespace
} // namespace velmora::test
