// Animated property tracks of an animation stage: keys of time, easing type and value for one property path,
// written to and read from JSON, and the value of a track between two keys for positions, vectors, rotations
// and whole transformations.
#pragma once

#include "lib/definitions/Velmora.DefTypes.h"
#include "platform/fmx/math/Types3D.h"
#include "platform/fmx/math/Vectors.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/JSON.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

namespace deftexts {
inline constexpr const char *SInterpolatorKeysLengthDiffers =
    "failed to add multiple interpolator keys - array length differs";
inline constexpr const char *SInterpolatorPathNotFound =
    "failed to load interpolator path - property path value not found";
inline constexpr const char *SInterpolatorKeyNotFound =
    "failed to load interpolator key - key value not found";
inline constexpr const char *SInterpolatorKeyMethodNotFound =
    "failed to load interpolator key - key interpolation method not found";
inline constexpr const char *SMeshInterpolationNotImplemented =
    "TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet";
} // namespace deftexts

// The easing ordinal is kept as read (files may carry values beyond the known curves); it is stored and
// written, never applied.
template <class T> class TInterpolatorKeyDef {
public:
    using TSerializeFunc = std::function<std::unique_ptr<sys::TJSONValue>(const T &)>;
    // Given null when the key has no "Value".
    using TUnserializeFunc = std::function<T(const sys::TJSONValue *)>;

    TInterpolatorKeyDef() = default;
    TInterpolatorKeyDef(float key, T value, fmx::TInterpolationType interpolation)
        : FKey(key), FInterpolation(static_cast<int32_t>(interpolation)), FValue(std::move(value)) {}
    virtual ~TInterpolatorKeyDef() = default;

    float Key() const noexcept { return FKey; }
    void SetKey(float value) noexcept { FKey = value; }
    fmx::TInterpolationType Interpolation() const noexcept {
        return static_cast<fmx::TInterpolationType>(FInterpolation);
    }
    int32_t InterpolationOrdinal() const noexcept { return FInterpolation; }
    void SetInterpolation(fmx::TInterpolationType value) noexcept {
        FInterpolation = static_cast<int32_t>(value);
    }
    void SetInterpolationOrdinal(int32_t value) noexcept { FInterpolation = value; }
    const T &Value() const noexcept { return FValue; }
    void SetValue(T value) { FValue = std::move(value); }

    virtual int64_t GetSize() const { return static_cast<int64_t>(sizeof(*this)); }

    std::unique_ptr<sys::TJSONObject> ToJSON(const TSerializeFunc &serialize) const {
        auto json = std::make_unique<sys::TJSONObject>();
        json->AddPair("Key", std::make_unique<sys::TJSONNumber>(static_cast<double>(FKey)));
        json->AddPair("Interpolation", std::make_unique<sys::TJSONNumber>(FInterpolation));
        json->AddPair("Value", serialize(FValue));
        return json;
    }

    // The time is kept when the easing type is then missing.
    void FromJSON(TModelDef * /*model*/, const sys::TJSONObject &value, const TUnserializeFunc &unserialize) {
        const sys::TJSONValue *key = value.Values("Key");
        if (!key)
            throw sys::Exception(deftexts::SInterpolatorKeyNotFound);
        // A time beyond the single range would be written back as null, which no reader takes.
        const sys::TJSONNumber &number = key->As<sys::TJSONNumber>();
        const double time = number.AsDouble();
        if (!(std::fabs(time) <= static_cast<double>(FLT_MAX)))
            throw sys::EConvertError(sys::Format(deftexts::SValueOutOfRange, number.Text(), std::string("Key")));
        FKey = static_cast<float>(time);
        const sys::TJSONValue *interpolation = value.Values("Interpolation");
        if (!interpolation)
            throw sys::Exception(deftexts::SInterpolatorKeyMethodNotFound);
        FInterpolation = interpolation->As<sys::TJSONNumber>().AsInt();
        FValue = unserialize(value.Values("Value"));
    }

private:
    float FKey = 0.0f;
    int32_t FInterpolation = 0;
    T FValue{};
};

