// The model definition: lookups by id, the light and camera lists, texture assets and the bitmap cache,
// and the JSON of a whole model against golden files (written byte for byte, read back into the same model,
// also from an indented file written by Python), with the refusals of broken model documents.
#include "DefinitionsTestSupport.h"
#include "lib/definitions/Velmora.DefTypes.h"

#include "platform/sys/Exceptions.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace velmora {
namespace {

using testing::Parse;
using testing::Golden;

using F = fmx::TVertexFormat;

TVelmoraTextureAsset *Asset(const char *original) {
    auto *asset = new TVelmoraTextureAsset();
    asset->ImportFromFile(original);
    return asset;
}

// A ship: a hull with a vertex group and a coloured mast below it, a textured material, a layered one
// with two sub-materials (one custom, with a shader), a light, a camera aimed at the hull, and meta data.
void BuildShip(TModelDef &model) {
    model.SetId("Ship");
    model.SetFilename("/models/my ship.json");
    model.SetTransform(fmx::TMatrix3D::CreateTranslation({0, 0.5f, -2}));

    auto *paint = new TMaterialDef(&model, "Paint");
    paint->Kind = TMaterialDefKind::mkPhong;
    paint->Diffuse = {0.2f, 0.4f, 0.6f, 1};
    paint->SpecPow = 12.5f;
    TVelmoraTextureAsset *wood = Asset("/models/wood.png");
    wood->Id = sys::TGUID::Create("{0C4E1D2A-7B3F-4A9E-8C21-5D6F7A8B9C0D}");
    TTextureDef *texture = paint->AddTexture(TColorChannelDef::Diffuse, wood, true);
    texture->Flipping = {TTextureFlipping::Vertical, TTextureFlipping::Horizontal};
    texture->WrapS = TVelmoraTextureWrap::MirroredRepeat;
    texture->SetId("WoodGrain");
    paint->AddTexture(TColorChannelDef::Normal, nullptr, false);

    auto *layers = new TMaterialDef(&model, "Layers");
    layers->Kind = TMaterialDefKind::mkLayered;
    auto base = std::make_unique<TMaterialDef>(&model, std::string());
    base->SetId("Base");
    base->Kind = TMaterialDefKind::mkColor;
    base->UseOpacity = true;
    base->Opacity = 0.5f;
    layers->AddLayeredMaterial(std::move(base));
    auto *top = new TMaterialDef(&model, "Top"); // registered, then handed to its layered parent
    top->Kind = TMaterialDefKind::mkCustom;
    top->ShadingModel = TVelmoraShadingModel::smBlinnPhong;
    top->UseVertexColor = true;
    top->UseClipping = true;
    top->Clipping = {0, 0, 0, 0.25f};
    top->AddShader(std::make_unique<TShaderDef>())->SetId("Glow");
    layers->AddLayeredMaterial(std::unique_ptr<TMaterialDef>(top));

    auto *hull = model.AddMesh(std::make_unique<TMeshDef>(&model));
    hull->SetId("Hull");
    hull->AddPolygon(std::vector<fmx::TPoint3D>{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}});
    hull->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f);
    hull->BoundingBoxChanged();
    hull->CalcTextureCoordinates();
    hull->CalcTangentBinormals();
    hull->SetMaterialReference(paint);
    TVertexIndexMap map;
    map.AddIndex(0, 0);
    map.AddIndex(0, 3);
    hull->AddVertexIndexMap(map);
    auto *deck = hull->AddMesh(std::make_unique<TVertexGroupDef>(hull));
    deck->SetId("Deck");
    deck->AddIndices(std::vector<uint32_t>{3, 4, 5}, 0, 3, 0);
    deck->SetMaterialReference(layers);

    auto *mast = hull->AddMesh(std::make_unique<TMeshDef>(hull));
    mast->SetId("Mast");
    mast->SetIndexFormat(fmx::TIndexFormat::UInt16);
    fmx::TVertexBuffer vertices({F::Vertex, F::Color0}, 3);
    vertices.SetVertices(1, {0, 3, 0});
    vertices.SetVertices(2, {0.1f, 0, 0});
    vertices.SetColor(0, 0, 0xFF8000C0u);
    vertices.SetColor(0, 1, 0x80FFFFFFu);
    mast->SetVertexFormat({F::Vertex, F::Color0});
    mast->SetVertices(&vertices);
    mast->AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 3, 0);
    mast->SetFaceOrientation(TFaceOrientation::TwoFace);

    auto *sun = new TLightDef(&model);
    sun->SetId("Sun");
    sun->LightType = fmx::TLightType::Directional;
    sun->Direction = {0, -1, 0.5f};
    sun->Intensity = 0.8f;
    auto *lamp = new TLightDef(&model);
    lamp->SetId("Lamp");
    lamp->LightType = fmx::TLightType::Spot;
    lamp->SpotCutOff = 30;

    auto *eye = new TCameraDef(&model);
    eye->SetId("Eye");
    eye->Type = TCameraType::OrthographicCamera;
    eye->SetTarget("Hull");
    eye->SetFOV(60);
    eye->DoSetOwner(hull);
    eye->SetTransform(fmx::TMatrix3D::CreateTranslation({0, 2, 10}));

    model.MetaData()->SetTitle("Ship");
    model.MetaData()->SetAuthor("Velmora");
    model.MetaData()->SetDescr("Boot für Tests");
    model.MetaData()->SetPolygons(3);
    model.MetaData()->SetMobileSuitable(true);
}

