#include "platform/fmx/gfx/Bitmap.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Files.h"
#include "platform/sys/Format.h"
#include "platform/sys/Streams.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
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

namespace {

// A picture's header alone decides how much the decoder allocates, and a few bytes can claim gigabytes
// that a JPEG decoder then fills. Nothing larger than the biggest texture every GL 4.3 driver takes is
// decoded: its reason, or empty for a picture of an acceptable size.
std::string OversizeReason(int width, int height) {
    if (width <= TBitmap::MaxSide && height <= TBitmap::MaxSide)
        return {};
    return sys::Format("the picture is %d x %d pixels, more than %d a side", width, height, TBitmap::MaxSide);
}

} // namespace

void TBitmap::LoadFromFile(const std::string &fileName) {
    // Only regular files hold images: opening a pipe waits for a writer and a device may never end, so
    // either would block the caller. They are refused like a file that cannot be opened.
    if (!sys::IsRegularFile(fileName) && (sys::FileExists(fileName) || sys::DirectoryExists(fileName)))
        throw sys::EFOpenError(
            sys::Format(sys::texts::SFOpenError, fileName, std::string(sys::texts::SNotARegularFile)));
    int width = 0, height = 0, channels = 0;
    if (stbi_info(fileName.c_str(), &width, &height, &channels))
        if (const std::string reason = OversizeReason(width, height); !reason.empty())
            throw sys::EFOpenError(sys::Format(sys::texts::SFOpenError, fileName, reason));
    std::unique_ptr<stbi_uc, void (*)(void *)> pixels(
        stbi_load(fileName.c_str(), &width, &height, &channels, 4), stbi_image_free);
    if (!pixels)
        throw sys::EFOpenError(sys::Format(sys::texts::SFOpenError, fileName,
                                           std::string(stbi_failure_reason() ? stbi_failure_reason() : "")));
    TakeRGBA(pixels.get(), width, height);
}

void TBitmap::LoadFromMemory(const void *data, size_t size) {
    int width = 0, height = 0, channels = 0;
    if (size > 0 && size <= static_cast<size_t>(INT32_MAX) &&
        stbi_info_from_memory(static_cast<const stbi_uc *>(data), static_cast<int>(size), &width, &height,
                              &channels))
        if (const std::string reason = OversizeReason(width, height); !reason.empty())
            throw sys::EConvertError("Cannot decode the picture: " + reason);
    std::unique_ptr<stbi_uc, void (*)(void *)> pixels(
        size > 0 && size <= static_cast<size_t>(INT32_MAX)
            ? stbi_load_from_memory(static_cast<const stbi_uc *>(data), static_cast<int>(size), &width,
                                    &height, &channels, 4)
            : nullptr,
        stbi_image_free);
    if (!pixels) {
        // Every refusal says why: the decoder gives no reason for data it was never handed.
        std::string reason = size == 0 ? "no data" : stbi_failure_reason() ? stbi_failure_reason() : "";
        if (size > static_cast<size_t>(INT32_MAX))
            reason = sys::Format("%u bytes are more than the decoder reads (%d)", size, INT32_MAX);
        else if (reason.empty())
            reason = "the data are no picture the decoder knows";
        throw sys::EConvertError("Cannot decode the picture: " + reason);
    }
    TakeRGBA(pixels.get(), width, height);
}

void TBitmap::TakeRGBA(const uint8_t *rgba, int width, int height) {
    FPixelFormat = TPixelFormat::BGRA;
    FWidth = width;
    FHeight = height;
    const size_t count = static_cast<size_t>(width) * height;
    FBits.resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
        FBits[i * 4 + 0] = rgba[i * 4 + 2];
        FBits[i * 4 + 1] = rgba[i * 4 + 1];
        FBits[i * 4 + 2] = rgba[i * 4 + 0];
        FBits[i * 4 + 3] = rgba[i * 4 + 3];
    }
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
