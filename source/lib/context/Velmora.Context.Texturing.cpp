#include "lib/context/Velmora.Context.Texturing.h"

#include "platform/fmx/Log.h"

#include <algorithm>
#include <cctype>

namespace velmora {
namespace {

struct TFormatRow {
    GLenum Value;
    TPixelFormatEx Base;
    int32_t Bytes;
    bool BitmapFormat;
    const char *Name;
};

constexpr TFormatRow FormatRows[80] = {
    {0, TPixelFormatEx::None, 0, false, "None"},
    {GL_RGB, TPixelFormatEx::RGB, 3, true, "RGB"},
    {GL_RGBA, TPixelFormatEx::RGBA, 4, true, "RGBA"},
    {GL_BGR, TPixelFormatEx::BGR, 3, true, "BGR"},
    {GL_BGRA, TPixelFormatEx::BGRA, 4, true, "BGRA"},
    {GL_RGBA16F, TPixelFormatEx::RGBA, 8, false, "RGBA16"},
    {GL_BGR, TPixelFormatEx::BGR, 2, false, "BGR_565"},
    {GL_BGRA, TPixelFormatEx::BGRA, 2, false, "BGRA4"},
    {GL_BGR, TPixelFormatEx::BGR, 2, false, "BGR4"},
    {GL_BGRA, TPixelFormatEx::BGRA, 2, false, "BGR5_A1"},
    {GL_BGR, TPixelFormatEx::BGR, 2, false, "BGR5"},
    {GL_BGRA, TPixelFormatEx::BGRA, 4, false, "BGR10_A2"},
    {GL_RGBA, TPixelFormatEx::RGBA, 4, false, "RGB10_A2"},
    {GL_LUMINANCE, TPixelFormatEx::L, 1, true, "L"},
    {GL_LUMINANCE_ALPHA, TPixelFormatEx::LA, 2, true, "LA"},
    {GL_LUMINANCE_ALPHA, TPixelFormatEx::LA4, 1, false, "LA4"},
    {GL_LUMINANCE, TPixelFormatEx::L16, 2, false, "L16"},
    {GL_ALPHA, TPixelFormatEx::Alpha, 1, true, "Alpha"},
    {GL_R16F, TPixelFormatEx::R, 2, false, "R16F"},
    {GL_RG16F, TPixelFormatEx::RG, 4, false, "RG16F"},
    {GL_RGBA16F, TPixelFormatEx::RGBA, 8, false, "RGBA16F"},
    {GL_R32F, TPixelFormatEx::R, 4, false, "R32F"},
    {GL_RG32F, TPixelFormatEx::RG, 8, false, "RG32F"},
    {GL_RGBA32F, TPixelFormatEx::RGBA, 16, false, "RGBA32F"},
    {GL_RED, TPixelFormatEx::R, 1, true, "R"},
    {GL_R8, TPixelFormatEx::R, 1, false, "R8"},
    {GL_R8_SNORM, TPixelFormatEx::R, 1, false, "R8_SNORM"},
    {GL_RED_INTEGER, TPixelFormatEx::RedInteger, 1, true, "RedInteger"},
    {GL_R8UI, TPixelFormatEx::RedInteger, 1, false, "R8UI"},
    {GL_R8I, TPixelFormatEx::RedInteger, 1, false, "R8I"},
    {GL_R16UI, TPixelFormatEx::RedInteger, 2, false, "R16UI"},
    {GL_R16I, TPixelFormatEx::RedInteger, 2, false, "R16I"},
    {GL_R32UI, TPixelFormatEx::RedInteger, 4, false, "R32UI"},
    {GL_R32I, TPixelFormatEx::RedInteger, 4, false, "R32I"},
    {GL_RG, TPixelFormatEx::RG, 2, true, "RG"},
    {GL_RG8, TPixelFormatEx::RG, 2, false, "RG8"},
    {GL_RG8_SNORM, TPixelFormatEx::RG, 2, false, "RG8_SNORM"},
    {GL_RG_INTEGER, TPixelFormatEx::RGInteger, 2, true, "RGInteger"},
    {GL_RG8UI, TPixelFormatEx::RGInteger, 2, false, "RG8UI"},
    {GL_RG8I, TPixelFormatEx::RGInteger, 2, false, "RG8I"},
    {GL_RG16UI, TPixelFormatEx::RGInteger, 4, false, "RG16UI"},
    {GL_RG16I, TPixelFormatEx::RGInteger, 4, false, "RG16I"},
    {GL_RG32UI, TPixelFormatEx::RGInteger, 8, false, "RG32UI"},
    {GL_RG32I, TPixelFormatEx::RGInteger, 8, false, "RG32I"},
    {GL_RGB8, TPixelFormatEx::BGR, 3, false, "RGB8"},
    {GL_SRGB8, TPixelFormatEx::RGB, 3, false, "SRGB8"},
    {GL_RGB565, TPixelFormatEx::RGB, 2, false, "RGB565"},
    {GL_RGB8_SNORM, TPixelFormatEx::RGB, 3, false, "RGB8_SNORM"},
    {GL_R11F_G11F_B10F, TPixelFormatEx::RGB, 4, false, "R11F_G11F_B10F"},
    {GL_RGB9_E5, TPixelFormatEx::RGB, 4, false, "RGB9_E5"},
    {GL_RGB16F, TPixelFormatEx::RGB, 6, false, "RGB16F"},
    {GL_RGB32F, TPixelFormatEx::RGB, 12, false, "RGB32F"},
    {GL_RGB_INTEGER, TPixelFormatEx::RGBInteger, 3, true, "RGBInteger"},
    {GL_RGB8UI, TPixelFormatEx::RGBInteger, 3, false, "RGB8UI"},
    {GL_RGB8I, TPixelFormatEx::RGBInteger, 3, false, "RGB8I"},
    {GL_RGB16UI, TPixelFormatEx::RGBInteger, 6, false, "RGB16UI"},
    {GL_RGB16I, TPixelFormatEx::RGBInteger, 6, false, "RGB16I"},
    {GL_RGB32UI, TPixelFormatEx::RGBInteger, 12, false, "RGB32UI"},
    {GL_RGB32I, TPixelFormatEx::RGBInteger, 12, false, "RGB32I"},
    {GL_RGBA8, TPixelFormatEx::BGRA, 4, false, "RGBA8"},
    {GL_SRGB8_ALPHA8, TPixelFormatEx::RGBA, 4, false, "SRGB8_ALPHA8"},
    {GL_RGBA8_SNORM, TPixelFormatEx::RGBA, 4, false, "RGBA8_SNORM"},
    {GL_RGB5_A1, TPixelFormatEx::RGBA, 2, false, "RGB5_A1"},
    {GL_RGBA4, TPixelFormatEx::RGBA, 2, false, "RGBA4"},
    {GL_RGBA_INTEGER, TPixelFormatEx::RGBAInteger, 4, true, "RGBAInteger"},
    {GL_RGBA8UI, TPixelFormatEx::RGBAInteger, 4, false, "RGBA8UI"},
    {GL_RGBA8I, TPixelFormatEx::RGBAInteger, 4, false, "RGBA8I"},
    {GL_RGB10_A2UI, TPixelFormatEx::RGBAInteger, 4, false, "RGB10_A2UI"},
    {GL_RGBA16UI, TPixelFormatEx::RGBAInteger, 8, false, "RGBA16UI"},
    {GL_RGBA16I, TPixelFormatEx::RGBAInteger, 8, false, "RGBA16I"},
    {GL_RGBA32I, TPixelFormatEx::RGBAInteger, 16, false, "RGBA32I"},
    {GL_RGBA32UI, TPixelFormatEx::RGBAInteger, 16, false, "RGBA32UI"},
    {GL_STENCIL_INDEX, TPixelFormatEx::StencilIndex, 4, true, "StencilIndex"},
    {GL_DEPTH_COMPONENT, TPixelFormatEx::Depth, 1, true, "Depth"},
    {GL_DEPTH_COMPONENT16, TPixelFormatEx::Depth, 2, false, "Depth16"},
    {GL_DEPTH_COMPONENT24, TPixelFormatEx::Depth, 3, false, "Depth24"},
    {GL_DEPTH_COMPONENT32, TPixelFormatEx::Depth, 4, false, "Depth32"},
    {GL_DEPTH24_STENCIL8, TPixelFormatEx::DepthStencil, 4, false, "Depth24Stencil8"},
    {GL_DEPTH32F_STENCIL8, TPixelFormatEx::DepthStencil, 5, false, "Depth32Stencil8"},
    {GL_DEPTH_STENCIL, TPixelFormatEx::DepthStencil, 1, true, "DepthStencil"}};

constexpr bool Known(TPixelFormatEx f) {
    return static_cast<uint8_t>(f) < 80;
}
constexpr const TFormatRow &Row(TPixelFormatEx f) {
    return FormatRows[static_cast<uint8_t>(f)];
}

} // namespace

const std::array<int32_t, 80> PixelFormatExBytes = [] {
    std::array<int32_t, 80> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = FormatRows[i].Bytes;
    return bytes;
}();

GLenum TPixelFormatExHelper::ToValue(TPixelFormatEx format) noexcept {
    return Known(format) ? Row(format).Value : GL_BGRA;
}

TPixelFormatEx TPixelFormatExHelper::GetCorrespondingFormat(TPixelFormatEx format) noexcept {
    return Known(format) ? Row(format).Base : TPixelFormatEx::BGRA;
}

std::string TPixelFormatExHelper::ToString(TPixelFormatEx format) {
    return Known(format) ? Row(format).Name : "?";
}

bool TPixelFormatExHelper::IsBitmapFormat(TPixelFormatEx format) noexcept {
    return Known(format) && Row(format).BitmapFormat;
}

TPixelFormatEx TPixelFormatExHelper::CompatibleFormat(TPixelFormatEx components, TPixelFormatEx format) {
    if (format != TPixelFormatEx::BGR && format != TPixelFormatEx::BGRA)
        return format;
    const auto c = static_cast<uint8_t>(components);
    const bool rgbFamily = components == TPixelFormatEx::RGB || components == TPixelFormatEx::RGBA ||
                           components == TPixelFormatEx::RGBA16 || components == TPixelFormatEx::RGB10_A2 ||
                           components == TPixelFormatEx::RGBA16F || components == TPixelFormatEx::RGBA32F ||
                           (c >= static_cast<uint8_t>(TPixelFormatEx::RGB8) &&
                            c <= static_cast<uint8_t>(TPixelFormatEx::RGBA32UI));
    if (rgbFamily)
        return GetCorrespondingFormat(components);
    const TPixelFormatEx expected = GetCorrespondingFormat(components);
    if (expected != format)
        fmx::Log::d("TPixelFormatExHelper.CompatibleFormat failed, but ignored:\n"
                    "%s (given) <> %s (expected) (expected basis formats is different)",
                    ToString(format), ToString(expected));
    return format;
}

GLenum TVelmoraTextureKindHelper::ToTarget(TVelmoraTextureKind kind) noexcept {
    switch (kind) {
    case TVelmoraTextureKind::Texture3D:
        return GL_TEXTURE_3D;
    case TVelmoraTextureKind::CubeMap:
        return GL_TEXTURE_CUBE_MAP;
    default:
        return GL_TEXTURE_2D;
    }
}

GLenum TVelmoraTextureKindHelper::ToBinding(TVelmoraTextureKind kind) noexcept {
    switch (kind) {
    case TVelmoraTextureKind::Texture3D:
        return GL_TEXTURE_BINDING_3D;
    case TVelmoraTextureKind::CubeMap:
        return GL_TEXTURE_BINDING_CUBE_MAP;
    default:
        return GL_TEXTURE_BINDING_2D;
    }
}

namespace {
struct TDataTypeRow {
    const char *Text;
    GLenum Value;
    int Bytes;
};
constexpr TDataTypeRow DataTypeRows[12] = {{"Byte", GL_BYTE, 1},      {"UnsignedByte", GL_UNSIGNED_BYTE, 1},
                                           {"Short", GL_SHORT, 2},    {"UnsignedShort", GL_UNSIGNED_SHORT, 2},
                                           {"Int", GL_INT, 4},        {"UnsignedInt", GL_UNSIGNED_INT, 4},
                                           {"Float", GL_FLOAT, 4},    {"HalfFloat", GL_HALF_FLOAT, 2},
                                           {"2Bytes", GL_2_BYTES, 2}, {"3Bytes", GL_3_BYTES, 3},
                                           {"4Bytes", GL_4_BYTES, 4}, {"Double", GL_DOUBLE, 8}};

constexpr const char *WrapTexts[5] = {"clamp", "clamp_to_edge", "clamp_to_border", "repeat",
                                      "mirrored_repeat"};
constexpr GLenum WrapValues[5] = {GL_CLAMP, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER, GL_REPEAT,
                                  GL_MIRRORED_REPEAT};
} // namespace

GLenum TVelmoraTextureDataTypeHelper::ToValue(TVelmoraTextureDataType type) noexcept {
    const auto i = static_cast<uint8_t>(type);
    return i < 12 ? DataTypeRows[i].Value : GL_UNSIGNED_BYTE;
}

std::string TVelmoraTextureDataTypeHelper::ToString(TVelmoraTextureDataType type) {
    const auto i = static_cast<uint8_t>(type);
    return i < 12 ? DataTypeRows[i].Text : "?";
}

int TVelmoraTextureDataTypeHelper::ComponentBytes(TVelmoraTextureDataType type) noexcept {
    const auto i = static_cast<uint8_t>(type);
    return i < 12 ? DataTypeRows[i].Bytes : 0;
}

GLenum TVelmoraTextureWrapHelper::ToValue(TVelmoraTextureWrap wrap) noexcept {
    const auto i = static_cast<uint8_t>(wrap);
    return i < 5 ? WrapValues[i] : GL_REPEAT;
}

std::string TextureWrappingToString(TVelmoraTextureWrap wrap) {
    const auto i = static_cast<uint8_t>(wrap);
    return i < 5 ? WrapTexts[i] : "clamp";
}

TVelmoraTextureWrap StringToTextureWrapping(const std::string &text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    std::string word = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    for (uint8_t i = 0; i < 5; ++i)
        if (word == WrapTexts[i])
            return static_cast<TVelmoraTextureWrap>(i);
    return TVelmoraTextureWrap::ClampToEdge;
}

GLenum TVelmoraCubeMapFaceHelper::ToTarget(TVelmoraCubeMapFace face) noexcept {
    const auto i = static_cast<uint8_t>(face);
    return i < 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + i : GL_TEXTURE_CUBE_MAP_POSITIVE_X;
}

} // namespace velmora
