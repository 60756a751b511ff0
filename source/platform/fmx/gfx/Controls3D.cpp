/*
 * Keeps 3D controls in a tree, draws them and finds the one under a screen point, with cameras and
 * lights as controls of their own kind. A change of position, scale or rotation rebuilds the local
 * matrix and marks the control and the 3D controls below it stale; world matrices are then worked
 * out from the parent's on the next read. The viewport found up the parent chain is handed down
 * the subtree, supplies the drawing context and takes repaint requests. Drawing visits parents
 * before children, while picking walks the same child lists backwards and depends on a
 * process-wide projection setting.
 */
#include "platform/fmx/gfx/Controls3D.h"

#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/ComponentWatch.h"
#include "platform/fmx/gfx/MaterialSources.h"
#include "platform/fmx/gfx/Objects3D.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace fmx {
namespace {

constexpr float DegToRad = std::numbers::pi_v<float> / 180.0f;

// The search begins with the object itself, so the nearest viewport wins when viewports are
// nested; null means the object is in no viewport.
IViewport3D *FindViewport(TFmxObject *object) {
    for (TFmxObject *o = object; o; o = o->Parent())
        if (auto *viewport = dynamic_cast<IViewport3D *>(o))
            return viewport;
    return nullptr;
}

} // namespace

// ---- TPosition3D -----------------------------------------------------------------------------------------

void TPosition3D::Changed(const std::function<void()> &axis) {
    // The handler of the single axis runs before the general one. By then the new value is already
    // in FPoint, so both handlers read the changed point.
    if (axis)
        axis();
    if (OnChange)
        OnChange();
}

void TPosition3D::SetX(float v) {
    if (v == FPoint.X)
        return;
    FPoint.X = v;
    Changed(OnChangeX);
}

void TPosition3D::SetY(float v) {
    if (v == FPoint.Y)
        return;
    FPoint.Y = v;
    Changed(OnChangeY);
}

void TPosition3D::SetZ(float v) {
    if (v == FPoint.Z)
        return;
    FPoint.Z = v;
    Changed(OnChangeZ);
}

// Only the point is taken over, and through SetPoint, so the target's own OnChange fires if the
// value differs. Handlers and default value of the target stay as they were. A null source or
// another type falls through to the base.
void TPosition3D::Assign(const TPersistent *source) {
    if (const auto *other = dynamic_cast<const TPosition3D *>(source)) {
        SetPoint(other->Point());
        return;
    }
    TPersistent::Assign(source);
}

void TPosition3D::PublishProperties(TPropertyPublisher<TPosition3D> &p) {
    using P = TPosition3D;
    // An axis is stored only when it differs from this object's own default value, so each
    // instance can have a different default.
    p.Float("X", &P::X, &P::SetX).SetStored([](const TPersistent &o) {
        const auto &q = static_cast<const P &>(o);
        return q.X() != q.DefaultValue().X;
    });
    p.Float("Y", &P::Y, &P::SetY).SetStored([](const TPersistent &o) {
        const auto &q = static_cast<const P &>(o);
        return q.Y() != q.DefaultValue().Y;
    });
    p.Float("Z", &P::Z, &P::SetZ).SetStored([](const TPersistent &o) {
        const auto &q = static_cast<const P &>(o);
        return q.Z() != q.DefaultValue().Z;
    });
    // Point and Vector are further views of the same three numbers; storing them too would write
    // the position more than once.
    p.Point3D("Point", &P::Point, &P::SetPoint).SetStored(false);
    p.Vector3D("Vector", &P::Vector, &P::SetVector).SetStored(false);
}

// Replaces all three axes with one OnChange, so an owning control rebuilds its matrix once instead
// of up to three times. The per-axis handlers are not called here; code that relies on OnChangeX
// and its like must set the axis itself.
void TPosition3D::SetPoint(const TPoint3D &p) {
    if (p == FPoint)
        return;
    FPoint = p;
    if (OnChange)
        OnChange();
}

float &TPickSettings::Distance() noexcept {
    static float distance = 65535.0f;
    return distance;
}

// Returns a reference to one value shared by the whole process: assigning through it changes which
// controls ObjectAtPoint accepts in every viewport until it is assigned again.
TProjection &TPickSettings::Projection() noexcept {
    static TProjection projection = TProjection::Camera;
    return projection;
}

