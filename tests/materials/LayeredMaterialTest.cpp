// The layered material: its fixed pair word for word, the layers and their lookup, layers that forget a
// source when it goes (wherever it is owned), and on the real Mesa context a sphere drawn once with the
// pair and then once per layer, blended; boxes and spheres turned every way, each drawn by itself and as
// instances of one draw, against their layers blended by hand.
#include "lib/materials/Velmora.Material.Layered.h"
#include "lib/materials/Velmora.Material.Default.h"
#include "lib/materials/Velmora.Material.Lambert.h"
#include "lib/materials/Velmora.Material.NormalMap.h"
#include "lib/materials/runtime/Velmora.Material.Runtime.h"
#include "materials/SphereScene.h"
#include "platform/fmx/gfx/MaterialSources.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmora::test {
namespace {

sys::TStringList ShaderLines(const char *text) {
    sys::TStringList lines;
    lines.SetText(text);
    return lines;
}

std::string Joined(std::initializer_list<const char *> lines) {
    std::string text;
    for (const char *line : lines)
        text += std::string(text.empty() ? "" : "\r\n") + line;
    return text;
}

TEST(LayeredMaterialTexts, BothShadersWordForWord) {
    EXPECT_EQ(TVelmoraLayeredMaterial::VertexShaderText(),
              Joined({"#version 430", "", "uniform mat4 _ProjectionMatrix;", "uniform mat4 _ViewMatrix;",
                      "in vec3 a_Position;", "in mat4 a_ModelMatrix;", "invariant gl_Position;",
                      "out vec4 v_WorldProjViewVertPos;", "void main( void ){",
                      "   vec4 fvObjectPosition = _ProjectionMatrix * (_ViewMatrix * (a_ModelMatrix * "
                      "vec4(a_Position, 1.0)));",
                      "   gl_Position = fvObjectPosition;", "   v_WorldProjViewVertPos = fvObjectPosition;", "}"}));
    EXPECT_EQ(TVelmoraLayeredMaterial::FragmentShaderText(),
              Joined({"#version 430", "", "in vec4 v_WorldProjViewVertPos;",
                      "layout (location = 0) out vec4 o_Albedo;", "layout (location = 1) out float o_Alpha;",
                      "layout (location = 2) out vec4 o_Position;", "void main(){",
                      "  o_Albedo = vec4(0.0, 0.0, 0.0, 0.0);", "  o_Alpha = 0.0;",
                      "  o_Position = vec4(v_WorldProjViewVertPos.xyz, gl_FragCoord.z);", "}"}));
}

TEST(LayeredMaterialLayers, LayersAreFoundByIndexAndCopiedWithTheirReferences) {
    fmx::TComponent owner{nullptr};
    auto *layered = new TVelmoraLayeredMaterialSource(&owner);
    auto *material = dynamic_cast<TVelmoraLayeredMaterial *>(layered->Material());
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetMaterialItem(nullptr, 0), nullptr) << "no layers";
    auto *red = new fmx::TColorMaterialSource(&owner);
    TVelmoraLayeredMaterialItem *first = layered->AddLayer("", red);
    layered->AddLayer("top", nullptr);
    EXPECT_EQ(first->GetDisplayName(), "");
    EXPECT_EQ(material->GetMaterialsCount(), 2);
    EXPECT_EQ(material->GetMaterialItem(nullptr, 0), first);
    EXPECT_EQ(material->GetMaterialItem(nullptr, 1)->GetDisplayName(), "top");
    EXPECT_EQ(material->GetMaterialItem(nullptr, 2), nullptr);
    EXPECT_EQ(material->GetMaterialItem(nullptr, -1), nullptr);

    auto *copy = new TVelmoraLayeredMaterialSource(&owner);
    copy->SetMaterials(layered->Materials());
    ASSERT_EQ(copy->Materials()->Count(), 2);
    EXPECT_EQ(copy->Materials()->Items(0)->Material(), red);
    EXPECT_EQ(copy->Materials()->Items(1)->GetDisplayName(), "top");
    owner.DestroyComponents();
}

