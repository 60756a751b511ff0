// Ray casts against boxes, oriented boxes, planes and triangles; segment tests and contact lists.
#include "lib/utils/Velmora.Utils.Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace velmora;

namespace {

// Dir goes in unscaled, and T counts multiples of it: from z = -5 with Dir (0, 0, 2) the face at z
// = -1 is reached at T = 2, not 4.
TRaycastData Ray(const TPoint3D &start, const TPoint3D &dir) {
    TRaycastData r;
    r.Set(start, dir, 0);
    return r;
}

// Covers the same region as the box of half sizes 1 in SegmentTests, so one table of expectations
// can serve both kinds of box there.
const TAABB Cube({-1, -1, -1}, {1, 1, 1});
// The hypotenuse is x + y = 1, so (0.5, 0.5) lies on the triangle and (0.6, 0.6) outside it.
const TTriangle Corner({0, 0, 0}, {1, 0, 0}, {0, 1, 0}); // normal +Z

} // namespace

TEST(Raycast, AxisAlignedBoxSlabs) {
    struct Case {
        TPoint3D start, dir;
        float t;
        const char *what;
    } cases[] = {
        {{-5, 0, 0}, {1, 0, 0}, 4, "from outside"},
        {{0, 0, 0}, {1, 0, 0}, 1, "from inside: the exit"},
        {{5, 0, 0}, {1, 0, 0}, -1, "box behind"},
        {{0, 0, -5}, {0, 0, 1}, 4, "zero X and Y components"},
        {{2, 0, -5}, {0, 0, 1}, -1, "parallel, outside a slab"},
        {{0, 0, -5}, {0, 0, 2}, 2, "unnormalised direction"},
        {{-5, -5, 0}, {1, 1, 0}, 4, "through an edge line"},
        {{-5, -5.001f, 0}, {1, 0, 0}, -1, "passing beside"},
        {{-5, -1, 0}, {1, 0, 0}, 4, "along a face"},
        {{-5, 1, 1}, {1, 0, 0}, 4, "along an edge"},
        {{1, 1, 3}, {0, 0, -1}, 2, "down an edge"},
    };
    // A miss is reported as -1, so hits must stay non-negative. The rays along a face or edge
    // start exactly on a slab bound with a zero component there, where a plain slab division would
    // be 0 / 0; they still have to count as hits.
    for (const Case &c : cases)
        EXPECT_EQ(Cube.Raycast(Ray(c.start, c.dir)), c.t) << c.what;

    TRaycastData ray = Ray({0, 0, -5}, {0, 0, 2});
    // A vector that matches no face of the box shows that this cast copies the ray's Normal
    // instead of working one out.
    ray.Normal = {7, 8, 9};
    TRaycastResult res;
    ASSERT_TRUE(Cube.Raycast(ray, res));
    EXPECT_EQ(res.T, 2.0f);
    EXPECT_EQ(res.Point, TPoint3D(0, 0, -1));
    EXPECT_EQ(res.Normal, TPoint3D(7, 8, 9)); // the request's, as given
    // Dirty the result first, so that the zero normal after the miss proves a reset and not a
    // leftover.
    res.Normal = {1, 1, 1};
    EXPECT_FALSE(Cube.Raycast(Ray({5, 0, 0}, {1, 0, 0}), res));
    EXPECT_EQ(res.T, -1.0f);
    EXPECT_FALSE(res.Hit);
    EXPECT_EQ(res.Normal, TPoint3D());
    // The impact point is Start + Dir * Toi: -5 + 2 * 1.5 = -2 on Z.
    ray.Toi = 1.5f;
    EXPECT_EQ(ray.GetImpactPoint(), TPoint3D(0, 0, -2));
}