// ---- TControl3D ------------------------------------------------------------------------------------------

const TEnumInfo &ProjectionInfo() {
    static const TEnumInfo info{"TProjection", {"Camera", "Screen"}};
    return info;
}

const TEnumInfo &LightTypeInfo() {
    static const TEnumInfo info{"TLightType", {"Directional", "Point", "Spot"}};
    return info;
}

void TControl3D::PublishProperties(TPropertyPublisher<TControl3D> &p) {
    using C = TControl3D;
    // The publisher reads through a const control, while the accessor gives a mutable sub-object
    // that a stream can fill in place; hence the cast.
    const auto position = [](const C &c) { return &const_cast<C &>(c).Position(); };
    p.Class<TPosition3D>("Position", position);
    p.Class<TPosition3D>("Scale", [](const C &c) { return &const_cast<C &>(c).Scale(); });
    p.Class<TPosition3D>("RotationAngle", [](const C &c) { return &const_cast<C &>(c).RotationAngle(); });
    // The rotation itself: set through RotationAngle in a stream, so not stored.
    p.Quaternion3D("Quaternion", &C::Quaternion, &C::SetQuaternion).SetStored(false);
    p.Float("Width", &C::Width, &C::SetWidth).SetDefault("1");
    p.Float("Height", &C::Height, &C::SetHeight).SetDefault("1");
    p.Float("Depth", &C::Depth, &C::SetDepth).SetDefault("1");
    p.Float("Opacity", &C::Opacity, &C::SetOpacity).SetDefault("1");
    p.Enumeration("Projection", ProjectionInfo(), &C::Projection, &C::SetProjection).SetDefault("Camera");
    p.Boolean("HitTest", &C::HitTest, &C::SetHitTest).SetDefault("True");
    p.Boolean("Locked", &C::Locked, &C::SetLocked).SetDefault("False");
    p.Boolean("Opaque", &C::Opaque, &C::SetOpaque).SetDefault("True");
    p.Boolean("TwoSide", &C::TwoSide, &C::SetTwoSide).SetDefault("False");
    p.Boolean("Visible", &C::Visible, &C::SetVisible).SetDefault("True");
    p.Boolean("ZWrite", &C::ZWrite, &C::SetZWrite).SetDefault("True");
}

// The three sub-objects report to the control through OnChange. Position and scale go straight to
// the matrix, while the angles must first be turned into the quaternion, since the matrix is built
// from that and not from the angles.
TControl3D::TControl3D(TComponent *owner) : TFmxObject(owner) {
    FPosition.OnChange = [this] { MatrixChanged(); };
    FScale.OnChange = [this] { MatrixChanged(); };
    FRotationAngle.OnChange = [this] { RotationChanged(); };
}

// The handlers capture this, so they are dropped first: a change of a sub-object during the rest
// of the destruction must not call back into the control.
TControl3D::~TControl3D() {
    FPosition.OnChange = nullptr;
    FScale.OnChange = nullptr;
    FRotationAngle.OnChange = nullptr;
}

// Builds the quaternion afresh from all three angles in degrees, so the result depends on the
// angles alone and not on the order they were set in. An angle of 90 becomes about 1.5708 radians.
// The order of the X, Y and Z factors matters, as quaternion products do not commute.
void TControl3D::RotationChanged() {
    const TPoint3D a = FRotationAngle.Point();
    FQuaternion = TQuaternion3D::Create({1, 0, 0}, a.X * DegToRad) *
                  TQuaternion3D::Create({0, 1, 0}, a.Y * DegToRad) *
                  TQuaternion3D::Create({0, 0, 1}, a.Z * DegToRad);
    FSavedRotationAngle = a;
    MatrixChanged();
}

// The angles are left alone, so RotationAngle need not describe the rotation set here, and the
// next change of an angle replaces it with one built from the angles.
void TControl3D::SetQuaternion(const TQuaternion3D &q) {
    FQuaternion = q;
    MatrixChanged();
}

