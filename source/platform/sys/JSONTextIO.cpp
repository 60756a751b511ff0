// JSON text writer and reader over the token framework.
#include "platform/sys/JSONTextIO.h"

#include "platform/sys/Format.h"
#include "platform/sys/NumberText.h"
#include "platform/sys/Strings.h"

#include <cmath>

namespace sys {

// ---- Value texts ----

std::string JsonDateTimeToISO8601(TDateTime value) {
    int year, month, day, hour, minute, second, msec;
    DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    // No zone shift is made: the decoded fields get the "Z" as they stand, so `value` has to be in
    // UTC already.
    return sys::Format("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", year, month, day, hour, minute, second, msec);
}

std::string JsonMillisecondsToISO8601(int64_t milliseconds) {
    // Days and the time of day, rounded down: neither step can overflow, even at the limits of int64.
    constexpr int64_t msPerDay = 86400000;
    int64_t days = milliseconds / msPerDay;
    int64_t ofDay = milliseconds % msPerDay;
    // Division truncates toward zero, so a time before 1970 leaves a negative rest. For -1 ms,
    // days 0 and rest -1 become day -1 and 86399999, which is 1969-12-31T23:59:59.999Z.
    if (ofDay < 0) {
        ofDay += msPerDay;
        --days;
    }
    // The proleptic Gregorian calendar in eras of 400 years (146,097 days), counted from 0000-03-01.
    const int64_t z = days + 719468;
    // Rounds down for negative days too: z = -1 gives (-1 - 146096) / 146097 = -1, so dayOfEra
    // stays within 0..146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    // Takes out the leap days before dividing by 365: one per 1460 days, given back once a
    // century, and the one that closes the era. On the last day, (146096 - 100 + 4 - 1) / 365
    // gives 399; without the final term it would be 400, a year past the era.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Starting the year in March puts the leap day last, so one formula fits the month lengths.
    // Day -1 has dayOfYear 305: shifted is 1527 / 153 = 9, the day 305 - 275 + 1 = 31 and the
    // month 9 + 3 = 12.
    const int64_t shifted = (5 * dayOfYear + 2) / 153; // months from March
    const int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    // Years outside 0..9999 get a sign and at least six digits, as in "+010000" or "-000001", so
    // that they can't be mistaken for the four-digit form.
    const std::string yearText =
        year >= 0 && year <= 9999
            ? sys::Format("%.4d", static_cast<int>(year))
            : (year < 0 ? "-" : "+") + sys::Format("%.6d", year < 0 ? -year : year);
    return yearText + sys::Format("-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", static_cast<int>(month), static_cast<int>(day),
                                  static_cast<int>(ofDay / 3600000), static_cast<int>(ofDay / 60000 % 60),
                                  static_cast<int>(ofDay / 1000 % 60), static_cast<int>(ofDay % 1000));
}

std::string JsonBase64(std::span<const uint8_t> bytes) {
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size, not i < size - 2, which would wrap round for fewer than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += Alphabet[v >> 18];
        out += Alphabet[(v >> 12) & 63];
        out += Alphabet[(v >> 6) & 63];
        out += Alphabet[v & 63];
    }
    // One or two bytes are left. Absent bits count as zero and '=' fills the group to four
    // characters: the single byte 0x4D gives the indexes 19 and 16, hence "TQ==".
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (two ? uint32_t{bytes[i + 1]} << 8 : 0);
        out += Alphabet[v >> 18];
        out += Alphabet[(v >> 12) & 63];
        out += two ? Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string JsonOidToHex(const TJsonOid &oid) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : oid.Bytes) {
        // The high half of each byte comes first, so 0x0A becomes "0a".
        out += Hex[b >> 4];
        out += Hex[b & 15];
    }
    return out;
}

// ---- Writer ----

void TJsonTextWriter::WriteQuoted(std::string_view text) {
    AppendJSONString(FOut, text, StringOptions, QuoteChar);
}

void TJsonTextWriter::WriteIndent() {
    FOut += LineBreak;
    // A negative Indentation counts as zero; cast to size_t unclamped, it would ask for an
    // enormous run of characters.
    FOut.append(static_cast<size_t>(Top()) * static_cast<size_t>(std::max(Indentation, 0)), IndentChar);
}

void TJsonTextWriter::WriteEndToken(TJsonToken token) {
    switch (token) {
    case TJsonToken::EndObject:
        FOut += '}';
        break;
    case TJsonToken::EndArray:
        FOut += ']';
        break;
    default:
        // The remaining case is a constructor, whose "(" WriteStartConstructor wrote.
        FOut += ')';
        break;
    }
}

