/*
 * Makes a custom material's shader pair current when applied, and builds a source's material
 * lazily, retrying while creation returns null.
 */
#include "platform/fmx/gfx/Material.h"

#include "platform/fmx/gfx/Context3D.h"

namespace fmx {

void TCustomMaterial::DoApply(TContext3D &context) {
    context.SetShaders(FVertexShader, FPixelShader);
}

TMaterialSource::~TMaterialSource() = default;

TMaterial *TMaterialSource::Material() {
    if (!FMaterial)
        FMaterial = CreateMaterial();
    return FMaterial.get();
}

} // namespace fmx
