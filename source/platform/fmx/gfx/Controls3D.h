// The platform's 3D scene: TControl3D (position, rotation and scale with change events, local and absolute
// matrices, size, visibility, hit testing, rendering, ray casts), the viewport interface it lives in, and
// the special objects TDummy, TCamera and TLight.
#pragma once

#include "platform/fmx/core/FmxObject.h"
#include "platform/fmx/core/Messaging.h"
#include "platform/fmx/gfx/Context3D.h"
#include "platform/fmx/math/BoundingBox.h"
#include "platform/fmx/math/Types.h"
#include "platform/fmx/math/Types3D.h"
#include "platform/fmx/math/Vectors.h"

#include <functional>
#include <vector>

namespace fmx {

class TControl3D;
class TCamera;
class TLight;

// A point of a control (position, rotation angle in degrees, or scale) that tells its control on change.
// Published as X, Y and Z (each stored when it differs from the default the control gave), and as the
// whole Point and Vector (never stored: the three coordinates are).
class TPosition3D : public TPersistent {
    VELMORA_CLASS(TPosition3D, TPersistent, "FMX.Controls3D")
    explicit TPosition3D(TPoint3D value = {}) : FPoint(value), FDefault(value) {}
    // From another TPosition3D: its point, with the change events.
    void Assign(const TPersistent *source) override;
    static void PublishProperties(TPropertyPublisher<TPosition3D> &p);
    float X() const noexcept { return FPoint.X; }
    float Y() const noexcept { return FPoint.Y; }
    float Z() const noexcept { return FPoint.Z; }
    void SetX(float v);
    void SetY(float v);
    void SetZ(float v);
    const TPoint3D &Point() const noexcept { return FPoint; }
    void SetPoint(const TPoint3D &p);
    TVector3D Vector() const { return TVector3D(FPoint, 1.0f); }
    // W is dropped.
    void SetVector(const TVector3D &v) { SetPoint(v.XYZ()); }
    // Sets the value without telling anyone (the control rebuilds its matrix itself).
    void SetPoint3DNoChange(const TPoint3D &p) { FPoint = p; }
    const TPoint3D &DefaultValue() const noexcept { return FDefault; }

    std::function<void()> OnChange;
    std::function<void()> OnChangeX, OnChangeY, OnChangeZ;

private:
    void Changed(const std::function<void()> &axis);
    TPoint3D FPoint;
    TPoint3D FDefault;
};

// What a 3D control needs of the viewport that hosts it.
class IViewport3D {
public:
    virtual ~IViewport3D() = default;
    virtual TFmxObject *GetObject() = 0;
    virtual TContext3D *GetContext() = 0;
    virtual TCamera *GetCamera() = 0;
    virtual TCamera *GetCurrentCamera() = 0;
    virtual void SetCamera(TCamera *camera) = 0;
    virtual bool GetUsingDesignCamera() const = 0;
    virtual float GetViewportScale() const = 0;
    virtual int GetLightCount() const = 0;
    virtual TLight *GetLight(int index) const = 0;
    virtual void AddLight(TLight *light) = 0;
    virtual void RemoveLight(TLight *light) = 0;
    virtual void NeedRender() = 0;
    virtual TPointF ScreenToLocal(const TPointF &p) const { return p; }
    virtual TPointF LocalToScreen(const TPointF &p) const { return p; }
};

// How far and with which projection picking looks.
struct TPickSettings {
    static float &Distance() noexcept;         // 65535 by default
    static TProjection &Projection() noexcept; // Camera by default
};

class TControl3D : public TFmxObject, public IControl {
    VELMORA_CLASS(TControl3D, TFmxObject, "FMX.Controls3D")
    // Draws its source through Render with its own context.
    friend class TProxyObject;
    explicit TControl3D(TComponent *owner);
    ~TControl3D() override;

    TPosition3D &Position() noexcept { return FPosition; }
    TPosition3D &Scale() noexcept { return FScale; }
    TPosition3D &RotationAngle() noexcept { return FRotationAngle; }
    const TQuaternion3D &Quaternion() const noexcept { return FQuaternion; }
    // Sets the rotation directly (the rotation angle is then only remembered).
    void SetQuaternion(const TQuaternion3D &q);
    // Sets the rotation alone: the local matrix stays until the caller rebuilds or replaces it.
    void SetQuaternionNoChange(const TQuaternion3D &q) noexcept { FQuaternion = q; }
    void ResetRotationAngle();
    // The rotation angle the quaternion was last made from.
    const TPoint3D &SavedRotationAngle() const noexcept { return FSavedRotationAngle; }
    void SetSavedRotationAngle(const TPoint3D &value) noexcept { FSavedRotationAngle = value; }

