// The default material's block on its way to the driver, judged by pixels on the real Mesa context: several
// materials that share the binding points drawn in turn with values changed between draws must give each
// draw the picture it gives alone in a fresh context, and neither another buffer bound at the point nor
// programs linked anew may leave a draw reading the wrong block.
#include "lib/context/Velmora.Context.GLES.h"
#include "lib/context/Velmora.Context.Shader.h"
#include "lib/materials/Velmora.Material.Default.h"
#include "platform/fmx/gfx/Bitmap.h"
#include "platform/fmx/gfx/VertexBuffer.h"
#include "support/GLTest.h"
#include "support/OffscreenContext.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::test {
namespace {

constexpr int kSize = 32;
constexpr fmx::TAlphaColor kClear = 0xFF000080;

// A unit cube around the origin, 24 vertices with face normals and coordinates 0..1 per face.
struct TCube {
    fmx::TVertexBuffer Vertices{
        fmx::TVertexFormats{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal, fmx::TVertexFormat::TexCoord0}, 24};
    fmx::TIndexBuffer Indices{36};
    TCube() {
        const std::array<fmx::TPoint3D, 6> normals{{{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}}};
        const std::array<std::array<float, 2>, 4> corners{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
        for (int f = 0; f < 6; ++f) {
            const fmx::TPoint3D n = normals[f];
            const fmx::TPoint3D u = n.X != 0 ? fmx::TPoint3D{0, 1, 0} : fmx::TPoint3D{1, 0, 0};
            const fmx::TPoint3D v = n.Z != 0 ? fmx::TPoint3D{0, 1, 0} : fmx::TPoint3D{0, 0, 1};
            for (int c = 0; c < 4; ++c) {
                const float a = corners[c][0] * 0.5f, b = corners[c][1] * 0.5f;
                Vertices.SetVertices(f * 4 + c, {n.X * 0.5f + u.X * a + v.X * b, n.Y * 0.5f + u.Y * a + v.Y * b,
                                                 n.Z * 0.5f + u.Z * a + v.Z * b});
                Vertices.SetNormals(f * 4 + c, n);
                Vertices.SetTexCoord0(f * 4 + c, {(corners[c][0] + 1) / 2, (corners[c][1] + 1) / 2});
            }
            const std::array<int, 6> tri{0, 1, 2, 0, 2, 3};
            for (int k = 0; k < 6; ++k)
                Indices.SetIndices(f * 6 + k, static_cast<uint32_t>(f * 4 + tri[k]));
        }
    }
};

// Scaled unevenly, then moved off the centre: with the identity camera and projection the front face
// covers a rectangle of its own in the frame.
fmx::TMatrix3D Placement(float sx, float sy, float x, float y) {
    fmx::TMatrix3D m;
    m.m11 = sx, m.m22 = sy, m.m33 = 0.5f;
    m.m41 = x, m.m42 = y;
    return m;
}

// Three kinds of default material: unlit, lit by Phong with specular, textured.
enum class TKind { Unlit, Lit, Textured };

struct TDrawStep {
    int Material; // which of the frame's materials
    fmx::TAlphaColor Diffuse;
    fmx::TMatrix3D Model;
};

class DefaultMaterialBlock : public OffscreenTest<kSize> {
protected:
    void SetUp() override {
        OffscreenTest::SetUp();
        if (HasFatalFailure())
            return;
        FImage.SetPixel(0, 0, 0xFF20A0E0);
        FImage.SetPixel(1, 0, 0xFFE0A020);
        FImage.SetPixel(0, 1, 0xFF40FF40);
        FImage.SetPixel(1, 1, 0xFFFFFFFF);
    }

    TVelmoraDefaultMaterialSource *Make(TKind kind) {
        auto *source = new TVelmoraDefaultMaterialSource(&FOwner);
        source->SetAmbient(0xFF202020);
        switch (kind) {
        case TKind::Unlit:
            source->SetSpecular(0xFF000000);
            break;
        case TKind::Lit:
            source->SetUseLighting(true);
            source->SetUseSpecular(true);
            source->SetShadingModel(TVelmoraShadingModel::smPhong);
            source->SetShininess(12);
            break;
        case TKind::Textured:
            source->SetUseTexture0(true);
            source->SetTexture0(&FImage);
            break;
        }
        return source;
    }

