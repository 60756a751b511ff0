// BMP files of every header (OS/2 1.x and 2.x, Windows 3 to 5) and compression: uncompressed rows of 1 to 32
// bits a pixel, run-length encoded rows (4, 8 and the OS/2 24-bit kind, with their end-of-line, delta and
// end-of-bitmap codes), bit fields, and a JPEG or PNG held whole in place of the rows.
#include "platform/fmx/gfx/BitmapCodecs.h"

#include "platform/fmx/gfx/Bitmap.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"

#include <stb_image.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

namespace fmx::codecs {

bool LooksLikeBmp(const uint8_t *data, size_t size) noexcept {
    return size >= 2 && data[0] == 'B' && data[1] == 'M';
}

namespace {

[[noreturn]] void Refuse(const std::string &reason) {
    throw sys::EConvertError("BMP: " + reason);
}

uint16_t U16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// One channel of a bit-field pixel: where its bits are and how many, scaled to 8 bits when read.
struct TField {
    uint32_t Mask = 0;
    int Shift = 0;
    uint64_t Max = 0;

    explicit TField(uint32_t mask = 0) : Mask(mask) {
        if (mask) {
            Shift = std::countr_zero(mask);
            Max = (uint64_t{1} << std::bit_width(mask >> Shift)) - 1;
        }
    }
    uint8_t Get(uint32_t pixel) const {
        return static_cast<uint8_t>((((pixel & Mask) >> Shift) * 255 + Max / 2) / Max);
    }
};

enum TCompression : uint32_t {
    biRGB = 0,
    biRLE8 = 1,
    biRLE4 = 2,
    biBitFields = 3,
    biJPEG = 4,
    biPNG = 5,
    biAlphaBitFields = 6,
    // OS/2 2.x gives 3 and 4 other meanings; these stand for them here.
    os2Huffman = 0x10003,
    os2RLE24 = 0x10004,
};

using TColour = std::array<uint8_t, 4>; // R G B A

// The image library reads more formats than the two a BMP may hold (a BMP of no rows among them): only the
// named one, of at least a pixel, is taken.
TRgbaPicture DecodeEmbedded(const uint8_t *data, size_t size, const char *kind) {
    static const uint8_t PngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static const uint8_t JpegSignature[] = {0xFF, 0xD8, 0xFF};
    const bool png = std::string(kind) == "PNG";
    const uint8_t *signature = png ? PngSignature : JpegSignature;
    const size_t signatureSize = png ? sizeof PngSignature : sizeof JpegSignature;
    int width = 0, height = 0, channels = 0;
    if (size < signatureSize || std::memcmp(data, signature, signatureSize) != 0 ||
        size > static_cast<size_t>(INT32_MAX) ||
        !stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &channels) || width <= 0 ||
        height <= 0)
        Refuse(sys::Format("the embedded %s cannot be read", std::string(kind)));
    if (const std::string reason = OversizeReason(width, height); !reason.empty())
        Refuse(reason);
    std::unique_ptr<stbi_uc, void (*)(void *)> pixels(
        stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 4), stbi_image_free);
    if (!pixels)
        Refuse(sys::Format("the embedded %s cannot be decoded: %s", std::string(kind),
                           std::string(stbi_failure_reason() ? stbi_failure_reason() : "")));
    const uint8_t *p = pixels.get();
    return TRgbaPicture{width, height, std::vector<uint8_t>(p, p + static_cast<size_t>(width) * height * 4)};
}

// The bytes from `offset` on, `count` of them or as many as the source has: in place where the source is
// memory, else read into `storage`.
const uint8_t *BytesAt(TPictureSource &source, uint64_t offset, uint64_t count, std::vector<uint8_t> &storage,
                       size_t &got) {
    const uint64_t size = source.Size();
    got = offset >= size ? 0 : static_cast<size_t>(std::min(count, size - offset));
    if (const uint8_t *memory = source.Memory())
        return memory + std::min(offset, size);
    storage.resize(got);
    got = source.ReadAt(offset, storage.data(), got);
    return storage.data();
}

// The information header of version 5, the largest, ends 124 bytes in: no field lies past it.
constexpr uint64_t MaxInfoHeaderFields = 124;
// The masks that may follow a version 1 header and the largest palette.
constexpr uint64_t MaxMasksAndPalette = 16 + 256 * 4;

} // namespace

