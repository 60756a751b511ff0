// Triangles: planes, containment, closest points, barycentric weights and separating-axis tests.
#include "lib/utils/Velmora.Utils.Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace velmora;

namespace {

::testing::AssertionResult Near(const TPoint3D &a, const TPoint3D &b, float tol = 1e-6f) {
    if (std::fabs(a.X - b.X) <= tol && std::fabs(a.Y - b.Y) <= tol && std::fabs(a.Z - b.Z) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.X << ", " << a.Y << ", " << a.Z << ") vs (" << b.X
                                         << ", " << b.Y << ", " << b.Z << ")";
}

TTriangle Moved(TTriangle t, const TPoint3D &by) {
    t.Transform(TMatrix3D::CreateTranslation(by));
    return t;
}

const TTriangle Corner({0, 0, 0}, {1, 0, 0}, {0, 1, 0});

} // namespace

TEST(Triangle, PlaneBoxLinesAndCentre) {
    const TPlane p = Corner.ToPlane();
    EXPECT_EQ(p.Normal, TPoint3D(0, 0, 1));
    EXPECT_EQ(p.Distance, 0.0f);
    EXPECT_EQ(Moved(Corner, {0, 0, 2}).ToPlane().Distance, 2.0f); // the form Normal . X = Distance
    const TAABB box = TTriangle({1, -2, 3}, {0, 5, 1}, {2, 0, 0}).ToAABB();
    EXPECT_EQ(box.Min, TPoint3D(0, -2, 0));
    EXPECT_EQ(box.Max, TPoint3D(2, 5, 3));
    EXPECT_EQ(TTriangle({0, 0, 0}, {3, 0, 0}, {0, 3, 0}).Center(), TPoint3D(1, 1, 0));
    const TLine l1 = Corner.GetLine(1, true);
    EXPECT_EQ(l1.Start, Corner.C);
    EXPECT_EQ(l1.Stop, Corner.B);
    EXPECT_EQ(Corner.GetLine(2, false).Start, Corner.C);
    EXPECT_EQ(Corner.GetLine(3, false).Start, TPoint3D());
    EXPECT_EQ(Corner.GetLine(3, false).Stop, TPoint3D());
}

TEST(Triangle, TransformTurnsThenMoves) {
    TTriangle t = Corner;
    t.Transform({5, 0, 0}, TMat3({0, 1, 0}, {-1, 0, 0}, {0, 0, 1})); // a quarter turn about Z
    EXPECT_TRUE(Near(t.B, {5, 1, 0}));
    EXPECT_TRUE(Near(t.C, {4, 0, 0}));
}

TEST(Triangle, ContainsPointsOfItsPlane) {
    struct Case {
        TPoint3D p;
        bool inside;
    } cases[] = {
        {{0, 0, 0}, true},          {{1, 0, 0}, true},
        {{0.5f, 0.5f, 0}, true},    {{0.25f, 0.25f, 0}, true},
        {{0.5f, -1e-4f, 0}, false}, {{0.51f, 0.51f, 0}, false},
        {{-0.1f, 0.5f, 0}, false},  {{2, -1, 0}, false},
        {{0, 3, 0}, false}, // on the line of an edge, beyond its ends
    };
    for (const Case &c : cases)
        EXPECT_EQ(Corner.Contains(c.p), c.inside) << c.p.X << " " << c.p.Y;
    // Collinear corners: every point of their line is contained.
    EXPECT_TRUE(TTriangle({0, 0, 0}, {1, 0, 0}, {2, 0, 0}).Contains({7, 0, 0}));
}

TEST(Triangle, BarycentricWeights) {
    const TTriangle t({1, 0, 2}, {4, 1, 2}, {2, 3, 2});
    EXPECT_TRUE(Near(t.Barycentric(t.A), {1, 0, 0}, 1e-6f));
    EXPECT_TRUE(Near(t.Barycentric(t.B), {0, 1, 0}, 1e-6f));
    EXPECT_TRUE(Near(t.Barycentric(t.C), {0, 0, 1}, 1e-6f));
    EXPECT_TRUE(Near(t.Barycentric(t.Center()), {1.0f / 3, 1.0f / 3, 1.0f / 3}, 1e-6f));
    const TPoint3D w = t.Barycentric(t.A * 0.2f + t.B * 0.5f + t.C * 0.3f);
    EXPECT_TRUE(Near(w, {0.2f, 0.5f, 0.3f}, 1e-5f));
    // A degenerate triangle gives weights that fail the [0, 1] range (NaN).
    EXPECT_TRUE(std::isnan(TTriangle({0, 0, 0}, {1, 0, 0}, {2, 0, 0}).Barycentric({1, 0, 0}).X));

    // A sliver 0.01 wide and 130 long: weights taken along its altitudes came out near (0.5, 0.5, 0.5) for a
    // point just beside it, and a ray aimed there hit the triangle.
    const TTriangle sliver({100, 100, 100}, {100, 100, 99.99f}, {-20, 30, 50});
    const TPoint3D beside = sliver.A * 0.55f + sliver.B * -0.05f + sliver.C * 0.5f;
    EXPECT_TRUE(Near(sliver.Barycentric(beside), {0.55f, -0.05f, 0.5f}, 2e-3f));
    const TPoint3D n = sliver.ToPlane().Normal;
    TRaycastData ray;
    ray.Set(beside + n * 5, -n, 0);
    EXPECT_EQ(sliver.Raycast(ray), -1.0f);
    const TPoint3D within = sliver.A * 0.45f + sliver.B * 0.05f + sliver.C * 0.5f;
    ray.Set(within + n * 5, -n, 0);
    EXPECT_NEAR(sliver.Raycast(ray), 5.0f, 1e-3f);
}

TEST(Triangle, ClosestPointMethodsAgree) {
    EXPECT_TRUE(Near(Corner.ClosestPoint({2, -1, 0}), {1, 0, 0}));
    EXPECT_TRUE(Near(Corner.ClosestPoint2({2, -1, 0}), {1, 0, 0}));
    // Beyond corner A on the extension of edge C-A.
    EXPECT_TRUE(Near(Corner.ClosestPoint({0, -2, 0}), {0, 0, 0}));
    EXPECT_TRUE(Near(Corner.ClosestPoint2({0, -2, 0}), {0, 0, 0}));
    // Nearest to a corner: both edges meeting there tie, and the corner wins over the third edge.
    EXPECT_TRUE(Near(Corner.ClosestPoint({3, -1, 0.5f}), {1, 0, 0}));
    // Above the interior: straight down.
    EXPECT_TRUE(Near(Corner.ClosestPoint({0.2f, 0.3f, 5}), {0.2f, 0.3f, 0}));

    const TTriangle t({0.3f, -1, 0.5f}, {2, 0.4f, -0.2f}, {-0.5f, 1.5f, 0.1f});
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-3, 3);
    for (int i = 0; i < 500; ++i) {
        const TPoint3D p(u(rng), u(rng), u(rng));
        const TPoint3D a = t.ClosestPoint(p), b = t.ClosestPoint2(p);
        EXPECT_TRUE(Near(a, b, 1e-4f)) << p.X << " " << p.Y << " " << p.Z;
    }
}

