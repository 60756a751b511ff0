/*
 * Blurs a texture by drawing a rectangle with generated GLSL shaders, one for each axis. A pass
 * owns a material source, which makes the material, and the pass's blur settings live in that
 * material. At the start of an iteration the pass sets the context states, hands the iteration
 * number to the source and, in ping-pong mode, copies what it has drawn so far; DoApply then
 * chooses the direction and the texture to read from these. The VSM pass reuses all this with its
 * own material, a fixed size and a two-channel float target.
 */
#include "lib/rendering/Velmora.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Velmora.Controller.Passes.CustomDepth.h"

#include "lib/rendering/Velmora.Viewport.h"
#include "platform/fmx/core/Messaging.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"

#include <algorithm>
#include <array>
#include <utility>

namespace velmora {

namespace {

// Offsets -8 .. +10 in steps of 1 / Width. Offset +1 carries the outermost weight and +2 .. +10 repeat
// 0 .. -8, so the kernel reaches ten steps one way and eight the other.
constexpr std::array<std::pair<int, const char *>, 19> kKernel{{
    {-8, "0.0388725400"}, {-7, "0.0431734808"}, {-6, "0.0473619401"}, {-5, "0.0513192490"},
    {-4, "0.0549249202"}, {-3, "0.0580626540"}, {-2, "0.0606265292"}, {-1, "0.0625268966"},
    {0, "0.0636955872"},  {1, "0.0388725400"},  {2, "0.0636955872"},  {3, "0.0625268966"},
    {4, "0.0606265292"},  {5, "0.0580626540"},  {6, "0.0549249202"},  {7, "0.0513192490"},
    {8, "0.0473619401"},  {9, "0.0431734808"},  {10, "0.0388725400"},
}};

// GLSL allows nothing but white space and comments ahead of #version, so this string has to come
// first in each shader text.
const char *const kVersion = "#version 430\r\n\r\n";

const char *const kVertexBody = "in vec3 a_Position;\r\n"
                                "in vec2 a_TexCoord0;\r\n"
                                "uniform mat4 _ModelViewProjMatrix;\r\n"
                                "out vec4 v_Position;\r\n"
                                "out vec4 TEX0;\r\n"
                                "void main() {\r\n"
                                "    v_Position = vec4(a_Position, 1.0);\r\n"
                                "    TEX0 = vec4(a_TexCoord0.xy, 0.0, 1.0);\r\n"
                                "    gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\r\n"
                                "}\r\n";

// The uniforms are called _Input and _Width in the text but are registered and set as Input and
// Width, and the vertex shader's matrix follows the same pattern. Renaming one means changing the
// text, the variable list and the call in DoApply together.
const char *const kPixelHeader = "uniform sampler2D _Input;\r\n"
                                 "uniform float _Width;\r\n"
                                 "in vec4 v_Position;\r\n"
                                 "in vec4 TEX0;\r\n"
                                 "layout(location = 0) out vec4 o_FragColor;\r\n";

// BlurBody calls tex2D, and GLSL needs a function declared before its first use, so these wrappers
// go ahead of the body.
const char *const kLookups = "vec4 tex2D(sampler2D s, vec2 t) { return texture(s, t); }\r\n"
                             "vec4 tex2DProj(sampler2D s, vec4 t) { return textureProj(s, t); }\r\n"
                             "vec4 tex3d(sampler3D s, vec3 t) { return texture(s, t); }\r\n"
                             "vec4 texCube(samplerCube s, vec3 t) { return texture(s, t); }\r\n";

std::string BlurBody(bool vertical) {
    // The taps stay on the input's outer texel centres: past them a linear lookup would blend in what lies
    // beyond the edge (a light's map has a border colour there), and a blur repeats the edge texels instead.
    std::string body = "void main() {\r\n    vec4 sum = vec4(0.0);\r\n"
                       "    vec2 lo = 0.5 / vec2(textureSize(_Input, 0));\r\n"
                       "    vec2 hi = 1.0 - lo;\r\n";
    // The loop is unrolled into one line of shader code per tap. The 19 weights add up to 1 within
    // rounding, so the sum needs no division and an evenly coloured area keeps its brightness; a
    // change to one weight has to be balanced in the others.
    for (const auto &[offset, weight] : kKernel) {
        // Offset -8 becomes "-8.0 / _Width", added to y for the vertical shader and to x for the
        // horizontal one.
        const std::string step = sys::Format("%d.0 / _Width", offset);
        const std::string at = vertical ? "vec2(TEX0.x, TEX0.y + " + step + ")"
                                        : "vec2(TEX0.x + " + step + ", TEX0.y)";
        body += std::string("    sum += ") + weight + " * tex2D(_Input, clamp(" + at + ", lo, hi));\r\n";
    }
    return body + "    o_FragColor = sum;\r\n}\r\n";
}

fmx::TContextShader *Register(const std::string &name, fmx::TContextShaderKind kind, const std::string &text,
                              std::vector<fmx::TContextShaderVariable> variables) {
    // The source is handed over as the characters of the string alone, with no terminating zero.
    return fmx::TShaderManager::RegisterShaderFromData(
        name, kind,
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, sys::TBytes(text.begin(), text.end()),
                                   std::move(variables))});
}

} // namespace

