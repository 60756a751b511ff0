// TZipFile: modes, byte-exact archives, adding and reading, names and comments, the end-record search,
// truncation on close, entry removal and its error texts.
#include "archive/ZipTestSupport.h"

#include "lib/archive/Velmora.GZip.h"
#include "platform/sys/ZLib.h"
#include "support/SparseStream.h"

#include <algorithm>
#include <functional>

using namespace velmora;
using namespace velmora::test;
using sys::TBytes;
using sys::TBytesStream;

namespace {

void ExpectZipError(const std::function<void()> &action, const std::string &text) {
    try {
        action();
        ADD_FAILURE() << "no error, expected \"" << text << "\"";
    } catch (const EZipException &e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

void Put32At(TBytes &bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

TEST(ZipFile, EmptyArchiveIsOneEndRecord) {
    TBytesStream stream;
    TZipFile zip;
    zip.Open(stream, zmReadWrite);
    EXPECT_EQ(zip.FileCount(), 0);
    zip.Close();
    TBytes expected{0x50, 0x4B, 0x05, 0x06};
    expected.resize(22, 0);
    EXPECT_EQ(stream.Bytes(), expected);
}

TEST(ZipFile, OneStoredEntryByteForByte) {
    FixedClock clock;
    TBytesStream stream;
    {
        TZipFile zip;
        zip.Open(stream, zmWrite);
        zip.Add(Bytes("abc"), "a.txt", zcStored);
    }
    // Local header, data, central header, end record; DOS time 2024-06-15 13:45:30 = 0x58CF6DAF.
    const TBytes expected = {
        0x50, 0x4B, 0x03, 0x04, 20,   0,    0x00, 0x08, 0,    0,    0xAF, 0x6D, 0xCF, 0x58, 0xC2, 0x41,
        0x24, 0x35, 3,    0,    0,    0,    3,    0,    0,    0,    5,    0,    0,    0,    'a',  '.',
        't',  'x',  't',  'a',  'b',  'c',  0x50, 0x4B, 0x01, 0x02, 20,   0,    20,   0,    0x00, 0x08,
        0,    0,    0xAF, 0x6D, 0xCF, 0x58, 0xC2, 0x41, 0x24, 0x35, 3,    0,    0,    0,    3,    0,
        0,    0,    5,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    'a',  '.',  't',  'x',  't',  0x50, 0x4B, 0x05, 0x06, 0,    0,    0,
        0,    1,    0,    1,    0,    51,   0,    0,    0,    38,   0,    0,    0,    0,    0};
    EXPECT_EQ(stream.Bytes().size(), 111u);
    EXPECT_EQ(stream.Bytes(), expected);

    stream.SetPosition(0);
    TZipFile zip;
    zip.Open(stream, zmRead);
    TBytes data;
    zip.Read("A.TXT", data);
    EXPECT_EQ(Text(data), "abc");
    const TZipHeader info = zip.FileInfo(0);
    EXPECT_EQ(info.CRC32, 0x352441C2u);
    EXPECT_EQ(info.MadeByVersion, 20);
    EXPECT_EQ(info.RequiredVersion, 20);
    EXPECT_EQ(info.Flag, 0x0800);
}

TEST(ZipFile, DeflatedEntriesRoundTripWithPythonsPayload) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + " of the test text\n";
    TBytesStream stream(MakeArchive({{"one.txt", text}, {"empty.bin", ""}, {"two.txt", "short"}}));
    TZipFile zip;
    zip.Open(stream, zmRead);
    EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"one.txt", "empty.bin", "two.txt"}));
    TBytes data;
    zip.Read(0, data);
    EXPECT_EQ(Text(data), text);
    zip.Read(1, data);
    EXPECT_TRUE(data.empty());
    const TZipHeader info = zip.FileInfo(0);
    EXPECT_EQ(info.CompressionMethod, zcDeflate);
    // The payload is raw deflate at the default level, exactly what zlib makes of the same bytes.
    const TBytes raw = sys::ZCompress(text.data(), text.size(), sys::zcDefault, sys::RawDeflateWindowBits);
    EXPECT_EQ(info.CompressedSize, raw.size());
    const size_t dataStart = info.LocalHeaderOffset + 30 + info.FileNameLength;
    EXPECT_TRUE(
        std::equal(raw.begin(), raw.end(), stream.Bytes().begin() + static_cast<ptrdiff_t>(dataStart)));
}

