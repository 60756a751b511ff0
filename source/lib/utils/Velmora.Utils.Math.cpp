// Scalar and matrix helpers of the framework.
#include "lib/utils/Velmora.Utils.Math.h"

#include "platform/sys/Exceptions.h"

#include <cmath>
#include <numbers>
#include <string>

namespace velmora {

namespace {

constexpr const char *SUnsupportedRotation = "unknown or spheric rotation is not supported";
// Only an exact +-1 in m13 (or beyond) counts as gimbal lock.
constexpr float GimbalEpsilon = 1e-40f;
constexpr float Pi = std::numbers::pi_v<float>;

// The axes (0 = X, 1 = Y, 2 = Z) that an order names as P, Q and R.
struct TAxes {
    int P, Q, R;
};

TAxes AxesOf(TRotationOrder order) {
    switch (order) {
    case TRotationOrder::EULER_XYZ:
        return {0, 1, 2};
    case TRotationOrder::EULER_YXZ:
        return {1, 0, 2};
    case TRotationOrder::EULER_ZXY:
        return {2, 0, 1};
    case TRotationOrder::EULER_ZYX:
        return {2, 1, 0};
    case TRotationOrder::EULER_YZX:
        return {1, 2, 0};
    case TRotationOrder::EULER_XZY:
        return {0, 2, 1};
    default:
        throw sys::Exception(SUnsupportedRotation);
    }
}

float Component(const fmx::TPoint3D &p, int axis) {
    return axis == 0 ? p.X : axis == 1 ? p.Y : p.Z;
}

float &Component(fmx::TPoint3D &p, int axis) {
    return axis == 0 ? p.X : axis == 1 ? p.Y : p.Z;
}

fmx::TMatrix Upper3x3(const fmx::TMatrix3D &m) {
    fmx::TMatrix r;
    r.m11 = m.m11, r.m12 = m.m12, r.m13 = m.m13;
    r.m21 = m.m21, r.m22 = m.m22, r.m23 = m.m23;
    r.m31 = m.m31, r.m32 = m.m32, r.m33 = m.m33;
    return r;
}

// A turn by `angle` radians about the axis (0 = X, 1 = Y, 2 = Z), as the platform builds it.
fmx::TMatrix3D AxisRotation(int axis, float angle) {
    return axis == 0   ? fmx::TMatrix3D::CreateRotationX(angle)
           : axis == 1 ? fmx::TMatrix3D::CreateRotationY(angle)
                       : fmx::TMatrix3D::CreateRotationZ(angle);
}

float Entry(const fmx::TMatrix &m, int row, int col) {
    const float rows[3][3] = {{m.m11, m.m12, m.m13}, {m.m21, m.m22, m.m23}, {m.m31, m.m32, m.m33}};
    return rows[row][col];
}

// An odd permutation of the axes (YXZ, ZYX, XZY) mirrors the space, which turns each rotation the other
// way.
bool IsOdd(const TAxes &axes) {
    return !((axes.P == 0 && axes.Q == 1) || (axes.P == 1 && axes.Q == 2) || (axes.P == 2 && axes.Q == 0));
}

} // namespace

bool Zero(float value, float epsilon) {
    if (epsilon != 0.0f)
        return std::fabs(value) < epsilon;
    return value == 0.0f;
}

bool IsZero(const fmx::TPoint3D &p, float epsilon) {
    return Zero(p.X, epsilon) && Zero(p.Y, epsilon) && Zero(p.Z, epsilon);
}

bool MatrixIsNull(const fmx::TMatrix3D &m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(std::fabs(m.At(r, c)) <= 0.0001f))
                return false;
    return true;
}

void CameraVectorsFromViewMatrix(const fmx::TMatrix3D &view, fmx::TPoint3D &position,
                                 fmx::TPoint3D &direction, fmx::TPoint3D &up, fmx::TPoint3D &right) {
    position = view.EyePosition();
    direction = GetViewDirectionFromViewMatrix(view);
    // The camera's up is the second column, the world direction the view maps onto +Y. The second row is
    // the world's Y seen from the camera, which lies along the viewing direction when the camera looks down
    // at 45 degrees or is rolled, and then left no up or right at all.
    up = {view.m12, view.m22, view.m32};
    if (std::fabs(up.X) <= 1e-7f && std::fabs(up.Y) <= 1e-7f && std::fabs(up.Z) <= 1e-7f)
        up = {0.0f, -1.0f, 0.0f};
    right = up.CrossProduct(direction).Normalize();
    up = direction.CrossProduct(right).Normalize();
}

