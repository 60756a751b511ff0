// Small helpers of the image library: zeroed buffers that image records own, and the clipping of copy and
// stretch rectangles against a destination clip rectangle.
#pragma once

#include "platform/fmx/Types.h"

#include <cstddef>
#include <cstdint>

namespace velmora {

// An integer rectangle; Right and Bottom are exclusive.
using TRect = fmx::TRect;

inline TRect Rect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
    return {Left, Top, Right, Bottom};
}

// A zero-filled block that image records own (Bits and Palette); raises EOutOfMemory when none is left.
void *AllocMem(size_t Size);
// Frees a block from AllocMem unless the pointer is nil, and sets it to nil.
void FreeMem(void *&P);

template <class T> void FreeMem(T *&P) {
    void *raw = P;
    FreeMem(raw);
    P = nullptr;
}

// Clips a copy of Width x Height pixels from (SrcX, SrcY) to (DstX, DstY) so that it reads only inside the
// source image and writes only inside DstClip. A result with Width or Height below 1 copies nothing.
void ClipCopyBounds(int32_t &SrcX, int32_t &SrcY, int32_t &Width, int32_t &Height, int32_t &DstX,
                    int32_t &DstY, int32_t SrcImageWidth, int32_t SrcImageHeight, const TRect &DstClip);

// Clips a stretch of the source rectangle onto the destination rectangle, keeping the scale. False when a
// rectangle is empty (before or after clipping), so nothing is to be drawn.
bool ClipStretchBounds(int32_t &SrcX, int32_t &SrcY, int32_t &SrcWidth, int32_t &SrcHeight, int32_t &DstX,
                       int32_t &DstY, int32_t &DstWidth, int32_t &DstHeight, int32_t SrcImageWidth,
                       int32_t SrcImageHeight, const TRect &DstClip);

} // namespace velmora
