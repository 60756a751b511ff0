// The default material and its source: switches, text generation and registration, the pools, and the
// steps of a draw.
#include "lib/materials/Velmora.Material.Default.h"

#include "lib/context/Velmora.Context.GLES.h"
#include "lib/context/Velmora.Context.Shader.h"
#include "lib/utils/Velmora.Utils.Dialogs.h"
#include "lib/utils/Velmora.Utils.Math.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/Messaging.h"
#include "platform/fmx/gfx/Controls3D.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/NumberText.h"

#include <chrono>
#include <cstring>

namespace velmora {

namespace {

// Each of these names is used three ways: as the name of the pool entry, as the key of the pass
// input and as the sampler name given to SetShaderVariable. The spelling has to be the same in all
// three for a pass's picture to reach the shader.
constexpr const char *kDepthTexture = "DepthTexture";
constexpr const char *kReflectionTexture = "ReflectionTexture";
constexpr const char *kRefractionTexture = "RefractionTexture";
constexpr const char *kEnvironmentTexture = "EnvironmentTexture";
constexpr const char *kNormalMapTexture = "NormalMapTexture";
constexpr const char *kDisplacementMapTexture = "DisplacementMapTexture";
// A flat normal as the shader reads a map (red along the normal, green and blue across it at zero): a
// standard flat map's 0x8080FF after the map entry's exchange of red and blue.
constexpr fmx::TAlphaColor kFlatNormal = 0xFFFF8080;

// The shadow-map textures the pool holds, each filled by its own shadow pass.
constexpr int kShadowMapCount = 8;

// Builds the keys that ShadowMapIndex takes apart again, the prefix followed by a decimal index.
std::string ShadowMapKey(int index) {
    return sys::Format("%s%d", VELMORA_SHADOWMAP_PREFIX, index);
}

// The fourth component is 1 because these are positions: a matrix applied to them then includes
// its translation.
TVelmoraVector4 Corner(const fmx::TPoint3D &p) {
    return {p.X, p.Y, p.Z, 1};
}

// The box both boxes hold; a flat box where they do not meet.
fmx::TBoundingBox Intersect(const fmx::TBoundingBox &a, const fmx::TBoundingBox &b) {
    // The larger of the two lower bounds and the smaller of the two upper bounds on each axis.
    fmx::TBoundingBox r(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::max(a.Near, b.Near),
                        std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom), std::min(a.Far, b.Far));
    // Boxes that miss each other give an upper bound below the lower one: spans 0 to 2 and 5 to 9
    // yield left 5 and right 2. Raising right to 5 leaves a box of no width instead of an inverted
    // one.
    if (r.Right < r.Left)
        r.Right = r.Left;
    if (r.Bottom < r.Top)
        r.Bottom = r.Top;
    if (r.Far < r.Near)
        r.Far = r.Near;
    return r;
}

// The decimal index after the prefix, -1 for anything else. Only decimal digits count: a "$" hexadecimal
// suffix names no shadow map a user could have meant.
int ShadowMapIndex(const std::string &key) {
    // The key must already be known to start with the prefix, which callers check with
    // StartsWithShadowMap; the prefix is cut off here by length alone.
    const std::string suffix = key.substr(std::strlen(VELMORA_SHADOWMAP_PREFIX));
    // Three digits at most keep the number below 1000, so the sum below cannot overflow. Whether
    // the index names an existing slot is for the caller to check.
    if (suffix.empty() || suffix.size() > 3)
        return -1;
    int n = 0;
    for (char c : suffix) {
        if (c < '0' || c > '9')
            return -1;
        // Digits are taken from the left: "12" gives 1, then 1 * 10 + 2 = 12.
        n = n * 10 + (c - '0');
    }
    return n;
}

bool StartsWithShadowMap(const std::string &key) {
    // Searching backwards from position 0 can only match at the very start, so a long key is not
    // scanned.
    return key.rfind(VELMORA_SHADOWMAP_PREFIX, 0) == 0;
}

// A cast across from the component to the pass interface; it gives null for a null component and
// for one that is no pass, and callers test for that.
IVelmoraMaterialPassInput *AsPass(fmx::TComponent *component) {
    return dynamic_cast<IVelmoraMaterialPassInput *>(component);
}

// Takes a null pass and answers false, so the result of AsPass or GetInputMaterialPass can be
// handed in directly.
bool IsPassClass(IVelmoraMaterialPassInput *pass, TVelmoraPassClass cls) {
    return pass && pass->MaterialPassClass() == cls;
}

const fmx::TEnumInfo &ShadingModelInfo() {
    // Built on the first call and kept until the program ends, so the reference returned stays
    // valid for the published property.
    static const fmx::TEnumInfo info{"TVelmoraShadingModel", {"smLambert", "smPhong", "smBlinnPhong"}};
    return info;
}
const fmx::TEnumInfo &ShadowMethodInfo() {
    static const fmx::TEnumInfo info{"TVelmoraShadowMethod",
                                     {"ShadowMapping", "VarianceShadowMapping", "FaketracingShadows"}};
    return info;
}

// The source text as ASCII bytes: every character outside ASCII (each byte of a multi-byte UTF-8
// sequence but the continuation bytes) becomes '?'.
sys::TBytes ToAscii(const std::string &text) {
    sys::TBytes bytes;
    bytes.reserve(text.size());
    // In UTF-8 a character outside ASCII is one lead byte and one or more continuation bytes of
    // the form 10xxxxxx. The two bytes C3 A9, for example, give a single '?': C3 is replaced and
    // A9 is dropped.
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80)
            bytes.push_back(c);
        else if ((c & 0xC0) != 0x80)
            bytes.push_back('?');
    }
    return bytes;
}

// For code that cannot go on without an OpenGL context: another kind of context raises an invalid
// cast instead of returning null.
TCustomContextOpenGL &AsOpenGL(fmx::TContext3D &context) {
    auto *gl = dynamic_cast<TCustomContextOpenGL *>(&context);
    if (!gl)
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    return *gl;
}

// Asks the default context class, not a particular context. When that class is not an OpenGL one
// the answer is false.
bool HasCurrentContext() {
    auto *cls = dynamic_cast<const TCustomContextOpenGLClass *>(fmx::TContextManager::DefaultContextClass());
    return cls && cls->IsContextAvailable();
}

} // namespace

void ShowShaderFailure(const std::string &title, const std::string &message) {
    TLoggingForm::Open(title, message, true);
}

// --- TVelmoraDefaultMaterial ---

TVelmoraDefaultMaterial::TVelmoraDefaultMaterial(TVelmoraDefaultMaterialSource *source,
                                                 std::shared_ptr<const IVelmoraDriverInfo> driver)
    : TVelmoraDefaultMaterial(source, std::move(driver), TLateInitialize{}) {
    // The delegated constructor only prepares data and clocks. The shader nodes come into being
    // here, so code that uses the tagged constructor has to call DoInitialize itself before
    // touching a switch, because the switches dereference both nodes.
    DoInitialize();
}

TVelmoraDefaultMaterial::TVelmoraDefaultMaterial(TVelmoraDefaultMaterialSource *source,
                                                 std::shared_ptr<const IVelmoraDriverInfo> driver, TLateInitialize)
    : FSource(source), FDriver(std::move(driver)), FShaderData(TVelmoraShaderData::Create()) {
    FRef = std::make_unique<TVelmoraDefaultMaterialRef>(this);
    FStopWatch = sys::TStopwatch::StartNew();
    // One reading for all three times, so they start out equal.
    const double now = Now();
    SetStartTime(now);
    SetRenderTime(now);
    SetLastTime(now);
    FShaderData.TimeInfo.W = 0;
}

TVelmoraDefaultMaterial::~TVelmoraDefaultMaterial() {
    // The pair is this material's alone (its names carry its address); leaving it registered would let a
    // later material at the same address pick up a stale program.
    if (FVertexShader || FPixelShader) {
        // The program goes while the two shader pointers still identify it. RemoveShaderProgram
        // may then have cleared those pointers, so the shaders are unregistered by name.
        RemoveShaderProgram();
        fmx::TShaderManager::UnregisterShader(VertexShaderName());
        fmx::TShaderManager::UnregisterShader(PixelShaderName());
    }
}

// The address is written as 16 hexadecimal digits, so two materials alive at the same time have
// different names. The name stays the same for the material's whole life, which lets a new
// registration replace the old one.
std::string TVelmoraDefaultMaterial::VertexShaderName() const {
    return sys::Format("default-%s.fvs", sys::IntToHex(reinterpret_cast<uintptr_t>(this), 16));
}

std::string TVelmoraDefaultMaterial::PixelShaderName() const {
    return sys::Format("default-%s.fps", sys::IntToHex(reinterpret_cast<uintptr_t>(this), 16));
}

// Seconds of a clock that does not jump when the system time is set. Its zero point is
// unspecified, so only differences between two readings mean anything.
double TVelmoraDefaultMaterial::Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TVelmoraShadingModel TVelmoraDefaultMaterial::GetShadingModel() const {
    return static_cast<TVelmoraShadingModel>(FShaderData.ShadingModel);
}

// The model is a number in the uniform data, not a define. No shader text changes, so nothing is
// regenerated and the next draw pushes the new value.
void TVelmoraDefaultMaterial::SetShadingModel(TVelmoraShadingModel value) {
    FShaderData.ShadingModel = static_cast<int32_t>(value);
}

// Switching on restarts the stopwatch and the times, even if measuring was already on. Switching
// off leaves the last times in the shader data, since DoApplyTime is then no longer called.
void TVelmoraDefaultMaterial::SetMeasureTime(bool value) {
    FMeasureTime = value;
    if (value) {
        FStopWatch = sys::TStopwatch::StartNew();
        const double now = Now();
        SetStartTime(now);
        SetRenderTime(now);
        SetLastTime(now);
        FShaderData.TimeInfo.W = 0;
    }
}

// Keeps both stages alike. Turning off removes the name instead of storing False, because a node's
// condition asks only whether the define is present. The text is not touched here: a caller has to
// follow up with DoChange.
void TVelmoraDefaultMaterial::SwitchDefine(const std::string &name, bool value) {
    if (value) {
        FVSNode->AddDefine(name);
        FFSNode->AddDefine(name);
    } else {
        FVSNode->RemoveDefine(name);
        FFSNode->RemoveDefine(name);
    }
}

