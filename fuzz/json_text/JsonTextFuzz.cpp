// The token text reader on arbitrary bytes, building a tree through the object writer: it must end in a tree,
// nothing, or a clear error, never crash or read out of bounds. A tree it accepts is written as indented
// text (the form model files are saved in), which must read back and write the same bytes. Numbers pass
// through int64 and double on the first pass, so the comparison starts from that first indented text.
// The object model's parser must agree with the reader on what is valid JSON and on what it means.
#include "lib/formats/v3d/Velmora.JSON.h"
#include "platform/sys/JSONObjectWriter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::unique_ptr<sys::TJSONValue> ReadTree(std::string_view text) {
    sys::TJsonTextReader reader(text);
    sys::TJsonObjectWriter writer;
    writer.WriteToken(reader);
    return writer.TakeJSON();
}

// Reads with Skip on every other property, to drive the skipping paths as well.
void ReadSkipping(std::string_view text) {
    sys::TJsonTextReader reader(text);
    bool skip = false;
    while (reader.Read())
        if (reader.TokenType() == sys::TJsonToken::PropertyName && (skip = !skip))
            reader.Skip();
}

[[noreturn]] void Fail(const char *what, const std::string &expected, const std::string &got) {
    std::fprintf(stderr, "%s\nexpected: %s\ngot:      %s\n", what, expected.c_str(), got.c_str());
    std::abort();
}

std::string Reformatted(const std::string &text) {
    std::unique_ptr<sys::TJSONValue> tree;
    try {
        tree = ReadTree(text);
    } catch (const sys::Exception &e) {
        Fail("the indented text does not read back", text, e.Message());
    }
    if (!tree || tree->Kind() != sys::TJSONKind::Object)
        Fail("the indented text does not read back as an object", text, tree ? tree->ToJSON() : "(null)");
    return velmora::JsonObjectToFormattedString(tree->As<sys::TJSONObject>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::unique_ptr<sys::TJSONValue> tree;
    bool refused = false;
    try {
        tree = ReadTree(text);
    } catch (const sys::Exception &) {
        refused = true;
    }
    try {
        ReadSkipping(text);
    } catch (const sys::Exception &) {
    }
    // Both readers take one JSON value with blanks around it; an empty text gives no tree and no error here.
    auto model = sys::ParseJSONValue(text);
    const bool parsed = model != nullptr;
    if (!refused && tree && !parsed)
        Fail("the token reader accepts what the parser refuses", std::string(text), tree->ToJSON());
    if (refused && parsed)
        Fail("the parser accepts what the token reader refuses", std::string(text), "");
    if (!tree)
        return 0;
    // Only objects have an indented form; another root goes in as the one member of an object.
    const auto asObject = [](std::unique_ptr<sys::TJSONValue> root) {
        if (root->Kind() == sys::TJSONKind::Object)
            return root;
        auto object = std::make_unique<sys::TJSONObject>();
        object->AddPair("", std::move(root));
        return std::unique_ptr<sys::TJSONValue>(std::move(object));
    };
    tree = asObject(std::move(tree));
    const std::string once = velmora::JsonObjectToFormattedString(tree->As<sys::TJSONObject>());
    // The parser's tree keeps number texts, but its indented form reads them through the token reader, so
    // both trees must give the same text: names, strings and escapes decode alike.
    const auto modelObject = asObject(std::move(model));
    const std::string fromModel = velmora::JsonObjectToFormattedString(modelObject->As<sys::TJSONObject>());
    if (fromModel != once)
        Fail("the parser and the token reader read different trees", once, fromModel);
    const std::string twice = Reformatted(once);
    if (twice != once)
        Fail("the indented text changes when read and written again", once, twice);
    return 0;
}
