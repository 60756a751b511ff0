// Component-wise helpers on the platform's TPoint3D used across the framework's geometry.
// Sums of squares and dot products are formed in double precision and rounded to single.
#pragma once

#include "platform/fmx/math/Vectors.h"

namespace velmora {

using fmx::TPoint3D;

// A homogeneous 2D vector (X, Y, W) read as the point (X, Y, W).
constexpr TPoint3D Vec3(const fmx::TVector &v) {
    return {v.X, v.Y, v.W};
}
inline float Dot(const TPoint3D &a, const TPoint3D &b) {
    return static_cast<float>(double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z);
}
// Right-handed: Cross((1,0,0), (0,1,0)) = (0,0,1).
constexpr TPoint3D Cross(const TPoint3D &a, const TPoint3D &b) {
    return a.CrossProduct(b);
}
inline float LengthSq(const TPoint3D &p) {
    return Dot(p, p);
}
float Length(const TPoint3D &p);
// The zero vector stays zero.
inline TPoint3D Normalize(const TPoint3D &p) {
    return p.Normalize();
}
// The unit vector from a towards b; equal points give the zero vector.
inline TPoint3D Direction(const TPoint3D &a, const TPoint3D &b) {
    return (b - a).Normalize();
}
TPoint3D Abs(const TPoint3D &p);
// On equal components these take the second operand's value.
TPoint3D Min(const TPoint3D &a, const TPoint3D &b);
TPoint3D Max(const TPoint3D &a, const TPoint3D &b);

} // namespace velmora
