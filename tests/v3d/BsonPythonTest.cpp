// BSON exchanged with Python's bson package in both directions: documents it writes read as the tokens they
// hold, and documents we write decode there to the same values (the old binary subtype with its inner
// length, a GUID as the same UUID).
#include "lib/formats/v3d/Velmora.JSON.BSON.h"
#include "platform/sys/JSONTextIO.h"
#include "PythonSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace velmora;

namespace {

using namespace velmora::testing;

// Goes ahead of each script that RunPython is given. The options choose the standard UUID
// representation, so a uuid.UUID goes out with its bytes in the order they are printed and comes
// back as a uuid.UUID.
const char *Prelude = R"py(
import sys, uuid, datetime, bson
from bson.binary import Binary, UuidRepresentation
from bson.codec_options import CodecOptions
from bson.code import Code
from bson.regex import Regex
from bson.timestamp import Timestamp
from bson.min_key import MinKey
from bson.max_key import MaxKey
from bson.objectid import ObjectId
from bson.int64 import Int64
options = CodecOptions(uuid_representation=UuidRepresentation.STANDARD)
)py";

// The tokens of the document as JSON text, every token with its value.
std::string TokensAsText(const sys::TBytes &bytes) {
    // The writer pulls tokens out of the reader until the document is done. Nothing is caught
    // here, so a decoding error reaches the caller, which RefusesWhatPythonRefuses depends on.
    sys::TBytesStream stream(bytes);
    TBsonReader reader(stream);
    std::string text;
    sys::TJsonTextWriter writer(text);
    writer.WriteToken(reader);
    return text;
}

TEST(BsonPython, ReadsWhatPythonWrites) {
    TempFolder folder("velmora-bson-");
    std::string output;
    const std::string target = (folder / "python.bson").string();
    // The script finds its folder by swapping the file name at the end of its own path, so
    // RunPython has to run it as script.py. The assertion stops the test before it tries to read a
    // file that a failed script never wrote.
    ASSERT_EQ(RunPython(folder, Prelude, R"py(
doc = {
    "f": 1.5, "s": "h\u00e9llo \U0001F600", "o": {"i": -5}, "a": [Int64(1 << 40), True, None],
    "bin": Binary(b"\x01\x02\x03", 0), "old": Binary(b"\x07\x08", 2),
    "u": uuid.UUID("00112233-4455-6677-8899-aabbccddeeff"),
    "oid": ObjectId("a0a1a2a3a4a5a6a7a8a9aaab"), "b": False,
    "d": datetime.datetime(2023, 11, 14, 22, 13, 20, 123000), "n": None, "re": Regex("^a.*", "im"),
    "code": Code("f()"), "cws": Code("g(x)", {"x": "1", "y": "two"}), "i32": 2147483647,
    "i64": Int64(-9000000000), "ts": Timestamp(1, 2), "max": MaxKey(), "min": MinKey(),
}
open(sys.argv[0].replace("script.py", "python.bson"), "wb").write(bson.encode(doc, codec_options=options))
)py",
                        output),
              0)
        << output;
    // Some values change shape on the way to text. Int64(1 << 40) is 1099511627776, and
    // Timestamp(1, 2) becomes one number with the seconds in the high half: 1 * 2^32 + 2 =
    // 4294967298. The old binary gives "Bwg=", which is just 07 08, so its inner length is not
    // part of the data.
    EXPECT_EQ(
        TokensAsText(ReadFile(target)),
        "{\"f\":1.5,\"s\":\"h\xC3\xA9llo \xF0\x9F\x98\x80\",\"o\":{\"i\":-5},"
        R"j("a":[1099511627776,true,null],"bin":"AQID","old":"Bwg=","u":"ABEiM0RVZneImaq7zN3u/w==",)j"
        R"j("oid":"a0a1a2a3a4a5a6a7a8a9aaab","b":false,"d":"2023-11-14T22:13:20.000Z","n":null,)j"
        R"j("re":"/^a.*/im","code":"f()","cws":{"$code":"g(x)","$scope":{"x":"1","y":"two"}},)j"
        R"j("i32":2147483647,"i64":-9000000000,"ts":4294967298,"max":{"$maxKey":1},"min":{"$minKey":1}})j");
}

