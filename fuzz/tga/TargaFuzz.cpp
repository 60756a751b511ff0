// The Targa reader on arbitrary bytes: it may refuse or raise EImagingError, never read or write out of
// bounds. What it loads is written run-length encoded and read back, so the encoder sees the same images.
#include "lib/formats/Velmora.Imaging.TGA.h"
#include "platform/sys/Streams.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    using namespace velmora;
    static TTargaFileFormat *const format = [] {
        auto *f = new TTargaFileFormat;
        f->FUseRLE = 1;
        return f;
    }();
    TDynImageDataArray images, again;
    try {
        if (format->LoadFromMemory(Data, static_cast<int32_t>(Size), images)) {
            sys::TBytesStream stream;
            if (format->SaveToStream(stream, images)) {
                stream.SetPosition(0);
                format->LoadFromStream(stream, again);
            }
        }
    } catch (const EImagingError &) {
    }
    FreeImagesInArray(images);
    FreeImagesInArray(again);
    return 0;
}
