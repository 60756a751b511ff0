// The run-time layer's text utilities on arbitrary bytes and on numbers drawn from them. Each check is a
// property that holds by the design of the code under test, not a copy of it: where a reference is needed it
// is written independently (a well-formedness table for UTF-8, a digit-by-digit integer reader, the C
// library's strtod for decimal texts in the "C" locale the fuzzer runs in).
#include "platform/sys/Encoding.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/NumberText.h"
#include "platform/sys/StringList.h"
#include "platform/sys/Strings.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string Printable(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

[[noreturn]] void Fail(const char *what, std::string_view input, std::string_view got = {}) {
    std::fprintf(stderr, "%s\ninput: \"%s\"\ngot:   \"%s\"\n", what, Printable(input).c_str(),
                 Printable(got).c_str());
    std::abort();
}

void Check(bool ok, const char *what, std::string_view input, std::string_view got = {}) {
    if (!ok)
        Fail(what, input, got);
}

// ---- UTF-8 ------------------------------------------------------------------------------------------------

// Length of the well-formed UTF-8 sequence at `pos` after the table of well-formed byte sequences of the
// Unicode standard (which excludes overlong forms, surrogates and values past U+10FFFF), or 0.
size_t WellFormedLength(std::string_view s, size_t pos) {
    const auto at = [&](size_t i) { return i < s.size() ? static_cast<uint8_t>(s[i]) : 0x100u; };
    const unsigned b0 = at(pos);
    const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    if (b0 <= 0x7F)
        return 1;
    if (in(b0, 0xC2, 0xDF))
        return in(at(pos + 1), 0x80, 0xBF) ? 2 : 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0)
        lo = 0xA0;
    else if (b0 == 0xED)
        hi = 0x9F;
    if (in(b0, 0xE0, 0xEF))
        return in(at(pos + 1), lo, hi) && in(at(pos + 2), 0x80, 0xBF) ? 3 : 0;
    if (b0 == 0xF0)
        lo = 0x90;
    else if (b0 == 0xF4)
        hi = 0x8F;
    if (in(b0, 0xF0, 0xF4))
        return in(at(pos + 1), lo, hi) && in(at(pos + 2), 0x80, 0xBF) && in(at(pos + 3), 0x80, 0xBF) ? 4 : 0;
    return 0;
}

bool ReferenceValid(std::string_view s) {
    for (size_t pos = 0; pos < s.size();) {
        const size_t n = WellFormedLength(s, pos);
        if (n == 0)
            return false;
        pos += n;
    }
    return true;
}

// Text in UTF-8 goes to UTF-16 and back: invalid bytes become U+FFFD (so the result is always valid), and a
// valid text is its own image because decoding never yields a surrogate and every code point has exactly one
// UTF-16 form. The UTF-16 size is what Utf16Length counts, since both read the text code point by code
// point with the same replacement rule.
void CheckUtf8(std::string_view s) {
    const bool valid = sys::IsValidUtf8(s);
    Check(valid == ReferenceValid(s), "IsValidUtf8 disagrees with the well-formedness table", s);

    // A strict decode step either takes a whole well-formed sequence or fails without moving; the lenient
    // one takes the same sequence or skips exactly one byte as U+FFFD.
    std::string rebuilt;
    for (size_t pos = 0; pos < s.size();) {
        size_t strict = pos;
        char32_t cp = 0;
        const bool ok = sys::DecodeUtf8(s, strict, cp);
        const size_t expected = WellFormedLength(s, pos);
        Check(ok == (expected != 0), "DecodeUtf8 disagrees with the well-formedness table", s.substr(pos));
        Check(strict == pos + expected, "DecodeUtf8 moved by the wrong length", s.substr(pos));
        size_t lenient = pos;
        const char32_t next = sys::NextCodePoint(s, lenient);
        Check(lenient == (ok ? strict : pos + 1), "NextCodePoint moved by the wrong length", s.substr(pos));
        Check(ok ? next == cp : next == sys::ReplacementChar, "NextCodePoint read another character",
              s.substr(pos));
        if (ok) {
            std::string one;
            sys::AppendUtf8(one, cp);
            Check(one == s.substr(pos, expected), "AppendUtf8 does not give back the decoded bytes", s);
        }
        sys::AppendUtf8(rebuilt, next);
        pos = lenient;
    }

    const std::u16string utf16 = sys::Utf8ToUtf16(s);
    const std::string back = sys::Utf16ToUtf8(utf16);
    Check(sys::Utf16Length(s) == utf16.size(), "Utf16Length differs from the UTF-16 size", s);
    Check(ReferenceValid(back), "UTF-8 through UTF-16 gives invalid UTF-8", s, back);
    Check(back == rebuilt, "UTF-8 through UTF-16 differs from the text read code point by code point", s, back);
    if (valid)
        Check(back == s, "valid UTF-8 changes through UTF-16", s, back);
}

