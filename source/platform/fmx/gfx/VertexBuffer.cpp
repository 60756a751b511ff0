/*
 * Holds the CPU side of a triangle mesh: vertex and index bytes in a copy-on-write store, typed
 * access to them, and geometry computed from them. Attribute access turns a format into an offset
 * within the vertex, then into a byte address read or written with memcpy, so alignment does not
 * matter. Element writes go through MutableData, which first detaches from outstanding shares.
 * Normals, tangents and ray hits read positions through the index buffer, three indices at a time.
 * The bounding box is cached, so code that moves vertices must mark it stale itself.
 */
#include "platform/fmx/gfx/VertexBuffer.h"

#include "platform/fmx/gfx/Context3D.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/HeapSettings.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <cmath>
#include <limits>
#include <utility>

namespace fmx {

void *AllocateMeshBytes(std::size_t size) {
    return sys::AllocateLargeBlock(size);
}

// The size must match the one given at allocation; TMeshBytesAllocator derives both from its
// element count.
void FreeMeshBytes(void *block, std::size_t size) noexcept {
    sys::FreeLargeBlock(block, size);
}

// --- TMeshStore ---------------------------------------------------------------------------------------

TMeshStore::TMeshStore(const TMeshStore &other) {
    *this = other;
}

// Copies the bytes, never the block pointer, so two stores do not become sharers of one block. An
// unshared block of its own is reused; a shared one is left to its holders and replaced.
TMeshStore &TMeshStore::operator=(const TMeshStore &other) {
    if (&other == this)
        return *this;
    if (!other.FBlock || other.FBlock->empty())
        FBlock.reset();
    else if (FBlock && !Shared())
        *FBlock = *other.FBlock;
    else
        FBlock = std::make_shared<TMeshBytes>(*other.FBlock);
    return *this;
}

// A store without a block has a use count of 0 and so reports false; callers test FBlock
// separately.
bool TMeshStore::Shared() const noexcept {
    if (FBlock.use_count() > 1)
        return true;
    // The last other holder let go: whatever it read happened before this store writes.
    std::atomic_thread_fence(std::memory_order_acquire);
    return false;
}

// The pointer is good only until the next resize or Share(): a write through an old pointer after
// Share() would change the bytes that the share promises to keep.
uint8_t *TMeshStore::MutableData() {
    if (!FBlock)
        return nullptr;
    if (Shared())
        FBlock = std::make_shared<TMeshBytes>(*FBlock);
    return FBlock->data();
}

void TMeshStore::Resize(std::size_t size, bool clearNew) {
    const std::size_t old = Size();
    // An unchanged size leaves the block alone, even a shared one; the copy waits until a write
    // needs it.
    if (size == old)
        return;
    if (FBlock && !Shared()) {
        FBlock->resize(size);
    } else if (size == 0) {
        // Only a shared block gets here, because a store without one has size 0 and returned
        // above. Dropping the reference is enough; the sharers keep the bytes.
        FBlock.reset();
        return;
    } else {
        // The share keeps the old block; the bytes that fit are carried over.
        auto fresh = std::make_shared<TMeshBytes>();
        // Reserving the final size first lets the assign and resize below fill one allocation.
        // Growing a shared block from 48 to 72 bytes copies 48 and leaves 24 for the clearing
        // step.
        fresh->reserve(size);
        if (FBlock)
            fresh->assign(FBlock->begin(), FBlock->begin() + static_cast<std::ptrdiff_t>(std::min(size, old)));
        fresh->resize(size);
        FBlock = std::move(fresh);
    }
    // The block grows by bytes left as they came (see TMeshBytesAllocator), a shrunk block's old ones too.
    if (clearNew && size > old)
        std::memset(FBlock->data() + old, 0, size - old);
}

std::shared_ptr<const uint8_t> TMeshStore::Share() const {
    if (!FBlock || FBlock->empty())
        return nullptr;
    // The aliasing constructor points at the bytes but co-owns the whole vector. That raises the
    // use count of FBlock, which is how Shared() learns that a share is out.
    return std::shared_ptr<const uint8_t>(FBlock, FBlock->data());
}

// Get and Set copy sizeof(T) bytes, so these sizes must agree with VertexFormatSize; a larger type
// would run into the next attribute.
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
    // Reached only by a value outside the enumeration, which then takes no room in a vertex.
    return 0;
}

