// The viewport on real GL: frames of a coloured box and of a cube before its sky box through the forward
// renderer and its composite pass, translucency over an opaque quad, frustum culling, picking, the screen and
// world conversions, smoothing, screenshots, the frame loop, and passes and controls that go away while
// listed.
#include "rendering/gl/ViewportFixture.h"
#include "lib/rendering/Velmora.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Velmora.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Velmora.Controller.Passes.Environment.h"
#include "lib/rendering/Velmora.Controller.Passes.Reflection.h"
#include "lib/rendering/Velmora.Controller.Passes.Refraction.h"
#include "lib/rendering/Velmora.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Velmora.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/Velmora.Controller.h"
#include "lib/rendering/Velmora.Viewport.FrameThread.h"
#include "lib/rendering/Velmora.Viewport.h"
#include "lib/scene/Velmora.Control.h"
#include "lib/scene/Velmora.Cube.h"
#include "lib/scene/Velmora.SkyBox.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/MaterialSources.h"
#include "platform/fmx/ui/Forms.h"
#include "platform/sys/Threads.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace velmora::test {
namespace {

TEST_F(ViewportTest, RendersABoxWhereTheCameraPutsIt) {
    fmx::TLight *light = new fmx::TLight(Viewport);
    Viewport->AddObject(light);
    TColoredBox *box = AddBox({0, 1, 0, 1}, {2, 1, 0}, 2);
    Viewport->SetColor(0xFF000080);
    Viewport->RenderManual();
    ASSERT_NE(Viewport->Bitmap(), nullptr);
    EXPECT_EQ(Viewport->Bitmap()->Width(), 64);
    EXPECT_EQ(box->Renders, 1);
    const fmx::TPoint centre = Project({2, 1, 0});
    ASSERT_TRUE(centre.X > 2 && centre.X < 62 && centre.Y > 2 && centre.Y < 46)
        << centre.X << "," << centre.Y;
    ExpectColor(Viewport->Bitmap()->Pixel(centre.X, centre.Y), 0, 255, 0, 2);
    // The opposite side of the picture shows the background.
    ExpectColor(Viewport->Bitmap()->Pixel(63 - centre.X, 47 - centre.Y), 0, 0, 128, 2);
    auto *gl = dynamic_cast<TCustomContextOpenGL *>(Viewport->GetContext());
    ASSERT_NE(gl, nullptr);
    EXPECT_EQ(gl->Lights().size(), 1u) << "the light reached the context";

    // A screenshot is the picture at the control's size.
    auto shot = Viewport->MakeScreenshot();
    EXPECT_EQ(shot->Width(), 64);
    EXPECT_EQ(shot->Height(), 48);
    EXPECT_EQ(shot->Pixel(centre.X, centre.Y), Viewport->Bitmap()->Pixel(centre.X, centre.Y));
}

TEST_F(ViewportTest, RendersACubeInFrontOfTheSkyBox) {
    Viewport->AddObject(new fmx::TLight(Viewport));
    auto *sky = new TVelmoraSkyBox(Viewport);
    // One colour per face, in face order +X, -X, +Y, -Y, +Z, -Z; the camera looks along +Z.
    const fmx::TAlphaColor faces[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                       0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    for (int i = 0; i < 6; ++i) {
        fmx::TBitmap face(4, 4);
        face.Clear(faces[i]);
        sky->SetTexture(static_cast<TVelmoraCubeMapFace>(i), face);
    }
    Viewport->AddObject(sky);
    auto *colour = new fmx::TColorMaterialSource(Viewport);
    colour->SetColor(0xFFFFFFFF);
    auto *cube = new TVelmoraCube(Viewport);
    cube->SetMaterialSource(colour);
    cube->SetWidth(2);
    cube->SetHeight(2);
    cube->SetDepth(2);
    cube->Position().SetPoint({2, 1, 0});
    Viewport->AddObject(cube);
    Viewport->RenderManual();
    const fmx::TPoint centre = Project({2, 1, 0});
    ASSERT_TRUE(centre.X > 2 && centre.X < 62 && centre.Y > 2 && centre.Y < 46)
        << centre.X << "," << centre.Y;
    ExpectColor(Viewport->Bitmap()->Pixel(centre.X, centre.Y), 255, 255, 255, 2);
    // Everywhere else the +Z face of the sky, also in the corners.
    for (const fmx::TPoint at : {fmx::TPoint(63 - centre.X, 47 - centre.Y), fmx::TPoint(1, 1),
                                 fmx::TPoint(62, 46), fmx::TPoint(1, 46)})
        ExpectColor(Viewport->Bitmap()->Pixel(at.X, at.Y), 0, 255, 255, 2);
}

// The sky's picture replaced or freed through the public calls between frames, each after a frame of the
// first faces: the cube map's GL texture freed through its bitmap (and the faces set again after it), the
// faces set anew at another size, one face's bitmap assigned. The next frame
// reads no freed texture (the sanitised build reports any read) and shows the sky's faces as they are now.
TEST_F(ViewportTest, TheSkyShowsItsFacesAfterEveryWayOfReplacingOrFreeingItsPicture) {
    auto *sky = new TVelmoraSkyBox(Viewport);
    Viewport->AddObject(sky);
    // One colour per face, in face order +X, -X, +Y, -Y, +Z, -Z; the camera looks along +Z.
    const auto fill = [&](fmx::TAlphaColor front, int side) {
        const fmx::TAlphaColor faces[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, front, 0xFFFF00FF};
        for (int i = 0; i < 6; ++i) {
            fmx::TBitmap face(side, side);
            face.Clear(faces[i]);
            sky->SetTexture(static_cast<TVelmoraCubeMapFace>(i), face);
        }
    };
    const struct {
        const char *Name;
        std::function<void()> Change;
        int R, G, B; // the sky ahead afterwards
    } cases[] = {
        {"the cube map's texture freed through its bitmap",
         [&] { sky->SkyBoxMaterial()->GetCubeMap()->DestroyResources(); }, 0, 255, 255},
        {"the faces set anew at another size", [&] { fill(0xFFFF8000, 8); }, 255, 128, 0},
        {"the front face's bitmap assigned", [&] {
             fmx::TBitmap face(4, 4);
             face.Clear(0xFF8000FF);
             sky->GetTexture(TVelmoraCubeMapFace::PositiveZ)->Assign(face);
         }, 128, 0, 255},
        {"the faces set anew at the first size after a free", [&] {
             sky->SkyBoxMaterial()->GetCubeMap()->DestroyResources();
             fill(0xFF00FFFF, 4);
         }, 0, 255, 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        fill(0xFF00FFFF, 4);
        Viewport->RenderManual();
        ExpectColor(Viewport->Bitmap()->Pixel(32, 24), 0, 255, 255, 2);
        c.Change();
        Viewport->RenderManual();
        ExpectColor(Viewport->Bitmap()->Pixel(32, 24), c.R, c.G, c.B, 2);
        ExpectColor(Viewport->Bitmap()->Pixel(1, 1), c.R, c.G, c.B, 2);
        Viewport->RenderManual();
        ExpectColor(Viewport->Bitmap()->Pixel(32, 24), c.R, c.G, c.B, 2);
    }
}

// The sky with fog turned on, off and on again, and with fog on but not allowed for the sky: each frame has
// the colour of that moment's setting. The centre pixel looks along +Z from z = -10 at the +Z side, 60
// units away; linear fog from 0 to 120 there is half the fog colour.
TEST_F(ViewportTest, TheSkyFollowsTheFogSettingFromFrameToFrame) {
    auto *sky = new TVelmoraSkyBox(Viewport);
    const fmx::TAlphaColor faces[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                       0xFFFFFF00, 0xFF00C0FF, 0xFFFF00FF};
    for (int i = 0; i < 6; ++i) {
        fmx::TBitmap face(4, 4);
        face.Clear(faces[i]);
        sky->SetTexture(static_cast<TVelmoraCubeMapFace>(i), face);
    }
    Viewport->AddObject(sky);
    Viewport->SetFogMode(TVelmoraFogMode::fmLinear);
    Viewport->SetFogStart(0);
    Viewport->SetFogEnd(120);
    Viewport->SetFogColor(fmx::TAlphaColorF(1, 0, 0, 1));
    struct TStep {
        bool Fog, Allowed;
        int R, G, B;
    };
    const TStep steps[] = {{false, true, 0, 192, 255}, {true, true, 128, 96, 128}, {false, true, 0, 192, 255},
                           {true, true, 128, 96, 128},  {true, false, 0, 192, 255}, {true, true, 128, 96, 128}};
    for (const TStep &step : steps) {
        Viewport->SetFogEnabled(step.Fog);
        sky->SetAllowFog(step.Allowed);
        Viewport->RenderManual();
        SCOPED_TRACE(std::string("fog ") + (step.Fog ? "on" : "off") + (step.Allowed ? "" : ", not allowed"));
        ExpectColor(Viewport->Bitmap()->Pixel(32, 24), step.R, step.G, step.B, 2);
    }
}

// With nothing translucent and no saturation the opaque phase draws straight into the picture; an identity
// saturation of the opaque colours makes the merge run, and its picture must be the same to the byte,
// alpha included (the background colour is half transparent).
TEST_F(ViewportTest, ThePictureDrawnWithoutTheMergeIsTheMergedPicture) {
    Viewport->AddObject(new fmx::TLight(Viewport));
    AddBox({0.2f, 0.6f, 0.9f, 1.0f}, {1, 0.5f, 0}, 3);
    Viewport->SetColor(0x80405060);
    auto *renderer = dynamic_cast<TCompositeRenderer *>(Viewport->GetCurrentRenderer());
    ASSERT_NE(renderer, nullptr);
    Viewport->RenderManual();
    EXPECT_TRUE(renderer->DrawsDirect());
    fmx::TBitmap direct, merged;
    direct.Assign(*Viewport->Bitmap());
    Viewport->SetSaturation({1, 0, 0});
    Viewport->RenderManual();
    EXPECT_FALSE(renderer->DrawsDirect());
    merged.Assign(*Viewport->Bitmap());
    ASSERT_EQ(direct.Width(), merged.Width());
    ASSERT_EQ(direct.Height(), merged.Height());
    int different = 0;
    for (int y = 0; y < direct.Height(); ++y)
        for (int x = 0; x < direct.Width(); ++x)
            different += direct.Pixel(x, y) != merged.Pixel(x, y);
    EXPECT_EQ(different, 0);
    EXPECT_EQ(direct.Pixel(0, 0) >> 24, 0xFFu) << "the picture is opaque";
    // Back to the direct picture, which draws no stale merge over it.
    Viewport->SetSaturation({0, 0, 0});
    Viewport->RenderManual();
    EXPECT_TRUE(renderer->DrawsDirect());
    EXPECT_EQ(Viewport->Bitmap()->Pixel(5, 5), direct.Pixel(5, 5));
}

// A frame's pixels are the scene's whatever the viewport did before: a fresh viewport, one that has drawn
// many frames and one just resized give, pixel for pixel, what the geometry says: the box's colour where a
// pixel's centre lies inside the projected quad (its edges kept off the centres), the background elsewhere.
// Drawn straight into the picture and through the merge alike.
TEST_F(ViewportTest, FramesGiveTheScenesPixelsFreshAfterManyFramesAndAfterAResize) {
    Viewport->SetColor(0xFF405060);
    const fmx::TPoint3D at(0.7f, -0.4f, 0);
    const float half = 1.15f;
    AddBox({0.2f, 0.6f, 0.4f, 1.0f}, at, 2 * half);
    const auto expected = [&](int width, int height) {
        // The quad faces the camera: its picture is the rectangle between two projected corners.
        const fmx::TMatrix3D projection = fmx::TMatrix3D::CreatePerspectiveFovRH(
            Camera->AngleOfView() * 3.14159265f / 180.0f, static_cast<float>(width) / height, 1.0f, 1000.0f);
        float x[2], y[2];
        for (int i = 0; i < 2; ++i) {
            const float s = i ? half : -half;
            const fmx::TVector3D clip =
                fmx::TVector3D(fmx::TPoint3D(at.X + s, at.Y + s, at.Z - 0.005f), 1.0f) *
                (Camera->CameraMatrix() * projection);
            x[i] = (clip.X / clip.W + 1) / 2 * width;
            y[i] = (1 - clip.Y / clip.W) / 2 * height;
        }
        for (float edge : {x[0], x[1], y[0], y[1]})
            EXPECT_GT(std::fabs(edge - std::floor(edge) - 0.5f), 0.05f) << "an edge through pixel centres";
        std::vector<fmx::TAlphaColor> pixels;
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px) {
                const float cx = px + 0.5f, cy = py + 0.5f;
                const bool inside = cx > std::min(x[0], x[1]) && cx < std::max(x[0], x[1]) &&
                                    cy > std::min(y[0], y[1]) && cy < std::max(y[0], y[1]);
                pixels.push_back(inside ? 0xFF339966 : 0xFF405060);
            }
        return pixels;
    };
    const auto picture = [&] {
        Viewport->RenderManual();
        std::vector<fmx::TAlphaColor> pixels;
        const TVelmoraTextureBitmap &b = *Viewport->Bitmap();
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x)
                pixels.push_back(b.Pixel(x, y));
        return pixels;
    };
    const auto small = expected(64, 48), large = expected(80, 60);
    ASSERT_NE(std::count(small.begin(), small.end(), 0xFF339966), 0) << "the box is not in view";
    for (const float saturation : {0.0f, 1.0f}) {
        SCOPED_TRACE(saturation);
        Viewport->SetSize(64, 48);
        Viewport->SetSaturation({saturation, 0, 0});
        EXPECT_EQ(picture(), small);
        for (int i = 0; i < 40; ++i)
            Viewport->RenderManual();
        EXPECT_EQ(picture(), small);
        Viewport->SetSize(80, 60);
        EXPECT_EQ(picture(), large);
    }
}

TEST_F(ViewportTest, TranslucentOverOpaqueIsBlendedByTheCompositePass) {
    AddBox({1, 0, 0, 1}, {0, 0, 0}, 40);
    AddBox({0, 0, 1, 0.5f}, {0, 0, -1}, 40);
    Viewport->RenderManual();
    ExpectColor(Viewport->Bitmap()->Pixel(32, 24), 128, 0, 128, 4);
    // The merge's own sampling ends with it: no sampler object stays on the G-buffer's texture units.
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    for (GLenum unit = 0; unit < 5; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        GLint sampler = -1;
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
        EXPECT_EQ(sampler, 0) << "unit " << unit;
    }
    glActiveTexture(static_cast<GLenum>(active));
    // Saturation of the translucent part: near 0 turns the blue nearly grey (its luminance, 0.0721) before
    // it is blended half over the red.
    Viewport->SetSaturation({0, 0.002f, 0});
    Viewport->RenderManual();
    const double grey = 0.0721 * (1 - 0.002), blue = grey + 0.002;
    const fmx::TAlphaColor mixed = Viewport->Bitmap()->Pixel(32, 24);
    EXPECT_GT(static_cast<int>((mixed >> 8) & 0xFF), 5) << "a grey translucent part adds green";
    ExpectColor(mixed, static_cast<int>(std::lround(255 * (0.5 + 0.5 * grey))),
                static_cast<int>(std::lround(255 * 0.5 * grey)),
                static_cast<int>(std::lround(255 * 0.5 * blue)), 4);
}

// The designer's default picture: a subdivided cube painted with its clip-space position by a GLSL 1.10
// shader writing gl_FragColor (which reaches every drawn target) and passing on attributes it never uses,
// before the sky box. Drawn through the whole G-buffer or only through the targets the merge reads, with a
// translucent pane that comes and goes, the pictures are the same to the byte.
TEST_F(ViewportTest, TheDefaultPictureIsTheWholeGBuffersWithAPaneThatComesAndGoes) {
    const char *vertex = "uniform mat4 _MVP;\n"
                         "attribute vec3 a_Position;\n"
                         "attribute vec4 a_Color;\n"
                         "attribute vec2 a_TexCoord0;\n"
                         "varying vec4 v_Position;\n"
                         "varying vec4 v_Color;\n"
                         "varying vec2 v_TexCoord;\n"
                         "void main() {\n"
                         "    v_Color = a_Color;\n"
                         "    v_TexCoord = a_TexCoord0;\n"
                         "    v_Position = _MVP * vec4(a_Position, 1.0);\n"
                         "    gl_Position = v_Position;\n"
                         "}\n";
    const char *pixel = "varying vec4 v_Position;\n"
                        "varying vec4 v_Color;\n"
                        "varying vec2 v_TexCoord;\n"
                        "void main() { gl_FragColor = vec4(v_Position.xyz, 1.0); }\n";
    auto vs = MakeShader(K::VertexShader, vertex, {{"MVP", kind::Matrix, 0, 1}});
    auto ps = MakeShader(K::PixelShader, pixel, {});
    TPairMaterialSource clip(vs.get(), ps.get());
    Viewport->AddObject(new fmx::TLight(Viewport));
    auto *sky = new TVelmoraSkyBox(Viewport);
    const fmx::TAlphaColor faces[6] = {0xFF4060A0, 0xFF6080C0, 0xFF80A0E0,
                                       0xFF203040, 0xFF5070B0, 0xFF7090D0};
    for (int i = 0; i < 6; ++i) {
        fmx::TBitmap face(4, 4);
        face.Clear(faces[i]);
        sky->SetTexture(static_cast<TVelmoraCubeMapFace>(i), face);
    }
    Viewport->AddObject(sky);
    auto *cube = new TVelmoraCube(Viewport);
    cube->SetSubdivisionsWidth(8);
    cube->SetSubdivisionsHeight(8);
    cube->SetSubdivisionsDepth(8);
    cube->SetWidth(4);
    cube->SetHeight(4);
    cube->SetDepth(4);
    cube->SetMaterialSource(&clip);
    Viewport->AddObject(cube);
    TColoredBox *pane = AddBox({0, 0, 1, 0.5f}, {1, 0, -3}, 2);
    pane->SetVisible(false);
    TRenderer *renderer = Viewport->MainPassRenderer();
    ASSERT_NE(renderer, nullptr);
    const TRenderTargets lean = renderer->ReadTargets();
    const TRenderTargets whole =
        RenderTargetBit(TRenderTarget::Color_0) | RenderTargetBit(TRenderTarget::Color_1) |
        RenderTargetBit(TRenderTarget::Color_2) | RenderTargetBit(TRenderTarget::Color_3);
    auto frame = [&](TRenderTargets read) {
        renderer->SetReadTargets(read);
        Viewport->RenderManual();
        std::vector<fmx::TAlphaColor> pixels;
        for (int y = 0; y < Viewport->Bitmap()->Height(); ++y)
            for (int x = 0; x < Viewport->Bitmap()->Width(); ++x)
                pixels.push_back(Viewport->Bitmap()->Pixel(x, y));
        return pixels;
    };
    const auto before = frame(lean);
    EXPECT_EQ(frame(whole), before);
    pane->SetVisible(true);
    const auto withPane = frame(lean);
    EXPECT_NE(withPane, before) << "the pane is not drawn";
    EXPECT_EQ(frame(whole), withPane);
    // Gone again: the translucent targets it left are cleared once, then left alone.
    pane->SetVisible(false);
    EXPECT_EQ(frame(lean), before);
    EXPECT_EQ(frame(lean), before);
    EXPECT_EQ(frame(whole), before);
    cube->SetMaterialSource(nullptr);
}

// A framework control that only counts its draws; its box is its size about its position.
class TCountingControl : public TVelmoraControl {
public:
    using TVelmoraControl::TVelmoraControl;
    int Renders = 0;

protected:
    void Render() override { ++Renders; }
};

TEST_F(ViewportTest, FrustumCullingSkipsAnObjectOutsideTheView) {
    TColoredBox *inside = AddBox({0, 1, 0, 1}, {0, 0, 0}, 1);
    TColoredBox *outside = AddBox({0, 1, 0, 1}, {500, 0, 0}, 1);
    auto *own = new TCountingControl(Viewport);
    own->Position().SetPoint({0, 500, 0});
    // Translucent: drawn by the frame's last list drawing, whose bounds the viewport keeps.
    own->SetOpaque(false);
    Viewport->AddObject(own);
    auto *light = new fmx::TLight(Viewport);
    light->Position().SetPoint({0, 0, 900});
    Viewport->AddObject(light);
    Viewport->RenderManual();
    Viewport->RenderManual();
    EXPECT_EQ(inside->Renders, 2);
    EXPECT_EQ(outside->Renders, 0);
    EXPECT_EQ(own->Renders, 0);
    EXPECT_LT(Viewport->SceneBounds().Bottom, 100) << "only what was drawn is measured";

    // A framework control may opt out of the test; it is drawn and measured all the same.
    own->SetFrustumCullingCheck(false);
    Viewport->RenderManual();
    EXPECT_EQ(own->Renders, 1);
    EXPECT_NEAR(Viewport->SceneBounds().Bottom, 500.5f, 0.01f);
    EXPECT_LT(Viewport->SceneBounds().Far, 100) << "a light is never measured";

    // Culling switched off spares framework controls only: a plain 3D control is always tested.
    own->SetFrustumCullingCheck(true);
    Viewport->SetFrustumCulling(false);
    Viewport->RenderManual();
    EXPECT_EQ(own->Renders, 2);
    EXPECT_EQ(outside->Renders, 0);

    fmx::TBoundingBox bounds;
    TVelmoraRenderingHelper::UpdateSceneBounds(light, false, bounds);
    EXPECT_EQ(bounds.Far, 0);
    TVelmoraRenderingHelper::UpdateSceneBounds(own, false, bounds);
    EXPECT_NEAR(bounds.Bottom, 500.5f, 0.01f);
}

TEST_F(ViewportTest, PicksTheObjectAtAPoint) {
    TColoredBox *box = AddBox({0, 1, 0, 1}, {2, 0, 0}, 2);
    Viewport->RenderManual();
    const fmx::TPoint at = Project({2, 0, 0});
    EXPECT_EQ(Viewport->ObjectAtPoint(fmx::TPointF(at.X, at.Y)), box);
    const fmx::TPoint away = Project({-3, 0, 0});
    EXPECT_EQ(Viewport->ObjectAtPoint(fmx::TPointF(away.X, away.Y)), nullptr);
    const int dragData = 0;
    EXPECT_EQ(Viewport->FindTarget(fmx::TPointF(at.X, at.Y), &dragData), box);
    EXPECT_EQ(Viewport->FindTarget(fmx::TPointF(away.X, away.Y), &dragData), nullptr);
    EXPECT_EQ(Viewport->RayCastIntersect(fmx::TPointF(at.X, at.Y)), nullptr) << "no mouse handlers";
    int moves = 0;
    box->OnMouseMove = [&](fmx::TControl3D *, int, float, float, const fmx::TVector3D &,
                           const fmx::TVector3D &) { ++moves; };
    EXPECT_EQ(Viewport->RayCastIntersect(fmx::TPointF(at.X, at.Y)), box);
    EXPECT_EQ(moves, 1);
}

// The hit control's mouse-move handler frees the control, by Free or delete: the ray cast hands back no
// control (the sanitised build reports any read of the freed one), and the next cast finds none there.
TEST_F(ViewportTest, ARayCastHandsBackNoControlItsMouseMoveHandlerFreed) {
    Viewport->SetColor(0xFF000080);
    for (const bool useFree : {true, false}) {
        SCOPED_TRACE(useFree ? "Free" : "delete");
        TColoredBox *box = AddBox({0, 1, 0, 1}, {2, 0, 0}, 2);
        Viewport->RenderManual();
        const fmx::TPoint at = Project({2, 0, 0});
        int moves = 0;
        box->OnMouseMove = [&, box](fmx::TControl3D *sender, int, float, float, const fmx::TVector3D &,
                                    const fmx::TVector3D &) {
            ++moves;
            EXPECT_EQ(sender, box);
            if (useFree)
                box->Free();
            else
                delete box;
        };
        EXPECT_EQ(Viewport->RayCastIntersect(fmx::TPointF(at.X, at.Y)), nullptr);
        EXPECT_EQ(moves, 1);
        EXPECT_EQ(Viewport->RayCastIntersect(fmx::TPointF(at.X, at.Y)), nullptr);
        Viewport->RenderManual();
        ExpectColor(Viewport->Bitmap()->Pixel(at.X, at.Y), 0, 0, 128, 2);
    }
}

TEST_F(ViewportTest, WorldToScreenTakesAPointOfAPickingRayBackToItsScreenPoint) {
    AddBox({0, 1, 0, 1}, {2, 0, 0}, 2);
    Viewport->RenderManual();
    const fmx::TPointF points[] = {{32, 24}, {0, 0}, {63, 47}, {10.5f, 40.25f}};
    for (const fmx::TPointF &p : points) {
        const fmx::TPoint3D world = Viewport->ScreenToWorld(p);
        const fmx::TPointF back = Viewport->WorldToScreen(world);
        EXPECT_NEAR(back.X, p.X, 1e-2f) << p.X << ", " << p.Y;
        EXPECT_NEAR(back.Y, p.Y, 1e-2f) << p.X << ", " << p.Y;
    }
    // Truncated to whole pixels by the helper.
    const fmx::TPoint expected = Project({2, 1, 0});
    const fmx::TPointF screen = Viewport->WorldToScreen({2, 1, 0});
    EXPECT_EQ(static_cast<int>(screen.X), expected.X);
    EXPECT_EQ(static_cast<int>(screen.Y), expected.Y);
}

TEST_F(ViewportTest, SmoothReadsTheFirstTargetsBlendingOnceSmoothingIsOn) {
    Viewport->RenderManual();
    auto *gl = dynamic_cast<TCustomContextOpenGL *>(Viewport->GetContext());
    ASSERT_NE(gl, nullptr);
    gl->SetSmoothMode(TSmoothSetting{});
    gl->SetBlendingByIndex(0, TBlendSetting::Create(true));
    EXPECT_FALSE(Viewport->Smooth()) << "no smoothing targets";
    Viewport->SetSmooth(false);
    EXPECT_EQ(gl->SmoothTargets().Targets, TSmoothSetting::Create().Targets) << "any value switches it on";
    EXPECT_TRUE(Viewport->Smooth());
    gl->SetBlendingByIndex(0, TBlendSetting::Create(false));
    EXPECT_FALSE(Viewport->Smooth());
}

TEST_F(ViewportTest, ForcingAnEffectsUpdateRebuildsTheBitmap) {
    const TVelmoraTextureBitmap *before = Viewport->Bitmap();
    ASSERT_NE(before, nullptr);
    Viewport->ForceUpdateEffects();
    EXPECT_NE(Viewport->Bitmap(), before);
    EXPECT_EQ(Viewport->Bitmap()->Width(), 64);
}

TEST_F(ViewportTest, FrameLoopRendersOnlyWhileVisibleAndNeverReentersAFrame) {
    TColoredBox *box = AddBox({0, 1, 0, 1}, {0, 0, 0}, 2);
    int depth = 0, deepest = 0;
    box->OnDraw = [&] {
        ++depth;
        deepest = std::max(deepest, depth);
        Viewport->DoOnFixedRendering(); // a tick arriving inside a frame
        --depth;
    };
    Viewport->SetFixedFrameRate(100);
    EXPECT_EQ(Viewport->FrameRateStep(), 10);
    // Ticks are counted on their way to the viewport, so the test waits for ticks, not for time.
    int ticks = 0;
    TVelmoraTimerEvent toViewport = Viewport->FrameTimer()->OnTimer();
    Viewport->FrameTimer()->SetOnTimer([&](TVelmoraTimer *timer) {
        ++ticks;
        toViewport(timer);
    });
    // Runs the main-thread queue until `done` holds; the deadline only keeps a broken timer from hanging.
    auto pumpUntil = [](const std::function<bool()> &done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            sys::CheckSynchronize(5);
        return done();
    };
    Viewport->SetUseFixedFrameRate(true);
    ASSERT_TRUE(pumpUntil([&] { return box->Renders >= 4; })) << "the frame timer renders";
    EXPECT_EQ(deepest, 1);
    EXPECT_GT(Viewport->BitmapPaints(), 0);
    Viewport->SetVisible(false);
    const int shown = box->Renders, seen = ticks;
    ASSERT_TRUE(pumpUntil([&] { return ticks >= seen + 3; }));
    EXPECT_EQ(box->Renders, shown) << "ticks of a hidden viewport render nothing";
    Viewport->SetUseFixedFrameRate(false);
}

// Frames on a thread of their own: while one is drawn the window cannot take the scene and goes on without
// it, the picture arrives whole and only once, and no frame is drawn while none is wanted.
TEST_F(ViewportTest, AFrameThreadKeepsTheSceneWhileItDrawsAndHandsThePictureOver) {
    TColoredBox *box = AddBox({0, 1, 0, 1}, {0, 0, 0}, 40);
    std::mutex gate;
    std::unique_lock closed(gate);
    std::atomic<bool> drawing{false}, wanted{true};
    box->OnDraw = [&] {
        drawing = true;
        std::lock_guard wait(gate); // the test opens the gate
        drawing = false;
    };
    auto *shared = TCustomContextWindows::SharedContext();
    ASSERT_NE(shared, nullptr);
    shared->ReleaseCurrentContext();
    std::vector<std::string> failures;
    {
        TViewportFrameThread::TCallbacks callbacks;
        callbacks.Acquire = [shared] { shared->SetCurrentContext(); };
        callbacks.Release = [shared] { shared->ReleaseCurrentContext(); };
        callbacks.Wanted = [&] { return wanted.load(); };
        callbacks.Failed = [&](const std::string &m) { failures.push_back(m); };
        TViewportFrameThread frames(*Viewport, 1, std::move(callbacks));
        // The scene is ready when the thread is made: its first frame goes before the window's turn.
        const bool windowFirst = frames.TryLockScene();
        if (windowFirst)
            frames.UnlockScene();
        EXPECT_FALSE(windowFirst) << "the window took the scene before the first frame";
        struct TOpenGate { // a failed step must not leave the thread waiting at the gate
            std::unique_lock<std::mutex> &Lock;
            ~TOpenGate() {
                if (Lock.owns_lock())
                    Lock.unlock();
            }
        } openGate{closed};
        auto waitFor = [](const std::function<bool()> &done) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!done() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return done();
        };
        ASSERT_TRUE(waitFor([&] { return drawing.load(); }));
        fmx::TBitmap shown;
        EXPECT_FALSE(frames.TryLockScene()) << "the window took the scene in the middle of a frame";
        EXPECT_FALSE(frames.TakeFrame(shown));
        wanted = false;
        closed.unlock();
        ASSERT_TRUE(waitFor([&] { return frames.Frames() >= 1; }));
        ASSERT_TRUE(frames.TryLockScene());
        shared->SetCurrentContext();
        ASSERT_TRUE(frames.TakeFrame(shown));
        EXPECT_FALSE(frames.TakeFrame(shown)) << "the same picture twice";
        ASSERT_EQ(shown.Width(), Viewport->Bitmap()->Width());
        EXPECT_EQ(shown.Bits(), Viewport->Bitmap()->Bits());
        ExpectColor(shown.Pixel(32, 24), 0, 255, 0, 2);
        const int rendered = box->Renders;
        shared->ReleaseCurrentContext();
        frames.UnlockScene();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(box->Renders, rendered) << "frames drawn while none was wanted";
    }
    shared->SetCurrentContext();
    EXPECT_TRUE(failures.empty()) << failures.front();
}

