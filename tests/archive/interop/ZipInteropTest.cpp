// Archives exchanged with Python's zipfile and Info-ZIP (zip, unzip, zipinfo) in both directions.
#include "archive/ZipTestSupport.h"

#include "lib/archive/Velmora.GZip.h"

#include <functional>

using namespace velmora;
using namespace velmora::test;
using sys::TBytes;

namespace {

// Runs a Python script (kept in the folder) with the given arguments.
int Python(const TempFolder &folder, const std::string &script, const std::string &arguments,
           std::string &output) {
    WriteFile(folder / "script.py", script);
    return Shell("python3 " + Quote(folder / "script.py") + " " + arguments, output);
}

std::string Sample(size_t size) {
    std::string text;
    for (size_t i = 0; text.size() < size; ++i)
        text += "row " + std::to_string(i * 2654435761u % 100000) + ";";
    text.resize(size);
    return text;
}

const std::vector<std::pair<std::string, std::string>> &Entries() {
    static const std::vector<std::pair<std::string, std::string>> entries = {
        {"hello.txt", Sample(50000)},
        {"sub/ünïcode 名前.txt", "UTF-8 name"},
        {"empty.txt", ""},
    };
    return entries;
}

// The archive's entries as Python's zipfile sees them: name, method and content, one line each.
std::string PythonListing(const TempFolder &folder, const std::string &zipName) {
    std::string output;
    const std::string script = "import zipfile,sys,hashlib\n"
                               "z=zipfile.ZipFile(sys.argv[1])\n"
                               "for i in z.infolist(): print(i.filename, i.compress_type, hex(i.flag_bits), "
                               "i.create_system, hashlib.sha1(z.read(i)).hexdigest())\n";
    EXPECT_EQ(Python(folder, script, Quote(zipName), output), 0) << output;
    return output;
}

} // namespace

