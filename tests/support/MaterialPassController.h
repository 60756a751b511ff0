// A render-pass controller that only offers its material, for tests of what the context draws with a pass
// (the pass being rendered, or an intermediate one that repeats every draw); the draw path asks nothing
// else of it.
#pragma once

#include "lib/context/Velmora.Context.Rendering.h"

namespace velmora::test {

struct TMaterialController : IRenderPassController {
    fmx::TMaterialSource *Source;
    explicit TMaterialController(fmx::TMaterialSource *source) : Source(source) {}
    bool GetEnabled() const override { return true; }
    void SetEnabled(bool) override {}
    fmx::TMaterialSource *GetShader() const override { return Source; }
    int Iterations() const override { return 1; }
    TRenderPassRenderingProc RenderProc() const override { return TRenderPassRenderingProc::DefaultRendering; }
    TRenderPassMethod Method() const override { return TRenderPassMethod::RenderListToFBO; }
    fmx::TTexture *GetOutputTexture() const override { return nullptr; }
    void RenderToContext(fmx::TContext3D *, fmx::TTexture *, const fmx::TRectF &, const fmx::TPointF &) override {}
    void BeginRenderPassRendering(fmx::TContext3D *, fmx::TAlphaColor, float, uint32_t) override {}
    fmx::TPoint ComputeRenderingSize(int width, int height) const override { return {width, height}; }
    void EndRenderPassRendering(fmx::TContext3D *) override {}
};

} // namespace velmora::test
