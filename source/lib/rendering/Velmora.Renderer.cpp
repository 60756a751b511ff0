#include "lib/rendering/Velmora.Renderer.h"

#include "lib/rendering/Velmora.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Velmora.Controller.h"
#include "lib/rendering/Velmora.Viewport.h"
#include "platform/sys/Format.h"
#include "platform/sys/ScopeExit.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr TRenderTargets kGBufferTargets =
    RenderTargetBit(TRenderTarget::Color_0) | RenderTargetBit(TRenderTarget::Color_1) |
    RenderTargetBit(TRenderTarget::Color_2) | RenderTargetBit(TRenderTarget::Color_3);

// The frame's depth clear takes the stencil (to 0) with it: one write of the packed buffer.
constexpr TRenderTargets kDepthStencil =
    RenderTargetBit(TRenderTarget::Depth) | RenderTargetBit(TRenderTarget::Stencil);

std::unique_ptr<TVelmoraTexture> MakeTarget(TPixelFormatEx components, TPixelFormatEx format,
                                            TVelmoraTextureDataType dataType, const fmx::TPoint &size,
                                            float scale, bool clampToEdge) {
    auto texture = std::make_unique<TVelmoraTexture>();
    texture->SetStyle(static_cast<fmx::TTextureStyles>(fmx::TTextureStyle::RenderTarget));
    texture->Components = components;
    texture->Format = format;
    texture->DataType = dataType;
    if (clampToEdge) {
        texture->WrapS = TVelmoraTextureWrap::ClampToEdge;
        texture->WrapT = TVelmoraTextureWrap::ClampToEdge;
    }
    texture->SetTextureScale(scale);
    // A texture without a pixel format gets no GL storage; the GL layout itself comes from the fields above.
    texture->SetPixelFormat(fmx::TPixelFormat::BGRA);
    texture->SetSize(size.X, size.Y);
    return texture;
}

// The size the renderer's targets are made at: a frame buffer needs at least one pixel each way, so an
// owner without width or height (laid out at 0, or read so from a stream) gets targets of one pixel there,
// and its next real size makes them anew.
fmx::TPoint TargetSize(const fmx::TPoint &size) {
    return fmx::TPoint(std::max(size.X, 1), std::max(size.Y, 1));
}

} // namespace

// ---- TRenderer ------------------------------------------------------------------------------------------

TRenderer::TRenderer(std::string id, fmx::TComponent *owner, TRendererFlags flags,
                     TOnRendererCreateCompositeTexture compositeTextureEvent)
    : FId(std::move(id)), FFlags(flags), FOwner(owner),
      FOnCreateCompositeTexture(std::move(compositeTextureEvent)) {}

TRenderer::~TRenderer() {
    FDestroying = true;
    // The context goes before its target texture: its frame buffers still refer to it.
    FSharedContext.reset();
    FCompositeTexture.reset();
}

void TRenderer::Initialize() {
    if (auto *viewport = dynamic_cast<TVelmoraViewport *>(FOwner)) {
        FSize = TargetSize(fmx::TPoint(static_cast<int>(std::nearbyint(viewport->Width())),
                                       static_cast<int>(std::nearbyint(viewport->Height()))));
        FScale = viewport->GetViewportScale();
        DoCreateContext();
    } else if (auto *pass = dynamic_cast<TVelmoraRenderPassController *>(FOwner)) {
        FSize = TargetSize(pass->ViewportSize());
        FScale = pass->ViewportScale();
        DoCreateContext();
    }
}

TFrameBufferObject *TRenderer::DefaultFrameBuf() const noexcept {
    TCustomContextOpenGL *gl = SharedContext();
    return gl ? gl->DefaultFrameBuf() : nullptr;
}

TFrameBufferObject *TRenderer::TranslucentBuf() const noexcept {
    TCustomContextOpenGL *gl = SharedContext();
    return gl ? gl->TranslucentBuf() : nullptr;
}

void TRenderer::SetSize(const fmx::TPoint &value) {
    if (value != FSize)
        DoResize(value, FScale);
}

void TRenderer::SetScale(float value) {
    if (value != FScale)
        DoResize(FSize, value);
}

