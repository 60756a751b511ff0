// The platform's CPU mesh data: vertex layouts per format set, typed access at the right offsets, colours
// kept in float slots, resizing with zeroed growth, Assign copying layout and bytes, shares of the bytes
// that no later change reaches, and the mesh data's box, face normals, tangents and ray cast.
#include "platform/fmx/gfx/VertexBuffer.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace fmx {
namespace {

using F = TVertexFormat;

// Stored files keep vertices in this layout: float colours after the tangent, 32-bit colours after the
// normal.
TEST(VertexBuffer, LayoutOrder) {
    // Formats are listed out of order on purpose, since only the fixed layout order decides the
    // offsets. In the third row the sizes 4, 8, 12 and 16 add up to offsets 0, 4, 12 and 24.
    const struct {
        TVertexFormats formats;
        int size;
        TVertexDeclaration elements;
    } rows[] = {
        {{F::Vertex}, 12, {{F::Vertex, 0}}},
        {{F::TexCoord0, F::Normal, F::Vertex}, 32, {{F::Vertex, 0}, {F::Normal, 12}, {F::TexCoord0, 24}}},
        {{F::Color0, F::ColorF1, F::TexCoord3, F::Tangent},
         4 + 16 + 8 + 12,
         {{F::Color0, 0}, {F::TexCoord3, 4}, {F::Tangent, 12}, {F::ColorF1, 24}}},
        // The default mesh vertex: 72 bytes, float colour 0 last.
        {{F::Vertex, F::Normal, F::ColorF0, F::TexCoord0, F::BiNormal, F::Tangent},
         72,
         {{F::Vertex, 0},
          {F::Normal, 12},
          {F::TexCoord0, 24},
          {F::BiNormal, 32},
          {F::Tangent, 44},
          {F::ColorF0, 56}}},
        {{F::ColorF3, F::Color3, F::TexCoord1, F::Normal},
         12 + 4 + 8 + 16,
         {{F::Normal, 0}, {F::Color3, 12}, {F::TexCoord1, 16}, {F::ColorF3, 24}}},
        {{}, 0, {}},
    };
    // The free functions and the buffer's own offsets must agree, otherwise code that walks the
    // declaration would read other bytes than the typed accessors.
    for (const auto &row : rows) {
        EXPECT_EQ(GetVertexSize(row.formats), row.size);
        EXPECT_EQ(GetVertexDeclarations(row.formats), row.elements);
        TVertexBuffer b(row.formats, 3);
        EXPECT_EQ(b.VertexSize(), row.size);
        EXPECT_EQ(b.Size(), 3 * row.size);
        for (const TVertexElement &e : row.elements)
            EXPECT_EQ(b.Offset(e.Format), e.Offset);
    }
    // Asking for the offset of a format the buffer lacks yields -1 and does not raise, unlike
    // typed access to that format.
    EXPECT_EQ(TVertexBuffer({F::Vertex}, 1).Offset(F::Normal), -1);
}

TEST(VertexBuffer, TypedAccessAndResize) {
    TVertexBuffer b({F::Vertex, F::Color1, F::ColorF2, F::TexCoord1, F::BiNormal}, 2);
    // All writes go to vertex 1, so a wrong stride would show as well as a wrong offset.
    b.SetVertices(1, {1, 2, 3});
    b.SetColor(1, 1, 0x80FF0000);
    b.SetColorF(2, 1, {0.5f, 0.25f, 0, 1});
    b.SetTexCoord(1, 1, {0.75f, 0.125f});
    b.SetBiNormals(1, {0, 0, 1});
    EXPECT_EQ(b.Vertices(1), TPoint3D(1, 2, 3));
    EXPECT_EQ(b.Color(1, 1), 0x80FF0000u);
    EXPECT_EQ(b.ColorF(2, 1), TAlphaColorF(0.5f, 0.25f, 0, 1));
    EXPECT_EQ(b.TexCoord(1, 1), TPointF(0.75f, 0.125f));
    EXPECT_EQ(b.BiNormals(1), TPoint3D(0, 0, 1));
    float x;
    // Reads the raw bytes to check the accessors against the layout itself. The vertex takes 12 +
    // 4 + 8 + 12 + 16 = 52 bytes and the texture coordinate starts at 16, so X lies at byte 68.
    std::memcpy(&x, b.Buffer() + b.VertexSize() + b.Offset(F::TexCoord1), 4);
    EXPECT_EQ(x, 0.75f);

    EXPECT_THROW(b.Normals(0), sys::EArgumentOutOfRangeException); // not held
    EXPECT_THROW(b.Vertices(2), sys::EArgumentOutOfRangeException);
    // The slot comes first and the vertex second: vertex 0 exists here, so it is slot 4 that
    // raises.
    EXPECT_THROW(b.Color(4, 0), sys::EArgumentOutOfRangeException);

    // Growing must carry the existing vertices over.
    b.SetLength(3);
    EXPECT_EQ(b.Vertices(1), TPoint3D(1, 2, 3));
    b.SetLength(1);
    EXPECT_EQ(b.Size(), b.VertexSize());
}

TEST(VertexBuffer, GrownStorageStartsZeroed) {
    TVertexBuffer b({F::Vertex, F::Normal, F::ColorF0}, 2);
    // A non-zero fill makes any leftover byte recognisable.
    std::memset(b.Buffer(), 0xAB, static_cast<size_t>(b.Size()));
    b.SetLength(1);
    b.SetLength(4); // shrinking first: the vertices that come back must not show the old bytes
    // Vertex 0 survived both resizes and still holds the fill, so the zero check begins at the
    // second vertex, byte 40 of 160.
    for (int64_t i = b.VertexSize(); i < b.Size(); ++i)
        ASSERT_EQ(b.Buffer()[i], 0) << i;
    EXPECT_EQ(b.Buffer()[0], 0xAB);

    TIndexBuffer ix(2, TIndexFormat::UInt32);
    ix.SetIndices(1, 0xFFFFFFFF);
    // Index 1 held all ones before the cut, so reading 0 after regrowth proves it was cleared
    // rather than merely uncovered.
    ix.SetLength(1);
    ix.SetLength(3);
    EXPECT_EQ(ix.Indices(1), 0u);
    EXPECT_EQ(ix.Indices(2), 0u);
}

TEST(VertexBuffer, ColourHeldOnlyAsFloats) {
    TVertexBuffer b({F::Vertex, F::ColorF0, F::Color1}, 1);
    // Slot 0 exists only as floats, so the setter divides each byte by 255 and the getter turns
    // the floats back into bytes. The round trip must return the same colour, because callers
    // cannot tell which form is stored.
    b.SetColor(0, 0, 0xFF8040FF); // A=FF R=80 G=40 B=FF
    EXPECT_EQ(b.ColorF(0, 0), TAlphaColorF(128 / 255.0f, 64 / 255.0f, 1.0f, 1.0f));
    EXPECT_EQ(b.Color(0, 0), 0xFF8040FFu);
    b.SetColor(1, 0, 0x01020304); // a 32-bit slot is taken as it is
    EXPECT_EQ(b.Color(1, 0), 0x01020304u);
    // Slot 2 is held in neither form, so there is nothing to convert into and the write raises.
    EXPECT_THROW(b.SetColor(2, 0, 0), sys::EArgumentOutOfRangeException);
    EXPECT_THROW(b.Color(3, 0), sys::EArgumentOutOfRangeException);
}

// Two triangles of the unit square in z = 0, laid out three vertices per triangle, with the framework's
// winding: the normal comes out as (0, 0, -1).
void FillSquare(TMeshData &mesh) {
    // The whole buffer is replaced because a mesh's default layout has no binormals or tangents,
    // which the tangent calculation writes.
    mesh.VertexBuffer() = TVertexBuffer({F::Vertex, F::Normal, F::TexCoord0, F::BiNormal, F::Tangent}, 6);
    // The shared corners appear twice, giving each triangle its own three vertices: 0 to 2 lie
    // below the diagonal and 3 to 5 above it.
    const TPoint3D p[6] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    mesh.IndexBuffer().SetLength(6);
    for (int i = 0; i < 6; ++i) {
        mesh.VertexBuffer().SetVertices(i, p[i]);
        // Texture coordinates equal to X and Y make the expected tangent +X and the binormal +Y.
        mesh.VertexBuffer().SetTexCoord0(i, {p[i].X, p[i].Y});
        // With index equal to vertex number, changing one index disturbs one triangle only.
        mesh.IndexBuffer().SetIndices(i, static_cast<uint32_t>(i));
    }
}

TEST(MeshData, BoundingBoxIsCachedUntilAskedAgain) {
    TMeshData mesh;
    // With no vertices the box comes out inverted, and this first call also caches it.
    const TBoundingBox none = mesh.GetBoundingBox();
    EXPECT_TRUE(none.Left > none.Right && none.Top > none.Bottom && none.Near > none.Far) << "inverted";

    FillSquare(mesh);
    // Moves the last corner from (0,1,0) out to (-1,3,2), which stretches the box on all three
    // axes once it is recomputed.
    mesh.VertexBuffer().SetVertices(5, {-1, 3, 2});
    EXPECT_EQ(mesh.GetBoundingBox(), none) << "still the cached box";
    // Writing vertices does not mark the box as stale. Whoever changes positions has to call this
    // before asking for the box again.
    mesh.BoundingBoxNeedsUpdate();
    EXPECT_EQ(mesh.GetBoundingBox(), TBoundingBox(-1, 0, 0, 1, 3, 2));
    mesh.VertexBuffer().SetLength(0); // a static mesh empties its buffers and keeps the box
    EXPECT_EQ(mesh.GetBoundingBox(), TBoundingBox(-1, 0, 0, 1, 3, 2));

    TMeshData copy;
    // Fills the copy's cache with the inverted box, so that Assign has something stale to discard.
    // The source's cached box is stale too, still reaching Y = 3 after the refill, so the expected
    // unit square can only come from the copied vertices.
    copy.GetBoundingBox();
    FillSquare(mesh);
    copy.Assign(mesh);
    EXPECT_EQ(copy.GetBoundingBox(), TBoundingBox(0, 0, 0, 1, 1, 0));
}

TEST(MeshData, FaceNormalsTangentsAndRayCast) {
    TMeshData mesh;
    FillSquare(mesh);
    // With false only the per-face list is filled; the vertex normals stay as they were.
    mesh.CalcFaceNormals(false);
    ASSERT_EQ(mesh.FaceNormals().size(), 2u);
    EXPECT_EQ(mesh.FaceNormals()[0], TPoint3D(0, 0, -1));
    EXPECT_EQ(mesh.VertexBuffer().Normals(0), TPoint3D()) << "not propagated";
    // Both triangles lie in one plane, so all six vertices receive the same normal.
    mesh.CalcFaceNormals(true);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(mesh.VertexBuffer().Normals(i), TPoint3D(0, 0, -1));

    mesh.CalcTangentBinormals();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(mesh.VertexBuffer().Tangents(i), TPoint3D(1, 0, 0)) << i;
        EXPECT_EQ(mesh.VertexBuffer().BiNormals(i), TPoint3D(0, 1, 0)) << i;
    }

