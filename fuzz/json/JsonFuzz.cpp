// The object model's parser on arbitrary bytes: it may refuse, never crash, read out of bounds or recurse
// without limit. A tree it accepts is written as compact text, which must parse again and write the very same
// bytes: names, their order and duplicates, and number texts all survive. The indented form and the form with
// escaped non-ASCII text must read back to that same tree.
#include "platform/sys/JSON.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::unique_ptr<sys::TJSONValue> tree;
    try {
        tree = sys::ParseJSONValue(std::span<const uint8_t>(data, size), size % 2 == 0);
    } catch (const sys::Exception &) {
        return 0;
    }
    if (!tree)
        return 0;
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
