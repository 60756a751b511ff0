// Animation definitions: stages and their JSON, durations and frame counts, the merge of separate tracks
// into one matrix track, and the store of baked frames with its buffering states.
#include "lib/definitions/Velmora.DefTypes.Animation.h"

#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "lib/definitions/Velmora.DefTypes.Cache.h"
#include "lib/definitions/Velmora.DefTypes.Interpolators.h"
#include "lib/definitions/Velmora.DefTypes.Skin.h"
#include "lib/utils/Velmora.DefTypes.Utils.h"
#include "lib/utils/Velmora.Utils.Math.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace velmora {

namespace {

// Track durations are singles: 0.1 s widens to 0.100000001..., and a plain ceiling would give one frame or
// millisecond too many. Noise below this relative size is not a fraction of a frame. A count beyond the
// integer's range saturates and NaN counts none: converting them would be undefined.
template <class I> I CeilIgnoringSingleNoise(double value) {
    // Converts a count held as a double to an integer, rounding up. NaN is answered first because
    // every comparison with it is false, so it would slip past both range tests and reach the
    // cast.
    constexpr I low = std::numeric_limits<I>::min(), high = std::numeric_limits<I>::max();
    if (std::isnan(value))
        return 0;
    // 0.1 s held as a single is about 100.0000015 ms. Taking off 1e-7 of its size leaves about
    // 99.99999, which rounds up to 100, while 100.5 still gives 101. Infinity skips the
    // subtraction, since infinity minus infinity is NaN.
    const double ceiling = std::isinf(value) ? value : std::ceil(value - std::fabs(value) * 1e-7);
    if (ceiling >= static_cast<double>(high))
        return high;
    if (ceiling <= static_cast<double>(low))
        return low;
    return static_cast<I>(ceiling);
}

// Expects the class name with the type prefix already removed. An unknown name gives null, which
// the stage's FromJSON turns into an exception.
std::unique_ptr<TCustomDef> CreateInterpolator(const std::string &className, TAnimationStageDef *stage) {
    if (className == "TTransformationInterpolatorDef")
        return std::make_unique<TTransformationInterpolatorDef>(stage);
    if (className == "TPoint3DInterpolatorDef")
        return std::make_unique<TPoint3DInterpolatorDef>(stage);
    if (className == "TVector3DInterpolatorDef")
        return std::make_unique<TVector3DInterpolatorDef>(stage);
    if (className == "TQuaternion3DInterpolatorDef")
        return std::make_unique<TQuaternion3DInterpolatorDef>(stage);
    if (className == "TMeshInterpolatorDef")
        return std::make_unique<TMeshInterpolatorDef>(stage);
    return nullptr;
}

// The duration of the five track kinds; other entries have none.
bool TrackDuration(const TCustomDef *def, float &duration) {
    // When the entry is none of these kinds, duration is left as the caller set it, so the return
    // value has to be checked before it is used.
    if (auto *t = dynamic_cast<const TTransformationInterpolatorDef *>(def))
        duration = t->Duration();
    else if (auto *p = dynamic_cast<const TPoint3DInterpolatorDef *>(def))
        duration = p->Duration();
    else if (auto *v = dynamic_cast<const TVector3DInterpolatorDef *>(def))
        duration = v->Duration();
    else if (auto *q = dynamic_cast<const TQuaternion3DInterpolatorDef *>(def))
        duration = q->Duration();
    else if (auto *m = dynamic_cast<const TMeshInterpolatorDef *>(def))
        duration = m->Duration();
    else
        return false;
    return true;
}

} // namespace

// --- Stages ---------------------------------------------------------------------------------------------

TAnimationStageDef::TAnimationStageDef(TAnimationDef *animation) : FAnimation(animation) {}

// The animation owns its stages, so this pointer back to it is dropped and not freed.
TAnimationStageDef::~TAnimationStageDef() {
    FAnimation = nullptr;
}

// Takes ownership and returns a plain pointer that stays valid until the track is removed or the
// stage dies. The entry must not be null, because the searches and sums over the list call through
// it unchecked.
TCustomDef *TAnimationStageDef::AddInterpolator(std::unique_ptr<TCustomDef> interpolator) {
    FInterpolators.push_back(std::move(interpolator));
    return FInterpolators.back().get();
}

// Erasing the entry destroys the track, so the pointer passed in is dead afterwards. A pointer
// that is not in the list is ignored.
void TAnimationStageDef::RemoveInterpolator(const TCustomDef *interpolator) {
    auto it = std::find_if(FInterpolators.begin(), FInterpolators.end(),
                           [&](const auto &item) { return item.get() == interpolator; });
    if (it != FInterpolators.end())
        FInterpolators.erase(it);
}

