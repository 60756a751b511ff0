// The fragment stage of the default material: its tree, the lighting, shadow, bump, parallax and fog
// library, the statements before and inside the lights loop, and the surface stage with the outputs.
#include "lib/materials/Velmora.Material.Default.GLSL.Text.h"
#include "lib/materials/Velmora.Material.Default.GLSL.h"

namespace velmora {

using glsltext::Has;
using glsltext::Lines;
using glsltext::Varying;

// Builds the tree without looking at the defines: the nodes test them when their text is made, so
// the same tree serves different sets of defines. The order of creation is the order of the shader
// text and is therefore part of the program's logic.
void TVelmoraGLSLFragmentShader::DoSetupDefaultNodes() {
    using T = TVelmoraShaderNodeVariableType;
    DoSetupSharedNodes();
    // The raw pointer is kept because the lighting locals node in main needs this struct to print
    // the initial values; the types node owns it.
    auto *localsStruct = Globals->Types->New<TVelmoraGLSLFragmentShaderLocalsStructNode>();
    Globals->Varying->New<TVelmoraGLSLInOutNode>(TVelmoraGLSLInOutMode::VaryingIn);
    auto *functions = Globals->Functions;
    // GLSL wants a function defined ahead of its first call. GetLightDir calls the directional,
    // point and spot variants, so these three must stay in front of it.
    functions->New<TVelmoraGLSLPackingFuncsNode>();
    functions->New<TVelmoraGLSLGetDirLightDirectionFuncNode>();
    functions->New<TVelmoraGLSLGetPointLightDirectionFuncNode>();
    functions->New<TVelmoraGLSLGetSpotLightDirectionFuncNode>();
    functions->New<TVelmoraGLSLGetLightDirectionFuncNode>();
    functions->New<TVelmoraGLSLGetSpotFalloffFuncNode>();
    functions->New<TVelmoraGLSLGetLightAttenuationFuncNode>();
    functions->New<TVelmoraGLSLGetShadingFuncsNode>();
    functions->New<TVelmoraGLSLGetTextureFuncsNode>();
    functions->New<TVelmoraGLSLGetTextureAtlasFuncNode>();
    functions->New<TVelmoraGLSLBasicShadowFuncsNode>();
    functions->New<TVelmoraGLSLFaketracingShadowFuncsNode>();
    functions->New<TVelmoraGLSLBumpFuncsNode>();
    functions->New<TVelmoraGLSLPOMFuncsNode>();
    functions->New<TVelmoraGLSLFogFuncNode>();
    functions->New<TVelmoraSurfaceShaderFuncNode>();

    // The render targets, after everything else of the globals.
    const std::pair<const char *, T> outputs[] = {
        {"o_Albedo", T::stVec4},     {"o_Alpha", T::stFloat},   {"o_Position", T::stVec4},
        {"o_Normals", T::stVec3},    {"o_Components", T::stVec4}, {"o_Ambient", T::stVec3},
        {"o_Emissive", T::stVec3},   {"o_Specular", T::stVec3}};
    // Locations 0 to 3 serve forward and deferred shading, 4 to 7 deferred shading alone. With
    // DEPRECATED none is declared and gl_FragColor takes the colour. A render target's index must
    // agree with the location, so reordering the table changes which target receives which value.
    for (int index = 0; index < 8; ++index) {
        auto *output = Globals->New<TVelmoraGLSLLayoutLocation>();
        output->Kind = TVelmoraGLSLLayoutKind::LayoutOutput;
        output->Index = index;
        output->Variable = TVelmoraGLSLVariable::Build(this, outputs[index].first, outputs[index].second);
        if (index >= 4)
            output->AddDefine("DEFERRED");
        output->AddNotDefine("DEPRECATED");
    }

    // The statements build on one another. The initial values come before the first write to
    // LOCALS, which they would otherwise undo. The view direction and the tiled coordinates
    // precede the parallax step, which reads both, and the normal from the map comes after it, so
    // that it is looked up at the shifted coordinates.
    EntryPoint = SourceCode->New<TVelmoraGLSLMainNode>();
    EntryPoint->New<TVelmoraGLSLClippingPlaneNode>();
    EntryPoint->New<TVelmoraGLSLMatricesOutNode>();
    EntryPoint->New<TVelmoraGLSLLightingLocalsNode>()->Struct = localsStruct;
    EntryPoint->New<TVelmoraGLSLSpecularColorNode>();
    EntryPoint->New<TVelmoraGLSLGetFragViewDirNode>();
    EntryPoint->New<TVelmoraGLSLTextureCoordsNode>();
    EntryPoint->New<TVelmoraGLSLPOMApplyNode>();
    EntryPoint->New<TVelmoraGLSLGetNormalNode>();
    EntryPoint->New<TVelmoraGLSLGetBumpNormalNode>();
    // Made once the globals hold the block, whose light count the loop refers to.
    auto *loop = EntryPoint->New<TVelmoraGLSLLightsLoopNode>();
    // Shading has to be computed before the sum reads it, and the light direction before the
    // shadow test, whose bias depends on it.
    loop->New<TVelmoraGLSLGetLightShadingNode>();
    loop->New<TVelmoraGLSLLightingSumNode>();
    loop->New<TVelmoraGLSLAddShadowNode>();
    loop->New<TVelmoraGLSLAddFaketracingShadowNode>();

    // The base colour comes first, because the environment, reflection and refraction nodes blend
    // into it. The lighting is merged next and written out, then the colour clip tests that output
    // and fog tints it. The transparency node goes last: it multiplies the finished colour by its
    // weight, and fog mixed in later would not be weighted.
    SurfaceShader = EntryPoint->New<TVelmoraSurfaceShaderNode>();
    SurfaceShader->New<TVelmoraGLSLGetBaseColorNode>();
    SurfaceShader->New<TVelmoraGLSLSpecularMapNode>();
    SurfaceShader->New<TVelmoraGLSLAddEnvironmentNode>();
    SurfaceShader->New<TVelmoraGLSLAddReflectionNode>();
    SurfaceShader->New<TVelmoraGLSLAddRefractionNode>();
    SurfaceShader->New<TVelmoraGLSLSurfaceShaderExec>();
    SurfaceShader->New<TVelmoraGLSLMergedColorOutputNode>();
    SurfaceShader->New<TVelmoraGLSLFragColorOutputNode>();
    SurfaceShader->New<TVelmoraGLSLColorClipNode>();
    SurfaceShader->New<TVelmoraGLSLFogApplyNode>();
    SurfaceShader->New<TVelmoraGLSLWeightedBlendedOITNode>();
}

// Returns null while no tree has been set up. The pointer is borrowed from the functions node, so
// it does not outlive the tree.
TVelmoraShaderFuncNode *TVelmoraGLSLFragmentShader::UserFunction() const {
    return Globals ? Globals->Functions->FindNode<TVelmoraSurfaceShaderFuncNode>("", false) : nullptr;
}

namespace {

// The fragment's final colour: the layout output, or the old built-in one.
std::string Out(const TVelmoraNodeEntity &node) {
    // Must turn on the same define as the output declarations, which are dropped under DEPRECATED;
    // writing o_Albedo there would name an undeclared variable.
    return Has(node, "DEPRECATED") ? "gl_FragColor" : "o_Albedo";
}

// The base texture is read while texturing and texture 0 are on, and only where the pool declares it.
bool Textured0(const TVelmoraNodeEntity &node) {
    // The test for the declaration keeps a shader without the sampler compilable: the colour then
    // falls back to the vertex colour or the material's diffuse colour.
    return Has(node, "USE_TEXTURE") && Has(node, "USE_TEXTURE0") && glsltext::Declares(node, "Texture0");
}

// A lit surface with a declared normal map takes its normal from the map, textured or not.
bool NormalMapped(const TVelmoraNodeEntity &node) {
    // The two normal nodes test this from opposite sides, so exactly one of them writes
    // LOCALS.Normal. BUMP belongs to the test because CalcBumpedNormal is defined under it;
    // without BUMP the call would have no function.
    return Has(node, "LIGHTING") && Has(node, "NORMALMAP") && Has(node, "BUMP") &&
           glsltext::Declares(node, "NormalMapTexture");
}

// The first texture coordinate: tiled while texturing is on, else as the vertex gives it.
std::string TexCoord0(const TVelmoraNodeEntity &node) {
    // LOCALS.TexCoord0 is declared under USE_TEXTURE alone, so without texturing there is no such
    // member to read.
    return Has(node, "USE_TEXTURE") ? "LOCALS.TexCoord0" : Varying(node, "v_TexCoord0");
}

} // namespace

// --- library ------------------------------------------------------------------------------------------

std::string TVelmoraGLSLPackingFuncsNode::ToString() const {
    if (!Has(*this, "LIGHTING") || !Has(*this, "PACKED_NORMAL"))
        return {};
    // Stored components run from 0 to 1 and real ones from -1 to 1: 0.5 unpacks to 0 and 1 to 1,
    // while packing turns -1 into 0.
    return Lines({"vec3 Common_UnpackNormal(vec3 n){",
                  "  return n * 2.0 - 1.0;",
                  "}",
                  "",
                  "vec3 Common_UnpackNormalLA(vec4 n){",
                  "  vec3 l_Normal = n.agb;",
                  "  l_Normal.b = sqrt(1.0 - l_Normal.x * l_Normal.x - l_Normal.y * l_Normal.y);",
                  "  return Common_UnpackNormal(l_Normal);",
                  "}",
                  "",
                  "vec3 Common_PackNormal(vec3 n){",
                  "  return n * 0.5 + 0.5;",
                  "}",
                  ""});
}

std::string TVelmoraGLSLGetDirLightDirectionFuncNode::ToString() const {
    if (!Has(*this, "LIGHTING"))
        return {};
    // The direction is reversed to point from the surface towards the light, as the diffuse term
    // expects. It is not normalised, so the length of _Direction goes into the shading.
    return Lines({"float GetDirLightDir(in int i, in vec3 p_TransVertPos, inout vec4 p_LightDir){",
                  "  float l_Dist = distance(p_TransVertPos, _Lights[i]._Position.xyz);",
                  "  p_LightDir = -_Lights[i]._Direction;",
                  "  return l_Dist;",
                  "}",
                  ""});
}

std::string TVelmoraGLSLGetPointLightDirectionFuncNode::ToString() const {
    if (!Has(*this, "LIGHTING"))
        return {};
    // The direction towards the light is made a unit vector, but the distance returned is the true
    // length, which the attenuation needs.
    return Lines({"float GetPointLightDir(in int i, in vec3 p_TransVertPos, inout vec4 p_LightDir, inout vec3 "
                  "p_HalfVector){",
                  "  vec3 l_VP = _Lights[i]._Position.xyz - p_TransVertPos;",
                  "  p_LightDir = vec4(normalize(l_VP), 0.0);",
                  "  p_HalfVector = normalize(l_VP - p_TransVertPos);",
                  "  return length(l_VP);",
                  "}",
                  ""});
}

std::string TVelmoraGLSLGetSpotLightDirectionFuncNode::ToString() const {
    if (!Has(*this, "LIGHTING"))
        return {};
    // p_LightDir is the cone's axis reversed, not the direction to the light, and the minus sign
    // applies to w as well. p_HalfVector carries the unit vector from the point to the light,
    // which getAttenuation compares with the axis.
    return Lines({"float GetSpotLightDir(in int i, in vec3 p_TransVertPos, inout vec4 p_LightDir, inout vec3 "
                  "p_HalfVector){",
                  "  vec3 l_VP = _Lights[i]._Position.xyz - p_TransVertPos;",
                  "  p_LightDir = -_Lights[i]._Direction;",
                  "  p_HalfVector = normalize(l_VP);",
                  "  return length(l_VP);",
                  "}",
                  ""});
}

std::string TVelmoraGLSLGetLightDirectionFuncNode::ToString() const {
    if (!Has(*this, "LIGHTING"))
        return {};
    // Type 0 is directional, 1 is point, and any other value is treated as a spot light.
    // p_HalfVector is an out parameter that the directional variant does not fill, so it is zeroed
    // here; otherwise its value would be undefined.
    return Lines({"float GetLightDir(in int p_Index, in vec3 p_TransVertPos, out vec4 p_LightDir, out vec3 "
                  "p_HalfVector){",
                  "  int l_Type = _Lights[p_Index]._LightType;",
                  "  if(l_Type == 0){",
                  "    p_HalfVector = vec3(0.0);",
                  "    return GetDirLightDir(p_Index, p_TransVertPos, p_LightDir);",
                  "  }",
                  "  if(l_Type == 1){",
                  "    return GetPointLightDir(p_Index, p_TransVertPos, p_LightDir, p_HalfVector);",
                  "  }",
                  "  return GetSpotLightDir(p_Index, p_TransVertPos, p_LightDir, p_HalfVector);",
                  "}",
                  ""});
}

std::string TVelmoraGLSLGetSpotFalloffFuncNode::ToString() const {
    if (!Has(*this, "LIGHTING"))
        return {};
    // The direction's w packs both cone cosines: the inner one in thousandths above the point, the outer
    // one below it.
    return Lines({"float computeSpotFalloff(in vec4 p_LightDirection, in vec3 p_HalfVector){",
                  "  float l_Cos = dot(-normalize(p_HalfVector), normalize(p_LightDirection.xyz));",
                  "  float l_InnerCos = floor(p_LightDirection.w) * 0.001;",
                  "  float l_OuterCos = fract(p_LightDirection.w);",
                  "  return clamp((l_Cos - l_OuterCos) / (l_InnerCos - l_OuterCos), step(p_LightDirection.w, "
                  "0.001), 1.0);",
                  "}",
                  ""});
}

std::string TVelmoraGLSLGetLightAttenuationFuncNode::ToString() const {
    if (!Has(*this, "LIGHTING"))
        return {};
    // With constant 1, linear 0 and quadratic 0.01, a distance of 10 gives 1 / (1 + 1) = 0.5. The
    // three factors must not all be zero, as the sum is the divisor. For a spot light, a point
    // outside the cutoff gets nothing; inside, a cosine of 0.9 with exponent 2 scales the result
    // by 0.81.
    return Lines({"float getAttenuation(in int p_Index, in float p_Distance, in vec3 p_HalfVector){",
                  "  float l_Attenuation = 1.0 / (_Lights[p_Index]._ConstantAttenuation + "
                  "_Lights[p_Index]._LinearAttenuation * p_Distance + _Lights[p_Index]._QuadraticAttenuation * "
                  "p_Distance * p_Distance);",
                  "  if(_Lights[p_Index]._LightType == 2){",
                  "    float l_SpotDot = dot(-p_HalfVector, normalize(_Lights[p_Index]._Direction.xyz));",
                  "    if(l_SpotDot < _Lights[p_Index]._SpotCosCutoff){",
                  "      l_Attenuation *= 0.0;",
                  "    }",
                  "    else{",
                  "      l_Attenuation *= pow(l_SpotDot, _Lights[p_Index]._SpotExponent);",
                  "    }",
                  "  }",
                  "  return l_Attenuation;",
                  "}",
                  ""});
}

std::string TVelmoraGLSLGetShadingFuncsNode::ToString() const {
    if (!Has(*this, "LIGHTING"))
        return {};
    // The middle function is the Blinn-Phong form, which measures the normal against the vector
    // halfway between view and light; the last is the Phong form, which mirrors the light about
    // the normal. Clamping at 0 gives a surface turned away no light, and keeps a negative base
    // out of pow, where GLSL leaves the result undefined.
    return Lines({"float lightComputeDiffuse(vec3 N, vec3 L){",
                  "  return max(0.0, dot(N, L));",
                  "}",
                  "",
                  "float lightComputeSpecular(vec3 N, vec3 V, vec3 L, float shininess){",
                  "  return pow(max(0.0, dot(normalize(V + L), N)), shininess);",
                  "}",
                  "",
                  "float lightComputeSpecularPhong(vec3 N, vec3 V, vec3 L, float shininess){",
                  "  return pow(max(dot(-reflect(L, N), V), 0.0), shininess);",
                  "}",
                  ""});
}

std::string TVelmoraGLSLGetTextureAtlasFuncNode::ToString() const {
    if (!Has(*this, "USE_TEXTURE_ATLAS"))
        return {};
    // A false result tells the caller to discard the fragment. The alpha is bent by a logarithm
    // first, so a full alpha of 1 becomes about 0.69, and the limit of 0.04 corresponds to a
    // stored alpha of about 0.041. p_PointCoord moves the lookup inside the atlas cell; callers
    // without point sprites pass zero.
    return Lines({"bool GetTextureAtlasColor(in sampler2D p_Texture, in vec2 p_TexCoord0, in vec2 p_PointCoord, in "
                  "vec2 p_TexSize, out vec4 p_Color){",
                  "  p_Color = texture(p_Texture, p_TexCoord0 + (p_PointCoord * p_TexSize));",
                  "  p_Color.a = clamp(log(1.0 + p_Color.a), 0.0, 1.0);",
                  "  if(p_Color.a <= 0.04){",
                  "    return false;",
                  "  }",
                  "  return true;",
                  "}",
                  ""});
}

std::string TVelmoraGLSLBasicShadowFuncsNode::ToString() const {
    if (!Has(*this, "SHADOW"))
        return {};
    const bool vs = Has(*this, "VARYING_STRUCTS");
    // The map holds what the light sees and nothing else: a point behind the light (w not above 0), beside
    // its view or beyond its far plane (coordinates outside 0..1) has nothing in the map that could stand
    // between it and the light, and is lit. Only a point the map covers is compared with the stored depth.
    std::string text;
    // Writes the part both shadow variants share: the signature, its constant, the projection and
    // the early exits. It leaves the function open with l_ProjCoords ready, so the caller must
    // append the comparison and the closing brace. The coordinates are tested against 0..1
    // directly, so the matrix must already include the shift out of the -1..1 range, for depth as
    // well.
    auto project = [&](std::string_view signature, std::string_view constant) {
        Lines(text, {signature, constant});
        Lines(text, {"  vec4 l_ShadowCoords = p_ShadowMatrix * vec4(" + Varying(*this, "v_TransfVertPos") + ", 1.0);",
                     "  if(l_ShadowCoords.w <= 0.0){", "    return 1.0;", "  }",
                     "  vec3 l_ProjCoords = l_ShadowCoords.xyz / l_ShadowCoords.w;",
                     "  if(any(lessThan(l_ProjCoords, vec3(0.0))) || any(greaterThan(l_ProjCoords, vec3(1.0)))){",
                     "    return 1.0;", "  }"});
    };
    // Plain shadow mapping wins when both kinds are defined. TVelmoraGLSLAddShadowNode tests in
    // the same order, and it has to: the two forms of ShadowCalculation take different arguments.
    if (Has(*this, "SHADOWMAPPING")) {
        // The map is looked up at the fragment's world position, which the vertex stage took there through
        // the matrix of the instance being drawn: the draw's own model matrix is the first instance's alone.
        // Lit is 1.0, shadowed 0.5: a shadow never blacks the surface out. The bias leans on the unit normal:
        // a normal-mapped surface hands on its normal unnormalised, its length following the model's scale,
        // and a short one would push the bias past the depth of whatever casts the shadow. The depth is read
        // from the map's full-size level: a smaller level, which a surface seen at a grazing angle would
        // sample, averages the depths of a wide patch, nearer ones among them, and shadowed the surface by
        // itself.
        project("float ShadowCalculation(sampler2D p_ShadowMap, mat4 p_ShadowMatrix, vec4 p_LightDir){",
                "  const float c_MinShadow = 0.5;");
        // The bias grows as the light comes in flatter. Facing the light the dot product is 1 and
        // the floor of 0.005 applies; at 0.5 the bias is 0.025, and at a right angle 0.05. Without
        // it, rounding in the stored depth would make a lit surface shadow itself in stripes.
        Lines(text, {"  float l_ClosestDepth = textureLod(p_ShadowMap, l_ProjCoords.xy, 0.0).r;",
                     "  float l_Bias = max(0.05 * (1.0 - dot(normalize(" + Varying(*this, "v_TBN[0]") +
                         "), p_LightDir.xyz)), 0.005);",
                     "  return ((l_ProjCoords.z - l_Bias) > l_ClosestDepth) ? c_MinShadow : 1.0;", "}", ""});
        return text;
    }
    // SHADOW with neither kind defined yields no function at all, in step with the call, which is
    // then left out too.
    if (!Has(*this, "VARIANCESHADOWMAPPING"))
        return {};
    // The floor under the variance keeps the division in the last line defined when the map holds
    // one flat depth. It is also the softness of such an edge: the smaller value used with
    // VARYING_STRUCTS gives a harder shadow.
    project("float ShadowCalculation(sampler2D p_ShadowMap, mat4 p_ShadowMatrix){",
            vs ? "  const float c_MinVariance = 0.00002;" : "  const float c_MinVariance = 0.0008;");
    // The map stores the mean depth in red and the mean squared depth in green. A point no deeper
    // than the mean is lit; behind it, the result is Chebyshev's upper bound on the lit share.
    // With moments 0.5 and 0.25 the variance is 0 and is raised to 0.0008; a point at depth 0.54
    // then gets 0.0008 / (0.0008 + 0.0016), about a third.
    Lines(text, {"  vec2 l_Moments = texture(p_ShadowMap, l_ProjCoords.xy).rg;", "  if(l_ProjCoords.z <= l_Moments.x){",
                 "    return 1.0;", "  }",
                 "  float l_Variance = max(l_Moments.y - (l_Moments.x * l_Moments.x), c_MinVariance);",
                 "  float l_D = l_ProjCoords.z - l_Moments.x;", "  return l_Variance / (l_Variance + (l_D * l_D));",
                 "}", ""});
    return text;
}

std::string TVelmoraGLSLFaketracingShadowFuncsNode::ToString() const {
    if (!Has(*this, "SHADOW") || !Has(*this, "FAKETRACING"))
        return {};
    // Kept as designed although nothing calls it: the six geometry views and their samplers it reads are
    // declared nowhere yet.
    return Lines({"struct TShadowCheckInfo{",
                  "  vec4 _RayVertPos;",
                  "  float _OrigDist;",
                  "  float _Tolerance;",
                  "};",
                  "",
                  "bool IsVertexNear(vec3 p_A, vec3 p_B, float p_Tolerance, out float p_Length){",
                  "  p_Length = distance(p_A, p_B);",
                  "  return (p_Length < p_Tolerance);",
                  "}",
                  "",
                  "bool GeometryCubeCheck(TShadowCheckInfo p_Info, mat4 p_ViewProj, sampler2D p_Geometry, inout "
                  "float p_Shading){",
                  "  vec4 l_Proj = p_ViewProj * p_Info._RayVertPos;",
                  "  vec2 l_Coords = ((l_Proj.xy / l_Proj.w) * 0.5) + 0.5;",
                  "  if((l_Coords.x < 0.0) || (l_Coords.x > 1.0) || (l_Coords.y < 0.0) || (l_Coords.y > 1.0)){",
                  "    return false;",
                  "  }",
                  "  float l_Length;",
                  "  vec4 l_Stored = texture(p_Geometry, l_Coords);",
                  "  if(IsVertexNear(l_Stored.xyz, p_Info._RayVertPos.xyz, p_Info._Tolerance, l_Length)){",
                  "    p_Shading = 0.1;",
                  "    return true;",
                  "  }",
                  "  return false;",
                  "}",
                  "",
                  "float FaketracingShadowCheck(vec4 p_EyeVertPos, float p_LightDist, vec4 p_LightDir){",
                  "  float l_Shading = 1.0;",
                  "  float l_Step = distance(_BoundaryMin.xyz, _BoundaryMax.xyz) / (_ViewSize.w / 4.0);",
                  "  int l_Steps = int(p_LightDist / l_Step);",
                  "  int l_Size = int(_ViewSize);",
                  "  TShadowCheckInfo l_Info;",
                  "  l_Info._OrigDist = p_LightDist;",
                  "  l_Info._Tolerance = l_Step;",
                  "  for(int i = 1; i <= l_Steps; i++){",
                  "    l_Info._RayVertPos = p_EyeVertPos + (normalize(p_LightDir) * (l_Step * float(i)));",
                  "    if(any(lessThan(l_Info._RayVertPos.xyz, _BoundaryMin.xyz)) || "
                  "any(greaterThan(l_Info._RayVertPos.xyz, _BoundaryMax.xyz))){",
                  "      break;",
                  "    }",
                  "    if(GeometryCubeCheck(l_Info, _PassData[0]._Geometry0ViewMatrix, _GeometryTexture0, "
                  "l_Shading)) return l_Shading;",
                  "    if(GeometryCubeCheck(l_Info, _PassData[0]._Geometry1ViewMatrix, _GeometryTexture1, "
                  "l_Shading)) return l_Shading;",
                  "    if(GeometryCubeCheck(l_Info, _PassData[0]._Geometry2ViewMatrix, _GeometryTexture2, "
                  "l_Shading)) return l_Shading;",
                  "    if(GeometryCubeCheck(l_Info, _PassData[0]._Geometry3ViewMatrix, _GeometryTexture3, "
                  "l_Shading)) return l_Shading;",
                  "    if(GeometryCubeCheck(l_Info, _PassData[0]._Geometry4ViewMatrix, _GeometryTexture4, "
                  "l_Shading)) return l_Shading;",
                  "    if(GeometryCubeCheck(l_Info, _PassData[0]._Geometry5ViewMatrix, _GeometryTexture5, "
                  "l_Shading)) return l_Shading;",
                  "  }",
                  "  return 1.0;",
                  "}",
                  ""});
}

std::string TVelmoraGLSLBumpFuncsNode::ToString() const {
    if (!Has(*this, "BUMP"))
        return {};
    // The texel's 0..1 components are stretched to -1..1 before v_TBN turns them out of the map's
    // space. It is normalised before and after, because neither a filtered texel nor the
    // interpolated matrix is sure to keep unit length. BumpSum is defined under BUMP as well, so
    // the base colour node may call it only with that define.
    return Lines({"vec3 CalcBumpedNormal(sampler2D p_NormalMap, vec2 p_TexCoord){",
                  "  vec3 l_BumpMapNormal = texture(p_NormalMap, p_TexCoord).rgb;",
                  "  l_BumpMapNormal = normalize((2.0 * l_BumpMapNormal) - vec3(1.0, 1.0, 1.0));",
                  "  return normalize(" + Varying(*this, "v_TBN") + " * l_BumpMapNormal);",
                  "}",
                  "",
                  "vec4 BumpSum(sampler2D p_BaseTex, vec2 p_TexCoord, vec3 p_Normal){",
                  "  return texture(p_BaseTex, p_TexCoord.xy);",
                  "}",
                  ""});
}

std::string TVelmoraGLSLPOMFuncsNode::ToString() const {
    if (!Has(*this, "POM"))
        return {};
    // Walks along the view ray in 16 layers until the layer lies deeper than the stored depth,
    // then interpolates between the last two positions. With a constant depth of 0.5 and layers of
    // 0.0625 it stops after nine steps at 0.5625; the weight comes out as 1 and the position
    // before, at layer 0.5, is taken. The step limit bounds the loop where the map is as deep as
    // the last layer.
    return Lines({"vec2 ParallaxOcclusionMapping(sampler2D p_DepthMap, vec2 p_Uv, vec2 p_Displacement, float "
                  "p_Pivot){",
                  "  const int c_Layers = 16;",
                  "  float l_LayerDepth = 1.0 / float(c_Layers);",
                  "  float l_CurLayerDepth = 0.0;",
                  "  vec2 l_DeltaUv = p_Displacement / float(c_Layers);",
                  "  vec2 l_CurUv = p_Uv + (p_Pivot * p_Displacement);",
                  "  float l_Depth = texture(p_DepthMap, l_CurUv).r;",
                  "  float l_PrevDepth = l_Depth;",
                  "  int l_Steps = 0;",
                  "  while((l_CurLayerDepth <= l_Depth) && (l_Steps < c_Layers)){",
                  "    l_CurUv -= l_DeltaUv;",
                  "    l_PrevDepth = l_Depth;",
                  "    l_Depth = texture(p_DepthMap, l_CurUv).r;",
                  "    l_CurLayerDepth += l_LayerDepth;",
                  "    l_Steps++;",
                  "  }",
                  "  vec2 l_PrevUv = l_CurUv + l_DeltaUv;",
                  "  float l_AfterDepth = l_Depth - l_CurLayerDepth;",
                  "  float l_BeforeDepth = l_PrevDepth - l_CurLayerDepth + l_LayerDepth;",
                  "  float l_Weight = l_AfterDepth / (l_AfterDepth - l_BeforeDepth);",
                  "  return (l_PrevUv * l_Weight) + (l_CurUv * (1.0 - l_Weight));",
                  "}",
                  ""});
}

std::string TVelmoraGLSLFogFuncNode::ToString() const {
    // Emitted without a condition, because the fog node calls it in every variant; fog is switched
    // at run time by bit 0 of _FogMode. The result is the share of the surface colour that
    // remains: 1 is no fog. Linear fog from 100 to 500 leaves (500 - 200) / 400 = 0.75 at distance
    // 200, and needs an end different from the start. Exponential fog with density 0.001 leaves
    // about 0.61 at distance 500 and the squared form 0.78, which also serves when no mode bit is
    // set.
    return Lines({"#define GLI_FOG_ENABLED        1",
                  "#define GLI_FOG_MODE_LINEAR    2",
                  "#define GLI_FOG_MODE_EXP       4",
                  "#define GLI_FOG_MODE_EXP2      8",
                  "float computeFog(vec3 p_VertPos, vec3 p_EyePos){",
                  "  if((_FogMode & GLI_FOG_ENABLED) == 0){",
                  "    return 1.0;",
                  "  }",
                  "  float l_Dist = distance(p_VertPos, p_EyePos);",
                  "  float l_Fog;",
                  "  if((_FogMode & GLI_FOG_MODE_LINEAR) != 0){",
                  "    l_Fog = (_FogEnd - l_Dist) / (_FogEnd - _FogStart);",
                  "  }",
                  "  else if((_FogMode & GLI_FOG_MODE_EXP) != 0){",
                  "    l_Fog = exp(-l_Dist * _FogDensity);",
                  "  }",
                  "  else{",
                  "    l_Fog = exp(-(l_Dist * _FogDensity) * (l_Dist * _FogDensity));",
                  "  }",
                  "  return clamp(l_Fog, 0.0, 1.0);",
                  "}",
                  ""});
}

// --- main before the lights loop ----------------------------------------------------------------------

std::string TVelmoraGLSLClippingPlaneNode::ToString() const {
    // v_ClipDistance is declared under CLIPPINGPLANE, so the text must vanish without it. The
    // define merely compiles the test in; bit 0 of _Options decides per draw whether it applies,
    // and a negative distance then discards the fragment.
    if (!Has(*this, "FRAGMENTSHADER") || !Has(*this, "CLIPPINGPLANE"))
        return {};
    return Lines({"  const int c_ClipPlaneFlag = 0x01;",
                  "  if(((_Options & c_ClipPlaneFlag) == c_ClipPlaneFlag) && (" + Varying(*this, "v_ClipDistance") +
                      " < 0.0)){ discard; }"});
}

std::string TVelmoraGLSLSpecularColorNode::ToString() const {
    if (!Has(*this, "LIGHTING"))
        return {};
    // Gives the specular map a starting value to add to: the material's colour, or black, with
    // which the map alone decides. LOCALS.SpecularColor is a member of lit shaders only.
    return Lines({Has(*this, "USE_SPECULAR") ? "  LOCALS.SpecularColor = _Material[0]._Specular.rgb;"
                                             : "  LOCALS.SpecularColor = vec3(0.0);"});
}

std::string TVelmoraGLSLGetFragViewDirNode::ToString() const {
    // Points from the surface to the eye and has unit length, as the specular functions expect. It
    // is also needed without lighting, by the environment lookup, hence no condition.
    return Lines({"  LOCALS.FragViewDir = normalize(_EyePos.xyz - " + Varying(*this, "v_TransfVertPos") + ".xyz);"});
}

std::string TVelmoraGLSLTextureCoordsNode::ToString() const {
    if (!Has(*this, "USE_TEXTURE"))
        return {};
    // Repeated by the tiling of texture slot 0 and wrapped into 0..1.
    return Lines({"  LOCALS.TexCoord0 = " + Varying(*this, "v_TexCoord0") + ";",
                  "  vec2 l_Tiling0 = _Material[0]._Texture[0]._Tiling;",
                  "  LOCALS.TexCoord0 = vec2(mod(LOCALS.TexCoord0.x * l_Tiling0.x, 1.0), mod(LOCALS.TexCoord0.y * "
                  "l_Tiling0.y, 1.0));"});
}

std::string TVelmoraGLSLPOMApplyNode::ToString() const {
    if (!Has(*this, "POM"))
        return {};
    // Reads vars directly, so this form needs VARYING_STRUCTS. Putting the vector left of the
    // matrix multiplies by its transpose, which for a rotation turns the view direction back the
    // other way. The factor 0.2 limits how far the coordinates can shift. The normal set here is
    // replaced by the normal node that follows.
    if (!Has(*this, "DEPRECATED"))
        return Lines({"  LOCALS.Normal = vars.v_TBN[0];",
                      "  vec3 l_POMViewDir = LOCALS.FragViewDir.xyz * mat3(_ModelNormalMatrix);",
                      "  l_POMViewDir *= 0.2;",
                      "  LOCALS.TexCoord0 = ParallaxOcclusionMapping(_POMTexture, LOCALS.TexCoord0, "
                      "l_POMViewDir.xy, 0.0);",
                      ""});
    // The older form, kept as it was designed; nothing in the system defines both.
    return Lines({"  LOCALS.Normal = " + Varying(*this, "v_TBN_UT") + "[0];",
                  "  LOCALS.TexCoord0 = ParallaxOcclusionMapping(_POMTexture, LOCALS.TexCoord0, LOCALS.Normal, "
                  "LOCALS.FragViewDir);",
                  "  if((LOCALS.TexCoord0.x > 1.0) || (LOCALS.TexCoord0.y > 1.0) || (LOCALS.TexCoord0.x < 0.0) || "
                  "(LOCALS.TexCoord0.y < 0.0)){ discard; }",
                  ""});
}

std::string TVelmoraGLSLGetNormalNode::ToString() const {
    // Only a bumped normal replaces the interpolated one; a surface that cannot be bumped keeps it. The
    // interpolated normal is shorter than one between the vertices: shading wants it whole.
    if (NormalMapped(*this))
        return {};
    // The first column of v_TBN is used as the surface normal, here as in the bias of the shadow
    // test.
    return Lines({"  LOCALS.Normal = normalize(" + Varying(*this, "v_TBN") + "[0]);"});
}

std::string TVelmoraGLSLGetBumpNormalNode::ToString() const {
    if (!NormalMapped(*this))
        return {};
    // With POM on, LOCALS.TexCoord0 already holds the shifted coordinates, so normal and base
    // colour are read at the same spot.
    return Lines({"  LOCALS.Normal = CalcBumpedNormal(_NormalMapTexture, " + TexCoord0(*this) + ");"});
}

// --- the lights loop ----------------------------------------------------------------------------------

std::string TVelmoraGLSLGetLightShadingNode::ToString() const {
    // Works out the current light's diffuse share in Shading.x and its specular share in
    // Shading.y. GetLightDir goes first, because it fills LightDir, LightVec and the distance the
    // rest depends on. Model 1 takes the Phong highlight and 2 the Blinn-Phong one; other models
    // and a shininess of 1 or less get none. The last line scales both shares: 0.8 diffuse at
    // attenuation 0.5 and full falloff gives 0.4. SceneAttenuation collects the attenuation
    // without the spot falloff.
    return Lines({"    LOCALS.LightType = _Lights[i]._LightType;",
                  "    LOCALS.LightDist = GetLightDir(i, " + Varying(*this, "v_TransfVertPos") +
                      ", LOCALS.LightDir, LOCALS.LightVec);",
                  "    float l_Falloff = 1.0;",
                  "    if(LOCALS.LightType == 2){",
                  "      l_Falloff = computeSpotFalloff(LOCALS.LightDir, LOCALS.LightVec);",
                  "    }",
                  "    if(LOCALS.LightType == 0){",
                  "      LOCALS.Attenuation = 1.0;",
                  "    }",
                  "    else{",
                  "      LOCALS.Attenuation = getAttenuation(i, LOCALS.LightDist, LOCALS.LightVec);",
                  "    }",
                  "    LOCALS.SceneAttenuation += LOCALS.Attenuation;",
                  "    LOCALS.Shading.x = lightComputeDiffuse(LOCALS.Normal, LOCALS.LightDir.xyz);",
                  "    if(_Material[0]._Shininess <= 1.0){",
                  "      LOCALS.Shading.y = 0.0;",
                  "    }",
                  "    else if(_ShadingModel == 1){",
                  "      LOCALS.Shading.y = lightComputeSpecularPhong(LOCALS.Normal, LOCALS.FragViewDir, "
                  "LOCALS.LightDir.xyz, _Material[0]._Shininess);",
                  "    }",
                  "    else if(_ShadingModel == 2){",
                  "      LOCALS.Shading.y = lightComputeSpecular(LOCALS.Normal, LOCALS.FragViewDir, "
                  "LOCALS.LightDir.xyz, _Material[0]._Shininess);",
                  "    }",
                  "    else{",
                  "      LOCALS.Shading.y = 0.0;",
                  "    }",
                  "    LOCALS.Shading *= (LOCALS.Attenuation * l_Falloff);"});
}

std::string TVelmoraGLSLLightingSumNode::ToString() const {
    std::string text;
    // Ambient light is added as it is, independent of the surface's angle and of the distance; the
    // diffuse part is scaled by the share just computed.
    Lines(text, {"    LOCALS.Ambient += _Lights[i]._Ambient.rgb;",
                 "    LOCALS.Diffuse += _Lights[i]._Diffuse.rgb * LOCALS.Shading.x;"});
    // Without USE_SPECULAR the sum is left at its initial value, so Shading.y has no effect on the
    // colour.
    if (Has(*this, "USE_SPECULAR"))
        Lines(text, {"    LOCALS.Specular += _Lights[i]._Specular.rgb * LOCALS.Shading.y;"});
    Lines(text, {""});
    return text;
}

std::string TVelmoraGLSLAddShadowNode::ToString() const {
    // Tests the same defines as the declaration of LOCALS.ShadowSum; with a looser test the text
    // would write to a member that does not exist.
    if (!Has(*this, "LIGHTING") || !Has(*this, "SHADOW"))
        return {};
    // Every light is tested against shadow map 0.
    if (Has(*this, "SHADOWMAPPING"))
        return Lines({"    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], "
                      "LOCALS.LightDir);"});
    // The variance form takes no light direction, because it works without the slope-dependent
    // bias.
    if (Has(*this, "VARIANCESHADOWMAPPING"))
        return Lines(
            {"    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0]);"});
    return {};
}

std::string TVelmoraGLSLAddFaketracingShadowNode::ToString() const {
    return {};
}

// --- surface stage ------------------------------------------------------------------------------------

std::string TVelmoraGLSLGetBaseColorNode::ToString() const {
    // The cases are tried from the special to the general: bump, atlas, lit, unlit. Lit surfaces
    // only fill LOCALS.BaseColor, which the merged colour node multiplies with the light later on.
    // Unlit ones write the output at once, since both the merging and the output node are empty
    // without LIGHTING.
    const bool vs = Has(*this, "VARYING_STRUCTS");
    const bool texture = Textured0(*this);
    const bool vertexColor = Has(*this, "USE_VERTEXCOLOR");
    const std::string color0 = Varying(*this, "v_Color0");
    const std::string out = Out(*this);
    // A lit bump-mapped surface reads its base texture through the bump sum; without that texture it takes
    // its colour as an unbumped one would.
    if (Has(*this, "BUMP") && Has(*this, "LIGHTING") && texture && !vertexColor)
        return Lines({"  LOCALS.BaseColor = BumpSum(_Texture0, LOCALS.TexCoord0, LOCALS.Normal);",
                      "  LOCALS.Alpha = LOCALS.BaseColor.a;"});
    if (Has(*this, "USE_TEXTURE_ATLAS")) {
        std::string text;
        // A point sprite has no coordinates of its own across its area, so gl_PointCoord, running
        // from 0 to 1 over the sprite, picks the spot inside the cell. Otherwise the position is
        // worked out beforehand and the third argument is zero.
        if (Has(*this, "USE_POINTSPRITE"))
            Lines(text, {"  if(!GetTextureAtlasColor(_Texture0, LOCALS.TexCoord0, gl_PointCoord, _TextureSize, "
                         "LOCALS.BaseColor)){"});
        else
            Lines(text, {"  vec2 l_OfsTexCoord0 = (LOCALS.TexCoord0 / _TextureSize) + _TextureOfs;",
                         "  if(!GetTextureAtlasColor(_Texture0, l_OfsTexCoord0, vec2(0.0, 0.0), _TextureSize, "
                         "LOCALS.BaseColor)){"});
        // The first two lines belong to the if opened above and discard a nearly transparent
        // texel. The output is written here for the unlit case; on a lit surface the output node
        // overwrites it.
        Lines(text, {"    discard;", "  }", "  " + out + " = LOCALS.BaseColor;", "  LOCALS.Alpha = LOCALS.BaseColor.a;"});
        return text;
    }
    if (Has(*this, "LIGHTING")) {
        if (texture && vertexColor)
            return Lines({"  LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0) * " + color0 + ";",
                          "  LOCALS.Alpha = LOCALS.BaseColor.a * " + color0 + ".a;"});
        // The alpha is kept apart from the colour, because the lighting rebuilds the colour from
        // its rgb parts alone and the output node needs the alpha afterwards.
        if (texture)
            return Lines({"  LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0);", "  LOCALS.Alpha = LOCALS.BaseColor.a;"});
        if (vertexColor)
            return Lines({"  LOCALS.BaseColor = " + color0 + ";", "  LOCALS.Alpha = " + color0 + ".a;"});
        return Lines({"  LOCALS.BaseColor = _Material[0]._Diffuse;", "  LOCALS.Alpha = _Material[0]._Diffuse.a;"});
    }
    // Unlit: the colour goes straight to the output and the alpha carries the opacity.
    std::string target = out;
    // The material's diffuse colour is the fallback when neither a texture nor vertex colours are
    // in use.
    std::string source = "_Material[0]._Diffuse";
    if (texture && vertexColor) {
        target = vs ? "o_Albedo" : "gl_FragColor";
        source = "tex2D(_Texture0, LOCALS.TexCoord0) * " + color0;
    } else if (texture) {
        source = "tex2D(_Texture0, LOCALS.TexCoord0)";
    } else if (vertexColor) {
        target = vs ? "o_Albedo" : "gl_FragColor";
        source = color0;
    }
    // The factor _Features.x goes into LOCALS.Alpha and not into the colour's own alpha: a texel
    // alpha of 0.5 with a factor of 0.5 leaves 0.25 there for the transparency node. Lit surfaces
    // get the same factor in the output node instead.
    return Lines({"  " + target + " = " + source + ";", "  LOCALS.Alpha = " + target + ".a * _Material[0]._Features.x;"});
}

std::string TVelmoraGLSLSpecularMapNode::ToString() const {
    // The specular colour exists only on a lit surface, and the map is read at the surface's coordinates.
    if (!Has(*this, "SPECULARMAP") || !Has(*this, "LIGHTING") || !Has(*this, "USE_TEXTURE"))
        return {};
    // Adds to the starting value set before the lights loop. It has to run ahead of the merged
    // colour node, which multiplies the summed highlights by the result.
    return Lines({"  LOCALS.SpecularColor += tex2D(_SpecularMapTexture, LOCALS.TexCoord0).rgb;"});
}

namespace {

// Where a pass's picture is blended in: a lit surface's base colour, which the lighting shades next; an unlit
// surface's colour, which is already its output.
std::string PassTarget(const TVelmoraNodeEntity &node) {
    return Has(node, "LIGHTING") ? "LOCALS.BaseColor" : Out(node);
}

} // namespace

std::string TVelmoraGLSLAddEnvironmentNode::ToString() const {
    if (!Has(*this, "ENVIRONMENT"))
        return {};
    // Both lookups need the vector running from the eye to the surface, hence the negated view
    // direction. The ratio 1 / 1.52 is about 0.66, and below 1 refract always finds a direction. A
    // power of 0 skips the texture read, and 1 replaces the colour. With both at 0.5 the surface
    // keeps 0.25, refraction gets 0.25 and reflection 0.5, because the later blend covers the
    // earlier one.
    const std::string target = PassTarget(*this);
    // Air to glass; refraction is blended before reflection.
    return Lines({"  vec3 l_InvFragViewDir = -normalize(LOCALS.FragViewDir.xyz);",
                  "  if(_PassData[0]._RefractionPower > 0.0){",
                  "    float l_RefrRatio = 1.0 / 1.52;",
                  "    vec3 l_RefrViewDir = refract(l_InvFragViewDir, normalize(LOCALS.Normal), l_RefrRatio);",
                  "    vec4 l_EnvTex = texCube(_EnvironmentTexture, l_RefrViewDir);",
                  "    " + target + ".rgb = mix(" + target + ".rgb, l_EnvTex.rgb, _PassData[0]._RefractionPower);",
                  "  }",
                  "  if(_PassData[0]._ReflectionPower > 0.0){",
                  "    vec3 l_ReflViewDir = reflect(l_InvFragViewDir, normalize(LOCALS.Normal));",
                  "    vec4 l_EnvTex = texCube(_EnvironmentTexture, l_ReflViewDir);",
                  "    " + target + ".rgb = mix(" + target + ".rgb, l_EnvTex.rgb, _PassData[0]._ReflectionPower);",
                  "  }"});
}

std::string TVelmoraGLSLAddReflectionNode::ToString() const {
    if (!Has(*this, "REFLECTION"))
        return {};
    // v_ReflProjTextureCoords exists only under REFLECTION, the define tested above. The
    // projective read divides by w for each fragment, which keeps the picture free of distortion
    // across a tilted surface; dividing at the vertices would not.
    const std::string target = PassTarget(*this);
    return Lines({"  if(_PassData[0]._ReflectionPower > 0.0){",
                  "    vec4 l_ReflTex = tex2DProj(_ReflectionTexture, " + Varying(*this, "v_ReflProjTextureCoords") + ");",
                  "    " + target + ".rgb = mix(" + target + ".rgb, l_ReflTex.rgb, _PassData[0]._ReflectionPower);",
                  "  }"});
}

std::string TVelmoraGLSLAddRefractionNode::ToString() const {
    if (!Has(*this, "REFRACTION"))
        return {};
    // Uses the same power as the environment's refraction, so with both defines on the two
    // pictures are blended one after the other.
    const std::string target = PassTarget(*this);
    // The scene beyond the surface, drawn through the same camera: read where this fragment lies on screen.
    return Lines({"  if(_PassData[0]._RefractionPower > 0.0){",
                  "    vec4 l_RefrTex = tex2DProj(_RefractionTexture, _PassData[0]._RefractTextureMatrix * " +
                      Varying(*this, "v_WorldViewProjVertPos") + ");",
                  "    " + target + ".rgb = mix(" + target + ".rgb, l_RefrTex.rgb, _PassData[0]._RefractionPower);",
                  "  }"});
}

std::string TVelmoraGLSLMergedColorOutputNode::ToString() const {
    if (!Has(*this, "LIGHTING"))
        return {};
    std::string text;
    // Done before the sum, so the map colours the highlight alone and leaves the ambient and
    // diffuse parts as they are.
    if (Has(*this, "SPECULARMAP"))
        Lines(text, {"  LOCALS.Specular *= LOCALS.SpecularColor;"});
    // The material's colours weigh the light sums, and the base colour multiplies the total,
    // emissive part included. The attenuation of the lights is added up and clamped: two lights at
    // 0.7 make 1.4 and count as 1, while a single one at 0.7 dims the total to 0.7. When the loop
    // finds a light count of 0, the factor is 0 and the colour is black.
    Lines(text, {"  LOCALS.SumColor = ",
                 "    (_Material[0]._Emissive.rgb + ",
                 "    (_Material[0]._Ambient.rgb * LOCALS.Ambient) + ",
                 "    (_Material[0]._Diffuse.rgb * LOCALS.Diffuse) + ",
                 "    (_Material[0]._Specular.rgb * LOCALS.Specular));",
                 "  LOCALS.SumColor = clamp(LOCALS.SceneAttenuation, 0.0, 1.0) * (LOCALS.SumColor * "
                 "LOCALS.BaseColor.rgb);"});
    // The loop adds one shadow result per light, so the sum can pass 1 and is clamped. A single
    // shadowed light under plain shadow mapping contributes 0.5 and halves the colour.
    if (Has(*this, "SHADOW"))
        Lines(text, {"  LOCALS.ShadowSum = clamp(LOCALS.ShadowSum, 0.0, 1.0);", "  LOCALS.SumColor *= LOCALS.ShadowSum;"});
    return text;
}

std::string TVelmoraGLSLFragColorOutputNode::ToString() const {
    if (!Has(*this, "LIGHTING"))
        return {};
    // The alpha is scaled before the output is composed, so the colour's fourth component and
    // LOCALS.Alpha agree. The unlit branch has applied the factor already, and the LIGHTING test
    // keeps it from counting twice.
    return Lines({"  LOCALS.Alpha *= _Material[0]._Features.x;", "  " + Out(*this) + " = vec4(LOCALS.SumColor, LOCALS.Alpha);"});
}

std::string TVelmoraGLSLColorClipNode::ToString() const {
    if (!Has(*this, "USE_COLORCLIP"))
        return {};
    // Compares the finished colour, lighting included but before fog, with the key colour in
    // _Clipping.rgb; _Clipping.a is the tolerance. With key (1, 0, 1) and tolerance 0.1, the
    // colour (0.95, 0.05, 0.98) is discarded, since the three channels are all within range. A
    // tolerance of 0 discards nothing, as the comparison is strict.
    const std::string out = Out(*this);
    return Lines({"  if( (abs(" + out + ".r - _Material[0]._Clipping.r) < _Material[0]._Clipping.a) &&",
                  "    (abs(" + out + ".g - _Material[0]._Clipping.g) < _Material[0]._Clipping.a) &&",
                  "    (abs(" + out + ".b - _Material[0]._Clipping.b) < _Material[0]._Clipping.a) ) discard;"});
}

std::string TVelmoraGLSLFogApplyNode::ToString() const {
    // A remaining share of 0.75 mixes in a quarter of the fog colour, and 1 leaves the output as
    // it was. The mix covers the alpha too, so an opaque fog colour pulls the output's alpha
    // towards 1; the transparency node that follows works from LOCALS.Alpha, which fog does not
    // touch.
    if (Has(*this, "VARYING_STRUCTS"))
        return Lines({"  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(vars.v_TransfVertPos.xyz, _EyePos.xyz));"});
    return Lines(
        {"  gl_FragColor = mix(gl_FragColor, _FogColor, 1.0 - computeFog(v_TransfVertPos.xyz, _EyePos.xyz));"});
}

// Fills the remaining render targets, none of which exists under DEPRECATED. Bit 1 of _Options
// tells at run time whether this is the translucent pass. There, fragments with an alpha below
// 0.003 are discarded and the others write a weighted colour; otherwise the colour stays as fog
// left it and o_Alpha is 1. The text reads vars directly and so needs VARYING_STRUCTS.
std::string TVelmoraGLSLWeightedBlendedOITNode::ToString() const {
    if (Has(*this, "DEPRECATED"))
        return {};
    // The outputs o_Components, o_Ambient, o_Emissive and o_Specular are declared under DEFERRED,
    // so their assignments must depend on the same define.
    const bool deferred = Has(*this, "DEFERRED");
    // Example for the weight at the end: at a distance ratio of 1 the depth factor is about 0.03,
    // at 0.1 about 273, and it is held between 0.01 and 3000. For colours up to 1 the other factor
    // is the alpha itself; a colour of 2 with alpha 0.3 raises it to 0.6. The colour is multiplied
    // by its alpha before weighting, and the same weight goes into the fourth component, so that
    // dividing the accumulated sum by it gives the average colour.
    std::string text;
    // c_IsTranslucent is declared here once for both tests of the flag, so the second block cannot
    // be used without this one.
    Lines(text, {"  const int c_IsTranslucent = 0x02;",
                 "  if((_Options & c_IsTranslucent) == c_IsTranslucent){",
                 "    if(LOCALS.Alpha >= 0.003){",
                 deferred ? "      o_Position = vec4(vars.v_TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);"
                          : "      o_Position = vec4(vars.v_TransfVertPos.xyz, gl_FragCoord.z);",
                 "      o_Normals = LOCALS.Normal.xyz;",
                 "    }",
                 "    else{",
                 "      discard;",
                 "    }",
                 "  }"});
    if (deferred) {
        Lines(text, {"  o_Ambient = _Material[0]._Ambient.rgb;", "  o_Emissive = _Material[0]._Emissive.rgb;",
                     "  o_Specular = _Material[0]._Specular.rgb;", ""});
        // The atlas case hands on the tiled coordinates from LOCALS, the other the varying as the
        // vertex stage gave it, which is there without texturing too.
        if (Has(*this, "USE_TEXTURE_ATLAS"))
            Lines(text, {"  o_Components = vec4(LOCALS.TexCoord0.x, LOCALS.TexCoord0.y, 1.0, 1.0);"});
        else
            Lines(text, {"  o_Components = vec4(" + Varying(*this, "v_TexCoord0") + ".x, " +
                         Varying(*this, "v_TexCoord0") + ".y, 1.0, 1.0);"});
    }
    // The weight of weighted blended transparency: the brighter and nearer, the heavier.
    Lines(text, {"  if((_Options & c_IsTranslucent) == c_IsTranslucent){",
                 "    vec4 l_WBOITColor = o_Albedo;",
                 "    float l_FragVertDist = abs(vars.v_WorldViewProjVertPos.z / _EyePos.z);",
                 "    float l_FragDist = clamp(0.03 / (1e-5 + pow(l_FragVertDist, 4.0)), 1e-2, 3e3);",
                 "    float l_Weight = max(min(1.0, max(max(l_WBOITColor.r, l_WBOITColor.g), l_WBOITColor.b) * "
                 "LOCALS.Alpha), LOCALS.Alpha) * l_FragDist;",
                 "    o_Albedo = vec4(l_WBOITColor.rgb * LOCALS.Alpha, LOCALS.Alpha) * l_Weight;",
                 "    o_Alpha = LOCALS.Alpha;",
                 "  }",
                 "  else{",
                 "    o_Position = vec4(vars.v_TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);",
                 "    o_Normals = LOCALS.Normal.xyz;",
                 "    o_Alpha = 1.0;",
                 "  }",
                 ""});
    return text;
}

} // namespace velmora
