// The files this library writes against other readers, and their files against this library's readers:
// ImageMagick's convert for DXT1, DXT5, A8R8G8B8 and R8G8B8 DDS and for Targa, Pillow for DDS,
// stb_image and stb_image_write for Targa.
#include "FilesSupport.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_image.h>
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace velmora;
using namespace velmora::test;

namespace {

// The pixels of an image as R, G, B, A bytes, the order other readers hand out.
Bytes ToRGBA(const TImageData &Image) {
    // The conversion below changes the image it is given, so it runs on a clone and the caller's
    // picture keeps its format and bytes.
    TScopedImage copy;
    CloneImage(Image, copy.Image);
    ConvertImage(copy.Image, ifA8R8G8B8);
    Bytes b = BitsOf(copy.Image);
    // A8R8G8B8 lies in memory as B, G, R, A, so exchanging bytes 0 and 2 of each pixel is enough:
    // 30, 20, 10, 255 becomes 10, 20, 30, 255.
    for (size_t i = 0; i < b.size(); i += 4)
        std::swap(b[i], b[i + 2]);
    return b;
}

// The largest difference of two pixel arrays, or 256 when their sizes differ.
int MaxDifference(const Bytes &A, const Bytes &B, bool WithAlpha = true) {
    // Two bytes differ by at most 255, so 256 exceeds any tolerance and a wrong size fails the
    // same check as wrong pixels.
    if (A.size() != B.size())
        return 256;
    int worst = 0;
    // In R, G, B, A order the alpha is the byte at i % 4 == 3, which is passed over when WithAlpha
    // is false. The bytes are subtracted as int, so 3 - 5 gives -2 and not a wrapped 254.
    for (size_t i = 0; i < A.size(); ++i)
        if (WithAlpha || i % 4 != 3)
            worst = std::max(worst, std::abs(A[i] - B[i]));
    return worst;
}

// ASSERT_EQ needs a function returning void, and on failure it leaves this helper, not the test
// that called it: the test is marked failed but runs on to its next statement.
void Convert(const std::string &Args) {
    ASSERT_EQ(Run("convert " + Args + " 2>&1"), 0) << "convert " << Args;
}

// ImageMagick's reading of a file as R, G, B, A bytes of its first image, top row first. It keeps a Targa
// file's row order as an orientation tag; -auto-orient applies it.
Bytes MagickRGBA(const TTempDir &Dir, const std::string &File) {
    const std::string raw = Dir / "magick.rgba";
    // The single quotes stop the shell from taking the [0] after the file name as a pattern. The
    // raw output has no header, so its length is width x height x 4.
    Convert("'" + File + "[0]' -auto-orient -depth 8 rgba:'" + raw + "'");
    return ReadFile(raw);
}

// Takes over the pixels of Image and hands them back through Release, so the caller must own the
// result and no longer use what it passed in. The trip through X8R8G8B8 drops the picture's alpha.
TImageData Opaque(TImageData Image) {
    TScopedImage holder;
    holder.Image = Image;
    ConvertImage(holder.Image, ifX8R8G8B8);
    ConvertImage(holder.Image, ifA8R8G8B8);
    return holder.Release();
}

// Pillow's reading of a file as R, G, B, A bytes, and its size.
Bytes PillowRGBA(const TTempDir &Dir, const std::string &File, int &Width, int &Height) {
    // The raw pixels carry no dimensions, so the script writes them as text to a second file.
    const std::string raw = Dir / "pillow.rgba", size = Dir / "pillow.size";
    const std::string script =
        "import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGBA'); "
        "open(sys.argv[2], 'wb').write(im.tobytes()); "
        "open(sys.argv[3], 'w').write('%d %d' % im.size)";
    // The script stands in double quotes for the shell, so its Python strings must keep to single
    // quotes. A failure is recorded without stopping, and the code below still runs.
    EXPECT_EQ(Run("/usr/bin/python3 -c \"" + script + "\" '" + File + "' '" + raw + "' '" + size + "' 2>&1"),
              0)
        << "Pillow (python3-pil) could not read " << File;
    const Bytes dims = ReadFile(size);
    // A missing or garbled size becomes 0 x 0, which the callers' size checks then report.
    if (std::sscanf(std::string(dims.begin(), dims.end()).c_str(), "%d %d", &Width, &Height) != 2)
        Width = Height = 0;
    return ReadFile(raw);
}

// The compression text is the value given to convert, and also names the test file and the failure
// trace; format is what the loader must report for such a file.
struct DDSKind {
    const char *compression;
    TImageFormat format;
    int tolerance; // block decoders may round the interpolated colours differently
};
const DDSKind kDDSKinds[] = {{"dxt1", ifDXT1, 8}, {"dxt5", ifDXT5, 8}, {"none", ifA8R8G8B8, 0}};

// Each file is judged against ImageMagick's own decoding of it, because block compression has
// already changed the source colours.
TEST(Interop, MagickDDSLoads) {
    TTempDir dir;
    TScopedImage picture;
    picture.Image = MakePicture(32, 16, ifA8R8G8B8);
    WriteFile(dir / "in.rgba", ToRGBA(picture.Image));
    for (const DDSKind &k : kDDSKinds) {
        SCOPED_TRACE(k.compression);
        const std::string file = dir / (std::string(k.compression) + ".dds");
        // The / of TTempDir binds tighter than +, so the path is complete before it is joined to
        // the options.
        Convert("-size 32x16 -depth 8 rgba:'" + dir / "in.rgba" +
                "' -define dds:compression=" + k.compression + " -define dds:mipmaps=3 '" + file + "'");
        TDDSFileFormat dds;
        TImages images;
        ASSERT_TRUE(dds.LoadFromFile(file, images.A));
        // Three mipmaps come on top of the full image: 32 x 16, 16 x 8, 8 x 4 and 4 x 2, hence
        // four images and a last width of 4.
        ASSERT_EQ(images.size(), 4u);
        EXPECT_EQ(dds.FLoadedMipMapCount, 4);
        EXPECT_EQ(images[0].Format, k.format);
        EXPECT_EQ(images[3].Width, 4);
        // DXT1 has at most one bit of alpha while the picture's alpha varies from pixel to pixel,
        // so for that kind the colours alone are compared.
        EXPECT_LE(MaxDifference(ToRGBA(images[0]), MagickRGBA(dir, file), k.format != ifDXT1), k.tolerance);
        // Uncompressed pixels lose nothing, so here the source picture itself must come back, not
        // just something both readers agree on.
        if (k.format == ifA8R8G8B8) {
            EXPECT_EQ(ToRGBA(images[0]), ToRGBA(picture.Image));
        }
    }
}

TEST(Interop, DDSWrittenHereLoadsInMagick) {
    TTempDir dir;
    for (const DDSKind &k : kDDSKinds) {
        SCOPED_TRACE(k.compression);
        TImages chain;
        // The DXT1 levels are made opaque first, since the comparison at the end of this test
        // includes alpha. The levels are separate pictures, not reductions of one another.
        for (int32_t s : {16, 8, 4, 2, 1})
            chain.A.push_back(k.format == ifDXT1 ? Opaque(MakePicture(s, s, ifA8R8G8B8))
                                                 : MakePicture(s, s, ifA8R8G8B8));
        for (TImageData &image : chain.A)
            ConvertImage(image, k.format);
        const std::string file = dir / (std::string(k.compression) + ".dds");
        TDDSFileFormat dds;
        ASSERT_TRUE(dds.SaveToFile(file, chain.A));
        // MagickRGBA reads the first image of the file, so this compares the top level; the
        // smaller ones must merely not upset the reader.
        EXPECT_LE(MaxDifference(MagickRGBA(dir, file), ToRGBA(chain[0])), k.tolerance);
    }
}

// 24-bit files store every level's rows unpadded: ImageMagick's mipmap chain (a 2 x 1 level has rows of 6
// bytes) and Pillow's single level of 3 pixels per row.
TEST(Interop, TwentyFourBitDDSLevelsAreUnpadded) {
    TTempDir dir;
    const std::string magick = dir / "magick.dds";
    Convert("-size 16x8 gradient:red-blue -alpha off -define dds:compression=none -define dds:mipmaps=3 '" +
            magick + "'");
    TDDSFileFormat dds;
    TImages images;
    ASSERT_TRUE(dds.LoadFromFile(magick, images.A));
    ASSERT_EQ(images.size(), 4u);
    Bytes levels;
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(images[i].Format, ifR8G8B8);
        // The widths halve per level: 16, 8, 4, 2.
        EXPECT_EQ(images[i].Width, 16 >> i);
        const Bytes bits = BitsOf(images[i]);
        levels.insert(levels.end(), bits.begin(), bits.end());
    }
    const Bytes file = ReadFile(magick);
    // The header takes 128 bytes, the magic number included. All that follows must equal the
    // levels joined together: 384 + 96 + 24 + 6 = 510 bytes. A single padding byte anywhere would
    // break the match.
    EXPECT_EQ(levels, Bytes(file.begin() + 128, file.end()));
    EXPECT_EQ(ToRGBA(images[0]), MagickRGBA(dir, magick));

