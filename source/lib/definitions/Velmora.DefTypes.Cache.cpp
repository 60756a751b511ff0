/*
 * Compresses vertex data with zlib and drives the baking of animations into stored frames.
 * CacheAnimations builds one driver for all chosen animations and passes it to each animation's
 * Cache. For each frame, Execute poses the model, refreshes the separate positions if there are
 * any, skins, and then stores the whole mesh tree. That order matters, since each step overwrites
 * or reads what the one before it left. Scope guards undo the preparation, stop the player and
 * restore the timer even when a frame throws.
 */
#include "lib/definitions/Velmora.DefTypes.Cache.h"

#include "lib/definitions/Velmora.DefTypes.Cache.Model.h"
#include "platform/fmx/core/AniThread.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Diagnostics.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"

#include "platform/sys/ZLib.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

namespace velmora {

namespace {

// The whole source from its start into a level-9 zlib stream; the stream is finished before the result is
// handed back, so a failure at the end of the data is raised rather than swallowed.
std::unique_ptr<sys::TMemoryStream> Deflate(const void *data, int64_t size) {
    auto target = std::make_unique<sys::TMemoryStream>();
    sys::TZCompressionStream zip(*target, sys::clMax);
    // Empty input skips the write, and finishing still closes the stream.
    if (size > 0)
        zip.WriteBuffer(data, size);
    zip.Finish();
    return target;
}

} // namespace

void TAnimationFrameCompression::SetSourceStream(const void *data, int64_t size, sys::TMemoryStream &stream) {
    if (size > 0)
        stream.WriteBuffer(data, size);
    // Rewinds to the very start, not to where the block began, so content already in the stream is
    // read first.
    stream.SetPosition(0);
}

std::unique_ptr<sys::TMemoryStream>
TAnimationFrameCompression::GetSourceStream(fmx::TVertexFormat format, const fmx::TVertexBuffer &buffer) {
    auto stream = std::make_unique<sys::TMemoryStream>();
    SetSourceStream(format, buffer, *stream);
    return stream;
}

std::unique_ptr<sys::TMemoryStream> TAnimationFrameCompression::GetSourceStream(const void *data,
                                                                                int64_t size) {
    auto stream = std::make_unique<sys::TMemoryStream>();
    SetSourceStream(data, size, *stream);
    return stream;
}

std::unique_ptr<sys::TMemoryStream> TAnimationFrameCompression::Compress(fmx::TVertexFormat format,
                                                                         const fmx::TVertexBuffer &buffer) {
    // The extracted attribute lives in a temporary stream that is needed only until the deflation
    // is done.
    const auto source = GetSourceStream(format, buffer);
    return Deflate(source->Memory(), source->Size());
}

std::unique_ptr<sys::TMemoryStream> TAnimationFrameCompression::Compress(const void *data, int64_t size) {
    return Deflate(data, size);
}

std::unique_ptr<sys::TMemoryStream> TAnimationFrameCompression::Decompress(sys::TMemoryStream &stream) {
    auto target = std::make_unique<sys::TMemoryStream>();
    sys::TZDecompressionStream unzip(stream);
    unzip.SetPosition(0);
    // The inflated size is not known beforehand, so the data pass through a fixed chunk until a
    // read returns nothing.
    std::vector<uint8_t> chunk(static_cast<size_t>(sys::TStream::MaxCopyBufferSize));
    for (int64_t read; (read = unzip.Read(chunk.data(), static_cast<int64_t>(chunk.size()))) > 0;)
        target->WriteBuffer(chunk.data(), read);
    target->SetPosition(0);
    return target;
}

// --- Position buffers of a bake ----------------------------------------------------------------------------

fmx::TVertexBuffer *TMeshVertexBuffers::Add(TMeshDef *mesh, std::unique_ptr<fmx::TVertexBuffer> buffer) {
    // Checked before the buffer is moved in: Find returns the first match, so a second entry could
    // never be reached.
    if (Find(mesh))
        throw sys::EListError(sys::texts::SDuplicateItem);
    FItems.emplace_back(mesh, std::move(buffer));
    // The pointer stays valid while the list grows, because the vector moves the owning pointers
    // and not the buffers.
    return FItems.back().second.get();
}

fmx::TVertexBuffer *TMeshVertexBuffers::Find(const TMeshDef *mesh) const noexcept {
    for (const auto &item : FItems)
        if (item.first == mesh)
            return item.second.get();
    return nullptr;
}

// --- The baking driver --------------------------------------------------------------------------------------

namespace {

// A function-local static is built on first use, so the factory is ready even for a call made
// during static initialisation. It is returned by reference so that SetModelFactory can replace
// it.
TAnimationCaching::TModelFactory &ModelFactory() {
    static TAnimationCaching::TModelFactory factory = [](TModelDef &def) -> fmx::TComponent * {
        return new TAnimationPreviewModel(nullptr, &def);
    };
    return factory;
}

// Runs the function when the scope ends, however it ends. While an exception is already on its way out, a
// second one raised by the function is dropped: the first one, the cause, is what the caller sees.
template <class F> class TFinally {
public:
    // The count taken here is compared at the end of the scope. A guard built at 0 that sees 1 is
    // being unwound by a new exception; one built at 1 that still sees 1 ends normally, and its
    // function may throw.
    explicit TFinally(F run) : FRun(std::move(run)), FUncaught(std::uncaught_exceptions()) {}
    TFinally(const TFinally &) = delete;
    TFinally &operator=(const TFinally &) = delete;
    // Destructors are noexcept by default, and without this an exception from the function would
    // end the program.
    ~TFinally() noexcept(false) {
        if (std::uncaught_exceptions() == FUncaught) {
            FRun();
            return;
        }
        try {
            FRun();
        } catch (...) {
        }
    }

private:
    F FRun;
    int FUncaught;
};

// A position-only copy of the mesh component's current vertices; null when it has none.
std::unique_ptr<fmx::TVertexBuffer> PositionsOf(const fmx::TVertexBuffer *vertices) {
    if (!vertices || vertices->Length() < 1)
        return nullptr;
    // Only the position attribute is allocated, so normals, colours and the like are left out of
    // the copy.
    auto positions = std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{fmx::TVertexFormat::Vertex},
                                                          vertices->Length());
    for (int i = 0; i < vertices->Length(); ++i)
        positions->SetVertices(i, vertices->Vertices(i));
    return positions;
}

// Walks the mesh tree and adds a buffer for each mesh that has both vertices and a definition. The
// others get no entry, and StoreFrame then turns to the component's own vertices. Two nodes
// sharing one definition make Add throw.
void AddPositionBuffers(IAnimatedMesh &mesh, TMeshVertexBuffers &buffers) {
    if (auto positions = PositionsOf(mesh.GetMeshVertices())) {
        TMeshDef *def = mesh.GetMeshDef();
        if (def)
            buffers.Add(def, std::move(positions));
    }
    for (int i = 0; i < mesh.ChildMeshCount(); ++i)
        if (IAnimatedMesh *child = mesh.ChildMesh(i))
            AddPositionBuffers(*child, buffers);
}

// The positions kept apart take the mesh components' current positions again: a keyed mesh animation moves
// the components' own vertices, which the skinning then writes over where it poses a mesh.
void RefreshPositionBuffers(IAnimatedMesh &mesh, TMeshVertexBuffers &buffers) {
    const fmx::TVertexBuffer *vertices = mesh.GetMeshVertices();
    fmx::TVertexBuffer *positions = buffers.Find(mesh.GetMeshDef());
    // Buffers of different lengths are left as they are, since the copy goes by vertex index.
    if (vertices && positions && vertices->Length() == positions->Length())
        for (int i = 0; i < vertices->Length(); ++i)
            positions->SetVertices(i, vertices->Vertices(i));
    for (int i = 0; i < mesh.ChildMeshCount(); ++i)
        if (IAnimatedMesh *child = mesh.ChildMesh(i))
            RefreshPositionBuffers(*child, buffers);
}

} // namespace

