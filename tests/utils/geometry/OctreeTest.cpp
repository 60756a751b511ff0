// The triangle soup of a mesh and its octree: building, nearest hits against brute force, box queries.
#include "lib/utils/Velmora.Utils.Geometry.Octree.h"
#include "platform/sys/Exceptions.h"

#include "TestMeshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace velmora;
using velmora::test::BruteForceRaycast;
using velmora::test::TMeshArrays;
using velmora::test::TMeshBuffers;

namespace {

TRaycastData Ray(const TPoint3D &start, const TPoint3D &dir) {
    TRaycastData r;
    r.Set(start, dir, 0);
    return r;
}

// Leaves listing at least one triangle, and the total of all nodes.
void Count(const TBVHNode &node, int &filledLeaves, int &nodes) {
    ++nodes;
    if (node.Children.empty())
        filledLeaves += node.NumTriangles > 0;
    for (const TBVHNode &child : node.Children)
        Count(child, filledLeaves, nodes);
}

bool SameTree(const TBVHNode &a, const TBVHNode &b) {
    if (a.Bounds.Min != b.Bounds.Min || a.Bounds.Max != b.Bounds.Max || a.Triangles != b.Triangles ||
        a.Children.size() != b.Children.size())
        return false;
    for (size_t i = 0; i < a.Children.size(); ++i)
        if (!SameTree(a.Children[i], b.Children[i]))
            return false;
    return true;
}

// The geometry of the arrays, through the platform's buffers.
std::unique_ptr<TBVHGeometry> Geometry(const TMeshArrays &mesh,
                                       const TMatrix3D &local = TMatrix3D::Identity) {
    const TMeshBuffers buffers(mesh);
    return std::make_unique<TBVHGeometry>(&buffers.Vertices, &buffers.Indices, local);
}

void ExpectSameHitsAsBruteForce(const TMeshArrays &mesh, unsigned seed) {
    auto owned = Geometry(mesh, TMatrix3D::CreateScaling({2, 1, 1.5f}) * TMatrix3D::CreateRotationY(0.3f));
    TBVHGeometry &geometry = *owned;
    AccelerateMeshGeometry(&geometry);
    ASSERT_TRUE(geometry.Accelerator);
    int hits = 0;
    for (const TRaycastData &ray : velmora::test::RandomRays(2000, seed)) {
        TRaycastResult fast, slow;
        const bool hit = geometry.Raycast(ray, fast);
        ASSERT_EQ(hit, BruteForceRaycast(geometry.Triangles, ray, slow))
            << "ray " << ray.Start.X << " " << ray.Start.Y << " " << ray.Start.Z;
        if (!hit)
            continue;
        ++hits;
        EXPECT_NEAR(fast.T, slow.T, 1e-5f * slow.T);
        EXPECT_EQ(fast.Hit, true);
        EXPECT_NEAR(fast.Point.Distance(slow.Point), 0.0f, 1e-5f);
    }
    EXPECT_GT(hits, 500);
}

void DropLeafSearches(TBVHNode &node) {
    node.Search.reset();
    for (TBVHNode &child : node.Children)
        DropLeafSearches(child);
}

} // namespace

TEST(MeshGeometry, FromIndexedBuffers) {
    TMeshArrays mesh;
    mesh.Vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    mesh.Indices = {0, 1, 2, 2, 1, 3, 0};
    const auto gOwned = Geometry(mesh, TMatrix3D::CreateTranslation({0, 0, 5}));
    TBVHGeometry &g = *gOwned;
    ASSERT_EQ(g.NumTriangles, 2); // the seventh index is ignored
    ASSERT_EQ(g.Triangles.size(), 2u);
    // Corners in reversed index order, already transformed.
    EXPECT_EQ(g.Triangles[0].A, TPoint3D(0, 1, 5));
    EXPECT_EQ(g.Triangles[0].B, TPoint3D(1, 0, 5));
    EXPECT_EQ(g.Triangles[0].C, TPoint3D(0, 0, 5));
    EXPECT_FALSE(g.Accelerator);

    // So the stored normal is (0, 0, -1): hit from below, not from above.
    EXPECT_EQ(g.Triangles[0].Raycast(Ray({0.25f, 0.25f, 4}, {0, 0, 1})), 1.0f);
    EXPECT_EQ(g.Triangles[0].Raycast(Ray({0.25f, 0.25f, 6}, {0, 0, -1})), -1.0f);

    const std::unique_ptr<fmx::TMeshData> back = g.ToMeshData();
    ASSERT_EQ(back->VertexBuffer().Length(), 6);
    ASSERT_EQ(back->IndexBuffer().Length(), 6);
    EXPECT_EQ(back->VertexBuffer().Vertices(3), g.Triangles[1].A);
    EXPECT_EQ(back->IndexBuffer().Indices(5), 5u);
    TBVHGeometry &mutableGeometry = g;
    EXPECT_EQ(*mutableGeometry.GetVertex(5), g.Triangles[1].C);

    // A missing buffer gives an empty geometry.
    const TMeshBuffers buffers(mesh);
    EXPECT_EQ(TBVHGeometry(nullptr, &buffers.Indices, TMatrix3D::Identity).NumTriangles, 0);
    EXPECT_EQ(TBVHGeometry(&buffers.Vertices, nullptr, TMatrix3D::Identity).NumTriangles, 0);
}

