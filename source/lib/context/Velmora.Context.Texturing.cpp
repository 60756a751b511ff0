/*
 * Maps the engine's pixel formats, data types, wrap modes and cube map faces to GL constants
 * through index tables, then uses them to upload texture data. A bitmap keeps the settings and,
 * when its pixels need more or less room than four bytes each, a separate raw buffer shared with
 * its texture. Upload methods obtain the texture, initialize it if its handle is zero, bind it
 * under a guard that restores the old binding, send the data and raise on a GL error. The cube map
 * bitmap adds a set of face bitmaps, which it uploads one after another into a single cube
 * texture.
 */
#include "lib/context/Velmora.Context.Texturing.h"

#include "lib/context/Velmora.Context.GLES.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/ScopeExit.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace velmora {
namespace {

// One pixel format: its GL constant, the plain format it reduces to, its bytes per pixel, whether
// a bitmap may be given it, and its text name.
struct TFormatRow {
    GLenum Value;
    TPixelFormatEx Base;
    // In the color rows flagged BitmapFormat this equals the number of components (RGB 3, LA 2),
    // which is why DoInitBuffer can multiply it by the size of one component. Sized rows such as
    // RGBA32F already hold the full pixel, 16 bytes.
    int32_t Bytes;
    bool BitmapFormat;
    const char *Name;
};

// The row position is the numeric value of TPixelFormatEx, so rows must stay in enum order. A new
// format also means raising the 80 here, in Known, in PixelFormatExBytes and in the modulo of the
// upload methods. Too few rows would still compile and leave zeroed entries with a null Name, from
// which ToString cannot build a string.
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

// Guards Row, which indexes without a check; a caller must test Known first and supply its own
// fallback.
constexpr bool Known(TPixelFormatEx f) {
    return static_cast<uint8_t>(f) < 80;
}
constexpr const TFormatRow &Row(TPixelFormatEx f) {
    return FormatRows[static_cast<uint8_t>(f)];
}

} // namespace

// Filled from FormatRows, so the byte sizes exist once and cannot drift from the table. Code that
// cannot reach the table's unnamed namespace reads them here.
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

// Picks the client pixel format to pair with an internal format. Only BGR and BGRA are ever
// replaced, and only for RGB-like components: RGBA32F with BGRA gives RGBA, and RGBA8UI with BGRA
// gives RGBAInteger. RGBA8 has BGRA as its base in the table, so the usual BGRA pixels stay BGRA.
TPixelFormatEx TPixelFormatExHelper::CompatibleFormat(TPixelFormatEx components, TPixelFormatEx format) {
    if (format != TPixelFormatEx::BGR && format != TPixelFormatEx::BGRA)
        return format;
    const auto c = static_cast<uint8_t>(components);
    // The range test relies on enum order: everything from RGB8 through RGBA32UI, integer formats
    // included, counts as RGB-like. A format inserted between those two joins the family without
    // further change.
    const bool rgbFamily = components == TPixelFormatEx::RGB || components == TPixelFormatEx::RGBA ||
                           components == TPixelFormatEx::RGBA16 || components == TPixelFormatEx::RGB10_A2 ||
                           components == TPixelFormatEx::RGBA16F || components == TPixelFormatEx::RGBA32F ||
                           (c >= static_cast<uint8_t>(TPixelFormatEx::RGB8) &&
                            c <= static_cast<uint8_t>(TPixelFormatEx::RGBA32UI));
    if (rgbFamily)
        return GetCorrespondingFormat(components);
    // Other components, such as R8 with BGRA, keep the given format; the mismatch with the
    // expected R is only logged.
    const TPixelFormatEx expected = GetCorrespondingFormat(components);
    if (expected != format)
        fmx::Log::d("TPixelFormatExHelper.CompatibleFormat failed, but ignored:\n"
                    "%s (given) <> %s (expected) (expected basis formats is different)",
                    ToString(format), ToString(expected));
    return format;
}

