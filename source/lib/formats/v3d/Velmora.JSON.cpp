// Indented JSON text, written straight from the tree or, for numbers only a re-read can normalise, through
// the token reader and writer.
#include "lib/formats/v3d/Velmora.JSON.h"

#include "platform/sys/NumberText.h"

namespace velmora {

namespace {

std::string CompactText(const sys::TJSONObject &object) {
    const auto bytes = object.ToBytes();
    return std::string(bytes.begin(), bytes.end());
}

// A JSON number: '-'? int frac? exp?, with no leading zero in the integral part.
bool IsJsonNumberText(std::string_view text, bool &integral) {
    size_t i = 0;
    const auto digits = [&] {
        const size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - from;
    };
    if (i < text.size() && text[i] == '-')
        ++i;
    const size_t start = i;
    const size_t whole = digits();
    if (whole == 0 || (whole > 1 && text[start] == '0'))
        return false;
    integral = true;
    if (i < text.size() && text[i] == '.') {
        ++i;
        integral = false;
        if (digits() == 0)
            return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        integral = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == text.size();
}

// The indented text the token writer gives a tree when it reads the tree's compact text back: CR LF line
// breaks, four blanks a level, ": " after names, empty containers as "{}" and "[]", strings escaped as in
// the compact text, and numbers written again from the values they read as. A number made from a value
// already has that text; one read from a document is read and written again here. Gives up (false) on a
// number text the token reader would refuse, so that the caller's reading path reports it.
class TIndentedWriter {
public:
    explicit TIndentedWriter(std::string &out) : FOut(out) {}

    bool Write(const sys::TJSONValue &value, size_t level) {
        switch (value.Kind()) {
        case sys::TJSONKind::String:
            sys::AppendJSONString(FOut, static_cast<const sys::TJSONString &>(value).Text());
            return true;
        case sys::TJSONKind::Number:
            return WriteNumber(static_cast<const sys::TJSONNumber &>(value));
        case sys::TJSONKind::Bool:
            FOut += static_cast<const sys::TJSONBool &>(value).AsBoolean() ? "true" : "false";
            return true;
        case sys::TJSONKind::Null:
            FOut += "null";
            return true;
        case sys::TJSONKind::Object: {
            const auto &pairs = static_cast<const sys::TJSONObject &>(value).AllPairs();
            FOut += '{';
            for (size_t i = 0; i < pairs.size(); ++i) {
                if (i > 0)
                    FOut += ',';
                NewLine(level + 1);
                sys::AppendJSONString(FOut, pairs[i].Name);
                FOut += ": ";
                if (!Write(*pairs[i].Value, level + 1))
                    return false;
            }
            if (!pairs.empty())
                NewLine(level);
            FOut += '}';
            return true;
        }
        case sys::TJSONKind::Array: {
            const auto &array = static_cast<const sys::TJSONArray &>(value);
            FOut += '[';
            // Packed numbers are made from values, so their texts are the ones written from values.
            if (sys::AppendPackedJSONNumbers(FOut, array, "\r\n" + std::string((level + 1) * 4, ' '))) {
                if (array.Count() > 0)
                    NewLine(level);
                FOut += ']';
                return true;
            }
            const auto &items = array.Elements();
            for (size_t i = 0; i < items.size(); ++i) {
                if (i > 0)
                    FOut += ',';
                NewLine(level + 1);
                if (!Write(*items[i], level + 1))
                    return false;
            }
            if (!items.empty())
                NewLine(level);
            FOut += ']';
            return true;
        }
        }
        return false;
    }

private:
    bool WriteNumber(const sys::TJSONNumber &number) {
        const std::string_view text = number.Text();
        // NaN and infinities are null in the compact text already.
        if (text.empty() || text.back() == 'N' || text.back() == 'F') {
            FOut += "null";
            return true;
        }
        if (number.Canonical()) {
            FOut += text;
            return true;
        }
        bool integral = false;
        if (!IsJsonNumberText(text, integral))
            return false;
        int64_t integer = 0;
        if (integral && sys::TryStrToInt64(text, integer)) {
            FOut += sys::IntToStr(integer);
            return true;
        }
        double real = 0;
        if (!sys::TryStrToFloat(text, real))
            return false;
        char chars[sys::FloatCharsSize];
        FOut.append(chars, sys::JSONFloatChars(chars, real));
        return true;
    }

    void NewLine(size_t level) {
        FOut += "\r\n";
        FOut.append(level * 4, ' ');
    }

    std::string &FOut;
};

} // namespace

TJsonStreamReader::TJsonStreamReader(const sys::TJSONObject &object)
    : detail::TOwnedJsonText{CompactText(object)}, sys::TJsonTextReader(FOwnedText) {}

std::string JsonObjectToFormattedString(const sys::TJSONObject &object) {
    std::string text;
    if (TIndentedWriter(text).Write(object, 0))
        return text;
    TJsonStreamReader reader(object);
    TJsonStringWriter writer;
    writer.Formatting = sys::TJsonFormatting::Indented;
    writer.WriteToken(reader);
    return writer.ToString();
}

} // namespace velmora
