// DirectDraw Surface files: mipmap chains, cube maps and volumes in block and plain formats, the pixel
// formats read and written, the header written, and malformed headers and truncated data.
#include "FilesSupport.h"

#include "lib/formats/Velmora.Imaging.Formats.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// A file of the header and Fill bytes of data.
Bytes DDSFile(const DDSHeaderFields &S, size_t DataBytes, uint8_t Fill = 0x5A) {
    // The header is kept as it is and the data follows directly. Default fields describe a 4 x 4
    // image of four bytes a pixel, hence the 64 data bytes used in many cases below.
    Bytes b = MakeDDSHeader(S);
    b.resize(b.size() + DataBytes, Fill);
    return b;
}

DDSHeaderFields DXT1Fields(uint32_t W, uint32_t H, uint32_t Mips) {
    DDSHeaderFields s;
    s.Width = W;
    s.Height = H;
    s.MipMaps = Mips;
    // The count is flagged as valid only for a real chain. A single level is written without the
    // flag.
    s.Flags |= Mips > 1 ? uint32_t{DDSD_MIPMAPCOUNT} : 0u;
    s.PFFlags = DDPF_FOURCC;
    s.FourCC = MakeFourCC('D', 'X', 'T', '1');
    // The FourCC code alone names a block format, so the bit count and the masks are cleared; left
    // over, they would describe a plain layout as well.
    s.BitCount = 0;
    s.R = s.G = s.B = s.A = 0;
    return s;
}

TEST(DDS, DXT1ChainOfNineLevels) {
    size_t bytes = 0;
    // DXT1 takes half a byte a pixel, but at least one 4 x 4 block of 8 bytes a level. The levels
    // from 256 down to 1 add up to 43704 bytes, and the loop ends when 1 / 2 gives 0.
    for (uint32_t s = 256; s >= 1; s /= 2)
        bytes += std::max<uint32_t>(s, 4) * std::max<uint32_t>(s, 4) / 2;
    TDDSFileFormat dds;
    TImages images;
    ASSERT_TRUE(LoadBytes(dds, DDSFile(DXT1Fields(256, 256, 9), bytes), images));
    ASSERT_EQ(images.size(), 9u);
    // The count is reported twice, in the format object and as a global option, and the two have
    // to agree.
    EXPECT_EQ(dds.FLoadedMipMapCount, 9);
    EXPECT_EQ(GetOption(ImagingDDSLoadedMipMapCount), 9);
    EXPECT_EQ(images[0].Width, 256);
    EXPECT_EQ(images[6].Width, 4);
    EXPECT_EQ(images[7].Width, 2);
    EXPECT_EQ(images[8].Width, 1); // 1 x 1, stored in one 4 x 4 block
    EXPECT_EQ(images[8].Height, 1);
    EXPECT_EQ(images[8].Size, 8);
    EXPECT_EQ(images[8].Format, ifDXT1);

    // A count beyond the full chain stops at 1 x 1.
    TImages capped;
    // The full chain of a 4 x 4 image is 4, 2, 1, so three blocks of 8 bytes satisfy a header that
    // claims 4294967295 levels.
    ASSERT_TRUE(LoadBytes(dds, DDSFile(DXT1Fields(4, 4, 0xFFFFFFFF), 8 * 3), capped));
    EXPECT_EQ(capped.size(), 3u);
    EXPECT_EQ(dds.FLoadedMipMapCount, 3);
}

