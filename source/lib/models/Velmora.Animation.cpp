/*
 * Builds running key animations from an animation definition and keeps a model's animations in an
 * ordered, named list with one of them current. Loading finds the target control of each
 * interpolator, makes one key animation (a track) for it and hands the track to the animation's
 * skeleton. In playback the skeleton copies its own clock into the tracks and poses them; in
 * baking the tracks advance clocks of their own. The normalised time the skeleton last recorded
 * selects the baked frame that the manager returns for a mesh. Skeleton, tracks, animations and
 * manager hold plain pointers to each other, which free notifications keep from going stale.
 */
#include "lib/models/Velmora.Animation.h"

#include "lib/models/Velmora.Animation.Baking.h"
#include "lib/models/Velmora.HAnim.h"
#include "lib/models/Velmora.Loader.h"
#include "lib/models/Velmora.Model.h"
#include "lib/scene/Velmora.Mesh.h"
#include "lib/utils/Velmora.DefTypes.Utils.h"
#include "lib/utils/Velmora.Utils.Components.h"
#include "lib/utils/Velmora.Utils.Types.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/Paths.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace velmora {

using fmx::TComponent;
using fmx::TFmxObject;

namespace {

// The model component an animation belongs to: its parent, a mesh control that is a model.
TVelmoraMesh *ModelOf(TFmxObject *parent) {
    // A null parent fails the cast as well and throws, so callers that accept an animation without
    // a parent test Parent() first.
    auto *model = dynamic_cast<TVelmoraMesh *>(parent);
    if (!model || !model->IsModel())
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    return model;
}

// The manager that belongs to the model: one of the components it owns.
TVelmoraAnimationManager *ManagerOf(TVelmoraMesh *model) {
    // Being owned by the model is not enough: the manager must also name this model as its mesh.
    // The first match wins, and null means the model has none.
    for (int i = 0; i < model->ComponentCount(); ++i)
        if (auto *manager = dynamic_cast<TVelmoraAnimationManager *>(model->Components(i)))
            if (manager->Mesh() == model)
                return manager;
    return nullptr;
}

// Null passes through, so that each caller decides what a missing target means; a component that
// was found but is no control throws.
TVelmoraControl *AsControl(TComponent *found) {
    if (!found)
        return nullptr;
    auto *control = dynamic_cast<TVelmoraControl *>(found);
    if (!control)
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    return control;
}

// One interpolator of a definition with the control it moves, found before any key animation is made.
struct TPlannedInterpolator {
    // Borrowed from the stage that holds it, so the plan must not outlive the definition.
    TCustomDef *Def;
    TVelmoraControl *Target;
    // Remembers which key animation class to construct without constructing it yet.
    TPropertyKeyAnimation *(*Create)(TComponent *owner);
    // When empty, the key animation keeps the property name it was constructed with.
    std::string Path;
};

// A constructor has no address to store, so this wraps it in a function whose signature is the
// same for all key animation classes.
template <class A> TPropertyKeyAnimation *Make(TComponent *owner) {
    return new A(owner);
}

} // namespace

// ---- TSkeletonKeyAnimation --------------------------------------------------------------------------------

TSkeletonKeyAnimation::TSkeletonKeyAnimation(TComponent *owner) : TPropertyKeyAnimation(owner) {
    // Defaults until a definition is loaded: LoadFromAnimationDef replaces the two seconds with
    // the definition's length and leaves looping on.
    SetLoop(true);
    SetDuration(2.0f);
    SetPropertyName("Vertices");
}

// The pointer is kept without ownership; the free notification lets Notification drop it when the
// track is freed. Property name and parent have to be set before the call, because the property is
// looked up here.
void TSkeletonKeyAnimation::AddInterpolator(TPropertyKeyAnimation *animation) {
    if (!animation)
        return;
    FInterpolators.push_back(animation);
    animation->FreeNotification(this);
    animation->FindProperty();
}

// The erase compares addresses only, so nothing is read from a track that is already being
// destroyed.
void TSkeletonKeyAnimation::Notification(TComponent *component, fmx::TOperation operation) {
    TPropertyKeyAnimation::Notification(component, operation);
    if (operation == fmx::opRemove)
        std::erase(FInterpolators, component);
}

// Maps the skeleton's time onto a track. For a 2 s track at 5 s, a looping one gets fmod(5, 2) = 1
// and any other is held at 2. At exactly 2 s the looping track is already back at 0.
float TSkeletonKeyAnimation::TrackTime(const TPropertyKeyAnimation &track, float time) {
    const float duration = track.Duration();
    // The negated comparisons also catch NaN, which fails every comparison: time then passes
    // through unchanged. A zero duration leaves here too and never reaches fmod as a divisor.
    if (!(duration > 0.0f) || !(time >= duration))
        return time;
    return track.Loop() ? std::fmod(time, duration) : duration;
}

