// Images handed to the platform's bitmaps: byte-for-byte A8R8G8B8 rows, and every other layout converted on a
// clone so the bitmap shows the picture.
#include "FilesSupport.h"

#include "lib/formats/Velmora.Imaging.Import.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

TEST(BitmapBridge, PixelFormatMapping) {
    EXPECT_EQ(DataFormatToPixelFormat(ifIndex8), fmx::TPixelFormat::BGR4);
    EXPECT_EQ(DataFormatToPixelFormat(ifR5G6B5), fmx::TPixelFormat::BGR5);
    EXPECT_EQ(DataFormatToPixelFormat(ifR8G8B8), fmx::TPixelFormat::RGB);
    EXPECT_EQ(DataFormatToPixelFormat(ifDXT5), fmx::TPixelFormat::RGBA);
    EXPECT_EQ(DataFormatToPixelFormat(ifGray8), fmx::TPixelFormat::RGBA);
}

TEST(BitmapBridge, A8R8G8B8IsCopiedByteForByte) {
    TScopedImage image;
    image.Image = MakePicture(2, 2, ifA8R8G8B8);
    fmx::TBitmap bitmap;
    ConvertDataToBitmap(image.Image, bitmap);
    EXPECT_EQ(bitmap.Width(), 2);
    EXPECT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(bitmap.Bits(), BitsOf(image.Image));
}

// Every other layout, the three the plain copy used to garble included, shows the same picture as its
// A8R8G8B8 conversion; the source image stays as it was.
TEST(BitmapBridge, OtherFormatsAreConvertedFirst) {
    for (TImageFormat format : {ifIndex8, ifR5G6B5, ifR8G8B8, ifGray8, ifDXT5, ifA32B32G32R32F}) {
        TScopedImage image, expected;
        image.Image = MakePicture(5, 3, format);
        const Bytes before = BitsOf(image.Image);
        CloneImage(image.Image, expected.Image);
        ConvertImage(expected.Image, ifA8R8G8B8);
        fmx::TBitmap bitmap(1, 1, fmx::TPixelFormat::RGB);
        ConvertDataToBitmap(image.Image, bitmap);
        EXPECT_EQ(bitmap.PixelFormat(), fmx::TPixelFormat::BGRA);
        EXPECT_EQ(bitmap.Width(), expected.Image.Width) << GetFormatName(format);
        EXPECT_EQ(bitmap.Bits(), BitsOf(expected.Image)) << GetFormatName(format);
        EXPECT_EQ(BitsOf(image.Image), before);
        EXPECT_EQ(image.Image.Format, format);
    }
    TScopedImage gray;
    NewImage(1, 1, ifGray8, gray.Image);
    *static_cast<uint8_t *>(gray.Image.Bits) = 77;
    fmx::TBitmap bitmap;
    ConvertDataToBitmap(gray.Image, bitmap);
    EXPECT_EQ(bitmap.Bits(), (Bytes{77, 77, 77, 255}));
}

} // namespace
