// A deflated entry beyond 4 GiB: the ZIP64 field reserved in its local header before the compressed size is
// known, and an archive that Python's zipfile and Info-ZIP test whole and that reads back whole. The data
// are zeros made on the fly, so the archive itself stays a few megabytes, but deflating and inflating 4 GiB
// takes long: this program runs outside the everyday suite (.ci/run).
#include "archive/ZipTestSupport.h"

using namespace velmora;
using namespace velmora::test;

TEST(Zip64Slow, DeflatedEntryAbove4GiBInteroperates) {
    TempFolder folder;
    const std::string zipName = folder / "big.zip";
    const int64_t size = (int64_t(4) << 30) + 12345;
    {
        TZipFile zip;
        zip.Open(zipName, zmWrite);
        zip.Add(Bytes("small"), "small.txt");
        TZeroStream zeros(size);
        zip.Add(zeros, "zeros.bin", zcDeflate);
    }
    const std::string bytes = ReadFile(zipName);
    // ZIP64 end record and locator stand right before the end record.
    const size_t end = bytes.size() - 22;
    EXPECT_EQ(bytes.substr(end - 20, 4), "PK\x06\x07");
    EXPECT_EQ(bytes.substr(end - 20 - 56, 4), "PK\x06\x06");

    TZipFile zip;
    zip.Open(zipName, zmRead);
    const TZipHeader info = zip.FileInfo(1);
    EXPECT_TRUE(info.IsZIP64());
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
    EXPECT_NE(output.find("4294979641"), std::string::npos) << output;
}
