/*
 * Converts images between 4 x 4 block-compressed data and plain pixels, in both directions. The
 * two functions at the end look a format up in a table and call its decoder or encoder. Each of
 * these hands a per-block lambda to a shared walker, which finds the blocks and deals with partial
 * ones at the edges, while the lambda combines the colour-block and interpolated-block helpers.
 * Plain rows are tightly packed, with four bytes per pixel (alpha in the last) for the DXT formats
 * and ATI2N and one byte for BTC and ATI1N. There is no shared state, and the buffers come from
 * the caller, who must make them large enough.
 */
#include "lib/formats/Velmora.Imaging.Codecs.h"

#include "lib/formats/Velmora.Imaging.Formats.h"
#include "lib/formats/Velmora.Imaging.PixelBytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velmora {

using namespace imaging_bytes;

// ---- Block-compression codecs -------------------------------------------------------------------------

namespace {

// Scales each field so that its maximum becomes exactly 255, truncating in between: a 5-bit 16
// gives 16 * 255 / 31 = 131.
inline TColor32Rec Expand565(uint16_t c) {
    TColor32Rec r;
    r.R = static_cast<uint8_t>((c >> 11) * 255 / 31);
    r.G = static_cast<uint8_t>(((c >> 5) & 0x3F) * 255 / 63);
    r.B = static_cast<uint8_t>((c & 0x1F) * 255 / 31);
    r.A = 255;
    return r;
}

// The four colours of a colour block; FourColor is the opaque mode of DXT1 and always that of DXT3/DXT5.
void BlockColors(uint16_t Color0, uint16_t Color1, bool FourColor, TColor32Rec (&Colors)[4]) {
    const TColor32Rec c0 = Expand565(Color0), c1 = Expand565(Color1);
    Colors[0] = c0;
    Colors[1] = c1;
    if (FourColor) {
        // The entries at one and two thirds of the way; the + 1 rounds to nearest. Between 0 and
        // 255 they are 256 / 3 = 85 and 511 / 3 = 170. Alpha is outside the loop and set on its
        // own.
        for (int ch = 0; ch < 3; ++ch) {
            Colors[2].Channels[ch] = static_cast<uint8_t>((2 * c0.Channels[ch] + c1.Channels[ch] + 1) / 3);
            Colors[3].Channels[ch] = static_cast<uint8_t>((c0.Channels[ch] + 2 * c1.Channels[ch] + 1) / 3);
        }
        Colors[2].A = Colors[3].A = 255;
    } else {
        // Three-colour mode: entry 2 is the midpoint, and entry 3 is transparent black, which the
        // encoder uses for transparent texels.
        for (int ch = 0; ch < 3; ++ch)
            Colors[2].Channels[ch] = static_cast<uint8_t>((c0.Channels[ch] + c1.Channels[ch]) >> 1);
        Colors[2].A = 255;
        Colors[3].Color = 0;
    }
}

// The eight values of an interpolated (DXT5 alpha, ATI) block.
void InterpolatedValues(uint8_t a0, uint8_t a1, uint8_t (&Values)[8]) {
    Values[0] = a0;
    Values[1] = a1;
    // The order of the endpoints selects the table. With a0 greater there are six steps between
    // them: 255 and 0 give 1533 / 7 = 219 first and 258 / 7 = 36 last.
    if (a0 > a1) {
        for (int i = 1; i <= 6; ++i)
            Values[i + 1] = static_cast<uint8_t>(((7 - i) * a0 + i * a1 + 3) / 7);
    } else {
        // Equal endpoints come here too. Four steps leave room for an exact 0 and 255: from 0 to
        // 255 the steps are 51, 102, 153 and 204.
        for (int i = 1; i <= 4; ++i)
            Values[i + 1] = static_cast<uint8_t>(((5 - i) * a0 + i * a1 + 2) / 5);
        Values[6] = 0;
        Values[7] = 255;
    }
}

// Copies exactly the six index bytes, so the last block of a buffer is not read past its end. The
// first byte has to land in the low bits, which relies on a little-endian machine.
inline uint64_t Load48(const uint8_t *p) {
    uint64_t v = 0;
    std::memcpy(&v, p, 6);
    return v;
}

// Decodes one interpolated block into 16 bytes placed Stride bytes apart in rows Pitch bytes apart.
inline void DecodeInterpolated(const uint8_t *Block, uint8_t *Dst, size_t Pitch, size_t Stride) {
    uint8_t values[8];
    InterpolatedValues(Block[0], Block[1], values);
    // Sixteen indices of 3 bits, row by row from the lowest bit: the texel at x = 1, y = 2 is
    // number 9 and uses bits 27 to 29. Only one byte per pixel is written, so other channels
    // already in place survive.
    uint64_t bits = Load48(Block + 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x, bits >>= 3)
            Dst[y * Pitch + x * Stride] = values[bits & 7];
}

inline void DecodeColorBlock(const uint8_t *Block, bool Dxt1, uint8_t *Dst, size_t Pitch) {
    const uint16_t c0 = Load16(Block), c1 = Load16(Block + 2);
    uint32_t mask = Load32(Block + 4);
    TColor32Rec colors[4];
    // Only DXT1 reads a mode from the endpoint order, and equal endpoints mean three colours
    // there. The other formats keep alpha in a separate part of the block and use four colours
    // whatever the order.
    BlockColors(c0, c1, !Dxt1 || c0 > c1, colors);
    for (int y = 0; y < 4; ++y) {
        uint8_t *row = Dst + y * Pitch;
        // Writes all four bytes of the pixel, alpha included, so a separate alpha must be decoded
        // after the colours.
        for (int x = 0; x < 4; ++x, mask >>= 2)
            Store32(row + x * 4, colors[mask & 3].Color);
    }
}

// Widens before multiplying, so the offset in a large image does not overflow 32 bits. Block (2,
// 1) of an image 10 pixels wide at 4 bytes starts at (40 + 8) * 4 = 192.
inline size_t PixelOffset(int32_t bx, int32_t by, int32_t Width, size_t Bpp) {
    return (static_cast<size_t>(by) * 4 * static_cast<size_t>(Width) + static_cast<size_t>(bx) * 4) * Bpp;
}

// Calls Fn(block, dst, pitch) for every block of an image of Width x Height pixels of Bpp bytes, blocks
// in rows of ceil(Width / 4). A whole block is decoded in place; a block at the right or bottom edge of an
// image whose size is not a multiple of 4 is decoded into a 4 x 4 scratch block of which only the pixels
// inside the image are copied out.
template <class BlockFn>
void ForEachBlock(int32_t Width, int32_t Height, size_t BlockBytes, size_t Bpp, const uint8_t *Src,
                  uint8_t *Dest, BlockFn Fn) {
    // Rounds up: 10 pixels need 13 / 4 = 3 blocks. A zero width or height gives no blocks, and
    // nothing is written.
    const int32_t bw = (Width + 3) / 4, bh = (Height + 3) / 4;
    const size_t pitch = static_cast<size_t>(Width) * Bpp;
    // Room for 16 pixels of at most 4 bytes, which is the limit for Bpp.
    uint8_t scratch[4 * 4 * 4];
    for (int32_t by = 0; by < bh; ++by)
        for (int32_t bx = 0; bx < bw; ++bx, Src += BlockBytes) {
            uint8_t *dst = Dest + PixelOffset(bx, by, Width, Bpp);
            // The part of the block inside the image: at width 10 the third block has min(4, 10 -
            // 8) = 2 columns.
            const int32_t cols = std::min(4, Width - bx * 4), rows = std::min(4, Height - by * 4);
            if (cols == 4 && rows == 4) {
                Fn(Src, dst, pitch);
                continue;
            }
            // The scratch block has its own short pitch, which is why Fn takes the pitch as an
            // argument instead of assuming that of the image.
            Fn(Src, scratch, 4 * Bpp);
            for (int32_t y = 0; y < rows; ++y)
                std::memcpy(dst + static_cast<size_t>(y) * pitch, scratch + static_cast<size_t>(y) * 4 * Bpp,
                            static_cast<size_t>(cols) * Bpp);
        }
}

// Calls Fn(out, src, pitch) for every block to encode, with a block of 4 x 4 pixels of Bpp bytes at src.
// A block at the right or bottom edge of an image whose size is not a multiple of 4 repeats the last
// column and row of the image: the repeated pixels add no colour the block does not already have.
template <class BlockFn>
void ForEachBlockOut(int32_t Width, int32_t Height, size_t BlockBytes, size_t Bpp, const uint8_t *Src,
                     uint8_t *Dst, BlockFn Fn) {
    // Same block count and order as in ForEachBlock, so what is encoded here decodes to the same
    // places.
    const int32_t bw = (Width + 3) / 4, bh = (Height + 3) / 4;
    const size_t pitch = static_cast<size_t>(Width) * Bpp;
    uint8_t scratch[4 * 4 * 4];
    for (int32_t by = 0; by < bh; ++by)
        for (int32_t bx = 0; bx < bw; ++bx, Dst += BlockBytes) {
            const int32_t cols = std::min(4, Width - bx * 4), rows = std::min(4, Height - by * 4);
            const uint8_t *src = Src + PixelOffset(bx, by, Width, Bpp);
            if (cols == 4 && rows == 4) {
                Fn(Dst, src, pitch);
                continue;
            }
            // Clamping the coordinates does the repeating: with 2 columns inside the image, x = 0,
            // 1, 2, 3 reads columns 0, 1, 1, 1. At least one row and column are inside, so the
            // clamp stays at 0 or above.
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 4; ++x)
                    std::memcpy(scratch + (static_cast<size_t>(y) * 4 + static_cast<size_t>(x)) * Bpp,
                                src + static_cast<size_t>(std::min(y, rows - 1)) * pitch +
                                    static_cast<size_t>(std::min(x, cols - 1)) * Bpp,
                                Bpp);
            Fn(Dst, scratch, 4 * Bpp);
        }
}