void TRenderer::DoResize(const fmx::TPoint &requested, float scale) {
    const fmx::TPoint size = TargetSize(requested);
    if (FSharedContext && FSharedContext->Width() == size.X && FSharedContext->Height() == size.Y &&
        FScale == scale)
        return;
    FSize = size;
    FScale = scale;
    DoCreateContext();
    DoCreateTextures();
}

void TRenderer::DoCreateContext() {
    FTranslucentClean = false;
    DoDestroyTextures(false);
    FSharedContext.reset();
    fmx::TTexture *texture = DoCreateCompositeTexture();
    std::unique_ptr<fmx::TContext3D> created =
        fmx::TContextManager::CreateFromTexture(texture, fmx::TMultisample::TwoSamples, true);
    // The one place the platform's context becomes the GL context every phase works with.
    if (auto *gl = dynamic_cast<TCustomContextOpenGL *>(created.get())) {
        created.release();
        FSharedContext.reset(gl);
    }
}

fmx::TTexture *TRenderer::DoCreateCompositeTexture() {
    FCompositeTexture.reset();
    if (FOnCreateCompositeTexture) {
        std::unique_ptr<TVelmoraTextureBitmap> supplied;
        FOnCreateCompositeTexture(this, FSize, FScale, supplied);
        if (supplied) {
            FCompositeTexture = std::move(supplied);
            return FCompositeTexture->Texture();
        }
    }
    auto bitmap = std::make_unique<TVelmoraTextureBitmap>();
    bitmap->BeginSetup();
    bitmap->Style = static_cast<fmx::TTextureStyles>(fmx::TTextureStyle::RenderTarget);
    bitmap->SetComponents(TPixelFormatEx::RGBA8);
    bitmap->SetFormat(TPixelFormatEx::BGRA);
    bitmap->SetDataType(TVelmoraTextureDataType::dtUnsignedByte);
    bitmap->SetSize(std::max(FSize.X, 1), std::max(FSize.Y, 1));
    bitmap->SetBitmapScale(FScale);
    bitmap->EndSetup();
    FCompositeTexture = std::move(bitmap);
    fmx::TTexture *texture = FCompositeTexture->Texture();
    if (texture)
        texture->SetTextureScale(FScale);
    return texture;
}

bool TRenderer::TargetLost() const noexcept {
    return FSharedContext && FCompositeTexture && FSharedContext->Texture() &&
           FSharedContext->Texture() != FCompositeTexture->ExistingTexture();
}

void TRenderer::DoCreateTextures() {
    DoDestroyTextures(false);
}

void TRenderer::DoDestroyTextures(bool) {}

void TRenderer::Apply() {
    TCustomContextOpenGL *gl = SharedContext();
    if (!gl && FSharedContext)
        return;
    // New attachments hold what they hold: the next translucent phase clears them.
    FTranslucentClean = false;
    DoApply();
    if ((gl = SharedContext()))
        gl->LinkDepthBufferToTranslucentBuffer();
}

void TRenderer::Reset() {
    if (!SharedContext())
        return;
    if (TFrameBufferObject *fbo = DefaultFrameBuf())
        fbo->Reset();
    if (TFrameBufferObject *fbo = TranslucentBuf())
        fbo->Reset();
}

void TRenderer::BeginMainRenderPass(const fmx::TMatrix3D &camera, float angleOfView) {
    TCustomContextOpenGL *gl = SharedContext();
    if (!gl)
        return;
    gl->BeginSceneRendering();
    gl->SetContextState(fmx::TContextState::csScissorOff);
    SetupCamera(camera, angleOfView);
}

void TRenderer::SetupCamera(const fmx::TMatrix3D &camera, float angleOfView) {
    TCustomContextOpenGL *gl = SharedContext();
    if (!gl)
        return;
    gl->SetCameraMatrix(camera);
    // The camera's angle of view drives the projection unless someone fixed one on the context.
    if (gl->AutoRecalcProjectionMatrix() && FSize.X > 0 && FSize.Y > 0)
        gl->SetProjectionMatrixDirect(fmx::TMatrix3D::CreatePerspectiveFovRH(
            angleOfView * static_cast<float>(M_PI) / 180.0f,
            static_cast<float>(FSize.X) / static_cast<float>(FSize.Y), 1.0f, 1000.0f, false));
}

