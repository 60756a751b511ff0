// The default material and its source without drawing: the record's defaults, the defines each property
// switches, the registered names, the pools' default entries and limits, the pass inputs and the form
// stream of the published properties.
#include "lib/materials/Velmora.Material.Default.h"

#include "materials/GeneratedShaders.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/FormStream.h"
#include "platform/fmx/core/Messaging.h"
#include "platform/fmx/gfx/Controls3D.h"
#include "platform/fmx/gfx/Bitmap.h"
#include "platform/sys/Format.h"
#include "support/GLTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora::test {
namespace {

// A pass as the material sees it: a component answering the material's questions.
class TTestPass : public fmx::TComponent, public IVelmoraMaterialPassInput {
public:
    // A pass made with a null owner has to be freed by the test itself; one made with FOwner goes
    // when TearDown() destroys that owner's components.
    TTestPass(fmx::TComponent *owner, TVelmoraPassClass cls) : fmx::TComponent(owner), FClass(cls) {}
    TVelmoraPassClass MaterialPassClass() const override { return FClass; }
    bool GetEnabled() const override { return true; }
    fmx::TTexture *GetOutputTexture() const override { return nullptr; }
    // The two answers differ only in m41, 0.5 with bias and 0.25 without, so a caller's choice of
    // useBias can be read from the matrix. The context is ignored.
    fmx::TMatrix3D GetTextureMatrix(fmx::TContext3D *, bool useBias) const override {
        fmx::TMatrix3D m;
        m.m41 = useBias ? 0.5f : 0.25f;
        return m;
    }
    IVelmoraMaterialPassInput *GetInputMaterialPass() const override { return Input; }
    // A plain pointer that owns nothing; null means that no pass feeds this one.
    IVelmoraMaterialPassInput *Input = nullptr;

private:
    TVelmoraPassClass FClass;
};

// The builders ask the shared context for the driver's defines, so the material is made with GL current.
class DefaultMaterialTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // A fatal failure inside GLTest::SetUp() only leaves that function, so without this check
        // the source would be built with no usable context.
        if (HasFatalFailure())
            return;
        InitializeMaterialDefault();
        // FOwner owns the source, and FSource is only a way to reach it. A test that frees the
        // source early also sets FSource to null.
        FSource = new TVelmoraDefaultMaterialSource(&FOwner);
    }
    // Frees the source along with the extra sources, passes and holders that the tests hang on
    // FOwner.
    void TearDown() override { FOwner.DestroyComponents(); }
    // Reads through FSource on each call, so it must not be used once a test has freed the source.
    // Names needed after that are copied first.
    TVelmoraDefaultMaterial &M() { return *FSource->DefaultMaterial(); }
    // Keeps the pool's own order, so that a comparison checks the order of the entries and not
    // just their presence.
    std::vector<std::string> PoolNames() const {
        std::vector<std::string> names;
        for (int i = 0; i < FSource->Bitmaps()->Count(); ++i)
            names.push_back(FSource->Bitmaps()->Items(i)->Name());
        return names;
    }
    // Takes the fragment code as it stands at the moment of the call, so the same search can be
    // made before and after a switch is changed.
    std::string FragmentText() const {
        const auto &code = FSource->DefaultMaterial()->FSShaderSource().Code;
        return std::string(code.begin(), code.end());
    }

    fmx::TComponent FOwner{nullptr};
    TVelmoraDefaultMaterialSource *FSource = nullptr;
};

// Uses no fixture: the record is plain data and is made here without a GL context.
TEST(ShaderDataRecord, FreshRecordHoldsTheDefaults) {
    const TVelmoraShaderData d = TVelmoraShaderData::Create();
    EXPECT_EQ(d.ShadingModel, 2);
    EXPECT_EQ(d.ViewSize.X, 0.0f);
    EXPECT_EQ(d.ViewSize.Z, 1.0f);
    EXPECT_EQ(d.ViewSize.W, 1000.0f);
    EXPECT_EQ(d.FogMode, 3);
    EXPECT_EQ(d.FogDensity, 0.001f);
    EXPECT_EQ(d.FogStart, 100.0f);
    EXPECT_EQ(d.FogEnd, 500.0f);
    EXPECT_EQ(d.FogColor.W, 1.0f);
    EXPECT_EQ(d.FogColor.X, 0.0f);
    EXPECT_EQ(d.Material.Shininess, 32.0f);
    EXPECT_EQ(d.Material.Textures, 1);
    // Index 15 is the last slot of a full pool of 16, which shows that the tiling default reaches
    // the end of the array and not just the first element.
    EXPECT_EQ(d.Material.Texture[15].Tiling[1], 1.0f);
    EXPECT_EQ(d.LightsCount, 0);
    // The matrices are zero, not the identity, and so is every reserved byte.
    EXPECT_EQ(d.ModelMatrix.m11, 0.0f);
    EXPECT_EQ(d.Reserved0[7], 0);
    EXPECT_EQ(d.PassData.Reserved[3], 0);
}

