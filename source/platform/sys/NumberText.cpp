/*
 * Turns numbers into text and text into numbers on top of std::to_chars and std::from_chars.
 * Floating-point formatting rounds once, on the exact binary value, and then only rearranges the
 * decimal digits as characters, so no second rounding can creep in. Parsing is layered: the Try*
 * functions do the work and report failure by their result, and the raising and defaulting forms
 * wrap them through two shared templates. Nothing is kept between calls. The rounding and
 * comparison helpers at the end work on the floating-point values directly.
 */
#include "platform/sys/NumberText.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sys {
namespace {

// Digits and decimal exponent of |value| rounded to `digits` significant digits (ties to even on the
// exact binary value): value ~= 0.d1d2d3... * 10^exponent10 with d1 != 0.
struct Decimal {
    std::string digits; // without trailing zeros, at least one digit
    int exponent = 0;   // position of the decimal point relative to the first digit
};

// `value` must be finite and not zero; FormatFloat sorts the other cases out first. The sign is
// dropped and left to the caller. 1234.5 at three significant digits prints as "1.23e+03", which
// becomes digits "123" and exponent 3 + 1 = 4, that is 0.123 * 10^4.
Decimal ToDecimal(double value, int significant) {
    // The 32 extra characters cover the point, the 'e' and the exponent, so to_chars cannot run
    // out of room.
    std::string buf(32 + static_cast<size_t>(std::max(0, significant)), '\0');
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value),
                             std::chars_format::scientific, std::max(0, significant - 1));
    std::string_view text(buf.data(), static_cast<size_t>(res.ptr - buf.data()));
    const auto e = text.find('e');
    Decimal d;
    for (char c : text.substr(0, e))
        if (c != '.')
            d.digits.push_back(c);
    // The scientific form has its point after the first digit, this record before it, hence the +
    // 1.
    d.exponent = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
    while (d.digits.size() > 1 && d.digits.back() == '0')
        d.digits.pop_back();
    return d;
}

// Takes bare digits without sign or point. A comma follows a digit when the number of digits still
// to come is a multiple of three: in "1234567" six remain after the 1 and three after the 4,
// giving "1,234,567".
std::string Group(const std::string &integral) {
    std::string out;
    const size_t n = integral.size();
    for (size_t i = 0; i < n; ++i) {
        out.push_back(integral[i]);
        const size_t rest = n - i - 1;
        if (rest > 0 && rest % 3 == 0)
            out.push_back(',');
    }
    return out;
}

// Works on the absolute value of a finite number. The sign is left to the caller, who can tell
// only from the rounded digits whether one is still wanted.
std::string FixedDigits(double value, int decimals) {
    // A double has at most 309 integral digits and 1074 fractional ones; decimals past those are zeros.
    constexpr int kExactDecimals = 1074;
    decimals = std::max(0, decimals);
    const int computed = std::min(decimals, kExactDecimals);
    // 312 characters hold the 309 integral digits and the point.
    std::string out(312 + static_cast<size_t>(computed), '\0');
    auto res = std::to_chars(out.data(), out.data() + out.size(), std::fabs(value), std::chars_format::fixed,
                             computed);
    out.resize(static_cast<size_t>(res.ptr - out.data()));
    out.append(static_cast<size_t>(decimals - computed), '0');
    return out;
}

// Tells the formatters that a value was rounded to zero and must lose its minus sign. Commas are
// let through because FormatFloat asks after grouping; an empty text counts as zero too.
bool IsAllZeroDigits(const std::string &s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == '0' || c == '.' || c == ','; });
}

// The raising form of a Try* parser: EConvertError with `message` filled with the text.
template <class T, class TryParse>
T ParseOrRaise(std::string_view text, TryParse tryParse, const char *message) {
    // Starts uninitialised and is read only after the parser returned true, so a parser has to set
    // it on every success.
    T value;
    if (!tryParse(text, value))
        throw EConvertError(Format(message, std::string(text)));
    return value;
}

