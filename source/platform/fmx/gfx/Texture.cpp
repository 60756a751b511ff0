/*
 * Holds a texture's description and leaves native work to the default context class, looked up at
 * each call. Resizing or assigning first frees the native texture, while the fields still describe
 * it. A later Initialize or UpdateTexture makes it again from the current fields.
 */
#include "platform/fmx/gfx/Texture.h"

#include "platform/fmx/gfx/Context3D.h"

namespace fmx {

TTexture::~TTexture() {
    // A texture never outlives its native handle; finalising is a no-op when nothing was made.
    try {
        // Virtual dispatch stops at this class here, so a derived override of Finalize is not run.
        Finalize();
    } catch (...) {
    }
}

void TTexture::SetSize(int width, int height) {
    if (width == FWidth && height == FHeight)
        return;
    Finalize();
    FWidth = width;
    FHeight = height;
}

void TTexture::Initialize() {
    if (Handle() != 0 || IsEmpty())
        return;
    if (const TContextClass *cls = TContextManager::DefaultContextClass())
        cls->DoInitializeTexture(*this);
}

void TTexture::Finalize() {
    if (Handle() == 0)
        return;
    if (const TContextClass *cls = TContextManager::DefaultContextClass())
        cls->DoFinalizeTexture(*this);
    FHandle.Set(0);
}

void TTexture::UpdateTexture(const void *bits, int pitch) {
    if (Handle() == 0)
        Initialize();
    // Still 0 when a side is 0 or there is no context class: the pixels are then dropped silently.
    if (Handle() == 0)
        return;
    if (const TContextClass *cls = TContextManager::DefaultContextClass())
        cls->DoUpdateTexture(*this, bits, pitch);
}

// Copies no pixels: the target has no handle until it is next initialised or updated.
void TTexture::Assign(const TTexture &source) {
    if (&source == this)
        return;
    Finalize();
    FWidth = source.FWidth;
    FHeight = source.FHeight;
    FPixelFormat = source.FPixelFormat;
    FStyle = source.FStyle;
    FMinFilter = source.FMinFilter;
    FMagFilter = source.FMagFilter;
    FTextureScale = source.FTextureScale;
}

void TTexture::Assign(TBitmap &source) {
    Finalize();
    FWidth = source.Width();
    FHeight = source.Height();
    FPixelFormat = source.PixelFormat();
    if (IsEmpty())
        return;
    Initialize();
    TBitmapData data;
    // If mapping fails, the size and format taken above stay, but nothing is uploaded.
    if (source.Map(TMapAccess::Read, data)) {
        UpdateTexture(data.Data, data.Pitch);
        source.Unmap(data);
    }
}

bool TTexture::CopyToBitmap(TBitmap &bitmap) const {
    if (Handle() == 0 || IsEmpty())
        return false;
    const TContextClass *cls = TContextManager::DefaultContextClass();
    return cls && cls->DoCopyTextureToBitmap(*this, bitmap);
}

} // namespace fmx
