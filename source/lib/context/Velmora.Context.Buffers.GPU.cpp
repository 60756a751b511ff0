#include "lib/context/Velmora.Context.Buffers.GPU.h"

#include "lib/context/Velmora.Context.Types.h"
#include "platform/fmx/gfx/GLErrors.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/ScopeExit.h"
#include "platform/sys/ZLib.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace velmora {

namespace {

[[noreturn]] void RaiseGLFailure(const char *text, GLenum error) {
    throw sys::Exception(sys::Format(
        text, sys::Format(bufferstrings::SGLErrorDetail, "TBufferObject", static_cast<int>(error))));
}

} // namespace

// --- TBufferObject ------------------------------------------------------------------------------------

TBufferObject::TBufferObject(TBufferUsage usage, TBufferBindingTarget target)
    : FUsage(usage), FTarget(target) {
    GLuint name = 0;
    glGenBuffers(1, &name);
    FHandle.Set(name);
}

TBufferObject::~TBufferObject() {
    if (GLuint name = FHandle.Take()) {
        // A name never bound names no buffer yet, and invalidating it would leave an error behind.
        if (FStoreMade)
            glInvalidateBufferData(name);
        glDeleteBuffers(1, &name);
    }
}

void TBufferObject::Renew() {
    // Made before a context reset: the data went with the old context, and so did contents still waiting
    // for their first use.
    GLuint name = 0;
    glGenBuffers(1, &name);
    FHandle.Set(name);
    FStoreMade = false;
    FSize = 0;
    ++FVersion;
    FLinked = false;
    FPushPending = false;
    FPending.reset();
    FUploaded = nullptr;
}

int64_t TBufferObject::Bind() {
    if (FBinded)
        throw sys::Exception(bufferstrings::SAlreadyBound);
    if (FHandle.Get() == 0)
        Renew();
    glBindBuffer(GLTarget(), FHandle.Get());
    if (const GLenum error = fmx::ReadGLErrorAfterCalls(); error != GL_NO_ERROR)
        RaiseContextExceptionFmt(nullptr, bufferstrings::SErrorInContextMethod,
                                 sys::Format(bufferstrings::SBindError, static_cast<int>(error)));
    FBinded = true;
    FStoreMade = true;
    GivePending(GLTarget());
    return FSize;
}

void TBufferObject::GivePending(GLenum boundAt) {
    if (!FPushPending)
        return;
    const std::shared_ptr<const uint8_t> given = std::move(FPending);
    const auto uploaded = std::move(FUploaded);
    FPushPending = false;
    FPending.reset();
    FUploaded = nullptr;
    glBufferData(boundAt, static_cast<GLsizeiptr>(FSize), given.get(), static_cast<GLenum>(FUsage));
    if (uploaded && given)
        uploaded(given.get(), FSize);
}

void TBufferObject::Unbind() {
    if (!FBinded)
        throw sys::Exception(bufferstrings::SNotBound);
    glBindBuffer(GLTarget(), 0);
    if (const GLenum error = fmx::ReadGLErrorAfterCalls(); error != GL_NO_ERROR)
        RaiseContextExceptionFmt(nullptr, bufferstrings::SErrorInContextMethod,
                                 sys::Format(bufferstrings::SUnbindError, static_cast<int>(error)));
    FBinded = false;
}

void TBufferObject::UnbindQuietly() noexcept {
    if (!FBinded)
        return;
    glBindBuffer(GLTarget(), 0);
    FBinded = false;
}

void TBufferObject::Push(const void *data, int64_t size) {
    FPushPending = false;
    FPending.reset();
    FUploaded = nullptr;
    glBufferData(GLTarget(), static_cast<GLsizeiptr>(size), data, static_cast<GLenum>(FUsage));
    FSize = size;
    ++FVersion;
}

void TBufferObject::PushRange(int64_t offset, const void *data, int64_t size) {
    glBufferSubData(GLTarget(), static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data);
    ++FVersion;
}

