// The BSON codec: byte-exact output, agreement with libbson and nlohmann, read-back, and malformed input.
#include "V3DSupport.h"
#include "lib/formats/v3d/Velmora.BSON.Writer.h"
#include "lib/formats/v3d/Velmora.JSON.BSON.h"
#include "platform/sys/DateUtils.h"
#include "platform/sys/JSONObjectWriter.h"
#include "platform/sys/JSONTextIO.h"
#include "support/PeakMemory.h"
#include "support/SparseStream.h"

#include <bson/bson.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

using namespace velmora;
using sys::TJsonToken;

namespace {

sys::TBytes Hex(std::string_view text) {
    sys::TBytes out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

sys::TBytes Bytes(const sys::TBytesStream &stream) {
    return stream.Bytes();
}

using velmora::testing::ErrorOf;

sys::TBytes ModelToBson(std::string_view json) {
    auto value = sys::ParseJSONValue(json, true);
    sys::TBytesStream stream;
    {
        TVelmoraBSONWriter writer(stream);
        writer.WriteJsonObject(value->As<sys::TJSONObject>());
    }
    return Bytes(stream);
}

std::unique_ptr<sys::TJSONValue> BsonToModel(const sys::TBytes &bytes, bool rootAsArray = false) {
    sys::TBytesStream stream(bytes);
    TBsonReader reader(stream, rootAsArray);
    sys::TJsonObjectWriter writer;
    writer.WriteToken(reader);
    return writer.TakeJSON();
}

sys::TBytes LibBson(const bson_t &doc) {
    const uint8_t *data = bson_get_data(&doc);
    return sys::TBytes(data, data + doc.len);
}

TEST(BsonWriter, ModelTreesByteExact) {
    struct Case {
        const char *json;
        const char *bytes;
    } cases[] = {
        {R"({"a":1})", "10 00 00 00 01 61 00 00 00 00 00 00 00 F0 3F 00"},
        {"{}", "05 00 00 00 00"},
        {R"({"o":{}})", "0D 00 00 00 03 6F 00 05 00 00 00 00 00"},
        {R"({"s":""})", "0D 00 00 00 02 73 00 01 00 00 00 00 00"},
        {R"({"Id":"m1","L":[0.5,true,null],"O":{}})", "32 00 00 00 02 49 64 00 03 00 00 00 6D 31 00 04 4C 00 "
                                                      "17 00 00 00 01 30 00 00 00 00 00 00 00 E0 3F 08 31 "
                                                      "00 01 0A 32 00 00 03 4F 00 05 00 00 00 00 00"},
        // Repeated names stay, in order.
        {R"({"a":false,"a":true})", "0D 00 00 00 08 61 00 00 08 61 00 01 00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ModelToBson(c.json), Hex(c.bytes)) << c.json;
}

TEST(BsonWriter, RootArrayWithTokens) {
    sys::TBytesStream stream;
    TBsonWriter writer(stream);
    writer.WriteStartArray();
    writer.WriteValue("x");
    writer.WriteEndArray();
    EXPECT_EQ(Bytes(stream), Hex("0E 00 00 00 02 30 00 02 00 00 00 78 00 00"));
}

// Writes one element of every type the codec writes, through the token API.
void WriteEveryType(TBsonWriter &writer) {
    sys::TJsonOid oid;
    for (size_t i = 0; i < oid.Bytes.size(); ++i)
        oid.Bytes[i] = static_cast<uint8_t>(0xA0 + i);
    const uint8_t data[] = {1, 2, 3};
    writer.WriteStartObject();
    writer.WritePropertyName("f");
    writer.WriteValue(1.5);
    writer.WritePropertyName("sgl");
    writer.WriteValue(0.1f);
    writer.WritePropertyName("s");
    writer.WriteValue("h\xC3\xA9llo");
    writer.WritePropertyName("c");
    writer.WriteValue('z');
    writer.WritePropertyName("o");
    writer.WriteStartObject();
    writer.WritePropertyName("i");
    writer.WriteValue(int32_t{-5});
    writer.WriteEndObject();
    writer.WritePropertyName("a");
    writer.WriteStartArray();
    writer.WriteValue(int64_t{1} << 40);
    writer.WriteValue(true);
    writer.WriteNull();
    writer.WriteEndArray();
    writer.WritePropertyName("bin");
    writer.WriteValue(std::span<const uint8_t>(data), sys::TJsonBinaryType::Generic);
    writer.WritePropertyName("u");
    writer.WriteUndefined();
    writer.WritePropertyName("oid");
    writer.WriteValue(oid);
    writer.WritePropertyName("b");
    writer.WriteValue(false);
    writer.WritePropertyName("d");
    writer.WriteValue(sys::UnixToDateTime(1700000000));
    writer.WritePropertyName("n");
    writer.WriteNull();
    writer.WritePropertyName("re");
    writer.WriteValue(sys::TJsonRegEx{"^a.*", "im"});
    writer.WritePropertyName("ref");
    writer.WriteValue(sys::TJsonDBRef{"ignored", "coll", oid});
    writer.WritePropertyName("code");
    writer.WriteCode("f()");
    writer.WritePropertyName("cws");
    writer.WriteValue(sys::TJsonCodeWScope{"g(x)", {{"x", "1"}, {"y", "two"}}});
    writer.WritePropertyName("i32");
    writer.WriteValue(int32_t{2147483647});
    writer.WritePropertyName("u32");
    writer.WriteValue(uint32_t{3000000000u});
    writer.WritePropertyName("b8");
    writer.WriteValue(uint8_t{200});
    writer.WritePropertyName("i64");
    writer.WriteValue(int64_t{-9000000000});
    writer.WritePropertyName("max");
    writer.WriteMaxKey();
    writer.WritePropertyName("min");
    writer.WriteMinKey();
    writer.WritePropertyName("guid");
    writer.WriteValue(sys::StringToGUID("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
    const uint8_t old[] = {7, 8};
    writer.WritePropertyName("old");
    writer.WriteValue(std::span<const uint8_t>(old), sys::TJsonBinaryType::BinaryOld);
    writer.WriteEndObject();
}

TEST(BsonWriter, EveryTypeMatchesLibbson) {
    sys::TBytesStream stream;
    {
        TBsonWriter writer(stream);
        WriteEveryType(writer);
    }

    bson_oid_t oid;
    for (size_t i = 0; i < 12; ++i)
        oid.bytes[i] = static_cast<uint8_t>(0xA0 + i);
    const uint8_t data[] = {1, 2, 3};
    bson_t doc, child, array, scope;
    bson_init(&doc);
    bson_append_double(&doc, "f", -1, 1.5);
    bson_append_double(&doc, "sgl", -1, static_cast<double>(0.1f));
    bson_append_utf8(&doc, "s", -1, "h\xC3\xA9llo", -1);
    bson_append_utf8(&doc, "c", -1, "z", -1);
    bson_append_document_begin(&doc, "o", -1, &child);
    bson_append_int32(&child, "i", -1, -5);
    bson_append_document_end(&doc, &child);
    bson_append_array_begin(&doc, "a", -1, &array);
    bson_append_int64(&array, "0", -1, int64_t{1} << 40);
    bson_append_bool(&array, "1", -1, true);
    bson_append_null(&array, "2", -1);
    bson_append_array_end(&doc, &array);
    bson_append_binary(&doc, "bin", -1, BSON_SUBTYPE_BINARY, data, 3);
    bson_append_undefined(&doc, "u", -1);
    bson_append_oid(&doc, "oid", -1, &oid);
    bson_append_bool(&doc, "b", -1, false);
    bson_append_date_time(&doc, "d", -1, int64_t{1700000000} * 1000);
    bson_append_null(&doc, "n", -1);
    bson_append_regex(&doc, "re", -1, "^a.*", "im");
    bson_append_dbpointer(&doc, "ref", -1, "coll", &oid);
    bson_append_code(&doc, "code", -1, "f()");
    bson_init(&scope);
    bson_append_utf8(&scope, "x", -1, "1", -1);
    bson_append_utf8(&scope, "y", -1, "two", -1);
    bson_append_code_with_scope(&doc, "cws", -1, "g(x)", &scope);
    bson_append_int32(&doc, "i32", -1, 2147483647);
    // Unsigned 32-bit values from 2^31 on are 64-bit integers, so they do not come back negative.
    bson_append_int64(&doc, "u32", -1, 3000000000);
    bson_append_int32(&doc, "b8", -1, 200);
    bson_append_int64(&doc, "i64", -1, -9000000000);
    bson_append_maxkey(&doc, "max", -1);
    bson_append_minkey(&doc, "min", -1);
    // A UUID in the RFC's byte order, so other systems read the same UUID.
    const uint8_t guid[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    bson_append_binary(&doc, "guid", -1, BSON_SUBTYPE_UUID, guid, 16);
    // The old binary subtype carries its inner length.
    const uint8_t old[] = {7, 8};
    bson_append_binary(&doc, "old", -1, BSON_SUBTYPE_BINARY_DEPRECATED, old, 2);
    const auto expected = LibBson(doc);
    bson_destroy(&scope);
    bson_destroy(&doc);

    EXPECT_EQ(Bytes(stream), expected);
    // And libbson accepts ours as valid.
    bson_t check;
    const auto ours = Bytes(stream);
    ASSERT_TRUE(bson_init_static(&check, ours.data(), ours.size()));
    size_t errorOffset = 0;
    EXPECT_TRUE(bson_validate(&check, BSON_VALIDATE_NONE, &errorOffset)) << errorOffset;
}

TEST(BsonReader, EveryTypeReadsBack) {
    sys::TBytesStream stream;
    {
        TBsonWriter writer(stream);
        WriteEveryType(writer);
    }
    stream.SetPosition(0);
    TBsonReader reader(stream);
    std::vector<std::pair<TJsonToken, sys::TJsonTokenValue>> tokens;
    while (reader.Read())
        tokens.emplace_back(reader.TokenType(), reader.Value());

    // Copying the tokens into a text writer shows every token with its value.
    stream.SetPosition(0);
    TBsonReader again(stream);
    std::string text;
    sys::TJsonTextWriter textWriter(text);
    textWriter.WriteToken(again);
    EXPECT_EQ(
        text,
        R"j({"f":1.5,"sgl":0.100000001490116,"s":"h)j"
        "\xC3\xA9"
        R"j(llo","c":"z","o":{"i":-5},"a":[1099511627776,true,null],"bin":"AQID","u":null,)j"
        R"j("oid":"a0a1a2a3a4a5a6a7a8a9aaab","b":false,"d":"2023-11-14T22:13:20.000Z","n":null,)j"
        R"j("re":"/^a.*/im","ref":{"$ref":"coll","$id":"a0a1a2a3a4a5a6a7a8a9aaab"},"code":"f()",)j"
        R"j("cws":{"$code":"g(x)","$scope":{"x":"1","y":"two"}},"i32":2147483647,"u32":3000000000,)j"
        R"j("b8":200,"i64":-9000000000,"max":{"$maxKey":1},"min":{"$minKey":1},"guid":"ABEiM0RVZneImaq7zN3u/w==",)j"
        R"j("old":"Bwg="})j");

    const auto find = [&](std::string_view name) -> const sys::TJsonTokenValue & {
        for (size_t i = 0; i + 1 < tokens.size(); ++i)
            if (tokens[i].first == TJsonToken::PropertyName &&
                std::get<std::string>(tokens[i].second) == name)
                return tokens[i + 1].second;
        throw std::runtime_error("missing " + std::string(name));
    };
    EXPECT_EQ(std::get<sys::TJsonBytes>(find("guid")).BinaryType, sys::TJsonBinaryType::UUID);
    EXPECT_EQ(std::get<sys::TJsonBytes>(find("old")),
              (sys::TJsonBytes{{7, 8}, sys::TJsonBinaryType::BinaryOld}));
    EXPECT_EQ(std::get<sys::TJsonCodeWScope>(find("cws")).Scope.size(), 2u);
    EXPECT_EQ(std::get<sys::TJsonDBRef>(find("ref")).DB, "");
    EXPECT_EQ(std::get<int64_t>(find("u32")), 3000000000);
}

TEST(BsonWriter, AgreesWithNlohmann) {
    // nlohmann writes the same bytes when every number is a double; ordered_json keeps the member order.
    const char *json = R"({"z":1.5,"a":[0.25,"s",true,null,{"k":-2.5}],"m":{"n":{}}})";
    const auto nlohmannBytes = nlohmann::ordered_json::to_bson(nlohmann::ordered_json::parse(json));
    EXPECT_EQ(ModelToBson(json), sys::TBytes(nlohmannBytes.begin(), nlohmannBytes.end()));

    // Integers from nlohmann come back as numbers too.
    const auto withInts =
        nlohmann::ordered_json::to_bson(nlohmann::ordered_json::parse(R"({"i":7,"l":8589934592})"));
    EXPECT_EQ(BsonToModel(sys::TBytes(withInts.begin(), withInts.end()))->ToJSON(),
              R"({"i":7,"l":8589934592})");
    // And nlohmann reads ours.
    const auto ours = ModelToBson(json);
    EXPECT_EQ(nlohmann::ordered_json::from_bson(ours).dump(), nlohmann::ordered_json::parse(json).dump());
}

TEST(BsonReader, ModelRoundTrips) {
    const char *cases[] = {
        "{}",
        R"({"a":1})",
        R"({"Type":"A","Id":"","Type":"B","v":[[1,2],[],{}],"x":1.77777802944183,"t":true,"n":null})",
        R"({"s":"\u00e9\ud83d\ude00\n\"","deep":{"a":{"b":{"c":[{"d":-0.5}]}}}})",
    };
    for (const char *json : cases) {
        auto original = sys::ParseJSONValue(json, true);
        auto back = BsonToModel(ModelToBson(json));
        ASSERT_NE(back, nullptr) << json;
        EXPECT_EQ(back->ToJSON(), original->ToJSON()) << json;
    }
    // Integers keep every digit. A double comes back with 15 significant digits, so from 10^15 on an integer
    // is stored as a 64-bit integer (type 18, libbson reads the same value); below it stays a double like
    // every other number of a model file.
    const struct {
        const char *Text;
        bson_type_t Type;
    } integers[] = {{"999999999999999", BSON_TYPE_DOUBLE},       {"-999999999999999", BSON_TYPE_DOUBLE},
                    {"1000000000000000", BSON_TYPE_INT64},       {"9007199254740993", BSON_TYPE_INT64},
                    {"-9223372036854775808", BSON_TYPE_INT64},   {"9223372036854775807", BSON_TYPE_INT64}};
    for (const auto &integer : integers) {
        const std::string json = std::string(R"({"big":)") + integer.Text + "}";
        const sys::TBytes bytes = ModelToBson(json);
        EXPECT_EQ(BsonToModel(bytes)->ToJSON(), json);
        EXPECT_EQ(BsonToJSON(bytes)->ToJSON(), json);
        bson_t doc;
        bson_iter_t it;
        ASSERT_TRUE(bson_init_static(&doc, bytes.data(), bytes.size()));
        ASSERT_TRUE(bson_iter_init_find(&it, &doc, "big")) << json;
        ASSERT_EQ(bson_iter_type(&it), integer.Type) << json;
        if (integer.Type == BSON_TYPE_INT64)
            EXPECT_EQ(std::to_string(bson_iter_int64(&it)), integer.Text);
        else
            EXPECT_EQ(bson_iter_double(&it), std::stod(integer.Text));
    }
    // A root array.
    sys::TBytesStream stream;
    TBsonWriter writer(stream);
    writer.WriteStartArray();
    writer.WriteValue(2.0);
    writer.WriteEndArray();
    EXPECT_EQ(BsonToModel(Bytes(stream), true)->ToJSON(), "[2]");
}

TEST(BsonWriter, RefusesWhatBsonCannotHold) {
    sys::TBytesStream stream;
    TBsonWriter writer(stream);
    writer.WriteStartObject();
    try {
        writer.WritePropertyName(std::string_view("a\0b", 3));
        FAIL();
    } catch (const sys::EJsonWriterException &e) {
        EXPECT_STREQ(e.what(), "BSON names and patterns cannot contain a NUL character");
    }
    EXPECT_THROW(writer.WriteValue(sys::TJsonRegEx{std::string("a\0", 2), ""}), sys::EJsonWriterException);
    struct Case {
        std::function<void()> write;
        const char *message;
    } refused[] = {
        {[&] { writer.WriteComment("c"); }, "JSON-Kommentar kann nicht als BSON geschrieben werden"},
        {[&] { writer.WriteStartConstructor("Date"); },
         "JSON-Konstruktor kann nicht als BSON geschrieben werden"},
        {[&] { writer.WriteRaw("1"); }, "Roh-JSON kann nicht als BSON geschrieben werden"},
        {[&] { writer.WriteRawValue("1"); }, "Roh-JSON kann nicht als BSON geschrieben werden"},
    };
    for (const auto &c : refused)
        EXPECT_EQ(ErrorOf(c.write), c.message);
    // The refused name left no trace: the document is still well formed.
    writer.WritePropertyName("ok");
    writer.WriteValue(uint64_t{18446744073709551615u}); // beyond int64: a double
    writer.WriteEndObject();
    auto back = BsonToModel(Bytes(stream));
    EXPECT_EQ(back->ToJSON(), R"({"ok":1.84467440737096E19})");
}

// A document past what its int32 size field can say is refused rather than written with a wrapped size.
// The stream keeps only the length of the output, so the test needs no 2 GiB of memory.
TEST(BsonWriter, DocumentsBeyond2GiBAreRefused) {
    velmora::test::TSparseStream sparse;
    TBsonWriter writer(sparse);
    const std::string block(size_t(1) << 24, 'b');
    writer.WriteStartObject();
    writer.WritePropertyName("blocks");
    writer.WriteStartArray();
    for (int i = 0; i < 128; ++i)
        writer.WriteValue(block);
    writer.WriteEndArray();
    EXPECT_GT(sparse.Size(), int64_t{std::numeric_limits<int32_t>::max()});
    EXPECT_EQ(ErrorOf([&] { writer.WriteEndObject(); }), "BSON document larger than 2 GiB");
}

TEST(BsonWriter, FlushCompletesTheDocumentAndWritingGoesOn) {
    sys::TBytesStream stream;
    TBsonWriter writer(stream);
    writer.WriteStartObject();
    writer.WritePropertyName("a");
    writer.WriteStartArray();
    writer.WriteValue(1.0);
    writer.Flush();
    // Mid-document the stream already holds a complete document.
    EXPECT_EQ(BsonToModel(Bytes(stream))->ToJSON(), R"({"a":[1]})");
    writer.WriteValue(2.0);
    writer.WriteEndArray();
    writer.WritePropertyName("p");
    writer.Flush();
    EXPECT_EQ(BsonToModel(Bytes(stream))->ToJSON(), R"({"a":[1,2],"p":null})");
    writer.WriteValue("done");
    writer.WriteEndObject();
    EXPECT_EQ(BsonToModel(Bytes(stream))->ToJSON(), R"({"a":[1,2],"p":"done"})");
    EXPECT_EQ(Bytes(stream), ModelToBson(R"({"a":[1,2],"p":"done"})"));
}

TEST(BsonWriter, EmptyValuesAsNullAndDates) {
    sys::TBytesStream stream;
    TBsonWriter writer(stream);
    writer.EmptyValueHandling = sys::TJsonEmptyValueHandling::Null;
    writer.WriteStartObject();
    writer.WritePropertyName("s");
    writer.WriteValue("");
    writer.WritePropertyName("b");
    writer.WriteValue(std::span<const uint8_t>(), sys::TJsonBinaryType::Generic);
    writer.WritePropertyName("d");
    // Milliseconds are dropped: whole seconds times 1000.
    writer.WriteValue(sys::EncodeDateTime(2024, 1, 1, 12, 0, 0, 999));
    writer.WriteEndObject();
    EXPECT_EQ(BsonToModel(Bytes(stream))->ToJSON(), R"({"s":null,"b":null,"d":"2024-01-01T12:00:00.000Z"})");
}

// A tree whose arrays hold their numbers packed, and the same tree with a value per number.
using TTree = std::unique_ptr<sys::TJSONObject>;
std::pair<TTree, TTree> PackedAndValues(const std::vector<double> &doubles, const std::vector<int64_t> &integers) {
    std::pair<TTree, TTree> trees{std::make_unique<sys::TJSONObject>(), std::make_unique<sys::TJSONObject>()};
    auto packedDoubles = std::make_unique<sys::TJSONArray>(), valueDoubles = std::make_unique<sys::TJSONArray>();
    packedDoubles->AssignPacked(doubles);
    for (const double d : doubles)
        valueDoubles->Add(std::make_unique<sys::TJSONNumber>(d));
    auto packedIntegers = std::make_unique<sys::TJSONArray>(), valueIntegers = std::make_unique<sys::TJSONArray>();
    packedIntegers->AssignPacked(integers);
    for (const int64_t i : integers)
        valueIntegers->Add(std::make_unique<sys::TJSONNumber>(i));
    trees.first->AddPair("s", "x").AddPair("p", std::move(packedDoubles)).AddPair("i", std::move(packedIntegers));
    trees.second->AddPair("s", "x").AddPair("p", std::move(valueDoubles)).AddPair("i", std::move(valueIntegers));
    return trees;
}

sys::TBytes TreeToBson(const sys::TJSONObject &tree, bool measured) {
    sys::TBytesStream stream;
    TVelmoraBSONWriter writer(stream);
    if (measured)
        writer.WriteJsonDocument(tree, TVelmoraBSONWriter::DocumentSizes(tree));
    else
        writer.WriteJsonObject(tree);
    return Bytes(stream);
}

// Writes only forward, as a compressing stream: any seek back is refused.
class TForwardStream : public sys::TBytesStream {
public:
    int64_t Seek(int64_t offset, sys::TSeekOrigin origin) override {
        if (!(offset == 0 && origin == sys::soCurrent) && !(origin == sys::soBeginning && offset == Size()))
            throw sys::Exception("seek back");
        return sys::TBytesStream::Seek(offset, origin);
    }
};

TEST(BsonWriter, PackedNumbersWriteAsTheirValuesWould) {
    // By hand: {"s":"x","p":[0.5,-2],"i":[7,10^15]}, the integer from 10^15 on a 64-bit integer.
    const auto [small, smallValues] = PackedAndValues({0.5, -2.0}, {7, 1000000000000000});
    const sys::TBytes expected = Hex("4A 00 00 00  02 73 00 02 00 00 00 78 00"
                                     "  04 70 00 1B 00 00 00"
                                     "    01 30 00 00 00 00 00 00 00 E0 3F  01 31 00 00 00 00 00 00 00 00 C0  00"
                                     "  04 69 00 1B 00 00 00"
                                     "    01 30 00 00 00 00 00 00 00 1C 40  12 31 00 00 80 C6 A4 7E 8D 03 00  00"
                                     "00");
    for (const bool measured : {false, true}) {
        EXPECT_EQ(TreeToBson(*small, measured), expected) << measured;
        EXPECT_EQ(TreeToBson(*smallValues, measured), expected) << measured;
    }

    // Numbers whose 15-digit text differs from the double, below the single range, signed zero, beyond the
    // double range's 15 digits, not finite; more than ten and a hundred elements, so names grow.
    std::vector<double> doubles = {0.1f, -0.0, 1e-40f, 3.4028234663852886e38, -1.17549435e-38f,
                                   1.7976931348623157e308, 5e-324, std::nan(""), -INFINITY, 2.0 / 3};
    std::vector<int64_t> integers = {0, -1, 4294967295, -999999999999999, INT64_MIN, INT64_MAX};
    for (int i = 0; i < 140; ++i) {
        doubles.push_back(i * 0.37f - 20);
        integers.push_back(static_cast<int64_t>(i) * 7919 - 3);
    }
    const auto [packed, values] = PackedAndValues(doubles, integers);
    const sys::TBytes byValue = TreeToBson(*values, false);
    EXPECT_EQ(TreeToBson(*packed, false), byValue);
    EXPECT_EQ(TreeToBson(*packed, true), byValue);
    EXPECT_EQ(TreeToBson(*values, true), byValue);
    EXPECT_EQ(TVelmoraBSONWriter::DocumentSizes(*packed).front(), static_cast<int32_t>(byValue.size()));
    // Read back, the packed tree writes the text the values write.
    EXPECT_EQ(BsonToJSON(byValue)->ToJSON(), values->ToJSON());
    EXPECT_EQ(packed->ToJSON(), values->ToJSON());

    // Measured, the document goes out strictly forward.
    TForwardStream forward;
    {
        TVelmoraBSONWriter writer(forward);
        writer.WriteJsonDocument(*packed, TVelmoraBSONWriter::DocumentSizes(*packed));
    }
    EXPECT_EQ(forward.Bytes(), byValue);
    // What writing would refuse, measuring refuses before a byte is written.
    const auto refused = [](auto add) {
        sys::TJSONObject tree;
        add(tree);
        return ErrorOf([&] { TVelmoraBSONWriter::DocumentSizes(tree); });
    };
    EXPECT_EQ(refused([](sys::TJSONObject &t) { t.AddPair(std::string("a\0b", 3), "x"); }),
              "BSON names and patterns cannot contain a NUL character");
    EXPECT_EQ(refused([](sys::TJSONObject &t) { t.AddPair("k", "\xff"); }), "BSON text must be valid UTF-8");
    EXPECT_EQ(refused([](sys::TJSONObject &t) { t.AddPair("x", sys::TJSONNumber::FromText("1E400")); }),
              "failed to read number value");
}

TEST(BsonWriter, ModelWriterMessages) {
    sys::TBytesStream stream;
    TVelmoraBSONWriter writer(stream);
    // A number text that reads neither as a double nor as an integer (the parser itself refuses 1E400).
    sys::TJSONObject tooBig;
    tooBig.AddPair("x", sys::TJSONNumber::FromText("1E400"));
    EXPECT_EQ(ErrorOf([&] { writer.WriteJsonObject(tooBig); }), "failed to read number value");
    // The object was still ended, so the writer is back at its start.
    EXPECT_EQ(writer.WriteState(), sys::TJsonWriter::TState::Start);

    // NaN is a double in BSON, so a model holding one still saves.
    sys::TJSONObject withNaN;
    withNaN.AddPair("n", std::make_unique<sys::TJSONNumber>(std::nan("")));
    sys::TBytesStream nanStream;
    TVelmoraBSONWriter nanWriter(nanStream);
    nanWriter.WriteJsonObject(withNaN);
    EXPECT_EQ(BsonToModel(Bytes(nanStream))->As<sys::TJSONObject>().Values("n")->Value(), "NAN");

    sys::TBytesStream raw;
    TVelmoraBSONWriter rawWriter(raw);
    EXPECT_EQ(ErrorOf([&] { rawWriter.WriteRawJsonValue(sys::TJSONObject()); }),
              "raw bson for json-object not supported");
    EXPECT_EQ(ErrorOf([&] { rawWriter.WriteRawJsonValue(sys::TJSONArray()); }),
              "raw bson for json-array not supported");
    rawWriter.WriteRawJsonValue(sys::TJSONNull());
    rawWriter.WriteRawJsonValue(sys::TJSONNumber(int32_t{1}));
    rawWriter.WriteRawJsonValue(sys::TJSONBool(true));
    rawWriter.WriteRawJsonValue(sys::TJSONString("ab"));
    rawWriter.Flush();
    EXPECT_EQ(Bytes(raw), Hex("00 00 00 00 00 00 F0 3F 01 03 00 00 00 61 62 00"));
}

// Reads to the end; returns the error text, or "" when the input read without one.
std::string ReadAll(const sys::TBytes &bytes) {
    sys::TBytesStream stream(bytes);
    TBsonReader reader(stream);
    try {
        while (reader.Read()) {
        }
        return "";
    } catch (const sys::EJsonReaderException &e) {
        return e.what();
    }
}

// Malformed documents and the error the reader gives for each.
struct TMalformedCase {
    const char *name;
    const char *bytes;
    const char *message;
};
const TMalformedCase MalformedCases[] = {
    {"unknown type byte", "0C 00 00 00 13 61 00 00 00 00 00 00",
     "Unknown BSON element type 19 at offset 4"},
    {"type byte 0", "08 00 00 00 00 61 00 00", "Unknown BSON element type 0 at offset 4"},
    {"type byte 128", "08 00 00 00 80 61 00 00", "Unknown BSON element type 128 at offset 4"},
    {"root size below 5", "04 00 00 00 00", "BSON size 4 does not fit at offset 0"},
    {"root size beyond the data", "20 00 00 00 0A 61 00", "Unexpected end of BSON data at offset 7"},
    {"child larger than parent", "10 00 00 00 03 6F 00 20 00 00 00 00 00 00 00 00",
     "BSON size 32 does not fit at offset 7"},
    {"child size below 5", "0D 00 00 00 03 6F 00 04 00 00 00 00 00",
     "BSON size 4 does not fit at offset 7"},
    {"string length 0", "0D 00 00 00 02 73 00 00 00 00 00 00 00", "BSON size 0 does not fit at offset 7"},
    {"string longer than its document", "0D 00 00 00 02 73 00 FF FF FF 7F 00 00",
     "BSON size 2147483647 does not fit at offset 7"},
    {"string without terminator", "0E 00 00 00 02 73 00 02 00 00 00 78 79 00",
     "BSON string not terminated at offset 12"},
    {"binary longer than its document", "0D 00 00 00 05 62 00 FF 00 00 00 00 00",
     "BSON size 255 does not fit at offset 7"},
    {"terminator not zero", "0B 00 00 00 0A 61 00 0A 62 00 01",
     "Unerwartetes Ende des Objekt-Byte-Wertes"},
    {"element past the document end", "08 00 00 00 08 61 00 01 00",
     "Nach Ende des aktuellen Container-Kontexts gelesen"},
    {"name past the document end", "07 00 00 00 0A 61 62 63 00 00",
     "Nach Ende des aktuellen Container-Kontexts gelesen"},
    {"scope holding an object",
     "1F 00 00 00 0F 63 00 17 00 00 00 02 00 00 00 66 00 0D 00 00 00 03 6F 00 05 00 00 00 00 00 00",
     "Fehler beim Lesen von Code mit Gültigkeitsbereich. Unerwartetes Token: StartObject"},
    {"Boolean byte 2", "09 00 00 00 08 62 00 02 00",
     "BSON Boolean byte 2 at offset 7 is neither 0 nor 1"},
    {"string not UTF-8", "0F 00 00 00 02 73 00 03 00 00 00 C3 28 00 00",
     "BSON text is not valid UTF-8 at offset 11"},
    {"surrogate in a string", "10 00 00 00 02 73 00 04 00 00 00 ED A0 80 00 00",
     "BSON text is not valid UTF-8 at offset 11"},
    {"key not UTF-8", "08 00 00 00 0A FF 00 00", "BSON text is not valid UTF-8 at offset 5"},
    {"array element name not UTF-8", "10 00 00 00 04 61 00 08 00 00 00 0A C0 00 00 00",
     "BSON text is not valid UTF-8 at offset 12"},
    {"regex pattern not UTF-8", "0B 00 00 00 0B 72 00 E9 00 00 00",
     "BSON text is not valid UTF-8 at offset 7"},
    // Size field, code string and scope take 15 bytes; the size says 14, and 16.
    {"code with scope shorter than its parts",
     "17 00 00 00 0F 63 00 0E 00 00 00 02 00 00 00 66 00 05 00 00 00 00 00",
     "BSON code with scope size 14 does not match its parts at offset 7"},
    {"code with scope longer than its parts",
     "19 00 00 00 0F 63 00 10 00 00 00 02 00 00 00 66 00 05 00 00 00 00 0A 00 00",
     "BSON code with scope size 16 does not match its parts at offset 7"},
    {"code with scope size below its smallest", "0C 00 00 00 0F 63 00 04 00 00 00 00",
     "BSON code with scope size 4 does not match its parts at offset 7"},
    {"old binary with a wrong inner length", "12 00 00 00 05 62 00 05 00 00 00 02 02 00 00 00 07 00",
     "BSON binary of subtype 2 at offset 7: inner length 2 does not match the outer length 5"},
    {"old binary without room for its inner length", "0E 00 00 00 05 62 00 02 00 00 00 02 07 00",
     "BSON size 2 does not fit at offset 7"},
    {"data after the document", "05 00 00 00 00 00",
     "Data after the end of the BSON document at offset 5"},
};

TEST(BsonReader, MalformedInputIsAClearError) {
    for (const auto &c : MalformedCases)
        EXPECT_EQ(ReadAll(Hex(c.bytes)), c.message) << c.name;

    // Nesting deeper than the readers allow.
    sys::TBytes deep;
    const int levels = sys::JsonMaxReaderDepth + 1;
    for (int i = 0; i < levels; ++i) {
        const int32_t size = 5 + (levels - 1 - i) * 8;
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&size);
        deep.insert(deep.end(), p, p + 4);
        if (i + 1 < levels)
            deep.insert(deep.end(), {0x03, 0x61, 0x00});
    }
    deep.insert(deep.end(), static_cast<size_t>(levels), 0);
    EXPECT_EQ(ReadAll(deep), "JSON nesting deeper than 512 levels");
}

// Every 64-bit count of milliseconds is a BSON date, also beyond the years 1 to 9999 that the date-time type
// holds: such a date is kept as its milliseconds, so libbson's document is written back byte for byte, and
// its text form is the expanded ISO 8601 year. The texts are the calendar's by hand (year 0 is a leap year;
// 0001-01-01 is 62,135,596,800 s before 1970), and at the 64-bit limits those other platforms print.
TEST(BsonReader, DatesBeyondTheCalendarKeepTheirMilliseconds) {
    struct Case {
        int64_t milliseconds;
        const char *text;
    } cases[] = {
        {253402300800000, "+010000-01-01T00:00:00.000Z"},
        {253402300800000 + 86400000LL * 366 + 1, "+010001-01-01T00:00:00.001Z"},
        {-62135596800000 - 1, "0000-12-31T23:59:59.999Z"},
        {-62167219200000, "0000-01-01T00:00:00.000Z"},
        {-62167219200000 - 1, "-000001-12-31T23:59:59.999Z"},
        {std::numeric_limits<int64_t>::max(), "+292278994-08-17T07:12:55.807Z"},
        {std::numeric_limits<int64_t>::min(), "-292275055-05-16T16:47:04.192Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        bson_t doc;
        bson_init(&doc);
        bson_append_date_time(&doc, "d", -1, c.milliseconds);
        const sys::TBytes original = LibBson(doc);
        bson_destroy(&doc);

        sys::TBytesStream in(original);
        TBsonReader reader(in);
        sys::TBytesStream out;
        {
            TBsonWriter writer(out);
            writer.WriteToken(reader);
        }
        EXPECT_EQ(Bytes(out), original);
        EXPECT_EQ(BsonToModel(original)->ToJSON(), std::string("{\"d\":\"") + c.text + "\"}");
        EXPECT_EQ(sys::JsonMillisecondsToISO8601(c.milliseconds), c.text);
    }
    // Within the calendar a date is a date-time as before, whole seconds.
    bson_t doc;
    bson_init(&doc);
    bson_append_date_time(&doc, "d", -1, 253402300799999);
    sys::TBytesStream in(LibBson(doc));
    bson_destroy(&doc);
    TBsonReader reader(in);
    ASSERT_TRUE(reader.Read() && reader.Read() && reader.Read());
    ASSERT_EQ(reader.TokenType(), TJsonToken::Date);
    EXPECT_EQ(sys::DateTimeToUnix(std::get<sys::TDateTime>(reader.Value())), 253402300799);
}

TEST(BsonReader, EveryTruncationIsAnError) {
    const auto whole = ModelToBson(R"({"a":[1,"xy",{"b":true}],"c":null,"d":"text"})");
    for (size_t length = 1; length < whole.size(); ++length) {
        const std::string message =
            ReadAll(sys::TBytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length)));
        EXPECT_EQ(message.rfind("Unexpected end of BSON data at offset ", 0), 0u)
            << length << ": " << message;
    }
    // No bytes at all: no document, and no error.
    sys::TBytesStream empty;
    TBsonReader reader(empty);
    EXPECT_FALSE(reader.Read());
    EXPECT_EQ(reader.TokenType(), TJsonToken::None);
}

TEST(BsonReader, SkipAndStreamPosition) {
    sys::TBytes bytes;
    {
        sys::TBytesStream stream;
        TBsonWriter writer(stream);
        writer.WriteStartObject();
        writer.WritePropertyName("s");
        writer.WriteValue(std::string(300, 'x'));
        writer.WritePropertyName("bin");
        const uint8_t data[] = {9, 9};
        writer.WriteValue(std::span<const uint8_t>(data), sys::TJsonBinaryType::Generic);
        writer.WritePropertyName("cws");
        writer.WriteValue(sys::TJsonCodeWScope{"c", {{"k", "v"}}});
        writer.WritePropertyName("o");
        writer.WriteStartObject();
        writer.WritePropertyName("deep");
        writer.WriteStartArray();
        writer.WriteValue(1.0);
        writer.WriteEndArray();
        writer.WriteEndObject();
        writer.WritePropertyName(std::string(200, 'n')); // a long name is read whole
        writer.WriteValue(true);
        writer.WriteEndObject();
        bytes = Bytes(stream);
    }
    const size_t documentSize = bytes.size();
    bytes.insert(bytes.end(), {0xDE, 0xAD}); // something after the document
    sys::TBytesStream stream(bytes);
    TBsonReader reader(stream);
    ASSERT_TRUE(reader.Read());
    const TJsonToken skipped[] = {TJsonToken::String, TJsonToken::Bytes, TJsonToken::CodeWScope,
                                  TJsonToken::EndObject};
    for (TJsonToken expected : skipped) {
        ASSERT_TRUE(reader.Read());
        ASSERT_EQ(reader.TokenType(), TJsonToken::PropertyName);
        reader.Skip();
        EXPECT_EQ(reader.TokenType(), expected) << sys::JsonTokenName(expected);
    }
    ASSERT_TRUE(reader.Read());
    EXPECT_EQ(reader.AsString(), std::string(200, 'n'));
    ASSERT_TRUE(reader.Read());
    EXPECT_TRUE(reader.AsBoolean());
    ASSERT_TRUE(reader.Read());
    EXPECT_EQ(reader.TokenType(), TJsonToken::EndObject);
    // A reader that stops at the document's end token leaves the rest of the stream to its caller; reading
    // on reports the bytes that follow.
    EXPECT_THROW(reader.Read(), sys::EJsonReaderException);
    reader.Close();
    // The reader read ahead but gives the bytes after the document back.
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(documentSize));
}

