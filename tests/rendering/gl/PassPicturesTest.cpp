// Render passes seen in the viewport's picture: real scenes of cubes drawn with the default material, whose
// shadows, mirror images, refractions and environment reach the picture through the material, and passes that
// draw targets of their own beside an unchanged picture. Expected pixels follow from where the scene puts
// things; a failing test leaves its pictures in the folder "pass-pictures" under the working folder.
#include "lib/materials/Velmora.Material.Default.h"
#include "lib/rendering/Velmora.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Velmora.Controller.Passes.Environment.h"
#include "lib/rendering/Velmora.Controller.Passes.Reflection.h"
#include "lib/rendering/Velmora.Controller.Passes.Refraction.h"
#include "lib/rendering/Velmora.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Velmora.Controller.Passes.VSMStoreDepth.h"
#include "lib/scene/Velmora.Cube.h"
#include "lib/scene/Velmora.Sphere.h"
#include "platform/sys/Exceptions.h"
#include "rendering/gl/ViewportFixture.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {
namespace {

class PassPicturesTest : public ViewportTest {
protected:
    void SetUp() override {
        ViewportTest::SetUp();
        if (HasFatalFailure())
            return;
        Viewport->SetSize(128, 96);
        Target = new fmx::TDummy(Viewport);
        Viewport->AddObject(Target);
        Camera->SetTarget(Target);
        Viewport->SetColor(0xFF000080);
    }
    void TearDown() override {
        if (HasFailure())
            SavePictures();
        ViewportTest::TearDown();
    }

    // A cube of the default material: unlit it shows its diffuse colour, lit it is shaded by the lights.
    TVelmoraCube *AddCube(fmx::TPoint3D at, fmx::TPoint3D size, fmx::TAlphaColor diffuse, bool lit) {
        auto *material = new TVelmoraDefaultMaterialSource(Viewport);
        material->SetDiffuse(diffuse);
        material->SetAmbient(0xFF000000);
        material->SetSpecular(0xFF000000);
        material->SetEmissive(0xFF000000);
        material->SetUseLighting(lit);
        auto *cube = new TVelmoraCube(Viewport);
        cube->SetMaterialSource(material);
        cube->SetWidth(size.X);
        cube->SetHeight(size.Y);
        cube->SetDepth(size.Z);
        cube->Position().SetPoint(at);
        Viewport->AddObject(cube);
        return cube;
    }
    static TVelmoraDefaultMaterialSource *MaterialOf(fmx::TControl3D *control) {
        return dynamic_cast<TVelmoraDefaultMaterialSource *>(dynamic_cast<TVelmoraMesh *>(control)->GetMaterialSource());
    }
    fmx::TLight *AddPointLight(fmx::TPoint3D at) {
        auto *light = new fmx::TLight(Viewport);
        light->SetLightType(fmx::TLightType::Point);
        light->Position().SetPoint(at);
        Viewport->AddObject(light);
        return light;
    }
    // Two frames: the second meets whatever state the first one left behind.
    const fmx::TBitmap &Render(const std::string &name) {
        Viewport->RenderManual();
        Viewport->RenderManual();
        Pictures.emplace_back(name, std::make_unique<fmx::TBitmap>());
        Pictures.back().second->Assign(*Viewport->Bitmap());
        return *Pictures.back().second;
    }
    fmx::TAlphaColor At(const fmx::TBitmap &picture, const fmx::TPoint3D &p) {
        const fmx::TPoint xy = Project(p);
        EXPECT_TRUE(xy.X > 0 && xy.X < picture.Width() - 1 && xy.Y > 0 && xy.Y < picture.Height() - 1)
            << xy.X << "," << xy.Y;
        return picture.Pixel(xy.X, xy.Y);
    }
    static int Channel(fmx::TAlphaColor c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }
    static int Brightness(fmx::TAlphaColor c) { return Channel(c, 16) + Channel(c, 8) + Channel(c, 0); }
    static int Differences(const fmx::TBitmap &a, const fmx::TBitmap &b) {
        int different = 0;
        for (int y = 0; y < a.Height(); ++y)
            for (int x = 0; x < a.Width(); ++x)
                different += a.Pixel(x, y) != b.Pixel(x, y);
        return different;
    }
    void SavePictures() {
        namespace fs = std::filesystem;
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        const fs::path folder = fs::current_path() / "pass-pictures";
        std::error_code error;
        fs::create_directories(folder, error);
        for (const auto &[name, picture] : Pictures) {
            const fs::path file = folder / (std::string(info->name()) + "-" + name + ".png");
            picture->SaveToFile(file.string());
            std::cerr << "picture: " << file.string() << "\n";
        }
    }

