// A model's animations: one per animation definition, each carrying the time to the key animations of its
// stages and serving baked frames; the manager keeps them by id and knows the current one.
#pragma once

#include "lib/definitions/Velmora.DefTypes.Animation.h"
#include "lib/definitions/Velmora.DefTypes.Cache.h"
#include "lib/models/Velmora.Animation.Keys.h"
#include "platform/fmx/core/AniThread.h"
#include "platform/fmx/core/FmxObject.h"

#include <string>
#include <utility>
#include <vector>

namespace velmora {

class TVelmoraAnimationManager;
class TVelmoraMesh;
class TMeshBufferObject;

namespace animtexts {
inline constexpr const char *STransformationReferenceNotSet =
    "transformation interpolator definition %s reference not set";
inline constexpr const char *SPoint3DReferenceNotSet = "point3d interpolator definition %s reference not set";
inline constexpr const char *SVector3DReferenceNotSet = "vector3D interpolator definition %s reference not set";
inline constexpr const char *SQuaternion3DReferenceNotSet =
    "Quaternion3D interpolator definition %s reference not set";
inline constexpr const char *SMeshReferenceNotSet = "mesh interpolator definition %s reference not set";
inline constexpr const char *STargetNotFound = "%s interpolator - target %s not found";
inline constexpr const char *SPositionTargetNotFound = "position interpolator - target %s not found";
inline constexpr const char *SOrientationTargetNotFound = "orientation interpolator - target %s not found";
inline constexpr const char *SVertexTargetNotFound = "vertex interpolator - target %s not found";
inline constexpr const char *SSourceNotReplaced =
    "<WARNING> Existing TVelmoraAnimation \"%s\" cannot be replaced with \"%s\"";
inline constexpr const char *SSourceOwnerNotModel = "<WARNING> Owner of TVelmoraAnimation \"%s\" not a TVelmoraModel";
inline constexpr const char *SSourceNoManager = "<WARNING> Missing AnimationManager in TVelmoraModel \"%s\"";
inline constexpr const char *SSourceExists = "<WARNING> Animation \"%s\" already exists in TVelmoraModel";
inline constexpr const char *SSourceNoRegistry = "<WARNING> Missing animations hashmap in manager of model (%s)";
inline constexpr const char *SSourceNoModelDef = "<WARNING> TVelmoraModel definition of animation \"%s\" not assigned";
inline constexpr const char *SSourceLoadFailed = "<ERROR> failed to auto-load TVelmoraAnimation \"%s\" from \"%s\"";
inline constexpr const char *SDuplicateNoManager = "failed to duplicate animation - missing animation manager reference";
inline constexpr const char *SDuplicateManagerAlone =
    "cannot duplicate an animation manager with animations on its own - duplicate its model";
inline constexpr const char *SParentNotVisible = "animation not started, because parent control not visible";
} // namespace animtexts

// Carries the time of a whole animation to its key animations: on the timer while it runs, step by step
// while frames are baked. It has no keys of its own.
class TSkeletonKeyAnimation : public TPropertyKeyAnimation {
    VELMORA_CLASS(TSkeletonKeyAnimation, TPropertyKeyAnimation, "Velmora.Animation")
    // Looping, 2 s, property "Vertices".
    explicit TSkeletonKeyAnimation(fmx::TComponent *owner);

    bool AutoRepaint() const noexcept { return FAutoRepaint; }
    void SetAutoRepaint(bool value) noexcept { FAutoRepaint = value; }
    // Not owned; an interpolator that is freed leaves the list.
    const std::vector<TPropertyKeyAnimation *> &Interpolators() const noexcept { return FInterpolators; }

    // Appends the key animation and resolves its property against its parent.
    void AddInterpolator(TPropertyKeyAnimation *animation);
    // One baking step: every interpolator advances by deltaTime within one update of the parent mesh.
    void ProcessAnimationRemote(float time, float deltaTime);
    // Every interpolator poses its keys at its own current time, within one update of the parent mesh.
    void PoseInterpolators();
    // Every interpolator ticked at 0, then this animation rewound.
    void Reset();
    // Multiplies every interpolator's duration; this animation's own stays.
    void SetSpeed(float factor);
    // Logs when the parent control is not on show; starts in any case.
    void Start() override;
    void LoadFromInterpolatorDef(TCustomDef * /*def*/) override {}
    // Passed to every interpolator in order.
    void Transform(const fmx::TMatrix3D &matrix) override;

protected:
    // Hands its tick count, delay and time to every interpolator, which poses its keys for them.
    void ProcessAnimation() override;
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;

private:
    // Runs `step` within one update of the parent mesh control (when the parent is one).
    template <class F> void InParentUpdate(F step, bool repaint);
    // The track's own time at this animation's time: held at its end once it has finished, or taken
    // round again when it loops.
    static float TrackTime(const TPropertyKeyAnimation &track, float time);

