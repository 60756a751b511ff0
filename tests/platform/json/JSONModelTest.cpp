// The JSON object model: duplicate names, pair order and number texts survive a round trip; bad input is
// refused.
#include "platform/sys/JSON.h"
#include "platform/sys/NumberText.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <string_view>

using namespace sys;
using namespace std::string_view_literals;

namespace {

std::unique_ptr<TJSONValue> Parse(std::string_view text) {
    auto value = ParseJSONValue(text, true);
    EXPECT_NE(value, nullptr);
    return value;
}

TEST(JSONModel, RoundTripKeepsDuplicatesOrderAndNumberTexts) {
    const std::string text = R"({"Type":"A","z":1.50,"a":[1E3,-0.0,12345678901234567890123,2.5e-7],)"
                             R"("Type":"B","n":null,"t":true,"f":false,"s":"x/y","e":{},"l":[]})";
    auto value = Parse(text);
    EXPECT_EQ(value->ToJSON(), text);

    auto &object = value->As<TJSONObject>();
    ASSERT_EQ(object.Count(), 10);
    EXPECT_EQ(object.Pairs(0).Name, "Type");
    EXPECT_EQ(object.Pairs(1).Name, "z");
    EXPECT_EQ(object.Pairs(3).Name, "Type");
    EXPECT_EQ(object.Values("Type")->Value(), "A");
    EXPECT_EQ(object.FindLastValue("Type")->Value(), "B");
    ASSERT_EQ(object.FindAllValues("Type").size(), 2u);
    EXPECT_EQ(object.Values("type"), nullptr) << "lookup is case-sensitive";
    EXPECT_EQ(object.Values("missing"), nullptr);
    EXPECT_EQ(object.Values("z")->Value(), "1.50");
    EXPECT_EQ(object.Values("n")->Value(), "null");
    EXPECT_EQ(object.Values("t")->Value(), "true");
    EXPECT_EQ(object.Values("e")->Value(), "");

    // Removing the first "Type" uncovers the second one.
    EXPECT_EQ(object.RemovePair("Type")->Value(), "A");
    EXPECT_EQ(object.Values("Type")->Value(), "B");
    EXPECT_EQ(object.RemovePair("missing"), nullptr);
}

TEST(JSONModel, IndentedForm) {
    auto value = Parse(R"({"a":1,"b":[true,{"c":"d"}],"e":{},"f":[]})");
    EXPECT_EQ(value->Format(), "{\n"
                               "    \"a\": 1,\n"
                               "    \"b\": [\n"
                               "        true,\n"
                               "        {\n"
                               "            \"c\": \"d\"\n"
                               "        }\n"
                               "    ],\n"
                               "    \"e\": {},\n"
                               "    \"f\": []\n"
                               "}");
    // The indented text reads back to the same tree.
    EXPECT_EQ(Parse(value->Format())->ToJSON(), value->ToJSON());
}

TEST(JSONModel, NumberConversions) {
    struct Case {
        const char *text;
        bool isInt;
        int32_t asInt;
        bool isInt64;
        double asDouble;
    } cases[] = {
        {"1.5", false, 0, false, 1.5},
        {"1E3", false, 0, false, 1000},
        {"-42", true, -42, true, -42},
        {"3000000000", false, 0, true, 3e9},
        {"1.50", false, 0, false, 1.5},
        {"9223372036854775808", false, 0, false, 9223372036854775808.0},
        {"2147483647", true, 2147483647, true, 2147483647.0},
    };
    for (const auto &c : cases) {
        auto value = Parse(c.text);
        const auto &number = value->As<TJSONNumber>();
        EXPECT_EQ(number.Text(), c.text);
        int32_t i = 0;
        int64_t l = 0;
        EXPECT_EQ(number.TryAsInt(i), c.isInt) << c.text;
        EXPECT_EQ(number.TryAsInt64(l), c.isInt64) << c.text;
        if (c.isInt)
            EXPECT_EQ(number.AsInt(), c.asInt);
        else
            EXPECT_THROW(number.AsInt(), EConvertError) << c.text;
        EXPECT_DOUBLE_EQ(number.AsDouble(), c.asDouble) << c.text;
    }
    try {
        Parse("1.5")->As<TJSONNumber>().AsInt();
        FAIL();
    } catch (const EConvertError &e) {
        EXPECT_STREQ(e.what(), "'1.5' is not a valid integer value");
    }
}

TEST(JSONModel, NumbersFromValuesGetTheWriterText) {
    TJSONArray array;
    array.Add(std::make_unique<TJSONNumber>(int32_t{-7}))
        .Add(std::make_unique<TJSONNumber>(uint32_t{0xFFFFFFFF}))
        .Add(std::make_unique<TJSONNumber>(int64_t{-9007199254740993}))
        .Add(std::make_unique<TJSONNumber>(uint64_t{18446744073709551615u}))
        .Add(std::make_unique<TJSONNumber>(static_cast<double>(1.777778f)))
        .Add(std::make_unique<TJSONNumber>(2.0))
        .Add(std::make_unique<TJSONNumber>(1e15))
        .Add(std::make_unique<TJSONNumber>(1.5e-7))
        .Add(std::make_unique<TJSONNumber>(1e308))
        .Add(std::make_unique<TJSONNumber>(-std::numeric_limits<double>::max()))
        .Add(std::make_unique<TJSONNumber>(std::nextafter(std::numeric_limits<double>::max(), 0.0)))
        .Add(std::make_unique<TJSONNumber>(std::numeric_limits<double>::quiet_NaN()))
        .Add(std::make_unique<TJSONNumber>(-std::numeric_limits<double>::infinity()));
    // A NaN or infinity has no JSON form: it is written as null so the text always reads back. The largest
    // doubles would round past the range at 15 digits ("1.79769313486232E308"), so they get 17.
    const std::string expected =
        "[-7,4294967295,-9007199254740993,18446744073709551615,1.77777802944183,2,1E15,"
        "1.5E-7,1E308,-1.7976931348623157E308,1.7976931348623155E308,null,null]";
    EXPECT_EQ(array.ToJSON(), expected);
    auto back = ParseJSONValue(expected, true);
    EXPECT_EQ(back->As<TJSONArray>().Items(9).As<TJSONNumber>().AsDouble(),
              -std::numeric_limits<double>::max());
}

// The double a value's text reads back as, without the text: every bit as libc's own rounding to 15
// significant digits read back (the 17-digit text at the top of the range, where 15 digits overflow), and as
// the writer's text read back. Random doubles of every exponent, subnormals, random floats, the powers of ten
// and their neighbours, and exact ties at the 15th digit, both signs.
TEST(JSONModel, FloatValueIsTheTextReadBack) {
    const auto libc = [](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.14e", v);
        const double back = std::strtod(text, nullptr);
        return std::isinf(back) ? v : back;
    };
    std::vector<double> values = {0.0, -0.0, 1.0, 0.1, 1e-8, 1e15, 1e-5, 9.999999999999995, 0.30000000000000004,
                                  std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::max(), 3.4e38, 1.0 / 3};
    for (int p = -12; p <= 17; ++p) {
        const double ten = std::pow(10.0, p);
        for (double v : {ten, std::nextafter(ten, 0.0), std::nextafter(ten, 2 * ten)})
            values.push_back(v);
    }
    // Ties: for an odd q, q / 2^(k+1) times 10^k is q * 5^k / 2, a whole number and a half; with q * 5^k
    // between 2e14 and 2e15 that whole number has 15 digits.
    for (int k = 0; k <= 21; ++k) {
        const double five = std::pow(5.0, k), low = std::ceil(2e14 / five), high = 2e15 / five;
        const double step = 2 * std::ceil((high - low) / 200) + 2;
        for (double q = std::fmod(low, 2.0) == 1.0 ? low : low + 1; q < high; q += step)
            values.push_back(std::ldexp(q, -(k + 1)));
    }
    std::mt19937_64 random(20261213);
    for (int i = 0; i < 60000; ++i) {
        values.push_back(std::bit_cast<double>(random()));
        values.push_back(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(random()))));
        values.push_back(std::bit_cast<double>(random() >> 12)); // subnormal
        // Typical model numbers: a few decimals of grid and texture coordinates.
        values.push_back(static_cast<double>(static_cast<float>(static_cast<int>(random() % 200001) - 100000) *
                                             0.01f));
    }
    int mismatches = 0;
    for (const double magnitude : values)
        for (const double v : {magnitude, -magnitude}) {
            if (!std::isfinite(v))
                continue;
            const double ours = JSONFloatValue(v);
            const double viaText = StrToFloat(JSONFloatText(v));
            if (std::bit_cast<uint64_t>(ours) != std::bit_cast<uint64_t>(libc(v)) ||
                std::bit_cast<uint64_t>(ours) != std::bit_cast<uint64_t>(viaText)) {
                EXPECT_LT(++mismatches, 10) << std::hexfloat << v << " gave " << ours << ", libc " << libc(v)
                                            << ", text " << viaText;
            }
        }
    EXPECT_EQ(mismatches, 0);
}

