// Material and texture definitions: defaults, the JSON reader's rules, layered sub-materials released once,
// texture assets (read from a package, or standalone and released by the model), the shared bitmap's flips,
// and the refusals of broken documents. Light and camera definitions: defaults, lists, JSON.
#include "DefinitionsTestSupport.h"
#include "lib/definitions/Velmora.DefTypes.h"

#include "platform/fmx/core/Log.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/NetEncoding.h"
#include "platform/sys/Paths.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using testing::Parse;
using testing::Keys;

using fmx::TAlphaColorF;

const std::string Checker = std::string(VELMORA_TEST_DATA) + "/definitions/checker.png";

void ExpectColor(const TAlphaColorF &c, float r, float g, float b, float a, const char *what) {
    EXPECT_FLOAT_EQ(c.R, r) << what;
    EXPECT_FLOAT_EQ(c.G, g) << what;
    EXPECT_FLOAT_EQ(c.B, b) << what;
    EXPECT_FLOAT_EQ(c.A, a) << what;
}

std::string AssetJson(const std::string &type, const std::string &file) {
    return R"({"Type":")" + type + R"(","Id":"{01234567-89AB-CDEF-0123-456789ABCDEF}","Version":"1.2",)" +
           R"("Filename":")" + file + R"(","Extension":".png","OriginalFilename":")" + file + R"("})";
}

TEST(MaterialDef, DefaultsAndWrittenKeys) {
    TModelDef model;
    model.SetId("Ship");
    auto *material = new TMaterialDef(&model, "Paint");
    EXPECT_EQ(model.FindMaterialById("Paint"), material);
    EXPECT_EQ(material->Kind, TMaterialDefKind::mkDefault);
    EXPECT_TRUE(material->UseTexturing && material->UseTexture0 && material->UseLighting);
    EXPECT_FALSE(material->UseVertexColor || material->UseSpecular || material->UseClipping || material->UseOpacity);
    ExpectColor(material->Diffuse, 0.75f, 0.75f, 0.75f, 1, "diffuse");
    ExpectColor(material->Ambient, 0.5f, 0.5f, 0.5f, 1, "ambient");
    ExpectColor(material->Emissive, 0, 0, 0, 1, "emissive");
    ExpectColor(material->Specular, 0.15f, 0.15f, 0.15f, 1, "specular");
    EXPECT_EQ(material->SpecPow, 0.5f);
    EXPECT_EQ(material->Opacity, 1.0f);
    EXPECT_EQ(material->Textures(), nullptr);

    // Every kind writes the shading model and switches it holds, which only a custom one's source follows.
    const std::vector<std::string> plain{"Type",        "Id",         "Model",          "Kind",
                                         "ShadingModel", "UseTexturing", "UseTexture0",   "UseLighting",
                                         "UseVertexColor", "UseSpecular", "UseOpacity",   "Opacity",
                                         "Diffuse",     "Ambient",    "Emissive",       "Specular",
                                         "SpecPow",     "UseClipping", "Clipping"};
    EXPECT_EQ(Keys(*material->ToJSON()), plain);
    EXPECT_EQ(material->ToJSON()->Values("Model")->Value(), "Ship");
    material->Kind = TMaterialDefKind::mkCustom;
    material->AddTexture(TColorChannelDef::Normal, nullptr, false);
    material->AddShader(std::make_unique<TShaderDef>());
    EXPECT_EQ(Keys(*material->ToJSON()),
              (std::vector<std::string>{"Type", "Id", "Model", "Kind", "ShadingModel", "UseTexturing", "UseTexture0",
                                        "UseLighting", "UseVertexColor", "UseSpecular", "UseOpacity", "Opacity",
                                        "Diffuse", "Ambient", "Emissive", "Specular", "SpecPow", "UseClipping",
                                        "Clipping", "Textures", "Shaders"}));
    EXPECT_TRUE(material->TextureChannelExists(TColorChannelDef::Normal));
    EXPECT_EQ(material->GetTexture(TColorChannelDef::Diffuse), nullptr);

    // A material outside any model is written with an empty model id instead of reading through nothing.
    TMaterialDef alone;
    EXPECT_EQ(alone.ToJSON()->Values("Model")->Value(), "");
    EXPECT_THROW(TMaterialDef(&model, "Paint"), sys::EListError) << "a taken id";
}

