/*
 * Escapes and restores text byte by byte, so a multi-byte UTF-8 character becomes several %XX
 * groups. Decoding undoes encoding exactly, because a literal '+' or '%' is itself escaped.
 */
#include "platform/sys/NetEncoding.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/Strings.h"

namespace sys {

namespace {

// Bytes from 0x80 up match no range and are escaped.
bool Unreserved(unsigned char c) noexcept {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '-':
    case '.':
    case '@':
    case '_':
        return true;
    default:
        return false;
    }
}

} // namespace

std::string URLEncode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and the shift below would
        // index outside `digits`.
        const auto c = static_cast<unsigned char>(ch);
        if (Unreserved(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
    }
    return out;
}

std::string URLDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Digits missing at the end count as invalid, so "%4" raises instead of reading past
            // the text.
            const int hi = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                throw EConvertError(
                    Format(texts::SInvalidURLEncodedChar, text.substr(i, 3), static_cast<int>(i)));
            // "%41" gives 4 << 4 | 1 = 0x41, 'A'.
            out += static_cast<char>(hi << 4 | lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace sys
