// The scene beyond a see-through surface, drawn before the main picture for materials that refract their
// surroundings.
#pragma once

#include "lib/rendering/Velmora.Controller.h"

namespace velmora {

// The scene clipped at a surface plane, drawn through the viewing camera; objects keep their own
// materials. Its texture matrix only maps clip space to texture space: the materials that read it project
// with their own view.
class TVelmoraRenderPassRefraction : public TVelmoraRenderPassController {
    VELMORA_CLASS(TVelmoraRenderPassRefraction, TVelmoraRenderPassController,
                  "Velmora.Controller.Passes.Refraction")
    explicit TVelmoraRenderPassRefraction(fmx::TComponent *owner, std::string id = "");

    bool ClippingEnabled() const noexcept { return FClippingEnabled; }
    void SetClippingEnabled(bool value) { FClippingEnabled = value; }
    const fmx::TPoint3D &SurfacePosition() const noexcept { return FSurfacePosition; }
    void SetSurfacePosition(const fmx::TPoint3D &value) { FSurfacePosition = value; }
    // Used as given, not normalised.
    const fmx::TPoint3D &SurfaceNormal() const noexcept { return FSurfaceNormal; }
    void SetSurfaceNormal(const fmx::TPoint3D &value) { FSurfaceNormal = value; }
    float SurfaceCutOff() const noexcept { return FSurfaceCutOff; }
    void SetSurfaceCutOff(float value) { FSurfaceCutOff = value; }
    // The renderer's positions, for materials that fade the refraction by depth; none without a renderer.
    // A renderer without a G-buffer (the legacy one) has none to give and raises.
    fmx::TTexture *GetOutputDepthTexture() const override;
    fmx::TTexture *OutputDepthTexture() const { return GetOutputDepthTexture(); }
    TVelmoraPassClass MaterialPassClass() const override { return TVelmoraPassClass::Refraction; }
    fmx::TMatrix3D GetTextureMatrix(fmx::TContext3D *context, bool useBias) const override;
    // The viewing camera's view and projection, handed to the pass context.
    virtual void SetupMatrices();

    // The surface's point and normal are written as "SurfacePositionPoint" and "SurfaceNormalVector".
    void DefineProperties(fmx::TFiler &filer) override;
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraRenderPassRefraction> &p);

protected:
    void Preset() override;
    void DoOnBeginRenderPassSetup(int count, TRenderPass *pass) override;
    void DoOnEndRenderPassSetup(int count, TRenderPass *pass) override;

private:
    bool FClippingEnabled = true;
    fmx::TPoint3D FSurfacePosition{0, 0, 0};
    fmx::TPoint3D FSurfaceNormal{0, 1, 0};
    float FSurfaceCutOff = 0.0f;
    // A failing set-up is logged each frame but shown to the user once.
    bool FFailureShown = false;
};

} // namespace velmora
