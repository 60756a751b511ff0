// Every material source class with each main switch alone (on and off) and each pair of them (every pair of
// values, in both setting orders), each on a fresh source with its own texture pool: the generated pair
// compiles and links on the real Mesa context, and one draw raises nothing, leaves no GL error and shows a
// sphere that is neither the background nor black. Fog is the context's setting, not the source's; each
// distinct pair of texts is drawn once for each fog setting.
#include "lib/context/Velmora.Context.Types.h"
#include "lib/materials/Velmora.Material.Blinn.h"
#include "lib/materials/Velmora.Material.BumpMap.h"
#include "lib/materials/Velmora.Material.Lambert.h"
#include "lib/materials/Velmora.Material.Phong.h"
#include "lib/materials/Velmora.Material.VertexColor.h"
#include "materials/SphereScene.h"
#include "platform/sys/ScopeExit.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {
namespace {

using S = TVelmoraDefaultMaterialSource;

struct TSwitch {
    const char *Name;
    // Null for fog, which is set on the context at the draw.
    std::function<void(S &, bool)> Set;
    bool Shadow = false;
};

std::function<void(S &, bool)> Shadows(TVelmoraShadowMethod method) {
    return [method](S &s, bool on) {
        s.SetShadowMethod(method);
        s.SetShadows(on);
    };
}

const std::vector<TSwitch> &Switches() {
    static const std::vector<TSwitch> switches = {
        {"lighting", [](S &s, bool on) { s.SetUseLighting(on); }},
        {"specular", [](S &s, bool on) { s.SetUseSpecular(on); }},
        {"texturing", [](S &s, bool on) { s.SetUseTexturing(on); }},
        {"texture 0", [](S &s, bool on) { s.SetUseTexture0(on); }},
        {"vertex colour", [](S &s, bool on) { s.SetUseVertexColor(on); }},
        {"shadow mapping", Shadows(TVelmoraShadowMethod::ShadowMapping), true},
        {"variance shadow mapping", Shadows(TVelmoraShadowMethod::VarianceShadowMapping), true},
        {"faketracing shadows", Shadows(TVelmoraShadowMethod::FaketracingShadows), true},
        {"environment", [](S &s, bool on) { s.SetEnvironment(on); }},
        {"reflections", [](S &s, bool on) { s.SetReflections(on); }},
        {"refractions", [](S &s, bool on) { s.SetRefractions(on); }},
        {"fog", nullptr},
    };
    return switches;
}

// The switches set, in order, with their values.
using TCase = std::vector<std::pair<const TSwitch *, bool>>;

std::vector<TCase> Cases() {
    const auto &all = Switches();
    std::vector<TCase> cases{{}};
    for (const TSwitch &s : all)
        for (bool on : {true, false})
            cases.push_back({{&s, on}});
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j) {
            // The shadow methods are one switch.
            if (all[i].Shadow && all[j].Shadow)
                continue;
            for (bool a : {true, false})
                for (bool b : {true, false}) {
                    cases.push_back({{&all[i], a}, {&all[j], b}});
                    cases.push_back({{&all[j], b}, {&all[i], a}});
                }
        }
    return cases;
}

std::string Describe(const TCase &c) {
    std::string text = "fresh";
    for (const auto &[s, on] : c)
        text += std::string(", ") + s->Name + (on ? " on" : " off");
    return text;
}

struct TClass {
    const char *Name;
    std::function<S *(fmx::TComponent *)> Make;
};

template <class T> TClass Class(const char *name) {
    return {name, [](fmx::TComponent *owner) -> S * { return new T(owner); }};
}

class SwitchMatrix : public SphereScene, public ::testing::WithParamInterface<TClass> {};

TEST_P(SwitchMatrix, EverySwitchAndPairCompilesLinksAndDraws) {
    LightAtTheEye();
    TVelmoraFogSettings fog;
    fog.Enabled = true;
    fog.FogStart = 1;
    fog.FogEnd = 4;
    // A compile failure raises here, as it does while designing, instead of being logged only.
    bool &designTime = TCustomContextOpenGL::InDesignTime();
    const auto restore = sys::ScopeExit([&designTime, was = designTime] { designTime = was; });
    designTime = true;
    std::set<std::string> drawn;
    for (const TCase &c : Cases()) {
        const std::string what = std::string(GetParam().Name) + ": " + Describe(c);
        S *source = GetParam().Make(&FOwner);
        // Powers above zero, so the shaders' environment, reflection and refraction branches run.
        source->SetReflectionPower(0.5f);
        source->SetRefractionPower(0.5f);
        bool fogged = false;
        for (const auto &[s, on] : c) {
            if (s->Set)
                s->Set(*source, on);
            else
                fogged = on;
        }
        auto *material = source->DefaultMaterial();
        const sys::TBytes &vs = material->VSShaderSource().Code, &fs = material->FSShaderSource().Code;
        std::string key(vs.begin(), vs.end());
        key += '|';
        key.append(fs.begin(), fs.end());
        key += fogged ? "|fog" : "|clear";
        if (!drawn.insert(std::move(key)).second) {
            source->Free();
            continue;
        }
        GL->SetFog(fogged ? fog : TVelmoraFogSettings{});
        std::unique_ptr<fmx::TBitmap> frame;
        EXPECT_NO_THROW(frame = Draw(material)) << what;
        TShaderProgram *program = TCustomContextOpenGL::GetCurrentProgram();
        EXPECT_TRUE(program && program->Available()) << what << ": compiled and linked";
        EXPECT_EQ(GLGetErrorFlags(), 0u) << what;
        if (frame) {
            const fmx::TAlphaColor centre = frame->Pixel(kSize / 2, kSize / 2);
            EXPECT_NE(centre, kClear) << what << ": the sphere shows";
            EXPECT_GT(std::max({Red(centre), Green(centre), Blue(centre)}), 0.1) << what << ": not black";
        }
        source->Free();
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, SwitchMatrix,
                         ::testing::Values(Class<TVelmoraDefaultMaterialSource>("default"),
                                           Class<TVelmoraLambertMaterialSource>("Lambert"),
                                           Class<TVelmoraPhongMaterialSource>("Phong"),
                                           Class<TVelmoraBlinnMaterialSource>("Blinn"),
                                           Class<TVelmoraVertexColorMaterialSource>("vertex colour"),
                                           Class<TVelmoraNormalMapMaterialSource>("normal map"),
                                           Class<TVelmoraBumpMapMaterialSource>("bump map")),
                         [](const ::testing::TestParamInfo<TClass> &info) {
                             std::string name;
                             for (const char *p = info.param.Name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

} // namespace
} // namespace velmora::test
