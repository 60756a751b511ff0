// Shared helpers of the image file tests: owned image arrays, test pictures, header builders and loading or
// saving through memory.
#pragma once

#include "lib/formats/Velmora.Imaging.DDS.h"
#include "lib/formats/Velmora.Imaging.TGA.h"
#include "lib/formats/Velmora.Imaging.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velmora::test {

using Bytes = std::vector<uint8_t>;

// An image array freed when the test ends.
struct TImages {
    TDynImageDataArray A;
    TImages() = default;
    TImages(const TImages &) = delete;
    ~TImages() { FreeImagesInArray(A); }
    TImageData &operator[](size_t i) { return A[i]; }
    size_t size() const { return A.size(); }
};

// A Width x Height picture in Format: distinct colours and alpha per pixel, converted from A8R8G8B8.
TImageData MakePicture(int32_t Width, int32_t Height, TImageFormat Format, uint32_t Seed = 1);
// The image's bytes.
Bytes BitsOf(const TImageData &Image);

// Loads from a copy of Data (so a reader running past the end is caught by the address checker).
bool LoadBytes(TImageFileFormat &Format, const Bytes &Data, TImages &Images);
Bytes SaveBytes(TImageFileFormat &Format, const TDynImageDataArray &Images);

template <class T> void Put(Bytes &B, size_t Offset, T Value) {
    if (B.size() < Offset + sizeof(T))
        B.resize(Offset + sizeof(T));
    std::memcpy(B.data() + Offset, &Value, sizeof(T));
}
template <class T> T Get(const Bytes &B, size_t Offset) {
    T v{};
    std::memcpy(&v, B.data() + Offset, sizeof(T));
    return v;
}

// A 128-byte DDS header; fields not given are 0 except the ones every file needs.
struct DDSHeaderFields {
    uint32_t Flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_LINEARSIZE;
    uint32_t Width = 4, Height = 4, PitchOrLinearSize = 0, Depth = 0, MipMaps = 0;
    uint32_t PFFlags = DDPF_RGB | DDPF_ALPHAPIXELS, FourCC = 0, BitCount = 32;
    uint32_t R = 0xFF0000, G = 0xFF00, B = 0xFF, A = 0xFF000000;
    uint32_t Caps1 = DDSCAPS_TEXTURE, Caps2 = 0;
};
Bytes MakeDDSHeader(const DDSHeaderFields &S);

// An 18-byte Targa header.
Bytes MakeTargaHeader(uint8_t ImageType, uint16_t Width, uint16_t Height, uint8_t PixelSize,
                      uint8_t Desc = 0x20, uint8_t ColorMapType = 0, uint16_t ColorMapLength = 0,
                      uint8_t ColorEntrySize = 0, uint8_t IDLength = 0);

// Runs a shell command; its exit status.
int Run(const std::string &Command);
// A fresh folder for the test's files, removed when the test ends.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    std::string operator/(const std::string &Name) const { return FPath + "/" + Name; }
    const std::string &Path() const { return FPath; }

private:
    std::string FPath;
};
Bytes ReadFile(const std::string &FileName);
void WriteFile(const std::string &FileName, const Bytes &Data);

} // namespace velmora::test
