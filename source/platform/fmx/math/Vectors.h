// Vector, matrix and quaternion records of the platform, in single precision.
// Row vectors throughout: a point is transformed as p x M, translation sits in the last row
// (docs/math-conventions.md).
#pragma once

#include "platform/fmx/math/Types.h"

#include <cmath>

namespace fmx {

// Below this |W| a homogeneous vector is taken as a direction and not divided by W.
inline constexpr float HomogeneousEpsilon = 1e-4f;

// ---------------------------------------------------------------------------------------------------------------
// Plane transforms: TVector is a homogeneous 2D point, TMatrix a 3x3 transform with translation in m31, m32.

struct TMatrix;

struct TVector {
    float X = 0.0f;
    float Y = 0.0f;
    float W = 1.0f;

    constexpr TVector() = default;
    constexpr TVector(float x, float y, float w = 1.0f) : X(x), Y(y), W(w) {}
    constexpr TVector(TPointF p) : X(p.X), Y(p.Y), W(1.0f) {}

    // (X, Y) / W, or (X, Y) unchanged when W is too close to zero to divide by.
    TPointF ToPointF() const;
    friend constexpr bool operator==(TVector a, TVector b) = default;
};

struct TMatrix {
    float m11 = 1.0f, m12 = 0.0f, m13 = 0.0f;
    float m21 = 0.0f, m22 = 1.0f, m23 = 0.0f;
    float m31 = 0.0f, m32 = 0.0f, m33 = 1.0f;

    static const TMatrix Identity;

    static TMatrix CreateRotation(float angle);
    static TMatrix CreateScaling(float sx, float sy);
    static TMatrix CreateTranslation(float dx, float dy);

    float Determinant() const;
    // A singular matrix has no inverse; the result is then the identity.
    TMatrix Inverse() const;

    friend TMatrix operator*(const TMatrix &a, const TMatrix &b);
    friend constexpr bool operator==(const TMatrix &a, const TMatrix &b) = default;
};

inline constexpr TMatrix TMatrix::Identity{};

TVector operator*(const TVector &v, const TMatrix &m);
// The point as (X, Y, 1), then divided by the resulting W.
TPointF operator*(const TPointF &p, const TMatrix &m);

// ---------------------------------------------------------------------------------------------------------------
// Space.

struct TMatrix3D;

struct TPoint3D {
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;

    constexpr TPoint3D() = default;
    constexpr TPoint3D(float x, float y, float z) : X(x), Y(y), Z(z) {}

