/*
 * Draws the scene as seen in a flat mirror into a texture before the main picture. At the start of
 * the pass a private camera copies the chosen camera and takes its place in the viewport; the view
 * is then reflected at the mirror plane, and the resulting view and projection are combined into
 * the texture matrix. The end hook removes the clip plane and gives the viewport its own camera
 * back. The two outside cameras are only borrowed, so free notifications clear the pointers when
 * one of them is destroyed.
 */
#include "lib/rendering/Velmora.Controller.Passes.Reflection.h"

#include "lib/rendering/Velmora.Viewport.h"

#include <cmath>

namespace velmora {

namespace {

// Where the ray from `origin` along the unit `direction` meets the plane, when it does so in front of it.
bool RayHitsPlane(const fmx::TPoint3D &origin, const fmx::TPoint3D &direction, const fmx::TPoint3D &planePoint,
                  const fmx::TPoint3D &planeNormal, fmx::TPoint3D &hit) {
    // The normal need not have unit length, because its length cancels out in the division below.
    // A value near 0 means the ray runs parallel to the plane.
    const float denominator = direction.DotProduct(planeNormal);
    if (std::fabs(denominator) < 1e-12f)
        return false;
    // With a unit direction, t is the distance to the plane. From (0, -5, 0) along (0, 1, 0) to a
    // plane through the origin with normal (0, -1, 0), it is -5 / -1 = 5.
    const float t = (planePoint - origin).DotProduct(planeNormal) / denominator;
    // Written as a negation so that NaN is rejected along with hits behind the origin; hit is left
    // untouched in both cases.
    if (!(t >= 0))
        return false;
    hit = origin + direction * t;
    return true;
}

} // namespace

TVelmoraRenderPassReflection::TVelmoraRenderPassReflection(fmx::TComponent *owner, std::string id)
    : TVelmoraRenderPassController(owner, std::move(id), false) {
    // While the base constructor runs, a virtual call cannot reach this class's override, so
    // Preset is called here.
    Preset();
}

TVelmoraRenderPassReflection::~TVelmoraRenderPassReflection() {
    // The viewport may still look through the mirror camera (a frame that failed between the hooks).
    if (FViewport && FPassCamera && FViewport->GetCameraProperty() == FPassCamera.get() &&
        !FViewport->ComponentState().Contains(fmx::csDestroying))
        FViewport->SetCamera(FViewportCamera);
    // This comes after the viewport got its camera back, since clearing FViewportCamera earlier
    // would lose it. If both slots hold the same camera, the first call leaves the notification in
    // place and the second removes it.
    SetCamera(nullptr);
    SetViewportCamera(nullptr);
    FPassCamera.reset();
}

void TVelmoraRenderPassReflection::Preset() {
    TVelmoraRenderPassController::Preset();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FShader = nullptr;
    // A repeated Preset keeps the existing camera. It has no component owner, so the unique_ptr
    // alone frees it.
    if (!FPassCamera) {
        FPassCamera = std::make_unique<TVelmoraCamera>(nullptr);
        FPassCamera->SetStored(false);
    }
    FAngleOfView = 45.0f;
    FMirrorPosition = fmx::TPoint3D(0, 0, 0);
    // The normal points to the side the mirror is seen from: here, viewers at negative y.
    FMirrorNormal = fmx::TPoint3D(0, -1, 0);
    FMirrorSize = 10.0f;
}

void TVelmoraRenderPassReflection::PublishProperties(
    fmx::TPropertyPublisher<TVelmoraRenderPassReflection> &p) {
    using C = TVelmoraRenderPassReflection;
    p.Class<fmx::TCamera>("Camera", &C::Camera, &C::SetCamera);
    // Position and normal are not stored as properties because DefineProperties writes them under
    // names of their own.
    p.Point3D("MirrorPosition", &C::MirrorPosition, &C::SetMirrorPosition).SetStored(false);
    p.Point3D("MirrorNormal", &C::MirrorNormal, &C::SetMirrorNormal).SetStored(false);
    p.Float("MirrorSize", &C::MirrorSize, &C::SetMirrorSize).SetDefault("0");
}

void TVelmoraRenderPassReflection::DefineProperties(fmx::TFiler &filer) {
    TVelmoraRenderPassController::DefineProperties(filer);
    // Reading from a stream assigns the fields directly, without going through the property
    // setters.
    DefinePassPoint(
        filer, "MirrorPositionPoint", [this] { return FMirrorPosition; },
        [this](const fmx::TPoint3D &p) { FMirrorPosition = p; });
    DefinePassPoint(
        filer, "MirrorNormalVector", [this] { return FMirrorNormal; },
        [this](const fmx::TPoint3D &p) { FMirrorNormal = p; });
}

void TVelmoraRenderPassReflection::SetCamera(fmx::TCamera *value) {
    if (value == FOrigCamera)
        return;
    // Both slots share one notification per camera. Removing it while FViewportCamera still holds
    // the same camera would leave that pointer dangling once the camera is freed.
    if (FOrigCamera && FOrigCamera != FViewportCamera)
        FOrigCamera->RemoveFreeNotification(this);
    FOrigCamera = value;
    if (value)
        value->FreeNotification(this);
}

void TVelmoraRenderPassReflection::SetViewportCamera(fmx::TCamera *value) {
    if (value == FViewportCamera)
        return;
    if (FViewportCamera && FViewportCamera != FOrigCamera)
        FViewportCamera->RemoveFreeNotification(this);
    FViewportCamera = value;
    if (value)
        value->FreeNotification(this);
}

void TVelmoraRenderPassReflection::Notification(fmx::TComponent *component, fmx::TOperation operation) {
    TVelmoraRenderPassController::Notification(component, operation);
    if (operation != fmx::opRemove)
        return;
    // Both slots are checked independently, because one camera may occupy both.
    if (FOrigCamera && static_cast<fmx::TComponent *>(FOrigCamera) == component)
        FOrigCamera = nullptr;
    if (FViewportCamera && static_cast<fmx::TComponent *>(FViewportCamera) == component)
        FViewportCamera = nullptr;
}

// Reflects the camera at the mirror plane and fills result; when the camera is not in front of the
// mirror it returns false and leaves result unchanged.
bool TVelmoraRenderPassReflection::CalcMirrorMatrix(const fmx::TPoint3D &cameraPosition,
                                                    const fmx::TPoint3D &cameraDirection,
                                                    const fmx::TPoint3D &mirrorPosition,
                                                    const fmx::TPoint3D &mirrorNormal, float mirrorSize,
                                                    TMirror &result) {
    // If the line of sight misses the plane, the mirror's own position serves as the point looked
    // at.
    fmx::TPoint3D hit = mirrorPosition;
    fmx::TPoint3D onPlane;
    if (RayHitsPlane(cameraPosition, cameraDirection.Normalize(), mirrorPosition, mirrorNormal, onPlane))
        hit = onPlane;
    const fmx::TPoint3D toHit = hit - cameraPosition;
    const float distance = std::sqrt(toHit.DotProduct(toHit));
    const fmx::TPoint3D incidence = toHit.Normalize();
    // The inverted normal points into the mirror, so a positive product with the line of sight
    // means the camera looks at the front.
    const fmx::TPoint3D m = mirrorNormal.Normalize() * -1.0f;
    if (m.DotProduct(incidence) <= 0)
        return false;
    // For a camera at (0, -3, -4), the origin as hit and normal (0, -1, 0), the distance is 5 and
    // incidence (0, 0.6, 0.8). The reflected direction is (0, -0.6, 0.8), and going back 5 along
    // it puts the mirrored eye at (0, 3, -4), the camera's image across the plane.
    const fmx::TPoint3D reflected = incidence + m * (incidence.DotProduct(m) * -2.0f);
    const fmx::TPoint3D mirrored = hit - reflected * distance;
    // The angle just spans the mirror's size at that distance: size 10 seen from 5 gives 2 *
    // atan(1) = 90 degrees.
    result.AngleOfView =
        static_cast<float>(2.0 * std::atan(mirrorSize / 2.0 / distance) * 180.0 / M_PI);
    result.View = fmx::TMatrix3D::CreateLookAtRH(mirrored, hit, fmx::TPoint3D(0, 1, 0));
    result.Position = mirrored;
    return true;
}

// Has side effects: it updates FAngleOfView and moves the pass camera to the mirrored eye. The
// camera must hold a fresh copy of the original before each call, or the reflection would start
// from the already mirrored position.
fmx::TMatrix3D TVelmoraRenderPassReflection::GetViewMatrix(fmx::TContext3D *context) {
    const fmx::TPoint3D eye = FPassCamera->AbsolutePosition();
    const fmx::TPoint3D direction = FPassCamera->Target() ? FPassCamera->Target()->AbsolutePosition() - eye
                                                          : FPassCamera->AbsoluteDirection().XYZ();
    TMirror mirror;
    if (CalcMirrorMatrix(eye, direction, FMirrorPosition, FMirrorNormal, FMirrorSize, mirror)) {
        FViewMatrix = mirror.View;
        FAngleOfView = mirror.AngleOfView;
        SetAbsoluteTransformation(*FPassCamera, fmx::TMatrix3D::CreateTranslation(mirror.Position));
    } else {
        // Seen from behind the mirror shows nothing sensible: the scene's own view upside down.
        auto *gl = dynamic_cast<TCustomContextOpenGL *>(context);
        const fmx::TMatrix3D original = gl ? gl->OriginalCameraMatrix() : fmx::TMatrix3D::Identity;
        // The scaling is applied after the view, so it flips y in eye space and not in the world.
        FViewMatrix = original * fmx::TMatrix3D::CreateScaling(fmx::TPoint3D(1, -1, 1));
        fmx::TCamera *camera = FViewport ? FViewport->GetCurrentCamera() : nullptr;
        FAngleOfView = camera ? camera->AngleOfView() : FAngleOfView;
    }
    FRecalcViewMatrix = true;
    return FViewMatrix;
}

// Computes nothing; it returns what the last SetupMatrices stored.
fmx::TMatrix3D TVelmoraRenderPassReflection::GetProjectionMatrix(fmx::TContext3D *) {
    return FProjMatrix;
}

fmx::TMatrix3D TVelmoraRenderPassReflection::GetCurrentModelViewProjectionMatrix() const {
    TCustomContextOpenGL *context = FRenderer ? FRenderer->SharedContext() : nullptr;
    return context ? context->CurrentModelViewProjectionMatrix() : fmx::TMatrix3D::Identity;
}

void TVelmoraRenderPassReflection::SetupMatrices(fmx::TContext3D *) {
    TCustomContextOpenGL *context = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!context)
        return;
    FViewMatrix = GetViewMatrix(context);
    // GetViewMatrix must run first, as it sets the angle used here, and the projection read below
    // exists only after this call.
    FRenderer->SetupCamera(FViewMatrix, FAngleOfView);
    // The projection the mirror picture is drawn with, so that a material reading the picture through the
    // texture matrix finds each point where it was drawn.
    FProjMatrix = context->CurrentProjectionMatrix();
    FTextureMatrix = FViewMatrix * FProjMatrix;
}

