// The platform's axis-aligned box: Left/Top/Near is the minimum corner, Right/Bottom/Far the maximum one.
// Stored as given; Normalize orders each pair of opposite bounds.
#pragma once

#include "platform/fmx/math/Vectors.h"

#include <cstddef>

namespace fmx {

struct TBoundingBox {
    float Left = 0.0f;
    float Top = 0.0f;
    float Near = 0.0f;
    float Right = 0.0f;
    float Bottom = 0.0f;
    float Far = 0.0f;

    constexpr TBoundingBox() = default;
    constexpr TBoundingBox(float left, float top, float near, float right, float bottom, float far)
        : Left(left), Top(top), Near(near), Right(right), Bottom(bottom), Far(far) {}
    constexpr TBoundingBox(TPoint3D min, TPoint3D max)
        : Left(min.X), Top(min.Y), Near(min.Z), Right(max.X), Bottom(max.Y), Far(max.Z) {}
    // The smallest box holding the points; no points give the all-zero box.
    static TBoundingBox Create(const TPoint3D *points, size_t count);

    constexpr TPoint3D TopLeftNear() const { return {Left, Top, Near}; }
    constexpr TPoint3D BottomRightFar() const { return {Right, Bottom, Far}; }
    constexpr float Width() const { return Right - Left; }
    constexpr float Height() const { return Bottom - Top; }
    constexpr float Depth() const { return Far - Near; }
    constexpr TPoint3D GetCenterPoint() const {
        return {(Left + Right) * 0.5f, (Top + Bottom) * 0.5f, (Near + Far) * 0.5f};
    }

    TBoundingBox Normalize() const;
    // Empty when any extent is at most `epsilon`: a flat box counts as empty, as does an unordered one.
    constexpr bool IsEmpty(float epsilon = 0.0f) const {
        return Width() <= epsilon || Height() <= epsilon || Depth() <= epsilon;
    }
    // The box holding both; an empty operand is not skipped (callers decide, see IsEmpty).
    TBoundingBox Union(const TBoundingBox &other) const;
    // The box of the eight transformed corners, normalised.
    TBoundingBox Transform(const TMatrix3D &m) const;
    // This box scaled uniformly to fit into `area` and centred in it. `ratio` is the largest of the
    // extent ratios (this / area) over the axes; when it cannot be formed (no extent, or an area flat
    // where this box is not) it is 1 and the box keeps its size.
    TBoundingBox FitInto(const TBoundingBox &area, float &ratio) const;

    friend constexpr bool operator==(const TBoundingBox &a, const TBoundingBox &b) = default;
};

} // namespace fmx