// Runs the step between BeginUpdate and EndUpdate of the parent, so that the changes of all tracks
// fall into one update. A parent that is no TControl3D, or none at all, just gets the step without
// the bracket.
template <class F> void TSkeletonKeyAnimation::InParentUpdate(F step, bool repaint) {
    auto *mesh = dynamic_cast<fmx::TControl3D *>(Parent());
    if (mesh)
        mesh->BeginUpdate();
    try {
        // EndUpdate has to run on the failing path too, or the parent would stay in its update
        // state. The exception then goes on to the caller, without a repaint.
        step();
    } catch (...) {
        if (mesh)
            mesh->EndUpdate();
        throw;
    }
    if (mesh) {
        mesh->EndUpdate();
        if (repaint)
            mesh->Repaint();
    }
}

void TSkeletonKeyAnimation::ProcessAnimation() {
    // Recorded before the early return, so TransitionTime() follows the clock even when there are
    // no tracks to pose.
    FTransitionTime = NormalizedTime();
    if (FInterpolators.empty())
        return;
    InParentUpdate(
        [this] {
            // The size is read again on each pass: a track freed during a pose is erased from the
            // vector by Notification, which would invalidate the iterators of a range loop.
            for (size_t i = 0; i < FInterpolators.size(); ++i) {
                TPropertyKeyAnimation *interpolator = FInterpolators[i];
                interpolator->SetTickCount(FTickCount);
                interpolator->SetDelayTime(FDelayTime);
                // A track shorter than the animation has finished once the animation passes its end: it
                // holds its last key (a looping one starts over), as baking, where each track keeps its
                // own clock, does.
                interpolator->SetCurrentTime(TrackTime(*interpolator, FTime));
                interpolator->ProcessAnimation();
            }
        },
        FAutoRepaint);
}

// Unlike ProcessAnimation, this leaves the tracks' clocks to themselves: each one advances by
// deltaTime. The skeleton's own clock is not moved here, and the parent is not repainted.
void TSkeletonKeyAnimation::ProcessAnimationRemote(float time, float deltaTime) {
    FTransitionTime = NormalizedTime();
    if (FInterpolators.empty())
        return;
    InParentUpdate(
        [&] {
            for (size_t i = 0; i < FInterpolators.size(); ++i)
                FInterpolators[i]->ProcessCachingTick(time, deltaTime);
        },
        false);
}

// Poses the tracks at the time they already have, without a step. It serves as the first baked
// frame, after ResetCaching has put the tracks back to the start.
void TSkeletonKeyAnimation::PoseInterpolators() {
    FTransitionTime = NormalizedTime();
    if (FInterpolators.empty())
        return;
    InParentUpdate(
        [this] {
            for (size_t i = 0; i < FInterpolators.size(); ++i)
                FInterpolators[i]->ProcessAnimation();
        },
        false);
}

// Sends each track a tick of zero length and then resets the skeleton itself: the unqualified
// ResetCaching is its own, not that of the tracks. The tracks receive the skeleton's time again at
// the next ProcessAnimation.
void TSkeletonKeyAnimation::Reset() {
    for (size_t i = 0; i < FInterpolators.size(); ++i)
        FInterpolators[i]->ProcessTick(0.0f, 0.0f);
    ResetCaching();
}

void TSkeletonKeyAnimation::SetSpeed(float factor) {
    for (TPropertyKeyAnimation *interpolator : FInterpolators)
        interpolator->SetDuration(interpolator->Duration() * factor);
}

// A hidden parent only causes a log line; the start is still passed on to the base class.
void TSkeletonKeyAnimation::Start() {
    if (const auto *control = dynamic_cast<const fmx::IControl *>(Parent()); control && !control->GetVisible())
        fmx::Log::d(animtexts::SParentNotVisible);
    TPropertyKeyAnimation::Start();
}

// Changes the keys, not the current pose, and each track class decides what the matrix does to its
// values. Matrix tracks multiply every key value by it, so a second call comes on top of the
// first.
void TSkeletonKeyAnimation::Transform(const fmx::TMatrix3D &matrix) {
    for (TPropertyKeyAnimation *interpolator : FInterpolators)
        interpolator->Transform(matrix);
}

// ---- TVelmoraAnimation ------------------------------------------------------------------------------------

TVelmoraAnimation::TVelmoraAnimation(TComponent *owner) : TFmxObject(owner) {
    // Neither the animation nor its skeleton is streamed with its parent; both are rebuilt from a
    // definition.
    SetStored(false);
    // Owned as a component by this animation, so it is freed along with it and the destructor has
    // nothing to delete.
    FSkeleton = new TSkeletonKeyAnimation(this);
    FSkeleton->SetStored(false);
}

// The manager becomes both owner and FManager, but the animation does not enter its list: the
// caller still has to add it under a name. A null manager is accepted.
TVelmoraAnimation *TVelmoraAnimation::CreateEx(TVelmoraAnimationManager *manager) {
    auto *animation = new TVelmoraAnimation(manager);
    animation->FManager = manager;
    if (manager)
        animation->FreeNotification(manager);
    return animation;
}

