#include "platform/fmx/gfx/Bitmap.h"

#include "platform/fmx/gfx/BitmapCodecs.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Files.h"
#include "platform/sys/Format.h"
#include "platform/sys/Streams.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

namespace fmx {

int PixelFormatBytes(TPixelFormat format) noexcept {
    static constexpr int bytes[24] = {0, 3, 4, 3, 4, 8, 2, 2, 2, 2, 2, 4,
                                      4, 1, 2, 1, 2, 1, 2, 4, 8, 4, 8, 16};
    const auto i = static_cast<uint8_t>(format);
    return i < 24 ? bytes[i] : 4;
}

TBitmap::TBitmap(int width, int height, TPixelFormat format) : FPixelFormat(format) {
    SetSize(width, height);
}

namespace {

// Where a format of eight bits a channel keeps each channel in a pixel (-1: not kept), or no layout for a
// format of wider, packed or float channels. A framework format (24 on) is four bytes held as BGRA.
struct TChannelLayout {
    int Bytes = 0;
    int R = -1, G = -1, B = -1, A = -1;
    // One grey channel stands for red, green and blue.
    bool Grey = false;
};

std::optional<TChannelLayout> LayoutOf(TPixelFormat format) {
    switch (format) {
    case TPixelFormat::RGB:
        return TChannelLayout{3, 0, 1, 2, -1, false};
    case TPixelFormat::RGBA:
        return TChannelLayout{4, 0, 1, 2, 3, false};
    case TPixelFormat::BGR:
        return TChannelLayout{3, 2, 1, 0, -1, false};
    case TPixelFormat::BGRA:
        return TChannelLayout{4, 2, 1, 0, 3, false};
    case TPixelFormat::L:
        return TChannelLayout{1, 0, 0, 0, -1, true};
    case TPixelFormat::LA:
        return TChannelLayout{2, 0, 0, 0, 1, true};
    case TPixelFormat::A:
        return TChannelLayout{1, -1, -1, -1, 0, false};
    default:
        if (static_cast<uint8_t>(format) >= 24)
            return TChannelLayout{4, 2, 1, 0, 3, false};
        return std::nullopt;
    }
}

// The pixels of `from` in the layout of `to`: each pixel is read as red, green, blue and alpha (a channel
// the format lacks reads 0, alpha 255; grey reads into all three colours) and written back (grey as the
// rounded luma 0.299 R + 0.587 G + 0.114 B). False when either format has no such layout.
bool ConvertPixels(const std::vector<uint8_t> &bits, TPixelFormat from, std::vector<uint8_t> &out,
                   TPixelFormat to, size_t pixels) {
    const std::optional<TChannelLayout> in = LayoutOf(from), on = LayoutOf(to);
    if (!in || !on || bits.size() < pixels * static_cast<size_t>(in->Bytes) ||
        out.size() < pixels * static_cast<size_t>(on->Bytes))
        return false;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t *p = &bits[i * static_cast<size_t>(in->Bytes)];
        const int r = in->R >= 0 ? p[in->R] : 0, g = in->G >= 0 ? p[in->G] : 0, b = in->B >= 0 ? p[in->B] : 0;
        const int a = in->A >= 0 ? p[in->A] : 255;
        uint8_t *q = &out[i * static_cast<size_t>(on->Bytes)];
        if (on->Grey) {
            q[on->R] = static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
        } else {
            if (on->R >= 0)
                q[on->R] = static_cast<uint8_t>(r);
            if (on->G >= 0)
                q[on->G] = static_cast<uint8_t>(g);
            if (on->B >= 0)
                q[on->B] = static_cast<uint8_t>(b);
        }
        if (on->A >= 0)
            q[on->A] = static_cast<uint8_t>(a);
    }
    return true;
}

} // namespace

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format == FPixelFormat)
        return;
    const TPixelFormat from = FPixelFormat;
    std::vector<uint8_t> before = std::move(FBits);
    FPixelFormat = format;
    const size_t pixels = static_cast<size_t>(FWidth) * FHeight;
    FBits.assign(pixels * BytesPerPixel(), 0);
    // The picture stays: converted where both formats have a layout here, its bytes kept where only
    // their sizes agree.
    if (!ConvertPixels(before, from, FBits, format, pixels) && before.size() == FBits.size())
        FBits = std::move(before);
    BitmapChanged();
}

