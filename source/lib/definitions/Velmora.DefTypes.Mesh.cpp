// The mesh definition store: sources and formats, adding vertices and indices, the cached bounding box,
// transformation fields, the material reference and the static GPU buffer with its main-thread hand-over.
#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "lib/definitions/Velmora.DefTypes.h"
#include "lib/utils/Velmora.DefTypes.Utils.h"
#include "lib/utils/Velmora.Utils.Vectors.h"
#include "platform/sys/Format.h"
#include "platform/sys/Threads.h"

#include <mutex>

namespace velmora {

using fmx::TVertexFormat;

// Shared between the definition and the steps it queued: the definition clears `Def` when it goes, so a step
// that runs later finds nothing to do. The lock keeps a step and the destructor from overlapping.
struct TCustomMeshDef::TQueueGuard {
    // Held for the whole run of a step, so the destructor waits for a running step to end.
    std::mutex Lock;
    // Written under the lock once steps have been queued; null means the definition is gone.
    TCustomMeshDef *Def = nullptr;
};

namespace {

// Both sources exist and hold at least one element.
bool HasGeometry(const fmx::TVertexBuffer *vertices, const fmx::TIndexBuffer *indices) {
    // The null tests come first, so either source may be missing. A source that was created but
    // never filled counts as no geometry.
    return vertices && indices && vertices->Length() > 0 && indices->Length() > 0;
}

// GL is given the bytes when a use of them first needs them there: many draws use a welded copy made from
// the bytes on the CPU and never bind the whole buffers. Until then the buffers hold shares of the sources'
// bytes as they are now, which no later change, replacement or release of the sources reaches.
void PushGeometry(TMeshBufferObject &buffer, const fmx::TVertexBuffer *vertices,
                  const fmx::TIndexBuffer *indices) {
    // The component All carries the vertex bytes here. The byte reader set up in QueueBuildStep
    // answers All the same way, and the two must agree.
    buffer.PushShared(TMeshBufferComponent::All, vertices->ShareBuffer(), vertices->Size());
    buffer.PushShared(TMeshBufferComponent::Indices, indices->ShareBuffer(), indices->Size());
}

// Member n of a run of formats (TexCoord0 + 2 is TexCoord2).
TVertexFormat Nth(TVertexFormat first, size_t n) {
    // This relies on the members of a run standing next to each other in the enumeration.
    return static_cast<TVertexFormat>(static_cast<size_t>(first) + n);
}

// `index` and `count` select a range inside an array of `size` elements.
void CheckRange(int index, int count, size_t size, const char *text) {
    // The signs are tested first because a negative number would become huge as size_t. The end
    // may equal the size: with 10 elements, index 8 and count 2 pass, while count 3 throws.
    if (index < 0 || count < 0 || static_cast<size_t>(index) + static_cast<size_t>(count) > size)
        throw sys::EArgumentOutOfRangeException(text);
}

} // namespace

void TCustomMeshDef::CheckIndices() const {
    CheckIndices(GetIndexSource(), GetVertexSource());
}

void TCustomMeshDef::CheckIndices(const fmx::TIndexBuffer *indices, const fmx::TVertexBuffer *vertices) const {
    if (!indices)
        return;
    // Missing vertices count as zero, so any index at all is then out of range. With 4 vertices
    // the indices 0 to 3 pass and 4 throws.
    const int vertexCount = vertices ? vertices->Length() : 0;
    // The index is widened to 64 bits so that a large unsigned value is not taken for a negative
    // one. The first bad index ends the check, and the message names its value and its position.
    for (int i = 0; i < indices->Length(); ++i)
        if (const uint32_t index = indices->Indices(i); static_cast<int64_t>(index) >= vertexCount)
            throw sys::EArgumentOutOfRangeException(
                sys::Format(deftexts::SMeshIndexPastVertices, index, i, vertexCount, FId));
}

// The quiet form of CheckIndices for steps that run later: they skip their work instead of
// throwing where the caller who changed the indices can no longer catch it.
bool TCustomMeshDef::IndicesInRange() const noexcept {
    try {
        CheckIndices();
        return true;
    } catch (...) {
        return false;
    }
}

void TCustomMeshDef::CheckNewIndices(const fmx::TIndexBuffer &indices) const {
    // Indices may come before their vertices; those are checked when the geometry is handed to a draw.
    const fmx::TVertexBuffer *vertices = GetVertexSource();
    // Callers run this before they release the old index source, so refused indices leave the
    // definition as it was.
    if (vertices && vertices->Length() > 0)
        CheckIndices(&indices, vertices);
}

TCustomMeshDef::TCustomMeshDef(TMeshDef *owner) {
    DoSetOwner(owner);
}

TCustomMeshDef::~TCustomMeshDef() {
    // This comes before anything is released. A running step finishes first, and a later one finds
    // Def null. A step must therefore never destroy its own definition: the destructor would wait
    // for a lock that the step itself holds.
    if (FQueueGuard) {
        std::lock_guard lock(FQueueGuard->Lock);
        FQueueGuard->Def = nullptr;
    }
    // Borrowed sources must be forgotten before the two release calls below, which would otherwise
    // have to tell them from owned ones. After this call the pointers are either null or owned.
    UnlinkMeshBuffer();
    FBufferObject.reset();
    FMaterial.reset();
    ReleaseIndexSource();
    ReleaseVertexSource();
    FOwner = nullptr;
}

// Queues work that needs the main thread and may outlive the definition. The step is handed the
// definition when it runs and should read its state then, not capture it beforehand.
void TCustomMeshDef::QueueMainThreadStep(std::function<void(TCustomMeshDef &)> step) {
    // The guard is made on first use, so a definition that never queues anything carries none.
    if (!FQueueGuard) {
        FQueueGuard = std::make_shared<TQueueGuard>();
        FQueueGuard->Def = this;
    }
    // The queue holds the guard weakly: once the definition has let go of it, the step ends
    // without locking anything.
    std::weak_ptr<TQueueGuard> weak = FQueueGuard;
    sys::TThread::Queue(nullptr, [weak, step = std::move(step)] {
        const std::shared_ptr<TQueueGuard> guard = weak.lock();
        if (!guard)
            return;
        std::lock_guard lock(guard->Lock);
        if (guard->Def)
            step(*guard->Def);
    });
}

// Deletes the source only when the definition owns it; a linked one belongs to the lender. The
// pointer is cleared either way, so calling this twice does no harm.
void TCustomMeshDef::ReleaseVertexSource() noexcept {
    if (!FBuffersLinked)
        delete FVertexSource;
    FVertexSource = nullptr;
}

void TCustomMeshDef::ReleaseIndexSource() noexcept {
    if (!FBuffersLinked)
        delete FIndexSource;
    FIndexSource = nullptr;
}

// No owner gives null, but an owner of another class raises EInvalidCast instead of passing for
// none.
TMeshDef *TCustomMeshDef::GetOwner() const {
    if (!FOwner)
        return nullptr;
    auto *owner = dynamic_cast<TMeshDef *>(FOwner);
    if (!owner)
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    return owner;
}

void TCustomMeshDef::SetOwner(TMeshDef *value) {
    DoSetOwner(value);
}

fmx::TVertexBuffer *TCustomMeshDef::GetVertexSource() const {
    return FVertexSource;
}

fmx::TIndexBuffer *TCustomMeshDef::GetIndexSource() const {
    return FIndexSource;
}

// Replaces the source with an empty one. The format is remembered, because SetVertices(nullptr)
// builds its empty buffer from it.
void TCustomMeshDef::CreateVertexSource(fmx::TVertexFormats format) {
    ReleaseVertexSource();
    FVertexFormat = format;
    FVertexSource = new fmx::TVertexBuffer(format, 0);
}

void TCustomMeshDef::CreateIndexSource(fmx::TIndexFormat format) {
    ReleaseIndexSource();
    FIndexFormat = format;
    FIndexSource = new fmx::TIndexBuffer(0, format);
}

void TCustomMeshDef::SetVertices(const fmx::TVertexBuffer *vertices) {
    // The copy is complete before the old source goes. The caller may therefore pass this
    // definition's own source, and a failed copy leaves the old vertices in place. Null gives an
    // empty source, not a missing one.
    auto source = std::make_unique<fmx::TVertexBuffer>(vertices ? vertices->Format() : FVertexFormat, 0);
    if (vertices)
        source->Assign(*vertices);
    ReleaseVertexSource();
    FVertexSource = source.release();
}

void TCustomMeshDef::SetIndices(const fmx::TIndexBuffer *indices) {
    auto source = std::make_unique<fmx::TIndexBuffer>(0, indices ? indices->Format() : FIndexFormat);
    if (indices)
        source->Assign(*indices);
    // Checked between copying and releasing, so a throw destroys only the copy and keeps the old
    // indices.
    CheckNewIndices(*source);
    ReleaseIndexSource();
    FIndexSource = source.release();
}

void TCustomMeshDef::TakeVertices(fmx::TVertexBuffer &&vertices) {
    // Moves the contents out of the caller's buffer instead of copying them, which spares a second
    // copy of a large mesh.
    auto source = std::make_unique<fmx::TVertexBuffer>(std::move(vertices));
    ReleaseVertexSource();
    FVertexSource = source.release();
}

void TCustomMeshDef::TakeIndices(fmx::TIndexBuffer &&indices) {
    // The check precedes the move, so refused indices are still whole in the caller's buffer.
    CheckNewIndices(indices);
    auto source = std::make_unique<fmx::TIndexBuffer>(std::move(indices));
    ReleaseIndexSource();
    FIndexSource = source.release();
}

// Positions, normals, binormals and tangents are always included; texture and colour sets follow
// what the vertex carries, up to four of each. Two texture sets and one colour give TexCoord0,
// TexCoord1 and ColorF0. Null leaves the format alone.
void TCustomMeshDef::SetVertexFormatByVertexData(const TVertexData *vertex) {
    if (!vertex)
        return;
    fmx::TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal,
                               TVertexFormat::Tangent};
    for (size_t i = 0; i < std::min<size_t>(vertex->TexCoords.size(), 4); ++i)
        format.Include(Nth(TVertexFormat::TexCoord0, i));
    for (size_t i = 0; i < std::min<size_t>(vertex->Colors.size(), 4); ++i)
        format.Include(Nth(TVertexFormat::ColorF0, i));
    FVertexFormat = format;
}

