// TImage: shows a bitmap it owns, scaled to fit its bounds with the aspect kept.
#pragma once

#include "platform/fmx/gfx/Bitmap.h"
#include "platform/fmx/ui/Controls.h"

namespace fmx {

enum class TImageWrapMode { Original, Fit, Stretch, Place };

class TImage : public TControl {
    VELMORA_CLASS(TImage, TControl, "fmx")

    explicit TImage(TComponent *owner) : TControl(owner) {}

    TBitmap &Bitmap() noexcept { return FBitmap; }
    const TBitmap &Bitmap() const noexcept { return FBitmap; }
    TImageWrapMode WrapMode() const noexcept { return FWrapMode; }
    void SetWrapMode(TImageWrapMode value) noexcept { FWrapMode = value; }
    // Where the bitmap lands, local; empty for an empty bitmap.
    TRectF ImageRect() const;

protected:
    void Paint(TCanvas &canvas) override;

private:
    TBitmap FBitmap;
    TImageWrapMode FWrapMode = TImageWrapMode::Fit;
};

} // namespace fmx
