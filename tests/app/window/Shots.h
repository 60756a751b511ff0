// Pixel comparisons of two screenshots of the window, shared by the window tests.
#pragma once

#include "platform/fmx/gfx/Bitmap.h"

#include <cstdint>

// The colour of a pixel without its alpha.
inline uint32_t At(const fmx::TBitmap &image, int x, int y) {
    return image.Pixel(x, y) & 0xFFFFFFu;
}

// Pixels that differ between two shots inside a rectangle.
inline int Differences(const fmx::TBitmap &a, const fmx::TBitmap &b, int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            n += At(a, x, y) != At(b, x, y);
    return n;
}