void TCustomMeshDef::AddVertices(const std::vector<TVertexData> &vertices, int index, int count) {
    // A bad range throws before the old vertices are released. An empty array skips the check and
    // simply clears the source, whatever the index and count say.
    if (!vertices.empty())
        CheckRange(index, count, vertices.size(), deftexts::SVertexRangeBeyondArray);
    ReleaseVertexSource();
    if (vertices.empty())
        return;
    // The first element of the array decides the format for all vertices, even when the range
    // starts later.
    SetVertexFormatByVertexData(&vertices.front());
    FVertexSource = new fmx::TVertexBuffer(FVertexFormat, count);
    fmx::TVertexBuffer &target = *FVertexSource;
    for (int t = 0; t < count; ++t) {
        const TVertexData &v = vertices[static_cast<size_t>(index + t)];
        target.SetVertices(t, v.Position);
        target.SetNormals(t, v.Normal);
        target.SetBiNormals(t, v.Binormal);
        target.SetTangents(t, v.Tangent);
        // A later vertex may carry more sets than the first one asked for: those have no slot and are
        // dropped.
        for (size_t j = 0; j < std::min<size_t>(v.TexCoords.size(), 4); ++j)
            if (target.Has(Nth(TVertexFormat::TexCoord0, j)))
                target.SetTexCoord(static_cast<int>(j), t, v.TexCoords[j]);
        for (size_t k = 0; k < std::min<size_t>(v.Colors.size(), 4); ++k)
            if (target.Has(Nth(TVertexFormat::ColorF0, k)))
                target.SetColor(static_cast<int>(k), t, v.Colors[k].ToAlphaColor());
    }
}

