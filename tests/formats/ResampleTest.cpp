// Sampling filters, mapping tables, nearest and filtered stretching, and median-cut colour reduction.
#include "lib/formats/Velmora.Imaging.Formats.h"
#include "lib/formats/Velmora.Imaging.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>

using namespace velmora;

namespace {

// Weights of one cluster summed per source position.
std::map<int32_t, double> ByPosition(const TCluster &cluster) {
    // Reading a missing key creates it at 0.0, so positions that occur more than once in a cluster
    // add up. Positions the cluster lacks get no key, which is what the count() checks below rely
    // on.
    std::map<int32_t, double> result;
    for (const TPointRec &p : cluster)
        result[p.Pos] += p.Weight;
    return result;
}

TEST(Filters, ValuesAndRadii) {
    struct Row {
        TSamplingFilter filter;
        float radius;
        double at0, atHalf, at125;
    } rows[] = {
        {sfNearest, 1.0f, 1, 1, 0},
        {sfLinear, 1.0f, 1, 0.5, 0},
        {sfCosine, 1.0f, 1, 0.5, 0},
        {sfHermite, 1.0f, 1, 0.5, 0},
        {sfQuadratic, 1.5f, 0.75, 0.5, 0.03125},
        {sfGaussian, 1.25f, 0.7978846, 0.4839414, 0.0350566},
        {sfSpline, 2.0f, 2.0 / 3, 0.4791667, 0.0703125},
        {sfLanczos, 3.0f, 1, 0.6079271, -0.1328710},
        {sfMitchell, 2.0f, 8.0 / 9, 0.5347222, -0.0234375},
        {sfCatmullRom, 2.0f, 1, 0.5625, -0.0703125},
    };
    // Each filter is probed at its centre, on both sides of it and past its radius. Quadratic by
    // hand: 0.75 - 0.5 * 0.5 = 0.5 at 0.5, and (1.5 - 1.25) squared, halved, is 0.03125 at 1.25.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.filter);
        const TFilterFunction f = SamplingFilterFunctions[r.filter];
        EXPECT_EQ(SamplingFilterRadii[r.filter], r.radius);
        EXPECT_NEAR(f(0.0f), r.at0, 1e-6);
        EXPECT_NEAR(f(0.5f), r.atHalf, 1e-6);
        EXPECT_NEAR(f(-0.5f), r.filter == sfNearest ? 0 : r.atHalf, 1e-6); // nearest: -0.5 is outside
        EXPECT_NEAR(f(1.25f), r.at125, 1e-6);
        // The Gaussian is left out because it does not fall to zero at its radius: the table above
        // expects 0.035 at 1.25, which is the radius itself.
        if (r.filter != sfGaussian) {
            EXPECT_EQ(f(r.radius + 0.01f), 0.0f);
        }
    }
}

// Shrinking 4 source pixels to 2: the weights of the first destination pixel per source pixel.
TEST(MappingTable, ShrinkWeightsOfEveryFilter) {
    struct Row {
        TSamplingFilter filter;
        double w[4];
    } rows[] = {
        {sfNearest, {0.5, 0.5, 0, 0}},
        {sfLinear, {0.5, 0.375, 0.125, 0}},
        {sfCosine, {0.5, 0.4267767, 0.0732233, 0}},
        {sfHermite, {0.5, 0.421875, 0.078125, 0}},
        {sfQuadratic, {0.5, 0.34375, 0.140625, 0.015625}},
        {sfGaussian, {0.5008887, 0.3520655, 0.1295175, 0.0175283}}, // sum corrected on the middle point
        {sfSpline, {0.5, 0.3059896, 0.1575521, 0.0364583}},
        {sfLanczos, {0.5015145, 0.4450335, 0.135095, -0.081643}},
        {sfMitchell, {0.5, 0.391059, 0.1280382, -0.0190972}},
        {sfCatmullRom, {0.5, 0.43359375, 0.11328125, -0.046875}},
    };
    // Linear by hand: source pixels 0, 1 and 2 lie 0.25, 0.25 and 0.75 destination pixels from the
    // centre of the first one and weigh 0.375, 0.375 and 0.125. The 0.125 due to a pixel left of
    // the row goes to pixel 0, which makes 0.5.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.filter);
        const TMappingTable map = BuildMappingTable(0, 2, 0, 4, 4, SamplingFilterFunctions[r.filter],
                                                    SamplingFilterRadii[r.filter], false);
        ASSERT_EQ(map.size(), 2u);
        const auto first = ByPosition(map[0]);
        double sum = 0, secondSum = 0;
        for (int p = 0; p < 4; ++p) {
            // A source pixel outside the filter may have no entry at all, which counts as weight
            // 0; at() alone would throw for it.
            const double w = first.count(p) ? first.at(p) : 0.0;
            EXPECT_NEAR(w, r.w[p], 1e-5) << "position " << p;
            sum += w;
        }
        // The weights have to add up to 1 in the second cluster too, or a flat area would change
        // brightness from one destination pixel to the next.
        for (const TPointRec &p : map[1])
            secondSum += p.Weight;
        EXPECT_NEAR(sum, 1.0, 1e-6);
        EXPECT_NEAR(secondSum, 1.0, 1e-6);
    }
}

