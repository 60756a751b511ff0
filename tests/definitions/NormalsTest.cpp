// Computed attributes against values worked out by hand on small meshes: face normals, the three smooth
// normal methods (a cube, a sphere's cap), tangent frames, planar texture coordinates, degenerate and flat
// cases, bad indices, and normals baked under a non-uniform scale.
#include "lib/definitions/Velmora.DefTypes.h"

#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora {
namespace {

using F = fmx::TVertexFormat;
using M = TMeshDefCalculateNormalMethod;
using fmx::TPoint3D;

void ExpectNear(const TPoint3D &a, const TPoint3D &b, const std::string &what = "", float tolerance = 1e-6f) {
    EXPECT_NEAR(a.X, b.X, tolerance) << what;
    EXPECT_NEAR(a.Y, b.Y, tolerance) << what;
    EXPECT_NEAR(a.Z, b.Z, tolerance) << what;
}

// A mesh of the default format with the given positions and triangle list.
// The indices go in first: the setters refuse an index past vertices already there, and the tests of such
// indices need a mesh that holds one.
void Fill(TMeshDef &mesh, const std::vector<TPoint3D> &positions, const std::vector<uint32_t> &indices) {
    fmx::TIndexBuffer index(static_cast<int>(indices.size()), fmx::TIndexFormat::UInt32);
    for (size_t i = 0; i < indices.size(); ++i)
        index.SetIndices(static_cast<int>(i), indices[i]);
    mesh.SetIndices(&index);
    auto vertices = std::make_unique<fmx::TVertexBuffer>(TCustomMeshDef::DefaultVertexFormat,
                                                         static_cast<int>(positions.size()));
    for (size_t i = 0; i < positions.size(); ++i)
        vertices->SetVertices(static_cast<int>(i), positions[i]);
    mesh.SetVertices(vertices.get());
}

TPoint3D NormalOf(const TMeshDef &mesh, int i) {
    return mesh.GetVertexSource()->Normals(i);
}

// The eight corners of the unit cube around the origin, shared by its twelve outward-facing triangles.
void FillCube(TMeshDef &mesh) {
    std::vector<TPoint3D> p;
    for (int i = 0; i < 8; ++i)
        p.push_back({i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f});
    // Each face as two triangles wound so that (P1 - P0) x (P1 - P2) points out of the cube.
    const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::vector<uint32_t> idx;
    for (const auto &f : faces)
        for (const uint32_t k : {f[0], f[2], f[1], f[0], f[3], f[2]})
            idx.push_back(k);
    Fill(mesh, p, idx);
}

TEST(Normals, FaceNormalsAndPropagation) {
    TMeshDef mesh;
    Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}}, {0, 1, 2, 0});
    mesh.CalcFaceNormals(false);
    ASSERT_EQ(mesh.FaceNormals().size(), 1u) << "only complete triangles";
    ExpectNear(mesh.FaceNormals()[0], {0, 0, -1});
    ExpectNear(NormalOf(mesh, 0), {0, 0, 0}, "no propagation asked");
    mesh.CalcFaceNormals(true);
    for (int i = 0; i < 3; ++i)
        ExpectNear(NormalOf(mesh, i), {0, 0, -1});
    ExpectNear(NormalOf(mesh, 3), {0, 0, 0}, "no triangle names it");
}

TEST(Normals, CubeCornersByEachMethod) {
    // Every cube corner is shared by index with three faces (two of them with two triangles each).
    const float d = 1.0f / std::sqrt(3.0f);
    for (const M method : {M::cnmFastest, M::cnmSlowest, M::cnmDefault}) {
        TMeshDef cube;
        FillCube(cube);
        cube.CalcSmoothNormals(method, 0.001f);
        for (int i = 0; i < 8; ++i) {
            const TPoint3D corner = cube.GetVertexSource()->Vertices(i);
            const TPoint3D outward{corner.X > 0 ? d : -d, corner.Y > 0 ? d : -d, corner.Z > 0 ? d : -d};
            const TPoint3D n = NormalOf(cube, i);
            if (method != M::cnmSlowest) {
                // Both sum per triangle corner: a face met by two triangles at this corner counts twice,
                // so the result leans towards that face.
                EXPECT_NEAR(n.Length(), 1.0f, 1e-6f);
                EXPECT_GT(n.DotProduct(outward), 0.9f) << i;
            } else {
                ExpectNear(n, outward, "method " + std::to_string(static_cast<int>(method)), 1e-6f);
            }
        }
    }
}

