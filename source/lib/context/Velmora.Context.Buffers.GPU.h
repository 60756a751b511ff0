// GL buffer objects with strict bind/unbind pairing, upload, mapping and the link to a shader program's
// uniform block; and the set of GPU buffers of one mesh, one per vertex component plus the indices.
#pragma once

#include "platform/fmx/gfx/ContextHandle.h"
#include "platform/fmx/gfx/VertexBuffer.h"
#include "platform/sys/Streams.h"

#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora {

// The enumerations hold the GL constants themselves.
enum class TBufferUsage : uint16_t {
    StreamDraw = 0x88E0,
    StreamRead = 0x88E1,
    StreamCopy = 0x88E2,
    StaticDraw = 0x88E4,
    StaticRead = 0x88E5,
    StaticCopy = 0x88E6,
    DynamicDraw = 0x88E8,
    DynamicRead = 0x88E9,
    DynamicCopy = 0x88EA
};

enum class TBufferBindingTarget : uint16_t {
    _Array = 0x8892,
    ElementArray = 0x8893,
    PixelPack = 0x88EB,
    PixelUnpack = 0x88EC,
    Uniform = 0x8A11,
    Texture = 0x8C2A,
    TransformFeedback = 0x8C8E,
    CopyRead = 0x8F36,
    CopyWrite = 0x8F37,
    DrawIndirect = 0x8F3F
};

enum class TBufferAccessMode : uint16_t { ReadOnly = 0x88B8, WriteOnly = 0x88B9, ReadWrite = 0x88BA };

// One vertex attribute of every vertex, back to back without gaps, as single-component GPU uploads and
// baked animation frames store it. The packed size is 12 bytes for points, 4 for every colour (float colours
// are packed to 32 bits), 8 for texture coordinates; 0 for a value beyond the sixteen formats.
int PackedAttributeSize(fmx::TVertexFormat format) noexcept;
// Writes the attribute at the stream's position (nothing is cleared first), then rewinds the stream. A buffer
// whose vertex is exactly as large as the packed attribute is taken to hold that attribute alone and is
// written in one piece. An attribute the buffer does not hold is written as zeros, so the stream still has
// one value per vertex.
void ExtractVertexAttribute(fmx::TVertexFormat format, const fmx::TVertexBuffer &buffer,
                            sys::TMemoryStream &stream);

namespace bufferstrings {
// The text GL errors on bind and unbind are reported with, the operation and error filled in.
inline constexpr const char *SErrorInContextMethod = "Error in context method \"%s\".";
inline constexpr const char *SAlreadyBound = "failed to bind - buffer object already bound";
inline constexpr const char *SNotBound = "failed to unbind - buffer object not bound";
inline constexpr const char *SBindError = "TBufferObject.Bind(): Error = %d";
inline constexpr const char *SUnbindError = "TBufferObject.Unbind(): Error = %d";
inline constexpr const char *SLinkBindingPointFailed = "TBufferObject.LinkWithBindingPoint failed: %s";
inline constexpr const char *SLinkShaderProgramFailed = "TBufferObject.LinkWithShaderProgram failed: %s";
inline constexpr const char *SInvalidBlockIndex =
    "TBufferObject.LinkWithShaderProgram failed: invalid uniform index block index";
inline constexpr const char *SGLErrorDetail = "%s (Error = %d)";
inline constexpr const char *SPushIndexData = "failed to push index data to mesh buffer object";
inline constexpr const char *SBindVerticesNoStatic = "failed to bind vertices - static buffer not assigned";
inline constexpr const char *SUnbindVerticesNoStatic =
    "failed to unbind vertices - static buffer not assigned";
inline constexpr const char *SBindIndicesNoStatic = "failed to bind indices - static buffer not assigned";
inline constexpr const char *SUnbindIndicesNoStatic = "failed to unbind indices - static buffer not assigned";
inline constexpr const char *SNotCompressed = "no compressed copy of the mesh buffer component";
} // namespace bufferstrings

// One GL buffer object. It alternates strictly between unbound and bound: binding twice or unbinding
// twice raises. Needs the thread whose GL context is current, from construction to destruction.
class TBufferObject {
public:
    TBufferObject(TBufferUsage usage, TBufferBindingTarget target);
    ~TBufferObject();
    TBufferObject(const TBufferObject &) = delete;
    TBufferObject &operator=(const TBufferObject &) = delete;

    GLuint Handle() const noexcept { return FHandle.Get(); }
    // Bytes of the last upload.
    int64_t Size() const noexcept { return FSize; }
    // Counts the changes of the data store (uploads, clears, maps for writing): a copy derived from the
    // contents is current while the count it was made at still holds.
    uint64_t Version() const noexcept { return FVersion; }
    TBufferUsage Usage() const noexcept { return FUsage; }
    TBufferBindingTarget Target() const noexcept { return FTarget; }
    bool Binded() const noexcept { return FBinded; }
    // Made in a GL context that has since been reset: the data is gone (the next Bind makes an empty one).
    bool Lost() const noexcept { return FHandle.Lost(); }