TEST(ModelDef, LookupsById) {
    TModelDef model;
    model.SetId("light");
    auto *mesh = model.AddMesh(std::make_unique<TMeshDef>(&model));
    mesh->SetId("mesh1");
    auto *light = new TLightDef(&model);
    light->SetId("light");
    auto *camera = new TCameraDef(&model);
    camera->SetId("cam");
    EXPECT_EQ(model.FindDefById("light"), &model) << "the model before its light";
    EXPECT_EQ(model.FindDefById("#Mesh1"), mesh);
    EXPECT_EQ(model.FindDefById("cam"), camera);
    EXPECT_EQ(model.FindDefById("Cam"), nullptr);
    EXPECT_EQ(model.FindLightById("light"), light);
    EXPECT_EQ(model.FindLightById("LIGHT"), nullptr);
    EXPECT_EQ(model.GetLight(-1), nullptr);
    EXPECT_EQ(model.GetLight(1), nullptr);
    TModelDef empty;
    EXPECT_EQ(empty.GetLight(0), nullptr);
    EXPECT_EQ(empty.Lights(), nullptr) << "made on the first add";
}

// A model of many materials and meshes, read from a file: every item stays in the file's order under its own
// id, a material named twice by the registry is owned and listed once, and a taken id (in code or in a file)
// is refused with the registry as it was. An empty sub-mesh array makes no list, so it is not written back.
TEST(ModelJson, ManyItemsKeepTheirOrderIdsAndOwners) {
    constexpr int Count = 300;
    // Ids in a scrambled order (i * 7 mod 300 visits every number once), so the order read is the file's
    // and not a sorted or hashed one.
    const auto scrambled = [](const char *stem, int i) { return stem + std::to_string(i * 7 % Count); };
    std::string document = R"({"Id":"Many","Materials":[)";
    for (int i = 0; i < Count; ++i)
        document += (i ? "," : "") + std::string(R"({"Id":")") + scrambled("Paint", i) + R"("})";
    document += R"(],"Meshes":[)";
    for (int i = 0; i < Count; ++i)
        document += (i ? "," : "") + std::string(R"({"Id":")") + scrambled("Part", i) + R"(","Material":")" +
                    scrambled("Paint", Count - 1 - i) + R"(","Meshes":[]})";
    document += "]}";

    TModelDef model;
    model.FromJSON(*Parse(document));
    ASSERT_EQ(model.MaterialCount(), Count);
    ASSERT_NE(model.Meshes(), nullptr);
    ASSERT_EQ(model.Meshes()->size(), static_cast<size_t>(Count));
    const std::vector<TMaterialDef *> materials = model.MaterialList();
    for (int i = 0; i < Count; ++i) {
        const std::string paint = scrambled("Paint", i), part = scrambled("Part", i);
        EXPECT_EQ(materials[static_cast<size_t>(i)]->Id(), paint);
        EXPECT_EQ(model.GetMaterial(paint), materials[static_cast<size_t>(i)]);
        EXPECT_TRUE(model.OwnsMaterial(materials[static_cast<size_t>(i)])) << paint;
        const TMeshDef *mesh = (*model.Meshes())[static_cast<size_t>(i)].get();
        EXPECT_EQ(mesh->Id(), part);
        EXPECT_EQ(model.FindMeshById(part), mesh);
        ASSERT_NE(mesh->Material(), nullptr);
        EXPECT_EQ(mesh->Material()->Reference(), model.GetMaterial(scrambled("Paint", Count - 1 - i))) << part;
        EXPECT_EQ(mesh->Meshes(), nullptr) << part << ": an empty array makes no list";
        EXPECT_EQ(mesh->ToJSON()->Values("Meshes"), nullptr) << part;
    }

    // A second id for a registered material names it without owning or listing it again.
    TMaterialDef *first = materials.front();
    model.AddMaterial("Alias", first);
    EXPECT_EQ(model.GetMaterial("Alias"), first);
    EXPECT_EQ(model.MaterialCount(), Count + 1);
    EXPECT_EQ(model.MaterialList(), materials);
    EXPECT_EQ(model.ToJSON()->Values("Materials")->As<sys::TJSONArray>().Count(), Count);

    // A taken id, for another material or the same one, changes nothing.
    TMaterialDef stranger;
    for (TMaterialDef *material : {&stranger, materials.back()}) {
        EXPECT_THROW(model.AddMaterial(scrambled("Paint", 5), material), sys::EListError);
        EXPECT_EQ(model.MaterialCount(), Count + 1);
        EXPECT_EQ(model.GetMaterial(scrambled("Paint", 5)), materials[5]);
        EXPECT_FALSE(model.OwnsMaterial(&stranger));
        EXPECT_EQ(model.MaterialList(), materials);
    }
    // The registry takes new ids after a refusal as before it.
    auto *late = new TMaterialDef(&model, "Late");
    EXPECT_EQ(model.GetMaterial("Late"), late);
    EXPECT_EQ(model.MaterialList().back(), late);

    // A file naming one id twice is refused; the first material keeps the id.
    TModelDef twice;
    EXPECT_THROW(twice.FromJSON(*Parse(R"({"Materials":[{"Id":"A","Kind":9},{"Id":"B"},{"Id":"A"}]})")),
                 sys::EListError);
    EXPECT_EQ(twice.MaterialCount(), 2);
    ASSERT_NE(twice.GetMaterial("A"), nullptr);
    EXPECT_EQ(twice.GetMaterial("A")->Kind, TMaterialDefKind::mkCustom);
}

