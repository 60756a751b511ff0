// The framework's camera: the platform camera with near and far planes, a field-of-view alias of the angle
// of view, a link to a camera definition, copying from another camera and loading from a definition.
#pragma once

#include "lib/definitions/Velmora.DefTypes.h"
#include "platform/fmx/gfx/Controls3D.h"

#include <memory>

namespace velmora {

class TVelmoraCamera : public fmx::TCamera {
    VELMORA_CLASS(TVelmoraCamera, fmx::TCamera, "Velmora.Camera")
    explicit TVelmoraCamera(fmx::TComponent *owner);
    ~TVelmoraCamera() override;

    float FOV() const noexcept { return AngleOfView(); }
    void SetFOV(float value) { SetAngleOfView(value); }
    float NearPlane() const noexcept { return FNearPlane; }
    void SetNearPlane(float value) { FNearPlane = value; }
    float FarPlane() const noexcept { return FFarPlane; }
    void SetFarPlane(float value) { FFarPlane = value; }
    // The definition the camera follows (not owned unless it is the camera's own standalone one).
    TCameraDef *Def() const noexcept { return FDef; }
    bool UpdateNeeded() const noexcept { return FUpdateNeeded; }
    bool DefIsStandalone() const noexcept { return FDefIsStandalone; }

    // Takes position, rotation, target and angle of view of another camera; the planes too when that one is
    // a framework camera (which then marks this one as needing an update).
    void AssignFrom(fmx::TPersistent *source);
    virtual void LoadFromDefinition(TCameraDef *def);
    // Nothing to do for a plain camera; derived cameras recompute what depends on the matrix here.
    virtual void Update() {}

    // FOV, NearPlane and FarPlane, each written unless it is 0.
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraCamera> &p);

protected:
    void MatrixChanged() override;

private:
    TCameraDef *FDef = nullptr;
    std::unique_ptr<TCameraDef> FSelfDef;
    bool FDefIsStandalone = true;
    bool FUpdateNeeded = false;
    float FNearPlane = 1.0f;
    float FFarPlane = 10000.0f;
};

// Places a control so that its absolute matrix becomes `matrix` (the parent's transformation taken out).
void SetAbsoluteTransformation(fmx::TControl3D &control, const fmx::TMatrix3D &matrix);

} // namespace velmora
