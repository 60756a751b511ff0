/*
 * Draws the scene's render list into a half-float map that holds one depth value per texel, and
 * supplies the shaders, material, texture and matrices this takes. Preset configures the pass,
 * creates the material source and only then has the textures set up. For each setup,
 * DoOnBeginRenderPassSetup fixes the context state, clears the map and loads the view and
 * projection; the material's DoApply then picks a shader pair by depth method and feeds it the
 * matrices of the owning pass. The depth method is stored on the material alone, so the pass and
 * the source just forward to it.
 */
#include "lib/rendering/Velmora.Controller.Passes.CustomDepth.h"

#include "lib/rendering/Velmora.Viewport.h"

namespace velmora {

namespace {

using K = fmx::TContextShaderKind;
namespace kind = fmx::shadervariablekind;

// An instanced draw hands each instance's model matrix on in a_ModelMatrix; the first instance is the draw's
// own model, which the model-view-projection already holds.
const char *const kDepthVertex = "in vec3 a_Position;\r\n"
                                 "in mat4 a_ModelMatrix;\r\n"
                                 "uniform mat4 _ModelViewProjMatrix;\r\n"
                                 "uniform mat4 _ViewProjMatrix;\r\n"
                                 "void main() {\r\n"
                                 "    vec4 l_Position = vec4(a_Position, 1.0);\r\n"
                                 "    gl_Position = (gl_InstanceID == 0)\r\n"
                                 "        ? _ModelViewProjMatrix * l_Position\r\n"
                                 "        : _ViewProjMatrix * (a_ModelMatrix * l_Position);\r\n"
                                 "}\r\n";

// View-space z cannot be taken from the combined matrix, which already has the projection folded
// in, so this stage also takes the model and view matrices separately. Both branches must place a
// vertex identically: instance 0 gets its model matrix from the uniform, later instances from the
// a_ModelMatrix attribute.
const char *const kDepthVertexMVZ = "in vec3 a_Position;\r\n"
                                    "in mat4 a_ModelMatrix;\r\n"
                                    "uniform mat4 _ModelViewProjMatrix;\r\n"
                                    "uniform mat4 _ViewProjMatrix;\r\n"
                                    "uniform mat4 _ModelMatrix;\r\n"
                                    "uniform mat4 _ViewMatrix;\r\n"
                                    "out vec4 v_Position;\r\n"
                                    "void main() {\r\n"
                                    "    vec4 l_Position = vec4(a_Position, 1.0);\r\n"
                                    "    if (gl_InstanceID == 0) {\r\n"
                                    "        v_Position = (_ViewMatrix * _ModelMatrix) * l_Position;\r\n"
                                    "        gl_Position = _ModelViewProjMatrix * l_Position;\r\n"
                                    "    } else {\r\n"
                                    "        v_Position = _ViewMatrix * (a_ModelMatrix * l_Position);\r\n"
                                    "        gl_Position = _ViewProjMatrix * (a_ModelMatrix * l_Position);\r\n"
                                    "    }\r\n"
                                    "}\r\n";

// The value written is the one the rasterizer computes for the depth test, so no varying is needed
// and the plain vertex shader is enough.
const char *const kDepthPixel = "layout(location = 0) out float o_FragColor;\r\n"
                                "void main() {\r\n"
                                "    o_FragColor = gl_FragCoord.z;\r\n"
                                "}\r\n";

// Serves both z methods: the vertex shader paired with it decides which space v_Position is in.
// The value is not divided by w or limited to 0..1. For example, clip z 9 with w 10 is stored as
// 9, where gl_FragCoord.z would give 0.95 under OpenGL's default depth range.
const char *const kDepthPixelZ = "in vec4 v_Position;\r\n"
                                 "layout(location = 0) out float o_FragColor;\r\n"
                                 "void main() {\r\n"
                                 "    o_FragColor = v_Position.z;\r\n"
                                 "}\r\n";

} // namespace

// ---- material --------------------------------------------------------------------------------------------

const char *const TCustomDepthMaterial::ClipPositionVertexBody =
    "in vec3 a_Position;\r\n"
    "in mat4 a_ModelMatrix;\r\n"
    "uniform mat4 _ModelViewProjMatrix;\r\n"
    "uniform mat4 _ViewProjMatrix;\r\n"
    "out vec4 v_Position;\r\n"
    "void main() {\r\n"
    "    vec4 l_Position = vec4(a_Position, 1.0);\r\n"
    "    v_Position = (gl_InstanceID == 0) ? _ModelViewProjMatrix * l_Position\r\n"
    "                                      : _ViewProjMatrix * (a_ModelMatrix * l_Position);\r\n"
    "    gl_Position = v_Position;\r\n"
    "}\r\n";

// Index 3 stays clear of 0, 1 and 2, which the MVZ vertex shader uses for its other matrices, so
// the same declaration fits all the vertex shaders registered here.
const fmx::TContextShaderVariable TCustomDepthMaterial::ViewProjectionVariable{"ViewProjMatrix", kind::Matrix,
                                                                               3, 4};

// Variables are declared without the leading underscore that the GLSL text puts before the
// uniform: "ViewProjMatrix" here is _ViewProjMatrix in the shader. The names passed to
// SetShaderVariable follow the declared form.
fmx::TContextShader *TCustomDepthMaterial::Register(const std::string &name, fmx::TContextShaderKind kind,
                                                    const std::string &body,
                                                    std::vector<fmx::TContextShaderVariable> variables) {
    // GLSL wants the version directive ahead of any other statement, so a body passed in must not
    // carry its own.
    const std::string text = "#version 430\r\n\r\n" + body;
    return fmx::TShaderManager::RegisterShaderFromData(
        name, kind,
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, sys::TBytes(text.begin(), text.end()),
                                   std::move(variables))});
}