TCustomDef *TAnimationStageDef::FindInterpolatorById(std::string_view id) const noexcept {
    for (const auto &item : FInterpolators)
        if (item->Id() == id)
            return item.get();
    return nullptr;
}

// The stage lasts as long as its longest track, and 0 when no entry has a duration. A NaN duration
// leaves the result unchanged because it compares false inside std::max; CheckDurations therefore
// looks at the tracks one by one.
float TAnimationStageDef::GetDurationInSeconds() const {
    float result = 0.0f;
    for (const auto &item : FInterpolators) {
        float duration = 0.0f;
        if (TrackDuration(item.get(), duration))
            result = std::max(result, duration);
    }
    return result;
}

int64_t TAnimationStageDef::GetSize() const {
    int64_t size = TCustomDef::GetSize() + static_cast<int64_t>(sizeof(TInterpolatorList));
    for (const auto &item : FInterpolators)
        size += item->GetSize();
    return size;
}

// The animation and the reference are written as ids, not as nested objects. FromJSON finds the
// reference again by that id, so the joint or mesh must keep it between saving and loading.
std::unique_ptr<sys::TJSONObject> TAnimationStageDef::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    json->AddPair("Animation", JsonIdOrNull(FAnimation));
    json->AddPair("Reference", JsonIdOrNull(FReference));
    auto items = std::make_unique<sys::TJSONArray>();
    for (const auto &item : FInterpolators)
        items->Add(item->ToJSON());
    json->AddPair("Interpolators", std::move(items));
    return json;
}

// Needs the model's joints and meshes to be loaded already, since the reference is looked up among
// them. Failures inside the try block come out as a plain sys::Exception naming the stage, so a
// caller cannot tell them apart by type.
void TAnimationStageDef::FromJSON(TModelDef *model, const sys::TJSONObject &value) {
    TCustomDef::FromJSON(model, value);
    try {
        // The model of the owning animation goes before the one passed in, which serves when the
        // stage has no animation or the animation has no model.
        TModelDef *owner = FAnimation && FAnimation->Model() ? FAnimation->Model() : model;
        const std::string referenceId = ReadOptionalJsonString(value, "Reference", std::string());
        // Joints are searched before meshes, so a joint wins when a joint and a mesh carry the
        // same id.
        TCustomDef *reference = owner ? static_cast<TCustomDef *>(owner->FindJointById(referenceId)) : nullptr;
        if (!reference && owner)
            reference = owner->FindMeshById(referenceId, false);
        // A stage without a reference is refused before its tracks are read.
        if (!reference)
            throw sys::EAbort(sys::Format(deftexts::SStageReferenceNotFound, referenceId));
        SetReference(reference);

        // A missing list is accepted and leaves the stage without new tracks.
        if (const sys::TJSONValue *items = value.Values("Interpolators")) {
            for (const auto &element : items->As<sys::TJSONArray>().Elements()) {
                const auto &object = element->As<sys::TJSONObject>();
                const std::string type = ReadOptionalJsonString(object, "Type", std::string());
                const std::string_view prefix = deftexts::STypePrefix;
                // Names are accepted with or without the prefix. A type shorter than the prefix
                // compares unequal and is used unchanged.
                const std::string className =
                    type.compare(0, prefix.size(), prefix) == 0 ? type.substr(prefix.size()) : type;
                std::unique_ptr<TCustomDef> interpolator = CreateInterpolator(className, this);
                if (!interpolator)
                    throw sys::Exception(sys::Format(deftexts::SInvalidInterpolatorType, type));
                // Listed before it reads: a track whose read fails stays with the stage.
                AddInterpolator(std::move(interpolator))->FromJSON(model, object);
            }
        }
    } catch (const std::exception &e) {
        throw sys::Exception(sys::Format(deftexts::SStageLoadFailed, FId, std::string(e.what())));
    }
}

// --- Baked frames of one mesh ---------------------------------------------------------------------------

TAnimationBuffer::TAnimationBuffer(TMeshDef *mesh, TAnimationDef *animation) : FMesh(mesh) {
    // Every frame draws with the mesh's static geometry (its indices), so the mesh must have some.
    if (FMesh) {
        FMeshLifetime = FMesh->Lifetime();
        FMesh->SetIsStatic(true);
    }
    FAnimation = animation;
}

TAnimationBuffer::~TAnimationBuffer() = default;

