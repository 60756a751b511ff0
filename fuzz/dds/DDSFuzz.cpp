// The DDS reader on arbitrary bytes: it may refuse or raise EImagingError, never read or write out of bounds.
// What it loads is saved with the layout it was found in (mipmap chain, cube faces or volume slices) and
// loaded again; the reload must hold the very same images. Every pixel format the reader produces is one
// the writer stores unconverted, so there is no designed difference to allow for.
// A file that is both a cube map and a volume has no layout the writer can reproduce: its images are
// checked for stability instead, i.e. the first reload saved and loaded once more must not change.
#include "lib/formats/Velmora.Imaging.DDS.h"
#include "platform/sys/Streams.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace velmora;

[[noreturn]] void Fail(const char *what, size_t index) {
    std::fprintf(stderr, "DDS round trip changed the images: %s (image %zu)\n", what, index);
    std::abort();
}

void ExpectSame(const TDynImageDataArray &a, const TDynImageDataArray &b) {
    if (a.size() != b.size())
        Fail("image count", b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].Width != b[i].Width || a[i].Height != b[i].Height)
            Fail("size", i);
        if (a[i].Format != b[i].Format)
            Fail("pixel format", i);
        if (a[i].Size != b[i].Size || std::memcmp(a[i].Bits, b[i].Bits, static_cast<size_t>(a[i].Size)) != 0)
            Fail("pixel bytes", i);
    }
}

// Saves Images with the layout the last load reported and loads the result into Again.
void SaveAndReload(TDDSFileFormat &format, const TDynImageDataArray &images, TDynImageDataArray &again) {
    format.FSaveCubeMap = format.FLoadedCubeMap;
    format.FSaveVolume = format.FLoadedCubeMap ? 0 : format.FLoadedVolume;
    format.FSaveMipMapCount = format.FLoadedMipMapCount;
    format.FSaveDepth = format.FLoadedDepth;
    sys::TBytesStream stream;
    if (!format.SaveToStream(stream, images))
        Fail("save refused a loaded image", 0);
    stream.SetPosition(0);
    if (!format.LoadFromStream(stream, again))
        Fail("saved file does not load", 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    static TDDSFileFormat *const format = new TDDSFileFormat;
    TDynImageDataArray images, again, third;
    bool loaded = false;
    try {
        loaded = format->LoadFromMemory(Data, static_cast<int32_t>(Size), images);
    } catch (const EImagingError &) {
    }
    if (loaded) {
        const bool hybrid = format->FLoadedCubeMap && format->FLoadedVolume;
        SaveAndReload(*format, images, again);
        if (hybrid) {
            SaveAndReload(*format, again, third);
            ExpectSame(again, third);
        } else {
            ExpectSame(images, again);
        }
    }
    FreeImagesInArray(images);
    FreeImagesInArray(again);
    FreeImagesInArray(third);
    return 0;
}