    TPoint3D hit;
    // The arguments are origin, direction and the point hit. At (0.25, 0.5) Y exceeds X, so the
    // hit is in the second triangle and the search has to go past the first.
    EXPECT_TRUE(mesh.RayCastIntersect({0.25f, 0.5f, 5}, {0, 0, -1}, hit));
    EXPECT_EQ(hit, TPoint3D(0.25f, 0.5f, 0));
    EXPECT_TRUE(mesh.RayCastIntersect({0.25f, 0.5f, -5}, {0, 0, 1}, hit)) << "from behind too";
    // The line does cross the square, but behind the origin, and that does not count as a hit.
    EXPECT_FALSE(mesh.RayCastIntersect({0.25f, 0.5f, 5}, {0, 0, 1}, hit)) << "pointing away";
    // This ray reaches the plane at (2, 2), outside both triangles.
    EXPECT_FALSE(mesh.RayCastIntersect({2, 2, 5}, {0, 0, -1}, hit));

    // A vertex past the end in the second triangle: the first must not have been written when it raises.
    for (int i = 0; i < 6; ++i) {
        // Clearing the earlier results means any non-zero value found after the failed calls was
        // written by them.
        mesh.VertexBuffer().SetNormals(i, {});
        mesh.VertexBuffer().SetTangents(i, {});
    }
    // Index 4 belongs to the second triangle and 6 is one past the last vertex, so the first
    // triangle is still valid on its own.
    mesh.IndexBuffer().SetIndices(4, 6);
    EXPECT_THROW(mesh.CalcFaceNormals(true), sys::EArgumentOutOfRangeException);
    EXPECT_THROW(mesh.CalcTangentBinormals(), sys::EArgumentOutOfRangeException);
    // The face normals must also keep the last good result instead of being left cleared or half
    // filled.
    ASSERT_EQ(mesh.FaceNormals().size(), 2u);
    EXPECT_EQ(mesh.FaceNormals()[1], TPoint3D(0, 0, -1));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(mesh.VertexBuffer().Normals(i), TPoint3D()) << i;
        EXPECT_EQ(mesh.VertexBuffer().Tangents(i), TPoint3D()) << i;
    }
}