TEST(MaterialDef, ReaderRules) {
    TModelDef model;
    TMaterialDef material(nullptr, "");
    material.Opacity = 0.25f;
    material.FromJSON(&model, *Parse(R"({"Kind":3,"UseLighting":false,"Clipping":"0 0 0 0.5","Diffuse":"1 0 0"})"));
    EXPECT_EQ(material.Kind, TMaterialDefKind::mkPhong);
    EXPECT_FALSE(material.UseLighting) << "switches are read for every kind";
    EXPECT_TRUE(material.UseTexturing) << "a missing switch of another kind than custom stays as it was";
    EXPECT_TRUE(material.UseClipping) << "no \"UseClipping\": on because the clipping alpha is above 0";
    EXPECT_EQ(material.Opacity, 1.0f) << "a missing opacity reads 1";
    ExpectColor(material.Diffuse, 1, 0, 0, 0, "three numbers leave alpha 0");
    material.FromJSON(&model, *Parse(R"({"Kind":9,"UseLighting":false,"Clipping":"0 0 0 0"})"));
    EXPECT_FALSE(material.UseLighting);
    EXPECT_FALSE(material.UseTexturing) << "missing switches of a custom material read false";
    EXPECT_FALSE(material.UseClipping);
}

TEST(MaterialDef, LayeredSubMaterialsAreReleasedOnce) {
    // A sub-material registers itself under its id and is owned by its layered parent; the registry only
    // finds it (the sanitizer reports a second release).
    const std::string json =
        R"({"Materials":[{"Id":"Layers","Kind":7,"Materials":[{"Id":"Base","Kind":1},{"Id":"Top"}]}]})";
    {
        TModelDef model;
        model.FromJSON(*Parse(json));
        TMaterialDef *layers = model.FindMaterialById("Layers");
        ASSERT_NE(layers, nullptr);
        ASSERT_NE(layers->Materials(), nullptr);
        EXPECT_EQ(model.FindMaterialById("Base"), (*layers->Materials())[0].get());
        EXPECT_FALSE(model.OwnsMaterial(model.FindMaterialById("Top")));
        const std::string written = model.ToJSON()->Values("Materials")->ToJSON();
        EXPECT_EQ(written.find("\"Id\":\"Base\""), written.rfind("\"Id\":\"Base\"")) << "written once, inside";
        // Clearing the layers releases them; the registry forgets them instead of keeping dangling entries.
        layers->ClearLayeredMaterials();
        EXPECT_EQ(model.FindMaterialById("Base"), nullptr);
    }
    // A sub-material under a material that is not layered is refused with the fixed text.
    TModelDef model;
    try {
        model.FromJSON(*Parse(R"({"Materials":[{"Id":"Flat","Materials":[{"Id":"Sub"}]}]})"));
        FAIL();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "cannot add submaterial to none layered material - set \"<TMaterialDef>.Kind\" at "
                               "first to \"TMaterialDefKind.Layered\"");
    }
    EXPECT_NE(model.FindMaterialById("Sub"), nullptr) << "registered before it was refused, released by the model";
}