// Arbitrary UTF-16 units to UTF-8: always valid UTF-8; reading it again gives the units back with only the
// lone surrogates (which UTF-8 cannot hold) turned into U+FFFD.
void CheckUtf16(const std::u16string &units) {
    const std::string utf8 = sys::Utf16ToUtf8(units);
    Check(ReferenceValid(utf8), "UTF-16 to UTF-8 gives invalid UTF-8", utf8);
    std::u16string expected;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            expected.push_back(u);
            expected.push_back(units[++i]);
        } else {
            expected.push_back(u >= 0xD800 && u <= 0xDFFF ? u'\xFFFD' : u);
        }
    }
    Check(sys::Utf8ToUtf16(utf8) == expected, "UTF-16 through UTF-8 changes more than lone surrogates", utf8);
}

// ---- Encodings -----------------------------------------------------------------------------------------------

std::string_view AsText(const sys::TBytes &bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

bool IsAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

void CheckEncodings(std::string_view s, const sys::TBytes &bytes) {
    const auto *raw = bytes.data();
    const std::string lenient = sys::Utf16ToUtf8(sys::Utf8ToUtf16(s));
    const size_t units = sys::Utf16Length(s);

    // The Unicode encodings hold every code point, so text written by them reads back as the text in its
    // lenient reading (itself for valid UTF-8). The byte counts stay within the announced bounds.
    for (const sys::TEncoding *encoding :
         {&sys::TEncoding::UTF8(), &sys::TEncoding::Unicode(), &sys::TEncoding::BigEndianUnicode()}) {
        const sys::TBytes written = encoding->GetBytes(s);
        Check(encoding->GetString(written) == lenient, "text written by an encoding does not read back", s,
              encoding->EncodingName());
        Check(written.size() <= encoding->GetMaxByteCount(units), "more bytes than GetMaxByteCount", s);
        Check(encoding->GetChars(written.data(), written.size()) == sys::Utf8ToUtf16(lenient),
              "GetChars of written text differs from its UTF-16", s);
    }

    // Strict UTF-8 reads exactly the valid byte strings, unchanged.
    const auto &utf8 = sys::TEncoding::UTF8();
    const bool valid = sys::IsValidUtf8(AsText(bytes));
    try {
        const std::string text = utf8.GetString(bytes);
        Check(valid && text == AsText(bytes), "UTF-8 GetString accepts or changes bytes", AsText(bytes), text);
        const std::u16string chars = utf8.GetChars(raw, bytes.size());
        Check(chars == sys::Utf8ToUtf16(text), "UTF-8 GetChars differs from the text's UTF-16", text);
        Check(chars.size() <= utf8.GetMaxCharCount(bytes.size()), "more units than GetMaxCharCount", text);
    } catch (const sys::EEncodingError &) {
        Check(!valid, "UTF-8 GetString refuses valid bytes", AsText(bytes));
    }

    // UTF-16 reads any bytes: one unit per pair plus U+FFFD for an odd byte, lone surrogates kept by
    // GetChars; writing those units again gives the bytes back when their count is even.
    for (const sys::TEncoding *encoding : {&sys::TEncoding::Unicode(), &sys::TEncoding::BigEndianUnicode()}) {
        const std::u16string chars = encoding->GetChars(raw, bytes.size());
        Check(chars.size() == (bytes.size() + 1) / 2, "UTF-16 GetChars gives the wrong count", AsText(bytes));
        Check(chars.size() <= encoding->GetMaxCharCount(bytes.size()), "more units than GetMaxCharCount",
              AsText(bytes));
        const std::string text = encoding->GetString(bytes);
        Check(ReferenceValid(text), "UTF-16 GetString gives invalid UTF-8", AsText(bytes), text);
        Check(text == sys::Utf16ToUtf8(chars), "UTF-16 GetString differs from its GetChars", AsText(bytes));
        if (bytes.size() % 2 == 0) {
            bool surrogate = false;
            for (char16_t u : chars)
                surrogate = surrogate || (u >= 0xD800 && u <= 0xDFFF);
            if (!surrogate)
                Check(encoding->GetBytes(text) == bytes, "UTF-16 bytes do not survive a read and a write",
                      AsText(bytes));
        }
    }

    // ASCII: one byte per UTF-16 unit, '?' for the rest; ASCII text survives, any bytes read as ASCII.
    const auto &ascii = sys::TEncoding::ASCII();
    const sys::TBytes asciiBytes = ascii.GetBytes(s);
    Check(asciiBytes.size() == units, "ASCII writes other than one byte per UTF-16 unit", s);
    Check(IsAscii(AsText(asciiBytes)), "ASCII writes a byte above 0x7F", s);
    if (IsAscii(s))
        Check(ascii.GetString(asciiBytes) == s, "ASCII text does not survive ASCII", s);
    const std::string asciiText = ascii.GetString(bytes);
    Check(asciiText.size() == bytes.size() && IsAscii(asciiText), "ASCII reads other than one ASCII byte each",
          AsText(bytes), asciiText);

    // Code page 437 maps its 256 bytes to 256 distinct characters, so any bytes read and written again come
    // back unchanged.
    const auto &cp437 = sys::TEncoding::GetEncoding(437);
    const std::string oem = cp437.GetString(bytes);
    Check(cp437.GetBytes(oem) == bytes, "code page 437 bytes do not survive a read and a write", AsText(bytes),
          oem);

    // A detected mark is the encoding's preamble at the start; no mark means none of them is there.
    size_t length = 99;
    const sys::TEncoding *detected = sys::TEncoding::DetectFromBOM(bytes, length);
    if (detected) {
        const sys::TBytes mark = detected->GetPreamble();
        Check(length == mark.size() && bytes.size() >= mark.size() &&
                  std::equal(mark.begin(), mark.end(), bytes.begin()),
              "DetectFromBOM reports a mark that is not there", AsText(bytes));
    } else {
        Check(length == 0, "DetectFromBOM gives a length without an encoding", AsText(bytes));
        for (const sys::TEncoding *encoding :
             {&sys::TEncoding::UTF8(), &sys::TEncoding::Unicode(), &sys::TEncoding::BigEndianUnicode()}) {
            const sys::TBytes mark = encoding->GetPreamble();
            Check(bytes.size() < mark.size() || !std::equal(mark.begin(), mark.end(), bytes.begin()),
                  "DetectFromBOM misses a mark", AsText(bytes));
        }
    }
}

void CheckEncodingRange(FuzzedDataProvider &fdp, const sys::TBytes &bytes) {
    const size_t index = fdp.ConsumeIntegralInRange<size_t>(0, bytes.size() + 2);
    const size_t count = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<size_t>(0, bytes.size() + 2)
                                           : std::numeric_limits<size_t>::max() - fdp.ConsumeIntegral<uint8_t>();
    const bool inside = index <= bytes.size() && count <= bytes.size() - index;
    try {
        const std::string text = sys::TEncoding::ASCII().GetString(bytes, index, count);
        Check(inside && text.size() == count, "GetString reads a range outside the bytes", AsText(bytes));
    } catch (const sys::EArgumentOutOfRangeException &) {
        Check(!inside, "GetString refuses a range inside the bytes", AsText(bytes));
    }
}

// ---- String list and blanks --------------------------------------------------------------------------------

// Text ends every line with CR LF and reading splits at CR LF, CR or LF with no empty line for a final
// break, so lines read from any text come back from their own Text, and that Text is stable.
void CheckStringList(std::string_view s, FuzzedDataProvider &fdp) {
    sys::TStringList list;
    list.SetText(s);
    for (const auto &line : list)
        Check(line.find_first_of("\r\n") == std::string::npos, "a line holds a line break", s, line);
    const std::string text = list.Text();
    sys::TStringList again;
    again.SetText(text);
    Check(again.Items() == list.Items(), "lines change through Text", s, text);
    Check(again.Text() == text, "Text changes after one more read", s, again.Text());

    // Comma text quotes what would otherwise separate or be trimmed, so any lines come back from it.
    sys::TStringList comma;
    comma.SetCommaText(list.CommaText());
    Check(comma.Items() == list.Items(), "lines change through CommaText", s, list.CommaText());

    // The same with a chosen delimiter and quote.
    const char delimiter = static_cast<char>(fdp.ConsumeIntegralInRange<int>('!', '~'));
    const char quote = static_cast<char>(fdp.ConsumeIntegralInRange<int>('!', '~'));
    if (delimiter != quote) {
        sys::TStringList delimited;
        delimited.Delimiter = delimiter;
        delimited.QuoteChar = quote;
        list.Delimiter = delimiter;
        list.QuoteChar = quote;
        delimited.SetDelimitedText(list.DelimitedText());
        Check(delimited.Items() == list.Items(), "lines change through DelimitedText", s,
              list.DelimitedText());
    }
}

bool Blank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// Trimming removes exactly the blank bytes at the ends: the result is a piece of the text with no blank at
// its ends, and all that was cut is blank.
void CheckTrim(std::string_view s) {
    const std::string left = sys::TrimLeft(s);
    const std::string right = sys::TrimRight(s);
    const std::string both = sys::Trim(s);
    Check(s.ends_with(left) && (left.empty() || !Blank(left.front())), "TrimLeft keeps a blank", s, left);
    Check(s.starts_with(right) && (right.empty() || !Blank(right.back())), "TrimRight keeps a blank", s, right);
    for (size_t i = 0; i < s.size() - left.size(); ++i)
        Check(Blank(s[i]), "TrimLeft cuts a character", s, left);
    for (size_t i = right.size(); i < s.size(); ++i)
        Check(Blank(s[i]), "TrimRight cuts a character", s, right);
    Check(both == sys::TrimRight(left) && both == sys::TrimLeft(right), "Trim differs from both sides", s, both);

    // Case mapping touches only ASCII letters.
    const std::string upper = sys::UpperCase(s);
    const std::string lower = sys::LowerCase(s);
    Check(upper.size() == s.size() && lower.size() == s.size(), "case mapping changes the length", s);
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        Check(letter || (upper[i] == c && lower[i] == c), "case mapping changes a non-letter", s);
    }
    Check(sys::SameText(upper, lower) && sys::CompareText(s, upper) == 0, "CompareText sees case", s);
}