// Texts read from a document keep every character, however long, and write back unchanged beside short ones.
TEST(JSONModel, LongNumberTextsAreKeptWhole) {
    const std::string text = "[0.1234567890123456789012345678901234567890,-1234567890123456789012345678.5,"
                             "123456789012345678901234567.5,1.5e-7,-0]";
    auto value = Parse(text);
    EXPECT_EQ(value->ToJSON(), "[0.1234567890123456789012345678901234567890,-1234567890123456789012345678.5,"
                               "123456789012345678901234567.5,1.5e-7,0]");
    const auto &array = value->As<TJSONArray>();
    EXPECT_EQ(array.Items(0).As<TJSONNumber>().Value(), "0.1234567890123456789012345678901234567890");
    EXPECT_DOUBLE_EQ(array.Items(0).As<TJSONNumber>().AsDouble(), 0.12345678901234568);
    EXPECT_DOUBLE_EQ(array.Items(1).As<TJSONNumber>().AsDouble(), -1.2345678901234568e27);
    EXPECT_EQ(array.Items(2).As<TJSONNumber>().Text(), "123456789012345678901234567.5");
}

TEST(JSONModel, NumberTextsIgnoreTheProcessLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "the de_DE.UTF-8 locale is missing (./dev deps)";
    const std::string text = TJSONNumber(0.25).ToJSON();
    // nlohmann hands float texts over with the locale's decimal separator; the model must restore '.'.
    auto parsed = ParseJSONValue("[0.5,1.5e-3]");
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(text, "0.25");
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->ToJSON(), "[0.5,1.5e-3]");
    EXPECT_EQ(parsed->As<TJSONArray>().Items(0).As<TJSONNumber>().AsDouble(), 0.5);
}

