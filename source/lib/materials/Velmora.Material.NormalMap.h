// The normal-map preset: a lit, specular, textured material whose surface normal comes from a normal map
// and whose vertices a displacement map can move. Its builders carry those defines from their creation on.
#pragma once

#include "lib/materials/Velmora.Material.Default.h"

namespace velmora {

class TVelmoraNormalMapMaterial : public TVelmoraDefaultMaterial {
public:
    explicit TVelmoraNormalMapMaterial(TVelmoraDefaultMaterialSource *source);

protected:
    TVelmoraNormalMapMaterial(TVelmoraDefaultMaterialSource *source, TLateInitialize);
    // The switches of the preset once the builders exist.
    void Configure();
    // Each new builder gets lighting, texturing, displacement, the normal map and bumping.
    void DoCreateVertexShader() override;
    void DoCreateFragmentShader() override;
};

class TVelmoraNormalMapMaterialSource : public TVelmoraDefaultMaterialSource {
    VELMORA_CLASS(TVelmoraNormalMapMaterialSource, TVelmoraDefaultMaterialSource, "Velmora.Material.NormalMap")
    explicit TVelmoraNormalMapMaterialSource(fmx::TComponent *owner);

    // A component of Displacement: 0 X, 1 Y, 2 Z, any other index W (the strength). Setting one leaves the
    // others and starts no rebuild.
    virtual float GetDisplacementPart(int index);
    virtual void SetDisplacementPart(int index, float value);

    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraNormalMapMaterialSource> &p);

protected:
    TVelmoraNormalMapMaterialSource(fmx::TComponent *owner, TLateConstruct);
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

void InitializeMaterialNormalMap();

} // namespace velmora