// Throws away the present frames and builds count empty ones, resetting the fill count and the
// static geometry with them. It takes no lock itself: SetFrameCount and StartOver hold FMonitor
// around it. Frame pointers obtained earlier are dead after this call.
void TAnimationBuffer::MakeFrames(size_t count) {
    FIsBuffered = false;
    FBufferedFrames = 0;
    FFrames.clear();
    FStaticGeometry.reset();
    FFrames.reserve(count);
    for (size_t i = 0; i < count; ++i)
        FFrames.push_back(std::make_unique<TMeshBufferObject>());
}

// Sizes the frame list, with a negative count treated as 0.
void TAnimationBuffer::SetFrameCount(int32_t frameCount) {
    std::lock_guard lock(FMonitor);
    // Baking refuses longer animations first; no count sizes the list beyond the bound.
    const size_t count = static_cast<size_t>(std::clamp(frameCount, 0, TAnimationDef::MaxBakedFrames));
    // An unchanged count keeps the frames and whatever is baked in them. Going from 60 to 120
    // frames rebuilds the list, and everything baked so far is lost.
    if (FFrames.size() != count)
        MakeFrames(count);
}

// Empties the frames while keeping their number, which SetFrameCount does not do when the count
// already fits.
void TAnimationBuffer::StartOver() {
    std::lock_guard lock(FMonitor);
    MakeFrames(FFrames.size());
}

// Refreshes the geometry shared by the baked frames. The old one is released first, so the result
// is null when the mesh is gone or has no buffer object.
void TAnimationBuffer::TakeStaticGeometry() {
    std::lock_guard lock(FMonitor);
    FStaticGeometry.reset();
    // This test has to come before any call through FMesh, which is a bare pointer and does not
    // keep the mesh alive.
    if (!FMesh || MeshFreed())
        return;
    // The buffer object is asked for again after SetIsStatic, and the static geometry stays null
    // if there still is none.
    if (!FMesh->BufferObject())
        FMesh->SetIsStatic(true);
    if (const TMeshBufferObject *own = FMesh->BufferObject())
        FStaticGeometry = TMeshBufferObject::StaticGeometryOf(*own);
}

// --- Animations -----------------------------------------------------------------------------------------

TAnimationDef::TAnimationDef(TModelDef *model) : FModel(model), FStages(std::make_unique<TStageList>()) {}

TAnimationDef::~TAnimationDef() {
    FStages.reset();
    FBuffers.reset();
}

// Matches by asking the buffer itself, not by comparing the mesh pointer stored beside it. It
// takes no lock; its callers here hold FMonitor, because the list can be changed by a bake or by a
// new frame count.
TAnimationBuffer *TAnimationDef::GetBuffer(const TMeshDef *mesh) const noexcept {
    if (FBuffers)
        for (const auto &entry : *FBuffers)
            if (entry.second->IsFor(mesh))
                return entry.second.get();
    return nullptr;
}

// A new rate changes the frame count and so normally empties the baked frames: 2 s at 30 frames
// per second is 60 frames, at 60 it is 120. Setting the present rate again costs nothing and keeps
// them. The value is not checked here; FromJSON refuses rates below 1 before calling.
void TAnimationDef::SetFrameRate(int32_t value) {
    if (value == FFrameRate)
        return;
    FFrameRate = value;
    PrepareAnimationData();
}

// Ids are unique within an animation, and a stage with a known id is refused and destroyed with
// the argument. The stored duration and frame count are not refreshed here; PrepareAnimationData
// does that.
void TAnimationDef::AddStage(std::unique_ptr<TAnimationStageDef> stage) {
    if (!stage)
        return;
    if (!FStages)
        throw sys::Exception(deftexts::SStagesListNotAssigned);
    if (FindStageById(stage->Id()))
        throw sys::Exception(sys::Format(deftexts::SStageAlreadyExists, stage->Id()));
    FStages->push_back(std::move(stage));
}

TAnimationStageDef *TAnimationDef::FindStageById(std::string_view id) const noexcept {
    if (FStages)
        for (const auto &stage : *FStages)
            if (stage->Id() == id)
                return stage.get();
    return nullptr;
}

// Takes the longest stage, not the sum of the stages. No stages give 0.
double TAnimationDef::GetDurationInSeconds() const {
    double result = 0.0;
    if (FStages)
        for (const auto &stage : *FStages)
            result = std::max(result, static_cast<double>(stage->GetDurationInSeconds()));
    return result;
}

// Rounds up to whole milliseconds, so the last part of a track is not cut off.
int64_t TAnimationDef::GetDurationInMilliseconds() const {
    return CeilIgnoringSingleNoise<int64_t>(GetDurationInSeconds() * 1000.0);
}

