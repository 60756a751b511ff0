// Block-compression codecs: the edge vectors, round trips within their error bounds, and a cross-check of
// the DXT formats against libsquish in both directions.
#include "lib/formats/Velmora.Imaging.Formats.h"
#include "lib/formats/Velmora.Imaging.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace velmora;

namespace {

// Bytes run B, G, R, A, so on a little-endian machine the value reads as 0xAARRGGBB: opaque red,
// 00 00 FF FF, gives 0xFFFF0000. memcpy keeps the read valid at any alignment.
uint32_t Pixel(const std::vector<uint8_t> &bgra, int i) {
    uint32_t v;
    std::memcpy(&v, bgra.data() + 4 * i, 4);
    return v;
}

TEST(CodecVectors, DXT1FourAndThreeColourModes) {
    // Color0 is 0xFFFF and Color1 is 0x0000, both stored low byte first. Each 0xE4 is one row, 11
    // 10 01 00 in binary with the first texel in the lowest bits, so every row uses indices 0, 1,
    // 2, 3. Color0 above Color1 selects the four-colour mode.
    const uint8_t block[8] = {0xFF, 0xFF, 0x00, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
    std::vector<uint8_t> out(64);
    DecodeDXT1(block, out.data(), 4, 4);
    // Indices 2 and 3 lie a third and two thirds of the way from white to black: 2 * 255 / 3 = 170
    // = 0xAA and 255 / 3 = 85 = 0x55.
    const uint32_t fourColours[4] = {0xFFFFFFFF, 0xFF000000, 0xFFAAAAAA, 0xFF555555};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Pixel(out, i), fourColours[i % 4]) << i;
    // The same endpoints the other way round: Color0 is no longer above Color1, so index 2 becomes
    // the midpoint, 255 / 2 = 127 = 0x7F, and index 3 becomes transparent black.
    const uint8_t swapped[8] = {0x00, 0x00, 0xFF, 0xFF, 0xE4, 0xE4, 0xE4, 0xE4};
    DecodeDXT1(swapped, out.data(), 4, 4);
    const uint32_t threeColours[4] = {0xFF000000, 0xFFFFFFFF, 0xFF7F7F7F, 0x00000000};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Pixel(out, i), threeColours[i % 4]) << i;
}

TEST(CodecVectors, DXT1Encoding) {
    std::vector<uint8_t> src(64);
    for (int i = 0; i < 16; ++i) {
        const uint32_t c = 0xFF4080C0; // A 255, R 0x40, G 0x80, B 0xC0
        std::memcpy(src.data() + 4 * i, &c, 4);
    }
    TDXTColorBlock block;
    EncodeDXT1(src.data(), reinterpret_cast<uint8_t *>(&block), 4, 4);
    // 8 << 11 | 32 << 5 | 24 = 0x4418. A block of one colour has both endpoints equal, and index 0
    // for every texel leaves the mask 0.
    const uint16_t c565 = (0x40 >> 3) << 11 | (0x80 >> 2) << 5 | (0xC0 >> 3);
    EXPECT_EQ(block.Color0, c565);
    EXPECT_EQ(block.Color1, c565);
    EXPECT_EQ(block.Mask, 0u);

    // 100 is below the alpha threshold of 128, so texel 5 has to become transparent. The next line
    // raises the red of texel 9, so the block also holds two different colours and needs two
    // endpoints.
    src[4 * 5 + 3] = 100; // one texel of alpha 100
    src[4 * 9 + 2] = 0xF0;
    EncodeDXT1(src.data(), reinterpret_cast<uint8_t *>(&block), 4, 4);
    // This endpoint order is what gives index 3 the meaning "transparent"; with Color0 above
    // Color1 it would be an opaque blend.
    EXPECT_LE(block.Color0, block.Color1);
    // Each texel has two bits, so the index of texel 5 starts at bit 10.
    EXPECT_EQ((block.Mask >> 10) & 3, 3u);
    std::vector<uint8_t> out(64);
    DecodeDXT1(reinterpret_cast<const uint8_t *>(&block), out.data(), 4, 4);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[4 * i + 3], i == 5 ? 0 : 255) << i;
}

