// Lit spheres against shading computed by hand from the geometry and the light: an untextured surface keeps
// its diffuse colour whichever switch turned texturing on, and a light built from a definition shines
// along the definition's direction and keeps its spot cone.
#include "lib/materials/Velmora.Material.Lambert.h"
#include "lib/scene/Velmora.Light.h"
#include "materials/SphereScene.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

namespace velmora::test {
namespace {

using S = TVelmoraDefaultMaterialSource;

// The diffuse colour: each channel other, so a channel taken for another shows.
constexpr float kDiffuse[3] = {1.0f, 0.5f, 0.25f};

class LitSurface : public SphereScene {
public:
    // Lit, with the diffuse colour and nothing else: no ambient, emissive or specular part.
    template <class T> T *Make() {
        auto *source = new T(&FOwner);
        source->SetUseLighting(true);
        source->SetDiffuseF({kDiffuse[0], kDiffuse[1], kDiffuse[2], 1});
        source->SetSpecularF({0, 0, 0, 1});
        source->SetAmbientF({0, 0, 0, 1});
        source->SetEmissiveF({0, 0, 0, 1});
        return source;
    }

    // Each channel against the diffuse colour lighting a surface whose base colour is that colour too, so
    // channel c is diffuse[c]^2 times the cosine `lit` (what the light does at the pixel).
    void ExpectLit(const fmx::TBitmap &frame, int x, int y, double lit, const std::string &what) {
        const fmx::TAlphaColor pixel = frame.Pixel(x, y);
        const double channels[3] = {Red(pixel), Green(pixel), Blue(pixel)};
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(channels[c], kDiffuse[c] * kDiffuse[c] * lit, 0.02)
                << what << " at " << x << "," << y << ", channel " << c;
    }
};

// Pixels of the front half: the centre, along its horizontal, and one off both axes.
constexpr int kPixels[][2] = {{32, 32}, {36, 32}, {42, 32}, {50, 32}, {20, 40}, {26, 14}};

TEST_F(LitSurface, UntexturedSurfacesKeepTheirDiffuseColour) {
    LightAtTheEye();
    auto shadows = [](TVelmoraShadowMethod method) {
        return [method](S &s) {
            s.SetShadowMethod(method);
            s.SetShadows(true);
        };
    };
    const struct {
        const char *Name;
        std::function<S *(LitSurface &)> Make;
        std::function<void(S &)> Switch;
    } cases[] = {
        {"default", [](LitSurface &t) -> S * { return t.Make<S>(); }, [](S &) {}},
        {"default, texturing without texture 0", [](LitSurface &t) -> S * { return t.Make<S>(); },
         [](S &s) {
             s.SetUseTexturing(true);
             s.SetUseTexture0(false);
         }},
        {"default, shadow mapping", [](LitSurface &t) -> S * { return t.Make<S>(); },
         shadows(TVelmoraShadowMethod::ShadowMapping)},
        {"default, variance shadow mapping", [](LitSurface &t) -> S * { return t.Make<S>(); },
         shadows(TVelmoraShadowMethod::VarianceShadowMapping)},
        {"Lambert, texture 0 off", [](LitSurface &t) -> S * { return t.Make<TVelmoraLambertMaterialSource>(); },
         [](S &s) { s.SetUseTexture0(false); }},
        {"Lambert, shadow mapping", [](LitSurface &t) -> S * { return t.Make<TVelmoraLambertMaterialSource>(); },
         [](S &s) {
             s.SetUseTexture0(false);
             s.SetShadows(true);
         }},
    };
    for (const auto &c : cases) {
        S *source = c.Make(*this);
        c.Switch(*source);
        const auto frame = Draw(source->Material());
        // A point light at the eye: the cosine between the normal and the way to the light.
        for (const auto &p : kPixels)
            ExpectLit(*frame, p[0], p[1], std::cos(AngleToTheEye(p[0], p[1])), c.Name);
    }
}

// A light built from a definition, on its own (no parent), as the scene would hand it to the material.
class LoadedLight : public LitSurface {
protected:
    TVelmoraLight *Load(const TLightDef &def) {
        auto *light = new TVelmoraLight(&FOwner);
        light->LoadFromDefinition(const_cast<TLightDef *>(&def));
        GL->Lights() = {light->GetLightDescription()};
        return light;
    }
};

TEST_F(LoadedLight, ShinesAlongTheDefinitionsDirection) {
    TLightDef def;
    def.LightType = fmx::TLightType::Directional;
    def.Direction = {1, 0, 2}; // ahead and to the right, not normalised
    Load(def);
    const auto frame = Draw(Make<S>()->Material());
    const double length = std::sqrt(5.0);
    for (const auto &p : kPixels) {
        const fmx::TPoint3D s = SurfacePoint(p[0], p[1]);
        // Lit by the way back to the light, -direction.
        const double lit = std::max(0.0, -(s.X * 1 + s.Z * 2) / (kRadius * length));
        ExpectLit(*frame, p[0], p[1], lit, "directional");
    }
    // The left of the sphere faces the light, the right turns away.
    EXPECT_GT(Red(frame->Pixel(14, 32)), Red(frame->Pixel(50, 32)) + 0.3);
}

TEST_F(LoadedLight, KeepsItsSpotCone) {
    TLightDef def;
    def.LightType = fmx::TLightType::Spot;
    def.SetTransform(fmx::TMatrix3D::CreateTranslation({0, 0, -2})); // at the eye
    def.Direction = {0, 0, 1};                                       // towards the sphere
    def.SpotCutOff = 10;
    def.SpotExponent = 4;
    Load(def);
    const auto frame = Draw(Make<S>()->Material());
    const double cutOff = std::cos(10 * std::numbers::pi / 180);
    int inside = 0, outside = 0;
    for (int x : {20, 26, 29, 32, 34, 35, 38, 44}) {
        const fmx::TPoint3D s = SurfacePoint(x, 32);
        // The angle between the spot's axis and the way from the light to the point.
        const double dz = s.Z + 2.0, spot = dz / std::sqrt(double(s.X) * s.X + double(s.Y) * s.Y + dz * dz);
        // A spot lights along its direction: the cosine is the normal's against -direction. Its fall-off,
        // spot^4, weighs the light's shading and again the sum, as the scene's attenuation.
        const double lit = spot < cutOff ? 0.0 : -s.Z / kRadius * std::pow(spot, 4) * std::pow(spot, 4);
        (spot < cutOff ? outside : inside)++;
        ExpectLit(*frame, x, 32, lit, "spot");
    }
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);
}

} // namespace
} // namespace velmora::test
