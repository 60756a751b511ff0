// Animations of a model: stages that drive one joint or mesh through interpolator tracks, the duration and
// frame count they give, the merge of separate position, scale and rotation tracks into one matrix track,
// and the store of baked frames (one GPU mesh buffer object per frame and mesh) with its buffering states.
#pragma once

#include "lib/definitions/Velmora.DefTypes.h"
#include "lib/utils/Velmora.Utils.Math.h"
#include "lib/utils/Velmora.Utils.Types.h"
#include "platform/fmx/core/Component.h"
#include "platform/fmx/gfx/VertexBuffer.h"
#include "platform/fmx/math/EnumSet.h"
#include "platform/fmx/math/Types3D.h"
#include "platform/sys/SyncObjs.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora {

class TAnimationDef;
class TAnimationCaching;

namespace deftexts {
inline constexpr const char *SStagesListNotAssigned = "TAnimationDef: Stages-List not assigned";
inline constexpr const char *SStageAlreadyExists = "TAnimationDef: Stage with id %s already exists";
inline constexpr const char *SStageReferenceNotFound = "referenced joint or mesh #%s not found";
inline constexpr const char *SInvalidInterpolatorType = "invalid interpolator type found: %s";
inline constexpr const char *SStageLoadFailed = "failed to load animation stage %s - %s";
inline constexpr const char *SNextCacheFrameFailed = "GetNextCacheFrame failed - ";
inline constexpr const char *SUnifyFailed = "failed to unify stage interpolators: %s\r\n%s";
inline constexpr const char *SMergedInterpolatorId = "%s_transform_merged_%d";
inline constexpr const char *SDurationNotFinite =
    "the duration of animation %s (stage %s) is not a finite number";
inline constexpr const char *STooManyFramesToBake = "animation %s has %d frames - more than %d cannot be baked";
} // namespace deftexts

// Where an animation's baking stands: None until the first preparation; Started once the buffers exist;
// Caching while frames are stored; Cached when a buffer got its last frame; Ready once baking ended.
enum class TAnimationBufferingState : uint8_t { None = 0, Started = 1, Caching = 2, Cached = 3, Ready = 4 };

// The rotation order of Euler-angle tracks when separate tracks are merged; the ordinals are those of
// TRotationOrder.
enum class TUnifyInterpolatorOption : uint8_t {
    EulerXYZ = 0,
    EulerYXZ = 1,
    EulerZXY = 2,
    EulerZYX = 3,
    EulerYZX = 4,
    EulerXZY = 5
};
using TUnifyInterpolatorOptions = fmx::TEnumSet<TUnifyInterpolatorOption>;

class TAnimationStageDef;
// Lets an importer adjust each merged key (time, matrix, easing) before the stage's base transform is
// applied.
using TUnifyInterpolatorTransformationProc =
    std::function<void(TAnimationStageDef *stage, float &time, fmx::TMatrix3D &matrix,
                       fmx::TInterpolationType &interpolation)>;

// One joint or mesh of an animation with the tracks that move it. The stage owns its tracks.
class TAnimationStageDef : public TCustomDef {
    VELMORA_DEF_CLASS(TAnimationStageDef)

public:
    using TInterpolatorList = std::vector<std::unique_ptr<TCustomDef>>;

    explicit TAnimationStageDef(TAnimationDef *animation = nullptr);
    ~TAnimationStageDef() override;

    TAnimationDef *Animation() const noexcept { return FAnimation; }
    TCustomDef *Reference() const noexcept { return FReference; }
    virtual void SetReference(TCustomDef *value) { FReference = value; }
    const TInterpolatorList &Interpolators() const noexcept { return FInterpolators; }
    bool KeyUnifyAbsolute() const noexcept { return FKeyUnifyAbsolute; }
    void SetKeyUnifyAbsolute(bool value) noexcept { FKeyUnifyAbsolute = value; }

    // Appends and takes ownership; no duplicate check.
    virtual TCustomDef *AddInterpolator(std::unique_ptr<TCustomDef> interpolator);
    // Removes and destroys the track (nothing when it is not in the list).
    void RemoveInterpolator(const TCustomDef *interpolator);
    virtual TCustomDef *FindInterpolatorById(std::string_view id) const noexcept;
    // The longest duration among the position, vector, rotation, transformation and mesh tracks; 0 without.
    float GetDurationInSeconds() const;

