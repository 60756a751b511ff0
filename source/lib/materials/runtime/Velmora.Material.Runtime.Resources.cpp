// The designer's default shader pair, shown for a new project: the vertex shader passes colour and first
// texture coordinate on and transforms the position; the pixel shader paints the clip-space position.
// GLSL 1.10 without a #version line, so it needs a compatibility-profile context.
#include "lib/materials/runtime/Velmora.Material.Runtime.h"

namespace velmora {

const char *DefaultRuntimeVertexShader() {
    return "uniform mat4 _ModelViewProjMatrix;\n"
           "\n"
           "attribute vec3 a_Position;\n"
           "attribute vec3 a_Normal;\n"
           "attribute vec4 a_Color;\n"
           "attribute vec2 a_TexCoord0;\n"
           "attribute vec3 a_Binormal;\n"
           "attribute vec3 a_Tangent;\n"
           "\n"
           "varying vec4 v_VertexPosition;\n"
           "varying vec4 v_VertexColor;\n"
           "varying vec2 v_TextureCoord;\n"
           "\n"
           "void main( void ){\n"
           "   v_VertexColor = a_Color;\n"
           "   v_TextureCoord = a_TexCoord0;\n"
           "   v_VertexPosition = _ModelViewProjMatrix * vec4(a_Position, 1.0);\n"
           "\n"
           "   gl_Position = v_VertexPosition;\n"
           "\n"
           "}\n";
}

const char *DefaultRuntimePixelShader() {
    return "varying vec4 v_VertexPosition;\n"
           "varying vec4 v_VertexColor;\n"
           "varying vec2 v_TextureCoord;\n"
           "\n"
           "void main(){\n"
           "  gl_FragColor = vec4(v_VertexPosition.x, v_VertexPosition.y, v_VertexPosition.z, 1.0);\n"
           "}\n";
}

} // namespace velmora