TEST(ZipInterop, OurArchivesPassPythonAndInfoZip) {
    FixedClock clock;
    TempFolder folder;
    const std::string zipName = folder / "ours.zip";
    {
        TZipFile zip;
        zip.Open(zipName, zmWrite);
        for (const auto &[name, content] : Entries())
            zip.Add(Bytes(content), name);
        zip.Add(Bytes("stored data"), "stored.bin", zcStored);
        zip.SetComment("archive comment");
    }
    std::string output;
    EXPECT_EQ(Shell("python3 -m zipfile -t " + Quote(zipName), output), 0) << output;
    EXPECT_EQ(Shell("unzip -t " + Quote(zipName), output), 0) << output;
    EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
    EXPECT_EQ(Shell("zipinfo -v " + Quote(zipName), output), 0) << output;
    EXPECT_NE(output.find("file system or operating system of origin:      MS-DOS"), std::string::npos);
    EXPECT_NE(output.find("version of encoding software:                   2.0"), std::string::npos);
    EXPECT_NE(output.find("minimum software version required to extract:   2.0"), std::string::npos);
    EXPECT_NE(output.find("The zipfile comment is 15 bytes long"), std::string::npos);
    EXPECT_NE(output.find("2024 Jun 15 13:45:30"), std::string::npos);

    // Python's zipfile reads back the same names and contents.
    const std::string listing = PythonListing(folder, zipName);
    EXPECT_NE(listing.find("sub/ünïcode 名前.txt 8 0x800 0 1418dad4fec3ee09bb1d996ec1790c8a3f919dae"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("stored.bin 0 0x800 0"), std::string::npos) << listing;

    // unzip extracts the same files. (Debian's unzip passes names of MS-DOS entries through its OEM code
    // page conversion even when they are flagged UTF-8, so only the ASCII names are compared here.)
    EXPECT_EQ(Shell("unzip -q " + Quote(zipName) + " -d " + Quote(folder / "unzipped"), output), 0) << output;
    for (const auto &[name, content] : Entries())
        if (name.find('/') == std::string::npos) {
            EXPECT_EQ(ReadFile(folder / "unzipped/" + name), content) << name;
        }
    EXPECT_EQ(ReadFile(folder / "unzipped/stored.bin"), "stored data");
}

// Our deflate settings are Python's, so each entry's compressed bytes equal those Python writes.
TEST(ZipInterop, CompressedPayloadEqualsPythons) {
    TempFolder folder;
    const std::string data = Sample(300000);
    WriteFile(folder / "data.txt", data);
    std::string output;
    const std::string script = "import zipfile,sys\n"
                               "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z: "
                               "z.write(sys.argv[2],'data.txt')\n";
    ASSERT_EQ(Python(folder, script, Quote(folder / "py.zip") + " " + Quote(folder / "data.txt"), output), 0)
        << output;
    {
        TZipFile zip;
        zip.Open(folder / "ours.zip", zmWrite);
        zip.Add(folder / "data.txt");
    }
    auto payload = [](const std::string &zipName) {
        const std::string bytes = ReadFile(zipName);
        TZipFile zip;
        zip.Open(zipName, zmRead);
        const TZipHeader info = zip.FileInfo(0);
        const size_t extra = static_cast<uint8_t>(bytes[info.LocalHeaderOffset + 28]) |
                             static_cast<uint8_t>(bytes[info.LocalHeaderOffset + 29]) << 8;
        return bytes.substr(info.LocalHeaderOffset + 30 + info.FileNameLength + extra, info.CompressedSize);
    };
    const std::string ours = payload(folder / "ours.zip"), python = payload(folder / "py.zip");
    EXPECT_GT(ours.size(), 100u);
    EXPECT_EQ(ours, python);
}

TEST(ZipInterop, ReadsPythonArchivesWithZip64Headers) {
    TempFolder folder;
    const std::string zipName = folder / "py64.zip";
    std::string output;
    const std::string script =
        "import zipfile,sys\n"
        "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED,allowZip64=True) as z:\n"
        "  with z.open('forced.txt','w',force_zip64=True) as f: f.write(b'forced zip64 ' * 1000)\n"
        "  z.writestr('plain.txt', b'plain')\n"
        "  z.writestr('stored.txt', b'stored', compress_type=zipfile.ZIP_STORED)\n"
        "  z.writestr('folder/', b'')\n"
        "  z.comment = b'py comment'\n";
    ASSERT_EQ(Python(folder, script, Quote(zipName), output), 0) << output;
    TZipFile zip;
    zip.Open(zipName, zmRead);
    EXPECT_EQ(zip.FileNames(),
              (std::vector<std::string>{"forced.txt", "plain.txt", "stored.txt", "folder/"}));
    EXPECT_EQ(zip.Comment(), "py comment");
    TBytes data;
    zip.Read("forced.txt", data);
    std::string expected;
    for (int i = 0; i < 1000; ++i)
        expected += "forced zip64 ";
    EXPECT_EQ(Text(data), expected);
    zip.Read("stored.txt", data);
    EXPECT_EQ(Text(data), "stored");
    zip.ExtractAll(folder / "out");
    EXPECT_EQ(ReadFile(folder / "out/plain.txt"), "plain");
    EXPECT_TRUE(sys::DirectoryExists(folder / "out/folder"));
}

TEST(ZipInterop, ReadsInfoZipArchives) {
    TempFolder folder;
    sys::ForceDirectories(folder / "src/sub");
    WriteFile(folder / "src/a.txt", Sample(20000));
    WriteFile(folder / "src/sub/café.txt", "accent");
    std::string output;
    // Plain, forced ZIP64 (-fz), and a streamed entry from standard input with a data descriptor.
    ASSERT_EQ(Shell("cd " + Quote(folder / "src") +
                        " && zip -q -r ../plain.zip . && zip -q -r -fz ../z64.zip . && "
                        "printf 'streamed data' | zip -q ../stream.zip -",
                    output),
              0)
        << output;
    for (const std::string name : {"plain.zip", "z64.zip"}) {
        TZipFile zip;
        zip.Open(folder / name, zmRead);
        // Info-ZIP on Linux stores the bytes of the UTF-8 name without the UTF-8 flag; like Python's
        // zipfile we read such names as code page 437.
        EXPECT_GE(zip.IndexOf("sub/caf├⌐.txt"), 0) << name;
        TBytes data;
        zip.Read("a.txt", data);
        EXPECT_EQ(Text(data), Sample(20000)) << name;
        zip.ExtractAll(folder / ("out-" + name));
        EXPECT_EQ(ReadFile(folder / ("out-" + name) + "/sub/caf├⌐.txt"), "accent") << name;
    }
    TZipFile zip;
    zip.Open(folder / "stream.zip", zmRead);
    ASSERT_EQ(zip.FileCount(), 1);
    TBytes data;
    zip.Read(0, data);
    EXPECT_EQ(Text(data), "streamed data");
}

TEST(ZipInterop, AfterDeleteTheArchiveStaysValid) {
    TempFolder folder;
    const std::string zipName = folder / "d.zip";
    {
        TZipFile zip;
        zip.Open(zipName, zmWrite);
        for (const auto &[name, content] : Entries())
            zip.Add(Bytes(content), name);
    }
    {
        TZipFile zip;
        zip.Open(zipName, zmReadWrite);
        TZipFileHelper::Delete(zip, "hello.txt");
    }
    std::string output;
    EXPECT_EQ(Shell("unzip -t " + Quote(zipName), output), 0) << output;
    EXPECT_EQ(Shell("python3 -m zipfile -t " + Quote(zipName), output), 0) << output;
    EXPECT_EQ(PythonListing(folder, zipName).find("hello.txt"), std::string::npos);
}

TEST(ZipInterop, EmptyArchive) {
    TempFolder folder;
    {
        TZipFile zip;
        zip.Open(folder / "empty.zip", zmWrite);
    }
    std::string output;
    EXPECT_EQ(ReadFile(folder / "empty.zip").size(), 22u);
    EXPECT_EQ(Shell("python3 -m zipfile -t " + Quote(folder / "empty.zip"), output), 0) << output;
    // Info-ZIP reports an empty archive with a warning and a non-zero status.
    EXPECT_NE(Shell("unzip -l " + Quote(folder / "empty.zip"), output), 0);
    EXPECT_NE(output.find("zipfile is empty"), std::string::npos) << output;
}

// An end record appended behind a whole archive, with bytes between or without, in either form, or one that
// lists only part of the directory: the archive is refused by name, and opening it to write (to set its
// comment) leaves the file as it was rather than turning it into an archive of what was read.
TEST(ZipInterop, AnEndRecordThatLeavesEntriesOutIsRefused) {
    TempFolder folder;
    const std::string script =
        "import struct, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1] + '/good.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for n in ('a.txt', 'b.txt', 'c.txt'): z.writestr(n, n * 40)\n"
        "good = open(sys.argv[1] + '/good.zip', 'rb').read()\n"
        "empty = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0, 0, 0, 0, 0)\n"
        "def zip64(at): return (struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 0, 0, 0, 0) +\n"
        "    struct.pack('<IIQI', 0x07064b50, 0, at, 1) +\n"
        "    struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))\n"
        "size, offset = struct.unpack('<II', good[-10:-2])\n"
        "first = 46 + struct.unpack('<H', good[offset + 28:offset + 30])[0]\n"
        "tails = {'byte': b'\\0' + empty, 'junk': b'junk' + empty, 'zip64': b'junk' + zip64(len(good) + 4),\n"
        "    'first': b'junk' + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, first, offset, 0),\n"
        "    'self': b'junk' + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0, 0, 0, len(good) + 4, 0)}\n"
        "for name, tail in tails.items(): open(sys.argv[1] + '/' + name + '.zip', 'wb').write(good + tail)\n";
    std::string output;
    ASSERT_EQ(Python(folder, script, Quote(folder.Path()), output), 0) << output;
    for (const std::string name : {"byte", "junk", "zip64", "first", "self"}) {
        SCOPED_TRACE(name);
        const std::string zipName = folder / (name + ".zip");
        const std::string before = ReadFile(zipName);
        for (const TZipMode mode : {zmRead, zmReadWrite}) {
            try {
                TZipFile zip;
                zip.Open(zipName, mode);
                zip.SetComment("changed");
                zip.Close();
                ADD_FAILURE() << "opened with " << zip.FileCount() << " entries";
            } catch (const EZipException &e) {
                EXPECT_EQ(std::string(e.what()),
                          "Zip end record leaves records of the archive in front of it outside its directory");
            }
        }
        EXPECT_EQ(ReadFile(zipName), before);
        EXPECT_FALSE(TZipFile::IsValid(zipName));
    }
    // The archive alone still opens.
    TZipFile zip;
    zip.Open(folder / "good.zip", zmRead);
    EXPECT_EQ(zip.FileCount(), 3);
}

namespace {

// Files with the given names and contents below folder.
void MakeFiles(const std::string &folder, const std::vector<std::pair<std::string, std::string>> &files) {
    for (const auto &[name, content] : files) {
        sys::ForceDirectories(sys::ExtractFilePath(folder + name));
        WriteFile(folder + name, content);
    }
}

// name=sha1 lines of every entry as Python reads them, in directory order; empty when Python fails.
std::string PythonContents(const TempFolder &folder, const std::string &zipName) {
    std::string output;
    const std::string script = "import zipfile,sys,hashlib\n"
                               "z=zipfile.ZipFile(sys.argv[1])\n"
                               "assert z.testzip() is None\n"
                               "for i in z.infolist(): print(i.filename+'='+z.read(i).decode())\n";
    if (Python(folder, script, Quote(zipName), output) != 0)
        ADD_FAILURE() << output;
    return output;
}

} // namespace

// Python's zipfile and 7-Zip flag only the entries whose names are not ASCII. Each name reads by its own
// flag, so the real name finds its entry, and a name added to such an archive keeps all its characters.
TEST(ZipInterop, NamesFlaggedEntryByEntry) {
    TempFolder folder;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"plain.txt", "plain"}, {"ünï.txt", "accents"}, {"名前.txt", "kanji"}};
    MakeFiles(folder / "src/", files);
    std::string output;
    const std::string script = "import zipfile,sys\n"
                               "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                               "  for n in ['plain.txt','ünï.txt','名前.txt']: z.write(sys.argv[2]+n,n)\n";
    ASSERT_EQ(Python(folder, script, Quote(folder / "py.zip") + " " + Quote(folder / "src/"), output), 0)
        << output;
    ASSERT_EQ(
        Shell("cd " + Quote(folder / "src") + " && 7z a -tzip ../7z.zip plain.txt ünï.txt 名前.txt", output),
        0)
        << output;
    for (const std::string name : {"py.zip", "7z.zip"}) {
        SCOPED_TRACE(name);
        const std::string zipName = folder / name;
        {
            TZipFile zip;
            zip.Open(zipName, zmReadWrite);
            EXPECT_EQ(zip.FileInfo(0).Flag & 0x0800, 0);
            EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"plain.txt", "ünï.txt", "名前.txt"}));
            TZipFileHelper::Delete(zip, "ünï.txt");
            zip.Add(Bytes("added"), "新しい ✓.txt");
        }
        EXPECT_EQ(PythonContents(folder, zipName), "plain.txt=plain\n名前.txt=kanji\n新しい ✓.txt=added\n");
        EXPECT_EQ(Shell("7z t " + Quote(zipName), output), 0) << output;
    }
}