// ---- material --------------------------------------------------------------------------------------------

void TBlurMaterial::DoInitialize() {
    using K = fmx::TContextShaderKind;
    namespace kind = fmx::shadervariablekind;
    FVertexShader = Register("blur.fvs", K::VertexShader, std::string(kVersion) + kVertexBody,
                             {{"ModelViewProjMatrix", kind::Matrix, 0, 4}});
    const std::vector<fmx::TContextShaderVariable> inputs{{"Input", kind::Texture, 0, 0},
                                                          {"Width", kind::Float, 1, 1}};
    const std::string head = std::string(kVersion) + kPixelHeader + kLookups;
    // Both directions are registered together, since ping-pong mode switches between them from one
    // iteration to the next. They share the vertex shader and the variable list.
    FPixelShader = Register("blurh.fps", K::PixelShader, head + BlurBody(false), inputs);
    FPixelShader2 = Register("blurv.fps", K::PixelShader, head + BlurBody(true), inputs);
}

void TBlurMaterial::DoApply(fmx::TContext3D &context) {
    // Testing the vertex shader is enough, as DoInitialize sets all three shaders in one go.
    if (!FVertexShader)
        DoInitialize();
    TVelmoraRenderPassController *pass = FSource ? FSource->OwnerPass() : nullptr;
    auto *blurPass = dynamic_cast<TVelmoraRenderPassBlur *>(pass);
    auto *source = dynamic_cast<TBlurMaterialSource *>(FSource);
    bool vertical = FBlurMode == TPassBlurMode::Vertical;
    // In ping-pong mode the iteration number overrules BlurMode: 0 blurs horizontally, 1
    // vertically, 2 horizontally again. Outside that mode, or when the owner is not a blur pass,
    // BlurMode decides.
    if (blurPass && blurPass->PingPongMode() && source)
        vertical = source->Iteration() % 2 != 0;
    context.SetShaders(FVertexShader, vertical ? FPixelShader2 : FPixelShader);
    if (pass)
        if (auto *gl = dynamic_cast<TCustomContextOpenGL *>(&context))
            gl->SetShaderVariable("ModelViewProjMatrix", pass->GetCurrentModelViewProjectionMatrix(), true);
    TVelmoraRenderPassController *input = FSource ? FSource->InputPass() : nullptr;
    // Without an input pass the blur reads the picture drawn before it, never the target it draws into.
    FInputTexture = input ? input->GetOutputTexture() : GetPreviousRenderTexture(&context);
    if (!FInputTexture) {
        // While designing, a pass without an input is tolerated: the method leaves with Input and
        // Width not set. At run time the same state raises an exception.
        if (pass && pass->ComponentState().Contains(fmx::csDesigning))
            return;
        throw sys::Exception("blur pass - input texture empty");
    }
    // A later ping-pong iteration blurs what the one before it drew.
    fmx::TTexture *read = blurPass && blurPass->PingPongMode() && blurPass->PingPongInput()
                              ? blurPass->PingPongInput()
                              : FInputTexture;
    context.SetShaderVariable("Input", read);
    // The step follows BlurMode and the input, also when ping-pong alternates the direction.
    const float extent = static_cast<float>(FBlurMode == TPassBlurMode::Horizontal ? FInputTexture->Width()
                                                                                   : FInputTexture->Height());
    // A larger BlurAmount gives a smaller Width and so wider steps. For an input 1024 texels
    // across, an amount of 2 gives 512, a step of 1/512 of the texture or two texels, and the tap
    // at offset -8 lies 16 texels away.
    context.SetShaderVariable("Width", std::vector<fmx::TVector3D>{fmx::TVector3D(extent / FBlurAmount, 0, 0, 0)});
}

