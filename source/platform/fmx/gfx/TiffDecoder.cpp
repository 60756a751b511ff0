// TIFF through libtiff, from a picture source. Grey, palette, RGB and CMYK pictures of any sample depth
// are read as libtiff decodes their strips or tiles and scaled here, so 16-bit, 32-bit and float channels
// and straight alpha keep their precision up to the last step; the colour spaces libtiff alone knows (YCbCr
// outside JPEG, CIE L*a*b*, LogLuv) go through its RGBA reader.
#include "platform/fmx/gfx/BitmapCodecs.h"

#include "platform/fmx/gfx/Bitmap.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace fmx::codecs {

bool LooksLikeTiff(const uint8_t *data, size_t size) noexcept {
    if (size < 4)
        return false;
    // Classic TIFF has 42 after the byte order mark, BigTIFF 43.
    return (data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
           (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43));
}

namespace {

// The file as libtiff sees it: the source, a read position, and the first error libtiff or a read reported.
struct TSourceFile {
    TPictureSource *Source = nullptr;
    uint64_t Size = 0;
    uint64_t Position = 0;
    std::string Error;
};

// Keeps the first reason: it says most. Nothing may be thrown through libtiff, which is C: a reason that
// cannot be kept for want of memory is left out and the generic one stands.
void KeepError(TSourceFile &file, const char *text) noexcept {
    if (!file.Error.empty())
        return;
    try {
        file.Error = text;
    } catch (...) {
        file.Error.clear();
    }
}

tmsize_t ReadProc(thandle_t handle, void *buffer, tmsize_t count) noexcept {
    auto *file = static_cast<TSourceFile *>(handle);
    if (count <= 0 || file->Position >= file->Size)
        return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), file->Size - file->Position);
    size_t got = 0;
    if (const uint8_t *memory = file->Source->Memory()) {
        std::memcpy(buffer, memory + file->Position, n);
        got = static_cast<size_t>(n);
    } else {
        try {
            got = file->Source->ReadAt(file->Position, buffer, static_cast<size_t>(n));
        } catch (const sys::Exception &e) {
            KeepError(*file, e.Message().c_str());
            return -1;
        } catch (...) {
            KeepError(*file, "the file cannot be read");
            return -1;
        }
    }
    file->Position += got;
    return static_cast<tmsize_t>(got);
}

tmsize_t WriteProc(thandle_t, void *, tmsize_t) noexcept {
    return -1;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) noexcept {
    auto *file = static_cast<TSourceFile *>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = file->Position;
    else if (whence == SEEK_END)
        base = file->Size;
    // A seek before the start or past what 64 bits hold fails; one past the end only makes reads short.
    if (offset > UINT64_MAX - base)
        return static_cast<toff_t>(-1);
    file->Position = base + offset;
    return file->Position;
}

int CloseProc(thandle_t) noexcept {
    return 0;
}

toff_t SizeProc(thandle_t handle) noexcept {
    return static_cast<TSourceFile *>(handle)->Size;
}

// Nothing is mapped: libtiff reads bytes in memory as it reads a file, where it asks and no more, so a
// picture decodes, or is refused, alike from both.
int MapProc(thandle_t, void **, toff_t *) noexcept {
    return 0;
}

void UnmapProc(thandle_t, void *, toff_t) noexcept {}

// Errors are kept for the exception (the first says most); warnings are dropped. Neither reaches stderr.
int ErrorHandler(TIFF *, void *user, const char *module, const char *format, va_list args) noexcept {
    auto *file = static_cast<TSourceFile *>(user);
    if (file->Error.empty()) {
        char text[512];
        const int at = module && *module ? std::snprintf(text, sizeof text, "%s: ", module) : 0;
        std::vsnprintf(text + std::clamp(at, 0, static_cast<int>(sizeof text) - 1),
                       sizeof text - static_cast<size_t>(std::clamp(at, 0, static_cast<int>(sizeof text) - 1)),
                       format, args);
        KeepError(*file, text);
    }
    return 1;
}

int WarningHandler(TIFF *, void *, const char *, const char *, va_list) noexcept {
    return 1;
}

// The most one strip or tile (all its planes) may take: libtiff's own allocations have the same bound.
constexpr uint64_t MaxBlockBytes = uint64_t{256} << 20;
// What a strip or tile is first given before its data have shown they fill more.
constexpr uint64_t FirstPartBytes = uint64_t{16} << 20;

[[noreturn]] void Refuse(const std::string &reason) {
    throw sys::EConvertError("TIFF: " + reason);
}