// A thread made while no frame is wanted draws none and leaves the scene to the window, which the first
// frame would otherwise have gone before.
TEST_F(ViewportTest, AFrameThreadWithNoFrameWantedLeavesTheSceneToTheWindow) {
    TColoredBox *box = AddBox({0, 1, 0, 1}, {0, 0, 0}, 40);
    auto *shared = TCustomContextWindows::SharedContext();
    ASSERT_NE(shared, nullptr);
    shared->ReleaseCurrentContext();
    {
        TViewportFrameThread::TCallbacks callbacks;
        callbacks.Acquire = [shared] { shared->SetCurrentContext(); };
        callbacks.Release = [shared] { shared->ReleaseCurrentContext(); };
        callbacks.Wanted = [] { return false; };
        TViewportFrameThread frames(*Viewport, 1, std::move(callbacks));
        bool taken = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!taken && std::chrono::steady_clock::now() < deadline) {
            taken = frames.TryLockScene();
            if (!taken)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(taken) << "the window never had the scene";
        frames.UnlockScene();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(frames.Frames(), 0);
        EXPECT_EQ(box->Renders, 0);
    }
    shared->SetCurrentContext();
}

// A change to the scene asks the window to paint the viewport's new picture. While the frames come from
// elsewhere it does not: the new picture arrives with its frame, whose thread wakes the window, and a paint
// before then would show the old one again.
TEST_F(ViewportTest, ASceneChangeAsksForAPaintOnlyWhileTheViewportShowsItsOwnFrames) {
    std::unique_ptr<fmx::TForm, fmx::TComponentDeleter> form{new fmx::TForm(nullptr)};
    form->SetSize(160, 90);
    auto *viewport = new TVelmoraViewport(form.get());
    viewport->SetUseFixedFrameRate(false);
    fmx::TBitmap elsewhere;
    for (const bool fromElsewhere : {false, true, false}) {
        viewport->SetFrameSource(fromElsewhere ? std::function<const fmx::TBitmap *()>([&] { return &elsewhere; })
                                               : nullptr);
        form->ClearUpdateRect();
        viewport->NeedRender();
        EXPECT_EQ(form->NeedsPaint(), !fromElsewhere) << "scene changed, frames from elsewhere " << fromElsewhere;
        form->ClearUpdateRect();
        viewport->RenderManual();
        EXPECT_EQ(form->NeedsPaint(), !fromElsewhere) << "frame drawn, frames from elsewhere " << fromElsewhere;
    }
}

