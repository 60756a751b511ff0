// The 3D matrices agree with each other: inverses, look-at views, projections and rotations.
#include "platform/fmx/math/Vectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace fmx;

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

::testing::AssertionResult Near(const TMatrix3D &a, const TMatrix3D &b, float tol = 1e-5f) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(std::fabs(a.At(r, c) - b.At(r, c)) <= tol))
                return ::testing::AssertionFailure()
                       << "entry m" << r + 1 << c + 1 << ": " << a.At(r, c) << " vs " << b.At(r, c);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Near(TPoint3D a, TPoint3D b, float tol = 1e-5f) {
    if (std::fabs(a.X - b.X) <= tol && std::fabs(a.Y - b.Y) <= tol && std::fabs(a.Z - b.Z) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.X << ", " << a.Y << ", " << a.Z << ") vs (" << b.X
                                         << ", " << b.Y << ", " << b.Z << ")";
}

TMatrix3D General() {
    TMatrix3D m;
    const float v[16] = {2, -1, 0.5f, 0.25f, 1, 3, -2, 0, 0, 1, 4, -1, 5, -3, 2, 1};
    for (int i = 0; i < 16; ++i)
        m.At(i / 4, i % 4) = v[i];
    return m;
}

} // namespace

TEST(Matrix3D, RowVectorsTranslateInTheLastRow) {
    const TMatrix3D t = TMatrix3D::CreateTranslation({10, 20, 30});
    EXPECT_EQ(t.m41, 10.0f);
    EXPECT_EQ(t.m43, 30.0f);
    EXPECT_EQ(TPoint3D(1, 2, 3) * t, TPoint3D(11, 22, 33));
    // p x S x T scales first, then translates.
    const TMatrix3D st = TMatrix3D::CreateScaling({2, 3, 4}) * t;
    EXPECT_EQ(TPoint3D(1, 1, 1) * st, TPoint3D(12, 23, 34));
    // A point times a matrix does not divide by W; a vector keeps W.
    TMatrix3D w = TMatrix3D::Identity;
    w.m44 = 2.0f;
    EXPECT_EQ(TPoint3D(1, 2, 3) * w, TPoint3D(1, 2, 3));
    EXPECT_EQ(TVector3D(1, 2, 3, 1) * w, TVector3D(1, 2, 3, 2));
    EXPECT_EQ((TVector3D(1, 2, 3, 1) * w).ToPoint3D(), TPoint3D(0.5f, 1, 1.5f));
}

TEST(Matrix3D, TimesInverseIsIdentity) {
    const TMatrix3D cases[] = {
        TMatrix3D::Identity,
        TMatrix3D::CreateScaling({2, 0.5f, -4}) * TMatrix3D::CreateRotation({1, 2, 3}, 0.7f) *
            TMatrix3D::CreateTranslation({-3, 8, 1}),
        TMatrix3D::CreateScaling({1e-4f, 1e4f, 1}),
        TMatrix3D::CreatePerspectiveFovRH(0.8f, 1.5f, 0.1f, 100.0f),
        TMatrix3D::CreateLookAtRH({3, 4, 5}, {0, 1, 0}, {0, 1, 0}),
        General(),
    };
    for (const TMatrix3D &m : cases) {
        const TMatrix3D inv = m.Inverse();
        EXPECT_TRUE(Near(m * inv, TMatrix3D::Identity, 1e-4f));
        EXPECT_TRUE(Near(inv * m, TMatrix3D::Identity, 1e-4f));
        EXPECT_NEAR(m.Determinant() * inv.Determinant(), 1.0f, 1e-4f);
    }
}

TEST(Matrix3D, SingularInverseIsIdentity) {
    TMatrix3D dependent = General();
    for (int c = 0; c < 4; ++c)
        dependent.At(2, c) = 2.0f * dependent.At(0, c) - dependent.At(1, c);
    TMatrix3D zero;
    for (int i = 0; i < 16; ++i)
        zero.At(i / 4, i % 4) = 0.0f;
    // Dependent up to float rounding still counts as singular.
    TMatrix3D nearly = dependent;
    nearly.m33 += 1e-6f;
    const TMatrix3D cases[] = {TMatrix3D::CreateScaling({1, 0, 1}), dependent, zero, nearly};
    for (const TMatrix3D &m : cases) {
        EXPECT_NEAR(m.Determinant(), 0.0f, 1e-4f);
        EXPECT_EQ(m.Inverse(), TMatrix3D::Identity);
    }
    // A tiny scale is not singular: its rows are independent.
    const TMatrix3D tiny = TMatrix3D::CreateScaling({1, 1e-9f, 1}) * TMatrix3D::CreateRotationX(0.3f);
    EXPECT_TRUE(Near(tiny * tiny.Inverse(), TMatrix3D::Identity));
}