TEST(ZipFile, FixedErrorTexts) {
    TBytesStream empty;
    TBytesStream archive(MakeArchive({{"a.txt", "abc"}}));
    ExpectZipError([&] { TZipFile().Open(empty, zmClosed); }, "Ungültiges Argument");
    ExpectZipError([&] { TZipFile().Open(empty, zmRead); }, "Stream-Lesefehler");
    ExpectZipError(
        [&] {
            TBytesStream text(Bytes("no archive here"));
            TZipFile().Open(text, zmRead);
        },
        "Fehler beim Lesen der Zip-Datei");
    ExpectZipError([&] { (void)TZipFile().FileCount(); }, "Datei muss geöffnet sein");
    ExpectZipError(
        [&] {
            TZipFile zip;
            zip.Open(archive, zmRead);
            zip.Add(Bytes("x"), "b.txt");
        },
        "Datei muss zum Schreiben geöffnet sein");
    ExpectZipError(
        [&] {
            TBytesStream target;
            TZipFile zip;
            zip.Open(target, zmWrite);
            TBytes data;
            zip.Read(0, data);
        },
        "Datei muss zum Lesen geöffnet sein");
    ExpectZipError(
        [&] {
            TBytesStream target;
            TZipFile zip;
            zip.Open(target, zmWrite);
            zip.Add(Bytes("x"), "b.txt");
            zip.SetUTF8Support(false);
        },
        "Zip-Datei muss leer sein");
    ExpectZipError(
        [&] {
            TBytesStream target;
            TZipFile zip;
            zip.Open(target, zmWrite);
            zip.Add(Bytes("x"), "");
        },
        "Dateiname darf nicht leer sein");
    for (int index : {-1, 1})
        ExpectZipError(
            [&] {
                archive.SetPosition(0);
                TZipFile zip;
                zip.Open(archive, zmRead);
                TBytes data;
                zip.Read(index, data);
            },
            "Die angegebene Datei wurde nicht gefunden");
    ExpectZipError(
        [&] {
            TBytesStream target;
            TZipFile zip;
            zip.Open(target, zmWrite);
            zip.Add(Bytes("x"), "b.txt", zcLZMA);
        },
        "Unterstützung für Komprimierungsmethode nicht registriert: LZMA");
}

TEST(ZipFile, CommentIsKeptAndAFailedChangeLeavesIt) {
    const std::string comment(100, 'c');
    TBytesStream stream;
    {
        TZipFile zip;
        zip.Open(stream, zmWrite);
        zip.Add(Bytes("abc"), "a.txt");
        zip.SetComment(comment);
    }
    TZipFile zip;
    stream.SetPosition(0);
    zip.Open(stream, zmRead);
    EXPECT_EQ(zip.Comment(), comment);
    EXPECT_THROW(zip.SetComment("other"), EZipException);
    EXPECT_EQ(zip.Comment(), comment);
}

// The longest comment the class writes puts the end record 65,557 bytes from the end; it must be found.
// One byte of trailing data more and the record lies beyond the search range.
TEST(ZipFile, LongestCommentIsFoundAgain) {
    TBytesStream stream;
    {
        TZipFile zip;
        zip.Open(stream, zmWrite);
        zip.Add(Bytes("abc"), "a.txt");
        zip.SetComment(std::string(70000, 'x'));
    }
    const int64_t size = stream.Size();
    stream.SetPosition(0);
    TZipFile zip;
    zip.Open(stream, zmReadWrite);
    EXPECT_EQ(zip.Comment().size(), 65535u);
    EXPECT_EQ(zip.FileCount(), 1);
    zip.Close();
    EXPECT_EQ(stream.Size(), size);

    stream.Seek(0, sys::soEnd);
    stream.WriteBuffer("!", 1);
    stream.SetPosition(0);
    ExpectZipError([&] { TZipFile().Open(stream, zmRead); }, "Fehler beim Lesen der Zip-Datei");
}