float NormalizeAngle(float angle, float low, float high) {
    const float range = high - low;
    const float offset = angle - low;
    const float wrapped = low + offset - std::floor(offset / range) * range;
    // An angle a hair below a whole turn from `low` rounds onto `high` itself (or, when the quotient rounds
    // up, a hair below `low`); both stand for the whole turn, and the range excludes `high`.
    if (wrapped >= high || wrapped < low)
        return low;
    return wrapped;
}

float NormalizeDegAngle(float angle) {
    float r = angle - std::trunc(angle * cInv360) * c360;
    if (r > c180)
        r -= c360;
    else if (r < -c180)
        r += c360;
    return r;
}

int32_t AlignUp(int32_t value, int32_t base) {
    // Exact integer powers: a logarithm in single precision can land just above a whole exponent for an
    // exact power and answer one power too high.
    if (base < 2)
        return value;
    int64_t power = 1;
    while (power < value)
        power *= base;
    // The next power past 2^30 (base 2) or past ~4.6e8 (base 10) no longer fits: cutting it to 32 bits gave
    // a negative or unrelated size.
    if (power > INT32_MAX)
        throw sys::EIntOverflow("AlignUp: the next power of " + std::to_string(base) + " above " +
                                std::to_string(value) + " does not fit 32 bits");
    return static_cast<int32_t>(power);
}

int32_t &TSize3D::operator[](int index) {
    sys::Assert(index >= 0 && index <= 2);
    return index == 0 ? Width : index == 1 ? Height : Depth;
}

int32_t TSize3D::operator[](int index) const {
    return const_cast<TSize3D &>(*this)[index];
}

fmx::TMatrix3D TMatrixUtils::MatrixToMatrix3D(const fmx::TMatrix &m) {
    fmx::TMatrix3D r;
    r.m11 = m.m11, r.m12 = m.m12, r.m13 = m.m13;
    r.m21 = m.m21, r.m22 = m.m22, r.m23 = m.m23;
    r.m31 = m.m31, r.m32 = m.m32, r.m33 = m.m33;
    return r;
}

fmx::TPoint3D TTransformationMatrixUtils::GetTranslationFromTransformationMatrix(const fmx::TMatrix3D &m) {
    return {m.m41, m.m42, m.m43};
}

// The cofactor matrix is the inverse transpose times the determinant; only the determinant's sign matters
// once the result is normalised, and a singular matrix still gives the normal of the flattened surface.
fmx::TPoint3D TransformNormal(const fmx::TPoint3D &n, const fmx::TMatrix3D &m) {
    const double a = m.m11, b = m.m12, c = m.m13, d = m.m21, e = m.m22, f = m.m23, g = m.m31, h = m.m32,
                 i = m.m33;
    // Cofactors C_rc of the 3x3 block; with row vectors the transformed normal is n * C.
    const double c11 = e * i - f * h, c12 = -(d * i - f * g), c13 = d * h - e * g;
    const double c21 = -(b * i - c * h), c22 = a * i - c * g, c23 = -(a * h - b * g);
    const double c31 = b * f - c * e, c32 = -(a * f - c * d), c33 = a * e - b * d;
    const double det = a * c11 + b * c12 + c * c13;
    const double sign = det < 0.0 ? -1.0 : 1.0;
    const double x = sign * (n.X * c11 + n.Y * c21 + n.Z * c31);
    const double y = sign * (n.X * c12 + n.Y * c22 + n.Z * c32);
    const double z = sign * (n.X * c13 + n.Y * c23 + n.Z * c33);
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 0.0))
        return {};
    return {static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length)};
}

fmx::TPoint3D TTransformationMatrixUtils::GetScalingFromTransformationMatrix(const fmx::TMatrix3D &m) {
    const auto rowLength = [](float a, float b, float c, float d) {
        return std::sqrt(a * a + b * b + c * c + d * d);
    };
    return {rowLength(m.m11, m.m12, m.m13, m.m14), rowLength(m.m21, m.m22, m.m23, m.m24),
            rowLength(m.m31, m.m32, m.m33, m.m34)};
}

fmx::TQuaternion3D
TTransformationMatrixUtils::GetQuaternion3DFromTransformationMatrix(const fmx::TMatrix3D &m) {
    const fmx::TMatrix3D unscale =
        fmx::TMatrix3D::CreateScaling(GetScalingFromTransformationMatrix(m)).Inverse();
    return fmx::TQuaternion3D::Create(unscale * m);
}

fmx::TQuaternion3D TRotationMatrixUtils::RotationMatrixToQuaternion3D(const fmx::TMatrix &m) {
    return fmx::TQuaternion3D::Create(TMatrixUtils::MatrixToMatrix3D(m));
}

