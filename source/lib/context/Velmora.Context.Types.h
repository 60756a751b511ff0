// Small value types of the OpenGL back end (blending, smoothing, planes, orthographic bounds), the std140
// light and material records of the default material's uniform block, the fixed vertex attribute
// locations, and the three routines through which every context error is reported.
#pragma once

#include "platform/fmx/gfx/Context3D.h"
#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/Vectors.h"
#include "platform/sys/Format.h"

#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <string>

namespace velmora {

class TCustomContextOpenGL;

inline constexpr int ATTRIB_VERTEX = 0;
inline constexpr int ATTRIB_NORMAL = 1;
inline constexpr int ATTRIB_COLOR0 = 2;
inline constexpr int ATTRIB_COLOR1 = 3;
inline constexpr int ATTRIB_COLOR2 = 4;
inline constexpr int ATTRIB_COLOR3 = 5;
inline constexpr int ATTRIB_TEXCOORD0 = 6;
inline constexpr int ATTRIB_TEXCOORD1 = 7;
inline constexpr int ATTRIB_TEXCOORD2 = 8;
inline constexpr int ATTRIB_TEXCOORD3 = 9;
inline constexpr int ATTRIB_BINORMAL = 10;
inline constexpr int ATTRIB_TANGENT = 11;
inline constexpr int ATTRIB_MODELMATRIX_V1 = 12;
inline constexpr int ATTRIB_MODELMATRIX_V2 = 13;
inline constexpr int ATTRIB_MODELMATRIX_V3 = 14;
inline constexpr int ATTRIB_MODELMATRIX_V4 = 15;

// The attribute names bound to locations 0..12 in every program (the model matrix takes 12..15).
inline constexpr std::array<const char *, 13> ATTRIB_NAMES = {
    "a_Position",  "a_Normal",    "a_Color",     "a_Color1",   "a_Color2",  "a_Color3",     "a_TexCoord0",
    "a_TexCoord1", "a_TexCoord2", "a_TexCoord3", "a_Binormal", "a_Tangent", "a_ModelMatrix"};

inline constexpr int VELMORA_SHADER_TEXTURES_MAX = 16;

struct TVelmoraVector4 {
    float X = 0, Y = 0, Z = 0, W = 0;
};

// The std140 "Light" structure of the default material's uniform block.
struct TVelmoraShaderLight {
    int32_t LightType;
    uint8_t Reserved1[12];
    TVelmoraVector4 Position;
    TVelmoraVector4 Direction;
    TVelmoraVector4 Ambient;
    TVelmoraVector4 Diffuse;
    TVelmoraVector4 Specular;
    float SpotCutoff;
    float SpotCosCutoff;
    float SpotExponent;
    float ConstantAttenuation;
    float LinearAttenuation;
    float QuadraticAttenuation;
    uint8_t Reserved4[8];

    static TVelmoraShaderLight Create(const fmx::TLightDescription &light);
};
static_assert(sizeof(TVelmoraShaderLight) == 128);
static_assert(offsetof(TVelmoraShaderLight, Position) == 16);
static_assert(offsetof(TVelmoraShaderLight, SpotCutoff) == 96);
static_assert(offsetof(TVelmoraShaderLight, QuadraticAttenuation) == 116);

struct TVelmoraShaderTexture {
    TVelmoraVector4 Feature;
    float Tiling[2];
    uint8_t Reserved1[8];
};
static_assert(sizeof(TVelmoraShaderTexture) == 32);

using TVelmoraShaderTextures = std::array<TVelmoraShaderTexture, VELMORA_SHADER_TEXTURES_MAX>;

// The std140 "Material" structure.
struct TVelmoraShaderMaterial {
    TVelmoraVector4 Emissive;
    TVelmoraVector4 Ambient;
    TVelmoraVector4 Diffuse;
    TVelmoraVector4 Specular;
    TVelmoraVector4 Clipping;
    TVelmoraVector4 Displacement;
    TVelmoraVector4 Features;
    float Shininess;
    int32_t Textures;
    int32_t PoolTexturesOffset;
    int32_t PoolTextures;
    TVelmoraShaderTextures Texture;

