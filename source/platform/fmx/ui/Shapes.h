// Shapes: controls that draw a figure with a fill brush and a stroke brush (rectangles with rounded
// corners, circles, free paths of lines and Bezier curves), and the plot grid drawn behind diagrams.
#pragma once

#include "platform/fmx/ui/Controls.h"

namespace fmx {

// How a shape fills its figure: Kind None paints nothing, Solid paints Color, Gradient runs from the
// first gradient colour at the top to the second at the bottom.
struct TBrush {
    TBrushKind Kind = TBrushKind::Solid;
    TAlphaColor Color = 0xFFE0E0E0;
    TAlphaColor GradientColor0 = 0xFF000000;
    TAlphaColor GradientColor1 = 0xFFFFFFFF;

    void SetGradient(TAlphaColor top, TAlphaColor bottom) {
        Kind = TBrushKind::Gradient;
        GradientColor0 = top;
        GradientColor1 = bottom;
    }
    friend constexpr bool operator==(const TBrush &a, const TBrush &b) = default;
};

// The outline: Kind None draws none.
struct TStrokeBrush {
    TBrushKind Kind = TBrushKind::Solid;
    TAlphaColor Color = 0xFF000000;
    float Thickness = 1.0f;
    friend constexpr bool operator==(const TStrokeBrush &a, const TStrokeBrush &b) = default;
};

class TShape : public TControl {
    VELMORA_CLASS(TShape, TControl, "fmx")

    explicit TShape(TComponent *owner) : TControl(owner) {}

    TBrush &Fill() noexcept { return FFill; }
    const TBrush &Fill() const noexcept { return FFill; }
    TStrokeBrush &Stroke() noexcept { return FStroke; }
    const TStrokeBrush &Stroke() const noexcept { return FStroke; }
    // Changes that show: the control is marked for painting.
    void SetFill(const TBrush &value);
    void SetStroke(const TStrokeBrush &value);

protected:
    // Loads the canvas brushes from the shape's; false for a stroke of kind None.
    void PrepareFill(TCanvas &canvas) const;
    bool PrepareStroke(TCanvas &canvas) const;
    // The figure's rectangle: the local one inset by half the stroke, so the outline stays inside.
    TRectF ShapeRect() const;

private:
    TBrush FFill;
    TStrokeBrush FStroke;
};

class TRectangle : public TShape {
    VELMORA_CLASS(TRectangle, TShape, "fmx")

    explicit TRectangle(TComponent *owner);

    float XRadius() const noexcept { return FXRadius; }
    void SetXRadius(float value);
    float YRadius() const noexcept { return FYRadius; }
    void SetYRadius(float value);

    static void PublishProperties(TPropertyPublisher<TRectangle> &p);

protected:
    void Paint(TCanvas &canvas) override;

private:
    float FXRadius = 0.0f;
    float FYRadius = 0.0f;
};

// The largest circle that fits the control, centred.
class TCircle : public TShape {
    VELMORA_CLASS(TCircle, TShape, "fmx")

    explicit TCircle(TComponent *owner);

protected:
    void Paint(TCanvas &canvas) override;
};

// A free figure in the control's own coordinates, drawn as it stands (not scaled to the control).
class TPath : public TShape {
    VELMORA_CLASS(TPath, TShape, "fmx")

    explicit TPath(TComponent *owner);

    TPathData &Data() noexcept { return FData; }
    const TPathData &Data() const noexcept { return FData; }

protected:
    void Paint(TCanvas &canvas) override;

private:
    TPathData FData;
};

// Grid lines every Frequency units, a stronger one every Marks units, over the whole control.
class TPlotGrid : public TControl {
    VELMORA_CLASS(TPlotGrid, TControl, "fmx")

    explicit TPlotGrid(TComponent *owner);

    float Frequency() const noexcept { return FFrequency; }
    void SetFrequency(float value);
    float Marks() const noexcept { return FMarks; }
    void SetMarks(float value);
    TAlphaColor LineColor() const noexcept { return FLineColor; }
    void SetLineColor(TAlphaColor value) noexcept { FLineColor = value; }

    static void PublishProperties(TPropertyPublisher<TPlotGrid> &p);

protected:
    void Paint(TCanvas &canvas) override;

private:
    float FFrequency = 20.0f;
    float FMarks = 100.0f;
    TAlphaColor FLineColor = 0x40FFFFFF;
};

// A soft shadow below and to the right of its parent control's rectangle.
class TShadowEffect : public TEffect {
    VELMORA_CLASS(TShadowEffect, TEffect, "fmx")

    explicit TShadowEffect(TComponent *owner) : TEffect(owner) {}

    float Distance() const noexcept { return FDistance; }
    void SetDistance(float value) noexcept { FDistance = value; }
    float Softness() const noexcept { return FSoftness; }
    void SetSoftness(float value) noexcept { FSoftness = value; }
    float Opacity() const noexcept { return FOpacity; }
    void SetOpacity(float value) noexcept { FOpacity = value; }
    TAlphaColor ShadowColor() const noexcept { return FShadowColor; }
    void SetShadowColor(TAlphaColor value) noexcept { FShadowColor = value; }

    void PaintBehind(TCanvas &canvas, const TControl &target) override;

private:
    float FDistance = 3.0f;
    float FSoftness = 3.0f;
    float FOpacity = 0.6f;
    TAlphaColor FShadowColor = 0xFF000000;
};

} // namespace fmx