    fmx::TDummy *Target = nullptr;
    std::vector<std::pair<std::string, std::unique_ptr<fmx::TBitmap>>> Pictures;
};

// ---- passes beside the picture ---------------------------------------------------------------------------

// A red cube before the blue background. A blur of a refraction draws its own texture: the picture stays the
// scene's. A blur of nothing blurs the picture itself, as a post effect: the cube's middle and the far
// background keep their colours, the background just above the cube's top edge takes some of its red.
TEST_F(PassPicturesTest, ABlurOfAnotherPassLeavesThePictureAndABlurOfThePictureBlursIt) {
    AddCube({0, 0, 0}, {3, 3, 3}, 0xFFFF0000, false);
    const fmx::TBitmap &plain = Render("plain");
    ExpectColor(At(plain, {0, 0, -1.5f}), 255, 0, 0, 2);
    ExpectColor(plain.Pixel(2, 2), 0, 0, 128, 2);

    auto *refraction = new TVelmoraRenderPassRefraction(&Root, "refraction");
    refraction->SetViewport(Viewport);
    auto *blur = new TVelmoraRenderPassBlur(&Root, "blur");
    blur->SetViewport(Viewport);
    blur->SetInputPass(refraction);
    const fmx::TBitmap &beside = Render("beside");
    EXPECT_EQ(Differences(plain, beside), 0) << "the blurred refraction is no part of the picture";
    blur->SetEnabled(false);
    EXPECT_EQ(Differences(plain, Render("disabled")), 0);

    blur->SetEnabled(true);
    blur->SetInputPass(nullptr);
    const fmx::TBitmap &blurred = Render("blurred");
    // The middle lies within the kernel's reach of the cube's edges: mostly red.
    ExpectColor(At(blurred, {0, 0, -1.5f}), 255, 0, 0, 24);
    ExpectColor(blurred.Pixel(2, 2), 0, 0, 128, 2);
    // One row above the cube's top edge (y grows downwards): some red, less than the cube's.
    const fmx::TPoint top = Project({0, -1.5f, -1.5f});
    const fmx::TAlphaColor edge = blurred.Pixel(top.X, top.Y - 2);
    EXPECT_GT(Channel(edge, 16), 20) << std::hex << edge;
    EXPECT_LT(Channel(edge, 16), 235) << std::hex << edge;
    EXPECT_EQ(Channel(plain.Pixel(top.X, top.Y - 2), 16), 0);
    delete blur;
    delete refraction;
    EXPECT_EQ(Differences(plain, Render("after")), 0);
}

// A light's maps keep the size they were given when the viewport is resized; a pass drawing the viewport's
// view follows it.
TEST_F(PassPicturesTest, LightMapsKeepTheirSizeWhenTheViewportIsResized) {
    auto *light = AddPointLight({0, 0, -10});
    AddCube({0, 0, 0}, {1, 1, 1}, 0xFFFFFFFF, true);
    auto *sm = new TVelmoraRenderPassSMStoreDepth(&Root, "shadow");
    sm->SetLight(light);
    sm->SetViewport(Viewport);
    sm->SetMapSize({256, 256});
    auto *vsm = new TVelmoraRenderPassVSMStoreDepth(&Root, "variance");
    vsm->SetLight(light);
    vsm->SetViewport(Viewport);
    vsm->SetMapSize({256, 128});
    auto *vsmBlur = new TVelmoraRenderPassVSMBlur(&Root, "varianceblur");
    vsmBlur->SetViewport(Viewport);
    vsmBlur->SetInputPass(vsm);
    auto *mirror = new TVelmoraRenderPassReflection(&Root, "mirror");
    mirror->SetViewport(Viewport);
    Viewport->SetSize(300, 200);
    Render("resized");
    const struct {
        TVelmoraRenderPassController *Pass;
        fmx::TPoint Size;
    } cases[] = {{sm, {256, 256}}, {vsm, {256, 128}}, {vsmBlur, {1024, 1024}}, {mirror, {300, 200}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Pass->Id());
        EXPECT_EQ(c.Pass->ViewportSize(), c.Size);
        fmx::TTexture *texture = c.Pass->GetOutputTexture();
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->Width(), c.Size.X);
        EXPECT_EQ(texture->Height(), c.Size.Y);
    }
    delete mirror;
    delete vsmBlur;
    delete vsm;
    delete sm;
}

