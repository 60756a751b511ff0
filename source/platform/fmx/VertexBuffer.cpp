/*
 * Stores vertices and indices as raw bytes and works out where each value lies. Layout turns a set
 * of formats into per-format offsets and a vertex size, SetLength sizes the bytes from it, and At
 * combines both into an address. An index buffer does the same with elements of 2 or 4 bytes, and
 * the mesh data pairs one buffer of each kind. Vertices are interleaved: the values of one vertex
 * lie together.
 */
#include "platform/fmx/VertexBuffer.h"

#include "platform/sys/Exceptions.h"

#include <algorithm>

namespace fmx {

// VertexFormatSize states these sizes as plain numbers; padding in a type would make the offsets
// disagree with the values stored there.
static_assert(sizeof(TPoint3D) == 12 && sizeof(TPointF) == 8 && sizeof(TAlphaColorF) == 16);

int VertexFormatSize(TVertexFormat format) noexcept {
    switch (format) {
    case TVertexFormat::Vertex:
    case TVertexFormat::Normal:
    case TVertexFormat::BiNormal:
    case TVertexFormat::Tangent:
        return 12;
    case TVertexFormat::Color0:
    case TVertexFormat::Color1:
    case TVertexFormat::Color2:
    case TVertexFormat::Color3:
        return 4;
    case TVertexFormat::ColorF0:
    case TVertexFormat::ColorF1:
    case TVertexFormat::ColorF2:
    case TVertexFormat::ColorF3:
        return 16;
    case TVertexFormat::TexCoord0:
    case TVertexFormat::TexCoord1:
    case TVertexFormat::TexCoord2:
    case TVertexFormat::TexCoord3:
        return 8;
    }
    return 0;
}

// Offsets follow the numeric order of the enum, whatever order the caller named the formats in.
// GetVertexSize adds the same sizes, so the two must change together.
TVertexDeclaration GetVertexDeclarations(TVertexFormats formats) {
    TVertexDeclaration result;
    int offset = 0;
    for (int i = 0; i < VertexFormatCount; ++i) {
        const auto f = static_cast<TVertexFormat>(i);
        if (formats.Contains(f)) {
            result.push_back({f, offset});
            offset += VertexFormatSize(f);
        }
    }
    return result;
}

// Position, normal and one texture coordinate give 12 + 12 + 8 = 32 bytes.
int GetVertexSize(TVertexFormats formats) noexcept {
    int size = 0;
    for (int i = 0; i < VertexFormatCount; ++i)
        if (formats.Contains(static_cast<TVertexFormat>(i)))
            size += VertexFormatSize(static_cast<TVertexFormat>(i));
    return size;
}

// --- TVertexBuffer ------------------------------------------------------------------------------------

TVertexBuffer::TVertexBuffer(TVertexFormats format, int length) {
    // Layout comes first because SetLength multiplies by the FVertexSize it sets.
    Layout(format);
    SetLength(length);
}

void TVertexBuffer::Layout(TVertexFormats format) {
    FFormat = format;
    // -1 marks a format the vertex lacks; At refuses it.
    std::fill(std::begin(FOffsets), std::end(FOffsets), -1);
    for (const TVertexElement &e : GetVertexDeclarations(format))
        FOffsets[static_cast<int>(e.Format)] = e.Offset;
    FVertexSize = GetVertexSize(format);
}

void TVertexBuffer::SetLength(int length) {
    if (length < 0)
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
    FData.resize(static_cast<size_t>(length) * static_cast<size_t>(FVertexSize));
    // Set after the resize, so a failed allocation leaves the old length with the old data.
    FLength = length;
}

// Relies on the four numbered variants being consecutive enum values: Color0 with n = 2 gives
// Color2.
TVertexFormat TVertexBuffer::Nth(TVertexFormat first, int n) {
    if (n < 0 || n > 3)
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
    return static_cast<TVertexFormat>(static_cast<int>(first) + n);
}

const uint8_t *TVertexBuffer::At(TVertexFormat format, int index) const {
    const int offset = Offset(format);
    if (index < 0 || index >= FLength || offset < 0)
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
    // With 32-byte vertices, the value at offset 24 of vertex 2 starts at byte 2 * 32 + 24 = 88.
    return FData.data() + static_cast<size_t>(index) * FVertexSize + offset;
}

void TVertexBuffer::Assign(const TVertexBuffer &source) {
    if (&source == this)
        return;
    Layout(source.FFormat);
    FLength = source.FLength;
    FData = source.FData;
}

// --- TIndexBuffer -------------------------------------------------------------------------------------

TIndexBuffer::TIndexBuffer(int length, TIndexFormat format) : FFormat(format) {
    SetLength(length);
}

void TIndexBuffer::SetLength(int length) {
    if (length < 0)
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
    FData.resize(static_cast<size_t>(length) * static_cast<size_t>(IndexSize()));
    FLength = length;
}

void TIndexBuffer::CheckIndex(int index) const {
    if (index < 0 || index >= FLength)
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
}

uint32_t TIndexBuffer::Indices(int index) const {
    CheckIndex(index);
    if (FFormat == TIndexFormat::UInt16) {
        uint16_t v;
        // Copied with memcpy because the storage is bytes: reading through a cast pointer would
        // break the aliasing rules.
        std::memcpy(&v, FData.data() + static_cast<size_t>(index) * 2, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, FData.data() + static_cast<size_t>(index) * 4, 4);
    return v;
}

void TIndexBuffer::SetIndices(int index, uint32_t value) {
    CheckIndex(index);
    if (FFormat == TIndexFormat::UInt16) {
        // Keeps the low 16 bits only: 70000 is stored as 4464.
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(FData.data() + static_cast<size_t>(index) * 2, &v, 2);
    } else {
        std::memcpy(FData.data() + static_cast<size_t>(index) * 4, &value, 4);
    }
}

void TIndexBuffer::Assign(const TIndexBuffer &source) {
    if (&source == this)
        return;
    FFormat = source.FFormat;
    FLength = source.FLength;
    FData = source.FData;
}

// --- TMeshData ----------------------------------------------------------------------------------------

TMeshData::TMeshData()
    : FVertexBuffer({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 0),
      FIndexBuffer(0) {}

void TMeshData::Assign(const TMeshData &source) {
    FVertexBuffer.Assign(source.FVertexBuffer);
    FIndexBuffer.Assign(source.FIndexBuffer);
}

} // namespace fmx
