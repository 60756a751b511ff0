/*
 * Reduces the colours of an image to a small palette and maps its pixels to palette indices.
 * Pixels are counted in a hash histogram whose bins then move into one box. That box is cut again
 * and again, and each resulting box gives one palette entry, the average of its pixels. The stages
 * run in a fixed order, but separate calls may run them, because the bins and boxes stay in a
 * per-thread state. Mapping therefore uses the boxes left by the latest colour map built on the
 * same thread.
 */
#include "lib/formats/Velmora.Imaging.ColorReduction.h"

#include "lib/formats/Velmora.Imaging.Formats.h"
#include "lib/formats/Velmora.Imaging.PixelBytes.h"
#include "lib/formats/Velmora.Imaging.Utility.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace velmora {

using namespace imaging_bytes;

int32_t ColorReductionMask = 255;

// ---- Median-cut colour reduction ----------------------------------------------------------------------

namespace {

constexpr int32_t HashSize = 32768;
constexpr int32_t MaxBoxes = 4096;

struct TColorBin {
    TColor32Rec Color;
    int32_t Number;
    // An index stays valid when Bins grows and moves its storage; a pointer would not. The same
    // link serves a hash chain first and a box's list later, so a bin is in one list at a time.
    int32_t Next; // index of the next bin of the list, -1 at the end
};

struct TColorBox {
    int32_t AMin, AMax, RMin, RMax, GMin, GMax, BMin, BMax;
    int64_t Total;
    TColor32Rec Represented;
    int32_t List; // first bin, -1 when empty
};

// The histogram and the boxes persist between calls, so several runs can feed one histogram.
struct TReductionState {
    std::vector<TColorBin> Bins; // every bin of the histogram; lists link them by index
    int32_t Table[HashSize];
    TColorBox Box[MaxBoxes];
    int32_t Boxes = 0;
    // Index 0 is a valid bin, so an empty chain has to be marked with -1.
    TReductionState() { std::fill(std::begin(Table), std::end(Table), -1); }
};

// Each thread reduces on its own state, allocated when it first reduces.
TReductionState &ReductionState() {
    thread_local std::unique_ptr<TReductionState> state;
    if (!state)
        state = std::make_unique<TReductionState>();
    return *state;
}

void InitBox(TColorBox &Box) {
    // 256 and -1 lie outside the byte range, so the first bin added sets both ends of every
    // channel.
    Box.AMin = Box.RMin = Box.GMin = Box.BMin = 256;
    Box.AMax = Box.RMax = Box.GMax = Box.BMax = -1;
    Box.Total = 0;
    Box.List = -1;
}

// Overwrites the bin's Next, so a caller walking a list must read the link before the call.
void AddToBox(TReductionState &st, TColorBox &Box, int32_t BinIndex) {
    TColorBin &bin = st.Bins[static_cast<size_t>(BinIndex)];
    const TColor32Rec c = bin.Color;
    Box.AMin = std::min<int32_t>(Box.AMin, c.A);
    Box.AMax = std::max<int32_t>(Box.AMax, c.A);
    Box.RMin = std::min<int32_t>(Box.RMin, c.R);
    Box.RMax = std::max<int32_t>(Box.RMax, c.R);
    Box.GMin = std::min<int32_t>(Box.GMin, c.G);
    Box.GMax = std::max<int32_t>(Box.GMax, c.G);
    Box.BMin = std::min<int32_t>(Box.BMin, c.B);
    Box.BMax = std::max<int32_t>(Box.BMax, c.B);
    Box.Total += bin.Number;
    bin.Next = Box.List;
    Box.List = BinIndex;
}

} // namespace

