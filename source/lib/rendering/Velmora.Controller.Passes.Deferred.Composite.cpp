/*
 * Merges the separately rendered opaque and translucent textures into one picture with a GLSL
 * shader pair. The pass owns a material source, the source creates the material, and the material
 * keeps the input textures and the saturation factors that the pass's accessors forward to it.
 * When the material is applied, it registers its shaders if needed, binds them, and takes the
 * model-view-projection matrix from the pass that owns its source. The renderer is supplied from
 * outside, and without its shared context the pass setup stops after the base class's part.
 */
#include "lib/rendering/Velmora.Controller.Passes.Deferred.Composite.h"

#include "lib/rendering/Velmora.Viewport.h"

namespace velmora {

namespace {

// GLSL accepts a #version directive only ahead of all other code, so this string has to come first
// in both shader sources.
const char *const kVersion = "#version 430\n\n";

const char *const kVertexBody = "in vec3 a_Position;\n"
                                "in vec2 a_TexCoord0;\n"
                                "uniform mat4 _ModelViewProjMatrix;\n"
                                "out vec4 TEX0;\n"
                                "void main() {\n"
                                "    gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\n"
                                "    TEX0 = vec4(a_TexCoord0.xy, 0.0, 1.0);\n"
                                "}\n";

// These declarations must precede kMergeFunctions, which reads the samplers and _Saturation; GLSL
// needs a name declared before its use.
const char *const kPixelUniforms = "uniform sampler2D _AlbedoTexture;\n"
                                   "uniform sampler2D _TranslucentAlbedoTexture;\n"
                                   "uniform sampler2D _AlphaTexture;\n"
                                   "uniform sampler2D _PositionTexture;\n"
                                   "uniform sampler2D _NormalsTexture;\n"
                                   "uniform vec3 _Saturation;\n"
                                   "in vec4 TEX0;\n"
                                   "layout(location = 0) out vec4 o_FragColor;\n";

const char *const kTextureFunctions = "vec4 tex2D(sampler2D s, vec2 t) { return texture(s, t); }\n"
                                      "vec4 tex2DProj(sampler2D s, vec4 t) { return textureProj(s, t); }\n"
                                      "vec4 tex3d(sampler3D s, vec3 t) { return texture(s, t); }\n"
                                      "vec4 texCube(samplerCube s, vec3 t) { return texture(s, t); }\n";

// The translucent texture holds a weighted colour sum in rgb and the sum of weights in a, so rgb /
// a is the average colour. With A = (0.6, 0.3, 0, 1.5) the average T is (0.4, 0.2, 0); at coverage
// 0.25 over an opaque 0.8 grey the result is (0.7, 0.65, 0.6). A weight of practically zero
// returns the opaque colour early, which avoids the division and also skips the final saturation.
// The luminance weights in W add up to 1, so greys keep their brightness: pure red at saturation
// 0.5 becomes about (0.606, 0.106, 0.106).
const char *const kMergeFunctions =
    "const vec3 W = vec3(0.2125, 0.7154, 0.0721);\n"
    "vec3 saturate(vec3 c, vec3 w, float s) { return mix(vec3(dot(c, w)), c, s); }\n"
    "vec3 mergeRenderingChannels(vec2 t) {\n"
    "    vec4 A = tex2D(_TranslucentAlbedoTexture, t);\n"
    "    float w = A.a;\n"
    "    vec3 O = tex2D(_AlbedoTexture, t).rgb;\n"
    "    if (_Saturation.x > 0.001) O = saturate(O, W, _Saturation.x);\n"
    "    if (w <= 0.00000001) return O;\n"
    "    float a = tex2D(_AlphaTexture, t).r;\n"
    "    vec3 T = A.rgb / w;\n"
    "    if (_Saturation.y > 0.001) T = saturate(T, W, _Saturation.y);\n"
    "    O = O * (1.0 - a) + T * a;\n"
    "    if (_Saturation.z > 0.001) O = saturate(O, W, _Saturation.z);\n"
    "    return O;\n"
    "}\n";

// The output alpha is fixed at 1, so the merged picture is opaque whatever the coverage was.
const char *const kMain = "void main() { o_FragColor = vec4(mergeRenderingChannels(TEX0.xy), 1.0); }\n";

// Copies the characters only, without a terminating zero.
sys::TBytes Ascii(const std::string &text) {
    return sys::TBytes(text.begin(), text.end());
}

} // namespace

// ---- TDeferredCompositeMaterial --------------------------------------------------------------------------

TDeferredCompositeMaterial::TDeferredCompositeMaterial(TVelmoraRenderPassMaterialSource *source)
    : TVelmoraRenderPassMaterial(source) {}

TDeferredCompositeMaterial::~TDeferredCompositeMaterial() = default;

void TDeferredCompositeMaterial::SetAlbedoTexture(fmx::TTexture *value) {
    FAlbedoTexture = value;
}
void TDeferredCompositeMaterial::SetTranslucentAlbedoTexture(fmx::TTexture *value) {
    FTranslucentAlbedoTexture = value;
}
void TDeferredCompositeMaterial::SetAlphaTexture(fmx::TTexture *value) {
    FAlphaTexture = value;
}
void TDeferredCompositeMaterial::SetPositionTexture(fmx::TTexture *value) {
    FPositionTexture = value;
}
void TDeferredCompositeMaterial::SetNormalsTexture(fmx::TTexture *value) {
    FNormalsTexture = value;
}

// Registers both shaders and keeps the returned pointers. The variable names listed here lack the
// leading underscore that the GLSL uniforms carry, and DoApply uses the same short names, so
// renaming a variable means changing all three places.
void TDeferredCompositeMaterial::DoInitialize() {
    using K = fmx::TContextShaderKind;
    namespace kind = fmx::shadervariablekind;
    FVertexShader = fmx::TShaderManager::RegisterShaderFromData(
        "deferred.composite.fvs", K::VertexShader,
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, Ascii(std::string(kVersion) + kVertexBody),
                                   {{"ModelViewProjMatrix", kind::Matrix, 0, 4}})});
    // The order matters: version, then uniforms, then the tex2D wrappers, then the merge that
    // calls them, then main.
    const std::string pixel =
        std::string(kVersion) + kPixelUniforms + kTextureFunctions + kMergeFunctions + kMain;
    FPixelShader = fmx::TShaderManager::RegisterShaderFromData(
        "deferred.composite.fps", K::PixelShader,
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, Ascii(pixel),
                                   {{"AlbedoTexture", kind::Texture, 0, 0},
                                    {"TranslucentAlbedoTexture", kind::Texture, 1, 0},
                                    {"AlphaTexture", kind::Texture, 2, 0},
                                    {"PositionTexture", kind::Texture, 3, 0},
                                    {"NormalsTexture", kind::Texture, 4, 0},
                                    {"Saturation", kind::Float3, 13, 1}})});
}

