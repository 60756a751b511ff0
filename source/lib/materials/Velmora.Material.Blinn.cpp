/*
 * Sets up the Blinn-Phong preset on top of the default material, with shininess 50 and all four
 * switches on, and registers its source class.
 */
#include "lib/materials/Velmora.Material.Blinn.h"

#include "platform/fmx/core/ClassRegistry.h"

namespace velmora {

TVelmoraBlinnMaterial::TVelmoraBlinnMaterial(TVelmoraDefaultMaterialSource *source) : TVelmoraDefaultMaterial(source) {
    FShaderData.ShadingModel = static_cast<int32_t>(TVelmoraShadingModel::smBlinnPhong);
    SetShininess(50.0f);
    SetSwitches(true, true, true, true);
}

void InitializeMaterialBlinn() {
    fmx::RegisterClass(TVelmoraBlinnMaterialSource::StaticClass());
}

} // namespace velmora