// Rounds up, so a started frame counts as a full one: 1.01 s at 30 frames per second is 30.3 and
// gives 31, while 0.1 s held as a single gives 3 and not 4.
int32_t TAnimationDef::ComputeFrameCount(double durationInSeconds) const {
    return CeilIgnoringSingleNoise<int32_t>(durationInSeconds * FFrameRate);
}

// Dividing by 1000.0 keeps the fraction of a second: 1500 ms at 30 frames per second is 1.5 s and
// gives 45 frames.
int32_t TAnimationDef::ComputeFrameCountMS(int64_t durationInMS) const {
    return ComputeFrameCount(static_cast<double>(durationInMS) / 1000.0);
}

int32_t TAnimationDef::ComputeFrameCount() const {
    return ComputeFrameCount(GetDurationInSeconds());
}

// Brings the stored duration, the frame count and the frame lists of the buffers back in line with
// the stages and the rate. The duration is set first because the count is worked out from it.
void TAnimationDef::PrepareAnimationData() {
    // The frame count is read under the lock by a thread taking frames.
    std::lock_guard lock(FMonitor);
    FDuration = GetDurationInSeconds();
    FFrameCount = ComputeFrameCount(FDuration);
    if (!FBuffers)
        return;
    // The frames of a freed mesh are never drawn again; a bake would otherwise keep them with the live ones.
    std::erase_if(*FBuffers, [](const auto &entry) { return entry.second->MeshFreed(); });
    // Buffers whose list already has this length keep their baked frames; the others are emptied.
    for (auto &entry : *FBuffers)
        entry.second->SetFrameCount(FFrameCount);
}

// Runs a caching driver on this animation. A null component fails the cast as well, so it throws
// just like a component of the wrong class.
void TAnimationDef::Cache(fmx::TComponent *cache) {
    auto *driver = dynamic_cast<TAnimationCaching *>(cache);
    if (!driver)
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    // The lock stays held for the whole of Execute, so another thread asking for a frame waits
    // until it returns. The flags are stored beforehand, so code reached from Execute already sees
    // those of this driver.
    std::lock_guard lock(FMonitor);
    FCachingFlags = driver->Flags();
    driver->Execute(this);
}

// Gives the mesh and the meshes below it empty buffers of the current frame count and moves the
// state to Started, after which StartCaching and CacheFrame can fill them. A null mesh changes
// nothing. A duplicate throws before the state is set, leaving the buffers prepared up to then
// emptied.
void TAnimationDef::InitializeCaching(TMeshDef *mesh) {
    if (!mesh)
        return;
    {
        std::lock_guard lock(FMonitor);
        if (!FBuffers)
            FBuffers = std::make_unique<TBufferList>();
        // The state is the bake's, not the mesh's: taken once for the whole tree, or the second mesh of a
        // new bake would find the bake started by the first and be refused.
        const bool newBake =
            FBufferingState == TAnimationBufferingState::None || FBufferingState == TAnimationBufferingState::Ready;
        // Remembers the meshes met during this call. An existing buffer cannot serve as that sign,
        // because in a new bake it may be left over from the previous one.
        std::vector<const TMeshDef *> prepared;
        // Held in a std::function because the lambda calls itself to walk down the tree.
        const std::function<void(TMeshDef &)> prepare = [&](TMeshDef &current) {
            // A model inside the tree gets no buffer of its own, but the walk still goes on to its
            // sub-meshes.
            if (!dynamic_cast<TModelDef *>(&current)) {
                // Twice in one bake is a fault of the caller; a new bake starts the frames over.
                if (std::find(prepared.begin(), prepared.end(), &current) != prepared.end())
                    throw sys::EListError(sys::texts::SDuplicateItem);
                prepared.push_back(&current);
                if (TAnimationBuffer *existing = GetBuffer(&current)) {
                    // While a bake is under way, an existing buffer belongs to that bake, and
                    // starting it over would lose its frames.
                    if (!newBake)
                        throw sys::EListError(sys::texts::SDuplicateItem);
                    // Both calls are needed: SetFrameCount does nothing when the length already
                    // fits, and StartOver then clears the old frames.
                    existing->SetFrameCount(FFrameCount);
                    existing->StartOver();
                } else {
                    auto buffer = std::make_unique<TAnimationBuffer>(&current, this);
                    buffer->SetBufferedFrames(0);
                    buffer->SetFrameCount(FFrameCount);
                    FBuffers->emplace_back(&current, std::move(buffer));
                }
            }
            if (const TMeshDef::TMeshList *meshes = current.Meshes())
                for (const auto &sub : *meshes)
                    if (sub)
                        prepare(*sub);
        };
        prepare(*mesh);
    }
    FBufferingState = TAnimationBufferingState::Started;
}