    const std::string pillow = dir / "pillow.dds";
    // A row of this picture is 9 bytes. A reader that expected rows rounded up to 12 would start
    // the second row three bytes late and miss 10, 11, 12.
    const std::string script = "import sys; from PIL import Image; im = Image.new('RGB', (3, 2)); "
                               "im.putdata([(1, 2, 3), (4, 5, 6), (7, 8, 9), (10, 11, 12), (13, 14, 15), "
                               "(16, 17, 18)]); im.save(sys.argv[1])";
    // Inside a test body a plain Run would name the private member testing::Test::Run, so the
    // helper is called with its namespace.
    ASSERT_EQ(test::Run("/usr/bin/python3 -c \"" + script + "\" '" + pillow + "' 2>&1"), 0);
    TImages small;
    ASSERT_TRUE(dds.LoadFromFile(pillow, small.A));
    EXPECT_EQ(ToRGBA(small[0]), (Bytes{1,  2,  3,  255, 4,  5,  6,  255, 7,  8,  9,  255,
                                       10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255}));

    // The same chain written here and read again.
    TImages back;
    ASSERT_TRUE(LoadBytes(dds, SaveBytes(dds, images.A), back));
    ASSERT_EQ(back.size(), 4u);
    for (size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(BitsOf(back[i]), BitsOf(images[i])) << i;
}

// Block-compressed images whose sizes are not multiples of 4 load and save at their true size.
TEST(Interop, UnevenBlockDDSKeepsItsSize) {
    TTempDir dir;
    const std::string magick = dir / "magick.dds";
    Convert("-size 17x9 plasma:fractal -seed 3 -alpha off -define dds:compression=dxt1 '" + magick + "'");
    TDDSFileFormat dds;
    TImages images;
    ASSERT_TRUE(dds.LoadFromFile(magick, images.A));
    EXPECT_EQ(images[0].Format, ifDXT1);
    EXPECT_EQ(images[0].Width, 17);
    EXPECT_EQ(images[0].Height, 9);
    // Partial blocks count as whole ones: 17 pixels need 5 blocks, 9 rows need 3, and a DXT1 block
    // has 8 bytes, 120 in all.
    EXPECT_EQ(images[0].Size, 5 * 3 * 8);
    EXPECT_LE(MaxDifference(ToRGBA(images[0]), MagickRGBA(dir, magick)), 8);

    // A chain of 17 x 9 down to 1 x 1 from a plain picture: encoded here, every level at its own size.
    TImages chain;
    // Each size is half the one before, rounded down but not below 1. The first element spells out
    // its type so that the braced ones after it can take it.
    for (auto [w, h] : {std::pair{17, 9}, {8, 4}, {4, 2}, {2, 1}, {1, 1}}) {
        chain.A.push_back(Opaque(MakePicture(w, h, ifA8R8G8B8)));
        ConvertImage(chain.A.back(), ifDXT1);
        EXPECT_EQ(chain.A.back().Width, w);
    }
    const std::string ours = dir / "ours.dds";
    ASSERT_TRUE(dds.SaveToFile(ours, chain.A));
    const Bytes file = ReadFile(ours);
    // Counted from the start of the file, the header holds the height at byte 12, the width at 16
    // and the number of levels at 28.
    EXPECT_EQ(Get<uint32_t>(file, 16), 17u);
    EXPECT_EQ(Get<uint32_t>(file, 12), 9u);
    EXPECT_EQ(Get<uint32_t>(file, 28), 5u);
    // The blocks per level are 5 x 3, 2 x 1 and then one for each of the last three, since a level
    // smaller than a block still fills one: 20 blocks, 160 bytes after the header.
    EXPECT_EQ(file.size(), 128u + 8 * (15 + 2 + 1 + 1 + 1));
    EXPECT_LE(MaxDifference(MagickRGBA(dir, ours), ToRGBA(chain[0])), 8);
    int w = 0, h = 0;
    // A second, independent decoder also reports the size, which must be the true 17 x 9 and not
    // the 20 x 12 the blocks cover.
    const Bytes pillow = PillowRGBA(dir, ours, w, h);
    EXPECT_EQ(w, 17);
    EXPECT_EQ(h, 9);
    EXPECT_LE(MaxDifference(pillow, ToRGBA(chain[0])), 8);
    TImages back;
    ASSERT_TRUE(dds.LoadFromFile(ours, back.A));
    ASSERT_EQ(back.size(), 5u);
    // Blocks must come back byte for byte, so any decoding and encoding again on the way would
    // show here.
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].Width, chain[i].Width) << i;
        EXPECT_EQ(BitsOf(back[i]), BitsOf(chain[i])) << i;
    }
}

