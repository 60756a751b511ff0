// TIFF and BMP files as other programs write them, read into the platform bitmap: every pixel against what
// Pillow decodes from the same file (or, where Pillow cannot read one, from the picture it was made of);
// BMP codes no tool writes against pixels worked out by hand; and files that cannot be read refused by
// name, with nothing printed.
#include "platform/fmx/gfx/Bitmap.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Streams.h"

#include "../sysio/TempFolder.h"
#include "support/PeakMemory.h"
#include "support/Shell.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using velmora::test::PeakGrowthMiB;
using velmora::test::Quote;
using velmora::test::Shell;
using velmora::test::TempFolder;

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compares a loaded picture with the RGBA bytes Pillow wrote: the largest difference in a channel, and where.
int WorstDifference(const fmx::TBitmap &bitmap, const std::string &expected, int &at) {
    int worst = 0;
    at = -1;
    for (size_t i = 0; i < expected.size() && i < bitmap.Bits().size(); ++i) {
        // Expected RGBA against the bitmap's BGRA.
        const size_t j = i - i % 4 + (i % 4 == 3 ? 3 : 2 - i % 4);
        const int d = std::abs(static_cast<int>(static_cast<uint8_t>(expected[i])) - bitmap.Bits()[j]);
        if (d > worst) {
            worst = d;
            at = static_cast<int>(i / 4);
        }
    }
    return worst;
}

// How each file is made: an ImageMagick command, or a Pillow statement saving to `out` from `rgb` (37 x 23,
// every pixel different), `rgba` (the same with varying alpha) or `grey`. `reference` is the file whose
// Pillow decode gives the expected pixels, where that is not the file itself.
struct TMade {
    const char *file;
    const char *make;
    const char *reference;
    // Largest difference allowed in a channel: Pillow takes the high byte of 16-bit values and 5-bit fields
    // without rounding, where the loader scales them.
    int tolerance;
};

