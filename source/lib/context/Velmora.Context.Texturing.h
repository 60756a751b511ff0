// The words in which the framework talks about textures: extended pixel formats with their GL constants,
// base formats and byte sizes, texture kinds, component data types, wrap modes and cube-map faces.
#pragma once

#include <epoxy/gl.h>

#include "platform/fmx/gfx/TextureBitmap.h"
#include "platform/fmx/math/AlphaColor.h"
#include "platform/sys/Streams.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora {

// The first 24 values are the platform bitmap's own pixel formats, with the same numbers.
enum class TPixelFormatEx : uint8_t {
    None = 0,
    RGB = 1,
    RGBA = 2,
    BGR = 3,
    BGRA = 4,
    RGBA16 = 5,
    BGR_565 = 6,
    BGRA4 = 7,
    BGR4 = 8,
    BGR5_A1 = 9,
    BGR5 = 10,
    BGR10_A2 = 11,
    RGB10_A2 = 12,
    L = 13,
    LA = 14,
    LA4 = 15,
    L16 = 16,
    Alpha = 17,
    R16F = 18,
    RG16F = 19,
    RGBA16F = 20,
    R32F = 21,
    RG32F = 22,
    RGBA32F = 23,
    R = 24,
    R8 = 25,
    R8_SNORM = 26,
    RedInteger = 27,
    R8UI = 28,
    R8I = 29,
    R16UI = 30,
    R16I = 31,
    R32UI = 32,
    R32I = 33,
    RG = 34,
    RG8 = 35,
    RG8_SNORM = 36,
    RGInteger = 37,
    RG8UI = 38,
    RG8I = 39,
    RG16UI = 40,
    RG16I = 41,
    RG32UI = 42,
    RG32I = 43,
    RGB8 = 44,
    SRGB8 = 45,
    RGB565 = 46,
    RGB8_SNORM = 47,
    R11F_G11F_B10F = 48,
    RGB9_E5 = 49,
    RGB16F = 50,
    RGB32F = 51,
    RGBInteger = 52,
    RGB8UI = 53,
    RGB8I = 54,
    RGB16UI = 55,
    RGB16I = 56,
    RGB32UI = 57,
    RGB32I = 58,
    RGBA8 = 59,
    SRGB8_ALPHA8 = 60,
    RGBA8_SNORM = 61,
    RGB5_A1 = 62,
    RGBA4 = 63,
    RGBAInteger = 64,
    RGBA8UI = 65,
    RGBA8I = 66,
    RGB10_A2UI = 67,
    RGBA16UI = 68,
    RGBA16I = 69,
    RGBA32I = 70,
    RGBA32UI = 71,
    StencilIndex = 72,
    Depth = 73,
    Depth16 = 74,
    Depth24 = 75,
    Depth32 = 76,
    Depth24Stencil8 = 77,
    Depth32Stencil8 = 78,
    DepthStencil = 79
};

// Bytes of one pixel of each format in a CPU-side buffer. The irregular rows (StencilIndex 4, Depth 1,
// Depth32Stencil8 5, DepthStencil 1) are relied on by buffer sizing as they stand.
extern const std::array<int32_t, 80> PixelFormatExBytes;

struct TPixelFormatExHelper {
    // The GL constant; None gives 0 and any byte above 79 GL_BGRA.
    static GLenum ToValue(TPixelFormatEx format) noexcept;
    // The unsized format of the same channel layout (RGB8 gives BGR, RGBA8 gives BGRA).
    static TPixelFormatEx GetCorrespondingFormat(TPixelFormatEx format) noexcept;
    // The pixel-transfer format to use with internal format `components` when `format` was asked for.
    static TPixelFormatEx CompatibleFormat(TPixelFormatEx components, TPixelFormatEx format);
    // The value's name ("RGBA8"); "?" above 79.
    static std::string ToString(TPixelFormatEx format);
    // Whether a texture bitmap accepts the value as its Format (the sixteen base formats).
    static bool IsBitmapFormat(TPixelFormatEx format) noexcept;
};

enum class TVelmoraTextureKind : uint8_t { Texture2D = 0, Texture3D = 1, CubeMap = 2 };

struct TVelmoraTextureKindHelper {
    // GL target and binding query; any other value is treated as Texture2D.
    static GLenum ToTarget(TVelmoraTextureKind kind) noexcept;
    static GLenum ToBinding(TVelmoraTextureKind kind) noexcept;
};

enum class TVelmoraTextureDataType : uint8_t {
    dtByte = 0,
    dtUnsignedByte = 1,
    dtShort = 2,
    dtUnsignedShort = 3,
    dtInt = 4,
    dtUnsignedInt = 5,
    dtFloat = 6,
    dtHalfFloat = 7,
    dt2Bytes = 8,
    dt3Bytes = 9,
    dt4Bytes = 10,
    dtDouble = 11
};