void TBufferObject::PushDeferred(std::shared_ptr<const uint8_t> bytes, int64_t size,
                                 std::function<void(const uint8_t *, int64_t)> uploaded) {
    if (!bytes)
        size = 0;
    if (FBinded) {
        Push(bytes.get(), size);
        if (uploaded && bytes)
            uploaded(bytes.get(), size);
        return;
    }
    // The bytes belong to the name made now, not to one a later Bind would find gone with a reset context.
    if (FHandle.Get() == 0)
        Renew();
    FPushPending = true;
    FPending = std::move(bytes);
    FUploaded = std::move(uploaded);
    FSize = size;
    ++FVersion;
}

void TBufferObject::Clear() {
    FSize = 0;
    ++FVersion;
    Unlink();
    // A store of zero bytes: clearing with zero formats, as a clear call would need, is not valid GL.
    glBufferData(GLTarget(), 0, nullptr, static_cast<GLenum>(FUsage));
}

void *TBufferObject::SynchronizedMap(TBufferAccessMode access) {
    if (access != TBufferAccessMode::ReadOnly)
        ++FVersion;
    return glMapBuffer(GLTarget(), static_cast<GLenum>(access));
}

void TBufferObject::SynchronizedUnmap() {
    glUnmapBuffer(GLTarget());
}

void TBufferObject::LinkWithBindingPoint(GLuint bindingPoint, bool errorCheck) {
    FBindingPoint = bindingPoint;
    glBindBufferBase(GL_UNIFORM_BUFFER, bindingPoint, FHandle.Get());
    FStoreMade = true;
    // The binding point reads the contents from now on; the call bound the buffer to the generic point too.
    GivePending(GL_UNIFORM_BUFFER);
    if (errorCheck)
        if (const GLenum error = fmx::ReadGLError(); error != GL_NO_ERROR)
            RaiseGLFailure(bufferstrings::SLinkBindingPointFailed, error);
}

void TBufferObject::LinkWithShaderProgram(GLuint program, const std::string &blockName, const void *data,
                                          int64_t size, bool errorCheck) {
    const auto check = [errorCheck] {
        if (errorCheck)
            if (const GLenum error = fmx::ReadGLError(); error != GL_NO_ERROR)
                RaiseGLFailure(bufferstrings::SLinkShaderProgramFailed, error);
    };
    if (!FLinked) {
        FBlockIndex = glGetUniformBlockIndex(program, blockName.c_str());
        if (FBlockIndex == GL_INVALID_INDEX)
            throw sys::Exception(bufferstrings::SInvalidBlockIndex);
        check();
        FLinked = true;
    }
    glUniformBlockBinding(program, FBlockIndex, FBindingPoint);
    check();
    if (FBinded) {
        glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(size), data, GL_DYNAMIC_DRAW);
        check();
    }
}

// --- TMeshBufferObject --------------------------------------------------------------------------------

TMeshBufferObject::TMeshBufferObject(TMeshBufferObject *staticBuffer) : FStaticBuffer(staticBuffer) {}

TMeshBufferObject::~TMeshBufferObject() {
    ClearAll();
    FStaticBuffer = nullptr;
    FStaticShare.reset();
}

TBufferObject *TMeshBufferObject::GetComponent(TMeshBufferComponent component) {
    auto &slot = FComponents.at(Index(component));
    if (!slot)
        slot = std::make_shared<TBufferObject>(TBufferUsage::StaticDraw,
                                               component == TMeshBufferComponent::Indices
                                                   ? TBufferBindingTarget::ElementArray
                                                   : TBufferBindingTarget::_Array);
    return slot.get();
}

bool TMeshBufferObject::Lost() const noexcept {
    for (const auto &component : FComponents)
        if (component && component->Lost())
            return true;
    return false;
}

bool TMeshBufferObject::ComponentAvailable(TMeshBufferComponent component) const noexcept {
    return Index(component) < FComponents.size() && FComponents[Index(component)] != nullptr;
}

bool TMeshBufferObject::GetIsCompressed(TMeshBufferComponent component) const noexcept {
    return GetCompressed(component) != nullptr;
}

sys::TStream *TMeshBufferObject::GetCompressed(TMeshBufferComponent component) const noexcept {
    return Index(component) < FCompressed.size() ? FCompressed[Index(component)].get() : nullptr;
}

void TMeshBufferObject::SetCompressed(TMeshBufferComponent component, std::unique_ptr<sys::TStream> stream) {
    FCompressed.at(Index(component)) = std::move(stream);
}