TEST_F(DefaultMaterialTest, NewMaterialIsUnlitUntexturedBlinnPhong) {
    EXPECT_EQ(FSource->GetShadingModel(), TVelmoraShadingModel::smBlinnPhong);
    EXPECT_FALSE(FSource->GetUseLighting());
    // This piece of the light loop appears in the text once lighting is on, as the registration
    // test below checks, so its absence here means unlit code.
    EXPECT_EQ(FragmentText().find("_LightsCount; i++"), std::string::npos);
    EXPECT_EQ(FragmentText().find("sampler"), std::string::npos) << "no default entry, no sampler";
    EXPECT_EQ(FSource->Bitmaps()->Count(), 0);
    EXPECT_TRUE(M().VertexShaderNode()->Defined("CLIPPINGPLANE"));
    // True because nothing has been registered yet. It turns false after DoUpdateShaderProgram().
    EXPECT_TRUE(M().UpdateShaderProgram());
}

TEST_F(DefaultMaterialTest, PropertiesSwitchTheirDefines) {
    using Setter = void (TVelmoraDefaultMaterialSource::*)(bool);
    // Each row names a setter and the complete set of watched defines it may switch on in each
    // builder. An empty list is a claim too: UseColorClipping must leave the vertex builder
    // without USE_COLORCLIP.
    const struct {
        const char *Name;
        Setter Set;
        std::vector<std::string> Vertex, Fragment;
    } cases[] = {
        {"UseLighting", &TVelmoraDefaultMaterialSource::SetUseLighting, {"LIGHTING"}, {"LIGHTING"}},
        {"UseSpecular", &TVelmoraDefaultMaterialSource::SetUseSpecular, {"USE_SPECULAR"}, {"USE_SPECULAR"}},
        {"UseTexturing", &TVelmoraDefaultMaterialSource::SetUseTexturing, {"USE_TEXTURE"}, {"USE_TEXTURE"}},
        {"UseTexture0", &TVelmoraDefaultMaterialSource::SetUseTexture0, {"USE_TEXTURE"},
         {"USE_TEXTURE", "USE_TEXTURE0"}},
        {"UseVertexColor", &TVelmoraDefaultMaterialSource::SetUseVertexColor, {"USE_VERTEXCOLOR"},
         {"USE_VERTEXCOLOR"}},
        {"UseColorClipping", &TVelmoraDefaultMaterialSource::SetUseColorClipping, {}, {"USE_COLORCLIP"}},
        {"Shadows", &TVelmoraDefaultMaterialSource::SetShadows, {"SHADOW", "SHADOWMAPPING", "USE_TEXTURE"},
         {"SHADOW", "SHADOWMAPPING", "USE_TEXTURE"}},
        {"Reflections", &TVelmoraDefaultMaterialSource::SetReflections, {"REFLECTION"}, {"REFLECTION"}},
        {"Refractions", &TVelmoraDefaultMaterialSource::SetRefractions, {"REFRACTION"}, {"REFRACTION"}},
        {"Environment", &TVelmoraDefaultMaterialSource::SetEnvironment, {"ENVIRONMENT"}, {"ENVIRONMENT"}},
    };
    // A define is checked for absence only if it is listed here, so a new name in a row above has
    // to be added to this list as well.
    const std::vector<std::string> all{"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "USE_VERTEXCOLOR",
                                       "USE_COLORCLIP", "SHADOW", "SHADOWMAPPING", "REFLECTION", "REFRACTION",
                                       "ENVIRONMENT"};
    for (const auto &c : cases) {
        // Each row gets a fresh source, because some switches leave a define behind. After
        // UseTexture0 went on and off, USE_TEXTURE would still be set and would spoil the next
        // row.
        auto *source = new TVelmoraDefaultMaterialSource(&FOwner);
        (source->*c.Set)(true);
        auto *m = source->DefaultMaterial();
        for (const auto &name : all) {
            // Presence is compared in both directions: a define that is missing and a define that
            // is set without being expected fail alike.
            const bool inVertex = std::find(c.Vertex.begin(), c.Vertex.end(), name) != c.Vertex.end();
            const bool inFragment = std::find(c.Fragment.begin(), c.Fragment.end(), name) != c.Fragment.end();
            EXPECT_EQ(m->VertexShaderNode()->Defined(name), inVertex) << c.Name << " VS " << name;
            EXPECT_EQ(m->FragmentShaderNode()->Defined(name), inFragment) << c.Name << " FS " << name;
        }
        (source->*c.Set)(false);
        for (const auto &name : c.Fragment) {
            // USE_TEXTURE is exempt unless the row is UseTexturing itself: UseTexture0 and Shadows
            // switch it on but do not take it back when they are switched off.
            if (name != "USE_TEXTURE" || std::string(c.Name) == "UseTexturing") {
                EXPECT_FALSE(m->FragmentShaderNode()->Defined(name)) << c.Name << " off: " << name;
            }
        }
        source->Free();
    }
}