TEST(LayeredMaterialLayers, ALayerForgetsASourceThatGoes) {
    fmx::TComponent owner{nullptr}, elsewhere{nullptr};
    auto *layered = new TVelmoraLayeredMaterialSource(&owner);
    // Owned by another owner, which never tells the layered source about it, and named by two layers.
    auto *shared = new fmx::TColorMaterialSource(&elsewhere);
    auto *kept = new fmx::TColorMaterialSource(&elsewhere);
    layered->AddLayer("a", shared);
    layered->AddLayer("b", kept);
    layered->AddLayer("c", shared);
    // A layer that lets go of a source does not stop the watch while another still names it.
    layered->Materials()->Items(2)->SetMaterial(kept);
    layered->Materials()->Items(2)->SetMaterial(shared);
    layered->Materials()->Items(0)->SetMaterial(nullptr);
    shared->Free();
    EXPECT_EQ(layered->Materials()->Items(2)->Material(), nullptr);
    EXPECT_EQ(layered->Materials()->Items(1)->Material(), kept);
    // A source owned beside it goes the same way; so does a layer's own going.
    auto *beside = new fmx::TColorMaterialSource(&owner);
    layered->AddLayer("d", beside);
    beside->Free();
    EXPECT_EQ(layered->Materials()->Items(3)->Material(), nullptr);
    layered->Materials()->Delete(1);
    kept->Free();
    owner.DestroyComponents();
}

class LayeredMaterialDraw : public SphereScene {};

TEST_F(LayeredMaterialDraw, WithoutLayersThePairWritesZeroColour) {
    auto *layered = new TVelmoraLayeredMaterialSource(&FOwner);
    const auto frame = Draw(layered->Material());
    EXPECT_EQ(frame->Pixel(32, 32), 0x00000000u) << "zero colour and alpha where the sphere is";
    EXPECT_EQ(frame->Pixel(2, 2), kClear);
    // Projected through the whole matrix: the top edge at y 0.8 lies between rows 6 and 7, the depth
    // scaled into range.
    EXPECT_EQ(frame->Pixel(32, 7), 0x00000000u);
    EXPECT_EQ(frame->Pixel(32, 5), kClear);
}

TEST_F(LayeredMaterialDraw, EachLayerIsBlendedOverTheOnesBelow) {
    auto *layered = new TVelmoraLayeredMaterialSource(&FOwner);
    auto *red = new fmx::TColorMaterialSource(&FOwner);
    red->SetColor(0xFF800000);
    auto *green = new fmx::TColorMaterialSource(&FOwner);
    green->SetColor(0x80004000);
    auto *blue = new fmx::TColorMaterialSource(&FOwner);
    blue->SetColor(0x40000020);
    layered->AddLayer("red", red);
    layered->AddLayer("green", green);
    layered->AddLayer("blue", blue);
    const auto frame = Draw(layered->Material());
    // Each layer adds its colour to what lies below, scaled by one minus its own colour; the alpha by one
    // minus its own alpha.
    const double layers[3][4] = {{0x80 / 255.0, 0, 0, 1}, {0, 0x40 / 255.0, 0, 0x80 / 255.0},
                                 {0, 0, 0x20 / 255.0, 0x40 / 255.0}};
    double expected[4] = {0, 0, 0, 0};
    for (const auto &layer : layers) {
        for (int c = 0; c < 3; ++c)
            expected[c] = layer[c] + expected[c] * (1 - layer[c]);
        expected[3] = layer[3] + expected[3] * (1 - layer[3]);
    }
    const fmx::TAlphaColor pixel = frame->Pixel(32, 32);
    EXPECT_NEAR(Red(pixel), expected[0], 1.5 / 255);
    EXPECT_NEAR(Green(pixel), expected[1], 1.5 / 255);
    EXPECT_NEAR(Blue(pixel), expected[2], 1.5 / 255);
    EXPECT_NEAR(Channel(pixel, 24), expected[3], 1.5 / 255);
    EXPECT_EQ(frame->Pixel(2, 2), kClear) << "nothing outside the mesh";
    EXPECT_FALSE(GL->AlphaBlendEnabled()) << "the blend state is back";
}

