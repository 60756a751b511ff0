// The image library's public operations: life cycle of image records, format conversion, channel swaps,
// flipping, resizing, and copying or stretching rectangles between images.
#pragma once

#include "lib/formats/Velmora.Imaging.Types.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/sys/Format.h"

namespace velmora {

inline constexpr TImageFormat DefaultImageFormat = ifA8R8G8B8;

// The channel mask applied before counting colours when converting to an indexed format.
extern int32_t ColorReductionMask;

namespace texts {
inline constexpr const char *SErrorNewImage =
    "Error while creating image data with params: Width=%d Height=%d Format=%s.";
inline constexpr const char *SErrorFreeImage = "Error while freeing image. %s";
inline constexpr const char *SErrorCloneImage = "Error while cloning image. %s";
inline constexpr const char *SUnknownFormat = "Unknown and unsupported format";
inline constexpr const char *SImageInfo =
    "Image @%p info: Width = %dpx, Height = %dpx, Format = %s, Size = %.0n %s, "
    "Bits @%p, Palette @%p.";
inline constexpr const char *SImageInfoInvalid =
    "Access violation encountered when getting info on image at address %p.";
inline constexpr const char *SErrorConvertImage = "Error while converting image to format \"%s\". %s";
inline constexpr const char *SErrorSwapImage = "Error while swapping channels of image. %s";
inline constexpr const char *SErrorFlipImage = "Error while flipping image. %s";
inline constexpr const char *SErrorResizeImage = "Error while resizing image.  %s";
inline constexpr const char *SErrorCopyRect = "Error while copying rect from image %s to image %s.";
inline constexpr const char *SErrorStretchRect = "Error while stretching rect from image %s to image %s.";
inline constexpr const char *SErrorFindColor = "Error while finding color in palette @%p with %d entries.";
inline constexpr const char *SErrorGrayscalePalette =
    "Error while filling grayscale palette @%p with %d entries.";
inline constexpr const char *SErrorSwapPalette =
    "Error while swapping channels of palette @%p with %d entries.";
inline constexpr const char *SImageTooLarge =
    "Image of %d x %d pixels in format %s exceeds the 2 GiB size limit.";
inline constexpr const char *SExceptMsg = " Exception Message: ";
} // namespace texts

// Raises EImagingError with Msg formatted with Args. Called while an exception is being handled, it
// appends " Exception Message: " and that exception's text, so the cause travels with the operation's text.
[[noreturn]] void RaiseImagingV(std::string_view Msg, std::initializer_list<sys::FormatArg> Args);
template <class... Args> [[noreturn]] void RaiseImaging(std::string_view Msg, const Args &...args) {
    RaiseImagingV(Msg, {sys::FormatArg(args)...});
}

// Clears every field; never frees.
void InitImage(TImageData &Image);
// Replaces Image by a zeroed image; a block format rounds the dimensions up to whole blocks.
bool NewImage(int32_t Width, int32_t Height, TImageFormat Format, TImageData &Image);
// True when the record's format is known and Size is exactly what its dimensions need.
bool TestImage(const TImageData &Image);
void FreeImage(TImageData &Image);
void FreeImagesInArray(TDynImageDataArray &Images);
bool TestImagesInArray(const TDynImageDataArray &Images);
// Deep copy of a valid Image into Clone (whose old content is disposed of first).
bool CloneImage(const TImageData &Image, TImageData &Clone);

bool GetImageFormatInfo(TImageFormat Format, TImageFormatInfo &Info);
std::string GetFormatName(TImageFormat Format);
bool IsImageFormatValid(TImageFormat Format);
inline TImageFormat IffFormat(bool Condition, TImageFormat TruePart, TImageFormat FalsePart) {
    return Condition ? TruePart : FalsePart;
}
std::string ImageToStr(const TImageData &Image);

// Converts Image in place; it keeps its old buffers until the new ones are complete.
bool ConvertImage(TImageData &Image, TImageFormat DestFormat);
// Exchanges two channels (0 blue, 1 green, 2 red, 3 alpha). Refuses (False) a channel the format lacks.
bool SwapChannels(TImageData &Image, int32_t SrcChannel, int32_t DstChannel);
bool FlipImage(TImageData &Image);
bool ResizeImage(TImageData &Image, int32_t NewWidth, int32_t NewHeight, TResizeFilter Filter);
bool CopyRect(const TImageData &SrcImage, int32_t SrcX, int32_t SrcY, int32_t Width, int32_t Height,
              TImageData &DstImage, int32_t DstX, int32_t DstY);
bool StretchRect(const TImageData &SrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                 TImageData &DstImage, int32_t DstX, int32_t DstY, int32_t DstWidth, int32_t DstHeight,
                 TResizeFilter Filter);

// Owns one image record for a scope: FreeImage on destruction.
class TScopedImage {
public:
    TScopedImage() = default;
    ~TScopedImage() { FreeImage(Image); }
    TScopedImage(const TScopedImage &) = delete;
    TScopedImage &operator=(const TScopedImage &) = delete;
    // Hands the record over to the caller; this holder is left empty.
    TImageData Release() {
        TImageData result = Image;
        InitImage(Image);
        return result;
    }
    TImageData Image;
};

} // namespace velmora
