/*
 * Raises the library's errors, hands out zeroed memory, matches file names against masks and does
 * the integer arithmetic of mipmap chains and clipping. The functions keep no state between calls.
 * Clipping treats a rectangle as two independent axes: each bounds function runs one axis helper
 * on the horizontal values and again on the vertical ones, and the helper rewrites positions and
 * lengths in place through its references.
 */
#include "lib/formats/Velmora.Imaging.Utility.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/NumberText.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace velmora {

void RaiseImagingV(std::string_view Msg, std::initializer_list<sys::FormatArg> Args) {
    // The cause is appended after formatting: a '%' in its text must not be read as a placeholder.
    std::string text = sys::FormatV(Msg, Args);
    // Inside a catch block this is the exception being handled; elsewhere it is null and the text
    // stays as formatted.
    if (std::current_exception())
        text += std::string(texts::SExceptMsg) + sys::CurrentExceptionMessage();
    throw EImagingError(std::move(text));
}

void *AllocMem(size_t Size) {
    // calloc may return null for a zero size, so one byte is asked for and null can only mean that
    // memory ran out.
    void *p = std::calloc(Size == 0 ? 1 : Size, 1);
    if (!p)
        throw sys::EOutOfMemory("Out of memory");
    return p;
}

void FreeMem(void *&P) {
    std::free(P);
    P = nullptr;
}

std::string GetFileExt(const std::string &FileName) {
    const size_t dot = FileName.find_last_of('.');
    const size_t delim = FileName.find_last_of("/\\");
    // A point before the last delimiter belongs to a directory: in "a.b/c" the point is at 1 and
    // the slash at 3, so there is no extension.
    if (dot == std::string::npos || (delim != std::string::npos && delim > dot))
        return {};
    return FileName.substr(dot + 1);
}

