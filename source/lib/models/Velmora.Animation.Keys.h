// Key animations: one property of scene controls moved through timed keys, one family per value type of the
// definitions' interpolators; the model's animations drive them with their own time.
#pragma once

#include "lib/definitions/Velmora.DefTypes.Interpolators.h"
#include "lib/scene/Velmora.Utils.Duplication.h"
#include "platform/fmx/core/Animation.h"
#include "platform/fmx/math/Vectors.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

namespace animtexts {
inline constexpr const char *SKeysAlreadyFilled = "<WARNING> Keys already filled in %s - clearing now";
inline constexpr const char *SPoint3DTransform = "TPoint3DKeyAnimation.Transform not supported yet";
inline constexpr const char *SVector3DTransform = "TVector3DKeyAnimation.Transform not supported yet";
inline constexpr const char *SQuaternion3DTransform = "TQuaternion3DKeyAnimation.Transform not supported yet";
inline constexpr const char *SCoordinateTransform = "TCoordinateKeyAnimation.Transform not supported yet";
} // namespace animtexts

// The property a target's path led to, the object that has it, and the component that object lives in
// when that is not the target (a child on the path): the entry goes when that component does.
struct TPropertyInstanceBuffer {
    const fmx::TPropertyInfo *RttiProp = nullptr;
    fmx::TPersistent *Instance = nullptr;
    fmx::TComponent *Component = nullptr;
};

// Target components with a flag each, in the order they were added.
using TKeyAnimationElements = std::vector<std::pair<fmx::TComponent *, bool>>;

class TPropertyKeyAnimation : public fmx::TCustomPropertyAnimation, public IDuplicatable {
    VELMORA_CLASS(TPropertyKeyAnimation, fmx::TCustomPropertyAnimation, "Velmora.Animation.Keys")
    explicit TPropertyKeyAnimation(fmx::TComponent *owner);
    ~TPropertyKeyAnimation() override;

    const std::string &QualifiedName() const noexcept { return FQualifiedName; }
    void SetQualifiedName(const std::string &value) { FQualifiedName = value; }
    // The interpolator definition loaded last; not owned.
    TCustomDef *Def() const noexcept { return FDef; }
    const TKeyAnimationElements &Elements() const noexcept { return FElements; }
    // The normalised time at which keys were applied last.
    float TransitionTime() const noexcept { return FTransitionTime; }
    // Null for an animation without keys of its own.
    fmx::TKeys *Keys() const noexcept { return FKeys.get(); }
    bool StartFromCurrent() const noexcept { return FStartFromCurrent; }
    void SetStartFromCurrent(bool value) noexcept { FStartFromCurrent = value; }

    // Adds the target or replaces its flag. A target that is freed leaves the animation and its keys.
    void AddElement(fmx::TComponent *component, bool flag);
    void AddElements(const TKeyAnimationElements *elements);
    // PropertyName resolved against the target, from the cache when it was resolved before. An entry whose
    // path passed through a component that has gone since is resolved again.
    bool FindPropertyAndInstance(fmx::TComponent *component, const fmx::TPropertyInfo *&property,
                                 fmx::TPersistent *&instance);
    // Back to the start for baking: cache dropped, time, delay and turns cleared, first frame taken again.
    void ResetCaching();
    // One baking step of `deltaTime` seconds, whether the animation runs or not; `time` is not used.
    void ProcessCachingTick(float time, float deltaTime);
    void Stop() override;
    // Poses the keys for the current time; the skeleton key animation calls it with its own time.
    using fmx::TCustomPropertyAnimation::ProcessAnimation;

    void DoDuplicate(fmx::TComponent *source, TVelmoraDuplicator *duplicator) override;
    virtual void LoadFromInterpolatorDef(TCustomDef *def) = 0;
    virtual void Transform(const fmx::TMatrix3D &matrix) = 0;

    static void PublishProperties(fmx::TPropertyPublisher<TPropertyKeyAnimation> &p);

protected:
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;
    // Every key's values for a target that went away.
    virtual void ForgetTarget(fmx::TComponent * /*component*/) {}