const TMade MadeFiles[] = {
    {"im-none.tif", "convert rgb.png -compress None im-none.tif", "", 0},
    {"im-lzw.tif", "convert rgb.png -compress LZW im-lzw.tif", "", 0},
    {"im-deflate.tif", "convert rgb.png -compress Zip im-deflate.tif", "", 0},
    {"im-jpeg.tif", "convert rgb.png -compress JPEG -quality 90 im-jpeg.tif", "", 1},
    {"im-packbits.tif", "convert rgb.png -compress RLE im-packbits.tif", "", 0},
    {"im-16bit.tif", "convert rgb.png -depth 16 im-16bit.tif", "", 1},
    {"im-float.tif", "convert rgb.png -define quantum:format=floating-point -depth 32 im-float.tif", "rgb.png", 0},
    {"im-half.tif", "convert rgb.png -define quantum:format=floating-point -depth 16 im-half.tif", "rgb.png", 0},
    {"im-cmyk.tif", "convert rgb.png -colorspace CMYK im-cmyk.tif", "", 0},
    {"im-palette.tif", "convert rgb.png -colors 50 -type Palette im-palette.tif", "", 1},
    {"im-grey.tif", "convert rgb.png -colorspace Gray im-grey.tif", "", 0},
    {"im-grey16.tif", "convert rgb.png -colorspace Gray -depth 16 im-grey16.tif", "", 1},
    {"im-white.tif", "convert rgb.png -colorspace Gray -define tiff:photometric=min-is-white im-white.tif", "", 0},
    {"im-fax.tif", "convert rgb.png -monochrome -compress Group4 im-fax.tif", "", 0},
    {"im-tiled.tif", "convert rgb.png -define tiff:tile-geometry=16x16 -compress LZW im-tiled.tif", "", 0},
    {"im-planes.tif", "convert rgb.png -interlace plane im-planes.tif", "", 0},
    {"im-alpha.tif", "convert rgba.png -compress Zip im-alpha.tif", "", 0},
    {"im-pages.tif", "convert rgb.png rgba.png grey.png im-pages.tif", "", 0},
    {"im-big.tif", "convert rgb.png -compress LZW TIFF64:im-big.tif", "", 0},
    {"pil-raw.tif", "rgb.save(out)", "", 0},
    {"pil-lzw.tif", "rgb.save(out, compression='tiff_lzw')", "", 0},
    {"pil-deflate.tif", "rgb.save(out, compression='tiff_adobe_deflate')", "", 0},
    {"pil-jpeg.tif", "rgb.save(out, compression='jpeg')", "", 1},
    {"pil-packbits.tif", "rgb.save(out, compression='packbits')", "", 0},
    {"pil-alpha.tif", "rgba.save(out, compression='tiff_lzw')", "", 0},
    {"pil-grey.tif", "grey.save(out)", "", 0},
    {"pil-bilevel.tif", "rgb.convert('1').save(out)", "", 0},
    {"pil-palette.tif", "rgb.convert('P', palette=Image.ADAPTIVE, colors=40).save(out)", "", 1},
    {"pil-cmyk.tif", "rgb.convert('CMYK').save(out)", "", 0},
    {"pil-16bit.tif", "i16 = Image.new('I;16', grey.size); i16.putdata([v * 257 + v % 3 for v in grey.getdata()]); "
                      "i16.save(out)", "", 1},
    {"pil-float.tif", "f = Image.new('F', grey.size); f.putdata([v / 255 * 1.1 - 0.05 for v in grey.getdata()]); "
                      "f.save(out)", "", 0},
    // Pillow cannot read back the YCbCr it writes: its own conversion of the same YCbCr values stands in.
    {"pil-ycbcr.tif", "rgb.convert('YCbCr').save(out)", "ycbcr.png", 1},
    {"pil-pages.tif", "rgb.save(out, save_all=True, append_images=[rgba, grey])", "", 0},
    {"im-rle8.bmp", "convert rgb.png -colors 200 -type Palette -compress RLE bmp3:im-rle8.bmp", "", 0},
    {"im-8bit.bmp", "convert rgb.png -colors 200 -type Palette bmp3:im-8bit.bmp", "", 0},
    {"im-4bit.bmp", "convert rgb.png -colors 16 -type Palette bmp3:im-4bit.bmp", "", 0},
    {"im-1bit.bmp", "convert rgb.png -monochrome bmp3:im-1bit.bmp", "", 0},
    {"im-565.bmp", "convert rgb.png -define bmp:subtype=RGB565 im-565.bmp", "", 1},
    {"im-555.bmp", "convert rgb.png -define bmp:subtype=RGB555 im-555.bmp", "", 1},
    {"im-24bit.bmp", "convert rgb.png im-24bit.bmp", "", 0},
    {"im-alpha.bmp", "convert rgba.png im-alpha.bmp", "", 0},
    {"im-os2.bmp", "convert rgb.png bmp2:im-os2.bmp", "", 0},
    // A version 5 header declaring an alpha mask, over alpha zero throughout: transparent, not opaque.
    {"im-clear.bmp", "convert rgba.png -channel A -evaluate set 0 +channel im-clear.bmp", "", 0},
    {"pil-24bit.bmp", "rgb.save(out)", "", 0},
    // Pillow reads the fourth byte of 32-bit pixels as padding; it wrote the alpha of rgba there.
    {"pil-alpha.bmp", "rgba.save(out)", "rgba.png", 0},
    {"pil-grey.bmp", "grey.save(out)", "", 0},
    {"pil-bilevel.bmp", "rgb.convert('1').save(out)", "", 0},
    {"pil-palette.bmp", "rgb.convert('P', palette=Image.ADAPTIVE, colors=40).save(out)", "", 0},
};