void TDeferredCompositeMaterial::DoApply(fmx::TContext3D &context) {
    // Registration waits for the first use; if either shader is still null, both are registered
    // again.
    if (!FVertexShader || !FPixelShader)
        DoInitialize();
    context.SetShaders(FVertexShader, FPixelShader);
    // Without an owning pass there is no matrix to draw with, so the shaders stay bound but no
    // variable is set.
    if (!FSource || !FSource->OwnerPass())
        return;
    // The matrix comes from the pass rather than from the context, and only an OpenGL context
    // receives it here.
    if (auto *gl = dynamic_cast<TCustomContextOpenGL *>(&context))
        gl->SetShaderVariable("ModelViewProjMatrix", FSource->OwnerPass()->GetCurrentModelViewProjectionMatrix(),
                              true);
    context.SetShaderVariable("AlbedoTexture", FAlbedoTexture);
    context.SetShaderVariable("TranslucentAlbedoTexture", FTranslucentAlbedoTexture);
    context.SetShaderVariable("AlphaTexture", FAlphaTexture);
    context.SetShaderVariable("PositionTexture", FPositionTexture);
    context.SetShaderVariable("NormalsTexture", FNormalsTexture);
    // The three factors travel as one four-component vector with w = 0; the shader's vec3 uses x,
    // y and z.
    context.SetShaderVariable("Saturation",
                              std::vector<fmx::TVector3D>{fmx::TVector3D(FSaturation, 0.0f)});
}

