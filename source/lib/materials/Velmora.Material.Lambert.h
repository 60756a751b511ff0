// The Lambert preset: a lit, textured material with diffuse light only.
// Its source publishes the switches as well.
#pragma once

#include "lib/materials/Velmora.Material.Default.h"

namespace velmora {

class TVelmoraLambertMaterial : public TVelmoraDefaultMaterial {
public:
    explicit TVelmoraLambertMaterial(TVelmoraDefaultMaterialSource *source);
};

class TVelmoraLambertMaterialSource : public TVelmoraDefaultMaterialSource {
    VELMORA_CLASS(TVelmoraLambertMaterialSource, TVelmoraDefaultMaterialSource, "Velmora.Material.Lambert")
    explicit TVelmoraLambertMaterialSource(fmx::TComponent *owner) : TVelmoraDefaultMaterialSource(owner, TLateConstruct{}) {
        Construct();
    }
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraLambertMaterialSource> &p) { PublishSwitches(p, true); }

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override { return std::make_unique<TVelmoraLambertMaterial>(this); }
};

void InitializeMaterialLambert();

} // namespace velmora