TEST(TextureDef, ReaderRulesAndRefusals) {
    TModelDef model;
    auto *material = new TMaterialDef(&model, "Paint");
    TTextureDef texture(material, TColorChannelDef::Diffuse, nullptr, false);
    EXPECT_EQ(texture.Flipping, TTextureFlippings{TTextureFlipping::Vertical});
    EXPECT_EQ(texture.WrapS, TVelmoraTextureWrap::Repeated);
    texture.FromJSON(&model, *Parse(R"({"Channel":4,"WrapS":" REPEAT ","WrapT":"wrap"})"));
    EXPECT_TRUE(texture.Flipping.Empty()) << "no \"Flipping\": no flip";
    EXPECT_EQ(texture.Channel, TColorChannelDef::Normal);
    EXPECT_EQ(texture.WrapS, TVelmoraTextureWrap::Repeated);
    EXPECT_EQ(texture.WrapT, TVelmoraTextureWrap::ClampToEdge);
    texture.FromJSON(&model, *Parse(R"({"Flipping":"vertical, Horizontal","WrapS":""})"));
    EXPECT_EQ(texture.Flipping, TTextureFlippings{TTextureFlipping::Vertical}) << "items are not trimmed";
    EXPECT_EQ(texture.WrapS, TVelmoraTextureWrap::Repeated) << "an empty text keeps the mode";

    const struct {
        std::string asset;
        const char *text;
    } rows[] = {
        {R"({"Id":"{01234567-89AB-CDEF-0123-456789ABCDEF}"})", "failed to load asset - type not set"},
        {AssetJson("Velmora.AssetsManager.TVelmoraModelAsset", "a.png"),
         "TextureDef contains a not compatible asset: Velmora.AssetsManager.TVelmoraModelAsset"},
        {R"({"Type":"TVelmoraTextureAsset","Filename":"a.png"})", "failed to load asset - id not set"},
        {R"({"Type":"TVelmoraTextureAsset","Id":"{01234567-89AB-CDEF-0123-456789ABCDEF}"})",
         "AssetsManager.TextureAsset - filename empty"},
    };
    for (const auto &row : rows) {
        TTextureDef broken(material, TColorChannelDef::Diffuse, nullptr, false);
        try {
            broken.FromJSON(&model, *Parse(R"({"Asset":)" + row.asset + "}"));
            ADD_FAILURE() << row.asset;
        } catch (const sys::Exception &e) {
            EXPECT_STREQ(e.what(), row.text);
        }
        EXPECT_EQ(broken.AssetRef(), nullptr);
    }
    EXPECT_TRUE(model.TextureAssets().empty()) << "nothing refused was registered";

    TTextureDef orphan(nullptr, TColorChannelDef::Diffuse, nullptr, false);
    try {
        orphan.GetAssetsPackage();
        FAIL();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "failed to get package - material of TTextureDef not assigned");
    }
    TMaterialDef modelless;
    TTextureDef loose(&modelless, TColorChannelDef::Diffuse, nullptr, false);
    EXPECT_EQ(loose.GetAssetsPackage(), nullptr) << "a material without model has no package";
}

TEST(TextureDef, StandaloneAssetsBelongToTheModel) {
    TModelDef model;
    model.SetFilename("/models/ship.json");
    auto *material = new TMaterialDef(&model, "Paint");
    // The plain kind name is accepted like the qualified one; the relative name is taken from the model's
    // folder.
    auto *first = material->AddTexture(std::make_unique<TTextureDef>(material, TColorChannelDef::Diffuse, nullptr, false));
    first->FromJSON(&model, *Parse(R"({"Asset":)" + AssetJson("TVelmoraTextureAsset", "wood.png") + "}"));
    ASSERT_NE(first->AssetRef(), nullptr);
    EXPECT_TRUE(first->IsAssetOwner());
    EXPECT_TRUE(first->AssetRef()->IsStandalone);
    EXPECT_EQ(dynamic_cast<TVelmoraTextureAsset *>(first->AssetRef())->OriginalFilename, "/models/wood.png");
    // A second texture of the same file shares the registered asset instead of bringing its own.
    auto *second = material->AddTexture(std::make_unique<TTextureDef>(material, TColorChannelDef::Specular, nullptr, false));
    second->FromJSON(&model, *Parse(R"({"Asset":)" + AssetJson(assettexts::STextureAssetType, "wood.png") + "}"));
    EXPECT_EQ(second->AssetRef(), first->AssetRef());
    EXPECT_FALSE(second->IsAssetOwner());
    EXPECT_EQ(model.TextureAssets().size(), 1u);

    // An asset handed to the constructor as the definition's own is marked standalone as it is registered,
    // so the model releases it (the leak checker watches).
    auto *own = new TVelmoraTextureAsset();
    own->ImportFromFile(Checker);
    material->AddTexture(TColorChannelDef::Normal, own, true);
    EXPECT_TRUE(own->IsStandalone);
    EXPECT_EQ(model.TextureAssets().size(), 2u);
    // One of a file the model already holds is not registered again: the definition frees it itself.
    auto *again = new TVelmoraTextureAsset();
    again->ImportFromFile(Checker);
    EXPECT_EQ(material->AddTexture(TColorChannelDef::Emissive, again, true)->AssetRef(), again);
    EXPECT_EQ(model.TextureAssets().size(), 2u);
}