// The registry built in code, from empty (so it grows along the way), against a plain list of what was
// registered: materials freed from the middle take their other ids with them and every later material keeps
// its ids and ownership, a freed id can be taken again, and lookups never find what is gone.
TEST(ModelDef, MaterialRegistryFollowsAddsAliasesAndFrees) {
    TModelDef model;
    std::vector<std::pair<std::string, TMaterialDef *>> registered; // id -> material, in order
    std::vector<TMaterialDef *> made;
    for (int i = 0; i < 200; ++i) {
        const std::string id = "M" + std::to_string(i * 37 % 200);
        made.push_back(new TMaterialDef(&model, id));
        registered.emplace_back(id, made.back());
        if (i % 9 == 4) { // an alias for an earlier material
            TMaterialDef *named = made[static_cast<size_t>(i / 2)];
            model.AddMaterial("Alias" + std::to_string(i), named);
            registered.emplace_back("Alias" + std::to_string(i), named);
        }
    }
    const auto check = [&](const char *stage) {
        SCOPED_TRACE(stage);
        ASSERT_EQ(model.MaterialCount(), static_cast<int>(registered.size()));
        std::vector<TMaterialDef *> firsts;
        for (const auto &[id, material] : registered) {
            EXPECT_EQ(model.GetMaterial(id), material) << id;
            if (std::find(firsts.begin(), firsts.end(), material) == firsts.end())
                firsts.push_back(material);
        }
        EXPECT_EQ(model.MaterialList(), firsts);
        for (TMaterialDef *material : firsts)
            EXPECT_TRUE(model.OwnsMaterial(material)) << material->Id();
    };
    check("built");

    // Freed from the front, the middle (one with aliases) and the end.
    for (size_t at : {size_t{0}, size_t{11}, size_t{100}, made.size() - 1}) {
        TMaterialDef *gone = made[at];
        const std::string id = gone->Id();
        delete gone;
        std::erase_if(registered, [gone](const auto &entry) { return entry.second == gone; });
        EXPECT_EQ(model.GetMaterial(id), nullptr) << id;
        check(id.c_str());
    }
    EXPECT_EQ(model.GetMaterial("Alias22"), nullptr) << "an alias of a freed material goes with it";

    // A freed id is free again; a taken one still is not.
    auto *again = new TMaterialDef(&model, "M0");
    registered.emplace_back("M0", again);
    check("id taken again");
    EXPECT_THROW(model.AddMaterial("M37", again), sys::EListError);
    check("refused");
}

