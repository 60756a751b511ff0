// Light and camera definitions: defaults, joining the model's lists, component names and JSON.
#include "lib/definitions/Velmora.DefTypes.h"

#include "lib/utils/Velmora.DefTypes.Utils.h"
#include "platform/sys/Format.h"

namespace velmora {

namespace {

// The model the owner leads to: the owner itself, or the model of a mesh owner.
TModelDef *ModelOf(TCustomDef *owner) noexcept {
    // dynamic_cast of a null owner gives null, so a light or camera without an owner fails both
    // tests and gets no model.
    if (auto *model = dynamic_cast<TModelDef *>(owner))
        return model;
    // The mesh's answer is passed on as it is, so callers must test the result before using it.
    if (auto *mesh = dynamic_cast<TMeshDef *>(owner))
        return mesh->GetModel();
    return nullptr;
}

// The id made a component name, or the prefix and the object's address (unique among live objects).
std::string ComponentName(const std::string &id, const char *prefix, const void *self) {
    std::string name = GetQualifiedComponentName(id);
    // Only an empty name takes this path: a light at address 4096 becomes "Light_4096". Such a
    // name changes from run to run, so nothing stored may refer to it.
    if (name.empty())
        name = sys::Format("%s_%d", prefix, static_cast<int64_t>(reinterpret_cast<intptr_t>(self)));
    return name;
}

// The base pairs, then the owner a second time as a plain string.
std::unique_ptr<sys::TJSONObject> OwnedTransformJSON(const TTransformDef &def,
                                                     std::unique_ptr<sys::TJSONObject> json) {
    // A tied owner's current id wins. While no owner is tied, as between FromJSON and the late
    // pass, the id that was read is written back, so saving at that point does not lose it.
    json->AddPair("Owner", def.Owner() ? def.Owner()->Id() : def.OwnerId());
    return json;
}

} // namespace

// --- TLightDef ------------------------------------------------------------------------------------------

TLightDef::TLightDef(TTransformDef *owner) {
    // The owner must be set first, because GetModel starts from FOwner. A light whose owner leads
    // to no model is entered in no list.
    DoSetOwner(owner);
    if (TModelDef *model = GetModel())
        model->AddLight(this);
}

TModelDef *TLightDef::GetModel() const noexcept {
    return ModelOf(FOwner);
}

std::string TLightDef::GetQualifiedComponentName() const {
    return ComponentName(FId, "Light", this);
}

std::unique_ptr<sys::TJSONObject> TLightDef::ToJSON() const {
    auto json = OwnedTransformJSON(*this, TTransformDef::ToJSON());
    // Any type other than the two tested is written as "Point", which matches the fallback in
    // FromJSON.
    const char *type = LightType == fmx::TLightType::Directional ? "Directional"
                       : LightType == fmx::TLightType::Spot      ? "Spot"
                                                                 : "Point";
    json->AddPair("LightType", type);
    json->AddPair("Direction", Point3DToString(Direction));
    json->AddPair("Diffuse", ColorFToString(Diffuse, true));
    json->AddPair("Ambient", ColorFToString(Ambient, true));
    json->AddPair("Specular", ColorFToString(Specular, true));
    // FromJSON looks these six up by the same names, so a name changed here has to change there
    // too.
    for (const auto &[name, value] : {std::pair{"Intensity", Intensity},
                                      {"ConstantAttenuation", ConstantAttenuation},
                                      {"LinearAttenuation", LinearAttenuation},
                                      {"QuadraticAttenuation", QuadraticAttenuation},
                                      {"SpotCutOff", SpotCutOff},
                                      {"SpotExponent", SpotExponent}})
        json->AddPair(name, std::make_unique<sys::TJSONNumber>(static_cast<double>(value)));
    return json;
}

// Values missing from the JSON keep what the light already holds, except the light type, which is
// always set anew.
void TLightDef::FromJSON(TModelDef *model, const sys::TJSONObject &value) {
    TTransformDef::FromJSON(model, value);
    // The owner the file names (a mesh as often as the model) is kept and tied in the late pass; the model
    // the light was made under still lists it.
    if (JsonPropertyAvailable(value, "Owner")) {
        // Only the id is taken here. With FOwner null, GetModel gives null until
        // LateResolveFromJSON has tied the owner again.
        FOwnerId = ReadOptionalJsonString(value, "Owner", std::string());
        FOwner = nullptr;
    }
    const std::string type = ReadOptionalJsonString(value, "LightType", std::string());
    // A missing or unknown text gives a point light, whatever type the light had before.
    LightType = type == "Directional" ? fmx::TLightType::Directional
                : type == "Spot"      ? fmx::TLightType::Spot
                                      : fmx::TLightType::Point;
    Direction = ReadOptionalJsonPoint3D(value, "Direction", Direction);
    Diffuse = ReadOptionalJsonColorF(value, "Diffuse", Diffuse);
    Ambient = ReadOptionalJsonColorF(value, "Ambient", Ambient);
    Specular = ReadOptionalJsonColorF(value, "Specular", Specular);
    // The list holds pointers to the fields, so one loop can both offer the current value as the
    // default and store the result. A missing "SpotCutOff" thus writes the old cut-off back.
    for (const auto &[name, field] : {std::pair{"Intensity", &Intensity},
                                      {"ConstantAttenuation", &ConstantAttenuation},
                                      {"LinearAttenuation", &LinearAttenuation},
                                      {"QuadraticAttenuation", &QuadraticAttenuation},
                                      {"SpotCutOff", &SpotCutOff},
                                      {"SpotExponent", &SpotExponent}})
        *field = ReadOptionalJsonSingle(value, name, *field);
}

// The result is that of the base class alone; tying the owner by its id does not alter it.
bool TLightDef::LateResolveFromJSON(TModelDef *model, const sys::TJSONObject &value) {
    const bool result = TTransformDef::LateResolveFromJSON(model, value);
    ResolveOwnerById(model);
    return result;
}

// --- TCameraDef -----------------------------------------------------------------------------------------

TCameraDef::TCameraDef(TTransformDef *owner) {
    // As with lights, the owner comes before the model lookup that depends on it, and without a
    // model the camera joins no list.
    DoSetOwner(owner);
    if (TModelDef *model = GetModel())
        model->AddCamera(this);
}

TModelDef *TCameraDef::GetModel() const noexcept {
    return ModelOf(FOwner);
}

std::string TCameraDef::GetQualifiedComponentName() const {
    return ComponentName(FId, "Camera", this);
}

std::unique_ptr<sys::TJSONObject> TCameraDef::ToJSON() const {
    auto json = OwnedTransformJSON(*this, TTransformDef::ToJSON());
    // This must follow the base pairs, which already hold a "Type" with the class name. FromJSON
    // takes the last "Type", so adding this one earlier would make the class name read as the
    // camera's kind.
    json->AddPair("Type", Type == TCameraType::OrthographicCamera ? "Orthographic" : "Perspective");
    json->AddPair("Target", FTarget);
    for (const auto &[name, value] : {std::pair{"FOV", FFOV},
                                      {"AspectRatio", FAspectRatio},
                                      {"NearPlane", FNearPlane},
                                      {"FarPlane", FFarPlane}})
        json->AddPair(name, std::make_unique<sys::TJSONNumber>(static_cast<double>(value)));
    return json;
}

void TCameraDef::FromJSON(TModelDef *model, const sys::TJSONObject &value) {
    TTransformDef::FromJSON(model, value);
    FOwnerId = ReadOptionalJsonString(value, "Owner", std::string());
    // The owner given to the constructor is dropped and only an id is kept, so GetModel gives null
    // at least until the late pass.
    FOwner = nullptr;
    // The first "Type" is the class name; the camera's own kind comes last.
    const sys::TJSONValue *type = value.FindLastValue("Type");
    // Anything but "Orthographic" means perspective. That covers JSON whose only "Type" is the
    // class name, and JSON with no "Type" at all.
    Type = type && type->Value() == "Orthographic" ? TCameraType::OrthographicCamera
                                                   : TCameraType::PerspectiveCamera;
    FTarget = ReadOptionalJsonString(value, "Target", FTarget);
    // A missing plane, ratio or angle keeps its current value, since that value is passed as the
    // default.
    for (const auto &[name, field] : {std::pair{"FOV", &FFOV},
                                      {"AspectRatio", &FAspectRatio},
                                      {"NearPlane", &FNearPlane},
                                      {"FarPlane", &FFarPlane}})
        *field = ReadOptionalJsonSingle(value, name, *field);
}

bool TCameraDef::LateResolveFromJSON(TModelDef *model, const sys::TJSONObject &value) {
    const bool result = TTransformDef::LateResolveFromJSON(model, value);
    // This works from the id stored by FromJSON, so it has to run after it.
    ResolveOwnerById(model);
    return result;
}

} // namespace velmora
