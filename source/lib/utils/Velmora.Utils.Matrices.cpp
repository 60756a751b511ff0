// The framework's 3x3 matrix.
#include "lib/utils/Velmora.Utils.Matrices.h"

#include "platform/sys/Exceptions.h"

#include <cmath>

namespace velmora {

const fmx::TPoint3D &TMat3::GetRow(int index) const {
    sys::Assert(index >= 0 && index <= 2);
    return index == 0 ? ex : index == 1 ? ey : ez;
}

fmx::TPoint3D &TMat3::GetRow(int index) {
    sys::Assert(index >= 0 && index <= 2);
    return index == 0 ? ex : index == 1 ? ey : ez;
}

void TMat3::_Set(const fmx::TPoint3D &axis, float angle) {
    const float s = std::sin(angle), c = std::cos(angle), t = 1.0f - c;
    const float x = axis.X, y = axis.Y, z = axis.Z;
    ex = {x * x * t + c, x * y * t + z * s, x * z * t - y * s};
    ey = {x * y * t - z * s, y * y * t + c, y * z * t + x * s};
    ez = {x * z * t + y * s, y * z * t - x * s, z * z * t + c};
}

TMat3 TMat3::Inverse() const {
    const fmx::TPoint3D c0 = ey.CrossProduct(ez), c1 = ez.CrossProduct(ex), c2 = ex.CrossProduct(ey);
    const float det = ez.DotProduct(c2);
    // Dividing by a zero determinant would fill the result with infinities and NaNs that spread through
    // every later product; the zero matrix says plainly that there is no inverse.
    if (det == 0.0f || !std::isfinite(det))
        return {};
    const float f = 1.0f / det;
    return {{c0.X * f, c1.X * f, c2.X * f}, {c0.Y * f, c1.Y * f, c2.Y * f}, {c0.Z * f, c1.Z * f, c2.Z * f}};
}

fmx::TMatrix3D TMat3::ToMatrix3D() const {
    fmx::TMatrix3D m;
    m.m11 = ex.X, m.m12 = ex.Y, m.m13 = ex.Z;
    m.m21 = ey.X, m.m22 = ey.Y, m.m23 = ey.Z;
    m.m31 = ez.X, m.m32 = ez.Y, m.m33 = ez.Z;
    return m;
}

} // namespace velmora
