#include "lib/formats/Velmora.Imaging.DDS.h"

#include "lib/formats/Velmora.Imaging.Formats.h"
#include "lib/formats/Velmora.Imaging.Utility.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace velmora {

const TImageFormatSet DDSSupportedFormats = {
    ifGray8,        ifA8Gray8,  ifGray16,        ifR3G3B2, ifR5G6B5,        ifA1R5G5B5,
    ifA4R4G4B4,     ifX1R5G5B5, ifX4R4G4B4,      ifR8G8B8, ifA8R8G8B8,      ifX8R8G8B8,
    ifA16B16G16R16, ifR32F,     ifA32B32G32R32F, ifR16F,   ifA16B16G16R16F, ifDXT1,
    ifDXT3,         ifDXT5,     ifATI1N,         ifATI2N};

namespace {

constexpr uint32_t FourCCDXT1 = MakeFourCC('D', 'X', 'T', '1');
constexpr uint32_t FourCCDXT3 = MakeFourCC('D', 'X', 'T', '3');
constexpr uint32_t FourCCDXT5 = MakeFourCC('D', 'X', 'T', '5');
constexpr uint32_t FourCCATI1 = MakeFourCC('A', 'T', 'I', '1');
constexpr uint32_t FourCCATI2 = MakeFourCC('A', 'T', 'I', '2');
// Numeric codes of the 16-bit and floating-point layouts.
constexpr uint32_t FourCCA16B16G16R16 = 36;
constexpr uint32_t FourCCR16F = 111;
constexpr uint32_t FourCCA16B16G16R16F = 113;
constexpr uint32_t FourCCR32F = 114;
constexpr uint32_t FourCCA32B32G32R32F = 116;

constexpr uint32_t CubeFaceBits = 0xFC00;
constexpr int32_t MaxCubeFaces = 6;

PImageFormatInfo Info(TImageFormat Format) {
    return ImageFormatInfos[static_cast<size_t>(Format)];
}

// The four masks of the pixel format equal the packed layout of Format.
bool MasksEqual(const TDDPixelFormat &PF, TImageFormat Format) {
    const TPixelFormatInfo *packed = Info(Format)->PixelFormat;
    return PF.RedMask == packed->RBitMask && PF.GreenMask == packed->GBitMask &&
           PF.BlueMask == packed->BBitMask && PF.AlphaMask == packed->ABitMask;
}

TImageFormat FormatFromFourCC(uint32_t FourCC) {
    switch (FourCC) {
    case FourCCDXT1:
        return ifDXT1;
    case FourCCDXT3:
        return ifDXT3;
    case FourCCDXT5:
        return ifDXT5;
    case FourCCATI1:
        return ifATI1N;
    case FourCCATI2:
        return ifATI2N;
    case FourCCA16B16G16R16:
        return ifA16B16G16R16;
    case FourCCR16F:
        return ifR16F;
    case FourCCA16B16G16R16F:
        return ifA16B16G16R16F;
    case FourCCR32F:
        return ifR32F;
    case FourCCA32B32G32R32F:
        return ifA32B32G32R32F;
    default:
        return ifUnknown;
    }
}

// The format a file's pixel format describes (ifUnknown when none); SwapRB when red and blue lie the other
// way round than in the format.
TImageFormat FormatFromPixelFormat(const TDDPixelFormat &PF, bool &SwapRB) {
    SwapRB = false;
    const bool alpha = PF.Flags & DDPF_ALPHAPIXELS;
    if (PF.Flags & DDPF_FOURCC)
        return FormatFromFourCC(PF.FourCC);
    if (PF.Flags & DDPF_RGB) {
        if (alpha) {
            if (PF.BitCount == 16)
                return MasksEqual(PF, ifA4R4G4B4)   ? ifA4R4G4B4
                       : MasksEqual(PF, ifA1R5G5B5) ? ifA1R5G5B5
                                                    : ifUnknown;
            if (PF.BitCount == 32) {
                SwapRB = PF.BlueMask == 0xFF0000;
                return ifA8R8G8B8;
            }
            return ifUnknown;
        }
        switch (PF.BitCount) {
        case 8:
            return MasksEqual(PF, ifR3G3B2) ? ifR3G3B2 : ifUnknown;
        case 16:
            for (TImageFormat f : {ifX4R4G4B4, ifX1R5G5B5, ifR5G6B5})
                if (MasksEqual(PF, f))
                    return f;
            return ifUnknown;
        case 24:
            return ifR8G8B8;
        case 32:
            SwapRB = PF.BlueMask == 0xFF0000;
            return ifX8R8G8B8;
        default:
            return ifUnknown;
        }
    }
    if (PF.Flags & DDPF_LUMINANCE) {
        if (alpha && PF.BitCount == 16)
            return ifA8Gray8;
        return PF.BitCount == 8 ? ifGray8 : PF.BitCount == 16 ? ifGray16 : ifUnknown;
    }
    if (PF.Flags & DDPF_BUMPLUMINANCE) {
        if (PF.BitCount == 32 && PF.BlueMask == 0xFF0000) {
            SwapRB = true;
            return ifX8R8G8B8;
        }
        return ifUnknown;
    }
    if (PF.Flags & DDPF_BUMPDUDV) {
        if (PF.BitCount == 16)
            return ifA8Gray8;
        if (PF.BitCount == 32 && PF.AlphaMask == 0xFF000000) {
            SwapRB = true;
            return ifA8R8G8B8;
        }
        if (PF.BitCount == 64)
            return ifA16B16G16R16;
    }
    return ifUnknown;
}

} // namespace

