// The runtime material source and its material: inputs, textures, compiling the pair, the value texts,
// and applying the pair with every input on each draw.
#include "lib/materials/runtime/Velmora.Material.Runtime.h"

#include "lib/context/Velmora.Context.GLES.h"
#include "lib/context/Velmora.Context.Shader.h"
#include "lib/utils/Velmora.DefTypes.Utils.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/Filer.h"
#include "platform/fmx/core/Messaging.h"
#include "platform/fmx/core/PropertyPath.h"
#include "platform/fmx/math/MathValues.h"
#include "platform/sys/Encoding.h"
#include "platform/sys/Format.h"
#include "platform/sys/NumberText.h"
#include "platform/sys/ScopeExit.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

namespace velmora {

namespace kind = fmx::shadervariablekind;

namespace {

// The declared size of a variable of that kind; the stored size is not used for declarations.
int32_t DeclaredSize(fmx::TContextShaderVariableKind k) {
    switch (k) {
    case kind::Matrix:
        return 4;
    case kind::Texture:
        return 0;
    default:
        return 1;
    }
}

// A record of the kind's type; an empty value reads as the zero record (the identity for a matrix), a record
// of another type raises the platform's invalid cast.
template <class T> T RecordOf(const sys::TValue &value, const T &fallback = T{}) {
    return value.IsEmpty() ? fallback : value.AsType<T>();
}

// Whether a double rounds to a finite single: below the midpoint between the largest single and 2^128, so
// that the largest single, written with fewer digits than it has, still reads back.
bool FitsSingle(double d) {
    return std::fabs(d) < 0x1.ffffffp127;
}

// The text of a float typed by a user or a file: a decimal comma counts as a point. A number beyond the
// range of a single is no value, as in the vector kinds: it would be written as "INF", which reads as
// nothing, so the value would change on the next load.
bool ReadSingle(const std::string &text, float &value) {
    std::string t = text;
    std::replace(t.begin(), t.end(), ',', '.');
    double d = 0;
    if (!sys::TryStrToFloat(sys::Trim(t), d) || !FitsSingle(d))
        return false;
    value = static_cast<float>(d);
    return true;
}

// A record property's text "(x,y,...)" as a value of its record type; records of other types as text.
sys::TValue RecordPropertyValue(const std::string &typeName, const std::string &text) {
    std::string inner = sys::Trim(text);
    if (inner.size() >= 2 && inner.front() == '(' && inner.back() == ')')
        inner = inner.substr(1, inner.size() - 2);
    if (typeName == "TPointF")
        return sys::TValue::From(StringToPointF(inner));
    if (typeName == "TPoint3D")
        return sys::TValue::From(StringToPoint3D(inner));
    if (typeName == "TVector3D")
        return sys::TValue::From(StringToVector3D(inner));
    if (typeName == "TMatrix3D")
        return sys::TValue::From(StringToMatrix3D(inner));
    return sys::TValue(text);
}

// The floats of a record value (a point, vector, colour or quaternion) as a vector; W is 1 for a point, 0
// for a 2D point. EInvalidCast for any other value, which skips the variable.
fmx::TVector3D RecordVector(const sys::TValue &value) {
    if (value.IsType<fmx::TPoint3D>())
        return fmx::TVector3D(value.AsType<fmx::TPoint3D>(), 1.0f);
    if (value.IsType<fmx::TVector3D>())
        return value.AsType<fmx::TVector3D>();
    if (value.IsType<fmx::TPointF>()) {
        const fmx::TPointF p = value.AsType<fmx::TPointF>();
        return {p.X, p.Y, 0, 0};
    }
    if (value.IsType<fmx::TAlphaColorF>()) {
        const fmx::TAlphaColorF c = value.AsType<fmx::TAlphaColorF>();
        return {c.R, c.G, c.B, c.A};
    }
    if (value.IsType<fmx::TQuaternion3D>()) {
        const fmx::TQuaternion3D q = value.AsType<fmx::TQuaternion3D>();
        return fmx::TVector3D(q.ImagPart, q.RealPart);
    }
    throw sys::EInvalidCast(sys::texts::SInvalidCast);
}

// The channels of an ARGB colour, each / 255.
fmx::TVector3D ColorChannels(int64_t value) {
    const auto c = static_cast<uint32_t>(value);
    auto channel = [c](int shift) { return static_cast<float>((c >> shift) & 0xFF) / 255.0f; };
    return {channel(16), channel(8), channel(0), channel(24)};
}

// Maps normalised device coordinates to the pixels of the context's target, top row first.
fmx::TMatrix3D ScreenMatrix(const fmx::TContext3D &context) {
    fmx::TMatrix3D m = fmx::TMatrix3D::Identity;
    const float w = static_cast<float>(context.Width()) * context.Scale();
    const float h = static_cast<float>(context.Height()) * context.Scale();
    m.m11 = w / 2;
    m.m22 = -h / 2;
    m.m41 = w / 2;
    m.m42 = h / 2;
    return m;
}

// Matrices through the GL context's 4x4 setter; another context takes the platform's matrix setter.
void SetMatrix4(fmx::TContext3D &context, const std::string &name, const fmx::TMatrix3D &matrix) {
    if (auto *gl = dynamic_cast<TCustomContextOpenGL *>(&context))
        gl->SetShaderVariable(name, matrix, true);
    else
        context.SetShaderVariable(name, matrix);
}

void SetVector(fmx::TContext3D &context, const std::string &name, const fmx::TVector3D &v) {
    context.SetShaderVariable(name, std::vector<fmx::TVector3D>{v});
}

} // namespace

const char *RuntimeVariableKindName(fmx::TContextShaderVariableKind k) {
    static const char *const names[] = {"Float",     "Vector2f", "Vector3f", "Vector4f",
                                        "Matrix4x4", "Texture",  "Integer",  "IntegerArray"};
    return k >= 0 && k < static_cast<int>(std::size(names)) ? names[k] : "unknown kind";
}

// ---- material
// ----------------------------------------------------------------------------------------------

namespace {

// Which material holds each registered shader name (upper case, as the shader manager compares them).
struct TShaderNameOwners {
    std::mutex Lock;
    std::map<std::string, const TVelmoraRuntimeMaterial *> Owners;
    std::atomic<uint64_t> NextInstance{1};
};

TShaderNameOwners &ShaderNameOwners() {
    static TShaderNameOwners owners;
    return owners;
}

// Gives up a name this material holds and the shader registered under it.
void ReleaseShaderName(const TVelmoraRuntimeMaterial *material, const std::string &name) {
    if (name.empty())
        return;
    auto &o = ShaderNameOwners();
    {
        std::lock_guard guard(o.Lock);
        auto it = o.Owners.find(sys::UpperCase(name));
        if (it == o.Owners.end() || it->second != material)
            return;
        o.Owners.erase(it);
    }
    fmx::TShaderManager::UnregisterShader(name);
}

} // namespace

TVelmoraRuntimeMaterial::TVelmoraRuntimeMaterial()
    : FInstance(ShaderNameOwners().NextInstance.fetch_add(1)) {}

TVelmoraRuntimeMaterial::~TVelmoraRuntimeMaterial() {
    ReleaseShaderName(this, FVertexShaderName);
    ReleaseShaderName(this, FPixelShaderName);
}

fmx::TContextShader *TVelmoraRuntimeMaterial::VertexShader() const {
    return FVertexShaderName.empty() ? nullptr : fmx::TShaderManager::GetShader(FVertexShaderName);
}

fmx::TContextShader *TVelmoraRuntimeMaterial::PixelShader() const {
    return FPixelShaderName.empty() ? nullptr : fmx::TShaderManager::GetShader(FPixelShaderName);
}

TContextShaderVariableDynArray
TVelmoraRuntimeMaterial::GetVariablesArray(fmx::TContextShaderKind kind) const {
    TContextShaderVariableDynArray result;
    for (const auto &[name, input] : FInputs) {
        if (!input.Enabled || input.Variable.ShaderKind != kind)
            continue;
        fmx::TContextShaderVariable v = input.Variable;
        v.Size = DeclaredSize(v.Kind);
        result.push_back(std::move(v));
    }
    return result;
}

void TVelmoraRuntimeMaterial::LoadShader(fmx::TContextShaderKind shaderKind, const sys::TBytes &code) {
    const bool vertex = shaderKind == fmx::TContextShaderKind::VertexShader;
    const std::string extension = vertex ? ".vs" : ".ps";
    std::string &held = vertex ? FVertexShaderName : FPixelShaderName;
    std::string name = FShaderName + extension;
    {
        auto &o = ShaderNameOwners();
        std::lock_guard guard(o.Lock);
        auto [it, claimed] = o.Owners.try_emplace(sys::UpperCase(name), this);
        if (!claimed && it->second != this) {
            name = FShaderName + "#" + std::to_string(FInstance) + extension;
            o.Owners[sys::UpperCase(name)] = this;
        }
    }
    if (!sys::SameText(held, name))
        ReleaseShaderName(this, held);
    std::vector<fmx::TContextShaderSource> sources;
    sources.emplace_back(fmx::TContextShaderArch::GLSL, code, GetVariablesArray(shaderKind));
    fmx::TShaderManager::RegisterShaderFromData(name, shaderKind, std::move(sources));
    held = name;
}

void TVelmoraRuntimeMaterial::LoadVertexShader(const sys::TBytes &code) {
    LoadShader(fmx::TContextShaderKind::VertexShader, code);
}

void TVelmoraRuntimeMaterial::LoadPixelShader(const sys::TBytes &code) {
    LoadShader(fmx::TContextShaderKind::PixelShader, code);
}

void TVelmoraRuntimeMaterial::DoChange() {
    if (OnChange)
        OnChange();
}

void TVelmoraRuntimeMaterial::DoOnCompileError(fmx::TPersistent *sender, const std::string &message) {
    if (FSource && FSource->OnCompileError)
        FSource->OnCompileError(sender, message);
}

bool TVelmoraRuntimeMaterial::GetPropertyValue(fmx::TPersistent *object, const std::string &path,
                                               sys::TValue &value, std::string *failure) {
    value = sys::TValue();
    const fmx::TPropertyTarget target = fmx::ResolvePropertyPath(object, path, failure);
    if (!target)
        return false;
    const fmx::TPropertyInfo &p = *target.Property;
    // Records without a record type of their own (a custom text form) are read from their text.
    value = p.GetValue(target.Instance);
    if (p.Kind() == fmx::TTypeKind::Record && value.Kind() == sys::TValueKind::String)
        value = RecordPropertyValue(p.TypeName(), value.AsString());
    return true;
}

bool TVelmoraRuntimeMaterial::ApplyReference(fmx::TContext3D &context, const std::string &name,
                                             const TInputVariable &input, std::string &failure) {
    const std::string path = input.Value.AsString();
    const auto dot = path.find('.');
    if (path.empty() || dot == std::string::npos) {
        failure = "it names no property after the component";
        return false;
    }
    const std::string first = path.substr(0, dot);
    fmx::TComponent *owner = FSource ? FSource->Owner() : nullptr;
    fmx::TComponent *component = owner ? owner->FindComponent(first) : nullptr;
    if (!component) {
        failure = "\"" + first + "\" names no component" +
                  (owner && !owner->Name().empty() ? " of " + owner->Name() : std::string());
        return false;
    }
    sys::TValue value;
    if (!GetPropertyValue(component, path.substr(dot + 1), value, &failure))
        return false;
    const sys::TValueKind vk = value.Kind();
    const bool isRecord = vk == sys::TValueKind::Record;
    const bool isInteger = vk == sys::TValueKind::Int32 || vk == sys::TValueKind::Int64;
    switch (input.Variable.Kind) {
    case kind::Float:
        // A record or a text is no float: the read raises and the variable is skipped.
        SetVector(context, name, {value.AsSingle(), 0, 0, 0});
        break;
    case kind::Float2: {
        const fmx::TVector3D v = isRecord ? RecordVector(value) : fmx::TVector3D{};
        SetVector(context, name, {v.X, v.Y, 0, 0});
        break;
    }
    case kind::Float3:
        if (isRecord) {
            fmx::TVector3D v = RecordVector(value);
            v.W = 1.0f;
            SetVector(context, name, v);
        } else if (isInteger) {
            fmx::TVector3D c = ColorChannels(value.AsInt64());
            c.W = 1.0f;
            SetVector(context, name, c);
        } else {
            SetVector(context, name, {0, 0, 0, 0});
        }
        break;
    case kind::Vector:
        if (isRecord)
            SetVector(context, name, RecordVector(value));
        else if (isInteger)
            SetVector(context, name, ColorChannels(value.AsInt64()));
        else
            SetVector(context, name, {0, 0, 0, 0});
        break;
    case kind::Matrix:
        // The platform's matrix path: transposed, as four vectors.
        context.SetShaderVariable(name, value.AsType<fmx::TMatrix3D>());
        break;
    default:
        break;
    }
    return true;
}

void TVelmoraRuntimeMaterial::ApplyInput(fmx::TContext3D &context, const TInputVariable &input,
                                         const TFrameMatrices &m) {
    // The uniform is the one the variable was declared as.
    const std::string &name = input.Variable.Name;
    switch (input._Type) {
    case TInputVariableType::ivtInternal:
        if (name == "ModelViewProjMatrix")
            SetMatrix4(context, name, m.ModelViewProj);
        else if (name == "ModelViewProjMatrixIT")
            SetMatrix4(context, name, m.ModelViewProj.Inverse().Transpose());
        else if (name == "ModelMatrix")
            SetMatrix4(context, name, m.Model);
        else if (name == "ModelMatrixIT")
            SetMatrix4(context, name, m.Model.Inverse().Transpose());
        else if (name == "EyePos")
            SetVector(context, name, {m.Camera.m41, m.Camera.m42, m.Camera.m43, m.Camera.m44});
        else if (name == "CameraMatrix")
            SetMatrix4(context, name, m.Camera);
        else if (name == "CameraMatrixInv")
            SetMatrix4(context, name, m.CameraInv);
        else if (name == "ProjectionMatrix")
            SetMatrix4(context, name, context.CurrentProjectionMatrix());
        else if (name == "ScreenMatrix")
            SetMatrix4(context, name, ScreenMatrix(context));
        break;
    case TInputVariableType::ivtReference: {
        std::string failure;
        if (!ApplyReference(context, name, input, failure))
            ReportInputOnce(input, sys::Format("reference variable \"%s\": in the path \"%s\", %s, so the "
                                               "shader gets no value for it",
                                               name, input.Value.ToString(), failure));
        break;
    }
    default:
        switch (input.Variable.Kind) {
        case kind::Float:
            SetVector(context, name, {input.Value.AsSingle(), 0, 0, 0});
            break;
        case kind::Float2: {
            const auto p = RecordOf<fmx::TPointF>(input.Value);
            SetVector(context, name, {p.X, p.Y, 0, 0});
            break;
        }
        case kind::Float3:
            SetVector(context, name, fmx::TVector3D(RecordOf<fmx::TPoint3D>(input.Value), 1.0f));
            break;
        case kind::Vector:
            SetVector(context, name, RecordOf<fmx::TVector3D>(input.Value, {0, 0, 0, 0}));
            break;
        case kind::Matrix:
            SetMatrix4(context, name, RecordOf<fmx::TMatrix3D>(input.Value, fmx::TMatrix3D::Identity));
            break;
        case kind::Texture:
            // An entry without a picture samples a neutral white texel, never whatever unit was bound last.
            if (FTextures.ContainsKey(name) && FTextures[name].Image)
                context.SetShaderVariable(name, FTextures[name].Image->Texture());
            else
                context.SetShaderVariable(name, NeutralTexture());
            break;
        default:
            break;
        }
        break;
    }
}

fmx::TTexture *TVelmoraRuntimeMaterial::NeutralTexture() {
    if (!FNeutral) {
        FNeutral = std::make_unique<TVelmoraTextureBitmap>(1, 1);
        FNeutral->Clear(0xFFFFFFFF);
    }
    return FNeutral->Texture();
}

void TVelmoraRuntimeMaterial::ReportInputOnce(const TInputVariable &input, const std::string &message) {
    if (FReported.insert(input.Variable.Name).second)
        DoOnCompileError(FSource, message);
}

std::string TVelmoraRuntimeMaterial::DescribeFailure(const TInputVariable &input, const std::string &reason,
                                                     bool contextFailure) {
    const std::string &name = input.Variable.Name;
    std::string declared;
    if (TShaderProgram *program = TCustomContextOpenGL::GetCurrentProgram())
        declared = TShaderProgram::UniformDeclaration(program->Prog(), ConvertVariableName(name));
    const std::string what =
        sys::Format("variable \"%s\" (%s", name, RuntimeVariableKindName(input.Variable.Kind)) +
        (input._Type == TInputVariableType::ivtInternal    ? ", Internal)"
         : input._Type == TInputVariableType::ivtReference ? ", Reference)"
                                                           : ")");
    const std::string skipped = "; it is skipped until the next compile";
    // GL refuses a value of another type than the uniform's: that is what the user has to change.
    if (contextFailure && !declared.empty())
        return what + " does not match the shader, which declares \"" + declared + "\"" + skipped;
    const std::string shader =
        declared.empty() ? sys::Format("the shader declares no uniform \"%s\"", ConvertVariableName(name))
                         : sys::Format("the shader declares \"%s\"", declared);
    return what + " cannot be set: " + reason + "; " + shader + skipped;
}

namespace {

// The lines of a log, trimmed, without empty lines and without repeating one. A linker may repeat its
// message after the first, joined by a stray '.', and end with one (Mesa): a line's leading dots are
// dropped, and a line that only repeats what an earlier one said says nothing new.
std::vector<std::string> DistinctLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = sys::Trim(text.substr(start, end - start));
        // Drivers end their logs with a zero or control characters now and then: those show as nothing.
        std::erase_if(line, [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; });
        line = sys::Trim(line.substr(std::min(line.find_first_not_of('.'), line.size())));
        if (!line.empty() && std::none_of(lines.begin(), lines.end(), [&line](const std::string &earlier) {
                return earlier.find(line) != std::string::npos;
            }))
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// "0:12(5): error: text" (Mesa) or "ERROR: 0:12: text" as "line 12, column 5: error: text".
std::string CompilerMessage(const std::string &line) {
    size_t pos = 0;
    std::string severity;
    if (line.rfind("ERROR: ", 0) == 0 || line.rfind("WARNING: ", 0) == 0) {
        severity = line[0] == 'E' ? "error" : "warning";
        pos = line.find(' ') + 1;
    }
    auto number = [&](size_t &at, int &value) {
        const size_t begin = at;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9')
            ++at;
        return at > begin && sys::TryStrToInt(line.substr(begin, at - begin), value);
    };
    int source = 0, row = 0, column = -1;
    size_t at = pos;
    if (!number(at, source) || at >= line.size() || line[at] != ':')
        return line;
    ++at;
    if (!number(at, row))
        return line;
    if (at < line.size() && line[at] == '(') {
        ++at;
        if (!number(at, column) || at >= line.size() || line[at] != ')')
            return line;
        ++at;
    }
    if (at >= line.size() || line[at] != ':')
        return line;
    std::string text = sys::Trim(line.substr(at + 1));
    if (!severity.empty())
        text = severity + ": " + text;
    return column >= 0 ? sys::Format("line %d, column %d: %s", row, column, text)
                       : sys::Format("line %d: %s", row, text);
}

} // namespace

void TVelmoraRuntimeMaterial::ReportPairFailure(fmx::TContextShader *vs, fmx::TContextShader *ps,
                                                const std::string &message) {
    for (auto [shader, label] : {std::pair{vs, "vertex shader"}, std::pair{ps, "fragment shader"}}) {
        const std::string log = TShaderProgram::CompileFailureLog(static_cast<GLuint>(shader->Handle()));
        for (const std::string &line : DistinctLines(log))
            DoOnCompileError(FSource, std::string(label) + ", " + CompilerMessage(line));
    }
    for (const std::string &line : DistinctLines(message))
        DoOnCompileError(FSource, line);
}

namespace {

// A pair that puts every vertex outside the view and drops every fragment: what an object whose own
// program failed is drawn with, so it shows nothing rather than the context's plain white, which would
// pass for a white shader (the log says why it is missing).
void DrawNothing(fmx::TContext3D &context) {
    auto shader = [](const char *name, fmx::TContextShaderKind kind, const char *code) {
        if (fmx::TContextShader *known = fmx::TShaderManager::GetShader(name))
            return known;
        std::vector<fmx::TContextShaderSource> sources;
        sources.emplace_back(fmx::TContextShaderArch::GLSL, sys::TEncoding::ASCII().GetBytes(code),
                             TContextShaderVariableDynArray{});
        return fmx::TShaderManager::RegisterShaderFromData(name, kind, std::move(sources));
    };
    fmx::TContextShader *vs = shader("Velmora.Runtime.Nothing.vs", fmx::TContextShaderKind::VertexShader,
                                     "attribute vec3 a_Position;\n"
                                     "void main(){ gl_Position = vec4(a_Position * 0.0, 1.0) + "
                                     "vec4(0.0, 0.0, 2.0, 0.0); }\n");
    fmx::TContextShader *ps = shader("Velmora.Runtime.Nothing.ps", fmx::TContextShaderKind::PixelShader,
                                     "void main(){ discard; }\n");
    try {
        context.SetShaders(vs, ps);
    } catch (const sys::Exception &) {
    }
}

} // namespace

void TVelmoraRuntimeMaterial::DoApply(fmx::TContext3D &context) {
    if (FCompiling)
        return;
    // A pair that failed stays failed until the next compile: it is neither linked nor reported again,
    // and its object draws nothing meanwhile.
    if (FErrorHandled || FUncompiled) {
        DrawNothing(context);
        return;
    }
    fmx::TContextShader *vs = VertexShader();
    fmx::TContextShader *ps = PixelShader();
    if (vs && ps) {
        try {
            context.SetShaders(vs, ps);
        } catch (const sys::Exception &e) {
            FErrorHandled = true;
            ReportPairFailure(vs, ps, e.what());
            DrawNothing(context);
            return;
        }
    }

    const TFrameMatrices matrices{context.CurrentModelViewProjectionMatrix(), context.CurrentMatrix(),
                                  context.CurrentCameraMatrix(), context.CurrentCameraMatrix().Inverse()};
    for (const auto &[key, input] : FInputs) {
        if (FSkipped.count(key))
            continue;
        // One variable that the shader cannot take (another type, a value of another kind) costs only
        // that variable: it is reported once and skipped, and the frame goes on.
        try {
            ApplyInput(context, input, matrices);
        } catch (const fmx::EContext3DException &e) {
            FSkipped.insert(key);
            ReportInputOnce(input, DescribeFailure(input, e.what(), true));
        } catch (const std::exception &e) {
            FSkipped.insert(key);
            ReportInputOnce(input, DescribeFailure(input, e.what(), false));
        }
    }
}

void TVelmoraRuntimeMaterial::ForgetInputFailures(const std::string &name) {
    FSkipped.erase(name);
    FReported.erase(name);
}

void TVelmoraRuntimeMaterial::ForgetInputFailures() {
    FSkipped.clear();
    FReported.clear();
}

// ---- source
// ------------------------------------------------------------------------------------------------

TVelmoraRuntimeMaterialSource::TVelmoraRuntimeMaterialSource(fmx::TComponent *owner)
    : fmx::TMaterialSource(owner) {
    FVertexShaderCode.SetText(DefaultRuntimeVertexShader());
    FPixelShaderCode.SetText(DefaultRuntimePixelShader());
    FContextResetOvrId = fmx::TMessageManager::DefaultManager().SubscribeToMessage<fmx::TContextResetMessage>(
        [this](const fmx::TPersistent *, const fmx::TMessageBase &) { ContextResetHandlerOverride(); });
}

TVelmoraRuntimeMaterialSource::~TVelmoraRuntimeMaterialSource() {
    fmx::TMessageManager::DefaultManager().Unsubscribe(FContextResetOvrId);
}

std::unique_ptr<fmx::TMaterial> TVelmoraRuntimeMaterialSource::CreateMaterial() {
    auto material = std::make_unique<TVelmoraRuntimeMaterial>();
    material->FSource = this;
    return material;
}

TVelmoraRuntimeMaterial &TVelmoraRuntimeMaterialSource::RuntimeMaterial() {
    return static_cast<TVelmoraRuntimeMaterial &>(*Material());
}

const std::string &TVelmoraRuntimeMaterialSource::GetShaderName() {
    return RuntimeMaterial().FShaderName;
}

void TVelmoraRuntimeMaterialSource::SetShaderName(const std::string &value) {
    RuntimeMaterial().FShaderName = value;
}

const TInputVariables &TVelmoraRuntimeMaterialSource::GetInputs() {
    return RuntimeMaterial().FInputs;
}

const TTextureList &TVelmoraRuntimeMaterialSource::GetTextures() {
    return RuntimeMaterial().FTextures;
}

TInputVariable TVelmoraRuntimeMaterialSource::GetInput(const std::string &name) {
    if (RuntimeMaterial().FInputs.ContainsKey(name))
        return RuntimeMaterial().FInputs[name];
    TInputVariable zero;
    zero.Enabled = false;
    zero.Variable.Size = 0;
    return zero;
}

void TVelmoraRuntimeMaterialSource::SetInput(const std::string &name, const TInputVariable &value) {
    RuntimeMaterial().ForgetInputFailures(name);
    RuntimeMaterial().FInputs.AddOrSetValue(name, value);
}

void TVelmoraRuntimeMaterialSource::AddInputVariable(const TInputVariable &var) {
    RuntimeMaterial().ForgetInputFailures(var.Variable.Name);
    RuntimeMaterial().FInputs.AddOrSetValue(var.Variable.Name, var);
}

void TVelmoraRuntimeMaterialSource::AddInputVariable(const std::string &name,
                                                     fmx::TContextShaderVariableKind variableKind,
                                                     int32_t index, int32_t size,
                                                     fmx::TContextShaderKind shaderKind, int32_t textureUnit,
                                                     TInputVariableType type, const sys::TValue &value) {
    TInputVariable var;
    var.Enabled = true;
    var.Variable.Name = name;
    var.Variable.Kind = variableKind;
    var.Variable.Index = index;
    var.Variable.Size = size;
    var.Variable.ShaderKind = shaderKind;
    var.Variable.TextureUnit = textureUnit;
    var._Type = type;
    var.Value = value;
    RuntimeMaterial().ForgetInputFailures(name);
    RuntimeMaterial().FInputs.AddOrSetValue(name, std::move(var));
}

void TVelmoraRuntimeMaterialSource::RemoveInputVariable(const std::string &name) {
    RuntimeMaterial().ForgetInputFailures(name);
    RuntimeMaterial().FInputs.Remove(name);
}

void TVelmoraRuntimeMaterialSource::AddTexture(const TTextureListEntry &texture) {
    RuntimeMaterial().FTextures.AddOrSetValue(texture.Key, texture);
}

void TVelmoraRuntimeMaterialSource::RemoveTexture(const std::string &key) {
    RuntimeMaterial().FTextures.Remove(key);
}

void TVelmoraRuntimeMaterialSource::Clear() {
    RuntimeMaterial().ForgetInputFailures();
    RuntimeMaterial().FInputs.Clear();
    RuntimeMaterial().FTextures.Clear();
    RuntimeMaterial().FUncompiled = true;
    FVertexShaderCode.SetText(DefaultRuntimeVertexShader());
    FPixelShaderCode.SetText(DefaultRuntimePixelShader());
}

void TVelmoraRuntimeMaterialSource::DoTexturesChanged() {
    RuntimeMaterial().DoChange();
}

void TVelmoraRuntimeMaterialSource::ContextResetHandlerOverride() {
    DoTexturesChanged();
}

void TVelmoraRuntimeMaterialSource::Compile() {
    TVelmoraRuntimeMaterial &material = RuntimeMaterial();
    if (material.FCompiling)
        return;
    const auto compiling = sys::FlagForScope(material.FCompiling);
    // Without the matrix nothing of the preview is drawn where it should be: a project without it gets it,
    // also one that already holds other variables.
    if (!material.FInputs.ContainsKey("ModelViewProjMatrix"))
        AddInputVariable("ModelViewProjMatrix", kind::Matrix, 0, 4, fmx::TContextShaderKind::VertexShader, 0,
                         TInputVariableType::ivtInternal, sys::TValue());
    DoTexturesChanged();
    material.FErrorHandled = false;
    material.ForgetInputFailures();
    // GLSL is ASCII: anything else becomes the encoding's substitute character.
    material.LoadVertexShader(sys::TEncoding::ASCII().GetBytes(FVertexShaderCode.Text()));
    material.LoadPixelShader(sys::TEncoding::ASCII().GetBytes(FPixelShaderCode.Text()));
    // Only a pair of this project's own ends the blank after Clear or a project read.
    material.FUncompiled = false;
}

void TVelmoraRuntimeMaterialSource::Loaded() {
    fmx::TMaterialSource::Loaded();
    if (!FVertexShaderCode.Text().empty() || !FPixelShaderCode.Text().empty())
        Compile();
}

void TVelmoraRuntimeMaterialSource::DefineProperties(fmx::TFiler &filer) {
    fmx::TMaterialSource::DefineProperties(filer);
    filer.DefineBinaryProperty(
        "Project",
        [this](sys::TStream &data) {
            sys::TBytesStream project(data.ReadRemaining());
            LoadFromStream(project);
        },
        [this](sys::TStream &data) {
            sys::TBytesStream project;
            SaveToStream(project);
            data.WriteBuffer(project.Memory(), project.Size());
        },
        HoldsMoreThanACompileGives());
}

bool TVelmoraRuntimeMaterialSource::HoldsMoreThanACompileGives() {
    if (!GetTextures().IsEmpty())
        return true;
    for (const auto &[key, input] : GetInputs()) {
        const fmx::TContextShaderVariable &v = input.Variable;
        const bool compiled = key == "ModelViewProjMatrix" && v.Name == key && input.Enabled &&
                              input._Type == TInputVariableType::ivtInternal && v.Kind == kind::Matrix &&
                              v.Index == 0 && v.Size == 4 && v.ShaderKind == fmx::TContextShaderKind::VertexShader &&
                              v.TextureUnit == 0;
        if (!compiled)
            return true;
    }
    return false;
}

// ---- value texts
// -------------------------------------------------------------------------------------------

std::string
TVelmoraRuntimeMaterialSource::ContextShaderVariableKindToString(fmx::TContextShaderVariableKind k,
                                                                 const sys::TValue &value) {
    const bool isRecord = value.Kind() == sys::TValueKind::Record;
    switch (k) {
    case kind::Float:
        if (value.Kind() == sys::TValueKind::Single || value.Kind() == sys::TValueKind::Double)
            return sys::FloatToStr(value.AsDouble(), 15);
        return value.ToString();
    case kind::Float2:
        return isRecord ? PointFToString(value.AsType<fmx::TPointF>()) : "0.0 0.0";
    case kind::Float3:
        return isRecord ? Point3DToString(value.AsType<fmx::TPoint3D>()) : "0.0 0.0 0.0";
    case kind::Vector:
        return isRecord ? Vector3DToString(value.AsType<fmx::TVector3D>()) : "0.0 0.0 0.0 0.0";
    case kind::Matrix:
        return Matrix3DToString(isRecord ? value.AsType<fmx::TMatrix3D>() : fmx::TMatrix3D::Identity);
    default:
        return value.ToString();
    }
}

sys::TValue
TVelmoraRuntimeMaterialSource::StringToContextShaderVariableKind(fmx::TContextShaderVariableKind k,
                                                                 const std::string &value) {
    switch (k) {
    case kind::Float: {
        float f = 0;
        return ReadSingle(value, f) ? sys::TValue(f) : sys::TValue();
    }
    case kind::Float2:
        return sys::TValue::From(StringToPointF(value));
    case kind::Float3:
        return sys::TValue::From(StringToPoint3D(value));
    case kind::Vector:
        return sys::TValue::From(StringToVector3D(value));
    case kind::Matrix:
        return sys::TValue::From(StringToMatrix3D(value));
    default:
        return {};
    }
}

bool TVelmoraRuntimeMaterialSource::ReadsAsKind(fmx::TContextShaderVariableKind k, const std::string &value) {
    size_t count = 0;
    switch (k) {
    case kind::Float: {
        const std::string t = sys::Trim(value);
        float f = 0;
        return t.empty() || t == "(empty)" || ReadSingle(t, f);
    }
    case kind::Float2:
        count = 2;
        break;
    case kind::Float3:
        count = 3;
        break;
    case kind::Vector:
        count = 4;
        break;
    case kind::Matrix:
        count = 16;
        break;
    default:
        return true;
    }
    // The items as the converters take them: split at commas when there is one, else at blanks.
    const char separator = value.find(',') != std::string::npos ? ',' : ' ';
    size_t items = 0, start = 0;
    while (start <= value.size()) {
        size_t end = value.find(separator, start);
        if (end == std::string::npos)
            end = value.size();
        const std::string item = sys::Trim(value.substr(start, end - start));
        start = end + 1;
        if (item.empty())
            continue;
        double d = 0;
        if (!sys::TryStrToFloat(item, d) || !FitsSingle(d))
            return false;
        ++items;
    }
    return items == count;
}

sys::TValue TVelmoraRuntimeMaterialSource::ValidateContextShaderVariable(fmx::TContextShaderVariableKind k,
                                                                         const sys::TValue &value) {
    switch (k) {
    case kind::Float: {
        if (value.Kind() == sys::TValueKind::Single || value.Kind() == sys::TValueKind::Double) {
            const double d = value.AsDouble();
            return sys::TValue(FitsSingle(d) ? static_cast<float>(d) : 0.0f);
        }
        float f = 0;
        return sys::TValue(ReadSingle(value.ToString(), f) ? f : 0.0f);
    }
    case kind::Float2:
    case kind::Float3:
    case kind::Vector:
    case kind::Matrix:
        return StringToContextShaderVariableKind(k, value.ToString());
    default:
        return value;
    }
}

// ---- registration
// ------------------------------------------------------------------------------------------

void TVelmoraRuntimeMaterialSource::PublishProperties(
    fmx::TPropertyPublisher<TVelmoraRuntimeMaterialSource> &p) {
    // The name lives in the material, which the source makes on first use even for a read.
    p.String(
        "ShaderName",
        [](const TVelmoraRuntimeMaterialSource &s) {
            return const_cast<TVelmoraRuntimeMaterialSource &>(s).GetShaderName();
        },
        &TVelmoraRuntimeMaterialSource::SetShaderName);
    p.String(
        "VertexShaderCode", [](const TVelmoraRuntimeMaterialSource &s) { return s.FVertexShaderCode.Text(); },
        [](TVelmoraRuntimeMaterialSource &s, const std::string &v) { s.FVertexShaderCode.SetText(v); });
    p.String(
        "PixelShaderCode", [](const TVelmoraRuntimeMaterialSource &s) { return s.FPixelShaderCode.Text(); },
        [](TVelmoraRuntimeMaterialSource &s, const std::string &v) { s.FPixelShaderCode.SetText(v); });
}

void InitializeMaterialRuntime() {
    fmx::RegisterClass(TVelmoraRuntimeMaterialSource::StaticClass());
}

void FinalizeMaterialRuntime() {
    fmx::UnRegisterClass(TVelmoraRuntimeMaterialSource::StaticClass());
}

} // namespace velmora