TEST(VertexBuffer, AssignTakesLayoutThenData) {
    TVertexBuffer source({F::Vertex, F::Normal}, 2);
    source.SetNormals(1, {0, 1, 0});
    // The target differs in both layout and length, so five vertices of 8 bytes must become two of
    // 24, with the old texture slot gone.
    TVertexBuffer target({F::TexCoord0}, 5);
    target.Assign(source);
    EXPECT_EQ(target.Format(), source.Format());
    EXPECT_EQ(target.VertexSize(), 24);
    EXPECT_EQ(target.Length(), 2);
    EXPECT_EQ(target.Offset(F::TexCoord0), -1);
    EXPECT_EQ(target.Normals(1), TPoint3D(0, 1, 0));

    TMeshData mesh;
    EXPECT_EQ(mesh.VertexBuffer().Format(), TVertexFormats({F::Vertex, F::Normal, F::TexCoord0}));
    TMeshData copy;
    // The default mesh layout is replaced through the accessor; copying the mesh must then carry
    // that new layout along with the vertices and indices.
    mesh.VertexBuffer().Assign(source);
    mesh.IndexBuffer().SetLength(1);
    copy.Assign(mesh);
    EXPECT_EQ(copy.VertexBuffer().Normals(1), TPoint3D(0, 1, 0));
    EXPECT_EQ(copy.IndexBuffer().Length(), 1);
}

