// Texts of the value types both ways: writers with the fixed patterns, readers over a table of texts
// (separators, trimming, bad items, surplus and missing numbers), flag sets, bytes, component names and the
// mesh-data hand-over. The test program runs under a comma-decimal locale where the machine has one.
#include "lib/utils/Velmora.DefTypes.Utils.h"

#include "platform/fmx/core/FmxObject.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

using namespace velmora;
using fmx::TPoint3D;

namespace {

::testing::AssertionResult Near(TPoint3D a, TPoint3D b, float tol = 1e-6f) {
    if (std::fabs(a.X - b.X) <= tol && std::fabs(a.Y - b.Y) <= tol && std::fabs(a.Z - b.Z) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.X << ", " << a.Y << ", " << a.Z << ") vs (" << b.X
                                         << ", " << b.Y << ", " << b.Z << ")";
}

} // namespace

TEST(Converters, WritersUseTheFixedPatterns) {
    EXPECT_EQ(VELMORA_X3D_FORMAT.DecimalSeparator, '.');
    EXPECT_EQ(Point3DToString({1, 0.5f, -2}), "1.0000000 0.5000000 -2.0000000");
    EXPECT_EQ(Point3DToString({1, 2, 3}, ','), "1.0000000,2.0000000,3.0000000");
    EXPECT_EQ(PointFToString({0.25f, 1234.5f}), "0.2500000 1234.5000000");
    EXPECT_EQ(Vector3DToString({1, 2, 3, 1}), "1.0000000 2.0000000 3.0000000 1.0000000");
    EXPECT_EQ(Quaternion3DToString({{0.1f, 0, 0}, 0.5f}), "0.1000000 0.0000000 0.0000000 0.5000000");
    EXPECT_EQ(ColorFToString({1, 0, 0, 1}), "1.0000 0.0000 0.0000 1.0000");
    EXPECT_EQ(ColorFToString({0.5f, 0.25f, 0.125f, 1}, false), "0.5000 0.2500 0.1250");
    // A value the pattern's decimals would round keeps every digit it needs to read back the same.
    EXPECT_EQ(ColorFToString({0.12345f, 0, 0, 0}, true, ';'), "0.12345;0.0000;0.0000;0.0000");
    EXPECT_EQ(Point3DToString({1e-9f, 0.1f, 2}), "1e-09 0.1000000 2.0000000");
    EXPECT_EQ(IntegerArrayToString({}), "");
    EXPECT_EQ(IntegerArrayToString({1, -2, 300}), "1 -2 300");
    EXPECT_EQ(IntegerArrayToString({1, 2}, ','), "1,2");
    EXPECT_EQ(FloatArrayToString({1.5f, -0.25f}), "1.5000000 -0.2500000");
    EXPECT_EQ(Point3DArrayToString({{1, 2, 3}, {4, 5, 6}}, ','),
              "1.0000000 2.0000000 3.0000000,4.0000000 5.0000000 6.0000000");
}

TEST(Converters, VectorReadersOverATableOfTexts) {
    struct Case {
        const char *text;
        TPoint3D expected;
    } cases[] = {
        {"1,2,3", {1, 2, 3}},
        {"1 2 3", {1, 2, 3}},
        {"1, 2, 3", {1, 2, 3}},   // items are trimmed
        {"\t1 2 3\n", {1, 2, 3}}, // tabs and line breaks are trimmed from items,
        {"1\t2 3", {0, 3, 0}},    // but do not separate them
        {"1 2, 3", {0, 3, 0}},    // the comma wins; "1 2" is no number
        {"1;2;3", {0, 0, 0}},     // one item that is no number
        {"1 2 3 4 5", {1, 2, 3}}, // surplus ignored
        {"7", {7, 0, 0}},         // missing stay 0
        {"", {0, 0, 0}},
        {"1  x 3", {1, 0, 3}},             // empty item skipped, bad item reads 0 and keeps its place
        {"-1.5e2 .5 +2", {-150, 0.5f, 2}}, // sign, exponent, leading point
        {"1,5 2", {1, 0, 0}},              // a comma never is a decimal separator here
        {"1e39 2 3", {0, 2, 3}},           // too large for a single
    };
    for (const Case &c : cases)
        EXPECT_TRUE(Near(StringToPoint3D(c.text), c.expected)) << "\"" << c.text << "\"";

    EXPECT_EQ(StringToPointF("7"), fmx::TPointF(7, 0));
    EXPECT_EQ(StringToPointF("1 2 3"), fmx::TPointF(1, 2));
    EXPECT_EQ(StringToVector3D("1 2 3 4 5"), fmx::TVector3D(1, 2, 3, 4));
    EXPECT_EQ(StringToVector3D("1 2 3"), fmx::TVector3D(1, 2, 3, 0));
    EXPECT_EQ(StringToQuaternion3D("0.5,0,0,0.25"), fmx::TQuaternion3D({0.5f, 0, 0}, 0.25f));
    // Three numbers: red, fully transparent.
    EXPECT_EQ(StringToColorF("1 0 0"), fmx::TAlphaColorF(1, 0, 0, 0));
    EXPECT_EQ(StringToColorF("0.5 0.25 0.125 1"), fmx::TAlphaColorF(0.5f, 0.25f, 0.125f, 1));
}

TEST(Converters, RoundTrips) {
    const TPoint3D p(-1.25f, 3.5f, 1e-3f);
    EXPECT_EQ(StringToPoint3D(Point3DToString(p)), p);
    EXPECT_EQ(StringToPoint3D(Point3DToString(p, ',')), p);
    const fmx::TVector3D v(0.125f, -2, 8, 1);
    EXPECT_EQ(StringToVector3D(Vector3DToString(v)), v);
    const fmx::TQuaternion3D q({0.5f, -0.5f, 0.25f}, 0.625f);
    EXPECT_EQ(StringToQuaternion3D(Quaternion3DToString(q)), q);
    const fmx::TAlphaColorF c(0.5f, 0.25f, 1, 0.75f);
    EXPECT_EQ(StringToColorF(ColorFToString(c)), c);
    EXPECT_EQ(StringToPointF(PointFToString({3, -4})), fmx::TPointF(3, -4));
    const std::vector<int32_t> ints = {0, -7, 2147483647, -2147483647 - 1};
    EXPECT_EQ(StringToIntegerArray(IntegerArrayToString(ints)), ints);

    fmx::TMatrix3D m =
        fmx::TMatrix3D::CreateRotation({1, 2, 3}, 0.7f) * fmx::TMatrix3D::CreateTranslation({4, -5, 6});
    m.m34 = 0.125f;
    const fmx::TMatrix3D back = StringToMatrix3D(Matrix3DToString(m));
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(back.At(i / 4, i % 4), m.At(i / 4, i % 4), 5e-8f) << i;
}

TEST(Converters, ArraysAndMatrices) {
    EXPECT_EQ(StringToFloatArray("1.5  x 2"), (std::vector<float>{1.5f, 0, 2}));
    EXPECT_EQ(StringToFloatArray(""), std::vector<float>{});
    EXPECT_EQ(StringToFloatArray("1,5 2"), (std::vector<float>{0, 2})); // arrays always split at the blank
    EXPECT_EQ(StringToIntegerArray(" 3 -4 1.5 z 7 "), (std::vector<int32_t>{3, -4, 0, 0, 7}));
    // Past one growth step.
    std::string many;
    for (int i = 0; i < 600; ++i)
        many += std::to_string(i) + " ";
    const std::vector<int32_t> read = StringToIntegerArray(many);
    ASSERT_EQ(read.size(), 600u);
    EXPECT_EQ(read[599], 599);

    EXPECT_EQ(FloatArrayToPoint3DArray({1, 2, 3, 4, 5, 6, 7}), (std::vector<TPoint3D>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(StringToPoint3DArray("1 2 3 4 5"), (std::vector<TPoint3D>{{1, 2, 3}}));

    EXPECT_EQ(StringToMatrix3D(""), fmx::TMatrix3D::Identity);
    EXPECT_EQ(StringToMatrix3D("  "), fmx::TMatrix3D::Identity);
    // Fewer than 16 numbers fill the leading entries over the identity.
    fmx::TMatrix3D partial = fmx::TMatrix3D::Identity;
    partial.m11 = 2, partial.m12 = 3, partial.m13 = 4, partial.m14 = 5, partial.m21 = 6;
    EXPECT_EQ(StringToMatrix3D("2 3 4 5 6"), partial);
    std::string seventeen;
    for (int i = 1; i <= 17; ++i)
        seventeen += std::to_string(i) + " ";
    EXPECT_EQ(StringToMatrix3D(seventeen).m44, 16.0f);

    sys::TStringBuilder builder;
    builder.Append("M: ");
    const std::string text = Matrix3DToString(fmx::TMatrix3D::Identity, &builder, ',');
    EXPECT_EQ(text.substr(0, 23), "M: 1.0000000,0.0000000,");
    EXPECT_EQ(text, builder.ToString());
    EXPECT_EQ(std::count(text.begin(), text.end(), ','), 15);
}

TEST(Converters, FlagSets) {
    struct FlipCase {
        TTextureFlippings set;
        const char *text;
    } flips[] = {{{}, ""},
                 {{TTextureFlipping::Vertical}, "Vertical"},
                 {{TTextureFlipping::Horizontal}, "Horizontal"},
                 {{TTextureFlipping::Vertical, TTextureFlipping::Horizontal}, "Vertical,Horizontal"}};
    for (const FlipCase &c : flips) {
        EXPECT_EQ(TextureFlippingsToString(c.set), c.text);
        EXPECT_EQ(StringToTextureFlippings(c.text), c.set) << c.text;
    }
    EXPECT_EQ(StringToTextureFlippings("Horizontal,Sideways,,Vertical"),
              TTextureFlippings({TTextureFlipping::Vertical, TTextureFlipping::Horizontal}));

    using fmx::TVertexFormat;
    const fmx::TVertexFormats mesh = {TVertexFormat::Vertex,   TVertexFormat::Normal,
                                      TVertexFormat::ColorF0,  TVertexFormat::TexCoord0,
                                      TVertexFormat::BiNormal, TVertexFormat::Tangent};
    EXPECT_EQ(VertexFormatsToString(mesh), "Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent");
    EXPECT_EQ(StringToVertexFormats("Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent"), mesh);
    // Items are not trimmed: " Normal" names nothing.
    EXPECT_EQ(StringToVertexFormats("Vertex, Normal"), fmx::TVertexFormats({TVertexFormat::Vertex}));
    fmx::TVertexFormats all;
    for (int i = 0; i < 16; ++i)
        all.Include(static_cast<TVertexFormat>(i));
    EXPECT_EQ(StringToVertexFormats(VertexFormatsToString(all)), all);
}

TEST(Converters, Bytes) {
    const uint8_t data[] = {1, 2, 255};
    EXPECT_EQ(TBytesHelper::ToString(data, 3), "1 2 255 ");
    EXPECT_EQ(TBytesHelper::ToString(data, 0), "");
    EXPECT_EQ(TBytesHelper::ToString(nullptr, 5), "");
    std::vector<uint8_t> bytes = {9, 9};
    TBytesHelper::FromString("1 2 255 ", bytes);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 255}));
    TBytesHelper::FromString("256 -1 x", bytes);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 255, 0}));
    TBytesHelper::FromString("", bytes);
    EXPECT_TRUE(bytes.empty());
    std::vector<uint8_t> big(1300);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    TBytesHelper::FromString(TBytesHelper::ToString(big.data(), static_cast<int64_t>(big.size())), bytes);
    EXPECT_EQ(bytes, big);
}

