// The model component without drawing: the children a definition gives and their order, loading twice,
// who frees a definition that models share, package definitions kept through Clear, the interpolator table
// and searches, the joint settings relayed to humanoids, re-parenting through the global lookup, the debug
// log and class registration.
#include "ModelSupport.h"
#include "lib/assets/Velmora.AssetsManager.h"
#include "lib/definitions/Velmora.DefTypes.Skin.h"
#include "lib/models/Velmora.Animation.Keys.h"
#include "lib/models/Velmora.Animation.h"
#include "lib/models/Velmora.HAnim.h"
#include "lib/models/Velmora.Model.h"
#include "lib/rendering/Velmora.Camera.h"
#include "lib/scene/Velmora.Light.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/Log.h"

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// Loads small definitions into models under one root and checks the result by child order, names,
// addresses and share counts. Most tests hand a MakePanels definition to a model and keep a raw
// pointer to it, which stays valid only while some model still holds a share, so checks through it
// must come before the last Free or Clear. A load adds one to CopyCount, and freeing or clearing a
// model gives back what it took. Searches, joint settings and the debug log are then tried on
// models built the same way.
class ModelComponent : public ::testing::Test {
protected:
    // Loads a fresh definition into a new model of the root; the model owns the definition from then on.
    TVelmoraModel *NewModel(std::unique_ptr<TModelDef> def) {
        // The unique_ptr lets go before the load, because the last model to go frees the
        // definition; kept here as well, it would be freed twice.
        return TVelmoraModel::LoadNewModelFromDef(&Root, def.release(), TAnimationCachingFlags{});
    }
    // The names come in child order, so one vector comparison checks both the kinds of children
    // and their sequence.
    static std::vector<std::string> ChildClasses(const fmx::TFmxObject &object) {
        std::vector<std::string> classes;
        for (const fmx::TFmxObject *child : object.Children())
            classes.push_back(child->ClassName());
        return classes;
    }

    // Declared before Root so that it outlives it: members are destroyed in reverse order, and
    // whatever Root still owns goes while the capture is in place.
    fmx::LogCapture Log; // meshes without a material of their own say so
    fmx::TFmxObject Root{nullptr};
};

// The second camera is made after the light and the meshes are in the definition, yet it is
// expected at index 1: children are grouped by kind first and follow the definition's order within
// a kind.
TEST_F(ModelComponent, CamerasThenLightsThenMeshesAreItsChildren) {
    auto def = MakePanels();
    // Constructing the camera with the definition as owner is enough to enter it there; no add
    // call follows.
    auto *second = new TCameraDef(def.get());
    second->SetId("Side");
    // Taken before the move empties def, so that the model's definition can be compared by
    // address.
    TModelDef *raw = def.get();
    TVelmoraModel *model = NewModel(std::move(def));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->Owner(), &Root);
    EXPECT_EQ(model->Def(), raw);
    EXPECT_EQ(model->QualifiedName(), "Panels");
    EXPECT_EQ(model->Name(), "Panels");
    EXPECT_EQ(ChildClasses(*model), (std::vector<std::string>{"TVelmoraCamera", "TVelmoraCamera", "TVelmoraLight",
                                                              "TVelmoraMesh", "TVelmoraMesh"}));
    EXPECT_EQ(model->Children()[0]->Name(), "Eye");
    EXPECT_EQ(model->Children()[1]->Name(), "Side");
    EXPECT_EQ(model->Meshes().size(), 2u);
    // Stored decides whether a component is written out with its parent. These children are
    // rebuilt from the definition, so saving them too would give two sets after the next load.
    for (const fmx::TFmxObject *child : model->Children())
        EXPECT_FALSE(child->Stored()) << child->Name();
    // The light follows the model's light definition and adds none of its own to the model.
    auto *light = dynamic_cast<TVelmoraLight *>(model->Children()[2]);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->Def(), raw->GetLight(0));
    EXPECT_EQ(raw->Lights()->size(), 1u);
    EXPECT_FALSE(model->HitTest());
    EXPECT_EQ(model->MetaData(), raw->MetaData());
}