// A variance map larger than the viewport, of a wall filling the light's view: its blur writes every texel,
// so the blurred map holds the wall's two moments everywhere, its far corner too.
TEST_F(PassPicturesTest, TheVarianceBlurWritesItsWholeMap) {
    auto *light = AddPointLight({0, 0, -10});
    AddCube({0, 0, 5}, {60, 60, 0.01f}, 0xFFFFFFFF, true);
    auto *vsm = new TVelmoraRenderPassVSMStoreDepth(&Root, "variance");
    vsm->SetLight(light);
    vsm->SetViewport(Viewport);
    vsm->SetMapSize({256, 256});
    auto *blur = new TVelmoraRenderPassVSMBlur(&Root, "varianceblur");
    blur->SetViewport(Viewport);
    blur->SetInputPass(vsm);
    Render("scene");
    // The wall's front face, z = 4.995, seen by the light looking at the origin.
    const fmx::TMatrix3D view = fmx::TMatrix3D::CreateLookAtRH({0, 0, -10}, {0, 0, 0}, {0, -1, 0});
    const fmx::TMatrix3D projection =
        fmx::TMatrix3D::CreatePerspectiveFovRH(45.0f * 3.14159265f / 180.0f, 1.0f, 1.0f, 1000.0f);
    const fmx::TVector3D clip = fmx::TVector3D({0, 0, 4.995f}, 1.0f) * (view * projection);
    const float d = clip.Z / clip.W * 0.5f + 0.5f;
    fmx::TTexture *map = blur->GetOutputTexture();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->Width(), 1024);
    const std::vector<float> moments = ReadChannels(*map, GL_RGBA, 4);
    int wrong = 0;
    for (size_t i = 0; i < moments.size(); i += 4)
        wrong += std::fabs(moments[i] - d) > 3.0f / 255 || std::fabs(moments[i + 1] - d * d) > 3.0f / 255;
    EXPECT_EQ(wrong, 0) << "of " << moments.size() / 4 << " texels; the corner holds " << moments[moments.size() - 4]
                        << ", " << moments[moments.size() - 3] << " for " << d << ", " << d * d;
    delete blur;
    delete vsm;
}

// A pass drawing the scene into a target of its own with neither the G-buffer nor the merge runs with either
// procedure; through the renderer's whole pipeline its texture shows the scene (the list alone draws through
// whatever camera the pass set up, here none).
TEST_F(PassPicturesTest, APassWithoutGBufferOrMergeDrawsTheSceneWithEitherProcedure) {
    AddCube({0, 0, 0}, {3, 3, 3}, 0xFFFF0000, false);
    for (const auto proc : {TRenderPassRenderingProc::ListRendering, TRenderPassRenderingProc::DefaultRendering}) {
        SCOPED_TRACE(proc == TRenderPassRenderingProc::ListRendering ? "list" : "pipeline");
        auto *pass = new TVelmoraRenderPassController(&Root, "scene");
        pass->SetRendererFlags(RendererFlagBit(TRendererFlag::IgnoreRenderTargets) |
                               RendererFlagBit(TRendererFlag::IgnoreCompositeCtrl));
        pass->SetRenderProc(proc);
        pass->SetViewport(Viewport);
        pass->SetRendererType(TRendererType::ForwardRenderer);
        const fmx::TBitmap *picture = nullptr;
        ASSERT_NO_THROW(picture = &Render("frame"));
        ExpectColor(At(*picture, {0, 0, -1.5f}), 255, 0, 0, 2);
        if (proc == TRenderPassRenderingProc::ListRendering) {
            delete pass;
            continue;
        }
        fmx::TTexture *own = pass->GetOutputTexture();
        ASSERT_NE(own, nullptr);
        const std::vector<float> rgba = ReadChannels(*own, GL_RGBA, 4);
        const fmx::TPoint centre = Project({0, 0, -1.5f});
        const size_t at = static_cast<size_t>(((own->Height() - 1 - centre.Y) * own->Width() + centre.X) * 4);
        EXPECT_NEAR(rgba[at], 1.0f, 0.01f);
        EXPECT_NEAR(rgba[at + 1], 0.0f, 0.01f);
        EXPECT_NEAR(rgba[at + 2], 0.0f, 0.01f);
        EXPECT_NEAR(rgba[2], 128 / 255.0f, 0.01f) << "the corner has the background";
        delete pass;
    }
}