// Texturing has to come before the texture: switching texturing off also drops USE_TEXTURE0, and
// switching the texture on brings USE_TEXTURE back. Called with texturing false and texture0 true,
// both end up on. Each setter regenerates the text of both stages.
void TVelmoraDefaultMaterial::SetSwitches(bool lighting, bool specular, bool texturing, bool texture0) {
    SetUseLighting(lighting);
    SetUseSpecular(specular);
    SetUseTexturing(texturing);
    SetUseTexture0(texture0);
}

// Both stages must agree; a define present in just one of them reads as off.
bool TVelmoraDefaultMaterial::GetUseLighting() const {
    return FVSNode->Defined("LIGHTING") && FFSNode->Defined("LIGHTING");
}
// The pattern of the switches that follow: change the define tables, then let DoChange regenerate
// both texts and notify. The new program is registered at the next draw.
void TVelmoraDefaultMaterial::SetUseLighting(bool value) {
    SwitchDefine("LIGHTING", value);
    FUpdateShaderProgram = true;
    DoChange();
}
bool TVelmoraDefaultMaterial::GetUseSpecular() const {
    return FVSNode->Defined("USE_SPECULAR") && FFSNode->Defined("USE_SPECULAR");
}
void TVelmoraDefaultMaterial::SetUseSpecular(bool value) {
    SwitchDefine("USE_SPECULAR", value);
    FUpdateShaderProgram = true;
    DoChange();
}
bool TVelmoraDefaultMaterial::GetUseTexturing() const {
    return FVSNode->Defined("USE_TEXTURE") && FFSNode->Defined("USE_TEXTURE");
}
void TVelmoraDefaultMaterial::SetUseTexturing(bool value) {
    SwitchDefine("USE_TEXTURE", value);
    // USE_TEXTURE0 depends on USE_TEXTURE. Left behind, it would bring the texture back as soon as
    // texturing was switched on again.
    if (!value)
        FFSNode->RemoveDefine("USE_TEXTURE0");
    DoChange();
}
bool TVelmoraDefaultMaterial::GetUseTexture0() const {
    return GetUseTexturing() && FFSNode->Defined("USE_TEXTURE0");
}
// USE_TEXTURE0 exists only in the fragment stage, while USE_TEXTURE is needed in both. Switching
// on adds a missing USE_TEXTURE; switching off leaves it, since other textures may still need it.
void TVelmoraDefaultMaterial::SetUseTexture0(bool value) {
    if (value) {
        if (!FVSNode->Defined("USE_TEXTURE") || !FFSNode->Defined("USE_TEXTURE"))
            SwitchDefine("USE_TEXTURE", true);
        FFSNode->AddDefine("USE_TEXTURE0");
    } else {
        FFSNode->RemoveDefine("USE_TEXTURE0");
    }
    DoChange();
}
bool TVelmoraDefaultMaterial::GetUseVertexColor() const {
    return FVSNode->Defined("USE_VERTEXCOLOR") && FFSNode->Defined("USE_VERTEXCOLOR");
}
void TVelmoraDefaultMaterial::SetUseVertexColor(bool value) {
    SwitchDefine("USE_VERTEXCOLOR", value);
    DoChange();
}
bool TVelmoraDefaultMaterial::GetUseColorClipping() const {
    return FFSNode->Defined("USE_COLORCLIP");
}
// Clipping by colour is decided for each fragment, so the vertex stage gets no define.
void TVelmoraDefaultMaterial::SetUseColorClipping(bool value) {
    if (value)
        FFSNode->AddDefine("USE_COLORCLIP");
    else
        FFSNode->RemoveDefine("USE_COLORCLIP");
    DoChange();
}

// Turns the stored shadow method into defines. The method's choice is kept in FShadowMethod while
// shadows are off, so switching them on again restores it.
void TVelmoraDefaultMaterial::SetShadows(bool value) {
    FShadows = value;
    if (value) {
        SwitchDefine("SHADOW", true);
        // Shadow maps are sampled like other textures, so USE_TEXTURE comes along. This setter
        // already regenerates the text with the method's defines not yet settled; the DoChange at
        // the end produces the text that counts.
        SetUseTexturing(true);
        switch (FShadowMethod) {
        case TVelmoraShadowMethod::ShadowMapping:
            // The defines of the other methods go before the chosen one is added, so the shader
            // never holds two shadow techniques at once after a change of method.
            SwitchDefine("VARIANCESHADOWMAPPING", false);
            SwitchDefine("FAKETRACING", false);
            SwitchDefine("SHADOWMAPPING", true);
            break;
        case TVelmoraShadowMethod::VarianceShadowMapping:
            SwitchDefine("SHADOWMAPPING", false);
            SwitchDefine("FAKETRACING", false);
            SwitchDefine("VARIANCESHADOWMAPPING", true);
            break;
        case TVelmoraShadowMethod::FaketracingShadows:
            for (const char *name : {"SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING", "FAKETRACING"})
                SwitchDefine(name, false);
            break;
        }
    } else {
        // USE_TEXTURE stays on, because the surface may have textures of its own.
        for (const char *name : {"SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING", "FAKETRACING"})
            SwitchDefine(name, false);
    }
    DoChange();
}

// Runs through SetShadows with the current flag: while shadows are off the method is only
// remembered, and while they are on the defines are swapped at once.
void TVelmoraDefaultMaterial::SetShadowMethod(TVelmoraShadowMethod value) {
    FShadowMethod = value;
    SetShadows(FShadows);
}

// The field comes by reference so that flag and define change together. The apply steps test both
// before they use a pass, and the define alone decides what the text contains.
void TVelmoraDefaultMaterial::SetPassSwitch(bool &field, const char *define, bool value) {
    field = value;
    SwitchDefine(define, value);
    DoChange();
}
void TVelmoraDefaultMaterial::SetReflections(bool value) {
    SetPassSwitch(FReflections, "REFLECTION", value);
}
void TVelmoraDefaultMaterial::SetRefractions(bool value) {
    SetPassSwitch(FRefractions, "REFRACTION", value);
}
void TVelmoraDefaultMaterial::SetEnvironment(bool value) {
    SetPassSwitch(FEnvironment, "ENVIRONMENT", value);
}

// Copies the state of the defines into the Allow flags, which DoCreateDefaultBitmaps reads to keep
// or drop pool entries. The flags do not follow by themselves: call this after a switch has
// changed and before the pool is updated.
void TVelmoraDefaultMaterial::DoCheckDefaultTextureFlags() {
    if (FVSNode)
        FAllowDisplacementMapTexture = FVSNode->Defined("DISPLACEMENT");
    if (FFSNode) {
        FAllowTexture0 = FFSNode->Defined("USE_TEXTURE0");
        FAllowNormalMapTexture = FFSNode->Defined("NORMALMAP");
        FAllowDepthTexture = FFSNode->Defined("DEPTH");
        FAllowReflectionTexture = FFSNode->Defined("REFLECTION");
        FAllowRefractionTexture = FFSNode->Defined("REFRACTION");
        FAllowEnvironmentTexture = FFSNode->Defined("ENVIRONMENT");
        // A sampler is wanted only when a method that reads a map is defined; SHADOW alone is not
        // enough.
        FAllowShadowMapTexture = FFSNode->Defined("SHADOW") && (FFSNode->Defined("SHADOWMAPPING") ||
                                                                FFSNode->Defined("VARIANCESHADOWMAPPING"));
    }
}

// A second call keeps the pool object and empties it, so pointers to the pool stay valid while
// those to its entries do not.
void TVelmoraDefaultMaterial::DoCreateTexturePool() {
    if (!FTextures)
        FTextures = std::make_unique<TVelmoraTexturePool>(nullptr);
    FTextures->Clear();
}

// Makes one texture entry for each bitmap entry in the same order, so an index means the same in
// both pools. Without a bitmap pool or a texture pool nothing changes.
void TVelmoraDefaultMaterial::DoGetTexturesFromBitmapPool(TVelmoraBitmapPool *pool) {
    if (!pool || !FTextures)
        return;
    FTextures->Clear();
    for (int i = 0; i < pool->Count(); ++i)
        FTextures->Add()->Assign(pool->Items(i));
}

TVelmoraTexturePoolEntry *TVelmoraDefaultMaterial::FindTexturePoolEntryByName(const std::string &name) const {
    if (!FTextures)
        return nullptr;
    for (int i = 0; i < FTextures->Count(); ++i)
        if (FTextures->Items(i)->Name == name)
            return FTextures->Items(i);
    return nullptr;
}

std::vector<fmx::TContextShaderVariable>
TVelmoraDefaultMaterial::DoGetTextureShaderVariables(fmx::TContextShaderKind kind, int &index) {
    // Does two jobs that must agree: it fills the Textures node with the sampler declarations of
    // one stage and returns the matching variables with their registers. The caller's index is
    // advanced by one for each variable, so it ends as the next free register.
    TVelmoraGLSLNodeBuilder *builder = nullptr;
    if (kind == fmx::TContextShaderKind::VertexShader)
        builder = FVSNode.get();
    else if (kind == fmx::TContextShaderKind::PixelShader)
        builder = FFSNode.get();
    else
        throw sys::Exception(texts::SInvalidShaderKind);
    if (!builder || !builder->Globals || !builder->Globals->Uniforms || !builder->Globals->Uniforms->Textures)
        throw sys::Exception(texts::STextureNodeNotFound);
    TVelmoraCompositeNode *textures = builder->Globals->Uniforms->Textures;
    // The declarations are built from scratch each time; without this a second call would declare
    // each sampler twice.
    textures->Clear();
    std::vector<fmx::TContextShaderVariable> result;
    if (!FTextures)
        return result;
    const bool asArray = FTextures->DeclareAsArray;
    int n = 0;
    for (int i = 0; i < FTextures->Count(); ++i) {
        TVelmoraTexturePoolEntry *entry = FTextures->Items(i);
        if (entry->ShaderKind != kind)
            continue;
        // Entries filled by a pass, or marked to stay out of the array, keep a sampler of their
        // own name. The rest become elements of PoolTexture when the pool asks for an array.
        if (!asArray || entry->IsDynamic || entry->IgnoreInArray) {
            // A sampler cannot be declared without a name, so the entry takes no register either.
            if (entry->Name.empty())
                continue;
            textures->New<TVelmoraGLSLTextureUniformNode>(entry->Name, entry->TextureKind);
            result.emplace_back(entry->Name, fmx::shadervariablekind::Texture, index, 0);
            ++index;
        } else {
            // The register counts all variables of the stage, n only the array elements. With
            // Texture0 kept by name and two array entries after it, the registers are 0, 1 and 2,
            // the elements PoolTexture[0] and PoolTexture[1], and the single declaration reads
            // PoolTexture[2].
            result.emplace_back(sys::Format("PoolTexture[%d]", n), fmx::shadervariablekind::Texture, index, 0);
            ++index;
            ++n;
        }
    }
    if (asArray) {
        // The array is declared once, with its final size. GLSL has no array of size zero, so a
        // pixel stage without elements still declares one, and text that mentions PoolTexture
        // keeps compiling.
        if (n > 0)
            textures->New<TVelmoraGLSLTextureUniformNode>(sys::Format("PoolTexture[%d]", n),
                                                          TVelmoraTextureKind::Texture2D);
        else if (kind == fmx::TContextShaderKind::PixelShader)
            textures->New<TVelmoraGLSLTextureUniformNode>("PoolTexture[1]", TVelmoraTextureKind::Texture2D);
        // Both stages write this count. The fragment stage is set up after the vertex stage in
        // DoInitialize and DoChange, so its number is the one that stays.
        FShaderData.Material.PoolTextures = n;
    } else {
        FShaderData.Material.PoolTextures = 0;
    }
    return result;
}