// The error the whole-document decode raises ("" when it raises none).
std::string WholeError(const sys::TBytes &bytes) {
    try {
        BsonToJSON(bytes);
        return "";
    } catch (const sys::Exception &e) {
        return e.what();
    }
}

// The whole-document decode makes the tree the tokens make: the same text for every element type, arrays of
// one kind of number packed with the values libbson wrote, and the tokens' error for malformed input and for
// every truncation.
TEST(BsonReader, WholeDocumentDecodeMakesTheTokensTree) {
    bson_t doc;
    bson_init(&doc);
    bson_t child;
    bson_append_array_begin(&doc, "d", -1, &child);
    bson_append_double(&child, "0", -1, 0.5);
    bson_append_double(&child, "1", -1, -3.0);
    bson_append_double(&child, "2", -1, static_cast<double>(0.1f));
    bson_append_array_end(&doc, &child);
    bson_append_array_begin(&doc, "i", -1, &child);
    bson_append_int32(&child, "0", -1, 65535);
    bson_append_int64(&child, "1", -1, -5000000000);
    bson_append_timestamp(&child, "2", -1, 1, 2); // 2^32 + 2 as a 64-bit integer
    bson_append_array_end(&doc, &child);
    bson_append_array_begin(&doc, "m", -1, &child); // doubles, then a string: values from there on
    bson_append_double(&child, "0", -1, 2.5);
    bson_append_utf8(&child, "1", -1, "x", -1);
    bson_append_int32(&child, "2", -1, 4);
    bson_append_array_end(&doc, &child);
    bson_append_array_begin(&doc, "n", -1, &child); // an integer, then a double
    bson_append_int32(&child, "0", -1, 1);
    bson_append_double(&child, "1", -1, 1.25);
    bson_append_array_end(&doc, &child);
    bson_append_array_begin(&doc, "e", -1, &child);
    bson_append_array_end(&doc, &child);
    bson_append_document_begin(&doc, "o", -1, &child);
    bson_append_utf8(&child, "s", -1, "gr\xC3\xBC\xC3\x9F", -1);
    bson_append_bool(&child, "t", -1, true);
    bson_append_null(&child, "z", -1);
    bson_append_utf8(&child, "s", -1, "", -1);
    bson_append_document_end(&doc, &child);
    const sys::TBytes plain = LibBson(doc);
    // Element types a model file does not hold go the token way, with the same tree.
    bson_append_date_time(&doc, "w", -1, 86400000);
    const uint8_t blob[] = {1, 2, 250};
    bson_append_binary(&doc, "b", -1, BSON_SUBTYPE_BINARY, blob, 3);
    const sys::TBytes rare = LibBson(doc);
    bson_destroy(&doc);

    const std::string expected =
        R"({"d":[0.5,-3,0.100000001490116],"i":[65535,-5000000000,4294967298],"m":[2.5,"x",4],"n":[1,1.25],)"
        R"("e":[],"o":{"s":"grüß","t":true,"z":null,"s":""}})";
    const auto tree = BsonToJSON(plain);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->ToJSON(), expected);
    EXPECT_EQ(BsonToJSON(rare)->ToJSON(),
              expected.substr(0, expected.size() - 1) + R"(,"w":"1970-01-02T00:00:00.000Z","b":"AQL6"})");
    EXPECT_EQ(BsonToJSON(rare)->ToJSON(), BsonToModel(rare)->ToJSON());
    const auto &root = tree->As<sys::TJSONObject>();
    const auto &doubles = root.Values("d")->As<sys::TJSONArray>();
    ASSERT_NE(doubles.PackedDoubles(), nullptr);
    EXPECT_EQ(*doubles.PackedDoubles(), (std::vector<double>{0.5, -3.0, static_cast<double>(0.1f)}));
    const auto &integers = root.Values("i")->As<sys::TJSONArray>();
    ASSERT_NE(integers.PackedIntegers(), nullptr);
    EXPECT_EQ(*integers.PackedIntegers(), (std::vector<int64_t>{65535, -5000000000, 4294967298}));
    EXPECT_EQ(root.Values("m")->As<sys::TJSONArray>().PackedDoubles(), nullptr);

    for (const auto &c : MalformedCases)
        EXPECT_EQ(WholeError(Hex(c.bytes)), c.message) << c.name;
    for (size_t length = 1; length < plain.size(); ++length) {
        const sys::TBytes cut(plain.begin(), plain.begin() + static_cast<ptrdiff_t>(length));
        EXPECT_EQ(WholeError(cut), ReadAll(cut)) << length;
    }
    // Nothing at all: no tree and no error, as from the tokens.
    EXPECT_EQ(BsonToJSON(sys::TBytes{}), nullptr);
}

} // namespace