void TJsonTextWriter::WriteStartObject() {
    InternalWriteStart(TJsonToken::StartObject, TJsonContainerType::Object);
    FOut += '{';
}

void TJsonTextWriter::WriteStartArray() {
    InternalWriteStart(TJsonToken::StartArray, TJsonContainerType::Array);
    FOut += '[';
}

void TJsonTextWriter::WriteStartConstructor(std::string_view name) {
    InternalWriteStart(TJsonToken::StartConstructor, TJsonContainerType::Constructor);
    FOut += "new ";
    FOut += name;
    FOut += '(';
}

void TJsonTextWriter::WritePropertyName(std::string_view name) {
    InternalWritePropertyName(name);
    // Without QuoteName the name goes out as it is, with no escaping. TJsonTextReader takes only
    // names in double quotes, so it doesn't read such text back.
    if (QuoteName)
        WriteQuoted(name);
    else
        FOut += name;
    FOut += ':';
}

void TJsonTextWriter::WriteValue(std::string_view value) {
    // WriteNull reports a token of its own, so this has to return before InternalWriteValue is
    // called for the string.
    if (value.empty() && EmptyValueHandling == TJsonEmptyValueHandling::Null)
        return WriteNull();
    InternalWriteValue(TJsonToken::String);
    WriteQuoted(value);
}

void TJsonTextWriter::WriteValue(int32_t value) {
    InternalWriteValue(TJsonToken::Integer);
    FOut += IntToStr(value);
}

void TJsonTextWriter::WriteValue(uint32_t value) {
    InternalWriteValue(TJsonToken::Integer);
    FOut += UIntToStr(value);
}

void TJsonTextWriter::WriteValue(int64_t value) {
    InternalWriteValue(TJsonToken::Integer);
    FOut += IntToStr(value);
}

void TJsonTextWriter::WriteValue(uint64_t value) {
    InternalWriteValue(TJsonToken::Integer);
    FOut += UIntToStr(value);
}

void TJsonTextWriter::WriteValue(double value) {
    InternalWriteValue(TJsonToken::Float);
    // JSONFloatText would give "NAN" or "INF", which JSON doesn't have. The token reported is
    // Float even when "null" is written.
    FOut += std::isfinite(value) ? JSONFloatText(value) : "null";
}

void TJsonTextWriter::WriteValue(bool value) {
    InternalWriteValue(TJsonToken::Boolean);
    FOut += value ? "true" : "false";
}

void TJsonTextWriter::WriteValue(TDateTime value) {
    InternalWriteValue(TJsonToken::Date);
    WriteQuoted(JsonDateTimeToISO8601(value));
}

void TJsonTextWriter::WriteDateMilliseconds(int64_t milliseconds) {
    InternalWriteValue(TJsonToken::Date);
    WriteQuoted(JsonMillisecondsToISO8601(milliseconds));
}

void TJsonTextWriter::WriteValue(std::span<const uint8_t> bytes, TJsonBinaryType) {
    if (bytes.empty() && EmptyValueHandling == TJsonEmptyValueHandling::Null)
        return WriteNull();
    InternalWriteValue(TJsonToken::Bytes);
    WriteQuoted(JsonBase64(bytes));
}

void TJsonTextWriter::WriteValue(const TJsonOid &value) {
    InternalWriteValue(TJsonToken::Oid);
    WriteQuoted(JsonOidToHex(value));
}

void TJsonTextWriter::WriteValue(const TJsonRegEx &value) {
    InternalWriteValue(TJsonToken::RegEx);
    WriteQuoted("/" + value.RegEx + "/" + value.Options);
}

void TJsonTextWriter::WriteValue(const TJsonDBRef &value) {
    WriteExtendedObject(value);
}

void TJsonTextWriter::WriteValue(const TJsonCodeWScope &value) {
    WriteExtendedObject(value);
}

void TJsonTextWriter::WriteUndefined() {
    WriteNull();
}

void TJsonTextWriter::WriteNull() {
    InternalWriteValue(TJsonToken::Null);
    FOut += "null";
}

void TJsonTextWriter::WriteMinKey() {
    WriteKeyObject("$minKey");
}

void TJsonTextWriter::WriteMaxKey() {
    WriteKeyObject("$maxKey");
}

void TJsonTextWriter::WriteCode(std::string_view code) {
    // Through WriteValue, so that an empty code text follows EmptyValueHandling as a string does.
    WriteValue(code);
}

void TJsonTextWriter::WriteComment(std::string_view comment) {
    InternalWriteComment();
    FOut += "/*";
    FOut += comment;
    FOut += "*/";
}