// Behind a prefix (a self-extractor's program, other data a stream held first) the offsets count from the
// archive's start: Info-ZIP's plain concatenation, Python writing after other data, a ZIP64 archive. After
// `zip -A` they are stream positions. All read, change and stay readable for the other tools.
TEST(ZipInterop, ArchivesBehindAPrefix) {
    TempFolder folder;
    MakeFiles(folder / "src/", {{"a.txt", Sample(5000)}, {"sub/b.txt", "bee"}});
    const std::string stub = "#!/bin/sh\necho 'not an archive reader'\nexit 1\n" + std::string(3000, '\x90');
    WriteFile(folder / "stub", stub);
    std::string output;
    ASSERT_EQ(Shell("cd " + Quote(folder / "src") +
                        " && zip -q -r -D ../plain.zip . && zip -q -r -D -fz ../z64.zip . && cd .. && "
                        "cat stub plain.zip > sfx.zip && cat stub z64.zip > sfx64.zip && "
                        "cat stub plain.zip > adjusted.zip && zip -q -A adjusted.zip",
                    output),
              0)
        << output;
    const std::string script = "import zipfile,sys\n"
                               "with open(sys.argv[1],'wb') as f:\n"
                               "  f.write(open(sys.argv[2],'rb').read())\n"
                               "  with zipfile.ZipFile(f,'w',zipfile.ZIP_DEFLATED) as z:\n"
                               "    z.writestr('a.txt', open(sys.argv[3],'rb').read())\n"
                               "    z.writestr('sub/b.txt', b'bee')\n";
    ASSERT_EQ(Python(folder, script,
                     Quote(folder / "python.zip") + " " + Quote(folder / "stub") + " " +
                         Quote(folder / "src/a.txt"),
                     output),
              0)
        << output;
    for (const std::string name : {"sfx.zip", "sfx64.zip", "adjusted.zip", "python.zip"}) {
        SCOPED_TRACE(name);
        const std::string zipName = folder / name;
        // 7-Zip opens some of these and not others (no ZIP64 archive behind a prefix, for one): whatever it
        // read before the change it must read after.
        const bool sevenZipReads = Shell("7z t " + Quote(zipName), output) == 0;
        EXPECT_TRUE(TZipFile::IsValid(zipName));
        {
            TZipFile zip;
            zip.Open(zipName, zmRead);
            EXPECT_GE(zip.IndexOf("a.txt"), 0);
            TBytes data;
            zip.Read("a.txt", data);
            EXPECT_EQ(Text(data), Sample(5000));
            zip.ExtractAll(folder / ("out-" + name));
            EXPECT_EQ(ReadFile(folder / ("out-" + name) + "/sub/b.txt"), "bee");
        }
        {
            TZipFile zip;
            zip.Open(zipName, zmReadWrite);
            TZipFileHelper::Delete(zip, "a.txt");
            zip.Add(Bytes("new"), "new.txt");
        }
        EXPECT_EQ(ReadFile(zipName).substr(0, stub.size()), stub);
        EXPECT_EQ(PythonContents(folder, zipName), "sub/b.txt=bee\nnew.txt=new\n");
        EXPECT_EQ(Shell("unzip -qq -t " + Quote(zipName), output) & ~1, 0) << output; // 1: prefix warning
        EXPECT_EQ(Shell("7z t " + Quote(zipName), output) == 0, sevenZipReads) << output;
    }
}

