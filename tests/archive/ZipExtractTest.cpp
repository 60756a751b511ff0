// Extraction into folders, zipping folders, IsValid, and the archives that must be refused: names that
// leave the target folder and damaged or forged archives.
#include "archive/ZipTestSupport.h"
#include "platform/sys/ZLib.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace velmora;
using namespace velmora::test;
using sys::TBytes;
using sys::TBytesStream;

namespace {

// An archive whose entries carry the given names as they are, written through the core Add.
TBytes ArchiveWithRawNames(const std::vector<std::pair<std::string, std::string>> &entries,
                           uint16_t madeBy = 20, uint32_t attributes = 0) {
    TBytesStream stream;
    TZipFile zip;
    zip.Open(stream, zmWrite);
    for (const auto &[name, content] : entries) {
        TZipHeader header;
        header.MadeByVersion = madeBy;
        header.CompressionMethod = zcDeflate;
        header.ModifiedDateTime = 0x58CF6DAF;
        header.ExternalAttributes = attributes;
        header.Flag = 0x0800;
        header.FileName = Bytes(name);
        TBytesStream data(Bytes(content));
        zip.Add(data, header);
    }
    zip.Close();
    return stream.Bytes();
}

std::vector<std::string> FilesBelow(const std::string &path) {
    return sys::TDirectory::GetFiles(path, "*", sys::soAllDirectories);
}

mode_t ModeOf(const std::string &fileName) {
    struct stat st {};
    return ::stat(fileName.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Writes beyond the given size fail as they do on a full disk (for as long as the object lives).
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        FSignal = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, FOld.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FSignal);
    }

private:
    rlimit FOld{};
    void (*FSignal)(int) = nullptr;
};

} // namespace

TEST(ZipExtract, FoldersFilesAndEmptyEntries) {
    TempFolder folder;
    TBytesStream stream(ArchiveWithRawNames({{"dir/", ""}, {"a/b/c.txt", "deep"}, {"empty.txt", ""}}));
    TZipFile zip;
    zip.Open(stream, zmRead);
    zip.Extract("dir/", folder / "out");
    EXPECT_TRUE(sys::DirectoryExists(folder / "out/dir"));
    EXPECT_TRUE(FilesBelow(folder / "out").empty());

    sys::ForceDirectories(folder / "flat");
    zip.Extract("a/b/c.txt", folder / "flat", false);
    EXPECT_EQ(ReadFile(folder / "flat/c.txt"), "deep");
    EXPECT_FALSE(sys::DirectoryExists(folder / "flat/a"));

    zip.ExtractAll(folder / "all");
    EXPECT_EQ(ReadFile(folder / "all/a/b/c.txt"), "deep");
    EXPECT_TRUE(sys::FileExists(folder / "all/empty.txt"));
    EXPECT_EQ(ReadFile(folder / "all/empty.txt"), "");
}

