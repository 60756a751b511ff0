// Animation frames compressed and inflated: the bytes come back, the data are level-9 zlib that zlib itself
// reads, and damaged frames are refused.
#include "lib/definitions/Velmora.DefTypes.Cache.h"

#include "platform/sys/ZLib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace velmora {
namespace {

using fmx::TVertexFormat;

// Copies the whole stream from its first byte, whatever its position is, and leaves the position
// as it was.
std::vector<uint8_t> Contents(sys::TMemoryStream &s) {
    return {s.Memory(), s.Memory() + s.Size()};
}

// Fills the buffer with a reproducible pattern. i * 7 alone would repeat every 256 bytes; the
// slowly growing i / 251 shifts it, so byte 0 is 0 and byte 256 is 1. Data taken from the wrong
// offset is thus more likely to show.
fmx::TVertexBuffer Numbered(fmx::TVertexFormats formats, int length) {
    fmx::TVertexBuffer b(formats, length);
    for (int i = 0; i < b.Size(); ++i)
        b.Buffer()[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

// zlib's own one-shot inflater, independent of the streams under test.
std::vector<uint8_t> InflateWithZlib(const std::vector<uint8_t> &data, size_t expected) {
    // The 16 spare bytes let a slightly too long result come out and fail the comparison by its
    // size. uncompress replaces the capacity in length with the number of bytes written.
    std::vector<uint8_t> out(expected + 16);
    uLongf length = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &length, data.data(), static_cast<uLong>(data.size())), Z_OK);
    out.resize(length);
    return out;
}

TEST(FrameCompression, PositionsCompressToLevelNineZlibAndInflateToTheSameBytes) {
    const auto positions = Numbered({TVertexFormat::Vertex}, 100);
    const std::vector<uint8_t> whole(positions.Buffer(), positions.Buffer() + positions.Size());
    // 100 positions of three 4-byte floats: 100 * 12 = 1200 bytes.
    ASSERT_EQ(whole.size(), 1200u);

    auto packed = TAnimationFrameCompression::Compress(TVertexFormat::Vertex, positions);
    // Compress leaves the stream at its end, so a caller has to rewind it before passing it to
    // Decompress, which reads from the current position. The inflated stream comes back already
    // rewound.
    EXPECT_EQ(packed->Position(), packed->Size());
    const auto bytes = Contents(*packed);
    ASSERT_GT(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0x78); // deflate, 32 KiB window
    EXPECT_EQ(bytes[1], 0xDA); // maximum compression
    EXPECT_EQ(InflateWithZlib(bytes, whole.size()), whole);

    packed->SetPosition(0);
    auto inflated = TAnimationFrameCompression::Decompress(*packed);
    EXPECT_EQ(inflated->Position(), 0);
    EXPECT_EQ(Contents(*inflated), whole);
}

TEST(FrameCompression, InterleavedAttributesAndRawBlocksRoundTrip) {
    const auto buffer =
        Numbered({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 300);
    for (TVertexFormat format : {TVertexFormat::Normal, TVertexFormat::TexCoord0}) {
        auto source = TAnimationFrameCompression::GetSourceStream(format, buffer);
        EXPECT_EQ(source->Position(), 0);
        const auto expected = Contents(*source);
        const int size = TAnimationFrameCompression::PackedSize(format);
        ASSERT_EQ(expected.size(), static_cast<size_t>(300 * size));
        // Compares the last vertex, where an error in the step between vertices would have added
        // up. In the buffer a vertex takes 12 + 12 + 8 = 32 bytes; in the source stream the values
        // of one attribute lie side by side, size bytes apart.
        EXPECT_EQ(std::memcmp(expected.data() + 299 * size,
                              buffer.Buffer() + 299 * 32 + buffer.Offset(format), size),
                  0);
        auto packed = TAnimationFrameCompression::Compress(format, buffer);
        packed->SetPosition(0);
        EXPECT_EQ(Contents(*TAnimationFrameCompression::Decompress(*packed)), expected);
    }

    // A frame stored after other data inflates from the stream's position on.
    const std::vector<uint8_t> block(5000, 0x5A);
    auto packed = TAnimationFrameCompression::Compress(block.data(), static_cast<int64_t>(block.size()));
    sys::TMemoryStream framed;
    framed.WriteBuffer("head", 4);
    framed.WriteBuffer(packed->Memory(), packed->Size());
    // Skips the four bytes of "head"; from position 0 the inflater would meet them in place of a
    // zlib header.
    framed.SetPosition(4);
    EXPECT_EQ(Contents(*TAnimationFrameCompression::Decompress(framed)), block);

    // A null pointer is accepted along with a length of 0. The result is still a stream that can
    // be inflated, to no bytes at all.
    auto empty = TAnimationFrameCompression::Compress(nullptr, 0);
    empty->SetPosition(0);
    EXPECT_EQ(TAnimationFrameCompression::Decompress(*empty)->Size(), 0);
    EXPECT_EQ(TAnimationFrameCompression::GetSourceStream(block.data(), 3)->Size(), 3);
}

TEST(FrameCompression, DamagedOrTruncatedFramesAreRefused) {
    const std::vector<uint8_t> block(4000, 0x11);
    auto packed = TAnimationFrameCompression::Compress(block.data(), static_cast<int64_t>(block.size()));
    sys::TMemoryStream truncated;
    // A zlib stream ends with a 4-byte checksum, so cutting 6 bytes also takes the last two bytes
    // of the compressed data. The inflater must report the missing end instead of returning what
    // it has so far.
    truncated.WriteBuffer(packed->Memory(), packed->Size() - 6);
    truncated.SetPosition(0);
    EXPECT_THROW(TAnimationFrameCompression::Decompress(truncated), sys::EZDecompressionError);

    sys::TMemoryStream damaged;
    // The first two bytes are the header the first test expects, so the refusal is due to the data
    // after it.
    const uint8_t garbage[] = {0x78, 0xDA, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    damaged.WriteBuffer(garbage, sizeof garbage);
    damaged.SetPosition(0);
    EXPECT_THROW(TAnimationFrameCompression::Decompress(damaged), sys::EZDecompressionError);
}

} // namespace
} // namespace velmora