// Returns null when the animation is already Ready or the mesh has no buffer. CacheFrame and
// StopCaching accept that null and do nothing with it.
TAnimationBuffer *TAnimationDef::StartCaching(const TMeshDef *mesh) {
    std::lock_guard lock(FMonitor);
    if (FBufferingState == TAnimationBufferingState::Ready)
        return nullptr;
    return GetBuffer(mesh);
}

// Stores one baked frame at the next free place of the buffer. The indices must be present but are
// not copied, as the frames draw with the static geometry of the mesh.
void TAnimationDef::CacheFrame(TAnimationBuffer *buffer, const fmx::TVertexBuffer *vertices,
                               const fmx::TIndexBuffer *indices, TAnimationCachingFlags flags) {
    std::lock_guard lock(FMonitor);
    if (!buffer || !vertices || !indices)
        return;
    // The number of filled frames is also the index of the next one. With a count of 3, successive
    // calls fill 0, 1 and 2, the third sets the state to Cached, and a fourth stores nothing.
    const int32_t index = buffer->BufferedFrames();
    // A frame list shorter than the frame count (emptied by a change of rate) has no room either.
    if (index >= FFrameCount || index >= static_cast<int32_t>(buffer->Frames().size())) {
        FBufferingState = TAnimationBufferingState::Cached;
        return;
    }
    FBufferingState = TAnimationBufferingState::Caching;
    TMeshBufferObject &frame = *buffer->Frames()[static_cast<size_t>(index)];
    // Taken at the first frame and then shared by the later ones, so it is not fetched again for
    // each frame. If it was null, the next frame tries once more.
    if (index == 0 || !buffer->StaticGeometry())
        buffer->TakeStaticGeometry();
    frame.SetStaticGeometry(buffer->StaticGeometry());
    // The two flags give four forms: positions alone or the whole vertex buffer, each compressed
    // or plain. The component passed along tells the frame which of the two contents it holds.
    const bool compressed = flags.Contains(TAnimationCachingFlag::Compressed);
    const bool positions = flags.Contains(TAnimationCachingFlag::VertexPosition);
    if (compressed && positions)
        frame.SetCompressed(TMeshBufferComponent::Vertex,
                            TAnimationFrameCompression::Compress(fmx::TVertexFormat::Vertex, *vertices));
    else if (compressed)
        frame.SetCompressed(TMeshBufferComponent::All,
                            TAnimationFrameCompression::Compress(vertices->Buffer(), vertices->Size()));
    else if (positions)
        frame.PushData(TMeshBufferComponent::Vertex, vertices);
    else
        frame.PushData(TMeshBufferComponent::All, vertices->Buffer(), vertices->Size());
    // Raised after the data is in place. If compressing or pushing throws, the count stays as it
    // was, GetNextCacheFrame does not hand out the half-made frame, and the next call fills the
    // same place again.
    buffer->SetBufferedFrames(index + 1);
    // The state belongs to the animation while the count belongs to one buffer, so with several
    // meshes it can return to Caching when the next buffer receives a frame.
    if (index + 1 >= FFrameCount)
        FBufferingState = TAnimationBufferingState::Cached;
}

// Marks this one buffer as finished; the buffering state of the animation is left alone.
void TAnimationDef::StopCaching(TAnimationBuffer *buffer) {
    std::lock_guard lock(FMonitor);
    if (buffer)
        buffer->SetIsBuffered(true);
}

// Returns a frame owned by the buffer, valid until its frame list is rebuilt. Null is a normal
// answer, given when the animation is not Ready, the mesh has no buffer or the frame holds
// nothing.
TMeshBufferObject *TAnimationDef::GetNextCacheFrame(const TMeshDef *mesh, int32_t frame) {
    std::lock_guard lock(FMonitor);
    try {
        if (FBufferingState != TAnimationBufferingState::Ready)
            return nullptr;
        TAnimationBuffer *buffer = GetBuffer(mesh);
        if (!buffer)
            return nullptr;
        const auto &frames = buffer->Frames();
        if (frames.empty())
            return nullptr;
        // An index outside the list restarts at the first frame and is not wrapped by remainder:
        // with 60 frames, -1, 60 and 75 all give frame 0.
        if (frame < 0 || frame >= static_cast<int32_t>(frames.size()))
            frame = 0;
        // A frame emptied by a new frame count (or one a failed bake never reached) has nothing to draw:
        // the mesh draws itself instead.
        if (frame >= buffer->BufferedFrames())
            return nullptr;
        return frames[static_cast<size_t>(frame)].get();
    } catch (const std::exception &e) {
        // Logged here and passed on, so the caller still has to deal with the failure.
        fmx::Log::d(std::string(deftexts::SNextCacheFrameFailed) + e.what());
        throw;
    }
}