uint8_t ToByte(double v) {
    if (!(v > 0)) // NaN too
        return 0;
    if (v >= 1)
        return 255;
    return static_cast<uint8_t>(std::lround(v * 255));
}

float HalfToFloat(uint16_t h) {
    const int sign = h >> 15, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    float v;
    if (exponent == 0)
        v = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        v = mantissa ? NAN : INFINITY;
    else
        v = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
    return sign ? -v : v;
}

// How the samples of a decoded strip or tile are laid out and what they mean.
struct TSampleLayout {
    int Bits = 8;
    uint16_t Format = SAMPLEFORMAT_UINT;

    // The raw value of sample `index` of a row: 16, 24, 32 and 64-bit samples arrive in the machine's byte
    // order, other depths as a bit stream from the high bit.
    uint64_t Raw(const uint8_t *row, size_t index) const {
        switch (Bits) {
        case 8:
            return row[index];
        case 16: {
            uint16_t v;
            std::memcpy(&v, row + index * 2, 2);
            return v;
        }
        case 24: {
            const uint8_t *p = row + index * 3;
            return std::endian::native == std::endian::little ? (p[0] | p[1] << 8 | uint32_t{p[2]} << 16)
                                                               : (uint32_t{p[0]} << 16 | p[1] << 8 | p[2]);
        }
        case 32: {
            uint32_t v;
            std::memcpy(&v, row + index * 4, 4);
            return v;
        }
        case 64: {
            uint64_t v;
            std::memcpy(&v, row + index * 8, 8);
            return v;
        }
        default: {
            uint64_t bit = static_cast<uint64_t>(index) * Bits, v = 0;
            for (int i = 0; i < Bits; ++i, ++bit)
                v = v << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1);
            return v;
        }
        }
    }

    // The sample scaled to 0..1 (floats as they are, clamped only when turned into a byte).
    double Value(const uint8_t *row, size_t index) const {
        const uint64_t raw = Raw(row, index);
        if (Format == SAMPLEFORMAT_IEEEFP) {
            if (Bits == 16)
                return HalfToFloat(static_cast<uint16_t>(raw));
            if (Bits == 32) {
                float f;
                const auto u = static_cast<uint32_t>(raw);
                std::memcpy(&f, &u, 4);
                return f;
            }
            double d;
            std::memcpy(&d, &raw, 8);
            return d;
        }
        if (Format == SAMPLEFORMAT_INT) {
            // Negative values are below black.
            const uint64_t sign = uint64_t{1} << (Bits - 1);
            if (raw & sign)
                return 0;
            return static_cast<double>(raw) / static_cast<double>(sign - 1);
        }
        return static_cast<double>(raw) / static_cast<double>((uint64_t{1} << Bits) - 1);
    }
};

struct TTiffCloser {
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};
struct TOptionsFreer {
    void operator()(TIFFOpenOptions *options) const { TIFFOpenOptionsFree(options); }
};

std::string LibraryError(const TSourceFile &file, const char *what) {
    return file.Error.empty() ? std::string(what) : file.Error;
}

// Pictures in colour spaces only libtiff converts: its RGBA reader, whose alpha comes premultiplied. It is
// asked for one band of rows at a time, a whole number of strips or tiles where they fit the block limit,
// and the picture grows as the bands arrive: a header that claims a picture far larger than its data holds
// costs no more than one band before libtiff finds the data missing.
TRgbaPicture DecodeThroughRgba(TIFF *tif, TSourceFile &file, int width, int height) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message))
        Refuse(message);
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tif, 0, message))
        Refuse(message);
    const auto end = std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage *)>(&image, TIFFRGBAImageEnd);
    // The rows come as the file stores them, as they do from the other path: the orientation is applied to
    // the whole picture at the end.
    image.req_orientation = image.orientation;
    uint32_t blockRows = static_cast<uint32_t>(height);
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &blockRows);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &blockRows);
    const uint64_t rowBytes = static_cast<uint64_t>(width) * 4;
    // A band is a whole number of blocks, or, where one block alone is over the band limit, a part of one in
    // rows that keep chroma subsampling's groups of up to four rows together (each such band decodes its
    // block again from the start, so the limit is not small).
    constexpr uint64_t MaxBandBytes = uint64_t{64} << 20;
    uint64_t bandRows = std::clamp<uint64_t>(blockRows, 1, static_cast<uint64_t>(height));
    if (bandRows * rowBytes > MaxBandBytes)
        bandRows = std::max<uint64_t>(4, MaxBandBytes / rowBytes / 4 * 4);
    else
        bandRows *= MaxBandBytes / (bandRows * rowBytes);
    bandRows = std::min<uint64_t>(bandRows, static_cast<uint64_t>(height));

    std::vector<uint32_t> band;
    TRgbaPicture picture{width, height, {}};
    std::vector<uint8_t> &out = picture.Rgba;
    // libtiff premultiplies straight alpha too.
    const bool premultiplied = image.alpha != 0;
    for (uint64_t y = 0; y < static_cast<uint64_t>(height); y += bandRows) {
        const auto rows = static_cast<uint32_t>(std::min<uint64_t>(bandRows, height - y));
        band.assign(static_cast<size_t>(width) * rows, 0);
        image.row_offset = static_cast<int>(y);
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, band.data(), static_cast<uint32_t>(width), rows))
            Refuse(LibraryError(file, "the picture cannot be decoded"));
        out.resize(static_cast<size_t>(rowBytes * (y + rows)));
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t *in = &band[static_cast<size_t>(r) * width];
            uint8_t *o = &out[static_cast<size_t>(rowBytes * (y + r))];
            for (int x = 0; x < width; ++x, o += 4) {
                const uint32_t p = in[x], a = TIFFGetA(p);
                const uint32_t c[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
                for (int k = 0; k < 3; ++k)
                    o[k] = static_cast<uint8_t>(
                        premultiplied ? (a ? std::min<uint32_t>(255, (c[k] * 255 + a / 2) / a) : 0) : c[k]);
                o[3] = static_cast<uint8_t>(a);
            }
        }
    }
    return picture;
}

