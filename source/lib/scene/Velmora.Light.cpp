/*
 * Implements a scene light that mirrors a light definition. The constructor creates a definition
 * of the light's own, attached to the owner's mesh definition if there is one, and
 * LoadFromDefinition can later point the light at another and copy its settings. FDef is the
 * definition in use, while FSelfDef stays the one created here and is the only one the destructor
 * may free.
 */
#include "lib/scene/Velmora.Light.h"

#include "lib/scene/Velmora.Mesh.h"
#include "lib/utils/Velmora.Utils.Math.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/sys/Exceptions.h"

#include <cmath>

namespace velmora {

TVelmoraLight::TVelmoraLight(fmx::TComponent *owner) : fmx::TLight(owner) {
    TMeshDef *meshDef = nullptr;
    // An owner that is no mesh, or a mesh without a definition, leaves meshDef null. A definition
    // of another type throws before anything is allocated.
    if (auto *mesh = dynamic_cast<TVelmoraMesh *>(owner); mesh && mesh->Def()) {
        meshDef = dynamic_cast<TMeshDef *>(mesh->Def());
        if (!meshDef)
            throw sys::EInvalidCast(sys::texts::SInvalidCast);
    }
    FSelfDef = new TLightDef(meshDef);
    // Only a model takes the definition over; any other is the light's to free.
    FDefIsStandalone = FSelfDef->GetModel() == nullptr;
    FDef = FSelfDef;
}

TVelmoraLight::~TVelmoraLight() {
    FDef = nullptr;
    if (FDefIsStandalone)
        delete FSelfDef;
    FSelfDef = nullptr;
}

void TVelmoraLight::LoadFromDefinition(TLightDef *def) {
    if (!def)
        return;
    // The light does not take ownership: FSelfDef is kept and def is not freed here.
    FDef = def;
    if (Name().empty())
        SetName(def->GetQualifiedComponentName());
    SetLightType(def->LightType);
    SetColor(def->Diffuse.ToAlphaColor());
    SetAmbient(def->Ambient);
    SetSpecular(def->Specular);
    FIntensity = def->Intensity;
    SetConstantAttenuation(def->ConstantAttenuation);
    SetLinearAttenuation(def->LinearAttenuation);
    SetQuadraticAttenuation(def->QuadraticAttenuation);
    Position().SetPoint(TTransformationMatrixUtils::GetTranslationFromTransformationMatrix(def->Transform()));
    SetSpotCutOff(def->SpotCutOff);
    SetSpotExponent(def->SpotExponent);
    SetQuaternion(TurnTowards(def->Direction));
}

fmx::TQuaternion3D TVelmoraLight::TurnTowards(const fmx::TPoint3D &direction) {
    // A light shines along its local z axis, the third row of its matrix: the turn is the rotation whose
    // rows are two axes across the direction and the direction itself, right-handed.
    const double length = std::sqrt(double(direction.X) * direction.X + double(direction.Y) * direction.Y +
                                    double(direction.Z) * direction.Z);
    // Written as a negated test so that NaN is caught along with zero; such a direction gives no
    // turn. The squares are summed in double, where those of finite floats cannot overflow.
    if (!(length > 0) || !std::isfinite(length))
        return fmx::TQuaternion3D::Identity;
    const double d[3] = {direction.X / length, direction.Y / length, direction.Z / length};
    // Across the direction: from the vertical, or from x when the direction is (nearly) vertical.
    const double up[3] = {std::fabs(d[1]) > 0.99 ? 1.0 : 0.0, std::fabs(d[1]) > 0.99 ? 0.0 : 1.0, 0.0};
    const auto cross = [](const double a[3], const double b[3], double r[3]) {
        r[0] = a[1] * b[2] - a[2] * b[1];
        r[1] = a[2] * b[0] - a[0] * b[2];
        r[2] = a[0] * b[1] - a[1] * b[0];
    };
    double x[3], y[3];
    cross(up, d, x);
    // Never near zero: up and d are at least about 8 degrees apart, so the length is at least 0.14
    // and the division holds.
    const double xl = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (double &c : x)
        c /= xl;
    // Needs no scaling, as d and x are perpendicular unit vectors. Direction (0, 0, 1) gives x =
    // (1, 0, 0) and y = (0, 1, 0), the identity; (0, -1, 0) gives x = (0, 0, -1) and y = (1, 0,
    // 0).
    cross(d, x, y); // x cross y = d
    fmx::TMatrix3D m = fmx::TMatrix3D::Identity;
    m.m11 = float(x[0]), m.m12 = float(x[1]), m.m13 = float(x[2]);
    m.m21 = float(y[0]), m.m22 = float(y[1]), m.m23 = float(y[2]);
    m.m31 = float(d[0]), m.m32 = float(d[1]), m.m33 = float(d[2]);
    return fmx::TQuaternion3D::Create(m);
}

void TVelmoraLight::PublishProperties(fmx::TPropertyPublisher<TVelmoraLight> &p) {
    using L = TVelmoraLight;
    p.FloatRecord<fmx::TAlphaColorF>("Ambient", &L::GetAmbient, &L::SetAmbient);
    p.FloatRecord<fmx::TAlphaColorF>("Specular", &L::GetSpecular, &L::SetSpecular);
    p.Float("Intensity", &L::Intensity, &L::SetIntensity);
    p.Float("ConstantAttenuation", &L::ConstantAttenuation, &L::SetConstantAttenuation);
    p.Float("LinearAttenuation", &L::LinearAttenuation, &L::SetLinearAttenuation);
    p.Float("QuadraticAttenuation", &L::QuadraticAttenuation, &L::SetQuadraticAttenuation);
}

// Paired with FinalizeLightModule, which must name the same class.
void InitializeLightModule() {
    fmx::RegisterClass(TVelmoraLight::StaticClass());
}

void FinalizeLightModule() {
    fmx::UnRegisterClass(TVelmoraLight::StaticClass());
}

} // namespace velmora