// Must stay in step with ToBinding: a binding read for one target and restored to another would
// disturb the wrong texture. Kinds without a case of their own count as 2D in both.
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
// Indexed by the value of TVelmoraTextureDataType, so the order must follow that enum. Bytes is
// the size of one component, not of a whole pixel.
constexpr TDataTypeRow DataTypeRows[12] = {{"Byte", GL_BYTE, 1},      {"UnsignedByte", GL_UNSIGNED_BYTE, 1},
                                           {"Short", GL_SHORT, 2},    {"UnsignedShort", GL_UNSIGNED_SHORT, 2},
                                           {"Int", GL_INT, 4},        {"UnsignedInt", GL_UNSIGNED_INT, 4},
                                           {"Float", GL_FLOAT, 4},    {"HalfFloat", GL_HALF_FLOAT, 2},
                                           {"2Bytes", GL_2_BYTES, 2}, {"3Bytes", GL_3_BYTES, 3},
                                           {"4Bytes", GL_4_BYTES, 4}, {"Double", GL_DOUBLE, 8}};

// Shares its order with WrapValues and with the enum, since StringToTextureWrapping turns a
// position in this list straight into an enum value. The entries must be lower case, because the
// text is lowered before it is compared.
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

// Returns 0 for a value outside the table rather than a plausible size, and DoInitBuffer turns
// that 0 into an exception.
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

// Trims blanks and ignores letter case before the lookup. For " Mirrored_Repeat" followed by a
// newline, first is 1 and last is 15, so 15 characters remain, and they match entry 4 once
// lowered. Blank or unknown text gives ClampToEdge.
TVelmoraTextureWrap StringToTextureWrapping(const std::string &text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    std::string word = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    for (uint8_t i = 0; i < 5; ++i)
        if (word == WrapTexts[i])
            return static_cast<TVelmoraTextureWrap>(i);
    return TVelmoraTextureWrap::ClampToEdge;
}

// GL numbers the six face targets consecutively as +X, -X, +Y, -Y, +Z, -Z, so the enum must keep
// that order: value 3 gives the negative Y face. Values past 5 fall back to positive X.
GLenum TVelmoraCubeMapFaceHelper::ToTarget(TVelmoraCubeMapFace face) noexcept {
    const auto i = static_cast<uint8_t>(face);
    return i < 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + i : GL_TEXTURE_CUBE_MAP_POSITIVE_X;
}

} // namespace velmora

// ---- textures and texture bitmaps ----------------------------------------------------------------------