// The first page's pixels as the file stores them, its first row at the top and first column at the left.
TRgbaPicture DecodeStored(TIFF *t, TSourceFile &file) {
    uint32_t width = 0, height = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0)
        Refuse(sys::Format("the picture is %u x %u pixels", width, height));
    if (width > static_cast<uint32_t>(TBitmap::MaxSide) || height > static_cast<uint32_t>(TBitmap::MaxSide))
        Refuse(OversizeReason(width, height));
    const int w = static_cast<int>(width), h = static_cast<int>(height);

    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFIsCODECConfigured(compression)) {
        const TIFFCodec *codec = TIFFFindCODEC(compression);
        Refuse(codec ? sys::Format("compression %u (%s) is not one this reader decodes", compression,
                                   std::string(codec->name))
                     : sys::Format("compression %u is not one this reader decodes", compression));
    }
    uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, photometric = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkSet);
    // JPEG data in YCbCr are turned into RGB by the codec itself.
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }
    int colours = 0;
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_PALETTE:
        colours = 1;
        break;
    case PHOTOMETRIC_RGB:
        colours = 3;
        break;
    case PHOTOMETRIC_SEPARATED:
        colours = inkSet == INKSET_CMYK ? 4 : 0;
        break;
    default:
        break;
    }
    if (colours == 0)
        return DecodeThroughRgba(t, file, w, h);

    if (samples < colours)
        Refuse(sys::Format("%u samples a pixel are too few for its colour space", samples));
    if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE)
        Refuse(sys::Format("planar configuration %u is unknown", planar));
    const bool isFloat = format == SAMPLEFORMAT_IEEEFP;
    if (isFloat ? bits != 16 && bits != 32 && bits != 64
                : (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_INT) || bits < 1 || bits > 32 ||
                      (format == SAMPLEFORMAT_INT && bits < 2))
        Refuse(sys::Format("samples of %u bits in sample format %u cannot be read", bits, format));
    if (photometric == PHOTOMETRIC_PALETTE && (isFloat || bits > 16))
        Refuse(sys::Format("palette indexes of %u bits cannot be read", bits));

    // The first extra sample is alpha when it says so, premultiplied or straight.
    int alpha = -1;
    bool premultiplied = false;
    {
        uint16_t extras = 0;
        const uint16_t *kinds = nullptr;
        if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extras, &kinds) && extras > 0 && kinds &&
            samples > colours &&
            (kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA)) {
            alpha = colours;
            premultiplied = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
        }
    }
    // libtiff keeps colour map entries of 16 bits; old writers put 8-bit values in them.
    const uint16_t *map[3] = {};
    bool eightBitMap = true;
    if (photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
            Refuse("a palette picture without a colour map");
        map[0] = r;
        map[1] = g;
        map[2] = b;
        for (size_t i = 0, n = size_t{1} << bits; i < n && eightBitMap; ++i)
            eightBitMap = r[i] < 256 && g[i] < 256 && b[i] < 256;
    }

    const bool tiled = TIFFIsTiled(t) != 0;
    uint32_t blockWidth = width, blockHeight = height;
    if (tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &blockWidth);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &blockHeight);
    } else {
        uint32_t rows = height;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows);
        blockHeight = std::min(std::max<uint32_t>(rows, 1), height);
    }
    if (blockWidth == 0 || blockHeight == 0)
        Refuse(sys::Format("tiles of %u x %u pixels", blockWidth, blockHeight));
    const int planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    const int perPixel = planar == PLANARCONFIG_SEPARATE ? 1 : samples;
    const uint64_t rowBytes = (static_cast<uint64_t>(blockWidth) * perPixel * bits + 7) / 8;
    const uint64_t libraryBytes = static_cast<uint64_t>(tiled ? TIFFTileSize64(t) : TIFFStripSize64(t));
    if (rowBytes > MaxBlockBytes / blockHeight / static_cast<uint64_t>(planes) || libraryBytes > MaxBlockBytes)
        Refuse(sys::Format("%s of %u x %u pixels are more than this reader takes",
                           std::string(tiled ? "tiles" : "strips"), blockWidth, blockHeight));
    const uint64_t blockBytes = rowBytes * blockHeight;
    if (libraryBytes < blockBytes)
        Refuse(LibraryError(file, "the strip or tile size cannot be computed"));

    const TSampleLayout layout{bits, format};
    std::vector<std::vector<uint8_t>> blocks(static_cast<size_t>(planes));
    TRgbaPicture picture{w, h, {}};
    for (uint32_t y = 0; y < height; y += blockHeight) {
        const uint32_t rows = std::min(blockHeight, height - y);
        for (uint32_t x = 0; x < width; x += blockWidth) {
            const uint32_t columns = std::min(blockWidth, width - x);
            for (int p = 0; p < planes; ++p) {
                std::vector<uint8_t> &block = blocks[static_cast<size_t>(p)];
                const auto sample = static_cast<uint16_t>(p);
                const uint64_t wanted = rowBytes * (tiled ? blockHeight : rows);
                // A large block is decoded in ever longer leading parts of whole rows, each twice the last:
                // the memory given to it is never more than twice what its data have been found to hold (a
                // few compressed bytes may claim hundreds of megabytes), for at most twice the decoding.
                uint64_t part = std::min(wanted, std::max<uint64_t>(1, FirstPartBytes / rowBytes) * rowBytes);
                for (;;) {
                    block.resize(part == wanted ? std::max(part, libraryBytes) : part);
                    const tmsize_t got =
                        tiled ? TIFFReadEncodedTile(t, TIFFComputeTile(t, x, y, 0, sample), block.data(),
                                                    static_cast<tmsize_t>(block.size()))
                              : TIFFReadEncodedStrip(t, TIFFComputeStrip(t, y, sample), block.data(),
                                                     static_cast<tmsize_t>(block.size()));
                    if (got < 0 || static_cast<uint64_t>(got) < part)
                        Refuse(LibraryError(file, "the picture data are cut short"));
                    if (part == wanted)
                        break;
                    part = std::min(wanted, part * 2);
                }
            }
            // The picture grows as its data arrive, not as its header claims.
            const size_t needed = static_cast<size_t>(y + rows) * width * 4;
            if (picture.Rgba.size() < needed)
                picture.Rgba.resize(needed);
            for (uint32_t r = 0; r < rows; ++r) {
                uint8_t *out = &picture.Rgba[(static_cast<size_t>(y + r) * width + x) * 4];
                const size_t rowStart = static_cast<size_t>(r) * rowBytes;
                for (uint32_t c = 0; c < columns; ++c, out += 4) {
                    auto value = [&](int s) {
                        if (planes > 1)
                            return layout.Value(blocks[static_cast<size_t>(s)].data() + rowStart, c);
                        return layout.Value(blocks[0].data() + rowStart, static_cast<size_t>(c) * perPixel + s);
                    };
                    double rgb[3];
                    if (photometric == PHOTOMETRIC_PALETTE) {
                        const uint8_t *row = blocks[0].data() + rowStart;
                        const size_t index = static_cast<size_t>(layout.Raw(row, static_cast<size_t>(c) * perPixel));
                        for (int k = 0; k < 3; ++k)
                            rgb[k] = eightBitMap ? map[k][index] / 255.0 : map[k][index] / 65535.0;
                    } else if (colours == 1) {
                        const double v = value(0);
                        rgb[0] = rgb[1] = rgb[2] = photometric == PHOTOMETRIC_MINISWHITE ? 1 - v : v;
                    } else if (colours == 3) {
                        for (int k = 0; k < 3; ++k)
                            rgb[k] = value(k);
                    } else {
                        const double black = 1 - std::clamp(value(3), 0.0, 1.0);
                        for (int k = 0; k < 3; ++k)
                            rgb[k] = (1 - std::clamp(value(k), 0.0, 1.0)) * black;
                    }
                    double a = 1;
                    if (alpha >= 0) {
                        a = std::clamp(value(alpha), 0.0, 1.0);
                        if (premultiplied)
                            for (double &v : rgb)
                                v = a > 0 ? v / a : 0;
                    }
                    out[0] = ToByte(rgb[0]);
                    out[1] = ToByte(rgb[1]);
                    out[2] = ToByte(rgb[2]);
                    out[3] = ToByte(a);
                }
            }
        }
    }
    return picture;
}

