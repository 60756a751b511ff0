// Truevision Targa files: orientation, 16-bit alpha, colour maps, the run-length reader and writer, the
// trailing extension area and footer, every storable format plain and encoded, and malformed headers.
#include "FilesSupport.h"

#include "lib/formats/Velmora.Imaging.Formats.h"
#include "platform/sys/Streams.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

Bytes Concat(Bytes A, const Bytes &B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// Only bit 5 of the descriptor tells the row order; the alpha bits (0-3), the column order (4) and the
// interleaving bits (6-7) beside it must not change it.
TEST(Targa, BottomUpRowsAreFlipped) {
    const Bytes rows = {1, 1, 1, 2, 2, 2};
    for (uint8_t desc : {0x00, 0x08, 0x1F, 0x48, 0x20, 0x28, 0x3F, 0x68}) {
        TTargaFileFormat tga;
        TImages images;
        ASSERT_TRUE(LoadBytes(tga, Concat(MakeTargaHeader(2, 1, 2, 24, desc), rows), images));
        EXPECT_EQ(BitsOf(images[0]), desc & 0x20 ? rows : (Bytes{2, 2, 2, 1, 1, 1})) << int(desc);
    }
}

// Without declared alpha bits, 16-bit pixels have alpha only when some pixel sets bit 15. With the alpha bit
// declared they keep it even when every pixel is transparent, and a transparent image saved here comes back
// transparent.
TEST(Targa, SixteenBitAlpha) {
    TTargaFileFormat tga;
    TImages none, some, declared;
    ASSERT_TRUE(LoadBytes(tga, Concat(MakeTargaHeader(2, 2, 1, 16), {0xFF, 0x7F, 0x00, 0x00}), none));
    EXPECT_EQ(none[0].Format, ifX1R5G5B5);
    ASSERT_TRUE(LoadBytes(tga, Concat(MakeTargaHeader(2, 2, 1, 16), {0xFF, 0x7F, 0x00, 0x80}), some));
    EXPECT_EQ(some[0].Format, ifA1R5G5B5);
    ASSERT_TRUE(
        LoadBytes(tga, Concat(MakeTargaHeader(2, 2, 1, 16, 0x21), {0xFF, 0x7F, 0x00, 0x00}), declared));
    EXPECT_EQ(declared[0].Format, ifA1R5G5B5);

    TImages clear;
    clear.A.push_back(MakePicture(3, 2, ifA1R5G5B5));
    for (int i = 0; i < 6; ++i)
        static_cast<uint16_t *>(clear[0].Bits)[i] &= 0x7FFF;
    for (int32_t rle : {0, 1}) {
        tga.FUseRLE = rle;
        TImages back;
        ASSERT_TRUE(LoadBytes(tga, SaveBytes(tga, clear.A), back));
        EXPECT_EQ(back[0].Format, ifA1R5G5B5) << rle;
        EXPECT_EQ(BitsOf(back[0]), BitsOf(clear[0])) << rle;
    }
}

// Bit 4 of the descriptor: the columns are stored right to left, with either row order.
TEST(Targa, RightToLeftColumnsAreMirrored) {
    const Bytes stored = {1, 2, 3, 4, 5, 6};
    const struct {
        uint8_t desc;
        Bytes shown;
    } cases[] = {{0x30, {3, 2, 1, 6, 5, 4}}, {0x10, {6, 5, 4, 3, 2, 1}}, {0x20, stored}};
    for (const auto &c : cases)
        for (uint8_t type : {3, 11}) {
            TTargaFileFormat tga;
            TImages images;
            const Bytes data = type == 3 ? stored : Concat({0x05}, stored);
            ASSERT_TRUE(LoadBytes(tga, Concat(MakeTargaHeader(type, 3, 2, 8, c.desc), data), images));
            EXPECT_EQ(BitsOf(images[0]), c.shown) << int(c.desc) << " type " << int(type);
        }
}

// Sixteen-bit gray pixels are gray and alpha bytes, raw and run-length encoded alike.
TEST(Targa, SixteenBitGrayHasAlpha) {
    const Bytes pixels = {10, 200, 20, 100, 30, 0};
    const Bytes files[] = {
        Concat(MakeTargaHeader(3, 3, 1, 16, 0x28), pixels),
        Concat(MakeTargaHeader(11, 3, 1, 16, 0x28), Concat({2}, pixels)),
    };
    for (const Bytes &file : files) {
        TTargaFileFormat tga;
        TImages images;
        ASSERT_TRUE(LoadBytes(tga, file, images));
        EXPECT_EQ(images[0].Format, ifA8Gray8);
        EXPECT_EQ(BitsOf(images[0]), pixels);
    }
}

TEST(Targa, ColourMapEntries) {
    // Three 16-bit entries, the ID field skipped. Five bits widen to eight by repeating them (31 is 255);
    // bit 15 is alpha only when the descriptor declares an alpha bit, otherwise the entries are opaque.
    for (uint8_t desc : {0x20, 0x21}) {
        Bytes file = MakeTargaHeader(1, 3, 1, 8, desc, 1, 3, 16, 2);
        file.insert(file.end(), {'i', 'd', 0xFF, 0x7F, 0xFF, 0xFF, 0x10, 0x00, 0, 1, 2});
        TTargaFileFormat tga;
        TImages images;
        ASSERT_TRUE(LoadBytes(tga, file, images));
        ASSERT_EQ(images[0].Format, ifIndex8);
        const TColor32Rec *pal = images[0].Palette;
        const uint32_t alpha = desc == 0x21 ? 0 : 0xFF000000u;
        EXPECT_EQ(pal[0].Color, 0x00FFFFFFu | alpha) << int(desc);
        EXPECT_EQ(pal[1].Color, 0xFFFFFFFFu) << int(desc);
        EXPECT_EQ(pal[2].Color, 0x00000084u | alpha) << int(desc);
        EXPECT_EQ(BitsOf(images[0]), (Bytes{0, 1, 2}));
    }
    TTargaFileFormat tga;

    Bytes wide = MakeTargaHeader(1, 1, 1, 8, 0x20, 1, 2, 32);
    wide.insert(wide.end(), {1, 2, 3, 4, 5, 6, 7, 8, 1});
    TImages second;
    ASSERT_TRUE(LoadBytes(tga, wide, second));
    EXPECT_EQ(second[0].Palette[1].Color, 0x08070605u);

    // A map whose first entry is index 254: its two entries are palette entries 254 and 255, and a third
    // would lie beyond the palette.
    Bytes offset = MakeTargaHeader(1, 2, 1, 8, 0x20, 1, 3, 24);
    Put<uint16_t>(offset, 3, 254);
    offset.insert(offset.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 254, 255});
    TImages third;
    ASSERT_TRUE(LoadBytes(tga, offset, third));
    EXPECT_EQ(third[0].Palette[0].Color, 0u);
    EXPECT_EQ(third[0].Palette[254].Color, 0xFF030201u);
    EXPECT_EQ(third[0].Palette[255].Color, 0xFF060504u);
    EXPECT_EQ(BitsOf(third[0]), (Bytes{254, 255}));
}

