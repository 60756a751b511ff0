/*
 * Builds a Blinn-Phong preset of the default material whose two shader stages carry the same extra
 * defines for normal mapping and displacement. The source creates the material and publishes the
 * displacement vector as four separate floats. Both classes pair a public constructor with a late
 * one that leaves the setup calls to its caller.
 */
#include "lib/materials/Velmora.Material.NormalMap.h"

#include "platform/fmx/core/ClassRegistry.h"

namespace velmora {

namespace {
void AddNormalMapDefines(TVelmoraNodeBuilder &builder) {
    for (const char *name : {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP"})
        builder.AddDefine(name);
}
} // namespace

TVelmoraNormalMapMaterial::TVelmoraNormalMapMaterial(TVelmoraDefaultMaterialSource *source)
    : TVelmoraNormalMapMaterial(source, TLateInitialize{}) {
    // Virtual calls made during the base constructor would miss this class's shader overrides, so
    // initialization waits until the base is built.
    DoInitialize();
    Configure();
}

TVelmoraNormalMapMaterial::TVelmoraNormalMapMaterial(TVelmoraDefaultMaterialSource *source, TLateInitialize late)
    : TVelmoraDefaultMaterial(source, nullptr, late) {}

void TVelmoraNormalMapMaterial::Configure() {
    SetShadingModel(TVelmoraShadingModel::smBlinnPhong);
    SetSwitches(true, true, true, true);
}

void TVelmoraNormalMapMaterial::DoCreateVertexShader() {
    TVelmoraDefaultMaterial::DoCreateVertexShader();
    // The inherited call comes first because the builder is dereferenced here.
    AddNormalMapDefines(*FVSNode);
}

void TVelmoraNormalMapMaterial::DoCreateFragmentShader() {
    TVelmoraDefaultMaterial::DoCreateFragmentShader();
    AddNormalMapDefines(*FFSNode);
}

TVelmoraNormalMapMaterialSource::TVelmoraNormalMapMaterialSource(fmx::TComponent *owner)
    : TVelmoraNormalMapMaterialSource(owner, TLateConstruct{}) {
    Construct();
}

TVelmoraNormalMapMaterialSource::TVelmoraNormalMapMaterialSource(fmx::TComponent *owner, TLateConstruct late)
    : TVelmoraDefaultMaterialSource(owner, late) {}

std::unique_ptr<fmx::TMaterial> TVelmoraNormalMapMaterialSource::CreateMaterial() {
    return std::make_unique<TVelmoraNormalMapMaterial>(this);
}

namespace {
// Any index outside 0 to 2 selects W, so a bad index is not rejected.
float &Part(fmx::TVector3D &v, int index) {
    switch (index) {
    case 0:
        return v.X;
    case 1:
        return v.Y;
    case 2:
        return v.Z;
    default:
        return v.W;
    }
}
} // namespace

float TVelmoraNormalMapMaterialSource::GetDisplacementPart(int index) {
    fmx::TVector3D v = GetDisplacement();
    return Part(v, index);
}

void TVelmoraNormalMapMaterialSource::SetDisplacementPart(int index, float value) {
    // Changes one part of a copy and hands back the whole vector: index 3 with value 2 turns (1,
    // 0, 0, 1) into (1, 0, 0, 2).
    fmx::TVector3D v = GetDisplacement();
    Part(v, index) = value;
    SetDisplacement(v);
}

void TVelmoraNormalMapMaterialSource::PublishProperties(fmx::TPropertyPublisher<TVelmoraNormalMapMaterialSource> &p) {
    using S = TVelmoraNormalMapMaterialSource;
    PublishSwitches(p, true);
    const char *names[] = {"DisplacementX", "DisplacementY", "DisplacementZ", "DisplacementDir"};
    // The accessors capture the index by value, since they may run after the loop ends.
    for (int i = 0; i < 4; ++i)
        p.Float(
            names[i], [i](const S &s) { return const_cast<S &>(s).GetDisplacementPart(i); },
            [i](S &s, float v) { s.SetDisplacementPart(i, v); });
}

void InitializeMaterialNormalMap() {
    fmx::RegisterClass(TVelmoraNormalMapMaterialSource::StaticClass());
}

} // namespace velmora
