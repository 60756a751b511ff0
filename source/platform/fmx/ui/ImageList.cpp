/*
 * Keeps copies of the added bitmaps and builds scaled versions on request, cached by index and
 * whole-pixel size and owned by the list.
 */
#include "platform/fmx/ui/ImageList.h"

#include <algorithm>
#include <cmath>

namespace fmx {

int TImageList::Add(const TBitmap &bitmap) {
    auto copy = std::make_unique<TBitmap>();
    copy->Assign(bitmap);
    FSources.push_back(std::move(copy));
    return Count() - 1;
}

void TImageList::Clear() {
    // This frees the scaled bitmaps too, so pointers returned earlier by Bitmap end here.
    FScaled.clear();
    FSources.clear();
}

TBitmap *TImageList::Bitmap(TSizeF size, int index) {
    if (index < 0 || index >= Count())
        return nullptr;
    const int w = static_cast<int>(std::lround(size.Width()));
    const int h = static_cast<int>(std::lround(size.Height()));
    if (w < 1 || h < 1)
        return nullptr;
    // The lookup creates an empty slot for a new key, which is filled below; a later request for
    // the same size returns the same bitmap.
    auto &slot = FScaled[{index, w, h}];
    if (slot)
        return slot.get();
    const TBitmap &source = *FSources[static_cast<size_t>(index)];
    auto scaled = std::make_unique<TBitmap>(w, h);
    if (!source.IsEmpty())
        // Each target pixel takes the source pixel under its centre.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Whole-number arithmetic finds the centre: shrinking 4 pixels to 2 takes source
                // columns 1 and 3.
                const int sx = std::min(source.Width() - 1, (2 * x + 1) * source.Width() / (2 * w));
                const int sy = std::min(source.Height() - 1, (2 * y + 1) * source.Height() / (2 * h));
                scaled->SetPixel(x, y, source.Pixel(sx, sy));
            }
    slot = std::move(scaled);
    return slot.get();
}

} // namespace fmx