void ReduceColorsMedianCut(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                           PImageFormatInfo DstInfo, int32_t DstColorCount, uint8_t ChannelMask,
                           TColor32Rec *DstPal, TReduceColorsActions Actions) {
    // The palette must have room for this many entries, which is at least 2 even when fewer are
    // asked for.
    const int32_t maxColors = std::clamp(DstColorCount, 2, MaxBoxes);
    if (Actions.Contains(raUpdateHistogram) || Actions.Contains(raMapImage))
        sys::Assert(SrcInfo != nullptr && !SrcInfo->IsSpecial && !SrcInfo->IsIndexed);
    TReductionState &st = ReductionState();

    if (Actions.Contains(raCreateHistogram)) {
        // Heads index into Bins, so both are emptied together. Without this action new counts add
        // to those already held.
        std::fill(std::begin(st.Table), std::end(st.Table), -1);
        st.Bins.clear();
    }

    if (Actions.Contains(raUpdateHistogram)) {
        // Copies the mask into all four bytes, alpha included: 0xF0 becomes 0xF0F0F0F0, so 0x4B
        // and 0x40 count as one value.
        const uint32_t mask = ChannelMask * 0x01010101u;
        const uint8_t *s = Src;
        for (int32_t i = 0; i < NumPixels; ++i, s += SrcInfo->BytesPerPixel) {
            TColor32Rec c = SrcInfo->GetPixel32(s, SrcInfo, nullptr);
            c.Color &= mask;
            // The weighted sum reaches 190 * 255 = 48450, beyond the table, hence the modulo.
            // Different colours can share a slot, so the chain compares the whole colour.
            const int32_t hash = (c.A + 11 * c.B + 59 * c.R + 119 * c.G) % HashSize;
            int32_t b = st.Table[hash];
            while (b >= 0 && st.Bins[static_cast<size_t>(b)].Color.Color != c.Color)
                b = st.Bins[static_cast<size_t>(b)].Next;
            if (b >= 0) {
                ++st.Bins[static_cast<size_t>(b)].Number;
            } else {
                st.Bins.push_back({c, 1, st.Table[hash]});
                st.Table[hash] = static_cast<int32_t>(st.Bins.size() - 1);
            }
        }
    }

    if (Actions.Contains(raMakeColorMap)) {
        st.Boxes = 1;
        bool any = false;
        for (int32_t h : st.Table)
            any = any || h >= 0;
        if (any) {
            InitBox(st.Box[0]);
            for (int32_t &head : st.Table) {
                for (int32_t b = head; b >= 0;) {
                    const int32_t next = st.Bins[static_cast<size_t>(b)].Next;
                    AddToBox(st, st.Box[0], b);
                    b = next;
                }
                // The bins now belong to the box and are cleared further down, so a head left here
                // would point at a bin that no longer exists.
                head = -1;
            }
            // Split the box with the widest weighted channel range until there are enough boxes.
            while (st.Boxes < maxColors) {
                int32_t best = 0, bestKey = -1;
                for (int32_t i = 0; i < st.Boxes; ++i) {
                    const TColorBox &bx = st.Box[i];
                    // The weights let a narrower green range win: 10 steps of green give 12020, 11
                    // steps of alpha 11264.
                    const int32_t key = std::max({(bx.AMax - bx.AMin) * 1024, (bx.RMax - bx.RMin) * 612,
                                                  (bx.GMax - bx.GMin) * 1202, (bx.BMax - bx.BMin) * 234});
                    if (key > bestKey) {
                        bestKey = key;
                        best = i;
                    }
                }
                // No box spans more than one colour, so the palette gets fewer real entries than
                // allowed.
                if (bestKey <= 0)
                    break;
                TColorBox &old = st.Box[best];
                int channel; // 3 A, 2 R, 1 G, 0 B: the byte of TColor32Rec
                int32_t split;
                if ((old.AMax - old.AMin) * 1024 == bestKey) {
                    channel = 3;
                    // The cut is the middle of the range, rounded down: 10..13 gives 11, so 10 and
                    // 11 stay and 12 and 13 move. As the range is not zero, both halves receive at
                    // least one bin.
                    split = (old.AMin + old.AMax) >> 1;
                } else if ((old.RMax - old.RMin) * 612 == bestKey) {
                    channel = 2;
                    split = (old.RMin + old.RMax) >> 1;
                } else if ((old.GMax - old.GMin) * 1202 == bestKey) {
                    channel = 1;
                    split = (old.GMin + old.GMax) >> 1;
                } else {
                    channel = 0;
                    split = (old.BMin + old.BMax) >> 1;
                }
                // The list, like the ranges above, must be read before InitBox resets the old box.
                int32_t list = old.List;
                TColorBox &fresh = st.Box[st.Boxes];
                InitBox(old);
                InitBox(fresh);
                while (list >= 0) {
                    const int32_t next = st.Bins[static_cast<size_t>(list)].Next;
                    if (st.Bins[static_cast<size_t>(list)].Color.Channels[channel] <= split)
                        AddToBox(st, old, list);
                    else
                        AddToBox(st, fresh, list);
                    list = next;
                }
                ++st.Boxes;
            }
            // The bits the mask drops. With 0xF0 this is 15, so a box ending at 0x40 accepts up to
            // 0x4F, since mapping compares unmasked pixels.
            const int32_t keep = ChannelMask ^ 255;
            for (int32_t i = 0; i < st.Boxes; ++i) {
                TColorBox &bx = st.Box[i];
                // Weighted by pixel count and truncated: three pixels of 10 and one of 20 give 50
                // / 4 = 12.
                int64_t sum[4] = {};
                for (int32_t b = bx.List; b >= 0; b = st.Bins[static_cast<size_t>(b)].Next)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += int64_t{st.Bins[static_cast<size_t>(b)].Color.Channels[c]} *
                                  st.Bins[static_cast<size_t>(b)].Number;
                for (int c = 0; c < 4; ++c)
                    bx.Represented.Channels[c] = static_cast<uint8_t>(bx.Total > 0 ? sum[c] / bx.Total : 0);
                // The list dies with the bins below; only the ranges and the average are needed
                // from here on.
                bx.List = -1;
                bx.AMin &= ChannelMask;
                bx.RMin &= ChannelMask;
                bx.GMin &= ChannelMask;
                bx.BMin &= ChannelMask;
                bx.AMax = (bx.AMax & ChannelMask) + keep;
                bx.RMax = (bx.RMax & ChannelMask) + keep;
                bx.GMax = (bx.GMax & ChannelMask) + keep;
                bx.BMax = (bx.BMax & ChannelMask) + keep;
            }
            st.Bins.clear();
            // Most frequent colours first.
            for (int32_t i = 0; i < st.Boxes; ++i) {
                // A box's position is its palette index, so sorting has to come before the palette
                // is filled and pixels are mapped.
                int32_t largest = i;
                for (int32_t j = i + 1; j < st.Boxes; ++j)
                    if (st.Box[j].Total > st.Box[largest].Total)
                        largest = j;
                if (largest != i)
                    std::swap(st.Box[i], st.Box[largest]);
            }
            for (int32_t i = 0; i < maxColors; ++i) {
                if (i < st.Boxes)
                    DstPal[i] = st.Box[i].Represented;
                else
                    DstPal[i].Color = 0xFF000000u;
            }
        }
    }

    if (Actions.Contains(raMapImage)) {
        const uint8_t *s = Src;
        uint8_t *d = Dst;
        for (int32_t i = 0; i < NumPixels; ++i, s += SrcInfo->BytesPerPixel, d += DstInfo->BytesPerPixel) {
            const TColor32Rec c = SrcInfo->GetPixel32(s, SrcInfo, nullptr);
            // A colour outside every box, possible when it was never counted, falls back to entry
            // 0, the most frequent one.
            uint32_t index = 0;
            for (int32_t b = 0; b < st.Boxes; ++b) {
                const TColorBox &bx = st.Box[b];
                if (c.A >= bx.AMin && c.A <= bx.AMax && c.R >= bx.RMin && c.R <= bx.RMax && c.G >= bx.GMin &&
                    c.G <= bx.GMax && c.B >= bx.BMin && c.B <= bx.BMax) {
                    index = static_cast<uint32_t>(b);
                    break;
                }
            }
            IndexSetDstPixel(d, DstInfo, index);
        }
    }
}

} // namespace velmora
