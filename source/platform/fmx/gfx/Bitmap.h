// The platform's bitmap: CPU pixels in one of the platform pixel formats (32-bit BGRA by default), with
// mapping for direct access and a change notification on every change, resizes included.
#pragma once

#include "platform/fmx/math/AlphaColor.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sys {
class TStream;
}

namespace fmx {

// The platform's bitmap pixel formats; the framework's extended formats share the first 24 numbers.
enum class TPixelFormat : uint8_t {
    None = 0,
    RGB = 1,
    RGBA = 2,
    BGR = 3,
    BGRA = 4,
    RGBA16 = 5,
    BGR_565 = 6,
    BGRA4 = 7,
    BGR4 = 8,
    BGR5_A1 = 9,
    BGR5 = 10,
    BGR10_A2 = 11,
    RGB10_A2 = 12,
    L = 13,
    LA = 14,
    LA4 = 15,
    L16 = 16,
    A = 17,
    R16F = 18,
    RG16F = 19,
    RGBA16F = 20,
    R32F = 21,
    RG32F = 22,
    RGBA32F = 23
};

// Bytes of one pixel of a platform format; 0 for formats without a CPU layout here.
int PixelFormatBytes(TPixelFormat format) noexcept;

enum class TMapAccess : uint8_t { Read, Write, ReadWrite };

struct TBitmapData {
    uint8_t *Data = nullptr;
    int Pitch = 0;
    int Width = 0;
    int Height = 0;
    TPixelFormat PixelFormat = TPixelFormat::None;
    uint8_t *GetScanline(int row) const { return Data + static_cast<std::ptrdiff_t>(row) * Pitch; }
};

class TBitmap {
public:
    TBitmap() = default;
    TBitmap(int width, int height, TPixelFormat format = TPixelFormat::BGRA);
    virtual ~TBitmap() = default;
    TBitmap(const TBitmap &) = delete;
    TBitmap &operator=(const TBitmap &) = delete;

    int Width() const noexcept { return FWidth; }
    int Height() const noexcept { return FHeight; }
    bool IsEmpty() const noexcept { return FWidth == 0 || FHeight == 0; }
    TPixelFormat PixelFormat() const noexcept { return FPixelFormat; }
    // Formats beyond the platform's own (the framework's extended numbers) are four bytes a pixel, held as
    // BGRA. A new format keeps the picture: converted between formats of eight bits a channel (RGB, RGBA,
    // BGR, BGRA, L, LA, A and the framework's; grey from colour is the rounded luma), its bytes kept
    // between others of the same size, and zeros otherwise.
    void SetPixelFormat(TPixelFormat format);
    float BitmapScale() const noexcept { return FBitmapScale; }
    void SetBitmapScale(float scale) { FBitmapScale = scale; }
    int BytesPerPixel() const noexcept { return PixelFormatBytes(FPixelFormat); }
    int Pitch() const noexcept { return FWidth * BytesPerPixel(); }

    // Resizes and zero-fills; notifies a change even when the size is the same.
    void SetSize(int width, int height);
    bool Map(TMapAccess access, TBitmapData &data);
    void Unmap(TBitmapData &data);
    void Clear(TAlphaColor color);
    void Assign(const TBitmap &source);
    // The pixels in BGRA order, row by row from the top.
    const std::vector<uint8_t> &Bits() const noexcept { return FBits; }
    std::vector<uint8_t> &Bits() noexcept { return FBits; }
    TAlphaColor Pixel(int x, int y) const;
    void SetPixel(int x, int y, TAlphaColor color);

    // The widest and tallest picture the loaders decode; a larger one is refused from its header.
    static constexpr int MaxSide = 16384;

    // Reads a PNG, JPEG, BMP, TIFF or TGA file into 32-bit BGRA pixels; raises sys::EFOpenError naming the
    // file and the reason (the system's, where it cannot be opened or read) when it cannot be read or
    // decoded, or is larger than MaxSide a side, leaving the bitmap as it was. Only regular files are read: a
    // pipe or a device is refused without waiting on it. Only the parts of the file the picture needs are
    // read.
    void LoadFromFile(const std::string &fileName);
    // Decodes a PNG, JPEG, BMP or TGA file held in memory; raises sys::EConvertError with the decoder's
    // reason when the bytes are not such a picture, or one larger than MaxSide a side, leaving the bitmap as
    // it was.
    void LoadFromMemory(const void *data, size_t size);
    // Decodes the picture a stream holds from its position on, as LoadFromMemory does; a TIFF or BMP is read
    // only where its headers say the picture lies. A stream that cannot be read raises its own error.
    void LoadFromStream(sys::TStream &stream);
    // Writes by the name's extension, in any case: .png as a PNG (32-bit RGBA), .jpg or .jpeg as a JPEG
    // (quality JpegQuality, alpha dropped), .bmp as a BMP (32-bit, top-down rows), through the safe save;
    // raises sys::EFCreateError naming the file for any other extension (before anything is written) and
    // when the file cannot be written.
    void SaveToFile(const std::string &fileName) const;
    static constexpr int JpegQuality = 95;
    // The picture as the bytes of a PNG file (32-bit RGBA); raises sys::EWriteError for an empty bitmap or
    // one whose pixels are not 32-bit.
    std::vector<uint8_t> EncodePng() const;

    std::function<void(TBitmap &)> OnChange;

protected:
    virtual void BitmapChanged();
    void SaveToJpegFile(const std::string &fileName) const;

private:
    void TakeRGBA(const uint8_t *rgba, int width, int height);

    int FWidth = 0;
    int FHeight = 0;
    float FBitmapScale = 1.0f;
    TPixelFormat FPixelFormat = TPixelFormat::BGRA;
    std::vector<uint8_t> FBits;
    bool FMappedForWrite = false;
};

} // namespace fmx
