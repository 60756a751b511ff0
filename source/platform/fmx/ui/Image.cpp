/*
 * Works out the rectangle a bitmap takes up for the current wrap mode and draws the whole bitmap
 * into it, or nothing when that rectangle is empty.
 */
#include "platform/fmx/ui/Image.h"

#include <algorithm>

namespace fmx {

TRectF TImage::ImageRect() const {
    if (FBitmap.IsEmpty())
        return {};
    const auto bw = static_cast<float>(FBitmap.Width());
    const auto bh = static_cast<float>(FBitmap.Height());
    const float w = Width();
    const float h = Height();
    switch (FWrapMode) {
    case TImageWrapMode::Original:
        return {0.0f, 0.0f, bw, bh};
    case TImageWrapMode::Stretch:
        return LocalRect();
    case TImageWrapMode::Place:
        // A bitmap that fits is centred at its own size; a larger one falls through and is shrunk.
        if (bw <= w && bh <= h)
            return {(w - bw) / 2, (h - bh) / 2, (w + bw) / 2, (h + bh) / 2};
        [[fallthrough]];
    case TImageWrapMode::Fit: {
        // The smaller ratio keeps both sides inside: a 200 by 100 bitmap in a 100 by 100 control
        // gets 0.5 and lands at 100 by 50, from y 25 to 75.
        const float scale = std::min(w / bw, h / bh);
        const float sw = bw * scale;
        const float sh = bh * scale;
        return {(w - sw) / 2, (h - sh) / 2, (w + sw) / 2, (h + sh) / 2};
    }
    }
    return {};
}

void TImage::Paint(TCanvas &canvas) {
    const TRectF dst = ImageRect();
    if (dst.IsEmpty())
        return;
    canvas.DrawBitmap(FBitmap,
                      {0.0f, 0.0f, static_cast<float>(FBitmap.Width()), static_cast<float>(FBitmap.Height())},
                      dst, Opacity());
}

} // namespace fmx