namespace {

// The tree of `bytes` with long number arrays left in the bytes (the copy handed over and let go of at once, so
// only the tree holds it), or the error its decode raises.
struct TDecoded {
    std::unique_ptr<sys::TJSONValue> Tree;
    std::string Error;
};
TDecoded DecodeKept(const sys::TBytes &bytes) {
    auto keep = std::make_shared<const sys::TBytes>(bytes);
    const std::span<const uint8_t> view(*keep);
    TDecoded decoded;
    try {
        decoded.Tree = BsonToJSON(view, std::move(keep));
    } catch (const sys::Exception &e) {
        decoded.Error = e.what();
    }
    return decoded;
}
// Bytes copied into place `step` at a time as a reader awaits them (at most `until` of them), as a loader's
// inflation hands them over; what has not arrived holds other bytes.
class TSteppedArrival final : public TBsonArrival {
public:
    TSteppedArrival(const sys::TBytes &from, uint8_t *to, size_t step, size_t until)
        : FFrom(from), FTo(to), FStep(step), FUntil(std::min(until, from.size())) {}
    const uint8_t *Await(const uint8_t *end) override {
        while (FTo + FDone < end) {
            if (FDone == FUntil)
                return nullptr;
            const size_t count = std::min(FStep, FUntil - FDone);
            std::memcpy(FTo + FDone, FFrom.data() + FDone, count);
            FDone += count;
        }
        return FTo + FDone;
    }
    size_t Done() const { return FDone; }

private:
    const sys::TBytes &FFrom;
    uint8_t *FTo;
    size_t FStep, FUntil, FDone = 0;
};

// The tree made as the bytes arrive `step` at a time, the first byte there before the walk begins; null when
// the walk left the document to the caller (Walked false).
struct TArrived {
    std::unique_ptr<sys::TJSONValue> Tree;
    bool Walked = false;
    size_t Arrived = 0;
};
TArrived DecodeArriving(const sys::TBytes &bytes, size_t step, size_t until = SIZE_MAX) {
    auto keep = std::make_shared<sys::TBytes>(bytes.size(), uint8_t{0xA5});
    TSteppedArrival arrival(bytes, keep->data(), step, until);
    TArrived arrived;
    if (bytes.empty() || !arrival.Await(keep->data() + 1))
        return arrived;
    const std::span<const uint8_t> view(*keep);
    arrived.Tree = BsonToJSONAsItArrives(view, keep, arrival, keep->data() + arrival.Done());
    arrived.Walked = arrived.Tree != nullptr;
    arrived.Arrived = arrival.Done();
    return arrived;
}

TDecoded DecodeCopied(const sys::TBytes &bytes) {
    TDecoded decoded;
    try {
        decoded.Tree = BsonToJSON(bytes);
    } catch (const sys::Exception &e) {
        decoded.Error = e.what();
    }
    return decoded;
}

sys::TBytes ModelBson(const sys::TJSONValue &tree) {
    sys::TBytesStream out;
    {
        TVelmoraBSONWriter writer(out);
        writer.WriteJsonObject(tree.As<sys::TJSONObject>());
    }
    return out.Bytes();
}

// Where the element named `name` of type `type` starts in `bytes`.
size_t ElementAt(const sys::TBytes &bytes, uint8_t type, const std::string &name) {
    std::vector<uint8_t> needle{type};
    needle.insert(needle.end(), name.begin(), name.end());
    needle.push_back(0);
    const auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    EXPECT_NE(at, bytes.end()) << name;
    return static_cast<size_t>(at - bytes.begin());
}

} // namespace