// ---- material sources ------------------------------------------------------------------------------------

TBlurMaterialSource::TBlurMaterialSource(TVelmoraRenderPassController *ownerPass)
    : TVelmoraRenderPassMaterialSource(ownerPass) {
    // The handler captures this object, so the subscription must not outlive it; the id is kept
    // for the destructor to end it.
    FContextResetOvrId = fmx::TMessageManager::DefaultManager().SubscribeToMessage<fmx::TContextResetMessage>(
        [this](const fmx::TPersistent *, const fmx::TMessageBase &) { DoPassesChanged(this); });
}

TBlurMaterialSource::~TBlurMaterialSource() {
    fmx::TMessageManager::DefaultManager().Unsubscribe(FContextResetOvrId);
}

TBlurMaterial *TBlurMaterialSource::BlurMaterial() {
    // Null if the material is not a TBlurMaterial, which the callers here have to allow for.
    return dynamic_cast<TBlurMaterial *>(Material());
}

std::unique_ptr<fmx::TMaterial> TBlurMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return std::make_unique<TBlurMaterial>(this);
}

void TBlurMaterialSource::DoPassesChanged(void *) {
    // After a context reset the material is given the texture the input pass holds now. Without an
    // input pass there is nothing to hand over, and DoApply asks for the previous picture at each
    // draw.
    if (FInputPass)
        if (TBlurMaterial *material = BlurMaterial())
            material->SetInputTexture(FInputPass->GetOutputTexture());
}

std::unique_ptr<fmx::TMaterial> TVSMBlurMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return std::make_unique<TVSMBlurMaterial>(this);
}

// ---- passes ----------------------------------------------------------------------------------------------

TVelmoraRenderPassBlur::TVelmoraRenderPassBlur(fmx::TComponent *owner, std::string id, bool preset)
    : TVelmoraRenderPassController(owner, std::move(id), false) {
    // A derived class with its own CreateMaterialSource passes false and calls Preset itself,
    // because calls made while a base constructor runs do not reach the derived class's overrides.
    if (preset)
        Preset();
}

TVelmoraRenderPassBlur::~TVelmoraRenderPassBlur() {
    // FShader refers to the object FSource owns, and FPingPongInput to the texture inside
    // FPingPongCopy, so each plain pointer is cleared before its owner lets go.
    FShader = nullptr;
    FSource.reset();
    FPingPongInput = nullptr;
    FPingPongCopy.reset();
}

void TVelmoraRenderPassBlur::PublishProperties(fmx::TPropertyPublisher<TVelmoraRenderPassBlur> &p) {
    using C = TVelmoraRenderPassBlur;
    static const fmx::TEnumInfo mode{"TPassBlurMode", {"Horizontal", "Vertical"}};
    p.Enumeration("BlurMode", mode, &C::BlurMode, &C::SetBlurMode);
    p.Float("BlurAmount", &C::BlurAmount, &C::SetBlurAmount);
    p.Boolean("PingPongMode", &C::PingPongMode, &C::SetPingPongMode);
    // The pass whose output is blurred, by name: a scene read back blurs the same map. Without one the
    // blur reads the picture drawn before it, and nothing is written.
    p.Class<TVelmoraRenderPassController>("InputPass", &C::GetInputPass, &C::SetInputPass);
}