TEST(ModelDef, TextureAssetRegistry) {
    TModelDef model;
    auto *registered = Asset("C:/tex//wood.png");
    registered->IsStandalone = true;
    model.RegisterTextureAsset(registered);
    TVelmoraTextureAsset query;
    query.ImportFromFile("C:\\tex\\wood.png");
    EXPECT_EQ(model.TryGetTextureAsset(&query), registered) << "slashes and doubled backslashes folded";
    TVelmoraTextureAsset elsewhere;
    elsewhere.ImportFromFile("D:\\other\\wood.png");
    EXPECT_EQ(model.TryGetTextureAsset(&elsewhere), registered) << "same name part";

    TVelmoraTextureAsset slash, backslash;
    slash.ImportFromFile("a/b.png");
    backslash.ImportFromFile("a\\b.png");
    backslash.Filename = "other.png";
    model.RegisterTextureAsset(&slash);
    EXPECT_FALSE(model.TextureAssetExists(&backslash)) << "a/b.png and a\\b.png differ";
    model.RegisterTextureAsset(nullptr);
    EXPECT_EQ(model.TextureAssets().size(), 2u);
    model.ClearTextureAssets(); // releases only the standalone one; the others are the caller's
    EXPECT_TRUE(model.TextureAssets().empty());
}

TEST(ModelDef, BitmapCacheRoundTrip) {
    const std::string checker = std::string(VELMORA_TEST_DATA) + "/definitions/checker.png";
    TVelmoraBitmapCache cache;
    {
        TModelDef first;
        auto *material = new TMaterialDef(&first, "Paint");
        material->AddTexture(TColorChannelDef::Diffuse, Asset(checker.c_str()), true);
        first.RequestBitmapCache(&cache);
        ASSERT_EQ(cache.Count(), 1);
        EXPECT_EQ(cache.Items(0)->GetFileName(), checker);
        EXPECT_TRUE(cache.Items(0)->IsOnlyRef());
        // The model that is rebuilt takes the images over before the first model goes.
        TModelDef second;
        second.ApplyBitmapCache(&cache);
        second.ApplyBitmapCache(&cache);
        ASSERT_EQ(second.TextureAssets().size(), 2u) << "appended without existence test";
        auto *asset = dynamic_cast<TVelmoraTextureAsset *>(second.TextureAssets()[0]);
        EXPECT_TRUE(asset->Cached && asset->IsStandalone);
        EXPECT_EQ(asset->GetBitmap()->Pixel(0, 0), 0xFFFF0000u);
    }
    // Both models are gone: the entries only referred to bitmaps and release nothing (the sanitizer checks).
    TVelmoraBitmapCache owning;
    owning.Add()->SetFileName("x.png");
    owning.Items(0)->GetBitmap()->SetSize(1, 1);
    TModelDef third;
    third.ApplyBitmapCache(&owning);
    EXPECT_TRUE(owning.Items(0)->IsOnlyRef()) << "the asset took the entry's own bitmap over";
    EXPECT_THROW(
        {
            TVelmoraBitmapCache unnamed;
            unnamed.Add();
            TModelDef fourth;
            fourth.ApplyBitmapCache(&unnamed);
        },
        sys::Exception);
}

