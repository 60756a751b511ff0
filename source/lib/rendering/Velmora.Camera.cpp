/*
 * Keeps a camera's placement, lens and clipping planes in step with whatever they are taken from:
 * another camera or a camera definition. Both ways in go through SetAbsoluteTransformation, which
 * turns an absolute placement into the control's own position, scale and rotation. A matrix change
 * only raises a flag, and derived cameras do their recomputing in Update.
 */
#include "lib/rendering/Velmora.Camera.h"

#include <cmath>

namespace velmora {

TVelmoraCamera::TVelmoraCamera(fmx::TComponent *owner) : fmx::TCamera(owner) {
    // A camera always follows a definition; its own one stands alone, so the camera frees it.
    FSelfDef = std::make_unique<TCameraDef>();
    FDefIsStandalone = true;
    FDef = FSelfDef.get();
}

TVelmoraCamera::~TVelmoraCamera() {
    // FDef may point at the object FSelfDef owns, so it is cleared before the members are
    // destroyed. A definition passed to LoadFromDefinition is not freed here.
    FDef = nullptr;
}

void TVelmoraCamera::MatrixChanged() {
    FUpdateNeeded = true;
    fmx::TCamera::MatrixChanged();
}

void TVelmoraCamera::AssignFrom(fmx::TPersistent *source) {
    auto *camera = dynamic_cast<fmx::TCamera *>(source);
    if (!camera)
        return;
    // Only the position is taken in absolute terms; the matrix holds no rotation, and the other
    // camera's own angles are copied afterwards.
    SetAbsoluteTransformation(*this, fmx::TMatrix3D::CreateTranslation(camera->AbsolutePosition()));
    ResetRotationAngle();
    RotationAngle().SetPoint(camera->RotationAngle().Point());
    SetTarget(camera->Target());
    SetAngleOfView(camera->AngleOfView());
    if (auto *other = dynamic_cast<TVelmoraCamera *>(camera)) {
        FNearPlane = other->FNearPlane;
        FFarPlane = other->FFarPlane;
        FUpdateNeeded = true;
    }
}

void TVelmoraCamera::LoadFromDefinition(TCameraDef *def) {
    FDef = def;
    if (!def)
        return;
    if (Name().empty())
        SetName(def->GetQualifiedComponentName());
    // An empty name, a name that is not found and a component that is not a 3D control all end as
    // a null target.
    fmx::TComponent *target = def->Target().empty() ? nullptr : fmx::FindGlobalComponent(def->Target());
    SetTarget(dynamic_cast<fmx::TControl3D *>(target));
    SetAngleOfView(def->FOV());
    FNearPlane = def->NearPlane();
    FFarPlane = def->FarPlane();
    SetAbsoluteTransformation(*this, def->Transform());
}

void SetAbsoluteTransformation(fmx::TControl3D &control, const fmx::TMatrix3D &matrix) {
    // With the parent at z = 5 and a wanted absolute z of -10, the local z becomes -15.
    fmx::TMatrix3D local = matrix;
    if (auto *parent = dynamic_cast<fmx::TControl3D *>(control.Parent()))
        local = matrix * parent->AbsoluteMatrix().Inverse();
    // Position, scale and rotation are derived from the matrix, so a later rebuild of the local matrix
    // from them gives the same placement.
    auto rowLength = [](float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); };
    const fmx::TPoint3D scale(rowLength(local.m11, local.m12, local.m13),
                              rowLength(local.m21, local.m22, local.m23),
                              rowLength(local.m31, local.m32, local.m33));
    control.Position().SetPoint3DNoChange(fmx::TPoint3D(local.m41, local.m42, local.m43));
    control.Scale().SetPoint3DNoChange(scale);
    control.SetQuaternion(fmx::TQuaternion3D::Create(local));
}

void TVelmoraCamera::PublishProperties(fmx::TPropertyPublisher<TVelmoraCamera> &p) {
    using C = TVelmoraCamera;
    // The default of 0 is not the starting value: a new camera has planes at 1 and 10000, so both
    // are written.
    p.Float("FOV", &C::FOV, &C::SetFOV).SetDefault("0");
    p.Float("NearPlane", &C::NearPlane, &C::SetNearPlane).SetDefault("0");
    p.Float("FarPlane", &C::FarPlane, &C::SetFarPlane).SetDefault("0");
}

} // namespace velmora