// Counts the stages and their tracks; the baked frames are not part of the sum.
int64_t TAnimationDef::GetSize() const {
    int64_t size = TCustomDef::GetSize() + static_cast<int64_t>(sizeof(TStageList));
    if (FStages)
        for (const auto &stage : *FStages)
            size += stage->GetSize();
    return size;
}

// The duration and frame count are not written, since they follow from the stages and the rate.
// Without a stage list the key is left out, which FromJSON accepts.
std::unique_ptr<sys::TJSONObject> TAnimationDef::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    json->AddPair("FrameRate", std::make_unique<sys::TJSONNumber>(FFrameRate));
    if (FStages) {
        auto stages = std::make_unique<sys::TJSONArray>();
        for (const auto &stage : *FStages)
            stages->Add(stage->ToJSON());
        json->AddPair("Stages", std::move(stages));
    }
    return json;
}

// Looks at single tracks because the longest duration would hide a NaN, and an infinite one would
// saturate the frame count.
void TAnimationDef::CheckDurations() const {
    if (!FStages)
        return;
    for (const auto &stage : *FStages)
        for (const auto &item : stage->Interpolators()) {
            float duration = 0.0f;
            if (TrackDuration(item.get(), duration) && !std::isfinite(duration))
                throw sys::EConvertError(sys::Format(deftexts::SDurationNotFinite, FId, stage->Id()));
        }
}

void TAnimationDef::FromJSON(TModelDef *model, const sys::TJSONObject &value) {
    TCustomDef::FromJSON(model, value);
    // Files from before the rate was written keep the default one.
    const int32_t rate = ReadOptionalJsonInteger(value, "FrameRate", FFrameRate);
    // A rate of 0 would give no frames and a negative one a negative count, so both are refused
    // before the rate is set.
    if (rate < 1)
        throw sys::EConvertError(sys::Format(deftexts::SValueOutOfRange, std::to_string(rate), "FrameRate"));
    SetFrameRate(rate);
    const sys::TJSONValue *stages = value.Values("Stages");
    if (!stages)
        return;
    for (const auto &element : stages->As<sys::TJSONArray>().Elements()) {
        const auto &object = element->As<sys::TJSONObject>();
        auto stage = std::make_unique<TAnimationStageDef>(this);
        // Read before it is added, because AddStage compares ids and the stage gets its id from
        // the JSON. If reading fails, this stage is dropped and the ones added earlier stay.
        stage->FromJSON(model, object);
        AddStage(std::move(stage));
    }
    // A number beyond the single range reads as an infinite single.
    CheckDurations();
}

// --- Merging separate tracks ------------------------------------------------------------------------------

namespace {

// A sample of one track for merged key k: its own key k when it has as many keys as the merge, else the
// track sampled at k / (n - 1). A time no pair of keys encloses keeps the neutral start value.
template <class Track, class Value>
void SampleTrack(Track &track, int k, int n, float &time, fmx::TInterpolationType &interpolation, Value &value) {
    // Equal key counts pair the tracks by index, without comparing key times. Otherwise the merged
    // keys are spread evenly over 0 to 1: with n = 5, key 1 samples the track at 0.25 and key 4 at
    // 1.
    const auto &keys = track.Keys();
    if (static_cast<int>(keys.size()) == n) {
        const auto &key = *keys[static_cast<size_t>(k)];
        time = key.Key();
        interpolation = key.Interpolation();
        value = key.Value();
        return;
    }
    // One merged key: 0 / 0 would be the parameter; the track's start is meant.
    double t = n > 1 ? static_cast<double>(k) / static_cast<double>(n - 1) : 0.0;
    if (t < 0.0)
        t = 0.0;
    (void)track.ComputeInterpolatedKey(static_cast<float>(t), time, interpolation, value);
}

template <class Track> int KeyCount(const Track *track) {
    return track ? std::max(static_cast<int>(track->Keys().size()), 0) : 0;
}

} // namespace

