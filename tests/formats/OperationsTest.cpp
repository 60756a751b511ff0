// Flipping, resizing, and copying or stretching rectangles with their clipping.
#include "lib/formats/Velmora.Imaging.Utility.h"
#include "lib/formats/Velmora.Imaging.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace velmora;

namespace {

// Tests the clipping arithmetic on bare integers first, then the operations that move pixels.
// ClipCopyBounds and ClipStretchBounds change their arguments in place, so the results are read
// from the variables passed in. The pixel tests mostly start from Numbered, whose values tell
// where a pixel came from. Block images are converted to ifA8R8G8B8 before their pixels are
// checked.
uint8_t *Bytes(TImageData &image) {
    return static_cast<uint8_t *>(image.Bits);
}

// A Gray8 image whose pixel (x, y) is y * 16 + x.
void Numbered(TImageData &image, int w, int h) {
    // Values are unique only within 16 columns and 16 rows: in a wider image (16, 0) equals (0,
    // 1), and from row 16 on the byte wraps.
    NewImage(w, h, ifGray8, image);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Bytes(image)[y * w + x] = static_cast<uint8_t>(y * 16 + x);
}

TEST(Clip, CopyVectors) {
    // Inputs come first, the expected results carry an e. In the first case source column -3 cuts
    // 3 columns and moves the destination from 5 to 8 with 7 left; the clip at 12 leaves 4. The
    // height is 12 - 5 = 7.
    struct Case {
        int sx, sy, w, h, dx, dy, srcW, srcH, dstW, dstH;
        int esx, esy, ew, eh, edx, edy;
    } cases[] = {
        {-3, 0, 10, 10, 5, 5, 20, 20, 12, 12, 0, 0, 4, 7, 8, 5},
        {0, 0, 5, 5, -2, 0, 20, 20, 20, 20, 2, 0, 3, 5, 0, 0},
        {-8, 0, 20, 1, -5, 0, 40, 1, 40, 1, 0, 0, 12, 1, 3, 0},
        {0, 0, 5, 5, 30, 0, 20, 20, 20, 20, 0, 0, 0, 5, 30, 0},             // entirely right of the clip
        {25, 0, 5, 5, 0, 0, 20, 20, 20, 20, 25, 0, 0, 5, 0, 0},             // entirely right of the source
        {0, 0, INT32_MAX, 1, INT32_MIN, 0, 20, 1, 20, 1, 0, 0, 0, 1, 0, 0}, // no wrap-around
    };
    for (const Case &c : cases) {
        int sx = c.sx, sy = c.sy, w = c.w, h = c.h, dx = c.dx, dy = c.dy;
        ClipCopyBounds(sx, sy, w, h, dx, dy, c.srcW, c.srcH, Rect(0, 0, c.dstW, c.dstH));
        EXPECT_EQ(w, c.ew) << c.sx << "," << c.dx;
        EXPECT_EQ(h, c.eh);
        // Once the width is empty the positions have no meaning, so only the size is compared.
        if (c.ew > 0) {
            EXPECT_EQ(sx, c.esx);
            EXPECT_EQ(sy, c.esy);
            EXPECT_EQ(dx, c.edx);
            EXPECT_EQ(dy, c.edy);
        }
    }
}

TEST(Clip, StretchVectors) {
    // The scale is 2: 20 destination columns show 10 of the source. The 4 columns left of the clip
    // cost 2 source columns, and the 12 that remain visible need 6.
    int sx = 0, sy = 0, sw = 10, sh = 10, dx = -4, dy = 0, dw = 20, dh = 20;
    EXPECT_TRUE(ClipStretchBounds(sx, sy, sw, sh, dx, dy, dw, dh, 10, 10, Rect(0, 0, 12, 30)));
    EXPECT_EQ(sx, 2);
    EXPECT_EQ(sw, 6); // 8 source columns from column 2, then cut with the destination at 12 columns
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dw, 12);
    EXPECT_EQ(sh, 10);
    EXPECT_EQ(dh, 20);
    // Empty rectangles are refused before any division.
    for (auto [w1, w2] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, 5}}) {
        // The pairs put the zero or negative width on the source side or the destination side, as
        // either could end up as a divisor.
        int a = 0, b = 0, c = w1, d = 5, e = 0, f = 0, g = w2, h = 5;
        EXPECT_FALSE(ClipStretchBounds(a, b, c, d, e, f, g, h, 10, 10, Rect(0, 0, 10, 10)));
    }
    // Clipped away completely.
    int a = 0, b = 0, c = 4, d = 4, e = 50, f = 0, g = 8, h = 8;
    EXPECT_FALSE(ClipStretchBounds(a, b, c, d, e, f, g, h, 10, 10, Rect(0, 0, 10, 10)));
    // Now the destination is back in view, but the source starts at column 20 of a source only 10
    // wide.
    a = 20, e = 0;
    EXPECT_FALSE(ClipStretchBounds(a, b, c, d, e, f, g, h, 10, 10, Rect(0, 0, 10, 10)));
}