    int64_t GetSize() const override;
    // "Animation" (the animation's id), "Reference" (the id, or null), "Interpolators".
    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    // Ties the reference at once against the animation's model (a joint first, else a direct sub-mesh) and
    // appends the tracks read; any failure is raised as SStageLoadFailed with the stage's id.
    void FromJSON(TModelDef *model, const sys::TJSONObject &value) override;

private:
    TAnimationDef *FAnimation;
    TCustomDef *FReference = nullptr;
    TInterpolatorList FInterpolators;
    bool FKeyUnifyAbsolute = false;
};

// The baked frames of one mesh for one animation. A frame holds only its vertex data; the indices (and, for
// frames of positions, the other attributes) are the mesh's static geometry as it was when the frame was
// baked, which the frames of one bake hold in shared ownership: they draw whatever becomes of the mesh's
// buffer object, or of the mesh, afterwards.
class TAnimationBuffer {
public:
    TAnimationBuffer(TMeshDef *mesh, TAnimationDef *animation);
    virtual ~TAnimationBuffer();
    TAnimationBuffer(const TAnimationBuffer &) = delete;
    TAnimationBuffer &operator=(const TAnimationBuffer &) = delete;

    // The mesh the frames were baked for; not to be followed once MeshFreed.
    TMeshDef *Mesh() const noexcept { return FMesh; }
    // The frames were baked for this very mesh: the one at that address, still alive (a mesh made where a
    // freed one was is another mesh).
    bool IsFor(const TMeshDef *mesh) const noexcept { return mesh && mesh == FMesh && !MeshFreed(); }
    bool MeshFreed() const noexcept { return FMeshLifetime.expired(); }
    TAnimationDef *Animation() const noexcept { return FAnimation; }
    bool IsBuffered() const noexcept { return FIsBuffered; }
    void SetIsBuffered(bool value) noexcept { FIsBuffered = value; }
    int32_t BufferedFrames() const noexcept { return FBufferedFrames; }
    void SetBufferedFrames(int32_t value) noexcept { FBufferedFrames = value; }
    const std::vector<std::unique_ptr<TMeshBufferObject>> &Frames() const noexcept { return FFrames; }

    // A different count drops every frame and makes that many empty ones, so all have to be baked again.
    void SetFrameCount(int32_t frameCount);
    // Drops every frame for a new bake and makes as many empty ones.
    void StartOver();
    // Takes the mesh's static geometry as it is now for the frames baked from here on (a bake takes it at
    // its first frame); the mesh is made static again first when it no longer is.
    void TakeStaticGeometry();
    const std::shared_ptr<TMeshBufferObject> &StaticGeometry() const noexcept { return FStaticGeometry; }

private:
    void MakeFrames(size_t count);

    TMeshDef *FMesh;
    std::weak_ptr<const void> FMeshLifetime;
    TAnimationDef *FAnimation;
    bool FIsBuffered = false;
    std::vector<std::unique_ptr<TMeshBufferObject>> FFrames;
    // The mesh's static geometry the frames of the current bake draw with.
    std::shared_ptr<TMeshBufferObject> FStaticGeometry;
    int32_t FBufferedFrames = 0;
    sys::TMonitor FMonitor;
};

// One animation of a model: its stages, the duration and frame count they give at its frame rate, and its
// baked frames per mesh. Baking (through a TAnimationCaching) and drawing threads meet under its monitor.
class TAnimationDef : public TCustomDef {
    VELMORA_DEF_CLASS(TAnimationDef)

public:
    using TStageList = std::vector<std::unique_ptr<TAnimationStageDef>>;
    // Enumerated in the order the meshes were first prepared. An entry whose mesh was freed is never handed
    // out again, and goes at the next preparation.
    using TBufferList = std::vector<std::pair<TMeshDef *, std::unique_ptr<TAnimationBuffer>>>;

    static constexpr int32_t DefaultFrameRate = 60;

    explicit TAnimationDef(TModelDef *model = nullptr);
    ~TAnimationDef() override;

