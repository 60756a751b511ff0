// The context core on real GL: the scene bracket's nesting with the canvas lock, the saved viewport,
// limits and information queries.
#include "TestContext.h"

#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/GLErrors.h"

#include <thread>

namespace velmora::test {
namespace {

// Takes a TTestContext through nested and failing scene brackets, then through its driver queries
// and its projection maths. BeginSceneCount follows the nesting depth of one context,
// GlobalBeginSceneCount belongs to the process, and BeginCalls and EndCalls count how often the
// hooks ran. Failures are provoked in two ways: clearing FValid before a call, or leaving a GL
// error pending with InjectGLError so that the next check finds it. Because the global count and
// the canvas lock outlive a context, a bracket left open in one test would disturb the tests after
// it.
TEST_F(ContextTest, NestedSceneBracketsReachTheHooksOnce) {
    TTestContext context(8, 4);
    // The width of 3 differs from the context's 8, so the read inside the scene proves that the
    // begin set a viewport of its own.
    glViewport(1, 2, 3, 4);
    ASSERT_TRUE(context.BeginSceneRendering());
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 8);
    EXPECT_EQ(viewport[3], 4);
    EXPECT_TRUE(context.BeginSceneRendering());
    EXPECT_EQ(context.BeginCalls, 1);
    EXPECT_EQ(context.BeginSceneCount(), 2);
    // The inner begin raises only the context's own depth; the process-wide count goes up once for
    // the outer bracket.
    EXPECT_EQ(fmx::TContext3D::GlobalBeginSceneCount(), 1);
    context.EndSceneRendering();
    // The inner end just lowers the depth from 2 to 1. The hook waits for the end that brings it
    // to 0.
    EXPECT_EQ(context.EndCalls, 0);
    context.EndSceneRendering();
    EXPECT_EQ(context.EndCalls, 1);
    EXPECT_EQ(context.BeginSceneCount(), 0);
    EXPECT_EQ(fmx::TContext3D::GlobalBeginSceneCount(), 0);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 1);
    EXPECT_EQ(viewport[3], 4);
    // The canvas lock is free again: another thread can take it.
    bool taken = false;
    // The probe needs its own thread, because a lock that its owner may take again would let this
    // thread through even while held. If the scene had kept the lock, join would never return, so
    // a failure here shows as a hang.
    std::thread([&] {
        fmx::TCanvasLock::Lock();
        taken = true;
        fmx::TCanvasLock::Unlock();
    }).join();
    EXPECT_TRUE(taken);
}

TEST_F(ContextTest, FailedBeginReleasesTheLockAndRaisedErrorsCarryTheClass) {
    TTestContext invalid;
    invalid.FValid = false;
    // An invalid context makes the begin return false without throwing, and no end may follow it,
    // since the depth stays 0.
    EXPECT_FALSE(invalid.BeginSceneRendering());
    EXPECT_EQ(invalid.BeginSceneCount(), 0);
    bool taken = false;
    std::thread([&] {
        fmx::TCanvasLock::Lock();
        taken = true;
        fmx::TCanvasLock::Unlock();
    }).join();
    EXPECT_TRUE(taken);

    TTestContext context;
    fmx::LogCapture log;
    // The error has to be pending before the begin, which finds it and throws. GL_INVALID_VALUE is
    // 0x0501, hence the 1281 that closes the message.
    fmx::InjectGLError(GL_INVALID_VALUE);
    try {
        context.BeginSceneRendering();
        FAIL();
    } catch (const fmx::EContext3DException &e) {
        EXPECT_STREQ(e.what(), "cannot begin rendering scene for TTestContext: 1281");
    }
    EXPECT_TRUE(log.Contains("[Context Exception]: cannot begin rendering scene for TTestContext: 1281"));
    EXPECT_EQ(context.BeginSceneCount(), 0);
    // The base hook never ran, so the process-wide count is untouched.
    EXPECT_EQ(fmx::TContext3D::GlobalBeginSceneCount(), 0);
}

TEST_F(ContextTest, FailedEndStillClosesTheScene) {
    TTestContext context;
    ASSERT_TRUE(context.BeginSceneRendering());
    // Injected only after the begin has succeeded; any earlier and the begin would raise it
    // instead of the end.
    fmx::InjectGLError(GL_INVALID_VALUE);
    try {
        context.EndSceneRendering();
        FAIL();
    } catch (const fmx::EContext3DException &e) {
        EXPECT_STREQ(e.what(), "cannot end rendering scene for TTestContext: 1281");
    }
    // The depth drops to 0 although the end threw, so a caller that catches the exception must not
    // end the scene again.
    EXPECT_EQ(context.BeginSceneCount(), 0);
    EXPECT_EQ(fmx::TContext3D::GlobalBeginSceneCount(), 0);
    // The next bracket reaches both hooks again.
    ASSERT_TRUE(context.BeginSceneRendering());
    context.EndSceneRendering();
    EXPECT_EQ(context.BeginCalls, 2);
    // Two end calls for two brackets: the end that threw had reached its hook as well.
    EXPECT_EQ(context.EndCalls, 2);
    EXPECT_EQ(fmx::TContext3D::GlobalBeginSceneCount(), 0);
}

