// Component-wise helpers on the platform's TPoint3D.
#include "lib/utils/Velmora.Utils.Vectors.h"

#include <cmath>

namespace velmora {

float Length(const TPoint3D &p) {
    // The root of the double sum: rounding the square to single first would overflow for lengths above
    // about 1.8e19, which are themselves ordinary floats.
    return static_cast<float>(std::sqrt(double(p.X) * p.X + double(p.Y) * p.Y + double(p.Z) * p.Z));
}

TPoint3D Abs(const TPoint3D &p) {
    return {std::fabs(p.X), std::fabs(p.Y), std::fabs(p.Z)};
}

TPoint3D Min(const TPoint3D &a, const TPoint3D &b) {
    return {a.X < b.X ? a.X : b.X, a.Y < b.Y ? a.Y : b.Y, a.Z < b.Z ? a.Z : b.Z};
}

TPoint3D Max(const TPoint3D &a, const TPoint3D &b) {
    return {a.X > b.X ? a.X : b.X, a.Y > b.Y ? a.Y : b.Y, a.Z > b.Z ? a.Z : b.Z};
}

} // namespace velmora