TVelmoraAnimation::~TVelmoraAnimation() = default;

// Either pointer can go away before this animation does, which is why the other methods test
// FSkeleton and FManager before use.
void TVelmoraAnimation::Notification(TComponent *component, fmx::TOperation operation) {
    TFmxObject::Notification(component, operation);
    if (operation != fmx::opRemove)
        return;
    if (component == FManager)
        FManager = nullptr;
    if (component == FSkeleton)
        FSkeleton = nullptr;
}

// Empty until a definition is loaded. The name in the manager's list can differ, since SetSource
// registers under the source text.
std::string TVelmoraAnimation::Id() const {
    return FDef ? FDef->Id() : std::string();
}

bool TVelmoraAnimation::IsRunning() const {
    return FSkeleton && FSkeleton->Running();
}

bool TVelmoraAnimation::IsPaused() const {
    return FSkeleton && FSkeleton->Pause();
}

// The order matters: AddInterpolator looks the property up at once, so the path and the parent
// must be in place before it. FSkeleton must exist.
void TVelmoraAnimation::AddKeyAnimation(TPropertyKeyAnimation *animation, TCustomDef *interpolator,
                                        const std::string &path, TFmxObject *target) {
    if (!path.empty())
        animation->SetPropertyName(path);
    animation->SetParent(target);
    FSkeleton->AddInterpolator(animation);
    animation->AddElement(target, true);
    animation->LoadFromInterpolatorDef(interpolator);
}

void TVelmoraAnimation::LoadFromAnimationDef(TAnimationDef *def) {
    if (!def)
        return;
    // A definition made in code is held to what a model file is: a track that never ends has no length to
    // count frames in.
    def->CheckDurations();
    // Kept by pointer, so the definition has to outlive the animation. It is set before the parent
    // test: an animation without a parent gets its id and name but no tracks, duration or frame
    // count, and needs another load once it has a parent.
    FDef = def;
    SetName(GetValidatedQualifiedComponentName(this, def->Id()));
    if (!Parent())
        return;
    TVelmoraMesh *model = ModelOf(Parent());

    // Every target is found first: a missing one ends the loading before any key animation exists.
    std::vector<TPlannedInterpolator> planned;
    // A definition without stages is valid: nothing is planned, and duration and frame count are
    // still set below.
    if (const TAnimationDef::TStageList *stages = def->Stages())
        for (const auto &stage : *stages) {
            if (!stage)
                continue;
            TCustomDef *reference = stage->Reference();
            // Tested for each interpolator rather than for the stage, so a stage with no
            // interpolators may lack a reference. The message names the stage, as there is no
            // reference to name.
            const auto requireReference = [&](const char *text) {
                if (!reference)
                    throw sys::Exception(sys::Format(text, stage->Id()));
            };
            // Finds the target by the reference's id and throws when the model has no such
            // control, which ends the whole load.
            const auto byName = [&](const char *missingText) {
                TVelmoraControl *target = AsControl(model->FindControlByDeepSearch(reference->Id()));
                if (!target)
                    throw sys::Exception(sys::Format(missingText, reference->Id()));
                return target;
            };
            // An interpolator of none of the five classes below is passed over silently.
            for (const auto &item : stage->Interpolators()) {
                TCustomDef *interpolator = item.get();
                if (auto *t = dynamic_cast<TTransformationInterpolatorDef *>(interpolator)) {
                    requireReference(animtexts::STransformationReferenceNotSet);
                    // Matrix tracks look for the control made from this very definition object,
                    // not for an id. A missing one is logged and skipped, so the rest of the
                    // animation still loads.
                    TVelmoraControl *target = AsControl(model->FindControlByDefDeepSearch(reference));
                    if (!target) {
                        fmx::Log::d(animtexts::STargetNotFound, Name(), reference->Id());
                        continue;
                    }
                    planned.push_back({t, target, &Make<TTransformationKeyAnimation>, t->Path()});
                } else if (auto *p = dynamic_cast<TPoint3DInterpolatorDef *>(interpolator)) {
                    requireReference(animtexts::SPoint3DReferenceNotSet);
                    planned.push_back({p, byName(animtexts::SPositionTargetNotFound), &Make<TPoint3DKeyAnimation>,
                                       p->Path()});
                } else if (auto *v = dynamic_cast<TVector3DInterpolatorDef *>(interpolator)) {
                    requireReference(animtexts::SVector3DReferenceNotSet);
                    planned.push_back({v, byName(animtexts::SOrientationTargetNotFound),
                                       &Make<TVector3DKeyAnimation>, v->Path()});
                } else if (auto *q = dynamic_cast<TQuaternion3DInterpolatorDef *>(interpolator)) {
                    requireReference(animtexts::SQuaternion3DReferenceNotSet);
                    planned.push_back({q, byName(animtexts::SOrientationTargetNotFound),
                                       &Make<TQuaternion3DKeyAnimation>, q->Path()});
                } else if (auto *m = dynamic_cast<TMeshInterpolatorDef *>(interpolator)) {
                    requireReference(animtexts::SMeshReferenceNotSet);
                    planned.push_back({m, byName(animtexts::SVertexTargetNotFound), &Make<TCoordinateKeyAnimation>,
                                       m->Path()});
                }
            }
        }
    // This animation owns the tracks, while their parent is the control they move.
    for (const TPlannedInterpolator &item : planned)
        AddKeyAnimation(item.Create(this), item.Def, item.Path, item.Target);

    FDuration = def->GetDurationInSeconds();
    // The definition's rate (60 unless changed): frames are looked up at the rate they were baked at.
    FFrameRate = def->FrameRate();
    // The ceiling without the noise of singles widened to double (1.1 s at 60 frames a second is 66
    // frames, not 67), saturated for a duration beyond the count's range.
    FFrameCount = def->ComputeFrameCount(FDuration);
    // With the model as parent, one update bracket on the model covers all tracks, and Start
    // checks the model's visibility.
    FSkeleton->SetParent(model);
    FSkeleton->SetDuration(static_cast<float>(FDuration));
}