// Merges the separate tracks of each stage, using one rotation order for all of them. The order
// matters just for stages whose rotation comes from Euler angles.
void TAnimationDef::UnifyInterpolators(TUnifyInterpolatorOptions options,
                                       const TUnifyInterpolatorTransformationProc &callback) {
    if (!FStages)
        return;
    TRotationOrder order = TRotationOrder::EULER_XYZ;
    for (uint8_t i = 0; i <= static_cast<uint8_t>(TUnifyInterpolatorOption::EulerXZY); ++i)
        if (options.Contains(static_cast<TUnifyInterpolatorOption>(i))) {
            // The cast relies on the options up to EulerXZY having the same numbers as the
            // rotation orders. If several are set the lowest number wins, and with none set the
            // order stays EULER_XYZ.
            order = static_cast<TRotationOrder>(i);
            break;
        }
    for (const auto &stage : *FStages)
        UnifyStage(*stage, order, callback);
}

// Finds the scale, rotation and position tracks of the stage, samples them at common keys, stores
// the combined matrices in one new track and then removes the sources.
void TAnimationDef::UnifyStage(TAnimationStageDef &stage, TRotationOrder order,
                               const TUnifyInterpolatorTransformationProc &callback) {
    // The base stays the identity when the stage is marked absolute or its reference has no
    // transform. Otherwise the keys are relative, and the transform of the reference is multiplied
    // onto each of them.
    fmx::TMatrix3D base = fmx::TMatrix3D::Identity;
    if (!stage.KeyUnifyAbsolute())
        if (auto *transform = dynamic_cast<const TTransformDef *>(stage.Reference()))
            base = transform->Transform();

    try {
        TVector3DInterpolatorDef *rotVector = nullptr;
        TQuaternion3DInterpolatorDef *rotQuaternion = nullptr;
        TPoint3DInterpolatorDef *rotEuler = nullptr;
        TPoint3DInterpolatorDef *position = nullptr;
        TPoint3DInterpolatorDef *scale = nullptr;
        // Starting at 1 makes that the shortest merged duration: tracks of 0.4 s and 0.7 s give 1,
        // while one of 2.5 s gives 2.5.
        float duration = 1.0f;
        for (const auto &item : stage.Interpolators()) {
            TCustomDef *def = item.get();
            // A track is recognised by its class together with its path; others stay in the stage
            // untouched. When two tracks have the same role, the later one is used.
            if (auto *v = dynamic_cast<TVector3DInterpolatorDef *>(def); v && v->Path() == "RotationAngle.Vector") {
                rotVector = v;
                duration = std::max(duration, v->Duration());
            } else if (auto *q = dynamic_cast<TQuaternion3DInterpolatorDef *>(def); q && q->Path() == "Quaternion") {
                rotQuaternion = q;
                duration = std::max(duration, q->Duration());
            } else if (auto *p = dynamic_cast<TPoint3DInterpolatorDef *>(def)) {
                TPoint3DInterpolatorDef **role = p->Path() == "RotationAngle.Point" ? &rotEuler
                                                 : p->Path() == "Position.Point"    ? &position
                                                 : p->Path() == "Scale.Point"       ? &scale
                                                                                    : nullptr;
                if (role) {
                    *role = p;
                    duration = std::max(duration, p->Duration());
                }
            }
        }

        // The key count comes from one track, a rotation before position before scale, and the
        // others are fitted to it. A rotation of 10 keys with a position of 3 gives 10 merged
        // keys, the position being sampled at k / 9. A stage with none of these tracks is left as
        // it is.
        int n = 0;
        if (rotVector)
            n = KeyCount(rotVector);
        else if (rotQuaternion)
            n = KeyCount(rotQuaternion);
        else if (rotEuler)
            n = KeyCount(rotEuler);
        else if (position)
            n = KeyCount(position);
        else if (scale)
            n = KeyCount(scale);
        else
            return;

        // Added after the loop over the stage's tracks has ended, since growing the list would
        // invalidate that loop. The id includes the number of tracks before the new one joins
        // them.
        auto merged = std::make_unique<TTransformationInterpolatorDef>(&stage);
        merged->SetId(sys::Format(deftexts::SMergedInterpolatorId, stage.Id(),
                                  static_cast<int>(stage.Interpolators().size())));
        merged->SetDuration(duration);
        auto *track = static_cast<TTransformationInterpolatorDef *>(stage.AddInterpolator(std::move(merged)));

        const bool hasRotation = rotVector || rotQuaternion || rotEuler;
        for (int k = 0; k < n; ++k) {
            // Neutral parts, so a missing track adds nothing to the product.
            fmx::TMatrix3D T = fmx::TMatrix3D::CreateTranslation({0, 0, 0});
            fmx::TMatrix3D R = fmx::TMatrix3D::Identity;
            fmx::TMatrix3D S = fmx::TMatrix3D::CreateScaling({1, 1, 1});
            float scaleTime = 0, rotationTime = 0, positionTime = 0;
            auto scaleEase = fmx::TInterpolationType::Linear;
            auto rotationEase = fmx::TInterpolationType::Linear;
            auto positionEase = fmx::TInterpolationType::Linear;
            if (scale) {
                fmx::TPoint3D value{1, 1, 1};
                SampleTrack(*scale, k, n, scaleTime, scaleEase, value);
                S = fmx::TMatrix3D::CreateScaling(value);
            }
            // One kind of rotation is used, in the order axis and angle, quaternion, Euler angles.
            // In the first kind W carries the angle and the other three values the axis.
            if (rotVector) {
                fmx::TVector3D value{0, 0, 0, 1};
                SampleTrack(*rotVector, k, n, rotationTime, rotationEase, value);
                R = fmx::TQuaternion3D({value.X, value.Y, value.Z}, value.W).ToMatrix();
            } else if (rotQuaternion) {
                fmx::TQuaternion3D value = fmx::TQuaternion3D::Identity;
                SampleTrack(*rotQuaternion, k, n, rotationTime, rotationEase, value);
                R = value.ToMatrix();
            } else if (rotEuler) {
                fmx::TPoint3D value{0, 0, 0};
                SampleTrack(*rotEuler, k, n, rotationTime, rotationEase, value);
                R = TMatrixUtils::MatrixToMatrix3D(TRotationMatrixUtils::EulerianAnglesToRotationMatrix(value, order));
            }
            if (position) {
                fmx::TPoint3D value{0, 0, 0};
                SampleTrack(*position, k, n, positionTime, positionEase, value);
                T = fmx::TMatrix3D::CreateTranslation(value);
            }

            // Below any normal key time, so the first track present replaces it. The latest of the
            // sampled times wins: 0.5 for the rotation and 0.4 for the position give 0.5. The
            // easing instead comes from the last track present, scale before position before
            // rotation.
            float time = -1.0f;
            auto ease = fmx::TInterpolationType::Linear;
            if (hasRotation) {
                time = std::max(time, rotationTime);
                ease = rotationEase;
            }
            if (position) {
                time = std::max(time, positionTime);
                ease = positionEase;
            }
            if (scale) {
                time = std::max(time, scaleTime);
                ease = scaleEase;
            }
            // FMX multiplies row vectors, so the factors apply from left to right: scale, then
            // rotation, then translation. Another order would scale or turn the translation as
            // well.
            fmx::TMatrix3D m = (S * R) * T;
            // Called before the base is multiplied on, so it is given the matrix made from the
            // tracks alone.
            if (callback)
                callback(&stage, time, m, ease);
            m = m * base;
            track->AddKey(time, m, ease);
        }

        // Removal comes last because it destroys the tracks that the loop above samples through
        // plain pointers. A rotation track that was found but not chosen goes as well.
        for (TCustomDef *source : {static_cast<TCustomDef *>(scale), static_cast<TCustomDef *>(position),
                                   static_cast<TCustomDef *>(rotVector), static_cast<TCustomDef *>(rotQuaternion),
                                   static_cast<TCustomDef *>(rotEuler)})
            if (source)
                stage.RemoveInterpolator(source);
    } catch (const std::exception &e) {
        // The failure ends here, so UnifyInterpolators carries on with the next stage. Until the
        // removal step is reached, the source tracks are still in the stage.
        fmx::Log::d(sys::Format(deftexts::SUnifyFailed, stage.Id(), std::string(e.what())));
    }
}

// --- The model's registry ---------------------------------------------------------------------------------

TAnimationDef *TModelDef::AddEmptyAnimation(const std::string &id) {
    auto animation = std::make_unique<TAnimationDef>(this);
    animation->SetId(id);
    return AddAnimation(std::move(animation));
}

// Takes ownership and creates the list on first use. Ids are not checked for duplicates, unlike
// those of stages.
TAnimationDef *TModelDef::AddAnimation(std::unique_ptr<TAnimationDef> animation) {
    if (!FAnimations)
        FAnimations = std::make_unique<TAnimationList>();
    FAnimations->push_back(std::move(animation));
    return FAnimations->back().get();
}

// Returns the first match in the order of adding, so a later animation with the same id is not
// found this way.
TAnimationDef *TModelDef::FindAnimationById(std::string_view id) const noexcept {
    if (FAnimations)
        for (const auto &animation : *FAnimations)
            if (animation->Id() == id)
                return animation.get();
    return nullptr;
}

} // namespace velmora
