// Scalar helpers, camera vectors, matrix decomposition and the Euler conversions in all six orders.
#include "lib/utils/Velmora.Utils.Math.h"

#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace velmora;
using fmx::TMatrix;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TQuaternion3D;

namespace {

// Kept in single precision like the angles it is mixed with, so expectations built from it carry
// float rounding and are compared with a tolerance.
constexpr float Pi = std::numbers::pi_v<float>;

::testing::AssertionResult Near(TPoint3D a, TPoint3D b, float tol = 1e-4f) {
    // The tolerance is absolute and applies to each component separately. A NaN makes the
    // comparison false, so it falls through to the failure that prints both points.
    if (std::fabs(a.X - b.X) <= tol && std::fabs(a.Y - b.Y) <= tol && std::fabs(a.Z - b.Z) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.X << ", " << a.Y << ", " << a.Z << ") vs (" << b.X
                                         << ", " << b.Y << ", " << b.Z << ")";
}

::testing::AssertionResult Near(const TMatrix &a, const TMatrix &b, float tol = 1e-5f) {
    // Both matrices are flattened row by row, so a reported entry i sits in row i / 3 and column i
    // % 3, counted from zero: entry 5 is m23.
    const float x[9] = {a.m11, a.m12, a.m13, a.m21, a.m22, a.m23, a.m31, a.m32, a.m33};
    const float y[9] = {b.m11, b.m12, b.m13, b.m21, b.m22, b.m23, b.m31, b.m32, b.m33};
    // The test is written as a negated "within tolerance" because a NaN compares false either way;
    // a plain "greater than tolerance" would let it pass as equal.
    for (int i = 0; i < 9; ++i)
        if (!(std::fabs(x[i] - y[i]) <= tol))
            return ::testing::AssertionFailure() << "entry " << i << ": " << x[i] << " vs " << y[i];
    return ::testing::AssertionSuccess();
}

// Keeps only the rotation and scale block. Translation and the fourth column are dropped, so a 4x4
// result can be compared with a 3x3 one.
TMatrix Upper(const TMatrix3D &m) {
    TMatrix r;
    r.m11 = m.m11, r.m12 = m.m12, r.m13 = m.m13, r.m21 = m.m21, r.m22 = m.m22, r.m23 = m.m23;
    r.m31 = m.m31, r.m32 = m.m32, r.m33 = m.m33;
    return r;
}

// The orders the Euler conversions accept. SPHERIC_XYZ is left out because the conversions throw
// for it, as the last test checks.
constexpr TRotationOrder Orders[] = {TRotationOrder::EULER_XYZ, TRotationOrder::EULER_YXZ,
                                     TRotationOrder::EULER_ZXY, TRotationOrder::EULER_ZYX,
                                     TRotationOrder::EULER_YZX, TRotationOrder::EULER_XZY};

} // namespace

TEST(Math, ScalarHelpers) {
    EXPECT_TRUE(Zero(0.00009f, 0.0001f));
    EXPECT_FALSE(Zero(0.0001f, 0.0001f)); // strictly below
    EXPECT_FALSE(Zero(-0.0002f, 0.0001f));
    // With a tolerance of 0 nothing can lie strictly below it, yet an exact 0 must still count as
    // zero, while 1e-30 must not.
    EXPECT_TRUE(Zero(0.0f, 0.0f));
    EXPECT_FALSE(Zero(1e-30f, 0.0f));
    // Each component is judged by its magnitude, so the single -0.03 in the next check is enough
    // to fail against 0.02.
    EXPECT_TRUE(IsZero({0.01f, -0.01f, 0}, 0.02f));
    EXPECT_FALSE(IsZero({0.01f, -0.03f, 0}, 0.02f));

    EXPECT_EQ(Clamp(5, 0, 10), 5);
    EXPECT_EQ(Clamp(-5, 0, 10), 0);
    EXPECT_EQ(Clamp(15, 0, 10), 10);
    EXPECT_EQ(Clamp(5, 10, 0), 0); // bounds the wrong way round: the upper one wins
    EXPECT_EQ(Point3DSquare({1, 2, 3}), 14.0f);

    // All sixteen entries are small but not zero, so the check has to work with a tolerance.
    // Raising one entry to 0.0002 must then be enough to reject the matrix.
    TMatrix3D m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.At(r, c) = 0.00005f;
    EXPECT_TRUE(MatrixIsNull(m));
    m.m32 = 0.0002f;
    EXPECT_FALSE(MatrixIsNull(m));
    EXPECT_FALSE(MatrixIsNull(TMatrix3D::Identity));
}

TEST(Math, AngleWrapping) {
    struct Case {
        float angle, expected;
    } degrees[] = {{540, 180}, {-190, 170}, {360, 0}, {180, 180}, {-180, -180}, {190, -170}, {725, 5}};
    // Both ends of the range are kept: 180 and -180 stay as they are, and 540 - 360 gives 180
    // instead of flipping to -180. 725 needs two whole turns removed to reach 5.
    for (const Case &c : degrees)
        EXPECT_NEAR(NormalizeDegAngle(c.angle), c.expected, 1e-4f) << c.angle;
    // Here the lower end belongs to the range and the upper one does not, so 360 becomes 0 and 3 *
    // Pi becomes -Pi, unlike 540 degrees above.
    EXPECT_NEAR(NormalizeAngle(-30, 0, 360), 330, 1e-4f);
    EXPECT_NEAR(NormalizeAngle(360, 0, 360), 0, 1e-4f);
    EXPECT_NEAR(NormalizeAngle(725, 0, 360), 5, 1e-4f);
    EXPECT_NEAR(NormalizeAngle(3 * Pi, -Pi, Pi), -Pi, 1e-5f);
    // Just below a whole turn the sum rounds onto the upper end, which the range excludes.
    for (float tiny : {-1e-8f, -1e-5f, -3e-6f}) {
        // Floats near 360 are about 3e-5 apart, so 360 - 1e-5 rounds to 360 itself. The result
        // must then be exactly the lower end, hence the comparison without a tolerance.
        EXPECT_EQ(NormalizeAngle(tiny, 0, 360), 0.0f) << tiny;
        // The same rounding with a range that does not start at zero: -1e-5 puts the angle one
        // float step below -100.5, and adding 360 rounds to 259.5.
        EXPECT_LT(NormalizeAngle(tiny - 100.5f, -100.5f, 259.5f), 259.5f) << tiny;
    }
}

TEST(Math, AlignUpGivesExactPowers) {
    struct Case {
        int value, base, expected;
    } cases[] = {{100, 2, 128},
                 {1, 2, 1},
                 {2, 2, 2},
                 {3, 2, 4},
                 {64, 2, 64},
                 {65, 2, 128},
                 {1 << 24, 2, 1 << 24},
                 {(1 << 24) + 1, 2, 1 << 25},
                 {10, 10, 10},
                 {11, 10, 100},
                 {243, 3, 243},
                 {244, 3, 729},
                 {1000, 10, 1000},
                 {1 << 30, 2, 1 << 30},
                 {1000000000, 10, 1000000000}};
    // The result is the smallest power of the base that is not below the value, with 1 counting as
    // the zeroth power. Exact powers must stay put (243 is 3 to the fifth) and one more must move
    // on (244 gives 729). (1 << 24) + 1 has no exact float, so single-precision arithmetic would
    // lose the added 1 and return 1 << 24.
    for (const Case &c : cases)
        EXPECT_EQ(AlignUp(c.value, c.base), c.expected) << c.value << " base " << c.base;
    // The next power does not fit 32 bits: refused, not cut to a negative or unrelated size.
    const Case tooLarge[] = {
        {(1 << 30) + 1, 2, 0}, {INT32_MAX, 2, 0}, {1000000001, 10, 0}, {INT32_MAX, 46341, 0}};
    // The expected field is unused here. 46341 is the tightest case: its square, 2147488281, is
    // just above INT32_MAX, so the step from the first to the second power must be caught before
    // it wraps.
    for (const Case &c : tooLarge)
        EXPECT_THROW(AlignUp(c.value, c.base), sys::EIntOverflow) << c.value << " base " << c.base;
}

TEST(Math, Size3D) {
    TSize3D s = TSize3D::Create(2, 3, 4);
    EXPECT_EQ(s.X(), 2);
    EXPECT_EQ(s.Y(), 3);
    EXPECT_EQ(s.Z(), 4);
    // Indexing returns a reference to the stored dimension, so writing index 1 changes Height, and
    // the conversions below see the 7.
    s[1] = 7;
    EXPECT_EQ(s.Height, 7);
    EXPECT_THROW(s[3], sys::EAssertionFailed);
    EXPECT_EQ(TSize3D::Create(5), TSize3D::Create(5, 5, 5));
    EXPECT_EQ(s.ToPoint3D(), TPoint3D(2, 7, 4));
    // The fourth component is 0, so the size converts to a vector that a translation does not
    // move.
    EXPECT_EQ(s.ToVector3D(), fmx::TVector3D(2, 7, 4, 0));
}

TEST(Math, CameraVectorsOfALookAtView) {
    const TPoint3D eye(3, 4, 5);
    const TMatrix3D view = TMatrix3D::CreateLookAtRH(eye, {0, 0, 0}, {0, 1, 0});
    TPoint3D pos, dir, up, right;
    CameraVectorsFromViewMatrix(view, pos, dir, up, right);
    EXPECT_TRUE(Near(pos, eye));
    // The direction runs from the eye to the target, here (-3, -4, -5) scaled to unit length,
    // about (-0.424, -0.566, -0.707).
    EXPECT_TRUE(Near(dir, (TPoint3D() - eye).Normalize()));
    EXPECT_TRUE(Near(GetViewDirectionFromViewMatrix(view), dir));
    EXPECT_NEAR(up.Length(), 1.0f, 1e-5f);
    EXPECT_NEAR(right.Length(), 1.0f, 1e-5f);
    EXPECT_NEAR(up.DotProduct(dir), 0.0f, 1e-5f);
    EXPECT_NEAR(right.DotProduct(dir), 0.0f, 1e-5f);
    // Right = up hint x direction, so right x up gives the direction back.
    EXPECT_TRUE(Near(right.CrossProduct(up), dir));
    // The hint was +Y, so an up vector with negative Y would mean a flipped camera even if all the
    // length and right-angle checks above hold.
    EXPECT_GT(up.Y, 0.0f);

    // Pitched 45 degrees down, and rolled a quarter turn: the up is the camera's own (the direction the view
    // maps onto +Y), not the world's Y seen from the camera, which lies along the viewing direction here.
    const struct {
        TPoint3D eye, target, up;
    } frames[] = {{{0, 5, 5}, {0, 0, 0}, {0, 1, 0}},
                  {{-882.8f, -1000, -1000}, {-1000, -1000, -1000}, {-1, 0, -1}}};
    // The second frame's up hint (-1, 0, -1) is not perpendicular to its viewing direction (-1, 0,
    // 0). Only the perpendicular part survives in the view, so the camera's up is (0, 0, -1).
    for (const auto &f : frames) {
        const TMatrix3D v = TMatrix3D::CreateLookAtRH(f.eye, f.target, f.up);
        CameraVectorsFromViewMatrix(v, pos, dir, up, right);
        // Points are multiplied as row vectors, so the view's second column holds the world
        // direction that ends up on +Y.
        EXPECT_TRUE(Near(up, {v.m12, v.m22, v.m32}));
        EXPECT_NEAR(right.Length(), 1.0f, 1e-5f);
        EXPECT_TRUE(Near(right.CrossProduct(up), dir));
    }

    // A zero second row and column: the up hint is (0, -1, 0).
    TMatrix3D flat = TMatrix3D::Identity;
    // In the identity only m22 really changes, and that empties the second column along with the
    // second row, leaving no up direction to read.
    flat.m21 = flat.m22 = flat.m23 = 0.0f;
    CameraVectorsFromViewMatrix(flat, pos, dir, up, right);
    EXPECT_TRUE(Near(dir, {0, 0, -1}));
    // The cross product works out to (1, 0, 0), so the fallback hint still gives a usable right
    // vector of unit length.
    EXPECT_TRUE(Near(right, TPoint3D(0, -1, 0).CrossProduct({0, 0, -1})));
    EXPECT_TRUE(Near(up, {0, -1, 0}));
}

TEST(Math, TransformationDecomposition) {
    const TQuaternion3D turn = TQuaternion3D::Create({1, 2, -1}, 0.9f);
    // Scaling stands on the left, so it stretches the rows of the rotation to lengths 2, 3 and
    // 0.5. Translation comes last, so the offset is neither scaled nor turned and can be read back
    // unchanged.
    const TMatrix3D m =
        TMatrix3D::CreateScaling({2, 3, 0.5f}) * turn.ToMatrix() * TMatrix3D::CreateTranslation({7, -8, 9});
    EXPECT_TRUE(Near(TTransformationMatrixUtils::GetTranslationFromTransformationMatrix(m), {7, -8, 9}));
    EXPECT_TRUE(Near(TTransformationMatrixUtils::GetScalingFromTransformationMatrix(m), {2, 3, 0.5f}));
    const TQuaternion3D q = TTransformationMatrixUtils::GetQuaternion3DFromTransformationMatrix(m);
    // The rotations are compared as matrices because a quaternion and its negation describe the
    // same turn. The scale has to be divided out before the quaternion is taken, or the blocks
    // would not match.
    EXPECT_TRUE(Near(Upper(q.ToMatrix()), Upper(turn.ToMatrix())));

    const TMatrix3D square = TMatrixUtils::MatrixToMatrix3D(Upper(turn.ToMatrix()));
    EXPECT_EQ(square.m44, 1.0f);
    EXPECT_EQ(square.m41, 0.0f);
    EXPECT_EQ(square.m14, 0.0f);
    // An off-diagonal entry shows that the block is copied as it is and not transposed, which for
    // this rotation would give a different value.
    EXPECT_EQ(square.m23, turn.ToMatrix().m23);
    EXPECT_TRUE(
        Near(Upper(TRotationMatrixUtils::RotationMatrixToQuaternion3D(Upper(turn.ToMatrix())).ToMatrix()),
             Upper(turn.ToMatrix())));
}

TEST(Math, EulerRoundTripsInEveryOrder) {
    // Angles that are the smallest of their equivalent triples come back exactly.
    const TPoint3D small[] = {{30, -40, 70}, {-60, 25, -20}, {5, 80, -85}, {0, 0, 0}};
    // Others come back as an equivalent triple: the same rotation.
    const TPoint3D any[] = {{-120, 25, 160}, {90, 0, 0}, {0, 90, 0}, {0, 0, -90}, {170, -100, 45}};
    for (TRotationOrder order : Orders) {
        EXPECT_TRUE(
            Near(TRotationMatrixUtils::RotationMatrixToEulerianAngles(TMatrix::Identity, order), {0, 0, 0}));
        for (const TPoint3D &angles : small) {
            // A rotation has a second triple: in XYZ order (30, -40, 70) is also (-150, -140,
            // -110). The exact comparison of angles below therefore also pins which of the two is
            // returned.
            const TMatrix m = TRotationMatrixUtils::EulerianAnglesToRotationMatrix(angles, order);
            EXPECT_TRUE(Near(TRotationMatrixUtils::RotationMatrixToEulerianAngles(m, order), angles))
                << "order " << int(order) << " angles " << angles.X << " " << angles.Y << " " << angles.Z;
            // Through the quaternion and its vector form, the same angles again.
            const TQuaternion3D q = TEulerUtils::EulerianAnglesToQuaternion3D(angles, order);
            // Compared with the matrix built directly from the angles, so the two routes must
            // agree on axis sequence and sign, not merely undo themselves.
            EXPECT_TRUE(Near(Upper(q.ToMatrix()), m));
            EXPECT_TRUE(Near(TEulerUtils::Quaternion3DToEulerianAngles(q, order), angles));
            EXPECT_TRUE(Near(TEulerUtils::Vector3DToEulerianAngles(
                                 TEulerUtils::EulerianAnglesToVector3D(angles, order), order),
                             angles));
        }
        for (const TPoint3D &angles : any) {
            const TMatrix m = TRotationMatrixUtils::EulerianAnglesToRotationMatrix(angles, order);
            const TPoint3D back = TEulerUtils::Quaternion3DToEulerianAngles(
                TEulerUtils::EulerianAnglesToQuaternion3D(angles, order), order);
            for (float v : {back.X, back.Y, back.Z})
                EXPECT_TRUE(v >= -180.0f && v <= 180.0f) << v;
            // The looser tolerance allows for a middle angle near 90 degrees, where the sine is
            // flat: an error of 6e-8 in a matrix entry can shift the angle by about 3.5e-4
            // radians.
            EXPECT_TRUE(Near(TRotationMatrixUtils::EulerianAnglesToRotationMatrix(back, order), m, 1e-3f))
                << "order " << int(order) << " angles " << angles.X << " " << angles.Y << " " << angles.Z;
        }
    }
}

TEST(Math, EulerAnglesTurnAboutTheirOwnAxesInTheSequenceOfTheOrder) {
    const float r = 40 * Pi / 180;
    const TMatrix3D turns[3] = {TMatrix3D::CreateRotationX(r), TMatrix3D::CreateRotationY(r),
                                TMatrix3D::CreateRotationZ(r)};
    // With the other two angles at zero the order cannot matter, so each axis must match the
    // platform's own turn in all six orders. This fixes axis and sign; the sequence is checked
    // separately below.
    for (TRotationOrder order : Orders)
        for (int axis = 0; axis < 3; ++axis) {
            TPoint3D angles;
            (axis == 0 ? angles.X : axis == 1 ? angles.Y : angles.Z) = 40;
            EXPECT_TRUE(
                Near(TRotationMatrixUtils::EulerianAnglesToRotationMatrix(angles, order), Upper(turns[axis])))
                << "order " << int(order) << " axis " << axis;
        }
    const TMatrix3D x = TMatrix3D::CreateRotationX(30 * Pi / 180),
                    y = TMatrix3D::CreateRotationY(40 * Pi / 180),
                    z = TMatrix3D::CreateRotationZ(50 * Pi / 180);
    const struct {
        TRotationOrder order;
        TMatrix3D product;
    } sequences[] = {{TRotationOrder::EULER_XYZ, x * y * z}, {TRotationOrder::EULER_YXZ, y * x * z},
                     {TRotationOrder::EULER_ZXY, z * x * y}, {TRotationOrder::EULER_ZYX, z * y * x},
                     {TRotationOrder::EULER_YZX, y * z * x}, {TRotationOrder::EULER_XZY, x * z * y}};
    // Three different non-zero angles make each product distinct, so a swapped pair of axes shows
    // up. With row vectors the leftmost factor is the turn applied first.
    for (const auto &c : sequences)
        EXPECT_TRUE(Near(TRotationMatrixUtils::EulerianAnglesToRotationMatrix({30, 40, 50}, c.order),
                         Upper(c.product)))
            << "order " << int(c.order);

    // EULER_XYZ is the 3D control's own convention: a control's quaternion reads back as its rotation angle.
    const TQuaternion3D control = TQuaternion3D::Create({1, 0, 0}, 30 * Pi / 180) *
                                  TQuaternion3D::Create({0, 1, 0}, 40 * Pi / 180) *
                                  TQuaternion3D::Create({0, 0, 1}, 50 * Pi / 180);
    // The quaternion factors stand in the same left-to-right sequence as x * y * z above, so the
    // same three angles must come back.
    EXPECT_TRUE(
        Near(TEulerUtils::Quaternion3DToEulerianAngles(control, TRotationOrder::EULER_XYZ), {30, 40, 50}));
    EXPECT_TRUE(Near(TEulerUtils::Quaternion3DToEulerianAngles(
                         TQuaternion3D::Create({1, 0, 0}, 30 * Pi / 180), TRotationOrder::EULER_XYZ),
                     {30, 0, 0}));
    // Angles outside [0, 360) wrap.
    EXPECT_TRUE(
        Near(TRotationMatrixUtils::EulerianAnglesToRotationMatrix({-330, 400, 0}, TRotationOrder::EULER_XYZ),
             TRotationMatrixUtils::EulerianAnglesToRotationMatrix({30, 40, 0}, TRotationOrder::EULER_XYZ)));
}

TEST(Math, EulerGimbalLockAndUnsupportedOrders) {
    // Pitch of exactly +-90 degrees makes m13 exactly -+1.
    TMatrix lock;
    // The rows are still perpendicular unit vectors, so this is a true rotation, written out by
    // hand to make m13 exactly -1 without rounding from a sine.
    lock.m11 = 0, lock.m12 = 0, lock.m13 = -1;
    lock.m21 = 0.6f, lock.m22 = 0.8f, lock.m23 = 0;
    lock.m31 = 0.8f, lock.m32 = -0.6f, lock.m33 = 0;
    const TPoint3D a = TRotationMatrixUtils::RotationMatrixToEulerianAngles(lock, TRotationOrder::EULER_XYZ);
    // At this pitch the X and Z turns share one axis and only their combination is fixed. The
    // whole turn goes into X, about 36.87 degrees from m21 and m22, and Z is set to 0.
    EXPECT_TRUE(Near(a, {std::atan2(0.6f, 0.8f) * 180 / Pi, 90, 0}));
    EXPECT_TRUE(
        Near(TRotationMatrixUtils::EulerianAnglesToRotationMatrix(a, TRotationOrder::EULER_XYZ), lock));

    for (auto order : {TRotationOrder::SPHERIC_XYZ, static_cast<TRotationOrder>(9)}) {
        // Caught by hand because EXPECT_THROW checks the type of an exception but not its message.
        try {
            TRotationMatrixUtils::RotationMatrixToEulerianAngles(TMatrix::Identity, order);
            ADD_FAILURE() << "no exception";
        } catch (const sys::Exception &e) {
            EXPECT_EQ(e.Message(), "unknown or spheric rotation is not supported");
        }
        // Zero angles would give the identity in whatever order, yet the order must still be
        // refused, in the quaternion route as well.
        EXPECT_THROW(TRotationMatrixUtils::EulerianAnglesToRotationMatrix({}, order), sys::Exception);
        EXPECT_THROW(TEulerUtils::EulerianAnglesToQuaternion3D({}, order), sys::Exception);
    }
}