    bool FAutoRepaint = true;
    std::vector<TPropertyKeyAnimation *> FInterpolators;
};

// One animation of a model, made from an animation definition.
class TVelmoraAnimation : public fmx::TFmxObject, public IDuplicatable, public IAnimationPlayer {
    VELMORA_CLASS(TVelmoraAnimation, fmx::TFmxObject, "Velmora.Animation")
    // Not stored with a form; no fixed frame, no manager; owns its skeleton key animation.
    explicit TVelmoraAnimation(fmx::TComponent *owner);
    // An animation owned by the manager and knowing it (not yet registered in it).
    static TVelmoraAnimation *CreateEx(TVelmoraAnimationManager *manager);
    ~TVelmoraAnimation() override;

    TAnimationDef *Def() const noexcept { return FDef; }
    // The definition's id; empty without definition.
    std::string Id() const;
    TSkeletonKeyAnimation *Skeleton() const noexcept { return FSkeleton; }
    bool IsRunning() const override;
    bool IsPaused() const;
    double Duration() const noexcept { return FDuration; }
    int32_t FrameCount() const noexcept { return FFrameCount; }
    int32_t FrameRate() const noexcept { return FFrameRate; }
    bool UseTransform() const noexcept { return FUseTransform; }
    void SetUseTransform(bool value) noexcept { FUseTransform = value; }
    const fmx::TMatrix3D &TransformMatrix() const noexcept { return FTransformMatrix; }
    void SetTransformMatrix(const fmx::TMatrix3D &value) noexcept { FTransformMatrix = value; }
    TVelmoraAnimationManager *Manager() const noexcept { return FManager; }
    // Takes the animation out of its manager's registry (without freeing it) and registers it with the new
    // one under its source id.
    void SetManager(TVelmoraAnimationManager *manager);
    std::string GetSource() const { return Id(); }
    // Loads the animation from a file next to the model's file; every problem is logged.
    void SetSource(const std::string &value);

    // Turns every interpolator of the definition into a key animation aimed at the control its stage refers
    // to. The parent must be a model component (EInvalidCast otherwise); without parent only the
    // definition and the name are taken.
    virtual void LoadFromAnimationDef(TAnimationDef *def);
    // Runs the skeleton key animation and becomes the manager's current animation.
    void Start() override;
    void Stop() override;
    virtual void Reset();
    void SetSpeed(float factor);

    // A frame that replaces the computed one; one at or past FrameCount is stored as 0, a negative one
    // means none.
    void SetFixedCacheFrame(int32_t frame);
    void UnsetFixedCacheFrame() noexcept { FFixedCacheFrame = -1; }
    int32_t FixedCacheFrame() const noexcept { return FFixedCacheFrame; }
    // The frame for the current position: the fixed one, else (FrameCount - 1) x the skeleton's last
    // normalised time rounded half to even, held at the first and last frames.
    int32_t CurrentCacheFrameIndex() const;
    // The baked buffer of the current frame for the mesh definition; null while not running, without
    // definition or interpolators, or when the definition has no frames ready.
    TMeshBufferObject *GetCurrentCachedFrame(const TMeshDef *mesh) const;

    fmx::TFmxObject *SearchUpwardsForComponent(const fmx::TMetaClass &cls) const;
    fmx::TFmxObject *GetParentViewport() const;

    void DoDuplicate(fmx::TComponent *source, TVelmoraDuplicator *duplicator) override;

    // What baking drives.
    TAnimationDef *GetDefinition() const override { return FDef; }
    void ResetCaching() override;
    void ProcessAnimationRemote(float time, float deltaTime) override;

    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraAnimation> &p);

protected:
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;

    TAnimationDef *FDef = nullptr;
    TVelmoraAnimationManager *FManager = nullptr;
    TSkeletonKeyAnimation *FSkeleton = nullptr;
    double FDuration = 0.0;
    int32_t FFrameCount = 0;
    int32_t FFrameRate = TAnimationDef::DefaultFrameRate;
    int32_t FFixedCacheFrame = -1;
    bool FUseTransform = false;
    fmx::TMatrix3D FTransformMatrix = fmx::TMatrix3D::Identity;
    // A bake was rewound and has not posed its first frame yet.
    bool FCachingAtStart = false;

private:
    void AddKeyAnimation(TPropertyKeyAnimation *animation, TCustomDef *interpolator, const std::string &path,
                         fmx::TFmxObject *target);
};

// A model's animations by id, in the order they were registered, and the current one. The registry owns
// them: an entry that is removed, cleared or replaced frees its animation; one that is extracted does not.
class TVelmoraAnimationManager : public fmx::TComponent, public IDuplicatable {
    VELMORA_CLASS(TVelmoraAnimationManager, fmx::TComponent, "Velmora.Animation")
    using TAnimations = std::vector<std::pair<std::string, TVelmoraAnimation *>>;