// Colons, percent signs and a drive-like start are characters of a Linux file name: a texture's name that
// loads saves and loads back unchanged, with and without a package (which stores only textures whose name
// has an extension: it reads the image to store it).
TEST(TextureDef, FileNamesWithColonsReadBackUnchanged) {
    fmx::LogCapture quiet; // the images are not there
    const std::string names[] = {"%2b:", "a:b.png", "C:", "x:%25.tga"};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const std::string json = R"({"Materials":[{"Id":"a","Textures":[{"Asset":{"Type":"TVelmoraTextureAsset",)"
                                 R"("Id":"{00000000-0000-8000-0000-000000000001}","Filename":")" +
                                 name + R"("}}]}]})";
        TVelmoraAssetsManager manager(nullptr);
        std::vector<TVelmoraAssetsPackage *> packages = {nullptr};
        if (!sys::ExtractFileExt(sys::URLDecode(name)).empty())
            packages.push_back(manager.AddEmptyPackage("pkg"));
        for (TVelmoraAssetsPackage *package : packages) {
            TModelDef model(nullptr, package);
            model.FromJSON(*Parse(json));
            const std::string once = model.ToJSON()->Values("Materials")->ToJSON();
            TModelDef back;
            back.FromJSON(*Parse(R"({"Materials":)" + once + "}"));
            const std::string twice = back.ToJSON()->Values("Materials")->ToJSON();
            EXPECT_EQ(twice, once);
            const auto *texture = dynamic_cast<const TVelmoraTextureAsset *>(
                (*back.FindMaterialById("a")->Textures())[0]->AssetRef());
            ASSERT_NE(texture, nullptr);
            EXPECT_EQ(texture->Filename, sys::URLDecode(name));
        }
    }
}

