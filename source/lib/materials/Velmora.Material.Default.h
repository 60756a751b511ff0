// The default material: its source component switches defines on two GLSL builders, the material renders
// both texts after each change and registers them as a pair under names of its own, keeps its textures in
// a bitmap pool (the source's) and a texture pool (the material's), and fills and uploads the "ShaderData"
// block on every draw.
#pragma once

#include "lib/materials/Velmora.Material.Default.Data.h"
#include "lib/materials/Velmora.Material.Default.GLSL.h"
#include "lib/materials/Velmora.Material.Types.h"
#include "platform/fmx/core/Component.h"
#include "platform/fmx/core/Persistent.h"
#include "platform/fmx/core/PropertyInfo.h"
#include "platform/fmx/gfx/Material.h"
#include "platform/fmx/gfx/Shader.h"
#include "platform/sys/Diagnostics.h"
#include "platform/sys/StringList.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace velmora {

class TCustomContextOpenGL;
class TShaderProgram;
class TVelmoraDefaultMaterial;
class TVelmoraDefaultMaterialSource;

// The render passes the material reads from, as it tells them apart (a descendant answers its base's
// class).
enum class TVelmoraPassClass : uint8_t {
    Other = 0,
    SMStoreDepth,
    VSMStoreDepth,
    VSMBlur,
    Reflection,
    Refraction,
    Environment
};

// What the material asks of a render pass (a component) it keeps as an input. The viewport's pass
// controllers answer it; the material layer sits below them and knows them only through this.
class IVelmoraMaterialPassInput {
public:
    virtual ~IVelmoraMaterialPassInput() = default;
    virtual TVelmoraPassClass MaterialPassClass() const = 0;
    virtual bool GetEnabled() const = 0;
    // The texture the pass renders into; see the pass for when it raises.
    virtual fmx::TTexture *GetOutputTexture() const = 0;
    // The pass's view-projection for `context`, mapped to texture space 0..1 with `useBias`.
    virtual fmx::TMatrix3D GetTextureMatrix(fmx::TContext3D *context, bool useBias) const = 0;
    // The pass whose output this one reads, or none.
    virtual IVelmoraMaterialPassInput *GetInputMaterialPass() const = 0;
    // The refraction pass's depth texture; none for every other pass.
    virtual fmx::TTexture *GetOutputDepthTexture() const { return nullptr; }
};

namespace texts {
inline constexpr const char *SInvalidShaderKind =
    "TVelmoraDefaultMaterial.DoGetTextureShaderVariables - invalid shader kind";
inline constexpr const char *STextureNodeNotFound = "texture node not found in uniform globals";
inline constexpr const char *SPoolFull =
    "failed to add bitmap to pool - maximum number of textures in pool reached = %d";
inline constexpr const char *SPoolNoName = "failed to add bitmap to pool - no entry name supplied!";
inline constexpr const char *STexture0Inactive = "Texture0 not activated in material";
inline constexpr const char *SNormalMapInactive = "NormalMapTexture not activated in material";
inline constexpr const char *SDisplacementMapInactive = "DisplacementMapTexture not activated in material";
inline constexpr const char *SCompileFailedTitle = "%s - failed to compile shader ...";
inline constexpr const char *SNotAPass = "%s is not a render pass";
} // namespace texts

// The most textures a default material samples: the block has sixteen texture records.
inline constexpr int VELMORA_MAX_POOL_TEXTURES = 16;
inline constexpr const char *VELMORA_SHADOWMAP_PREFIX = "ShadowMapTexture";

// Where a compile or link failure of a designed material is shown: the designer's log window. One function
// so that another window can take its place.
void ShowShaderFailure(const std::string &title, const std::string &message);

// The material as a persistent object (its back reference).
class TVelmoraDefaultMaterialRef : public fmx::TPersistent {
    VELMORA_CLASS(TVelmoraDefaultMaterialRef, fmx::TPersistent, "Velmora.Material.Default")
    explicit TVelmoraDefaultMaterialRef(TVelmoraDefaultMaterial *material) : FMaterial(material) {}
    TVelmoraDefaultMaterial *Material() const noexcept { return FMaterial; }

private:
    TVelmoraDefaultMaterial *FMaterial;
};

class TVelmoraDefaultMaterial : public fmx::TCustomMaterial {
public:
    // `driver`: the driver identity the builders' defines come from (none: the shared context's).
    explicit TVelmoraDefaultMaterial(TVelmoraDefaultMaterialSource *source,
                                     std::shared_ptr<const IVelmoraDriverInfo> driver = nullptr);
    // Drops the registered pair and the program linked from it.
    ~TVelmoraDefaultMaterial() override;

