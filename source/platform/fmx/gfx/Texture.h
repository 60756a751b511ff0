// The platform's GPU texture: size, pixel format, style and filters, with a handle that the default
// context class creates, fills and frees (textures are shared by all contexts of the process).
#pragma once

#include "platform/fmx/gfx/ContextHandle.h"

#include "platform/fmx/gfx/Bitmap.h"

#include <cstdint>

namespace fmx {

enum class TTextureStyle : uint8_t { MipMaps = 1, Dynamic = 2, RenderTarget = 4, Volatile = 8 };
using TTextureStyles = uint8_t;
enum class TTextureFilter : uint8_t { Nearest = 0, Linear = 1 };

class TTexture {
public:
    TTexture() = default;
    virtual ~TTexture();
    TTexture(const TTexture &) = delete;
    TTexture &operator=(const TTexture &) = delete;

    int Width() const noexcept { return FWidth; }
    int Height() const noexcept { return FHeight; }
    void SetSize(int width, int height);
    void SetWidth(int width) { SetSize(width, FHeight); }
    void SetHeight(int height) { SetSize(FWidth, height); }
    bool IsEmpty() const noexcept { return FWidth == 0 || FHeight == 0; }
    TPixelFormat PixelFormat() const noexcept { return FPixelFormat; }
    void SetPixelFormat(TPixelFormat format) { FPixelFormat = format; }
    TTextureStyles Style() const noexcept { return FStyle; }
    void SetStyle(TTextureStyles style) { FStyle = style; }
    bool HasStyle(TTextureStyle s) const noexcept { return (FStyle & static_cast<uint8_t>(s)) != 0; }
    TTextureFilter MinFilter() const noexcept { return FMinFilter; }
    TTextureFilter MagFilter() const noexcept { return FMagFilter; }
    void SetMinFilter(TTextureFilter f) { FMinFilter = f; }
    void SetMagFilter(TTextureFilter f) { FMagFilter = f; }
    float TextureScale() const noexcept { return FTextureScale; }
    void SetTextureScale(float scale) { FTextureScale = scale; }

    // The native handle (a GL texture name); 0 when not initialised.
    uintptr_t Handle() const noexcept { return FHandle.Get(); }
    void SetHandle(uintptr_t handle) noexcept { FHandle.Set(handle); }
    // The texture was made in a GL context that has since been reset: its pixels are gone.
    bool HandleLost() const noexcept { return FHandle.Lost(); }

    // Creates the native texture through the default context class.
    virtual void Initialize();
    virtual void Finalize();
    void UpdateTexture(const void *bits, int pitch);
    virtual void Assign(const TTexture &source);
    // Takes the bitmap's size and pixel format, creates the native texture and uploads the pixels.
    virtual void Assign(TBitmap &source);
    // The pixels the native texture holds, as a BGRA bitmap of its size through the default context class;
    // false (the bitmap left as it was) when there is no native texture or the class cannot read it.
    bool CopyToBitmap(TBitmap &bitmap) const;

private:
    int FWidth = 0;
    int FHeight = 0;
    TPixelFormat FPixelFormat = TPixelFormat::None;
    TTextureStyles FStyle = static_cast<uint8_t>(TTextureStyle::MipMaps);
    TTextureFilter FMinFilter = TTextureFilter::Linear;
    TTextureFilter FMagFilter = TTextureFilter::Linear;
    float FTextureScale = 1.0f;
    TContextHandle<uintptr_t> FHandle;
};

} // namespace fmx