struct TargaKind {
    const char *options;
    TImageFormat format;
};

TEST(Interop, MagickTargaLoads) {
    TTempDir dir;
    TScopedImage picture;
    // Odd sizes expose wrong row lengths: a 24-bit row is 39 bytes, and Targa rows are not padded.
    picture.Image = MakePicture(13, 7, ifA8R8G8B8);
    WriteFile(dir / "in.rgba", ToRGBA(picture.Image));
    const TargaKind kinds[] = {
        {"", ifA8R8G8B8},
        {"-compress RLE", ifA8R8G8B8},
        {"-alpha off -type TrueColor", ifR8G8B8},
        {"-alpha off -type TrueColor -compress RLE", ifR8G8B8},
        {"-colorspace Gray -alpha off -type Grayscale", ifGray8},
        {"-colorspace Gray -alpha off -type Grayscale -compress RLE", ifGray8},
        {"-alpha off -colors 16 -type Palette", ifIndex8},
        {"-alpha off -colors 16 -type Palette -compress RLE", ifIndex8},
        {"-orient TopLeft", ifA8R8G8B8},
        {"-orient TopLeft -alpha off -type TrueColor -compress RLE", ifR8G8B8},
        {"-orient TopRight", ifA8R8G8B8},
        {"-orient BottomRight -alpha off -type TrueColor -compress RLE", ifR8G8B8},
    };
    int n = 0;
    for (const TargaKind &k : kinds) {
        SCOPED_TRACE(k.options);
        // The options hold spaces and can be empty, so a running number names the files.
        const std::string file = dir / ("m" + std::to_string(n++) + ".tga");
        Convert("-size 13x7 -depth 8 rgba:'" + dir / "in.rgba" + "' " + k.options + " '" + file + "'");
        TTargaFileFormat tga;
        TImages images;
        ASSERT_TRUE(tga.LoadFromFile(file, images.A));
        EXPECT_EQ(images[0].Format, k.format);
        // Reducing to gray or to 16 colours changes the picture, so the expected pixels are
        // ImageMagick's reading of the same file. No tolerance is needed, as none of these
        // encodings loses anything once written.
        EXPECT_EQ(ToRGBA(images[0]), MagickRGBA(dir, file));
    }
}

