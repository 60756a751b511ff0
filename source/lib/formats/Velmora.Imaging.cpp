/*
 * Converts, flips, resizes, copies and stretches image records, keeps the table of options and the
 * list of file formats, and drives loading and saving through files, streams and memory blocks.
 * Operations such as ConvertImage and FlipImage test their input, go through a plain format when
 * the image is in a special one, and re-raise failures as EImagingError with their own text.
 * Loading and saving first select a set of functions in the shared IO variable, then open a handle
 * and call the concrete format's LoadData or SaveData once the preparing step has passed. Options
 * and formats share one lock, because a format that is destroyed must take its variables out of
 * the option table.
 */
#include "lib/formats/Velmora.Imaging.h"

#include "lib/formats/Velmora.Imaging.Formats.h"
#include "lib/formats/Velmora.Imaging.Utility.h"
#include "platform/sys/Files.h"
#include "platform/sys/Paths.h"
#include "platform/sys/ScopeExit.h"
#include "platform/sys/Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace velmora {

namespace {

// The range check comes first because a format number may be a plain integer cast to the enum, as
// the override options are. Null also comes back for a slot inside the range that names no format.
PImageFormatInfo FormatInfo(TImageFormat Format) {
    return Format >= 0 && Format < ImageFormatSlotCount ? ImageFormatInfos[static_cast<size_t>(Format)]
                                                        : nullptr;
}

} // namespace

// ---- Conversion ---------------------------------------------------------------------------------------

