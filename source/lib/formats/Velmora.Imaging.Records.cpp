/*
 * Creates, checks, copies and frees image records whose pixels and palette are separate heap
 * blocks. TestImage is the gate for the rest: it recomputes the byte size from format and
 * dimensions, and FreeImage, CloneImage and ImageToStr use the buffers only when the result agrees
 * with Size. Changing Width, Height, Format or Size of a live record by hand can therefore make
 * FreeImage clear its pointers without freeing them. Failures while creating, freeing or cloning
 * are raised anew through RaiseImaging with a description of the request or record.
 */
#include "lib/formats/Velmora.Imaging.Records.h"

#include "lib/formats/Velmora.Imaging.Utility.h"
#include "platform/sys/Format.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velmora {

namespace {

// Null for a number outside the table as well as for an empty slot, so callers test one result for
// both.
PImageFormatInfo FormatInfo(TImageFormat Format) {
    return Format >= 0 && Format < ImageFormatSlotCount ? ImageFormatInfos[static_cast<size_t>(Format)]
                                                        : nullptr;
}

} // namespace

void InitImage(TImageData &Image) {
    Image = TImageData{};
}

bool NewImage(int32_t Width, int32_t Height, TImageFormat Format, TImageData &Image) {
    sys::Assert(Width >= 1 && Height >= 1 && IsImageFormatValid(Format));
    try {
        FreeImage(Image);
        if (Format == ifDefault)
            Format = DefaultImageFormat;
        const PImageFormatInfo info = FormatInfo(Format);
        // The format's check works on copies, and these, not the parameters, are sized and stored,
        // so that TestImage computes the same Size from the record.
        int32_t w = Width, h = Height;
        info->CheckDimensions(Format, w, h);
        const int32_t size = info->GetPixelsSize(Format, w, h);
        if (size == 0) {
            InitImage(Image);
            return false;
        }
        // The holder keeps the buffers until both allocations have succeeded; the record is filled
        // only then, and std::exchange empties the holder so that ownership has one place.
        TImageBuffers buffers;
        buffers.Bits = AllocMem(static_cast<size_t>(size));
        if (info->PaletteEntries > 0)
            buffers.Palette = static_cast<PPalette32>(
                AllocMem(static_cast<size_t>(info->PaletteEntries) * sizeof(TColor32Rec)));
        Image.Width = w;
        Image.Height = h;
        Image.Format = Format;
        Image.Size = size;
        Image.Bits = std::exchange(buffers.Bits, nullptr);
        Image.Palette = std::exchange(buffers.Palette, nullptr);
        return TestImage(Image);
    } catch (...) {
        RaiseImaging(texts::SErrorNewImage, Width, Height, GetFormatName(Format));
    }
}

bool TestImage(const TImageData &Image) {
    const PImageFormatInfo info = FormatInfo(Image.Format);
    if (!info || !info->GetPixelsSize)
        return false;
    try {
        // A size that fits the record but has no buffer behind it would be read through a nil pointer.
        return info->GetPixelsSize(Image.Format, Image.Width, Image.Height) == Image.Size &&
               (Image.Size == 0 || Image.Bits != nullptr);
    } catch (...) {
        return false;
    }
}

void FreeImage(TImageData &Image) {
    try {
        if (TestImage(Image)) {
            FreeMem(Image.Bits);
            FreeMem(Image.Palette);
        }
        InitImage(Image);
    } catch (...) {
        RaiseImaging(texts::SErrorFreeImage, ImageToStr(Image));
    }
}

void FreeImagesInArray(TDynImageDataArray &Images) {
    for (TImageData &image : Images)
        FreeImage(image);
    Images.clear();
}

bool TestImagesInArray(const TDynImageDataArray &Images) {
    // all_of is true for an empty range, but an empty array does not count as valid.
    if (Images.empty())
        return false;
    return std::all_of(Images.begin(), Images.end(), [](const TImageData &i) { return TestImage(i); });
}

bool CloneImage(const TImageData &Image, TImageData &Clone) {
    if (!TestImage(Image))
        return false;
    try {
        // Both copies are finished before Clone is touched, so a failed allocation leaves Clone as
        // it was.
        TImageBuffers buffers;
        buffers.Bits = AllocMem(static_cast<size_t>(Image.Size));
        std::memcpy(buffers.Bits, Image.Bits, static_cast<size_t>(Image.Size));
        const PImageFormatInfo info = FormatInfo(Image.Format);
        if (info->PaletteEntries > 0) {
            const size_t bytes = static_cast<size_t>(info->PaletteEntries) * sizeof(TColor32Rec);
            buffers.Palette = static_cast<PPalette32>(AllocMem(bytes));
            if (Image.Palette)
                std::memcpy(buffers.Palette, Image.Palette, bytes);
        }
        // The old content of Clone goes only now, so that cloning an image onto itself works.
        if (!TestImage(Clone) || Clone.Bits == Image.Bits)
            InitImage(Clone);
        else
            FreeImage(Clone);
        // This copies Image's buffer pointers too; the next two lines replace them, or both
        // records would claim the same memory.
        Clone = Image;
        Clone.Bits = std::exchange(buffers.Bits, nullptr);
        Clone.Palette = std::exchange(buffers.Palette, nullptr);
        return true;
    } catch (...) {
        RaiseImaging(texts::SErrorCloneImage, ImageToStr(Image));
    }
}

bool GetImageFormatInfo(TImageFormat Format, TImageFormatInfo &Info) {
    Info = TImageFormatInfo{};
    const PImageFormatInfo info = FormatInfo(Format);
    if (!info)
        return false;
    Info = *info;
    return true;
}

std::string GetFormatName(TImageFormat Format) {
    const PImageFormatInfo info = FormatInfo(Format);
    if (!info)
        return texts::SUnknownFormat;
    // The length limit covers a name that fills the field without a terminating NUL.
    return std::string(info->Name, strnlen(info->Name, sizeof(info->Name)));
}

bool IsImageFormatValid(TImageFormat Format) {
    return FormatInfo(Format) != nullptr;
}

std::string ImageToStr(const TImageData &Image) {
    if (!TestImage(Image))
        return sys::Format(texts::SImageInfoInvalid, static_cast<const void *>(&Image));
    // Up to 8192 the size is shown in bytes; above that integer division drops the rest, so 10000
    // bytes read as 9 KiB.
    const bool bytes = Image.Size <= 8192;
    const double size = bytes ? Image.Size : Image.Size / 1024;
    return sys::Format(texts::SImageInfo, static_cast<const void *>(&Image), Image.Width, Image.Height,
                       GetFormatName(Image.Format), size, bytes ? "B" : "KiB",
                       static_cast<const void *>(Image.Bits), static_cast<const void *>(Image.Palette));
}

} // namespace velmora