namespace {

// A 64-bit fingerprint of a block of bytes: four independent multiply-rotate lanes, so a block of many
// megabytes costs little more than reading it once.
uint64_t Fingerprint(const uint8_t *data, size_t size) {
    constexpr uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full;
    const auto mix = [](uint64_t lane, uint64_t word) { return std::rotl((lane ^ word) * k2, 31) * k1; };
    uint64_t lanes[4] = {k1 ^ size, k2, ~k1, size * k2};
    size_t i = 0;
    for (; i + 32 <= size; i += 32)
        for (size_t l = 0; l < 4; ++l) {
            uint64_t word;
            std::memcpy(&word, data + i + 8 * l, 8);
            lanes[l] = mix(lanes[l], word);
        }
    uint64_t tail = 0;
    for (size_t n = 0; i < size; ++i, ++n) {
        tail |= static_cast<uint64_t>(data[i]) << (8 * (n % 8));
        if (n % 8 == 7 || i + 1 == size) {
            lanes[0] = mix(lanes[0], tail);
            tail = 0;
        }
    }
    uint64_t h = size;
    for (const uint64_t lane : lanes)
        h = mix(h, lane);
    return h ^ (h >> 29);
}

// Which of the two CPU-held components this is (-1 for neither).
int PushedSlot(TMeshBufferComponent component) noexcept {
    return component == TMeshBufferComponent::All ? 0 : component == TMeshBufferComponent::Indices ? 1 : -1;
}

} // namespace

void TMeshBufferObject::PushData(TMeshBufferComponent component, const void *data, int64_t size) {
    std::lock_guard lock(FLock);
    TBufferObject *buffer = GetComponent(component);
    buffer->Bind();
    try {
        buffer->Push(data, size);
    } catch (...) {
        buffer->Unbind();
        throw;
    }
    buffer->Unbind();
    if (const int slot = PushedSlot(component); slot >= 0 && FSourceOfBytes) {
        const size_t bytes = data && size > 0 ? static_cast<size_t>(size) : 0;
        auto print = std::make_shared<TFingerprint>(
            TFingerprint{true, Fingerprint(static_cast<const uint8_t *>(data), bytes)});
        FPushed[static_cast<size_t>(slot)] = {buffer, std::move(print), static_cast<int64_t>(bytes),
                                              buffer->Version()};
    }
}

void TMeshBufferObject::PushShared(TMeshBufferComponent component, std::shared_ptr<const uint8_t> bytes,
                                   int64_t size) {
    std::lock_guard lock(FLock);
    TBufferObject *buffer = GetComponent(component);
    const int slot = PushedSlot(component);
    if (slot < 0 || !FSourceOfBytes) {
        buffer->PushDeferred(std::move(bytes), size);
        return;
    }
    // Fingerprinted only if GL is ever given the bytes: before that, a weld reads them where they wait.
    auto print = std::make_shared<TFingerprint>();
    buffer->PushDeferred(std::move(bytes), size,
                         [weak = std::weak_ptr<TFingerprint>(print)](const uint8_t *data, int64_t given) {
                             if (const std::shared_ptr<TFingerprint> p = weak.lock())
                                 *p = {true, Fingerprint(data, static_cast<size_t>(given))};
                         });
    FPushed[static_cast<size_t>(slot)] = {buffer, std::move(print), buffer->Size(), buffer->Version()};
}

void TMeshBufferObject::SetSourceOfBytes(TSourceOfBytes source) {
    std::lock_guard lock(FLock);
    FSourceOfBytes = std::move(source);
    FPushed = {};
}

const uint8_t *TMeshBufferObject::SourceMatchingBuffer(TMeshBufferComponent component,
                                                       const TBufferObject &buffer) {
    const int slot = PushedSlot(component);
    if (slot < 0 || !FSourceOfBytes)
        return nullptr;
    const TPushed &pushed = FPushed[static_cast<size_t>(slot)];
    if (pushed.Buffer != &buffer || pushed.Version != buffer.Version() || pushed.Size != buffer.Size() ||
        pushed.Size <= 0 || !pushed.Fingerprint || !pushed.Fingerprint->Known)
        return nullptr;
    const TSourceBytes bytes = FSourceOfBytes(component);
    if (!bytes.Data || bytes.Size != static_cast<size_t>(pushed.Size) ||
        Fingerprint(bytes.Data, bytes.Size) != pushed.Fingerprint->Value)
        return nullptr;
    return bytes.Data;
}

