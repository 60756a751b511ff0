/*
 * Draws a sky as a cube seen from inside, coloured by a cube map that is filled from six separate
 * face bitmaps. Changing a face or resetting the context only sets a flag on the box; the next
 * Render copies the faces into the cube map owned by the material source and then draws the cube.
 * When the material is applied, it picks a shader pair from the fog of that moment and reaches the
 * cube map's texture through its source. The fog switch is held by the material alone, and the
 * source and the box pass it on.
 */
#include "lib/scene/Velmora.SkyBox.h"

#include "lib/context/Velmora.Context.GLES.h"
#include "platform/fmx/core/Filer.h"
#include "platform/fmx/core/Messaging.h"
#include "platform/sys/Format.h"

#include <utility>

namespace velmora {

using namespace fmx;

namespace {

// GLSL accepts only comments and white space before #version, so both text builders put this
// first.
const char *kVersion = "#version 430\r\n\r\n";

// The untransformed position is the lookup direction, so the sky stays fixed to the box; its
// length does not matter to a cube map lookup. v_EyeVertPos has the model matrix applied but not
// the camera, which lets computeFog measure its distance from _EyePos.
const char *kVertexBody = "in vec3 a_Position;\r\n"
                          "uniform mat4 _ModelViewProjMatrix;\r\n"
                          "uniform mat4 _ModelMatrix;\r\n"
                          "out vec3 v_TexCoord0;\r\n"
                          "out vec4 v_Position;\r\n"
                          "out vec4 v_EyeVertPos;\r\n"
                          "void main()\r\n"
                          "{\r\n"
                          "  vec4 l_Position = vec4(a_Position, 1.0);\r\n"
                          "  v_TexCoord0 = a_Position;\r\n"
                          "  v_Position = _ModelViewProjMatrix * l_Position;\r\n"
                          "  v_EyeVertPos = _ModelMatrix * l_Position;\r\n"
                          "  gl_Position = v_Position;\r\n"
                          "}\r\n";

// Bits that computeFog tests in _FogMode. The first is the 1 set by FogModeValue; the others have
// to agree with the numeric values of TVelmoraFogMode, which are or'ed in unchanged.
const char *kFogDefines = "#define GLI_FOG_ENABLED        1\r\n"
                          "#define GLI_FOG_MODE_LINEAR    2\r\n"
                          "#define GLI_FOG_MODE_EXP       4\r\n"
                          "#define GLI_FOG_MODE_EXP2      8\r\n";

const char *kTextureHelpers = "vec4 tex2D(sampler2D s, vec2 c) { return texture(s, c); }\r\n"
                              "vec4 tex2DProj(sampler2D s, vec4 c) { return textureProj(s, c); }\r\n"
                              "vec4 tex3d(sampler3D s, vec3 c) { return texture(s, c); }\r\n"
                              "vec4 texCube(samplerCube s, vec3 c) { return texture(s, c); }\r\n";

// The GLSL names carry a leading underscore that the registration and DoApply leave out:
// _FogDensity here is "FogDensity" there. A rename has to be made in all three places.
const char *kFogUniforms = "uniform int _FogMode;\r\n"
                           "uniform float _FogDensity;\r\n"
                           "uniform float _FogStart;\r\n"
                           "uniform float _FogEnd;\r\n"
                           "uniform vec4 _FogColor;\r\n";

const char *kCubeMapUniforms = "uniform samplerCube _CubeMap;\r\n"
                               "uniform vec4 _EyePos;\r\n";

// Returns the share of the sky that stays visible: 1 is clear, 0 is all fog. Linear fog from 10 to
// 110 at distance 60 gives (110 - 60) / 100 = 0.5. With density 0.01 at distance 200, EXP gives
// exp(-2), about 0.14, and EXP2 gives exp(-4), about 0.02. The clamp catches linear results
// outside the range, such as 1.05 at distance 5.
const char *kFogFunction = "float computeFog(vec3 p_VertPos, vec3 p_EyePos)\r\n"
                           "{\r\n"
                           "  if ((_FogMode & GLI_FOG_ENABLED) == 0)\r\n"
                           "    return 1.0;\r\n"
                           "  float d = length(p_VertPos - p_EyePos);\r\n"
                           "  float f;\r\n"
                           "  if ((_FogMode & GLI_FOG_MODE_LINEAR) != 0)\r\n"
                           "    f = (_FogEnd - d) / (_FogEnd - _FogStart);\r\n"
                           "  else if ((_FogMode & GLI_FOG_MODE_EXP) != 0)\r\n"
                           "    f = exp(-(d * _FogDensity));\r\n"
                           "  else\r\n"
                           "    f = exp(-pow(d * _FogDensity, 2.0));\r\n"
                           "  return clamp(f, 0.0, 1.0);\r\n"
                           "}\r\n";

// The output locations and types are the same as in kPlainPixelBody, so either pair can draw into
// the same set of targets. The fourth component of o_Position is the window depth, not the
// clip-space w.
const char *kPixelBody =
    "in vec3 v_TexCoord0;\r\n"
    "in vec4 v_Position;\r\n"
    "in vec4 v_EyeVertPos;\r\n"
    "layout (location = 0) out vec4 o_Albedo;\r\n"
    "layout (location = 1) out float o_Alpha;\r\n"
    "layout (location = 2) out vec4 o_Position;\r\n"
    "void main()\r\n"
    "{\r\n"
    "  o_Albedo = texCube(_CubeMap, v_TexCoord0);\r\n"
    "  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(v_EyeVertPos.xyz, _EyePos.xyz));\r\n"
    "  o_Alpha = 0.0;\r\n"
    "  o_Position = vec4(v_Position.xyz, gl_FragCoord.z);\r\n"
    "}\r\n";

// Without fog the sky is its cube map: no fog uniforms, no eye position, no distance per pixel. (The fogged
// shader with fog off mixes in nothing: mix(c, f, 0.0) is c, so both give the same pixels.)
const char *kPlainVertexBody = "in vec3 a_Position;\r\n"
                               "uniform mat4 _ModelViewProjMatrix;\r\n"
                               "out vec3 v_TexCoord0;\r\n"
                               "out vec4 v_Position;\r\n"
                               "void main()\r\n"
                               "{\r\n"
                               "  vec4 l_Position = vec4(a_Position, 1.0);\r\n"
                               "  v_TexCoord0 = a_Position;\r\n"
                               "  v_Position = _ModelViewProjMatrix * l_Position;\r\n"
                               "  gl_Position = v_Position;\r\n"
                               "}\r\n";

const char *kPlainPixelBody = "uniform samplerCube _CubeMap;\r\n"
                              "in vec3 v_TexCoord0;\r\n"
                              "in vec4 v_Position;\r\n"
                              "layout (location = 0) out vec4 o_Albedo;\r\n"
                              "layout (location = 1) out float o_Alpha;\r\n"
                              "layout (location = 2) out vec4 o_Position;\r\n"
                              "void main()\r\n"
                              "{\r\n"
                              "  o_Albedo = texture(_CubeMap, v_TexCoord0);\r\n"
                              "  o_Alpha = 0.0;\r\n"
                              "  o_Position = vec4(v_Position.xyz, gl_FragCoord.z);\r\n"
                              "}\r\n";

// Sets the loading order only; each word is tied to its face, so reordering changes which faces
// are already replaced when a load fails, not where a picture goes.
constexpr std::pair<const char *, TVelmoraCubeMapFace> kFaceFiles[] = {
    {"negz", TVelmoraCubeMapFace::NegativeZ}, {"posz", TVelmoraCubeMapFace::PositiveZ},
    {"posy", TVelmoraCubeMapFace::PositiveY}, {"negy", TVelmoraCubeMapFace::NegativeY},
    {"negx", TVelmoraCubeMapFace::NegativeX}, {"posx", TVelmoraCubeMapFace::PositiveX}};

} // namespace

// ---- material
// ------------------------------------------------------------------------------------------------

std::string TVelmoraSkyBoxMaterial::VertexShaderText(bool fog) {
    return std::string(kVersion) + (fog ? kVertexBody : kPlainVertexBody);
}

std::string TVelmoraSkyBoxMaterial::PixelShaderText(bool fog) {
    if (!fog)
        return std::string(kVersion) + kPlainPixelBody;
    // GLSL needs declarations before use: computeFog reads the defines and fog uniforms, and
    // kPixelBody calls texCube and computeFog, so the body comes last.
    return std::string(kVersion) + kFogDefines + kTextureHelpers + kFogUniforms + kCubeMapUniforms +
           kFogFunction + kPixelBody;
}

TVelmoraSkyBoxMaterial::TVelmoraSkyBoxMaterial(TVelmoraSkyBoxMaterialSource *source) : FSource(source) {
    namespace kind = shadervariablekind;
    // The variables listed for each pair are the ones DoApply sets for it; a new uniform needs an
    // entry here, a declaration in the text and a call there.
    FVertexShader = TShaderManager::RegisterGLSLShaderOnce(
        "SkyBox.fvs", TContextShaderKind::VertexShader, VertexShaderText(true),
        {{"ModelViewProjMatrix", kind::Matrix, 0, 4}, {"ModelMatrix", kind::Matrix, 0, 4}});
    FPixelShader = TShaderManager::RegisterGLSLShaderOnce("SkyBox.fps", TContextShaderKind::PixelShader,
                                                          PixelShaderText(true),
                                                          {{"CubeMap", kind::Texture, 0, 0},
                                                           {"EyePos", kind::Vector, 1, 1},
                                                           {"FogMode", kind::Integer, 2, 0},
                                                           {"FogDensity", kind::Float, 3, 0},
                                                           {"FogStart", kind::Float, 4, 0},
                                                           {"FogEnd", kind::Float, 5, 0},
                                                           {"FogColor", kind::Vector, 6, 1}});
    FPlainVertexShader = TShaderManager::RegisterGLSLShaderOnce(
        "SkyBoxPlain.fvs", TContextShaderKind::VertexShader, VertexShaderText(false),
        {{"ModelViewProjMatrix", kind::Matrix, 0, 4}});
    FPlainPixelShader = TShaderManager::RegisterGLSLShaderOnce(
        "SkyBoxPlain.fps", TContextShaderKind::PixelShader, PixelShaderText(false),
        {{"CubeMap", kind::Texture, 0, 0}});
}

fmx::TTexture *TVelmoraSkyBoxMaterial::CubeMap() const {
    TVelmoraTextureBitmap *map = FSource ? FSource->GetCubeMap() : nullptr;
    return map && !map->IsEmpty() ? map->Texture() : nullptr;
}

int32_t TVelmoraSkyBoxMaterial::FogModeValue(bool allowFog, bool fogEnabled, TVelmoraFogMode mode) {
    if (!allowFog)
        return 0;
    // Fog on with a mode of value 2 gives 1 | 2 = 3; fog off with the same mode gives 2. The
    // result can therefore be non-zero without fog, which is why DoApply tests bit 0 and not the
    // whole value.
    return (fogEnabled ? 1 : 0) | static_cast<int32_t>(mode);
}

void TVelmoraSkyBoxMaterial::DoApply(TContext3D &context) {
    // A reference cast throws std::bad_cast for any other kind of context, before a shader is
    // selected.
    auto &gl = dynamic_cast<TCustomContextOpenGL &>(context);
    const TVelmoraFogSettings &fog = gl.Fog();
    const int32_t fogMode = FogModeValue(FAllowFog, fog.Enabled, fog.Mode);
    // The pair is chosen at every draw from the fog of that moment: turning fog on or off takes effect
    // with the next frame.
    if ((fogMode & 1) == 0) {
        gl.SetShaders(FPlainVertexShader, FPlainPixelShader);
        // These two are the only uniforms in the plain texts; eye, model matrix and fog values
        // have no place to go there.
        gl.SetShaderVariable("ModelViewProjMatrix", gl.CurrentModelViewProjectionMatrix(), true);
        gl.SetShaderVariable("CubeMap", CubeMap());
        return;
    }
    gl.SetShaders(FVertexShader, FPixelShader);
    gl.SetShaderVariable("ModelViewProjMatrix", gl.CurrentModelViewProjectionMatrix(), true);
    // Needed beside the combined matrix because fog distance is measured before view and
    // projection are applied.
    gl.SetShaderVariable("ModelMatrix", gl.CurrentMatrix(), true);
    gl.SetShaderVariable("CubeMap", CubeMap());
    gl.SetShaderVariable("EyePos",
                         std::vector<TVector3D>{TVector3D(gl.CurrentCameraMatrix().EyePosition(), 1.0f)});
    gl.SetShaderVariableInt("FogMode", {fogMode});
    // A single float travels in the first component of a vector; the zeros only fill it up.
    gl.SetShaderVariable("FogDensity", std::vector<TVector3D>{TVector3D(fog.Density, 0, 0, 0)});
    gl.SetShaderVariable("FogStart", std::vector<TVector3D>{TVector3D(fog.FogStart, 0, 0, 0)});
    gl.SetShaderVariable("FogEnd", std::vector<TVector3D>{TVector3D(fog.FogEnd, 0, 0, 0)});
    // Turns the packed colour into floats from 0 to 1, so a channel of 255 becomes 1.0, the scale
    // on which the shader mixes it with the sampled sky.
    const TAlphaColorF colour = TAlphaColorF::Create(fog.Color.ToAlphaColor());
    gl.SetShaderVariable("FogColor",
                         std::vector<TVector3D>{TVector3D(colour.R, colour.G, colour.B, colour.A)});
}

// ---- material source
// -------------------------------------------------------------------------------------------

TVelmoraSkyBoxMaterialSource::TVelmoraSkyBoxMaterialSource(TComponent *owner)
    : TMaterialSource(owner), FCubeMap(std::make_unique<TVelmoraTextureBitmap>()) {
    // Makes the material at once, which also registers the shaders. In a base constructor the
    // virtual call would not reach this class's CreateMaterial.
    Material();
    FCubeMap->BeginSetup();
    try {
        FCubeMap->SetKind(TVelmoraTextureKind::CubeMap);
    } catch (...) {
        // Closes the set-up on the failing path too, so that BeginSetup is always matched before
        // the exception travels on.
        FCubeMap->EndSetup();
        throw;
    }
    FCubeMap->EndSetup();
}

std::unique_ptr<TMaterial> TVelmoraSkyBoxMaterialSource::CreateMaterial() {
    return std::make_unique<TVelmoraSkyBoxMaterial>(this);
}

TVelmoraSkyBoxMaterial &TVelmoraSkyBoxMaterialSource::SkyBoxMaterial() {
    // The unchecked cast relies on CreateMaterial returning a TVelmoraSkyBoxMaterial; an override
    // that makes another type would break it.
    return static_cast<TVelmoraSkyBoxMaterial &>(*Material());
}

void TVelmoraSkyBoxMaterialSource::SetCubeMap(TBitmap &value) {
    FCubeMap->Assign(value);
}

bool TVelmoraSkyBoxMaterialSource::GetAllowFog() {
    return SkyBoxMaterial().AllowFog();
}

void TVelmoraSkyBoxMaterialSource::SetAllowFog(bool value) {
    SkyBoxMaterial().SetAllowFog(value);
}

// ---- sky box
// ---------------------------------------------------------------------------------------------------

TVelmoraSkyBox::TVelmoraSkyBox(TComponent *owner) : TVelmoraCube(owner) {
    // The box surrounds the viewer, so with hit-testing on it would lie behind everything the
    // mouse can point at.
    SetHitTest(false);
    SetOpaque(true);
    // The camera is inside and the negative Y scale below reverses the winding of the triangles;
    // drawing both sides makes the walls visible whichever way they face.
    TControl3D::SetTwoSide(true);
    SetWidth(100);
    SetHeight(100);
    SetDepth(100);
    // Mirrors where the sky appears, not what it samples: a point at local y = -0.5 still looks up
    // the cube map with -0.5 but is drawn at +0.5.
    Scale().SetPoint({1, -1, 1});
    SetFrustumCullingCheck(false);
    // A virtual call in a constructor runs this class's version, even when a subclass overrides
    // it.
    CreateTextures();
    FMaterial = new TVelmoraSkyBoxMaterialSource(this);
    // The box's own source is rebuilt by the box; a form stream does not keep it.
    FMaterial->SetStored(false);
    SetMaterialSource(FMaterial);
    // The cube map's pixels went with a reset context: the faces fill the new one at the next draw.
    FContextResetId = fmx::TMessageManager::DefaultManager().SubscribeToMessage<fmx::TContextResetMessage>(
        [this](const fmx::TPersistent *, const fmx::TMessageBase &) { FDoUpdateCubeMap = true; });
}

TVelmoraSkyBox::~TVelmoraSkyBox() {
    // The handler captures this, so it is removed before the teardown; a later reset message would
    // otherwise write into a destroyed box.
    fmx::TMessageManager::DefaultManager().Unsubscribe(FContextResetId);
    DestroyTextures();
    // Base destructors run after this body, so the inherited pointer is cleared before the source
    // it refers to is freed.
    FMaterialSource = nullptr;
    if (FMaterial)
        FMaterial->Free();
    FMaterial = nullptr;
}

void TVelmoraSkyBox::CreateTextures() {
    for (auto &face : FTextures)
        if (!face) {
            face = std::make_unique<TVelmoraTextureBitmap>();
            // Also catches edits made directly through the pointer from GetTexture. As it only
            // sets a flag, several edits between two frames cost one refill.
            face->OnChange = [this](TBitmap &) { FDoUpdateCubeMap = true; };
        }
}

void TVelmoraSkyBox::DestroyTextures() {
    // Leaves null entries behind; CreateTextures has to run again before SetTexture,
    // DoUpdateCubeMap or DefineProperties, which expect all six bitmaps.
    for (auto &face : FTextures)
        face.reset();
}

void TVelmoraSkyBox::SetSize(const TPoint3D &value) {
    SetWidth(value.X);
    SetHeight(value.Y);
    SetDepth(value.Z);
    DoUpdateParentRenderList(Parent());
}

TBitmap *TVelmoraSkyBox::GetTexture(TVelmoraCubeMapFace index) const {
    // The enum value is the array index; at() throws std::out_of_range for anything beyond 5.
    return FTextures.at(static_cast<size_t>(index)).get();
}

void TVelmoraSkyBox::SetTexture(TVelmoraCubeMapFace index, TBitmap &value) {
    // A power of two has one bit set; an empty bitmap is none.
    const int side = value.Width();
    // For 256, 256 & 255 is 0 and passes; for 300, 300 & 299 is 296 and is refused. Zero needs its
    // own test, since 0 & -1 is 0 as well.
    if (side != value.Height() || side <= 0 || (side & (side - 1)) != 0)
        throw sys::Exception(skyboxtexts::SInvalidTextureSize);
    FTextures.at(static_cast<size_t>(index))->Assign(value);
    FDoUpdateCubeMap = true;
}

bool TVelmoraSkyBox::GetAllowFog() {
    return FMaterial->GetAllowFog();
}

void TVelmoraSkyBox::SetAllowFog(bool value) {
    FMaterial->SetAllowFog(value);
}

void TVelmoraSkyBox::LoadCubeMapFacesFromPath(const std::string &path, const std::string &fileExt) {
    TBitmap bitmap;
    for (const auto &[word, face] : kFaceFiles) {
        // Plain concatenation: "sky/" and ".png" give "sky/negz.png", so the path brings its own
        // separator and the extension its own dot.
        bitmap.LoadFromFile(path + word + fileExt);
        SetTexture(face, bitmap);
    }
}

void TVelmoraSkyBox::DoUpdateCubeMap() {
    if (!FMaterial)
        return;
    TVelmoraTextureBitmap *cubeMap = FMaterial->GetCubeMap();
    if (!FDoUpdateCubeMap && cubeMap->ExistingTexture())
        return;
    // Cleared before the loop, so a size mismatch raised below is not raised again at each frame
    // while the cube map still has a texture; the next face change sets the flag again.
    FDoUpdateCubeMap = false;
    int w = 0, h = 0;
    for (size_t i = 0; i < FTextures.size(); ++i) {
        TVelmoraTextureBitmap &face = *FTextures[i];
        // w and h keep the size of the last face that was not empty. With sides 512, empty, 256
        // the second is skipped and the third raises, after the first has already been copied.
        if (w != 0 && face.Width() != 0 && (face.Width() != w || face.Height() != h))
            throw sys::Exception(
                sys::Format(skyboxtexts::SUnequalDimensions, w, face.Width(), h, face.Height()));
        // An empty face has nothing to upload.
        if (face.IsEmpty())
            continue;
        cubeMap->UpdateCubeMapFace(static_cast<TVelmoraCubeMapFace>(i), face);
        w = face.Width();
        h = face.Height();
    }
}

void TVelmoraSkyBox::Render() {
    // Has to precede the drawing, which samples whatever the cube map holds by then.
    DoUpdateCubeMap();
    TVelmoraCube::Render();
}

void TVelmoraSkyBox::DefineProperties(fmx::TFiler &filer) {
    TVelmoraCube::DefineProperties(filer);
    // The six faces travel with the scene as PNG pictures, in the order of the GL face targets, each one
    // only while it holds a picture; a face read back goes through SetTexture and its checks.
    static constexpr const char *names[6] = {"FacePositiveX", "FaceNegativeX", "FacePositiveY",
                                             "FaceNegativeY", "FacePositiveZ", "FaceNegativeZ"};
    for (size_t i = 0; i < FTextures.size(); ++i) {
        const auto face = static_cast<TVelmoraCubeMapFace>(i);
        const TBitmap &bitmap = *FTextures[i];
        // The name at index i must belong to the face with enum value i, since both come from the
        // same counter. The reader captures the face by value because the loop variable is gone
        // when it runs, while the writer refers to the bitmap itself, which outlives the loop.
        // Faces without four bytes per pixel are left out of the stream.
        filer.DefineBinaryProperty(
            names[i],
            [this, face](sys::TStream &data) {
                const sys::TBytes bytes = data.ReadRemaining();
                TBitmap read;
                read.LoadFromMemory(bytes.data(), bytes.size());
                SetTexture(face, read);
            },
            [&bitmap](sys::TStream &data) {
                const std::vector<uint8_t> png = bitmap.EncodePng();
                data.WriteBuffer(png.data(), static_cast<int64_t>(png.size()));
            },
            !bitmap.IsEmpty() && bitmap.BytesPerPixel() == 4);
    }
}

void TVelmoraSkyBox::PublishProperties(fmx::TPropertyPublisher<TVelmoraSkyBox> &p) {
    // The cast is there because GetAllowFog is not const: it goes through the source to the
    // material. The default has to match the initial value of FAllowFog, because a property at its
    // default is normally not streamed and then keeps what the constructor gave it.
    p.Boolean(
         "AllowFog", [](const TVelmoraSkyBox &s) { return const_cast<TVelmoraSkyBox &>(s).GetAllowFog(); },
         &TVelmoraSkyBox::SetAllowFog)
        .SetDefault("True");
}

} // namespace velmora
