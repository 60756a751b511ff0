// Encodings: round trips, strict rejection of broken UTF-8, substitution in the single-byte encodings,
// counts and byte-order-mark detection.
#include "platform/sys/Encoding.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using sys::TBytes;
using sys::TEncoding;

namespace {

// "Aé€𝄞": one, two, three and four UTF-8 bytes; the last is a surrogate pair in UTF-16.
const std::string kMixed = "A\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";

TEST(Encoding, RoundTripsThroughEveryUnicodeForm) {
    const struct {
        const TEncoding &encoding;
        TBytes bytes;
    } cases[] = {
        {TEncoding::UTF8(), TBytes(kMixed.begin(), kMixed.end())},
        {TEncoding::Unicode(), {0x41, 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x34, 0xD8, 0x1E, 0xDD}},
        {TEncoding::BigEndianUnicode(), {0x00, 0x41, 0x00, 0xE9, 0x20, 0xAC, 0xD8, 0x34, 0xDD, 0x1E}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding.EncodingName());
        EXPECT_EQ(c.encoding.GetBytes(kMixed), c.bytes);
        EXPECT_EQ(c.encoding.GetString(c.bytes), kMixed);
        EXPECT_EQ(c.encoding.GetCharCount(c.bytes), 5u); // the surrogate pair counts two units
        EXPECT_EQ(c.encoding.GetByteCount(kMixed), c.bytes.size());
        EXPECT_GE(c.encoding.GetMaxByteCount(5), c.bytes.size());
        EXPECT_GE(c.encoding.GetMaxCharCount(c.bytes.size()), 5u);
    }
}

TEST(Encoding, Utf8RejectsInvalidSequences) {
    const TBytes broken[] = {
        {0x80},                   // lone continuation byte
        {0xC3},                   // cut short
        {0xC0, 0xAF},             // overlong '/'
        {0xE0, 0x80, 0xAF},       // overlong, three bytes
        {0xED, 0xA0, 0x80},       // encoded surrogate
        {0xF4, 0x90, 0x80, 0x80}, // beyond U+10FFFF
        {0xFF},
        {'o', 'k', 0xE2, 0x82}, // valid start, broken end
    };
    for (const auto &bytes : broken)
        EXPECT_THROW(TEncoding::UTF8().GetString(bytes), sys::EEncodingError)
            << testing::PrintToString(bytes);
    EXPECT_THROW(TEncoding::UTF8().GetCharCount(TBytes{0xC3, 0x28}), sys::EEncodingError);
}

TEST(Encoding, Utf16AlwaysDecodes) {
    // A lone high surrogate and an odd trailing byte: kept as units, and U+FFFD in UTF-8 text.
    const TBytes bytes{0x34, 0xD8, 0x41, 0x00, 0x42};
    EXPECT_EQ(TEncoding::Unicode().GetChars(bytes.data(), bytes.size()), std::u16string(u"\xD834"
                                                                                        u"A\xFFFD"));
    EXPECT_EQ(TEncoding::Unicode().GetString(bytes), "\xEF\xBF\xBD"
                                                     "A\xEF\xBF\xBD");
}

TEST(Encoding, AsciiSubstitutesQuestionMarks) {
    const TEncoding &ascii = TEncoding::ASCII();
    // One '?' per UTF-16 unit, so byte and character counts agree.
    EXPECT_EQ(ascii.GetBytes(kMixed), (TBytes{'A', '?', '?', '?', '?'}));
    EXPECT_EQ(ascii.GetString(TBytes{'h', 0x80, 'i', 0xFF}), "h?i?");
    EXPECT_TRUE(ascii.GetPreamble().empty());
}

TEST(Encoding, CodePage437) {
    const TEncoding &cp437 = TEncoding::GetEncoding(437);
    // Ç (0x80), é (0x82), box drawing ═ (0xCD), ß (0xE1), no-break space (0xFF).
    const std::string text = "\xC3\x87\xC3\xA9\xE2\x95\x90\xC3\x9F\xC2\xA0";
    const TBytes bytes{0x80, 0x82, 0xCD, 0xE1, 0xFF};
    EXPECT_EQ(cp437.GetBytes(text), bytes);
    EXPECT_EQ(cp437.GetString(bytes), text);
    // Every byte survives a round trip through text.
    TBytes all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    EXPECT_EQ(cp437.GetBytes(cp437.GetString(all)), all);
    // Characters the code page does not hold: € and the Greek small letter omega.
    EXPECT_EQ(cp437.GetBytes("a\xE2\x82\xAC\xCF\x89"), (TBytes{'a', '?', '?'}));
}

TEST(Encoding, LooksUpCodePages) {
    EXPECT_EQ(&TEncoding::GetEncoding(65001), &TEncoding::UTF8());
    EXPECT_EQ(&TEncoding::GetEncoding(1200), &TEncoding::Unicode());
    EXPECT_EQ(&TEncoding::GetEncoding(1201), &TEncoding::BigEndianUnicode());
    EXPECT_EQ(&TEncoding::GetEncoding(20127), &TEncoding::ASCII());
    EXPECT_EQ(TEncoding::GetEncoding(437).CodePage(), 437);
    EXPECT_EQ(TEncoding::GetEncoding(1252).CodePage(), 1252);
    EXPECT_THROW(TEncoding::GetEncoding(932), sys::EEncodingError);
}

// The 8-bit code pages that text files declare, found by their declared names in any letter case. The bytes
// and characters are the code pages' published ones; a byte a code page leaves undefined reads as U+FFFD.
TEST(Encoding, EightBitCodePagesByName) {
    struct Case {
        const char *name;
        int codePage;
        TBytes bytes;
        const char *text;
    };
    const Case cases[] = {
        {"ISO-8859-1", 28591, {0x41, 0xE9, 0xFF, 0x80}, "A\xC3\xA9\xC3\xBF\xC2\x80"},
        {"latin1", 28591, {0xA9}, "\xC2\xA9"},
        {"Windows-1252", 1252, {0x80, 0x93, 0x9F, 0x81}, "\xE2\x82\xAC\xE2\x80\x9C\xC5\xB8\xEF\xBF\xBD"},
        {"windows-1251", 1251, {0xCF, 0xFF}, "\xD0\x9F\xD1\x8F"},
        {"iso-8859-15", 28605, {0xA4}, "\xE2\x82\xAC"},
        {"KOI8-R", 20866, {0xF0, 0xC1}, "\xD0\x9F\xD0\xB0"},
        {"IBM866", 866, {0x8F, 0xA0}, "\xD0\x9F\xD0\xB0"},
        {"MacCyrillic", 10007, {0x8F, 0xE0}, "\xD0\x9F\xD0\xB0"},
        {"TIS-620", 2259, {0xA1, 0xA0}, "\xE0\xB8\x81\xEF\xBF\xBD"},
        {"iso-8859-11", 28601, {0xA1, 0xA0}, "\xE0\xB8\x81\xC2\xA0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TEncoding *encoding = TEncoding::FindByName(c.name);
        ASSERT_NE(encoding, nullptr);
        EXPECT_EQ(encoding->CodePage(), c.codePage);
        EXPECT_TRUE(encoding->IsSingleByte());
        EXPECT_EQ(encoding->GetString(c.bytes), c.text);
        if (std::string(c.text).find("\xEF\xBF\xBD") == std::string::npos) {
            EXPECT_EQ(encoding->GetBytes(c.text), c.bytes);
        }
    }
    EXPECT_EQ(TEncoding::FindByName("UTF-8"), &TEncoding::UTF8());
    EXPECT_EQ(TEncoding::FindByName("us-ascii"), &TEncoding::ASCII());
    for (const char *unknown : {"Shift_JIS", "", "iso-8859-1 ", "utf-7"})
        EXPECT_EQ(TEncoding::FindByName(unknown), nullptr) << unknown;
}

// Every upper byte of the two Thai code pages, against what Python's codecs decode
// (`bytes(range(0x80, 0x100)).decode(name, "replace")`), written as runs of bytes whose characters follow
// on from the first; an undefined run reads as U+FFFD throughout.
TEST(Encoding, ThaiCodePagesDecodeEveryUpperByte) {
    struct Run {
        unsigned first, last;
        char16_t character;
    };
    const struct {
        int codePage;
        std::vector<Run> runs;
    } pages[] = {
        {28601,
         {{0x80, 0xA0, 0x0080},
          {0xA1, 0xDA, 0x0E01},
          {0xDB, 0xDE, 0xFFFD},
          {0xDF, 0xFB, 0x0E3F},
          {0xFC, 0xFF, 0xFFFD}}},
        {2259,
         {{0x80, 0x9F, 0x0080},
          {0xA0, 0xA0, 0xFFFD},
          {0xA1, 0xDA, 0x0E01},
          {0xDB, 0xDE, 0xFFFD},
          {0xDF, 0xFB, 0x0E3F},
          {0xFC, 0xFF, 0xFFFD}}},
    };
    for (const auto &page : pages) {
        SCOPED_TRACE(page.codePage);
        const TEncoding &encoding = TEncoding::GetEncoding(page.codePage);
        std::u16string expected;
        for (const Run &run : page.runs)
            for (unsigned b = run.first; b <= run.last; ++b)
                expected +=
                    run.character == 0xFFFD ? run.character : char16_t(run.character + (b - run.first));
        ASSERT_EQ(expected.size(), 128u);
        for (unsigned b = 0x80; b <= 0xFF; ++b) {
            const TBytes byte{static_cast<uint8_t>(b)};
            const char16_t character = expected[b - 0x80];
            EXPECT_EQ(encoding.GetChars(byte.data(), 1), std::u16string(1, character)) << std::hex << b;
            if (character != 0xFFFD) {
                EXPECT_EQ(encoding.GetBytes(encoding.GetString(byte)), byte) << std::hex << b;
            }
        }
    }
}

TEST(Encoding, DetectsByteOrderMarks) {
    const struct {
        TBytes data;
        const TEncoding *encoding;
        size_t length;
    } cases[] = {
        {{0xEF, 0xBB, 0xBF, 'x'}, &TEncoding::UTF8(), 3},
        {{0xFF, 0xFE, 'x', 0}, &TEncoding::Unicode(), 2},
        {{0xFE, 0xFF, 0, 'x'}, &TEncoding::BigEndianUnicode(), 2},
        {{0xEF, 0xBB}, nullptr, 0}, // cut-off mark
        {{'<', '?'}, nullptr, 0},
        {{}, nullptr, 0},
    };
    for (const auto &c : cases) {
        size_t length = 99;
        EXPECT_EQ(TEncoding::DetectFromBOM(c.data, length), c.encoding) << testing::PrintToString(c.data);
        EXPECT_EQ(length, c.length);
        if (c.encoding) {
            EXPECT_EQ(c.encoding->GetPreamble(),
                      TBytes(c.data.begin(), c.data.begin() + static_cast<long>(c.length)));
        }
    }
}

TEST(Encoding, RangeOfBytes) {
    const TBytes bytes{'a', 'b', 'c', 'd'};
    EXPECT_EQ(TEncoding::UTF8().GetString(bytes, 1, 2), "bc");
    EXPECT_EQ(TEncoding::UTF8().GetString(bytes, 4, 0), "");
    EXPECT_THROW(TEncoding::UTF8().GetString(bytes, 3, 2), sys::EArgumentOutOfRangeException);
}

TEST(Strings, Utf16LengthAndConversions) {
    EXPECT_EQ(sys::Utf16Length(""), 0u);
    EXPECT_EQ(sys::Utf16Length(kMixed), 5u);
    EXPECT_EQ(sys::Utf8ToUtf16(kMixed), std::u16string(u"A\u00E9\u20AC\U0001D11E"));
    EXPECT_EQ(sys::Utf16ToUtf8(sys::Utf8ToUtf16(kMixed)), kMixed);
    // Broken input is replaced, never dropped silently.
    EXPECT_EQ(sys::Utf8ToUtf16("a\xFF"), std::u16string(u"a\xFFFD"));
    EXPECT_EQ(sys::Utf16ToUtf8(u"\xDC00"), "\xEF\xBF\xBD");
}

TEST(Strings, AsciiCaseOnly) {
    EXPECT_EQ(sys::UpperCase("abc.Png \xC3\xA9"), "ABC.PNG \xC3\xA9");
    EXPECT_EQ(sys::LowerCase("ABC.PNG \xC3\x89"), "abc.png \xC3\x89");
    EXPECT_EQ(sys::CompareText("Texture", "TEXTURE"), 0);
    EXPECT_TRUE(sys::SameText("a_b", "A_B"));
    EXPECT_FALSE(sys::SameText("\xC3\xA9", "\xC3\x89")); // é and É differ: only ASCII folds
    EXPECT_LT(sys::CompareText("abc", "ABD"), 0);
    EXPECT_LT(sys::CompareText("ab", "ABC"), 0);
    // '_' lies between the upper- and lower-case letters: folding to upper case puts it after letters.
    EXPECT_GT(sys::CompareText("_", "a"), 0);
    EXPECT_GT(sys::CompareStr("a", "B"), 0);
    EXPECT_EQ(sys::Trim(" \t x y \r\n"), "x y");
    EXPECT_EQ(sys::TrimLeft("  x "), "x ");
    EXPECT_EQ(sys::TrimRight("  x "), "  x");
}

} // namespace
