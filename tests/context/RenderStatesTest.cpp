// Render states, blending slots, stencil, smoothing, clip planes and clears, read back from real GL.
#include "TestContext.h"

#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/CurrentContext.h"
#include "platform/fmx/gfx/GLErrors.h"

#include <array>
#include <thread>

namespace velmora::test {
namespace {

GLint Int(GLenum name) {
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

// Reads one draw buffer's value. Blending state is kept per draw buffer, and Int gives slot 0
// alone for it.
GLint IntAt(GLenum name, GLuint index) {
    GLint v = 0;
    glGetIntegeri_v(name, index, &v);
    return v;
}

TEST_F(ContextTest, FrameworkStatesBecomeGLStates) {
    TTestContext c;
    using S = fmx::TContextState;
    c.SetContextState(S::csZTestOn);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(Int(GL_DEPTH_FUNC), GL_LEQUAL);
    c.SetContextState(S::csZTestOff);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    c.SetContextState(S::csZWriteOff);
    EXPECT_EQ(Int(GL_DEPTH_WRITEMASK), GL_FALSE);
    c.SetContextState(S::csZWriteOn);
    EXPECT_EQ(Int(GL_DEPTH_WRITEMASK), GL_TRUE);
    c.SetContextState(S::csAlphaBlendOn);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(c.AlphaBlendEnabled());
    c.SetContextState(S::csAlphaBlendOff);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(c.AlphaBlendEnabled());
    c.SetContextState(S::csStencilOn);
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    c.SetContextState(S::csStencilOff);
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    c.SetContextState(S::csColorWriteOff);
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_FALSE(mask[0] || mask[1] || mask[2] || mask[3]);
    c.SetContextState(S::csColorWriteOn);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
    c.SetContextState(S::csScissorOn);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    c.SetContextState(S::csScissorOff);
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    c.SetContextState(S::csFrontFace);
    EXPECT_EQ(Int(GL_FRONT_FACE), GL_CW);
    EXPECT_EQ(Int(GL_CULL_FACE_MODE), GL_BACK);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    c.SetContextState(S::csBackFace);
    // The state names the face that stays visible, so GL gets the other one to cull: back for
    // csFrontFace, front for csBackFace.
    EXPECT_EQ(Int(GL_CULL_FACE_MODE), GL_FRONT);
    c.SetContextState(S::csAllFace);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    c.SetContextState(S::cs3DScene);

    fmx::LogCapture log;
    // An error that is already pending makes the next state change fail, since the change is
    // followed by a GL error check. 1280 in the message is GL_INVALID_ENUM.
    fmx::InjectGLError(GL_INVALID_ENUM);
    EXPECT_THROW(c.SetContextState(S::cs2DScene), fmx::EContext3DException);
    EXPECT_TRUE(log.Contains("error in context method \"DoSetContextState\" (error = 1280)"));
}

TEST_F(ContextTest, StencilOperationsAndFunctions) {
    TTestContext c;
    c.SetStencilOp(fmx::TStencilOp::Zero, fmx::TStencilOp::Increase, fmx::TStencilOp::Invert);
    EXPECT_EQ(Int(GL_STENCIL_FAIL), GL_ZERO);
    EXPECT_EQ(Int(GL_STENCIL_PASS_DEPTH_FAIL), GL_INCR);
    EXPECT_EQ(Int(GL_STENCIL_PASS_DEPTH_PASS), GL_INVERT);
    c.SetStencilFunc(fmx::TStencilFunc::NotEqual, 3, 0x0F);
    EXPECT_EQ(Int(GL_STENCIL_FUNC), GL_NOTEQUAL);
    EXPECT_EQ(Int(GL_STENCIL_REF), 3);
    EXPECT_EQ(Int(GL_STENCIL_VALUE_MASK), 0x0F);
    fmx::InjectGLError(GL_INVALID_VALUE);
    try {
        c.SetStencilFunc(fmx::TStencilFunc::Always, 0, 0xFF);
        FAIL();
    } catch (const fmx::EContext3DException &e) {
        EXPECT_NE(std::string(e.what()).find("DoSetStencilFunc"), std::string::npos);
    }

    // The first three operations are for front faces and the next three for back faces, each in
    // the order stencil fail, depth fail, pass. The undefined value 99 ends up as GL_KEEP, and
    // 0xF0 is the write mask.
    c.SetTwoSidedRendering(TStencilOpEx::IncreaseWrap, TStencilOpEx::Keep, TStencilOpEx::Replace,
                           TStencilOpEx::DecreaseWrap, TStencilOpEx::Zero, static_cast<TStencilOpEx>(99),
                           0xF0, 0x0F);
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST_TWO_SIDE_EXT));
    EXPECT_EQ(Int(GL_ACTIVE_STENCIL_FACE_EXT), GL_FRONT);
    EXPECT_EQ(Int(GL_STENCIL_FAIL), GL_INCR_WRAP);
    EXPECT_EQ(Int(GL_STENCIL_PASS_DEPTH_PASS), GL_REPLACE);
    EXPECT_EQ(Int(GL_STENCIL_WRITEMASK), 0xF0);
    // The stencil queries answer for the active face, so the back face is selected to read its
    // operations. Front and one-sided stencil are put back afterwards, as this state belongs to
    // the GL context.
    glActiveStencilFaceEXT(GL_BACK);
    EXPECT_EQ(Int(GL_STENCIL_FAIL), GL_DECR_WRAP);
    EXPECT_EQ(Int(GL_STENCIL_PASS_DEPTH_FAIL), GL_ZERO);
    EXPECT_EQ(Int(GL_STENCIL_PASS_DEPTH_PASS), GL_KEEP);
    glActiveStencilFaceEXT(GL_FRONT);
    glDisable(GL_STENCIL_TEST_TWO_SIDE_EXT);
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ContextTest, PolygonOffsetAndSmoothing) {
    TTestContext c;
    c.SetPolygonOffsetFill(TPolygonOffsetFill::pofOffsetFillOn, 2.0f, 3.0f);
    EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
    GLfloat factor = 0, units = 0;
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
    EXPECT_EQ(factor, 2.0f);
    EXPECT_EQ(units, 3.0f);
    c.SetPolygonOffsetFill(TPolygonOffsetFill::pofOffsetFillOff, 0, 0);
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));

    // The setting is a bit set, one bit for each TSmoothTarget at its enumerator's position, so
    // 0b111 below stands for points, lines and polygons together.
    c.SetSmoothMode(TSmoothSetting{1u << static_cast<int>(TSmoothTarget::stLines)});
    EXPECT_FALSE(glIsEnabled(GL_POINT_SMOOTH));
    EXPECT_TRUE(glIsEnabled(GL_LINE_SMOOTH));
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_SMOOTH));
    c.SetSmoothMode(TSmoothSetting::Create());
    EXPECT_TRUE(glIsEnabled(GL_POINT_SMOOTH) && glIsEnabled(GL_POLYGON_SMOOTH));
    EXPECT_EQ(c.SmoothTargets().Targets, 0b111);
    c.SetSmoothMode(TSmoothSetting{});
}