void TRenderer::EndMainRenderPass() {
    if (TCustomContextOpenGL *gl = SharedContext())
        gl->EndSceneRendering();
}

void TRenderer::ClearTargets(TRenderTargets targets, const fmx::TAlphaColorF &color) {
    if (TFrameBufferObject *fbo = DefaultFrameBuf())
        fbo->Clear(targets, color, 1.0f, 0, false);
}

bool TRenderer::BeginDefaultBufferScene(TCustomContextOpenGL &gl) {
    gl.SetDepthFunction(fmx::TStencilFunc::Lequal);
    gl.BindDefaultBuffer();
    gl.SetContextState(fmx::TContextState::csZWriteOn);
    gl.SetContextState(fmx::TContextState::csZTestOn);
    gl.SetContextState(fmx::TContextState::csFrontFace);
    return gl.BeginSceneRendering();
}

bool TRenderer::BeginOpaqueRendering() {
    TCustomContextOpenGL *gl = SharedContext();
    if (!gl)
        return false;
    const bool result = BeginDefaultBufferScene(*gl);
    gl->DisableBlendingBuffers();
    // Only the targets something reads afterwards are cleared and drawn: on a software rasteriser every
    // drawn target is a full write per fragment, and every clear a full write of the target. A colour
    // clear names its draw-buffer slot, so the slots hold the targets first.
    const TRenderTargets drawn = OpaqueTargets();
    DoPrepareTargets(drawn);
    TFrameBufferObject *fbo = DefaultFrameBuf();
    if (fbo)
        fbo->Prepare(drawn);
    // Positions and normals end up transparent black whatever the clear colour: each target is cleared once,
    // to its final value.
    constexpr TRenderTargets zeroed =
        RenderTargetBit(TRenderTarget::Color_2) | RenderTargetBit(TRenderTarget::Color_3);
    ClearTargets((drawn & ~zeroed) | kDepthStencil, FColor);
    if (drawn & zeroed)
        ClearTargets(drawn & zeroed, fmx::TAlphaColorF(0, 0, 0, 0));
    return result;
}

void TRenderer::EndOpaqueRendering() {
    if (TCustomContextOpenGL *gl = SharedContext()) {
        gl->UnbindDefaultBuffer();
        gl->EndSceneRendering();
    }
}

bool TRenderer::BeginTranslucentRendering() {
    TCustomContextOpenGL *gl = SharedContext();
    if (!gl)
        return false;
    // Nothing translucent to draw and targets that still hold the last clear: the phase would bind its
    // frame buffer, set its blending and leave every pixel as it is. It is left out, which spares the state
    // changes and the frame buffer switch the rasteriser pays for.
    if (!FTranslucentExpected && FTranslucentClean)
        return false;
    gl->SetTranslucentRendering(true);
    gl->SetDepthFunction(fmx::TStencilFunc::Lequal);
    TFrameBufferObject *fbo = gl->TranslucentBuf();
    const TRenderTargets drawn = FRenderTargets & FReadTargets;
    DoPrepareTargets(drawn);
    if (fbo) {
        fbo->Bind(gl);
        // The clears address draw-buffer slots; a fresh frame buffer draws into Color_0 alone.
        fbo->Prepare(drawn);
        // Two full-size writes a frame: skipped while the targets still hold what the last clear left.
        if (FTranslucentExpected || !FTranslucentClean) {
            const fmx::TAlphaColorF none(0, 0, 0, 0);
            fbo->Clear(TRenderTarget::Color_0, none, 1.0f, 0, false);
            fbo->Clear(TRenderTarget::Color_1, none, 1.0f, 0, false);
        }
        FTranslucentClean = !FTranslucentExpected;
    }
    const bool result = gl->BeginSceneRendering();
    gl->SetMemoryBarrierBit();
    gl->EnableBlendingBuffers();
    using F = TBlendFactor;
    const auto add = TBlendEquationFunc::befAdd;
    gl->SetBlendingByIndex(0, TBlendSetting::Create(true, add, F::bfOne, F::bfOne, F::bfOne, F::bfOne));
    gl->SetBlendingByIndex(1, TBlendSetting::Create(true, add, F::bfOne, F::bfOneMinusSrcColor, F::bfOne,
                                                    F::bfOneMinusSrcAlpha));
    gl->SetBlendingByIndex(2, TBlendSetting::Create(true, add, F::bfOne, F::bfOne, F::bfOne, F::bfOne));
    gl->SetBlendingByIndex(3, TBlendSetting::Create(true, add, F::bfOne, F::bfOne, F::bfOne, F::bfOne));
    if (fbo)
        fbo->Prepare(drawn);
    return result;
}