    std::string FQualifiedName;
    TKeyAnimationElements FElements;
    TCustomDef *FDef = nullptr;
    std::unique_ptr<fmx::TKeys> FKeys;
    bool FStartFromCurrent = false;
    float FTransitionTime = 0.0f;
    std::map<fmx::TComponent *, TPropertyInstanceBuffer> FCPIBuffer;
};

// The values of one key: one per target component, and a default under no component.
template <class V> class TKeyValues {
public:
    using TValue = V;
    // The component's value, else the default value, else the family's zero value.
    V GetValue(fmx::TComponent *component) const;
    void SetValue(fmx::TComponent *component, const V &value) { FValues[component] = value; }
    V GetDefaultValue() const { return GetValue(nullptr); }
    void SetDefaultValue(const V &value) { SetValue(nullptr, value); }
    void RemoveValue(fmx::TComponent *component) { FValues.erase(component); }
    std::map<fmx::TComponent *, V> &Values() noexcept { return FValues; }

private:
    std::map<fmx::TComponent *, V> FValues;
};

class TPoint3DKey : public fmx::TKey, public TKeyValues<fmx::TPoint3D> {
    VELMORA_CLASS(TPoint3DKey, fmx::TKey, "Velmora.Animation.Keys")
    explicit TPoint3DKey(fmx::TCollection *collection) : fmx::TKey(collection) {}
    static void PublishProperties(fmx::TPropertyPublisher<TPoint3DKey> &p);
};

class TVector3DKey : public fmx::TKey, public TKeyValues<fmx::TVector3D> {
    VELMORA_CLASS(TVector3DKey, fmx::TKey, "Velmora.Animation.Keys")
    explicit TVector3DKey(fmx::TCollection *collection) : fmx::TKey(collection) {}
    static void PublishProperties(fmx::TPropertyPublisher<TVector3DKey> &p);
};

class TQuaternion3DKey : public fmx::TKey, public TKeyValues<fmx::TQuaternion3D> {
    VELMORA_CLASS(TQuaternion3DKey, fmx::TKey, "Velmora.Animation.Keys")
    explicit TQuaternion3DKey(fmx::TCollection *collection) : fmx::TKey(collection) {}
    static void PublishProperties(fmx::TPropertyPublisher<TQuaternion3DKey> &p);
};

class TTransformationKey : public fmx::TKey, public TKeyValues<fmx::TMatrix3D> {
    VELMORA_CLASS(TTransformationKey, fmx::TKey, "Velmora.Animation.Keys")
    explicit TTransformationKey(fmx::TCollection *collection) : fmx::TKey(collection) {}
    static void PublishProperties(fmx::TPropertyPublisher<TTransformationKey> &p);
};

class TCoordinateKey : public fmx::TKey, public TKeyValues<std::vector<fmx::TPoint3D>> {
    VELMORA_CLASS(TCoordinateKey, fmx::TKey, "Velmora.Animation.Keys")
    explicit TCoordinateKey(fmx::TCollection *collection) : fmx::TKey(collection) {}
    std::vector<fmx::TPoint3D> GetVertices(fmx::TComponent *component) const { return GetValue(component); }
    void SetVertices(fmx::TComponent *component, const std::vector<fmx::TPoint3D> &value) {
        SetValue(component, value);
    }
    static void PublishProperties(fmx::TPropertyPublisher<TCoordinateKey> &p);
};

// What the five families share but for their key class: the keys applied between the pair around the
// normalised time, the first key taken from the targets, and the keys loaded from a definition of class D.
template <class K, class D> class TTypedKeyAnimation : public TPropertyKeyAnimation {
public:
    using TValue = typename K::TValue;
    K *KeyAt(int index) const { return static_cast<K *>(FKeys->Items(index)); }
    // A new key at `time`, with no values yet.
    K *AddKey(float time);
    void LoadFromInterpolatorDef(TCustomDef *def) override;

protected:
    TTypedKeyAnimation(fmx::TComponent *owner, const char *propertyName);
    void ProcessAnimation() override;
    void FirstFrame() override;
    void ForgetTarget(fmx::TComponent *component) override;
    // The property whose current value becomes the first key's for the target.
    virtual const fmx::TPropertyInfo *FirstFrameProperty(fmx::TComponent *target) const;
};

