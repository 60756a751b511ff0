/*
 * Feeds a control's transformation from either side: a whole matrix is applied and split into its
 * parts, or a quaternion is stored with its angles and the matrix is rebuilt from them. A loaded
 * definition takes the matrix path, whose setter is virtual, so an override sees that change too.
 */
#include "lib/scene/Velmora.Transform.h"

#include "lib/utils/Velmora.Utils.Math.h"
#include "lib/utils/Velmora.Utils.Types.h"

namespace velmora {

using namespace fmx;

TVelmoraTransform::TVelmoraTransform(TComponent *owner) : TVelmoraControl(owner) {
    SetHitTest(false);
}

void TVelmoraTransform::SetLocalTransformMatrix(const TMatrix3D &matrix) {
    TControl3DHelper::SetAbsoluteTransformation(*this, matrix, true, true, true, false);
    RebuildRenderingList();
    Repaint();
}

TVector3D TVelmoraTransform::Rotation() const {
    return TEulerUtils::EulerianAnglesToVector3D(Angles(), TRotationOrder::EULER_XYZ);
}

void TVelmoraTransform::PublishProperties(fmx::TPropertyPublisher<TVelmoraTransform> &p) {
    using T = TVelmoraTransform;
    p.Matrix3D("TransformMatrix", &T::TransformMatrix, &T::SetLocalTransformMatrix);
    p.Vector3D("Rotation", &T::Rotation, &T::SetRotation).SetStored(false);
    p.Point3D("Angles", &T::Angles, &T::SetAngles).SetStored(false);
}

void TVelmoraTransform::SetRotation(const TVector3D &value) {
    // Angles and quaternion are both written without change events, so the matrix is rebuilt once,
    // by the last call, when the two already agree.
    RotationAngle().SetPoint3DNoChange(
        TEulerUtils::Vector3DToEulerianAngles(value, TRotationOrder::EULER_XYZ));
    SetQuaternionNoChange(TQuaternion3D(TPoint3D(value.X, value.Y, value.Z), value.W));
    SetSavedRotationAngle(TPoint3D(0, 0, 0));
    TControl3DHelper::MatrixChangedByQuaternion(*this);
}

void TVelmoraTransform::LoadFromDefinition(TCustomDef *def) {
    auto *transform = dynamic_cast<TTransformDef *>(def);
    // A null definition fails the cast as well, so it raises before FDef is touched.
    if (!transform)
        throw sys::Exception(transformtexts::SNoTransformDef);
    FDef = transform;
    SetLocalTransformMatrix(transform->Transform());
}

} // namespace velmora
