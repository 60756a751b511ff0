// The Targa reader on arbitrary bytes: it may refuse or raise EImagingError, never read or write out of
// bounds. What it loads is written both raw and run-length encoded and read back; each reload must hold the
// image of the first load, apart from what the writer changes by design:
// - 15-bit pixels (X1R5G5B5) have no Targa layout of their own and are written as A1R5G5B5 with the
//   attribute bit set, so only the low 15 bits of each pixel are compared;
// - gray with alpha (A8Gray8) has no layout the writer uses and is written as A8R8G8B8: each pixel comes
//   back with red, green and blue equal to its gray and the same alpha;
// - the colour map is written with 24-bit entries, or 32-bit ones when an entry in use is translucent: the
//   red, green and blue of every entry come back, the alpha of every entry a pixel uses.
#include "lib/formats/Velmora.Imaging.TGA.h"
#include "platform/sys/Streams.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace velmora;

[[noreturn]] void Fail(const char *what, int32_t rle) {
    std::fprintf(stderr, "Targa round trip (RLE %d) changed the image: %s\n", rle, what);
    std::abort();
}

void ExpectSame(const TImageData &a, const TImageData &b, int32_t rle) {
    if (a.Width != b.Width || a.Height != b.Height)
        Fail("size", rle);
    const auto pixels = static_cast<size_t>(a.Width) * static_cast<size_t>(a.Height);
    if (a.Format == ifX1R5G5B5) {
        if (b.Format != ifA1R5G5B5)
            Fail("pixel format", rle);
        const auto *pa = static_cast<const uint16_t *>(a.Bits);
        const auto *pb = static_cast<const uint16_t *>(b.Bits);
        for (size_t i = 0; i < pixels; ++i)
            if ((pa[i] & 0x7FFF) != (pb[i] & 0x7FFF))
                Fail("pixel bytes", rle);
        return;
    }
    if (a.Format == ifA8Gray8) {
        if (b.Format != ifA8R8G8B8)
            Fail("pixel format", rle);
        const auto *pa = static_cast<const uint8_t *>(a.Bits);
        const auto *pb = static_cast<const uint8_t *>(b.Bits);
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t gray = pa[2 * i], alpha = pa[2 * i + 1];
            if (pb[4 * i] != gray || pb[4 * i + 1] != gray || pb[4 * i + 2] != gray || pb[4 * i + 3] != alpha)
                Fail("pixel bytes", rle);
        }
        return;
    }
    if (a.Format != b.Format)
        Fail("pixel format", rle);
    if (a.Size != b.Size || std::memcmp(a.Bits, b.Bits, static_cast<size_t>(a.Size)) != 0)
        Fail("pixel bytes", rle);
    if ((a.Palette == nullptr) != (b.Palette == nullptr))
        Fail("palette", rle);
    if (a.Palette) {
        bool used[256] = {};
        for (size_t i = 0; i < pixels; ++i)
            used[static_cast<const uint8_t *>(a.Bits)[i]] = true;
        for (int i = 0; i < 256; ++i)
            if (a.Palette[i].R != b.Palette[i].R || a.Palette[i].G != b.Palette[i].G ||
                a.Palette[i].B != b.Palette[i].B || (used[i] && a.Palette[i].A != b.Palette[i].A))
                Fail("palette", rle);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    static TTargaFileFormat *const format = new TTargaFileFormat;
    TDynImageDataArray images;
    bool loaded = false;
    try {
        loaded = format->LoadFromMemory(Data, static_cast<int32_t>(Size), images);
    } catch (const EImagingError &) {
    }
    if (loaded) {
        if (images.size() != 1)
            Fail("image count", -1);
        for (int32_t rle : {0, 1}) {
            format->FUseRLE = rle;
            TDynImageDataArray again;
            sys::TBytesStream stream;
            if (!format->SaveToStream(stream, images))
                Fail("save refused a loaded image", rle);
            stream.SetPosition(0);
            if (!format->LoadFromStream(stream, again))
                Fail("saved file does not load", rle);
            if (again.size() != 1)
                Fail("image count", rle);
            ExpectSame(images[0], again[0], rle);
            FreeImagesInArray(again);
        }
    }
    FreeImagesInArray(images);
    return 0;
}