// Becomes the manager's current animation even when the skeleton is gone and nothing can run.
void TVelmoraAnimation::Start() {
    if (FSkeleton) {
        // Enabled but not running: it was stopped from elsewhere (its control hidden, say).
        if (FSkeleton->Enabled() && !FSkeleton->Running())
            FSkeleton->Start();
        else
            FSkeleton->SetEnabled(true);
    }
    // The manager's play operations stop the previous animation; starting directly does not.
    if (FManager)
        FManager->SetCurrentAnimationDirectly(this);
}

// The animation stays the manager's current one, so playing it again restarts it. Clearing Enabled
// lets the next Start switch it on again.
void TVelmoraAnimation::Stop() {
    if (FSkeleton)
        FSkeleton->SetEnabled(false);
}

void TVelmoraAnimation::Reset() {
    if (FSkeleton)
        FSkeleton->Reset();
}

void TVelmoraAnimation::SetSpeed(float factor) {
    if (FSkeleton)
        FSkeleton->SetSpeed(factor);
}

// Has to precede a baking run: it returns the tracks to their start and arms the flag that makes
// the next ProcessAnimationRemote pose without stepping. The skeleton's own clock is not reset
// here.
void TVelmoraAnimation::ResetCaching() {
    if (!FSkeleton)
        return;
    for (TPropertyKeyAnimation *interpolator : FSkeleton->Interpolators())
        interpolator->ResetCaching();
    FCachingAtStart = true;
}

// With steps of 1/60 s, the first call after ResetCaching poses time 0, the second 1/60 and the
// third 2/60. The exchange clears the flag as it reads it, so just one call skips its step.
void TVelmoraAnimation::ProcessAnimationRemote(float time, float deltaTime) {
    if (!FSkeleton)
        return;
    // The first baked frame is the start itself: a step would already have moved the keys on by one frame,
    // and every frame would show the pose of the one after it.
    if (std::exchange(FCachingAtStart, false))
        FSkeleton->PoseInterpolators();
    else
        FSkeleton->ProcessAnimationRemote(time, deltaTime);
}

// With 66 frames, 65 is kept and 66 falls back to 0. A negative value is stored as it is and makes
// CurrentCacheFrameIndex follow the time again.
void TVelmoraAnimation::SetFixedCacheFrame(int32_t frame) {
    FFixedCacheFrame = frame >= FFrameCount ? 0 : frame;
}

// With 66 frames the last index is 65: a transition of 0.5 gives 32.5, rounded to the even 32, and
// 1.0 gives 65. An overshoot to 1.2 gives 78 and is held at 65.
int32_t TVelmoraAnimation::CurrentCacheFrameIndex() const {
    if (FFixedCacheFrame >= 0)
        return FFixedCacheFrame;
    const float transition = FSkeleton ? FSkeleton->TransitionTime() : 0.0f;
    // Baking poses the first frame at the start and the last one at the full duration, so the frames lie
    // 1 / (count - 1) of the animation apart and the end (1, where a looping animation that wraps or turns
    // shows its end pose too) is the last frame, not one past it. nearbyint rounds halves to the even
    // neighbour under the default rounding mode.
    const int32_t last = FFrameCount - 1;
    // With a single frame, or none counted yet, there is no spacing to compute and the index is 0.
    if (last <= 0)
        return 0;
    const double frame = std::nearbyint(static_cast<double>(last) * transition);
    // An easing that overshoots either end holds the frame of that end; NaN shows the first.
    if (!(frame > 0.0))
        return 0;
    return frame < static_cast<double>(last) ? static_cast<int32_t>(frame) : last;
}

// Null unless the animation is running and has a definition and at least one track, so a stopped
// animation supplies no baked frame even if a fixed frame is set.
TMeshBufferObject *TVelmoraAnimation::GetCurrentCachedFrame(const TMeshDef *mesh) const {
    if (ComponentState().Contains(fmx::csDestroying) || !mesh || !IsRunning() || !FDef || !FSkeleton ||
        FSkeleton->Interpolators().empty())
        return nullptr;
    return FDef->GetNextCacheFrame(mesh, CurrentCacheFrameIndex());
}