void TCustomMeshDef::AddIndices(const std::vector<uint32_t> &indices, int index, int count,
                                uint32_t /*offset*/) {
    // Plain indices are copied unchanged; only the triangle overload below subtracts an offset.
    CheckRange(index, count, indices.size(), deftexts::SIndexRangeBeyondArray);
    auto source = std::make_unique<fmx::TIndexBuffer>(count, FIndexFormat);
    for (int i = 0; i < count; ++i)
        source->SetIndices(i, indices[static_cast<size_t>(index + i)]);
    CheckNewIndices(*source);
    ReleaseIndexSource();
    FIndexSource = source.release();
}

// Flattens triangles into single indices and rebases them, for a part whose vertices were cut from
// a larger list. With offset 100, triangle 2 holding 100, 101, 102 fills slots 6, 7 and 8 with 0,
// 1 and 2.
void TCustomMeshDef::AddIndices(const std::vector<TTriangleIndex> &triangles, int index, int count,
                                uint32_t offset) {
    CheckRange(index, count, triangles.size(), deftexts::SIndexRangeBeyondArray);
    // The index count must fit an int. The product is formed in 64 bits so the test itself cannot
    // overflow: 715827882 triangles pass and one more throws.
    if (static_cast<int64_t>(count) * 3 > INT32_MAX)
        throw sys::EArgumentOutOfRangeException(deftexts::SIndexRangeBeyondArray);
    auto source = std::make_unique<fmx::TIndexBuffer>(count * 3, FIndexFormat);
    for (int t = 0; t < count; ++t) {
        const TTriangleIndex &triangle = triangles[static_cast<size_t>(index + t)];
        for (int c = 0; c < 3; ++c) {
            const uint32_t value = triangle[static_cast<size_t>(c)];
            // Unsigned arithmetic would wrap to a huge index that every consumer then reads out of range.
            if (value < offset)
                throw sys::EArgumentOutOfRangeException(
                    sys::Format(deftexts::SIndexBelowOffset, value, offset));
            source->SetIndices(t * 3 + c, value - offset);
        }
    }
    // The indices are checked after rebasing, since only the rebased values refer to this
    // definition's own vertices.
    CheckNewIndices(*source);
    ReleaseIndexSource();
    FIndexSource = source.release();
}