// An archive written into a stream that held other data reopens where it was written, and the whole
// stream reads as an archive too.
TEST(ZipInterop, ArchiveWrittenAtAnotherStreamPosition) {
    TempFolder folder;
    const std::string prefix = "container header " + std::string(1000, '#');
    sys::TBytesStream stream(Bytes(prefix));
    stream.Seek(0, sys::soEnd);
    {
        TZipFile zip;
        zip.Open(stream, zmWrite);
        zip.Add(Bytes(Sample(3000)), "a.txt");
        zip.Add(Bytes("stored"), "s.bin", zcStored);
    }
    for (const int64_t at : {int64_t(prefix.size()), int64_t(0)}) {
        stream.SetPosition(at);
        TZipFile zip;
        zip.Open(stream, zmReadWrite);
        TBytes data;
        zip.Read("s.bin", data);
        EXPECT_EQ(Text(data), "stored") << at;
        zip.Read("a.txt", data);
        EXPECT_EQ(Text(data), Sample(3000)) << at;
    }
    WriteFile(folder / "embedded.zip", Text(stream.Bytes()));
    EXPECT_EQ(ReadFile(folder / "embedded.zip").substr(0, prefix.size()), prefix);
    EXPECT_EQ(PythonContents(folder, folder / "embedded.zip"), "a.txt=" + Sample(3000) + "\ns.bin=stored\n");
    std::string output;
    EXPECT_EQ(Shell("unzip -qq -t " + Quote(folder / "embedded.zip"), output) & ~1, 0) << output;
}

