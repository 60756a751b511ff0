// The runtime material: a material source whose shader pair is GLSL text written by the user, with typed
// input variables and named textures, that compiles the pair, feeds it on every draw and keeps a project
// file.
#pragma once

#include "lib/materials/Velmora.Material.Types.h"
#include "platform/fmx/gfx/Context3D.h"
#include "platform/fmx/gfx/Material.h"
#include "platform/sys/Collections.h"
#include "platform/sys/Streams.h"
#include "platform/sys/StringList.h"
#include "platform/sys/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora {

// Inputs by name and textures by key, enumerated in the order they were added; names compare exactly.
using TInputVariables = sys::TDictionary<std::string, TInputVariable>;
// The texture list: an entry's image lives as long as some entry (or copy of one) still holds it.
using TTextureList = sys::TDictionary<std::string, TTextureListEntry>;

class TVelmoraRuntimeMaterialSource;
class TMz_XmlDocument;

// The name of a variable kind as the designer shows it: "Float", "Vector2f", "Vector3f", "Vector4f",
// "Matrix4x4", "Texture".
const char *RuntimeVariableKindName(fmx::TContextShaderVariableKind kind);

class TVelmoraRuntimeMaterial : public fmx::TMaterial {
public:
    TVelmoraRuntimeMaterial();
    ~TVelmoraRuntimeMaterial() override;

    TVelmoraRuntimeMaterialSource *Source() const noexcept { return FSource; }
    const std::string &ShaderName() const noexcept { return FShaderName; }
    const TInputVariables &Inputs() const noexcept { return FInputs; }
    const TTextureList &Textures() const noexcept { return FTextures; }
    bool Compiling() const noexcept { return FCompiling; }
    bool ErrorHandled() const noexcept { return FErrorHandled; }
    // The shaders of the last compile, as the shader manager holds them now (null before a compile).
    fmx::TContextShader *VertexShader() const;
    fmx::TContextShader *PixelShader() const;

    // The declared variables of one shader: every enabled input of that shader, in dictionary order, with
    // the size its kind declares (1 for the float kinds and Vector, 4 for Matrix, 0 for Texture).
    TContextShaderVariableDynArray GetVariablesArray(fmx::TContextShaderKind kind) const;
    // Register the code with the shader manager as shader name + ".vs" / ".ps" and keep the result. The
    // shader manager is process-wide: when another live material already holds that name, this one
    // registers under the name + "#" + its instance number + the extension instead, so one material's
    // compile never replaces another's shaders. A material lets go of its names when it is freed.
    void LoadVertexShader(const sys::TBytes &code);
    void LoadPixelShader(const sys::TBytes &code);
    // Reads the property that the dotted path names below the object (the last part is the property):
    // records, integers (colours), floats, and anything else as text. False and an empty value when the
    // object is missing, the path is empty, a part of it names nothing or no such property exists; then
    // `failure`, when given, says which part.
    static bool GetPropertyValue(fmx::TPersistent *object, const std::string &path, sys::TValue &value,
                                 std::string *failure = nullptr);

    // Called when the material changed (a compile, a context reset); the designer repaints from here.
    std::function<void()> OnChange;

    // The inputs that failed on a draw since the last compile: skipped until then (or until replaced).
    const std::set<std::string> &SkippedInputs() const noexcept { return FSkipped; }
    // A replaced variable gets its chance again, and a new failure of it is reported again.
    void ForgetInputFailures(const std::string &name);
    void ForgetInputFailures();

protected:
    void DoApply(fmx::TContext3D &context) override;
    virtual void DoChange();
    void DoOnCompileError(fmx::TPersistent *sender, const std::string &message);

private:
    friend class TVelmoraRuntimeMaterialSource;
    class TMz_XmlDocument;
    struct TFrameMatrices {
        fmx::TMatrix3D ModelViewProj, Model, Camera, CameraInv;
    };
    void LoadShader(fmx::TContextShaderKind kind, const sys::TBytes &code);
    void ApplyInput(fmx::TContext3D &context, const TInputVariable &input, const TFrameMatrices &matrices);
    // False when the path names no property of a component of the source's owner; `failure` then says
    // which part of the path named nothing.
    bool ApplyReference(fmx::TContext3D &context, const std::string &name, const TInputVariable &input,
                        std::string &failure);
    // Tells the designer, once per compile and variable.
    void ReportInputOnce(const TInputVariable &input, const std::string &message);
    // The variable, its kind and what the current program declares under its name.
    static std::string DescribeFailure(const TInputVariable &input, const std::string &reason,
                                       bool contextFailure);
    // Each compiler message of a shader that did not compile, then the context's own text, once each.
    void ReportPairFailure(fmx::TContextShader *vs, fmx::TContextShader *ps, const std::string &message);
    // A 1 x 1 opaque white texture for texture variables without a picture.
    fmx::TTexture *NeutralTexture();

    TVelmoraRuntimeMaterialSource *FSource = nullptr;
    bool FCompiling = false;
    bool FErrorHandled = false;
    // The project was replaced (cleared, or read from a file) since the last compile: nothing is drawn.
    bool FUncompiled = false;
    std::string FShaderName = "test";
    TInputVariables FInputs;
    TTextureList FTextures;
    // Names under which the current pair was registered; the shaders are looked up anew on every use, so
    // another registration under the same name can never leave a dangling shader here.
    std::string FVertexShaderName;
    std::string FPixelShaderName;
    // Distinguishes the names of materials that share a shader name.
    uint64_t FInstance;
    std::set<std::string> FSkipped;
    std::set<std::string> FReported;
    std::unique_ptr<TVelmoraTextureBitmap> FNeutral;
};

