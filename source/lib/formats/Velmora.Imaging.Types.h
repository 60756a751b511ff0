// The image library's records: pixel formats, the image record, colour records and format descriptions.
// Every other imaging module works on these plain types; the table of descriptions lives in the formats
// module.
#pragma once

#include "platform/sys/Exceptions.h"

#include <array>
#include <cstdint>
#include <vector>

namespace velmora {

// A pixel layout. Channel names list the most significant bits first; pixels are little-endian.
enum TImageFormat : int32_t {
    ifUnknown = 0,
    ifDefault = 1,
    ifIndex8 = 10,
    ifGray8 = 40,
    ifA8Gray8 = 41,
    ifGray16 = 42,
    ifGray32 = 43,
    ifGray64 = 44,
    ifA16Gray16 = 45,
    ifX5R1G1B1 = 80,
    ifR3G3B2 = 81,
    ifR5G6B5 = 82,
    ifA1R5G5B5 = 83,
    ifA4R4G4B4 = 84,
    ifX1R5G5B5 = 85,
    ifX4R4G4B4 = 86,
    ifR8G8B8 = 87,
    ifA8R8G8B8 = 88,
    ifX8R8G8B8 = 89,
    ifR16G16B16 = 90,
    ifA16R16G16B16 = 91,
    ifB16G16R16 = 92,
    ifA16B16G16R16 = 93,
    ifR32F = 170,
    ifA32R32G32B32F = 171,
    ifA32B32G32R32F = 172,
    ifR16F = 173,
    ifA16R16G16B16F = 174,
    ifA16B16G16R16F = 175,
    ifDXT1 = 220,
    ifDXT3 = 221,
    ifDXT5 = 222,
    ifBTC = 223,
    ifATI1N = 224,
    ifATI2N = 225,
};

inline constexpr int32_t ImageFormatSlotCount = 226;

// A 16-bit IEEE half float kept as its bit pattern.
using THalfFloat = uint16_t;

struct TColor24Rec {
    uint8_t B, G, R;
};

// One 32-bit colour: bytes B, G, R, A from the lowest address, or one number with A in the top byte.
union TColor32Rec {
    uint32_t Color;
    struct {
        uint8_t B, G, R, A;
    };
    uint8_t Channels[4];
};

struct TColor48Rec {
    uint16_t B, G, R;
};

union TColor64Rec {
    uint64_t Color;
    struct {
        uint16_t B, G, R, A;
    };
    uint16_t Channels[4];
};

// A floating-point colour; 0.0 to 1.0 is the normal range.
union TColorFPRec {
    struct {
        float B, G, R, A;
    };
    float Channels[4];
};

struct TColorHFRec {
    THalfFloat B, G, R, A;
};

using PPalette32 = TColor32Rec *;

// One image: a plain record copied by assignment. Bits and Palette are owned through it and released by
// FreeImage; Size is the byte length of Bits.
struct TImageData {
    int32_t Width = 0;
    int32_t Height = 0;
    TImageFormat Format = ifUnknown;
    int32_t Size = 0;
    void *Bits = nullptr;
    PPalette32 Palette = nullptr;
};

using TDynImageDataArray = std::vector<TImageData>;

// Bit layout of a packed RGB format of one or two bytes.
struct TPixelFormatInfo {
    uint8_t ABitCount, RBitCount, GBitCount, BBitCount;
    uint32_t ABitMask, RBitMask, GBitMask, BBitMask;
    uint8_t AShift, RShift, GShift, BShift;
    uint8_t ARecDiv, RRecDiv, GRecDiv, BRecDiv;
};

struct TImageFormatInfo;
using PImageFormatInfo = const TImageFormatInfo *;

using TFormatGetPixelsSizeFunc = int32_t (*)(TImageFormat Format, int32_t Width, int32_t Height);
using TFormatCheckDimensionsProc = void (*)(TImageFormat Format, int32_t &Width, int32_t &Height);
using TGetPixel32Func = TColor32Rec (*)(const uint8_t *Bits, PImageFormatInfo Info,
                                        const TColor32Rec *Palette);
using TSetPixel32Proc = void (*)(uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette,
                                 const TColor32Rec &Color);
using TGetPixelFPFunc = TColorFPRec (*)(const uint8_t *Bits, PImageFormatInfo Info,
                                        const TColor32Rec *Palette);
using TSetPixelFPProc = void (*)(uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette,
                                 const TColorFPRec &Color);

// The static description of one pixel format.
struct TImageFormatInfo {
    TImageFormat Format;
    char Name[16];
    int32_t BytesPerPixel;
    int32_t ChannelCount;
    int32_t PaletteEntries;
    bool HasGrayChannel;
    bool HasAlphaChannel;
    bool IsFloatingPoint;
    bool UsePixelFormat;
    bool IsRBSwapped;
    TImageFormat RBSwapFormat;
    bool IsIndexed;
    bool IsSpecial;
    const TPixelFormatInfo *PixelFormat;
    TFormatGetPixelsSizeFunc GetPixelsSize;
    TFormatCheckDimensionsProc CheckDimensions;
    TGetPixel32Func GetPixel32;
    TGetPixelFPFunc GetPixelFP;
    TSetPixel32Proc SetPixel32;
    TSetPixelFPProc SetPixelFP;
    TImageFormat SpecialNearestFormat;
};

// One slot per format value; nil where the value names no format.
using TImageFormatInfoArray = std::array<PImageFormatInfo, ImageFormatSlotCount>;

// Filters of the image operations: nearest sampling, linear and Catmull-Rom resampling.
enum TResizeFilter : int32_t { rfNearest = 0, rfBilinear = 1, rfBicubic = 2 };

// Every failure of the image library; the text names the operation and appends the cause.
class EImagingError : public sys::Exception {
public:
    using Exception::Exception;
};

} // namespace velmora
