// The pixel-format table and the texture vocabulary: every row's GL constant, base format, byte size
// and bitmap flag, the fallbacks for unknown bytes and the wrap-text round trip.
#include "lib/context/Velmora.Context.Texturing.h"

#include "platform/fmx/core/Log.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Pins the lookup helpers to values written out by hand, so a shifted enum or table entry fails at
// a definite row. The tests themselves make no GL calls and use the GL constants as plain numbers.
// The first test sets the base format of each pixel format, and the second shows how such a base
// is weighed against a format the caller asks for. Bytes outside an enum are cast in on purpose,
// because the helpers answer them with a fallback rather than an error.
TEST(Texturing, PixelFormatTable) {
    struct Row {
        // The raw number of the enumerator, cast back to the enum in the loop. A new enumerator in
        // the middle would shift every row after it.
        int value;
        GLenum gl;
        // The transfer format that goes with a storage format. It is not always the one the GL
        // name suggests: GL_RGB8 and GL_RGBA8 expect BGR and BGRA, while their sRGB relatives
        // expect RGB and RGBA.
        TPixelFormatEx base;
        // Bytes per texel as the table counts them: GL_RGB16F is 3 x 2 = 6, and
        // GL_DEPTH32F_STENCIL8 is 4 + 1 = 5, without padding.
        int bytes;
        // True for plain formats such as RGBA in row 2, false for sized ones such as GL_RGBA8 in
        // row 59. Packed and 16-bit variants are false too, even where they share a GL constant
        // with a plain format, as rows 4 and 7 do with GL_BGRA.
        bool bitmap;
    } rows[] = {{0, 0, TPixelFormatEx::None, 0, false},
                {1, GL_RGB, TPixelFormatEx::RGB, 3, true},
                {2, GL_RGBA, TPixelFormatEx::RGBA, 4, true},
                {3, GL_BGR, TPixelFormatEx::BGR, 3, true},
                {4, GL_BGRA, TPixelFormatEx::BGRA, 4, true},
                {5, GL_RGBA16F, TPixelFormatEx::RGBA, 8, false},
                {6, GL_BGR, TPixelFormatEx::BGR, 2, false},
                {7, GL_BGRA, TPixelFormatEx::BGRA, 2, false},
                {8, GL_BGR, TPixelFormatEx::BGR, 2, false},
                {9, GL_BGRA, TPixelFormatEx::BGRA, 2, false},
                {10, GL_BGR, TPixelFormatEx::BGR, 2, false},
                {11, GL_BGRA, TPixelFormatEx::BGRA, 4, false},
                {12, GL_RGBA, TPixelFormatEx::RGBA, 4, false},
                {13, GL_LUMINANCE, TPixelFormatEx::L, 1, true},
                {14, GL_LUMINANCE_ALPHA, TPixelFormatEx::LA, 2, true},
                {15, GL_LUMINANCE_ALPHA, TPixelFormatEx::LA4, 1, false},
                {16, GL_LUMINANCE, TPixelFormatEx::L16, 2, false},
                {17, GL_ALPHA, TPixelFormatEx::Alpha, 1, true},
                {18, GL_R16F, TPixelFormatEx::R, 2, false},
                {19, GL_RG16F, TPixelFormatEx::RG, 4, false},
                {20, GL_RGBA16F, TPixelFormatEx::RGBA, 8, false},
                {21, GL_R32F, TPixelFormatEx::R, 4, false},
                {22, GL_RG32F, TPixelFormatEx::RG, 8, false},
                {23, GL_RGBA32F, TPixelFormatEx::RGBA, 16, false},
                {24, GL_RED, TPixelFormatEx::R, 1, true},
                {25, GL_R8, TPixelFormatEx::R, 1, false},
                {26, GL_R8_SNORM, TPixelFormatEx::R, 1, false},
                {27, GL_RED_INTEGER, TPixelFormatEx::RedInteger, 1, true},
                {28, GL_R8UI, TPixelFormatEx::RedInteger, 1, false},
                {29, GL_R8I, TPixelFormatEx::RedInteger, 1, false},
                {30, GL_R16UI, TPixelFormatEx::RedInteger, 2, false},
                {31, GL_R16I, TPixelFormatEx::RedInteger, 2, false},
                {32, GL_R32UI, TPixelFormatEx::RedInteger, 4, false},
                {33, GL_R32I, TPixelFormatEx::RedInteger, 4, false},
                {34, GL_RG, TPixelFormatEx::RG, 2, true},
                {35, GL_RG8, TPixelFormatEx::RG, 2, false},
                {36, GL_RG8_SNORM, TPixelFormatEx::RG, 2, false},
                {37, GL_RG_INTEGER, TPixelFormatEx::RGInteger, 2, true},
                {38, GL_RG8UI, TPixelFormatEx::RGInteger, 2, false},
                {39, GL_RG8I, TPixelFormatEx::RGInteger, 2, false},
                {40, GL_RG16UI, TPixelFormatEx::RGInteger, 4, false},
                {41, GL_RG16I, TPixelFormatEx::RGInteger, 4, false},
                {42, GL_RG32UI, TPixelFormatEx::RGInteger, 8, false},
                {43, GL_RG32I, TPixelFormatEx::RGInteger, 8, false},
                {44, GL_RGB8, TPixelFormatEx::BGR, 3, false},
                {45, GL_SRGB8, TPixelFormatEx::RGB, 3, false},
                {46, GL_RGB565, TPixelFormatEx::RGB, 2, false},
                {47, GL_RGB8_SNORM, TPixelFormatEx::RGB, 3, false},
                {48, GL_R11F_G11F_B10F, TPixelFormatEx::RGB, 4, false},
                {49, GL_RGB9_E5, TPixelFormatEx::RGB, 4, false},
                {50, GL_RGB16F, TPixelFormatEx::RGB, 6, false},
                {51, GL_RGB32F, TPixelFormatEx::RGB, 12, false},
                {52, GL_RGB_INTEGER, TPixelFormatEx::RGBInteger, 3, true},
                {53, GL_RGB8UI, TPixelFormatEx::RGBInteger, 3, false},
                {54, GL_RGB8I, TPixelFormatEx::RGBInteger, 3, false},
                {55, GL_RGB16UI, TPixelFormatEx::RGBInteger, 6, false},
                {56, GL_RGB16I, TPixelFormatEx::RGBInteger, 6, false},
                {57, GL_RGB32UI, TPixelFormatEx::RGBInteger, 12, false},
                {58, GL_RGB32I, TPixelFormatEx::RGBInteger, 12, false},
                {59, GL_RGBA8, TPixelFormatEx::BGRA, 4, false},
                {60, GL_SRGB8_ALPHA8, TPixelFormatEx::RGBA, 4, false},
                {61, GL_RGBA8_SNORM, TPixelFormatEx::RGBA, 4, false},
                {62, GL_RGB5_A1, TPixelFormatEx::RGBA, 2, false},
                {63, GL_RGBA4, TPixelFormatEx::RGBA, 2, false},
                {64, GL_RGBA_INTEGER, TPixelFormatEx::RGBAInteger, 4, true},
                {65, GL_RGBA8UI, TPixelFormatEx::RGBAInteger, 4, false},
                {66, GL_RGBA8I, TPixelFormatEx::RGBAInteger, 4, false},
                {67, GL_RGB10_A2UI, TPixelFormatEx::RGBAInteger, 4, false},
                {68, GL_RGBA16UI, TPixelFormatEx::RGBAInteger, 8, false},
                {69, GL_RGBA16I, TPixelFormatEx::RGBAInteger, 8, false},
                {70, GL_RGBA32I, TPixelFormatEx::RGBAInteger, 16, false},
                {71, GL_RGBA32UI, TPixelFormatEx::RGBAInteger, 16, false},
                {72, GL_STENCIL_INDEX, TPixelFormatEx::StencilIndex, 4, true},
                {73, GL_DEPTH_COMPONENT, TPixelFormatEx::Depth, 1, true},
                {74, GL_DEPTH_COMPONENT16, TPixelFormatEx::Depth, 2, false},
                {75, GL_DEPTH_COMPONENT24, TPixelFormatEx::Depth, 3, false},
                {76, GL_DEPTH_COMPONENT32, TPixelFormatEx::Depth, 4, false},
                {77, GL_DEPTH24_STENCIL8, TPixelFormatEx::DepthStencil, 4, false},
                {78, GL_DEPTH32F_STENCIL8, TPixelFormatEx::DepthStencil, 5, false},
                {79, GL_DEPTH_STENCIL, TPixelFormatEx::DepthStencil, 1, true}};
    // The rows run from 0 to 79 without a gap, so a forgotten row is caught here before the loop.
    ASSERT_EQ(std::size(rows), 80u);
    for (const auto &r : rows) {
        const auto f = static_cast<TPixelFormatEx>(r.value);
        // The checks below sit on the same lines for all 80 rows; the trace adds the format's name
        // to a failure.
        SCOPED_TRACE(TPixelFormatExHelper::ToString(f));
        EXPECT_EQ(TPixelFormatExHelper::ToValue(f), r.gl);
        EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingFormat(f), r.base);
        // The byte sizes are indexed directly by the enum's number, so the array has to keep the
        // same order as the enum, and an index must stay below 80.
        EXPECT_EQ(PixelFormatExBytes[static_cast<size_t>(r.value)], r.bytes);
        EXPECT_EQ(TPixelFormatExHelper::IsBitmapFormat(f), r.bitmap);
    }
    // The loop uses ToString just for its trace and compares no names, so two of them are checked
    // here.
    EXPECT_EQ(TPixelFormatExHelper::ToString(TPixelFormatEx::Depth24Stencil8), "Depth24Stencil8");
    EXPECT_EQ(TPixelFormatExHelper::ToString(TPixelFormatEx::Alpha), "Alpha");
    // 80 is the first number after the last row. The name becomes "?", while the GL value and the
    // base format both fall back to BGRA.
    const auto beyond = static_cast<TPixelFormatEx>(80);
    EXPECT_EQ(TPixelFormatExHelper::ToString(beyond), "?");
    EXPECT_EQ(TPixelFormatExHelper::ToValue(beyond), static_cast<GLenum>(GL_BGRA));
    EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingFormat(static_cast<TPixelFormatEx>(255)),
              TPixelFormatEx::BGRA);
}