TRgbaPicture DecodeBmp(const uint8_t *bytes, size_t count) {
    TMemorySource source(bytes, count);
    return DecodeBmp(source);
}

TRgbaPicture DecodeBmp(TPictureSource &source) {
    const uint64_t size = source.Size();
    std::vector<uint8_t> headStorage, extraStorage, pixelStorage;
    size_t headSize = 0;
    const uint8_t *data = BytesAt(source, 0, 14 + MaxInfoHeaderFields, headStorage, headSize);
    if (size < 18 || headSize < 18 || !LooksLikeBmp(data, headSize))
        Refuse("the file is too short for its header");
    const uint32_t dataOffset = U32(data + 10);
    const uint32_t headerSize = U32(data + 14);
    if (headerSize < 12 || (headerSize > 12 && headerSize < 16) || headerSize > size - 14)
        Refuse(sys::Format("an information header of %u bytes does not fit the file of %u", headerSize, size));
    const uint8_t *h = data + 14;
    int64_t width = 0, height = 0;
    int bits = 0;
    uint32_t compression = biRGB, coloursUsed = 0;
    if (headerSize == 12) {
        width = U16(h + 4);
        height = U16(h + 6);
        bits = U16(h + 10);
    } else {
        width = static_cast<int32_t>(U32(h + 4));
        height = static_cast<int32_t>(U32(h + 8));
        bits = U16(h + 14);
        if (headerSize >= 20)
            compression = U32(h + 16);
        if (headerSize >= 36)
            coloursUsed = U32(h + 32);
        const bool os2 = headerSize <= 64 && headerSize != 40 && headerSize != 52 && headerSize != 56;
        if (os2 && (compression == 3 || compression == 4))
            compression |= 0x10000;
    }
    const bool topDown = height < 0;
    height = topDown ? -height : height;
    if (width <= 0 || height == 0)
        Refuse(sys::Format("the picture is %d x %d pixels", width, height));
    if (const std::string reason = OversizeReason(width, height); !reason.empty())
        Refuse(reason);
    const int w = static_cast<int>(width), hgt = static_cast<int>(height);
    if (dataOffset < 14 + headerSize || dataOffset > size)
        Refuse(sys::Format("the pixel data begin at byte %u, outside the %u bytes after the headers", dataOffset,
                           size));

    // The most an embedded JPEG or PNG of the picture's size takes: its 16-bit RGBA samples stored without
    // compression twice over, and room for its other chunks and markers. Bytes past it are no part of it.
    const uint64_t embeddedBound = 2 * static_cast<uint64_t>(hgt) * (8 * static_cast<uint64_t>(w) + 1) + (1 << 20);
    size_t embeddedSize = 0;
    switch (compression) {
    case biJPEG:
    case biPNG: {
        const uint8_t *embedded = BytesAt(source, dataOffset, embeddedBound, pixelStorage, embeddedSize);
        return DecodeEmbedded(embedded, embeddedSize, compression == biJPEG ? "JPEG" : "PNG");
    }
    case biRGB:
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
            Refuse(sys::Format("uncompressed pixels of %d bits cannot be read", bits));
        break;
    case biRLE8:
    case biRLE4:
    case os2RLE24:
        if (bits != (compression == biRLE8 ? 8 : compression == biRLE4 ? 4 : 24))
            Refuse(sys::Format("run-length encoding of %d-bit pixels is unknown", bits));
        break;
    case biBitFields:
    case biAlphaBitFields:
        if (bits != 16 && bits != 32)
            Refuse(sys::Format("bit fields in %d-bit pixels cannot be read", bits));
        break;
    case os2Huffman:
        Refuse("OS/2 Huffman 1D compression cannot be read");
    default:
        Refuse(sys::Format("compression %u cannot be read", compression));
    }

    // The channel masks: in the header from version 2 on, after a version 1 header otherwise.
    const uint64_t extraStart = 14 + static_cast<uint64_t>(headerSize);
    size_t extraSize = 0;
    const uint8_t *extra = BytesAt(source, extraStart, MaxMasksAndPalette, extraStorage, extraSize);
    uint64_t paletteStart = extraStart;
    TField red, green, blue, alpha;
    // A mask the file declares for alpha is meant: even a picture transparent throughout is so.
    bool declaredAlpha = false;
    if (compression == biBitFields || compression == biAlphaBitFields) {
        const size_t masks = compression == biAlphaBitFields ? 4 : 3;
        const uint8_t *m = h + 40;
        if (headerSize < 40 + masks * 4) {
            if (extraSize < masks * 4)
                Refuse("the bit field masks are cut short");
            m = extra;
            paletteStart += masks * 4;
        }
        red = TField(U32(m));
        green = TField(U32(m + 4));
        blue = TField(U32(m + 8));
        if (masks == 4 || headerSize >= 56) {
            alpha = TField(U32(m + 12));
            declaredAlpha = alpha.Mask != 0;
        }
    } else if (bits == 16) {
        red = TField(0x7C00);
        green = TField(0x03E0);
        blue = TField(0x001F);
    } else if (bits == 32) {
        red = TField(0xFF0000);
        green = TField(0xFF00);
        blue = TField(0xFF);
        alpha = TField(0xFF000000);
    }

    // Indexes without an entry read as opaque black.
    std::array<TColour, 256> palette;
    palette.fill(TColour{0, 0, 0, 255});
    if (bits <= 8) {
        const size_t entry = headerSize == 12 ? 3 : 4;
        size_t count = size_t{1} << bits;
        if (coloursUsed > 0)
            count = std::min<size_t>(count, coloursUsed);
        const uint64_t end = std::max(paletteStart, std::min<uint64_t>({dataOffset, size, extraStart + extraSize}));
        count = std::min<size_t>(count, static_cast<size_t>((end - paletteStart) / entry));
        for (size_t i = 0; i < count; ++i) {
            const uint8_t *e = extra + (paletteStart - extraStart) + i * entry;
            palette[i] = TColour{e[2], e[1], e[0], 255};
        }
    }

    TRgbaPicture picture{w, hgt, {}};
    // Rows run from the bottom unless the height is negative.
    auto rowOf = [&](int64_t fileRow) { return topDown ? fileRow : hgt - 1 - fileRow; };

    if (compression == biRLE8 || compression == biRLE4 || compression == os2RLE24) {
        // A few bytes of codes (an end of line, a delta, the end of the bitmap) may leave the rest of a picture
        // of any size untouched, so the size of the data bounds nothing: the codes are first walked without a
        // picture, and only a stream that reaches its end or the last row whole is given one. What no code
        // reaches keeps the first colour of the palette.
        const TColour background = bits == 24 ? TColour{0, 0, 0, 255} : palette[0];
        const size_t pixelBytes = bits == 24 ? 3 : 1;
        // The longest stream that still paints: a delta, or a run of one pixel, for each pixel, an end of
        // line for each row and the end of the bitmap. The codes end within it; bytes past it are not read.
        const uint64_t streamBound = static_cast<uint64_t>(hgt) * (4 * static_cast<uint64_t>(w) + 4) + 4;
        size_t available = 0;
        const uint8_t *pixels = BytesAt(source, dataOffset, streamBound, pixelStorage, available);
        auto decode = [&](bool write) {
            int64_t x = 0, y = 0;
            auto put = [&](const TColour &c) {
                if (write && x < w && y < hgt)
                    std::memcpy(&picture.Rgba[(static_cast<size_t>(rowOf(y)) * w + static_cast<size_t>(x)) * 4],
                                c.data(), 4);
                ++x;
            };
            size_t p = 0;
            bool ended = false;
            while (!ended && y < hgt) {
                if (p + 2 > available)
                    Refuse("the run-length data end before their end-of-bitmap code");
                const unsigned count = pixels[p];
                if (count > 0) {
                    // A run: one pixel value (two alternating nibbles in RLE4) repeated.
                    if (p + 1 + pixelBytes > available)
                        Refuse("the run-length data end before their end-of-bitmap code");
                    const uint8_t *v = pixels + p + 1;
                    p += 1 + pixelBytes;
                    for (unsigned i = 0; i < count && x < w; ++i) {
                        if (bits == 24)
                            put(TColour{v[2], v[1], v[0], 255});
                        else if (bits == 8)
                            put(palette[v[0]]);
                        else
                            put(palette[i % 2 ? v[0] & 15 : v[0] >> 4]);
                    }
                    continue;
                }
                const unsigned code = pixels[p + 1];
                p += 2;
                if (code == 0) {
                    x = 0;
                    ++y;
                } else if (code == 1) {
                    ended = true;
                } else if (code == 2) {
                    if (p + 2 > available)
                        Refuse("the run-length data end inside a delta");
                    x += pixels[p];
                    y += pixels[p + 1];
                    p += 2;
                } else {
                    // Absolute mode: `code` pixels as they are, padded to a whole number of 16-bit words.
                    const size_t bytes = bits == 4 ? (code + 1) / 2 : code * pixelBytes;
                    if (p + bytes > available)
                        Refuse("the run-length data end inside a literal run");
                    const uint8_t *v = pixels + p;
                    for (unsigned i = 0; i < code && x < w; ++i) {
                        if (bits == 24)
                            put(TColour{v[i * 3 + 2], v[i * 3 + 1], v[i * 3], 255});
                        else if (bits == 8)
                            put(palette[v[i]]);
                        else
                            put(palette[i % 2 ? v[i / 2] & 15 : v[i / 2] >> 4]);
                    }
                    p += bytes + (bytes & 1);
                }
            }
        };
        decode(false);
        picture.Rgba.resize(static_cast<size_t>(w) * hgt * 4);
        for (size_t i = 0; i < picture.Rgba.size(); i += 4)
            std::memcpy(&picture.Rgba[i], background.data(), 4);
        decode(true);
        return picture;
    }

    const uint64_t rowBytes = (static_cast<uint64_t>(w) * bits + 7) / 8;
    const uint64_t stride = (rowBytes + 3) / 4 * 4;
    // The last row may lack its padding; otherwise every row must be there before any pixel is made.
    const uint64_t needed = stride * static_cast<uint64_t>(hgt - 1) + rowBytes;
    const uint64_t available = size - dataOffset;
    if (available < needed)
        Refuse(sys::Format("the pixel data are cut short: %u of %u bytes", available, needed));
    picture.Rgba.resize(static_cast<size_t>(w) * hgt * 4);
    bool anyAlpha = false;
    // Read in bands of rows: only the picture is held whole, not the file's bytes beside it.
    const int bandRows = static_cast<int>(std::clamp<uint64_t>((uint64_t{16} << 20) / stride, 1, hgt));
    const uint8_t *band = nullptr;
    for (int fileRow = 0; fileRow < hgt; ++fileRow) {
        if (fileRow % bandRows == 0) {
            const uint64_t bandBytes = std::min<uint64_t>(stride * bandRows, needed - stride * fileRow);
            size_t got = 0;
            band = BytesAt(source, dataOffset + stride * static_cast<uint64_t>(fileRow), bandBytes, pixelStorage,
                           got);
            if (got < bandBytes)
                Refuse(sys::Format("the pixel data are cut short: %u of %u bytes", stride * fileRow + got, needed));
        }
        const uint8_t *row = band + stride * static_cast<uint64_t>(fileRow % bandRows);
        uint8_t *out = &picture.Rgba[static_cast<size_t>(rowOf(fileRow)) * w * 4];
        for (int x = 0; x < w; ++x, out += 4) {
            if (bits <= 8) {
                const size_t bit = static_cast<size_t>(x) * bits;
                const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                std::memcpy(out, palette[index].data(), 4);
            } else if (bits == 24) {
                const uint8_t *v = row + static_cast<size_t>(x) * 3;
                out[0] = v[2];
                out[1] = v[1];
                out[2] = v[0];
                out[3] = 255;
            } else {
                const uint32_t v = bits == 16 ? U16(row + static_cast<size_t>(x) * 2) : U32(row + static_cast<size_t>(x) * 4);
                out[0] = red.Mask ? red.Get(v) : 0;
                out[1] = green.Mask ? green.Get(v) : 0;
                out[2] = blue.Mask ? blue.Get(v) : 0;
                out[3] = alpha.Mask ? alpha.Get(v) : 255;
                anyAlpha = anyAlpha || out[3] != 0;
            }
        }
    }
    // Many writers leave the fourth byte of 32-bit pixels zero without meaning transparency: a picture whose
    // alpha is zero throughout is opaque, unless the file declares an alpha mask.
    if (alpha.Mask && !anyAlpha && !declaredAlpha)
        for (size_t i = 3; i < picture.Rgba.size(); i += 4)
            picture.Rgba[i] = 255;
    return picture;
}

} // namespace fmx::codecs