TEST_F(DefaultMaterialTest, TextureSwitchesAndShadowMethods) {
    // Texture 0 needs texturing, so switching it on brings texturing with it.
    FSource->SetUseTexture0(true);
    EXPECT_TRUE(FSource->GetUseTexturing());
    FSource->SetUseTexture0(false);
    EXPECT_TRUE(FSource->GetUseTexturing()) << "turning texture 0 off leaves texturing on";
    FSource->SetUseTexture0(true);
    // The dependency also works from the other side: with texturing off, texture 0 cannot stay on.
    FSource->SetUseTexturing(false);
    EXPECT_FALSE(FSource->GetUseTexture0());

    FSource->SetUseColorClipping(true);
    EXPECT_TRUE(FSource->GetUseColorClipping());
    EXPECT_FALSE(M().VertexShaderNode()->Defined("USE_COLORCLIP"));

    FSource->SetShadows(true);
    // The method define is swapped, not added: VARIANCESHADOWMAPPING comes in and SHADOWMAPPING
    // goes out, so the shader never sees both.
    FSource->SetShadowMethod(TVelmoraShadowMethod::VarianceShadowMapping);
    EXPECT_TRUE(M().FragmentShaderNode()->Defined("VARIANCESHADOWMAPPING"));
    EXPECT_FALSE(M().FragmentShaderNode()->Defined("SHADOWMAPPING"));
    // With this method the property still reads true although SHADOW has left the vertex builder.
    // Code that wants to know whether shadows are on must ask GetShadows() and not the define.
    FSource->SetShadowMethod(TVelmoraShadowMethod::FaketracingShadows);
    EXPECT_TRUE(FSource->GetShadows());
    EXPECT_FALSE(M().VertexShaderNode()->Defined("SHADOW"));
    EXPECT_TRUE(FSource->GetUseTexturing());
    // The entries that the earlier methods may have brought are gone as well, so the pool follows
    // the active method and not just the Shadows switch.
    EXPECT_EQ(FSource->Bitmaps()->Count(), 0) << "no shadow code, no shadow-map entries";
    FSource->SetShadows(false);
    EXPECT_TRUE(FSource->GetUseTexturing()) << "switching shadows off leaves texturing on";
}

TEST_F(DefaultMaterialTest, RegistrationNamesAreThePairsOwnAndOneRegistrationServesManyChanges) {
    auto *other = new TVelmoraDefaultMaterialSource(&FOwner);
    const std::string name = M().VertexShaderName();
    // The name has 28 characters: 8 for "default-", 16 hex digits and 4 for ".fvs".
    ASSERT_EQ(name.size(), std::string("default-.fvs").size() + 16);
    EXPECT_EQ(name.substr(0, 8), "default-");
    EXPECT_EQ(name.substr(8, 16).find_first_not_of("0123456789ABCDEF"), std::string::npos) << "upper-case hex";
    // Names have to differ between materials, since the shader manager finds a shader by name and
    // two materials with one name would share a pair.
    EXPECT_NE(name, other->DefaultMaterial()->VertexShaderName());
    // The offset comes from the vertex name. It fits the pixel name because the two have the same
    // length and differ in the ending.
    EXPECT_EQ(M().PixelShaderName().substr(name.size() - 4), ".fps");

    // Three changes come before a single registration, so the registered text must hold the result
    // of all of them and not just of the first.
    FSource->SetUseLighting(true);
    FSource->SetUseSpecular(true);
    FSource->SetReflections(true);
    EXPECT_TRUE(M().UpdateShaderProgram());
    M().DoUpdateShaderProgram();
    // False now, because the registered pair matches the current code. Only another change or a
    // context reset asks for a new registration.
    EXPECT_FALSE(M().UpdateShaderProgram());
    fmx::TContextShader *registered = fmx::TShaderManager::GetShader(M().PixelShaderName());
    ASSERT_NE(registered, nullptr);
    // The code is fetched from the shader manager and not from the material, so this checks what
    // was really registered.
    const auto code = registered->GetSourceByArch(fmx::TContextShaderArch::GLSL).Code;
    const std::string text(code.begin(), code.end());
    EXPECT_NE(text.find("_ReflectionTexture"), std::string::npos) << "the newest text is registered";
    EXPECT_NE(text.find("_LightsCount; i++"), std::string::npos);

    // A freed material takes its pair with it.
    const std::string pixelName = M().PixelShaderName();
    // The pixel name was copied just before, because M() would go through a freed source from here
    // on.
    FSource->Free();
    FSource = nullptr;
    EXPECT_EQ(fmx::TShaderManager::GetShader(pixelName), nullptr);
}