TEST(Texturing, CompatibleFormat) {
    using F = TPixelFormatEx;
    // The capture has to exist before the first call, since the test counts what the calls log.
    fmx::LogCapture log;
    // The storage format comes first, the requested transfer format second. BGRA is already the
    // base of RGBA8, so it comes back unchanged.
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(F::RGBA8, F::BGRA), F::BGRA);
    // RGB8 has no alpha, so the requested BGRA is replaced by its base from the table, BGR.
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(F::RGB8, F::BGRA), F::BGR);
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(F::RGB16F, F::BGR), F::RGB);
    // Integer storage needs an integer transfer format, so BGRA gives way to RGBAInteger.
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(F::RGBA8UI, F::BGRA), F::RGBAInteger);
    // The table's base for RGBA8 is BGRA, yet a requested RGBA is kept: the base is not forced on
    // a request that fits.
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(F::RGBA8, F::RGBA), F::RGBA);
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(F::BGRA, F::BGRA), F::BGRA);
    // Three of the six calls above replaced the requested format, and still nothing was logged.
    EXPECT_TRUE(log.Lines().empty());
    // R8 expects R. For this pair the helper reports the mismatch but still returns the BGRA it
    // was given, so a caller cannot tell from the result that the formats disagree.
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(F::R8, F::BGRA), F::BGRA);
    // The message spans two lines of text but counts as one entry. The assertion also protects the
    // access to entry 0 below.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "TPixelFormatExHelper.CompatibleFormat failed, but ignored:\n"
                              "BGRA (given) <> R (expected) (expected basis formats is different)");
}

