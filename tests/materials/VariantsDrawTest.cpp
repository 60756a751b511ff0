// The preset materials on the real Mesa context: each compiles, links and draws a sphere lit by a point light
// at the eye, and the pixels follow its shading model (a highlight for Phong and Blinn, whose shapes differ,
// none for Lambert), its vertex colours, its normal map and its specular map.
#include "lib/materials/Velmora.Material.Blinn.h"
#include "lib/materials/Velmora.Material.BumpMap.h"
#include "lib/materials/Velmora.Material.Lambert.h"
#include "lib/materials/Velmora.Material.Phong.h"
#include "lib/materials/Velmora.Material.VertexColor.h"
#include "materials/SphereScene.h"

#include <array>
#include <cmath>
#include <functional>
#include <string>

namespace velmora::test {
namespace {

// Standard tangent-space normal map colours: red is x (along the tangent, the direction the first texture
// coordinate grows), green y, blue z (out of the surface), each read as -1..1.
constexpr fmx::TAlphaColor kFlatNormal = 0xFF8080FF;   // (0, 0, 1): the normal stays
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
    // and a white specular map where they are used (the normal map only with `normalMap`).
    template <class S> S *Make(bool normalMap = true) {
        auto *source = new S(&FOwner);
        source->SetDiffuseF({0.5f, 0.5f, 0.5f, 1});
        source->SetSpecularF({0.5f, 0.5f, 0.5f, 1});
        source->SetAmbientF({0, 0, 0, 1});
        source->SetEmissiveF({0, 0, 0, 1});
        if (source->FindBitmapEntryByName("Texture0"))
            source->SetTexture0(&FWhite);
        if (normalMap && source->FindBitmapEntryByName("NormalMapTexture"))
            source->SetNormalMap(&FFlat);
        if (auto *bump = dynamic_cast<TVelmoraBumpMapMaterialSource *>(source))
            bump->SetSpecularMap(&FWhite);
        return source;
    }

    // Blinn-Phong with half grey diffuse and specular and shininess 32, lit from the eye, for the surface
    // normal `n` at the front point under pixel (x, y): the light and view directions agree, so the half
    // vector is the direction to the light.
    static double BlinnShade(int x, int y, const std::array<double, 3> &n) {
        const fmx::TPoint3D p = SurfacePoint(x, y);
        std::array<double, 3> l{-p.X, -p.Y, -2.0 - p.Z};
        const double len = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
        const double nl = std::max(0.0, (n[0] * l[0] + n[1] * l[1] + n[2] * l[2]) / len);
        return 0.5 * nl + 0.5 * std::pow(nl, 32);
    }

