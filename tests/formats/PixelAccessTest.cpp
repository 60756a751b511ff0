// Single-pixel access of every plain format, the class routines, and the byte and palette helpers.
#include "lib/formats/Velmora.Imaging.Formats.h"
#include "lib/formats/Velmora.Imaging.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace velmora;

namespace {

// Writes and reads single pixels in raw byte buffers, without any image record, and checks the
// palette and byte helpers beside them. A pixel passes through the function pointers of its
// descriptor, the generic routines, or the channel and gray routines, and these must agree. Each
// call needs the matching descriptor, and indexed formats also need a palette. Expected words are
// put together from bytes with the low byte first.
PImageFormatInfo Info(TImageFormat f) {
    return ImageFormatInfos[f];
}

// The arguments follow the hexadecimal notation 0xAARRGGBB, so Color32(255, 255, 0, 0) is
// 0xFFFF0000. The channels are indexed the other way round, with blue at 0 and alpha at 3.
TColor32Rec Color32(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    TColor32Rec c;
    c.A = a;
    c.R = r;
    c.G = g;
    c.B = b;
    return c;
}

// The read-back differs from the input by the precision of the format. A missing alpha reads as 1,
// while the missing green and blue of the one-channel float formats read as 0.
struct FPRow {
    TImageFormat format;
    double r, g, b, a; // expected read-back of (R 1, G 0.5, B 0.25, A 0.75)
};

constexpr double k8 = 255.0, k16 = 65535.0;
// Gray weighs the channels with 0.299, 0.587 and 0.114: 0.299 + 0.2935 + 0.0285 is 0.621, which is
// 158 of 255 or 40697 of 65535.
const double gray8 = 158 / k8, gray16 = 40697 / k16;

// Packed fields keep the top bits of the 16-bit value, then repeat them to a byte, and 257 widens
// that byte. In R3G3B2 green 0.5 is 32768, whose top 3 bits are 100, repeated to 10010010 = 146;
// blue 0.25 gives 01, repeated to 01010101 = 85.
const FPRow kFPRows[] = {
    {ifIndex8, 255 / k8, 128 / k8, 64 / k8, 191 / k8},
    {ifGray8, gray8, gray8, gray8, 1},
    {ifA8Gray8, gray8, gray8, gray8, 191 / k8},
    {ifGray16, gray16, gray16, gray16, 1},
    {ifGray32, gray16, gray16, gray16, 1},
    {ifGray64, gray16, gray16, gray16, 1},
    {ifA16Gray16, gray16, gray16, gray16, 49151 / k16},
    // Packed fields widen by repeating their bits: a full field reads as 1 (65535), not 65280.
    {ifX5R1G1B1, 1, 1, 0, 1},
    {ifR3G3B2, 1, 146 * 257 / k16, 85 * 257 / k16, 1},
    {ifR5G6B5, 1, 130 * 257 / k16, 66 * 257 / k16, 1},
    {ifA1R5G5B5, 1, 132 * 257 / k16, 66 * 257 / k16, 1},
    {ifA4R4G4B4, 1, 136 * 257 / k16, 68 * 257 / k16, 187 * 257 / k16},
    {ifX1R5G5B5, 1, 132 * 257 / k16, 66 * 257 / k16, 1},
    {ifX4R4G4B4, 1, 136 * 257 / k16, 68 * 257 / k16, 1},
    {ifR8G8B8, 1, 128 / k8, 64 / k8, 1},
    {ifA8R8G8B8, 1, 128 / k8, 64 / k8, 191 / k8},
    {ifX8R8G8B8, 1, 128 / k8, 64 / k8, 1},
    {ifR16G16B16, 1, 32768 / k16, 16384 / k16, 1},
    {ifA16R16G16B16, 1, 32768 / k16, 16384 / k16, 49151 / k16},
    {ifB16G16R16, 1, 32768 / k16, 16384 / k16, 1},
    {ifA16B16G16R16, 1, 32768 / k16, 16384 / k16, 49151 / k16},
    {ifR32F, 1, 0, 0, 1},
    {ifA32R32G32B32F, 1, 0.5, 0.25, 0.75},
    {ifA32B32G32R32F, 1, 0.5, 0.25, 0.75},
    {ifR16F, 1, 0, 0, 1},
    {ifA16R16G16B16F, 1, 0.5, 0.25, 0.75},
    {ifA16B16G16R16F, 1, 0.5, 0.25, 0.75},
};

TEST(PixelAccess, EveryPlainFormatThroughTheFloatPath) {
    int plain = 0;
    // ifDefault is left out because it only repeats another format. The count makes the test fail
    // when a plain format has no row.
    for (int f = 0; f < ImageFormatSlotCount; ++f)
        plain += ImageFormatInfos[f] && !ImageFormatInfos[f]->IsSpecial && f != ifDefault;
    EXPECT_EQ(plain, static_cast<int>(std::size(kFPRows)));
    TColor32Rec palette[256] = {};
    // This entry is the input rounded to bytes, so the indexed format finds it exactly and reads
    // back its four channels.
    palette[5] = Color32(191, 255, 128, 64);
    // The channels are listed in the order B, G, R, A.
    const TColorFPRec input{{0.25f, 0.5f, 1.0f, 0.75f}};
    for (const FPRow &row : kFPRows) {
        SCOPED_TRACE(GetFormatName(row.format));
        const PImageFormatInfo info = Info(row.format);
        // The buffer is larger than the widest pixel of 16 bytes, and the fill pattern shows any
        // write past the end.
        uint8_t pixel[24];
        std::memset(pixel, 0xCD, sizeof pixel);
        info->SetPixelFP(pixel, info, palette, input);
        // A pixel write stays inside the pixel.
        for (size_t i = static_cast<size_t>(info->BytesPerPixel); i < sizeof pixel; ++i)
            ASSERT_EQ(pixel[i], 0xCD) << "byte " << i;
        const TColorFPRec out = info->GetPixelFP(pixel, info, palette);
        EXPECT_NEAR(out.R, row.r, 1e-6);
        EXPECT_NEAR(out.G, row.g, 1e-6);
        EXPECT_NEAR(out.B, row.b, 1e-6);
        EXPECT_NEAR(out.A, row.a, 1e-6);
        // The generic routines agree with each format's own set.
        const TColorFPRec generic = GetPixelFPGeneric(pixel, info, palette);
        // The generic routine reads the same bytes, so a difference here lies in the reading and
        // not in the writing.
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(generic.Channels[c], out.Channels[c], 1e-6);
    }
}

TEST(PixelAccess, RBSwappedFormatsStoreRedFirst) {
    const TColorFPRec input{{0.25f, 0.5f, 1.0f, 0.75f}};
    uint8_t pixel[16];
    Info(ifA16B16G16R16)->SetPixelFP(pixel, Info(ifA16B16G16R16), nullptr, input);
    uint16_t words[4];
    std::memcpy(words, pixel, 8);
    // Red is in the first word and blue in the third: 0.25 * 65535 rounds to 16384.
    EXPECT_EQ(words[0], 65535);
    EXPECT_EQ(words[2], 16384);
    TColor64Rec pix;
    // The channel routine undoes the swap, so its callers find red in R whatever the order in
    // memory.
    ChannelGetSrcPixel(pixel, Info(ifA16B16G16R16), pix);
    EXPECT_EQ(pix.R, 65535);
    Info(ifA32B32G32R32F)->SetPixelFP(pixel, Info(ifA32B32G32R32F), nullptr, input);
    float first;
    std::memcpy(&first, pixel, 4);
    EXPECT_EQ(first, 1.0f);
}

// Packed fields widen by repeating their bits, so white is white and opaque is opaque in every packed
// format, and a field written back from its widened value is the field again.
TEST(PixelAccess, PackedChannels) {
    // Two bytes serve all the formats here; the one-byte ones read just the first.
    const uint8_t white[2] = {0xFF, 0xFF};
    TColor64Rec pix;
    for (TImageFormat format :
         {ifR5G6B5, ifA1R5G5B5, ifA4R4G4B4, ifX1R5G5B5, ifX4R4G4B4, ifR3G3B2, ifX5R1G1B1}) {
        SCOPED_TRACE(GetFormatName(format));
        ChannelGetSrcPixel(white, Info(format), pix);
        EXPECT_EQ(pix.R, 65535);
        EXPECT_EQ(pix.G, 65535);
        EXPECT_EQ(pix.B, 65535);
        EXPECT_EQ(pix.A, 65535);
        const TColor32Rec c = GetPixel32Generic(white, Info(format), nullptr);
        EXPECT_EQ(c.Color, 0xFFFFFFFFu);
    }
    // 5 bits: 16 is 132 (10000 100), 1 is 8; 6 bits: 32 is 130; 4 bits: 8 is 136.
    const uint8_t mid[2] = {0x10, 0x84}; // R5G6B5: R 16, G 32, B 16
    EXPECT_EQ(GetPixel32Generic(mid, Info(ifR5G6B5), nullptr).Color, Color32(255, 132, 130, 132).Color);
    // All 65536 words are tried. The X formats cannot take part, because their spare bits belong
    // to no channel and so cannot be recovered from the widened values.
    for (uint32_t v = 0; v < 0x10000; ++v) {
        const uint8_t p[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        for (TImageFormat format : {ifR5G6B5, ifA1R5G5B5, ifA4R4G4B4}) {
            ChannelGetSrcPixel(p, Info(format), pix);
            uint8_t back[2];
            ChannelSetDstPixel(back, Info(format), pix);
            ASSERT_EQ(back[0] | back[1] << 8, v) << GetFormatName(format);
        }
    }

    TColor64Rec in;
    // Blue becomes 31 and green 0x8000 >> 10 = 32, shifted up by 5 to 0x0400; together they make
    // 0x041F. The alpha of 0 has no field to go to.
    in.B = 0xFFFF;
    in.G = 0x8000;
    in.R = 0;
    in.A = 0;
    uint8_t out[2];
    ChannelSetDstPixel(out, Info(ifR5G6B5), in);
    EXPECT_EQ(out[0] | out[1] << 8, 0x041F);

    // The unused top bit is once clear and once set; alpha must read opaque both times.
    for (uint16_t v : {0x7FFF, 0xFFFF}) {
        const uint8_t p[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        ChannelGetSrcPixel(p, Info(ifX1R5G5B5), pix);
        EXPECT_EQ(pix.A, 65535);
    }
}

TEST(PixelAccess, ThirtyTwoBitAccess) {
    const TColor32Rec red = Color32(200, 255, 0, 0);
    uint8_t pixel[16] = {};
    // (255, 0, 0) is 76 in gray, both through the 8-bit set and the generic routines.
    Info(ifGray8)->SetPixel32(pixel, Info(ifGray8), nullptr, red);
    EXPECT_EQ(pixel[0], 76);
    SetPixel32Generic(pixel, Info(ifGray16), nullptr, red);
    // The gray is rounded to a byte before widening: 76 * 257 is 19532, whereas weighing at 16
    // bits would give about 19595.
    EXPECT_EQ(pixel[0] | pixel[1] << 8, 76 * 65535 / 255);
    EXPECT_EQ(GetPixel32Generic(pixel, Info(ifGray16), nullptr).Color, Color32(255, 76, 76, 76).Color);
    Info(ifA8Gray8)->SetPixel32(pixel, Info(ifA8Gray8), nullptr, red);
    // In A8Gray8 the alpha is the second byte, after the gray.
    EXPECT_EQ(pixel[1], 200);
    EXPECT_EQ(Info(ifA8Gray8)->GetPixel32(pixel, Info(ifA8Gray8), nullptr).Color,
              Color32(200, 76, 76, 76).Color);
    // An X8 byte is left alone; R8G8B8 and X8R8G8B8 read opaque.
    std::memset(pixel, 0x11, sizeof pixel);
    Info(ifX8R8G8B8)->SetPixel32(pixel, Info(ifX8R8G8B8), nullptr, red);
    EXPECT_EQ(pixel[3], 0x11);
    EXPECT_EQ(Info(ifX8R8G8B8)->GetPixel32(pixel, Info(ifX8R8G8B8), nullptr).Color, 0xFFFF0000u);
    // Floats saturate to bytes.
    const TColorFPRec over{{-1.0f, 0.5f, 7.0f, 1.0f}};
    Info(ifA32R32G32B32F)->SetPixelFP(pixel, Info(ifA32R32G32B32F), nullptr, over);
    EXPECT_EQ(GetPixel32Generic(pixel, Info(ifA32R32G32B32F), nullptr).Color,
              Color32(255, 255, 128, 0).Color);
    // Indexed pixels find the nearest palette entry.
    TColor32Rec palette[256] = {};
    // Red with alpha 200 does not match this entry, but the others are all zero and much farther
    // away. Reading back then gives the palette's alpha of 255, not the 200 written.
    palette[1] = Color32(255, 250, 0, 0);
    SetPixel32Generic(pixel, Info(ifIndex8), palette, red);
    EXPECT_EQ(pixel[0], 1);
    EXPECT_EQ(GetPixel32Generic(pixel, Info(ifIndex8), palette).Color, palette[1].Color);
}

TEST(PixelAccess, GrayValuesSitAtTheTop) {
    const uint8_t g32[4] = {0x22, 0x11, 0x44, 0x33}; // words 0x1122, 0x3344
    TColor64Rec gray;
    uint16_t alpha;
    GrayGetSrcPixel(g32, Info(ifGray32), gray, alpha);
    // The 32-bit gray fills the upper half of the 64-bit value and the rest is zero, so grays of
    // different depth share one scale. The second word in memory is the more significant one.
    EXPECT_EQ(gray.Color, 0x3344112200000000ull);
    EXPECT_EQ(alpha, 65535);
    uint8_t back[4];
    GraySetDstPixel(back, Info(ifGray32), gray, alpha);
    EXPECT_EQ(std::memcmp(back, g32, 4), 0);
    const uint8_t a8g8[2] = {255, 51};
    GrayGetSrcPixel(a8g8, Info(ifA8Gray8), gray, alpha);
    // The gray byte 255 is widened to 65535 and placed in the top word, which is the A field of
    // the record; the real alpha comes back separately.
    EXPECT_EQ(gray.A, 65535);
    EXPECT_EQ(alpha, 51 * 257);
}

TEST(Palette, FindColor) {
    TColor32Rec pal[4] = {Color32(255, 10, 10, 10), Color32(255, 20, 20, 20), Color32(255, 12, 12, 12),
                          Color32(255, 12, 12, 12)};
    // Entries 2 and 3 are equal, and the lower index wins.
    EXPECT_EQ(FindColor(pal, 4, Color32(255, 12, 12, 12)), 2);
    EXPECT_EQ(FindColor(pal, 4, Color32(255, 11, 11, 11)), 0); // 0 and 2 equally near: the first
    // The squared distances are 1 + 1 + 9 = 11 to entry 1 and 49 + 49 + 25 = 123 to entry 2.
    EXPECT_EQ(FindColor(pal, 4, Color32(255, 19, 19, 17)), 1);
    // Every entry at the largest possible distance: still an entry, never -1 (which would be index 255).
    TColor32Rec black[3] = {Color32(0, 0, 0, 0), Color32(0, 0, 0, 0), Color32(0, 0, 0, 0)};
    EXPECT_EQ(FindColor(black, 3, Color32(255, 255, 255, 255)), 0);
    // Only an empty palette gives -1, so callers that store the index in a byte must rule that
    // case out.
    EXPECT_EQ(FindColor(black, 0, Color32(255, 255, 255, 255)), -1);
    EXPECT_THROW(FindColor(nullptr, 3, black[0]), sys::EAssertionFailed);
    EXPECT_THROW(FindColor(black, -1, black[0]), EImagingError);
}

TEST(Palette, GrayscaleAndChannelSwaps) {
    TColor32Rec pal[300];
    FillGrayscalePalette(pal, 300);
    EXPECT_EQ(pal[7].Color, 0xFF070707u);
    // Past 255 the gray level starts again: entry 257 gets 257 - 256 = 1.
    EXPECT_EQ(pal[257].Color, 0xFF010101u);
    pal[0] = Color32(4, 3, 2, 1);
    // Channels 0 and 3 are blue and alpha, so the 1 and the 4 change places. Index 4 below is just
    // outside the range and raises.
    SwapChannelsOfPalette(pal, 1, 0, 3);
    EXPECT_EQ(pal[0].Color, Color32(1, 3, 2, 4).Color);
    EXPECT_THROW(SwapChannelsOfPalette(pal, 1, 0, 4), sys::EAssertionFailed);
    EXPECT_THROW(FillGrayscalePalette(nullptr, 1), sys::EAssertionFailed);
}

TEST(ByteHelpers, CopyPadAndAlpha) {
    const uint8_t src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int bpp : {1, 2, 3, 4, 5, 6, 8, 16}) {
        uint8_t dst[16] = {};
        CopyPixel(src, dst, bpp);
        // A pixel size of 5 copies nothing at all and raises no error; for the other sizes the
        // bytes after the pixel must stay 0.
        const int copied = bpp == 5 ? 0 : bpp;
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(dst[i], i < copied ? src[i] : 0) << bpp;
    }
    uint8_t packed[6];
    // Two rows of 3 one-byte pixels lie 5 bytes apart, so the bytes 4 and 5 are skipped as
    // padding.
    RemovePadBytes(src, packed, 3, 2, 1, 5);
    const uint8_t expected[6] = {1, 2, 3, 6, 7, 8};
    EXPECT_EQ(std::memcmp(packed, expected, 6), 0);
    // Only the top bit of a word counts as alpha: 0x7FFF has every other bit set and still has
    // none, while a single 0x8000 is enough.
    const uint16_t noAlpha[3] = {0x7FFF, 0, 0x1234};
    const uint16_t alpha[3] = {0x7FFF, 0x8000, 0};
    EXPECT_FALSE(Has16BitImageAlpha(3, noAlpha));
    EXPECT_TRUE(Has16BitImageAlpha(3, alpha));
}

} // namespace