// The old manager gives up its entry only if that entry is this animation; another one registered
// under the same name stays. In the new manager the reverse holds: AddOrSetAnimation frees a
// different animation that has the name.
void TVelmoraAnimation::SetManager(TVelmoraAnimationManager *manager) {
    const std::string key = GetSource();
    if (FManager && FManager->GetAnimation(key) == this)
        FManager->ExtractAnimation(key);
    FManager = manager;
    if (manager) {
        FreeNotification(manager);
        manager->AddOrSetAnimation(key, this);
    }
}

// Takes effect only once, before any definition is loaded. The refusals below are logged and leave
// the animation as it was, but a parent that is not a model makes ModelOf throw.
void TVelmoraAnimation::SetSource(const std::string &value) {
    if (FDef) {
        fmx::Log::d(animtexts::SSourceNotReplaced, GetSource(), value);
        return;
    }
    if (!Parent()) {
        fmx::Log::d(animtexts::SSourceOwnerNotModel, value);
        return;
    }
    TVelmoraMesh *model = ModelOf(Parent());
    TVelmoraAnimationManager *manager = ManagerOf(model);
    if (!manager) {
        fmx::Log::d(animtexts::SSourceNoManager, value);
        return;
    }
    // Checked before anything changes, so a taken name neither displaces the listed animation nor
    // loads a file.
    if (manager->GetAnimation(value)) {
        fmx::Log::d(animtexts::SSourceExists, value);
        return;
    }
    if (!FManager) {
        // Registered under the source below; registering under the still empty id as well would hand the
        // registry the same animation twice.
        FManager = manager;
        FreeNotification(manager);
    }
    // Entered in the list before the file is read, so the entry exists under this name whatever
    // the steps below do.
    manager->AddAnimation(value, this);
    auto *modelDef = dynamic_cast<TModelDef *>(model->Def());
    if (!modelDef) {
        fmx::Log::d(animtexts::SSourceNoModelDef, value);
        return;
    }
    // The source is relative to the folder of the model's file: for a model in models/robot/, the
    // value walk.x leads to models/robot/walk.x.
    const std::string path = sys::IncludeTrailingPathDelimiter(sys::ExtractFilePath(modelDef->Filename())) + value;
    // Covers both reading the file and finding the targets, so either failure ends as a log line
    // instead of reaching whoever set the property.
    try {
        LoadFromAnimationDef(TVelmoraLoader::LoadUndefinedAnimationDefFromFile(modelDef, path));
    } catch (const std::exception &) {
        fmx::Log::d(animtexts::SSourceLoadFailed, value, path);
    }
}

fmx::TFmxObject *TVelmoraAnimation::SearchUpwardsForComponent(const fmx::TMetaClass &cls) const {
    return TFmxObjectHelper::SearchUpwardsForComponent(*this, cls);
}

fmx::TFmxObject *TVelmoraAnimation::GetParentViewport() const {
    return TFmxObjectHelper::GetParentViewport(*this);
}

// The copy's skeleton must hang under the copy of the original's parent, which the duplicator's
// map from originals to copies supplies. If that parent was not duplicated as well, the skeleton
// stays without one.
void TVelmoraAnimation::DoDuplicate(TComponent *source, TVelmoraDuplicator *duplicator) {
    const auto *original = dynamic_cast<TVelmoraAnimation *>(source);
    if (FSkeleton && !FSkeleton->Parent() && original && original->FSkeleton && original->FSkeleton->Parent() &&
        duplicator) {
        const auto &map = duplicator->ObjectMap();
        if (const auto it = map.find(original->FSkeleton->Parent()); it != map.end())
            if (auto *parent = dynamic_cast<TFmxObject *>(it->second))
                FSkeleton->SetParent(parent);
    }
    if (!FManager)
        throw sys::Exception(animtexts::SDuplicateNoManager);
    // AddAnimation does not replace: if the id is already taken, the earlier entry stays and the
    // copy is not listed.
    FManager->AddAnimation(Id(), this);
}

void TVelmoraAnimation::PublishProperties(fmx::TPropertyPublisher<TVelmoraAnimation> &p) {
    using A = TVelmoraAnimation;
    p.Boolean("UseTransform", &A::UseTransform, &A::SetUseTransform).SetDefault("False");
    p.Matrix3D("TransformMatrix", &A::TransformMatrix, &A::SetTransformMatrix);
    // Its setter registers the animation and loads a file, so the value is left out of streaming.
    p.String("Source", &A::GetSource, &A::SetSource).SetStored(false);
    // Read-only: a copy keeps its own, and a duplicated model re-homes its animations itself.
    p.Class<TVelmoraAnimationManager>("Manager", &A::Manager);
    p.Class<TSkeletonKeyAnimation>("Skeleton", &A::Skeleton);
}