void TRenderer::EndTranslucentRendering() {
    TCustomContextOpenGL *gl = SharedContext();
    if (!gl)
        return;
    gl->EndSceneRendering();
    if (TFrameBufferObject *fbo = gl->TranslucentBuf())
        fbo->Unbind(gl);
    gl->SetTranslucentRendering(false);
    gl->FetchMemoryBarrierBit();
    gl->SetContextState(fmx::TContextState::csAlphaBlendOff);
}

// ---- TLegacyRenderer ------------------------------------------------------------------------------------

TLegacyRenderer::TLegacyRenderer(std::string id, fmx::TComponent *owner, TRendererFlags flags,
                                 TOnRendererCreateCompositeTexture compositeTextureEvent)
    : TRenderer(std::move(id), owner, flags, std::move(compositeTextureEvent)) {
    Initialize();
}

bool TLegacyRenderer::BeginOpaqueRendering() {
    TCustomContextOpenGL *gl = SharedContext();
    if (!gl)
        return false;
    const bool result = BeginDefaultBufferScene(*gl);
    gl->DisableBlendingBuffers();
    ClearTargets(FRenderTargets | kDepthStencil, FColor);
    gl->AttachTextureToDefaultBuffer(FCompositeTexture ? FCompositeTexture->Texture() : nullptr,
                                     TRenderTarget::Color_0);
    if (TFrameBufferObject *fbo = DefaultFrameBuf())
        fbo->Prepare(FRenderTargets);
    return result;
}

void TLegacyRenderer::EndOpaqueRendering() {
    TRenderer::EndOpaqueRendering();
}

bool TLegacyRenderer::BeginTranslucentRendering() {
    TCustomContextOpenGL *gl = SharedContext();
    if (!gl)
        return false;
    gl->SetTranslucentRendering(true);
    const bool result = BeginDefaultBufferScene(*gl);
    gl->EnableBlendingBuffers();
    using F = TBlendFactor;
    gl->SetBlendingByIndex(0, TBlendSetting::Create(true, TBlendEquationFunc::befAdd, F::bfOne,
                                                    F::bfOneMinusSrcColor, F::bfOne, F::bfOneMinusSrcAlpha));
    if (TFrameBufferObject *fbo = DefaultFrameBuf())
        fbo->Prepare(FRenderTargets);
    return result;
}

void TLegacyRenderer::EndTranslucentRendering() {
    TCustomContextOpenGL *gl = SharedContext();
    if (!gl)
        return;
    gl->UnbindDefaultBuffer();
    gl->EndSceneRendering();
    gl->SetTranslucentRendering(false);
}

// ---- TCompositeRenderer ---------------------------------------------------------------------------------

TCompositeRenderer::TCompositeRenderer(std::string id, fmx::TComponent *owner, TRendererFlags flags,
                                       TOnRendererCreateCompositeTexture compositeTextureEvent)
    : TRenderer(std::move(id), owner, flags, std::move(compositeTextureEvent)) {
    FRenderTargets = kGBufferTargets;
    Initialize();
}

TCompositeRenderer::~TCompositeRenderer() {
    FDestroying = true;
    DoDestroyTextures(true);
}

void TCompositeRenderer::SetTranslucentDistance(float value) {
    FTranslucentDistance = std::clamp(value, 1.0f, 10000.0f);
    if (TCustomContextOpenGL *gl = SharedContext())
        gl->SetTranslucentDistance(FTranslucentDistance);
}