// The positions are as stored, without FTransform; a missing source gives an empty list.
std::vector<fmx::TPoint3D> TCustomMeshDef::GetVertexPositions() const {
    std::vector<fmx::TPoint3D> result;
    const fmx::TVertexBuffer *source = GetVertexSource();
    if (!source)
        return result;
    result.reserve(static_cast<size_t>(source->Length()));
    for (int i = 0; i < source->Length(); ++i)
        result.push_back(source->Vertices(i));
    return result;
}

void TCustomMeshDef::AddVertexIndexMap(const TVertexIndexMap &map) {
    FVertexIndexMap.Assign(&map);
}

// Takes ownership and drops the previous reference; passing null leaves the mesh without a
// material.
void TCustomMeshDef::SetMaterial(std::unique_ptr<TMaterialRefDef> value) {
    FMaterial = std::move(value);
}

// Null is ignored here, so clearing the material takes SetMaterial. The id is stored along with
// the pointer, and an existing reference object is reused.
void TCustomMeshDef::SetMaterialReference(TMaterialDef *material) {
    if (!material)
        return;
    if (!FMaterial)
        FMaterial = std::make_unique<TMaterialRefDef>();
    FMaterial->SetId(material->Id());
    FMaterial->SetReference(material);
}

std::string TCustomMeshDef::GetQualifiedComponentName() const {
    std::string name = GetValidatedQualifiedComponentName(nullptr, FId);
    // The suffix keeps copies that share an id apart: the second copy's name ends in "_Copy2".
    if (FCopyCount > 0)
        name += "_Copy" + std::to_string(FCopyCount);
    return name;
}

void TCustomMeshDef::ApplyTransformation(const fmx::TMatrix3D &matrix) {
    // Points are multiplied from the left, as in GetBoundingBox, so the new matrix takes effect
    // after the transformation already held.
    FTransform = FTransform * matrix;
}

fmx::TMatrix3D TCustomMeshDef::GetAbsoluteTransformation() const {
    if (const TMeshDef *owner = GetOwner())
        return owner->GetAbsoluteTransformation() * FTransform;
    return FTransform;
}

// Call this after changing the vertices or FTransform. The methods here that do so leave the
// cached box as it is, and GetBoundingBox would go on returning the old one.
void TCustomMeshDef::BoundingBoxChanged() {
    FBoundingBoxUpdateNeeded = true;
    GetBoundingBox();
}

