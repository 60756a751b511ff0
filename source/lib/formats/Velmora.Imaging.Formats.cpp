#include "lib/formats/Velmora.Imaging.Formats.h"

#include "lib/formats/Velmora.Imaging.Utility.h"
#include "lib/formats/Velmora.Imaging.h"
#include "platform/sys/NumberText.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

namespace velmora {

namespace {

// ---- Small loads and stores (pixels are little-endian and need not be aligned) -------------------------

inline uint16_t Load16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t Load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t Load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline float LoadFloat(const uint8_t *p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store16(uint8_t *p, uint16_t v) {
    std::memcpy(p, &v, 2);
}
inline void Store32(uint8_t *p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
inline void Store64(uint8_t *p, uint64_t v) {
    std::memcpy(p, &v, 8);
}
inline void StoreFloat(uint8_t *p, float v) {
    std::memcpy(p, &v, 4);
}

// Rounds half to even and limits the result to 0..Max; NaN gives 0.
inline int32_t ClampRound(float Value, int32_t Max) {
    if (!(Value > 0.0f))
        return 0;
    if (Value >= static_cast<float>(Max))
        return Max;
    return static_cast<int32_t>(std::nearbyint(Value));
}

inline float Luminance(float R, float G, float B) {
    return GrayConv[2] * R + GrayConv[1] * G + GrayConv[0] * B;
}

// ---- Packed layouts and the format descriptions ---------------------------------------------------------

constexpr TPixelFormatInfo MakePixelFormat(int a, int r, int g, int b) {
    TPixelFormatInfo p{};
    p.ABitCount = static_cast<uint8_t>(a);
    p.RBitCount = static_cast<uint8_t>(r);
    p.GBitCount = static_cast<uint8_t>(g);
    p.BBitCount = static_cast<uint8_t>(b);
    p.AShift = static_cast<uint8_t>(r + g + b);
    p.RShift = static_cast<uint8_t>(g + b);
    p.GShift = static_cast<uint8_t>(b);
    p.BShift = 0;
    p.ABitMask = ((1u << a) - 1) << p.AShift;
    p.RBitMask = ((1u << r) - 1) << p.RShift;
    p.GBitMask = ((1u << g) - 1) << p.GShift;
    p.BBitMask = ((1u << b) - 1) << p.BShift;
    p.ARecDiv = static_cast<uint8_t>(a ? (1 << a) - 1 : 1);
    p.RRecDiv = static_cast<uint8_t>(r ? (1 << r) - 1 : 1);
    p.GRecDiv = static_cast<uint8_t>(g ? (1 << g) - 1 : 1);
    p.BRecDiv = static_cast<uint8_t>(b ? (1 << b) - 1 : 1);
    return p;
}

constexpr TPixelFormatInfo PFX5R1G1B1 = MakePixelFormat(0, 1, 1, 1);
constexpr TPixelFormatInfo PFR3G3B2 = MakePixelFormat(0, 3, 3, 2);
constexpr TPixelFormatInfo PFR5G6B5 = MakePixelFormat(0, 5, 6, 5);
constexpr TPixelFormatInfo PFA1R5G5B5 = MakePixelFormat(1, 5, 5, 5);
constexpr TPixelFormatInfo PFA4R4G4B4 = MakePixelFormat(4, 4, 4, 4);
constexpr TPixelFormatInfo PFX1R5G5B5 = MakePixelFormat(0, 5, 5, 5);
constexpr TPixelFormatInfo PFX4R4G4B4 = MakePixelFormat(0, 4, 4, 4);

// Routine sets of the descriptions (defined below).
TColor32Rec GetPixel32A8R8G8B8(const uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette);
void SetPixel32A8R8G8B8(uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette,
                        const TColor32Rec &Color);
TColorFPRec GetPixelFPA8R8G8B8(const uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette);
void SetPixelFPA8R8G8B8(uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette,
                        const TColorFPRec &Color);
TColor32Rec GetPixel32Channel8Bit(const uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette);
void SetPixel32Channel8Bit(uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette,
                           const TColor32Rec &Color);
TColorFPRec GetPixelFPChannel8Bit(const uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette);
void SetPixelFPChannel8Bit(uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette,
                           const TColorFPRec &Color);
TColorFPRec GetPixelFPFloat32(const uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette);
void SetPixelFPFloat32(uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette,
                       const TColorFPRec &Color);

enum Flag : uint32_t { kGray = 1, kAlpha = 2, kFloat = 4, kRBSwapped = 8, kIndexed = 16, kSpecial = 32 };
enum class SizeKind { Std, Block, BTC };
enum class AccessSet { A8R8G8B8, Channel8Bit, Float32, Generic, None };

constexpr TImageFormatInfo Describe(TImageFormat Format, const char *Name, int32_t Bpp, int32_t Channels,
                                    int32_t Palette, uint32_t Flags, TImageFormat RBSwap,
                                    const TPixelFormatInfo *Packed, SizeKind Size, AccessSet Access,
                                    TImageFormat Nearest = ifUnknown) {
    TImageFormatInfo info{};
    info.Format = Format;
    for (int i = 0; Name[i] && i < 15; ++i)
        info.Name[i] = Name[i];
    info.BytesPerPixel = Bpp;
    info.ChannelCount = Channels;
    info.PaletteEntries = Palette;
    info.HasGrayChannel = Flags & kGray;
    info.HasAlphaChannel = Flags & kAlpha;
    info.IsFloatingPoint = Flags & kFloat;
    info.UsePixelFormat = Packed != nullptr;
    info.IsRBSwapped = Flags & kRBSwapped;
    info.RBSwapFormat = RBSwap;
    info.IsIndexed = Flags & kIndexed;
    info.IsSpecial = Flags & kSpecial;
    info.PixelFormat = Packed;
    switch (Size) {
    case SizeKind::Std:
        info.GetPixelsSize = GetStdPixelsSize;
        info.CheckDimensions = CheckStdDimensions;
        break;
    case SizeKind::Block:
        info.GetPixelsSize = GetDXTPixelsSize;
        info.CheckDimensions = CheckDXTDimensions;
        break;
    case SizeKind::BTC:
        info.GetPixelsSize = GetBTCPixelsSize;
        info.CheckDimensions = CheckDXTDimensions;
        break;
    }
    switch (Access) {
    case AccessSet::A8R8G8B8:
        info.GetPixel32 = GetPixel32A8R8G8B8;
        info.SetPixel32 = SetPixel32A8R8G8B8;
        info.GetPixelFP = GetPixelFPA8R8G8B8;
        info.SetPixelFP = SetPixelFPA8R8G8B8;
        break;
    case AccessSet::Channel8Bit:
        info.GetPixel32 = GetPixel32Channel8Bit;
        info.SetPixel32 = SetPixel32Channel8Bit;
        info.GetPixelFP = GetPixelFPChannel8Bit;
        info.SetPixelFP = SetPixelFPChannel8Bit;
        break;
    case AccessSet::Float32:
        info.GetPixel32 = GetPixel32Generic;
        info.SetPixel32 = SetPixel32Generic;
        info.GetPixelFP = GetPixelFPFloat32;
        info.SetPixelFP = SetPixelFPFloat32;
        break;
    case AccessSet::Generic:
        info.GetPixel32 = GetPixel32Generic;
        info.SetPixel32 = SetPixel32Generic;
        info.GetPixelFP = GetPixelFPGeneric;
        info.SetPixelFP = SetPixelFPGeneric;
        break;
    case AccessSet::None:
        break;
    }
    info.SpecialNearestFormat = Nearest;
    return info;
}

using S = SizeKind;
using A = AccessSet;

constexpr TImageFormatInfo FormatDescriptions[] = {
    Describe(ifIndex8, "Index8", 1, 1, 256, kAlpha | kIndexed, ifUnknown, nullptr, S::Std, A::Generic),
    Describe(ifGray8, "Gray8", 1, 1, 0, kGray, ifUnknown, nullptr, S::Std, A::Channel8Bit),
    Describe(ifA8Gray8, "A8Gray8", 2, 2, 0, kGray | kAlpha, ifUnknown, nullptr, S::Std, A::Channel8Bit),
    Describe(ifGray16, "Gray16", 2, 1, 0, kGray, ifUnknown, nullptr, S::Std, A::Generic),
    Describe(ifGray32, "Gray32", 4, 1, 0, kGray, ifUnknown, nullptr, S::Std, A::Generic),
    Describe(ifGray64, "Gray64", 8, 1, 0, kGray, ifUnknown, nullptr, S::Std, A::Generic),
    Describe(ifA16Gray16, "A16Gray16", 4, 2, 0, kGray | kAlpha, ifUnknown, nullptr, S::Std, A::Generic),
    Describe(ifX5R1G1B1, "X5R1G1B1", 1, 3, 0, 0, ifUnknown, &PFX5R1G1B1, S::Std, A::Generic),
    Describe(ifR3G3B2, "R3G3B2", 1, 3, 0, 0, ifUnknown, &PFR3G3B2, S::Std, A::Generic),
    Describe(ifR5G6B5, "R5G6B5", 2, 3, 0, 0, ifUnknown, &PFR5G6B5, S::Std, A::Generic),
    Describe(ifA1R5G5B5, "A1R5G5B5", 2, 4, 0, kAlpha, ifUnknown, &PFA1R5G5B5, S::Std, A::Generic),
    Describe(ifA4R4G4B4, "A4R4G4B4", 2, 4, 0, kAlpha, ifUnknown, &PFA4R4G4B4, S::Std, A::Generic),
    Describe(ifX1R5G5B5, "X1R5G5B5", 2, 3, 0, 0, ifUnknown, &PFX1R5G5B5, S::Std, A::Generic),
    Describe(ifX4R4G4B4, "X4R4G4B4", 2, 3, 0, 0, ifUnknown, &PFX4R4G4B4, S::Std, A::Generic),
    Describe(ifR8G8B8, "R8G8B8", 3, 3, 0, 0, ifUnknown, nullptr, S::Std, A::Channel8Bit),
    Describe(ifA8R8G8B8, "A8R8G8B8", 4, 4, 0, kAlpha, ifUnknown, nullptr, S::Std, A::A8R8G8B8),
    Describe(ifX8R8G8B8, "X8R8G8B8", 4, 3, 0, 0, ifUnknown, nullptr, S::Std, A::Channel8Bit),
    Describe(ifR16G16B16, "R16G16B16", 6, 3, 0, 0, ifB16G16R16, nullptr, S::Std, A::Generic),
    Describe(ifA16R16G16B16, "A16R16G16B16", 8, 4, 0, kAlpha, ifA16B16G16R16, nullptr, S::Std, A::Generic),
    Describe(ifB16G16R16, "B16G16R16", 6, 3, 0, kRBSwapped, ifR16G16B16, nullptr, S::Std, A::Generic),
    Describe(ifA16B16G16R16, "A16B16G16R16", 8, 4, 0, kAlpha | kRBSwapped, ifA16R16G16B16, nullptr, S::Std,
             A::Generic),
    Describe(ifR32F, "R32F", 4, 1, 0, kFloat, ifUnknown, nullptr, S::Std, A::Float32),
    Describe(ifA32R32G32B32F, "A32R32G32B32F", 16, 4, 0, kAlpha | kFloat, ifA32B32G32R32F, nullptr, S::Std,
             A::Float32),
    Describe(ifA32B32G32R32F, "A32B32G32R32F", 16, 4, 0, kAlpha | kFloat | kRBSwapped, ifA32R32G32B32F,
             nullptr, S::Std, A::Float32),
    Describe(ifR16F, "R16F", 2, 1, 0, kFloat, ifUnknown, nullptr, S::Std, A::Generic),
    Describe(ifA16R16G16B16F, "A16R16G16B16F", 8, 4, 0, kAlpha | kFloat, ifA16B16G16R16F, nullptr, S::Std,
             A::Generic),
    Describe(ifA16B16G16R16F, "A16B16G16R16F", 8, 4, 0, kAlpha | kFloat | kRBSwapped, ifA16R16G16B16F,
             nullptr, S::Std, A::Generic),
    Describe(ifDXT1, "DXT1", 0, 4, 0, kAlpha | kSpecial, ifUnknown, nullptr, S::Block, A::None, ifA8R8G8B8),
    Describe(ifDXT3, "DXT3", 0, 4, 0, kAlpha | kSpecial, ifUnknown, nullptr, S::Block, A::None, ifA8R8G8B8),
    Describe(ifDXT5, "DXT5", 0, 4, 0, kAlpha | kSpecial, ifUnknown, nullptr, S::Block, A::None, ifA8R8G8B8),
    Describe(ifBTC, "BTC", 0, 1, 0, kSpecial, ifUnknown, nullptr, S::BTC, A::None, ifGray8),
    Describe(ifATI1N, "ATI1N", 0, 1, 0, kSpecial, ifUnknown, nullptr, S::Block, A::None, ifGray8),
    Describe(ifATI2N, "ATI2N", 0, 2, 0, kSpecial, ifUnknown, nullptr, S::Block, A::None, ifA8R8G8B8),
};

constexpr TImageFormatInfoArray MakeFormatTable() {
    TImageFormatInfoArray table{};
    for (const TImageFormatInfo &info : FormatDescriptions) {
        table[static_cast<size_t>(info.Format)] = &info;
        if (info.Format == ifA8R8G8B8)
            table[ifDefault] = &info;
    }
    return table;
}

// Bytes of a buffer, or EImagingError when it would not fit the 32-bit Size of an image record.
int32_t CheckedSize(TImageFormat Format, int64_t Width, int64_t Height, int64_t Bytes) {
    if (Width < 0 || Height < 0 || Bytes > INT32_MAX) {
        const PImageFormatInfo info =
            Format >= 0 && Format < ImageFormatSlotCount ? ImageFormatInfos[Format] : nullptr;
        RaiseImaging(texts::SImageTooLarge, Width, Height, info ? info->Name : texts::SUnknownFormat);
    }
    return static_cast<int32_t>(Bytes);
}

inline int64_t RoundUp4(int64_t v) {
    return (v + 3) & ~int64_t{3};
}

} // namespace

constinit const TImageFormatInfoArray ImageFormatInfos = MakeFormatTable();

void InitImageFormats(TImageFormatInfoArray &Infos) {
    Infos = MakeFormatTable();
}

int32_t GetStdPixelsSize(TImageFormat Format, int32_t Width, int32_t Height) {
    const PImageFormatInfo info =
        Format >= 0 && Format < ImageFormatSlotCount ? ImageFormatInfos[Format] : nullptr;
    if (!info)
        return 0;
    // Two dimensions near the 32-bit limit already fill 62 bits: the pixel count is checked before the
    // multiplication by the pixel size could overflow 64 bits.
    const int64_t pixels = int64_t{Width} * Height;
    return CheckedSize(Format, Width, Height, pixels > INT32_MAX ? INT64_MAX : pixels * info->BytesPerPixel);
}

int32_t GetDXTPixelsSize(TImageFormat Format, int32_t Width, int32_t Height) {
    const int64_t w = RoundUp4(Width), h = RoundUp4(Height);
    const int64_t bytes = Format == ifDXT1 || Format == ifATI1N ? w * h / 2 : w * h;
    return CheckedSize(Format, Width, Height, bytes);
}

int32_t GetBTCPixelsSize(TImageFormat Format, int32_t Width, int32_t Height) {
    return CheckedSize(Format, Width, Height, RoundUp4(Width) * RoundUp4(Height) / 4);
}

void CheckStdDimensions(TImageFormat, int32_t &, int32_t &) {}

// A block image keeps its true size: its buffer holds whole blocks (GetDXTPixelsSize rounds up), and the
// pixels of the last block row and column beyond the size are not part of the image.
void CheckDXTDimensions(TImageFormat, int32_t &, int32_t &) {}

// ---- Class routines -----------------------------------------------------------------------------------

namespace {

// A packed channel of Bits bits as a 16-bit channel: the bits repeated to fill a byte (so the largest field
// is 255 and white stays white), and that byte repeated (x 257) so the 8-bit paths read the byte back
// exactly and the writer's top bits give the field again.
inline uint16_t ExpandField(uint32_t Pixel, uint32_t Mask, uint8_t Shift, uint8_t Bits) {
    if (Bits == 0)
        return 0;
    const uint32_t field = (Pixel & Mask) >> Shift;
    uint32_t byte = 0;
    for (int filled = 0; filled < 8; filled += Bits)
        byte = (byte << Bits) | field;
    byte >>= (Bits - 8 % Bits) % Bits;
    return static_cast<uint16_t>((byte & 0xFF) * 257);
}

} // namespace

void ChannelGetSrcPixel(const uint8_t *Src, PImageFormatInfo SrcInfo, TColor64Rec &Pix) {
    switch (SrcInfo->BytesPerPixel) {
    case 1:
    case 2: {
        const uint32_t v = SrcInfo->BytesPerPixel == 1 ? Src[0] : Load16(Src);
        const TPixelFormatInfo &pf = *SrcInfo->PixelFormat;
        Pix.A = ExpandField(v, pf.ABitMask, pf.AShift, pf.ABitCount);
        Pix.R = ExpandField(v, pf.RBitMask, pf.RShift, pf.RBitCount);
        Pix.G = ExpandField(v, pf.GBitMask, pf.GShift, pf.GBitCount);
        Pix.B = ExpandField(v, pf.BBitMask, pf.BShift, pf.BBitCount);
        break;
    }
    case 3:
        Pix.B = static_cast<uint16_t>(Src[0] * 65535 / 255);
        Pix.G = static_cast<uint16_t>(Src[1] * 65535 / 255);
        Pix.R = static_cast<uint16_t>(Src[2] * 65535 / 255);
        Pix.A = 65535;
        break;
    case 4:
        Pix.B = static_cast<uint16_t>(Src[0] * 65535 / 255);
        Pix.G = static_cast<uint16_t>(Src[1] * 65535 / 255);
        Pix.R = static_cast<uint16_t>(Src[2] * 65535 / 255);
        Pix.A = static_cast<uint16_t>(Src[3] * 65535 / 255);
        break;
    case 6:
        Pix.B = Load16(Src);
        Pix.G = Load16(Src + 2);
        Pix.R = Load16(Src + 4);
        Pix.A = 65535;
        break;
    case 8:
        Pix.B = Load16(Src);
        Pix.G = Load16(Src + 2);
        Pix.R = Load16(Src + 4);
        Pix.A = Load16(Src + 6);
        break;
    default:
        Pix.Color = 0;
    }
    if (!SrcInfo->HasAlphaChannel)
        Pix.A = 65535;
    if (SrcInfo->IsRBSwapped)
        std::swap(Pix.R, Pix.B);
}

void ChannelSetDstPixel(uint8_t *Dst, PImageFormatInfo DstInfo, const TColor64Rec &Pix) {
    TColor64Rec c = Pix;
    if (DstInfo->IsRBSwapped)
        std::swap(c.R, c.B);
    switch (DstInfo->BytesPerPixel) {
    case 1:
    case 2: {
        const TPixelFormatInfo &pf = *DstInfo->PixelFormat;
        auto field = [](uint16_t v, uint8_t bits, uint8_t shift) {
            return (((static_cast<uint32_t>(v) >> 8) << bits) >> 8) << shift;
        };
        const uint32_t v = field(c.A, pf.ABitCount, pf.AShift) | field(c.R, pf.RBitCount, pf.RShift) |
                           field(c.G, pf.GBitCount, pf.GShift) | field(c.B, pf.BBitCount, pf.BShift);
        if (DstInfo->BytesPerPixel == 1)
            Dst[0] = static_cast<uint8_t>(v);
        else
            Store16(Dst, static_cast<uint16_t>(v));
        break;
    }
    case 3:
    case 4:
        Dst[0] = static_cast<uint8_t>(c.B * 255 / 65535);
        Dst[1] = static_cast<uint8_t>(c.G * 255 / 65535);
        Dst[2] = static_cast<uint8_t>(c.R * 255 / 65535);
        if (DstInfo->BytesPerPixel == 4)
            Dst[3] = static_cast<uint8_t>(c.A * 255 / 65535);
        break;
    case 6:
    case 8:
        Store16(Dst, c.B);
        Store16(Dst + 2, c.G);
        Store16(Dst + 4, c.R);
        if (DstInfo->BytesPerPixel == 8)
            Store16(Dst + 6, c.A);
        break;
    default:
        break;
    }
}

void GrayGetSrcPixel(const uint8_t *Src, PImageFormatInfo SrcInfo, TColor64Rec &Gray, uint16_t &Alpha) {
    Alpha = 65535;
    switch (SrcInfo->BytesPerPixel) {
    case 1:
        Gray.Color = static_cast<uint64_t>(Src[0] * 65535 / 255) << 48;
        break;
    case 2:
        if (SrcInfo->HasAlphaChannel) {
            Gray.Color = static_cast<uint64_t>(Src[0] * 65535 / 255) << 48;
            Alpha = static_cast<uint16_t>(Src[1] * 65535 / 255);
        } else {
            Gray.Color = static_cast<uint64_t>(Load16(Src)) << 48;
        }
        break;
    case 4:
        if (SrcInfo->HasAlphaChannel) {
            Gray.Color = static_cast<uint64_t>(Load16(Src)) << 48;
            Alpha = Load16(Src + 2);
        } else {
            Gray.Color = static_cast<uint64_t>(Load32(Src)) << 32;
        }
        break;
    case 8:
        Gray.Color = Load64(Src);
        break;
    default:
        Gray.Color = 0;
    }
    if (!SrcInfo->HasAlphaChannel)
        Alpha = 65535;
}

void GraySetDstPixel(uint8_t *Dst, PImageFormatInfo DstInfo, const TColor64Rec &Gray, uint16_t Alpha) {
    switch (DstInfo->BytesPerPixel) {
    case 1:
        Dst[0] = static_cast<uint8_t>(Gray.A * 255 / 65535);
        break;
    case 2:
        if (DstInfo->HasAlphaChannel) {
            Dst[0] = static_cast<uint8_t>(Gray.A * 255 / 65535);
            Dst[1] = static_cast<uint8_t>(Alpha * 255 / 65535);
        } else {
            Store16(Dst, Gray.A);
        }
        break;
    case 4:
        if (DstInfo->HasAlphaChannel) {
            Store16(Dst, Gray.A);
            Store16(Dst + 2, Alpha);
        } else {
            Store32(Dst, static_cast<uint32_t>(Gray.Color >> 32));
        }
        break;
    case 8:
        Store64(Dst, Gray.Color);
        break;
    default:
        break;
    }
}

void FloatGetSrcPixel(const uint8_t *Src, PImageFormatInfo SrcInfo, TColorFPRec &Pix) {
    Pix = TColorFPRec{{0.0f, 0.0f, 0.0f, 1.0f}};
    switch (SrcInfo->BytesPerPixel) {
    case 4:
        Pix.R = LoadFloat(Src);
        break;
    case 16:
        std::memcpy(Pix.Channels, Src, 16);
        break;
    case 2:
        Pix.R = HalfToFloat(Load16(Src));
        break;
    case 8:
        for (int i = 0; i < 4; ++i)
            Pix.Channels[i] = HalfToFloat(Load16(Src + 2 * i));
        break;
    default:
        break;
    }
    if (!SrcInfo->HasAlphaChannel)
        Pix.A = 1.0f;
    if (SrcInfo->IsRBSwapped)
        std::swap(Pix.R, Pix.B);
}

void FloatSetDstPixel(uint8_t *Dst, PImageFormatInfo DstInfo, const TColorFPRec &Pix) {
    TColorFPRec c = Pix;
    if (DstInfo->IsRBSwapped)
        std::swap(c.R, c.B);
    switch (DstInfo->BytesPerPixel) {
    case 4:
        StoreFloat(Dst, c.R);
        break;
    case 16:
        std::memcpy(Dst, c.Channels, 16);
        break;
    case 2:
        Store16(Dst, FloatToHalf(c.R));
        break;
    case 8:
        for (int i = 0; i < 4; ++i)
            Store16(Dst + 2 * i, FloatToHalf(c.Channels[i]));
        break;
    default:
        break;
    }
}

void IndexGetSrcPixel(const uint8_t *Src, PImageFormatInfo, uint32_t &Index) {
    Index = Src[0];
}

void IndexSetDstPixel(uint8_t *Dst, PImageFormatInfo DstInfo, uint32_t Index) {
    switch (DstInfo->BytesPerPixel) {
    case 1:
        Dst[0] = static_cast<uint8_t>(Index);
        break;
    case 2:
        Store16(Dst, static_cast<uint16_t>(Index));
        break;
    case 4:
        Store32(Dst, Index);
        break;
    default:
        break;
    }
}

// ---- Routine sets -------------------------------------------------------------------------------------

namespace {

TColor32Rec GetPixel32A8R8G8B8(const uint8_t *Bits, PImageFormatInfo, const TColor32Rec *) {
    return TColor32Rec{Load32(Bits)};
}

void SetPixel32A8R8G8B8(uint8_t *Bits, PImageFormatInfo, const TColor32Rec *, const TColor32Rec &Color) {
    Store32(Bits, Color.Color);
}

TColorFPRec GetPixelFPA8R8G8B8(const uint8_t *Bits, PImageFormatInfo, const TColor32Rec *) {
    return TColorFPRec{
        {Bits[0] * OneDiv8Bit, Bits[1] * OneDiv8Bit, Bits[2] * OneDiv8Bit, Bits[3] * OneDiv8Bit}};
}

void SetPixelFPA8R8G8B8(uint8_t *Bits, PImageFormatInfo, const TColor32Rec *, const TColorFPRec &Color) {
    for (int i = 0; i < 4; ++i)
        Bits[i] = static_cast<uint8_t>(ClampRound(Color.Channels[i] * 255.0f, 255));
}

TColor32Rec GetPixel32Channel8Bit(const uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *) {
    TColor32Rec c;
    if (Info->HasGrayChannel) {
        c.B = c.G = c.R = Bits[0];
        c.A = Info->HasAlphaChannel ? Bits[1] : 255;
    } else {
        c.B = Bits[0];
        c.G = Bits[1];
        c.R = Bits[2];
        c.A = 255;
    }
    return c;
}

void SetPixel32Channel8Bit(uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *,
                           const TColor32Rec &Color) {
    if (Info->HasGrayChannel) {
        Bits[0] = static_cast<uint8_t>(ClampRound(Luminance(Color.R, Color.G, Color.B), 255));
        if (Info->HasAlphaChannel)
            Bits[1] = Color.A;
    } else {
        Bits[0] = Color.B;
        Bits[1] = Color.G;
        Bits[2] = Color.R;
    }
}

TColorFPRec GetPixelFPChannel8Bit(const uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *) {
    TColorFPRec c;
    if (Info->HasGrayChannel) {
        c.B = c.G = c.R = Bits[0] * OneDiv8Bit;
        c.A = Info->HasAlphaChannel ? Bits[1] * OneDiv8Bit : 1.0f;
    } else {
        c.B = Bits[0] * OneDiv8Bit;
        c.G = Bits[1] * OneDiv8Bit;
        c.R = Bits[2] * OneDiv8Bit;
        c.A = 1.0f;
    }
    return c;
}

void SetPixelFPChannel8Bit(uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *,
                           const TColorFPRec &Color) {
    if (Info->HasGrayChannel) {
        if (Info->HasAlphaChannel)
            Bits[1] = static_cast<uint8_t>(ClampRound(Color.A * 255.0f, 255));
        Bits[0] = static_cast<uint8_t>(ClampRound(Luminance(Color.R, Color.G, Color.B) * 255.0f, 255));
    } else {
        Bits[0] = static_cast<uint8_t>(ClampRound(Color.B * 255.0f, 255));
        Bits[1] = static_cast<uint8_t>(ClampRound(Color.G * 255.0f, 255));
        Bits[2] = static_cast<uint8_t>(ClampRound(Color.R * 255.0f, 255));
    }
}

TColorFPRec GetPixelFPFloat32(const uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *) {
    TColorFPRec c;
    if (Info->Format == ifR32F) {
        c = TColorFPRec{{0.0f, 0.0f, LoadFloat(Bits), 1.0f}};
    } else {
        std::memcpy(c.Channels, Bits, 16);
        if (Info->IsRBSwapped)
            std::swap(c.R, c.B);
    }
    return c;
}

void SetPixelFPFloat32(uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *, const TColorFPRec &Color) {
    if (Info->Format == ifR32F) {
        StoreFloat(Bits, Color.R);
    } else {
        TColorFPRec c = Color;
        if (Info->IsRBSwapped)
            std::swap(c.R, c.B);
        std::memcpy(Bits, c.Channels, 16);
    }
}

// Palette entry of an indexed pixel; a record without a palette reads as transparent black.
inline TColor32Rec PaletteEntry(const TColor32Rec *Palette, uint32_t Index) {
    return Palette ? Palette[Index] : TColor32Rec{0};
}

} // namespace

TColor32Rec GetPixel32Generic(const uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette) {
    TColor32Rec result;
    if (Info->Format == ifA8R8G8B8) {
        result.Color = Load32(Bits);
    } else if (Info->Format == ifR8G8B8) {
        result.B = Bits[0];
        result.G = Bits[1];
        result.R = Bits[2];
        result.A = 255;
    } else if (Info->IsFloatingPoint) {
        TColorFPRec fp;
        FloatGetSrcPixel(Bits, Info, fp);
        for (int i = 0; i < 4; ++i)
            result.Channels[i] = static_cast<uint8_t>(ClampRound(fp.Channels[i] * 255.0f, 255));
    } else if (Info->HasGrayChannel) {
        TColor64Rec gray;
        uint16_t alpha;
        GrayGetSrcPixel(Bits, Info, gray, alpha);
        result.B = result.G = result.R = static_cast<uint8_t>(gray.A * 255 / 65535);
        result.A = static_cast<uint8_t>(alpha * 255 / 65535);
    } else if (Info->IsIndexed) {
        uint32_t index;
        IndexGetSrcPixel(Bits, Info, index);
        result = PaletteEntry(Palette, index);
    } else {
        TColor64Rec pix;
        ChannelGetSrcPixel(Bits, Info, pix);
        for (int i = 0; i < 4; ++i)
            result.Channels[i] = static_cast<uint8_t>(pix.Channels[i] * 255 / 65535);
    }
    return result;
}

void SetPixel32Generic(uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette,
                       const TColor32Rec &Color) {
    if (Info->Format == ifA8R8G8B8) {
        Store32(Bits, Color.Color);
    } else if (Info->Format == ifR8G8B8) {
        Bits[0] = Color.B;
        Bits[1] = Color.G;
        Bits[2] = Color.R;
    } else if (Info->IsFloatingPoint) {
        TColorFPRec fp;
        for (int i = 0; i < 4; ++i)
            fp.Channels[i] = Color.Channels[i] * OneDiv8Bit;
        FloatSetDstPixel(Bits, Info, fp);
    } else if (Info->HasGrayChannel) {
        TColor64Rec gray;
        const int64_t g8 = ClampRound(Luminance(Color.R, Color.G, Color.B), 255);
        gray.Color = static_cast<uint64_t>(g8 * 65535 / 255) << 48;
        GraySetDstPixel(Bits, Info, gray, static_cast<uint16_t>(Color.A * 65535 / 255));
    } else if (Info->IsIndexed) {
        IndexSetDstPixel(Bits, Info, static_cast<uint32_t>(FindColor(Palette, Info->PaletteEntries, Color)));
    } else {
        TColor64Rec pix;
        for (int i = 0; i < 4; ++i)
            pix.Channels[i] = static_cast<uint16_t>(Color.Channels[i] * 65535 / 255);
        ChannelSetDstPixel(Bits, Info, pix);
    }
}

TColorFPRec GetPixelFPGeneric(const uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette) {
    TColorFPRec result;
    if (Info->IsFloatingPoint) {
        FloatGetSrcPixel(Bits, Info, result);
    } else if (Info->HasGrayChannel) {
        TColor64Rec gray;
        uint16_t alpha;
        GrayGetSrcPixel(Bits, Info, gray, alpha);
        result.B = result.G = result.R = gray.A * OneDiv16Bit;
        result.A = alpha * OneDiv16Bit;
    } else if (Info->IsIndexed) {
        uint32_t index;
        IndexGetSrcPixel(Bits, Info, index);
        const TColor32Rec c = PaletteEntry(Palette, index);
        for (int i = 0; i < 4; ++i)
            result.Channels[i] = c.Channels[i] * OneDiv8Bit;
    } else {
        TColor64Rec pix;
        ChannelGetSrcPixel(Bits, Info, pix);
        for (int i = 0; i < 4; ++i)
            result.Channels[i] = pix.Channels[i] * OneDiv16Bit;
    }
    return result;
}

void SetPixelFPGeneric(uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette,
                       const TColorFPRec &Color) {
    if (Info->IsFloatingPoint) {
        FloatSetDstPixel(Bits, Info, Color);
    } else if (Info->HasGrayChannel) {
        const auto alpha = static_cast<uint16_t>(ClampRound(Color.A * 65535.0f, 65535));
        TColor64Rec gray;
        gray.Color = static_cast<uint64_t>(ClampRound(Luminance(Color.R, Color.G, Color.B) * 65535.0f, 65535))
                     << 48;
        GraySetDstPixel(Bits, Info, gray, alpha);
    } else if (Info->IsIndexed) {
        TColor32Rec c;
        for (int i = 0; i < 4; ++i)
            c.Channels[i] = static_cast<uint8_t>(ClampRound(Color.Channels[i] * 255.0f, 255));
        IndexSetDstPixel(Bits, Info, static_cast<uint32_t>(FindColor(Palette, Info->PaletteEntries, c)));
    } else {
        TColor64Rec pix;
        for (int i = 0; i < 4; ++i)
            pix.Channels[i] = static_cast<uint16_t>(ClampRound(Color.Channels[i] * 65535.0f, 65535));
        ChannelSetDstPixel(Bits, Info, pix);
    }
}

// ---- Half floats --------------------------------------------------------------------------------------

float HalfToFloat(THalfFloat Half) {
    const uint32_t sign = static_cast<uint32_t>(Half >> 15) << 31;
    int32_t exponent = (Half >> 10) & 0x1F;
    uint32_t mantissa = Half & 0x3FF;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // A subnormal half is a normal float: shift the mantissa up to its hidden bit.
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                --exponent;
            }
            ++exponent;
            mantissa &= ~0x400u;
            bits = sign | static_cast<uint32_t>(exponent + 112) << 23 | mantissa << 13;
        }
    } else if (exponent == 31) {
        bits = sign | 0x7F800000u | mantissa << 13;
    } else {
        bits = sign | static_cast<uint32_t>(exponent + 112) << 23 | mantissa << 13;
    }
    return std::bit_cast<float>(bits);
}

