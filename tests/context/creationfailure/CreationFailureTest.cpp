// A shared context whose creation failed stays failed for the whole process, so this has a test program
// of its own. The driver is made to refuse the versioned context by capping the GL version it offers.
#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.Module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace velmora {
namespace {

TEST(ContextCreationFailure, AFailedCreationIsReportedOnceAndLeavesNoValidContext) {
    // Read by the driver when the display opens, which has not happened yet in this process.
    ASSERT_EQ(setenv("MESA_GL_VERSION_OVERRIDE", "3.0", 1), 0);
    InitializeContextModule();
    try {
        TContextOpenGLWindowsClass::Instance().Valid();
        FAIL() << "the refused context must be reported";
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(),
                     "Failed to initialize context: Could not create the desired OpenGL rendering context!");
    }
    // The half-made object stays and is not retried, but nobody may take it for a working context.
    EXPECT_NE(TCustomContextWindows::SharedContext(), nullptr);
    EXPECT_EQ(TCustomContextWindows::SharedContextEntries(), 1);
    EXPECT_FALSE(TContextOpenGLWindowsClass::Instance().Valid());
    EXPECT_EQ(TCustomContextWindows::SharedContextEntries(), 1) << "no second attempt";
    EXPECT_FALSE(TContextOpenGLWindowsClass::Instance().IsContextAvailable());
    fmx::TTexture texture;
    texture.SetSize(4, 4);
    try {
        fmx::TContextManager::CreateFromTexture(&texture, fmx::TMultisample::None, true);
        FAIL();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "TCustomContextOpenGL.CreateFromTexture failed - invalid context");
    }
    FinalizeContextModule();
    EXPECT_EQ(TCustomContextWindows::SharedContext(), nullptr);
}

} // namespace
} // namespace velmora
