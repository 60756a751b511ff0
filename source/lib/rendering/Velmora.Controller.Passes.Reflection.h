// The scene as a planar mirror shows it, drawn before the main picture for materials that reflect their
// surroundings.
#pragma once

#include "lib/rendering/Velmora.Camera.h"
#include "lib/rendering/Velmora.Controller.h"

#include <memory>

namespace velmora {

// The scene as a planar mirror shows it: for each iteration the viewport looks through a camera of the
// pass's own, mirrored in the mirror plane, and everything behind the mirror is clipped away. The texture
// matrix is the mirror camera's view and projection.
class TVelmoraRenderPassReflection : public TVelmoraRenderPassController {
    VELMORA_CLASS(TVelmoraRenderPassReflection, TVelmoraRenderPassController,
                  "Velmora.Controller.Passes.Reflection")
    explicit TVelmoraRenderPassReflection(fmx::TComponent *owner, std::string id = "");
    ~TVelmoraRenderPassReflection() override;

    // The scene camera the mirror copies (not owned): taken from the viewport at the first iteration unless
    // set; the pass forgets a camera that goes.
    fmx::TCamera *Camera() const noexcept { return FOrigCamera; }
    void SetCamera(fmx::TCamera *value);
    TVelmoraCamera *PassCamera() const noexcept { return FPassCamera.get(); }
    // In degrees, as the context takes it.
    float AngleOfView() const noexcept { return FAngleOfView; }
    const fmx::TPoint3D &MirrorPosition() const noexcept { return FMirrorPosition; }
    void SetMirrorPosition(const fmx::TPoint3D &value) { FMirrorPosition = value; }
    // Points to the side the mirror reflects.
    const fmx::TPoint3D &MirrorNormal() const noexcept { return FMirrorNormal; }
    void SetMirrorNormal(const fmx::TPoint3D &value) { FMirrorNormal = value; }
    // The mirror's extent, which the mirror camera's angle of view covers.
    float MirrorSize() const noexcept { return FMirrorSize; }
    void SetMirrorSize(float value) { FMirrorSize = value; }
    TVelmoraPassClass MaterialPassClass() const override { return TVelmoraPassClass::Reflection; }

    // The mirrored camera's view: recomputed at each call from the mirror camera; when that camera does not
    // look at the mirror's front side, the scene's view flipped upside down.
    fmx::TMatrix3D GetViewMatrix(fmx::TContext3D *context) override;
    using TVelmoraRenderPassController::GetViewMatrix;
    // The projection the mirror picture was last drawn with.
    fmx::TMatrix3D GetProjectionMatrix(fmx::TContext3D *context) override;
    using TVelmoraRenderPassController::GetProjectionMatrix;
    fmx::TMatrix3D GetCurrentModelViewProjectionMatrix() const override;
    // Places the mirror camera and hands its view and angle of view to the pass context; the texture
    // matrix becomes the view and the projection the context then draws with.
    virtual void SetupMatrices(fmx::TContext3D *context);

    struct TMirror {
        fmx::TMatrix3D View;
        fmx::TPoint3D Position;
        float AngleOfView = 0; // degrees
    };
    // The camera at `cameraPosition` looking along `cameraDirection`, mirrored in the plane through
    // `mirrorPosition` with normal `mirrorNormal`: looking from the mirrored position at the point the
    // camera sees on the plane (the mirror's position when its line of sight misses the plane), with an
    // angle of view that covers `mirrorSize` at that distance. False, and `result` untouched, when the
    // camera does not look at the side the normal points to.
    static bool CalcMirrorMatrix(const fmx::TPoint3D &cameraPosition, const fmx::TPoint3D &cameraDirection,
                                 const fmx::TPoint3D &mirrorPosition, const fmx::TPoint3D &mirrorNormal,
                                 float mirrorSize, TMirror &result);

    // The mirror's point and normal are written as "MirrorPositionPoint" and "MirrorNormalVector".
    void DefineProperties(fmx::TFiler &filer) override;
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraRenderPassReflection> &p);

protected:
    void Preset() override;
    void DoOnBeginRenderPassSetup(int count, TRenderPass *pass) override;
    void DoOnEndRenderPassSetup(int count, TRenderPass *pass) override;
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;

private:
    void SetViewportCamera(fmx::TCamera *value);

    std::unique_ptr<TVelmoraCamera> FPassCamera;
    fmx::TCamera *FOrigCamera = nullptr;
    // The viewport's assigned camera while an iteration looks through the mirror camera.
    fmx::TCamera *FViewportCamera = nullptr;
    float FAngleOfView = 45.0f;
    fmx::TPoint3D FMirrorPosition{0, 0, 0};
    fmx::TPoint3D FMirrorNormal{0, -1, 0};
    float FMirrorSize = 10.0f;
};

} // namespace velmora
