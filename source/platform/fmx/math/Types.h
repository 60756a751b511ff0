// Plane value types of the platform: points, sizes and rectangles in float and integer form.
// Plain records with value semantics; rectangles are Left/Top/Right/Bottom with y growing downwards.
#pragma once

#include <algorithm>
#include <cmath>

namespace fmx {

// Provides the plane geometry records, in float and in integer form, as small values whose
// operators return new objects; only Offset and Inflate change a rectangle in place. The integer
// point and rectangle convert implicitly to their float forms, so they can be passed where float
// ones are expected. Constructors store what they are given, so a rectangle may have its edges out
// of order until Normalize sorts them, and its width or height is then negative.
struct TPointF {
    float X = 0.0f;
    float Y = 0.0f;

    constexpr TPointF() = default;
    constexpr TPointF(float x, float y) : X(x), Y(y) {}

    friend constexpr TPointF operator+(TPointF a, TPointF b) { return {a.X + b.X, a.Y + b.Y}; }
    friend constexpr TPointF operator-(TPointF a, TPointF b) { return {a.X - b.X, a.Y - b.Y}; }
    friend constexpr TPointF operator-(TPointF a) { return {-a.X, -a.Y}; }
    friend constexpr TPointF operator*(TPointF a, float s) { return {a.X * s, a.Y * s}; }
    friend constexpr TPointF operator*(float s, TPointF a) { return {a.X * s, a.Y * s}; }
    friend constexpr bool operator==(TPointF a, TPointF b) = default;

    constexpr float DotProduct(TPointF p) const { return X * p.X + Y * p.Y; }
    // The z component of the 3D cross product: positive when p lies counter-clockwise of this.
    constexpr float CrossProduct(TPointF p) const { return X * p.Y - Y * p.X; }
    float Length() const { return std::sqrt(X * X + Y * Y); }
    float Distance(TPointF p) const { return (p - *this).Length(); }
    // A zero point stays zero instead of turning into NaNs.
    TPointF Normalize() const {
        // (3, 4) has length 5 and gives (0.6, 0.8). A NaN length fails the comparison below and
        // also yields the zero point.
        const float len = Length();
        return len > 0.0f ? TPointF(X / len, Y / len) : TPointF();
    }
};

struct TPoint {
    int X = 0;
    int Y = 0;

    constexpr TPoint() = default;
    constexpr TPoint(int x, int y) : X(x), Y(y) {}

    friend constexpr TPoint operator+(TPoint a, TPoint b) { return {a.X + b.X, a.Y + b.Y}; }
    friend constexpr TPoint operator-(TPoint a, TPoint b) { return {a.X - b.X, a.Y - b.Y}; }
    friend constexpr bool operator==(TPoint a, TPoint b) = default;
    // Integers beyond 2^24 in magnitude may be rounded, as a float has a 24-bit significand.
    constexpr operator TPointF() const { return {static_cast<float>(X), static_cast<float>(Y)}; }
};

struct TSizeF {
    float cx = 0.0f;
    float cy = 0.0f;

    constexpr TSizeF() = default;
    constexpr TSizeF(float width, float height) : cx(width), cy(height) {}

    constexpr float Width() const { return cx; }
    constexpr float Height() const { return cy; }
    friend constexpr bool operator==(TSizeF a, TSizeF b) = default;
};

struct TRectF {
    float Left = 0.0f;
    float Top = 0.0f;
    float Right = 0.0f;
    float Bottom = 0.0f;

    constexpr TRectF() = default;
    constexpr TRectF(float left, float top, float right, float bottom)
        : Left(left), Top(top), Right(right), Bottom(bottom) {}
    // The corners are not sorted; a first corner to the right of the second leaves Right below
    // Left, and IsEmpty is then true.
    constexpr TRectF(TPointF topLeft, TPointF bottomRight)
        : Left(topLeft.X), Top(topLeft.Y), Right(bottomRight.X), Bottom(bottomRight.Y) {}

    constexpr float Width() const { return Right - Left; }
    constexpr float Height() const { return Bottom - Top; }
    constexpr TSizeF Size() const { return {Width(), Height()}; }
    constexpr TPointF TopLeft() const { return {Left, Top}; }
    constexpr TPointF BottomRight() const { return {Right, Bottom}; }
    constexpr TPointF CenterPoint() const { return {(Left + Right) * 0.5f, (Top + Bottom) * 0.5f}; }
    // Empty when it covers no area: a zero or negative width or height.
    constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    // The right and bottom edges are outside, so adjacent rectangles never share a point.
    constexpr bool Contains(TPointF p) const {
        return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom;
    }
    // The comparisons are strict, so rectangles that only share an edge do not intersect: spans
    // 0..10 and 10..20 fail on 10 < 10. A rectangle of zero width lying strictly inside another
    // still passes, although IsEmpty holds for it.
    constexpr bool IntersectsWith(const TRectF &r) const {
        return Left < r.Right && r.Left < Right && Top < r.Bottom && r.Top < Bottom;
    }
    // Both edges of an axis move by the same amount, which keeps the size up to float rounding.
    constexpr void Offset(float dx, float dy) {
        Left += dx;
        Right += dx;
        Top += dy;
        Bottom += dy;
    }
    // The distances apply to each side, so the width grows by 2 * dx. Negative values shrink, and
    // too large a shrink crosses the edges: 0..10 with dx = -6 becomes 6..4.
    constexpr void Inflate(float dx, float dy) {
        Left -= dx;
        Right += dx;
        Top -= dy;
        Bottom += dy;
    }
    // Orders each pair of opposite edges.
    constexpr TRectF Normalize() const {
        return {std::min(Left, Right), std::min(Top, Bottom), std::max(Left, Right), std::max(Top, Bottom)};
    }
    friend constexpr bool operator==(const TRectF &a, const TRectF &b) = default;
};

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    constexpr TRect() = default;
    constexpr TRect(int left, int top, int right, int bottom)
        : Left(left), Top(top), Right(right), Bottom(bottom) {}

    constexpr int Width() const { return Right - Left; }
    constexpr int Height() const { return Bottom - Top; }
    constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    // Half-open like the float version: with Left 0 and Right 10 the columns 0 to 9 are inside,
    // which matches Width() = 10.
    constexpr bool Contains(TPoint p) const {
        return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom;
    }
    friend constexpr bool operator==(const TRect &a, const TRect &b) = default;
    constexpr operator TRectF() const {
        return {static_cast<float>(Left), static_cast<float>(Top), static_cast<float>(Right),
                static_cast<float>(Bottom)};
    }
};

} // namespace fmx