TEST_F(DefaultMaterialTest, TextureVariablesFollowThePool) {
    // The cast makes a kind outside the enumeration, which has to end in an error and not in an
    // empty list.
    EXPECT_EQ(ErrorOf([&] {
                  int index = 0;
                  M().DoGetTextureShaderVariables(static_cast<fmx::TContextShaderKind>(7), index);
              }),
              texts::SInvalidShaderKind);
    FSource->SetUseTexture0(true);
    FSource->SetShadows(true);
    int index = 0;
    const auto vars = M().DoGetTextureShaderVariables(fmx::TContextShaderKind::PixelShader, index);
    // One variable for Texture0 and eight for the shadow maps make nine. Counting starts from
    // index 0, so the last one, ShadowMapTexture7, gets index 8.
    ASSERT_EQ(vars.size(), 9u);
    EXPECT_EQ(vars[0].Name, "Texture0");
    EXPECT_EQ(vars[8].Name, "ShadowMapTexture7");
    EXPECT_EQ(vars[8].Index, 8);
    EXPECT_EQ(vars[8].Kind, fmx::shadervariablekind::Texture);

    // Array mode: entries that are neither dynamic nor ignored share the "PoolTexture" array.
    M().Textures()->DeclareAsArray = true;
    // Default entries such as Texture0 are created with IgnoreInArray set, so the flag must be
    // cleared before the entry can join the array. The shadow maps stay out because they are
    // dynamic, which leaves exactly one array entry.
    M().Textures()->Items(0)->IgnoreInArray = false;
    index = 0;
    const auto arrayVars = M().DoGetTextureShaderVariables(fmx::TContextShaderKind::PixelShader, index);
    EXPECT_EQ(arrayVars[0].Name, "PoolTexture[0]");
    EXPECT_EQ(M().ShaderData().Material.PoolTextures, 1);
    index = 0;
    // The call also writes the array count into the shader data, and each call counts anew for its
    // own stage. The pixel stage left 1 there; the vertex stage has no array entry and sets it to
    // 0.
    M().DoGetTextureShaderVariables(fmx::TContextShaderKind::VertexShader, index);
    EXPECT_EQ(M().ShaderData().Material.PoolTextures, 0);
}

TEST_F(DefaultMaterialTest, DefaultEntriesFollowTheSwitchesInTableOrder) {
    FSource->SetUseTexture0(true);
    // This define is put straight into the builder, without a property of the source. By the time
    // SetShadows() returns, the pool holds the matching NormalMapTexture entry too.
    M().FragmentShaderNode()->AddDefine("NORMALMAP");
    FSource->SetShadows(true);
    const std::vector<std::string> expected{"Texture0",          "NormalMapTexture",  "ShadowMapTexture0",
                                            "ShadowMapTexture1", "ShadowMapTexture2", "ShadowMapTexture3",
                                            "ShadowMapTexture4", "ShadowMapTexture5", "ShadowMapTexture6",
                                            "ShadowMapTexture7"};
    EXPECT_EQ(PoolNames(), expected);
    // 1 texture, 1 normal map and 8 shadow maps: the material's own pool holds as many entries as
    // the source's bitmap pool.
    EXPECT_EQ(M().Textures()->Count(), 10);
    auto *texture0 = FSource->FindBitmapEntryByName("Texture0");
    EXPECT_EQ(texture0->GetFormat(), TPixelFormatEx::BGRA);
    EXPECT_TRUE(texture0->IgnoreInArray());
    EXPECT_TRUE(FSource->FindBitmapEntryByName("ShadowMapTexture3")->IsDynamic());

    FSource->SetEnvironment(true);
    EXPECT_NE(FragmentText().find("_EnvironmentTexture"), std::string::npos);
    // The kind matters because a cube map needs a different sampler type in the shader than the 2D
    // entries do.
    EXPECT_EQ(FSource->FindBitmapEntryByName("EnvironmentTexture")->GetTextureKind(), TVelmoraTextureKind::CubeMap);
    FSource->SetEnvironment(false);
    // Switching the property off takes away both the entry and the sampler in the text. If only
    // one of them went, the pool and the shader would disagree.
    EXPECT_EQ(FSource->FindBitmapEntryByName("EnvironmentTexture"), nullptr);
    EXPECT_EQ(FragmentText().find("_EnvironmentTexture"), std::string::npos);
}

TEST_F(DefaultMaterialTest, PoolLimitAppliesToNewEntriesOnly) {
    using F = TPixelFormatEx;
    // Adds a plain 2D entry for the pixel shader, or updates the one that already has this name.
    auto add = [&](const std::string &name) {
        FSource->DoAddOrUpdateBitmapToPool(name, F::RGBA8, F::RGBA, TVelmoraTextureDataType::dtUnsignedByte, false,
                                           false, false, fmx::TContextShaderKind::PixelShader,
                                           TVelmoraTextureKind::Texture2D);
    };
    EXPECT_EQ(ErrorOf([&] { add(""); }), texts::SPoolNoName);
    FSource->SetUseTexture0(true);
    // Starts at 1 because Texture0 already takes a place: 1 + 15 entries fill the pool to its
    // limit of 16.
    for (int i = 1; i < VELMORA_MAX_POOL_TEXTURES; ++i)
        add("Extra" + std::to_string(i));
    ASSERT_EQ(FSource->Bitmaps()->Count(), 16);
    EXPECT_EQ(ErrorOf([&] { add("Seventeenth"); }),
              "failed to add bitmap to pool - maximum number of textures in pool reached = 16");
    // The refused entry must leave no trace; the count is the same as before the call.
    EXPECT_EQ(FSource->Bitmaps()->Count(), 16);
    // A full pool still updates what it holds, so the material's switches keep working.
    EXPECT_EQ(ErrorOf([&] { add("Extra3"); }), "(no error)");
    EXPECT_EQ(ErrorOf([&] { FSource->SetUseLighting(true); FSource->UpdateDefaultBitmaps(); }), "(no error)");
    // Removing an entry has to work in a full pool as well, otherwise a material at the limit
    // could never get below it.
    EXPECT_EQ(ErrorOf([&] { FSource->SetUseTexture0(false); }), "(no error)");
    EXPECT_EQ(FSource->FindBitmapEntryByName("Texture0"), nullptr);
}

