#include "lib/context/Velmora.Context.Shader.h"

#include "lib/context/Velmora.Context.GLES.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <cstring>

namespace velmora {
namespace {

constexpr const char *SClassName = "TShaderProgram";

// Whether the compiled shader's source text contains `word` anywhere (comments included: a false yes
// costs only an optimisation).
bool ShaderTextNames(GLuint shader, const char *word) {
    GLint length = 0;
    glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &length);
    if (length <= 0)
        return false;
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    glGetShaderSource(shader, length, nullptr, text.data());
    return std::strstr(text.data(), word) != nullptr;
}

int QueryLimit(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// Binds a buffer for one upload and unbinds it at the end of the scope, also on failure.
struct TBufferBind {
    TBufferObject &Buffer;
    explicit TBufferBind(TBufferObject &buffer) : Buffer(buffer) { Buffer.Bind(); }
    ~TBufferBind() {
        try {
            Buffer.Unbind();
        } catch (...) {
        }
    }
};

} // namespace

void TUniformBufferStruct::Free() {
    // Programs share the binding points: one that another program's buffer holds by now keeps it.
    if (Buffer && Buffer->Handle() != 0) {
        const auto point = static_cast<GLuint>(std::max(Binding, 0));
        GLint bound = 0;
        glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, point, &bound);
        if (static_cast<GLuint>(bound) == Buffer->Handle())
            glBindBufferBase(GL_UNIFORM_BUFFER, point, 0);
    }
    *this = TUniformBufferStruct{};
}

std::string ConvertVariableName(const std::string &name) {
    std::string result = "_";
    for (char c : name) {
        result.push_back(c);
        if (c == '.')
            result.push_back('_');
    }
    return result;
}

TShaderProgram::TShaderProgram(const TCustomContextOpenGLClass *contextClass,
                               fmx::TContextShader &vertexShader, fmx::TContextShader &pixelShader)
    : FContextClass(contextClass) {
    try {
        DoInitialize(vertexShader, pixelShader);
    } catch (...) {
        // A failure after the program was made must not leak it.
        if (FProg != 0)
            glDeleteProgram(FProg);
        FProg = 0;
        throw;
    }
}

TShaderProgram::~TShaderProgram() {
    if (Available()) {
        GLint previous = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
        try {
            Use();
        } catch (...) {
        }
        ClearUniformBuffers();
        glDeleteProgram(FProg);
        // GL frees a deleted program only once it is no longer current: give the slot back to the program
        // that had it, or to none.
        glUseProgram(static_cast<GLuint>(previous) == FProg ? 0 : static_cast<GLuint>(previous));
        FProg = 0;
    } else if (FProg != 0) {
        glDeleteProgram(FProg);
    }
}

void TShaderProgram::DoInitialize(fmx::TContextShader &vertexShader, fmx::TContextShader &pixelShader) {
    FProg = glCreateProgram();
    glAttachShader(FProg, static_cast<GLuint>(vertexShader.Handle()));
    glAttachShader(FProg, static_cast<GLuint>(pixelShader.Handle()));
    for (size_t i = 0; i < ATTRIB_NAMES.size(); ++i)
        glBindAttribLocation(FProg, static_cast<GLuint>(i), ATTRIB_NAMES[i]);
    glLinkProgram(FProg);
    GLint linked = 0;
    glGetProgramiv(FProg, GL_LINK_STATUS, &linked);
    if (!linked) {
        GLint length = 0;
        glGetProgramiv(FProg, GL_INFO_LOG_LENGTH, &length);
        std::string log;
        if (length > 0) {
            std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
            glGetProgramInfoLog(FProg, length, nullptr, buffer.data());
            log = buffer.data();
        }
        fmx::Log::d(log);
        glDeleteProgram(FProg);
        FProg = 0;
        RaiseContextExceptionFmt(nullptr, contextstrings::SCannotCreateShaderProgram, SClassName, log);
    }
    FActiveAttributes = 0;
    for (size_t i = 0; i < ATTRIB_NAMES.size(); ++i)
        if (glGetAttribLocation(FProg, ATTRIB_NAMES[i]) >= 0)
            FActiveAttributes |= 1u << i;
    FReadsVertexId = ShaderTextNames(static_cast<GLuint>(vertexShader.Handle()), "gl_VertexID");
    int textureUnit = 1;
    CollectVariables(vertexShader, fmx::TContextShaderKind::VertexShader, textureUnit);
    CollectVariables(pixelShader, fmx::TContextShaderKind::PixelShader, textureUnit);
    AssignSamplerUnits(textureUnit);
    FVS = static_cast<GLuint>(vertexShader.Handle());
    FPS = static_cast<GLuint>(pixelShader.Handle());
    if (GLGetErrorFlags() != 0)
        RaiseContextExceptionFmt(nullptr, contextstrings::SCannotActivateCreatedProgram, SClassName);
}