// A buffer moved from must not keep a length for bytes it no longer has: reading or resizing it would touch
// memory that went with the move.
TEST(VertexBuffer, MovedFromBuffersAreEmpty) {
    TVertexBuffer vertices({F::Vertex, F::ColorF0}, 3);
    vertices.SetVertices(2, {1, 2, 3});
    // Moving takes the bytes and the length but leaves the format behind, so the emptied buffer
    // can be resized and used again with the same layout.
    const TVertexBuffer taken = std::move(vertices);
    EXPECT_EQ(taken.Vertices(2), TPoint3D(1, 2, 3));
    EXPECT_EQ(vertices.Length(), 0);
    EXPECT_EQ(vertices.Size(), 0);
    EXPECT_EQ(vertices.Format(), taken.Format());
    EXPECT_THROW(vertices.Vertices(0), sys::EArgumentOutOfRangeException);
    // Growing the emptied buffer allocates fresh zeroed vertices; none of the moved data may
    // reappear.
    vertices.SetLength(2);
    EXPECT_EQ(vertices.Vertices(1), TPoint3D());

    TIndexBuffer indices(4, TIndexFormat::UInt32);
    // 70000 does not fit in 16 bits, so reading it back from a target created with the default
    // width shows that the index width moved too.
    indices.SetIndices(3, 70000);
    TIndexBuffer target(1);
    target = std::move(indices);
    EXPECT_EQ(target.Indices(3), 70000u);
    EXPECT_EQ(indices.Length(), 0);
    EXPECT_EQ(indices.Size(), 0);
    EXPECT_THROW(indices.Indices(0), sys::EArgumentOutOfRangeException);
    indices.SetLength(1);
    EXPECT_EQ(indices.Indices(0), 0u);
}