void TBitmap::SetSize(int width, int height) {
    if (width < 0 || height < 0)
        throw sys::EArgumentOutOfRangeException(sys::Format("Invalid bitmap size %d x %d", width, height));
    FWidth = width;
    FHeight = height;
    FBits.assign(static_cast<size_t>(width) * height * BytesPerPixel(), 0);
    BitmapChanged();
}

bool TBitmap::Map(TMapAccess access, TBitmapData &data) {
    if (IsEmpty())
        return false;
    data.Data = FBits.data();
    data.Pitch = Pitch();
    data.Width = FWidth;
    data.Height = FHeight;
    data.PixelFormat = FPixelFormat;
    FMappedForWrite = access != TMapAccess::Read;
    return true;
}

void TBitmap::Unmap(TBitmapData &data) {
    data = TBitmapData{};
    if (FMappedForWrite) {
        FMappedForWrite = false;
        BitmapChanged();
    }
}

void TBitmap::Clear(TAlphaColor color) {
    if (BytesPerPixel() == 4) {
        for (size_t i = 0; i + 3 < FBits.size(); i += 4)
            std::memcpy(&FBits[i], &color, 4); // little-endian ARGB is B, G, R, A in memory
    } else {
        std::fill(FBits.begin(), FBits.end(), 0);
    }
    BitmapChanged();
}

void TBitmap::Assign(const TBitmap &source) {
    if (&source == this)
        return;
    FWidth = source.FWidth;
    FHeight = source.FHeight;
    FPixelFormat = source.FPixelFormat;
    FBitmapScale = source.FBitmapScale;
    FBits = source.FBits;
    BitmapChanged();
}

TAlphaColor TBitmap::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight || BytesPerPixel() != 4)
        return 0;
    TAlphaColor c;
    std::memcpy(&c, &FBits[(static_cast<size_t>(y) * FWidth + x) * 4], 4);
    return c;
}

void TBitmap::SetPixel(int x, int y, TAlphaColor color) {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight || BytesPerPixel() != 4)
        return;
    std::memcpy(&FBits[(static_cast<size_t>(y) * FWidth + x) * 4], &color, 4);
}

void TBitmap::BitmapChanged() {
    if (OnChange)
        OnChange(*this);
}

namespace codecs {

// A picture's header alone decides how much the decoder allocates, and a few bytes can claim gigabytes
// that a JPEG decoder then fills. Nothing larger than the biggest texture every GL 4.3 driver takes is
// decoded.
std::string OversizeReason(int64_t width, int64_t height) {
    if (width <= TBitmap::MaxSide && height <= TBitmap::MaxSide)
        return {};
    return sys::Format("the picture is %d x %d pixels, more than %d a side", width, height, TBitmap::MaxSide);
}

} // namespace codecs

using codecs::OversizeReason;

namespace {

// A stream from its position when the picture was asked for to its end. A file stream reads only the parts
// a decoder asks for.
class TStreamSource final : public codecs::TPictureSource {
public:
    explicit TStreamSource(sys::TStream &stream)
        : FStream(stream), FStart(stream.Position()),
          FSize(static_cast<uint64_t>(std::max<int64_t>(0, stream.Size() - FStart))) {}
    uint64_t Size() const override { return FSize; }
    size_t ReadAt(uint64_t offset, void *out, size_t count) override {
        if (offset >= FSize)
            return 0;
        count = static_cast<size_t>(std::min<uint64_t>(count, FSize - offset));
        FStream.SetPosition(FStart + static_cast<int64_t>(offset));
        return static_cast<size_t>(FStream.Read(out, static_cast<int64_t>(count)));
    }

private:
    sys::TStream &FStream;
    int64_t FStart;
    uint64_t FSize;
};

// The general image decoder reading a source that is not in memory through its callbacks; a read that
// fails ends the data for it, and the reason is kept (nothing may be thrown through the decoder).
struct TStbReader {
    codecs::TPictureSource &Source;
    uint64_t Position = 0;
    std::string Error;