TEST(CodecVectors, DXT5UniformAlphaAndBTCTwoLevels) {
    std::vector<uint8_t> src(64, 0);
    for (int i = 0; i < 16; ++i)
        src[4 * i + 3] = 200;
    uint8_t block[16];
    EncodeDXT5(src.data(), block, 4, 4);
    // The alpha half of a DXT5 block is two endpoint bytes and then 48 bits of indices in bytes 2
    // to 7. With one alpha value both endpoints are 200 and every index is 0.
    EXPECT_EQ(block[0], 200);
    EXPECT_EQ(block[1], 200);
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(block[i], 0) << i;
    std::vector<uint8_t> out(64);
    DecodeDXT5(block, out.data(), 4, 4);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[4 * i + 3], 200);

    uint8_t gray[16];
    // 7 and 16 share no factor, so i * 7 % 16 takes each value from 0 to 15 once: eight scattered
    // texels get 10 and eight get 30. The mean is 20, and each side of it averages to exactly its
    // own value, so the block survives without loss.
    for (int i = 0; i < 16; ++i)
        gray[i] = (i * 7) % 16 < 8 ? 10 : 30;
    TBTCBlock btc;
    EncodeBTC(gray, reinterpret_cast<uint8_t *>(&btc), 4, 4);
    EXPECT_EQ(btc.MLower, 10);
    EXPECT_EQ(btc.MUpper, 30);
    uint8_t back[16];
    DecodeBTC(reinterpret_cast<const uint8_t *>(&btc), back, 4, 4);
    EXPECT_EQ(std::memcmp(back, gray, 16), 0);
}

TEST(CodecVectors, InterpolatedModes) {
    // a0 > a1: eight steps; a0 <= a1: six steps plus 0 and 255. Index i of texel i (i < 8).
    const uint8_t seven[8] = {210, 0, 0x88, 0xC6, 0xFA, 0x00, 0x00, 0x00};
    // Three-bit indices start at the lowest bit: 0x88, 0xC6, 0xFA form 0xFAC688, which read
    // upwards gives 0, 1, 2 up to 7. The remaining eight texels have index 0 and are not compared.
    const uint8_t five[8] = {0, 250, 0x88, 0xC6, 0xFA, 0x00, 0x00, 0x00};
    uint8_t out[16];
    DecodeATI1N(seven, out, 4, 4);
    // Indices 2 to 7 step down from 210 by 210 / 7 = 30.
    const uint8_t expectSeven[8] = {210, 0, 180, 150, 120, 90, 60, 30};
    EXPECT_EQ(std::memcmp(out, expectSeven, 8), 0);
    DecodeATI1N(five, out, 4, 4);
    // Here indices 2 to 5 step up by 250 / 5 = 50, while 6 and 7 are the fixed values 0 and 255.
    const uint8_t expectFive[8] = {0, 250, 50, 100, 150, 200, 0, 255};
    EXPECT_EQ(std::memcmp(out, expectFive, 8), 0);
    // ATI2N: red from the first block, green from the second, blue 0, opaque.
    uint8_t two[16];
    std::memcpy(two, seven, 8);
    std::memcpy(two + 8, five, 8);
    std::vector<uint8_t> rgba(64);
    DecodeATI2N(two, rgba.data(), 4, 4);
    // Texel 2 takes 180 (0xB4) from the first block as red and 50 (0x32) from the second as green.
    EXPECT_EQ(Pixel(rgba, 2), 0xFFB43200u);
}

