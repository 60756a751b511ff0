// The default material on the real Mesa context: the "ShaderData" record against the block layout the driver
// reports for the generated shaders, and a cube drawn with the material (unlit, one point light by Lambert,
// a textured face, fog, a clipping plane), each checked by pixels against the shading formula.
#include "lib/context/Velmora.Context.GLES.h"
#include "lib/context/Velmora.Context.Shader.h"
#include "lib/context/Velmora.Context.Texturing.h"
#include "lib/materials/Velmora.Material.Default.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/Bitmap.h"
#include "platform/fmx/gfx/VertexBuffer.h"
#include "lib/utils/Velmora.Utils.Dialogs.h"
#include "support/GLTest.h"
#include "support/OffscreenContext.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <unistd.h>

namespace velmora::test {
namespace {

constexpr int kSize = 16;
constexpr fmx::TAlphaColor kClear = 0xFF000080;

class DefaultMaterialDraw : public OffscreenTest<kSize> {
protected:
    void SetUp() override {
        OffscreenTest::SetUp();
        if (HasFatalFailure())
            return;
        FSource = new TVelmoraDefaultMaterialSource(&FOwner);
        // Only the diffuse colour shades: no ambient, emissive or specular part.
        FSource->SetAmbient(0xFF000000);
        FSource->SetSpecular(0xFF000000);
        BuildCube();
    }

    // A cube of edge 1 around the origin, 24 vertices with face normals and coordinates 0..1 per face.
    void BuildCube() {
        using F = fmx::TVertexFormat;
        FVertices = std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{F::Vertex, F::Normal, F::TexCoord0}, 24);
        FIndices = std::make_unique<fmx::TIndexBuffer>(36);
        const std::array<fmx::TPoint3D, 6> normals{{{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}}};
        for (int f = 0; f < 6; ++f) {
            const fmx::TPoint3D n = normals[f];
            // Two axes across the face.
            const fmx::TPoint3D u = n.X != 0 ? fmx::TPoint3D{0, 1, 0} : fmx::TPoint3D{1, 0, 0};
            const fmx::TPoint3D v = n.Z != 0 ? fmx::TPoint3D{0, 1, 0} : fmx::TPoint3D{0, 0, 1};
            const std::array<std::array<float, 2>, 4> corners{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
            for (int c = 0; c < 4; ++c) {
                const int i = f * 4 + c;
                const float a = corners[c][0] * 0.5f, b = corners[c][1] * 0.5f;
                FVertices->SetVertices(i, {n.X * 0.5f + u.X * a + v.X * b, n.Y * 0.5f + u.Y * a + v.Y * b,
                                           n.Z * 0.5f + u.Z * a + v.Z * b});
                FVertices->SetNormals(i, n);
                FVertices->SetTexCoord0(i, {(corners[c][0] + 1) / 2, (corners[c][1] + 1) / 2});
            }
            const int base = f * 4;
            const std::array<int, 6> tri{0, 1, 2, 0, 2, 3};
            for (int k = 0; k < 6; ++k)
                FIndices->SetIndices(f * 6 + k, static_cast<uint32_t>(base + tri[k]));
        }
    }

    // A new source in place of the fixture's, shading by the diffuse colour only, with Texture0 in use.
    void NewTexturedSource() {
        delete std::exchange(FSource, new TVelmoraDefaultMaterialSource(&FOwner));
        FSource->SetAmbient(0xFF000000);
        FSource->SetSpecular(0xFF000000);
        FSource->SetUseTexture0(true);
    }

    // Draws the cube with identity model, camera and projection: the face at z = -0.5 (normal (0, 0, -1))
    // is the one in front, covering pixels 4..11 on both axes.
    std::unique_ptr<fmx::TBitmap> Draw(float opacity = 1.0f) {
        return FOffscreen->Frame(kClear, [&] {
            GL->SetAutoRecalcProjectionMatrix(false);
            GL->SetProjectionMatrixDirect(fmx::TMatrix3D::Identity);
            GL->SetCameraMatrix(fmx::TMatrix3D::Identity);
            GL->SetMatrix(fmx::TMatrix3D::Identity);
            GL->SetContextState(fmx::TContextState::csZTestOn);
            GL->SetContextState(fmx::TContextState::csZWriteOn);
            GL->SetContextState(fmx::TContextState::csAllFace);
            GL->SetContextState(fmx::TContextState::csAlphaBlendOff);
            GL->DrawTriangles(*FVertices, *FIndices, FSource->Material(), opacity);
        });
    }

