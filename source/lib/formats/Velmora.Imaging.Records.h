// The life cycle of image records: creating, testing, freeing and cloning them, the format descriptions by
// value and by name, and the text that describes a record in error messages.
#pragma once

#include "lib/formats/Velmora.Imaging.Formats.h"
#include "lib/formats/Velmora.Imaging.Types.h"
#include "lib/formats/Velmora.Imaging.Utility.h"

#include <string>

namespace velmora {

inline constexpr TImageFormat DefaultImageFormat = ifA8R8G8B8;

namespace texts {
inline constexpr const char *SErrorNewImage =
    "Error while creating image data with params: Width=%d Height=%d Format=%s.";
inline constexpr const char *SErrorFreeImage = "Error while freeing image. %s";
inline constexpr const char *SErrorCloneImage = "Error while cloning image. %s";
inline constexpr const char *SImageInfo =
    "Image @%p info: Width = %dpx, Height = %dpx, Format = %s, Size = %.0n %s, "
    "Bits @%p, Palette @%p.";
inline constexpr const char *SImageInfoInvalid =
    "Access violation encountered when getting info on image at address %p.";
} // namespace texts

// Clears every field; never frees.
void InitImage(TImageData &Image);
// Replaces Image by a zeroed image; a block format keeps the size and allocates whole 4 x 4 blocks.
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