TEST_F(LayeredMaterialDraw, LitLayersSeeTheMeshNormals) {
    LightAtTheEye();
    auto *layered = new TVelmoraLayeredMaterialSource(&FOwner);
    auto *lit = new TVelmoraLambertMaterialSource(&FOwner);
    lit->SetUseTexturing(false);
    lit->SetUseTexture0(false);
    lit->SetDiffuseF({1, 1, 1, 1});
    lit->SetAmbientF({0, 0, 0, 1});
    layered->AddLayer("lit", lit);
    const auto frame = Draw(layered->Material());
    // Lambert by the normal under each pixel: full at the centre, falling off towards the rim.
    for (int x : {32, 44, 54}) {
        const double expected = std::cos(AngleToTheEye(x, 32));
        EXPECT_NEAR(Red(frame->Pixel(x, 32)), expected, 0.03) << x;
    }
}

// Three boxes (or spheres) off the centre, each stretched unevenly and turned about two axes, so that hardly
// a face is square to the view and every depth slopes. The expected picture comes from each layer's
// material drawn by itself (its own colours, blending off) and the layers' blend worked out by hand.
class LayeredMaterialAtAnAngle : public OffscreenTest<128> {
protected:
    static constexpr fmx::TAlphaColor kClear = 0xFF202020;