// The end record is found from the back; a signature inside the comment, or one that the comment length
// (0x4B50 is "PK") forms with the comment's first bytes, must not be taken for it and hide the entries.
TEST(ZipFile, CommentHoldingTheSignatureHidesNoEntries) {
    const std::string record = std::string("PK\x05\x06") + std::string(18, '\0');
    const std::string cases[] = {
        "\x05\x06" + std::string(0x4B50 - 2, 'c'),
        "before " + record + " after",
        record,
        "before " + record,
    };
    for (const std::string &comment : cases) {
        SCOPED_TRACE(comment.size());
        TBytesStream stream;
        {
            TZipFile zip;
            zip.Open(stream, zmWrite);
            zip.Add(Bytes("abc"), "a.txt");
            zip.SetComment(comment);
        }
        stream.SetPosition(0);
        TZipFile zip;
        zip.Open(stream, zmRead);
        EXPECT_EQ(zip.Comment(), comment);
        ASSERT_EQ(zip.FileCount(), 1);
        TBytes bytes;
        zip.Read(0, bytes);
        EXPECT_EQ(bytes, Bytes("abc"));
    }
}

TEST(ZipFile, CloseCutsWhatStoodBehindTheEndRecord) {
    TBytesStream stream;
    {
        TZipFile zip;
        zip.Open(stream, zmWrite);
        zip.Add(Bytes("abc"), "a.txt");
        zip.SetComment(std::string(500, 'x'));
    }
    {
        TZipFile zip;
        stream.SetPosition(0);
        zip.Open(stream, zmReadWrite);
        zip.SetComment("short");
        TZipFileHelper::Delete(zip, "a.txt");
        zip.Add(Bytes("de"), "b.txt");
    }
    TZipFile zip;
    stream.SetPosition(0);
    zip.Open(stream, zmRead);
    EXPECT_EQ(zip.Comment(), "short");
    EXPECT_EQ(zip.FileNames(), std::vector<std::string>{"b.txt"});
    // The stream ends exactly with the new end record and its short comment.
    const TBytes &bytes = stream.Bytes();
    ASSERT_GT(bytes.size(), 27u);
    EXPECT_EQ(TBytes(bytes.end() - 27, bytes.end() - 23), (TBytes{0x50, 0x4B, 0x05, 0x06}));
    EXPECT_EQ(Text(TBytes(bytes.end() - 5, bytes.end())), "short");
}

TEST(ZipFile, StoredEntryStreamHoldsOnlyItsOwnBytes) {
    TBytesStream stream(MakeArchive({{"a.txt", "first"}, {"b.txt", "second entry"}}, zcStored));
    TZipFile zip;
    zip.Open(stream, zmRead);
    std::unique_ptr<sys::TStream> entry;
    TZipHeader local;
    zip.Read("a.txt", entry, local);
    EXPECT_EQ(entry->Size(), 5);
    EXPECT_EQ(Text(entry->ReadRemaining()), "first");
    entry->Seek(0, sys::soBeginning);
    EXPECT_EQ(Text(entry->ReadRemaining()), "first");
    EXPECT_EQ(local.FileName, Bytes("a.txt"));
}