// Gathers the 16 texels of a block of A8R8G8B8 pixels whose rows lie Pitch bytes apart.
void GetBlock(const uint8_t *p, size_t pitch, TPixelInfo (&Block)[16]) {
    // Keeps the full colour for measuring distances and a 5-6-5 version for use as an endpoint.
    // The low bits are cut off, not rounded: a red of 200 becomes 25, which expands to 205.
    for (int i = 0; i < 16; ++i) {
        TPixelInfo &t = Block[i];
        t.Orig.Color = Load32(p + (i / 4) * pitch + (i % 4) * 4);
        t.Alpha = t.Orig.A;
        t.Color = static_cast<uint16_t>((t.Orig.R >> 3) << 11 | (t.Orig.G >> 2) << 5 | (t.Orig.B >> 3));
    }
}

// Squared distance without a root, since only comparisons matter. The maximum, 3 * 255 * 255 =
// 195075, fits easily; alpha does not count.
inline int32_t ColorDistance(const TColor32Rec &a, const TColor32Rec &b) {
    const int32_t dr = a.R - b.R, dg = a.G - b.G, db = a.B - b.B;
    return dr * dr + dg * dg + db * db;
}

// The colour block of 16 texels: endpoints are the two texels farthest apart, every texel takes the nearest
// palette colour. Dxt1 chooses the three-colour mode when any texel is transparent.
void EncodeColorBlock(const TPixelInfo (&Block)[16], bool Dxt1, uint8_t *Out) {
    // Starting at -1 lets the first pair win even at distance 0, so a block of one colour still
    // gets valid endpoints. All 120 pairs are compared.
    int32_t best = -1, bi = 0, bj = 1;
    for (int i = 0; i < 15; ++i)
        for (int j = i + 1; j < 16; ++j) {
            const int32_t d = ColorDistance(Block[i].Orig, Block[j].Orig);
            if (d > best) {
                best = d;
                bi = i;
                bj = j;
            }
        }
    uint16_t c0 = Block[bi].Color, c1 = Block[bj].Color;
    bool transparent = false;
    if (Dxt1)
        for (const TPixelInfo &t : Block)
            transparent = transparent || t.Alpha < 128;
    // Puts the endpoints in the order that tells a DXT1 decoder the mode: c0 <= c1 for three
    // colours with transparency, c0 >= c1 otherwise. Opaque endpoints that are equal would decode
    // in three-colour mode, but then all four palette entries here are the same and the search
    // below stays at index 0, which means the same colour in both modes.
    if (transparent ? c0 > c1 : c0 < c1)
        std::swap(c0, c1);
    TColor32Rec colors[4];
    BlockColors(c0, c1, !transparent, colors);
    uint32_t mask = 0;
    for (int i = 0; i < 16; ++i) {
        // Texels with alpha below 128 in a transparent block keep index 3, the transparent entry.
        uint32_t index = 3;
        if (!transparent || Block[i].Alpha >= 128) {
            // Entry 3 is off limits to the opaque texels of such a block, or they would vanish.
            const int candidates = transparent ? 3 : 4;
            int32_t nearest = ColorDistance(colors[0], Block[i].Orig);
            index = 0;
            for (int k = 1; k < candidates; ++k) {
                const int32_t d = ColorDistance(colors[k], Block[i].Orig);
                // Strictly less, so a tie keeps the lower index; the case of equal endpoints
                // depends on this.
                if (d < nearest) {
                    nearest = d;
                    index = static_cast<uint32_t>(k);
                }
            }
        }
        // Two bits per texel with texel 0 lowest, the order in which DecodeColorBlock consumes
        // them.
        mask |= index << (2 * i);
    }
    Store16(Out, c0);
    Store16(Out + 2, c1);
    Store32(Out + 4, mask);
}