namespace {

// Where each attribute sits inside a vertex: float colours last, so the default mesh vertex keeps position,
// normal, coordinates, binormal and tangent in front of its colour.
constexpr TVertexFormat LayoutOrder[VertexFormatCount] = {
    TVertexFormat::Vertex,    TVertexFormat::Normal,    TVertexFormat::Color0,    TVertexFormat::Color1,
    TVertexFormat::Color2,    TVertexFormat::Color3,    TVertexFormat::TexCoord0, TVertexFormat::TexCoord1,
    TVertexFormat::TexCoord2, TVertexFormat::TexCoord3, TVertexFormat::BiNormal,  TVertexFormat::Tangent,
    TVertexFormat::ColorF0,   TVertexFormat::ColorF1,   TVertexFormat::ColorF2,   TVertexFormat::ColorF3};

} // namespace

TVertexDeclaration GetVertexDeclarations(TVertexFormats formats) {
    TVertexDeclaration result;
    int offset = 0;
    // Walking the layout order rather than the ordinals fixes the offsets. Position, normal and
    // coordinate 0 land at 0, 12 and 24, and the vertex ends at 32.
    for (const TVertexFormat f : LayoutOrder) {
        if (formats.Contains(f)) {
            result.push_back({f, offset});
            offset += VertexFormatSize(f);
        }
    }
    return result;
}

// A sum does not depend on order, so going by ordinals gives the same total as the end of the last
// element in GetVertexDeclarations.
int GetVertexSize(TVertexFormats formats) noexcept {
    int size = 0;
    for (int i = 0; i < VertexFormatCount; ++i)
        if (formats.Contains(static_cast<TVertexFormat>(i)))
            size += VertexFormatSize(static_cast<TVertexFormat>(i));
    return size;
}

// --- TVertexBuffer ------------------------------------------------------------------------------------

TVertexBuffer::TVertexBuffer(TVertexFormats format, int length) {
    // The layout comes first because SetLength multiplies by the vertex size it sets.
    Layout(format);
    SetLength(length);
}

TVertexBuffer::TVertexBuffer(TVertexBuffer &&other) noexcept {
    *this = std::move(other);
}

TVertexBuffer &TVertexBuffer::operator=(TVertexBuffer &&other) noexcept {
    if (&other == this)
        return *this;
    FFormat = other.FFormat;
    FVertexSize = other.FVertexSize;
    std::copy(std::begin(other.FOffsets), std::end(other.FOffsets), std::begin(FOffsets));
    FLength = std::exchange(other.FLength, 0);
    FData = std::move(other.FData);
    other.FData.Clear();
    return *this;
}

// Changes only the description of a vertex, not the length or the bytes, so callers must set those
// to match afterwards.
void TVertexBuffer::Layout(TVertexFormats format) {
    FFormat = format;
    // Formats not held must read -1, since At relies on a negative offset to refuse them.
    std::fill(std::begin(FOffsets), std::end(FOffsets), -1);
    for (const TVertexElement &e : GetVertexDeclarations(format))
        FOffsets[static_cast<int>(e.Format)] = e.Offset;
    FVertexSize = GetVertexSize(format);
}

void TVertexBuffer::SetLength(int length) {
    if (length < 0)
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
    // Widening before the multiplication keeps large products out of int: with a 64-bit size_t,
    // 100,000,000 vertices of 32 bytes give 3,200,000,000. The length is stored only after the
    // resize, so a failed allocation leaves it matching the old bytes.
    FData.Resize(static_cast<size_t>(length) * static_cast<size_t>(FVertexSize));
    FLength = length;
}

void TVertexBuffer::SetLengthForOverwrite(int length) {
    if (length < 0)
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
    FData.ResizeForOverwrite(static_cast<size_t>(length) * static_cast<size_t>(FVertexSize));
    FLength = length;
}

// Relies on the four members of each family having consecutive ordinals: ColorF0 is 6, so n = 2
// gives 8, ColorF2. Without the range check, Color0 with n = 4 would silently become ColorF0.
TVertexFormat TVertexBuffer::Nth(TVertexFormat first, int n) {
    if (n < 0 || n > 3)
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
    return static_cast<TVertexFormat>(static_cast<int>(first) + n);
}