TEST(MappingTable, SpecialShapes) {
    // 4 to 1 with the linear filter.
    const auto one = ByPosition(BuildMappingTable(0, 1, 0, 4, 4, FilterLinear, 1.0f, false)[0]);
    // The centre lies at 1.5 and the filter is stretched four times. Pixel 1 gets (1 - 0.125) / 4
    // = 0.21875. Pixel 0 gets 0.15625 of its own, plus 0.09375 and 0.03125 from the two positions
    // left of the row, 0.28125 in all.
    const double expected[4] = {0.28125, 0.21875, 0.21875, 0.28125};
    for (int p = 0; p < 4; ++p)
        EXPECT_NEAR(one.at(p), expected[p], 1e-7);
    // A 1-pixel-wide source is replicated.
    const TMappingTable single = BuildMappingTable(0, 3, 5, 6, 10, FilterCatmullRom, 2.0f, false);
    ASSERT_EQ(single.size(), 3u);
    for (const TCluster &c : single) {
        ASSERT_EQ(c.size(), 1u);
        // Positions are columns of the whole source image, not offsets into the range 5 to 6.
        EXPECT_EQ(c[0].Pos, 5);
        EXPECT_EQ(c[0].Weight, 1.0f);
    }
    // An empty source range or an empty destination range gives a table with no clusters, so a
    // caller has to check the size before it takes the first one.
    EXPECT_TRUE(BuildMappingTable(0, 3, 2, 2, 10, FilterLinear, 1.0f, false).empty());
    EXPECT_TRUE(BuildMappingTable(0, 0, 0, 4, 10, FilterLinear, 1.0f, false).empty());
    // Wrapping: enlarging reads left of column 0 from the right edge; shrinking ignores it.
    const TMappingTable wrapped = BuildMappingTable(0, 8, 0, 4, 4, FilterCatmullRom, 2.0f, true);
    EXPECT_TRUE(ByPosition(wrapped[0]).count(3));
    EXPECT_FALSE(ByPosition(BuildMappingTable(0, 8, 0, 4, 4, FilterCatmullRom, 2.0f, false)[0]).count(3));
    // Lanczos reaches three pixels out while the source is two wide. Position -3 moved by one
    // width is still -1, so a single correction would not bring it inside.
    const TMappingTable wide = BuildMappingTable(0, 16, 0, 2, 2, FilterLanczos, 3.0f, true);
    for (const TCluster &c : wide)
        for (const TPointRec &p : c)
            ASSERT_TRUE(p.Pos >= 0 && p.Pos < 2) << p.Pos;
    const TMappingTable a = BuildMappingTable(0, 2, 0, 4, 4, FilterLanczos, 3.0f, true);
    const TMappingTable b = BuildMappingTable(0, 2, 0, 4, 4, FilterLanczos, 3.0f, false);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(ByPosition(a[i]), ByPosition(b[i]));
    // A filter that gives no weight anywhere still leaves one sample per pixel.
    for (int dst : {2, 8}) {
        const TMappingTable none = BuildMappingTable(
            0, dst, 0, 4, 4, [](float) { return 0.0f; }, 1.0f, false);
        for (const TCluster &c : none) {
            ASSERT_EQ(c.size(), 1u);
            EXPECT_TRUE(c[0].Pos >= 0 && c[0].Pos < 4);
            EXPECT_EQ(c[0].Weight, 1.0f);
        }
    }
    // An empty table leaves the caller's value in place, so -1 stays. The wrapped table then has
    // to reach both the first and the last source column.
    int32_t lo = -1, hi = -1;
    FindExtremes(TMappingTable{}, lo, hi);
    EXPECT_EQ(lo, -1);
    FindExtremes(wrapped, lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 3);
}