namespace velmora {

void TVelmoraTexture::GetBindingAndKind(GLenum &binding, GLenum &target) const {
    binding = TVelmoraTextureKindHelper::ToBinding(Kind);
    target = TVelmoraTextureKindHelper::ToTarget(Kind);
}

// The format passes through CompatibleFormat, so the three results can go to a GL upload together.
// Components RGBA32F with Format BGRA, for example, yields GL_RGBA32F as the internal format and
// GL_RGBA as the client format.
void TVelmoraTexture::GetFormatAndType(GLenum &components, GLenum &format, GLenum &dataType) const {
    components = TPixelFormatExHelper::ToValue(Components);
    format = TPixelFormatExHelper::ToValue(TPixelFormatExHelper::CompatibleFormat(Components, Format));
    dataType = TVelmoraTextureDataTypeHelper::ToValue(DataType);
}

// A source of another texture class supplies only what the base Assign copies, and the fields
// declared here keep their values. They are copied first, so the base Assign already runs with the
// new kind and formats.
void TVelmoraTexture::Assign(const fmx::TTexture &source) {
    if (&source == this)
        return;
    if (const auto *t = dynamic_cast<const TVelmoraTexture *>(&source)) {
        Kind = t->Kind;
        TextureUnit = t->TextureUnit;
        Components = t->Components;
        Format = t->Format;
        WrapS = t->WrapS;
        WrapT = t->WrapT;
        WrapR = t->WrapR;
        DataType = t->DataType;
        BorderColor = t->BorderColor;
        Depth = t->Depth;
        AttachedCubeMapFace = t->AttachedCubeMapFace;
        // Copies the shared pointer, not the bytes: both textures then refer to the same pixel
        // store, and a write through one shows in the other.
        Buffer = t->Buffer;
        BufferSize = t->BufferSize;
    }
    fmx::TTexture::Assign(source);
}

void TVelmoraTexture::Assign(fmx::TBitmap &source) {
    if (auto *b = dynamic_cast<TVelmoraTextureBitmap *>(&source)) {
        Kind = b->Kind();
        Components = b->Components();
        Format = b->Format();
        WrapS = b->WrapS;
        WrapT = b->WrapT;
        WrapR = b->WrapR;
        DataType = b->DataType();
        BorderColor = b->BorderColor;
        Depth = b->Depth();
        AttachedCubeMapFace = b->AttachedCubeMapFace();
        SetStyle(b->Style);
        SetMinFilter(b->MinFilter);
        SetMagFilter(b->MagFilter);
        // Shared, not borrowed: the bitmap may re-size or free its buffer while this texture lives.
        Buffer = b->Buffer();
        BufferSize = b->BufferSize();
    }
    fmx::TTexture::Assign(source);
}

TVelmoraTextureBitmap::TVelmoraTextureBitmap() = default;

TVelmoraTextureBitmap::TVelmoraTextureBitmap(int width, int height) : TVelmoraTextureBitmap() {
    SetSize(width, height);
}

// The buffer is released here and not left to member destruction, because DoFreeBuffer also has to
// detach it from the texture, which it reaches through the base class while that still exists.
TVelmoraTextureBitmap::~TVelmoraTextureBitmap() {
    FCompressedData.reset();
    DoFreeBuffer();
}

void TVelmoraTextureBitmap::SetComponents(TPixelFormatEx value) {
    std::lock_guard guard(FLock);
    FComponents = value;
}

// Rejects a format not flagged as a bitmap format before anything changes. After that the pixel
// store is freed and created again in the new format, so the old handle must not be used past this
// call.
void TVelmoraTextureBitmap::SetFormat(TPixelFormatEx value) {
    if (!TPixelFormatExHelper::IsBitmapFormat(value))
        throw sys::Exception("invalid texture format");
    FFormat = value;
    DoFreeHandle();
    DoCreateHandle(static_cast<fmx::TPixelFormat>(value));
}

void TVelmoraTextureBitmap::DoCreateHandle(fmx::TPixelFormat format) {
    // Our bitmaps are CPU memory: the "native handle" is the pixel store in that format.
    SetPixelFormat(format);
}

void TVelmoraTextureBitmap::SetDataType(TVelmoraTextureDataType value) {
    std::lock_guard guard(FLock);
    FDataType = value;
}

// Passes the face on to a texture that already exists, but does not create one just for this; a
// texture assigned from the bitmap later copies the face in its own Assign.
void TVelmoraTextureBitmap::SetAttachedCubeMapFace(TVelmoraCubeMapFace value) {
    std::lock_guard guard(FLock);
    FAttachedCubeMapFace = value;
    if (auto *texture = dynamic_cast<TVelmoraTexture *>(ExistingTexture()))
        texture->AttachedCubeMapFace = value;
}

// FSettingUp counts nested setups, and the buffer is sized only when the last one closes, with all
// settings in place. At 2, the first call just lowers it to 1 and the second runs DoInitBuffer. A
// call with no setup open does nothing.
void TVelmoraTextureBitmap::EndSetup() {
    if (FSettingUp <= 0)
        return;
    if (--FSettingUp == 0)
        DoInitBuffer();
}

// Gives the bitmap a separate zero-filled buffer when its format and data type need a size other
// than the ordinary four bytes per pixel. At 64 by 64 the ordinary size is 4096 * 4 = 16384: RGBA
// with UnsignedByte matches it and gets no buffer, while RGBA with Float needs 4096 * 4 * 4 =
// 65536 and does.
void TVelmoraTextureBitmap::DoInitBuffer() {
    const int componentBytes = TVelmoraTextureDataTypeHelper::ComponentBytes(FDataType);
    if (componentBytes == 0)
        throw sys::Exception("failed to retrieve datatype size - unknown datatype");
    // Widened before multiplying, so that large dimensions do not overflow int.
    const int64_t pixels = static_cast<int64_t>(Width()) * Height();
    const int64_t defaultSize = pixels * PixelFormatExBytes[static_cast<size_t>(TPixelFormatEx::RGBA8)];
    const auto formatIndex = static_cast<size_t>(FFormat);
    const int64_t formatBytes = formatIndex < PixelFormatExBytes.size() ? PixelFormatExBytes[formatIndex] : 4;
    const int64_t needed = pixels * formatBytes * componentBytes;
    if (needed == defaultSize || needed == FBufferSize)
        return;
    DoFreeBuffer();
    FBufferSize = needed;
    FBuffer = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(needed));
    // A texture already made from this bitmap follows the new buffer.
    if (auto *texture = dynamic_cast<TVelmoraTexture *>(ExistingTexture())) {
        texture->Buffer = FBuffer;
        texture->BufferSize = FBufferSize;
    }
}

