/*
 * Builds the inputs of the file format tests and wraps the library calls they share. A global test
 * environment initialises the imaging library before the first test and finalises it after the
 * last. Pictures come from a formula, so two calls with the same arguments give the same pixels
 * and tests can compare raw bytes after a save and a load. Header builders fill in only the given
 * fields, which lets tests compose unusual files by hand, while the folder and file helpers keep
 * disk work inside a temporary directory.
 */
#include "FilesSupport.h"

#include "platform/sys/Files.h"
#include "platform/sys/Paths.h"
#include "platform/sys/Streams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <sys/wait.h>

namespace velmora::test {

namespace {

// The library's start-up and shut-down around the whole program, as the designer does it.
class ImagingEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The imaging module comes first; the two format modules are set up on top of it.
        InitializeImagingModule();
        InitializeDDSModule();
        InitializeTargaModule();
    }
    void TearDown() override { FinalizeImagingModule(); }
};

// Runs during static initialisation, before main starts the tests. GoogleTest takes ownership of
// the environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ImagingEnvironment);

} // namespace

TImageData MakePicture(int32_t Width, int32_t Height, TImageFormat Format, uint32_t Seed) {
    TImageData image;
    // The pattern is always drawn in 32 bits and converted at the end, so one formula serves every
    // format.
    NewImage(Width, Height, ifA8R8G8B8, image);
    auto *p = static_cast<uint8_t *>(image.Bits);
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x, p += 4) {
            p[0] = static_cast<uint8_t>(x * 37 + y * 11 + Seed * 5);
            p[1] = static_cast<uint8_t>(x * 13 + y * 71 + Seed);
            p[2] = static_cast<uint8_t>(x * 3 + y * 29 + Seed * 17);
            // Alpha stays between 192 and 255, since the remainder is at most 63; x = 1, y = 0 and
            // seed 0 give 255 - 7 = 248.
            p[3] = static_cast<uint8_t>(255 - (x * 7 + y * 5 + Seed) % 64);
        }
    ConvertImage(image, Format);
    return image;
}

Bytes BitsOf(const TImageData &Image) {
    const auto *p = static_cast<const uint8_t *>(Image.Bits);
    return Bytes(p, p + Image.Size);
}

bool LoadBytes(TImageFileFormat &Format, const Bytes &Data, TImages &Images) {
    // The copy is a heap block of just the data's length, so a read past the end leaves the block
    // and a memory checker can notice it.
    std::vector<uint8_t> exact(Data);
    return Format.LoadFromMemory(exact.data(), static_cast<int32_t>(exact.size()), Images.A);
}

Bytes SaveBytes(TImageFileFormat &Format, const TDynImageDataArray &Images) {
    sys::TBytesStream stream;
    // ASSERT_TRUE cannot be used in a function that returns a value, so after a failed save the
    // bytes written so far are still returned.
    EXPECT_TRUE(Format.SaveToStream(stream, Images));
    return stream.Bytes();
}

Bytes MakeDDSHeader(const DDSHeaderFields &S) {
    // Four bytes of magic and a header of 124; whatever is not set below stays zero.
    Bytes b(128, 0);
    Put<uint32_t>(b, 0, DDSMagic);
    Put<uint32_t>(b, 4, 124);
    Put<uint32_t>(b, 8, S.Flags);
    Put<uint32_t>(b, 12, S.Height);
    Put<uint32_t>(b, 16, S.Width);
    Put<uint32_t>(b, 20, S.PitchOrLinearSize);
    Put<uint32_t>(b, 24, S.Depth);
    Put<uint32_t>(b, 28, S.MipMaps);
    Put<uint32_t>(b, 76, 32);
    Put<uint32_t>(b, 80, S.PFFlags);
    Put<uint32_t>(b, 84, S.FourCC);
    Put<uint32_t>(b, 88, S.BitCount);
    Put<uint32_t>(b, 92, S.R);
    Put<uint32_t>(b, 96, S.G);
    Put<uint32_t>(b, 100, S.B);
    Put<uint32_t>(b, 104, S.A);
    Put<uint32_t>(b, 108, S.Caps1);
    Put<uint32_t>(b, 112, S.Caps2);
    return b;
}

Bytes MakeTargaHeader(uint8_t ImageType, uint16_t Width, uint16_t Height, uint8_t PixelSize, uint8_t Desc,
                      uint8_t ColorMapType, uint16_t ColorMapLength, uint8_t ColorEntrySize,
                      uint8_t IDLength) {
    // The fields without a parameter, such as the image origin, stay zero.
    Bytes b(18, 0);
    b[0] = IDLength;
    b[1] = ColorMapType;
    b[2] = ImageType;
    Put<uint16_t>(b, 5, ColorMapLength);
    b[7] = ColorEntrySize;
    Put<uint16_t>(b, 12, Width);
    Put<uint16_t>(b, 14, Height);
    b[16] = PixelSize;
    b[17] = Desc;
    return b;
}

int Run(const std::string &Command) {
    const int status = std::system(Command.c_str());
    // A command that did not exit normally, for example one ended by a signal, gives -1, which no
    // exit code can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TTempDir::TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-files-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real name afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    FPath = pattern;
}

TTempDir::~TTempDir() {
    std::error_code ignored;
    // The overload with an error code does not report failures by throwing, which a destructor
    // must not do.
    std::filesystem::remove_all(FPath, ignored);
}

Bytes ReadFile(const std::string &FileName) {
    sys::TFileStream file(FileName, sys::fmOpenRead);
    Bytes b(static_cast<size_t>(file.Size()));
    file.ReadBuffer(b.data(), static_cast<int64_t>(b.size()));
    return b;
}

void WriteFile(const std::string &FileName, const Bytes &Data) {
    sys::TFileStream file(FileName, sys::fmCreate);
    file.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
}

} // namespace velmora::test
