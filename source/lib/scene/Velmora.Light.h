// The framework's light: the platform light with ambient and specular colours, an intensity and three
// attenuation factors, tied to a light definition that it either owns or borrows. Only the platform
// light's own description reaches the default material's shaders; the extra values stay here.
#pragma once

#include "lib/definitions/Velmora.DefTypes.h"
#include "platform/fmx/gfx/Controls3D.h"

namespace velmora {

class TVelmoraLight : public fmx::TLight {
    VELMORA_CLASS(TVelmoraLight, fmx::TLight, "Velmora.Light")
    // Makes a definition of its own: under the owner's definition when the owner is a mesh control (a
    // definition of another class raises EInvalidCast), else without owner. The light frees it unless a
    // model took it (a mesh definition that belongs to a model): a mesh without a definition, or with one
    // of no model, leaves it to the light.
    explicit TVelmoraLight(fmx::TComponent *owner);
    ~TVelmoraLight() override;

    // The definition the light reflects: its own until LoadFromDefinition gives it another.
    TLightDef *Def() const noexcept { return FDef; }
    TLightDef *SelfDef() const noexcept { return FSelfDef; }
    bool DefIsStandalone() const noexcept { return FDefIsStandalone; }

    // The setters store the value only; the definition keeps its own.
    virtual fmx::TAlphaColorF GetAmbient() const { return FAmbient; }
    virtual void SetAmbient(const fmx::TAlphaColorF &value) { FAmbient = value; }
    virtual fmx::TAlphaColorF GetSpecular() const { return FSpecular; }
    virtual void SetSpecular(const fmx::TAlphaColorF &value) { FSpecular = value; }
    float Intensity() const noexcept { return FIntensity; }
    void SetIntensity(float value) noexcept { FIntensity = value; }
    float ConstantAttenuation() const noexcept { return FConstantAttenuation; }
    virtual void SetConstantAttenuation(float value) { FConstantAttenuation = value; }
    float LinearAttenuation() const noexcept { return FLinearAttenuation; }
    virtual void SetLinearAttenuation(float value) { FLinearAttenuation = value; }
    float QuadraticAttenuation() const noexcept { return FQuadraticAttenuation; }
    virtual void SetQuadraticAttenuation(float value) { FQuadraticAttenuation = value; }

    // Reflects `def`: its name when the light has none, type, colours, intensity, attenuations, spot cut-off
    // and exponent, position from the translation of its transformation, and a turn that points the light
    // along the definition's direction (a zero direction leaves it unturned). A null definition does
    // nothing.
    virtual void LoadFromDefinition(TLightDef *def);
    // The turn that takes the light's own direction, local +z, to `direction`.
    static fmx::TQuaternion3D TurnTowards(const fmx::TPoint3D &direction);

    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraLight> &p);

private:
    TLightDef *FDef = nullptr;
    TLightDef *FSelfDef = nullptr;
    bool FDefIsStandalone = true;
    fmx::TAlphaColorF FAmbient{0.0f, 0.0f, 0.0f, 1.0f};
    fmx::TAlphaColorF FSpecular{1.0f, 1.0f, 1.0f, 1.0f};
    float FIntensity = 0.0f;
    float FConstantAttenuation = 1.0f;
    float FLinearAttenuation = 0.0f;
    float FQuadraticAttenuation = 0.0f;
};

void InitializeLightModule();
void FinalizeLightModule();

} // namespace velmora