// ---- Numbers --------------------------------------------------------------------------------------------------

// A reference reader for the integer texts: sign, then decimal digits or '$'/"0x"/"0X" and hex digits,
// nothing else. `magnitude` saturates past 2^64.
struct IntText {
    bool ok = false;
    bool negative = false;
    bool hex = false;
    bool overflow = false;
    unsigned __int128 magnitude = 0;
};

IntText ReadIntText(std::string_view s) {
    IntText r;
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        r.negative = s[i++] == '-';
    if (i < s.size() && s[i] == '$') {
        r.hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        r.hex = true;
        i += 2;
    }
    if (i == s.size())
        return r;
    for (; i < s.size(); ++i) {
        const int d = r.hex ? sys::HexDigitValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0)
            return r;
        r.magnitude = r.magnitude * (r.hex ? 16 : 10) + static_cast<unsigned>(d);
        if (r.magnitude > (static_cast<unsigned __int128>(1) << 64)) {
            r.overflow = true;
            r.magnitude = static_cast<unsigned __int128>(1) << 64;
        }
    }
    r.ok = true;
    return r;
}

// Integer texts are read exactly or refused: a decimal value must fit its type; a hexadecimal one without a
// sign may fill every bit of the type (so "$FFFFFFFF" is -1 as 32 bits) but no more.
void CheckIntText(std::string_view s) {
    const IntText ref = ReadIntText(s);
    const unsigned __int128 limit64 = static_cast<unsigned __int128>(1) << 63;
    int64_t v64 = 0;
    const bool ok64 = sys::TryStrToInt64(s, v64);
    bool fits64 = ref.ok && !ref.overflow;
    if (fits64)
        fits64 = ref.negative ? ref.magnitude <= limit64
                              : ref.magnitude < (ref.hex ? limit64 * 2 : limit64);
    Check(ok64 == fits64, "TryStrToInt64 accepts or refuses wrongly", s, ok64 ? sys::IntToStr(v64) : "");
    if (ok64) {
        const auto bits = static_cast<uint64_t>(ref.negative ? -ref.magnitude : ref.magnitude);
        Check(static_cast<uint64_t>(v64) == bits, "TryStrToInt64 reads another value", s, sys::IntToStr(v64));
    }
    int32_t v32 = 0;
    const bool ok32 = sys::TryStrToInt(s, v32);
    bool fits32 = ref.ok && !ref.overflow;
    const unsigned __int128 limit32 = static_cast<unsigned __int128>(1) << 31;
    if (fits32)
        fits32 = ref.negative ? ref.magnitude <= limit32 : ref.magnitude < (ref.hex ? limit32 * 2 : limit32);
    Check(ok32 == fits32, "TryStrToInt accepts or refuses wrongly", s, ok32 ? sys::IntToStr(v32) : "");
    if (ok32) {
        const auto bits = static_cast<uint32_t>(ref.negative ? -ref.magnitude : ref.magnitude);
        Check(static_cast<uint32_t>(v32) == bits, "TryStrToInt reads another value", s, sys::IntToStr(v32));
    }
}

