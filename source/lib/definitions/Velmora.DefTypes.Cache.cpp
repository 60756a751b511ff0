#include "lib/definitions/Velmora.DefTypes.Cache.h"

#include <array>
#include <cstring>
#include <vector>

namespace velmora {

using fmx::TVertexFormat;

namespace {

int Ordinal(TVertexFormat f) {
    return static_cast<int>(f);
}

// The 32-bit colour n of a vertex: for colour 0 the 32-bit slot wins, for colours 1 to 3 the float slot;
// the other slot serves when only it is held. Zero when neither is.
fmx::TAlphaColor PackedColor(const fmx::TVertexBuffer &buffer, int n, int index) {
    const auto color = static_cast<TVertexFormat>(Ordinal(TVertexFormat::Color0) + n);
    const auto colorF = static_cast<TVertexFormat>(Ordinal(TVertexFormat::ColorF0) + n);
    const bool floatFirst = n != 0;
    if (buffer.Has(colorF) && (floatFirst || !buffer.Has(color)))
        return buffer.ColorF(n, index).ToAlphaColor();
    if (buffer.Has(color))
        return buffer.Color(n, index);
    return 0;
}

} // namespace

int TAnimationFrameCompression::PackedSize(TVertexFormat format) noexcept {
    const int f = Ordinal(format);
    if (f >= Ordinal(TVertexFormat::Color0) && f <= Ordinal(TVertexFormat::ColorF3))
        return 4;
    if (f > Ordinal(TVertexFormat::Tangent))
        return 0;
    return fmx::VertexFormatSize(format);
}

void TAnimationFrameCompression::SetSourceStream(TVertexFormat format, const fmx::TVertexBuffer &buffer,
                                                 sys::TMemoryStream &stream) {
    const int size = PackedSize(format);
    if (size == 0) {
        stream.SetPosition(0);
        return;
    }
    if (buffer.VertexSize() == size) {
        stream.WriteBuffer(buffer.Buffer(), buffer.Size());
        stream.SetPosition(0);
        return;
    }

    // Gathered into one block first: one stream write instead of one per vertex.
    const int count = buffer.Length();
    std::vector<uint8_t> out(static_cast<size_t>(count) * size);
    const int f = Ordinal(format);
    if (f >= Ordinal(TVertexFormat::Color0) && f <= Ordinal(TVertexFormat::ColorF3)) {
        const int n = (f - Ordinal(TVertexFormat::Color0)) % 4;
        for (int i = 0; i < count; ++i) {
            const fmx::TAlphaColor c = PackedColor(buffer, n, i);
            std::memcpy(out.data() + static_cast<size_t>(i) * 4, &c, 4);
        }
    } else if (const int offset = buffer.Offset(format); offset >= 0) {
        const uint8_t *src = buffer.Buffer() + offset;
        for (int i = 0; i < count; ++i)
            std::memcpy(out.data() + static_cast<size_t>(i) * size,
                        src + static_cast<size_t>(i) * buffer.VertexSize(), size);
    }
    stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
    stream.SetPosition(0);
}

} // namespace velmora