    TVelmoraDefaultMaterialSource *Source() const noexcept { return FSource; }
    TVelmoraDefaultMaterialRef *Ref() const noexcept { return FRef.get(); }
    TVelmoraGLSLVertexShader *VertexShaderNode() const noexcept { return FVSNode.get(); }
    TVelmoraGLSLFragmentShader *FragmentShaderNode() const noexcept { return FFSNode.get(); }
    TVelmoraShaderData &ShaderData() noexcept { return FShaderData; }
    const TVelmoraShaderData &ShaderData() const noexcept { return FShaderData; }
    TVelmoraTexturePool *Textures() const noexcept { return FTextures.get(); }
    const fmx::TContextShaderSource &VSShaderSource() const noexcept { return FVSShaderSource; }
    const fmx::TContextShaderSource &FSShaderSource() const noexcept { return FFSShaderSource; }
    bool UpdateShaderProgram() const noexcept { return FUpdateShaderProgram; }
    // "default-<address as 16 upper-case hex digits>.fvs" / ".fps".
    std::string VertexShaderName() const;
    std::string PixelShaderName() const;

    // --- values (written into the block; never a rebuild) ---
    virtual TVelmoraShadingModel GetShadingModel() const;
    virtual void SetShadingModel(TVelmoraShadingModel value);
    bool MeasureTime() const noexcept { return FMeasureTime; }
    virtual void SetMeasureTime(bool value);
    virtual double GetStartTime() const { return FShaderData.TimeInfo.X; }
    virtual void SetStartTime(double value) { FShaderData.TimeInfo.X = static_cast<float>(value); }
    virtual double GetRenderTime() const { return FShaderData.TimeInfo.Y; }
    virtual void SetRenderTime(double value) { FShaderData.TimeInfo.Y = static_cast<float>(value); }
    virtual double GetLastTime() const { return FShaderData.TimeInfo.Z; }
    virtual void SetLastTime(double value) { FShaderData.TimeInfo.Z = static_cast<float>(value); }
    virtual double GetDeltaTime() const { return FShaderData.TimeInfo.W; }
    virtual fmx::TAlphaColorF GetEmissive() const { return VectorToColor(FShaderData.Material.Emissive); }
    virtual void SetEmissive(const fmx::TAlphaColorF &value) { FShaderData.Material.Emissive = ColorToVector(value); }
    virtual fmx::TAlphaColorF GetDiffuse() const { return VectorToColor(FShaderData.Material.Diffuse); }
    virtual void SetDiffuse(const fmx::TAlphaColorF &value) { FShaderData.Material.Diffuse = ColorToVector(value); }
    virtual fmx::TAlphaColorF GetAmbient() const { return VectorToColor(FShaderData.Material.Ambient); }
    virtual void SetAmbient(const fmx::TAlphaColorF &value) { FShaderData.Material.Ambient = ColorToVector(value); }
    virtual fmx::TAlphaColorF GetSpecular() const { return VectorToColor(FShaderData.Material.Specular); }
    virtual void SetSpecular(const fmx::TAlphaColorF &value) { FShaderData.Material.Specular = ColorToVector(value); }
    virtual float GetShininess() const { return FShaderData.Material.Shininess; }
    virtual void SetShininess(float value) { FShaderData.Material.Shininess = value; }
    virtual fmx::TAlphaColorF GetClippingColor() const { return VectorToColor(FShaderData.Material.Clipping); }
    virtual void SetClippingColor(const fmx::TAlphaColorF &value) {
        FShaderData.Material.Clipping = ColorToVector(value);
    }
    virtual float GetNearLimit() const { return FShaderData.ViewSize.Z; }
    virtual void SetNearLimit(float value) { FShaderData.ViewSize.Z = value; }
    virtual float GetFarLimit() const { return FShaderData.ViewSize.W; }
    virtual void SetFarLimit(float value) { FShaderData.ViewSize.W = value; }
    virtual float GetReflectionPower() const { return FShaderData.PassData.ReflectionPower; }
    virtual void SetReflectionPower(float value) { FShaderData.PassData.ReflectionPower = value; }
    virtual float GetRefractionPower() const { return FShaderData.PassData.RefractionPower; }
    virtual void SetRefractionPower(float value) { FShaderData.PassData.RefractionPower = value; }