// The script that writes the pictures and, for each, its expected pixels in <file>.rgba: 8-bit RGBA from
// Pillow's decode, 16-bit grey scaled (v * 255 / 65535, rounded), float grey clamped to 0..1 and scaled,
// CMYK as (255 - C)(255 - K) / 255 for red and likewise.
std::string Script() {
    std::string s = "import subprocess, sys\nfrom PIL import Image\n"
                    "w, h = 37, 23\n"
                    "rgb = Image.new('RGB', (w, h))\n"
                    "rgb.putdata([((x * 7) % 256, (y * 11) % 256, (x * y * 3) % 256) for y in range(h) for x in range(w)])\n"
                    "rgba = rgb.copy(); a = Image.new('L', (w, h))\n"
                    "a.putdata([(x * 13 + y * 5) % 256 for y in range(h) for x in range(w)]); rgba.putalpha(a)\n"
                    "grey = rgb.convert('L')\n"
                    "rgb.save('rgb.png'); rgba.save('rgba.png'); grey.save('grey.png')\n"
                    "rgb.convert('YCbCr').convert('RGB').save('ycbcr.png')\n"
                    "def rgba8(im):\n"
                    "    if im.mode.startswith('I;16'):\n"
                    "        return [(q, q, q, 255) for q in ((v * 255 + 32767) // 65535 for v in im.getdata())]\n"
                    "    if im.mode == 'F':\n"
                    "        return [(q, q, q, 255) for q in (round(min(max(v, 0.0), 1.0) * 255) for v in im.getdata())]\n"
                    "    if im.mode == 'CMYK':\n"
                    "        return [tuple(round((255 - v) * (255 - k) / 255) for v in (c, m, y)) + (255,)\n"
                    "                for c, m, y, k in im.getdata()]\n"
                    "    return list(im.convert('RGBA').getdata())\n"
                    "cases = [\n";
    for (const TMade &m : MadeFiles) {
        s += "    (" + std::string("'") + m.file + "', \"\"\"" + m.make + "\"\"\", '" + m.reference + "'),\n";
    }
    s += "]\n"
         "for out, make, reference in cases:\n"
         "    if make.startswith('convert '):\n"
         "        subprocess.run(make, shell=True, check=True)\n"
         "    else:\n"
         "        exec(make)\n"
         "    im = Image.open(reference or out)\n"
         "    assert im.size == (w, h), out\n"
         "    open(out + '.rgba', 'wb').write(bytes(c for p in rgba8(im) for c in p))\n"
         // The files are what their names say: the RLE one run-length encoded, the multi-page ones of three
         // pages, the BigTIFF one BigTIFF.
         "assert Image.open('im-rle8.bmp').info['compression'] == 1\n"
         "assert Image.open('pil-pages.tif').n_frames == 3 and Image.open('im-pages.tif').n_frames == 3\n"
         "assert open('im-big.tif', 'rb').read(4) == b'II+\\0'\n"
         "clear = open('im-clear.bmp', 'rb').read()\n"
         "assert clear[14] == 124 and clear[30] == 3 and clear[66:70] == b'\\0\\0\\0\\xff'\n"
         "assert set(Image.open('im-clear.bmp').getdata(3)) == {0}\n";
    return s;
}