TEST(Converters, ComponentNames) {
    struct Case {
        const char *text, *expected;
    } cases[] = {{"3D Box-1", "_3D_Box_1"}, {"", ""},           {"Box", "Box"},
                 {"Caf\xC3\xA9", "Caf_"},   {"a.b/c", "a_b_c"}, {"_9", "_9"}};
    for (const Case &c : cases)
        EXPECT_EQ(GetQualifiedComponentName(c.text), c.expected) << c.text;

    EXPECT_EQ(GetStringSize(""), 0);
    EXPECT_EQ(GetStringSize("abc"), 6);
    EXPECT_EQ(GetStringSize("Caf\xC3\xA9"), 8);      // é is one UTF-16 unit, two UTF-8 bytes
    EXPECT_EQ(GetStringSize("\xF0\x9F\x98\x80"), 4); // beyond the basic plane: a surrogate pair

    // Names taken below an owner, by the owner's owner, or through a parent of an owner-less object.
    fmx::TComponent root(nullptr);
    fmx::TComponent *form = new fmx::TComponent(&root);
    fmx::TComponent *box = new fmx::TComponent(form);
    box->SetName("Box");
    fmx::TComponent *top = new fmx::TComponent(&root);
    top->SetName("Top");
    EXPECT_FALSE(ValidateRename(form, "Box"));
    EXPECT_FALSE(ValidateRename(form, "Top"));
    EXPECT_TRUE(ValidateRename(form, "Sphere"));
    EXPECT_TRUE(ValidateRename(nullptr, "Box"));
    fmx::TFmxObject parent(nullptr);
    (new fmx::TComponent(&parent))->SetName("Inside");
    fmx::TFmxObject child(nullptr);
    child.SetParent(&parent);
    EXPECT_FALSE(ValidateRename(&child, "Inside"));
    child.SetParent(nullptr);

    EXPECT_EQ(GetValidatedQualifiedComponentName(form, "Box"), "Box_1");
    (new fmx::TComponent(form))->SetName("Box_1");
    EXPECT_EQ(GetValidatedQualifiedComponentName(form, "Box"), "Box_1_1");
    EXPECT_EQ(GetValidatedQualifiedComponentName(form, "3D Box"), "_3D_Box");

    // The global hook decides the global check; one that never says "free" ends in an error.
    auto previous =
        fmx::SetIsUniqueGlobalComponentNameProc([](std::string_view name) { return name != "Glob"; });
    EXPECT_FALSE(ValidateRename(nullptr, "Glob"));
    EXPECT_EQ(GetValidatedQualifiedComponentName(nullptr, "Glob"), "Glob_1");
    fmx::SetIsUniqueGlobalComponentNameProc([](std::string_view) { return false; });
    EXPECT_THROW(GetValidatedQualifiedComponentName(form, "Any"), sys::EInvalidOperation);
    fmx::SetIsUniqueGlobalComponentNameProc(previous);
}

