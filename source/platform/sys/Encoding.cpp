/*
 * Turns the library's UTF-8 text into bytes of a chosen encoding and back, one code point or
 * character at a time. The public methods in TEncoding own the loops and the position; a concrete
 * class supplies Encode and Decode, which append to the output. GetBytes feeds code points to
 * Encode, GetChars collects UTF-16 units from Decode, and GetString turns those units into UTF-8
 * unless the source already is UTF-8. Encoding objects are function-local statics made on first
 * use and handed out by reference, so callers do not own them.
 */
#include "platform/sys/Encoding.h"

#include "platform/sys/CodePages.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace sys {

namespace {

// Shared by the UTF-8 Decode and GetString, so both report bad input with the same class and text.
// Being noreturn, it lets Decode use cp after the check.
[[noreturn]] void RaiseInvalid() {
    throw EEncodingError(texts::SInvalidSourceArray);
}

class TUTF8Encoding final : public TEncoding {
public:
    // One UTF-16 unit needs at most three UTF-8 bytes. A surrogate pair is two units but only four
    // bytes, within the bound of six.
    size_t GetMaxByteCount(size_t charCount) const override { return charCount * 3; }
    // ASCII is the worst case with one unit per byte; a four-byte sequence yields just two units.
    size_t GetMaxCharCount(size_t byteCount) const override { return byteCount; }
    TBytes GetPreamble() const override { return {0xEF, 0xBB, 0xBF}; }
    int CodePage() const override { return 65001; }
    std::string EncodingName() const override { return "Unicode (UTF-8)"; }

protected:
    void Encode(char32_t cp, TBytes &out) const override {
        std::string s;
        AppendUtf8(s, cp);
        out.insert(out.end(), s.begin(), s.end());
    }
    void Decode(const uint8_t *data, size_t size, size_t &pos, std::u16string &out) const override {
        char32_t cp;
        // The view spans the whole input, not just the rest, because pos is an index from its
        // start. DecodeUtf8 must move pos past the sequence, or the loop in GetChars would not
        // end.
        if (!DecodeUtf8(std::string_view(reinterpret_cast<const char *>(data), size), pos, cp))
            RaiseInvalid();
        AppendUtf16(out, cp);
    }
};

// UTF-16 input always decodes: units are passed on as they stand, a lone surrogate included, and an odd
// trailing byte becomes U+FFFD.
class TUnicodeEncoding final : public TEncoding {
public:
    explicit TUnicodeEncoding(bool bigEndian) : FBigEndian(bigEndian) {}
    size_t GetMaxByteCount(size_t charCount) const override { return charCount * 2; }
    // Rounds up for the odd trailing byte, which yields a unit of its own: 3 bytes give at most 2
    // units.
    size_t GetMaxCharCount(size_t byteCount) const override { return (byteCount + 1) / 2; }
    TBytes GetPreamble() const override { return FBigEndian ? TBytes{0xFE, 0xFF} : TBytes{0xFF, 0xFE}; }
    int CodePage() const override { return FBigEndian ? 1201 : 1200; }
    std::string EncodingName() const override {
        return FBigEndian ? "Unicode (UTF-16 Big-Endian)" : "Unicode (UTF-16)";
    }

protected:
    void Encode(char32_t cp, TBytes &out) const override {
        std::u16string units;
        AppendUtf16(units, cp);
        // A code point above U+FFFF arrives as two units, and the byte order applies within each
        // unit, not to the pair. U+1F600 becomes D83D DE00, written as 3D D8 00 DE in
        // little-endian and D8 3D DE 00 in big-endian.
        for (char16_t u : units) {
            const auto hi = static_cast<uint8_t>(u >> 8);
            const auto lo = static_cast<uint8_t>(u & 0xFF);
            out.push_back(FBigEndian ? hi : lo);
            out.push_back(FBigEndian ? lo : hi);
        }
    }
    void Decode(const uint8_t *data, size_t size, size_t &pos, std::u16string &out) const override {
        // GetChars calls with pos below size, so the subtraction cannot wrap. For the
        // little-endian bytes 41 00 42 the first call gives U+0041 and the second finds one byte
        // left; pos must then go to size to end the loop.
        if (size - pos < 2) {
            out.push_back(static_cast<char16_t>(ReplacementChar));
            pos = size;
            return;
        }
        const uint8_t a = data[pos];
        const uint8_t b = data[pos + 1];
        out.push_back(static_cast<char16_t>(FBigEndian ? (a << 8) | b : (b << 8) | a));
        pos += 2;
    }

private:
    bool FBigEndian;
};

// Code page 437 above 0x7F; below, bytes are their own code points.
constexpr std::array<char16_t, 128> kCP437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Single-byte encodings: one byte per UTF-16 unit, '?' for what the table cannot hold.
class TSingleByteEncoding final : public TEncoding {
public:
    // The table is kept by pointer, not copied, so it has to outlive the encoding. A null table
    // means no byte from 0x80 up has a meaning, which is how ASCII is made.
    TSingleByteEncoding(int codePage, std::string name, const std::array<char16_t, 128> *high)
        : FCodePage(codePage), FName(std::move(name)), FHigh(high) {}
    // Exact rather than an upper bound, since Encode writes two '?' for a code point that takes
    // two UTF-16 units.
    size_t GetMaxByteCount(size_t charCount) const override { return charCount; }
    size_t GetMaxCharCount(size_t byteCount) const override { return byteCount; }
    int CodePage() const override { return FCodePage; }
    std::string EncodingName() const override { return FName; }
    bool IsSingleByte() const override { return true; }

protected:
    void Encode(char32_t cp, TBytes &out) const override {
        if (cp < 0x80) {
            out.push_back(static_cast<uint8_t>(cp));
            return;
        }
        // U+FFFD marks the bytes a table leaves undefined: it has no byte of its own.
        if (FHigh && cp < 0x10000 && cp != 0xFFFD) {
            // The range test above comes before this cast, which would otherwise cut U+100E9 down
            // to U+00E9 and find a wrong match. The position gives the byte: in code page 437,
            // U+00E9 stands at index 2 and becomes 0x82. If a table holds a character twice, the
            // lower byte wins.
            const auto it = std::find(FHigh->begin(), FHigh->end(), static_cast<char16_t>(cp));
            if (it != FHigh->end()) {
                out.push_back(static_cast<uint8_t>(0x80 + (it - FHigh->begin())));
                return;
            }
        }
        out.push_back('?');
        if (cp >= 0x10000)
            out.push_back('?');
    }
    void Decode(const uint8_t *data, size_t, size_t &pos, std::u16string &out) const override {
        const uint8_t b = data[pos++];
        // Reverses the lookup in Encode: byte 0x82 reads index 2 of the table. The size is not
        // needed, as GetChars calls only while a byte is left.
        out.push_back(b < 0x80 ? b : (FHigh ? (*FHigh)[b - 0x80] : u'?'));
    }

private:
    int FCodePage;
    std::string FName;
    const std::array<char16_t, 128> *FHigh;
};

} // namespace