// A volume of many 1 x 1 slices that the data does hold loads every slice, as does a deep volume of small
// slices, whose records cost less than its pixels.
TEST(DDS, DeepVolumeOfSlices) {
    DDSHeaderFields s;
    s.Flags |= DDSD_DEPTH;
    s.Width = s.Height = 1;
    // At 65 bytes of memory a slice this takes 266240 bytes, well below the 1048576 the reader
    // grants besides 8 per data byte. The same volume with 4194304 slices is refused in
    // MalformedFilesAreErrors.
    s.Depth = 4096;
    s.Caps2 = DDSCAPS2_VOLUME;
    s.PFFlags = DDPF_LUMINANCE;
    s.BitCount = 8;
    TDDSFileFormat dds;
    TImages images;
    ASSERT_TRUE(LoadBytes(dds, DDSFile(s, 4096, 9), images));
    ASSERT_EQ(images.size(), 4096u);
    EXPECT_EQ(BitsOf(images[4095]), Bytes{9});

    DDSHeaderFields small;
    small.Flags |= DDSD_DEPTH;
    // Each slice costs its 64 bytes of pixels and about as much again for its record, 2 MiB
    // together, against a limit of 8 MiB for the data plus 1 MiB.
    small.Depth = 16384; // 4 x 4 x 4 bytes a slice: 1 MiB
    small.Caps2 = DDSCAPS2_VOLUME;
    TImages slices;
    ASSERT_TRUE(LoadBytes(dds, DDSFile(small, 16384 * 64, 7), slices));
    ASSERT_EQ(slices.size(), 16384u);
    EXPECT_EQ(BitsOf(slices[16383]), Bytes(64, 7));
}

TEST(DDS, CubeMapAndVolumeCounts) {
    DDSHeaderFields cube;
    cube.Caps1 |= DDSCAPS_COMPLEX;
    // The mask 0xFC00 sets the bits of all six faces. The cube flag without any of them is an
    // error, see MalformedFilesAreErrors.
    cube.Caps2 = DDSCAPS2_CUBEMAP | 0xFC00;
    TDDSFileFormat dds;
    TImages faces;
    ASSERT_TRUE(LoadBytes(dds, DDSFile(cube, 6 * 64), faces));
    EXPECT_EQ(faces.size(), 6u);
    // A loaded flag that is set reads -1, not 1, so it should be tested against 0. For a cube map
    // the depth field holds the number of faces.
    EXPECT_EQ(dds.FLoadedCubeMap, -1);
    EXPECT_EQ(dds.FLoadedDepth, 6);

    DDSHeaderFields volume;
    volume.Flags |= DDSD_DEPTH | DDSD_MIPMAPCOUNT;
    volume.Depth = 4;
    volume.MipMaps = 3;
    volume.Caps2 = DDSCAPS2_VOLUME;
    TImages slices;
    // Depth halves along with width and height: four slices of 4 x 4, two of 2 x 2 and one of 1 x
    // 1, which gives 256 + 32 + 4 bytes and seven images, stored level by level.
    ASSERT_TRUE(LoadBytes(dds, DDSFile(volume, 4 * 64 + 2 * 16 + 4), slices));
    ASSERT_EQ(slices.size(), 7u);
    EXPECT_EQ(dds.FLoadedVolume, -1);
    EXPECT_EQ(dds.FLoadedDepth, 4);
    // The same object loaded a cube map just before, so each load has to clear what the previous
    // one reported.
    EXPECT_EQ(dds.FLoadedCubeMap, 0);
    const int widths[7] = {4, 4, 4, 4, 2, 2, 1};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(slices[i].Width, widths[i]) << i;
}

