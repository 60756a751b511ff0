// A stored entry beyond 4 GiB, added to an archive that Python wrote behind a prefix: its sizes in the
// ZIP64 fields of both headers and the ZIP64 end records, which the archive finds again even though the end
// record does not send there, as Python's zipfile and Info-ZIP read them. Zero blocks become holes of a
// sparse file, so the archive takes no disk space; only the CRC pass over 4 GiB costs time. (The deflated
// case, which tests the data whole with the other tools, is in slow/.)
#include "archive/ZipTestSupport.h"

#include <cstring>

using namespace velmora;
using namespace velmora::test;

namespace {

// A file stream that writes blocks of zeros as holes.
class THoleFileStream : public sys::TFileStream {
public:
    explicit THoleFileStream(const std::string &fileName)
        : sys::TFileStream(fileName, sys::fmOpenReadWrite) {}
    int64_t Write(const void *buffer, int64_t count) override {
        static const std::vector<uint8_t> zeros(1 << 20);
        const auto *bytes = static_cast<const uint8_t *>(buffer);
        bool zero = true;
        for (int64_t done = 0; zero && done < count;) {
            const int64_t chunk = std::min<int64_t>(count - done, static_cast<int64_t>(zeros.size()));
            zero = std::memcmp(bytes + done, zeros.data(), static_cast<size_t>(chunk)) == 0;
            done += chunk;
        }
        if (!zero)
            return sys::TFileStream::Write(buffer, count);
        const int64_t end = Seek(count, sys::soCurrent);
        if (end > Size())
            SetSize(end);
        return count;
    }
};

} // namespace

TEST(Zip64, StoredEntryAbove4GiB) {
    TempFolder folder;
    const std::string zipName = folder / "big.zip";
    const int64_t size = (int64_t(4) << 30) + 12345;
    const std::string prefix = "#!/bin/sh\nexit 1\n";
    std::string output;
    const std::string script = "import zipfile,sys\n"
                               "with open(sys.argv[1],'wb') as f:\n"
                               "  f.write(sys.argv[2].encode())\n"
                               "  with zipfile.ZipFile(f,'w') as z: z.writestr('small.txt', b'small')\n";
    WriteFile(folder / "make.py", script);
    ASSERT_EQ(Shell("python3 '" + (folder / "make.py") + "' '" + zipName + "' '" + prefix + "'", output), 0)
        << output;
    {
        THoleFileStream file(zipName);
        TZipFile zip;
        zip.Open(file, zmReadWrite);
        TZeroStream zeros(size);
        zip.Add(zeros, "zeros.bin", zcStored);
        zip.Close();
    }
    sys::TFileStream file(zipName, sys::fmOpenRead);
    ASSERT_GT(file.Size(), size);
    // The ZIP64 end record and its locator stand right before the end record.
    auto bytesAt = [&](int64_t position, size_t count) {
        std::string bytes(count, '\0');
        file.SetPosition(position);
        file.ReadBuffer(bytes.data(), static_cast<int64_t>(count));
        return bytes;
    };
    EXPECT_EQ(bytesAt(0, prefix.size()), prefix);
    const int64_t end = file.Size() - 22;
    EXPECT_EQ(bytesAt(end - 20, 4), "PK\x06\x07");
    EXPECT_EQ(bytesAt(end - 20 - 56, 4), "PK\x06\x06");

    TZipFile zip;
    zip.Open(file, zmRead);
    const TZipHeader info = zip.FileInfo(1);
    EXPECT_TRUE(info.IsZIP64());
    EXPECT_EQ(info.UncompressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(info.CompressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(info.ZIP64_UncompressedSize(), static_cast<uint64_t>(size));
    EXPECT_EQ(info.ZIP64_CompressedSize(), static_cast<uint64_t>(size));
    std::unique_ptr<sys::TStream> entry;
    TZipHeader local;
    zip.Read(1, entry, local);
    EXPECT_EQ(local.UncompressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(local.ZIP64_UncompressedSize(), static_cast<uint64_t>(size));
    EXPECT_EQ(entry->Size(), size);
    entry->Seek(size - 4, sys::soBeginning);
    uint8_t tail[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(entry->Read(tail, 8), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(tail), 4), std::string(4, '\0'));
    TBytes small;
    zip.Read("small.txt", small);
    EXPECT_EQ(Text(small), "small");
    zip.Close();

    // The other tools list both sizes and read the local headers; reading 4 GiB back is left to slow/.
    const std::string check =
        "import zipfile,sys\n"
        "z=zipfile.ZipFile(sys.argv[1])\n"
        "i=z.getinfo('zeros.bin')\n"
        "f=z.open(i)\n"
        "print(i.file_size, i.compress_size, len(f.read(65536)), z.read('small.txt'))\n";
    WriteFile(folder / "check.py", check);
    EXPECT_EQ(Shell("python3 '" + (folder / "check.py") + "' '" + zipName + "'", output), 0) << output;
    EXPECT_EQ(output, "4294979641 4294979641 65536 b'small'\n");
    EXPECT_EQ(Shell("zipinfo '" + zipName + "' zeros.bin", output) & ~1, 0) << output; // 1: the prefix
    EXPECT_NE(output.find("4294979641"), std::string::npos) << output;
}