// Python writes an entry whose local header lies beyond 4 GiB with the offset alone in its ZIP64 field
// (the sizes are small). A hole in a sparse file puts it there without 4 GiB of data.
TEST(ZipInterop, EntryBeyond4GiBFromPython) {
    TempFolder folder;
    const std::string zipName = folder / "far.zip";
    std::string output;
    const std::string script =
        "import zipfile,sys\n"
        "with open(sys.argv[1],'w+b') as f:\n"
        "  with zipfile.ZipFile(f,'w') as z:\n"
        "    z.writestr('first.txt', b'first entry')\n"
        "    z.start_dir = z.fp.seek(4 << 30, 1)\n"
        "    z.writestr('far.txt', b'far entry ' * 100, compress_type=zipfile.ZIP_DEFLATED)\n";
    ASSERT_EQ(Python(folder, script, Quote(zipName), output), 0) << output;
    const std::string far = [] {
        std::string text;
        for (int i = 0; i < 100; ++i)
            text += "far entry ";
        return text;
    }();
    EXPECT_TRUE(TZipFile::IsValid(zipName));
    {
        TZipFile zip;
        zip.Open(zipName, zmRead);
        ASSERT_EQ(zip.FileNames(), (std::vector<std::string>{"first.txt", "far.txt"}));
        const TZipHeader info = zip.FileInfo(1);
        EXPECT_EQ(info.LocalHeaderOffset, 0xFFFFFFFFu);
        EXPECT_GT(info.ZIP64_LocalHeaderOffset(), uint64_t(4) << 30);
        EXPECT_EQ(info.ZIP64_UncompressedSize(), far.size());
        TBytes data;
        zip.Read("far.txt", data);
        EXPECT_EQ(Text(data), far);
    }
    {
        // Rewritten as it stands: the directory now lies beyond 4 GiB and gets the ZIP64 end records.
        TZipFile zip;
        zip.Open(zipName, zmReadWrite);
    }
    EXPECT_EQ(PythonContents(folder, zipName), "first.txt=first entry\nfar.txt=" + far + "\n");
    {
        // Removing the entry in front moves the far one below 4 GiB; its offset stays in the ZIP64 field.
        TZipFile zip;
        zip.Open(zipName, zmReadWrite);
        TZipFileHelper::Delete(zip, "first.txt");
    }
    EXPECT_LT(ReadFile(zipName).size(), 4096u);
    EXPECT_EQ(PythonContents(folder, zipName), "far.txt=" + far + "\n");
    EXPECT_EQ(Shell("unzip -qq -t " + Quote(zipName), output), 0) << output;
}

