// The vertex stage of the default material: its tree, its statements and the texture-sampling helpers that
// the fragment stage shares.
#include "lib/materials/Velmora.Material.Default.GLSL.Text.h"
#include "lib/materials/Velmora.Material.Default.GLSL.h"

namespace velmora {

using glsltext::Has;
using glsltext::Lines;
using glsltext::Varying;

void TVelmoraGLSLVertexShader::DoSetupDefaultNodes() {
    DoSetupSharedNodes();
    auto *localsStruct = Globals->Types->New<TVelmoraGLSLVertexShaderLocalsStructNode>();
    Globals->Attributes->New<TVelmoraGLSLAttributesNode>();
    Globals->Varying->New<TVelmoraGLSLInOutNode>(TVelmoraGLSLInOutMode::VaryingOut);
    Globals->Functions->New<TVelmoraGLSLTransformFuncsNode>();
    Globals->Functions->New<TVelmoraGLSLGetTextureFuncsNode>();
    Globals->Functions->New<TVelmoraVertexShaderFuncNode>();

    EntryPoint = SourceCode->New<TVelmoraGLSLMainNode>();
    EntryPoint->New<TVelmoraGLSLVertexShaderLocalsNode>()->Struct = localsStruct;
    EntryPoint->New<TVelmoraGLSLMatricesOutNode>();
    EntryPoint->New<TVelmoraGLSLGetVertexPositionNode>();
    EntryPoint->New<TVelmoraGLSLDisplacementMappingGetNode>();
    EntryPoint->New<TVelmoraGLSLDisplacementMappingApplyNode>();
    EntryPoint->New<TVelmoraGLSLClippingPlaneGetNode>();
    EntryPoint->New<TVelmoraGLSLVertexShaderOutputNode>();
    EntryPoint->New<TVelmoraGLSLAdjustPointSizeNode>();
    SurfaceShader = EntryPoint->New<TVelmoraSurfaceShaderNode>();
    SurfaceShader->New<TVelmoraGLSLVertexShaderExec>();
    SurfaceShader->New<TVelmoraGLSLVertexPositionOutputNode>();
}

TVelmoraShaderFuncNode *TVelmoraGLSLVertexShader::UserFunction() const {
    return Globals ? Globals->Functions->FindNode<TVelmoraVertexShaderFuncNode>("", false) : nullptr;
}

// --- library ------------------------------------------------------------------------------------------

std::string TVelmoraGLSLTransformFuncsNode::ToString() const {
    // Positions take the per-instance model matrix, and so do normals: an instance turned or stretched
    // otherwise than the draw's own is lit by its own orientation. The first instance is the draw's own
    // place, whose normal matrix the block brings ready; any other turns normals by the inverse transpose
    // of its own matrix, which keeps them perpendicular also under a scale that differs per axis.
    // The position is invariant and taken through one matrix at a time, which leaves the compiler no product
    // of matrices to reorder: a layered material's pass computes it by the same steps, and its layers are
    // drawn where their depth equals the pass's, to the last bit.
    return Lines({"invariant gl_Position;",
                  "",
                  "vec4 TransformModel(vec4 p_Position){",
                  "  return a_ModelMatrix * p_Position;",
                  "}",
                  "",
                  "vec4 TransformModelViewProjection(vec4 p_Position){",
                  "  return _ProjectionMatrix * (_ViewMatrix * (a_ModelMatrix * p_Position));",
                  "}",
                  "",
                  "mat3 InstanceNormalMatrix(){",
                  "  return (gl_InstanceID == 0) ? mat3(_ModelNormalMatrix) : transpose(inverse(mat3(a_ModelMatrix)));",
                  "}",
                  "",
                  "vec3 TransformModelNormal(vec3 p_Normal){",
                  "  return normalize(InstanceNormalMatrix() * p_Normal);",
                  "}",
                  ""});
}

std::string TVelmoraGLSLGetTextureFuncsNode::ToString() const {
    // Reflection, refraction and environment sample through these helpers too, so they need them even on a
    // material that does not texture its surface.
    if (!Has(*this, "USE_TEXTURE") && !Has(*this, "DISPLACEMENT") && !Has(*this, "REFLECTION") &&
        !Has(*this, "REFRACTION") && !Has(*this, "ENVIRONMENT"))
        return {};
    // The older forms sample through the old built-ins and have no 3D helper.
    const bool old = Has(*this, "DEPRECATED");
    std::string text;
    auto helper = [&text](const char *name, const char *sampler, const char *coords, const char *call) {
        Lines(text, {std::string("vec4 ") + name + "(" + sampler + " p_Sampler, " + coords + " p_TexCoord){",
                     std::string("  return ") + call + "(p_Sampler, p_TexCoord);", "}", ""});
    };
    helper("tex2D", "sampler2D", "vec2", old ? "texture2D" : "texture");
    helper("tex2DProj", "sampler2D", "vec4", old ? "texture2DProj" : "textureProj");
    if (!old)
        helper("tex3d", "sampler3D", "vec3", "texture");
    helper("texCube", "samplerCube", "vec3", "texture");
    if (Has(*this, "PACKED_NORMAL"))
        Lines(text, {"vec3 Texture_GetNormal(sampler2D normalMap, vec2 texCoord){",
                     "  return Common_UnpackNormal(tex2D(normalMap, texCoord).rgb);",
                     "}",
                     "",
                     "vec4 Texture_GetColor(sampler2D colorMap, vec2 texCoord){",
                     "  return tex2D(colorMap, texCoord);",
                     "}",
                     ""});
    return text;
}

// --- statements of main -------------------------------------------------------------------------------

std::string TVelmoraGLSLMatricesOutNode::ToString() const {
    if (!Has(*this, "VERTEXSHADER"))
        return {};
    return Has(*this, "SHADOW") ? Lines({"", ""}) : Lines({""});
}

std::string TVelmoraGLSLGetVertexPositionNode::ToString() const {
    return Lines({"  LOCALS.Position = vec4(a_Position, 1.0);"});
}

std::string TVelmoraGLSLDisplacementMappingGetNode::ToString() const {
    if (!Has(*this, "DISPLACEMENT"))
        return {};
    return Lines({"  LOCALS.Displace = vec4(tex2D(_DisplacementMapTexture, a_TexCoord0.xy).rgb, 0.0);",
                  "  LOCALS.Displace = _Material[0]._Displacement.w * (vec4(a_Normal, 0.0) * LOCALS.Displace * "
                  "vec4(_Material[0]._Displacement.xyz, 0.0));"});
}

std::string TVelmoraGLSLDisplacementMappingApplyNode::ToString() const {
    if (!Has(*this, "DISPLACEMENT"))
        return {};
    return Lines({"  LOCALS.Position += LOCALS.Displace;", ""});
}

std::string TVelmoraGLSLClippingPlaneGetNode::ToString() const {
    if (!Has(*this, "CLIPPINGPLANE"))
        return {};
    return Lines({"  LOCALS.ClippingPlane = _ClippingPlane;"});
}

std::string TVelmoraGLSLVertexShaderOutputNode::ToString() const {
    const bool vs = Has(*this, "VARYING_STRUCTS");
    std::string text;
    Lines(text, {"  LOCALS.TransfVertexPos = TransformModel(LOCALS.Position);",
                 "  LOCALS.TransfVertexPos.xyz = (LOCALS.TransfVertexPos.xyz / LOCALS.TransfVertexPos.w);"});
    if (!vs)
        Lines(text, {"  v_ViewDir = _ViewDir;"});
    Lines(text, {"  LOCALS.WorldViewProjVertPos = TransformModelViewProjection(LOCALS.Position);",
                 "  LOCALS.TexCoord0 = a_TexCoord0;", "  LOCALS.Color0 = a_Color;"});
    if (Has(*this, "POM") || Has(*this, "NORMALMAP")) {
        // The basis a normal map tilts the normal in goes through the normal matrix, unnormalised: the
        // map's normal, a mix of the three columns, then turns exactly as the object-space normal it
        // stands for, perpendicular to the surface also when the model stretches one axis more than the
        // others. A uniform scale changes only the columns' common length, which the shading normalises.
        Lines(text, {"  LOCALS.Normal = InstanceNormalMatrix() * a_Normal;"});
        // Without the varying struct the parallax form keeps the tangent in a local of its own.
        if (Has(*this, "POM") && !vs)
            Lines(text, {"  vec3 T = InstanceNormalMatrix() * a_Tangent;"});
        else
            Lines(text, {"  LOCALS.Tangent = InstanceNormalMatrix() * a_Tangent;"});
        Lines(text, {"  LOCALS.Binormal = cross(a_Normal, a_Tangent).xyz;",
                     "  LOCALS.Binormal = InstanceNormalMatrix() * LOCALS.Binormal;", ""});
    } else {
        Lines(text, {"  LOCALS.Normal = TransformModelNormal(a_Normal).xyz;",
                     "  LOCALS.Tangent = TransformModelNormal(a_Tangent).xyz;",
                     "  LOCALS.Binormal = cross(a_Normal, a_Tangent).xyz;",
                     "  LOCALS.Binormal = TransformModelNormal(LOCALS.Binormal).xyz;", ""});
    }
    // The mirror's picture is read where this instance lies, as its positions are.
    if (Has(*this, "REFLECTION"))
        Lines(text, {"  " + Varying(*this, "v_ReflProjTextureCoords") +
                     " = (_PassData[0]._ReflectTextureMatrix * a_ModelMatrix) * LOCALS.Position;"});
    return text;
}

std::string TVelmoraGLSLAdjustPointSizeNode::ToString() const {
    if (!Has(*this, "USE_POINTSPRITE"))
        return {};
    // The sprite's size travels in the binormal attribute's x.
    return Lines({"  const float SIZE_MULTIPLIER = 2.0;",
                  "  float l_SpriteDist = (LOCALS.WorldViewProjVertPos.w == 0.0) ? 0.00001 : "
                  "LOCALS.WorldViewProjVertPos.w;",
                  "  float l_Aspect = _ViewSize.x / _ViewSize.y;",
                  "  gl_PointSize = ((a_Binormal.x * SIZE_MULTIPLIER * l_Aspect) / l_SpriteDist) * l_Aspect;",
                  ""});
}

std::string TVelmoraGLSLVertexPositionOutputNode::ToString() const {
    const bool vs = Has(*this, "VARYING_STRUCTS");
    const std::string v = vs ? "vars." : "";
    std::string text;
    if (Has(*this, "CLIPPINGPLANE"))
        Lines(text, {"  " + v + "v_ClipDistance = dot(vec4(LOCALS.TransfVertexPos.xyz, 1.0), LOCALS.ClippingPlane);"});
    const std::string tangent = (!vs && Has(*this, "POM")) ? "T" : "LOCALS.Tangent";
    Lines(text, {"  " + v + "v_TBN = mat3(LOCALS.Normal, LOCALS.Binormal, " + tangent + ");",
                 "  " + v + "v_TBN_UT = mat3(a_Tangent, cross(a_Normal, a_Tangent), a_Normal);", "",
                 "  " + v + "v_VertPos = LOCALS.Position;",
                 "  " + v + "v_TransfVertPos = LOCALS.TransfVertexPos.xyz;",
                 "  " + v + "v_WorldViewProjVertPos = LOCALS.WorldViewProjVertPos;", "",
                 "  " + v + "v_TexCoord0 = LOCALS.TexCoord0;", "  " + v + "v_Color0 = LOCALS.Color0;", "",
                 "  gl_Position = LOCALS.WorldViewProjVertPos;"});
    return text;
}

} // namespace velmora
