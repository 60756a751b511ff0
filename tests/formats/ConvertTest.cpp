// Format conversion between every pair of formats, the conversion rules, and channel swapping.
#include "lib/formats/Velmora.Imaging.Formats.h"
#include "lib/formats/Velmora.Imaging.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace velmora;

namespace {

std::vector<TImageFormat> AllFormats() {
    std::vector<TImageFormat> result;
    // Slots 0 and 1 are passed over, and slots with a null entry are skipped, so each format
    // returned has an info record that the tests can read.
    for (int f = 2; f < ImageFormatSlotCount; ++f)
        if (ImageFormatInfos[f])
            result.push_back(TImageFormat(f));
    return result;
}

// A 4 x 4 A8R8G8B8 image of distinct colours with varying alpha.
void Fixture(TImageData &image) {
    NewImage(4, 4, ifA8R8G8B8, image);
    auto *p = static_cast<uint8_t *>(image.Bits);
    for (int i = 0; i < 16; ++i) {
        // Blue rises from 0 to 240 while green falls from 255 to 15, so no two pixels are equal.
        // The last two rows have alpha 60, below the DXT1 threshold of 128, so both opaque and
        // transparent texels occur.
        p[i * 4 + 0] = static_cast<uint8_t>(i * 16);
        p[i * 4 + 1] = static_cast<uint8_t>(255 - i * 16);
        p[i * 4 + 2] = static_cast<uint8_t>(i * 5);
        p[i * 4 + 3] = static_cast<uint8_t>(i < 8 ? 255 : 60);
    }
}

TEST(ConvertImage, EveryPairOfFormats) {
    const auto formats = AllFormats();
    // The fixed count makes the test fail when a format is added to the table or lost from it,
    // instead of quietly covering a different set.
    ASSERT_EQ(formats.size(), 33u);
    for (TImageFormat from : formats) {
        TScopedImage source;
        Fixture(source.Image);
        ASSERT_TRUE(ConvertImage(source.Image, from)) << GetFormatName(from);
        ASSERT_TRUE(TestImage(source.Image));
        for (TImageFormat to : formats) {
            SCOPED_TRACE(GetFormatName(from) + " to " + GetFormatName(to));
            TScopedImage image;
            // ConvertImage changes its argument in place, so each target starts from a fresh
            // clone. Otherwise the losses of one conversion would carry over into the next.
            ASSERT_TRUE(CloneImage(source.Image, image.Image));
            ASSERT_TRUE(ConvertImage(image.Image, to));
            EXPECT_EQ(image.Image.Format, to);
            EXPECT_EQ(image.Image.Width, 4);
            EXPECT_TRUE(TestImage(image.Image));
            // A palette must exist exactly when the target format has palette entries: one left
            // over from an indexed source fails here too.
            EXPECT_EQ(image.Image.Palette != nullptr, ImageFormatInfos[to]->PaletteEntries > 0);
        }
    }
}

TEST(ConvertImage, PreciseFormatsRoundTripExactly) {
    // Half floats lose a little below the 16-bit channel, and the way back truncates: one level at most.
    for (auto [via, tolerance] :
         {std::pair{ifA16R16G16B16, 0}, std::pair{ifA16B16G16R16, 0}, std::pair{ifA32R32G32B32F, 0},
          std::pair{ifA32B32G32R32F, 0}, std::pair{ifA16R16G16B16F, 1}, std::pair{ifA16B16G16R16F, 1}}) {
        SCOPED_TRACE(GetFormatName(via));
        TScopedImage original, image;
        Fixture(original.Image);
        CloneImage(original.Image, image.Image);
        ASSERT_TRUE(ConvertImage(image.Image, via));
        ASSERT_TRUE(ConvertImage(image.Image, ifDefault));
        // 16 pixels of 4 bytes. Comparing byte by byte relies on ifDefault having the same layout
        // as the A8R8G8B8 fixture.
        for (int i = 0; i < 64; ++i)
            ASSERT_LE(std::abs(static_cast<uint8_t *>(image.Image.Bits)[i] -
                               static_cast<uint8_t *>(original.Image.Bits)[i]),
                      tolerance)
                << i;
    }
}

TEST(ConvertImage, Rules) {
    // The RB twin only exchanges words 0 and 2.
    TScopedImage wide;
    NewImage(1, 1, ifA16R16G16B16, wide.Image);
    // Four different values show any wrong exchange, and comparing whole words shows that nothing
    // was scaled on the way.
    const uint16_t words[4] = {1, 2, 3, 4};
    std::memcpy(wide.Image.Bits, words, 8);
    ASSERT_TRUE(ConvertImage(wide.Image, ifA16B16G16R16));
    const uint16_t swapped[4] = {3, 2, 1, 4};
    EXPECT_EQ(std::memcmp(wide.Image.Bits, swapped, 8), 0);
    EXPECT_EQ(wide.Image.Format, ifA16B16G16R16);

    // Index8 to X8R8G8B8 goes through 16-bit channels (x 257, so 255 stays 255); to A8R8G8B8 copies the
    // entry.
    for (auto [format, expected] : {std::pair{ifX8R8G8B8, 0xFFFFFFFFu}, std::pair{ifA8R8G8B8, 0xFFFFFFFFu}}) {
        TScopedImage indexed;
        NewImage(1, 1, ifIndex8, indexed.Image);
        static_cast<uint8_t *>(indexed.Image.Bits)[0] = 9;
        indexed.Image.Palette[9].Color = 0xFFFFFFFF;
        ASSERT_TRUE(ConvertImage(indexed.Image, format));
        EXPECT_EQ(*static_cast<uint32_t *>(indexed.Image.Bits), expected);
    }

    TScopedImage red;
    NewImage(1, 1, ifA8R8G8B8, red.Image);
    *static_cast<uint32_t *>(red.Image.Bits) = 0xFFFF0000;
    ASSERT_TRUE(ConvertImage(red.Image, ifGray8));
    // Gray is a weighted sum in which red counts 0.299: 0.299 * 255 = 76.2, stored as 76.
    EXPECT_EQ(static_cast<uint8_t *>(red.Image.Bits)[0], 76);

    TScopedImage six;
    NewImage(6, 6, ifA8R8G8B8, six.Image);
    ASSERT_TRUE(ConvertImage(six.Image, ifDXT1));
    EXPECT_EQ(six.Image.Width, 6);
    EXPECT_EQ(six.Image.Height, 6);
    // The dimensions stay 6 x 6, but storage is in whole blocks: 2 * 2 blocks of 8 bytes.
    EXPECT_EQ(six.Image.Size, 32);

    TScopedImage dxt5;
    Fixture(dxt5.Image);
    ASSERT_TRUE(ConvertImage(dxt5.Image, ifDXT5));
    ASSERT_TRUE(ConvertImage(dxt5.Image, ifR5G6B5));
    // 16 pixels of 2 bytes; the block-compressed source has to be decoded before it can be packed.
    EXPECT_EQ(dxt5.Image.Size, 32);

    // Three colours to Index8: the palette by frequency, then opaque black.
    TScopedImage rgb;
    NewImage(3, 1, ifR8G8B8, rgb.Image);
    // The bytes of a pixel run B, G, R, so this is red, green, red. Red occurs twice and therefore
    // comes first in the palette.
    const uint8_t pixels[9] = {0, 0, 255, 0, 255, 0, 0, 0, 255};
    std::memcpy(rgb.Image.Bits, pixels, 9);
    ASSERT_TRUE(ConvertImage(rgb.Image, ifIndex8));
    EXPECT_EQ(rgb.Image.Palette[0].Color, 0xFFFF0000u);
    EXPECT_EQ(rgb.Image.Palette[1].Color, 0xFF00FF00u);
    EXPECT_EQ(rgb.Image.Palette[2].Color, 0xFF000000u);
    const uint8_t indices[3] = {0, 1, 0};
    EXPECT_EQ(std::memcmp(rgb.Image.Bits, indices, 3), 0);

    // An image without a format or pixels is refused with false and no exception, while converting
    // to the format an image already has, two lines below, counts as success.
    TImageData invalid;
    EXPECT_FALSE(ConvertImage(invalid, ifGray8));
    EXPECT_TRUE(ConvertImage(rgb.Image, ifIndex8));
}

TEST(ConvertImage, FailureKeepsTheImage) {
    // 16384 x 8192 Gray8 is 128 MiB; as A32R32G32B32F it would pass the 2 GiB limit.
    TScopedImage big;
    // 2^27 pixels at 16 bytes each make 2^31 bytes, one more than a signed 32-bit size can hold.
    ASSERT_TRUE(NewImage(16384, 8192, ifGray8, big.Image));
    const void *bits = big.Image.Bits;
    try {
        ConvertImage(big.Image, ifA32R32G32B32F);
        // FAIL returns from the test and throws nothing, so the handler below sees exceptions from
        // ConvertImage alone.
        FAIL() << "no exception";
    } catch (const EImagingError &e) {
        const std::string text = e.what();
        // rfind with position 0 can match at the start only, so this is a prefix test. The text
        // between this prefix and the piece checked next is left open.
        EXPECT_EQ(text.rfind("Error while converting image to format \"A32R32G32B32F\". Image @", 0), 0u)
            << text;
        EXPECT_NE(text.find(" Exception Message: Image of 16384 x 8192 pixels"), std::string::npos) << text;
    }
    // An unchanged pointer shows that the old pixels were not released before the new image was
    // known to be possible.
    EXPECT_EQ(big.Image.Bits, bits);
    EXPECT_EQ(big.Image.Format, ifGray8);
    EXPECT_TRUE(TestImage(big.Image));
}

TEST(SwapChannels, ByFormatClass) {
    TScopedImage image;
    NewImage(1, 1, ifR8G8B8, image.Image);
    // Channels count 0 blue, 1 green, 2 red, 3 alpha. The pointer is read again after the swap, so
    // this relies on the swap working in the existing buffer.
    auto *p = static_cast<uint8_t *>(image.Image.Bits);
    p[0] = 1, p[1] = 2, p[2] = 3;
    // Swapping a channel with itself is refused and reported as false.
    EXPECT_FALSE(SwapChannels(image.Image, 2, 2));
    EXPECT_TRUE(SwapChannels(image.Image, 2, 0));
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(p[2], 1);
    // Refused: alpha of a format without alpha, colour channels of gray.
    EXPECT_FALSE(SwapChannels(image.Image, 3, 0));
    TScopedImage gray;
    NewImage(1, 1, ifGray8, gray.Image);
    EXPECT_FALSE(SwapChannels(gray.Image, 0, 2));
    EXPECT_FALSE(SwapChannels(gray.Image, 0, 3));
    // A channel number above 3 is a caller's mistake and raises an assertion, unlike a valid
    // channel that the format lacks, which gives false.
    EXPECT_THROW(SwapChannels(gray.Image, 0, 4), sys::EAssertionFailed);

    // Gray with alpha exchanges gray and alpha.
    TScopedImage ga;
    NewImage(1, 1, ifA8Gray8, ga.Image);
    auto *g = static_cast<uint8_t *>(ga.Image.Bits);
    g[0] = 10, g[1] = 200;
    // Channel 1 addresses the single gray value here, stored in byte 0 with alpha in byte 1.
    EXPECT_TRUE(SwapChannels(ga.Image, 1, 3));
    EXPECT_EQ(g[0], 200);
    EXPECT_EQ(g[1], 10);

    // Indexed: the palette; float: the float channels; A8R8G8B8 with alpha: through 16-bit channels.
    TScopedImage idx;
    NewImage(1, 1, ifIndex8, idx.Image);
    idx.Image.Palette[0].Color = 0x11223344;
    EXPECT_TRUE(SwapChannels(idx.Image, 3, 0));
    // The entry reads as A 11, R 22, G 33, B 44; alpha and blue change places, and the pixel's
    // index is not involved.
    EXPECT_EQ(idx.Image.Palette[0].Color, 0x44223311u);
    TScopedImage fp;
    NewImage(1, 1, ifA32R32G32B32F, fp.Image);
    const float fv[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    std::memcpy(fp.Image.Bits, fv, 16);
    EXPECT_TRUE(SwapChannels(fp.Image, 1, 3));
    // The value is moved and not computed, so an exact comparison of floats is right.
    EXPECT_EQ(static_cast<float *>(fp.Image.Bits)[1], 0.4f);
    TScopedImage argb;
    NewImage(1, 1, ifA8R8G8B8, argb.Image);
    *static_cast<uint32_t *>(argb.Image.Bits) = 0x80FF0010;
    EXPECT_TRUE(SwapChannels(argb.Image, 3, 0));
    EXPECT_EQ(*static_cast<uint32_t *>(argb.Image.Bits), 0x10FF0080u);

    // Special formats are decoded, swapped and encoded again.
    TScopedImage dxt;
    NewImage(4, 4, ifA8R8G8B8, dxt.Image);
    for (int i = 0; i < 16; ++i)
        static_cast<uint32_t *>(dxt.Image.Bits)[i] = 0xFFFF0000;
    ConvertImage(dxt.Image, ifDXT1);
    EXPECT_TRUE(SwapChannels(dxt.Image, 2, 0));
    EXPECT_EQ(dxt.Image.Format, ifDXT1);
    ConvertImage(dxt.Image, ifA8R8G8B8);
    // Pure red and pure blue are both exact in 5:6:5, so encoding twice loses nothing. Bits is
    // read anew because the conversions may have replaced the buffer.
    EXPECT_EQ(static_cast<uint32_t *>(dxt.Image.Bits)[5], 0xFF0000FFu);
}

} // namespace
