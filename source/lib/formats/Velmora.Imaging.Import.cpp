#include "lib/formats/Velmora.Imaging.Import.h"

#include "lib/formats/Velmora.Imaging.h"

#include <cstring>

namespace velmora {

fmx::TPixelFormat DataFormatToPixelFormat(TImageFormat Format) {
    switch (Format) {
    case ifIndex8:
        return fmx::TPixelFormat::BGR4;
    case ifR5G6B5:
        return fmx::TPixelFormat::BGR5;
    case ifR8G8B8:
        return fmx::TPixelFormat::RGB;
    default:
        return fmx::TPixelFormat::RGBA;
    }
}

void ConvertDataToBitmap(const TImageData &Image, fmx::TBitmap &Bitmap) {
    sys::Assert(TestImage(Image));
    // The bitmap holds 4 bytes per pixel: every other layout (indexed, 16 and 24 bits, gray, float, block
    // compressed) would be copied as the wrong picture, so only A8R8G8B8 rows go across as they are.
    TScopedImage converted;
    const TImageData *used = &Image;
    if (Image.Format != ifA8R8G8B8) {
        CloneImage(Image, converted.Image);
        ConvertImage(converted.Image, ifA8R8G8B8);
        used = &converted.Image;
    }
    // The rows are B, G, R, A bytes; a bitmap of another layout would receive them wrongly or overflow.
    if (Bitmap.PixelFormat() != fmx::TPixelFormat::BGRA)
        Bitmap.SetPixelFormat(fmx::TPixelFormat::BGRA);
    Bitmap.SetSize(used->Width, used->Height);
    fmx::TBitmapData data;
    if (!Bitmap.Map(fmx::TMapAccess::Write, data))
        return;
    const size_t rowBytes = static_cast<size_t>(used->Width) * 4;
    const auto *src = static_cast<const uint8_t *>(used->Bits);
    for (int32_t y = 0; y < used->Height; ++y)
        std::memcpy(data.GetScanline(y), src + static_cast<size_t>(y) * rowBytes, rowBytes);
    Bitmap.Unmap(data);
}

} // namespace velmora
