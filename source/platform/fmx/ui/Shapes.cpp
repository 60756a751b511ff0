/*
 * Draws filled and outlined shapes, a measuring grid and a soft shadow onto a canvas. The shapes
 * share one sequence in Paint: copy the fill to the canvas, fill, then let PrepareStroke decide
 * whether an outline follows. Rectangle and circle take their geometry from ShapeRect, while the
 * path uses its own data unscaled. The setters here end in Repaint, and the brush setters skip it
 * when nothing changed.
 */
#include "platform/fmx/ui/Shapes.h"

#include <algorithm>
#include <cmath>

namespace fmx {

void TShape::SetFill(const TBrush &value) {
    if (FFill == value)
        return;
    FFill = value;
    Repaint();
}

void TShape::SetStroke(const TStrokeBrush &value) {
    if (FStroke == value)
        return;
    FStroke = value;
    Repaint();
}

void TShape::PrepareFill(TCanvas &canvas) const {
    canvas.Fill.Kind = FFill.Kind;
    canvas.Fill.Color = FFill.Color;
    canvas.Fill.GradientColor0 = FFill.GradientColor0;
    canvas.Fill.GradientColor1 = FFill.GradientColor1;
}

bool TShape::PrepareStroke(TCanvas &canvas) const {
    if (FStroke.Kind == TBrushKind::None || FStroke.Thickness <= 0.0f)
        return false;
    canvas.Stroke.Color = FStroke.Color;
    canvas.Stroke.Thickness = FStroke.Thickness;
    return true;
}

// Inset by half the stroke, so an outline centred on the edge stays inside the control: 50 wide
// with thickness 4 gives 2 to 48. If the stroke is wider than the control, max yields an empty
// rectangle, not an inverted one.
TRectF TShape::ShapeRect() const {
    const float half = FStroke.Kind == TBrushKind::None ? 0.0f : FStroke.Thickness / 2.0f;
    return {half, half, std::max(Width() - half, half), std::max(Height() - half, half)};
}

TRectangle::TRectangle(TComponent *owner) : TShape(owner) {
    SetSize(50.0f, 50.0f);
}

void TRectangle::PublishProperties(TPropertyPublisher<TRectangle> &p) {
    p.Float("XRadius", &TRectangle::XRadius, &TRectangle::SetXRadius).SetDefault("0");
    p.Float("YRadius", &TRectangle::YRadius, &TRectangle::SetYRadius).SetDefault("0");
}

void TRectangle::SetXRadius(float value) {
    FXRadius = std::max(value, 0.0f);
    Repaint();
}

void TRectangle::SetYRadius(float value) {
    FYRadius = std::max(value, 0.0f);
    Repaint();
}

void TRectangle::Paint(TCanvas &canvas) {
    const TRectF r = ShapeRect();
    PrepareFill(canvas);
    canvas.FillRect(r, Opacity(), FXRadius, FYRadius);
    if (PrepareStroke(canvas))
        canvas.DrawRect(r, Opacity(), FXRadius, FYRadius);
}

TCircle::TCircle(TComponent *owner) : TShape(owner) {
    SetSize(50.0f, 50.0f);
}

void TCircle::Paint(TCanvas &canvas) {
    const TRectF r = ShapeRect();
    // The largest circle that fits, centred: in 80 by 50 with thickness 2, the diameter is 48 and
    // the circle spans 16 to 64 across.
    const float d = std::min(r.Width(), r.Height());
    const TPointF c = r.CenterPoint();
    const TRectF circle{c.X - d / 2, c.Y - d / 2, c.X + d / 2, c.Y + d / 2};
    PrepareFill(canvas);
    canvas.FillEllipse(circle, Opacity());
    if (PrepareStroke(canvas))
        canvas.DrawEllipse(circle, Opacity());
}

TPath::TPath(TComponent *owner) : TShape(owner) {}

void TPath::Paint(TCanvas &canvas) {
    if (FData.IsEmpty())
        return;
    PrepareFill(canvas);
    canvas.FillPath(FData, Opacity());
    if (PrepareStroke(canvas))
        canvas.DrawPath(FData, Opacity());
}

TPlotGrid::TPlotGrid(TComponent *owner) : TControl(owner) {}

void TPlotGrid::PublishProperties(TPropertyPublisher<TPlotGrid> &p) {
    p.Float("Frequency", &TPlotGrid::Frequency, &TPlotGrid::SetFrequency).SetDefault("20");
    p.Float("Marks", &TPlotGrid::Marks, &TPlotGrid::SetMarks).SetDefault("100");
}

void TPlotGrid::SetFrequency(float value) {
    // A step of nothing would draw lines without end.
    FFrequency = std::max(value, 1.0f);
    Repaint();
}

void TPlotGrid::SetMarks(float value) {
    // isMark in Paint divides by this, so it must not reach 0.
    FMarks = std::max(value, 1.0f);
    Repaint();
}

void TPlotGrid::Paint(TCanvas &canvas) {
    const float w = Width();
    const float h = Height();
    const TAlphaColorRec base(FLineColor);
    TAlphaColorRec strong = base;
    // Computed as int, since doubling can pass 255: alpha 0x60 becomes 0xC0, 0x90 stops at 0xFF.
    strong.A = static_cast<uint8_t>(std::min(255, base.A * 2));
    auto isMark = [this](float v) {
        // A line is strong when it falls on a multiple of FMarks: with steps of 20 and marks of
        // 100, every fifth one. The tolerance absorbs the rounding error of adding up float steps.
        const float ratio = v / FMarks;
        return std::fabs(ratio - std::round(ratio)) < 1e-4f;
    };
    canvas.Stroke.Thickness = 1.0f;
    for (float x = 0.0f; x <= w; x += FFrequency) {
        canvas.Stroke.Color = isMark(x) ? strong.Color() : base.Color();
        // With the half unit, a line of thickness 1 covers x to x + 1 instead of straddling x.
        canvas.DrawLine({x + 0.5f, 0.0f}, {x + 0.5f, h}, Opacity());
    }
    for (float y = 0.0f; y <= h; y += FFrequency) {
        canvas.Stroke.Color = isMark(y) ? strong.Color() : base.Color();
        canvas.DrawLine({0.0f, y + 0.5f}, {w, y + 0.5f}, Opacity());
    }
}

void TShadowEffect::PaintBehind(TCanvas &canvas, const TControl &target) {
    // Rings that grow and fade give the soft edge; the innermost is the darkest.
    const int rings = std::max(1, static_cast<int>(std::round(FSoftness)));
    const TRectF base{FDistance, FDistance, target.Width() + FDistance, target.Height() + FDistance};
    canvas.Fill.Kind = TBrushKind::Solid;
    for (int i = rings; i >= 1; --i) {
        const float grow = static_cast<float>(i - 1);
        TAlphaColorRec c(FShadowColor);
        // Each ring gets just a share, as the rings overlap: with 3 rings, alpha 255 and opacity
        // 0.6 each has 38; the middle lies under all three, the outermost band under one.
        c.A = static_cast<uint8_t>(std::lround(c.A * FOpacity / static_cast<float>(rings + 1)));
        canvas.Fill.Color = c.Color();
        canvas.FillRect({base.Left - grow, base.Top - grow, base.Right + grow, base.Bottom + grow}, 1.0f,
                        grow + 2.0f, grow + 2.0f);
    }
}

} // namespace fmx