TAnimationCaching::TModelFactory TAnimationCaching::SetModelFactory(TModelFactory factory) {
    // The old factory is handed back so that a caller can put it in place again later. An empty
    // factory makes Setup throw when no model was given.
    TModelFactory previous = std::move(ModelFactory());
    ModelFactory() = std::move(factory);
    return previous;
}

TAnimationCaching::TAnimationCaching(TModelDef *def, TAnimationCachingFlags flags, fmx::TComponent *model)
    : fmx::TComponent(nullptr), FModelDef(def), FFlags(flags) {
    // A null model passes this test and leaves the choice to Setup; only a component of the wrong
    // kind is refused.
    if (model && !dynamic_cast<IAnimatedModel *>(model))
        throw sys::Exception(deftexts::SCachingModelInvalid);
    FModel = model;
    FAnimatedModel = dynamic_cast<IAnimatedModel *>(model);
    Setup();
}

TAnimationCaching::~TAnimationCaching() {
    // The position buffers go first, then the model, which is freed only if Setup built it.
    FMeshBuffers.reset();
    if (FIsModelTemp && FModel)
        FModel->Free();
}

void TAnimationCaching::Setup() {
    // A given model is used as it is. With neither model nor definition the driver stays without a
    // model, and Execute returns at once.
    if (FModel || !FModelDef)
        return;
    const TModelFactory &factory = ModelFactory();
    fmx::TComponent *model = factory ? factory(*FModelDef) : nullptr;
    auto *animated = dynamic_cast<IAnimatedModel *>(model);
    if (!animated) {
        // The factory's component belongs to the caller, so an unsuitable one is freed before the
        // throw. The fields are set only after this test, which keeps the destructor from freeing
        // it again.
        if (model)
            model->Free();
        throw sys::Exception(deftexts::SCachingModelInvalid);
    }
    FModel = model;
    FAnimatedModel = animated;
    FIsModelTemp = true;
}