// An interpolated block of 16 values: the largest and smallest as endpoints, each value the nearest step.
void EncodeInterpolated(const uint8_t (&Values)[16], uint8_t *Out) {
    // With the largest value first, a block of differing values gets the decoder's six-step table.
    uint8_t a0 = Values[0], a1 = Values[0];
    for (uint8_t v : Values) {
        a0 = std::max(a0, v);
        a1 = std::min(a1, v);
    }
    uint8_t steps[8];
    steps[0] = a0;
    steps[1] = a1;
    // Must stay the same formula as in InterpolatedValues, or the chosen indices would stand for
    // other values. If all 16 values are equal the decoder takes its other table, but every index
    // is then 0, which is a0 in both.
    for (int i = 1; i <= 6; ++i)
        steps[i + 1] = static_cast<uint8_t>(((7 - i) * a0 + i * a1 + 3) / 7);
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) {
        int32_t nearest = std::abs(steps[0] - Values[i]);
        uint64_t index = 0;
        for (int k = 1; k < 8; ++k) {
            const int32_t d = std::abs(steps[k] - Values[i]);
            if (d < nearest) {
                nearest = d;
                index = static_cast<uint64_t>(k);
            }
        }
        // The index is 64 bits wide because the last shift is 45, beyond a 32-bit integer.
        bits |= index << (3 * i);
    }
    Out[0] = a0;
    Out[1] = a1;
    // Stores the low 48 bits, the counterpart of Load48 and with the same reliance on byte order.
    std::memcpy(Out + 2, &bits, 6);
}

