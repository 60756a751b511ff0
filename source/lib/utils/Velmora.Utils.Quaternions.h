// The framework's quaternion record: rotation from a 4x4 matrix, normalisation and spherical
// interpolation, beside the platform's TQuaternion3D, to and from which it converts component by component.
#pragma once

#include "platform/fmx/math/Vectors.h"

namespace velmora {

// Below this trace a rotation matrix is converted through its largest diagonal entry.
inline constexpr float EPSILON = 1e-40f;
// A quaternion at most this long normalises to the identity.
inline constexpr float EPSILON2 = 1e-30f;

struct TQuaternion {
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
    float W = 0.0f;

    constexpr TQuaternion() = default;
    constexpr TQuaternion(float x, float y, float z, float w) : X(x), Y(y), Z(z), W(w) {}

    static constexpr TQuaternion Create(const fmx::TVector3D &v) { return {v.X, v.Y, v.Z, v.W}; }
    // The rotation of the matrix's upper-left 3x3 block as a unit quaternion, in the platform's row-vector
    // convention: Create(m).ToQuaternion3D().ToMatrix() gives back the rotation block of m.
    static TQuaternion Create(const fmx::TMatrix3D &m);
    static constexpr TQuaternion Identity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }

    constexpr fmx::TPoint3D Vector() const { return {X, Y, Z}; }
    constexpr float Real() const { return W; }
    float Length() const;
    // Divided by its length, or the identity when the length is at most EPSILON2.
    TQuaternion NormalizeTo() const;
    constexpr fmx::TVector3D ToVector3D() const { return {X, Y, Z, W}; }
    constexpr fmx::TQuaternion3D ToQuaternion3D() const { return {{X, Y, Z}, W}; }
    static constexpr TQuaternion FromQuaternion3D(const fmx::TQuaternion3D &q) {
        return {q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart};
    }

    friend constexpr bool operator==(const TQuaternion &a, const TQuaternion &b) = default;
};

// From q1 (t = 0) to q2 (t = 1) along the shorter arc: the dot product takes all four components, a negative
// one flips q1's weight. The result is not normalised.
TQuaternion SLerp(float t, const TQuaternion &q1, const TQuaternion &q2);

} // namespace velmora