// Every integer's text reads back as that integer, in decimal and in hexadecimal.
void CheckIntRoundTrip(int64_t i64, int32_t i32) {
    int64_t r64 = 0;
    int32_t r32 = 0;
    const std::string t64 = sys::IntToStr(i64);
    Check(sys::TryStrToInt64(t64, r64) && r64 == i64, "an int64 text does not read back", t64);
    const std::string t32 = sys::IntToStr(i32);
    Check(sys::TryStrToInt(t32, r32) && r32 == i32 && sys::StrToInt(t32) == i32, "an int32 text does not read back",
          t32);
    const std::string h64 = "$" + sys::IntToHex(static_cast<uint64_t>(i64));
    Check(sys::TryStrToInt64(h64, r64) && r64 == i64, "an int64 hex text does not read back", h64);
    const std::string h32 = "0x" + sys::IntToHex(static_cast<uint32_t>(i32), 8);
    Check(sys::TryStrToInt(h32, r32) && r32 == i32, "an int32 hex text does not read back", h32);
}

// The decimal float grammar: [+-] digits [. digits] or [+-] . digits, then [eE [+-] digits].
bool IsFloatText(std::string_view s) {
    size_t i = 0;
    const auto digits = [&] {
        const size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        return i - from;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    size_t mantissa = digits();
    if (i < s.size() && s[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == s.size();
}

std::string_view TrimSpaceTab(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A float text is read as strtod reads it, surrounded by spaces or tabs at most; one that is not a decimal
// number, or whose value is beyond the double range, is refused (a value too small reads as zero).
void CheckFloatText(std::string_view s) {
    double value = 0;
    const bool ok = sys::TryStrToFloat(s, value);
    const std::string_view core = TrimSpaceTab(s);
    if (!IsFloatText(core)) {
        Check(!ok, "TryStrToFloat accepts a text that is no number", s);
        return;
    }
    const std::string z(core);
    errno = 0;
    const double expected = std::strtod(z.c_str(), nullptr);
    if (std::isinf(expected)) {
        Check(!ok, "TryStrToFloat accepts a value beyond the double range", s);
        return;
    }
    Check(ok, "TryStrToFloat refuses a number", s);
    Check((value == expected && std::signbit(value) == std::signbit(expected)) || (value == 0 && expected == 0),
          "TryStrToFloat reads another value", s, sys::FloatToStr(value, 17));
}

// Whether a decimal text lies beyond the double range. Rounding to few digits carries the last values below
// the largest double past it ("1.79769313486232E308"); such texts are written on purpose, as the platform
// does, and callers that must read them back (the JSON writer) ask for 17 digits there.
bool BeyondRange(const std::string &text) {
    return std::isinf(std::strtod(text.c_str(), nullptr));
}

// FloatToStr keeps 15 significant digits: its text reads back within that rounding unless it rounded past
// the largest double, and the value read gives the same text again (15 digits survive a double). With 17
// digits the value is exact.
void CheckFloatRoundTrip(double d) {
    const std::string text = sys::FloatToStr(d);
    if (!std::isfinite(d))
        return;
    const std::string exact = sys::FloatToStr(d, 17);
    double back = 0;
    Check(sys::TryStrToFloat(exact, back) && back == d, "a 17-digit FloatToStr text is not exact", exact);
    if (!sys::TryStrToFloat(text, back)) {
        Check(BeyondRange(text), "a FloatToStr text does not read back", text);
        return;
    }
    Check(std::fabs(back - d) <= std::fabs(d) * 1e-14, "a FloatToStr text reads back too far", text,
          sys::FloatToStr(back, 17));
    if (std::fabs(d) >= std::numeric_limits<double>::min())
        Check(sys::FloatToStr(back) == text, "a FloatToStr text changes through its value", text,
              sys::FloatToStr(back));
}

// Fixed texts: FloatToStrF and the equivalent FormatFloat picture round the same exact value the same way,
// and the text reads back within half a unit of its last decimal.
void CheckFixed(double d, int decimals, const std::string &pattern) {
    const std::string fixed = sys::FloatToStrF(d, decimals);
    const std::string picture = decimals > 0 ? "0." + std::string(static_cast<size_t>(decimals), '0') : "0";
    const std::string pictured = sys::FormatFloat(picture, d);
    Check(fixed == pictured, "FloatToStrF differs from its FormatFloat picture", fixed, pictured);
    const std::string grouped = sys::FloatToStrF(d, 2, true);
    Check(grouped == sys::FormatFloat("#,##0.00", d), "grouped FloatToStrF differs from its picture", grouped,
          sys::FormatFloat("#,##0.00", d));
    if (!std::isfinite(d))
        return;
    double back = 0;
    Check(sys::TryStrToFloat(fixed, back), "a FloatToStrF text does not read back", fixed);
    Check(std::fabs(back - d) <= 0.5 * std::pow(10.0, -decimals) + std::fabs(d) * 1e-15,
          "a FloatToStrF text reads back too far", fixed);
    // A scientific picture keeps `decimals` digits after the mantissa's first one, so the text reads back
    // within half a unit of the last of them, relative to the value, unless it rounded past the largest double.
    if (decimals <= 20 && std::fabs(d) >= std::numeric_limits<double>::min()) {
        const std::string scientific =
            sys::FormatFloat("0." + std::string(static_cast<size_t>(decimals), '0') + "E+00", d);
        if (!sys::TryStrToFloat(scientific, back))
            Check(BeyondRange(scientific), "a scientific picture does not read back", scientific);
        else
            Check(std::fabs(back - d) <= std::fabs(d) * (0.5 * std::pow(10.0, -decimals) + 1e-15),
                  "a scientific picture reads back too far", scientific, sys::FloatToStr(d, 17));
    }
    // Any picture must at least be formatted without a fault.
    (void)sys::FormatFloat(pattern, d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view s(reinterpret_cast<const char *>(data), size);
    const sys::TBytes bytes(data, data + size);

    CheckUtf8(s);
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    CheckUtf16(units);
    CheckEncodings(s, bytes);
    CheckTrim(s);
    CheckIntText(s);
    CheckFloatText(s);

    FuzzedDataProvider fdp(data, size);
    CheckEncodingRange(fdp, bytes);
    CheckStringList(s, fdp);
    CheckIntRoundTrip(fdp.ConsumeIntegral<int64_t>(), fdp.ConsumeIntegral<int32_t>());
    const double d = fdp.ConsumeBool() ? fdp.ConsumeFloatingPoint<double>()
                                       : std::bit_cast<double>(fdp.ConsumeIntegral<uint64_t>());
    CheckFloatRoundTrip(d);
    const int decimals = fdp.ConsumeIntegralInRange<int>(0, 120);
    CheckFixed(d, decimals, fdp.ConsumeRandomLengthString(64));
    return 0;
}
