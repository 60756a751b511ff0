// The platform's axis-aligned box.
#include "platform/fmx/math/BoundingBox.h"

#include <algorithm>
#include <cmath>

namespace fmx {

// Computes boxes from per-axis minima and maxima, each call returning a new box and leaving its
// operands alone. Transform feeds the eight moved corners back through Create, so a turned box
// becomes the larger upright box around it. FitInto works from the extents of both boxes instead.
TBoundingBox TBoundingBox::Create(const TPoint3D *points, size_t count) {
    if (count == 0)
        return {};
    // Starting from the first point keeps the origin out: the single point (5, 5, 5) gives a box
    // of no extent there.
    TBoundingBox b(points[0], points[0]);
    for (size_t i = 1; i < count; ++i) {
        const TPoint3D &p = points[i];
        b.Left = std::min(b.Left, p.X), b.Right = std::max(b.Right, p.X);
        b.Top = std::min(b.Top, p.Y), b.Bottom = std::max(b.Bottom, p.Y);
        b.Near = std::min(b.Near, p.Z), b.Far = std::max(b.Far, p.Z);
    }
    return b;
}

TBoundingBox TBoundingBox::Normalize() const {
    return {std::min(Left, Right), std::min(Top, Bottom), std::min(Near, Far),
            std::max(Left, Right), std::max(Top, Bottom), std::max(Near, Far)};
}

TBoundingBox TBoundingBox::Union(const TBoundingBox &o) const {
    return {std::min(Left, o.Left),   std::min(Top, o.Top),       std::min(Near, o.Near),
            std::max(Right, o.Right), std::max(Bottom, o.Bottom), std::max(Far, o.Far)};
}

TBoundingBox TBoundingBox::Transform(const TMatrix3D &m) const {
    TPoint3D corners[8];
    // The bits of i pick the bounds: i = 5 takes Right, Top and Far.
    for (int i = 0; i < 8; ++i)
        corners[i] = TPoint3D(i & 1 ? Right : Left, i & 2 ? Bottom : Top, i & 4 ? Far : Near) * m;
    return Create(corners, 8).Normalize();
}

TBoundingBox TBoundingBox::FitInto(const TBoundingBox &area, float &ratio) const {
    const float size[3] = {Width(), Height(), Depth()};
    const float room[3] = {area.Width(), area.Height(), area.Depth()};
    ratio = 0.0f;
    for (int i = 0; i < 3; ++i) {
        if (size[i] <= 0.0f)
            continue;
        // An area with no room on an axis where this box has extent cannot hold it at any scale.
        ratio = room[i] > 0.0f ? std::max(ratio, size[i] / room[i]) : INFINITY;
    }
    // The negated test also catches NaN.
    if (!(ratio > 0.0f) || !std::isfinite(ratio))
        ratio = 1.0f;
    // Size 4 in room 2 gives ratio 2 and half extent 1; a ratio below 1 enlarges the box.
    const TPoint3D half = TPoint3D(size[0], size[1], size[2]) * (0.5f / ratio);
    const TPoint3D centre = area.GetCenterPoint();
    return {centre - half, centre + half};
}

} // namespace fmx
