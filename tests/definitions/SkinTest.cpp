// Skin controllers, skins and joint references: JSON written and read back through the model, the
// readers' failures, linking and lookups, bind poses, and the per-vertex joint tables.
#include "lib/definitions/Velmora.DefTypes.Skin.h"

#include "DefinitionsTestSupport.h"
#include "platform/fmx/core/Log.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using fmx::TMatrix3D;
using fmx::TPoint3D;
using testing::Keys;
using testing::Parse;

// A model with the mesh "body" of `vertices` vertices (positions 0, 1, 2 ... along X) and the skeleton
// hips -> knee -> foot.
struct TSkinnedModel {
    TModelDef Model;
    // Plain pointers into what Model holds: the mesh and the joints are moved in as unique_ptrs,
    // so these fields must not be used once the fixture is gone.
    TMeshDef *Mesh;
    THumanoidDef *Humanoid;
    TJointDef *Hips, *Knee, *Foot;

    // `vertices` must be at least 3, because the one triangle names vertices 0, 1 and 2 whatever
    // the count.
    explicit TSkinnedModel(int vertices = 4) {
        Model.SetId("model");
        auto mesh = std::make_unique<TMeshDef>(&Model);
        mesh->SetId("body");
        fmx::TVertexBuffer buffer({fmx::TVertexFormat::Vertex}, vertices);
        for (int i = 0; i < vertices; ++i)
            buffer.SetVertices(i, {static_cast<float>(i), 0, 0});
        mesh->SetVertices(&buffer);
        mesh->AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 3, 0);
        Mesh = Model.AddMesh(std::move(mesh));
        // The humanoid gets no id here; after a round trip through JSON it is looked up as
        // "default".
        Humanoid = new THumanoidDef(&Model);
        Model.AddHumanoid(Humanoid);
        Humanoid->SetRoot(std::make_unique<TJointDef>(Humanoid));
        Hips = Humanoid->Root();
        Hips->SetId("hips");
        Knee = Add(*Hips, "knee");
        Foot = Add(*Knee, "foot");
    }

    // Hangs a new joint under `parent` and returns the plain pointer from AddJoint, since the
    // unique_ptr is moved away. The parent link is set by hand before the joint is handed over.
    TJointDef *Add(TJointDef &parent, const std::string &id) {
        auto joint = std::make_unique<TJointDef>(Humanoid);
        joint->SetId(id);
        joint->SetParent(&parent);
        return parent.AddJoint(std::move(joint));
    }

    // Puts one more controller on the same mesh and gives it an empty skin. The skin's id derives
    // from the controller's: "ctrl" gives "ctrl-skin", which the JSON test expects to read back.
    TSkinDef *AddSkin(const std::string &id = "ctrl") {
        auto *controller = new TControllerDef(Mesh);
        controller->SetId(id);
        Model.AddController(controller);
        controller->SetSkin(std::make_unique<TSkinDef>(controller));
        controller->Skin()->SetId(id + "-skin");
        return controller->Skin();
    }
};

