/*
 * Describes the pixel formats and converts pixels between them. A compile-time table, indexed by
 * format, ties each record to its size routine and pixel accessors. Conversions pass through a
 * neutral pixel: a Get...SrcPixel routine widens the stored bytes to 16-bit channels, a 64-bit
 * gray value, floats or an index, and a Set...DstPixel routine narrows them again. The run
 * converters, one for each pair of format families, loop over that path with shortcuts for common
 * 8-bit pairs; colour and float runs bound for a palette go to ReduceColorsMedianCut instead. The
 * caller picks the family from the format's flags, because the routines dispatch mostly on
 * BytesPerPixel.
 */
#include "lib/formats/Velmora.Imaging.Formats.h"

#include "lib/formats/Velmora.Imaging.PixelBytes.h"
#include "lib/formats/Velmora.Imaging.Utility.h"
#include "platform/sys/NumberText.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace velmora {

using namespace imaging_bytes;

namespace {

// ---- Packed layouts and the format descriptions ---------------------------------------------------------

constexpr TPixelFormatInfo MakePixelFormat(int a, int r, int g, int b) {
    // The fields are stacked from bit 0 upwards as blue, green, red, alpha, so a field's shift is
    // the sum of the widths below it. Widths 0, 5, 6, 5 give RShift 11, GShift 5 and the masks
    // 0xF800, 0x07E0 and 0x001F.
    TPixelFormatInfo p{};
    p.ABitCount = static_cast<uint8_t>(a);
    p.RBitCount = static_cast<uint8_t>(r);
    p.GBitCount = static_cast<uint8_t>(g);
    p.BBitCount = static_cast<uint8_t>(b);
    p.AShift = static_cast<uint8_t>(r + g + b);
    p.RShift = static_cast<uint8_t>(g + b);
    p.GShift = static_cast<uint8_t>(b);
    p.BShift = 0;
    // A width of 0 gives (1 << 0) - 1 = 0, so an absent channel has an empty mask and selects no
    // bits.
    p.ABitMask = ((1u << a) - 1) << p.AShift;
    p.RBitMask = ((1u << r) - 1) << p.RShift;
    p.GBitMask = ((1u << g) - 1) << p.GShift;
    p.BBitMask = ((1u << b) - 1) << p.BShift;
    // The largest value of the field, 31 for five bits. An absent channel gets 1 instead of 0 so
    // that the value can stand as a divisor.
    p.ARecDiv = static_cast<uint8_t>(a ? (1 << a) - 1 : 1);
    p.RRecDiv = static_cast<uint8_t>(r ? (1 << r) - 1 : 1);
    p.GRecDiv = static_cast<uint8_t>(g ? (1 << g) - 1 : 1);
    p.BRecDiv = static_cast<uint8_t>(b ? (1 << b) - 1 : 1);
    return p;
}

// The format records keep pointers to these layouts, so they must have static storage. An X in a
// name marks unused bits: they have alpha width 0 and lie outside the four masks.
constexpr TPixelFormatInfo PFX5R1G1B1 = MakePixelFormat(0, 1, 1, 1);
constexpr TPixelFormatInfo PFR3G3B2 = MakePixelFormat(0, 3, 3, 2);
constexpr TPixelFormatInfo PFR5G6B5 = MakePixelFormat(0, 5, 6, 5);
constexpr TPixelFormatInfo PFA1R5G5B5 = MakePixelFormat(1, 5, 5, 5);
constexpr TPixelFormatInfo PFA4R4G4B4 = MakePixelFormat(4, 4, 4, 4);
constexpr TPixelFormatInfo PFX1R5G5B5 = MakePixelFormat(0, 5, 5, 5);
constexpr TPixelFormatInfo PFX4R4G4B4 = MakePixelFormat(0, 4, 4, 4);

// Routine sets of the descriptions (defined below).
TColor32Rec GetPixel32A8R8G8B8(const uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette);
// These accessors are declared ahead of their bodies because Describe takes their addresses while
// the table is built at compile time.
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

// Single bits, so a table row can join them with |. Describe turns each masked bit into a bool of
// the record.
enum Flag : uint32_t { kGray = 1, kAlpha = 2, kFloat = 4, kRBSwapped = 8, kIndexed = 16, kSpecial = 32 };
// How a buffer size is computed: Std multiplies pixels by BytesPerPixel, while Block and BTC count
// whole 4 x 4 blocks and never use BytesPerPixel, which is 0 in their rows.
enum class SizeKind { Std, Block, BTC };
// Which accessors a record gets. Generic works from the record's flags, the three named sets are
// short cuts for particular layouts, and None is for block data, where a pixel has no bytes of its
// own to point at.
enum class AccessSet { A8R8G8B8, Channel8Bit, Float32, Generic, None };

// Builds one record from a table row. It has to stay constexpr, since the global table is
// constinit and would not compile if a row needed work at start-up.
constexpr TImageFormatInfo Describe(TImageFormat Format, const char *Name, int32_t Bpp, int32_t Channels,
                                    int32_t Palette, uint32_t Flags, TImageFormat RBSwap,
                                    const TPixelFormatInfo *Packed, SizeKind Size, AccessSet Access,
                                    TImageFormat Nearest = ifUnknown) {
    TImageFormatInfo info{};
    info.Format = Format;
    // At most 15 characters are copied. The record starts out zeroed, so the characters after a
    // shorter name stay zero and end it.
    for (int i = 0; Name[i] && i < 15; ++i)
        info.Name[i] = Name[i];
    info.BytesPerPixel = Bpp;
    info.ChannelCount = Channels;
    info.PaletteEntries = Palette;
    info.HasGrayChannel = Flags & kGray;
    info.HasAlphaChannel = Flags & kAlpha;
    info.IsFloatingPoint = Flags & kFloat;
    // Set from the pointer, so the flag and PixelFormat cannot disagree.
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
    // The float set still takes the generic 32-bit accessors; just its floating-point pair is
    // specialised.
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
    // The accessors keep their initial values here. Rows with this set name an uncompressed format
    // in Nearest, through which pixels can be reached after a conversion.
    case AccessSet::None:
        break;
    }
    info.SpecialNearestFormat = Nearest;
    return info;
}

