// The renderer-independent model definitions: the definition base, the transform definition with owner
// and local matrix, the mesh and camera definitions, and the records that describe one model load.
#pragma once

#include "platform/fmx/EnumSet.h"
#include "platform/fmx/Types.h"
#include "platform/fmx/Vectors.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora {

// Flips applied to a texture's bitmap; stored as a one-byte set (bit n for value n).
enum class TTextureFlipping : uint8_t { Vertical = 0, Horizontal = 1 };
using TTextureFlippings = fmx::TEnumSet<TTextureFlipping>;

// How animations are baked after a load; the empty set means no baking.
enum class TAnimationCachingFlag : uint8_t { AllAttributes = 0, Compressed = 1, VertexPosition = 2 };
using TAnimationCachingFlags = fmx::TEnumSet<TAnimationCachingFlag>;

// Names the source of one model load.
struct TVelmoraFileInfo {
    std::string PathOrUID; // the file path of the model, or the id of an asset
};

// Called by a loader with itself as the argument.
using TVelmoraLoadingStatus = std::function<void(void *loader)>;

// Everything one model load needs besides the data. The object fields are references the record does
// not own; the loaders and the load-options dialog carry them through unchanged.
struct TVelmoraLoadOptions {
    TVelmoraFileInfo FileInfo;
    void *Package = nullptr;
    void *Asset = nullptr;
    bool ImportLights = false;
    bool ImportCameras = false;
    bool ImportAnimations = false;
    std::vector<std::string> AdditionalAnimations;
    TAnimationCachingFlags Caching;
    TVelmoraLoadingStatus OnStatus;
    std::string ExtractDirectory;
    void *BitmapCache = nullptr;
    fmx::TPoint TextureLimits; // largest texture size in pixels; (0, 0) for no limit
};

// The base of every definition: the id, possibly empty, compared case-sensitively.
class TCustomDef {
public:
    TCustomDef() = default;
    TCustomDef(const TCustomDef &) = delete;
    TCustomDef &operator=(const TCustomDef &) = delete;
    virtual ~TCustomDef() = default;

    const std::string &Id() const noexcept { return FId; }
    void SetId(const std::string &value) { FId = value; }

protected:
    std::string FId;
};

// A definition with an owner definition (a plain reference, never freed through it) and a local
// transformation, the identity after construction.
class TTransformDef : public TCustomDef {
public:
    TTransformDef() = default;

    TCustomDef *Owner() const noexcept { return FOwner; }
    const std::string &OwnerId() const noexcept { return FOwnerId; }
    const fmx::TMatrix3D &Transform() const noexcept { return FTransform; }
    void SetTransform(const fmx::TMatrix3D &value) { FTransform = value; }

    // The owner and its id; a null owner empties both.
    void DoSetOwner(TCustomDef *value);

protected:
    std::string FOwnerId;
    TCustomDef *FOwner = nullptr;
    fmx::TMatrix3D FTransform = fmx::TMatrix3D::Identity;
};

// The geometry of a framework mesh. Its vertex store grows here as the mesh definitions are built.
class TMeshDef : public TTransformDef {
public:
    explicit TMeshDef(TTransformDef *owner = nullptr) { DoSetOwner(owner); }
};

// A camera of a model: what to aim at (a component name, never resolved here), the angle of view and
// the clipping planes; its Transform places it.
class TCameraDef : public TTransformDef {
public:
    // Stands alone without an owner, and its creator frees it.
    explicit TCameraDef(TTransformDef *owner = nullptr);

    const std::string &Target() const noexcept { return FTarget; }
    void SetTarget(const std::string &value) { FTarget = value; }
    float FOV() const noexcept { return FFOV; }
    void SetFOV(float value) { FFOV = value; }
    float AspectRatio() const noexcept { return FAspectRatio; }
    void SetAspectRatio(float value) { FAspectRatio = value; }
    float NearPlane() const noexcept { return FNearPlane; }
    void SetNearPlane(float value) { FNearPlane = value; }
    float FarPlane() const noexcept { return FFarPlane; }
    void SetFarPlane(float value) { FFarPlane = value; }

    // The id made a valid component name; without an id, "Camera_" and this object's address, which is
    // unique among the definitions alive at the time.
    std::string GetQualifiedComponentName() const;

private:
    std::string FTarget;
    float FFOV = 45.0f;
    float FAspectRatio = 1.777778f;
    float FNearPlane = 1.0f;
    float FFarPlane = 1000.0f;
};

} // namespace velmora