    static TVelmoraShaderMaterial Create();
};
static_assert(sizeof(TVelmoraShaderMaterial) == 640);
static_assert(offsetof(TVelmoraShaderMaterial, Shininess) == 112);
static_assert(offsetof(TVelmoraShaderMaterial, Texture) == 128);

enum class TBlendFactor : uint8_t {
    bfZero = 0,
    bfOne = 1,
    bfSrcColor = 2,
    bfOneMinusSrcColor = 3,
    bfSrcAlpha = 4,
    bfOneMinusSrcAlpha = 5,
    bfDstAlpha = 6,
    bfOneMinusDstAlpha = 7,
    bfDstColor = 8,
    bfOneMinusDstColor = 9,
    bfSrcAlphaSaturate = 10
};

enum class TBlendEquationFunc : uint8_t {
    befAdd = 0,
    befSubtract = 1,
    befReverseSubtract = 2,
    befMin = 3,
    befMax = 4
};

struct TBlendFactorHelper {
    // bfOne and any unknown value give GL_ONE.
    static GLenum ToValue(TBlendFactor factor) noexcept;
};

struct TBlendEquationFuncHelper {
    // befAdd and any unknown value give GL_FUNC_ADD.
    static GLenum ToValue(TBlendEquationFunc func) noexcept;
};

// Seven one-byte fields, in this order.
struct TBlendSetting {
    bool Enabled = false;
    TBlendEquationFunc Func = TBlendEquationFunc::befAdd;
    TBlendEquationFunc AlphaFunc = TBlendEquationFunc::befAdd;
    TBlendFactor ColorSource = TBlendFactor::bfZero;
    TBlendFactor ColorDest = TBlendFactor::bfZero;
    TBlendFactor AlphaSource = TBlendFactor::bfZero;
    TBlendFactor AlphaDest = TBlendFactor::bfZero;

    // Enabled, Add/Add, One/OneMinusSrcColor for colour, One/OneMinusSrcAlpha for alpha.
    static TBlendSetting Create();
    static TBlendSetting Create(bool enabled);
    // The platform's premultiplied blending: Add/Add, One/OneMinusSrcAlpha for colour and alpha.
    static TBlendSetting CreateForFMX();
    static TBlendSetting Create(bool enabled, TBlendEquationFunc func, TBlendFactor colorSource,
                                TBlendFactor colorDest, TBlendFactor alphaSource, TBlendFactor alphaDest);
    static TBlendSetting Create(bool enabled, TBlendEquationFunc func, TBlendFactor source,
                                TBlendFactor dest);

    friend bool operator==(const TBlendSetting &, const TBlendSetting &) = default;
};
static_assert(sizeof(TBlendSetting) == 7);

enum class TSmoothTarget : uint8_t { stPoints = 0, stLines = 1, stPolygons = 2 };
using TSmoothTargets = uint8_t; // bit n for value n

struct TSmoothSetting {
    TSmoothTargets Targets = 0;
    bool Has(TSmoothTarget t) const noexcept { return (Targets >> static_cast<int>(t)) & 1u; }
    // All three targets set.
    static TSmoothSetting Create();
};

enum class TSmoothLines : uint8_t { slOn, slOff };
enum class TPolygonOffsetFill : uint8_t { pofOffsetFillOn, pofOffsetFillOff };
enum class TStencilOpEx : uint8_t {
    Keep,
    Zero,
    Replace,
    Increase,
    Decrease,
    Invert,
    IncreaseWrap,
    DecreaseWrap
};
enum class TVelmoraContextErrorKind : uint8_t { ContextError = 0, CompileError = 1, InitializationError = 2 };

// Frame-buffer attachment points.
enum class TRenderTarget : uint8_t {
    Color_0,
    Depth,
    Stencil,
    Color_1,
    Color_2,
    Color_3,
    Color_4,
    Color_5,
    Color_6,
    Color_7,
    Color_8,
    Color_9,
    Color_10,
    Color_11,
    Color_12,
    Color_13,
    Color_14,
    Color_15
};
using TRenderTargets = uint32_t; // bit n for value n
constexpr TRenderTargets RenderTargetBit(TRenderTarget t) {
    return 1u << static_cast<unsigned>(t);
}

struct TPlaneF {
    float NX = 0, NY = 0, NZ = 0, D = 0;