// Long number arrays left where they lie in a document its owner hands over read as the copied ones through
// every reader of the tree (runs of numbers, elements, vectors, JSON text, BSON again), after the caller has let
// go of the bytes; a damaged or mixed array gives the copying decode's tree or error.
TEST(BsonReader, ArraysLeftInTheDocumentReadAsCopiedOnes) {
    static constexpr int Count = 2500; // more than two runs of decoded numbers
    const auto build = [](const auto &doubleAt, const auto &integerAt) {
        bson_t doc, child;
        bson_init(&doc);
        bson_append_array_begin(&doc, "d", -1, &child);
        for (int i = 0; i < Count; ++i)
            doubleAt(child, i, std::to_string(i).c_str());
        bson_append_array_end(&doc, &child);
        bson_append_array_begin(&doc, "i", -1, &child);
        for (int i = 0; i < Count; ++i)
            integerAt(child, i, std::to_string(i).c_str());
        bson_append_array_end(&doc, &child);
        bson_append_array_begin(&doc, "s", -1, &child); // short: copied either way
        bson_append_double(&child, "0", -1, 1.5);
        bson_append_array_end(&doc, &child);
        const sys::TBytes bytes = LibBson(doc);
        bson_destroy(&doc);
        return bytes;
    };
    const auto doubles = [](bson_t &array, int i, const char *key) {
        const double specials[] = {-0.0, std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(), 1.7976931348623157e308, 4.9e-324};
        bson_append_double(&array, key, -1, i % 500 < 5 ? specials[i % 500] : i * 0.37 - 100.0);
    };
    const auto integers = [](bson_t &array, int i, const char *key) {
        if (i % 100 == 3)
            bson_append_timestamp(&array, key, -1, static_cast<uint32_t>(i), 7);
        else if (i % 2)
            bson_append_int64(&array, key, -1, -5000000000LL * i);
        else
            bson_append_int32(&array, key, -1, i - 1000);
    };
    const sys::TBytes sound = build(doubles, integers);

    // Sound: the long arrays are left in the bytes, and every reader sees the copied numbers.
    {
        const TDecoded kept = DecodeKept(sound), copied = DecodeCopied(sound);
        ASSERT_NE(kept.Tree, nullptr) << kept.Error;
        ASSERT_NE(copied.Tree, nullptr) << copied.Error;
        const auto &k = kept.Tree->As<sys::TJSONObject>();
        const auto &c = copied.Tree->As<sys::TJSONObject>();
        for (const char *name : {"d", "i"}) {
            SCOPED_TRACE(name);
            const auto &ka = k.Values(name)->As<sys::TJSONArray>();
            const auto &ca = c.Values(name)->As<sys::TJSONArray>();
            EXPECT_NE(ka.PackedSource(), nullptr);
            EXPECT_EQ(ca.PackedSource(), nullptr);
            ASSERT_EQ(ka.Count(), Count);
            EXPECT_EQ(ka.IsPackedDouble(), ca.IsPackedDouble());
            // The runs, value for value and bit for bit (NaN and -0 included).
            std::vector<uint64_t> keptBits, copiedBits;
            const auto gather = [](std::vector<uint64_t> &bits) {
                return [&bits](auto run) {
                    for (const auto value : run)
                        bits.push_back(std::bit_cast<uint64_t>(value));
                    return true;
                };
            };
            EXPECT_TRUE(sys::VisitPackedRuns(ka, gather(keptBits)));
            EXPECT_TRUE(sys::VisitPackedRuns(ca, gather(copiedBits)));
            EXPECT_EQ(keptBits, copiedBits);
            // A visitor that stops is told so.
            int runs = 0;
            EXPECT_FALSE(sys::VisitPackedRuns(ka, [&runs](auto) { return ++runs < 2; }));
            EXPECT_EQ(runs, 2);
            if (ka.IsPackedDouble()) {
                ASSERT_NE(ka.PackedDoubles(), nullptr);
                EXPECT_EQ(std::memcmp(ka.PackedDoubles()->data(), ca.PackedDoubles()->data(), Count * 8), 0);
            } else {
                ASSERT_NE(ka.PackedIntegers(), nullptr);
                EXPECT_EQ(*ka.PackedIntegers(), *ca.PackedIntegers());
            }
        }
        EXPECT_EQ(kept.Tree->ToJSON(), copied.Tree->ToJSON());
        EXPECT_EQ(ModelBson(*kept.Tree), ModelBson(*copied.Tree));
        // Walked as the bytes arrive: the same tree, its long arrays left in place, made from every byte and
        // from no byte that had not arrived; an arrival that stops short, anywhere, leaves it to the caller.
        for (const size_t step : {1, 7, 4096}) {
            const TArrived arrived = DecodeArriving(sound, step);
            ASSERT_TRUE(arrived.Walked) << step;
            EXPECT_EQ(arrived.Arrived, sound.size());
            EXPECT_EQ(arrived.Tree->ToJSON(), copied.Tree->ToJSON()) << step;
            EXPECT_NE(arrived.Tree->As<sys::TJSONObject>().Values("d")->As<sys::TJSONArray>().PackedSource(),
                      nullptr);
        }
        for (const size_t until : {size_t{5}, sound.size() / 3, sound.size() - 1})
            EXPECT_FALSE(DecodeArriving(sound, 7, until).Walked) << until;
        // Elements made from the left numbers, around the runs' edges.
        const auto &kd = k.Values("i")->As<sys::TJSONArray>();
        const auto &cd = c.Values("i")->As<sys::TJSONArray>();
        for (int at : {0, 1, 3, 1023, 1024, 1025, 2047, 2048, Count - 1})
            EXPECT_EQ(kd.Items(at).Value(), cd.Items(at).Value()) << at;
    }

    // Mixed arrays, built so, and damaged ones, changed byte by byte.
    const auto mixed = [&](int at, auto other, bool inDoubles) {
        const auto replace = [at, other](auto base) {
            return [at, other, base](bson_t &array, int i, const char *key) {
                if (i == at)
                    other(array, key);
                else
                    base(array, i, key);
            };
        };
        return inDoubles ? build(replace(doubles), integers) : build(doubles, replace(integers));
    };
    const auto changed = [&](uint8_t type, int index, size_t offset, std::vector<uint8_t> with) {
        sys::TBytes bytes = sound;
        const size_t at = ElementAt(bytes, type, std::to_string(index)) + offset;
        std::copy(with.begin(), with.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
        return bytes;
    };
    // The "d" array's size field, made smaller so its last element runs past it.
    sys::TBytes shortened = sound;
    {
        const size_t at = ElementAt(shortened, 4, "d") + 3;
        int32_t size;
        std::memcpy(&size, shortened.data() + at, 4);
        size -= 3;
        std::memcpy(shortened.data() + at, &size, 4);
    }
    const struct {
        const char *Name;
        sys::TBytes Bytes;
    } cases[] = {
        {"a string late among doubles", mixed(2000, [](bson_t &a, const char *k) { bson_append_utf8(&a, k, -1, "x", -1); }, true)},
        {"an integer among doubles", mixed(1500, [](bson_t &a, const char *k) { bson_append_int32(&a, k, -1, 7); }, true)},
        {"a double among integers", mixed(Count - 1, [](bson_t &a, const char *k) { bson_append_double(&a, k, -1, 0.5); }, false)},
        {"a name of another length among doubles",
         mixed(1300, [](bson_t &a, const char *) { bson_append_double(&a, "renamed", -1, 2.5); }, true)},
        {"a Boolean among integers", mixed(1, [](bson_t &a, const char *k) { bson_append_bool(&a, k, -1, true); }, false)},
        {"an unknown type byte", changed(1, 1234, 0, {0x13})},
        {"type byte 0 inside the array", changed(1, 1800, 0, {0x00})},
        {"a name that is not UTF-8", changed(1, 1234, 2, {0xC0})},
        {"a name that is valid UTF-8", changed(1, 1234, 1, {0xC3, 0xA9})},
        {"a name without its end", changed(1, 1234, 5, {'x'})},
        {"an integer's type byte made a long's", changed(16, 1200, 0, {18})},
        {"a long's type byte made an integer's", changed(18, 1201, 0, {16})},
        {"the last element past the array's end", shortened},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const TDecoded kept = DecodeKept(c.Bytes), copied = DecodeCopied(c.Bytes);
        EXPECT_EQ(kept.Error, copied.Error);
        ASSERT_EQ(kept.Tree == nullptr, copied.Tree == nullptr);
        if (kept.Tree) {
            EXPECT_EQ(kept.Tree->ToJSON(), copied.Tree->ToJSON());
        }
        // Walked as the bytes arrive, in steps that end anywhere in an element: the same tree, or none and
        // the document left to the caller, whose decode gives the error.
        for (const size_t step : {1, 7, 4096}) {
            const TArrived arrived = DecodeArriving(c.Bytes, step);
            if (arrived.Walked) {
                EXPECT_EQ(arrived.Tree->ToJSON(), copied.Tree ? copied.Tree->ToJSON() : "") << step;
            }
        }
    }
    // Among them, damage the copying decode also refuses.
    EXPECT_NE(DecodeCopied(cases[5].Bytes).Error, "");
    EXPECT_NE(DecodeCopied(cases[12].Bytes).Error, "");
}

// An array states the bytes it spans long before they arrive, and may state bytes that never come: the walk
// holds memory for the elements there, not for those stated. Each document states 64 MiB, an array of
// millions of numbers, of which the walk is given the first two; it then leaves the document to the caller.
TEST(BsonReader, AnArraysStatedLengthHoldsNoMemoryBeforeItsBytesArrive) {
    const uint32_t stated = 64u << 20;
    const struct {
        const char *Name;
        uint8_t Type;
        size_t Size;
    } kinds[] = {{"doubles", 1, 8}, {"integers", 16, 4}, {"longs", 18, 8}};
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.Name);
        sys::TBytes head = {0, 0, 0, 0, 0x04, 'a', 0, 0, 0, 0, 0};
        std::memcpy(head.data(), &stated, 4);
        const uint32_t arrayLength = stated - 4 - 3 - 1; // up to the document's terminator
        std::memcpy(head.data() + 7, &arrayLength, 4);
        for (const uint8_t index : {'0', '1'}) {
            head.insert(head.end(), {k.Type, index, 0});
            head.insert(head.end(), k.Size, index);
        }
        // Untouched memory for the bytes that never come.
        std::shared_ptr<uint8_t[]> keep(new uint8_t[stated]);
        TSteppedArrival arrival(head, keep.get(), 5, head.size());
        // How much the process grew by the time the walk awaited more.
        struct TWatched final : TBsonArrival {
            explicit TWatched(TBsonArrival &inner) : Inner(inner) {}
            const uint8_t *Await(const uint8_t *end) override {
                Grown = std::max(Grown, velmora::test::AddressSpaceBytes() - Start);
                return Inner.Await(end);
            }
            TBsonArrival &Inner;
            const int64_t Start = velmora::test::AddressSpaceBytes();
            int64_t Grown = 0;
        } watched(arrival);
        EXPECT_EQ(BsonToJSONAsItArrives(std::span<const uint8_t>(keep.get(), stated), keep, watched, keep.get()),
                  nullptr);
        EXPECT_EQ(arrival.Done(), head.size());
        EXPECT_LT(watched.Grown, int64_t{4} << 20) << "bytes the process grew by";
    }
}