TEST(Matrix3D, DeterminantAndTranspose) {
    const TMatrix3D a = General();
    const TMatrix3D b = TMatrix3D::CreateRotationY(1.1f) * TMatrix3D::CreateScaling({2, 3, 0.5f});
    EXPECT_NEAR(a.Determinant(), 14.5f, 1e-5f);
    EXPECT_NEAR(b.Determinant(), 3.0f, 1e-5f);
    EXPECT_NEAR((a * b).Determinant(), a.Determinant() * b.Determinant(), 1e-2f);
    EXPECT_EQ(a.Transpose().Transpose(), a);
    EXPECT_EQ(a.Transpose().m12, a.m21);
    EXPECT_TRUE(Near((a * b).Transpose(), b.Transpose() * a.Transpose(), 1e-4f));
    EXPECT_NEAR(a.Transpose().Determinant(), a.Determinant(), 1e-3f);
}

TEST(Matrix3D, RotationsAreRightHanded) {
    struct Case {
        TMatrix3D m;
        TPoint3D from, to;
    } cases[] = {
        {TMatrix3D::CreateRotationX(Pi / 2), {0, 1, 0}, {0, 0, 1}},
        {TMatrix3D::CreateRotationY(Pi / 2), {0, 0, 1}, {1, 0, 0}},
        {TMatrix3D::CreateRotationZ(Pi / 2), {1, 0, 0}, {0, 1, 0}},
        {TMatrix3D::CreateRotation({1, 1, 1}, 2 * Pi / 3), {1, 0, 0}, {0, 1, 0}},
        {TMatrix3D::CreateRotation({0, 0, 0}, 1.0f), {1, 2, 3}, {1, 2, 3}},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(Near(c.from * c.m, c.to));
    // The axis form agrees with the named axes, whatever the axis length.
    for (float angle : {-2.5f, 0.3f, 1.7f}) {
        EXPECT_TRUE(Near(TMatrix3D::CreateRotation({3, 0, 0}, angle), TMatrix3D::CreateRotationX(angle)));
        EXPECT_TRUE(Near(TMatrix3D::CreateRotation({0, 0.5f, 0}, angle), TMatrix3D::CreateRotationY(angle)));
        EXPECT_TRUE(Near(TMatrix3D::CreateRotation({0, 0, 1}, angle), TMatrix3D::CreateRotationZ(angle)));
    }
    // Roll first, then pitch, then yaw.
    EXPECT_TRUE(Near(TMatrix3D::CreateRotationYawPitchRoll(0.4f, -0.9f, 1.3f),
                     TMatrix3D::CreateRotationZ(1.3f) * TMatrix3D::CreateRotationX(-0.9f) *
                         TMatrix3D::CreateRotationY(0.4f)));
    EXPECT_TRUE(Near(TPoint3D(0, 0, 1) * TMatrix3D::CreateRotationYawPitchRoll(Pi / 2, 0, 0), {1, 0, 0}));
}

TEST(Matrix3D, LookAtMapsTheEyeToTheOrigin) {
    struct Case {
        TPoint3D eye, target, up;
    } cases[] = {
        {{0, 0, 5}, {0, 0, 0}, {0, 1, 0}},
        {{3, -2, 7}, {1, 1, 1}, {0, 1, 0}},
        {{-4, 6, 2}, {0, 0, 0}, {0, -1, 0}},
    };
    for (const Case &c : cases) {
        const TMatrix3D view = TMatrix3D::CreateLookAtRH(c.eye, c.target, c.up);
        EXPECT_TRUE(Near(c.eye * view, {0, 0, 0}, 1e-5f));
        // The target lies straight ahead, on -Z, at its distance.
        EXPECT_TRUE(Near(c.target * view, {0, 0, -c.eye.Distance(c.target)}, 1e-5f));
        // Up stays up: a point above the eye maps to positive Y.
        EXPECT_GT(((c.eye + c.up.Normalize()) * view).Y, 0.0f);
        EXPECT_TRUE(Near(view.EyePosition(), c.eye, 1e-5f));
        EXPECT_TRUE(Near(TMatrix3D::CreateLookAtDirRH(c.eye, (c.target - c.eye) * 2.5f, c.up), view));
        EXPECT_NEAR(view.Determinant(), 1.0f, 1e-5f);
    }
    // Any rigid view: move the eye to the origin, then turn.
    const TPoint3D eye(1, -2, 3);
    const TMatrix3D view = TMatrix3D::CreateTranslation(-eye) * TMatrix3D::CreateRotation({1, 3, -1}, 0.5f);
    EXPECT_TRUE(Near(view.EyePosition(), eye, 1e-5f));
}

TEST(Matrix3D, PerspectiveMapsNearAndFarToTheDepthRange) {
    const float fov = 0.9f, aspect = 1.6f, zn = 0.5f, zf = 200.0f;
    const float edge = std::tan(fov / 2);
    struct Case {
        TMatrix3D m;
        float zSign;
        bool horizontal;
    } cases[] = {
        {TMatrix3D::CreatePerspectiveFovRH(fov, aspect, zn, zf), -1.0f, false},
        {TMatrix3D::CreatePerspectiveFovLH(fov, aspect, zn, zf), 1.0f, false},
        {TMatrix3D::CreatePerspectiveFovRH(fov, aspect, zn, zf, true), -1.0f, true},
    };
    for (const Case &c : cases) {
        auto project = [&](float x, float y, float z) {
            return (TVector3D(x, y, z * c.zSign) * c.m).ToPoint3D();
        };
        EXPECT_NEAR(project(0, 0, zn).Z, 0.0f, 1e-6f);
        EXPECT_NEAR(project(0, 0, zf).Z, 1.0f, 1e-5f);
        EXPECT_NEAR(project(0, 0, 10.0f).Z, (zf / (zf - zn)) * (1 - zn / 10.0f), 1e-5f);
        // The field of view's edge lands on the edge of the clip square.
        const float d = 7.0f;
        if (c.horizontal) {
            EXPECT_NEAR(project(d * edge, 0, d).X, 1.0f, 1e-5f);
            EXPECT_NEAR(project(0, d * edge / aspect, d).Y, 1.0f, 1e-5f);
        } else {
            EXPECT_NEAR(project(0, d * edge, d).Y, 1.0f, 1e-5f);
            EXPECT_NEAR(project(d * edge * aspect, 0, d).X, 1.0f, 1e-5f);
        }
        // W carries the distance in front of the camera.
        EXPECT_NEAR((TVector3D(0, 0, 3 * c.zSign) * c.m).W, 3.0f, 1e-6f);
    }
}

TEST(Matrix3D, OrthoOffCenterMapsTheBoxToClipSpace) {
    const TMatrix3D m = TMatrix3D::CreateOrthoOffCenterRH(-2, 5, 6, 1, 1, 11);
    EXPECT_TRUE(Near(TPoint3D(-2, 1, -1) * m, {-1, -1, 0}));
    EXPECT_TRUE(Near(TPoint3D(6, 5, -11) * m, {1, 1, 1}));
    EXPECT_TRUE(Near(TPoint3D(2, 3, -6) * m, {0, 0, 0.5f}));
}

TEST(Quaternion3D, AgreesWithItsMatrix) {
    struct Case {
        TPoint3D axis;
        float angle;
    } cases[] = {{{1, 0, 0}, 0.5f}, {{0, 2, 0}, -1.2f}, {{1, -2, 0.5f}, 2.9f}, {{0, 0, 1}, Pi}};
    const TPoint3D p(0.3f, -1.5f, 2.0f);
    for (const Case &c : cases) {
        const TQuaternion3D q = TQuaternion3D::Create(c.axis, c.angle);
        EXPECT_NEAR(q.Length(), 1.0f, 1e-6f);
        EXPECT_TRUE(Near(p * q.ToMatrix(), p * TMatrix3D::CreateRotation(c.axis, c.angle)));
        // The matrix of a scaled quaternion is that of the normalised one.
        const TQuaternion3D scaled(q.ImagPart * 3.0f, q.RealPart * 3.0f);
        EXPECT_TRUE(Near(scaled.ToMatrix(), q.ToMatrix()));
    }
    const TQuaternion3D a = TQuaternion3D::Create({1, 1, 0}, 0.8f);
    const TQuaternion3D b = TQuaternion3D::Create({0, -1, 3}, -1.9f);
    EXPECT_TRUE(Near((a * b).ToMatrix(), a.ToMatrix() * b.ToMatrix()));
    EXPECT_TRUE(Near((b * a).ToMatrix(), b.ToMatrix() * a.ToMatrix()));
    EXPECT_EQ(a * TQuaternion3D::Identity, a);
    EXPECT_EQ(TQuaternion3D::Identity.ToMatrix(), TMatrix3D::Identity);
    EXPECT_EQ(TQuaternion3D::Create({0, 0, 0}, 1.0f), TQuaternion3D::Identity);
    // A zero quaternion stays zero and turns nothing.
    const TQuaternion3D zero({0, 0, 0}, 0.0f);
    EXPECT_EQ(zero.Normalize(), zero);
    EXPECT_EQ(zero.ToMatrix(), TMatrix3D::Identity);
}

TEST(Quaternion3D, FromMatrixInvertsToMatrix) {
    // Each branch of the conversion: a small turn (trace largest), and half turns about X, Y and Z (one
    // diagonal entry largest), plus a general axis and a matrix with translation and scale.
    struct Case {
        TPoint3D axis;
        float angle;
    } cases[] = {{{1, 2, 3}, 0.4f}, {{1, 0, 0}, Pi},       {{0, 1, 0}, Pi},
                 {{0, 0, 1}, Pi},   {{1, -1, 0.2f}, 2.8f}, {{0, 0, 1}, -Pi / 2}};
    for (const Case &c : cases) {
        const TQuaternion3D q = TQuaternion3D::Create(c.axis, c.angle);
        const TQuaternion3D back = TQuaternion3D::Create(q.ToMatrix());
        EXPECT_NEAR(back.Length(), 1.0f, 1e-6f);
        EXPECT_TRUE(Near(back.ToMatrix(), q.ToMatrix())) << c.axis.X << " " << c.axis.Y << " " << c.axis.Z;
        // q and -q are the same turn; the conversion may return either.
        EXPECT_NEAR(std::fabs(back.ImagPart.DotProduct(q.ImagPart) + back.RealPart * q.RealPart), 1.0f,
                    1e-5f);
    }
    // Translation is ignored; a turn of +90 degrees about Z gives +sin in z.
    TMatrix3D m = TMatrix3D::CreateRotationZ(Pi / 2) * TMatrix3D::CreateTranslation({4, 5, 6});
    const TQuaternion3D z = TQuaternion3D::Create(m);
    EXPECT_NEAR(z.ImagPart.Z * z.RealPart, 0.5f, 1e-6f);
    TMatrix3D zero;
    zero.m11 = zero.m22 = zero.m33 = zero.m44 = 0.0f;
    EXPECT_EQ(TQuaternion3D::Create(zero), TQuaternion3D::Identity);
    // A camera's local matrix carries its scale: the rotation comes out undistorted by it, in every branch.
    struct Scaled {
        TPoint3D scale;
        TQuaternion3D q;
    } scaled[] = {{{0.01f, 0.01f, 0.01f}, TQuaternion3D::Create({1, 2, 3}, 0.4f)},
                  {{40, 40, 40}, TQuaternion3D::Create({1, 0, 0}, 3.0f)},
                  {{0.5f, 3, 7}, TQuaternion3D::Create({0, 1, 0.2f}, 2.9f)},
                  {{2, 0.1f, 1}, TQuaternion3D::Create({0.1f, 0, 1}, -3.0f)}};
    for (const Scaled &c : scaled) {
        const TMatrix3D m =
            TMatrix3D::CreateScaling(c.scale) * c.q.ToMatrix() * TMatrix3D::CreateTranslation({1, 2, 3});
        const TQuaternion3D back = TQuaternion3D::Create(m);
        EXPECT_TRUE(Near(back.ToMatrix(), c.q.ToMatrix()))
            << c.scale.X << " " << c.scale.Y << " " << c.scale.Z;
    }
}

TEST(Vectors3D, NormalizeAndLengthHoldAtAnyMagnitude) {
    // The squares leave single precision long before the length does: such vectors still have their length
    // and a unit direction, and only the zero vector normalises to zero.
    for (float s : {1e-30f, 1e-20f, 1e20f, 1e30f}) {
        const TPoint3D p(0.0f, 3 * s, -4 * s);
        EXPECT_FLOAT_EQ(p.Length(), 5 * s) << s;
        EXPECT_FLOAT_EQ(p.Distance(TPoint3D()), 5 * s) << s;
        EXPECT_TRUE(Near(p.Normalize(), {0, 0.6f, -0.8f})) << s;
        const TQuaternion3D q({0, 3 * s, 0}, 4 * s);
        EXPECT_FLOAT_EQ(q.Length(), 5 * s) << s;
        EXPECT_NEAR(q.Normalize().RealPart, 0.8f, 1e-6f) << s;
    }
    EXPECT_EQ(TPoint3D().Normalize(), TPoint3D());
}