TEST_F(ModelComponent, NothingOrTheWrongDefinitionChangesNothing) {
    auto *model = new TVelmoraModel(&Root);
    model->LoadFromDefinition(nullptr);
    EXPECT_EQ(model->Def(), nullptr);
    EXPECT_EQ(model->ChildrenCount(), 0);
    EXPECT_EQ(model->MetaData(), nullptr);
    TMeshDef mesh;
    // The cast raises before the model keeps anything, so no pointer to the mesh on the stack is
    // left in it.
    EXPECT_THROW(model->LoadFromDefinition(&mesh), sys::EInvalidCast);
    EXPECT_EQ(model->Def(), nullptr);
    EXPECT_EQ(TVelmoraModel::LoadNewModelFromDef(&Root, nullptr, TAnimationCachingFlags{}), nullptr);
    // Root owns just the model made by hand above: the factory given a null definition left no
    // empty component behind.
    EXPECT_EQ(Root.ComponentCount(), 1);
}

// Not cleared in between, the second load adds a second set of children; the definition, held twice by the
// one model, is freed once with it (the sanitised build would report a second free).
TEST_F(ModelComponent, LoadingTwiceDuplicatesTheChildren) {
    TVelmoraModel *model = NewModel(MakePanels());
    auto *def = static_cast<TModelDef *>(model->Def());
    model->LoadFromDefinition(def);
    // One camera, one light and two meshes per load: 2 * 4 = 8, with the second set at indexes 4
    // to 7.
    EXPECT_EQ(model->ChildrenCount(), 8);
    EXPECT_EQ(model->Meshes().size(), 4u);
    EXPECT_EQ(def->CopyCount(), 2);
    EXPECT_NE(model->Children()[4]->Name(), model->Children()[7]->Name()) << "copies get names of their own";
    model->Free();
}

// One definition loaded into two models: each takes a share and the last one to go frees it, whichever
// goes first. Clear gives the share back as destruction does.
TEST_F(ModelComponent, ASharedDefinitionIsFreedByItsLastModel) {
    for (const bool firstGoesFirst : {true, false}) {
        SCOPED_TRACE(firstGoesFirst ? "first model freed first" : "second model freed first");
        TVelmoraModel *first = NewModel(MakePanels());
        auto *def = static_cast<TModelDef *>(first->Def());
        // The raw pointer is passed on because the first model already holds the definition; this
        // load only adds a share.
        TVelmoraModel *second = TVelmoraModel::LoadNewModelFromDef(&Root, def, TAnimationCachingFlags{});
        EXPECT_EQ(def->CopyCount(), 2);
        // Names must be unique within one owner, and the first model under Root is already called
        // Panels.
        EXPECT_EQ(second->Name(), "Panels_Copy1");
        (firstGoesFirst ? first : second)->Free();
        // The survivor's meshes still draw from the definition.
        TVelmoraModel *survivor = firstGoesFirst ? second : first;
        // Reading def is valid here only because the survivor holds the last share; after its Free
        // below the pointer dangles.
        EXPECT_EQ(def->CopyCount(), 1);
        EXPECT_EQ(def->Id(), "Panels");
        EXPECT_EQ(survivor->Meshes()[0]->Def(), def->Meshes()->front().get());
        survivor->Free();
    }
    TVelmoraModel *first = NewModel(MakePanels());
    auto *def = static_cast<TModelDef *>(first->Def());
    TVelmoraModel *second = TVelmoraModel::LoadNewModelFromDef(&Root, def, TAnimationCachingFlags{});
    first->Clear();
    EXPECT_EQ(def->CopyCount(), 1);
    second->Clear();
    // The second Clear gave back the last share and freed the definition, so the model is asked
    // and def is not touched.
    EXPECT_EQ(second->Def(), nullptr);
}