void TCompositeRenderer::SetSaturation(const fmx::TPoint3D &value) {
    FSaturation = value;
    if (FDeferredCompositeCtrl)
        FDeferredCompositeCtrl->SetSaturation(value);
}

void TCompositeRenderer::DoCreateContext() {
    TRenderer::DoCreateContext();
    if (TCustomContextOpenGL *gl = SharedContext())
        gl->SetTranslucentDistance(FTranslucentDistance);
}

void TCompositeRenderer::MakeMergePass() {
    const std::string passId = FId + "_DeferredComposite_" +
                               std::to_string(static_cast<int64_t>(reinterpret_cast<intptr_t>(this)));
    FDeferredCompositeCtrl = new TVelmoraRenderPassDeferredComposite(FOwner, passId);
    // The renderer's own pass, made again with the renderer: a form stream does not keep it.
    FDeferredCompositeCtrl->SetStored(false);
    FDeferredCompositeCtrl->SetRenderer(this);
    FDeferredCompositeCtrl->SetSaturation(FSaturation);
    TVelmoraViewport *viewport = dynamic_cast<TVelmoraViewport *>(FOwner);
    if (auto *pass = dynamic_cast<TVelmoraRenderPassController *>(FOwner))
        viewport = pass->Viewport();
    if (viewport)
        FDeferredCompositeCtrl->SetViewportSizeAndScaleWithoutResize(viewport, FSize, FScale);
}

void TCompositeRenderer::MergePassGoing(const TVelmoraRenderPassDeferredComposite *controller) noexcept {
    if (!controller || controller != FDeferredCompositeCtrl)
        return;
    FDeferredCompositeCtrl = nullptr;
    // The pass may be running (a handler of its controller frees it): it stays until the next merge, which
    // makes both anew, and runs nothing more of a controller that is gone.
    if (FDeferredCompositePass)
        FDeferredCompositePass->Detach();
}

void TCompositeRenderer::DoCreateTextures() {
    TRenderer::DoCreateTextures();
    if (!HasFlag(TRendererFlag::IgnoreCompositeCtrl))
        MakeMergePass();
    if (!HasFlag(TRendererFlag::IgnoreRenderTargets)) {
        using T = TPixelFormatEx;
        using D = TVelmoraTextureDataType;
        FAlbedoTexture = MakeTarget(T::RGBA8, T::BGRA, D::dtUnsignedByte, FSize, FScale, false);
        FTranslucentAlbedoTexture = MakeTarget(T::RGBA16F, T::BGRA, D::dtHalfFloat, FSize, FScale, false);
        FAlphaTexture = MakeTarget(T::R16F, T::Alpha, D::dtHalfFloat, FSize, FScale, false);
        // Positions and normals are made when something first reads or draws them (see GeometryTargets).
    }
}

void TCompositeRenderer::GeometryTargets() {
    // Only a G-buffer has them; they come with its other targets, of their size.
    if (FPositionTexture || !FAlbedoTexture)
        return;
    using T = TPixelFormatEx;
    using D = TVelmoraTextureDataType;
    FPositionTexture = MakeTarget(T::RGBA16F, T::BGRA, D::dtHalfFloat, FSize, FScale, true);
    FNormalsTexture = MakeTarget(T::RGB16F, T::BGR, D::dtHalfFloat, FSize, FScale, false);
    if (TCustomContextOpenGL *gl = SharedContext())
        AttachGeometryTargets(*gl);
}

void TCompositeRenderer::DoPrepareTargets(TRenderTargets drawn) {
    constexpr TRenderTargets geometry =
        RenderTargetBit(TRenderTarget::Color_2) | RenderTargetBit(TRenderTarget::Color_3);
    if (drawn & geometry)
        GeometryTargets();
}

void TCompositeRenderer::AttachGeometryTargets(TCustomContextOpenGL &gl) {
    gl.AttachTextureToDefaultBuffer(FPositionTexture.get(), TRenderTarget::Color_2);
    gl.AttachTextureToDefaultBuffer(FNormalsTexture.get(), TRenderTarget::Color_3);
    gl.AttachTextureToTranslucentBuffer(FPositionTexture.get(), TRenderTarget::Color_2);
    gl.AttachTextureToTranslucentBuffer(FNormalsTexture.get(), TRenderTarget::Color_3);
}