TEST(Interop, TargaWrittenHereLoadsInMagickAndStb) {
    TTempDir dir;
    for (int32_t rle : {0, 1})
        for (TImageFormat format : {ifIndex8, ifGray8, ifA1R5G5B5, ifR8G8B8, ifA8R8G8B8}) {
            SCOPED_TRACE(GetFormatName(format) + (rle ? " rle" : ""));
            TImages one;
            one.A.push_back(MakePicture(11, 6, format));
            // Equal bytes in the first half give the run-length writer long runs, while the rest
            // keeps its varied pixels for literal packets. For 11 x 6 that is 33 pixels, three
            // full rows, in each format.
            std::memset(one[0].Bits, 0x33, static_cast<size_t>(one[0].Size) / 2);
            const std::string file = dir / (GetFormatName(format) + std::to_string(rle) + ".tga");
            TTargaFileFormat tga;
            tga.FUseRLE = rle;
            ASSERT_TRUE(tga.SaveToFile(file, one.A));
            TImages back;
            ASSERT_TRUE(tga.LoadFromFile(file, back.A));
            // Our side of the comparison is the file read back, not the source picture, so all
            // three readers are measured on the same stored bytes.
            const Bytes ours = ToRGBA(back[0]);
            // Five-bit channels are widened by repeating their bits here (31 is 255); others may round the
            // division by 31 another way.
            const int tolerance = format == ifA1R5G5B5 ? 1 : 0;
            EXPECT_LE(MaxDifference(MagickRGBA(dir, file), ours), tolerance);

            const Bytes data = ReadFile(file);
            int w = 0, h = 0, comp = 0;
            // The last argument asks for four channels whatever the file holds, which matches the
            // layout of ToRGBA; comp receives the file's own count.
            stbi_uc *pixels =
                stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &comp, 4);
            ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
            // The pixels are copied before stb's buffer is freed. A wrong height shows up as a
            // different array size, which MaxDifference turns into 256.
            const Bytes stb(pixels, pixels + w * h * 4);
            stbi_image_free(pixels);
            EXPECT_EQ(w, 11);
            // stb_image reads 16-bit pixels without their alpha bit.
            EXPECT_LE(MaxDifference(stb, ours, format != ifA1R5G5B5), tolerance);
        }
}

