#include "platform/fmx/ui/Canvas.h"

namespace fmx {

bool TCanvas::BeginScene() {
    ++FSceneDepth;
    return true;
}

void TCanvas::EndScene() {
    if (FSceneDepth > 0)
        --FSceneDepth;
}

TRectF TCanvas::Abs(const TRectF &r) const {
    return {r.Left + FOffset.X, r.Top + FOffset.Y, r.Right + FOffset.X, r.Bottom + FOffset.Y};
}

void TCanvas::Add(TCanvasCommand command) {
    if (InScene())
        FCommands.push_back(std::move(command));
}

void TCanvas::Clear(TAlphaColor color) {
    TCanvasCommand c;
    c.Kind = TCanvasCommandKind::Clear;
    c.Color = color;
    Add(std::move(c));
}

void TCanvas::FillRect(const TRectF &rect, float opacity) {
    TCanvasCommand c;
    c.Kind = TCanvasCommandKind::FillRect;
    c.Rect = Abs(rect);
    c.Color = Fill.Color;
    c.Opacity = opacity;
    Add(std::move(c));
}

void TCanvas::DrawRect(const TRectF &rect, float opacity) {
    TCanvasCommand c;
    c.Kind = TCanvasCommandKind::DrawRect;
    c.Rect = Abs(rect);
    c.Color = Stroke.Color;
    c.Thickness = Stroke.Thickness;
    c.Opacity = opacity;
    Add(std::move(c));
}

void TCanvas::DrawLine(TPointF from, TPointF to, float opacity) {
    TCanvasCommand c;
    c.Kind = TCanvasCommandKind::DrawLine;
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
    c.SrcRect = src;
    c.Opacity = opacity;
    c.Bitmap = &bitmap;
    Add(std::move(c));
}

} // namespace fmx
