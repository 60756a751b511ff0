// The preset materials without drawing: the defines, shading model, shininess and default entries each one
// starts with, the vertex-colour hook that undoes texturing after every generation, the displacement parts,
// the specular map entry, and the published switches through a form stream.
#include "lib/materials/Velmora.Material.Blinn.h"
#include "lib/materials/Velmora.Material.BumpMap.h"
#include "lib/materials/Velmora.Material.Lambert.h"
#include "lib/materials/Velmora.Material.Phong.h"
#include "lib/materials/Velmora.Material.VertexColor.h"
#include "materials/GeneratedShaders.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/FormStream.h"
#include "platform/fmx/gfx/Bitmap.h"
#include "support/GLTest.h"
#include "support/Modules.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace velmora::test {
namespace {

using TNames = std::set<std::string>;

// Only the names are kept, not their values, so two builders that give one define different values
// compare as equal here. The set also drops the order, so the tests don't depend on it.
TNames DefinesOf(const TVelmoraNodeBuilder &builder) {
    TNames names;
    for (const auto &[name, value] : builder.Defines)
        names.insert(name);
    return names;
}

// One-way difference: with a = {X, LIGHTING} and b = {X} the result is {LIGHTING}. A name that b
// has and a lacks leaves no trace, so a preset that lost one of the common defines would still
// match its table row.
TNames Minus(const TNames &a, const TNames &b) {
    TNames result;
    for (const auto &name : a)
        if (!b.contains(name))
            result.insert(name);
    return result;
}

// A vector rather than a set, so comparing it checks the order of the pool as well as its names,
// and would show a duplicate entry.
std::vector<std::string> PoolNames(const TVelmoraDefaultMaterialSource &source) {
    std::vector<std::string> names;
    for (int i = 0; i < source.Bitmaps()->Count(); ++i)
        names.push_back(source.Bitmaps()->Items(i)->Name());
    return names;
}

// Copies the text as it stands at the call. A test that flips a switch has to call this again to
// see the new generation.
std::string FragmentText(TVelmoraDefaultMaterialSource &source) {
    const auto &code = source.DefaultMaterial()->FSShaderSource().Code;
    return std::string(code.begin(), code.end());
}

// The builders ask the shared context for the driver's defines, so the sources are made with GL current.
class MaterialVariants : public GLTest {
protected:
    // The tests make their sources with new and don't delete them. Each belongs to FOwner and goes
    // here, before the fixture's destructor runs.
    void TearDown() override { FOwner.DestroyComponents(); }
    fmx::TComponent FOwner{nullptr};
};

TEST_F(MaterialVariants, EachPresetStartsWithItsDefinesModelShininessAndEntries) {
    using SM = TVelmoraShadingModel;
    const struct {
        const char *Name;
        std::function<TVelmoraDefaultMaterialSource *(fmx::TComponent *)> Make;
        SM Model;
        float Shininess;
        // Both holds what the vertex and the fragment builder add to a plain source, FragmentOnly
        // what the fragment builder adds on top. Lambert thus expects {LIGHTING, USE_TEXTURE} for
        // the vertex stage and those two plus USE_TEXTURE0 for the fragment stage. The mapped
        // presets have USE_TEXTURE0 in both stages, so their FragmentOnly is empty.
        TNames Both, FragmentOnly;
        // In pool order: the bump map's own entry is expected ahead of the three it shares with
        // the normal map.
        std::vector<std::string> Entries;
    } cases[] = {
        {"vertex colour", [](auto *o) { return new TVelmoraVertexColorMaterialSource(o); }, SM::smBlinnPhong, 32,
         {"LIGHTING", "USE_SPECULAR", "USE_VERTEXCOLOR"}, {}, {}},
        {"Lambert", [](auto *o) { return new TVelmoraLambertMaterialSource(o); }, SM::smLambert, 32,
         {"LIGHTING", "USE_TEXTURE"}, {"USE_TEXTURE0"}, {"Texture0"}},
        {"Phong", [](auto *o) { return new TVelmoraPhongMaterialSource(o); }, SM::smPhong, 50,
         {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE"}, {"USE_TEXTURE0"}, {"Texture0"}},
        {"Blinn", [](auto *o) { return new TVelmoraBlinnMaterialSource(o); }, SM::smBlinnPhong, 50,
         {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE"}, {"USE_TEXTURE0"}, {"Texture0"}},
        {"normal map", [](auto *o) { return new TVelmoraNormalMapMaterialSource(o); }, SM::smBlinnPhong, 32,
         {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP"},
         {},
         {"Texture0", "NormalMapTexture", "DisplacementMapTexture"}},
        {"bump map", [](auto *o) { return new TVelmoraBumpMapMaterialSource(o); }, SM::smBlinnPhong, 32,
         {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP",
          "SPECULARMAP"},
         {},
         {"SpecularMapTexture", "Texture0", "NormalMapTexture", "DisplacementMapTexture"}},
    };
    // What every material's builders carry: their own defines and the clipping plane.
    auto *plain = new TVelmoraDefaultMaterialSource(&FOwner);
    // Subtracted from each preset's defines below, so the table lists only what a preset adds. The
    // two stages have separate baselines because their builders are separate.
    const TNames baseVS = DefinesOf(*plain->DefaultMaterial()->VertexShaderNode());
    const TNames baseFS = DefinesOf(*plain->DefaultMaterial()->FragmentShaderNode());
    for (const auto &c : cases) {
        TVelmoraDefaultMaterialSource *source = c.Make(&FOwner);
        TVelmoraDefaultMaterial *m = source->DefaultMaterial();
        EXPECT_EQ(Minus(DefinesOf(*m->VertexShaderNode()), baseVS), c.Both) << c.Name;
        TNames fragment = c.Both;
        fragment.insert(c.FragmentOnly.begin(), c.FragmentOnly.end());
        EXPECT_EQ(Minus(DefinesOf(*m->FragmentShaderNode()), baseFS), fragment) << c.Name;
        EXPECT_EQ(source->GetShadingModel(), c.Model) << c.Name;
        // An exact comparison is fine, since 32 and 50 have exact float values.
        EXPECT_EQ(source->GetShininess(), c.Shininess) << c.Name;
        EXPECT_EQ(PoolNames(*source), c.Entries) << c.Name;
        // The texts were generated after the last switch: the samplers of the entries are declared.
        for (const auto &entry : c.Entries) {
            if (entry == "DisplacementMapTexture")
                continue; // a sampler of the vertex stage
            // The closing semicolon makes this match a declaration such as "_Texture0;" and not a
            // mere use of the sampler as a function argument. The vertex colour preset has no
            // entries, so nothing is searched for it.
            EXPECT_NE(FragmentText(*source).find("_" + entry + ";"), std::string::npos) << c.Name << " " << entry;
        }
    }
}

TEST_F(MaterialVariants, TheVertexColourHookUndoesTexturingAfterEachGeneration) {
    // Texturing shows in a generation as the tiled coordinates; texture 0 is never declared, so never read.
    const std::string tiled = "LOCALS.TexCoord0 = vars.v_TexCoord0;";
    auto *source = new TVelmoraVertexColorMaterialSource(&FOwner);
    // The state right after construction: no tiled coordinates, and the colour is taken from the
    // vertices.
    EXPECT_EQ(FragmentText(*source).find(tiled), std::string::npos);
    EXPECT_NE(FragmentText(*source).find("vars.v_Color0"), std::string::npos);
    source->SetUseTexturing(true);
    EXPECT_NE(FragmentText(*source).find(tiled), std::string::npos) << "one generation is textured";
    // Searched without the semicolon, so this rules out a read of the sampler as well as its
    // declaration.
    EXPECT_EQ(FragmentText(*source).find("_Texture0"), std::string::npos) << "but reads no undeclared sampler";
    // The switch and the text disagree at this point: the text was generated with texturing on,
    // and the switch went back to off afterwards. The text stays textured until something
    // generates it again.
    EXPECT_FALSE(source->GetUseTexturing()) << "the hook has already taken it back";
    source->SetUseColorClipping(false); // any later change generates again
    EXPECT_EQ(FragmentText(*source).find(tiled), std::string::npos);
}

TEST_F(MaterialVariants, DisplacementPartsChangeOneComponentEach) {
    auto *source = new TVelmoraNormalMapMaterialSource(&FOwner);
    EXPECT_TRUE(source->GetUseTexture0()) << "the vertex builder keeps USE_TEXTURE0 too";
    // Four different values, so a write that lands in the wrong component or disturbs a neighbour
    // shows up below.
    source->SetDisplacement({1, 2, 3, 4});
    const fmx::TMetaClass &meta = source->ClassType();
    // Goes through the property's metadata, the way a form stream or a designer reaches it, rather
    // than the C++ setter. 0.5 is exact in both double and float, so the comparisons can be exact.
    meta.FindProperty("DisplacementY")->SetFloat(source, 0.5);
    const fmx::TVector3D d = source->GetDisplacement();
    EXPECT_EQ(d.X, 1.0f);
    EXPECT_EQ(d.Y, 0.5f);
    EXPECT_EQ(d.Z, 3.0f);
    EXPECT_EQ(d.W, 4.0f);
    // The direction property reads the fourth component, W, which still holds the 4 set above.
    EXPECT_EQ(meta.FindProperty("DisplacementDir")->GetFloat(source), 4.0);
    // Any index past Z is the strength.
    source->SetDisplacementPart(7, 9);
    // Index 7 wrote the same component that index 3 reads, replacing the 4 with 9.
    EXPECT_EQ(source->GetDisplacementPart(3), 9.0f);
    EXPECT_FALSE(source->DefaultMaterial()->VertexShaderNode()->Defined("DISPLACEMENTX")) << "no rebuild";
}

TEST_F(MaterialVariants, TheSpecularMapIsAnEntryOfItsOwn) {
    auto *source = new TVelmoraBumpMapMaterialSource(&FOwner);
    fmx::TBitmap image(2, 2);
    image.Clear(0xFF204060);
    source->SetSpecularMap(&image);
    // Stops the test here on null, as the next line dereferences the result.
    ASSERT_NE(source->GetSpecularMap(), nullptr);
    EXPECT_EQ(source->GetSpecularMap()->Width(), 2);
    // Without the entry: an error at run time, nothing at design time, and setting does nothing.
    source->DoDeleteBitmapInPool("SpecularMapTexture");
    // Has to come before SetDesigning, because the same getter on the same missing entry gives
    // null instead of an error once the source is designing.
    EXPECT_EQ(ErrorOf([&] { source->GetSpecularMap(); }), texts::SSpecularMapInactive);
    EXPECT_NO_THROW(source->SetSpecularMap(&image));
    source->SetDesigning(true);
    // Null also shows that the SetSpecularMap call above didn't quietly bring the entry back.
    EXPECT_EQ(source->GetSpecularMap(), nullptr);
    // The entry comes back with the default entries.
    source->UpdateDefaultBitmaps();
    EXPECT_NE(source->FindBitmapEntryByName("SpecularMapTexture"), nullptr);
}

TEST_F(MaterialVariants, SourcesAreMadeByNameAndStreamTheirSwitches) {
    // Called ahead of the lookups by class name, and of the read at the end, which has to make the
    // source from its text.
    StartMaterialPresets();
    for (const char *name : {"TVelmoraVertexColorMaterialSource", "TVelmoraLambertMaterialSource",
                             "TVelmoraPhongMaterialSource", "TVelmoraBlinnMaterialSource",
                             "TVelmoraNormalMapMaterialSource", "TVelmoraBumpMapMaterialSource"})
        EXPECT_NE(fmx::GetClass(name), nullptr) << name;

    auto *source = new TVelmoraPhongMaterialSource(&FOwner);
    source->SetName("Shiny");
    // Phong starts with specular on, so this differs from the preset's starting state and the text
    // has to carry it.
    source->SetUseSpecular(false);
    source->SetUseColorClipping(true);
    const std::string text = fmx::WriteComponentToText(*source);
    EXPECT_NE(text.find("UseSpecular = False"), std::string::npos) << text;
    // A separate owner keeps the copy apart from the original, which is still alive under FOwner
    // with the same name.
    fmx::TComponent other{nullptr};
    // The cast gives null for another class too, so the assertion below checks the type that was
    // made as well as the read itself.
    auto *back = dynamic_cast<TVelmoraPhongMaterialSource *>(fmx::ReadComponentFromText(text, &other));
    ASSERT_NE(back, nullptr) << text;
    EXPECT_FALSE(back->GetUseSpecular());
    EXPECT_TRUE(back->GetUseColorClipping());
    // This switch and the shading model weren't touched before writing, so the copy must show the
    // preset's own starting values.
    EXPECT_TRUE(back->GetUseTexture0());
    EXPECT_EQ(back->GetShadingModel(), TVelmoraShadingModel::smPhong);
    // TearDown empties only FOwner, so the copy's owner is emptied here.
    other.DestroyComponents();
}

} // namespace
} // namespace velmora::test
