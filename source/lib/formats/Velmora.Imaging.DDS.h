// The DirectDraw Surface file format: mipmap chains, cube maps and volume textures in plain, floating-point
// and block-compressed pixel formats, one image per level, face or slice.
#pragma once

#include "lib/formats/Velmora.Imaging.h"

#include <cstdint>

namespace velmora {

// The four-character code of a FOURCC pixel format ("DXT1" reads as 0x31545844).
constexpr uint32_t MakeFourCC(char C0, char C1, char C2, char C3) {
    return static_cast<uint32_t>(static_cast<uint8_t>(C0)) |
           static_cast<uint32_t>(static_cast<uint8_t>(C1)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(C2)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(C3)) << 24;
}

inline constexpr uint32_t DDSMagic = 0x20534444; // "DDS "

// Flags of the surface description.
enum : uint32_t {
    DDSD_CAPS = 0x1,
    DDSD_HEIGHT = 0x2,
    DDSD_WIDTH = 0x4,
    DDSD_PITCH = 0x8,
    DDSD_PIXELFORMAT = 0x1000,
    DDSD_MIPMAPCOUNT = 0x20000,
    DDSD_LINEARSIZE = 0x80000,
    DDSD_DEPTH = 0x800000,
};

// Flags of the pixel format.
enum : uint32_t {
    DDPF_ALPHAPIXELS = 0x1,
    DDPF_FOURCC = 0x4,
    DDPF_RGB = 0x40,
    DDPF_LUMINANCE = 0x20000,
    DDPF_BUMPLUMINANCE = 0x40000,
    DDPF_BUMPDUDV = 0x80000,
};

// Capability flags.
enum : uint32_t {
    DDSCAPS_COMPLEX = 0x8,
    DDSCAPS_TEXTURE = 0x1000,
    DDSCAPS_MIPMAP = 0x400000,
    DDSCAPS2_CUBEMAP = 0x200,
    DDSCAPS2_POSITIVEX = 0x400,
    DDSCAPS2_NEGATIVEX = 0x800,
    DDSCAPS2_POSITIVEY = 0x1000,
    DDSCAPS2_NEGATIVEY = 0x2000,
    DDSCAPS2_POSITIVEZ = 0x4000,
    DDSCAPS2_NEGATIVEZ = 0x8000,
    DDSCAPS2_VOLUME = 0x200000,
};

#pragma pack(push, 1)
struct TDDPixelFormat {
    uint32_t Size;
    uint32_t Flags;
    uint32_t FourCC;
    uint32_t BitCount;
    uint32_t RedMask;
    uint32_t GreenMask;
    uint32_t BlueMask;
    uint32_t AlphaMask;
};

struct TDDSCaps {
    uint32_t Caps1;
    uint32_t Caps2;
    uint32_t Reserved[2];
};

struct TDDSurfaceDesc2 {
    uint32_t Size;
    uint32_t Flags;
    uint32_t Height;
    uint32_t Width;
    uint32_t PitchOrLinearSize;
    uint32_t Depth;
    uint32_t MipMaps;
    uint32_t Reserved1[11];
    TDDPixelFormat PixelFormat;
    TDDSCaps Caps;
    uint32_t Reserved2;
};

struct TDDSFileHeader {
    uint32_t Magic;
    TDDSurfaceDesc2 Desc;
};
#pragma pack(pop)
static_assert(sizeof(TDDSFileHeader) == 128);

extern const TImageFormatSet DDSSupportedFormats;

namespace texts {
inline constexpr const char *SDDSTruncatedHeader = "DDS header is truncated: %d of 128 bytes.";
inline constexpr const char *SDDSUnknownPixelFormat =
    "DDS pixel format is not supported: flags 0x%x, FourCC \"%s\", %u bits a pixel.";
inline constexpr const char *SDDSInvalidSize = "DDS image has an invalid size: %u x %u.";
inline constexpr const char *SDDSInvalidDepth = "DDS volume has an invalid depth: %u.";
inline constexpr const char *SDDSNoCubeFaces = "DDS cube map has no faces.";
inline constexpr const char *SDDSShortPitch = "DDS row pitch %u is shorter than a row of %d bytes.";
inline constexpr const char *SDDSDataTruncated =
    "DDS data is truncated: image %d needs %d bytes, %d are left.";
inline constexpr const char *SDDSImagesTruncated =
    "DDS data is truncated: %d bytes are needed for all images (%d), %d are left.";
inline constexpr const char *SDDSTooManyImages =
    "DDS file of %d data bytes holds %d images, which would take %d bytes of memory: more than %d per data "
    "byte and %d bytes besides.";
} // namespace texts

class TDDSFileFormat : public TImageFileFormat {
public:
    TDDSFileFormat();

    bool TestFormat(TImagingHandle Handle) override;
    // The size of image Index of a file whose first image is Width x Height.
    void ComputeSubDimensions(int32_t Index, int32_t Width, int32_t Height, int32_t MipMaps, int32_t Depth,
                              bool IsCubeMap, bool IsVolume, int32_t &W, int32_t &H) const;

    // What the last load found (-1 for true) and how the next save arranges the images.
    int32_t FLoadedCubeMap = 0;
    int32_t FLoadedVolume = 0;
    int32_t FLoadedMipMapCount = 0;
    int32_t FLoadedDepth = 0;
    int32_t FSaveCubeMap = 0;
    int32_t FSaveVolume = 0;
    int32_t FSaveMipMapCount = 1;
    int32_t FSaveDepth = 1;

protected:
    bool LoadData(TImagingHandle Handle, TDynImageDataArray &Images, bool OnlyFirstLevel) override;
    bool SaveData(TImagingHandle Handle, const TDynImageDataArray &Images, int32_t Index) override;
    void ConvertToSupported(TImageData &Image, const TImageFormatInfo &Info) override;
    void CheckOptionsValidity() override;
};

// Registers the format with the library (start-up of this module).
void InitializeDDSModule();

} // namespace velmora