TEST_F(ContextTest, LimitsAndInformation) {
    TTestContext context;
    // The name checks tie this test to a Mesa driver with a compatibility profile. The limits
    // below are lower bounds, since the real values vary between drivers.
    EXPECT_NE(context.GetVendorName().find("Mesa"), std::string::npos);
    EXPECT_NE(context.GetVersion().find("Compatibility Profile"), std::string::npos);
    EXPECT_FALSE(context.GetRendererName().empty());
    EXPECT_NE(context.GetExtensionString().find("GL_ARB_"), std::string::npos);
    EXPECT_GE(context.MaxTextureSize(), 2048);
    EXPECT_GE(context.TextureUnitCount(), 16);
    EXPECT_GE(context.MaxDrawBuffers(), 8);
    EXPECT_GE(context.MaxUniformBlockSize(), 16384);
    EXPECT_GE(context.MaxVertexShaderUniformBlocks(), 12);
    EXPECT_EQ(context.GetIndexBufferSupport(), fmx::TIndexBufferSupport::Int32);
    EXPECT_EQ(context.PixelFormat(), fmx::TPixelFormat::BGRA);
    context.FValid = false;
    // The same query gave at least 2048 a moment ago. With FValid cleared it answers 0, so callers
    // must be ready for a zero limit.
    EXPECT_EQ(context.MaxTextureSize(), 0);
    EXPECT_EQ(context.TextureUnitCount(), 0);

    EXPECT_EQ(TCustomContextOpenGL::GetOpenGLTextureByTextureIndex(5), static_cast<GLenum>(GL_TEXTURE5));
    EXPECT_EQ(TCustomContextOpenGL::GetOpenGLTextureByTextureIndex(31), static_cast<GLenum>(GL_TEXTURE31));
    // 32 is the first index past the range and -1 lies below it. Both fall back to the value that
    // index 0 gives, so the result alone does not reveal a bad index.
    for (int i : {0, 32, -1})
        EXPECT_EQ(TCustomContextOpenGL::GetOpenGLTextureByTextureIndex(i), static_cast<GLenum>(GL_TEXTURE0));

    fmx::InjectGLError(GL_INVALID_OPERATION);
    EXPECT_TRUE(TCustomContextOpenGL::GLHasAnyErrors());
    // The first query consumed the pending error, so asking twice gives two different answers.
    EXPECT_FALSE(TCustomContextOpenGL::GLHasAnyErrors());
}

TEST_F(ContextTest, ProjectionAndPicking) {
    TTestContext context(100, 100);
    const auto projection = fmx::TMatrix3D::CreatePerspectiveFovRH(0.8f, 1.0f, 1.0f, 100.0f);
    context.SetProjectionMatrix(projection);
    // Setting a projection by hand switches the automatic recalculation off, so the matrix above
    // stays in force for the picks below.
    EXPECT_FALSE(context.AutoRecalcProjectionMatrix());
    context.SetCameraMatrix(fmx::TMatrix3D::CreateLookAtRH({0, 0, 10}, {0, 0, 0}, {0, 1, 0}));
    fmx::TVector3D pos, dir;
    // Pixel (50, 50) is the centre of the 100 by 100 context, so the ray is the camera's axis: it
    // starts at the eye, (0, 0, 10), and runs along -Z.
    context.Pick(50, 50, fmx::TProjection::Camera, pos, dir);
    EXPECT_NEAR(pos.Z, 10.0f, 1e-4);
    EXPECT_NEAR(dir.X, 0.0f, 1e-4);
    EXPECT_NEAR(dir.Z, -1.0f, 1e-4);
    // origin + direction * |origin| lands on the origin of the world here.
    const auto world = context.ScreenToWorld({50, 50}, fmx::TProjection::Camera);
    // The ray origin has length 10, so Z is 10 + (-1 * 10) = 0. This works only because the camera
    // looks straight at the world's origin.
    EXPECT_NEAR(world.Z, 0.0f, 1e-3);
    // And back: the world's origin shows at the centre, between the near and the far plane.
    const fmx::TPoint3D screen = context.WorldToScreen(fmx::TProjection::Camera, {0, 0, 0});
    EXPECT_NEAR(screen.X, 50.0f, 1e-3);
    EXPECT_NEAR(screen.Y, 50.0f, 1e-3);
    EXPECT_GT(screen.Z, 0.0f);
    EXPECT_LT(screen.Z, 1.0f);
    // With the Screen projection X and Y pass through unchanged, without camera or perspective,
    // which is why they are compared exactly.
    const fmx::TPoint3D flat = context.WorldToScreen(fmx::TProjection::Screen, {3, 4, 5});
    EXPECT_EQ(flat.X, 3.0f);
    EXPECT_EQ(flat.Y, 4.0f);
}

} // namespace
} // namespace velmora::test
