// The bump-map preset: the normal-map preset with a specular map, whose colour scales the highlight.
#pragma once

#include "lib/materials/Velmora.Material.NormalMap.h"

namespace velmora {

namespace texts {
inline constexpr const char *SSpecularMapInactive =
    "TVelmoraBumpMapMaterialSource.GetSpecularMap not activated in material";
} // namespace texts

class TVelmoraBumpMapMaterial : public TVelmoraNormalMapMaterial {
public:
    explicit TVelmoraBumpMapMaterial(TVelmoraDefaultMaterialSource *source);

protected:
    // The normal-map defines and "SPECULARMAP".
    void DoCreateVertexShader() override;
    void DoCreateFragmentShader() override;
};

class TVelmoraBumpMapMaterialSource : public TVelmoraNormalMapMaterialSource {
    VELMORA_CLASS(TVelmoraBumpMapMaterialSource, TVelmoraNormalMapMaterialSource, "Velmora.Material.BumpMap")
    explicit TVelmoraBumpMapMaterialSource(fmx::TComponent *owner);

    // The bitmap of "SpecularMapTexture"; without the entry none at design time, else it raises
    // SSpecularMapInactive. Setting copies the image into it when the entry exists.
    virtual TVelmoraTextureBitmap *GetSpecularMap();
    virtual void SetSpecularMap(fmx::TBitmap *value);

    // "SpecularMapTexture" always, first, then the inherited entries.
    void DoCreateDefaultBitmaps() override;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

void InitializeMaterialBumpMap();

} // namespace velmora
