// Baking of animations into stored frames: the attribute extraction and zlib compression the frames are
// kept in, what baking needs of a model scene component and its animations, and the driver that plays an
// animation frame by frame and stores every mesh's vertices after each frame.
#pragma once

#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "lib/definitions/Velmora.DefTypes.Animation.h"
#include "platform/fmx/core/Component.h"
#include "platform/fmx/gfx/VertexBuffer.h"
#include "platform/sys/Streams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velmora {

class TAnimationFrameCompression {
public:
    TAnimationFrameCompression() = delete;

    // Bytes per vertex of the extracted attribute: 12 for points, 4 for every colour (float colours are
    // packed to 32 bits), 8 for texture coordinates; 0 for a value beyond the sixteen formats.
    static int PackedSize(fmx::TVertexFormat format) noexcept { return PackedAttributeSize(format); }

    // Writes the named attribute of every vertex at the stream's position (nothing is cleared first),
    // then rewinds the stream; see ExtractVertexAttribute.
    static void SetSourceStream(fmx::TVertexFormat format, const fmx::TVertexBuffer &buffer,
                                sys::TMemoryStream &stream) {
        ExtractVertexAttribute(format, buffer, stream);
    }
    // Writes the block at the stream's position, then rewinds the stream.
    static void SetSourceStream(const void *data, int64_t size, sys::TMemoryStream &stream);

    // New streams at position 0.
    static std::unique_ptr<sys::TMemoryStream> GetSourceStream(fmx::TVertexFormat format,
                                                               const fmx::TVertexBuffer &buffer);
    static std::unique_ptr<sys::TMemoryStream> GetSourceStream(const void *data, int64_t size);

    // The zlib stream (header and Adler-32, level 9) of the extracted attribute or of the block, positioned
    // at its end: frames are compressed once when baked, so size matters more than speed.
    static std::unique_ptr<sys::TMemoryStream> Compress(fmx::TVertexFormat format,
                                                        const fmx::TVertexBuffer &buffer);
    static std::unique_ptr<sys::TMemoryStream> Compress(const void *data, int64_t size);
    // Inflates from the stream's position on; the result is at position 0. Damaged or truncated data raise
    // the zlib stream's error and nothing is returned.
    static std::unique_ptr<sys::TMemoryStream> Decompress(sys::TMemoryStream &stream);
};

namespace deftexts {
inline constexpr const char *SCachingModelInvalid =
    "failed to cache model animations - model not a valid TVelmoraModel";
inline constexpr const char *SCachingFrameTimes = "frames / total-time / average-time = %d / %n ms / %n ms";
inline constexpr const char *SCachingAnimations = "Caching %d animations: elapsed time %n ms";
} // namespace deftexts

// Position-only vertex buffers (12 bytes a vertex) per mesh definition, in the order they were added; owns
// them. A second buffer for the same mesh raises EListError.
class TMeshVertexBuffers {
public:
    fmx::TVertexBuffer *Add(TMeshDef *mesh, std::unique_ptr<fmx::TVertexBuffer> buffer);
    fmx::TVertexBuffer *Find(const TMeshDef *mesh) const noexcept;
    int Count() const noexcept { return static_cast<int>(FItems.size()); }

private:
    std::vector<std::pair<TMeshDef *, std::unique_ptr<fmx::TVertexBuffer>>> FItems;
};

// What baking uses of a mesh scene component: its definition, its current vertex and index data, and its
// child meshes.
class IAnimatedMesh {
public:
    virtual ~IAnimatedMesh() = default;
    virtual TMeshDef *GetMeshDef() const = 0;
    // Null when the component has no data of that kind.
    virtual fmx::TVertexBuffer *GetMeshVertices() = 0;
    virtual fmx::TIndexBuffer *GetMeshIndices() = 0;
    virtual int ChildMeshCount() const = 0;
    virtual IAnimatedMesh *ChildMesh(int index) = 0;
};

// What baking uses of one animation of a model component.
class IAnimationPlayer {
public:
    virtual ~IAnimationPlayer() = default;
    virtual TAnimationDef *GetDefinition() const = 0;
    // Enables its skeleton animation and makes it the model's current animation.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsRunning() const = 0;
    // Every property animation of its skeleton back at its first key, caching counters cleared.
    virtual void ResetCaching() = 0;
    // Poses every animated property for the time (seconds).
    virtual void ProcessAnimationRemote(float time, float deltaTime) = 0;
};

