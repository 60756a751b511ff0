// A bitmap that owns the GPU texture made from it: the texture is created on first use through the
// default context class, and released with the bitmap's resources (or replaced by an adopted one).
#pragma once

#include "platform/fmx/gfx/Bitmap.h"
#include "platform/fmx/gfx/Texture.h"

#include <memory>

namespace fmx {

class TTextureBitmap : public TBitmap {
public:
    TTextureBitmap() = default;
    TTextureBitmap(int width, int height);
    ~TTextureBitmap() override;

    // The texture, made by the default context class's bitmap-to-texture operation on first use (null when
    // no context class is registered).
    TTexture *Texture();
    // The texture if it has been made, without making it.
    TTexture *ExistingTexture() const noexcept { return FTexture.get(); }
    // Frees the current texture.
    virtual void DestroyResources();
    // Frees the current texture and takes `texture` as its own.
    void AdoptTexture(std::unique_ptr<TTexture> texture);

protected:
    void BitmapChanged() override;

private:
    std::unique_ptr<TTexture> FTexture;
};

} // namespace fmx