// A deep copy shares the definition as a second model does.
TEST_F(ModelComponent, ACopySharesTheDefinition) {
    for (const bool sourceGoesFirst : {true, false}) {
        SCOPED_TRACE(sourceGoesFirst ? "source freed first" : "copy freed first");
        TVelmoraModel *source = NewModel(MakePanels());
        // Set before copying, to show that the copy takes over the model's own settings along with
        // the definition.
        source->SetWireframe(true);
        auto *def = static_cast<TModelDef *>(source->Def());
        auto *copy = dynamic_cast<TVelmoraModel *>(source->Duplicate(&Root, false));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->Def(), def);
        EXPECT_TRUE(copy->Wireframe());
        EXPECT_EQ(def->CopyCount(), 2);
        (sourceGoesFirst ? source : copy)->Free();
        TVelmoraModel *survivor = sourceGoesFirst ? copy : source;
        EXPECT_EQ(def->CopyCount(), 1);
        // With the source freed first the survivor is the copy. Two meshes, not four, show that
        // its children were made once, not both cloned from the source and built from the
        // definition.
        EXPECT_EQ(survivor->Meshes().size(), 2u);
        EXPECT_EQ(survivor->Meshes()[0]->Def(), def->Meshes()->front().get());
        survivor->Free();
    }
}

TEST_F(ModelComponent, ClearRemovesWhatTheDefinitionBuiltAndPreparesAgain) {
    TVelmoraModel *model = NewModel(MakePanels());
    TVelmoraAnimationManager *manager = model->AnimationManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->IsSubComponent());
    ASSERT_NE(model->WireframeMaterial(), nullptr);
    // Alpha comes first, then red, green and blue: opaque yellow.
    EXPECT_EQ(model->WireframeMaterial()->Color(), 0xFFFFFF00u);
    EXPECT_FALSE(model->WireframeMaterial()->Stored());
    model->Clear();
    EXPECT_EQ(model->Def(), nullptr);
    EXPECT_EQ(model->ChildrenCount(), 0);
    EXPECT_TRUE(model->Meshes().empty());
    EXPECT_TRUE(model->Controls().empty());
    EXPECT_EQ(model->AnimationManager(), manager) << "the manager is kept, only cleared";
    ASSERT_NE(model->WireframeMaterial(), nullptr);
    // This counts everything the model owns, not just its child objects, so a camera, light or
    // mesh left over by Clear would push it above two.
    EXPECT_EQ(model->ComponentCount(), 2) << "the manager and a new wireframe material";
    // Loads again after Clear.
    model->LoadFromDefinition(MakePanels().release());
    // Four, where a second load without Clear in between gives eight.
    EXPECT_EQ(model->ChildrenCount(), 4);
}

// A package's definition stays the package's: cleared or freed, the model leaves it whole for the next use.
TEST_F(ModelComponent, APackageDefinitionSurvivesClear) {
    // Declared before def, so the definition is destroyed first and the package it refers to
    // outlives it.
    TVelmoraAssetsManager assets(nullptr);
    TVelmoraAssetsPackage *package = assets.AddEmptyPackage("pkg");
    std::unique_ptr<TModelDef> def = MakePanels();
    def->SetPackage(package);
    // The unique_ptr keeps the definition and only lends it. Without the package set, Clear would
    // free it as the last share and the unique_ptr would free it again.
    TVelmoraModel *model = TVelmoraModel::LoadNewModelFromDef(&Root, def.get(), TAnimationCachingFlags{});
    model->Clear();
    model->Free();
    EXPECT_EQ(def->Meshes()->size(), 2u);
    TVelmoraModel *again = TVelmoraModel::LoadNewModelFromDef(&Root, def.get(), TAnimationCachingFlags{});
    EXPECT_EQ(again->Meshes().size(), 2u);
    again->Free();
}