TEST(Converters, MeshDataTakesOverTheGivenBuffers) {
    using fmx::TVertexFormat;
    fmx::TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::ColorF0, TVertexFormat::Tangent}, 3);
    for (int i = 0; i < 3; ++i) {
        vertices.SetVertices(i, {float(i), 1, 2});
        vertices.SetTangents(i, {0, 0, float(i)});
    }
    fmx::TIndexBuffer indices(3, fmx::TIndexFormat::UInt32);
    indices.SetIndices(2, 70000);

    fmx::TMeshData mesh;
    DirtyHackApplyMeshDataBuffers(&mesh, &vertices, &indices);
    const fmx::TVertexBuffer &vb = mesh.VertexBuffer();
    EXPECT_EQ(vb.Format(), vertices.Format());
    EXPECT_EQ(vb.VertexSize(), vertices.VertexSize());
    EXPECT_EQ(vb.Length(), 3);
    EXPECT_EQ(vb.Offset(TVertexFormat::Tangent), vertices.Offset(TVertexFormat::Tangent));
    EXPECT_NE(vb.Buffer(), vertices.Buffer()); // its own memory
    EXPECT_EQ(std::memcmp(vb.Buffer(), vertices.Buffer(), static_cast<size_t>(vertices.Size())), 0);
    EXPECT_EQ(mesh.IndexBuffer().Indices(2), 70000u);
    EXPECT_EQ(vertices.Length(), 3); // the given buffers are unchanged

    // An empty index buffer leaves the mesh's indices alone; no mesh data does nothing.
    fmx::TIndexBuffer none(0);
    DirtyHackApplyMeshDataBuffers(&mesh, nullptr, &none);
    EXPECT_EQ(mesh.IndexBuffer().Length(), 3);
    EXPECT_NO_THROW(DirtyHackApplyMeshDataBuffers(nullptr, &vertices, &indices));
}