    // The owner must be a mesh control (EInvalidCast otherwise).
    explicit TVelmoraAnimationManager(fmx::TComponent *owner);
    // Forgets the current animation, then frees every registered one.
    ~TVelmoraAnimationManager() override;

    TVelmoraMesh *Mesh() const noexcept { return FMesh; }
    const TAnimations &Animations() const noexcept { return FAnimations; }

    TVelmoraAnimation *GetAnimation(const std::string &id) const;
    TVelmoraAnimation *GetAnimation(const TAnimationDef *def) const;
    // Registers the animation and returns null when the id is free; otherwise registers nothing and returns
    // the animation already there.
    TVelmoraAnimation *AddAnimation(const std::string &id, TVelmoraAnimation *animation);
    // Registers under the id, freeing an animation registered there before (not the same one again).
    void AddOrSetAnimation(const std::string &id, TVelmoraAnimation *animation);
    // Takes the entry out without freeing its animation; null when there is none.
    TVelmoraAnimation *ExtractAnimation(const std::string &id);
    TVelmoraAnimation *GetFirstAnimation() const;
    TVelmoraAnimation *GetLastAnimation() const;

    // The current animation; the first one becomes current when there is none.
    TVelmoraAnimation *GetCurrentAnimation();
    // Stops the animation that was current before (unless it is the same).
    void SetCurrentAnimation(TVelmoraAnimation *animation);
    // Makes the animation current without stopping the one before (an animation that starts itself).
    void SetCurrentAnimationDirectly(TVelmoraAnimation *animation) noexcept;
    std::string GetCurrentAnimationName();
    void SetCurrentAnimationName(const std::string &id) { PlayAnimation(id); }

    // The current animation again (restarted when it had stopped), or the one under the id made current and
    // started; null when the id is not registered.
    TVelmoraAnimation *PlayAnimation(const std::string &id);
    TVelmoraAnimation *PlayAnimation(TVelmoraAnimation *animation);
    // The animation after (before) the current one in registration order, wrapping around at the ends;
    // the first (last) one without current animation; null for an empty registry or a current animation
    // that is not registered.
    TVelmoraAnimation *PlayNextAnimation();
    TVelmoraAnimation *PlayPreviousAnimation();

    // No current animation; every registered animation freed.
    virtual void Clear();

    // What a model's meshes draw instead of their own data: the current animation's baked frame for the
    // definition. False without current animation; then `frame` is null.
    bool GetCurrentAnimationFrame(const TMeshDef *def, TMeshBufferObject *&frame);

    // One step of the animation timer now, unless the last forced step is less than minDeltaTime seconds
    // ago (false then). True without timer.
    static bool ForceStep(double minDeltaTime);
    // The timer tick of the last forced step.
    static double LastTickTime() noexcept { return FLastTickTime; }

    fmx::TComponent *FindComponentDeepSearch(std::string_view name);
    fmx::TComponent *FindComponentDeepSearchByClass(const fmx::TMetaClass &cls);
    void FindAllComponentsByClass(const fmx::TMetaClass &cls, std::vector<fmx::TComponent *> &result);
    std::string LogComponentHierarchy(const std::string &indent) const;

    // A manager is copied with its model, whose copy makes its own animations from the definitions, aimed
    // at the copy's meshes. Copied on its own (or with a component that is not its model), a manager with
    // animations has no meshes of a copy to aim them at: the duplicator raises SDuplicateManagerAlone before
    // it makes anything. One without animations is copied as an empty manager.
    void CheckDuplicable(const TVelmoraDuplicator &duplicator) const override;
    void DoDuplicate(fmx::TComponent * /*source*/, TVelmoraDuplicator * /*duplicator*/) override {}

    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraAnimationManager> &p);

protected:
    // An animation freed elsewhere leaves the registry and stops being current.
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;

private:
    TAnimations::iterator Find(const std::string &id);
    int IndexOf(const TVelmoraAnimation *animation) const;
    void Register(const std::string &id, TVelmoraAnimation *animation);

    TVelmoraMesh *FMesh = nullptr;
    TVelmoraAnimation *FCurrent = nullptr;
    TAnimations FAnimations;
    static inline double FLastTickTime = 0.0;
};

struct TAniThreadHelper {
    // One step of the timer: its time moves to the clock's tick; every running animation, from the last
    // listed to the first, gets ProcessTick with the time passed (a "caret" animation only every twelfth
    // step). Animations that leave the list meanwhile are neither skipped nor read past.
    static void Step(fmx::TAniThread &timer);
};

// Registers the animation classes for creation by name and lets skinning ask a model for its current
// animation; the end undoes both.
void InitializeAnimationModule();
void FinalizeAnimationModule();

} // namespace velmora