// Names are written in code page 437 when the archive is set so and the name fits, else in UTF-8 with
// bit 11; every name reads back as it was written.
TEST(ZipFile, NamesAreEncodedEachByItsOwn) {
    TBytesStream stream;
    {
        TZipFile zip;
        zip.Open(stream, zmWrite);
        zip.SetUTF8Support(false);
        zip.Add(Bytes("x"), "café.txt");
        zip.Add(Bytes("y"), "名前 → ü.txt");
        ExpectZipError([&] { zip.SetComment("名前"); },
                       "Zip comment \"名前\" cannot be stored in code page 437");
        ExpectZipError([&] { zip.SetFileComment(0, "→"); },
                       "Zip comment \"→\" cannot be stored in code page 437");
        zip.SetFileComment(1, "→");
        ExpectZipError([&] { zip.Add(Bytes("z"), "bad \xFF utf-8"); },
                       "Zip entry name \"bad \xFF utf-8\" is not valid");
    }
    stream.SetPosition(0);
    TZipFile zip;
    zip.Open(stream, zmRead);
    EXPECT_TRUE(zip.UTF8Support()); // the object's own choice for what it writes, not the archive's
    EXPECT_EQ(zip.FileInfo(0).Flag & 0x0800, 0);
    EXPECT_EQ(zip.FileInfo(0).FileName, Bytes("caf\x82.txt"));
    EXPECT_EQ(zip.FileInfo(1).Flag & 0x0800, 0x0800);
    EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"café.txt", "名前 → ü.txt"}));
    EXPECT_EQ(zip.FileComment(1), "→");
    EXPECT_EQ(zip.IndexOf("名前 → Ü.txt"), -1); // only ASCII letters ignore case
    EXPECT_EQ(zip.IndexOf("CAFé.TXT"), 0);
}

// One entry without bit 11 must not change how the others read.
TEST(ZipFile, EachNameDecodesByItsOwnFlag) {
    TBytes bytes = MakeArchive({{"\xC3\xA9.txt", "a"}, {"b.txt", "b"}});
    // Clear bit 11 in the second central header.
    TBytesStream stream(bytes);
    TZipFile probe;
    probe.Open(stream, zmRead);
    const uint32_t second = probe.FileInfo(1).LocalHeaderOffset;
    probe.Close();
    size_t central = 0;
    for (size_t i = bytes.size() - 22; i > 0; --i)
        if (bytes[i] == 0x50 && bytes[i + 1] == 0x4B && bytes[i + 2] == 1 && bytes[i + 3] == 2 &&
            bytes[i + 42] == static_cast<uint8_t>(second)) {
            central = i;
            break;
        }
    ASSERT_NE(central, 0u);
    bytes[central + 9] &= static_cast<uint8_t>(~0x08);
    TBytesStream changed(bytes);
    TZipFile zip;
    zip.Open(changed, zmReadWrite);
    EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"é.txt", "b.txt"}));
    TZipFileHelper::Delete(zip, "é.txt");
    zip.Add(Bytes("c"), "ü → c.txt");
    zip.Close();
    changed.SetPosition(0);
    zip.Open(changed, zmRead);
    EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"b.txt", "ü → c.txt"}));
}

TEST(ZipFile, IndexOfFindsTheFirstIgnoringAsciiCase) {
    TBytesStream stream(MakeArchive({{"Dir/Name.TXT", "1"}, {"dir/name.txt", "2"}}));
    TZipFile zip;
    EXPECT_EQ(zip.IndexOf("x"), -1);
    zip.Open(stream, zmRead);
    EXPECT_EQ(zip.IndexOf("DIR/NAME.txt"), 0);
    TBytes data;
    zip.Read("dir/name.txt", data);
    EXPECT_EQ(Text(data), "1");
    EXPECT_EQ(zip.IndexOf("dir/name"), -1);
}

TEST(ZipFile, DeleteMovesTheRestDown) {
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"one.txt", std::string(3000, '1')}, {"two.txt", "second"}, {"three.txt", std::string(50, '3')}};
    for (const std::string victim : {"one.txt", "two.txt", "three.txt", "missing.txt"}) {
        TBytesStream stream(MakeArchive(entries));
        const int64_t before = stream.Size();
        {
            TZipFile zip;
            zip.Open(stream, zmReadWrite);
            const uint32_t victimOffset =
                zip.IndexOf(victim) >= 0 ? zip.FileInfo(zip.IndexOf(victim)).LocalHeaderOffset : 0;
            TZipFileHelper::Delete(zip, victim);
            if (victim == "three.txt") {
                EXPECT_EQ(stream.Size(), victimOffset);
            }
        }
        stream.SetPosition(0);
        TZipFile zip;
        zip.Open(stream, zmRead);
        for (const auto &[name, content] : entries) {
            if (name == victim) {
                EXPECT_EQ(zip.IndexOf(name), -1);
                continue;
            }
            TBytes data;
            zip.Read(name, data);
            EXPECT_EQ(Text(data), content) << victim;
        }
        if (victim == "missing.txt") {
            EXPECT_EQ(stream.Size(), before);
        }
    }
}