// ---- TDeferredCompositeMaterialSource --------------------------------------------------------------------

std::unique_ptr<fmx::TMaterial> TDeferredCompositeMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    // Passing this source to the material is what lets DoApply find the owning pass.
    return std::make_unique<TDeferredCompositeMaterial>(this);
}

TDeferredCompositeMaterial &TDeferredCompositeMaterialSource::CompositeMaterial() {
    auto *material = dynamic_cast<TDeferredCompositeMaterial *>(Material());
    // A null material fails the cast as well, so callers get either a valid reference or
    // EInvalidCast.
    if (!material)
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    return *material;
}

// ---- TVelmoraRenderPassDeferredComposite -----------------------------------------------------------------

TVelmoraRenderPassDeferredComposite::TVelmoraRenderPassDeferredComposite(fmx::TComponent *owner,
                                                                         std::string id)
    : TVelmoraRenderPassController(owner, std::move(id), false) {
    FOwnsRenderer = false;
    FTextureMatrix = fmx::TMatrix3D::Identity;
    FType = TRenderPassType::Post;
    FBlendings = {};
    FBlendings[0] = TBlendSetting::Create(false, TBlendEquationFunc::befAdd, TBlendFactor::bfOne,
                                          TBlendFactor::bfOne, TBlendFactor::bfOne, TBlendFactor::bfOne);
    // No renderer exists yet and none will be owned; the setup hook checks for null before using
    // it.
    FRenderer = nullptr;
    FMethod = TRenderPassMethod::RectToFBO;
    FSource = std::make_unique<TDeferredCompositeMaterialSource>(this);
    // FShader is a plain pointer to the object FSource owns, so the two must be changed together.
    FShader = FSource.get();
}

TVelmoraRenderPassDeferredComposite::~TVelmoraRenderPassDeferredComposite() {
    // The renderer that runs this pass forgets it, whoever frees it and whenever.
    if (auto *renderer = dynamic_cast<TCompositeRenderer *>(FRenderer))
        renderer->MergePassGoing(this);
    // The base destructor runs after this body, so the pointer is cleared before its object is
    // freed and cannot dangle there.
    FShader = nullptr;
    FSource.reset();
}

TDeferredCompositeMaterial &TVelmoraRenderPassDeferredComposite::Material() {
    return FSource->CompositeMaterial();
}

void TVelmoraRenderPassDeferredComposite::DoOnBeginRenderPassSetup(int count, TRenderPass *pass) {
    TVelmoraRenderPassController::DoOnBeginRenderPassSetup(count, pass);
    if (!FRenderer || !FRenderer->SharedContext())
        return;
    // The target starts as opaque black with depth at the far value 1.0, so nothing from the
    // previous frame shows through; only the colour attachment is then prepared.
    if (TFrameBufferObject *fbo = FRenderer->DefaultFrameBuf()) {
        fbo->Clear(RenderTargetBit(TRenderTarget::Color_0) | RenderTargetBit(TRenderTarget::Depth),
                   fmx::TAlphaColorF(0, 0, 0, 1), 1.0f, 0, false);
        fbo->Prepare(RenderTargetBit(TRenderTarget::Color_0));
    }
    fmx::TContext3D *context = FRenderer->SharedContext();
    // The merge draws a rectangle, not the scene, so a camera left over from an earlier pass must
    // not move it.
    context->SetCameraMatrix(fmx::TMatrix3D::Identity);
}

} // namespace velmora
