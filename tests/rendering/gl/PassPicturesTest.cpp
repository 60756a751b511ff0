// Render passes seen in the viewport's picture: real scenes of cubes drawn with the default material, whose
// shadows, mirror images, refractions and environment reach the picture through the material, and passes that
// draw targets of their own beside an unchanged picture. Expected pixels follow from where the scene puts
// things; a failing test leaves its pictures in the folder "pass-pictures" under the working folder.
#include "lib/materials/Velmora.Material.BumpMap.h"
#include "lib/materials/Velmora.Material.Default.h"
#include "lib/materials/Velmora.Material.Layered.h"
#include "lib/materials/Velmora.Material.NormalMap.h"
#include "lib/rendering/Velmora.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Velmora.Controller.Passes.Environment.h"
#include "lib/rendering/Velmora.Controller.Passes.Reflection.h"
#include "lib/rendering/Velmora.Controller.Passes.Refraction.h"
#include "lib/rendering/Velmora.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Velmora.Controller.Passes.VSMStoreDepth.h"
#include "lib/scene/Velmora.Cube.h"
#include "lib/scene/Velmora.Light.h"
#include "lib/scene/Velmora.Sphere.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/MaterialSources.h"
#include "platform/sys/Exceptions.h"
#include "rendering/gl/ViewportFixture.h"

#include <algorithm>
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
// scene's. A blur of nothing blurs the picture itself, as a post effect, across and then down: the cube's
// middle keeps the red of the taps on the face, the far background its colour, and the background just above
// the cube's top edge takes some of its red.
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
    // The middle lies within the kernel's reach of the cube's edges: it keeps the share of red the taps
    // inside the face carry, across and then down, and the rest is the background's. A step is three
    // texels of the picture's width in both directions (the horizontal mode's), so fewer pixels down.
    const fmx::TPoint middle = Project({0, 0, -1.5f}), low = Project({-1.5f, -1.5f, -1.5f}),
                      high = Project({1.5f, 1.5f, -1.5f});
    const float kernel[19] = {0.0388725f, 0.0431735f, 0.0473619f, 0.0513192f, 0.0549249f, 0.0580627f, 0.0606265f,
                              0.0625269f, 0.0636956f, 0.0388725f, 0.0636956f, 0.0625269f, 0.0606265f, 0.0580627f,
                              0.0549249f, 0.0513192f, 0.0473619f, 0.0431735f, 0.0388725f};
    float across = 0, down = 0;
    const float stepDown = 3.0f * static_cast<float>(blurred.Height()) / static_cast<float>(blurred.Width());
    for (int k = -8; k <= 10; ++k) {
        // Texture rows run up the picture.
        const float x = static_cast<float>(middle.X) + 3.0f * static_cast<float>(k),
                    y = static_cast<float>(middle.Y) - stepDown * static_cast<float>(k);
        across += x >= static_cast<float>(std::min(low.X, high.X)) && x < static_cast<float>(std::max(low.X, high.X))
                      ? kernel[k + 8]
                      : 0;
        down += y >= static_cast<float>(std::min(low.Y, high.Y)) && y < static_cast<float>(std::max(low.Y, high.Y))
                    ? kernel[k + 8]
                    : 0;
    }
    const float red = across * down;
    ExpectColor(blurred.Pixel(middle.X, middle.Y), static_cast<int>(255 * red), 0,
                static_cast<int>(128 * (1 - red)), 16);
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