using S = SizeKind;
using A = AccessSet;

// The numeric columns are bytes per pixel, channels and palette entries. Row order is free,
// because MakeFormatTable files a row by its Format. Red-blue partners must name each other and
// just one of the two carries kRBSwapped. A one- or two-byte row that is neither gray, indexed nor
// floating-point needs a packed layout, since ChannelGetSrcPixel and ChannelSetDstPixel
// dereference it.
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

// Slots without a row stay null, so a lookup by format has to test the pointer, as
// GetStdPixelsSize does. If two rows had the same Format the later one would win.
constexpr TImageFormatInfoArray MakeFormatTable() {
    TImageFormatInfoArray table{};
    for (const TImageFormatInfo &info : FormatDescriptions) {
        table[static_cast<size_t>(info.Format)] = &info;
        // ifDefault has no row of its own; its slot shares the A8R8G8B8 record, so info->Format
        // read through it is ifA8R8G8B8 and not ifDefault.
        if (info.Format == ifA8R8G8B8)
            table[ifDefault] = &info;
    }
    return table;
}

// Bytes of a buffer, or EImagingError when it would not fit the 32-bit Size of an image record.
int32_t CheckedSize(TImageFormat Format, int64_t Width, int64_t Height, int64_t Bytes) {
    // Negative sizes are tested by themselves because the byte count can hide them: -1 x -1 gives
    // one pixel and a harmless-looking positive size.
    if (Width < 0 || Height < 0 || Bytes > INT32_MAX) {
        // The lookup serves just the message, and it must cope with a format that is out of range
        // or has no record.
        const PImageFormatInfo info =
            Format >= 0 && Format < ImageFormatSlotCount ? ImageFormatInfos[Format] : nullptr;
        RaiseImaging(texts::SImageTooLarge, Width, Height, info ? info->Name : texts::SUnknownFormat);
    }
    return static_cast<int32_t>(Bytes);
}

