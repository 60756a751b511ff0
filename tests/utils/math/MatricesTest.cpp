// The 3x3 matrix record and the point helpers: construction, rows and columns, axis-angle turns, products,
// the inverse (with the singular case) and the conversions to the platform's matrices.
#include "lib/utils/Velmora.Utils.Matrices.h"
#include "lib/utils/Velmora.Utils.Vectors.h"

#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmora;
using fmx::TPoint3D;

namespace {

::testing::AssertionResult Near(const TMat3 &a, const TMat3 &b, float tol = 1e-5f) {
    // Compares row by row and stops at the first row that differs. The negated test makes a NaN
    // count as a difference.
    for (int r = 0; r < 3; ++r) {
        const TPoint3D d = a.GetRow(r) - b.GetRow(r);
        if (!(std::fabs(d.X) <= tol && std::fabs(d.Y) <= tol && std::fabs(d.Z) <= tol))
            return ::testing::AssertionFailure() << "row " << r << " differs";
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(Mat3, ConstructionRowsAndColumns) {
    // The integer argument does not reach the entries: the result equals the default matrix, which
    // is all zeros.
    EXPECT_EQ(TMat3::Create(7), TMat3());
    // The nine numbers are given row by row, so 4, 5, 6 form row 1 and the columns read 1, 4, 7
    // and so on.
    const TMat3 m = Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(m, TMat3::Create(TPoint3D(1, 2, 3), {4, 5, 6}, {7, 8, 9}));
    EXPECT_EQ(m, TMat3::Create(1, 2, 3, 4, 5, 6, 7, 8, 9));
    EXPECT_EQ(m.GetRow(1), TPoint3D(4, 5, 6));
    EXPECT_THROW(m.GetRow(3), sys::EAssertionFailed);
    EXPECT_THROW(m.GetRow(-1), sys::EAssertionFailed);
    EXPECT_EQ(m.Column0(), TPoint3D(1, 4, 7));
    EXPECT_EQ(m.Column1(), TPoint3D(2, 5, 8));
    EXPECT_EQ(m.Column2(), TPoint3D(3, 6, 9));

    TMat3 s;
    s.SetRows({1, 0, 0}, {0, 2, 0}, {0, 0, 3});
    EXPECT_EQ(s, Mat3(1, 0, 0, 0, 2, 0, 0, 0, 3));
    // Overwrites all nine entries in the same row order, which leaves the last three, 3, 2, 1, in
    // ez.
    s._Set(9, 8, 7, 6, 5, 4, 3, 2, 1);
    EXPECT_EQ(s.ez, TPoint3D(3, 2, 1));

    // The platform's 3x3 matrix and the 4x4 one, entries unchanged.
    const fmx::TMatrix pm = m.ToMatrix();
    EXPECT_EQ(pm.m23, 6.0f);
    EXPECT_EQ(TMat3(pm), m);
    EXPECT_EQ(TMat3::Create(pm), m);
    EXPECT_EQ(static_cast<fmx::TMatrix>(m), pm);
    const fmx::TMatrix3D m4 = m.ToMatrix3D();
    EXPECT_EQ(m4.m32, 8.0f);
    EXPECT_EQ(m4.m44, 1.0f);
    EXPECT_EQ(m4.m41, 0.0f);
    EXPECT_EQ(m4.m34, 0.0f);
}

TEST(Mat3, AxisAngleTurnAgreesWithThePlatform) {
    // Normalised first because _Set does not do it; the comparison with the platform holds only
    // for a unit axis.
    const TPoint3D axis = TPoint3D(1, -2, 0.5f).Normalize();
    TMat3 m;
    m._Set(axis, 0.8f);
    const fmx::TMatrix3D platform = fmx::TMatrix3D::CreateRotation(axis, 0.8f);
    EXPECT_TRUE(
        Near(m, TMat3({platform.m11, platform.m12, platform.m13}, {platform.m21, platform.m22, platform.m23},
                      {platform.m31, platform.m32, platform.m33})));
    // The axis is used as given: a longer axis does not give a rotation.
    TMat3 scaled;
    scaled._Set(axis * 2.0f, 0.8f);
    EXPECT_FALSE(Near(scaled, m));
}

TEST(Mat3, ProductsAndSums) {
    const TMat3 a = Mat3(1, 2, 0, 0, 1, 0, 3, 0, 1);
    const TMat3 b = Mat3(2, 0, 0, 1, 1, 0, 0, 0, 4);
    const TPoint3D p(1, 2, 3);
    // The point weights the rows: (1, 2, 0) + (0, 2, 0) + (9, 0, 3) = (10, 4, 3). Both operand
    // orders must give this; treating p as a column would give (5, 2, 6) instead.
    const TPoint3D expected = a.ex * 1.0f + a.ey * 2.0f + a.ez * 3.0f;
    EXPECT_EQ(a * p, expected);
    EXPECT_EQ(p * a, expected);
    // Each row of the product is the matching row of b put through a, so a * b applies b first and
    // then a. For ey, (1, 1, 0) becomes (1, 2, 0) + (0, 1, 0) = (1, 3, 0).
    const TMat3 ab = a * b;
    EXPECT_EQ(ab.ex, a * b.ex);
    EXPECT_EQ(ab.ey, a * b.ey);
    EXPECT_EQ(ab.ez, a * b.ez);
    EXPECT_EQ(a * 2.0f, a + a);
    EXPECT_EQ(a - a, TMat3());
}

TEST(Mat3, InverseAndSingularMatrix) {
    // The determinant is 25, so the inverse has entries that floats cannot hold exactly, and the
    // products are compared with a tolerance.
    const TMat3 m = Mat3(2, 1, 0, 0, 3, 1, 1, 0, 4);
    const TMat3 inv = m.Inverse();
    EXPECT_TRUE(Near(inv * m, TMat3::Identity));
    EXPECT_TRUE(Near(m * inv, TMat3::Identity));
    EXPECT_EQ(Inverse(m), inv);
    // Dependent rows: no inverse, and no infinities or NaNs either.
    EXPECT_EQ(Mat3(1, 2, 3, 2, 4, 6, 0, 1, 1).Inverse(), TMat3());
    // A zero result is thus how a caller recognises a matrix that cannot be inverted.
    EXPECT_EQ(TMat3().Inverse(), TMat3());
}

TEST(Vectors, PointHelpers) {
    // The third component is carried over as it is; X and Y are not divided by it.
    EXPECT_EQ(Vec3(fmx::TVector(1, 2, 3)), TPoint3D(1, 2, 3));
    EXPECT_EQ(Cross({1, 0, 0}, {0, 1, 0}), TPoint3D(0, 0, 1));
    EXPECT_EQ(Dot({1, 2, 3}, {4, -5, 6}), 12.0f);
    EXPECT_EQ(LengthSq({1, 2, 2}), 9.0f);
    EXPECT_EQ(Length({1, 2, 2}), 3.0f);
    EXPECT_EQ(Normalize({0, 3, 4}), TPoint3D(0, 0.6f, 0.8f));
    // A zero vector has no direction and comes back as zero instead of being divided by its
    // length.
    EXPECT_EQ(Normalize({0, 0, 0}), TPoint3D(0, 0, 0));
    // Lengths whose squares leave single precision.
    for (float s : {1e-30f, 1e20f, 1e30f}) {
        // For 1e-30 the squares, near 1e-59, would underflow to 0, and for 1e20 they would pass
        // the float limit of about 3.4e38, although the lengths themselves fit.
        EXPECT_FLOAT_EQ(Length({0, 3 * s, 4 * s}), 5 * s) << s;
        EXPECT_NEAR(Length(Normalize({0, 3 * s, 4 * s})), 1.0f, 1e-6f) << s;
    }
    // The direction runs from the first point to the second: (0, 0, 4) scaled to unit length.
    EXPECT_EQ(Direction({1, 1, 1}, {1, 1, 5}), TPoint3D(0, 0, 1));
    EXPECT_EQ(Abs({-1, 2, -3}), TPoint3D(1, 2, 3));
    // Taken component by component, so the result may equal neither input.
    EXPECT_EQ(Min({1, 5, -2}, {2, 4, -3}), TPoint3D(1, 4, -3));
    EXPECT_EQ(Max({1, 5, -2}, {2, 4, -3}), TPoint3D(2, 5, -2));
}