void TControl3D::ResetRotationAngle() {
    // The angles are cleared without their change handler, so the matrix is rebuilt once, by the
    // call at the end, after the quaternion is back to identity as well.
    FRotationAngle.SetPoint3DNoChange({});
    FSavedRotationAngle = {};
    FQuaternion = TQuaternion3D::Identity;
    MatrixChanged();
}

// Points are row vectors, so factors apply from left to right: scale, rotate, then move. With
// scale 2, no rotation and position X 10, a local X of 1 becomes 2 and then 12. Another order
// would scale or rotate the position too.
void TControl3D::BuildLocalMatrix() {
    TMatrix3D m = TMatrix3D::Identity;
    const TPoint3D s = FScale.Point();
    // Scaling is left out when all three factors are within 0.0001 of 1, and the translation below
    // when all three coordinates are within 0.001 of 0. A position of 0.0005 on each axis
    // therefore leaves the control at its parent's origin.
    if (std::fabs(s.X - 1) > 1e-4f || std::fabs(s.Y - 1) > 1e-4f || std::fabs(s.Z - 1) > 1e-4f)
        m = m * TMatrix3D::CreateScaling(s);
    m = m * FQuaternion.ToMatrix();
    const TPoint3D p = FPosition.Point();
    if (std::fabs(p.X) > 1e-3f || std::fabs(p.Y) > 1e-3f || std::fabs(p.Z) > 1e-3f)
        m = m * TMatrix3D::CreateTranslation(p);
    FLocalMatrix = m;
}

void TControl3D::MatrixChanged() {
    if (ComponentState().Contains(csDestroying))
        return;
    BuildLocalMatrix();
    RecalcAbsolute();
    Repaint();
}

// Bypasses position, scale and quaternion, which keep their values; the next MatrixChanged builds
// the local matrix from them again and overwrites this one.
void TControl3D::SetLocalMatrix(const TMatrix3D &m) {
    FLocalMatrix = m;
    RecalcAbsolute();
    Repaint();
}

// Only marks matrices stale, down through the child controls, and computes nothing. Anything that
// changes a local matrix or the parent must call it, or the descendants go on returning their old
// world matrices.
void TControl3D::RecalcAbsolute() {
    FRecalcAbsolute = true;
    ForEachChild([](TFmxObject *child) {
        if (auto *c = dynamic_cast<TControl3D *>(child))
            c->RecalcAbsolute();
    });
}

// Computed on demand: a stale control asks its parent, which refreshes itself first, so one read
// brings the whole chain above up to date. A parent that is no 3D control adds nothing, and the
// local matrix is then the world matrix.
const TMatrix3D &TControl3D::AbsoluteMatrix() const {
    if (FRecalcAbsolute) {
        if (auto *parent = dynamic_cast<TControl3D *>(Parent()))
            FAbsoluteMatrix = FLocalMatrix * parent->AbsoluteMatrix();
        else
            FAbsoluteMatrix = FLocalMatrix;
        FRecalcAbsolute = false;
    }
    return FAbsoluteMatrix;
}

TPoint3D TControl3D::AbsolutePosition() const {
    const TMatrix3D &m = AbsoluteMatrix();
    return {m.m41, m.m42, m.m43};
}

// The third row is where the local Z axis lands in the world; normalizing removes the scale. The
// fourth component 0 marks a direction, which translation must not move.
TVector3D TControl3D::AbsoluteDirection() const {
    const TMatrix3D &m = AbsoluteMatrix();
    return TVector3D(TPoint3D(m.m31, m.m32, m.m33).Normalize(), 0);
}

TVector3D TControl3D::AbsoluteUp() const {
    const TMatrix3D &m = AbsoluteMatrix();
    return TVector3D(TPoint3D(m.m21, m.m22, m.m23).Normalize(), 0);
}

TVector3D TControl3D::AbsoluteLeft() const {
    const TMatrix3D &m = AbsoluteMatrix();
    return TVector3D(TPoint3D(m.m11, m.m12, m.m13).Normalize(), 0);
}

TPoint3D TControl3D::AbsoluteToLocal(const TPoint3D &p) const {
    return p * InvertAbsoluteMatrix();
}
TPoint3D TControl3D::LocalToAbsolute(const TPoint3D &p) const {
    return p * AbsoluteMatrix();
}