void TShaderProgram::CollectVariables(fmx::TContextShader &shader, fmx::TContextShaderKind kind,
                                      int &textureUnit) {
    const fmx::TContextShaderArch arch =
        FContextClass ? FContextClass->GetShaderArch() : fmx::TContextShaderArch::GLSL;
    fmx::TContextShaderSource source = shader.GetSourceByArch(arch);
    if (!source.IsDefined())
        source = shader.GetSourceByArch(fmx::TContextShaderArch::GLSL);
    if (!source.IsDefined())
        return;
    for (const auto &declared : source.Variables) {
        std::string glslName = ConvertVariableName(declared.Name);
        fmx::TContextShaderVariable v = declared;
        v.ShaderKind = kind;
        v.Index = glGetUniformLocation(FProg, glslName.c_str());
        if (v.Index < 0)
            fmx::Log::d("<NOTICE> due to optimization, variable \"%s\" removed by shader compiler", glslName);
        if (v.Kind == fmx::shadervariablekind::Texture && v.Index >= 0)
            v.TextureUnit = textureUnit++;
        if (v.Kind == fmx::shadervariablekind::Matrix) {
            GLenum type = 0;
            int size = GetUniformSize(FProg, glslName, &type);
            if (size == 0)
                size = GetUniformSize(FProg, glslName + "[0]", &type);
            if (size > 0 && size != v.Size)
                v.Size = size;
            // A matrix the shader declares as four vectors (vec4 m[4]) takes the matrix's columns as vectors:
            // a matrix upload into vectors would fail.
            if (type == GL_FLOAT_VEC4)
                v.Kind = fmx::shadervariablekind::Vector;
        }
        // A uniform that both shaders declare is one uniform of the program: the first entry serves.
        FVariables.emplace(declared.Name, std::move(v));
    }
}

namespace {

// The texture target a sampler type reads, 0 for a uniform that is no sampler.
GLenum SamplerTarget(GLenum type) {
    switch (type) {
    case GL_SAMPLER_2D:
    case GL_SAMPLER_2D_SHADOW:
        return GL_TEXTURE_2D;
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_CUBE_SHADOW:
        return GL_TEXTURE_CUBE_MAP;
    case GL_SAMPLER_3D:
        return GL_TEXTURE_3D;
    case GL_SAMPLER_2D_ARRAY:
    case GL_SAMPLER_2D_ARRAY_SHADOW:
        return GL_TEXTURE_2D_ARRAY;
    case GL_SAMPLER_1D:
    case GL_SAMPLER_1D_SHADOW:
        return GL_TEXTURE_1D;
    default:
        return 0;
    }
}

} // namespace