TEST(Normals, SlowestCountsEachDirectionOnce) {
    // Vertex 0 is shared by four coplanar triangles (normal a = (0,0,1)) and one perpendicular one
    // (b = (1,0,0)): normalise(a + b), not normalise(4a + b).
    TMeshDef mesh;
    Fill(mesh,
         {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 1, 1}},
         {0, 2, 1, 0, 3, 2, 0, 4, 3, 0, 5, 4, 0, 6, 7});
    mesh.CalcFaceNormals(false);
    for (int t = 0; t < 4; ++t)
        ExpectNear(mesh.FaceNormals()[static_cast<size_t>(t)], {0, 0, 1});
    ExpectNear(mesh.FaceNormals()[4], {1, 0, 0});
    mesh.CalcSmoothNormals(M::cnmSlowest, 0.001f);
    const float h = 1.0f / std::sqrt(2.0f);
    ExpectNear(NormalOf(mesh, 0), {h, 0, h});
    mesh.CalcSmoothNormals(M::cnmFastest, 0.001f);
    ExpectNear(NormalOf(mesh, 0), TPoint3D(1, 0, 4).Normalize());
    mesh.CalcSmoothNormals(static_cast<M>(7), 0.001f);
    ExpectNear(NormalOf(mesh, 0), {h, 0, h}, "values above 1 act as the slowest method");
}

TEST(Normals, DefaultWeldsByDistance) {
    // Two triangles that share no index but meet at (0,0,0) with normals (0,0,1) and (1,0,0).
    const std::vector<TPoint3D> p{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    const std::vector<uint32_t> idx{0, 1, 2, 3, 4, 5};
    const float h = 1.0f / std::sqrt(2.0f);
    {
        TMeshDef mesh;
        Fill(mesh, p, idx);
        mesh.CalcSmoothNormals(M::cnmDefault, 0.0f);
        ExpectNear(NormalOf(mesh, 0), {h, 0, h}, "same position, unshared index");
        ExpectNear(NormalOf(mesh, 3), {h, 0, h});
        ExpectNear(NormalOf(mesh, 2), {0, 0, 1}, "alone at its position");
        ExpectNear(NormalOf(mesh, 1), {h, 0, h}, "(0,1,0) is a corner of both");
    }
    {
        // A tolerance that reaches from (0,0,1) to (0,0,0) adds the first triangle there too; with two
        // corners of a triangle in reach, that triangle counts twice.
        TMeshDef mesh;
        Fill(mesh, p, idx);
        mesh.CalcSmoothNormals(M::cnmDefault, 1.0f);
        // (0,0,1): one corner of the first triangle (n = (0,0,1)) and two of the second (n = (1,0,0)).
        ExpectNear(NormalOf(mesh, 4), TPoint3D(2, 0, 1).Normalize());
    }
    // Cells far larger than the mesh and a tolerance no cell can take must sum the same corners in the
    // same order, so the results agree to the bit.
    TMeshDef gridded, plain;
    Fill(gridded, p, idx);
    Fill(plain, p, idx);
    gridded.CalcSmoothNormals(M::cnmDefault, 1e30f);
    plain.CalcSmoothNormals(M::cnmDefault, std::numeric_limits<float>::infinity());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(NormalOf(gridded, i), NormalOf(plain, i)) << i;
}

TEST(Normals, SphereCapPoleAndRing) {
    // A cap of six triangles around the pole (0,1,0) of the unit sphere, ring at height cos 30°.
    constexpr int N = 6;
    const float ringY = std::cos(0.5235988f), ringR = std::sin(0.5235988f);
    std::vector<TPoint3D> p{{0, 1, 0}};
    std::vector<uint32_t> idx;
    for (int k = 0; k < N; ++k) {
        const float a = 2.0f * 3.14159265f * static_cast<float>(k) / N;
        p.push_back({ringR * std::cos(a), ringY, ringR * std::sin(a)});
        // Wound so that the face normals point away from the sphere's centre.
        idx.insert(idx.end(), {0, static_cast<uint32_t>(1 + k), static_cast<uint32_t>(1 + (k + 1) % N)});
    }
    for (const M method : {M::cnmFastest, M::cnmSlowest, M::cnmDefault}) {
        TMeshDef cap;
        Fill(cap, p, idx);
        cap.CalcSmoothNormals(method, 0.001f);
        ExpectNear(NormalOf(cap, 0), {0, 1, 0}, "pole", 1e-6f);
        // Each ring vertex has the two triangles beside it, mirror images across its meridian: their sum
        // lies in that meridian plane, tilted from the axis by the faces' tilt.
        for (int k = 1; k <= N; ++k) {
            const TPoint3D n = NormalOf(cap, k), ring = p[static_cast<size_t>(k)];
            EXPECT_NEAR(n.X * ring.Z - n.Z * ring.X, 0.0f, 1e-6f) << "in the meridian plane";
            EXPECT_GT(n.Y, ringY) << "tilted less than the sphere's own normal";
            EXPECT_NEAR(n.Length(), 1.0f, 1e-6f);
        }
    }
}

TEST(Normals, WithoutSourcesNothingChangesButSubMeshesRun) {
    TMeshDef parent;
    auto vertices = std::make_unique<fmx::TVertexBuffer>(TCustomMeshDef::DefaultVertexFormat, 1);
    vertices->SetNormals(0, {0, 0, 7});
    parent.SetVertices(vertices.get());
    auto *child = parent.AddMesh(std::make_unique<TMeshDef>(&parent));
    Fill(*child, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    for (const M method : {M::cnmDefault, M::cnmFastest, M::cnmSlowest}) {
        parent.CalcSmoothNormals(method, 0.001f);
        EXPECT_EQ(NormalOf(parent, 0), TPoint3D(0, 0, 7)) << "no index source";
        ExpectNear(NormalOf(*child, 1), {0, 0, -1});
    }
}

TEST(Normals, IndexPastTheVerticesIsRefused) {
    TMeshDef mesh;
    Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3});
    EXPECT_THROW(mesh.CalcFaceNormals(true), sys::EArgumentOutOfRangeException);
    EXPECT_THROW(mesh.CalcSmoothNormals(M::cnmFastest, 0), sys::EArgumentOutOfRangeException);
    EXPECT_THROW(mesh.CalcTangentBinormals(), sys::EArgumentOutOfRangeException);
    ExpectNear(NormalOf(mesh, 0), {0, 0, 0}, "nothing written before the refusal");
}