THalfFloat FloatToHalf(float Value) {
    const uint32_t bits = std::bit_cast<uint32_t>(Value);
    if (bits == 0)
        return 0;
    const uint32_t sign = (bits >> 16) & 0x8000;
    int32_t e = static_cast<int32_t>((bits >> 23) & 0xFF) - 112;
    uint32_t m = bits & 0x7FFFFF;
    if (e <= 0) {
        if (e < -10)
            return 0;
        m = (m | 0x800000) >> (1 - e);
        if (m & 0x1000)
            m += 0x2000;
        return static_cast<THalfFloat>(sign | (m >> 13));
    }
    if (e == 143) {
        if (m == 0)
            return static_cast<THalfFloat>(sign | 0x7C00);
        // A NaN whose payload lies only in the dropped low bits must stay a NaN, not become infinity.
        const uint32_t payload = m >> 13;
        return static_cast<THalfFloat>(sign | 0x7C00 | (payload ? payload : 0x200));
    }
    if (e < 30)
        return static_cast<THalfFloat>(sign | ((static_cast<uint32_t>(e) << 10) + ((m + 0x1000) >> 13)));
    if (m & 0x1000) {
        m += 0x2000;
        if (m & 0x800000) {
            m = 0;
            ++e;
        }
    }
    if (e > 30)
        return static_cast<THalfFloat>(sign | 0x7C00);
    return static_cast<THalfFloat>(sign | static_cast<uint32_t>(e) << 10 | m >> 13);
}

