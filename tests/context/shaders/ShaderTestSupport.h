// Shaders and materials for the shader and drawing tests: GLSL pairs made into platform shaders, a
// material that sets them, and an offscreen texture context to draw into.
#pragma once

#include "context/TestContext.h"
#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.Texturing.h"
#include "support/GLTest.h"

#include <memory>
#include <string>
#include <vector>

namespace velmora::test {

inline sys::TBytes Code(const std::string &text) {
    sys::TBytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

inline std::unique_ptr<fmx::TContextShader>
MakeShader(fmx::TContextShaderKind kind, const std::string &glsl,
           std::vector<fmx::TContextShaderVariable> variables = {}) {
    auto shader = std::make_unique<fmx::TContextShader>("test", kind);
    shader->AddSource(
        fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, Code(glsl), std::move(variables)));
    return shader;
}

// Sets its shader pair and the model-view-projection matrix as "MVP".
class TPairMaterial : public fmx::TMaterial {
public:
    TPairMaterial(fmx::TContextShader *vs, fmx::TContextShader *ps) : FVS(vs), FPS(ps) {
        ModelViewProjectionName = "MVP";
    }
    int Applied = 0;
    int Resets = 0;

protected:
    void DoApply(fmx::TContext3D &context) override {
        ++Applied;
        context.SetShaders(FVS, FPS);
    }
    void DoReset(fmx::TContext3D &) override { ++Resets; }

private:
    fmx::TContextShader *FVS;
    fmx::TContextShader *FPS;
};

class TPairMaterialSource : public fmx::TMaterialSource {
public:
    TPairMaterialSource(fmx::TContextShader *vs, fmx::TContextShader *ps)
        : fmx::TMaterialSource(nullptr), FVS(vs), FPS(ps) {}

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override {
        return std::make_unique<TPairMaterial>(FVS, FPS);
    }

private:
    fmx::TContextShader *FVS;
    fmx::TContextShader *FPS;
};

// The default position-and-colour pair: MVP transforms a_Position, the fragment is _Color.
inline const char *PlainVertexShader() {
    return "#version 430\n"
           "in vec3 a_Position;\n"
           "uniform mat4 _MVP;\n"
           "void main() { gl_Position = _MVP * vec4(a_Position, 1.0); }\n";
}

inline const char *PlainFragmentShader() {
    return "#version 430\n"
           "uniform vec4 _Color;\n"
           "out vec4 fragColor;\n"
           "void main() { fragColor = _Color; }\n";
}

} // namespace velmora::test