TEST_F(ContextTest, BlendingSlotsFollowTheDrawBufferLimit) {
    TTestContext c;
    const int n = TCustomContextOpenGL::MaxDrawBuffersLimit();
    // The limit was read from GL by ContextTest::SetUp. The loops and index checks below are
    // written for eight slots, so another number has to stop the test.
    ASSERT_EQ(n, 8) << "llvmpipe offers eight draw buffers";
    // The first GetBlendings of the process applies the default blending to slot 0; another framework
    // context on the same GL context sees it, as GL does.
    auto blendings = c.GetBlendings();
    EXPECT_EQ(blendings[0], TBlendSetting::CreateForFMX());
    EXPECT_TRUE(glIsEnabledi(GL_BLEND, 0));
    TTestContext other;
    EXPECT_EQ(other.GetBlendings()[0], TBlendSetting::CreateForFMX());

    // Even slots are enabled and odd ones not, and the four factors all differ, so a value written
    // to a wrong slot or as a wrong factor would show.
    std::array<TBlendSetting, 32> values;
    for (int i = 0; i < 32; ++i)
        values[static_cast<size_t>(i)] =
            TBlendSetting::Create(i % 2 == 0, TBlendEquationFunc::befSubtract, TBlendFactor::bfSrcAlpha,
                                  TBlendFactor::bfDstColor, TBlendFactor::bfZero, TBlendFactor::bfOne);
    c.SetBlendings(values);
    for (GLuint i = 0; i < 8; ++i) {
        EXPECT_EQ(static_cast<bool>(glIsEnabledi(GL_BLEND, i)), i % 2 == 0) << i;
        if (i % 2 == 0) {
            EXPECT_EQ(IntAt(GL_BLEND_EQUATION_RGB, i), GL_FUNC_SUBTRACT);
            EXPECT_EQ(IntAt(GL_BLEND_SRC_RGB, i), GL_SRC_ALPHA);
            EXPECT_EQ(IntAt(GL_BLEND_DST_RGB, i), GL_DST_COLOR);
            EXPECT_EQ(IntAt(GL_BLEND_SRC_ALPHA, i), GL_ZERO);
            EXPECT_EQ(IntAt(GL_BLEND_DST_ALPHA, i), GL_ONE);
        }
    }
    EXPECT_EQ(c.GetBlendingByIndex(2), values[2]);
    // Eight slots mean indices 0 to 7. Slots 8 and 12 come back as disabled, although values holds
    // an enabled setting for both.
    EXPECT_EQ(c.GetBlendingByIndex(8), TBlendSetting::Create(false));
    EXPECT_EQ(c.GetBlendings()[12], TBlendSetting::Create(false));
    c.SetBlendingByIndex(40, values[0]); // ignored

    c.SetGlobalBlending(TBlendSetting::Create(false, TBlendEquationFunc::befMax, TBlendFactor::bfOne,
                                              TBlendFactor::bfSrcColor));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(Int(GL_BLEND_EQUATION_RGB), GL_MAX);
    EXPECT_EQ(Int(GL_BLEND_DST_RGB), GL_SRC_COLOR);
    // GetGlobalBlending answers with the framework's blending and not with the setting just made,
    // so it cannot be used to read back what GL has.
    EXPECT_EQ(c.GetGlobalBlending(), TBlendSetting::CreateForFMX());

    c.EnableBlendingBuffers();
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(Int(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_COLOR);
    EXPECT_EQ(c.GetBlendingByIndex(7), TBlendSetting::Create(true));
    c.DisableBlendingBuffers();
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    for (GLuint i = 0; i < 8; ++i)
        EXPECT_FALSE(glIsEnabledi(GL_BLEND, i));
}

// Two framework contexts drawing on one GL context, as a pass's context beside the viewport's: each sees
// what the other set, and within a frame a change is sent to GL unless GL already has it.
TEST_F(ContextTest, FrameworkContextsOnOneGLContextShareOneRecordOfItsState) {
    TTestContext a, b;
    using S = fmx::TContextState;
    const TBlendSetting additive = TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfSrcAlpha,
                                                         TBlendFactor::bfOne, TBlendFactor::bfOne, TBlendFactor::bfZero);
    // Changes are held back as already known only within a frame, so the stencil check further
    // down needs the scene open until EndScene.
    ASSERT_TRUE(a.BeginScene());
    // Each state set through one context and then its opposite through the other: GL ends with the second.
    const struct {
        // On is the state of Cap after Second. In each row First gives the opposite, which the
        // check after the third change relies on.
        S First, Second;
        GLenum Cap;
        bool On;
    } flips[] = {{S::csZTestOff, S::csZTestOn, GL_DEPTH_TEST, true},
                 {S::csZTestOn, S::csZTestOff, GL_DEPTH_TEST, false},
                 {S::csAlphaBlendOn, S::csAlphaBlendOff, GL_BLEND, false},
                 {S::csScissorOff, S::csScissorOn, GL_SCISSOR_TEST, true},
                 {S::csAllFace, S::csFrontFace, GL_CULL_FACE, true}};
    for (const auto &f : flips) {
        SCOPED_TRACE(static_cast<int>(f.Second));
        a.SetContextState(f.First);
        b.SetContextState(f.Second);
        EXPECT_EQ(static_cast<bool>(glIsEnabled(f.Cap)), f.On);
        // Back through the first: its own last change is no longer what GL has.
        a.SetContextState(f.First);
        // With a record per framework context, the first one would believe its earlier value still
        // held and skip the third change; one shared record sees that the second context overwrote
        // it.
        EXPECT_EQ(static_cast<bool>(glIsEnabled(f.Cap)), !f.On);
    }
    // The depth write mask is no glEnable switch and so cannot go into the table; the same
    // back-and-forth is done for it by hand.
    a.SetContextState(S::csZWriteOff);
    b.SetContextState(S::csZWriteOn);
    a.SetContextState(S::csZWriteOff);
    EXPECT_EQ(Int(GL_DEPTH_WRITEMASK), GL_FALSE);

    a.SetBlendingByIndex(1, additive);
    EXPECT_EQ(b.GetBlendingByIndex(1), additive);
    b.DisableBlendingBuffers();
    EXPECT_FALSE(a.GetBlendingByIndex(1).Enabled);
    a.SetBlendingByIndex(1, additive);
    EXPECT_TRUE(glIsEnabledi(GL_BLEND, 1));
    EXPECT_EQ(IntAt(GL_BLEND_SRC_RGB, 1), GL_SRC_ALPHA);
    EXPECT_EQ(IntAt(GL_BLEND_DST_ALPHA, 1), GL_ZERO);

    // A change GL already has is not sent again: GL changed behind the framework's back stays so until the
    // record is told to forget.
    b.SetContextState(S::csStencilOn);
    glDisable(GL_STENCIL_TEST);
    a.SetContextState(S::csStencilOn);
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    // Code that changes GL directly has to call this afterwards: it drops what the record holds,
    // so the next change is sent whatever the record held before.
    TGLStateRecord::Current().Forget();
    a.SetContextState(S::csStencilOn);
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    a.SetContextState(S::csStencilOff);
    b.DisableBlendingBuffers();
    a.EndScene();
}