// ---- Byte helpers -------------------------------------------------------------------------------------

void CopyPixel(const void *Src, void *Dest, int32_t BytesPerPixel) {
    switch (BytesPerPixel) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 8:
    case 16:
        std::memcpy(Dest, Src, static_cast<size_t>(BytesPerPixel));
        break;
    default:
        break;
    }
}

void RemovePadBytes(const void *Src, void *Dest, int32_t Width, int32_t Height, int32_t Bpp, int32_t Pitch) {
    const auto *s = static_cast<const uint8_t *>(Src);
    auto *d = static_cast<uint8_t *>(Dest);
    const size_t row = static_cast<size_t>(Width) * static_cast<size_t>(Bpp);
    for (int32_t y = 0; y < Height; ++y)
        std::memcpy(d + y * row, s + static_cast<size_t>(y) * static_cast<size_t>(Pitch), row);
}

bool Has16BitImageAlpha(int32_t NumPixels, const uint16_t *Data) {
    for (int32_t i = 0; i < NumPixels; ++i)
        if (Data[i] & 0x8000)
            return true;
    return false;
}

// ---- Palettes -----------------------------------------------------------------------------------------

int32_t FindColor(const TColor32Rec *Palette, int32_t Entries, const TColor32Rec &Color) {
    sys::Assert(Palette != nullptr);
    if (Entries < 0)
        RaiseImaging(texts::SErrorFindColor, static_cast<const void *>(Palette), Entries);
    for (int32_t i = 0; i < Entries; ++i)
        if (Palette[i].Color == Color.Color)
            return i;
    // The nearest entry; one at the largest possible distance still counts, so the result is an entry.
    int32_t best = 1021;
    int32_t result = -1;
    for (int32_t i = 0; i < Entries; ++i) {
        const TColor32Rec &e = Palette[i];
        int32_t d = std::abs(e.R - Color.R);
        if (d >= best)
            continue;
        d += std::abs(e.G - Color.G);
        if (d >= best)
            continue;
        d += std::abs(e.B - Color.B);
        if (d >= best)
            continue;
        d += std::abs(e.A - Color.A);
        if (d < best) {
            best = d;
            result = i;
        }
    }
    return result;
}

