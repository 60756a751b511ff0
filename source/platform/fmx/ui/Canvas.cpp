/*
 * Records drawing calls as a list of commands instead of painting them. Each call copies the brush
 * or stroke settings it needs at that moment, so later changes to Fill or Stroke do not affect
 * commands already recorded. Coordinates are shifted by FOffset on the way in, and Add is the
 * single gate that stores a command. Paths are flat point lists in which a curve takes three
 * consecutive entries, and Flatten turns them into polylines.
 */
#include "platform/fmx/ui/Canvas.h"

#include <algorithm>

namespace fmx {

bool TCanvas::BeginScene() {
    // Scenes nest: only the EndScene that matches the outermost BeginScene brings the depth back
    // to 0.
    ++FSceneDepth;
    return true;
}

void TCanvas::EndScene() {
    // A surplus EndScene is ignored; a depth of -1 would make the next BeginScene reach only 0.
    if (FSceneDepth > 0)
        --FSceneDepth;
}

TRectF TCanvas::Abs(const TRectF &r) const {
    // With an offset of (10, 20), the rectangle (0, 0, 5, 5) becomes (10, 20, 15, 25).
    return {r.Left + FOffset.X, r.Top + FOffset.Y, r.Right + FOffset.X, r.Bottom + FOffset.Y};
}

void TCanvas::Add(TCanvasCommand command) {
    // Commands issued outside a scene are dropped silently.
    if (InScene())
        FCommands.push_back(std::move(command));
}

void TCanvas::Clear(TAlphaColor color) {
    TCanvasCommand c;
    c.Kind = TCanvasCommandKind::Clear;
    c.Color = color;
    Add(std::move(c));
}

bool TCanvas::FillCommand(TCanvasCommandKind kind, TCanvasCommand &c) const {
    // False tells the caller to record nothing, and c is left untouched.
    if (Fill.Kind == TBrushKind::None)
        return false;
    c.Kind = kind;
    c.Gradient = Fill.Kind == TBrushKind::Gradient;
    c.Color = c.Gradient ? Fill.GradientColor0 : Fill.Color;
    // A solid brush stores its colour twice, so Color2 holds a meaningful value for either kind of
    // brush.
    c.Color2 = c.Gradient ? Fill.GradientColor1 : Fill.Color;
    return true;
}

void TCanvas::FillRect(const TRectF &rect, float opacity, float radiusX, float radiusY) {
    TCanvasCommand c;
    if (!FillCommand(TCanvasCommandKind::FillRect, c))
        return;
    c.Rect = Abs(rect);
    c.Opacity = opacity;
    c.RadiusX = radiusX;
    c.RadiusY = radiusY;
    Add(std::move(c));
}

void TCanvas::DrawRect(const TRectF &rect, float opacity, float radiusX, float radiusY) {
    TCanvasCommand c;
    c.Kind = TCanvasCommandKind::DrawRect;
    c.Rect = Abs(rect);
    c.Color = Stroke.Color;
    c.Thickness = Stroke.Thickness;
    c.Opacity = opacity;
    c.RadiusX = radiusX;
    c.RadiusY = radiusY;
    Add(std::move(c));
}

void TCanvas::FillEllipse(const TRectF &rect, float opacity) {
    TCanvasCommand c;
    if (!FillCommand(TCanvasCommandKind::FillEllipse, c))
        return;
    c.Rect = Abs(rect);
    c.Opacity = opacity;
    Add(std::move(c));
}

void TCanvas::DrawEllipse(const TRectF &rect, float opacity) {
    TCanvasCommand c;
    c.Kind = TCanvasCommandKind::DrawEllipse;
    c.Rect = Abs(rect);
    c.Color = Stroke.Color;
    c.Thickness = Stroke.Thickness;
    c.Opacity = opacity;
    Add(std::move(c));
}

void TCanvas::FillPath(const TPathData &path, float opacity) {
    TCanvasCommand c;
    if (path.IsEmpty() || !FillCommand(TCanvasCommandKind::FillPath, c))
        return;
    // The command owns a shifted copy, so the caller may change or destroy its path afterwards.
    // The bounds come from that copy and must not go through Abs, which would add the offset
    // twice.
    c.Path = path.Translated(FOffset);
    c.Rect = c.Path.GetBounds();
    c.Opacity = opacity;
    Add(std::move(c));
}

void TCanvas::DrawPath(const TPathData &path, float opacity) {
    if (path.IsEmpty())
        return;
    TCanvasCommand c;
    c.Kind = TCanvasCommandKind::DrawPath;
    c.Path = path.Translated(FOffset);
    c.Rect = c.Path.GetBounds();
    c.Color = Stroke.Color;
    c.Thickness = Stroke.Thickness;
    c.Opacity = opacity;
    Add(std::move(c));
}

void TPathData::CurveTo(TPointF control1, TPointF control2, TPointF end) {
    // The three entries must stay adjacent and in this order: Flatten reads the two after the
    // first by index.
    FPoints.push_back({TPathPointKind::CurveTo, control1});
    FPoints.push_back({TPathPointKind::CurveTo, control2});
    FPoints.push_back({TPathPointKind::CurveTo, end});
}

void TPathData::ClosePath() {
    // Back to the start of the figure, which the last MoveTo began.
    TPointF start;
    // Searches backwards, so with several figures the nearest MoveTo wins: after MoveTo (1, 1),
    // LineTo (5, 1), LineTo (5, 5), the Close entry stores (1, 1).
    for (auto it = FPoints.rbegin(); it != FPoints.rend(); ++it)
        if (it->Kind == TPathPointKind::MoveTo) {
            start = it->Point;
            break;
        }
    FPoints.push_back({TPathPointKind::Close, start});
}

TRectF TPathData::GetBounds() const {
    if (FPoints.empty())
        return {};
    // Starts from the first point rather than from zero, which would stretch the bounds of a
    // distant path to the origin. Control points count as well, so the box can exceed the curve:
    // from (0, 0) to (10, 0) with controls (0, 10) and (10, 10), Bottom is 10 although the curve
    // only reaches 7.5.
    TRectF r{FPoints[0].Point.X, FPoints[0].Point.Y, FPoints[0].Point.X, FPoints[0].Point.Y};
    for (const TPathPoint &p : FPoints) {
        r.Left = std::min(r.Left, p.Point.X);
        r.Top = std::min(r.Top, p.Point.Y);
        r.Right = std::max(r.Right, p.Point.X);
        r.Bottom = std::max(r.Bottom, p.Point.Y);
    }
    return r;
}

TPathData TPathData::Translated(TPointF offset) const {
    TPathData result = *this;
    for (TPathPoint &p : result.FPoints)
        p.Point = p.Point + offset;
    return result;
}

std::vector<std::vector<TPointF>> TPathData::Flatten(int segments) const {
    std::vector<std::vector<TPointF>> figures;
    TPointF last;
    for (size_t i = 0; i < FPoints.size(); ++i) {
        const TPathPoint &p = FPoints[i];
        // A path that does not begin with MoveTo still gets a figure, started at the default value
        // of last. After a Close without a new MoveTo, points go on in the same figure.
        if (p.Kind == TPathPointKind::MoveTo || figures.empty()) {
            figures.emplace_back();
            if (p.Kind != TPathPointKind::MoveTo)
                figures.back().push_back(last);
        }
        std::vector<TPointF> &figure = figures.back();
        switch (p.Kind) {
        case TPathPointKind::MoveTo:
        case TPathPointKind::LineTo:
        case TPathPointKind::Close:
            figure.push_back(p.Point);
            last = p.Point;
            break;
        case TPathPointKind::CurveTo: {
            // A curve with fewer than three entries left ends the work, and the figures built so
            // far are returned.
            if (i + 2 >= FPoints.size())
                return figures;
            const TPointF p0 = last, p1 = p.Point, p2 = FPoints[i + 1].Point, p3 = FPoints[i + 2].Point;
            // Starts at 1 because p0 is already in the figure. With 2 segments, t = 0.5 weighs the
            // points 0.125, 0.375, 0.375, 0.125, and t = 1 gives exactly p3.
            for (int s = 1; s <= segments; ++s) {
                const float t = static_cast<float>(s) / static_cast<float>(segments);
                const float u = 1.0f - t;
                const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
                figure.push_back(
                    {a * p0.X + b * p1.X + c * p2.X + d * p3.X, a * p0.Y + b * p1.Y + c * p2.Y + d * p3.Y});
            }
            last = p3;
            // Together with the loop's own increment this steps over all three entries of the
            // curve.
            i += 2;
            break;
        }
        }
    }
    return figures;
}

void TCanvas::DrawLine(TPointF from, TPointF to, float opacity) {
    TCanvasCommand c;
    c.Kind = TCanvasCommandKind::DrawLine;
    // The two end points travel as the corners of Rect.
    c.Rect = Abs(TRectF(from, to));
    c.Color = Stroke.Color;
    c.Thickness = Stroke.Thickness;
    c.Opacity = opacity;
    Add(std::move(c));
}

void TCanvas::FillText(const TRectF &rect, const std::string &text, float opacity, TTextAlign horz,
                       TTextAlign vert) {
    TCanvasCommand c;
    c.Kind = TCanvasCommandKind::FillText;
    c.Rect = Abs(rect);
    // Text takes Fill.Color directly, without FillCommand, so the brush kind plays no part.
    c.Color = Fill.Color;
    c.Opacity = opacity;
    c.Text = text;
    c.HorzAlign = horz;
    c.VertAlign = vert;
    Add(std::move(c));
}

void TCanvas::DrawBitmap(const TBitmap &bitmap, const TRectF &src, const TRectF &dst, float opacity) {
    TCanvasCommand c;
    c.Kind = TCanvasCommandKind::DrawBitmap;
    c.Rect = Abs(dst);
    // The source rectangle is not shifted by the canvas offset; only the destination is.
    c.SrcRect = src;
    c.Opacity = opacity;
    // Only the address is kept, so the bitmap must outlive the use of the recorded command.
    c.Bitmap = &bitmap;
    Add(std::move(c));
}

// An estimate with a fixed 7 units per UTF-8 code point, whatever the font: "né" is three bytes
// but two characters, which gives 14.
float TextWidth(const std::string &text) {
    constexpr float glyphWidth = 7.0f;
    size_t characters = 0;
    for (const char c : text)
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80; // continuation bytes are no characters
    return static_cast<float>(characters) * glyphWidth;
}

} // namespace fmx