// Several entries deleted at once: the kept ones close up in their order, each at the sum of the lengths of
// the kept entries before it in the original archive, and read back whole. A name given twice takes the
// next entry of that name (names compare ignoring ASCII case).
TEST(ZipFile, DeletingManyAtOnceClosesUpTheKeptEntries) {
    const std::vector<std::pair<std::string, std::string>> entries = {{"a.txt", std::string(3000, 'a')},
                                                                      {"B.txt", "bee"},
                                                                      {"c.txt", std::string(50, 'c')},
                                                                      {"b.TXT", "second b"},
                                                                      {"e.txt", "e"}};
    const TBytes original = MakeArchive(entries, zcStored);
    // Each entry's length in the original: from its offset to the next one's (the last one's is not needed).
    std::vector<uint32_t> length;
    {
        TBytesStream probe(original);
        TZipFile zip;
        zip.Open(probe, zmRead);
        for (int i = 0; i < 4; ++i)
            length.push_back(zip.FileInfo(i + 1).LocalHeaderOffset - zip.FileInfo(i).LocalHeaderOffset);
        length.push_back(0);
    }
    const std::vector<std::pair<std::vector<std::string>, std::vector<int>>> cases = {
        {{"c.txt", "A.TXT", "missing.txt"}, {1, 3, 4}},
        {{"b.txt", "b.txt"}, {0, 2, 4}},
        {{"e.txt", "a.txt"}, {1, 2, 3}},
        {{"B.TXT", "c.txt", "b.txt", "e.txt", "a.txt"}, {}},
        {{}, {0, 1, 2, 3, 4}},
    };
    for (const auto &[victims, kept] : cases) {
        const std::string label = victims.empty() ? "none" : victims[0] + "...";
        TBytesStream stream(original);
        {
            TZipFile zip;
            zip.Open(stream, zmReadWrite);
            TZipFileHelper::Delete(zip, victims);
        }
        stream.SetPosition(0);
        TZipFile zip;
        zip.Open(stream, zmRead);
        ASSERT_EQ(zip.FileCount(), static_cast<int>(kept.size())) << label;
        uint32_t offset = 0;
        for (size_t k = 0; k < kept.size(); ++k) {
            const auto &[name, content] = entries[static_cast<size_t>(kept[k])];
            EXPECT_EQ(zip.FileName(static_cast<int>(k)), name) << label;
            EXPECT_EQ(zip.FileInfo(static_cast<int>(k)).LocalHeaderOffset, offset) << label << " " << name;
            TBytes data;
            zip.Read(static_cast<int>(k), data);
            EXPECT_EQ(Text(data), content) << label << " " << name;
            offset += length[static_cast<size_t>(kept[k])];
        }
    }
}

TEST(ZipFile, DeleteRefusesAnOffsetOutsideTheEntries) {
    TBytes bytes = MakeArchive({{"a.txt", "abc"}, {"b.txt", "def"}});
    TBytesStream probe(bytes);
    TZipFile zip;
    zip.Open(probe, zmRead);
    const int64_t dirStart = 2 * (30 + 5) + zip.FileInfo(0).CompressedSize + zip.FileInfo(1).CompressedSize;
    zip.Close();
    // b.txt's central header claims a local header behind the directory start.
    Put32At(bytes, static_cast<size_t>(dirStart) + 46 + 5 + 42, static_cast<uint32_t>(dirStart + 10));
    TBytesStream stream(bytes);
    ExpectZipError([&] { TZipFile().Open(stream, zmReadWrite); },
                   "Zip entry \"b.txt\" lies outside the entry data");
}