fmx::TBoundingBox TCustomMeshDef::GetBoundingBox() {
    if (!FBoundingBoxUpdateNeeded)
        return FBoundingBox;
    FBoundingBoxUpdateNeeded = false;
    const fmx::TVertexBuffer *source = GetVertexSource();
    // Without vertices both boxes are reset, so no box of earlier geometry remains.
    if (!source || source->Size() == 0) {
        FBoundingBox = fmx::TBoundingBox();
        FUntransformedBoundingBox = fmx::TBoundingBox();
        return FBoundingBox;
    }
    // Both boxes start from the first vertex, not from zero, which would pull the origin in: x
    // values 5 and 7 give 5 to 7, not 0 to 7. Each vertex is transformed separately, because
    // transforming the raw box's corners could give a larger box than the mesh needs.
    fmx::TPoint3D low = source->Vertices(0) * FTransform, rawLow = source->Vertices(0);
    fmx::TPoint3D high = low, rawHigh = rawLow;
    for (int i = 1; i < source->Length(); ++i) {
        const fmx::TPoint3D raw = source->Vertices(i);
        const fmx::TPoint3D p = raw * FTransform;
        low = Min(low, p);
        high = Max(high, p);
        rawLow = Min(rawLow, raw);
        rawHigh = Max(rawHigh, raw);
    }
    FBoundingBox = fmx::TBoundingBox(low, high).Normalize();
    FUntransformedBoundingBox = fmx::TBoundingBox(rawLow, rawHigh).Normalize();
    return FBoundingBox;
}

fmx::TBoundingBox TCustomMeshDef::GetUntransformedBoundingBox() {
    // Called for its side effect: it refreshes both boxes together when they are out of date.
    GetBoundingBox();
    return FUntransformedBoundingBox;
}

// Switching on takes effect in two stages: the flag is set now, but the buffer exists only after
// the queued step has run. Switching off drops the buffer at once.
void TCustomMeshDef::SetIsStatic(bool value) {
    if (!value) {
        FBufferObject.reset();
        FIsStatic = false;
        return;
    }
    if (FIsStatic && FBufferObject)
        return;
    // The kind is read now because the old buffer will be gone when the new one is built; without
    // a buffer, triangles are assumed.
    const fmx::TPrimitivesKind kind = FBufferObject ? FBufferObject->Kind() : fmx::TPrimitivesKind::Triangles;
    if (FBufferObject)
        QueueMainThreadStep([](TCustomMeshDef &def) { def.FBufferObject.reset(); });
    // An empty mesh leaves the flag as it was, so geometry has to be supplied before the mesh is
    // made static.
    if (!HasGeometry(GetVertexSource(), GetIndexSource()))
        return;
    // Throws to the caller before the flag changes or a build is queued.
    CheckIndices();
    FIsStatic = true;
    QueueBuildStep(kind);
}

void TCustomMeshDef::QueueBuildStep(fmx::TPrimitivesKind kind) {
    QueueMainThreadStep([kind](TCustomMeshDef &def) {
        // The step reads the sources as they are when it runs; indices changed since past the vertices build
        // nothing (the hand-over raised for them, or the next one does).
        if (!HasGeometry(def.GetVertexSource(), def.GetIndexSource()) || !def.IndicesInRange())
            return;
        auto buffer = std::make_unique<TMeshBufferObject>(nullptr);
        buffer->SetKind(kind);
        // A welded copy for a draw is made from the sources still held here, not read back from the GPU.
        // Never waits for the definition: a definition busy elsewhere (or gone) answers nothing.
        buffer->SetSourceOfBytes([weak = std::weak_ptr<TQueueGuard>(def.FQueueGuard)](
                                     TMeshBufferComponent component) -> TMeshBufferObject::TSourceBytes {
            // The weak reference matters because the reader is stored in the buffer: it must not
            // keep the guard alive or reach a definition that has been destroyed.
            const std::shared_ptr<TQueueGuard> guard = weak.lock();
            if (!guard)
                return {};
            std::unique_lock lock(guard->Lock, std::try_to_lock);
            if (!lock.owns_lock() || !guard->Def)
                return {};
            if (component == TMeshBufferComponent::All) {
                const fmx::TVertexBuffer *vertices = guard->Def->GetVertexSource();
                return vertices ? TMeshBufferObject::TSourceBytes{vertices->Buffer(),
                                                                  static_cast<size_t>(vertices->Size())}
                                : TMeshBufferObject::TSourceBytes{};
            }
            const fmx::TIndexBuffer *indices = guard->Def->GetIndexSource();
            return indices ? TMeshBufferObject::TSourceBytes{indices->Buffer(), static_cast<size_t>(indices->Size())}
                           : TMeshBufferObject::TSourceBytes{};
        });
        PushGeometry(*buffer, def.GetVertexSource(), def.GetIndexSource());
        // The buffer serves as its own static buffer. Moving the unique_ptr afterwards does not
        // change the object's address, so this pointer stays valid.
        buffer->SetStaticBuffer(buffer.get());
        // Stored last, so the definition never shows a buffer that is only partly set up.
        def.FBufferObject = std::move(buffer);
    });
}