void TShaderProgram::AssignSamplerUnits(int &textureUnit) {
    // A sampler left at its initial value reads unit 0 with every other such sampler: two of different
    // types there (a cube and a 2D one) make every draw fail, and a sampler whose texture is not bound this
    // draw would read whatever another draw left. So every active sampler gets a unit of its own now, the
    // declared variables keeping the units they were given.
    std::unordered_map<std::string, int> declared;
    for (const auto &[name, v] : FVariables)
        if (v.Kind == fmx::shadervariablekind::Texture && v.Index >= 0)
            declared.emplace(ConvertVariableName(name), v.TextureUnit);
    GLint count = 0, longest = 0, units = 0;
    glGetProgramiv(FProg, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(FProg, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    // The context addresses units 1 to 31 by index.
    const int lastUnit = std::min(units - 1, 31);
    std::vector<char> buffer(static_cast<size_t>(std::max(longest, 1)) + 1, '\0');
    for (GLint i = 0; i < count; ++i) {
        GLint size = 0;
        GLenum type = 0;
        GLsizei length = 0;
        glGetActiveUniform(FProg, static_cast<GLuint>(i), static_cast<GLsizei>(buffer.size()), &length, &size,
                           &type, buffer.data());
        const GLenum target = SamplerTarget(type);
        if (target == 0)
            continue;
        std::string name(buffer.data(), static_cast<size_t>(std::max(length, 0)));
        const bool array = name.size() > 3 && name.compare(name.size() - 3, 3, "[0]") == 0;
        if (array)
            name.resize(name.size() - 3);
        for (GLint k = 0; k < std::max(size, 1); ++k) {
            const std::string element = array ? name + "[" + std::to_string(k) + "]" : name;
            const GLint location = glGetUniformLocation(FProg, element.c_str());
            if (location < 0)
                continue;
            int unit;
            if (auto it = declared.find(element); it != declared.end())
                unit = it->second;
            else
                unit = textureUnit++;
            if (unit > lastUnit)
                continue;
            glProgramUniform1i(FProg, location, unit);
            FSamplerUnits.push_back({unit, target, location});
        }
    }
}

const fmx::TContextShaderVariable *TShaderProgram::FindVariable(const std::string &name) const {
    auto it = FVariables.find(name);
    return it == FVariables.end() ? nullptr : &it->second;
}

bool TShaderProgram::Available() const {
    return FProg != 0 && FVS != 0 && FPS != 0 && glIsProgram(FProg) == GL_TRUE;
}

void TShaderProgram::Use() {
    if (FProg == 0 || FVS == 0 || FPS == 0)
        return;
    // A name that is no longer a program is found by the error its use leaves, not by asking the driver
    // before every draw: such a program is skipped as before, anything else fails.
    glUseProgram(FProg);
    if (GLGetErrorFlagsAfterCalls() != 0 && Available())
        RaiseContextExceptionFmt(nullptr, contextstrings::SCannotUseShaderProgram, SClassName);
}

void TShaderProgram::ActivateDefault() {
    glUseProgram(0);
    if (GLGetErrorFlags() != 0)
        throw sys::Exception("failed to switch shader program to default");
}

int TShaderProgram::GetUniformSize(GLuint program, const std::string &name, GLenum *uniformType) {
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char buffer[100] = {};
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), sizeof buffer, nullptr, &size, &type, buffer);
        if (sys::SameText(buffer, name)) {
            if (uniformType)
                *uniformType = type;
            return size;
        }
    }
    return 0;
}

namespace {

const char *GLSLTypeName(GLenum type) {
    switch (type) {
    case GL_FLOAT:
        return "float";
    case GL_FLOAT_VEC2:
        return "vec2";
    case GL_FLOAT_VEC3:
        return "vec3";
    case GL_FLOAT_VEC4:
        return "vec4";
    case GL_INT:
        return "int";
    case GL_INT_VEC2:
        return "ivec2";
    case GL_INT_VEC3:
        return "ivec3";
    case GL_INT_VEC4:
        return "ivec4";
    case GL_UNSIGNED_INT:
        return "uint";
    case GL_BOOL:
        return "bool";
    case GL_BOOL_VEC2:
        return "bvec2";
    case GL_BOOL_VEC3:
        return "bvec3";
    case GL_BOOL_VEC4:
        return "bvec4";
    case GL_FLOAT_MAT2:
        return "mat2";
    case GL_FLOAT_MAT3:
        return "mat3";
    case GL_FLOAT_MAT4:
        return "mat4";
    case GL_FLOAT_MAT2x3:
        return "mat2x3";
    case GL_FLOAT_MAT2x4:
        return "mat2x4";
    case GL_FLOAT_MAT3x2:
        return "mat3x2";
    case GL_FLOAT_MAT3x4:
        return "mat3x4";
    case GL_FLOAT_MAT4x2:
        return "mat4x2";
    case GL_FLOAT_MAT4x3:
        return "mat4x3";
    case GL_SAMPLER_1D:
        return "sampler1D";
    case GL_SAMPLER_2D:
        return "sampler2D";
    case GL_SAMPLER_3D:
        return "sampler3D";
    case GL_SAMPLER_CUBE:
        return "samplerCube";
    case GL_SAMPLER_2D_SHADOW:
        return "sampler2DShadow";
    case GL_SAMPLER_2D_ARRAY:
        return "sampler2DArray";
    default:
        return "a uniform of another type";
    }
}

} // namespace

