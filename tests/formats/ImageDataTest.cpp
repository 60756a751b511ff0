// The format table and the life cycle of image records: creation, validity, cloning, freeing and texts.
#include "lib/formats/Velmora.Imaging.Formats.h"
#include "lib/formats/Velmora.Imaging.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace velmora;

namespace {

// Checks the format descriptors against a hand-written list, then takes image records through
// creation, validation, cloning, freeing and text output. The table tests compare kFormats row by
// row with ImageFormatInfos; NewImage is later run over the same rows to see which formats receive
// a palette. The enum packs a descriptor's yes/no properties into bits, so that one row states
// them all. Some tests fill a record by hand, even with stack memory, and depend on TestImage
// turning it down before anything is freed.
enum : unsigned { G = 1, A = 2, F = 4, SW = 8, I = 16, SP = 32, PK = 64 };

// One expected descriptor. The block formats have bpp 0, since a pixel there takes no whole number
// of bytes, so their storage is pinned by blockBytes4x4 alone.
struct FormatRow {
    TImageFormat format;
    const char *name;
    int bpp, channels, palette;
    unsigned flags;
    // ifUnknown where there is no counterpart; otherwise the two formats name each other, as
    // ifR16G16B16 and ifB16G16R16 do.
    TImageFormat swap;
    // For a plain format this is 16 * bpp, such as 48 for R8G8B8; for a block format it is the
    // size of one block.
    int blockBytes4x4; // size of a 4 x 4 image
};

// An X field is not counted as a channel, so X8R8G8B8 has 3 channels in 4 bytes. Index8 has one
// channel, yet carries A because its palette entries have alpha.
const FormatRow kFormats[] = {
    {ifIndex8, "Index8", 1, 1, 256, A | I, ifUnknown, 16},
    {ifGray8, "Gray8", 1, 1, 0, G, ifUnknown, 16},
    {ifA8Gray8, "A8Gray8", 2, 2, 0, G | A, ifUnknown, 32},
    {ifGray16, "Gray16", 2, 1, 0, G, ifUnknown, 32},
    {ifGray32, "Gray32", 4, 1, 0, G, ifUnknown, 64},
    {ifGray64, "Gray64", 8, 1, 0, G, ifUnknown, 128},
    {ifA16Gray16, "A16Gray16", 4, 2, 0, G | A, ifUnknown, 64},
    {ifX5R1G1B1, "X5R1G1B1", 1, 3, 0, PK, ifUnknown, 16},
    {ifR3G3B2, "R3G3B2", 1, 3, 0, PK, ifUnknown, 16},
    {ifR5G6B5, "R5G6B5", 2, 3, 0, PK, ifUnknown, 32},
    {ifA1R5G5B5, "A1R5G5B5", 2, 4, 0, A | PK, ifUnknown, 32},
    {ifA4R4G4B4, "A4R4G4B4", 2, 4, 0, A | PK, ifUnknown, 32},
    {ifX1R5G5B5, "X1R5G5B5", 2, 3, 0, PK, ifUnknown, 32},
    {ifX4R4G4B4, "X4R4G4B4", 2, 3, 0, PK, ifUnknown, 32},
    {ifR8G8B8, "R8G8B8", 3, 3, 0, 0, ifUnknown, 48},
    {ifA8R8G8B8, "A8R8G8B8", 4, 4, 0, A, ifUnknown, 64},
    {ifX8R8G8B8, "X8R8G8B8", 4, 3, 0, 0, ifUnknown, 64},
    {ifR16G16B16, "R16G16B16", 6, 3, 0, 0, ifB16G16R16, 96},
    {ifA16R16G16B16, "A16R16G16B16", 8, 4, 0, A, ifA16B16G16R16, 128},
    {ifB16G16R16, "B16G16R16", 6, 3, 0, SW, ifR16G16B16, 96},
    {ifA16B16G16R16, "A16B16G16R16", 8, 4, 0, A | SW, ifA16R16G16B16, 128},
    {ifR32F, "R32F", 4, 1, 0, F, ifUnknown, 64},
    {ifA32R32G32B32F, "A32R32G32B32F", 16, 4, 0, A | F, ifA32B32G32R32F, 256},
    {ifA32B32G32R32F, "A32B32G32R32F", 16, 4, 0, A | F | SW, ifA32R32G32B32F, 256},
    {ifR16F, "R16F", 2, 1, 0, F, ifUnknown, 32},
    {ifA16R16G16B16F, "A16R16G16B16F", 8, 4, 0, A | F, ifA16B16G16R16F, 128},
    {ifA16B16G16R16F, "A16B16G16R16F", 8, 4, 0, A | F | SW, ifA16R16G16B16F, 128},
    {ifDXT1, "DXT1", 0, 4, 0, A | SP, ifUnknown, 8},
    {ifDXT3, "DXT3", 0, 4, 0, A | SP, ifUnknown, 16},
    {ifDXT5, "DXT5", 0, 4, 0, A | SP, ifUnknown, 16},
    {ifBTC, "BTC", 0, 1, 0, SP, ifUnknown, 4},
    {ifATI1N, "ATI1N", 0, 1, 0, SP, ifUnknown, 8},
    {ifATI2N, "ATI2N", 0, 2, 0, SP, ifUnknown, 16},
};

TEST(FormatTable, EveryFormatIsDescribedAsListed) {
    ASSERT_EQ(std::size(kFormats), 33u);
    // The slots are sparse, so null entries are skipped. With 33 rows found below and ifDefault as
    // the 34th, a newly described format without a row makes this count fail.
    int described = 0;
    for (int slot = 0; slot < ImageFormatSlotCount; ++slot)
        described += ImageFormatInfos[static_cast<size_t>(slot)] != nullptr;
    EXPECT_EQ(described, 34); // 33 formats and ifDefault
    for (const FormatRow &row : kFormats) {
        SCOPED_TRACE(row.name);
        const PImageFormatInfo info = ImageFormatInfos[row.format];
        // This has to be an assertion that ends the test, because the lines below dereference the
        // pointer.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->Format, row.format);
        EXPECT_EQ(GetFormatName(row.format), row.name);
        EXPECT_EQ(info->BytesPerPixel, row.bpp);
        EXPECT_EQ(info->ChannelCount, row.channels);
        EXPECT_EQ(info->PaletteEntries, row.palette);
        EXPECT_EQ(info->HasGrayChannel, (row.flags & G) != 0);
        EXPECT_EQ(info->HasAlphaChannel, (row.flags & A) != 0);
        EXPECT_EQ(info->IsFloatingPoint, (row.flags & F) != 0);
        EXPECT_EQ(info->IsRBSwapped, (row.flags & SW) != 0);
        EXPECT_EQ(info->IsIndexed, (row.flags & I) != 0);
        EXPECT_EQ(info->IsSpecial, (row.flags & SP) != 0);
        EXPECT_EQ(info->UsePixelFormat, (row.flags & PK) != 0);
        EXPECT_EQ(info->UsePixelFormat, info->PixelFormat != nullptr);
        EXPECT_EQ(info->RBSwapFormat, row.swap);
        // The size comes from the descriptor's own function, so block formats are measured in
        // blocks: a 4 x 4 DXT1 image gives 8 bytes.
        EXPECT_EQ(info->GetPixelsSize(row.format, 4, 4), row.blockBytes4x4);
        // Block formats have no complete set of single-pixel routines, so callers must test
        // IsSpecial before going through these pointers.
        const bool access = info->GetPixel32 && info->SetPixel32 && info->GetPixelFP && info->SetPixelFP;
        EXPECT_EQ(access, !info->IsSpecial);
        EXPECT_EQ(info->SpecialNearestFormat != ifUnknown, info->IsSpecial);
    }
    // ifDefault shares the descriptor of ifA8R8G8B8, whose Format field therefore never reads
    // ifDefault. That is why it has no row of its own.
    EXPECT_EQ(ImageFormatInfos[ifDefault], ImageFormatInfos[ifA8R8G8B8]);
    // Filling a second array must give the very same pointers: the descriptors are shared, and
    // initialising again is harmless.
    TImageFormatInfoArray rebuilt{};
    InitImageFormats(rebuilt);
    EXPECT_EQ(rebuilt, ImageFormatInfos);
}

TEST(FormatTable, PackedLayouts) {
    const TPixelFormatInfo &p565 = *ImageFormatInfos[ifR5G6B5]->PixelFormat;
    EXPECT_EQ(p565.RBitMask, 0xF800u);
    EXPECT_EQ(p565.GBitMask, 0x07E0u);
    EXPECT_EQ(p565.BBitMask, 0x001Fu);
    EXPECT_EQ(p565.ABitMask, 0u);
    // An absent channel gets 1, not the 0 that 2^0 - 1 would give. A present one gets the largest
    // value of its field: 6 bits of green make 63.
    EXPECT_EQ(p565.ARecDiv, 1);
    EXPECT_EQ(p565.GRecDiv, 63);
    const TPixelFormatInfo &p1555 = *ImageFormatInfos[ifA1R5G5B5]->PixelFormat;
    EXPECT_EQ(p1555.ABitMask, 0x8000u);
    EXPECT_EQ(p1555.AShift, 15);
    // The shift is the position of the field's lowest bit: red sits above 5 bits of blue and 5 of
    // green.
    EXPECT_EQ(p1555.RShift, 10);
    const TPixelFormatInfo &p332 = *ImageFormatInfos[ifR3G3B2]->PixelFormat;
    EXPECT_EQ(p332.RBitMask, 0xE0u);
    EXPECT_EQ(p332.BRecDiv, 3);
}

// A block image keeps its size and holds whole blocks: 5 x 3 pixels in 2 x 1 blocks of 8 bytes.
TEST(ImageData, NewImageKeepsBlockSizesAndGivesPalettes) {
    TScopedImage dxt;
    EXPECT_TRUE(NewImage(5, 3, ifDXT1, dxt.Image));
    EXPECT_EQ(dxt.Image.Width, 5);
    EXPECT_EQ(dxt.Image.Height, 3);
    EXPECT_EQ(dxt.Image.Size, 16);
    EXPECT_EQ(dxt.Image.Palette, nullptr);

    TScopedImage def;
    EXPECT_TRUE(NewImage(1, 1, ifDefault, def.Image));
    EXPECT_EQ(def.Image.Format, ifA8R8G8B8);
    EXPECT_EQ(def.Image.Size, 4);
    // A new image starts zeroed; the single pixel is read as one 32-bit value.
    EXPECT_EQ(*static_cast<uint32_t *>(def.Image.Bits), 0u);
    TImageFormatInfo info;
    EXPECT_TRUE(GetImageFormatInfo(ifDefault, info));
    EXPECT_EQ(info.Format, ifA8R8G8B8);
    // A failed lookup resets the output, so the ifA8R8G8B8 left by the previous call cannot be
    // mistaken for an answer.
    EXPECT_FALSE(GetImageFormatInfo(TImageFormat(2), info));
    EXPECT_EQ(info.Format, ifUnknown);

    for (const FormatRow &row : kFormats) {
        TScopedImage image;
        ASSERT_TRUE(NewImage(3, 2, row.format, image.Image));
        EXPECT_EQ(image.Image.Palette != nullptr, row.palette > 0) << row.name;
        if (row.palette > 0) {
            const TColor32Rec *pal = image.Image.Palette;
            // The new palette is zero in alpha too, so its entries start transparent, not opaque
            // black.
            for (int i = 0; i < row.palette; ++i)
                ASSERT_EQ(pal[i].Color, 0u);
        }
    }
}

TEST(ImageData, PreconditionBreachesAreAssertionErrors) {
    TImageData image;
    // Bad arguments raise EAssertionFailed, while sizes that are too large raise EImagingError;
    // callers can tell the two apart.
    EXPECT_THROW(NewImage(0, 1, ifGray8, image), sys::EAssertionFailed);
    EXPECT_THROW(NewImage(1, -1, ifGray8, image), sys::EAssertionFailed);
    EXPECT_THROW(NewImage(1, 1, ifUnknown, image), sys::EAssertionFailed);
    EXPECT_THROW(NewImage(1, 1, TImageFormat(300), image), sys::EAssertionFailed);
    // The record is still empty here, yet the bad format raises instead of the call returning
    // false.
    EXPECT_THROW(ConvertImage(image, TImageFormat(2)), sys::EAssertionFailed);
    EXPECT_THROW(ResizeImage(image, 0, 1, rfNearest), sys::EAssertionFailed);
}

// Sizes past the 32-bit Size field are refused, not wrapped round to a small buffer.
TEST(ImageData, SizesPastTheLimitRaise) {
    // 32767 * 32767 * 4 is 4,294,705,156. That would still fit an unsigned 32-bit number but is
    // past INT32_MAX, the limit of the signed field.
    EXPECT_THROW(GetStdPixelsSize(ifA8R8G8B8, 32767, 32767), EImagingError);
    // 65536 * 65536 is 2^32, which would wrap to exactly 0.
    EXPECT_THROW(GetStdPixelsSize(ifGray8, 65536, 65536), EImagingError);
    // 46340 squared is 2,147,395,600, just under the limit of 2,147,483,647; 46341 squared would
    // be over it.
    EXPECT_EQ(GetStdPixelsSize(ifGray8, 46340, 46340), 46340 * 46340);
    // 16384 * 8192 blocks of 16 bytes make 2^31, one byte too many.
    EXPECT_THROW(GetDXTPixelsSize(ifDXT5, 65536, 32768), EImagingError);
    // The product of two negative sides is a plausible 16, so the signs must be checked before
    // multiplying.
    EXPECT_THROW(GetStdPixelsSize(ifGray8, -4, -4), EImagingError);
    // Rounding the width up to whole blocks adds 3, which would already overflow in 32 bits.
    EXPECT_THROW(GetDXTPixelsSize(ifDXT1, INT32_MAX, 4), EImagingError);

    TImageData image;
    try {
        NewImage(32767, 32767, ifA8R8G8B8, image);
        FAIL() << "no exception";
    } catch (const EImagingError &e) {
        // rfind with position 0 matches only at the start. The wording of the cause after the
        // prefix is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Error while creating image data with params: Width=32767 "
                                              "Height=32767 Format=A8R8G8B8. Exception Message: ",
                                              0),
                  0u)
            << e.what();
    }
    // A record whose dimensions overflow is simply not valid.
    TImageData forged;
    // 65536 * 65536 * 4 wraps to 0 in 32 bits, the very Size given here, so a wrapped comparison
    // would find the sizes equal. TestImage must answer false and not let the size error escape.
    forged.Format = ifA8R8G8B8;
    forged.Width = forged.Height = 65536;
    forged.Size = 0;
    EXPECT_FALSE(TestImage(forged));
}

