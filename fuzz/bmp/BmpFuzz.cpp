// The BMP decoder on arbitrary bytes (see PictureDecoderFuzz.h).
#include "../PictureDecoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    velmora::fuzz::CheckPictureDecoder(
        "BMP", [](fmx::codecs::TPictureSource &source) { return fmx::codecs::DecodeBmp(source); },
        fmx::codecs::LooksLikeBmp, Data, Size);
    return 0;
}