TImageData GrayRow(std::initializer_list<uint8_t> values, TImageFormat format = ifGray8) {
    // Values are stored one byte after another, so the format must have one-byte pixels; a wider
    // one would be filled only in part. The caller takes over the image, as the test below does
    // with a TScopedImage.
    TImageData image;
    NewImage(static_cast<int32_t>(values.size()), 1, format, image);
    int i = 0;
    for (uint8_t v : values)
        static_cast<uint8_t *>(image.Bits)[i++] = v;
    return image;
}

TEST(Stretch, EightBitPathSaturates) {
    // Catmull-Rom overshoots at a step: the sums above 255 and below 0 saturate instead of wrapping.
    TScopedImage src, dst;
    src.Image = GrayRow({0, 0, 0, 255, 255, 255});
    NewImage(24, 1, ifGray8, dst.Image);
    StretchResample(src.Image, 0, 0, 6, 1, dst.Image, 0, 0, 24, 1, sfCatmullRom);
    const auto *out = static_cast<const uint8_t *>(dst.Image.Bits);
    // The source only rises, so the output must not fall anywhere. A sum slightly above 255 that
    // wrapped would show up as a small value after a large one.
    for (int i = 1; i < 24; ++i)
        EXPECT_GE(out[i], out[i - 1]) << i;
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[23], 255);
    // 4 to 1 bilinear: integer weights 72, 56, 56, 72 per axis.
    TScopedImage block, pixel;
    NewImage(4, 4, ifGray8, block.Image);
    // All four rows are alike, so the vertical pass only multiplies by 72 + 56 + 56 + 72 = 256,
    // which is the 256 in the expected value.
    const uint8_t columns[4] = {0, 100, 200, 40};
    for (int i = 0; i < 16; ++i)
        static_cast<uint8_t *>(block.Image.Bits)[i] = columns[i % 4];
    // The row sums to 5600 + 11200 + 2880 = 19680. Times 256 and shifted right by 16 that is
    // 76.875, cut to 76: the fraction is dropped, not rounded. Bits is read again afterwards
    // because the resize replaces the picture in block.Image.
    ASSERT_TRUE(ResizeImage(block.Image, 1, 1, rfBilinear));
    EXPECT_EQ(static_cast<uint8_t *>(block.Image.Bits)[0], (256 * (100 * 56 + 200 * 56 + 40 * 72)) >> 16);
}

TEST(Stretch, FloatPathOnSixteenBitGray) {
    TScopedImage src, dst;
    NewImage(4, 1, ifGray16, src.Image);
    const uint16_t values[4] = {0, 1000, 2000, 3000};
    std::memcpy(src.Image.Bits, values, 8);
    NewImage(2, 1, ifGray16, dst.Image);
    StretchResample(src.Image, 0, 0, 4, 1, dst.Image, 0, 0, 2, 1, sfLinear);
    const auto *out = static_cast<const uint16_t *>(dst.Image.Bits);
    // With the linear weights 0.5, 0.375 and 0.125 the first pixel is 375 + 250 = 625; the second
    // mirrors it, 125 + 750 + 1500 = 2375. The tolerance of 1 leaves room for float rounding.
    EXPECT_NEAR(out[0], 625, 1);
    EXPECT_NEAR(out[1], 2375, 1);
    // The filter value serves as an index into the filter tables, so one outside the enumeration
    // has to fail an assertion instead of reading past them.
    EXPECT_THROW(StretchResample(src.Image, 0, 0, 4, 1, dst.Image, 0, 0, 2, 1, TSamplingFilter(10)),
                 sys::EAssertionFailed);
}