// A red cube's front face through a blur of the picture, measured across its top edge and its right edge:
// the horizontal blur offsets the texture's first coordinate and so spreads the red across the right edge
// alone, the vertical one across the top edge alone, and ping-pong blurs the horizontal result vertically,
// across both.
TEST_F(PassPicturesTest, EachBlurModeBlursAcrossTheEdgesOfItsDirection) {
    AddCube({0, 0, 0}, {3, 3, 3}, 0xFFFF0000, false);
    const fmx::TBitmap &plain = Render("plain");
    const fmx::TPoint top = Project({0, -1.5f, -1.5f}), right = Project({1.5f, 0, -1.5f});
    // Two pixels out from each edge: the background's own blue, no red.
    const fmx::TPoint aboveTop{top.X, top.Y - 2}, besideRight{right.X + 2, right.Y};
    ASSERT_EQ(Channel(plain.Pixel(aboveTop.X, aboveTop.Y), 16), 0);
    ASSERT_EQ(Channel(plain.Pixel(besideRight.X, besideRight.Y), 16), 0);
    ASSERT_EQ(Channel(plain.Pixel(top.X, top.Y + 2), 16), 255);
    ASSERT_EQ(Channel(plain.Pixel(right.X - 2, right.Y), 16), 255);

    auto *blur = new TVelmoraRenderPassBlur(&Root, "blur");
    blur->SetViewport(Viewport);
    const struct {
        const char *Name;
        bool PingPong;
        TPassBlurMode Mode;
        bool AcrossTop, AcrossRight;
    } cases[] = {{"horizontal", false, TPassBlurMode::Horizontal, false, true},
                 {"vertical", false, TPassBlurMode::Vertical, true, false},
                 {"ping-pong", true, TPassBlurMode::Horizontal, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        blur->SetPingPongMode(c.PingPong);
        blur->SetBlurMode(c.Mode);
        const fmx::TBitmap &blurred = Render(c.Name);
        for (const auto &[edge, across] : {std::pair{aboveTop, c.AcrossTop}, std::pair{besideRight, c.AcrossRight}}) {
            const int red = Channel(blurred.Pixel(edge.X, edge.Y), 16);
            if (across)
                EXPECT_GT(red, 20) << edge.X << "," << edge.Y;
            else
                EXPECT_LE(red, 2) << edge.X << "," << edge.Y;
        }
    }
    delete blur;
}

// A blur named as its own input would read the texture it draws into. It takes that as no input: it blurs
// the picture, as a blur without input does, and reads back without an input.
TEST_F(PassPicturesTest, ABlurNamedAsItsOwnInputBlursThePicture) {
    AddCube({0.5f, -0.3f, 0}, {3, 2, 3}, 0xFFFF0000, false);
    auto *blur = new TVelmoraRenderPassBlur(&Root, "blur");
    blur->SetViewport(Viewport);
    const fmx::TBitmap &blurred = Render("no-input");
    auto *refraction = new TVelmoraRenderPassRefraction(&Root, "refraction");
    refraction->SetViewport(Viewport);
    blur->SetInputPass(refraction);
    blur->SetInputPass(blur);
    EXPECT_EQ(blur->GetInputPass(), nullptr);
    EXPECT_EQ(Differences(blurred, Render("itself")), 0);
    delete refraction;
    delete blur;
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
    // The floor's material, with a white picture on it: shadows sample through the texturing, which they
    // switch on.
    TVelmoraDefaultMaterialSource *WhiteFloor() {
        TVelmoraDefaultMaterialSource *floor = MaterialOf(Floor);
        White.Clear(0xFFFFFFFF);
        floor->SetUseTexturing(true);
        floor->SetUseTexture0(true);
        floor->SetTexture0(&White);
        floor->UpdateDefaultBitmaps();
        return floor;
    }
    fmx::TBitmap White{4, 4};
    fmx::TLight *Light = nullptr;
    TVelmoraCube *Floor = nullptr;
    const fmx::TPoint3D Shadowed{0, 0, 0};
    const std::vector<fmx::TPoint3D> Lit{{3, 0, 0}, {-3, 0, 2}};
};

TEST_F(ShadowPicturesTest, ABoxCastsItsShadowOnTheFloorThroughEachKindOfMap) {
    TVelmoraDefaultMaterialSource *floor = WhiteFloor();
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

// Freed between frames: the light of a shadow pass, then the pass itself while the floor's material names
// it. Without its light the pass draws nothing and says so once, and the floor is as it is without shadows;
// with a light again the shadow is back; with the pass gone the floor is lit as with no pass, never black.
TEST_F(ShadowPicturesTest, ALightOrAShadowPassFreedBetweenFramesLeavesTheFloorUnshadowed) {
    TVelmoraDefaultMaterialSource *floor = WhiteFloor();
    const fmx::TPoint3D at = Light->Position().Point();
    delete std::exchange(Light, nullptr);
    const struct {
        const char *Name;
        TVelmoraShadowMethod Method;
        bool Variance;
        const char *Says;
    } cases[] = {{"map", TVelmoraShadowMethod::ShadowMapping, false,
                  "shadow mapping - store depth pass - no light set"},
                 {"variance", TVelmoraShadowMethod::VarianceShadowMapping, true,
                  "variance shadow mapping - store depth pass - no light set"}};
    const std::vector<fmx::TPoint3D> points{Shadowed, Lit[0], Lit[1]};
    auto expectSame = [&](const fmx::TBitmap &got, const fmx::TBitmap &want) {
        for (const fmx::TPoint3D &p : points) {
            const fmx::TAlphaColor w = At(want, p);
            ExpectColor(At(got, p), Channel(w, 16), Channel(w, 8), Channel(w, 0), 3);
        }
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        fmx::TLight *light = AddPointLight(at);
        TVelmoraRenderPassLightDepth *pass = c.Variance
                                                 ? static_cast<TVelmoraRenderPassLightDepth *>(
                                                       new TVelmoraRenderPassVSMStoreDepth(&Root, "light"))
                                                 : new TVelmoraRenderPassSMStoreDepth(&Root, "light");
        pass->SetLight(light);
        pass->SetViewport(Viewport);
        pass->SetMapSize({256, 256});
        floor->SetShadowMethod(c.Method);
        floor->SetShadowMapPass(0, pass);
        floor->SetShadows(false);
        const fmx::TBitmap &plain = Render("plain");
        floor->SetShadows(true);
        ASSERT_LT(Brightness(At(Render("shadowed"), Shadowed)), Brightness(At(plain, Shadowed)) * 3 / 4);

        const fmx::TBitmap *dark = nullptr, *unshadowed = nullptr;
        {
            fmx::LogCapture log;
            delete light;
            floor->SetShadows(false);
            EXPECT_NO_THROW(dark = &Render("no-light"));
            floor->SetShadows(true);
            EXPECT_NO_THROW(Render("no-light-shadows"));
            EXPECT_NO_THROW(unshadowed = &Render("no-light-shadows-again"));
            const std::vector<std::string> lines = log.Lines();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(c.Says)), 1);
        }
        if (dark && unshadowed)
            expectSame(*unshadowed, *dark);

        light = AddPointLight(at);
        pass->SetLight(light);
        EXPECT_LT(Brightness(At(Render("light-again"), Shadowed)), Brightness(At(plain, Shadowed)) * 3 / 4);
        delete pass;
        EXPECT_EQ(floor->GetShadowMapPass(0), nullptr);
        const fmx::TBitmap *freed = nullptr;
        EXPECT_NO_THROW(freed = &Render("pass-freed"));
        if (freed)
            expectSame(*freed, plain);
        delete light;
    }
}

