// The declarative parts of the generated shaders: version line, structure types, the "ShaderData" block,
// attributes, varyings, outputs, samplers, the locals of main, main itself and the lights loop.
#include "lib/materials/Velmora.Material.Default.GLSL.Text.h"
#include "lib/materials/Velmora.Material.Default.GLSL.h"

#include "platform/fmx/math/Types.h"
#include "platform/fmx/math/Vectors.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"

namespace velmora {

using T = TVelmoraShaderNodeVariableType;
using H = TVelmoraGLSLShaderNodeHelper;
using glsltext::Has;

namespace {

// Turns a child of a declaration node back into the variable node it was added as. A null child
// and a child of another class both fail the cast and raise EInvalidCast, so callers use the
// result without a test. The reference is borrowed; the parent node still owns the child.
const TVelmoraVariableNode &Member(const std::unique_ptr<TVelmoraNodeEntity> &child) {
    const auto *variable = dynamic_cast<const TVelmoraVariableNode *>(child.get());
    if (!variable)
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    return *variable;
}

// A member of a struct type; stCustom names the struct type it is of.
TVelmoraVariableNode *Struct(TVelmoraDeclarationNode &node, const std::string &name, const std::string &type,
                             int32_t count) {
    // A count above zero sets the array flag, so a count of 1 still declares an array, of one
    // element. The shader texts rely on that when they read _Material[0] and _PassData[0]; a count
    // of 0 would declare a plain member and break them.
    return node.AddDeclaration(name, T::stCustom, type, count > 0, count, sys::TValue());
}

// One line per member whose conditions hold: prefix, the declaration with its type (and, when withValue, its
// conditional or own value), ";".
std::string MemberLines(const TVelmoraCompositeNode &node, const std::string &prefix, bool withValue) {
    // Struct types pass false for withValue, because GLSL allows no initialiser on a struct
    // member; the defaults of the locals come out later as assignments in main. A member whose
    // conditions fail leaves no trace in the text, so code that reads it must depend on the same
    // defines.
    std::string text;
    for (const auto &child : node.Nodes) {
        const auto &member = Member(child);
        if (member.Emitted())
            text += prefix +
                    H::VariableToString(member.Definition,
                                        withValue ? member.GetConditionalValue() : sys::TValue(), true,
                                        withValue) +
                    ";" + CRLF;
    }
    return text;
}

// For arrays of built-in types, hence the empty struct name. The count must match the array in the
// uploaded record, as 8 does for ShadowMapMatrix.
TVelmoraVariableNode *Array(TVelmoraDeclarationNode &node, const std::string &name, T type, int32_t count) {
    return node.AddDeclaration(name, type, std::string(), true, count, sys::TValue());
}

// A single variable with an initial value of its own. A conditional value set on the returned node
// takes the place of that value while its define is on.
TVelmoraVariableNode *Valued(TVelmoraDeclarationNode &node, const std::string &name, T type,
                             const sys::TValue &value) {
    return node.AddDeclaration(name, type, std::string(), false, 0, value);
}

} // namespace

// --- simple nodes -------------------------------------------------------------------------------------

std::string TVelmoraGLSLPragma::ToString() const {
    // GLSL wants the version ahead of all other statements, which is why DoSetupSharedNodes adds
    // this node first. The binding qualifier on the uniform block needs version 420 or later, so
    // the number cannot go below that.
    return std::string("#version 430") + CRLF + CRLF;
}

// A variable made without Build is an int until its definition is set; Build replaces the whole
// definition, type included.
TVelmoraGLSLVariable::TVelmoraGLSLVariable(TVelmoraNodeBuilder *builder) : TVelmoraVariableNode(builder) {
    Definition._Type = T::stInt;
}

// The name goes into both Id and Definition: ToString prints from the definition, so changing Id
// alone would not change the shader text. The variable starts without a value and is no array.
std::unique_ptr<TVelmoraGLSLVariable> TVelmoraGLSLVariable::Build(TVelmoraNodeBuilder *builder,
                                                                  const std::string &name,
                                                                  TVelmoraShaderNodeVariableType type) {
    auto node = std::make_unique<TVelmoraGLSLVariable>(builder);
    node->Id = name;
    node->Definition = {name, type, std::string(), sys::TValue(), false, 0};
    return node;
}

// Prints no semicolon, because the text is placed inside other constructs: a for header, or a
// layout line that adds its own.
std::string TVelmoraGLSLVariable::ToString() const {
    return H::VariableToString(Definition, GetConditionalValue(), true, true);
}

// The name serves the tree alone and may be empty, as in the lights loop; the text consists of the
// value.
std::unique_ptr<TVelmoraGLSLConstantValue>
TVelmoraGLSLConstantValue::Build(TVelmoraNodeBuilder *builder, const std::string &name, const sys::TValue &value) {
    auto node = std::make_unique<TVelmoraGLSLConstantValue>(builder);
    node->Id = name;
    node->Value = value;
    return node;
}

std::string TVelmoraGLSLConstantValue::ToString() const {
    return H::ConstantValueToString(Value);
}

// Variable is attached after the node is made, so a node still without one raises instead of
// printing half a declaration. With IsLayout set, an output with Index 2 begins "layout (location
// = 2) out "; without it the index is left out of the text.
std::string TVelmoraGLSLLayoutLocation::ToString() const {
    if (!Variable)
        throw sys::Exception("layout location, missing variable declaration");
    const std::string variable = Variable->ToString();
    std::string text;
    switch (Kind) {
    case TVelmoraGLSLLayoutKind::LayoutInput:
        text = IsLayout ? sys::Format("layout (location = %d) in %s;", Index, variable) : "in " + variable + ";";
        break;
    case TVelmoraGLSLLayoutKind::LayoutOutput:
        text = IsLayout ? sys::Format("layout (location = %d) out %s;", Index, variable)
                        : "out " + variable + ";";
        break;
    default:
        throw sys::Exception("invalid kind of layout location");
    }
    return text + CRLF + CRLF;
}

// The underscore is added here: Id "Texture0" gives "uniform sampler2D _Texture0;". That is why
// the fragment nodes ask whether "Texture0" is declared but read _Texture0. A kind other than 3D
// or cube map falls back to sampler2D.
std::string TVelmoraGLSLTextureUniformNode::ToString() const {
    const char *sampler = "sampler2D";
    if (TextureKind == TVelmoraTextureKind::Texture3D)
        sampler = "sampler3D";
    else if (TextureKind == TVelmoraTextureKind::CubeMap)
        sampler = "samplerCube";
    return sys::Format("uniform %s _%s;", sampler, Id) + CRLF;
}

// --- structures ---------------------------------------------------------------------------------------

std::string TVelmoraGLSLStructType::ToString() const {
    return "struct " + Id + "{" + CRLF + MemberLines(*this, "  ", false) + "};" + CRLF + CRLF;
}

// In std140 the int takes a 16-byte slot ahead of the first vec4, the five vec4 end at byte 96 and
// the six floats at 120, which is rounded up to 128. Eight lights therefore fill bytes 1008 to
// 2032 of the block, matching the asserts on TVelmoraShaderData.
TVelmoraGLSLLightType::TVelmoraGLSLLightType(TVelmoraNodeBuilder *builder) : TVelmoraGLSLStructType(builder) {
    Id = "Light";
    AddDeclaration("_LightType", T::stInt);
    for (const char *name : {"_Position", "_Direction", "_Ambient", "_Diffuse", "_Specular"})
        AddDeclaration(name, T::stVec4);
    for (const char *name : {"_SpotCutOff", "_SpotCosCutoff", "_SpotExponent", "_ConstantAttenuation",
                             "_LinearAttenuation", "_QuadraticAttenuation"})
        AddDeclaration(name, T::stFloat);
}

// A vec4 and a vec2 make 24 bytes, which std140 rounds up to 32 per array element. The sixteen
// elements inside Material thus take 512 bytes.
TVelmoraGLSLTextureType::TVelmoraGLSLTextureType(TVelmoraNodeBuilder *builder)
    : TVelmoraGLSLStructType(builder) {
    Id = "Texture";
    AddDeclaration("_Feature", T::stVec4);
    AddDeclaration("_Tiling", T::stVec2);
}

// Seven vec4 take 112 bytes and the float with the three ints the next 16, so the texture array
// starts at 128 and the material ends at 640. That is the distance between the Material and Lights
// offsets, 368 and 1008. The Texture type must be declared before this one.
TVelmoraGLSLMaterialType::TVelmoraGLSLMaterialType(TVelmoraNodeBuilder *builder)
    : TVelmoraGLSLStructType(builder) {
    Id = "Material";
    for (const char *name :
         {"_Emissive", "_Ambient", "_Diffuse", "_Specular", "_Clipping", "_Displacement", "_Features"})
        AddDeclaration(name, T::stVec4);
    AddDeclaration("_Shininess", T::stFloat);
    for (const char *name : {"_Textures", "_PoolTexturesOffset", "_PoolTextures"})
        AddDeclaration(name, T::stInt);
    Struct(*this, "_Texture", "Texture", 16);
}

// Ten matrices take 640 bytes and the three floats 12 more; std140 rounds the 652 up to 656, the
// size asserted for TVelmoraShaderPassData, whose four reserved bytes stand for the difference.
TVelmoraGLSLPassDataType::TVelmoraGLSLPassDataType(TVelmoraNodeBuilder *builder)
    : TVelmoraGLSLStructType(builder) {
    Id = "PassData";
    Array(*this, "_ShadowMapMatrix", T::stMat44, 8);
    AddDeclaration("_ReflectTextureMatrix", T::stMat44);
    AddDeclaration("_RefractTextureMatrix", T::stMat44);
    for (const char *name : {"_ReflectionPower", "_RefractionPower", "_TranslucentDistance"})
        AddDeclaration(name, T::stFloat);
}

TVelmoraGLSLVertexShaderLocalsStructNode::TVelmoraGLSLVertexShaderLocalsStructNode(TVelmoraNodeBuilder *builder)
    : TVelmoraGLSLLocalsStructNode(builder) {
    const std::pair<const char *, T> members[] = {
        {"Position", T::stVec4}, {"TransfVertexPos", T::stVec4}, {"WorldViewProjVertPos", T::stVec4},
        {"TexCoord0", T::stVec2}, {"Color0", T::stVec4},         {"Normal", T::stVec3},
        {"Tangent", T::stVec3},   {"Binormal", T::stVec3},       {"Displace", T::stVec4},
        {"ClippingPlane", T::stVec4}};
    for (const auto &[name, type] : members)
        AddDeclaration(name, type)->AddDefine("VERTEXSHADER");
    // Addressed by position: 8 is Displace and 9 is ClippingPlane. Inserting a member ahead of
    // them in the table shifts these indices and would tie the defines to the wrong members. The
    // define comes on top of VERTEXSHADER.
    Nodes[8]->AddDefine("DISPLACEMENT");
    Nodes[9]->AddDefine("CLIPPINGPLANE");
}

// The values given here cannot be printed inside the GLSL struct. The locals node that is handed
// this struct writes them as assignments at its place in main; members without a value stay
// undefined there until a later statement sets them.
TVelmoraGLSLFragmentShaderLocalsStructNode::TVelmoraGLSLFragmentShaderLocalsStructNode(
    TVelmoraNodeBuilder *builder)
    : TVelmoraGLSLLocalsStructNode(builder) {
    const sys::TValue zero3 = sys::TValue::From(fmx::TPoint3D(0, 0, 0));
    const sys::TValue one3 = sys::TValue::From(fmx::TPoint3D(1, 1, 1));
    // Ties a member to LIGHTING and returns it, so that a further condition or a conditional value
    // can be chained on.
    auto lit = [](TVelmoraVariableNode *member) {
        member->AddDefine("LIGHTING");
        return member;
    };
    lit(AddDeclaration("LightDir", T::stVec4));
    lit(AddDeclaration("LightVec", T::stVec3));
    lit(AddDeclaration("LightType", T::stInt));
    lit(AddDeclaration("LightDist", T::stFloat));
    // Attenuation is overwritten for each light, while SceneAttenuation adds up over the loop and
    // so has to start at zero.
    lit(Valued(*this, "Attenuation", T::stFloat, sys::TValue(1.0f)));
    lit(Valued(*this, "SceneAttenuation", T::stFloat, sys::TValue(0.0f)));
    // Deferred shading has no lights loop: the sums start at one so the surface keeps its colour.
    for (const char *name : {"Ambient", "Diffuse", "Specular"})
        lit(Valued(*this, name, T::stVec3, zero3))->SetConditionalValue("DEFERRED", one3);
    // Exists only while texturing is on. Code that may run without USE_TEXTURE has to read the
    // varying instead.
    AddDeclaration("TexCoord0", T::stVec2)->AddDefine("USE_TEXTURE");
    AddDeclaration("Normal", T::stVec3);
    AddDeclaration("FragViewDir", T::stVec3);
    lit(Valued(*this, "SpecularColor", T::stVec3, zero3));
    // BaseColor and Alpha carry no LIGHTING condition, because unlit surfaces use them too: the
    // texture atlas fills BaseColor, and the transparency output reads Alpha.
    Valued(*this, "BaseColor", T::stVec4, sys::TValue::From(fmx::TVector3D(1, 1, 1, 1)));
    lit(Valued(*this, "SumColor", T::stVec3, one3));
    Valued(*this, "Alpha", T::stFloat, sys::TValue(1.0f));
    lit(AddDeclaration("Shading", T::stVec2));
    lit(Valued(*this, "ShadowSum", T::stFloat, sys::TValue(0.0f)))->AddDefine("SHADOW");
    Valued(*this, "BumpSum", T::stVec2, sys::TValue::From(fmx::TPointF(1, 1)));
}

// --- the uniform block --------------------------------------------------------------------------------

std::string TVelmoraGLSLUBO::ToString() const {
    // The block gets no instance name, so its members are visible as plain globals, which is how
    // the shader texts read _Options or _Lights[i].
    return sys::Format("layout (binding=%d, std140) uniform ", Binding) + Id + "{" + CRLF +
           MemberLines(*this, "  ", true) + "};" + CRLF + CRLF;
}

TVelmoraGLSLUBOShaderData::TVelmoraGLSLUBOShaderData(TVelmoraNodeBuilder *builder) : TVelmoraGLSLUBO(builder) {
    // Member by member the std140 image the material uploads each draw; order and types must not change.
    Id = "ShaderData";
    for (const char *name :
         {"_ModelMatrix", "_ModelViewProjectionMatrix", "_ModelNormalMatrix", "_ViewMatrix", "_ProjectionMatrix"})
        AddDeclaration(name, T::stMat44);
    AddDeclaration("_TimeInfo", T::stVec4);
    AddDeclaration("_EyePos", T::stVec4);
    // A vec3 takes 12 bytes and the int after it fills the remaining 4: _ViewDir sits at 352,
    // _ShadingModel at 364 and the material follows at 368. Moving the int elsewhere would shift
    // what comes after it.
    AddDeclaration("_ViewDir", T::stVec3);
    AddDeclaration("_ShadingModel", T::stInt);
    Struct(*this, "_Material", "Material", 1);
    Struct(*this, "_Lights", "Light", 8);
    AddDeclaration("_LightsCount", T::stInt);
    AddDeclaration("_Options", T::stInt);
    AddDeclaration("_FogMode", T::stInt);
    // _FogEnd ends at byte 2056, but a vec4 must start on a multiple of 16, so _FogColor lies at
    // 2064. Reserved0 in the CPU record fills those 8 bytes.
    for (const char *name : {"_FogDensity", "_FogStart", "_FogEnd"})
        AddDeclaration(name, T::stFloat);
    for (const char *name : {"_FogColor", "_FrustumMin", "_FrustumMax", "_SceneMin", "_SceneMax", "_BoundaryMin",
                             "_BoundaryMax", "_ViewSize", "_ClippingPlane"})
        AddDeclaration(name, T::stVec4);
    Struct(*this, "_PassData", "PassData", 1);
}

// --- locals, attributes, varyings ---------------------------------------------------------------------

std::string TVelmoraGLSLLocalsNode::ToString() const {
    // Works in two ways. With Struct set, the struct's members are already declared through
    // LOCALS, and what is printed are assignments of their initial values. Without it, the node's
    // own children are printed as ordinary declarations.
    std::string text;
    if (Struct) {
        for (const auto &child : Struct->Nodes) {
            const auto &member = Member(child);
            if (!member.Emitted())
                continue;
            // A member with neither a conditional nor an own value is passed over, since an
            // assignment would have no right-hand side.
            const sys::TValue conditional = member.GetConditionalValue();
            if (conditional.IsEmpty() && member.Definition.Value.IsEmpty())
                continue;
            text += "  LOCALS." + H::VariableToString(member.Definition, conditional, false, true) + ";" + CRLF;
        }
        return text;
    }
    return MemberLines(*this, "  ", true);
}

TVelmoraGLSLAttributesNode::TVelmoraGLSLAttributesNode(TVelmoraNodeBuilder *builder)
    : TVelmoraDeclarationNode(builder) {
    // The names the context binds to fixed locations when it links a program, so no location is declared.
    const std::pair<const char *, T> attributes[] = {
        {"a_Position", T::stVec3},  {"a_Normal", T::stVec3},    {"a_Color", T::stVec4},
        {"a_Color1", T::stVec4},    {"a_Color2", T::stVec4},    {"a_Color3", T::stVec4},
        {"a_TexCoord0", T::stVec2}, {"a_TexCoord1", T::stVec2}, {"a_TexCoord2", T::stVec2},
        {"a_TexCoord3", T::stVec2}, {"a_Binormal", T::stVec3},  {"a_Tangent", T::stVec3},
        {"a_ModelMatrix", T::stMat44}};
    // None of these has a condition, so the thirteen attributes are declared whatever the defines.
    // The mat4 at the end takes four consecutive locations, one per column.
    for (const auto &[name, type] : attributes)
        AddDeclaration(name, type);
}

// "attribute" is the older keyword that "in" replaced; INOUTVARS chooses between them.
std::string TVelmoraGLSLAttributesNode::ToString() const {
    return MemberLines(*this, Has(*this, "INOUTVARS") ? "in " : "attribute ", true) + CRLF;
}

// The members do not depend on the mode, which changes the qualifier alone; that keeps the two
// stages' interfaces alike, as linking requires. Code that reads a conditional member needs the
// same define, such as CLIPPINGPLANE for v_ClipDistance.
TVelmoraGLSLInOutNode::TVelmoraGLSLInOutNode(TVelmoraNodeBuilder *builder, TVelmoraGLSLInOutMode mode)
    : TVelmoraGLSLStructType(builder), Mode(mode) {
    AddDeclaration("v_VertPos", T::stVec4);
    AddDeclaration("v_TransfVertPos", T::stVec3);
    AddDeclaration("v_WorldViewProjVertPos", T::stVec4);
    AddDeclaration("v_TexCoord0", T::stVec2);
    AddDeclaration("v_Color0", T::stVec4);
    AddDeclaration("v_TBN", T::stMat33);
    AddDeclaration("v_TBN_UT", T::stMat33);
    AddDeclaration("v_ReflProjTextureCoords", T::stVec4)->AddDefine("REFLECTION");
    AddDeclaration("v_ClipDistance", T::stFloat)->AddDefine("CLIPPINGPLANE");
    AddDeclaration("v_ViewDir", T::stVec3)->AddNotDefine("VARYING_STRUCTS");
}

std::string TVelmoraGLSLInOutNode::ToString() const {
    std::string qualifier = "varying ";
    if (Has(*this, "INOUTVARS")) {
        if (Mode == TVelmoraGLSLInOutMode::VaryingIn)
            qualifier = "in ";
        else if (Mode == TVelmoraGLSLInOutMode::VaryingOut)
            qualifier = "out ";
        else
            throw sys::Exception("invalid output/input indicator");
    }
    // Without the struct each varying is a global of its own, read as v_Normal-style bare names;
    // with it they are members of vars. Readers go through glsltext::Varying or must be tied to
    // VARYING_STRUCTS themselves.
    if (!Has(*this, "VARYING_STRUCTS"))
        return MemberLines(*this, qualifier, true);
    return std::string("struct TVaryingStruct{") + CRLF + MemberLines(*this, "  ", true) + "};" + CRLF + qualifier +
           "TVaryingStruct vars;" + CRLF;
}

// The order matters, as GLSL needs a type declared before its use: Material contains Texture, and
// the block contains Light, Material and PassData. Globals is set here, so nodes that search it
// must be created afterwards.
void TVelmoraGLSLNodeBuilder::DoSetupSharedNodes() {
    SourceCode->New<TVelmoraGLSLPragma>();
    Globals = SourceCode->New<TVelmoraGlobalsNode>();
    Globals->Types->New<TVelmoraGLSLLightType>();
    Globals->Types->New<TVelmoraGLSLTextureType>();
    Globals->Types->New<TVelmoraGLSLMaterialType>();
    Globals->Types->New<TVelmoraGLSLPassDataType>();
    Globals->Uniforms->New<TVelmoraGLSLUBOShaderData>();
}

// --- main and loops -----------------------------------------------------------------------------------

std::string TVelmoraGLSLMainNode::ToString() const {
    // Declares the LOCALS variable the statement nodes write to, so the type TLocals must already
    // stand among the globals.
    return std::string("void main(){") + CRLF + "  TLocals LOCALS;" + CRLF + ChildrenText(true) + "}" + CRLF;
}

// Each of the three header parts may be missing and then prints as nothing, which GLSL accepts.
// The parts must not bring semicolons of their own.
std::string TVelmoraGLSLForLoopNode::ToString() const {
    return "for(" + (LoopVariable ? LoopVariable->ToString() : std::string()) + "; " +
           (Condition ? Condition->ToString() : std::string()) + "; " +
           (LoopOp ? LoopOp->ToString() : std::string()) + "){" + CRLF + ChildrenText(true) + "}" + CRLF;
}

// The counter must keep the name "i", because the nodes inside the loop write _Lights[i] as fixed
// text. LoopVariable takes ownership of it, while the condition and the increment refer to it
// through the raw pointer, so LoopVariable has to live as long as they do.
TVelmoraGLSLLightsLoopNode::TVelmoraGLSLLightsLoopNode(TVelmoraNodeBuilder *builder)
    : TVelmoraGLSLForLoopNode(builder) {
    using Op = TVelmoraShaderNodeOperator;
    auto counter = TVelmoraGLSLVariable::Build(builder, "i", T::stInt);
    TVelmoraGLSLVariable *i = counter.get();
    LoopVariable = TVelmoraOperationNode::Build(builder, Op::snopAssign, std::move(counter),
                                                TVelmoraGLSLConstantValue::Build(builder, "", sys::TValue(0)));
    TVelmoraNodeEntity *count = nullptr;
    if (builder && builder->Globals)
        count = builder->Globals->FindNode<TVelmoraVariableNode>("_LightsCount", true);
    Condition = TVelmoraOperationNode::Build(builder, Op::snopLT, TVelmoraReferenceNode::Build(builder, i),
                                             TVelmoraReferenceNode::Build(builder, count));
    LoopOp = TVelmoraOperationNode::Build(builder, Op::snopPostInc, TVelmoraReferenceNode::Build(builder, i),
                                          nullptr);
}

// Drops the whole loop with its children when unlit or deferred, so a child such as the light
// shading node needs no LIGHTING test of its own.
std::string TVelmoraGLSLLightsLoopNode::ToString() const {
    if (!Has(*this, "LIGHTING") || Has(*this, "DEFERRED"))
        return {};
    return TVelmoraGLSLForLoopNode::ToString();
}

} // namespace velmora