    // --- switches (defines; each regenerates both texts) ---
    virtual bool GetUseLighting() const;
    virtual void SetUseLighting(bool value);
    virtual bool GetUseSpecular() const;
    virtual void SetUseSpecular(bool value);
    virtual bool GetUseTexturing() const;
    virtual void SetUseTexturing(bool value);
    virtual bool GetUseTexture0() const;
    virtual void SetUseTexture0(bool value);
    virtual bool GetUseVertexColor() const;
    virtual void SetUseVertexColor(bool value);
    virtual bool GetUseColorClipping() const;
    virtual void SetUseColorClipping(bool value);
    bool Shadows() const noexcept { return FShadows; }
    virtual void SetShadows(bool value);
    TVelmoraShadowMethod ShadowMethod() const noexcept { return FShadowMethod; }
    virtual void SetShadowMethod(TVelmoraShadowMethod value);
    bool Reflections() const noexcept { return FReflections; }
    virtual void SetReflections(bool value);
    bool Refractions() const noexcept { return FRefractions; }
    virtual void SetRefractions(bool value);
    bool Environment() const noexcept { return FEnvironment; }
    virtual void SetEnvironment(bool value);
    bool UseRefractionDepth() const noexcept { return FUseRefractionDepth; }
    void SetUseRefractionDepth(bool value) noexcept { FUseRefractionDepth = value; }

    // --- the default texture entries (which the source keeps) ---
    bool AllowTexture0() const noexcept { return FAllowTexture0; }
    bool AllowNormalMapTexture() const noexcept { return FAllowNormalMapTexture; }
    bool AllowDisplacementMapTexture() const noexcept { return FAllowDisplacementMapTexture; }
    bool AllowDepthTexture() const noexcept { return FAllowDepthTexture; }
    bool AllowReflectionTexture() const noexcept { return FAllowReflectionTexture; }
    bool AllowRefractionTexture() const noexcept { return FAllowRefractionTexture; }
    bool AllowEnvironmentTexture() const noexcept { return FAllowEnvironmentTexture; }
    bool AllowShadowMapTexture() const noexcept { return FAllowShadowMapTexture; }
    virtual void DoCheckDefaultTextureFlags();
    virtual void DoCreateTexturePool();
    virtual void DoGetTexturesFromBitmapPool(TVelmoraBitmapPool *pool);
    TVelmoraTexturePoolEntry *FindTexturePoolEntryByName(const std::string &name) const;

    // --- shader text and registration ---
    // Rebuilds the stage's sampler declarations from the texture pool and lists them as variables;
    // `index` counts on. Raises for a kind that is no stage and for a builder without a textures node.
    virtual std::vector<fmx::TContextShaderVariable> DoGetTextureShaderVariables(fmx::TContextShaderKind kind,
                                                                                 int &index);
    virtual void RemoveShaderProgram();
    virtual void DoUpdateShaderProgram();
    virtual void DoUpdateShaderUniformBuffers(fmx::TContext3D &context, TShaderProgram *program);
    void DoChange() override;

    // --- the steps of a draw ---
    // The draw's opacity and the material's textures.
    virtual void DoApplyMaterial(fmx::TContext3D &context, const fmx::TMaterialDraw &draw);
    virtual void DoApplyInputTextures(fmx::TContext3D &context);
    virtual void DoApplyLights(fmx::TContext3D &context);
    virtual void DoApplyShadow(fmx::TContext3D &context);
    virtual void DoApplyReflection(fmx::TContext3D &context);
    virtual void DoApplyRefraction(fmx::TContext3D &context);
    virtual void DoApplyEnvironmentMapping(fmx::TContext3D &context);
    virtual void DoApplyMatrices(fmx::TContext3D &context);
    virtual void DoApplyTime(fmx::TContext3D &context);
    virtual void DoApplyFog(fmx::TContext3D &context);

protected:
    void DoInitialize() override;
    void DoApply(fmx::TContext3D &context) override;
    void DoApplyDraw(fmx::TContext3D &context, const fmx::TMaterialDraw &draw) override;
    virtual void DoCreateVertexShader();
    virtual void DoSetupVertexShader();
    virtual void DoUpdateVertexShader();
    virtual void DoCreateFragmentShader();
    virtual void DoSetupFragmentShader();
    virtual void DoUpdateFragmentShader();