void TAnimationCaching::Execute(TAnimationDef *animDef) {
    if (!FAnimatedModel || !animDef)
        return;
    FAnimDef = animDef;
    // Preparation comes before the frame count is read, and the limit is tested before the player
    // or timer is touched, so a refusal leaves nothing to restore.
    animDef->PrepareAnimationData();
    if (animDef->FrameCount() > TAnimationDef::MaxBakedFrames)
        throw sys::Exception(sys::Format(deftexts::STooManyFramesToBake, animDef->Id(), animDef->FrameCount(),
                                         TAnimationDef::MaxBakedFrames));
    FAnimation = FAnimatedModel->GetAnimation(animDef);
    // An animation the model does not know is left unbaked without an error.
    if (!FAnimation)
        return;
    FTotalTime = 0.0;
    FLastTime = 0.0;
    // Five frames over 2 seconds give a step of 2 / 4 = 0.5 and poses at 0, 0.5, 1, 1.5 and 2.
    const int32_t frameCount = animDef->FrameCount();
    // The first frame is posed at 0 and the last at the full duration; a single frame has no step.
    FFrameTime = frameCount > 1 ? animDef->Duration() / (frameCount - 1) : 0.0;

    FAnimation->Start();
    fmx::TAniThread *timer = fmx::TAnimationTimer::AniThread();
    // The earlier state is remembered so that a timer already paused stays paused afterwards.
    const bool timerWasEnabled = timer && timer->Enabled();
    if (timer)
        timer->SetEnabled(false);
    {
        // Fetches the timer again instead of keeping the pointer, and covers everything up to the
        // end of the block, handlers included.
        TFinally restore{[&] {
            FAnimation->Stop();
            if (fmx::TAniThread *t = fmx::TAnimationTimer::AniThread())
                t->SetEnabled(timerWasEnabled);
        }};
        if (OnBeginAnimation)
            OnBeginAnimation(animDef, FAnimation, TAnimationCachingState::Started);
        FFrameCycles = 0;
        const int64_t start = sys::TStopwatch::GetTimeStamp();
        DoPrepare(FAnimation);
        {
            // Set up once the preparation has succeeded and declared inside the restore guard's
            // scope, so the cleanup runs while the player is still started.
            TFinally cleanup{[&] { DoCleanup(FAnimation); }};
            FAnimation->ResetCaching();
            for (int32_t j = 0; j < frameCount; ++j) {
                BeginFrame(j, frameCount);
                // Declared after BeginFrame, so a handler that throws there stores nothing for the
                // frame. The frame is stored as the scope closes, after posing and skinning; if
                // one of those throws, EndFrame still runs and its own errors are dropped. The
                // counter rises only when EndFrame returns.
                TFinally endFrame{[&] {
                    FLastTime += FFrameTime;
                    EndFrame(j, frameCount);
                    ++FFrameCycles;
                }};
                FAnimation->ProcessAnimationRemote(static_cast<float>(FLastTime), static_cast<float>(FFrameTime));
                // Has to sit between posing and skinning: earlier it would copy the previous
                // frame's positions, later it would overwrite the skinned ones.
                if (FMeshBuffers)
                    RefreshPositionBuffers(*FAnimatedModel, *FMeshBuffers);
                FAnimatedModel->AnimateSkin(FMeshBuffers.get());
            }
        }
        // Taken after the cleanup scope, so the total covers preparation and cleanup as well as
        // the frames. With 10,000,000 ticks a second, 25,000 ticks make 2.5 ms.
        const int64_t elapsed = sys::TStopwatch::GetTimeStamp() - start;
        FTotalFrameTime = static_cast<double>(elapsed) * 1000.0 / static_cast<double>(sys::TStopwatch::Frequency);
        // Without frames there is no average.
        const double average = FFrameCycles > 0 ? FTotalFrameTime / FFrameCycles : 0.0;
        fmx::Log::d(deftexts::SCachingFrameTimes, FFrameCycles, FTotalFrameTime, average);
    }
    // Reached only when the bake did not throw, with the player stopped and the timer back in its
    // earlier state.
    if (OnEndAnimation)
        OnEndAnimation(animDef, FAnimation, TAnimationCachingState::Finished);
}