// Adding 3 and clearing the two low bits gives 5 -> 8, 8 -> 8 and 0 -> 0. The 64-bit type matters:
// a width close to INT32_MAX would overflow 32 bits when 3 is added.
inline int64_t RoundUp4(int64_t v) {
    return (v + 3) & ~int64_t{3};
}

} // namespace

// Filled at compile time, so initialisers of other modules can read it whatever the start-up
// order. The entries point into FormatDescriptions, which lives as long as the program.
constinit const TImageFormatInfoArray ImageFormatInfos = MakeFormatTable();

// Overwrites the whole of the caller's table. The records themselves are shared with
// ImageFormatInfos, not copied.
void InitImageFormats(TImageFormatInfoArray &Infos) {
    Infos = MakeFormatTable();
}

// Size of a buffer without row padding. A format without a record gives 0 rather than an error,
// while negative or oversized dimensions raise one through CheckedSize.
int32_t GetStdPixelsSize(TImageFormat Format, int32_t Width, int32_t Height) {
    const PImageFormatInfo info =
        Format >= 0 && Format < ImageFormatSlotCount ? ImageFormatInfos[Format] : nullptr;
    if (!info)
        return 0;
    // Two dimensions near the 32-bit limit already fill 62 bits: the pixel count is checked before the
    // multiplication by the pixel size could overflow 64 bits.
    const int64_t pixels = int64_t{Width} * Height;
    // INT64_MAX stands for "too large": CheckedSize rejects whatever exceeds INT32_MAX, so the
    // exact count no longer matters. A 100 x 50 image of 3-byte pixels gives 15000.
    return CheckedSize(Format, Width, Height, pixels > INT32_MAX ? INT64_MAX : pixels * info->BytesPerPixel);
}

// A block covers 4 x 4 pixels and takes 8 bytes in DXT1 and ATI1N, 16 in the others, which is half
// a byte or one byte per pixel of the rounded size. A 5 x 5 image rounds to 8 x 8 and takes 32 or
// 64 bytes; a 1 x 1 level still takes a full block of 8 or 16. The rounded sides are at most 2^31,
// so the product fits 64 bits.
int32_t GetDXTPixelsSize(TImageFormat Format, int32_t Width, int32_t Height) {
    const int64_t w = RoundUp4(Width), h = RoundUp4(Height);
    const int64_t bytes = Format == ifDXT1 || Format == ifATI1N ? w * h / 2 : w * h;
    return CheckedSize(Format, Width, Height, bytes);
}

// Four bytes for a 4 x 4 block, a quarter of a byte per pixel: 5 x 5 rounds to 8 x 8 and takes 16
// bytes.
int32_t GetBTCPixelsSize(TImageFormat Format, int32_t Width, int32_t Height) {
    return CheckedSize(Format, Width, Height, RoundUp4(Width) * RoundUp4(Height) / 4);
}

// Leaves the size as it is. It exists so that the CheckDimensions pointer is filled in for plain
// formats too and can be called without a test.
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
    // Must come first: with Bits 0 the loop below would never advance and the remainder would
    // divide by zero.
    if (Bits == 0)
        return 0;
    // For the five-bit field 16 (10000) two rounds give 10000 10000, ten bits. The shift after the
    // loop drops the two extra low bits, leaving 10000100 = 132, and 132 x 257 = 33924.
    // ChannelSetDstPixel takes the top five bits of 132 and gets 16 back.
    const uint32_t field = (Pixel & Mask) >> Shift;
    uint32_t byte = 0;
    for (int filled = 0; filled < 8; filled += Bits)
        byte = (byte << Bits) | field;
    byte >>= (Bits - 8 % Bits) % Bits;
    return static_cast<uint16_t>((byte & 0xFF) * 257);
}

} // namespace