    // Adds (value true) or removes the define on the vertex builder, then the fragment builder.
    void SwitchDefine(const std::string &name, bool value);
    // The switches of a preset, in this order, each through its setter (so each regenerates the texts).
    void SetSwitches(bool lighting, bool specular, bool texturing, bool texture0);
    // For descendants whose builder hooks shape the first text: everything but the builders, which the
    // most derived constructor makes by calling DoInitialize (a base constructor cannot reach overrides).
    struct TLateInitialize {};
    TVelmoraDefaultMaterial(TVelmoraDefaultMaterialSource *source, std::shared_ptr<const IVelmoraDriverInfo> driver,
                            TLateInitialize);
    // Stores a pass switch and adds or removes its define on both builders, then regenerates.
    void SetPassSwitch(bool &field, const char *define, bool value);
    // Seconds of the monotonic clock.
    static double Now();
    // The GL context `context` is (an invalid cast when it is none).
    TCustomContextOpenGL &OpenGL(fmx::TContext3D &context);
    // The texture of one texel of `color` that `slot` keeps, made on first use: what a map without a
    // picture reads.
    static fmx::TTexture *StandIn(std::unique_ptr<TVelmoraTextureBitmap> &slot, fmx::TAlphaColor color);

    std::unique_ptr<TVelmoraDefaultMaterialRef> FRef;
    TVelmoraDefaultMaterialSource *FSource;
    std::shared_ptr<const IVelmoraDriverInfo> FDriver;
    TVelmoraShaderData FShaderData;
    bool FUseRefractionDepth = false;
    std::unique_ptr<TVelmoraGLSLVertexShader> FVSNode;
    fmx::TContextShaderSource FVSShaderSource;
    int FVSVarIndex = 0;
    std::unique_ptr<TVelmoraGLSLFragmentShader> FFSNode;
    fmx::TContextShaderSource FFSShaderSource;
    int FFSVarIndex = 0;
    bool FUpdateShaderProgram = false;
    bool FAllowTexture0 = false;
    bool FAllowNormalMapTexture = false;
    bool FAllowDisplacementMapTexture = false;
    bool FAllowDepthTexture = false;
    bool FAllowReflectionTexture = false;
    bool FAllowRefractionTexture = false;
    bool FAllowEnvironmentTexture = false;
    bool FAllowShadowMapTexture = false;
    sys::TStopwatch FStopWatch;
    bool FMeasureTime = false;
    // The model matrix whose normal matrix FNormalMatrix holds: a still object's is not inverted again on
    // every draw.
    fmx::TMatrix3D FNormalMatrixOf;
    fmx::TMatrix3D FNormalMatrix;
    bool FNormalMatrixKnown = false;
    // Where the GL part lies in a context of the class met last: the cast through the class tree is worked
    // out once per class, not by every step of every draw.
    const std::type_info *FCastType = nullptr;
    std::ptrdiff_t FCastOffset = 0;
    std::unique_ptr<TVelmoraTexturePool> FTextures;
    bool FShadows = false;
    TVelmoraShadowMethod FShadowMethod = TVelmoraShadowMethod::ShadowMapping;
    bool FReflections = false;
    bool FRefractions = false;
    bool FEnvironment = false;
    std::unique_ptr<TVelmoraTextureBitmap> FFlatNormalMap;
    std::unique_ptr<TVelmoraTextureBitmap> FStillDisplacementMap;
};

// The streamed component scene objects refer to; almost every property forwards to its material.
class TVelmoraDefaultMaterialSource : public fmx::TMaterialSource {
    VELMORA_CLASS(TVelmoraDefaultMaterialSource, fmx::TMaterialSource, "Velmora.Material.Default")

    explicit TVelmoraDefaultMaterialSource(fmx::TComponent *owner);
    ~TVelmoraDefaultMaterialSource() override;

    // The material, made on first use (the constructor already makes it).
    TVelmoraDefaultMaterial *DefaultMaterial() { return static_cast<TVelmoraDefaultMaterial *>(Material()); }

