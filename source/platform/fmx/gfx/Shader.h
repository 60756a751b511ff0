// The platform's shader objects: a vertex or pixel shader with one source per shader architecture and
// the variables it declares, compiled by the default context class on first use, and the process-wide
// shader manager that keeps shaders by name.
#pragma once

#include "platform/fmx/gfx/ContextHandle.h"

#include "platform/sys/Types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fmx {

enum class TContextShaderKind : uint8_t { VertexShader, PixelShader };
enum class TContextShaderArch : uint8_t { Undefined, DX9, DX10, DX11, GLSL, Mac, IOS, Android, Metal };

// Kinds of declared variables. Not a closed set: the GL context also understands 6 (one integer) and 7
// (an integer array).
using TContextShaderVariableKind = int32_t;
namespace shadervariablekind {
inline constexpr TContextShaderVariableKind Float = 0;
inline constexpr TContextShaderVariableKind Float2 = 1;
inline constexpr TContextShaderVariableKind Float3 = 2;
inline constexpr TContextShaderVariableKind Vector = 3;
inline constexpr TContextShaderVariableKind Matrix = 4;
inline constexpr TContextShaderVariableKind Texture = 5;
inline constexpr TContextShaderVariableKind Integer = 6;
inline constexpr TContextShaderVariableKind IntegerArray = 7;
} // namespace shadervariablekind

struct TContextShaderVariable {
    std::string Name;
    TContextShaderVariableKind Kind = shadervariablekind::Float;
    int32_t Index = 0; // the uniform location once linked
    int32_t Size = 1;
    TContextShaderKind ShaderKind = TContextShaderKind::VertexShader;
    int32_t TextureUnit = 0;

    TContextShaderVariable() = default;
    TContextShaderVariable(std::string name, TContextShaderVariableKind kind, int32_t index, int32_t size)
        : Name(std::move(name)), Kind(kind), Index(index), Size(size) {}
};

struct TContextShaderSource {
    TContextShaderArch Arch = TContextShaderArch::Undefined;
    sys::TBytes Code;
    std::vector<TContextShaderVariable> Variables;

    TContextShaderSource() = default;
    TContextShaderSource(TContextShaderArch arch, sys::TBytes code,
                         std::vector<TContextShaderVariable> variables)
        : Arch(arch), Code(std::move(code)), Variables(std::move(variables)) {}
    bool IsDefined() const noexcept { return Arch != TContextShaderArch::Undefined; }
    // Appends copies of the variables after the ones it has.
    void AddVariables(const std::vector<TContextShaderVariable> &variables);
};

class TContextShader {
public:
    TContextShader(std::string name, TContextShaderKind kind) : FName(std::move(name)), FKind(kind) {}
    ~TContextShader();
    TContextShader(const TContextShader &) = delete;
    TContextShader &operator=(const TContextShader &) = delete;

    const std::string &Name() const noexcept { return FName; }
    TContextShaderKind Kind() const noexcept { return FKind; }
    uintptr_t Handle() const noexcept { return FHandle.Get(); }
    void SetHandle(uintptr_t handle) noexcept { FHandle.Set(handle); }

    void AddSource(TContextShaderSource source);
    // The source of the architecture, or an undefined source.
    TContextShaderSource GetSourceByArch(TContextShaderArch arch) const;
    const std::vector<TContextShaderSource> &Sources() const noexcept { return FSources; }

    // Compiles through the default context class when there is no handle yet.
    void Initialize();
    void Finalize();

private:
    std::string FName;
    TContextShaderKind FKind;
    TContextHandle<uintptr_t> FHandle;
    std::vector<TContextShaderSource> FSources;
};

// The process-wide shaders by name (case-insensitive).
class TShaderManager {
public:
    // Registers (or replaces) the shader of that name from its sources; returns it. A replaced shader loses
    // its GL shader but lives on until UnregisterShaders, so materials that still hold it never dangle.
    static TContextShader *RegisterShaderFromData(const std::string &name, TContextShaderKind kind,
                                                  std::vector<TContextShaderSource> sources);
    static TContextShader *GetShader(const std::string &name);
    // The shader of that name; registered from GLSL text (as zero-terminated bytes) on first use only, so
    // materials that share it keep the one object.
    static TContextShader *RegisterGLSLShaderOnce(const std::string &name, TContextShaderKind kind,
                                                  const std::string &glsl,
                                                  std::vector<TContextShaderVariable> variables);
    static void UnregisterShader(const std::string &name);
    static void UnregisterShaders();
};

} // namespace fmx