// Reads one colour pixel into 16-bit channels. The layout follows from the byte count alone, so
// gray, indexed and float formats, which share some of these counts, must not be passed in: a one-
// or two-byte format without a packed layout would be read through a null pointer.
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
        // 65535 / 255 is exactly 257, so nothing is lost here: 200 becomes 51400, and the division
        // in ChannelSetDstPixel returns 200. Bytes lie in memory as blue, green, red, alpha.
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
    // Replaces the 0 that ExpandField gives for a missing alpha field and the unused fourth byte
    // of X8R8G8B8; without it such pixels would turn transparent in a format with alpha.
    if (!SrcInfo->HasAlphaChannel)
        Pix.A = 65535;
    // Comes after the reading, which stores channels by position. From here on R is red for both
    // members of a swapped pair.
    if (SrcInfo->IsRBSwapped)
        std::swap(Pix.R, Pix.B);
}

// The counterpart of ChannelGetSrcPixel, with the same condition on the format. It works on a copy
// because the swap must not reach the caller's pixel.
void ChannelSetDstPixel(uint8_t *Dst, PImageFormatInfo DstInfo, const TColor64Rec &Pix) {
    TColor64Rec c = Pix;
    if (DstInfo->IsRBSwapped)
        std::swap(c.R, c.B);
    switch (DstInfo->BytesPerPixel) {
    case 1:
    case 2: {
        const TPixelFormatInfo &pf = *DstInfo->PixelFormat;
        // Keeps the top bits of the channel's high byte, cutting off rather than rounding: 132
        // with five bits gives (132 << 5) >> 8 = 16. With 0 bits the result is 0, as a byte
        // shifted right by 8 leaves nothing, so absent fields add nothing to the word.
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
        // Truncates to eight bits, in effect a division by 257: 51400 gives 200 and 51399 gives
        // 199. The products stay below 2^24, well inside int.
        Dst[0] = static_cast<uint8_t>(c.B * 255 / 65535);
        Dst[1] = static_cast<uint8_t>(c.G * 255 / 65535);
        Dst[2] = static_cast<uint8_t>(c.R * 255 / 65535);
        // Tests the size and not the alpha flag, so X8R8G8B8 gets its fourth byte written here as
        // well.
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

// Returns gray left-aligned in 64 bits, so its 16 most significant bits are Gray.A whatever the
// source depth. Consumers that need 16 bits read just that member, while Gray32 and Gray64 keep
// their extra precision in the lower ones. Alpha travels separately, because the A member of the
// record is occupied by gray.
void GrayGetSrcPixel(const uint8_t *Src, PImageFormatInfo SrcInfo, TColor64Rec &Gray, uint16_t &Alpha) {
    Alpha = 65535;
    switch (SrcInfo->BytesPerPixel) {
    case 1:
        Gray.Color = static_cast<uint64_t>(Src[0] * 65535 / 255) << 48;
        break;
    case 2:
        // Two formats share this size: with alpha it is a gray byte followed by an alpha byte,
        // without it one 16-bit gray value. The four-byte case is split the same way.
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
            // Shifted by 32 so that the top half of the value lands in Gray.A.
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

// Takes the destination's depth from the top of the 64-bit gray. A 16-bit source written to a 32-
// or 64-bit format leaves the low bits zero.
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

// Reads one float pixel without limiting its range. The record's order is blue, green, red, alpha,
// so the starting value is opaque black and a one-channel format just replaces red: green and blue
// stay 0.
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

// One-channel formats store red alone and drop the other channels. Values are not clamped to 0..1;
// in half formats FloatToHalf turns those beyond its range into infinity.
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

// Reads a single byte whatever BytesPerPixel says, which suits Index8, the one indexed format in
// the table.
void IndexGetSrcPixel(const uint8_t *Src, PImageFormatInfo, uint32_t &Index) {
    Index = Src[0];
}

// A one-byte pixel keeps the low eight bits of the index, so the caller must pass 0 to 255 there.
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

// The record has the same layout as the stored pixel, so the four channels move as one 32-bit
// word.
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

// The limit has to be applied before the cast: a channel of 1.2 scales to 306, which a byte would
// wrap to 50.
void SetPixelFPA8R8G8B8(uint8_t *Bits, PImageFormatInfo, const TColor32Rec *, const TColorFPRec &Color) {
    for (int i = 0; i < 4; ++i)
        Bits[i] = static_cast<uint8_t>(ClampRound(Color.Channels[i] * 255.0f, 255));
}

// Serves Gray8, A8Gray8, R8G8B8 and X8R8G8B8. The last two share a branch, since the fourth byte
// of X8R8G8B8 is not looked at and alpha is reported as 255.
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

// Gray formats store the luminance of the colour. X8R8G8B8 keeps whatever its fourth byte held,
// unlike in ChannelSetDstPixel, which writes it.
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

// Luminance is taken from the channels as they come and limited afterwards, so a channel above 1
// can lift the gray more than in FloatToGray, which limits the channels first.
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

// R32F needs its own branch: it has 4 bytes, and copying 16 would read into the following pixels.
// Its value goes to red, with green and blue 0 and alpha 1, as in FloatGetSrcPixel.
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
        // The colour is const, so red and blue are exchanged in a copy before storing.
        TColorFPRec c = Color;
        if (Info->IsRBSwapped)
            std::swap(c.R, c.B);
        std::memcpy(Bits, c.Channels, 16);
    }
}

// Palette entry of an indexed pixel; a record without a palette reads as transparent black.
inline TColor32Rec PaletteEntry(const TColor32Rec *Palette, uint32_t Index) {
    // The index is used as given, so a palette passed in must cover the values found in the
    // pixels, up to 255 for Index8.
    return Palette ? Palette[Index] : TColor32Rec{0};
}

} // namespace

// Reads a pixel of any uncompressed format by asking for its family. The flags have to be tested
// before the last branch: Index8 and Gray8 have one byte but no packed layout, and
// ChannelGetSrcPixel would dereference a null PixelFormat for them. Block formats have no pixel
// address and do not belong here.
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
        // Narrowing truncates, in effect dividing by 257: a 16-bit gray of 1000 becomes 3.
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
        // Gray is first rounded to eight bits and then widened by 257, so a deep gray format gets
        // one of 256 levels from this routine. The 64-bit type lets the value be shifted up by 48.
        const int64_t g8 = ClampRound(Luminance(Color.R, Color.G, Color.B), 255);
        gray.Color = static_cast<uint64_t>(g8 * 65535 / 255) << 48;
        GraySetDstPixel(Bits, Info, gray, static_cast<uint16_t>(Color.A * 65535 / 255));
    } else if (Info->IsIndexed) {
        // Writing an indexed pixel searches the palette, and FindColor asserts that there is one,
        // whereas reading accepts a null palette. The search is repeated for each pixel, which
        // makes this slow for whole images.
        IndexSetDstPixel(Bits, Info, static_cast<uint32_t>(FindColor(Palette, Info->PaletteEntries, Color)));
    } else {
        TColor64Rec pix;
        for (int i = 0; i < 4; ++i)
            pix.Channels[i] = static_cast<uint16_t>(Color.Channels[i] * 65535 / 255);
        ChannelSetDstPixel(Bits, Info, pix);
    }
}

