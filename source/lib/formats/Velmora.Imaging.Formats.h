// The pixel-format engine of the image library: the table of format descriptions, single-pixel access,
// half floats, palettes and the run converters. Resampling, colour reduction and the block-compression
// codecs are modules of their own, included here for the callers of the whole engine.
#pragma once

#include "lib/formats/Velmora.Imaging.Codecs.h"
#include "lib/formats/Velmora.Imaging.ColorReduction.h"
#include "lib/formats/Velmora.Imaging.Resample.h"
#include "lib/formats/Velmora.Imaging.Types.h"

#include <initializer_list>
#include <vector>

namespace velmora {

namespace texts {
inline constexpr const char *SUnknownFormat = "Unknown and unsupported format";
inline constexpr const char *SErrorFindColor = "Error while finding color in palette @%p with %d entries.";
inline constexpr const char *SErrorGrayscalePalette =
    "Error while filling grayscale palette @%p with %d entries.";
inline constexpr const char *SErrorSwapPalette =
    "Error while swapping channels of palette @%p with %d entries.";
inline constexpr const char *SImageTooLarge =
    "Image of %d x %d pixels in format %s exceeds the 2 GiB size limit.";
} // namespace texts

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

} // namespace velmora