TEST(Raycast, OrientedBox) {
    const TOBB box({1, 1, 1}, {0, 0, 0}, TMat3::Identity);
    TRaycastResult res;
    EXPECT_EQ(box.Raycast(Ray({0, 0, -5}, {0, 0, 1}), &res), 4.0f);
    EXPECT_TRUE(res.Hit);
    EXPECT_EQ(res.Point, TPoint3D(0, 0, -1));
    EXPECT_EQ(res.Normal, TPoint3D(0, 0, 1)); // towards the centre
    res.Hit = true;
    EXPECT_EQ(box.Raycast(Ray({2, 0, -5}, {0, 0, 1}), &res), -1.0f);
    EXPECT_FALSE(res.Hit); // zeroed first
    // From inside, T is the way out: from z = 0.5 to the face at z = 1.
    EXPECT_EQ(box.Raycast(Ray({0, 0, 0.5f}, {0, 0, 1})), 0.5f);
    EXPECT_EQ(box.Raycast(Ray({0, 0, 5}, {0, 0, 1})), -1.0f);

    // A turned box casts as the axis-aligned box in its own frame.
    const float c = std::cos(0.7f), s = std::sin(0.7f);
    // The three axes are orthonormal, so dotting with them undoes the turn and keeps lengths.
    const TMat3 turn({c, 0, -s}, {0, 1, 0}, {s, 0, c});
    const TOBB turned({0.5f, 1, 2}, {1, 2, 3}, turn);
    const TAABB local({-0.5f, -1, -2}, {0.5f, 1, 2});
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-4, 4);
    int hits = 0;
    for (int i = 0; i < 300; ++i) {
        const TPoint3D start(1 + u(rng), 2 + u(rng), 3 + u(rng));
        // Starts lie up to 4 from the box centre on each axis and targets up to 2, which mixes
        // hits with misses and leaves the direction unnormalised.
        const TRaycastData ray = Ray(start, TPoint3D(1 + u(rng) / 2, 2 + u(rng) / 2, 3 + u(rng) / 2) - start);
        const TPoint3D d = ray.Start - turned.Position;
        // Start is taken relative to the centre, but Dir is only turned, since it has no position.
        // Neither is rescaled, so T must be equal in both frames.
        const TRaycastData inFrame =
            Ray({Dot(d, turn.ex), Dot(d, turn.ey), Dot(d, turn.ez)},
                {Dot(ray.Dir, turn.ex), Dot(ray.Dir, turn.ey), Dot(ray.Dir, turn.ez)});
        const float expected = local.Raycast(inFrame), got = turned.Raycast(ray);
        // The tolerance is relative above 1. Misses are compared too, as -1 on both sides.
        EXPECT_NEAR(got, expected, 1e-4f * std::max(1.0f, std::fabs(expected)));
        hits += expected >= 0;
    }
    // Without this check the loop could pass on misses alone.
    EXPECT_GT(hits, 100);
}

TEST(Raycast, Plane) {
    // Form Normal . X = Distance; hit only from the side the normal faces.
    const TPlane p({0, 0, 1}, 2.0f);
    TRaycastResult res;
    EXPECT_EQ(p.Raycast(Ray({0, 0, 5}, {0, 0, -1})), 3.0f);
    // At speed 2 the 3 units from z = 5 down to the plane at z = 2 take T = 1.5.
    EXPECT_TRUE(p.Raycast(Ray({1, 0, 5}, {0, 0, -2}), &res));
    EXPECT_EQ(res.T, 1.5f);
    EXPECT_EQ(res.Point, TPoint3D(1, 0, 2));
    // 3z = 6 is again the plane z = 2, given with a normal of length 3.
    EXPECT_EQ(TPlane({0, 0, 3}, 6.0f).Raycast(Ray({0, 0, 5}, {0, 0, -1}), &res), true);
    EXPECT_EQ(res.Normal, TPoint3D(0, 0, 1));                // normalised
    EXPECT_EQ(p.Raycast(Ray({0, 0, -5}, {0, 0, 1})), -1.0f); // from behind
    EXPECT_EQ(p.Raycast(Ray({0, 0, 5}, {1, 0, 0})), -1.0f);  // parallel
    EXPECT_EQ(p.Raycast(Ray({0, 0, 1}, {0, 0, -1})), -1.0f); // plane behind the start
    // Set by hand so that the miss has to clear it.
    res.Hit = true;
    EXPECT_FALSE(p.Raycast(Ray({0, 0, 1}, {0, 0, -1}), &res));
    EXPECT_FALSE(res.Hit);
    EXPECT_TRUE(p.Raycast(Ray({0, 0, 5}, {0, 0, -1}), nullptr));
}

TEST(Raycast, Triangle) {
    struct Case {
        TPoint3D start, dir;
        float t;
        const char *what;
    } cases[] = {
        {{0.25f, 0.25f, 1}, {0, 0, -1}, 1, "front"},
        {{0.25f, 0.25f, -1}, {0, 0, 1}, -1, "back face"},
        {{0, 0, 2}, {0, 0, -1}, 2, "through corner A"},
        {{1, 0, 2}, {0, 0, -1}, 2, "through corner B"},
        {{0.5f, 0.5f, 1}, {0, 0, -1}, 1, "through the edge midpoint"},
        {{0.6f, 0.6f, 1}, {0, 0, -1}, -1, "beside the hypotenuse"},
        {{-1, 0.25f, 0}, {1, 0, 0}, -1, "in the plane"},
        {{0.25f, 0.25f, -1}, {0, 0, -1}, -1, "away from the plane"},
        {{-0.75f, 0.25f, 1}, {1, 0, -1}, 1, "slanted"},
    };
    // The slanted ray reaches (0.25, 0.25, 0) after one step of (1, 0, -1). Corners and edges
    // belong to the triangle; its back face does not stop a ray.
    for (const Case &c : cases)
        EXPECT_EQ(Corner.Raycast(Ray(c.start, c.dir)), c.t) << c.what;

    TRaycastResult res;
    ASSERT_TRUE(Corner.Raycast(Ray({0.25f, 0.5f, 3}, {0, 0, -2}), &res));
    EXPECT_EQ(res.T, 1.5f);
    EXPECT_EQ(res.Point, TPoint3D(0.25f, 0.5f, 0));
    EXPECT_EQ(res.Normal, TPoint3D(0, 0, 1));
    // Collinear corners span no area, so even a ray through (1, 0, 0) misses, and the Hit left by
    // the cast above is cleared.
    EXPECT_FALSE(TTriangle({0, 0, 0}, {1, 0, 0}, {2, 0, 0}).Raycast(Ray({1, 0, 1}, {0, 0, -1}), &res));
    EXPECT_FALSE(res.Hit);
}

