/*
 * Presets the default material to Lambert shading with a fixed set of switches, and registers the
 * matching source class for creation by name.
 */
#include "lib/materials/Velmora.Material.Lambert.h"

#include "platform/fmx/core/ClassRegistry.h"

namespace velmora {

TVelmoraLambertMaterial::TVelmoraLambertMaterial(TVelmoraDefaultMaterialSource *source) : TVelmoraDefaultMaterial(source) {
    FShaderData.ShadingModel = static_cast<int32_t>(TVelmoraShadingModel::smLambert);
    SetSwitches(true, false, true, true);
}

void InitializeMaterialLambert() {
    fmx::RegisterClass(TVelmoraLambertMaterialSource::StaticClass());
}

} // namespace velmora
