// Number texts are en-US whatever the process locale, and Format follows the platform's conventions.
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/NumberText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <string>

namespace {

// Runs the test body under a locale whose decimal separator is a comma.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is missing (./dev deps)";
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(CommaLocale, FloatTexts) {
    struct Case {
        double value;
        const char* general;
        const char* seven;
        const char* four;
    } cases[] = {
        {0.0, "0", "0.0000000", "0.0000"},
        {1.5, "1.5", "1.5000000", "1.5000"},
        {-2.25, "-2.25", "-2.2500000", "-2.2500"},
        {static_cast<double>(1.777778f), "1.77777802944183", "1.7777780", "1.7778"},
        {1e15, "1E15", "1000000000000000.0000000", "1000000000000000.0000"},
        {123456789012345.0, "123456789012345", "123456789012345.0000000", "123456789012345.0000"},
        {0.00001, "0.00001", "0.0000100", "0.0000"},
        {1.6e-7, "1.6E-7", "0.0000002", "0.0000"},
        {-0.00001, "-0.00001", "-0.0000100", "0.0000"},
        {0.125, "0.125", "0.1250000", "0.1250"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.general);
        EXPECT_EQ(sys::FloatToStr(c.value), c.general);
        EXPECT_EQ(sys::FormatFloat("0.0000000", c.value), c.seven);
        EXPECT_EQ(sys::FormatFloat("0.0000", c.value), c.four);
    }
    EXPECT_EQ(sys::FormatFloat("0.##", 2.5), "2.5");
    EXPECT_EQ(sys::FormatFloat("#,##0.00", 4096.0), "4,096.00");
    EXPECT_EQ(sys::FormatFloat("0.00", 0.125), "0.12"); // ties to even on the exact value
    EXPECT_EQ(sys::FormatFloat("0.00", 0.375), "0.38");
}

// Other precisions, up to the longest texts of all (a sign, 17 digits and "0.0000" or "E-308"); the digits
// are those of printf's %.16e on the same doubles.
TEST_F(CommaLocale, GeneralTextsAtOtherPrecisions) {
    struct Case {
        double value;
        int precision;
        const char* text;
    } cases[] = {
        {-1.2345678901234567e-5, 17, "-0.000012345678901234568"},
        {-2.2250738585072014e-308, 17, "-2.2250738585072014E-308"},
        {12345678901234567.0, 17, "12345678901234568"},
        {0.5, 1, "0.5"},
        {250.0, 2, "2.5E2"},
        {-99.96, 3, "-100"},
        {9.99999940395355e-01, 7, "0.9999999"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sys::FloatToStr(c.value, c.precision), c.text) << c.precision;
}

TEST_F(CommaLocale, ParsingUsesThePoint) {
    EXPECT_DOUBLE_EQ(sys::StrToFloat("1.5"), 1.5);
    EXPECT_DOUBLE_EQ(sys::StrToFloat("-2.5E3"), -2500.0);
    EXPECT_DOUBLE_EQ(sys::StrToFloat(" .5 "), 0.5);
    double v;
    const std::string bad[] = {"", "1,5", "abc", "inf", "nan", "1.5x", "--1", "1e999",
                               "1" + std::string(400, '0') + "e-1"}; // the last is 1E399 with a negative exponent
    for (const auto& text : bad)
        EXPECT_FALSE(sys::TryStrToFloat(text, v)) << text;
    // Too small reads as zero, whether the exponent or the digits make it so.
    const std::string tiny[] = {"1e-400", "0." + std::string(400, '0') + "1", "-1e-999"};
    for (const auto& text : tiny) {
        v = 1;
        EXPECT_TRUE(sys::TryStrToFloat(text, v)) << text;
        EXPECT_EQ(v, 0.0) << text;
    }
    EXPECT_THROW(sys::StrToFloat("1,5"), sys::EConvertError);
    try {
        sys::StrToFloat("x");
    } catch (const sys::EConvertError& e) {
        EXPECT_STREQ(e.what(), "'x' is not a valid floating point value");
    }
}

// Fixed texts with more decimals than a small buffer holds: the largest values have 309 integral digits and
// decimals past the 1074 a double can have are zeros.
TEST(NumberText, FixedTextsOfAnyLength) {
    const std::string big = sys::FloatToStrF(1e308, 0); // the exact binary value: 1 and 16 zeros, then 1097...
    ASSERT_EQ(big.size(), 309u);
    EXPECT_EQ(big.substr(0, 21), "100000000000000001097");
    EXPECT_EQ(sys::FloatToStrF(1e308, 100), big + "." + std::string(100, '0'));
    EXPECT_EQ(sys::FormatFloat("0." + std::string(100, '0'), -1e308), "-" + big + "." + std::string(100, '0'));
    EXPECT_EQ(sys::FloatToStrF(0.5, 1200), "0.5" + std::string(1199, '0'));
    const std::string smallest = sys::FloatToStrF(std::numeric_limits<double>::denorm_min(), 1100);
    EXPECT_EQ(smallest.substr(0, 327), "0." + std::string(323, '0') + "49");
    EXPECT_EQ(smallest.size(), 1102u);
}

// The exponent's zeros belong to the exponent, not to the decimals; rounding carries into the exponent and
// subnormal values keep their digits.
TEST(NumberText, ScientificPictures) {
    struct Case {
        const char* picture;
        double value;
        const char* text;
    } cases[] = {
        {"0.00E+00", 1234.5, "1.23E+03"},
        {"0.00E+00", -1234.5, "-1.23E+03"},
        {"0.00E+00", 0.0, "0.00E+00"},
        {"#.##E-0", 0.00012, "1.2E-4"},
        {"00.0E+0", 12345.0, "12.3E+3"},
        {"0.00E+00", 9.9996, "1.00E+01"},
        {"0.00E+00", 5e-324, "4.94E-324"},
        {"0.00E+00", 1e308, "1.00E+308"},
        {"0.0e-00 m", 1.5e-7, "1.5e-07 m"},
        {"0.00E+00;(0.00E+00)", -2.5, "(2.50E+00)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sys::FormatFloat(c.picture, c.value), c.text) << c.picture << " " << c.value;
}

TEST(NumberText, Integers) {
    EXPECT_EQ(sys::StrToInt("42"), 42);
    EXPECT_EQ(sys::StrToInt("-7"), -7);
    EXPECT_EQ(sys::StrToInt("$FF"), 255);
    EXPECT_EQ(sys::StrToInt("0x10"), 16);
    EXPECT_EQ(sys::StrToInt("0xFFFFFFFF"), -1);
    EXPECT_EQ(sys::StrToInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(sys::StrToInt64("-9223372036854775808"), INT64_MIN);
    int32_t i;
    // Hexadecimal may fill the 32 bits but no more, even where the 64-bit value would wrap to a small one.
    for (const char* bad : {"", "1.5", "1E3", " 1", "2147483648", "-", "0x", "0x100000000", "$FFFFFFFFFFFFFFFF",
                            "$FFFFFFFF80000000", "-$80000001"})
        EXPECT_FALSE(sys::TryStrToInt(bad, i)) << bad;
    EXPECT_EQ(sys::StrToInt("-$80000000"), INT32_MIN);
    EXPECT_THROW(sys::StrToInt("1.5"), sys::EConvertError);
    EXPECT_EQ(sys::IntToHex(255, 4), "00FF");
    EXPECT_EQ(sys::Round(2.5), 2);
    EXPECT_EQ(sys::Round(3.5), 4);
    EXPECT_EQ(sys::Round(-2.5), -2);
    bool b;
    EXPECT_TRUE(sys::TryStrToBool("tRuE", b) && b);
    EXPECT_TRUE(sys::TryStrToBool("0", b) && !b);
    EXPECT_FALSE(sys::TryStrToBool("yes", b));
}

TEST_F(CommaLocale, FormatConversions) {
    EXPECT_EQ(sys::Format("%s=%d", "a", 5), "a=5");
    EXPECT_EQ(sys::Format("%.3d|%5d|%-5d|", 7, 42, 42), "007|   42|42   |");
    EXPECT_EQ(sys::Format("%x %X", 255, 4096u), "FF 1000");
    EXPECT_EQ(sys::Format("%.0n", 4096.0), "4,096");
    EXPECT_EQ(sys::Format("%n", 1234567.891), "1,234,567.89");
    EXPECT_EQ(sys::Format("%.2f", 1.005), "1.00"); // 1.005 is just below the tie in binary
    EXPECT_EQ(sys::Format("%g", 0.1), "0.1");
    EXPECT_EQ(sys::Format("%p", reinterpret_cast<const void*>(0xABCD)), "000000000000ABCD");
    EXPECT_EQ(sys::Format("%1:s %0:s", "a", "b"), "b a");
    EXPECT_EQ(sys::Format("100%%"), "100%");
    EXPECT_THROW(sys::Format("%d", "text"), sys::EConvertError);
    EXPECT_THROW(sys::Format("%s %s", "one"), sys::EConvertError);
    EXPECT_THROW(sys::Format("%q", 1), sys::EConvertError);
}

} // namespace