TDDSFileFormat::TDDSFileFormat() {
    FName = "DirectDraw Surface";
    FCanLoad = true;
    FCanSave = true;
    FIsMultiImageFormat = true;
    FSupportedFormats = DDSSupportedFormats;
    AddMasks("*.dds");
    RegisterOwnOption(ImagingDDSLoadedCubeMap, FLoadedCubeMap);
    RegisterOwnOption(ImagingDDSLoadedVolume, FLoadedVolume);
    RegisterOwnOption(ImagingDDSLoadedMipMapCount, FLoadedMipMapCount);
    RegisterOwnOption(ImagingDDSLoadedDepth, FLoadedDepth);
    RegisterOwnOption(ImagingDDSSaveCubeMap, FSaveCubeMap);
    RegisterOwnOption(ImagingDDSSaveVolume, FSaveVolume);
    RegisterOwnOption(ImagingDDSSaveMipMapCount, FSaveMipMapCount);
    RegisterOwnOption(ImagingDDSSaveDepth, FSaveDepth);
}

bool TDDSFileFormat::TestFormat(TImagingHandle Handle) {
    if (!Handle)
        return false;
    TDDSFileHeader hdr{};
    const int32_t read = IO.Read(Handle, &hdr, sizeof(hdr));
    IO.Seek(Handle, -read, smFromCurrent);
    return read == static_cast<int32_t>(sizeof(hdr)) && hdr.Magic == DDSMagic &&
           (hdr.Desc.Caps.Caps1 & DDSCAPS_TEXTURE);
}

void TDDSFileFormat::ComputeSubDimensions(int32_t Index, int32_t Width, int32_t Height, int32_t MipMaps,
                                          int32_t Depth, bool IsCubeMap, bool IsVolume, int32_t &W,
                                          int32_t &H) const {
    W = Width;
    H = Height;
    if (MipMaps <= 1)
        return;
    if (IsVolume) {
        // Level k holds max(Depth >> k, 1) slices: walk the levels until the one that holds Index.
        int64_t slicesBefore = 0;
        for (int32_t level = 0; level < MipMaps; ++level) {
            slicesBefore += std::max<int64_t>(level < 31 ? Depth >> level : 0, 1);
            if (Index < slicesBefore || (W == 1 && H == 1))
                return;
            W = std::max(W / 2, 1);
            H = std::max(H / 2, 1);
        }
        return;
    }
    const int32_t level = IsCubeMap ? Index % MipMaps : Index;
    for (int32_t i = 0; i < level; ++i) {
        W = std::max(W / 2, 1);
        H = std::max(H / 2, 1);
    }
}