// Each node is created before its update step, which dereferences it. The texture pool comes first
// so that the first texts already find it, still empty.
void TVelmoraDefaultMaterial::DoInitialize() {
    DoCreateTexturePool();
    DoCreateVertexShader();
    DoUpdateVertexShader();
    DoCreateFragmentShader();
    DoUpdateFragmentShader();
}

// A new builder starts from its default defines and nodes; defines and function text changed on
// the previous one go with it.
void TVelmoraDefaultMaterial::DoCreateVertexShader() {
    FUpdateShaderProgram = true;
    FVSNode = TVelmoraNodeBuilder::Create<TVelmoraGLSLVertexShader>(this, FDriver);
}

void TVelmoraDefaultMaterial::DoCreateFragmentShader() {
    FUpdateShaderProgram = true;
    FFSNode = TVelmoraNodeBuilder::Create<TVelmoraGLSLFragmentShader>(this, FDriver);
}

void TVelmoraDefaultMaterial::DoSetupVertexShader() {
    // Added before each rendering, so the clipping code is part of the text whatever the switches
    // say. Whether a plane really cuts is decided at the draw by bit 0x01 of Options.
    FVSNode->AddDefine("CLIPPINGPLANE");
    FVSVarIndex = 0;
    // Must run before ToString: it fills the Textures node that the rendering turns into
    // declarations. The other way round, the text would declare the textures of the previous call.
    auto variables = DoGetTextureShaderVariables(fmx::TContextShaderKind::VertexShader, FVSVarIndex);
    FVSShaderSource = fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, ToAscii(FVSNode->ToString()), {});
    FVSShaderSource.AddVariables(variables);
}

// The same order as in the vertex stage. The fragment stage counts its registers from 0 with an
// index of its own.
void TVelmoraDefaultMaterial::DoSetupFragmentShader() {
    FFSNode->AddDefine("CLIPPINGPLANE");
    FFSVarIndex = 0;
    auto variables = DoGetTextureShaderVariables(fmx::TContextShaderKind::PixelShader, FFSVarIndex);
    FFSShaderSource = fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, ToAscii(FFSNode->ToString()), {});
    FFSShaderSource.AddVariables(variables);
}

// Only the text is made here. The flag tells the next draw that the registered program is out of
// date.
void TVelmoraDefaultMaterial::DoUpdateVertexShader() {
    DoSetupVertexShader();
    FUpdateShaderProgram = true;
}

void TVelmoraDefaultMaterial::DoUpdateFragmentShader() {
    DoSetupFragmentShader();
    FUpdateShaderProgram = true;
}

// The texts are renewed before the inherited call, so whoever is notified finds the new ones.
// Nothing is compiled here: several switches in a row regenerate the text each time, but the
// shaders are registered once, at the next draw.
void TVelmoraDefaultMaterial::DoChange() {
    DoUpdateVertexShader();
    DoUpdateFragmentShader();
    fmx::TCustomMaterial::DoChange();
}

// Without an available context nothing can be removed, and both pointers are kept, so a later call
// can still find the program.
void TVelmoraDefaultMaterial::RemoveShaderProgram() {
    if (!HasCurrentContext())
        return;
    // The pair is the key to the program, so the pointers may be cleared only after this call.
    TCustomContextOpenGL::RemoveProgram(FVertexShader, FPixelShader);
    FVertexShader = nullptr;
    FPixelShader = nullptr;
}

void TVelmoraDefaultMaterial::DoUpdateShaderProgram() {
    // Has to precede the registrations, which overwrite the pointers that identify the old
    // program.
    RemoveShaderProgram();
    // The manager replaces a shader registered under the same name, so the new text is the one compiled.
    FVertexShader = fmx::TShaderManager::RegisterShaderFromData(
        VertexShaderName(), fmx::TContextShaderKind::VertexShader, {FVSShaderSource});
    FPixelShader = fmx::TShaderManager::RegisterShaderFromData(PixelShaderName(),
                                                              fmx::TContextShaderKind::PixelShader, {FFSShaderSource});
    // Cleared last: if a registration throws, the flag stays set and the next draw tries again.
    FUpdateShaderProgram = false;
}

// Ties the program's ShaderData block to this material's data. It is called before the steps of
// the draw fill that data; their values go out with the push at the end of DoApplyDraw.
void TVelmoraDefaultMaterial::DoUpdateShaderUniformBuffers(fmx::TContext3D &, TShaderProgram *program) {
    if (program)
        program->RegisterUniformBuffer("ShaderData", &FShaderData, VELMORA_SHADERDATA_SIZE);
}

// --- the steps of a draw ---

void TVelmoraDefaultMaterial::DoApply(fmx::TContext3D &context) {
    // A draw with no particulars of its own uses the default values of TMaterialDraw.
    DoApplyDraw(context, fmx::TMaterialDraw{});
}

// Runs one draw: bring the program up to date, let the inherited apply activate it, fill the
// shader data and the samplers step by step, then push the data. The steps write to FShaderData
// and rely on the program being current, so none of them may move ahead of the inherited call.
void TVelmoraDefaultMaterial::DoApplyDraw(fmx::TContext3D &context, const fmx::TMaterialDraw &draw) {
    // The material's own textures take their units before the others get the neutral one.
    const TNeutralTexturesDeferred deferred;
    // Remembered here because DoUpdateShaderProgram clears the flag, and the uniform block still
    // has to be registered further down.
    const bool rebuilt = FUpdateShaderProgram;
    if (rebuilt)
        DoUpdateShaderProgram();
    try {
        fmx::TCustomMaterial::DoApply(context);
    } catch (const std::exception &e) {
        // Outside the designer the exception goes on unchanged to the caller. While designing, the
        // message is shown in a form and the draw is given up, so a typing error in the shader
        // text does not bring the designer down.
        if (!FSource || !FSource->ComponentState().Contains(fmx::csDesigning))
            throw;
        // A component without a name is shown as "?" followed by its class.
        const std::string name = FSource->Name().empty() ? std::string("?") : FSource->Name();
        const std::string who = sys::Format("%s (%s)", name, FSource->ClassName());
        ShowShaderFailure(sys::Format(texts::SCompileFailedTitle, who), e.what());
        return;
    }
    // Asked for after the inherited apply, which is what makes this material's program the current
    // one. It may be null, and the uses below check for that.
    TShaderProgram *program = TCustomContextOpenGL::GetCurrentProgram();
    // A program linked anew from the same pair (the cache was emptied, a shader of another pair went) has
    // no blocks yet: without them its block would read whatever buffer sits at the binding point.
    if (rebuilt || (program && program->UniformBufferCount() == 0))
        DoUpdateShaderUniformBuffers(context, program);
    if (FMeasureTime)
        DoApplyTime(context);
    // The first step that resets Options, to which the later code of the same step adds its bits.
    // Reflection, refraction and shadow steps come after the plain inputs and may replace or
    // complete what those have set.
    DoApplyMatrices(context);
    DoApplyMaterial(context, draw);
    DoApplyInputTextures(context);
    DoApplyShadow(context);
    DoApplyReflection(context);
    DoApplyRefraction(context);
    DoApplyEnvironmentMapping(context);
    DoApplyLights(context);
    DoApplyFog(context);
    // Last, because the block is sent as a whole: a step placed after the push would reach the
    // shader one draw late.
    if (program)
        program->PushUniformBuffers();
}

// Saves a dynamic_cast in each step of each draw. For objects of the same dynamic type the
// distance between the two base parts is the same, so it is measured once and added to the address
// from then on.
TCustomContextOpenGL &TVelmoraDefaultMaterial::OpenGL(fmx::TContext3D &context) {
    const std::type_info &type = typeid(context);
    // A context of another type misses here, goes through the full cast and takes over the cache.
    // A context that is not OpenGL throws in AsOpenGL, before the cache is changed.
    if (FCastType && *FCastType == type)
        return *reinterpret_cast<TCustomContextOpenGL *>(reinterpret_cast<char *>(&context) + FCastOffset);
    TCustomContextOpenGL &gl = AsOpenGL(context);
    FCastType = &type;
    FCastOffset = reinterpret_cast<char *>(&gl) - reinterpret_cast<char *>(&context);
    return gl;
}

void TVelmoraDefaultMaterial::DoApplyTime(fmx::TContext3D &) {
    // Seconds of the monotonic clock, whatever the counter's own rate.
    FShaderData.TimeInfo.Z = FShaderData.TimeInfo.Y;
    FShaderData.TimeInfo.Y = static_cast<float>(Now());
    FShaderData.TimeInfo.W =
        static_cast<float>(static_cast<double>(FStopWatch.ElapsedTicks()) / sys::TStopwatch::Frequency);
}

