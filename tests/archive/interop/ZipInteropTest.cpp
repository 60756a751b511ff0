// Archives exchanged with Python's zipfile and Info-ZIP (zip, unzip, zipinfo) in both directions.
#include "archive/ZipTestSupport.h"

#include "lib/archive/Velmora.GZip.h"

using namespace velmora;
using namespace velmora::test;
using sys::TBytes;

namespace {

std::string Quote(const std::string &text) {
    return "'" + text + "'";
}

// Runs a Python script (kept in the folder) with the given arguments.
int Python(const TempFolder &folder, const std::string &script, const std::string &arguments, std::string &output) {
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
    EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"forced.txt", "plain.txt", "stored.txt", "folder/"}));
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
    ASSERT_EQ(Shell("cd " + Quote(folder / "src") + " && zip -q -r ../plain.zip . && zip -q -r -fz ../z64.zip . && "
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