namespace {

// What one image costs beside its pixels: its record and the bookkeeping of its pixels' allocation.
constexpr int64_t DDSImageOverhead = sizeof(TImageData) + 32;
// The memory a file's images may take: this many bytes per byte of data, and a fixed allowance for small
// files, so that real volumes and chains of small levels load while a file of tiny images cannot multiply.
constexpr int64_t DDSMemoryPerDataByte = 8;
constexpr int64_t DDSMemoryAllowance = int64_t{1} << 20;

} // namespace

bool TDDSFileFormat::LoadData(TImagingHandle Handle, TDynImageDataArray &Images, bool) {
    FLoadedMipMapCount = 1;
    FLoadedDepth = 1;
    FLoadedVolume = 0;
    FLoadedCubeMap = 0;
    TDDSFileHeader hdr{};
    const int32_t read = IO.Read(Handle, &hdr, sizeof(hdr));
    if (read != static_cast<int32_t>(sizeof(hdr)))
        RaiseImaging(texts::SDDSTruncatedHeader, read);
    const TDDSurfaceDesc2 &desc = hdr.Desc;
    bool swapRB = false;
    const TImageFormat format = FormatFromPixelFormat(desc.PixelFormat, swapRB);
    if (format == ifUnknown) {
        // The FourCC as its four characters, anything unprintable as '?'.
        std::string fourCC;
        for (int i = 0; i < 4; ++i) {
            const auto c = static_cast<char>(desc.PixelFormat.FourCC >> (8 * i));
            fourCC += c >= 0x20 && c < 0x7F ? c : '?';
        }
        RaiseImaging(texts::SDDSUnknownPixelFormat, desc.PixelFormat.Flags, fourCC, desc.PixelFormat.BitCount);
    }
    const PImageFormatInfo info = Info(format);

    // Every size in the header is checked before it decides an allocation.
    if (desc.Width == 0 || desc.Height == 0 || desc.Width > INT32_MAX || desc.Height > INT32_MAX)
        RaiseImaging(texts::SDDSInvalidSize, desc.Width, desc.Height);
    const auto width = static_cast<int32_t>(desc.Width);
    const auto height = static_cast<int32_t>(desc.Height);
    const bool isVolume = (desc.Caps.Caps2 & DDSCAPS2_VOLUME) && (desc.Flags & DDSD_DEPTH);
    const bool isCubeMap = desc.Caps.Caps2 & DDSCAPS2_CUBEMAP;
    if (isVolume && (desc.Depth == 0 || desc.Depth > INT32_MAX))
        RaiseImaging(texts::SDDSInvalidDepth, desc.Depth);
    const int32_t depth = isVolume ? static_cast<int32_t>(desc.Depth) : 1;
    // More levels than a full chain down to 1 x 1 (x 1) would only repeat the smallest one.
    const int32_t maxLevels = GetNumMipMapLevels(std::max(width, depth), height);
    const int32_t mipMaps =
        desc.MipMaps > 1 ? static_cast<int32_t>(std::min<uint32_t>(desc.MipMaps, maxLevels)) : 1;

    int64_t imageCount = mipMaps;
    FLoadedMipMapCount = mipMaps;
    if (isVolume) {
        FLoadedVolume = -1;
        FLoadedDepth = depth;
        imageCount = GetVolumeLevelCount(depth, mipMaps);
    }
    if (isCubeMap) {
        const int32_t faces = std::popcount(desc.Caps.Caps2 & CubeFaceBits);
        if (faces == 0)
            RaiseImaging(texts::SDDSNoCubeFaces);
        FLoadedCubeMap = -1;
        FLoadedDepth = faces;
        imageCount *= faces;
    }

    // Block formats have no rows to pad: they are always read by their linear size. In pitch mode the
    // header's pitch describes the rows of the top level; the smaller levels follow unpadded, as every
    // writer stores them.
    const bool pitchMode = (desc.Flags & DDSD_PITCH) && !(desc.Flags & DDSD_LINEARSIZE) && !info->IsSpecial;
    const int64_t topPitch = pitchMode && desc.PitchOrLinearSize != 0 ? int64_t{desc.PitchOrLinearSize}
                                                                      : int64_t{width} * info->BytesPerPixel;
    if (pitchMode && topPitch < int64_t{width} * info->BytesPerPixel)
        RaiseImaging(texts::SDDSShortPitch, desc.PitchOrLinearSize, int64_t{width} * info->BytesPerPixel);
    // Bytes read for one image of W x H; Allocated tells the image's own size in linear mode, which the file
    // must hold as well: image 0 may be given fewer bytes by the header, its buffer is allocated whole.
    auto imageBytes = [&](bool First, bool TopLevel, int32_t W, int32_t H, int64_t &Allocated) {
        if (pitchMode) {
            const int64_t pitch = TopLevel ? topPitch : int64_t{W} * info->BytesPerPixel;
            // A pitch and a height from the header can overflow 64 bits together; saturated, the
            // truncation checks refuse them.
            Allocated = 0;
            return pitch > INT64_MAX / H ? INT64_MAX : pitch * H;
        }
        Allocated = info->GetPixelsSize(format, W, H);
        return First && desc.PitchOrLinearSize != 0 ? std::min<int64_t>(desc.PitchOrLinearSize, Allocated)
                                                    : Allocated;
    };

    // The file must hold every image before any is allocated: a header naming millions of images (a deep
    // volume of 1 x 1 slices) in a short file costs nothing. Each level's images are all the same size.
    int64_t left = GetBytesLeft(Handle);
    {
        int64_t total = 0;
        int32_t w = width, h = height;
        for (int32_t level = 0; level < mipMaps; ++level) {
            int64_t count = isVolume ? std::max<int64_t>(level < 31 ? depth >> level : 0, 1) : 1;
            if (isCubeMap)
                count *= FLoadedDepth;
            int64_t allocated;
            const int64_t first = imageBytes(level == 0, level == 0, w, h, allocated);
            const int64_t each = imageBytes(false, level == 0, w, h, allocated);
            const int64_t room = INT64_MAX - total;
            const bool overflows = first > room || (count > 1 && each > (room - first) / (count - 1));
            total = overflows ? INT64_MAX : total + first + (count - 1) * each;
            if (total > left)
                RaiseImaging(texts::SDDSImagesTruncated, total, imageCount, left);
            w = std::max(w / 2, 1);
            h = std::max(h / 2, 1);
        }
        // Every image also costs its record and its allocation's bookkeeping, however few bytes it holds:
        // a volume of 1 x 1 slices would take a hundred times the memory its file has bytes. What the
        // images take is bounded by a budget proportional to the file.
        const int64_t memory = total + imageCount * DDSImageOverhead;
        if (memory > DDSMemoryAllowance + DDSMemoryPerDataByte * left)
            RaiseImaging(texts::SDDSTooManyImages, left, imageCount, memory, DDSMemoryPerDataByte,
                         DDSMemoryAllowance);
    }
    Images.reserve(static_cast<size_t>(imageCount));

    std::vector<uint8_t> padded;
    for (int64_t i = 0; i < imageCount; ++i) {
        int32_t w, h;
        ComputeSubDimensions(static_cast<int32_t>(std::min<int64_t>(i, INT32_MAX)), width, height, mipMaps,
                             depth, isCubeMap, isVolume, w, h);
        const bool topLevel = isVolume ? i < depth : (isCubeMap ? i % mipMaps : i) == 0;
        const int64_t rowBytes = int64_t{w} * info->BytesPerPixel;
        const int64_t pitch = topLevel ? topPitch : rowBytes;
        int64_t allocated;
        const int64_t bytes = imageBytes(i == 0, topLevel, w, h, allocated);
        if (bytes > left || bytes > INT32_MAX)
            RaiseImaging(texts::SDDSDataTruncated, i, bytes, left);
        if (allocated > left)
            RaiseImaging(texts::SDDSDataTruncated, i, allocated, left);

        Images.emplace_back();
        TImageData &image = Images.back();
        NewImage(w, h, format, image);
        int32_t got;
        if (pitchMode && pitch != rowBytes) {
            padded.resize(static_cast<size_t>(bytes));
            got = IO.Read(Handle, padded.data(), static_cast<int32_t>(bytes));
            if (got == bytes)
                RemovePadBytes(padded.data(), image.Bits, w, h, info->BytesPerPixel,
                               static_cast<int32_t>(pitch));
        } else {
            got = IO.Read(Handle, image.Bits, static_cast<int32_t>(bytes));
        }
        if (got != bytes)
            RaiseImaging(texts::SDDSDataTruncated, i, bytes, got);
        left -= bytes;
    }
    if (swapRB)
        for (TImageData &image : Images)
            SwapChannels(image, 2, 0);
    return true;
}