TVector3D TControl3D::AbsoluteToLocalVector(const TVector3D &v) const {
    return v * InvertAbsoluteMatrix();
}
TVector3D TControl3D::LocalToAbsoluteVector(const TVector3D &v) const {
    return v * AbsoluteMatrix();
}

// Opacity multiplies up the chain of 3D parents: 0.5 inside a parent of 0.5 gives 0.25.
float TControl3D::AbsoluteOpacity() const {
    float opacity = FOpacity;
    if (auto *parent = dynamic_cast<TControl3D *>(Parent()))
        opacity *= parent->AbsoluteOpacity();
    return opacity;
}

// The size is no part of the local matrix, so no matrix is rebuilt; it reaches picking through
// GetLocalBounds.
void TControl3D::SetWidth(float value) {
    if (value == FWidth)
        return;
    FWidth = value;
    Resize3D();
    Repaint();
}

void TControl3D::SetHeight(float value) {
    if (value == FHeight)
        return;
    FHeight = value;
    Resize3D();
    Repaint();
}

void TControl3D::SetDepth(float value) {
    if (value == FDepth)
        return;
    FDepth = value;
    Resize3D();
    Repaint();
}

void TControl3D::SetVisible(bool value) {
    if (value == FVisible)
        return;
    FVisible = value;
    Repaint();
}

// A temporary context takes precedence over the viewport's, which lets the control be drawn into
// another target. Null when there is neither, and callers have to check for it.
TContext3D *TControl3D::Context() const {
    if (FTempContext)
        return FTempContext;
    return FViewport ? FViewport->GetContext() : nullptr;
}

void TControl3D::Repaint() {
    if (FViewport && !ComponentState().Contains(csDestroying))
        FViewport->NeedRender();
}

void TControl3D::RebuildRenderingList() {
    FillRenderingList();
}

// The flag is cleared along with the refill, also when called through RebuildRenderingList.
// Children that are not 3D controls are left out, and so is whatever hangs below them.
void TControl3D::FillRenderingList() const {
    FRenderingList.clear();
    FRenderingListStale = false;
    for (TFmxObject *child : Children())
        if (auto *c = dynamic_cast<TControl3D *>(child))
            FRenderingList.push_back(c);
}

const std::vector<TControl3D *> &TControl3D::RenderingList() const {
    if (FRenderingListStale)
        FillRenderingList();
    return FRenderingList;
}

// The world matrix goes stale before the viewport is told to the subtree, so a control reading its
// place from there gets the one under the new parent. Without a parent the search gives null and
// the subtree leaves its viewport.
void TControl3D::ParentChanged() {
    TFmxObject::ParentChanged();
    RecalcAbsolute();
    SetNewViewport(FindViewport(Parent()));
}

void TControl3D::ChangeChildren() {
    TFmxObject::ChangeChildren();
    // The list is refilled on the next read, so adding many children in a row costs one refill.
    FRenderingListStale = true;
}

void TControl3D::SetNewViewport(IViewport3D *viewport) {
    FViewport = viewport;
    // A control told of its new viewport may take others away with it.
    ForEachChild([viewport](TFmxObject *child) {
        if (auto *c = dynamic_cast<TControl3D *>(child))
            c->SetNewViewport(viewport);
    });
}

// Sets the matrix, depth, and face states anew for each control, so a draw does not inherit those
// its predecessor left behind. Without a context nothing is drawn and OnRender is not called.
void TControl3D::RenderInternal() {
    TContext3D *context = Context();
    if (!context)
        return;
    context->SetMatrix(AbsoluteMatrix());
    context->SetContextState(FZWrite ? TContextState::csZWriteOn : TContextState::csZWriteOff);
    context->SetContextState(TContextState::csZTestOn);
    context->SetContextState(FTwoSide ? TContextState::csAllFace : TContextState::csFrontFace);
    if (!OnRender) {
        Render();
        return;
    }
    // The draw may free this control (its owner going from within it): the handler is then read no more.
    const TComponentWatch self(this);
    Render();
    // OnRender is tested again because Render may have cleared it.
    if (!self.Freed() && OnRender)
        OnRender(this, context);
}

