// The framework's light: its defaults, the definition it owns or leaves to a model, and a light definition
// loaded into it field by field, its direction included.
#include "lib/scene/Velmora.Light.h"
#include "lib/scene/Velmora.Mesh.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velmora::test {
namespace {

// Compares the floats exactly, which fits colours that are stored and read back unchanged; a
// computed colour would need a tolerance.
bool SameColor(const fmx::TAlphaColorF &a, const fmx::TAlphaColorF &b) {
    return a.R == b.R && a.G == b.G && a.B == b.B && a.A == b.A;
}

TEST(VelmoraLight, AFreshLightOwnsItsDefinition) {
    fmx::TComponent owner{nullptr};
    auto *light = new TVelmoraLight(&owner);
    EXPECT_TRUE(SameColor(light->GetAmbient(), {0, 0, 0, 1}));
    EXPECT_TRUE(SameColor(light->GetSpecular(), {1, 1, 1, 1}));
    EXPECT_EQ(light->ConstantAttenuation(), 1.0f);
    EXPECT_EQ(light->LinearAttenuation(), 0.0f);
    EXPECT_EQ(light->QuadraticAttenuation(), 0.0f);
    EXPECT_EQ(light->Intensity(), 0.0f);
    // ASSERT rather than EXPECT, because Def() is dereferenced a few lines below.
    ASSERT_NE(light->Def(), nullptr);
    EXPECT_EQ(light->Def(), light->SelfDef());
    EXPECT_TRUE(light->DefIsStandalone());
    EXPECT_EQ(light->Def()->Owner(), nullptr);
    owner.DestroyComponents(); // the leak checker sees the definition go
}

TEST(VelmoraLight, UnderAMeshOfAModelTheModelKeepsTheDefinition) {
    // Declared before owner, so it is destroyed after it: the definitions outlive the components
    // that point at them.
    TModelDef model;
    auto *meshDef = model.AddMesh(std::make_unique<TMeshDef>(&model));
    fmx::TComponent owner{nullptr};
    auto *mesh = new TVelmoraMesh(&owner);
    mesh->SetDef(meshDef);
    auto *light = new TVelmoraLight(mesh);
    // Fetched while the light exists, so the pointer can still be compared with the model's list
    // once the light is freed.
    TLightDef *def = light->SelfDef();
    EXPECT_FALSE(light->DefIsStandalone());
    EXPECT_EQ(def->Owner(), meshDef);
    // The two ASSERTs guard front(): it needs a list that exists and is not empty.
    ASSERT_NE(model.Lights(), nullptr);
    ASSERT_EQ(model.Lights()->size(), 1u);
    EXPECT_EQ(model.Lights()->front().get(), def);
    light->Free();
    EXPECT_EQ(model.Lights()->front().get(), def) << "it outlives the light";
    mesh->SetDef(nullptr);
}

// A mesh without a definition, or with one that belongs to no model, has no model to hand the light's
// definition to: the light keeps it and frees it (the leak checker watches).
TEST(VelmoraLight, UnderAMeshWithoutModelTheLightKeepsTheDefinition) {
    fmx::TComponent owner{nullptr};
    auto *bare = new TVelmoraMesh(&owner);
    auto *first = new TVelmoraLight(bare);
    EXPECT_TRUE(first->DefIsStandalone());
    EXPECT_EQ(first->Def()->Owner(), nullptr);

    TMeshDef loose;
    auto *mesh = new TVelmoraMesh(&owner);
    mesh->SetDef(&loose);
    auto *second = new TVelmoraLight(mesh);
    EXPECT_TRUE(second->DefIsStandalone());
    // Owner() and lifetime are separate matters: the new definition names the mesh's definition as
    // its owner, yet the light still has to free it.
    EXPECT_EQ(second->Def()->Owner(), &loose);
    second->Free();
    first->Free();
    mesh->SetDef(nullptr);

    // A definition of another kind on the mesh is refused.
    TLightDef wrong;
    auto *odd = new TVelmoraMesh(&owner);
    odd->SetDef(&wrong);
    // The constructor throws, so new releases the memory itself and the test gets no pointer to
    // free.
    EXPECT_THROW(new TVelmoraLight(odd), sys::EInvalidCast);
    odd->SetDef(nullptr);
    // The meshes go while loose and wrong still exist; both are declared after owner and would
    // otherwise be destroyed before it.
    owner.DestroyComponents();
}

TEST(VelmoraLight, LoadingADefinitionTakesEveryField) {
    // Declared before owner, so it outlives both lights that load it. Nearly every value differs
    // from a fresh light's default, so a field skipped by the load shows up.
    TLightDef def;
    def.SetId("Sun");
    def.LightType = fmx::TLightType::Spot;
    def.Diffuse = {1, 0.25f, 0, 1};
    def.Ambient = {0.1f, 0.2f, 0.3f, 1};
    def.Specular = {0.4f, 0.5f, 0.6f, 0.7f};
    def.Intensity = 75;
    def.ConstantAttenuation = 0.5f;
    def.LinearAttenuation = 0.25f;
    def.QuadraticAttenuation = 0.125f;
    def.SpotCutOff = 30;
    def.SpotExponent = 2;
    def.Direction = {0, 1, 0};
    def.SetTransform(fmx::TMatrix3D::CreateTranslation({1, 2, 3}));
    fmx::TComponent owner{nullptr};
    auto *light = new TVelmoraLight(&owner);
    light->LoadFromDefinition(&def);
    EXPECT_EQ(light->Def(), &def);
    EXPECT_NE(light->SelfDef(), &def) << "its own stays, to be freed with it";
    EXPECT_EQ(light->Name(), "Sun");
    EXPECT_EQ(light->LightType(), fmx::TLightType::Spot);
    // The float channels become 8-bit ARGB: alpha and red 1 give FF, green 0.25 * 255 = 63.75
    // rounds to 64 = 40 hex, blue stays 00.
    EXPECT_EQ(light->Color(), 0xFFFF4000u);
    EXPECT_TRUE(SameColor(light->GetAmbient(), def.Ambient));
    EXPECT_TRUE(SameColor(light->GetSpecular(), def.Specular));
    EXPECT_EQ(light->Intensity(), 75.0f);
    EXPECT_EQ(light->ConstantAttenuation(), 0.5f);
    EXPECT_EQ(light->LinearAttenuation(), 0.25f);
    EXPECT_EQ(light->QuadraticAttenuation(), 0.125f);
    // The position comes from the translation part of the definition's transform.
    EXPECT_EQ(light->Position().Point(), fmx::TPoint3D(1, 2, 3));
    EXPECT_EQ(light->SpotCutOff(), 30.0f);
    EXPECT_EQ(light->SpotExponent(), 2.0f);

    // A light with a name keeps it.
    auto *named = new TVelmoraLight(&owner);
    // Set before loading, because a light that has no name yet takes the definition's id, as the
    // first one became Sun.
    named->SetName("Lamp");
    named->LoadFromDefinition(&def);
    EXPECT_EQ(named->Name(), "Lamp");
    owner.DestroyComponents();
}

// The direction the light hands to the materials is the definition's, whatever its length; a zero one
// leaves the light's own, +z.
TEST(VelmoraLight, PointsAlongTheDefinitionsDirection) {
    const struct {
        // Expected is the input divided by its length: (1, -2, 2) has length sqrt(1 + 4 + 4) = 3,
        // and (-0.1, 5, 0.2) has sqrt(25.05), about 5.004998.
        fmx::TPoint3D Direction, Expected;
    } cases[] = {
        {{0, -1, 0}, {0, -1, 0}},
        {{0, 1, 0}, {0, 1, 0}},
        {{0, 0, 1}, {0, 0, 1}},
        {{0, 0, -3}, {0, 0, -1}},
        {{2, 0, 0}, {1, 0, 0}},
        {{1, -2, 2}, {1 / 3.0f, -2 / 3.0f, 2 / 3.0f}},
        {{-0.1f, 5, 0.2f}, {-0.1f / 5.004998f, 5 / 5.004998f, 0.2f / 5.004998f}},
        {{0, 0, 0}, {0, 0, 1}},
    };
    fmx::TComponent owner{nullptr};
    int n = 0;
    for (const auto &c : cases) {
        TLightDef def;
        def.Direction = c.Direction;
        auto *light = new TVelmoraLight(&owner);
        // The lights pile up under one owner until the end, so each gets its own name, Lamp0 to
        // Lamp7.
        light->SetName("Lamp" + std::to_string(n++));
        light->LoadFromDefinition(&def);
        const fmx::TPoint3D d = light->GetLightDescription().Direction;
        // Dividing by the length rounds, hence the tolerance. The streamed input tells which row
        // failed.
        EXPECT_NEAR(d.X, c.Expected.X, 1e-5f) << c.Direction.X << "," << c.Direction.Y << "," << c.Direction.Z;
        EXPECT_NEAR(d.Y, c.Expected.Y, 1e-5f) << c.Direction.X << "," << c.Direction.Y << "," << c.Direction.Z;
        EXPECT_NEAR(d.Z, c.Expected.Z, 1e-5f) << c.Direction.X << "," << c.Direction.Y << "," << c.Direction.Z;
    }
    owner.DestroyComponents();
}

TEST(VelmoraLight, IsMadeByNameWithItsPublishedValues) {
    // Registers the class; the lookup by name below depends on it.
    InitializeLightModule();
    const fmx::TMetaClass *meta = fmx::GetClass("TVelmoraLight");
    ASSERT_NE(meta, nullptr);
    fmx::TComponent owner{nullptr};
    auto *light = dynamic_cast<TVelmoraLight *>(meta->CreateComponent(&owner));
    ASSERT_NE(light, nullptr);
    // Values go in as text through the property table, and the getters show that they reached the
    // object.
    meta->FindProperty("QuadraticAttenuation")->SetText(light, "0.5");
    meta->FindProperty("Ambient")->SetText(light, "(0.25,0.5,0.75,1)");
    EXPECT_EQ(light->QuadraticAttenuation(), 0.5f);
    EXPECT_EQ(light->GetAmbient().G, 0.5f);
    // The reverse way, on a property left at its default.
    EXPECT_EQ(meta->FindProperty("Intensity")->GetText(light), "0");
    // Takes the class out of the registry, so meta is not used from here on. The light made
    // through it lives on until its owner destroys it.
    FinalizeLightModule();
    EXPECT_EQ(fmx::GetClass("TVelmoraLight"), nullptr);
    owner.DestroyComponents();
}

} // namespace
} // namespace velmora::test
