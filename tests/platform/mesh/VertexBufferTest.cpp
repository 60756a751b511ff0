// The platform's CPU mesh data: vertex layouts per format set, typed access at the right offsets,
// resizing, and Assign copying layout and bytes.
#include "platform/fmx/VertexBuffer.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fmx {
namespace {

using F = TVertexFormat;

TEST(VertexBuffer, LayoutFollowsFormatOrder) {
    const struct {
        TVertexFormats formats;
        int size;
        TVertexDeclaration elements;
    } rows[] = {
        {{F::Vertex}, 12, {{F::Vertex, 0}}},
        {{F::TexCoord0, F::Normal, F::Vertex}, 32, {{F::Vertex, 0}, {F::Normal, 12}, {F::TexCoord0, 24}}},
        {{F::Color0, F::ColorF1, F::TexCoord3, F::Tangent},
         4 + 16 + 8 + 12,
         {{F::Color0, 0}, {F::ColorF1, 4}, {F::TexCoord3, 20}, {F::Tangent, 28}}},
        {{}, 0, {}},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(GetVertexSize(row.formats), row.size);
        EXPECT_EQ(GetVertexDeclarations(row.formats), row.elements);
        TVertexBuffer b(row.formats, 3);
        EXPECT_EQ(b.VertexSize(), row.size);
        EXPECT_EQ(b.Size(), 3 * row.size);
        for (const TVertexElement &e : row.elements)
            EXPECT_EQ(b.Offset(e.Format), e.Offset);
    }
    EXPECT_EQ(TVertexBuffer({F::Vertex}, 1).Offset(F::Normal), -1);
}

TEST(VertexBuffer, TypedAccessAndResize) {
    TVertexBuffer b({F::Vertex, F::Color1, F::ColorF2, F::TexCoord1, F::BiNormal}, 2);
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
    std::memcpy(&x, b.Buffer() + b.VertexSize() + b.Offset(F::TexCoord1), 4);
    EXPECT_EQ(x, 0.75f);

    EXPECT_THROW(b.Normals(0), sys::EArgumentOutOfRangeException); // not held
    EXPECT_THROW(b.Vertices(2), sys::EArgumentOutOfRangeException);
    EXPECT_THROW(b.Color(4, 0), sys::EArgumentOutOfRangeException);

    b.SetLength(3);
    EXPECT_EQ(b.Vertices(1), TPoint3D(1, 2, 3));
    EXPECT_EQ(b.Vertices(2), TPoint3D());
    b.SetLength(1);
    EXPECT_EQ(b.Size(), b.VertexSize());
}

TEST(VertexBuffer, AssignTakesLayoutThenData) {
    TVertexBuffer source({F::Vertex, F::Normal}, 2);
    source.SetNormals(1, {0, 1, 0});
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
    mesh.VertexBuffer().Assign(source);
    mesh.IndexBuffer().SetLength(1);
    copy.Assign(mesh);
    EXPECT_EQ(copy.VertexBuffer().Normals(1), TPoint3D(0, 1, 0));
    EXPECT_EQ(copy.IndexBuffer().Length(), 1);
}

TEST(IndexBuffer, WidthsAndAssign) {
    TIndexBuffer small(3);
    EXPECT_EQ(small.Format(), TIndexFormat::UInt16);
    EXPECT_EQ(small.Size(), 6);
    small.SetIndices(2, 0x12345);
    EXPECT_EQ(small.Indices(2), 0x2345u) << "16-bit indices keep the low half";
    TIndexBuffer wide(2, TIndexFormat::UInt32);
    wide.SetIndices(1, 0x12345);
    EXPECT_EQ(wide.Indices(1), 0x12345u);
    EXPECT_EQ(wide.Size(), 8);
    EXPECT_THROW(wide.Indices(2), sys::EArgumentOutOfRangeException);

    small.Assign(wide);
    EXPECT_EQ(small.Format(), TIndexFormat::UInt32);
    EXPECT_EQ(small.Indices(1), 0x12345u);
    EXPECT_EQ(small.Length(), 2);
}

} // namespace
} // namespace fmx