// Drops this bitmap's share of the buffer. Textures that were assigned the same buffer hold shares
// of their own, so the bytes live until the last one lets go.
void TVelmoraTextureBitmap::DoFreeBuffer() {
    if (FBuffer && FBufferSize > 0) {
        // The bitmap's own texture is detached only if it still points to this very buffer; one
        // that has since been given another keeps it.
        if (auto *texture = dynamic_cast<TVelmoraTexture *>(ExistingTexture());
            texture && texture->Buffer == FBuffer) {
            texture->Buffer.reset();
            texture->BufferSize = 0;
        }
        FBuffer.reset();
        FBufferSize = 0;
    }
}

// Never returns null: a missing texture or one of another class raises an invalid cast, so callers
// use the result unchecked.
TVelmoraTexture &TVelmoraTextureBitmap::VelmoraTexture() {
    auto *texture = dynamic_cast<TVelmoraTexture *>(Texture());
    if (!texture)
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    return *texture;
}

// Reports a texture only once it has a GL handle, and creates nothing. Null therefore means either
// no texture or one that is not initialized yet.
fmx::TTexture *TVelmoraTextureBitmap::TextureReference() const {
    fmx::TTexture *texture = ExistingTexture();
    return texture && texture->Handle() != 0 ? texture : nullptr;
}

void TVelmoraTextureBitmap::SetTextureReference(std::unique_ptr<fmx::TTexture> texture) {
    std::lock_guard guard(FLock);
    AdoptTexture(std::move(texture));
}

// A texture of another class carries no format fields, so it is described as 8-bit BGRA pixels in
// an RGBA8 store.
void TVelmoraTextureBitmap::GetFormatAndType(const fmx::TTexture &texture, GLenum &components, GLenum &format,
                                             GLenum &dataType) {
    if (const auto *t = dynamic_cast<const TVelmoraTexture *>(&texture)) {
        t->GetFormatAndType(components, format, dataType);
        return;
    }
    components = GL_RGBA8;
    format = GL_BGRA;
    dataType = GL_UNSIGNED_BYTE;
}

bool TVelmoraTextureBitmap::GLHasAnyErrors() {
    return GLGetErrorFlags() != 0;
}

// Writes the fields directly, without the check and the handle rebuild that SetFormat does. With
// ProtectFormatSettings set, the components, format and data type stay as they are while the
// remaining settings are still taken over.
void TVelmoraTextureBitmap::CopySetupFrom(const TVelmoraTexture &t) {
    FKind = t.Kind;
    if (!ProtectFormatSettings) {
        FComponents = t.Components;
        FFormat = t.Format;
        FDataType = t.DataType;
    }
    MinFilter = t.MinFilter();
    MagFilter = t.MagFilter();
    WrapS = t.WrapS;
    WrapT = t.WrapT;
    WrapR = t.WrapR;
    BorderColor = t.BorderColor;
    FDepth = t.Depth;
    FAttachedCubeMapFace = t.AttachedCubeMapFace;
    Style = t.Style();
}

void TVelmoraTextureBitmap::Assign(fmx::TBitmap &source) {
    if (&source == this)
        return;
    if (auto *b = dynamic_cast<TVelmoraTextureBitmap *>(&source)) {
        FKind = b->FKind;
        if (!ProtectFormatSettings) {
            FComponents = b->FComponents;
            FFormat = b->FFormat;
            FDataType = b->FDataType;
        }
        MinFilter = b->MinFilter;
        MagFilter = b->MagFilter;
        WrapS = b->WrapS;
        WrapT = b->WrapT;
        WrapR = b->WrapR;
        BorderColor = b->BorderColor;
        FDepth = b->FDepth;
        FAttachedCubeMapFace = b->FAttachedCubeMapFace;
        Style = b->Style;
    }
    fmx::TBitmap::Assign(source);
    // New pixels: a texture made from the old ones no longer shows this bitmap, whatever its size. It is
    // made again from these pixels on next use.
    DestroyResources();
}

