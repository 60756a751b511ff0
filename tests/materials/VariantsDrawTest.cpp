// The preset materials on the real Mesa context: each compiles, links and draws a sphere lit by a point light
// at the eye, and the pixels follow its shading model (a highlight for Phong and Blinn, whose shapes differ,
// none for Lambert), its vertex colours, its normal map and its specular map.
#include "lib/materials/Velmora.Material.Blinn.h"
#include "lib/materials/Velmora.Material.BumpMap.h"
#include "lib/materials/Velmora.Material.Lambert.h"
#include "lib/materials/Velmora.Material.Phong.h"
#include "lib/materials/Velmora.Material.VertexColor.h"
#include "materials/SphereScene.h"

#include <functional>
#include <string>

namespace velmora::test {
namespace {

// Normal map colours: x along the normal, y along normal x tangent, z along the tangent, each read as -1..1
// from the picture's red, green and blue.
constexpr fmx::TAlphaColor kFlatNormal = 0xFFFF8080;   // (1, 0, 0): the normal stays
constexpr fmx::TAlphaColor kTiltedNormal = 0xFFDA80DA; // (0.71, 0, 0.71): halfway to the tangent

class VariantsDraw : public SphereScene {
protected:
    void SetUp() override {
        SphereScene::SetUp();
        if (HasFatalFailure())
            return;
        LightAtTheEye();
        FWhite.Clear(0xFFFFFFFF);
        FFlat.Clear(kFlatNormal);
    }

    // Half grey diffuse and specular, no ambient or emissive part; a white base texture, a flat normal map
    // and a white specular map where they are used.
    template <class S> S *Make() {
        auto *source = new S(&FOwner);
        source->SetDiffuseF({0.5f, 0.5f, 0.5f, 1});
        source->SetSpecularF({0.5f, 0.5f, 0.5f, 1});
        source->SetAmbientF({0, 0, 0, 1});
        source->SetEmissiveF({0, 0, 0, 1});
        if (source->FindBitmapEntryByName("Texture0"))
            source->SetTexture0(&FWhite);
        if (source->FindBitmapEntryByName("NormalMapTexture"))
            source->SetNormalMap(&FFlat);
        if (auto *bump = dynamic_cast<TVelmoraBumpMapMaterialSource *>(source))
            bump->SetSpecularMap(&FWhite);
        return source;
    }