void TMeshBufferObject::PushData(TMeshBufferComponent component, const fmx::TVertexBuffer *buffer) {
    std::lock_guard lock(FLock);
    if (!buffer)
        return;
    GetComponent(component);
    switch (component) {
    case TMeshBufferComponent::Vertex:
    case TMeshBufferComponent::All:
        PushData(component, buffer->Buffer(), buffer->Size());
        return;
    case TMeshBufferComponent::Indices:
        throw sys::Exception(bufferstrings::SPushIndexData);
    default:
        break;
    }
    if (!FTempMemStream)
        FTempMemStream = std::make_unique<sys::TMemoryStream>();
    FTempMemStream->SetSize(0);
    FTempMemStream->SetPosition(0);
    ExtractVertexAttribute(static_cast<fmx::TVertexFormat>(component), *buffer, *FTempMemStream);
    PushData(component, FTempMemStream->Memory(), FTempMemStream->Size());
}

std::unique_ptr<sys::TMemoryStream> TMeshBufferObject::Decompress(TMeshBufferComponent component) {
    std::lock_guard lock(FLock);
    sys::TStream *source = GetCompressed(component);
    if (!source)
        throw sys::EInvalidOperation(bufferstrings::SNotCompressed);
    source->SetPosition(0);
    sys::TZDecompressionStream inflater(*source);
    auto result = std::make_unique<sys::TMemoryStream>();
    std::vector<uint8_t> chunk(DecompressChunkSize);
    for (;;) {
        const int64_t n = inflater.Read(chunk.data(), DecompressChunkSize);
        if (n <= 0)
            break;
        result->WriteBuffer(chunk.data(), n);
    }
    result->SetPosition(0);
    return result;
}

TBufferObject *TMeshBufferObject::StaticComponent(TMeshBufferComponent component, const char *missingText) {
    if (!FStaticBuffer)
        throw sys::Exception(missingText);
    return FStaticBuffer->GetComponent(component);
}

int64_t TMeshBufferObject::BindStaticVertices() {
    std::lock_guard lock(FLock);
    return StaticComponent(TMeshBufferComponent::All, bufferstrings::SBindVerticesNoStatic)->Bind();
}

void TMeshBufferObject::UnbindStaticVertices() {
    std::lock_guard lock(FLock);
    StaticComponent(TMeshBufferComponent::All, bufferstrings::SUnbindVerticesNoStatic)->Unbind();
}

int64_t TMeshBufferObject::BindStaticIndices() {
    std::lock_guard lock(FLock);
    return StaticComponent(TMeshBufferComponent::Indices, bufferstrings::SBindIndicesNoStatic)->Bind();
}

void TMeshBufferObject::UnbindStaticIndices() {
    std::lock_guard lock(FLock);
    StaticComponent(TMeshBufferComponent::Indices, bufferstrings::SUnbindIndicesNoStatic)->Unbind();
}

void TMeshBufferObject::AssignBufferObject(const TMeshBufferObject &other) {
    if (&other == this)
        return;
    FKind = other.FKind;
    FLineWidth = other.FLineWidth;
    FComponents = other.FComponents;
    FCompressed = other.FCompressed;
    // An object that is its own static buffer (a mesh definition's) is shared through the buffers this one
    // now holds too: pointing at itself, this one outlives the other safely.
    FStaticShare = other.FStaticShare;
    FStaticBuffer = other.FStaticBuffer == &other ? this : other.FStaticBuffer;
}

std::shared_ptr<TMeshBufferObject> TMeshBufferObject::StaticGeometryOf(const TMeshBufferObject &source) {
    TMeshBufferObject *statics = source.FStaticBuffer;
    if (!statics)
        return nullptr;
    auto result = std::make_shared<TMeshBufferObject>();
    std::lock_guard lock(statics->FLock);
    result->AssignBufferObject(*statics);
    return result;
}