    // Binds to the target and returns Size. Bytes of a deferred push reach GL here.
    int64_t Bind();
    void Unbind();
    // Unbinds without reading GL errors: for clean-up that must leave a failed call's error to its caller.
    void UnbindQuietly() noexcept;
    // Replaces the data store (the caller binds first).
    void Push(const void *data, int64_t size);
    // Replaces the data store as Push does, but GL is given the bytes only at the next Bind, where a use of
    // the contents starts; Size and Version change at once. `bytes` must stay unchanged while held: it is
    // let go once GL has the bytes, or when a later push, a reset context or the object's end makes them
    // useless. `uploaded` (optional) sees the bytes once GL has them, just before they are let go. A bound
    // buffer is given the bytes at once.
    void PushDeferred(std::shared_ptr<const uint8_t> bytes, int64_t size,
                      std::function<void(const uint8_t *, int64_t)> uploaded = {});
    // Replaces `size` bytes of the data store from `offset` on, keeping its size (the caller binds first and
    // keeps the range within Size).
    void PushRange(int64_t offset, const void *data, int64_t size);
    // The contents of a deferred push that GL has not been given yet; null when GL holds them.
    const uint8_t *PendingBytes() const noexcept { return FPushPending ? FPending.get() : nullptr; }
    // Size 0 and no uniform link; the data store is re-specified empty (the caller binds first).
    void Clear();
    void *SynchronizedMap(TBufferAccessMode access);
    void SynchronizedUnmap();
    void LinkWithBindingPoint(GLuint bindingPoint, bool errorCheck = true);
    // Ties the program's uniform block (looked up once until Unlink) to the binding point; when bound, also
    // uploads the block's data.
    void LinkWithShaderProgram(GLuint program, const std::string &blockName, const void *data, int64_t size,
                               bool errorCheck = true);
    void Unlink() noexcept { FLinked = false; }

private:
    GLenum GLTarget() const noexcept { return static_cast<GLenum>(FTarget); }
    // A new name in place of one that went with a reset context, empty.
    void Renew();
    // Gives GL the bytes of a deferred push, the buffer being bound at `boundAt`.
    void GivePending(GLenum boundAt);

    fmx::TContextHandle<GLuint> FHandle;
    int64_t FSize = 0;
    // What a deferred push has yet to give GL (FSize bytes, none when null), and who wants to see them
    // given.
    bool FPushPending = false;
    std::shared_ptr<const uint8_t> FPending;
    std::function<void(const uint8_t *, int64_t)> FUploaded;
    TBufferUsage FUsage;
    TBufferBindingTarget FTarget;
    bool FBinded = false;
    // The name has been bound (GL makes the buffer object at its first bind).
    bool FStoreMade = false;
    uint64_t FVersion = 0;
    GLuint FBindingPoint = 0;
    GLuint FBlockIndex = 0;
    bool FLinked = false;
};

// Vertex to Tangent follow the order of the platform's vertex formats (converted by ordinal); All is the
// whole interleaved vertex data, Indices the element buffer.
enum class TMeshBufferComponent : uint8_t {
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
    Tangent,
    All,
    Indices
};
inline constexpr int MeshBufferComponentCount = 18;
static_assert(static_cast<int>(TMeshBufferComponent::Tangent) ==
                  static_cast<int>(fmx::TVertexFormat::Tangent) &&
              static_cast<int>(TMeshBufferComponent::TexCoord0) ==
                  static_cast<int>(fmx::TVertexFormat::TexCoord0));

// The GPU buffers of one mesh, each made on first use, with optional zlib-compressed CPU copies per
// component and an optional static buffer whose interleaved vertices and indices are drawn directly: itself,
// another object it does not own, or one it holds in shared ownership (SetStaticGeometry). Buffers and
// compressed copies are held in shared ownership, so that a mesh buffer object filled by AssignBufferObject
// keeps them alive for as long as it refers to them, whichever object goes first. The object is its own
// (re-entrant) monitor for uploads, inflation and the static binds.
class TMeshBufferObject {
public:
    explicit TMeshBufferObject(TMeshBufferObject *staticBuffer = nullptr);
    virtual ~TMeshBufferObject();
    TMeshBufferObject(const TMeshBufferObject &) = delete;
    TMeshBufferObject &operator=(const TMeshBufferObject &) = delete;