const uint8_t *TVertexBuffer::At(TVertexFormat format, int index) const {
    const int offset = Offset(format);
    if (index < 0 || index >= FLength || offset < 0)
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
    // With 32-byte vertices, coordinate 0 of vertex 3 is at 3 * 32 + 24 = 120.
    return FData.Data() + static_cast<size_t>(index) * FVertexSize + offset;
}

// The 32-bit colour wins when the vertex holds both kinds. With neither, the final Get raises
// through At.
TAlphaColor TVertexBuffer::Color(int n, int index) const {
    const TVertexFormat bytes = Nth(TVertexFormat::Color0, n);
    if (!Has(bytes) && Has(Nth(TVertexFormat::ColorF0, n)))
        return ColorF(n, index).ToAlphaColor();
    return Get<TAlphaColor>(bytes, index);
}

void TVertexBuffer::SetColor(int n, int index, TAlphaColor c) {
    const TVertexFormat bytes = Nth(TVertexFormat::Color0, n);
    if (!Has(bytes) && Has(Nth(TVertexFormat::ColorF0, n))) {
        // Picks one byte of the colour and scales it to 0..1. For 0xFF804020 the shifts 16, 8, 0
        // and 24 give about 0.502, 0.251, 0.125 and 1.
        const auto channel = [c](int shift) { return static_cast<float>((c >> shift) & 0xFF) / 255.0f; };
        SetColorF(n, index, TAlphaColorF(channel(16), channel(8), channel(0), channel(24)));
        return;
    }
    Set(bytes, index, c);
}

void TVertexBuffer::Assign(const TVertexBuffer &source) {
    if (&source == this)
        return;
    Layout(source.FFormat);
    FLength = source.FLength;
    // The store's assignment copies the bytes, so later writes to either buffer do not show in the
    // other.
    FData = source.FData;
}

// --- TIndexBuffer -------------------------------------------------------------------------------------

TIndexBuffer::TIndexBuffer(int length, TIndexFormat format) : FFormat(format) {
    SetLength(length);
}

// FFormat has no default initializer, so it is set here before the assignment runs.
TIndexBuffer::TIndexBuffer(TIndexBuffer &&other) noexcept : FFormat(other.FFormat) {
    *this = std::move(other);
}

TIndexBuffer &TIndexBuffer::operator=(TIndexBuffer &&other) noexcept {
    if (&other == this)
        return *this;
    FFormat = other.FFormat;
    FLength = std::exchange(other.FLength, 0);
    FData = std::move(other.FData);
    other.FData.Clear();
    return *this;
}

void TIndexBuffer::SetLength(int length) {
    if (length < 0)
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
    // The byte count follows the current index width; the same length takes twice the bytes in a
    // 32-bit buffer.
    FData.Resize(static_cast<size_t>(length) * static_cast<size_t>(IndexSize()));
    FLength = length;
}

void TIndexBuffer::SetLengthForOverwrite(int length) {
    if (length < 0)
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
    FData.ResizeForOverwrite(static_cast<size_t>(length) * static_cast<size_t>(IndexSize()));
    FLength = length;
}

void TIndexBuffer::CheckIndex(int index) const {
    if (index < 0 || index >= FLength)
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
}