TEST(BsonPython, PythonReadsWhatWeWrite) {
    TempFolder folder("velmora-bson-");
    {
        // The inner scope ends the writer first and then the file, so all bytes are on disk before
        // Python opens it.
        sys::TFileStream file((folder / "ours.bson").string(), sys::fmCreate);
        TBsonWriter writer(file);
        const uint8_t old[] = {7, 8};
        writer.WriteStartObject();
        writer.WritePropertyName("old");
        // Subtype 2 repeats the length inside the payload: for these two bytes the outer length is
        // 6 and the inner one 2.
        writer.WriteValue(std::span<const uint8_t>(old), sys::TJsonBinaryType::BinaryOld);
        writer.WritePropertyName("guid");
        // If the first three fields went out in little-endian order, Python would print
        // 33221100-5544-7766 at the front.
        writer.WriteValue(sys::StringToGUID("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
        writer.WritePropertyName("s");
        writer.WriteValue("h\xC3\xA9llo");
        writer.WritePropertyName("d");
        // Python prints the stored UTC time without a zone, so any shift by the local zone would
        // show in the hour.
        writer.WriteValue(sys::EncodeDateTime(2024, 2, 29, 12, 30, 15, 0));
        writer.WritePropertyName("cws");
        writer.WriteValue(sys::TJsonCodeWScope{"g(x)", {{"x", "1"}}});
        writer.WritePropertyName("a");
        writer.WriteStartArray();
        writer.WriteValue(true);
        writer.WriteValue(int32_t{-3});
        writer.WriteEndArray();
        writer.WriteEndObject();
    }
    std::string output;
    ASSERT_EQ(RunPython(folder, Prelude, R"py(
data = open(sys.argv[0].replace("script.py", "ours.bson"), "rb").read()
for key, value in bson.decode(data, codec_options=options).items():
    print(key, repr(value))
)py",
                        output),
              0)
        << output;
    // The lines follow the order in which the fields were written, so a reordering fails too.
    EXPECT_EQ(output, "old Binary(b'\\x07\\x08', 2)\n"
                      "guid UUID('00112233-4455-6677-8899-aabbccddeeff')\n"
                      "s 'h\xC3\xA9llo'\n"
                      "d datetime.datetime(2024, 2, 29, 12, 30, 15)\n"
                      "cws Code('g(x)', {'x': '1'})\n"
                      "a [True, -3]\n");
}

// Lengths are kept right where they are not the fault under test. In the first document the prefix
// 9 covers 4 length bytes, the type, the two-byte name, the value 02 and the end mark, so only the
// Boolean can be refused. In the code sample the value takes 15 bytes but declares 14.
TEST(BsonPython, RefusesWhatPythonRefuses) {
    // Each document is broken in one way Python's decoder also reports; ours must fail as well.
    const char *broken[] = {
        "0900000008620002 00",                              // Boolean 2
        "0f000000027300030000 00c32800 00",                 // string not UTF-8
        "08000000 0aff00 00",                               // key not UTF-8
        "12000000056200050000000202000000 0700",            // subtype 2, inner length wrong
        "17000000 0f63000e0000000200000066000500000000 00", // code with scope too short
        "050000000000",                                     // data after the document
    };
    TempFolder folder("velmora-bson-");
    // The spaces only set off the parts for the eye; they go first because the digits are then
    // taken in pairs.
    for (const char *hex : broken) {
        std::string digits;
        for (const char *p = hex; *p; ++p)
            if (*p != ' ')
                digits += *p;
        sys::TBytes bytes;
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        std::string output;
        // Python's own refusal is checked as well, so a sample that is in fact valid cannot pass
        // as broken.
        EXPECT_NE(RunPython(folder, Prelude, "bson.decode(bytes.fromhex('" + digits + "'))\n", output), 0)
            << digits << ": Python accepts it";
        // Another exception type also fails the check, and the loop still goes on to the remaining
        // samples.
        EXPECT_THROW(TokensAsText(bytes), sys::EJsonReaderException) << digits;
    }
}

} // namespace
