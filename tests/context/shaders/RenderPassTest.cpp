// Render passes: the registry by id, the pass bracket and the execution before and after the main scene,
// with fake pass controllers.
#include "ShaderTestSupport.h"

#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/GLErrors.h"
#include "platform/sys/NumberText.h"

namespace velmora::test {
namespace {

// Fake controller that writes the calls it receives into a journal shared by several controllers,
// each entry prefixed with Name, so one ordered list shows how passes interleave. Journal starts
// out null and is dereferenced without a check, so it must be set before the pass runs: Register
// does this, and the anonymous controller gets it by hand.
struct TFakeController : IRenderPassController {
    std::vector<std::string> *Journal = nullptr;
    std::string Name;
    bool Enabled = true;
    // Zero still yields one iteration: "depth" keeps this default and the journal expects exactly
    // one "iteration 0" for it.
    int IterationCount = 0;
    TRenderPassMethod PassMethod = TRenderPassMethod::RenderListToFBO;
    TRenderPassRenderingProc Proc = TRenderPassRenderingProc::DefaultRendering;
    fmx::TMaterialSource *Shader = nullptr;

    bool GetEnabled() const override { return Enabled; }
    void SetEnabled(bool value) override { Enabled = value; }
    fmx::TMaterialSource *GetShader() const override { return Shader; }
    int Iterations() const override { return IterationCount; }
    TRenderPassRenderingProc RenderProc() const override { return Proc; }
    TRenderPassMethod Method() const override { return PassMethod; }
    fmx::TTexture *GetOutputTexture() const override { return nullptr; }
    // Keeps just the right edge, cut to an int. On the 8 by 8 target the entry is "rect:rect 8",
    // so the rectangle covers the full target width and not the halved one from
    // ComputeRenderingSize.
    void RenderToContext(fmx::TContext3D *, fmx::TTexture *, const fmx::TRectF &rect,
                         const fmx::TPointF &) override {
        Journal->push_back(Name + ":rect " + std::to_string(static_cast<int>(rect.Right)));
    }
    void BeginRenderPassRendering(fmx::TContext3D *, fmx::TAlphaColor color, float, uint32_t) override {
        Journal->push_back(Name + ":begin " + sys::IntToHex(color, 8));
    }
    fmx::TPoint ComputeRenderingSize(int width, int height) const override { return {width / 2, height / 2}; }
    void EndRenderPassRendering(fmx::TContext3D *) override { Journal->push_back(Name + ":end"); }
};

class RenderPassTest : public GLTest {
protected:
    std::vector<std::string> Journal;

    // Overwrites the controller's Name and Journal but leaves its other fields alone, so a test
    // sets Proc, PassMethod or IterationCount itself. The pass keeps a pointer to the controller,
    // and the new pass is handed to the registry; no test deletes it.
    TRenderPass *Register(TRenderPasses &passes, TFakeController &controller, const std::string &id,
                          TRenderPassType type) {
        controller.Journal = &Journal;
        controller.Name = id;
        auto *pass = new TRenderPass(passes.Context(), &controller);
        pass->SetId(id);
        pass->SetType(type);
        // The id is captured by value because the handler runs long after the reference parameter
        // has gone.
        pass->OnBeginRendering = [this, id](fmx::TContext3D *, int32_t i, TRenderPass *) {
            Journal.push_back(id + ":iteration " + std::to_string(i));
        };
        passes.Add(id, pass);
        return pass;
    }
};

TEST_F(RenderPassTest, PassesRunBeforeAndAfterTheSceneInRegistrationOrder) {
    fmx::TTexture target;
    target.SetSize(8, 8);
    target.SetPixelFormat(fmx::TPixelFormat::BGRA);
    // The registry belongs to contexts made from a texture; a window context returns null for it,
    // as the second test shows.
    auto context = fmx::TContextManager::CreateFromTexture(&target, fmx::TMultisample::None, true);
    auto *gl = dynamic_cast<TCustomContextOpenGL *>(context.get());
    ASSERT_NE(gl, nullptr);
    TRenderPasses *passes = gl->RenderPasses();
    ASSERT_NE(passes, nullptr);
    TFakeController depth, blur, disabled, post, rect;
    Register(*passes, depth, "depth", TRenderPassType::Pre);
    // Three iterations share one begin and end pair. The handler sees 0, 1 and 2, and the list
    // callback follows each of them.
    blur.IterationCount = 3;
    blur.Proc = TRenderPassRenderingProc::ListRendering;
    Register(*passes, blur, "blur", TRenderPassType::Pre);
    disabled.Enabled = false;
    Register(*passes, disabled, "off", TRenderPassType::Pre);
    Register(*passes, post, "post", TRenderPassType::Post);
    // This method draws through the controller's RenderToContext, so the journal has "rect:rect 8"
    // where the other passes have a list entry.
    rect.PassMethod = TRenderPassMethod::RectToFBO;
    Register(*passes, rect, "rect", TRenderPassType::Post);
    // A taken id is refused. Passing null leaves no second pass to clean up after the throw.
    EXPECT_THROW(passes->Add("depth", nullptr), sys::EListError);

    // The first callback serves DefaultRendering and the second ListRendering, which is how "blur"
    // comes to log "other list".
    TRenderContext rc = TRenderContext::Create(
        gl, nullptr, [this](TRenderContext &) { Journal.push_back("default list"); },
        [this](TRenderContext &) { Journal.push_back("other list"); });
    GLint viewport[4];
    // Three is neither the target's 8 nor the controllers' half size of 4, so a viewport left
    // behind by a pass would show.
    glViewport(0, 0, 3, 3);
    ASSERT_TRUE(gl->PreProcessing(&rc));
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 3) << "each pass restores the viewport";
    EXPECT_EQ(gl->CurrentPass(), nullptr);
    ASSERT_TRUE(gl->PostProcessing(&rc));
    const std::vector<std::string> expected = {
        "depth:begin FF0000FF", "depth:iteration 0", "default list", "depth:end",
        "blur:begin FF0000FF",  "blur:iteration 0",  "other list",   "blur:iteration 1",
        "other list",           "blur:iteration 2",  "other list",   "blur:end",
        "post:begin FF0000FF",  "post:iteration 0",  "default list", "post:end",
        "rect:begin FF0000FF",  "rect:iteration 0",  "rect:rect 8",  "rect:end"};
    EXPECT_EQ(Journal, expected);