// T is deduced from the fallback, which must therefore have exactly the type the parser writes to.
template <class T, class TryParse> T ParseOrDefault(std::string_view text, TryParse tryParse, T fallback) {
    T value;
    return tryParse(text, value) ? value : fallback;
}

// Strips blanks and tabs only; a line break stays and makes the parse fail. The result is a view
// into the caller's text.
std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Whether a decimal number text (digits, point, exponent) that is out of the double range is so by being too
// large rather than too small. Its order of magnitude decides, not the exponent's sign alone: "1000e-1" with
// four hundred zeros overflows and "0.0001" with four hundred zeros underflows, neither with an exponent
// that tells. Both sides of the range are hundreds of orders away from 1, so the order's sign is enough.
bool BeyondOne(std::string_view text) {
    const auto e = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, e);
    const auto dot = mantissa.find('.');
    const std::string_view integral = mantissa.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
    // value = 0.ddd * 10^order, counting from the first nonzero digit
    int64_t order = 0;
    if (const auto lead = integral.find_first_not_of('0'); lead != std::string_view::npos) {
        // Leading zeros do not count: "0012" has order 2.
        order = static_cast<int64_t>(integral.size() - lead);
    } else {
        const auto first = fraction.find_first_not_of('0');
        if (first == std::string_view::npos)
            return false;
        // "0.00012" has three zeros before its first nonzero digit, so its order is -3: 0.12 *
        // 10^-3.
        order = -static_cast<int64_t>(first);
    }
    if (e != std::string_view::npos) {
        std::string_view exponent = text.substr(e + 1);
        const bool negative = !exponent.empty() && exponent.front() == '-';
        if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+'))
            exponent.remove_prefix(1);
        int64_t magnitude = 0;
        // The cap keeps a very long exponent from overflowing the multiplication, while 2^40 still
        // outweighs the order of any mantissa of realistic length.
        for (char c : exponent)
            magnitude = std::min<int64_t>(magnitude * 10 + (c - '0'), int64_t{1} << 40);
        order += negative ? -magnitude : magnitude;
    }
    return order > 0;
}

} // namespace

// Writes to `out` without a terminator and returns the length. The value is rounded to scientific
// digits, trailing zeros are dropped, and the exponent picks the layout. With a precision of 15,
// 1e15 gives "1E15", 0.00001 stays "0.00001" and 0.000001 gives "1E-6".
size_t FloatChars(char *out, double value, int precision) {
    const auto put = [out](std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        return text.size();
    };
    if (std::isnan(value))
        return put("NAN");
    if (std::isinf(value))
        return put(value > 0 ? "INF" : "-INF");
    // Negative zero is caught here as well, so it prints without a sign.
    if (value == 0.0)
        return put("0");
    // 17 significant digits tell any two doubles apart; the upper limit also keeps the digits
    // within the local buffers below.
    precision = std::clamp(precision, 1, 17);
    // Rounded once to `precision` significant digits by the exact binary value: "d.ddde-XX".
    char sci[48];
    const auto res =
        std::to_chars(sci, sci + sizeof(sci), std::fabs(value), std::chars_format::scientific, precision - 1);
    const char *e = std::find(sci, res.ptr, 'e');
    char digits[20];
    size_t count = 0;
    for (const char *c = sci; c < e; ++c)
        if (*c != '.')
            digits[count++] = *c;
    while (count > 1 && digits[count - 1] == '0')
        --count;
    int exp10 = 0; // value = d.ddd * 10^exp10
    // from_chars refuses a leading '+', so it is stepped over; a '-' is left for it to read.
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, res.ptr, exp10);
    char *p = out;
    if (value < 0)
        *p++ = '-';
    const auto copy = [&p](const char *from, size_t n) {
        std::memcpy(p, from, n);
        p += n;
    };
    // Exponents from -5 up to precision - 1 are written in plain notation, so padding zeros never
    // stand for digits that were rounded away.
    if (exp10 < -5 || exp10 >= precision) {
        *p++ = digits[0];
        if (count > 1) {
            *p++ = '.';
            copy(digits + 1, count - 1);
        }
        *p++ = 'E';
        // No plus sign and no padding; a double's exponent takes at most four characters, as in
        // "-324".
        p = std::to_chars(p, p + 8, exp10).ptr;
    } else if (exp10 < 0) {
        *p++ = '0';
        *p++ = '.';
        // 0.00123 has exp10 -3 and digits "123": the loop runs for -2 and -1 and adds two zeros
        // after "0.".
        for (int i = exp10 + 1; i < 0; ++i)
            *p++ = '0';
        copy(digits, count);
    } else if (static_cast<size_t>(exp10) + 1 >= count) {
        // A whole number: 1200 has digits "12" and exp10 3, so two zeros are filled in up to the
        // units place.
        copy(digits, count);
        for (size_t i = count; i < static_cast<size_t>(exp10) + 1; ++i)
            *p++ = '0';
    } else {
        // The point falls inside the digits: 12.5 has digits "125" and exp10 1, so two digits go
        // before it and one after.
        copy(digits, static_cast<size_t>(exp10) + 1);
        *p++ = '.';
        copy(digits + exp10 + 1, count - static_cast<size_t>(exp10) - 1);
    }
    return static_cast<size_t>(p - out);
}

