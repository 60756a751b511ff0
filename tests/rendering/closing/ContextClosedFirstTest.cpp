// The GL context module closed while a scene that has drawn still stands (the context goes for the whole
// process, so this is a program of its own): what is freed afterwards lets its GL objects go without a GL
// call, for there is no context left to make one through.
#include "lib/materials/Velmora.Material.Default.h"
#include "lib/rendering/Velmora.Viewport.h"
#include "lib/scene/Velmora.Cube.h"
#include "platform/fmx/gfx/Objects3D.h"
#include "support/GLTest.h"

#include <gtest/gtest.h>

#include <memory>

namespace velmora::test {
namespace {

TEST(ContextClosedFirst, ASceneThatDrewIsFreedAfterTheContextModuleWithoutAGLCall) {
    ASSERT_EQ(EnsureGLContext(), "");
    InitializeMaterialDefault();
    auto root = std::make_unique<fmx::TFmxObject>(nullptr);
    auto *viewport = new TVelmoraViewport(root.get());
    viewport->SetSize(32, 24);
    viewport->SetUsingDesignCamera(false);
    viewport->SetUseFixedFrameRate(false);
    viewport->SetColor(0xFF000080);
    auto *camera = new fmx::TCamera(viewport);
    camera->Position().SetPoint({0, 0, -10});
    viewport->AddObject(camera);
    viewport->SetCamera(camera);
    auto *material = new TVelmoraDefaultMaterialSource(viewport);
    material->SetUseLighting(false);
    material->SetDiffuse(0xFFFF0000);
    material->SetAmbient(0xFF000000);
    material->SetEmissive(0xFF000000);
    material->SetSpecular(0xFF000000);
    auto *cube = new TVelmoraCube(viewport);
    cube->SetMaterialSource(material);
    cube->SetWidth(4);
    cube->SetHeight(4);
    cube->SetDepth(4);
    viewport->AddObject(cube);
    viewport->RenderManual();
    viewport->RenderManual();
    // The cube was drawn: the scene holds buffers, programs, textures and targets of the context.
    EXPECT_EQ(viewport->Bitmap()->Pixel(16, 12), 0xFFFF0000u);
    EXPECT_EQ(viewport->Bitmap()->Pixel(0, 0), 0xFF000080u);

    CloseGLContext();
    // The cube goes first, then the viewport with what it owns, then their owner.
    cube->Free();
    viewport->Free();
    root.reset();
    FinalizeMaterialDefault();
}

} // namespace
} // namespace velmora::test
