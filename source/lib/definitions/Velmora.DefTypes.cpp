/*
 * Supplies what model definitions share: a size estimate, the JSON pairs for type and id, readers
 * that fall back to a default, and the links to an owner or a material. Derived methods call the
 * base version first, so "Type" and "Id" lead the written object and the id is known before the
 * derived members are read. Links are kept as ids until their object is found: an owner is looked
 * up at once and can be tried again in a late pass, a material only in that pass. A link that is
 * already set is not replaced by reading.
 */
#include "lib/definitions/Velmora.DefTypes.h"

#include "lib/utils/Velmora.DefTypes.Utils.h"
#include "platform/sys/Format.h"
#include "platform/sys/Strings.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace velmora {


// --- TCustomDef -----------------------------------------------------------------------------------------

int64_t TCustomDef::GetSize() const {
    // InstanceSize is virtual, so a derived class that overrides it counts its own full storage
    // even through a base pointer.
    return InstanceSize() + GetStringSize(FId);
}

TVelmoraAssetsPackage *TCustomDef::GetAssetsPackage() const {
    throw sys::Exception(sys::Format(deftexts::SAssetsPackageMissing, ClassName()));
}

std::unique_ptr<sys::TJSONObject> TCustomDef::ToJSON() const {
    auto json = std::make_unique<sys::TJSONObject>();
    json->AddPair("Type", std::string(deftexts::STypePrefix) + ClassName());
    json->AddPair("Id", FId);
    return json;
}

void TCustomDef::FromJSON(TModelDef * /*model*/, const sys::TJSONObject &value) {
    // A missing "Id", or one that is not a string, keeps the current id; the number 5 is not taken
    // as "5".
    FId = ReadOptionalJsonString(value, "Id", FId);
}

std::unique_ptr<sys::TJSONValue> TCustomDef::JsonIdOrNull(const TCustomDef *def) {
    if (def)
        return std::make_unique<sys::TJSONString>(def->Id());
    return std::make_unique<sys::TJSONNull>();
}

bool TCustomDef::LateResolveFromJSON(TModelDef * /*model*/, const sys::TJSONObject & /*value*/) {
    return true;
}

std::string TCustomDef::ReadOptionalJsonValue(const sys::TJSONObject &json, std::string_view prop,
                                              const std::string &defaultValue) {
    const sys::TJSONValue *v = json.Values(prop);
    return v ? v->Value() : defaultValue;
}

std::string TCustomDef::ReadOptionalJsonString(const sys::TJSONObject &json, std::string_view prop,
                                               const std::string &defaultValue) {
    const sys::TJSONValue *v = json.Values(prop);
    return v && v->Is<sys::TJSONString>() ? v->As<sys::TJSONString>().Text() : defaultValue;
}

double TCustomDef::ReadOptionalJsonDouble(const sys::TJSONObject &json, std::string_view prop,
                                          double defaultValue) {
    const sys::TJSONValue *v = json.Values(prop);
    return v && v->Is<sys::TJSONNumber>() ? v->As<sys::TJSONNumber>().AsDouble() : defaultValue;
}

float TCustomDef::ReadOptionalJsonSingle(const sys::TJSONObject &json, std::string_view prop,
                                        float defaultValue) {
    const double value = ReadOptionalJsonDouble(json, prop, defaultValue);
    // Written as a negated comparison so that NaN, which fails every <=, raises too. 1e39 raises,
    // as the largest float is about 3.4e38; the default passes through the same test.
    if (!(std::fabs(value) <= static_cast<double>(FLT_MAX)))
        throw sys::EConvertError(sys::Format(deftexts::SValueOutOfRange,
                                             ReadOptionalJsonValue(json, prop, std::string()), std::string(prop)));
    return static_cast<float>(value);
}

int32_t TCustomDef::ReadOptionalJsonInteger(const sys::TJSONObject &json, std::string_view prop,
                                            int32_t defaultValue) {
    const sys::TJSONValue *v = json.Values(prop);
    // Strings are not converted: "5" in quotes gives the default.
    return v && v->Is<sys::TJSONNumber>() ? v->As<sys::TJSONNumber>().AsInt() : defaultValue;
}

bool TCustomDef::ReadOptionalJsonBoolean(const sys::TJSONObject &json, std::string_view prop,
                                         bool defaultValue) {
    const sys::TJSONValue *v = json.Values(prop);
    return v && v->Is<sys::TJSONBool>() ? v->As<sys::TJSONBool>().AsBoolean() : defaultValue;
}