TVelmoraTexture *TCompositeRenderer::PositionTexture() {
    GeometryTargets();
    return FPositionTexture.get();
}

TVelmoraTexture *TCompositeRenderer::NormalsTexture() {
    GeometryTargets();
    return FNormalsTexture.get();
}

void TCompositeRenderer::DoDestroyTextures(bool destroying) {
    FDeferredCompositePass.reset();
    if (destroying) {
        // The owner component frees the pass component with its other components; until then it names no
        // renderer, rather than this one.
        if (FDeferredCompositeCtrl)
            FDeferredCompositeCtrl->SetRenderer(nullptr);
        FDeferredCompositeCtrl = nullptr;
    } else if (FDeferredCompositeCtrl) {
        TVelmoraRenderPassDeferredComposite *ctrl = FDeferredCompositeCtrl;
        FDeferredCompositeCtrl = nullptr;
        if (auto *viewport = dynamic_cast<TVelmoraViewport *>(FOwner))
            viewport->RemoveRenderPass(ctrl);
        else if (auto *pass = dynamic_cast<TVelmoraRenderPassController *>(FOwner))
            if (TVelmoraViewport *v = pass->Viewport(); v && !v->ComponentState().Contains(fmx::csDestroying))
                v->RemoveRenderPass(ctrl);
        ctrl->Free();
    }
    FNormalsTexture.reset();
    FPositionTexture.reset();
    FAlphaTexture.reset();
    FAlbedoTexture.reset();
    FTranslucentAlbedoTexture.reset();
}

bool TCompositeRenderer::BeginOpaqueRendering() {
    TCustomContextOpenGL *gl = SharedContext();
    if (!gl)
        return false;
    // With nothing translucent to blend in, no saturation of the opaque picture and no other target read,
    // the merge would only copy the albedo's colour with an opaque alpha: the opaque phase then draws
    // straight into the composite texture, its alpha kept opaque, and the full-screen merge is skipped.
    constexpr TRenderTargets albedoOnly = RenderTargetBit(TRenderTarget::Color_0);
    FDirect = !FTranslucentExpected && FSaturation.X <= 0.001f && OpaqueTargets() == albedoOnly &&
              FCompositeTexture && FAlbedoTexture && FDeferredCompositeCtrl &&
              FCompositeTexture->Width() == FAlbedoTexture->Width() &&
              FCompositeTexture->Height() == FAlbedoTexture->Height();
    if (!FDirect) {
        // The merge reads positions and normals (zero unless drawn).
        GeometryTargets();
        // Without a merge to follow, the albedo would never reach the composite texture: it is drawn there.
        const bool merged = FAlbedoTexture && !HasFlag(TRendererFlag::IgnoreCompositeCtrl);
        gl->AttachTextureToDefaultBuffer(merged ? static_cast<fmx::TTexture *>(FAlbedoTexture.get())
                                         : FCompositeTexture ? FCompositeTexture->Texture()
                                                             : nullptr,
                                         TRenderTarget::Color_0);
        return TRenderer::BeginOpaqueRendering();
    }
    gl->AttachTextureToDefaultBuffer(FCompositeTexture->Texture(), TRenderTarget::Color_0);
    const bool result = BeginDefaultBufferScene(*gl);
    gl->DisableBlendingBuffers();
    if (TFrameBufferObject *fbo = DefaultFrameBuf())
        fbo->Prepare(albedoOnly);
    ClearTargets(albedoOnly | kDepthStencil, fmx::TAlphaColorF(FColor.R, FColor.G, FColor.B, 1.0f));
    gl->SetAlphaWrite(false);
    return result;
}

void TCompositeRenderer::EndOpaqueRendering() {
    if (FDirect)
        if (TCustomContextOpenGL *gl = SharedContext())
            gl->SetAlphaWrite(true);
    TRenderer::EndOpaqueRendering();
}

