// The framework's 3x3 matrix: three rows ex, ey, ez, used for rotations and box orientations.
// A new matrix is all zero. Row i of an orientation is the local axis i, in the platform's row-vector
// convention.
#pragma once

#include "platform/fmx/math/Vectors.h"

namespace velmora {

struct TMat3 {
    fmx::TPoint3D ex;
    fmx::TPoint3D ey;
    fmx::TPoint3D ez;

    static const TMat3 Identity;

    constexpr TMat3() = default;
    constexpr TMat3(const fmx::TPoint3D &x, const fmx::TPoint3D &y, const fmx::TPoint3D &z)
        : ex(x), ey(y), ez(z) {}
    constexpr TMat3(float m11, float m12, float m13, float m21, float m22, float m23, float m31, float m32,
                    float m33)
        : ex(m11, m12, m13), ey(m21, m22, m23), ez(m31, m32, m33) {}
    // The nine entries of the platform's 3x3 matrix, unchanged.
    constexpr TMat3(const fmx::TMatrix &m)
        : TMat3(m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33) {}

    // The zero matrix; the argument is not used.
    static constexpr TMat3 Create(int /*dummy*/) { return {}; }
    static constexpr TMat3 Create(float m11, float m12, float m13, float m21, float m22, float m23, float m31,
                                  float m32, float m33) {
        return {m11, m12, m13, m21, m22, m23, m31, m32, m33};
    }
    static constexpr TMat3 Create(const fmx::TPoint3D &x, const fmx::TPoint3D &y, const fmx::TPoint3D &z) {
        return {x, y, z};
    }
    static constexpr TMat3 Create(const fmx::TMatrix &m) { return TMat3(m); }

    constexpr void SetRows(const fmx::TPoint3D &x, const fmx::TPoint3D &y, const fmx::TPoint3D &z) {
        ex = x, ey = y, ez = z;
    }
    // Row 0, 1 or 2; any other index raises EAssertionFailed.
    const fmx::TPoint3D &GetRow(int index) const;
    fmx::TPoint3D &GetRow(int index);
    constexpr fmx::TPoint3D Column0() const { return {ex.X, ey.X, ez.X}; }
    constexpr fmx::TPoint3D Column1() const { return {ex.Y, ey.Y, ez.Y}; }
    constexpr fmx::TPoint3D Column2() const { return {ex.Z, ey.Z, ez.Z}; }

    constexpr void _Set(float m11, float m12, float m13, float m21, float m22, float m23, float m31,
                        float m32, float m33) {
        *this = {m11, m12, m13, m21, m22, m23, m31, m32, m33};
    }
    // The turn by `angle` radians about `axis`, which is taken as it is (not normalised).
    void _Set(const fmx::TPoint3D &axis, float angle);

    // The inverse; a singular matrix (determinant 0) has none and gives the zero matrix.
    TMat3 Inverse() const;
    constexpr fmx::TMatrix ToMatrix() const {
        fmx::TMatrix m;
        m.m11 = ex.X, m.m12 = ex.Y, m.m13 = ex.Z;
        m.m21 = ey.X, m.m22 = ey.Y, m.m23 = ey.Z;
        m.m31 = ez.X, m.m32 = ez.Y, m.m33 = ez.Z;
        return m;
    }
    explicit constexpr operator fmx::TMatrix() const { return ToMatrix(); }
    // The identity 4x4 matrix with this one as its upper-left block.
    fmx::TMatrix3D ToMatrix3D() const;

    friend constexpr bool operator==(const TMat3 &a, const TMat3 &b) = default;
};

inline constexpr TMat3 TMat3::Identity{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

constexpr TMat3 Mat3(float m11, float m12, float m13, float m21, float m22, float m23, float m31, float m32,
                     float m33) {
    return {m11, m12, m13, m21, m22, m23, m31, m32, m33};
}
inline TMat3 Inverse(const TMat3 &m) {
    return m.Inverse();
}

// Both orders give p.X * ex + p.Y * ey + p.Z * ez.
constexpr fmx::TPoint3D operator*(const TMat3 &m, const fmx::TPoint3D &p) {
    return m.ex * p.X + m.ey * p.Y + m.ez * p.Z;
}
constexpr fmx::TPoint3D operator*(const fmx::TPoint3D &p, const TMat3 &m) {
    return m * p;
}
// Row i of the product is a times row i of b.
constexpr TMat3 operator*(const TMat3 &a, const TMat3 &b) {
    return {a * b.ex, a * b.ey, a * b.ez};
}
constexpr TMat3 operator*(const TMat3 &m, float s) {
    return {m.ex * s, m.ey * s, m.ez * s};
}
constexpr TMat3 operator+(const TMat3 &a, const TMat3 &b) {
    return {a.ex + b.ex, a.ey + b.ey, a.ez + b.ez};
}
constexpr TMat3 operator-(const TMat3 &a, const TMat3 &b) {
    return {a.ex - b.ex, a.ey - b.ey, a.ez - b.ez};
}

} // namespace velmora