namespace {

// The value's text when it is not empty; the readers of value records parse it.
bool ValueText(const sys::TJSONObject &json, std::string_view prop, std::string &text) {
    // A missing key, an empty string, an object and an array all end up as empty text and so give
    // the default; other text goes to the parser, even when malformed.
    text = TCustomDef::ReadOptionalJsonValue(json, prop, std::string());
    return !text.empty();
}

} // namespace

fmx::TPoint3D TCustomDef::ReadOptionalJsonPoint3D(const sys::TJSONObject &json, std::string_view prop,
                                                  const fmx::TPoint3D &defaultValue) {
    std::string text;
    return ValueText(json, prop, text) ? StringToPoint3D(text) : defaultValue;
}

fmx::TMatrix3D TCustomDef::ReadOptionalJsonMatrix3D(const sys::TJSONObject &json, std::string_view prop,
                                                    const fmx::TMatrix3D &defaultValue) {
    std::string text;
    return ValueText(json, prop, text) ? StringToMatrix3D(text) : defaultValue;
}

fmx::TAlphaColorF TCustomDef::ReadOptionalJsonColorF(const sys::TJSONObject &json, std::string_view prop,
                                                     const fmx::TAlphaColorF &defaultValue) {
    std::string text;
    return ValueText(json, prop, text) ? StringToColorF(text) : defaultValue;
}

sys::TGUID TCustomDef::ReadOptionalJsonGUID(const sys::TJSONObject &json, std::string_view prop,
                                            const sys::TGUID &defaultValue) {
    std::string text;
    return ValueText(json, prop, text) ? sys::TGUID::Create(text) : defaultValue;
}

bool TCustomDef::JsonPropertyAvailable(const sys::TJSONObject &json, std::string_view prop) noexcept {
    return json.Values(prop) != nullptr;
}

// --- TTransformDef --------------------------------------------------------------------------------------

void TTransformDef::DoSetOwner(TCustomDef *value) {
    FOwner = value;
    // The id is a copy taken now and does not follow a later SetId on the owner; ToJSON asks the
    // owner object for its current id.
    FOwnerId = value ? value->Id() : std::string();
}

std::unique_ptr<sys::TJSONObject> TTransformDef::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    // An owner known only by the id the file gave (nothing in the model carries it) keeps that id.
    if (FOwner)
        json->AddPair("Owner", FOwner->Id());
    else if (!FOwnerId.empty())
        json->AddPair("Owner", FOwnerId);
    else
        json->AddPair("Owner", std::make_unique<sys::TJSONNull>());
    json->AddPair("Transform", Matrix3DToString(FTransform));
    return json;
}

void TTransformDef::FromJSON(TModelDef *model, const sys::TJSONObject &value) {
    TCustomDef::FromJSON(model, value);
    if (!FOwner) {
        // A missing or null "Owner" empties the id, so a later pass has nothing to look up.
        FOwnerId = ReadOptionalJsonString(value, "Owner", std::string());
        // The lookup can miss when the owner is added to the model later; the id stays, so
        // ResolveOwnerById can try again.
        if (!FOwnerId.empty() && model)
            FOwner = model->FindDefById(FOwnerId);
    } else if (FOwnerId.empty()) {
        FOwnerId = FOwner->Id();
    }
    FTransform = ReadOptionalJsonMatrix3D(value, "Transform", FTransform);
}

void TTransformDef::ResolveOwnerById(TModelDef *model) {
    // An owner that is already tied is left alone, so calling this again does no harm to the link;
    // a miss leaves it null.
    if (!FOwnerId.empty() && !FOwner && model)
        FOwner = model->FindDefById(FOwnerId);
}

// --- TMaterialRefDef ------------------------------------------------------------------------------------

std::unique_ptr<sys::TJSONObject> TMaterialRefDef::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    // An unresolved reference writes no pair, but the base has already written the id, which is
    // what the late lookup uses.
    if (FReference)
        json->AddPair("Reference", FReference->Id());
    return json;
}

bool TMaterialRefDef::LateResolveFromJSON(TModelDef *model, const sys::TJSONObject &value) {
    const bool result = TCustomDef::LateResolveFromJSON(model, value);
    // A material set beforehand stays. A miss leaves the link null and the result unchanged, so
    // the return value does not tell whether the material was found.
    if (!FReference && model)
        FReference = model->FindMaterialById(FId);
    return result;
}

} // namespace velmora