// Gathers 16 bytes of one channel of a block (Bpp bytes per pixel, the channel at byte Channel, rows Pitch
// bytes apart).
void GetChannelBlock(const uint8_t *p, size_t pitch, size_t Bpp, int Channel, uint8_t (&Values)[16]) {
    for (int i = 0; i < 16; ++i)
        Values[i] = p[(i / 4) * pitch + (i % 4) * Bpp + static_cast<size_t>(Channel)];
}

} // namespace

// Blocks of 8 bytes, colour only; any transparency comes from the three-colour mode.
void DecodeDXT1(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlock(
        Width, Height, 8, 4, SrcBits, DestBits,
        [](const uint8_t *block, uint8_t *dst, size_t pitch) { DecodeColorBlock(block, true, dst, pitch); });
}

void DecodeDXT3(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlock(Width, Height, 16, 4, SrcBits, DestBits,
                 [](const uint8_t *block, uint8_t *dst, size_t pitch) {
                     // Colours first: this sets every alpha to 255, and the loop below then puts
                     // the stored alpha over it.
                     DecodeColorBlock(block + 8, false, dst, pitch);
                     for (int y = 0; y < 4; ++y) {
                         const uint16_t row = Load16(block + 2 * y);
                         // Four bits per texel, the leftmost lowest. Multiplying by 17 spreads 0
                         // to 15 over 0 to 255, so 8 becomes 136 and 15 becomes 255.
                         for (int x = 0; x < 4; ++x)
                             dst[y * pitch + x * 4 + 3] = static_cast<uint8_t>(((row >> (4 * x)) & 0xF) * 17);
                     }
                 });
}

