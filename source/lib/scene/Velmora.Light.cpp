#include "lib/scene/Velmora.Light.h"

#include "lib/scene/Velmora.Mesh.h"
#include "lib/utils/Velmora.Utils.Math.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/sys/Exceptions.h"

namespace velmora {

TVelmoraLight::TVelmoraLight(fmx::TComponent *owner) : fmx::TLight(owner) {
    TMeshDef *meshDef = nullptr;
    if (auto *mesh = dynamic_cast<TVelmoraMesh *>(owner); mesh && mesh->Def()) {
        meshDef = dynamic_cast<TMeshDef *>(mesh->Def());
        if (!meshDef)
            throw sys::EInvalidCast(sys::texts::SInvalidCast);
    }
    FSelfDef = new TLightDef(meshDef);
    // Only a model takes the definition over; any other is the light's to free.
    FDefIsStandalone = FSelfDef->GetModel() == nullptr;
    FDef = FSelfDef;
}

TVelmoraLight::~TVelmoraLight() {
    FDef = nullptr;
    if (FDefIsStandalone)
        delete FSelfDef;
    FSelfDef = nullptr;
}

void TVelmoraLight::LoadFromDefinition(TLightDef *def) {
    if (!def)
        return;
    FDef = def;
    if (Name().empty())
        SetName(def->GetQualifiedComponentName());
    SetLightType(def->LightType);
    SetColor(def->Diffuse.ToAlphaColor());
    SetAmbient(def->Ambient);
    SetSpecular(def->Specular);
    FIntensity = def->Intensity;
    SetConstantAttenuation(def->ConstantAttenuation);
    SetLinearAttenuation(def->LinearAttenuation);
    SetQuadraticAttenuation(def->QuadraticAttenuation);
    Position().SetPoint(TTransformationMatrixUtils::GetTranslationFromTransformationMatrix(def->Transform()));
    RotationAngle().SetPoint(def->Direction);
}

void TVelmoraLight::PublishProperties(fmx::TPropertyPublisher<TVelmoraLight> &p) {
    using L = TVelmoraLight;
    p.FloatRecord<fmx::TAlphaColorF>("Ambient", &L::GetAmbient, &L::SetAmbient);
    p.FloatRecord<fmx::TAlphaColorF>("Specular", &L::GetSpecular, &L::SetSpecular);
    p.Float("Intensity", &L::Intensity, &L::SetIntensity);
    p.Float("ConstantAttenuation", &L::ConstantAttenuation, &L::SetConstantAttenuation);
    p.Float("LinearAttenuation", &L::LinearAttenuation, &L::SetLinearAttenuation);
    p.Float("QuadraticAttenuation", &L::QuadraticAttenuation, &L::SetQuadraticAttenuation);
}

void InitializeLightModule() {
    fmx::RegisterClass(TVelmoraLight::StaticClass());
}

void FinalizeLightModule() {
    fmx::UnRegisterClass(TVelmoraLight::StaticClass());
}

} // namespace velmora
