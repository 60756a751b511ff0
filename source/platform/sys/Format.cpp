/*
 * Expands a format text in a single walk: ordinary characters are copied through, and each '%'
 * specifier is parsed, matched with an argument, rendered by its type letter and padded to its
 * width. The position in the text and the index of the next argument are shared between the walk
 * and a small number reader that moves them on, so the parts of a specifier must be read in the
 * order of the grammar. Any mismatch throws EConvertError quoting the whole format, and the output
 * built so far is dropped.
 */
#include "platform/sys/Format.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/NumberText.h"

#include <cstdio>
#include <vector>

namespace sys {
namespace {

constexpr const char* SInvalidFormat = "Format '%s' invalid or incompatible with argument";
constexpr const char* SArgumentMissing = "No argument for format '%s'";

// `text` must contain "%s": without it the replace would start at npos and throw std::out_of_range
// instead of EConvertError.
[[noreturn]] void Fail(const char* text, std::string_view format) {
    std::string msg = text;
    const auto at = msg.find("%s");
    msg.replace(at, 2, std::string(format));
    throw EConvertError(msg);
}

// Lets snprintf do the rounding, then rebuilds the exponent: 1234.5 with precision 3 prints as
// "1.23E+03" and leaves as "1.23E+003". A precision outside 1 to 17 falls back to 15.
std::string Scientific(double v, int precision) {
    // The platform's form: mantissa with `precision` significant digits, "E", sign, at least three digits.
    if (precision <= 0 || precision > 17)
        precision = 15;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*E", precision - 1, v);
    std::string s(buf);
    const auto e = s.find('E');
    // Infinity and NaN print without an 'E' and go back as they are.
    if (e == std::string::npos)
        return s;
    std::string mantissa = s.substr(0, e);
    char sign = s[e + 1];
    std::string exp = s.substr(e + 2);
    while (exp.size() < 3)
        exp.insert(exp.begin(), '0');
    return mantissa + "E" + sign + exp;
}

} // namespace

std::string FormatV(std::string_view format, std::initializer_list<FormatArg> argList) {
    // An initializer_list has no indexing, hence the copy. FormatArg's copy constructor points a
    // char's view at the copy's own storage; other text is still borrowed from the caller.
    const std::vector<FormatArg> args(argList);
    std::string out;
    // Zero-based. An explicit index moves it for the specifiers that follow too: "%1:s %s" takes
    // arguments 1 and 2.
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (++i >= format.size())
            Fail(SInvalidFormat, format);
        if (format[i] == '%') {
            out.push_back('%');
            continue;
        }
        // [index:][-][width][.precision]type; width and precision may be '*'.
        auto readNumber = [&](int& value) -> bool {
            if (format[i] == '*') {
                if (next >= args.size() || args[next].kind != FormatArg::Kind::Int)
                    Fail(SInvalidFormat, format);
                value = static_cast<int>(args[next++].i);
                ++i;
                return true;
            }
            bool any = false;
            value = 0;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                value = value * 10 + (format[i] - '0');
                ++i;
                any = true;
            }
            return any;
        };
        int number = 0;
        // Digits may be an index or a width, which only a following ':' tells. In "%8d" there is
        // none, so the walk returns here and reads the 8 again as the width.
        const size_t mark = i;
        if (readNumber(number) && i < format.size() && format[i] == ':') {
            next = static_cast<size_t>(number);
            ++i;
        } else {
            i = mark;
        }
        bool left = false;
        if (i < format.size() && format[i] == '-') {
            left = true;
            ++i;
        }
        // -1 means not given, so each type can choose its own default; a bare '.' gives precision
        // 0 instead.
        int width = -1, precision = -1;
        if (i < format.size() && !readNumber(width))
            width = -1;
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (!readNumber(precision))
                precision = 0;
        }
        if (i >= format.size())
            Fail(SInvalidFormat, format);
        const char type = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
        const bool upper = format[i] == 'X';
        // Checked before the type letter, so an unknown letter with no argument left is reported
        // as a missing argument.
        if (next >= args.size())
            Fail(SArgumentMissing, format);
        const FormatArg& a = args[next++];
        const bool isInt = a.kind == FormatArg::Kind::Int || a.kind == FormatArg::Kind::UInt;
        std::string piece;
        switch (type) {
        // The argument's kind decides the sign, not the letter: "%u" with -5 gives "-5".
        case 'd':
        case 'u': {
            if (!isInt)
                Fail(SInvalidFormat, format);
            bool negative = false;
            std::string digits;
            if (a.kind == FormatArg::Kind::Int) {
                // Subtracting from zero in unsigned arithmetic also gives the magnitude of the
                // lowest int64_t, whose plain negation would overflow.
                negative = a.i < 0;
                digits = UIntToStr(negative ? static_cast<uint64_t>(0) - static_cast<uint64_t>(a.i)
                                            : static_cast<uint64_t>(a.i));
            } else {
                digits = UIntToStr(a.u);
            }
            // Precision is a minimum digit count without the sign: "%.3d" with -5 gives "-005".
            while (precision > 0 && static_cast<int>(digits.size()) < precision)
                digits.insert(digits.begin(), '0');
            piece = (negative ? "-" : "") + digits;
            break;
        }
        case 'x': {
            if (!isInt)
                Fail(SInvalidFormat, format);
            uint64_t v = a.kind == FormatArg::Kind::Int ? static_cast<uint64_t>(a.i) : a.u;
            piece = IntToHex(v, precision > 0 ? precision : 0);
            if (!upper) {
                // The platform prints hexadecimal in upper case whatever the letter's case.
            }
            break;
        }
        case 'p': {
            // Fail never returns; the 0 after it only gives the expression a value of a usable
            // type.
            uint64_t v = a.kind == FormatArg::Kind::Pointer ? reinterpret_cast<uintptr_t>(a.p)
                         : isInt ? (a.kind == FormatArg::Kind::Int ? static_cast<uint64_t>(a.i) : a.u)
                                 : (Fail(SInvalidFormat, format), 0);
            piece = IntToHex(v, 16);
            break;
        }
        case 'f':
        case 'n':
        case 'm':
        case 'e':
        case 'g': {
            double v;
            // Integers are not converted: "%f" needs 3.0, not 3.
            if (a.kind == FormatArg::Kind::Float)
                v = a.f;
            else
                Fail(SInvalidFormat, format);
            if (type == 'f')
                piece = FloatToStrF(v, precision < 0 ? 2 : precision, false);
            else if (type == 'n')
                piece = FloatToStrF(v, precision < 0 ? 2 : precision, true);
            else if (type == 'm')
                piece = "$" + FloatToStrF(v, precision < 0 ? 2 : precision, true);
            else if (type == 'e')
                piece = Scientific(v, precision < 0 ? 15 : precision);
            else
                piece = FloatToStr(v, precision < 0 ? 15 : precision);
            break;
        }
        case 's': {
            if (a.kind != FormatArg::Kind::Text)
                Fail(SInvalidFormat, format);
            piece = std::string(a.s);
            // Precision cuts text by bytes, not characters.
            if (precision >= 0 && static_cast<int>(piece.size()) > precision)
                piece.resize(static_cast<size_t>(precision));
            break;
        }
        default:
            Fail(SInvalidFormat, format);
        }
        // Width only pads, with blanks, and never cuts: "%5d" with 42 gives three blanks and "42",
        // "%-5d" puts the blanks after it.
        if (width > 0 && static_cast<int>(piece.size()) < width) {
            const std::string pad(static_cast<size_t>(width) - piece.size(), ' ');
            piece = left ? piece + pad : pad + piece;
        }
        out += piece;
    }
    return out;
}

} // namespace sys
