// A GL context of the framework for tests: it draws into the test program's current Mesa context, so the
// core, the render states and the clears can be checked before the EGL context class exists.
#pragma once

#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "support/GLTest.h"

#include <epoxy/egl.h>

namespace velmora::test {

// A window context of the framework that counts its scene hooks and can pretend to be invalid.
class TTestContext : public TContextOpenGLWindows {
public:
    TTestContext(int width = 16, int height = 16, bool depthStencil = true)
        : TContextOpenGLWindows(0, width, height, fmx::TMultisample::None, depthStencil) {}

    std::string ClassName() const override { return "TTestContext"; }
    bool Valid() const override { return FValid && TContextOpenGLWindows::Valid(); }
    bool IsContextAvailable() const override { return FValid && TContextOpenGLWindows::IsContextAvailable(); }

    bool FValid = true;
    int BeginCalls = 0;
    int EndCalls = 0;
    using TCustomContextOpenGL::DoClear;

protected:
    void DoCreateBuffer() override {}
    void DoSetScissorRect(const fmx::TRect &r) override {
        glScissor(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    }
    bool DoBeginScene() override {
        ++BeginCalls;
        return TCustomContextOpenGL::DoBeginScene();
    }
    void DoEndScene() override {
        ++EndCalls;
        TCustomContextOpenGL::DoEndScene();
    }
};

// A GL test with a frame buffer of colour and depth-stencil bound, and the draw-buffer limit read.
class ContextTest : public GLTest {
protected:
    void SetUp() override;
    void TearDown() override;
    GLuint FFrameBuffer = 0, FColor = 0, FDepth = 0;
};

} // namespace velmora::test
