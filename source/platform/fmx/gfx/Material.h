// The platform's materials: a material applies its shaders and values to a context before a draw and
// resets afterwards; a material source is the component that owns one (made on first use).
#pragma once

#include "platform/fmx/core/Component.h"

#include <memory>
#include <string>

namespace fmx {

class TContext3D;

// What one draw hands each material it applies, besides the context: values of that draw alone, which no
// material keeps from one draw to the next.
struct TMaterialDraw {
    // The drawn object's opacity (its own times its parents').
    float Opacity = 1.0f;
};

class TMaterial {
public:
    virtual ~TMaterial() = default;
    // Outside a draw: as for an opaque object.
    void Apply(TContext3D &context) { DoApplyDraw(context, TMaterialDraw{}); }
    void Apply(TContext3D &context, const TMaterialDraw &draw) { DoApplyDraw(context, draw); }
    void Reset(TContext3D &context) { DoReset(context); }

    // Names of the shader variables that receive the scene matrices ("" for none).
    std::string ModelViewProjectionName;
    std::string ModelViewName;
    std::string ModelViewInverseTransposeName;

protected:
    virtual void DoApply(TContext3D &context) = 0;
    // A material that reads the draw's values overrides this one; the base leaves them aside.
    virtual void DoApplyDraw(TContext3D &context, const TMaterialDraw &) { DoApply(context); }
    virtual void DoReset(TContext3D &) {}
};

class TContextShader;

// A material drawn with one vertex/pixel shader pair: applying it makes the pair current. Descendants
// call DoInitialize at the end of their own construction (a base constructor cannot reach their
// overrides) and DoChange when what they draw changes.
class TCustomMaterial : public TMaterial {
public:
    TContextShader *VertexShader() const noexcept { return FVertexShader; }
    TContextShader *PixelShader() const noexcept { return FPixelShader; }

protected:
    virtual void DoInitialize() {}
    void DoApply(TContext3D &context) override;
    virtual void DoChange() {}

    TContextShader *FVertexShader = nullptr;
    TContextShader *FPixelShader = nullptr;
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
