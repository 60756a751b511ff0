// Indented JSON text of object model trees: layout, line breaks, order, non-ASCII text and number
// re-formatting.
#include "lib/formats/v3d/Velmora.JSON.h"

#include <gtest/gtest.h>

#include <limits>

using namespace velmora;

namespace {

std::string Formatted(std::string_view json) {
    auto value = sys::ParseJSONValue(json, true);
    return JsonObjectToFormattedString(value->As<sys::TJSONObject>());
}

TEST(JsonText, IndentedLayoutLineBreaksAndNumbers) {
    EXPECT_EQ(Formatted(R"({"a":1})"), "{\r\n    \"a\": 1\r\n}");
    EXPECT_EQ(Formatted("{}"), "{}");
    // Members keep their order and repeated names; numbers are written again from their values, so "1.50"
    // becomes 1.5 and "1E3" becomes 1000; non-ASCII text stays as it is.
    EXPECT_EQ(Formatted(R"({"z":1.50,"a":[1E3,{"k":"\u00e9\u4e2d"},[]],"z":null,"e":{}})"),
              "{\r\n"
              "    \"z\": 1.5,\r\n"
              "    \"a\": [\r\n"
              "        1000,\r\n"
              "        {\r\n"
              "            \"k\": \"\xC3\xA9\xE4\xB8\xAD\"\r\n"
              "        },\r\n"
              "        []\r\n"
              "    ],\r\n"
              "    \"z\": null,\r\n"
              "    \"e\": {}\r\n"
              "}");
    // The largest doubles keep 17 digits, as 15 would round them out of range and the text would not read
    // back; the smallest keep their value.
    EXPECT_EQ(Formatted(R"({"max":1.7976931348623157e308,"min":-1.7976931348623157E308,"sub":5e-324})"),
              "{\r\n"
              "    \"max\": 1.7976931348623157E308,\r\n"
              "    \"min\": -1.7976931348623157E308,\r\n"
              "    \"sub\": 4.94065645841247E-324\r\n"
              "}");
}

TEST(JsonText, FormattedTextReadsBackToTheSameTree) {
    const char *json = R"({"Type":"Velmora.DefTypes.TMeshDef","Id":"m","Type":"x","v":[0.5,-2,true,false],)"
                       R"("s":"tab\tquote\"slash/","o":{"p":{"q":[]}}})";
    const std::string text = Formatted(json);
    auto back = sys::ParseJSONValue(text, true);
    EXPECT_EQ(back->ToJSON(), sys::ParseJSONValue(json)->ToJSON());

    // The reader works on its own copy of the object's text, and the writer on its own string.
    sys::TJSONObject object;
    object.AddPair("k", "v");
    TJsonStreamReader reader(object);
    object.AddPair("later", "ignored");
    TJsonStringWriter writer;
    writer.WriteToken(reader);
    EXPECT_EQ(writer.ToString(), R"({"k":"v"})");
}

} // namespace

// A tree built from values, as the definitions build theirs, beside numbers kept from a document: the text is
// the one the token writer gives the compact text read back, numbers from values included.
TEST(JsonText, TreesBuiltFromValuesAndFromText) {
    sys::TJSONObject object;
    object.AddPair("int", std::make_unique<sys::TJSONNumber>(int32_t{-7}));
    object.AddPair("big", std::make_unique<sys::TJSONNumber>(uint64_t{18446744073709551615u}));
    object.AddPair("single", std::make_unique<sys::TJSONNumber>(static_cast<double>(1.777778f)));
    auto texts = std::make_unique<sys::TJSONArray>();
    for (const char *text : {"-0", "2.50", "1e-7"})
        texts->Add(sys::TJSONNumber::FromText(text));
    object.AddPair("texts", std::move(texts));
    object.AddPair("nan", std::make_unique<sys::TJSONNumber>(std::numeric_limits<double>::quiet_NaN()));
    object.AddPair("s", "tab\there \"q\" \x01");
    auto list = std::make_unique<sys::TJSONArray>();
    list->Add(std::make_unique<sys::TJSONNumber>(2.0));
    list->Add(std::make_unique<sys::TJSONBool>(true));
    list->Add(std::make_unique<sys::TJSONObject>());
    object.AddPair("list", std::move(list));
    EXPECT_EQ(JsonObjectToFormattedString(object), "{\r\n"
                                                   "    \"int\": -7,\r\n"
                                                   "    \"big\": 1.84467440737096E19,\r\n"
                                                   "    \"single\": 1.77777802944183,\r\n"
                                                   "    \"texts\": [\r\n"
                                                   "        0,\r\n"
                                                   "        2.5,\r\n"
                                                   "        1E-7\r\n"
                                                   "    ],\r\n"
                                                   "    \"nan\": null,\r\n"
                                                   "    \"s\": \"tab\\there \\\"q\\\" \\u0001\",\r\n"
                                                   "    \"list\": [\r\n"
                                                   "        2,\r\n"
                                                   "        true,\r\n"
                                                   "        {}\r\n"
                                                   "    ]\r\n"
                                                   "}");

    // A number text that is no JSON number makes the compact text unreadable, and that is reported.
    sys::TJSONObject broken;
    broken.AddPair("n", sys::TJSONNumber::FromText("12ab"));
    EXPECT_THROW(JsonObjectToFormattedString(broken), sys::EJsonReaderException);
}