// The pass a material names freed between frames, or the variance map a named blur reads, each way a pass
// goes: the floor is drawn as it is with shadows on and no pass at all, pixel for pixel. Every pass has an
// owner of its own, so freeing an owner frees that pass alone.
TEST_F(ShadowPicturesTest, AShadowPassOrTheMapUnderItsBlurFreedBetweenFramesLeavesTheFloorLit) {
    TVelmoraDefaultMaterialSource *floor = MaterialOf(Floor);
    enum class Way { Delete, Free, Owner };
    const struct {
        const char *Name;
        Way How;
    } ways[] = {{"delete", Way::Delete}, {"free", Way::Free}, {"owner", Way::Owner}};
    const struct {
        const char *Name;
        TVelmoraShadowMethod Method;
        bool Variance, Blurred, FreeTheMapUnderTheBlur;
    } cases[] = {{"map", TVelmoraShadowMethod::ShadowMapping, false, false, false},
                 {"variance", TVelmoraShadowMethod::VarianceShadowMapping, true, false, false},
                 {"blurred-variance", TVelmoraShadowMethod::VarianceShadowMapping, true, true, false},
                 {"variance-under-blur", TVelmoraShadowMethod::VarianceShadowMapping, true, true, true}};
    for (const auto &c : cases)
        for (const auto &way : ways) {
            SCOPED_TRACE(std::string(c.Name) + " " + way.Name);
            floor->SetShadowMapPass(0, nullptr);
            floor->SetShadowMethod(c.Method);
            floor->SetShadows(true);
            const fmx::TBitmap &plain = Render(std::string(c.Name) + "-no-pass");
            ASSERT_GT(Brightness(At(plain, Shadowed)), 150) << "lit where the shadow will fall";

            auto *mapOwner = new fmx::TComponent(&Root);
            auto *blurOwner = new fmx::TComponent(&Root);
            TVelmoraRenderPassLightDepth *map =
                c.Variance ? static_cast<TVelmoraRenderPassLightDepth *>(new TVelmoraRenderPassVSMStoreDepth(mapOwner))
                           : new TVelmoraRenderPassSMStoreDepth(mapOwner);
            map->SetLight(Light);
            map->SetViewport(Viewport);
            map->SetMapSize({256, 256});
            TVelmoraRenderPassVSMBlur *blur = nullptr;
            if (c.Blurred) {
                blur = new TVelmoraRenderPassVSMBlur(blurOwner);
                blur->SetViewport(Viewport);
                blur->SetInputPass(map);
                blur->SetViewportSize({256, 256});
            }
            floor->SetShadowMapPass(0, blur ? static_cast<TVelmoraRenderPassController *>(blur) : map);
            ASSERT_LT(Brightness(At(Render(std::string(c.Name) + "-shadowed"), Shadowed)),
                      Brightness(At(plain, Shadowed)) * 3 / 4);

            TVelmoraRenderPassController *freed = map;
            if (c.Blurred && !c.FreeTheMapUnderTheBlur)
                freed = blur;
            switch (way.How) {
            case Way::Delete: delete freed; break;
            case Way::Free: freed->Free(); break;
            case Way::Owner: delete (freed == map ? mapOwner : blurOwner); break;
            }
            if (freed == blur) {
                EXPECT_EQ(floor->GetShadowMapPass(0), nullptr);
            } else if (blur) {
                EXPECT_EQ(blur->GetInputPass(), nullptr);
            }
            const fmx::TBitmap *after = nullptr;
            EXPECT_NO_THROW(after = &Render(std::string(c.Name) + "-freed"));
            if (after) {
                EXPECT_EQ(Differences(*after, plain), 0);
            }
            // What is left goes with its owner.
            if (way.How != Way::Owner || freed != blur)
                delete blurOwner;
            if (way.How != Way::Owner || freed != map)
                delete mapOwner;
        }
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

// A lit white floor whose top lies in the plane y = 0 (y grows downwards) and one off-centre box above it,
// lit by a point light. The box's shadow is worked out from the geometry alone: the hull of its eight
// corners projected from the light onto the floor. Floor points that the camera sees well inside the hull
// are in the umbra, those well outside it see the light.
class ShadowHullTest : public PassPicturesTest {
protected:
    void SetUp() override {
        PassPicturesTest::SetUp();
        if (HasFatalFailure())
            return;
        Viewport->SetSize(256, 192);
        Camera->Position().SetPoint({0, -6, -10});
        // The floor does not fill the light's view: beyond its far edge the maps hold no surface at all.
        Floor = AddCube({0, 0.05f, 0}, {10, 0.1f, 10}, 0xFFFFFFFF, true);
        Box = AddCube(BoxAt, BoxSize, 0xFFFFFFFF, true);
        // Shadows sample through the texturing, which they switch on: a white picture keeps the floor white.
        White.Clear(0xFFFFFFFF);
        TVelmoraDefaultMaterialSource *floor = MaterialOf(Floor);
        floor->SetUseTexturing(true);
        floor->SetUseTexture0(true);
        floor->SetTexture0(&White);
        floor->UpdateDefaultBitmaps();
    }
    // Moves the floor, the box, the camera and what it looks at by `lift`: the points and lights the checks
    // name stay where they are against the scene, which now lies elsewhere in the world.
    void LiftScene(const fmx::TPoint3D &lift) {
        Lift = lift;
        Floor->Position().SetPoint(fmx::TPoint3D{0, 0.05f, 0} + lift);
        Box->Position().SetPoint(BoxAt + lift);
        Camera->Position().SetPoint(fmx::TPoint3D{0, -6, -10} + lift);
        Target->Position().SetPoint(lift);
    }

    struct TFloorPoint {
        fmx::TPoint3D At;
        float Inside; // signed distance to the shadow's hull edge: > 0 inside
    };
    // The floor points of a grid that the camera sees past the box, with their distance to the hull.
    // A box that stands wholly above the light (or is hidden) casts nothing on the floor: no hull at all.
    std::vector<TFloorPoint> FloorPoints(const fmx::TPoint3D &light) {
        std::vector<fmx::TPointF> corners;
        int above = 0;
        for (const fmx::TPoint3D &c : BoxCorners()) {
            if (c.Y <= light.Y) {
                ++above;
                continue;
            }
            const float t = -light.Y / (c.Y - light.Y);
            corners.emplace_back(light.X + t * (c.X - light.X), light.Z + t * (c.Z - light.Z));
        }
        EXPECT_TRUE(!Box->Visible() || above == 0 || above == 8)
            << "a shadow without end: the box stands across the light's height";
        const std::vector<fmx::TPointF> hull = Box->Visible() && above == 0 ? Hull(corners) : std::vector<fmx::TPointF>{};
        const fmx::TPoint3D eye = Camera->Position().Point() - Lift;
        std::vector<TFloorPoint> points;
        for (float x = -4.9f; x <= 4.901f; x += 0.1f)
            for (float z = -4.9f; z <= 4.901f; z += 0.1f) {
                const fmx::TPoint3D p{x, 0, z};
                if (Hides(eye, p))
                    continue;
                const fmx::TPoint xy = Project(p + Lift);
                if (xy.X < 1 || xy.Y < 1 || xy.X >= Viewport->Bitmap()->Width() - 1 ||
                    xy.Y >= Viewport->Bitmap()->Height() - 1)
                    continue;
                points.push_back({p, hull.empty() ? -1e9f : SignedDistance(hull, {x, z})});
            }
        return points;
    }
    std::vector<fmx::TPoint3D> BoxCorners() const {
        std::vector<fmx::TPoint3D> corners;
        for (int i = 0; i < 8; ++i)
            corners.push_back({BoxAt.X + ((i & 1) ? 0.5f : -0.5f) * BoxSize.X,
                               BoxAt.Y + ((i & 2) ? 0.5f : -0.5f) * BoxSize.Y,
                               BoxAt.Z + ((i & 4) ? 0.5f : -0.5f) * BoxSize.Z});
        return corners;
    }
    // Whether the line from the eye to a floor point passes through the box (grown by a pixel's worth).
    bool Hides(const fmx::TPoint3D &eye, const fmx::TPoint3D &p) const {
        if (!Box->Visible())
            return false;
        float t0 = 0, t1 = 1;
        const float from[3] = {eye.X, eye.Y, eye.Z}, to[3] = {p.X, p.Y, p.Z};
        const float centre[3] = {BoxAt.X, BoxAt.Y, BoxAt.Z}, half[3] = {BoxSize.X / 2 + 0.15f,
                                                                       BoxSize.Y / 2 + 0.15f,
                                                                       BoxSize.Z / 2 + 0.15f};
        for (int a = 0; a < 3; ++a) {
            const float d = to[a] - from[a], lo = centre[a] - half[a] - from[a], hi = centre[a] + half[a] - from[a];
            if (std::fabs(d) < 1e-6f) {
                if (lo > 0 || hi < 0)
                    return false;
                continue;
            }
            float a0 = lo / d, a1 = hi / d;
            if (a0 > a1)
                std::swap(a0, a1);
            t0 = std::max(t0, a0);
            t1 = std::min(t1, a1);
        }
        return t0 <= t1;
    }
    static std::vector<fmx::TPointF> Hull(std::vector<fmx::TPointF> p) {
        std::sort(p.begin(), p.end(), [](const fmx::TPointF &a, const fmx::TPointF &b) {
            return a.X < b.X || (a.X == b.X && a.Y < b.Y);
        });
        auto cross = [](const fmx::TPointF &o, const fmx::TPointF &a, const fmx::TPointF &b) {
            return (a.X - o.X) * (b.Y - o.Y) - (a.Y - o.Y) * (b.X - o.X);
        };
        std::vector<fmx::TPointF> h(2 * p.size());
        size_t k = 0;
        for (size_t i = 0; i < p.size(); ++i) {
            while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0)
                --k;
            h[k++] = p[i];
        }
        for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
            while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0)
                --k;
            h[k++] = p[i - 1];
        }
        h.resize(k - 1);
        return h; // counter-clockwise
    }
    static float SignedDistance(const std::vector<fmx::TPointF> &hull, const fmx::TPointF &q) {
        bool inside = true;
        float nearest = 1e9f;
        for (size_t i = 0; i < hull.size(); ++i) {
            const fmx::TPointF a = hull[i], b = hull[(i + 1) % hull.size()];
            const float ex = b.X - a.X, ey = b.Y - a.Y, length = std::sqrt(ex * ex + ey * ey);
            if ((ex * (q.Y - a.Y) - ey * (q.X - a.X)) / length < 0)
                inside = false;
            const float t = std::clamp(((q.X - a.X) * ex + (q.Y - a.Y) * ey) / (length * length), 0.0f, 1.0f);
            nearest = std::min(nearest, std::hypot(q.X - a.X - t * ex, q.Y - a.Y - t * ey));
        }
        return inside ? nearest : -nearest;
    }
    // Points further than `margin` inside the hull are darker than the plain picture and darkened evenly;
    // points further than `margin` outside it are as the plain picture has them.
    void ExpectShadowFollowsTheHull(const fmx::TPoint3D &light, const fmx::TBitmap &plain,
                                    const fmx::TBitmap &shadowed, float margin) {
        int umbra = 0, lit = 0, darkened = 0, bright = 0;
        float lowest = 1e9f, highest = -1e9f;
        std::string worst;
        for (const TFloorPoint &p : FloorPoints(light)) {
            const fmx::TPoint xy = Project(p.At + Lift);
            const int before = Brightness(plain.Pixel(xy.X, xy.Y)), after = Brightness(shadowed.Pixel(xy.X, xy.Y));
            if (p.Inside > margin) {
                ++umbra;
                const float ratio = static_cast<float>(after) / static_cast<float>(std::max(before, 1));
                lowest = std::min(lowest, ratio);
                highest = std::max(highest, ratio);
                bright += ratio > 0.75f;
            } else if (p.Inside < -margin) {
                ++lit;
                if (std::abs(after - before) > 9) {
                    if (darkened++ == 0)
                        worst = std::to_string(p.At.X) + "," + std::to_string(p.At.Z) + ": " +
                                std::to_string(after) + " for " + std::to_string(before);
                }
            }
        }
        if (Box->Visible() && light.Y < BoxAt.Y - BoxSize.Y / 2)
            ASSERT_GT(umbra, 20) << "the umbra is seen";
        else
            ASSERT_EQ(umbra, 0) << "nothing stands between the light and the floor";
        ASSERT_GT(lit, 1000);
        EXPECT_EQ(bright, 0) << "of " << umbra << " umbra points lit";
        EXPECT_LT(highest - lowest, 0.1f) << "the umbra's share of the plain light varies from " << lowest
                                          << " to " << highest;
        EXPECT_EQ(darkened, 0) << "of " << lit << " points outside the shadow changed, first " << worst;
    }
    // Every corner of the box lies within the light's map: inside the cone of half the camera's angle of view
    // about the map's axis, which the square map's frustum holds.
    void ExpectBoxInsideTheMap(const fmx::TPoint3D &light, const fmx::TPoint3D &axis) {
        const float half = Camera->AngleOfView() / 2 * 3.14159265f / 180;
        for (const fmx::TPoint3D &c : BoxCorners()) {
            const fmx::TPoint3D v = c - light;
            EXPECT_GT(v.DotProduct(axis) / (v.Length() * axis.Length()), std::cos(half - 0.02f))
                << "a corner outside the map: " << c.X << "," << c.Y << "," << c.Z;
        }
    }
    void PlaceBox(const fmx::TPoint3D &at, const fmx::TPoint3D &size) {
        BoxAt = at;
        BoxSize = size;
        Box->SetWidth(size.X);
        Box->SetHeight(size.Y);
        Box->SetDepth(size.Z);
        Box->Position().SetPoint(at + Lift);
    }
    // The floor shadowed through `map` by `method`.
    void ShadowTheFloor(TVelmoraShadowMethod method, TVelmoraRenderPassController *map) {
        TVelmoraDefaultMaterialSource *floor = MaterialOf(Floor);
        floor->SetShadowMethod(method);
        floor->SetShadowMapPass(0, map);
        floor->SetShadows(true);
    }

    // The floor under the plain map of `light`, standing at `at` in the scene's own place, against the floor
    // drawn without shadows.
    void ExpectThePlainMapFollowsTheHull(fmx::TLight *light, const fmx::TPoint3D &at, const std::string &name) {
        MaterialOf(Floor)->SetShadows(false);
        const fmx::TBitmap &plain = Render(name + "-plain");
        auto *sm = new TVelmoraRenderPassSMStoreDepth(&Root, "shadow");
        sm->SetLight(light);
        sm->SetViewport(Viewport);
        ShadowTheFloor(TVelmoraShadowMethod::ShadowMapping, sm);
        ExpectShadowFollowsTheHull(at, plain, Render(name), 0.1f);
        delete sm;
    }

    // A variance map of the light's view and the blur that reads it, both drawn for the viewport.
    std::pair<TVelmoraRenderPassVSMStoreDepth *, TVelmoraRenderPassVSMBlur *>
    AddVarianceMapWithBlur(fmx::TLight *light) {
        auto *vsm = new TVelmoraRenderPassVSMStoreDepth(&Root, "variance");
        vsm->SetLight(light);
        vsm->SetViewport(Viewport);
        auto *blur = new TVelmoraRenderPassVSMBlur(&Root, "varianceblur");
        blur->SetViewport(Viewport);
        blur->SetInputPass(vsm);
        return {vsm, blur};
    }

    // The plain map, the variance map and its blur in turn, from a light straight above.
    void ExpectEveryMapFollowsTheHull() {
        const fmx::TPoint3D at{0, -8, 0};
        ExpectTheMapsFollowTheHull(AddPointLight(at), at, "", 0.2f, true);
    }
    // The plain map and the variance map (and its blur, when asked) of `light`, standing at `at` in the
    // scene's own place, each against the floor drawn without shadows.
    void ExpectTheMapsFollowTheHull(fmx::TLight *light, const fmx::TPoint3D &at, const std::string &name,
                                    float varianceMargin, bool blurred) {
        MaterialOf(Floor)->SetShadows(false);
        const fmx::TBitmap &plain = Render(name + "plain");
        auto *sm = new TVelmoraRenderPassSMStoreDepth(&Root, "shadow");
        sm->SetLight(light);
        sm->SetViewport(Viewport);
        auto [vsm, blur] = AddVarianceMapWithBlur(light);
        const struct {
            const char *Name;
            TVelmoraShadowMethod Method;
            TVelmoraRenderPassController *Map;
            float Margin;
        } cases[] = {{"map", TVelmoraShadowMethod::ShadowMapping, sm, 0.1f},
                     {"variance", TVelmoraShadowMethod::VarianceShadowMapping, vsm, varianceMargin},
                     {"blurred-variance", TVelmoraShadowMethod::VarianceShadowMapping, blur, 0.6f}};
        for (const auto &c : cases) {
            if (c.Map == blur && !blurred)
                continue;
            SCOPED_TRACE(c.Name);
            ShadowTheFloor(c.Method, c.Map);
            ExpectShadowFollowsTheHull(at, plain, Render(name + c.Name), c.Margin);
        }
        delete blur;
        delete vsm;
        delete sm;
    }

    TVelmoraCube *Floor = nullptr;
    TVelmoraCube *Box = nullptr;
    fmx::TBitmap White{4, 4};
    fmx::TPoint3D BoxAt{0.4f, -2.2f, -0.3f};
    fmx::TPoint3D Lift{0, 0, 0};
    fmx::TPoint3D BoxSize{1.6f, 1.2f, 1.4f};
};

