// The byte layouts of the ZIP records: DOS times, the ZIP64 and NTFS extra fields, the Unicode path field
// and the names of the compression methods.
#include "archive/ZipTestSupport.h"

#include "platform/sys/ZLib.h"

using namespace velmora;
using namespace velmora::test;
using sys::TBytes;

TEST(ZipRecords, DosDateTimePacking) {
    struct Case {
        int y, mo, d, h, mi, s;
        uint32_t packed;
    };
    const Case cases[] = {
        {1980, 1, 1, 0, 0, 0, 0x00210000},   {2107, 12, 31, 23, 59, 59, 0xFF9FBF7D},
        {1979, 12, 31, 23, 59, 59, 0},       {2108, 1, 1, 0, 0, 0, 0},
        {2024, 6, 15, 13, 45, 31, 0x58CF6DAF},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DateTimeToWinFileDate(sys::EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, 0)), c.packed)
            << c.y;

    sys::TDateTime value;
    ASSERT_TRUE(WinFileDateToDateTime(0x58CF6DAF, value));
    int y, mo, d, h, mi, s, ms;
    sys::DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s}), (std::vector<int>{2024, 6, 15, 13, 45, 30}));

    // Month 0, day 31 of a 30-day month, hour 24 and second 60 are no dates; the output stays.
    sys::TDateTime untouched(42.0);
    for (uint32_t bad : {0u, 0x58DF0000u | 0x6DAF, 0x58CFC000u, 0x58CF001Eu}) {
        EXPECT_FALSE(WinFileDateToDateTime(bad, untouched)) << std::hex << bad;
        EXPECT_EQ(untouched.Value, 42.0);
    }
}