TEST_F(ViewportTest, FrameRateIsMeasuredOverWindowsOfRenderTime) {
    TColoredBox *box = AddBox({0, 1, 0, 1}, {0, 0, 0}, 2);
    // The clock moves only while the box is drawn: each frame takes exactly what the box adds.
    double now = 0, perFrame = 0.02;
    box->OnDraw = [&] { now += perFrame; };
    Viewport->SetTickSource([&] { return now; });
    Viewport->RenderManual();
    Viewport->RenderManual();
    EXPECT_EQ(Viewport->GetFPS(), 0) << "the first window is still open at 0.04 s";
    Viewport->RenderManual();
    EXPECT_NEAR(Viewport->GetFPS(), 50.0, 1e-6);
    // A new window: one slower frame alone does not close it, and the last value stays.
    perFrame = 0.04;
    Viewport->RenderManual();
    EXPECT_NEAR(Viewport->GetFPS(), 50.0, 1e-6);
    Viewport->RenderManual();
    EXPECT_NEAR(Viewport->GetFPS(), 25.0, 1e-6);
}

TEST_F(ViewportTest, AFailedFrameLeavesTheViewportAbleToRender) {
    TColoredBox *box = AddBox({0, 1, 0, 1}, {0, 0, 0}, 2);
    box->OnDraw = [] { throw sys::Exception("drawing failed"); };
    EXPECT_THROW(Viewport->RenderManual(), sys::Exception);
    EXPECT_FALSE(Viewport->Drawing());
    box->OnDraw = nullptr;
    Viewport->RenderManual();
    EXPECT_EQ(box->Renders, 2);
    ExpectColor(Viewport->Bitmap()->Pixel(32, 24), 0, 255, 0, 2);
}