std::string FloatToStr(double value, int precision) {
    char text[FloatCharsSize];
    return std::string(text, FloatChars(text, value, precision));
}

// Fixed notation with exactly `decimals` places; a negative count is taken as zero by FixedDigits.
std::string FloatToStrF(double value, int decimals, bool thousands) {
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";
    std::string digits = FixedDigits(value, decimals);
    // Judged on the rounded digits: -0.004 with two decimals gives "0.00", not "-0.00".
    const bool negative = std::signbit(value) && !IsAllZeroDigits(digits);
    if (thousands) {
        // Only the part before the point is grouped; the decimals are put back untouched.
        const auto dot = digits.find('.');
        digits = Group(digits.substr(0, dot)) + (dot == std::string::npos ? "" : digits.substr(dot));
    }
    return negative ? "-" + digits : digits;
}

// Picks a section by the value's sign, cuts it at an exponent marker, separates literal text from
// digit places, rounds once to the most decimals allowed, then trims and pads as characters.
// "#,##0.00" has one required integral digit and two required decimals, so 1234.5 becomes
// "1234.50" and, grouped, "1,234.50".
std::string FormatFloat(std::string_view pattern, double value) {
    // Pick the section: positive;negative;zero.
    std::vector<std::string_view> sections;
    size_t start = 0;
    // Runs one step past the end to close the last section, so even an empty pattern yields one
    // and sections[0] exists.
    for (size_t i = 0; i <= pattern.size(); ++i) {
        if (i == pattern.size() || pattern[i] == ';') {
            sections.push_back(pattern.substr(start, i - start));
            start = i + 1;
        }
    }
    std::string_view section = sections[0];
    bool explicitSign = false;
    // The choice goes by the value before rounding, and an empty section falls back to the first.
    // A negative section brings its own sign: "0;(0)" shows -5 as "(5)".
    if (value < 0 && sections.size() > 1 && !sections[1].empty()) {
        section = sections[1];
        explicitSign = true;
    } else if (value == 0 && sections.size() > 2 && !sections[2].empty()) {
        section = sections[2];
    }
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";

    // Scientific notation: E+ / E- / e+ / e- after a digit placeholder, followed by the exponent's zeros. The
    // marker ends the placeholders of the mantissa, so the exponent's own zeros are not taken for decimals.
    int expDigits = -1;
    bool expPlus = false;
    char expChar = 'E';
    std::string_view mantissaPicture = section;
    std::string_view afterExponent;
    // The search for the marker starts after the first placeholder, so an "E+" in the leading
    // literal text stays literal.
    const size_t placeholder = section.find_first_of("0#");
    for (size_t i = placeholder == std::string_view::npos ? section.size() : placeholder + 1;
         i + 1 < section.size(); ++i) {
        if ((section[i] == 'E' || section[i] == 'e') && (section[i + 1] == '+' || section[i + 1] == '-')) {
            expChar = section[i];
            expPlus = section[i + 1] == '+';
            size_t k = i + 2;
            // From here on zero or more means scientific layout; a marker without zeros still
            // writes the exponent, just unpadded.
            expDigits = 0;
            while (k < section.size() && section[k] == '0') {
                ++expDigits;
                ++k;
            }
            mantissaPicture = section.substr(0, i);
            afterExponent = section.substr(k);
            break;
        }
    }
    // Analyse the picture: literal prefix/suffix around the digit placeholders.
    size_t first = mantissaPicture.find_first_of("0#.,");
    size_t last = mantissaPicture.find_last_of("0#.,");
    std::string prefix, suffix;
    std::string_view body;
    if (first == std::string_view::npos) {
        prefix = std::string(mantissaPicture);
    } else {
        prefix = std::string(mantissaPicture.substr(0, first));
        body = mantissaPicture.substr(first, last - first + 1);
        suffix = std::string(mantissaPicture.substr(last + 1));
    }
    const auto dot = body.find('.');
    std::string_view intPart = body.substr(0, dot);
    std::string_view fracPart = dot == std::string_view::npos ? std::string_view{} : body.substr(dot + 1);
    // One comma anywhere among the integral places turns grouping on; its position does not
    // matter.
    const bool grouping = intPart.find(',') != std::string_view::npos;
    int minInt = static_cast<int>(std::count(intPart.begin(), intPart.end(), '0'));
    int minFrac = 0, maxFrac = 0;
    for (char c : fracPart) {
        if (c == '0') {
            // A '0' makes every place up to it required: "0.0##" needs one decimal and allows
            // three, while "0.#0" needs both.
            minFrac = ++maxFrac;
        } else if (c == '#') {
            ++maxFrac;
        }
    }
    std::string number;
    const double magnitude = std::fabs(value);
    int exponent = 0;
    std::string integral, fraction;
    // Zero has no leading nonzero digit for ToDecimal to find, so it takes the fixed path and
    // keeps exponent 0.
    if (expDigits >= 0 && magnitude != 0.0) {
        // The mantissa's digits rounded on the exact value, which also carries into the exponent
        // (9.996 -> 1.00E+01) and reaches subnormal values no power of ten can scale.
        const int intDigits = std::max(minInt, 1);
        // Digits after the first one. With "00.0E+0" this is 2, so 1234 is rounded to "123" with
        // exponent 4, splits into "12" and "3", and its exponent becomes 4 - 2 = 2: "12.3E+2".
        const int precision = intDigits - 1 + maxFrac;
        Decimal d = ToDecimal(magnitude, precision + 1);
        // ToDecimal dropped the trailing zeros; they are put back so that the split below finds
        // every place.
        d.digits.resize(static_cast<size_t>(precision) + 1, '0');
        integral = d.digits.substr(0, static_cast<size_t>(intDigits));
        fraction = d.digits.substr(static_cast<size_t>(intDigits));
        exponent = d.exponent - intDigits;
    } else {
        const std::string digits = FixedDigits(magnitude, maxFrac);
        const auto p = digits.find('.');
        integral = digits.substr(0, p);
        fraction = p == std::string::npos ? "" : digits.substr(p + 1);
    }
    // Optional places lose their zeros here: "0.0##" turns 1.5 into "1.500" and then "1.5".
    while (static_cast<int>(fraction.size()) > minFrac && !fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    // Without a required integral digit the lone zero goes: "#.00" shows 0.5 as ".50".
    if (integral == "0" && minInt == 0)
        integral.clear();
    // Padding has to come before grouping so that the commas count the added zeros: "0,000" shows
    // 12 as "0,012".
    while (static_cast<int>(integral.size()) < minInt)
        integral.insert(integral.begin(), '0');
    if (grouping)
        integral = Group(integral);
    number = integral;
    if (!fraction.empty())
        number += "." + fraction;
    // With "#" a zero has lost all its digits by now and still prints "0". A section of pure text
    // prints only its text: the third section of "0;-0;none" shows zero as "none".
    if (number.empty())
        number = first == std::string_view::npos ? "" : "0";
    if (expDigits >= 0) {
        std::string e = std::to_string(std::abs(exponent));
        while (static_cast<int>(e.size()) < expDigits)
            e.insert(e.begin(), '0');
        // Literal text found between the mantissa and the marker stays in front of the exponent;
        // what followed the exponent's zeros becomes the new suffix. With "E-" a positive exponent
        // gets no sign.
        number += suffix + std::string(1, expChar) + (exponent < 0 ? "-" : (expPlus ? "+" : "")) + e;
        suffix = std::string(afterExponent);
    }
    // The sign goes in front of the literal prefix, so "$0" shows -5 as "-$5".
    const bool negative = value < 0 && !explicitSign && !IsAllZeroDigits(integral + fraction);
    return (negative ? "-" : "") + prefix + number + suffix;
}

// Accepts blanks and tabs around the number. `value` is written only on success, so a caller's
// variable survives a failed parse.
bool TryStrToFloat(std::string_view text, double &value) {
    std::string_view s = Trimmed(text);
    if (s.empty())
        return false;
    bool negative = false;
    // from_chars takes no '+', so the sign is handled here; a second sign is refused by the check
    // on the next character.
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Only digits, one point and an exponent: no "inf", "nan" or hexadecimal forms.
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '.'))
        return false;
    double v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is not a valid value.
        if (BeyondOne(std::string_view(s.data(), static_cast<size_t>(res.ptr - s.data()))))
            return false;
        v = 0.0;
    } else if (res.ec != std::errc()) {
        return false;
    }
    // The whole text has to be consumed: "1.5x" fails even though its start is a number.
    if (res.ptr != s.data() + s.size())
        return false;
    // Applied last, so "-0" gives negative zero.
    value = negative ? -v : v;
    return true;
}

