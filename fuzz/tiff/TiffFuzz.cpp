// The TIFF decoder on arbitrary bytes (see PictureDecoderFuzz.h).
#include "../PictureDecoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    velmora::fuzz::CheckPictureDecoder(
        "TIFF", [](fmx::codecs::TPictureSource &source) { return fmx::codecs::DecodeTiff(source); },
        fmx::codecs::LooksLikeTiff, Data, Size);
    return 0;
}
