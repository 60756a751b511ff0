// An entry beyond 4 GiB: ZIP64 fields and end records that Python's zipfile and Info-ZIP accept, and that
// read back whole. The data are zeros made on the fly, so the archive itself stays a few megabytes.
#include "archive/ZipTestSupport.h"

#include <cstring>

using namespace velmora;
using namespace velmora::test;

namespace {

// Holds only a size and a position, so a source of more than 4 GiB costs no memory. It can be read
// and repositioned but takes no data.
class TZeroStream : public sys::TStream {
public:
    explicit TZeroStream(int64_t size) : FSize(size) {}
    int64_t Read(void *buffer, int64_t count) override {
        // Clamped at both ends: the last read comes up short, and a position at or past the end
        // gives 0, which tells the reader to stop.
        const int64_t n = std::max<int64_t>(0, std::min(count, FSize - FPosition));
        std::memset(buffer, 0, static_cast<size_t>(n));
        FPosition += n;
        return n;
    }
    int64_t Write(const void *, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, sys::TSeekOrigin origin) override {
        // An offset from the end is added to FSize, so stepping back needs a negative one. The
        // result is not range-checked here.
        FPosition = (origin == sys::soBeginning ? 0 : origin == sys::soCurrent ? FPosition : FSize) + offset;
        return FPosition;
    }
    int64_t Size() override { return FSize; }

private:
    int64_t FSize;
    int64_t FPosition = 0;
};

} // namespace

TEST(Zip64, EntryAbove4GiBInteroperates) {
    TempFolder folder;
    const std::string zipName = folder / "big.zip";
    // 4294967296 + 12345 = 4294979641, too large for a 32-bit size field.
    const int64_t size = (int64_t(4) << 30) + 12345;
    {
        // The block destroys the zip before the file is read back below, so the directory and end
        // records are already written.
        TZipFile zip;
        zip.Open(zipName, zmWrite);
        zip.Add(Bytes("small"), "small.txt");
        TZeroStream zeros(size);
        zip.Add(zeros, "zeros.bin", zcDeflate);
    }
    const std::string bytes = ReadFile(zipName);
    // ZIP64 end record and locator stand right before the end record.
    const size_t end = bytes.size() - 22;
    // Counting back from the 22-byte end record (no comment): the locator takes 20 bytes, and the
    // ZIP64 end record before it 56.
    EXPECT_EQ(bytes.substr(end - 20, 4), "PK\x06\x07");
    EXPECT_EQ(bytes.substr(end - 20 - 56, 4), "PK\x06\x06");

    TZipFile zip;
    zip.Open(zipName, zmRead);
    const TZipHeader info = zip.FileInfo(1);
    EXPECT_TRUE(info.IsZIP64());
    // All ones in the 32-bit field means the real size is in the ZIP64 field.
    EXPECT_EQ(info.UncompressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(info.ZIP64_UncompressedSize(), static_cast<uint64_t>(size));
    std::unique_ptr<sys::TStream> entry;
    TZipHeader local;
    zip.Read(1, entry, local);
    EXPECT_EQ(TZipHeader(local).ZIP64_UncompressedSize(), static_cast<uint64_t>(size));
    std::vector<uint8_t> buffer(1 << 20);
    int64_t total = 0, n;
    uint8_t any = 0;
    while ((n = entry->Read(buffer.data(), static_cast<int64_t>(buffer.size()))) > 0) {
        // Checks one byte in every 4096 to stay quick; the total still counts every byte.
        for (int64_t i = 0; i < n; i += 4096)
            any |= buffer[static_cast<size_t>(i)];
        total += n;
    }
    EXPECT_EQ(total, size);
    EXPECT_EQ(any, 0);
    zip.Close();

    std::string output;
    EXPECT_EQ(Shell("python3 -m zipfile -t '" + zipName + "'", output), 0) << output;
    EXPECT_EQ(Shell("unzip -t '" + zipName + "'", output), 0) << output;
    EXPECT_EQ(Shell("zipinfo '" + zipName + "' zeros.bin", output), 0) << output;
    // The full size in decimal, as computed above; a size cut to 32 bits would show 12345.
    EXPECT_NE(output.find("4294979641"), std::string::npos) << output;
}