TEST(PictureFormats, TiffAndBmpFilesOfOtherProgramsArriveWithPillowsPixels) {
    TempFolder dir;
    {
        std::ofstream(dir / "make.py") << Script();
    }
    std::string output;
    ASSERT_EQ(Shell("cd " + Quote(dir.Path()) + " && /usr/bin/python3 make.py", output), 0) << output;
    for (const TMade &m : MadeFiles) {
        SCOPED_TRACE(m.file);
        const std::string expected = ReadAll(dir / (std::string(m.file) + ".rgba"));
        const std::string bytes = ReadAll(dir / m.file);
        fmx::TBitmap fromFile, fromMemory;
        try {
            fromFile.LoadFromFile(dir / m.file);
            fromMemory.LoadFromMemory(bytes.data(), bytes.size());
        } catch (const sys::Exception &e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        ASSERT_EQ(fromFile.Width(), 37);
        ASSERT_EQ(fromFile.Height(), 23);
        ASSERT_EQ(expected.size(), 37u * 23 * 4);
        EXPECT_EQ(fromFile.Bits(), fromMemory.Bits());
        int at = -1;
        EXPECT_LE(WorstDifference(fromFile, expected, at), m.tolerance)
            << "at pixel (" << at % 37 << ", " << at / 37 << ")";
    }
}

// The Orientation tag says where the stored rows and columns lie; each of its eight values turns or mirrors
// the picture as Pillow shows it, and as ImageMagick's -auto-orient does (the script checks the two agree),
// through every way the decoder reads: strips and tiles of RGB, and YCbCr through libtiff's RGBA reader.
TEST(PictureFormats, TiffOrientationShowsThePictureAsPillowAndImageMagickDo) {
    TempFolder dir;
    {
        std::ofstream(dir / "make.py")
            << "import subprocess\nfrom PIL import Image\n"
               "w, h = 37, 23\n"
               "rgb = Image.new('RGB', (w, h))\n"
               "rgb.putdata([((x * 7) % 256, (y * 11) % 256, (x * y * 3) % 256) for y in range(h) for x in range(w)])\n"
               "rgb.save('rgb.png')\n"
               "ycbcr = rgb.convert('YCbCr')\n"
               "names = ['TopLeft', 'TopRight', 'BottomRight', 'BottomLeft', 'LeftTop', 'RightTop', 'RightBottom',"
               " 'LeftBottom']\n"
               "def expect(out, im):\n"
               "    im = im.convert('RGBA')\n"
               "    open(out + '.rgba', 'wb').write(bytes(c for p in im.getdata() for c in p))\n"
               "    open(out + '.size', 'w').write('%d %d' % im.size)\n"
               "for n in range(1, 9):\n"
               "    made = {'pil-%d.tif' % n: None, 'im-%d.tif' % n: None, 'im-tiled-%d.tif' % n: None,\n"
               "            'pil-ycbcr-%d.tif' % n: 'ycbcr-ref-%d.tif' % n}\n"
               "    rgb.save('pil-%d.tif' % n, tiffinfo={274: n})\n"
               "    orient = 'convert rgb.png -orient %s ' % names[n - 1]\n"
               "    subprocess.run(orient + 'im-%d.tif' % n, shell=True, check=True)\n"
               "    subprocess.run(orient + '-define tiff:tile-geometry=16x16 -compress LZW im-tiled-%d.tif' % n,\n"
               "                   shell=True, check=True)\n"
               // Pillow cannot read the YCbCr it writes: its own conversion, stored as RGB under the same tag,
               // stands in.
               "    ycbcr.save('pil-ycbcr-%d.tif' % n, tiffinfo={274: n})\n"
               "    ycbcr.convert('RGB').save('ycbcr-ref-%d.tif' % n, tiffinfo={274: n})\n"
               "    for out, reference in made.items():\n"
               "        assert Image.open(out).tag_v2[274] == n, out\n"
               "        im = Image.open(reference or out); im.load()\n"
               "        assert im.size == ((h, w) if n >= 5 else (w, h)), out\n"
               "        if not reference:\n"
               "            subprocess.run('convert %s -auto-orient %s.png' % (out, out), shell=True, check=True)\n"
               "            shown = Image.open(out + '.png').convert('RGB')\n"
               "            assert list(shown.getdata()) == list(im.convert('RGB').getdata()), out\n"
               "        expect(out, im)\n"
               "        print(out)\n";
    }
    std::string output;
    ASSERT_EQ(Shell("cd " + Quote(dir.Path()) + " && /usr/bin/python3 make.py", output), 0) << output;
    std::istringstream files(output);
    int count = 0;
    for (std::string file; std::getline(files, file); ++count) {
        SCOPED_TRACE(file);
        const std::string expected = ReadAll(dir / (file + ".rgba"));
        std::istringstream size(ReadAll(dir / (file + ".size")));
        int width = 0, height = 0;
        size >> width >> height;
        const std::string bytes = ReadAll(dir / file);
        fmx::TBitmap fromFile, fromMemory;
        try {
            fromFile.LoadFromFile(dir / file);
            fromMemory.LoadFromMemory(bytes.data(), bytes.size());
        } catch (const sys::Exception &e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        ASSERT_EQ(fromFile.Width(), width);
        ASSERT_EQ(fromFile.Height(), height);
        EXPECT_EQ(fromFile.Bits(), fromMemory.Bits());
        int at = -1;
        // The YCbCr files round once more on their way through libtiff.
        EXPECT_LE(WorstDifference(fromFile, expected, at), file.find("ycbcr") != std::string::npos ? 1 : 0)
            << "at pixel (" << at % width << ", " << at / width << ")";
    }
    EXPECT_EQ(count, 32) << output;
}

std::string Le16(uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string Le32(uint32_t v) {
    return Le16(static_cast<uint16_t>(v & 0xFFFF)) + Le16(static_cast<uint16_t>(v >> 16));
}
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (const int b : bytes)
        s += static_cast<char>(b);
    return s;
}

// A BMP file: an information header of `headerSize` bytes (12: OS/2 1.x; otherwise its first fields set,
// `inHeader` at its byte 40 and zeros after), then `extra` (masks after a 40-byte header, or the palette)
// and the pixel data.
std::string Bmp(uint32_t headerSize, int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                const std::string &inHeader, const std::string &extra, const std::string &pixels) {
    std::string info;
    if (headerSize == 12) {
        info = Le32(12) + Le16(static_cast<uint16_t>(width)) + Le16(static_cast<uint16_t>(height)) + Le16(1) +
               Le16(bits);
    } else {
        info = Le32(headerSize) + Le32(static_cast<uint32_t>(width)) + Le32(static_cast<uint32_t>(height)) +
               Le16(1) + Le16(bits) + Le32(compression) + Le32(static_cast<uint32_t>(pixels.size()));
        info.resize(40, '\0');
        info += inHeader;
        info.resize(headerSize, '\0');
    }
    const uint32_t offset = static_cast<uint32_t>(14 + info.size() + extra.size());
    return "BM" + Le32(static_cast<uint32_t>(offset + pixels.size())) + Le32(0) + Le32(offset) + info + extra +
           pixels;
}

// Palette entries as a BMP file holds them (blue, green, red, zero) from 0xRRGGBB colours.
std::string Palette(std::initializer_list<uint32_t> colours, size_t entry = 4) {
    std::string s;
    for (const uint32_t c : colours)
        s += Bytes({static_cast<int>(c & 0xFF), static_cast<int>(c >> 8 & 0xFF), static_cast<int>(c >> 16 & 0xFF),
                    0})
                 .substr(0, entry);
    return s;
}

// A little-endian TIFF of one strip of 8-bit samples, grey unless another photometric interpretation and
// number of samples are given.
std::string Tiff(uint32_t width, uint32_t height, uint16_t compression, uint32_t stripBytes,
                 const std::string &pixels, uint16_t photometric = 1, uint16_t samples = 1) {
    const uint16_t entries = 9;
    const uint32_t dataOffset = 8 + 2 + entries * 12 + 4;
    auto entry = [](uint16_t tag, uint16_t type, uint32_t value) {
        return Le16(tag) + Le16(type) + Le32(1) + (type == 3 ? Le16(static_cast<uint16_t>(value)) + Le16(0)
                                                             : Le32(value));
    };
    return "II" + Le16(42) + Le32(8) + Le16(entries) + entry(256, 4, width) + entry(257, 4, height) +
           entry(258, 3, 8) + entry(259, 3, compression) + entry(262, 3, photometric) + entry(273, 4, dataOffset) +
           entry(277, 3, samples) + entry(278, 4, height) + entry(279, 4, stripBytes) + Le32(0) + pixels;
}

std::string Png2x1() {
    const unsigned char rgba[] = {1, 2, 3, 255, 4, 5, 6, 128};
    std::string png;
    stbi_write_png_to_func(
        [](void *context, void *data, int size) {
            static_cast<std::string *>(context)->append(static_cast<const char *>(data), static_cast<size_t>(size));
        },
        &png, 2, 1, 4, rgba, 8);
    return png;
}

// Run-length codes (runs past the row's end, end of line, delta, literal runs of odd length and their
// padding, end of bitmap), bit fields, the fourth byte of 32-bit pixels, 2-bit indexes, rows from the top
// and the OS/2 headers, in files no common tool writes, against pixels worked out by hand (0xAARRGGBB, rows
// from the top). Pixels no run-length code reaches take the first palette colour.
TEST(PictureFormats, BmpCodesAndFieldsGiveTheHandComputedPixels) {
    const uint32_t bg = 0xFF0A141E, red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF;
    const std::string palette = Palette({0x0A141E, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF});
    const struct {
        const char *name;
        std::string file;
        int width;
        std::vector<uint32_t> pixels;
    } cases[] = {
        {"RLE8", Bmp(40, 3, 3, 8, 1, "", palette,
                     Bytes({2, 1, 0, 0, 4, 2, 0, 0, 0, 2, 1, 0, 1, 3, 0, 1})),
         3, {bg, blue, bg, green, green, green, red, red, bg}},
        {"RLE4", Bmp(40, 6, 2, 4, 2, "", palette,
                     Bytes({3, 0x12, 0, 0, 0, 5, 0x34, 0x52, 0x10, 0, 1, 0x50, 0, 1})),
         6, {blue, 0xFFFFFF00, 0xFF00FFFF, green, red, 0xFF00FFFF, red, green, red, bg, bg, bg}},
        {"OS/2 RLE24", Bmp(64, 3, 2, 24, 4, "", "",
                           Bytes({2, 10, 20, 30, 0, 0, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1})),
         3, {0xFF030201, 0xFF060504, 0xFF090807, 0xFF1E140A, 0xFF1E140A, 0xFF000000}},
        {"ARGB4444 fields", Bmp(124, 2, 1, 16, 3, Le32(0x0F00) + Le32(0x00F0) + Le32(0x000F) + Le32(0xF000), "",
                                Le16(0xF80C) + Le16(0x1234)),
         2, {0xFF8800CC, 0x11223344}},
        {"fields after the header", Bmp(40, 1, 1, 32, 3, "", Le32(0xFF) + Le32(0xFF00) + Le32(0xFF0000),
                                        Bytes({10, 20, 30, 0})),
         1, {0xFF0A141E}},
        {"32-bit, no alpha", Bmp(40, 2, 1, 32, 0, "", "", Bytes({1, 2, 3, 0, 4, 5, 6, 0})),
         2, {0xFF030201, 0xFF060504}},
        {"32-bit, alpha", Bmp(40, 2, 1, 32, 0, "", "", Bytes({1, 2, 3, 0, 4, 5, 6, 0x80})),
         2, {0x00030201, 0x80060504}},
        {"2-bit", Bmp(40, 5, 1, 2, 0, "", Palette({0x0A141E, 0xFF0000, 0x00FF00, 0x0000FF}),
                      Bytes({0x1B, 0x40, 0, 0})),
         5, {bg, red, green, blue, red}},
        {"rows from the top", Bmp(40, 1, -2, 24, 0, "", "", Bytes({1, 2, 3, 0, 4, 5, 6, 0})),
         1, {0xFF030201, 0xFF060504}},
        {"OS/2 1.x", Bmp(12, 2, 1, 8, 0, "", Palette({0x0A141E, 0xFF0000}, 3), Bytes({1, 0, 0, 0})),
         2, {red, bg}},
        {"embedded PNG", Bmp(40, 2, 1, 0, 5, "", "", Png2x1()), 2, {0xFF010203, 0x80040506}},
        // A declared alpha mask is meant even where every alpha is zero.
        {"version 5 fields, transparent throughout",
         Bmp(124, 2, 1, 32, 3, Le32(0xFF0000) + Le32(0xFF00) + Le32(0xFF) + Le32(0xFF000000), "",
             Bytes({1, 2, 3, 0, 4, 5, 6, 0})),
         2, {0x00030201, 0x00060504}},
        {"TIFF strip", Tiff(2, 1, 1, 2, "\x10\x20"), 2, {0xFF101010, 0xFF202020}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fmx::TBitmap bitmap;
        try {
            bitmap.LoadFromMemory(c.file.data(), c.file.size());
        } catch (const sys::Exception &e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        ASSERT_EQ(bitmap.Width(), c.width);
        ASSERT_EQ(bitmap.Height(), static_cast<int>(c.pixels.size()) / c.width);
        for (size_t i = 0; i < c.pixels.size(); ++i)
            EXPECT_EQ(bitmap.Pixel(static_cast<int>(i) % c.width, static_cast<int>(i) / c.width), c.pixels[i])
                << "pixel " << i;
    }
}

// What cannot be read is refused by the format's name and the reason, before a picture larger than a
// texture is allocated; the bitmap stays as it was, and libtiff prints nothing of its own.
TEST(PictureFormats, UnreadableTiffAndBmpFilesAreRefusedByName) {
    const std::string palette = Palette({0x0A141E, 0xFF0000});
    const struct {
        const char *name;
        std::string file;
        const char *reason;
    } cases[] = {
        {"BMP rows cut short", Bmp(40, 4, 4, 24, 0, "", "", std::string(20, '\x7F')),
         "BMP: the pixel data are cut short: 20 of 48 bytes"},
        {"BMP run-length data without their end",
         Bmp(40, 3, 3, 8, 1, "", palette, Bytes({2, 1, 0, 0, 1})),
         "BMP: the run-length data end before their end-of-bitmap code"},
        {"BMP with its OS/2 header cut short", Bmp(12, 2, 1, 8, 0, "", "", "").substr(0, 23),
         "BMP: an information header of 12 bytes does not fit the file of 23"},
        {"BMP OS/2 Huffman", Bmp(64, 8, 1, 1, 3, "", palette, std::string(4, '\0')), "BMP: OS/2 Huffman"},
        {"BMP too wide", Bmp(40, 20000, 1, 24, 0, "", "", ""), "BMP: the picture is 20000 x 1 pixels"},
        {"BMP with a broken JPEG", Bmp(40, 2, 1, 0, 4, "", "", "\xFF\xD8\xFF not a JPEG"),
         "BMP: the embedded JPEG"},
        // The image library would read this BMP of no rows and give an empty picture.
        {"BMP holding a BMP as its PNG", Bmp(40, 2, 1, 0, 5, "", "", Bmp(40, 2, 0, 24, 0, "", "", "")),
         "BMP: the embedded PNG cannot be read"},
        {"TIFF too tall", Tiff(1, 20000, 1, 20000, ""), "TIFF: the picture is 1 x 20000 pixels"},
        {"TIFF of an unknown compression", Tiff(2, 1, 34712, 2, "ab"), "TIFF: compression 34712 is not one"},
        {"TIFF strip past the end", Tiff(2, 2, 1, 4, "ab"), "TIFF: "},
        {"TIFF directory past the end", "II" + Le16(42) + Le32(0x7FFFFFF0), "TIFF: "},
    };
    testing::internal::CaptureStderr();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fmx::TBitmap bitmap(2, 1);
        bitmap.SetPixel(1, 0, 0xFF123456);
        try {
            bitmap.LoadFromMemory(c.file.data(), c.file.size());
            ADD_FAILURE() << "read";
        } catch (const sys::EConvertError &e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string("Cannot decode the picture: ") + c.reason, 0), 0u)
                << e.what();
        }
        EXPECT_EQ(bitmap.Width(), 2);
        EXPECT_EQ(bitmap.Pixel(1, 0), 0xFF123456u);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A header may claim the largest picture a texture takes (16384 x 16384, 1 GiB of pixels) over a few bytes of
// data. Run-length codes and libtiff's RGBA reader for colour spaces such as CIE L*a*b* both fill pictures
// from data of any size, so neither may hold the claimed picture before its data have been found: such a
// file is refused at the cost of at most a band of rows or a part of a strip.
TEST(PictureFormats, AHugePictureOverAFewBytesIsRefusedBeforeItsPixelsAreHeld) {
    const std::string palette = Palette({0x0A141E, 0xFF0000});
    const struct {
        const char *name;
        std::string file;
        const char *reason;
    } cases[] = {
        {"BMP RLE8 without its end", Bmp(40, 16384, 16384, 8, 1, "", palette, Bytes({255, 1, 0, 0, 255, 1})),
         "BMP: the run-length data end before their end-of-bitmap code"},
        {"BMP RLE4 cut inside a literal run", Bmp(40, 16384, 16384, 4, 2, "", palette, Bytes({0, 200, 0x11})),
         "BMP: the run-length data end inside a literal run"},
        {"CIE L*a*b* TIFF strip past the end", Tiff(16384, 16384, 1, 16384u * 16384 * 3, "abc", 8, 3), "TIFF: "},
        // One Deflate strip of 256 MiB when decoded.
        {"grey TIFF strip of three bytes", Tiff(16384, 16384, 8, 3, "abc"), "TIFF: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const long grown = PeakGrowthMiB([&] {
            try {
                fmx::TBitmap bitmap;
                bitmap.LoadFromMemory(c.file.data(), c.file.size());
            } catch (const sys::EConvertError &e) {
                error = e.what();
            }
        });
        EXPECT_EQ(error.rfind(std::string("Cannot decode the picture: ") + c.reason, 0), 0u) << error;
        EXPECT_LT(grown, 128) << "MiB held at the peak";
    }
}

// A picture of one pixel ahead of a gibibyte of other bytes (a hole in the file: no disk, no time to write)
// is read alone: the loader reads where the headers say the picture lies, not the whole file. Read from
// the file by name and from a stream of it, each kind of picture gives its pixel while the process grows by
// far less than the bytes that follow it.
TEST(PictureFormats, APictureAheadOfAGibibyteOfOtherBytesIsReadAlone) {
    const std::string palette = Palette({0x0A141E, 0x336699});
    std::string png;
    {
        const unsigned char rgba[] = {0x33, 0x66, 0x99, 255};
        stbi_write_png_to_func(
            [](void *context, void *data, int size) {
                static_cast<std::string *>(context)->append(static_cast<const char *>(data), static_cast<size_t>(size));
            },
            &png, 1, 1, 4, rgba, 4);
    }
    const struct {
        const char *name;
        std::string file;
    } cases[] = {
        {"grey.tif", Tiff(1, 1, 1, 1, "\x66")},
        {"rgb.tif", Tiff(1, 1, 1, 3, "\x33\x66\x99", 2, 3)},
        {"24-bit.bmp", Bmp(40, 1, 1, 24, 0, "", "", Bytes({0x99, 0x66, 0x33, 0}))},
        {"rle8.bmp", Bmp(40, 1, 1, 8, 1, "", palette, Bytes({1, 1, 0, 1}))},
        {"png.bmp", Bmp(40, 1, 1, 0, 5, "", "", png)},
        {"one.png", png},
    };
    TempFolder dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        {
            std::ofstream(path, std::ios::binary) << c.file;
        }
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.file.size() + (size_t{1} << 30))), 0);
        const uint32_t expected = std::string(c.name) == "grey.tif" ? 0xFF666666u : 0xFF336699u;
        for (const bool byName : {true, false}) {
            fmx::TBitmap bitmap;
            std::string error;
            const long grown = PeakGrowthMiB([&] {
                try {
                    if (byName) {
                        bitmap.LoadFromFile(path);
                    } else {
                        sys::TFileStream stream(path, sys::fmOpenRead);
                        bitmap.LoadFromStream(stream);
                    }
                } catch (const sys::Exception &e) {
                    error = e.what();
                }
            });
            EXPECT_EQ(error, "") << (byName ? "by name" : "from a stream");
            EXPECT_EQ(bitmap.Width(), 1);
            EXPECT_EQ(bitmap.Pixel(0, 0), expected);
            EXPECT_LT(grown, 64) << "MiB held at the peak " << (byName ? "by name" : "from a stream");
        }
    }
}

} // namespace
