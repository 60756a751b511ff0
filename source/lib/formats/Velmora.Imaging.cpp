#include "lib/formats/Velmora.Imaging.h"

#include "lib/formats/Velmora.Imaging.Formats.h"
#include "lib/formats/Velmora.Imaging.Utility.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace velmora {

int32_t ColorReductionMask = 255;

void RaiseImagingV(std::string_view Msg, std::initializer_list<sys::FormatArg> Args) {
    // The cause is appended after formatting: a '%' in its text must not be read as a placeholder.
    std::string text = sys::FormatV(Msg, Args);
    if (std::current_exception())
        text += std::string(texts::SExceptMsg) + sys::CurrentExceptionMessage();
    throw EImagingError(std::move(text));
}

namespace {

PImageFormatInfo FormatInfo(TImageFormat Format) {
    return Format >= 0 && Format < ImageFormatSlotCount ? ImageFormatInfos[static_cast<size_t>(Format)]
                                                        : nullptr;
}

// Buffers being built for an image; freed unless handed over.
struct TBuffers {
    void *Bits = nullptr;
    PPalette32 Palette = nullptr;
    ~TBuffers() {
        FreeMem(Bits);
        FreeMem(Palette);
    }
};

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
        int32_t w = Width, h = Height;
        info->CheckDimensions(Format, w, h);
        const int32_t size = info->GetPixelsSize(Format, w, h);
        if (size == 0) {
            InitImage(Image);
            return false;
        }
        TBuffers buffers;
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
    if (Images.empty())
        return false;
    return std::all_of(Images.begin(), Images.end(), [](const TImageData &i) { return TestImage(i); });
}