// ---- TVelmoraAnimationManager -----------------------------------------------------------------------------

TVelmoraAnimationManager::TVelmoraAnimationManager(TComponent *owner) : TComponent(owner) {
    // An owner has to be a mesh control, which becomes the manager's mesh; without an owner the
    // manager starts with no mesh.
    if (owner) {
        FMesh = dynamic_cast<TVelmoraMesh *>(owner);
        if (!FMesh)
            throw sys::EInvalidCast(sys::texts::SInvalidCast);
    }
}

// The listed animations are freed while FAnimations still exists, because freeing one calls back
// into Notification, which edits that list.
TVelmoraAnimationManager::~TVelmoraAnimationManager() {
    FCurrent = nullptr;
    Clear();
}

// The list keeps the order in which animations were added, which first, last, next and previous
// rely on, so lookups are linear. Names are compared with case.
TVelmoraAnimationManager::TAnimations::iterator TVelmoraAnimationManager::Find(const std::string &id) {
    return std::find_if(FAnimations.begin(), FAnimations.end(), [&](const auto &entry) { return entry.first == id; });
}

int TVelmoraAnimationManager::IndexOf(const TVelmoraAnimation *animation) const {
    for (size_t i = 0; i < FAnimations.size(); ++i)
        if (FAnimations[i].second == animation)
            return static_cast<int>(i);
    return -1;
}

TVelmoraAnimation *TVelmoraAnimationManager::GetAnimation(const std::string &id) const {
    for (const auto &entry : FAnimations)
        if (entry.first == id)
            return entry.second;
    return nullptr;
}

TVelmoraAnimation *TVelmoraAnimationManager::GetAnimation(const TAnimationDef *def) const {
    return def ? GetAnimation(def->Id()) : nullptr;
}

// Callers make sure the id is free. An animation that is already listed moves to the end under its
// new id: with X as a and Y as b, registering X as c leaves Y as b, then X as c.
void TVelmoraAnimationManager::Register(const std::string &id, TVelmoraAnimation *animation) {
    // One entry per animation: a second one would free it twice.
    if (const int index = IndexOf(animation); index >= 0)
        FAnimations.erase(FAnimations.begin() + index);
    FAnimations.emplace_back(id, animation);
    animation->FreeNotification(this);
}

// The result is the animation already holding the name, in which case nothing is added. Null
// therefore means the name was free, not that the call failed.
TVelmoraAnimation *TVelmoraAnimationManager::AddAnimation(const std::string &id, TVelmoraAnimation *animation) {
    if (TVelmoraAnimation *existing = GetAnimation(id))
        return existing;
    if (animation)
        Register(id, animation);
    return nullptr;
}

// A null animation removes and frees the entry with this id.
void TVelmoraAnimationManager::AddOrSetAnimation(const std::string &id, TVelmoraAnimation *animation) {
    const auto it = Find(id);
    if (it != FAnimations.end() && it->second == animation)
        return;
    TVelmoraAnimation *previous = it != FAnimations.end() ? it->second : nullptr;
    if (previous) {
        // Entry and current pointer are cleared before Free, which triggers Notification on the
        // same list; the iterator must not be used after that.
        FAnimations.erase(it);
        if (FCurrent == previous)
            FCurrent = nullptr;
        previous->Free();
    }
    if (animation)
        Register(id, animation);
}

// Hands the animation over without stopping or freeing it, and the manager stops listening for its
// end. Its component owner does not change here.
TVelmoraAnimation *TVelmoraAnimationManager::ExtractAnimation(const std::string &id) {
    const auto it = Find(id);
    if (it == FAnimations.end())
        return nullptr;
    TVelmoraAnimation *animation = it->second;
    FAnimations.erase(it);
    if (animation)
        animation->RemoveFreeNotification(this);
    if (FCurrent == animation)
        FCurrent = nullptr;
    return animation;
}

TVelmoraAnimation *TVelmoraAnimationManager::GetFirstAnimation() const {
    return FAnimations.empty() ? nullptr : FAnimations.front().second;
}

TVelmoraAnimation *TVelmoraAnimationManager::GetLastAnimation() const {
    return FAnimations.empty() ? nullptr : FAnimations.back().second;
}

// Not a pure read: without a current animation, the first in the list becomes current, though it
// is not started.
TVelmoraAnimation *TVelmoraAnimationManager::GetCurrentAnimation() {
    if (!FCurrent)
        FCurrent = GetFirstAnimation();
    return FCurrent;
}

// Stops the previous animation but does not start the new one. Passing the current one again
// leaves it running, and null just stops it.
void TVelmoraAnimationManager::SetCurrentAnimation(TVelmoraAnimation *animation) {
    if (FCurrent && FCurrent != animation)
        FCurrent->Stop();
    FCurrent = animation;
}

void TVelmoraAnimationManager::SetCurrentAnimationDirectly(TVelmoraAnimation *animation) noexcept {
    FCurrent = animation;
}