struct TVelmoraTextureDataTypeHelper {
    static GLenum ToValue(TVelmoraTextureDataType type) noexcept; // GL_UNSIGNED_BYTE for unknown bytes
    static std::string ToString(TVelmoraTextureDataType type);    // "?" for unknown bytes
    // Bytes of one component; 0 for an unknown byte (callers treat that as an error).
    static int ComponentBytes(TVelmoraTextureDataType type) noexcept;
};

enum class TVelmoraTextureWrap : uint8_t {
    Clamp = 0,
    ClampToEdge = 1,
    ClampToBorder = 2,
    Repeated = 3,
    MirroredRepeat = 4
};

struct TVelmoraTextureWrapHelper {
    static GLenum ToValue(TVelmoraTextureWrap wrap) noexcept; // GL_REPEAT for unknown bytes
};

// "clamp", "clamp_to_edge", "clamp_to_border", "repeat", "mirrored_repeat"; "clamp" for unknown bytes.
std::string TextureWrappingToString(TVelmoraTextureWrap wrap);
// Trimmed, lower-cased match of the five texts; anything else gives ClampToEdge.
TVelmoraTextureWrap StringToTextureWrapping(const std::string &text);

// In the order of the GL face targets POSITIVE_X .. NEGATIVE_Z.
enum class TVelmoraCubeMapFace : uint8_t {
    PositiveX = 0,
    NegativeX = 1,
    PositiveY = 2,
    NegativeY = 3,
    PositiveZ = 4,
    NegativeZ = 5
};

struct TVelmoraCubeMapFaceHelper {
    // The GL face target; any other byte uploads to the positive X face.
    static GLenum ToTarget(TVelmoraCubeMapFace face) noexcept;
};

enum class TVelmoraGeometryCubeSide : uint8_t {
    gcsFront = 0,
    gcsBack = 1,
    gcsLeft = 2,
    gcsRight = 3,
    gcsTop = 4,
    gcsBottom = 5,
    gcsOriginal = 6
};

// CPU-side pixel data shared between a texture bitmap and the textures made from it, so a texture never
// reads memory its bitmap has already released.
using TTextureBuffer = std::shared_ptr<std::vector<uint8_t>>;

class TVelmoraTextureBitmap;

// A GPU texture with the framework's set-up: kind, internal and transfer formats, data type, wraps,
// border colour, depth and optional CPU-side data.
class TVelmoraTexture : public fmx::TTexture {
public:
    TVelmoraTextureKind Kind = TVelmoraTextureKind::Texture2D;
    int32_t TextureUnit = -1;
    TPixelFormatEx Components = TPixelFormatEx::RGBA8;
    TPixelFormatEx Format = TPixelFormatEx::BGRA;
    TVelmoraTextureDataType DataType = TVelmoraTextureDataType::dtUnsignedByte;
    TVelmoraTextureWrap WrapS = TVelmoraTextureWrap::Repeated;
    TVelmoraTextureWrap WrapT = TVelmoraTextureWrap::Repeated;
    TVelmoraTextureWrap WrapR = TVelmoraTextureWrap::Repeated;
    fmx::TAlphaColorF BorderColor{0, 0, 0, 0};
    int32_t Depth = 0;
    TVelmoraCubeMapFace AttachedCubeMapFace = TVelmoraCubeMapFace::PositiveX;
    bool IsCompressed = false;
    TTextureBuffer Buffer;
    int64_t BufferSize = 0;

    void SetFormat(TPixelFormatEx value) { Format = value; }
    void GetBindingAndKind(GLenum &binding, GLenum &target) const;
    // The triple every upload passes to GL: internal format, transfer format, data type.
    void GetFormatAndType(GLenum &components, GLenum &format, GLenum &dataType) const;
    const uint8_t *BufferData() const noexcept {
        return Buffer && !Buffer->empty() ? Buffer->data() : nullptr;
    }

    void Assign(const fmx::TTexture &source) override;
    void Assign(fmx::TBitmap &source) override;
};

// A texture bitmap that describes the texture to be made from it and uploads cube-map faces, raw
// buffers and 3D slices into it. Set-up happens between BeginSetup and EndSetup.
class TVelmoraTextureBitmap : public fmx::TTextureBitmap {
public:
    TVelmoraTextureBitmap();
    TVelmoraTextureBitmap(int width, int height);
    ~TVelmoraTextureBitmap() override;

    TVelmoraTextureKind Kind() const noexcept { return FKind; }
    virtual void SetKind(TVelmoraTextureKind value) { FKind = value; }
    TPixelFormatEx Components() const noexcept { return FComponents; }
    virtual void SetComponents(TPixelFormatEx value);
    TPixelFormatEx Format() const noexcept { return FFormat; }
    // Only the sixteen base formats; anything else raises "invalid texture format".
    virtual void SetFormat(TPixelFormatEx value);
    TVelmoraTextureDataType DataType() const noexcept { return FDataType; }
    virtual void SetDataType(TVelmoraTextureDataType value);
    TVelmoraCubeMapFace AttachedCubeMapFace() const noexcept { return FAttachedCubeMapFace; }
    virtual void SetAttachedCubeMapFace(TVelmoraCubeMapFace value);

