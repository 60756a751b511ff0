// The material factory for model definitions: each kind of material definition becomes its source with
// its switches, colours and textures (one table), the shininess of the specular power, one source shared by
// the meshes of a model, a layer per child of a layered definition, and a bump map without a diffuse
// texture that still draws its normal map on Mesa.
#include "lib/materials/Velmora.Material.Blinn.h"
#include "lib/materials/Velmora.Material.BumpMap.h"
#include "lib/materials/Velmora.Material.Lambert.h"
#include "lib/materials/Velmora.Material.Layered.h"
#include "lib/materials/Velmora.Material.Phong.h"
#include "lib/materials/Velmora.Material.VertexColor.h"
#include "lib/assets/Velmora.AssetsManager.h"
#include "lib/scene/Velmora.Material.h"
#include "lib/scene/Velmora.Mesh.h"
#include "materials/SphereScene.h"
#include "platform/fmx/core/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace velmora::test {
namespace {

// A model definition whose materials are made here; textures get a picture of their own, under a file name
// of their own (the model keeps one asset per file name).
struct TModel {
    TModelDef Def;

    TMaterialDef *Material(const std::string &id, TMaterialDefKind kind) {
        auto *material = new TMaterialDef(&Def, id);
        material->Kind = kind;
        return material;
    }
    static void AddTexture(TMaterialDef &material, TColorChannelDef channel, fmx::TAlphaColor color, int size) {
        auto *bitmap = new TVelmoraTextureBitmap(size, size);
        bitmap->Clear(color);
        auto *asset = new TVelmoraTextureAsset();
        asset->ImportFromCachedBitmap(material.Id() + std::to_string(static_cast<int>(channel)) + ".png", bitmap);
        material.AddTexture(channel, asset, true);
    }
};

// The meshes of a model sit below the model component; here a mesh control that says it is one.
class TModelComponent : public TVelmoraMesh {
public:
    using TVelmoraMesh::TVelmoraMesh;
    bool IsModel() const override { return true; }
};

class MaterialFactory : public SphereScene {
protected:
    void SetUp() override {
        SphereScene::SetUp();
        if (HasFatalFailure())
            return;
        FControl = new TVelmoraControl(&FOwner);
    }
    TVelmoraControl *FControl = nullptr;
    TModel FModel;
};

TEST_F(MaterialFactory, EachKindBecomesItsSource) {
    using K = TMaterialDefKind;
    const struct {
        const char *Name;
        K Kind;
        bool DiffuseTexture;
        const char *Class;
        bool Texturing, Texture0, VertexColor, TakesEmissive;
    } cases[] = {
        {"colour", K::mkColor, true, "TVelmoraLambertMaterialSource", false, false, false, true},
        {"Lambert", K::mkLambert, true, "TVelmoraLambertMaterialSource", true, true, false, true},
        {"Lambert untextured", K::mkLambert, false, "TVelmoraLambertMaterialSource", false, false, false, true},
        {"Phong", K::mkPhong, true, "TVelmoraPhongMaterialSource", true, true, false, true},
        {"Blinn untextured", K::mkBlinnPhong, false, "TVelmoraBlinnMaterialSource", false, false, false, true},
        {"normal map", K::mkNormalMap, true, "TVelmoraNormalMapMaterialSource", true, true, false, false},
        {"normal map untextured", K::mkNormalMap, false, "TVelmoraNormalMapMaterialSource", true, false, false,
         false},
        {"bump map", K::mkBumpMap, true, "TVelmoraBumpMapMaterialSource", true, true, false, true},
        {"bump map untextured", K::mkBumpMap, false, "TVelmoraBumpMapMaterialSource", false, false, false, true},
        {"vertex colour", K::mkVertexColor, true, "TVelmoraVertexColorMaterialSource", false, false, true, true},
        {"custom", K::mkCustom, true, "TVelmoraDefaultMaterialSource", true, true, false, true},
        {"default", K::mkDefault, true, "TVelmoraLambertMaterialSource", true, true, false, false},
        {"default untextured", K::mkDefault, false, "TVelmoraLambertMaterialSource", false, false, false, true},
        {"unknown kind", static_cast<K>(42), false, "TVelmoraLambertMaterialSource", false, false, false, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        TMaterialDef *def = FModel.Material("m" + std::to_string(n++), c.Kind);
        def->Diffuse = {0.25f, 0.5f, 0.75f, 1};
        def->Emissive = {0.1f, 0.2f, 0.3f, 1};
        def->SpecPow = 0.25f;
        def->UseClipping = true;
        def->ShadingModel = TVelmoraShadingModel::smPhong;
        def->UseSpecular = true;
        if (c.DiffuseTexture)
            TModel::AddTexture(*def, TColorChannelDef::Diffuse, 0xFF00FF00, 4);
        auto *source = dynamic_cast<TVelmoraDefaultMaterialSource *>(TVelmoraMaterial::CreateMaterial(FControl, def));
        ASSERT_NE(source, nullptr) << c.Name;
        EXPECT_EQ(source->ClassName(), c.Class) << c.Name;
        EXPECT_EQ(source->Owner(), FControl) << c.Name;
        EXPECT_EQ(source->TagObject(), def) << c.Name;
        EXPECT_FALSE(source->Stored()) << c.Name;
        EXPECT_TRUE(source->GetUseLighting()) << c.Name;
        EXPECT_EQ(source->GetUseTexturing(), c.Texturing) << c.Name;
        EXPECT_EQ(source->GetUseTexture0(), c.Texture0) << c.Name;
        EXPECT_EQ(source->GetUseVertexColor(), c.VertexColor) << c.Name;
        EXPECT_TRUE(source->GetUseColorClipping()) << c.Name;
        EXPECT_EQ(source->GetDiffuseF().B, 0.75f) << c.Name;
        EXPECT_EQ(source->GetEmissiveF().R, c.TakesEmissive ? 0.1f : 0.0f) << c.Name;
        EXPECT_EQ(source->GetShininess(), 25.0f) << c.Name;
        if (c.Texture0) {
            ASSERT_NE(source->FindBitmapByName("Texture0"), nullptr) << c.Name;
            EXPECT_EQ(source->FindBitmapByName("Texture0")->Width(), 4) << c.Name << ": the picture is copied";
        }
    }
    // Only the custom kind reads the definition's shading model and specular switch.
    auto *custom = dynamic_cast<TVelmoraDefaultMaterialSource *>(TVelmoraMaterial::CreateMaterial(FControl, FModel.Def.GetMaterial("m10")));
    EXPECT_EQ(custom->GetShadingModel(), TVelmoraShadingModel::smPhong);
    EXPECT_TRUE(custom->GetUseSpecular());
    auto *lambert = dynamic_cast<TVelmoraDefaultMaterialSource *>(TVelmoraMaterial::CreateMaterial(FControl, FModel.Def.GetMaterial("m1")));
    EXPECT_EQ(lambert->GetShadingModel(), TVelmoraShadingModel::smLambert);
    EXPECT_FALSE(lambert->GetUseSpecular());
    EXPECT_EQ(TVelmoraMaterial::CreateMaterial(FControl, nullptr), nullptr);
}

TEST_F(MaterialFactory, ShininessFollowsTheSpecularPower) {
    const struct {
        float SpecPow, Shininess;
    } cases[] = {{0.25f, 25}, {0.123f, 13}, {1.0f, 1}, {12.2f, 13}, {0.5f, 50}, {64, 64}, {0, 0}, {0.07f, 7}};
    for (const auto &c : cases) {
        TMaterialDef *def = FModel.Material("p" + std::to_string(c.SpecPow), TMaterialDefKind::mkColor);
        def->SpecPow = c.SpecPow;
        auto *source = dynamic_cast<TVelmoraDefaultMaterialSource *>(TVelmoraMaterial::CreateMaterial(FControl, def));
        EXPECT_EQ(source->GetShininess(), c.Shininess) << c.SpecPow;
    }
}

TEST_F(MaterialFactory, MeshesOfOneModelShareOneSource) {
    fmx::LogCapture quiet; // meshes without material say so
    TMaterialDef *paint = FModel.Material("paint", TMaterialDefKind::mkPhong);
    std::vector<TMeshDef *> defs;
    for (const char *id : {"left", "right"}) {
        auto mesh = std::make_unique<TMeshDef>(&FModel.Def);
        mesh->SetId(id);
        mesh->SetMaterialReference(paint);
        defs.push_back(FModel.Def.AddMesh(std::move(mesh)));
    }
    InitializeMaterialFactory();
    auto *model = new TModelComponent(&FOwner);
    std::vector<TVelmoraMesh *> meshes;
    for (TMeshDef *def : defs) {
        auto *mesh = new TVelmoraMesh(model);
        mesh->SetParent(model);
        mesh->LoadFromDefinition(def);
        meshes.push_back(mesh);
    }
    FinalizeMaterialFactory();
    ASSERT_NE(meshes[0]->GetMaterialSource(), nullptr);
    EXPECT_EQ(meshes[0]->GetMaterialSource(), meshes[1]->GetMaterialSource());
    EXPECT_EQ(meshes[0]->GetMaterialSource()->ClassName(), "TVelmoraPhongMaterialSource");
    EXPECT_EQ(meshes[0]->GetMaterialSource()->Owner(), meshes[0]) << "made for the first mesh";

    // A reference not resolved yet is looked up by id, and always made anew; an unknown id gives none.
    TMaterialRefDef byId;
    byId.SetId("paint");
    fmx::TMaterialSource *first = TVelmoraMaterial::CreateMaterial(FControl, &FModel.Def, &byId);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->TagObject(), paint);
    EXPECT_NE(TVelmoraMaterial::CreateMaterial(FControl, &FModel.Def, &byId), first);
    byId.SetId("nothing");
    EXPECT_EQ(TVelmoraMaterial::CreateMaterial(FControl, &FModel.Def, &byId), nullptr);
    EXPECT_EQ(TVelmoraMaterial::CreateMaterial(FControl, nullptr, &byId), nullptr);
    EXPECT_EQ(TVelmoraMaterial::CreateMaterial(FControl, &FModel.Def, nullptr), nullptr);
    // Without an owner nothing is searched: a new source, which the caller then keeps.
    TMaterialRefDef resolved;
    resolved.SetReference(paint);
    std::unique_ptr<fmx::TMaterialSource, fmx::TComponentDeleter> orphan(
        TVelmoraMaterial::CreateMaterial(nullptr, &FModel.Def, &resolved));
    EXPECT_NE(orphan.get(), meshes[0]->GetMaterialSource());
}

TEST_F(MaterialFactory, ALayeredDefinitionGivesOneLayerPerChild) {
    TMaterialDef *layers = FModel.Material("layers", TMaterialDefKind::mkLayered);
    std::vector<TMaterialDef *> children;
    for (TMaterialDefKind kind : {TMaterialDefKind::mkLambert, TMaterialDefKind::mkPhong, TMaterialDefKind::mkVertexColor}) {
        auto child = std::make_unique<TMaterialDef>();
        child->Kind = kind;
        children.push_back(layers->AddLayeredMaterial(std::move(child)));
    }
    auto *source = dynamic_cast<TVelmoraLayeredMaterialSource *>(TVelmoraMaterial::CreateMaterial(FControl, layers));
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->Materials()->Count(), 3);
    const char *classes[] = {"TVelmoraLambertMaterialSource", "TVelmoraPhongMaterialSource",
                             "TVelmoraVertexColorMaterialSource"};
    for (int i = 0; i < 3; ++i) {
        fmx::TMaterialSource *layer = source->Materials()->Items(i)->Material();
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->ClassName(), classes[i]);
        EXPECT_EQ(layer->TagObject(), children[static_cast<size_t>(i)]);
        EXPECT_EQ(layer->Owner(), FControl);
        EXPECT_EQ(source->Materials()->Items(i)->GetDisplayName(), "");
    }
    EXPECT_EQ(source->TagObject(), layers);
    // A layered definition without children gives a source without layers.
    EXPECT_EQ(dynamic_cast<TVelmoraLayeredMaterialSource *>(
                  TVelmoraMaterial::CreateMaterial(FControl, FModel.Material("empty", TMaterialDefKind::mkLayered)))
                  ->Materials()
                  ->Count(),
              0);
}