    static int Read(void *user, char *data, int size) {
        auto *reader = static_cast<TStbReader *>(user);
        if (size <= 0 || !reader->Error.empty())
            return 0;
        try {
            const size_t got = reader->Source.ReadAt(reader->Position, data, static_cast<size_t>(size));
            reader->Position += got;
            return static_cast<int>(got);
        } catch (const sys::Exception &e) {
            reader->Error = e.Message();
        } catch (const std::bad_alloc &) {
            reader->Error = sys::SysErrorMessage(ENOMEM);
        }
        return 0;
    }
    static void Skip(void *user, int n) {
        auto *reader = static_cast<TStbReader *>(user);
        reader->Position = n < 0 && reader->Position < static_cast<uint64_t>(-static_cast<int64_t>(n))
                               ? 0
                               : reader->Position + static_cast<uint64_t>(static_cast<int64_t>(n));
    }
    static int Eof(void *user) {
        auto *reader = static_cast<TStbReader *>(user);
        return reader->Position >= reader->Source.Size() || !reader->Error.empty();
    }
    static constexpr stbi_io_callbacks Callbacks{&Read, &Skip, &Eof};
};

// A decoded picture: one of the own decoders' or one the general decoder allocated.
struct TDecoded {
    codecs::TRgbaPicture Own;
    std::unique_ptr<stbi_uc, void (*)(void *)> General{nullptr, stbi_image_free};
    int Width = 0, Height = 0;
    const uint8_t *Rgba() const { return General ? General.get() : Own.Rgba.data(); }
};

// Decodes the picture a source holds; raises sys::EConvertError with the reason alone (the callers say what
// they read), or the source's own error when its bytes cannot be read.
TDecoded Decode(codecs::TPictureSource &source) {
    uint8_t head[4] = {};
    const size_t got = source.ReadAt(0, head, sizeof head);
    TDecoded decoded;
    // TIFF and BMP files go to the decoders of their own.
    if (codecs::LooksLikeTiff(head, got) || codecs::LooksLikeBmp(head, got)) {
        decoded.Own = codecs::LooksLikeTiff(head, got) ? codecs::DecodeTiff(source) : codecs::DecodeBmp(source);
        decoded.Width = decoded.Own.Width;
        decoded.Height = decoded.Own.Height;
        return decoded;
    }
    const uint64_t size = source.Size();
    int channels = 0;
    if (const uint8_t *memory = source.Memory()) {
        if (size == 0)
            throw sys::EConvertError("no data");
        // Every refusal says why: the decoder gives no reason for data it was never handed.
        if (size > static_cast<uint64_t>(INT32_MAX))
            throw sys::EConvertError(sys::Format("%u bytes are more than the decoder reads (%d)", size, INT32_MAX));
        if (stbi_info_from_memory(memory, static_cast<int>(size), &decoded.Width, &decoded.Height, &channels))
            if (const std::string reason = OversizeReason(decoded.Width, decoded.Height); !reason.empty())
                throw sys::EConvertError(reason);
        decoded.General.reset(stbi_load_from_memory(memory, static_cast<int>(size), &decoded.Width,
                                                    &decoded.Height, &channels, 4));
        if (!decoded.General)
            throw sys::EConvertError(stbi_failure_reason() ? stbi_failure_reason()
                                                           : "the data are no picture the decoder knows");
        return decoded;
    }
    TStbReader probe{source, 0, {}};
    const bool known = stbi_info_from_callbacks(&TStbReader::Callbacks, &probe, &decoded.Width, &decoded.Height,
                                                &channels) != 0;
    if (!probe.Error.empty())
        throw sys::EConvertError(probe.Error);
    if (known)
        if (const std::string reason = OversizeReason(decoded.Width, decoded.Height); !reason.empty())
            throw sys::EConvertError(reason);
    TStbReader reader{source, 0, {}};
    decoded.General.reset(
        stbi_load_from_callbacks(&TStbReader::Callbacks, &reader, &decoded.Width, &decoded.Height, &channels, 4));
    if (!reader.Error.empty())
        throw sys::EConvertError(reader.Error);
    if (!decoded.General)
        throw sys::EConvertError(size == 0                ? "no data"
                                 : stbi_failure_reason() ? stbi_failure_reason()
                                                          : "the data are no picture the decoder knows");
    return decoded;
}

// Decodes the source and hands the picture to `take`; every refusal says the picture cannot be decoded, and
// why.
template <class Take> void DecodeInto(codecs::TPictureSource &source, Take take) {
    try {
        take(Decode(source));
    } catch (const sys::EConvertError &e) {
        throw sys::EConvertError("Cannot decode the picture: " + e.Message());
    } catch (const std::bad_alloc &) {
        throw sys::EConvertError("Cannot decode the picture: " + sys::SysErrorMessage(ENOMEM));
    }
}

} // namespace

