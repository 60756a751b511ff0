// The renderers' less travelled paths on real GL: the legacy renderer's picture, the translucent flag
// around its phase, the renderer flags of a pass, the composite pass a renderer keeps for itself, and the
// error of a renderer that has a G-buffer but nothing to merge it with.
#include "lib/rendering/Velmora.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Velmora.Controller.h"
#include "platform/sys/Exceptions.h"
#include "rendering/gl/ViewportFixture.h"

#include <string>

namespace velmora::test {
namespace {

using RendererPathsTest = ViewportTest;

struct TPlainPass : TVelmoraRenderPassController {
    using TVelmoraRenderPassController::TVelmoraRenderPassController;
};

// Both renderers draw the opaque quad and blend the translucent one over it; the context says it renders
// translucently only inside that phase.
TEST_F(RendererPathsTest, BothRenderersBlendTranslucencyAndEndTheirTranslucentPhase) {
    const struct {
        TRendererType Type;
        int Red, Blue; // half-transparent blue over red
    } cases[] = {{TRendererType::ForwardRenderer, 128, 128}, {TRendererType::LegacyRenderer, 255, 128}};
    TColoredBox *opaque = AddBox({1, 0, 0, 1}, {0, 0, 0}, 40);
    TColoredBox *pane = AddBox({0, 0, 1, 0.5f}, {0, 0, -1}, 40);
    AddBox({0, 1, 0, 1}, {2, 1, -2}, 1);
    for (const auto &c : cases) {
        Viewport->SetRendererType(c.Type);
        std::vector<bool> translucent;
        auto record = [&] { translucent.push_back(Viewport->GetContext()->IsTranslucentRendering()); };
        opaque->OnDraw = record;
        pane->OnDraw = record;
        Viewport->RenderManual();
        EXPECT_EQ(translucent, (std::vector<bool>{false, true})) << static_cast<int>(c.Type);
        EXPECT_FALSE(Viewport->GetContext()->IsTranslucentRendering()) << static_cast<int>(c.Type);
        const fmx::TPoint green = Project({2, 1, -2});
        ExpectColor(Viewport->Bitmap()->Pixel(green.X, green.Y), 0, 255, 0, 2);
        ExpectColor(Viewport->Bitmap()->Pixel(5, 5), c.Red, 0, c.Blue, 4);
    }
    EXPECT_EQ(dynamic_cast<TCompositeRenderer *>(Viewport->MainPassRenderer()), nullptr);
}

// The flags of a pass's renderer: no G-buffer, no composite pass, or both (the composite texture is then
// the one target). A G-buffer without a composite pass has nothing to merge with and says so.
TEST_F(RendererPathsTest, TheRendererFlagsLeaveOutTheGBufferOrTheCompositePass) {
    AddBox({0, 1, 0, 1}, {0, 0, 0}, 40);
    auto flagged = [&](TRendererFlags flags) {
        auto *pass = new TPlainPass(&Root, "flags");
        pass->SetRendererFlags(flags);
        pass->SetViewport(Viewport);
        return pass;
    };
    const TRendererFlags noTargets = RendererFlagBit(TRendererFlag::IgnoreRenderTargets);
    const TRendererFlags noComposite = RendererFlagBit(TRendererFlag::IgnoreCompositeCtrl);

    // Drawing the list straight into its picture (the frame's phases would ask for a merge).
    TPlainPass *pass = flagged(noTargets | noComposite);
    pass->SetRenderProc(TRenderPassRenderingProc::ListRendering);
    auto *renderer = dynamic_cast<TCompositeRenderer *>(pass->Renderer());
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->Flags(), noTargets | noComposite);
    EXPECT_EQ(renderer->AlbedoTexture(), nullptr);
    EXPECT_EQ(renderer->DeferredCompositeCtrl(), nullptr);
    EXPECT_EQ(renderer->DefaultFrameBuf()->GetTextureByRenderTarget(TRenderTarget::Color_0),
              renderer->CompositeTexture()->Texture());
    // After the main picture: the pass draws a target of its own, so the frame ends with the main renderer
    // current again and the picture is the scene's. The pass that goes takes its entry out of the registry
    // the viewport runs and leaves the main renderer current.
    pass->SetType(TRenderPassType::Post);
    Viewport->RenderManual();
    EXPECT_EQ(Viewport->GetCurrentRenderer(), Viewport->MainPassRenderer());
    ExpectColor(Viewport->Bitmap()->Pixel(32, 24), 0, 255, 0, 2);
    TCustomContextOpenGL *main = Viewport->MainPassRenderer()->SharedContext();
    EXPECT_NE(main->RenderPasses()->Find("flags"), nullptr);
    delete pass;
    EXPECT_EQ(Viewport->GetContext(), main);
    EXPECT_EQ(main->RenderPasses()->Find("flags"), nullptr);
    Viewport->RenderManual();

    pass = flagged(noTargets);
    renderer = dynamic_cast<TCompositeRenderer *>(pass->Renderer());
    EXPECT_EQ(renderer->AlbedoTexture(), nullptr);
    EXPECT_NE(renderer->DeferredCompositeCtrl(), nullptr);
    delete pass;