TEST(IndexBuffer, WidthsAndAssign) {
    TIndexBuffer small(3);
    EXPECT_EQ(small.Format(), TIndexFormat::UInt16);
    EXPECT_EQ(small.Size(), 6);
    // 0x12345 is cut to 0x2345 without raising, so a mesh with more than 65536 vertices needs the
    // 32-bit format.
    small.SetIndices(2, 0x12345);
    EXPECT_EQ(small.Indices(2), 0x2345u) << "16-bit indices keep the low half";
    TIndexBuffer wide(2, TIndexFormat::UInt32);
    wide.SetIndices(1, 0x12345);
    EXPECT_EQ(wide.Indices(1), 0x12345u);
    EXPECT_EQ(wide.Size(), 8);
    EXPECT_THROW(wide.Indices(2), sys::EArgumentOutOfRangeException);

    // Assign takes over the source's width as well; keeping 16 bits here would cut the index
    // again.
    small.Assign(wide);
    EXPECT_EQ(small.Format(), TIndexFormat::UInt32);
    EXPECT_EQ(small.Indices(1), 0x12345u);
    EXPECT_EQ(small.Length(), 2);
}

// Bytes as floats, to compare with hand-written values.
std::vector<float> Floats(const uint8_t *bytes, size_t count) {
    std::vector<float> values(count);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count > 0)
        std::memcpy(values.data(), bytes, count * sizeof(float));
    return values;
}

// A share holds the bytes as they were when it was taken, whatever the buffer does next, and the buffer sees
// its own change; once no share is out, writes go where they went before, nothing is copied.
TEST(VertexBuffer, SharesKeepTheBytesAsTheyWere) {
    const std::vector<float> before = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Each row changes a buffer of three positions, nine floats, while a share is out. After lists
    // the buffer's entire content, so its length is compared as well as its values.
    const struct {
        const char *Name;
        void (*Change)(TVertexBuffer &);
        std::vector<float> After;
    } rows[] = {
        {"a typed write", [](TVertexBuffer &v) { v.SetVertices(1, {0, -1, -2}); }, {1, 2, 3, 0, -1, -2, 7, 8, 9}},
        {"a write through the bytes",
         [](TVertexBuffer &v) {
             // Byte 24 is where vertex 2 begins, so the 7 becomes 50. The buffer cannot see this
             // write happen, so asking for the writable pointer must already separate it from the
             // share.
             const float x = 50;
             std::memcpy(v.Buffer() + 24, &x, 4);
         },
         {1, 2, 3, 4, 5, 6, 50, 8, 9}},
        {"grown", [](TVertexBuffer &v) { v.SetLength(4); }, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}},
        {"shrunk", [](TVertexBuffer &v) { v.SetLength(1); }, {1, 2, 3}},
        {"emptied", [](TVertexBuffer &v) { v.SetLength(0); }, {}},
        {"assigned",
         [](TVertexBuffer &v) {
             // A shorter source checks that Assign does not overwrite the shared bytes even where
             // the new data would fit in them.
             TVertexBuffer other({F::Vertex}, 1);
             other.SetVertices(0, {-5, -6, -7});
             v.Assign(other);
         },
         {-5, -6, -7}},
        {"moved over", [](TVertexBuffer &v) { v = TVertexBuffer({F::Vertex}, 2); }, {0, 0, 0, 0, 0, 0}},
        {"moved away", [](TVertexBuffer &v) { TVertexBuffer taken(std::move(v)); }, {}},
    };
    for (const auto &row : rows) {
        TVertexBuffer vertices({F::Vertex}, 3);
        for (int i = 0; i < 3; ++i)
            vertices.SetVertices(i, {before[3 * i], before[3 * i + 1], before[3 * i + 2]});
        // The share is taken before the change and stays alive through both comparisons; letting
        // it go earlier would allow the buffer to write in place.
        const std::shared_ptr<const uint8_t> share = vertices.ShareBuffer();
        ASSERT_NE(share, nullptr);
        row.Change(vertices);
        // All nine floats are read from the share even when the buffer has become shorter or
        // empty.
        EXPECT_EQ(Floats(share.get(), 9), before) << row.Name;
        EXPECT_EQ(Floats(vertices.Buffer(), static_cast<size_t>(vertices.Size()) / 4), row.After) << row.Name;
    }

    // The share may outlive the buffer.
    std::shared_ptr<const uint8_t> kept;
    {
        // The inner scope destroys the buffer while the share is still held, so the bytes must be
        // owned jointly.
        TVertexBuffer vertices({F::Vertex}, 1);
        vertices.SetVertices(0, {1, 2, 3});
        kept = vertices.ShareBuffer();
    }
    EXPECT_EQ(Floats(kept.get(), 3), (std::vector<float>{1, 2, 3}));

    TVertexBuffer vertices({F::Vertex}, 2);
    // The address stands in for the storage: if it stays the same, no copy was made.
    uint8_t *const at = vertices.Buffer();
    vertices.SetVertices(1, {1, 1, 1});
    EXPECT_EQ(vertices.Buffer(), at) << "no share out";
    // This share is released at once, so the shrink and the write that follow may reuse the same
    // storage.
    vertices.ShareBuffer().reset();
    vertices.SetLength(1);
    vertices.SetVertices(0, {2, 2, 2});
    EXPECT_EQ(vertices.Buffer(), at) << "the share was let go";
    EXPECT_EQ(TVertexBuffer({F::Vertex}, 0).ShareBuffer(), nullptr) << "nothing to share";
}

