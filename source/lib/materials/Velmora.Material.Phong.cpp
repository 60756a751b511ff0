/*
 * Builds the Phong preset on the default material by setting its shading model, shininess and all
 * four switches, and registers the preset's source class.
 */
#include "lib/materials/Velmora.Material.Phong.h"

#include "platform/fmx/core/ClassRegistry.h"

namespace velmora {

TVelmoraPhongMaterial::TVelmoraPhongMaterial(TVelmoraDefaultMaterialSource *source) : TVelmoraDefaultMaterial(source) {
    FShaderData.ShadingModel = static_cast<int32_t>(TVelmoraShadingModel::smPhong);
    SetShininess(50.0f);
    SetSwitches(true, true, true, true);
}

void InitializeMaterialPhong() {
    fmx::RegisterClass(TVelmoraPhongMaterialSource::StaticClass());
}

} // namespace velmora