TEST(ImageData, InvalidRecordsAreOnlyCleared) {
    uint8_t stackBytes[16] = {};
    TImageData forged;
    forged.Width = 2;
    forged.Height = 2;
    forged.Format = ifA8R8G8B8;
    forged.Size = 15; // should be 16
    forged.Bits = stackBytes;
    EXPECT_FALSE(TestImage(forged));
    TImageData clone;
    EXPECT_FALSE(CloneImage(forged, clone));
    // The text of an invalid record is a fixed message with an address, and no exception is
    // raised.
    EXPECT_EQ(
        ImageToStr(forged).rfind("Access violation encountered when getting info on image at address ", 0),
        0u);
    FreeImage(forged); // must not free the stack buffer
    // Freeing still resets the fields, so the record can be used again afterwards.
    EXPECT_EQ(forged.Bits, nullptr);
    EXPECT_EQ(forged.Format, ifUnknown);

    // The size is right this time, so only the null Bits can make the record invalid.
    TImageData noBits;
    noBits.Width = noBits.Height = 1;
    noBits.Format = ifGray8;
    noBits.Size = 1;
    EXPECT_FALSE(TestImage(noBits));
}

TEST(ImageData, CloneIsDeepAndReplacesTheOldContent) {
    TScopedImage src, clone;
    ASSERT_TRUE(NewImage(2, 2, ifIndex8, src.Image));
    // The last pixel points at palette entry 7, so both the end of the bits and the palette must
    // be copied for the checks below to hold.
    static_cast<uint8_t *>(src.Image.Bits)[3] = 7;
    src.Image.Palette[7].Color = 0x11223344;
    ASSERT_TRUE(NewImage(8, 8, ifGray16, clone.Image)); // freed by the clone
    ASSERT_TRUE(CloneImage(src.Image, clone.Image));
    EXPECT_NE(clone.Image.Bits, src.Image.Bits);
    EXPECT_NE(clone.Image.Palette, src.Image.Palette);
    EXPECT_EQ(static_cast<uint8_t *>(clone.Image.Bits)[3], 7);
    EXPECT_EQ(clone.Image.Palette[7].Color, 0x11223344u);
    EXPECT_EQ(clone.Image.Format, ifIndex8);

    // A clone that shares the source's bits (a plain copy of the record) is cleared, not freed.
    TImageData alias = src.Image;
    // Freeing the old content of the alias first would destroy the source before it is read.
    ASSERT_TRUE(CloneImage(src.Image, alias));
    EXPECT_NE(alias.Bits, src.Image.Bits);
    // The alias now owns its own bits and palette, so freeing it must leave the source valid.
    FreeImage(alias);
    EXPECT_TRUE(TestImage(src.Image));
}