bool CloneImage(const TImageData &Image, TImageData &Clone) {
    if (!TestImage(Image))
        return false;
    try {
        TBuffers buffers;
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
    return std::string(info->Name, strnlen(info->Name, sizeof(info->Name)));
}

bool IsImageFormatValid(TImageFormat Format) {
    return FormatInfo(Format) != nullptr;
}

std::string ImageToStr(const TImageData &Image) {
    if (!TestImage(Image))
        return sys::Format(texts::SImageInfoInvalid, static_cast<const void *>(&Image));
    const bool bytes = Image.Size <= 8192;
    const double size = bytes ? Image.Size : Image.Size / 1024;
    return sys::Format(texts::SImageInfo, static_cast<const void *>(&Image), Image.Width, Image.Height,
                       GetFormatName(Image.Format), size, bytes ? "B" : "KiB",
                       static_cast<const void *>(Image.Bits), static_cast<const void *>(Image.Palette));
}

// ---- Conversion ---------------------------------------------------------------------------------------

namespace {

enum class FormatClass { Indexed, Gray, Float, Channel };

FormatClass ClassOf(PImageFormatInfo Info) {
    if (Info->IsIndexed)
        return FormatClass::Indexed;
    if (Info->HasGrayChannel)
        return FormatClass::Gray;
    if (Info->IsFloatingPoint)
        return FormatClass::Float;
    return FormatClass::Channel;
}

void ConvertRun(int32_t NumPixels, const uint8_t *Src, uint8_t *Dst, PImageFormatInfo SrcInfo,
                PImageFormatInfo DstInfo, const TColor32Rec *SrcPal, TColor32Rec *DstPal) {
    using C = FormatClass;
    const C s = ClassOf(SrcInfo), d = ClassOf(DstInfo);
    switch (s) {
    case C::Indexed:
        switch (d) {
        case C::Indexed:
            return IndexToIndex(NumPixels, Src, Dst, SrcInfo, DstInfo, SrcPal, DstPal);
        case C::Gray:
            return IndexToGray(NumPixels, Src, Dst, SrcInfo, DstInfo, SrcPal);
        case C::Float:
            return IndexToFloat(NumPixels, Src, Dst, SrcInfo, DstInfo, SrcPal);
        case C::Channel:
            return IndexToChannel(NumPixels, Src, Dst, SrcInfo, DstInfo, SrcPal);
        }
        break;
    case C::Gray:
        switch (d) {
        case C::Indexed:
            return GrayToIndex(NumPixels, Src, Dst, SrcInfo, DstInfo, DstPal);
        case C::Gray:
            return GrayToGray(NumPixels, Src, Dst, SrcInfo, DstInfo);
        case C::Float:
            return GrayToFloat(NumPixels, Src, Dst, SrcInfo, DstInfo);
        case C::Channel:
            return GrayToChannel(NumPixels, Src, Dst, SrcInfo, DstInfo);
        }
        break;
    case C::Float:
        switch (d) {
        case C::Indexed:
            return FloatToIndex(NumPixels, Src, Dst, SrcInfo, DstInfo, DstPal);
        case C::Gray:
            return FloatToGray(NumPixels, Src, Dst, SrcInfo, DstInfo);
        case C::Float:
            return FloatToFloat(NumPixels, Src, Dst, SrcInfo, DstInfo);
        case C::Channel:
            return FloatToChannel(NumPixels, Src, Dst, SrcInfo, DstInfo);
        }
        break;
    case C::Channel:
        switch (d) {
        case C::Indexed:
            return ChannelToIndex(NumPixels, Src, Dst, SrcInfo, DstInfo, DstPal);
        case C::Gray:
            return ChannelToGray(NumPixels, Src, Dst, SrcInfo, DstInfo);
        case C::Float:
            return ChannelToFloat(NumPixels, Src, Dst, SrcInfo, DstInfo);
        case C::Channel:
            return ChannelToChannel(NumPixels, Src, Dst, SrcInfo, DstInfo);
        }
        break;
    }
}

} // namespace

bool ConvertImage(TImageData &Image, TImageFormat DestFormat) {
    sys::Assert(IsImageFormatValid(DestFormat));
    if (!TestImage(Image))
        return false;
    if (DestFormat == ifDefault)
        DestFormat = DefaultImageFormat;
    const PImageFormatInfo srcInfo = FormatInfo(Image.Format);
    const PImageFormatInfo dstInfo = FormatInfo(DestFormat);
    if (srcInfo == dstInfo)
        return true;
    try {
        if (DestFormat == srcInfo->RBSwapFormat && dstInfo->RBSwapFormat == Image.Format) {
            const bool result = SwapChannels(Image, 2, 0);
            Image.Format = DestFormat;
            return result;
        }
        if (srcInfo->IsSpecial || dstInfo->IsSpecial) {
            ConvertSpecial(Image, srcInfo, dstInfo);
            return true;
        }
        const int32_t numPixels = Image.Width * Image.Height;
        const int32_t size = dstInfo->GetPixelsSize(DestFormat, Image.Width, Image.Height);
        TBuffers buffers;
        buffers.Bits = AllocMem(static_cast<size_t>(size));
        if (dstInfo->PaletteEntries > 0)
            buffers.Palette = static_cast<PPalette32>(
                AllocMem(static_cast<size_t>(dstInfo->PaletteEntries) * sizeof(TColor32Rec)));
        ConvertRun(numPixels, static_cast<const uint8_t *>(Image.Bits), static_cast<uint8_t *>(buffers.Bits),
                   srcInfo, dstInfo, Image.Palette, buffers.Palette);
        FreeMem(Image.Bits);
        FreeMem(Image.Palette);
        Image.Format = DestFormat;
        Image.Size = size;
        Image.Bits = std::exchange(buffers.Bits, nullptr);
        Image.Palette = std::exchange(buffers.Palette, nullptr);
        return true;
    } catch (...) {
        RaiseImaging(texts::SErrorConvertImage, GetFormatName(DestFormat), ImageToStr(Image));
    }
}

bool SwapChannels(TImageData &Image, int32_t SrcChannel, int32_t DstChannel) {
    sys::Assert(SrcChannel >= 0 && SrcChannel <= 3 && DstChannel >= 0 && DstChannel <= 3);
    if (!TestImage(Image) || SrcChannel == DstChannel)
        return false;
    const PImageFormatInfo info = FormatInfo(Image.Format);
    const bool alpha = SrcChannel == 3 || DstChannel == 3;
    // A channel the pixels lack is refused: an alpha swap on a format without alpha would write past the
    // pixel, and a gray pixel has no separate colour channels to exchange.
    if (!info->IsIndexed && ((alpha && !info->HasAlphaChannel) || (info->HasGrayChannel && !alpha)))
        return false;
    try {
        const int32_t numPixels = Image.Width * Image.Height;
        auto *bits = static_cast<uint8_t *>(Image.Bits);
        const int32_t bpp = info->BytesPerPixel;
        if ((Image.Format == ifR8G8B8 || Image.Format == ifA8R8G8B8) && !alpha) {
            for (int32_t i = 0; i < numPixels; ++i, bits += bpp)
                std::swap(bits[SrcChannel], bits[DstChannel]);
        } else if (info->IsIndexed) {
            SwapChannelsOfPalette(Image.Palette, info->PaletteEntries, SrcChannel, DstChannel);
        } else if (info->IsSpecial) {
            const TImageFormat format = Image.Format;
            ConvertImage(Image, ifDefault);
            SwapChannels(Image, SrcChannel, DstChannel);
            ConvertImage(Image, format);
        } else if (info->IsFloatingPoint) {
            for (int32_t i = 0; i < numPixels; ++i, bits += bpp) {
                TColorFPRec pix;
                FloatGetSrcPixel(bits, info, pix);
                std::swap(pix.Channels[SrcChannel], pix.Channels[DstChannel]);
                FloatSetDstPixel(bits, info, pix);
            }
        } else if (info->HasGrayChannel) {
            for (int32_t i = 0; i < numPixels; ++i, bits += bpp) {
                TColor64Rec gray;
                uint16_t a;
                GrayGetSrcPixel(bits, info, gray, a);
                const uint16_t g = gray.A;
                gray.Color = static_cast<uint64_t>(a) << 48;
                GraySetDstPixel(bits, info, gray, g);
            }
        } else {
            for (int32_t i = 0; i < numPixels; ++i, bits += bpp) {
                TColor64Rec pix;
                ChannelGetSrcPixel(bits, info, pix);
                std::swap(pix.Channels[SrcChannel], pix.Channels[DstChannel]);
                ChannelSetDstPixel(bits, info, pix);
            }
        }
        return true;
    } catch (...) {
        RaiseImaging(texts::SErrorSwapImage, ImageToStr(Image));
    }
}

// ---- Image operations ---------------------------------------------------------------------------------

bool FlipImage(TImageData &Image) {
    if (!TestImage(Image))
        return false;
    try {
        const TImageFormat oldFormat = Image.Format;
        const bool special = FormatInfo(oldFormat)->IsSpecial;
        if (special)
            ConvertImage(Image, ifDefault);
        const size_t pitch = static_cast<size_t>(Image.Width) * FormatInfo(Image.Format)->BytesPerPixel;
        std::vector<uint8_t> row(pitch);
        auto *bits = static_cast<uint8_t *>(Image.Bits);
        for (int32_t i = 0; i < Image.Height / 2; ++i) {
            uint8_t *a = bits + static_cast<size_t>(i) * pitch;
            uint8_t *b = bits + static_cast<size_t>(Image.Height - 1 - i) * pitch;
            std::memcpy(row.data(), a, pitch);
            std::memcpy(a, b, pitch);
            std::memcpy(b, row.data(), pitch);
        }
        if (special)
            ConvertImage(Image, oldFormat);
        return true;
    } catch (...) {
        RaiseImaging(texts::SErrorFlipImage, ImageToStr(Image));
    }
}

bool ResizeImage(TImageData &Image, int32_t NewWidth, int32_t NewHeight, TResizeFilter Filter) {
    sys::Assert(NewWidth >= 1 && NewHeight >= 1);
    if (!TestImage(Image) || (Image.Width == NewWidth && Image.Height == NewHeight))
        return false;
    try {
        TScopedImage resized;
        NewImage(NewWidth, NewHeight, Image.Format, resized.Image);
        StretchRect(Image, 0, 0, Image.Width, Image.Height, resized.Image, 0, 0, resized.Image.Width,
                    resized.Image.Height, Filter);
        FreeMem(Image.Bits);
        Image.Width = resized.Image.Width;
        Image.Height = resized.Image.Height;
        Image.Size = resized.Image.Size;
        Image.Bits = std::exchange(resized.Image.Bits, nullptr);
        // An indexed image keeps its own palette.
        FreeMem(resized.Image.Palette);
        InitImage(resized.Image);
        return true;
    } catch (...) {
        RaiseImaging(texts::SErrorResizeImage, ImageToStr(Image));
    }
}

namespace {

// Runs Op on the destination in a plain format (a special one is decoded around it) with a source in that
// same format (a clone converted when it differs).
template <class Operation>
void WithPlainImages(const TImageData &SrcImage, TImageData &DstImage, Operation Op) {
    const TImageFormat dstFormat = DstImage.Format;
    const bool special = FormatInfo(dstFormat)->IsSpecial;
    if (special)
        ConvertImage(DstImage, ifDefault);
    if (SrcImage.Format == DstImage.Format) {
        Op(SrcImage, DstImage);
    } else {
        TScopedImage converted;
        CloneImage(SrcImage, converted.Image);
        ConvertImage(converted.Image, DstImage.Format);
        Op(converted.Image, DstImage);
    }
    if (special)
        ConvertImage(DstImage, dstFormat);
}

} // namespace

bool CopyRect(const TImageData &SrcImage, int32_t SrcX, int32_t SrcY, int32_t Width, int32_t Height,
              TImageData &DstImage, int32_t DstX, int32_t DstY) {
    if (!TestImage(SrcImage) || !TestImage(DstImage))
        return false;
    ClipCopyBounds(SrcX, SrcY, Width, Height, DstX, DstY, SrcImage.Width, SrcImage.Height,
                   Rect(0, 0, DstImage.Width, DstImage.Height));
    if (Width < 1 || Height < 1)
        return false;
    try {
        WithPlainImages(SrcImage, DstImage, [&](const TImageData &src, TImageData &dst) {
            const auto bpp = static_cast<size_t>(FormatInfo(dst.Format)->BytesPerPixel);
            const size_t srcPitch = static_cast<size_t>(src.Width) * bpp;
            const size_t dstPitch = static_cast<size_t>(dst.Width) * bpp;
            const auto *s = static_cast<const uint8_t *>(src.Bits) + static_cast<size_t>(SrcY) * srcPitch +
                            static_cast<size_t>(SrcX) * bpp;
            auto *d = static_cast<uint8_t *>(dst.Bits) + static_cast<size_t>(DstY) * dstPitch +
                      static_cast<size_t>(DstX) * bpp;
            for (int32_t i = 0; i < Height; ++i)
                std::memmove(d + static_cast<size_t>(i) * dstPitch, s + static_cast<size_t>(i) * srcPitch,
                             static_cast<size_t>(Width) * bpp);
        });
        return true;
    } catch (...) {
        RaiseImaging(texts::SErrorCopyRect, ImageToStr(SrcImage), ImageToStr(DstImage));
    }
}

bool StretchRect(const TImageData &SrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                 TImageData &DstImage, int32_t DstX, int32_t DstY, int32_t DstWidth, int32_t DstHeight,
                 TResizeFilter Filter) {
    if (!TestImage(SrcImage) || !TestImage(DstImage))
        return false;
    if (!ClipStretchBounds(SrcX, SrcY, SrcWidth, SrcHeight, DstX, DstY, DstWidth, DstHeight, SrcImage.Width,
                           SrcImage.Height, Rect(0, 0, DstImage.Width, DstImage.Height)))
        return false;
    if (SrcWidth == DstWidth && SrcHeight == DstHeight)
        return CopyRect(SrcImage, SrcX, SrcY, SrcWidth, SrcHeight, DstImage, DstX, DstY);
    // Rounding in the clip must never leave a rectangle reaching outside its image.
    if (SrcX < 0 || SrcY < 0 || SrcX + int64_t{SrcWidth} > SrcImage.Width ||
        SrcY + int64_t{SrcHeight} > SrcImage.Height || DstX < 0 || DstY < 0 ||
        DstX + int64_t{DstWidth} > DstImage.Width || DstY + int64_t{DstHeight} > DstImage.Height)
        return false;
    try {
        WithPlainImages(SrcImage, DstImage, [&](const TImageData &src, TImageData &dst) {
            const bool nearest = Filter == rfNearest || FormatInfo(dst.Format)->IsIndexed;
            if (nearest)
                StretchNearest(src, SrcX, SrcY, SrcWidth, SrcHeight, dst, DstX, DstY, DstWidth, DstHeight);
            else
                StretchResample(src, SrcX, SrcY, SrcWidth, SrcHeight, dst, DstX, DstY, DstWidth, DstHeight,
                                Filter == rfBilinear ? sfLinear : sfCatmullRom, false);
        });
        return true;
    } catch (...) {
        RaiseImaging(texts::SErrorStretchRect, ImageToStr(SrcImage), ImageToStr(DstImage));
    }
}

} // namespace velmora
