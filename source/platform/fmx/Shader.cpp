/*
 * Keeps shaders in a process-wide registry by name and leaves their creation and deletion to the
 * default context class. A shader holds its sources per architecture and a handle, where 0 means
 * not initialised; Initialize and Finalize test it and so may be called repeatedly. The registry
 * owns the shaders, and its lock guards the map but not the shaders handed out.
 */
#include "platform/fmx/Shader.h"

#include "platform/fmx/Context3D.h"
#include "platform/sys/Strings.h"

#include <mutex>

namespace fmx {

void TContextShaderSource::AddVariables(const std::vector<TContextShaderVariable> &variables) {
    Variables.insert(Variables.end(), variables.begin(), variables.end());
}

TContextShader::~TContextShader() {
    try {
        Finalize();
    } catch (...) {
        // A shader outliving its context has nothing left to delete.
    }
}

void TContextShader::AddSource(TContextShaderSource source) {
    FSources.push_back(std::move(source));
}

// Returns a copy of the first match, or a default-built source when there is none.
TContextShaderSource TContextShader::GetSourceByArch(TContextShaderArch arch) const {
    for (const auto &source : FSources)
        if (source.Arch == arch)
            return source;
    return {};
}

void TContextShader::Initialize() {
    if (FHandle != 0)
        return;
    if (const TContextClass *cls = TContextManager::DefaultContextClass())
        cls->DoInitializeShader(*this);
}

void TContextShader::Finalize() {
    if (FHandle == 0)
        return;
    if (const TContextClass *cls = TContextManager::DefaultContextClass())
        cls->DoFinalizeShader(*this);
    // Cleared even without a context class, so the shader counts as uninitialised and a later
    // Initialize can build it again.
    FHandle = 0;
}

namespace {

struct TShaderRegistry {
    std::mutex Lock;
    std::map<std::string, std::unique_ptr<TContextShader>> Shaders; // keyed by upper-case name
};

TShaderRegistry &Registry() {
    static TShaderRegistry registry;
    return registry;
}

} // namespace

TContextShader *TShaderManager::RegisterShaderFromData(const std::string &name, TContextShaderKind kind,
                                                       std::vector<TContextShaderSource> sources) {
    auto shader = std::make_unique<TContextShader>(name, kind);
    for (auto &source : sources)
        shader->AddSource(std::move(source));
    auto &r = Registry();
    // Declared before the guard so that it is destroyed after the unlock: the old shader's
    // destructor calls into the context class, which must not happen under this lock. Pointers to
    // the replaced shader dangle from then on.
    std::unique_ptr<TContextShader> previous;
    std::lock_guard guard(r.Lock);
    auto &slot = r.Shaders[sys::UpperCase(name)];
    previous = std::move(slot);
    slot = std::move(shader);
    return slot.get();
}

TContextShader *TShaderManager::GetShader(const std::string &name) {
    auto &r = Registry();
    std::lock_guard guard(r.Lock);
    auto it = r.Shaders.find(sys::UpperCase(name));
    return it == r.Shaders.end() ? nullptr : it->second.get();
}

void TShaderManager::UnregisterShader(const std::string &name) {
    auto &r = Registry();
    std::unique_ptr<TContextShader> removed;
    std::lock_guard guard(r.Lock);
    auto it = r.Shaders.find(sys::UpperCase(name));
    if (it != r.Shaders.end()) {
        removed = std::move(it->second);
        r.Shaders.erase(it);
    }
}

void TShaderManager::UnregisterShaders() {
    auto &r = Registry();
    // Swapped out under the lock and destroyed after it, so the shaders' destructors run unlocked.
    std::map<std::string, std::unique_ptr<TContextShader>> all;
    {
        std::lock_guard guard(r.Lock);
        all.swap(r.Shaders);
    }
}

} // namespace fmx