void FillGrayscalePalette(TColor32Rec *Palette, int32_t Entries) {
    sys::Assert(Palette != nullptr);
    if (Entries < 0)
        RaiseImaging(texts::SErrorGrayscalePalette, static_cast<const void *>(Palette), Entries);
    for (int32_t i = 0; i < Entries; ++i) {
        const auto v = static_cast<uint8_t>(i);
        Palette[i].B = Palette[i].G = Palette[i].R = v;
        Palette[i].A = 255;
    }
}

void SwapChannelsOfPalette(TColor32Rec *Palette, int32_t Entries, int32_t SrcChannel, int32_t DstChannel) {
    sys::Assert(Palette != nullptr && SrcChannel >= 0 && SrcChannel <= 3 && DstChannel >= 0 &&
                DstChannel <= 3);
    if (Entries < 0)
        RaiseImaging(texts::SErrorSwapPalette, static_cast<const void *>(Palette), Entries);
    for (int32_t i = 0; i < Entries; ++i)
        std::swap(Palette[i].Channels[SrcChannel], Palette[i].Channels[DstChannel]);
}

// ---- Sampling filters ---------------------------------------------------------------------------------

float FilterNearest(float Value) {
    return Value > -0.5f && Value <= 0.5f ? 1.0f : 0.0f;
}

float FilterLinear(float Value) {
    const float x = std::fabs(Value);
    return x < 1.0f ? 1.0f - x : 0.0f;
}

float FilterCosine(float Value) {
    return std::fabs(Value) < 1.0f ? (std::cos(Value * std::numbers::pi_v<float>) + 1.0f) / 2.0f : 0.0f;
}

float FilterHermite(float Value) {
    const float x = std::fabs(Value);
    return x < 1.0f ? (2.0f * x - 3.0f) * x * x + 1.0f : 0.0f;
}

float FilterQuadratic(float Value) {
    const float x = std::fabs(Value);
    if (x < 0.5f)
        return 0.75f - x * x;
    if (x < 1.5f)
        return 0.5f * (x - 1.5f) * (x - 1.5f);
    return 0.0f;
}

float FilterGaussian(float Value) {
    return std::exp(-2.0f * Value * Value) * std::sqrt(2.0f / std::numbers::pi_v<float>);
}

float FilterSpline(float Value) {
    const float x = std::fabs(Value);
    if (x < 1.0f)
        return 0.5f * x * x * x - x * x + 2.0f / 3.0f;
    if (x < 2.0f)
        return (2.0f - x) * (2.0f - x) * (2.0f - x) / 6.0f;
    return 0.0f;
}

namespace {
float Sinc(float Value) {
    if (Value == 0.0f)
        return 1.0f;
    const float t = Value * std::numbers::pi_v<float>;
    return std::sin(t) / t;
}
} // namespace

float FilterLanczos(float Value) {
    return std::fabs(Value) < 3.0f ? Sinc(Value) * Sinc(Value / 3.0f) : 0.0f;
}

float FilterMitchell(float Value) {
    const float x = std::fabs(Value);
    if (x < 1.0f)
        return (7.0f * x * x * x - 12.0f * x * x + 16.0f / 3.0f) / 6.0f;
    if (x < 2.0f)
        return (-7.0f / 3.0f * x * x * x + 12.0f * x * x - 20.0f * x + 32.0f / 3.0f) / 6.0f;
    return 0.0f;
}

float FilterCatmullRom(float Value) {
    const float x = std::fabs(Value);
    if (x < 1.0f)
        return 0.5f * (3.0f * x * x * x - 5.0f * x * x + 2.0f);
    if (x < 2.0f)
        return 0.5f * (-x * x * x + 5.0f * x * x - 8.0f * x + 4.0f);
    return 0.0f;
}

const TFilterFunction SamplingFilterFunctions[SamplingFilterCount] = {
    FilterNearest,  FilterLinear, FilterCosine,  FilterHermite,  FilterQuadratic,
    FilterGaussian, FilterSpline, FilterLanczos, FilterMitchell, FilterCatmullRom};
const float SamplingFilterRadii[SamplingFilterCount] = {1.0f,  1.0f, 1.0f, 1.0f, 1.5f,
                                                        1.25f, 2.0f, 3.0f, 2.0f, 2.0f};

// ---- Resampling ---------------------------------------------------------------------------------------

namespace {

// Makes the weights of a cluster sum to exactly 1 by correcting its middle point. An empty cluster (all
// weights zero) gets the single nearest source sample instead of a correction of a point it lacks.
void FinishCluster(TCluster &Cluster, float Count, float Center, int32_t SrcLow, int32_t SrcHigh) {
    if (Cluster.empty()) {
        const int32_t pos = std::clamp(static_cast<int32_t>(std::floor(Center)), SrcLow, SrcHigh - 1);
        Cluster.push_back({pos, 1.0f});
    } else if (Count != 0.0f) {
        Cluster[(Cluster.size() - 1) / 2].Weight -= Count;
    }
}

} // namespace

TMappingTable BuildMappingTable(int32_t DstLow, int32_t DstHigh, int32_t SrcLow, int32_t SrcHigh,
                                int32_t SrcImageWidth, TFilterFunction Filter, float Radius, bool WrapEdges) {
    TMappingTable result;
    const int32_t srcW = SrcHigh - SrcLow;
    const int32_t dstW = DstHigh - DstLow;
    if (srcW == 1) {
        result.assign(static_cast<size_t>(std::max(dstW, 0)), TCluster{{SrcLow, 1.0f}});
        return result;
    }
    if (srcW <= 0 || dstW <= 0)
        return result;
    const float scale = FullEdge ? static_cast<float>(dstW) / static_cast<float>(srcW)
                                 : static_cast<float>(dstW - 1) / static_cast<float>(srcW - 1);
    result.resize(static_cast<size_t>(dstW));
    const int32_t last = SrcHigh - 1;
    if (scale == 0.0f) {
        result[0] = TCluster{{(SrcLow + SrcHigh) / 2, 1.0f}};
        return result;
    }
    auto center = [&](int32_t i) {
        return FullEdge ? static_cast<float>(SrcLow) + (static_cast<float>(i) + 0.5f) / scale - 0.5f
                        : static_cast<float>(SrcLow) + static_cast<float>(i) / scale;
    };
    if (scale >= 1.0f) {
        for (int32_t i = 0; i < dstW; ++i) {
            TCluster &cluster = result[static_cast<size_t>(i)];
            const float c = center(i);
            const auto left = static_cast<int32_t>(std::floor(c - Radius));
            const auto right = static_cast<int32_t>(std::ceil(c + Radius));
            float count = -1.0f;
            for (int32_t j = left; j <= right; ++j) {
                const float w = Filter(c - static_cast<float>(j));
                if (w == 0.0f)
                    continue;
                count += w;
                int32_t p;
                if (WrapEdges && (j < 0 || j >= SrcImageWidth))
                    // Wrapped round the whole image, however far out the filter reaches.
                    p = ((j % SrcImageWidth) + SrcImageWidth) % SrcImageWidth;
                else
                    p = std::clamp(j, SrcLow, last);
                cluster.push_back({p, w});
            }
            FinishCluster(cluster, count, c, SrcLow, SrcHigh);
        }
    } else {
        const float width = Radius / scale;
        for (int32_t i = 0; i < dstW; ++i) {
            TCluster &cluster = result[static_cast<size_t>(i)];
            const float c = center(i);
            const auto left = static_cast<int32_t>(std::floor(c - width));
            const auto right = static_cast<int32_t>(std::ceil(c + width));
            float count = -1.0f;
            for (int32_t j = left; j <= right; ++j) {
                const float w = Filter((c - static_cast<float>(j)) * scale) * scale;
                if (w == 0.0f)
                    continue;
                count += w;
                cluster.push_back({std::clamp(j, SrcLow, last), w});
            }
            FinishCluster(cluster, count, c, SrcLow, SrcHigh);
        }
    }
    return result;
}

void FindExtremes(const TMappingTable &Map, int32_t &MinPos, int32_t &MaxPos) {
    if (Map.empty() || Map[0].empty())
        return;
    MinPos = MaxPos = Map[0][0].Pos;
    for (const TCluster &cluster : Map)
        for (const TPointRec &p : cluster) {
            MinPos = std::min(MinPos, p.Pos);
            MaxPos = std::max(MaxPos, p.Pos);
        }
}

namespace {

template <int Bpp>
void StretchNearestRows(const uint8_t *src, size_t srcPitch, uint8_t *dst, size_t dstPitch,
                        const std::vector<size_t> &columns, const std::vector<size_t> &rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const uint8_t *s = src + rows[i] * srcPitch;
        uint8_t *d = dst + i * dstPitch;
        for (size_t j = 0; j < columns.size(); ++j)
            std::memcpy(d + j * Bpp, s + columns[j], Bpp);
    }
}

} // namespace

void StretchNearest(const TImageData &SrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                    int32_t SrcHeight, TImageData &DstImage, int32_t DstX, int32_t DstY, int32_t DstWidth,
                    int32_t DstHeight) {
    sys::Assert(SrcImage.Format == DstImage.Format);
    const PImageFormatInfo info = ImageFormatInfos[SrcImage.Format];
    sys::Assert(info != nullptr && !info->IsSpecial);
    if (DstWidth <= 0 || DstHeight <= 0 || SrcWidth <= 0 || SrcHeight <= 0)
        return;
    const int32_t bpp = info->BytesPerPixel;
    // 16.16 steps in 64 bits: a source of 32768 pixels or more would overflow 32.
    const int64_t xStep = int64_t{SrcWidth} * 65536 / DstWidth;
    const int64_t yStep = int64_t{SrcHeight} * 65536 / DstHeight;
    std::vector<size_t> columns(static_cast<size_t>(DstWidth));
    for (int32_t j = 0; j < DstWidth; ++j)
        columns[static_cast<size_t>(j)] =
            static_cast<size_t>(SrcX + ((j * xStep) >> 16)) * static_cast<size_t>(bpp);
    std::vector<size_t> rows(static_cast<size_t>(DstHeight));
    int64_t y = 0;
    for (int32_t i = 0; i < DstHeight; ++i, y += yStep)
        rows[static_cast<size_t>(i)] = static_cast<size_t>(SrcY + (y >> 16));
    const auto *src = static_cast<const uint8_t *>(SrcImage.Bits);
    const size_t srcPitch = static_cast<size_t>(SrcImage.Width) * static_cast<size_t>(bpp);
    const size_t dstPitch = static_cast<size_t>(DstImage.Width) * static_cast<size_t>(bpp);
    uint8_t *dst = static_cast<uint8_t *>(DstImage.Bits) + static_cast<size_t>(DstY) * dstPitch +
                   static_cast<size_t>(DstX) * static_cast<size_t>(bpp);
    switch (bpp) {
    case 1:
        StretchNearestRows<1>(src, srcPitch, dst, dstPitch, columns, rows);
        break;
    case 2:
        StretchNearestRows<2>(src, srcPitch, dst, dstPitch, columns, rows);
        break;
    case 3:
        StretchNearestRows<3>(src, srcPitch, dst, dstPitch, columns, rows);
        break;
    case 4:
        StretchNearestRows<4>(src, srcPitch, dst, dstPitch, columns, rows);
        break;
    case 6:
        StretchNearestRows<6>(src, srcPitch, dst, dstPitch, columns, rows);
        break;
    case 8:
        StretchNearestRows<8>(src, srcPitch, dst, dstPitch, columns, rows);
        break;
    case 16:
        StretchNearestRows<16>(src, srcPitch, dst, dstPitch, columns, rows);
        break;
    default:
        break;
    }
}