// Copies the camera, the boundaries and the clipping state of the context into the shader data.
// This is done on each draw, since the model matrix differs from object to object.
void TVelmoraDefaultMaterial::DoApplyMatrices(fmx::TContext3D &context) {
    TCustomContextOpenGL &gl = OpenGL(context);
    const fmx::TMatrix3D model = context.CurrentMatrix();
    const fmx::TMatrix3D view = context.CurrentCameraMatrix();
    const fmx::TMatrix3D projection = context.CurrentProjectionMatrix();
    const fmx::TBoundingBox &scene = gl.GetSceneBoundary();
    const fmx::TBoundingBox &frustum = gl.GetFrustumBoundary();
    FShaderData.SceneMin = Corner(scene.TopLeftNear());
    FShaderData.SceneMax = Corner(scene.BottomRightFar());
    FShaderData.FrustumMin = Corner(frustum.TopLeftNear());
    FShaderData.FrustumMax = Corner(frustum.BottomRightFar());
    // The part of the scene the camera can see. Where scene and frustum do not meet, the box is
    // flat but never inverted.
    const fmx::TBoundingBox boundary = Intersect(frustum, scene);
    FShaderData.BoundaryMin = Corner(boundary.TopLeftNear());
    FShaderData.BoundaryMax = Corner(boundary.BottomRightFar());
    FShaderData.ViewSize.X = static_cast<float>(context.Width());
    FShaderData.ViewSize.Y = static_cast<float>(context.Height());
    // Starts from zero on each draw, so a bit set for the previous object does not carry over.
    // With a clipping plane and translucent rendering together the value is 0x03.
    FShaderData.Options = 0;
    // Only plane 0 is passed on; the shader data has room for one.
    const TClipPlaneF clip = gl.GetClippingPlane(0);
    if (clip.Enabled) {
        const auto v = clip.Plane.Values();
        FShaderData.ClippingPlane = {v[0], v[1], v[2], v[3]};
        FShaderData.Options |= 0x01;
    } else {
        // Cleared, so a plane that has been switched off does not linger in the data.
        FShaderData.ClippingPlane = {};
    }
    if (gl.IsTranslucentRendering())
        FShaderData.Options |= 0x02;
    FShaderData.ModelMatrix = model;
    FShaderData.ModelViewProjectionMatrix = context.CurrentModelViewProjectionMatrix();
    // The inverse is costly and many draws repeat the same model matrix, so the last result is
    // kept. Comparing bytes errs on the careful side: 0 and -0 count as different and merely cause
    // a new calculation.
    if (!FNormalMatrixKnown || std::memcmp(&FNormalMatrixOf, &model, sizeof model) != 0) {
        // Normals need the inverse transpose to stay perpendicular to the surface under uneven
        // scaling. A model stretched by 2 along x scales the x of its normals by 0.5.
        FNormalMatrix = model.Inverse().Transpose();
        FNormalMatrixOf = model;
        FNormalMatrixKnown = true;
    }
    FShaderData.ModelNormalMatrix = FNormalMatrix;
    FShaderData.ViewMatrix = view;
    FShaderData.ProjectionMatrix = projection;
    FShaderData.EyePos = Corner(view.EyePosition());
    const fmx::TPoint3D dir = GetViewDirectionFromViewMatrix(view);
    // The direction has three components set one by one; unlike the positions above it carries no
    // fourth component of 1.
    FShaderData.ViewDir[0] = dir.X;
    FShaderData.ViewDir[1] = dir.Y;
    FShaderData.ViewDir[2] = dir.Z;
}

// Writes the values that belong to the object drawn and binds the pool's own pictures. Without a
// texture pool only the opacity and the translucent distance are set.
void TVelmoraDefaultMaterial::DoApplyMaterial(fmx::TContext3D &context, const fmx::TMaterialDraw &draw) {
    FShaderData.Material.Features.X = draw.Opacity;
    FShaderData.PassData.TranslucentDistance = OpenGL(context).TranslucentDistance();
    if (!FTextures)
        return;
    // Counts all entries, the dynamic ones too, unlike PoolTextures, which counts the array
    // elements.
    FShaderData.Material.Textures = FTextures->Count();
    const bool asArray = FTextures->DeclareAsArray;
    // Numbers the array elements only. Entries that are skipped or bound by name do not advance
    // it, so the elements are filled without gaps.
    int k = 0;
    for (int i = 0; i < FTextures->Count(); ++i) {
        TVelmoraTexturePoolEntry *entry = FTextures->Items(i);
        // The tilings lie in a fixed array indexed by the entry's place in the pool; entries
        // beyond its size are still bound but have no tiling in the data.
        if (i < VELMORA_MAX_POOL_TEXTURES) {
            FShaderData.Material.Texture[i].Tiling[0] = entry->Tiling.X;
            FShaderData.Material.Texture[i].Tiling[1] = entry->Tiling.Y;
        }
        // The picture of a dynamic entry comes from a pass and is bound by DoApplyInputTextures or
        // DoApplyShadow. Its tiling has been stored above all the same.
        if (entry->IsDynamic)
            continue;
        fmx::TTexture *texture = entry->CurrentTexture();
        // A map without a picture changes nothing: a flat normal map keeps the surface's own normal, a black
        // displacement map leaves the vertices where they are. (Other samplers without a picture read the
        // context's neutral white.)
        if (!texture || texture->IsEmpty()) {
            if (entry->Name == kNormalMapTexture)
                texture = StandIn(FFlatNormalMap, kFlatNormal);
            else if (entry->Name == kDisplacementMapTexture)
                texture = StandIn(FStillDisplacementMap, 0xFF000000);
        }
        // The same distinction as in DoGetTextureShaderVariables, so a picture is bound under the
        // name its sampler was declared with.
        if (asArray && !entry->IgnoreInArray)
            context.SetShaderVariable(sys::Format("PoolTexture[%d]", k++), texture);
        else
            context.SetShaderVariable(entry->Name, texture);
    }
}

fmx::TTexture *TVelmoraDefaultMaterial::StandIn(std::unique_ptr<TVelmoraTextureBitmap> &slot,
                                                fmx::TAlphaColor color) {
    // A single pixel is enough, as it reads the same at each coordinate. It is made on first need
    // and kept in the slot, so the colour counts only the first time: each slot has to be used
    // with one colour.
    if (!slot) {
        slot = std::make_unique<TVelmoraTextureBitmap>(1, 1);
        slot->Clear(color);
    }
    return slot->Texture();
}

// Binds the output of each pass input to the sampler named by its key. Entries whose pass has been
// taken away hold null, which AsPass turns into a skip.
void TVelmoraDefaultMaterial::DoApplyInputTextures(fmx::TContext3D &context) {
    if (!FSource)
        return;
    for (const auto &[name, component] : FSource->Inputs()) {
        // A shadow map is of use only together with its matrix, so DoApplyShadow sets both.
        if (StartsWithShadowMap(name))
            continue;
        if (IVelmoraMaterialPassInput *pass = AsPass(component))
            context.SetShaderVariable(name, pass->GetOutputTexture());
    }
}

void TVelmoraDefaultMaterial::DoApplyShadow(fmx::TContext3D &context) {
    if (!FSource || !FShadows)
        return;
    // A shadow map no pass renders reads as the sampler's neutral texture, white: its matrix puts every point
    // in front of it (depth -1 at its centre), so the surface is lit, never shadowed by what is not there.
    // Without this the empty matrix gave 0/0 coordinates, and variance shadows turned the surface black.
    fmx::TMatrix3D unshadowed;
    // With the diagonal at zero the point's own position drops out, and the fourth row supplies
    // the same result for all points.
    unshadowed.m11 = unshadowed.m22 = unshadowed.m33 = 0;
    unshadowed.m41 = 0.5f, unshadowed.m42 = 0.5f, unshadowed.m43 = -1;
    // All slots are reset on each draw, so a pass that was removed or disabled leaves no matrix
    // behind. The loop below then fills the slots that have a working pass.
    for (fmx::TMatrix3D &matrix : FShaderData.PassData.ShadowMapMatrix)
        matrix = unshadowed;
    for (const auto &[name, component] : FSource->Inputs()) {
        if (!StartsWithShadowMap(name))
            continue;
        const int n = ShadowMapIndex(name);
        // The matrices are an array of eight. A key with a larger index, such as 12, is well
        // formed but has no slot, and writing it would run past the end.
        if (n < 0 || n > 7)
            continue;
        // A pass that draws no map (switched off, or without its light) shadows nothing.
        IVelmoraMaterialPassInput *pass = AsPass(component);
        if (!pass || !pass->GetEnabled())
            continue;
        fmx::TMatrix3D matrix;
        fmx::TTexture *texture = nullptr;
        // A pass that stores depth has rendered the map itself, so matrix and texture both come
        // from it.
        if (IsPassClass(pass, TVelmoraPassClass::SMStoreDepth) || IsPassClass(pass, TVelmoraPassClass::VSMStoreDepth)) {
            matrix = pass->GetTextureMatrix(&context, true);
            texture = pass->GetOutputTexture();
        } else if (IsPassClass(pass, TVelmoraPassClass::VSMBlur)) {
            // A blur pass only filters a picture, so it supplies the texture, while the matrix
            // must come from the depth pass it reads, the one that saw the scene from the light.
            // If that input is missing, disabled or of another class, the slot keeps the
            // unshadowed matrix.
            IVelmoraMaterialPassInput *input = pass->GetInputMaterialPass();
            if (!IsPassClass(input, TVelmoraPassClass::VSMStoreDepth) || !input->GetEnabled())
                continue;
            matrix = input->GetTextureMatrix(&context, true);
            texture = pass->GetOutputTexture();
        } else {
            continue;
        }
        FShaderData.PassData.ShadowMapMatrix[n] = matrix;
        context.SetShaderVariable(name, texture);
    }
}

// Sets only the matrix; the picture itself is bound by DoApplyInputTextures. With the pass
// disabled or the power at zero or below, the matrix of an earlier draw stays in the data.
void TVelmoraDefaultMaterial::DoApplyReflection(fmx::TContext3D &context) {
    if (!FSource || !FReflections || !FVSNode->Defined("REFLECTION"))
        return;
    IVelmoraMaterialPassInput *pass = AsPass(FSource->GetReflectionPass());
    if (!pass || !pass->GetEnabled() || GetReflectionPower() <= 0)
        return;
    // The input may be the reflection pass itself or a pass that works on its output. In the
    // second case the matrix is taken one step back, from the pass that rendered the reflection.
    if (IsPassClass(pass, TVelmoraPassClass::Reflection))
        FShaderData.PassData.ReflectTextureMatrix = pass->GetTextureMatrix(&context, true);
    else if (IVelmoraMaterialPassInput *input = pass->GetInputMaterialPass();
             IsPassClass(input, TVelmoraPassClass::Reflection))
        FShaderData.PassData.ReflectTextureMatrix = input->GetTextureMatrix(&context, true);
}