TEST_F(ModelComponent, InterpolatorsAreAskedBeforeTheControls) {
    TVelmoraModel *model = NewModel(MakePanels());
    // The error text below names the model by its qualified name, so it gets one that differs from
    // the definition's id.
    model->SetQualifiedName("Shelf");
    auto *slide = new TPoint3DKeyAnimation(model);
    // Refused by the table below, but owned by the model and therefore still freed with it.
    auto *other = new TPoint3DKeyAnimation(model);
    model->AddInterpolator("Left", slide);
    EXPECT_EQ(ErrorOf([&] { model->AddInterpolator("Left", other); }), "interpolator Left already exists in Shelf");
    EXPECT_EQ(model->FindInterpolator("Left"), slide) << "the first entry stays";
    EXPECT_EQ(model->FindControlByDeepSearch("Left"), slide) << "before the mesh of that name";
    EXPECT_EQ(model->FindControlByDeepSearch("Right"), model->Meshes()[1]);

    TVelmoraControlMatches matches;
    model->FindControlsByDeepSearch("Left", &matches);
    // The search for one control stops at the table entry; this one goes on and collects the mesh
    // of the same name too.
    EXPECT_EQ(matches.size(), 2u);
    // Presence is checked before the value is read: indexing a standard map with a missing key
    // would insert a false entry, and the next check would pass for nothing.
    EXPECT_EQ(matches.count(slide), 1u);
    EXPECT_FALSE(matches[slide]);
    EXPECT_EQ(matches.count(model->Meshes()[0]), 1u);
    EXPECT_EQ(ErrorOf([&] { model->FindControlsByDeepSearch("Left", nullptr); }), "result list not assigned");
    // An empty name returns before the list is looked at, so the null that raised just above is
    // accepted here.
    model->FindControlsByDeepSearch("", nullptr);

    // A key animation that goes leaves the table.
    slide->Free();
    EXPECT_EQ(model->FindInterpolator("Left"), nullptr);
    // With the table entry gone, the same name falls through to the mesh.
    EXPECT_EQ(model->FindControlByDeepSearch("Left"), model->Meshes()[0]);
}

TEST_F(ModelComponent, JointSettingsGoToEveryHumanoid) {
    TVelmoraModel *plain = NewModel(MakePanels());
    plain->SetShowJoints(true);
    plain->SetJointsColor(0xFF00FF00);
    // The model keeps no copy of the joint settings. Without a humanoid to hold them the setters
    // have no effect, and the getters fall back to false and 0.
    EXPECT_FALSE(plain->ShowJoints());
    EXPECT_EQ(plain->JointsColor(), 0u);
    EXPECT_EQ(plain->GetFirstHumanoid(), nullptr);

    std::unique_ptr<TModelDef> def = MakePanels();
    // Each id also prefixes its joint and controller, as in WalkerHips and WalkerSkin, so the two
    // humanoids share no names.
    for (const char *id : {"Walker", "Runner"}) {
        auto *humanoid = new THumanoidDef(def.get());
        humanoid->SetId(id);
        def->AddHumanoid(humanoid);
        // The joint settings live on the skeleton's roots, which a skin on one of the meshes names.
        auto root = std::make_unique<TJointDef>(humanoid);
        root->SetId(std::string(id) + "Hips");
        // Kept because SetRoot takes the joint over, while the skin below still needs its address.
        TJointDef *hips = root.get();
        humanoid->SetRoot(std::move(root));
        auto *controller = new TControllerDef(def->Meshes()->front().get());
        controller->SetId(std::string(id) + "Skin");
        def->AddController(controller);
        humanoid->AddController(controller);
        // The skin has to be in place before a skeleton root can be added through it.
        controller->SetSkin(std::make_unique<TSkinDef>(controller));
        controller->Skin()->AddSkeleton(hips);
    }
    TVelmoraModel *model = NewModel(std::move(def));
    TVelmoraHAnimHumanoid *first = model->GetFirstHumanoid();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Def(), static_cast<TModelDef *>(model->Def())->Humanoids()->front().get());
    model->SetShowJoints(true);
    model->SetJointsColor(0xFF00FF00);
    EXPECT_TRUE(model->ShowJoints());
    EXPECT_EQ(model->JointsColor(), 0xFF00FF00u);
    // Guards the checks in the loop, which would not run at all if no humanoid were found.
    int humanoids = 0;
    // Humanoids are found among the components the model owns, so the loop goes over those and not
    // over its children.
    for (int i = 0; i < model->ComponentCount(); ++i)
        if (auto *humanoid = dynamic_cast<TVelmoraHAnimHumanoid *>(model->Components(i))) {
            ++humanoids;
            EXPECT_TRUE(humanoid->GetShowJoints());
            EXPECT_EQ(humanoid->GetJointsRenderColor(), 0xFF00FF00u);
        }
    EXPECT_EQ(humanoids, 2);
}

