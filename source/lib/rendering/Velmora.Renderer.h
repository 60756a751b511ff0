// Renderers: each owns one offscreen GL context drawing into its composite texture and brackets the phases
// of a frame (main pass, opaque, translucent); the composite renderers add a G-buffer and a merge pass.
#pragma once

#include "lib/context/Velmora.Context.GLES.h"
#include "lib/context/Velmora.Context.Texturing.h"
#include "platform/fmx/core/Component.h"

#include <functional>
#include <memory>
#include <string>

namespace velmora {

class TVelmoraViewport;
class TVelmoraRenderPassController;
class TVelmoraRenderPassDeferredComposite;

enum class TRendererType : uint8_t { ForwardRenderer = 0, LegacyRenderer = 1 };
enum class TRendererFlag : uint8_t { IgnoreRenderTargets = 0, IgnoreCompositeCtrl = 1 };
using TRendererFlags = uint8_t; // bit n for value n
constexpr TRendererFlags RendererFlagBit(TRendererFlag f) {
    return static_cast<TRendererFlags>(1u << static_cast<unsigned>(f));
}

// Lets a render pass supply the composite texture itself; leaving `texture` empty makes the default one.
using TOnRendererCreateCompositeTexture = std::function<void(
    void *sender, const fmx::TPoint &size, float scale, std::unique_ptr<TVelmoraTextureBitmap> &texture)>;

class TRenderer {
public:
    TRenderer(std::string id, fmx::TComponent *owner, TRendererFlags flags,
              TOnRendererCreateCompositeTexture compositeTextureEvent);
    virtual ~TRenderer();
    TRenderer(const TRenderer &) = delete;
    TRenderer &operator=(const TRenderer &) = delete;

    const std::string &Id() const noexcept { return FId; }
    TRendererFlags Flags() const noexcept { return FFlags; }
    bool HasFlag(TRendererFlag f) const noexcept { return (FFlags & RendererFlagBit(f)) != 0; }
    // The renderer's own GL context; none before it is made (or when the platform made another kind).
    TCustomContextOpenGL *SharedContext() const noexcept { return FSharedContext.get(); }
    TVelmoraTextureBitmap *CompositeTexture() const noexcept { return FCompositeTexture.get(); }
    TRenderTargets RenderTargets() const noexcept { return FRenderTargets; }
    void SetRenderTargets(TRenderTargets value) { FRenderTargets = value; }
    // The targets whose contents a later step reads (the merge reads the albedo and the translucent
    // albedo at Color_0 and the coverage at Color_1); the phases clear and draw only these. A pass that
    // reads positions or normals adds Color_2 or Color_3.
    TRenderTargets ReadTargets() const noexcept { return FReadTargets; }
    void SetReadTargets(TRenderTargets value) { FReadTargets = value; }
    // Whether the coming translucent phase draws anything: without, its targets are cleared only when the
    // last phase left something in them.
    void SetTranslucentExpected(bool value) noexcept { FTranslucentExpected = value; }
    fmx::TComponent *Owner() const noexcept { return FOwner; }
    const fmx::TPoint &Size() const noexcept { return FSize; }
    void SetSize(const fmx::TPoint &value);
    float Scale() const noexcept { return FScale; }
    void SetScale(float value);
    const fmx::TAlphaColorF &Color() const noexcept { return FColor; }
    void SetColor(const fmx::TAlphaColorF &value) { FColor = value; }
    TFrameBufferObject *DefaultFrameBuf() const noexcept;
    TFrameBufferObject *TranslucentBuf() const noexcept;

    void Resize(const fmx::TPoint &size, float scale) { DoResize(size, scale); }
    // Makes the context and the targets again at the same size (after a context reset).
    void Rebuild() {
        DoCreateContext();
        DoCreateTextures();
    }
    // The composite texture's GL texture was freed (through the bitmap's own calls) after the context was
    // made to draw into it: the context and the targets must be made again before the next frame draws.
    bool TargetLost() const noexcept;
    // The renderer's owner let it go while a frame may still draw with it: it makes nothing more for the
    // owner (no merge pass anew) until it is freed.
    void Retire() noexcept { FOwner = nullptr; }
    // Attaches the renderer's targets, then links the depth buffer to the translucent frame buffer.
    void Apply();
    void Reset();
    virtual void BeginMainRenderPass(const fmx::TMatrix3D &camera, float angleOfView);
    // Sets the camera and, unless a projection was fixed on the context, the camera's perspective.
    void SetupCamera(const fmx::TMatrix3D &camera, float angleOfView);
    virtual void EndMainRenderPass();
    // False: skip the phase (no GL context, or its scene did not begin); the End is then not called.
    virtual bool BeginOpaqueRendering();
    virtual void EndOpaqueRendering();
    virtual bool BeginTranslucentRendering();
    virtual void EndTranslucentRendering();

protected:
    // Runs the constructor's context set-up; derived constructors call it once their own values are set.
    void Initialize();
    virtual void DoResize(const fmx::TPoint &size, float scale);
    virtual void DoCreateContext();
    virtual fmx::TTexture *DoCreateCompositeTexture();
    virtual void DoCreateTextures();
    virtual void DoDestroyTextures(bool destroying);
    virtual void DoApply() {}
    // Makes what a phase about to draw `drawn` needs and was not made before.
    virtual void DoPrepareTargets(TRenderTargets) {}
    void ClearTargets(TRenderTargets targets, const fmx::TAlphaColorF &color);
    // The opaque phase's targets: the read ones but the coverage, which the translucent phase clears
    // before anything reads it.
    TRenderTargets OpaqueTargets() const noexcept {
        return FRenderTargets & FReadTargets & ~RenderTargetBit(TRenderTarget::Color_1);
    }
    // Binds the default frame buffer with depth writes and tests on and front faces, and begins a scene.
    bool BeginDefaultBufferScene(TCustomContextOpenGL &gl);