void TCompositeRenderer::Composite(TRenderContext &renderContext) {
    TCustomContextOpenGL *gl = SharedContext();
    if (!gl)
        return;
    if (FDirect)
        return;
    // A renderer made without the G-buffer or without the merge pass draws straight into its composite
    // texture: there is nothing to merge.
    if (!FAlbedoTexture || HasFlag(TRendererFlag::IgnoreCompositeCtrl))
        return;
    if (!FDeferredCompositeCtrl) {
        // The merge pass's controller went since the last merge; a retired renderer merges no more.
        FDeferredCompositePass.reset();
        if (!FOwner)
            return;
        MakeMergePass();
    }
    if (!FDeferredCompositePass)
        FDeferredCompositePass = FDeferredCompositeCtrl->CreateRenderPassInstance(gl);
    gl->AttachTextureToDefaultBuffer(FCompositeTexture ? FCompositeTexture->Texture() : nullptr,
                                     TRenderTarget::Color_0);
    FDeferredCompositeCtrl->SetAlbedoTexture(FAlbedoTexture.get());
    FDeferredCompositeCtrl->SetTranslucentAlbedoTexture(FTranslucentAlbedoTexture.get());
    FDeferredCompositeCtrl->SetAlphaTexture(FAlphaTexture.get());
    FDeferredCompositeCtrl->SetPositionTexture(PositionTexture());
    FDeferredCompositeCtrl->SetNormalsTexture(NormalsTexture());
    // The merge draws one rectangle over the whole target and reads the G-buffer, of the target's own size,
    // at the pixel it writes: every read lands on a texel centre, where nearest sampling gives exactly what
    // the textures' linear filters give. The five textures take the first units of the merge program.
    const bool sameSize =
        FAlbedoTexture && FAlbedoTexture->Width() == gl->Width() && FAlbedoTexture->Height() == gl->Height();
    constexpr int kMergeUnits = 5;
    const auto nearest = sys::ScopeExit([gl, sameSize] {
        if (sameSize)
            gl->EndNearestSampling(kMergeUnits);
    });
    if (sameSize)
        gl->BeginNearestSampling(kMergeUnits);
    gl->ExecuteRenderPass(FDeferredCompositePass.get(), &renderContext);
}

// ---- TForwardRenderer -----------------------------------------------------------------------------------

TForwardRenderer::TForwardRenderer(std::string id, fmx::TComponent *owner, TRendererFlags flags,
                                   TOnRendererCreateCompositeTexture compositeTextureEvent)
    : TCompositeRenderer(std::move(id), owner, flags, std::move(compositeTextureEvent)) {}

void TForwardRenderer::DoApply() {
    if (!FSharedContext)
        DoCreateContext();
    TCustomContextOpenGL *gl = SharedContext();
    if (!gl)
        return;
    if (!FAlphaTexture || !FAlbedoTexture || !FTranslucentAlbedoTexture)
        DoCreateTextures();
    // With only one of the two flags set the G-buffer is incomplete or unmerged: the composite texture is
    // then the one target, as with both flags.
    if (HasFlag(TRendererFlag::IgnoreRenderTargets) || HasFlag(TRendererFlag::IgnoreCompositeCtrl) ||
        !FAlbedoTexture) {
        fmx::TTexture *composite = FCompositeTexture ? FCompositeTexture->Texture() : nullptr;
        gl->AttachTextureToDefaultBuffer(composite, TRenderTarget::Color_0);
        gl->AttachTextureToTranslucentBuffer(composite, TRenderTarget::Color_0);
        return;
    }
    gl->AttachTextureToDefaultBuffer(FAlbedoTexture.get(), TRenderTarget::Color_0);
    gl->AttachTextureToDefaultBuffer(FAlphaTexture.get(), TRenderTarget::Color_1);
    gl->AttachTextureToTranslucentBuffer(FTranslucentAlbedoTexture.get(), TRenderTarget::Color_0);
    gl->AttachTextureToTranslucentBuffer(FAlphaTexture.get(), TRenderTarget::Color_1);
    if (FPositionTexture)
        AttachGeometryTargets(*gl);
}

} // namespace velmora