    float Width() const noexcept { return FWidth; }
    float Height() const noexcept { return FHeight; }
    float Depth() const noexcept { return FDepth; }
    virtual void SetWidth(float value);
    virtual void SetHeight(float value);
    virtual void SetDepth(float value);
    bool Visible() const noexcept { return FVisible; }
    virtual void SetVisible(bool value);
    bool GetVisible() const override { return FVisible; }
    bool Opaque() const noexcept { return FOpaque; }
    void SetOpaque(bool value) { FOpaque = value; }
    float Opacity() const noexcept { return FOpacity; }
    void SetOpacity(float value) { FOpacity = value; }
    float AbsoluteOpacity() const;
    bool ZWrite() const noexcept { return FZWrite; }
    void SetZWrite(bool value) { FZWrite = value; }
    bool TwoSide() const noexcept { return FTwoSide; }
    void SetTwoSide(bool value) { FTwoSide = value; }
    bool HitTest() const noexcept { return FHitTest; }
    void SetHitTest(bool value) { FHitTest = value; }
    bool Locked() const noexcept { return FLocked; }
    void SetLocked(bool value) { FLocked = value; }
    // Locked against moving in a designer (an edit mode), apart from Locked.
    bool DesignLocked() const noexcept { return FDesignLocked; }
    void SetDesignLocked(bool value) noexcept { FDesignLocked = value; }
    TProjection Projection() const noexcept { return FProjection; }
    void SetProjection(TProjection value) { FProjection = value; }

    static void PublishProperties(TPropertyPublisher<TControl3D> &p);

    // Scale x rotation x translation (row vectors).
    const TMatrix3D &LocalMatrix() const noexcept { return FLocalMatrix; }
    void SetLocalMatrix(const TMatrix3D &m);
    // Replaces the local matrix without recalculating anything; the caller recalculates.
    void SetLocalMatrixNoChange(const TMatrix3D &m) noexcept { FLocalMatrix = m; }
    // Runs the matrix-changed handling (the local matrix is rebuilt from position, scale and rotation).
    void TransformationChanged() { MatrixChanged(); }
    const TMatrix3D &AbsoluteMatrix() const;
    TMatrix3D InvertAbsoluteMatrix() const { return AbsoluteMatrix().Inverse(); }
    TPoint3D AbsolutePosition() const;
    // The control's +Z axis in world space.
    TVector3D AbsoluteDirection() const;
    // The control's +Y axis in world space.
    TVector3D AbsoluteUp() const;
    TVector3D AbsoluteLeft() const;
    TPoint3D AbsoluteToLocal(const TPoint3D &p) const;
    TPoint3D LocalToAbsolute(const TPoint3D &p) const;
    TVector3D AbsoluteToLocalVector(const TVector3D &v) const;
    TVector3D LocalToAbsoluteVector(const TVector3D &v) const;
    void RecalcAbsolute();

    IViewport3D *Viewport() const noexcept { return FViewport; }
    // The viewport's context (or a temporary one set for off-screen drawing).
    TContext3D *Context() const;
    void SetTempContext(TContext3D *context) { FTempContext = context; }
    void Repaint();
    // Brackets a run of changes made together (an animation step posing many properties); nested brackets
    // count, and only the outermost EndUpdate closes the run.
    void BeginUpdate() noexcept { ++FUpdating; }
    void EndUpdate() noexcept {
        if (FUpdating > 0)
            --FUpdating;
    }
    bool IsUpdating() const noexcept { return FUpdating > 0; }

    // The 3D children in child order. A change of children only marks the list stale; it is rebuilt once
    // when next read, so a parent that gains or loses many children in a row pays one rebuild, not one per
    // child.
    const std::vector<TControl3D *> &RenderingList() const;
    void RebuildRenderingList();
    void ClearRenderingList() {
        FRenderingList.clear();
        FRenderingListStale = false;
    }

    // Sets the matrix and the standard states on the context, renders, then OnRender.
    virtual void RenderInternal();
    // Draws the children of the rendering list through their own RenderInternal.
    virtual void RenderChildren();
    std::function<void(TControl3D *sender, TContext3D *context)> OnRender;

    // The hit control under the screen point: children last first, then this one when it is hit-testable.
    virtual TControl3D *ObjectAtPoint(const TPointF &screenPoint);
    // The control a drop of `dragData` at the screen point would reach; the base looks at the point only, as
    // ObjectAtPoint does.
    virtual TControl3D *FindTarget(const TPointF &screenPoint, const void *dragData) {
        (void)dragData;
        return ObjectAtPoint(screenPoint);
    }
    // Ray in world space; the intersection is returned in world space.
    virtual bool RayCastIntersect(const TVector3D &rayPos, const TVector3D &rayDir, TVector3D &intersection);
    bool CheckHitTest(bool hitTest) const { return FVisible && hitTest; }

