// The merge of a composite renderer's G-buffer: opaque albedo, weighted translucent accumulation and
// coverage become one picture in the composite texture, with optional saturation of each part.
#pragma once

#include "lib/rendering/Velmora.Controller.h"

namespace velmora {

// Holds the inputs of the merge shader and hands them to the context each time it is applied. It
// never frees the textures, so whoever sets them must keep them alive while the material can still
// be applied.
class TDeferredCompositeMaterial : public TVelmoraRenderPassMaterial {
public:
    explicit TDeferredCompositeMaterial(TVelmoraRenderPassMaterialSource *source);
    ~TDeferredCompositeMaterial() override;

    fmx::TTexture *AlbedoTexture() const noexcept { return FAlbedoTexture; }
    fmx::TTexture *TranslucentAlbedoTexture() const noexcept { return FTranslucentAlbedoTexture; }
    fmx::TTexture *AlphaTexture() const noexcept { return FAlphaTexture; }
    fmx::TTexture *PositionTexture() const noexcept { return FPositionTexture; }
    fmx::TTexture *NormalsTexture() const noexcept { return FNormalsTexture; }
    virtual void SetAlbedoTexture(fmx::TTexture *value);
    virtual void SetTranslucentAlbedoTexture(fmx::TTexture *value);
    virtual void SetAlphaTexture(fmx::TTexture *value);
    virtual void SetPositionTexture(fmx::TTexture *value);
    virtual void SetNormalsTexture(fmx::TTexture *value);
    // One factor per stage: x for the opaque colour, y for the translucent average, z for the
    // merged result. A factor of 0.001 or less switches its stage off, so 0 leaves the colour as
    // it is instead of turning it grey; 1 also changes nothing, and values above 1 strengthen the
    // colour.
    fmx::TPoint3D FSaturation;

protected:
    // Called by DoApply while either shader pointer is null, not by the constructor.
    void DoInitialize();
    void DoApply(fmx::TContext3D &context) override;

private:
    fmx::TTexture *FAlbedoTexture = nullptr;
    fmx::TTexture *FTranslucentAlbedoTexture = nullptr;
    fmx::TTexture *FAlphaTexture = nullptr;
    fmx::TTexture *FPositionTexture = nullptr;
    fmx::TTexture *FNormalsTexture = nullptr;
    // Both pointers stay null until the first DoApply.
    fmx::TContextShader *FVertexShader = nullptr;
    fmx::TContextShader *FPixelShader = nullptr;
};

// Ties the material to its pass: the material reaches the pass, and through it the matrix, by way
// of this source.
class TDeferredCompositeMaterialSource : public TVelmoraRenderPassMaterialSource {
public:
    explicit TDeferredCompositeMaterialSource(TVelmoraRenderPassController *ownerPass)
        : TVelmoraRenderPassMaterialSource(ownerPass) {}
    // Throws EInvalidCast when the source's material is missing or of another type; it never
    // returns a null reference.
    TDeferredCompositeMaterial &CompositeMaterial();

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
    // Deliberately empty: a change of passes triggers nothing in this source.
    void DoPassesChanged(void *) override {}
};

// Internal: run by its composite renderer, never listed in a context's registry; does not own the renderer.
class TVelmoraRenderPassDeferredComposite : public TVelmoraRenderPassController {
    VELMORA_CLASS(TVelmoraRenderPassDeferredComposite, TVelmoraRenderPassController,
                  "Velmora.Controller.Passes.Deferred.Composite")
    explicit TVelmoraRenderPassDeferredComposite(fmx::TComponent *owner, std::string id = "");
    ~TVelmoraRenderPassDeferredComposite() override;

    // The accessors from here to SetSaturation keep no copy in the pass; they read and write the
    // material directly, so each can raise the EInvalidCast of CompositeMaterial.
    fmx::TTexture *GetAlbedoTexture() { return Material().AlbedoTexture(); }
    void SetAlbedoTexture(fmx::TTexture *value) { Material().SetAlbedoTexture(value); }
    fmx::TTexture *GetTranslucentAlbedoTexture() { return Material().TranslucentAlbedoTexture(); }
    void SetTranslucentAlbedoTexture(fmx::TTexture *value) { Material().SetTranslucentAlbedoTexture(value); }
    fmx::TTexture *GetAlphaTexture() { return Material().AlphaTexture(); }
    void SetAlphaTexture(fmx::TTexture *value) { Material().SetAlphaTexture(value); }
    fmx::TTexture *GetPositionTexture() { return Material().PositionTexture(); }
    void SetPositionTexture(fmx::TTexture *value) { Material().SetPositionTexture(value); }
    fmx::TTexture *GetNormalsTexture() { return Material().NormalsTexture(); }
    void SetNormalsTexture(fmx::TTexture *value) { Material().SetNormalsTexture(value); }
    fmx::TPoint3D GetSaturation() { return Material().FSaturation; }
    void SetSaturation(const fmx::TPoint3D &value) { Material().FSaturation = value; }
    bool IsInternalRenderPass() const override { return true; }

protected:
    // Creates nothing, because the composite renderer that runs the pass provides the renderer;
    // clearing the flag records that the pass must not free it.
    void DoCreateRenderer() override { FOwnsRenderer = false; }
    void DoOnBeginRenderPassSetup(int count, TRenderPass *pass) override;

private:
    TDeferredCompositeMaterial &Material();
    // Sole owner of the source; the inherited FShader points to the same object.
    std::unique_ptr<TDeferredCompositeMaterialSource> FSource;
};

} // namespace velmora