// The same order of tests as in GetPixel32Generic, for the same reason. Integer formats come out
// as 0..1, while float formats return what is stored, even outside that range.
TColorFPRec GetPixelFPGeneric(const uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette) {
    TColorFPRec result;
    if (Info->IsFloatingPoint) {
        FloatGetSrcPixel(Bits, Info, result);
    } else if (Info->HasGrayChannel) {
        TColor64Rec gray;
        uint16_t alpha;
        GrayGetSrcPixel(Bits, Info, gray, alpha);
        // Uses just the top 16 bits of the gray, so the lower bits of Gray32 and Gray64 do not
        // reach the float.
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
        // The palette holds 8-bit channels, so the colour is brought to that depth first and can
        // then match an entry exactly.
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
    // A half has 1 sign, 5 exponent and 10 mantissa bits, a float 1, 8 and 23. The mantissa
    // therefore moves up by 13, and the exponent grows by 112, the difference between the biases
    // 127 and 15. 0x3C00 has exponent 15, which becomes 127: 1.0.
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
                // Ends after at most ten shifts because the mantissa is not zero. For 0x0001 the
                // exponent goes from 0 to -10, then up to -9 below; -9 + 112 = 103 encodes 2^-24,
                // the smallest half. The extra step is needed since subnormals share the scale of
                // exponent 1, not 0.
                mantissa <<= 1;
                --exponent;
            }
            ++exponent;
            mantissa &= ~0x400u;
            bits = sign | static_cast<uint32_t>(exponent + 112) << 23 | mantissa << 13;
        }
    } else if (exponent == 31) {
        // The largest exponent marks infinity (mantissa 0) or NaN; the payload moves up with the
        // mantissa, so a NaN stays a NaN.
        bits = sign | 0x7F800000u | mantissa << 13;
    } else {
        bits = sign | static_cast<uint32_t>(exponent + 112) << 23 | mantissa << 13;
    }
    return std::bit_cast<float>(bits);
}