    pass = flagged(noComposite);
    renderer = dynamic_cast<TCompositeRenderer *>(pass->Renderer());
    EXPECT_NE(renderer->AlbedoTexture(), nullptr);
    EXPECT_EQ(renderer->DeferredCompositeCtrl(), nullptr);
    // Without the merge the opaque phase draws straight into the picture: nothing is left to merge.
    EXPECT_NO_THROW(Viewport->RenderManual());
    ExpectColor(Viewport->Bitmap()->Pixel(32, 24), 0, 255, 0, 2);
    delete pass;
    // The viewport renders again once the pass is gone.
    Viewport->RenderManual();
    ExpectColor(Viewport->Bitmap()->Pixel(32, 24), 0, 255, 0, 2);
}

// The main renderer's composite pass is its own: named after the renderer and its address, never in the
// viewport's pass list nor the context's registry, and made anew (the old one freed) at each resize.
TEST_F(RendererPathsTest, TheCompositePassIsTheRenderersOwnAndFollowsAResize) {
    AddBox({0, 0, 1, 0.5f}, {0, 0, -1}, 40);
    auto *renderer = dynamic_cast<TCompositeRenderer *>(Viewport->MainPassRenderer());
    ASSERT_NE(renderer, nullptr);
    auto composites = [&] {
        int count = 0;
        for (int i = 0; i < Viewport->ComponentCount(); ++i)
            count += dynamic_cast<TVelmoraRenderPassDeferredComposite *>(Viewport->Components(i)) != nullptr;
        return count;
    };
    for (const fmx::TPoint size : {fmx::TPoint(64, 48), fmx::TPoint(80, 60), fmx::TPoint(32, 32)}) {
        Viewport->SetSize(static_cast<float>(size.X), static_cast<float>(size.Y));
        ASSERT_EQ(renderer, Viewport->MainPassRenderer());
        TVelmoraRenderPassDeferredComposite *composite = renderer->DeferredCompositeCtrl();
        ASSERT_NE(composite, nullptr);
        EXPECT_EQ(composite->Id(), renderer->Id() + "_DeferredComposite_" +
                                       std::to_string(reinterpret_cast<intptr_t>(renderer)));
        EXPECT_FALSE(composite->Stored());
        EXPECT_EQ(composites(), 1) << "the old composite pass is freed";
        Viewport->RenderManual();
        EXPECT_EQ(Viewport->RenderPassCount(), 0);
        EXPECT_EQ(Viewport->GetContext()->RenderPasses()->Find(composite->Id()), nullptr);
        EXPECT_EQ(Viewport->Bitmap()->Width(), size.X);
        ExpectColor(Viewport->Bitmap()->Pixel(size.X / 2, size.Y / 2), 0, 0, 128, 4);
    }
}

// Positions and normals are made only when a frame merges (or someone asks for them): a frame drawn straight
// into the composite texture leaves their slots empty, a merge finds them attached and zero, and a renderer
// asked for them afterwards gives targets of the G-buffer's size that read zero everywhere.
TEST_F(RendererPathsTest, PositionsAndNormalsAreMadeWhenAFrameMergesOrSomeoneAsks) {
    AddBox({1, 0, 0, 1}, {0, 0, 0}, 40);
    auto *renderer = dynamic_cast<TCompositeRenderer *>(Viewport->MainPassRenderer());
    ASSERT_NE(renderer, nullptr);
    TFrameBufferObject *fbo = renderer->DefaultFrameBuf();
    ASSERT_NE(fbo, nullptr);
    auto expectZeroTargets = [&](int width, int height, const char *when) {
        // The normals have no alpha channel: it reads as one.
        const struct {
            TRenderTarget Target;
            fmx::TTexture *Texture;
            float Alpha;
        } targets[] = {{TRenderTarget::Color_2, renderer->PositionTexture(), 0.0f},
                       {TRenderTarget::Color_3, renderer->NormalsTexture(), 1.0f}};
        for (const auto &t : targets) {
            ASSERT_NE(t.Texture, nullptr) << when;
            EXPECT_EQ(fbo->GetTextureByRenderTarget(t.Target), t.Texture) << when;
            EXPECT_EQ(t.Texture->Width(), width) << when;
            EXPECT_EQ(t.Texture->Height(), height) << when;
            const std::vector<float> values = ReadChannels(*t.Texture, GL_RGBA, 4);
            size_t wrong = 0;
            for (size_t i = 0; i < values.size(); ++i)
                wrong += values[i] != (i % 4 == 3 ? t.Alpha : 0.0f);
            EXPECT_EQ(wrong, 0u) << when;
        }
    };
    Viewport->RenderManual();
    ASSERT_TRUE(renderer->DrawsDirect());
    EXPECT_EQ(fbo->GetTextureByRenderTarget(TRenderTarget::Color_2), nullptr);
    EXPECT_EQ(fbo->GetTextureByRenderTarget(TRenderTarget::Color_3), nullptr);
    ExpectColor(Viewport->Bitmap()->Pixel(32, 24), 255, 0, 0, 2);
    // Asked for by a reader (a refraction's depth), after a direct frame.
    expectZeroTargets(64, 48, "asked after a direct frame");

    // A fresh G-buffer (a resize) and a merging frame: half-transparent blue over the red.
    Viewport->SetSize(80, 60);
    ASSERT_EQ(renderer, Viewport->MainPassRenderer());
    fbo = renderer->DefaultFrameBuf();
    AddBox({0, 0, 1, 0.5f}, {0, 0, -1}, 40);
    Viewport->RenderManual();
    ASSERT_FALSE(renderer->DrawsDirect());
    ExpectColor(Viewport->Bitmap()->Pixel(40, 30), 128, 0, 128, 4);
    // Made by the merge itself, before anyone asked.
    EXPECT_NE(fbo->GetTextureByRenderTarget(TRenderTarget::Color_2), nullptr);
    EXPECT_NE(fbo->GetTextureByRenderTarget(TRenderTarget::Color_3), nullptr);
    expectZeroTargets(80, 60, "after a merging frame");
}

} // namespace
} // namespace velmora::test