// A palette with translucent entries in use is written with its alpha, which ImageMagick reads back.
TEST(Interop, TranslucentPaletteTargaLoadsInMagick) {
    TTempDir dir;
    for (int32_t rle : {0, 1}) {
        TImages one;
        one.A.push_back(MakePicture(7, 5, ifIndex8));
        // The entry changed is the one the first pixel uses, so the palette's transparency is
        // visible in the picture and must appear as alpha 0 in byte 3 of the output.
        one[0].Palette[static_cast<uint8_t *>(one[0].Bits)[0]].A = 0;
        const std::string file = dir / ("indexed" + std::to_string(rle) + ".tga");
        TTargaFileFormat tga;
        tga.FUseRLE = rle;
        ASSERT_TRUE(tga.SaveToFile(file, one.A));
        const Bytes magick = MagickRGBA(dir, file);
        EXPECT_EQ(magick, ToRGBA(one[0])) << rle;
        EXPECT_EQ(magick[3], 0);
    }
}

// Fifteen-bit colour-map entries take two bytes each and have no alpha, even where the descriptor declares
// an alpha bit and an entry sets its top bit. ImageMagick widens five bits by 255/31 dropping the fraction,
// this reader by repeating the bits: they differ by at most one.
TEST(Interop, FifteenBitColourMapTargaLoadsAsMagickReadsIt) {
    TTempDir dir;
    const uint16_t entries[] = {0x0000, 0x7FFF, 0x8421, 0x1CE7, 0x83E0, 0x7C1F, 0x2108, 0x56B5};
    for (const uint8_t desc : {0x20, 0x21}) {
        // A colour-mapped image of 4 x 2 with 8-bit indices and a map of 8 entries of 15 bits.
        // Descriptor 0x20 means top row first; 0x21 also declares one alpha bit.
        Bytes file = MakeTargaHeader(1, 4, 2, 8, desc, 1, 8, 15);
        // Entries are stored low byte first: 0x7C1F becomes 1F 7C.
        for (const uint16_t e : entries)
            file.insert(file.end(), {static_cast<uint8_t>(e), static_cast<uint8_t>(e >> 8)});
        // Eight pixels with the indices 0 to 7 show each entry once.
        file.insert(file.end(), {0, 1, 2, 3, 4, 5, 6, 7});
        const std::string name = dir / ("map15-" + std::to_string(desc) + ".tga");
        WriteFile(name, file);
        TImages images;
        TTargaFileFormat tga;
        ASSERT_TRUE(tga.LoadFromFile(name, images.A)) << int(desc);
        const Bytes ours = ToRGBA(images[0]);
        // Entry 0x56B5 has 21 in all three channels: repeating the bits gives 168 + 5 = 173, while
        // 21 x 255 / 31 is 172.7 and drops to 172.
        EXPECT_LE(MaxDifference(ours, MagickRGBA(dir, name)), 1) << int(desc);
        for (size_t i = 3; i < ours.size(); i += 4)
            EXPECT_EQ(ours[i], 255) << int(desc);
    }
}