    fmx::TPrimitivesKind Kind() const noexcept { return FKind; }
    void SetKind(fmx::TPrimitivesKind value) noexcept { FKind = value; }
    float LineWidth() const noexcept { return FLineWidth; }
    void SetLineWidth(float value) noexcept { FLineWidth = value; }
    TMeshBufferObject *StaticBuffer() const noexcept { return FStaticBuffer; }
    // A mesh definition points a filled object at itself, which the draw path takes as "static geometry
    // here". Lets go of static geometry held by SetStaticGeometry.
    void SetStaticBuffer(TMeshBufferObject *value) noexcept {
        FStaticShare.reset();
        FStaticBuffer = value;
    }
    // The static geometry `source` draws, as an object of its own over the same shared buffers (see
    // AssignBufferObject): it stays drawable whatever becomes of `source` afterwards. Null when `source` has
    // no static buffer.
    static std::shared_ptr<TMeshBufferObject> StaticGeometryOf(const TMeshBufferObject &source);
    // Draws `value` as its static buffer, holding it for as long as it does (objects baked from one mesh
    // share one); null leaves it without.
    void SetStaticGeometry(std::shared_ptr<TMeshBufferObject> value) noexcept {
        FStaticBuffer = value.get();
        FStaticShare = std::move(value);
    }

    // The component's buffer, made on first use: an element-array buffer for Indices, an array buffer
    // for the others, both with usage StaticDraw.
    TBufferObject *GetComponent(TMeshBufferComponent component);
    bool ComponentAvailable(TMeshBufferComponent component) const noexcept;
    // One of the buffers went with a reset GL context and has to be filled again.
    bool Lost() const noexcept;
    bool GetIsCompressed(TMeshBufferComponent component) const noexcept;
    sys::TStream *GetCompressed(TMeshBufferComponent component) const noexcept;
    // Takes the stream over and drops the one held before (null allowed).
    void SetCompressed(TMeshBufferComponent component, std::unique_ptr<sys::TStream> stream);

    // Binds the component's buffer, uploads, and unbinds (also when the upload fails).
    void PushData(TMeshBufferComponent component, const void *data, int64_t size);
    // Vertex and All upload the whole interleaved data; Normal to Tangent that one attribute of every
    // vertex, packed; Indices raises. Nothing happens for a null vertex buffer.
    void PushData(TMeshBufferComponent component, const fmx::TVertexBuffer *buffer);
    // As PushData, but GL is given the bytes only when the component's buffer is first bound (see
    // TBufferObject::PushDeferred): `bytes` holds them, unchanged, until then. A welded copy made meanwhile
    // reads them where they are.
    void PushShared(TMeshBufferComponent component, std::shared_ptr<const uint8_t> bytes, int64_t size);
    // A new stream, rewound, with the inflated compressed copy of the component.
    std::unique_ptr<sys::TMemoryStream> Decompress(TMeshBufferComponent component);

    int64_t BindStaticVertices();
    void UnbindStaticVertices();
    int64_t BindStaticIndices();
    void UnbindStaticIndices();
    bool IsStaticBufferAvailable() const noexcept { return FStaticBuffer != nullptr; }

    // A range of bytes within one vertex.
    struct TVertexBytes {
        int Offset = 0;
        int Size = 0;
        friend bool operator==(const TVertexBytes &, const TVertexBytes &) = default;
    };
    // The static geometry with every set of vertices that agree in all the bytes a draw reads (`Key`)
    // merged into one vertex, the indices renumbered to match and kept in their order: the same triangles
    // in the same order reach the same shader inputs, and a vertex shared by neighbouring faces is shaded
    // once instead of once per face. A merged vertex holds only the read bytes, the ranges of `Key` back
    // to back (range k at `PackedOffsets[k]`, `PackedSize` bytes a vertex), so a draw fetches no more.
    struct TWeldedGeometry {
        std::vector<TVertexBytes> Key;
        int VertexSize = 0;
        int IndexSize = 0;
        std::vector<int> PackedOffsets;
        int PackedSize = 0;
        // The static buffers and their versions the copy was made from.
        std::weak_ptr<TBufferObject> SourceVertices, SourceIndices;
        uint64_t VerticesVersion = 0, IndicesVersion = 0;
        // Both null when merging spares too few vertices to be worth a second copy, or the data does not
        // index the vertices it holds: the static buffers are drawn then.
        std::unique_ptr<TBufferObject> Vertices, Indices;
        // Merged by the vertex classes its maker gave (SetVertexClasses) rather than by comparing bytes.
        bool ByClasses = false;
    };
    // What the maker of the geometry knows of which vertices are alike, so that a weld need not find it by
    // hashing and comparing every vertex: each vertex's class (`ClassOf`, numbered below `Count`), where two
    // vertices of one class hold the same bytes in every range of `Alike`, and two of different classes
    // differ somewhere within the ranges of `Apart`. A weld whose read bytes all lie within `Alike` and hold
    // every range of `Apart` merges exactly the classes. The classes describe the vertex bytes `Vertices`
    // shares (`VertexSize` bytes a vertex): they serve a weld only of those very bytes, which cannot change
    // while shared; the indices may be any.
    struct TVertexClasses {
        std::vector<uint32_t> ClassOf;
        uint32_t Count = 0;
        int VertexSize = 0;
        std::vector<TVertexBytes> Alike, Apart;
        std::shared_ptr<const uint8_t> Vertices;
    };
    // Held for the welds of the static geometry pushed to this object, a weld taking the first that serves
    // its read bytes (none lets go).
    void SetVertexClasses(std::vector<std::shared_ptr<const TVertexClasses>> classes);
    // The welded copy of the static buffer's vertices and indices for the draws that read `key`, made
    // from the static buffers on first request and again after they change (the caller binds neither).
    // Null when there is no static geometry or merging is not worth it.
    TWeldedGeometry *WeldedStaticGeometry(const std::vector<TVertexBytes> &key, int vertexSize, int indexSize);

