// Reading image files into the platform bitmap: PNG and JPEG pixels arrive as BGRA, and files that are
// missing or cannot be decoded raise without touching the bitmap.
#include "platform/fmx/gfx/Bitmap.h"
#include "platform/sys/Exceptions.h"

#include "../sysio/TempFolder.h"
#include "support/FileSizeLimit.h"
#include "support/Shell.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

namespace {

using velmora::test::TempFolder;

TEST(BitmapFile, PngPixelsArriveAsBgra) {
    TempFolder dir;
    // RGBA, row by row from the top: red, green / blue, half-transparent white.
    const unsigned char rgba[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
    ASSERT_NE(stbi_write_png((dir / "a.png").c_str(), 2, 2, 4, rgba, 8), 0);
    fmx::TBitmap bitmap;
    int changes = 0;
    bitmap.OnChange = [&](fmx::TBitmap &) { ++changes; };
    bitmap.LoadFromFile(dir / "a.png");
    EXPECT_EQ(bitmap.Width(), 2);
    EXPECT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(bitmap.PixelFormat(), fmx::TPixelFormat::BGRA);
    EXPECT_EQ(bitmap.Pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(bitmap.Pixel(1, 0), 0xFF00FF00u);
    EXPECT_EQ(bitmap.Pixel(0, 1), 0xFF0000FFu);
    EXPECT_EQ(bitmap.Pixel(1, 1), 0x80FFFFFFu);
    EXPECT_EQ(changes, 1);
}

TEST(BitmapFile, JpegDecodes) {
    TempFolder dir;
    unsigned char rgb[8 * 8 * 3];
    for (int i = 0; i < 64; ++i) {
        rgb[i * 3] = 200;
        rgb[i * 3 + 1] = 40;
        rgb[i * 3 + 2] = 90;
    }
    ASSERT_NE(stbi_write_jpg((dir / "a.jpg").c_str(), 8, 8, 3, rgb, 95), 0);
    fmx::TBitmap bitmap;
    bitmap.LoadFromFile(dir / "a.jpg");
    ASSERT_EQ(bitmap.Width(), 8);
    const fmx::TAlphaColor c = bitmap.Pixel(4, 4);
    EXPECT_NEAR(static_cast<int>((c >> 16) & 0xFF), 200, 4);
    EXPECT_NEAR(static_cast<int>((c >> 8) & 0xFF), 40, 4);
    EXPECT_NEAR(static_cast<int>(c & 0xFF), 90, 4);
    EXPECT_EQ(c >> 24, 0xFFu);
}

// Every refusal names the file and says why: the system's reason where the file cannot be opened, the
// decoder's where its bytes are no picture of a kind it reads.
TEST(BitmapFile, MissingOrBrokenFilesRaiseAndLeaveTheBitmap) {
    TempFolder dir;
    std::FILE *f = std::fopen((dir / "broken.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("\x89PNG\r\n\x1a\n not really", f);
    std::fclose(f);
    ASSERT_EQ(::mkdir((dir / "folder.tif").c_str(), 0700), 0);
    const struct {
        std::string name;
        const char *reason;
    } cases[] = {
        {dir / "broken.png", ". "},
        {dir / "missing.png", ". No such file or directory"},
        {dir / "missing.tif", ". No such file or directory"},
        {dir / "folder.tif", ". Is a directory"},
    };
    fmx::TBitmap bitmap(3, 1);
    bitmap.SetPixel(2, 0, 0xFF123456);
    for (const auto &c : cases) {
        try {
            bitmap.LoadFromFile(c.name);
            ADD_FAILURE() << c.name;
        } catch (const sys::EFOpenError &e) {
            EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + c.name + "\"" + c.reason, 0), 0u)
                << e.what();
            EXPECT_GT(std::string(e.what()).size(), c.name.size() + 20) << e.what();
        }
        EXPECT_EQ(bitmap.Width(), 3);
        EXPECT_EQ(bitmap.Pixel(2, 0), 0xFF123456u);
    }
}

// A save that the disk cannot take, as a BMP or a JPEG, fails naming the file and leaves the picture saved
// there before whole: it still reads back as it was.
TEST(BitmapFile, ASaveThatFailsLeavesThePreviousFileWhole) {
    TempFolder dir;
    for (const char *name : {"picture.bmp", "picture.jpg"}) {
        SCOPED_TRACE(name);
        const std::string file = dir / name;
        fmx::TBitmap small(8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                small.SetPixel(x, y, 0xFFC82850);
        small.SaveToFile(file);
        std::ifstream in(file, std::ios::binary);
        const std::string before{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_GT(before.size(), 0u);
        // Noise, so that the JPEG too is far larger than the limit.
        fmx::TBitmap large(256, 256);
        uint32_t seed = 12345;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                seed = seed * 1664525u + 1013904223u;
                large.SetPixel(x, y, 0xFF000000u | (seed >> 8));
            }
        {
            const velmora::test::FileSizeLimit limit(static_cast<rlim_t>(before.size()) + 1024);
            try {
                large.SaveToFile(file);
                ADD_FAILURE() << "saved past the limit";
            } catch (const sys::Exception &e) {
                EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
            }
        }
        std::ifstream again(file, std::ios::binary);
        const std::string after{std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>()};
        EXPECT_TRUE(after == before) << after.size() << " bytes where " << before.size() << " were";
        fmx::TBitmap read;
        read.LoadFromFile(file);
        EXPECT_EQ(read.Width(), 8);
        const fmx::TAlphaColor c = read.Pixel(4, 4);
        EXPECT_NEAR(static_cast<int>((c >> 16) & 0xFF), 0xC8, 4);
        EXPECT_NEAR(static_cast<int>((c >> 8) & 0xFF), 0x28, 4);
        EXPECT_NEAR(static_cast<int>(c & 0xFF), 0x50, 4);
    }
}

TEST(BitmapFile, PipesAndDevicesAreRefusedWithoutReading) {
    // Opening a pipe waits for a writer: a name of one must raise at once rather than block the caller.
    TempFolder dir;
    const std::string pipe = dir / "pipe.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string &name : {pipe, std::string("/dev/zero")}) {
        fmx::TBitmap bitmap(1, 1);
        auto load = std::async(std::launch::async, [&] { bitmap.LoadFromFile(name); });
        if (load.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            ADD_FAILURE() << name << " blocks the reader";
            // A writer that comes and goes lets the blocked open return.
            ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_THROW(load.get(), sys::EFOpenError) << name;
        EXPECT_EQ(bitmap.Width(), 1);
    }
}

TEST(BitmapFile, PicturesLargerThanATextureAreRefusedFromTheirHeader) {
    // A few hundred bytes of JPEG can claim 60000 x 60000 pixels that the decoder would allocate and fill;
    // a strip one pixel over the limit is refused too, and one at the limit is read (Pillow makes them all).
    TempFolder dir;
    std::string out;
    ASSERT_EQ(velmora::test::Shell("cd " + dir / "" + " && /usr/bin/python3 -c \"import io\n"
                                   "from PIL import Image\n"
                                   "b = io.BytesIO(); Image.new('RGB', (8, 8), 'red').save(b, 'JPEG')\n"
                                   "d = bytearray(b.getvalue()); i = d.index(b'\\xff\\xc0')\n"
                                   "d[i + 5:i + 9] = (60000).to_bytes(2, 'big') * 2\n"
                                   "open('bomb.jpg', 'wb').write(d)\n"
                                   "Image.new('RGB', (16385, 1), 'red').save('wide.png')\n"
                                   "Image.new('RGB', (1, 16384), 'blue').save('tall.png')\"",
                                   out),
              0)
        << out;
    const struct {
        const char *name;
        const char *size; // empty where the picture is read
    } cases[] = {{"bomb.jpg", "60000 x 60000"}, {"wide.png", "16385 x 1"}, {"tall.png", ""}};
    for (const auto &c : cases) {
        const std::string path = dir / c.name;
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fmx::TBitmap fromFile(2, 1), fromMemory(2, 1);
        if (*c.size == 0) {
            fromFile.LoadFromFile(path);
            fromMemory.LoadFromMemory(bytes.data(), bytes.size());
            EXPECT_EQ(fromFile.Height(), fmx::TBitmap::MaxSide);
            EXPECT_EQ(fromMemory.Pixel(0, 100), 0xFF0000FFu);
            continue;
        }
        try {
            fromFile.LoadFromFile(path);
            ADD_FAILURE() << c.name;
        } catch (const sys::EFOpenError &e) {
            EXPECT_NE(std::string(e.what()).find(c.size), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        try {
            fromMemory.LoadFromMemory(bytes.data(), bytes.size());
            ADD_FAILURE() << c.name;
        } catch (const sys::EConvertError &e) {
            EXPECT_NE(std::string(e.what()).find(c.size), std::string::npos) << e.what();
        }
        EXPECT_EQ(fromFile.Width(), 2);
        EXPECT_EQ(fromMemory.Width(), 2);
    }
}

} // namespace