    std::function<void(TControl3D *, int button, int shift, float x, float y, const TVector3D &rayPos,
                       const TVector3D &rayDir)>
        OnMouseDown, OnMouseUp;
    std::function<void(TControl3D *, int shift, float x, float y, const TVector3D &rayPos,
                       const TVector3D &rayDir)>
        OnMouseMove;

    // The box W x H x D about the origin, in local space.
    TBoundingBox GetLocalBounds() const;

protected:
    virtual void Render() {}
    // Local ray in the control's own space; the default tests the W x H x D box.
    virtual bool DoRayCastIntersect(const TPoint3D &rayPos, const TPoint3D &rayDir, TPoint3D &intersection);
    virtual void MatrixChanged();
    virtual void RotationChanged();
    virtual void Resize3D() {}
    void ParentChanged() override;
    void ChangeChildren() override;
    virtual void SetNewViewport(IViewport3D *viewport);

    TQuaternion3D FQuaternion = TQuaternion3D::Identity;
    TPoint3D FSavedRotationAngle;

private:
    void BuildLocalMatrix();
    void FillRenderingList() const;

    TPosition3D FPosition;
    TPosition3D FScale{TPoint3D(1, 1, 1)};
    TPosition3D FRotationAngle;
    TMatrix3D FLocalMatrix = TMatrix3D::Identity;
    mutable TMatrix3D FAbsoluteMatrix = TMatrix3D::Identity;
    mutable bool FRecalcAbsolute = true;
    float FWidth = 1, FHeight = 1, FDepth = 1;
    bool FVisible = true, FOpaque = true, FZWrite = true, FTwoSide = false, FHitTest = true, FLocked = false;
    bool FDesignLocked = false;
    float FOpacity = 1;
    int FUpdating = 0;
    TProjection FProjection = TProjection::Camera;
    IViewport3D *FViewport = nullptr;
    TContext3D *FTempContext = nullptr;
    mutable std::vector<TControl3D *> FRenderingList;
    mutable bool FRenderingListStale = false;
};

// A plain pivot.
class TDummy : public TControl3D {
    VELMORA_CLASS(TDummy, TControl3D, "FMX.Objects3D")
    explicit TDummy(TComponent *owner) : TControl3D(owner) {}
};

// A camera looks along its +Z axis with -Y up on the screen (the platform's 3D is y-down).
class TCamera : public TControl3D {
    VELMORA_CLASS(TCamera, TControl3D, "FMX.Controls3D")
    explicit TCamera(TComponent *owner) : TControl3D(owner) { SetHitTest(false); }

    float AngleOfView() const noexcept { return FAngleOfView; }
    void SetAngleOfView(float degrees) { FAngleOfView = degrees; }
    TControl3D *Target() const noexcept { return FTarget; }
    void SetTarget(TControl3D *target);
    // The view matrix.
    TMatrix3D CameraMatrix() const;

    static void PublishProperties(TPropertyPublisher<TCamera> &p);

protected:
    void Notification(TComponent *component, TOperation operation) override;

private:
    float FAngleOfView = 45;
    TControl3D *FTarget = nullptr;
};

class TLight : public TControl3D {
    VELMORA_CLASS(TLight, TControl3D, "FMX.Controls3D")
    explicit TLight(TComponent *owner) : TControl3D(owner) { SetHitTest(false); }
    ~TLight() override;

    TLightType LightType() const noexcept { return FLightType; }
    void SetLightType(TLightType value) { FLightType = value; }
    TAlphaColor Color() const noexcept { return FColor; }
    void SetColor(TAlphaColor value) { FColor = value; }
    bool Enabled() const noexcept { return FEnabled; }
    void SetEnabled(bool value) { FEnabled = value; }
    float SpotCutOff() const noexcept { return FSpotCutOff; }
    void SetSpotCutOff(float value) { FSpotCutOff = value; }
    float SpotExponent() const noexcept { return FSpotExponent; }
    void SetSpotExponent(float value) { FSpotExponent = value; }
    TLightDescription GetLightDescription() const;

    static void PublishProperties(TPropertyPublisher<TLight> &p);

protected:
    void SetNewViewport(IViewport3D *viewport) override;

private:
    TLightType FLightType = TLightType::Directional;
    TAlphaColor FColor = 0xFFFFFFFF;
    bool FEnabled = true;
    float FSpotCutOff = 180;
    float FSpotExponent = 0;
};

// The kinds of the published enumerations of the 3D controls.
const TEnumInfo &ProjectionInfo();
const TEnumInfo &LightTypeInfo();

// Sent by a context when its GPU objects are gone (the GL context was destroyed) and when they can be made
// again (it was recreated); whatever holds GPU resources of its own listens and rebuilds them on reset.
class TContextLostMessage : public TMessageBase {};
class TContextResetMessage : public TMessageBase {};

// Registers the platform's 3D classes for creation by name (and takes them out again).
void RegisterFmx3DClasses();
void UnRegisterFmx3DClasses();

} // namespace fmx
