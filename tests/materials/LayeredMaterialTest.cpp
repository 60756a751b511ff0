// The layered material: its fixed pair word for word, the layers and their lookup, layers that forget a
// source when it goes (wherever it is owned), and on the real Mesa context a sphere drawn once with the
// pair and then once per layer, blended.
#include "lib/materials/Velmora.Material.Layered.h"
#include "lib/materials/Velmora.Material.Lambert.h"
#include "materials/SphereScene.h"
#include "platform/fmx/gfx/MaterialSources.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::test {
namespace {

std::string Joined(std::initializer_list<const char *> lines) {
    std::string text;
    for (const char *line : lines)
        text += std::string(text.empty() ? "" : "\r\n") + line;
    return text;
}

TEST(LayeredMaterialTexts, BothShadersWordForWord) {
    EXPECT_EQ(TVelmoraLayeredMaterial::VertexShaderText(),
              Joined({"#version 430", "", "uniform vec4 _MVPMatrix[4];", "uniform vec4 _VPMatrix[4];",
                      "in vec3 a_Position;", "in mat4 a_ModelMatrix;", "out vec4 v_WorldProjViewVertPos;",
                      "void main( void ){", "   vec4 fvPosition = vec4(a_Position.x, a_Position.y, a_Position.z, 1.0);",
                      "   vec4 fvColumns[4] = _MVPMatrix;", "   if (gl_InstanceID > 0) {",
                      "      fvPosition = a_ModelMatrix * fvPosition;", "      fvColumns = _VPMatrix;", "   }",
                      "   vec4 fvObjectPosition;", "   fvObjectPosition.x = dot(fvColumns[0], fvPosition);",
                      "   fvObjectPosition.y = dot(fvColumns[1], fvPosition);",
                      "   fvObjectPosition.z = dot(fvColumns[2], fvPosition);",
                      "   fvObjectPosition.w = dot(fvColumns[3], fvPosition);", "   gl_Position = fvObjectPosition;",
                      "   v_WorldProjViewVertPos = fvObjectPosition;", "}"}));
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
    EXPECT_EQ(GL->CurrentLayeredMaterial(), nullptr);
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

} // namespace
} // namespace velmora::test