// Where a pixel of the stored picture (row r, column c, of w x h) is seen, as the Orientation tag says the
// stored rows and columns lie: 2-4 mirror them, 5-8 make the rows the columns.
struct TOrientation {
    uint16_t Value;
    bool Turned() const { return Value >= ORIENTATION_LEFTTOP && Value <= ORIENTATION_LEFTBOT; }
    void Place(size_t r, size_t c, size_t w, size_t h, size_t &x, size_t &y) const {
        switch (Value) {
        case ORIENTATION_TOPRIGHT: x = w - 1 - c, y = r; break;
        case ORIENTATION_BOTRIGHT: x = w - 1 - c, y = h - 1 - r; break;
        case ORIENTATION_BOTLEFT: x = c, y = h - 1 - r; break;
        case ORIENTATION_LEFTTOP: x = r, y = c; break;
        case ORIENTATION_RIGHTTOP: x = h - 1 - r, y = c; break;
        case ORIENTATION_RIGHTBOT: x = h - 1 - r, y = w - 1 - c; break;
        case ORIENTATION_LEFTBOT: x = r, y = w - 1 - c; break;
        default: x = c, y = r; break;
        }
    }
};

// The picture as it is meant to be seen. Only the stored picture is held until it is whole (its data have
// shown it is real); the turned one is then made in blocks that stay in the cache on both sides.
TRgbaPicture Oriented(TRgbaPicture stored, TOrientation orientation) {
    if (orientation.Value <= ORIENTATION_TOPLEFT || orientation.Value > ORIENTATION_LEFTBOT)
        return stored;
    const auto w = static_cast<size_t>(stored.Width), h = static_cast<size_t>(stored.Height);
    TRgbaPicture seen{orientation.Turned() ? stored.Height : stored.Width,
                      orientation.Turned() ? stored.Width : stored.Height,
                      std::vector<uint8_t>(stored.Rgba.size())};
    const auto seenWidth = static_cast<size_t>(seen.Width);
    constexpr size_t Block = 64;
    for (size_t r0 = 0; r0 < h; r0 += Block)
        for (size_t c0 = 0; c0 < w; c0 += Block)
            for (size_t r = r0; r < std::min(h, r0 + Block); ++r)
                for (size_t c = c0; c < std::min(w, c0 + Block); ++c) {
                    size_t x = 0, y = 0;
                    orientation.Place(r, c, w, h, x, y);
                    std::memcpy(&seen.Rgba[(y * seenWidth + x) * 4], &stored.Rgba[(r * w + c) * 4], 4);
                }
    return seen;
}

} // namespace

