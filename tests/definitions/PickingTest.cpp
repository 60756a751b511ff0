// Ray casts on mesh definitions: the winding rule, the caller's space, the octree against the triangle-by-
// triangle path, and the life cycle of the octree.
#include "lib/definitions/Velmora.DefTypes.h"
#include "lib/utils/Velmora.Utils.Geometry.Octree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace velmora {
namespace {

using fmx::TMatrix3D;
using fmx::TPoint3D;

// The indices go in first: the setters refuse an index past vertices already there, and a test of a
// triangle naming a missing vertex needs a mesh that holds one.
void SetGeometry(TMeshDef &def, const std::vector<TPoint3D> &points, const std::vector<uint32_t> &indices) {
    def.AddIndices(indices, 0, static_cast<int>(indices.size()), 0);
    fmx::TVertexBuffer vertices({fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal},
                                static_cast<int>(points.size()));
    for (size_t i = 0; i < points.size(); ++i)
        vertices.SetVertices(static_cast<int>(i), points[i]);
    def.SetVertices(&vertices);
    def.BoundingBoxChanged();
}

// A unit quad at z = 0 whose triangles' (P1 - P0) x (P2 - P0) points to -Z, or to +Z when flipped.
void SetQuad(TMeshDef &def, bool flipped) {
    std::vector<uint32_t> indices = {0, 2, 1, 0, 3, 2};
    if (flipped)
        indices = {0, 1, 2, 0, 2, 3};
    SetGeometry(def, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, indices);
}

void ExpectPoint(const TPoint3D &actual, const TPoint3D &expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.X, expected.X, tolerance);
    EXPECT_NEAR(actual.Y, expected.Y, tolerance);
    EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

TEST(MeshPicking, QuadIsHitOnlyAlongItsWindingWithAndWithoutOctree) {
    for (const bool octree : {false, true}) {
        SCOPED_TRACE(octree ? "octree" : "triangles");
        TMeshDef front, back;
        SetQuad(front, false);
        SetQuad(back, true);
        if (octree) {
            front.AcquireBVH();
            back.AcquireBVH();
            ASSERT_NE(front.BVH(), nullptr);
        }
        TPoint3D point, normal;
        ASSERT_TRUE(front.RayCastIntersect({0.25f, 0.25f, 5}, {0, 0, -1}, TMatrix3D::Identity, point, normal));
        ExpectPoint(point, {0.25f, 0.25f, 0});
        ExpectPoint(normal, {0, 0, 1});
        EXPECT_FALSE(back.RayCastIntersect({0.25f, 0.25f, 5}, {0, 0, -1}, TMatrix3D::Identity, point, normal));
    }
}

// The normal is a direction: the translation of the transformation must not bend it.
TEST(MeshPicking, TranslatedTransformGivesCallerSpacePointAndUnbentNormal) {
    const TMatrix3D moved = TMatrix3D::CreateTranslation({10, 0, 0});
    for (const bool octree : {false, true}) {
        SCOPED_TRACE(octree ? "octree" : "triangles");
        TMeshDef def;
        SetQuad(def, false);
        if (octree)
            def.AcquireBVH();
        TPoint3D point, normal;
        ASSERT_TRUE(def.RayCastIntersect({10.25f, 0.25f, 5}, {0, 0, -1}, moved, point, normal));
        ExpectPoint(point, {10.25f, 0.25f, 0});
        ExpectPoint(normal, {0, 0, 1});
        EXPECT_FALSE(def.RayCastIntersect({0.25f, 0.25f, 5}, {0, 0, -1}, moved, point, normal));
    }
}

// Under a non-uniform scale a normal turned as a direction leans off its face; it must stay perpendicular to
// the transformed surface, whose edges come from the scene geometry (the quad's corners moved by the matrix).
TEST(MeshPicking, NormalStaysPerpendicularUnderNonUniformScale) {
    const TMatrix3D m = TMatrix3D::CreateRotationY(0.6f) * TMatrix3D::CreateScaling({4, 1, 1}) *
                        TMatrix3D::CreateTranslation({2, 0, 0});
    const TPoint3D origin = TPoint3D(0, 0, 0) * m;
    const TPoint3D edgeX = TPoint3D(1, 0, 0) * m - origin, edgeY = TPoint3D(0, 1, 0) * m - origin;
    // The quad's front faces +Z; the matrix does not mirror, so its front faces edgeX x edgeY.
    const TPoint3D facing = edgeX.CrossProduct(edgeY).Normalize();
    const TPoint3D target = TPoint3D(0.7f, 0.2f, 0) * m;
    for (const bool octree : {false, true}) {
        SCOPED_TRACE(octree ? "octree" : "triangles");
        TMeshDef def;
        SetQuad(def, false);
        if (octree)
            def.AcquireBVH();
        TPoint3D point, normal;
        ASSERT_TRUE(def.RayCastIntersect(target + facing * 5, -facing, m, point, normal));
        ExpectPoint(point, target, 1e-4f);
        EXPECT_NEAR(normal.DotProduct(edgeX.Normalize()), 0.0f, 1e-5f);
        EXPECT_NEAR(normal.DotProduct(edgeY.Normalize()), 0.0f, 1e-5f);
        ExpectPoint(normal, facing);
    }
}

// The definition's own transformation is its control's placement: a cast in the definition's space meets
// the stored triangles, whichever path answers (the box test used to take the moved box and miss).
TEST(MeshPicking, OwnTransformationDoesNotMoveTheTriangles) {
    for (const bool octree : {false, true}) {
        SCOPED_TRACE(octree ? "octree" : "triangles");
        TMeshDef def;
        SetQuad(def, false);
        def.SetTransform(TMatrix3D::CreateTranslation({50, 0, 0}));
        def.BoundingBoxChanged();
        if (octree)
            def.AcquireBVH();
        TPoint3D point, normal;
        ASSERT_TRUE(def.RayCastIntersect({0.7f, 0.2f, 5}, {0, 0, -1}, TMatrix3D::Identity, point, normal));
        ExpectPoint(point, {0.7f, 0.2f, 0});
        EXPECT_FALSE(def.RayCastIntersect({50.7f, 0.2f, 5}, {0, 0, -1}, TMatrix3D::Identity, point, normal));
    }
}

TEST(MeshPicking, NoGeometryAndSkippedTriangles) {
    TMeshDef empty;
    TPoint3D point{1, 1, 1}, normal{1, 1, 1};
    EXPECT_FALSE(empty.RayCastIntersect({0, 0, 5}, {0, 0, -1}, TMatrix3D::Identity, point, normal));
    ExpectPoint(point, {});
    ExpectPoint(normal, {});

    // A triangle naming a vertex that does not exist is skipped; the next one still answers.
    TMeshDef def;
    SetGeometry(def, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {0, 2, 7, 0, 2, 1});
    ASSERT_TRUE(def.RayCastIntersect({0.75f, 0.25f, 5}, {0, 0, -1}, TMatrix3D::Identity, point, normal));
    ExpectPoint(point, {0.75f, 0.25f, 0});
}

// A flat and a tilted triangle meet the ray at the same point: the earlier in the index list answers,
// which shows in the normal.
TEST(MeshPicking, TiesKeepTheEarlierTriangle) {
    const std::vector<TPoint3D> points = {{0, 0, 0},  {1, 0, 0},         {1, 1, 0},
                                          {0, -1, -0.375f}, {2, -1, 0.625f}, {0, 2, -0.375f}};
    for (const bool flatFirst : {true, false}) {
        SCOPED_TRACE(flatFirst ? "flat first" : "tilted first");
        TMeshDef def;
        SetGeometry(def, points, flatFirst ? std::vector<uint32_t>{0, 2, 1, 3, 5, 4}
                                           : std::vector<uint32_t>{3, 5, 4, 0, 2, 1});
        TPoint3D point, normal;
        ASSERT_TRUE(def.RayCastIntersect({0.75f, 0.25f, 5}, {0, 0, -1}, TMatrix3D::Identity, point, normal));
        ExpectPoint(point, {0.75f, 0.25f, 0});
        if (flatFirst)
            ExpectPoint(normal, {0, 0, 1});
        else
            ExpectPoint(normal, TPoint3D(-1, 0, 2).Normalize());
    }
}

TEST(MeshPicking, OctreeLifeCycle) {
    TMeshDef def;
    SetQuad(def, false);
    auto sub = std::make_unique<TMeshDef>(&def);
    SetQuad(*sub, false);
    TMeshDef *child = def.AddMesh(std::move(sub));

    def.AcquireBVH();
    TBVHGeometry *own = def.BVH();
    ASSERT_NE(own, nullptr);
    ASSERT_NE(child->BVH(), nullptr);
    child->ReleaseBVH();
    def.AcquireBVH();
    EXPECT_EQ(def.BVH(), own) << "an existing octree is kept";
    EXPECT_NE(child->BVH(), nullptr) << "a missing one of a sub-mesh is built";

    // After an update the octree answers on the new geometry: the quad moved to z = -2.
    SetGeometry(def, {{0, 0, -2}, {1, 0, -2}, {1, 1, -2}, {0, 1, -2}}, {0, 2, 1, 0, 3, 2});
    def.UpdateBVH();
    TPoint3D point, normal;
    ASSERT_TRUE(def.RayCastIntersect({0.5f, 0.5f, 5}, {0, 0, -1}, TMatrix3D::Identity, point, normal));
    ExpectPoint(point, {0.5f, 0.5f, -2});

    def.ReleaseBVH();
    EXPECT_EQ(def.BVH(), nullptr);
    EXPECT_EQ(child->BVH(), nullptr);
}

// A UV sphere of radius 1 about `centre`, its triangles wound so that rays from outside hit them.
void SetSphere(TMeshDef &def, const TPoint3D &centre) {
    constexpr int rings = 16, segments = 24;
    std::vector<TPoint3D> points;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s <= segments; ++s) {
            const double theta = std::numbers::pi * r / rings, phi = 2 * std::numbers::pi * s / segments;
            points.push_back(centre + TPoint3D(static_cast<float>(std::sin(theta) * std::cos(phi)),
                                               static_cast<float>(std::cos(theta)),
                                               static_cast<float>(std::sin(theta) * std::sin(phi))));
        }
    std::vector<uint32_t> indices;
    for (uint32_t r = 0; r < rings; ++r)
        for (uint32_t s = 0; s < segments; ++s) {
            const uint32_t a = r * (segments + 1) + s, b = a + segments + 1;
            for (uint32_t i : {a, b, a + 1, a + 1, b, b + 1})
                indices.push_back(i);
        }
    SetGeometry(def, points, indices);
}

