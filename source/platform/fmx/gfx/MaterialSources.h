// The platform's one-colour material: every fragment in the source's colour, through a small GLSL pair
// registered once with the shader manager.
#pragma once

#include "platform/fmx/gfx/Material.h"
#include "platform/fmx/gfx/Shader.h"
#include "platform/fmx/math/AlphaColor.h"

namespace fmx {

class TColorMaterial : public TMaterial {
public:
    TColorMaterial();
    TAlphaColor Color() const noexcept { return FColor; }
    void SetColor(TAlphaColor value) noexcept { FColor = value; }

    // Names under which the pair is registered.
    static constexpr const char *VertexShaderName = "ColorMaterial.fvs";
    static constexpr const char *PixelShaderName = "ColorMaterial.fps";

protected:
    // Selects the pair and sets the scene matrix and the colour.
    void DoApply(TContext3D &context) override;

private:
    TContextShader *FVertexShader = nullptr;
    TContextShader *FPixelShader = nullptr;
    TAlphaColor FColor = TAlphaColors::Black;
};

class TColorMaterialSource : public TMaterialSource {
    VELMORA_CLASS(TColorMaterialSource, TMaterialSource, "FMX.MaterialSources")
    explicit TColorMaterialSource(TComponent *owner) : TMaterialSource(owner) {}

    TAlphaColor Color() const noexcept { return FColor; }
    void SetColor(TAlphaColor value);
    // Color, written unless it is black.
    static void PublishProperties(TPropertyPublisher<TColorMaterialSource> &p);

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;

private:
    TAlphaColor FColor = TAlphaColors::Black;
};

} // namespace fmx