// A standalone texture's image name, as a model file gives it (file name, and the full name it was imported
// from when there is one), is resolved against the model's folder; a model read, saved and read again names
// the same image. Only the name part is saved as the file name, so the full name carries any folder.
TEST(TextureDef, ImageNamesSurviveASaveAndAReread) {
    fmx::LogCapture quiet; // none of these images exists
    struct Case {
        std::string Filename, Original, Expected;
    };
    // "@" stands for the model's folder; the model's own name may be absolute or relative.
    const Case cases[] = {
        {"wood.png", "", "@wood.png"},
        {"wood.p/g", "/models/wood.png", "@wood.p/g"}, // they disagree: the file name decides
        {"tex.v2/wood.png", "", "@tex.v2/wood.png"},
        {"wood", "", "@wood"},
        {"wood.old.png", "", "@wood.old.png"},
        {"tex/", "", "@tex/"},
        {"tex\\wood.png", "", "@tex\\wood.png"},
        {"/textures/wood.png", "", "/textures/wood.png"},
        {"C:\\tex\\wood.png", "", "C:\\tex\\wood.png"},
        {"wood.png", "/textures/v.1/wood.png", "/textures/v.1/wood.png"},
        {"wood.png", "/models/sub/wood.png", "/models/sub/wood.png"},
        {"..", "", "@.."},
    };
    auto originalOf = [](TModelDef &model) {
        const auto *texture = dynamic_cast<const TVelmoraTextureAsset *>(
            (*model.FindMaterialById("a")->Textures())[0]->AssetRef());
        return texture ? texture->OriginalFilename : std::string("(no asset)");
    };
    for (const std::string folder : {"/models/", "?models/", "models/"})
        for (const Case &c : cases) {
            SCOPED_TRACE(folder + " | " + c.Filename + " | " + c.Original);
            std::string asset = R"({"Type":"TVelmoraTextureAsset","Id":"{00000000-0000-8000-0000-000000000001}",)"
                                R"("Filename":")" + sys::URLEncode(c.Filename) + '"';
            if (!c.Original.empty())
                asset += R"(,"OriginalFilename":")" + sys::URLEncode(c.Original) + '"';
            asset += '}';
            const std::string expected = c.Expected[0] == '@' ? folder + c.Expected.substr(1) : c.Expected;
            TModelDef model;
            model.FromJSON(*Parse(R"({"Filename":")" + sys::URLEncode(folder + "ship.json") +
                                  R"(","Materials":[{"Id":"a","Textures":[{"Asset":)" + asset + "}]}]}"));
            EXPECT_EQ(originalOf(model), expected);
            const std::string once = model.ToJSON()->ToJSON();
            TModelDef back;
            back.FromJSON(*Parse(once));
            EXPECT_EQ(originalOf(back), expected);
            EXPECT_EQ(back.ToJSON()->ToJSON(), once);
        }

    // An image beside the model still wins over the recorded full name: a model moved with its images
    // finds them where it now is.
    const std::string folder = sys::ExtractFilePath(Checker);
    TModelDef moved;
    moved.FromJSON(*Parse(R"({"Filename":")" + sys::URLEncode(folder + "moved.json") +
                          R"(","Materials":[{"Id":"a","Textures":[{"Asset":{"Type":"TVelmoraTextureAsset",)"
                          R"("Id":"{00000000-0000-8000-0000-000000000001}","Filename":"checker.png",)"
                          R"("OriginalFilename":"%2Fold%2Fplace%2Fchecker.png"}}]}]})"));
    EXPECT_EQ(originalOf(moved), Checker);
}

TEST(TextureDef, PackageAssetsAreFoundOrAdded) {
    TVelmoraAssetsManager manager(nullptr);
    TVelmoraAssetsPackage &package = *manager.AddEmptyPackage("pkg");
    TModelDef model(nullptr, &package);
    auto *material = new TMaterialDef(&model, "Paint");
    const std::string json = R"({"Asset":)" + AssetJson("TVelmoraTextureAsset", Checker) + "}";
    TTextureDef first(material, TColorChannelDef::Diffuse, nullptr, false);
    first.FromJSON(&model, *Parse(json));
    TVelmoraAssetsGroup *group = package.GetGroup(TVelmoraAssetsPackage::TextureGroup);
    ASSERT_EQ(group->Count(), 1);
    EXPECT_EQ(first.AssetRef(), group->AssetList()[0]);
    EXPECT_FALSE(first.AssetRef()->IsStandalone) << "the package owns it";
    TTextureDef second(material, TColorChannelDef::Diffuse, nullptr, false);
    second.FromJSON(&model, *Parse(json));
    EXPECT_EQ(second.AssetRef(), first.AssetRef()) << "found by id";
    EXPECT_EQ(group->Count(), 1);

    // Below an owner asset without texture sub-group the package refuses with the group's index.
    TVelmoraTextureAsset owner;
    model.SetAsset(&owner);
    TTextureDef third(material, TColorChannelDef::Diffuse, nullptr, false);
    try {
        third.FromJSON(&model, *Parse(json));
        FAIL();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "invalid group name \"1\" for asset \"{01234567-89AB-CDEF-0123-456789ABCDEF}\"");
    }
    model.SetAsset(nullptr);
}

TEST(TextureDef, SharedBitmapIsFlippedOncePerChange) {
    // An asset of the caller's (as a package's would be): the definition flips its bitmap in place. A
    // standalone asset that holds its bitmap is always copied, since a bitmap cache may share that bitmap.
    TVelmoraTextureAsset owned;
    owned.ImportFromFile(Checker);
    TVelmoraTextureAsset *asset = &owned;
    TModelDef model;
    auto *material = new TMaterialDef(&model, "Paint");
    TTextureDef *texture = material->AddTexture(TColorChannelDef::Diffuse, asset, false);
    texture->WrapS = TVelmoraTextureWrap::MirroredRepeat;

    // The top row of the file is red, green.
    const TTextureBitmapInstance copy = texture->GetAssetBitmapInstance(true);
    ASSERT_NE(copy.Copy, nullptr);
    EXPECT_EQ(copy.Get()->Pixel(0, 0), 0xFF0000FFu) << "the copy is flipped vertically";
    EXPECT_TRUE(texture->FlipState().Empty()) << "the shared bitmap is untouched";
    EXPECT_EQ(asset->GetBitmap()->Pixel(0, 0), 0xFFFF0000u);

    fmx::TBitmap *shared = texture->GetAssetBitmapInstance(false).Get();
    EXPECT_EQ(shared, asset->GetBitmap());
    EXPECT_EQ(shared->Pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(dynamic_cast<TVelmoraTextureBitmap *>(shared)->WrapS, TVelmoraTextureWrap::MirroredRepeat);
    texture->GetAssetBitmapInstance(false);
    EXPECT_EQ(shared->Pixel(0, 0), 0xFF0000FFu) << "flipped once, not again";
    texture->Flipping = {TTextureFlipping::Horizontal};
    texture->GetAssetBitmapInstance(false);
    EXPECT_EQ(shared->Pixel(0, 0), 0xFF00FF00u) << "vertical undone, horizontal applied";
    EXPECT_EQ(texture->FlipState(), TTextureFlippings{TTextureFlipping::Horizontal});
    // What the asset stores (a package, a form's texture cache) is the file's picture whatever the flips of
    // the definitions that share it, one after the other.
    EXPECT_EQ(asset->DecodedBitmap()->Pixel(0, 0), 0xFFFF0000u);
    TTextureDef *other = material->AddTexture(TColorChannelDef::Specular, asset, false);
    other->GetAssetBitmapInstance(false);
    EXPECT_EQ(shared->Pixel(1, 0), 0xFF0000FFu) << "both flips applied";
    EXPECT_EQ(asset->DecodedBitmap()->Pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(asset->GetBitmap(), shared) << "the shared picture stays as drawn";

    owned.IsStandalone = true;
    const TTextureBitmapInstance forced = texture->GetAssetBitmapInstance(false);
    EXPECT_NE(forced.Copy, nullptr) << "cached and standalone: a copy";
    owned.IsStandalone = false;
}

TEST(LightDef, DefaultsListsAndJson) {
    TModelDef model;
    model.SetId("Ship");
    auto *light = new TLightDef(&model);
    EXPECT_EQ(model.GetLight(0), light) << "in the model's list at once";
    EXPECT_EQ(light->LightType, fmx::TLightType::Point);
    EXPECT_EQ(light->Direction, fmx::TPoint3D(0, 1, 0));
    EXPECT_EQ(light->Intensity, 100.0f);
    EXPECT_EQ(light->SpotCutOff, 180.0f);
    EXPECT_EQ(light->ConstantAttenuation, 1.0f);

    TLightDef alone;
    EXPECT_EQ(alone.OwnerId(), "");
    EXPECT_EQ(alone.GetModel(), nullptr);
    const std::string text = alone.ToJSON()->ToJSON();
    EXPECT_NE(text.find(R"("Owner":null,"Transform":)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("Owner":"","LightType":"Point","Direction":"0.0000000 1.0000000 0.0000000")"),
              std::string::npos)
        << text;

    for (const auto &[type, expected] : {std::pair{"Directional", fmx::TLightType::Directional},
                                         {"Spot", fmx::TLightType::Spot},
                                         {"spot", fmx::TLightType::Point},
                                         {"", fmx::TLightType::Point}}) {
        TLightDef read;
        read.FromJSON(&model, *Parse(std::string(R"({"LightType":")") + type + R"(","Intensity":5})"));
        EXPECT_EQ(read.LightType, expected) << type;
        EXPECT_EQ(read.Intensity, 5.0f);
    }
    alone.SetId("3 lamps");
    EXPECT_EQ(alone.GetQualifiedComponentName(), "_3_lamps");
    alone.SetId("");
    EXPECT_EQ(alone.GetQualifiedComponentName().rfind("Light_", 0), 0u);
}

TEST(CameraDef, KindIsTheLastTypeAndOwnerWaitsForTheLatePass) {
    TModelDef model;
    model.SetId("Ship");
    auto *camera = new TCameraDef(&model);
    EXPECT_EQ(model.GetCamera(0), camera);
    camera->Type = TCameraType::OrthographicCamera;
    const auto json = camera->ToJSON();
    EXPECT_EQ(Keys(*json), (std::vector<std::string>{"Type", "Id", "Owner", "Transform", "Owner", "Type", "Target",
                                                     "FOV", "AspectRatio", "NearPlane", "FarPlane"}));
    EXPECT_EQ(json->Values("AspectRatio")->Value(), "1.77777802944183");

    TCameraDef read;
    read.FromJSON(&model, *json);
    EXPECT_EQ(read.Type, TCameraType::OrthographicCamera);
    EXPECT_EQ(read.Owner(), nullptr) << "tied only by the late pass";
    EXPECT_EQ(read.OwnerId(), "Ship");
    read.LateResolveFromJSON(&model, *json);
    EXPECT_EQ(read.Owner(), &model);

    auto *plain = new TCameraDef(&model); // the model's list owns it
    plain->FromJSON(&model, *Parse(R"({"Type":"Velmora.DefTypes.TCameraDef","Owner":null})"));
    EXPECT_EQ(plain->Type, TCameraType::PerspectiveCamera) << "only the class name as \"Type\"";
    EXPECT_EQ(plain->Owner(), nullptr) << "created under the model, read without owner";
    EXPECT_EQ(model.GetCamera(1), plain) << "still in the list";
    EXPECT_EQ(model.GetCamera(2), nullptr);
    EXPECT_EQ(model.GetCamera(-1), nullptr);
}

} // namespace
} // namespace velmora
