// The Truevision Targa file format: colour-mapped, true-colour and gray images, uncompressed or run-length
// encoded, one image per file.
#pragma once

#include "lib/formats/Velmora.Imaging.h"

#include <cstdint>
#include <vector>

namespace velmora {

#pragma pack(push, 1)
struct TTargaHeader {
    uint8_t IDLength;
    uint8_t ColorMapType;
    uint8_t ImageType;
    uint16_t ColorMapOff;
    uint16_t ColorMapLength;
    uint8_t ColorEntrySize;
    uint16_t XOrg;
    uint16_t YOrg;
    uint16_t Width;
    uint16_t Height;
    uint8_t PixelSize;
    uint8_t Desc;
};

// Ends a version 2 file; recognised by its signature, never written.
struct TTargaFooter {
    uint32_t ExtOff;
    uint32_t DevDirOff;
    char Signature[16];
    char Reserved;
    char NullChar;
};
#pragma pack(pop)
static_assert(sizeof(TTargaHeader) == 18 && sizeof(TTargaFooter) == 26);

extern const TImageFormatSet TargaSupportedFormats;

namespace texts {
inline constexpr const char *STargaTruncatedHeader = "Targa header is truncated: %d of 18 bytes.";
inline constexpr const char *STargaInvalidSize = "Targa image has an invalid size: %d x %d.";
inline constexpr const char *STargaNoFormat = "Targa image has no pixel format (type %d, %d bits per pixel).";
inline constexpr const char *STargaColorMapTruncated =
    "Targa colour map of %d bytes is longer than the %d bytes left in the file.";
inline constexpr const char *STargaDataTruncated = "Targa pixel data is truncated: %d bytes needed, %d read.";
inline constexpr const char *STargaRLETruncated = "Targa run-length data ends after %d of %d pixels.";
inline constexpr const char *STargaIndexOutsideMap =
    "Targa colour index %d lies outside the colour map (entries %d to %d).";
inline constexpr const char *STargaNoColorMap = "Targa colour-mapped image has no colour map.";
} // namespace texts

// Run-length encodes one row of Width pixels of Bpp bytes, appending packets to Dest.
void EncodeTargaRLERow(const uint8_t *Row, int32_t Width, int32_t Bpp, std::vector<uint8_t> &Dest);

class TTargaFileFormat : public TImageFileFormat {
public:
    TTargaFileFormat();

    bool TestFormat(TImagingHandle Handle) override;

    // Write run-length encoded files when not 0.
    int32_t FUseRLE = 0;

protected:
    bool LoadData(TImagingHandle Handle, TDynImageDataArray &Images, bool OnlyFirstLevel) override;
    bool SaveData(TImagingHandle Handle, const TDynImageDataArray &Images, int32_t Index) override;
    void ConvertToSupported(TImageData &Image, const TImageFormatInfo &Info) override;
};

// Registers the format with the library (start-up of this module).
void InitializeTargaModule();

} // namespace velmora