TEST(ZipExtract, TimeAndReadOnlyAttribute) {
    FixedClock clock;
    TempFolder folder;
    TBytesStream stream(ArchiveWithRawNames({{"ro.txt", "x"}}, 20, sys::faReadOnly | sys::faArchive));
    TZipFile zip;
    zip.Open(stream, zmRead);
    zip.Extract(0, folder.Path());
    EXPECT_EQ(sys::FileGetLastWriteTime(folder / "ro.txt").Value,
              sys::EncodeDateTime(2024, 6, 15, 13, 45, 30, 0).Value);
    EXPECT_NE(sys::FileGetAttr(folder / "ro.txt") & sys::faReadOnly, 0);

    // A host other than MS-DOS: the attribute byte means something else and is ignored.
    TBytesStream unix(ArchiveWithRawNames({{"rw.txt", "x"}}, 0x0314, 0x81A40001));
    TZipFile other;
    other.Open(unix, zmRead);
    other.Extract(0, folder.Path());
    EXPECT_EQ(sys::FileGetAttr(folder / "rw.txt") & sys::faReadOnly, 0);
    struct stat st {};
    ASSERT_EQ(::lstat((folder / "rw.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(ZipExtract, NamesLeavingTheTargetAreRefused) {
    const char *names[] = {"../evil.txt",
                           "a/../../evil.txt",
                           "/tmp/evil.txt",
                           "\\evil.txt",
                           "..\\evil.txt",
                           "a\\..\\..\\evil.txt",
                           "C:/evil.txt",
                           "c:evil.txt",
                           "sub/C:/evil.txt",
                           "..",
                           "a/.."};
    for (const char *name : names) {
        TempFolder folder;
        const std::string target = folder / "target/";
        sys::ForceDirectories(target);
        TBytesStream stream(ArchiveWithRawNames({{name, "evil"}}));
        TZipFile zip;
        zip.Open(stream, zmRead);
        EXPECT_THROW(zip.ExtractAll(target), EZipException) << name;
        EXPECT_THROW(zip.Extract(0, target, false), EZipException) << name;
        EXPECT_TRUE(FilesBelow(folder.Path()).empty()) << name;
    }
    EXPECT_FALSE(sys::FileExists("/tmp/evil.txt"));
}

// A name holding control characters is refused with the whole name shown: a NUL no longer ends the text.
TEST(ZipExtract, RefusedNamesAreShownWhole) {
    TempFolder folder;
    TBytesStream stream(ArchiveWithRawNames({{std::string("a\0b\n.txt", 8), "x"}, {"../e\x7F.txt", "x"}}));
    TZipFile zip;
    zip.Open(stream, zmRead);
    const char *messages[] = {"Zip entry name \"a\\x00b\\x0A.txt\" is not valid",
                              "Zip entry name \"../e\\x7F.txt\" leads outside the target folder"};
    for (int i = 0; i < 2; ++i)
        try {
            zip.Extract(i, folder.Path());
            ADD_FAILURE() << i;
        } catch (const EZipException &e) {
            EXPECT_EQ(std::string(e.what()), messages[i]);
        }
}

TEST(ZipExtract, LinksBelowTheTargetAreNotFollowed) {
    TempFolder folder;
    sys::ForceDirectories(folder / "target");
    sys::ForceDirectories(folder / "elsewhere");
    ASSERT_EQ(::symlink((folder / "elsewhere").c_str(), (folder / "target/link").c_str()), 0);
    ASSERT_EQ(::symlink((folder / "elsewhere/file.txt").c_str(), (folder / "target/file.txt").c_str()), 0);
    TBytesStream stream(ArchiveWithRawNames({{"link/x.txt", "via link"}, {"file.txt", "replaced"}}));
    TZipFile zip;
    zip.Open(stream, zmRead);
    EXPECT_THROW(zip.Extract(0, folder / "target"), EZipException);
    zip.Extract(1, folder / "target");
    EXPECT_TRUE(FilesBelow(folder / "elsewhere").empty());
    struct stat st {};
    ASSERT_EQ(::lstat((folder / "target/file.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(folder / "target/file.txt"), "replaced");
}

TEST(ZipExtract, DamagedEntryLeavesTheOldFile) {
    TempFolder folder;
    TBytes bytes = MakeArchive({{"a.txt", std::string(5000, 'a')}}, zcStored);
    bytes[30 + 5 + 100] = 'b'; // the CRC no longer matches
    WriteFile(folder / "a.txt", "previous");
    TBytesStream stream(bytes);
    TZipFile zip;
    zip.Open(stream, zmRead);
    try {
        zip.Extract(0, folder.Path());
        ADD_FAILURE() << "no error";
    } catch (const EZipException &e) {
        EXPECT_STREQ(e.what(), "Zip entry \"a.txt\" fails its CRC check");
    }
    EXPECT_EQ(ReadFile(folder / "a.txt"), "previous");
    EXPECT_EQ(FilesBelow(folder.Path()).size(), 1u);
}

// Extracting five entries from a file, the third larger than the blocks in which the archive is read and
// copied: whole, or stopping at the third because its data are damaged or the disk is full. A failure keeps
// the two files before it, leaves nothing of the third under its name or any other, and an earlier file of
// that name as it was; a file that replaces an earlier one keeps its permissions.
TEST(ZipExtract, AFailureMidwayLeavesNoPartialFile) {
    std::string big(1536 * 1024, ' ');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"one.txt", "first"}, {"sub/two.txt", "second"}, {"sub/three.bin", big}, {"four.txt", "fourth"},
        {"sub/five.txt", "fifth"}};
    // The process's umask, read without changing it.
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    struct TCase {
        bool Damaged, DiskFull, Earlier;
    };
    for (const TCase c : {TCase{false, false, false}, TCase{false, false, true}, TCase{true, false, false},
                          TCase{true, false, true}, TCase{false, true, false}, TCase{false, true, true}}) {
        SCOPED_TRACE(testing::Message() << "damaged " << c.Damaged << ", disk full " << c.DiskFull
                                        << ", earlier file " << c.Earlier);
        TempFolder folder;
        {
            TZipFile zip;
            zip.Open(folder / "a.zip", zmWrite);
            for (const auto &[name, content] : entries)
                zip.Add(Bytes(content), name, content == big ? zcStored : zcDeflate);
        }
        if (c.Damaged) {
            TZipFile zip;
            zip.Open(folder / "a.zip", zmRead);
            const TZipHeader third = zip.FileInfo(2);
            zip.Close();
            // A byte near the end of the stored data: the CRC fails after most of the entry has been copied.
            sys::TFileStream file(folder / "a.zip", sys::fmOpenReadWrite);
            file.Seek(third.LocalHeaderOffset + 30 + third.FileNameLength + big.size() - 10, sys::soBeginning);
            file.WriteBuffer("#", 1);
        }
        const std::string out = folder / "out/";
        if (c.Earlier) {
            sys::ForceDirectories(out + "sub");
            WriteFile(out + "sub/three.bin", "previous");
            ASSERT_EQ(::chmod((out + "sub/three.bin").c_str(), 0604), 0);
        }
        bool failed = false;
        {
            TZipFile zip;
            zip.Open(folder / "a.zip", zmRead);
            std::unique_ptr<TFileSizeLimit> limit;
            if (c.DiskFull)
                limit = std::make_unique<TFileSizeLimit>(512 * 1024);
            try {
                zip.ExtractAll(out);
            } catch (const sys::Exception &) {
                failed = true;
            }
        }
        EXPECT_EQ(failed, c.Damaged || c.DiskFull);
        EXPECT_EQ(ReadFile(out + "one.txt"), "first");
        EXPECT_EQ(ReadFile(out + "sub/two.txt"), "second");
        if (failed) {
            EXPECT_EQ(FilesBelow(out).size(), c.Earlier ? 3u : 2u);
            EXPECT_EQ(sys::FileExists(out + "sub/three.bin"), c.Earlier);
            if (c.Earlier) {
                EXPECT_EQ(ReadFile(out + "sub/three.bin"), "previous");
                EXPECT_EQ(ModeOf(out + "sub/three.bin"), 0604u);
            }
        } else {
            EXPECT_EQ(FilesBelow(out).size(), 5u);
            EXPECT_TRUE(ReadFile(out + "sub/three.bin") == big);
            EXPECT_EQ(ModeOf(out + "sub/three.bin"), c.Earlier ? 0604u : 0666u & ~mask);
            EXPECT_EQ(ReadFile(out + "four.txt"), "fourth");
            EXPECT_EQ(ReadFile(out + "sub/five.txt"), "fifth");
        }
    }
}

// An extraction meets, under an entry's name, what every save meets: a pipe, a device node and a file nobody
// may write are refused by name and stay what they are; another owner's file is replaced keeping its owner,
// group and mode. Through each way into an extraction.
TEST(ZipExtract, WhatStandsUnderAnEntrysNameIsTreatedAsEverySaveTreatsIt) {
    ASSERT_EQ(::geteuid(), 0u) << "device nodes and other owners' files are made as root";
    enum Kind { Pipe, Device, ReadOnly, OtherOwner };
    struct Case {
        const char *Name;
        Kind What;
        const char *Refusal; // nullptr: the file is replaced
    };
    const Case cases[] = {{"pipe", Pipe, "Not a regular file"},
                          {"device node", Device, "Not a regular file"},
                          {"read-only file", ReadOnly, "The file is read-only"},
                          {"file of another owner", OtherOwner, nullptr}};
    const std::function<void(const std::string &zip, const std::string &out)> ways[] = {
        [](const std::string &zip, const std::string &out) { TZipFile::ExtractZipFile(zip, out); },
        [](const std::string &zip, const std::string &out) {
            TZipFile file;
            file.Open(zip, zmRead);
            file.ExtractAll(out);
        },
        [](const std::string &zip, const std::string &out) {
            TZipFile file;
            file.Open(zip, zmRead);
            file.Extract("sub/entry.txt", out);
        },
    };
    TempFolder folder;
    const std::string zipName = folder / "a.zip";
    WriteFile(zipName, Text(MakeArchive({{"sub/entry.txt", "new content"}})));
    int trial = 0;
    for (const Case &c : cases)
        for (const auto &way : ways) {
            SCOPED_TRACE(std::string(c.Name) + ", way " + std::to_string(trial % 3));
            const std::string out = folder / ("out" + std::to_string(trial++) + "/");
            const std::string file = out + "sub/entry.txt";
            sys::ForceDirectories(out + "sub");
            switch (c.What) {
            case Pipe:
                ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
                break;
            case Device:
                ASSERT_EQ(::mknod(file.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
                break;
            case ReadOnly:
                WriteFile(file, "kept");
                ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
                break;
            case OtherOwner:
                WriteFile(file, "theirs");
                ASSERT_EQ(::chown(file.c_str(), 65534, 65533), 0);
                ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
                break;
            }
            struct stat before {}, after{};
            ASSERT_EQ(::lstat(file.c_str(), &before), 0);
            try {
                way(zipName, out);
                EXPECT_EQ(c.Refusal, nullptr) << "extracted";
            } catch (const sys::EFCreateError &e) {
                EXPECT_EQ(std::string(e.what()), std::string("Cannot extract zip entry \"sub/entry.txt\" to \"") + file +
                                                     "\": " + (c.Refusal ? c.Refusal : "(not refused)"));
            }
            ASSERT_EQ(::lstat(file.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
            EXPECT_EQ(after.st_rdev, before.st_rdev);
            if (c.What == ReadOnly) {
                EXPECT_EQ(ReadFile(file), "kept");
            }
            if (c.What == OtherOwner) {
                EXPECT_EQ(ReadFile(file), "new content");
            }
            // Nothing beside it.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out + "sub"), {}), 1);
        }
}

TEST(ZipExtract, ZipDirectoryContentsExtractZipFileAndIsValid) {
    TempFolder folder;
    sys::ForceDirectories(folder / "src/sub");
    WriteFile(folder / "src/top.txt", "top");
    WriteFile(folder / "src/sub/x.bin", std::string(10000, '\x01'));
    TZipFile::ZipDirectoryContents(folder / "out.zip", folder / "src");
    {
        TZipFile zip;
        zip.Open(folder / "out.zip", zmRead);
        EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"sub/x.bin", "top.txt"}));
    }
    int progressCalls = 0;
    TZipFile::ExtractZipFile(
        folder / "out.zip", folder / "copy",
        [&](TZipFile &, const std::string &, const TZipHeader &, int64_t) { ++progressCalls; });
    EXPECT_GT(progressCalls, 0);
    EXPECT_EQ(ReadFile(folder / "copy/sub/x.bin"), std::string(10000, '\x01'));
    EXPECT_EQ(ReadFile(folder / "copy/top.txt"), "top");

    WriteFile(folder / "text.txt", "just some text, no archive");
    WriteFile(folder / "empty.zip", "");
    // An end record whose directory offset points past the directory: the record is there, the archive not.
    std::string forged = ReadFile(folder / "out.zip");
    forged[forged.size() - 6] = '\x7F';
    WriteFile(folder / "forged.zip", forged);
    // IsValid answers what Open for reading says.
    for (const std::string name : {"missing.zip", "text.txt", "", "empty.zip", "forged.zip", "out.zip"}) {
        bool opens = true;
        try {
            TZipFile zip;
            zip.Open(folder / name, zmRead);
        } catch (const sys::Exception &) {
            opens = false;
        }
        EXPECT_EQ(TZipFile::IsValid(folder / name), opens) << name;
        EXPECT_EQ(opens, name == "out.zip") << name;
    }
}

// Damaged and forged archives: every one gives EZipException with a clear text when opened or read.
TEST(ZipMalformed, ArchivesThatMustBeRefused) {
    const std::string big(200000, 'z');
    const TBytes good = MakeArchive({{"a.txt", "hello hello hello"}, {"b.txt", big}});
    TBytesStream probe(good);
    TZipFile info;
    info.Open(probe, zmRead);
    const TZipHeader a = info.FileInfo(0), b = info.FileInfo(1);
    info.Close();
    const size_t dir = b.LocalHeaderOffset + 30 + 5 + b.CompressedSize;
    const size_t eocd = good.size() - 22;
    const size_t centralB = dir + 46 + 5;
    auto put32 = [](TBytes &t, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            t[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put16 = [](TBytes &t, size_t at, uint16_t v) {
        t[at] = static_cast<uint8_t>(v);
        t[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    struct Case {
        const char *what;
        std::function<void(TBytes &)> change;
        const char *message;
    };
    const Case cases[] = {
        {"cut in the data", [&](TBytes &t) { t.resize(dir - 10); }, "Fehler beim Lesen der Zip-Datei"},
        {"cut in the directory",
         [&](TBytes &t) {
             t.erase(t.begin() + static_cast<ptrdiff_t>(dir) + 20, t.begin() + static_cast<ptrdiff_t>(eocd));
         },
         "Zip central directory lies outside the file"},
        {"directory offset beyond the file", [&](TBytes &t) { put32(t, eocd + 16, 0x7FFFFFF0); },
         "Zip central directory lies outside the file"},
        {"directory size beyond the file", [&](TBytes &t) { put32(t, eocd + 12, 0x10000000); },
         "Zip central directory lies outside the file"},
        {"count too large for the directory",
         [&](TBytes &t) {
             put16(t, eocd + 8, 500);
             put16(t, eocd + 10, 500);
         },
         "Zip entry count does not fit the central directory"},
        {"count one too many",
         [&](TBytes &t) {
             put16(t, eocd + 8, 3);
             put16(t, eocd + 10, 3);
         },
         "Zip entry count does not fit the central directory"},
        // One count understated leaves the other standing; both understated leave headers unread.
        {"total count one too few", [&](TBytes &t) { put16(t, eocd + 10, 1); },
         "Zip end record counts 2 entries on its disk but 1 in all"},
        {"count on the disk one too many", [&](TBytes &t) { put16(t, eocd + 8, 3); },
         "Zip end record counts 3 entries on its disk but 2 in all"},
        {"both counts one too few",
         [&](TBytes &t) {
             put16(t, eocd + 8, 1);
             put16(t, eocd + 10, 1);
         },
         "Zip entry count does not fit the central directory"},
        {"empty end record appended",
         [&](TBytes &t) {
             const TBytes empty = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
             t.insert(t.end(), empty.begin(), empty.end());
         },
         "Zip end record leaves records of the archive in front of it outside its directory"},
        {"central signature", [&](TBytes &t) { t[centralB] = 'X'; },
         "Ungültige Signatur des zentralen Zip-Headers"},
        {"name length past the directory", [&](TBytes &t) { put16(t, centralB + 28, 0x4000); },
         "Zip entry count does not fit the central directory"},
        // A listing (the central record) that names another entry than the local header: refused where it is
        // read, as Python's zipfile does.
        {"central name changed", [&](TBytes &t) { t[centralB + 46] = 'c'; },
         "Zip entry \"c.txt\" has another name in its local header: \"b.txt\""},
        {"overlapping entries", [&](TBytes &t) { put32(t, centralB + 42, a.LocalHeaderOffset); },
         "Zip entries \"a.txt\" and \"b.txt\" overlap"},
        {"entry inside another", [&](TBytes &t) { put32(t, centralB + 42, 10); },
         "Zip entries \"a.txt\" and \"b.txt\" overlap"},
        {"compressed size past the directory", [&](TBytes &t) { put32(t, centralB + 20, 0x00FFFFFF); },
         "Zip entry \"b.txt\" lies outside the entry data"},
        // The mark says "see the ZIP64 field", and there is none: the offset is taken as it stands.
        {"ZIP64 offset without its field", [&](TBytes &t) { put32(t, centralB + 42, 0xFFFFFFFF); },
         "Zip entry \"b.txt\" lies outside the entry data"},
        {"malformed extra field",
         [&](TBytes &t) {
             put16(t, centralB + 30, 3);
             put16(t, eocd + 12, static_cast<uint16_t>(eocd - dir));
         },
         "Zip entry count does not fit the central directory"},
    };
    for (const auto &c : cases) {
        TBytes bytes = good;
        c.change(bytes);
        TBytesStream stream(bytes);
        try {
            TZipFile zip;
            zip.Open(stream, zmRead);
            for (int i = 0; i < zip.FileCount(); ++i) {
                TBytes data;
                zip.Read(i, data);
            }
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EZipException &e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
    }
}

TEST(ZipMalformed, EntriesThatFailWhenRead) {
    const std::string big(200000, 'z');
    const TBytes good = MakeArchive({{"b.txt", big}});
    const size_t dir = good.size() - 22 - 46 - 5;
    struct Case {
        const char *what;
        std::function<void(TBytes &)> change;
        std::function<void(TZipFile &)> configure;
        const char *message;
    };
    auto put32 = [](TBytes &t, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            t[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    const Case cases[] = {
        {"ratio above the limit", [](TBytes &) {}, [](TZipFile &z) { z.MaxCompressionRatio = 100; },
         "Zip entry \"b.txt\" exceeds the compression ratio limit of 100"},
        {"declared size above the read limit", [](TBytes &) {}, [](TZipFile &z) { z.MaxReadSize = 1000; },
         "Zip entry \"b.txt\" is larger than the limit of 1000 bytes"},
        {"forged huge size", [&](TBytes &t) { put32(t, dir + 24, 0x3FFFFFFF); },
         [](TZipFile &z) { z.MaxCompressionRatio = 0; },
         "Zip entry \"b.txt\" is damaged: unexpected end of data"},
        {"size too small", [&](TBytes &t) { put32(t, dir + 24, 1000); }, [](TZipFile &) {}, nullptr},
        {"wrong CRC", [&](TBytes &t) { t[dir + 16] ^= 1; }, [](TZipFile &) {},
         "Zip entry \"b.txt\" fails its CRC check"},
        {"local signature", [](TBytes &t) { t[0] = 'X'; }, [](TZipFile &) {},
         "Ungültige Signatur des lokalen Zip-Headers"},
        {"damaged deflate data",
         [](TBytes &t) {
             t[35] = 0xFF;
             t[36] = 0xFF;
         },
         [](TZipFile &) {}, nullptr},
        {"stored sizes differ", [&](TBytes &t) { t[dir + 10] = 0; }, [](TZipFile &) {},
         "Stored zip entry \"b.txt\" has differing sizes"},
        {"method without a handler", [&](TBytes &t) { t[dir + 10] = 99; }, [](TZipFile &) {},
         "Unterstützung für Komprimierungsmethode nicht registriert: Unknown (99)"},
    };
    for (const auto &c : cases) {
        TBytes bytes = good;
        c.change(bytes);
        TBytesStream stream(bytes);
        TZipFile zip;
        zip.Open(stream, zmRead);
        c.configure(zip);
        try {
            TBytes data;
            zip.Read(0, data);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EZipException &e) {
            if (c.message)
                EXPECT_EQ(std::string(e.what()), c.message) << c.what;
            else
                EXPECT_EQ(std::string(e.what()).rfind("Zip entry \"b.txt\" ", 0), 0u) << e.what();
        }
    }
}

TEST(ZipMalformed, TruncatedArchivesAtEveryLength) {
    const TBytes good = MakeArchive({{"a.txt", "hello"}, {"dir/b.txt", std::string(3000, 'q')}});
    for (size_t length = 0; length < good.size(); ++length) {
        TBytesStream stream(TBytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(length)));
        TZipFile zip;
        try {
            zip.Open(stream, zmRead);
            for (int i = 0; i < zip.FileCount(); ++i) {
                TBytes data;
                zip.Read(i, data);
            }
            // A cut that still leaves a whole archive is none: only the last bytes can go unnoticed.
            EXPECT_GE(length, good.size() - 22) << length;
        } catch (const EZipException &) {
        }
    }
}

// A Unicode Path field (version 1, the CRC of the name it stands beside, the name in UTF-8).
TBytes UnicodePathField(const std::string &besideName, const std::string &utf8) {
    TBytes data{1};
    const uint32_t crc = sys::Crc32(0, besideName.data(), besideName.size());
    for (int i = 0; i < 4; ++i)
        data.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    data.insert(data.end(), utf8.begin(), utf8.end());
    return TZipExtraField(EXTRAFIELD_ID_UNICODE_PATH, data).ToBytes();
}

// What an entry extracts to is the name the listing shows and a lookup finds: the central record's own
// Unicode Path field when its CRC fits the name, never the local header's, which a listing does not see.
TEST(ZipExtract, TheListedNameIsTheExtractedName) {
    struct Case {
        const char *what;
        TBytes localExtra, centralExtra;
        const char *listed;
    };
    const Case cases[] = {
        {"local field only", UnicodePathField("listed.txt", "hidden.txt"), {}, "listed.txt"},
        {"central field", {}, UnicodePathField("listed.txt", "shown.txt"), "shown.txt"},
        {"central field of another name", {}, UnicodePathField("other.txt", "shown.txt"), "listed.txt"},
        {"both", UnicodePathField("listed.txt", "hidden.txt"), UnicodePathField("listed.txt", "shown.txt"),
         "shown.txt"},
    };
    for (const Case &c : cases) {
        TBytesStream stream;
        {
            TZipFile zip;
            zip.Open(stream, zmWrite);
            TZipHeader local, central;
            local.CompressionMethod = central.CompressionMethod = zcDeflate;
            local.FileName = central.FileName = Bytes("listed.txt");
            local.ExtraField = c.localExtra;
            central.ExtraField = c.centralExtra;
            TBytesStream data(Bytes("content"));
            zip.Add(data, local, &central);
            zip.Close();
        }
        stream.SetPosition(0);
        TempFolder folder;
        TZipFile zip;
        zip.Open(stream, zmRead);
        EXPECT_EQ(zip.FileName(0), c.listed) << c.what;
        EXPECT_EQ(zip.FileNames(), std::vector<std::string>{c.listed}) << c.what;
        EXPECT_EQ(zip.IndexOf(c.listed), 0) << c.what;
        zip.ExtractAll(folder.Path());
        EXPECT_EQ(FilesBelow(folder.Path()), std::vector<std::string>{folder / c.listed}) << c.what;
    }
}

// A ZIP64 field beside 32-bit sizes that are not marked holds nothing the reader takes: the entry reads and
// extracts by its 32-bit sizes, as it does for Python's zipfile and unzip.
TEST(ZipExtract, UnmarkedSizesStandBesideAZip64Field) {
    TempFolder folder;
    {
        sys::TFileStream file(folder / "a.zip", sys::fmCreate);
        TZipFile zip;
        zip.Open(file, zmWrite);
        TZipHeader local, central;
        local.CompressionMethod = central.CompressionMethod = zcStored;
        local.FileName = central.FileName = Bytes("five.txt");
        TBytes sizes;
        for (const uint64_t v : {uint64_t(0x123456), uint64_t(0x654321)})
            for (int i = 0; i < 8; ++i)
                sizes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        central.ExtraField = TZipExtraField(EXTRAFIELD_ID_ZIP64, sizes).ToBytes();
        TBytesStream data(Bytes("12345"));
        zip.Add(data, local, &central);
        zip.Close();
    }
    TZipFile zip;
    zip.Open(folder / "a.zip", zmRead);
    TBytes bytes;
    zip.Read(0, bytes);
    EXPECT_EQ(Text(bytes), "12345");
    zip.ExtractAll(folder / "out");
    EXPECT_EQ(ReadFile(folder / "out/five.txt"), "12345");
    std::string output;
    EXPECT_EQ(Shell("python3 -c \"import zipfile,sys; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read('five.txt')"
                    ".decode())\" '" + (folder / "a.zip") + "'", output), 0);
    EXPECT_EQ(output, "12345");
}
