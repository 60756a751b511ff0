#include "platform/fmx/gfx/MaterialSources.h"

#include "platform/fmx/core/PropertyInfo.h"
#include "platform/fmx/gfx/Context3D.h"

#include <string>

namespace fmx {
namespace {

// An instanced draw hands each instance's model matrix on in a_ModelMatrix; the first instance is the draw's
// own place. Every instance, the first too, goes through the same products, so an instance lands on the very
// pixels the same object drawn by itself covers. The position is the product every surface program of the
// framework computes, declared invariant: drawn as a layer over another program's surface, it stands at
// exactly that surface's depth.
const char *kVertexShader = "#version 430\n"
                            "in vec3 a_Position;\n"
                            "in mat4 a_ModelMatrix;\n"
                            "uniform mat4 _ModelMatrix;\n"
                            "uniform mat4 _ViewMatrix;\n"
                            "uniform mat4 _ProjectionMatrix;\n"
                            "invariant gl_Position;\n"
                            "void main() {\n"
                            "    mat4 model = (gl_InstanceID == 0) ? _ModelMatrix : a_ModelMatrix;\n"
                            "    gl_Position = _ProjectionMatrix * (_ViewMatrix * (model * vec4(a_Position, 1.0)));\n"
                            "}\n";

const char *kPixelShader = "#version 430\n"
                           "uniform vec4 _Color;\n"
                           "out vec4 fragColor;\n"
                           "void main() { fragColor = _Color; }\n";

} // namespace

TColorMaterial::TColorMaterial() {
    namespace kind = shadervariablekind;
    FVertexShader = TShaderManager::RegisterGLSLShaderOnce(
        VertexShaderName, TContextShaderKind::VertexShader, kVertexShader,
        {TContextShaderVariable("ModelMatrix", kind::Matrix, 0, 1), TContextShaderVariable("ViewMatrix", kind::Matrix, 1, 1),
         TContextShaderVariable("ProjectionMatrix", kind::Matrix, 2, 1)});
    FPixelShader =
        TShaderManager::RegisterGLSLShaderOnce(PixelShaderName, TContextShaderKind::PixelShader, kPixelShader,
                                               {TContextShaderVariable("Color", kind::Vector, 0, 1)});
}

void TColorMaterial::DoApply(TContext3D &context) {
    context.SetShaders(FVertexShader, FPixelShader);
    context.SetShaderVariable("ModelMatrix", context.CurrentMatrix());
    context.SetShaderVariable("ViewMatrix", context.CurrentCameraMatrix());
    context.SetShaderVariable("ProjectionMatrix", context.CurrentProjectionMatrix());
    const TAlphaColorF c = TAlphaColorF::Create(FColor);
    context.SetShaderVariable("Color", std::vector<TVector3D>{TVector3D(c.R, c.G, c.B, c.A)});
}

void TColorMaterialSource::SetColor(TAlphaColor value) {
    FColor = value;
    if (auto *material = dynamic_cast<TColorMaterial *>(Material()))
        material->SetColor(value);
}

std::unique_ptr<TMaterial> TColorMaterialSource::CreateMaterial() {
    auto material = std::make_unique<TColorMaterial>();
    material->SetColor(FColor);
    return material;
}

void TColorMaterialSource::PublishProperties(TPropertyPublisher<TColorMaterialSource> &p) {
    p.Color("Color", &TColorMaterialSource::Color, &TColorMaterialSource::SetColor).SetDefault("$FF000000");
}

} // namespace fmx