void TBitmap::LoadFromFile(const std::string &fileName) {
    // The stream refuses, with the system's reason, what is no regular file: opening a pipe would wait for a
    // writer and a device may never end.
    sys::TFileStream file(fileName, sys::fmOpenRead | sys::fmShareDenyNone);
    try {
        TStreamSource source(file);
        const TDecoded decoded = Decode(source);
        TakeRGBA(decoded.Rgba(), decoded.Width, decoded.Height);
    } catch (const sys::EConvertError &e) {
        throw sys::EFOpenError(sys::Format(sys::texts::SFOpenError, fileName, e.Message()));
    } catch (const sys::EReadError &e) {
        throw sys::EFOpenError(e.Message());
    } catch (const std::bad_alloc &) {
        throw sys::EFOpenError(sys::Format(sys::texts::SFOpenError, fileName, sys::SysErrorMessage(ENOMEM)));
    }
}

void TBitmap::LoadFromStream(sys::TStream &stream) {
    TStreamSource source(stream);
    DecodeInto(source, [&](const TDecoded &decoded) { TakeRGBA(decoded.Rgba(), decoded.Width, decoded.Height); });
}

void TBitmap::LoadFromMemory(const void *data, size_t size) {
    codecs::TMemorySource source(static_cast<const uint8_t *>(data), size);
    DecodeInto(source, [&](const TDecoded &decoded) { TakeRGBA(decoded.Rgba(), decoded.Width, decoded.Height); });
}

void TBitmap::TakeRGBA(const uint8_t *rgba, int width, int height) {
    // The new pixels are made in full before anything of the old picture changes.
    const size_t count = static_cast<size_t>(width) * height;
    std::vector<uint8_t> bits(count * 4);
    for (size_t i = 0; i < count; ++i) {
        bits[i * 4 + 0] = rgba[i * 4 + 2];
        bits[i * 4 + 1] = rgba[i * 4 + 1];
        bits[i * 4 + 2] = rgba[i * 4 + 0];
        bits[i * 4 + 3] = rgba[i * 4 + 3];
    }
    FPixelFormat = TPixelFormat::BGRA;
    FWidth = width;
    FHeight = height;
    FBits = std::move(bits);
    BitmapChanged();
}

