/*
 * Converts between UTF-8 and UTF-16 and offers ASCII-only case, comparison and trimming helpers on
 * bytes. DecodeUtf8 is the strict core: IsValidUtf8 stops at its first failure, while
 * NextCodePoint turns a failure into a replacement character and one byte of progress. Utf8ToUtf16
 * and Utf16Length both walk the text through NextCodePoint, so the length agrees with the
 * converted result even for malformed input.
 */
#include "platform/sys/Strings.h"

#include <algorithm>

namespace sys {

// Writes pos and cp only on success, so a caller can choose how to recover from the same position.
bool DecodeUtf8(std::string_view text, size_t &pos, char32_t &cp) noexcept {
    const size_t n = text.size();
    if (pos >= n)
        return false;
    const auto b0 = static_cast<uint8_t>(text[pos]);
    if (b0 < 0x80) {
        cp = b0;
        ++pos;
        return true;
    }
    size_t len;
    char32_t value;
    char32_t min;
    // The lead byte gives the length, the first payload bits and the smallest value that needs
    // that length. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, value = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, value = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, value = b0 & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (n - pos < len)
        return false;
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<uint8_t>(text[pos + i]);
        if ((b & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (b & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. The upper limit also
    // catches lead bytes F5 to F7, which pass the mask above.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    cp = value;
    pos += len;
    return true;
}

void AppendUtf8(std::string &out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = ReplacementChar;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsValidUtf8(std::string_view text) noexcept {
    size_t pos = 0;
    char32_t cp;
    while (pos < text.size())
        if (!DecodeUtf8(text, pos, cp))
            return false;
    return true;
}

// Needs pos below the text size, because a failed decode still advances pos. Stepping one byte
// keeps callers' loops moving and lets decoding resume at the next valid lead byte; a cut-off E2
// 82 yields two replacement characters.
char32_t NextCodePoint(std::string_view text, size_t &pos) noexcept {
    char32_t cp;
    if (DecodeUtf8(text, pos, cp))
        return cp;
    ++pos;
    return ReplacementChar;
}

void AppendUtf16(std::u16string &out, char32_t cp) {
    if (cp >= 0x10000) {
        // The remaining 20 bits are split in two halves of ten: 0x1F600 leaves 0xF600, giving D83D
        // and DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

int HexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input, since no sequence yields more units than it has bytes: four bytes give
    // two units, and an invalid byte gives one.
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size())
        AppendUtf16(out, NextCodePoint(text, pos));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // Only a high surrogate directly followed by a low one is joined: D83D DE00 becomes
        // 0x1F600. A lone surrogate goes on unchanged, and AppendUtf8 replaces it.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

size_t Utf16Length(std::string_view text) noexcept {
    size_t units = 0;
    size_t pos = 0;
    while (pos < text.size())
        units += NextCodePoint(text, pos) >= 0x10000 ? 2 : 1;
    return units;
}

namespace {

char AsciiUpper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
char AsciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
bool IsBlank(char c) noexcept {
    // Compared as unsigned, so bytes of multi-byte characters never count as blank.
    return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

std::string UpperCase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), AsciiUpper);
    return out;
}

std::string LowerCase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
    return out;
}

int CompareText(std::string_view a, std::string_view b) noexcept {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Folding to upper case also decides the order against punctuation: "a" sorts before "_"
        // here, but after it in CompareStr.
        const auto ca = static_cast<unsigned char>(AsciiUpper(a[i]));
        const auto cb = static_cast<unsigned char>(AsciiUpper(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // With an equal common part the shorter text comes first, so "ab" against "ABC" gives -1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

int CompareStr(std::string_view a, std::string_view b) noexcept {
    // The library compares char data as unsigned bytes; the result is then narrowed to -1, 0 or 1.
    const int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

std::string TrimLeft(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    return std::string(text.substr(i));
}

std::string TrimRight(std::string_view text) {
    size_t n = text.size();
    while (n > 0 && IsBlank(text[n - 1]))
        --n;
    return std::string(text.substr(0, n));
}

std::string Trim(std::string_view text) {
    // The temporary from TrimRight lives until the full expression ends, so the view passed to
    // TrimLeft stays valid.
    return TrimLeft(TrimRight(text));
}

} // namespace sys
