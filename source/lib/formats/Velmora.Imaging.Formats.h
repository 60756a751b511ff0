// The pixel-format engine of the image library: the table of format descriptions, single-pixel access,
// half floats, palettes, resampling, colour reduction, the block-compression codecs and the run converters.
#pragma once

#include "lib/formats/Velmora.Imaging.Types.h"

#include <initializer_list>
#include <vector>

namespace velmora {

// ---- Format table -------------------------------------------------------------------------------------

// The descriptions of all formats, one slot per format value; ifDefault shares the A8R8G8B8 description.
extern const TImageFormatInfoArray ImageFormatInfos;

// Fills Infos with the descriptions, exactly as ImageFormatInfos holds them.
void InitImageFormats(TImageFormatInfoArray &Infos);

// Size routines of the descriptions. Sizes are computed in 64 bits; one past the 32-bit limit (or a
// negative dimension) raises EImagingError instead of wrapping round to a buffer that is too small.
int32_t GetStdPixelsSize(TImageFormat Format, int32_t Width, int32_t Height);
int32_t GetDXTPixelsSize(TImageFormat Format, int32_t Width, int32_t Height);
int32_t GetBTCPixelsSize(TImageFormat Format, int32_t Width, int32_t Height);
void CheckStdDimensions(TImageFormat Format, int32_t &Width, int32_t &Height);
// Block formats keep the true size (the buffer holds whole 4 x 4 blocks): the dimensions stay as they are.
void CheckDXTDimensions(TImageFormat Format, int32_t &Width, int32_t &Height);

// ---- Pixel access -------------------------------------------------------------------------------------

// Luminance weights B, G, R.
inline constexpr float GrayConv[3] = {0.114f, 0.587f, 0.299f};
inline constexpr float OneDiv8Bit = 1.0f / 255.0f;
inline constexpr float OneDiv16Bit = 1.0f / 65535.0f;

// Class routines: a channel colour has 16-bit channels; a gray value sits at the top of a 64-bit number
// (its top 16 bits are the 16-bit gray) with a separate 16-bit alpha.
void ChannelGetSrcPixel(const uint8_t *Src, PImageFormatInfo SrcInfo, TColor64Rec &Pix);
void ChannelSetDstPixel(uint8_t *Dst, PImageFormatInfo DstInfo, const TColor64Rec &Pix);
void GrayGetSrcPixel(const uint8_t *Src, PImageFormatInfo SrcInfo, TColor64Rec &Gray, uint16_t &Alpha);
void GraySetDstPixel(uint8_t *Dst, PImageFormatInfo DstInfo, const TColor64Rec &Gray, uint16_t Alpha);
void FloatGetSrcPixel(const uint8_t *Src, PImageFormatInfo SrcInfo, TColorFPRec &Pix);
void FloatSetDstPixel(uint8_t *Dst, PImageFormatInfo DstInfo, const TColorFPRec &Pix);
void IndexGetSrcPixel(const uint8_t *Src, PImageFormatInfo SrcInfo, uint32_t &Index);
void IndexSetDstPixel(uint8_t *Dst, PImageFormatInfo DstInfo, uint32_t Index);

// Access routines of the formats without a routine set of their own.
TColor32Rec GetPixel32Generic(const uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette);
void SetPixel32Generic(uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette,
                       const TColor32Rec &Color);
TColorFPRec GetPixelFPGeneric(const uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette);
void SetPixelFPGeneric(uint8_t *Bits, PImageFormatInfo Info, const TColor32Rec *Palette,
                       const TColorFPRec &Color);

// Half floats. FloatToHalf rounds ties up and drops the sign of values that underflow to zero.
float HalfToFloat(THalfFloat Half);
THalfFloat FloatToHalf(float Value);

// Copies one pixel of 1, 2, 3, 4, 6, 8 or 16 bytes; other sizes copy nothing.
void CopyPixel(const void *Src, void *Dest, int32_t BytesPerPixel);
// Packs Height rows of Width x Bpp bytes that lie Pitch bytes apart in Src.
void RemovePadBytes(const void *Src, void *Dest, int32_t Width, int32_t Height, int32_t Bpp, int32_t Pitch);
// True when any of the 16-bit pixels has its top bit set (a real 1-bit alpha).
bool Has16BitImageAlpha(int32_t NumPixels, const uint16_t *Data);

// The first entry equal to Color, else the nearest by the sum of absolute channel differences (the first of
// equally near entries). -1 only for an empty palette.
int32_t FindColor(const TColor32Rec *Palette, int32_t Entries, const TColor32Rec &Color);
void FillGrayscalePalette(TColor32Rec *Palette, int32_t Entries);
// Exchanges two byte channels (0 B, 1 G, 2 R, 3 A) in every entry.
void SwapChannelsOfPalette(TColor32Rec *Palette, int32_t Entries, int32_t SrcChannel, int32_t DstChannel);

// ---- Resampling ---------------------------------------------------------------------------------------

enum TSamplingFilter : int32_t {
    sfNearest = 0,
    sfLinear = 1,
    sfCosine = 2,
    sfHermite = 3,
    sfQuadratic = 4,
    sfGaussian = 5,
    sfSpline = 6,
    sfLanczos = 7,
    sfMitchell = 8,
    sfCatmullRom = 9,
};
inline constexpr int32_t SamplingFilterCount = 10;

using TFilterFunction = float (*)(float Value);

float FilterNearest(float Value);
float FilterLinear(float Value);
float FilterCosine(float Value);
float FilterHermite(float Value);
float FilterQuadratic(float Value);
float FilterGaussian(float Value);
float FilterSpline(float Value);
float FilterLanczos(float Value);
float FilterMitchell(float Value);
float FilterCatmullRom(float Value);

extern const TFilterFunction SamplingFilterFunctions[SamplingFilterCount];
extern const float SamplingFilterRadii[SamplingFilterCount];

// One source sample of a destination coordinate.
struct TPointRec {
    int32_t Pos;
    float Weight;
};
using TCluster = std::vector<TPointRec>;
using TMappingTable = std::vector<TCluster>;

// Destination and source pixel edges line up (True), rather than their centres.
inline constexpr bool FullEdge = true;

// Nearest-neighbour stretch between two images of one plain format, stepping in 16.16 fixed point.
void StretchNearest(const TImageData &SrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                    int32_t SrcHeight, TImageData &DstImage, int32_t DstX, int32_t DstY, int32_t DstWidth,
                    int32_t DstHeight);
// Separable filtered stretch between two images of one plain, not indexed format.
void StretchResample(const TImageData &SrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                     int32_t SrcHeight, TImageData &DstImage, int32_t DstX, int32_t DstY, int32_t DstWidth,
                     int32_t DstHeight, TSamplingFilter Filter, bool WrapEdges = false);
void StretchResample(const TImageData &SrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                     int32_t SrcHeight, TImageData &DstImage, int32_t DstX, int32_t DstY, int32_t DstWidth,
                     int32_t DstHeight, TFilterFunction Filter, float Radius, bool WrapEdges);
// The source samples of each destination coordinate in [DstLow, DstHigh) taken from [SrcLow, SrcHigh).
TMappingTable BuildMappingTable(int32_t DstLow, int32_t DstHigh, int32_t SrcLow, int32_t SrcHigh,
                                int32_t SrcImageWidth, TFilterFunction Filter, float Radius, bool WrapEdges);
void FindExtremes(const TMappingTable &Map, int32_t &MinPos, int32_t &MaxPos);

// ---- Colour reduction ---------------------------------------------------------------------------------

enum TReduceColorsAction : int32_t {
    raCreateHistogram = 0,
    raUpdateHistogram = 1,
    raMakeColorMap = 2,
    raMapImage = 3,
};

// A set of reduction actions.
class TReduceColorsActions {
public:
    constexpr TReduceColorsActions(std::initializer_list<TReduceColorsAction> Actions) {
        for (TReduceColorsAction a : Actions)
            FBits |= static_cast<uint8_t>(1u << a);
    }
    constexpr bool Contains(TReduceColorsAction Action) const { return (FBits >> Action) & 1u; }

private:
    uint8_t FBits = 0;
};

// Median-cut reduction of NumPixels pixels of Src to at most DstColorCount palette entries (2..4096).
// The histogram and the boxes persist between calls on the same thread, so several runs can feed one
// histogram; each thread has its own.
void ReduceColorsMedianCut(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                           PImageFormatInfo DstInfo, int32_t DstColorCount, uint8_t ChannelMask,
                           TColor32Rec *DstPal, TReduceColorsActions Actions);

// ---- Block-compression codecs -------------------------------------------------------------------------

struct TDXTColorBlock {
    uint16_t Color0, Color1;
    uint32_t Mask;
};
struct TDXTAlphaBlockExp {
    uint16_t Alphas[4];
};
struct TDXTAlphaBlockInt {
    uint8_t Alphas[8];
};
struct TBTCBlock {
    uint8_t MLower, MUpper;
    uint16_t BitField;
};
// One texel gathered for encoding.
struct TPixelInfo {
    uint16_t Color;
    uint8_t Alpha;
    TColor32Rec Orig;
};

// Each codec works on an image of Width x Height pixels held in ceil(Width / 4) x ceil(Height / 4) blocks.
// Decoders write A8R8G8B8 (DXT1/3/5, ATI2N) or Gray8 (BTC, ATI1N) pixels, only those inside the image;
// encoders read them, repeating the last column and row into blocks at the edges.
void DecodeDXT1(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void DecodeDXT3(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void DecodeDXT5(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void DecodeBTC(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void DecodeATI1N(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void DecodeATI2N(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void EncodeDXT1(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void EncodeDXT3(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void EncodeDXT5(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void EncodeBTC(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void EncodeATI1N(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void EncodeATI2N(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);

// Decodes Image (of the special Format) into DestBits; encodes SrcBits into DestImage's bits.
void SpecialToUnSpecial(const TImageData &Image, void *DestBits, TImageFormat SpecialFormat);
void UnSpecialToSpecial(const void *SrcBits, TImageData &DestImage, TImageFormat SpecialFormat);

// ---- Run converters -----------------------------------------------------------------------------------

// Each converts NumPixels pixels; Src and Dst advance by their formats' BytesPerPixel.
void ChannelToChannel(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                      PImageFormatInfo DstInfo);
void ChannelToGray(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                   PImageFormatInfo DstInfo);
void ChannelToFloat(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                    PImageFormatInfo DstInfo);
void ChannelToIndex(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                    PImageFormatInfo DstInfo, TColor32Rec *DstPal);
void GrayToGray(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                PImageFormatInfo DstInfo);
void GrayToChannel(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                   PImageFormatInfo DstInfo);
void GrayToFloat(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                 PImageFormatInfo DstInfo);
void GrayToIndex(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                 PImageFormatInfo DstInfo, TColor32Rec *DstPal);
void FloatToFloat(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                  PImageFormatInfo DstInfo);
void FloatToChannel(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                    PImageFormatInfo DstInfo);
void FloatToGray(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                 PImageFormatInfo DstInfo);
void FloatToIndex(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                  PImageFormatInfo DstInfo, TColor32Rec *DstPal);
void IndexToIndex(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                  PImageFormatInfo DstInfo, const TColor32Rec *SrcPal, TColor32Rec *DstPal);
void IndexToChannel(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                    PImageFormatInfo DstInfo, const TColor32Rec *SrcPal);
void IndexToGray(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                 PImageFormatInfo DstInfo, const TColor32Rec *SrcPal);
void IndexToFloat(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                  PImageFormatInfo DstInfo, const TColor32Rec *SrcPal);

// Conversion of Image when either format is special: decode, convert, encode (at the image's own size).
void ConvertSpecial(TImageData &Image, PImageFormatInfo SrcInfo, PImageFormatInfo DstInfo);

} // namespace velmora