void TVelmoraRenderPassReflection::DoOnBeginRenderPassSetup(int count, TRenderPass *pass) {
    TVelmoraRenderPassController::DoOnBeginRenderPassSetup(count, pass);
    TCustomContextOpenGL *context = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!context)
        return;
    if (FViewport) {
        // A camera taken from the viewport stays the copied one until SetCamera changes it or it
        // is freed.
        if (!FOrigCamera)
            SetCamera(FViewport->GetCurrentCamera());
        // The check below keeps the private camera from being saved as the viewport's own if an
        // earlier frame left it installed.
        if (FOrigCamera) {
            // The viewport's own camera comes back at the end, whichever camera the mirror copies.
            if (FViewport->GetCameraProperty() != FPassCamera.get())
                SetViewportCamera(FViewport->GetCameraProperty());
            // Copying anew each time undoes the move GetViewMatrix made in the previous run.
            FPassCamera->AssignFrom(FOrigCamera);
            FViewport->SetCamera(FPassCamera.get());
        }
    }
    // Sets the unmirrored view first; SetupMatrices replaces it at the end of this method.
    FRenderer->SetupCamera(FPassCamera->CameraMatrix(), FPassCamera->AngleOfView());
    context->SetContextState(fmx::TContextState::csZWriteOff);
    context->SetContextState(fmx::TContextState::csZTestOff);
    context->SetContextState(fmx::TContextState::csBackFace);
    // The mirrored eye lies behind the mirror, so objects between it and the plane would cover the
    // reflection unless they are clipped.
    context->ActivateClipPlane(0, SurfacePlane(FMirrorPosition, FMirrorNormal));
    SetupMatrices(context);
}

void TVelmoraRenderPassReflection::DoOnEndRenderPassSetup(int count, TRenderPass *pass) {
    TCustomContextOpenGL *context = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!context)
        return;
    context->DeactivateClipPlane(0);
    context->SetContextState(fmx::TContextState::csFrontFace);
    // Restores only if the private camera is still in place, so a camera set in the meantime is
    // kept. FViewportCamera may be null, which leaves the viewport without a camera of its own, as
    // it was before.
    if (FViewport && FViewport->GetCameraProperty() == FPassCamera.get())
        FViewport->SetCamera(FViewportCamera);
    TVelmoraRenderPassController::DoOnEndRenderPassSetup(count, pass);
}

} // namespace velmora