TEST(Stretch, NearestStepsInSixtyFourBits) {
    // 40000 source columns: SrcWidth x 65536 does not fit 32 bits.
    TScopedImage src, dst;
    NewImage(40000, 1, ifGray8, src.Image);
    auto *s = static_cast<uint8_t *>(src.Image.Bits);
    // The product is 2621440000, above the signed 32-bit maximum of 2147483647. The marked columns
    // are where steps of 40000 / 3 land when cut to whole numbers: 0, 13333 and 26666.
    s[0] = 1;
    s[13333] = 2;
    s[26666] = 3;
    NewImage(3, 1, ifGray8, dst.Image);
    StretchNearest(src.Image, 0, 0, 40000, 1, dst.Image, 0, 0, 3, 1);
    const auto *d = static_cast<const uint8_t *>(dst.Image.Bits);
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(d[1], 2);
    EXPECT_EQ(d[2], 3);
    TScopedImage other;
    NewImage(3, 1, ifGray16, other.Image);
    // Nearest stretching does not convert between formats: an 8-bit source with a 16-bit
    // destination fails an assertion.
    EXPECT_THROW(StretchNearest(src.Image, 0, 0, 3, 1, other.Image, 0, 0, 3, 1), sys::EAssertionFailed);
}

// ---- Median cut ---------------------------------------------------------------------------------------

TColor32Rec Rgb(uint8_t r, uint8_t g, uint8_t b) {
    TColor32Rec c;
    c.R = r;
    c.G = g;
    c.B = b;
    // Palette entries are compared through the whole Color value, so alpha has to be the opaque
    // 255 that the reduction gives its entries.
    c.A = 255;
    return c;
}

std::vector<uint8_t> RgbPixels(std::initializer_list<TColor32Rec> colors) {
    std::vector<uint8_t> bytes;
    // ifR8G8B8 pixels lie in memory as blue, green, red, so the channels are appended in that
    // order.
    for (const TColor32Rec &c : colors)
        bytes.insert(bytes.end(), {c.B, c.G, c.R});
    return bytes;
}

// One call with all four actions starts a fresh histogram, counts the pixels, builds the palette
// and writes the indices. The histogram test below runs the stages in separate calls.
const TReduceColorsActions kAll = {raCreateHistogram, raUpdateHistogram, raMakeColorMap, raMapImage};

TEST(MedianCut, ThreeColoursByFrequency) {
    // Red occurs five times, green three times and blue once. The palette is ordered by falling
    // frequency, so blue gets index 2 although it comes first in the source.
    const TColor32Rec red = Rgb(255, 0, 0), green = Rgb(0, 200, 0), blue = Rgb(0, 0, 90);
    const auto src = RgbPixels({blue, red, green, red, red, green, red, red, green});
    // The fill 0xEE is no index expected here, so a byte the reduction leaves unwritten shows.
    std::vector<uint8_t> dst(9, 0xEE);
    TColor32Rec pal[256];
    ReduceColorsMedianCut(9, src.data(), dst.data(), ImageFormatInfos[ifR8G8B8], ImageFormatInfos[ifIndex8],
                          256, 0xFF, pal, kAll);
    EXPECT_EQ(pal[0].Color, red.Color);
    EXPECT_EQ(pal[1].Color, green.Color);
    EXPECT_EQ(pal[2].Color, blue.Color);
    for (int i = 3; i < 256; ++i)
        ASSERT_EQ(pal[i].Color, 0xFF000000u) << i;
    const std::vector<uint8_t> expected = {2, 0, 1, 0, 0, 1, 0, 0, 1};
    EXPECT_EQ(dst, expected);
}