TEST_F(ViewportTest, ControlsAndPassesThatGoAwayLeaveTheLists) {
    TColoredBox *box = AddBox({0, 1, 0, 1}, {0, 0, 0}, 2);
    Viewport->RenderManual();
    // Removed and freed inside an update bracket: the list must not keep it.
    Viewport->BeginUpdate();
    delete box;
    EXPECT_EQ(std::count(Viewport->RenderingList().begin(), Viewport->RenderingList().end(), box), 0);
    Viewport->EndUpdate();
    Viewport->RenderManual();

    // A drawn control that frees the controls after it shortens the list under the frame: the drawing
    // goes on with what is left.
    TColoredBox *first = AddBox({0, 1, 0, 1}, {0, 0, 0}, 2);
    TColoredBox *second = AddBox({0, 1, 0, 1}, {1, 0, 0}, 2);
    TColoredBox *third = AddBox({0, 1, 0, 1}, {-1, 0, 0}, 2);
    first->OnDraw = [&] {
        delete std::exchange(second, nullptr);
        delete std::exchange(third, nullptr);
    };
    EXPECT_NO_THROW(Viewport->RenderManual());
    EXPECT_EQ(second, nullptr);
    Viewport->RenderManual();
    EXPECT_EQ(first->Renders, 2);

    struct TPlainPass : TVelmoraRenderPassController {
        using TVelmoraRenderPassController::TVelmoraRenderPassController;
    };
    auto *pass = new TPlainPass(Viewport, "plain");
    pass->SetViewport(Viewport);
    auto *gl = dynamic_cast<TCustomContextOpenGL *>(Viewport->GetContext());
    ASSERT_NE(gl, nullptr);
    EXPECT_EQ(Viewport->RenderPassCount(), 1);
    ASSERT_NE(gl->RenderPasses()->Find("plain"), nullptr);
    Viewport->RenderManual();
    // The pass looks through the viewing camera and clears with the viewport's colour or its own.
    EXPECT_EQ(pass->GetViewMatrix(), Camera->CameraMatrix());
    Viewport->SetColor(0xFF000080);
    pass->ApplyBackgroundColor();
    EXPECT_EQ(pass->Renderer()->Color(), fmx::TAlphaColorF(0, 0, 128 / 255.0f, 1));
    pass->SetBackgroundColor(0xFF112233);
    pass->SetOverwriteColor(true);
    EXPECT_EQ(pass->Renderer()->Color(), fmx::TAlphaColorF(0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 1));
    delete pass;
    EXPECT_EQ(Viewport->RenderPassCount(), 0);
    EXPECT_EQ(gl->RenderPasses()->Find("plain"), nullptr);
    Viewport->RenderManual();
}

// A viewport freed with a plain delete while passes are bound to it: one listed and owned elsewhere, one
// listed and owned by the viewport, one the viewport owns that bound itself on creation, one a control in the
// viewport owns that did so too (no list of the viewport holds it). Each is told from the viewport's base
// destructor and only forgets it, never calling back into what is left (the sanitised build reports any
// call), and a pass that outlives it draws nowhere and goes quietly.
TEST_F(ViewportTest, AViewportDeletedWhileItHasPassesLetsThemGoFirst) {
    struct TPlainPass : TVelmoraRenderPassController {
        using TVelmoraRenderPassController::TVelmoraRenderPassController;
    };
    TColoredBox *box = AddBox({0, 1, 0, 1}, {0, 0, 0}, 2);
    auto *outside = new TVelmoraRenderPassBlur(&Root, "outside");
    outside->SetViewport(Viewport);
    auto *listed = new TVelmoraRenderPassBlur(Viewport, "listed");
    listed->SetViewport(Viewport);
    auto *owned = new TPlainPass(Viewport, "owned");
    ASSERT_EQ(owned->Viewport(), Viewport);
    auto *underControl = new TPlainPass(box, "control");
    ASSERT_EQ(underControl->Viewport(), Viewport);
    Viewport->RenderManual();
    ASSERT_EQ(Viewport->RenderPassCount(), 2);
    delete std::exchange(Viewport, nullptr);
    EXPECT_EQ(outside->Viewport(), nullptr);
    EXPECT_EQ(outside->GetOutputTexture(), nullptr);
    delete outside;
}

// Every kind of pass against every order of freeing it and the viewport it is bound to. The reflection,
// refraction and environment passes draw through a composite renderer of their own, whose merge pass names
// the viewport too without being listed there; shadow and blur passes have no such pass. Whatever outlives
// the viewport names it no more, and nothing reads freed memory (the sanitised build reports any read).
TEST_F(ViewportTest, NoOrderOfFreeingAViewportAndItsPassesReadsFreedMemory) {
    using TMake = std::function<TVelmoraRenderPassController *(fmx::TComponent *owner)>;
    const struct {
        const char *Name;
        TMake Make;
        bool Merges; // draws through a composite renderer with a merge pass
    } kinds[] = {
        {"reflection", [](fmx::TComponent *o) { return new TVelmoraRenderPassReflection(o, "pass"); }, true},
        {"refraction", [](fmx::TComponent *o) { return new TVelmoraRenderPassRefraction(o, "pass"); }, true},
        {"environment",
         [](fmx::TComponent *o) {
             auto *pass = new TVelmoraRenderPassEnvironment(o, "pass");
             pass->SetMapSize(16);
             return pass;
         },
         true},
        {"shadow",
         [](fmx::TComponent *o) {
             auto *pass = new TVelmoraRenderPassSMStoreDepth(o, "pass");
             pass->SetMapSize({16, 16});
             return pass;
         },
         false},
        {"blur", [](fmx::TComponent *o) { return new TVelmoraRenderPassBlur(o, "pass"); }, false},
    };
    enum class TOrder {
        DeleteViewportFirst,
        FreeViewportFirst,
        DeletePassFirst,
        FreePassFirst,
        OwnerFreesAllPassMadeFirst, // components go last made first: the viewport before the pass
        OwnerFreesAllViewportMadeFirst,
        ViewportOwnsPassDeleted,
        ViewportOwnsPassFreed,
        PassUnboundThenFreed, // the viewport draws on after the pass is gone
    };
    const struct {
        const char *Name;
        TOrder Order;
    } orders[] = {{"delete viewport, then pass", TOrder::DeleteViewportFirst},
                  {"Free viewport, then pass", TOrder::FreeViewportFirst},
                  {"delete pass, then viewport", TOrder::DeletePassFirst},
                  {"Free pass, then viewport", TOrder::FreePassFirst},
                  {"owner frees both, pass made first", TOrder::OwnerFreesAllPassMadeFirst},
                  {"owner frees both, viewport made first", TOrder::OwnerFreesAllViewportMadeFirst},
                  {"viewport owns the pass, deleted", TOrder::ViewportOwnsPassDeleted},
                  {"viewport owns the pass, freed", TOrder::ViewportOwnsPassFreed},
                  {"pass unbound, then freed", TOrder::PassUnboundThenFreed}};
    // The fixture's viewport goes first: each case makes its own, under an owner of its own.
    delete std::exchange(Viewport, nullptr);
    for (const auto &kind : kinds)
        for (const auto &order : orders) {
            SCOPED_TRACE(std::string(kind.Name) + ": " + order.Name);
            auto owner = std::make_unique<fmx::TFmxObject>(nullptr);
            TVelmoraRenderPassController *pass = nullptr;
            if (order.Order == TOrder::OwnerFreesAllPassMadeFirst)
                pass = kind.Make(owner.get());
            auto *viewport = new TVelmoraViewport(owner.get());
            viewport->SetSize(32, 24);
            viewport->SetUsingDesignCamera(false);
            viewport->SetUseFixedFrameRate(false);
            auto *camera = new fmx::TCamera(viewport);
            camera->Position().SetPoint({0, 0, -10});
            viewport->AddObject(camera);
            viewport->SetCamera(camera);
            const bool viewportOwns =
                order.Order == TOrder::ViewportOwnsPassDeleted || order.Order == TOrder::ViewportOwnsPassFreed;
            if (!pass)
                pass = kind.Make(viewportOwns ? static_cast<fmx::TComponent *>(viewport) : owner.get());
            pass->SetViewport(viewport);
            if (auto *shadow = dynamic_cast<TVelmoraRenderPassSMStoreDepth *>(pass)) {
                auto *light = new fmx::TLight(viewport);
                viewport->AddObject(light);
                shadow->SetLight(light);
            }
            viewport->RenderManual();
            auto *composite = dynamic_cast<TCompositeRenderer *>(pass->Renderer());
            TVelmoraRenderPassController *merge = composite ? composite->DeferredCompositeCtrl() : nullptr;
            ASSERT_EQ(merge != nullptr, kind.Merges);
            if (merge) {
                ASSERT_EQ(merge->Viewport(), viewport);
            }
            // After the viewport, the pass and its merge pass are still there and name no viewport.
            const auto outlived = [&] {
                EXPECT_EQ(pass->Viewport(), nullptr);
                if (merge) {
                    EXPECT_EQ(merge->Viewport(), nullptr);
                }
            };
            switch (order.Order) {
            case TOrder::DeleteViewportFirst:
                delete viewport;
                outlived();
                delete pass;
                break;
            case TOrder::FreeViewportFirst:
                viewport->Free();
                outlived();
                pass->Free();
                break;
            case TOrder::DeletePassFirst:
                delete pass;
                viewport->RenderManual();
                delete viewport;
                break;
            case TOrder::FreePassFirst:
                pass->Free();
                viewport->RenderManual();
                viewport->Free();
                break;
            case TOrder::OwnerFreesAllPassMadeFirst:
            case TOrder::OwnerFreesAllViewportMadeFirst:
                owner->DestroyComponents();
                break;
            case TOrder::ViewportOwnsPassDeleted:
                delete viewport;
                break;
            case TOrder::ViewportOwnsPassFreed:
                viewport->Free();
                break;
            case TOrder::PassUnboundThenFreed: {
                TRenderPasses *registry = viewport->MainPassRenderer()->SharedContext()->RenderPasses();
                ASSERT_NE(registry->Find("pass"), nullptr);
                pass->SetViewport(nullptr);
                EXPECT_EQ(registry->Find("pass"), nullptr) << "the viewport's context still runs the pass";
                pass->Free();
                viewport->RenderManual();
                viewport->Free();
                break;
            }
            }
            EXPECT_EQ(owner->ComponentCount(), 0);
        }
}

