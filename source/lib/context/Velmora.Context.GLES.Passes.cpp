// The pass stack of the GL context and the execution of registered render passes before and after the
// main scene.
#include "lib/context/Velmora.Context.GLES.h"

#include <algorithm>

namespace velmora {

void TCustomContextOpenGL::BeginRenderPass(TRenderPass *pass) {
    FRenderPassStack.push_back(pass);
    FCurrentPass = pass;
}

void TCustomContextOpenGL::EndRenderPass() {
    if (!FRenderPassStack.empty())
        FRenderPassStack.pop_back();
    FCurrentPass = FRenderPassStack.empty() ? nullptr : FRenderPassStack.back();
}

void TCustomContextOpenGL::AddIntermediatePass(TRenderPass *pass) {
    if (std::find(FIntermediatePasses.begin(), FIntermediatePasses.end(), pass) == FIntermediatePasses.end())
        FIntermediatePasses.push_back(pass);
}

void TCustomContextOpenGL::RemoveIntermediatePass(const TRenderPass *pass) {
    std::erase(FIntermediatePasses, pass);
}

namespace {

bool RunPasses(TCustomContextOpenGL &context, TRenderContext *renderContext, bool pre) {
    TRenderPasses *passes = context.RenderPasses();
    if (!renderContext || !passes || passes->Count() == 0)
        return false;
    // Registration order: a pass that reads another's output runs after it within the same frame. A pass
    // that an earlier one's handler took out of the registry (and freed) is not run: each is looked up again
    // as its turn comes.
    const std::vector<TRenderPass *> list =
        pre ? passes->GetPreProcessingPasses() : passes->GetPostProcessingPasses();
    for (TRenderPass *pass : list)
        if (passes->Hold(pass))
            context.ExecuteRenderPass(pass, renderContext);
    return true;
}

} // namespace

bool TCustomContextOpenGL::PreProcessing(TRenderContext *renderContext) {
    return RunPasses(*this, renderContext, true);
}

bool TCustomContextOpenGL::PostProcessing(TRenderContext *renderContext) {
    return RunPasses(*this, renderContext, false);
}

void TCustomContextOpenGL::ExecuteRenderPass(TRenderPass *pass, TRenderContext *renderContext) {
    if (!pass || !pass->OnBeginRendering || !renderContext)
        return;
    // A registered pass stays whole while it runs, even when a handler frees its controller and with it
    // the registry's entry; its controller, once gone, detaches from it and ends its scene, and the pass
    // runs no further step.
    const std::shared_ptr<TRenderPass> held = FPasses ? FPasses->Hold(pass) : nullptr;
    if (!pass->Controller())
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    const bool listRendering = pass->Controller()->RenderProc() == TRenderPassRenderingProc::ListRendering;
    const TRenderListProc &proc =
        listRendering ? renderContext->ListRenderingProc : renderContext->DefaultRenderingProc;
    pass->BeginScene();
    int iterations = pass->GetIterations();
    if (iterations == 0)
        iterations = 1;
    try {
        for (int i = 0; i < iterations; ++i) {
            pass->OnBeginRendering(this, i, pass);
            IRenderPassController *controller = pass->Controller();
            if (!controller)
                break;
            if (controller->Method() == TRenderPassMethod::RenderListToFBO) {
                if (proc)
                    proc(*renderContext);
            } else {
                // The rectangle covers the pass's own target, whatever the size of the context running it.
                fmx::TContext3D *target = pass->Context() ? pass->Context() : this;
                controller->RenderToContext(this, controller->GetOutputTexture(),
                                            fmx::TRectF(0, 0, static_cast<float>(target->Width()),
                                                        static_cast<float>(target->Height())),
                                            fmx::TPointF(0, 0));
            }
            if (pass->Controller() && pass->OnEndRendering)
                pass->OnEndRendering(this, i, pass);
            if (!pass->Controller())
                break;
        }
    } catch (...) {
        // The pass is ended on the way out; an error there must not replace the first one.
        try {
            pass->EndScene();
        } catch (...) {
        }
        throw;
    }
    pass->EndScene();
}

} // namespace velmora
