// Indented JSON text of object model trees: layout, line breaks, order, non-ASCII text and number
// re-formatting.
#include "lib/formats/v3d/Velmora.JSON.h"

#include <gtest/gtest.h>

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