void TAnimationCaching::DoPrepare(IAnimationPlayer * /*animation*/) {
    // Whether this pointer is set tells the later steps which mode is on: set, positions are
    // skinned and stored apart; null, the components' own vertices are used.
    FMeshBuffers = std::make_unique<TMeshVertexBuffers>();
    if (FFlags.Contains(TAnimationCachingFlag::VertexPosition))
        AddPositionBuffers(*FAnimatedModel, *FMeshBuffers);
    else
        // Whole vertex buffers are stored: the skinning writes into the components' own vertices.
        FMeshBuffers.reset();
    // Every flag set bakes: the buffers exist whether or not positions are kept apart.
    FAnimDef->InitializeCaching(FAnimatedModel->GetMeshDef());
}

void TAnimationCaching::DoCleanup(IAnimationPlayer *animation) {
    // Declared first so that it runs last, and it runs even if resetting the player throws.
    TFinally finalize{[&] { FAnimDef->FinalizeCaching(); }};
    FMeshBuffers.reset();
    // Resetting puts the player back at time 0 rather than leaving it at the last frame.
    if (animation)
        animation->ResetCaching();
}

void TAnimationCaching::BeginFrame(int32_t current, int32_t total) {
    if (OnBeginFrame)
        OnBeginFrame(FAnimDef, FAnimation, current, total);
}

void TAnimationCaching::StoreFrame(IAnimatedMesh &mesh, int32_t current) {
    // A null buffer skips only this mesh; its children are still visited below.
    if (TAnimationBuffer *buffer = FAnimDef->StartCaching(mesh.GetMeshDef())) {
        // Runs after the frame is written and OnCached has returned, or when either throws. The
        // state is read at that moment, so StopCaching is called only if the definition is then in
        // the Cached state.
        TFinally stop{[&] {
            if (FAnimDef->BufferingState() == TAnimationBufferingState::Cached)
                FAnimDef->StopCaching(buffer);
        }};
        // Separate positions are preferred; without an entry the whole vertex buffer of the
        // component is stored.
        fmx::TVertexBuffer *vertices = FMeshBuffers ? FMeshBuffers->Find(mesh.GetMeshDef()) : nullptr;
        if (!vertices)
            vertices = mesh.GetMeshVertices();
        FAnimDef->CacheFrame(buffer, vertices, mesh.GetMeshIndices(), FFlags);
        if (OnCached)
            OnCached(FAnimDef, FAnimation, current, buffer);
    }
    for (int i = 0; i < mesh.ChildMeshCount(); ++i)
        if (IAnimatedMesh *child = mesh.ChildMesh(i))
            StoreFrame(*child, current);
}

void TAnimationCaching::EndFrame(int32_t current, int32_t total) {
    // Stored before the handler is called, so OnEndFrame finds the frame in place and TotalTime
    // already including this step.
    StoreFrame(*FAnimatedModel, current);
    FTotalTime += FFrameTime;
    if (OnEndFrame)
        OnEndFrame(FAnimDef, FAnimation, current, total);
}

// --- The model's entry to baking ------------------------------------------------------------------------------

void TModelDef::CacheAnimations(const std::vector<sys::TValue> &selected, TAnimationCachingFlags flags,
                                fmx::TComponent *model) {
    const int64_t start = sys::TStopwatch::GetTimeStamp();
    int count = 0;
    {
        // One driver serves all animations, so a temporary model is built once. The block ends its
        // life before the time is taken, so freeing the model counts too.
        std::unique_ptr<TAnimationCaching, fmx::TComponentDeleter> cache(new TAnimationCaching(this, flags, model));
        if (FAnimations)
            for (const auto &animation : *FAnimations) {
                // An empty selection means every animation. Otherwise a string value must equal
                // the id, and values of other kinds are passed over.
                bool chosen = selected.empty();
                for (const sys::TValue &value : selected)
                    if (value.Kind() == sys::TValueKind::String && value.AsString() == animation->Id())
                        chosen = true;
                // Only animations still in the None state are baked, so calling again does not
                // bake finished ones twice.
                if (chosen && animation->BufferingState() == TAnimationBufferingState::None) {
                    animation->Cache(cache.get());
                    ++count;
                }
            }
    }
    const double elapsed =
        static_cast<double>(sys::TStopwatch::GetTimeStamp() - start) * 1000.0 / static_cast<double>(sys::TStopwatch::Frequency);
    fmx::Log::d(deftexts::SCachingAnimations, count, elapsed);
}

} // namespace velmora
