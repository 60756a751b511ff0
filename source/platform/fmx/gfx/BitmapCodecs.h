// The bitmap loader's own decoders, for the formats the general image decoder reads only in part or not at
// all: TIFF (through libtiff) and BMP in every compression. Both read from a source (memory, or a file or
// stream read only where the picture needs it) and give 8-bit RGBA rows from the top, or raise
// sys::EConvertError with the reason (no prefix: the caller names the file).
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

// The bytes a decoder reads from. A file may hold far more than its picture needs (a few bytes of header
// over gigabytes): a decoder asks for the parts its header names and no more.
class TPictureSource {
public:
    virtual ~TPictureSource() = default;
    virtual uint64_t Size() const = 0;
    // Up to `count` bytes from `offset` on into `out`, fewer only at the end; raises sys::Exception with the
    // system's reason when the bytes cannot be read.
    virtual size_t ReadAt(uint64_t offset, void *out, size_t count) = 0;
    // All the bytes, where they are in memory already (read in place, not copied); null otherwise.
    virtual const uint8_t *Memory() const noexcept { return nullptr; }
};

// Bytes in memory.
class TMemorySource final : public TPictureSource {
public:
    TMemorySource(const uint8_t *data, size_t size) noexcept : FData(data), FSize(size) {}
    uint64_t Size() const override { return FSize; }
    size_t ReadAt(uint64_t offset, void *out, size_t count) override;
    const uint8_t *Memory() const noexcept override { return FData; }

private:
    const uint8_t *FData;
    size_t FSize;
};

// Why a picture of this size is not decoded, or empty when it is within TBitmap::MaxSide a side.
std::string OversizeReason(int64_t width, int64_t height);

// What the first bytes say: a TIFF (classic or BigTIFF, either byte order) or a BMP file.
bool LooksLikeTiff(const uint8_t *data, size_t size) noexcept;
bool LooksLikeBmp(const uint8_t *data, size_t size) noexcept;

// The first page of a TIFF file: any sample depth (16-bit and float channels scaled to 8 bits), grey,
// palette, RGB, CMYK and the colour spaces libtiff converts, strips or tiles, every compression the library
// decodes. Nothing is printed: libtiff's messages become the reason of the exception.
// The Orientation tag is honoured: the picture comes as it is meant to be seen, its width and height
// exchanged where the file's rows are its columns.
TRgbaPicture DecodeTiff(TPictureSource &source);
TRgbaPicture DecodeTiff(const uint8_t *data, size_t size);

// A BMP file: 1, 2, 4, 8, 16, 24 and 32 bits a pixel, uncompressed, RLE4, RLE8, RLE24, bit fields, and an
// embedded JPEG or PNG.
// Only the headers, the palette and as many pixel bytes as the header's size and compression can use are
// read: bytes after them are never touched.
TRgbaPicture DecodeBmp(TPictureSource &source);
TRgbaPicture DecodeBmp(const uint8_t *data, size_t size);

} // namespace fmx::codecs