// What baking uses of a model scene component: its root mesh (the model definition's), its animations by
// definition, and the skinning of its humanoids.
class IAnimatedModel : public IAnimatedMesh {
public:
    // The animation registered under the definition's id, or null.
    virtual IAnimationPlayer *GetAnimation(const TAnimationDef *def) = 0;
    // Writes the skinned position of every vertex of each skinned mesh: into the mesh's entry of `buffers`
    // when it has one (positions back to back), else into the component's own vertices. Nothing when the
    // current animation's definition is cacheable and Ready: its frames are drawn instead.
    virtual void AnimateSkin(TMeshVertexBuffers *buffers) = 0;
};

enum class TAnimationCachingState : uint8_t { Started = 0, Finished = 1 };

using TOnAnimationNotify = std::function<void(TAnimationDef *def, IAnimationPlayer *instance,
                                              TAnimationCachingState state)>;
using TOnAnimationFrameNotifiy =
    std::function<void(TAnimationDef *def, IAnimationPlayer *instance, int32_t current, int32_t total)>;
using TOnAnimationCachedNotify = std::function<void(TAnimationDef *def, IAnimationPlayer *instance,
                                                    int32_t frame, TAnimationBuffer *buffer)>;

// Plays one model's animations frame by frame on a model component, as fast as it can, and stores every
// mesh's vertex data after each frame into the animation's buffers. Runs on the UI thread; the global
// animation timer is paused meanwhile.
class TAnimationCaching : public fmx::TComponent {
    VELMORA_CLASS(TAnimationCaching, fmx::TComponent, "Velmora.DefTypes.Cache")

public:
    // Builds a model component (one implementing IAnimatedModel) from a definition, owned by the caller.
    using TModelFactory = std::function<fmx::TComponent *(TModelDef &def)>;

    // A given model component must implement IAnimatedModel (SCachingModelInvalid otherwise) and is only
    // used; without one, a temporary one is built from the definition and destroyed with the driver.
    TAnimationCaching(TModelDef *def, TAnimationCachingFlags flags, fmx::TComponent *model);
    ~TAnimationCaching() override;

    TAnimationCachingFlags Flags() const noexcept { return FFlags; }
    fmx::TComponent *Model() const noexcept { return FModel; }
    bool IsModelTemp() const noexcept { return FIsModelTemp; }
    double FrameTime() const noexcept { return FFrameTime; }
    double TotalTime() const noexcept { return FTotalTime; }
    double TotalFrameTime() const noexcept { return FTotalFrameTime; }
    int32_t FrameCycles() const noexcept { return FFrameCycles; }

    TOnAnimationNotify OnBeginAnimation;
    TOnAnimationNotify OnEndAnimation;
    TOnAnimationFrameNotifiy OnBeginFrame;
    TOnAnimationFrameNotifiy OnEndFrame;
    TOnAnimationCachedNotify OnCached;

    // Bakes one animation (through TAnimationDef::Cache, which holds the definition's lock).
    void Execute(TAnimationDef *animDef);

    // The builder of temporary model components; the previous one is returned.
    static TModelFactory SetModelFactory(TModelFactory factory);

protected:
    void Setup();
    void DoPrepare(IAnimationPlayer *animation);
    void DoCleanup(IAnimationPlayer *animation);
    void BeginFrame(int32_t current, int32_t total);
    void EndFrame(int32_t current, int32_t total);

private:
    void StoreFrame(IAnimatedMesh &mesh, int32_t current);

    TModelDef *FModelDef;
    TAnimationDef *FAnimDef = nullptr;
    TAnimationCachingFlags FFlags;
    fmx::TComponent *FModel = nullptr;
    IAnimatedModel *FAnimatedModel = nullptr;
    bool FIsModelTemp = false;
    IAnimationPlayer *FAnimation = nullptr;
    double FLastTime = 0.0;
    double FTotalTime = 0.0;
    double FFrameTime = 0.0;
    std::unique_ptr<TMeshVertexBuffers> FMeshBuffers;
    double FTotalFrameTime = 0.0;
    int32_t FFrameCycles = 0;
};

} // namespace velmora
