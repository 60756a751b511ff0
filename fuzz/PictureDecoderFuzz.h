// What every fuzz target of a bitmap loader's own decoder checks: on arbitrary bytes the decoder may refuse
// with EConvertError, never read or write out of bounds, and what it returns is a whole picture within the
// bitmap's limits, which the bitmap loader then takes from the same bytes too. The bytes read part by part,
// as from a file, give the same picture or the same refusal as the bytes in memory.
#pragma once

#include "platform/fmx/gfx/Bitmap.h"
#include "platform/fmx/gfx/BitmapCodecs.h"
#include "platform/sys/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora::fuzz {

// Bytes in memory that the decoder may only read by parts, as it reads a file.
class TReadOnlySource final : public fmx::codecs::TPictureSource {
public:
    TReadOnlySource(const uint8_t *data, size_t size) : FMemory(data, size) {}
    uint64_t Size() const override { return FMemory.Size(); }
    size_t ReadAt(uint64_t offset, void *out, size_t count) override { return FMemory.ReadAt(offset, out, count); }

private:
    fmx::codecs::TMemorySource FMemory;
};

template <class Decode> bool DecodesTo(Decode decode, fmx::codecs::TPictureSource &source,
                                       fmx::codecs::TRgbaPicture &picture, std::string &refusal) {
    try {
        picture = decode(source);
        return true;
    } catch (const sys::EConvertError &e) {
        refusal = e.Message();
        return false;
    }
}

template <class Decode, class Recognise>
void CheckPictureDecoder(const char *format, Decode decode, Recognise recognise, const uint8_t *data,
                         size_t size) {
    size_t pixels = 0;
    fmx::codecs::TMemorySource memory(data, size);
    fmx::codecs::TRgbaPicture picture;
    std::string refusal;
    const bool decoded = DecodesTo(decode, memory, picture, refusal);
    if (decoded) {
        if (picture.Width <= 0 || picture.Height <= 0 || picture.Width > fmx::TBitmap::MaxSide ||
            picture.Height > fmx::TBitmap::MaxSide ||
            picture.Rgba.size() != static_cast<size_t>(picture.Width) * picture.Height * 4) {
            std::fprintf(stderr, "%s decoder returned a %d x %d picture of %zu bytes\n", format, picture.Width,
                         picture.Height, picture.Rgba.size());
            std::abort();
        }
        pixels = picture.Rgba.size() / 4;
    }
    // A second copy of the picture is held for the comparison and by the loader below: only pictures that
    // leave room for it under the fuzzer's memory limit are decoded again.
    if (pixels <= (size_t{64} << 20)) {
        TReadOnlySource parts(data, size);
        fmx::codecs::TRgbaPicture fromParts;
        std::string partsRefusal;
        if (DecodesTo(decode, parts, fromParts, partsRefusal) != decoded ||
            (decoded && (fromParts.Width != picture.Width || fromParts.Height != picture.Height ||
                         fromParts.Rgba != picture.Rgba))) {
            std::fprintf(stderr, "%s decoder read by parts differs from memory: \"%s\" against \"%s\"\n",
                         format, partsRefusal.c_str(), refusal.c_str());
            std::abort();
        }
    }
    picture = {};
    if (pixels > 0 && pixels <= (size_t{64} << 20) && recognise(data, size)) {
        fmx::TBitmap bitmap;
        bitmap.LoadFromMemory(data, size);
    }
}

} // namespace velmora::fuzz