namespace {

char UpperAscii(char c, bool CaseSensitive) {
    return !CaseSensitive && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool MatchFrom(const std::string &Name, size_t n, const std::string &Mask, size_t m, bool CaseSensitive) {
    while (m < Mask.size() && n < Name.size()) {
        if (Mask[m] == '*') {
            while (m < Mask.size() && Mask[m] == '*')
                ++m;
            if (m == Mask.size())
                return true;
            // The star tries every run length, from nothing up to the whole rest of the name; k
            // may equal the name's length because the rest of the mask can still be wildcards that
            // match nothing.
            for (size_t k = n; k <= Name.size(); ++k)
                if (MatchFrom(Name, k, Mask, m, CaseSensitive))
                    return true;
            return false;
        }
        if (Mask[m] != '?' && UpperAscii(Mask[m], CaseSensitive) != UpperAscii(Name[n], CaseSensitive))
            return false;
        ++m;
        ++n;
    }
    while (m < Mask.size() && (Mask[m] == '*' || Mask[m] == '?'))
        ++m;
    return m == Mask.size() && n == Name.size();
}

} // namespace

bool MatchFileNameMask(const std::string &FileName, const std::string &Mask, bool CaseSensitive) {
    return Mask.empty() || MatchFrom(FileName, 0, Mask, 0, CaseSensitive);
}

int32_t GetNumMipMapLevels(int32_t Width, int32_t Height) {
    int32_t levels = 1;
    for (int32_t size = std::max(Width, Height); size > 1; size >>= 1)
        ++levels;
    return levels;
}

int64_t GetVolumeLevelCount(int64_t Depth, int32_t MipMaps) {
    int64_t count = 0;
    // Depth 4 with 4 levels gives 4 + 2 + 1 + 1 = 8. From level 63 on the shift is skipped, as
    // shifting by 64 or more is undefined.
    for (int32_t level = 0; level < MipMaps; ++level)
        count += std::max<int64_t>(level < 63 ? Depth >> level : 0, 1);
    return count;
}

namespace {

int32_t ToInt32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// One axis of a copy. Worked in 64 bits: positions near the 32-bit limits must not wrap around.
void ClipCopyAxis(int32_t &SrcPos, int32_t &Length, int32_t &DstPos, int32_t SrcSize, int32_t ClipLow,
                  int32_t ClipHigh) {
    // Position 0, length 10, target -3, source size 8, clip 0 to 20: the low clip moves the start
    // to 3 and leaves 7, then the source end leaves 5, copied to 0.
    int64_t s = SrcPos, n = Length, d = DstPos;
    if (d < ClipLow) {
        const int64_t k = ClipLow - d;
        n -= k;
        s += k;
        d = ClipLow;
    }
    if (s < 0) {
        n += s;
        d -= s;
        s = 0;
    }
    if (s + n > SrcSize)
        n = SrcSize - s;
    if (d + n > ClipHigh)
        n = ClipHigh - d;
    SrcPos = ToInt32(s);
    DstPos = ToInt32(d);
    Length = n < 1 ? 0 : ToInt32(n);
}

// One axis of a stretch. Every division is preceded by a check of its divisor: an empty rectangle would
// otherwise give an infinite scale, and rounding infinity has no defined result.
bool ClipStretchAxis(int32_t &SrcPos, int32_t &SrcLen, int32_t &DstPos, int32_t &DstLen, int32_t SrcSize,
                     int32_t ClipLow, int32_t ClipHigh) {
    int64_t s = SrcPos, sn = SrcLen, d = DstPos, dn = DstLen;
    if (sn <= 0 || dn <= 0)
        return false;
    // A source of 10 pixels at 0 stretched to 20 at -4 has scale 2. With clip 0 to 12, cutting 4
    // target pixels drops 2 source pixels; the high clip then shortens the target from 16 to 12
    // and the source from 8 to 6.
    const float scale = static_cast<float>(dn) / static_cast<float>(sn);
    if (d < ClipLow) {
        const int64_t k = ClipLow - d;
        const int64_t t = sys::Round(static_cast<float>(k) / scale);
        dn -= k;
        s += t;
        sn -= t;
        d = ClipLow;
    }
    if (s < 0) {
        // s is negative, so t is too: subtracting it moves the target right and adding it shortens
        // the target.
        const int64_t t = sys::Round(static_cast<float>(s) * scale);
        sn += s;
        d -= t;
        dn += t;
        s = 0;
    }
    if (sn <= 0 || dn <= 0)
        return false;
    if (s + sn > SrcSize) {
        dn = sys::Round(static_cast<double>(dn) * static_cast<double>(SrcSize - s) / static_cast<double>(sn));
        sn = SrcSize - s;
    }
    if (sn <= 0 || dn <= 0)
        return false;
    if (d + dn > ClipHigh) {
        sn =
            sys::Round(static_cast<double>(sn) * static_cast<double>(ClipHigh - d) / static_cast<double>(dn));
        dn = ClipHigh - d;
    }
    SrcPos = ToInt32(s);
    DstPos = ToInt32(d);
    SrcLen = ToInt32(sn);
    DstLen = ToInt32(dn);
    return sn > 0 && dn > 0;
}

} // namespace

void ClipCopyBounds(int32_t &SrcX, int32_t &SrcY, int32_t &Width, int32_t &Height, int32_t &DstX,
                    int32_t &DstY, int32_t SrcImageWidth, int32_t SrcImageHeight, const TRect &DstClip) {
    ClipCopyAxis(SrcX, Width, DstX, SrcImageWidth, DstClip.Left, DstClip.Right);
    ClipCopyAxis(SrcY, Height, DstY, SrcImageHeight, DstClip.Top, DstClip.Bottom);
}

bool ClipStretchBounds(int32_t &SrcX, int32_t &SrcY, int32_t &SrcWidth, int32_t &SrcHeight, int32_t &DstX,
                       int32_t &DstY, int32_t &DstWidth, int32_t &DstHeight, int32_t SrcImageWidth,
                       int32_t SrcImageHeight, const TRect &DstClip) {
    const bool x =
        ClipStretchAxis(SrcX, SrcWidth, DstX, DstWidth, SrcImageWidth, DstClip.Left, DstClip.Right);
    const bool y =
        ClipStretchAxis(SrcY, SrcHeight, DstY, DstHeight, SrcImageHeight, DstClip.Top, DstClip.Bottom);
    return x && y;
}

} // namespace velmora
