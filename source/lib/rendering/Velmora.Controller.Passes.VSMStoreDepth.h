// The variance shadow map: the first two moments of the light's depth in a two-channel float map.
#pragma once

#include "lib/rendering/Velmora.Controller.Passes.SMStoreDepth.h"

namespace velmora {

// Draws (d, d² + ¼ (ddx(d)² + ddy(d)²)) whatever depth method is set.
class TVSMStoreDepthMaterial : public TCustomDepthMaterial {
public:
    using TCustomDepthMaterial::TCustomDepthMaterial;

protected:
    void DoInitialize() override;
    void DoApply(fmx::TContext3D &context) override;
};

class TVSMStoreDepthMaterialSource : public TLightDepthMaterialSource {
public:
    using TLightDepthMaterialSource::TLightDepthMaterialSource;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

class TVelmoraRenderPassVSMStoreDepth : public TVelmoraRenderPassLightDepth {
    VELMORA_CLASS(TVelmoraRenderPassVSMStoreDepth, TVelmoraRenderPassLightDepth,
                  "Velmora.Controller.Passes.VSMStoreDepth")
    explicit TVelmoraRenderPassVSMStoreDepth(fmx::TComponent *owner, std::string id = "");
    TVelmoraPassClass MaterialPassClass() const override { return TVelmoraPassClass::VSMStoreDepth; }

protected:
    TVelmoraRenderPassMaterialSource *CreateMaterialSource() override;
    void Preset() override;
    // Single floats: the variance is the small difference of two numbers near 1, and half floats round
    // each of them by more than the variance of a flat surface.
    TPixelFormatEx MapComponents() const override { return TPixelFormatEx::RG32F; }
    TPixelFormatEx MapFormat() const override { return TPixelFormatEx::RG; }
    void DoOnBeginRenderPassSetup(int count, TRenderPass *pass) override;
    void DoOnEndRenderPassSetup(int count, TRenderPass *pass) override;
    const char *NoLightText() const override {
        return "variance shadow mapping - store depth pass - no light set";
    }
};

} // namespace velmora
