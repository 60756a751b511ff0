// The mirror, refraction and environment passes on real GL: what each draws into its texture, read back,
// around coloured quads placed about a known plane or point.
#include "lib/rendering/Velmora.Controller.Passes.Environment.h"
#include "lib/rendering/Velmora.Controller.Passes.Reflection.h"
#include "lib/rendering/Velmora.Controller.Passes.Refraction.h"
#include "platform/sys/Exceptions.h"
#include "rendering/gl/ViewportFixture.h"

#include <cmath>
#include <vector>

namespace velmora::test {
namespace {

class SurfacePassesTest : public ViewportTest {
protected:
    void SetUp() override {
        ViewportTest::SetUp();
        if (HasFatalFailure())
            return;
        // The camera looks down at the origin from above the plane y = 0 (y grows downwards).
        Target = new fmx::TDummy(Viewport);
        Viewport->AddObject(Target);
        Camera->Position().SetPoint({0, -5, -10});
        Camera->SetTarget(Target);
        Viewport->SetColor(0xFF000080);
        Viewport->AddObject(new fmx::TLight(Viewport));
    }
    // The colour a pass drew where `matrix` (a view times a projection) puts a world point.
    static fmx::TAlphaColor ColorAt(fmx::TTexture &texture, const fmx::TMatrix3D &matrix, const fmx::TPoint3D &p) {
        const fmx::TVector3D clip = fmx::TVector3D(p, 1.0f) * matrix;
        const float x = clip.X / clip.W, y = clip.Y / clip.W;
        const int column = static_cast<int>((x + 1) / 2 * texture.Width());
        const int row = static_cast<int>((y + 1) / 2 * texture.Height()); // rows bottom first
        EXPECT_TRUE(column > 0 && column < texture.Width() - 1 && row > 0 && row < texture.Height() - 1)
            << column << "," << row;
        const std::vector<float> rgba = ReadChannels(texture, GL_RGBA, 4);
        const size_t at = static_cast<size_t>((row * texture.Width() + column) * 4);
        auto byte = [&](size_t i) { return static_cast<fmx::TAlphaColor>(std::lround(rgba[at + i] * 255)); };
        return 0xFF000000 | byte(0) << 16 | byte(1) << 8 | byte(2);
    }
    fmx::TDummy *Target = nullptr;
};

// The default mirror is the plane y = 0 facing up (negative y). A green quad above it shows in the mirror
// picture where the mirror camera's view and projection put it; a red quad below it is clipped away. The
// viewport looks through its own camera again after the pass.
TEST_F(SurfacePassesTest, AMirrorShowsWhatIsInFrontOfItFromTheMirroredCamera) {
    AddBox({0, 1, 0, 1}, {0, -2, 0}, 1.5f);
    AddBox({1, 0, 0, 1}, {0, 3, 0}, 1.5f);
    auto *mirror = new TVelmoraRenderPassReflection(&Root, "mirror");
    mirror->SetViewport(Viewport);
    Viewport->RenderManual();
    EXPECT_EQ(Viewport->GetCameraProperty(), Camera) << "the viewport's camera is back";
    EXPECT_EQ(mirror->Camera(), Camera);
    const fmx::TPoint3D mirrored = mirror->PassCamera()->AbsolutePosition();
    EXPECT_NEAR(mirrored.X, 0, 1e-3f);
    EXPECT_NEAR(mirrored.Y, 5, 1e-3f);
    EXPECT_NEAR(mirrored.Z, -10, 1e-3f);
    EXPECT_NEAR(mirror->AngleOfView(), 2 * std::atan(5 / std::sqrt(125.0)) * 180 / M_PI, 1e-3);
    const TCustomContextOpenGL *passContext = mirror->Renderer()->SharedContext();
    EXPECT_FALSE(passContext->GetClippingPlane(0).Enabled) << "the clip plane ends with the iteration";
    EXPECT_EQ(mirror->GetProjectionMatrix(nullptr), passContext->CurrentProjectionMatrix());
    EXPECT_EQ(mirror->TextureMatrix(), mirror->ViewMatrix() * mirror->ProjMatrix());
    fmx::TTexture *picture = mirror->GetOutputTexture();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(ColorAt(*picture, mirror->TextureMatrix(), {0, -2, 0}), 0xFF00FF00u);
    EXPECT_EQ(ColorAt(*picture, mirror->TextureMatrix(), {0, 3, 0}), 0xFF000080u) << "behind the mirror";
    // The main picture is the scene's, both quads seen from the camera.
    const fmx::TPoint red = Project({0, 3, 0});
    ExpectColor(Viewport->Bitmap()->Pixel(red.X, red.Y), 255, 0, 0, 2);

    // Seen from below, the mirror has nothing to show: the scene's view upside down, at its angle.
    Camera->Position().SetPoint({0, 5, -10});
    Viewport->RenderManual();
    EXPECT_EQ(mirror->ViewMatrix(),
              passContext->OriginalCameraMatrix() * fmx::TMatrix3D::CreateScaling(fmx::TPoint3D(1, -1, 1)));
    EXPECT_EQ(mirror->AngleOfView(), Camera->AngleOfView());
    EXPECT_EQ(Viewport->GetCameraProperty(), Camera);
    delete mirror;
    EXPECT_EQ(Viewport->GetCameraProperty(), Camera);
}

// The refraction surface y = 0 keeps what lies below it (positive y): a red quad there shows, a green one
// above is clipped, until the cut-off moves the plane above it or clipping is switched off.
TEST_F(SurfacePassesTest, ARefractionKeepsWhatLiesBeyondItsSurface) {
    AddBox({1, 0, 0, 1}, {0, 2, 0}, 1.5f);
    AddBox({0, 1, 0, 1}, {0, -2, 0}, 1.5f);
    auto *surface = new TVelmoraRenderPassRefraction(&Root, "surface");
    surface->SetViewport(Viewport);
    const struct {
        float CutOff;
        bool Clipping;
        fmx::TAlphaColor Above;
    } cases[] = {{0, true, 0xFF000080}, {3, true, 0xFF00FF00}, {0, false, 0xFF00FF00}};
    for (const auto &c : cases) {
        surface->SetSurfaceCutOff(c.CutOff);
        surface->SetClippingEnabled(c.Clipping);
        Viewport->RenderManual();
        // Drawn through the scene's camera.
        EXPECT_EQ(surface->ViewMatrix(), Camera->CameraMatrix());
        fmx::TTexture *picture = surface->GetOutputTexture();
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(ColorAt(*picture, surface->TextureMatrix(), {0, 2, 0}), 0xFFFF0000u) << c.CutOff;
        EXPECT_EQ(ColorAt(*picture, surface->TextureMatrix(), {0, -2, 0}), c.Above) << c.CutOff;
        EXPECT_FALSE(surface->Renderer()->SharedContext()->GetClippingPlane(0).Enabled);
    }
    auto *composite = dynamic_cast<TCompositeRenderer *>(surface->Renderer());
    ASSERT_NE(composite, nullptr);
    EXPECT_EQ(surface->OutputDepthTexture(), composite->PositionTexture());
    EXPECT_NE(surface->OutputDepthTexture(), nullptr);
    // A renderer without positions has no depth to give.
    surface->SetRendererType(TRendererType::LegacyRenderer);
    EXPECT_THROW(surface->OutputDepthTexture(), sys::EInvalidCast);
    delete surface;
}

// The faces of a cube map, read back.
std::vector<float> ReadFace(fmx::TTexture &cube, TVelmoraCubeMapFace face) {
    GLint saved = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &saved);
    glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(cube.Handle()));
    std::vector<float> rgba(static_cast<size_t>(cube.Width() * cube.Height() * 4));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(TVelmoraCubeMapFaceHelper::ToTarget(face), 0, GL_RGBA, GL_FLOAT, rgba.data());
    glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(saved));
    return rgba;
}