// Hands changed sources to the existing buffer object and keeps that object, unlike
// UpdateMeshBuffer. While a first build is still queued there is nothing to refresh, and that step
// will read the current sources anyway.
void TCustomMeshDef::RefreshMeshBuffer(bool async) {
    if (!FIsStatic || !FBufferObject || !HasGeometry(GetVertexSource(), GetIndexSource()))
        return;
    // This check reports bad indices to the caller; the one inside the step only skips.
    CheckIndices();
    const auto push = [](TCustomMeshDef &def) {
        // The sources may have been emptied or changed between the hand-over and the step.
        if (def.FBufferObject && HasGeometry(def.GetVertexSource(), def.GetIndexSource()) && def.IndicesInRange())
            PushGeometry(*def.FBufferObject, def.GetVertexSource(), def.GetIndexSource());
    };
    // Without async the push runs at once on the calling thread.
    if (async)
        QueueMainThreadStep(push);
    else
        push(*this);
}

// Refills the same buffer object once its contents are lost. It works directly, without the queue,
// and does nothing for a buffer that is still intact.
void TCustomMeshDef::RestoreLostMeshBuffer() {
    if (FBufferObject && FBufferObject->Lost() && HasGeometry(GetVertexSource(), GetIndexSource())) {
        CheckIndices();
        PushGeometry(*FBufferObject, GetVertexSource(), GetIndexSource());
    }
}

void TCustomMeshDef::UpdateMeshBuffer() {
    // Must come before the reset, which would lose the kind.
    const fmx::TPrimitivesKind kind = FBufferObject ? FBufferObject->Kind() : fmx::TPrimitivesKind::Triangles;
    // The old buffer goes at once, so the definition has none until the queued build has run. A
    // mesh that is not static stops after this.
    FBufferObject.reset();
    if (!FIsStatic || !HasGeometry(GetVertexSource(), GetIndexSource()))
        return;
    CheckIndices();
    QueueBuildStep(kind);
}

// Shows another owner's geometry without copying it. The vertices and indices stay the caller's
// and must remain alive until UnlinkMeshBuffer, another link or the destructor lets go of them.
void TCustomMeshDef::LinkMeshBuffer(const TMeshBufferObject &bufferObject, fmx::TVertexBuffer *vertices,
                                    fmx::TIndexBuffer *indices) {
    UnlinkMeshBuffer();
    // Taking the borrowed references over owned ones would lose the owned ones for good.
    FBufferObject.reset();
    ReleaseVertexSource();
    ReleaseIndexSource();
    // Set only after the releases above: with the flag already on, they would skip the delete and
    // leak the sources owned so far.
    FBuffersLinked = true;
    FBufferObject = std::make_unique<TMeshBufferObject>(nullptr);
    FBufferObject->AssignBufferObject(bufferObject);
    FVertexSource = vertices;
    FIndexSource = indices;
    FIsStatic = true;
}

void TCustomMeshDef::UnlinkMeshBuffer() {
    // Without a link the sources are the definition's own and must survive this call.
    if (!FBuffersLinked)
        return;
    if (FBufferObject)
        FBufferObject->ClearAssignedBufferObject();
    FBufferObject.reset();
    // Cleared without deleting, since the lender still owns both. The definition is left without
    // geometry until new sources are set.
    FVertexSource = nullptr;
    FIndexSource = nullptr;
    FBuffersLinked = false;
}

} // namespace velmora