TEST(Targa, HeaderWritten) {
    TTargaFileFormat tga;
    TImages packed;
    packed.A.push_back(MakePicture(3, 2, ifR5G6B5));
    const Bytes file = SaveBytes(tga, packed.A);
    EXPECT_EQ(file[2], 2);
    EXPECT_EQ(file[16], 16);
    EXPECT_EQ(file[17], 0x21);
    for (size_t i = 18; i < file.size(); i += 2)
        EXPECT_TRUE(Get<uint16_t>(file, i) & 0x8000);

    // An opaque palette is written with 24-bit entries.
    TImages indexed;
    indexed.A.push_back(MakePicture(4, 4, ifIndex8));
    for (int i = 0; i < 256; ++i)
        indexed[0].Palette[i].A = 255;
    const Bytes mapped = SaveBytes(tga, indexed.A);
    EXPECT_EQ(mapped[1], 1);
    EXPECT_EQ(mapped[2], 1);
    EXPECT_EQ(Get<uint16_t>(mapped, 5), 256);
    EXPECT_EQ(mapped[7], 24);
    EXPECT_EQ(mapped.size(), 18u + 768u + 16u);
    EXPECT_EQ(mapped[18], indexed[0].Palette[0].B);
    EXPECT_EQ(mapped[20], indexed[0].Palette[0].R);

    TImages alpha;
    alpha.A.push_back(MakePicture(1, 1, ifA8R8G8B8));
    tga.FUseRLE = 1;
    const Bytes encoded = SaveBytes(tga, alpha.A);
    EXPECT_EQ(encoded[2], 10);
    EXPECT_EQ(encoded[17], 0x28);
}