// A point between six walls of six colours: each face of the cube map shows the wall it looks at, the
// faces are drawn in their order, and a one-shot pass draws them once until it is moved.
TEST_F(SurfacePassesTest, TheEnvironmentsFacesShowTheWallsAroundItsPoint) {
    using F = TVelmoraCubeMapFace;
    const struct {
        F Face;
        fmx::TPoint3D At, Turn;
        fmx::TAlphaColor Color;
    } walls[6] = {{F::PositiveX, {8, 0, 0}, {0, 90, 0}, 0xFFFF0000},  {F::NegativeX, {-8, 0, 0}, {0, 90, 0}, 0xFF00FF00},
                  {F::PositiveY, {0, 8, 0}, {90, 0, 0}, 0xFF0000FF},  {F::NegativeY, {0, -8, 0}, {90, 0, 0}, 0xFFFFFF00},
                  {F::PositiveZ, {0, 0, 8}, {0, 0, 0}, 0xFF00FFFF},   {F::NegativeZ, {0, 0, -8}, {0, 0, 0}, 0xFFFF00FF}};
    std::vector<TColoredBox *> boxes;
    for (const auto &wall : walls) {
        const fmx::TAlphaColor c = wall.Color;
        TColoredBox *box = AddBox({((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, 1},
                                  wall.At, 40);
        box->RotationAngle().SetPoint(wall.Turn);
        boxes.push_back(box);
    }
    // The main picture sees the +Z wall only.
    Camera->SetTarget(nullptr);
    Camera->Position().SetPoint({0, 0, 0});
    auto *environment = new TVelmoraRenderPassEnvironment(&Root, "environment");
    environment->SetMapSize(16);
    environment->SetViewport(Viewport);
    EXPECT_EQ(environment->GetMapSize(), 16);
    std::vector<F> order;
    environment->OnEndSetup = [&](void *, fmx::TContext3D *, int, TRenderPass *) {
        order.push_back(environment->CubeMap()->AttachedCubeMapFace());
    };
    Viewport->RenderManual();
    EXPECT_EQ(order, (std::vector<F>{F::NegativeZ, F::PositiveZ, F::NegativeX, F::PositiveX, F::NegativeY,
                                     F::PositiveY}));
    EXPECT_FALSE(environment->GetEnabled()) << "one-shot";
    // Switched off inside its own run, the pass still ended its scene (and let the canvas lock go).
    EXPECT_EQ(environment->Renderer()->SharedContext()->BeginSceneCount(), 0);
    EXPECT_EQ(fmx::TContext3D::GlobalBeginSceneCount(), 0);
    fmx::TTexture *cube = environment->GetOutputTexture();
    ASSERT_NE(cube, nullptr);
    ASSERT_EQ(cube, environment->CubeMap()->Texture());
    ASSERT_EQ(cube->Width(), 16);
    for (const auto &wall : walls) {
        const std::vector<float> face = ReadFace(*cube, wall.Face);
        const size_t centre = static_cast<size_t>((8 * 16 + 8) * 4);
        const fmx::TAlphaColor c = wall.Color;
        EXPECT_NEAR(face[centre], ((c >> 16) & 0xFF) / 255.0f, 0.01f) << static_cast<int>(wall.Face);
        EXPECT_NEAR(face[centre + 1], ((c >> 8) & 0xFF) / 255.0f, 0.01f) << static_cast<int>(wall.Face);
        EXPECT_NEAR(face[centre + 2], (c & 0xFF) / 255.0f, 0.01f) << static_cast<int>(wall.Face);
    }
    // Done: the next frame draws the walls for the main picture only (the -Z wall is behind its camera);
    // moved, the pass draws them again.
    const int behind = boxes[5]->Renders;
    EXPECT_GT(behind, 0);
    Viewport->RenderManual();
    EXPECT_EQ(order.size(), 6u);
    EXPECT_EQ(boxes[5]->Renders, behind);
    environment->SetPosition({1, 0, 0});
    Viewport->RenderManual();
    EXPECT_EQ(order.size(), 12u);
    EXPECT_GT(boxes[5]->Renders, behind);
    // A resized viewport leaves the faces square.
    Viewport->SetSize(80, 60);
    EXPECT_EQ(environment->GetMapSize(), 16);
    environment->InvalidateEnvironment();
    Viewport->RenderManual();
    EXPECT_EQ(environment->GetOutputTexture()->Width(), 16);
    delete environment;
}

} // namespace
} // namespace velmora::test