TEST(MedianCut, MaskMergesLowBits) {
    // The mask 0xF0 turns both 0x12, 0x34, 0x56 and 0x1F, 0x3A, 0x5C into 0x10, 0x30, 0x50. They
    // become one colour with two pixels and come before the single gray.
    const auto src = RgbPixels({Rgb(0x12, 0x34, 0x56), Rgb(0x1F, 0x3A, 0x5C), Rgb(0x90, 0x90, 0x90)});
    std::vector<uint8_t> dst(3);
    TColor32Rec pal[256];
    ReduceColorsMedianCut(3, src.data(), dst.data(), ImageFormatInfos[ifR8G8B8], ImageFormatInfos[ifIndex8],
                          256, 0xF0, pal, kAll);
    // Alpha is masked too.
    EXPECT_EQ(pal[0].Color, Rgb(0x10, 0x30, 0x50).Color & 0xF0FFFFFFu);
    EXPECT_EQ(pal[1].Color, Rgb(0x90, 0x90, 0x90).Color & 0xF0FFFFFFu);
    // The mask applies to colours found in the picture, not to the filler: unused entries keep the
    // full alpha 0xFF.
    EXPECT_EQ(pal[2].Color, 0xFF000000u);
    EXPECT_EQ(dst, (std::vector<uint8_t>{0, 0, 1}));
}

TEST(MedianCut, FewerEntriesThanColours) {
    std::vector<uint8_t> src(64);
    for (int i = 0; i < 64; ++i)
        src[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 4);
    std::vector<uint8_t> dst(64);
    // The array has exactly the four entries asked for, so the reduction may not fill 256 here.
    TColor32Rec pal[4];
    ReduceColorsMedianCut(64, src.data(), dst.data(), ImageFormatInfos[ifGray8], ImageFormatInfos[ifIndex8],
                          4, 0xFF, pal, kAll);
    for (int i = 0; i < 64; ++i) {
        // This check has to stop the test first, because the index is used on pal in the next
        // step. Four equal groups of 16 grays span 60 each, so a group's average is about 30 from
        // its ends, within the allowed 32.
        ASSERT_LT(dst[static_cast<size_t>(i)], 4);
        EXPECT_LE(std::abs(pal[dst[static_cast<size_t>(i)]].R - src[static_cast<size_t>(i)]), 32) << i;
    }
}

TEST(MedianCut, HistogramsAccumulateAndEachThreadHasItsOwn) {
    const auto a = RgbPixels({Rgb(10, 20, 30)});
    const auto b = RgbPixels({Rgb(200, 100, 0), Rgb(200, 100, 0)});
    const PImageFormatInfo rgb = ImageFormatInfos[ifR8G8B8], idx = ImageFormatInfos[ifIndex8];
    // Counting alone needs neither a destination nor a palette, so both may be null. The second
    // call leaves out raCreateHistogram and therefore adds to the first count instead of starting
    // again.
    ReduceColorsMedianCut(1, a.data(), nullptr, rgb, idx, 256, 0xFF, nullptr,
                          {raCreateHistogram, raUpdateHistogram});
    ReduceColorsMedianCut(2, b.data(), nullptr, rgb, idx, 256, 0xFF, nullptr, {raUpdateHistogram});
    // Another thread's reduction leaves this thread's histogram alone.
    std::thread other([&] {
        const auto c = RgbPixels({Rgb(1, 1, 1)});
        std::vector<uint8_t> dst(1);
        TColor32Rec pal[256];
        ReduceColorsMedianCut(1, c.data(), dst.data(), rgb, idx, 256, 0xFF, pal, kAll);
        EXPECT_EQ(pal[0].Color, Rgb(1, 1, 1).Color);
    });
    // The thread uses locals of this test by reference, so it has to end before they go, and its
    // reduction has to be finished before the palette below is built.
    other.join();
    TColor32Rec pal[256];
    // No pixels are passed: the palette comes purely from what the two earlier calls counted. The
    // colour seen twice leads the one seen once, and the other thread's colour must not turn up as
    // a third entry.
    ReduceColorsMedianCut(0, nullptr, nullptr, rgb, idx, 256, 0xFF, pal, {raMakeColorMap});
    EXPECT_EQ(pal[0].Color, Rgb(200, 100, 0).Color);
    EXPECT_EQ(pal[1].Color, Rgb(10, 20, 30).Color);
    EXPECT_EQ(pal[2].Color, 0xFF000000u);
    // A block-compressed source has no single pixels to count, so it fails an assertion.
    EXPECT_THROW(ReduceColorsMedianCut(1, a.data(), nullptr, ImageFormatInfos[ifDXT1], idx, 256, 0xFF, pal,
                                       {raUpdateHistogram}),
                 sys::EAssertionFailed);
}

} // namespace