TEST(DDS, PixelFormatsRead) {
    struct Row {
        uint32_t flags, fourCC, bits, r, g, b, a;
        TImageFormat format;
    };
    // The numbers 36, 111 and 116 in the FourCC field are Direct3D format codes, not four letters.
    // The other rows are told apart by flags, bit count and masks: 0x7C00 with alpha mask 0x8000
    // is ifA1R5G5B5, without it ifX1R5G5B5.
    const Row rows[] = {
        {DDPF_FOURCC, MakeFourCC('D', 'X', 'T', '3'), 0, 0, 0, 0, 0, ifDXT3},
        {DDPF_FOURCC, MakeFourCC('A', 'T', 'I', '2'), 0, 0, 0, 0, 0, ifATI2N},
        {DDPF_FOURCC, 36, 0, 0, 0, 0, 0, ifA16B16G16R16},
        {DDPF_FOURCC, 111, 0, 0, 0, 0, 0, ifR16F},
        {DDPF_FOURCC, 116, 0, 0, 0, 0, 0, ifA32B32G32R32F},
        {DDPF_RGB | DDPF_ALPHAPIXELS, 0, 16, 0xF00, 0xF0, 0xF, 0xF000, ifA4R4G4B4},
        {DDPF_RGB | DDPF_ALPHAPIXELS, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, ifA1R5G5B5},
        {DDPF_RGB, 0, 8, 0xE0, 0x1C, 0x3, 0, ifR3G3B2},
        {DDPF_RGB, 0, 16, 0xF800, 0x7E0, 0x1F, 0, ifR5G6B5},
        {DDPF_RGB, 0, 16, 0x7C00, 0x3E0, 0x1F, 0, ifX1R5G5B5},
        {DDPF_RGB, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0, ifR8G8B8},
        {DDPF_LUMINANCE | DDPF_ALPHAPIXELS, 0, 16, 0xFF, 0, 0, 0xFF00, ifA8Gray8},
        {DDPF_LUMINANCE, 0, 16, 0xFFFF, 0, 0, 0, ifGray16},
        {DDPF_BUMPDUDV, 0, 64, 0, 0, 0, 0, ifA16B16G16R16},
    };
    for (const Row &r : rows) {
        DDSHeaderFields s;
        s.PFFlags = r.flags;
        s.FourCC = r.fourCC;
        s.BitCount = r.bits;
        s.R = r.r, s.G = r.g, s.B = r.b, s.A = r.a;
        TDDSFileFormat dds;
        TImages images;
        // The 256 bytes are just enough for the widest row of the table, 4 x 4 pixels of 16 bytes
        // each, and more than the others need.
        ASSERT_TRUE(LoadBytes(dds, DDSFile(s, 256), images)) << GetFormatName(r.format);
        EXPECT_EQ(images[0].Format, r.format);
    }
    // Codes and layouts that name no format load nothing, and say which format they name.
    DDSHeaderFields dxt2 = DXT1Fields(4, 4, 1);
    dxt2.FourCC = MakeFourCC('D', 'X', 'T', '2');
    // No 16-bit layout has a red mask of 0xFF00, so the bit count alone must not select a format.
    DDSHeaderFields odd;
    odd.PFFlags = DDPF_RGB;
    odd.BitCount = 16;
    odd.R = 0xFF00;
    const char *reasons[] = {"DDS pixel format is not supported: flags 0x4, FourCC \"DXT2\", 0 bits a pixel.",
                             "DDS pixel format is not supported: flags 0x40, FourCC \"????\", 16 bits a pixel."};
    for (int i = 0; i < 2; ++i) {
        TDDSFileFormat dds;
        TImages images;
        try {
            LoadBytes(dds, DDSFile(i == 0 ? dxt2 : odd, 256), images);
            ADD_FAILURE() << reasons[i];
        } catch (const EImagingError &e) {
            EXPECT_NE(std::string(e.what()).find(reasons[i]), std::string::npos) << e.what();
        }
        // A failed load leaves no images behind, so the caller has nothing half read to release.
        EXPECT_TRUE(images.A.empty());
    }
}

TEST(DDS, BlueMaskSwapsRedAndBlue) {
    DDSHeaderFields s;
    s.PFFlags = DDPF_RGB;
    // Red sits in the lowest byte here, so the file bytes 1, 2, 3 mean red, green, blue. In memory
    // ifX8R8G8B8 starts with blue, which puts 3 at offset 0 and 1 at offset 2.
    s.R = 0xFF;
    s.B = 0xFF0000;
    s.A = 0;
    s.Width = s.Height = 1;
    Bytes file = MakeDDSHeader(s);
    file.insert(file.end(), {1, 2, 3, 4});
    TDDSFileFormat dds;
    TImages images;
    ASSERT_TRUE(LoadBytes(dds, file, images));
    EXPECT_EQ(images[0].Format, ifX8R8G8B8);
    EXPECT_EQ(BitsOf(images[0]).at(0), 3);
    EXPECT_EQ(BitsOf(images[0]).at(2), 1);
}