namespace {

// The name's extension in lower case, without its dot; empty when the file name has none.
std::string LowerExtension(const std::string &fileName) {
    const size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || fileName.find('/', dot) != std::string::npos)
        return "";
    std::string extension = fileName.substr(dot + 1);
    for (char &c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

} // namespace

void TBitmap::SaveToFile(const std::string &fileName) const {
    // The encoder follows the extension: a file another program opens by its name must hold what it says.
    const std::string extension = LowerExtension(fileName);
    if (extension == "jpg" || extension == "jpeg") {
        SaveToJpegFile(fileName);
        return;
    }
    if (extension == "png") {
        std::vector<uint8_t> encoded;
        try {
            encoded = EncodePng();
        } catch (const sys::Exception &e) {
            throw sys::EFCreateError(sys::Format(sys::texts::SFCreateError, fileName, e.Message()));
        }
        sys::SaveFileSafely(fileName, [&](sys::TStream &file) {
            file.WriteBuffer(encoded.data(), static_cast<int64_t>(encoded.size()));
        });
        return;
    }
    if (extension != "bmp")
        throw sys::EFCreateError(sys::Format(
            sys::texts::SFCreateError, fileName,
            (extension.empty() ? std::string("The name has no extension")
                               : "No picture format is written as \"." + extension + "\"") +
                " (a picture is saved as .png, .bmp, .jpg or .jpeg)"));
    const uint32_t imageSize = static_cast<uint32_t>(FWidth) * FHeight * 4;
    uint8_t header[54] = {'B', 'M'};
    auto put32 = [&](int at, uint32_t v) { std::memcpy(header + at, &v, 4); };
    auto put16 = [&](int at, uint16_t v) { std::memcpy(header + at, &v, 2); };
    put32(2, 54 + imageSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(FWidth));
    put32(22, static_cast<uint32_t>(-FHeight)); // negative height: rows from the top
    put16(26, 1);
    put16(28, 32);
    put32(34, imageSize);
    // A save that fails (a full disk) leaves the file that was there as it was, not cut short.
    sys::SaveFileSafely(fileName, [&](sys::TStream &file) {
        file.WriteBuffer(header, sizeof header);
        if (BytesPerPixel() == 4)
            file.WriteBuffer(FBits.data(), static_cast<int64_t>(FBits.size()));
    });
}

void TBitmap::SaveToJpegFile(const std::string &fileName) const {
    // The whole image is encoded in memory first, so a failing encoder leaves no file behind.
    std::vector<uint8_t> rgb(static_cast<size_t>(FWidth) * FHeight * 3);
    if (BytesPerPixel() == 4)
        for (size_t i = 0, n = static_cast<size_t>(FWidth) * FHeight; i < n; ++i) {
            rgb[3 * i] = FBits[4 * i + 2];
            rgb[3 * i + 1] = FBits[4 * i + 1];
            rgb[3 * i + 2] = FBits[4 * i];
        }
    std::vector<uint8_t> encoded;
    const auto append = [](void *context, void *data, int size) {
        auto *out = static_cast<std::vector<uint8_t> *>(context);
        out->insert(out->end(), static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
    };
    if (FWidth <= 0 || FHeight <= 0 ||
        !stbi_write_jpg_to_func(append, &encoded, FWidth, FHeight, 3, rgb.data(), JpegQuality))
        throw sys::EWriteError(sys::Format(sys::texts::SFCreateError, fileName, "JPEG encoding failed"));
    sys::SaveFileSafely(fileName, [&](sys::TStream &file) {
        file.WriteBuffer(encoded.data(), static_cast<int64_t>(encoded.size()));
    });
}

std::vector<uint8_t> TBitmap::EncodePng() const {
    if (FWidth <= 0 || FHeight <= 0 || BytesPerPixel() != 4)
        throw sys::EWriteError("PNG encoding failed: no 32-bit picture");
    std::vector<uint8_t> rgba(FBits.size());
    for (size_t i = 0; i + 3 < FBits.size(); i += 4) {
        rgba[i] = FBits[i + 2];
        rgba[i + 1] = FBits[i + 1];
        rgba[i + 2] = FBits[i];
        rgba[i + 3] = FBits[i + 3];
    }
    std::vector<uint8_t> encoded;
    const auto append = [](void *context, void *data, int size) {
        auto *out = static_cast<std::vector<uint8_t> *>(context);
        out->insert(out->end(), static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
    };
    if (!stbi_write_png_to_func(append, &encoded, FWidth, FHeight, 4, rgba.data(), FWidth * 4))
        throw sys::EWriteError("PNG encoding failed");
    return encoded;
}

} // namespace fmx
