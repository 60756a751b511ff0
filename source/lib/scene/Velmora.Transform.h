// An invisible scene node that carries only a local transformation, kept consistent with the control's
// position, scale, rotation quaternion and rotation angles; the base of skeleton nodes.
#pragma once

#include "lib/scene/Velmora.Control.h"

namespace velmora {

namespace transformtexts {
inline constexpr const char *SNoTransformDef = "unexpected definition - no transformdef submitted";
} // namespace transformtexts

class TVelmoraTransform : public TVelmoraControl {
    VELMORA_CLASS(TVelmoraTransform, TVelmoraControl, "Velmora.Transform")
    // Never picked: hit testing is off.
    explicit TVelmoraTransform(fmx::TComponent *owner);

    const fmx::TMatrix3D &TransformMatrix() const noexcept { return LocalMatrix(); }
    // The matrix becomes the local matrix unchanged; position, scale, quaternion and angles (EULER_XYZ) are
    // derived from it without change events, the saved rotation angle is reset.
    virtual void SetLocalTransformMatrix(const fmx::TMatrix3D &matrix);
    // The rotation as a quaternion (X, Y, Z, W), from the rotation angles.
    fmx::TVector3D Rotation() const;
    // Takes the quaternion and its angles, then rebuilds the local matrix from scale, rotation and position.
    void SetRotation(const fmx::TVector3D &value);
    // The rotation angles in degrees; setting them rebuilds the matrix through the change event.
    fmx::TPoint3D Angles() const { return const_cast<TVelmoraTransform *>(this)->RotationAngle().Point(); }
    void SetAngles(const fmx::TPoint3D &value) { RotationAngle().SetPoint(value); }

    // Takes a transform definition and its matrix; any other definition raises and changes nothing.
    void LoadFromDefinition(TCustomDef *def) override;

    // TransformMatrix, Rotation and Angles: the matrix alone is stored, the other two derive from it.
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraTransform> &p);

protected:
    void Render() override { TVelmoraControl::Render(); }
};

} // namespace velmora