// Registers the shaders of every depth method in one go, so changing the method later only selects
// among existing ones. DoApply takes a non-null FVertexShader as the sign that this has run, so an
// override has to set that field or it will be called again on each apply.
void TCustomDepthMaterial::DoInitialize() {
    const fmx::TContextShaderVariable mvp{"ModelViewProjMatrix", kind::Matrix, 0, 4};
    const fmx::TContextShaderVariable &vp = ViewProjectionVariable;
    FVertexShader = Register("CustomDepth.fvs", K::VertexShader, kDepthVertex, {mvp, vp});
    FVertexShaderMVZ =
        Register("CustomDepthMVZ.fvs", K::VertexShader, kDepthVertexMVZ,
                 {mvp, {"ModelMatrix", kind::Matrix, 1, 4}, {"ViewMatrix", kind::Matrix, 2, 4}, vp});
    FVertexShaderMVPZ = Register("CustomDepthMVPZ.fvs", K::VertexShader, ClipPositionVertexBody, {mvp, vp});
    FPixelShader = Register("CustomDepth.fps", K::PixelShader, kDepthPixel, {});
    FPixelShaderZ = Register("CustomDepthZ.fps", K::PixelShader, kDepthPixelZ, {});
}

// The context states are set even when no pass owns the source; the matrices are then left as they
// were. It runs after SetShaders, because the variables belong to the shaders currently set on the
// context.
void TCustomDepthMaterial::ApplyCommon(fmx::TContext3D &context) {
    context.SetContextState(fmx::TContextState::csFrontFace);
    context.SetContextState(fmx::TContextState::csZTestOn);
    context.SetContextState(fmx::TContextState::csZWriteOn);
    if (!FSource || !FSource->OwnerPass())
        return;
    if (auto *gl = dynamic_cast<TCustomContextOpenGL *>(&context)) {
        TVelmoraRenderPassController *pass = FSource->OwnerPass();
        gl->SetShaderVariable("ModelViewProjMatrix", pass->GetCurrentModelViewProjectionMatrix(), true);
        gl->SetShaderVariable("ViewProjMatrix", pass->GetCurrentViewProjectionMatrix(), true);
    }
}

void TCustomDepthMaterial::DoApply(fmx::TContext3D &context) {
    if (!FVertexShader)
        DoInitialize();
    // Called at draw time and not from the constructor, the virtual DoInitialize above reaches a
    // derived material's override.
    switch (FDepthMethod) {
    case TDepthMethod::dmMVPPosZ:
        context.SetShaders(FVertexShaderMVPZ, FPixelShaderZ);
        break;
    case TDepthMethod::dmModelViewPosZ:
        context.SetShaders(FVertexShaderMVZ, FPixelShaderZ);
        break;
    default:
        context.SetShaders(FVertexShader, FPixelShader);
        break;
    }
    ApplyCommon(context);
    // Only the MVZ vertex shader declares these two matrices, so they are set for that method
    // alone. They come from the context, whereas the combined ones come from the pass.
    if (FDepthMethod == TDepthMethod::dmModelViewPosZ)
        if (auto *gl = dynamic_cast<TCustomContextOpenGL *>(&context)) {
            gl->SetShaderVariable("ModelMatrix", context.CurrentMatrix(), true);
            gl->SetShaderVariable("ViewMatrix", context.CurrentCameraMatrix(), true);
        }
}