void DecodeDXT5(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlock(Width, Height, 16, 4, SrcBits, DestBits,
                 [](const uint8_t *block, uint8_t *dst, size_t pitch) {
                     DecodeColorBlock(block + 8, false, dst, pitch);
                     // Overwrites just the alpha byte of each pixel, so it has to follow the
                     // colour block.
                     DecodeInterpolated(block, dst + 3, pitch, 4);
                 });
}

void DecodeBTC(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlock(Width, Height, 4, 1, SrcBits, DestBits,
                 [](const uint8_t *block, uint8_t *dst, size_t pitch) {
                     // Byte 0 is the value for clear bits and byte 1 the one for set bits; bit i
                     // belongs to texel i, counted row by row.
                     const uint16_t bits = Load16(block + 2);
                     for (int i = 0; i < 16; ++i)
                         dst[(i / 4) * pitch + i % 4] = (bits >> i) & 1 ? block[1] : block[0];
                 });
}

// The interpolated block is the whole image here: one channel, with pixels one byte apart.
void DecodeATI1N(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlock(
        Width, Height, 8, 1, SrcBits, DestBits,
        [](const uint8_t *block, uint8_t *dst, size_t pitch) { DecodeInterpolated(block, dst, pitch, 1); });
}

void DecodeATI2N(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlock(Width, Height, 16, 4, SrcBits, DestBits,
                 [](const uint8_t *block, uint8_t *dst, size_t pitch) {
                     // Fills in opaque black first, because the two channel passes below touch
                     // only their own byte and would leave blue and alpha undefined.
                     for (int y = 0; y < 4; ++y)
                         for (int x = 0; x < 4; ++x)
                             Store32(dst + y * pitch + x * 4, 0xFF000000u);
                     // The first half of the block is red, at byte 2 of the pixel, and the second
                     // is green, at byte 1.
                     DecodeInterpolated(block, dst + 2, pitch, 4);
                     DecodeInterpolated(block + 8, dst + 1, pitch, 4);
                 });
}

// Alpha is reduced to a yes or no at 128, decided in EncodeColorBlock.
void EncodeDXT1(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlockOut(Width, Height, 8, 4, SrcBits, DestBits,
                    [](uint8_t *out, const uint8_t *src, size_t pitch) {
                        TPixelInfo block[16];
                        GetBlock(src, pitch, block);
                        EncodeColorBlock(block, true, out);
                    });
}

void EncodeDXT3(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlockOut(
        Width, Height, 16, 4, SrcBits, DestBits, [](uint8_t *out, const uint8_t *src, size_t pitch) {
            TPixelInfo block[16];
            GetBlock(src, pitch, block);
            // Keeps the upper four bits of each alpha, the even texel in the low half of the byte.
            // An alpha of 200 is stored as 12 and decodes to 204.
            for (int k = 0; k < 8; ++k)
                out[k] = static_cast<uint8_t>((block[2 * k].Alpha >> 4) | (block[2 * k + 1].Alpha & 0xF0));
            EncodeColorBlock(block, false, out + 8);
        });
}

void EncodeDXT5(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlockOut(Width, Height, 16, 4, SrcBits, DestBits,
                    [](uint8_t *out, const uint8_t *src, size_t pitch) {
                        TPixelInfo block[16];
                        GetBlock(src, pitch, block);
                        // Alpha takes the first 8 bytes and colour the last 8, where DecodeDXT5
                        // expects them.
                        uint8_t alphas[16];
                        for (int i = 0; i < 16; ++i)
                            alphas[i] = block[i].Alpha;
                        EncodeInterpolated(alphas, out);
                        EncodeColorBlock(block, false, out + 8);
                    });
}

