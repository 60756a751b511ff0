// Stand-ins for the scene tests: a context that records the states and draws it is given, and a viewport
// that hosts controls on that context.
#pragma once

#include "platform/fmx/gfx/Context3D.h"
#include "platform/fmx/gfx/Controls3D.h"

#include <memory>
#include <vector>

namespace velmora::test {

// Calls on the base class end in the protected Do hooks. Two of them record what they are given,
// and the others are empty so that rendering runs through without a GPU.
class TRecordingContext : public fmx::TContext3D {
public:
    TRecordingContext() : fmx::TContext3D(0, 64, 64, fmx::TMultisample::None, true) {}
    std::string ClassName() const override { return "TRecordingContext"; }
    // Claims to be usable at all times, since there is no device behind it that could be missing.
    bool Valid() const override { return true; }

    // In order of arrival and never cleared here; a test that looks at a single render has to
    // clear it first.
    std::vector<fmx::TContextState> States;
    // A running total over the life of the context, not a count for each frame.
    int Draws = 0;

protected:
    void DoCreateBuffer() override {}
    void DoClear(fmx::TClearTargets, fmx::TAlphaColor, float, uint32_t) override {}
    void DoSetContextState(fmx::TContextState state) override { States.push_back(state); }
    void DoSetStencilOp(fmx::TStencilOp, fmx::TStencilOp, fmx::TStencilOp) override {}
    void DoSetStencilFunc(fmx::TStencilFunc, uint32_t, uint32_t) override {}
    void DoSetScissorRect(const fmx::TRect &) override {}
    void DoSetShaders(fmx::TContextShader *, fmx::TContextShader *) override {}
    void DoSetShaderVariable(const std::string &, const std::vector<fmx::TVector3D> &) override {}
    void DoSetShaderVariable(const std::string &, fmx::TTexture *) override {}
    void DoSetShaderVariable(const std::string &, const fmx::TMatrix3D &) override {}
    void DoDrawPrimitivesBatch(fmx::TPrimitivesKind, const void *, const void *,
                               const fmx::TVertexDeclaration &, int, int, int, int) override {
        // Counts batches, whatever the number of vertices or triangles in them.
        ++Draws;
    }
};

// The least of a viewport: an object in the parent chain that hands out a context and a camera.
class TViewportStandIn : public fmx::TFmxObject, public fmx::IViewport3D {
public:
    // The context is only borrowed, so it must outlive the viewport. The tests declare it first
    // for that reason.
    explicit TViewportStandIn(fmx::TContext3D *context) : fmx::TFmxObject(nullptr), FContext(context) {}
    fmx::TFmxObject *GetObject() override { return this; }
    fmx::TContext3D *GetContext() override { return FContext; }
    fmx::TCamera *GetCamera() override { return Camera; }
    // There is no separate design camera, so both getters give the same one, which is null until
    // SetCamera is called.
    fmx::TCamera *GetCurrentCamera() override { return Camera; }
    void SetCamera(fmx::TCamera *camera) override { Camera = camera; }
    bool GetUsingDesignCamera() const override { return false; }
    float GetViewportScale() const override { return 1.0f; }
    int GetLightCount() const override { return 0; }
    // Consistent with a light count of 0: no index is valid.
    fmx::TLight *GetLight(int) const override { return nullptr; }
    void AddLight(fmx::TLight *) override {}
    void RemoveLight(fmx::TLight *) override {}
    void NeedRender() override { ++Repaints; }

    fmx::TCamera *Camera = nullptr;
    // Counts the repaint requests; nothing is drawn in response.
    int Repaints = 0;

private:
    fmx::TContext3D *FContext;
};

} // namespace velmora::test