// Unlike the reflection, the pass must itself be of the refraction class; a pass placed behind it
// is not followed to its input.
void TVelmoraDefaultMaterial::DoApplyRefraction(fmx::TContext3D &context) {
    if (!FSource || !FRefractions || !FVSNode->Defined("REFRACTION"))
        return;
    IVelmoraMaterialPassInput *pass = AsPass(FSource->GetRefractionPass());
    if (!pass || !pass->GetEnabled() || GetRefractionPower() <= 0 ||
        !IsPassClass(pass, TVelmoraPassClass::Refraction))
        return;
    FShaderData.PassData.RefractTextureMatrix = pass->GetTextureMatrix(&context, false);
    // This step runs after DoApplyInputTextures, so the depth of the refraction pass replaces what
    // the depth pass bound to the same sampler. A pass without a depth texture leaves that binding
    // alone.
    if (FUseRefractionDepth)
        if (fmx::TTexture *depth = pass->GetOutputDepthTexture())
            context.SetShaderVariable(kDepthTexture, depth);
}

void TVelmoraDefaultMaterial::DoApplyEnvironmentMapping(fmx::TContext3D &) {
    // The cube map reaches "EnvironmentTexture" through the input step; a variant may act on the pass here.
    if (!FSource || !FEnvironment || !FVSNode->Defined("ENVIRONMENT"))
        return;
    IVelmoraMaterialPassInput *pass = AsPass(FSource->GetEnvironmentPass());
    if (!pass || !pass->GetEnabled() || GetReflectionPower() <= 0 || GetRefractionPower() <= 0 ||
        !IsPassClass(pass, TVelmoraPassClass::Environment))
        return;
}

// Packs the enabled lights to the front: with the first on, the second off and the third on, slots
// 0 and 1 are filled and the count is 2.
void TVelmoraDefaultMaterial::DoApplyLights(fmx::TContext3D &context) {
    int count = 0;
    for (const fmx::TLightDescription &light : OpenGL(context).Lights()) {
        // The test comes before the write, so slot 7 is the last one used. Further enabled lights
        // are left out in the order the context lists them.
        if (count >= 8)
            break;
        if (light.Enabled)
            FShaderData.Lights[count++] = TVelmoraShaderLight::Create(light);
    }
    // Slots from here on may still hold lights of an earlier draw, so the count is what limits the
    // reading.
    FShaderData.LightsCount = count;
}

void TVelmoraDefaultMaterial::DoApplyFog(fmx::TContext3D &context) {
    const TVelmoraFogSettings &fog = OpenGL(context).Fog();
    // Bit 0 says whether fog is on and is combined with the mode's own value, so one integer
    // carries both.
    FShaderData.FogMode = (fog.Enabled ? 1 : 0) | static_cast<int32_t>(fog.Mode);
    FShaderData.FogDensity = fog.Density;
    FShaderData.FogStart = fog.FogStart;
    FShaderData.FogEnd = fog.FogEnd;
    FShaderData.FogColor = ColorToVector(fog.Color);
}

// --- TVelmoraDefaultMaterialSource ---

TVelmoraDefaultMaterialSource::TVelmoraDefaultMaterialSource(fmx::TComponent *owner)
    : TVelmoraDefaultMaterialSource(owner, TLateConstruct{}) {
    // As with the material, the tagged constructor leaves this step out, and code that uses it has
    // to call Construct itself. Until then there is no bitmap pool and no subscription.
    Construct();
}

TVelmoraDefaultMaterialSource::TVelmoraDefaultMaterialSource(fmx::TComponent *owner, TLateConstruct)
    : fmx::TMaterialSource(owner) {}

void TVelmoraDefaultMaterialSource::Construct() {
    Material(); // the material exists from the start: every property forwards to it
    DoCreateBitmapPool();
    // While a form is being loaded the switches have not been read yet, and the pool would be
    // built for the wrong set of textures. Loaded does it then.
    if (!ComponentState().Contains(fmx::csLoading))
        DoUpdateDefaultBitmaps();
    // The handler captures this, so the id is kept for the destructor to end the subscription.
    FContextResetOvrId = fmx::TMessageManager::DefaultManager().SubscribeToMessage<fmx::TContextResetMessage>(
        [this](const fmx::TPersistent *sender, const fmx::TMessageBase &) { ContextResetHandlerOverride(sender); });
}

TVelmoraDefaultMaterialSource::~TVelmoraDefaultMaterialSource() {
    // First of all, so no context reset can call the handler while the parts it uses are being
    // taken down.
    fmx::TMessageManager::DefaultManager().Unsubscribe(FContextResetOvrId);
    // Each pass still named here would otherwise go on notifying a source that no longer exists.
    for (const auto &[name, pass] : FInputs)
        if (pass)
            pass->RemoveFreeNotification(this);
    FInputs.clear();
    // The material's texture pool refers to the bitmaps' textures: the material goes first, and the pool
    // has no one left to tell.
    ResetMaterial();
    if (FBitmaps)
        FBitmaps->OnRemove = nullptr;
    FBitmaps.reset();
}

// Called when the base class needs its material; a derived source can supply another one here,
// which DefaultMaterial then gives to the properties below.
std::unique_ptr<fmx::TMaterial> TVelmoraDefaultMaterialSource::CreateMaterial() {
    return std::make_unique<TVelmoraDefaultMaterial>(this);
}

// From here on the properties keep no state of their own: each reads from and writes to the
// material. Those that only alter uniform data show at the next draw, those that alter defines
// regenerate the shader text.
bool TVelmoraDefaultMaterialSource::GetMeasureTime() { return DefaultMaterial()->MeasureTime(); }
void TVelmoraDefaultMaterialSource::SetMeasureTime(bool value) { DefaultMaterial()->SetMeasureTime(value); }
fmx::TAlphaColorF TVelmoraDefaultMaterialSource::GetEmissiveF() { return DefaultMaterial()->GetEmissive(); }
void TVelmoraDefaultMaterialSource::SetEmissiveF(const fmx::TAlphaColorF &v) { DefaultMaterial()->SetEmissive(v); }
fmx::TAlphaColorF TVelmoraDefaultMaterialSource::GetAmbientF() { return DefaultMaterial()->GetAmbient(); }
void TVelmoraDefaultMaterialSource::SetAmbientF(const fmx::TAlphaColorF &v) { DefaultMaterial()->SetAmbient(v); }
fmx::TAlphaColorF TVelmoraDefaultMaterialSource::GetDiffuseF() { return DefaultMaterial()->GetDiffuse(); }
void TVelmoraDefaultMaterialSource::SetDiffuseF(const fmx::TAlphaColorF &v) { DefaultMaterial()->SetDiffuse(v); }
fmx::TAlphaColorF TVelmoraDefaultMaterialSource::GetSpecularF() { return DefaultMaterial()->GetSpecular(); }
void TVelmoraDefaultMaterialSource::SetSpecularF(const fmx::TAlphaColorF &v) { DefaultMaterial()->SetSpecular(v); }
fmx::TAlphaColorF TVelmoraDefaultMaterialSource::GetClippingColorF() { return DefaultMaterial()->GetClippingColor(); }
void TVelmoraDefaultMaterialSource::SetClippingColorF(const fmx::TAlphaColorF &v) {
    DefaultMaterial()->SetClippingColor(v);
}
// The integer colours are views of the float ones. An integer colour has 8 bits for each channel,
// so a float colour written through the other setter may come back rounded.
fmx::TAlphaColor TVelmoraDefaultMaterialSource::GetEmissive() { return GetEmissiveF().ToAlphaColor(); }
void TVelmoraDefaultMaterialSource::SetEmissive(fmx::TAlphaColor v) { SetEmissiveF(AlphaColorToFloat(v)); }
fmx::TAlphaColor TVelmoraDefaultMaterialSource::GetAmbient() { return GetAmbientF().ToAlphaColor(); }
void TVelmoraDefaultMaterialSource::SetAmbient(fmx::TAlphaColor v) { SetAmbientF(AlphaColorToFloat(v)); }
fmx::TAlphaColor TVelmoraDefaultMaterialSource::GetDiffuse() { return GetDiffuseF().ToAlphaColor(); }
void TVelmoraDefaultMaterialSource::SetDiffuse(fmx::TAlphaColor v) { SetDiffuseF(AlphaColorToFloat(v)); }
fmx::TAlphaColor TVelmoraDefaultMaterialSource::GetSpecular() { return GetSpecularF().ToAlphaColor(); }
void TVelmoraDefaultMaterialSource::SetSpecular(fmx::TAlphaColor v) { SetSpecularF(AlphaColorToFloat(v)); }
fmx::TAlphaColor TVelmoraDefaultMaterialSource::GetClippingColor() { return GetClippingColorF().ToAlphaColor(); }
void TVelmoraDefaultMaterialSource::SetClippingColor(fmx::TAlphaColor v) { SetClippingColorF(AlphaColorToFloat(v)); }
float TVelmoraDefaultMaterialSource::GetShininess() { return DefaultMaterial()->GetShininess(); }
void TVelmoraDefaultMaterialSource::SetShininess(float v) { DefaultMaterial()->SetShininess(v); }
bool TVelmoraDefaultMaterialSource::GetUseLighting() { return DefaultMaterial()->GetUseLighting(); }
void TVelmoraDefaultMaterialSource::SetUseLighting(bool v) { DefaultMaterial()->SetUseLighting(v); }
bool TVelmoraDefaultMaterialSource::GetUseSpecular() { return DefaultMaterial()->GetUseSpecular(); }
void TVelmoraDefaultMaterialSource::SetUseSpecular(bool v) { DefaultMaterial()->SetUseSpecular(v); }
bool TVelmoraDefaultMaterialSource::GetUseTexturing() { return DefaultMaterial()->GetUseTexturing(); }
void TVelmoraDefaultMaterialSource::SetUseTexturing(bool v) { DefaultMaterial()->SetUseTexturing(v); }
bool TVelmoraDefaultMaterialSource::GetUseTexture0() { return DefaultMaterial()->GetUseTexture0(); }
// The define is changed first and the pool follows, because pool entries are kept or dropped by
// the state of the defines. The same order holds in the shadow, reflection, refraction and
// environment setters below.
void TVelmoraDefaultMaterialSource::SetUseTexture0(bool v) {
    DefaultMaterial()->SetUseTexture0(v);
    UpdateDefaultBitmaps();
}
bool TVelmoraDefaultMaterialSource::GetUseVertexColor() { return DefaultMaterial()->GetUseVertexColor(); }
void TVelmoraDefaultMaterialSource::SetUseVertexColor(bool v) { DefaultMaterial()->SetUseVertexColor(v); }
bool TVelmoraDefaultMaterialSource::GetUseColorClipping() { return DefaultMaterial()->GetUseColorClipping(); }
void TVelmoraDefaultMaterialSource::SetUseColorClipping(bool v) { DefaultMaterial()->SetUseColorClipping(v); }
float TVelmoraDefaultMaterialSource::GetNearLimit() { return DefaultMaterial()->GetNearLimit(); }
void TVelmoraDefaultMaterialSource::SetNearLimit(float v) { DefaultMaterial()->SetNearLimit(v); }
float TVelmoraDefaultMaterialSource::GetFarLimit() { return DefaultMaterial()->GetFarLimit(); }
void TVelmoraDefaultMaterialSource::SetFarLimit(float v) { DefaultMaterial()->SetFarLimit(v); }
// Reads the uniform data directly, as does the setter with its write. There is no define behind
// it, so the text stays and the next push carries the value.
fmx::TVector3D TVelmoraDefaultMaterialSource::GetDisplacement() {
    const TVelmoraVector4 &d = DefaultMaterial()->ShaderData().Material.Displacement;
    return {d.X, d.Y, d.Z, d.W};
}
void TVelmoraDefaultMaterialSource::SetDisplacement(const fmx::TVector3D &v) {
    DefaultMaterial()->ShaderData().Material.Displacement = {v.X, v.Y, v.Z, v.W};
}
TVelmoraShadingModel TVelmoraDefaultMaterialSource::GetShadingModel() { return DefaultMaterial()->GetShadingModel(); }
void TVelmoraDefaultMaterialSource::SetShadingModel(TVelmoraShadingModel v) { DefaultMaterial()->SetShadingModel(v); }
float TVelmoraDefaultMaterialSource::GetReflectionPower() { return DefaultMaterial()->GetReflectionPower(); }
void TVelmoraDefaultMaterialSource::SetReflectionPower(float v) { DefaultMaterial()->SetReflectionPower(v); }
float TVelmoraDefaultMaterialSource::GetRefractionPower() { return DefaultMaterial()->GetRefractionPower(); }
void TVelmoraDefaultMaterialSource::SetRefractionPower(float v) { DefaultMaterial()->SetRefractionPower(v); }
bool TVelmoraDefaultMaterialSource::GetShadows() { return DefaultMaterial()->Shadows(); }
void TVelmoraDefaultMaterialSource::SetShadows(bool v) {
    DefaultMaterial()->SetShadows(v);
    UpdateDefaultBitmaps();
}
TVelmoraShadowMethod TVelmoraDefaultMaterialSource::GetShadowMethod() { return DefaultMaterial()->ShadowMethod(); }
// A change of method can change whether shadow maps are sampled at all, so the pool has to be
// looked at again.
void TVelmoraDefaultMaterialSource::SetShadowMethod(TVelmoraShadowMethod v) {
    DefaultMaterial()->SetShadowMethod(v);
    UpdateDefaultBitmaps();
}
bool TVelmoraDefaultMaterialSource::GetReflections() { return DefaultMaterial()->Reflections(); }
void TVelmoraDefaultMaterialSource::SetReflections(bool v) {
    DefaultMaterial()->SetReflections(v);
    UpdateDefaultBitmaps();
}
bool TVelmoraDefaultMaterialSource::GetRefractions() { return DefaultMaterial()->Refractions(); }
void TVelmoraDefaultMaterialSource::SetRefractions(bool v) {
    DefaultMaterial()->SetRefractions(v);
    UpdateDefaultBitmaps();
}
bool TVelmoraDefaultMaterialSource::GetEnvironment() { return DefaultMaterial()->Environment(); }
void TVelmoraDefaultMaterialSource::SetEnvironment(bool v) {
    DefaultMaterial()->SetEnvironment(v);
    UpdateDefaultBitmaps();
}