TEST(MeshGeometry, LargeMeshesNumberTheirCornersIn32Bits) {
    const auto g = Geometry(velmora::test::SubdividedCube(48)); // 27,648 triangles, 82,944 corners
    const std::unique_ptr<fmx::TMeshData> mesh = g->ToMeshData();
    ASSERT_EQ(mesh->IndexBuffer().Length(), 3 * g->NumTriangles);
    EXPECT_EQ(mesh->IndexBuffer().Format(), fmx::TIndexFormat::UInt32);
    EXPECT_EQ(mesh->IndexBuffer().Indices(70000), 70000u);
    EXPECT_EQ(mesh->VertexBuffer().Vertices(70000), g->Triangles[70000 / 3].Points(70000 % 3));
}

TEST(MeshGeometry, TooFewIndicesGiveAnEmptyGeometry) {
    TMeshArrays mesh;
    mesh.Vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.Indices = {0, 1};
    const auto gOwned = Geometry(mesh, TMatrix3D::Identity);
    TBVHGeometry &g = *gOwned;
    EXPECT_EQ(g.NumTriangles, 0);
    AccelerateMeshGeometry(&g);
    EXPECT_FALSE(g.Accelerator);
    TRaycastResult res;
    res.Hit = true;
    res.T = 3;
    EXPECT_FALSE(g.Raycast(Ray({0, 0, 1}, {0, 0, -1}), res));
    EXPECT_FALSE(res.Hit);
    EXPECT_EQ(res.T, 0.0f);
    AccelerateMeshGeometry(nullptr);
    FreeMeshGeometry(nullptr);
}

TEST(MeshGeometry, BadIndexRaisesAndBuildsNothing) {
    TMeshArrays mesh;
    mesh.Vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.Indices = {0, 1, 2, 0, 3, 1};
    EXPECT_THROW(Geometry(mesh), sys::EArgumentOutOfRangeException);
}

TEST(Octree, OppositeCornerTrianglesFillTwoOctants) {
    TMeshArrays mesh;
    mesh.Vertices = {{-1, -1, -1}, {-0.8f, -1, -1}, {-1, -0.8f, -1}, {1, 1, 1}, {0.8f, 1, 1}, {1, 0.8f, 1}};
    mesh.Indices = {0, 1, 2, 3, 4, 5};
    const auto gOwned = Geometry(mesh, TMatrix3D::Identity);
    TBVHGeometry &g = *gOwned;
    AccelerateMeshGeometry(&g);
    ASSERT_TRUE(g.Accelerator);
    const TBVHNode &root = *g.Accelerator;
    EXPECT_EQ(root.NumTriangles, 0);
    EXPECT_TRUE(root.Triangles.empty());
    ASSERT_EQ(root.Children.size(), 8u);
    for (int k = 0; k < 8; ++k) {
        const bool filled = k == 4 || k == 3;
        EXPECT_EQ(root.Children[k].Children.empty(), !filled) << k;
        EXPECT_EQ(root.Children[k].Geometry, &g) << k;
    }
    EXPECT_EQ(root.Children[4].Bounds.Min, TPoint3D(-1, -1, -1));
    EXPECT_EQ(root.Children[3].Bounds.Max, TPoint3D(1, 1, 1));
    // Three levels below the root: the triangles end in leaves of an eighth of the root's size.
    int leaves = 0, nodes = 0;
    Count(root, leaves, nodes);
    EXPECT_EQ(leaves, 2);
    EXPECT_EQ(nodes, 1 + 8 + 16 + 16);

    // Each triangle faces -Z (reversed corners): hit from below.
    for (const TTriangle &t : g.Triangles) {
        const TPoint3D target = t.Center();
        const TRaycastData ray = Ray(target - TPoint3D(0.1f, 0, 3), TPoint3D(0.1f, 0, 3));
        TRaycastResult viaTree, direct;
        ASSERT_TRUE(g.Raycast(ray, viaTree));
        ASSERT_TRUE(t.Raycast(ray, &direct));
        EXPECT_EQ(viaTree.T, direct.T);
        EXPECT_EQ(viaTree.Point, direct.Point);
        EXPECT_EQ(viaTree.Normal, TPoint3D(0, 0, -1));
    }
}

