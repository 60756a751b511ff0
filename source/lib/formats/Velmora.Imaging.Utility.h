// Small helpers of the image library: the raising of its errors, zeroed buffers that image records own,
// file-name masks, mipmap counts, and the clipping of copy and stretch rectangles against a destination clip
// rectangle.
#pragma once

#include "lib/formats/Velmora.Imaging.Types.h"
#include "platform/fmx/math/Types.h"
#include "platform/sys/Format.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora {

namespace texts {
inline constexpr const char *SExceptMsg = " Exception Message: ";
} // namespace texts

// Raises EImagingError with Msg formatted with Args. Called while an exception is being handled, it
// appends " Exception Message: " and that exception's text, so the cause travels with the operation's text.
[[noreturn]] void RaiseImagingV(std::string_view Msg, std::initializer_list<sys::FormatArg> Args);
template <class... Args> [[noreturn]] void RaiseImaging(std::string_view Msg, const Args &...args) {
    RaiseImagingV(Msg, {sys::FormatArg(args)...});
}

// An integer rectangle; Right and Bottom are exclusive.
using TRect = fmx::TRect;

inline TRect Rect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
    return {Left, Top, Right, Bottom};
}

// A zero-filled block that image records own (Bits and Palette); raises EOutOfMemory when none is left.
void *AllocMem(size_t Size);
// Frees a block from AllocMem unless the pointer is nil, and sets it to nil.
void FreeMem(void *&P);

template <class T> void FreeMem(T *&P) {
    void *raw = P;
    FreeMem(raw);
    P = nullptr;
}

// The buffers of an image record being built: freed on the way out unless handed over (exchanged for nil).
struct TImageBuffers {
    void *Bits = nullptr;
    PPalette32 Palette = nullptr;
    TImageBuffers() = default;
    TImageBuffers(const TImageBuffers &) = delete;
    TImageBuffers &operator=(const TImageBuffers &) = delete;
    ~TImageBuffers() {
        FreeMem(Bits);
        FreeMem(Palette);
    }
};

// The extension of a file name without its point; empty when the name has none.
std::string GetFileExt(const std::string &FileName);
// Matches a name against a mask of '?' (any one character) and '*' (any run). An empty mask matches every
// name; a trailing '?' may also match nothing. Letters compare upper-cased unless CaseSensitive.
bool MatchFileNameMask(const std::string &FileName, const std::string &Mask, bool CaseSensitive = false);

// Levels of a full mipmap chain of a Width x Height image, down to 1 x 1.
int32_t GetNumMipMapLevels(int32_t Width, int32_t Height);
// Slices of a volume of Depth slices with MipMaps levels: level k holds max(Depth >> k, 1). Computed in 64
// bits because both counts may come from a file.
int64_t GetVolumeLevelCount(int64_t Depth, int32_t MipMaps);

// Clips a copy of Width x Height pixels from (SrcX, SrcY) to (DstX, DstY) so that it reads only inside the
// source image and writes only inside DstClip. A result with Width or Height below 1 copies nothing.
void ClipCopyBounds(int32_t &SrcX, int32_t &SrcY, int32_t &Width, int32_t &Height, int32_t &DstX,
                    int32_t &DstY, int32_t SrcImageWidth, int32_t SrcImageHeight, const TRect &DstClip);

// Clips a stretch of the source rectangle onto the destination rectangle, keeping the scale. False when a
// rectangle is empty (before or after clipping), so nothing is to be drawn.
bool ClipStretchBounds(int32_t &SrcX, int32_t &SrcY, int32_t &SrcWidth, int32_t &SrcHeight, int32_t &DstX,
                       int32_t &DstY, int32_t &DstWidth, int32_t &DstHeight, int32_t SrcImageWidth,
                       int32_t SrcImageHeight, const TRect &DstClip);

} // namespace velmora