bool TDDSFileFormat::SaveData(TImagingHandle Handle, const TDynImageDataArray &Images, int32_t) {
    const int32_t available = FLastIdx - FFirstIdx + 1;
    const TImageData &first = Images[static_cast<size_t>(FFirstIdx)];
    // A cube map has at most six faces, one bit each.
    const int32_t faces = std::min(FSaveDepth, MaxCubeFaces);
    bool isCubeMap = false, isVolume = false;
    int32_t mipMaps;
    if (FSaveCubeMap && available >= int64_t{faces} * FSaveMipMapCount) {
        isCubeMap = true;
        mipMaps = FSaveMipMapCount;
    } else if (FSaveVolume && available >= GetVolumeLevelCount(FSaveDepth, FSaveMipMapCount)) {
        isVolume = true;
        mipMaps = FSaveMipMapCount;
    } else {
        mipMaps = std::min(GetNumMipMapLevels(first.Width, first.Height), available);
    }

    TCompatibleImage compatible;
    if (!MakeCompatible(first, compatible.Image, compatible.MustBeFreed))
        return false;
    const TImageData &image0 = compatible.Image;
    const TImageFormat format = image0.Format;
    const PImageFormatInfo info = Info(format);

    int64_t imageCount = mipMaps;
    if (isCubeMap)
        imageCount = int64_t{faces} * mipMaps;
    else if (isVolume)
        imageCount = GetVolumeLevelCount(FSaveDepth, mipMaps);

    // Block images are held at their true size (a 17 x 9 level is 17 x 9 in 5 x 3 blocks), so the file
    // names the first image's size and every level's size follows from it.
    const int32_t fileWidth = image0.Width, fileHeight = image0.Height;

    TDDSFileHeader hdr{};
    TDDSurfaceDesc2 &desc = hdr.Desc;
    hdr.Magic = DDSMagic;
    desc.Size = sizeof(TDDSurfaceDesc2);
    desc.Flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_LINEARSIZE;
    desc.Width = static_cast<uint32_t>(fileWidth);
    desc.Height = static_cast<uint32_t>(fileHeight);
    desc.PitchOrLinearSize = static_cast<uint32_t>(image0.Size);
    desc.Caps.Caps1 = DDSCAPS_TEXTURE;
    if (mipMaps > 1) {
        desc.Flags |= DDSD_MIPMAPCOUNT;
        desc.MipMaps = static_cast<uint32_t>(mipMaps);
        desc.Caps.Caps1 |= DDSCAPS_COMPLEX | DDSCAPS_MIPMAP;
    }
    if (isCubeMap) {
        desc.Caps.Caps1 |= DDSCAPS_COMPLEX;
        desc.Caps.Caps2 = DDSCAPS2_CUBEMAP;
        for (int32_t face = 0; face < faces; ++face)
            desc.Caps.Caps2 |= DDSCAPS2_POSITIVEX << face;
    } else if (isVolume) {
        desc.Flags |= DDSD_DEPTH;
        desc.Caps.Caps1 |= DDSCAPS_COMPLEX;
        desc.Caps.Caps2 = DDSCAPS2_VOLUME;
        desc.Depth = static_cast<uint32_t>(FSaveDepth);
    }

    TDDPixelFormat &pf = desc.PixelFormat;
    pf.Size = sizeof(TDDPixelFormat);
    pf.BitCount = static_cast<uint32_t>(info->BytesPerPixel * 8);
    if (info->IsSpecial || info->IsFloatingPoint || info->BytesPerPixel > 4) {
        pf.Flags = DDPF_FOURCC;
        pf.BitCount = 0;
        switch (format) {
        case ifDXT1:
            pf.FourCC = FourCCDXT1;
            break;
        case ifDXT3:
            pf.FourCC = FourCCDXT3;
            break;
        case ifDXT5:
            pf.FourCC = FourCCDXT5;
            break;
        case ifATI1N:
            pf.FourCC = FourCCATI1;
            break;
        case ifATI2N:
            pf.FourCC = FourCCATI2;
            break;
        case ifA16B16G16R16:
            pf.FourCC = FourCCA16B16G16R16;
            break;
        case ifR32F:
            pf.FourCC = FourCCR32F;
            break;
        case ifA32B32G32R32F:
            pf.FourCC = FourCCA32B32G32R32F;
            break;
        case ifR16F:
            pf.FourCC = FourCCR16F;
            break;
        case ifA16B16G16R16F:
            pf.FourCC = FourCCA16B16G16R16F;
            break;
        default:
            return false;
        }
    } else if (info->HasGrayChannel) {
        pf.Flags = DDPF_LUMINANCE;
        pf.RedMask = format == ifGray16 ? 0xFFFF : 0xFF;
        if (info->HasAlphaChannel) {
            pf.Flags |= DDPF_ALPHAPIXELS;
            pf.AlphaMask = 0xFF00;
        }
    } else {
        pf.Flags = DDPF_RGB;
        if (info->HasAlphaChannel) {
            pf.Flags |= DDPF_ALPHAPIXELS;
            pf.AlphaMask = 0xFF000000;
        }
        if (info->BytesPerPixel < 3) {
            pf.RedMask = info->PixelFormat->RBitMask;
            pf.GreenMask = info->PixelFormat->GBitMask;
            pf.BlueMask = info->PixelFormat->BBitMask;
            pf.AlphaMask = info->PixelFormat->ABitMask;
        } else {
            pf.RedMask = 0xFF0000;
            pf.GreenMask = 0xFF00;
            pf.BlueMask = 0xFF;
        }
    }

    if (!WriteExact(Handle, &hdr, sizeof(hdr)) || !WriteExact(Handle, image0.Bits, image0.Size))
        return false;
    for (int64_t i = 1; i < imageCount; ++i) {
        const TImageData &image = Images[static_cast<size_t>(FFirstIdx + i)];
        int32_t w, h;
        ComputeSubDimensions(static_cast<int32_t>(i), fileWidth, fileHeight, mipMaps, FSaveDepth, isCubeMap,
                             isVolume, w, h);
        if (image.Format == format && image.Width == w && image.Height == h) {
            if (!WriteExact(Handle, image.Bits, image.Size))
                return false;
            continue;
        }
        // A level of another size or format is brought to the file's before it is written.
        TScopedImage level;
        CloneImage(image, level.Image);
        ConvertImage(level.Image, format);
        if (level.Image.Width != w || level.Image.Height != h)
            ResizeImage(level.Image, w, h, rfBilinear);
        if (!WriteExact(Handle, level.Image.Bits, level.Image.Size))
            return false;
    }
    return true;
}