std::string TVelmoraAnimationManager::GetCurrentAnimationName() {
    TVelmoraAnimation *current = GetCurrentAnimation();
    return current ? current->Id() : std::string();
}

// The current animation is tried first by its definition's id, which may differ from its name in
// the list. An id found in neither place stops the current animation, leaves none current and
// returns null.
TVelmoraAnimation *TVelmoraAnimationManager::PlayAnimation(const std::string &id) {
    if (FCurrent && FCurrent->Id() == id)
        return PlayAnimation(FCurrent);
    TVelmoraAnimation *animation = GetAnimation(id);
    SetCurrentAnimation(animation);
    if (animation)
        animation->Start();
    return animation;
}

// Null changes nothing here, unlike an unknown id in the overload above. A current animation that
// is already running carries on and does not restart.
TVelmoraAnimation *TVelmoraAnimationManager::PlayAnimation(TVelmoraAnimation *animation) {
    if (!animation)
        return nullptr;
    if (animation == FCurrent) {
        if (!animation->IsRunning()) {
            // The skeleton may still be enabled though it was halted from elsewhere; stopping
            // first makes Start switch it on from the disabled state.
            animation->Stop();
            animation->Start();
        }
        return animation;
    }
    SetCurrentAnimation(animation);
    animation->Start();
    return animation;
}

// Wraps around: after index 2 of three comes (2 + 1) % 3 = 0. With nothing current it begins at
// the first entry, and an empty list gives null. A current animation that is not listed has no
// successor, so null is returned and it plays on.
TVelmoraAnimation *TVelmoraAnimationManager::PlayNextAnimation() {
    if (!FCurrent)
        return PlayAnimation(GetFirstAnimation());
    const int index = IndexOf(FCurrent);
    if (index < 0)
        return nullptr;
    const size_t next = (static_cast<size_t>(index) + 1) % FAnimations.size();
    return PlayAnimation(FAnimations[next].second);
}

TVelmoraAnimation *TVelmoraAnimationManager::PlayPreviousAnimation() {
    if (!FCurrent)
        return PlayAnimation(GetLastAnimation());
    const int index = IndexOf(FCurrent);
    if (index < 0)
        return nullptr;
    // Index 0 needs its own case, because subtracting one from an unsigned zero would wrap to a
    // huge value. With three entries, 0 leads to 2.
    const size_t previous = index == 0 ? FAnimations.size() - 1 : static_cast<size_t>(index) - 1;
    return PlayAnimation(FAnimations[previous].second);
}

void TVelmoraAnimationManager::Clear() {
    FCurrent = nullptr;
    // The entries are moved out first, since each Free calls Notification, which erases from
    // FAnimations and would disturb a loop over it. The clear that follows gives the moved-from
    // vector a definite empty state.
    TAnimations animations = std::move(FAnimations);
    FAnimations.clear();
    for (const auto &entry : animations)
        if (entry.second)
            entry.second->Free();
}

// The result only says whether there is a current animation; frame can be null along with true,
// for example while that animation is stopped.
bool TVelmoraAnimationManager::GetCurrentAnimationFrame(const TMeshDef *def, TMeshBufferObject *&frame) {
    frame = nullptr;
    TVelmoraAnimation *current = GetCurrentAnimation();
    if (!current)
        return false;
    frame = current->GetCurrentCachedFrame(def);
    return true;
}

// Compares addresses only, as the component is already on its way out. The current pointer goes as
// well, so that GetCurrentAnimation can fall back to the first remaining entry.
void TVelmoraAnimationManager::Notification(TComponent *component, fmx::TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation != fmx::opRemove || !component)
        return;
    if (FCurrent == component)
        FCurrent = nullptr;
    std::erase_if(FAnimations, [component](const auto &entry) { return entry.second == component; });
}

// Returns false only when the call comes too soon. With a minimum of 0.016 and a last step at
// 1.000, a call at 1.010 is refused and one at 1.020 steps; refused calls leave the last time
// alone, so the waiting adds up. The absolute difference lets a clock that was set back step as
// well. Without a timer there is nothing to wait for.
bool TVelmoraAnimationManager::ForceStep(double minDeltaTime) {
    fmx::TAniThread *timer = fmx::TAnimationTimer::AniThread();
    if (!timer)
        return true;
    const double tick = timer->GetTick();
    if (minDeltaTime > std::fabs(tick - FLastTickTime))
        return false;
    TAniThreadHelper::Step(*timer);
    FLastTickTime = tick;
    return true;
}

fmx::TComponent *TVelmoraAnimationManager::FindComponentDeepSearch(std::string_view name) {
    return TComponentHelper::FindComponentDeepSearch(*this, name);
}

fmx::TComponent *TVelmoraAnimationManager::FindComponentDeepSearchByClass(const fmx::TMetaClass &cls) {
    return TComponentHelper::FindComponentDeepSearchByClass(*this, cls);
}