TEST(DDS, PitchRowsAreUnpadded) {
    DDSHeaderFields s;
    s.Flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_PITCH;
    s.PFFlags = DDPF_RGB;
    s.BitCount = 24;
    s.A = 0;
    s.Width = 3;
    s.Height = 2;
    // A row is 3 * 3 = 9 bytes, padded to 12 in the file. Bytes 9 to 11 and 21 to 23 are padding
    // and must be missing from the loaded pixels; the second level starts at byte 24.
    s.PitchOrLinearSize = 12;
    s.MipMaps = 2;
    s.Flags |= DDSD_MIPMAPCOUNT;
    Bytes file = MakeDDSHeader(s);
    for (uint8_t i = 0; i < 27; ++i)
        file.push_back(i);
    TDDSFileFormat dds;
    TImages images;
    ASSERT_TRUE(LoadBytes(dds, file, images));
    EXPECT_EQ(BitsOf(images[0]), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    // The header's pitch is the top level's: the 1 x 1 level follows in its 3 bytes, as writers store it.
    EXPECT_EQ(BitsOf(images[1]), (Bytes{24, 25, 26}));
}

TEST(DDS, HeaderWritten) {
    TImages one;
    one.A.push_back(MakePicture(5, 3, ifR8G8B8));
    TDDSFileFormat dds;
    const Bytes file = SaveBytes(dds, one.A);
    EXPECT_EQ(Get<uint32_t>(file, 0), DDSMagic);
    EXPECT_EQ(Get<uint32_t>(file, 4), 124u);
    // The flags are caps, height, width, pixel format and linear size. That last one makes the
    // field at offset 20 the size of the whole top image, 5 * 3 * 3 = 45 bytes, rather than a row
    // pitch.
    EXPECT_EQ(Get<uint32_t>(file, 8), 0x81007u);
    EXPECT_EQ(Get<uint32_t>(file, 12), 3u);
    EXPECT_EQ(Get<uint32_t>(file, 16), 5u);
    EXPECT_EQ(Get<uint32_t>(file, 20), 45u);
    EXPECT_EQ(Get<uint32_t>(file, 28), 0u);
    EXPECT_EQ(Get<uint32_t>(file, 76), 32u);
    EXPECT_EQ(Get<uint32_t>(file, 80), DDPF_RGB);
    EXPECT_EQ(Get<uint32_t>(file, 88), 24u);
    EXPECT_EQ(Get<uint32_t>(file, 92), 0xFF0000u);
    EXPECT_EQ(Get<uint32_t>(file, 96), 0xFF00u);
    EXPECT_EQ(Get<uint32_t>(file, 100), 0xFFu);
    EXPECT_EQ(Get<uint32_t>(file, 108), 0x1000u);
    // The pixels start at 128, after the 4-byte magic and the 124-byte header, and rows are
    // written without padding.
    EXPECT_EQ(file.size(), 128u + 45u);

    TImages chain;
    for (int32_t s : {4, 2, 1})
        chain.A.push_back(MakePicture(s, s, ifA8R8G8B8));
    const Bytes mips = SaveBytes(dds, chain.A);
    // Compared with the single image, the flags gain 0x20000 for a valid mipmap count, and the
    // caps gain 0x400000 for mipmap and 0x8 for complex.
    EXPECT_EQ(Get<uint32_t>(mips, 8), 0xA1007u);
    EXPECT_EQ(Get<uint32_t>(mips, 28), 3u);
    EXPECT_EQ(Get<uint32_t>(mips, 108), 0x401008u);
    EXPECT_EQ(Get<uint32_t>(mips, 104), 0xFF000000u);
    // The levels have 16, 4 and 1 pixels of four bytes each and follow one another without gaps.
    EXPECT_EQ(mips.size(), 128u + 4 * (16 + 4 + 1));
}

TEST(DDS, ConversionsOnSave) {
    TDDSFileFormat dds;
    TImages indexed;
    indexed.A.push_back(MakePicture(4, 4, ifIndex8));
    TImages back;
    ASSERT_TRUE(LoadBytes(dds, SaveBytes(dds, indexed.A), back));
    // Palette images are not stored as such: they go out as ifA8R8G8B8 and come back in that
    // format.
    EXPECT_EQ(back[0].Format, ifA8R8G8B8);

    TImages wide;
    wide.A.push_back(MakePicture(2, 1, ifA16R16G16B16));
    const Bytes file = SaveBytes(dds, wide.A);
    EXPECT_EQ(Get<uint32_t>(file, 80), DDPF_FOURCC);
    // The 16-bit layout written has red first, while the source keeps blue first. The first and
    // third words of a pixel therefore trade places, which the two checks on the data confirm.
    EXPECT_EQ(Get<uint32_t>(file, 84), 36u);
    const uint16_t *src = static_cast<const uint16_t *>(wide[0].Bits);
    EXPECT_EQ(Get<uint16_t>(file, 128), src[2]); // red first in the file
    EXPECT_EQ(Get<uint16_t>(file, 132), src[0]);

    // Five images cannot make a six-face cube: a plain texture is written.
    TImages five;
    for (uint32_t i = 0; i < 5; ++i)
        five.A.push_back(MakePicture(4, 4, ifA8R8G8B8, i));
    // The cube request is dropped, so the caps at offset 112 stay 0. The chain stops at 1 x 1, and
    // the fourth and fifth image are not written.
    dds.FSaveCubeMap = 1;
    dds.FSaveDepth = 6;
    const Bytes plain = SaveBytes(dds, five.A);
    EXPECT_EQ(Get<uint32_t>(plain, 112), 0u);
    EXPECT_EQ(Get<uint32_t>(plain, 28), 3u); // 4, 2, 1: a full chain from the first three
}

// Mipmaps, cube maps and volumes in one block and one plain format go out and come back alike.
TEST(DDS, LayoutsRoundTrip) {
    struct Layout {
        const char *name;
        int32_t cube, volume, mips, depth, count;
    };
    // The count is what the layout implies: 2 levels of 6 faces make 12, and a volume of 4 slices
    // over 3 levels makes 4 + 2 + 1 = 7.
    const Layout layouts[] = {
        {"mipmaps", 0, 0, 4, 1, 4},
        {"cube map", 1, 0, 2, 6, 12},
        {"volume", 0, 1, 3, 4, 7},
    };
    for (TImageFormat format : {ifDXT5, ifA8R8G8B8, ifGray16, ifA32B32G32R32F}) {
        for (const Layout &l : layouts) {
            SCOPED_TRACE(GetFormatName(format) + " " + l.name);
            TDDSFileFormat dds;
            dds.FSaveCubeMap = l.cube;
            dds.FSaveVolume = l.volume;
            dds.FSaveMipMapCount = l.mips;
            dds.FSaveDepth = l.depth;
            TImages images;
            for (int32_t i = 0; i < l.count; ++i) {
                int32_t w, h;
                // The format object itself gives the size of image i within an 8 x 8 layout, so
                // the pictures are built in the order and at the sizes the writer expects and need
                // no resizing.
                dds.ComputeSubDimensions(i, 8, 8, l.mips, l.depth, l.cube, l.volume, w, h);
                images.A.push_back(MakePicture(w, h, format, static_cast<uint32_t>(i)));
            }
            TImages back;
            ASSERT_TRUE(LoadBytes(dds, SaveBytes(dds, images.A), back));
            ASSERT_EQ(back.size(), images.size());
            EXPECT_EQ(dds.FLoadedMipMapCount, l.mips);
            // Flags are set to 1 for saving and come back as -1, hence the minus sign; 0 stays 0.
            EXPECT_EQ(dds.FLoadedCubeMap, -l.cube);
            EXPECT_EQ(dds.FLoadedVolume, -l.volume);
            EXPECT_EQ(dds.FLoadedDepth, l.depth);
            for (size_t i = 0; i < back.size(); ++i) {
                EXPECT_EQ(back[i].Format, format);
                EXPECT_EQ(BitsOf(back[i]), BitsOf(images[i])) << i;
            }
        }
    }
}

// Block images keep their true size (17 x 1 in five blocks), so every level of a chain, a cube map or a
// volume comes back with the size and the blocks it had.
TEST(DDS, UnevenBlockChainsRoundTrip) {
    struct Case {
        const char *name;
        uint32_t width, height, mips, depth, caps2;
    };
    const Case cases[] = {
        {"17 x 1, two levels", 17, 1, 2, 0, 0},
        {"9 x 9, full chain", 9, 9, 4, 0, 0},
        {"cube map 9 x 5", 9, 5, 2, 0, DDSCAPS2_CUBEMAP | 0xFC00},
        {"volume 9 x 9 x 3", 9, 9, 2, 3, DDSCAPS2_VOLUME},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A 17 x 1 level takes five blocks, 40 bytes, and its next level of 8 x 1 takes two. Sizes
        // worked out from pixels instead of whole blocks would shift every later image.
        DDSHeaderFields fields = DXT1Fields(c.width, c.height, c.mips);
        fields.Caps2 = c.caps2;
        fields.Depth = c.depth;
        fields.Flags |= c.depth ? uint32_t{DDSD_DEPTH} : 0u;
        Bytes file = MakeDDSHeader(fields);
        // The 4096 bytes exceed what any case needs, the cube map being the largest with 336, and
        // the surplus is ignored. The bytes vary, so an image read from a wrong offset would
        // differ.
        for (uint32_t i = 0; i < 4096; ++i)
            file.push_back(static_cast<uint8_t>(i * 37 + i / 7));
        TDDSFileFormat dds;
        TImages images;
        ASSERT_TRUE(LoadBytes(dds, file, images));
        // A list of images does not say whether it is a chain, a cube map or a volume. The layout
        // has to be copied from the loaded fields before saving, and before the next load
        // overwrites them.
        dds.FSaveCubeMap = dds.FLoadedCubeMap;
        dds.FSaveVolume = dds.FLoadedVolume;
        dds.FSaveMipMapCount = dds.FLoadedMipMapCount;
        dds.FSaveDepth = dds.FLoadedDepth;
        TImages back;
        ASSERT_TRUE(LoadBytes(dds, SaveBytes(dds, images.A), back));
        ASSERT_EQ(back.size(), images.size());
        for (size_t i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back[i].Width, images[i].Width) << i;
            EXPECT_EQ(back[i].Height, images[i].Height) << i;
            EXPECT_EQ(BitsOf(back[i]), BitsOf(images[i])) << i;
        }
    }
}

