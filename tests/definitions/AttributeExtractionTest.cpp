// Extraction of one vertex attribute into a stream: sizes per format, values taken at the right offsets,
// colour packing, the one-piece path, and the stream left rewound.
#include "lib/definitions/Velmora.DefTypes.Cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace velmora {
namespace {

using fmx::TVertexFormat;

// Every attribute of vertex i is filled with bytes derived from i and the format, so that a value taken
// at a wrong offset or from a wrong vertex shows.
fmx::TVertexBuffer MakeBuffer(fmx::TVertexFormats formats, int length) {
    // Byte k of format f in vertex i gets i x 16 + f + k x 3, cut to eight bits. For i = 2, f = 1
    // and k = 3 that is 32 + 1 + 9 = 42. A negative offset means the buffer does not hold the
    // format, so it is skipped.
    fmx::TVertexBuffer b(formats, length);
    for (int i = 0; i < length; ++i)
        for (int f = 0; f < fmx::VertexFormatCount; ++f) {
            const int off = b.Offset(static_cast<TVertexFormat>(f));
            if (off < 0)
                continue;
            for (int k = 0; k < fmx::VertexFormatSize(static_cast<TVertexFormat>(f)); ++k)
                b.Buffer()[i * b.VertexSize() + off + k] = static_cast<uint8_t>(i * 16 + f + k * 3);
        }
    return b;
}

std::vector<uint8_t> Contents(sys::TMemoryStream &s) {
    return {s.Memory(), s.Memory() + s.Size()};
}

// Starts from a fresh stream and checks on each call that it comes back rewound, so the tests
// using this helper cover that rule for their formats too.
std::vector<uint8_t> Extract(TVertexFormat format, const fmx::TVertexBuffer &buffer) {
    sys::TMemoryStream s;
    TAnimationFrameCompression::SetSourceStream(format, buffer, s);
    EXPECT_EQ(s.Position(), 0);
    return Contents(s);
}

TEST(AttributeExtraction, PacksEachFormatAtItsOffset) {
    // Every format in one interleaved vertex, so no vertex size equals an attribute size.
    fmx::TVertexFormats all;
    for (int f = 0; f < fmx::VertexFormatCount; ++f)
        all.Include(static_cast<TVertexFormat>(f));
    auto buffer = MakeBuffer(all, 3);
    // The byte pattern makes arbitrary floats in the colour slots. Vertex 1 gets a real colour, so
    // that one packed result can be checked against a known number.
    for (int n = 0; n < 4; ++n)
        buffer.SetColorF(n, 1, fmx::TAlphaColorF(1.0f, 0.0f, 0.0f, 1.0f)); // opaque red

    struct Row {
        TVertexFormat format;
        int size;
    };
    // The sizes are those of the output. Float colours also come out as 4 bytes, because they are
    // packed into 32-bit colours on the way.
    const Row rows[] = {{TVertexFormat::Vertex, 12},   {TVertexFormat::Normal, 12},
                        {TVertexFormat::Color0, 4},    {TVertexFormat::Color3, 4},
                        {TVertexFormat::ColorF0, 4},   {TVertexFormat::ColorF2, 4},
                        {TVertexFormat::TexCoord0, 8}, {TVertexFormat::TexCoord3, 8},
                        {TVertexFormat::BiNormal, 12}, {TVertexFormat::Tangent, 12}};
    for (const Row &row : rows) {
        SCOPED_TRACE(static_cast<int>(row.format));
        const auto out = Extract(row.format, buffer);
        ASSERT_EQ(out.size(), size_t(3 * row.size));
        const int f = static_cast<int>(row.format);
        // Numbers 2 to 5 are the integer colours and 6 to 9 the float ones. Taking (f - 2) % 4
        // gives the colour slot for both: 8 gives 2. Either format of a slot must yield the same
        // output when the buffer holds both.
        const bool colour = f >= 2 && f <= 9;
        for (int i = 0; i < 3; ++i) {
            const uint8_t *got = out.data() + i * row.size;
            if (!colour) {
                EXPECT_EQ(std::memcmp(got,
                                      buffer.Buffer() + i * buffer.VertexSize() + buffer.Offset(row.format),
                                      row.size),
                          0);
                continue;
            }
            const int n = (f - 2) % 4;
            fmx::TAlphaColor c;
            std::memcpy(&c, got, 4);
            // Colour 0 comes from the 32-bit slot, colours 1 to 3 from the float slot.
            const fmx::TAlphaColor expected =
                n == 0 ? buffer.Color(0, i) : buffer.ColorF(n, i).ToAlphaColor();
            EXPECT_EQ(c, expected);
            // Slot 0 is left out because it is read from the integer colour, which still holds the
            // pattern and not red. Opaque red packs with alpha in the top byte, then red, green
            // and blue.
            if (n != 0 && i == 1) {
                EXPECT_EQ(c, 0xFFFF0000u);
            }
        }
    }
}

TEST(AttributeExtraction, TenVerticesOfPositionNormalTexCoord) {
    const auto buffer =
        MakeBuffer({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 10);
    // 12 + 12 + 8 = 32 bytes a vertex, with the normal at offset 12. Normal 7 thus lies at byte 84
    // of the output and at byte 236 of the buffer.
    ASSERT_EQ(buffer.VertexSize(), 32);
    EXPECT_EQ(Extract(TVertexFormat::TexCoord0, buffer).size(), 80u);
    EXPECT_EQ(Extract(TVertexFormat::Normal, buffer).size(), 120u);
    const auto normals = Extract(TVertexFormat::Normal, buffer);
    EXPECT_EQ(std::memcmp(normals.data() + 12 * 7, buffer.Buffer() + 32 * 7 + 12, 12), 0);
}

TEST(AttributeExtraction, ColourSlotsTakenWhenOnlyOneIsHeld) {
    // Slot 1 is normally read from the float colour. With none in the buffer the integer colour is
    // used instead, and its bits must pass unchanged.
    fmx::TVertexBuffer ints({TVertexFormat::Vertex, TVertexFormat::Color1}, 2);
    ints.SetColor(1, 0, 0xFF000000); // opaque black stays as it is
    ints.SetColor(1, 1, 0x80123456);
    auto out = Extract(TVertexFormat::Color1, ints);
    ASSERT_EQ(out.size(), 8u);
    fmx::TAlphaColor c[2];
    std::memcpy(c, out.data(), 8);
    EXPECT_EQ(c[0], 0xFF000000u);
    EXPECT_EQ(c[1], 0x80123456u);

    fmx::TVertexBuffer floats({TVertexFormat::Vertex, TVertexFormat::ColorF0}, 1);
    floats.SetColorF(0, 0, fmx::TAlphaColorF(0.0f, 1.0f, 0.0f, 1.0f));
    // The opposite case: the integer format is asked for while the buffer holds floats alone, so
    // opaque green has to be packed.
    out = Extract(TVertexFormat::Color0, floats);
    ASSERT_EQ(out.size(), 4u);
    std::memcpy(c, out.data(), 4);
    EXPECT_EQ(c[0], 0xFF00FF00u);
}

TEST(AttributeExtraction, VertexSizeEqualToAttributeWritesWholeBuffer) {
    // When the vertex is exactly as large as the attribute, the buffer is written in one piece
    // with no look at its formats. Callers must know what the buffer holds, since a wrong format
    // of equal size gives its bytes and not zeros.
    const auto positions = MakeBuffer({TVertexFormat::Vertex}, 100);
    const std::vector<uint8_t> whole(positions.Buffer(), positions.Buffer() + positions.Size());
    EXPECT_EQ(Extract(TVertexFormat::Vertex, positions), whole);
    // A 12-byte vertex is taken to hold the asked attribute alone.
    EXPECT_EQ(Extract(TVertexFormat::Normal, positions), whole);
    const auto colours = MakeBuffer({TVertexFormat::Color2}, 5);
    EXPECT_EQ(Extract(TVertexFormat::Color2, colours),
              std::vector<uint8_t>(colours.Buffer(), colours.Buffer() + colours.Size()));
}

TEST(AttributeExtraction, AppendsAtPositionAndAlwaysRewinds) {
    const auto buffer = MakeBuffer({TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 2);
    sys::TMemoryStream s;
    const uint8_t head[3] = {1, 2, 3};
    // Leaves the stream at position 3. The two texture coordinates of 8 bytes go behind these
    // bytes, giving 19 in all, and the head must survive.
    s.WriteBuffer(head, 3);
    TAnimationFrameCompression::SetSourceStream(TVertexFormat::TexCoord0, buffer, s);
    EXPECT_EQ(s.Size(), 3 + 16);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.Memory()[0], 1);

    // A value beyond the sixteen formats writes nothing but still rewinds.
    s.SetPosition(s.Size());
    TAnimationFrameCompression::SetSourceStream(static_cast<TVertexFormat>(16), buffer, s);
    EXPECT_EQ(s.Size(), 19);
    EXPECT_EQ(s.Position(), 0);

    // No vertices means no output, and the call must still return normally.
    sys::TMemoryStream empty;
    TAnimationFrameCompression::SetSourceStream(
        TVertexFormat::Normal, fmx::TVertexBuffer({TVertexFormat::Vertex, TVertexFormat::Normal}, 0), empty);
    EXPECT_EQ(empty.Size(), 0);
}

TEST(AttributeExtraction, AttributeNotHeldGivesZerosPerVertex) {
    // The vertex has 20 bytes, unlike the 12 of a tangent or the 4 of a packed colour, so the
    // one-piece path is not taken. A missing attribute still fills its place for each vertex: 4 x
    // 12 = 48 and 4 x 4 = 16 zero bytes.
    const auto buffer = MakeBuffer({TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4);
    EXPECT_EQ(Extract(TVertexFormat::Tangent, buffer), std::vector<uint8_t>(48, 0));
    EXPECT_EQ(Extract(TVertexFormat::ColorF3, buffer), std::vector<uint8_t>(16, 0));
}

} // namespace
} // namespace velmora