// The environment map is no larger than the driver's cube maps: a larger size is refused with a clear error
// and the pass keeps its map.
TEST_F(PassPicturesTest, TheEnvironmentMapIsLimitedToTheDriversCubeMaps) {
    auto *environment = new TVelmoraRenderPassEnvironment(&Root, "environment");
    environment->SetViewport(Viewport);
    environment->SetMapSize(32);
    GLint largest = 0;
    glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &largest);
    ASSERT_GT(largest, 0);
    for (const int size : {largest + 1, 1 << 20, 1 << 30}) {
        SCOPED_TRACE(size);
        try {
            environment->SetMapSize(size);
            ADD_FAILURE() << "accepted";
        } catch (const sys::EArgumentOutOfRangeException &e) {
            EXPECT_NE(std::string(e.what()).find(std::to_string(largest)), std::string::npos) << e.what();
        }
        EXPECT_EQ(environment->GetMapSize(), 32);
    }
    Render("scene");
    EXPECT_EQ(environment->GetOutputTexture()->Width(), 32);
    delete environment;
}

// ---- passes through the default material -----------------------------------------------------------------

// An unlit grey floor under a red box, the floor a mirror: where the line from the camera to the box's mirror
// image (below the floor) crosses the floor, the floor shows the box; elsewhere its mirror shows the
// background, and without reflections the floor is its own grey.
TEST_F(PassPicturesTest, AFloorMirrorsTheBoxAboveIt) {
    Camera->Position().SetPoint({0, -5, -10});
    TVelmoraCube *floor = AddCube({0, 0.05f, 0}, {10, 0.1f, 10}, 0xFF404040, false);
    AddCube({0, -1.5f, 0}, {1, 1, 1}, 0xFFFF0000, false);
    // The box's image lies at (0, 1.5, 0); the line from the camera at (0, -5, -10) reaches y = 0 after 5 of
    // its 6.5 units of height.
    const fmx::TPoint3D image{0, 0, -10 + 10 * 5 / 6.5f};
    const fmx::TPoint3D elsewhere{3, 0, -3};
    const fmx::TBitmap &plain = Render("plain");
    ExpectColor(At(plain, image), 0x40, 0x40, 0x40, 2);

    auto *mirror = new TVelmoraRenderPassReflection(&Root, "mirror");
    mirror->SetViewport(Viewport);
    mirror->IgnoreControl(floor);
    TVelmoraDefaultMaterialSource *material = MaterialOf(floor);
    material->SetReflectionPass(mirror);
    material->SetReflectionPower(1);
    material->SetReflections(true);
    const fmx::TBitmap &mirrored = Render("mirrored");
    ExpectColor(At(mirrored, image), 255, 0, 0, 8);
    ExpectColor(At(mirrored, elsewhere), 0, 0, 128, 8);
    material->SetReflectionPower(0.5f);
    ExpectColor(At(Render("half"), image), (0x40 + 255) / 2, 0x40 / 2, 0x40 / 2, 8);
    material->SetReflections(false);
    EXPECT_EQ(Differences(plain, Render("off")), 0);
    delete mirror;
}

// An unlit grey surface above a green box that it hides: refracting, the surface shows the box where the box
// lies behind it, and its own grey is gone where nothing lies behind it but the background.
TEST_F(PassPicturesTest, ASurfaceShowsWhatLiesBeyondItWhenRefracting) {
    Camera->Position().SetPoint({0, -5, -10});
    TVelmoraCube *surface = AddCube({0, -0.05f, 0}, {10, 0.1f, 10}, 0xFF404040, false);
    AddCube({0, 1.5f, 0}, {1, 1, 1}, 0xFF00FF00, false);
    const fmx::TPoint3D box{0, 1.5f, 0}, beside{3, 0, -3};
    const fmx::TBitmap &plain = Render("plain");
    ExpectColor(At(plain, box), 0x40, 0x40, 0x40, 2);

    auto *refraction = new TVelmoraRenderPassRefraction(&Root, "refraction");
    refraction->SetViewport(Viewport);
    refraction->IgnoreControl(surface);
    TVelmoraDefaultMaterialSource *material = MaterialOf(surface);
    material->SetRefractionPass(refraction);
    material->SetRefractionPower(1);
    material->SetRefractions(true);
    const fmx::TBitmap &refracted = Render("refracted");
    ExpectColor(At(refracted, box), 0, 255, 0, 8);
    ExpectColor(At(refracted, beside), 0, 0, 128, 8);
    material->SetRefractions(false);
    EXPECT_EQ(Differences(plain, Render("off")), 0);
    delete refraction;
}