void TVelmoraRenderPassBlur::Preset() {
    // The base values go in first so that the assignments below replace them.
    TVelmoraRenderPassController::Preset();
    FType = TRenderPassType::Post;
    FMethod = TRenderPassMethod::RectToFBO;
    FRendererFlags = RendererFlagBit(TRendererFlag::IgnoreRenderTargets) |
                     RendererFlagBit(TRendererFlag::IgnoreCompositeCtrl);
    // The source has to exist before BlurMode or BlurAmount is set, since their setters drop the
    // value when there is no material.
    FShader = CreateMaterialSource();
    // Two ping-pong iterations blur once along each axis. That costs 19 + 19 = 38 lookups a pixel,
    // where a single square kernel would need 19 x 19 = 361.
    FIterations = 2;
    FPingPongMode = true;
    // The renderer is made again with this pass's flags.
    DoSetupTextures();
}

TVelmoraRenderPassMaterialSource *TVelmoraRenderPassBlur::CreateMaterialSource() {
    // FSource keeps ownership and the caller only borrows the pointer. A second call frees the
    // earlier source, so FShader must be given the new one, as Preset does.
    FSource = std::make_unique<TBlurMaterialSource>(this);
    return FSource.get();
}

TBlurMaterial *TVelmoraRenderPassBlur::Material() const {
    return FSource ? FSource->BlurMaterial() : nullptr;
}

TPassBlurMode TVelmoraRenderPassBlur::BlurMode() const {
    TBlurMaterial *material = Material();
    return material ? material->FBlurMode : TPassBlurMode::Horizontal;
}

void TVelmoraRenderPassBlur::SetBlurMode(TPassBlurMode value) {
    if (TBlurMaterial *material = Material())
        material->FBlurMode = value;
}

float TVelmoraRenderPassBlur::BlurAmount() const {
    TBlurMaterial *material = Material();
    return material ? material->FBlurAmount : 0.0f;
}

void TVelmoraRenderPassBlur::SetBlurAmount(float value) {
    if (TBlurMaterial *material = Material())
        material->FBlurAmount = value;
}

void TVelmoraRenderPassBlur::DoOnBeginRenderPassSetup(int count, TRenderPass *pass) {
    TVelmoraRenderPassController::DoOnBeginRenderPassSetup(count, pass);
    fmx::TContext3D *context = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!context)
        return;
    context->SetContextState(fmx::TContextState::csColorWriteOn);
    // With depth testing and depth writing off, the rectangle is drawn whatever depth is stored,
    // and leaves that depth unchanged.
    context->SetContextState(fmx::TContextState::csZTestOff);
    context->SetContextState(fmx::TContextState::csZWriteOff);
    context->SetContextState(fmx::TContextState::csFrontFace);
    if (FViewport)
        if (fmx::TCamera *camera = FViewport->GetCurrentCamera())
            context->SetCameraMatrix(camera->CameraMatrix());
    // DoApply reads this number to choose the direction, so it must be set before the rectangle is
    // drawn.
    if (FSource)
        FSource->SetIteration(count);
    // Iteration 0 has nothing of its own to read, so the pointer stays null and DoApply takes the
    // input texture. Later ones read a copy, because OpenGL leaves the result undefined when a
    // texture is sampled while it is being drawn into.
    FPingPongInput = FPingPongMode && count > 0 ? CopyOutput() : nullptr;
}