// A pass freed by a handler of the frame that runs it, from each handler and both ways (delete and Free), and
// a pass freed from the handler of an earlier pass of the same frame: the frame reads nothing of the freed
// pass, its controller or its registry entry (the sanitised build reports any read), ends the pass's scene,
// runs no pass that is gone, and that frame and the next show the scene.
TEST_F(ViewportTest, APassFreedByAHandlerOfTheFrameIsTouchedNoMore) {
    struct TPlainPass : TVelmoraRenderPassController {
        using TVelmoraRenderPassController::TVelmoraRenderPassController;
    };
    enum class THandler { BeginRender, EndRender, BeginSetup, EndSetup };
    const struct {
        const char *Name;
        THandler Handler;
        bool Free;       // Free() rather than delete
        bool Later;      // the first pass's handler frees the second, which has not run yet
        bool Blur;       // the passes draw a rectangle over the picture rather than the scene list
    } cases[] = {
        {"OnEndRender deletes its pass", THandler::EndRender, false, false, false},
        {"OnEndRender frees its pass", THandler::EndRender, true, false, false},
        {"OnBeginRender deletes its pass", THandler::BeginRender, false, false, false},
        {"OnBeginRender frees its pass", THandler::BeginRender, true, false, false},
        {"OnBeginSetup deletes its pass", THandler::BeginSetup, false, false, false},
        {"OnEndSetup deletes its pass", THandler::EndSetup, false, false, false},
        {"OnEndSetup frees its pass", THandler::EndSetup, true, false, false},
        {"OnEndRender deletes a later pass", THandler::EndRender, false, true, false},
        {"OnBeginRender frees a later pass", THandler::BeginRender, true, true, false},
        {"a blur's OnEndRender deletes it", THandler::EndRender, false, false, true},
        {"a blur's OnEndSetup frees a later blur", THandler::EndSetup, true, true, true},
    };
    TColoredBox *box = AddBox({0, 1, 0, 1}, {0, 0, 0}, 2);
    Viewport->SetColor(0xFF000080);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const auto make = [&](const char *id) -> TVelmoraRenderPassController * {
            TVelmoraRenderPassController *pass = c.Blur ? static_cast<TVelmoraRenderPassController *>(
                                                              new TVelmoraRenderPassBlur(Viewport, id))
                                                        : new TPlainPass(Viewport, id);
            pass->SetViewport(Viewport);
            return pass;
        };
        TVelmoraRenderPassController *first = make("first");
        TVelmoraRenderPassController *second = make("second");
        TVelmoraRenderPassController *victim = c.Later ? second : first;
        const std::string victimId = victim->Id();
        int calls = 0;
        const TRenderPassEvent handler = [&](void *, fmx::TContext3D *, int, TRenderPass *) {
            ++calls;
            if (!victim)
                return;
            if (c.Free)
                std::exchange(victim, nullptr)->Free();
            else
                delete std::exchange(victim, nullptr);
        };
        switch (c.Handler) {
        case THandler::BeginRender: first->OnBeginRender = handler; break;
        case THandler::EndRender: first->OnEndRender = handler; break;
        case THandler::BeginSetup: first->OnBeginSetup = handler; break;
        case THandler::EndSetup: first->OnEndSetup = handler; break;
        }
        auto *gl = dynamic_cast<TCustomContextOpenGL *>(Viewport->GetContext());
        ASSERT_NE(gl, nullptr);
        ASSERT_EQ(Viewport->RenderPassCount(), 2);
        const int rendersBefore = box->Renders;
        Viewport->RenderManual();
        EXPECT_EQ(victim, nullptr) << "the handler ran";
        EXPECT_GE(calls, 1);
        EXPECT_EQ(Viewport->RenderPassCount(), 1);
        EXPECT_EQ(gl->RenderPasses()->Find(victimId), nullptr);
        EXPECT_GT(box->Renders, rendersBefore) << "the main scene was drawn";
        const fmx::TPoint centre = Project({0, 0, 0});
        Viewport->RenderManual();
        if (!c.Blur) { // a blur left in place blurs the picture
            ExpectColor(Viewport->Bitmap()->Pixel(centre.X, centre.Y), 0, 255, 0, 2);
            ExpectColor(Viewport->Bitmap()->Pixel(1, 1), 0, 0, 128, 2);
        }
        // The pass left goes too, before the next case.
        delete (c.Later ? first : second);
        EXPECT_EQ(Viewport->RenderPassCount(), 0);
        Viewport->RenderManual();
        ExpectColor(Viewport->Bitmap()->Pixel(centre.X, centre.Y), 0, 255, 0, 2);
        ExpectColor(Viewport->Bitmap()->Pixel(1, 1), 0, 0, 128, 2);
    }
}

// What a frame uses freed by a handler or a draw of that frame: the camera from a pass's handlers, from a draw
// in a pass's list (a plain pass and the mirror pass) and from a draw of the main picture; a pass from a draw
// in its own list, registered under its id or under none; the viewport's renderer and targets replaced by a
// resize or a renderer type, and a pass's renderer by its renderer type, from draws of the frame. The frame
// reads nothing that went (the sanitised build reports any read), the change holds once the frame ends, and
// the next frames draw the scene.
TEST_F(ViewportTest, WhatAFrameUsesFreedByOneOfItsHandlersOrDrawsIsReadNoMore) {
    struct TPlainPass : TVelmoraRenderPassController {
        using TVelmoraRenderPassController::TVelmoraRenderPassController;
    };
    enum class TFrom { PassDraw, PassBeginRender, PassEndRender, MainDraw };
    enum class TWhat { Camera, Pass, Resize, ViewportRenderer, PassRenderer };
    const struct {
        const char *Name;
        bool Mirror; // the pass is a reflection pass rather than a plain one
        TFrom From;
        TWhat What;
        const char *Id = "pass"; // the empty id: a pass the registry does not own
    } cases[] = {
        {"a draw in a pass's list frees the camera", false, TFrom::PassDraw, TWhat::Camera},
        {"a draw in the mirror pass's list frees the camera", true, TFrom::PassDraw, TWhat::Camera},
        {"the mirror pass's OnBeginRender frees the camera", true, TFrom::PassBeginRender, TWhat::Camera},
        {"a pass's OnEndRender frees the camera", false, TFrom::PassEndRender, TWhat::Camera},
        {"a draw of the main picture frees the camera", false, TFrom::MainDraw, TWhat::Camera},
        {"a draw in a pass's list frees the pass", false, TFrom::PassDraw, TWhat::Pass},
        {"a draw in the mirror pass's list frees the pass", true, TFrom::PassDraw, TWhat::Pass},
        {"a draw in an unregistered pass's list frees the pass", false, TFrom::PassDraw, TWhat::Pass, ""},
        {"a draw in an unregistered mirror pass's list frees the pass", true, TFrom::PassDraw, TWhat::Pass, ""},
        {"a draw in a pass's list resizes the viewport", false, TFrom::PassDraw, TWhat::Resize},
        {"a draw of the main picture resizes the viewport", false, TFrom::MainDraw, TWhat::Resize},
        {"a draw in a pass's list sets the viewport's renderer type", false, TFrom::PassDraw,
         TWhat::ViewportRenderer},
        {"a draw of the main picture sets the viewport's renderer type", false, TFrom::MainDraw,
         TWhat::ViewportRenderer},
        {"a draw in the mirror pass's list sets its renderer type", true, TFrom::PassDraw, TWhat::PassRenderer},
        {"a draw of the main picture sets a pass's renderer type", false, TFrom::MainDraw, TWhat::PassRenderer},
    };
    TColoredBox *box = AddBox({0, 1, 0, 1}, {0, 0, 0}, 2);
    Viewport->SetColor(0xFF000080);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        if (!Camera) {
            Camera = new fmx::TCamera(Viewport);
            Camera->Position().SetPoint({0, 0, -10});
            Viewport->AddObject(Camera);
        }
        Viewport->SetCamera(Camera);
        TVelmoraRenderPassController *pass =
            c.Mirror ? static_cast<TVelmoraRenderPassController *>(new TVelmoraRenderPassReflection(Viewport, c.Id))
                     : new TPlainPass(Viewport, c.Id);
        pass->SetViewport(Viewport);
        bool done = false;
        const auto free = [&] {
            if (std::exchange(done, true))
                return;
            switch (c.What) {
            case TWhat::Camera: delete std::exchange(Camera, nullptr); break;
            case TWhat::Pass: std::exchange(pass, nullptr)->Free(); break;
            case TWhat::Resize: Viewport->SetSize(Viewport->Width() == 64 ? 80 : 64, 48); break;
            case TWhat::ViewportRenderer: Viewport->SetRendererType(TRendererType::LegacyRenderer); break;
            case TWhat::PassRenderer: pass->SetRendererType(TRendererType::LegacyRenderer); break;
            }
        };
        TCustomContextOpenGL *passContext = pass->Renderer() ? pass->Renderer()->SharedContext() : nullptr;
        ASSERT_NE(passContext, nullptr);
        TCustomContextOpenGL *mainContext = Viewport->MainPassRenderer()->SharedContext();
        box->OnDraw = [&] {
            fmx::TContext3D *drawing = Viewport->GetContext();
            if ((c.From == TFrom::PassDraw && drawing == passContext) ||
                (c.From == TFrom::MainDraw && drawing == mainContext))
                free();
        };
        if (c.From == TFrom::PassBeginRender)
            pass->OnBeginRender = [&](void *, fmx::TContext3D *, int, TRenderPass *) { free(); };
        if (c.From == TFrom::PassEndRender)
            pass->OnEndRender = [&](void *, fmx::TContext3D *, int, TRenderPass *) { free(); };
        Viewport->RenderManual();
        EXPECT_TRUE(done) << "the free ran";
        box->OnDraw = nullptr;
        Viewport->RenderManual();
        if (c.What == TWhat::Camera) {
            EXPECT_EQ(Viewport->GetCamera(), nullptr);
        } else {
            const fmx::TPoint centre = Project({0, 0, 0});
            ExpectColor(Viewport->Bitmap()->Pixel(centre.X, centre.Y), 0, 255, 0, 2);
            ExpectColor(Viewport->Bitmap()->Pixel(1, 1), 0, 0, 128, 2);
        }
        if (c.What == TWhat::Resize) {
            EXPECT_EQ(Viewport->Bitmap()->Width(), static_cast<int>(Viewport->Width()));
            EXPECT_EQ(Viewport->Bitmap()->Height(), 48);
        }
        if (c.What == TWhat::ViewportRenderer) {
            EXPECT_EQ(Viewport->RendererType(), TRendererType::LegacyRenderer);
            EXPECT_NE(dynamic_cast<TLegacyRenderer *>(Viewport->MainPassRenderer()), nullptr);
            Viewport->SetRendererType(TRendererType::ForwardRenderer);
        }
        if (c.What == TWhat::PassRenderer) {
            EXPECT_NE(dynamic_cast<TLegacyRenderer *>(pass->Renderer()), nullptr);
        }
        if (c.What == TWhat::Pass) {
            EXPECT_EQ(Viewport->RenderPassCount(), 0);
        }
        delete pass;
    }
}

// The main renderer's merge pass, which runs outside the context's registry, freed by each of its own
// handlers, by Free and by delete: the merge reads nothing of it after (the sanitised build reports any
// read), and the next frames merge through a merge pass made anew.
TEST_F(ViewportTest, TheMergePassFreedByItsOwnHandlerIsMadeAnewForTheNextFrame) {
    enum class THandler { BeginSetup, BeginRender, EndRender };
    const struct {
        const char *Name;
        THandler Handler;
        bool Free;
    } cases[] = {
        {"OnBeginSetup frees it", THandler::BeginSetup, true},
        {"OnBeginRender deletes it", THandler::BeginRender, false},
        {"OnEndRender frees it", THandler::EndRender, true},
        {"OnEndRender deletes it", THandler::EndRender, false},
    };
    AddBox({0, 1, 0, 1}, {0, 0, 0}, 2);
    // Something translucent: the frame merges its targets rather than drawing straight into the picture.
    AddBox({1, 0, 0, 0.5f}, {3, 0, 0}, 1);
    Viewport->SetColor(0xFF000080);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        Viewport->RenderManual();
        auto *renderer = dynamic_cast<TCompositeRenderer *>(Viewport->MainPassRenderer());
        ASSERT_NE(renderer, nullptr);
        TVelmoraRenderPassDeferredComposite *merge = renderer->DeferredCompositeCtrl();
        ASSERT_NE(merge, nullptr);
        bool freed = false;
        const TRenderPassEvent handler = [&](void *, fmx::TContext3D *, int, TRenderPass *) {
            if (std::exchange(freed, true))
                return;
            if (c.Free)
                merge->Free();
            else
                delete merge;
        };
        switch (c.Handler) {
        case THandler::BeginSetup: merge->OnBeginSetup = handler; break;
        case THandler::BeginRender: merge->OnBeginRender = handler; break;
        case THandler::EndRender: merge->OnEndRender = handler; break;
        }
        Viewport->RenderManual();
        ASSERT_TRUE(freed) << "the handler ran";
        EXPECT_EQ(renderer->DeferredCompositeCtrl(), nullptr) << "the renderer forgot it";
        Viewport->RenderManual();
        EXPECT_NE(renderer->DeferredCompositeCtrl(), nullptr);
        const fmx::TPoint centre = Project({0, 0, 0});
        ExpectColor(Viewport->Bitmap()->Pixel(centre.X, centre.Y), 0, 255, 0, 2);
        ExpectColor(Viewport->Bitmap()->Pixel(1, 1), 0, 0, 128, 2);
    }
}

