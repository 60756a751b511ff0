#include "lib/formats/Velmora.Imaging.TGA.h"

#include "lib/formats/Velmora.Imaging.Formats.h"

#include <algorithm>
#include <bitset>
#include <cstring>

namespace velmora {

const TImageFormatSet TargaSupportedFormats = {ifIndex8, ifGray8, ifA1R5G5B5, ifR8G8B8, ifA8R8G8B8};

namespace {

enum : uint8_t {
    TargaNoImage = 0,
    TargaColorMapped = 1,
    TargaTrueColor = 2,
    TargaGray = 3,
    TargaRLEFlag = 8,
};

constexpr int32_t TargaMaxSize = 32767;
constexpr uint16_t TargaExtensionSize = 495;
constexpr char TargaSignature[16] = {'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I',
                                     'O', 'N', '-', 'X', 'F', 'I', 'L', 'E'};
constexpr int32_t MaxPacketPixels = 128;

PImageFormatInfo Info(TImageFormat Format) {
    return ImageFormatInfos[static_cast<size_t>(Format)];
}

TImageFormat FormatFromPixelSize(int32_t PixelSize) {
    switch (PixelSize) {
    case 8:
        return ifGray8;
    case 15:
        return ifX1R5G5B5;
    case 16:
        return ifA1R5G5B5;
    case 24:
        return ifR8G8B8;
    case 32:
        return ifA8R8G8B8;
    default:
        return ifUnknown;
    }
}

TImageFormat FormatFromHeader(const TTargaHeader &Hdr) {
    switch (Hdr.ImageType) {
    case TargaColorMapped:
    case TargaColorMapped | TargaRLEFlag:
        // Indices of another width than a byte would be read as garbage: such a file names no format here.
        return Hdr.PixelSize == 8 ? ifIndex8 : ifUnknown;
    case TargaTrueColor:
    case TargaTrueColor | TargaRLEFlag:
        if (Hdr.PixelSize != 8) {
            const TImageFormat format = FormatFromPixelSize(Hdr.PixelSize);
            if (format != ifUnknown)
                return format;
        }
        break;
    case TargaGray:
    case TargaGray | TargaRLEFlag:
        // Sixteen bits are a gray byte followed by an alpha byte; read as Gray8 they gave half the image.
        return Hdr.PixelSize == 8 ? ifGray8 : Hdr.PixelSize == 16 ? ifA8Gray8 : ifUnknown;
    }
    return FormatFromPixelSize(Hdr.PixelSize);
}

// Bytes of one colour-map entry: 15-bit entries take two bytes, their top bit unused.
inline int32_t EntryBytes(int32_t EntrySize) {
    return (EntrySize + 7) / 8;
}

// A 5-bit channel as a byte, its bits repeated so that 31 is 255.
inline uint8_t Expand5(uint32_t v) {
    return static_cast<uint8_t>((v << 3) | (v >> 2));
}

// Fills the palette from the file's colour-map entries of EntryBytes each. The map's first entry is index
// First: a pixel value names the entry at its value less First. The top bit of a 16-bit entry is alpha only
// when the header declares alpha bits; otherwise it is an unused attribute and the entry is opaque.
void ReadPalette(const uint8_t *Map, int32_t First, int32_t Entries, int32_t EntryBytes, bool Alpha,
                 TColor32Rec *Palette) {
    for (int32_t i = 0; i < std::min(Entries, 256 - First); ++i) {
        const uint8_t *e = Map + static_cast<size_t>(i) * EntryBytes;
        TColor32Rec &c = Palette[First + i];
        switch (EntryBytes) {
        case 2: {
            const uint16_t v = static_cast<uint16_t>(e[0] | e[1] << 8);
            c.B = Expand5(v & 0x1F);
            c.G = Expand5((v >> 5) & 0x1F);
            c.R = Expand5((v >> 10) & 0x1F);
            c.A = !Alpha || (v & 0x8000) ? 255 : 0;
            break;
        }
        case 3:
            c.B = e[0];
            c.G = e[1];
            c.R = e[2];
            c.A = 255;
            break;
        case 4:
            c.B = e[0];
            c.G = e[1];
            c.R = e[2];
            c.A = e[3];
            break;
        default:
            break;
        }
    }
}

// Expands run-length packets of Src into NumPixels pixels of Bpp bytes at Dest. A packet never writes past
// the last pixel and never reads past SrcSize. Returns the source bytes used, or -1 when they ran out;
// Decoded tells how many pixels were complete by then.
int64_t DecodeRLE(const uint8_t *Src, int64_t SrcSize, uint8_t *Dest, int64_t NumPixels, int32_t Bpp,
                  int64_t &Decoded) {
    int64_t s = 0;
    int64_t &done = Decoded;
    done = 0;
    const auto bpp = static_cast<size_t>(Bpp);
    while (done < NumPixels) {
        if (s >= SrcSize)
            return -1;
        const uint8_t h = Src[s++];
        const int64_t count = std::min<int64_t>((h & 0x7F) + 1, NumPixels - done);
        if (h & 0x80) {
            if (s + Bpp > SrcSize)
                return -1;
            for (int64_t i = 0; i < count; ++i)
                std::memcpy(Dest + static_cast<size_t>(done + i) * bpp, Src + s, bpp);
            s += Bpp;
        } else {
            const int64_t bytes = count * Bpp;
            if (s + bytes > SrcSize)
                return -1;
            std::memcpy(Dest + static_cast<size_t>(done) * bpp, Src + s, static_cast<size_t>(bytes));
            // Pixels of a literal packet that the image has no room for are still part of the data.
            s += ((h & 0x7F) + 1) * int64_t{Bpp};
            s = std::min(s, SrcSize);
        }
        done += count;
    }
    return s;
}

// Reverses the order of the pixels in every row (files stored right to left).
void MirrorColumns(TImageData &Image) {
    const auto bpp = static_cast<size_t>(Info(Image.Format)->BytesPerPixel);
    const auto width = static_cast<size_t>(Image.Width);
    auto *bits = static_cast<uint8_t *>(Image.Bits);
    uint8_t pixel[4];
    for (int32_t y = 0; y < Image.Height; ++y) {
        uint8_t *row = bits + static_cast<size_t>(y) * width * bpp;
        for (size_t l = 0, r = width - 1; l < r; ++l, --r) {
            std::memcpy(pixel, row + l * bpp, bpp);
            std::memcpy(row + l * bpp, row + r * bpp, bpp);
            std::memcpy(row + r * bpp, pixel, bpp);
        }
    }
}

// Every pixel of a colour-mapped image must name an entry of the map: First up to First + Entries - 1.
void CheckIndices(const TImageData &Image, int32_t First, int32_t Entries) {
    const auto *bits = static_cast<const uint8_t *>(Image.Bits);
    for (int32_t i = 0; i < Image.Size; ++i)
        if (bits[i] < First || bits[i] >= First + Entries)
            RaiseImaging(texts::STargaIndexOutsideMap, bits[i], First, First + Entries - 1);
}

// Skips an extension area and a footer that follow the pixel data directly.
void SkipTrailer(TImagingHandle Handle) {
    bool found;
    do {
        found = false;
        uint16_t size = 0;
        const int32_t read = IO.Read(Handle, &size, sizeof(size));
        if (read == static_cast<int32_t>(sizeof(size)) && size == TargaExtensionSize) {
            IO.Seek(Handle, TargaExtensionSize - sizeof(size), smFromCurrent);
            found = true;
        } else {
            IO.Seek(Handle, -read, smFromCurrent);
        }
        TTargaFooter footer{};
        const int32_t footerRead = IO.Read(Handle, &footer, sizeof(footer));
        if (footerRead == static_cast<int32_t>(sizeof(footer)) &&
            std::memcmp(footer.Signature, TargaSignature, sizeof(TargaSignature)) == 0)
            found = true;
        else
            IO.Seek(Handle, -footerRead, smFromCurrent);
    } while (found && !IO.Eof(Handle));
}

} // namespace

void EncodeTargaRLERow(const uint8_t *Row, int32_t Width, int32_t Bpp, std::vector<uint8_t> &Dest) {
    const auto bpp = static_cast<size_t>(Bpp);
    auto same = [&](int32_t a, int32_t b) {
        return std::memcmp(Row + static_cast<size_t>(a) * bpp, Row + static_cast<size_t>(b) * bpp, bpp) == 0;
    };
    int32_t x = 0;
    while (x < Width) {
        if (x + 1 < Width && same(x, x + 1)) {
            int32_t n = 2;
            while (n < MaxPacketPixels && x + n < Width && same(x, x + n))
                ++n;
            Dest.push_back(static_cast<uint8_t>(0x80 | (n - 1)));
            Dest.insert(Dest.end(), Row + static_cast<size_t>(x) * bpp,
                        Row + static_cast<size_t>(x + 1) * bpp);
            x += n;
        } else {
            // Literal pixels up to the first pair of equal neighbours.
            int32_t n = 1;
            while (n < MaxPacketPixels && x + n < Width && !(x + n + 1 < Width && same(x + n, x + n + 1)))
                ++n;
            Dest.push_back(static_cast<uint8_t>(n - 1));
            Dest.insert(Dest.end(), Row + static_cast<size_t>(x) * bpp,
                        Row + static_cast<size_t>(x + n) * bpp);
            x += n;
        }
    }
}

TTargaFileFormat::TTargaFileFormat() {
    FName = "Truevision Targa Image";
    FCanLoad = true;
    FCanSave = true;
    FIsMultiImageFormat = false;
    FSupportedFormats = TargaSupportedFormats;
    AddMasks("*.tga");
    RegisterOwnOption(ImagingTargaRLE, FUseRLE);
}

bool TTargaFileFormat::TestFormat(TImagingHandle Handle) {
    if (!Handle)
        return false;
    TTargaHeader hdr{};
    const int32_t read = IO.Read(Handle, &hdr, sizeof(hdr));
    IO.Seek(Handle, -read, smFromCurrent);
    auto oneOf = [](int32_t v, std::initializer_list<int32_t> set) {
        return std::find(set.begin(), set.end(), v) != set.end();
    };
    return read == static_cast<int32_t>(sizeof(hdr)) && oneOf(hdr.ImageType, {0, 1, 2, 3, 9, 10, 11}) &&
           oneOf(hdr.PixelSize, {1, 8, 15, 16, 24, 32}) && oneOf(hdr.ColorEntrySize, {0, 15, 16, 24, 32});
}

bool TTargaFileFormat::LoadData(TImagingHandle Handle, TDynImageDataArray &Images, bool) {
    TTargaHeader hdr{};
    const int32_t read = IO.Read(Handle, &hdr, sizeof(hdr));
    if (read != static_cast<int32_t>(sizeof(hdr)))
        RaiseImaging(texts::STargaTruncatedHeader, read);
    IO.Seek(Handle, hdr.IDLength, smFromCurrent);

    const TImageFormat format = FormatFromHeader(hdr);
    // The sizes are signed 16-bit values: 0 and anything above 32767 name no image.
    if (hdr.Width == 0 || hdr.Height == 0 || hdr.Width > TargaMaxSize || hdr.Height > TargaMaxSize)
        RaiseImaging(texts::STargaInvalidSize, hdr.Width, hdr.Height);
    if (format == ifUnknown)
        RaiseImaging(texts::STargaNoFormat, hdr.ImageType, hdr.PixelSize);
    const PImageFormatInfo info = Info(format);
    const int32_t bpp = info->BytesPerPixel;
    const int64_t numPixels = int64_t{hdr.Width} * hdr.Height;
    const int64_t size = numPixels * bpp;
    const bool colorMapped =
        hdr.ImageType == TargaColorMapped || hdr.ImageType == (TargaColorMapped | TargaRLEFlag);
    const bool rle =
        hdr.ImageType >= (TargaColorMapped | TargaRLEFlag) && hdr.ImageType <= (TargaGray | TargaRLEFlag);

    int64_t left = GetBytesLeft(Handle);
    std::vector<uint8_t> colorMap;
    if (hdr.ColorMapType == 1) {
        const int64_t mapBytes = int64_t{hdr.ColorMapLength} * EntryBytes(hdr.ColorEntrySize);
        if (mapBytes > left)
            RaiseImaging(texts::STargaColorMapTruncated, mapBytes, left);
        if (colorMapped) {
            colorMap.resize(static_cast<size_t>(mapBytes));
            IO.Read(Handle, colorMap.data(), static_cast<int32_t>(mapBytes));
        } else {
            IO.Seek(Handle, mapBytes, smFromCurrent);
        }
        left -= mapBytes;
    }

    // The data must be able to hold the image before it is allocated: raw pixels, or for run-length data
    // at least one packet of 128 pixels per header byte and pixel.
    const int64_t minBytes = rle ? (numPixels + MaxPacketPixels - 1) / MaxPacketPixels * (1 + bpp)
                             : hdr.ImageType <= TargaGray ? size
                                                          : 0;
    if (minBytes > left)
        RaiseImaging(texts::STargaDataTruncated, minBytes, left);

    // A colour-mapped image needs the map its pixels name; a header may name entries without announcing one.
    if (colorMapped && colorMap.empty())
        RaiseImaging(texts::STargaNoColorMap);
    const int32_t alphaBits = hdr.Desc & 0x0F;

    Images.emplace_back();
    TImageData &image = Images.front();
    NewImage(hdr.Width, hdr.Height, format, image);
    if (colorMapped)
        ReadPalette(colorMap.data(), hdr.ColorMapOff, hdr.ColorMapLength, EntryBytes(hdr.ColorEntrySize),
                    alphaBits > 0 && hdr.ColorEntrySize == 16, image.Palette);

    if (hdr.ImageType <= TargaGray) {
        const int32_t got = IO.Read(Handle, image.Bits, image.Size);
        if (got != image.Size)
            RaiseImaging(texts::STargaDataTruncated, image.Size, got);
    } else if (rle) {
        // The longest encoding is one header byte per pixel; read no more than that or the file holds.
        const int64_t ahead = std::min({left, size + numPixels, int64_t{INT32_MAX}});
        std::vector<uint8_t> packed(static_cast<size_t>(ahead));
        const int32_t got = IO.Read(Handle, packed.data(), static_cast<int32_t>(ahead));
        int64_t decoded = 0;
        const int64_t used =
            DecodeRLE(packed.data(), got, static_cast<uint8_t *>(image.Bits), numPixels, bpp, decoded);
        if (used < 0)
            RaiseImaging(texts::STargaRLETruncated, decoded, numPixels);
        IO.Seek(Handle, used - got, smFromCurrent);
    }

    if (colorMapped)
        CheckIndices(image, hdr.ColorMapOff, std::min<int32_t>(hdr.ColorMapLength, 256 - hdr.ColorMapOff));
    // A header that declares the alpha bit keeps it even when every pixel is transparent; one that declares
    // none has alpha only when some pixel sets the bit (writers that set it without declaring it).
    if (image.Format == ifA1R5G5B5 && alphaBits == 0 &&
        !Has16BitImageAlpha(image.Width * image.Height, static_cast<const uint16_t *>(image.Bits)))
        image.Format = ifX1R5G5B5;
    SkipTrailer(Handle);
    // Bit 5 clear: the rows are stored bottom up; bit 4 set: the columns are stored right to left. The
    // bits around them (alpha depth, interleaving) do not change the order.
    if (!(hdr.Desc & 0x20))
        FlipImage(image);
    if (hdr.Desc & 0x10)
        MirrorColumns(image);
    return true;
}

bool TTargaFileFormat::SaveData(TImagingHandle Handle, const TDynImageDataArray &Images, int32_t Index) {
    TCompatibleImage compatible;
    if (!MakeCompatible(Images[static_cast<size_t>(Index)], compatible.Image, compatible.MustBeFreed))
        return false;
    const TImageData &image = compatible.Image;
    const PImageFormatInfo info = Info(image.Format);

    // A palette whose used entries are all opaque is written with 24-bit entries; one with translucent
    // entries in use with 32-bit entries and 8 alpha bits declared, so its alpha comes back.
    bool paletteAlpha = false;
    if (info->PaletteEntries > 0) {
        const auto *bits = static_cast<const uint8_t *>(image.Bits);
        std::bitset<256> used;
        for (int32_t i = 0; i < image.Size; ++i)
            used.set(bits[i]);
        for (int32_t i = 0; i < info->PaletteEntries && !paletteAlpha; ++i)
            paletteAlpha = used.test(static_cast<size_t>(i)) && image.Palette[i].A != 255;
    }
    TTargaHeader hdr{};
    hdr.ColorMapType = info->PaletteEntries > 0 ? 1 : 0;
    hdr.ColorMapLength = static_cast<uint16_t>(info->PaletteEntries);
    hdr.ColorEntrySize = info->PaletteEntries > 0 ? (paletteAlpha ? 32 : 24) : 0;
    hdr.Width = static_cast<uint16_t>(image.Width);
    hdr.Height = static_cast<uint16_t>(image.Height);
    hdr.PixelSize = static_cast<uint8_t>(info->BytesPerPixel * 8);
    hdr.Desc = image.Format == ifA8R8G8B8 || paletteAlpha ? 0x28 : image.Format == ifA1R5G5B5 ? 0x21 : 0x20;
    hdr.ImageType = info->IsIndexed ? TargaColorMapped : info->HasGrayChannel ? TargaGray : TargaTrueColor;
    if (FUseRLE)
        hdr.ImageType |= TargaRLEFlag;
    // Readers take the size fields as signed 16-bit values.
    if (image.Width > TargaMaxSize || image.Height > TargaMaxSize)
        return false;
    if (!WriteExact(Handle, &hdr, sizeof(hdr)))
        return false;

    if (info->PaletteEntries > 0) {
        std::vector<uint8_t> map;
        map.reserve(static_cast<size_t>(info->PaletteEntries) * 4);
        for (int32_t i = 0; i < info->PaletteEntries; ++i) {
            const TColor32Rec &c = image.Palette[i];
            map.insert(map.end(), {c.B, c.G, c.R});
            if (paletteAlpha)
                map.push_back(c.A);
        }
        if (!WriteExact(Handle, map.data(), static_cast<int64_t>(map.size())))
            return false;
    }

    if (!FUseRLE)
        return WriteExact(Handle, image.Bits, image.Size);
    // Worst case is one header byte per pixel on top of the pixels themselves.
    std::vector<uint8_t> packed;
    packed.reserve(static_cast<size_t>(image.Size) + static_cast<size_t>(image.Width) * image.Height);
    const auto pitch = static_cast<size_t>(image.Width) * info->BytesPerPixel;
    for (int32_t y = 0; y < image.Height; ++y)
        EncodeTargaRLERow(static_cast<const uint8_t *>(image.Bits) + y * pitch, image.Width,
                          info->BytesPerPixel, packed);
    return WriteExact(Handle, packed.data(), static_cast<int64_t>(packed.size()));
}

void TTargaFileFormat::ConvertToSupported(TImageData &Image, const TImageFormatInfo &Info) {
    TImageFormat target;
    if (Info.HasGrayChannel)
        target = Info.HasAlphaChannel ? ifA8R8G8B8 : ifGray8;
    else if (Info.IsIndexed)
        target = ifIndex8;
    else if (Info.HasAlphaChannel)
        target = ifA8R8G8B8;
    else if (Info.UsePixelFormat)
        target = ifA1R5G5B5;
    else
        target = ifR8G8B8;
    ConvertImage(Image, target);
}

void InitializeTargaModule() {
    RegisterImageFileFormat<TTargaFileFormat>();
}

} // namespace velmora