void StretchResample(const TImageData &SrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                     int32_t SrcHeight, TImageData &DstImage, int32_t DstX, int32_t DstY, int32_t DstWidth,
                     int32_t DstHeight, TSamplingFilter Filter, bool WrapEdges) {
    sys::Assert(Filter >= 0 && Filter < SamplingFilterCount);
    StretchResample(SrcImage, SrcX, SrcY, SrcWidth, SrcHeight, DstImage, DstX, DstY, DstWidth, DstHeight,
                    SamplingFilterFunctions[Filter], SamplingFilterRadii[Filter], WrapEdges);
}

namespace {

struct TIntPoint {
    int32_t Pos;
    int32_t Weight;
};

// Integer weights (x 256) of a mapping table, flattened: samples of cluster i are
// Points[Start[i]..Start[i+1]).
struct TIntMap {
    std::vector<TIntPoint> Points;
    std::vector<size_t> Start;
};

TIntMap ToIntMap(const TMappingTable &Map, int32_t Offset, int32_t Stride) {
    TIntMap result;
    result.Start.reserve(Map.size() + 1);
    for (const TCluster &cluster : Map) {
        result.Start.push_back(result.Points.size());
        for (const TPointRec &p : cluster) {
            const auto w = static_cast<int32_t>(sys::Round(p.Weight * 256.0f));
            if (w != 0)
                result.Points.push_back({(p.Pos - Offset) * Stride, w});
        }
    }
    result.Start.push_back(result.Points.size());
    return result;
}

// The 8-bit path: one vertical pass of the needed source columns into a line of integer sums, then one
// horizontal pass per destination pixel. Each channel byte of a pixel is summed on its own.
template <int Bpp>
void Resample8Bit(const uint8_t *src, size_t srcPitch, int32_t xMin, int32_t xCount, const TIntMap &mapX,
                  const TIntMap &mapY, uint8_t *dst, size_t dstPitch, int32_t dstWidth, int32_t dstHeight) {
    const size_t lineLen = static_cast<size_t>(xCount) * Bpp;
    std::vector<int32_t> line(lineLen);
    for (int32_t i = 0; i < dstHeight; ++i) {
        std::fill(line.begin(), line.end(), 0);
        for (size_t k = mapY.Start[static_cast<size_t>(i)]; k < mapY.Start[static_cast<size_t>(i) + 1]; ++k) {
            const uint8_t *row =
                src + static_cast<size_t>(mapY.Points[k].Pos) * srcPitch + static_cast<size_t>(xMin) * Bpp;
            const int32_t w = mapY.Points[k].Weight;
            int32_t *l = line.data();
            for (size_t n = 0; n < lineLen; ++n)
                l[n] += row[n] * w;
        }
        uint8_t *out = dst + static_cast<size_t>(i) * dstPitch;
        for (int32_t j = 0; j < dstWidth; ++j) {
            int32_t acc[Bpp] = {};
            for (size_t k = mapX.Start[static_cast<size_t>(j)]; k < mapX.Start[static_cast<size_t>(j) + 1];
                 ++k) {
                const int32_t *l = line.data() + mapX.Points[k].Pos;
                const int32_t w = mapX.Points[k].Weight;
                for (int c = 0; c < Bpp; ++c)
                    acc[c] += l[c] * w;
            }
            for (int c = 0; c < Bpp; ++c)
                out[static_cast<size_t>(j) * Bpp + c] =
                    static_cast<uint8_t>(std::clamp(acc[c], 0, 16711680) >> 16);
        }
    }
}

} // namespace

void StretchResample(const TImageData &SrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                     int32_t SrcHeight, TImageData &DstImage, int32_t DstX, int32_t DstY, int32_t DstWidth,
                     int32_t DstHeight, TFilterFunction Filter, float Radius, bool WrapEdges) {
    sys::Assert(SrcImage.Format == DstImage.Format);
    const PImageFormatInfo info = ImageFormatInfos[SrcImage.Format];
    sys::Assert(info != nullptr && !info->IsSpecial && !info->IsIndexed);
    const TMappingTable mapX = BuildMappingTable(DstX, DstX + DstWidth, SrcX, SrcX + SrcWidth, SrcImage.Width,
                                                 Filter, Radius, WrapEdges);
    const TMappingTable mapY = BuildMappingTable(DstY, DstY + DstHeight, SrcY, SrcY + SrcHeight,
                                                 SrcImage.Height, Filter, Radius, WrapEdges);
    if (mapX.empty() || mapY.empty())
        return;
    int32_t xMin = 0, xMax = 0;
    FindExtremes(mapX, xMin, xMax);
    const int32_t bpp = info->BytesPerPixel;
    const auto *src = static_cast<const uint8_t *>(SrcImage.Bits);
    const size_t srcPitch = static_cast<size_t>(SrcImage.Width) * static_cast<size_t>(bpp);
    const size_t dstPitch = static_cast<size_t>(DstImage.Width) * static_cast<size_t>(bpp);
    uint8_t *dst = static_cast<uint8_t *>(DstImage.Bits) + static_cast<size_t>(DstY) * dstPitch +
                   static_cast<size_t>(DstX) * static_cast<size_t>(bpp);
    const int32_t xCount = xMax - xMin + 1;

    if (bpp / info->ChannelCount == 1 && !info->UsePixelFormat) {
        const TIntMap ix = ToIntMap(mapX, xMin, bpp);
        const TIntMap iy = ToIntMap(mapY, 0, 1);
        switch (bpp) {
        case 1:
            Resample8Bit<1>(src, srcPitch, xMin, xCount, ix, iy, dst, dstPitch, DstWidth, DstHeight);
            break;
        case 2:
            Resample8Bit<2>(src, srcPitch, xMin, xCount, ix, iy, dst, dstPitch, DstWidth, DstHeight);
            break;
        case 3:
            Resample8Bit<3>(src, srcPitch, xMin, xCount, ix, iy, dst, dstPitch, DstWidth, DstHeight);
            break;
        case 4:
            Resample8Bit<4>(src, srcPitch, xMin, xCount, ix, iy, dst, dstPitch, DstWidth, DstHeight);
            break;
        default:
            break;
        }
        return;
    }

    // Other formats: the same two passes on float colours through the format's own access routines.
    std::vector<TColorFPRec> line(static_cast<size_t>(xCount));
    for (int32_t i = 0; i < DstHeight; ++i) {
        for (TColorFPRec &c : line)
            c = TColorFPRec{{0, 0, 0, 0}};
        for (const TPointRec &py : mapY[static_cast<size_t>(i)]) {
            const uint8_t *row = src + static_cast<size_t>(py.Pos) * srcPitch;
            for (int32_t k = 0; k < xCount; ++k) {
                const TColorFPRec c = info->GetPixelFP(
                    row + static_cast<size_t>(xMin + k) * static_cast<size_t>(bpp), info, nullptr);
                TColorFPRec &l = line[static_cast<size_t>(k)];
                for (int n = 0; n < 4; ++n)
                    l.Channels[n] += c.Channels[n] * py.Weight;
            }
        }
        uint8_t *out = dst + static_cast<size_t>(i) * dstPitch;
        for (int32_t j = 0; j < DstWidth; ++j) {
            TColorFPRec acc{{0, 0, 0, 0}};
            for (const TPointRec &px : mapX[static_cast<size_t>(j)]) {
                const TColorFPRec &l = line[static_cast<size_t>(px.Pos - xMin)];
                for (int n = 0; n < 4; ++n)
                    acc.Channels[n] += l.Channels[n] * px.Weight;
            }
            info->SetPixelFP(out + static_cast<size_t>(j) * static_cast<size_t>(bpp), info, nullptr, acc);
        }
    }
}

// ---- Median-cut colour reduction ----------------------------------------------------------------------

namespace {

constexpr int32_t HashSize = 32768;
constexpr int32_t MaxBoxes = 4096;

struct TColorBin {
    TColor32Rec Color;
    int32_t Number;
    int32_t Next; // index of the next bin of the list, -1 at the end
};

struct TColorBox {
    int32_t AMin, AMax, RMin, RMax, GMin, GMax, BMin, BMax;
    int64_t Total;
    TColor32Rec Represented;
    int32_t List; // first bin, -1 when empty
};

// The histogram and the boxes persist between calls, so several runs can feed one histogram.
struct TReductionState {
    std::vector<TColorBin> Bins; // every bin of the histogram; lists link them by index
    int32_t Table[HashSize];
    TColorBox Box[MaxBoxes];
    int32_t Boxes = 0;
    TReductionState() { std::fill(std::begin(Table), std::end(Table), -1); }
};

// Each thread reduces on its own state, allocated when it first reduces.
TReductionState &ReductionState() {
    thread_local std::unique_ptr<TReductionState> state;
    if (!state)
        state = std::make_unique<TReductionState>();
    return *state;
}

void InitBox(TColorBox &Box) {
    Box.AMin = Box.RMin = Box.GMin = Box.BMin = 256;
    Box.AMax = Box.RMax = Box.GMax = Box.BMax = -1;
    Box.Total = 0;
    Box.List = -1;
}

void AddToBox(TReductionState &st, TColorBox &Box, int32_t BinIndex) {
    TColorBin &bin = st.Bins[static_cast<size_t>(BinIndex)];
    const TColor32Rec c = bin.Color;
    Box.AMin = std::min<int32_t>(Box.AMin, c.A);
    Box.AMax = std::max<int32_t>(Box.AMax, c.A);
    Box.RMin = std::min<int32_t>(Box.RMin, c.R);
    Box.RMax = std::max<int32_t>(Box.RMax, c.R);
    Box.GMin = std::min<int32_t>(Box.GMin, c.G);
    Box.GMax = std::max<int32_t>(Box.GMax, c.G);
    Box.BMin = std::min<int32_t>(Box.BMin, c.B);
    Box.BMax = std::max<int32_t>(Box.BMax, c.B);
    Box.Total += bin.Number;
    bin.Next = Box.List;
    Box.List = BinIndex;
}

} // namespace

