/*
 * Builds default and converted value records for lights, materials, blending, smoothing, planes
 * and orthographic bounds, maps blend enums to GL constants, collects pending GL errors, and turns
 * failures into log lines, callbacks and exceptions. The record builders and enum mappings keep no
 * state; the error collectors consume what GL has queued. Context and initialization failures
 * share one path that logs, calls the registered error callback and then throws. Shader compile
 * failures first pair the driver's log with the source lines it names, and throw only if both the
 * caller and a global switch ask for it.
 */
#include "lib/context/Velmora.Context.Types.h"

#include "lib/context/Velmora.Context.GLES.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/GLErrors.h"
#include "platform/sys/NumberText.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace velmora {

// Colour bytes are scaled to 0..1, so 255 becomes 1.0 and 51 becomes 0.2. Ambient, specular and
// attenuation don't come from the light description: they are fixed at black, white and 1/0/0,
// meaning no falloff with distance. The cutoff is in degrees and its cosine is stored beside it,
// so 60 gives 0.5; the two fields must be changed together.
TVelmoraShaderLight TVelmoraShaderLight::Create(const fmx::TLightDescription &light) {
    TVelmoraShaderLight r{};
    r.LightType = static_cast<int32_t>(light.LightType);
    r.Position = {light.Position.X, light.Position.Y, light.Position.Z, 1.0f};
    r.Direction = {light.Direction.X, light.Direction.Y, light.Direction.Z, 1.0f};
    const fmx::TAlphaColorRec c(light.Color);
    r.Diffuse = {c.R / 255.0f, c.G / 255.0f, c.B / 255.0f, c.A / 255.0f};
    r.Ambient = {0, 0, 0, 1};
    r.Specular = {1, 1, 1, 1};
    r.SpotCutoff = light.SpotCutOff;
    // A light that is no spot keeps the full half-angle, whose cosine is exactly -1: no cosine per draw.
    r.SpotCosCutoff = light.SpotCutOff == 180.0f
                          ? -1.0f
                          : static_cast<float>(std::cos(light.SpotCutOff * std::numbers::pi / 180.0));
    r.SpotExponent = light.SpotExponent;
    r.ConstantAttenuation = 1;
    r.LinearAttenuation = 0;
    r.QuadraticAttenuation = 0;
    return r;
}

TVelmoraShaderMaterial TVelmoraShaderMaterial::Create() {
    // Value-initialised so that fields not assigned below don't hold indeterminate data.
    TVelmoraShaderMaterial m{};
    m.Emissive = {0, 0, 0, 1};
    m.Ambient = {0.5f, 0.5f, 0.5f, 1};
    m.Diffuse = {1, 1, 1, 1};
    m.Specular = {0.75f, 0.75f, 0.75f, 1};
    m.Clipping = {0, 0, 0, 0};
    m.Displacement = {0.1f, 0.1f, 0.1f, 1};
    m.Features = {1, 0, 0, 0};
    m.Shininess = 32;
    m.Textures = 1;
    // Tiling is set on every texture slot, including those beyond the count in Textures, so a slot
    // enabled later already has a scale of 1.
    for (auto &t : m.Texture) {
        t.Tiling[0] = 1;
        t.Tiling[1] = 1;
    }
    return m;
}

GLenum TBlendFactorHelper::ToValue(TBlendFactor factor) noexcept {
    switch (factor) {
    case TBlendFactor::bfZero:
        return GL_ZERO;
    case TBlendFactor::bfSrcColor:
        return GL_SRC_COLOR;
    case TBlendFactor::bfOneMinusSrcColor:
        return GL_ONE_MINUS_SRC_COLOR;
    case TBlendFactor::bfSrcAlpha:
        return GL_SRC_ALPHA;
    case TBlendFactor::bfOneMinusSrcAlpha:
        return GL_ONE_MINUS_SRC_ALPHA;
    case TBlendFactor::bfDstAlpha:
        return GL_DST_ALPHA;
    case TBlendFactor::bfOneMinusDstAlpha:
        return GL_ONE_MINUS_DST_ALPHA;
    case TBlendFactor::bfDstColor:
        return GL_DST_COLOR;
    case TBlendFactor::bfOneMinusDstColor:
        return GL_ONE_MINUS_DST_COLOR;
    case TBlendFactor::bfSrcAlphaSaturate:
        return GL_SRC_ALPHA_SATURATE;
    default:
        // Covers bfOne and also any value outside the enum.
        return GL_ONE;
    }
}