// --- pass inputs ---

fmx::TComponent *TVelmoraDefaultMaterialSource::GetInput(const std::string &key) const {
    // Uses find so that a mere question does not add an empty entry. An unknown key and one whose
    // pass was removed both give null.
    auto it = FInputs.find(key);
    return it == FInputs.end() ? nullptr : it->second;
}

// Sets or, with null, empties one input and keeps the free notifications in step, so the source
// hears of the end of each pass it names.
void TVelmoraDefaultMaterialSource::SetInput(const std::string &key, fmx::TComponent *pass) {
    // Checked before the map is touched, so a refused component leaves the previous pass in place.
    if (pass && !AsPass(pass))
        throw sys::EInvalidCast(sys::Format(texts::SNotAPass, pass->Name()));
    fmx::TComponent *previous = GetInput(key);
    FInputs[key] = pass;
    if (pass && pass != previous)
        pass->FreeNotification(this);
    if (previous && previous != pass) {
        // One pass may serve several keys, for instance two shadow maps. The map already holds the
        // new value, so the search finds only other uses; as long as there is one, the
        // notification has to stay, or a freed pass would remain under that key.
        bool stillUsed = false;
        for (const auto &[name, other] : FInputs)
            stillUsed = stillUsed || other == previous;
        if (!stillUsed)
            previous->RemoveFreeNotification(this);
    }
}

fmx::TComponent *TVelmoraDefaultMaterialSource::GetDepthPass() { return GetInput(kDepthTexture); }
void TVelmoraDefaultMaterialSource::SetDepthPass(fmx::TComponent *v) { SetInput(kDepthTexture, v); }
fmx::TComponent *TVelmoraDefaultMaterialSource::GetReflectionPass() { return GetInput(kReflectionTexture); }
void TVelmoraDefaultMaterialSource::SetReflectionPass(fmx::TComponent *v) { SetInput(kReflectionTexture, v); }
fmx::TComponent *TVelmoraDefaultMaterialSource::GetRefractionPass() { return GetInput(kRefractionTexture); }
void TVelmoraDefaultMaterialSource::SetRefractionPass(fmx::TComponent *v) { SetInput(kRefractionTexture, v); }
fmx::TComponent *TVelmoraDefaultMaterialSource::GetEnvironmentPass() { return GetInput(kEnvironmentTexture); }
void TVelmoraDefaultMaterialSource::SetEnvironmentPass(fmx::TComponent *v) { SetInput(kEnvironmentTexture, v); }
// The index is not limited here, but DoApplyShadow uses only 0 to 7.
fmx::TComponent *TVelmoraDefaultMaterialSource::GetShadowMapPass(uint8_t index) {
    return GetInput(ShadowMapKey(index));
}
void TVelmoraDefaultMaterialSource::SetShadowMapPass(uint8_t index, fmx::TComponent *v) {
    SetInput(ShadowMapKey(index), v);
}

void TVelmoraDefaultMaterialSource::Notification(fmx::TComponent *component, fmx::TOperation operation) {
    fmx::TMaterialSource::Notification(component, operation);
    // Insertions need no action, since SetInput is the way a pass gets in. On removal the keys
    // stay with a null value, which the steps of the draw skip.
    if (operation != fmx::opRemove)
        return;
    // Every entry naming the pass goes, the shadow maps' too, so none is left pointing at a freed pass.
    for (auto &[name, pass] : FInputs)
        if (pass == component)
            pass = nullptr;
}

// Finds the user's function by its class, the empty id matching any name. The list returned
// belongs to the node, so it is valid only while the material keeps its vertex builder.
sys::TStringList *TVelmoraDefaultMaterialSource::GetVertexShader() {
    auto *vs = DefaultMaterial()->VertexShaderNode();
    if (!vs || !vs->Globals || !vs->Globals->Functions)
        return nullptr;
    auto *node = vs->Globals->Functions->FindNode<TVelmoraVertexShaderFuncNode>("", false);
    return node ? &node->SourceCode : nullptr;
}
void TVelmoraDefaultMaterialSource::SetVertexShader(const sys::TStringList &value) {
    // Without such a function the value is ignored. Editing the list obtained from the getter does
    // not renew the shader; that takes the DoChange made here.
    if (sys::TStringList *lines = GetVertexShader()) {
        lines->SetText(value.Text());
        DefaultMaterial()->DoChange();
    }
}
// The counterpart in the fragment builder, with the same limits on the list returned.
sys::TStringList *TVelmoraDefaultMaterialSource::GetSurfaceShader() {
    auto *fs = DefaultMaterial()->FragmentShaderNode();
    if (!fs || !fs->Globals || !fs->Globals->Functions)
        return nullptr;
    auto *node = fs->Globals->Functions->FindNode<TVelmoraSurfaceShaderFuncNode>("", false);
    return node ? &node->SourceCode : nullptr;
}
void TVelmoraDefaultMaterialSource::SetSurfaceShader(const sys::TStringList &value) {
    if (sys::TStringList *lines = GetSurfaceShader()) {
        lines->SetText(value.Text());
        DefaultMaterial()->DoChange();
    }
}

// --- the bitmap pool ---

void TVelmoraDefaultMaterialSource::DoCreateBitmapPool() {
    // An existing pool is kept with its pictures and only gets its handlers set again, so calling
    // this more than once does no harm to the content.
    if (!FBitmaps)
        FBitmaps = std::make_unique<TVelmoraBitmapPool>(this);
    FBitmaps->OnUpdate = [this](fmx::TPersistent *sender) { DoOnBitmapPoolChanged(sender); };
    FBitmaps->OnRemove = [this](TVelmoraBitmapPoolEntry *entry) { DoOnBitmapPoolEntryRemoved(entry); };
}

void TVelmoraDefaultMaterialSource::DoOnBitmapPoolEntryRemoved(TVelmoraBitmapPoolEntry *entry) {
    TVelmoraTexturePool *textures = DefaultMaterial() ? DefaultMaterial()->Textures() : nullptr;
    // The handler relies on the entry still having its bitmap; it is compared by address with the
    // bitmaps the texture pool holds.
    const TVelmoraTextureBitmap *going = entry->Bitmap();
    if (!textures || !going)
        return;
    // The slot stays, so the shader keeps its sampler; without a picture it samples the context's neutral
    // texture until the pool is read again.
    for (int i = 0; i < textures->Count(); ++i)
        if (TVelmoraTexturePoolEntry *slot = textures->Items(i); slot->Bitmap.get() == going) {
            slot->Bitmap.reset();
            slot->Texture = nullptr;
        }
}