namespace {

enum class FormatClass { Indexed, Gray, Float, Channel };

// A format can carry several of these flags, so the order decides: an indexed format counts as
// indexed whatever else is set, and a gray floating-point format is handled as gray, not as float.
FormatClass ClassOf(PImageFormatInfo Info) {
    if (Info->IsIndexed)
        return FormatClass::Indexed;
    if (Info->HasGrayChannel)
        return FormatClass::Gray;
    if (Info->IsFloatingPoint)
        return FormatClass::Float;
    return FormatClass::Channel;
}

// Picks one of sixteen converters from the classes of source and destination. The pixels are
// treated as one unbroken run without row padding. SrcPal is passed on only for an indexed source
// and DstPal only for an indexed destination, so either may be null otherwise. Special formats
// must not get here; ConvertImage sends them to ConvertSpecial first.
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

// Replaces the pixels of Image by the same picture in DestFormat, trying the cheapest way first:
// nothing for an equal format, an exchange in place for a red-blue twin, ConvertSpecial for
// special formats, and a new buffer filled by ConvertRun for the rest. False means that Image
// failed its test; a failure during the work raises EImagingError.
bool ConvertImage(TImageData &Image, TImageFormat DestFormat) {
    sys::Assert(IsImageFormatValid(DestFormat));
    if (!TestImage(Image))
        return false;
    if (DestFormat == ifDefault)
        DestFormat = DefaultImageFormat;
    const PImageFormatInfo srcInfo = FormatInfo(Image.Format);
    const PImageFormatInfo dstInfo = FormatInfo(DestFormat);
    // Compared only after ifDefault has been replaced by the real format, so an image already in
    // the default format is left alone.
    if (srcInfo == dstInfo)
        return true;
    try {
        // Both descriptions must name each other as the swapped twin. Then exchanging channels 2
        // and 0, red and blue, is the whole conversion and needs no second buffer.
        if (DestFormat == srcInfo->RBSwapFormat && dstInfo->RBSwapFormat == Image.Format) {
            // The swap reads the pixels by the old format, so the new one is written into the
            // record only afterwards.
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
        // Owns the new blocks until they are handed over: if the conversion throws, they are freed
        // here and Image still has its old pixels and palette.
        TImageBuffers buffers;
        buffers.Bits = AllocMem(static_cast<size_t>(size));
        if (dstInfo->PaletteEntries > 0)
            buffers.Palette = static_cast<PPalette32>(
                AllocMem(static_cast<size_t>(dstInfo->PaletteEntries) * sizeof(TColor32Rec)));
        ConvertRun(numPixels, static_cast<const uint8_t *>(Image.Bits), static_cast<uint8_t *>(buffers.Bits),
                   srcInfo, dstInfo, Image.Palette, buffers.Palette);
        // The old blocks can go only now, since ConvertRun reads both the pixels and the palette
        // of the source.
        FreeMem(Image.Bits);
        FreeMem(Image.Palette);
        Image.Format = DestFormat;
        Image.Size = size;
        // Leaving null behind keeps the destructor of buffers from freeing what Image now owns.
        Image.Bits = std::exchange(buffers.Bits, nullptr);
        Image.Palette = std::exchange(buffers.Palette, nullptr);
        return true;
    } catch (...) {
        RaiseImaging(texts::SErrorConvertImage, GetFormatName(DestFormat), ImageToStr(Image));
    }
}

// Exchanges two channels of every pixel in place, numbered as in the colour records: 0 blue, 1
// green, 2 red, 3 alpha. False means that nothing was changed: the image failed its test, both
// numbers are equal, or the pixels lack the channel asked for.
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
        // In these two formats channel n is simply byte n of the pixel, so the bytes are exchanged
        // without unpacking.
        if ((Image.Format == ifR8G8B8 || Image.Format == ifA8R8G8B8) && !alpha) {
            for (int32_t i = 0; i < numPixels; ++i, bits += bpp)
                std::swap(bits[SrcChannel], bits[DstChannel]);
        } else if (info->IsIndexed) {
            // The pixels hold only palette indices, so exchanging the channels of the entries
            // changes every pixel at once and the indices stay as they are.
            SwapChannelsOfPalette(Image.Palette, info->PaletteEntries, SrcChannel, DstChannel);
        } else if (info->IsSpecial) {
            const TImageFormat format = Image.Format;
            // Channels of a special format cannot be reached pixel by pixel. The image is
            // converted to the default format, swapped there by a second call of this method, and
            // converted back to the format saved above.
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
                // Only an alpha swap gets this far, as the check above refuses the others for
                // gray. The gray value is kept in g, the old alpha is shifted by 48 bits into the
                // top word, which is where A of a TColor64Rec lies, and g is then stored as the
                // new alpha.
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

// ---- Conversion to and from special formats ------------------------------------------------------------

namespace {

// Decodes a special image into a new image of its nearest plain format.
void DecodeSpecial(const TImageData &Image, PImageFormatInfo SrcInfo, TImageData &Decoded) {
    NewImage(Image.Width, Image.Height, SrcInfo->SpecialNearestFormat, Decoded);
    SpecialToUnSpecial(Image, Decoded.Bits, SrcInfo->Format);
}

// Re-creates Image in the special format of DstInfo, encoded from Work (in its nearest format).
void EncodeSpecial(const TImageData &Work, PImageFormatInfo DstInfo, TImageData &Image) {
    // Image is freed only after the encoding has succeeded, so a failure leaves it whole and the
    // scoped image cleans up the unfinished result. Work must already have the nearest format of
    // DstInfo, because its bits are passed without any description.
    TScopedImage encoded;
    NewImage(Work.Width, Work.Height, DstInfo->Format, encoded.Image);
    UnSpecialToSpecial(Work.Bits, encoded.Image, DstInfo->Format);
    FreeImage(Image);
    Image = encoded.Release();
}

} // namespace

// Goes through a plain working image in each case: special to special decodes, converts if the two
// nearest formats differ, and encodes; special to plain decodes and converts; plain to special
// converts a clone and encodes it. The calls back into ConvertImage work on that plain image with
// a plain target, which ends the mutual recursion. Image is replaced in the last step.
void ConvertSpecial(TImageData &Image, PImageFormatInfo SrcInfo, PImageFormatInfo DstInfo) {
    TScopedImage work;
    if (SrcInfo->IsSpecial && DstInfo->IsSpecial) {
        DecodeSpecial(Image, SrcInfo, work.Image);
        if (SrcInfo->SpecialNearestFormat != DstInfo->SpecialNearestFormat)
            ConvertImage(work.Image, DstInfo->SpecialNearestFormat);
        EncodeSpecial(work.Image, DstInfo, Image);
    } else if (SrcInfo->IsSpecial) {
        DecodeSpecial(Image, SrcInfo, work.Image);
        // Returns at once when the nearest format already is the wanted one, so no separate check
        // is needed.
        ConvertImage(work.Image, DstInfo->Format);
        FreeImage(Image);
        Image = work.Release();
    } else {
        // A clone is converted rather than Image itself, so that a failure on the way does not
        // leave the caller with a half-converted picture.
        CloneImage(Image, work.Image);
        ConvertImage(work.Image, DstInfo->SpecialNearestFormat);
        EncodeSpecial(work.Image, DstInfo, Image);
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
        // Computed after the conversion, since it depends on the format the image has now, not on
        // the one it came with.
        const size_t pitch = static_cast<size_t>(Image.Width) * FormatInfo(Image.Format)->BytesPerPixel;
        std::vector<uint8_t> row(pitch);
        auto *bits = static_cast<uint8_t *>(Image.Bits);
        // Each pass exchanges a row with its mirror row, so only half of them are visited. With
        // Height 5, rows 0 and 4 and then 1 and 3 change places, and row 2 stays where it is.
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

// Stretches the whole picture into a new image of the same format and then moves that buffer into
// Image. False also comes back when the size is already right, so it does not by itself mean a
// failure.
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
        // Width and height are taken from the created image instead of the arguments, so the
        // record agrees with the buffer that it receives.
        Image.Width = resized.Image.Width;
        Image.Height = resized.Image.Height;
        Image.Size = resized.Image.Size;
        Image.Bits = std::exchange(resized.Image.Bits, nullptr);
        // An indexed image keeps its own palette.
        FreeMem(resized.Image.Palette);
        // Empties the record after its blocks were moved or freed, so the scoped image has nothing
        // left to release.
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
    // Compared after the destination was decoded. Two images of the same special format therefore
    // differ here, and the source is cloned and converted like any other instead of being handed
    // over still encoded.
    if (SrcImage.Format == DstImage.Format) {
        Op(SrcImage, DstImage);
    } else {
        TScopedImage converted;
        CloneImage(SrcImage, converted.Image);
        ConvertImage(converted.Image, DstImage.Format);
        Op(converted.Image, DstImage);
    }
    // Encodes the result again. Op has finished by then, so the pointers it took into the decoded
    // pixels are no longer in use.
    if (special)
        ConvertImage(DstImage, dstFormat);
}

} // namespace

// Copies a rectangle without scaling, cut to both images first. Converting the source to the
// destination's format lets whole rows be moved as bytes. Between two indexed images the raw
// indices are copied, and they are then read through the destination's own palette. False means
// that nothing was copied.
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
            // Taken from dst, whose format src shares by now; the format of the original arguments
            // may have been another one. The factors are widened to size_t before multiplying, so
            // the offsets are not limited to 32 bits.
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
    // Equal sizes after clipping mean a scale of 1, where no filter is needed and the plain copy
    // gives the same pixels.
    if (SrcWidth == DstWidth && SrcHeight == DstHeight)
        return CopyRect(SrcImage, SrcX, SrcY, SrcWidth, SrcHeight, DstImage, DstX, DstY);
    // Rounding in the clip must never leave a rectangle reaching outside its image.
    if (SrcX < 0 || SrcY < 0 || SrcX + int64_t{SrcWidth} > SrcImage.Width ||
        SrcY + int64_t{SrcHeight} > SrcImage.Height || DstX < 0 || DstY < 0 ||
        DstX + int64_t{DstWidth} > DstImage.Width || DstY + int64_t{DstHeight} > DstImage.Height)
        return false;
    try {
        WithPlainImages(SrcImage, DstImage, [&](const TImageData &src, TImageData &dst) {
            // Values of an indexed image are numbers of palette entries: averaging entries 2 and 8
            // would give 5, an unrelated colour. Such images use nearest sampling whatever filter
            // was asked for.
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

// ---- Options ------------------------------------------------------------------------------------------

namespace velmora {

// Variables behind global options. Callers reach them through the option table, which holds their
// addresses, so they are plain integers and not enums. ifUnknown means that no format is forced.
int32_t LoadOverrideFormat = ifUnknown;
int32_t SaveOverrideFormat = ifUnknown;
int32_t MipMapFilter = sfLinear;

namespace {

// The tables live until the process ends without being destroyed: a format object that outlives them (one
// left registered at exit) still finds them when it goes.
std::vector<int32_t *> &OptionTable() {
    static auto *table = new std::vector<int32_t *>();
    return *table;
}

std::unique_ptr<TOptionStack> &OptionStackHolder() {
    static auto *stack = new std::unique_ptr<TOptionStack>();
    return *stack;
}

std::vector<std::unique_ptr<TImageFileFormat>> &FileFormatList() {
    static auto *list = new std::vector<std::unique_ptr<TImageFileFormat>>();
    return *list;
}

constexpr int32_t OptionTableGrowth = 256;

// The option table, the option stack and the format list are shared by every thread: format objects are
// made, registered and destroyed on worker threads too (texture loading), each taking this lock.
std::recursive_mutex &RegistryLock() {
    // Recursive because locked functions call each other: RegisterOption calls InitOptions,
    // GetOption calls GetOptionVariable, and so does the destructor of a format, each taking the
    // lock again on the same thread.
    static auto *lock = new std::recursive_mutex();
    return *lock;
}

using TRegistryGuard = std::lock_guard<std::recursive_mutex>;

} // namespace

void InitOptions() {
    TRegistryGuard guard(RegistryLock());
    // Sets every slot to null, so options registered earlier are dropped and must be registered
    // again.
    OptionTable().assign(OptionTableGrowth, nullptr);
    OptionStackHolder() = std::make_unique<TOptionStack>();
}

void FreeOptions() {
    TRegistryGuard guard(RegistryLock());
    // An empty table is the sign by which RegisterOption knows that it has to set up the options
    // again; until then every lookup yields null.
    OptionTable().clear();
    OptionStackHolder().reset();
}

// Stores the address, not the value, so the variable must outlive its entry or be taken out as the
// destructor of TImageFileFormat does. A second registration of the same id replaces the first. A
// negative id is refused.
bool RegisterOption(int32_t OptionId, int32_t *Variable) {
    TRegistryGuard guard(RegistryLock());
    if (OptionTable().empty())
        InitOptions();
    sys::Assert(Variable != nullptr);
    if (OptionId < 0)
        return false;
    std::vector<int32_t *> &table = OptionTable();
    // Grows past the id with room to spare: id 300 in a table of 256 slots makes it 556 long.
    // Slots in between are null and count as unregistered.
    if (static_cast<size_t>(OptionId) >= table.size())
        table.resize(static_cast<size_t>(OptionId) + OptionTableGrowth, nullptr);
    table[static_cast<size_t>(OptionId)] = Variable;
    return true;
}

int32_t *GetOptionVariable(int32_t OptionId) {
    TRegistryGuard guard(RegistryLock());
    const std::vector<int32_t *> &table = OptionTable();
    return OptionId >= 0 && static_cast<size_t>(OptionId) < table.size()
               ? table[static_cast<size_t>(OptionId)]
               : nullptr;
}

// Holding the lock over both the lookup and the read keeps a format on another thread from
// withdrawing its variable in between. InvalidOption stands for an id with no variable.
int32_t GetOption(int32_t OptionId) {
    TRegistryGuard guard(RegistryLock());
    const int32_t *variable = GetOptionVariable(OptionId);
    return variable ? *variable : InvalidOption;
}

int32_t GetOptionTableLength() {
    TRegistryGuard guard(RegistryLock());
    return static_cast<int32_t>(OptionTable().size());
}

TOptionStack *GetOptionStack() {
    TRegistryGuard guard(RegistryLock());
    return OptionStackHolder().get();
}

// Saves the current value of every registered option as a new top level. FPosition is the index of
// the top level and lies below 0 when the stack is empty; false means that all StackSize levels
// are taken.
bool TOptionStack::Push() {
    TRegistryGuard guard(RegistryLock());
    if (FPosition >= StackSize - 1)
        return false;
    ++FPosition;
    const std::vector<int32_t *> &table = OptionTable();
    std::vector<int32_t> &level = FStack[FPosition];
    level.assign(table.size(), 0);
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i])
            level[i] = *table[i];
    return true;
}

bool TOptionStack::Pop() {
    TRegistryGuard guard(RegistryLock());
    if (FPosition < 0)
        return false;
    const std::vector<int32_t *> &table = OptionTable();
    const std::vector<int32_t> &level = FStack[FPosition];
    // The table may have grown since the matching Push, so the shorter length limits the loop and
    // ids beyond the saved level keep their present value. Values go to whichever variable holds
    // the id now.
    for (size_t i = 0; i < table.size() && i < level.size(); ++i)
        if (table[i])
            *table[i] = level[i];
    --FPosition;
    return true;
}

// ---- TImageFileFormat ---------------------------------------------------------------------------------

namespace {

// Closes an open handle on every path; Close() reports a failure of the closing itself (a file's last block
// not written), which the destructor, running during another failure, has to drop.
class THandleGuard {
public:
    explicit THandleGuard(TImagingHandle Handle) : FHandle(Handle) {}
    ~THandleGuard() {
        try {
            Close();
        } catch (...) {
        }
    }
    THandleGuard(const THandleGuard &) = delete;
    THandleGuard &operator=(const THandleGuard &) = delete;
    TImagingHandle Get() const { return FHandle; }
    // The handle is set to null before the close function runs. If that function throws, the
    // destructor finds null and does not close the same handle a second time. IO must still be the
    // set the handle was opened with.
    void Close() {
        if (FHandle)
            IO.Close(std::exchange(FHandle, nullptr));
    }

private:
    TImagingHandle FHandle;
};

std::string Trim(const std::string &Text) {
    const size_t first = Text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // In " *.tga " the first kept character is at 1 and the last at 5, giving a length of 5 - 1 +
    // 1 = 5.
    return Text.substr(first, Text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

TImageFileFormat::TImageFileFormat() : FName(texts::SUnknownFormat) {}

// Takes this object's variables out of the option table, which would otherwise point into freed
// memory. If another object of the same class is registered, its variable takes over the id, so
// the option goes on working; without one the slot becomes null.
TImageFileFormat::~TImageFileFormat() {
    TRegistryGuard guard(RegistryLock());
    for (const auto &[id, variable] : FOwnOptions) {
        // A later object has registered the same id since, so the slot is not this object's to
        // change.
        if (GetOptionVariable(id) != variable)
            continue;
        int32_t *heir = nullptr;
        for (const auto &format : FileFormatList()) {
            const TImageFileFormat &other = *format;
            // The class was remembered at registration because typeid(*this) in this destructor
            // would name the base class: the derived part is already gone.
            if (&other == this || !FOptionClass || typeid(other) != *FOptionClass)
                continue;
            for (const auto &[otherId, otherVariable] : format->FOwnOptions)
                if (otherId == id)
                    heir = otherVariable;
            break;
        }
        OptionTable()[static_cast<size_t>(id)] = heir;
    }
}

void TImageFileFormat::RegisterOwnOption(int32_t Id, int32_t &Field) {
    // Called from a constructor: typeid names the class being constructed.
    FOptionClass = &typeid(*this);
    // Only an accepted option is recorded, so each entry in FOwnOptions had a slot in the table
    // that the destructor can look up.
    if (RegisterOption(Id, &Field))
        FOwnOptions.emplace_back(Id, &Field);
}

// Replaces the masks and extensions set before. "*.tga, *.tpic" gives two masks and the extensions
// "tga" and "tpic"; a mask such as "*.*" is kept but adds no extension. The first extension
// matters, since FirstExtension puts it into the error texts.
void TImageFileFormat::AddMasks(const std::string &Masks) {
    FExtensions.clear();
    FMasks.clear();
    size_t start = 0;
    while (start <= Masks.size()) {
        size_t comma = Masks.find(',', start);
        if (comma == std::string::npos)
            comma = Masks.size();
        const std::string mask = Trim(Masks.substr(start, comma - start));
        FMasks.push_back(mask);
        const std::string ext = GetFileExt(mask);
        if (!ext.empty() && ext != "*")
            FExtensions.push_back(ext);
        start = comma + 1;
    }
}

TImageFormatInfo TImageFileFormat::GetFormatInfo(TImageFormat Format) const {
    TImageFormatInfo info;
    GetImageFormatInfo(Format, info);
    return info;
}

bool TImageFileFormat::IsSupported(const TImageData &Image) const {
    return GetSupportedFormats().Contains(Image.Format);
}

bool TImageFileFormat::TestFormat(TImagingHandle) {
    return false;
}

// The masks see only the name without its directory, and letter case is ignored, so "*.tga"
// accepts "maps/SKY.TGA".
bool TImageFileFormat::TestFileName(const std::string &FileName) const {
    const std::string name = sys::ExtractFileName(FileName);
    return std::any_of(FMasks.begin(), FMasks.end(),
                       [&](const std::string &mask) { return MatchFileNameMask(name, mask, false); });
}

bool TImageFileFormat::LoadData(TImagingHandle, TDynImageDataArray &, bool) {
    RaiseImaging(texts::SFileFormatCanNotLoad, FName);
}

bool TImageFileFormat::SaveData(TImagingHandle, const TDynImageDataArray &, int32_t) {
    RaiseImaging(texts::SFileFormatCanNotSave, FName);
}

// Does nothing by default. MakeCompatible then finds the image still unsupported and returns
// false, so a format that can convert has to override this.
void TImageFileFormat::ConvertToSupported(TImageData &, const TImageFormatInfo &) {}

std::string TImageFileFormat::FirstExtension() const {
    return FExtensions.empty() ? std::string() : FExtensions.front();
}

bool TImageFileFormat::PrepareLoad(TImagingHandle Handle, TDynImageDataArray &Images) {
    // Whatever the caller's array held is released before the format fills it, so loading into a
    // used array does not leak.
    FreeImagesInArray(Images);
    return Handle != nullptr;
}

bool TImageFileFormat::PostLoadCheck(TDynImageDataArray &Images, bool LoadResult) {
    // An array that failed its checks is freed: a False result never hands out images to leak.
    if (!LoadResult || !TestImagesInArray(Images)) {
        FreeImagesInArray(Images);
        return false;
    }
    // The forced format is applied to the finished images, after their check, so LoadData of a
    // concrete format need not know about it.
    if (LoadOverrideFormat != ifUnknown)
        for (TImageData &image : Images)
            ConvertImage(image, static_cast<TImageFormat>(LoadOverrideFormat));
    return true;
}

// The common part of the three loading methods, which must have selected the matching IO functions
// already. The format test comes before PrepareLoad, and RaiseNotValid supplies the text that
// suits the kind of source. Images is passed by reference, so PostLoadCheck sees what LoadData
// filled in while its argument was being evaluated.
bool TImageFileFormat::LoadThroughIO(const void *Source, TDynImageDataArray &Images, bool OnlyFirstLevel,
                                     const std::function<void()> &RaiseNotValid) {
    try {
        THandleGuard handle(IO.OpenRead(Source));
        if (!TestFormat(handle.Get()))
            RaiseNotValid();
        const bool result = PrepareLoad(handle.Get(), Images) &&
                            PostLoadCheck(Images, LoadData(handle.Get(), Images, OnlyFirstLevel));
        // Closed by hand so that an error in closing is reported; the guard's destructor would
        // drop it.
        handle.Close();
        return result;
    } catch (...) {
        // Images read before the failure go with it.
        FreeImagesInArray(Images);
        throw;
    }
}

bool TImageFileFormat::LoadFromFile(const std::string &FileName, TDynImageDataArray &Images,
                                    bool OnlyFirstLevel) {
    if (!FCanLoad)
        return false;
    try {
        SetFileIO();
        return LoadThroughIO(FileName.c_str(), Images, OnlyFirstLevel,
                             [&] { RaiseImaging(texts::SFileNotValid, FileName, FName); });
    } catch (...) {
        // Raised inside the handler, so the text of the original failure, for example the one
        // about a file that is not valid, is appended to this one.
        RaiseImaging(texts::SErrorLoadingFile, FileName, FirstExtension());
    }
}

bool TImageFileFormat::LoadFromStream(sys::TStream &Stream, TDynImageDataArray &Images, bool OnlyFirstLevel) {
    if (!FCanLoad)
        return false;
    // Remembered before anything is read, so a failed load can put the stream back and the caller
    // can try another format from the same place.
    const int64_t position = Stream.Position();
    try {
        SetStreamIO();
        return LoadThroughIO(&Stream, Images, OnlyFirstLevel, [&] {
            RaiseImaging(texts::SStreamNotValid, FName);
        });
    } catch (...) {
        // A failure while moving back is dropped: the loading error is the one to report, and it
        // is still the exception being handled when RaiseImaging collects the cause.
        try {
            Stream.SetPosition(position);
        } catch (...) {
        }
        RaiseImaging(texts::SErrorLoadingStream, FirstExtension());
    }
}

bool TImageFileFormat::LoadFromMemory(const void *Data, int32_t Size, TDynImageDataArray &Images,
                                      bool OnlyFirstLevel) {
    if (!FCanLoad)
        return false;
    try {
        SetMemoryIO();
        // Reading never writes through the record, so the caller's constant block is safe here.
        TMemoryIORec rec = PrepareMemIO(const_cast<void *>(Data), Size);
        // The record lives on this stack frame. That is enough because LoadThroughIO opens and
        // closes the handle before it returns.
        return LoadThroughIO(&rec, Images, OnlyFirstLevel,
                             [&] { RaiseImaging(texts::SMemoryNotValid, Size, FName); });
    } catch (...) {
        RaiseImaging(texts::SErrorLoadingMemory, Size, FirstExtension());
    }
}

// Checks the save and settles which images it covers. Index is changed in place, and SaveThroughIO
// hands the corrected value to SaveData.
bool TImageFileFormat::PrepareSave(TImagingHandle Handle, const TDynImageDataArray &Images, int32_t &Index) {
    CheckOptionsValidity();
    if (!FCanSave || !Handle)
        return false;
    sys::Assert(!Images.empty());
    const auto count = static_cast<int32_t>(Images.size());
    if (!FIsMultiImageFormat) {
        // A single-image format writes one image, so an index outside the array, including the -1
        // for "all", falls back to the first.
        if (Index < 0 || Index >= count)
            Index = 0;
        return TestImage(Images[static_cast<size_t>(Index)]);
    }
    if (Index >= count)
        Index = 0;
    // With five images, -1 selects 0 to 4, an index of 2 selects only 2, and 7 was turned into 0
    // above and selects only 0. The range is kept in fields of the object, so two saves through
    // one format object would overwrite each other's range.
    if (Index < 0) {
        FFirstIdx = 0;
        FLastIdx = count - 1;
        Index = 0;
    } else {
        FFirstIdx = FLastIdx = Index;
    }
    for (int32_t i = FFirstIdx; i <= FLastIdx; ++i)
        if (!TestImage(Images[static_cast<size_t>(i)]))
            return false;
    return true;
}

bool TImageFileFormat::SaveThroughIO(const void *Target, const TDynImageDataArray &Images, int32_t Index) {
    THandleGuard handle(IO.OpenWrite(Target));
    const bool result = PrepareSave(handle.Get(), Images, Index) && SaveData(handle.Get(), Images, Index);
    // Must succeed before the result counts: SaveOneFile publishes the new file only after this
    // returns, and an error in writing the last block throws here.
    handle.Close();
    return result;
}

bool TImageFileFormat::SaveOneFile(const std::string &FileName, const TDynImageDataArray &Images,
                                   int32_t Index) {
    // A replaced file set decides itself what a failed write leaves behind.
    if (FileIO.OpenWrite != OriginalFileIO.OpenWrite)
        return SaveThroughIO(FileName.c_str(), Images, Index);
    // On the disk the image goes to a working file that replaces the target only when complete: a failed or
    // killed save neither leaves a half-written file nor destroys the one that was there, and the target is
    // checked before anything is written.
    sys::TFileReplacement replacement(FileName);
    // Saving goes through a stream for a while, so the selected functions are kept and put back on
    // every way out, also when the save throws.
    const TIOFunctions previous = GetIO();
    const auto restore = sys::ScopeExit([&] { IO = previous; });
    SetStreamIO();
    // Leaving without Publish keeps the target as it was.
    if (!SaveThroughIO(&replacement.Stream(), Images, Index))
        return false;
    replacement.Publish();
    return true;
}

// A format that holds several images, or a save of one image, writes one file under the given
// name. Otherwise each image gets its own numbered file: three images saved as "tex.tga" become
// "tex000.tga", "tex001.tga" and "tex002.tga".
bool TImageFileFormat::SaveToFile(const std::string &FileName, const TDynImageDataArray &Images,
                                  bool OnlyFirstLevel) {
    if (!FCanSave || !TestImagesInArray(Images))
        return false;
    try {
        SetFileIO();
        // -1 asks for all images; for a single-image format with one image PrepareSave turns it
        // into 0.
        if (FIsMultiImageFormat || OnlyFirstLevel || Images.size() == 1)
            return SaveOneFile(FileName, Images, OnlyFirstLevel ? 0 : -1);
        const std::string stem = sys::ChangeFileExt(FileName, "");
        const std::string ext = sys::ExtractFileExt(FileName);
        std::vector<std::string> names;
        for (size_t i = 0; i < Images.size(); ++i)
            names.push_back(stem + sys::Format("%.3d", static_cast<int32_t>(i)) + ext);
        // Every numbered file is checked before the first is written, so a refused one changes none.
        if (FileIO.OpenWrite == OriginalFileIO.OpenWrite)
            for (const std::string &name : names)
                sys::CheckReplaceableFile(name);
        // On the disk each file is put in place on its own, so when the third one fails the first
        // two are already there.
        for (size_t i = 0; i < Images.size(); ++i)
            if (!SaveOneFile(names[i], Images, static_cast<int32_t>(i)))
                return false;
        return true;
    } catch (...) {
        RaiseImaging(texts::SErrorSavingFile, FileName, FirstExtension());
    }
}

bool TImageFileFormat::SaveToStream(sys::TStream &Stream, const TDynImageDataArray &Images,
                                    bool OnlyFirstLevel) {
    if (!FCanSave || !TestImagesInArray(Images))
        return false;
    const int64_t position = Stream.Position();
    try {
        SetStreamIO();
        bool result = true;
        if (FIsMultiImageFormat || OnlyFirstLevel) {
            result = SaveThroughIO(&Stream, Images, OnlyFirstLevel ? 0 : -1);
        } else {
            // A single-image format writes its images one behind the other into the same stream
            // and stops at the first that is refused.
            for (size_t i = 0; i < Images.size() && result; ++i)
                result = SaveThroughIO(&Stream, Images, static_cast<int32_t>(i));
        }
        // Back to where the first image began, not just the last one; only the position is
        // restored.
        if (!result)
            Stream.SetPosition(position);
        return result;
    } catch (...) {
        try {
            Stream.SetPosition(position);
        } catch (...) {
        }
        RaiseImaging(texts::SErrorSavingStream, FirstExtension());
    }
}

// Size is the room in Data on entry and the end position of the writing on return. If the save
// throws, Size keeps the value passed in, which the error text also shows.
bool TImageFileFormat::SaveToMemory(void *Data, int32_t &Size, const TDynImageDataArray &Images,
                                    bool OnlyFirstLevel) {
    if (!FCanSave || !TestImagesInArray(Images))
        return false;
    try {
        SetMemoryIO();
        // One record serves all passes of the loop below, and its position is read once after the
        // last of them.
        TMemoryIORec rec = PrepareMemIO(Data, Size);
        bool result = true;
        if (FIsMultiImageFormat || OnlyFirstLevel) {
            result = SaveThroughIO(&rec, Images, OnlyFirstLevel ? 0 : -1);
        } else {
            for (size_t i = 0; i < Images.size() && result; ++i)
                result = SaveThroughIO(&rec, Images, static_cast<int32_t>(i));
        }
        Size = rec.Position;
        return result;
    } catch (...) {
        RaiseImaging(texts::SErrorSavingMemory, Size, FirstExtension());
    }
}

// Gives SaveData an image that the format can write, converting only when needed. True means that
// Compatible is supported. The caller must free it exactly when MustBeFreed is set, also when the
// result is false, since an unsuccessful conversion still leaves a clone.
bool TImageFileFormat::MakeCompatible(const TImageData &Image, TImageData &Compatible, bool &MustBeFreed) {
    InitImage(Compatible);
    MustBeFreed = false;
    bool result;
    if (SaveOverrideFormat != ifUnknown) {
        CloneImage(Image, Compatible);
        // Set before the conversions, so a caller that catches an exception from them still sees
        // that a clone exists.
        MustBeFreed = true;
        ConvertImage(Compatible, static_cast<TImageFormat>(SaveOverrideFormat));
        // The forced format may itself be one this file format cannot hold; then the nearest
        // supported one is looked for, starting from the forced format.
        if (!IsSupported(Compatible))
            ConvertToSupported(Compatible, GetFormatInfo(Compatible.Format));
        result = IsSupported(Compatible);
    } else if (IsSupported(Image)) {
        // Copies only the record: both images now share the same pixels and palette, so Compatible
        // must be neither changed nor freed.
        Compatible = Image;
        result = true;
    } else {
        CloneImage(Image, Compatible);
        MustBeFreed = true;
        ConvertToSupported(Compatible, GetFormatInfo(Compatible.Format));
        result = IsSupported(Compatible);
    }
    // Decides by the buffers themselves: different pixel blocks mean a clone that belongs to the
    // caller, equal ones mean that the source's own block is shared.
    MustBeFreed = Compatible.Bits != Image.Bits;
    return result;
}

// ---- Registry -----------------------------------------------------------------------------------------

void RegisterImageFileFormat(std::unique_ptr<TImageFileFormat> Format) {
    TRegistryGuard guard(RegistryLock());
    sys::Assert(Format != nullptr);
    FileFormatList().push_back(std::move(Format));
}

// A snapshot, so callers can walk it without the lock. The list keeps ownership, and the pointers
// are good only until FreeImageFileFormats.
std::vector<TImageFileFormat *> GetImageFileFormats() {
    TRegistryGuard guard(RegistryLock());
    std::vector<TImageFileFormat *> result;
    for (const auto &format : FileFormatList())
        result.push_back(format.get());
    return result;
}

void FreeImageFileFormats() {
    // Out of the list before they go, so that none hands its options to another one that is going too.
    std::vector<std::unique_ptr<TImageFileFormat>> formats;
    {
        TRegistryGuard guard(RegistryLock());
        formats = std::move(FileFormatList());
        // A vector that was moved from has no guaranteed content, so it is emptied explicitly.
        FileFormatList().clear();
    }
    // Destroys the formats from the last registered to the first. The lock is not held across the
    // loop; each destructor takes it for itself and, with the list empty, finds no heir and clears
    // its slots.
    while (!formats.empty())
        formats.pop_back();
}

// The first registration sets up the option table when it is empty, so InitOptions need not be
// called before.
void InitializeImagingModule() {
    RegisterOption(ImagingColorReductionMask, &ColorReductionMask);
    RegisterOption(ImagingLoadOverrideFormat, &LoadOverrideFormat);
    RegisterOption(ImagingSaveOverrideFormat, &SaveOverrideFormat);
    RegisterOption(ImagingMipMapFilter, &MipMapFilter);
}

void FinalizeImagingModule() {
    // The formats go first, while the table still holds their variables. One that is destroyed
    // later finds no entry for its ids and leaves the empty table alone.
    FreeImageFileFormats();
    FreeOptions();
}

} // namespace velmora