// A point light straight above the scene looks along the up axis: the map is drawn all the same, and the
// shadow falls where the box puts it, the rest of the floor as lit as without shadows.
TEST_F(ShadowHullTest, ALightStraightAboveCastsTheBoxsShadowAndNoOther) {
    for (const fmx::TPoint3D at : {fmx::TPoint3D{0, -8, 0}, fmx::TPoint3D{0.001f, -8, 0.001f}}) {
        SCOPED_TRACE(std::to_string(at.X));
        fmx::TLight *light = AddPointLight(at);
        ExpectThePlainMapFollowsTheHull(light, at, "above");
        delete light;
    }
}

// A point light standing at the origin, the point a light's map otherwise looks towards (and where a new
// light stands), looks down its own axis: turned straight down, and from beside the box towards it, the
// shadow falls where the box puts it and the rest of the floor is as lit as without shadows. (The map's
// frustum, 45 degrees wide, holds the box's shadow and leaves out the floor's far edges in both cases.)
TEST_F(ShadowHullTest, ALightAtTheOriginCastsItsShadowDownItsOwnAxis) {
    const struct {
        const char *Name;
        fmx::TPoint3D Lift; // the scene moves so that the light at the origin stands where it should
        fmx::TPoint3D Axis;
    } cases[] = {{"straight-down", {0, 8, 0}, {0, 1, 0}},
                 {"beside", {-2, 8, 0}, {-1.6f, 5.8f, -0.3f}}}; // towards the box's middle
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        LiftScene(c.Lift);
        fmx::TLight *light = AddPointLight({0, 0, 0});
        light->SetQuaternion(TVelmoraLight::TurnTowards(c.Axis));
        ASSERT_GT(light->GetLightDescription().Direction.DotProduct(c.Axis.Normalize()), 0.999f);
        ExpectThePlainMapFollowsTheHull(light, fmx::TPoint3D{0, 0, 0} - c.Lift, c.Name);
        delete light;
    }
}

