/*
 * Turns the graphics driver's identity into shader defines, and turns variable declarations and
 * constant values into GLSL text. The builder reads the driver strings through its driver info
 * object, stores them in its public fields, then adds them as defines; each stage builder runs
 * that shared step first and appends its own names. The text side is stateless: a declaration is
 * put together from type word, name, suffix and value, and the value text comes from a dispatch on
 * the value's kind that hands records to constructor writers. A type or value that has no GLSL
 * form here raises an exception.
 */
#include "lib/materials/Velmora.Material.Default.GLSL.h"

#include "lib/context/Velmora.Context.GLES.Windows.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/NumberText.h"
#include "platform/sys/Strings.h"

#include <array>
#include <initializer_list>

namespace velmora {

// --- driver -------------------------------------------------------------------------------------------

std::string TVelmoraContextDriverInfo::VendorName() const {
    // The context is looked up on each call and not kept, so this object can be made before a
    // shared context exists and still report its strings later.
    const auto *context = TCustomContextWindows::SharedContext();
    return context ? context->GetVendorName() : std::string();
}
std::string TVelmoraContextDriverInfo::RendererName() const {
    const auto *context = TCustomContextWindows::SharedContext();
    return context ? context->GetRendererName() : std::string();
}
std::string TVelmoraContextDriverInfo::Version() const {
    const auto *context = TCustomContextWindows::SharedContext();
    return context ? context->GetVersion() : std::string();
}
std::string TVelmoraContextDriverInfo::ExtensionString() const {
    const auto *context = TCustomContextWindows::SharedContext();
    return context ? context->GetExtensionString() : std::string();
}

// --- builders -----------------------------------------------------------------------------------------

TVelmoraGLSLNodeBuilder::TVelmoraGLSLNodeBuilder(fmx::TMaterial *material,
                                                 std::shared_ptr<const IVelmoraDriverInfo> driver)
    : TVelmoraNodeBuilder(material),
      FDriver(driver ? std::move(driver) : std::make_shared<TVelmoraContextDriverInfo>()) {}

// FDriver is never null here, because the constructor falls back to the context's driver info.
// Each call builds a new extension list, so a pointer to the earlier one must not be kept.
void TVelmoraGLSLNodeBuilder::DoLoadOpenGLInfo() {
    Vendor = FDriver->VendorName();
    Renderer = FDriver->RendererName();
    Version = FDriver->Version();
    Extensions = std::make_unique<sys::TStringList>();
    // Both settings must be in place before the text is split; with strict splitting the blank is
    // the only separator.
    Extensions->Delimiter = ' ';
    Extensions->StrictDelimiter = true;
    Extensions->SetDelimitedText(FDriver->ExtensionString());
}

void TVelmoraGLSLNodeBuilder::DoSetupDefaultDefines() {
    AddDefine(VelmoraPlatformDefine);
    // Must come before the defines below, which read the fields it fills. The call is virtual, so
    // an override has to create Extensions too, or the loop at the end dereferences null.
    DoLoadOpenGLInfo();
    // Vendor and renderer go in as one name each, inner blanks included, and are added even when
    // empty.
    AddDefine(sys::UpperCase(Vendor));
    AddDefine(sys::UpperCase(Renderer));
    sys::TStringList words;
    words.Delimiter = ' ';
    words.StrictDelimiter = true;
    words.SetDelimitedText(Version);
    // Just the first word counts: "4.6.0 Core" gives the define "4.6.0". The check keeps words[0]
    // from being read when the version text yields no words.
    if (words.Count() > 0)
        AddDefine(sys::UpperCase(words[0]));
    for (int i = 0; i < Extensions->Count(); ++i)
        AddDefine(sys::UpperCase((*Extensions)[i]));
}

void TVelmoraGLSLVertexShader::DoSetupDefaultDefines() {
    TVelmoraGLSLNodeBuilder::DoSetupDefaultDefines();
    AddDefine("VERTEXSHADER");
    AddDefine("VARYING_STRUCTS");
    AddDefine("INOUTVARS");
}

void TVelmoraGLSLFragmentShader::DoSetupDefaultDefines() {
    TVelmoraGLSLNodeBuilder::DoSetupDefaultDefines();
    AddDefine("FRAGMENTSHADER");
    // The same pair is set for the vertex stage. GLSL needs one stage's outputs to match the next
    // stage's inputs, so change the two stages together.
    AddDefine("VARYING_STRUCTS");
    AddDefine("INOUTVARS");
}

// --- text helpers -------------------------------------------------------------------------------------

namespace {

// Indexed by the variable type's number minus one, so the order must follow the enumeration from
// stInt to stStruct. A new type in that range needs its word at the same position.
constexpr std::array<const char *, 21> TypeWords = {
    "int",   "float", "bool",  "bvec2",     "bvec3",       "bvec4",     "ivec2",
    "ivec3", "ivec4", "uvec2", "uvec3",     "uvec4",       "vec2",      "vec3",
    "vec4",  "mat3",  "mat4",  "sampler2D", "samplerCube", "sampler3D", "struct",
};

// Two decimals in the fixed en-US form and never grouped: a thousands separator inside a constructor would
// split one argument in two. Values below 0.005 round to zero; the system only writes 0 and 1 this way.
std::string Fixed(float value) {
    return sys::FloatToStrF(value, 2, false);
}

// Joins the values in the order given: "vec2" with 1 and 0.5 becomes "vec2(1.00, 0.50)".
std::string Constructor(const char *name, std::initializer_list<float> values) {
    std::string text = std::string(name) + "(";
    bool first = true;
    for (const float v : values) {
        if (!first)
            text += ", ";
        text += Fixed(v);
        first = false;
    }
    return text + ")";
}

// The general 15-digit form, always with a point so that GLSL reads a float; an exponent keeps its place
// after the point ("1.0E15").
std::string FloatText(double value) {
    std::string text = sys::FloatToStr(value);
    // 0.5 passes unchanged, "1" becomes "1.0", and "1E15" gets its ".0" before the E.
    if (text.find('.') != std::string::npos)
        return text;
    const size_t exponent = text.find('E');
    if (exponent == std::string::npos)
        return text + ".0";
    return text.insert(exponent, ".0");
}

std::string RecordText(const sys::TValue &value) {
    if (value.IsType<fmx::TPoint>()) {
        const auto p = value.AsType<fmx::TPoint>();
        return sys::Format("ivec2(%d, %d)", p.X, p.Y);
    }
    if (value.IsType<fmx::TPointF>()) {
        const auto p = value.AsType<fmx::TPointF>();
        return Constructor("vec2", {p.X, p.Y});
    }
    if (value.IsType<fmx::TPoint3D>()) {
        const auto p = value.AsType<fmx::TPoint3D>();
        return Constructor("vec3", {p.X, p.Y, p.Z});
    }
    if (value.IsType<fmx::TVector3D>()) {
        const auto v = value.AsType<fmx::TVector3D>();
        return Constructor("vec4", {v.X, v.Y, v.Z, v.W});
    }
    if (value.IsType<fmx::TAlphaColorF>()) {
        const auto c = value.AsType<fmx::TAlphaColorF>();
        return Constructor("vec4", {c.R, c.G, c.B, c.A});
    }
    if (value.IsType<fmx::TMatrix>()) {
        const auto m = value.AsType<fmx::TMatrix>();
        // GLSL fills a matrix constructor column by column, so m11, m12, m13 become the first
        // column of the mat3. The mat4 below follows the same order.
        return Constructor("mat3", {m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33});
    }
    if (value.IsType<fmx::TMatrix3D>()) {
        const auto m = value.AsType<fmx::TMatrix3D>();
        return Constructor("mat4", {m.m11, m.m12, m.m13, m.m14, m.m21, m.m22, m.m23, m.m24, m.m31, m.m32,
                                    m.m33, m.m34, m.m41, m.m42, m.m43, m.m44});
    }
    throw sys::EAbort("invalid constant value type");
}

} // namespace

std::string TVelmoraGLSLShaderNodeHelper::VariableToString(const TVelmoraShaderNodeVariable &variable,
                                                           const sys::TValue &conditional, bool withType,
                                                           bool withValue) {
    using T = TVelmoraShaderNodeVariableType;
    std::string text;
    if (withType) {
        // A custom type has no entry in the table and brings its own name. The range check on the
        // other types protects the table index; without withType the type is not checked at all.
        if (variable._Type == T::stCustom)
            text += variable.TypeName;
        else if (variable._Type >= T::stInt && variable._Type <= T::stStruct)
            text += TypeWords[static_cast<size_t>(variable._Type) - 1];
        else
            throw sys::Exception("failed to serialize variable type - invalid variable type");
        text += ' ';
    }
    text += variable.Name;
    // The array suffix wins over the struct braces. A vec3 "Pos" with a count of 4 gives "vec3
    // Pos[4]"; no semicolon is added.
    if (variable.IsArray)
        text += "[" + std::to_string(variable.ArrayCount) + "]";
    else if (variable._Type == T::stStruct)
        text += "{}";
    if (withValue) {
        // A conditional value replaces the declaration's own. When both are empty, no " = " is
        // written.
        if (!conditional.IsEmpty())
            text += " = " + ConstantValueToString(conditional);
        else if (!variable.Value.IsEmpty())
            text += " = " + ConstantValueToString(variable.Value);
    }
    return text;
}

std::string TVelmoraGLSLShaderNodeHelper::ConstantValueToString(const sys::TValue &value) {
    try {
        switch (value.Kind()) {
        case sys::TValueKind::Int32:
        case sys::TValueKind::Int64:
            return std::to_string(value.AsInt64());
        case sys::TValueKind::Boolean:
            // GLSL's own words; the run-time library's "True" is an undeclared identifier there.
            return value.AsBoolean() ? "true" : "false";
        case sys::TValueKind::Single:
        case sys::TValueKind::Double:
            return FloatText(value.AsDouble());
        case sys::TValueKind::Record:
            return RecordText(value);
        default:
            throw sys::EAbort(
                sys::Format("invalid constant value type \"%s\" [%d]", value.TypeName(), int(value.Kind())));
        }
    } catch (const std::exception &e) {
        // Errors from the switch and from RecordText that derive from std::exception leave as one
        // exception type, with the cause kept in the message.
        throw sys::Exception(sys::Format("failed to serialize constant value: %s", std::string(e.what())));
    }
}

} // namespace velmora
