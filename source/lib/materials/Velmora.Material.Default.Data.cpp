#include "lib/materials/Velmora.Material.Default.Data.h"

#include "lib/materials/Velmora.Material.Types.h"

#include <cstring>

namespace velmora {

namespace {
// Every byte zero, the reserved ones included (the matrices' own defaults are the identity).
template <class T> void Zero(T &record) {
    std::memset(static_cast<void *>(&record), 0, sizeof record);
}
} // namespace

TVelmoraShaderData TVelmoraShaderData::Create() {
    TVelmoraShaderData data;
    Zero(data);
    data.ShadingModel = static_cast<int32_t>(TVelmoraShadingModel::smBlinnPhong);
    data.ViewSize = {0, 0, 1.0f, 1000.0f};
    data.Material = TVelmoraShaderMaterial::Create();
    data.FogMode = 3;
    data.FogDensity = 0.001f;
    data.FogStart = 100.0f;
    data.FogEnd = 500.0f;
    data.FogColor = ColorToVector(AlphaColorToFloat(0xFF000000));
    return data;
}

} // namespace velmora