TEST(Tangents, FramesFromTextureCoordinates) {
    // A quad in z = 0 laid out three vertices per triangle, u along x and v along y; a fourth triangle
    // with one texture coordinate for all corners; a seventh vertex past the last triangle.
    TMeshDef mesh;
    Fill(mesh,
         {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 0, 0}, {2, 1, 0}, {0, 1, 0}, {5, 5, 5}},
         {0, 2, 1, 3, 5, 4});
    fmx::TVertexBuffer &v = *mesh.GetVertexSource();
    const fmx::TPointF uv[] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 6; ++i)
        v.SetTexCoord0(i, uv[i]);
    v.SetTangents(6, {9, 9, 9});
    mesh.CalcTangentBinormals();
    for (int j = 0; j < 6; ++j) {
        ExpectNear(v.Tangents(j), {1, 0, 0}, "tangent follows u");
        // N = (0,0,1) for these windings; N x T = (0,1,0).
        ExpectNear(v.BiNormals(j), {0, 1, 0}, "binormal");
    }
    EXPECT_EQ(v.Tangents(6), TPoint3D(9, 9, 9)) << "no triangle of its own: left as it was";
}

TEST(Tangents, DegenerateTriangleGivesZeroFrame) {
    // All three corners share one texture coordinate: d = 0, r = 1, and t2 x E1 - t1 x E2 is zero.
    TMeshDef mesh;
    Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    fmx::TVertexBuffer &v = *mesh.GetVertexSource();
    for (int i = 0; i < 3; ++i) {
        v.SetTexCoord0(i, {0.5f, 0.5f});
        v.SetTangents(i, {1, 1, 1});
    }
    mesh.CalcTangentBinormals();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(v.Tangents(i), TPoint3D()) << i;
        EXPECT_EQ(v.BiNormals(i), TPoint3D()) << i;
    }
    // A triangle with no area has a zero face normal too.
    TMeshDef line;
    Fill(line, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 2});
    line.CalcFaceNormals(true);
    EXPECT_EQ(line.FaceNormals()[0], TPoint3D());
}

TEST(TextureCoordinates, PlanarFromTheBox) {
    TMeshDef quad;
    Fill(quad, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {1, 0.5f, 3}}, {0, 1, 2, 0, 2, 3});
    quad.BoundingBoxChanged();
    quad.CalcTextureCoordinates();
    const fmx::TVertexBuffer &v = *quad.GetVertexSource();
    const fmx::TPointF expected[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 0.5f}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(v.TexCoord0(i).X, expected[i].X) << i;
        EXPECT_FLOAT_EQ(v.TexCoord0(i).Y, expected[i].Y) << i;
    }

    // A mesh in the plane x = 1 has a box of zero width: 0 across it instead of a division by zero.
    TMeshDef wall;
    Fill(wall, {{1, 0, 0}, {1, 2, 0}, {1, 2, 5}}, {0, 1, 2});
    wall.BoundingBoxChanged();
    wall.CalcTextureCoordinates();
    const fmx::TVertexBuffer &w = *wall.GetVertexSource();
    EXPECT_EQ(w.TexCoord0(2).X, 0.0f);
    EXPECT_FLOAT_EQ(w.TexCoord0(1).Y, 1.0f);
    EXPECT_FALSE(std::isnan(w.TexCoord0(0).X));

    // The transformation only places the mesh: a 2 x 1 quad moved by 10 spreads over its own box.
    TMeshDef moved;
    Fill(moved, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3});
    moved.SetTransform(fmx::TMatrix3D::CreateTranslation({10, 0, 0}));
    moved.BoundingBoxChanged();
    moved.CalcTextureCoordinates();
    const fmx::TVertexBuffer &m = *moved.GetVertexSource();
    const float us[] = {0, 1, 1, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(m.TexCoord0(i).X, us[i]) << i;
}