TEST(Triangle, AgainstAxisAlignedBoxes) {
    const TAABB unit({0, 0, 0}, {1, 1, 1});
    struct Case {
        TTriangle t;
        bool hit;
        const char *what;
    } cases[] = {
        {{{-0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}}, true, "in the face plane, crossing the face"},
        {{{-0.5f, 0.5f, -1e-3f}, {0.5f, -0.5f, -1e-3f}, {0.5f, 0.5f, -1e-3f}}, false, "just below the face"},
        {{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}}, true, "a corner touching the box corner"},
        {{{1.001f, 1, 1}, {2, 1, 1}, {1, 2, 1}}, false, "a hair away from the corner"},
        {{{-5, 0.5f, -5}, {5, 0.5f, -5}, {0, 0.5f, 10}}, true, "large, through the box, no corner inside"},
        {{{0.2f, 0.2f, 0.2f}, {0.3f, 0.2f, 0.2f}, {0.2f, 0.3f, 0.2f}}, true, "wholly inside"},
        {{{2, 2, -1}, {3, 2, 2}, {2, 3, 2}}, false, "beside the box"},
        // Only a cross-product axis separates this one: its box and plane both overlap the unit box.
        {{{2.1f, 0, 0.5f}, {0, 2.1f, 0.5f}, {3, 3, 0.5f}}, false, "past the corner edge"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.t.IntersectsWith(unit), c.hit) << c.what;
}