TEST(Octree, StraddlingAndFlatMeshes) {
    // One triangle across the plane X = 0 is listed on both sides; the mesh is flat (all Z equal).
    TMeshArrays mesh;
    mesh.Vertices = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}, {-1, 0.9f, 0}, {-0.9f, 1, 0}, {-1, 1, 0}};
    mesh.Indices = {0, 2, 1, 3, 5, 4};
    const auto gOwned = Geometry(mesh, TMatrix3D::Identity);
    TBVHGeometry &g = *gOwned;
    AccelerateMeshGeometry(&g);
    ASSERT_TRUE(g.Accelerator);
    int listedLeft = 0, listedRight = 0;
    for (const TBVHNode &child : g.Accelerator->Children) {
        int leaves = 0, nodes = 0;
        Count(child, leaves, nodes);
        (child.Bounds.Max.X <= 0 ? listedLeft : listedRight) += leaves;
    }
    EXPECT_GT(listedLeft, 0);
    EXPECT_GT(listedRight, 0);
    TRaycastResult res;
    ASSERT_TRUE(g.Raycast(Ray({0, -0.5f, 2}, {0, 0, -1}), res)); // on the splitting plane X = 0
    EXPECT_EQ(res.T, 2.0f);
    EXPECT_EQ(res.Point, TPoint3D(0, -0.5f, 0));
    EXPECT_FALSE(g.Raycast(Ray({0, -0.5f, -2}, {0, 0, 1}), res)); // its back
}

TEST(Octree, TrianglesOnTheFacesOfTheMeshBox) {
    // Y spans [-85.19, -48.73]: rebuilt as centre + half extent, the top face of the upper octants rounds to
    // just below -48.73, and the triangle lying in that face used to fall into no octant at all.
    const float low = -0x1.54c2bep+6f, high = -0x1.85d4b2p+5f;
    TBVHGeometry g;
    g.Triangles = {TTriangle({0, low, 0}, {1, low, 0}, {0, low, 1}),     // sets the bottom, faces -Y
                   TTriangle({0, high, 0}, {0, high, 1}, {1, high, 0})}; // the top face, faces +Y
    g.NumTriangles = 2;
    AccelerateMeshGeometry(&g);
    ASSERT_TRUE(g.Accelerator);
    EXPECT_EQ(g.Accelerator->Bounds.Max.Y, high);

    TRaycastResult res;
    ASSERT_TRUE(g.Raycast(Ray({0.25f, 0, 0.25f}, {0, -1, 0}), res));
    EXPECT_EQ(res.Point.Y, high);
    ASSERT_TRUE(g.Raycast(Ray({0.25f, -100, 0.25f}, {0, 1, 0}), res));
    EXPECT_EQ(res.Point.Y, low);
    EXPECT_TRUE(g.IntersectsWith(TAABB({0.2f, -50, 0.2f}, {0.3f, -40, 0.3f})));
    EXPECT_TRUE(g.IntersectsWith(TAABB({0.2f, -90, 0.2f}, {0.3f, -85, 0.3f})));
}