// Two triangles sharing vertices 0 and 2 give the same smooth normals as one mesh and as two vertex groups
// over the parent's vertices (each group used to overwrite the shared normals: a seam). By hand: triangle
// (0, 1, 2) = (0,0,0), (1,0,0), (0,1,1) has (P1 - P0) x (P1 - P2) = (1,0,0) x (1,-1,-1) = (0, 1, -1);
// triangle (0, 2, 3) with P3 = (0, -1, 1) has (0,1,1) x (0,2,0) = (-2, 0, 0).
TEST(Normals, VertexGroupsShareOneNormalAcrossTheirSeam) {
    const std::vector<TPoint3D> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {0, -1, 1}};
    // Unit face normals (0, 1, -1) / sqrt 2 and (-1, 0, 0); a vertex of both gets their sum normalised.
    const float h = 1.0f / std::sqrt(2.0f);
    const TPoint3D shared = TPoint3D(-1, h, -h).Normalize();
    const TPoint3D expected[] = {shared, {0, h, -h}, shared, {-1, 0, 0}};
    for (const M method : {M::cnmDefault, M::cnmFastest, M::cnmSlowest}) {
        TMeshDef single;
        Fill(single, points, {0, 1, 2, 0, 2, 3});
        single.CalcSmoothNormals(method, 0.001f);

        TMeshDef parent;
        Fill(parent, points, {});
        for (const std::vector<uint32_t> &triangle : {std::vector<uint32_t>{0, 1, 2}, std::vector<uint32_t>{0, 2, 3}}) {
            auto *group = parent.AddMesh(std::make_unique<TVertexGroupDef>(&parent));
            group->AddIndices(triangle, 0, 3, 0);
        }
        parent.CalcSmoothNormals(method, 0.001f);
        for (int i = 0; i < 4; ++i) {
            const std::string what =
                "method " + std::to_string(static_cast<int>(method)) + " vertex " + std::to_string(i);
            ExpectNear(NormalOf(single, i), expected[i], what + " as one mesh", 1e-6f);
            ExpectNear(NormalOf(parent, i), expected[i], what + " as vertex groups", 1e-6f);
        }
    }
}

TEST(BakedTransformation, NormalsStayPerpendicularUnderNonUniformScale) {
    // The plane x + y = 1 with its normal; scaled by (2, 1, 1) it becomes x/2 + y = 1, whose normal is
    // (0.5, 1, 0) normalised. The linear part alone would tilt it 36.87 degrees off.
    TMeshDef mesh;
    Fill(mesh, {{1, 0, 0}, {0, 1, 0}, {1, 0, 1}}, {0, 1, 2});
    fmx::TVertexBuffer &v = *mesh.GetVertexSource();
    const TPoint3D n = TPoint3D(1, 1, 0).Normalize(), tangent = TPoint3D(-1, 1, 0).Normalize();
    v.SetNormals(0, n);
    v.SetTangents(0, tangent);
    mesh.ApplyTransformationMatrixToVertices(fmx::TMatrix3D::CreateScaling({2, 1, 1}), true);
    ExpectNear(v.Normals(0), TPoint3D(0.5f, 1, 0).Normalize(), "inverse transpose");
    ExpectNear(v.Tangents(0), TPoint3D(-2, 1, 0).Normalize(), "along the surface: the linear part");
    EXPECT_NEAR(v.Normals(0).DotProduct(v.Vertices(1) - v.Vertices(0)), 0.0f, 1e-6f);
    // A mirror keeps the normal on the side it was on.
    mesh.ApplyTransformationMatrixToVertices(fmx::TMatrix3D::CreateScaling({-1, 1, 1}), true);
    ExpectNear(v.Normals(0), TPoint3D(-0.5f, 1, 0).Normalize(), "mirrored");
}

} // namespace
} // namespace velmora
