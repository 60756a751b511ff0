// Median-cut colour reduction: a histogram of the colours, boxes cut at the median of their widest channel,
// and the mapping of pixels to the boxes' colours.
#pragma once

#include "lib/formats/Velmora.Imaging.Types.h"

#include <cstdint>
#include <initializer_list>

namespace velmora {

// The channel mask applied before counting colours when converting to an indexed format (option 128).
extern int32_t ColorReductionMask;

// ---- Colour reduction ---------------------------------------------------------------------------------

enum TReduceColorsAction : int32_t {
    raCreateHistogram = 0,
    raUpdateHistogram = 1,
    raMakeColorMap = 2,
    raMapImage = 3,
};

// A set of reduction actions.
class TReduceColorsActions {
public:
    constexpr TReduceColorsActions(std::initializer_list<TReduceColorsAction> Actions) {
        for (TReduceColorsAction a : Actions)
            FBits |= static_cast<uint8_t>(1u << a);
    }
    constexpr bool Contains(TReduceColorsAction Action) const { return (FBits >> Action) & 1u; }

private:
    uint8_t FBits = 0;
};

// Median-cut reduction of NumPixels pixels of Src to at most DstColorCount palette entries (2..4096).
// The histogram and the boxes persist between calls on the same thread, so several runs can feed one
// histogram; each thread has its own.
void ReduceColorsMedianCut(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                           PImageFormatInfo DstInfo, int32_t DstColorCount, uint8_t ChannelMask,
                           TColor32Rec *DstPal, TReduceColorsActions Actions);

} // namespace velmora