void TMeshBufferObject::SetVertexClasses(std::vector<std::shared_ptr<const TVertexClasses>> classes) {
    std::lock_guard lock(FLock);
    FVertexClasses = std::move(classes);
}

void TMeshBufferObject::Release() noexcept {
    FWelded.clear();
    FVertexClasses.clear();
    FPushed = {};
    for (auto &c : FComponents)
        c.reset();
    for (auto &c : FCompressed)
        c.reset();
}

void TMeshBufferObject::ClearAssignedBufferObject() {
    Release();
    FStaticBuffer = nullptr;
    FStaticShare.reset();
}

void TMeshBufferObject::ClearAll() {
    std::lock_guard lock(FLock);
    Release();
}

// --- Welded copies of the static geometry -----------------------------------------------------------------

namespace {

using TVertexBytes = TMeshBufferObject::TVertexBytes;

// Below this many vertices a second copy spares the shader too little to be worth its memory.
constexpr size_t kWeldMinimumVertices = 1024;
constexpr uint32_t kUnassigned = ~0u;

uint64_t HashKey(const uint8_t *vertex, const std::vector<TVertexBytes> &key) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const TVertexBytes &range : key) {
        const uint8_t *p = vertex + range.Offset;
        int i = 0;
        for (; i + 4 <= range.Size; i += 4) {
            uint32_t word;
            std::memcpy(&word, p + i, 4);
            h = (h ^ word) * 0x100000001b3ull;
        }
        for (; i < range.Size; ++i)
            h = (h ^ p[i]) * 0x100000001b3ull;
    }
    // The multiplications carry low bits upwards only, and coordinates on a regular grid end in zero bits:
    // the low bits the table uses get every bit mixed in.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
}

bool SameKey(const uint8_t *a, const uint8_t *b, const std::vector<TVertexBytes> &key) {
    for (const TVertexBytes &range : key)
        if (std::memcmp(a + range.Offset, b + range.Offset, static_cast<size_t>(range.Size)) != 0)
            return false;
    return true;
}

// The contents of a buffer, read back through its own binding.
std::vector<uint8_t> ReadBack(TBufferObject &buffer) {
    std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(buffer.Size(), 0)));
    buffer.Bind();
    glGetBufferSubData(static_cast<GLenum>(buffer.Target()), 0, static_cast<GLsizeiptr>(data.size()),
                       data.data());
    buffer.Unbind();
    return data;
}

// The index at `at` of an index buffer of `indexSize` bytes an index.
uint32_t IndexAt(const uint8_t *at, size_t indexSize) {
    if (indexSize == 2) {
        uint16_t v;
        std::memcpy(&v, at, 2);
        return v;
    }
    uint32_t i;
    std::memcpy(&i, at, 4);
    return i;
}

void PutIndex(uint8_t *at, size_t indexSize, uint32_t value) {
    if (indexSize == 2) {
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(at, &v, 2);
    } else {
        std::memcpy(at, &value, 4);
    }
}

// The range lies wholly inside one of the ranges.
bool Within(const TVertexBytes &range, const std::vector<TVertexBytes> &ranges) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const TVertexBytes &r) {
        return range.Offset >= r.Offset && range.Offset + range.Size <= r.Offset + r.Size;
    });
}

// The classes merge exactly the vertices a weld for `key` merges by their bytes.
bool ClassesServe(const TMeshBufferObject::TVertexClasses &classes, const std::vector<TVertexBytes> &key) {
    return std::all_of(key.begin(), key.end(), [&](const TVertexBytes &r) { return Within(r, classes.Alike); }) &&
           std::all_of(classes.Apart.begin(), classes.Apart.end(),
                       [&](const TVertexBytes &r) { return Within(r, key); });
}

// A new GL buffer of `size` bytes that its maker fills in place: mapped for writing, or where GL maps
// nothing a block of its own that GL copies when finished. Unmapped on every way out: a buffer left mapped
// could not be drawn or freed cleanly.
class TWritableBuffer {
public:
    TWritableBuffer(TBufferBindingTarget target, size_t size)
        : FBuffer(std::make_unique<TBufferObject>(TBufferUsage::StaticDraw, target)), FSize(size) {
        FBuffer->Bind();
        try {
            FBuffer->Push(nullptr, static_cast<int64_t>(size));
            FMapped = static_cast<uint8_t *>(FBuffer->SynchronizedMap(TBufferAccessMode::WriteOnly));
        } catch (...) {
            FBuffer->UnbindQuietly();
            throw;
        }
        FBuffer->Unbind();
        if (!FMapped)
            FOwn.reset(new uint8_t[size]);
    }
    ~TWritableBuffer() { Unmap(); }
    TWritableBuffer(const TWritableBuffer &) = delete;
    TWritableBuffer &operator=(const TWritableBuffer &) = delete;