TEST(DDS, EveryStorableFormatRoundTrips) {
    for (TImageFormat format :
         {ifGray8,        ifA8Gray8,  ifGray16,        ifR3G3B2, ifR5G6B5,        ifA1R5G5B5,
          ifA4R4G4B4,     ifX1R5G5B5, ifX4R4G4B4,      ifR8G8B8, ifA8R8G8B8,      ifX8R8G8B8,
          ifA16B16G16R16, ifR32F,     ifA32B32G32R32F, ifR16F,   ifA16B16G16R16F, ifDXT1,
          ifDXT3,         ifDXT5,     ifATI1N,         ifATI2N}) {
        TImages one;
        // A picture of 8 x 4 is exactly two blocks wide and one high, so block formats and plain
        // formats can share the same size.
        one.A.push_back(MakePicture(8, 4, format));
        TDDSFileFormat dds;
        TImages back;
        ASSERT_TRUE(LoadBytes(dds, SaveBytes(dds, one.A), back)) << GetFormatName(format);
        EXPECT_EQ(back[0].Format, format) << GetFormatName(format);
        EXPECT_EQ(BitsOf(back[0]), BitsOf(one[0])) << GetFormatName(format);
    }
}

// Levels of another size or format are brought to the file's before they are written.
TEST(DDS, MismatchedLevelsAreConvertedAndResized) {
    TImages images;
    images.A.push_back(MakePicture(8, 8, ifA8R8G8B8));
    // Level 1 of an 8 x 8 chain has to be 4 x 4, so this picture of another size and format is
    // both converted and resized; the first image decides for the file.
    images.A.push_back(MakePicture(3, 5, ifR8G8B8));
    TDDSFileFormat dds;
    TImages back;
    ASSERT_TRUE(LoadBytes(dds, SaveBytes(dds, images.A), back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].Width, 4);
    EXPECT_EQ(back[1].Height, 4);
    EXPECT_EQ(back[1].Format, ifA8R8G8B8);
}