// A project file as it was when a source read or wrote it.
struct TProjectFileSeen {
    std::string Target;
    sys::TFileState State;
};

class TVelmoraRuntimeMaterialSource : public fmx::TMaterialSource {
    VELMORA_CLASS(TVelmoraRuntimeMaterialSource, fmx::TMaterialSource, "Velmora.Material.Runtime")

    explicit TVelmoraRuntimeMaterialSource(fmx::TComponent *owner);
    ~TVelmoraRuntimeMaterialSource() override;

    TVelmoraRuntimeMaterial &RuntimeMaterial();
    const std::string &GetShaderName();
    void SetShaderName(const std::string &value);
    const TInputVariables &GetInputs();
    const TTextureList &GetTextures();
    // A copy of the variable stored under the name, or an all-zero record (not enabled, size 0).
    TInputVariable GetInput(const std::string &name);
    // Stores the record under the given name, whatever the record's own name.
    void SetInput(const std::string &name, const TInputVariable &value);

    const sys::TStringList &VertexShaderCode() const noexcept { return FVertexShaderCode; }
    const sys::TStringList &PixelShaderCode() const noexcept { return FPixelShaderCode; }
    void SetVertexShaderCode(const sys::TStringList &value) { FVertexShaderCode = value; }
    void SetPixelShaderCode(const sys::TStringList &value) { FPixelShaderCode = value; }
    sys::TStringList &VertexShaderLines() noexcept { return FVertexShaderCode; }
    sys::TStringList &PixelShaderLines() noexcept { return FPixelShaderCode; }

    TOnShaderCompileError OnCompileError;

    void AddInputVariable(const TInputVariable &var);
    void AddInputVariable(const std::string &name, fmx::TContextShaderVariableKind kind, int32_t index,
                          int32_t size, fmx::TContextShaderKind shaderKind, int32_t textureUnit,
                          TInputVariableType type, const sys::TValue &value);
    void RemoveInputVariable(const std::string &name);
    void AddTexture(const TTextureListEntry &texture);
    void RemoveTexture(const std::string &key);
    // Empties inputs and textures and restores both default code texts; the shader name stays. Until the
    // next compile the material draws nothing: the pair compiled before belongs to the project that went,
    // and its program still holds that project's uniform values.
    void Clear();
    void DoTexturesChanged();
    // What a context reset asks of the source: its textures must be made again.
    void ContextResetHandlerOverride();

    // Registers the pair with the shader manager; the GPU compiles and links it on the next draw, and a
    // failure there reaches OnCompileError once per compile. A registration failure propagates.
    virtual void Compile();
    // A source read from a form stream with shader texts compiles them, so it draws as the one written.
    void Loaded() override;
    // The variables and textures travel with a form stream as the project file's text ("Project"), which
    // holds them completely. A source that holds no more than what its compile gives it (the view matrix)
    // writes none: it reads back as a new one, which compiles its shader texts when read.
    void DefineProperties(fmx::TFiler &filer) override;

    // The project file: see Velmora.Material.Runtime.Project.cpp for its form.
    void SaveToStream(sys::TStream &stream);
    // Builds the whole file in memory first and replaces the target only once it is complete. Refused
    // with EFCreateError naming the file while another writer is writing it (each save holds an advisory
    // lock on it), and when it is the file this source last read or wrote and it changed on disk since.
    void SaveToFile(const std::string &fileName);
    // Reads the whole document first; the project changes only when it was read without error. As after
    // Clear, the material then draws nothing until the next compile: the pair compiled before is another
    // project's.
    void LoadFromStream(sys::TStream &stream);
    // Opens the file for reading only.
    void LoadFromFile(const std::string &fileName);

    // The value's text as the project file and the variable frame show it.
    static std::string ContextShaderVariableKindToString(fmx::TContextShaderVariableKind kind,
                                                         const sys::TValue &value);
    // The value of a kind from a text the user typed; an unreadable Float gives an empty value.
    static sys::TValue StringToContextShaderVariableKind(fmx::TContextShaderVariableKind kind,
                                                         const std::string &value);
    // Whether the text reads completely as a value of the kind: one number for Float (also the empty text
    // and "(empty)", the text of no value), exactly 2, 3, 4 or 16 numbers for the vector kinds and
    // Matrix, separated by blanks or by commas; any text for Texture.
    static bool ReadsAsKind(fmx::TContextShaderVariableKind kind, const std::string &value);
    // The value of a kind from a value read from a project file; an unreadable Float gives 0.0.
    static sys::TValue ValidateContextShaderVariable(fmx::TContextShaderVariableKind kind,
                                                     const sys::TValue &value);

    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraRuntimeMaterialSource> &p);

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;

private:
    bool HoldsMoreThanACompileGives();
    // Takes over what a parsed project document holds, once all of it has been read without error.
    void TakeProject(const TMz_XmlDocument &doc);

    // The project file as this source last read or wrote it: another writer's change or replacement shows
    // in its identity, size or time.
    std::optional<TProjectFileSeen> FFileSeen;

    // The subscription to the platform's context-reset message, from construction to destruction.
    int FContextResetOvrId = 0;
    sys::TStringList FVertexShaderCode;
    sys::TStringList FPixelShaderCode;
};

// The designer's default shader pair: GLSL without a #version line, for a compatibility-profile context.
const char *DefaultRuntimeVertexShader();
const char *DefaultRuntimePixelShader();

// Start-up and shut-down of the module: the class registry learns the runtime material source.
void InitializeMaterialRuntime();
void FinalizeMaterialRuntime();

} // namespace velmora
