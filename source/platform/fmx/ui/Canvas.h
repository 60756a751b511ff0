// The 2D canvas of the UI controls: a recorder of drawing commands in absolute coordinates. Controls paint
// into it; tests read the commands back and the window presenter replays them.
#pragma once

#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/Types.h"
#include "platform/fmx/math/UITypes.h"

#include <string>
#include <vector>

namespace fmx {

class TBitmap;

// How an area is filled: not at all, with one colour, or with a gradient from the first colour at the
// top to the second at the bottom.
enum class TBrushKind { None, Solid, Gradient };

enum class TPathPointKind { MoveTo, LineTo, CurveTo, Close };

struct TPathPoint {
    TPathPointKind Kind = TPathPointKind::MoveTo;
    TPointF Point;
    friend constexpr bool operator==(const TPathPoint &a, const TPathPoint &b) = default;
};

// A figure of straight and cubic Bezier segments. A curve takes three points (two control points and the
// end), each stored with the CurveTo kind; ClosePath goes back to the figure's start.
class TPathData {
public:
    void Clear() noexcept { FPoints.clear(); }
    void MoveTo(TPointF p) { FPoints.push_back({TPathPointKind::MoveTo, p}); }
    void LineTo(TPointF p) { FPoints.push_back({TPathPointKind::LineTo, p}); }
    void CurveTo(TPointF control1, TPointF control2, TPointF end);
    void ClosePath();
    int Count() const noexcept { return static_cast<int>(FPoints.size()); }
    bool IsEmpty() const noexcept { return FPoints.empty(); }
    const std::vector<TPathPoint> &Points() const noexcept { return FPoints; }
    const TPathPoint &Points(int index) const { return FPoints.at(static_cast<size_t>(index)); }
    // The smallest rectangle around every point, control points included; empty for no points.
    TRectF GetBounds() const;
    // The same figure moved by `offset`.
    TPathData Translated(TPointF offset) const;
    // The figure as polygons: each curve split into `segments` straight pieces; one list per figure.
    std::vector<std::vector<TPointF>> Flatten(int segments = 16) const;
    friend bool operator==(const TPathData &a, const TPathData &b) = default;

private:
    std::vector<TPathPoint> FPoints;
};

enum class TCanvasCommandKind {
    Clear,
    FillRect,
    DrawRect,
    DrawLine,
    FillText,
    DrawBitmap,
    FillEllipse,
    DrawEllipse,
    FillPath,
    DrawPath
};

struct TCanvasCommand {
    TCanvasCommandKind Kind = TCanvasCommandKind::Clear;
    TRectF Rect;    // the target, absolute; a line runs from TopLeft to BottomRight
    TRectF SrcRect; // DrawBitmap: the part of the bitmap, in its pixels
    TAlphaColor Color = 0;
    // Fills: a gradient from Color at the top to Color2 at the bottom.
    bool Gradient = false;
    TAlphaColor Color2 = 0;
    // Rectangles: the corner radii.
    float RadiusX = 0.0f;
    float RadiusY = 0.0f;
    TPathData Path; // FillPath, DrawPath: absolute
    float Thickness = 1.0f;
    float Opacity = 1.0f;
    std::string Text;
    TTextAlign HorzAlign = TTextAlign::Leading;
    TTextAlign VertAlign = TTextAlign::Center;
    const TBitmap *Bitmap = nullptr; // valid only while the frame that recorded it is presented
};

class TCanvas {
public:
    struct TBrush {
        TBrushKind Kind = TBrushKind::Solid;
        TAlphaColor Color = 0xFFE0E0E0;
        // The gradient's colours, top and bottom.
        TAlphaColor GradientColor0 = 0xFF000000;
        TAlphaColor GradientColor1 = 0xFFFFFFFF;
    };
    struct TStrokeBrush {
        TAlphaColor Color = 0xFF000000;
        float Thickness = 1.0f;
    };

    TBrush Fill;
    TStrokeBrush Stroke;

    // Painting goes through BeginScene/EndScene; commands recorded outside a scene are dropped, as the
    // platform draws nothing then.
    bool BeginScene();
    void EndScene();
    bool InScene() const noexcept { return FSceneDepth > 0; }

    // Local coordinates of the control being painted map to absolute ones by this offset.
    void SetOffset(TPointF offset) noexcept { FOffset = offset; }
    TPointF Offset() const noexcept { return FOffset; }

    void Clear(TAlphaColor color);
    // With the fill brush (nothing for the kind None), rounded by the radii when they are not 0.
    void FillRect(const TRectF &rect, float opacity = 1.0f, float radiusX = 0.0f, float radiusY = 0.0f);
    void DrawRect(const TRectF &rect, float opacity = 1.0f, float radiusX = 0.0f, float radiusY = 0.0f);
    // The ellipse inside `rect`.
    void FillEllipse(const TRectF &rect, float opacity = 1.0f);
    void DrawEllipse(const TRectF &rect, float opacity = 1.0f);
    void FillPath(const TPathData &path, float opacity = 1.0f);
    void DrawPath(const TPathData &path, float opacity = 1.0f);
    void DrawLine(TPointF from, TPointF to, float opacity = 1.0f);
    void FillText(const TRectF &rect, const std::string &text, float opacity = 1.0f,
                  TTextAlign horz = TTextAlign::Leading, TTextAlign vert = TTextAlign::Center);
    void DrawBitmap(const TBitmap &bitmap, const TRectF &src, const TRectF &dst, float opacity = 1.0f);

    const std::vector<TCanvasCommand> &Commands() const noexcept { return FCommands; }
    void ClearCommands() noexcept { FCommands.clear(); }

private:
    TRectF Abs(const TRectF &r) const;
    void Add(TCanvasCommand command);
    // A fill command from the fill brush; false for the kind None.
    bool FillCommand(TCanvasCommandKind kind, TCanvasCommand &command) const;

    std::vector<TCanvasCommand> FCommands;
    TPointF FOffset;
    int FSceneDepth = 0;
};

// The width of `text` as the window draws it: its characters (not its bytes) at 7 units each, the advance of
// every glyph of the presenter's font, which is monospaced.
float TextWidth(const std::string &text);

} // namespace fmx
