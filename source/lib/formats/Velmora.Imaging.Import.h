// The bridge from the image library to the platform's bitmaps: a loaded image becomes the pixels of an
// fmx::TBitmap (32-bit B, G, R, A, not premultiplied).
#pragma once

#include "lib/formats/Velmora.Imaging.Types.h"
#include "platform/fmx/gfx/Bitmap.h"

namespace velmora {

// The platform pixel format closest to an image format: Index8 BGR4, R5G6B5 BGR5, R8G8B8 RGB, others RGBA.
fmx::TPixelFormat DataFormatToPixelFormat(TImageFormat Format);

// Sizes Bitmap to Image and copies its pixels row by row as A8R8G8B8 (B, G, R, A bytes); an image in another
// format is converted on a clone first. A bitmap that cannot be mapped keeps its new size and no pixels.
void ConvertDataToBitmap(const TImageData &Image, fmx::TBitmap &Bitmap);

} // namespace velmora
