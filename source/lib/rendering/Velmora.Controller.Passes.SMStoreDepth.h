// Depth maps drawn from a light, 1024 x 1024 unless set otherwise, for materials that shadow the scene:
// the shadow map holds the window depth, the variance shadow map the depth and its square.
#pragma once

#include "lib/rendering/Velmora.Controller.Passes.CustomDepth.h"

namespace velmora {

// A depth material source that also keeps the light the map is drawn from (not owned).
class TLightDepthMaterialSource : public TCustomDepthMaterialSource {
public:
    using TCustomDepthMaterialSource::TCustomDepthMaterialSource;
    fmx::TLight *Light() const noexcept { return FLight; }
    void SetLight(fmx::TLight *value) { FLight = value; }

private:
    fmx::TLight *FLight = nullptr;
};

class TSMStoreDepthMaterial : public TCustomDepthMaterial {
public:
    using TCustomDepthMaterial::TCustomDepthMaterial;
};

class TSMStoreDepthMaterialSource : public TLightDepthMaterialSource {
public:
    using TLightDepthMaterialSource::TLightDepthMaterialSource;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

// What both light passes share: the light, its view and the fixed map size.
class TVelmoraRenderPassLightDepth : public TVelmoraRenderPassCustomDepth {
    VELMORA_CLASS(TVelmoraRenderPassLightDepth, TVelmoraRenderPassCustomDepth,
                  "Velmora.Controller.Passes.SMStoreDepth")
    fmx::TLight *Light() const;
    // The light is not owned: the pass forgets it when it goes.
    void SetLight(fmx::TLight *value);
    // Only with a light: a pass whose light is gone draws nothing, and a material reads it as no map. The
    // first time it is asked without a light (not at design time) it says so in the log, once until a light
    // is set again. The stored switch is the controller's.
    bool GetEnabled() const override;
    // These passes draw the scene itself, never another pass's output.
    void SetInputPass(TVelmoraRenderPassController *) override {}
    // From the light's position: along its direction for a directional or spot light, towards the origin
    // for any other, and down the light's own axis where that gives no direction (a light at the origin);
    // up is (0, -1, 0), or (0, 0, 1) when the light looks (nearly) along that axis. Computed at every call.
    // Without a light: identity at design time, else the pass's error.
    fmx::TMatrix3D GetViewMatrix(fmx::TContext3D *context) override;
    using TVelmoraRenderPassController::GetViewMatrix;

    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraRenderPassLightDepth> &p);

protected:
    using TVelmoraRenderPassCustomDepth::TVelmoraRenderPassCustomDepth;
    void Preset() override;
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;
    virtual const char *NoLightText() const = 0;
    TLightDepthMaterialSource *LightSource() const;

private:
    mutable bool FToldNoLight = false;
};

class TVelmoraRenderPassSMStoreDepth : public TVelmoraRenderPassLightDepth {
    VELMORA_CLASS(TVelmoraRenderPassSMStoreDepth, TVelmoraRenderPassLightDepth,
                  "Velmora.Controller.Passes.SMStoreDepth")
    explicit TVelmoraRenderPassSMStoreDepth(fmx::TComponent *owner, std::string id = "");
    TVelmoraPassClass MaterialPassClass() const override { return TVelmoraPassClass::SMStoreDepth; }

protected:
    TVelmoraRenderPassMaterialSource *CreateMaterialSource() override;
    const char *NoLightText() const override { return "shadow mapping - store depth pass - no light set"; }
};

} // namespace velmora