// The stb writer may deliver a file in several pieces, so each call appends to the Bytes that
// Context points to.
void AppendTo(void *Context, void *Data, int Size) {
    auto *out = static_cast<Bytes *>(Context);
    const auto *p = static_cast<const uint8_t *>(Data);
    out->insert(out->end(), p, p + Size);
}

TEST(Interop, StbTargaLoads) {
    TScopedImage picture;
    picture.Image = MakePicture(9, 5, ifA8R8G8B8);
    const Bytes rgba = ToRGBA(picture.Image);
    for (int rle : {0, 1})
        for (int comp : {1, 3, 4}) {
            SCOPED_TRACE("comp " + std::to_string(comp) + (rle ? " rle" : ""));
            Bytes source;
            // Keeps the first comp bytes of each pixel: all four, the colours without alpha, or
            // just the red value, which then serves as the gray level.
            for (size_t i = 0; i < rgba.size(); i += 4)
                source.insert(source.end(), rgba.begin() + static_cast<long>(i),
                              rgba.begin() + static_cast<long>(i) + comp);
            stbi_write_tga_with_rle = rle;
            Bytes file;
            ASSERT_NE(stbi_write_tga_to_func(AppendTo, &file, 9, 5, comp, source.data()), 0);
            TTargaFileFormat tga;
            TImages images;
            ASSERT_TRUE(LoadBytes(tga, file, images));
            EXPECT_EQ(images[0].Format, comp == 1 ? ifGray8 : comp == 3 ? ifR8G8B8 : ifA8R8G8B8);
            // What the loader should show: a gray 10 becomes 10, 10, 10, 255, and three-channel
            // pixels gain an alpha of 255.
            Bytes expected;
            for (size_t i = 0; i < source.size(); i += static_cast<size_t>(comp)) {
                if (comp == 1)
                    expected.insert(expected.end(), {source[i], source[i], source[i], 255});
                else
                    expected.insert(expected.end(), {source[i], source[i + 1], source[i + 2],
                                                     comp == 4 ? source[i + 3] : uint8_t{255}});
            }
            EXPECT_EQ(ToRGBA(images[0]), expected);
        }
    // This setting is a global of stb_image_write that outlasts the test; 1 is the library's
    // default.
    stbi_write_tga_with_rle = 1;
}

} // namespace