TEST(Triangle, AgainstOrientedBoxes) {
    const float s = std::sqrt(0.5f);
    const TOBB diamond({0.5f, 0.5f, 0.5f}, {0, 0, 0}, TMat3({s, s, 0}, {-s, s, 0}, {0, 0, 1}));
    // The turned box reaches 0.707 along X; an axis-aligned box of the same size would reach 0.5.
    EXPECT_TRUE(TTriangle({0.7f, -1, 0}, {0.7f, 1, 0}, {3, 0, 0}).IntersectsWith(diamond));
    EXPECT_FALSE(TTriangle({0.72f, -1, 0}, {0.72f, 1, 0}, {3, 0, 0}).IntersectsWith(diamond));
    EXPECT_TRUE(TTriangle({0, 0, 0.5f}, {1, 0, 0.5f}, {0, 1, 0.5f}).IntersectsWith(diamond));
}

TEST(Triangle, AgainstTriangles) {
    struct Case {
        TTriangle other;
        bool plain, robust;
        const char *what;
    } cases[] = {
        {{{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, true, true, "coplanar, sharing an edge"},
        {Moved(Corner, {0, 0, 0.5f}), false, false, "parallel, 0.5 apart"},
        {{{0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}, {3, 3, 0}}, true, true, "piercing"},
        {{{2, 2, -1}, {2, 2, 1}, {3, 3, 0}}, false, false, "beside, upright"},
        // No axis of the plain test separates coplanar triangles; the robust one finds the edge normal.
        {Moved(Corner, {3, 0, 0}), true, false, "coplanar, apart"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Corner.IntersectsWith(c.other), c.plain) << c.what;
        EXPECT_EQ(Corner.IntersectsWithRobust(c.other), c.robust) << c.what;
    }
}

TEST(Triangle, SatCrossEdge) {
    EXPECT_EQ(TTriangle::SatCrossEdge({0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}), TPoint3D(0, 0, 1));
    // Parallel, not collinear: perpendicular to both edges, in their common plane.
    const TPoint3D axis = TTriangle::SatCrossEdge({0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {1, 2, 0});
    EXPECT_NE(LengthSq(axis), 0.0f);
    EXPECT_EQ(axis.X, 0.0f);
    EXPECT_EQ(axis.Z, 0.0f);
    EXPECT_EQ(TTriangle::SatCrossEdge({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {5, 0, 0}), TPoint3D());
}

TEST(Triangle, IntervalsAndOverlap) {
    // The box interval from its extreme corners equals projecting all eight.
    const TAABB box({-1.25f, 0.5f, 2}, {3, 0.75f, 7.5f});
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-2, 2);
    for (int i = 0; i < 200; ++i) {
        const TPoint3D axis(u(rng), u(rng), u(rng));
        float lo = INFINITY, hi = -INFINITY;
        for (const TPoint3D &c : box.GetCorners()) {
            lo = std::min(lo, Dot(axis, c));
            hi = std::max(hi, Dot(axis, c));
        }
        const TInterval r = GetInterval(box, axis);
        EXPECT_EQ(r.Min, lo);
        EXPECT_EQ(r.Max, hi);
    }
    const TInterval t = GetInterval(Corner, {1, 1, 0});
    EXPECT_EQ(t.Min, 0.0f);
    EXPECT_EQ(t.Max, 1.0f);
    const TInterval o = GetInterval(TOBB({1, 1, 1}, {5, 0, 0}, TMat3::Identity), {1, 0, 0});
    EXPECT_EQ(o.Min, 4.0f);
    EXPECT_EQ(o.Max, 6.0f);
    // Touching intervals overlap, a zero axis never separates.
    const TTriangle far = Moved(Corner, {1, 0, 0});
    EXPECT_TRUE(OverlapOnAxis(&Corner, &far, {1, 0, 0}));
    EXPECT_TRUE(OverlapOnAxis(&Corner, &far, {0, 0, 0}));
    EXPECT_FALSE(OverlapOnAxis(TAABB({2, 0, 0}, {3, 1, 1}), &Corner, {1, 0, 0}));
}