void ReduceColorsMedianCut(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                           PImageFormatInfo DstInfo, int32_t DstColorCount, uint8_t ChannelMask,
                           TColor32Rec *DstPal, TReduceColorsActions Actions) {
    const int32_t maxColors = std::clamp(DstColorCount, 2, MaxBoxes);
    if (Actions.Contains(raUpdateHistogram) || Actions.Contains(raMapImage))
        sys::Assert(SrcInfo != nullptr && !SrcInfo->IsSpecial && !SrcInfo->IsIndexed);
    TReductionState &st = ReductionState();

    if (Actions.Contains(raCreateHistogram)) {
        std::fill(std::begin(st.Table), std::end(st.Table), -1);
        st.Bins.clear();
    }

    if (Actions.Contains(raUpdateHistogram)) {
        const uint32_t mask = ChannelMask * 0x01010101u;
        const uint8_t *s = Src;
        for (int32_t i = 0; i < NumPixels; ++i, s += SrcInfo->BytesPerPixel) {
            TColor32Rec c = SrcInfo->GetPixel32(s, SrcInfo, nullptr);
            c.Color &= mask;
            const int32_t hash = (c.A + 11 * c.B + 59 * c.R + 119 * c.G) % HashSize;
            int32_t b = st.Table[hash];
            while (b >= 0 && st.Bins[static_cast<size_t>(b)].Color.Color != c.Color)
                b = st.Bins[static_cast<size_t>(b)].Next;
            if (b >= 0) {
                ++st.Bins[static_cast<size_t>(b)].Number;
            } else {
                st.Bins.push_back({c, 1, st.Table[hash]});
                st.Table[hash] = static_cast<int32_t>(st.Bins.size() - 1);
            }
        }
    }

    if (Actions.Contains(raMakeColorMap)) {
        st.Boxes = 1;
        bool any = false;
        for (int32_t h : st.Table)
            any = any || h >= 0;
        if (any) {
            InitBox(st.Box[0]);
            for (int32_t &head : st.Table) {
                for (int32_t b = head; b >= 0;) {
                    const int32_t next = st.Bins[static_cast<size_t>(b)].Next;
                    AddToBox(st, st.Box[0], b);
                    b = next;
                }
                head = -1;
            }
            // Split the box with the widest weighted channel range until there are enough boxes.
            while (st.Boxes < maxColors) {
                int32_t best = 0, bestKey = -1;
                for (int32_t i = 0; i < st.Boxes; ++i) {
                    const TColorBox &bx = st.Box[i];
                    const int32_t key = std::max({(bx.AMax - bx.AMin) * 1024, (bx.RMax - bx.RMin) * 612,
                                                  (bx.GMax - bx.GMin) * 1202, (bx.BMax - bx.BMin) * 234});
                    if (key > bestKey) {
                        bestKey = key;
                        best = i;
                    }
                }
                if (bestKey <= 0)
                    break;
                TColorBox &old = st.Box[best];
                int channel; // 3 A, 2 R, 1 G, 0 B: the byte of TColor32Rec
                int32_t split;
                if ((old.AMax - old.AMin) * 1024 == bestKey) {
                    channel = 3;
                    split = (old.AMin + old.AMax) >> 1;
                } else if ((old.RMax - old.RMin) * 612 == bestKey) {
                    channel = 2;
                    split = (old.RMin + old.RMax) >> 1;
                } else if ((old.GMax - old.GMin) * 1202 == bestKey) {
                    channel = 1;
                    split = (old.GMin + old.GMax) >> 1;
                } else {
                    channel = 0;
                    split = (old.BMin + old.BMax) >> 1;
                }
                int32_t list = old.List;
                TColorBox &fresh = st.Box[st.Boxes];
                InitBox(old);
                InitBox(fresh);
                while (list >= 0) {
                    const int32_t next = st.Bins[static_cast<size_t>(list)].Next;
                    if (st.Bins[static_cast<size_t>(list)].Color.Channels[channel] <= split)
                        AddToBox(st, old, list);
                    else
                        AddToBox(st, fresh, list);
                    list = next;
                }
                ++st.Boxes;
            }
            const int32_t keep = ChannelMask ^ 255;
            for (int32_t i = 0; i < st.Boxes; ++i) {
                TColorBox &bx = st.Box[i];
                int64_t sum[4] = {};
                for (int32_t b = bx.List; b >= 0; b = st.Bins[static_cast<size_t>(b)].Next)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += int64_t{st.Bins[static_cast<size_t>(b)].Color.Channels[c]} *
                                  st.Bins[static_cast<size_t>(b)].Number;
                for (int c = 0; c < 4; ++c)
                    bx.Represented.Channels[c] = static_cast<uint8_t>(bx.Total > 0 ? sum[c] / bx.Total : 0);
                bx.List = -1;
                bx.AMin &= ChannelMask;
                bx.RMin &= ChannelMask;
                bx.GMin &= ChannelMask;
                bx.BMin &= ChannelMask;
                bx.AMax = (bx.AMax & ChannelMask) + keep;
                bx.RMax = (bx.RMax & ChannelMask) + keep;
                bx.GMax = (bx.GMax & ChannelMask) + keep;
                bx.BMax = (bx.BMax & ChannelMask) + keep;
            }
            st.Bins.clear();
            // Most frequent colours first.
            for (int32_t i = 0; i < st.Boxes; ++i) {
                int32_t largest = i;
                for (int32_t j = i + 1; j < st.Boxes; ++j)
                    if (st.Box[j].Total > st.Box[largest].Total)
                        largest = j;
                if (largest != i)
                    std::swap(st.Box[i], st.Box[largest]);
            }
            for (int32_t i = 0; i < maxColors; ++i) {
                if (i < st.Boxes)
                    DstPal[i] = st.Box[i].Represented;
                else
                    DstPal[i].Color = 0xFF000000u;
            }
        }
    }

    if (Actions.Contains(raMapImage)) {
        const uint8_t *s = Src;
        uint8_t *d = Dst;
        for (int32_t i = 0; i < NumPixels; ++i, s += SrcInfo->BytesPerPixel, d += DstInfo->BytesPerPixel) {
            const TColor32Rec c = SrcInfo->GetPixel32(s, SrcInfo, nullptr);
            uint32_t index = 0;
            for (int32_t b = 0; b < st.Boxes; ++b) {
                const TColorBox &bx = st.Box[b];
                if (c.A >= bx.AMin && c.A <= bx.AMax && c.R >= bx.RMin && c.R <= bx.RMax && c.G >= bx.GMin &&
                    c.G <= bx.GMax && c.B >= bx.BMin && c.B <= bx.BMax) {
                    index = static_cast<uint32_t>(b);
                    break;
                }
            }
            IndexSetDstPixel(d, DstInfo, index);
        }
    }
}

// ---- Block-compression codecs -------------------------------------------------------------------------

namespace {

inline TColor32Rec Expand565(uint16_t c) {
    TColor32Rec r;
    r.R = static_cast<uint8_t>((c >> 11) * 255 / 31);
    r.G = static_cast<uint8_t>(((c >> 5) & 0x3F) * 255 / 63);
    r.B = static_cast<uint8_t>((c & 0x1F) * 255 / 31);
    r.A = 255;
    return r;
}

// The four colours of a colour block; FourColor is the opaque mode of DXT1 and always that of DXT3/DXT5.
void BlockColors(uint16_t Color0, uint16_t Color1, bool FourColor, TColor32Rec (&Colors)[4]) {
    const TColor32Rec c0 = Expand565(Color0), c1 = Expand565(Color1);
    Colors[0] = c0;
    Colors[1] = c1;
    if (FourColor) {
        for (int ch = 0; ch < 3; ++ch) {
            Colors[2].Channels[ch] = static_cast<uint8_t>((2 * c0.Channels[ch] + c1.Channels[ch] + 1) / 3);
            Colors[3].Channels[ch] = static_cast<uint8_t>((c0.Channels[ch] + 2 * c1.Channels[ch] + 1) / 3);
        }
        Colors[2].A = Colors[3].A = 255;
    } else {
        for (int ch = 0; ch < 3; ++ch)
            Colors[2].Channels[ch] = static_cast<uint8_t>((c0.Channels[ch] + c1.Channels[ch]) >> 1);
        Colors[2].A = 255;
        Colors[3].Color = 0;
    }
}

// The eight values of an interpolated (DXT5 alpha, ATI) block.
void InterpolatedValues(uint8_t a0, uint8_t a1, uint8_t (&Values)[8]) {
    Values[0] = a0;
    Values[1] = a1;
    if (a0 > a1) {
        for (int i = 1; i <= 6; ++i)
            Values[i + 1] = static_cast<uint8_t>(((7 - i) * a0 + i * a1 + 3) / 7);
    } else {
        for (int i = 1; i <= 4; ++i)
            Values[i + 1] = static_cast<uint8_t>(((5 - i) * a0 + i * a1 + 2) / 5);
        Values[6] = 0;
        Values[7] = 255;
    }
}

inline uint64_t Load48(const uint8_t *p) {
    uint64_t v = 0;
    std::memcpy(&v, p, 6);
    return v;
}

// Decodes one interpolated block into 16 bytes placed Stride bytes apart in rows Pitch bytes apart.
inline void DecodeInterpolated(const uint8_t *Block, uint8_t *Dst, size_t Pitch, size_t Stride) {
    uint8_t values[8];
    InterpolatedValues(Block[0], Block[1], values);
    uint64_t bits = Load48(Block + 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x, bits >>= 3)
            Dst[y * Pitch + x * Stride] = values[bits & 7];
}

inline void DecodeColorBlock(const uint8_t *Block, bool Dxt1, uint8_t *Dst, size_t Pitch) {
    const uint16_t c0 = Load16(Block), c1 = Load16(Block + 2);
    uint32_t mask = Load32(Block + 4);
    TColor32Rec colors[4];
    BlockColors(c0, c1, !Dxt1 || c0 > c1, colors);
    for (int y = 0; y < 4; ++y) {
        uint8_t *row = Dst + y * Pitch;
        for (int x = 0; x < 4; ++x, mask >>= 2)
            Store32(row + x * 4, colors[mask & 3].Color);
    }
}

inline size_t PixelOffset(int32_t bx, int32_t by, int32_t Width, size_t Bpp) {
    return (static_cast<size_t>(by) * 4 * static_cast<size_t>(Width) + static_cast<size_t>(bx) * 4) * Bpp;
}

// Calls Fn(block, dst, pitch) for every block of an image of Width x Height pixels of Bpp bytes, blocks
// in rows of ceil(Width / 4). A whole block is decoded in place; a block at the right or bottom edge of an
// image whose size is not a multiple of 4 is decoded into a 4 x 4 scratch block of which only the pixels
// inside the image are copied out.
template <class BlockFn>
void ForEachBlock(int32_t Width, int32_t Height, size_t BlockBytes, size_t Bpp, const uint8_t *Src,
                  uint8_t *Dest, BlockFn Fn) {
    const int32_t bw = (Width + 3) / 4, bh = (Height + 3) / 4;
    const size_t pitch = static_cast<size_t>(Width) * Bpp;
    uint8_t scratch[4 * 4 * 4];
    for (int32_t by = 0; by < bh; ++by)
        for (int32_t bx = 0; bx < bw; ++bx, Src += BlockBytes) {
            uint8_t *dst = Dest + PixelOffset(bx, by, Width, Bpp);
            const int32_t cols = std::min(4, Width - bx * 4), rows = std::min(4, Height - by * 4);
            if (cols == 4 && rows == 4) {
                Fn(Src, dst, pitch);
                continue;
            }
            Fn(Src, scratch, 4 * Bpp);
            for (int32_t y = 0; y < rows; ++y)
                std::memcpy(dst + static_cast<size_t>(y) * pitch, scratch + static_cast<size_t>(y) * 4 * Bpp,
                            static_cast<size_t>(cols) * Bpp);
        }
}

// Calls Fn(out, src, pitch) for every block to encode, with a block of 4 x 4 pixels of Bpp bytes at src.
// A block at the right or bottom edge of an image whose size is not a multiple of 4 repeats the last
// column and row of the image: the repeated pixels add no colour the block does not already have.
template <class BlockFn>
void ForEachBlockOut(int32_t Width, int32_t Height, size_t BlockBytes, size_t Bpp, const uint8_t *Src,
                     uint8_t *Dst, BlockFn Fn) {
    const int32_t bw = (Width + 3) / 4, bh = (Height + 3) / 4;
    const size_t pitch = static_cast<size_t>(Width) * Bpp;
    uint8_t scratch[4 * 4 * 4];
    for (int32_t by = 0; by < bh; ++by)
        for (int32_t bx = 0; bx < bw; ++bx, Dst += BlockBytes) {
            const int32_t cols = std::min(4, Width - bx * 4), rows = std::min(4, Height - by * 4);
            const uint8_t *src = Src + PixelOffset(bx, by, Width, Bpp);
            if (cols == 4 && rows == 4) {
                Fn(Dst, src, pitch);
                continue;
            }
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 4; ++x)
                    std::memcpy(scratch + (static_cast<size_t>(y) * 4 + static_cast<size_t>(x)) * Bpp,
                                src + static_cast<size_t>(std::min(y, rows - 1)) * pitch +
                                    static_cast<size_t>(std::min(x, cols - 1)) * Bpp,
                                Bpp);
            Fn(Dst, scratch, 4 * Bpp);
        }
}