    std::string FId;
    TRendererFlags FFlags;
    fmx::TMultisample FMultisample = fmx::TMultisample::TwoSamples;
    std::unique_ptr<TVelmoraTextureBitmap> FCompositeTexture;
    std::unique_ptr<TCustomContextOpenGL> FSharedContext;
    TRenderTargets FRenderTargets = RenderTargetBit(TRenderTarget::Color_0);
    TRenderTargets FReadTargets =
        RenderTargetBit(TRenderTarget::Color_0) | RenderTargetBit(TRenderTarget::Color_1);
    bool FTranslucentExpected = true;
    // The translucent targets hold their cleared values (set once a phase cleared them and drew nothing).
    bool FTranslucentClean = false;
    fmx::TComponent *FOwner;
    fmx::TPoint FSize{64, 64};
    float FScale = 1.0f;
    fmx::TAlphaColorF FColor{0, 0, 0, 0};
    TOnRendererCreateCompositeTexture FOnCreateCompositeTexture;
    bool FDestroying = false;
};

class TLegacyRenderer : public TRenderer {
public:
    TLegacyRenderer(std::string id, fmx::TComponent *owner, TRendererFlags flags = 0,
                    TOnRendererCreateCompositeTexture compositeTextureEvent = nullptr);
    bool BeginOpaqueRendering() override;
    void EndOpaqueRendering() override;
    bool BeginTranslucentRendering() override;
    void EndTranslucentRendering() override;
};

// A G-buffer of five textures, weighted blended transparency and a merge pass into the composite texture.
class TCompositeRenderer : public TRenderer {
public:
    TCompositeRenderer(std::string id, fmx::TComponent *owner, TRendererFlags flags = 0,
                       TOnRendererCreateCompositeTexture compositeTextureEvent = nullptr);
    ~TCompositeRenderer() override;

    TVelmoraTexture *AlbedoTexture() const noexcept { return FAlbedoTexture.get(); }
    TVelmoraTexture *TranslucentAlbedoTexture() const noexcept { return FTranslucentAlbedoTexture.get(); }
    TVelmoraTexture *AlphaTexture() const noexcept { return FAlphaTexture.get(); }
    // Positions and normals (zero where nothing drew them), made on the first call that needs them: a frame
    // drawn straight into the composite texture never reads them.
    TVelmoraTexture *PositionTexture();
    TVelmoraTexture *NormalsTexture();
    TVelmoraRenderPassDeferredComposite *DeferredCompositeCtrl() const noexcept {
        return FDeferredCompositeCtrl;
    }
    float TranslucentDistance() const noexcept { return FTranslucentDistance; }
    // Kept within 1 .. 10000.
    void SetTranslucentDistance(float value);
    const fmx::TPoint3D &Saturation() const noexcept { return FSaturation; }
    void SetSaturation(const fmx::TPoint3D &value);

    bool BeginOpaqueRendering() override;
    void EndOpaqueRendering() override;
    // Merges the G-buffer into the composite texture through the deferred composite pass.
    virtual void Composite(TRenderContext &renderContext);
    // The last opaque phase drew straight into the composite texture, with no merge to follow.
    bool DrawsDirect() const noexcept { return FDirect; }
    // The merge pass's controller is being freed (by anyone, also from its own handlers while it runs): its
    // pass runs no further step, and the next merge makes the renderer's merge pass anew.
    void MergePassGoing(const TVelmoraRenderPassDeferredComposite *controller) noexcept;

protected:
    void DoCreateContext() override;
    void DoCreateTextures() override;
    void DoDestroyTextures(bool destroying) override;
    // Makes the position and normal targets of the G-buffer, attached in both frame buffers, if not yet made.
    void GeometryTargets();
    void AttachGeometryTargets(TCustomContextOpenGL &gl);
    void DoPrepareTargets(TRenderTargets drawn) override;
    void MakeMergePass();

    std::unique_ptr<TVelmoraTexture> FAlbedoTexture;
    std::unique_ptr<TVelmoraTexture> FTranslucentAlbedoTexture;
    std::unique_ptr<TVelmoraTexture> FAlphaTexture;
    std::unique_ptr<TVelmoraTexture> FPositionTexture;
    std::unique_ptr<TVelmoraTexture> FNormalsTexture;
    // Owned by the renderer's owner component (a sub-component); freed here unless the owner is going.
    TVelmoraRenderPassDeferredComposite *FDeferredCompositeCtrl = nullptr;
    std::unique_ptr<TRenderPass> FDeferredCompositePass;
    float FTranslucentDistance = 10.0f;
    fmx::TPoint3D FSaturation;
    bool FDirect = false;
};

// The default renderer: a composite renderer whose G-buffer is attached to the context's frame buffers.
class TForwardRenderer : public TCompositeRenderer {
public:
    TForwardRenderer(std::string id, fmx::TComponent *owner, TRendererFlags flags = 0,
                     TOnRendererCreateCompositeTexture compositeTextureEvent = nullptr);

protected:
    void DoApply() override;
};

} // namespace velmora