TEST(Octree, SliversSeenFromAfar) {
    // Slivers a few thousandths wide and 200 long, cast at from 100 away: the quick rejection inside the
    // leaves computes the weights with an error of a few hundredths here, and a fixed slack of 1e-3 threw
    // away hits the triangle's own cast accepts.
    struct Case {
        TTriangle triangle;
        TPoint3D start, dir;
    } cases[] = {
        {TTriangle({0x1.9p+6f, 0x1.9p+6f, 0x1.9p+6f}, {0x1.9p+6f, 0x1.9p+6f, 0x1.8fff08p+6f},
                   {0x1.cc24p+5f, -0x1.538fd8p+6f, -0x1.3ead4p+6f}),
         {-0x1.da3d98p+5f, -0x1.3b4b4cp+6f, -0x1.3b4b4cp+6f},
         {0x1.26c93ap+7f, 0x1.70ed4p+6f, 0x1.7c133p+6f}},
        {TTriangle({0x1.9p+6f, 0x1.9p+6f, 0x1.9p+6f}, {0x1.9p+6f, 0x1.9p+6f, 0x1.8ffcep+6f},
                   {-0x1.85d8p+4f, -0x1.740bcp+6f, 0x1.9p+6f}),
         {-0x1.3b4b4cp+6f, -0x1.3b4b4cp+6f, -0x1.3b4b4cp+6f},
         {0x1.f22e2p+6f, 0x1.5f958ap+6f, 0x1.7de13p+7f}},
    };
    for (const Case &c : cases) {
        TBVHGeometry g;
        g.Triangles = {c.triangle, TTriangle({-100, -100, -100}, {-99, -100, -100}, {-100, -99, -100})};
        g.NumTriangles = 2;
        AccelerateMeshGeometry(&g);
        TRaycastResult expected, res;
        ASSERT_TRUE(BruteForceRaycast(g.Triangles, Ray(c.start, c.dir), expected));
        ASSERT_TRUE(g.Raycast(Ray(c.start, c.dir), res));
        EXPECT_EQ(res.T, expected.T);
        EXPECT_EQ(res.Point, expected.Point);
    }
}

TEST(Octree, NearestOfSeveralHits) {
    // Two facing-up triangles on one vertical ray, at heights 1 and 0, in different octants.
    TMeshArrays mesh;
    mesh.Vertices = {{-1, -1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 1}, {-1, 1, 1}, {1, -1, 1}, {1, 1, -1}};
    mesh.Indices = {0, 1, 2, 3, 4, 5, 6, 6, 6};
    const auto gOwned = Geometry(mesh, TMatrix3D::Identity);
    TBVHGeometry &g = *gOwned;
    AccelerateMeshGeometry(&g);
    TRaycastResult res;
    ASSERT_TRUE(g.Raycast(Ray({-0.5f, -0.5f, 3}, {0, 0, -1}), res));
    EXPECT_EQ(res.T, 2.0f);
    EXPECT_EQ(res.Point, TPoint3D(-0.5f, -0.5f, 1));
    ASSERT_TRUE(g.Raycast(Ray({-0.5f, -0.5f, 0.5f}, {0, 0, -1}), res)); // starting between them
    EXPECT_EQ(res.T, 0.5f);
}

// A node put together by hand may split into more than the octree's eight children: every child is
// still searched, the nearest last in the list here.
TEST(Octree, AHandMadeNodeWithMoreThanEightChildren) {
    TMeshArrays mesh;
    for (uint32_t k = 0; k < 12; ++k) {
        const float z = 0.1f * static_cast<float>(k);
        mesh.Vertices.insert(mesh.Vertices.end(), {{-1, -1, z}, {-1, 1, z}, {1, -1, z}});
        mesh.Indices.insert(mesh.Indices.end(), {3 * k, 3 * k + 1, 3 * k + 2});
    }
    const auto gOwned = Geometry(mesh, TMatrix3D::Identity);
    TBVHNode root(gOwned.get());
    root.Bounds = TAABB(TPoint3D(-1, -1, 0), TPoint3D(1, 1, 1.1f));
    for (int32_t k = 0; k < 12; ++k) {
        TBVHNode &leaf = root.Children.emplace_back(gOwned.get());
        const float z = 0.1f * static_cast<float>(k);
        leaf.Bounds = TAABB(TPoint3D(-1, -1, z), TPoint3D(1, 1, z));
        leaf.NumTriangles = 1;
        leaf.Triangles = {k};
    }
    TRaycastResult res;
    ASSERT_TRUE(root.Raycast(Ray({-0.5f, -0.5f, 3}, {0, 0, -1}), res));
    EXPECT_NEAR(res.T, 3 - 1.1f, 1e-5f);
    EXPECT_NEAR(res.Point.Distance(TPoint3D(-0.5f, -0.5f, 1.1f)), 0.0f, 1e-5f);
}

