#include "lib/rendering/Velmora.Controller.Passes.SMStoreDepth.h"

#include "platform/sys/Exceptions.h"

namespace velmora {

std::unique_ptr<fmx::TMaterial> TSMStoreDepthMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return std::make_unique<TSMStoreDepthMaterial>(this);
}

// ---- light passes ----------------------------------------------------------------------------------------

void TVelmoraRenderPassLightDepth::Preset() {
    TVelmoraRenderPassCustomDepth::Preset();
    FType = TRenderPassType::Pre;
    FOverwriteViewportSize = true;
    SetViewportSize(fmx::TPoint(1024, 1024));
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
    if (value)
        value->FreeNotification(this);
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
    const fmx::TPoint3D up(0, -1, 0);
    switch (light->LightType()) {
    case fmx::TLightType::Directional:
    case fmx::TLightType::Spot:
        return fmx::TMatrix3D::CreateLookAtDirRH(eye, light->GetLightDescription().Direction, up);
    default:
        return fmx::TMatrix3D::CreateLookAtRH(eye, fmx::TPoint3D(0, 0, 0), up);
    }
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