TEST_F(DefaultMaterialTest, BitmapsTilingAndInactiveEntries) {
    fmx::TBitmap image(2, 2);
    // The colour is written as alpha, red, green, blue: opaque red.
    image.Clear(0xFFFF0000);
    // Outside design time, touching a texture whose switch is off is an error, for setting and for
    // reading alike.
    EXPECT_EQ(ErrorOf([&] { FSource->SetTexture0(&image); }), texts::STexture0Inactive);
    EXPECT_EQ(ErrorOf([&] { FSource->GetNormalMap(); }), texts::SNormalMapInactive);
    EXPECT_EQ(ErrorOf([&] { FSource->GetDisplacementMap(); }), texts::SDisplacementMapInactive);
    // At design time the same calls do not raise, and an inactive texture simply reads as null.
    FSource->SetDesigning(true);
    EXPECT_EQ(FSource->GetTexture0(), nullptr);
    FSource->SetTexture0(&image);
    EXPECT_EQ(FSource->GetTexture0(), nullptr) << "at design time a picture alone does not switch texturing on";
    FSource->SetDesigning(false);

    // The switch comes first here, since SetTexture0() raised above while texture 0 was inactive.
    FSource->SetUseTexture0(true);
    FSource->SetTexture0(&image);
    ASSERT_NE(FSource->GetTexture0(), nullptr);
    // Pixel (1, 1) is the last one of the 2 x 2 picture, so the whole picture must have arrived.
    EXPECT_EQ(FSource->GetTexture0()->Pixel(1, 1), 0xFFFF0000u);
    FSource->SetTextureTiling(0, {3, 2});
    EXPECT_EQ(FSource->GetTextureTiling(0).X, 3.0f);
    // Tiling set on the source must show up in the material's pool entry, which is a separate
    // object.
    EXPECT_EQ(M().Textures()->Items(0)->Tiling.Y, 2.0f);
    // With only Texture0 in use, index 5 raises and does not answer with a default tiling.
    EXPECT_THROW(FSource->GetTextureTiling(5), sys::Exception);
}

TEST_F(DefaultMaterialTest, ContextResetRebuildsTheTexturePool) {
    FSource->SetUseTexture0(true);
    // Registering first makes UpdateShaderProgram() false, so the true result after the reset can
    // only come from the reset.
    M().DoUpdateShaderProgram();
    // Empties the material's pool only. The source's bitmap pool is left alone, and the single
    // entry found after the message matches the one it still holds.
    M().Textures()->Clear();
    // The message is sent by hand, so the handler runs without the GL context really being lost.
    fmx::TMessageManager::DefaultManager().SendMessage(nullptr, fmx::TContextResetMessage());
    EXPECT_EQ(M().Textures()->Count(), 1);
    EXPECT_TRUE(M().UpdateShaderProgram()) << "the pair is registered anew";
    // A freed source hears no more.
    FSource->Free();
    FSource = nullptr;
    // There is nothing to compare here: the test passes if the message does not reach the freed
    // source, which a subscription left behind would call through a dangling pointer.
    fmx::TMessageManager::DefaultManager().SendMessage(nullptr, fmx::TContextResetMessage());
}

TEST_F(DefaultMaterialTest, InputsForgetAPassThatGoes) {
    // One pass without an owner and one with FOwner, so that the watching is tested apart from
    // ownership.
    auto *shadow = new TTestPass(nullptr, TVelmoraPassClass::SMStoreDepth);
    auto *both = new TTestPass(&FOwner, TVelmoraPassClass::Reflection);
    FSource->SetShadowMapPass(3, shadow);
    FSource->SetDepthPass(both);
    FSource->SetReflectionPass(both);
    EXPECT_EQ(FSource->GetShadowMapPass(3), shadow);
    // The owner is a component but does not implement IVelmoraMaterialPassInput, so it is refused.
    // It was never given a name, hence the empty text in the message.
    EXPECT_EQ(ErrorOf([&] { FSource->SetRefractionPass(&FOwner); }), sys::Format(texts::SNotAPass, ""));
    // A pass owned elsewhere is watched all the same, the shadow maps included.
    shadow->Free();
    EXPECT_EQ(FSource->GetShadowMapPass(3), nullptr);
    // This pass sits in two inputs at once, so a single Free() has to clear both. Stopping at the
    // first match would leave the other dangling.
    both->Free();
    EXPECT_EQ(FSource->GetDepthPass(), nullptr);
    EXPECT_EQ(FSource->GetReflectionPass(), nullptr);
    // Walks all inputs by name, which also covers those that have no getter call above.
    for (const auto &[name, pass] : FSource->Inputs())
        EXPECT_EQ(pass, nullptr) << name;
    // Setting a pass changes no define.
    auto *reflection = new TTestPass(&FOwner, TVelmoraPassClass::Reflection);
    FSource->SetReflectionPass(reflection);
    // Only the Reflections property switches the define. The pass is just where the picture comes
    // from.
    EXPECT_FALSE(M().FragmentShaderNode()->Defined("REFLECTION"));
}