// Point lights above the floor, beside the box, before it, below it, at the origin (where a new light
// stands, looking down its unturned axis, +z) and low over the floor, which their maps see at a grazing angle
// up to its far edges: each map's shadow lies where the box's corners, projected from
// the light onto the floor, put it, and every other floor point is as lit as without shadows, those outside
// what the map sees (behind the light, beyond its sides) too. Where nothing stands between the light and the
// floor (the box hidden, or wholly above the light) nothing is darkened at all.
TEST_F(ShadowHullTest, EachLightShadowsTheFloorWhereTheGeometrySaysAndNowhereElse) {
    const fmx::TPoint3D boxAt = BoxAt, boxSize = BoxSize, small{0.8f, 0.8f, 0.8f};
    const struct {
        const char *Name;
        fmx::TPoint3D Light; // in the scene's own place
        fmx::TPoint3D Lift;  // where the scene lies in the world: a light at the origin stands at minus this
        bool BoxShown;
        fmx::TPoint3D BoxAt, BoxSize;
        fmx::TPoint3D Eye;
    } cases[] = {
        {"above", {0, -8, 0}, {0, 0, 0}, true, boxAt, boxSize, {0, -6, -10}},
        {"beside", {5, -3, 0}, {0, 0, 0}, true, {2.5f, -1.0f, 0.2f}, small, {0, -6, -10}},
        {"beside-nothing-above", {3, -2, 0}, {0, 0, 0}, false, boxAt, boxSize, {0, -6, -10}},
        {"before-nothing-above", {0, -2, -3}, {0, 0, 0}, false, boxAt, boxSize, {0, -6, -10}},
        {"below-the-box", {2.5f, -1.0f, -2}, {0, 0, 0}, true, boxAt, boxSize, {0, -6, -10}},
        {"at-the-origin", {0, -1.2f, -1}, {0, 1.2f, 1}, true, {0.1f, -0.6f, 2.6f}, small, {-8, -6, 2}},
        // Low over the floor, which the map sees at a grazing angle up to its far edges, the box higher up.
        {"low-at-a-corner", {4.5f, -0.5f, 4.5f}, {0, 0, 0}, true, boxAt, boxSize, {0, -6, -10}},
        {"low-beside-the-floor", {7, -1, 0}, {0, 0, 0}, true, boxAt, boxSize, {0, -6, -10}},
        {"grazing-over-an-edge", {0.5f, -0.2f, -4.8f}, {0, 0, 0}, true, boxAt, boxSize, {0, -6, -10}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        LiftScene(c.Lift);
        PlaceBox(c.BoxAt, c.BoxSize);
        Box->SetVisible(c.BoxShown);
        Camera->Position().SetPoint(c.Eye + c.Lift);
        fmx::TLight *light = AddPointLight(c.Light + c.Lift);
        const fmx::TPoint3D world = c.Light + c.Lift;
        if (c.BoxShown && c.Light.Y < BoxAt.Y - BoxSize.Y / 2)
            ExpectBoxInsideTheMap(c.Light, world.Length() > 0 ? fmx::TPoint3D{0, 0, 0} - world
                                                              : light->GetLightDescription().Direction);
        ExpectTheMapsFollowTheHull(light, c.Light, std::string(c.Name) + "-", 0.4f, false);
        delete light;
    }
}

// A light low over the floor and a low box standing on it between the light and the middle: the plain map,
// which sees the floor at a grazing angle up to its edges, puts the box's long shadow where the corners put it
// and darkens nothing else.
TEST_F(ShadowHullTest, ALowLightCastsALowBoxsLongShadowAndNoOther) {
    const fmx::TPoint3D at{4.5f, -0.9f, -0.5f};
    PlaceBox({2.2f, -0.25f, -0.25f}, {0.5f, 0.5f, 0.5f});
    fmx::TLight *light = AddPointLight(at);
    ExpectBoxInsideTheMap(at, fmx::TPoint3D{0, 0, 0} - at);
    ExpectThePlainMapFollowsTheHull(light, at, "low");
    delete light;
}

// A normal-mapped and a bump-mapped floor (their own flat stand-in maps, a white base texture) under the
// plain map, in both renderers: the floor's model scales its height, so the surface normal the vertices hand
// on is short; the shadow falls all the same where the box puts it, and the rest of the floor stays lit.
TEST_F(ShadowHullTest, ANormalOrBumpMappedFloorTakesThePlainMapsShadow) {
    const fmx::TPoint3D at{0, -8, 0};
    fmx::TLight *light = AddPointLight(at);
    const struct {
        const char *Name;
        bool Bump;
    } sources[] = {{"normal-map", false}, {"bump-map", true}};
    for (const TRendererType renderer : {TRendererType::ForwardRenderer, TRendererType::LegacyRenderer}) {
        Viewport->SetRendererType(renderer);
        for (const auto &s : sources) {
            const std::string name = std::string(s.Name) + "-renderer" + std::to_string(static_cast<int>(renderer));
            SCOPED_TRACE(name);
            TVelmoraDefaultMaterialSource *floor = s.Bump ? new TVelmoraBumpMapMaterialSource(Viewport)
                                                          : new TVelmoraNormalMapMaterialSource(Viewport);
            floor->SetDiffuse(0xFFFFFFFF);
            floor->SetAmbient(0xFF000000);
            floor->SetSpecular(0xFF000000);
            floor->SetEmissive(0xFF000000);
            floor->SetTexture0(&White);
            if (auto *bump = dynamic_cast<TVelmoraBumpMapMaterialSource *>(floor))
                bump->SetSpecularMap(&White);
            floor->UpdateDefaultBitmaps();
            Floor->SetMaterialSource(floor);
            ExpectThePlainMapFollowsTheHull(light, at, name);
            EXPECT_EQ(floor->GetShadowMapPass(0), nullptr) << "the floor lets the freed map go";
            floor->SetShadows(false);
        }
    }
}

// The floor drawn as three tiles of one mesh in a row along x, the first the mesh's own place and the other
// two its instances: the box's shadow falls on the middle tile, an instance, and each kind of map puts it
// where the box casts it there and nowhere on the tiles beside it.
TEST_F(ShadowHullTest, AnInstancedFloorTakesTheShadowOnEveryInstance) {
    const float tile = 10.0f / 3;
    Floor->SetWidth(tile);
    Floor->Position().SetPoint({-tile, 0.05f, 0});
    const fmx::TMatrix3D first = Floor->GetMeshMatrix() * Floor->AbsoluteMatrix();
    for (const float along : {tile, 2 * tile})
        Floor->AddInstance(first * fmx::TMatrix3D::CreateTranslation({along, 0, 0}));
    ExpectEveryMapFollowsTheHull();
}

// The box drawn as an instance of a mesh whose own place lies under the floor, hidden from the camera and
// the light: the instance casts the box's shadow through each kind of map.
TEST_F(ShadowHullTest, AnInstanceCastsItsShadowThroughEveryMap) {
    const fmx::TMatrix3D inPlace = Box->GetMeshMatrix() * Box->AbsoluteMatrix();
    Box->Position().SetPoint({0, 2, 0});
    Box->AddInstance(inPlace);
    ExpectEveryMapFollowsTheHull();
}

// Both variance methods from a light off to the side, with the maps' own size: an umbra evenly dark, and
// nothing darkened beyond the penumbra, a few camera pixels wide for the plain map, the blur's reach for the
// blurred one (ten steps of five texels, in both directions), nor where the light sees past the floor.
TEST_F(ShadowHullTest, VarianceShadowsAreEvenInsideTheHullAndAbsentOutside) {
    const fmx::TPoint3D at{1, -8, -4};
    fmx::TLight *light = AddPointLight(at);
    const fmx::TBitmap &plain = Render("plain");
    auto [vsm, blur] = AddVarianceMapWithBlur(light);
    const struct {
        const char *Name;
        TVelmoraRenderPassController *Map;
        float Margin;
    } cases[] = {{"variance", vsm, 0.2f}, {"blurred-variance", blur, 0.6f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        ShadowTheFloor(TVelmoraShadowMethod::VarianceShadowMapping, c.Map);
        ExpectShadowFollowsTheHull(at, plain, Render(c.Name), c.Margin);
    }
    delete blur;
    delete vsm;
}

// ---- meshes without a material ---------------------------------------------------------------------------

// A box that never had a material and two whose material was freed are drawn with the context's default
// material, each at its own place: the picture is the one of the same boxes given a one-colour material of
// the default's grey, and the red wall behind them still shows in the middle of the view.
TEST_F(PassPicturesTest, AMeshWithoutAMaterialDrawsInTheDefaultMaterialWhereItStands) {
    AddCube({0, 0, 3}, {6, 4, 0.5f}, 0xFFFF0000, false);
    const std::vector<fmx::TPoint3D> places{{-2.2f, 0.6f, 0}, {2.2f, 0.6f, 0}, {0.4f, -1.6f, -1}};
    std::vector<TVelmoraCube *> boxes;
    auto *grey = new fmx::TColorMaterialSource(Viewport);
    grey->SetColor(fmx::TAlphaColors::Gray);
    for (const fmx::TPoint3D &at : places) {
        auto *cube = new TVelmoraCube(Viewport);
        cube->Position().SetPoint(at);
        cube->SetMaterialSource(grey);
        Viewport->AddObject(cube);
        boxes.push_back(cube);
    }
    const fmx::TBitmap &greyPicture = Render("grey");
    boxes[0]->SetMaterialSource(nullptr);
    auto *freed = new TVelmoraDefaultMaterialSource(Viewport);
    boxes[1]->SetMaterialSource(freed);
    boxes[2]->SetMaterialSource(freed);
    Render("with-a-material");
    delete freed;
    const fmx::TBitmap &without = Render("without");
    EXPECT_EQ(Differences(greyPicture, without), 0);
    ExpectColor(At(without, {0, 0, 2.75f}), 255, 0, 0, 2);
    for (const fmx::TPoint3D &at : places)
        ExpectColor(At(without, at + fmx::TPoint3D{0, 0, -0.5f}), 128, 128, 128, 2);
}

// ---- instanced meshes --------------------------------------------------------------------------------

// A mesh drawn at its own place and, as its second instance, at the place of a twin of the same geometry: the
// picture must be the one the two controls draw each by itself. The light comes in slanted, so every face of
// a box and every point of a sphere has a brightness of its own, which an instance shaded with another
// instance's orientation or shape would get wrong.
class InstancePicturesTest : public PassPicturesTest {
protected:
    void SetUp() override {
        PassPicturesTest::SetUp();
        if (HasFatalFailure())
            return;
        auto *sun = new fmx::TLight(Viewport);
        sun->SetLightType(fmx::TLightType::Directional);
        sun->RotationAngle().SetPoint({-25, 35, 0});
        Viewport->AddObject(sun);
    }
    // The picture of `mesh` and `twin` each drawn by itself, then the one with the mesh also drawing the
    // twin's place as its instance and the twin hidden.
    std::pair<const fmx::TBitmap *, const fmx::TBitmap *> SeparateAndInstanced(TVelmoraMesh *mesh, TVelmoraMesh *twin,
                                                                               const std::string &name) {
        const fmx::TBitmap &separate = Render(name + "-separate");
        mesh->AddInstance(twin->GetMeshMatrix() * twin->AbsoluteMatrix());
        twin->SetVisible(false);
        const fmx::TBitmap &instanced = Render(name + "-instanced");
        return {&separate, &instanced};
    }
    static int LargestDifference(const fmx::TBitmap &a, const fmx::TBitmap &b) {
        int largest = 0;
        for (int y = 0; y < a.Height(); ++y)
            for (int x = 0; x < a.Width(); ++x)
                for (const int shift : {16, 8, 0})
                    largest = std::max(largest, std::abs(Channel(a.Pixel(x, y), shift) - Channel(b.Pixel(x, y), shift)));
        return largest;
    }
    TVelmoraMesh *AddShape(bool sphere, TVelmoraDefaultMaterialSource *material, fmx::TPoint3D at) {
        TVelmoraMesh *mesh = sphere ? static_cast<TVelmoraMesh *>(new TVelmoraSphere(Viewport)) : new TVelmoraCube(Viewport);
        mesh->SetMaterialSource(material);
        mesh->SetWidth(1.5f);
        mesh->SetHeight(1.5f);
        mesh->SetDepth(1.5f);
        mesh->Position().SetPoint(at);
        Viewport->AddObject(mesh);
        return mesh;
    }
    TVelmoraDefaultMaterialSource *LitWhite(bool normalMapped) {
        TVelmoraDefaultMaterialSource *material =
            normalMapped ? new TVelmoraNormalMapMaterialSource(Viewport) : new TVelmoraDefaultMaterialSource(Viewport);
        material->SetDiffuse(0xFFFFFFFF);
        material->SetAmbient(0xFF000000);
        material->SetSpecular(0xFF000000);
        material->SetEmissive(0xFF000000);
        material->SetUseLighting(true);
        if (normalMapped) {
            White.Clear(0xFFFFFFFF);
            material->SetTexture0(&White);
            material->UpdateDefaultBitmaps();
        }
        return material;
    }
    fmx::TBitmap White{4, 4};
};

// The twin turned a quarter about y shows the box a side face in front, and stretched and tilted a sphere
// whose normals only the inverse transpose of its matrix keeps perpendicular; the normal-mapped material
// takes its basis another way than the plain one; and the shadowed box is drawn through the shadow map's
// pass as well (the last case: it leaves a point light behind).
TEST_F(InstancePicturesTest, EachInstanceIsLitByItsOwnOrientationAndShape) {
    const struct {
        const char *Name;
        bool Sphere, NormalMapped, Shadowed;
        fmx::TPoint3D Rotation, Scale;
    } cases[] = {{"turned-box", false, false, false, {0, 90, 0}, {1, 1, 1}},
                 {"stretched-sphere", true, false, false, {0, 0, 35}, {1.6f, 0.7f, 1}},
                 {"normal-mapped-box", false, true, false, {0, 90, 20}, {1, 1.3f, 1}},
                 {"shadowed-box", false, false, true, {0, 90, 0}, {1, 1, 1}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TVelmoraDefaultMaterialSource *material = LitWhite(c.NormalMapped);
        TVelmoraMesh *mesh = AddShape(c.Sphere, material, {-2, -0.3f, 0});
        TVelmoraMesh *twin = AddShape(c.Sphere, material, {1.8f, 0.4f, 0.5f});
        twin->RotationAngle().SetPoint(c.Rotation);
        twin->Scale().SetPoint(c.Scale);
        std::unique_ptr<TVelmoraRenderPassSMStoreDepth> shadows;
        if (c.Shadowed) {
            shadows = std::make_unique<TVelmoraRenderPassSMStoreDepth>(&Root, "shadow");
            shadows->SetLight(AddPointLight({-1, -6, -6}));
            shadows->SetViewport(Viewport);
            // Shadows sample through the texturing, which they switch on: a white picture keeps the box white.
            White.Clear(0xFFFFFFFF);
            material->SetUseTexturing(true);
            material->SetUseTexture0(true);
            material->SetTexture0(&White);
            material->UpdateDefaultBitmaps();
            material->SetShadowMethod(TVelmoraShadowMethod::ShadowMapping);
            material->SetShadowMapPass(0, shadows.get());
            material->SetShadows(true);
        }
        const auto [separate, instanced] = SeparateAndInstanced(mesh, twin, c.Name);
        // The twin is there and lit, not the background.
        EXPECT_GT(Brightness(At(*separate, {1.8f, 0.4f, -0.2f})), 60);
        EXPECT_LE(LargestDifference(*separate, *instanced), 2);
        material->SetShadowMapPass(0, nullptr);
        delete mesh;
        delete twin;
    }
}

// The mesh's own place lies far out of view, its instance in the middle of it: the frustum keeps the draw for
// the instance's sake.
TEST_F(InstancePicturesTest, AnInstanceInViewIsDrawnWhenTheMeshsOwnPlaceIsOutOfView) {
    TVelmoraDefaultMaterialSource *material = LitWhite(false);
    TVelmoraMesh *mesh = AddShape(false, material, {40, 3, 0});
    TVelmoraMesh *twin = AddShape(false, material, {0.7f, 0.4f, 0});
    twin->RotationAngle().SetPoint({0, 30, 0});
    const auto [separate, instanced] = SeparateAndInstanced(mesh, twin, "out-of-view");
    EXPECT_GT(Brightness(At(*separate, {0.7f, 0.4f, -0.8f})), 60);
    EXPECT_LE(LargestDifference(*separate, *instanced), 2);
}

// An unlit mirror floor drawn as the instance of a mesh whose own place lies far aside, out of view: the
// instance reads the mirror's picture where it lies itself and so shows the box's image there, as the floor
// drawn by itself does.
TEST_F(InstancePicturesTest, AnInstancedMirrorShowsTheImageWhereTheInstanceLies) {
    Camera->Position().SetPoint({0, -5, -10});
    TVelmoraCube *floor = AddCube({25, 0.05f, 4}, {10, 0.1f, 10}, 0xFF404040, false);
    TVelmoraCube *twin = AddCube({0, 0.05f, 0}, {10, 0.1f, 10}, 0xFF404040, false);
    TVelmoraDefaultMaterialSource *material = MaterialOf(floor);
    twin->SetMaterialSource(material);
    AddCube({0.5f, -1.5f, 0.5f}, {1, 1, 1}, 0xFFFF0000, false);
    auto *mirror = new TVelmoraRenderPassReflection(&Root, "mirror");
    mirror->SetViewport(Viewport);
    mirror->IgnoreControl(floor);
    mirror->IgnoreControl(twin);
    material->SetReflectionPass(mirror);
    material->SetReflectionPower(1);
    material->SetReflections(true);
    const auto [separate, instanced] = SeparateAndInstanced(floor, twin, "mirror");
    // The box's image lies at (0.5, 1.5, 0.5); the line from the camera reaches the floor (y = 0) after 5 of
    // its 6.5 units of height.
    const float t = 5 / 6.5f;
    ExpectColor(At(*separate, {0.5f * t, 0, -10 + 10.5f * t}), 255, 0, 0, 8);
    EXPECT_LE(LargestDifference(*separate, *instanced), 2);
    delete mirror;
}

// The platform's one-colour material on a mesh with two instances, boxes and spheres stretched and turned
// about two axes: each instance covers the pixels its twin drawn by itself does, no more and no fewer.
TEST_F(InstancePicturesTest, TheOneColourMaterialDrawsEveryInstanceWhereItsTwinIs) {
    auto *colour = new fmx::TColorMaterialSource(Viewport);
    colour->SetColor(0xFFFF8000);
    const struct {
        fmx::TPoint3D At, Rotation, Scale;
    } twins[] = {{{0.2f, 0.7f, 0.5f}, {30, 50, 0}, {1.3f, 0.7f, 1}}, {{2.6f, -0.6f, 1}, {-40, 0, 65}, {0.8f, 1.2f, 0.6f}}};
    for (const bool sphere : {false, true}) {
        SCOPED_TRACE(sphere ? "spheres" : "boxes");
        TVelmoraMesh *mesh = AddShape(sphere, nullptr, {-2.4f, -0.5f, 0});
        mesh->SetMaterialSource(colour);
        mesh->RotationAngle().SetPoint({20, -35, 0});
        std::vector<TVelmoraMesh *> placed;
        for (const auto &t : twins) {
            TVelmoraMesh *twin = AddShape(sphere, nullptr, t.At);
            twin->SetMaterialSource(colour);
            twin->RotationAngle().SetPoint(t.Rotation);
            twin->Scale().SetPoint(t.Scale);
            placed.push_back(twin);
        }
        const fmx::TBitmap &separate = Render(std::string(sphere ? "spheres" : "boxes") + "-separate");
        for (TVelmoraMesh *twin : placed) {
            ExpectColor(At(separate, twin->Position().Point()), 255, 128, 0, 2);
            mesh->AddInstance(twin->GetMeshMatrix() * twin->AbsoluteMatrix());
            twin->SetVisible(false);
        }
        const fmx::TBitmap &instanced = Render(std::string(sphere ? "spheres" : "boxes") + "-instanced");
        EXPECT_EQ(Differences(separate, instanced), 0);
        delete mesh;
        for (TVelmoraMesh *twin : placed)
            delete twin;
    }
}

// A layered material draws its base and every layer at each instance: the instance looks as the twin drawn by
// itself does, a lit layer over an unlit one, also on faces turned far from the view.
TEST_F(InstancePicturesTest, ALayeredMaterialDrawsEveryLayerAtEachInstance) {
    auto *layered = new TVelmoraLayeredMaterialSource(Viewport);
    auto *base = new TVelmoraDefaultMaterialSource(Viewport);
    base->SetDiffuse(0xFF0000C0);
    base->SetUseLighting(false);
    layered->AddLayer("base", base);
    auto *lit = LitWhite(false);
    lit->SetDiffuse(0x80FFFF00);
    layered->AddLayer("lit", lit);
    auto *mesh = AddShape(false, nullptr, {-2.5f, -0.3f, 0});
    auto *twin = AddShape(false, nullptr, {0.2f, 0.4f, 0.5f});
    mesh->SetMaterialSource(layered);
    twin->SetMaterialSource(layered);
    twin->RotationAngle().SetPoint({35, 40, 25});
    const auto [separate, instanced] = SeparateAndInstanced(mesh, twin, "layered");
    EXPECT_GT(Brightness(At(*separate, {0.2f, 0.4f, -0.2f})), 60);
    EXPECT_LE(LargestDifference(*separate, *instanced), 2);
}

} // namespace
} // namespace velmora::test
