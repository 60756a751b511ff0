// The fixture of the scene's GL tests: an offscreen texture context on the real Mesa context, a red
// one-colour material, and one control drawn into a frame that is read back.
#pragma once

#include "lib/context/Velmora.Context.GLES.h"
#include "lib/definitions/Velmora.DefTypes.h"
#include "platform/fmx/gfx/MaterialSources.h"
#include "platform/fmx/gfx/Objects3D.h"
#include "support/GLTest.h"
#include "support/OffscreenContext.h"

#include <memory>
#include <vector>

namespace velmora::test {

constexpr int kSize = 32;
constexpr fmx::TAlphaColor kClear = 0xFF000080;

// Gives the definition these points (facing the viewer, both faces drawn) and indices.
inline void SetGeometry(TMeshDef &def, const std::vector<fmx::TPoint3D> &points,
                        const std::vector<uint32_t> &indices) {
    fmx::TVertexBuffer vertices(TCustomMeshDef::DefaultVertexFormat, static_cast<int>(points.size()));
    for (size_t i = 0; i < points.size(); ++i) {
        vertices.SetVertices(static_cast<int>(i), points[i]);
        vertices.SetNormals(static_cast<int>(i), {0, 0, -1});
    }
    def.SetVertices(&vertices);
    def.AddIndices(indices, 0, static_cast<int>(indices.size()), 0);
    def.SetFaceOrientation(TFaceOrientation::TwoFace);
}

class SceneDrawingTest : public OffscreenTest<kSize> {
protected:
    void SetUp() override {
        OffscreenTest::SetUp();
        if (HasFatalFailure())
            return;
        FColour = new fmx::TColorMaterialSource(&FOwner);
        FColour->SetColor(0xFFFF0000);
    }

    // Draws `control` through the platform's per-control step and returns the frame.
    std::unique_ptr<fmx::TBitmap> Render(fmx::TControl3D &control) { return Render(std::vector{&control}); }
    // Draws the controls in order into one frame, as the viewport draws every control of a tree itself.
    std::unique_ptr<fmx::TBitmap> Render(const std::vector<fmx::TControl3D *> &controls) {
        return FOffscreen->Frame(kClear, [&] {
            for (fmx::TControl3D *control : controls) {
                control->SetTempContext(GL);
                control->RenderInternal();
            }
        });
    }

    fmx::TColorMaterialSource *FColour = nullptr;
};

} // namespace velmora::test