TEST_F(DefaultMaterialTest, PublishedPropertiesTravelThroughAFormStream) {
    FSource->SetName("Mat");
    FSource->SetShadingModel(TVelmoraShadingModel::smPhong);
    FSource->SetDiffuse(0xFF102030);
    FSource->SetShininess(12.5f);
    FSource->SetFarLimit(250);
    // Needed for the check below that the entry named ReflectionTexture exists again after
    // reading.
    FSource->SetReflections(true);
    FSource->SetReflectionPower(0.5f);
    FSource->SetTextureTiling(0, {2, 4});
    sys::TStringList lines;
    lines.SetText("void SurfaceShader(inout TLocals LOCALS){\n}");
    FSource->SetSurfaceShader(lines);
    // The text is kept, both to build the second source and to compare with what that source
    // writes later.
    const std::string text = fmx::WriteComponentToText(*FSource);
    fmx::TComponent other{nullptr};
    // The reader makes the component by its class name and gives it to other, which destroys it at
    // the end of the test.
    auto *back = dynamic_cast<TVelmoraDefaultMaterialSource *>(fmx::ReadComponentFromText(text, &other));
    ASSERT_NE(back, nullptr) << text;
    EXPECT_EQ(back->GetShadingModel(), TVelmoraShadingModel::smPhong);
    EXPECT_EQ(back->GetDiffuse(), 0xFF102030u);
    EXPECT_EQ(back->GetShininess(), 12.5f);
    EXPECT_EQ(back->GetFarLimit(), 250.0f);
    EXPECT_TRUE(back->GetReflections());
    EXPECT_EQ(back->GetReflectionPower(), 0.5f);
    ASSERT_NE(back->FindBitmapEntryByName("ReflectionTexture"), nullptr);
    EXPECT_EQ(back->GetTextureTiling(0).Y, 4.0f);
    EXPECT_EQ(back->GetSurfaceShader()->Text(), lines.Text());
    // Writing the read source again must give the same text, which also covers values not compared
    // one by one, such as the X tiling.
    EXPECT_EQ(fmx::WriteComponentToText(*back), text);
    other.DestroyComponents();
}

// A component keeping a texture pool, as a scene part that streams one would.
class TTextureHolder : public fmx::TComponent {
    VELMORA_CLASS(TTextureHolder, fmx::TComponent, "Test.Materials")
    explicit TTextureHolder(fmx::TComponent *owner) : fmx::TComponent(owner), Pool(this) {}
    // The pool is a member and not a separate component, so it lives and dies with the holder.
    TVelmoraTexturePool Pool;
    // Publishes the pool in place: the reader fills the existing member and does not replace it.
    // The cast is needed because the getter receives a const holder while reading has to change
    // the pool.
    static void PublishProperties(fmx::TPropertyPublisher<TTextureHolder> &p) {
        p.template Class<TVelmoraTexturePool>(
            "Textures", [](const TTextureHolder &h) { return const_cast<TVelmoraTexturePool *>(&h.Pool); });
    }
};

// The pixels of a 2D GL texture as BGRA rows in upload order, read with glGetTexImage.
std::vector<uint32_t> TexturePixels(const fmx::TTexture &texture) {
    // One 32-bit value per pixel. With GL_BGRA and unsigned bytes on a little-endian machine, blue
    // lands in the lowest byte and alpha in the highest, the same layout as the values the tests
    // compare with.
    std::vector<uint32_t> pixels(static_cast<size_t>(texture.Width() * texture.Height()));
    GLint previous = 0;
    // The current binding is remembered and put back, so that reading a texture does not disturb
    // what other code has bound.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture.Handle()));
    // Four bytes per pixel make each row a multiple of 4, so this alignment adds no padding and
    // the rows lie close together in the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return pixels;
}

