// Boxes, oriented boxes, segments and planes: hits and misses, touching and degenerate cases.
#include "lib/utils/Velmora.Utils.Geometry.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace velmora;

namespace {

::testing::AssertionResult Near(const TPoint3D &a, const TPoint3D &b, float tol = 1e-6f) {
    // The tolerance applies to each component, not to the distance. A NaN fails the comparison and
    // so counts as a difference.
    if (std::fabs(a.X - b.X) <= tol && std::fabs(a.Y - b.Y) <= tol && std::fabs(a.Z - b.Z) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.X << ", " << a.Y << ", " << a.Z << ") vs (" << b.X
                                         << ", " << b.Y << ", " << b.Z << ")";
}

// An orientation turned about Z by `angle`.
TMat3 TurnZ(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    // The rows are the turned axes: at a quarter turn ex becomes (0, 1, 0) and ey (-1, 0, 0), so
    // (x, y) goes to (-y, x).
    return {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
}

const TAABB Unit({0, 0, 0}, {1, 1, 1});

} // namespace

TEST(GeometryHelpers, CompareClampAndOverlap) {
    // Near zero the limit lies between 5e-9 and 2e-8, and at 1e9 between 5 and 20. The large pair
    // needs double arguments: floats near 1e9 are 64 apart, so adding 20 would round away.
    EXPECT_TRUE(CMP(0, 5e-9));
    EXPECT_FALSE(CMP(0, 2e-8));
    EXPECT_TRUE(CMP(1e9, 1e9 + 5)); // relative above magnitude 1
    EXPECT_FALSE(CMP(1e9, 1e9 + 20));
    // The bounds are reversed here, and 0.5 is below the lower one and above the upper one.
    // Testing the upper bound first would return 0.
    EXPECT_EQ(ClampVLH(0.5f, 1, 0), 1.0f); // the lower bound is tested first
    EXPECT_EQ(ClampVLH(2, 0, 1), 1.0f);
    EXPECT_EQ(ClampVLH(0.25f, 0, 1), 0.25f);

    struct Case {
        TAABB other;
        bool overlap;
    } cases[] = {
        {{{1, 0, 0}, {2, 1, 1}}, true}, // shared face
        {{{1, 1, 0}, {2, 2, 1}}, true}, // shared edge
        {{{1, 1, 1}, {2, 2, 2}}, true}, // shared corner
        {{{0.2f, 0.2f, 0.2f}, {0.3f, 0.3f, 0.3f}}, true},
        {{{1.001f, 0, 0}, {2, 1, 1}}, false},
        {{{0, 0, -2}, {1, 1, -0.001f}}, false},
    };
    // Both argument orders are tried, as overlap has to be symmetric. Boxes are closed, so merely
    // touching is enough.
    for (const Case &c : cases) {
        EXPECT_EQ(AABBToAABB(Unit, c.other), c.overlap);
        EXPECT_EQ(AABBToAABB(c.other, Unit), c.overlap);
    }
    // The length of the axis cancels out: 8 / 4 * (0, 2, 0) = (0, 4, 0).
    EXPECT_TRUE(Near(Project({3, 4, 5}, {0, 2, 0}), {0, 4, 0}));
    // The second box is flat on Z and sticks out on X and Y, so the result has to pick each bound
    // separately from the two boxes.
    const TAABB both = Combine(Unit, TAABB({-1, 0.5f, 0.5f}, {0.5f, 3, 0.5f}));
    EXPECT_TRUE(Near(both.Min, {-1, 0, 0}));
    EXPECT_TRUE(Near(both.Max, {1, 3, 1}));
}

TEST(AABB, ConstructionAndMeasures) {
    // The three numbers are full sizes around the origin, unlike the half sizes that TOBB takes.
    const TAABB b(2, 4, 6);
    EXPECT_EQ(b.Min, TPoint3D(-1, -2, -3));
    EXPECT_EQ(b.Max, TPoint3D(1, 2, 3));
    // 2 * (2 * 4 + 4 * 6 + 2 * 6) = 88.
    EXPECT_EQ(b.SurfaceArea(), 88.0f);
    EXPECT_EQ(b.GetPosition(), TPoint3D());
    // The third argument is an offset added to the corners: 1 + 0.5 = 1.5 on X.
    EXPECT_EQ(TAABB({1, 1, 1}, {2, 2, 2}, {0.5f, 0, 0}).Min, TPoint3D(1.5f, 1, 1));
    EXPECT_EQ(TAABB(fmx::TBoundingBox(1, 2, 3, 4, 5, 6)).Max, TPoint3D(4, 5, 6));

    // Stored unordered on X: the size stays positive, the centre lies beyond Min away from Max, the area
    // takes the signed differences.
    const TAABB flipped({2, 0, 0}, {0, 1, 1});
    EXPECT_EQ(flipped.GetSize(), TPoint3D(2, 1, 1));
    // Min plus half the positive size: 2 + 2 / 2 = 3, outside the range 0 to 2. The constructor
    // does not sort its corners, so code that relies on the centre or the area has to pass them in
    // order.
    EXPECT_EQ(flipped.GetPosition(), TPoint3D(3, 0.5f, 0.5f));
    EXPECT_EQ(flipped.SurfaceArea(), 2.0f * (-2 - 2 + 1));

    // Unequal sizes expose swapped axes. The corners checked fit an index whose bits 0, 1 and 2
    // choose Max on X, Y and Z: 6 is binary 110, so X is at Min and Y and Z are at Max.
    const auto c = TAABB({0, 0, 0}, {1, 2, 3}).GetCorners();
    EXPECT_EQ(c[0], TPoint3D(0, 0, 0));
    EXPECT_EQ(c[1], TPoint3D(1, 0, 0));
    EXPECT_EQ(c[6], TPoint3D(0, 2, 3));
    EXPECT_EQ(c[7], TPoint3D(1, 2, 3));
    EXPECT_EQ(Unit.Inflate(0.5f).Min, TPoint3D(-0.5f, -0.5f, -0.5f));
    // GetVertexP takes the corner farthest along the direction and GetVertexN the opposite one. A
    // zero component goes to Max in the first and to Min in the second.
    EXPECT_EQ(Unit.GetVertexP({1, -1, 0}), TPoint3D(1, 0, 1));
    EXPECT_EQ(Unit.GetVertexN({1, -1, 0}), TPoint3D(0, 1, 0));
}

TEST(AABB, FacePlanes) {
    // The fourth number follows Normal . X + W = 0: (0, 0, -1, 1) is the plane z = 1. Both planes
    // of an axis share one normal, so the normals do not all point outwards, and callers cannot
    // use the sign as an inside test. The order is z = 0, z = 1, y = 0, y = 1, x = 1, x = 0.
    const TVector3D expected[6] = {{0, 0, -1, 0}, {0, 0, -1, 1}, {0, 1, 0, 0},
                                   {0, 1, 0, -1}, {-1, 0, 0, 1}, {-1, 0, 0, 0}};
    const auto planes = Unit.GetPlanes();
    ASSERT_EQ(planes.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(planes[i], expected[i]) << "plane " << i;
}

TEST(AABB, ContainsIsClosed) {
    EXPECT_TRUE(Unit.Contains(TPoint3D(1, 0.5f, 0)));
    EXPECT_FALSE(Unit.Contains(TPoint3D(1.0001f, 0.5f, 0.5f)));
    EXPECT_TRUE(Unit.Contains(Unit));
    // Sharing faces with the outer box still counts as contained; reaching past a single face, as
    // in the next check, does not.
    EXPECT_TRUE(Unit.Contains(TAABB({0.5f, 0, 0}, {1, 1, 1})));
    EXPECT_FALSE(Unit.Contains(TAABB({0.5f, 0, 0}, {1.5f, 1, 1})));
}

TEST(AABB, ClosestPointIsTheNearestPointOfTheBox) {
    const TAABB b({-1, -1, -1}, {1, 1, 1});
    struct Case {
        TPoint3D from, point;
        float distance;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 0}, 0},                       // the centre
        {{0.5f, -0.25f, 0.9f}, {0.5f, -0.25f, 0.9f}, 0}, // inside: the point itself
        {{5, 0.2f, 0.3f}, {1, 0.2f, 0.3f}, 4},           // off a face: straight onto it, not a corner
        {{0, 4, -5}, {0, 1, -1}, 5},                     // off an edge
        {{3, 3, 3}, {1, 1, 1}, std::sqrt(12.0f)},        // off a corner
    };
    for (const Case &c : cases) {
        TPoint3D pt;
        // Starts at -1 so that a distance of 0 for inside points has to be written by the call.
        float d = -1;
        // Each coordinate is clamped to the box by itself. From (0, 4, -5) the leftovers are 3 on
        // Y and 4 on Z, which gives the distance 5.
        b.GetClosestPointAndDistance(c.from, pt, d);
        EXPECT_TRUE(Near(pt, c.point));
        EXPECT_NEAR(d, c.distance, 1e-6f);
    }
    // Stored unordered, the box is still the same region.
    TPoint3D pt;
    float d;
    TAABB({1, 1, 1}, {-1, -1, -1}).GetClosestPointAndDistance({5, 0, 0}, pt, d);
    EXPECT_TRUE(Near(pt, {1, 0, 0}));
}

TEST(AABB, FarthestPointIsACornerLowestFirst) {
    const TAABB b({-1, -1, -1}, {1, 1, 1});
    TPoint3D pt;
    float d;
    b.GetFarestPointAndDistance({0, 0, 0}, pt, d);
    EXPECT_EQ(pt, TPoint3D(-1, -1, -1)); // all corners tie: corner 0
    EXPECT_NEAR(d, std::sqrt(3.0f), 1e-6f);
    // The four corners at x = -1 are equally far from here, and the lowest index wins again.
    b.GetFarestPointAndDistance({10, 0, 0}, pt, d);
    EXPECT_EQ(pt, TPoint3D(-1, -1, -1));
    // Off centre on all three axes there is no tie: the farthest corner lies on the opposite side
    // of each.
    b.GetFarestPointAndDistance({0.5f, 0.5f, -0.5f}, pt, d);
    EXPECT_EQ(pt, TPoint3D(-1, -1, 1));
}

TEST(AABB, TransformTurnsAndMoves) {
    TAABB moved = Unit;
    moved.Transform({1, 2, 3}, TMat3::Identity);
    EXPECT_EQ(moved.Min, TPoint3D(1, 2, 3));
    EXPECT_EQ(moved.Max, TPoint3D(2, 3, 4));

    // A quarter turn about Z makes the 2-wide, 1-high box 1 wide and 2 high.
    TAABB turned({0, 0, 0}, {2, 1, 1});
    // The turn comes before the move: X runs from -1 to 0 after the turn, then from 9 to 10.
    turned.Transform({10, 0, 0}, TurnZ(std::numbers::pi_v<float> / 2));
    EXPECT_TRUE(Near(turned.Min, {9, 0, 0}, 1e-6f));
    EXPECT_TRUE(Near(turned.Max, {10, 2, 1}, 1e-6f));

    // An eighth turn: the box of the turned corners.
    TAABB diamond({-1, -1, 0}, {1, 1, 1});
    // Corner (1, -1) lands at x = sqrt(2) and corner (1, 1) at y = sqrt(2). The result is again
    // axis-aligned and larger than the turned shape, so turning it back would not restore the
    // original box.
    diamond.Transform({}, TurnZ(std::numbers::pi_v<float> / 4));
    EXPECT_TRUE(Near(diamond.Max, {std::sqrt(2.0f), std::sqrt(2.0f), 1}, 1e-6f));
}

TEST(OBB, CornersEdgesAndBoxes) {
    const TOBB b({1, 2, 3}, {10, 0, 0}, TMat3::Identity);
    const auto c = b.GetCorners();
    // Corner 0 is the one at plus on all axes, whereas TAABB starts at Min. Indices must not be
    // carried over between the two types.
    EXPECT_EQ(c[0], TPoint3D(11, 2, 3));
    EXPECT_EQ(c[1], TPoint3D(9, 2, 3));
    EXPECT_EQ(c[4], TPoint3D(9, -2, -3));
    EXPECT_EQ(c[7], TPoint3D(9, -2, 3));
    const auto edges = b.GetEdges();
    // Every edge joins corners that differ along exactly one axis, and each axis has four edges.
    int perAxis[3] = {};
    for (const TEdge &e : edges) {
        // With the identity orientation edges run along the world axes, so the unchanged
        // components are exactly 0 and can be compared without a tolerance.
        const TPoint3D d = e.Stop - e.Start;
        const int changed = (d.X != 0) + (d.Y != 0) + (d.Z != 0);
        ASSERT_EQ(changed, 1);
        ++perAxis[d.X != 0 ? 0 : d.Y != 0 ? 1 : 2];
    }
    EXPECT_EQ(perAxis[0], 4);
    EXPECT_EQ(perAxis[1], 4);
    EXPECT_EQ(perAxis[2], 4);
    // These three checks pin the order and direction of the edges, which the counts above would
    // not notice.
    EXPECT_EQ(edges[0].Start, c[4]);
    EXPECT_EQ(edges[0].Stop, c[5]);
    EXPECT_EQ(edges[11].Stop, c[6]);

    const TAABB box = b.GetAABB();
    EXPECT_EQ(box.Min, TPoint3D(9, -2, -3));
    EXPECT_EQ(box.Max, TPoint3D(11, 2, 3));
    // The mesh holds one vertex for each corner, in the order of GetCorners. The caller owns it.
    const std::unique_ptr<fmx::TMeshData> mesh = b.ToMeshData();
    ASSERT_EQ(mesh->VertexBuffer().Length(), 8);
    ASSERT_EQ(mesh->IndexBuffer().Length(), 8);
    EXPECT_EQ(mesh->VertexBuffer().Vertices(5), c[5]);
    EXPECT_EQ(mesh->IndexBuffer().Indices(6), 6u);
    // Axes are numbered 0 to 2; any index past them must raise and not read on.
    EXPECT_THROW(b.GetAxis(3), sys::EAssertionFailed);
}

TEST(OBB, ContainsAndClosestPoint) {
    const TMat3 turn = TurnZ(0.6f);
    const TOBB b({2, 1, 0.5f}, {1, 1, 1}, turn);
    // Points are built from the box's own axes, so the half sizes 2, 1 and 0.5 can be read off
    // directly in spite of the turn.
    EXPECT_TRUE(b.Contains(b.Position + turn.ex * 2.0f));
    EXPECT_FALSE(b.Contains(b.Position + turn.ex * 2.01f));
    EXPECT_TRUE(b.Contains(b.Position - turn.ey * 0.99f + turn.ez * 0.5f));
    EXPECT_FALSE(b.Contains(b.Position + turn.ez * 0.51f));

    EXPECT_TRUE(Near(b.ClosestPoint(b.Position + turn.ey * 0.5f), b.Position + turn.ey * 0.5f));
    // Clamping happens along each box axis separately: 5 becomes 2 and 3 becomes 1, the nearest
    // point on an edge.
    EXPECT_TRUE(Near(b.ClosestPoint(b.Position + turn.ex * 5.0f + turn.ey * 3.0f),
                     b.Position + turn.ex * 2.0f + turn.ey * 1.0f, 1e-5f));
}

TEST(Line, ClosestPointAndContains) {
    const TLine l({0, 0, 0}, {2, 0, 0});
    EXPECT_EQ(l.ClosestPoint({1, 5, 0}), TPoint3D(1, 0, 0));
    // The foot of the perpendicular lies past the end, so the answer is held at Stop, and in the
    // next check at Start.
    EXPECT_EQ(l.ClosestPoint({7, 1, 0}), TPoint3D(2, 0, 0));
    EXPECT_EQ(l.ClosestPoint({-3, 1, 0}), TPoint3D(0, 0, 0));
    // A segment of no length has no direction to project on, and a division by its squared length
    // would be 0 / 0. The answer is its single point.
    EXPECT_EQ(TLine({1, 1, 1}, {1, 1, 1}).ClosestPoint({5, 5, 5}), TPoint3D(1, 1, 1));
    EXPECT_TRUE(l.Contains({1, 0, 0}));
    EXPECT_FALSE(l.Contains({1, 1e-3f, 0}));
    EXPECT_TRUE(l.SphereLinetest({1, 1, 0}, 1)); // touching
    EXPECT_FALSE(l.SphereLinetest({1, 1.01f, 0}, 1));
    EXPECT_EQ(l.Length(), 2.0f);
    EXPECT_EQ(l.LengthSq(), 4.0f);
    EXPECT_EQ(l.GetDirection(false), TPoint3D(1, 0, 0));
    // The flag reverses the direction, which is of unit length either way although the segment is
    // 2 long.
    EXPECT_EQ(l.GetDirection(true), TPoint3D(-1, 0, 0));
    EXPECT_EQ(TLine(TEdge{{1, 2, 3}, {4, 5, 6}}).Stop, TPoint3D(4, 5, 6));
}

TEST(Plane, ConstructionAndForms) {
    // From a normal and a point: the plane holds the point whatever the normal's length.
    const TPlane p({0, 2, 0}, {5, 3, 1});
    // The normal is brought to length 1 before the distance is taken. -3 for a plane through y = 3
    // means that this constructor and SignedDistance work with Normal . X + Distance = 0, not with
    // the form Normal . X = Distance used in the tests below.
    EXPECT_EQ(p.Normal, TPoint3D(0, 1, 0));
    EXPECT_EQ(p.Distance, -3.0f);
    EXPECT_EQ(p.SignedDistance({5, 3, 1}), 0.0f);
    EXPECT_EQ(p.SignedDistance({0, 5, 0}), 2.0f);

    // The order of the points sets the facing: (Q - P) x (R - P) points along +Z here.
    const TPlane q({0, 0, 1}, {1, 0, 1}, {0, 1, 1});
    EXPECT_EQ(q.Normal, TPoint3D(0, 0, 1));
    EXPECT_EQ(q.Distance, -1.0f);

    // Given a normal and a number, the constructor stores both as they are, so a plane built this
    // way may have a normal that is not of unit length.
    const TPlane raw({0, 3, 0}, 7.0f);
    EXPECT_EQ(raw.Normal, TPoint3D(0, 3, 0));

    struct Case {
        TVector3D v;
        TPoint3D normal;
        float distance;
    } cases[] = {{{0, 2, 0, 2}, {0, 1, 0}, 2},
                 {{0, 1, 0, 0}, {0, 1, 0}, 0},
                 {{0, 1, 0, 0.00005f}, {0, 1, 0}, 0.00005f}};
    // Only the normal is scaled; the fourth component is carried over as given. The last case
    // makes sure that a tiny distance is kept and not rounded to 0.
    for (const Case &c : cases) {
        const TPlane v(c.v);
        EXPECT_EQ(v.Normal, c.normal);
        EXPECT_EQ(v.Distance, c.distance);
    }
    EXPECT_EQ(TPlane(TVector3D(0, 2, 0, 2)).ToVector3D(), TVector3D(0, 1, 0, 2));
}

TEST(Plane, ContainsAndClosestPoint) {
    // The form Normal . X = Distance: "contains" the plane and everything behind it.
    const TPlane p({0, 1, 0}, 1.0f);
    EXPECT_TRUE(p.Contains({0, 0, 0}));
    EXPECT_TRUE(p.Contains({3, 1, -2}));
    EXPECT_FALSE(p.Contains({0, 1.001f, 0}));
    // The point is 7 - 1 = 6 in front of the plane and moves back by that much along the normal.
    EXPECT_EQ(p.ClosestPoint({3, 7, -2}), TPoint3D(3, 1, -2));
}

TEST(Plane, IntersectsBoxes) {
    const TPlane p({0, 1, 0}, 0.0f);
    // The unit box reaches half its size from its centre.
    struct Case {
        float centreY;
        bool hit;
    } cases[] = {{0, true}, {0.49f, true}, {0.5f, true}, {-0.5f, true}, {0.8f, false}, {-0.51f, false}};
    // The same cube is tested as both box types, so the two overloads must agree, including at
    // 0.5, where it just touches the plane.
    for (const Case &c : cases) {
        const TAABB box({-0.5f, c.centreY - 0.5f, -0.5f}, {0.5f, c.centreY + 0.5f, 0.5f});
        EXPECT_EQ(p.IntersectsWith(box), c.hit) << c.centreY;
        const TOBB obb({0.5f, 0.5f, 0.5f}, {0, c.centreY, 0}, TMat3::Identity);
        EXPECT_EQ(p.IntersectsWith(obb), c.hit) << c.centreY;
    }
    // Turned by 45 degrees the box reaches sqrt(2)/2 * 2 * 0.5 = 0.707.
    const TOBB turned({0.5f, 0.5f, 0.5f}, {0, 0.7f, 0}, TurnZ(std::numbers::pi_v<float> / 4));
    // A centre at 0.7 is within the reach of 0.707, and 0.72 below is not. Unturned, the box would
    // reach only 0.5 and both would miss.
    EXPECT_TRUE(p.IntersectsWith(turned));
    EXPECT_FALSE(
        p.IntersectsWith(TOBB({0.5f, 0.5f, 0.5f}, {0, 0.72f, 0}, TurnZ(std::numbers::pi_v<float> / 4))));
}

TEST(Plane, IntersectsPlanesUnlessParallelAndApart) {
    const TPlane p({0, 1, 0}, 1.0f);
    struct Case {
        TPlane other;
        bool hit;
    } cases[] = {
        {{{1, 0, 0}, 1.0f}, true},   // perpendicular
        {{{0, 1, 1}, 0.0f}, true},   // crossing at an angle
        {{{0, 1, 0}, 1.0f}, true},   // the same plane
        {{{0, -1, 0}, -1.0f}, true}, // the same plane, facing the other way
        {{{0, 2, 0}, 2.0f}, true},   // the same plane, longer normal
        {{{0, 1, 0}, 1.5f}, false},  // parallel, apart
        {{{0, -1, 0}, 1.0f}, false}, // parallel, apart, facing the other way
    };
    // Distances can be compared only after allowing for length and facing: 2y = 2 and -y = -1 are
    // both the plane y = 1, while -y = 1 is y = -1.
    for (const Case &c : cases) {
        EXPECT_EQ(p.IntersectsWith(c.other), c.hit) << c.other.Normal.X << " " << c.other.Normal.Y << " "
                                                    << c.other.Normal.Z << " " << c.other.Distance;
        // Asked the other way round as well, so that the longer or reversed normal is also on the
        // calling side.
        EXPECT_EQ(c.other.IntersectsWith(p), c.hit);
    }
}