// Every header that would read outside the data or allocate what the file cannot hold is a clear error.
TEST(DDS, MalformedFilesAreErrors) {
    struct Case {
        const char *name;
        Bytes file;
        const char *message;
    };
    // Each case starts from valid default fields and changes only what it names, so the expected
    // message can come from that change alone.
    auto header = [](auto change) {
        DDSHeaderFields s;
        change(s);
        return s;
    };
    std::vector<Case> cases;
    Bytes cut = MakeDDSHeader(DDSHeaderFields{});
    // One byte less than the 128 of magic and header. Such a file is not recognised as DDS at all,
    // hence the general message instead of one about DDS.
    cut.resize(127);
    cases.push_back({"short header", cut, "does not contain valid image"});
    cases.push_back({"zero width", DDSFile(header([](DDSHeaderFields &s) { s.Width = 0; }), 64),
                     "DDS image has an invalid size: 0 x 4."});
    cases.push_back({"huge size",
                     DDSFile(header([](DDSHeaderFields &s) { s.Width = s.Height = 0x7FFFFFFF; }), 64),
                     "exceeds the 2 GiB size limit"});
    // The value 0x80000000 turns negative in a signed 32-bit height, so it is refused as invalid
    // and not as too large.
    cases.push_back({"negative size", DDSFile(header([](DDSHeaderFields &s) { s.Height = 0x80000000u; }), 64),
                     "DDS image has an invalid size"});
    cases.push_back({"truncated data", DDSFile(DDSHeaderFields{}, 63),
                     "DDS data is truncated: 64 bytes are needed for all images (1), 63 are left."});
    // Five levels need 128 + 32 + 8 + 8 + 8 = 184 bytes; the last block is left out.
    cases.push_back({"truncated level", DDSFile(DXT1Fields(16, 16, 5), 128 + 32 + 8 + 8),
                     "DDS data is truncated: 184 bytes are needed for all images (5), 176 are left."});
    // The claimed count is cut to three levels before the size is checked, so the message asks for
    // three images, not for 4294967295.
    cases.push_back({"mipmap bomb", DDSFile(DXT1Fields(4, 4, 0xFFFFFFFF), 8 * 2),
                     "needed for all images (3), 16 are left"});
    cases.push_back({"volume depth bomb",
                     DDSFile(header([](DDSHeaderFields &s) {
                                 s.Flags |= DDSD_DEPTH;
                                 // The depth is the largest signed 32-bit value while the data
                                 // holds three slices. The check has to come before the list of
                                 // images is sized.
                                 s.Depth = 0x7FFFFFFF;
                                 s.Caps2 = DDSCAPS2_VOLUME;
                             }),
                             64 * 3),
                     "needed for all images (2147483647), 192 are left."});
    // A deep volume of 1 x 1 slices: the count is bounded by the data before anything is allocated.
    cases.push_back(
        {"deep volume of 1 x 1 slices",
         DDSFile(header([](DDSHeaderFields &s) {
                     s.Flags |= DDSD_DEPTH;
                     s.Width = s.Height = 1;
                     s.Depth = 1u << 22;
                     s.Caps2 = DDSCAPS2_VOLUME;
                     s.PFFlags = DDPF_LUMINANCE;
                     s.BitCount = 8;
                 }),
                 1000),
         "DDS data is truncated: 4194304 bytes are needed for all images (4194304), 1000 are left."});
    // The same volume with every slice's byte present: 4 MB of file would take 65 bytes of memory for each
    // (the byte, a 32-byte record, 32 of allocation), four million records.
    cases.push_back({"deep volume of 1 x 1 slices, all present",
                     DDSFile(header([](DDSHeaderFields &s) {
                                 s.Flags |= DDSD_DEPTH;
                                 s.Width = s.Height = 1;
                                 // Every byte is there, so the check for truncated data passes and
                                 // only the memory limit applies: 4194304 * 65 = 272629760 bytes
                                 // against 4194304 * 8 + 1048576 = 34603008.
                                 s.Depth = 1u << 22;
                                 s.Caps2 = DDSCAPS2_VOLUME;
                                 s.PFFlags = DDPF_LUMINANCE;
                                 s.BitCount = 8;
                             }),
                             1u << 22),
                     "DDS file of 4194304 data bytes holds 4194304 images, which would take 272629760 bytes of "
                     "memory: more than 8 per data byte and 1048576 bytes besides."});
    // A pixel format the reader does not know (8-bit palette indices) is named, not a silent failure.
    cases.push_back({"unknown pixel format",
                     DDSFile(header([](DDSHeaderFields &s) {
                                 s.PFFlags = 0x20;
                                 s.BitCount = 8;
                             }),
                             16 + 1024),
                     "DDS pixel format is not supported: flags 0x20, FourCC \"????\", 8 bits a pixel."});
    cases.push_back({"zero depth",
                     DDSFile(header([](DDSHeaderFields &s) {
                                 // The depth flag is set but the depth keeps its default of 0,
                                 // which would otherwise give a volume without images.
                                 s.Flags |= DDSD_DEPTH;
                                 s.Caps2 = DDSCAPS2_VOLUME;
                             }),
                             64),
                     "DDS volume has an invalid depth: 0."});
    cases.push_back({"cube without faces",
                     DDSFile(header([](DDSHeaderFields &s) { s.Caps2 = DDSCAPS2_CUBEMAP; }), 64),
                     "DDS cube map has no faces."});
    cases.push_back({"short pitch",
                     DDSFile(header([](DDSHeaderFields &s) {
                                 // Only caps and pitch are flagged, yet the row of 16 bytes in the
                                 // message shows that the width is used regardless of its flag.
                                 // Pitch 15 is one byte too short for four pixels.
                                 s.Flags = DDSD_CAPS | DDSD_PITCH;
                                 s.PitchOrLinearSize = 15;
                             }),
                             64),
                     "DDS row pitch 15 is shorter than a row of 16 bytes."});
    cases.push_back({"linear size bomb",
                     DDSFile(header([](DDSHeaderFields &s) {
                                 // This replaces all fields, so the linear size and its flag have
                                 // to follow it. The image needs about 1.7 billion bytes, below
                                 // the 2 GiB limit, and the linear size of 8 matches the data but
                                 // not the image.
                                 s = DXT1Fields(0xD708, 0xF800, 1);
                                 s.Flags |= DDSD_LINEARSIZE;
                                 s.PitchOrLinearSize = 8;
                             }),
                             8),
                     "DDS data is truncated: image 0 needs"});
    cases.push_back({"pitch bomb",
                     DDSFile(header([](DDSHeaderFields &s) {
                                 s.Flags = DDSD_CAPS | DDSD_PITCH;
                                 // Four rows of this pitch come to 17179869120 bytes, which no
                                 // longer fits 32 bits; wrapped to 32 bits, the need would look
                                 // smaller than it is.
                                 s.PitchOrLinearSize = 0xFFFFFFF0;
                             }),
                             64),
                     "DDS data is truncated"});
    // Sixteen bytes a pixel: the padded row times the height exceeds 64 bits.
    cases.push_back({"pitch times height bomb",
                     DDSFile(header([](DDSHeaderFields &s) {
                                 s.Flags = DDSD_CAPS | DDSD_PITCH;
                                 // A row of 16 bytes a pixel is nearly 2 to the power 35 bytes and
                                 // the height nearly 2 to the power 31, so the product is close to
                                 // 2 to the power 66.
                                 s.Width = s.Height = 0x7FFFFFFF;
                                 s.PFFlags = DDPF_FOURCC;
                                 s.FourCC = 116;
                             }),
                             64),
                     "DDS data is truncated"});
    for (const Case &c : cases) {
        // Each case gets a new format object and an empty list, so nothing from the previous
        // failure can affect it.
        TDDSFileFormat dds;
        TImages images;
        try {
            LoadBytes(dds, c.file, images);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EImagingError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
            // The loader puts its own text first and the reason after it, so the general text is
            // expected at position 0 and the reason anywhere in the message.
            EXPECT_EQ(std::string(e.what()).find("Error while loading images from memory"), 0u) << c.name;
        }
        EXPECT_TRUE(images.A.empty()) << c.name;
    }
}

// A linear size larger than the first image reads only the image and keeps the rest for the next level.
TEST(DDS, LinearSizeIsLimitedToTheImage) {
    DDSHeaderFields s;
    s.Width = s.Height = 2;
    // The top level is 2 * 2 * 4 = 16 bytes and the next one 4, which makes the 20 bytes written
    // below. Trusting 1000 would use up the second level's bytes; limited to 16, the reader finds
    // that level at byte 16.
    s.PitchOrLinearSize = 1000;
    s.MipMaps = 2;
    s.Flags |= DDSD_MIPMAPCOUNT;
    Bytes file = MakeDDSHeader(s);
    for (uint8_t i = 0; i < 20; ++i)
        file.push_back(i);
    TDDSFileFormat dds;
    TImages images;
    ASSERT_TRUE(LoadBytes(dds, file, images));
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(BitsOf(images[1]), (Bytes{16, 17, 18, 19}));
}

} // namespace