// An archive behind a prefix, its offsets counted from its own start as a concatenation leaves them: removing
// its last entries leaves an empty archive that reads back, unless the prefix is itself an archive, whose
// records the reader would take for entries left out of the directory. That removal is refused before
// anything moves, and so is the directory of an archive without entries written behind one.
TEST(ZipFile, AnArchiveIsNeverLeftEmptyBehindAnotherArchive) {
    TempFolder folder;
    const std::string other = Text(MakeArchive({{"stub.txt", "the other archive"}}));
    const std::string real = Text(MakeArchive({{"a.txt", "alpha"}, {"b.txt", "beta"}}));
    struct Case {
        const char *Name;
        std::string Prefix;
        std::vector<std::string> Victims;
        std::vector<std::string> Left; // the names that read back
        bool Refused;
    };
    const Case cases[] = {
        {"plain prefix, all", std::string(300, 'x'), {"a.txt", "b.txt"}, {}, false},
        {"archive prefix, one", other, {"a.txt"}, {"b.txt"}, false},
        {"archive prefix, all", other, {"a.txt", "b.txt"}, {"a.txt", "b.txt"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string zipName = folder / "joined.zip";
        WriteFile(zipName, c.Prefix + real);
        {
            TZipFile zip;
            zip.Open(zipName, zmReadWrite);
            bool refused = false;
            try {
                TZipFileHelper::Delete(zip, c.Victims);
            } catch (const EZipException &e) {
                refused = true;
                EXPECT_EQ(std::string(e.what()), texts::SZipEmptyBehindRecords);
            }
            EXPECT_EQ(refused, c.Refused);
            zip.Close();
        }
        TZipFile back;
        back.Open(zipName, zmRead);
        EXPECT_EQ(back.FileNames(), c.Left);
        for (const std::string &name : c.Left) {
            TBytes data;
            back.Read(name, data);
            EXPECT_EQ(Text(data), name == "a.txt" ? "alpha" : "beta");
        }
    }
    TBytesStream stream(Bytes(other));
    stream.Seek(0, sys::soEnd);
    TZipFile zip;
    zip.Open(stream, zmWrite);
    ExpectZipError([&] { zip.Close(); }, texts::SZipEmptyBehindRecords);
    EXPECT_EQ(Text(stream.Bytes()), other);
}

TEST(ZipFile, ReopeningForWritingStartsAtTheStream) {
    TBytesStream first(MakeArchive({{"a.txt", std::string(1000, 'a')}}));
    TBytesStream second;
    TZipFile zip;
    zip.Open(first, zmReadWrite);
    zip.Open(second, zmWrite);
    zip.Add(Bytes("b"), "b.txt");
    zip.Close();
    TZipFile check;
    second.SetPosition(0);
    check.Open(second, zmRead);
    EXPECT_EQ(check.FileInfo(0).LocalHeaderOffset, 0u);
}

// The end record counts entries in 16 bits: from 65,535 entries on the count goes into the ZIP64 records,
// which this reader and Python's read, also after the archive is extended. A name's length is kept in 16
// bits: a longer name is refused with a clear text instead of being written truncated.
TEST(ZipFile, WriteLimitsOfTheRecords) {
    for (const int count : {0xFFFE, 0xFFFF, 70000}) {
        SCOPED_TRACE(count);
        TempFolder folder;
        const std::string name = folder / "many.zip";
        {
            TZipFile zip;
            zip.Open(name, zmWrite);
            const TBytes nothing;
            for (int i = 0; i < count; ++i)
                zip.Add(nothing, std::to_string(i), zcStored);
            zip.Close();
        }
        std::string listed;
        ASSERT_EQ(Shell("/usr/bin/python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                        "assert z.testzip() is None; n = z.namelist(); print(len(n), n[0], n[-1])' " +
                            Quote(name),
                        listed),
                  0)
            << listed;
        EXPECT_EQ(listed, std::to_string(count) + " 0 " + std::to_string(count - 1) + "\n");
        TZipFile zip;
        zip.Open(name, zmReadWrite);
        EXPECT_EQ(zip.FileCount(), count);
        zip.Add(Bytes("last"), "added", zcStored);
        zip.Close();
        zip.Open(name, zmRead);
        ASSERT_EQ(zip.FileCount(), count + 1);
        EXPECT_EQ(zip.FileName(count - 1), std::to_string(count - 1));
        TBytes data;
        zip.Read(count, data);
        EXPECT_EQ(Text(data), "last");
    }
    {
        // A name must fit the 16-bit length field; a refused one leaves the archive as it was.
        TBytesStream stream;
        TZipFile zip;
        zip.Open(stream, zmWrite);
        zip.Add(Bytes("a"), std::string(0xFFFF, 'n'), zcStored);
        ExpectZipError([&] { zip.Add(Bytes("b"), std::string(0x10000, 'n'), zcStored); },
                       "Zip entry name of 65536 bytes is longer than 65535 bytes");
        zip.Add(Bytes("c"), "after", zcStored);
        // So must the extra field of a directory entry the caller supplies.
        TZipHeader local;
        local.CompressionMethod = zcStored;
        local.FileName = Bytes("extra");
        TZipHeader central = local;
        central.ExtraField = TBytes(0x10000, 0);
        TBytesStream data(Bytes("x"));
        ExpectZipError([&] { zip.Add(data, local, &central); }, "Invalid Zip ExtraField");
        zip.Close();
        stream.SetPosition(0);
        zip.Open(stream, zmRead);
        ASSERT_EQ(zip.FileCount(), 2);
        EXPECT_EQ(zip.FileName(0), std::string(0xFFFF, 'n'));
        TBytes bytes;
        zip.Read(1, bytes);
        EXPECT_EQ(bytes, Bytes("c"));
    }

    // Only the length of what is written is kept, so the archive can start just below 4 GiB.
    velmora::test::TSparseStream sparse;
    sparse.SetPosition(int64_t{0xFFFFFFFF} - 100);
    TZipFile zip;
    zip.Open(sparse, zmWrite);
    zip.Add(Bytes(std::string(200, 'x')), "last.bin", zcStored);
    EXPECT_EQ(zip.FileInfo(0).LocalHeaderOffset, 0xFFFFFFFFu - 100);
    ExpectZipError([&] { zip.Add(Bytes("y"), "beyond.bin", zcStored); },
                   "Zip entry cannot start at or beyond 4 GiB");
    EXPECT_EQ(zip.FileCount(), 1);
}

TEST(ZipFile, ProgressAndCustomHandlers) {
    // A handler pair that stores bytes inverted, registered for an unused method number.
    const auto method = static_cast<TZipCompression>(97);
    class TInvert : public sys::TStream {
    public:
        explicit TInvert(sys::TStream &s) : FStream(s) {}
        int64_t Read(void *b, int64_t n) override {
            const int64_t got = FStream.Read(b, n);
            for (int64_t i = 0; i < got; ++i)
                static_cast<uint8_t *>(b)[i] ^= 0xFF;
            return got;
        }
        int64_t Write(const void *b, int64_t n) override {
            TBytes copy(static_cast<const uint8_t *>(b), static_cast<const uint8_t *>(b) + n);
            for (auto &c : copy)
                c ^= 0xFF;
            return FStream.Write(copy.data(), n);
        }
        int64_t Seek(int64_t o, sys::TSeekOrigin origin) override { return FStream.Seek(o, origin); }

    private:
        sys::TStream &FStream;
    };
    auto make = [](sys::TStream &in, TZipFile &, const TZipHeader &) -> std::unique_ptr<sys::TStream> {
        return std::make_unique<TInvert>(in);
    };
    TZipFile::RegisterCompressionHandler(method, make, make);
    TBytesStream stream;
    std::vector<int64_t> positions;
    {
        TZipFile zip;
        zip.OnProgress = [&](TZipFile &, const std::string &, const TZipHeader &, int64_t position) {
            positions.push_back(position);
        };
        zip.Open(stream, zmWrite);
        zip.Add(Bytes("hello"), "h.bin", method);
    }
    // Once, when the entry's data are done, with the compressor's position (here the archive's).
    EXPECT_EQ(positions, std::vector<int64_t>{30 + 5 + 5});
    stream.SetPosition(0);
    TZipFile zip;
    zip.Open(stream, zmRead);
    TBytes data;
    zip.Read(0, data);
    EXPECT_EQ(Text(data), "hello");
    TZipFile::UnregisterCompressionHandler(method);
    ExpectZipError([&] { zip.Read(0, data); },
                   "Unterstützung für Komprimierungsmethode nicht registriert: WavPack");
}