GLenum TBlendEquationFuncHelper::ToValue(TBlendEquationFunc func) noexcept {
    switch (func) {
    case TBlendEquationFunc::befSubtract:
        return GL_FUNC_SUBTRACT;
    case TBlendEquationFunc::befReverseSubtract:
        return GL_FUNC_REVERSE_SUBTRACT;
    case TBlendEquationFunc::befMin:
        return GL_MIN;
    case TBlendEquationFunc::befMax:
        return GL_MAX;
    default:
        // Covers befAdd and also any value outside the enum.
        return GL_FUNC_ADD;
    }
}

TBlendSetting TBlendSetting::Create() {
    return Create(true);
}

// Colour is weighted by one minus the source colour, channel by channel: source 0.25 over
// destination 0.5 gives 0.25 + 0.5 * 0.75 = 0.625. Alpha uses one minus source alpha instead.
TBlendSetting TBlendSetting::Create(bool enabled) {
    return Create(enabled, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcColor,
                  TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcAlpha);
}

// Expects colour already multiplied by alpha, because the source factor is one. Half-transparent
// red arrives as 0.5 and over a destination of 1 gives 0.5 + 1 * 0.5 = 1.
TBlendSetting TBlendSetting::CreateForFMX() {
    return Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcAlpha);
}

TBlendSetting TBlendSetting::Create(bool enabled, TBlendEquationFunc func, TBlendFactor colorSource,
                                    TBlendFactor colorDest, TBlendFactor alphaSource,
                                    TBlendFactor alphaDest) {
    // Filled by position: the equation goes in twice, for colour and for alpha, followed by the
    // colour pair and the alpha pair of factors.
    return {enabled, func, func, colorSource, colorDest, alphaSource, alphaDest};
}

TBlendSetting TBlendSetting::Create(bool enabled, TBlendEquationFunc func, TBlendFactor source,
                                    TBlendFactor dest) {
    return {enabled, func, func, source, dest, source, dest};
}

TSmoothSetting TSmoothSetting::Create() {
    return {0b111};
}

// The distance is stored as the fourth coefficient with its sign unchanged, and the normal is not
// normalised here.
TPlaneF TPlaneF::Create(const fmx::TPoint3D &normal, float distance) {
    return {normal.X, normal.Y, normal.Z, distance};
}

TPlaneF TPlaneF::Create(double a, double b, double c, double d) {
    // The casts are required: brace initialisation rejects an implicit narrowing from double to
    // float.
    return {static_cast<float>(a), static_cast<float>(b), static_cast<float>(c), static_cast<float>(d)};
}

TOrthographicData TOrthographicData::Create(float left, float top, float right, float bottom, float zNear,
                                            float zFar) {
    return {left, top, right, bottom, zNear, zFar};
}

namespace {

// Reads until GL reports no error, ORing the codes together; zero means the first read found none.
// The limit of 16 reads keeps the loop finite if the reader never returns GL_NO_ERROR. Reading
// clears GL's record, so a second call doesn't see the same errors again.
template <GLenum (*Read)() noexcept> GLenum ErrorFlags() noexcept {
    GLenum flags = 0;
    for (int i = 0; i < 16; ++i) {
        const GLenum e = Read();
        if (e == GL_NO_ERROR)
            break;
        flags |= e;
    }
    return flags;
}

} // namespace

GLenum GLGetErrorFlags() noexcept {
    return ErrorFlags<fmx::ReadGLError>();
}

GLenum GLGetErrorFlagsAfterCalls() noexcept {
    return ErrorFlags<fmx::ReadGLErrorAfterCalls>();
}

