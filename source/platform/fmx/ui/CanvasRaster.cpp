/*
 * Replays recorded canvas commands onto a bitmap, one after another, so that later ones lie over
 * earlier ones. A shape is reduced to a box and a test that tells whether a point lies inside it.
 * Cover runs the test on sample points of the pixels in the box, and Blend mixes the command's
 * colour in by the share that hit. Bitmaps skip the sampling and go to Blend pixel by pixel, while
 * Clear acts on the whole target.
 */
#include "platform/fmx/ui/CanvasRaster.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace fmx {

namespace {

// A pixel has 16 samples, so coverage moves in steps of 1/16.
constexpr int Samples = 4; // per axis

// Channels from 0 to 1, with the colour not multiplied by alpha.
struct TRgba {
    float R, G, B, A;
};

TRgba Channels(TAlphaColor c) {
    const TAlphaColorRec r(c);
    return {r.R / 255.0f, r.G / 255.0f, r.B / 255.0f, r.A / 255.0f};
}

// Source over destination, `amount` the coverage times the opacity.
void Blend(TBitmap &target, int x, int y, TRgba src, float amount) {
    const float a = src.A * amount;
    if (a <= 0.0f)
        return;
    const TRgba dst = Channels(target.Pixel(x, y));
    // Half covering opaque black with opaque white gives a = 0.5 and outA = 0.5 + 1 * 0.5 = 1;
    // each colour channel becomes 0.5 and is stored as 128.
    const float outA = a + dst.A * (1.0f - a);
    // The division by outA undoes the weighting by alpha, as the bitmap keeps plain colours. Over
    // a fully transparent pixel the source colour therefore comes out unchanged.
    auto mix = [&](float s, float d) { return outA > 0.0f ? (s * a + d * dst.A * (1.0f - a)) / outA : 0.0f; };
    auto byte = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    TAlphaColorRec out;
    out.R = byte(mix(src.R, dst.R));
    out.G = byte(mix(src.G, dst.G));
    out.B = byte(mix(src.B, dst.B));
    out.A = byte(outA);
    target.SetPixel(x, y, out.Color());
}

TRgba ColourAt(const TCanvasCommand &c, float y) {
    if (!c.Gradient)
        return Channels(c.Color);
    const float h = c.Rect.Height();
    // Outline pixels can lie above or below Rect, so t is held within 0 to 1. A rectangle without
    // height takes the first colour.
    const float t = h > 0.0f ? std::clamp((y - c.Rect.Top) / h, 0.0f, 1.0f) : 0.0f;
    const TRgba a = Channels(c.Color), b = Channels(c.Color2);
    return {a.R + (b.R - a.R) * t, a.G + (b.G - a.G) * t, a.B + (b.B - a.B) * t, a.A + (b.A - a.A) * t};
}

// Covers the pixels of `bounds` by the share of their samples for which `inside` holds.
void Cover(TBitmap &target, const TCanvasCommand &c, TRectF bounds,
           const std::function<bool(float, float)> &inside) {
    // Rounding outwards takes in pixels that are only partly covered: 2.3 to 4.1 visits pixels 2,
    // 3 and 4. The limits 0 and Width or Height keep the loop within the bitmap.
    const int x0 = std::max(0, static_cast<int>(std::floor(bounds.Left)));
    const int y0 = std::max(0, static_cast<int>(std::floor(bounds.Top)));
    const int x1 = std::min(target.Width(), static_cast<int>(std::ceil(bounds.Right)));
    const int y1 = std::min(target.Height(), static_cast<int>(std::ceil(bounds.Bottom)));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            int hits = 0;
            // Samples sit at 1/8, 3/8, 5/8 and 7/8 of the pixel. An upright edge through its
            // middle lets two of four columns hit, 8 of 16, so half the colour is applied.
            for (int sy = 0; sy < Samples; ++sy)
                for (int sx = 0; sx < Samples; ++sx)
                    hits += inside(x + (sx + 0.5f) / Samples, y + (sy + 0.5f) / Samples);
            if (hits > 0)
                Blend(target, x, y, ColourAt(c, y + 0.5f), c.Opacity * hits / float(Samples * Samples));
        }
}

bool InRoundRect(const TRectF &r, float rx, float ry, float x, float y) {
    // A rectangle turned inside out contains no point, so a very thick outline has no hole.
    if (x < r.Left || x > r.Right || y < r.Top || y > r.Bottom)
        return false;
    // Radii stop at half the side: 8 by 8 on a 20 by 10 rectangle becomes 8 by 5.
    rx = std::min(rx, r.Width() / 2);
    ry = std::min(ry, r.Height() / 2);
    if (rx <= 0.0f || ry <= 0.0f)
        return true;
    // The nearest point of the rectangle spanned by the corner centres. Away from the corners at
    // least one of dx and dy is 0, so only the corners are cut.
    const float cx = std::clamp(x, r.Left + rx, r.Right - rx);
    const float cy = std::clamp(y, r.Top + ry, r.Bottom - ry);
    const float dx = (x - cx) / rx, dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1.0f;
}

bool InEllipse(const TRectF &r, float x, float y) {
    const float rx = r.Width() / 2, ry = r.Height() / 2;
    if (rx <= 0.0f || ry <= 0.0f)
        return false;
    const float dx = (x - (r.Left + rx)) / rx, dy = (y - (r.Top + ry)) / ry;
    return dx * dx + dy * dy <= 1.0f;
}

TRectF Inflate(TRectF r, float d) {
    return {r.Left - d, r.Top - d, r.Right + d, r.Bottom + d};
}

