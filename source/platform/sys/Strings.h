// Text helpers over UTF-8 std::string: UTF-16 conversion and length counting, ASCII-only case mapping and
// comparison, trimming, and a small string builder. Nothing here depends on the process locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sys {

// Replacement for bytes that are not UTF-8 and for lone surrogates.
inline constexpr char32_t ReplacementChar = 0xFFFD;

// Decodes one code point of UTF-8 at `pos` and advances it. Returns false (and leaves `pos` unchanged) on a
// malformed, overlong, surrogate or out-of-range sequence, or one cut short by the end of the text.
bool DecodeUtf8(std::string_view text, size_t &pos, char32_t &cp) noexcept;
// Appends the UTF-8 form of a code point; surrogates and values beyond U+10FFFF become U+FFFD.
void AppendUtf8(std::string &out, char32_t cp);
bool IsValidUtf8(std::string_view text) noexcept;
// Reads the code point at `pos` and advances; a byte that starts no valid sequence reads as U+FFFD.
char32_t NextCodePoint(std::string_view text, size_t &pos) noexcept;
// Appends the UTF-16 units of a code point (a surrogate pair beyond the basic plane).
void AppendUtf16(std::u16string &out, char32_t cp);
// The value of a hexadecimal digit in either case, or -1.
int HexDigitValue(char c) noexcept;

// Conversions between the internal UTF-8 and UTF-16. Invalid input becomes U+FFFD rather than failing:
// callers that must reject bad input use the strict encodings of TEncoding instead.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Length in UTF-16 code units (a character beyond the basic plane counts 2), the unit text sizes are given
// in.
size_t Utf16Length(std::string_view text) noexcept;

// ASCII-only case mapping: other bytes, including every byte of a multi-byte character, stay as they are.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
// Case-insensitive for ASCII letters only; <0, 0 or >0 like CompareStr.
int CompareText(std::string_view a, std::string_view b) noexcept;
bool SameText(std::string_view a, std::string_view b) noexcept;
// Byte-wise comparison (the order of code points for valid UTF-8).
int CompareStr(std::string_view a, std::string_view b) noexcept;

// Removes leading and/or trailing blanks and control characters (bytes up to ' ').
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// Appends pieces of text to one buffer; the result is read with ToString.
class TStringBuilder {
public:
    TStringBuilder &Append(std::string_view text) {
        FText.append(text);
        return *this;
    }
    TStringBuilder &Append(char c) {
        FText.push_back(c);
        return *this;
    }
    size_t Length() const noexcept { return FText.size(); }
    void Clear() noexcept { FText.clear(); }
    const std::string &ToString() const noexcept { return FText; }

private:
    std::string FText;
};

} // namespace sys