TDepthMethod TCustomDepthMaterialSource::DepthMethod() {
    auto *material = dynamic_cast<TCustomDepthMaterial *>(Material());
    return material ? material->FDepthMethod : TDepthMethod::dmDefault;
}

void TCustomDepthMaterialSource::SetDepthMethod(TDepthMethod value) {
    // A material of another type has no depth method, so the value is dropped and DepthMethod
    // keeps answering dmDefault.
    if (auto *material = dynamic_cast<TCustomDepthMaterial *>(Material()))
        material->FDepthMethod = value;
}

std::unique_ptr<fmx::TMaterial> TCustomDepthMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return std::make_unique<TCustomDepthMaterial>(this);
}

// ---- pass ------------------------------------------------------------------------------------------------

TVelmoraRenderPassCustomDepth::TVelmoraRenderPassCustomDepth(fmx::TComponent *owner, std::string id,
                                                             bool preset)
    : TVelmoraRenderPassController(owner, std::move(id), false) {
    // A virtual call made in a constructor does not reach overrides of a class still to be
    // constructed. A derived pass therefore passes false and calls Preset from its own
    // constructor.
    if (preset)
        Preset();
}

TVelmoraRenderPassCustomDepth::~TVelmoraRenderPassCustomDepth() {
    // FShader points at the source FSource owns, so it is cleared first and the base destructor
    // never sees a dangling pointer.
    FShader = nullptr;
    FSource.reset();
}

void TVelmoraRenderPassCustomDepth::PublishProperties(
    fmx::TPropertyPublisher<TVelmoraRenderPassCustomDepth> &p) {
    using C = TVelmoraRenderPassCustomDepth;
    // The names are listed in the order of the enum's values 0, 1 and 2; a new method has to be
    // added at the same position in both.
    static const fmx::TEnumInfo method{"TDepthMethod", {"dmDefault", "dmMVPPosZ", "dmModelViewPosZ"}};
    p.Enumeration("DepthMethod", method, &C::DepthMethod, &C::SetDepthMethod);
}

void TVelmoraRenderPassCustomDepth::Preset() {
    // The base presets come first so that the assignments below override them. FRendererFlags is
    // replaced as a whole, not added to.
    TVelmoraRenderPassController::Preset();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FRenderProc = TRenderPassRenderingProc::ListRendering;
    FRendererFlags = RendererFlagBit(TRendererFlag::IgnoreRenderTargets) |
                     RendererFlagBit(TRendererFlag::IgnoreCompositeCtrl);
    MatricesChanged();
    FDefaultColor = 0xFF000000;
    FDefaultDepth = 1.0f;
    FShader = CreateMaterialSource();
    // The renderer is made again with the flags and the map texture of this pass.
    DoSetupTextures();
}

TVelmoraRenderPassMaterialSource *TVelmoraRenderPassCustomDepth::CreateMaterialSource() {
    // FSource keeps ownership and the caller gets a plain pointer. A second call destroys the
    // previous source, so FShader must be assigned from the result, as Preset does.
    FSource = std::make_unique<TCustomDepthMaterialSource>(this);
    return FSource.get();
}

TCustomDepthMaterialSource *TVelmoraRenderPassCustomDepth::DepthSource() const {
    // FSource is held by its base type, so a derived pass may install a different source. This
    // then returns null, the getter reports dmDefault and the setter does nothing.
    return dynamic_cast<TCustomDepthMaterialSource *>(FSource.get());
}

TDepthMethod TVelmoraRenderPassCustomDepth::DepthMethod() const {
    TCustomDepthMaterialSource *source = DepthSource();
    return source ? source->DepthMethod() : TDepthMethod::dmDefault;
}

void TVelmoraRenderPassCustomDepth::SetDepthMethod(TDepthMethod value) {
    if (TCustomDepthMaterialSource *source = DepthSource())
        source->SetDepthMethod(value);
}

void TVelmoraRenderPassCustomDepth::SetMapSize(const fmx::TPoint &value) {
    SetViewportSize(value);
    // Flags the projection for recalculation, so that it does not stay fitted to the old map size.
    FRecalcProjMatrix = true;
}

void TVelmoraRenderPassCustomDepth::DoCreateRenderer() {
    TVelmoraRenderPassController::DoCreateRenderer();
    // Restricts the renderer to colour 0, the one output the depth pixel shaders declare.
    if (FRenderer)
        FRenderer->SetRenderTargets(RenderTargetBit(TRenderTarget::Color_0));
}

