// A square offscreen render target with a GL context drawing into it, on the real Mesa context, for tests
// that draw and read the frame back.
#pragma once

#include "lib/context/Velmora.Context.GLES.h"
#include "platform/fmx/core/Component.h"
#include "platform/fmx/gfx/Bitmap.h"
#include "platform/fmx/gfx/Context3D.h"
#include "platform/fmx/gfx/Shader.h"
#include "platform/fmx/gfx/Texture.h"
#include "support/GLTest.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace velmora::test {

class TOffscreenContext {
public:
    // Call with the test context current (GLTest's SetUp); the context is null when it cannot be made.
    explicit TOffscreenContext(int size) : FSize(size) {
        FTarget.SetSize(size, size);
        FTarget.SetPixelFormat(fmx::TPixelFormat::BGRA);
        FTarget.SetStyle(static_cast<uint8_t>(fmx::TTextureStyle::RenderTarget));
        FContext = fmx::TContextManager::CreateFromTexture(&FTarget, fmx::TMultisample::None, true);
        GL = dynamic_cast<TCustomContextOpenGL *>(FContext.get());
    }
    // The programs linked for the context go with it.
    ~TOffscreenContext() {
        FContext.reset();
        TCustomContextOpenGL::DestroyPrograms();
    }

    // One scene: colour and depth cleared to `clear`, `draw` run, the frame read back. A failing draw still
    // closes the scene.
    std::unique_ptr<fmx::TBitmap> Frame(fmx::TAlphaColor clear, const std::function<void()> &draw) {
        auto frame = std::make_unique<fmx::TBitmap>(FSize, FSize);
        if (!GL->BeginSceneRendering()) {
            ADD_FAILURE() << "the scene did not begin";
            return frame;
        }
        try {
            GL->Clear(fmx::TClearTarget::Color | fmx::TClearTarget::Depth, clear, 1.0f, 0);
            draw();
        } catch (...) {
            GL->EndSceneRendering();
            throw;
        }
        GL->EndSceneRendering();
        GL->CopyToBitmap(*frame, fmx::TRect(0, 0, FSize, FSize));
        return frame;
    }

    TCustomContextOpenGL *GL = nullptr;

private:
    int FSize;
    fmx::TTexture FTarget;
    std::unique_ptr<fmx::TContext3D> FContext;
};

// A GL test drawing into an offscreen context `Size` pixels square. What it makes belongs to FOwner, which
// lets go of it before the context goes.
template <int Size> class OffscreenTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure())
            return;
        FOffscreen = std::make_unique<TOffscreenContext>(Size);
        GL = FOffscreen->GL;
        ASSERT_NE(GL, nullptr);
    }
    void TearDown() override {
        FOwner.DestroyComponents();
        FOffscreen.reset();
        fmx::TShaderManager::UnregisterShaders();
    }

    fmx::TComponent FOwner{nullptr};
    std::unique_ptr<TOffscreenContext> FOffscreen;
    TCustomContextOpenGL *GL = nullptr;
};

} // namespace velmora::test
