// One linked GL program made from a vertex and a pixel shader: the fixed attribute locations, the uniform
// locations of every declared variable, texture units, and named uniform blocks backed by GPU buffers.
#pragma once

#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "platform/fmx/gfx/Shader.h"

#include <epoxy/gl.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora {

class TCustomContextOpenGLClass;

// One uniform block: its name in the GLSL source, its binding point, the caller's data and its GPU buffer.
struct TUniformBufferStruct {
    std::string Name;
    int32_t Binding = -1;
    const void *Data = nullptr; // not owned; must outlive the entry
    int64_t Size = 0;
    std::unique_ptr<TBufferObject> Buffer;
    // What the buffer holds as of its version `UploadedVersion`: a push sends only the bytes that differ.
    std::vector<uint8_t> Uploaded;
    uint64_t UploadedVersion = 0;

    // Unbinds the binding point, frees the buffer and empties the record.
    void Free();
    static TUniformBufferStruct Empty() { return {}; }
};

// The GLSL name of a declared variable: "_" before it and after every ".".
std::string ConvertVariableName(const std::string &name);

class TShaderProgram {
public:
    // Links the pair; a failure raises and leaves nothing behind.
    TShaderProgram(const TCustomContextOpenGLClass *contextClass, fmx::TContextShader &vertexShader,
                   fmx::TContextShader &pixelShader);
    virtual ~TShaderProgram();
    TShaderProgram(const TShaderProgram &) = delete;
    TShaderProgram &operator=(const TShaderProgram &) = delete;

    const TCustomContextOpenGLClass *ContextClass() const noexcept { return FContextClass; }
    GLuint VS() const noexcept { return FVS; }
    GLuint PS() const noexcept { return FPS; }
    GLuint Prog() const noexcept { return FProg; }
    const std::unordered_map<std::string, fmx::TContextShaderVariable> &Variables() const noexcept {
        return FVariables;
    }
    const fmx::TContextShaderVariable *FindVariable(const std::string &name) const;
    // Bit i set: the attribute at fixed location i is read by the linked program (the linker drops the
    // ones whose values reach nothing), so a draw feeds only these.
    uint32_t ActiveAttributes() const noexcept { return FActiveAttributes; }
    // The vertex shader's text names gl_VertexID: the program tells vertices apart by their number, so
    // equal vertices may not be merged for it.
    bool ReadsVertexId() const noexcept { return FReadsVertexId; }
    // One active sampler (one element of a sampler array): the texture unit it reads, set once after the
    // link, and the texture target its type reads from that unit.
    struct TSamplerUnit {
        int Unit = 0;
        GLenum Target = GL_TEXTURE_2D;
        GLint Location = -1; // the sampler's uniform, which holds Unit from the link on
    };
    // Every active sampler of the program, each on a unit of its own.
    const std::vector<TSamplerUnit> &SamplerUnits() const noexcept { return FSamplerUnits; }
    // Whether the sampler uniform at `location` was given `unit` at the link: setting it again per draw
    // would change nothing.
    bool SamplerHoldsUnit(GLint location, int unit) const noexcept {
        for (const TSamplerUnit &sampler : FSamplerUnits)
            if (sampler.Location == location)
                return sampler.Unit == unit;
        return false;
    }

    bool Available() const;
    virtual void Use();
    virtual void ActivateDefault();
    // The array length of the active uniform named `name` (letter case ignored), or 0; with `uniformType`
    // also its GL type.
    static int GetUniformSize(GLuint program, const std::string &name, GLenum *uniformType = nullptr);
    // The GLSL declaration of the active uniform named `name` (exactly, or as the first element of an
    // array): its type and name, such as "vec4 _Tint" or "sampler2D _Tex[2]"; "" when there is none.
    static std::string UniformDeclaration(GLuint program, const std::string &name);
    // The compiler's messages for a shader object that failed to compile; "" when it compiled.
    static std::string CompileFailureLog(GLuint shader);

    // The entry of that name: the existing one, or a new one uploaded from `data`; null when the driver
    // offers one uniform block or none.
    TUniformBufferStruct *RegisterUniformBuffer(const std::string &name, const void *data, int64_t size);
    void UnregisterUniformBufferByName(const std::string &name);
    void UnregisterUniformBufferByIdx(int index);
    void ClearUniformBuffers();
    int IndexOfUniformBuffer(const std::string &name) const;
    TUniformBufferStruct *GetUniformBufferByName(const std::string &name) const;
    int UniformBufferCount() const;
    // Ties each block to its position's binding point (once after the list changed), makes each point hold
    // its block's buffer, and uploads the bytes of each block's data that changed since its last upload.
    void PushUniformBuffers();

protected:
    virtual void DoInitialize(fmx::TContextShader &vertexShader, fmx::TContextShader &pixelShader);

private:
    void CollectVariables(fmx::TContextShader &shader, fmx::TContextShaderKind kind, int &textureUnit);
    // Brings the entry's buffer up to its data: the whole store when it is new or out of step, else only
    // the range that changed.
    static void UploadUniformBuffer(TUniformBufferStruct &entry);
    void AssignSamplerUnits(int &textureUnit);

    const TCustomContextOpenGLClass *FContextClass;
    GLuint FVS = 0;
    GLuint FPS = 0;
    GLuint FProg = 0;
    uint32_t FActiveAttributes = ~0u;
    bool FReadsVertexId = true;
    std::vector<TSamplerUnit> FSamplerUnits;
    std::unordered_map<std::string, fmx::TContextShaderVariable> FVariables;
    // Entries keep their address for as long as they are registered.
    std::unique_ptr<std::vector<std::unique_ptr<TUniformBufferStruct>>> FUniformBuffers;
    mutable std::recursive_mutex FUniformBuffersLock;
    bool FUniformBuffersModified = false;
};

} // namespace velmora