void EncodeBTC(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlockOut(
        Width, Height, 4, 1, SrcBits, DestBits, [](uint8_t *out, const uint8_t *src, size_t pitch) {
            uint8_t values[16];
            GetChannelBlock(src, pitch, 1, 0, values);
            int32_t sum = 0;
            for (uint8_t v : values)
                sum += v;
            // The threshold is the mean rounded down: eight texels of 10 and eight of 21 sum to
            // 248, giving 15, and the block stores 10 and 21.
            const int32_t mean = sum / 16;
            int32_t upperSum = 0, upperCount = 0, lowerSum = 0;
            uint16_t bits = 0;
            for (int i = 0; i < 16; ++i) {
                if (values[i] > mean) {
                    bits = static_cast<uint16_t>(bits | 1u << i);
                    upperSum += values[i];
                    ++upperCount;
                } else {
                    lowerSum += values[i];
                }
            }
            // The divisor cannot be 0: the smallest value is never above the mean, not even
            // rounded down, so at least one texel is in the lower group.
            out[0] = static_cast<uint8_t>(std::clamp(lowerSum / (16 - upperCount), 0, 255));
            // A flat block has no upper texels. The 0 stored then is never looked up, since all
            // its bits are clear.
            out[1] = static_cast<uint8_t>(std::clamp(upperCount ? upperSum / upperCount : 0, 0, 255));
            Store16(out + 2, bits);
        });
}

void EncodeATI1N(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlockOut(Width, Height, 8, 1, SrcBits, DestBits,
                    [](uint8_t *out, const uint8_t *src, size_t pitch) {
                        uint8_t values[16];
                        GetChannelBlock(src, pitch, 1, 0, values);
                        EncodeInterpolated(values, out);
                    });
}

// Only red and green are stored, red first to match DecodeATI2N; blue and alpha are lost.
void EncodeATI2N(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height) {
    ForEachBlockOut(Width, Height, 16, 4, SrcBits, DestBits,
                    [](uint8_t *out, const uint8_t *src, size_t pitch) {
                        uint8_t values[16];
                        GetChannelBlock(src, pitch, 4, 2, values);
                        EncodeInterpolated(values, out);
                        GetChannelBlock(src, pitch, 4, 1, values);
                        EncodeInterpolated(values, out + 8);
                    });
}

namespace {

using TBlockCodec = void (*)(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);

// Both pointers share one signature, but the compressed data is the source for Decode and the
// destination for Encode. Sizes are in pixels either way.
struct TSpecialCodecs {
    TImageFormat Format;
    TBlockCodec Decode, Encode;
};

// The single list of formats handled here; a new codec becomes reachable only through a row of its
// own.
constexpr TSpecialCodecs SpecialCodecs[] = {
    {ifDXT1, DecodeDXT1, EncodeDXT1},    {ifDXT3, DecodeDXT3, EncodeDXT3},
    {ifDXT5, DecodeDXT5, EncodeDXT5},    {ifBTC, DecodeBTC, EncodeBTC},
    {ifATI1N, DecodeATI1N, EncodeATI1N}, {ifATI2N, DecodeATI2N, EncodeATI2N}};

// Returns null for a format without a row, which both callers below check.
const TSpecialCodecs *CodecsOf(TImageFormat Format) {
    for (const TSpecialCodecs &c : SpecialCodecs)
        if (c.Format == Format)
            return &c;
    return nullptr;
}

} // namespace

// The size comes from the compressed image, and DestBits needs Width * Height pixels of 4 bytes,
// or 1 byte for BTC and ATI1N. For a format not in the table DestBits stays untouched, and nothing
// is reported.
void SpecialToUnSpecial(const TImageData &Image, void *DestBits, TImageFormat SpecialFormat) {
    if (const TSpecialCodecs *codecs = CodecsOf(SpecialFormat))
        codecs->Decode(static_cast<const uint8_t *>(Image.Bits), static_cast<uint8_t *>(DestBits),
                       Image.Width, Image.Height);
}

// DestImage must already have its size and its memory: the blocks, rounded up in both directions,
// times the bytes per block. For DXT1, 10 x 6 pixels take 3 * 2 * 8 = 48 bytes. An unlisted format
// writes nothing.
void UnSpecialToSpecial(const void *SrcBits, TImageData &DestImage, TImageFormat SpecialFormat) {
    if (const TSpecialCodecs *codecs = CodecsOf(SpecialFormat))
        codecs->Encode(static_cast<const uint8_t *>(SrcBits), static_cast<uint8_t *>(DestImage.Bits),
                       DestImage.Width, DestImage.Height);
}

} // namespace velmora