namespace {

// The prefix goes to the log and the callback, while the exception carries the bare text. The
// callback runs before the throw, so an exception escaping from it replaces the one below.
[[noreturn]] void Report(TCustomContextOpenGL *context, TVelmoraContextErrorKind kind, const char *prefix,
                         const std::string &text) {
    const std::string prefixed = prefix + text;
    fmx::Log::d(prefixed);
    if (auto callback = TCustomContextOpenGL::OnError())
        callback(context, kind, prefixed);
    if (kind == TVelmoraContextErrorKind::InitializationError)
        throw sys::Exception(text);
    throw fmx::EContext3DException(text);
}

// Empty lines in the middle are kept, so index + 1 stays the line number: with anyBreak,
// "a\r\n\r\nb" gives "a", "", "b". A final break adds no extra empty line. Without anyBreak only
// '\n' splits and a '\r' stays in the text.
std::vector<std::string> SplitAt(const std::string &text, bool anyBreak) {
    std::vector<std::string> lines;
    std::string current;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || (anyBreak && c == '\r')) {
            lines.push_back(current);
            current.clear();
            if (anyBreak && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        lines.push_back(current);
    return lines;
}

std::string Trim(const std::string &s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The source line a log line names: "ERROR: 0:12: message" names 12 in its third colon-separated part;
// Mesa writes "0:12(5): error: message", whose second part carries it before the column.
int NamedLine(const std::string &logLine) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Runs one step past the end so that the text after the last colon becomes a part too.
    for (size_t i = 0; i <= logLine.size(); ++i)
        if (i == logLine.size() || logLine[i] == ':') {
            parts.push_back(logLine.substr(start, i - start));
            start = i + 1;
        }
    int n = 0;
    // For the Mesa form this part is " error", which is no number, so the search falls through to
    // the second part, where "12(5)" yields 12.
    if (parts.size() > 2 && !parts[2].empty() && sys::TryStrToInt(Trim(parts[2]), n))
        return n;
    if (parts.size() > 2) {
        const std::string second = Trim(parts[1]);
        const auto paren = second.find('(');
        if (paren != std::string::npos && paren > 0 && second.back() == ')' &&
            sys::TryStrToInt(second.substr(0, paren), n))
            return n;
    }
    return -1;
}

} // namespace

void RaiseContextExceptionFmtV(TCustomContextOpenGL *context, const char *resString,
                               std::initializer_list<sys::FormatArg> args) {
    Report(context, TVelmoraContextErrorKind::ContextError, PREFIX_CONTEXT_EXCEPTION,
           sys::FormatV(resString, args));
}

void RaiseInitializationExceptionFmtV(TCustomContextOpenGL *context, const char *resString,
                                      std::initializer_list<sys::FormatArg> args) {
    Report(context, TVelmoraContextErrorKind::InitializationError, PREFIX_INITIALIZATION_EXCEPTION,
           sys::FormatV(resString, args));
}

std::string BuildCompileReport(const std::string &infoLog, const std::string &source) {
    const std::vector<std::string> logLines = SplitAt(infoLog, false);
    const std::vector<std::string> sourceLines = SplitAt(source, true);
    std::vector<std::string> items;
    for (const std::string &line : logLines) {
        if (line.empty())
            continue;
        items.push_back("\r\n" + line + "\r\n");
        // -1 quotes nothing, as does a number beyond the source. Lines count from 1, so 12 quotes
        // index 11; 0 is accepted and quotes the first line.
        const int n = NamedLine(line);
        // A line number may name the last source line too.
        if (n >= 0 && n <= static_cast<int>(sourceLines.size()) && !sourceLines.empty())
            items.push_back("\t" + sourceLines[static_cast<size_t>(n > 0 ? n - 1 : 0)] + "\r\n");
    }
    std::string report;
    for (const auto &item : items)
        report += item + "\r\n";
    return report;
}

// May return normally, so callers must handle a shader that failed to compile. Logging and the
// callback happen whether or not it throws.
void RaiseCompileExceptionFmt(TCustomContextOpenGL *context, bool raise, const char *resString,
                              const std::string &objectName, const std::string &infoLog,
                              const std::string &source) {
    const std::string text = sys::Format(resString, objectName, BuildCompileReport(infoLog, source));
    const std::string prefixed = PREFIX_COMPILE_EXCEPTION + text;
    fmx::Log::d(prefixed);
    if (auto callback = TCustomContextOpenGL::OnError())
        callback(context, TVelmoraContextErrorKind::CompileError, prefixed);
    if (raise && TCustomContextOpenGL::RaiseShaderCompileException())
        throw fmx::EContext3DException(text);
}

} // namespace velmora