// A texture pool keeps its textures through a form stream: each entry's pixels, size and format travel
// after its settings and come back as a texture of the entry's own, pixel for pixel.
TEST_F(DefaultMaterialTest, ATexturePoolKeepsItsTexturesThroughAFormStream) {
    // The reader finds a class by the name in the text, so the holder has to be registered before
    // reading. The last line of the test takes it out again.
    fmx::RegisterClass(TTextureHolder::StaticClass());
    FSource->SetUseTexture0(true);
    // Hand-made pixels: red 0x30 x + 5, green 0x40 y + 7, blue x + 4 y, alpha opaque.
    auto pixel = [](int x, int y) {
        // Each position gets its own value, so swapped rows, columns or channels would show. Pixel
        // (0, 0) is 0xFF050700, and pixel (3, 2) has red 0x95, green 0x87 and blue 0x0B, giving
        // 0xFF95870B.
        return 0xFF000000u | static_cast<uint32_t>(0x30 * x + 5) << 16 | static_cast<uint32_t>(0x40 * y + 7) << 8 |
               static_cast<uint32_t>(x + 4 * y);
    };
    // Width and height differ, so mixing them up cannot go unnoticed.
    fmx::TBitmap image(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            image.SetPixel(x, y, pixel(x, y));
    FSource->SetTexture0(&image);
    // The material's own pool: the entry the shader samples, holding the GPU texture of the picture.
    TVelmoraTexturePool *textures = M().Textures();
    ASSERT_GE(textures->Count(), 1);
    ASSERT_NE(textures->Items(0)->CurrentTexture(), nullptr);
    auto *holder = new TTextureHolder(&FOwner);
    holder->SetName("Holder");
    holder->Pool.Assign(textures);
    // A tiling other than the default of 1, so that a setting lost on the way would be seen.
    holder->Pool.Items(0)->Tiling = {2, 0.5f};
    const std::string text = fmx::WriteComponentToText(*holder);
    fmx::TComponent other{nullptr};
    // Declared after other, so it is destroyed first and the component leaves its owner while that
    // owner still exists. Holding it here also lets the test free it early.
    std::unique_ptr<fmx::TComponent, fmx::TComponentDeleter> read(fmx::ReadComponentFromText(text, &other));
    auto *back = dynamic_cast<TTextureHolder *>(read.get());
    ASSERT_NE(back, nullptr) << text;
    ASSERT_EQ(back->Pool.Count(), textures->Count());
    const TVelmoraTexturePoolEntry *entry = back->Pool.Items(0);
    EXPECT_EQ(entry->Tiling, fmx::TPointF(2, 0.5f));
    ASSERT_NE(entry->CurrentTexture(), nullptr) << text;
    // The read entry must have made a texture of its own; a shared pointer would make the pixel
    // comparison meaningless.
    EXPECT_NE(entry->CurrentTexture(), textures->Items(0)->CurrentTexture());
    ASSERT_EQ(entry->CurrentTexture()->Width(), 4);
    ASSERT_EQ(entry->CurrentTexture()->Height(), 3);
    ASSERT_NE(entry->CurrentTexture()->Handle(), 0u);
    const std::vector<uint32_t> got = TexturePixels(*entry->CurrentTexture());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(got[static_cast<size_t>(y * 4 + x)], pixel(x, y)) << x << "," << y;
    // Written again, the read pool gives the same text.
    EXPECT_EQ(fmx::WriteComponentToText(*back), text);

    // Pixel data that does not match its own header is refused before anything is made from it.
    // 4 x 3 BGRA: width 04000000, height 03000000, format 04, then the first pixel's B, G, R, A.
    const std::string good = "040000000300000004000705FF";
    // Must hold before the loop below, where replace() would throw if the pattern were not found.
    ASSERT_NE(text.find(good), std::string::npos) << text;
    // Only the head of the data is replaced; the remaining pixels still follow. The first variant
    // drops the format byte and a pixel, the second claims 0x7FFFFFFF for both width and height,
    // and the third has format 00.
    for (const char *broken : {"0400000003000000", "FFFFFF7FFFFFFF7F04000705FF", "040000000300000000000705FF"}) {
        SCOPED_TRACE(broken);
        std::string bad = text;
        bad.replace(bad.find(good), good.size(), broken);
        fmx::TComponent into{nullptr};
        try {
            // If reading succeeds, the result is deleted at once, so that a failing case does not
            // add a second failure through the component count below.
            delete fmx::ReadComponentFromText(bad, &into);
            ADD_FAILURE() << "read without complaint";
        } catch (const sys::EReadError &e) {
            EXPECT_NE(std::string(e.what()).find("Invalid texture data"), std::string::npos) << e.what();
        }
        EXPECT_EQ(into.ComponentCount(), 0);
    }
    // A pool taken from the read one samples the texture the read entry made, after that entry has gone.
    auto *kept = new TTextureHolder(&FOwner);
    kept->Pool.Assign(&back->Pool);
    // Destroys the holder that back points to, so back must not be used from here on. The texture
    // has to survive through the pool that was assigned from it.
    read.reset();
    ASSERT_NE(kept->Pool.Items(0)->CurrentTexture(), nullptr);
    const std::vector<uint32_t> still = TexturePixels(*kept->Pool.Items(0)->CurrentTexture());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(still[static_cast<size_t>(y * 4 + x)], pixel(x, y)) << x << "," << y;
    fmx::UnRegisterClass(TTextureHolder::StaticClass());
}

// A texture travels with its source: the pool entry's pixels are written after its settings and come back
// pixel for pixel, so the read source samples the same picture.
TEST_F(DefaultMaterialTest, TexturePixelsTravelThroughAFormStream) {
    FSource->SetName("Mat");
    // Has to come before SetTexture0(), which raises while texture 0 is inactive.
    FSource->SetUseTexture0(true);
    fmx::TBitmap image(4, 3);
    // Pixel (3, 2), for example, has red 0x31, green 0x42 and blue 6, which gives 0xFF314206.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            image.SetPixel(x, y, 0xFF000000u | static_cast<uint32_t>(0x10 * x + 1) << 16 |
                                     static_cast<uint32_t>(0x20 * y + 2) << 8 | static_cast<uint32_t>(x * y));
    FSource->SetTexture0(&image);
    const std::string text = fmx::WriteComponentToText(*FSource);
    fmx::TComponent other{nullptr};
    std::unique_ptr<fmx::TComponent, fmx::TComponentDeleter> read(fmx::ReadComponentFromText(text, &other));
    auto *back = dynamic_cast<TVelmoraDefaultMaterialSource *>(read.get());
    ASSERT_NE(back, nullptr) << text;
    EXPECT_TRUE(back->GetUseTexture0());
    TVelmoraTextureBitmap *texture = nullptr;
    // Going through ErrorOf turns an exception into a readable mismatch: "(no error)" is its
    // answer when nothing was thrown.
    EXPECT_EQ(ErrorOf([&] { texture = back->GetTexture0(); }), "(no error)");
    ASSERT_NE(texture, nullptr) << text;
    ASSERT_EQ(texture->Width(), 4);
    ASSERT_EQ(texture->Height(), 3);
    // Hand-made pixels: red 0x10 x + 1, green 0x20 y + 2, blue x y.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(texture->Pixel(x, y), 0xFF000000u | static_cast<uint32_t>(0x10 * x + 1) << 16 |
                                                static_cast<uint32_t>(0x20 * y + 2) << 8 |
                                                static_cast<uint32_t>(x * y))
                << x << "," << y;
    // What the material samples is the pool's copy of that entry.
    ASSERT_GE(back->DefaultMaterial()->Textures()->Count(), 1);
    EXPECT_EQ(back->DefaultMaterial()->Textures()->Items(0)->Name, "Texture0");
    EXPECT_EQ(fmx::WriteComponentToText(*back), text);
}

