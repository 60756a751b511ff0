// zlib streams: byte-exact output against zlib's own compress2, round trips in both formats, rewinding,
// a decompression bomb stopped by the cap, and damaged or truncated data raising.
#include "platform/sys/ZLib.h"

#include <gtest/gtest.h>

#include <zlib.h>

using namespace sys;

namespace {

// Compressible but not trivial: text-like runs with some noise.
TBytes Sample(size_t n) {
    TBytes data(n);
    uint32_t state = 12345;
    for (size_t i = 0; i < n; ++i) {
        state = state * 1103515245 + 12345;
        data[i] = (i % 97 < 60) ? static_cast<uint8_t>('a' + i % 13) : static_cast<uint8_t>(state >> 24);
    }
    return data;
}

TBytes Compress2(const TBytes &data, int level) {
    uLongf size = compressBound(data.size());
    TBytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), data.size(), level), Z_OK);
    out.resize(size);
    return out;
}

TEST(ZCompressionStream, OutputEqualsCompress2) {
    const TBytes data = Sample(300000);
    // Level 0 stores blocks as the input arrives, so its bytes depend on how the input was split; the
    // compressing levels do not.
    for (TZCompressionLevel level : {zcFastest, zcDefault, zcMax}) {
        SCOPED_TRACE(level);
        TBytesStream target;
        {
            TZCompressionStream z(target, level);
            // Written in uneven pieces, as a copy loop would.
            size_t done = 0;
            for (size_t piece = 1; done < data.size(); piece = piece * 3 + 1) {
                const size_t n = std::min(piece, data.size() - done);
                z.WriteBuffer(data.data() + done, static_cast<int64_t>(n));
                done += n;
            }
        } // destruction finishes the data
        EXPECT_EQ(target.Bytes(), Compress2(data, ZLevel(level)));
    }
    EXPECT_EQ(ZDecompress(ZCompress(data, zcNone)), data);
}

TEST(ZStreams, RoundTripsInZlibAndRawFormats) {
    const TBytes data = Sample(200000);
    for (int bits : {ZLibWindowBits, RawDeflateWindowBits}) {
        SCOPED_TRACE(bits);
        TBytesStream packed;
        const uint8_t prefix[3] = {'P', 'K', '!'};
        packed.WriteBuffer(prefix, 3);
        int progress = 0;
        {
            TZCompressionStream z(packed, zcMax, bits);
            z.OnProgress = [&](TStream &) { ++progress; };
            z.CopyFrom(*std::make_unique<TBytesStream>(data), 0);
            z.Finish();
            EXPECT_EQ(z.Position(), packed.Size() - 3);
        }
        EXPECT_GT(progress, 0);
        const int64_t packedEnd = packed.Size();
        packed.WriteBuffer("TAIL", 4);

        // Raw deflate has no header; the zlib format starts with 0x78.
        EXPECT_EQ(packed.Bytes()[3] == 0x78, bits == ZLibWindowBits);

        packed.SetPosition(3);
        TZDecompressionStream unz(packed, bits);
        TBytesStream out;
        out.CopyFrom(unz, 0);
        EXPECT_EQ(out.Bytes(), data);
        // The source is left just behind the compressed data, at the next record.
        EXPECT_EQ(packed.Position(), packedEnd);

        // Rewinding starts over; forward and backward seeks land where asked.
        EXPECT_EQ(unz.Seek(0, soBeginning), 0);
        uint8_t b = 0;
        unz.ReadBuffer(&b, 1);
        EXPECT_EQ(b, data[0]);
        EXPECT_EQ(unz.Seek(150000, soBeginning), 150000);
        unz.ReadBuffer(&b, 1);
        EXPECT_EQ(b, data[150000]);
        EXPECT_EQ(unz.Seek(-1001, soCurrent), 150000 - 1000);
        unz.ReadBuffer(&b, 1);
        EXPECT_EQ(b, data[149000]);
        EXPECT_EQ(unz.Size(), static_cast<int64_t>(data.size()));
        EXPECT_EQ(unz.Position(), 149001);
    }
}

TEST(ZDecompressionStream, OwnsItsSourceAndReportsTheToldSize) {
    const TBytes data = Sample(5000);
    auto *source = new TBytesStream(ZCompress(data, zcDefault, RawDeflateWindowBits));
    TZDecompressionStream unz(source, RawDeflateWindowBits, true);
    unz.SetUncompressedSize(5000);
    EXPECT_EQ(unz.Size(), 5000);
    EXPECT_EQ(unz.ReadRemaining(), data);
}