void TVelmoraAnimationManager::FindAllComponentsByClass(const fmx::TMetaClass &cls,
                                                        std::vector<fmx::TComponent *> &result) {
    TComponentHelper::FindAllComponentsByClass(*this, cls, result);
}

std::string TVelmoraAnimationManager::LogComponentHierarchy(const std::string &indent) const {
    return TComponentHelper::LogComponentHierarchy(*this, indent);
}

// An empty manager may be copied by itself; one with animations may not.
void TVelmoraAnimationManager::CheckDuplicable(const TVelmoraDuplicator & /*duplicator*/) const {
    if (!FAnimations.empty())
        throw sys::Exception(animtexts::SDuplicateManagerAlone);
}

void TVelmoraAnimationManager::PublishProperties(fmx::TPropertyPublisher<TVelmoraAnimationManager> &p) {
    using M = TVelmoraAnimationManager;
    // Reading it in an editor must not change which animation is current.
    const auto name = [](const M &m) { return m.FCurrent ? m.FCurrent->Id() : std::string(); };
    p.String("CurrentAnimationName", name, &M::SetCurrentAnimationName).SetStored(false);
}

// ---- The timer's step -------------------------------------------------------------------------------------

void TAniThreadHelper::Step(fmx::TAniThread &timer) {
    const double tick = timer.GetTick();
    // The delta needs the previous time, so it is taken before SetTime overwrites it. The time
    // moves on even when the step ends early, so an idle stretch does not pile up into one large
    // delta.
    timer.SetDeltaTime(tick - timer.Time());
    timer.SetTime(tick);
    if (timer.DeltaTime() <= 0.0 || timer.Animations().empty())
        return;
    const auto time = static_cast<float>(timer.Time());
    const auto delta = static_cast<float>(timer.DeltaTime());
    for (int i = static_cast<int>(timer.Animations().size()) - 1; i >= 0;) {
        fmx::TAnimation *animation = timer.Animations()[static_cast<size_t>(i)];
        if (animation->Running()) {
            if (!animation->StyleName().empty() && sys::SameText(animation->StyleName(), "caret")) {
                // A blinking caret needs far fewer steps than the other animations.
                animation->SetTag(animation->Tag() + 1);
                if (animation->Tag() % 12 == 0)
                    animation->ProcessTick(time, delta);
            } else {
                animation->ProcessTick(time, delta);
            }
        }
        // A tick may remove animations from the timer, so the next index is limited to what is
        // left: if the tick at index 4 shrinks the list from five to two, the next index is min(3,
        // 1) = 1. An emptied list gives -1 and ends the loop.
        i = std::min(i - 1, static_cast<int>(timer.Animations().size()) - 1);
    }
}

// ---- Module -------------------------------------------------------------------------------------------------

namespace {

// The current animation of a model, as skinning needs it.
bool CurrentSkinAnimation(TFmxObject *parent, TSkinAnimationState &state) {
    // On false the state is left untouched: the parent is no model, or it has no manager or no
    // animation. Asking can make the first animation current, which is then reported as not
    // running until it is started.
    auto *model = dynamic_cast<TVelmoraModel *>(parent);
    TVelmoraAnimationManager *manager = model ? model->AnimationManager() : nullptr;
    TVelmoraAnimation *current = manager ? manager->GetCurrentAnimation() : nullptr;
    if (!current)
        return false;
    state.Def = current->Def();
    state.Running = current->IsRunning();
    state.UseTransform = current->UseTransform();
    state.TransformMatrix = current->TransformMatrix();
    return true;
}

} // namespace

// Connects skinning and baking to the animations and registers the classes by name, so that
// streamed objects of these classes can be created.
void InitializeAnimationModule() {
    SetSkinAnimationQuery(&CurrentSkinAnimation);
    InstallModelBaking();
    fmx::RegisterClasses({&TVelmoraAnimation::StaticClass(), &TPropertyKeyAnimation::StaticClass(),
                          &TPoint3DKeyAnimation::StaticClass(), &TVector3DKeyAnimation::StaticClass(),
                          &TQuaternion3DKeyAnimation::StaticClass(), &TCoordinateKeyAnimation::StaticClass(),
                          &TSkeletonKeyAnimation::StaticClass(), &TTransformationKeyAnimation::StaticClass()});
}

void FinalizeAnimationModule() {
    UninstallModelBaking();
    // The empty query takes the place of CurrentSkinAnimation, so skinning no longer calls into
    // this module once it is shut down.
    SetSkinAnimationQuery({});
    fmx::UnRegisterClasses({&TTransformationKeyAnimation::StaticClass(), &TSkeletonKeyAnimation::StaticClass(),
                            &TCoordinateKeyAnimation::StaticClass(), &TQuaternion3DKeyAnimation::StaticClass(),
                            &TVector3DKeyAnimation::StaticClass(), &TPoint3DKeyAnimation::StaticClass(),
                            &TPropertyKeyAnimation::StaticClass(), &TVelmoraAnimation::StaticClass()});
}

} // namespace velmora