std::string TShaderProgram::UniformDeclaration(GLuint program, const std::string &name) {
    if (program == 0 || glIsProgram(program) != GL_TRUE)
        return {};
    GLint count = 0, longest = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    std::vector<char> buffer(static_cast<size_t>(std::max(longest, 1)) + 1, '\0');
    for (GLint i = 0; i < count; ++i) {
        GLint size = 0;
        GLenum type = 0;
        GLsizei length = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), static_cast<GLsizei>(buffer.size()), &length,
                           &size, &type, buffer.data());
        const std::string active(buffer.data(), static_cast<size_t>(std::max(length, 0)));
        if (active != name && active != name + "[0]")
            continue;
        std::string declaration = std::string(GLSLTypeName(type)) + " " + name;
        if (active != name || size > 1)
            declaration += "[" + std::to_string(size) + "]";
        return declaration;
    }
    return {};
}

std::string TShaderProgram::CompileFailureLog(GLuint shader) {
    if (shader == 0 || glIsShader(shader) != GL_TRUE)
        return {};
    GLint compiled = 0, length = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled)
        return {};
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return {};
    std::vector<char> log(static_cast<size_t>(length) + 1, '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    return log.data();
}

TUniformBufferStruct *TShaderProgram::RegisterUniformBuffer(const std::string &name, const void *data,
                                                            int64_t size) {
    if (TUniformBufferStruct *existing = GetUniformBufferByName(name))
        return existing;
    std::lock_guard guard(FUniformBuffersLock);
    if (!FUniformBuffers)
        FUniformBuffers = std::make_unique<std::vector<std::unique_ptr<TUniformBufferStruct>>>();
    const int count = static_cast<int>(FUniformBuffers->size());
    const int vertexBlocks = QueryLimit(GL_MAX_VERTEX_UNIFORM_BLOCKS);
    if (vertexBlocks <= 1)
        return nullptr;
    if (count >= vertexBlocks)
        throw sys::Exception(
            "failed to register uniform buffer - maximum number of vertex uniform blocks exceeded");
    const int fragmentBlocks = QueryLimit(GL_MAX_FRAGMENT_UNIFORM_BLOCKS);
    if (fragmentBlocks <= 1)
        return nullptr;
    if (count >= fragmentBlocks)
        throw sys::Exception(
            "failed to register uniform buffer - maximum number of fragment uniform blocks exceeded");
    if (QueryLimit(GL_MAX_UNIFORM_BLOCK_SIZE) < size)
        throw sys::Exception("failed to register uniform buffer - maximum uniform block size exceeded");
    auto entry = std::make_unique<TUniformBufferStruct>();
    entry->Name = name;
    entry->Data = data;
    entry->Size = size;
    entry->Buffer = std::make_unique<TBufferObject>(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform);
    TUniformBufferStruct *stored = entry.get();
    FUniformBuffers->push_back(std::move(entry));
    stored->Binding = count;
    UploadUniformBuffer(*stored);
    FUniformBuffersModified = true;
    return stored;
}

void TShaderProgram::UnregisterUniformBufferByName(const std::string &name) {
    std::lock_guard guard(FUniformBuffersLock);
    const int index = IndexOfUniformBuffer(name);
    if (index >= 0)
        UnregisterUniformBufferByIdx(index);
}

void TShaderProgram::UnregisterUniformBufferByIdx(int index) {
    std::lock_guard guard(FUniformBuffersLock);
    if (!FUniformBuffers || index < 0 || index >= static_cast<int>(FUniformBuffers->size()))
        return;
    (*FUniformBuffers)[static_cast<size_t>(index)]->Free();
    FUniformBuffers->erase(FUniformBuffers->begin() + index);
    FUniformBuffersModified = true;
}

void TShaderProgram::ClearUniformBuffers() {
    std::lock_guard guard(FUniformBuffersLock);
    if (FUniformBuffers)
        for (auto &entry : *FUniformBuffers)
            entry->Free();
    FUniformBuffers.reset();
    FUniformBuffersModified = true;
}

