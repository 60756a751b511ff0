// The DDS reader on arbitrary bytes: it may refuse or raise EImagingError, never read or write out of bounds.
// What it loads goes through the writer and back, so the writer sees the same variety of images.
#include "lib/formats/Velmora.Imaging.DDS.h"
#include "platform/sys/Streams.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    using namespace velmora;
    static TDDSFileFormat *const format = new TDDSFileFormat;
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