TEST(ImageData, ArraysAndNames) {
    TDynImageDataArray images;
    // An empty array counts as a failure, not as trivially valid.
    EXPECT_FALSE(TestImagesInArray(images));
    images.resize(2);
    NewImage(1, 1, ifGray8, images[0]);
    NewImage(4, 4, ifDXT5, images[1]);
    EXPECT_TRUE(TestImagesInArray(images));
    // One empty record makes the whole array invalid, but FreeImagesInArray must still cope with
    // it and release the others.
    images.push_back(TImageData{});
    EXPECT_FALSE(TestImagesInArray(images));
    FreeImagesInArray(images);
    EXPECT_TRUE(images.empty());

    EXPECT_EQ(GetFormatName(ifUnknown), "Unknown and unsupported format");
    EXPECT_EQ(GetFormatName(ifA16B16G16R16F), "A16B16G16R16F");
    // A negative value must be caught by a range check before it is used as an index into the
    // table.
    EXPECT_EQ(GetFormatName(TImageFormat(-5)), "Unknown and unsupported format");
    EXPECT_EQ(IffFormat(true, ifDXT1, ifDXT3), ifDXT1);
    EXPECT_FALSE(IsImageFormatValid(TImageFormat(226)));
}

TEST(ImageData, ImageToStrGivesSizeInBytesOrKiB) {
    TScopedImage small, large;
    // 32 * 32 * 4 is 4096 bytes, still shown in bytes with a thousands separator; 64 * 64 * 4 is
    // 16384, shown as 16 KiB.
    NewImage(32, 32, ifA8R8G8B8, small.Image);
    NewImage(64, 64, ifA8R8G8B8, large.Image);
    const std::string s = ImageToStr(small.Image);
    // The addresses differ from run to run, so only the text between them is compared.
    EXPECT_NE(s.find("Width = 32px, Height = 32px, Format = A8R8G8B8, Size = 4,096 B, Bits @"),
              std::string::npos)
        << s;
    EXPECT_EQ(s.rfind("Image @", 0), 0u);
    const std::string l = ImageToStr(large.Image);
    EXPECT_NE(l.find("Size = 16 KiB, Bits @"), std::string::npos) << l;
    EXPECT_EQ(l.back(), '.');
}

TEST(ImageData, RaiseImagingAppendsTheCauseVerbatim) {
    try {
        try {
            // The cause contains a percent sign. Were it passed through the formatter, "% b" would
            // be taken for a conversion.
            throw sys::EConvertError("100% broken");
        } catch (...) {
            // RaiseImaging has to be called inside the handler: the exception being handled is not
            // passed to it, yet its message ends up in the new one.
            RaiseImaging("Outer %d.", 5);
        }
    } catch (const EImagingError &e) {
        EXPECT_STREQ(e.what(), "Outer 5. Exception Message: 100% broken");
    }
    // With no exception being handled it can still be used to raise a plain error.
    EXPECT_THROW(RaiseImaging("Plain"), EImagingError);
}

} // namespace