// The viewport freed by a handler or a draw of its own frame: OnBeginRender or OnEndRender of a pass of each
// kind (the post blur's among them, and the merge pass the renderer runs itself); a control's OnRender in the
// list of each kind of pass that draws one and in the main picture's opaque and translucent phases, the
// control owned by the viewport (and so freed with it) or by another owner. The pass is owned by the viewport
// or by another owner, the viewport freed by Free or by delete, the frame drawn by hand, by the frame timer's
// tick or on a frame thread. The frame ends reading nothing that went (the sanitised build reports any read,
// and any leak), and a new viewport, given the pass that stayed, draws the scene.
TEST_F(ViewportTest, TheViewportFreedByAHandlerOfItsOwnFrameLeavesTheFrameWhole) {
    enum class TKind {
        Main, Plain, Mirror, Refraction, Environment, ShadowMap, VarianceMap, VarianceBlur, Blur, Merge
    };
    enum class TFrom { BeginRender, EndRender, OpaqueDraw, TranslucentDraw };
    enum class TDriver { Manual, Timer, Thread };
    struct TKindInfo {
        const char *Name;
        TKind Kind;
        bool DrawsList;
    };
    const TKindInfo kinds[] = {{"the main picture", TKind::Main, true},
                               {"a plain pass", TKind::Plain, true},
                               {"the mirror pass", TKind::Mirror, true},
                               {"the refraction pass", TKind::Refraction, true},
                               {"the environment pass", TKind::Environment, true},
                               {"a light's shadow map pass", TKind::ShadowMap, true},
                               {"a light's variance map pass", TKind::VarianceMap, true},
                               {"the variance map's blur", TKind::VarianceBlur, false},
                               {"the post blur", TKind::Blur, false},
                               {"the merge pass", TKind::Merge, false}};
    const auto route = [&](const TKindInfo &k, TFrom from, bool ownedByViewport, bool free, TDriver driver) {
        const bool draw = from == TFrom::OpaqueDraw || from == TFrom::TranslucentDraw;
        SCOPED_TRACE(std::string(k.Name) +
                     (from == TFrom::BeginRender ? ", OnBeginRender"
                      : from == TFrom::EndRender ? ", OnEndRender"
                      : from == TFrom::OpaqueDraw ? ", an opaque control's OnRender"
                                                  : ", a translucent control's OnRender") +
                     (ownedByViewport ? ", owned by the viewport" : ", owned elsewhere") +
                     (free ? ", Free" : ", delete") +
                     (driver == TDriver::Timer    ? ", the frame timer"
                      : driver == TDriver::Thread ? ", a frame thread"
                                                  : ""));
        if (!Viewport)
            MakeViewport();
        Viewport->SetColor(0xFF000080);
        fmx::TComponent *owner = ownedByViewport ? static_cast<fmx::TComponent *>(Viewport) : &Root;
        // The control whose draw frees the viewport in the draw routes.
        auto *drawn = new TColoredBox(draw ? owner : Viewport, Shaders,
                                      from == TFrom::TranslucentDraw ? fmx::TVector3D(1, 0, 0, 0.5f)
                                                                     : fmx::TVector3D(0, 1, 0, 1));
        drawn->SetWidth(2);
        drawn->SetHeight(2);
        drawn->SetDepth(0.01f);
        Viewport->AddObject(drawn);
        if (from == TFrom::TranslucentDraw)
            AddBox({0, 1, 0, 1}, {0, 0, 0}, 2);
        auto *light = new fmx::TLight(Viewport);
        light->Position().SetPoint({0, 0, -10});
        Viewport->AddObject(light);
        TVelmoraRenderPassController *pass = nullptr;
        TVelmoraRenderPassController *map = nullptr; // the variance map the variance blur reads
        switch (k.Kind) {
        case TKind::Main: break;
        case TKind::Plain: pass = new TVelmoraRenderPassController(owner, "pass"); break;
        case TKind::Mirror: pass = new TVelmoraRenderPassReflection(owner, "pass"); break;
        case TKind::Refraction: pass = new TVelmoraRenderPassRefraction(owner, "pass"); break;
        case TKind::Environment: {
            auto *environment = new TVelmoraRenderPassEnvironment(owner, "pass");
            environment->SetMapSize(32);
            pass = environment;
            break;
        }
        case TKind::ShadowMap:
        case TKind::VarianceMap: {
            auto *depth = k.Kind == TKind::ShadowMap ? static_cast<TVelmoraRenderPassLightDepth *>(
                                                           new TVelmoraRenderPassSMStoreDepth(owner, "pass"))
                                                     : new TVelmoraRenderPassVSMStoreDepth(owner, "pass");
            depth->SetLight(light);
            pass = depth;
            break;
        }
        case TKind::VarianceBlur: {
            auto *variance = new TVelmoraRenderPassVSMStoreDepth(owner, "variance");
            variance->SetLight(light);
            variance->SetViewport(Viewport);
            map = variance;
            pass = new TVelmoraRenderPassVSMBlur(owner, "pass");
            break;
        }
        case TKind::Blur: pass = new TVelmoraRenderPassBlur(owner, "pass"); break;
        case TKind::Merge:
            // Something translucent: the frame merges its targets.
            AddBox({1, 0, 0, 0.5f}, {3, 0, 0}, 1);
            Viewport->RenderManual();
            pass = dynamic_cast<TCompositeRenderer &>(*Viewport->MainPassRenderer()).DeferredCompositeCtrl();
            ASSERT_NE(pass, nullptr);
            break;
        }
        if (pass && k.Kind != TKind::Merge)
            pass->SetViewport(Viewport);
        if (map)
            dynamic_cast<TVelmoraRenderPassBlur &>(*pass).SetInputPass(map);
        std::atomic<bool> freed{false};
        // Kept here, not in the handler that calls it: the handler may go with the viewport.
        const auto freeViewport = [&, free] {
            if (freed.exchange(true))
                return;
            Camera = nullptr;
            TVelmoraViewport *going = std::exchange(Viewport, nullptr);
            if (free)
                going->Free();
            else
                delete going;
        };
        if (draw) {
            Viewport->GetContext(); // the targets are made
            const fmx::TContext3D *drawing =
                pass ? pass->Renderer()->SharedContext() : Viewport->MainPassRenderer()->SharedContext();
            ASSERT_NE(drawing, nullptr);
            drawn->OnRender = [&freeViewport, drawing](fmx::TControl3D *, fmx::TContext3D *context) {
                if (context == drawing)
                    freeViewport();
            };
        } else {
            (from == TFrom::EndRender ? pass->OnEndRender : pass->OnBeginRender) =
                [&freeViewport](void *, fmx::TContext3D *, int, TRenderPass *) { freeViewport(); };
        }
        // Runs the main-thread queue, or waits, until the free ran; the deadline only keeps a broken frame
        // loop from hanging the test.
        const auto untilFreed = [&](const std::function<void()> &wait) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!freed && std::chrono::steady_clock::now() < deadline)
                wait();
        };
        switch (driver) {
        case TDriver::Manual: Viewport->RenderManual(); break;
        case TDriver::Timer:
            Viewport->SetFixedFrameRate(100);
            Viewport->SetUseFixedFrameRate(true);
            untilFreed([] { sys::CheckSynchronize(5); });
            break;
        case TDriver::Thread: {
            auto *shared = TCustomContextWindows::SharedContext();
            ASSERT_NE(shared, nullptr);
            shared->ReleaseCurrentContext();
            {
                TViewportFrameThread::TCallbacks callbacks;
                callbacks.Acquire = [shared] { shared->SetCurrentContext(); };
                callbacks.Release = [shared] { shared->ReleaseCurrentContext(); };
                callbacks.Failed = [](const std::string &m) { ADD_FAILURE() << m; };
                TViewportFrameThread frames(*Viewport, 1, std::move(callbacks));
                untilFreed([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
            }
            shared->SetCurrentContext();
            break;
        }
        }
        ASSERT_TRUE(freed) << "the handler ran";
        if (ownedByViewport)
            pass = map = nullptr;
        if (ownedByViewport || !draw)
            drawn = nullptr;
        // The passes that stayed draw for a viewport made anew.
        MakeViewport();
        Viewport->SetColor(0xFF000080);
        AddBox({0, 1, 0, 1}, {0, 0, 0}, 2);
        if (pass) {
            pass->OnBeginRender = pass->OnEndRender = nullptr;
            if (map)
                map->SetViewport(Viewport);
            pass->SetViewport(Viewport);
            EXPECT_EQ(Viewport->RenderPassCount(), map ? 2 : 1);
        }
        Viewport->RenderManual();
        Viewport->RenderManual();
        if (pass) {
            EXPECT_NE(pass->GetOutputTexture(), nullptr);
        }
        // The post blur smears the box into the background.
        if (k.Kind != TKind::Blur) {
            const fmx::TPoint centre = Project({0, 0, 0});
            ExpectColor(Viewport->Bitmap()->Pixel(centre.X, centre.Y), 0, 255, 0, 2);
            ExpectColor(Viewport->Bitmap()->Pixel(1, 1), 0, 0, 128, 2);
        }
        delete pass;
        delete map;
        delete drawn;
        delete std::exchange(Viewport, nullptr);
    };
    // Each pass's handlers, Free and delete each with both owners.
    int handlerRoute = 0;
    for (const auto &k : kinds)
        for (const TFrom from : {TFrom::BeginRender, TFrom::EndRender})
            for (const bool ownedByViewport : {true, false}) {
                // The renderer makes its merge pass with the viewport as owner.
                if (k.Kind == TKind::Main || (k.Kind == TKind::Merge && !ownedByViewport))
                    continue;
                route(k, from, ownedByViewport, handlerRoute++ / 2 % 2 == 0, TDriver::Manual);
            }
    // A draw in each list, both owners, Free and delete.
    for (const auto &k : kinds)
        for (const TFrom from : {TFrom::OpaqueDraw, TFrom::TranslucentDraw})
            for (const bool ownedByViewport : {true, false})
                for (const bool free : {true, false})
                    if (k.DrawsList &&
                        (from == TFrom::OpaqueDraw || k.Kind == TKind::Main || k.Kind == TKind::Plain))
                        route(k, from, ownedByViewport, free, TDriver::Manual);
    // The frame drawn by the frame timer and on a frame thread.
    for (const TDriver driver : {TDriver::Timer, TDriver::Thread}) {
        route(kinds[0], TFrom::OpaqueDraw, true, true, driver);
        route(kinds[0], TFrom::TranslucentDraw, false, false, driver);
        route(kinds[1], TFrom::EndRender, true, false, driver);
        route(kinds[2], TFrom::OpaqueDraw, false, true, driver);
    }
}