// One track. Keys stay in insertion order and are never sorted: the pair around a time is looked for among
// neighbours in that order. The kinds bind the value writer and reader and compute values between keys.
template <class T> class TInterpolatorDef : public TCustomDef {
public:
    using TKey = TInterpolatorKeyDef<T>;
    using TSerializeFunc = typename TKey::TSerializeFunc;
    using TUnserializeFunc = typename TKey::TUnserializeFunc;

    // The stage is a definition the track belongs to but does not own; it may be absent.
    explicit TInterpolatorDef(TCustomDef *stage = nullptr) : FStage(stage) {}
    ~TInterpolatorDef() override { FStage = nullptr; }

    TCustomDef *Stage() const noexcept { return FStage; }
    float Duration() const noexcept { return FDuration; }
    void SetDuration(float value) noexcept { FDuration = value; }
    bool Loop() const noexcept { return FLoop; }
    void SetLoop(bool value) noexcept { FLoop = value; }
    const std::string &Path() const noexcept { return FPath; }
    void SetPath(const std::string &value) { FPath = value; }
    const std::vector<std::unique_ptr<TKey>> &Keys() const noexcept { return FKeys; }

    TKey *AddKey(float key, const T &value, fmx::TInterpolationType interpolation) {
        FKeys.push_back(std::make_unique<TKey>(key, value, interpolation));
        return FKeys.back().get();
    }

    TKey *AddEmptyKey() {
        FKeys.push_back(std::make_unique<TKey>());
        return FKeys.back().get();
    }

    // One key per time: a missing value repeats the last one, a missing easing type is linear. Times
    // without any value are refused before a key is added.
    virtual void AddKeys(const std::vector<float> &keyTimes, const std::vector<T> &keyValues,
                         const std::vector<fmx::TInterpolationType> &interpolations) {
        if (keyTimes.size() != keyValues.size() && keyValues.empty())
            throw sys::Exception(deftexts::SInterpolatorKeysLengthDiffers);
        for (std::size_t i = 0; i < keyTimes.size(); ++i) {
            const auto interpolation =
                i < interpolations.size() ? interpolations[i] : fmx::TInterpolationType::Linear;
            AddKey(keyTimes[i], i < keyValues.size() ? keyValues[i] : keyValues.back(), interpolation);
        }
    }

    int64_t GetSize() const override {
        int64_t size = TCustomDef::GetSize() + static_cast<int64_t>(sizeof(FKeys));
        for (const auto &key : FKeys)
            size += key->GetSize();
        return size;
    }

    std::unique_ptr<sys::TJSONObject> ToJSON() const override {
        auto json = TCustomDef::ToJSON();
        // The plain class name beside the qualified one: readers take the first "Type", older readers the
        // plain one.
        json->AddPair("Type", ClassName());
        if (FStage)
            json->AddPair("Stage", FStage->Id());
        else
            json->AddPair("Stage", std::make_unique<sys::TJSONNull>());
        json->AddPair("Duration", std::make_unique<sys::TJSONNumber>(static_cast<double>(FDuration)));
        json->AddPair("Loop", std::make_unique<sys::TJSONBool>(FLoop));
        json->AddPair("Path", FPath);
        auto keys = std::make_unique<sys::TJSONArray>();
        for (const auto &key : FKeys)
            keys->Add(key->ToJSON(FSerialize));
        json->AddPair("Keys", std::move(keys));
        return json;
    }

    // Keys read are appended to those present; nothing is sorted or rescaled. A track without "Loop" does
    // not loop.
    void FromJSON(TModelDef *model, const sys::TJSONObject &value) override {
        TCustomDef::FromJSON(model, value);
        FDuration = static_cast<float>(ReadOptionalJsonDouble(value, "Duration", 1.0));
        FLoop = ReadOptionalJsonBoolean(value, "Loop", false);
        if (!JsonPropertyTypeAvailable<sys::TJSONString>(value, "Path"))
            throw sys::Exception(deftexts::SInterpolatorPathNotFound);
        FPath = ReadOptionalJsonString(value, "Path", FPath);
        if (const sys::TJSONValue *keys = value.Values("Keys")) {
            for (const auto &element : keys->As<sys::TJSONArray>().Elements()) {
                const auto &object = element->As<sys::TJSONObject>();
                AddEmptyKey()->FromJSON(model, object, FUnserialize);
            }
        }
    }

    // Brings the last key to 1.0 and keeps the track's length in the source's unit in the duration. A single
    // key gets a twin at 1.0 so that the track has a span.
    void NormalizeKeyTimeValues() {
        if (FKeys.empty())
            return;
        if (FKeys.size() == 1) {
            TKey *twin = AddKey(1.0f, FKeys.front()->Value(), fmx::TInterpolationType::Linear);
            twin->SetInterpolationOrdinal(FKeys.front()->InterpolationOrdinal());
            if (FDuration <= 0.0f)
                FDuration = 1.0f;
            return;
        }
        FDuration = FKeys.back()->Key();
        if (FDuration <= 0.0f || std::fabs(FDuration - 1.0) < 1e-6)
            return;
        for (auto &key : FKeys)
            key->SetKey(static_cast<float>(static_cast<double>(key->Key()) / FDuration));
    }

    // The first neighbours in list order whose times enclose the time; none before the first key, after the
    // last one or for NaN.
    bool FindKeys(float delta, TKey *&keyStart, TKey *&keyStop) const {
        keyStart = nullptr;
        keyStop = nullptr;
        for (std::size_t i = 0; i + 1 < FKeys.size(); ++i) {
            if (delta >= FKeys[i]->Key() && FKeys[i + 1]->Key() >= delta) {
                keyStart = FKeys[i].get();
                keyStop = FKeys[i + 1].get();
                return true;
            }
        }
        return false;
    }

    // The track's value at `delta`; false, with the arguments untouched, when no pair of keys encloses it.
    virtual bool ComputeInterpolatedKey(float delta, float &key, fmx::TInterpolationType &interpolation,
                                        T &value) = 0;

protected:
    // The kinds blend plainly (no easing): the weight is the time's place within the span of the two keys,
    // 0 for keys that share one time.
    template <class Blend>
    bool Interpolate(float delta, float &key, fmx::TInterpolationType &interpolation, T &value, Blend blend) {
        TKey *start = nullptr;
        TKey *stop = nullptr;
        if (!FindKeys(delta, start, stop))
            return false;
        key = delta;
        interpolation = fmx::TInterpolationType::Linear;
        const float span = stop->Key() - start->Key();
        const float w = span > 0.0f ? (delta - start->Key()) / span : 0.0f;
        value = blend(start->Value(), stop->Value(), w);
        return true;
    }

    TCustomDef *FStage = nullptr;
    float FDuration = 1.0f;
    bool FLoop = true;
    std::string FPath;
    std::vector<std::unique_ptr<TKey>> FKeys;
    TSerializeFunc FSerialize;
    TUnserializeFunc FUnserialize;
};