TEST(Targa, RunLengthPackets) {
    struct Row {
        Bytes pixels;
        Bytes packets;
    };
    const Row rows[] = {
        {{'A', 'A', 'A', 'B', 'C'}, {0x82, 'A', 0x01, 'B', 'C'}},
        {{'A', 'B', 'C', 'C'}, {0x01, 'A', 'B', 0x81, 'C'}},
        {{'A'}, {0x00, 'A'}},
        {{'A', 'B', 'B', 'A'}, {0x00, 'A', 0x81, 'B', 0x00, 'A'}},
    };
    for (const Row &r : rows) {
        Bytes out;
        EncodeTargaRLERow(r.pixels.data(), static_cast<int32_t>(r.pixels.size()), 1, out);
        EXPECT_EQ(out, r.packets);
    }
    // Packets hold at most 128 pixels.
    Bytes same(300, 'x'), out;
    EncodeTargaRLERow(same.data(), 300, 1, out);
    EXPECT_EQ(out, (Bytes{0xFF, 'x', 0xFF, 'x', 0xAB, 'x'}));
    Bytes ramp(130), lit;
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<uint8_t>(i);
    EncodeTargaRLERow(ramp.data(), 130, 1, lit);
    EXPECT_EQ(lit[0], 0x7F);
    EXPECT_EQ(lit[129], 0x01);
    EXPECT_EQ(lit.size(), 132u);
}

// The writer's worst case is one header byte per pixel: a column of distinct 8-bit pixels.
TEST(Targa, EncodedColumnOfGrayPixels) {
    TImages column;
    column.A.push_back(MakePicture(1, 64, ifGray8));
    TTargaFileFormat tga;
    tga.FUseRLE = 1;
    const Bytes file = SaveBytes(tga, column.A);
    EXPECT_EQ(file.size(), 18u + 128u);
    TImages back;
    ASSERT_TRUE(LoadBytes(tga, file, back));
    EXPECT_EQ(BitsOf(back[0]), BitsOf(column[0]));
}

TEST(Targa, PacketsCrossRowsAndStopAtTheLastPixel) {
    // A 3 x 2 image: one run of 4 crosses into the second row, then a literal packet announcing 4 pixels of
    // which only 2 fit.
    Bytes file = Concat(MakeTargaHeader(11, 3, 2, 8), {0x83, 7, 0x03, 1, 2, 3, 4});
    TTargaFileFormat tga;
    TImages images;
    ASSERT_TRUE(LoadBytes(tga, file, images));
    EXPECT_EQ(BitsOf(images[0]), (Bytes{7, 7, 7, 7, 1, 2}));
}

TEST(Targa, ExtensionAreaAndFooterAreConsumed) {
    Bytes file = Concat(MakeTargaHeader(10, 2, 1, 24), {0x81, 1, 2, 3});
    Bytes extension(495, 0);
    Put<uint16_t>(extension, 0, 495);
    file = Concat(file, extension);
    Bytes footer(26, 0);
    std::memcpy(footer.data() + 8, "TRUEVISION-XFILE.", 17);
    file = Concat(file, footer);
    file.push_back(0xEE);
    sys::TBytesStream stream(file);
    TTargaFileFormat tga;
    TImages images;
    ASSERT_TRUE(tga.LoadFromStream(stream, images.A));
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(file.size()) - 1);
    EXPECT_EQ(BitsOf(images[0]), (Bytes{1, 2, 3, 1, 2, 3}));
}