// Rebiases the exponent and rounds the mantissa from 23 to 10 bits, with ties going away from
// zero. What is too large becomes infinity with its sign; what is too small becomes 0.
THalfFloat FloatToHalf(float Value) {
    const uint32_t bits = std::bit_cast<uint32_t>(Value);
    if (bits == 0)
        return 0;
    const uint32_t sign = (bits >> 16) & 0x8000;
    // Here e is the exponent as the half would store it: 1 to 30 is a normal half, 0 and below a
    // subnormal or zero, and 143 (255 - 112) an infinity or NaN.
    int32_t e = static_cast<int32_t>((bits >> 23) & 0xFF) - 112;
    uint32_t m = bits & 0x7FFFFF;
    if (e <= 0) {
        // Below 2^-25, half of the smallest subnormal, nothing remains after rounding. The sign
        // goes too: a negative zero or tiny negative value returns plain 0.
        if (e < -10)
            return 0;
        // Makes the hidden bit explicit and shifts it to the fixed scale of subnormals. For 2^-24,
        // e is -9: 0x800000 >> 10 = 0x2000, and the final shift by 13 gives 1. Bit 0x1000 is the
        // first one dropped, so it decides the rounding; a carry out of ten bits yields the
        // smallest normal half, which is the correct neighbour.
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
    // The rounded mantissa is added, not or-ed: for m = 0x7FFFFF it becomes 0x400, and the carry
    // must raise the exponent by one. With e below 30 the result reaches 30 at most and stays
    // finite. Exponent 30 is handled separately below, since a carry there means infinity.
    if (e < 30)
        return static_cast<THalfFloat>(sign | ((static_cast<uint32_t>(e) << 10) + ((m + 0x1000) >> 13)));
    // At e = 30, 65504 (m = 0x7FE000) is stored as 0x7BFF, the largest finite half. 65520 has m =
    // 0x7FF000; rounding carries into bit 23, e becomes 31 and the result is infinity.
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

// Packs rows that start Pitch bytes apart into rows that touch. With Width 3, Bpp 3 and Pitch 12,
// nine bytes are kept from each row and three dropped, so row 2 moves from offset 24 to 18. Pitch
// must be at least the row length, and the buffers must not overlap, so this cannot run in place.
void RemovePadBytes(const void *Src, void *Dest, int32_t Width, int32_t Height, int32_t Bpp, int32_t Pitch) {
    const auto *s = static_cast<const uint8_t *>(Src);
    auto *d = static_cast<uint8_t *>(Dest);
    const size_t row = static_cast<size_t>(Width) * static_cast<size_t>(Bpp);
    for (int32_t y = 0; y < Height; ++y)
        std::memcpy(d + y * row, s + static_cast<size_t>(y) * static_cast<size_t>(Pitch), row);
}

// Tells whether a pixel has bit 15 set, which is the alpha bit of A1R5G5B5 and unused in X1R5G5B5.
// It stops at the first hit; an empty run gives false.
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
    // Four differences of at most 255 add up to 1020, below the starting 1021, so -1 comes back
    // just for a palette of 0 entries.
    int32_t result = -1;
    for (int32_t i = 0; i < Entries; ++i) {
        const TColor32Rec &e = Palette[i];
        // The sum can only grow, so an entry is given up once it reaches the best so far. For
        // opaque gray 100 against black and white, black scores 300; white has 155 after red and
        // 310 after green and is skipped. With equal distances the earlier entry wins.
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

// Entry i becomes opaque gray of level i; the ramp is not stretched, so 16 entries hold levels 0
// to 15. GrayToIndex relies on this with 256 entries, where a gray byte is its own index. Beyond
// 256 entries the levels start again from 0.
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

// Channel numbers follow the record's order: 0 blue, 1 green, 2 red, 3 alpha. Swapping 0 and 2
// turns a BGR palette into RGB and back. Equal numbers change nothing.
void SwapChannelsOfPalette(TColor32Rec *Palette, int32_t Entries, int32_t SrcChannel, int32_t DstChannel) {
    sys::Assert(Palette != nullptr && SrcChannel >= 0 && SrcChannel <= 3 && DstChannel >= 0 &&
                DstChannel <= 3);
    if (Entries < 0)
        RaiseImaging(texts::SErrorSwapPalette, static_cast<const void *>(Palette), Entries);
    for (int32_t i = 0; i < Entries; ++i)
        std::swap(Palette[i].Channels[SrcChannel], Palette[i].Channels[DstChannel]);
}

// ---- Run converters -----------------------------------------------------------------------------------

namespace {

// Expects channels on the 0..65535 scale and returns gray on the same scale.
inline uint16_t RoundGray16(float R, float G, float B) {
    return static_cast<uint16_t>(ClampRound(Luminance(R, G, B), 65535));
}

} // namespace

// Converts a run of colour pixels. The first two branches rely on the 3- and 4-byte colour formats
// of the table having blue, green, red as their first bytes and none of them being red-blue
// swapped; a new format that breaks this needs the general path.
void ChannelToChannel(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                      PImageFormatInfo DstInfo) {
    const int32_t sb = SrcInfo->BytesPerPixel, db = DstInfo->BytesPerPixel;
    for (int32_t i = 0; i < NumPixels; ++i, Src += sb, Dst += db) {
        if (sb == 3 && db == 4) {
            std::memcpy(Dst, Src, 3);
            // For X8R8G8B8 the fourth byte is left as it was.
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
    // The short cut is limited to Gray8 because A8Gray8 needs the alpha, which just the general
    // path carries over. Bytes 2, 1, 0 are red, green, blue.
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

// A one-channel destination such as R32F receives the red channel, not the luminance, since
// FloatSetDstPixel stores R alone.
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

// A palette has to be chosen from the colours of the run, so this cannot work pixel by pixel. One
// call asks for both histogram steps, the colour map and the mapping of the pixels.
void ChannelToIndex(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                    PImageFormatInfo DstInfo, TColor32Rec *DstPal) {
    ReduceColorsMedianCut(NumPixels, Src, Dst, SrcInfo, DstInfo, DstInfo->PaletteEntries,
                          static_cast<uint8_t>(ColorReductionMask), DstPal,
                          {raCreateHistogram, raUpdateHistogram, raMakeColorMap, raMapImage});
}

void GrayToGray(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                PImageFormatInfo DstInfo) {
    for (int32_t i = 0; i < NumPixels; ++i, Src += SrcInfo->BytesPerPixel, Dst += DstInfo->BytesPerPixel) {
        // These two short cuts belong together: 200 is stored as 51200 and the shift by 8 returns
        // 200. The general path scales by 257 instead (51400), and its division would turn 51200
        // into 199, so do not replace the return path alone.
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

// Repeats gray in the three colour channels. Sources deeper than 16 bits contribute their top 16,
// which Gray.A holds.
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

// A one-channel destination still gets the gray value, because red is set along with green and
// blue.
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
    // The palette must be in place for the indices to mean anything, and FillGrayscalePalette
    // asserts that DstPal is not null. Its entries are opaque, so a source's alpha is lost.
    FillGrayscalePalette(DstPal, DstInfo->PaletteEntries);
    // For 256 entries bit_width is 9, so the shift is 16 - 9 + 1 = 8 and the top byte of the
    // 16-bit gray is the index: 51400 >> 8 = 200. The formula assumes that the number of entries
    // is a power of two.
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

// The range is kept, so values above 1 or below 0 pass through. From one channel to four, red is
// carried over, green and blue become 0 and alpha 1.
void FloatToFloat(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                  PImageFormatInfo DstInfo) {
    for (int32_t i = 0; i < NumPixels; ++i, Src += SrcInfo->BytesPerPixel, Dst += DstInfo->BytesPerPixel) {
        TColorFPRec fp;
        FloatGetSrcPixel(Src, SrcInfo, fp);
        FloatSetDstPixel(Dst, DstInfo, fp);
    }
}

// Integer channels cannot hold values outside 0..1, so these are limited before the cast. A
// one-channel source yields shades of red, as green and blue are 0.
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
        // Each channel is limited before the luminance is taken, so a very bright one adds no more
        // than its full share. NaN needs its own test: std::clamp compares with <, which is false
        // for NaN, and would hand it on.
        for (float &c : fp.Channels)
            c = std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f);
        const auto alpha = static_cast<uint16_t>(ClampRound(fp.A * 65535.0f, 65535));
        TColor64Rec gray;
        gray.Color = static_cast<uint64_t>(ClampRound(Luminance(fp.R, fp.G, fp.B) * 65535.0f, 65535)) << 48;
        GraySetDstPixel(Dst, DstInfo, gray, alpha);
    }
}

// Works like ChannelToIndex: the run goes to ReduceColorsMedianCut in one call, which needs the
// palette to write to.
void FloatToIndex(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                  PImageFormatInfo DstInfo, TColor32Rec *DstPal) {
    ReduceColorsMedianCut(NumPixels, Src, Dst, SrcInfo, DstInfo, DstInfo->PaletteEntries,
                          static_cast<uint8_t>(ColorReductionMask), DstPal,
                          {raCreateHistogram, raUpdateHistogram, raMakeColorMap, raMapImage});
}

// Indices are copied unchanged, so their colours stay right as long as the destination palette
// holds the entries they refer to. If either palette is null the indices are still copied and the
// palettes left alone.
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
    // Palette entries are stored as blue, green, red, alpha, the byte order of both destinations:
    // three bytes fill an R8G8B8 pixel, four an A8R8G8B8 one.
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
        // Gray is rounded to eight bits before it is widened, so Gray16 and deeper formats receive
        // at most 256 levels.
        const int32_t g8 = ClampRound(Luminance(e.R, e.G, e.B), 255);
        if (fast) {
            Dst[0] = static_cast<uint8_t>(g8);
        } else {
            TColor64Rec gray;
            gray.Color = static_cast<uint64_t>(g8 * 65535 / 255) << 48;
            // GraySetDstPixel uses the entry's alpha where the destination has such a channel and
            // ignores it otherwise.
            GraySetDstPixel(Dst, DstInfo, gray, static_cast<uint16_t>(e.A * 257));
        }
    }
}

// Palette channels become 0..1 floats. A one-channel destination keeps the entry's red, and with a
// null SrcPal the pixels come out as zeros.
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

} // namespace velmora
