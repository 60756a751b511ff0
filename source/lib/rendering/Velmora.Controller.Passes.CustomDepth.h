// Depth into a one-channel half-float map of the pass's own, drawn from the scene's render list before the
// main picture: through the viewing camera here, from a light in the shadow-map passes built on it.
#pragma once

#include "lib/rendering/Velmora.Controller.h"

namespace velmora {

// Which depth the map holds: the window depth (0 at the near plane, 1 at the far one), the clip-space z
// before the division by w, or the view-space z.
enum class TDepthMethod : uint8_t { dmDefault = 0, dmMVPPosZ = 1, dmModelViewPosZ = 2 };

class TCustomDepthMaterial : public TVelmoraRenderPassMaterial {
public:
    explicit TCustomDepthMaterial(TVelmoraRenderPassMaterialSource *source)
        : TVelmoraRenderPassMaterial(source) {}
    TDepthMethod FDepthMethod = TDepthMethod::dmDefault;

protected:
    virtual void DoInitialize();
    void DoApply(fmx::TContext3D &context) override;
    // Front faces only, depth tested and written, and the pass's model-view-projection and view-projection.
    void ApplyCommon(fmx::TContext3D &context);
    // Registers a shader from its body: ASCII, the version line and CR LF line ends before it.
    static fmx::TContextShader *Register(const std::string &name, fmx::TContextShaderKind kind,
                                         const std::string &body,
                                         std::vector<fmx::TContextShaderVariable> variables);
    // Hands the clip-space position on to the pixel shader as v_Position.
    static const char *const ClipPositionVertexBody;
    // The view-projection the vertex stages take an instance other than the first through.
    static const fmx::TContextShaderVariable ViewProjectionVariable;

    fmx::TContextShader *FVertexShader = nullptr;
    fmx::TContextShader *FPixelShader = nullptr;
    fmx::TContextShader *FVertexShaderMVZ = nullptr;
    fmx::TContextShader *FVertexShaderMVPZ = nullptr;
    fmx::TContextShader *FPixelShaderZ = nullptr;
};

class TCustomDepthMaterialSource : public TVelmoraRenderPassMaterialSource {
public:
    explicit TCustomDepthMaterialSource(TVelmoraRenderPassController *ownerPass)
        : TVelmoraRenderPassMaterialSource(ownerPass) {}
    TDepthMethod DepthMethod();
    void SetDepthMethod(TDepthMethod value);

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
    void DoPassesChanged(void *) override {}
};

// A light map's texture: a render target of the given layout, filtered linearly and white past its edges
// (a lookup outside the map is never in shadow).
std::unique_ptr<TVelmoraTextureBitmap> CreateLightMapTexture(const fmx::TPoint &size, float scale,
                                                             TPixelFormatEx components, TPixelFormatEx format,
                                                             bool mipMaps);

class TVelmoraRenderPassCustomDepth : public TVelmoraRenderPassController {
    VELMORA_CLASS(TVelmoraRenderPassCustomDepth, TVelmoraRenderPassController,
                  "Velmora.Controller.Passes.CustomDepth")
    explicit TVelmoraRenderPassCustomDepth(fmx::TComponent *owner, std::string id = "")
        : TVelmoraRenderPassCustomDepth(owner, std::move(id), true) {}
    // The material source goes before the controller's own clean-up.
    ~TVelmoraRenderPassCustomDepth() override;

    TDepthMethod DepthMethod() const;
    void SetDepthMethod(TDepthMethod value);
    const fmx::TPoint &MapSize() const noexcept { return ViewportSize(); }
    void SetMapSize(const fmx::TPoint &value);
    const fmx::TMatrix3D &BiasMatrix() const noexcept { return FBiasMatrix; }
    float DefaultDepth() const noexcept { return FDefaultDepth; }
    void SetDefaultDepth(float value) { FDefaultDepth = value; }
    fmx::TAlphaColor DefaultColor() const noexcept { return FDefaultColor; }
    // The texture matrix is view x projection; the context looks through the view from here on.
    virtual void SetupMatrices(fmx::TContext3D *context);
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraRenderPassCustomDepth> &p);

protected:
    // `preset` false: a derived pass runs the presets once it is itself.
    TVelmoraRenderPassCustomDepth(fmx::TComponent *owner, std::string id, bool preset);
    void Preset() override;
    void DoCreateRenderer() override;
    void DoOnCreateCompositeTexture(void *sender, const fmx::TPoint &size, float scale,
                                    std::unique_ptr<TVelmoraTextureBitmap> &texture) override;
    void DoOnBeginRenderPassSetup(int count, TRenderPass *pass) override;
    void DoOnEndRenderPassSetup(int count, TRenderPass *pass) override;
    TVelmoraRenderPassMaterialSource *CreateMaterialSource() override;
    // The map's channels: R for a depth, RG for the two moments.
    virtual TPixelFormatEx MapComponents() const { return TPixelFormatEx::R16F; }
    virtual TPixelFormatEx MapFormat() const { return TPixelFormatEx::R; }
    // Clears colour 0 and depth of the pass's frame buffer and draws into colour 0 alone.
    void ClearMap();
    TCustomDepthMaterialSource *DepthSource() const;

    fmx::TAlphaColor FDefaultColor = 0xFF000000;
    float FDefaultDepth = 1.0f;
    std::unique_ptr<TVelmoraRenderPassMaterialSource> FSource;
};

} // namespace velmora