    TModelDef *Model() const noexcept { return FModel; }
    const TStageList *Stages() const noexcept { return FStages.get(); }
    TAnimationCachingFlags CachingFlags() const noexcept { return FCachingFlags; }
    void SetCachingFlags(TAnimationCachingFlags value) noexcept { FCachingFlags = value; }
    TAnimationBufferingState BufferingState() const noexcept { return FBufferingState; }
    // Null until the first preparation.
    const TBufferList *Buffers() const noexcept { return FBuffers.get(); }
    // The buffer baked for this very mesh (TAnimationBuffer::IsFor), or null.
    TAnimationBuffer *GetBuffer(const TMeshDef *mesh) const noexcept;
    int32_t FrameRate() const noexcept { return FFrameRate; }
    // A new rate recomputes duration and frame count (emptying the buffers when the count changes); the
    // buffering state stays.
    void SetFrameRate(int32_t value);
    int32_t FrameCount() const noexcept { return FFrameCount; }
    double Duration() const noexcept { return FDuration; }
    bool IsCached() const noexcept { return FBufferingState != TAnimationBufferingState::None; }
    bool IsCacheable() const noexcept { return !FCachingFlags.Empty(); }

    // Appends the stage and takes ownership; null is ignored. A stage whose id another stage carries raises
    // SStageAlreadyExists and is discarded.
    void AddStage(std::unique_ptr<TAnimationStageDef> stage);
    TAnimationStageDef *FindStageById(std::string_view id) const noexcept;

    // Baking keeps one buffer object per frame and mesh; a longer animation (a forged duration, say) is
    // refused rather than sized from its frame count.
    static constexpr int32_t MaxBakedFrames = 1 << 16;

    double GetDurationInSeconds() const;
    // Saturated at the ends of the range, like the frame counts.
    int64_t GetDurationInMilliseconds() const;
    // Ceiling of duration x frame rate, saturated at the ends of the range; none for NaN.
    int32_t ComputeFrameCount(double durationInSeconds) const;
    int32_t ComputeFrameCountMS(int64_t durationInMS) const;
    int32_t ComputeFrameCount() const;
    void PrepareAnimationData();

    // Merges each stage's position, scale and rotation tracks into one matrix track; errors of a stage are
    // logged and leave that stage as far as it got.
    virtual void UnifyInterpolators(TUnifyInterpolatorOptions options,
                                    const TUnifyInterpolatorTransformationProc &callback);

    // Bakes with the driver, holding the monitor for the whole bake; the driver's flags become this
    // animation's. Any other component raises EInvalidCast.
    void Cache(fmx::TComponent *cache);

    // The caching operations the baking driver calls in this order.
    void InitializeCaching(TMeshDef *mesh);
    TAnimationBuffer *StartCaching(const TMeshDef *mesh);
    void CacheFrame(TAnimationBuffer *buffer, const fmx::TVertexBuffer *vertices,
                    const fmx::TIndexBuffer *indices, TAnimationCachingFlags flags);
    void StopCaching(TAnimationBuffer *buffer);
    void FinalizeCaching() noexcept { FBufferingState = TAnimationBufferingState::Ready; }

    // The baked frame to draw once the animation is Ready: the frame asked for, frame 0 for one out of
    // range, null without frames or buffer (a mesh made where a freed one was has none), or when that frame
    // holds nothing baked.
    TMeshBufferObject *GetNextCacheFrame(const TMeshDef *mesh, int32_t frame);

    int64_t GetSize() const override;
    // "FrameRate", then "Stages" once the list exists.
    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    // Raises EConvertError (SDurationNotFinite) naming the animation and the stage when a track's duration
    // is NaN or infinite: the animation's length, frame count and baking are sized from them.
    void CheckDurations() const;

    // Reads the frame rate (a file without one keeps the current rate; one below 1 is refused) and the stages
    // (after the model's meshes and joints, which they refer to). A duration that is not a finite number is
    // refused (CheckDurations).
    void FromJSON(TModelDef *model, const sys::TJSONObject &value) override;

private:
    void UnifyStage(TAnimationStageDef &stage, TRotationOrder order,
                    const TUnifyInterpolatorTransformationProc &callback);

    TModelDef *FModel;
    std::unique_ptr<TStageList> FStages;
    TAnimationCachingFlags FCachingFlags;
    TAnimationBufferingState FBufferingState = TAnimationBufferingState::None;
    std::unique_ptr<TBufferList> FBuffers;
    int32_t FFrameRate = DefaultFrameRate;
    int32_t FFrameCount = 0;
    double FDuration = 0.0;
    sys::TMonitor FMonitor;
};

} // namespace velmora
