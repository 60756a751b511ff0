/*
 * Poses component properties from keyed values: each pose finds the two keys around the current
 * normalized time, blends their values for every target and writes the result through the
 * published property. A key holds values per target component plus a default under null, so one
 * animation can drive several targets with different data. Targets come from AddElement, then
 * LoadFromInterpolatorDef fills the keys for them. The resolved property paths are cached per
 * target, and free notifications drop cache entries, targets and key values before a freed
 * component could be touched. Baking runs the same pose code through ResetCaching and
 * ProcessCachingTick.
 */
#include "lib/models/Velmora.Animation.Keys.h"

#include "lib/utils/Velmora.DefTypes.Utils.h"
#include "lib/utils/Velmora.Utils.Quaternions.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/core/PropertyPath.h"
#include "platform/sys/Exceptions.h"

#include <algorithm>

namespace velmora {

using fmx::TComponent;
using fmx::TPropertyInfo;

namespace {

// Per value type: the value when neither the target nor the default has one, and the properties that hold
// such a value (a record of the same type, or the array of points).
template <class V> struct TKeyValueKind;
template <> struct TKeyValueKind<fmx::TPoint3D> {
    static fmx::TPoint3D Zero() { return {0.0f, 0.0f, 0.0f}; }
    static constexpr fmx::TTypeKind Kind = fmx::TTypeKind::Record;
    static constexpr const char *TypeName = "TPoint3D";
};
template <> struct TKeyValueKind<fmx::TVector3D> {
    static fmx::TVector3D Zero() { return {0.0f, 0.0f, 0.0f, 0.0f}; }
    static constexpr fmx::TTypeKind Kind = fmx::TTypeKind::Record;
    static constexpr const char *TypeName = "TVector3D";
};
template <> struct TKeyValueKind<fmx::TQuaternion3D> {
    static fmx::TQuaternion3D Zero() { return {{0.0f, 0.0f, 0.0f}, 0.0f}; }
    static constexpr fmx::TTypeKind Kind = fmx::TTypeKind::Record;
    static constexpr const char *TypeName = "TQuaternion3D";
};
template <> struct TKeyValueKind<fmx::TMatrix3D> {
    // The identity rather than zeros: a target without any value stays untransformed, while a zero
    // matrix would collapse it to a point.
    static fmx::TMatrix3D Zero() { return fmx::TMatrix3D::Identity; }
    static constexpr fmx::TTypeKind Kind = fmx::TTypeKind::Record;
    static constexpr const char *TypeName = "TMatrix3D";
};
template <> struct TKeyValueKind<std::vector<fmx::TPoint3D>> {
    static std::vector<fmx::TPoint3D> Zero() { return {}; }
    static constexpr fmx::TTypeKind Kind = fmx::TTypeKind::DynArray;
    static constexpr const char *TypeName = "TArray<TPoint3D>";
};

// A property of another kind, another record type or without setter is left alone: writing a value of
// one type into a property of another would corrupt it.
template <class V> bool Accepts(const TPropertyInfo *property) {
    // The point, vector, quaternion and matrix types all share the kind Record, so only the type
    // name tells them apart. A null property is refused here too, which lets callers pass on a
    // failed lookup.
    return property && property->Kind() == TKeyValueKind<V>::Kind &&
           property->TypeName() == TKeyValueKind<V>::TypeName && !property->IsReadOnly();
}

// Picks the blend by value type so that ProcessAnimation is written once for all families. There
// is no general body: a new value type needs a specialization here as well as one of
// TKeyValueKind.
template <class V> V Interpolate(const V &a, const V &b, float t);
template <> fmx::TPoint3D Interpolate(const fmx::TPoint3D &a, const fmx::TPoint3D &b, float t) {
    return InterpolatePoint3D(a, b, t);
}
template <> fmx::TVector3D Interpolate(const fmx::TVector3D &a, const fmx::TVector3D &b, float t) {
    return InterpolateVector3D(a, b, t);
}
template <> fmx::TQuaternion3D Interpolate(const fmx::TQuaternion3D &a, const fmx::TQuaternion3D &b, float t) {
    return InterpolateQuaternion3D(a, b, t);
}
template <> fmx::TMatrix3D Interpolate(const fmx::TMatrix3D &a, const fmx::TMatrix3D &b, float t) {
    return InterpolateMatrix3D(a, b, t);
}
template <>
std::vector<fmx::TPoint3D> Interpolate(const std::vector<fmx::TPoint3D> &a, const std::vector<fmx::TPoint3D> &b,
                                       float t) {
    return InterpolateCoordinates(a, b, t);
}

float InterpolateSingle(float a, float b, float t) {
    // Computed in double and rounded once at the end. With a = 2, b = 6 and t = 0.25 the result is
    // 2 + 4 * 0.25 = 3. t is not clamped, so a value outside 0..1 extrapolates.
    return static_cast<float>(static_cast<double>(a) + (static_cast<double>(b) - a) * t);
}

// A skinned skeleton joint is posed through its own rotation rather than the path's last segment.
bool IsSkinnedJoint(const TComponent *target) {
    // Compares class names up the ancestor chain, so classes derived from the joint count too. The
    // target must not be null; FirstFrame skips null targets before it gets here.
    for (const fmx::TMetaClass *meta = &target->ClassType(); meta; meta = meta->ClassParent())
        if (meta->ClassName() == "TVelmoraHAnimJoint") {
            // The flag is read through the published property, so this unit needs no joint
            // declaration. A joint class that publishes no Boolean of this name counts as not
            // skinned.
            const TPropertyInfo *skinned = target->ClassType().FindProperty("Skinned");
            return skinned && skinned->Kind() == fmx::TTypeKind::Boolean && skinned->GetOrdinal(target) != 0;
        }
    return false;
}

} // namespace

// ---- Blends -------------------------------------------------------------------------------------------------

fmx::TPoint3D InterpolatePoint3D(const fmx::TPoint3D &a, const fmx::TPoint3D &b, float t) {
    return {InterpolateSingle(a.X, b.X, t), InterpolateSingle(a.Y, b.Y, t), InterpolateSingle(a.Z, b.Z, t)};
}

fmx::TVector3D InterpolateVector3D(const fmx::TVector3D &a, const fmx::TVector3D &b, float t) {
    // Blended as rotations: both vectors become quaternions and the result is turned back, so the
    // path follows the arc between the two and differs from a blend component by component.
    return SLerp(t, TQuaternion::Create(a), TQuaternion::Create(b)).ToVector3D();
}

fmx::TQuaternion3D InterpolateQuaternion3D(const fmx::TQuaternion3D &a, const fmx::TQuaternion3D &b, float t) {
    // Both ends go through their matrix form to reach the quaternion type that SLerp works on.
    const TQuaternion qa = TQuaternion::Create(a.ToMatrix());
    const TQuaternion qb = TQuaternion::Create(b.ToMatrix());
    return SLerp(t, qa, qb).ToQuaternion3D();
}

fmx::TMatrix3D InterpolateMatrix3D(const fmx::TMatrix3D &a, const fmx::TMatrix3D &b, float t) {
    // A plain blend of the sixteen elements, not of rotation and scale apart. Between two distant
    // rotations the result is no pure rotation: halfway from the identity to a half turn about Z,
    // the first two diagonal elements are 1 + (-1 - 1) * 0.5 = 0.
    fmx::TMatrix3D result;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            result.At(row, col) = InterpolateSingle(a.At(row, col), b.At(row, col), t);
    return result;
}

std::vector<fmx::TPoint3D> InterpolateCoordinates(const std::vector<fmx::TPoint3D> &a,
                                                  const std::vector<fmx::TPoint3D> &b, float t) {
    // The result has as many points as the first key. With 5 points in a and 3 in b, points 0 to 2
    // are blended, 3 and 4 stay as in a; further points of b would be ignored.
    std::vector<fmx::TPoint3D> result(a);
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
        result[i] = InterpolatePoint3D(a[i], b[i], t);
    return result;
}

// ---- Keys ---------------------------------------------------------------------------------------------------

template <class V> V TKeyValues<V>::GetValue(TComponent *component) const {
    // Looks for the component's own value first, then for the entry under null, which serves as
    // the default. Asking with null goes straight to that default, so the second search is
    // skipped.
    auto it = FValues.find(component);
    if (it == FValues.end() && component)
        it = FValues.find(nullptr);
    return it != FValues.end() ? it->second : TKeyValueKind<V>::Zero();
}

// The member template is defined in this unit, so other units can link only against the value
// types instantiated here. A new key type needs its line.
template class TKeyValues<fmx::TPoint3D>;
template class TKeyValues<fmx::TVector3D>;
template class TKeyValues<fmx::TQuaternion3D>;
template class TKeyValues<fmx::TMatrix3D>;
template class TKeyValues<std::vector<fmx::TPoint3D>>;

void TPoint3DKey::PublishProperties(fmx::TPropertyPublisher<TPoint3DKey> &p) {
    p.Point3D("Value", &TPoint3DKey::GetDefaultValue, &TPoint3DKey::SetDefaultValue).SetStored(false);
}

void TVector3DKey::PublishProperties(fmx::TPropertyPublisher<TVector3DKey> &p) {
    p.Vector3D("Value", &TVector3DKey::GetDefaultValue, &TVector3DKey::SetDefaultValue).SetStored(false);
}

void TQuaternion3DKey::PublishProperties(fmx::TPropertyPublisher<TQuaternion3DKey> &p) {
    p.Quaternion3D("Value", &TQuaternion3DKey::GetDefaultValue, &TQuaternion3DKey::SetDefaultValue)
        .SetStored(false);
}

void TTransformationKey::PublishProperties(fmx::TPropertyPublisher<TTransformationKey> &p) {
    p.Matrix3D("Value", &TTransformationKey::GetDefaultValue, &TTransformationKey::SetDefaultValue)
        .SetStored(false);
}

void TCoordinateKey::PublishProperties(fmx::TPropertyPublisher<TCoordinateKey> &p) {
    p.DynArray<fmx::TPoint3D>("Vertices", "TArray<TPoint3D>", &TCoordinateKey::GetDefaultValue,
                              &TCoordinateKey::SetDefaultValue);
}

// ---- TPropertyKeyAnimation ----------------------------------------------------------------------------------

TPropertyKeyAnimation::TPropertyKeyAnimation(TComponent *owner) : fmx::TCustomPropertyAnimation(owner) {}

TPropertyKeyAnimation::~TPropertyKeyAnimation() {
    // Targets can outlive the animation; one that kept it on its notification list would later
    // call into a freed object.
    for (const auto &element : FElements)
        if (element.first)
            element.first->RemoveFreeNotification(this);
}

// Keeps each component at most once in the list. Adding it again only changes its flag and
// registers no second notification. A null component is stored as well; the loops over the
// elements skip it.
void TPropertyKeyAnimation::AddElement(TComponent *component, bool flag) {
    for (auto &element : FElements)
        if (element.first == component) {
            element.second = flag;
            return;
        }
    FElements.emplace_back(component, flag);
    if (component)
        component->FreeNotification(this);
}

void TPropertyKeyAnimation::AddElements(const TKeyAnimationElements *elements) {
    if (!elements)
        return;
    for (const auto &element : *elements)
        AddElement(element.first, element.second);
}

// Handles a freed component in two roles: as a step on the way to an animated property, and as a
// target. The cache is swept before the target search because a component in the first role alone
// ends the method there.
void TPropertyKeyAnimation::Notification(TComponent *component, fmx::TOperation operation) {
    fmx::TCustomPropertyAnimation::Notification(component, operation);
    if (operation != fmx::opRemove || !component)
        return;
    // Paths that led through the component are resolved again on the next pose.
    std::erase_if(FCPIBuffer, [component](const auto &entry) { return entry.second.Component == component; });
    const auto it = std::find_if(FElements.begin(), FElements.end(),
                                 [component](const auto &element) { return element.first == component; });
    if (it == FElements.end())
        return;
    FElements.erase(it);
    FCPIBuffer.erase(component);
    // The keys also use the component's address as a lookup key; a new component allocated at the
    // same address would otherwise inherit the old one's values.
    ForgetTarget(component);
}

// Resolves the property path once per target and answers later poses from the cache. A failure is
// not cached, so a path that names nothing yet is tried again on the next pose; until then
// property is null and instance is the component itself.
bool TPropertyKeyAnimation::FindPropertyAndInstance(TComponent *component, const TPropertyInfo *&property,
                                                    fmx::TPersistent *&instance) {
    if (const auto it = FCPIBuffer.find(component); it != FCPIBuffer.end()) {
        property = it->second.RttiProp;
        instance = it->second.Instance;
        return true;
    }
    property = nullptr;
    instance = component;
    if (PropertyName().empty() || !component)
        return false;
    const fmx::TPropertyTarget target = fmx::ResolvePropertyPath(component, PropertyName());
    if (!target)
        return false;
    property = target.Property;
    instance = target.Instance;
    // The cached instance may live in another component than the target. Its notification is what
    // lets Notification remove the entry before the pointer dangles.
    if (target.Component)
        target.Component->FreeNotification(this);
    FCPIBuffer[component] = {property, instance, target.Component};
    return true;
}

void TPropertyKeyAnimation::Stop() {
    fmx::TCustomPropertyAnimation::Stop();
    // Entries are keyed by target alone, not by path, so the next run has to resolve the paths
    // afresh.
    FCPIBuffer.clear();
}

// Rewinds the clock, the delay and the tick count, so that baking starts at the beginning.
// FirstFrame comes last and, with StartFromCurrent set, takes the targets' present values into the
// first key.
void TPropertyKeyAnimation::ResetCaching() {
    FCPIBuffer.clear();
    FTime = 0.0f;
    FDelayTime = 0.0f;
    FTickCount = 0;
    FirstFrame();
}

// Moves on by deltaTime from where the last call left off and ignores the absolute time, so ticks
// must come in order after ResetCaching. A tick used up by the delay poses nothing.
void TPropertyKeyAnimation::ProcessCachingTick(float /*time*/, float deltaTime) {
    if (!CanTick())
        return;
    StopWhenParentHidden();
    if (WaitDelay(deltaTime))
        return;
    // Baking poses every frame from start to end: the end is held, never a reason to stop.
    AdvanceTime(deltaTime);
    ProcessAnimation();
    DoProcess();
    DoFinish();
}

void TPropertyKeyAnimation::DoDuplicate(TComponent * /*source*/, TVelmoraDuplicator * /*duplicator*/) {}

void TPropertyKeyAnimation::PublishProperties(fmx::TPropertyPublisher<TPropertyKeyAnimation> &p) {
    p.Boolean("StartFromCurrent", &TPropertyKeyAnimation::StartFromCurrent,
              &TPropertyKeyAnimation::SetStartFromCurrent)
        .SetDefault("False");
}

// ---- The families -------------------------------------------------------------------------------------------

template <class K, class D>
TTypedKeyAnimation<K, D>::TTypedKeyAnimation(TComponent *owner, const char *propertyName)
    : TPropertyKeyAnimation(owner) {
    // The collection creates items of class K, which is what makes the static casts from TKey to K
    // in AddKey and ProcessAnimation valid.
    FKeys = std::make_unique<fmx::TKeys>(K::StaticClass());
    SetPropertyName(propertyName);
}

template <class K, class D> K *TTypedKeyAnimation<K, D>::AddKey(float time) {
    K *key = static_cast<K *>(FKeys->Add());
    key->SetKey(time);
    return key;
}

template <class K, class D> void TTypedKeyAnimation<K, D>::ProcessAnimation() {
    const float t = NormalizedTime();
    fmx::TKey *first = nullptr;
    fmx::TKey *second = nullptr;
    // Two keys at the same time leave no span to divide by, so the targets keep their last pose,
    // as they do when no pair of keys is found.
    if (!FKeys->FindKeys(t, first, second) || second->Key() - first->Key() == 0.0f)
        return;
    FTransitionTime = t;
    // The position between the two keys: with keys at 0.2 and 0.6 and t = 0.3, u is 0.1 / 0.4 =
    // 0.25.
    const float u = (t - first->Key()) / (second->Key() - first->Key());
    auto *k1 = static_cast<K *>(first);
    auto *k2 = static_cast<K *>(second);
    // With listed targets each is posed from its own key values. Only an animation without any,
    // but with a parent, falls to the other branch and poses its single instance from the default
    // values. With neither targets nor parent the loop has nothing to do.
    if (!FElements.empty() || !Parent()) {
        for (size_t i = 0; i < FElements.size(); ++i) {
            TComponent *target = FElements[i].first;
            const TPropertyInfo *property = nullptr;
            fmx::TPersistent *instance = nullptr;
            // A target that cannot be posed is passed over alone; the others still get their
            // frame.
            if (!target || !FindPropertyAndInstance(target, property, instance) || !Accepts<TValue>(property))
                continue;
            property->SetValue(instance, sys::TValue::From<TValue>(
                                             Interpolate<TValue>(k1->GetValue(target), k2->GetValue(target), u)));
        }
    } else {
        // The component the instance lived in went away: a successor of the same name is posed instead.
        if (InstanceLost())
            FindProperty();
        if (!FInstance || !Accepts<TValue>(FRttiProperty))
            return;
        FRttiProperty->SetValue(FInstance, sys::TValue::From<TValue>(Interpolate<TValue>(
                                               k1->GetDefaultValue(), k2->GetDefaultValue(), u)));
    }
}

template <class K, class D>
const TPropertyInfo *TTypedKeyAnimation<K, D>::FirstFrameProperty(TComponent *target) const {
    // Without an explicit path, the last segment of the property name is looked up on the target
    // itself: "Position.Point" gives "Point", and a name without a dot is used whole.
    std::string path = Path();
    if (path.empty()) {
        const std::size_t dot = PropertyName().rfind('.');
        path = dot == std::string::npos ? PropertyName() : PropertyName().substr(dot + 1);
    }
    return target->ClassType().FindProperty(path);
}

// Overwrites the first key's value for each target with what the target holds now, so the motion
// sets out from its present state. The value loaded into that key is lost for these targets.
template <class K, class D> void TTypedKeyAnimation<K, D>::FirstFrame() {
    if (!FStartFromCurrent || FKeys->Count() == 0)
        return;
    for (const auto &element : FElements) {
        TComponent *target = element.first;
        if (!target)
            continue;
        const TPropertyInfo *property = FirstFrameProperty(target);
        // The same type test as in Accepts but without the setter check, since the property is
        // only read here. AsType needs the exact type.
        if (!property || property->Kind() != TKeyValueKind<TValue>::Kind ||
            property->TypeName() != TKeyValueKind<TValue>::TypeName)
            continue;
        KeyAt(0)->SetValue(target, property->GetValue(target).template AsType<TValue>());
    }
}

template <class K, class D> void TTypedKeyAnimation<K, D>::ForgetTarget(TComponent *component) {
    for (int i = 0; i < FKeys->Count(); ++i)
        KeyAt(i)->RemoveValue(component);
}

// Replaces the keys with those of the definition and takes over its duration and loop setting. A
// definition of another family throws before anything has been changed; null does nothing.
template <class K, class D> void TTypedKeyAnimation<K, D>::LoadFromInterpolatorDef(TCustomDef *def) {
    if (!def)
        return;
    auto *source = dynamic_cast<D *>(def);
    if (!source)
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    FDef = def;
    // A qualified name given earlier is kept; the definition's id only fills an empty one.
    if (FQualifiedName.empty())
        FQualifiedName = def->Id();
    SetName(GetValidatedQualifiedComponentName(this, def->Id()));
    SetDuration(source->Duration());
    SetLoop(source->Loop());
    SetEnabled(false);
    // A definition with a duration of -2, say, turns inverse playback on. A positive one leaves
    // the setting as it was.
    if (source->Duration() < 0.0f)
        SetInverse(true);
    if (FKeys->Count() > 0) {
        fmx::Log::d(animtexts::SKeysAlreadyFilled, FQualifiedName);
        FKeys->Clear();
    }
    for (const auto &keyDef : source->Keys()) {
        K *key = AddKey(keyDef->Key());
        // Values are stored only for the targets listed at this moment, so AddElements has to come
        // before loading. A target added later finds no value of its own in these keys.
        for (const auto &element : FElements)
            key->SetValue(element.first, keyDef->Value());
    }
    if (Enabled())
        SetEnabled(false);
}

// Pairs each key type with its definition type. An explicit instantiation covers only members
// already defined above it, so new member templates belong before these lines.
template class TTypedKeyAnimation<TPoint3DKey, TPoint3DInterpolatorDef>;
template class TTypedKeyAnimation<TVector3DKey, TVector3DInterpolatorDef>;
template class TTypedKeyAnimation<TQuaternion3DKey, TQuaternion3DInterpolatorDef>;
template class TTypedKeyAnimation<TTransformationKey, TTransformationInterpolatorDef>;
template class TTypedKeyAnimation<TCoordinateKey, TMeshInterpolatorDef>;

TPoint3DKeyAnimation::TPoint3DKeyAnimation(TComponent *owner) : TTypedKeyAnimation(owner, "Position.Point") {}

// Point keys cannot be transformed by a matrix, so the call throws; of the five families only the
// matrix one carries it out.
void TPoint3DKeyAnimation::Transform(const fmx::TMatrix3D & /*matrix*/) {
    throw sys::Exception(animtexts::SPoint3DTransform);
}

TVector3DKeyAnimation::TVector3DKeyAnimation(TComponent *owner) : TTypedKeyAnimation(owner, "RotationAngle.Vector") {}

void TVector3DKeyAnimation::Transform(const fmx::TMatrix3D & /*matrix*/) {
    throw sys::Exception(animtexts::SVector3DTransform);
}

const TPropertyInfo *TVector3DKeyAnimation::FirstFrameProperty(TComponent *target) const {
    // A skinned joint starts from its "Rotation"; other targets use the property found from the
    // path, "Vector" by default.
    return IsSkinnedJoint(target) ? target->ClassType().FindProperty("Rotation")
                                  : TTypedKeyAnimation::FirstFrameProperty(target);
}

TQuaternion3DKeyAnimation::TQuaternion3DKeyAnimation(TComponent *owner) : TTypedKeyAnimation(owner, "Quaternion") {}

void TQuaternion3DKeyAnimation::Transform(const fmx::TMatrix3D & /*matrix*/) {
    throw sys::Exception(animtexts::SQuaternion3DTransform);
}

const TPropertyInfo *TQuaternion3DKeyAnimation::FirstFrameProperty(TComponent *target) const {
    return IsSkinnedJoint(target) ? target->ClassType().FindProperty("Quaternion")
                                  : TTypedKeyAnimation::FirstFrameProperty(target);
}

TTransformationKeyAnimation::TTransformationKeyAnimation(TComponent *owner)
    : TTypedKeyAnimation(owner, "TransformMatrix") {}

void TTransformationKeyAnimation::Transform(const fmx::TMatrix3D &matrix) {
    // Changes the stored values of every key in place, so a second call adds its matrix on top of
    // the first. The key's value stands on the left, and the order matters because matrix products
    // do not commute.
    for (int i = 0; i < FKeys->Count(); ++i)
        for (auto &value : KeyAt(i)->Values())
            value.second = value.second * matrix;
}

TCoordinateKeyAnimation::TCoordinateKeyAnimation(TComponent *owner) : TTypedKeyAnimation(owner, "Coordinates") {}

void TCoordinateKeyAnimation::Transform(const fmx::TMatrix3D & /*matrix*/) {
    throw sys::Exception(animtexts::SCoordinateTransform);
}

} // namespace velmora
