#include "platform/fmx/gfx/TextureBitmap.h"

#include "platform/fmx/gfx/Context3D.h"

namespace fmx {

TTextureBitmap::TTextureBitmap(int width, int height) {
    SetSize(width, height);
}

TTextureBitmap::~TTextureBitmap() = default;

TTexture *TTextureBitmap::Texture() {
    // After a context reset the same texture object is filled again from the bitmap's pixels (materials
    // may hold it).
    if (FTexture && FTexture->HandleLost())
        FTexture->Assign(*this);
    if (!FTexture) {
        if (const TContextClass *cls = TContextManager::DefaultContextClass())
            FTexture = cls->DoBitmapToTexture(*this);
    }
    return FTexture.get();
}

void TTextureBitmap::DestroyResources() {
    FTexture.reset();
}

void TTextureBitmap::AdoptTexture(std::unique_ptr<TTexture> texture) {
    DestroyResources();
    FTexture = std::move(texture);
}

void TTextureBitmap::BitmapChanged() {
    // A texture of another size no longer describes the bitmap: it is made again on next use.
    if (FTexture && (FTexture->Width() != Width() || FTexture->Height() != Height()))
        FTexture.reset();
    TBitmap::BitmapChanged();
}

} // namespace fmx