// Images whose sizes are not multiples of 4: every codec writes only the pixels of the image (the buffers
// are exact, so a block written whole past the last row or column is an out-of-bounds write), and a colour
// that the block formats hold exactly comes back in every pixel.
TEST(CodecVectors, UnevenSizesCodeOnlyTheImage) {
    using TCodec = void (*)(const uint8_t *, uint8_t *, int32_t, int32_t);
    const struct {
        TCodec encode, decode;
        size_t blockBytes, bpp;
    } codecs[] = {{EncodeDXT1, DecodeDXT1, 8, 4},   {EncodeDXT3, DecodeDXT3, 16, 4},
                  {EncodeDXT5, DecodeDXT5, 16, 4},  {EncodeBTC, DecodeBTC, 4, 1},
                  {EncodeATI1N, DecodeATI1N, 8, 1}, {EncodeATI2N, DecodeATI2N, 16, 4}};
    // These need 2 x 1, 1 x 1, 2 x 2 and 1 x 3 blocks, so partial blocks occur at the right edge,
    // at the bottom and at both.
    for (auto [w, h] : {std::pair{5, 3}, {1, 1}, {7, 6}, {2, 9}}) {
        for (const auto &c : codecs) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", " + std::to_string(c.blockBytes) +
                         " bytes per block, " + std::to_string(c.bpp) + " per pixel");
            const size_t pixels = static_cast<size_t>(w * h);
            std::vector<uint8_t> src(pixels * c.bpp);
            for (size_t i = 0; i < pixels; ++i) {
                if (c.bpp == 1)
                    src[i] = 200;
                else
                    std::memcpy(&src[4 * i], "\x00\x00\xFF\xFF", 4); // opaque red, exact in 5:6:5
            }
            // Partial blocks are stored whole, hence the rounding up: 5 x 3 pixels take 2 * 1
            // blocks, 16 bytes in DXT1.
            std::vector<uint8_t> blocks(static_cast<size_t>((w + 3) / 4 * ((h + 3) / 4)) * c.blockBytes);
            c.encode(src.data(), blocks.data(), w, h);
            std::vector<uint8_t> out(pixels * c.bpp);
            c.decode(blocks.data(), out.data(), w, h);
            if (c.encode == EncodeATI2N) {
                for (size_t i = 0; i < pixels; ++i)
                    ASSERT_EQ(out[4 * i + 2], 0xFF) << i; // red; green 0, blue 0, opaque
            } else {
                // Exact equality is fair because each image holds one value: the gray 200 can be a
                // block endpoint itself, and red at full scale loses nothing in 5:6:5.
                EXPECT_EQ(out, src);
            }
        }
    }
    // Through the image operations: a 5 x 3 picture converted to DXT1 and back keeps its size.
    TScopedImage image;
    NewImage(5, 3, ifA8R8G8B8, image.Image);
    for (int i = 0; i < 15; ++i)
        static_cast<uint32_t *>(image.Image.Bits)[i] = 0xFFFF0000;
    ASSERT_TRUE(ConvertImage(image.Image, ifDXT1));
    EXPECT_EQ(image.Image.Width, 5);
    EXPECT_EQ(image.Image.Height, 3);
    ASSERT_TRUE(ConvertImage(image.Image, ifA8R8G8B8));
    // 5 * 3 * 4 bytes. The padding to whole blocks, which would make 8 x 4 pixels, must not leak
    // into the decoded image.
    ASSERT_EQ(image.Image.Size, 60);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(static_cast<uint32_t *>(image.Image.Bits)[i], 0xFFFF0000u) << i;
}

// A 64 x 64 fixture: smooth gradients with some noise, alpha rising to the right.
std::vector<uint8_t> Fixture(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w * h * 4));
    uint32_t seed = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A fixed seed and wrapping unsigned arithmetic give the same pixels on each run, so
            // the error bounds below are tested on the same data every time.
            seed = seed * 1664525u + 1013904223u;
            // The high byte is used because the low bits of such a generator repeat after short
            // periods. The result lies between -8 and 7.
            const int noise = static_cast<int>((seed >> 24) & 15) - 8;
            uint8_t *p = &px[static_cast<size_t>((y * w + x) * 4)];
            // The clamps matter at the borders: at x = 0 the blue sum can fall to -8, and red can
            // reach 128 + 126 + 7 = 261, which would wrap in a byte.
            p[0] = static_cast<uint8_t>(std::clamp(x * 4 + noise, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(y * 4 - noise, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(128 + (x - y) * 2 + noise, 0, 255));
            // At x = 31 alpha runs from 124 to 131 with y, so some 4 x 4 blocks hold texels on
            // both sides of the DXT1 threshold of 128.
            p[3] = static_cast<uint8_t>(std::clamp(x * 4 + (y % 8), 0, 255));
        }
    return px;
}

// BGRA to squish's RGBA and back.
std::vector<uint8_t> SwapRB(std::vector<uint8_t> px) {
    // The vector is taken by value, so the caller's pixels stay as they were. Applying the swap
    // twice restores the input, which is why one function serves both directions.
    for (size_t i = 0; i < px.size(); i += 4)
        std::swap(px[i], px[i + 2]);
    return px;
}

double Rmse(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int channel, int stride = 4) {
    double sum = 0;
    size_t n = 0;
    // The channel is the offset within a pixel and the stride the pixel size, so single-channel
    // data needs channel 0 and stride 1. Both vectors must have the same length and must not be
    // empty, or the mean divides by zero.
    for (size_t i = static_cast<size_t>(channel); i < a.size(); i += static_cast<size_t>(stride), ++n)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / static_cast<double>(n));
}