TEST(Octree, SameNearestHitAsBruteForceOnACube) {
    ExpectSameHitsAsBruteForce(velmora::test::SubdividedCube(12), 1);
}

TEST(Octree, SameNearestHitAsBruteForceOnASphere) {
    ExpectSameHitsAsBruteForce(velmora::test::UVSphere(24, 32), 2);
}

// A soup of overlapping triangles of every size and direction, half of them facing away from any given ray:
// nearest hits, ties and back faces are all the octree's to get right.
TEST(Octree, SameNearestHitAsBruteForceOnARandomSoup) {
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> centre(-0.7f, 0.9f), corner(-0.25f, 0.25f), size(0.05f, 1.0f);
    velmora::test::TMeshArrays soup;
    for (uint32_t t = 0; t < 3000; ++t) {
        const TPoint3D c(centre(rng), 0.8f * centre(rng), centre(rng));
        const float s = size(rng) * size(rng);
        for (int k = 0; k < 3; ++k) {
            soup.Vertices.push_back(c + TPoint3D(corner(rng), corner(rng), corner(rng)) * s);
            soup.Indices.push_back(3 * t + static_cast<uint32_t>(k));
        }
    }
    ExpectSameHitsAsBruteForce(soup, 5);
}

// Broken vertices (NaN, infinities) make only their own triangles unpickable: the rest of the mesh is hit
// as before, through the octree and its plain lists alike, and box queries agree with and without it.
TEST(Octree, NonFiniteTrianglesAreSkippedEverywhere) {
    TMeshArrays mesh = velmora::test::UVSphere(24, 32);
    const float broken[] = {NAN, INFINITY, -INFINITY};
    for (size_t i = 0; i < mesh.Vertices.size(); i += 97) {
        const float value = broken[(i / 97) % 3];
        (i % 2 ? mesh.Vertices[i].Y : mesh.Vertices[i].X) = value;
    }
    auto owned = Geometry(mesh);
    TBVHGeometry &g = *owned;
    int unpickable = 0;
    for (const TTriangle &t : g.Triangles)
        unpickable += !IsPickable(t);
    ASSERT_GT(unpickable, 10);
    AccelerateMeshGeometry(&g);
    ASSERT_TRUE(g.Accelerator);
    for (const TPoint3D &corner : {g.Accelerator->Bounds.Min, g.Accelerator->Bounds.Max})
        EXPECT_TRUE(std::isfinite(corner.X) && std::isfinite(corner.Y) && std::isfinite(corner.Z));
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            DropLeafSearches(*g.Accelerator);
        int hits = 0;
        for (const TRaycastData &ray : velmora::test::RandomRays(1000, 3)) {
            TRaycastResult fast, slow;
            const bool hit = g.Raycast(ray, fast);
            ASSERT_EQ(hit, BruteForceRaycast(g.Triangles, ray, slow));
            if (hit) {
                EXPECT_NEAR(fast.T, slow.T, 1e-5f * slow.T);
                ++hits;
            }
        }
        EXPECT_GT(hits, 300) << pass;
    }
    // Box queries answer the same with and without the octree.
    auto bare = Geometry(mesh);
    const TAABB around({-0.05f, -0.05f, 0.95f}, {0.05f, 0.05f, 1.05f});
    for (const TAABB &box : {around, TAABB({-2, -2, -2}, {2, 2, 2}), TAABB({5, 5, 5}, {6, 6, 6})})
        EXPECT_EQ(g.IntersectsWith(box), bare->IntersectsWith(box));
    TBVHGeometry allBroken(nullptr, nullptr, TMatrix3D::Identity);
    allBroken.Triangles = {TTriangle({NAN, 0, 0}, {1, 0, 0}, {0, 1, 0})};
    allBroken.NumTriangles = 1;
    AccelerateMeshGeometry(&allBroken);
    TRaycastResult none;
    EXPECT_FALSE(allBroken.Raycast(Ray({0.2f, 0.2f, 1}, {0, 0, -1}), none));
    EXPECT_FALSE(allBroken.IntersectsWith(TAABB({-10, -10, -10}, {10, 10, 10})));
}