    uint8_t *Bytes() const noexcept { return FMapped ? FMapped : FOwn.get(); }
    // The filled buffer; null when GL lost the contents while mapped.
    std::unique_ptr<TBufferObject> Finish() {
        if (FOwn) {
            FBuffer->Bind();
            FBuffer->Push(FOwn.get(), static_cast<int64_t>(FSize));
            FBuffer->Unbind();
            FOwn.reset();
        } else if (!Unmap()) {
            return nullptr;
        }
        return std::move(FBuffer);
    }

private:
    bool Unmap() noexcept {
        if (!FMapped)
            return true;
        FMapped = nullptr;
        const auto target = static_cast<GLenum>(FBuffer->Target());
        glBindBuffer(target, FBuffer->Handle());
        const bool whole = glUnmapBuffer(target) == GL_TRUE;
        glBindBuffer(target, 0);
        return whole;
    }

    std::unique_ptr<TBufferObject> FBuffer;
    size_t FSize;
    uint8_t *FMapped = nullptr;
    std::unique_ptr<uint8_t[]> FOwn;
};

// Fills the welded buffers of `weld` from the static vertices and indices, or leaves them empty when the
// vertices are too few, an index lies past them, or merging spares less than a quarter of them. The bytes
// come from `heldVertices` and `heldIndices` when given (the CPU copies of both buffers' whole contents),
// read back from the buffers otherwise. With `classes` (which serve the key and describe the held bytes)
// the vertices merge by class, to the same result.
void MakeWeld(TMeshBufferObject::TWeldedGeometry &weld, TBufferObject &vertices, TBufferObject &indices,
              const uint8_t *heldVertices, const uint8_t *heldIndices,
              const TMeshBufferObject::TVertexClasses *classes) {
    const auto stride = static_cast<size_t>(weld.VertexSize);
    const auto indexSize = static_cast<size_t>(weld.IndexSize);
    const size_t count = static_cast<size_t>(std::max<int64_t>(vertices.Size(), 0)) / stride;
    const size_t indexCount = static_cast<size_t>(std::max<int64_t>(indices.Size(), 0)) / indexSize;
    if (count < kWeldMinimumVertices || indexCount == 0)
        return;
    weld.PackedOffsets.clear();
    weld.PackedSize = 0;
    for (const TVertexBytes &range : weld.Key) {
        if (range.Offset < 0 || range.Size <= 0 || static_cast<size_t>(range.Offset + range.Size) > stride)
            return;
        weld.PackedOffsets.push_back(weld.PackedSize);
        weld.PackedSize += range.Size;
    }
    std::vector<uint8_t> readVertices, readIndices;
    if (!heldVertices) {
        readVertices = ReadBack(vertices);
        if (readVertices.size() < count * stride)
            return;
        heldVertices = readVertices.data();
    }
    if (!heldIndices) {
        readIndices = ReadBack(indices);
        if (readIndices.size() < indexCount * indexSize)
            return;
        heldIndices = readIndices.data();
    }
    const uint8_t *const source = heldVertices;
    // The renumbered indices go straight into the GL buffer that keeps them, mapped for writing, rather
    // than into a block of their own that GL then copies: for a large mesh that is megabytes of fresh
    // memory fewer. Where GL maps nothing they go into a block of their own. Every renumbered index is
    // written before it is read: neither needs clearing.
    const size_t orderSize = indexCount * indexSize;
    TWritableBuffer indexBuffer(TBufferBindingTarget::ElementArray, orderSize);
    uint8_t *const order = indexBuffer.Bytes();
    // The first vertex of each merged one, in the order the indices first reach them, which keeps
    // neighbours close.
    std::vector<uint32_t> first;
    size_t referenced = 0;
    if (classes) {
        // Each class is numbered when the indices first reach one of its vertices; the vertices reached are
        // counted once each, by a bit of their own.
        std::vector<uint32_t> number(classes->Count, kUnassigned);
        std::vector<uint64_t> reached((count + 63) / 64, 0);
        first.reserve(std::min<size_t>(classes->Count, count));
        for (size_t k = 0; k < indexCount; ++k) {
            const uint32_t i = IndexAt(heldIndices + k * indexSize, indexSize);
            if (i >= count)
                return;
            uint64_t &bits = reached[i >> 6];
            if (!(bits & (uint64_t{1} << (i & 63)))) {
                bits |= uint64_t{1} << (i & 63);
                ++referenced;
            }
            const uint32_t c = classes->ClassOf[i];
            if (c >= classes->Count)
                return;
            if (number[c] == kUnassigned) {
                number[c] = static_cast<uint32_t>(first.size());
                first.push_back(i);
            }
            PutIndex(order + k * indexSize, indexSize, number[c]);
        }
    } else {
        // The table holds the first vertex of each merged one, by which the others are compared. It starts
        // with room for a quarter of the vertices, about what a mesh worth welding keeps (a smaller table is
        // less fresh memory and stays in the caches), and doubles whenever it is half full.
        std::size_t tableSize = 1024;
        while (tableSize < count / 2)
            tableSize <<= 1;
        std::vector<uint32_t> table(tableSize, kUnassigned), remap(count, kUnassigned);
        first.reserve(tableSize / 2);
        const auto place = [&](uint32_t vertex) -> uint32_t & {
            size_t slot = HashKey(source + vertex * stride, weld.Key) & (tableSize - 1);
            while (table[slot] != kUnassigned)
                slot = (slot + 1) & (tableSize - 1);
            return table[slot];
        };
        for (size_t k = 0; k < indexCount; ++k) {
            const uint32_t i = IndexAt(heldIndices + k * indexSize, indexSize);
            if (i >= count)
                return;
            if (remap[i] == kUnassigned) {
                ++referenced;
                const uint8_t *vertex = source + i * stride;
                for (size_t slot = HashKey(vertex, weld.Key) & (tableSize - 1);;
                     slot = (slot + 1) & (tableSize - 1)) {
                    if (table[slot] == kUnassigned) {
                        table[slot] = i;
                        remap[i] = static_cast<uint32_t>(first.size());
                        first.push_back(i);
                        if (first.size() * 2 > tableSize) {
                            tableSize *= 2;
                            table.assign(tableSize, kUnassigned);
                            for (const uint32_t kept : first)
                                place(kept) = kept;
                        }
                        break;
                    }
                    if (SameKey(source + table[slot] * stride, vertex, weld.Key)) {
                        remap[i] = remap[table[slot]];
                        break;
                    }
                }
            }
            PutIndex(order + k * indexSize, indexSize, remap[i]);
        }
    }
    if (first.size() * 4 > referenced * 3)
        return;
    const auto packedSize = static_cast<size_t>(weld.PackedSize);
    // The merged vertices go straight into their GL buffer too; every byte of every one is written here.
    TWritableBuffer vertexBuffer(TBufferBindingTarget::_Array, first.size() * packedSize);
    uint8_t *const merged = vertexBuffer.Bytes();
    for (size_t m = 0; m < first.size(); ++m)
        for (size_t r = 0; r < weld.Key.size(); ++r)
            std::memcpy(merged + m * packedSize + static_cast<size_t>(weld.PackedOffsets[r]),
                        source + first[m] * stride + static_cast<size_t>(weld.Key[r].Offset),
                        static_cast<size_t>(weld.Key[r].Size));
    // Contents lost while mapped (the display changed mode) leave the static buffers to draw.
    std::unique_ptr<TBufferObject> vertexObject = vertexBuffer.Finish(), indexObject = indexBuffer.Finish();
    if (!vertexObject || !indexObject)
        return;
    weld.Vertices = std::move(vertexObject);
    weld.Indices = std::move(indexObject);
    weld.ByClasses = classes != nullptr;
}

} // namespace