// Takes over settings and size only; no pixels are read back from the texture. The setup comes
// first, so the resize already runs with the new kind and depth.
void TVelmoraTextureBitmap::Assign(const fmx::TTexture &source) {
    if (const auto *t = dynamic_cast<const TVelmoraTexture *>(&source))
        CopySetupFrom(*t);
    else
        Style = source.Style();
    SetSize(source.Width(), source.Height());
}

namespace {

// Null when the default context class is not the GL one.
const TCustomContextOpenGLClass *GLClass() {
    return dynamic_cast<const TCustomContextOpenGLClass *>(fmx::TContextManager::DefaultContextClass());
}

// Restores a texture binding when it leaves scope, also on failure.
struct TBindingGuard {
    GLenum Target;
    GLint Saved = 0;
    // Reads the current binding on construction, so the guard must be created before
    // glBindTexture. GL keeps bindings per texture unit, so the active unit must not change while
    // the guard lives, and binding and target must name the same kind of texture.
    TBindingGuard(GLenum binding, GLenum target) : Target(target) { glGetIntegerv(binding, &Saved); }
    ~TBindingGuard() { glBindTexture(Target, static_cast<GLuint>(Saved)); }
};

// A power of two has a whole logarithm: 256 gives 8, while 300 gives about 8.23 and fails. Zero
// and negative widths are refused by the width test, whatever the logarithm yields.
bool IsPowerOfTwo(int width) {
    const float l = std::log2(static_cast<float>(width));
    return width > 0 && l - std::floor(l) == 0.0f;
}

} // namespace

// Writes one face into level 0 of this bitmap's own cube texture. The given texture supplies size,
// formats and possibly the data, but is not itself bound. Does nothing for other kinds; a face
// that is not square or not a power of two raises before any GL call.
void TVelmoraTextureBitmap::UpdateCubeMapFace(TVelmoraCubeMapFace face, fmx::TTexture &texture,
                                              const void *bits, int /*pitch*/) {
    if (FKind != TVelmoraTextureKind::CubeMap)
        return;
    if (texture.Width() != texture.Height() || !IsPowerOfTwo(texture.Width()))
        throw sys::Exception(
            "Invalid cube map face texture size! Cubemap texture needs to be even and dimension "
            "must be a power of 2 (2^x).");
    if (Width() != texture.Width() || Height() != texture.Height())
        SetSize(texture.Width(), texture.Height());
    fmx::TTexture *own = Texture();
    if (!own)
        return;
    // The own texture needs a handle before the upload, because glTexSubImage2D only fills storage
    // that already exists. It is fetched again after SetSize so that the pointer in use is the one
    // current after the resize.
    if (own->Handle() == 0) {
        own->SetTextureScale(texture.TextureScale());
        SetSize(texture.Width(), texture.Height());
        own = Texture();
        if (own && own->Handle() == 0)
            own->Initialize();
    }
    if (!own || own->Handle() == 0)
        return;
    const GLenum target = TVelmoraCubeMapFaceHelper::ToTarget(face);
    GLenum components, format, dataType;
    GetFormatAndType(texture, components, format, dataType);
    const void *data = bits;
    // The texture's raw buffer takes precedence over the passed bits, which lets the bitmap
    // overload pass null for faces that have such a buffer.
    if (const auto *t = dynamic_cast<const TVelmoraTexture *>(&texture); t && t->BufferData())
        data = t->BufferData();
    TBindingGuard guard(GL_TEXTURE_BINDING_CUBE_MAP, GL_TEXTURE_CUBE_MAP);
    glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(own->Handle()));
    glTexSubImage2D(target, 0, 0, 0, texture.Width(), texture.Height(), format, dataType, data);
    if (GLHasAnyErrors())
        RaiseContextExceptionFmt(nullptr, "Cannot upload texture for %s", ClassName());
}