    // One frame of `steps` on `context`: each step sets its material's colour, then draws the cube there.
    std::unique_ptr<fmx::TBitmap> Frame(TOffscreenContext &context, const std::vector<TVelmoraDefaultMaterialSource *> &materials,
                                        const std::vector<TDrawStep> &steps,
                                        const std::function<void(size_t)> &between = {}) {
        TCustomContextOpenGL *gl = context.GL;
        return context.Frame(kClear, [&] {
            gl->SetAutoRecalcProjectionMatrix(false);
            gl->SetProjectionMatrixDirect(fmx::TMatrix3D::Identity);
            gl->SetCameraMatrix(fmx::TMatrix3D::Identity);
            gl->SetContextState(fmx::TContextState::csZTestOn);
            gl->SetContextState(fmx::TContextState::csZWriteOn);
            gl->SetContextState(fmx::TContextState::csAllFace);
            gl->SetContextState(fmx::TContextState::csAlphaBlendOff);
            fmx::TLightDescription light;
            light.LightType = fmx::TLightType::Point;
            light.Color = 0xFFFFC080;
            light.Position = {0.3f, -0.2f, -1.5f};
            gl->Lights() = {light};
            for (size_t i = 0; i < steps.size(); ++i) {
                if (between)
                    between(i);
                const TDrawStep &step = steps[i];
                materials[static_cast<size_t>(step.Material)]->SetDiffuse(step.Diffuse);
                gl->SetMatrix(step.Model);
                gl->DrawTriangles(FCube.Vertices, FCube.Indices, materials[static_cast<size_t>(step.Material)]->Material(), 1.0f);
            }
        });
    }

    // Each step drawn alone in a fresh context with its material made anew, the pictures laid together:
    // the steps cover rectangles of their own, so a pixel shows the one step that covers it.
    std::unique_ptr<fmx::TBitmap> Alone(const std::vector<TKind> &kinds, const std::vector<TDrawStep> &steps) {
        auto composite = std::make_unique<fmx::TBitmap>(kSize, kSize);
        composite->Clear(kClear);
        for (const TDrawStep &step : steps) {
            FOffscreen.reset();
            FOwner.DestroyComponents();
            fmx::TShaderManager::UnregisterShaders();
            FOffscreen = std::make_unique<TOffscreenContext>(kSize);
            std::vector<TVelmoraDefaultMaterialSource *> materials(kinds.size(), nullptr);
            materials[static_cast<size_t>(step.Material)] = Make(kinds[static_cast<size_t>(step.Material)]);
            TDrawStep only = step;
            const auto picture = Frame(*FOffscreen, materials, {only});
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x)
                    if (picture->Pixel(x, y) != kClear)
                        composite->SetPixel(x, y, picture->Pixel(x, y));
        }
        return composite;
    }

    static int Differences(const fmx::TBitmap &a, const fmx::TBitmap &b, std::string &first) {
        int count = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                if (a.Pixel(x, y) != b.Pixel(x, y) && count++ == 0)
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(a.Pixel(x, y)) +
                            " against " + std::to_string(b.Pixel(x, y));
        return count;
    }

    static int Covered(const fmx::TBitmap &a) {
        int count = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                count += a.Pixel(x, y) != kClear;
        return count;
    }