TEST(ZDecompressionStream, BombHitsTheCap) {
    const TBytes zeros(64 << 20, 0);
    const TBytes bomb = ZCompress(zeros, zcMax);
    ASSERT_LT(bomb.size(), 100000u);
    try {
        ZDecompress(bomb, 1 << 20);
        FAIL() << "no error";
    } catch (const EZDecompressionError &e) {
        EXPECT_STREQ(e.what(), "Decompressed data exceed the limit of 1048576 bytes");
    }
    // A told size is the cap: an entry that inflates beyond its declared size is refused.
    TBytesStream source(bomb);
    TZDecompressionStream unz(source);
    unz.SetUncompressedSize(1000);
    TMemoryStream out;
    EXPECT_THROW(out.CopyFrom(unz, 0), EZDecompressionError);
    EXPECT_LE(out.Size(), 1000);
    // Exactly at the cap is fine, and so is the largest cap there is (no limit at all).
    EXPECT_EQ(ZDecompress(ZCompress(TBytes(4096, 1)), 4096).size(), 4096u);
    EXPECT_EQ(ZDecompress(ZCompress(TBytes(4096, 1)), INT64_MAX).size(), 4096u);
}

TEST(ZDecompressionStream, DamagedAndTruncatedDataRaise) {
    const TBytes data = Sample(50000);
    const TBytes packed = ZCompress(data);

    TBytes corrupt = packed;
    corrupt[0] = 0x77; // not a zlib header
    EXPECT_THROW(ZDecompress(corrupt), EZDecompressionError);

    TBytes flipped = packed;
    flipped[flipped.size() - 2] ^= 0xFF; // Adler-32 check fails
    EXPECT_THROW(ZDecompress(flipped), EZDecompressionError);

    const TBytes truncated(packed.begin(), packed.begin() + packed.size() / 2);
    try {
        ZDecompress(truncated);
        FAIL() << "no error";
    } catch (const EZDecompressionError &e) {
        EXPECT_STREQ(e.what(), "Compressed data end before the end of the stream");
    }
    EXPECT_THROW(ZDecompress(TBytes{}), EZDecompressionError);

    TBytesStream empty;
    TZDecompressionStream unz(empty);
    EXPECT_THROW(unz.Write("x", 1), EZDecompressionError);
}

TEST(Crc32, MatchesTheKnownValueInPieces) {
    const std::string text = "123456789";
    EXPECT_EQ(Crc32(0, text.data(), text.size()), 0xCBF43926u);
    const uint32_t first = Crc32(0, text.data(), 4);
    EXPECT_EQ(Crc32(first, text.data() + 4, 5), 0xCBF43926u);
}

// zlib's own adler32 gives the expected values. The lengths cross the vector step (32) and the block after
// which the sums are folded (16 KiB), and go far past the length at which unfolded sums would overflow; bytes of 0xFF make each sum as large as it can grow; the start values
// include the largest sums the check can hold; a body checked in uneven pieces gives the whole's value.
TEST(Adler32, MatchesZlibOnEveryLengthAlignmentAndStart) {
    TBytes data = Sample((1 << 20) + 64);
    TBytes full((1 << 20) + 64, 0xFF);
    const uint32_t starts[] = {1u, 0u, 0xFFF0FFF0u, 0x1234ABCDu};
    const size_t lengths[] = {0, 1, 31, 32, 33, 63, 64, 1000, 16383, 16384, 16385, 16416, 32768 + 7, 65536, 1 << 20};
    for (const TBytes *bytes : {&data, &full})
        for (const uint32_t start : starts)
            for (const size_t length : lengths)
                for (const size_t offset : {0, 1, 5, 31}) {
                    const uint8_t *p = bytes->data() + offset;
                    EXPECT_EQ(Adler32(start, p, length), adler32_z(start, p, length))
                        << "start " << start << ", length " << length << ", offset " << offset
                        << (bytes == &full ? ", all 0xFF" : "");
                }
    const uint32_t whole = static_cast<uint32_t>(adler32_z(1, data.data(), data.size()));
    uint32_t pieces = 1;
    for (size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 + 5)
        pieces = Adler32(pieces, data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(pieces, whole);
}

} // namespace