    // 24 corners of a unit box, four per face with the face's normal.
    void BuildBox() {
        using F = fmx::TVertexFormat;
        FVertices = std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{F::Vertex, F::Normal}, 24);
        FIndices = std::make_unique<fmx::TIndexBuffer>(36);
        int v = 0, k = 0;
        for (int axis = 0; axis < 3; ++axis)
            for (const float side : {-0.5f, 0.5f}) {
                float n[3] = {0, 0, 0};
                n[axis] = side * 2;
                const int u = (axis + 1) % 3, w = (axis + 2) % 3;
                const auto first = static_cast<uint32_t>(v);
                for (const auto &[a, b] : {std::pair{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}}) {
                    float p[3];
                    p[axis] = side;
                    p[u] = a;
                    p[w] = b;
                    FVertices->SetVertices(v, {p[0], p[1], p[2]});
                    FVertices->SetNormals(v++, {n[0], n[1], n[2]});
                }
                // The same turn about the outward normal on every face.
                for (const uint32_t corner : {0u, 1u, 2u, 0u, 2u, 3u})
                    FIndices->SetIndices(k++, first + (side > 0 ? corner : (4 - corner) % 4));
            }
    }
    // A unit sphere, 32 slices by 16 stacks.
    void BuildSphere() {
        using F = fmx::TVertexFormat;
        constexpr int slices = 32, stacks = 16;
        FVertices = std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{F::Vertex, F::Normal},
                                                         (slices + 1) * (stacks + 1));
        FIndices = std::make_unique<fmx::TIndexBuffer>(slices * stacks * 6);
        int v = 0, k = 0;
        for (int j = 0; j <= stacks; ++j)
            for (int i = 0; i <= slices; ++i, ++v) {
                const double phi = std::numbers::pi * j / stacks, theta = 2 * std::numbers::pi * i / slices;
                const fmx::TPoint3D n{static_cast<float>(std::sin(phi) * std::cos(theta)),
                                      static_cast<float>(std::cos(phi)),
                                      static_cast<float>(std::sin(phi) * std::sin(theta))};
                FVertices->SetVertices(v, n * 0.5f);
                FVertices->SetNormals(v, n);
            }
        for (int j = 0; j < stacks; ++j)
            for (int i = 0; i < slices; ++i) {
                const auto a = static_cast<uint32_t>(j * (slices + 1) + i), b = a + slices + 1;
                for (const uint32_t index : {a, a + 1, b, a + 1, b + 1, b})
                    FIndices->SetIndices(k++, index);
            }
    }
    // The three places: stretched, turned about x and then y, moved off the centre.
    static std::vector<fmx::TMatrix3D> Places() {
        using M = fmx::TMatrix3D;
        const struct {
            fmx::TPoint3D Scale;
            float AboutX, AboutY;
            fmx::TPoint3D At;
        } places[] = {{{0.55f, 0.35f, 0.45f}, 0.6f, 0.7f, {-0.5f, 0.45f, 0.1f}},
                      {{0.3f, 0.6f, 0.4f}, -0.9f, 0.4f, {0.5f, 0.35f, -0.2f}},
                      {{0.7f, 0.3f, 0.5f}, 0.35f, -1.1f, {0.05f, -0.5f, 0.3f}}};
        std::vector<M> result;
        for (const auto &p : places)
            result.push_back(M::CreateScaling(p.Scale) * M::CreateRotationX(p.AboutX) *
                             M::CreateRotationY(p.AboutY) * M::CreateTranslation(p.At));
        return result;
    }
    // A point light before the view, the projection (flat unless a test changes it), depth test and writes on,
    // front faces, no blending.
    void SetUpView() {
        fmx::TLightDescription light;
        light.LightType = fmx::TLightType::Point;
        light.Position = {0.3f, 0.4f, -2};
        GL->Lights() = {light};
        GL->SetAutoRecalcProjectionMatrix(false);
        GL->SetProjectionMatrixDirect(FProjection);
        GL->SetCameraMatrix(fmx::TMatrix3D::CreateTranslation({0, 0, 2}));
        GL->SetContextState(fmx::TContextState::csZTestOn);
        GL->SetContextState(fmx::TContextState::csZWriteOn);
        GL->SetContextState(fmx::TContextState::csFrontFace);
        GL->SetContextState(fmx::TContextState::csAlphaBlendOff);
    }
    // The shapes at the three places, each a draw of its own or all instances of the first one's draw.
    std::unique_ptr<fmx::TBitmap> Draw(fmx::TMaterial *material, bool instanced) {
        const std::vector<fmx::TMatrix3D> places = Places();
        return FOffscreen->Frame(kClear, [&] {
            SetUpView();
            for (size_t i = 0; i < (instanced ? 1 : places.size()); ++i) {
                GL->SetMatrix(places[i]);
                TDrawDescription draw;
                if (instanced) {
                    draw.Instances = places.data();
                    draw.InstanceCount = static_cast<int>(places.size());
                }
                GL->DrawTriangles(draw, *FVertices, *FIndices, material, 1.0f);
            }
        });
    }
    static int Level(fmx::TAlphaColor c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }
    // A program of the user's own: one product of matrices places the surface, which it paints (1, 1, 0, 0.5).
    TVelmoraRuntimeMaterialSource *OwnProgram() {
        auto *own = new TVelmoraRuntimeMaterialSource(&FOwner);
        own->SetVertexShaderCode(ShaderLines("uniform mat4 _ModelViewProjMatrix;\n"
                                             "attribute vec3 a_Position;\n"
                                             "void main(){ gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0); }\n"));
        own->SetPixelShaderCode(ShaderLines("void main(){ gl_FragColor = vec4(1.0, 1.0, 0.0, 0.5); }\n"));
        own->Compile();
        return own;
    }

    std::unique_ptr<fmx::TVertexBuffer> FVertices;
    std::unique_ptr<fmx::TIndexBuffer> FIndices;
    fmx::TMatrix3D FProjection = fmx::TMatrix3D::CreateScaling({1, 1, 0.25f});
};