    TCube FCube;
    fmx::TBitmap FImage{2, 2};
};

TEST_F(DefaultMaterialBlock, MaterialsDrawnInTurnGiveThePicturesEachGivesAlone) {
    const std::vector<TKind> kinds{TKind::Unlit, TKind::Lit, TKind::Textured};
    // Two frames; the same material comes back in a frame with another colour and place, and the second
    // frame changes the values the first left behind.
    const std::vector<std::vector<TDrawStep>> frames{
        {{0, 0xFF336699, Placement(0.5f, 0.3f, -0.55f, 0.6f)},
         {1, 0xFFFFFFFF, Placement(0.6f, 0.5f, 0.5f, 0.5f)},
         {2, 0xFFFFFFFF, Placement(0.4f, 0.6f, -0.5f, -0.45f)},
         {0, 0xFFC04010, Placement(0.3f, 0.4f, 0.55f, -0.6f)},
         {1, 0xFF80FF40, Placement(0.2f, 0.2f, 0.05f, 0.0f)}},
        {{1, 0xFF4080FF, Placement(0.5f, 0.3f, -0.55f, 0.6f)},
         {2, 0xFFFF8080, Placement(0.6f, 0.5f, 0.5f, 0.5f)},
         {0, 0xFF10E0A0, Placement(0.4f, 0.6f, -0.5f, -0.45f)},
         {2, 0xFFFFFFFF, Placement(0.3f, 0.4f, 0.55f, -0.6f)},
         {0, 0xFF336699, Placement(0.2f, 0.2f, 0.05f, 0.0f)}},
    };
    std::vector<TVelmoraDefaultMaterialSource *> materials;
    for (TKind kind : kinds)
        materials.push_back(Make(kind));
    std::vector<std::unique_ptr<fmx::TBitmap>> together;
    for (const auto &steps : frames)
        together.push_back(Frame(*FOffscreen, materials, steps));
    for (size_t f = 0; f < frames.size(); ++f) {
        const auto alone = Alone(kinds, frames[f]);
        EXPECT_GT(Covered(*alone), 5 * 20) << "every step shows";
        std::string first;
        EXPECT_EQ(Differences(*together[f], *alone, first), 0) << "frame " << f << ", first at " << first;
    }
}

TEST_F(DefaultMaterialBlock, AnotherBufferAtTheBindingPointDoesNotReachTheNextDraw) {
    auto *material = Make(TKind::Lit);
    const std::vector<TDrawStep> steps{{0, 0xFF336699, Placement(0.5f, 0.4f, -0.4f, 0.3f)},
                                       {0, 0xFF336699, Placement(0.5f, 0.4f, 0.4f, -0.3f)}};
    const auto plain = Frame(*FOffscreen, {material}, steps);
    // A buffer of other values, bound where the material's block reads from, between the two draws and
    // before the first of the next frame.
    std::vector<float> garbage(VELMORA_SHADERDATA_SIZE / 4, 0.75f);
    GLuint other = 0;
    glGenBuffers(1, &other);
    glBindBuffer(GL_UNIFORM_BUFFER, other);
    glBufferData(GL_UNIFORM_BUFFER, VELMORA_SHADERDATA_SIZE, garbage.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    const auto disturbed = Frame(*FOffscreen, {material}, steps, [&](size_t) {
        for (GLuint point = 0; point < 4; ++point)
            glBindBufferBase(GL_UNIFORM_BUFFER, point, other);
    });
    glDeleteBuffers(1, &other);
    std::string first;
    EXPECT_GT(Covered(*plain), 2 * 40);
    EXPECT_EQ(Differences(*plain, *disturbed, first), 0) << first;
}

TEST_F(DefaultMaterialBlock, AValueChangedBetweenTwoDrawsReachesTheSecond) {
    auto *material = Make(TKind::Unlit);
    material->SetAmbient(0xFF000000);
    // Only the diffuse colour changes between the draws: a few bytes in the middle of the block.
    const auto frame = Frame(*FOffscreen, {material},
                             {{0, 0xFF336699, Placement(0.5f, 0.4f, -0.4f, 0.3f)},
                              {0, 0xFFC04010, Placement(0.5f, 0.4f, 0.4f, -0.3f)}});
    // Left of the centre and up (top rows come first): the first draw; right and down: the second.
    EXPECT_EQ(frame->Pixel(9, 11), 0xFF336699u);
    EXPECT_EQ(frame->Pixel(22, 20), 0xFFC04010u);
}

TEST_F(DefaultMaterialBlock, ProgramsLinkedAnewStillReadTheMaterialsBlock) {
    auto *first = Make(TKind::Unlit);
    auto *second = Make(TKind::Unlit);
    second->SetAmbient(0xFF000000);
    const std::vector<TDrawStep> steps{{1, 0xFF10E0A0, Placement(0.5f, 0.4f, 0.4f, -0.3f)}};
    // The first material's block sits at the binding point when the second's program is linked anew.
    Frame(*FOffscreen, {first, second}, {{0, 0xFFC04010, Placement(0.5f, 0.4f, -0.4f, 0.3f)}, steps[0]});
    const auto before = Frame(*FOffscreen, {first, second}, steps);
    TCustomContextOpenGL::DestroyPrograms();
    Frame(*FOffscreen, {first, second}, {{0, 0xFFC04010, Placement(0.5f, 0.4f, -0.4f, 0.3f)}});
    const auto after = Frame(*FOffscreen, {first, second}, steps);
    EXPECT_EQ(after->Pixel(22, 20), 0xFF10E0A0u);
    std::string at;
    EXPECT_EQ(Differences(*before, *after, at), 0) << at;
}

} // namespace
} // namespace velmora::test
