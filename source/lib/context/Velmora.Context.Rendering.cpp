/*
 * Runs a render pass between begin and end, and keeps a context's passes by id. A pass brackets
 * its controller's begin and end calls with saving and restoring the GL viewport, and tells the GL
 * context which pass is current. FSceneBegun links the two halves, so ending does nothing unless a
 * begin got far enough to need it. The registry is a list of shared pointers in insertion order,
 * searched linearly; whoever runs a pass can take a share of its own, so that a removal meanwhile
 * does not free it.
 */
#include "lib/context/Velmora.Context.Rendering.h"

#include "lib/context/Velmora.Context.GLES.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/ScopeExit.h"

#include <algorithm>

namespace velmora {

TVelmoraFogSettings TVelmoraFogSettings::Create(bool enabled, TVelmoraFogMode mode, float density,
                                                float fogStart, float fogEnd) {
    // The colour is not a parameter: a caller wanting another one sets Color on the result.
    return {enabled, mode, density, fogStart, fogEnd, VELMORA_FOG_COLOR_DEFAULT};
}

TRenderContext TRenderContext::Create(fmx::TContext3D *, void *viewport, TRenderListProc defaultRenderingProc,
                                      TRenderListProc listRenderingProc) {
    return {viewport, std::move(defaultRenderingProc), std::move(listRenderingProc)};
}

bool TRenderPass::GetEnabled() const {
    return FController && FController->GetEnabled();
}

void TRenderPass::SetEnabled(bool value) {
    if (FController)
        FController->SetEnabled(value);
}

fmx::TMaterialSource *TRenderPass::GetControllerShader() const {
    return FController ? FController->GetShader() : nullptr;
}

int TRenderPass::GetIterations() const {
    return FController ? FController->Iterations() : 0;
}

bool TRenderPass::BeginScene() {
    if (!FContext)
        RaiseContextExceptionFmt(nullptr, "Cannot begin with rendering scene: %s", "TRenderPass");
    if (!GetEnabled())
        return false;
    auto *gl = dynamic_cast<TCustomContextOpenGL *>(FContext);
    // Read before the controller binds its target, since EndScene puts exactly these four values
    // back.
    glGetIntegerv(GL_VIEWPORT, FOldViewport.data());
    FController->BeginRenderPassRendering(FContext, 0xFF0000FF, 1.0f, 0);
    // Set before the checks that can raise, so that EndScene or Detach still ends the controller's
    // rendering after a failure here.
    FSceneBegun = true;
    const fmx::TPoint size = FController->ComputeRenderingSize(FContext->Width(), FContext->Height());
    glViewport(0, 0, size.X, size.Y);
    if (GLGetErrorFlags() != 0)
        RaiseContextExceptionFmt(gl, "Cannot begin with rendering scene: %s", "TRenderPass");
    if (gl)
        gl->BeginRenderPass(this);
    return true;
}

void TRenderPass::EndScene() {
    if (!FSceneBegun)
        return;
    // Cleared before anything can raise: a second EndScene, or a Detach after a failed one, must
    // not end the controller twice.
    FSceneBegun = false;
    auto *gl = dynamic_cast<TCustomContextOpenGL *>(FContext);
    // The pass leaves the context's stack whatever happens, or every later draw would use its material.
    const auto pop = sys::ScopeExit([gl] {
        if (gl)
            gl->EndRenderPass();
    });
    // An error the pass left behind is reported once the controller has ended and the viewport is back:
    // otherwise the pass's target stays bound for the rest of the frame.
    const GLenum error = GLGetErrorFlags();
    FController->EndRenderPassRendering(FContext);
    glViewport(FOldViewport[0], FOldViewport[1], FOldViewport[2], FOldViewport[3]);
    if (error != 0)
        RaiseContextExceptionFmt(gl, "Failed to end rendering scene: %s", "TRenderPass");
}

void TRenderPass::Detach() noexcept {
    try {
        EndScene();
    } catch (...) {
    }
    FSceneBegun = false;
    FController = nullptr;
}

TRenderPasses::~TRenderPasses() {
    Clear();
}

std::shared_ptr<TRenderPass> TRenderPasses::Share(const std::string &id, TRenderPass *pass) {
    if (id.empty())
        return std::shared_ptr<TRenderPass>(pass, [](TRenderPass *) {});
    // Each call starts a separate reference count, so a pass may be registered under only one
    // non-empty id at a time; two counts would free it twice.
    return std::shared_ptr<TRenderPass>(pass);
}

void TRenderPasses::Add(const std::string &id, TRenderPass *pass) {
    // Checked before Share takes ownership: when this raises, the pass still belongs to the
    // caller.
    if (Find(id))
        throw sys::EListError(sys::texts::SDuplicateItem);
    FEntries.emplace_back(id, Share(id, pass));
}

void TRenderPasses::AddOrSetValue(const std::string &id, TRenderPass *pass) {
    for (auto &entry : FEntries)
        if (entry.first == id) {
            // Setting the same pass again must change nothing: a second share would leave the old
            // one to free the pass still in use.
            if (entry.second.get() != pass)
                entry.second = Share(id, pass);
            return;
        }
    FEntries.emplace_back(id, Share(id, pass));
}

void TRenderPasses::Remove(const std::string &id) {
    auto it = std::find_if(FEntries.begin(), FEntries.end(), [&](const auto &e) { return e.first == id; });
    if (it == FEntries.end())
        return;
    // Out of the list before the pass may be freed: its destruction finds the registry as it will stay.
    const std::shared_ptr<TRenderPass> going = std::move(it->second);
    FEntries.erase(it);
}

void TRenderPasses::Clear() {
    // Emptied through a local, so a pass destructor that looks at the registry finds no entries.
    auto entries = std::move(FEntries);
    FEntries.clear();
    entries.clear();
}

void TRenderPasses::DetachAndClear() noexcept {
    for (const auto &entry : FEntries)
        if (entry.second)
            entry.second->Detach();
    Clear();
}

TRenderPass *TRenderPasses::Find(const std::string &id) const {
    for (const auto &entry : FEntries)
        if (entry.first == id)
            return entry.second.get();
    return nullptr;
}

std::shared_ptr<TRenderPass> TRenderPasses::Hold(const TRenderPass *pass) const {
    // Only addresses are compared, so the pass is not touched if it has already gone.
    for (const auto &entry : FEntries)
        if (entry.second.get() == pass)
            return entry.second;
    return nullptr;
}

std::vector<TRenderPass *> TRenderPasses::EnabledOfType(TRenderPassType type) const {
    std::vector<TRenderPass *> result;
    for (const auto &entry : FEntries)
        if (entry.second && entry.second->Type() == type && entry.second->GetEnabled())
            result.push_back(entry.second.get());
    return result;
}

std::vector<TRenderPass *> TRenderPasses::GetPreProcessingPasses() const {
    return EnabledOfType(TRenderPassType::Pre);
}

std::vector<TRenderPass *> TRenderPasses::GetPostProcessingPasses() const {
    return EnabledOfType(TRenderPassType::Post);
}

} // namespace velmora