// An invisible child is skipped with its whole subtree. Each control is drawn before its own
// children, in list order.
void TControl3D::RenderChildren() {
    for (TControl3D *child : RenderingList())
        if (child->Visible()) {
            child->RenderInternal();
            child->RenderChildren();
        }
}

TBoundingBox TControl3D::GetLocalBounds() const {
    return TBoundingBox(TPoint3D(-FWidth / 2, -FHeight / 2, -FDepth / 2),
                        TPoint3D(FWidth / 2, FHeight / 2, FDepth / 2));
}

// Works in local space and narrows the stretch of the ray that lies between each pair of faces.
// For a box of edge 1, a ray from (0, 0, -5) along (0, 0, 1) passes X and Y as parallel and
// inside, and Z gives 4.5 to 5.5, so the hit is (0, 0, -0.5).
bool TControl3D::DoRayCastIntersect(const TPoint3D &rayPos, const TPoint3D &rayDir, TPoint3D &intersection) {
    // The slab test against the W x H x D box about the origin.
    const TBoundingBox box = GetLocalBounds();
    const float lo[3] = {box.Left, box.Top, box.Near}, hi[3] = {box.Right, box.Bottom, box.Far};
    const float o[3] = {rayPos.X, rayPos.Y, rayPos.Z}, d[3] = {rayDir.X, rayDir.Y, rayDir.Z};
    // Starting at 0 rejects boxes behind the ray's origin, and makes a ray that starts inside the
    // box hit at its own origin.
    float tMin = 0, tMax = std::numeric_limits<float>::max();
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to this pair of faces either runs between them all the way or misses the
        // box; handling it here avoids dividing by zero.
        if (std::fabs(d[i]) < 1e-12f) {
            if (o[i] < lo[i] || o[i] > hi[i])
                return false;
            continue;
        }
        float t1 = (lo[i] - o[i]) / d[i], t2 = (hi[i] - o[i]) / d[i];
        // A negative direction component reaches the high face first, so the two are swapped to
        // keep entry before exit.
        if (t1 > t2)
            std::swap(t1, t2);
        tMin = std::max(tMin, t1);
        tMax = std::min(tMax, t2);
        if (tMin > tMax)
            return false;
    }
    intersection = rayPos + rayDir * tMin;
    return true;
}

// Takes the ray into local space, where the box is axis-aligned, and brings the hit back to the
// world. The position has fourth component 1, so translation applies, and the direction 0, so it
// does not. On a miss the intersection is left untouched.
bool TControl3D::RayCastIntersect(const TVector3D &rayPos, const TVector3D &rayDir, TVector3D &intersection) {
    const TMatrix3D inverse = InvertAbsoluteMatrix();
    const TPoint3D localPos = (TVector3D(rayPos.X, rayPos.Y, rayPos.Z, 1) * inverse).ToPoint3D();
    const TVector3D localDir4 = TVector3D(rayDir.X, rayDir.Y, rayDir.Z, 0) * inverse;
    TPoint3D hit;
    if (!DoRayCastIntersect(localPos, localDir4.XYZ().Normalize(), hit))
        return false;
    intersection = TVector3D(hit, 1) * AbsoluteMatrix();
    return true;
}

// Children are asked before the control itself and the last in the list first, the reverse of
// drawing. The first hit wins; distances along the ray are not compared. A hidden control shuts
// out its whole subtree.
TControl3D *TControl3D::ObjectAtPoint(const TPointF &screenPoint) {
    if (!FVisible)
        return nullptr;
    const std::vector<TControl3D *> &list = RenderingList();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (TControl3D *hit = (*it)->ObjectAtPoint(screenPoint))
            return hit;
    TContext3D *context = Context();
    // These conditions bar only this control: its children have already been asked, so one with
    // HitTest off or the other projection can still contain a hit.
    if (!context || !CheckHitTest(FHitTest) || FProjection != TPickSettings::Projection())
        return nullptr;
    TVector3D pos, dir, hit;
    const TPointF local = FViewport ? FViewport->ScreenToLocal(screenPoint) : screenPoint;
    context->Pick(local.X, local.Y, FProjection, pos, dir);
    return RayCastIntersect(pos, dir, hit) ? this : nullptr;
}

// ---- TCamera ---------------------------------------------------------------------------------------------