// Gathers the 16 texels of a block of A8R8G8B8 pixels whose rows lie Pitch bytes apart.
void GetBlock(const uint8_t *p, size_t pitch, TPixelInfo (&Block)[16]) {
    for (int i = 0; i < 16; ++i) {
        TPixelInfo &t = Block[i];
        t.Orig.Color = Load32(p + (i / 4) * pitch + (i % 4) * 4);
        t.Alpha = t.Orig.A;
        t.Color = static_cast<uint16_t>((t.Orig.R >> 3) << 11 | (t.Orig.G >> 2) << 5 | (t.Orig.B >> 3));
    }
}

inline int32_t ColorDistance(const TColor32Rec &a, const TColor32Rec &b) {
    const int32_t dr = a.R - b.R, dg = a.G - b.G, db = a.B - b.B;
    return dr * dr + dg * dg + db * db;
}

// The colour block of 16 texels: endpoints are the two texels farthest apart, every texel takes the nearest
// palette colour. Dxt1 chooses the three-colour mode when any texel is transparent.
void EncodeColorBlock(const TPixelInfo (&Block)[16], bool Dxt1, uint8_t *Out) {
    int32_t best = -1, bi = 0, bj = 1;
    for (int i = 0; i < 15; ++i)
        for (int j = i + 1; j < 16; ++j) {
            const int32_t d = ColorDistance(Block[i].Orig, Block[j].Orig);
            if (d > best) {
                best = d;
                bi = i;
                bj = j;
            }
        }
    uint16_t c0 = Block[bi].Color, c1 = Block[bj].Color;
    bool transparent = false;
    if (Dxt1)
        for (const TPixelInfo &t : Block)
            transparent = transparent || t.Alpha < 128;
    if (transparent ? c0 > c1 : c0 < c1)
        std::swap(c0, c1);
    TColor32Rec colors[4];
    BlockColors(c0, c1, !transparent, colors);
    uint32_t mask = 0;
    for (int i = 0; i < 16; ++i) {
        uint32_t index = 3;
        if (!transparent || Block[i].Alpha >= 128) {
            const int candidates = transparent ? 3 : 4;
            int32_t nearest = ColorDistance(colors[0], Block[i].Orig);
            index = 0;
            for (int k = 1; k < candidates; ++k) {
                const int32_t d = ColorDistance(colors[k], Block[i].Orig);
                if (d < nearest) {
                    nearest = d;
                    index = static_cast<uint32_t>(k);
                }
            }
        }
        mask |= index << (2 * i);
    }
    Store16(Out, c0);
    Store16(Out + 2, c1);
    Store32(Out + 4, mask);
}

// An interpolated block of 16 values: the largest and smallest as endpoints, each value the nearest step.
void EncodeInterpolated(const uint8_t (&Values)[16], uint8_t *Out) {
    uint8_t a0 = Values[0], a1 = Values[0];
    for (uint8_t v : Values) {
        a0 = std::max(a0, v);
        a1 = std::min(a1, v);
    }
    uint8_t steps[8];
    steps[0] = a0;
    steps[1] = a1;
    for (int i = 1; i <= 6; ++i)
        steps[i + 1] = static_cast<uint8_t>(((7 - i) * a0 + i * a1 + 3) / 7);
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) {
        int32_t nearest = std::abs(steps[0] - Values[i]);
        uint64_t index = 0;
        for (int k = 1; k < 8; ++k) {
            const int32_t d = std::abs(steps[k] - Values[i]);
            if (d < nearest) {
                nearest = d;
                index = static_cast<uint64_t>(k);
            }
        }
        bits |= index << (3 * i);
    }
    Out[0] = a0;
    Out[1] = a1;
    std::memcpy(Out + 2, &bits, 6);
}

// Gathers 16 bytes of one channel of a block (Bpp bytes per pixel, the channel at byte Channel, rows Pitch
// bytes apart).
void GetChannelBlock(const uint8_t *p, size_t pitch, size_t Bpp, int Channel, uint8_t (&Values)[16]) {
    for (int i = 0; i < 16; ++i)
        Values[i] = p[(i / 4) * pitch + (i % 4) * Bpp + static_cast<size_t>(Channel)];
}

} // namespace

void DecodeDXT1(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlock(
        Width, Height, 8, 4, SrcBits, DestBits,
        [](const uint8_t *block, uint8_t *dst, size_t pitch) { DecodeColorBlock(block, true, dst, pitch); });
}

void DecodeDXT3(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlock(Width, Height, 16, 4, SrcBits, DestBits,
                 [](const uint8_t *block, uint8_t *dst, size_t pitch) {
                     DecodeColorBlock(block + 8, false, dst, pitch);
                     for (int y = 0; y < 4; ++y) {
                         const uint16_t row = Load16(block + 2 * y);
                         for (int x = 0; x < 4; ++x)
                             dst[y * pitch + x * 4 + 3] = static_cast<uint8_t>(((row >> (4 * x)) & 0xF) * 17);
                     }
                 });
}

void DecodeDXT5(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlock(Width, Height, 16, 4, SrcBits, DestBits,
                 [](const uint8_t *block, uint8_t *dst, size_t pitch) {
                     DecodeColorBlock(block + 8, false, dst, pitch);
                     DecodeInterpolated(block, dst + 3, pitch, 4);
                 });
}

void DecodeBTC(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlock(Width, Height, 4, 1, SrcBits, DestBits,
                 [](const uint8_t *block, uint8_t *dst, size_t pitch) {
                     const uint16_t bits = Load16(block + 2);
                     for (int i = 0; i < 16; ++i)
                         dst[(i / 4) * pitch + i % 4] = (bits >> i) & 1 ? block[1] : block[0];
                 });
}

void DecodeATI1N(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlock(
        Width, Height, 8, 1, SrcBits, DestBits,
        [](const uint8_t *block, uint8_t *dst, size_t pitch) { DecodeInterpolated(block, dst, pitch, 1); });
}

void DecodeATI2N(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlock(Width, Height, 16, 4, SrcBits, DestBits,
                 [](const uint8_t *block, uint8_t *dst, size_t pitch) {
                     for (int y = 0; y < 4; ++y)
                         for (int x = 0; x < 4; ++x)
                             Store32(dst + y * pitch + x * 4, 0xFF000000u);
                     DecodeInterpolated(block, dst + 2, pitch, 4);
                     DecodeInterpolated(block + 8, dst + 1, pitch, 4);
                 });
}

void EncodeDXT1(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlockOut(Width, Height, 8, 4, SrcBits, DestBits,
                    [](uint8_t *out, const uint8_t *src, size_t pitch) {
                        TPixelInfo block[16];
                        GetBlock(src, pitch, block);
                        EncodeColorBlock(block, true, out);
                    });
}

void EncodeDXT3(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlockOut(
        Width, Height, 16, 4, SrcBits, DestBits, [](uint8_t *out, const uint8_t *src, size_t pitch) {
            TPixelInfo block[16];
            GetBlock(src, pitch, block);
            for (int k = 0; k < 8; ++k)
                out[k] = static_cast<uint8_t>((block[2 * k].Alpha >> 4) | (block[2 * k + 1].Alpha & 0xF0));
            EncodeColorBlock(block, false, out + 8);
        });
}

void EncodeDXT5(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlockOut(Width, Height, 16, 4, SrcBits, DestBits,
                    [](uint8_t *out, const uint8_t *src, size_t pitch) {
                        TPixelInfo block[16];
                        GetBlock(src, pitch, block);
                        uint8_t alphas[16];
                        for (int i = 0; i < 16; ++i)
                            alphas[i] = block[i].Alpha;
                        EncodeInterpolated(alphas, out);
                        EncodeColorBlock(block, false, out + 8);
                    });
}

void EncodeBTC(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlockOut(
        Width, Height, 4, 1, SrcBits, DestBits, [](uint8_t *out, const uint8_t *src, size_t pitch) {
            uint8_t values[16];
            GetChannelBlock(src, pitch, 1, 0, values);
            int32_t sum = 0;
            for (uint8_t v : values)
                sum += v;
            const int32_t mean = sum / 16;
            int32_t upperSum = 0, upperCount = 0, lowerSum = 0;
            uint16_t bits = 0;
            for (int i = 0; i < 16; ++i) {
                if (values[i] > mean) {
                    bits = static_cast<uint16_t>(bits | 1u << i);
                    upperSum += values[i];
                    ++upperCount;
                } else {
                    lowerSum += values[i];
                }
            }
            out[0] = static_cast<uint8_t>(std::clamp(lowerSum / (16 - upperCount), 0, 255));
            out[1] = static_cast<uint8_t>(std::clamp(upperCount ? upperSum / upperCount : 0, 0, 255));
            Store16(out + 2, bits);
        });
}

void EncodeATI1N(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlockOut(Width, Height, 8, 1, SrcBits, DestBits,
                    [](uint8_t *out, const uint8_t *src, size_t pitch) {
                        uint8_t values[16];
                        GetChannelBlock(src, pitch, 1, 0, values);
                        EncodeInterpolated(values, out);
                    });
}

void EncodeATI2N(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlockOut(Width, Height, 16, 4, SrcBits, DestBits,
                    [](uint8_t *out, const uint8_t *src, size_t pitch) {
                        uint8_t values[16];
                        GetChannelBlock(src, pitch, 4, 2, values);
                        EncodeInterpolated(values, out);
                        GetChannelBlock(src, pitch, 4, 1, values);
                        EncodeInterpolated(values, out + 8);
                    });
}

namespace {

using TBlockCodec = void (*)(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);

struct TSpecialCodecs {
    TImageFormat Format;
    TBlockCodec Decode, Encode;
};

constexpr TSpecialCodecs SpecialCodecs[] = {
    {ifDXT1, DecodeDXT1, EncodeDXT1},    {ifDXT3, DecodeDXT3, EncodeDXT3},
    {ifDXT5, DecodeDXT5, EncodeDXT5},    {ifBTC, DecodeBTC, EncodeBTC},
    {ifATI1N, DecodeATI1N, EncodeATI1N}, {ifATI2N, DecodeATI2N, EncodeATI2N}};

const TSpecialCodecs *CodecsOf(TImageFormat Format) {
    for (const TSpecialCodecs &c : SpecialCodecs)
        if (c.Format == Format)
            return &c;
    return nullptr;
}

} // namespace

void SpecialToUnSpecial(const TImageData &Image, void *DestBits, TImageFormat SpecialFormat) {
    if (const TSpecialCodecs *codecs = CodecsOf(SpecialFormat))
        codecs->Decode(static_cast<const uint8_t *>(Image.Bits), static_cast<uint8_t *>(DestBits),
                       Image.Width, Image.Height);
}

void UnSpecialToSpecial(const void *SrcBits, TImageData &DestImage, TImageFormat SpecialFormat) {
    if (const TSpecialCodecs *codecs = CodecsOf(SpecialFormat))
        codecs->Encode(static_cast<const uint8_t *>(SrcBits), static_cast<uint8_t *>(DestImage.Bits),
                       DestImage.Width, DestImage.Height);
}

// ---- Run converters -----------------------------------------------------------------------------------

namespace {

inline uint16_t RoundGray16(float R, float G, float B) {
    return static_cast<uint16_t>(ClampRound(Luminance(R, G, B), 65535));
}

} // namespace

void ChannelToChannel(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                      PImageFormatInfo DstInfo) {
    const int32_t sb = SrcInfo->BytesPerPixel, db = DstInfo->BytesPerPixel;
    for (int32_t i = 0; i < NumPixels; ++i, Src += sb, Dst += db) {
        if (sb == 3 && db == 4) {
            std::memcpy(Dst, Src, 3);
            if (DstInfo->HasAlphaChannel)
                Dst[3] = 255;
        } else if (sb == 4 && db == 3) {
            std::memcpy(Dst, Src, 3);
        } else {
            TColor64Rec pix;
            ChannelGetSrcPixel(Src, SrcInfo, pix);
            ChannelSetDstPixel(Dst, DstInfo, pix);
        }
    }
}