// The current context is kept per thread and asked again once a context is made current or released: a
// thread with none current sees none while another has one, a release through the framework reads as none
// (and no GL error is read from no context), and a change noted on another thread leaves this one's answer.
TEST_F(ContextTest, TheCurrentContextIsKeptPerThreadUntilAContextIsMadeCurrent) {
    TTestContext c;
    const EGLContext ours = eglGetCurrentContext();
    const EGLDisplay display = eglGetCurrentDisplay();
    ASSERT_NE(ours, EGL_NO_CONTEXT);
    EXPECT_EQ(fmx::CurrentEGLContext(), ours);
    // It starts as this thread's context, so EGL_NO_CONTEXT can only have been written by the new
    // thread; the join orders that write before the check.
    EGLContext elsewhere = ours;
    std::thread([&] { elsewhere = fmx::CurrentEGLContext(); }).join();
    EXPECT_EQ(elsewhere, EGL_NO_CONTEXT);
    EXPECT_EQ(fmx::CurrentEGLContext(), ours);

    // Released through the framework's wrapper, which has the kept answer asked again; a bare
    // eglMakeCurrent would go unnoticed by it.
    ASSERT_TRUE(fmx::MakeEGLContextCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    EXPECT_EQ(fmx::CurrentEGLContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_NO_ERROR));
    TCustomContextWindows::SharedContext()->SetCurrentContext();
    EXPECT_EQ(fmx::CurrentEGLContext(), ours);
    // The record of the context made current again still turns framework states into GL states.
    c.SetContextState(fmx::TContextState::csZTestOff);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    c.SetContextState(fmx::TContextState::csZTestOn);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));

    std::thread([] { fmx::NoteCurrentContextChange(); }).join();
    EXPECT_EQ(fmx::CurrentEGLContext(), ours);
}