const TEncoding &TEncoding::UTF8() {
    static const TUTF8Encoding encoding;
    return encoding;
}

const TEncoding &TEncoding::Unicode() {
    static const TUnicodeEncoding encoding(false);
    return encoding;
}

const TEncoding &TEncoding::BigEndianUnicode() {
    static const TUnicodeEncoding encoding(true);
    return encoding;
}

const TEncoding &TEncoding::ASCII() {
    static const TSingleByteEncoding encoding(20127, "US-ASCII", nullptr);
    return encoding;
}

// The numbers in the switch are settled before the tables are searched, so a table entry with one
// of them would not be reached.
const TEncoding &TEncoding::GetEncoding(int codePage) {
    switch (codePage) {
    case 65001:
        return UTF8();
    case 1200:
        return Unicode();
    case 1201:
        return BigEndianUnicode();
    case 20127:
        return ASCII();
    case 437: {
        static const TSingleByteEncoding encoding(437, "OEM United States", &kCP437High);
        return encoding;
    }
    default:
        break;
    }
    // One encoding object per table, made on first use.
    static const auto encodings = [] {
        // Held through unique_ptr because encodings can be neither copied nor moved. The vector
        // does not change once built, so returned references stay valid.
        std::vector<std::unique_ptr<TSingleByteEncoding>> made;
        for (const codepages::TCodePage &page : codepages::Tables)
            made.push_back(std::make_unique<TSingleByteEncoding>(page.Number, page.Name, &page.High));
        return made;
    }();
    for (const auto &encoding : encodings)
        if (encoding->CodePage() == codePage)
            return *encoding;
    throw EEncodingError(Format(texts::SUnsupportedCodePage, codePage));
}

const TEncoding *TEncoding::FindByName(std::string_view name) {
    std::string lower(name);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // Only the requested name is lowered, so the table's names must be in lower case to be found.
    // Each number listed there must be one GetEncoding accepts; otherwise the call raises instead
    // of returning nullptr.
    for (const codepages::TCodePageName &entry : codepages::Names)
        if (entry.Name == lower)
            return &GetEncoding(entry.Number);
    return nullptr;
}

const TEncoding *TEncoding::DetectFromBOM(const uint8_t *data, size_t size, size_t &preambleLength) {
    preambleLength = 0;
    for (const TEncoding *encoding : {&UTF8(), &Unicode(), &BigEndianUnicode()}) {
        const TBytes mark = encoding->GetPreamble();
        // The size test comes first so that short or empty data is not read past its end. The
        // three marks differ in their first byte, so at most one can match.
        if (size >= mark.size() && std::equal(mark.begin(), mark.end(), data)) {
            preambleLength = mark.size();
            return encoding;
        }
    }
    return nullptr;
}

TBytes TEncoding::GetBytes(std::string_view text) const {
    TBytes out;
    // A first guess that fits ASCII text; UTF-16 output needs twice as much and makes the buffer
    // grow.
    out.reserve(text.size());
    size_t pos = 0;
    // NextCodePoint advances pos, while Encode sees only the code point and does not know where it
    // came from.
    while (pos < text.size())
        Encode(NextCodePoint(text, pos), out);
    return out;
}

std::u16string TEncoding::GetChars(const uint8_t *data, size_t size) const {
    std::u16string out;
    out.reserve(size);
    size_t pos = 0;
    while (pos < size)
        Decode(data, size, pos, out);
    return out;
}

std::string TEncoding::GetString(const uint8_t *data, size_t size) const {
    if (size == 0)
        return {};
    // The internal text is UTF-8 already, so checking the whole input and copying it avoids a
    // round trip through UTF-16. Invalid bytes raise the same error as they do in Decode.
    if (CodePage() == 65001) {
        std::string text(reinterpret_cast<const char *>(data), size);
        if (!IsValidUtf8(text))
            RaiseInvalid();
        return text;
    }
    return Utf16ToUtf8(GetChars(data, size));
}

std::string TEncoding::GetString(const TBytes &bytes, size_t index, size_t count) const {
    // Compares count with what remains instead of adding it to index, since the sum could wrap
    // around. With 10 bytes and index 4, a count of 6 passes and 7 raises; index 10 with count 0
    // gives an empty text.
    if (index > bytes.size() || count > bytes.size() - index)
        throw EArgumentOutOfRangeException(texts::SArgumentOutOfRange);
    return GetString(bytes.data() + index, count);
}

} // namespace sys
