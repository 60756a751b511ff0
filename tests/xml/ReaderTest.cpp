// The character reader: encodings chosen by byte-order marks, characters cut at block ends, strict UTF-8,
// and the cursor operations the parser relies on.
#include "lib/xml/Velmora.Xml.Parser.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Strings.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

sys::TBytes Bytes(std::initializer_list<uint8_t> prefix, const sys::TBytes &rest) {
    sys::TBytes out(prefix);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

std::u16string ReadAll(const sys::TBytes &bytes, const sys::TEncoding *encoding = nullptr,
                       bool detectBOM = true, int bufferSize = 4096) {
    sys::TBytesStream stream(bytes);
    TMz_StreamReader reader(&stream, encoding ? encoding : &sys::TEncoding::UTF8(), detectBOM, bufferSize);
    std::u16string text;
    for (int c = reader.Read(); c >= 0; c = reader.Read())
        text.push_back(static_cast<char16_t>(c));
    return text;
}

} // namespace

TEST(XmlReader, ByteOrderMarksChooseTheEncoding) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z"; // a, e acute, an emoji (two UTF-16 units), z
    const std::u16string expected = sys::Utf8ToUtf16(text);
    const sys::TBytes utf8 = sys::TEncoding::UTF8().GetBytes(text);
    const sys::TBytes le = sys::TEncoding::Unicode().GetBytes(text);
    const sys::TBytes be = sys::TEncoding::BigEndianUnicode().GetBytes(text);

    EXPECT_EQ(ReadAll(utf8), expected);
    EXPECT_EQ(ReadAll(Bytes({0xEF, 0xBB, 0xBF}, utf8)), expected);
    EXPECT_EQ(ReadAll(Bytes({0xFF, 0xFE}, le)), expected);
    EXPECT_EQ(ReadAll(Bytes({0xFE, 0xFF}, be)), expected);
    // Without detection the given encoding holds, and its own mark is skipped.
    EXPECT_EQ(ReadAll(le, &sys::TEncoding::Unicode(), false), expected);
    EXPECT_EQ(ReadAll(Bytes({0xFE, 0xFF}, be), &sys::TEncoding::BigEndianUnicode(), false), expected);
    // With detection and no mark, UTF-8 is taken: UTF-16 without mark reads as its bytes.
    EXPECT_EQ(ReadAll(sys::TEncoding::Unicode().GetBytes("ab"), &sys::TEncoding::Unicode(), true),
              std::u16string(u"a\0b\0", 4));
}

TEST(XmlReader, CharactersCutAtBlockEndsArriveWhole) {
    // Shift a multi-byte character across the 128-byte block boundary in every position.
    for (size_t lead = 124; lead <= 129; ++lead) {
        SCOPED_TRACE(lead);
        const std::string text = std::string(lead, 'x') + "\xF0\x9F\x98\x80" + "\xE2\x82\xAC" + "y";
        EXPECT_EQ(ReadAll(sys::TEncoding::UTF8().GetBytes(text), nullptr, true, 128), sys::Utf8ToUtf16(text));
        const sys::TBytes le = Bytes({0xFF, 0xFE}, sys::TEncoding::Unicode().GetBytes(text));
        EXPECT_EQ(ReadAll(le, nullptr, true, 128), sys::Utf8ToUtf16(text));
    }
}

TEST(XmlReader, InvalidUtf8FailsInsteadOfLosingText) {
    struct Case {
        std::string bytes;
        const char *message;
    };
    const Case cases[] = {
        {std::string(5000, 'a') + "\xFF" + "b", "invalid UTF-8 byte sequence at byte 5000"},
        {"ab\xC3(", "invalid UTF-8 byte sequence at byte 2"},
        {"\xEF\xBB\xBF"
         "ab\xE2\x82",
         "invalid UTF-8 byte sequence at byte 5"},             // cut at the end of the data
        {"\xC0\xAF", "invalid UTF-8 byte sequence at byte 0"}, // overlong form
        {"ab\xC3\xA9\xE2\x82\xAC\xE2\x28\xA1", "invalid UTF-8 byte sequence at byte 7"}, // within a run
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        try {
            ReadAll(sys::TBytes(c.bytes.begin(), c.bytes.end()));
            FAIL();
        } catch (const sys::EEncodingError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(XmlReader, CursorMovesFreelyOverTheDecodedText) {
    sys::TStringStream stream("ab\r\ncd\ref\ng");
    TMz_StreamReader reader(&stream);
    EXPECT_EQ(reader.Peek(), 'b');
    EXPECT_EQ(reader.Read(), 'a');
    reader.revert(1);
    EXPECT_EQ(reader.position(), 0);
    EXPECT_THROW(reader.revert(1), sys::Exception);
    try {
        reader.revert(1);
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "invalid internal index revert");
    }
    EXPECT_EQ(reader.ReadLine(), u"ab");
    EXPECT_EQ(reader.ReadLine(), u"cd");
    EXPECT_EQ(reader.Current(), 'e');
    reader.forward(3);
    EXPECT_EQ(reader.Current(), 'g');
    reader.setPosition(4);
    std::u16string block;
    EXPECT_EQ(reader.ReadBlock(block, 2, 3), 3);
    EXPECT_EQ(block, std::u16string(u"\0\0cd\r", 5));
    EXPECT_EQ(reader.ReadToEnd(), u"ef\ng");
    EXPECT_TRUE(reader.eod());
    EXPECT_EQ(reader.Read(), -1);
    EXPECT_EQ(reader.Read(), -1);
    EXPECT_EQ(reader.position(), 13); // a read at the end still moves the cursor on
    EXPECT_EQ(reader.Current(), -1);
    EXPECT_FALSE(reader.EndOfStream()); // there was text
    reader.Close();
    EXPECT_EQ(reader.Read(), -1);
}

TEST(XmlReader, EmptyStreamAndMissingArguments) {
    sys::TStringStream empty;
    TMz_StreamReader reader(&empty);
    EXPECT_TRUE(reader.EndOfStream());
    EXPECT_EQ(reader.Read(), -1);
    EXPECT_EQ(reader.ReadLine(), u"");

    try {
        TMz_StreamReader none(static_cast<sys::TStream *>(nullptr));
        FAIL();
    } catch (const sys::EArgumentNilException &e) {
        EXPECT_STREQ(e.what(), "Parameter Stream cannot be nil");
    }
    EXPECT_THROW(TMz_StreamReader(&empty, nullptr, true, 0), sys::EArgumentNilException);
    EXPECT_THROW(TMz_StreamReader("/nonexistent/velmora.xml"), sys::EFOpenError);
}
