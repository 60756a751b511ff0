/*
 * Supplies a material source whose material starts with vertex colour on and, after each inherited
 * shader setup, puts the matching defines back on that stage's node.
 */
#include "lib/materials/Velmora.Material.VertexColor.h"

#include "platform/fmx/core/ClassRegistry.h"

namespace velmora {

namespace {
// Shared by both stages, so the vertex and fragment nodes get the same define changes.
void ForceVertexColor(TVelmoraNodeBuilder &builder) {
    builder.AddDefine("USE_VERTEXCOLOR");
    builder.AddDefine("LIGHTING");
    builder.RemoveDefine("USE_TEXTURE");
    builder.RemoveDefine("USE_TEXTURE0");
}
} // namespace

TVelmoraVertexColorMaterial::TVelmoraVertexColorMaterial(TVelmoraDefaultMaterialSource *source)
    : TVelmoraDefaultMaterial(source) {
    SetSwitches(true, true, false, false);
    SetUseVertexColor(true);
}

void TVelmoraVertexColorMaterial::DoSetupVertexShader() {
    TVelmoraDefaultMaterial::DoSetupVertexShader();
    ForceVertexColor(*FVSNode);
}

void TVelmoraVertexColorMaterial::DoSetupFragmentShader() {
    TVelmoraDefaultMaterial::DoSetupFragmentShader();
    ForceVertexColor(*FFSNode);
}

TVelmoraVertexColorMaterialSource::TVelmoraVertexColorMaterialSource(fmx::TComponent *owner)
    : TVelmoraDefaultMaterialSource(owner, TLateConstruct{}) {
    // Runs here, not in the base constructor, because a virtual call made there would not reach
    // this class's CreateMaterial override.
    Construct();
}

std::unique_ptr<fmx::TMaterial> TVelmoraVertexColorMaterialSource::CreateMaterial() {
    return std::make_unique<TVelmoraVertexColorMaterial>(this);
}

void TVelmoraVertexColorMaterialSource::PublishProperties(
    fmx::TPropertyPublisher<TVelmoraVertexColorMaterialSource> &p) {
    PublishSwitches(p, false);
}

// Registers the source class only; the material itself is made through CreateMaterial.
void InitializeMaterialVertexColor() {
    fmx::RegisterClass(TVelmoraVertexColorMaterialSource::StaticClass());
}

} // namespace velmora