// A list drawn by hand between frames, one of whose draws asks for a frame and a later one frees the viewport:
// the frame asked for inside the list is not drawn (it would take the list's frame away), and the free
// leaves the list whole.
TEST_F(ViewportTest, AFrameAskedForInsideAListDrawnByHandLeavesTheListItsFrame) {
    TColoredBox *a = AddBox({0, 1, 0, 1}, {0, 0, 0}, 2);
    TColoredBox *b = AddBox({0, 1, 0, 1}, {0.5f, 0, 0}, 2);
    Viewport->RenderManual();
    bool nested = false, freed = false;
    int inner = 0;
    a->OnRender = [&](fmx::TControl3D *, fmx::TContext3D *) {
        if (nested || freed)
            return;
        nested = true;
        Viewport->RenderManual();
        nested = false;
    };
    b->OnRender = [&](fmx::TControl3D *, fmx::TContext3D *) {
        if (nested) {
            ++inner;
            return;
        }
        if (freed)
            return;
        freed = true;
        Camera = nullptr;
        delete std::exchange(Viewport, nullptr);
    };
    Viewport->RenderRenderListByMode(true);
    EXPECT_TRUE(freed);
    EXPECT_EQ(inner, 0) << "a frame was drawn inside the list";
    ExpectANewViewportDraws();
}

// A control's own draw that frees the viewport owning it (and so the control): what follows its draw reads
// nothing of it, its draw handler included.
TEST_F(ViewportTest, AControlWhoseOwnDrawFreesItsViewportIsReadNoMore) {
    class TFreeingBox : public TColoredBox {
    public:
        using TColoredBox::TColoredBox;
        std::function<void()> Go;

    protected:
        void Render() override {
            TColoredBox::Render();
            const std::function<void()> go = Go; // the control goes within the call
            go();
        }
    };
    for (const bool free : {true, false}) {
        SCOPED_TRACE(free ? "Free" : "delete");
        if (!Viewport)
            MakeViewport();
        auto *box = new TFreeingBox(Viewport, Shaders, fmx::TVector3D(0, 1, 0, 1));
        box->SetWidth(2);
        box->SetHeight(2);
        box->SetDepth(0.01f);
        Viewport->AddObject(box);
        int handled = 0;
        box->OnRender = [&handled](fmx::TControl3D *, fmx::TContext3D *) { ++handled; };
        bool freed = false;
        box->Go = [this, &freed, free] {
            freed = true;
            Camera = nullptr;
            TVelmoraViewport *going = std::exchange(Viewport, nullptr);
            if (free)
                going->Free();
            else
                delete going;
        };
        Viewport->RenderManual();
        ASSERT_TRUE(freed);
        EXPECT_EQ(handled, 0) << "the handler of a freed control ran";
        ExpectANewViewportDraws();
        delete std::exchange(Viewport, nullptr);
    }
}

// The GL texture a renderer draws into freed through its bitmap's own call between frames, a pass's and the
// viewport's: the next frame reads nothing of it (the sanitised build reports any read), the renderer draws
// into a texture made anew, and the picture shows the scene.
TEST_F(ViewportTest, ATargetTextureFreedThroughItsBitmapIsMadeAgainForTheNextFrame) {
    struct TPlainPass : TVelmoraRenderPassController {
        using TVelmoraRenderPassController::TVelmoraRenderPassController;
    };
    AddBox({0, 1, 0, 1}, {0, 0, 0}, 2);
    Viewport->SetColor(0xFF000080);
    auto *pass = new TPlainPass(Viewport, "pass");
    pass->SetViewport(Viewport);
    const struct {
        const char *Name;
        std::function<TRenderer *()> Renderer;
    } cases[] = {
        {"a pass's", [&] { return pass->Renderer(); }},
        {"the viewport's", [&] { return Viewport->MainPassRenderer(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        Viewport->RenderManual();
        ASSERT_NE(c.Renderer()->CompositeTexture()->ExistingTexture(), nullptr);
        c.Renderer()->CompositeTexture()->DestroyResources();
        Viewport->RenderManual();
        Viewport->RenderManual();
        TRenderer *renderer = c.Renderer();
        ASSERT_NE(renderer->CompositeTexture()->ExistingTexture(), nullptr);
        EXPECT_EQ(renderer->SharedContext()->Texture(), renderer->CompositeTexture()->ExistingTexture());
        const fmx::TPoint centre = Project({0, 0, 0});
        ExpectColor(Viewport->Bitmap()->Pixel(centre.X, centre.Y), 0, 255, 0, 2);
        ExpectColor(Viewport->Bitmap()->Pixel(1, 1), 0, 0, 128, 2);
    }
    EXPECT_EQ(Viewport->RenderPassCount(), 1);
}

// A pass that draws the scene list before the main picture does so through the scene's camera, with its
// lights and fog: the pass's context takes them over from the main one when the pass begins, also on the
// first frame.
TEST_F(ViewportTest, APassDrawingTheSceneListSeesTheScenesCameraAndLights) {
    auto *light = new fmx::TLight(Viewport);
    light->Position().SetPoint({0, 3, -4});
    Viewport->AddObject(light);
    Viewport->SetFogEnabled(true);
    TColoredBox *box = AddBox({0, 1, 0, 1}, {2, 1, 0}, 2);
    struct TPlainPass : TVelmoraRenderPassController {
        using TVelmoraRenderPassController::TVelmoraRenderPassController;
    };
    auto *pass = new TPlainPass(&Root, "scene");
    // The pass draws straight into its own picture.
    pass->SetRendererFlags(RendererFlagBit(TRendererFlag::IgnoreRenderTargets) |
                           RendererFlagBit(TRendererFlag::IgnoreCompositeCtrl));
    pass->SetRenderProc(TRenderPassRenderingProc::ListRendering);
    // The base pass leaves its targets as they are: the user's hook clears them.
    pass->OnBeginSetup = [&](void *, fmx::TContext3D *, int, TRenderPass *) {
        pass->FBO()->Clear(RenderTargetBit(TRenderTarget::Color_0) | RenderTargetBit(TRenderTarget::Depth),
                           fmx::TAlphaColorF(0, 0, 0, 1), 1.0f, 0, false);
        pass->FBO()->Prepare(RenderTargetBit(TRenderTarget::Color_0));
    };
    pass->SetViewport(Viewport);
    ASSERT_NE(pass->Renderer(), nullptr);
    ASSERT_NE(pass->FBO(), nullptr);
    ASSERT_EQ(pass->FBOTexture(), pass->Renderer()->CompositeTexture());
    TCustomContextOpenGL *passContext = pass->Renderer()->SharedContext();
    ASSERT_NE(passContext, nullptr);
    struct TSeen {
        fmx::TMatrix3D Camera, Projection;
        std::vector<fmx::TLightDescription> Lights;
        bool Fog = false;
        bool HasFrustum = false;
    };
    std::vector<TSeen> inPass;
    box->OnDraw = [&] {
        auto *gl = Viewport->GetContext();
        if (gl == passContext)
            inPass.push_back({gl->CurrentCameraMatrix(), gl->CurrentProjectionMatrix(), gl->Lights(),
                              gl->Fog().Enabled, gl->GetFrustum() != nullptr});
    };
    Viewport->RenderManual();
    Viewport->RenderManual();
    ASSERT_EQ(inPass.size(), 2u) << "one list drawing per frame in the pass";
    EXPECT_EQ(box->Renders, 4) << "the pass and the main picture";
    const TCustomContextOpenGL *main = Viewport->MainPassRenderer()->SharedContext();
    for (const TSeen &seen : inPass) {
        EXPECT_EQ(seen.Camera, Camera->CameraMatrix());
        EXPECT_EQ(seen.Projection, main->CurrentProjectionMatrix());
        ASSERT_EQ(seen.Lights.size(), 1u);
        EXPECT_EQ(seen.Lights[0].Position, light->GetLightDescription().Position);
        EXPECT_TRUE(seen.Fog);
        EXPECT_TRUE(seen.HasFrustum) << "the list drawing handed its frustum over";
    }
    // The pass's picture shows the box where the main picture does.
    fmx::TBitmap picture(64, 48);
    passContext->CopyToBitmap(picture, fmx::TRect(0, 0, 64, 48));
    const fmx::TPoint centre = Project({2, 1, 0});
    ExpectColor(picture.Pixel(centre.X, centre.Y), 0, 255, 0, 2);
    ExpectColor(Viewport->Bitmap()->Pixel(centre.X, centre.Y), 0, 255, 0, 2);

    // A resize makes the pass's renderer anew; the registry entry follows it and the frame still runs.
    Viewport->SetSize(80, 60);
    passContext = pass->Renderer()->SharedContext();
    auto *gl = Viewport->MainPassRenderer()->SharedContext();
    Viewport->RenderManual();
    ASSERT_NE(gl->RenderPasses()->Find("scene"), nullptr);
    EXPECT_EQ(gl->RenderPasses()->Find("scene")->Controller(), pass);
    EXPECT_EQ(inPass.size(), 3u);
    EXPECT_EQ(pass->Renderer()->Size(), fmx::TPoint(80, 60));
    delete pass;
}

// The frustum the list is culled with has its apex at the camera that draws: with the design camera on,
// an assigned camera elsewhere moves nothing in or out of view.
TEST_F(ViewportTest, CullingTakesItsApexFromTheCameraThatDraws) {
    Viewport->AddObject(new fmx::TLight(Viewport));
    // The design camera looks at the origin from (0, -5, -20).
    TColoredBox *seen = AddBox({0, 1, 0, 1}, {0, 0, 0}, 1);
    Camera->Position().SetPoint({500, 0, -10});
    Viewport->SetUsingDesignCamera(true);
    Viewport->RenderManual();
    EXPECT_EQ(seen->Renders, 1) << "culled with the assigned camera's position";
    auto *gl = Viewport->MainPassRenderer()->SharedContext();
    ASSERT_NE(gl->GetFrustum(), nullptr);
    EXPECT_EQ(gl->GetFrustum()->FPos, Viewport->CurrentFrustum().FPos);
    EXPECT_EQ(gl->GetFrustumBoundary(), Viewport->CurrentFrustum().ToBoundingBox());
    EXPECT_NEAR(Viewport->CurrentFrustum().FPos.X, Viewport->DesignCamera()->AbsolutePosition().X, 1e-3f);

    // The assigned camera drawing: the box, far off its view, is culled.
    Viewport->SetUsingDesignCamera(false);
    Viewport->RenderManual();
    EXPECT_EQ(seen->Renders, 1);
    EXPECT_NEAR(Viewport->CurrentFrustum().FPos.X, 500.0f, 1e-3f);
}

// A light at (0, 0, -10) looks at the origin: a plane across its view at z = 5 and a small quad in front of
// it at the origin. The maps hold, at the quad's pixels, the quad's depth as the light sees it, and the
// plane's around it.
TEST_F(ViewportTest, ShadowMapsHoldTheDepthTheLightSees) {
    auto *light = new fmx::TLight(Viewport);
    light->SetLightType(fmx::TLightType::Point);
    light->Position().SetPoint({0, 0, -10});
    Viewport->AddObject(light);
    AddBox({1, 1, 1, 1}, {0, 0, 5.005f}, 40);
    AddBox({1, 0, 0, 1}, {0, 0, 0.005f}, 2);
    const int size = 64;
    const fmx::TMatrix3D view = fmx::TMatrix3D::CreateLookAtRH({0, 0, -10}, {0, 0, 0}, {0, -1, 0});
    const fmx::TMatrix3D projection =
        fmx::TMatrix3D::CreatePerspectiveFovRH(45.0f * 3.14159265f / 180.0f, 1.0f, 1.0f, 1000.0f);
    // Window depth of a point on the axis.
    auto depthAt = [&](float z) {
        const fmx::TVector3D clip = fmx::TVector3D({0, 0, z}, 1.0f) * (view * projection);
        return clip.Z / clip.W * 0.5f + 0.5f;
    };
    const float near = depthAt(0), far = depthAt(5);
    ASSERT_LT(near + 0.001f, far);

    auto *sm = new TVelmoraRenderPassSMStoreDepth(&Root, "shadow");
    EXPECT_EQ(sm->MapSize(), fmx::TPoint(1024, 1024));
    EXPECT_TRUE(sm->OverwriteViewportSize());
    sm->SetViewport(Viewport);
    EXPECT_THROW(sm->GetViewMatrix(nullptr), sys::Exception) << "no light yet";
    sm->SetLight(light);
    sm->SetMapSize({size, size});
    sm->SetInputPass(sm);
    EXPECT_EQ(sm->GetInputPass(), nullptr) << "a light pass takes no input";
    // The second frame meets the states the first one left behind.
    Viewport->RenderManual();
    Viewport->RenderManual();
    fmx::TTexture *map = sm->GetOutputTexture();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->Width(), size);
    const std::vector<float> depth = ReadChannels(*map, GL_RED, 1);
    EXPECT_NEAR(depth[(size / 2) * size + size / 2], near, 2e-3f);
    EXPECT_NEAR(depth[4 * size + 4], far, 2e-3f);
    EXPECT_EQ(sm->TextureMatrix(), view * projection);
    EXPECT_EQ(sm->GetTextureMatrix(nullptr, true), view * projection * C_BIAS_MATRIX);

    // The variance map holds the depth and, on a surface facing the light, its square.
    auto *vsm = new TVelmoraRenderPassVSMStoreDepth(&Root, "variance");
    vsm->SetViewport(Viewport);
    vsm->SetLight(light);
    vsm->SetMapSize({size, size});
    vsm->SetDepthMethod(TDepthMethod::dmMVPPosZ);
    Viewport->RenderManual();
    const std::vector<float> moments = ReadChannels(*vsm->GetOutputTexture(), GL_RG, 2);
    for (auto [at, d] : {std::pair{(size / 2) * size + size / 2, near}, {4 * size + 4, far}}) {
        EXPECT_NEAR(moments[static_cast<size_t>(at) * 2], d, 2e-3f);
        EXPECT_NEAR(moments[static_cast<size_t>(at) * 2 + 1], d * d, 4e-3f);
    }

    // The light goes: the passes forget it and the next frame reports it.
    delete light;
    EXPECT_EQ(sm->Light(), nullptr);
    EXPECT_EQ(vsm->Light(), nullptr);
    try {
        vsm->GetViewMatrix(nullptr);
        ADD_FAILURE() << "no error without a light";
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "variance shadow mapping - store depth pass - no light set");
    }
    delete vsm;
    delete sm;
}

// The custom depth pass draws through the viewing camera: at the pixel of a quad on the axis, the window
// depth, the clip-space z before the division or the view-space z, by its depth method.
TEST_F(ViewportTest, TheCustomDepthPassWritesTheDepthItsMethodNames) {
    Viewport->AddObject(new fmx::TLight(Viewport));
    AddBox({1, 1, 1, 1}, {0, 0, 0.005f}, 4);
    auto *pass = new TVelmoraRenderPassCustomDepth(&Root, "depth");
    EXPECT_EQ(pass->RenderProc(), TRenderPassRenderingProc::ListRendering);
    EXPECT_EQ(pass->DefaultColor(), 0xFF000000u);
    pass->SetViewport(Viewport);
    Viewport->RenderManual();
    const fmx::TMatrix3D view = Camera->CameraMatrix();
    const fmx::TMatrix3D projection = Viewport->MainPassRenderer()->SharedContext()->CurrentProjectionMatrix();
    const fmx::TVector3D eye = fmx::TVector3D({0, 0, 0}, 1.0f) * view;
    const fmx::TVector3D clip = eye * projection;
    const struct {
        TDepthMethod Method;
        float Expected, Tolerance;
    } cases[] = {{TDepthMethod::dmDefault, clip.Z / clip.W * 0.5f + 0.5f, 2e-3f},
                 {TDepthMethod::dmMVPPosZ, clip.Z, 2e-2f},
                 {TDepthMethod::dmModelViewPosZ, eye.Z, 2e-2f}};
    for (const auto &c : cases) {
        pass->SetDepthMethod(c.Method);
        EXPECT_EQ(pass->DepthMethod(), c.Method);
        Viewport->RenderManual();
        fmx::TTexture *map = pass->GetOutputTexture();
        ASSERT_NE(map, nullptr);
        const std::vector<float> depth = ReadChannels(*map, GL_RED, 1);
        EXPECT_NEAR(depth[static_cast<size_t>((map->Height() / 2) * map->Width() + map->Width() / 2)],
                    c.Expected, c.Tolerance)
            << static_cast<int>(c.Method);
        // Where nothing is drawn the map keeps its clear colour's red.
        EXPECT_EQ(depth[0], 0.0f);
    }
    EXPECT_EQ(pass->TextureMatrix(), view * projection);
    delete pass;
}

// A pass whose output is a picture of its own: the input of a blur.
struct TImagePass : TVelmoraRenderPassController {
    using TVelmoraRenderPassController::TVelmoraRenderPassController;
    fmx::TTexture *GetOutputTexture() const override { return Image; }
    fmx::TTexture *Image = nullptr;
};

// A one-pixel impulse through the blur pass in one direction (ping-pong off): every iteration reads the
// input, so the output holds the kernel's weights along one row for the horizontal mode and down one column
// for the vertical one, summing to the impulse.
TEST_F(ViewportTest, ABlurSpreadsAnImpulseByItsKernel) {
    // Square: the step is the input's width or height over the amount, one texel either way.
    Viewport->SetSize(64, 64);
    fmx::TBitmap picture(64, 64);
    picture.Clear(0xFF000000);
    picture.SetPixel(20, 24, 0xFFFFFFFF);
    TVelmoraTexture image;
    image.Assign(picture);
    TImagePass input(nullptr, "image");
    input.Image = &image;
    auto *blur = new TVelmoraRenderPassBlur(&Root, "blur");
    EXPECT_EQ(blur->Iterations(), 2);
    EXPECT_TRUE(blur->PingPongMode());
    EXPECT_EQ(blur->BlurAmount(), 3.0f);
    blur->SetViewport(Viewport);
    blur->SetInputPass(&input);
    blur->SetBlurAmount(1.0f);
    blur->SetPingPongMode(false);
    // Offset k of the kernel lands k texels before the impulse: +1 carries the outermost weight.
    const std::map<int, float> weights{
        {-8, 0.0388725f}, {-7, 0.0431735f}, {-6, 0.0473619f}, {-5, 0.0513192f}, {-4, 0.0549249f},
        {-3, 0.0580627f}, {-2, 0.0606265f}, {-1, 0.0625269f}, {0, 0.0636956f},  {1, 0.0388725f},
        {2, 0.0636956f},  {3, 0.0625269f},  {4, 0.0606265f},  {5, 0.0580627f},  {6, 0.0549249f},
        {7, 0.0513192f},  {8, 0.0473619f},  {9, 0.0431735f},  {10, 0.0388725f}};
    for (const TPassBlurMode mode : {TPassBlurMode::Vertical, TPassBlurMode::Horizontal}) {
        const bool vertical = mode == TPassBlurMode::Vertical;
        SCOPED_TRACE(vertical ? "vertical" : "horizontal");
        blur->SetBlurMode(mode);
        Viewport->RenderManual();
        const std::vector<float> out = ReadChannels(*blur->GetOutputTexture(), GL_RGBA, 4);
        float sum = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const float red = out[static_cast<size_t>((y * 64 + x) * 4)];
                const bool onLine = vertical ? x == 20 : y == 24;
                const auto weight = weights.find(vertical ? 24 - y : 20 - x);
                const float expected = onLine && weight != weights.end() ? weight->second : 0.0f;
                ASSERT_NEAR(red, expected, 1.0f / 255) << x << "," << y;
                sum += red;
            }
        EXPECT_NEAR(sum, 1.0f, 0.02f) << "the weights keep the impulse's energy";
    }

    auto *vsmBlur = new TVelmoraRenderPassVSMBlur(&Root, "vsmblur");
    EXPECT_EQ(vsmBlur->Type(), TRenderPassType::Pre);
    EXPECT_EQ(vsmBlur->ViewportSize(), fmx::TPoint(1024, 1024));
    EXPECT_EQ(vsmBlur->BlurAmount(), 5.0f);
    delete vsmBlur;
    delete blur;
}