TEST(JSONModel, StringEscapes) {
    TJSONObject object;
    object.AddPair("k\"\\", std::string("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f \xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_EQ(object.ToJSON(),
              "{\"k\\\"\\\\\":\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\\u001f\x7f \xC3\xA9 \xF0\x9F\x98\x80\"}");
    EXPECT_EQ(object.ToJSON({.EscapeNonASCII = true}),
              "{\"k\\\"\\\\\":\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\\u001f\x7f \\u00e9 \\ud83d\\ude00\"}");
    // Both forms read back to the same content.
    for (const auto &text : {object.ToJSON(), object.ToJSON({.EscapeNonASCII = true})})
        EXPECT_EQ(Parse(text)->As<TJSONObject>().Pairs(0).Value->Value(), object.Pairs(0).Value->Value());

    // Bytes that are not UTF-8 become U+FFFD, so what is written always parses again.
    TJSONString broken(std::string("a\xFF"
                                   "b\xC3"));
    EXPECT_EQ(broken.ToJSON(), "\"a\xEF\xBF\xBD"
                               "b\xEF\xBF\xBD\"");
    EXPECT_EQ(broken.ToJSON({.EscapeNonASCII = true}), "\"a\\ufffdb\\ufffd\"");
    EXPECT_NE(ParseJSONValue(broken.ToJSON()), nullptr);

    const auto bytes = TJSONString("\xC3\xA9").ToBytes();
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'"', 0xC3, 0xA9, '"'}));
}

