// The vertex-colour preset: a lit, specular material coloured by its vertices instead of a texture.
// Every generation of its texts forces vertex colour and lighting on and texturing off for the next one.
#pragma once

#include "lib/materials/Velmora.Material.Default.h"

namespace velmora {

class TVelmoraVertexColorMaterial : public TVelmoraDefaultMaterial {
public:
    explicit TVelmoraVertexColorMaterial(TVelmoraDefaultMaterialSource *source);

protected:
    // The inherited setup, then vertex colour and lighting on, texturing off. The text just made keeps
    // what it had; the change shows from the next generation on, so switching texturing on lasts one
    // generation only.
    void DoSetupVertexShader() override;
    void DoSetupFragmentShader() override;
};

class TVelmoraVertexColorMaterialSource : public TVelmoraDefaultMaterialSource {
    VELMORA_CLASS(TVelmoraVertexColorMaterialSource, TVelmoraDefaultMaterialSource, "Velmora.Material.VertexColor")
    explicit TVelmoraVertexColorMaterialSource(fmx::TComponent *owner);
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraVertexColorMaterialSource> &p);

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

void InitializeMaterialVertexColor();

} // namespace velmora
