// The image library's public operations: life cycle of image records, format conversion, channel swaps,
// flipping, resizing, copying or stretching rectangles, the options, and the image file formats with their
// registry.
#pragma once

#include "lib/formats/Velmora.Imaging.IO.h"
#include "lib/formats/Velmora.Imaging.Records.h"
#include "lib/formats/Velmora.Imaging.Types.h"

#include <bitset>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/sys/Format.h"

namespace velmora {

// ---- Options ------------------------------------------------------------------------------------------

// The library's own option variables (ids 128 to 131; ColorReductionMask is the colour reduction's). The
// format every loaded image is converted to and the format every saved image is converted to (ifUnknown:
// off); the filter for generating mipmap levels (a TSamplingFilter).
extern int32_t LoadOverrideFormat;
extern int32_t SaveOverrideFormat;
extern int32_t MipMapFilter;

enum : int32_t {
    ImagingTargaRLE = 13,
    ImagingDDSLoadedCubeMap = 14,
    ImagingDDSLoadedVolume = 15,
    ImagingDDSLoadedMipMapCount = 16,
    ImagingDDSLoadedDepth = 17,
    ImagingDDSSaveCubeMap = 18,
    ImagingDDSSaveVolume = 19,
    ImagingDDSSaveMipMapCount = 20,
    ImagingDDSSaveDepth = 21,
    ImagingColorReductionMask = 128,
    ImagingLoadOverrideFormat = 129,
    ImagingSaveOverrideFormat = 130,
    ImagingMipMapFilter = 131,
};

// What GetOption answers for an id without a variable.
inline constexpr int32_t InvalidOption = -2147483647;

// Stores a reference to Variable (which must not be nil) under OptionId, replacing an earlier one; the table
// grows to OptionId + 256 entries when too short. False for a negative id.
bool RegisterOption(int32_t OptionId, int32_t *Variable);
// The variable's current value, or InvalidOption.
int32_t GetOption(int32_t OptionId);
// The variable registered under OptionId, or nil.
int32_t *GetOptionVariable(int32_t OptionId);
// Creates the table of 256 empty entries and the option stack; FreeOptions empties and frees both.
void InitOptions();
void FreeOptions();
// Entries of the option table (0 before the first registration).
int32_t GetOptionTableLength();

// Up to 8 saved copies of every registered option's value.
class TOptionStack {
public:
    static constexpr int32_t StackSize = 8;
    // False when all levels are in use.
    bool Push();
    // Writes the top level back into the variables; False when empty.
    bool Pop();

private:
    std::vector<int32_t> FStack[StackSize];
    int32_t FPosition = -1;
};

// The stack made with the option table; nil before InitOptions.
TOptionStack *GetOptionStack();

namespace texts {
inline constexpr const char *SErrorConvertImage = "Error while converting image to format \"%s\". %s";
inline constexpr const char *SErrorSwapImage = "Error while swapping channels of image. %s";
inline constexpr const char *SErrorFlipImage = "Error while flipping image. %s";
inline constexpr const char *SErrorResizeImage = "Error while resizing image.  %s";
inline constexpr const char *SErrorCopyRect = "Error while copying rect from image %s to image %s.";
inline constexpr const char *SErrorStretchRect = "Error while stretching rect from image %s to image %s.";
inline constexpr const char *SFileNotValid = "File \"%s\" is not valid image in \"%s\" format.";
inline constexpr const char *SStreamNotValid = "Stream does not contain valid image in \"%s\" format.";
inline constexpr const char *SMemoryNotValid =
    "Memory (%d Bytes) does not contain valid image in \"%s\" format.";
inline constexpr const char *SErrorLoadingFile =
    "Error while loading images from file \"%s\" (file format: %s).";
inline constexpr const char *SErrorLoadingStream =
    "Error while loading images from stream (file format: %s).";
inline constexpr const char *SErrorLoadingMemory =
    "Error while loading images from memory (%d Bytes) (file format: %s).";
inline constexpr const char *SErrorSavingFile = "Error while saving images to file \"%s\" (file format: %s).";
inline constexpr const char *SErrorSavingStream = "Error while saving images to stream (file format: %s).";
inline constexpr const char *SErrorSavingMemory =
    "Error while saving images to memory (%d Bytes) (file format: %s).";
inline constexpr const char *SFileFormatCanNotLoad = "Image Format \"%s\" does not support loading images.";
inline constexpr const char *SFileFormatCanNotSave = "Image Format \"%s\" does not support saving images.";
} // namespace texts

// Converts Image in place; it keeps its old buffers until the new ones are complete.
bool ConvertImage(TImageData &Image, TImageFormat DestFormat);
// Conversion of Image when either format is special: decode, convert, encode (at the image's own size).
void ConvertSpecial(TImageData &Image, PImageFormatInfo SrcInfo, PImageFormatInfo DstInfo);
// Exchanges two channels (0 blue, 1 green, 2 red, 3 alpha). Refuses (False) a channel the format lacks.
bool SwapChannels(TImageData &Image, int32_t SrcChannel, int32_t DstChannel);
bool FlipImage(TImageData &Image);
bool ResizeImage(TImageData &Image, int32_t NewWidth, int32_t NewHeight, TResizeFilter Filter);
bool CopyRect(const TImageData &SrcImage, int32_t SrcX, int32_t SrcY, int32_t Width, int32_t Height,
              TImageData &DstImage, int32_t DstX, int32_t DstY);
bool StretchRect(const TImageData &SrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                 TImageData &DstImage, int32_t DstX, int32_t DstY, int32_t DstWidth, int32_t DstHeight,
                 TResizeFilter Filter);

// ---- Image file formats -------------------------------------------------------------------------------

// A set of pixel formats.
class TImageFormatSet {
public:
    TImageFormatSet() = default;
    TImageFormatSet(std::initializer_list<TImageFormat> Formats) {
        for (TImageFormat f : Formats)
            FBits.set(static_cast<size_t>(f));
    }
    bool Contains(TImageFormat Format) const {
        return Format >= 0 && Format < ImageFormatSlotCount && FBits.test(static_cast<size_t>(Format));
    }

private:
    std::bitset<ImageFormatSlotCount> FBits;
};

// One image file format. The base class owns loading from and saving to files, streams and memory, the checks
// before and after, the conversion to a storable format and the wrapping of every failure; a format supplies
// its test, reader, writer, conversion rule and option check. Readers and writers go through the table IO.
class TImageFileFormat {
public:
    TImageFileFormat();
    virtual ~TImageFileFormat();
    TImageFileFormat(const TImageFileFormat &) = delete;
    TImageFileFormat &operator=(const TImageFileFormat &) = delete;