fmx::TPoint3D TRotationMatrixUtils::RotationMatrixToEulerianAngles(const fmx::TMatrix &rotation,
                                                                   TRotationOrder order) {
    const TAxes axes = AxesOf(order);
    // Renaming the axes P, Q, R as X, Y, Z turns the matrix into Rx(a) * Ry(b) * Rz(c), with the angles
    // negated for a mirroring (odd) renaming.
    const int perm[3] = {axes.P, axes.Q, axes.R};
    fmx::TMatrix m;
    float *out[3][3] = {{&m.m11, &m.m12, &m.m13}, {&m.m21, &m.m22, &m.m23}, {&m.m31, &m.m32, &m.m33}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            *out[i][j] = Entry(rotation, perm[i], perm[j]);
    // Rx(a) * Ry(b) * Rz(c) has m13 = -sin(b), m23 / m33 giving a and m12 / m11 giving c.
    float a, b, c;
    // An m13 just beyond +-1 (rounding in a matrix built from a quaternion) has no arcsine: it is gimbal
    // lock as well, not a NaN.
    if (std::fabs(m.m13 + 1.0f) < GimbalEpsilon || m.m13 < -1.0f) {
        c = 0.0f, b = Pi / 2, a = std::atan2(m.m21, m.m31);
    } else if (std::fabs(m.m13 - 1.0f) < GimbalEpsilon || m.m13 > 1.0f) {
        c = 0.0f, b = -Pi / 2, a = std::atan2(-m.m21, -m.m31);
    } else {
        const float b1 = -std::asin(m.m13);
        const float b2 = Pi - b1;
        const auto candidate = [&](float pitch, float &first, float &last) {
            const float cp = std::cos(pitch);
            first = std::atan2(m.m23 / cp, m.m33 / cp);
            last = std::atan2(m.m12 / cp, m.m11 / cp);
        };
        float a1, c1, a2, c2;
        candidate(b1, a1, c1);
        candidate(b2, a2, c2);
        // The triple of smaller angles wins; ties take the second.
        const float sum1 = a1 * a1 + b1 * b1 + c1 * c1;
        const float sum2 = a2 * a2 + b2 * b2 + c2 * c2;
        if (sum2 > sum1)
            a = a1, b = b1, c = c1;
        else
            a = a2, b = b2, c = c2;
    }
    const float sign = IsOdd(axes) ? -1.0f : 1.0f;
    constexpr float toDegrees = 180.0f / Pi;
    fmx::TPoint3D angles;
    Component(angles, axes.P) = NormalizeDegAngle(sign * a * toDegrees);
    Component(angles, axes.Q) = NormalizeDegAngle(sign * b * toDegrees);
    Component(angles, axes.R) = NormalizeDegAngle(sign * c * toDegrees);
    return angles;
}

fmx::TMatrix TRotationMatrixUtils::EulerianAnglesToRotationMatrix(const fmx::TPoint3D &angles,
                                                                  TRotationOrder order) {
    const TAxes axes = AxesOf(order);
    constexpr float toRadians = Pi / 180.0f;
    const auto turn = [&](int axis) {
        return AxisRotation(axis, NormalizeAngle(Component(angles, axis), 0.0f, c360) * toRadians);
    };
    return Upper3x3(turn(axes.P) * turn(axes.Q) * turn(axes.R));
}

fmx::TPoint3D TRotationMatrixUtils::Quaternion3DToEulerianAngles(const fmx::TQuaternion3D &q,
                                                                 TRotationOrder order) {
    return RotationMatrixToEulerianAngles(Upper3x3(q.ToMatrix()), order);
}

fmx::TQuaternion3D TEulerUtils::EulerianAnglesToQuaternion3D(const fmx::TPoint3D &angles,
                                                             TRotationOrder order) {
    return TRotationMatrixUtils::RotationMatrixToQuaternion3D(
        TRotationMatrixUtils::EulerianAnglesToRotationMatrix(angles, order));
}

fmx::TPoint3D TEulerUtils::Quaternion3DToEulerianAngles(const fmx::TQuaternion3D &q, TRotationOrder order) {
    return TRotationMatrixUtils::Quaternion3DToEulerianAngles(q, order);
}

fmx::TVector3D TEulerUtils::EulerianAnglesToVector3D(const fmx::TPoint3D &angles, TRotationOrder order) {
    const fmx::TQuaternion3D q = EulerianAnglesToQuaternion3D(angles, order);
    return {q.ImagPart, q.RealPart};
}

fmx::TPoint3D TEulerUtils::Vector3DToEulerianAngles(const fmx::TVector3D &v, TRotationOrder order) {
    return Quaternion3DToEulerianAngles({v.XYZ(), v.W}, order);
}

} // namespace velmora