void TVelmoraDefaultMaterialSource::DoUpdateDefaultBitmaps() {
    // The flags must be renewed first, as the next call decides by them which entries exist.
    DefaultMaterial()->DoCheckDefaultTextureFlags();
    DoCreateDefaultBitmaps();
}

// Brings the pool in line with the Allow flags: an entry that is wanted and missing is added, one
// no longer wanted is deleted together with its picture, and one already there is left as it is.
void TVelmoraDefaultMaterialSource::DoCreateDefaultBitmaps() {
    TVelmoraDefaultMaterial *m = DefaultMaterial();
    if (!m)
        return;
    using F = TPixelFormatEx;
    using K = TVelmoraTextureKind;
    constexpr auto pixel = fmx::TContextShaderKind::PixelShader;
    constexpr auto vertex = fmx::TContextShaderKind::VertexShader;
    constexpr auto ub = TVelmoraTextureDataType::dtUnsignedByte;
    // One default entry: its name, the switch that wants it, the format its pixels are read in,
    // the three pool flags, and the stage and kind of its sampler.
    struct TRow {
        const char *Name;
        bool Allowed;
        F Format;
        bool Dynamic, IgnoreInArray, Protect;
        fmx::TContextShaderKind Stage;
        K Kind;
    };
    // The first three take a picture from the user: not dynamic, and out of the array so they keep
    // a sampler of their own name. The others are dynamic, filled by passes during the draw.
    // Displacement moves vertices, so it alone belongs to the vertex stage, and the environment is
    // the only cube map.
    const TRow rows[] = {
        {"Texture0", m->AllowTexture0(), F::BGRA, false, true, false, pixel, K::Texture2D},
        // A picture keeps its bytes BGRA; read as RGBA, a normal map's blue (z, out of the surface) arrives
        // as red and its red (x, right) as blue. That is the order the shader's tangent basis takes them in:
        // its columns are the normal, the binormal and the tangent, so a flat map keeps the normal.
        {"NormalMapTexture", m->AllowNormalMapTexture(), F::RGBA, false, true, true, pixel, K::Texture2D},
        {"DisplacementMapTexture", m->AllowDisplacementMapTexture(), F::BGRA, false, true, true, vertex,
         K::Texture2D},
        {kDepthTexture, m->AllowDepthTexture(), F::BGRA, true, false, true, pixel, K::Texture2D},
        {kReflectionTexture, m->AllowReflectionTexture(), F::RGBA, true, false, true, pixel, K::Texture2D},
        {kRefractionTexture, m->AllowRefractionTexture(), F::RGBA, true, false, true, pixel, K::Texture2D},
        {kEnvironmentTexture, m->AllowEnvironmentTexture(), F::RGBA, true, false, true, pixel, K::CubeMap},
    };
    for (const TRow &row : rows) {
        if (row.Allowed)
            DoAddDefaultBitmapToPool(row.Name, F::RGBA8, row.Format, ub, row.Dynamic, row.IgnoreInArray,
                                     row.Protect, row.Stage, row.Kind);
        else
            DoDeleteBitmapInPool(row.Name);
    }
    // All eight shadow maps come and go together, whether or not a pass is set for each;
    // DoApplyShadow gives those without a pass a matrix that leaves the surface lit.
    for (int i = 0; i < kShadowMapCount; ++i) {
        if (m->AllowShadowMapTexture())
            DoAddDefaultBitmapToPool(ShadowMapKey(i), F::RGBA8, F::RGBA, ub, true, false, true, pixel,
                                     K::Texture2D);
        else
            DoDeleteBitmapInPool(ShadowMapKey(i));
    }
    // Once the entries are settled, the texture pool and both shader texts are made from them.
    DoOnBitmapPoolChanged(this);
}

TVelmoraBitmapPoolEntry *TVelmoraDefaultMaterialSource::DoAddOrUpdateBitmapToPool(
    const std::string &name, TPixelFormatEx components, TPixelFormatEx format, TVelmoraTextureDataType dataType,
    bool isDynamic, bool ignoreInArray, bool protectFormatSettings, fmx::TContextShaderKind shaderKind,
    TVelmoraTextureKind textureKind) {
    if (!FBitmaps)
        FBitmaps = std::make_unique<TVelmoraBitmapPool>(this);
    // The name is both the key for lookups and the sampler's name in the shader, so an entry
    // without one would be of no use.
    if (name.empty())
        throw sys::Exception(texts::SPoolNoName);
    TVelmoraBitmapPoolEntry *entry = FindBitmapEntryByName(name);
    if (!entry) {
        // Only a new entry can overflow the pool: a full pool still takes updates of what it holds.
        if (FBitmaps->Count() >= VELMORA_MAX_POOL_TEXTURES)
            throw sys::Exception(sys::Format(texts::SPoolFull, VELMORA_MAX_POOL_TEXTURES));
        entry = FBitmaps->Add();
        entry->SetDisplayName(name);
    }
    // Applied to new and existing entries alike, so an update overwrites the settings while the
    // entry keeps its place in the pool.
    entry->SetIsDynamic(isDynamic);
    entry->SetIgnoreInArray(ignoreInArray);
    entry->SetShaderKind(shaderKind);
    entry->SetPixelFormat(textureKind, components, format, dataType, protectFormatSettings);
    return entry;
}

TVelmoraBitmapPoolEntry *TVelmoraDefaultMaterialSource::DoAddDefaultBitmapToPool(
    const std::string &name, TPixelFormatEx components, TPixelFormatEx format, TVelmoraTextureDataType dataType,
    bool isDynamic, bool ignoreInArray, bool protectFormatSettings, fmx::TContextShaderKind shaderKind,
    TVelmoraTextureKind textureKind) {
    // An entry that exists is returned untouched, which is the difference from
    // DoAddOrUpdateBitmapToPool: settings or a picture the user or a loaded form gave it survive
    // when the defaults are run again.
    if (TVelmoraBitmapPoolEntry *entry = FindBitmapEntryByName(name))
        return entry;
    return DoAddOrUpdateBitmapToPool(name, components, format, dataType, isDynamic, ignoreInArray,
                                     protectFormatSettings, shaderKind, textureKind);
}

// A name that is not in the pool is ignored, so the update above can call this for each switch
// that is off.
void TVelmoraDefaultMaterialSource::DoDeleteBitmapInPool(const std::string &name) {
    if (!FBitmaps)
        return;
    if (TVelmoraBitmapPoolEntry *entry = FindBitmapEntryByName(name))
        FBitmaps->Delete(entry->Index());
}

// Rebuilds the material's texture pool from the bitmap pool, entry by entry and in the same order,
// then has the material regenerate its text. Pointers to texture entries taken earlier are no
// longer valid after this.
void TVelmoraDefaultMaterialSource::DoOnBitmapPoolChanged(fmx::TPersistent *) {
    TVelmoraDefaultMaterial *m = DefaultMaterial();
    if (!m)
        return;
    if (TVelmoraTexturePool *textures = m->Textures()) {
        textures->Clear();
        if (!FBitmaps)
            DoCreateBitmapPool();
        for (int i = 0; i < FBitmaps->Count(); ++i) {
            TVelmoraBitmapPoolEntry *entry = FBitmaps->Items(i);
            // The bitmap lets go of its old texture reference before the new entry reads from it;
            // after a context reset, for example, the old one is of no more use.
            entry->Bitmap()->SetTextureReference(nullptr);
            textures->Add()->Assign(entry);
        }
    }
    // The declared samplers depend on the entries, so the text must be made anew even when only a
    // picture has changed.
    m->DoChange();
}

// An exact, case-sensitive comparison; the first match wins, and null means the entry is not in
// the pool.
TVelmoraBitmapPoolEntry *TVelmoraDefaultMaterialSource::FindBitmapEntryByName(const std::string &name) const {
    if (!FBitmaps)
        return nullptr;
    for (int i = 0; i < FBitmaps->Count(); ++i)
        if (FBitmaps->Items(i)->Name() == name)
            return FBitmaps->Items(i);
    return nullptr;
}

TVelmoraTextureBitmap *TVelmoraDefaultMaterialSource::FindBitmapByName(const std::string &name) const {
    TVelmoraBitmapPoolEntry *entry = FindBitmapEntryByName(name);
    return entry ? entry->Bitmap() : nullptr;
}

void TVelmoraDefaultMaterialSource::SetBitmaps(TVelmoraBitmapPool *value) {
    if (!FBitmaps)
        DoCreateBitmapPool();
    // The content is taken over into the source's own pool. The pool object stays the same, so its
    // handlers remain connected.
    FBitmaps->Assign(value);
}

namespace {
TVelmoraTextureBitmap *ActiveBitmap(const TVelmoraDefaultMaterialSource &source, const std::string &name,
                                    const char *inactive, bool designing) {
    // A missing entry means that the matching switch is off. At run time this raises the text
    // given; while designing it returns null, so the property can be displayed without an error.
    TVelmoraTextureBitmap *bitmap = source.FindBitmapByName(name);
    if (!bitmap && !designing)
        throw sys::Exception(inactive);
    return bitmap;
}
} // namespace

TVelmoraTextureBitmap *TVelmoraDefaultMaterialSource::GetTexture0() {
    return ActiveBitmap(*this, "Texture0", texts::STexture0Inactive, Designing());
}
TVelmoraTextureBitmap *TVelmoraDefaultMaterialSource::GetNormalMap() {
    return ActiveBitmap(*this, "NormalMapTexture", texts::SNormalMapInactive, Designing());
}
TVelmoraTextureBitmap *TVelmoraDefaultMaterialSource::GetDisplacementMap() {
    return ActiveBitmap(*this, "DisplacementMapTexture", texts::SDisplacementMapInactive, Designing());
}

// A new picture frees the bitmap's old texture: the pool hears of it at once, so the texture pool never
// keeps the freed one.
void TVelmoraDefaultMaterialSource::AssignPoolBitmap(TVelmoraBitmapPoolEntry *entry, fmx::TBitmap *value) {
    // A null value does not clear the picture; it leaves the entry as it is.
    if (!entry || !value)
        return;
    // The new picture has to be in place before the pool is told, since the pool's handler reads
    // the bitmap again.
    entry->Bitmap()->Assign(*value);
    entry->DoOnBitmapChanged(entry);
}