    const std::string &Name() const { return FName; }
    bool CanLoad() const { return FCanLoad; }
    bool CanSave() const { return FCanSave; }
    bool IsMultiImageFormat() const { return FIsMultiImageFormat; }
    const std::vector<std::string> &Extensions() const { return FExtensions; }
    const std::vector<std::string> &Masks() const { return FMasks; }
    TImageFormatSet SupportedFormats() const { return GetSupportedFormats(); }

    // Replaces the masks by the comma-separated list and derives the extensions ("*.dds" gives "dds").
    void AddMasks(const std::string &Masks);
    TImageFormatInfo GetFormatInfo(TImageFormat Format) const;
    virtual TImageFormatSet GetSupportedFormats() const { return FSupportedFormats; }
    virtual bool IsSupported(const TImageData &Image) const;
    // Reads the header through IO at the handle's position and seeks back; True when it is this format's.
    virtual bool TestFormat(TImagingHandle Handle);
    // The file name (without its folder) matches one of the masks, letters in either case.
    bool TestFileName(const std::string &FileName) const;

    // False when the format cannot load or the data held no valid image; a broken file raises EImagingError.
    bool LoadFromFile(const std::string &FileName, TDynImageDataArray &Images, bool OnlyFirstLevel = false);
    bool LoadFromStream(sys::TStream &Stream, TDynImageDataArray &Images, bool OnlyFirstLevel = false);
    bool LoadFromMemory(const void *Data, int32_t Size, TDynImageDataArray &Images,
                        bool OnlyFirstLevel = false);
    // A single-image format given several images writes name000.ext, name001.ext, ... (files) or the images
    // one after another (streams, memory).
    bool SaveToFile(const std::string &FileName, const TDynImageDataArray &Images,
                    bool OnlyFirstLevel = false);
    bool SaveToStream(sys::TStream &Stream, const TDynImageDataArray &Images, bool OnlyFirstLevel = false);
    // Size: the capacity in, the bytes written out. False when the image did not fit.
    bool SaveToMemory(void *Data, int32_t &Size, const TDynImageDataArray &Images,
                      bool OnlyFirstLevel = false);