TEST(Texturing, KindsDataTypesWrapsAndFaces) {
    EXPECT_EQ(TVelmoraTextureKindHelper::ToTarget(TVelmoraTextureKind::CubeMap),
              static_cast<GLenum>(GL_TEXTURE_CUBE_MAP));
    EXPECT_EQ(TVelmoraTextureKindHelper::ToBinding(TVelmoraTextureKind::Texture3D),
              static_cast<GLenum>(GL_TEXTURE_BINDING_3D));
    // A kind outside the enum is treated as a 2D texture.
    EXPECT_EQ(TVelmoraTextureKindHelper::ToTarget(static_cast<TVelmoraTextureKind>(9)),
              static_cast<GLenum>(GL_TEXTURE_2D));

    EXPECT_EQ(TVelmoraTextureDataTypeHelper::ToString(TVelmoraTextureDataType::dtHalfFloat), "HalfFloat");
    EXPECT_EQ(TVelmoraTextureDataTypeHelper::ToValue(TVelmoraTextureDataType::dt3Bytes),
              static_cast<GLenum>(GL_3_BYTES));
    EXPECT_EQ(TVelmoraTextureDataTypeHelper::ComponentBytes(TVelmoraTextureDataType::dtDouble), 8);
    const auto unknown = static_cast<TVelmoraTextureDataType>(12);
    EXPECT_EQ(TVelmoraTextureDataTypeHelper::ToString(unknown), "?");
    // The GL value of an unknown data type falls back to unsigned bytes without an error, unlike
    // ValidateBuffer of a texture bitmap, which throws when it cannot find the size.
    EXPECT_EQ(TVelmoraTextureDataTypeHelper::ToValue(unknown), static_cast<GLenum>(GL_UNSIGNED_BYTE));

    // The round trip works just if each of the five wraps has a text of its own; two sharing one
    // could not both come back.
    for (uint8_t i = 0; i < 5; ++i) {
        const auto w = static_cast<TVelmoraTextureWrap>(i);
        EXPECT_EQ(StringToTextureWrapping(TextureWrappingToString(w)), w);
    }
    // Spaces and tabs around the text are ignored.
    EXPECT_EQ(StringToTextureWrapping("  Repeat \t"), TVelmoraTextureWrap::Repeated);
    // Empty and unrecognised texts give ClampToEdge, the same wrap a new texture bitmap starts
    // with.
    EXPECT_EQ(StringToTextureWrapping(""), TVelmoraTextureWrap::ClampToEdge);
    EXPECT_EQ(StringToTextureWrapping("wrap"), TVelmoraTextureWrap::ClampToEdge);
    // The two fallbacks for the same unknown byte differ: its text is "clamp", its GL value
    // GL_REPEAT. One cannot be worked out from the other.
    EXPECT_EQ(TextureWrappingToString(static_cast<TVelmoraTextureWrap>(7)), "clamp");
    EXPECT_EQ(TVelmoraTextureWrapHelper::ToValue(static_cast<TVelmoraTextureWrap>(7)),
              static_cast<GLenum>(GL_REPEAT));
    // Clamp and ClampToEdge are separate wraps: this one maps to the old GL_CLAMP, which may blend
    // in the border colour, not to GL_CLAMP_TO_EDGE.
    EXPECT_EQ(TVelmoraTextureWrapHelper::ToValue(TVelmoraTextureWrap::Clamp), static_cast<GLenum>(GL_CLAMP));

    EXPECT_EQ(TVelmoraCubeMapFaceHelper::ToTarget(TVelmoraCubeMapFace::NegativeZ),
              static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z));
    // The faces are numbered 0 to 5, so 6 is the first value outside and falls back to the first
    // face.
    EXPECT_EQ(TVelmoraCubeMapFaceHelper::ToTarget(static_cast<TVelmoraCubeMapFace>(6)),
              static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X));
}

} // namespace
} // namespace velmora
