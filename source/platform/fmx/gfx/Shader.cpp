#include "platform/fmx/gfx/Shader.h"

#include "platform/fmx/gfx/Context3D.h"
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

TContextShaderSource TContextShader::GetSourceByArch(TContextShaderArch arch) const {
    for (const auto &source : FSources)
        if (source.Arch == arch)
            return source;
    return {};
}

void TContextShader::Initialize() {
    if (Handle() != 0)
        return;
    if (const TContextClass *cls = TContextManager::DefaultContextClass())
        cls->DoInitializeShader(*this);
}

void TContextShader::Finalize() {
    if (Handle() == 0)
        return;
    if (const TContextClass *cls = TContextManager::DefaultContextClass())
        cls->DoFinalizeShader(*this);
    FHandle.Set(0);
}

namespace {

struct TShaderRegistry {
    std::mutex Lock;
    std::map<std::string, std::unique_ptr<TContextShader>> Shaders; // keyed by upper-case name
    // Replaced and unregistered shaders stay alive until the registry is emptied: materials may still
    // hold them.
    std::vector<std::unique_ptr<TContextShader>> Retired;
};

// Never destroyed: at exit its shaders would be finalised through the context class and the GL context,
// statics that may already be gone. A program that ends without unregistering leaves its GL shaders to the
// driver, which frees them with the process.
TShaderRegistry &Registry() {
    static TShaderRegistry &registry = *new TShaderRegistry;
    return registry;
}

// Its GL shader goes now; the object stays valid for whoever still points at it.
void Retire(TShaderRegistry &r, std::unique_ptr<TContextShader> shader) {
    if (!shader)
        return;
    shader->Finalize();
    std::lock_guard guard(r.Lock);
    r.Retired.push_back(std::move(shader));
}

} // namespace

TContextShader *TShaderManager::RegisterShaderFromData(const std::string &name, TContextShaderKind kind,
                                                       std::vector<TContextShaderSource> sources) {
    auto shader = std::make_unique<TContextShader>(name, kind);
    for (auto &source : sources)
        shader->AddSource(std::move(source));
    TContextShader *added = shader.get();
    auto &r = Registry();
    std::unique_ptr<TContextShader> previous;
    {
        std::lock_guard guard(r.Lock);
        auto &slot = r.Shaders[sys::UpperCase(name)];
        previous = std::move(slot);
        slot = std::move(shader);
    }
    Retire(r, std::move(previous));
    return added;
}

TContextShader *TShaderManager::GetShader(const std::string &name) {
    auto &r = Registry();
    std::lock_guard guard(r.Lock);
    auto it = r.Shaders.find(sys::UpperCase(name));
    return it == r.Shaders.end() ? nullptr : it->second.get();
}

TContextShader *TShaderManager::RegisterGLSLShaderOnce(const std::string &name, TContextShaderKind kind,
                                                       const std::string &glsl,
                                                       std::vector<TContextShaderVariable> variables) {
    if (TContextShader *shader = GetShader(name))
        return shader;
    sys::TBytes bytes(glsl.begin(), glsl.end());
    bytes.push_back(0);
    std::vector<TContextShaderSource> sources;
    sources.emplace_back(TContextShaderArch::GLSL, std::move(bytes), std::move(variables));
    return RegisterShaderFromData(name, kind, std::move(sources));
}

void TShaderManager::UnregisterShader(const std::string &name) {
    auto &r = Registry();
    std::unique_ptr<TContextShader> removed;
    {
        std::lock_guard guard(r.Lock);
        auto it = r.Shaders.find(sys::UpperCase(name));
        if (it == r.Shaders.end())
            return;
        removed = std::move(it->second);
        r.Shaders.erase(it);
    }
    Retire(r, std::move(removed));
}

void TShaderManager::UnregisterShaders() {
    auto &r = Registry();
    std::map<std::string, std::unique_ptr<TContextShader>> all;
    std::vector<std::unique_ptr<TContextShader>> retired;
    {
        std::lock_guard guard(r.Lock);
        all.swap(r.Shaders);
        retired.swap(r.Retired);
    }
}

} // namespace fmx