// Finds the pixels of a face bitmap and hands them to the other overload. Anything that is not a
// texture bitmap, has no texture or cannot be mapped is skipped silently, and that face of the
// cube keeps its content.
void TVelmoraTextureBitmap::UpdateCubeMapFace(TVelmoraCubeMapFace face, fmx::TBitmap &bitmap) {
    if (FKind != TVelmoraTextureKind::CubeMap)
        return;
    auto *textureBitmap = dynamic_cast<fmx::TTextureBitmap *>(&bitmap);
    if (!textureBitmap)
        return;
    // Pixels in a separate buffer do not need mapping, since the upload takes them from the
    // texture's BufferData.
    if (auto *velmora = dynamic_cast<TVelmoraTextureBitmap *>(textureBitmap); velmora && velmora->FBuffer) {
        UpdateCubeMapFace(face, velmora->VelmoraTexture(), nullptr, 0);
        return;
    }
    fmx::TTexture *texture = textureBitmap->Texture();
    if (!texture)
        return;
    fmx::TBitmapData data;
    if (!bitmap.Map(fmx::TMapAccess::Read, data))
        return;
    // Unmaps on every way out, including an exception from the upload. The mapping has to last
    // until the call below returns, because GL reads straight from data.Data.
    const auto unmap = sys::ScopeExit([&] { bitmap.Unmap(data); });
    UpdateCubeMapFace(face, *texture, data.Data, data.Pitch);
}

// Sends a whole image from raw memory. The size argument is not checked, so the buffer must hold
// as many bytes as GL reads for the texture's dimensions, format and data type. Cube maps are left
// out because they are filled face by face.
void TVelmoraTextureBitmap::UpdateBuffer(const void *buffer, int64_t /*size*/) {
    if (FKind == TVelmoraTextureKind::CubeMap)
        return;
    TVelmoraTexture &texture = VelmoraTexture();
    if (texture.Handle() == 0)
        texture.Initialize();
    GLenum binding, target;
    texture.GetBindingAndKind(binding, target);
    GLenum components, format, dataType;
    texture.GetFormatAndType(components, format, dataType);
    TBindingGuard guard(binding, target);
    glBindTexture(target, static_cast<GLuint>(texture.Handle()));
    const int depth = FKind == TVelmoraTextureKind::Texture3D ? texture.Depth : 0;
    // Declared after the binding guard, so it is destroyed first: the pixel state scope ends, then
    // the previous texture is bound again, also when the upload raises. The modulo keeps the index
    // inside the 80 entries.
    TPixelStateScope pixelState(GLClass(), texture.Width(), texture.Height(), depth,
                                PixelFormatExBytes[static_cast<uint8_t>(texture.Components) % 80], 0);
    // A 3D texture has its level 0 specified anew with the current depth, whereas a 2D upload
    // overwrites the storage made by Initialize.
    if (FKind == TVelmoraTextureKind::Texture3D)
        glTexImage3D(target, 0, static_cast<GLint>(components), texture.Width(), texture.Height(), depth, 0,
                     format, dataType, buffer);
    else
        glTexSubImage2D(target, 0, 0, 0, texture.Width(), texture.Height(), format, dataType, buffer);
    if (GLHasAnyErrors())
        RaiseContextExceptionFmt(nullptr, "Cannot upload texture for %s", ClassName());
}

// Replaces one layer and leaves the others alone, so the 3D storage must already exist at its full
// depth. With a depth of 8 the valid slices are 0 to 7; slice 8 makes GL report an error, which is
// raised below.
void TVelmoraTextureBitmap::Update3DSlice(int slice, const void *buffer, int64_t /*size*/) {
    if (FKind != TVelmoraTextureKind::Texture3D)
        return;
    TVelmoraTexture &texture = VelmoraTexture();
    if (texture.Handle() == 0)
        texture.Initialize();
    GLenum components, format, dataType;
    texture.GetFormatAndType(components, format, dataType);
    TBindingGuard guard(GL_TEXTURE_BINDING_3D, GL_TEXTURE_3D);
    glBindTexture(GL_TEXTURE_3D, static_cast<GLuint>(texture.Handle()));
    // Tightly packed rows, as every other upload of raw data.
    TPixelStateScope pixelState(GLClass(), texture.Width(), texture.Height(), 1,
                                PixelFormatExBytes[static_cast<uint8_t>(texture.Components) % 80], 0);
    // One slice: z offset `slice`, depth 1.
    glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, slice, texture.Width(), texture.Height(), 1, format, dataType,
                    buffer);
    if (GLHasAnyErrors())
        RaiseContextExceptionFmt(nullptr, "Cannot upload texture for %s", ClassName());
}