TEST(ZipRecords, Zip64SizesInTheExtraField) {
    TZipHeader header;
    header.CompressedSize = 77;
    header.SetZIP64_UncompressedSize(5000000000ull);
    // Both sizes go into the field, both 32-bit fields are marked.
    const TBytes expected = {0x01, 0x00, 0x10, 0x00, 0x00, 0xF2, 0x05, 0x2A, 0x01, 0x00, 0x00, 0x00,
                             77,   0,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(header.ExtraField, expected);
    EXPECT_EQ(header.ExtraFieldLength, 20);
    EXPECT_EQ(header.UncompressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(header.CompressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(header.ZIP64_UncompressedSize(), 5000000000ull);
    EXPECT_EQ(header.ZIP64_CompressedSize(), 77u);
    EXPECT_TRUE(header.IsZIP64());

    TZipHeader exact;
    exact.SetZIP64_UncompressedSize(0xFFFFFFFF);
    EXPECT_TRUE(exact.ExtraField.empty());
    EXPECT_EQ(exact.UncompressedSize, 0xFFFFFFFFu);
    EXPECT_FALSE(exact.IsZIP64());
}

TEST(ZipRecords, ExtraFieldsKeepTheirOrderAndOtherFields) {
    TZipExtraFields fields;
    TZipExtraField_NTFS ntfs;
    ntfs.MTime = 1;
    fields.Add(ntfs.ToField());
    fields.Add(TZipExtraField(0x5455, {1, 2, 3}));
    fields.Add(TZipExtraField_ZIP64{1, 2}.ToField());
    TZipHeader header;
    header.ExtraField = fields.ToBytes();
    header.SetZIP64_CompressedSize(6000000000ull);
    const TZipExtraFields back(header.ExtraField);
    ASSERT_EQ(back.Items.size(), 3u);
    EXPECT_EQ(back.Items[0].HeaderID, EXTRAFIELD_ID_NTFS);
    EXPECT_EQ(back.Items[0].DataSize, 32);
    EXPECT_EQ(back.Items[1].Data, (TBytes{1, 2, 3}));
    EXPECT_EQ(back.Items[2].HeaderID, EXTRAFIELD_ID_ZIP64);
    // The old field's 1 stood for no marked value: the 32-bit field's 0 is the size.
    EXPECT_EQ(header.ZIP64_UncompressedSize(), 0u);
    EXPECT_EQ(header.ZIP64_CompressedSize(), 6000000000ull);
    int index;
    TZipExtraField found;
    EXPECT_FALSE(back.Get(0x7777, found, index));
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(TZipExtraFields().ToBytes().empty());
}

TEST(ZipRecords, ShortAndLongZip64Fields) {
    TZipHeader header;
    header.UncompressedSize = 0xFFFFFFFF;
    header.CompressedSize = 9;
    header.ExtraField = {0x01, 0x00, 0x08, 0x00, 0x00, 0xF2, 0x05, 0x2A, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(header.ZIP64_UncompressedSize(), 5000000000ull);
    EXPECT_EQ(header.ZIP64_CompressedSize(), 9u);

    TBytes data(28, 0);
    data[0] = 5;
    data[8] = 6;
    data[16] = 7;
    TZipExtraFields fields;
    fields.Add(TZipExtraField(EXTRAFIELD_ID_ZIP64, data));
    header.ExtraField = fields.ToBytes();
    EXPECT_EQ(header.ZIP64_UncompressedSize(), 5u);
    EXPECT_EQ(header.ZIP64_CompressedSize(), 9u);
}

// The ZIP64 field holds the values whose 32-bit fields say 0xFFFFFFFF, in the order uncompressed size,
// compressed size, offset; any other 32-bit value stands, whatever the field holds (as Python's zipfile and
// Info-ZIP read it).
TEST(ZipRecords, Zip64FieldHoldsOnlyTheMarkedValues) {
    constexpr uint32_t M = 0xFFFFFFFF;
    struct Case {
        uint32_t Uncompressed, Compressed, Offset;
        std::vector<uint64_t> Field;
        uint64_t WantUncompressed, WantCompressed, WantOffset;
    };
    const Case cases[] = {
        {5, 5, 0, {0x1234, 0x5678}, 5, 5, 0},
        {M, 9, 0, {0x1234, 0x5678}, 0x1234, 9, 0},
        {3, M, 0, {0x1234, 0x5678}, 3, 0x1234, 0},
        {3, 4, M, {0x1234, 0x5678}, 3, 4, 0x1234},
        {M, 4, M, {0x1234, 0x5678, 0x9ABC}, 0x1234, 4, 0x5678},
        {M, M, M, {0x1234, 0x5678, 0x9ABC}, 0x1234, 0x5678, 0x9ABC},
        {M, M, 0, {0x1234}, 0x1234, M, 0}, // a field too short keeps the mark, refused where the entry lies
    };
    for (const Case &c : cases) {
        TZipHeader header;
        header.UncompressedSize = c.Uncompressed;
        header.CompressedSize = c.Compressed;
        header.LocalHeaderOffset = c.Offset;
        TBytes data;
        for (const uint64_t v : c.Field)
            for (int i = 0; i < 8; ++i)
                data.push_back(static_cast<uint8_t>(v >> (8 * i)));
        header.ExtraField = TZipExtraField(EXTRAFIELD_ID_ZIP64, data).ToBytes();
        header.ExtraFieldLength = static_cast<uint16_t>(header.ExtraField.size());
        EXPECT_EQ(header.ZIP64_UncompressedSize(), c.WantUncompressed) << c.Uncompressed << " " << c.Compressed;
        EXPECT_EQ(header.ZIP64_CompressedSize(), c.WantCompressed) << c.Uncompressed << " " << c.Compressed;
        EXPECT_EQ(header.ZIP64_LocalHeaderOffset(), c.WantOffset) << c.Uncompressed << " " << c.Compressed;
    }

    // Only the compressed size beyond 4 GiB: both go into the field, in their order, so a reader that
    // takes the marked values in order finds each where it belongs; made small again, the field goes.
    TZipHeader header;
    header.UncompressedSize = 3;
    header.SetZIP64_CompressedSize(6000000000ull);
    EXPECT_EQ(header.UncompressedSize, M);
    EXPECT_EQ(header.CompressedSize, M);
    EXPECT_EQ(header.ZIP64_UncompressedSize(), 3u);
    EXPECT_EQ(header.ZIP64_CompressedSize(), 6000000000ull);
    header.SetZIP64_CompressedSize(7);
    EXPECT_TRUE(header.ExtraField.empty());
    EXPECT_EQ(header.UncompressedSize, 3u);
    EXPECT_EQ(header.CompressedSize, 7u);
}

TEST(ZipRecords, MalformedExtraBlocksAreRefused) {
    const TBytes blocks[] = {{1, 0, 0},                   // shorter than a field head
                             {1, 0, 8, 0, 1, 2},          // data shorter than declared
                             {0x0A, 0, 0, 0, 1, 0, 0}};   // a 3-byte remainder after a good field
    for (const auto &block : blocks) {
        TZipHeader header;
        header.ExtraField = block;
        try {
            (void)header.ZIP64_UncompressedSize();
            ADD_FAILURE() << "no error";
        } catch (const EZipException &e) {
            EXPECT_STREQ(e.what(), "Invalid Zip ExtraField");
        }
    }
}

TEST(ZipRecords, NtfsTimesFromAFile) {
    TempFolder folder;
    WriteFile(folder / "a.txt", "x");
    TZipHeader header;
    header.SetExtraField_NTFS(folder / "a.txt");
    header.SetExtraField_NTFS(folder / "a.txt"); // replaces, does not add
    header.SetExtraField_NTFS(folder / "missing.txt");
    const TZipExtraFields fields(header.ExtraField);
    ASSERT_EQ(fields.Items.size(), 1u);
    const TBytes &d = fields.Items[0].Data;
    ASSERT_EQ(d.size(), 32u);
    EXPECT_EQ(d[4], 1);  // Tag1
    EXPECT_EQ(d[6], 24); // Size1
    uint64_t mtime = 0;
    for (int i = 7; i >= 0; --i)
        mtime = mtime << 8 | d[8 + i];
    const int64_t now = sys::DateTimeToFileTime(sys::NowUTC());
    EXPECT_NEAR(static_cast<double>(mtime), static_cast<double>(now), 600.0 * 10000000);
    EXPECT_THROW(TZipExtraField_NTFS(folder / "missing.txt"), sys::EOSError);
}

TEST(ZipRecords, UnicodePathField) {
    auto makeHeader = [](const std::string &raw, const std::string &utf8, uint32_t crc, int sizeDelta = 0) {
        TZipHeader h;
        h.FileName = Bytes(raw);
        TBytes data{1};
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<uint8_t>(crc >> (8 * i)));
        data.insert(data.end(), utf8.begin(), utf8.end());
        TZipExtraField field(EXTRAFIELD_ID_UNICODE_PATH, data);
        field.DataSize = static_cast<uint16_t>(field.DataSize + sizeDelta);
        h.ExtraField = TBytes{0x55, 0x54, 1, 0, 9}; // another field first
        const TBytes f = field.ToBytes();
        h.ExtraField.insert(h.ExtraField.end(), f.begin(), f.end());
        h.ExtraFieldLength = static_cast<uint16_t>(h.ExtraField.size());
        return h;
    };
    const std::string raw = "caf\x82.txt";
    const uint32_t crc = sys::Crc32(0, raw.data(), raw.size());
    std::string name;
    EXPECT_TRUE(TZipFile::GetUTF8PathFromExtraField(makeHeader(raw, "café.txt", crc), name));
    EXPECT_EQ(name, "café.txt");
    EXPECT_FALSE(TZipFile::GetUTF8PathFromExtraField(makeHeader(raw, "café.txt", crc ^ 1), name));
    EXPECT_EQ(name, "");
    // A declared size below the 5 bytes of version and CRC, or past the block, names nothing.
    EXPECT_FALSE(TZipFile::GetUTF8PathFromExtraField(makeHeader(raw, "", crc, -2), name));
    EXPECT_FALSE(TZipFile::GetUTF8PathFromExtraField(makeHeader(raw, "café.txt", crc, 40), name));
}

TEST(ZipRecords, EndRecordsAndMethodNames) {
    TZip64_EndOfCentralDirectory record;
    record.Init();
    const TBytes bytes = record.ToBytes();
    ASSERT_EQ(bytes.size(), 56u);
    EXPECT_EQ(TBytes(bytes.begin(), bytes.begin() + 16),
              (TBytes{0x50, 0x4B, 0x06, 0x06, 44, 0, 0, 0, 0, 0, 0, 0, 20, 0, 20, 0}));
    TZip64_EndOfCentralDirectoryLocator locator;
    locator.Init();
    EXPECT_EQ(locator.ToBytes(), (TBytes{0x50, 0x4B, 0x06, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    const std::pair<int, const char *> names[] = {
        {0, "Stored"},     {1, "Shrunk"},    {2, "Reduced1"},   {5, "Reduced4"},
        {6, "Imploded"},   {7, "Tokenized"}, {8, "Deflated"},   {9, "Deflated64"},
        {10, "Imploded(TERSE)"}, {11, "Unknown"}, {12, "BZIP2"}, {14, "LZMA"},
        {18, "TERSE"},     {19, "LZ77"},     {97, "WavPack"},   {98, "PPMd version I, Rev 1"},
        {99, "Unknown"}};
    for (const auto &[value, text] : names)
        EXPECT_EQ(TZipCompressionToString(static_cast<TZipCompression>(value)), text);
}