// Finite coordinates so large that centroids or their spread overflow to infinity (a corrupt or badly
// scaled file) still build a tree: the rest of the mesh is hit as before.
TEST(Octree, HugeFiniteCoordinatesBuildAndSearch) {
    TMeshArrays mesh = velmora::test::UVSphere(24, 32);
    for (const float x : {3e38f, -3e38f, 1e38f, -1e38f}) {
        const auto base = static_cast<uint32_t>(mesh.Vertices.size());
        mesh.Vertices.insert(mesh.Vertices.end(), {{x, 0, 0}, {x, 1, 0}, {x, 0, 1}});
        mesh.Indices.insert(mesh.Indices.end(), {base, base + 1, base + 2});
    }
    auto owned = Geometry(mesh);
    TBVHGeometry &g = *owned;
    AccelerateMeshGeometry(&g);
    ASSERT_TRUE(g.Accelerator);
    int hits = 0;
    for (const TRaycastData &ray : velmora::test::RandomRays(1000, 4)) {
        TRaycastResult fast, slow;
        const bool hit = g.Raycast(ray, fast);
        if (!BruteForceRaycast(g.Triangles, ray, slow) || slow.T > 10.0f)
            continue;
        ASSERT_TRUE(hit);
        EXPECT_NEAR(fast.T, slow.T, 1e-5f * slow.T);
        ++hits;
    }
    EXPECT_GT(hits, 300);
}

TEST(Octree, RaysThroughGridVerticesAndEdges) {
    // Rays straight down the grid lines of a cube face meet triangles exactly on shared edges and corners.
    const int n = 8;
    const auto gOwned = Geometry(velmora::test::SubdividedCube(n), TMatrix3D::Identity);
    TBVHGeometry &g = *gOwned;
    AccelerateMeshGeometry(&g);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            DropLeafSearches(*g.Accelerator); // the same answers walking the plain lists
        for (int i = 0; i <= 2 * n; ++i)
            for (int j = 0; j <= 2 * n; ++j) {
                const TRaycastData ray = Ray({i / (2.0f * n) - 0.5f, j / (2.0f * n) - 0.5f, 2}, {0, 0, -1});
                TRaycastResult fast, slow;
                ASSERT_EQ(g.Raycast(ray, fast), BruteForceRaycast(g.Triangles, ray, slow)) << i << " " << j;
                ASSERT_TRUE(fast.Hit);
                EXPECT_EQ(fast.T, 1.5f);
                EXPECT_EQ(fast.Point, slow.Point);
            }
    }
}

TEST(Octree, TiesOnARidgeKeepTheEarlierTriangle) {
    // A long tent: rays straight down its ridge meet a triangle of each slope at exactly the same distance,
    // and the nearest hit is the one listed first, as a plain test of every triangle in order finds it,
    // whichever slope that is and whatever order the tree visits its leaves in.
    const int cells = 64;
    std::vector<TTriangle> left, right;
    for (int i = 0; i < cells; ++i) {
        const float y0 = float(i), y1 = float(i + 1);
        left.emplace_back(TPoint3D(-1, y0, 0), TPoint3D(0, y0, 1), TPoint3D(0, y1, 1));
        left.emplace_back(TPoint3D(-1, y0, 0), TPoint3D(0, y1, 1), TPoint3D(-1, y1, 0));
        right.emplace_back(TPoint3D(1, y0, 0), TPoint3D(0, y1, 1), TPoint3D(0, y0, 1));
        right.emplace_back(TPoint3D(1, y0, 0), TPoint3D(1, y1, 0), TPoint3D(0, y1, 1));
    }
    for (const bool leftFirst : {true, false}) {
        TBVHGeometry g;
        g.Triangles = leftFirst ? left : right;
        g.Triangles.insert(g.Triangles.end(), (leftFirst ? right : left).begin(), (leftFirst ? right : left).end());
        g.NumTriangles = static_cast<int32_t>(g.Triangles.size());
        AccelerateMeshGeometry(&g);
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1)
                DropLeafSearches(*g.Accelerator);
            int otherSlope = 0;
            for (int i = 0; i < 4 * cells; ++i) {
                const TRaycastData ray = Ray({0, (i + 0.5f) / 4, 5}, {0, 0, -1});
                TRaycastResult fast, slow;
                ASSERT_TRUE(BruteForceRaycast(g.Triangles, ray, slow));
                ASSERT_EQ(slow.Normal.X < 0, leftFirst);
                ASSERT_TRUE(g.Raycast(ray, fast));
                EXPECT_EQ(fast.T, slow.T);
                otherSlope += fast.Normal != slow.Normal;
            }
            EXPECT_EQ(otherSlope, 0) << (leftFirst ? "left" : "right") << " slope first, pass " << pass;
        }
    }
}