// 7-Zip writes methods this archive has no handler for: reading such an entry names the method, and the
// other entries of the archive still read.
TEST(ZipInterop, UnsupportedMethodsAreNamed) {
    TempFolder folder;
    MakeFiles(folder / "src/", {{"text.txt", Sample(20000)}, {"other.txt", Sample(3000)}});
    std::string output;
    ASSERT_EQ(
        Shell("cd " + Quote(folder / "src") +
                  " && 7z a -tzip -mm=BZip2 ../bzip2.zip text.txt && "
                  "7z a -tzip -mm=LZMA ../lzma.zip text.txt && 7z a -tzip -mm=Deflate ../bzip2.zip other.txt",
              output),
        0)
        << output;
    for (const auto &[name, method] :
         {std::pair<std::string, std::string>{"bzip2.zip", "BZIP2"}, {"lzma.zip", "LZMA"}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(TZipFile::IsValid(folder / name));
        TZipFile zip;
        zip.Open(folder / name, zmRead);
        const std::string expected = "Unterstützung für Komprimierungsmethode nicht registriert: " + method;
        for (const auto &action :
             std::vector<std::function<void()>>{[&] {
                                                    TBytes data;
                                                    zip.Read("text.txt", data);
                                                },
                                                [&] { zip.Extract("text.txt", folder / "out"); }}) {
            try {
                action();
                ADD_FAILURE() << "no error";
            } catch (const EZipException &e) {
                EXPECT_EQ(e.what(), expected);
            }
        }
    }
    TZipFile zip;
    zip.Open(folder / "bzip2.zip", zmRead);
    TBytes data;
    zip.Read("other.txt", data);
    EXPECT_EQ(Text(data), Sample(3000));
}

// Info-ZIP's password option encrypts entries: reading or extracting one says so, whether it was stored or
// deflated, no file is left where it would have gone, and the plain entries beside it still read.
TEST(ZipInterop, EncryptedEntriesAreNamed) {
    TempFolder folder;
    MakeFiles(folder / "src/",
              {{"plain.txt", Sample(3000)}, {"deflated.txt", Sample(20000)}, {"stored.txt", Sample(500)}});
    std::string output;
    ASSERT_EQ(Shell("cd " + Quote(folder / "src") +
                        " && zip -q ../mixed.zip plain.txt && zip -q -P secret ../mixed.zip deflated.txt && "
                        "zip -q -0 -P secret ../mixed.zip stored.txt",
                    output),
              0)
        << output;
    const std::string zipName = folder / "mixed.zip";
    // The fixture holds what it should: Python sees the two encrypted entries, one of each method.
    ASSERT_EQ(Python(folder,
                     "import zipfile,sys\n"
                     "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.compress_type, "
                     "i.flag_bits & 1)\n",
                     Quote(zipName), output),
              0)
        << output;
    EXPECT_EQ(output, "plain.txt 8 0\ndeflated.txt 8 1\nstored.txt 0 1\n");

    EXPECT_TRUE(TZipFile::IsValid(zipName)); // the directory itself is sound
    TZipFile zip;
    zip.Open(zipName, zmRead);
    for (const std::string name : {"deflated.txt", "stored.txt"}) {
        SCOPED_TRACE(name);
        const std::string expected = "Zip entry \"" + name + "\" is encrypted: encrypted entries are not supported";
        for (const auto &action : std::vector<std::function<void()>>{[&] {
                                                                         TBytes data;
                                                                         zip.Read(name, data);
                                                                     },
                                                                     [&] { zip.Extract(name, folder / "out"); }}) {
            try {
                action();
                ADD_FAILURE() << "no error";
            } catch (const EZipException &e) {
                EXPECT_EQ(e.what(), expected);
            }
        }
        EXPECT_FALSE(sys::FileExists(folder / ("out/" + name)));
    }
    TBytes data;
    zip.Read("plain.txt", data);
    EXPECT_EQ(Text(data), Sample(3000));
    try {
        zip.ExtractAll(folder / "all");
        ADD_FAILURE() << "no error";
    } catch (const EZipException &e) {
        EXPECT_EQ(std::string(e.what()), "Zip entry \"deflated.txt\" is encrypted: encrypted entries are not supported");
    }
}