TEST_F(MaterialFactory, ABumpMapWithoutDiffuseTextureDrawsItsNormalMap) {
    LightAtTheEye();
    // Standard tangent-space maps: flat, and turned halfway to the tangent (x, along the first coordinate).
    const struct {
        const char *Name;
        fmx::TAlphaColor Normal;
        double Lit; // the cosine at the centre, where the normal faces the light and the tangent is +x
    } cases[] = {{"flat", 0xFF8080FF, 1.0}, {"turned", 0xFFDA80DA, std::sqrt(0.5)}};
    for (const auto &c : cases) {
        TMaterialDef *def = FModel.Material(std::string("rough ") + c.Name, TMaterialDefKind::mkBumpMap);
        def->Diffuse = {0.5f, 0.5f, 0.5f, 1};
        def->Ambient = {0, 0, 0, 1};
        def->Specular = {0, 0, 0, 1};
        TModel::AddTexture(*def, TColorChannelDef::Normal, c.Normal, 2);
        TModel::AddTexture(*def, TColorChannelDef::Specular, 0xFFFFFFFF, 2);
        auto *source = dynamic_cast<TVelmoraBumpMapMaterialSource *>(TVelmoraMaterial::CreateMaterial(FControl, def));
        ASSERT_NE(source, nullptr);
        EXPECT_FALSE(source->GetUseTexturing());
        EXPECT_EQ(source->FindBitmapEntryByName("Texture0"), nullptr);
        std::unique_ptr<fmx::TBitmap> frame;
        ASSERT_NO_THROW(frame = Draw(source->Material())) << c.Name;
        TShaderProgram *program = TCustomContextOpenGL::GetCurrentProgram();
        EXPECT_TRUE(program && program->Available()) << c.Name;
        // The plain diffuse colour by Lambert (the base colour is the diffuse colour too), through the map.
        EXPECT_NEAR(Red(frame->Pixel(32, 32)), 0.25 * c.Lit, 0.02) << c.Name;
    }
}

} // namespace
} // namespace velmora::test
