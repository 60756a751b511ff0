// Scalar and matrix helpers of the framework: tolerant zero tests, clamping, angle wrapping, camera vectors
// from a view matrix, power alignment, integer 3D sizes, and rotation conversions in six Euler orders.
#pragma once

#include "platform/fmx/math/Vectors.h"

#include <cstdint>

namespace velmora {

inline constexpr float cInv360 = 1.0f / 360.0f;
inline constexpr float c180 = 180.0f;
inline constexpr float c360 = 360.0f;

// Three axes P, Q, R in sequence (EULER_ZXY: P = Z, Q = X, R = Y). SPHERIC_XYZ is accepted by no conversion.
enum class TRotationOrder : uint8_t {
    EULER_XYZ = 0,
    EULER_YXZ = 1,
    EULER_ZXY = 2,
    EULER_ZYX = 3,
    EULER_YZX = 4,
    EULER_XZY = 5,
    SPHERIC_XYZ = 6
};

// With a non-zero epsilon: |value| < epsilon; with epsilon 0: value is exactly 0.
bool Zero(float value, float epsilon);
bool IsZero(const fmx::TPoint3D &p, float epsilon);
// min(max(value, low), high): a lower bound above the upper one gives the upper bound.
constexpr int32_t Clamp(int32_t value, int32_t low, int32_t high) {
    const int32_t v = value < low ? low : value;
    return v > high ? high : v;
}
constexpr float Point3DSquare(const fmx::TPoint3D &p) {
    return p.X * p.X + p.Y * p.Y + p.Z * p.Z;
}
// Every entry within 0.0001 of zero (inclusive).
bool MatrixIsNull(const fmx::TMatrix3D &m);
// A surface normal taken through the matrix's linear part: by its inverse transpose, so that it stays
// perpendicular to the transformed surface under non-uniform scales, normalised. A singular matrix gives the
// normal of the flattened surface; a normal that vanishes gives (0, 0, 0).
fmx::TPoint3D TransformNormal(const fmx::TPoint3D &normal, const fmx::TMatrix3D &m);
// The negated third column: where a view matrix looks.
constexpr fmx::TPoint3D GetViewDirectionFromViewMatrix(const fmx::TMatrix3D &view) {
    return {-view.m13, -view.m23, -view.m33};
}
// The camera frame of a view matrix: its eye, its viewing direction, and an orthonormal up and right
// (right = up x direction). The up hint is the second column, the camera's own up; a zero one takes
// (0, -1, 0) instead.
void CameraVectorsFromViewMatrix(const fmx::TMatrix3D &view, fmx::TPoint3D &position,
                                 fmx::TPoint3D &direction, fmx::TPoint3D &up, fmx::TPoint3D &right);
// The angle wrapped into [low, high).
float NormalizeAngle(float angle, float low, float high);
// Degrees brought into [-180, 180]: 540 gives 180, -190 gives 170.
float NormalizeDegAngle(float angle);
// The smallest power of `base` not below `value` (value >= 1, base >= 2): AlignUp(100, 2) = 128.
// A power that does not fit 32 bits raises sys::EIntOverflow.
int32_t AlignUp(int32_t value, int32_t base);

struct TSize3D {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Depth = 0;

    static constexpr TSize3D Create(int32_t width, int32_t height, int32_t depth) {
        return {width, height, depth};
    }
    static constexpr TSize3D Create(int32_t size) { return {size, size, size}; }

    constexpr int32_t X() const { return Width; }
    constexpr int32_t Y() const { return Height; }
    constexpr int32_t Z() const { return Depth; }
    // Width, Height, Depth by index 0, 1, 2.
    int32_t &operator[](int index);
    int32_t operator[](int index) const;

    constexpr fmx::TPoint3D ToPoint3D() const {
        return {static_cast<float>(Width), static_cast<float>(Height), static_cast<float>(Depth)};
    }
    constexpr fmx::TVector3D ToVector3D() const { return {ToPoint3D(), 0.0f}; }
    friend constexpr bool operator==(const TSize3D &a, const TSize3D &b) = default;
};

struct TMatrixUtils {
    // The identity 4x4 matrix with the 3x3 matrix in its upper-left corner.
    static fmx::TMatrix3D MatrixToMatrix3D(const fmx::TMatrix &m);
};

struct TTransformationMatrixUtils {
    static fmx::TPoint3D GetTranslationFromTransformationMatrix(const fmx::TMatrix3D &m);
    // The lengths of the first three rows, each over all four entries.
    static fmx::TPoint3D GetScalingFromTransformationMatrix(const fmx::TMatrix3D &m);
    static fmx::TQuaternion3D GetQuaternion3DFromTransformationMatrix(const fmx::TMatrix3D &m);
};

// Euler angles are in degrees, and the triple always holds the turn about X, about Y and about Z, as the 3D
// control's RotationAngle does. The order says in which sequence the turns apply: P first, then Q, then R
// (row vectors, so the matrix is R_P * R_Q * R_R). EULER_XYZ is therefore the control's own convention: the
// angles of a control's quaternion read back as its RotationAngle. Every order converts to a matrix and
// back to the same angles.
//
// Where this differs from reading an order as "P is the yaw, Q the pitch, R the roll" (yaw about Z, pitch
// about Y, roll about X, turned roll first): that reading puts the X angle of EULER_XYZ on the Z axis, so a
// control turned about X reported its angles as (0, 0, 30) and writing them back turned it about Z; and of
// the two cyclic orders it makes EULER_ZXY and EULER_YZX each the other's mirror. Here the components never
// change axis; only the sequence of the turns follows the order.
struct TRotationMatrixUtils {
    static fmx::TQuaternion3D RotationMatrixToQuaternion3D(const fmx::TMatrix &m);
    // Each angle normalised into [-180, 180]; SPHERIC_XYZ or an unknown order raises sys::Exception
    // "unknown or spheric rotation is not supported".
    static fmx::TPoint3D RotationMatrixToEulerianAngles(const fmx::TMatrix &m, TRotationOrder order);
    static fmx::TMatrix EulerianAnglesToRotationMatrix(const fmx::TPoint3D &angles, TRotationOrder order);
    static fmx::TPoint3D Quaternion3DToEulerianAngles(const fmx::TQuaternion3D &q, TRotationOrder order);
};

struct TEulerUtils {
    static fmx::TQuaternion3D EulerianAnglesToQuaternion3D(const fmx::TPoint3D &angles, TRotationOrder order);
    static fmx::TPoint3D Quaternion3DToEulerianAngles(const fmx::TQuaternion3D &q, TRotationOrder order);
    // The quaternion carried as (X, Y, Z, W).
    static fmx::TVector3D EulerianAnglesToVector3D(const fmx::TPoint3D &angles, TRotationOrder order);
    static fmx::TPoint3D Vector3DToEulerianAngles(const fmx::TVector3D &v, TRotationOrder order);
};

} // namespace velmora