// Builds a skin with two linked joints, checks the keys and number texts it writes, reads the JSON
// into a second model, and then saves that model again to compare both texts.
TEST(Skin, ControllersAndJointReferencesWrittenToJsonAndReadBack) {
    TSkinnedModel source;
    TSkinDef *skin = source.AddSkin();
    skin->AddSkeleton(source.Hips);
    skin->BindShapeMatrix = TMatrix3D::CreateTranslation({0, 0.5f, 0});
    TJointRefDef *hips = skin->LinkJoint(source.Hips);
    hips->Weights = {1.0f, 0.25f};
    // Weights and Indices run in parallel: hips pulls vertex 0 with 1.0 and vertex 3 with 0.25.
    // Knee adds the other 0.75 on vertex 3, so its weights sum to 1.
    hips->Indices = {0, 3};
    // UpperLimit stays unset on purpose of the checks below: its key is still written, and it must
    // come back as an empty list.
    hips->LowerLimit = {-0.5f};
    // Setting the matrix also marks it as available. Knee gets none, so the round trip has to
    // carry both states of that flag.
    hips->SetInvBindMatrix(TMatrix3D::CreateScaling({2, 2, 2}));
    TJointRefDef *knee = skin->LinkJoint(source.Knee);
    knee->Weights = {0.75f};
    knee->Indices = {3};
    // The array must have its length before the two assignments below, which index into it
    // directly.
    skin->SetBindPosesArrayLength(2);
    skin->BindPoses[0] = TMatrix3D::Identity;
    skin->BindPoses[1] = TMatrix3D::CreateTranslation({0, -1, 0});
    // AddSkeleton has already named hips, the humanoid's root, so this controller now reaches the
    // humanoid in two ways; after reading, its list must still hold it once.
    source.Humanoid->AddController(source.Model.FindControllerById("ctrl", true));

    const auto json = source.Model.ToJSON();
    const auto &controllerJson = json->Values("Controllers")->As<sys::TJSONArray>().Items(0).As<sys::TJSONObject>();
    EXPECT_EQ(Keys(controllerJson), (std::vector<std::string>{"Type", "Id", "Mesh", "Skin"}));
    const auto &skinJson = controllerJson.Values("Skin")->As<sys::TJSONObject>();
    EXPECT_EQ(Keys(skinJson), (std::vector<std::string>{"Type", "Id", "Owner", "Transform", "Controller",
                                                         "LinkedJoints", "Skeletons", "BindShapeMatrix",
                                                         "BindPoses"}));
    const auto &hipsJson = skinJson.Values("LinkedJoints")->As<sys::TJSONArray>().Items(0).As<sys::TJSONObject>();
    EXPECT_EQ(Keys(hipsJson), (std::vector<std::string>{"Type", "Id", "Joint", "Controller", "Weights", "Indices",
                                                         "LowerLimit", "UpperLimit", "InvBindMatrix",
                                                         "InvBindMatAvail"}));
    // Number lists are written as one string parted by spaces, floats with seven decimals and
    // indices as plain integers.
    EXPECT_EQ(hipsJson.Values("Weights")->Value(), "1.0000000 0.2500000");
    EXPECT_EQ(hipsJson.Values("Indices")->Value(), "0 3");

    TModelDef model;
    model.FromJSON(*json);
    // The lookup drops a leading '#' and ignores case, so "#CTRL" finds "ctrl".
    TControllerDef *controller = model.FindControllerById("#CTRL", true);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->Index(), 0);
    EXPECT_EQ(controller->Mesh(), model.FindMeshById("body"));
    TSkinDef *read = controller->Skin();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Id(), "ctrl-skin");
    EXPECT_EQ(read->Controller(), controller);
    ASSERT_EQ(read->LinkedJoints().size(), 2u);
    ASSERT_EQ(read->Skeletons().size(), 1u);
    // Compared with the joint of the newly read model: references are resolved by id there and
    // must not point into `source`.
    EXPECT_EQ(read->Skeletons()[0]->Joint(), model.FindJointById("hips"));
    TJointRefDef *readHips = read->GetJointRef("hips");
    ASSERT_NE(readHips, nullptr);
    EXPECT_EQ(readHips->Joint(), model.FindJointById("hips"));
    EXPECT_EQ(readHips->LinkIndex(), 0);
    EXPECT_EQ(readHips->Weights, (std::vector<float>{1.0f, 0.25f}));
    EXPECT_EQ(readHips->Indices, (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(readHips->LowerLimit, (std::vector<float>{-0.5f}));
    EXPECT_TRUE(readHips->UpperLimit.empty());
    EXPECT_TRUE(readHips->IsInvBindMatrixAvailable());
    EXPECT_EQ(readHips->InvBindMatrix().m11, 2.0f);
    // Knee never had a matrix set, and reading must not turn that into an available one.
    EXPECT_FALSE(read->GetJointRef("knee")->IsInvBindMatrixAvailable());
    EXPECT_EQ(read->BindShapeMatrix.m42, 0.5f);
    ASSERT_EQ(read->BindPoses.size(), 2u);
    EXPECT_EQ(read->BindPoses[1].m42, -1.0f);
    // Registered once through the skin's skeleton root and once more by the humanoid's own list.
    THumanoidDef *humanoid = model.FindHumanoidById("default");
    ASSERT_EQ(humanoid->Controllers().size(), 1u);
    EXPECT_EQ(humanoid->Controllers()[0], controller);
    EXPECT_EQ(humanoid->FindControllerByMesh(controller->Mesh()), controller);
    EXPECT_EQ(model.FindControllerByMesh(controller->Mesh(), true), controller);

    // And once more: skeletons and skins save as they were first saved.
    const auto again = model.ToJSON();
    for (const char *key : {"Humanoids", "Controllers"})
        EXPECT_EQ(again->Values(key)->ToJSON(), json->Values(key)->ToJSON()) << key;
}

TEST(Skin, ReaderFailuresNameTheSkin) {
    struct TCase {
        const char *skin;
        const char *message;
    };
    // In order: an entry that is no object, a joint id that is no string, an unknown joint, and an
    // unknown skeleton root under either spelling of the key.
    const TCase cases[] = {
        {R"({"Id": "s", "LinkedJoints": [3]})", "failed to load skin definition s - invalid json value"},
        {R"({"Id": "s", "LinkedJoints": [{"Joint": 1}]})",
         "failed to load skin definition s - invalid json value for \"Joint\""},
        {R"({"Id": "s", "LinkedJoints": [{"Joint": "elbow"}]})",
         "failed to load skin definition s - joint elbow not found in model"},
        {R"({"Id": "s", "Skeletons": ["neck"]})",
         "failed to load skin definition s - skeleton joint neck not found in model"},
        {R"({"Id": "s", "Skeleton": "neck"})",
         "failed to load skin definition s - skeleton joint neck not found in model"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.skin);
        // A fresh model for each case, so nothing a failed read left behind reaches the next. The
        // controller and skin are declared after it and are therefore destroyed before the mesh
        // they refer to.
        TSkinnedModel fixture;
        TControllerDef controller(fixture.Mesh);
        TSkinDef skin(&controller);
        try {
            skin.FromJSON(&fixture.Model, *Parse(c.skin));
            ADD_FAILURE() << "no failure";
        } catch (const sys::Exception &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }

    TSkinnedModel fixture;
    TControllerDef controller(fixture.Mesh);
    TSkinDef skin(&controller);
    // Joint ids are resolved through the model passed in, so a null model fails even though the
    // fixture has a joint "hips".
    EXPECT_THROW(skin.FromJSON(nullptr, *Parse(R"({"Id": "s", "LinkedJoints": [{"Joint": "hips"}]})")),
                 sys::Exception);
    // "Skeleton" and "Skeletons" both count, also for the same joint.
    skin.FromJSON(&fixture.Model, *Parse(R"({"Skeleton": "hips", "Skeletons": ["hips", 7]})"));
    // One entry from "Skeleton" and one from "Skeletons" make two. The number 7 is passed over
    // without a failure, unlike a number among the LinkedJoints.
    EXPECT_EQ(skin.Skeletons().size(), 2u);

    struct TModelCase {
        const char *json;
        const char *message;
    };
    // A controller without a mesh id and one whose mesh is unknown fail with different messages,
    // each naming the controller.
    const TModelCase modelCases[] = {
        {R"({"Controllers": [{"Id": "c"}]})", "failed to load controller c - mesh id not set"},
        {R"({"Controllers": [{"Id": "c", "Mesh": "legs"}]})", "failed to load controller c - mesh legs not found"},
    };
    for (const TModelCase &c : modelCases) {
        TModelDef model;
        try {
            model.FromJSON(*Parse(c.json));
            ADD_FAILURE() << c.json;
        } catch (const sys::Exception &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(Skin, LinkingAndLookups) {
    TSkinnedModel fixture;
    TSkinDef *skin = fixture.AddSkin();
    TJointRefDef *hips = skin->LinkJoint(fixture.Hips);
    // Linking a joint twice returns the existing reference and adds no second entry.
    EXPECT_EQ(skin->LinkJoint(fixture.Hips), hips);
    EXPECT_EQ(skin->LinkedJoints().size(), 1u);
    TJointRefDef *knee = skin->LinkJoint(fixture.Knee);
    EXPECT_EQ(knee->LinkIndex(), 1);
    EXPECT_EQ(skin->LinkedJointsToString(), "hips, knee");
    EXPECT_EQ(skin->Mesh(), fixture.Mesh);

    // The reference's own id against the joint's id.
    knee->SetId("renamed");
    // Renaming the reference leaves the joint's id at "knee". GetJointIndex by name follows the
    // reference's id and so misses "knee", while GetJointRef by name follows the joint's id and
    // still finds it.
    EXPECT_EQ(skin->GetJointIndex("knee"), -1);
    EXPECT_EQ(skin->GetJointIndex("renamed"), 1);
    EXPECT_EQ(skin->GetJointRef("knee"), knee);
    EXPECT_EQ(skin->GetJointIndex(fixture.Knee), 1);
    // Foot belongs to the skeleton but was never linked, so the result is null.
    EXPECT_EQ(skin->GetJointRef(fixture.Foot), nullptr);

    // A controller without a skin answers lookups with null and writes "Skin" as an explicit JSON
    // null.
    TControllerDef bare(fixture.Mesh);
    EXPECT_EQ(bare.GetJointRef("hips"), nullptr);
    EXPECT_TRUE(bare.ToJSON()->Values("Skin")->Is<sys::TJSONNull>());

    // The controller from AddSkin holds index 0, so "b" becomes 1 and "c" becomes 2.
    for (const char *id : {"b", "c"}) {
        auto *controller = new TControllerDef(fixture.Mesh);
        controller->SetId(id);
        fixture.Model.AddController(controller);
    }
    EXPECT_EQ(fixture.Model.FindControllerById("c", false)->Index(), 2);
    EXPECT_EQ(fixture.Model.FindControllerById("#B", false)->Index(), 1);
    EXPECT_EQ(fixture.Model.FindControllerById("x", false), nullptr);
    EXPECT_EQ(fixture.Model.FindDefById("b"), fixture.Model.FindControllerById("b", false));
    try {
        // The flag decides how a miss is reported: false returned null for "x" above, true throws
        // with the id in the message.
        fixture.Model.FindControllerById("x", true);
        ADD_FAILURE();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "controller with id \"x\" not found");
    }
    TMeshDef other;
    other.SetId("other");
    try {
        fixture.Model.FindControllerByMesh(&other, true);
        ADD_FAILURE();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "controller for mesh \"other\" not found");
    }

    EXPECT_THROW(hips->IsSkeletonRoot(nullptr), sys::Exception);
    skin->AddSkeleton(fixture.Hips);
    EXPECT_TRUE(hips->IsSkeletonRoot(skin));
    EXPECT_FALSE(knee->IsSkeletonRoot(skin));
    EXPECT_THROW(skin->CalculateInverseBindTransformMatrix(TMatrix3D::Identity), sys::Exception);
}

// A file may hold fewer bind poses than linked joints: the missing ones are never read.
TEST(Skin, BindPosesBeyondTheirArrayAreNotRead) {
    TSkinnedModel fixture;
    TSkinDef *skin = fixture.AddSkin();
    TJointRefDef *hips = skin->LinkJoint(fixture.Hips);
    TJointRefDef *knee = skin->LinkJoint(fixture.Knee);
    skin->SetBindPosesArrayLength(5);
    skin->SetBindPosesArrayLength(3);
    // SetBindPosesArrayLength cuts the array from 5 to 3, but adjusting to the smaller length 1
    // leaves the three entries in place.
    skin->AdjustBindPosesArrayLength(1);
    EXPECT_EQ(skin->BindPoses.size(), 3u);
    EXPECT_EQ(skin->BindPoses[2].m11, 0.0f) << "new entries are zero matrices";
    // One pose for two linked joints: hips has a pose at index 0, knee's index 1 lies past the
    // end.
    skin->SetBindPosesArrayLength(1);
    skin->BindPoses[0] = TMatrix3D::CreateTranslation({0, 1, 0});
    fixture.Knee->SetTransform(TMatrix3D::CreateTranslation({0, 3, 0}));

    // The capture has to exist before ApplyBindPoses runs, or the message about knee would not be
    // in it.
    fmx::LogCapture log;
    skin->ApplyBindPoses();
    EXPECT_TRUE(hips->IsInvBindMatrixAvailable());
    // The pose is stored as given, with m42 still +1. The inversion shows up later, in
    // GetSkeletonJointTransformations, where hips comes out at y = -1.
    EXPECT_EQ(hips->InvBindMatrix().m42, 1.0f);
    EXPECT_FALSE(knee->IsInvBindMatrixAvailable());
    EXPECT_TRUE(log.Contains("knee"));

    std::vector<TMatrix3D> transforms;
    // One matrix per linked joint, in link order. The matrix passed in moves both by 5 along X;
    // knee keeps its own y = 3 because no bind pose is taken off.
    skin->GetSkeletonJointTransformations(transforms, TMatrix3D::CreateTranslation({5, 0, 0}));
    ASSERT_EQ(transforms.size(), 2u);
    EXPECT_EQ(TPoint3D() * transforms[0], TPoint3D(5, -1, 0)); // hips at the origin, its bind pose undone
    EXPECT_EQ(TPoint3D() * transforms[1], TPoint3D(5, 3, 0));  // no bind pose: as the identity

    // A null pose is accepted and leaves the reference without a matrix.
    knee->ApplyBindPose(nullptr);
    EXPECT_FALSE(knee->IsInvBindMatrixAvailable());
    EXPECT_TRUE(skin->BindShapeMatrixIsIdentity());
    // The identity test has no tolerance: even 1e-30 off the diagonal counts as a difference.
    skin->BindShapeMatrix.m12 = 1e-30f;
    EXPECT_FALSE(skin->BindShapeMatrixIsIdentity());
}

TEST(Skin, VertexJointTables) {
    // Ten vertices make 9 the last valid index, so 10 and 40 below lie past the table.
    TSkinnedModel fixture(10);
    TSkinDef *skin = fixture.AddSkin();
    TJointRefDef *hips = skin->LinkJoint(fixture.Hips);
    // Vertex 1 is named twice, with weights 0.5 and 0.9, to show which of them is kept.
    hips->Indices = {1, 1, 2};
    hips->Weights = {0.5f, 0.9f, 1.0f};
    TJointRefDef *knee = skin->LinkJoint(fixture.Knee);
    knee->Indices = {1};
    knee->Weights = {0.25f};

    auto list = skin->GenerateVertexJoints(TMatrix3D::Identity);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Count(), 10);
    EXPECT_EQ(list->Items(3).Position, TPoint3D(3, 0, 0));
    // Fills the existing table in place, joint by joint in link order: vertex 1 gets hips with 0.5
    // and then knee with 0.25.
    skin->ApplyVertexJointsRelation(list.get());
    const TVertexJoints one = list->Items(1);
    ASSERT_EQ(one.JointsCount, 2);
    EXPECT_EQ(one.JointsArray[0], fixture.Hips);
    EXPECT_EQ(one.WeightsArray[0], 0.5f) << "the first weight of a joint stays";
    EXPECT_EQ(one.JointsArray[1], fixture.Knee);
    EXPECT_EQ(list->Items(0).JointsCount, 0);

    // Through the index map a position reaches every vertex made from it; positions absent add nothing.
    TVertexIndexMap map;
    // Position 1 was split into vertices 4, 7 and 9. The 40 is past the ten rows and is skipped
    // here, whereas without a map such an index throws.
    map.AddEntry(1, {4, 7, 9, 40});
    fixture.Mesh->AddVertexIndexMap(map);
    // A new table, because `list` already carries joints from the first pass.
    auto mapped = skin->GenerateVertexJoints(TMatrix3D::Identity);
    skin->ApplyVertexJointsRelation(mapped.get());
    for (int v : {4, 7, 9})
        EXPECT_EQ(mapped->Items(v).JointsCount, 2) << v;
    // With a map in place an index is no longer taken as a vertex number: the entry for 1 does not
    // list vertex 1 itself, and 2 has no entry at all.
    EXPECT_EQ(mapped->Items(1).JointsCount, 0);
    EXPECT_EQ(mapped->Items(2).JointsCount, 0);

    // Without a map an index past the table fails with its entry number.
    fixture.Mesh->VertexIndexMap()->Clear();
    // Entry 0 names vertex 3, which exists; entry 1 names 10, one past the last. The message gives
    // the entry number first and the index second.
    knee->Indices = {3, 10};
    knee->Weights = {0.1f, 0.1f};
    try {
        skin->ApplyVertexJointsRelation(list.get());
        ADD_FAILURE();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (1 / 10");
    }

    // This controller has no mesh, and none is passed to the call either, so there is nothing to
    // take vertices from.
    TControllerDef alone;
    TSkinDef orphan(&alone);
    try {
        (void)orphan.GenerateVertexJoints(TMatrix3D::Identity);
        ADD_FAILURE();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "missing mesh definition");
    }
    // A mesh that is passed in replaces the controller's. Having no vertices it yields null, not
    // an empty table.
    TMeshDef empty;
    EXPECT_EQ(orphan.GenerateVertexJoints(TMatrix3D::Identity, &empty), nullptr);
}

// A vertex has room for 16 joints. Filling it exactly, the test tells a repeated joint, which is
// accepted, from a new one, which throws.
TEST(Skin, SeventeenthJointOnAVertexIsRefused) {
    TSkinnedModel fixture;
    // Keeps the joints alive, since `vertex` is given plain pointers to them.
    std::vector<std::unique_ptr<TJointDef>> joints;
    TVertexJoints vertex;
    for (int i = 0; i < 16; ++i) {
        joints.push_back(std::make_unique<TJointDef>());
        vertex.Add(joints.back().get(), 0.0625f);
    }
    // Even when the vertex is full, a joint it already has causes no failure; the call changes
    // nothing and the first weight, 0.0625, stays.
    vertex.Add(joints[3].get(), 1.0f);
    EXPECT_EQ(vertex.WeightsArray[3], 0.0625f);
    joints.push_back(std::make_unique<TJointDef>());
    try {
        vertex.Add(joints.back().get(), 1.0f);
        ADD_FAILURE();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many "
                               "joints on a single vertex");
    }
    // The refused joint leaves no trace: the count is still 16 and the joint is not found.
    EXPECT_EQ(vertex.JointsCount, 16);
    EXPECT_FALSE(vertex.JointExists(joints.back().get()));
}

} // namespace
} // namespace velmora