TEST(CopyRect, CopiesTheClippedRectangle) {
    TScopedImage src, dst;
    Numbered(src.Image, 20, 20);
    NewImage(12, 12, ifGray8, dst.Image);
    ASSERT_TRUE(CopyRect(src.Image, -3, 0, 10, 10, dst.Image, 5, 5));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            // Source pixel (0, 0) lands at (8, 5), since the 3 missing columns shift the start
            // from 5 to 8. Outside the copied area the zeros of the new image must remain.
            const bool inside = x >= 8 && y >= 5 && y < 12;
            ASSERT_EQ(Bytes(dst.Image)[y * 12 + x], inside ? (y - 5) * 16 + (x - 8) : 0) << x << "," << y;
        }
    // Column 12 is the first one past the destination. A copy with nothing left returns false and
    // does not raise.
    EXPECT_FALSE(CopyRect(src.Image, 0, 0, 5, 5, dst.Image, 12, 0));
    TImageData invalid;
    EXPECT_FALSE(CopyRect(invalid, 0, 0, 5, 5, dst.Image, 0, 0));

    // A source of another format is converted; a special destination is decoded and encoded around the copy.
    TScopedImage argb, dxt;
    NewImage(4, 4, ifA8R8G8B8, argb.Image);
    for (int i = 0; i < 16; ++i)
        static_cast<uint32_t *>(argb.Image.Bits)[i] = 0xFFFFFFFF;
    ASSERT_TRUE(CopyRect(argb.Image, 0, 0, 4, 4, dst.Image, 0, 0));
    EXPECT_EQ(Bytes(dst.Image)[0], 255);
    // The zeroed blocks of a new DXT1 image decode to opaque black, which is what pixel 0 is
    // compared with below.
    NewImage(8, 8, ifDXT1, dxt.Image);
    // The target is exactly the last 4 x 4 block, so pixel 63 turns white while pixel 0 must
    // survive decoding and encoding.
    ASSERT_TRUE(CopyRect(argb.Image, 0, 0, 4, 4, dxt.Image, 4, 4));
    EXPECT_EQ(dxt.Image.Format, ifDXT1);
    ConvertImage(dxt.Image, ifA8R8G8B8);
    EXPECT_EQ(static_cast<uint32_t *>(dxt.Image.Bits)[0], 0xFF000000u);
    EXPECT_EQ(static_cast<uint32_t *>(dxt.Image.Bits)[63], 0xFFFFFFFFu);
}

TEST(StretchRect, EqualSizesCopyAndIndexedUsesNearest) {
    TScopedImage src, a, b;
    Numbered(src.Image, 8, 8);
    NewImage(8, 8, ifGray8, a.Image);
    NewImage(8, 8, ifGray8, b.Image);
    // Equal sizes must bypass the filter, so even rfBicubic gives the bytes of CopyRect. The
    // offsets -2 and -1 make both calls clip as well.
    ASSERT_TRUE(StretchRect(src.Image, -2, 1, 6, 6, a.Image, 1, -1, 6, 6, rfBicubic));
    ASSERT_TRUE(CopyRect(src.Image, -2, 1, 6, 6, b.Image, 1, -1));
    EXPECT_EQ(std::memcmp(a.Image.Bits, b.Image.Bits, 64), 0);

    // Into an indexed destination only source indices appear, never blends of them.
    TScopedImage idx, big;
    NewImage(4, 1, ifIndex8, idx.Image);
    // The indices lie far apart, so that a blend of neighbours, such as 100 from 1 and 200, would
    // mostly give a value outside the set.
    const uint8_t indices[4] = {1, 200, 3, 100};
    std::memcpy(idx.Image.Bits, indices, 4);
    NewImage(10, 3, ifIndex8, big.Image);
    ASSERT_TRUE(StretchRect(idx.Image, 0, 0, 4, 1, big.Image, 0, 0, 10, 3, rfBicubic));
    for (int i = 0; i < 30; ++i) {
        const uint8_t v = Bytes(big.Image)[i];
        ASSERT_TRUE(v == 1 || v == 200 || v == 3 || v == 100) << int(v);
    }
    EXPECT_FALSE(StretchRect(idx.Image, 0, 0, 0, 1, big.Image, 0, 0, 10, 3, rfBicubic));
}

