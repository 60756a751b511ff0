// The fixture of the scene's GL tests: an offscreen texture context on the real Mesa context, a red
// one-colour material, and one control drawn into a frame that is read back.
#pragma once

#include "lib/context/Velmora.Context.GLES.h"
#include "platform/fmx/gfx/MaterialSources.h"
#include "platform/fmx/gfx/Objects3D.h"
#include "support/GLTest.h"

#include <memory>
#include <vector>

namespace velmora::test {

constexpr int kSize = 32;
constexpr fmx::TAlphaColor kClear = 0xFF000080;

class SceneDrawingTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure())
            return;
        FTarget.SetSize(kSize, kSize);
        FTarget.SetPixelFormat(fmx::TPixelFormat::BGRA);
        FTarget.SetStyle(static_cast<uint8_t>(fmx::TTextureStyle::RenderTarget));
        FContext = fmx::TContextManager::CreateFromTexture(&FTarget, fmx::TMultisample::None, true);
        GL = dynamic_cast<TCustomContextOpenGL *>(FContext.get());
        ASSERT_NE(GL, nullptr);
        FColour = new fmx::TColorMaterialSource(&FOwner);
        FColour->SetColor(0xFFFF0000);
    }
    void TearDown() override {
        FOwner.DestroyComponents();
        FContext.reset();
        TCustomContextOpenGL::DestroyPrograms();
    }

    // Draws `control` through the platform's per-control step and returns the frame.
    std::unique_ptr<fmx::TBitmap> Render(fmx::TControl3D &control) { return Render(std::vector{&control}); }
    // Draws the controls in order into one frame, as the viewport draws every control of a tree itself.
    std::unique_ptr<fmx::TBitmap> Render(const std::vector<fmx::TControl3D *> &controls) {
        auto frame = std::make_unique<fmx::TBitmap>(kSize, kSize);
        EXPECT_TRUE(GL->BeginSceneRendering());
        GL->Clear(fmx::TClearTarget::Color | fmx::TClearTarget::Depth, kClear, 1.0f, 0);
        try {
            for (fmx::TControl3D *control : controls) {
                control->SetTempContext(GL);
                control->RenderInternal();
            }
        } catch (...) {
            GL->EndSceneRendering();
            throw;
        }
        GL->EndSceneRendering();
        GL->CopyToBitmap(*frame, fmx::TRect(0, 0, kSize, kSize));
        return frame;
    }

    fmx::TComponent FOwner{nullptr};
    fmx::TTexture FTarget;
    std::unique_ptr<fmx::TContext3D> FContext;
    TCustomContextOpenGL *GL = nullptr;
    fmx::TColorMaterialSource *FColour = nullptr;
};

} // namespace velmora::test