// An unlit blue base under a half-transparent layer: the layer adds its colour to what lies below it, the
// base or, where a layer's program moves the surface out of the base's, the background, which shows scaled by
// one minus the layer's colour. The layers: the default material lit, a normal-mapped surface displaced
// outwards along its normals, and a program of the user's that places the surface by one product of
// matrices, which lands a little off the layered pass's depth either way. Each covers the base wherever its
// program puts the surface, as it does drawn by itself. Where the layered pass's zero colour came through
// (the layers rounded behind it) the surface shows stripes and specks of black; where a layer was lost, the
// bare base.
TEST_F(LayeredMaterialAtAnAngle, EveryLayerCoversTheWholeSurfaceAtAnyAngle) {
    auto *base = new TVelmoraDefaultMaterialSource(&FOwner);
    base->SetDiffuse(0xFF0000C0);
    base->SetUseLighting(false);
    auto *lit = new TVelmoraDefaultMaterialSource(&FOwner);
    auto *displaced = new TVelmoraNormalMapMaterialSource(&FOwner);
    for (TVelmoraDefaultMaterialSource *source : {lit, static_cast<TVelmoraDefaultMaterialSource *>(displaced)}) {
        source->SetDiffuse(0x80FFFF00);
        source->SetAmbient(0xFF000000);
        source->SetSpecular(0xFF000000);
        source->SetEmissive(0xFF000000);
        source->SetUseLighting(true);
    }
    fmx::TBitmap outwards(4, 4);
    outwards.Clear(0xFFFFFFFF);
    displaced->SetDisplacementMap(&outwards);
    displaced->SetDisplacement({1, 1, 1, 0.2f});
    displaced->UpdateDefaultBitmaps();
    TVelmoraRuntimeMaterialSource *own = OwnProgram();
    const struct {
        const char *Name;
        fmx::TMaterialSource *Layer;
        bool Instances; // the program places instances by their own matrices
        bool Moved;     // the layer's surface stands out of the base's
    } layers[] = {{"default, lit", lit, true, false},
                  {"normal map, displaced outwards", displaced, true, true},
                  {"own program", own, false, false}};
    // Flat, and in perspective with the near and far planes of a light's map.
    const fmx::TMatrix3D projections[] = {
        FProjection, fmx::TMatrix3D::CreatePerspectiveFovLH(std::numbers::pi_v<float> / 3, 1, 1, 1000)};
    for (const auto &layer : layers) {
        for (const fmx::TMatrix3D &projection : projections) {
            SCOPED_TRACE(std::string(layer.Name) + (&projection == projections ? ", flat" : ", in perspective"));
            FProjection = projection;
            auto *layered = new TVelmoraLayeredMaterialSource(&FOwner);
            layered->AddLayer("base", base);
            layered->AddLayer("top", layer.Layer);
            for (const bool sphere : {false, true}) {
                SCOPED_TRACE(sphere ? "spheres" : "boxes");
                if (sphere)
                    BuildSphere();
                else
                    BuildBox();
                const auto below = Draw(base->Material(), false);
                const auto above = Draw(layer.Layer->Material(), false);
                for (const bool instanced : {false, true}) {
                    if (instanced && !layer.Instances)
                        continue;
                    SCOPED_TRACE(instanced ? "instanced" : "each drawn by itself");
                    const auto frame = Draw(layered->Material(), instanced);
                    int surface = 0, beyond = 0, wrong = 0, black = 0, bare = 0, largest = 0, lightest = 0;
                    for (int y = 0; y < 128; ++y)
                        for (int x = 0; x < 128; ++x) {
                            const fmx::TAlphaColor b = below->Pixel(x, y), l = above->Pixel(x, y), got = frame->Pixel(x, y);
                            const bool covered = b != kClear, painted = l != kClear;
                            surface += covered;
                            beyond += painted && !covered;
                            lightest = std::max(lightest, Level(l, 16));
                            int difference = 0;
                            for (const int shift : {16, 8, 0}) {
                                const double lc = Level(l, shift) / 255.0, bc = Level(b, shift) / 255.0;
                                const double expected = painted ? 255 * (lc + bc * (1 - lc)) : Level(b, shift);
                                difference = std::max(difference, static_cast<int>(std::lround(std::abs(Level(got, shift) - expected))));
                            }
                            largest = std::max(largest, difference);
                            wrong += difference > 2;
                            black += covered && Level(got, 16) + Level(got, 8) + Level(got, 0) < 40;
                            bare += covered && (got & 0xFFFFFF) == (b & 0xFFFFFF);
                        }
                    EXPECT_GT(surface, 1000) << "the shapes fill much of the picture";
                    EXPECT_GT(lightest, 150) << "the layer shows its colour";
                    EXPECT_EQ(beyond > 100, layer.Moved) << beyond << " pixels of the layer beside the base";
                    EXPECT_EQ(wrong, 0) << black << " near-black and " << bare << " bare of " << surface
                                        << " surface pixels; largest difference " << largest;
                }
            }
        }
    }
}

