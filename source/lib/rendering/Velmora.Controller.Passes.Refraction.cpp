/*
 * Draws the part of the scene on one side of a surface plane into an off-screen target, so that a
 * refracting material can sample it. Each iteration is bracketed by the begin and end set-up
 * steps: begin puts the shared context into a known state, sets or drops clip plane 0 and then
 * hands the camera's matrices to the renderer, and end takes the plane away again. Both steps run
 * the base class first and do nothing more when there is no renderer or no context.
 */
#include "lib/rendering/Velmora.Controller.Passes.Refraction.h"

#include "lib/rendering/Velmora.Viewport.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/ui/DialogService.h"
#include "platform/sys/Exceptions.h"

namespace velmora {

TVelmoraRenderPassRefraction::TVelmoraRenderPassRefraction(fmx::TComponent *owner, std::string id)
    : TVelmoraRenderPassController(owner, std::move(id), false) {
    // The call reaches this class's Preset even when a derived object is being built, so a derived
    // class has to apply its own presets in its own constructor.
    Preset();
}

void TVelmoraRenderPassRefraction::Preset() {
    // The base presets come first because the lines below override some of them.
    TVelmoraRenderPassController::Preset();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FShader = nullptr;
    FClippingEnabled = true;
    FSurfacePosition = fmx::TPoint3D(0, 0, 0);
    FSurfaceNormal = fmx::TPoint3D(0, 1, 0);
    FSurfaceCutOff = 0.0f;
}

void TVelmoraRenderPassRefraction::PublishProperties(
    fmx::TPropertyPublisher<TVelmoraRenderPassRefraction> &p) {
    using C = TVelmoraRenderPassRefraction;
    p.Boolean("ClippingEnabled", &C::ClippingEnabled, &C::SetClippingEnabled);
    // Neither point is stored as a published property, because DefineProperties writes both under
    // names of their own; storing them here too would save each value twice.
    p.Point3D("SurfacePosition", &C::SurfacePosition, &C::SetSurfacePosition).SetStored(false);
    p.Point3D("SurfaceNormal", &C::SurfaceNormal, &C::SetSurfaceNormal).SetStored(false);
    p.Float("SurfaceCutOff", &C::SurfaceCutOff, &C::SetSurfaceCutOff).SetDefault("0");
}

void TVelmoraRenderPassRefraction::DefineProperties(fmx::TFiler &filer) {
    TVelmoraRenderPassController::DefineProperties(filer);
    DefinePassPoint(
        filer, "SurfacePositionPoint", [this] { return FSurfacePosition; },
        [this](const fmx::TPoint3D &p) { FSurfacePosition = p; });
    DefinePassPoint(
        filer, "SurfaceNormalVector", [this] { return FSurfaceNormal; },
        [this](const fmx::TPoint3D &p) { FSurfaceNormal = p; });
}

fmx::TTexture *TVelmoraRenderPassRefraction::GetOutputDepthTexture() const {
    // Tested ahead of the cast, which turns a null renderer into null as well and would raise
    // where the answer is simply no texture.
    if (!FRenderer)
        return nullptr;
    auto *composite = dynamic_cast<TCompositeRenderer *>(FRenderer);
    if (!composite)
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    return composite->PositionTexture();
}

// Both arguments are ignored: the bias comes back even when useBias is false, and the
// FTextureMatrix that SetupMatrices stores plays no part in the result.
fmx::TMatrix3D TVelmoraRenderPassRefraction::GetTextureMatrix(fmx::TContext3D *, bool) const {
    return FBiasMatrix;
}

void TVelmoraRenderPassRefraction::SetupMatrices() {
    TCustomContextOpenGL *context = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!context)
        return;
    FProjMatrix = GetProjectionMatrix(context);
    FViewMatrix = GetViewMatrix(context);
    fmx::TCamera *camera = FViewport ? FViewport->GetCurrentCamera() : nullptr;
    // Without a viewport or a current camera the angle falls back to 45 degrees, so the renderer
    // still gets a usable view.
    FRenderer->SetupCamera(FViewMatrix, camera ? camera->AngleOfView() : 45.0f);
    FTextureMatrix = FViewMatrix * FProjMatrix;
}

void TVelmoraRenderPassRefraction::DoOnBeginRenderPassSetup(int count, TRenderPass *pass) {
    TVelmoraRenderPassController::DoOnBeginRenderPassSetup(count, pass);
    TCustomContextOpenGL *context = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!context)
        return;
    try {
        context->SetContextState(fmx::TContextState::csZWriteOn);
        context->SetContextState(fmx::TContextState::csZTestOn);
        context->SetContextState(fmx::TContextState::csColorWriteOn);
        context->SetContextState(fmx::TContextState::csScissorOff);
        context->SetContextState(fmx::TContextState::csFrontFace);
        // Plane 0 is dropped explicitly when clipping is off, so that a plane still active in the
        // shared context cannot cut this picture.
        if (FClippingEnabled)
            context->ActivateClipPlane(0, SurfacePlane(FSurfacePosition, FSurfaceNormal, FSurfaceCutOff));
        else
            context->DeactivateClipPlane(0);
        SetupMatrices();
    } catch (const sys::Exception &e) {
        // Inside the frame loop a modal box every frame would stall it: the log has each failure, the
        // user sees the first.
        const std::string text = std::string("TVelmoraRenderPassRefraction.DoOnRenderPass: ") + e.what();
        fmx::Log::d(text);
        if (!FFailureShown) {
            // Set before the box opens, so a frame drawn while the box is still up only logs its
            // failure.
            FFailureShown = true;
            fmx::ShowMessage(text);
        }
    }
}

void TVelmoraRenderPassRefraction::DoOnEndRenderPassSetup(int count, TRenderPass *pass) {
    TVelmoraRenderPassController::DoOnEndRenderPassSetup(count, pass);
    TCustomContextOpenGL *context = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!context)
        return;
    // The context is shared, so a plane left active would go on cutting whatever is drawn next.
    if (FClippingEnabled)
        context->DeactivateClipPlane(0);
    context->SetContextState(fmx::TContextState::csFrontFace);
}

} // namespace velmora