TEST_F(ViewportTest, FogAndColourReachTheRenderersContext) {
    EXPECT_FALSE(Viewport->FogEnabled());
    EXPECT_EQ(Viewport->FogMode(), TVelmoraFogMode::fmLinear);
    EXPECT_FLOAT_EQ(Viewport->FogDensity(), 0.001f);
    EXPECT_EQ(Viewport->FogStart(), 100.0f);
    EXPECT_EQ(Viewport->FogEnd(), 500.0f);
    EXPECT_EQ(Viewport->FogColor(), fmx::TAlphaColorF(0, 0, 0, 1));
    Viewport->SetFogEnabled(true);
    Viewport->SetFogMode(TVelmoraFogMode::fmExp2);
    Viewport->SetFogDensity(0.5f);
    Viewport->SetFogStart(2);
    Viewport->SetFogEnd(3);
    Viewport->SetFogColor(fmx::TAlphaColorF(1, 0, 0, 1));
    Viewport->SetColor(0xFF112233);
    // A new main renderer (also for the same type) takes all of it over, under the viewport's address. (The
    // old renderer is freed first, so the new one may well have its address: only the settings tell.)
    Viewport->SetRendererType(Viewport->RendererType());
    TRenderer *renderer = Viewport->MainPassRenderer();
    EXPECT_EQ(renderer->Id(), "Viewport@" + std::to_string(reinterpret_cast<intptr_t>(Viewport)));
    EXPECT_EQ(renderer->Color(), fmx::TAlphaColorF(0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 1));
    auto *gl = dynamic_cast<TCustomContextOpenGL *>(renderer->SharedContext());
    ASSERT_NE(gl, nullptr);
    const TVelmoraFogSettings &fog = gl->Fog();
    EXPECT_TRUE(fog.Enabled);
    EXPECT_EQ(fog.Mode, TVelmoraFogMode::fmExp2);
    EXPECT_EQ(fog.Density, 0.5f);
    EXPECT_EQ(fog.FogStart, 2.0f);
    EXPECT_EQ(fog.FogEnd, 3.0f);
    EXPECT_EQ(fog.Color, fmx::TAlphaColorF(1, 0, 0, 1));
    Viewport->SetMultisample(fmx::TMultisample::FourSamples);
    EXPECT_EQ(Viewport->Multisample(), fmx::TMultisample::TwoSamples);
}

TEST_F(ViewportTest, SizesAndRatesAreChecked) {
    fmx::LogCapture log;
    Viewport->SetSize(0, 100);
    EXPECT_TRUE(log.Contains("ERROR: Illegal viewport resize(0, 100)"));
    EXPECT_EQ(Viewport->MainPassRenderer()->Size(), fmx::TPoint(64, 48));
    Viewport->SetFixedFrameRate(0);
    EXPECT_EQ(Viewport->FrameRateStep(), 1000) << "a rate of 0 is taken as 1";
    for (auto [rate, step] : {std::pair{60, 16}, {30, 33}, {1000, 1}}) {
        Viewport->SetFixedFrameRate(rate);
        EXPECT_EQ(Viewport->FrameRateStep(), step);
    }
    EXPECT_THROW(TVelmoraViewport(nullptr), sys::Exception);
}

} // namespace
} // namespace velmora::test
