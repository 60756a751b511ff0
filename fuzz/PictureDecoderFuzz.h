// What every fuzz target of a bitmap loader's own decoder checks: on arbitrary bytes the decoder may refuse
// with EConvertError, never read or write out of bounds, and what it returns is a whole picture within the
// bitmap's limits, which the bitmap loader then takes from the same bytes too.
#pragma once

#include "platform/fmx/gfx/Bitmap.h"
#include "platform/fmx/gfx/BitmapCodecs.h"
#include "platform/sys/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace velmora::fuzz {

template <class Decode, class Recognise>
void CheckPictureDecoder(const char *format, Decode decode, Recognise recognise, const uint8_t *data,
                         size_t size) {
    size_t pixels = 0;
    try {
        const fmx::codecs::TRgbaPicture picture = decode(data, size);
        if (picture.Width <= 0 || picture.Height <= 0 || picture.Width > fmx::TBitmap::MaxSide ||
            picture.Height > fmx::TBitmap::MaxSide ||
            picture.Rgba.size() != static_cast<size_t>(picture.Width) * picture.Height * 4) {
            std::fprintf(stderr, "%s decoder returned a %d x %d picture of %zu bytes\n", format, picture.Width,
                         picture.Height, picture.Rgba.size());
            std::abort();
        }
        pixels = picture.Rgba.size() / 4;
    } catch (const sys::EConvertError &) {
    }
    // The loader holds a second copy of the picture: only pictures that leave room for it under the
    // fuzzer's memory limit go through it.
    if (pixels > 0 && pixels <= (size_t{64} << 20) && recognise(data, size)) {
        fmx::TBitmap bitmap;
        bitmap.LoadFromMemory(data, size);
    }
}

} // namespace velmora::fuzz
