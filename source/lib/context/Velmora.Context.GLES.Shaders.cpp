// How the GL context turns the platform's shaders into GL shaders and programs (one cached program per
// pair), and how values reach the uniforms of the program in use.
#include "lib/context/Velmora.Context.GLES.h"

#include "lib/context/Velmora.Context.Texturing.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/ScopeExit.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace velmora {
namespace {

// Compiles platform shaders, links each vertex and pixel pair into a cached program, and writes
// values and textures to the uniforms of the current one. UseProgram finds or links the pair and
// makes it current; the variable setters then look names up in that program, so shaders must be
// set before their values. Making a program current puts a neutral texture on its sampler units,
// at once or, inside a TNeutralTexturesDeferred scope, later and only on units still without one.
// Finalising a shader drops the programs built from it before its GL name is released.
struct TProgramCache {
    std::unique_ptr<std::vector<std::unique_ptr<TShaderProgram>>> Programs;
    TShaderProgram *Current = nullptr;
    // One 1x1 opaque white texture per target, bound on every sampler unit a draw binds nothing to.
    std::unordered_map<GLenum, GLuint> Neutral;
};

// What this thread's TNeutralTexturesDeferred scopes hold back: how many are open, and the samplers (bit i:
// the i-th) of the program made current in one that still wait for their neutral texture.
struct TDeferredNeutral {
    // Counts nested scopes on this thread; the pending textures are bound when the outermost one
    // closes.
    int Scopes = 0;
    // A program with three samplers starts at binary 111; once the second has its texture, 101 is
    // left, and only the first and third get neutral ones.
    uint64_t Pending = 0;
    // The program may leave the cache while this still points to it, so the pointer is looked up
    // with Cached before it is followed.
    const TShaderProgram *Program = nullptr;
};
thread_local TDeferredNeutral tDeferred;

// Never destroyed: the shader registry may finalise its shaders at exit after any other static has gone,
// and each finalised shader looks for programs here. The driver frees what is left with the process.
TProgramCache &Cache() {
    static TProgramCache &cache = *new TProgramCache;
    return cache;
}

// Null when there is no default context class or when it is not the GL one; callers treat both as
// having no GL.
const TCustomContextOpenGLClass *GLClass() {
    return dynamic_cast<const TCustomContextOpenGLClass *>(fmx::TContextManager::DefaultContextClass());
}

bool ClassAvailable() {
    const TCustomContextOpenGLClass *cls = GLClass();
    return cls && cls->IsContextAvailable();
}

// Handle 0 means the shader has no GL object, either because it was not built or because it was
// finalised.
bool Usable(const fmx::TContextShader *shader) {
    return shader && shader->Handle() != 0;
}

// The neutral texture of a target, made on first use (on the unit that is active).
GLuint NeutralTexture(GLenum target) {
    TProgramCache &cache = Cache();
    if (auto it = cache.Neutral.find(target); it != cache.Neutral.end())
        return it->second;
    // White with full alpha reads as 1 in each channel, so a shader that multiplies by the sample
    // keeps its other factor unchanged.
    static const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    GLuint name = 0;
    glGenTextures(1, &name);
    // On a cache miss this replaces whatever the active unit had bound to the target, so the
    // caller must first activate the unit that is meant to receive the neutral texture.
    glBindTexture(target, name);
    switch (target) {
    case GL_TEXTURE_CUBE_MAP:
        // A cube map is complete only when all six faces exist with the same size, so each one
        // gets its own pixel.
        for (GLenum face = 0; face < 6; ++face)
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         white);
        break;
    case GL_TEXTURE_3D:
    case GL_TEXTURE_2D_ARRAY:
        glTexImage3D(target, 0, GL_RGBA8, 1, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
        break;
    case GL_TEXTURE_1D:
        glTexImage1D(target, 0, GL_RGBA8, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
        break;
    default:
        glTexImage2D(target, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
        break;
    }
    // One level: complete without mipmaps.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Level 0 is declared the last one, so the texture also stays complete under a filter that
    // reads mipmaps.
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
    cache.Neutral.emplace(target, name);
    return name;
}

// Every sampler of the program starts the draw on its unit's neutral texture; the textures the material
// sets replace them. `only` picks the samplers (bit i: the i-th).
void BindNeutralTextures(const TShaderProgram &program, uint64_t only = ~uint64_t{0}) {
    const auto &samplers = program.SamplerUnits();
    bool bound = false;
    for (size_t i = 0; i < samplers.size(); ++i) {
        // The mask has 64 bits and a shift by 64 or more is undefined, so samplers from the 65th
        // on are bound regardless. With a mask of 5, the first and third samplers are bound and
        // the second is passed over.
        if (i < 64 && !(only >> i & 1))
            continue;
        // The unit is activated before NeutralTexture runs, because creating the texture binds it
        // on whichever unit is active.
        glActiveTexture(TCustomContextOpenGL::GetOpenGLTextureByTextureIndex(samplers[i].Unit));
        glBindTexture(samplers[i].Target, NeutralTexture(samplers[i].Target));
        bound = true;
    }
    // Unit 0 is made active again only if the loop moved away from it.
    if (bound)
        glActiveTexture(GL_TEXTURE0);
}

// Compares addresses without following the pointer, so it can be asked about a program that has
// already been destroyed.
bool Cached(const TShaderProgram *program) {
    const TProgramCache &cache = Cache();
    if (!cache.Programs)
        return false;
    for (const auto &p : *cache.Programs)
        if (p.get() == program)
            return true;
    return false;
}

TShaderProgram *FindOrLinkProgram(const TCustomContextOpenGLClass *cls, fmx::TContextShader &vertexShader,
                                  fmx::TContextShader &pixelShader);

// Binds the neutral textures held back for the program made current last (none when it is gone).
void BindPendingNeutralTextures() {
    // Both fields are emptied before anything is bound, so a second call finds nothing to do.
    const uint64_t pending = std::exchange(tDeferred.Pending, 0);
    const TShaderProgram *program = std::exchange(tDeferred.Program, nullptr);
    if (pending != 0 && program && Cached(program))
        BindNeutralTextures(*program, pending);
}

// The unit has its texture for this draw: no neutral one is due there.
void UnitGiven(const TShaderProgram *program, int unit) {
    // Past this test the pointer is not null: pending bits are set only together with a program,
    // and it has to be the same one.
    if (tDeferred.Pending == 0 || tDeferred.Program != program)
        return;
    // The loop does not stop at the first match, since several samplers may read from the same
    // unit and all of them are then served.
    const auto &samplers = program->SamplerUnits();
    for (size_t i = 0; i < samplers.size() && i < 64; ++i)
        if (samplers[i].Unit == unit)
            tDeferred.Pending &= ~(uint64_t{1} << i);
}

} // namespace

// ---- compiling ------------------------------------------------------------------------------------------

void TCustomContextOpenGLClass::DoInitializeShader(fmx::TContextShader &shader) const {
    if (!Valid())
        throw sys::Exception("TCustomContextOpenGL.CreateFromTexture failed - invalid context");
    if (!IsContextAvailable())
        return;
    // The context's own shader kind is tried first and plain GLSL second. If the shader has
    // neither, its handle is left as it was and nothing is compiled.
    fmx::TContextShaderSource source = shader.GetSourceByArch(GetShaderArch());
    if (!source.IsDefined())
        source = shader.GetSourceByArch(fmx::TContextShaderArch::GLSL);
    if (!source.IsDefined())
        return;
    // Only two kinds are told apart: whatever is not a vertex shader is compiled as a fragment
    // shader.
    const GLenum type =
        shader.Kind() == fmx::TContextShaderKind::VertexShader ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER;
    shader.SetHandle(BuildShader(type, source.Code));
}

GLuint TCustomContextOpenGLClass::BuildShader(GLenum shaderType, const sys::TBytes &code) const {
    if (!Valid())
        throw sys::Exception("TCustomContextOpenGL.CreateFromTexture failed - invalid context");
    if (!IsContextAvailable())
        return 0;
    // The text for messages leaves out the terminating zero (an empty code has none to leave out).
    std::string text(code.begin(), code.end());
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    const GLuint shader = glCreateShader(shaderType);
    const auto *data = reinterpret_cast<const GLchar *>(code.data());
    const auto length = static_cast<GLint>(code.size());
    // The length is passed explicitly, so GL does not search for a terminating zero and the source
    // need not have one.
    glShaderSource(shader, 1, &data, &length);
    glCompileShader(shader);
    GLint compiled = 0, logLength = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    const char *resText = shaderType == GL_VERTEX_SHADER ? contextstrings::SCannotCreateVertexShader
                                                         : contextstrings::SCannotCreateFragmentShader;
    if (!compiled && logLength > 0) {
        // One byte more than the reported length, filled with zeros, keeps the log a terminated
        // string for the calls below.
        std::vector<char> log(static_cast<size_t>(logLength) + 1, '\0');
        glGetShaderInfoLog(shader, logLength, nullptr, log.data());
        fmx::Log::d(log.data());
        try {
            RaiseCompileExceptionFmt(nullptr, TCustomContextOpenGL::IsDesignTime(), resText, ClassName(),
                                     log.data(), text);
        } catch (...) {
            // Raised at design time: the caller never gets the name, so the shader must not outlive the call.
            glDeleteShader(shader);
            throw;
        }
    }
    if (GLGetErrorFlags() != 0)
        RaiseCompileExceptionFmt(nullptr, TCustomContextOpenGL::IsDesignTime(),
                                 fmx::contexttexts::SCannotCreateShader, ClassName(), "", text);
    return shader;
}

void TCustomContextOpenGLClass::DoFinalizeShader(fmx::TContextShader &shader) const {
    // Runs on each way out, the early return and an exception included, so the shader does not
    // keep a handle to an object that is gone. The name is copied below because GL still needs it.
    const auto clear = sys::ScopeExit([&shader] { shader.SetHandle(0); });
    if (!IsContextAvailable() || shader.Handle() == 0)
        return;
    const auto name = static_cast<GLuint>(shader.Handle());
    // GL may reuse the name: no cached program may stand for a shader that is gone.
    TCustomContextOpenGL::RemoveProgramsUsingShader(name);
    glDeleteShader(name);
    if (GLGetErrorFlags() != 0)
        RaiseContextExceptionFmt(nullptr, fmx::contexttexts::SErrorInContextMethod, "DoFinalizeShader");
}

// ---- the program cache ------------------------------------------------------------------------------------

void TCustomContextOpenGL::DoSetShaders(fmx::TContextShader *vertexShader, fmx::TContextShader *pixelShader) {
    if (IsContextAvailable())
        UseProgram(vertexShader, pixelShader);
}

void TCustomContextOpenGL::UseProgram(fmx::TContextShader *vertexShader, fmx::TContextShader *pixelShader) {
    const TCustomContextOpenGLClass *cls = GLClass();
    // With an unusable shader the call changes nothing: the program used before stays current and
    // still receives the variables set next.
    if (!cls || !cls->IsContextAvailable() || !Usable(vertexShader) || !Usable(pixelShader))
        return;
    TProgramCache &cache = Cache();
    // The program going out of use gets what it still waited for, as it would have had at once.
    BindPendingNeutralTextures();
    if (TShaderProgram *program = FindOrLinkProgram(cls, *vertexShader, *pixelShader)) {
        cache.Current = program;
        program->Use();
        if (tDeferred.Scopes > 0) {
            // Samplers are noted as pending here and their bits cleared by UnitGiven. From 64
            // samplers on, the full mask is written directly because shifting by 64 is undefined;
            // with 3 samplers the result is 8 - 1 = 7.
            const size_t count = program->SamplerUnits().size();
            tDeferred.Pending = count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
            tDeferred.Program = program;
        } else {
            // Outside a scope the neutral textures are bound at once, so the material's textures
            // must be set after the shaders or they would be replaced.
            BindNeutralTextures(*program);
        }
    } else {
        cache.Current = nullptr;
        glUseProgram(0);
    }
}

TNeutralTexturesDeferred::TNeutralTexturesDeferred() {
    ++tDeferred.Scopes;
}

TNeutralTexturesDeferred::~TNeutralTexturesDeferred() {
    // An inner scope only lowers the count. When the outermost ends, what is still pending is
    // bound, so no sampler waits beyond it.
    if (--tDeferred.Scopes == 0)
        BindPendingNeutralTextures();
}

// Meant for use before a draw inside an open scope; without it a sampler that was given no texture
// would read whatever its unit last held. The scope stays open, and the next UseProgram notes new
// pending samplers.
void TCustomContextOpenGL::BindDeferredNeutralTextures() {
    BindPendingNeutralTextures();
}

namespace {

// The cached program of a pair of usable shaders, or none; the caller has checked the class and shaders.
TShaderProgram *CachedProgram(const fmx::TContextShader &vertexShader, const fmx::TContextShader &pixelShader) {
    TProgramCache &cache = Cache();
    if (!cache.Programs)
        return nullptr;
    // A pair is recognised by its two GL names, not by the shader objects. That is why programs
    // must leave the cache when a name is released.
    for (auto &program : *cache.Programs)
        if (program->VS() == vertexShader.Handle() && program->PS() == pixelShader.Handle())
            return program.get();
    return nullptr;
}

// The checks are the caller's: a draw makes them once, not again for each step of the lookup.
TShaderProgram *FindOrLinkProgram(const TCustomContextOpenGLClass *cls, fmx::TContextShader &vertexShader,
                                  fmx::TContextShader &pixelShader) {
    if (TShaderProgram *existing = CachedProgram(vertexShader, pixelShader))
        return existing;
    TProgramCache &cache = Cache();
    // Built before the cache is touched, so a constructor that throws leaves the list as it was.
    auto program = std::make_unique<TShaderProgram>(cls, vertexShader, pixelShader);
    if (!cache.Programs)
        cache.Programs = std::make_unique<std::vector<std::unique_ptr<TShaderProgram>>>();
    cache.Programs->push_back(std::move(program));
    // The list holds pointers to separately allocated programs, so this address stays valid when
    // the vector grows, until the program is removed.
    TShaderProgram *added = cache.Programs->back().get();
    if (GLGetErrorFlags() != 0)
        RaiseContextExceptionFmt(nullptr, fmx::contexttexts::SCannotActivateProgram, cls->ClassName());
    return added;
}

} // namespace

// Only looks: a pair that has not been linked yet gives null. FindProgram links it instead, and
// neither of the two makes the program current.
TShaderProgram *TCustomContextOpenGL::GetProgram(fmx::TContextShader *vertexShader,
                                                 fmx::TContextShader *pixelShader) {
    if (!ClassAvailable() || !Usable(vertexShader) || !Usable(pixelShader))
        return nullptr;
    return CachedProgram(*vertexShader, *pixelShader);
}

TShaderProgram *TCustomContextOpenGL::FindProgram(fmx::TContextShader *vertexShader,
                                                  fmx::TContextShader *pixelShader) {
    const TCustomContextOpenGLClass *cls = GLClass();
    if (!cls || !cls->IsContextAvailable() || !Usable(vertexShader) || !Usable(pixelShader))
        return nullptr;
    return FindOrLinkProgram(cls, *vertexShader, *pixelShader);
}

void TCustomContextOpenGL::RemoveProgram(TShaderProgram *program) {
    TProgramCache &cache = Cache();
    if (!program || !cache.Programs)
        return;
    auto &programs = *cache.Programs;
    // Searched by address, so a program that is not in the cache is ignored.
    auto it =
        std::find_if(programs.begin(), programs.end(), [&](const auto &p) { return p.get() == program; });
    if (it == programs.end())
        return;
    // Later setters must never reach a freed program.
    if (cache.Current == program)
        cache.Current = nullptr;
    // Taken out of the vector before it is destroyed, so the list is already consistent when the
    // program's destructor runs at the end of the function.
    std::unique_ptr<TShaderProgram> removed = std::move(*it);
    programs.erase(it);
}

void TCustomContextOpenGL::RemoveProgram(fmx::TContextShader *vertexShader,
                                         fmx::TContextShader *pixelShader) {
    // A pair without a cached program gives null, which the other overload ignores.
    RemoveProgram(GetProgram(vertexShader, pixelShader));
}

void TCustomContextOpenGL::RemoveProgramsUsingShader(GLuint shader) {
    TProgramCache &cache = Cache();
    if (!cache.Programs || shader == 0)
        return;
    // Collected first because RemoveProgram erases from the vector being walked. One shader can be
    // in several programs: if vertex shader 3 is paired with pixel shaders 4 and 5, finalising it
    // removes both.
    std::vector<TShaderProgram *> stale;
    for (auto &program : *cache.Programs)
        if (program->VS() == shader || program->PS() == shader)
            stale.push_back(program.get());
    for (TShaderProgram *program : stale)
        RemoveProgram(program);
}

TShaderProgram *TCustomContextOpenGL::GetCurrentProgram() noexcept {
    return Cache().Current;
}

int TCustomContextOpenGL::ProgramCount() noexcept {
    return Cache().Programs ? static_cast<int>(Cache().Programs->size()) : 0;
}

void TCustomContextOpenGL::DestroyPrograms() {
    TProgramCache &cache = Cache();
    cache.Current = nullptr;
    // The neutral textures go with the programs that read them; without a context their names are gone.
    if (ClassAvailable())
        for (const auto &[target, name] : cache.Neutral)
            glDeleteTextures(1, &name);
    // Emptied with or without a context, so the next use creates new textures and does not bind
    // names that may no longer exist.
    cache.Neutral.clear();
    if (!cache.Programs)
        return;
    // Deleting programs needs a current context; without one there is nothing left to delete.
    if (!ClassAvailable()) {
        // Lets go of the objects without running their destructors, so none of them runs GL code
        // with no context to run it in. The memory is given up on purpose.
        for (auto &program : *cache.Programs)
            (void)program.release();
    }
    // With the list gone, Cached answers false, so a program still noted as pending is not
    // followed.
    cache.Programs.reset();
}

// ---- shader variables
// ---------------------------------------------------------------------------------------

namespace {

// Null when no program is current or when the program has no variable of that name. The setters
// then drop the value without raising an error of their own.
const fmx::TContextShaderVariable *CurrentVariable(const std::string &name) {
    TShaderProgram *program = Cache().Current;
    return program ? program->FindVariable(name) : nullptr;
}

} // namespace

void TCustomContextOpenGL::DoSetShaderVariable(const std::string &name,
                                               const std::vector<fmx::TVector3D> &values) {
    if (!IsContextAvailable())
        return;
    const fmx::TContextShaderVariable *v = CurrentVariable(name);
    if (v && !values.empty()) {
        const fmx::TVector3D &first = values.front();
        // The kind found in the program decides the call, not the number of values given. For the
        // float kinds only the leading components of the first vector are used.
        switch (v->Kind) {
        case fmx::shadervariablekind::Float:
            glUniform1f(v->Index, first.X);
            break;
        case fmx::shadervariablekind::Float2:
            glUniform2f(v->Index, first.X, first.Y);
            break;
        case fmx::shadervariablekind::Float3:
            glUniform3f(v->Index, first.X, first.Y, first.Z);
            break;
        case fmx::shadervariablekind::Matrix: {
            // GL takes no vectors for a matrix uniform: the four vectors are the rows of one GL matrix.
            const auto count = std::min<size_t>(values.size() / 4, static_cast<size_t>(std::max(v->Size, 0)));
            // Four vectors make one matrix, and incomplete ones are dropped: 7 vectors give 7 / 4
            // = 1 matrix, and 8 give 2 if the variable has room for both.
            if (count > 0)
                glUniformMatrix4fv(v->Index, static_cast<GLsizei>(count), GL_TRUE, &values.front().X);
            break;
        }
        default: {
            // Capped at the size of the variable, because GL reports an error when more than one
            // element is sent to a uniform that is not an array. A negative size counts as 0.
            const auto count = std::min<size_t>(values.size(), static_cast<size_t>(std::max(v->Size, 0)));
            // glUniform4fv reads the vectors as one run of floats, so the type must not gain
            // fields or padding.
            static_assert(sizeof(fmx::TVector3D) == 4 * sizeof(float));
            glUniform4fv(v->Index, static_cast<GLsizei>(count), &values.front().X);
            break;
        }
        }
    }
    if (GLGetErrorFlags() != 0)
        RaiseContextExceptionFmt(this, fmx::contexttexts::SShaderVariableNotFound, name);
}

void TCustomContextOpenGL::DoSetShaderVariable(const std::string &name, const fmx::TMatrix3D &matrix) {
    // Columns of the matrix as four vectors: the transpose, row by row.
    const fmx::TMatrix3D t = matrix.Transpose();
    // As each vector becomes a row of the GL matrix, m41 ends up in row 1, column 4. That is the
    // place it also has when DoSetShaderVariableMatrix sends the matrix untransposed.
    DoSetShaderVariable(name, std::vector<fmx::TVector3D>{{t.m11, t.m12, t.m13, t.m14},
                                                          {t.m21, t.m22, t.m23, t.m24},
                                                          {t.m31, t.m32, t.m33, t.m34},
                                                          {t.m41, t.m42, t.m43, t.m44}});
}

// The number of matrices read comes from the variable, not from the caller: the pointer must lead
// to at least as many as the variable's size. A null pointer or a size of 0 sends none.
void TCustomContextOpenGL::DoSetShaderVariableMatrix(const std::string &name,
                                                     const fmx::TMatrix3D *matrices) {
    if (IsContextAvailable()) {
        const fmx::TContextShaderVariable *v = CurrentVariable(name);
        if (v && matrices)
            glUniformMatrix4fv(v->Index, std::max(v->Size, 0), GL_FALSE, &matrices->m11);
    }
    if (GLGetErrorFlags() != 0)
        RaiseContextExceptionFmt(this, fmx::contexttexts::SShaderVariableNotFound, name);
}

void TCustomContextOpenGL::SetShaderVariable(const std::string &name, const fmx::TMatrix3D &matrix,
                                             bool asMat4) {
    // The two ways differ in how they treat the variable: the first sends a mat4 whatever kind was
    // found, while the second follows the kind and can also fill an array of four vectors.
    if (asMat4)
        DoSetShaderVariableMatrix(name, &matrix);
    else
        DoSetShaderVariable(name, matrix);
}

void TCustomContextOpenGL::SetShaderVariableInt(const std::string &name, const std::vector<int32_t> &values) {
    DoSetShaderVariableInt(name, values);
}

void TCustomContextOpenGL::DoSetShaderVariableInt(const std::string &name,
                                                  const std::vector<int32_t> &values) {
    if (!IsContextAvailable())
        return;
    const fmx::TContextShaderVariable *v = CurrentVariable(name);
    if (v && !values.empty()) {
        // A single integer takes the first value and an array takes all of them. Variables of
        // other kinds are left unchanged, so a float uniform cannot be set through this method.
        if (v->Kind == fmx::shadervariablekind::Integer)
            glUniform1i(v->Index, values.front());
        else if (v->Kind == fmx::shadervariablekind::IntegerArray)
            glUniform1iv(v->Index, static_cast<GLsizei>(values.size()), values.data());
    }
    if (GLGetErrorFlags() != 0)
        RaiseContextExceptionFmt(this, fmx::contexttexts::SShaderVariableNotFound, name);
}

void TCustomContextOpenGL::DoSetShaderVariable(const std::string &name, fmx::TTexture *texture) {
    if (!IsContextAvailable())
        return;
    const fmx::TContextShaderVariable *v = CurrentVariable(name);
    // A texture without pixels has nothing to read: the unit keeps its neutral texture.
    const bool bind = v && texture && !texture->IsEmpty() && texture->Handle() != 0;
    if (bind) {
        try {
            GLenum target = GL_TEXTURE_2D;
            // Library textures know their own target and are told the unit they are on; other
            // platform textures are bound as 2D.
            if (auto *velmora = dynamic_cast<TVelmoraTexture *>(texture)) {
                velmora->TextureUnit = v->TextureUnit;
                target = TVelmoraTextureKindHelper::ToTarget(velmora->Kind);
            }
            glActiveTexture(GetOpenGLTextureByTextureIndex(v->TextureUnit));
            glBindTexture(target, static_cast<GLuint>(texture->Handle()));
            const TShaderProgram *program = Cache().Current;
            // Clears the pending bit, or the neutral texture bound at the end of the scope would
            // replace the one just set.
            UnitGiven(program, v->TextureUnit);
            // The unit number is stored in the program and outlasts the draw, so it is written
            // only when the program does not hold it yet.
            if (!program || !program->SamplerHoldsUnit(v->Index, v->TextureUnit))
                glUniform1i(v->Index, v->TextureUnit);
        } catch (const std::exception &e) {
            RaiseContextExceptionFmt(this, "Failed to initialize texture: %s", std::string(e.what()));
        }
    }
    if ((bind ? GLGetErrorFlagsAfterCalls() : GLGetErrorFlags()) != 0)
        RaiseContextExceptionFmt(this, fmx::contexttexts::SShaderVariableNotFound, name);
}

void TCustomContextOpenGL::SetShaderVariableArrayOfStruct(const std::string &name,
                                                          const fmx::TRecordTypeInfo *typeInfo, int count,
                                                          const void *&data) {
    DoSetShaderVariableArrayOfStruct(name, typeInfo, count, data);
}

void TCustomContextOpenGL::DoSetShaderVariableArrayOfStruct(const std::string &name,
                                                            const fmx::TRecordTypeInfo *typeInfo, int count,
                                                            const void *&data) {
    // On this return the data pointer is not moved; it advances only past elements that have been
    // processed.
    if (!IsContextAvailable() || !GetCurrentProgram() || count <= 0)
        return;
    if (!typeInfo)
        throw sys::Exception(
            "TCustomContextOpenGL.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!");
    if (typeInfo->Fields.empty())
        throw sys::Exception(
            "TCustomContextOpenGL.DoSetShaderVariableArrayOfStruct - structure fields missing");
    for (int i = 0; i < count; ++i) {
        const auto *base = static_cast<const uint8_t *>(data);
        for (const fmx::TRecordField &field : typeInfo->Fields) {
            // Builds the name the way GLSL spells it, such as lights[1].Color, and through the
            // recursion lights[1].Spots[0].Size. Names the program does not have are skipped by
            // the setters.
            const std::string element = sys::Format("%s[%d].%s", name, i, field.Name);
            const uint8_t *at = base + field.Offset;
            auto vector = [&](float x, float y, float z, float w) {
                DoSetShaderVariable(element, std::vector<fmx::TVector3D>{{x, y, z, w}});
            };
            switch (field.Kind) {
            case fmx::TRecordFieldKind::Integer: {
                int32_t v;
                // Copied byte by byte because a field in a packed record need not lie on an
                // address suited to its type.
                std::memcpy(&v, at, sizeof v);
                DoSetShaderVariableInt(element, {v});
                break;
            }
            case fmx::TRecordFieldKind::Boolean:
                // Whatever is not zero in the byte counts as true and is sent as exactly 1.
                DoSetShaderVariableInt(element, {*at != 0 ? 1 : 0});
                break;
            case fmx::TRecordFieldKind::Enumeration:
                // Reads a single byte, so the enumeration must be stored in one byte, with values
                // from 0 to 255.
                DoSetShaderVariableInt(element, {static_cast<int32_t>(*at)});
                break;
            case fmx::TRecordFieldKind::Single: {
                float v;
                std::memcpy(&v, at, sizeof v);
                // Scalars travel as a vector padded with zeros; for a float variable the setter
                // then uses X alone.
                vector(v, 0, 0, 0);
                break;
            }
            case fmx::TRecordFieldKind::Double: {
                double v;
                std::memcpy(&v, at, sizeof v);
                // Narrowed to float before sending, so digits beyond float precision are lost.
                vector(static_cast<float>(v), 0, 0, 0);
                break;
            }
            case fmx::TRecordFieldKind::StaticArrayOfRecords: {
                // The recursive call advances the pointer it is given. A local copy keeps the
                // outer position in place for the remaining fields.
                const void *nested = at;
                DoSetShaderVariableArrayOfStruct(element, field.ElementType, field.ElementCount, nested);
                break;
            }
            case fmx::TRecordFieldKind::PointF: {
                fmx::TPointF p;
                std::memcpy(&p, at, sizeof p);
                vector(p.X, p.Y, 0, 0);
                break;
            }
            case fmx::TRecordFieldKind::Point3D: {
                fmx::TPoint3D p;
                std::memcpy(&p, at, sizeof p);
                vector(p.X, p.Y, p.Z, 0);
                break;
            }
            case fmx::TRecordFieldKind::Vector3D: {
                fmx::TVector3D v;
                std::memcpy(&v, at, sizeof v);
                vector(v.X, v.Y, v.Z, v.W);
                break;
            }
            case fmx::TRecordFieldKind::AlphaColorF: {
                fmx::TAlphaColorF c;
                std::memcpy(&c, at, sizeof c);
                vector(c.R, c.G, c.B, c.A);
                break;
            }
            case fmx::TRecordFieldKind::Matrix3D: {
                fmx::TMatrix3D m;
                std::memcpy(&m, at, sizeof m);
                // Goes the direct mat4 way, so the matching member in the shader has to be a mat4.
                DoSetShaderVariableMatrix(element, &m);
                break;
            }
            default:
                // Stops in the middle of the array: fields and elements handled before this one
                // have already been written to the program.
                throw sys::Exception(
                    sys::Format("structure field \"%s\" - type not supported in shader language!", element));
            }
        }
        // The caller's pointer moves one record per element, so after 3 records of 32 bytes it
        // stands 96 bytes further on, ready for a following array.
        data = base + typeInfo->Size;
    }
    if (GLGetErrorFlags() != 0)
        RaiseContextExceptionFmt(this, fmx::contexttexts::SShaderVariableNotFound, name);
}

} // namespace velmora
