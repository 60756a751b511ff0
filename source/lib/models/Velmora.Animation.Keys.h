// Key animations: one property of scene controls moved through timed keys, one family per value type of the
// definitions' interpolators; the model's animations drive them with their own time.
#pragma once

#include "lib/definitions/Velmora.DefTypes.h"
#include "platform/fmx/core/FmxObject.h"

#include <string>

namespace velmora {

class TPropertyKeyAnimation : public fmx::TFmxObject {
    VELMORA_CLASS(TPropertyKeyAnimation, fmx::TFmxObject, "Velmora.Animation.Keys")
    explicit TPropertyKeyAnimation(fmx::TComponent *owner) : fmx::TFmxObject(owner) {}

    const std::string &QualifiedName() const noexcept { return FQualifiedName; }
    void SetQualifiedName(const std::string &value) { FQualifiedName = value; }
    // The interpolator definition loaded last; not owned.
    TCustomDef *Def() const noexcept { return FDef; }

protected:
    std::string FQualifiedName;
    TCustomDef *FDef = nullptr;
};

} // namespace velmora
