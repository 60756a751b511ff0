/*
 * Draws the scene from a light into a map of depth and squared depth, from which a material can
 * estimate how much light reaches a point. The pass creates the material source, the source
 * creates the material, and the material registers its shaders by the time it is first applied.
 * Around the drawing, the begin step switches depth testing on and sets the matrices, and the end
 * step switches it off again.
 */
#include "lib/rendering/Velmora.Controller.Passes.VSMStoreDepth.h"

namespace velmora {

namespace {

// Dividing by w gives a depth from -1 to 1, which is moved to 0 to 1: 0.5 becomes 0.75. The second
// output adds a quarter of the squared slopes, so a tilted surface keeps some variance and shadows
// itself less. With d = 0.75, dx = 0.02 and dy = 0 it is 0.5625 + 0.0001 = 0.5626.
const char *const kPixel = "in vec4 v_Position;\r\n"
                           "layout(location = 0) out vec2 o_FragColor;\r\n"
                           "void main() {\r\n"
                           "    float d = v_Position.z / v_Position.w;\r\n"
                           "    d = d * 0.5 + 0.5;\r\n"
                           "    float dx = dFdx(d);\r\n"
                           "    float dy = dFdy(d);\r\n"
                           "    o_FragColor = vec2(d, d * d + 0.25 * (dx * dx + dy * dy));\r\n"
                           "}\r\n";

} // namespace

void TVSMStoreDepthMaterial::DoInitialize() {
    FVertexShader =
        Register("VSMStoredepth.fvs", fmx::TContextShaderKind::VertexShader, ClipPositionVertexBody,
                 {{"ModelViewProjMatrix", fmx::shadervariablekind::Matrix, 0, 4}, ViewProjectionVariable});
    FPixelShader = Register("VSMStoredepth.fps", fmx::TContextShaderKind::PixelShader, kPixel, {});
}

void TVSMStoreDepthMaterial::DoApply(fmx::TContext3D &context) {
    // The vertex shader stands for the pair, since DoInitialize registers both together.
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

void TVelmoraRenderPassVSMStoreDepth::Preset() {
    TVelmoraRenderPassLightDepth::Preset();
    // Where the light sees no surface the map holds the far plane's moments (1, 1): nothing there shadows,
    // also once a blur has mixed it with the surfaces beside it.
    FDefaultColor = 0xFFFFFFFF;
}

// The source has to derive from TLightDepthMaterialSource: the base class finds its light through
// that cast, and with another type SetLight would raise and the pass would count as disabled.
// FSource owns the object; the caller gets a plain pointer.
TVelmoraRenderPassMaterialSource *TVelmoraRenderPassVSMStoreDepth::CreateMaterialSource() {
    FSource = std::make_unique<TVSMStoreDepthMaterialSource>(this);
    return FSource.get();
}

void TVelmoraRenderPassVSMStoreDepth::DoOnBeginRenderPassSetup(int count, TRenderPass *pass) {
    TVelmoraRenderPassLightDepth::DoOnBeginRenderPassSetup(count, pass);
    fmx::TContext3D *context = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!context)
        return;
    // Raised at each set-up and ahead of SetupMatrices, since the light can move between two maps.
    FRecalcViewMatrix = true;
    context->SetContextState(fmx::TContextState::csColorWriteOn);
    context->SetContextState(fmx::TContextState::csFrontFace);
    context->SetContextState(fmx::TContextState::csZWriteOn);
    context->SetContextState(fmx::TContextState::csZTestOn);
    SetupMatrices(context);
}

void TVelmoraRenderPassVSMStoreDepth::DoOnEndRenderPassSetup(int count, TRenderPass *pass) {
    // The depth states are undone before the base class ends its own set-up, the reverse of the
    // order in the begin step. The base class is called even without a context.
    if (fmx::TContext3D *context = FRenderer ? FRenderer->SharedContext() : nullptr) {
        context->SetContextState(fmx::TContextState::csZWriteOff);
        context->SetContextState(fmx::TContextState::csZTestOff);
        context->SetContextState(fmx::TContextState::csFrontFace);
    }
    TVelmoraRenderPassLightDepth::DoOnEndRenderPassSetup(count, pass);
}

} // namespace velmora