    static TPlaneF Create(const fmx::TPoint3D &normal, float distance);
    static TPlaneF Create(double a, double b, double c, double d);
    fmx::TPoint3D Normal() const { return {NX, NY, NZ}; }
    float Distance() const { return D; }
    std::array<float, 4> Values() const { return {NX, NY, NZ, D}; }
    fmx::TVector3D AsVector3D() const { return {NX, NY, NZ, D}; }
    const float *GetPointer() const noexcept { return &NX; }
    friend bool operator==(const TPlaneF &, const TPlaneF &) = default;
};
static_assert(sizeof(TPlaneF) == 16);

struct TClipPlaneF {
    bool Enabled = false;
    TPlaneF Plane;
};
using PClipPlaneF = TClipPlaneF *;

struct TOrthographicData {
    float Left = 0, Top = 0, Right = 0, Bottom = 0, _Near = 0, _Far = 0;
    static TOrthographicData Create(float left, float top, float right, float bottom, float zNear,
                                    float zFar);
};

// Context (may be null), the kind, and the prefixed message.
using TVelmoraOnContextError = void (*)(TCustomContextOpenGL *context, TVelmoraContextErrorKind kind,
                                        const std::string &message);

// Texts of context errors.
namespace contextstrings {
inline constexpr const char *SCannotCreateShaderProgram = "cannot create shader program: %s - %s";
inline constexpr const char *SCannotActivateCreatedProgram = "cannot activated created shader program";
inline constexpr const char *SCannotUseShaderProgram = "cannot use shader program";
inline constexpr const char *SCannotBeginScene = "cannot begin rendering scene for %s: %d";
inline constexpr const char *SCannotEndScene = "cannot end rendering scene for %s: %d";
inline constexpr const char *SCannotCreateVertexShader = "Cannot create Vertex-Shader for '%s':\r\n%s";
inline constexpr const char *SCannotCreateFragmentShader = "Cannot create Fragment-Shader for '%s':\r\n%s";
inline constexpr const char *SErrorInContextMethod = "error in context method \"%s\" (error = %d)";
} // namespace contextstrings

inline constexpr const char *PREFIX_CONTEXT_EXCEPTION = "[Context Exception]: ";
inline constexpr const char *PREFIX_INITIALIZATION_EXCEPTION = "[Initialization Exception]: ";
inline constexpr const char *PREFIX_COMPILE_EXCEPTION = "[Shader Compile Exception]: ";

// The OR of up to 16 pending GL error codes, stopping at the first GL_NO_ERROR; the flags read are cleared.
GLenum GLGetErrorFlags() noexcept;
// The same for a caller that has just made GL calls of its own (see fmx::ReadGLErrorAfterCalls).
GLenum GLGetErrorFlagsAfterCalls() noexcept;

// Logs the prefixed text, calls the error callback, then raises fmx::EContext3DException (unprefixed).
[[noreturn]] void RaiseContextExceptionFmtV(TCustomContextOpenGL *context, const char *resString,
                                            std::initializer_list<sys::FormatArg> args);
// As above with kind InitializationError, raising a plain sys::Exception.
[[noreturn]] void RaiseInitializationExceptionFmtV(TCustomContextOpenGL *context, const char *resString,
                                                   std::initializer_list<sys::FormatArg> args);
// Builds the report of a failed compile from (object name, info log, source), logs it and calls the
// callback; raises only when `raise` and the process-wide compile-exception flag are both set.
void RaiseCompileExceptionFmt(TCustomContextOpenGL *context, bool raise, const char *resString,
                              const std::string &objectName, const std::string &infoLog,
                              const std::string &source);
// The report alone: each log line, and under it the source line it names.
std::string BuildCompileReport(const std::string &infoLog, const std::string &source);

template <class... Args>
[[noreturn]] void RaiseContextExceptionFmt(TCustomContextOpenGL *context, const char *resString,
                                           const Args &...args) {
    RaiseContextExceptionFmtV(context, resString, {sys::FormatArg(args)...});
}

template <class... Args>
[[noreturn]] void RaiseInitializationExceptionFmt(TCustomContextOpenGL *context, const char *resString,
                                                  const Args &...args) {
    RaiseInitializationExceptionFmtV(context, resString, {sys::FormatArg(args)...});
}

} // namespace velmora