void TJsonTextWriter::WriteRaw(std::string_view json) {
    // Nothing is reported to the base class, so the writer's state stays as it was before the
    // call.
    FOut += json;
}

// ---- Reader ----

TJsonTextReader::TJsonTextReader(std::string_view text) : FText(text) {
    // FText is only a view, so the caller has to keep the text alive while reading. FStart
    // remembers where the content begins, and Rewind returns there, past the BOM.
    if (FText.substr(0, 3) == "\xEF\xBB\xBF")
        FStart = 3;
    FPos = FStart;
}

void TJsonTextReader::Rewind() {
    TJsonReader::Rewind();
    FPos = FStart;
}

void TJsonTextReader::Fail(std::string_view reason) const {
    // The offset reported is FPos at the moment of the call, so callers leave FPos near the fault
    // until they have failed.
    throw EJsonReaderException(sys::Format("Invalid JSON at offset %d: %s", FPos, reason));
}

// Returns the next character that isn't blank without consuming it, or '\0' at the end. A NUL byte
// in the text gives '\0' as well, so callers compare FPos with the size to tell the two apart.
char TJsonTextReader::SkipBlanks() {
    while (FPos < FText.size()) {
        const char c = FText[FPos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return c;
        ++FPos;
    }
    return '\0';
}

bool TJsonTextReader::Read() {
    // Each call yields one token, and the state left by the one before decides what may follow.
    // Nesting is asked of the base class through Peek, not held in recursion. For {"a":1} the
    // tokens are StartObject, PropertyName, Integer and EndObject, then false.
    switch (CurrentState()) {
    case TState::Start:
        // Text that is empty or all blanks ends the reading without an error.
        if (SkipBlanks() == '\0' && FPos == FText.size()) {
            SetToken(TJsonToken::None);
            return false;
        }
        return ReadValue();
    case TState::Property:
        return ReadValue();
    case TState::Finished:
        if (SkipBlanks() != '\0' || FPos < FText.size())
            Fail("text after the end of the JSON value");
        SetToken(TJsonToken::None);
        // Set after the token, so that further calls come back here and return false again.
        SetState(TState::Finished);
        return false;
    case TState::ObjectStart:
    case TState::ArrayStart:
    case TState::PostValue:
        break;
    default:
        SetToken(TJsonToken::None);
        return false;
    }
    const bool inObject = Peek() == TJsonContainerType::Object;
    const char close = inObject ? '}' : ']';
    char c = SkipBlanks();
    // The closing bracket is accepted only before a comma is taken. In [1,] the comma is consumed
    // below, and ReadValue then refuses the ']'; an object fails likewise for want of a name.
    if (c == close) {
        ++FPos;
        SetToken(inObject ? TJsonToken::EndObject : TJsonToken::EndArray);
        return true;
    }
    if (CurrentState() == TState::PostValue) {
        if (c != ',')
            Fail(FPos == FText.size() ? "unexpected end of text"
                                      : sys::Format("expected ',' or '%s'", close));
        ++FPos;
        // Read again because the test for a property name needs the character after the comma.
        c = SkipBlanks();
    }
    if (!inObject)
        return ReadValue();
    if (c != '"')
        Fail(FPos == FText.size() ? "unexpected end of text" : "expected a property name");
    std::string name;
    ReadString(name);
    if (SkipBlanks() != ':')
        Fail("expected ':'");
    // The colon is consumed with the name, so the next call, in the Property state, starts
    // straight at the value.
    ++FPos;
    SetToken(TJsonToken::PropertyName, std::move(name));
    return true;
}

// The first character alone decides the kind of value. Opening brackets yield just their start
// token; the contents come from later calls to Read.
bool TJsonTextReader::ReadValue() {
    const char c = SkipBlanks();
    switch (c) {
    case '{':
        ++FPos;
        SetToken(TJsonToken::StartObject);
        return true;
    case '[':
        ++FPos;
        SetToken(TJsonToken::StartArray);
        return true;
    case '"': {
        std::string value;
        ReadString(value);
        SetToken(TJsonToken::String, std::move(value));
        return true;
    }
    case 't':
        ReadLiteral("true", TJsonToken::Boolean);
        return true;
    case 'f':
        ReadLiteral("false", TJsonToken::Boolean);
        return true;
    case 'n':
        ReadLiteral("null", TJsonToken::Null);
        return true;
    default:
        if (c == '-' || (c >= '0' && c <= '9')) {
            ReadNumber();
            return true;
        }
        Fail(FPos == FText.size() ? "unexpected end of text" : "unexpected character while reading a value");
    }
}

void TJsonTextReader::ReadLiteral(std::string_view literal, TJsonToken token) {
    // At the end of the text substr gives a shorter piece, so "tru" fails the comparison. What
    // follows the literal isn't looked at here: in "truex" the next Read refuses the 'x'.
    if (FText.substr(FPos, literal.size()) != literal)
        Fail("invalid literal");
    FPos += literal.size();
    if (token == TJsonToken::Boolean)
        SetToken(token, literal[0] == 't');
    else
        SetToken(token);
}

void TJsonTextReader::ReadNumber() {
    const size_t start = FPos;
    // Returns how many digits it passed, so that zero shows a missing part, as in "-", "1." or
    // "1e".
    const auto digits = [&] {
        const size_t from = FPos;
        while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9')
            ++FPos;
        return FPos - from;
    };
    if (FText[FPos] == '-')
        ++FPos;
    // Taken after the sign, so the leading zero is caught in "-01" as in "01", while a lone "0"
    // passes.
    const size_t intStart = FPos;
    const size_t intDigits = digits();
    if (intDigits == 0 || (intDigits > 1 && FText[intStart] == '0'))
        Fail("invalid number");
    bool isFloat = false;
    if (FPos < FText.size() && FText[FPos] == '.') {
        ++FPos;
        isFloat = true;
        if (digits() == 0)
            Fail("invalid number");
    }
    if (FPos < FText.size() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
        ++FPos;
        isFloat = true;
        if (FPos < FText.size() && (FText[FPos] == '+' || FText[FPos] == '-'))
            ++FPos;
        if (digits() == 0)
            Fail("invalid number");
    }
    const std::string_view text = FText.substr(start, FPos - start);
    int64_t integer = 0;
    // A fraction or exponent makes the token Float even for a whole value, as in "1.0" or "1E3".
    // An integer that doesn't fit int64, such as 9223372036854775808, falls through and is read as
    // a double.
    if (!isFloat && TryStrToInt64(text, integer)) {
        SetToken(TJsonToken::Integer, integer);
        return;
    }
    double value = 0;
    if (!TryStrToFloat(text, value))
        Fail("invalid number");
    SetToken(TJsonToken::Float, value);
}

void TJsonTextReader::ReadString(std::string &out) {
    ++FPos; // the opening quote
    const auto hex4 = [&](uint32_t &unit) {
        // Checked once for all four digits, so the loop below can index without a test.
        if (FPos + 4 > FText.size())
            Fail("unexpected end of text");
        unit = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = FText[FPos++];
            unit <<= 4;
            if (h >= '0' && h <= '9')
                unit |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
                unit |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                unit |= static_cast<uint32_t>(h - 'A' + 10);
            else
                Fail("invalid \\u escape");
        }
    };
    // Start of the plain text not yet copied. It is appended in one piece at an escape or at the
    // closing quote: for a\nb, first "a", then the line break, then "b".
    size_t run = FPos;
    for (;;) {
        if (FPos >= FText.size())
            Fail("unexpected end of text in a string");
        const auto b = static_cast<uint8_t>(FText[FPos]);
        if (b == '"') {
            out.append(FText.data() + run, FPos - run);
            ++FPos;
            return;
        }
        if (b < 0x20)
            Fail("control character in a string");
        if (b >= 0x80) {
            char32_t cp = 0;
            // DecodeUtf8 moves FPos past the sequence, which the `continue` relies on. The bytes
            // stay in the run and are copied unchanged.
            if (!DecodeUtf8(FText, FPos, cp))
                Fail("invalid UTF-8 in a string");
            continue;
        }
        if (b != '\\') {
            ++FPos;
            continue;
        }
        out.append(FText.data() + run, FPos - run);
        ++FPos;
        if (FPos >= FText.size())
            Fail("unexpected end of text in a string");
        const char e = FText[FPos++];
        switch (e) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '/':
            out += '/';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            uint32_t unit = 0;
            hex4(unit);
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                Fail("lone surrogate in a \\u escape");
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                uint32_t low = 0;
                if (FText.substr(FPos, 2) != "\\u")
                    Fail("lone surrogate in a \\u escape");
                FPos += 2;
                hex4(low);
                if (low < 0xDC00 || low > 0xDFFF)
                    Fail("lone surrogate in a \\u escape");
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            AppendUtf8(out, unit);
            break;
        }
        default:
            Fail("invalid escape in a string");
        }
        // Plain text resumes after the escape; without this the escape's own characters would be
        // copied too.
        run = FPos;
    }
}

} // namespace sys
