// The bitmap loader's own decoders, for the formats the general image decoder reads only in part or not at
// all: TIFF (through libtiff) and BMP in every compression. Both read from memory and give 8-bit RGBA rows
// from the top, or raise sys::EConvertError with the reason (no prefix: the caller names the file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fmx::codecs {

struct TRgbaPicture {
    int Width = 0;
    int Height = 0;
    // Four bytes a pixel, R G B A, straight (not premultiplied) alpha.
    std::vector<uint8_t> Rgba;
};

// Why a picture of this size is not decoded, or empty when it is within TBitmap::MaxSide a side.
std::string OversizeReason(int64_t width, int64_t height);

// What the first bytes say: a TIFF (classic or BigTIFF, either byte order) or a BMP file.
bool LooksLikeTiff(const uint8_t *data, size_t size) noexcept;
bool LooksLikeBmp(const uint8_t *data, size_t size) noexcept;

// The first page of a TIFF file: any sample depth (16-bit and float channels scaled to 8 bits), grey,
// palette, RGB, CMYK and the colour spaces libtiff converts, strips or tiles, every compression the library
// decodes. Nothing is printed: libtiff's messages become the reason of the exception.
TRgbaPicture DecodeTiff(const uint8_t *data, size_t size);

// A BMP file: 1, 2, 4, 8, 16, 24 and 32 bits a pixel, uncompressed, RLE4, RLE8, RLE24, bit fields, and an
// embedded JPEG or PNG.
TRgbaPicture DecodeBmp(const uint8_t *data, size_t size);

} // namespace fmx::codecs