std::unique_ptr<TVelmoraTextureBitmap> CreateLightMapTexture(const fmx::TPoint &size, float scale,
                                                             TPixelFormatEx components, TPixelFormatEx format,
                                                             bool mipMaps) {
    auto map = std::make_unique<TVelmoraTextureBitmap>();
    map->BeginSetup();
    map->Style = static_cast<fmx::TTextureStyles>(fmx::TTextureStyle::RenderTarget);
    // An empty size is raised to one texel: 0 x 512 becomes 1 x 512.
    map->SetSize(std::max(size.X, 1), std::max(size.Y, 1));
    map->SetBitmapScale(scale);
    // The transfer type of the set-up's upload of the bitmap's four bytes a texel, whatever precision the
    // map keeps.
    map->SetDataType(TVelmoraTextureDataType::dtHalfFloat);
    map->SetComponents(components);
    map->SetFormat(format);
    map->MinFilter = fmx::TTextureFilter::Linear;
    map->MagFilter = fmx::TTextureFilter::Linear;
    map->WrapS = TVelmoraTextureWrap::ClampToBorder;
    map->WrapT = TVelmoraTextureWrap::ClampToBorder;
    // The border colour takes effect through the ClampToBorder wraps above. A lookup outside the
    // map reads 1, which in window depth is the far plane.
    map->BorderColor = fmx::TAlphaColorF(1, 1, 1, 1);
    // It stays a render target: as a plain texture its set-up would upload the bitmap's BGRA bytes, which
    // the half-float layouts read past.
    if (mipMaps)
        map->Style = static_cast<fmx::TTextureStyles>(static_cast<unsigned>(fmx::TTextureStyle::MipMaps) |
                                                      static_cast<unsigned>(fmx::TTextureStyle::RenderTarget));
    map->EndSetup();
    // The texture is fetched after EndSetup has completed the set-up, and may be null, in which
    // case only the bitmap carries the scale.
    if (fmx::TTexture *t = map->Texture())
        t->SetTextureScale(scale);
    return map;
}

void TVelmoraRenderPassCustomDepth::DoOnCreateCompositeTexture(void *, const fmx::TPoint &size, float scale,
                                                               std::unique_ptr<TVelmoraTextureBitmap> &texture) {
    // The layout comes from two virtual methods, so a derived pass can store more channels by
    // overriding those and keep this method. The assignment releases any texture held before.
    texture = CreateLightMapTexture(size, scale, MapComponents(), MapFormat(), true);
}

void TVelmoraRenderPassCustomDepth::ClearMap() {
    TFrameBufferObject *fbo = FBO();
    if (!fbo)
        return;
    // Colour and depth are cleared to independent values: with the presets, red starts at 0 while
    // the depth buffer starts at 1, the farthest depth.
    fbo->Clear(RenderTargetBit(TRenderTarget::Color_0) | RenderTargetBit(TRenderTarget::Depth),
               fmx::TAlphaColorF::Create(FDefaultColor), FDefaultDepth, 0, false);
    fbo->Prepare(RenderTargetBit(TRenderTarget::Color_0));
}

void TVelmoraRenderPassCustomDepth::DoOnBeginRenderPassSetup(int count, TRenderPass *pass) {
    TVelmoraRenderPassController::DoOnBeginRenderPassSetup(count, pass);
    fmx::TContext3D *context = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!context)
        return;
    // Depth writing has to be on before ClearMap, since an OpenGL depth clear obeys the depth
    // write mask.
    context->SetContextState(fmx::TContextState::csZWriteOn);
    context->SetContextState(fmx::TContextState::csZTestOn);
    context->SetContextState(fmx::TContextState::csFrontFace);
    // A depth replaces what is there: blending left on by an earlier draw would add the depths up.
    if (auto *gl = dynamic_cast<TCustomContextOpenGL *>(context))
        gl->DisableBlendingBuffers();
    ClearMap();
    SetupMatrices(context);
}

void TVelmoraRenderPassCustomDepth::DoOnEndRenderPassSetup(int count, TRenderPass *pass) {
    if (FRenderer && FRenderer->SharedContext())
        TVelmoraRenderPassController::DoOnEndRenderPassSetup(count, pass);
}

void TVelmoraRenderPassCustomDepth::SetupMatrices(fmx::TContext3D *context) {
    const fmx::TMatrix3D view = GetViewMatrix(context);
    const fmx::TMatrix3D projection = GetProjectionMatrix(context);
    // The factors are in row-vector order, view first and then projection. FBiasMatrix is not
    // multiplied in, so the result leads to clip space and not to 0..1 texture coordinates. It is
    // stored before the null test, so it is refreshed even without a context.
    FTextureMatrix = view * projection;
    if (!context)
        return;
    context->SetCameraMatrix(view);
    // The map is drawn with the projection its texture matrix holds.
    context->SetProjectionMatrixDirect(projection);
}

} // namespace velmora