TEST(JSONModel, InvalidInputReturnsNullOrRaises) {
    const std::string_view cases[] = {
        "",             // nothing
        "{\"a\":1",     // truncated object
        "[1,2",         // truncated array
        "\"abc",        // truncated string
        "{\"a\" 1}",    // missing colon
        "[1,]",         // trailing comma
        "\"\\x\"",      // bad escape
        "\"\\u12\"",    // short \u escape
        "\"\\ud800\"",  // lone surrogate
        "\"\xC3\x28\"", // invalid UTF-8 continuation
        "\"\xC0\xAF\"", // overlong UTF-8
        "\"a\x01\"",    // raw control character
        "01",           // leading zero
        "1.",           // digits missing after the point
        "tru",          // broken literal
        "{} {}",        // text after the value
        "NaN",          // not JSON
        "[1E400]",      // beyond the range of a double
        // A NUL byte ends nlohmann's input; what follows it must still count.
        "{}\0"sv,
        "{\"a\":1}\0{\"b\":2}"sv,
        "[1] \0 garbage"sv,
        "\0"sv,
    };
    for (const std::string_view text : cases) {
        EXPECT_EQ(ParseJSONValue(text), nullptr) << text;
        try {
            ParseJSONValue(text, true);
            ADD_FAILURE() << "no exception for " << text;
        } catch (const EJSONParseException &e) {
            EXPECT_EQ(std::string(e.what()).rfind("Invalid JSON at offset ", 0), 0u) << e.what();
        }
    }
    try {
        ParseJSONValue("{\"a\":tru}", true);
        FAIL();
    } catch (const EJSONParseException &e) {
        EXPECT_EQ(e.Offset(), 9u);
        EXPECT_NE(std::string(e.what()).find("invalid literal"), std::string::npos) << e.what();
    }
    try {
        ParseJSONValue("{\"a\":1} \0{\"b\":2}"sv, true);
        FAIL();
    } catch (const EJSONParseException &e) {
        EXPECT_EQ(e.Offset(), 8u);
        EXPECT_STREQ(e.what(), "Invalid JSON at offset 8: text after the end of the JSON value");
    }
}

TEST(JSONModel, AcceptsBlanksBomAndBytes) {
    EXPECT_NE(ParseJSONValue(" \r\n\t{ \"a\" : [ ] }\r\n"), nullptr);
    EXPECT_NE(ParseJSONValue("\xEF\xBB\xBF{}"), nullptr);
    const uint8_t bytes[] = {'[', '"', 0xE2, 0x82, 0xAC, '"', ']'};
    auto value = ParseJSONValue(std::span<const uint8_t>(bytes), true);
    EXPECT_EQ(value->As<TJSONArray>().Items(0).Value(), "\xE2\x82\xAC");
}

TEST(JSONModel, DeepNestingIsRefusedNotOverflowed) {
    const std::string ok = std::string(JSONMaxDepth, '[') + std::string(JSONMaxDepth, ']');
    auto value = ParseJSONValue(ok, true);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->ToJSON(), ok);

    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    EXPECT_EQ(ParseJSONValue(deep), nullptr);
    try {
        ParseJSONValue("{\"a\":\"[[\"," + std::string("\"b\":") + deep.substr(0, 600), true);
        FAIL();
    } catch (const EJSONParseException &e) {
        // The object is level 1, so the 512th bracket (after 14 bytes of prefix) opens level 513; the
        // brackets inside the string do not count.
        EXPECT_EQ(e.Offset(), 14u + 511u);
        EXPECT_STREQ(e.what(), "Invalid JSON at offset 525: nesting deeper than 512 levels");
    }
}

TEST(JSONModel, CastsAndIndexesRaise) {
    auto value = Parse(R"({"a":[1],"s":"t"})");
    EXPECT_TRUE(value->Is<TJSONObject>());
    EXPECT_FALSE(value->Is<TJSONArray>());
    EXPECT_THROW(value->As<TJSONArray>(), EInvalidCast);
    auto &object = value->As<TJSONObject>();
    EXPECT_THROW(object.Values("s")->As<TJSONNumber>(), EInvalidCast);
    EXPECT_THROW(object.Values("a")->As<TJSONObject>(), EInvalidCast);
    EXPECT_EQ(object.Values("a")->ClassName(), std::string("TJSONArray"));
    try {
        object.Values("s")->As<TJSONBool>();
        FAIL();
    } catch (const EInvalidCast &e) {
        EXPECT_STREQ(e.what(), "Invalid class typecast");
    }
    EXPECT_THROW(object.Pairs(2), EArgumentOutOfRangeException);
    EXPECT_THROW(object.Pairs(-1), EArgumentOutOfRangeException);
    EXPECT_THROW(object.Values("a")->As<TJSONArray>().Items(1), EArgumentOutOfRangeException);
    EXPECT_THROW(object.Values("a")->As<TJSONArray>().Remove(1), EArgumentOutOfRangeException);
    EXPECT_EQ(object.RemovePair(0)->ClassName(), std::string("TJSONArray"));
    EXPECT_EQ(object.ToJSON(), R"({"s":"t"})");
}

} // namespace