int MaxDiff(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int channels) {
    int worst = 0;
    // The position within a four-byte pixel decides whether a byte counts, so channels = 3 would
    // leave out alpha.
    for (size_t i = 0; i < a.size(); ++i)
        if (static_cast<int>(i % 4) < channels)
            worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

struct DxtCase {
    const char *name;
    int squishFlag;
    size_t blockBytes;
    void (*encode)(const uint8_t *, uint8_t *, int32_t, int32_t);
    void (*decode)(const uint8_t *, uint8_t *, int32_t, int32_t);
    // Zero does not ask for a perfect round trip; it selects the one-bit alpha check instead.
    double alphaRmse; // bound of the alpha round trip
};

TEST(CodecRoundTrip, DXTAgainstLibsquish) {
    const int w = 64, h = 64;
    const std::vector<uint8_t> src = Fixture(w, h);
    // DXT3 stores alpha in 4 bits, steps of 17, so rounding to the nearest is off by at most 8.5.
    // For DXT5 a block of the fixture spans at most 12 + 3 = 15 alpha levels, about 2 per step.
    const DxtCase cases[] = {
        {"DXT1", squish::kDxt1, 8, EncodeDXT1, DecodeDXT1, 0},
        {"DXT3", squish::kDxt3, 16, EncodeDXT3, DecodeDXT3, 9},
        {"DXT5", squish::kDxt5, 16, EncodeDXT5, DecodeDXT5, 2},
    };
    for (const DxtCase &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t blocks = static_cast<size_t>(w / 4 * h / 4);
        std::vector<uint8_t> ours(blocks * c.blockBytes), theirs(blocks * c.blockBytes);
        c.encode(src.data(), ours.data(), w, h);
        // The temporary from SwapRB lives until the end of this full expression, so its pointer is
        // valid for the whole call but must not be kept.
        squish::CompressImage(SwapRB(src).data(), w, h, theirs.data(),
                              c.squishFlag | squish::kColourRangeFit);

        // Every encoder is paired with every decoder. Comparing two decoders on the same blocks
        // separates a decoding difference from the loss made by an encoder.
        std::vector<uint8_t> oursByOurs(src.size()), oursBySquish(src.size()), theirsByOurs(src.size()),
            theirsBySquish(src.size());
        c.decode(ours.data(), oursByOurs.data(), w, h);
        c.decode(theirs.data(), theirsByOurs.data(), w, h);
        squish::DecompressImage(oursBySquish.data(), w, h, ours.data(), c.squishFlag);
        squish::DecompressImage(theirsBySquish.data(), w, h, theirs.data(), c.squishFlag);
        // libsquish writes RGBA, so its output must return to BGRA before it is compared with ours
        // or with src.
        oursBySquish = SwapRB(oursBySquish);
        theirsBySquish = SwapRB(theirsBySquish);

        // Both decoders read both encoders' blocks alike (endpoint expansion may differ by one).
        EXPECT_LE(MaxDiff(oursByOurs, oursBySquish, 4), 1);
        EXPECT_LE(MaxDiff(theirsByOurs, theirsBySquish, 4), 1);
        // Our encoder is within a small margin of libsquish's range fit on every colour channel.
        for (int ch = 0; ch < 3; ++ch) {
            const double mine = Rmse(src, oursByOurs, ch), ref = Rmse(src, theirsBySquish, ch);
            // The allowance is relative plus absolute: with a reference error of 4 ours may reach
            // 7, and a reference near 0 still leaves room for 1.
            EXPECT_LE(mine, ref * 1.5 + 1.0) << "channel " << ch << ": " << mine << " vs " << ref;
        }
        if (c.alphaRmse > 0) {
            EXPECT_LE(Rmse(src, oursByOurs, 3), c.alphaRmse);
        } else {
            // DXT1 keeps alpha only as 0 or 255 at the 128 threshold.
            for (size_t i = 3; i < src.size(); i += 4)
                ASSERT_EQ(oursByOurs[i], src[i] < 128 ? 0 : 255) << i;
        }
    }
}

TEST(CodecRoundTrip, SingleChannelCodecs) {
    const int w = 64, h = 64;
    const std::vector<uint8_t> rgba = Fixture(w, h);
    std::vector<uint8_t> gray(static_cast<size_t>(w * h));
    for (size_t i = 0; i < gray.size(); ++i)
        gray[i] = rgba[i * 4 + 1];

    // ATI1N: every value within half a step of its block's range.
    std::vector<uint8_t> ati1(static_cast<size_t>(w * h / 2)), back(gray.size());
    EncodeATI1N(gray.data(), ati1.data(), w, h);
    DecodeATI1N(ati1.data(), back.data(), w, h);
    // Blocks are stored row by row, 16 to a row here, so block 17 has bx = 1 and by = 1, and its
    // texel 6 is the pixel at row 5, column 6.
    for (int b = 0; b < w * h / 16; ++b) {
        const int bx = b % (w / 4), by = b / (w / 4);
        int lo = 255, hi = 0;
        for (int i = 0; i < 16; ++i) {
            const uint8_t v = gray[static_cast<size_t>((by * 4 + i / 4) * w + bx * 4 + i % 4)];
            lo = std::min<int>(lo, v);
            hi = std::max<int>(hi, v);
        }
        for (int i = 0; i < 16; ++i) {
            const size_t at = static_cast<size_t>((by * 4 + i / 4) * w + bx * 4 + i % 4);
            // Eight levels span the range in seven steps, so half a step is the range / 14, and
            // the 1 covers rounding: a range of 28 allows 3.
            ASSERT_LE(std::abs(back[at] - gray[at]), (hi - lo) / 14 + 1) << b;
        }
    }
    // The same block read as DXT5 alpha by libsquish.
    std::vector<uint8_t> dxt5(16 * 16, 0), squishOut(64);
    // These sixteen blocks are the top row of the image.
    for (int b = 0; b < 16; ++b) {
        // An ATI1N block has the layout of the alpha half of DXT5, which comes first. The colour
        // half stays zero, as only alpha is compared.
        std::memcpy(&dxt5[0], &ati1[static_cast<size_t>(b) * 8], 8);
        squish::Decompress(squishOut.data(), dxt5.data(), squish::kDxt5);
        const int bx = b % (w / 4), by = b / (w / 4);
        for (int i = 0; i < 16; ++i)
            ASSERT_LE(std::abs(squishOut[static_cast<size_t>(i * 4 + 3)] -
                               back[static_cast<size_t>((by * 4 + i / 4) * w + bx * 4 + i % 4)]),
                      1);
    }

    // ATI2N: red and green each as accurate as ATI1N, blue 0, alpha 255.
    std::vector<uint8_t> ati2(static_cast<size_t>(w * h)), back2(rgba.size());
    EncodeATI2N(rgba.data(), ati2.data(), w, h);
    DecodeATI2N(ati2.data(), back2.data(), w, h);
    // In BGRA order channel 2 is red and channel 1 is green.
    EXPECT_LE(Rmse(rgba, back2, 2), 2.5);
    EXPECT_LE(Rmse(rgba, back2, 1), 2.5);
    for (size_t i = 0; i < back2.size(); i += 4) {
        ASSERT_EQ(back2[i], 0);
        ASSERT_EQ(back2[i + 3], 255);
    }

    // BTC: two levels per block; the gradient survives within a few levels.
    std::vector<uint8_t> btc(static_cast<size_t>(w * h / 4));
    EncodeBTC(gray.data(), btc.data(), w, h);
    DecodeBTC(btc.data(), back.data(), w, h);
    // gray has one byte per pixel, hence the stride of 1.
    EXPECT_LE(Rmse(gray, back, 0, 1), 6.0);
}

TEST(CodecRoundTrip, SpecialImagesDispatchToTheirCodecs) {
    using Fn = void (*)(const uint8_t *, uint8_t *, int32_t, int32_t);
    const struct {
        TImageFormat format;
        Fn encode, decode;
    } cases[] = {{ifDXT1, EncodeDXT1, DecodeDXT1},    {ifDXT3, EncodeDXT3, DecodeDXT3},
                 {ifDXT5, EncodeDXT5, DecodeDXT5},    {ifBTC, EncodeBTC, DecodeBTC},
                 {ifATI1N, EncodeATI1N, DecodeATI1N}, {ifATI2N, EncodeATI2N, DecodeATI2N}};
    // BTC and ATI1N read one byte per pixel and so use just the first 64 of these 256 bytes. What
    // matters is that both routes get the same input.
    const std::vector<uint8_t> src = Fixture(8, 8);
    for (const auto &c : cases) {
        SCOPED_TRACE(GetFormatName(c.format));
        TScopedImage special;
        NewImage(8, 8, c.format, special.Image);
        UnSpecialToSpecial(src.data(), special.Image, c.format);
        std::vector<uint8_t> direct(static_cast<size_t>(special.Image.Size));
        c.encode(src.data(), direct.data(), 8, 8);
        EXPECT_EQ(std::memcmp(direct.data(), special.Image.Bits, direct.size()), 0);
        std::vector<uint8_t> viaImage(src.size()), viaCodec(src.size());
        SpecialToUnSpecial(special.Image, viaImage.data(), c.format);
        c.decode(direct.data(), viaCodec.data(), 8, 8);
        // For the single-channel codecs the tail of both buffers keeps its initial zeros, so
        // comparing whole vectors still holds.
        EXPECT_EQ(viaImage, viaCodec);
    }
}

} // namespace