    // A pass without its begin handler is skipped entirely; a disabled pass brackets nothing.
    Journal.clear();
    passes->Find("depth")->OnBeginRendering = nullptr;
    gl->ExecuteRenderPass(passes->Find("depth"), &rc);
    EXPECT_TRUE(Journal.empty());
    EXPECT_FALSE(passes->Find("off")->BeginScene());
    EXPECT_TRUE(Journal.empty());
    // "depth" still counts although its handler was just cleared: type and enabled state decide,
    // which leaves "depth" and "blur".
    EXPECT_EQ(passes->GetPreProcessingPasses().size(), 2u) << "enabled Pre passes, the disabled one left out";

    // A pass that fails while it renders still leaves the pass stack.
    passes->Find("post")->OnBeginRendering = [](fmx::TContext3D *, int32_t, TRenderPass *) {
        throw sys::Exception("render failed");
    };
    EXPECT_THROW(gl->ExecuteRenderPass(passes->Find("post"), &rc), sys::Exception);
    EXPECT_EQ(gl->CurrentPass(), nullptr);

    // A GL error the pass leaves behind is reported after its controller has ended and the viewport is back.
    Journal.clear();
    // The handler returns normally with a GL error pending, so the exception can come only from
    // the check at the end of the pass.
    passes->Find("post")->OnBeginRendering = [](fmx::TContext3D *, int32_t, TRenderPass *) {
        fmx::InjectGLError(GL_INVALID_OPERATION);
    };
    glViewport(0, 0, 3, 3);
    try {
        gl->ExecuteRenderPass(passes->Find("post"), &rc);
        FAIL();
    } catch (const fmx::EContext3DException &e) {
        EXPECT_STREQ(e.what(), "Failed to end rendering scene: TRenderPass");
    }
    ASSERT_FALSE(Journal.empty());
    EXPECT_EQ(Journal.back(), "post:end");
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 3);
    EXPECT_EQ(gl->CurrentPass(), nullptr);

    // A pass registered under an empty id is never freed by the registry.
    TFakeController anonymous;
    anonymous.Journal = &Journal;
    // The unique_ptr stays the owner. If Remove deleted the pass as well, it would be freed twice,
    // and reading Controller afterwards would touch dead memory.
    auto keep = std::make_unique<TRenderPass>(gl, &anonymous);
    passes->Add("", keep.get());
    passes->Remove("");
    EXPECT_EQ(keep->Controller(), &anonymous);

    // Intermediate passes are listed once.
    gl->AddIntermediatePass(keep.get());
    gl->AddIntermediatePass(keep.get());
    EXPECT_EQ(gl->IntermediatePasses().size(), 1u);
    EXPECT_FALSE(gl->PreProcessing(nullptr));
}

TEST_F(RenderPassTest, WindowContextsHaveNoRegistryAndFogHasItsDefaultColour) {
    TTestContext window;
    EXPECT_EQ(window.RenderPasses(), nullptr);
    TRenderContext rc;
    // Here the render context is real and the registry is absent; the test above gets the same
    // false from a null render context.
    EXPECT_FALSE(window.PreProcessing(&rc));
    const auto fog = TVelmoraFogSettings::Create(true, TVelmoraFogMode::fmExp2, 0.5f, 1, 10);
    // Pins the numeric value of the mode, so reordering the enumerators would fail here.
    EXPECT_EQ(static_cast<int>(fog.Mode), 8);
    EXPECT_EQ(fog.Color.A, 1.0f);
    EXPECT_EQ(fog.Color.R, 0.0f);
}

} // namespace
} // namespace velmora::test
