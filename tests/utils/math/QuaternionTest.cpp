// The framework's quaternion record: matrix conversion against the platform's, normalisation and the end
// points and sign handling of spherical interpolation.
#include "lib/utils/Velmora.Utils.Quaternions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace velmora;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TQuaternion3D;

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

::testing::AssertionResult Near(const TQuaternion &a, const TQuaternion &b, float tol = 1e-5f) {
    if (std::fabs(a.X - b.X) <= tol && std::fabs(a.Y - b.Y) <= tol && std::fabs(a.Z - b.Z) <= tol &&
        std::fabs(a.W - b.W) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << a.X << ", " << a.Y << ", " << a.Z << ", " << a.W << ") vs (" << b.X << ", " << b.Y
           << ", " << b.Z << ", " << b.W << ")";
}

TQuaternion Negated(const TQuaternion &q) {
    return {-q.X, -q.Y, -q.Z, -q.W};
}

} // namespace

TEST(Quaternion, FromMatrixRoundTripsThroughThePlatformMatrix) {
    struct Case {
        TPoint3D axis;
        float angle;
    } cases[] = {{{0, 0, 1}, 0.7f},       {{1, 2, -1}, 1.3f}, {{1, 0, 0}, Pi},
                 {{0, 1, 0}, Pi * 0.99f}, {{0, 0, 1}, Pi},    {{-2, 1, 0.5f}, -2.6f}};
    for (const Case &c : cases) {
        const TQuaternion3D platform = TQuaternion3D::Create(c.axis, c.angle);
        const TQuaternion q = TQuaternion::Create(platform.ToMatrix());
        EXPECT_NEAR(q.Length(), 1.0f, 1e-6f);
        // Same turn: equal up to the sign of all four components.
        const TQuaternion expected = TQuaternion::FromQuaternion3D(platform);
        const float dot = q.X * expected.X + q.Y * expected.Y + q.Z * expected.Z + q.W * expected.W;
        EXPECT_TRUE(Near(dot < 0 ? Negated(q) : q, expected)) << c.angle;
        const TMatrix3D back = q.ToQuaternion3D().ToMatrix();
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col)
                EXPECT_NEAR(back.At(r, col), platform.ToMatrix().At(r, col), 1e-5f);
    }
    EXPECT_EQ(TQuaternion::Create(TMatrix3D::Identity), TQuaternion::Identity());
    // Trace -1: the m11 branch.
    EXPECT_TRUE(Near(TQuaternion::Create(TMatrix3D::CreateRotationX(Pi)), {1, 0, 0, 0}));
}

TEST(Quaternion, NormalisationAndConversions) {
    EXPECT_EQ(TQuaternion().NormalizeTo(), TQuaternion::Identity());
    EXPECT_EQ(TQuaternion(0, 0, 0, 1e-31f).NormalizeTo(), TQuaternion::Identity());
    EXPECT_TRUE(Near(TQuaternion(0, 3, 0, 4).NormalizeTo(), {0, 0.6f, 0, 0.8f}));
    // Above EPSILON2 but with squares outside single precision, or squares that overflow it.
    for (float s : {1e-25f, 1e25f}) {
        EXPECT_TRUE(Near(TQuaternion(0, 3 * s, 0, 4 * s).NormalizeTo(), {0, 0.6f, 0, 0.8f})) << s;
        EXPECT_FLOAT_EQ(TQuaternion(0, 3 * s, 0, 4 * s).Length(), 5 * s) << s;
    }
    EXPECT_FLOAT_EQ(TQuaternion(1, 2, 2, 4).Length(), 5.0f);

    const TQuaternion q(1, 2, 3, 4);
    EXPECT_EQ(q.ToVector3D(), fmx::TVector3D(1, 2, 3, 4));
    EXPECT_EQ(TQuaternion::Create(q.ToVector3D()), q);
    EXPECT_EQ(q.ToQuaternion3D(), TQuaternion3D({1, 2, 3}, 4));
    EXPECT_EQ(TQuaternion::FromQuaternion3D(q.ToQuaternion3D()), q);
    EXPECT_EQ(q.Vector(), TPoint3D(1, 2, 3));
    EXPECT_EQ(q.Real(), 4.0f);
}

TEST(Quaternion, SLerpEndPointsAndSigns) {
    const TQuaternion a = TQuaternion::FromQuaternion3D(TQuaternion3D::Create({0, 0, 1}, 0.4f));
    const TQuaternion b = TQuaternion::FromQuaternion3D(TQuaternion3D::Create({0, 1, 1}, 1.6f));
    EXPECT_TRUE(Near(SLerp(0, a, b), a));
    EXPECT_TRUE(Near(SLerp(1, a, b), b));
    EXPECT_TRUE(Near(SLerp(0.5f, a, a), a));
    // Halfway between two turns about one axis is the turn by the mean angle.
    const TQuaternion z1 = TQuaternion::FromQuaternion3D(TQuaternion3D::Create({0, 0, 1}, 0.2f));
    const TQuaternion z2 = TQuaternion::FromQuaternion3D(TQuaternion3D::Create({0, 0, 1}, 1.0f));
    EXPECT_TRUE(
        Near(SLerp(0.5f, z1, z2), TQuaternion::FromQuaternion3D(TQuaternion3D::Create({0, 0, 1}, 0.6f))));
    // Towards -Q: the dot product over all four components is negative, Q1's weight flips, and the path
    // stays at -Q for every t.
    for (float t : {0.0f, 0.3f, 1.0f})
        EXPECT_TRUE(Near(SLerp(t, a, Negated(a)), Negated(a))) << t;
    // The real part counts in the dot product: these differ only in W's sign pattern.
    const TQuaternion p(0.1f, 0, 0, 0.995f), n(0.1f, 0, 0, -0.995f);
    EXPECT_TRUE(Near(SLerp(0, p, n), Negated(p)));
}
