// The generated shader pair of the default material for a set of defines, made without GL: the driver's
// identity is fixed, and the samplers the material's texture pool would declare are given by name.
#pragma once

#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.Shader.h"
#include "lib/materials/Velmora.Material.Default.GLSL.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Exceptions.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

// Defines added to (or, with a leading "-", removed from) both builders.
using TDefineSet = std::vector<std::string>;
// Sampler names with their kinds, declared in one stage.
using TSamplers = std::vector<std::pair<std::string, TVelmoraTextureKind>>;

inline std::shared_ptr<const IVelmoraDriverInfo> MesaDriver() {
    return std::make_shared<TVelmoraFixedDriverInfo>("Mesa/X.org", "llvmpipe (LLVM 15.0.6, 256 bits)",
                                                     "4.5 (Compatibility Profile) Mesa 22.3.6",
                                                     "GL_ARB_multisample GL_EXT_abgr ");
}

// Every sampler a node of either stage may read, as a texture pool with all default entries declares them.
inline TSamplers AllSamplers() {
    using K = TVelmoraTextureKind;
    return {{"Texture0", K::Texture2D},           {"NormalMapTexture", K::Texture2D},
            {"DisplacementMapTexture", K::Texture2D}, {"SpecularMapTexture", K::Texture2D},
            {"ShadowMapTexture0", K::Texture2D},  {"ReflectionTexture", K::Texture2D},
            {"RefractionTexture", K::Texture2D},  {"EnvironmentTexture", K::CubeMap},
            {"POMTexture", K::Texture2D}};
}

inline void ApplyDefines(TVelmoraNodeBuilder &builder, const TDefineSet &defines) {
    for (const auto &define : defines) {
        if (!define.empty() && define[0] == '-')
            builder.RemoveDefine(define.substr(1));
        else
            builder.AddDefine(define);
    }
}

inline void DeclareSamplers(TVelmoraNodeBuilder &builder, const TSamplers &samplers) {
    builder.Globals->Uniforms->ClearTextures();
    for (const auto &[name, kind] : samplers)
        builder.Globals->Uniforms->Textures->New<TVelmoraGLSLTextureUniformNode>(name, kind);
}

struct TShaderTexts {
    std::string Vertex;
    std::string Fragment;
};

inline TShaderTexts Generate(const TDefineSet &defines, const TSamplers &vertexSamplers = {},
                             const TSamplers &fragmentSamplers = {}) {
    auto vs = TVelmoraNodeBuilder::Create<TVelmoraGLSLVertexShader>(nullptr, MesaDriver());
    auto fs = TVelmoraNodeBuilder::Create<TVelmoraGLSLFragmentShader>(nullptr, MesaDriver());
    ApplyDefines(*vs, defines);
    ApplyDefines(*fs, defines);
    DeclareSamplers(*vs, vertexSamplers);
    DeclareSamplers(*fs, fragmentSamplers);
    return {vs->ToString(), fs->ToString()};
}

// A lit, textured, bump-mapped, shadowed, reflective, refractive and environment-mapped material with a
// specular map, colour clipping and a clipping plane (fog is always generated).
inline TDefineSet HeavyDefines() {
    return {"CLIPPINGPLANE", "LIGHTING",     "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0",
            "SHADOW",        "SHADOWMAPPING", "REFLECTION",  "REFRACTION",  "ENVIRONMENT",
            "DISPLACEMENT",  "NORMALMAP",    "BUMP",         "SPECULARMAP", "USE_COLORCLIP"};
}

// The message of the framework exception the action raises, "(no error)" when it raises none.
inline std::string ErrorOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const sys::Exception &e) {
        return e.Message();
    }
    return "(no error)";
}

// A platform shader holding the text as GLSL (compiled when initialised on a current context).
inline std::unique_ptr<fmx::TContextShader> MakeShader(fmx::TContextShaderKind kind, const std::string &text) {
    sys::TBytes code(text.begin(), text.end());
    code.push_back(0);
    auto shader = std::make_unique<fmx::TContextShader>("generated", kind);
    shader->AddSource(fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, std::move(code), {}));
    return shader;
}

// A compiled pair linked by the context's program class, with its fixed attribute locations.
struct TLinkedPair {
    std::unique_ptr<fmx::TContextShader> VS;
    std::unique_ptr<fmx::TContextShader> FS;
    std::unique_ptr<TShaderProgram> Program;
};

// Compiles and links on the current context; a compile error raises with the driver's messages.
inline TLinkedPair CompileAndLink(const TShaderTexts &texts) {
    bool &designTime = TCustomContextOpenGL::InDesignTime();
    const bool wasDesignTime = designTime;
    designTime = true; // at design time a compile error raises instead of being only logged
    fmx::LogCapture quiet;
    TLinkedPair pair;
    try {
        pair.VS = MakeShader(fmx::TContextShaderKind::VertexShader, texts.Vertex);
        pair.FS = MakeShader(fmx::TContextShaderKind::PixelShader, texts.Fragment);
        pair.VS->Initialize();
        pair.FS->Initialize();
        pair.Program = std::make_unique<TShaderProgram>(&TContextOpenGLWindowsClass::Instance(), *pair.VS, *pair.FS);
    } catch (...) {
        designTime = wasDesignTime;
        throw;
    }
    designTime = wasDesignTime;
    return pair;
}

} // namespace velmora::test