    virtual bool GetMeasureTime();
    virtual void SetMeasureTime(bool value);
    virtual fmx::TAlphaColorF GetEmissiveF();
    virtual void SetEmissiveF(const fmx::TAlphaColorF &value);
    virtual fmx::TAlphaColorF GetAmbientF();
    virtual void SetAmbientF(const fmx::TAlphaColorF &value);
    virtual fmx::TAlphaColorF GetDiffuseF();
    virtual void SetDiffuseF(const fmx::TAlphaColorF &value);
    virtual fmx::TAlphaColorF GetSpecularF();
    virtual void SetSpecularF(const fmx::TAlphaColorF &value);
    virtual fmx::TAlphaColorF GetClippingColorF();
    virtual void SetClippingColorF(const fmx::TAlphaColorF &value);
    virtual fmx::TAlphaColor GetEmissive();
    virtual void SetEmissive(fmx::TAlphaColor value);
    virtual fmx::TAlphaColor GetAmbient();
    virtual void SetAmbient(fmx::TAlphaColor value);
    virtual fmx::TAlphaColor GetDiffuse();
    virtual void SetDiffuse(fmx::TAlphaColor value);
    virtual fmx::TAlphaColor GetSpecular();
    virtual void SetSpecular(fmx::TAlphaColor value);
    virtual float GetShininess();
    virtual void SetShininess(float value);
    virtual fmx::TAlphaColor GetClippingColor();
    virtual void SetClippingColor(fmx::TAlphaColor value);
    virtual bool GetUseLighting();
    virtual void SetUseLighting(bool value);
    virtual bool GetUseSpecular();
    virtual void SetUseSpecular(bool value);
    virtual bool GetUseTexturing();
    virtual void SetUseTexturing(bool value);
    virtual bool GetUseTexture0();
    virtual void SetUseTexture0(bool value);
    virtual bool GetUseVertexColor();
    virtual void SetUseVertexColor(bool value);
    virtual bool GetUseColorClipping();
    virtual void SetUseColorClipping(bool value);
    virtual float GetNearLimit();
    virtual void SetNearLimit(float value);
    virtual float GetFarLimit();
    virtual void SetFarLimit(float value);
    virtual fmx::TPointF GetTextureTiling(int index);
    virtual void SetTextureTiling(int index, fmx::TPointF value);
    virtual TVelmoraTextureBitmap *GetTexture0();
    virtual void SetTexture0(fmx::TBitmap *value);
    virtual TVelmoraTextureBitmap *GetNormalMap();
    virtual void SetNormalMap(fmx::TBitmap *value);
    virtual TVelmoraTextureBitmap *GetDisplacementMap();
    virtual void SetDisplacementMap(fmx::TBitmap *value);
    virtual fmx::TVector3D GetDisplacement();
    virtual void SetDisplacement(const fmx::TVector3D &value);
    virtual TVelmoraShadingModel GetShadingModel();
    virtual void SetShadingModel(TVelmoraShadingModel value);
    virtual fmx::TComponent *GetDepthPass();
    virtual void SetDepthPass(fmx::TComponent *value);
    virtual float GetReflectionPower();
    virtual void SetReflectionPower(float value);
    virtual float GetRefractionPower();
    virtual void SetRefractionPower(float value);
    virtual fmx::TComponent *GetReflectionPass();
    virtual void SetReflectionPass(fmx::TComponent *value);
    virtual fmx::TComponent *GetRefractionPass();
    virtual void SetRefractionPass(fmx::TComponent *value);
    virtual fmx::TComponent *GetEnvironmentPass();
    virtual void SetEnvironmentPass(fmx::TComponent *value);
    virtual bool GetShadows();
    virtual void SetShadows(bool value);
    TVelmoraShadowMethod GetShadowMethod();
    virtual void SetShadowMethod(TVelmoraShadowMethod value);
    virtual bool GetReflections();
    virtual void SetReflections(bool value);
    virtual bool GetRefractions();
    virtual void SetRefractions(bool value);
    virtual bool GetEnvironment();
    virtual void SetEnvironment(bool value);
    virtual fmx::TComponent *GetShadowMapPass(uint8_t index);
    virtual void SetShadowMapPass(uint8_t index, fmx::TComponent *value);
    // The user functions' lines; none without the builder or its function node.
    virtual sys::TStringList *GetVertexShader();
    virtual void SetVertexShader(const sys::TStringList &value);
    virtual sys::TStringList *GetSurfaceShader();
    virtual void SetSurfaceShader(const sys::TStringList &value);
    TVelmoraBitmapPool *Bitmaps() const noexcept { return FBitmaps.get(); }
    virtual void SetBitmaps(TVelmoraBitmapPool *value);
    // Sampler name to pass; a pass is watched, and every entry naming it is cleared when it goes.
    const std::map<std::string, fmx::TComponent *> &Inputs() const noexcept { return FInputs; }

