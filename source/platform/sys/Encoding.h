// Text encodings between the internal UTF-8 text and bytes: strict UTF-8, UTF-16 in both byte orders, ASCII
// and code page 437 (zip names), with byte-order-mark preambles and detection of an encoding from its mark.
#pragma once

#include "platform/sys/Types.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace sys {

namespace texts {
inline constexpr const char *SInvalidSourceArray =
    "No mapping for the Unicode character exists in the target "
    "multi-byte code page";
inline constexpr const char *SUnsupportedCodePage = "Code page %d is not supported";
} // namespace texts

// The encodings are immutable process-wide objects, safe to share between threads.
// Character counts are in UTF-16 code units, the unit in which the platform measures text.
class TEncoding {
public:
    virtual ~TEncoding() = default;
    TEncoding(const TEncoding &) = delete;
    TEncoding &operator=(const TEncoding &) = delete;

    static const TEncoding &UTF8();
    // UTF-16 little-endian.
    static const TEncoding &Unicode();
    static const TEncoding &BigEndianUnicode();
    // 7-bit ASCII; anything else becomes '?' in both directions.
    static const TEncoding &ASCII();
    // By code page: 65001 (UTF-8), 1200 (UTF-16 LE), 1201 (UTF-16 BE), 20127 (ASCII), 437, and the 8-bit
    // code pages ISO-8859-1 to -16 (28591 to 28606), TIS-620 (2259), windows-1250 to -1258, KOI8-R (20866)
    // and KOI8-U (21866), 850, 852, 855, 866, Mac Roman (10000) and Mac Cyrillic (10007). Other code pages
    // raise EEncodingError.
    static const TEncoding &GetEncoding(int codePage);
    // The encoding a text's declaration names (as in encoding="ISO-8859-1"), any letter case; nullptr for a
    // name none of the above goes by.
    static const TEncoding *FindByName(std::string_view name);

    // The encoding whose byte-order mark starts the data (UTF-8 EF BB BF, UTF-16 LE FF FE, UTF-16 BE FE FF,
    // tested in that order) and the mark's length; nullptr and 0 when there is none.
    static const TEncoding *DetectFromBOM(const uint8_t *data, size_t size, size_t &preambleLength);
    static const TEncoding *DetectFromBOM(const TBytes &data, size_t &preambleLength) {
        return DetectFromBOM(data.data(), data.size(), preambleLength);
    }

    // Text to bytes, without preamble. Characters the encoding cannot hold become '?' (single-byte ones).
    TBytes GetBytes(std::string_view text) const;
    // Bytes to text. Strict encodings raise EEncodingError on invalid input.
    std::string GetString(const uint8_t *data, size_t size) const;
    std::string GetString(const TBytes &bytes) const { return GetString(bytes.data(), bytes.size()); }
    std::string GetString(const TBytes &bytes, size_t index, size_t count) const;
    // Bytes to UTF-16 code units; unlike GetString this keeps lone surrogates of UTF-16 input.
    std::u16string GetChars(const uint8_t *data, size_t size) const;

    size_t GetByteCount(std::string_view text) const { return GetBytes(text).size(); }
    size_t GetCharCount(const uint8_t *data, size_t size) const { return GetChars(data, size).size(); }
    size_t GetCharCount(const TBytes &bytes) const { return GetCharCount(bytes.data(), bytes.size()); }
    // Upper bounds for buffers: bytes for `charCount` UTF-16 units, and UTF-16 units for `byteCount` bytes.
    virtual size_t GetMaxByteCount(size_t charCount) const = 0;
    virtual size_t GetMaxCharCount(size_t byteCount) const = 0;

    virtual TBytes GetPreamble() const { return {}; }
    virtual int CodePage() const = 0;
    virtual std::string EncodingName() const = 0;
    // Single-byte encodings map every UTF-16 unit to one byte.
    virtual bool IsSingleByte() const { return false; }

protected:
    TEncoding() = default;
    // Appends the bytes of one code point.
    virtual void Encode(char32_t cp, TBytes &out) const = 0;
    // Decodes the character at data[pos] into UTF-16 units and advances pos; raises EEncodingError when the
    // encoding is strict and the input is invalid.
    virtual void Decode(const uint8_t *data, size_t size, size_t &pos, std::u16string &out) const = 0;
};

} // namespace sys
