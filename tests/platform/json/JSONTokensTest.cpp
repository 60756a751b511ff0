// The token framework: text reader and writer, the writer's state machine, token copying and the tree
// builder.
#include "platform/sys/JSONObjectWriter.h"
#include "platform/sys/JSONTextIO.h"

#include <gtest/gtest.h>

using namespace sys;

namespace {

// Parses the text and writes it back through WriteToken. The reader has not read anything yet, so
// the call copies the whole document rather than one value. The writer appends straight to out,
// which is why out is declared first and returned without asking the writer for a result.
std::string Reformat(std::string_view text, TJsonFormatting formatting = TJsonFormatting::Indented) {
    TJsonTextReader reader(text);
    std::string out;
    TJsonTextWriter writer(out);
    writer.Formatting = formatting;
    writer.WriteToken(reader);
    return out;
}

TEST(JSONTokens, TextCopyIndentsAndReformatsNumbers) {
    // Numbers are written again from their values: "1.50" becomes 1.5, "1E3" becomes 1000.
    EXPECT_EQ(Reformat(R"({"a":1.50,"b":[1E3,-2,true,null,{}],"c":{"d":"\u00e9\n"},"e":[]})"),
              "{\r\n"
              "    \"a\": 1.5,\r\n"
              "    \"b\": [\r\n"
              "        1000,\r\n"
              "        -2,\r\n"
              "        true,\r\n"
              "        null,\r\n"
              "        {}\r\n"
              "    ],\r\n"
              "    \"c\": {\r\n"
              "        \"d\": \"\xC3\xA9\\n\"\r\n"
              "    },\r\n"
              "    \"e\": []\r\n"
              "}");
    // Both members named "a" survive in their order, since a token copy does not merge duplicates.
    EXPECT_EQ(Reformat(" { \"a\" : [ 1 , 2 ] , \"a\" : 3 } ", TJsonFormatting::None), R"({"a":[1,2],"a":3})");
    EXPECT_EQ(Reformat("{}"), "{}");
    EXPECT_EQ(Reformat("[]"), "[]");
    EXPECT_EQ(Reformat("\"x\""), "\"x\"");
    EXPECT_EQ(Reformat("9223372036854775807"), "9223372036854775807");
    // One above the largest signed 64-bit integer, so the number falls back to a double and is
    // written with 15 significant digits.
    EXPECT_EQ(Reformat("9223372036854775808"), "9.22337203685478E18");
}

TEST(JSONTokens, TextReaderTokensAndDepth) {
    TJsonTextReader reader(R"({"a":[1,2.5],"b":"s"})");
    struct Step {
        TJsonToken token;
        // The start and end tokens of a container report the depth outside it, its contents one
        // more: the array under "a" starts and ends at 1, its elements are at 2.
        int depth;
    } steps[] = {{TJsonToken::StartObject, 0},  {TJsonToken::PropertyName, 1}, {TJsonToken::StartArray, 1},
                 {TJsonToken::Integer, 2},      {TJsonToken::Float, 2},        {TJsonToken::EndArray, 1},
                 {TJsonToken::PropertyName, 1}, {TJsonToken::String, 1},       {TJsonToken::EndObject, 0}};
    for (const auto &step : steps) {
        ASSERT_TRUE(reader.Read());
        EXPECT_EQ(reader.TokenType(), step.token) << JsonTokenName(step.token);
        EXPECT_EQ(reader.Depth(), step.depth) << JsonTokenName(step.token);
    }
    EXPECT_FALSE(reader.Read());
    EXPECT_EQ(reader.TokenType(), TJsonToken::None);

    reader.Rewind();
    ASSERT_TRUE(reader.Read());
    ASSERT_TRUE(reader.Read());
    EXPECT_EQ(reader.AsString(), "a");
    reader.Skip(); // the name and the whole array
    // Skip stops on the closing bracket, not after it, so the next Read gives the name "b".
    EXPECT_EQ(reader.TokenType(), TJsonToken::EndArray);
    ASSERT_TRUE(reader.Read());
    EXPECT_EQ(reader.AsString(), "b");
    EXPECT_THROW(reader.AsInt64(), EInvalidCast);
}

TEST(JSONTokens, TextReaderRefusesMalformedText) {
    // Among the less obvious cases are a lone surrogate escape, a C3 byte without its continuation
    // byte, a surrogate encoded directly in UTF-8 (ED A0 80), a leading zero, and a raw control
    // character in a string.
    const char *cases[] = {"{",     "[1,]",    "{\"a\"}",      "{\"a\":1,}", "[1 2]",
                           "{1:2}", "\"\\q\"", "\"\\ud800x\"", "\"\xC3(\"",  "\"\xED\xA0\x80\"",
                           "01",    "-",       "1.",           "1e",         "tru",
                           "[1]]",  "{} x",    "\"a\x01\""};
    for (const char *text : cases) {
        TJsonTextReader reader(text);
        try {
            // Reads to the end because some errors come late: "[1]]" gives a complete array before
            // the extra bracket is refused.
            while (reader.Read()) {
            }
            ADD_FAILURE() << "no error for " << text;
        } catch (const EJsonReaderException &e) {
            EXPECT_EQ(std::string(e.what()).rfind("Invalid JSON at offset ", 0), 0u) << e.what();
        }
    }
    // One bracket over the limit. The text is also unterminated, so the exact message shows that
    // the depth check fires first.
    const std::string deep(JsonMaxReaderDepth + 1, '[');
    TJsonTextReader reader(deep);
    try {
        while (reader.Read()) {
        }
        FAIL();
    } catch (const EJsonReaderException &e) {
        EXPECT_STREQ(e.what(), "JSON nesting deeper than 512 levels");
    }
}

TEST(JSONTokens, WriterRefusesTokensThatBreakTheJSON) {
    std::string out;
    TJsonTextWriter writer(out);
    writer.WriteStartObject();
    try {
        // Inside an object a value needs a name first. The refused calls here leave no trace in
        // the output, and the same writer carries on afterwards.
        writer.WriteValue(int32_t{1});
        FAIL();
    } catch (const EJsonWriterException &e) {
        EXPECT_STREQ(e.what(), "Token Integer in state ObjectStart would result in an invalid JSON object.");
    }
    EXPECT_THROW(writer.WriteEndArray(), EJsonWriterException);
    writer.WritePropertyName("a");
    EXPECT_THROW(writer.WritePropertyName("b"), EJsonWriterException);
    // A name left without a value gets null when its object ends.
    writer.WriteEndObject();
    EXPECT_EQ(out, R"({"a":null})");
    // A finished root puts the writer back at Start, so it can take another root, but there is
    // nothing left for WriteEnd to close.
    EXPECT_EQ(writer.WriteState(), TJsonWriter::TState::Start);
    EXPECT_THROW(writer.WriteEnd(), EJsonWriterException);

    // Close ends whatever is open, then the writer takes nothing more.
    out.clear();
    writer.WriteStartArray();
    writer.WriteStartObject();
    writer.Close();
    EXPECT_EQ(out, "[{}]");
    EXPECT_THROW(writer.WriteNull(), EJsonWriterException);
}

TEST(JSONTokens, TextWriterSettingsAndSpecialValues) {
    std::string out;
    TJsonTextWriter writer(out);
    writer.QuoteChar = '\'';
    writer.QuoteName = false;
    writer.EmptyValueHandling = TJsonEmptyValueHandling::Null;
    writer.WriteStartArray();
    writer.WriteValue("it's \"x\"");
    writer.WriteValue("");
    writer.WriteValue(std::numeric_limits<double>::quiet_NaN());
    // The float is widened to double before printing, so the digits beyond single precision show
    // up.
    writer.WriteValue(1.777778f);
    writer.WriteValue(uint32_t{4294967295u});
    writer.WriteValue('c');
    // Dates count days from 1899-12-30 with the time as a fraction: 45292 is 2024-01-01 and .5 is
    // noon.
    writer.WriteValue(TDateTime{45292.5});
    const uint8_t bytes[] = {1, 2, 3, 4};
    writer.WriteValue(std::span<const uint8_t>(bytes), TJsonBinaryType::Generic);
    writer.WriteStartObject();
    writer.WritePropertyName("k");
    writer.WriteMinKey();
    writer.WriteEndObject();
    writer.WriteEndArray();
    EXPECT_EQ(out, "['it\\'s \"x\"',null,null,1.77777802944183,4294967295,'c','2024-01-01T12:00:00.000Z',"
                   "'AQIDBA==',{k:{$minKey:1}}]");
}

TEST(JSONTokens, ObjectWriterBuildsTheTree) {
    TJsonTextReader reader(R"({"T":"a","n":[1,2.5,-3],"T":"b","o":{"x":null,"y":false}})");
    TJsonObjectWriter writer;
    writer.WriteToken(reader);
    auto root = writer.TakeJSON();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->ToJSON(), R"({"T":"a","n":[1,2.5,-3],"T":"b","o":{"x":null,"y":false}})");
    auto &object = root->As<TJSONObject>();
    // The tree keeps both "T" members, and the lookup by name returns the first.
    EXPECT_EQ(object.Values("T")->Value(), "a");
    EXPECT_EQ(object.Values("n")->As<TJSONArray>().Items(0).As<TJSONNumber>().AsInt(), 1);

