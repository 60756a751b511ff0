// The Phong preset: a lit, textured material with a specular highlight by the reflected light ray.
// Its source publishes the switches as well.
#pragma once

#include "lib/materials/Velmora.Material.Default.h"

namespace velmora {

class TVelmoraPhongMaterial : public TVelmoraDefaultMaterial {
public:
    explicit TVelmoraPhongMaterial(TVelmoraDefaultMaterialSource *source);
};

class TVelmoraPhongMaterialSource : public TVelmoraDefaultMaterialSource {
    VELMORA_CLASS(TVelmoraPhongMaterialSource, TVelmoraDefaultMaterialSource, "Velmora.Material.Phong")
    explicit TVelmoraPhongMaterialSource(fmx::TComponent *owner) : TVelmoraDefaultMaterialSource(owner, TLateConstruct{}) {
        Construct();
    }
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraPhongMaterialSource> &p) { PublishSwitches(p, true); }

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override { return std::make_unique<TVelmoraPhongMaterial>(this); }
};

void InitializeMaterialPhong();

} // namespace velmora