// Projects p on the segment and holds t within its ends, which gives lines round caps. With equal
// ends t is 0 and the distance is that to the point, so such a line is drawn as a dot.
float SegmentDistance(TPointF p, TPointF a, TPointF b) {
    const float vx = b.X - a.X, vy = b.Y - a.Y;
    const float len2 = vx * vx + vy * vy;
    float t = len2 > 0.0f ? ((p.X - a.X) * vx + (p.Y - a.Y) * vy) / len2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    const float dx = p.X - (a.X + t * vx), dy = p.Y - (a.Y + t * vy);
    return std::sqrt(dx * dx + dy * dy);
}

// Even-odd rule over all figures, each closed back to its start.
bool InFigures(const std::vector<std::vector<TPointF>> &figures, float x, float y) {
    bool in = false;
    // j starts at the last point, which adds the closing edge.
    for (const auto &f : figures)
        for (size_t i = 0, j = f.size() - 1; i < f.size(); j = i++) {
            const TPointF a = f[i], b = f[j];
            // Counts the edges to the right of the point. Taking one end as above and the other as
            // not above counts a shared corner once and leaves out level edges, so the divisor is
            // never 0.
            if ((a.Y > y) != (b.Y > y) && x < (b.X - a.X) * (y - a.Y) / (b.Y - a.Y) + a.X)
                in = !in;
        }
    return in;
}

} // namespace

void RasterizeCanvas(const std::vector<TCanvasCommand> &commands, TBitmap &target) {
    for (const TCanvasCommand &c : commands) {
        switch (c.Kind) {
        case TCanvasCommandKind::Clear:
            target.Clear(c.Color);
            break;
        case TCanvasCommandKind::FillRect:
            Cover(target, c, c.Rect,
                  [&](float x, float y) { return InRoundRect(c.Rect, c.RadiusX, c.RadiusY, x, y); });
            break;
        case TCanvasCommandKind::DrawRect: {
            const float h = c.Thickness / 2;
            // The outline straddles the edge: with thickness 2 the left side of a rectangle at 10
            // covers 9 to 11.
            const TRectF outer = Inflate(c.Rect, h), inner = Inflate(c.Rect, -h);
            Cover(target, c, outer, [&](float x, float y) {
                // The radii grow and shrink by the same half thickness, which keeps the ring
                // equally wide round the corners.
                return InRoundRect(outer, c.RadiusX + h, c.RadiusY + h, x, y) &&
                       !InRoundRect(inner, c.RadiusX - h, c.RadiusY - h, x, y);
            });
            break;
        }
        case TCanvasCommandKind::FillEllipse:
            Cover(target, c, c.Rect, [&](float x, float y) { return InEllipse(c.Rect, x, y); });
            break;
        case TCanvasCommandKind::DrawEllipse: {
            const float h = c.Thickness / 2;
            const TRectF outer = Inflate(c.Rect, h), inner = Inflate(c.Rect, -h);
            Cover(target, c, outer,
                  [&](float x, float y) { return InEllipse(outer, x, y) && !InEllipse(inner, x, y); });
            break;
        }
        case TCanvasCommandKind::DrawLine: {
            const TPointF a = c.Rect.TopLeft(), b{c.Rect.Right, c.Rect.Bottom};
            const float h = c.Thickness / 2;
            // A line may run leftwards or upwards, so the box is built from the smaller and larger
            // coordinates.
            const TRectF box{std::min(a.X, b.X) - h, std::min(a.Y, b.Y) - h, std::max(a.X, b.X) + h,
                             std::max(a.Y, b.Y) + h};
            Cover(target, c, box, [&](float x, float y) { return SegmentDistance({x, y}, a, b) <= h; });
            break;
        }
        case TCanvasCommandKind::FillPath: {
            const auto figures = c.Path.Flatten();
            // The bounds include the control points, and a Bezier curve never leaves the hull of
            // its points, so the box holds the whole curve.
            Cover(target, c, c.Path.GetBounds(), [&](float x, float y) { return InFigures(figures, x, y); });
            break;
        }
        case TCanvasCommandKind::DrawPath: {
            const auto figures = c.Path.Flatten();
            const float h = c.Thickness / 2;
            Cover(target, c, Inflate(c.Path.GetBounds(), h), [&](float x, float y) {
                // One near segment is enough and a sample counts once, so joints do not get darker
                // under partial opacity.
                for (const auto &f : figures)
                    for (size_t i = 1; i < f.size(); ++i)
                        if (SegmentDistance({x, y}, f[i - 1], f[i]) <= h)
                            return true;
                return false;
            });
            break;
        }
        case TCanvasCommandKind::DrawBitmap: {
            if (!c.Bitmap || c.Bitmap->IsEmpty() || c.Rect.Width() <= 0.0f || c.Rect.Height() <= 0.0f)
                break;
            const int x0 = std::max(0, static_cast<int>(std::floor(c.Rect.Left)));
            const int y0 = std::max(0, static_cast<int>(std::floor(c.Rect.Top)));
            const int x1 = std::min(target.Width(), static_cast<int>(std::ceil(c.Rect.Right)));
            const int y1 = std::min(target.Height(), static_cast<int>(std::ceil(c.Rect.Bottom)));
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    // The pixel's centre picks the nearest source pixel, without smoothing: 2
                    // source pixels over 4 target pixels give 0, 0, 1, 1.
                    const float u = (x + 0.5f - c.Rect.Left) / c.Rect.Width();
                    const float v = (y + 0.5f - c.Rect.Top) / c.Rect.Height();
                    const int sx = static_cast<int>(c.SrcRect.Left + u * c.SrcRect.Width());
                    const int sy = static_cast<int>(c.SrcRect.Top + v * c.SrcRect.Height());
                    Blend(target, x, y, Channels(c.Bitmap->Pixel(sx, sy)), c.Opacity);
                }
            break;
        }
        case TCanvasCommandKind::FillText:
            break;
        }
    }
}

} // namespace fmx