class TPoint3DKeyAnimation : public TTypedKeyAnimation<TPoint3DKey, TPoint3DInterpolatorDef> {
    VELMORA_CLASS(TPoint3DKeyAnimation, TPropertyKeyAnimation, "Velmora.Animation.Keys")
    explicit TPoint3DKeyAnimation(fmx::TComponent *owner);
    void Transform(const fmx::TMatrix3D &matrix) override;
};

// Orientations held as (X, Y, Z, W) quaternions in a vector, blended spherically as they stand.
class TVector3DKeyAnimation : public TTypedKeyAnimation<TVector3DKey, TVector3DInterpolatorDef> {
    VELMORA_CLASS(TVector3DKeyAnimation, TPropertyKeyAnimation, "Velmora.Animation.Keys")
    explicit TVector3DKeyAnimation(fmx::TComponent *owner);
    void Transform(const fmx::TMatrix3D &matrix) override;

protected:
    const fmx::TPropertyInfo *FirstFrameProperty(fmx::TComponent *target) const override;
};

// Rotations blended spherically after a round trip through their rotation matrices.
class TQuaternion3DKeyAnimation
    : public TTypedKeyAnimation<TQuaternion3DKey, TQuaternion3DInterpolatorDef> {
    VELMORA_CLASS(TQuaternion3DKeyAnimation, TPropertyKeyAnimation, "Velmora.Animation.Keys")
    explicit TQuaternion3DKeyAnimation(fmx::TComponent *owner);
    void Transform(const fmx::TMatrix3D &matrix) override;

protected:
    const fmx::TPropertyInfo *FirstFrameProperty(fmx::TComponent *target) const override;
};

// Matrices blended entry by entry.
class TTransformationKeyAnimation
    : public TTypedKeyAnimation<TTransformationKey, TTransformationInterpolatorDef> {
    VELMORA_CLASS(TTransformationKeyAnimation, TPropertyKeyAnimation, "Velmora.Animation.Keys")
    explicit TTransformationKeyAnimation(fmx::TComponent *owner);
    // Every value of every key, the defaults included, becomes value x matrix.
    void Transform(const fmx::TMatrix3D &matrix) override;
};

// Vertex positions blended point by point; the result is as long as the first key's array.
class TCoordinateKeyAnimation : public TTypedKeyAnimation<TCoordinateKey, TMeshInterpolatorDef> {
    VELMORA_CLASS(TCoordinateKeyAnimation, TPropertyKeyAnimation, "Velmora.Animation.Keys")
    explicit TCoordinateKeyAnimation(fmx::TComponent *owner);
    void Transform(const fmx::TMatrix3D &matrix) override;
};

// The blends of the five families from A (t = 0) to B (t = 1).
fmx::TPoint3D InterpolatePoint3D(const fmx::TPoint3D &a, const fmx::TPoint3D &b, float t);
fmx::TVector3D InterpolateVector3D(const fmx::TVector3D &a, const fmx::TVector3D &b, float t);
fmx::TQuaternion3D InterpolateQuaternion3D(const fmx::TQuaternion3D &a, const fmx::TQuaternion3D &b, float t);
fmx::TMatrix3D InterpolateMatrix3D(const fmx::TMatrix3D &a, const fmx::TMatrix3D &b, float t);
// Points beyond the end of B keep A's positions.
std::vector<fmx::TPoint3D> InterpolateCoordinates(const std::vector<fmx::TPoint3D> &a,
                                                  const std::vector<fmx::TPoint3D> &b, float t);

} // namespace velmora
