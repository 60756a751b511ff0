// TImageList: a numbered set of pictures that controls take copies of at the size they show them.
#pragma once

#include "platform/fmx/core/Component.h"
#include "platform/fmx/gfx/Bitmap.h"
#include "platform/fmx/math/Types.h"

#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace fmx {

class TImageList : public TComponent {
    VELMORA_CLASS(TImageList, TComponent, "fmx")

    explicit TImageList(TComponent *owner) : TComponent(owner) {}

    int Count() const noexcept { return static_cast<int>(FSources.size()); }
    // Adds a copy of `bitmap` and returns its index.
    int Add(const TBitmap &bitmap);
    void Clear();
    // The picture of `index` scaled to `size` (whole pixels, at least 1), kept until the list changes;
    // none for an index outside the list or an empty size.
    TBitmap *Bitmap(TSizeF size, int index);

private:
    std::vector<std::unique_ptr<TBitmap>> FSources;
    std::map<std::tuple<int, int, int>, std::unique_ptr<TBitmap>> FScaled;
};

} // namespace fmx