TEST(IndexBuffer, SharesKeepTheBytesAsTheyWere) {
    // Copies four bytes per index, so it suits 32-bit buffers only.
    const auto values = [](const uint8_t *bytes, size_t count) {
        std::vector<uint32_t> out(count);
        if (count > 0)
            std::memcpy(out.data(), bytes, 4 * count);
        return out;
    };
    // The write through the bytes hits byte 8, the first of index 2. On a little-endian machine
    // that is its low byte, so 5 becomes 6.
    const struct {
        const char *Name;
        void (*Change)(TIndexBuffer &);
        std::vector<uint32_t> After;
    } rows[] = {
        {"a typed write", [](TIndexBuffer &b) { b.SetIndices(0, 9); }, {9, 70000, 5}},
        {"a write through the bytes", [](TIndexBuffer &b) { b.Buffer()[8] = 6; }, {4, 70000, 6}},
        {"grown", [](TIndexBuffer &b) { b.SetLength(4); }, {4, 70000, 5, 0}},
        {"assigned",
         [](TIndexBuffer &b) {
             // The source has to be 32-bit too, because Assign brings its width along and the
             // result is read back four bytes at a time.
             TIndexBuffer other(1, TIndexFormat::UInt32);
             other.SetIndices(0, 12);
             b.Assign(other);
         },
         {12}},
        {"moved over", [](TIndexBuffer &b) { b = TIndexBuffer(0, TIndexFormat::UInt32); }, {}},
    };
    for (const auto &row : rows) {
        TIndexBuffer indices(3, TIndexFormat::UInt32);
        indices.SetIndices(0, 4);
        indices.SetIndices(1, 70000);
        indices.SetIndices(2, 5);
        // The share must outlast the change, as separation happens only while somebody else holds
        // the bytes.
        const std::shared_ptr<const uint8_t> share = indices.ShareBuffer();
        row.Change(indices);
        EXPECT_EQ(values(share.get(), 3), (std::vector<uint32_t>{4, 70000, 5})) << row.Name;
        EXPECT_EQ(values(indices.Buffer(), static_cast<size_t>(indices.Length())), row.After) << row.Name;
    }
}

} // namespace
} // namespace fmx