    fmx::TTextureFilter MinFilter = fmx::TTextureFilter::Linear;
    fmx::TTextureFilter MagFilter = fmx::TTextureFilter::Linear;
    TVelmoraTextureWrap WrapS = TVelmoraTextureWrap::ClampToEdge;
    TVelmoraTextureWrap WrapT = TVelmoraTextureWrap::ClampToEdge;
    TVelmoraTextureWrap WrapR = TVelmoraTextureWrap::ClampToEdge;
    fmx::TTextureStyles Style = 0;
    fmx::TAlphaColorF BorderColor{0, 0, 0, 0};
    bool ProtectFormatSettings = false;
    bool IsDecompressing = false;

    int32_t Depth() const noexcept { return FDepth; }
    int32_t SettingUp() const noexcept { return FSettingUp; }
    bool IsCompressed() const noexcept { return false; }
    void SetIsCompressed(bool) {}
    const TTextureBuffer &Buffer() const noexcept { return FBuffer; }
    int64_t BufferSize() const noexcept { return FBufferSize; }

    void BeginSetup() { ++FSettingUp; }
    void EndSetup();
    virtual void DoInitBuffer();
    void ValidateBuffer() { DoInitBuffer(); }
    virtual void DoFreeBuffer();

    // The bitmap's texture as the framework's texture class; another class is an invalid cast.
    TVelmoraTexture &VelmoraTexture();
    // The texture when it exists and has a GPU handle, else null.
    fmx::TTexture *TextureReference() const;
    // Releases the current texture and adopts `texture`.
    void SetTextureReference(std::unique_ptr<fmx::TTexture> texture);

    static void GetFormatAndType(const fmx::TTexture &texture, GLenum &components, GLenum &format,
                                 GLenum &dataType);
    static bool GLHasAnyErrors();

    void UpdateCubeMapFace(TVelmoraCubeMapFace face, fmx::TTexture &texture, const void *bits, int pitch);
    void UpdateCubeMapFace(TVelmoraCubeMapFace face, fmx::TBitmap &bitmap);
    void UpdateBuffer(const void *buffer, int64_t size);
    void Update3DSlice(int slice, const void *buffer, int64_t size);
    void Set3DSize(int width, int height, int depth);

    // Texture data is never compressed here: these only keep their signatures.
    void ClearAfterCompression() {}
    void Recompress() { std::lock_guard guard(FLock); }
    void Decompress() { std::lock_guard guard(FLock); }

    void Assign(fmx::TBitmap &source);
    void Assign(const fmx::TTexture &source);
    virtual std::string ClassName() const { return "TVelmoraTextureBitmap"; }

protected:
    virtual void DoCreateHandle(fmx::TPixelFormat format);
    virtual void DoFreeHandle() {}
    void CopySetupFrom(const TVelmoraTexture &texture);

    std::recursive_mutex FLock;

private:
    TVelmoraTextureKind FKind = TVelmoraTextureKind::Texture2D;
    TPixelFormatEx FComponents = TPixelFormatEx::RGBA8;
    TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
    TVelmoraTextureDataType FDataType = TVelmoraTextureDataType::dtUnsignedByte;
    TVelmoraCubeMapFace FAttachedCubeMapFace = TVelmoraCubeMapFace::PositiveX;
    int32_t FDepth = 0;
    int32_t FSettingUp = 0;
    TTextureBuffer FBuffer;
    int64_t FBufferSize = 0;
    std::unique_ptr<sys::TMemoryStream> FCompressedData;
};

// A cube-map texture bitmap owning its six face bitmaps; every change (a resize included) replaces them
// with opaque black faces of the cube map's size.
class TVelmoraCubeMapTextureBitmap : public TVelmoraTextureBitmap {
public:
    TVelmoraCubeMapTextureBitmap();
    TVelmoraCubeMapTextureBitmap(int width, int height);
    ~TVelmoraCubeMapTextureBitmap() override;

    TVelmoraTextureBitmap *Face(TVelmoraCubeMapFace index) const;
    // Takes ownership of `bitmap` and uploads the six faces.
    void SetCubeMapFace(TVelmoraCubeMapFace index, std::unique_ptr<TVelmoraTextureBitmap> bitmap);
    void UpdateCubeMapFaces();
    std::string ClassName() const override { return "TVelmoraCubeMapTextureBitmap"; }

protected:
    void BitmapChanged() override;
    void DoCreateCubeMapFaces();
    void DoFreeCubeMapFaces();

private:
    std::array<std::unique_ptr<TVelmoraTextureBitmap>, 6> FFaces;
    // Set while the faces upload: a resize then must not free the face being uploaded.
    bool FUploadingFaces = false;
};

} // namespace velmora