    // The sphere's own frame at the front point under pixel (x, y) (SphereScene's parametrisation): the
    // normal, and the tangent along the slices, (-sin t, 0, cos t) for the slice angle t.
    static std::array<double, 3> SphereNormal(int x, int y) {
        const fmx::TPoint3D p = SurfacePoint(x, y);
        const double r = std::sqrt(double(p.X) * p.X + double(p.Y) * p.Y + double(p.Z) * p.Z);
        return {p.X / r, p.Y / r, p.Z / r};
    }
    static std::array<double, 3> SphereTangent(int x, int y) {
        const fmx::TPoint3D p = SurfacePoint(x, y);
        const double t = std::atan2(p.Z, p.X);
        return {-std::sin(t), 0, std::cos(t)};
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
    // cos(2a), the half vector at cos(a), both to the power 50. The interpolated normal is made whole again,
    // so the full highlight shows right at the centre too, where the sphere's facets shorten it most.
    for (int x : {kCentre, kNear, kMid, kFar}) {
        const double a = AngleToTheEye(x, kCentre);
        const double diffuse = 0.5 * std::cos(a);
        const double phongSpecular = 0.5 * std::pow(std::max(0.0, std::cos(2 * a)), 50);
        const double blinnSpecular = 0.5 * std::pow(std::cos(a), 50);
        EXPECT_NEAR(Red(lambert->Pixel(x, kCentre)), diffuse, 0.02) << "Lambert at " << x;
        EXPECT_NEAR(Red(phong->Pixel(x, kCentre)), diffuse + phongSpecular, 0.03) << "Phong at " << x;
        EXPECT_NEAR(Red(blinn->Pixel(x, kCentre)), diffuse + blinnSpecular, 0.03) << "Blinn at " << x;
    }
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

TEST_F(VariantsDraw, AStandardNormalMapShadesByItsNormals) {
    // A flat map, and no map at all, shade exactly as the unmapped sphere: the highlight sits at the centre.
    const struct {
        const char *Name;
        bool WithMap;
    } flats[] = {{"flat map", true}, {"no map", false}};
    for (const auto &c : flats) {
        auto *source = Make<TVelmoraNormalMapMaterialSource>(c.WithMap);
        const auto frame = Draw(source->Material());
        for (int x : {kCentre, kNear, kMid, kFar, 20})
            for (int y : {kCentre, 40})
                EXPECT_NEAR(Red(frame->Pixel(x, y)), BlinnShade(x, y, SphereNormal(x, y)), 0.03)
                    << c.Name << " at " << x << "," << y;
    }

    // Turned halfway to the tangent: the normal leans to +x, away from the light left of the far side.
    auto *source = Make<TVelmoraNormalMapMaterialSource>();
    source->SetNormalMap(Plain(kTiltedNormal).get());
    const auto turned = Draw(source->Material());
    const double k = 0xDA / 255.0 * 2 - 1;
    for (int x : {12, 24, kCentre, kMid, kFar, 52}) {
        const auto n = SphereNormal(x, kCentre), t = SphereTangent(x, kCentre);
        std::array<double, 3> m{k * t[0] + k * n[0], k * t[1] + k * n[1], k * t[2] + k * n[2]};
        const double len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        for (double &c : m)
            c /= len;
        EXPECT_NEAR(Red(turned->Pixel(x, kCentre)), BlinnShade(x, kCentre, m), 0.03) << x;
    }
    EXPECT_LT(Red(turned->Pixel(kCentre, kCentre)), 0.5) << "the highlight left the centre";
}

// The sphere stretched by a model into an ellipsoid x^2/a^2 + y^2/b^2 + z^2/c^2 = 1 around the model's
// translation, under a flat map and diffuse light alone: each pixel shows the cosine between the light and
// the ellipsoid's own normal, (x/a^2, y/b^2, z/c^2), at the point the pixel's view ray meets it first. One
// scale the same along every axis, one that differs along each.
TEST_F(VariantsDraw, AFlatNormalMapLightsAStretchedSphereByItsSurfaceNormal) {
    const struct {
        const char *Name;
        fmx::TPoint3D Scale, Move;
    } models[] = {{"uniform", {0.9f, 0.9f, 0.9f}, {0.06f, -0.04f, 0.1f}},
                  {"stretched", {1.15f, 0.55f, 0.7f}, {0.05f, -0.08f, 0.1f}}};
    const struct {
        const char *Name;
        std::function<TVelmoraDefaultMaterialSource *()> Make;
    } sources[] = {{"normal map", [this] { return Make<TVelmoraNormalMapMaterialSource>(); }},
                   {"bump map", [this] { return Make<TVelmoraBumpMapMaterialSource>(); }}};
    for (const auto &m : models)
        for (const auto &s : sources) {
            SCOPED_TRACE(std::string(m.Name) + ", " + s.Name);
            TVelmoraDefaultMaterialSource *source = s.Make();
            source->SetDiffuseF({1, 1, 1, 1});
            source->SetSpecularF({0, 0, 0, 1});
            const fmx::TMatrix3D model =
                fmx::TMatrix3D::CreateScaling(m.Scale) * fmx::TMatrix3D::CreateTranslation(m.Move);
            const auto frame = Draw(source->Material(), model);
            const double axis[3] = {kRadius * m.Scale.X, kRadius * m.Scale.Y, kRadius * m.Scale.Z};
            int seen = 0;
            for (int y = 2; y < kSize; y += 4)
                for (int x = 2; x < kSize; x += 4) {
                    // Positions from the ellipsoid's centre. The view looks along +z through the pixel's
                    // centre; the front point has the smaller z.
                    const double p[2] = {(x + 0.5) / kSize * 2 - 1 - m.Move.X,
                                         1 - (y + 0.5) / kSize * 2 - m.Move.Y};
                    const double inside =
                        1 - p[0] * p[0] / (axis[0] * axis[0]) - p[1] * p[1] / (axis[1] * axis[1]);
                    if (inside < 0.2) // clear of the rim, where a pixel spans a wide turn of the normal
                        continue;
                    const double q[3] = {p[0], p[1], -axis[2] * std::sqrt(inside)};
                    double n[3], l[3], nn = 0, ll = 0, nl = 0;
                    const double eye[3] = {-m.Move.X, -m.Move.Y, -2.0 - m.Move.Z}; // the light
                    for (int i = 0; i < 3; ++i) {
                        n[i] = q[i] / (axis[i] * axis[i]);
                        l[i] = eye[i] - q[i];
                        nn += n[i] * n[i];
                        ll += l[i] * l[i];
                        nl += n[i] * l[i];
                    }
                    ++seen;
                    EXPECT_NEAR(Red(frame->Pixel(x, y)), std::max(0.0, nl / std::sqrt(nn * ll)), 3 / 255.0)
                        << "at " << x << "," << y;
                }
            EXPECT_GT(seen, 60);
        }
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
