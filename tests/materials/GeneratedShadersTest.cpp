// The generated texts of the two stages: the default set and a heavy set against reviewed golden files, and
// the lines each feature switches, from a table.
#include "materials/GeneratedShaders.h"

#include "platform/sys/Exceptions.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::test {
namespace {

// Builds both shader stages as text for chosen defines and samplers, and tests that text in four
// ways. Whole texts are compared with stored files, which catches any change but does not tell its
// cause. A table ties single lines to the defines that switch them, positions found in the text
// prove the order of the steps, and one loop node is printed on a builder stripped to the minimum.
// Nothing is compiled here, and the tests keep no state between them.
const std::string kGolden = std::string(VELMORA_TEST_DATA) + "/materials/";

// Binary mode keeps the CR LF ends that the comparison needs. A file that cannot be opened gives
// an empty string, which ExpectGolden treats as missing.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compares with the golden file; VELMORA_UPDATE_GOLDEN=1 rewrites it instead (review the diff).
void ExpectGolden(const std::string &text, const std::string &name) {
    const std::string path = kGolden + name;
    // Only the exact value 1 rewrites; 0, true or an empty value compares as usual.
    if (const char *update = std::getenv("VELMORA_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    const std::string golden = ReadFile(path);
    // Without this an absent file would show up as one huge text difference. ASSERT leaves only
    // this function, so the caller goes on with its next file.
    ASSERT_FALSE(golden.empty()) << path;
    EXPECT_EQ(text, golden) << name;
}

// Ends a line as the generator does, so that a search for it matches only where the line really
// stops.
std::string Line(const std::string &text) {
    return text + "\r\n";
}

TEST(GeneratedShaders, DefaultAndHeavySetsMatchTheGoldenFiles) {
    // The default material: no feature, the clipping plane on, no sampler.
    const auto plain = Generate({"CLIPPINGPLANE"});
    ExpectGolden(plain.Vertex, "default.vert");
    ExpectGolden(plain.Fragment, "default.frag");

    // Lit, textured, bump-mapped, shadowed, reflective, refractive, environment-mapped, fogged; each stage
    // with the samplers it reads.
    using K = TVelmoraTextureKind;
    const auto heavy = Generate(HeavyDefines(), {{"DisplacementMapTexture", K::Texture2D}},
                                {{"Texture0", K::Texture2D},
                                 {"NormalMapTexture", K::Texture2D},
                                 {"SpecularMapTexture", K::Texture2D},
                                 {"ShadowMapTexture0", K::Texture2D},
                                 {"ReflectionTexture", K::Texture2D},
                                 {"RefractionTexture", K::Texture2D},
                                 {"EnvironmentTexture", K::CubeMap}});
    ExpectGolden(heavy.Vertex, "heavy.vert");
    ExpectGolden(heavy.Fragment, "heavy.frag");
    // Every line ends in CR LF.
    for (const std::string *text : {&plain.Vertex, &plain.Fragment, &heavy.Vertex, &heavy.Fragment})
        for (size_t at = text->find('\n'); at != std::string::npos; at = text->find('\n', at + 1))
            ASSERT_TRUE(at > 0 && (*text)[at - 1] == '\r') << "bare LF at " << at;
}

enum TStage { Vertex, Fragment };

// One row of the table: the defines go to both builders, but only the text of Stage is searched.
// They are applied on top of the builders' own defaults, so an empty list is not an empty set, and
// a leading minus takes one of the defaults away.
struct TLineCase {
    const char *Name;
    TDefineSet Defines;
    TStage Stage;
    // Entries must not be empty, since the last character of each is inspected.
    std::vector<std::string> Present;
    std::vector<std::string> Absent;
    // What the fragment stage's pool declares.
    TSamplers Samplers = {};
};

TEST(GeneratedShaders, FeaturesSwitchTheirLines) {
    // Discards only when the option bit is set and the distance is negative: with the flag 0x01,
    // _Options 0x03 and a distance of -0.1 drop the fragment, while _Options 0x02 keeps it.
    const std::string clipDiscard =
        "  if(((_Options & c_ClipPlaneFlag) == c_ClipPlaneFlag) && (vars.v_ClipDistance < 0.0)){ discard; }";
    const std::string mappedBasis = "  LOCALS.Normal = InstanceNormalMatrix() * a_Normal;";
    const std::string normalBasis = "  LOCALS.Normal = TransformModelNormal(a_Normal).xyz;";
    // Column 0 of v_TBN is the normal because the vertex stage writes mat3(Normal, Binormal,
    // Tangent); reordering those would make the fragment stage take another axis as its normal.
    const std::string plainNormal = "  LOCALS.Normal = normalize(vars.v_TBN[0]);";
    const std::string bumpedNormal = "  LOCALS.Normal = CalcBumpedNormal(_NormalMapTexture, LOCALS.TexCoord0);";
    // Differs from varianceShadow just after the matrix argument, where this one passes the light
    // direction, so neither text contains the other and a row can expect one and ban the other.
    // When both shadow defines are on, this one is expected.
    const std::string depthShadow = "    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, "
                                    "_PassData[0]._ShadowMapMatrix[0], LOCALS.LightDir);";
    const std::string varianceShadow =
        "    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0]);";
    const std::string loop = "for(int i = 0; i < _LightsCount; i++){";
    // The definition, not a call, so finding it tells that the library function was emitted; the
    // row without features expects it to be missing.
    const std::string tex2D = "vec4 tex2D(sampler2D p_Sampler, vec2 p_TexCoord){";
    const std::string litDiffuse = "  LOCALS.BaseColor = _Material[0]._Diffuse;";
    const std::string bumpBase = "  LOCALS.BaseColor = BumpSum(_Texture0, LOCALS.TexCoord0, LOCALS.Normal);";
    using K = TVelmoraTextureKind;
    // A row may leave one of these out although its defines ask for the map, which is a case of
    // its own: without texture0 the read disappears and the surface takes its diffuse or vertex
    // colour, and without normalMap the bumped normal gives way to the plain one.
    const std::pair<std::string, K> texture0{"Texture0", K::Texture2D}, normalMap{"NormalMapTexture", K::Texture2D},
        specularMap{"SpecularMapTexture", K::Texture2D};

    // Several rows form pairs that differ by one define or one sampler, so the changed line can
    // only come from that difference: "textured" and "textured without texture 0" differ by
    // USE_TEXTURE0 alone, and the base colour goes from the texture read to the diffuse colour.
    // Where a feature replaces a line, the old one belongs in the absent list, as a shader holding
    // both would otherwise pass.
    const TLineCase cases[] = {
        // Vertex stage.
        {"no features", {}, Vertex,
         {"  LOCALS.Position = vec4(a_Position, 1.0);", normalBasis, "  VertexShader(LOCALS);",
          "  vars.v_TBN = mat3(LOCALS.Normal, LOCALS.Binormal, LOCALS.Tangent);",
          "  gl_Position = LOCALS.WorldViewProjVertPos;"},
         {"LOCALS.Displace", "LOCALS.ClippingPlane", tex2D}},
        {"displacement", {"DISPLACEMENT"}, Vertex,
         {"  LOCALS.Displace = vec4(tex2D(_DisplacementMapTexture, a_TexCoord0.xy).rgb, 0.0);",
          "  LOCALS.Position += LOCALS.Displace;", "  vec4 Displace;", tex2D},
         {}},
        {"clipping plane", {"CLIPPINGPLANE"}, Vertex,
         {"  LOCALS.ClippingPlane = _ClippingPlane;",
          "  vars.v_ClipDistance = dot(vec4(LOCALS.TransfVertexPos.xyz, 1.0), LOCALS.ClippingPlane);",
          "  float v_ClipDistance;"},
         {}},
        {"reflection", {"REFLECTION"}, Vertex,
         {"  vars.v_ReflProjTextureCoords = (_PassData[0]._ReflectTextureMatrix * a_ModelMatrix) * LOCALS.Position;"},
         {}},
        {"normal map basis", {"NORMALMAP"}, Vertex, {mappedBasis}, {normalBasis}},
        {"plain varyings", {"-VARYING_STRUCTS"}, Vertex,
         {"out vec3 v_ViewDir;", "  v_ViewDir = _ViewDir;", "  v_VertPos = LOCALS.Position;"},
         {"vars.", "TVaryingStruct"}},
        {"old qualifiers", {"-INOUTVARS"}, Vertex, {"attribute vec3 a_Position;", "varying TVaryingStruct vars;"},
         {"in vec3 a_Position;"}},

        // Fragment stage: lighting on and off.
        {"unlit", {}, Fragment,
         {"  o_Albedo = _Material[0]._Diffuse;", "  LOCALS.Alpha = o_Albedo.a * _Material[0]._Features.x;",
          "  LOCALS.BaseColor = vec4(1.00, 1.00, 1.00, 1.00);", "  LOCALS.Alpha = 1.0;",
          "  LOCALS.BumpSum = vec2(1.00, 1.00);", plainNormal},
         {loop, "GetLightDir", "LOCALS.Attenuation", "LOCALS.SumColor", "o_Components", clipDiscard}},
        {"lit untextured", {"LIGHTING"}, Fragment,
         {loop, litDiffuse, "  LOCALS.Alpha = _Material[0]._Diffuse.a;", "  LOCALS.Attenuation = 1.0;",
          "  LOCALS.SceneAttenuation = 0.0;", "  LOCALS.Ambient = vec3(0.00, 0.00, 0.00);",
          "  LOCALS.SpecularColor = vec3(0.0);", "  o_Albedo = vec4(LOCALS.SumColor, LOCALS.Alpha);",
          "  LOCALS.Alpha *= _Material[0]._Features.x;"},
         {"LOCALS.Specular += ", "LOCALS.ShadowSum"}},
        {"lit specular", {"LIGHTING", "USE_SPECULAR"}, Fragment,
         {"  LOCALS.SpecularColor = _Material[0]._Specular.rgb;",
          "    LOCALS.Specular += _Lights[i]._Specular.rgb * LOCALS.Shading.y;"},
         {}},
        // The base texture is read only while texture 0 is on and its sampler declared; else the surface
        // keeps its diffuse colour.
        {"textured", {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0"}, Fragment,
         {"  LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0);"}, {litDiffuse}, {texture0}},
        {"textured without texture 0", {"LIGHTING", "USE_TEXTURE"}, Fragment,
         {litDiffuse, "  LOCALS.TexCoord0 = vars.v_TexCoord0;", "  vec2 l_Tiling0 = _Material[0]._Texture[0]._Tiling;"},
         {"tex2D(_Texture0"}, {texture0}},
        {"texture 0 not declared", {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "USE_VERTEXCOLOR"}, Fragment,
         {"  LOCALS.BaseColor = vars.v_Color0;"}, {"_Texture0"}},
        {"unlit, texture 0 not declared", {"USE_TEXTURE", "USE_TEXTURE0"}, Fragment,
         {"  o_Albedo = _Material[0]._Diffuse;"}, {"_Texture0"}},
        {"deferred", {"LIGHTING", "DEFERRED"}, Fragment,
         {"  LOCALS.Ambient = vec3(1.00, 1.00, 1.00);", "layout (location = 4) out vec4 o_Components;",
          "layout (location = 7) out vec3 o_Specular;", "  o_Ambient = _Material[0]._Ambient.rgb;",
          "  o_Components = vec4(vars.v_TexCoord0.x, vars.v_TexCoord0.y, 1.0, 1.0);",
          "      o_Position = vec4(vars.v_TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);"},
         {loop, "gl_FragCoord.z"}},
        {"clipping plane", {"CLIPPINGPLANE"}, Fragment, {"  const int c_ClipPlaneFlag = 0x01;", clipDiscard}, {}},

        // Shadows.
        {"both shadow methods", {"LIGHTING", "SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING"}, Fragment,
         {depthShadow, "float ShadowCalculation(sampler2D p_ShadowMap, mat4 p_ShadowMatrix, vec4 p_LightDir){",
          "  LOCALS.ShadowSum = 0.0;", "  LOCALS.SumColor *= LOCALS.ShadowSum;"},
         {varianceShadow, "float ShadowCalculation(sampler2D p_ShadowMap, mat4 p_ShadowMatrix){"}},
        {"variance shadows", {"LIGHTING", "SHADOW", "VARIANCESHADOWMAPPING"}, Fragment, {varianceShadow},
         {depthShadow}},

        // Bump mapping, and what happens without texturing.
        {"bump", {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "NORMALMAP", "BUMP"}, Fragment,
         {bumpedNormal, bumpBase}, {plainNormal}, {texture0, normalMap}},
        {"bump without normal map", {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "BUMP"}, Fragment,
         {bumpBase, plainNormal}, {bumpedNormal}, {texture0}},
        {"bump with the normal map not declared", {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "NORMALMAP", "BUMP"},
         Fragment, {bumpBase, plainNormal}, {"CalcBumpedNormal(_NormalMapTexture"}, {texture0}},
        // Without texturing the map is read at the vertex's own coordinates.
        {"bump without texturing", {"LIGHTING", "NORMALMAP", "BUMP", "SPECULARMAP"}, Fragment,
         {litDiffuse, "  LOCALS.Normal = CalcBumpedNormal(_NormalMapTexture, vars.v_TexCoord0);"},
         {"_Texture0", "LOCALS.TexCoord0", "tex2D(_SpecularMapTexture", plainNormal}, {normalMap, specularMap}},
        {"bump unlit", {"USE_TEXTURE", "USE_TEXTURE0", "NORMALMAP", "BUMP"}, Fragment,
         {"  o_Albedo = tex2D(_Texture0, LOCALS.TexCoord0);", plainNormal}, {"CalcBumpedNormal(_NormalMapTexture"},
         {texture0, normalMap}},
        {"specular map unlit", {"USE_TEXTURE", "SPECULARMAP"}, Fragment, {}, {"_SpecularMapTexture"}},

        // Blends that sample without texturing.
        {"reflection, refraction, environment", {"REFLECTION", "REFRACTION", "ENVIRONMENT"}, Fragment,
         {tex2D, "vec4 texCube(samplerCube p_Sampler, vec3 p_TexCoord){",
          "    vec4 l_ReflTex = tex2DProj(_ReflectionTexture, vars.v_ReflProjTextureCoords);",
          "    vec4 l_RefrTex = tex2DProj(_RefractionTexture, _PassData[0]._RefractTextureMatrix * "
          "vars.v_WorldViewProjVertPos);",
          "    float l_RefrRatio = 1.0 / 1.52;",
          // Unlit, the colour is already the output: the blends go there.
          "    o_Albedo.rgb = mix(o_Albedo.rgb, l_ReflTex.rgb, _PassData[0]._ReflectionPower);",
          "    o_Albedo.rgb = mix(o_Albedo.rgb, l_RefrTex.rgb, _PassData[0]._RefractionPower);",
          "    o_Albedo.rgb = mix(o_Albedo.rgb, l_EnvTex.rgb, _PassData[0]._ReflectionPower);"},
         {"LOCALS.BaseColor = mix"}},
        {"lit reflection", {"LIGHTING", "REFLECTION"}, Fragment,
         {"    LOCALS.BaseColor.rgb = mix(LOCALS.BaseColor.rgb, l_ReflTex.rgb, _PassData[0]._ReflectionPower);"},
         {"o_Albedo.rgb = mix"}},

        // Unlit outputs and the final stages.
        {"unlit textured vertex colour", {"USE_TEXTURE", "USE_TEXTURE0", "USE_VERTEXCOLOR", "USE_COLORCLIP"},
         Fragment,
         {"  o_Albedo = tex2D(_Texture0, LOCALS.TexCoord0) * vars.v_Color0;",
          "    (abs(o_Albedo.b - _Material[0]._Clipping.b) < _Material[0]._Clipping.a) ) discard;"},
         {}, {texture0}},
        {"unlit vertex colour, texture 0 off", {"USE_TEXTURE", "USE_VERTEXCOLOR"}, Fragment,
         {"  o_Albedo = vars.v_Color0;"}, {"tex2D(_Texture0"}, {texture0}},
        {"old outputs", {"DEPRECATED"}, Fragment, {"  gl_FragColor = _Material[0]._Diffuse;"},
         {"layout (location", "c_IsTranslucent"}},
    };
    for (const auto &row : cases) {
        // The vertex stage gets no samplers here, yet the displacement row expects its read of
        // _DisplacementMapTexture: that line follows the define alone. The lit reflection row
        // shows the same for the fragment stage.
        const auto texts = Generate(row.Defines, {}, row.Samplers);
        const std::string &text = row.Stage == Vertex ? texts.Vertex : texts.Fragment;
        // A line ending in an opening brace, a semicolon or a closing parenthesis is searched for
        // with CR LF behind it, so further text on that line is a mismatch. The clip discard ends
        // in a closing brace and is searched for as it is. The start is not anchored: two leading
        // spaces also match inside a deeper indent.
        for (const auto &line : row.Present)
            EXPECT_NE(text.find(line.back() == '{' || line.back() == ';' || line.back() == ')' ? Line(line) : line),
                      std::string::npos)
                << row.Name << ": missing " << line;
        // No line end is added, so a short piece bans every occurrence: "_Texture0" rules out
        // declaration and read alike, while _Material[0]._Texture[0] does not contain it and may
        // stay.
        for (const auto &line : row.Absent)
            EXPECT_EQ(text.find(line), std::string::npos) << row.Name << ": unexpected " << line;
    }
}

TEST(GeneratedShaders, MainRunsItsStepsInOrder) {
    // Vertex: built-in steps, then the user call, then the outputs the user may still change.
    const auto texts = Generate({"CLIPPINGPLANE", "DISPLACEMENT", "REFLECTION"});
    const std::string &v = texts.Vertex;
    const size_t displace = v.find("  LOCALS.Position += LOCALS.Displace;");
    const size_t transform = v.find("  LOCALS.TransfVertexPos = TransformModel(LOCALS.Position);");
    const size_t reflection = v.find("  vars.v_ReflProjTextureCoords");
    const size_t call = v.find("  VertexShader(LOCALS);");
    const size_t clip = v.find("  vars.v_ClipDistance = ");
    // A missing string gives npos, the largest value. With the last position known to exist, each
    // comparison in the chain below also proves that its left side was found, so this one
    // assertion covers all five.
    ASSERT_NE(clip, std::string::npos);
    EXPECT_LT(displace, transform);
    EXPECT_LT(transform, reflection);
    EXPECT_LT(reflection, call);
    EXPECT_LT(call, clip);
    // The user function follows TLocals and the library, so it may use both.
    EXPECT_LT(v.find("struct TLocals{"), v.find("void VertexShader(inout TLocals DATA){"));
    EXPECT_LT(v.find("vec4 tex2D("), v.find("void VertexShader(inout TLocals DATA){"));

    // Fragment: the outputs come after the user function; the user call after the blends, before merging.
    const auto lit = Generate({"LIGHTING", "REFLECTION"});
    const std::string &f = lit.Fragment;
    // GLSL needs a name declared before its use, so with the outputs below it the user function
    // cannot write o_Albedo and passes its results through DATA.
    EXPECT_LT(f.find("void SurfaceShader(inout TLocals DATA){"), f.find("layout (location = 0) out vec4 o_Albedo;"));
    EXPECT_LT(f.find("layout (location = 3) out vec3 o_Normals;"), f.find("void main(){"));
    EXPECT_LT(f.find("l_ReflTex"), f.find("  SurfaceShader(LOCALS);"));
    // The line break after the equals sign matters: it finds the merging statement, which
    // continues on the next line, and not the starting value of SumColor, which is written on one
    // line.
    EXPECT_LT(f.find("  SurfaceShader(LOCALS);"), f.find("  LOCALS.SumColor = \r\n"));
    // Fog is mixed in without a define asking for it, and after the merge, so that it acts on the
    // finished colour.
    EXPECT_LT(f.find("  LOCALS.SumColor = \r\n"), f.find("  o_Albedo = mix(o_Albedo, _FogColor"));
}

TEST(GeneratedShaders, TheLightsLoopNeedsTheBlock) {
    // Without the block's light count the loop cannot refer to it.
    struct TBare : TVelmoraGLSLNodeBuilder {
        using TVelmoraGLSLNodeBuilder::TVelmoraGLSLNodeBuilder;
        // Makes only the globals and the main node and so leaves the uniform block out. Globals
        // has to be set, as the test adds the block through it later.
        void DoSetupDefaultNodes() override {
            Globals = SourceCode->New<TVelmoraGlobalsNode>();
            EntryPoint = SourceCode->New<TVelmoraGLSLMainNode>();
        }
    };
    auto bare = TVelmoraNodeBuilder::Create<TBare>(nullptr, MesaDriver());
    try {
        // The reference to the light count is resolved in the constructor, so the error comes here
        // and not at ToString.
        TVelmoraGLSLLightsLoopNode loop(bare.get());
        FAIL() << "the loop was made without the block";
    } catch (const sys::Exception &e) {
        EXPECT_EQ(e.Message(), "failed to create reference to different node - owner node not assigned");
    }
    // The same builder serves once the block is added, because a loop made afterwards looks the
    // reference up anew.
    bare->Globals->Uniforms->New<TVelmoraGLSLUBOShaderData>();
    TVelmoraGLSLLightsLoopNode loop(bare.get());
    // The block alone is not enough: LIGHTING still decides whether the loop prints. With the
    // define and no child nodes the body is empty.
    EXPECT_EQ(loop.ToString(), "");
    bare->AddDefine("LIGHTING");
    EXPECT_EQ(loop.ToString(), "for(int i = 0; i < _LightsCount; i++){\r\n}\r\n");
}

} // namespace
} // namespace velmora::test
