// The platform's materials: a material applies its shaders and values to a context before a draw and
// resets afterwards; a material source is the component that owns one (made on first use).
#pragma once

#include "platform/fmx/core/Component.h"

#include <memory>
#include <string>

namespace fmx {

class TContext3D;

class TMaterial {
public:
    virtual ~TMaterial() = default;
    void Apply(TContext3D &context) { DoApply(context); }
    void Reset(TContext3D &context) { DoReset(context); }

    // Names of the shader variables that receive the scene matrices ("" for none).
    std::string ModelViewProjectionName;
    std::string ModelViewName;
    std::string ModelViewInverseTransposeName;

protected:
    virtual void DoApply(TContext3D &context) = 0;
    virtual void DoReset(TContext3D &) {}
};

class TMaterialSource : public TComponent {
    VELMORA_CLASS(TMaterialSource, TComponent, "FMX.Types3D")
    explicit TMaterialSource(TComponent *owner) : TComponent(owner) {}
    ~TMaterialSource() override;

    // The source's material, made on first use (null for a source that makes none).
    TMaterial *Material();
    // Drops the material so that the next use makes it again.
    void ResetMaterial() { FMaterial.reset(); }

protected:
    virtual std::unique_ptr<TMaterial> CreateMaterial() { return nullptr; }

private:
    std::unique_ptr<TMaterial> FMaterial;
};

} // namespace fmx
