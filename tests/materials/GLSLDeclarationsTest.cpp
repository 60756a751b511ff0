// The declarative nodes of the generated shaders, as exact texts: structures, the uniform block, varyings,
// samplers, outputs and the locals of main, with their errors.
#include "materials/GeneratedShaders.h"

#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::test {
namespace {

using T = TVelmoraShaderNodeVariableType;

// Prints shader declaration nodes and compares the result with literal GLSL, whole or in part. The
// nodes hang on a builder and consult its defines each time ToString is called, so a test keeps
// one node and prints it again after switching defines. Each expectation therefore depends on the
// defines left by the steps above it, and moving a step changes the text that is due. Line ends
// are CR LF throughout.
bool StartsWith(const std::string &text, const std::string &prefix) {
    return text.starts_with(prefix);
}

// The driver identity is fixed, so the texts do not vary with the machine. Nodes receive this
// builder as a raw pointer, so the caller keeps the result alive as long as it prints them.
std::unique_ptr<TVelmoraGLSLVertexShader> VertexBuilder() {
    return TVelmoraNodeBuilder::Create<TVelmoraGLSLVertexShader>(nullptr, MesaDriver());
}

TEST(GLSLDeclarations, VaryingsFollowTheTransportDefines) {
    auto vs = VertexBuilder();
    TVelmoraGLSLInOutNode out(vs.get(), TVelmoraGLSLInOutMode::VaryingOut);
    // A new builder has VARYING_STRUCTS and INOUTVARS on, which gives the struct form and the out
    // qualifier; these seven members come without any further define.
    const std::string seven = "struct TVaryingStruct{\r\n"
                              "  vec4 v_VertPos;\r\n"
                              "  vec3 v_TransfVertPos;\r\n"
                              "  vec4 v_WorldViewProjVertPos;\r\n"
                              "  vec2 v_TexCoord0;\r\n"
                              "  vec4 v_Color0;\r\n"
                              "  mat3 v_TBN;\r\n"
                              "  mat3 v_TBN_UT;\r\n";
    EXPECT_EQ(out.ToString(), seven + "};\r\nout TVaryingStruct vars;\r\n");
    vs->AddDefine("CLIPPINGPLANE");
    vs->AddDefine("REFLECTION");
    // REFLECTION was added last, yet its member stands before the clip distance: the order is that
    // of the node's members, not of the defines.
    EXPECT_EQ(out.ToString(), seven + "  vec4 v_ReflProjTextureCoords;\r\n  float v_ClipDistance;\r\n"
                                      "};\r\nout TVaryingStruct vars;\r\n");

    // Single declarations, with the view direction that the struct form leaves out.
    vs->RemoveDefine("VARYING_STRUCTS");
    vs->RemoveDefine("REFLECTION");
    EXPECT_EQ(out.ToString(), "out vec4 v_VertPos;\r\nout vec3 v_TransfVertPos;\r\nout vec4 v_WorldViewProjVertPos;\r\n"
                              "out vec2 v_TexCoord0;\r\nout vec4 v_Color0;\r\nout mat3 v_TBN;\r\nout mat3 v_TBN_UT;\r\n"
                              "out float v_ClipDistance;\r\nout vec3 v_ViewDir;\r\n");
    TVelmoraGLSLInOutNode in(vs.get(), TVelmoraGLSLInOutMode::VaryingIn);
    EXPECT_TRUE(StartsWith(in.ToString(), "in vec4 v_VertPos;\r\n")) << in.ToString();

    // The older qualifiers.
    vs->RemoveDefine("INOUTVARS");
    // One define governs both node kinds: without it the varyings are printed as varying and the
    // vertex inputs as attribute.
    EXPECT_TRUE(StartsWith(in.ToString(), "varying vec4 v_VertPos;\r\n")) << in.ToString();
    TVelmoraGLSLAttributesNode attributes(vs.get());
    EXPECT_TRUE(StartsWith(attributes.ToString(), "attribute vec3 a_Position;\r\n")) << attributes.ToString();
    vs->AddDefine("INOUTVARS");
    // Kept in a string so that both ends can be checked: the instance matrix comes last, and an
    // empty line closes the list.
    const std::string inputs = attributes.ToString();
    EXPECT_TRUE(StartsWith(inputs, "in vec3 a_Position;\r\n")) << inputs;
    EXPECT_TRUE(inputs.ends_with("\r\nin mat4 a_ModelMatrix;\r\n\r\n")) << inputs;

    // The mode is tested when printing, not when assigned, so an unknown number raises only at
    // ToString.
    in.Mode = static_cast<TVelmoraGLSLInOutMode>(5);
    EXPECT_EQ(ErrorOf([&] { (void)in.ToString(); }), "invalid output/input indicator");
}

TEST(GLSLDeclarations, SamplersOutputsAndStructures) {
    auto vs = VertexBuilder();
    // With no further arguments the name is Texture0 and the kind a 2D sampler; the node puts the
    // underscore before the name itself.
    EXPECT_EQ(TVelmoraGLSLTextureUniformNode(vs.get()).ToString(), "uniform sampler2D _Texture0;\r\n");
    EXPECT_EQ(TVelmoraGLSLTextureUniformNode(vs.get(), "EnvironmentTexture", TVelmoraTextureKind::CubeMap).ToString(),
              "uniform samplerCube _EnvironmentTexture;\r\n");
    EXPECT_EQ(TVelmoraGLSLTextureUniformNode(vs.get(), "Volume", TVelmoraTextureKind::Texture3D).ToString(),
              "uniform sampler3D _Volume;\r\n");

    TVelmoraGLSLLayoutLocation output(vs.get());
    EXPECT_EQ(ErrorOf([&] { (void)output.ToString(); }), "layout location, missing variable declaration");
    output.Kind = TVelmoraGLSLLayoutKind::LayoutOutput;
    output.Index = 1;
    output.Variable = TVelmoraGLSLVariable::Build(vs.get(), "o_Alpha", T::stFloat);
    EXPECT_EQ(output.ToString(), "layout (location = 1) out float o_Alpha;\r\n\r\n");
    // Index is still 1 but no longer appears once the layout part is off.
    output.IsLayout = false;
    EXPECT_EQ(output.ToString(), "out float o_Alpha;\r\n\r\n");
    output.Kind = TVelmoraGLSLLayoutKind::LayoutInput;
    EXPECT_EQ(output.ToString(), "in float o_Alpha;\r\n\r\n");
    output.Kind = static_cast<TVelmoraGLSLLayoutKind>(2);
    EXPECT_EQ(ErrorOf([&] { (void)output.ToString(); }), "invalid kind of layout location");

    EXPECT_EQ(TVelmoraGLSLPragma(vs.get()).ToString(), "#version 430\r\n\r\n");
    EXPECT_EQ(TVelmoraGLSLTextureType(vs.get()).ToString(),
              "struct Texture{\r\n  vec4 _Feature;\r\n  vec2 _Tiling;\r\n};\r\n\r\n");
    const std::string material = TVelmoraGLSLMaterialType(vs.get()).ToString();
    EXPECT_NE(material.find("  int _PoolTextures;\r\n  Texture _Texture[16];\r\n};\r\n\r\n"), std::string::npos);
    const std::string passData = TVelmoraGLSLPassDataType(vs.get()).ToString();
    EXPECT_TRUE(StartsWith(passData, "struct PassData{\r\n  mat4 _ShadowMapMatrix[8];\r\n")) << passData;

    // The block: 27 members without values, arrays of the structure types.
    TVelmoraGLSLUBOShaderData block(vs.get());
    // The count is exact, so a member added to or taken from the block has to be counted here too.
    EXPECT_EQ(block.Count(), 27);
    const std::string text = block.ToString();
    EXPECT_TRUE(StartsWith(text, "layout (binding=0, std140) uniform ShaderData{\r\n  mat4 _ModelMatrix;\r\n")) << text;
    for (const char *line : {"  Material _Material[1];\r\n  Light _Lights[8];\r\n  int _LightsCount;\r\n",
                             "  vec4 _ClippingPlane;\r\n  PassData _PassData[1];\r\n};\r\n\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    // A struct member that is not a declaration is an error.
    TVelmoraGLSLStructType odd(vs.get());
    // New accepts the wrong child; the cast fails only while the structure is being printed.
    odd.New<TVelmoraGLSLPragma>();
    EXPECT_THROW((void)odd.ToString(), sys::EInvalidCast);
}

TEST(GLSLDeclarations, LocalsAssignOnlyValuedMembers) {
    auto vs = VertexBuilder();
    TVelmoraGLSLVertexShaderLocalsStructNode vertexLocals(vs.get());
    TVelmoraGLSLLocalsNode locals(vs.get());
    // Struct is a plain pointer to the node above, which has to outlive its use here. No member of
    // the vertex locals has a starting value under the default defines, so nothing is printed.
    locals.Struct = &vertexLocals;
    EXPECT_EQ(locals.ToString(), "");

    // Own members when no structure is set: full declarations with the (conditional) value.
    TVelmoraGLSLLocalsNode own(vs.get());
    own.AddDeclaration("l_Count", T::stInt, "", false, 0, sys::TValue(3));
    auto *scale = own.AddDeclaration("l_Scale", T::stFloat, "", false, 0, sys::TValue(1.0f));
    // The conditional value replaces 1.0 only while the builder has DEFERRED, as the second print
    // shows.
    scale->SetConditionalValue("DEFERRED", sys::TValue(2.0f));
    // Depends on a define that is not added, so it is missing from both texts.
    own.AddDeclaration("l_Hidden", T::stFloat)->AddDefine("NOWHERE");
    EXPECT_EQ(own.ToString(), "  int l_Count = 3;\r\n  float l_Scale = 1.0;\r\n");
    vs->AddDefine("DEFERRED");
    EXPECT_EQ(own.ToString(), "  int l_Count = 3;\r\n  float l_Scale = 2.0;\r\n");

    // The fragment locals: the lit sums start at zero, or at one while deferred.
    auto fs = TVelmoraNodeBuilder::Create<TVelmoraGLSLFragmentShader>(nullptr, MesaDriver());
    TVelmoraGLSLFragmentShaderLocalsStructNode fragmentLocals(fs.get());
    TVelmoraGLSLLightingLocalsNode lighting(fs.get());
    lighting.Struct = &fragmentLocals;
    const std::string unlit = "  LOCALS.BaseColor = vec4(1.00, 1.00, 1.00, 1.00);\r\n"
                              "  LOCALS.Alpha = 1.0;\r\n"
                              "  LOCALS.BumpSum = vec2(1.00, 1.00);\r\n";
    EXPECT_EQ(lighting.ToString(), unlit);
    fs->AddDefine("LIGHTING");
    fs->AddDefine("DEFERRED");
    fs->AddDefine("SHADOW");
    // DEFERRED raises Ambient, Diffuse, Specular and SumColor to one, while SceneAttenuation,
    // SpecularColor and ShadowSum keep zero. The lines added by the new defines are mixed in
    // between the unlit ones, not appended after them.
    EXPECT_EQ(lighting.ToString(), "  LOCALS.Attenuation = 1.0;\r\n"
                                   "  LOCALS.SceneAttenuation = 0.0;\r\n"
                                   "  LOCALS.Ambient = vec3(1.00, 1.00, 1.00);\r\n"
                                   "  LOCALS.Diffuse = vec3(1.00, 1.00, 1.00);\r\n"
                                   "  LOCALS.Specular = vec3(1.00, 1.00, 1.00);\r\n"
                                   "  LOCALS.SpecularColor = vec3(0.00, 0.00, 0.00);\r\n"
                                   "  LOCALS.BaseColor = vec4(1.00, 1.00, 1.00, 1.00);\r\n"
                                   "  LOCALS.SumColor = vec3(1.00, 1.00, 1.00);\r\n"
                                   "  LOCALS.Alpha = 1.0;\r\n"
                                   "  LOCALS.ShadowSum = 0.0;\r\n"
                                   "  LOCALS.BumpSum = vec2(1.00, 1.00);\r\n");
}

TEST(GLSLDeclarations, VariablesConstantsAndMain) {
    auto vs = VertexBuilder();
    TVelmoraGLSLVariable plain(vs.get());
    EXPECT_EQ(plain.Definition._Type, T::stInt);
    auto variable = TVelmoraGLSLVariable::Build(vs.get(), "l_Flag", T::stBool);
    EXPECT_EQ(variable->Id, "l_Flag");
    variable->Definition.Value = sys::TValue(false);
    // False still counts as a value and is written. The text has no indent, semicolon or line end,
    // which are left to the enclosing node.
    EXPECT_EQ(variable->ToString(), "bool l_Flag = false");
    EXPECT_EQ(TVelmoraGLSLConstantValue::Build(vs.get(), "c", sys::TValue(0.25))->ToString(), "0.25");

    TVelmoraGLSLMainNode main(vs.get());
    main.New<TVelmoraGLSLVertexShaderExec>();
    // This call depends on a define that is not set, so main holds the first call only; the
    // TLocals variable comes from the main node itself.
    main.New<TVelmoraGLSLSurfaceShaderExec>()->AddDefine("NOWHERE");
    EXPECT_EQ(main.ToString(), "void main(){\r\n  TLocals LOCALS;\r\n  VertexShader(LOCALS);\r\n}\r\n");
}

} // namespace
} // namespace velmora::test