// A sphere at the centre of six coloured walls, mapped with the environment drawn around its centre. Seen
// head on, its middle reflects the wall behind the camera and refracts (straight through) the wall behind
// the sphere.
TEST_F(PassPicturesTest, AnEnvironmentMappedSphereShowsTheWallsAroundIt) {
    Camera->Position().SetPoint({0, 0, -5});
    const struct {
        fmx::TPoint3D At, Size;
        fmx::TAlphaColor Color;
    } walls[6] = {{{8, 0, 0}, {0.1f, 16, 16}, 0xFFFF0000},  {{-8, 0, 0}, {0.1f, 16, 16}, 0xFF00FF00},
                  {{0, 8, 0}, {16, 0.1f, 16}, 0xFF0000FF},  {{0, -8, 0}, {16, 0.1f, 16}, 0xFFFFFF00},
                  {{0, 0, 8}, {16, 16, 0.1f}, 0xFF00FFFF},  {{0, 0, -8}, {16, 16, 0.1f}, 0xFFFF00FF}};
    for (const auto &wall : walls)
        AddCube(wall.At, wall.Size, wall.Color, false);
    auto *sphere = new TVelmoraSphere(Viewport);
    auto *material = new TVelmoraDefaultMaterialSource(Viewport);
    material->SetDiffuse(0xFF808080);
    material->SetUseLighting(false);
    sphere->SetMaterialSource(material);
    sphere->SetWidth(2);
    sphere->SetHeight(2);
    sphere->SetDepth(2);
    Viewport->AddObject(sphere);
    auto *environment = new TVelmoraRenderPassEnvironment(&Root, "environment");
    environment->SetMapSize(64);
    environment->SetViewport(Viewport);
    environment->IgnoreControl(sphere);
    material->SetEnvironmentPass(environment);
    material->SetEnvironment(true);
    const struct {
        const char *Name;
        float Reflection, Refraction;
        fmx::TAlphaColor Expected;
    } cases[] = {{"reflecting", 1, 0, 0xFFFF00FF}, {"refracting", 0, 1, 0xFF00FFFF}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        material->SetReflectionPower(c.Reflection);
        material->SetRefractionPower(c.Refraction);
        const fmx::TAlphaColor middle = At(Render(c.Name), {0, 0, -1});
        ExpectColor(middle, Channel(c.Expected, 16), Channel(c.Expected, 8), Channel(c.Expected, 0), 8);
    }
    delete environment;
}

// A lit white floor whose top lies in the plane y = 0 (y grows downwards), a box between it and a point
// light: the line from the light through the box's centre meets the floor at the origin, where the shadow
// falls; (3, 0, 0) and (-3, 0, 2) see the light past the box.
class ShadowPicturesTest : public PassPicturesTest {
protected:
    void SetUp() override {
        PassPicturesTest::SetUp();
        if (HasFatalFailure())
            return;
        Camera->Position().SetPoint({0, -6, -10});
        Light = AddPointLight({0, -8, -4});
        Floor = AddCube({0, 0.05f, 0}, {10, 0.1f, 10}, 0xFFFFFFFF, true);
        AddCube({0, -2, -1}, {1, 1, 1}, 0xFFFFFFFF, true);
    }
    fmx::TLight *Light = nullptr;
    TVelmoraCube *Floor = nullptr;
    const fmx::TPoint3D Shadowed{0, 0, 0};
    const std::vector<fmx::TPoint3D> Lit{{3, 0, 0}, {-3, 0, 2}};
};