void TDDSFileFormat::ConvertToSupported(TImageData &Image, const TImageFormatInfo &Info) {
    TImageFormat target;
    if (Info.IsIndexed || Info.IsSpecial)
        target = ifA8R8G8B8;
    else if (Info.IsFloatingPoint)
        target = Info.Format == ifA16R16G16B16F ? ifA16B16G16R16F : ifA32B32G32R32F;
    else if (Info.HasGrayChannel)
        target = Info.HasAlphaChannel ? ifA8Gray8 : Info.BytesPerPixel == 1 ? ifGray8 : ifGray16;
    else if (Info.BytesPerPixel >= 5)
        target = ifA16B16G16R16;
    else
        target = Info.HasAlphaChannel ? ifA8R8G8B8 : ifX8R8G8B8;
    ConvertImage(Image, target);
}

void TDDSFileFormat::CheckOptionsValidity() {
    if (FSaveCubeMap)
        FSaveVolume = 0;
    if (FSaveVolume)
        FSaveCubeMap = 0;
    FSaveDepth = std::max(FSaveDepth, 1);
    FSaveMipMapCount = std::max(FSaveMipMapCount, 1);
}

void InitializeDDSModule() {
    RegisterImageFileFormat<TDDSFileFormat>();
}

} // namespace velmora
