#include "platform/fmx/gfx/MaterialSources.h"

#include "platform/fmx/core/PropertyInfo.h"
#include "platform/fmx/gfx/Context3D.h"

#include <string>

namespace fmx {
namespace {

const char *kVertexShader = "#version 430\n"
                            "in vec3 a_Position;\n"
                            "uniform mat4 _MVPMatrix;\n"
                            "void main() { gl_Position = _MVPMatrix * vec4(a_Position, 1.0); }\n";

const char *kPixelShader = "#version 430\n"
                           "uniform vec4 _Color;\n"
                           "out vec4 fragColor;\n"
                           "void main() { fragColor = _Color; }\n";

} // namespace

TColorMaterial::TColorMaterial() {
    namespace kind = shadervariablekind;
    FVertexShader = TShaderManager::RegisterGLSLShaderOnce(
        VertexShaderName, TContextShaderKind::VertexShader, kVertexShader,
        {TContextShaderVariable("MVPMatrix", kind::Matrix, 0, 1)});
    FPixelShader =
        TShaderManager::RegisterGLSLShaderOnce(PixelShaderName, TContextShaderKind::PixelShader, kPixelShader,
                                               {TContextShaderVariable("Color", kind::Vector, 0, 1)});
}

void TColorMaterial::DoApply(TContext3D &context) {
    context.SetShaders(FVertexShader, FPixelShader);
    context.SetShaderVariable("MVPMatrix", context.CurrentModelViewProjectionMatrix());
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