TEST(Raycast, SegmentTests) {
    struct Case {
        TLine line;
        bool hit;
        const char *what;
    } triangleCases[] = {
        {{{0.25f, 0.25f, 1}, {0.25f, 0.25f, 0}}, true, "ending on the triangle"},
        {{{0.25f, 0.25f, 1}, {0.25f, 0.25f, 1e-3f}}, false, "ending short"},
        {{{0.25f, 0.25f, 1}, {0.25f, 0.25f, -1}}, true, "passing through"},
        {{{0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}}, false, "through the back"},
    };
    for (const Case &c : triangleCases)
        EXPECT_EQ(c.line.TriangleLinetest(&Corner), c.hit) << c.what;

    const TOBB obb({1, 1, 1}, {0, 0, 0}, TMat3::Identity);
    struct BoxCase {
        TLine line;
        bool hit;
        const char *what;
    } boxCases[] = {
        {{{-5, 0, 0}, {-1, 0, 0}}, true, "ending on the face"},
        {{{-5, 0, 0}, {-1.01f, 0, 0}}, false, "ending short"},
        {{{-5, 0, 0}, {5, 0, 0}}, true, "through"},
        {{{-0.5f, 0, 0}, {0.5f, 0, 0}}, false, "wholly inside: the exit lies beyond Stop"},
        {{{0.5f, 0, 0}, {3, 0, 0}}, true, "leaving the box"},
    };
    // A segment hits if the cast's T is no greater than its length. Wholly inside, the exit is 1.5
    // away but the segment is only 1 long; leaving the box, the exit is 0.5 away on a length of
    // 2.5.
    for (const BoxCase &c : boxCases) {
        EXPECT_EQ(c.line.AABBLinetest(Cube), c.hit) << c.what;
        EXPECT_EQ(c.line.OBBLinetest(obb), c.hit) << c.what;
    }
    TRaycastResult res;
    // The segment is 3 long and the face 4 away. T = 4 is a distance, so the cast ran along a unit
    // direction. Callers must go by the return value, not by res.Hit.
    EXPECT_FALSE(TLine({-5, 0, 0}, {-2, 0, 0}).OBBLinetest(obb, &res));
    EXPECT_TRUE(res.Hit); // filled by the cast though the hit lies beyond Stop
    EXPECT_EQ(res.T, 4.0f);
}

TEST(Raycast, ContactLists) {
    // Twenty blank entries to start with: the count of 4 below shows that old contents are
    // dropped.
    std::vector<TRaycastResult> contacts(20);
    // A triangle crossing the box: its edges pierce the box and box edges pierce its plane.
    const TOBB box({0.5f, 0.5f, 0.5f}, {0, 0, 0}, TMat3::Identity);
    const TTriangle big({-2, -2, 0}, {2, -2, 0}, {0, 3, 0});
    ASSERT_TRUE(big.Raycast(box, contacts));
    // No edge of the big triangle reaches the box; the four upright box edges meet its plane from
    // the side its normal faces.
    EXPECT_EQ(contacts.size(), 4u);
    for (const TRaycastResult &c : contacts) {
        EXPECT_TRUE(c.Hit);
        EXPECT_EQ(c.Point.Z, 0.0f);
    }
    EXPECT_FALSE(TTriangle({5, 5, 5}, {6, 5, 5}, {5, 6, 5}).Raycast(box, contacts));
    EXPECT_TRUE(contacts.empty());

    // Another triangle whose edges pierce this one.
    const TTriangle upright({0.25f, 0.25f, 1}, {0.25f, 0.25f, -1}, {-3, -3, 0});
    // Just one edge comes through the front of Corner, the one going down at (0.25, 0.25). The
    // other two meet z = 0 at (-3, -3), well outside.
    ASSERT_TRUE(Corner.Raycast(upright, contacts));
    // An assertion, because the next line indexes the list.
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].Point, TPoint3D(0.25f, 0.25f, 0));
    EXPECT_FALSE(Corner.Raycast(TTriangle({3, 3, 1}, {3, 3, -1}, {4, 4, 0}), contacts));
    EXPECT_TRUE(contacts.empty());
}
