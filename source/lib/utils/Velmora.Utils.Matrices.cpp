// The framework's 3x3 matrix.
#include "lib/utils/Velmora.Utils.Matrices.h"

#include "platform/sys/Exceptions.h"

namespace velmora {

const fmx::TPoint3D &TMat3::GetRow(int index) const {
    sys::Assert(index >= 0 && index <= 2);
    return index == 0 ? ex : index == 1 ? ey : ez;
}

fmx::TPoint3D &TMat3::GetRow(int index) {
    sys::Assert(index >= 0 && index <= 2);
    return index == 0 ? ex : index == 1 ? ey : ez;
}

fmx::TMatrix3D TMat3::ToMatrix3D() const {
    fmx::TMatrix3D m;
    m.m11 = ex.X, m.m12 = ex.Y, m.m13 = ex.Z;
    m.m21 = ey.X, m.m22 = ey.Y, m.m23 = ey.Z;
    m.m31 = ez.X, m.m32 = ez.Y, m.m33 = ez.Z;
    return m;
}

} // namespace velmora