// A thin plate running through a turned layered box, drawn before the box and after it, at several angles:
// the two cross exactly where a box of the layers' final colour in a plain material crosses the plate, with
// the layers of the default material and with a top layer of the user's own program. Where the layers met
// anything but the layered pass's own surface, the plate (or the plate under the layers' blend) showed
// through along the crossing; where they were lost, the bare base.
TEST_F(LayeredMaterialAtAnAngle, APlateThroughALayeredBoxCrossesItAsThroughAPlainOne) {
    auto unlit = [&](fmx::TAlphaColor colour) {
        auto *material = new TVelmoraDefaultMaterialSource(&FOwner);
        material->SetDiffuse(colour);
        material->SetUseLighting(false);
        return material;
    };
    // Red over blue: red plus blue times one minus red, that is (C0, 00, C0); the own program's (1, 1, 0)
    // over blue: (FF, FF, C0).
    TVelmoraDefaultMaterialSource *blue = unlit(0xFF0000C0), *plate = unlit(0xFF00C000);
    const struct {
        fmx::TMaterialSource *Top;
        fmx::TAlphaColor Blend;
    } tops[] = {{unlit(0xFFC00000), 0xFFC000C0}, {OwnProgram(), 0xFFFFFFC0}};
    BuildBox();
    using M = fmx::TMatrix3D;
    const struct {
        float BoxX, BoxY, PlateX, PlateZ;
    } angles[] = {{0.6f, 0.7f, 0.2f, 0.1f},  {-0.9f, 0.4f, -0.3f, 0.5f}, {0.35f, -1.1f, 0.6f, -0.2f},
                  {1.2f, 0.9f, -0.7f, 0.3f}, {0.1f, 0.05f, 0.05f, 0.1f}, {-0.5f, -0.8f, 1.0f, 0.7f}};
    for (const auto &top : tops) {
        auto *layered = new TVelmoraLayeredMaterialSource(&FOwner);
        layered->AddLayer("blue", blue);
        layered->AddLayer("top", top.Top);
        TVelmoraDefaultMaterialSource *plain = unlit(top.Blend);
        for (const auto &a : angles) {
            const M box = M::CreateScaling({0.9f, 0.7f, 0.8f}) * M::CreateRotationX(a.BoxX) * M::CreateRotationY(a.BoxY);
            const M through = M::CreateScaling({1.6f, 0.02f, 1.6f}) * M::CreateRotationX(a.PlateX) *
                              M::CreateRotationZ(a.PlateZ) * M::CreateTranslation({0.05f, 0.1f, 0});
            for (const bool plateFirst : {true, false}) {
                SCOPED_TRACE(std::to_string(top.Blend) + " at " + std::to_string(a.BoxX) +
                             (plateFirst ? " plate first" : " box first"));
                auto frame = [&](fmx::TMaterial *boxMaterial) {
                    return FOffscreen->Frame(kClear, [&] {
                        SetUpView();
                        for (int k = 0; k < 2; ++k) {
                            const bool isPlate = (k == 0) == plateFirst;
                            GL->SetMatrix(isPlate ? through : box);
                            GL->DrawTriangles(TDrawDescription{}, *FVertices, *FIndices,
                                              isPlate ? plate->Material() : boxMaterial, 1.0f);
                        }
                    });
                };
                const auto want = frame(plain->Material()), got = frame(layered->Material());
                int boxPixels = 0, platePixels = 0, wrong = 0;
                for (int y = 0; y < 128; ++y)
                    for (int x = 0; x < 128; ++x) {
                        const fmx::TAlphaColor w = want->Pixel(x, y), g = got->Pixel(x, y);
                        boxPixels += w == top.Blend;
                        platePixels += w == 0xFF00C000;
                        int difference = 0;
                        for (const int shift : {16, 8, 0})
                            difference = std::max(difference, std::abs(Level(w, shift) - Level(g, shift)));
                        wrong += difference > 2;
                    }
                EXPECT_GT(boxPixels, 1000) << "the box fills much of the picture";
                EXPECT_GT(platePixels, 300) << "the plate shows beside and in front of it";
                EXPECT_EQ(wrong, 0) << "pixels unlike the plain box's picture";
            }
        }
    }
}

} // namespace
} // namespace velmora::test