TEST_F(ContextTest, ClipPlanesAreClampedData) {
    TTestContext c;
    // Eight planes, indices 0 to 7: 12 is clamped to 7 and -3 to 0. Reads are clamped the same
    // way, so asking about -3 below means plane 0, which the call with -1 deactivated.
    c.ActivateClipPlane(12, TPlaneF::Create(0, 1, 0, 2));
    EXPECT_TRUE(c.IsClippingPlaneActive(7));
    EXPECT_EQ(c.GetClippingPlane(7).Plane, TPlaneF::Create(0, 1, 0, 2));
    c.ActivateClipPlane(-3, TPlaneF::Create(1, 0, 0, 0));
    EXPECT_TRUE(c.IsClippingPlaneActive(0));
    c.DeactivateClipPlane(-1);
    EXPECT_FALSE(c.IsClippingPlaneActive(-3));
    // Deactivating also resets the stored plane; the earlier (1, 0, 0, 0) is gone.
    EXPECT_EQ(c.GetClippingPlane(0).Plane, TPlaneF{});
}

TEST_F(ContextTest, ClearsReadBack) {
    TTestContext c;
    auto pixel = [] {
        std::array<uint8_t, 4> p{};
        glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    };
    auto depthAndStencil = [](float &depth, GLuint &stencil) {
        glReadPixels(3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        glReadPixels(3, 3, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_INT, &stencil);
    };
    glDepthMask(GL_FALSE);
    glStencilMask(0x0C); // a mask an earlier draw left narrowed must not keep bits from being cleared
    // Green and alpha are masked off, so the 0x66 and 0xFF expected below need a clear that opens
    // the masks itself. Stencil 5 through 0x0C would write bit 2 alone.
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    c.Clear(fmx::TClearTarget::Color | fmx::TClearTarget::Depth | fmx::TClearTarget::Stencil, 0xFF336699,
            0.25f, 5);
    // The clear colour is ARGB and the read is RGBA, so 0xFF336699 comes back as 33 66 99 FF.
    EXPECT_EQ(pixel(), (std::array<uint8_t, 4>{0x33, 0x66, 0x99, 0xFF}));
    float depth = 0;
    GLuint stencil = 0;
    depthAndStencil(depth, stencil);
    // The fixture's depth is 24-bit fixed point: 0.25 * 16777215 is 4194303.75, which is no whole
    // step, so the value read back is slightly off 0.25.
    EXPECT_NEAR(depth, 0.25f, 1e-6);
    EXPECT_EQ(stencil, 5u);
    EXPECT_EQ(Int(GL_DEPTH_WRITEMASK), GL_FALSE) << "the saved depth write mask comes back";
    EXPECT_EQ(Int(GL_STENCIL_WRITEMASK), 0x0C) << "the saved stencil write mask comes back";
    GLboolean colorMask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
    EXPECT_EQ((std::array<GLboolean, 4>{colorMask[0], colorMask[1], colorMask[2], colorMask[3]}),
              (std::array<GLboolean, 4>{GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE}))
        << "the saved colour write mask comes back";
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    c.ClearEx(RenderTargetBit(TRenderTarget::Color_1), 0xFF000000, 1.0f, 0); // an empty mask
    EXPECT_EQ(pixel(), (std::array<uint8_t, 4>{0x33, 0x66, 0x99, 0xFF}));
    c.ClearEx(RenderTargetBit(TRenderTarget::Color_0) | RenderTargetBit(TRenderTarget::Depth), 0x80FF0000,
              0.5f, 0);
    EXPECT_EQ(pixel(), (std::array<uint8_t, 4>{0xFF, 0, 0, 0x80}));
    depthAndStencil(depth, stencil);
    EXPECT_NEAR(depth, 0.5f, 1e-6);
    // Stencil was not among the targets, so the 0 passed with this clear is ignored and the 5
    // stays.
    EXPECT_EQ(stencil, 5u);

    // Without a depth-stencil buffer of its own, a context clears colour only.
    TTestContext flat(16, 16, false);
    flat.Clear(fmx::TClearTarget::Color | fmx::TClearTarget::Depth, 0xFF00FF00, 1.0f, 0);
    depthAndStencil(depth, stencil);
    // The shared framebuffer does have depth; the third constructor argument alone keeps the Depth
    // target out of this clear, so 0.5 survives while colour turns green.
    EXPECT_NEAR(depth, 0.5f, 1e-6);
    EXPECT_EQ(pixel(), (std::array<uint8_t, 4>{0, 0xFF, 0, 0xFF}));
    glDepthMask(GL_TRUE);

    fmx::InjectGLError(GL_OUT_OF_MEMORY);
    try {
        c.ClearEx(RenderTargetBit(TRenderTarget::Color_0), 0, 1.0f, 0);
        FAIL();
    } catch (const fmx::EContext3DException &e) {
        EXPECT_STREQ(e.what(), "error in context method \"DoClearEx\" (error = 1285)");
    }
    fmx::InjectGLError(GL_OUT_OF_MEMORY);
    try {
        c.Clear(fmx::TClearTarget::Color, 0, 1.0f, 0);
        FAIL();
    } catch (const fmx::EContext3DException &e) {
        EXPECT_NE(std::string(e.what()).find("DoClear (Error = 1285)"), std::string::npos);
    }
}

TEST_F(ContextTest, FixedFunctionHelpers) {
    TTestContext c;
    c.ClearEx(RenderTargetBit(TRenderTarget::Color_0), 0xFF000000, 1.0f, 0);
    // The rectangles are meant to go through fixed function: a program left in use, the depth test
    // or face culling could change or drop them.
    glUseProgram(0);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    c.DrawScreenRectangle(fmx::TAlphaColorF(1.0f, 0.0f, 0.0f, 1.0f));
    std::array<uint8_t, 4> p{};
    glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    EXPECT_EQ(p, (std::array<uint8_t, 4>{0xFF, 0, 0, 0xFF})) << "red stays red";
    c.DrawScreenRectangle(fmx::TAlphaColor(0xFF0000FF));
    glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    EXPECT_EQ(p, (std::array<uint8_t, 4>{0, 0, 0xFF, 0xFF}));

    const std::array<float, 4> grey{0.5f, 0.5f, 0.5f, 1.0f};
    c.ClearBufferFloat(0, grey);
    glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    EXPECT_NEAR(p[0], 128, 1);

    // Padded rows of 4-byte pixels keep alignment 4 with a row length; anything else packs tightly.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    // Width 10 at 4 bytes a pixel needs 40 bytes, but the pitch is 48, so the row length in pixels
    // is 48 / 4 = 12. With a pitch of 40 below nothing is padded, and the rows are packed tightly
    // with row length 0.
    c.SetPixelState(10, 1, 0, 4, 48);
    EXPECT_EQ(Int(GL_UNPACK_ALIGNMENT), 4);
    EXPECT_EQ(Int(GL_UNPACK_ROW_LENGTH), 12);
    c.UnsetPixelState();
    // The alignment of 8 set beforehand is neither 4 nor 1, so its return shows that
    // UnsetPixelState restores the saved value rather than a fixed one.
    EXPECT_EQ(Int(GL_UNPACK_ALIGNMENT), 8);
    c.SetPixelState(10, 1, 0, 4, 40);
    EXPECT_EQ(Int(GL_UNPACK_ALIGNMENT), 1);
    EXPECT_EQ(Int(GL_UNPACK_ROW_LENGTH), 0);
    c.UnsetPixelState();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

    c.SetPointSprites(true);
    EXPECT_TRUE(glIsEnabled(GL_VERTEX_PROGRAM_POINT_SIZE));
    GLfloat threshold = 0;
    glGetFloatv(GL_POINT_FADE_THRESHOLD_SIZE, &threshold);
    EXPECT_EQ(threshold, 5.0f);
    EXPECT_EQ(Int(GL_POINT_SPRITE_COORD_ORIGIN), GL_UPPER_LEFT);
    c.SetPointSprites(false);
    c.SetMemoryBarrierBit();
    c.FetchMemoryBarrierBit();
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ContextTest, OrthoBracketAndPointSpriteTextures) {
    TTestContext c;
    // Top above bottom in the arguments: a top of 0 and a bottom of 2 flip Y.
    auto projection = [] {
        std::array<GLfloat, 16> m{};
        glGetFloatv(GL_PROJECTION_MATRIX, m.data());
        return m;
    };
    // Column-major, from left 0, top 0, right 4, bottom 2, near -1, far 1. The scales are 2 / 4 =
    // 0.5, 2 / (0 - 2) = -1 and -2 / 2 = -1; the offsets are -(4 + 0) / 4 = -1 in x and -(0 + 2) /
    // (0 - 2) = 1 in y.
    const std::array<GLfloat, 16> expected{0.5f, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, -1, 1, 0, 1};
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    c.BeginOrtho(0, 0, 4, 2, -1, 1);
    EXPECT_EQ(projection(), expected);
    glLoadIdentity();
    c.BeginOrtho(TOrthographicData::Create(0, 0, 4, 2, -1, 1));
    c.EndOrtho();
    // EndOrtho leaves the projection as BeginOrtho made it, so the caller has to put the old
    // matrix back, here with the push above and the pop below.
    EXPECT_EQ(projection(), expected);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The mode is written to the texture bound at the call, so it must be bound first. A new
    // texture starts with linear filters, mipmapped when minifying, and GL_REPEAT, so the four
    // values below come from the call.
    c.SetPointSpriteTextureMode();
    auto param = [](GLenum name) {
        GLint v = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
        return v;
    };
    EXPECT_EQ(param(GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(param(GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    EXPECT_EQ(param(GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(param(GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    GLint replace = 0;
    glGetTexEnviv(GL_POINT_SPRITE, GL_COORD_REPLACE, &replace);
    EXPECT_EQ(replace, 1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ContextTest, StencilOperationAndGlobalBlendingFailures) {
    TTestContext c;
    fmx::InjectGLError(GL_INVALID_ENUM);
    try {
        c.SetStencilOp(fmx::TStencilOp::Keep, fmx::TStencilOp::Keep, fmx::TStencilOp::Keep);
        FAIL();
    } catch (const fmx::EContext3DException &e) {
        EXPECT_NE(std::string(e.what()).find("DoSetStencilOp"), std::string::npos) << e.what();
    }

    // A failed global blending is only logged, with the GL values it tried.
    fmx::LogCapture log;
    fmx::InjectGLError(GL_INVALID_ENUM);
    EXPECT_NO_THROW(c.SetGlobalBlending(TBlendSetting::CreateForFMX()));
    // The text lists both equations, then source > destination for colour and for alpha: 32774 is
    // GL_FUNC_ADD, 1 is GL_ONE, 771 is GL_ONE_MINUS_SRC_ALPHA, and 1280 is the injected
    // GL_INVALID_ENUM.
    EXPECT_TRUE(log.Contains("(TCustomContextOpenGL.SetGlobalBlending failed: 32774, 32774: 1 > 771, "
                             "1 > 771 (Error = 1280)"))
        << (log.Lines().empty() ? std::string("no log line") : log.Lines().back());
    // The values reached GL before the error was read, so the failure undoes nothing.
    EXPECT_EQ(Int(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_ALPHA);
    // Turns blending off again in each slot, since it is GL context state and would stay on for
    // the next test.
    c.DisableBlendingBuffers();
}

} // namespace
} // namespace velmora::test
