// The Blinn preset: a lit, textured material with a specular highlight by the half vector.
// Its source publishes the switches as well.
#pragma once

#include "lib/materials/Velmora.Material.Default.h"

namespace velmora {

class TVelmoraBlinnMaterial : public TVelmoraDefaultMaterial {
public:
    explicit TVelmoraBlinnMaterial(TVelmoraDefaultMaterialSource *source);
};

class TVelmoraBlinnMaterialSource : public TVelmoraDefaultMaterialSource {
    VELMORA_CLASS(TVelmoraBlinnMaterialSource, TVelmoraDefaultMaterialSource, "Velmora.Material.Blinn")
    explicit TVelmoraBlinnMaterialSource(fmx::TComponent *owner) : TVelmoraDefaultMaterialSource(owner, TLateConstruct{}) {
        Construct();
    }
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraBlinnMaterialSource> &p) { PublishSwitches(p, true); }

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override { return std::make_unique<TVelmoraBlinnMaterial>(this); }
};

void InitializeMaterialBlinn();

} // namespace velmora