void TVelmoraDefaultMaterialSource::SetTexture0(fmx::TBitmap *value) {
    // At run time GetTexture0 throws when the texture is switched off, so the lines after this
    // block are reached only while designing.
    if (GetTexture0()) {
        AssignPoolBitmap(FindBitmapEntryByName("Texture0"), value);
        return;
    }
    if (!value)
        return;
    // The defaults are renewed in case the entry is merely not there yet. If the texture is
    // switched off, the lookup still finds nothing and the value is dropped.
    DefaultMaterial()->DoCheckDefaultTextureFlags();
    DoCreateDefaultBitmaps();
    AssignPoolBitmap(FindBitmapEntryByName("Texture0"), value);
}
// Unlike SetTexture0 this does not ask the getter, so with the normal map switched off the value
// is ignored without an exception. The displacement map behaves alike.
void TVelmoraDefaultMaterialSource::SetNormalMap(fmx::TBitmap *value) {
    AssignPoolBitmap(FindBitmapEntryByName("NormalMapTexture"), value);
}
void TVelmoraDefaultMaterialSource::SetDisplacementMap(fmx::TBitmap *value) {
    AssignPoolBitmap(FindBitmapEntryByName("DisplacementMapTexture"), value);
}

// The index is the place in the bitmap pool, which shifts when switches add or remove entries.
// Without a pool the answer is a tiling of zero.
fmx::TPointF TVelmoraDefaultMaterialSource::GetTextureTiling(int index) {
    if (!FBitmaps)
        return {0, 0};
    return FBitmaps->Items(index)->Tiling();
}

void TVelmoraDefaultMaterialSource::SetTextureTiling(int index, fmx::TPointF value) {
    if (!FBitmaps)
        return;
    FBitmaps->Items(index)->SetTiling(value);
    // The draw reads the tiling from the texture pool, so the new value has to be carried over
    // there.
    DoOnBitmapPoolChanged(this);
}

void TVelmoraDefaultMaterialSource::ContextResetHandlerOverride(const fmx::TPersistent *) {
    // A reset takes the context's textures with it; the pool is read again so that the material
    // does not hold on to the old ones.
    DoOnBitmapPoolChanged(this);
}

void TVelmoraDefaultMaterialSource::Loaded() {
    // The inherited part goes first. By now the switches have been read, so the default entries
    // can be matched to them; this makes up for the step Construct left out while loading.
    fmx::TMaterialSource::Loaded();
    DoUpdateDefaultBitmaps();
}

// Lists the properties that are stored with a form and shown in the designer, each as a name with
// a getter and a setter. The names are part of saved forms, so renaming one cuts it off from what
// was stored.
void TVelmoraDefaultMaterialSource::PublishProperties(fmx::TPropertyPublisher<TVelmoraDefaultMaterialSource> &p) {
    using S = TVelmoraDefaultMaterialSource;
    // The publisher hands out a const source, but the getters are not const, so the cast is made
    // here in one place.
    auto self = [](const S &s) -> S & { return const_cast<S &>(s); };
    p.Enumeration(
        "ShadingModel", ShadingModelInfo(), [self](const S &s) { return self(s).GetShadingModel(); },
        [](S &s, TVelmoraShadingModel v) { s.SetShadingModel(v); });
    p.Boolean("MeasureTime", [self](const S &s) { return self(s).GetMeasureTime(); },
              [](S &s, bool v) { s.SetMeasureTime(v); });
    // Two names for one value: both read and write the diffuse colour, so a form that stores
    // either of them is understood.
    for (const char *name : {"Color", "Diffuse"})
        p.Color(name, [self](const S &s) { return self(s).GetDiffuse(); },
                [](S &s, fmx::TAlphaColor v) { s.SetDiffuse(v); });
    p.Color("Emissive", [self](const S &s) { return self(s).GetEmissive(); },
            [](S &s, fmx::TAlphaColor v) { s.SetEmissive(v); });
    p.Color("Ambient", [self](const S &s) { return self(s).GetAmbient(); },
            [](S &s, fmx::TAlphaColor v) { s.SetAmbient(v); });
    p.Color("Specular", [self](const S &s) { return self(s).GetSpecular(); },
            [](S &s, fmx::TAlphaColor v) { s.SetSpecular(v); });
    // Singles declare 0 as their default: a value other than 0 is written, and 0 too where the source
    // starts with another value (its shininess, its depth range).
    p.Float(
         "Shininess", [self](const S &s) { return self(s).GetShininess(); },
         [](S &s, float v) { s.SetShininess(v); })
        .SetDefault("0");
    p.Color("ClippingColor", [self](const S &s) { return self(s).GetClippingColor(); },
            [](S &s, fmx::TAlphaColor v) { s.SetClippingColor(v); });
    p.Float(
         "NearLimit", [self](const S &s) { return self(s).GetNearLimit(); },
         [](S &s, float v) { s.SetNearLimit(v); })
        .SetDefault("0");
    p.Float(
         "FarLimit", [self](const S &s) { return self(s).GetFarLimit(); },
         [](S &s, float v) { s.SetFarLimit(v); })
        .SetDefault("0");
    p.Boolean("Shadows", [self](const S &s) { return self(s).GetShadows(); }, [](S &s, bool v) { s.SetShadows(v); });
    p.Enumeration(
        "ShadowMethod", ShadowMethodInfo(), [self](const S &s) { return self(s).GetShadowMethod(); },
        [](S &s, TVelmoraShadowMethod v) { s.SetShadowMethod(v); });
    // Published as a plain component, because the setter leads to SetInput, which refuses one that
    // is no pass.
    p.Class<fmx::TComponent>("DepthPass", [self](const S &s) { return self(s).GetDepthPass(); },
                             [](S &s, fmx::TComponent *v) { s.SetDepthPass(v); });
    p.Boolean("Reflections", [self](const S &s) { return self(s).GetReflections(); },
              [](S &s, bool v) { s.SetReflections(v); });
    p.Class<fmx::TComponent>("ReflectionPass", [self](const S &s) { return self(s).GetReflectionPass(); },
                             [](S &s, fmx::TComponent *v) { s.SetReflectionPass(v); });
    p.Float(
         "ReflectionPower", [self](const S &s) { return self(s).GetReflectionPower(); },
         [](S &s, float v) { s.SetReflectionPower(v); })
        .SetDefault("0");
    p.Boolean("Refractions", [self](const S &s) { return self(s).GetRefractions(); },
              [](S &s, bool v) { s.SetRefractions(v); });
    p.Class<fmx::TComponent>("RefractionPass", [self](const S &s) { return self(s).GetRefractionPass(); },
                             [](S &s, fmx::TComponent *v) { s.SetRefractionPass(v); });
    p.Float(
         "RefractionPower", [self](const S &s) { return self(s).GetRefractionPower(); },
         [](S &s, float v) { s.SetRefractionPower(v); })
        .SetDefault("0");
    p.Boolean("Environment", [self](const S &s) { return self(s).GetEnvironment(); },
              [](S &s, bool v) { s.SetEnvironment(v); });
    p.Class<fmx::TComponent>("EnvironmentPass", [self](const S &s) { return self(s).GetEnvironmentPass(); },
                             [](S &s, fmx::TComponent *v) { s.SetEnvironmentPass(v); });
    // The passes whose depth maps cast the shadows, one for each of the pool's shadow-map textures.
    for (uint8_t i = 0; i < kShadowMapCount; ++i)
        p.Class<fmx::TComponent>(
            "ShadowMapPass" + std::to_string(i),
            [self, i](const S &s) { return self(s).GetShadowMapPass(i); },
            [i](S &s, fmx::TComponent *v) { s.SetShadowMapPass(i, v); });
    // The text travels as one string. A missing function reads as empty text, and writing goes
    // through a temporary list to SetVertexShader, which regenerates the shader.
    p.Strings(
        "VertexShader",
        [self](const S &s) {
            sys::TStringList *lines = self(s).GetVertexShader();
            return lines ? lines->Text() : std::string();
        },
        [](S &s, const std::string &v) {
            sys::TStringList lines;
            lines.SetText(v);
            s.SetVertexShader(lines);
        });
    p.Strings(
        "SurfaceShader",
        [self](const S &s) {
            sys::TStringList *lines = self(s).GetSurfaceShader();
            return lines ? lines->Text() : std::string();
        },
        [](S &s, const std::string &v) {
            sys::TStringList lines;
            lines.SetText(v);
            s.SetSurfaceShader(lines);
        });
    // The switches decide which pool entries the source keeps when it is loaded: without them a texture
    // read back with Bitmaps would be dropped again. Written only while on, so a source that uses none
    // writes what it always did; the preset sources publish them again, always written.
    using Getter = bool (S::*)();
    using Setter = void (S::*)(bool);
    // The six switches share one shape, so member pointers in a table replace six nearly equal
    // calls.
    const std::pair<const char *, std::pair<Getter, Setter>> switches[] = {
        {"UseLighting", {&S::GetUseLighting, &S::SetUseLighting}},
        {"UseSpecular", {&S::GetUseSpecular, &S::SetUseSpecular}},
        {"UseTexturing", {&S::GetUseTexturing, &S::SetUseTexturing}},
        {"UseTexture0", {&S::GetUseTexture0, &S::SetUseTexture0}},
        {"UseVertexColor", {&S::GetUseVertexColor, &S::SetUseVertexColor}},
        {"UseColorClipping", {&S::GetUseColorClipping, &S::SetUseColorClipping}}};
    for (const auto &[name, access] : switches) {
        // Named copies, not a structured binding: a lambda may not capture a binding under every compiler.
        const Getter get = access.first;
        const Setter set = access.second;
        // The member pointers are captured by value, since the published lambdas outlive this
        // loop.
        p.Boolean(name, [self, get](const S &s) { return (self(s).*get)(); }, [set](S &s, bool v) { (s.*set)(v); })
            .SetDefault("False");
    }
    p.Class<TVelmoraBitmapPool>("Bitmaps", [](const S &s) { return s.Bitmaps(); },
                                [](S &s, TVelmoraBitmapPool *v) { s.SetBitmaps(v); });
}

void InitializeMaterialDefault() {
    // Streaming creates components by class name, so the source has to be registered before a form
    // that uses it is loaded.
    fmx::RegisterClass(TVelmoraDefaultMaterialSource::StaticClass());
}

// The counterpart of the registration; after it the class can no longer be found by name.
void FinalizeMaterialDefault() {
    fmx::UnRegisterClass(TVelmoraDefaultMaterialSource::StaticClass());
}

} // namespace velmora