    // Values without a JSON type of their own become texts.
    TJsonObjectWriter special;
    special.WriteStartArray();
    special.WriteValue(TDateTime{25569.0});
    const uint8_t bytes[] = {0xFF, 0xEE};
    special.WriteValue(std::span<const uint8_t>(bytes), TJsonBinaryType::UserDefined);
    TJsonOid oid;
    // The last of the twelve bytes, so it must appear as the final two of the 24 hex digits.
    oid.Bytes[11] = 0xAB;
    special.WriteValue(oid);
    special.WriteValue(TJsonRegEx{"a+", "i"});
    special.WriteUndefined();
    // Raw JSON ends up as a nested array in the result, not as a quoted string.
    special.WriteRawValue("[1,{\"r\":2}]");
    special.WriteEndArray();
    EXPECT_EQ(special.JSON()->ToJSON(),
              R"(["1970-01-01T00:00:00.000Z","/+4=","0000000000000000000000ab","/a+/i",null,[1,{"r":2}]])");
}

// Samples from separate places in the enumeration, so names shifted against their enumerators
// would show.
TEST(JSONTokens, TokenNames) {
    EXPECT_STREQ(JsonTokenName(TJsonToken::None), "None");
    EXPECT_STREQ(JsonTokenName(TJsonToken::StartObject), "StartObject");
    EXPECT_STREQ(JsonTokenName(TJsonToken::CodeWScope), "CodeWScope");
    EXPECT_STREQ(JsonTokenName(TJsonToken::MaxKey), "MaxKey");
}

} // namespace