TEST(Targa, EveryStorableFormatRoundTripsPlainAndEncoded) {
    for (int32_t rle : {0, 1})
        for (TImageFormat format : {ifIndex8, ifGray8, ifA1R5G5B5, ifR8G8B8, ifA8R8G8B8}) {
            TImages one;
            one.A.push_back(MakePicture(37, 9, format));
            // Runs as well as literals in every row.
            std::memset(one[0].Bits, 0x40, static_cast<size_t>(one[0].Size) / 3);
            TTargaFileFormat tga;
            tga.FUseRLE = rle;
            TImages back;
            ASSERT_TRUE(LoadBytes(tga, SaveBytes(tga, one.A), back)) << GetFormatName(format);
            EXPECT_EQ(back[0].Format, format) << GetFormatName(format) << " rle " << rle;
            EXPECT_EQ(BitsOf(back[0]), BitsOf(one[0])) << GetFormatName(format) << " rle " << rle;
            if (format == ifIndex8) {
                // The picture's palette has translucent entries in use: stored as B, G, R, A, they keep it.
                EXPECT_EQ(SaveBytes(tga, one.A)[7], 32);
                const Bytes bits = BitsOf(one[0]);
                for (uint8_t i : bits)
                    EXPECT_EQ(back[0].Palette[i].Color, one[0].Palette[i].Color) << int(i);
            }
        }
}

TEST(Targa, MalformedFilesAreErrors) {
    struct Case {
        const char *name;
        Bytes file;
        const char *message;
    };
    Bytes longMap = MakeTargaHeader(1, 2, 2, 8, 0x20, 1, 300, 24);
    longMap.resize(18 + 500);
    const Case cases[] = {
        {"short header", Bytes(17, 2), "does not contain valid image"},
        {"zero width", Concat(MakeTargaHeader(2, 0, 2, 24), Bytes(12)),
         "Targa image has an invalid size: 0 x 2."},
        {"zero height", Concat(MakeTargaHeader(3, 2, 0, 8), Bytes(12)),
         "Targa image has an invalid size: 2 x 0."},
        {"width above 32767", Concat(MakeTargaHeader(2, 40000, 1, 24), Bytes(12)),
         "Targa image has an invalid size: 40000 x 1."},
        {"no pixel format", Concat(MakeTargaHeader(0, 2, 2, 1), Bytes(12)),
         "Targa image has no pixel format (type 0, 1 bits per pixel)."},
        {"16-bit colour indices", Concat(MakeTargaHeader(1, 2, 2, 16), Bytes(12)),
         "Targa image has no pixel format (type 1, 16 bits per pixel)."},
        {"24-bit gray", Concat(MakeTargaHeader(3, 2, 2, 24), Bytes(12)),
         "Targa image has no pixel format (type 3, 24 bits per pixel)."},
        {"colour map past the end", longMap,
         "Targa colour map of 900 bytes is longer than the 500 bytes left"},
        {"truncated pixels", Concat(MakeTargaHeader(2, 4, 4, 24), Bytes(47)),
         "Targa pixel data is truncated: 48 bytes needed, 47 read."},
        {"truncated packets", Concat(MakeTargaHeader(10, 4, 4, 24), {0x81, 1, 2, 3, 0x05, 1, 2, 3}),
         "Targa run-length data ends after 2 of 16 pixels."},
        {"run-length size bomb", Concat(MakeTargaHeader(11, 32767, 32767, 8), {0xFF, 1}),
         "Targa pixel data is truncated"},
        {"colour-mapped without a map", Concat(MakeTargaHeader(1, 2, 1, 8, 0x20, 0, 3, 16), {1, 2}),
         "Targa colour-mapped image has no colour map."},
        {"index beyond the map",
         Concat(MakeTargaHeader(1, 3, 1, 8, 0x20, 1, 2, 24), {1, 2, 3, 4, 5, 6, 0, 1, 2}),
         "Targa colour index 2 lies outside the colour map (entries 0 to 1)."},
        {"encoded index beyond the map",
         Concat(MakeTargaHeader(9, 3, 1, 8, 0x20, 1, 2, 24), {1, 2, 3, 4, 5, 6, 0x82, 7}),
         "Targa colour index 7 lies outside the colour map (entries 0 to 1)."},
    };
    for (const Case &c : cases) {
        TTargaFileFormat tga;
        TImages images;
        try {
            LoadBytes(tga, c.file, images);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EImagingError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
        EXPECT_TRUE(images.A.empty()) << c.name;
    }
}

} // namespace