TEST(ModelJson, GoldenModelByteForByte) {
    TModelDef ship;
    BuildShip(ship);
    const std::string written = ship.ToJSON()->ToJSON();
    const std::string golden = Golden("model.json");
    EXPECT_EQ(written, golden);

    // What was read writes the same bytes. A file whose meta data repeats "Type" and "Id" (as earlier
    // versions wrote them, taking them as tags too) reads back to the same bytes as well.
    const std::string metaPairs = R"("MetaData":{"Type":"Velmora.DefTypes.TModelMetaDef","Id":"")";
    std::string repeated = golden;
    repeated.replace(repeated.find(metaPairs), metaPairs.size(),
                     metaPairs + R"(,"Type":"Velmora.DefTypes.TModelMetaDef","Id":"")");
    TModelDef read;
    read.FromJSON(*Parse(golden));
    EXPECT_EQ(read.ToJSON()->ToJSON(), golden);
    TModelDef again;
    again.FromJSON(*Parse(repeated));
    EXPECT_EQ(again.ToJSON()->ToJSON(), golden) << "the repeated pairs are no tags";
    EXPECT_EQ(read.Filename(), "/models/my ship.json");
    ASSERT_EQ(read.MaterialCount(), 4);
    TMaterialDef *layers = read.FindMaterialById("Layers");
    ASSERT_NE(layers, nullptr);
    EXPECT_EQ(read.FindMaterialById("Top"), (*layers->Materials())[1].get());
    EXPECT_FALSE(read.OwnsMaterial(read.FindMaterialById("Top")));
    const auto *hull = read.FindMeshById("Hull");
    EXPECT_EQ(hull->Material()->Reference(), read.FindMaterialById("Paint"));
    EXPECT_EQ((*hull->Meshes())[0]->Material()->Reference(), layers) << "resolved at once";
    EXPECT_EQ(read.FindLightById("Lamp")->Owner(), &read) << "created under the model, which it keeps";
    EXPECT_EQ(read.FindCameraById("Eye")->Owner(), hull) << "tied by the late pass";
    EXPECT_EQ(read.MetaData()->GetPolygons(), 3);
    TTextureDef *texture = read.FindMaterialById("Paint")->GetTexture(TColorChannelDef::Diffuse);
    ASSERT_NE(texture->AssetRef(), nullptr);
    EXPECT_TRUE(texture->IsAssetOwner());
    EXPECT_EQ(read.TextureAssets().size(), 1u);

    // The same model as Python writes it (make_model_python.py): indented with CR LF, text escaped to
    // ASCII, duplicate names kept.
    TModelDef fromPython;
    fromPython.FromJSON(*Parse(Golden("model_python.json")));
    EXPECT_EQ(fromPython.ToJSON()->ToJSON(), golden);
}

TEST(ModelJson, LateReferencesAndMissingParts) {
    TModelDef model;
    model.FromJSON(*Parse(R"({"Id":"M","Cameras":[{"Id":"C","Owner":"L"}],"Lights":[{"Id":"L","Owner":"C"}]})"));
    EXPECT_EQ(model.FindCameraById("C")->Owner(), model.FindLightById("L")) << "tied by the late pass";
    EXPECT_EQ(model.FindLightById("L")->Owner(), model.FindCameraById("C")) << "the owner the file names";

    TModelDef bare;
    bare.FromJSON(*Parse(R"({"Materials":[{"Kind":1}]})"));
    EXPECT_EQ(bare.MaterialCount(), 0) << "a material without id is not part of the model";
    EXPECT_EQ(bare.Lights(), nullptr);
    EXPECT_EQ(bare.MetaData()->TagCount(), 0);
    EXPECT_EQ(bare.ToJSON()->Values("Materials")->ToJSON(), "[]");
}

