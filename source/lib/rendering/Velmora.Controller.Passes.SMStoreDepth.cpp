#include "lib/rendering/Velmora.Controller.Passes.SMStoreDepth.h"

#include "platform/fmx/core/Log.h"
#include "platform/sys/Exceptions.h"

#include <cmath>

namespace velmora {

std::unique_ptr<fmx::TMaterial> TSMStoreDepthMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return std::make_unique<TSMStoreDepthMaterial>(this);
}

// ---- light passes ----------------------------------------------------------------------------------------

namespace {

// Up is (0, -1, 0) unless the light looks (nearly) along it: a view cannot be built around its own axis, and
// the map would cover nothing. Then the scene's depth axis is up.
fmx::TPoint3D LightUp(const fmx::TPoint3D &direction) {
    const fmx::TPoint3D up(0, -1, 0);
    const double x = direction.X, y = direction.Y, z = direction.Z;
    const double length2 = x * x + y * y + z * z;
    // The part of the direction across the up axis, against its length: under about a tenth of a degree.
    if (length2 > 0 && (x * x + z * z) > length2 * 1e-6)
        return up;
    return fmx::TPoint3D(0, 0, 1);
}

bool UsableDirection(const fmx::TPoint3D &d) {
    const double length2 = static_cast<double>(d.X) * d.X + static_cast<double>(d.Y) * d.Y +
                           static_cast<double>(d.Z) * d.Z;
    return std::isfinite(length2) && length2 > 1e-12;
}

} // namespace

void TVelmoraRenderPassLightDepth::Preset() {
    TVelmoraRenderPassCustomDepth::Preset();
    FType = TRenderPassType::Pre;
    FOverwriteViewportSize = true;
    SetViewportSize(fmx::TPoint(1024, 1024));
    // Where the light sees no surface the map holds the far plane (a depth of 1, moments (1, 1)): nothing
    // there shadows, also where a read beside a surface's edge mixes the two, or a blur does. A map of 0
    // there stood a caster at the light beyond every surface's edge, and a surface seen at a grazing angle,
    // each texel of its edge spread over a strip of it, was darkened along its edges by nothing.
    FDefaultColor = 0xFFFFFFFF;
}

TLightDepthMaterialSource *TVelmoraRenderPassLightDepth::LightSource() const {
    return dynamic_cast<TLightDepthMaterialSource *>(FSource.get());
}

fmx::TLight *TVelmoraRenderPassLightDepth::Light() const {
    TLightDepthMaterialSource *source = LightSource();
    return source ? source->Light() : nullptr;
}

void TVelmoraRenderPassLightDepth::SetLight(fmx::TLight *value) {
    TLightDepthMaterialSource *source = LightSource();
    if (!source)
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    if (fmx::TLight *old = source->Light(); old && old != value)
        old->RemoveFreeNotification(this);
    source->SetLight(value);
    if (value) {
        value->FreeNotification(this);
        FToldNoLight = false;
    }
}

bool TVelmoraRenderPassLightDepth::GetEnabled() const {
    if (!FEnabled)
        return false;
    if (Light())
        return true;
    if (!FToldNoLight && !Designing()) {
        FToldNoLight = true;
        fmx::Log::d(NoLightText());
    }
    return false;
}

void TVelmoraRenderPassLightDepth::Notification(fmx::TComponent *component, fmx::TOperation operation) {
    TVelmoraRenderPassCustomDepth::Notification(component, operation);
    if (operation == fmx::opRemove)
        if (TLightDepthMaterialSource *source = LightSource();
            source && source->Light() && static_cast<fmx::TComponent *>(source->Light()) == component)
            source->SetLight(nullptr);
}

void TVelmoraRenderPassLightDepth::PublishProperties(fmx::TPropertyPublisher<TVelmoraRenderPassLightDepth> &p) {
    using C = TVelmoraRenderPassLightDepth;
    // A reference by name: a scene read back finds its light again.
    p.Class<fmx::TLight>("Light", &C::Light, &C::SetLight);
}

fmx::TMatrix3D TVelmoraRenderPassLightDepth::GetViewMatrix(fmx::TContext3D *) {
    fmx::TLight *light = Light();
    if (!light) {
        if (Designing())
            return fmx::TMatrix3D::Identity;
        throw sys::Exception(NoLightText());
    }
    const fmx::TPoint3D eye = light->AbsolutePosition();
    const bool along = light->LightType() == fmx::TLightType::Directional ||
                       light->LightType() == fmx::TLightType::Spot;
    const fmx::TPoint3D axis = light->GetLightDescription().Direction;
    fmx::TPoint3D direction = along ? axis : fmx::TPoint3D(0, 0, 0) - eye;
    if (!UsableDirection(direction)) {
        // A light standing at the point it would look at (a new light stands at the origin) looks down its
        // own axis; one whose axis is gone as well (scaled to nothing) down the unturned one.
        direction = UsableDirection(axis) ? axis : fmx::TPoint3D(0, 0, 1);
        return fmx::TMatrix3D::CreateLookAtDirRH(eye, direction, LightUp(direction));
    }
    const fmx::TPoint3D up = LightUp(direction);
    return along ? fmx::TMatrix3D::CreateLookAtDirRH(eye, direction, up)
                 : fmx::TMatrix3D::CreateLookAtRH(eye, fmx::TPoint3D(0, 0, 0), up);
}

// ---- shadow map ------------------------------------------------------------------------------------------

TVelmoraRenderPassSMStoreDepth::TVelmoraRenderPassSMStoreDepth(fmx::TComponent *owner, std::string id)
    : TVelmoraRenderPassLightDepth(owner, std::move(id), false) {
    Preset();
}

TVelmoraRenderPassMaterialSource *TVelmoraRenderPassSMStoreDepth::CreateMaterialSource() {
    FSource = std::make_unique<TSMStoreDepthMaterialSource>(this);
    return FSource.get();
}

} // namespace velmora