TEST(Octree, BuildOnceFreeAndRebuild) {
    const auto gOwned = Geometry(velmora::test::SubdividedCube(4), TMatrix3D::Identity);
    TBVHGeometry &g = *gOwned;
    AccelerateMeshGeometry(&g);
    const TBVHNode *first = g.Accelerator.get();
    AccelerateMeshGeometry(&g);
    EXPECT_EQ(g.Accelerator.get(), first); // a second call keeps the tree

    const auto referenceOwned = Geometry(velmora::test::SubdividedCube(4), TMatrix3D::Identity);
    TBVHGeometry &reference = *referenceOwned;
    AccelerateMeshGeometry(&reference);
    FreeMeshGeometry(&g);
    EXPECT_FALSE(g.Accelerator);
    EXPECT_EQ(g.NumTriangles, 4 * 4 * 2 * 6); // the triangles stay
    AccelerateMeshGeometry(&g);
    ASSERT_TRUE(g.Accelerator);
    EXPECT_TRUE(SameTree(*g.Accelerator, *reference.Accelerator));

    TBVHNode node(&g);
    node.Children.resize(8);
    node.Triangles = {1, 2};
    node.NumTriangles = 2;
    FreeBVHNode(&node);
    EXPECT_TRUE(node.Children.empty());
    EXPECT_TRUE(node.Triangles.empty());
    EXPECT_EQ(node.NumTriangles, 0);
}

TEST(Octree, BoxQueries) {
    TMeshArrays mesh;
    mesh.Vertices = {{-1, -1, -1}, {-0.8f, -1, -1}, {-1, -0.8f, -1}, {1, 1, 1}, {0.8f, 1, 1}, {1, 0.8f, 1}};
    mesh.Indices = {0, 1, 2, 3, 4, 5};
    const auto gOwned = Geometry(mesh, TMatrix3D::Identity);
    TBVHGeometry &g = *gOwned;
    const TAABB touching({1, 1, 1}, {2, 2, 2}); // meets the second triangle's corner
    const TAABB empty({-0.2f, -0.2f, -0.2f}, {0.2f, 0.2f, 0.2f});
    const TBVHNode *node = reinterpret_cast<const TBVHNode *>(&g);

    // Without an octree every triangle is tested and no node is named.
    EXPECT_TRUE(g.IntersectsWith(touching, node));
    EXPECT_EQ(node, nullptr);
    EXPECT_FALSE(g.IntersectsWith(empty));

    AccelerateMeshGeometry(&g);
    ASSERT_TRUE(g.IntersectsWith(touching, node));
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->Children.empty());
    EXPECT_EQ(node->Triangles, std::vector<int32_t>{1});
    EXPECT_TRUE(AABBToAABB(node->Bounds, touching));
    EXPECT_FALSE(MeshToAABB(&g, empty, node));
    EXPECT_EQ(node, nullptr);

    // The node query follows boxes only: the deepest node on the first overlapping path.
    const TBVHNode *deepest = nullptr;
    ASSERT_TRUE(g.Accelerator->IntersectsWith(empty, deepest));
    ASSERT_NE(deepest, nullptr);
    EXPECT_TRUE(deepest->Children.empty());
    EXPECT_TRUE(AABBToAABB(deepest->Bounds, empty));
    EXPECT_TRUE(g.Accelerator->IntersectsWith(empty));
    EXPECT_FALSE(g.Accelerator->IntersectsWith(TAABB({5, 5, 5}, {6, 6, 6}), deepest));
    EXPECT_EQ(deepest, nullptr);
}