uint32_t TIndexBuffer::Indices(int index) const {
    CheckIndex(index);
    // The 16-bit value is widened without sign, so 0xFFFF reads as 65535.
    if (FFormat == TIndexFormat::UInt16) {
        uint16_t v;
        std::memcpy(&v, FData.Data() + static_cast<size_t>(index) * 2, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, FData.Data() + static_cast<size_t>(index) * 4, 4);
    return v;
}

void TIndexBuffer::SetIndices(int index, uint32_t value) {
    // Checked before MutableData, so a refused index does not trigger a copy of shared bytes.
    CheckIndex(index);
    if (FFormat == TIndexFormat::UInt16) {
        // A value of 70000 is stored as 70000 - 65536 = 4464.
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(FData.MutableData() + static_cast<size_t>(index) * 2, &v, 2);
    } else {
        std::memcpy(FData.MutableData() + static_cast<size_t>(index) * 4, &value, 4);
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

// Takes the vertices the source currently shows, borrowed or own, into this mesh's own buffer.
// Borrowing set on this mesh stays in force, and FFaceNormals stays as it was until
// CalcFaceNormals runs.
void TMeshData::Assign(const TMeshData &source) {
    FVertexBuffer.Assign(source.VertexBuffer());
    FIndexBuffer.Assign(source.FIndexBuffer);
    FBoundingBoxNeedsUpdate = true;
}

TBoundingBox TMeshData::GetBoundingBox() {
    if (!FBoundingBoxNeedsUpdate)
        return FBoundingBox;
    FBoundingBoxNeedsUpdate = false;
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Starting inverted lets the first vertex replace all six bounds without a special case.
    TBoundingBox box(inf, inf, inf, -inf, -inf, -inf);
    if (VertexBuffer().Has(TVertexFormat::Vertex))
        for (int i = 0; i < VertexBuffer().Length(); ++i) {
            const TPoint3D p = VertexBuffer().Vertices(i);
            // The argument order matters for NaN: std::min and std::max return their first
            // argument when the comparison is false, so a NaN coordinate leaves the bound
            // unchanged.
            box = TBoundingBox(std::min(box.Left, p.X), std::min(box.Top, p.Y), std::min(box.Near, p.Z),
                               std::max(box.Right, p.X), std::max(box.Bottom, p.Y), std::max(box.Far, p.Z));
        }
    FBoundingBox = box;
    return box;
}

void TMeshData::CheckTriangles() const {
    // Rounds down to whole triangles: 8 indices give 6 to check, and the last 2 are ignored here
    // as in the calculations.
    const int complete = FIndexBuffer.Length() / 3 * 3;
    if (complete > 0 && !VertexBuffer().Has(TVertexFormat::Vertex))
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
    // Comparing unsigned also refuses 32-bit indices too large for the int casts the callers make
    // afterwards.
    const auto vertices = static_cast<uint32_t>(VertexBuffer().Length());
    for (int i = 0; i < complete; ++i)
        if (FIndexBuffer.Indices(i) >= vertices)
            throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
}

void TMeshData::CalcFaceNormals(bool propagate) {
    CheckTriangles();
    const int triangles = FIndexBuffer.Length() / 3;
    FFaceNormals.assign(static_cast<size_t>(triangles), TPoint3D());
    // The normals go to whichever buffer VertexBuffer() returns, so a mesh that borrows vertices
    // writes into the lender's.
    const bool write = propagate && VertexBuffer().Has(TVertexFormat::Normal);
    for (int t = 0; t < triangles; ++t) {
        const auto i0 = static_cast<int>(FIndexBuffer.Indices(3 * t));
        const auto i1 = static_cast<int>(FIndexBuffer.Indices(3 * t + 1));
        const auto i2 = static_cast<int>(FIndexBuffer.Indices(3 * t + 2));
        const TPoint3D p0 = VertexBuffer().Vertices(i0), p1 = VertexBuffer().Vertices(i1),
                       p2 = VertexBuffer().Vertices(i2);
        // For (0,0,0), (1,0,0), (0,1,0) this is (1,0,0) x (1,-1,0) = (0,0,-1), opposite to the
        // usual (P1 - P0) x (P2 - P0). Swapping the operands would turn the normals inward.
        const TPoint3D n = (p1 - p0).CrossProduct(p1 - p2).Normalize();
        FFaceNormals[static_cast<size_t>(t)] = n;
        if (write) {
            VertexBuffer().SetNormals(i0, n);
            VertexBuffer().SetNormals(i2, n);
            VertexBuffer().SetNormals(i1, n);
        }
    }
}

void TMeshData::CalcTangentBinormals() {
    // Tested before CheckTriangles, so a mesh lacking one of these formats returns quietly even if
    // its indices are bad.
    if (!VertexBuffer().Has(TVertexFormat::TexCoord0) || !VertexBuffer().Has(TVertexFormat::Tangent) ||
        !VertexBuffer().Has(TVertexFormat::BiNormal))
        return;
    CheckTriangles();
    for (int i = 0; i + 2 < FIndexBuffer.Length(); i += 3) {
        const int v[3] = {static_cast<int>(FIndexBuffer.Indices(i)),
                          static_cast<int>(FIndexBuffer.Indices(i + 1)),
                          static_cast<int>(FIndexBuffer.Indices(i + 2))};
        const TPoint3D p0 = VertexBuffer().Vertices(v[0]);
        const TPoint3D e1 = VertexBuffer().Vertices(v[1]) - p0, e2 = VertexBuffer().Vertices(v[2]) - p0;
        const TPointF t0 = VertexBuffer().TexCoord0(v[0]), t1 = VertexBuffer().TexCoord0(v[1]),
                      t2 = VertexBuffer().TexCoord0(v[2]);
        const auto du1 = static_cast<float>(static_cast<double>(t1.X) - t0.X);
        const auto dv1 = static_cast<float>(static_cast<double>(t1.Y) - t0.Y);
        const auto du2 = static_cast<float>(static_cast<double>(t2.X) - t0.X);
        const auto dv2 = static_cast<float>(static_cast<double>(t2.Y) - t0.Y);
        // The product of two floats is exact in double, so only the subtraction and the final
        // narrowing round. That matters when the two products nearly cancel.
        auto det = static_cast<float>(static_cast<double>(du1) * dv2 - static_cast<double>(du2) * dv1);
        // Coordinates without area would otherwise divide by zero.
        if (det == 0.0f)
            det = 1.0f;
        const float r = 1.0f / det;
        // Solves the edges for the directions in which X and Y of the coordinates grow.
        // Normalizing removes the size of r but not its sign. With edges (1,0,0) and (0,1,0) and
        // coordinate steps (1,0) and (0,1), the tangent is (1,0,0); a mirrored first step (-1,0)
        // makes det -1 and the tangent (-1,0,0).
        const TPoint3D tangent = ((e1 * dv2 - e2 * dv1) * r).Normalize();
        const TPoint3D binormal = ((e2 * du1 - e1 * du2) * r).Normalize();
        for (const int k : v)
            VertexBuffer().SetTangents(k, tangent);
        for (const int k : v)
            VertexBuffer().SetBiNormals(k, binormal);
    }
}

// Does not call CheckTriangles; a bad index raises from Vertices when its triangle is reached,
// before the output is written.
bool TMeshData::RayCastIntersect(const TPoint3D &rayPos, const TPoint3D &rayDir,
                                 TPoint3D &intersection) const {
    // Moller-Trumbore against every triangle; the smallest parameter at or after the start wins.
    constexpr float epsilon = 1e-7f;
    bool hit = false;
    float best = std::numeric_limits<float>::max();
    for (int i = 0; i + 2 < FIndexBuffer.Length(); i += 3) {
        const TPoint3D a = VertexBuffer().Vertices(static_cast<int>(FIndexBuffer.Indices(i)));
        const TPoint3D b = VertexBuffer().Vertices(static_cast<int>(FIndexBuffer.Indices(i + 1)));
        const TPoint3D c = VertexBuffer().Vertices(static_cast<int>(FIndexBuffer.Indices(i + 2)));
        const TPoint3D e1 = b - a, e2 = c - a;
        const TPoint3D p = rayDir.CrossProduct(e2);
        const float det = e1.DotProduct(p);
        // Near zero means that the ray runs parallel to the triangle or the triangle has no area.
        // Taking the absolute value keeps hits from both sides.
        if (std::fabs(det) < epsilon)
            continue;
        const float inv = 1.0f / det;
        const TPoint3D s = rayPos - a;
        // The weight of corner b at the hit; v below is that of c, and a has 1 - u - v. All three
        // must be non-negative for the point to lie inside, edges included.
        const float u = s.DotProduct(p) * inv;
        if (u < 0.0f || u > 1.0f)
            continue;
        const TPoint3D q = s.CrossProduct(e1);
        const float v = rayDir.DotProduct(q) * inv;
        if (v < 0.0f || u + v > 1.0f)
            continue;
        // Counted in lengths of rayDir, so it is a distance only for a unit direction. For
        // (0,0,0), (1,0,0), (0,1,0) and a ray from (0.25,0.25,-2) along (0,0,1), det is -1, u and
        // v are 0.25 and t is 2.
        const float t = e2.DotProduct(q) * inv;
        // The strict comparison lets the earlier triangle keep a tie.
        if (t >= 0.0f && t < best) {
            best = t;
            hit = true;
        }
    }
    // On a miss the caller's point is left untouched, so the result must be tested before using
    // it.
    if (hit)
        intersection = rayPos + rayDir * best;
    return hit;
}

// Passes the vertices in effect, so a borrowing mesh draws the lender's vertices with its own
// indices.
void TMeshData::Render(TContext3D &context, TMaterial *material, float opacity) const {
    context.DrawTriangles(VertexBuffer(), FIndexBuffer, material, opacity);
}

} // namespace fmx
