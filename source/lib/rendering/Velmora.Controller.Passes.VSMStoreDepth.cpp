#include "lib/rendering/Velmora.Controller.Passes.VSMStoreDepth.h"

namespace velmora {

namespace {

const char *const kVertex = "#version 430\r\n\r\n"
                            "in vec3 a_Position;\r\n"
                            "uniform mat4 _ModelViewProjMatrix;\r\n"
                            "out vec4 v_Position;\r\n"
                            "void main() {\r\n"
                            "    v_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\r\n"
                            "    gl_Position = v_Position;\r\n"
                            "}\r\n";

const char *const kPixel = "#version 430\r\n\r\n"
                           "in vec4 v_Position;\r\n"
                           "layout(location = 0) out vec2 o_FragColor;\r\n"
                           "void main() {\r\n"
                           "    float d = v_Position.z / v_Position.w;\r\n"
                           "    d = d * 0.5 + 0.5;\r\n"
                           "    float dx = dFdx(d);\r\n"
                           "    float dy = dFdy(d);\r\n"
                           "    o_FragColor = vec2(d, d * d + 0.25 * (dx * dx + dy * dy));\r\n"
                           "}\r\n";

sys::TBytes Ascii(const char *text) {
    const std::string s(text);
    return sys::TBytes(s.begin(), s.end());
}

} // namespace

void TVSMStoreDepthMaterial::DoInitialize() {
    using K = fmx::TContextShaderKind;
    FVertexShader = fmx::TShaderManager::RegisterShaderFromData(
        "VSMStoredepth.fvs", K::VertexShader,
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, Ascii(kVertex),
                                   {{"ModelViewProjMatrix", fmx::shadervariablekind::Matrix, 0, 4}})});
    FPixelShader = fmx::TShaderManager::RegisterShaderFromData(
        "VSMStoredepth.fps", K::PixelShader,
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, Ascii(kPixel), {})});
}

void TVSMStoreDepthMaterial::DoApply(fmx::TContext3D &context) {
    if (!FVertexShader)
        DoInitialize();
    context.SetShaders(FVertexShader, FPixelShader);
    ApplyCommon(context);
}

std::unique_ptr<fmx::TMaterial> TVSMStoreDepthMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return std::make_unique<TVSMStoreDepthMaterial>(this);
}

TVelmoraRenderPassVSMStoreDepth::TVelmoraRenderPassVSMStoreDepth(fmx::TComponent *owner, std::string id)
    : TVelmoraRenderPassLightDepth(owner, std::move(id), false) {
    Preset();
}

TVelmoraRenderPassMaterialSource *TVelmoraRenderPassVSMStoreDepth::CreateMaterialSource() {
    FSource = std::make_unique<TVSMStoreDepthMaterialSource>(this);
    return FSource.get();
}

void TVelmoraRenderPassVSMStoreDepth::DoOnBeginRenderPassSetup(int count, TRenderPass *pass) {
    TVelmoraRenderPassLightDepth::DoOnBeginRenderPassSetup(count, pass);
    fmx::TContext3D *context = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!context)
        return;
    FRecalcViewMatrix = true;
    context->SetContextState(fmx::TContextState::csColorWriteOn);
    context->SetContextState(fmx::TContextState::csFrontFace);
    context->SetContextState(fmx::TContextState::csZWriteOn);
    context->SetContextState(fmx::TContextState::csZTestOn);
    SetupMatrices(context);
}

void TVelmoraRenderPassVSMStoreDepth::DoOnEndRenderPassSetup(int count, TRenderPass *pass) {
    if (fmx::TContext3D *context = FRenderer ? FRenderer->SharedContext() : nullptr) {
        context->SetContextState(fmx::TContextState::csZWriteOff);
        context->SetContextState(fmx::TContextState::csZTestOff);
        context->SetContextState(fmx::TContextState::csFrontFace);
    }
    TVelmoraRenderPassLightDepth::DoOnEndRenderPassSetup(count, pass);
}

} // namespace velmora
