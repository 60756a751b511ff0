// Renderers and render passes without GL: the defaults of a renderer that has no owner to size it from,
// the translucent distance range, the screen quad's texture coordinates, the texture matrices and the light
// passes without a light.
#include "lib/rendering/Velmora.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Velmora.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/Velmora.Controller.h"
#include "lib/rendering/Velmora.Renderer.h"
#include "platform/fmx/core/FormStream.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace velmora {
namespace {

TEST(RendererTest, WithoutOwnerThereIsNoContextAndNoPhaseBegins) {
    TForwardRenderer renderer("r", nullptr);
    EXPECT_EQ(renderer.SharedContext(), nullptr);
    EXPECT_EQ(renderer.Size(), fmx::TPoint(64, 64));
    EXPECT_EQ(renderer.Scale(), 1.0f);
    EXPECT_EQ(renderer.RenderTargets(), 57) << "Color_0 to Color_3";
    EXPECT_FALSE(renderer.BeginOpaqueRendering());
    EXPECT_FALSE(renderer.BeginTranslucentRendering());
    for (auto [value, kept] :
         {std::pair{0.0f, 1.0f}, {-5.0f, 1.0f}, {250.0f, 250.0f}, {20000.0f, 10000.0f}}) {
        renderer.SetTranslucentDistance(value);
        EXPECT_EQ(renderer.TranslucentDistance(), kept) << value;
    }
}

struct TPlainPass : TVelmoraRenderPassController {
    using TVelmoraRenderPassController::TVelmoraRenderPassController;
};

TEST(RenderPassTest, APassWithoutViewportHasNoRendererAndNoSize) {
    TPlainPass pass(nullptr, "p");
    EXPECT_EQ(pass.Renderer(), nullptr);
    EXPECT_EQ(pass.GetOutputTexture(), nullptr);
    EXPECT_EQ(pass.ComputeRenderingSize(800, 600), fmx::TPoint(0, 0));
    pass.UpdateRenderPass(); // nothing to register with
    pass.IgnoreControl(nullptr);
    EXPECT_FALSE(pass.IsControlIgnored(nullptr));
    EXPECT_EQ(pass.GetCurrentModelViewProjectionMatrix(), fmx::TMatrix3D::Identity);
}

// A pass's settings in a form stream: the enumerations under their value names, the size as its two
// components, the scale only when not 0; each reads back through its property.
TEST(RenderPassTest, ThePassSettingsAreWrittenByNameAndReadBack) {
    TPlainPass pass(nullptr, "shadow");
    pass.SetName("ShadowPass");
    pass.SetType(TRenderPassType::Post);
    pass.SetMethod(TRenderPassMethod::RectToFBO);
    pass.SetIterations(3);
    pass.SetViewportSize({512, 256});
    pass.SetOverwriteViewportSize(true);
    pass.SetBackgroundColor(0xFF102030);
    EXPECT_EQ(fmx::WriteComponentToText(pass), "object ShadowPass: TVelmoraRenderPassController\n"
                                               "  Enabled = True\n"
                                               "  Id = 'shadow'\n"
                                               "  _Type = Post\n"
                                               "  Method = RectToFBO\n"
                                               "  RenderProc = DefaultRendering\n"
                                               "  Iterations = 3\n"
                                               "  ViewportWidth = 512\n"
                                               "  ViewportHeight = 256\n"
                                               "  OverwriteViewportSize = True\n"
                                               "  ScaleViewportSize = False\n"
                                               "  ViewportScale = 1\n"
                                               "  OverwriteColor = False\n"
                                               "  BackgroundColor = $FF102030\n"
                                               "end\n");
    TPlainPass copy(nullptr, "other");
    for (const fmx::TPropertyInfo *p : pass.ClassType().Properties())
        if (!p->IsReadOnly() && p->Kind() != fmx::TTypeKind::Class)
            p->SetText(&copy, p->GetText(&pass));
    EXPECT_EQ(fmx::WriteComponentToText(copy), fmx::WriteComponentToText(pass));
    EXPECT_EQ(copy.ViewportSize(), fmx::TPoint(512, 256));
    EXPECT_EQ(copy.Type(), TRenderPassType::Post);
}

// Ignored controls are items of the pass's own collection: written by control name, matched by identity,
// and a freed control leaves its item empty rather than dangling.
TEST(RenderPassTest, IgnoredControlsAreItemsThatForgetAFreedControl) {
    fmx::TComponent root(nullptr);
    TPlainPass pass(nullptr, "p");
    pass.SetName("Pass");
    auto *kept = new fmx::TDummy(&root);
    kept->SetName("Kept");
    auto *freed = new fmx::TDummy(&root);
    pass.IgnoreControl(kept);
    pass.IgnoreControl(freed);
    ASSERT_EQ(pass.IgnoredControls()->Count(), 2);
    EXPECT_TRUE(pass.IsControlIgnored(kept));
    EXPECT_TRUE(pass.IsControlIgnored(freed));
    delete freed;
    EXPECT_EQ(pass.IgnoredControls()->Count(), 2) << "the item stays";
    EXPECT_EQ(pass.IgnoredControls()->Items(1)->Control(), nullptr);
    EXPECT_FALSE(pass.IsControlIgnored(nullptr)) << "an emptied item matches nothing";
    const std::string text = fmx::WriteComponentToText(pass);
    EXPECT_NE(text.find("IgnoredControls = <\n    item\n      Control = Kept\n    end"), std::string::npos)
        << text;
    // Assigning another collection copies its controls, not its names.
    TPlainPass other(nullptr, "q");
    other.IgnoredControls()->Add()->SetDisplayName("named");
    other.IgnoredControls()->Items(0)->SetControl(kept);
    pass.SetIgnoredControls(other.IgnoredControls());
    ASSERT_EQ(pass.IgnoredControls()->Count(), 1);
    EXPECT_EQ(pass.IgnoredControls()->Items(0)->Control(), kept);
    EXPECT_EQ(pass.IgnoredControls()->Items(0)->GetDisplayName(), "");
    pass.SetIgnoredControls(nullptr);
    EXPECT_FALSE(pass.IsControlIgnored(kept));
}

TEST(RenderPassTest, TextureMatrixAppliesTheBiasAfterwards) {
    TPlainPass pass(nullptr, "p");
    const fmx::TMatrix3D m = fmx::TMatrix3D::CreateTranslation({1, 2, 3});
    pass.SetTextureMatrix(m);
    EXPECT_EQ(pass.GetTextureMatrix(nullptr, false), m);
    EXPECT_EQ(pass.GetTextureMatrix(nullptr, true), m * C_BIAS_MATRIX);
}

// The bias takes clip coordinates (row vectors, before the division) to texture coordinates: each of x, y,
// z goes from -w..w to 0..w, w stays.
TEST(RenderPassTest, TheBiasMapsTheClipRangeToTheTextureRange) {
    const struct {
        fmx::TVector3D Clip, Texture;
    } cases[] = {{{-1, -1, -1, 1}, {0, 0, 0, 1}},
                 {{1, 1, 1, 1}, {1, 1, 1, 1}},
                 {{0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 1}},
                 {{-2, 1, 4, 4}, {1, 2.5f, 4, 4}}};
    for (const auto &c : cases) {
        const fmx::TVector3D got = c.Clip * C_BIAS_MATRIX;
        EXPECT_FLOAT_EQ(got.X, c.Texture.X);
        EXPECT_FLOAT_EQ(got.Y, c.Texture.Y);
        EXPECT_FLOAT_EQ(got.Z, c.Texture.Z);
        EXPECT_FLOAT_EQ(got.W, c.Texture.W);
    }
}

TEST(RenderPassTest, AFixedSizePassBuildsItsOwnProjection) {
    TPlainPass pass(nullptr, "p");
    EXPECT_EQ(pass.GetProjectionMatrix(nullptr), fmx::TMatrix3D::Identity) << "nothing to take it from";
    EXPECT_EQ(pass.GetViewMatrix(nullptr), fmx::TMatrix3D::Identity);
    pass.SetOverwriteViewportSize(true);
    const float fov = 45.0f * static_cast<float>(M_PI) / 180.0f;
    for (auto [width, height, aspect] : {std::tuple{200, 100, 2.0f}, {300, 300, 1.0f}, {300, 0, 1.0f}}) {
        pass.SetViewportSize({width, height});
        EXPECT_EQ(pass.GetProjectionMatrix(nullptr),
                  fmx::TMatrix3D::CreatePerspectiveFovRH(fov, aspect, 1.0f, 1000.0f))
            << width << "x" << height;
    }
    // One component changed alone also makes the cached projection stale.
    pass.SetViewportHeight(150);
    EXPECT_EQ(pass.GetProjectionMatrix(nullptr),
              fmx::TMatrix3D::CreatePerspectiveFovRH(fov, 2.0f, 1.0f, 1000.0f));
}

TEST(RenderPassTest, QuadTextureCoordinatesRunOppositeToTheRectangle) {
    const struct {
        fmx::TRectF Rect;
        fmx::TPointF Offset;
        fmx::TPoint Size;
        std::array<fmx::TPointF, 4> Uv;
    } cases[] = {
        {{0, 0, 800, 600}, {0, 0}, {800, 600}, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}},
        {{0, 0, 400, 300}, {400, 300}, {800, 600}, {{{0.5f, 1}, {1, 1}, {1, 0.5f}, {0.5f, 0.5f}}}},
        // A texture without size counts as one pixel.
        {{0, 0, 2, 3}, {0, 0}, {0, 0}, {{{0, 3}, {2, 3}, {2, 0}, {0, 0}}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TVelmoraRenderPassController::QuadTexCoords(c.Rect, c.Offset, c.Size), c.Uv)
            << c.Rect.Right << "x" << c.Rect.Bottom;
}

// Without a light a running pass reports it; one being designed looks through the identity meanwhile.
TEST(RenderPassTest, ALightPassWithoutLightLooksThroughTheIdentityWhileDesigned) {
    TVelmoraRenderPassSMStoreDepth shadow(nullptr, "shadow");
    TVelmoraRenderPassVSMStoreDepth variance(nullptr, "variance");
    const struct {
        TVelmoraRenderPassLightDepth *Pass;
        const char *Text;
    } cases[] = {{&shadow, "shadow mapping - store depth pass - no light set"},
                 {&variance, "variance shadow mapping - store depth pass - no light set"}};
    for (const auto &c : cases) {
        try {
            c.Pass->GetViewMatrix(nullptr);
            ADD_FAILURE() << c.Text;
        } catch (const sys::Exception &e) {
            EXPECT_STREQ(e.what(), c.Text);
        }
        c.Pass->SetDesigning(true);
        EXPECT_EQ(c.Pass->GetViewMatrix(nullptr), fmx::TMatrix3D::Identity) << c.Text;
    }
}

} // namespace
} // namespace velmora