fmx::TTexture *TVelmoraRenderPassBlur::CopyOutput() {
    TVelmoraTextureBitmap *output = FRenderer ? FRenderer->CompositeTexture() : nullptr;
    fmx::TTexture *drawn = output ? output->Texture() : nullptr;
    // A null result here or below makes DoApply fall back to the input texture.
    if (!drawn || drawn->Handle() == 0)
        return nullptr;
    fmx::TTexture *copy = FPingPongCopy ? FPingPongCopy->Texture() : nullptr;
    // The copy is kept between iterations and made again only when it no longer matches the
    // output. If the output grows from 800 x 600 to 1024 x 768, the widths differ and a new copy
    // replaces the old one, which is freed along with any pointer to its texture.
    if (!copy || copy->Width() != drawn->Width() || copy->Height() != drawn->Height() ||
        FPingPongCopy->Components() != output->Components() || FPingPongCopy->DataType() != output->DataType()) {
        auto made = std::make_unique<TVelmoraTextureBitmap>();
        made->BeginSetup();
        made->Style = static_cast<fmx::TTextureStyles>(fmx::TTextureStyle::RenderTarget);
        made->SetComponents(output->Components());
        made->SetFormat(output->Format());
        made->SetDataType(output->DataType());
        made->SetSize(drawn->Width(), drawn->Height());
        made->EndSetup();
        FPingPongCopy = std::move(made);
        copy = FPingPongCopy->Texture();
        if (!copy || copy->Handle() == 0)
            return nullptr;
    }
    // Copies level 0 on the GPU without drawing, so no framebuffer or shader has to be changed.
    // The two textures need compatible formats, which is why the copy takes its settings from the
    // output. The call belongs to OpenGL 4.3, the level the shaders ask for too.
    glCopyImageSubData(static_cast<GLuint>(drawn->Handle()), GL_TEXTURE_2D, 0, 0, 0, 0,
                       static_cast<GLuint>(copy->Handle()), GL_TEXTURE_2D, 0, 0, 0, 0, drawn->Width(),
                       drawn->Height(), 1);
    return copy;
}

void TVelmoraRenderPassBlur::DoOnEndRenderPassSetup(int count, TRenderPass *pass) {
    if (fmx::TContext3D *context = FRenderer ? FRenderer->SharedContext() : nullptr) {
        // The states are set again here in case drawing changed them, before the base ends the
        // iteration.
        context->SetContextState(fmx::TContextState::csZTestOff);
        context->SetContextState(fmx::TContextState::csZWriteOff);
        context->SetContextState(fmx::TContextState::csFrontFace);
    }
    TVelmoraRenderPassController::DoOnEndRenderPassSetup(count, pass);
}

TVelmoraRenderPassVSMBlur::TVelmoraRenderPassVSMBlur(fmx::TComponent *owner, std::string id)
    : TVelmoraRenderPassBlur(owner, std::move(id), false) {
    // The base part is complete by now, so the Preset below is this class's own.
    Preset();
}

void TVelmoraRenderPassVSMBlur::Preset() {
    // The base Preset has already set the method, the iteration count and ping-pong mode to the
    // values repeated below. What changes is the pass type and the size.
    TVelmoraRenderPassBlur::Preset();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RectToFBO;
    FOverwriteViewportSize = true;
    // The target stays at 1024 x 1024, while the blur step still follows the size of the input
    // texture.
    SetViewportSize(fmx::TPoint(1024, 1024));
    FIterations = 2;
    FPingPongMode = true;
}

void TVelmoraRenderPassVSMBlur::DoOnCreateCompositeTexture(void *, const fmx::TPoint &size, float scale,
                                                           std::unique_ptr<TVelmoraTextureBitmap> &texture) {
    // Two 32-bit float channels are requested for each pixel. CopyOutput takes components, format
    // and data type from this texture, so the ping-pong copy follows a change made here.
    texture = CreateLightMapTexture(size, scale, TPixelFormatEx::RG32F, TPixelFormatEx::RG, false);
}

TVelmoraRenderPassMaterialSource *TVelmoraRenderPassVSMBlur::CreateMaterialSource() {
    // Stored in the same FSource as the plain blur's source, so the inherited setters, iteration
    // number and destructor work on it unchanged.
    FSource = std::make_unique<TVSMBlurMaterialSource>(this);
    return FSource.get();
}

} // namespace velmora