TMeshBufferObject::TWeldedGeometry *
TMeshBufferObject::WeldedStaticGeometry(const std::vector<TVertexBytes> &key, int vertexSize, int indexSize) {
    return FStaticBuffer ? FStaticBuffer->Weld(key, vertexSize, indexSize) : nullptr;
}

TMeshBufferObject::TWeldedGeometry *TMeshBufferObject::Weld(const std::vector<TVertexBytes> &key,
                                                            int vertexSize, int indexSize) {
    std::lock_guard lock(FLock);
    const std::shared_ptr<TBufferObject> &vertices = FComponents[Index(TMeshBufferComponent::All)];
    const std::shared_ptr<TBufferObject> &indices = FComponents[Index(TMeshBufferComponent::Indices)];
    if (!vertices || !indices || vertices->Lost() || indices->Lost() || vertices->Binded() ||
        indices->Binded() || vertexSize <= 0 || (indexSize != 2 && indexSize != 4) || key.empty())
        return nullptr;
    // Copies of contents that changed since are of no use to any draw.
    std::erase_if(FWelded, [&](const std::unique_ptr<TWeldedGeometry> &w) {
        return w->SourceVertices.lock() != vertices || w->SourceIndices.lock() != indices ||
               w->VerticesVersion != vertices->Version() || w->IndicesVersion != indices->Version();
    });
    auto found = std::find_if(FWelded.begin(), FWelded.end(), [&](const std::unique_ptr<TWeldedGeometry> &w) {
        return w->Key == key && w->VertexSize == vertexSize && w->IndexSize == indexSize;
    });
    if (found == FWelded.end()) {
        auto weld = std::make_unique<TWeldedGeometry>();
        weld->Key = key;
        weld->VertexSize = vertexSize;
        weld->IndexSize = indexSize;
        weld->SourceVertices = vertices;
        weld->SourceIndices = indices;
        weld->VerticesVersion = vertices->Version();
        weld->IndicesVersion = indices->Version();
        // Bytes of a push GL has not been given yet are exactly what the buffer holds.
        const auto held = [this](TMeshBufferComponent component, TBufferObject &buffer) {
            const uint8_t *pending = buffer.PendingBytes();
            return pending ? pending : SourceMatchingBuffer(component, buffer);
        };
        const uint8_t *heldVertices = held(TMeshBufferComponent::All, *vertices);
        const uint8_t *heldIndices = held(TMeshBufferComponent::Indices, *indices);
        // The maker's classes serve only the very bytes they were given with; others are of no further use.
        std::erase_if(FVertexClasses, [&](const std::shared_ptr<const TVertexClasses> &c) {
            return !heldVertices || c->Vertices.get() != heldVertices || c->VertexSize != vertexSize ||
                   c->ClassOf.size() != static_cast<size_t>(vertices->Size() / vertexSize);
        });
        const TVertexClasses *classes = nullptr;
        for (const auto &c : FVertexClasses)
            if (ClassesServe(*c, key)) {
                classes = c.get();
                break;
            }
        try {
            MakeWeld(*weld, *vertices, *indices, heldVertices, heldIndices, classes);
        } catch (...) {
            // The static buffers draw as they are; their binds are given back.
            vertices->UnbindQuietly();
            indices->UnbindQuietly();
            weld->Vertices.reset();
            weld->Indices.reset();
        }
        // A few sets of read bytes per mesh at most (a main and a shadow material, say).
        constexpr size_t kKept = 4;
        if (FWelded.size() >= kKept)
            FWelded.pop_back();
        found = FWelded.insert(FWelded.begin(), std::move(weld));
    }
    return (*found)->Vertices ? found->get() : nullptr;
}

// --- Attribute extraction ------------------------------------------------------------------------------

namespace {

using fmx::TVertexFormat;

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

int PackedAttributeSize(TVertexFormat format) noexcept {
    const int f = Ordinal(format);
    if (f >= Ordinal(TVertexFormat::Color0) && f <= Ordinal(TVertexFormat::ColorF3))
        return 4;
    if (f > Ordinal(TVertexFormat::Tangent))
        return 0;
    return fmx::VertexFormatSize(format);
}

void ExtractVertexAttribute(TVertexFormat format, const fmx::TVertexBuffer &buffer,
                            sys::TMemoryStream &stream) {
    const int size = PackedAttributeSize(format);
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