double StrToFloat(std::string_view text) {
    return ParseOrRaise<double>(text, TryStrToFloat, texts::SInvalidFloat);
}

double StrToFloatDef(std::string_view text, double fallback) {
    return ParseOrDefault(text, TryStrToFloat, fallback);
}

// Unlike the floating-point parser this trims nothing, so a surrounding blank fails. The sign
// comes before the base prefix: "-$10" is -16. `value` is written only on success.
bool TryStrToInt64(std::string_view text, int64_t &value) {
    std::string_view s = text;
    if (s.empty())
        return false;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty())
        return false;
    // Read unsigned, since both a full 64-bit hexadecimal text and the magnitude of INT64_MIN
    // exceed INT64_MAX. An unsigned parse also refuses a second minus sign.
    uint64_t magnitude = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size())
        return false;
    if (base == 16 && !negative) {
        value = static_cast<int64_t>(magnitude); // hexadecimal texts may carry the sign bit
        return true;
    }
    if (negative) {
        if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1)
            return false;
        // 2^63 does not fit in int64_t, so it cannot be cast and negated like the smaller
        // magnitudes.
        value =
            magnitude == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    } else {
        if (magnitude > static_cast<uint64_t>(INT64_MAX))
            return false;
        value = static_cast<int64_t>(magnitude);
    }
    return true;
}