// Numbers handed over packed read as the values a writer would have made of them, and a change turns the
// array into plain values without losing any.
TEST(JSONModel, PackedNumbersReadAsTheirValues) {
    struct Case {
        const char *name;
        std::function<void(TJSONArray &)> assign;
        const char *text; // by hand: the writer's texts for those values
        std::vector<std::string> values;
    } cases[] = {
        {"doubles", [](TJSONArray &a) { a.AssignPacked(std::vector<double>{1.5, -0.25, 3.0, 0.1f, 1e20}); },
         "[1.5,-0.25,3,0.100000001490116,1E20]", {"1.5", "-0.25", "3", "0.100000001490116", "1E20"}},
        {"integers",
         [](TJSONArray &a) { a.AssignPacked(std::vector<int64_t>{7, -2, 4294967296, INT64_MIN}); },
         "[7,-2,4294967296,-9223372036854775808]", {"7", "-2", "4294967296", "-9223372036854775808"}},
        {"not finite", [](TJSONArray &a) { a.AssignPacked(std::vector<double>{2.0, NAN}); }, "[2,null]",
         {"2", "NAN"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Through the accessors one by one, through the writer, and through Elements.
        TJSONArray byIndex, written, listed;
        for (TJSONArray *a : {&byIndex, &written, &listed})
            c.assign(*a);
        ASSERT_EQ(byIndex.Count(), static_cast<int>(c.values.size()));
        for (int i = 0; i < byIndex.Count(); ++i)
            EXPECT_EQ(byIndex.Items(i).As<TJSONNumber>().Text(), c.values[static_cast<size_t>(i)]) << i;
        EXPECT_THROW(byIndex.Items(byIndex.Count()), EArgumentOutOfRangeException);
        EXPECT_EQ(written.ToJSON(), c.text);
        std::vector<std::string> texts;
        for (const auto &item : listed.Elements())
            texts.push_back(item->Value());
        EXPECT_EQ(texts, c.values);
    }

    // The numbers stay readable packed until the array changes; then every value is kept.
    TJSONArray array;
    array.AssignPacked(std::vector<double>{4.0, 0.5});
    ASSERT_NE(array.PackedDoubles(), nullptr);
    EXPECT_EQ(*array.PackedDoubles(), (std::vector<double>{4.0, 0.5}));
    EXPECT_EQ(array.PackedIntegers(), nullptr);
    array.Add("x");
    EXPECT_EQ(array.PackedDoubles(), nullptr);
    EXPECT_EQ(array.ToJSON(), R"([4,0.5,"x"])");
    TJSONArray removed;
    removed.AssignPacked(std::vector<int64_t>{1, 2, 3});
    EXPECT_EQ(removed.Remove(0)->Value(), "1");
    EXPECT_EQ(removed.PackedIntegers(), nullptr);
    EXPECT_EQ(removed.ToJSON(), "[2,3]");
}

// Several readers asking for the elements of one packed array at once all get the same values.
TEST(JSONModel, PackedNumbersUnpackOnceForConcurrentReaders) {
    TJSONArray array;
    std::vector<int64_t> numbers(20000);
    for (size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = static_cast<int64_t>(i * 3);
    array.AssignPacked(numbers);
    std::vector<std::thread> readers;
    std::vector<int64_t> sums(4, 0);
    for (size_t t = 0; t < sums.size(); ++t)
        readers.emplace_back([&array, &sums, t] {
            for (const auto &item : array.Elements())
                sums[t] += item->As<TJSONNumber>().AsInt64();
        });
    for (auto &reader : readers)
        reader.join();
    // 3 * (0 + 1 + ... + 19999)
    for (const int64_t sum : sums)
        EXPECT_EQ(sum, 3LL * 19999 * 20000 / 2);
}

// Parsed with packing, an array of numbers holds them packed when their values keep what the text says, and
// reads the same as parsed without; any other array holds values, with their texts, as before.
TEST(JSONModel, ParsingPacksNumberArraysThatKeepTheirValues) {
    struct Case {
        const char *text;
        std::vector<int64_t> integers; // the packed integers expected, or
        std::vector<double> doubles;   // the packed doubles expected; neither: not packed
    } cases[] = {
        {"[3,-7,0,9223372036854775807]", {3, -7, 0, INT64_MAX}, {}},
        {"[1,2.5,-3]", {}, {1.0, 2.5, -3.0}},
        {"[0.25,4,1.50,12345678901234.5]", {}, {0.25, 4.0, 1.5, 12345678901234.5}},
        {"[1e3,-2E-2]", {}, {1000.0, -0.02}},
        {"[]", {}, {}},
        {"[1,\"a\"]", {}, {}},
        {"[1,null,2]", {}, {}},
        {"[[1],2]", {}, {}},
        {"[0.1,0.10000000000000001]", {}, {}},      // 17 digits: its text is kept
        {"[0.5,9007199254740993]", {}, {}},         // past 2^53 among doubles
        {"[9007199254740993,0.5]", {}, {}},
        {"[18446744073709551615]", {}, {}},          // past int64
    };
    TJSONParseOptions packed;
    packed.PackNumbers = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto tree = ParseJSONValue(c.text, packed, true);
        const auto plain = Parse(c.text);
        ASSERT_NE(tree, nullptr);
        const auto &array = tree->As<TJSONArray>();
        if (!c.integers.empty()) {
            ASSERT_NE(array.PackedIntegers(), nullptr);
            EXPECT_EQ(*array.PackedIntegers(), c.integers);
        } else {
            EXPECT_EQ(array.PackedIntegers(), nullptr);
        }
        if (!c.doubles.empty()) {
            ASSERT_NE(array.PackedDoubles(), nullptr);
            EXPECT_EQ(*array.PackedDoubles(), c.doubles);
        } else {
            EXPECT_EQ(array.PackedDoubles(), nullptr);
        }
        // Element by element, the values are those of the plain parse; unpacked, so are the texts.
        ASSERT_EQ(array.Count(), plain->As<TJSONArray>().Count());
        for (int i = 0; i < array.Count(); ++i) {
            const TJSONValue &ours = array.Items(i), &theirs = plain->As<TJSONArray>().Items(i);
            double a = 0, b = 0;
            if (const auto *n = dynamic_cast<const TJSONNumber *>(&theirs); n && n->TryAsDouble(b)) {
                ASSERT_TRUE(ours.As<TJSONNumber>().TryAsDouble(a)) << i;
                EXPECT_EQ(a, b) << i;
            }
            if (c.integers.empty() && c.doubles.empty()) {
                EXPECT_EQ(ours.ToJSON(), theirs.ToJSON()) << i;
            }
        }
    }
    // Nested: the inner arrays pack, the object around them holds them as members.
    const auto tree = ParseJSONValue(R"({"a":[1,2],"b":{"c":[0.5,1]},"d":[[3],[4.5]]})", packed, true);
    const auto &object = tree->As<TJSONObject>();
    EXPECT_NE(object.Values("a")->As<TJSONArray>().PackedIntegers(), nullptr);
    EXPECT_NE(object.Values("b")->As<TJSONObject>().Values("c")->As<TJSONArray>().PackedDoubles(), nullptr);
    const auto &d = object.Values("d")->As<TJSONArray>();
    EXPECT_NE(d.Items(0).As<TJSONArray>().PackedIntegers(), nullptr);
    EXPECT_NE(d.Items(1).As<TJSONArray>().PackedDoubles(), nullptr);
    EXPECT_EQ(tree->ToJSON(), R"({"a":[1,2],"b":{"c":[0.5,1]},"d":[[3],[4.5]]})");
}

// A memory limit refuses a text whose tree would pass it, whatever the text is made of; packed numbers cost
// their eight bytes, so the same numbers pass packed where a value each does not.
TEST(JSONModel, ParsingRefusesATreePastItsMemoryLimit) {
    std::string numbers = "[0", empties = "[[]", texts = "[\"\"", members = "{\"a\":0";
    for (int i = 1; i < 20000; ++i) {
        numbers += ",0";
        empties += ",[]";
        texts += ",\"\"";
        members += ",\"a\":0";
    }
    numbers += "]", empties += "]", texts += "]", members += "}";
    TJSONParseOptions limited;
    limited.MaxTreeBytes = 400000; // 20,000 values of a few dozen bytes each pass it; 160,000 bytes do not
    for (const std::string *text : {&numbers, &empties, &texts, &members}) {
        SCOPED_TRACE(text->substr(0, 8));
        EXPECT_NE(ParseJSONValue(*text, true), nullptr) << "no limit";
        EXPECT_THROW(ParseJSONValue(*text, limited, false), EJSONTooLargeException);
        EXPECT_THROW(ParseJSONValue(*text, limited, true), EJSONTooLargeException);
    }
    limited.PackNumbers = true;
    const auto tree = ParseJSONValue(numbers, limited, true);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->As<TJSONArray>().PackedIntegers()->size(), 20000u);
    EXPECT_THROW(ParseJSONValue(empties, limited, true), EJSONTooLargeException);
}

// An element of a packed array answers every conversion as the number made from its value does (that is, as
// its text reads), without making the text; the text, when asked for, is the same, also for readers at once.
TEST(JSONModel, PackedElementsConvertAsTheirTexts) {
    const std::vector<double> doubles = {0.0, -0.0, 3.0, -7.0, 0.1f, 1.5, 2147483647.0, 2147483648.0,
                                         -2147483648.0, 123456789012345.0, 123456789012345.67, 999999999999999.0,
                                         999999999999999.9, 1e15, 1e-7, 1.7976931348623157e308, 5e-324,
                                         NAN, INFINITY, -INFINITY};
    const std::vector<int64_t> integers = {0, -1, INT32_MAX, int64_t(INT32_MAX) + 1, INT32_MIN,
                                           int64_t(INT32_MIN) - 1, (int64_t(1) << 53) + 1, INT64_MAX, INT64_MIN};
    TJSONArray packedDoubles, packedIntegers;
    packedDoubles.AssignPacked(doubles);
    packedIntegers.AssignPacked(integers);
    const auto same = [](const TJSONNumber &element, const TJSONNumber &made) {
        int32_t i32a = 0, i32b = 0;
        int64_t i64a = 0, i64b = 0;
        double da = 0, db = 0;
        EXPECT_EQ(element.TryAsInt(i32a), made.TryAsInt(i32b));
        EXPECT_EQ(i32a, i32b);
        EXPECT_EQ(element.TryAsInt64(i64a), made.TryAsInt64(i64b));
        EXPECT_EQ(i64a, i64b);
        EXPECT_EQ(element.TryAsDouble(da), made.TryAsDouble(db));
        EXPECT_EQ(std::bit_cast<uint64_t>(da), std::bit_cast<uint64_t>(db));
        EXPECT_EQ(element.Text(), made.Text());
    };
    for (size_t i = 0; i < doubles.size(); ++i) {
        SCOPED_TRACE(doubles[i]);
        same(packedDoubles.Items(static_cast<int>(i)).As<TJSONNumber>(), TJSONNumber(doubles[i]));
    }
    for (size_t i = 0; i < integers.size(); ++i) {
        SCOPED_TRACE(integers[i]);
        same(packedIntegers.Items(static_cast<int>(i)).As<TJSONNumber>(), TJSONNumber(integers[i]));
    }

    TJSONArray shared;
    std::vector<double> values(5000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<double>(i) / 7.0;
    shared.AssignPacked(values);
    std::vector<std::string> joined(4);
    std::vector<std::thread> readers;
    for (size_t t = 0; t < joined.size(); ++t)
        readers.emplace_back([&shared, &joined, t] {
            for (int i = 0; i < shared.Count(); ++i)
                joined[t] += std::string(shared.Items(i).As<TJSONNumber>().Text()) + ",";
        });
    for (auto &reader : readers)
        reader.join();
    std::string expected;
    for (const double value : values)
        expected += JSONFloatText(value) + ",";
    for (const std::string &text : joined)
        EXPECT_EQ(text, expected);
}