void TCamera::SetTarget(TControl3D *target) {
    if (FTarget == target)
        return;
    if (FTarget)
        FTarget->RemoveFreeNotification(this);
    // The old target's notification is withdrawn and the new one's requested, so the camera hears
    // of the removal of exactly the control it points to.
    FTarget = target;
    if (FTarget)
        FTarget->FreeNotification(this);
    Repaint();
}

void TCamera::Notification(TComponent *component, TOperation operation) {
    TControl3D::Notification(component, operation);
    // Clears the pointer when the target goes away; CameraMatrix then falls back to the camera's
    // own direction instead of reading a freed control.
    if (operation == opRemove && component == FTarget)
        FTarget = nullptr;
}

// With a target the camera looks at the target's position and its own rotation only supplies the
// up vector; without one it looks along its own Z axis. Up is the reverse of the local Y axis: an
// unrotated camera has (0, -1, 0).
TMatrix3D TCamera::CameraMatrix() const {
    const TPoint3D eye = AbsolutePosition();
    const TPoint3D up = (AbsoluteUp() * -1.0f).XYZ();
    if (FTarget)
        return TMatrix3D::CreateLookAtRH(eye, FTarget->AbsolutePosition(), up);
    return TMatrix3D::CreateLookAtDirRH(eye, AbsoluteDirection().XYZ(), up);
}

// ---- TLight ----------------------------------------------------------------------------------------------

TLight::~TLight() {
    if (Viewport())
        Viewport()->RemoveLight(this);
}

// The order matters: the light leaves the old viewport while Viewport() still returns it, the base
// then stores the new one and tells the children, and only then is the light added. The early
// return keeps a light from being added twice to the same viewport.
void TLight::SetNewViewport(IViewport3D *viewport) {
    if (Viewport() == viewport)
        return;
    if (Viewport())
        Viewport()->RemoveLight(this);
    TControl3D::SetNewViewport(viewport);
    if (viewport)
        viewport->AddLight(this);
}

// A snapshot with position and direction in world space; later moves of the light do not reach a
// description already handed out.
TLightDescription TLight::GetLightDescription() const {
    TLightDescription d;
    d.Enabled = FEnabled;
    d.Color = FColor;
    d.LightType = FLightType;
    d.SpotCutOff = FSpotCutOff;
    d.SpotExponent = FSpotExponent;
    d.Position = AbsolutePosition();
    d.Direction = AbsoluteDirection().XYZ();
    return d;
}

} // namespace fmx

namespace fmx {

void TCamera::PublishProperties(TPropertyPublisher<TCamera> &p) {
    p.Float("AngleOfView", &TCamera::AngleOfView, &TCamera::SetAngleOfView).SetDefault("45");
    p.Class<TControl3D>("Target", &TCamera::Target, &TCamera::SetTarget);
}

void TLight::PublishProperties(TPropertyPublisher<TLight> &p) {
    p.Color("Color", &TLight::Color, &TLight::SetColor).SetDefault("$FFFFFFFF");
    p.Enumeration("LightType", LightTypeInfo(), &TLight::LightType, &TLight::SetLightType)
        .SetDefault("Directional");
    p.Boolean("Enabled", &TLight::Enabled, &TLight::SetEnabled).SetDefault("True");
    p.Float("SpotCutOff", &TLight::SpotCutOff, &TLight::SetSpotCutOff).SetDefault("180");
    p.Float("SpotExponent", &TLight::SpotExponent, &TLight::SetSpotExponent).SetDefault("0");
}

void RegisterFmx3DClasses() {
    RegisterClasses({&TControl3D::StaticClass(), &TDummy::StaticClass(), &TCamera::StaticClass(),
                     &TLight::StaticClass(), &TSphere::StaticClass(), &TColorMaterialSource::StaticClass()});
}

// Takes out the same six classes in the reverse order of their registration; a class added to one
// list belongs in the other too.
void UnRegisterFmx3DClasses() {
    UnRegisterClasses({&TColorMaterialSource::StaticClass(), &TSphere::StaticClass(), &TLight::StaticClass(),
                       &TCamera::StaticClass(), &TDummy::StaticClass(), &TControl3D::StaticClass()});
}

} // namespace fmx