    // --- the bitmap pool ---
    void UpdateDefaultBitmaps() { DoUpdateDefaultBitmaps(); }
    TVelmoraBitmapPoolEntry *FindBitmapEntryByName(const std::string &name) const;
    TVelmoraTextureBitmap *FindBitmapByName(const std::string &name) const;
    virtual void DoCreateBitmapPool();
    virtual void DoCreateDefaultBitmaps();
    virtual void DoUpdateDefaultBitmaps();
    virtual TVelmoraBitmapPoolEntry *DoAddOrUpdateBitmapToPool(const std::string &name, TPixelFormatEx components,
                                                               TPixelFormatEx format,
                                                               TVelmoraTextureDataType dataType, bool isDynamic,
                                                               bool ignoreInArray, bool protectFormatSettings,
                                                               fmx::TContextShaderKind shaderKind,
                                                               TVelmoraTextureKind textureKind);
    // A default entry: added with these settings when the pool lacks it; one it holds (as the user set it
    // or a stream read it) keeps its own settings and picture.
    TVelmoraBitmapPoolEntry *DoAddDefaultBitmapToPool(const std::string &name, TPixelFormatEx components,
                                                      TPixelFormatEx format, TVelmoraTextureDataType dataType,
                                                      bool isDynamic, bool ignoreInArray, bool protectFormatSettings,
                                                      fmx::TContextShaderKind shaderKind,
                                                      TVelmoraTextureKind textureKind);
    virtual void DoDeleteBitmapInPool(const std::string &name);
    virtual void DoOnBitmapPoolChanged(fmx::TPersistent *sender);
    // An entry leaves the bitmap pool, however it goes: the material's texture pool forgets its texture.
    virtual void DoOnBitmapPoolEntryRemoved(TVelmoraBitmapPoolEntry *entry);
    virtual void ContextResetHandlerOverride(const fmx::TPersistent *sender);

    void Loaded() override;
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraDefaultMaterialSource> &p);

protected:
    // For descendants that make another material: the component alone, finished by Construct at the end of
    // the most derived constructor (a base constructor cannot reach the override of CreateMaterial).
    struct TLateConstruct {};
    TVelmoraDefaultMaterialSource(fmx::TComponent *owner, TLateConstruct);
    // Makes the material and the bitmap pool with its default entries, and listens for context resets.
    void Construct();

    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;
    fmx::TComponent *GetInput(const std::string &key) const;
    // Adds or replaces the entry; a component that is no render pass raises.
    void SetInput(const std::string &key, fmx::TComponent *pass);
    bool Designing() const { return ComponentState().Contains(fmx::csDesigning); }
    // Copies the image into the entry's bitmap (nothing without entry or image).
    static void AssignPoolBitmap(TVelmoraBitmapPoolEntry *entry, fmx::TBitmap *value);

    int FContextResetOvrId = -1;
    std::unique_ptr<TVelmoraBitmapPool> FBitmaps;
    std::map<std::string, fmx::TComponent *> FInputs;
};

// The switches a preset source publishes besides the default source's properties, through the source's
// own accessors: UseLighting, UseSpecular, with `texturing` UseTexturing and UseTexture0, then
// UseVertexColor and UseColorClipping. (The bitmaps are public accessors only: the images are streamed
// with Bitmaps.)
template <class S> void PublishSwitches(fmx::TPropertyPublisher<S> &p, bool texturing) {
    using Getter = bool (TVelmoraDefaultMaterialSource::*)();
    using Setter = void (TVelmoraDefaultMaterialSource::*)(bool);
    auto flag = [&p](const char *name, Getter get, Setter set) {
        p.Boolean(
            name, [get](const S &s) { return (const_cast<S &>(s).*get)(); }, [set](S &s, bool v) { (s.*set)(v); });
    };
    using D = TVelmoraDefaultMaterialSource;
    flag("UseLighting", &D::GetUseLighting, &D::SetUseLighting);
    flag("UseSpecular", &D::GetUseSpecular, &D::SetUseSpecular);
    if (texturing) {
        flag("UseTexturing", &D::GetUseTexturing, &D::SetUseTexturing);
        flag("UseTexture0", &D::GetUseTexture0, &D::SetUseTexture0);
    }
    flag("UseVertexColor", &D::GetUseVertexColor, &D::SetUseVertexColor);
    flag("UseColorClipping", &D::GetUseColorClipping, &D::SetUseColorClipping);
}

// Start-up and shut-down of the module: the class registry learns the default material source.
void InitializeMaterialDefault();
void FinalizeMaterialDefault();

} // namespace velmora