TEST_F(ShadowPicturesTest, ABoxCastsItsShadowOnTheFloorThroughEachKindOfMap) {
    TVelmoraDefaultMaterialSource *floor = MaterialOf(Floor);
    // A white picture on the floor: shadows sample through the texturing, which they switch on.
    fmx::TBitmap white(4, 4);
    white.Clear(0xFFFFFFFF);
    floor->SetUseTexturing(true);
    floor->SetUseTexture0(true);
    floor->SetTexture0(&white);
    floor->UpdateDefaultBitmaps();
    const fmx::TBitmap &plain = Render("plain");
    ASSERT_GT(Brightness(At(plain, Shadowed)), 150) << "the floor is lit where the shadow will fall";
    for (const fmx::TPoint3D &p : Lit)
        ASSERT_GT(Brightness(At(plain, p)), 150);

    auto *sm = new TVelmoraRenderPassSMStoreDepth(&Root, "shadow");
    sm->SetLight(Light);
    sm->SetViewport(Viewport);
    sm->SetMapSize({256, 256});
    auto *vsm = new TVelmoraRenderPassVSMStoreDepth(&Root, "variance");
    vsm->SetLight(Light);
    vsm->SetViewport(Viewport);
    vsm->SetMapSize({256, 256});
    auto *vsmBlur = new TVelmoraRenderPassVSMBlur(&Root, "varianceblur");
    vsmBlur->SetViewport(Viewport);
    vsmBlur->SetInputPass(vsm);
    vsmBlur->SetViewportSize({256, 256});
    const struct {
        const char *Name;
        TVelmoraShadowMethod Method;
        TVelmoraRenderPassController *Map;
    } cases[] = {{"map", TVelmoraShadowMethod::ShadowMapping, sm},
                 {"variance", TVelmoraShadowMethod::VarianceShadowMapping, vsm},
                 {"blurred-variance", TVelmoraShadowMethod::VarianceShadowMapping, vsmBlur}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        floor->SetShadowMethod(c.Method);
        floor->SetShadowMapPass(0, c.Map);
        floor->SetShadows(true);
        const fmx::TBitmap &shadowed = Render(c.Name);
        const fmx::TAlphaColor dark = At(shadowed, Shadowed), light = At(plain, Shadowed);
        EXPECT_LT(Brightness(dark), Brightness(light) * 3 / 4) << std::hex << dark << " under " << light;
        EXPECT_GT(Brightness(dark), 0) << "a shadow darkens, it does not black out";
        for (const fmx::TPoint3D &p : Lit) {
            const fmx::TAlphaColor got = At(shadowed, p), want = At(plain, p);
            ExpectColor(got, Channel(want, 16), Channel(want, 8), Channel(want, 0), 3);
        }
        floor->SetShadows(false);
        EXPECT_EQ(Differences(plain, Render(std::string(c.Name) + "-off")), 0) << "shadows off: the plain picture";
    }
    delete vsmBlur;
    delete vsm;
    delete sm;
}

// The shadow, lighting and texture switches in sequence: every step compiles and draws, and the same
// switches give the same picture whatever way they were reached.
TEST_F(ShadowPicturesTest, EverySequenceOfTheShadowLightingAndTextureSwitchesDraws) {
    TVelmoraDefaultMaterialSource *floor = MaterialOf(Floor);
    auto *sm = new TVelmoraRenderPassSMStoreDepth(&Root, "shadow");
    sm->SetLight(Light);
    sm->SetViewport(Viewport);
    sm->SetMapSize({256, 256});
    floor->SetShadowMapPass(0, sm);
    enum Switch { Shadows, Lighting, Texturing };
    auto set = [&](Switch which, bool value) {
        switch (which) {
        case Shadows: floor->SetShadows(value); break;
        case Lighting: floor->SetUseLighting(value); break;
        case Texturing: floor->SetUseTexturing(value); break;
        }
    };
    const std::vector<std::vector<std::pair<Switch, bool>>> sequences = {
        {{Shadows, true}, {Shadows, false}, {Lighting, false}, {Lighting, true}},
        {{Shadows, true}, {Lighting, false}, {Shadows, false}, {Lighting, true}},
        {{Lighting, false}, {Shadows, true}, {Lighting, true}, {Shadows, false}},
        {{Texturing, true}, {Shadows, true}, {Texturing, false}, {Lighting, false}, {Shadows, false},
         {Lighting, true}},
        {{Shadows, true}, {Texturing, false}, {Lighting, false}, {Lighting, true}, {Shadows, false},
         {Texturing, false}},
    };
    const fmx::TBitmap &start = Render("start");
    for (size_t s = 0; s < sequences.size(); ++s) {
        for (size_t i = 0; i < sequences[s].size(); ++i) {
            SCOPED_TRACE("sequence " + std::to_string(s) + " step " + std::to_string(i));
            set(sequences[s][i].first, sequences[s][i].second);
            EXPECT_NO_THROW(Render("s" + std::to_string(s) + "-" + std::to_string(i)));
        }
        // Every sequence ends with shadows off, lighting on and texturing off, as it started.
        floor->SetUseTexturing(false);
        EXPECT_EQ(Differences(start, Render("s" + std::to_string(s) + "-end")), 0) << "sequence " << s;
    }
    delete sm;
}

} // namespace
} // namespace velmora::test
