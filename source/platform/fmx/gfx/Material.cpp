#include "platform/fmx/gfx/Material.h"

namespace fmx {

TMaterialSource::~TMaterialSource() = default;

TMaterial *TMaterialSource::Material() {
    if (!FMaterial)
        FMaterial = CreateMaterial();
    return FMaterial.get();
}

} // namespace fmx