    fmx::TBitmap FWhite{2, 2};
    fmx::TBitmap FFlat{2, 2};
};

// Pixels on the horizontal through the centre: the centre, and about 10, 17 and 35 degrees away from it.
constexpr int kCentre = 32, kNear = 34, kMid = 36, kFar = 42;

TEST_F(VariantsDraw, EveryPresetCompilesLinksAndDraws) {
    const struct {
        const char *Name;
        std::function<TVelmoraDefaultMaterialSource *()> Make;
    } cases[] = {
        {"vertex colour", [this] { return Make<TVelmoraVertexColorMaterialSource>(); }},
        {"Lambert", [this] { return Make<TVelmoraLambertMaterialSource>(); }},
        {"Phong", [this] { return Make<TVelmoraPhongMaterialSource>(); }},
        {"Blinn", [this] { return Make<TVelmoraBlinnMaterialSource>(); }},
        {"normal map", [this] { return Make<TVelmoraNormalMapMaterialSource>(); }},
        {"bump map", [this] { return Make<TVelmoraBumpMapMaterialSource>(); }},
    };
    for (const auto &c : cases) {
        TVelmoraDefaultMaterialSource *source = c.Make();
        std::unique_ptr<fmx::TBitmap> frame;
        ASSERT_NO_THROW(frame = Draw(source->Material())) << c.Name;
        TShaderProgram *program = TCustomContextOpenGL::GetCurrentProgram();
        EXPECT_TRUE(program && program->Available()) << c.Name;
        EXPECT_GT(Red(frame->Pixel(kCentre, kCentre)), 0.2) << c.Name << ": the lit sphere shows";
        EXPECT_EQ(frame->Pixel(2, 2), kClear) << c.Name;
    }
}

TEST_F(VariantsDraw, ShadingModelsDecideTheHighlight) {
    const auto lambert = Draw(Make<TVelmoraLambertMaterialSource>()->Material());
    const auto phong = Draw(Make<TVelmoraPhongMaterialSource>()->Material());
    const auto blinn = Draw(Make<TVelmoraBlinnMaterialSource>()->Material());
    // The light is at the eye, so the light and view directions agree: the reflected ray meets the eye at
    // cos(2a), the half vector at cos(a), both to the power 50. (Right at the centre the highlight comes out
    // lower: the shader takes the interpolated normal as it is, a little shorter than one.)
    for (int x : {kNear, kMid, kFar}) {
        const double a = AngleToTheEye(x, kCentre);
        const double diffuse = 0.5 * std::cos(a);
        const double phongSpecular = 0.5 * std::pow(std::max(0.0, std::cos(2 * a)), 50);
        const double blinnSpecular = 0.5 * std::pow(std::cos(a), 50);
        EXPECT_NEAR(Red(lambert->Pixel(x, kCentre)), diffuse, 0.02) << "Lambert at " << x;
        EXPECT_NEAR(Red(phong->Pixel(x, kCentre)), diffuse + phongSpecular, 0.03) << "Phong at " << x;
        EXPECT_NEAR(Red(blinn->Pixel(x, kCentre)), diffuse + blinnSpecular, 0.03) << "Blinn at " << x;
    }
    EXPECT_NEAR(Red(lambert->Pixel(kCentre, kCentre)), 0.5, 0.02);
    EXPECT_GT(Red(phong->Pixel(kCentre, kCentre)), 0.75) << "a highlight";
    EXPECT_GT(Red(blinn->Pixel(kCentre, kCentre)), 0.75) << "a highlight";
    // Lambert has no highlight anywhere: nothing is brighter than the diffuse half.
    double brightest = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            brightest = std::max(brightest, Red(lambert->Pixel(x, y)));
    EXPECT_LE(brightest, 0.5 + 2 / 255.0);
    // The half vector's highlight is the wider one.
    EXPECT_GT(Red(blinn->Pixel(kNear, kCentre)), Red(phong->Pixel(kNear, kCentre)) + 0.1);
}

TEST_F(VariantsDraw, VertexColoursTintTheSphere) {
    BuildSphere(0xFFFF8000);
    auto *source = Make<TVelmoraVertexColorMaterialSource>();
    source->SetSpecularF({0, 0, 0, 1});
    const auto frame = Draw(source->Material());
    const fmx::TAlphaColor centre = frame->Pixel(kCentre, kCentre);
    // Diffuse 0.5 at the centre, times the vertex colour.
    EXPECT_NEAR(Red(centre), 0.5, 0.02);
    EXPECT_NEAR(Green(centre), 0.5 * 0x80 / 255.0, 0.02);
    EXPECT_NEAR(Blue(centre), 0.0, 0.02);
}

// A picture of one colour.
std::unique_ptr<fmx::TBitmap> Plain(fmx::TAlphaColor color) {
    auto map = std::make_unique<fmx::TBitmap>(2, 2);
    map->Clear(color);
    return map;
}

TEST_F(VariantsDraw, TheNormalMapTurnsTheSurface) {
    auto *source = Make<TVelmoraNormalMapMaterialSource>();
    source->SetNormalMap(Plain(kFlatNormal).get());
    const auto straight = Draw(source->Material());
    // Blinn-Phong with shininess 32: the highlight sits at the centre as on an unmapped sphere.
    EXPECT_GT(Red(straight->Pixel(kCentre, kCentre)), 0.9);
    for (int x : {kNear, kMid}) {
        const double a = AngleToTheEye(x, kCentre);
        EXPECT_NEAR(Red(straight->Pixel(x, kCentre)), 0.5 * std::cos(a) + 0.5 * std::pow(std::cos(a), 32), 0.03) << x;
    }

    // Turned halfway to the tangent: the centre faces away from the light and its highlight is gone.
    source->SetNormalMap(Plain(kTiltedNormal).get());
    const auto turned = Draw(source->Material());
    EXPECT_LT(Red(turned->Pixel(kCentre, kCentre)), 0.5);
}

TEST_F(VariantsDraw, TheSpecularMapAddsToTheSpecularColour) {
    auto *source = Make<TVelmoraBumpMapMaterialSource>();
    source->SetDiffuseF({0, 0, 0, 1}); // the highlight alone
    // The highlight is the material's specular colour times (that colour plus the map's): 0.5 x 0.5 with a
    // black map, 0.5 x 1.5 with a white one.
    source->SetSpecularMap(Plain(0xFF000000).get());
    const auto black = Draw(source->Material());
    source->SetSpecularMap(Plain(0xFFFFFFFF).get());
    const auto white = Draw(source->Material());
    for (int x : {kCentre, kNear, kMid}) {
        const double dark = Red(black->Pixel(x, kCentre)), bright = Red(white->Pixel(x, kCentre));
        EXPECT_GT(dark, 0.02) << x;
        EXPECT_NEAR(bright, 3 * dark, 4 / 255.0) << x;
    }
}

} // namespace
} // namespace velmora::test