TEST(FlipAndResize, Basics) {
    TScopedImage image;
    Numbered(image.Image, 2, 3);
    ASSERT_TRUE(FlipImage(image.Image));
    const uint8_t flipped[6] = {32, 33, 16, 17, 0, 1};
    EXPECT_EQ(std::memcmp(image.Image.Bits, flipped, 6), 0);

    // A DXT1 image is decoded, flipped and encoded again.
    TScopedImage dxt;
    NewImage(4, 8, ifA8R8G8B8, dxt.Image);
    // The first 16 pixels are the top four rows, so each block has a single colour. Pure red and
    // blue survive DXT1 without loss, which allows exact comparison.
    for (int i = 0; i < 32; ++i)
        static_cast<uint32_t *>(dxt.Image.Bits)[i] = i < 16 ? 0xFFFF0000 : 0xFF0000FF;
    ConvertImage(dxt.Image, ifDXT1);
    ASSERT_TRUE(FlipImage(dxt.Image));
    EXPECT_EQ(dxt.Image.Format, ifDXT1);
    ConvertImage(dxt.Image, ifA8R8G8B8);
    EXPECT_EQ(static_cast<uint32_t *>(dxt.Image.Bits)[0], 0xFF0000FFu);
    EXPECT_EQ(static_cast<uint32_t *>(dxt.Image.Bits)[31], 0xFFFF0000u);

    TScopedImage four;
    Numbered(four.Image, 4, 4);
    // Asking for the present size returns false: there is nothing to do.
    EXPECT_FALSE(ResizeImage(four.Image, 4, 4, rfBilinear));
    ASSERT_TRUE(ResizeImage(four.Image, 8, 2, rfNearest));
    EXPECT_EQ(four.Image.Size, 16);
    // Doubling the width repeats each column. Halving the height takes the second row from source
    // row 2, hence the 32 below.
    const uint8_t row0[8] = {0, 0, 1, 1, 2, 2, 3, 3};
    EXPECT_EQ(std::memcmp(four.Image.Bits, row0, 8), 0);
    EXPECT_EQ(Bytes(four.Image)[8], 32);

    // An indexed image keeps its palette; a block image is rounded to whole blocks.
    TScopedImage idx;
    NewImage(2, 2, ifIndex8, idx.Image);
    const PPalette32 palette = idx.Image.Palette;
    palette[3].Color = 0x12345678;
    ASSERT_TRUE(ResizeImage(idx.Image, 5, 5, rfBicubic));
    // The same pointer is expected, not just equal colours: resizing replaces the bits but not the
    // palette.
    EXPECT_EQ(idx.Image.Palette, palette);
    EXPECT_TRUE(TestImage(idx.Image));
    TScopedImage block;
    NewImage(8, 8, ifDXT5, block.Image);
    ASSERT_TRUE(ResizeImage(block.Image, 5, 3, rfBilinear));
    EXPECT_EQ(block.Image.Width, 5);
    EXPECT_EQ(block.Image.Height, 3);
    // Width and Height keep the requested 5 x 3, while storage covers 2 x 1 blocks of 16 bytes.
    EXPECT_EQ(block.Image.Size, 32);
    TImageData invalid;
    EXPECT_FALSE(FlipImage(invalid));
    EXPECT_FALSE(ResizeImage(invalid, 2, 2, rfNearest));
}

} // namespace