size_t TMemorySource::ReadAt(uint64_t offset, void *out, size_t count) {
    if (offset >= FSize)
        return 0;
    const size_t n = std::min<size_t>(count, FSize - static_cast<size_t>(offset));
    std::memcpy(out, FData + offset, n);
    return n;
}

TRgbaPicture DecodeTiff(TPictureSource &source) {
    TSourceFile file{&source, source.Size(), 0, {}};
    const std::unique_ptr<TIFFOpenOptions, TOptionsFreer> options(TIFFOpenOptionsAlloc());
    if (!options)
        Refuse("out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), ErrorHandler, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), WarningHandler, &file);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(MaxBlockBytes));
    const std::unique_ptr<TIFF, TTiffCloser> tif(TIFFClientOpenExt("picture", "r", &file, ReadProc, WriteProc,
                                                                   SeekProc, CloseProc, SizeProc, MapProc,
                                                                   UnmapProc, options.get()));
    if (!tif)
        Refuse(LibraryError(file, "the file cannot be opened"));
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    return Oriented(DecodeStored(tif.get(), file), TOrientation{orientation});
}

TRgbaPicture DecodeTiff(const uint8_t *data, size_t size) {
    TMemorySource source(data, size);
    return DecodeTiff(source);
}

} // namespace fmx::codecs