void ChannelToGray(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                   PImageFormatInfo DstInfo) {
    const int32_t sb = SrcInfo->BytesPerPixel, db = DstInfo->BytesPerPixel;
    const bool fast = (sb == 3 || sb == 4) && DstInfo->Format == ifGray8;
    for (int32_t i = 0; i < NumPixels; ++i, Src += sb, Dst += db) {
        if (fast) {
            Dst[0] = static_cast<uint8_t>(ClampRound(Luminance(Src[2], Src[1], Src[0]), 255));
        } else {
            TColor64Rec pix;
            ChannelGetSrcPixel(Src, SrcInfo, pix);
            TColor64Rec gray;
            gray.Color = static_cast<uint64_t>(RoundGray16(pix.R, pix.G, pix.B)) << 48;
            GraySetDstPixel(Dst, DstInfo, gray, pix.A);
        }
    }
}

void ChannelToFloat(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                    PImageFormatInfo DstInfo) {
    for (int32_t i = 0; i < NumPixels; ++i, Src += SrcInfo->BytesPerPixel, Dst += DstInfo->BytesPerPixel) {
        TColor64Rec pix;
        ChannelGetSrcPixel(Src, SrcInfo, pix);
        TColorFPRec fp;
        for (int c = 0; c < 4; ++c)
            fp.Channels[c] = pix.Channels[c] * OneDiv16Bit;
        FloatSetDstPixel(Dst, DstInfo, fp);
    }
}

void ChannelToIndex(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                    PImageFormatInfo DstInfo, TColor32Rec *DstPal) {
    ReduceColorsMedianCut(NumPixels, Src, Dst, SrcInfo, DstInfo, DstInfo->PaletteEntries,
                          static_cast<uint8_t>(ColorReductionMask), DstPal,
                          {raCreateHistogram, raUpdateHistogram, raMakeColorMap, raMapImage});
}

void GrayToGray(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                PImageFormatInfo DstInfo) {
    for (int32_t i = 0; i < NumPixels; ++i, Src += SrcInfo->BytesPerPixel, Dst += DstInfo->BytesPerPixel) {
        if (SrcInfo->Format == ifGray8 && DstInfo->Format == ifGray16) {
            Store16(Dst, static_cast<uint16_t>(Src[0] * 256));
        } else if (SrcInfo->Format == ifGray16 && DstInfo->Format == ifGray8) {
            Dst[0] = static_cast<uint8_t>(Load16(Src) >> 8);
        } else {
            TColor64Rec gray;
            uint16_t alpha;
            GrayGetSrcPixel(Src, SrcInfo, gray, alpha);
            GraySetDstPixel(Dst, DstInfo, gray, alpha);
        }
    }
}

void GrayToChannel(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                   PImageFormatInfo DstInfo) {
    const int32_t db = DstInfo->BytesPerPixel;
    const bool fast = SrcInfo->Format == ifGray8 && (db == 3 || db == 4);
    for (int32_t i = 0; i < NumPixels; ++i, Src += SrcInfo->BytesPerPixel, Dst += db) {
        if (fast) {
            Dst[0] = Dst[1] = Dst[2] = Src[0];
            if (DstInfo->HasAlphaChannel)
                Dst[3] = 255;
        } else {
            TColor64Rec gray;
            uint16_t alpha;
            GrayGetSrcPixel(Src, SrcInfo, gray, alpha);
            TColor64Rec pix;
            pix.B = pix.G = pix.R = gray.A;
            pix.A = alpha;
            ChannelSetDstPixel(Dst, DstInfo, pix);
        }
    }
}

void GrayToFloat(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                 PImageFormatInfo DstInfo) {
    for (int32_t i = 0; i < NumPixels; ++i, Src += SrcInfo->BytesPerPixel, Dst += DstInfo->BytesPerPixel) {
        TColor64Rec gray;
        uint16_t alpha;
        GrayGetSrcPixel(Src, SrcInfo, gray, alpha);
        TColorFPRec fp;
        fp.B = fp.G = fp.R = gray.A * OneDiv16Bit;
        fp.A = alpha * OneDiv16Bit;
        FloatSetDstPixel(Dst, DstInfo, fp);
    }
}

void GrayToIndex(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                 PImageFormatInfo DstInfo, TColor32Rec *DstPal) {
    FillGrayscalePalette(DstPal, DstInfo->PaletteEntries);
    const int shift = 16 - std::bit_width(static_cast<uint32_t>(DstInfo->PaletteEntries)) + 1;
    for (int32_t i = 0; i < NumPixels; ++i, Src += SrcInfo->BytesPerPixel, Dst += DstInfo->BytesPerPixel) {
        if (SrcInfo->Format == ifGray8 && DstInfo->Format == ifIndex8) {
            Dst[0] = Src[0];
        } else {
            TColor64Rec gray;
            uint16_t alpha;
            GrayGetSrcPixel(Src, SrcInfo, gray, alpha);
            IndexSetDstPixel(Dst, DstInfo, static_cast<uint32_t>(gray.A >> shift));
        }
    }
}

void FloatToFloat(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                  PImageFormatInfo DstInfo) {
    for (int32_t i = 0; i < NumPixels; ++i, Src += SrcInfo->BytesPerPixel, Dst += DstInfo->BytesPerPixel) {
        TColorFPRec fp;
        FloatGetSrcPixel(Src, SrcInfo, fp);
        FloatSetDstPixel(Dst, DstInfo, fp);
    }
}

void FloatToChannel(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                    PImageFormatInfo DstInfo) {
    for (int32_t i = 0; i < NumPixels; ++i, Src += SrcInfo->BytesPerPixel, Dst += DstInfo->BytesPerPixel) {
        TColorFPRec fp;
        FloatGetSrcPixel(Src, SrcInfo, fp);
        TColor64Rec pix;
        for (int c = 0; c < 4; ++c)
            pix.Channels[c] = static_cast<uint16_t>(ClampRound(fp.Channels[c] * 65535.0f, 65535));
        ChannelSetDstPixel(Dst, DstInfo, pix);
    }
}

void FloatToGray(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                 PImageFormatInfo DstInfo) {
    for (int32_t i = 0; i < NumPixels; ++i, Src += SrcInfo->BytesPerPixel, Dst += DstInfo->BytesPerPixel) {
        TColorFPRec fp;
        FloatGetSrcPixel(Src, SrcInfo, fp);
        for (float &c : fp.Channels)
            c = std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f);
        const auto alpha = static_cast<uint16_t>(ClampRound(fp.A * 65535.0f, 65535));
        TColor64Rec gray;
        gray.Color = static_cast<uint64_t>(ClampRound(Luminance(fp.R, fp.G, fp.B) * 65535.0f, 65535)) << 48;
        GraySetDstPixel(Dst, DstInfo, gray, alpha);
    }
}

void FloatToIndex(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                  PImageFormatInfo DstInfo, TColor32Rec *DstPal) {
    ReduceColorsMedianCut(NumPixels, Src, Dst, SrcInfo, DstInfo, DstInfo->PaletteEntries,
                          static_cast<uint8_t>(ColorReductionMask), DstPal,
                          {raCreateHistogram, raUpdateHistogram, raMakeColorMap, raMapImage});
}

void IndexToIndex(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                  PImageFormatInfo DstInfo, const TColor32Rec *SrcPal, TColor32Rec *DstPal) {
    for (int32_t i = 0; i < NumPixels; ++i, Src += SrcInfo->BytesPerPixel, Dst += DstInfo->BytesPerPixel)
        Dst[0] = Src[0];
    if (SrcPal && DstPal)
        std::memcpy(DstPal, SrcPal,
                    static_cast<size_t>(std::min(SrcInfo->PaletteEntries, DstInfo->PaletteEntries)) *
                        sizeof(TColor32Rec));
}

void IndexToChannel(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                    PImageFormatInfo DstInfo, const TColor32Rec *SrcPal) {
    const bool fast =
        SrcInfo->Format == ifIndex8 && (DstInfo->Format == ifR8G8B8 || DstInfo->Format == ifA8R8G8B8);
    for (int32_t i = 0; i < NumPixels; ++i, Src += SrcInfo->BytesPerPixel, Dst += DstInfo->BytesPerPixel) {
        uint32_t index;
        IndexGetSrcPixel(Src, SrcInfo, index);
        const TColor32Rec e = PaletteEntry(SrcPal, index);
        if (fast) {
            std::memcpy(Dst, e.Channels, static_cast<size_t>(DstInfo->BytesPerPixel));
        } else {
            // x 257 maps 255 to 65535: a full channel stays full in every destination.
            TColor64Rec pix;
            for (int c = 0; c < 4; ++c)
                pix.Channels[c] = static_cast<uint16_t>(e.Channels[c] * 257);
            ChannelSetDstPixel(Dst, DstInfo, pix);
        }
    }
}

void IndexToGray(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                 PImageFormatInfo DstInfo, const TColor32Rec *SrcPal) {
    const bool fast = SrcInfo->Format == ifIndex8 && DstInfo->Format == ifGray8;
    for (int32_t i = 0; i < NumPixels; ++i, Src += SrcInfo->BytesPerPixel, Dst += DstInfo->BytesPerPixel) {
        uint32_t index;
        IndexGetSrcPixel(Src, SrcInfo, index);
        const TColor32Rec e = PaletteEntry(SrcPal, index);
        const int32_t g8 = ClampRound(Luminance(e.R, e.G, e.B), 255);
        if (fast) {
            Dst[0] = static_cast<uint8_t>(g8);
        } else {
            TColor64Rec gray;
            gray.Color = static_cast<uint64_t>(g8 * 65535 / 255) << 48;
            GraySetDstPixel(Dst, DstInfo, gray, static_cast<uint16_t>(e.A * 257));
        }
    }
}

void IndexToFloat(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                  PImageFormatInfo DstInfo, const TColor32Rec *SrcPal) {
    for (int32_t i = 0; i < NumPixels; ++i, Src += SrcInfo->BytesPerPixel, Dst += DstInfo->BytesPerPixel) {
        uint32_t index;
        IndexGetSrcPixel(Src, SrcInfo, index);
        const TColor32Rec e = PaletteEntry(SrcPal, index);
        TColorFPRec fp;
        for (int c = 0; c < 4; ++c)
            fp.Channels[c] = e.Channels[c] * OneDiv8Bit;
        FloatSetDstPixel(Dst, DstInfo, fp);
    }
}

// ---- Conversion to and from special formats ------------------------------------------------------------

namespace {

// Decodes a special image into a new image of its nearest plain format.
void DecodeSpecial(const TImageData &Image, PImageFormatInfo SrcInfo, TImageData &Decoded) {
    NewImage(Image.Width, Image.Height, SrcInfo->SpecialNearestFormat, Decoded);
    SpecialToUnSpecial(Image, Decoded.Bits, SrcInfo->Format);
}

// Re-creates Image in the special format of DstInfo, encoded from Work (in its nearest format).
void EncodeSpecial(const TImageData &Work, PImageFormatInfo DstInfo, TImageData &Image) {
    TScopedImage encoded;
    NewImage(Work.Width, Work.Height, DstInfo->Format, encoded.Image);
    UnSpecialToSpecial(Work.Bits, encoded.Image, DstInfo->Format);
    FreeImage(Image);
    Image = encoded.Release();
}

} // namespace

void ConvertSpecial(TImageData &Image, PImageFormatInfo SrcInfo, PImageFormatInfo DstInfo) {
    TScopedImage work;
    if (SrcInfo->IsSpecial && DstInfo->IsSpecial) {
        DecodeSpecial(Image, SrcInfo, work.Image);
        if (SrcInfo->SpecialNearestFormat != DstInfo->SpecialNearestFormat)
            ConvertImage(work.Image, DstInfo->SpecialNearestFormat);
        EncodeSpecial(work.Image, DstInfo, Image);
    } else if (SrcInfo->IsSpecial) {
        DecodeSpecial(Image, SrcInfo, work.Image);
        ConvertImage(work.Image, DstInfo->Format);
        FreeImage(Image);
        Image = work.Release();
    } else {
        CloneImage(Image, work.Image);
        ConvertImage(work.Image, DstInfo->SpecialNearestFormat);
        EncodeSpecial(work.Image, DstInfo, Image);
    }
}

} // namespace velmora
