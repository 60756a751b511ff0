// The shut-down flag lasts for the whole process, so it has a test program of its own.
#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.Module.h"
#include "platform/fmx/core/Log.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(ContextShutdown, DestroyingAnyContextStopsSharedContextCreationForGood) {
    InitializeContextModule();
    ASSERT_TRUE(TContextOpenGLWindowsClass::Instance().Valid());
    EXPECT_FALSE(TCustomContextWindows::Shutdown());
    EXPECT_EQ(TCustomContextWindows::SharedContextEntries(), 1);
    {
        auto window =
            TContextOpenGLWindowsClass::Instance().CreateFromWindow(0, 8, 8, fmx::TMultisample::None, true);
    }
    EXPECT_TRUE(TCustomContextWindows::Shutdown());

    fmx::LogCapture log;
    UnregisterContextClasses();
    EXPECT_EQ(log.Lines().front(), "Unregistering Velmora3D TContextOpenGLWindows context...");
    EXPECT_EQ(log.Lines().back(), "Velmora3D TContextOpenGLWindows context unregistered");
    EXPECT_EQ(TCustomContextWindows::SharedContext(), nullptr);
    EXPECT_EQ(TCustomContextWindows::SharedContextEntries(), 1) << "the freed entry stays, empty";
    // Still registered, but no shared context is made again.
    EXPECT_EQ(fmx::TContextManager::DefaultContextClass(), &TContextOpenGLWindowsClass::Instance());
    TCustomContextWindows::CreateSharedContext();
    EXPECT_EQ(TCustomContextWindows::SharedContext(), nullptr);
    EXPECT_FALSE(TContextOpenGLWindowsClass::Instance().Valid());
    EXPECT_FALSE(TContextOpenGLWindowsClass::Instance().IsContextAvailable());
    // A texture context on an invalid environment refuses to be made.
    fmx::TTexture texture;
    texture.SetSize(4, 4);
    try {
        fmx::TContextManager::CreateFromTexture(&texture, fmx::TMultisample::None, true);
        FAIL();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "TCustomContextOpenGL.CreateFromTexture failed - invalid context");
    }
    TCustomContextWindows::ClearSharedContexts();
    EXPECT_EQ(TCustomContextWindows::SharedContextEntries(), 0);
}

} // namespace
} // namespace velmora
