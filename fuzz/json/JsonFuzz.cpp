// The object model's parser on arbitrary bytes: it may refuse, never crash, read out of bounds or recurse
// without limit. A tree it accepts is written as compact text, which must parse again and write the very same
// bytes: names, their order and duplicates, and number texts all survive. The indented form and the form with
// escaped non-ASCII text must read back to that same tree.
#include "platform/sys/JSON.h"
#include "platform/sys/Strings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Fail(const char *what, const std::string &expected, const std::string &got) {
    std::fprintf(stderr, "%s\nexpected: %s\ngot:      %s\n", what, expected.c_str(), got.c_str());
    std::abort();
}

// The compact text of `text` parsed again; aborts when it does not parse.
std::string Reparsed(const std::string &text, const char *what) {
    std::unique_ptr<sys::TJSONValue> value;
    try {
        value = sys::ParseJSONValue(text, true);
    } catch (const sys::Exception &e) {
        Fail(what, text, e.Message());
    }
    if (!value)
        Fail(what, text, "(null)");
    return value->ToJSON();
}

// Every number whose text converts must be writable from its value: an integer gives back its own text, a
// double a text that parses again to the same double.
void CheckNumbers(const sys::TJSONValue &value) {
    switch (value.Kind()) {
    case sys::TJSONKind::Object:
        for (const auto &pair : value.As<sys::TJSONObject>().AllPairs())
            CheckNumbers(*pair.Value);
        return;
    case sys::TJSONKind::Array:
        for (const auto &item : value.As<sys::TJSONArray>().Elements())
            CheckNumbers(*item);
        return;
    case sys::TJSONKind::Number:
        break;
    default:
        return;
    }
    const auto &number = value.As<sys::TJSONNumber>();
    int64_t integer = 0;
    if (number.TryAsInt64(integer) && sys::TJSONNumber(integer).Text() != number.Text())
        Fail("an integer does not give back its text", std::string(number.Text()),
             std::string(sys::TJSONNumber(integer).Text()));
    double real = 0;
    if (!number.TryAsDouble(real))
        return;
    const std::string text = sys::TJSONNumber(real).ToJSON();
    auto back = sys::ParseJSONValue(text);
    double again = 0;
    if (!back || !back->Is<sys::TJSONNumber>() || !back->As<sys::TJSONNumber>().TryAsDouble(again) ||
        sys::TJSONNumber(again).Text() != sys::TJSONNumber(real).Text())
        Fail("a number written from its value does not read back", std::string(number.Text()), text);
}

// Text made by code may be any bytes: written as a name and a string it must read back, with invalid UTF-8
// turned into U+FFFD once and then kept.
void CheckAnyText(std::string_view bytes) {
    sys::TJSONObject object;
    object.AddPair(std::string(bytes), std::string(bytes));
    const std::string first = object.ToJSON();
    const std::string second = Reparsed(first, "a text made by code does not read back");
    if (second != first) {
        const std::string third = Reparsed(second, "a text made by code does not read back twice");
        if (third != second)
            Fail("a text made by code keeps changing when read and written again", second, third);
        if (sys::IsValidUtf8(bytes))
            Fail("a valid text made by code changes when read and written again", first, second);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CheckAnyText(std::string_view(reinterpret_cast<const char *>(data), size));
    std::unique_ptr<sys::TJSONValue> tree;
    try {
        tree = sys::ParseJSONValue(std::span<const uint8_t>(data, size), size % 2 == 0);
    } catch (const sys::Exception &) {
        return 0;
    }
    if (!tree)
        return 0;
    CheckNumbers(*tree);
    const std::string first = tree->ToJSON();
    const std::string second = Reparsed(first, "the compact text does not read back to itself");
    if (second != first)
        Fail("the compact text changes when read and written again", first, second);

    const std::string indented = Reparsed(tree->Format(2), "the indented text does not read back");
    if (indented != first)
        Fail("the indented text reads back to another tree", first, indented);

    sys::TJSONOutputOptions escaped;
    escaped.EscapeNonASCII = true;
    const std::string ascii = tree->ToJSON(escaped);
    for (const char c : ascii)
        if (static_cast<uint8_t>(c) >= 0x80)
            Fail("the escaped text holds a non-ASCII byte", first, ascii);
    const std::string unescaped = Reparsed(ascii, "the escaped text does not read back");
    if (unescaped != first)
        Fail("the escaped text reads back to another tree", first, unescaped);
    return 0;
}