bool TryStrToInt(std::string_view text, int32_t &value) {
    int64_t v;
    if (!TryStrToInt64(text, v))
        return false;
    // An unsigned hexadecimal text may fill all 32 bits ("$FFFFFFFF" is -1) but no more: the 64-bit reading
    // wraps such texts to negative values, which must not pass for small ones.
    const bool hex = text.find_first_of("$xX") != std::string_view::npos;
    // front() is valid because an empty text has already failed above. Signed hexadecimal goes on
    // to the ordinary range check, where "-$80000000" is just accepted as INT32_MIN.
    if (hex && text.front() != '-') {
        if (v < 0 || v > static_cast<int64_t>(UINT32_MAX))
            return false;
        value = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

int32_t StrToInt(std::string_view text) {
    return ParseOrRaise<int32_t>(text, TryStrToInt, texts::SInvalidInteger);
}

int64_t StrToInt64(std::string_view text) {
    return ParseOrRaise<int64_t>(text, TryStrToInt64, texts::SInvalidInteger);
}

int32_t StrToIntDef(std::string_view text, int32_t fallback) {
    return ParseOrDefault(text, TryStrToInt, fallback);
}

// Tries the two words first, then any number, with nonzero as true, so both forms that BoolToStr
// writes, "True" and "-1", read back.
bool TryStrToBool(std::string_view text, bool &value) {
    if (SameText(text, "True")) {
        value = true;
        return true;
    }
    if (SameText(text, "False")) {
        value = false;
        return true;
    }
    double number;
    if (TryStrToFloat(text, number)) {
        value = number != 0.0;
        return true;
    }
    return false;
}

bool StrToBool(std::string_view text) {
    return ParseOrRaise<bool>(text, TryStrToBool, texts::SInvalidBoolean);
}

std::string BoolToStr(bool value, bool useBoolStrs) {
    if (useBoolStrs)
        return value ? "True" : "False";
    return value ? "-1" : "0";
}

std::string IntToStr(int64_t value) {
    // The longest result, that of INT64_MIN, has 20 characters.
    char text[24];
    return std::string(text, std::to_chars(text, text + sizeof(text), value).ptr);
}
std::string UIntToStr(uint64_t value) {
    return std::to_string(value);
}

// `digits` is a minimum width: 255 with 4 gives "00FF", and a longer number is never cut.
std::string IntToHex(uint64_t value, int digits) {
    std::array<char, 32> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, 16);
    std::string s(buf.data(), res.ptr);
    for (auto &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (static_cast<int>(s.size()) < digits)
        s.insert(s.begin(), '0');
    return s;
}

// Follows the current rounding mode, by default ties to even: 2.5 gives 2 and 3.5 gives 4. As for
// the three functions below, the result must fit in int64_t, since converting anything else is
// undefined.
int64_t Round(double value) {
    return static_cast<int64_t>(std::nearbyint(value));
}
int64_t Trunc(double value) {
    return static_cast<int64_t>(std::trunc(value));
}
int64_t Ceil(double value) {
    return static_cast<int64_t>(std::ceil(value));
}
// Rounds toward negative infinity: -1.5 gives -2, where Trunc and Ceil give -1.
int64_t Floor(double value) {
    return static_cast<int64_t>(std::floor(value));
}
// Keeps the sign of the value: -1.25 gives -0.25.
double Frac(double value) {
    return value - std::trunc(value);
}

// An epsilon of zero asks for a default tolerance: 1e-12 of the smaller magnitude, but no less
// than 1e-12, so around 1e6 values may differ by about 1e-6. A NaN equals nothing, not even
// itself.
bool SameValue(double a, double b, double epsilon) {
    if (epsilon == 0.0)
        epsilon = std::max(std::min(std::fabs(a), std::fabs(b)) * 1e-12, 1e-12);
    return a > b ? (a - b) <= epsilon : (b - a) <= epsilon;
}

bool SameValue(float a, float b, float epsilon) {
    // The same rule with 1e-4 for single precision: near 1000 a difference of about 0.1 still
    // passes.
    if (epsilon == 0.0f)
        epsilon = std::max(std::min(std::fabs(a), std::fabs(b)) * 1e-4f, 1e-4f);
    return a > b ? (a - b) <= epsilon : (b - a) <= epsilon;
}

} // namespace sys