// A cube of edge 2 about `centre`, every face wound to be hit from outside.
void SetCube(TMeshDef &def, const TPoint3D &centre) {
    std::vector<TPoint3D> points;
    for (int k = 0; k < 8; ++k)
        points.push_back(centre + TPoint3D(k & 1 ? 1.f : -1.f, k & 2 ? 1.f : -1.f, k & 4 ? 1.f : -1.f));
    // Each face's corners counter-clockwise seen from outside, split into two triangles and then reversed
    // so that (P1 - P0) x (P2 - P0) points inwards.
    const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::vector<uint32_t> indices;
    for (const auto &f : faces)
        for (uint32_t i : {f[0], f[1], f[2], f[0], f[2], f[3]})
            indices.push_back(i);
    SetGeometry(def, points, indices);
}

// The octree must answer exactly what a plain test of every triangle answers, in the caller's space.
void ExpectOctreeEqualsBruteForce(const std::function<void(TMeshDef &, const TPoint3D &)> &make) {
    const TPoint3D centre{0.5f, -0.25f, 0.75f};
    TMeshDef brute, tree;
    make(brute, centre);
    make(tree, centre);
    tree.AcquireBVH();
    // A transformation with rotation, uniform scale and translation.
    const TMatrix3D transform = TMatrix3D::CreateRotationY(0.6f) * TMatrix3D::CreateScaling({2, 2, 2}) *
                                TMatrix3D::CreateTranslation({3, -1, 2});
    const TPoint3D worldCentre = centre * transform;

    std::mt19937 random(29);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int hits = 0;
    for (int i = 0; i < 400; ++i) {
        const TPoint3D start = worldCentre + TPoint3D(unit(random), unit(random), unit(random)).Normalize() * 8.0f;
        const TPoint3D aim = worldCentre + TPoint3D(unit(random), unit(random), unit(random)) * 1.5f;
        const TPoint3D dir = aim - start;
        TPoint3D p1, n1, p2, n2;
        const bool h1 = brute.RayCastIntersect(start, dir, transform, p1, n1);
        const bool h2 = tree.RayCastIntersect(start, dir, transform, p2, n2);
        ASSERT_EQ(h1, h2) << "ray " << i;
        if (!h1)
            continue;
        ++hits;
        ExpectPoint(p2, p1, 1e-4f);
        ExpectPoint(n2, n1, 1e-4f);
        EXPECT_NEAR(start.Distance(p2), start.Distance(p1), 1e-4f);
        EXPECT_NEAR(n1.Length(), 1.0f, 1e-5f);
        // Seen from outside the surface faces the ray: the normal points back against it.
        EXPECT_LT(n1.X * dir.X + n1.Y * dir.Y + n1.Z * dir.Z, 0.0f);
    }
    EXPECT_GT(hits, 100);
}

TEST(MeshPicking, OctreeEqualsBruteForceOnSphere) {
    ExpectOctreeEqualsBruteForce(SetSphere);
}

TEST(MeshPicking, OctreeEqualsBruteForceOnCube) {
    ExpectOctreeEqualsBruteForce(SetCube);
}

} // namespace
} // namespace velmora