// A light whose definition belongs to a mesh goes under the top-level component of that name.
TEST_F(ModelComponent, ALightMovesUnderTheGlobalComponentItsOwnerNames) {
    std::unique_ptr<TModelDef> def = MakePanels();
    TMeshDef *left = def->Meshes()->front().get();
    // Made with the mesh as owner, the light still enters the definition's list, next to Lamp. Its
    // owner's id, Left, is the name the load looks up globally.
    auto *torch = new TLightDef(left);
    torch->SetId("Torch");
    ASSERT_EQ(def->Lights()->size(), 2u);
    auto *stand = new TVelmoraControl(nullptr);
    stand->SetName("Left");
    // Named and registered before the load, because the light gets its parent while the model
    // builds its children.
    fmx::RegisterGlobalComponent(stand);
    TVelmoraModel *model = NewModel(std::move(def));
    auto *moved = dynamic_cast<TVelmoraLight *>(model->FindComponent("Torch"));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->Parent(), stand);
    // Only the parent changes. The model stays the owner, so it still finds the light by name and
    // frees it.
    EXPECT_EQ(moved->Owner(), model);
    EXPECT_EQ(static_cast<fmx::TFmxObject *>(model->FindComponent("Lamp"))->Parent(), model) << "the other stays the model's child";
    model->Free();
    // Made without an owner, so nothing else frees it.
    stand->Free();
    EXPECT_EQ(fmx::FindGlobalComponent("Left"), nullptr) << "a freed component leaves the registry";
}

TEST_F(ModelComponent, DebugOutWritesBothTrees) {
    TVelmoraModel *model = NewModel(MakePanels());
    // Index 2 is the first mesh, after one camera and one light. The new name differs from its
    // definition's id, so a matching line must come from the component's own name.
    model->Children()[2]->SetName("LeftQuad");
    // Addresses are logged as signed decimal numbers; building the text the same way makes the
    // check hold for whatever address a run gives.
    const std::string address = std::to_string(reinterpret_cast<intptr_t>(model->Children()[2]));
    Log.Clear();
    model->DebugOut(true);
    std::vector<std::string> lines = Log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[" + std::to_string(reinterpret_cast<intptr_t>(model)) + "]Panels (TVelmoraModel)");
    // Four spaces are one level below the model.
    EXPECT_TRUE(Log.Contains("    [" + address + "]LeftQuad (TVelmoraMesh)"));
    EXPECT_TRUE(Log.Contains("TVelmoraAnimationManager"));
    Log.Clear();
    model->DebugOut(false);
    // Without the component tree each child is logged with its matrix, row by row. This one has no
    // rotation or scaling, and its last row, 0, 0, -10, 1, puts the camera at z = -10.
    EXPECT_TRUE(Log.Contains("]Eye (TVelmoraCamera) [1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 "
                             "0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 "
                             "-10.0000000 1.0000000]"));
    EXPECT_TRUE(Log.Contains("    [" + address + "]LeftQuad (TVelmoraMesh) [1.0000000 "));
    EXPECT_FALSE(Log.Contains("TVelmoraAnimationManager")) << "the manager is no child object";
}

TEST_F(ModelComponent, IsMadeByNameOnceRegistered) {
    InitializeModelModule();
    const fmx::TMetaClass *meta = fmx::GetClass("TVelmoraModel");
    ASSERT_NE(meta, nullptr);
    auto *model = dynamic_cast<TVelmoraModel *>(meta->CreateComponent(&Root));
    ASSERT_NE(model, nullptr);
    // No definition is loaded here, so the manager must come from construction alone.
    EXPECT_NE(model->AnimationManager(), nullptr);
    // Unregistering only ends the lookup by name; the model already made lives on under Root.
    FinalizeModelModule();
    EXPECT_EQ(fmx::GetClass("TVelmoraModel"), nullptr);
}

} // namespace
} // namespace velmora::test
