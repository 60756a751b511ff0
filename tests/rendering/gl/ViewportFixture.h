// What the viewport tests on real GL share: a box that draws one flat quad in a colour (dropping what lies
// behind the context's clip plane 0), a viewport with a camera at (0, 0, -10) and the read-back of render
// target textures.
#pragma once

#include "context/shaders/ShaderTestSupport.h"
#include "lib/rendering/Velmora.Viewport.h"

#include <functional>
#include <memory>
#include <vector>

namespace velmora::test {

using K = fmx::TContextShaderKind;
namespace kind = fmx::shadervariablekind;


// The world position's distance to the context's clip plane 0 (0 while it is off) goes to the fragment,
// which drops what lies behind the plane.
inline const char *kVertex = "#version 430\n"
                             "in vec3 a_Position;\n"
                             "uniform mat4 _MVP;\n"
                             "uniform mat4 _Model;\n"
                             "uniform vec4 _Clip;\n"
                             "out float v_Clip;\n"
                             "void main() {\n"
                             "    v_Clip = dot(_Model * vec4(a_Position, 1.0), _Clip);\n"
                             "    gl_Position = _MVP * vec4(a_Position, 1.0);\n"
                             "}\n";
inline const char *kFragment = "#version 430\n"
                               "uniform vec4 _Color;\n"
                               "in float v_Clip;\n"
                               "layout(location = 0) out vec4 o0;\n"
                               "layout(location = 1) out vec4 o1;\n"
                               "void main() {\n"
                               "    if (v_Clip < 0.0) discard;\n"
                               "    // opaque: the colour; translucent: weighted colour and coverage\n"
                               "    o0 = vec4(_Color.rgb * _Color.a, _Color.a);\n"
                               "    o1 = vec4(_Color.a);\n"
                               "}\n";

struct TShaders {
    std::unique_ptr<fmx::TContextShader> VS =
        MakeShader(K::VertexShader, kVertex,
                   {{"MVP", kind::Matrix, 0, 1}, {"Model", kind::Matrix, 0, 1}, {"Clip", kind::Vector, 0, 1}});
    std::unique_ptr<fmx::TContextShader> PS =
        MakeShader(K::PixelShader, kFragment, {{"Color", kind::Vector, 0, 1}});
};

class TColorMaterial : public TPairMaterial {
public:
    TColorMaterial(TShaders &s, fmx::TVector3D color) : TPairMaterial(s.VS.get(), s.PS.get()), Color(color) {}
    fmx::TVector3D Color;

protected:
    void DoApply(fmx::TContext3D &context) override {
        TPairMaterial::DoApply(context);
        context.SetShaderVariable("MVP", context.CurrentModelViewProjectionMatrix());
        context.SetShaderVariable("Model", context.CurrentMatrix());
        fmx::TVector3D clip(0, 0, 0, 0);
        if (auto *gl = dynamic_cast<TCustomContextOpenGL *>(&context); gl && gl->GetClippingPlane(0).Enabled)
            clip = gl->GetClippingPlane(0).Plane.AsVector3D();
        context.SetShaderVariable("Clip", std::vector<fmx::TVector3D>{clip});
        context.SetShaderVariable("Color", std::vector<fmx::TVector3D>{Color});
    }
};

// A stand-in scene object: the front face (z = -D/2) of its box as one coloured quad.
class TColoredBox : public fmx::TControl3D {
public:
    TColoredBox(fmx::TComponent *owner, TShaders &shaders, fmx::TVector3D color)
        : fmx::TControl3D(owner), Material(shaders, color) {
        SetOpaque(color.W >= 1.0f);
    }
    TColorMaterial Material;
    int Renders = 0;
    std::function<void()> OnDraw;

protected:
    void Render() override {
        ++Renders;
        if (OnDraw)
            OnDraw();
        fmx::TVertexBuffer vertices(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, 4);
        const float w = Width() / 2, h = Height() / 2, z = -Depth() / 2;
        vertices.SetVertices(0, {-w, -h, z});
        vertices.SetVertices(1, {w, -h, z});
        vertices.SetVertices(2, {w, h, z});
        vertices.SetVertices(3, {-w, h, z});
        fmx::TIndexBuffer indices(6);
        const uint32_t order[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i)
            indices.SetIndices(i, order[i]);
        Context()->SetContextState(fmx::TContextState::csAllFace);
        Context()->DrawTriangles(vertices, indices, &Material, 1.0f);
    }
};

class ViewportTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure())
            return;
        MakeViewport();
    }
    // A 64 x 48 viewport with a camera at (0, 0, -10), drawn on demand: Viewport and Camera.
    void MakeViewport() {
        Viewport = new TVelmoraViewport(&Root);
        Viewport->SetSize(64, 48);
        Camera = new fmx::TCamera(Viewport);
        Camera->Position().SetPoint({0, 0, -10});
        Viewport->AddObject(Camera);
        Viewport->SetCamera(Camera);
        Viewport->SetUsingDesignCamera(false);
        Viewport->SetUseFixedFrameRate(false);
        Viewport->SetSaturation({0, 0, 0});
    }
    void TearDown() override {
        Root.DestroyComponents();
        TCustomContextOpenGL::DestroyPrograms();
    }
    TColoredBox *AddBox(fmx::TVector3D color, fmx::TPoint3D at, float size) {
        auto *box = new TColoredBox(Viewport, Shaders, color);
        box->SetWidth(size);
        box->SetHeight(size);
        box->SetDepth(0.01f);
        box->Position().SetPoint(at);
        Viewport->AddObject(box);
        return box;
    }
    // Where the last frame's camera put a world point, in bitmap pixels.
    fmx::TPoint Project(const fmx::TPoint3D &p) {
        // Worked out from the camera itself, not read back from the context the frame used.
        fmx::TContext3D *c = Viewport->GetContext();
        const fmx::TMatrix3D projection = fmx::TMatrix3D::CreatePerspectiveFovRH(
            Camera->AngleOfView() * 3.14159265f / 180.0f, static_cast<float>(c->Width()) / c->Height(), 1.0f,
            1000.0f);
        const fmx::TVector3D clip = fmx::TVector3D(p, 1.0f) * (Camera->CameraMatrix() * projection);
        const float x = clip.X / clip.W, y = clip.Y / clip.W;
        return {static_cast<int>((x + 1) / 2 * c->Width()), static_cast<int>((1 - y) / 2 * c->Height())};
    }
    static void ExpectColor(fmx::TAlphaColor c, int r, int g, int b, int tolerance) {
        EXPECT_NEAR(static_cast<int>((c >> 16) & 0xFF), r, tolerance) << std::hex << c;
        EXPECT_NEAR(static_cast<int>((c >> 8) & 0xFF), g, tolerance) << std::hex << c;
        EXPECT_NEAR(static_cast<int>(c & 0xFF), b, tolerance) << std::hex << c;
    }
    // After a viewport went in the middle of a frame, the program goes on: a new one draws a green box on
    // navy, each where it belongs.
    void ExpectANewViewportDraws() {
        MakeViewport();
        Viewport->SetColor(0xFF000080);
        AddBox({0, 1, 0, 1}, {0, 0, 0}, 2);
        Viewport->RenderManual();
        const fmx::TPoint centre = Project({0, 0, 0});
        ExpectColor(Viewport->Bitmap()->Pixel(centre.X, centre.Y), 0, 255, 0, 2);
        ExpectColor(Viewport->Bitmap()->Pixel(1, 1), 0, 0, 128, 2);
    }

    fmx::TFmxObject Root{nullptr};
    TShaders Shaders;
    TVelmoraViewport *Viewport = nullptr;
    fmx::TCamera *Camera = nullptr;
};


// The channels of a render target texture, read back as floats, rows bottom first.
inline std::vector<float> ReadChannels(fmx::TTexture &texture, GLenum format, int channels) {
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           static_cast<GLuint>(texture.Handle()), 0);
    std::vector<float> values(static_cast<size_t>(texture.Width() * texture.Height() * channels));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, texture.Width(), texture.Height(), format, GL_FLOAT, values.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    return values;
}

} // namespace velmora::test
