// The framework's 3x3 matrix: three rows ex, ey, ez, used for rotations and box orientations.
// A new matrix is all zero. Row i of an orientation is the local axis i, in the platform's row-vector
// convention.
#pragma once

#include "platform/fmx/Vectors.h"

namespace velmora {

struct TMat3 {
    fmx::TPoint3D ex;
    fmx::TPoint3D ey;
    fmx::TPoint3D ez;

    static const TMat3 Identity;

    constexpr TMat3() = default;
    constexpr TMat3(const fmx::TPoint3D &x, const fmx::TPoint3D &y, const fmx::TPoint3D &z)
        : ex(x), ey(y), ez(z) {}

    // Row 0, 1 or 2; any other index raises EAssertionFailed.
    const fmx::TPoint3D &GetRow(int index) const;
    fmx::TPoint3D &GetRow(int index);
    // The identity 4x4 matrix with this one as its upper-left block.
    fmx::TMatrix3D ToMatrix3D() const;

    friend constexpr bool operator==(const TMat3 &a, const TMat3 &b) = default;
};

inline constexpr TMat3 TMat3::Identity{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

} // namespace velmora
