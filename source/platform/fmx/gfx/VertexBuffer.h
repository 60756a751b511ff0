// The platform's mesh data on the CPU: interleaved vertices whose layout is a set of vertex formats,
// 16- or 32-bit indices, and the mesh data that holds both, as the GL back end uploads them.
#pragma once

#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/BoundingBox.h"
#include "platform/fmx/math/EnumSet.h"
#include "platform/fmx/math/Types.h"
#include "platform/fmx/math/Vectors.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace fmx {

// Storage for mesh bytes. A block of several megabytes (a finely divided shape holds tens of them) is placed
// on a 2 MiB boundary and offered huge pages: it is then made resident by a few dozen page faults instead of
// one per 4 KiB page, which otherwise costs more than building the mesh itself. Smaller blocks come from the
// ordinary heap.
void *AllocateMeshBytes(std::size_t size);
void FreeMeshBytes(void *block, std::size_t size) noexcept;

template <class T> struct TMeshBytesAllocator {
    using value_type = T;
    TMeshBytesAllocator() = default;
    template <class U> TMeshBytesAllocator(const TMeshBytesAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) { return static_cast<T *>(AllocateMeshBytes(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n) noexcept { FreeMeshBytes(p, n * sizeof(T)); }
    // An element the block grows by is left as it comes: the store that grows it clears it unless its
    // caller writes every byte anyway (tens of megabytes would be written twice).
    template <class U> void construct(U *p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... A> void construct(U *p, A &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<A>(args)...);
    }
    template <class U> friend bool operator==(const TMeshBytesAllocator &, const TMeshBytesAllocator<U> &) {
        return true;
    }
};
using TMeshBytes = std::vector<uint8_t, TMeshBytesAllocator<uint8_t>>;

// The bytes of a vertex or index buffer, which can be handed out read-only. A share keeps the bytes exactly
// as they were when it was taken, however the buffer changes afterwards: the buffer's next change works on
// a copy of its own while a share is out (a GPU upload that waits for its first use holds one, for
// instance). Without a share out, changes work in place and nothing is copied. A copy of the store copies
// the bytes.
class TMeshStore {
public:
    TMeshStore() = default;
    TMeshStore(const TMeshStore &other);
    TMeshStore &operator=(const TMeshStore &other);
    // The store moved from is left empty.
    TMeshStore(TMeshStore &&other) noexcept = default;
    TMeshStore &operator=(TMeshStore &&other) noexcept = default;

    std::size_t Size() const noexcept { return FBlock ? FBlock->size() : 0; }
    const uint8_t *Data() const noexcept { return FBlock ? FBlock->data() : nullptr; }
    // For writing: first takes a copy of its own when the bytes are shared.
    uint8_t *MutableData();
    // Keeps the bytes that fit; new bytes are zero.
    void Resize(std::size_t size) { Resize(size, true); }
    // Keeps the bytes that fit; new bytes are left unset, for a caller that writes every one of them next.
    void ResizeForOverwrite(std::size_t size) { Resize(size, false); }
    void Clear() noexcept { FBlock.reset(); }
    // The bytes as they are now, unchanged for as long as the share is held; null when empty.
    std::shared_ptr<const uint8_t> Share() const;

private:
    // Whether another holder may still read the block.
    bool Shared() const noexcept;
    void Resize(std::size_t size, bool clearNew);

    std::shared_ptr<TMeshBytes> FBlock;
};

// The attributes a vertex may hold. The ordinals name them (bit n of a format set is member n); inside a
// vertex they are laid out in another order, see GetVertexDeclarations.
enum class TVertexFormat : uint8_t {
    Vertex,
    Normal,
    Color0,
    Color1,
    Color2,
    Color3,
    ColorF0,
    ColorF1,
    ColorF2,
    ColorF3,
    TexCoord0,
    TexCoord1,
    TexCoord2,
    TexCoord3,
    BiNormal,
    Tangent
};
inline constexpr int VertexFormatCount = 16;
using TVertexFormats = TEnumSet<TVertexFormat>;

// Bytes of one attribute inside a vertex: points 12, 32-bit colours 4, float colours 16, coordinates 8.
int VertexFormatSize(TVertexFormat format) noexcept;

struct TVertexElement {
    TVertexFormat Format = TVertexFormat::Vertex;
    int Offset = 0;
    friend bool operator==(const TVertexElement &, const TVertexElement &) = default;
};
using TVertexDeclaration = std::vector<TVertexElement>;

// The elements of a vertex holding the given formats, packed without gaps in the layout order: position,
// normal, the 32-bit colours, the texture coordinates, binormal, tangent, then the float colours. Stored
// files keep vertices in this layout, so the default mesh vertex (position, normal, coordinate 0, binormal,
// tangent, float colour 0) is 72 bytes in exactly that order.
TVertexDeclaration GetVertexDeclarations(TVertexFormats formats);
int GetVertexSize(TVertexFormats formats) noexcept;

enum class TPrimitivesKind : uint8_t { Points, Lines, Triangles };

class TContext3D;
class TMaterial;

class TVertexBuffer {
public:
    TVertexBuffer(TVertexFormats format, int length);
    TVertexBuffer(const TVertexBuffer &) = delete;
    TVertexBuffer &operator=(const TVertexBuffer &) = delete;
    // A buffer moved from keeps its layout and is left empty (length 0), so its length never claims bytes
    // that went with the move.
    TVertexBuffer(TVertexBuffer &&other) noexcept;
    TVertexBuffer &operator=(TVertexBuffer &&other) noexcept;

    TVertexFormats Format() const noexcept { return FFormat; }
    int VertexSize() const noexcept { return FVertexSize; }
    int Length() const noexcept { return FLength; }
    // Keeps the vertices that fit; new vertices are zero.
    void SetLength(int length);
    // Keeps the vertices that fit; new vertices are left unset, for a generator that writes every byte of
    // each of them next.
    void SetLengthForOverwrite(int length);
    int64_t Size() const noexcept { return static_cast<int64_t>(FVertexSize) * FLength; }
    // The writable bytes (copied first while a share of them is out).
    uint8_t *Buffer() { return FData.MutableData(); }
    const uint8_t *Buffer() const noexcept { return FData.Data(); }
    // The bytes as they are now, kept unchanged for as long as the share is held (see TMeshStore).
    std::shared_ptr<const uint8_t> ShareBuffer() const { return FData.Share(); }
    TVertexDeclaration Declaration() const { return GetVertexDeclarations(FFormat); }

    bool Has(TVertexFormat format) const noexcept { return FFormat.Contains(format); }
    // Byte offset of the attribute inside a vertex, -1 when the vertex does not hold it.
    int Offset(TVertexFormat format) const noexcept { return FOffsets[static_cast<int>(format)]; }

    TPoint3D Vertices(int index) const { return Get<TPoint3D>(TVertexFormat::Vertex, index); }
    void SetVertices(int index, const TPoint3D &v) { Set(TVertexFormat::Vertex, index, v); }
    TPoint3D Normals(int index) const { return Get<TPoint3D>(TVertexFormat::Normal, index); }
    void SetNormals(int index, const TPoint3D &v) { Set(TVertexFormat::Normal, index, v); }
    TPoint3D BiNormals(int index) const { return Get<TPoint3D>(TVertexFormat::BiNormal, index); }
    void SetBiNormals(int index, const TPoint3D &v) { Set(TVertexFormat::BiNormal, index, v); }
    TPoint3D Tangents(int index) const { return Get<TPoint3D>(TVertexFormat::Tangent, index); }
    void SetTangents(int index, const TPoint3D &v) { Set(TVertexFormat::Tangent, index, v); }
    // Colour n (0..3) as a 32-bit colour. A vertex that holds only float colour n keeps it there: the setter
    // stores each channel byte / 255, the getter converts back.
    TAlphaColor Color(int n, int index) const;
    void SetColor(int n, int index, TAlphaColor c);
    TAlphaColorF ColorF(int n, int index) const {
        return Get<TAlphaColorF>(Nth(TVertexFormat::ColorF0, n), index);
    }
    void SetColorF(int n, int index, const TAlphaColorF &c) { Set(Nth(TVertexFormat::ColorF0, n), index, c); }
    TAlphaColor Color0(int index) const { return Color(0, index); }
    void SetColor0(int index, TAlphaColor c) { SetColor(0, index, c); }
    // Texture coordinate n (0..3).
    TPointF TexCoord(int n, int index) const { return Get<TPointF>(Nth(TVertexFormat::TexCoord0, n), index); }
    void SetTexCoord(int n, int index, const TPointF &p) { Set(Nth(TVertexFormat::TexCoord0, n), index, p); }
    TPointF TexCoord0(int index) const { return TexCoord(0, index); }
    void SetTexCoord0(int index, const TPointF &p) { SetTexCoord(0, index, p); }

    // Takes the other's layout and length exactly, then its bytes.
    void Assign(const TVertexBuffer &source);

private:
    static TVertexFormat Nth(TVertexFormat first, int n);
    // Address of the attribute of a vertex; raises for an index out of range or an attribute not held.
    const uint8_t *At(TVertexFormat format, int index) const;
    template <class T> T Get(TVertexFormat format, int index) const {
        T value;
        std::memcpy(&value, At(format, index), sizeof(T));
        return value;
    }
    template <class T> void Set(TVertexFormat format, int index, const T &value) {
        const std::ptrdiff_t at = At(format, index) - FData.Data();
        std::memcpy(FData.MutableData() + at, &value, sizeof(T));
    }
    void Layout(TVertexFormats format);

    TVertexFormats FFormat;
    int FVertexSize = 0;
    int FLength = 0;
    int FOffsets[VertexFormatCount] = {};
    TMeshStore FData;
};

enum class TIndexFormat : uint8_t { UInt16 = 0, UInt32 = 1 };

class TIndexBuffer {
public:
    explicit TIndexBuffer(int length, TIndexFormat format = TIndexFormat::UInt16);
    TIndexBuffer(const TIndexBuffer &) = delete;
    TIndexBuffer &operator=(const TIndexBuffer &) = delete;
    // A buffer moved from keeps its width and is left empty (length 0).
    TIndexBuffer(TIndexBuffer &&other) noexcept;
    TIndexBuffer &operator=(TIndexBuffer &&other) noexcept;

    TIndexFormat Format() const noexcept { return FFormat; }
    int IndexSize() const noexcept { return FFormat == TIndexFormat::UInt16 ? 2 : 4; }
    int Length() const noexcept { return FLength; }
    // Keeps the indices that fit; new indices are zero.
    void SetLength(int length);
    // Keeps the indices that fit; new indices are left unset, for a generator that writes all of them next.
    void SetLengthForOverwrite(int length);
    int64_t Size() const noexcept { return static_cast<int64_t>(IndexSize()) * FLength; }
    // The writable bytes (copied first while a share of them is out).
    uint8_t *Buffer() { return FData.MutableData(); }
    const uint8_t *Buffer() const noexcept { return FData.Data(); }
    // The bytes as they are now, kept unchanged for as long as the share is held (see TMeshStore).
    std::shared_ptr<const uint8_t> ShareBuffer() const { return FData.Share(); }

    uint32_t Indices(int index) const;
    // A 16-bit buffer keeps the low 16 bits.
    void SetIndices(int index, uint32_t value);

    // Takes the other's format and length, then its bytes.
    void Assign(const TIndexBuffer &source);

private:
    void CheckIndex(int index) const;

    TIndexFormat FFormat;
    int FLength = 0;
    TMeshStore FData;
};

// A mesh's vertices and a triangle list of indices; a new one holds positions, normals and texture
// coordinates 0.
class TMeshData {
public:
    TMeshData();
    TMeshData(const TMeshData &) = delete;
    TMeshData &operator=(const TMeshData &) = delete;

    // The borrowed vertices while there are any, else the own ones.
    TVertexBuffer &VertexBuffer() noexcept { return FBorrowedVertices ? *FBorrowedVertices : FVertexBuffer; }
    const TVertexBuffer &VertexBuffer() const noexcept {
        return FBorrowedVertices ? *FBorrowedVertices : FVertexBuffer;
    }
    // Draws and reads another mesh's vertices in place of the own ones, without copying or owning them (a
    // vertex group over its parent's vertices); null goes back to the own buffer, which stayed as it was.
    // The borrowed buffer is never freed here, and forgetting it does not touch it.
    void BorrowVertexBuffer(TVertexBuffer *vertices) noexcept { FBorrowedVertices = vertices; }
    bool VertexBufferBorrowed() const noexcept { return FBorrowedVertices != nullptr; }
    TIndexBuffer &IndexBuffer() noexcept { return FIndexBuffer; }
    const TIndexBuffer &IndexBuffer() const noexcept { return FIndexBuffer; }
    // Copies both buffers; the box is computed again on the next query.
    void Assign(const TMeshData &source);

    // The box of the vertex positions, computed on the first query after construction, Assign or
    // BoundingBoxNeedsUpdate and kept until then, so a mesh whose buffers were emptied afterwards keeps the
    // box of its geometry. Without positions the box is inverted (minimum +inf, maximum -inf): it is empty,
    // and callers that test for min > max treat it as no geometry.
    TBoundingBox GetBoundingBox();
    void BoundingBoxNeedsUpdate() noexcept { FBoundingBoxNeedsUpdate = true; }

    // One unit normal per complete triangle, normalise((P1 - P0) x (P1 - P2)), which points out of the
    // framework's solids; with `propagate` (and normals in the format) each triangle also writes its normal
    // to its three vertices, the last triangle winning at shared vertices. An index past the vertices raises
    // EArgumentOutOfRangeException before anything changes.
    void CalcFaceNormals(bool propagate = true);
    const std::vector<TPoint3D> &FaceNormals() const noexcept { return FFaceNormals; }
    // Tangent and binormal of every triangle from its positions and texture coordinates 0, written to its
    // three vertices (the last triangle wins). A triangle whose coordinates span no area uses the factor 1.
    // Nothing happens when the format lacks texture coordinates 0, tangents or binormals; otherwise an index
    // past the vertices raises EArgumentOutOfRangeException before anything changes.
    void CalcTangentBinormals();
    // The nearest point where the ray meets a triangle from either side, at or after its start.
    bool RayCastIntersect(const TPoint3D &rayPos, const TPoint3D &rayDir, TPoint3D &intersection) const;
    // Draws the triangles through the context (which may draw its current GPU cache instead).
    void Render(TContext3D &context, TMaterial *material, float opacity) const;

private:
    // Raises EArgumentOutOfRangeException when a complete triangle names a vertex past the end, or when there
    // are triangles but no positions; the calculations check first so that a refusal changes nothing.
    void CheckTriangles() const;

    TVertexBuffer FVertexBuffer;
    TVertexBuffer *FBorrowedVertices = nullptr; // not owned
    TIndexBuffer FIndexBuffer;
    std::vector<TPoint3D> FFaceNormals;
    TBoundingBox FBoundingBox;
    bool FBoundingBoxNeedsUpdate = true;
};

} // namespace fmx