    // The world position of pixel (x, y) of the bitmap (top row first) on the front face.
    static fmx::TPoint3D FrontPoint(int x, int y) {
        return {(x + 0.5f) / kSize * 2 - 1, 1 - (y + 0.5f) / kSize * 2, -0.5f};
    }

    static void ExpectColor(fmx::TAlphaColor pixel, std::array<double, 3> rgb, const char *what) {
        const double got[3] = {static_cast<double>((pixel >> 16) & 0xFF), static_cast<double>((pixel >> 8) & 0xFF),
                               static_cast<double>(pixel & 0xFF)};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], rgb[i] * 255.0, 1.5) << what << " channel " << i;
    }

    TVelmoraDefaultMaterialSource *FSource = nullptr;
    std::unique_ptr<fmx::TVertexBuffer> FVertices;
    std::unique_ptr<fmx::TIndexBuffer> FIndices;
};

GLint MemberOffset(GLuint program, const char *name) {
    GLuint index = GL_INVALID_INDEX;
    glGetUniformIndices(program, 1, &name, &index);
    if (index == GL_INVALID_INDEX)
        return -1;
    GLint offset = -1;
    glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &offset);
    return offset;
}

TEST_F(DefaultMaterialDraw, TheRecordMatchesTheBlockTheDriverLaysOut) {
    // Lighting keeps the light members in use, so the driver reports their offsets.
    FSource->SetUseLighting(true);
    Draw();
    TShaderProgram *program = TCustomContextOpenGL::GetCurrentProgram();
    ASSERT_NE(program, nullptr);
    const GLuint block = glGetUniformBlockIndex(program->Prog(), "ShaderData");
    ASSERT_NE(block, GL_INVALID_INDEX);
    GLint size = 0;
    glGetActiveUniformBlockiv(program->Prog(), block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    EXPECT_EQ(size, VELMORA_SHADERDATA_SIZE);
    EXPECT_EQ(size, static_cast<GLint>(sizeof(TVelmoraShaderData)));

    using D = TVelmoraShaderData;
    const struct {
        const char *Member;
        size_t Offset;
    } cases[] = {
        {"_ModelMatrix", offsetof(D, ModelMatrix)},
        {"_ModelViewProjectionMatrix", offsetof(D, ModelViewProjectionMatrix)},
        {"_ViewMatrix", offsetof(D, ViewMatrix)},
        {"_EyePos", offsetof(D, EyePos)},
        {"_ShadingModel", 364},
        {"_Material[0]._Diffuse", offsetof(D, Material) + offsetof(TVelmoraShaderMaterial, Diffuse)},
        {"_Material[0]._Features", offsetof(D, Material) + offsetof(TVelmoraShaderMaterial, Features)},
        {"_Material[0]._Texture[1]._Tiling", 544},
        {"_Lights[0]._Position", offsetof(D, Lights) + offsetof(TVelmoraShaderLight, Position)},
        {"_Lights[0]._Diffuse", offsetof(D, Lights) + offsetof(TVelmoraShaderLight, Diffuse)},
        {"_Lights[7]._QuadraticAttenuation", 2020},
        {"_Lights[0]._SpotCutOff", offsetof(D, Lights) + offsetof(TVelmoraShaderLight, SpotCutoff)},
        {"_LightsCount", 2032},
        {"_Options", offsetof(D, Options)},
        {"_FogMode", offsetof(D, FogMode)},
        {"_FogEnd", offsetof(D, FogEnd)},
        {"_FogColor", 2064},
        {"_ClippingPlane", offsetof(D, ClippingPlane)},
        {"_PassData[0]._ShadowMapMatrix[0]", 2208},
        {"_PassData[0]._TranslucentDistance", 2856},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(MemberOffset(program->Prog(), c.Member), static_cast<GLint>(c.Offset)) << c.Member;
        EXPECT_EQ(c.Offset % 4, 0u) << c.Member;
    }
    // The light's cut-off member is spelt with a capital O.
    EXPECT_EQ(MemberOffset(program->Prog(), "_Lights[0]._SpotCutoff"), -1);
}

TEST_F(DefaultMaterialDraw, UnlitColourFillsTheFrontFace) {
    FSource->SetDiffuse(0xFF336699);
    const auto frame = Draw();
    ExpectColor(frame->Pixel(8, 8), {0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0}, "centre");
    ExpectColor(frame->Pixel(4, 11), {0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0}, "corner of the face");
    EXPECT_EQ(frame->Pixel(2, 8), kClear) << "outside the cube";
    EXPECT_EQ(frame->Pixel(8, 13), kClear);
}

TEST_F(DefaultMaterialDraw, OnePointLightShadesByLambert) {
    FSource->SetUseLighting(true);
    FSource->SetShadingModel(TVelmoraShadingModel::smLambert);
    FSource->SetDiffuse(0xFFFFFFFF);
    fmx::TLightDescription light;
    light.LightType = fmx::TLightType::Point;
    light.Color = 0xFFFF8040;
    light.Position = {0, 0, -2};
    // A disabled light before it takes no slot.
    fmx::TLightDescription off = light;
    off.Enabled = false;
    off.Color = 0xFFFFFFFF;
    GL->Lights() = {off, light};
    const auto frame = Draw();
    for (const auto &[x, y] : {std::pair{8, 8}, std::pair{5, 10}}) {
        const fmx::TPoint3D p = FrontPoint(x, y);
        const fmx::TPoint3D l{-p.X, -p.Y, -2 - p.Z};
        const double lambert = -l.Z / std::sqrt(double(l.X) * l.X + double(l.Y) * l.Y + double(l.Z) * l.Z);
        // Diffuse white: the light's colour times the cosine (base colour and diffuse factor both 1).
        ExpectColor(frame->Pixel(x, y), {lambert, lambert * 0x80 / 255.0, lambert * 0x40 / 255.0}, "lit");
    }
    auto *material = FSource->DefaultMaterial();
    EXPECT_EQ(material->ShaderData().LightsCount, 1);
    EXPECT_EQ(material->ShaderData().Lights[0].LightType, 1);

    GL->Lights().clear();
    ExpectColor(Draw()->Pixel(8, 8), {0, 0, 0}, "no light");
}

TEST_F(DefaultMaterialDraw, TexturedFaceShowsTheBitmap) {
    FSource->SetUseTexture0(true);
    fmx::TBitmap image(2, 2);
    image.Clear(0xFF20A0E0);
    FSource->SetTexture0(&image);
    const auto frame = Draw();
    ExpectColor(frame->Pixel(8, 8), {0x20 / 255.0, 0xA0 / 255.0, 0xE0 / 255.0}, "textured");
    EXPECT_EQ(frame->Pixel(1, 1), kClear);
}

// A pool entry freed before the material that samples its texture, each way an entry can go: the material
// lets go of the texture (the sanitised build reports any read of the freed one) and the next frame draws
// on, its sampler reading the context's opaque white in place of the picture.
TEST_F(DefaultMaterialDraw, APoolEntryFreedBeforeItsMaterialIsNoLongerSampled) {
    using S = TVelmoraDefaultMaterialSource;
    const struct {
        const char *Name;
        std::function<void(S &)> Free;
    } routes[] = {
        {"Delete(index)", [](S &s) { s.Bitmaps()->Delete(s.FindBitmapEntryByName("Texture0")->Index()); }},
        {"delete entry", [](S &s) { delete s.FindBitmapEntryByName("Texture0"); }},
        {"pool cleared", [](S &s) { s.Bitmaps()->Clear(); }},
        {"DoDeleteBitmapInPool", [](S &s) { s.DoDeleteBitmapInPool("Texture0"); }},
    };
    for (const auto &route : routes) {
        SCOPED_TRACE(route.Name);
        NewTexturedSource();
        fmx::TBitmap image(2, 2);
        image.Clear(0xFF20A0E0);
        FSource->SetTexture0(&image);
        ExpectColor(Draw()->Pixel(8, 8), {0x20 / 255.0, 0xA0 / 255.0, 0xE0 / 255.0}, "textured");
        route.Free(*FSource);
        ASSERT_EQ(FSource->FindBitmapEntryByName("Texture0"), nullptr);
        const auto frame = Draw();
        ExpectColor(frame->Pixel(8, 8), {1, 1, 1}, "the neutral texture");
        EXPECT_EQ(frame->Pixel(1, 1), kClear);
    }
}

// The picture of Texture0 replaced or its texture freed after a frame, through every public call that can
// do it (the bitmap's own calls, the pool entry's, the pool's, the source's): the next frame samples the
// bitmap as it is now, never a texture the change freed (the sanitised build reports any read of one).
TEST_F(DefaultMaterialDraw, EveryWayToReplaceOrFreeTheTexturesPictureShowsItInTheNextFrame) {
    using S = TVelmoraDefaultMaterialSource;
    constexpr fmx::TAlphaColor kOld = 0xFF20A0E0, kNew = 0xFFC04010;
    const auto picture = [](int side, fmx::TAlphaColor color) {
        auto bitmap = std::make_unique<TVelmoraTextureBitmap>(side, side);
        bitmap->Clear(color);
        return bitmap;
    };
    // Named for this process: another run of the suite on the machine writes the same test's picture.
    const std::string file = ::testing::TempDir() + "velmora-texture0-" + std::to_string(::getpid()) + ".png";
    picture(3, kNew)->SaveToFile(file);
    const struct {
        const char *Name;
        std::function<void(S &)> Change;
        fmx::TAlphaColor Shows;
    } routes[] = {
        {"the bitmap assigns one of its size", [&](S &s) { s.GetTexture0()->Assign(*picture(2, kNew)); }, kNew},
        {"the bitmap assigns one of another size", [&](S &s) { s.GetTexture0()->Assign(*picture(5, kNew)); },
         kNew},
        {"the pool entry is given a bitmap",
         [&](S &s) { s.FindBitmapEntryByName("Texture0")->SetBitmap(picture(3, kNew).get()); }, kNew},
        {"the bitmap frees its texture", [](S &s) { s.GetTexture0()->DestroyResources(); }, kOld},
        {"the pool takes another source's pool",
         [&](S &s) {
             S other(nullptr);
             other.SetUseTexture0(true);
             other.SetTexture0(picture(4, kNew).get());
             s.SetBitmaps(other.Bitmaps());
         },
         kNew},
        {"the source is given a picture", [&](S &s) { s.SetTexture0(picture(2, kNew).get()); }, kNew},
        {"the bitmap is cleared", [](S &s) { s.GetTexture0()->Clear(kNew); }, kNew},
        {"the bitmap is resized and cleared",
         [](S &s) {
             s.GetTexture0()->SetSize(6, 6);
             s.GetTexture0()->Clear(kNew);
         },
         kNew},
        {"the bitmap loads a file", [&](S &s) { s.GetTexture0()->LoadFromFile(file); }, kNew},
    };
    const auto rgb = [](fmx::TAlphaColor c) {
        return std::array<double, 3>{((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0};
    };
    for (const auto &route : routes) {
        SCOPED_TRACE(route.Name);
        NewTexturedSource();
        FSource->SetTexture0(picture(2, kOld).get());
        ExpectColor(Draw()->Pixel(8, 8), rgb(kOld), "before");
        route.Change(*FSource);
        const auto frame = Draw();
        ExpectColor(frame->Pixel(8, 8), rgb(route.Shows), "after");
        EXPECT_EQ(frame->Pixel(1, 1), kClear);
        ExpectColor(Draw()->Pixel(8, 8), rgb(route.Shows), "a frame later");
    }
    std::remove(file.c_str());
}

TEST_F(DefaultMaterialDraw, LinearFogFadesByTheDistanceFromTheEye) {
    FSource->SetDiffuse(0xFFFFFFFF);
    GL->SetFog(TVelmoraFogSettings::Create(true, TVelmoraFogMode::fmLinear, 0, 0, 2));
    const auto frame = Draw();
    for (const auto &[x, y] : {std::pair{8, 8}, std::pair{4, 4}}) {
        const fmx::TPoint3D p = FrontPoint(x, y);
        const double d = std::sqrt(double(p.X) * p.X + double(p.Y) * p.Y + double(p.Z) * p.Z); // eye at 0
        const double f = (2 - d) / 2;
        ExpectColor(frame->Pixel(x, y), {f, f, f}, "fogged");
    }
    EXPECT_EQ(FSource->DefaultMaterial()->ShaderData().FogMode, 3);

    GL->SetFog(TVelmoraFogSettings::Create(false, TVelmoraFogMode::fmLinear, 0, 0, 2));
    ExpectColor(Draw()->Pixel(8, 8), {1, 1, 1}, "fog off");
    EXPECT_EQ(FSource->DefaultMaterial()->ShaderData().FogMode, 2);
}

TEST_F(DefaultMaterialDraw, ClippingPlaneCutsAwayTheNegativeSide) {
    FSource->SetDiffuse(0xFF00FF00);
    GL->ActivateClipPlane(0, TPlaneF::Create(1.0, 0.0, 0.0, 0.0));
    const auto frame = Draw();
    EXPECT_EQ(frame->Pixel(5, 8), kClear) << "x < 0 is cut";
    ExpectColor(frame->Pixel(10, 8), {0, 1, 0}, "x > 0 stays");
    const auto &data = FSource->DefaultMaterial()->ShaderData();
    EXPECT_EQ(data.Options, 0x01);
    EXPECT_EQ(data.ClippingPlane.X, 1.0f);

    GL->DeactivateClipPlane(0);
    ExpectColor(Draw()->Pixel(5, 8), {0, 1, 0}, "plane off");
    EXPECT_EQ(data.Options, 0);
    EXPECT_EQ(data.ClippingPlane.X, 0.0f);
}

// The opacity goes with the draw: each draw's material reads its own, and a material applied outside a draw
// reads an opaque one.
TEST_F(DefaultMaterialDraw, OpacityOfTheDrawReachesTheRecord) {
    Draw(0.25f);
    EXPECT_EQ(FSource->DefaultMaterial()->ShaderData().Material.Features.X, 0.25f);
    FSource->Material()->Apply(*GL);
    EXPECT_EQ(FSource->DefaultMaterial()->ShaderData().Material.Features.X, 1.0f);
}

TEST_F(DefaultMaterialDraw, CompileFailureAtDesignTimeGoesToTheLogWindow) {
    fmx::LogCapture log; // the compiler's messages
    sys::TStringList broken;
    broken.SetText("void SurfaceShader(inout TLocals LOCALS){ this is no GLSL; }");
    FSource->SetSurfaceShader(broken);
    // At run time the failure reaches the caller.
    EXPECT_ANY_THROW(Draw());
    // At design time the log window shows it and the draw goes on without the material's values.
    FSource->SetDesigning(true);
    FSource->SetSurfaceShader(broken);
    EXPECT_NO_THROW(Draw());
    ASSERT_NE(TLoggingForm::GlobalLoggingForm, nullptr);
    EXPECT_EQ(TLoggingForm::GlobalLoggingForm->Caption(),
              "? (TVelmoraDefaultMaterialSource) - failed to compile shader ...");
    FSource->SetName("Mat");
    FSource->SetSurfaceShader(broken);
    Draw();
    EXPECT_EQ(TLoggingForm::GlobalLoggingForm->Caption(),
              "Mat (TVelmoraDefaultMaterialSource) - failed to compile shader ...");
    EXPECT_FALSE(TLoggingForm::GlobalLoggingForm->FMemo->Text().empty());
}

// A pass as the material sees it, with a texture matrix that names it.
class TStepPass : public fmx::TComponent, public IVelmoraMaterialPassInput {
public:
    TStepPass(fmx::TComponent *owner, TVelmoraPassClass cls, float mark) : fmx::TComponent(owner), FClass(cls), FMark(mark) {}
    TVelmoraPassClass MaterialPassClass() const override { return FClass; }
    bool GetEnabled() const override { return Enabled; }
    fmx::TTexture *GetOutputTexture() const override { return nullptr; }
    fmx::TMatrix3D GetTextureMatrix(fmx::TContext3D *, bool useBias) const override {
        fmx::TMatrix3D m;
        m.m41 = FMark;
        m.m42 = useBias ? 1.0f : 0.0f;
        return m;
    }
    IVelmoraMaterialPassInput *GetInputMaterialPass() const override { return Input; }
    IVelmoraMaterialPassInput *Input = nullptr;
    bool Enabled = true;

private:
    TVelmoraPassClass FClass;
    float FMark;
};

TEST_F(DefaultMaterialDraw, PassStepsPickTheirMatrices) {
    using C = TVelmoraPassClass;
    auto *depth = new TStepPass(&FOwner, C::VSMStoreDepth, 1);
    auto *blur = new TStepPass(&FOwner, C::VSMBlur, 2);
    blur->Input = depth;
    auto *lonelyBlur = new TStepPass(&FOwner, C::VSMBlur, 3);
    auto *plain = new TStepPass(&FOwner, C::SMStoreDepth, 4);
    FSource->SetShadows(true);
    FSource->SetShadowMapPass(3, blur);
    FSource->SetShadowMapPass(4, lonelyBlur);
    FSource->SetShadowMapPass(0, plain);
    FSource->SetShadowMapPass(8, plain);
    auto *m = FSource->DefaultMaterial();
    auto &pass = m->ShaderData().PassData;
    m->DoApplyShadow(*GL);
    EXPECT_EQ(pass.ShadowMapMatrix[3].m41, 1.0f) << "the blur's input gives the matrix";
    EXPECT_EQ(pass.ShadowMapMatrix[3].m42, 1.0f) << "biased";
    // A blur without a depth pass is skipped: its map puts every point in front of it, at depth -1.
    EXPECT_EQ(pass.ShadowMapMatrix[4].m41, 0.5f);
    EXPECT_EQ(pass.ShadowMapMatrix[4].m43, -1.0f);
    EXPECT_EQ(pass.ShadowMapMatrix[4].m11, 0.0f);
    EXPECT_EQ(pass.ShadowMapMatrix[0].m41, 4.0f);

    // Reflection: the pass itself, else its input; zero power leaves the matrix alone.
    auto *mirror = new TStepPass(&FOwner, C::Reflection, 5);
    auto *refraction = new TStepPass(&FOwner, C::Refraction, 6);
    FSource->SetReflections(true);
    FSource->SetReflectionPass(refraction);
    FSource->SetReflectionPower(0.5f);
    m->DoApplyReflection(*GL);
    EXPECT_EQ(pass.ReflectTextureMatrix.m41, 0.0f) << "a refraction pass is no reflection";
    FSource->SetReflectionPass(mirror);
    FSource->SetReflectionPower(0);
    m->DoApplyReflection(*GL);
    EXPECT_EQ(pass.ReflectTextureMatrix.m41, 0.0f) << "no power";
    FSource->SetReflectionPower(0.5f);
    m->DoApplyReflection(*GL);
    EXPECT_EQ(pass.ReflectTextureMatrix.m41, 5.0f);

    FSource->SetRefractions(true);
    FSource->SetRefractionPass(refraction);
    FSource->SetRefractionPower(1);
    refraction->Enabled = false;
    m->DoApplyRefraction(*GL);
    EXPECT_EQ(pass.RefractTextureMatrix.m41, 0.0f) << "disabled";
    refraction->Enabled = true;
    m->DoApplyRefraction(*GL);
    EXPECT_EQ(pass.RefractTextureMatrix.m41, 6.0f);
    EXPECT_EQ(pass.RefractTextureMatrix.m42, 0.0f) << "unbiased";
}

// A light's map as the material sees it: a caster right at the light wherever it is read (depth and moments
// 0), behind a matrix that puts every point of the surface at the one spot (x, y, z, w) before the division.
class TCasterEverywhere : public fmx::TComponent, public IVelmoraMaterialPassInput {
public:
    TCasterEverywhere(fmx::TComponent *owner, TVelmoraPassClass cls) : fmx::TComponent(owner), FClass(cls) {
        FMap.Clear(0xFF000000);
    }
    TVelmoraPassClass MaterialPassClass() const override { return FClass; }
    bool GetEnabled() const override { return true; }
    fmx::TTexture *GetOutputTexture() const override { return FMap.Texture(); }
    fmx::TMatrix3D GetTextureMatrix(fmx::TContext3D *, bool) const override {
        fmx::TMatrix3D m;
        m.m11 = m.m22 = m.m33 = m.m44 = 0;
        m.m41 = Spot[0], m.m42 = Spot[1], m.m43 = Spot[2], m.m44 = Spot[3];
        return m;
    }
    IVelmoraMaterialPassInput *GetInputMaterialPass() const override { return nullptr; }
    std::array<float, 4> Spot{0.5f, 0.5f, 0.5f, 1};

private:
    TVelmoraPassClass FClass;
    mutable TVelmoraTextureBitmap FMap{4, 4};
};

// Only a point the light's map covers is compared with it. Inside the map the caster shadows the face (half
// its light); a point behind the light is lit though its coordinates, divided by a w below 0, fall inside the
// map; a point beside the map on any side is lit though a read there gives the edge, which holds the caster.
// Each of the two takes its own guard: undoing either darkens the face.
TEST_F(DefaultMaterialDraw, APointBehindTheLightOrBesideItsMapIsLitAndOnlyOneInsideIsShadowed) {
    FSource->SetUseLighting(true);
    FSource->SetDiffuse(0xFFFFFFFF);
    fmx::TLightDescription light;
    light.LightType = fmx::TLightType::Point;
    light.Color = 0xFFFFFFFF;
    light.Position = {0, 0, -2};
    GL->Lights() = {light};
    const int plain = (Draw()->Pixel(8, 8) >> 8) & 0xFF;
    ASSERT_GT(plain, 200);
    const struct {
        const char *Name;
        std::array<float, 4> Spot;
        bool Lit;
    } spots[] = {{"inside", {0.5f, 0.5f, 0.5f, 1}, false},   {"behind", {-0.5f, -0.5f, -0.5f, -1}, true},
                 {"left", {-0.5f, 0.5f, 0.5f, 1}, true},     {"right", {1.5f, 0.5f, 0.5f, 1}, true},
                 {"below", {0.5f, -0.5f, 0.5f, 1}, true},    {"above", {0.5f, 1.5f, 0.5f, 1}, true}};
    const struct {
        const char *Name;
        TVelmoraShadowMethod Method;
        TVelmoraPassClass Pass;
    } methods[] = {{"map", TVelmoraShadowMethod::ShadowMapping, TVelmoraPassClass::SMStoreDepth},
                   {"variance", TVelmoraShadowMethod::VarianceShadowMapping, TVelmoraPassClass::VSMStoreDepth}};
    for (const auto &method : methods) {
        auto *map = new TCasterEverywhere(&FOwner, method.Pass);
        FSource->SetShadowMethod(method.Method);
        FSource->SetShadowMapPass(0, map);
        FSource->SetShadows(true);
        for (const auto &spot : spots) {
            SCOPED_TRACE(std::string(method.Name) + ", " + spot.Name);
            map->Spot = spot.Spot;
            const int got = (Draw()->Pixel(8, 8) >> 8) & 0xFF;
            if (spot.Lit)
                EXPECT_NEAR(got, plain, 2);
            else
                EXPECT_LT(got, plain * 0.6) << "of " << plain;
        }
        FSource->SetShadows(false);
        FSource->SetShadowMapPass(0, nullptr);
    }
}

TEST_F(DefaultMaterialDraw, LightsFillAtMostEightSlotsWithoutGaps) {
    fmx::TLightDescription light;
    light.Color = 0xFF00FF00;
    std::vector<fmx::TLightDescription> lights(10, light);
    lights[1].Enabled = false;
    lights[2].LightType = fmx::TLightType::Spot;
    lights[2].SpotCutOff = 60;
    GL->Lights() = lights;
    auto *m = FSource->DefaultMaterial();
    m->DoApplyLights(*GL);
    const auto &d = m->ShaderData();
    EXPECT_EQ(d.LightsCount, 8);
    EXPECT_EQ(d.Lights[1].LightType, 2) << "the disabled light leaves no gap";
    EXPECT_NEAR(d.Lights[1].SpotCosCutoff, 0.5f, 1e-6f);
    EXPECT_EQ(d.Lights[7].Diffuse.Y, 1.0f);
    EXPECT_EQ(d.Lights[7].ConstantAttenuation, 1.0f);
}

TEST_F(DefaultMaterialDraw, TimeMovesOnlyWhileMeasured) {
    auto *m = FSource->DefaultMaterial();
    const auto before = m->ShaderData().TimeInfo;
    Draw();
    EXPECT_EQ(m->ShaderData().TimeInfo.Y, before.Y);
    EXPECT_EQ(m->ShaderData().TimeInfo.W, 0.0f);
    FSource->SetMeasureTime(true);
    const float start = m->ShaderData().TimeInfo.X;
    Draw();
    EXPECT_EQ(m->ShaderData().TimeInfo.X, start);
    EXPECT_GE(m->ShaderData().TimeInfo.W, 0.0f);
    EXPECT_LT(m->ShaderData().TimeInfo.W, 60.0f) << "seconds since the switch, not raw ticks";
    EXPECT_GE(m->ShaderData().TimeInfo.Y, start);
}

} // namespace
} // namespace velmora::test