// Pixel data that does not match its own header is refused with the line it stands on; the reader frees
// what it made and nothing is half-read.
TEST_F(DefaultMaterialTest, BrokenTexturePixelsAreRefused) {
    FSource->SetName("Mat");
    FSource->SetUseTexture0(true);
    fmx::TBitmap image(2, 1);
    // In the stream this colour becomes the bytes 60 40 20 FF, because the order there is blue,
    // green, red, alpha.
    image.Clear(0xFF204060);
    FSource->SetTexture0(&image);
    const std::string text = fmx::WriteComponentToText(*FSource);
    // 2 x 1 BGRA pixels: width 02000000, height 01000000, format 04, then eight bytes.
    const std::string good = "020000000100000004" "604020FF604020FF";
    // Unlike in the pool test, the pattern is the whole data, 9 header bytes and 8 pixel bytes, so
    // each case below replaces all of it.
    ASSERT_NE(text.find(good), std::string::npos) << text;
    // Numbers are little-endian: FFFFFFFF reads as -1, and FFFF0000 as 65535. The huge picture
    // would need 65535 x 65535 x 4 bytes, about 17 GB, with only 4 present, and its pixel count no
    // longer fits a signed 32-bit integer.
    const struct {
        const char *why, *data;
    } cases[] = {
        {"a header cut short", "02000000010000"},
        {"one byte fewer than the header says", "020000000100000004604020FF604020"},
        {"one pixel more", "020000000100000004604020FF604020FF604020FF"},
        {"no width", "000000000100000004"},
        {"a negative height", "02000000FFFFFFFF04604020FF604020FF"},
        {"no pixel format", "020000000100000000604020FF604020FF"},
        {"an unknown pixel format", "020000000100000063604020FF604020FF"},
        {"a huge picture claimed by a few bytes", "FFFF0000FFFF000004604020FF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts from the intact text, so the damage of one does not carry over to the
        // next.
        std::string broken = text;
        broken.replace(broken.find(good), std::string(good).size(), c.data);
        fmx::TComponent other{nullptr};
        try {
            delete fmx::ReadComponentFromText(broken, &other);
            ADD_FAILURE() << "read without complaint";
        } catch (const sys::EReadError &e) {
            // The source's bitmap entries report "bitmap data", while the texture pool above
            // reports "texture data", so the message tells which reader refused.
            EXPECT_NE(std::string(e.what()).find("Invalid bitmap data"), std::string::npos) << e.what();
        }
        // The half-made component must not stay behind in the owner after the exception.
        EXPECT_EQ(other.ComponentCount(), 0);
    }
}

} // namespace
} // namespace velmora::test