// A light or camera owned by a mesh keeps that owner through a file, and an owner nothing in the model
// carries is written back as it was read (lights were written as owned by the model, the unknown owner as
// null).
TEST(ModelJson, OwnersAreKeptAsRead) {
    const std::string document =
        R"({"Type":"Velmora.DefTypes.TModelDef","Id":"M","Meshes":[{"Type":"Velmora.DefTypes.TMeshDef","Id":"A"}],)"
        R"("Lights":[{"Type":"Velmora.DefTypes.TLightDef","Id":"L1","Owner":"A"},)"
        R"({"Type":"Velmora.DefTypes.TLightDef","Id":"L2","Owner":"Nobody"},)"
        R"({"Type":"Velmora.DefTypes.TLightDef","Id":"L3","Owner":"M"}],)"
        R"("Cameras":[{"Type":"Velmora.DefTypes.TCameraDef","Id":"C","Owner":"Ghost"}]})";
    TModelDef model;
    model.FromJSON(*Parse(document));
    EXPECT_EQ(model.FindLightById("L1")->Owner(), model.FindMeshById("A"));
    EXPECT_EQ(model.FindLightById("L2")->Owner(), nullptr);
    EXPECT_EQ(model.FindLightById("L3")->Owner(), &model);
    EXPECT_EQ(model.Lights()->size(), 3u) << "all listed by the model that read them";

    const auto written = model.ToJSON();
    const auto &lights = written->Values("Lights")->As<sys::TJSONArray>();
    const auto ownersOf = [](const sys::TJSONValue &item) {
        std::vector<std::string> owners;
        for (const auto &pair : item.As<sys::TJSONObject>().AllPairs())
            if (pair.Name == "Owner")
                owners.push_back(pair.Value->ToJSON());
        return owners;
    };
    EXPECT_EQ(ownersOf(lights.Items(0)), (std::vector<std::string>{"\"A\"", "\"A\""}));
    EXPECT_EQ(ownersOf(lights.Items(1)), (std::vector<std::string>{"\"Nobody\"", "\"Nobody\""}));
    EXPECT_EQ(ownersOf(lights.Items(2)), (std::vector<std::string>{"\"M\"", "\"M\""}));
    EXPECT_EQ(ownersOf(written->Values("Cameras")->As<sys::TJSONArray>().Items(0)),
              (std::vector<std::string>{"\"Ghost\"", "\"Ghost\""}));

    // Read again, the file says the same.
    TModelDef again;
    again.FromJSON(*written);
    const auto rewritten = again.ToJSON();
    for (const char *list : {"Lights", "Cameras"})
        EXPECT_EQ(rewritten->Values(list)->ToJSON(), written->Values(list)->ToJSON()) << list;
}

TEST(ModelJson, BrokenDocumentsAreRefused) {
    const struct {
        const char *json;
        const char *text; // null: the platform's invalid cast
    } rows[] = {
        {R"({"Materials":{}})", nullptr},
        {R"({"Materials":[1]})", nullptr},
        {R"({"Lights":[[]]})", nullptr},
        {R"({"Cameras":"x"})", nullptr},
        {R"({"MetaData":[]})", nullptr},
        {R"({"Materials":[{"Id":"A","Textures":{}}]})", nullptr},
        {R"({"Materials":[{"Id":"A"},{"Id":"A"}]})", "Duplicates not allowed"},
        {R"({"Materials":[{"Id":"A","Materials":[{"Id":"B"}]}]})",
         "cannot add submaterial to none layered material - set \"<TMaterialDef>.Kind\" at first to "
         "\"TMaterialDefKind.Layered\""},
        {R"({"Materials":[{"Id":"A","Textures":[{"Asset":{"Id":"x"}}]}]})", "failed to load asset - type not set"},
        {R"({"Materials":[{"Id":"A","Textures":[{"Asset":{"Type":"X"}}]}]})",
         "TextureDef contains a not compatible asset: X"},
        {R"({"VertexCount":1,"VerticesDataType":"Values","Vertices":"1 2"})",
         "invalid json data type for \"Vertices\""},
        {R"({"VertexCount":1,"IndexCount":1,"IndicesDataType":"Values","Indices":"1 2"})",
         "invalid json data type for \"Indices\""},
        {R"({"Meshes":[{"VertexCount":1,"VerticesDataType":"Values","Vertices":[]}]})",
         "invalid json data type for \"Vertices\""},
    };
    for (const auto &row : rows) {
        TModelDef model;
        try {
            model.FromJSON(*Parse(row.json));
            ADD_FAILURE() << "accepted: " << row.json;
        } catch (const sys::EInvalidCast &e) {
            EXPECT_EQ(row.text, nullptr) << row.json << ": " << e.what();
        } catch (const sys::Exception &e) {
            ASSERT_NE(row.text, nullptr) << row.json << ": " << e.what();
            EXPECT_STREQ(e.what(), row.text) << row.json;
        }
    }
}

} // namespace
} // namespace velmora
