// Vertex assembly from separate streams: a hand-made cube and a strip with a shared edge, the windings of
// triangles and fans, the flags of missing attributes, and refused out-of-range input.
#include "lib/definitions/Velmora.DefTypes.VertexCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

namespace velmora {
namespace {

using fmx::TPoint3D;
using fmx::TPointF;

// Feeds attribute streams into a TVertexCache and checks the vertices and triangles that come out.
// Corner builds the index record of one polygon corner, with -1 for an absent normal or texture,
// and Cube loads its streams once and sends its faces through AddPolygon. The cache resolves a
// corner against its sources, reuses an equal vertex if there is one, appends triples to the given
// arrays and records which vertices came from which position. Expected numbers depend on the order
// in which corners are added, which the winding decides. Other tests cover missing attributes,
// refused input and shared hashes.
TVertexID Corner(int32_t position, int32_t normal = -1, int32_t texture = -1) {
    TVertexID id;
    id.Position = position;
    id.Normal = normal;
    if (texture >= 0) {
        id.Textures.Count = 1;
        id.Textures.Indices[0] = texture;
    }
    return id;
}

// A unit cube: 8 corners, 6 face normals, the 4 corners of a texture; each face a quad, counter-clockwise
// seen from outside.
struct Cube {
    TVertexCache cache;
    // Each position number occurs in exactly three faces, which is where the three vertices per
    // position in the face-normal test come from.
    std::vector<std::vector<int>> faces{{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1},
                                        {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}};
    Cube() {
        // The bits of i are the coordinates, bit 0 for X, bit 1 for Y and bit 2 for Z, so position
        // 5 becomes (1, 0, 1).
        for (int i = 0; i < 8; ++i)
            cache.AddPositionSource(TPoint3D(float(i & 1), float((i >> 1) & 1), float(i >> 2)));
        // The order matters because Assemble passes the face number as normal index: normal f
        // belongs to face f.
        for (const TPoint3D &n : {TPoint3D{0, 0, -1}, TPoint3D{0, 0, 1}, TPoint3D{0, -1, 0},
                                  TPoint3D{1, 0, 0}, TPoint3D{0, 1, 0}, TPoint3D{-1, 0, 0}})
            cache.AddNormalSource(n);
        for (const TPointF &uv : {TPointF{0, 0}, TPointF{1, 0}, TPointF{1, 1}, TPointF{0, 1}})
            cache.AddTextureSource(0, uv, false);
    }
    // The offset counts single indices, not triangles: a quad yields two triangles and moves it by
    // 6, so six faces return 36.
    uint32_t Assemble(bool withNormalsAndTexture) {
        uint32_t offset = 0;
        for (int f = 0; f < 6; ++f) {
            std::vector<TVertexID> polygon;
            for (int k = 0; k < 4; ++k)
                polygon.push_back(withNormalsAndTexture ? Corner(faces[f][k], f, k) : Corner(faces[f][k]));
            offset = cache.AddPolygon(offset, polygon, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
        }
        return offset;
    }
};

// Normals differ from face to face, so no vertex is shared between faces. Within a face the two
// triangles have two corners in common, which leaves 4 vertices instead of 6, and 6 x 4 = 24.
TEST(VertexCache, CubeWithFaceNormalsSplitsEveryCornerAndMapsEachPositionToThree) {
    Cube cube;
    EXPECT_EQ(cube.Assemble(true), 36u);
    ASSERT_EQ(cube.cache.Vertices().size(), 24u);
    ASSERT_EQ(cube.cache.Indices().size(), 12u);
    // The first face (0, 1, 2, 3) under CCW: (0, 2, 1) and (0, 3, 2) of its corners.
    EXPECT_EQ(cube.cache.Indices()[0], (TTriangleIndex{0, 1, 2}));
    EXPECT_EQ(cube.cache.Indices()[1], (TTriangleIndex{0, 3, 1}));
    EXPECT_EQ(cube.cache.Vertices()[1].Position, TPoint3D(0, 1, 0)); // corner 2 of face 0 is position 2
    EXPECT_EQ(cube.cache.Vertices()[1].TexCoords, (std::vector<TPointF>{{1, 1}}));
    EXPECT_EQ(cube.cache.Vertices()[1].Normal, TPoint3D(0, 0, -1));
    // Corner leaves binormal and tangent unset, so the tangent flag stands alone; normal and
    // texture coordinate came from their streams.
    EXPECT_EQ(cube.cache.Vertices()[1].Flags, TVertexDataFlags{TVertexDataFlag::CalcTangents});
    ASSERT_EQ(cube.cache.IndexMap().Count(), 8);
    for (const auto &[position, outputs] : cube.cache.IndexMap()) {
        EXPECT_EQ(outputs.size(), 3u) << position;
        for (uint32_t v : outputs)
            EXPECT_EQ(cube.cache.Vertices()[v].Position, cube.cache.PositionSource()[position]);
    }
}

// Without normals and coordinates the corners that meet at a position are equal, so the 36 corners
// visited fold into 8 vertices while the triangle count stays 12.
TEST(VertexCache, CubeOfPositionsOnlyMergesToEightVertices) {
    Cube cube;
    cube.Assemble(false);
    ASSERT_EQ(cube.cache.Vertices().size(), 8u);
    EXPECT_EQ(cube.cache.Indices().size(), 12u);
    // Merging must not collapse a triangle, so its three vertex numbers have to stay distinct.
    for (const TTriangleIndex &t : cube.cache.Indices())
        EXPECT_EQ(std::set<uint32_t>(t.begin(), t.end()).size(), 3u);
    const TVertexDataFlags missing{TVertexDataFlag::CalcNormals, TVertexDataFlag::CalcTangents,
                                   TVertexDataFlag::CalcTexCoords};
    EXPECT_EQ(cube.cache.Vertices()[0].Flags, missing);
    for (const auto &[position, outputs] : cube.cache.IndexMap())
        EXPECT_EQ(outputs.size(), 1u) << position;

    // ClearVirtualData drops the assembled vertices and the index map but keeps the positions;
    // ClearAll empties the sources as well. The texture set's array still exists afterwards, so
    // its pointer stays usable.
    cube.cache.ClearVirtualData();
    EXPECT_TRUE(cube.cache.Vertices().empty());
    EXPECT_EQ(cube.cache.IndexMap().Count(), 0);
    EXPECT_EQ(cube.cache.PositionSource().size(), 8u);
    cube.cache.ClearAll();
    EXPECT_TRUE(cube.cache.PositionSource().empty());
    EXPECT_TRUE(cube.cache.GetTextureSourceArray(0)->empty());
}

// Two triangles over the square 0-1-2-3 share the edge 1-2: its two vertices are made once. Vertices are
// numbered as corners are added: P1, P2, P0 under CW (corners 1, 2, 0), P0, P2, P1 under CCW; then P3.
TEST(VertexCache, StripSharesTheVerticesOfItsCommonEdgeInBothWindings) {
    struct Case {
        TVertexOrder order;
        std::vector<TTriangleIndex> expected;
    };
    // The second triangle is given as (2, 1, 3). CW adds it as P1, P3, P2, which are vertices 0,
    // 3, 1; CCW adds it as P2, P3, P1, which are vertices 1, 3, 2.
    for (const Case &c :
         {Case{TVertexOrder::CW, {{0, 1, 2}, {0, 3, 1}}}, Case{TVertexOrder::CCW, {{0, 1, 2}, {1, 3, 2}}}}) {
        TVertexCache cache;
        cache.SetPositionSource({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
        cache.SetNormalSource({0, 0, 1});
        std::vector<TVertexData> vertices;
        std::vector<TTriangleIndex> indices;
        // Starting at 10 with an empty index array shows that the offset is only a running count
        // carried by the caller: 10 + 3 + 3 = 16.
        uint32_t offset =
            cache.AddTriangle(10, {Corner(0, 0), Corner(1, 0), Corner(2, 0)}, vertices, indices, c.order);
        offset =
            cache.AddTriangle(offset, {Corner(2, 0), Corner(1, 0), Corner(3, 0)}, vertices, indices, c.order);
        EXPECT_EQ(offset, 16u);
        EXPECT_EQ(vertices.size(), 4u);
        EXPECT_EQ(indices, c.expected);
        // Position 1 was used by both triangles, yet its entry lists its vertex once.
        EXPECT_EQ(*cache.IndexMap().Values(1), std::vector<uint32_t>{c.order == TVertexOrder::CW ? 0u : 2u});
    }
}

TEST(VertexCache, FansFollowTheWindingAndShortPolygonsEmitNothing) {
    TVertexCache cache;
    for (int i = 0; i < 4; ++i)
        cache.AddPositionSource(TPoint3D(float(i), 0, 0));
    std::vector<TVertexData> vertices;
    std::vector<TTriangleIndex> indices;
    const std::vector<TVertexID> quad{Corner(0), Corner(1), Corner(2), Corner(3)};
    // The fan turns around corner 0, giving (0, 1, 2) and (0, 2, 3). CW adds the second as corners
    // 2, 3, 0, which are vertices 1, 3, 2.
    EXPECT_EQ(cache.AddPolygon(6, quad, vertices, indices, TVertexOrder::CW), 12u);
    // Vertices are numbered in the order corners are added: 1, 2, 0, then 3.
    EXPECT_EQ(indices, (std::vector<TTriangleIndex>{{0, 1, 2}, {1, 3, 2}}));
    // Only the indices are cleared. The vertices from the CW pass remain and are found again, so
    // CCW refers to corner 0 as vertex 2 and corner 1 as vertex 0.
    indices.clear();
    EXPECT_EQ(cache.AddPolygon(0, quad, vertices, indices, TVertexOrder::CCW), 6u);
    EXPECT_EQ(indices, (std::vector<TTriangleIndex>{{2, 1, 0}, {2, 3, 1}}));
    // Two corners make no triangle, so the offset comes back unchanged and nothing is appended.
    EXPECT_EQ(cache.AddPolygon(3, {Corner(0), Corner(1)}, vertices, indices, TVertexOrder::CW), 3u);
    EXPECT_EQ(indices.size(), 2u);
}

TEST(VertexCache, CornersReadMissingAttributesAsZeroWithTheirFlags) {
    TVertexCache cache;
    cache.AddPositionSource(std::vector<float>{1.0f, 2.0f, 3.0f});
    cache.AddBinormalSource(TPoint3D(0, 1, 0));
    // The fourth component, 5, is dropped: the tangent is read back as a plain point (1, 0, 0).
    cache.AddTangentSource(std::vector<fmx::TVector3D>{{1, 0, 0, 5}});
    cache.AddColorSource(1, std::vector<float>{0.5f, 0.25f, 1.0f, 0.75f});
    // Normal index 4 points into a stream with no entries, which counts as a missing attribute and
    // not as an error.
    TVertexID id = Corner(0, 4);
    id.Textures.Count = 2;
    id.Textures.Indices = {0, 7};
    id.Binormal = 0;
    id.Tangent = 0;
    id.Colors.Count = 2;
    id.Colors.Indices = {0, 0};
    id.SmoothGroup = 9;
    const TVertexData v = cache.GetVertex(id);
    EXPECT_EQ(v.Position, TPoint3D(1, 2, 3));
    EXPECT_EQ(v.Normal, TPoint3D());
    EXPECT_EQ(v.Binormal, TPoint3D(0, 1, 0));
    EXPECT_EQ(v.Tangent, TPoint3D(1, 0, 0));
    // Both texture sets are empty and read as (0, 0). The corner does name two sets, and the
    // expected flags hold no CalcTexCoords.
    EXPECT_EQ(v.TexCoords, (std::vector<TPointF>{{0, 0}, {0, 0}}));
    // The empty colour set 0 reads as opaque black, alpha 1, not as all zeros.
    EXPECT_EQ(v.Colors, (std::vector<fmx::TAlphaColorF>{{0, 0, 0, 1}, {0.5f, 0.25f, 1.0f, 0.75f}}));
    EXPECT_EQ(v.SmoothGroup, 9);
    EXPECT_EQ(v.Flags, TVertexDataFlags{TVertexDataFlag::CalcNormals});

    id.Binormal = 3; // past the end of a stream that has entries
    EXPECT_THROW(cache.GetVertex(id), sys::EListError);
}

TEST(VertexCache, TextureAndNormalSettersTakeWholeGroups) {
    TVertexCache cache;
    // With a stride of 3 the third float of each group is skipped, and the lone 7 at the end forms
    // no group. The flag turns V into 1 - V, so 0.25 becomes 0.75.
    cache.SetTextureSource(2, {0, 0.25f, 9, 1, 0.5f, 9, 0.5f, 1, 9, 7}, true, 3);
    EXPECT_EQ(*cache.GetTextureSourceArray(2), (std::vector<TPointF>{{0, 0.75f}, {1, 0.5f}, {0.5f, 0}}));
    cache.AddTextureSource(2, std::vector<float>{0.5f, 0.25f}, true);
    EXPECT_EQ(cache.GetTextureSourceArray(2)->back(), TPointF(0.5f, 0.75f));
    // Six floats hold one whole colour of four; the two left over are ignored.
    cache.SetColorSource(3, {1, 0, 0, 1, 0, 1});
    EXPECT_EQ(cache.GetColorSourceArray(3)->size(), 1u);
    // The getters answer a set number out of range with null, whereas the setters and adders
    // throw.
    EXPECT_EQ(cache.GetTextureSourceArray(32), nullptr);
    EXPECT_EQ(cache.GetColorSourceArray(-1), nullptr);
    // The vector (0, 0, 2) is turned a quarter about X and comes out with length 1, so the setter
    // normalises too. The absolute value leaves the direction of rotation open.
    cache.SetNormalSource({0, 0, 2, 1}, fmx::TMatrix3D::CreateRotationX(std::numbers::pi_v<float> / 2));
    ASSERT_EQ(cache.NormalSource().size(), 1u);
    EXPECT_NEAR(cache.NormalSource()[0].Length(), 1.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(cache.NormalSource()[0].Y), 1.0f, 1e-6f);
}

// Set numbers and short float arrays used to reach beyond the streams and the arrays.
TEST(VertexCache, OutOfRangeSetsAndShortArraysAreRefused) {
    TVertexCache cache;
    EXPECT_THROW(cache.AddTextureSource(32, TPointF(0, 0), false), sys::EArgumentOutOfRangeException);
    EXPECT_THROW(cache.AddTextureSource(-1, std::vector<float>{0.0f, 0.0f}, false),
                 sys::EArgumentOutOfRangeException);
    EXPECT_THROW(cache.SetTextureSource(40, {0, 0}, false), sys::EArgumentOutOfRangeException);
    // A stride of 1 cannot hold a U and V pair.
    EXPECT_THROW(cache.SetTextureSource(0, {0, 0}, false, 1), sys::EArgumentOutOfRangeException);
    EXPECT_THROW(cache.AddColorSource(4, fmx::TAlphaColorF()), sys::EArgumentOutOfRangeException);
    EXPECT_THROW(cache.SetColorSource(-2, {}), sys::EArgumentOutOfRangeException);
    EXPECT_THROW(cache.AddPositionSource(std::vector<float>{1, 2}), sys::EArgumentOutOfRangeException);
    EXPECT_THROW(cache.AddNormalSource(std::vector<float>{}), sys::EArgumentOutOfRangeException);
    EXPECT_THROW(cache.AddTextureSource(0, std::vector<float>{1}, false), sys::EArgumentOutOfRangeException);
    EXPECT_THROW(cache.AddColorSource(0, std::vector<float>{1, 1, 1}), sys::EArgumentOutOfRangeException);
    // The refused calls must leave the streams as they were, with no partly read entry.
    EXPECT_TRUE(cache.PositionSource().empty());
    EXPECT_TRUE(cache.GetColorSourceArray(0)->empty());

    cache.AddPositionSource(TPoint3D());
    TVertexID id = Corner(0);
    // One more than the 32 texture sets, so the count itself is refused before any vertex is
    // returned.
    id.Textures.Count = 33;
    EXPECT_THROW(cache.GetVertex(id), sys::EArgumentOutOfRangeException);
}

TEST(VertexCache, AFaceWithAMissingPositionStoresNoTriangle) {
    TVertexCache cache;
    cache.AddPositionSource(TPoint3D(0, 0, 0));
    cache.AddPositionSource(TPoint3D(1, 0, 0));
    std::vector<TVertexData> vertices;
    std::vector<TTriangleIndex> indices;
    try {
        cache.AddTriangle(0, {Corner(0), Corner(1), Corner(5)}, vertices, indices, TVertexOrder::CCW);
        FAIL() << "a missing position was accepted";
    } catch (const sys::Exception &e) {
        // The message gives the index asked for and the number of positions present, here 2.
        EXPECT_STREQ(e.what(), "invalid index for vertex position coordinate: 5 < 2");
    }
    EXPECT_EQ(vertices.size(), 1u); // corner 0 was added before corner 2 failed
    EXPECT_TRUE(indices.empty());
    // The map gets no entry even for corner 0, whose vertex was already stored, so after a failure
    // the vertex array can hold more than the map knows.
    EXPECT_EQ(cache.IndexMap().Count(), 0);
}

// Only the first two texture sets are hashed: vertices that differ in the third share a hash and must still
// be told apart, each later corner finding its own among them.
TEST(VertexCache, VerticesSharingAHashAreComparedInOrder) {
    TVertexCache cache;
    cache.AddPositionSource(TPoint3D(1, 1, 1));
    for (int k = 0; k < 3; ++k)
        cache.AddTextureSource(2, TPointF(float(k), 0), false);
    cache.AddTextureSource(0, TPointF(0, 0), false);
    cache.AddTextureSource(1, TPointF(0, 0), false);
    const auto corner = [](int third) {
        TVertexID id = Corner(0);
        id.Textures.Count = 3;
        id.Textures.Indices = {0, 0, third};
        return id;
    };
    EXPECT_EQ(cache.GetVertex(corner(0)).GetHash(), cache.GetVertex(corner(2)).GetHash());
    std::vector<TVertexData> vertices;
    std::vector<TTriangleIndex> indices;
    // CCW adds the corners as 0, 2, 1, so the one with third index 2 becomes vertex 1. The second
    // call adds 2, 1, 0 and must find vertices 1, 2, 0 without making new ones.
    cache.AddTriangle(0, {corner(0), corner(1), corner(2)}, vertices, indices, TVertexOrder::CCW);
    cache.AddTriangle(0, {corner(2), corner(0), corner(1)}, vertices, indices, TVertexOrder::CCW);
    EXPECT_EQ(vertices.size(), 3u);
    EXPECT_EQ(indices, (std::vector<TTriangleIndex>{{0, 1, 2}, {1, 2, 0}}));
}

TEST(VertexCache, CornerHashFoldsTheIndexText) {
    // The texture index is the last number in the hashed text. Since the result is a constant, a
    // change to the order, the separators or the folding shows up here.
    TVertexID id = Corner(1, -1, 2);
    // "1;-1;-1;-1;0;2;" folded by xor and the five-bit shift, worked out apart from this code.
    EXPECT_EQ(id.GetHash(), 0x0d339efd3d3fdffdULL);
}

} // namespace
} // namespace velmora