int TShaderProgram::IndexOfUniformBuffer(const std::string &name) const {
    if (!FUniformBuffers)
        return -1;
    for (size_t i = 0; i < FUniformBuffers->size(); ++i)
        if ((*FUniformBuffers)[i]->Name == name)
            return static_cast<int>(i);
    return -1;
}

TUniformBufferStruct *TShaderProgram::GetUniformBufferByName(const std::string &name) const {
    const int index = IndexOfUniformBuffer(name);
    return index < 0 ? nullptr : (*FUniformBuffers)[static_cast<size_t>(index)].get();
}

int TShaderProgram::UniformBufferCount() const {
    std::lock_guard guard(FUniformBuffersLock);
    return FUniformBuffers ? static_cast<int>(FUniformBuffers->size()) : 0;
}

void TShaderProgram::UploadUniformBuffer(TUniformBufferStruct &entry) {
    const auto *data = static_cast<const uint8_t *>(entry.Data);
    const auto size = static_cast<size_t>(std::max<int64_t>(entry.Size, 0));
    TBufferObject &buffer = *entry.Buffer;
    // A store of another size, one changed by someone else, or one lost with a reset context is
    // replaced whole.
    if (buffer.Lost() || buffer.Version() != entry.UploadedVersion || entry.Uploaded.size() != size ||
        buffer.Size() != entry.Size || !data) {
        TBufferBind bind(buffer);
        buffer.Push(data, entry.Size);
        if (data)
            entry.Uploaded.assign(data, data + size);
        else
            entry.Uploaded.clear();
        entry.UploadedVersion = buffer.Version();
        return;
    }
    // The changed bytes lie between the first and the last that differ: one upload of that range. The
    // bounds are found a word at a time, then narrowed to the byte.
    const uint8_t *held = entry.Uploaded.data();
    if (std::memcmp(held, data, size) == 0)
        return;
    const auto sameWord = [&](size_t at) {
        uint64_t a, b;
        std::memcpy(&a, held + at, 8);
        std::memcpy(&b, data + at, 8);
        return a == b;
    };
    size_t first = 0;
    while (first + 8 <= size && sameWord(first))
        first += 8;
    while (held[first] == data[first])
        ++first;
    size_t last = size;
    while (last >= first + 8 && sameWord(last - 8))
        last -= 8;
    while (held[last - 1] == data[last - 1])
        --last;
    TBufferBind bind(buffer);
    buffer.PushRange(static_cast<int64_t>(first), data + first, static_cast<int64_t>(last - first));
    std::memcpy(entry.Uploaded.data() + first, data + first, last - first);
    entry.UploadedVersion = buffer.Version();
}

void TShaderProgram::PushUniformBuffers() {
    std::lock_guard guard(FUniformBuffersLock);
    if (!FUniformBuffers)
        return;
    if (FUniformBuffersModified) {
        // Program state: tied once, not per draw. Each block reads the binding point of its position.
        for (size_t i = 0; i < FUniformBuffers->size(); ++i) {
            TUniformBufferStruct &entry = *(*FUniformBuffers)[i];
            if (!entry.Buffer)
                continue;
            const GLuint block = glGetUniformBlockIndex(FProg, entry.Name.c_str());
            if (block == GL_INVALID_INDEX)
                throw sys::Exception(bufferstrings::SInvalidBlockIndex);
            entry.Binding = static_cast<int32_t>(i);
            glUniformBlockBinding(FProg, block, static_cast<GLuint>(i));
        }
        FUniformBuffersModified = false;
    }
    // Programs share the binding points, and anything may have bound another buffer at one since this
    // program's last draw: each point is bound again. The driver skips a bind of what a point already
    // holds at next to no cost, where finding this context's own record of the points would cost a query
    // of EGL, dearer than the bind.
    for (size_t i = 0; i < FUniformBuffers->size(); ++i) {
        TUniformBufferStruct &entry = *(*FUniformBuffers)[i];
        if (!entry.Buffer)
            continue;
        UploadUniformBuffer(entry);
        glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(i), entry.Buffer->Handle());
    }
}

} // namespace velmora