    // Where the bytes pushed to the interleaved vertices (All) and the indices can still be read on the CPU:
    // a welded copy is made from them instead of reading the GL buffers back. Whatever pushes to this object
    // with a source set has each push's contents fingerprinted (a deferred push's when GL is given them);
    // bytes the source answers later serve only when they match the fingerprint of what the GL buffer holds
    // (a source edited in place since, or gone, answers nothing usable and the GL buffer is read back). The
    // source answers {} when it has nothing.
    struct TSourceBytes {
        const uint8_t *Data = nullptr;
        size_t Size = 0;
    };
    using TSourceOfBytes = std::function<TSourceBytes(TMeshBufferComponent)>;
    void SetSourceOfBytes(TSourceOfBytes source);

    // Refers to the other's buffers, compressed copies and static buffer, and takes its kind and line
    // width. Nothing is duplicated: both objects share the same buffers until one lets go. Where the other
    // is its own static buffer, this one becomes its own in turn, over the same shared buffers; static
    // geometry the other holds is held by both.
    void AssignBufferObject(const TMeshBufferObject &other);
    // Lets go of every buffer, compressed copy and the static buffer; each is freed once no other mesh
    // buffer object refers to it.
    void ClearAssignedBufferObject();
    // Under the lock, lets go of every buffer and compressed copy (the static buffer stays).
    void ClearAll();

    static constexpr int64_t DecompressChunkSize = 0x100000;

private:
    using TIndex = std::size_t;
    static TIndex Index(TMeshBufferComponent c) noexcept { return static_cast<TIndex>(c); }
    // The static buffer's component; raises the text when there is no static buffer.
    TBufferObject *StaticComponent(TMeshBufferComponent component, const char *missingText);
    // Drops this object's share of every buffer and compressed copy, and its welded copies.
    void Release() noexcept;
    TWeldedGeometry *Weld(const std::vector<TVertexBytes> &key, int vertexSize, int indexSize);
    // The source's bytes of the component when they are what its GL buffer holds now; null otherwise.
    const uint8_t *SourceMatchingBuffer(TMeshBufferComponent component, const TBufferObject &buffer);

    fmx::TPrimitivesKind FKind = fmx::TPrimitivesKind::Triangles;
    float FLineWidth = 1.0f;
    std::array<std::shared_ptr<TBufferObject>, MeshBufferComponentCount> FComponents;
    std::array<std::shared_ptr<sys::TStream>, MeshBufferComponentCount> FCompressed;
    TMeshBufferObject *FStaticBuffer = nullptr;
    // The static buffer when this object holds it (FStaticBuffer is then this one's).
    std::shared_ptr<TMeshBufferObject> FStaticShare;
    // The welded copies of this object's own geometry, one per set of read bytes, the latest first.
    std::vector<std::unique_ptr<TWeldedGeometry>> FWelded;
    std::vector<std::shared_ptr<const TVertexClasses>> FVertexClasses;
    // What the CPU copy of the vertices and indices is, and the fingerprint and version of the GL buffer
    // contents pushed from it (index 0 the vertices, 1 the indices). The fingerprint of a deferred push is
    // taken when GL is given the bytes: until then the buffer's own pending bytes serve.
    TSourceOfBytes FSourceOfBytes;
    struct TFingerprint {
        bool Known = false;
        uint64_t Value = 0;
    };
    struct TPushed {
        const TBufferObject *Buffer = nullptr;
        std::shared_ptr<TFingerprint> Fingerprint;
        int64_t Size = -1;
        uint64_t Version = 0;
    };
    std::array<TPushed, 2> FPushed;
    // Scratch for extracting one attribute; each object keeps its own.
    std::unique_ptr<sys::TMemoryStream> FTempMemStream;
    std::recursive_mutex FLock;
};

} // namespace velmora