    friend constexpr TPoint3D operator+(TPoint3D a, TPoint3D b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
    friend constexpr TPoint3D operator-(TPoint3D a, TPoint3D b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
    friend constexpr TPoint3D operator-(TPoint3D a) { return {-a.X, -a.Y, -a.Z}; }
    friend constexpr TPoint3D operator*(TPoint3D a, float s) { return {a.X * s, a.Y * s, a.Z * s}; }
    friend constexpr TPoint3D operator*(float s, TPoint3D a) { return {a.X * s, a.Y * s, a.Z * s}; }
    // Component by component.
    friend constexpr TPoint3D operator*(TPoint3D a, TPoint3D b) { return {a.X * b.X, a.Y * b.Y, a.Z * b.Z}; }
    friend constexpr TPoint3D operator/(TPoint3D a, float s) { return {a.X / s, a.Y / s, a.Z / s}; }
    constexpr TPoint3D &operator+=(TPoint3D b) { return *this = *this + b; }
    constexpr TPoint3D &operator-=(TPoint3D b) { return *this = *this - b; }
    constexpr TPoint3D &operator*=(float s) { return *this = *this * s; }
    friend constexpr bool operator==(TPoint3D a, TPoint3D b) = default;

    constexpr float DotProduct(TPoint3D p) const { return X * p.X + Y * p.Y + Z * p.Z; }
    // Right-handed: (1,0,0) x (0,1,0) = (0,0,1).
    constexpr TPoint3D CrossProduct(TPoint3D p) const {
        return {Y * p.Z - Z * p.Y, Z * p.X - X * p.Z, X * p.Y - Y * p.X};
    }
    // The squares are summed in double: in single precision they overflow above a length of about 1.8e19
    // and vanish below about 1e-19, though the length itself is an ordinary float.
    float Length() const {
        return static_cast<float>(std::sqrt(double(X) * X + double(Y) * Y + double(Z) * Z));
    }
    float Distance(TPoint3D p) const { return (p - *this).Length(); }
    // A zero vector stays zero instead of turning into NaNs.
    TPoint3D Normalize() const;
};

// The point as (X, Y, Z, 1) times the matrix, without division by the resulting W.
TPoint3D operator*(const TPoint3D &p, const TMatrix3D &m);

struct TVector3D {
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
    float W = 1.0f;

    constexpr TVector3D() = default;
    constexpr TVector3D(float x, float y, float z, float w = 1.0f) : X(x), Y(y), Z(z), W(w) {}
    constexpr TVector3D(TPoint3D p, float w = 1.0f) : X(p.X), Y(p.Y), Z(p.Z), W(w) {}

    // (X, Y, Z) / W, or (X, Y, Z) unchanged when |W| < 1e-4 (a direction, or a point at infinity).
    TPoint3D ToPoint3D() const;
    constexpr TPoint3D XYZ() const { return {X, Y, Z}; }

    friend constexpr TVector3D operator+(TVector3D a, TVector3D b) {
        return {a.X + b.X, a.Y + b.Y, a.Z + b.Z, a.W + b.W};
    }
    friend constexpr TVector3D operator-(TVector3D a, TVector3D b) {
        return {a.X - b.X, a.Y - b.Y, a.Z - b.Z, a.W - b.W};
    }
    friend constexpr TVector3D operator*(TVector3D a, float s) {
        return {a.X * s, a.Y * s, a.Z * s, a.W * s};
    }
    friend constexpr bool operator==(TVector3D a, TVector3D b) = default;
};

// All four components times the matrix.
TVector3D operator*(const TVector3D &v, const TMatrix3D &m);

struct TMatrix3D {
    float m11 = 1.0f, m12 = 0.0f, m13 = 0.0f, m14 = 0.0f;
    float m21 = 0.0f, m22 = 1.0f, m23 = 0.0f, m24 = 0.0f;
    float m31 = 0.0f, m32 = 0.0f, m33 = 1.0f, m34 = 0.0f;
    float m41 = 0.0f, m42 = 0.0f, m43 = 0.0f, m44 = 1.0f;

    static const TMatrix3D Identity;

    // Entry (row, col), both 0..3.
    float At(int row, int col) const;
    float &At(int row, int col);

    static TMatrix3D CreateScaling(TPoint3D scale);
    static TMatrix3D CreateTranslation(TPoint3D offset);
    // Angles in radians; a positive angle turns counter-clockwise looking down the axis towards the origin.
    static TMatrix3D CreateRotationX(float angle);
    static TMatrix3D CreateRotationY(float angle);
    static TMatrix3D CreateRotationZ(float angle);
    // About an axis through the origin; the axis is normalised first, a zero axis gives the identity.
    static TMatrix3D CreateRotation(TPoint3D axis, float angle);
    // Roll about Z first, then pitch about X, then yaw about Y.
    static TMatrix3D CreateRotationYawPitchRoll(float yaw, float pitch, float roll);

    // Perspective projections onto the depth range [0, 1] (near plane -> 0, far plane -> 1, after division by
    // W). The field of view is vertical unless `horizontalFov`; the right-handed camera looks down -Z.
    static TMatrix3D CreatePerspectiveFovRH(float fov, float aspect, float zNear, float zFar,
                                            bool horizontalFov = false);
    static TMatrix3D CreatePerspectiveFovLH(float fov, float aspect, float zNear, float zFar,
                                            bool horizontalFov = false);
    // Maps the box (left..right, bottom..top, -zNear..-zFar) onto x, y in [-1, 1] and depth in [0, 1].
    static TMatrix3D CreateOrthoOffCenterRH(float left, float top, float right, float bottom, float zNear,
                                            float zFar);
    // View matrices: the eye goes to the origin, the target onto -Z, `up` towards +Y.
    static TMatrix3D CreateLookAtRH(TPoint3D eye, TPoint3D target, TPoint3D up);
    static TMatrix3D CreateLookAtDirRH(TPoint3D eye, TPoint3D direction, TPoint3D up);

    float Determinant() const;
    // A singular matrix (rows linearly dependent within float precision) has no inverse; the result is then
    // the identity, never NaNs or infinities.
    TMatrix3D Inverse() const;
    TMatrix3D Transpose() const;
    // The camera position of a rigid view matrix: the point it maps to the origin.
    TPoint3D EyePosition() const;

    friend TMatrix3D operator*(const TMatrix3D &a, const TMatrix3D &b);
    friend constexpr bool operator==(const TMatrix3D &a, const TMatrix3D &b) = default;
};

inline constexpr TMatrix3D TMatrix3D::Identity{};

// A rotation (x, y, z imaginary, w real). Products follow the matrices: (a * b).ToMatrix() equals
// a.ToMatrix() * b.ToMatrix(), so a * b turns by a first, then by b.
struct TQuaternion3D {
    TPoint3D ImagPart;
    float RealPart = 1.0f;

    static const TQuaternion3D Identity;

    constexpr TQuaternion3D() = default;
    constexpr TQuaternion3D(TPoint3D imag, float real) : ImagPart(imag), RealPart(real) {}
    // A turn by `angle` radians about `axis` (normalised first); a zero axis gives the identity.
    static TQuaternion3D Create(TPoint3D axis, float angle);
    // The rotation of the matrix's upper-left 3x3 block, the inverse of ToMatrix for a rotation matrix; a
    // block scaled per row (scale * rotation, as in a camera's local matrix) gives its rotation. A zero
    // block gives the identity.
    static TQuaternion3D Create(const TMatrix3D &m);

    float Length() const;
    // A zero quaternion stays zero.
    TQuaternion3D Normalize() const;
    // The rotation matrix of the normalised quaternion; a zero quaternion gives the identity.
    TMatrix3D ToMatrix() const;

    friend TQuaternion3D operator*(const TQuaternion3D &a, const TQuaternion3D &b);
    friend constexpr bool operator==(const TQuaternion3D &a, const TQuaternion3D &b) = default;
};

inline constexpr TQuaternion3D TQuaternion3D::Identity{};

} // namespace fmx