    // Compatible becomes Image itself (shared buffers, MustBeFreed False) when storable, else a converted
    // clone (MustBeFreed True). True when Compatible is storable.
    bool MakeCompatible(const TImageData &Image, TImageData &Compatible, bool &MustBeFreed);

protected:
    virtual bool LoadData(TImagingHandle Handle, TDynImageDataArray &Images, bool OnlyFirstLevel);
    virtual bool SaveData(TImagingHandle Handle, const TDynImageDataArray &Images, int32_t Index);
    // Converts an image the format cannot store into one it can; Info describes the image's format.
    virtual void ConvertToSupported(TImageData &Image, const TImageFormatInfo &Info);
    // Corrects the format's own option fields before every save.
    virtual void CheckOptionsValidity() {}

    // Registers Field under Id as this object's option. When this object goes, an id that still refers to
    // Field passes to the registered object of the same class, or is cleared: no id outlives its variable.
    void RegisterOwnOption(int32_t Id, int32_t &Field);

    std::string FName;
    bool FCanLoad = false;
    bool FCanSave = false;
    bool FIsMultiImageFormat = false;
    TImageFormatSet FSupportedFormats;
    // The images a multi-image save writes.
    int32_t FFirstIdx = 0;
    int32_t FLastIdx = 0;

private:
    bool PrepareLoad(TImagingHandle Handle, TDynImageDataArray &Images);
    bool PostLoadCheck(TDynImageDataArray &Images, bool LoadResult);
    bool PrepareSave(TImagingHandle Handle, const TDynImageDataArray &Images, int32_t &Index);
    // Opens Source on IO, runs LoadData and closes the handle on every path.
    bool LoadThroughIO(const void *Source, TDynImageDataArray &Images, bool OnlyFirstLevel,
                       const std::function<void()> &RaiseNotValid);
    // Opens Target on IO and writes the images Index (or all with -1), closing the handle on every path.
    bool SaveThroughIO(const void *Target, const TDynImageDataArray &Images, int32_t Index);
    bool SaveOneFile(const std::string &FileName, const TDynImageDataArray &Images, int32_t Index);
    std::string FirstExtension() const;

    std::vector<std::string> FExtensions;
    std::vector<std::string> FMasks;
    std::vector<std::pair<int32_t, int32_t *>> FOwnOptions;
    const std::type_info *FOptionClass = nullptr;
};

// The result of MakeCompatible for one save: freed at the end of the scope unless it shares the caller's
// buffers.
struct TCompatibleImage {
    TImageData Image;
    bool MustBeFreed = false;
    TCompatibleImage() = default;
    TCompatibleImage(const TCompatibleImage &) = delete;
    TCompatibleImage &operator=(const TCompatibleImage &) = delete;
    ~TCompatibleImage() {
        if (MustBeFreed)
            FreeImage(Image);
    }
};

// Creates the format list on first use and appends Format (which must not be nil).
void RegisterImageFileFormat(std::unique_ptr<TImageFileFormat> Format);
template <class T> void RegisterImageFileFormat() {
    RegisterImageFileFormat(std::make_unique<T>());
}
// The registered formats in registration order.
std::vector<TImageFileFormat *> GetImageFileFormats();
void FreeImageFileFormats();

// Start-up of the library: registers options 128 to 131. Shut-down empties the options and frees every
// registered format.
void InitializeImagingModule();
void FinalizeImagingModule();

} // namespace velmora