class TPoint3DInterpolatorDef : public TInterpolatorDef<fmx::TPoint3D> {
    VELMORA_DEF_CLASS(TPoint3DInterpolatorDef)
public:
    explicit TPoint3DInterpolatorDef(TCustomDef *stage = nullptr);
    std::unique_ptr<sys::TJSONValue> SerializeValue(const fmx::TPoint3D &value) const;
    fmx::TPoint3D UnserializeValue(const sys::TJSONValue *value) const;
    // Component by component along the straight line.
    bool ComputeInterpolatedKey(float delta, float &key, fmx::TInterpolationType &interpolation,
                                fmx::TPoint3D &value) override;
};

// Vector tracks carry rotations as (X, Y, Z, W) quaternions, as "RotationAngle.Vector" does.
class TVector3DInterpolatorDef : public TInterpolatorDef<fmx::TVector3D> {
    VELMORA_DEF_CLASS(TVector3DInterpolatorDef)
public:
    explicit TVector3DInterpolatorDef(TCustomDef *stage = nullptr);
    std::unique_ptr<sys::TJSONValue> SerializeValue(const fmx::TVector3D &value) const;
    fmx::TVector3D UnserializeValue(const sys::TJSONValue *value) const;
    // Spherical, the four components as they stand (W included, not normalised).
    bool ComputeInterpolatedKey(float delta, float &key, fmx::TInterpolationType &interpolation,
                                fmx::TVector3D &value) override;
};

class TQuaternion3DInterpolatorDef : public TInterpolatorDef<fmx::TQuaternion3D> {
    VELMORA_DEF_CLASS(TQuaternion3DInterpolatorDef)
public:
    explicit TQuaternion3DInterpolatorDef(TCustomDef *stage = nullptr);
    std::unique_ptr<sys::TJSONValue> SerializeValue(const fmx::TQuaternion3D &value) const;
    fmx::TQuaternion3D UnserializeValue(const sys::TJSONValue *value) const;
    // Spherical between the keys themselves, each normalised: at a key's own time the key's rotation comes
    // back, so tracks sampled here agree with tracks whose keys are used directly.
    bool ComputeInterpolatedKey(float delta, float &key, fmx::TInterpolationType &interpolation,
                                fmx::TQuaternion3D &value) override;
};

class TTransformationInterpolatorDef : public TInterpolatorDef<fmx::TMatrix3D> {
    VELMORA_DEF_CLASS(TTransformationInterpolatorDef)
public:
    explicit TTransformationInterpolatorDef(TCustomDef *stage = nullptr);
    std::unique_ptr<sys::TJSONValue> SerializeValue(const fmx::TMatrix3D &value) const;
    fmx::TMatrix3D UnserializeValue(const sys::TJSONValue *value) const;
    // Translation and scale straight, rotation spherical, recomposed as scaling x rotation x translation.
    // The rotation is taken from each key with its scale divided out, so scaled keys blend their true
    // rotation. Shear and projection are not carried over.
    bool ComputeInterpolatedKey(float delta, float &key, fmx::TInterpolationType &interpolation,
                                fmx::TMatrix3D &value) override;
};

// Morph targets: every key holds the positions of all vertices. Stored, written and read; not sampled yet.
class TMeshInterpolatorDef : public TInterpolatorDef<std::vector<fmx::TPoint3D>> {
    VELMORA_DEF_CLASS(TMeshInterpolatorDef)
public:
    explicit TMeshInterpolatorDef(TCustomDef *stage = nullptr);
    std::unique_ptr<sys::TJSONValue> SerializeValue(const std::vector<fmx::TPoint3D> &value) const;
    std::vector<fmx::TPoint3D> UnserializeValue(const sys::TJSONValue *value) const;
    bool ComputeInterpolatedKey(float delta, float &key, fmx::TInterpolationType &interpolation,
                                std::vector<fmx::TPoint3D> &value) override;
};

} // namespace velmora