// The depth is stored before SetSize, so whatever the resize sets off already sees it. The lock
// covers only that store and is released before the resize.
void TVelmoraTextureBitmap::Set3DSize(int width, int height, int depth) {
    {
        std::lock_guard guard(FLock);
        FDepth = depth;
    }
    SetSize(width, height);
}

// The kind must be set before any size, as face uploads return at once for a bitmap that is not a
// cube map; the sized constructor delegates here first for that reason.
TVelmoraCubeMapTextureBitmap::TVelmoraCubeMapTextureBitmap() {
    SetKind(TVelmoraTextureKind::CubeMap);
}

TVelmoraCubeMapTextureBitmap::TVelmoraCubeMapTextureBitmap(int width, int height)
    : TVelmoraCubeMapTextureBitmap() {
    SetSize(width, height);
}

TVelmoraCubeMapTextureBitmap::~TVelmoraCubeMapTextureBitmap() {
    DoFreeCubeMapFaces();
}

// The bitmap stays owned by the cube map, and the pointer is good only until that face is replaced
// or the faces are rebuilt. Null for an empty slot or an index out of range.
TVelmoraTextureBitmap *TVelmoraCubeMapTextureBitmap::Face(TVelmoraCubeMapFace index) const {
    const auto i = static_cast<size_t>(index);
    return i < FFaces.size() ? FFaces[i].get() : nullptr;
}

// Takes ownership of the bitmap and then uploads all present faces again, not just the new one.
// Passing null clears the slot but leaves the cube texture's old pixels for that face. With an
// index out of range the bitmap is destroyed on return.
void TVelmoraCubeMapTextureBitmap::SetCubeMapFace(TVelmoraCubeMapFace index,
                                                  std::unique_ptr<TVelmoraTextureBitmap> bitmap) {
    const auto i = static_cast<size_t>(index);
    if (i >= FFaces.size())
        return;
    {
        std::lock_guard guard(FLock);
        // If the caller wraps the pointer that the slot already holds, two owners exist for one
        // bitmap. Releasing the argument leaves the slot as sole owner; otherwise the face would
        // be deleted when the argument goes out of scope.
        if (FFaces[i].get() != bitmap.get())
            FFaces[i] = std::move(bitmap);
        else
            (void)bitmap.release();
    }
    UpdateCubeMapFaces();
}

// A change to the cube bitmap replaces its faces with new black ones, so faces have to be set
// after resizing, not before. The flag keeps changes that occur during an upload from destroying
// the faces being read.
void TVelmoraCubeMapTextureBitmap::BitmapChanged() {
    TVelmoraTextureBitmap::BitmapChanged();
    if (!FUploadingFaces)
        DoCreateCubeMapFaces();
}

// Builds a face of the cube's current size for each slot, filled with opaque black, and uploads
// them. An empty bitmap returns early and keeps the faces it has.
void TVelmoraCubeMapTextureBitmap::DoCreateCubeMapFaces() {
    if (IsEmpty())
        return;
    Texture();
    DoFreeCubeMapFaces();
    {
        std::lock_guard guard(FLock);
        for (auto &face : FFaces) {
            face = std::make_unique<TVelmoraTextureBitmap>(Width(), Height());
            face->Clear(0xFF000000);
        }
    }
    UpdateCubeMapFaces();
}

void TVelmoraCubeMapTextureBitmap::DoFreeCubeMapFaces() {
    std::lock_guard guard(FLock);
    for (auto &face : FFaces)
        face.reset();
}

// Empty slots are skipped. The lock is held throughout, so SetCubeMapFace cannot swap a face on
// another thread while it is being uploaded.
void TVelmoraCubeMapTextureBitmap::UpdateCubeMapFaces() {
    std::lock_guard guard(FLock);
    const auto uploading = sys::FlagForScope(FUploadingFaces);
    for (size_t i = 0; i < FFaces.size(); ++i)
        if (FFaces[i])
            UpdateCubeMapFace(static_cast<TVelmoraCubeMapFace>(i), *FFaces[i]);
}

} // namespace velmora
