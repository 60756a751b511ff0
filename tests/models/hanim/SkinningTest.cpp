// The humanoid skeleton without drawing: the blend of one vertex, the joint matrix slots, a skeleton loaded
// from a definition under a model's mesh control, skinning into the mesh and into a bake's buffers, what
// the current animation changes, and the loading errors.
#include "SkinnedModel.h"

#include "lib/definitions/Velmora.DefTypes.Cache.h"
#include "platform/fmx/core/ClassRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::test {
namespace {

using fmx::TMatrix3D;
using fmx::TPoint3D;

// Four vertices of a unit square, two triangles.
const std::vector<TPoint3D> kSquare{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
// Both triangles share the diagonal from vertex 0 to vertex 2, so four vertices serve six indices,
// and 4 is the first vertex index past the mesh.
const std::vector<uint32_t> kSquareTriangles{0, 1, 2, 0, 2, 3};

// Runs the action and turns its outcome into text, so one comparison covers both a wrong message
// and a missing exception: if nothing is raised, the fixed text at the end can't match an expected
// message. Only exceptions derived from std::exception are caught; others pass through to the test
// framework.
std::string MessageOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(nothing raised)";
}

// Installs a current animation for every model while it lives.
class TCurrentAnimation {
public:
    explicit TCurrentAnimation(const TSkinAnimationState &state) {
        // The query captures `this` and reads State at the moment it is asked, so the object must
        // stay at its address while installed. It ignores which object asks and answers true for
        // each of them. Installing it hands back the query that was there before, which the
        // destructor needs.
        FPrevious = SetSkinAnimationQuery([this](fmx::TFmxObject *, TSkinAnimationState &out) {
            out = State;
            return true;
        });
        State = state;
    }
    // Putting the earlier query back keeps the lambda from being called once the object it
    // captured is gone. Two of these alive at once must end in reverse order, or the wrong query
    // is left installed.
    ~TCurrentAnimation() { SetSkinAnimationQuery(FPrevious); }
    TSkinAnimationState State;

private:
    TSkinAnimationQuery FPrevious;
};

// The fixture prepares only the definition. Each test calls Build or BuildModel itself, which
// leaves it room to change joints, references or weights before loading reads them.
class SkinningTest : public ::testing::Test {
protected:
    // Vertex 0 on the hip, 1 half and half, 2 on the knee, 3 on nothing.
    TSkinnedModel FModel{kSquare, kSquareTriangles, {{0, 1.0f}, {1, 0.5f}}, {{1, 0.5f}, {2, 1.0f}}};
    // Declared after FModel and therefore destroyed before it: the controls this owner holds go
    // while the definition they were loaded from still exists.
    fmx::TComponent FOwner{nullptr};
};

// --- One vertex -----------------------------------------------------------------------------------------

TEST_F(SkinningTest, OneVertexIsTheWeightedBlendOfItsJointsOffsets) {
    FModel.Build(&FOwner);
    TMatrix3D projective = TMatrix3D::Identity;
    // With row vectors, (1, 1, 1, 1) times this matrix gives (1, 1, 1, 2). Only a blend that
    // divides by w arrives at (0.5, 0.5, 0.5), as the last case expects.
    projective.m44 = 2.0f;
    struct TCase {
        const char *Name;
        TPoint3D Rest;
        float HipWeight, KneeWeight; // 0: not on the vertex
        TMatrix3D HipOffset, KneeOffset;
        TPoint3D Expected;
    };
    // The expected points follow from summing weight times moved position. Half and half: 0.5 x
    // (2, 0, 0) + 0.5 x (0, 2, 0) = (1, 1, 0). With half a weight free: 0.5 x (2, 0, 0) + 0.5 x
    // the rest position (0, 0, 0) = (1, 0, 0).
    const TCase cases[] = {
        {"no joints stays put", {1, 2, 3}, 0, 0, Translation(5, 5, 5), Translation(5, 5, 5), {1, 2, 3}},
        {"one joint moves by its translation", {0, 0, 0}, 1, 0, Translation(1, 2, 3), {}, {1, 2, 3}},
        {"from elsewhere too", {4, 5, 6}, 1, 0, Translation(1, 2, 3), {}, {5, 7, 9}},
        {"half and half", {0, 0, 0}, 0.5f, 0.5f, Translation(2, 0, 0), Translation(0, 2, 0), {1, 1, 0}},
        // The weight no joint takes keeps the rest position: a skeleton at rest moves nothing.
        {"half a weight at rest", {1, 2, 3}, 0.5f, 0, TMatrix3D::Identity, {}, {1, 2, 3}},
        {"half a weight moves half", {0, 0, 0}, 0.5f, 0, Translation(2, 0, 0), {}, {1, 0, 0}},
        {"projective offset divides by w", {1, 1, 1}, 1, 0, projective, {}, {0.5f, 0.5f, 0.5f}},
    };
    for (const TCase &c : cases) {
        // The offsets go straight into the controller's slot, without posing the skeleton, so
        // UpdateVertex is tested apart from AnimateSkin. Both joints are set in each case, which
        // keeps the previous case's offsets out of this one.
        FModel.HipJoint()->SetCurrentOffsetMatrix(FModel.Controller, c.HipOffset);
        FModel.KneeJoint()->SetCurrentOffsetMatrix(FModel.Controller, c.KneeOffset);
        TVertexJoints entry;
        entry.Position = c.Rest;
        // A weight of zero leaves the joint out of the entry altogether, so the first case really
        // blends an entry with no joints rather than one with weightless joints.
        if (c.HipWeight != 0)
            entry.Add(FModel.Hip, c.HipWeight);
        if (c.KneeWeight != 0)
            entry.Add(FModel.Knee, c.KneeWeight);
        ExpectNear(FModel.HumanoidControl->UpdateVertex(entry, FModel.Controller), c.Expected, c.Name);
    }
}

TEST_F(SkinningTest, AJointTheHumanoidDoesNotKnowRaisesTheMapsError) {
    FModel.Build(&FOwner);
    // An entry names joints by definition, and the humanoid has to find its own control for each.
    // This definition was never loaded into it, so the lookup fails, and the failure must reach
    // the caller rather than leave the vertex silently at rest.
    TJointDef stranger;
    TVertexJoints entry;
    entry.Add(&stranger, 1.0f);
    EXPECT_THROW(FModel.HumanoidControl->UpdateVertex(entry, FModel.Controller), sys::EListError);
}

// --- Joint matrix slots and defaults --------------------------------------------------------------------

TEST_F(SkinningTest, ControllerIndexOutsideTheSixteenSlotsReadsIdentityAndRaisesOnSetting) {
    TVelmoraHAnimJoint joint(nullptr);
    EXPECT_FALSE(joint.Skinned());
    EXPECT_FALSE(joint.GetShowJoint());
    EXPECT_EQ(joint.GetJointRenderColor(), 0xFFFF0000u);
    EXPECT_EQ(joint.GetJointRenderSize(), TPoint3D(0.25f, 0.25f, 0.25f));

    TControllerDef last, outside, negative;
    // The slots run from 0 to 15, so these three indices are the last valid one, the first one
    // past the end and one below the start.
    last.SetIndex(15);
    outside.SetIndex(16);
    negative.SetIndex(-1);
    joint.SetLocalBindTransform(&last, Translation(1, 0, 0));
    EXPECT_EQ(joint.GetLocalBindTransform(&last), Translation(1, 0, 0));
    for (const TControllerDef *controller : {&outside, &negative}) {
        joint.SetLocalTransformMatrix(Translation(3, 0, 0)); // the node's own matrix is no slot
        // Reading through an index without a slot is tolerated and gives identity, while setting
        // raises. The translation by 3 set just before would show up here if a getter fell back on
        // the joint's local matrix.
        EXPECT_EQ(joint.GetLocalBindTransform(controller), TMatrix3D::Identity);
        EXPECT_EQ(joint.GetInverseBindTransform(controller), TMatrix3D::Identity);
        EXPECT_EQ(joint.GetCurrentOffsetMatrix(controller), TMatrix3D::Identity);
        EXPECT_EQ(MessageOf([&] { joint.SetLocalBindTransform(controller, {}); }),
                  "invalid controller index to set LocalBindTransform in HAnim joint - max. 16 controllers "
                  "allowed");
        EXPECT_EQ(MessageOf([&] { joint.SetInverseBindTransform(controller, {}); }),
                  "invalid controller index to set InverseBindTransform in HAnim joint - max. 16 controllers "
                  "allowed");
        EXPECT_EQ(MessageOf([&] { joint.SetCurrentOffsetMatrix(controller, {}); }),
                  "invalid controller index to set CurrentOffsetMatrix in HAnim joint - max. 16 controllers "
                  "allowed");
    }

    TVelmoraHAnimHumanoid empty(nullptr);
    // The humanoid starts out white although a joint on its own starts out red. The joints take
    // over the humanoid's colour when SetJointsRenderColor is called, as the loading test does
    // with green.
    EXPECT_EQ(empty.GetJointsRenderColor(), 0xFFFFFFFFu);
    EXPECT_FALSE(empty.GetShowJoints());
}

// --- Loading --------------------------------------------------------------------------------------------

TEST_F(SkinningTest, LoadingBuildsTheJointTreeTheVertexWeightsAndTheBindPose) {
    FModel.Build(&FOwner);
    TVelmoraHAnimHumanoid *humanoid = FModel.HumanoidControl;
    TVelmoraHAnimJoint *hip = FModel.HipJoint();
    TVelmoraHAnimJoint *knee = FModel.KneeJoint();
    ASSERT_NE(hip, nullptr);
    ASSERT_NE(knee, nullptr);

    EXPECT_EQ(humanoid->Name(), "skeleton");
    EXPECT_EQ(humanoid->Skeletons(), std::vector<TVelmoraHAnimJoint *>{hip});
    EXPECT_EQ(hip->Joints(), std::vector<TVelmoraHAnimJoint *>{knee});
    EXPECT_EQ(hip->Parent(), humanoid);
    EXPECT_EQ(knee->Parent(), hip);
    // The parent joint owns its child joint as well as being its parent in the scene, so freeing
    // the hip takes the branch below it along.
    EXPECT_EQ(knee->Owner(), hip);
    EXPECT_FALSE(knee->Stored());
    EXPECT_EQ(knee->GetHumanoid(), humanoid);
    EXPECT_EQ(knee->QualifiedName(), "knee");
    EXPECT_EQ(hip->FindJoint(FModel.Knee), knee);
    EXPECT_TRUE(hip->GetIsSkeletonRoot());
    EXPECT_FALSE(knee->GetIsSkeletonRoot());
    EXPECT_TRUE(knee->Skinned());
    // Both the hip and the knee refer to this mesh, yet it is listed once.
    EXPECT_EQ(humanoid->Meshes(), std::vector<TVelmoraMesh *>{FModel.BodyMesh});

    // Rest transforms are the local bind matrices; their chain inverted is the inverse bind pose.
    EXPECT_EQ(knee->GetLocalBindTransform(FModel.Controller), Translation(0, 1, 0));
    EXPECT_EQ(hip->GetInverseBindTransform(FModel.Controller), TMatrix3D::Identity);
    // The knee rests at (0, 1, 0) below a hip at identity, so its inverse bind matrix moves by (0,
    // -1, 0) and takes the origin there. It brings a vertex from mesh space into the knee's own
    // space.
    ExpectNear(TPoint3D(0, 0, 0) * knee->GetInverseBindTransform(FModel.Controller), {0, -1, 0});

    const TVertexJointsList *list = FModel.BodyMesh->VertexJoints();
    ASSERT_NE(list, nullptr);
    // There is one entry per mesh vertex, including vertex 3, which no joint holds. The list can
    // therefore be indexed by vertex number directly.
    ASSERT_EQ(list->Count(), 4);
    EXPECT_EQ(list->Controller(), FModel.Controller);
    const TVertexJoints half = list->Items(1);
    ASSERT_EQ(half.JointsCount, 2);
    EXPECT_EQ(half.JointsArray[0], FModel.Hip);
    EXPECT_EQ(half.JointsArray[1], FModel.Knee);
    // The entry keeps the rest position beside the weights. Skinning needs it as its starting
    // point, since the mesh's own vertices may already hold an earlier pose.
    EXPECT_EQ(half.Position, TPoint3D(1, 0, 0));
    EXPECT_EQ(list->Items(3).JointsCount, 0);

    // Shown and coloured through the whole tree.
    humanoid->SetShowJoints(true);
    humanoid->SetJointsRenderColor(0xFF00FF00);
    EXPECT_TRUE(knee->GetShowJoint());
    EXPECT_EQ(knee->GetJointRenderColor(), 0xFF00FF00u);
    EXPECT_EQ(humanoid->GetJointsRenderColor(), 0xFF00FF00u);

    // The index is compared with the first humanoid's instead of a fixed number, because humanoids
    // made earlier in the same run may have used up numbers. A humanoid without owner or
    // definition takes the next one too.
    TVelmoraHAnimHumanoid second(nullptr);
    EXPECT_EQ(second.HumanoidIndex(), humanoid->HumanoidIndex() + 1);
}

TEST_F(SkinningTest, AnInverseBindMatrixOfTheSkinIsTakenAsItStands) {
    // This has to be set before Build, which reads it while loading. The rest pose would give (0,
    // -1, 0), so the value -2 tells a matrix taken from the skin from a computed one.
    FModel.KneeRef->SetInvBindMatrix(Translation(0, -2, 0));
    FModel.Build(&FOwner);
    EXPECT_EQ(FModel.KneeJoint()->GetInverseBindTransform(FModel.Controller), Translation(0, -2, 0));
}

TEST_F(SkinningTest, LoadingErrorsNameTheirCause) {
    TMeshDef ghost;
    ghost.SetId("ghost");
    struct TCase {
        const char *Name;
        // Damages the definition before it is built, because these errors are raised during
        // loading.
        std::function<void(TSkinnedModel &)> Break;
        std::string Expected;
    };
    const TCase cases[] = {
        {"mesh outside the model", [&](TSkinnedModel &m) { m.Controller->SetMesh(&ghost); },
         "failed to link mesh to humanoid - mesh ghost not found"},
        {"vertex index past the mesh", [](TSkinnedModel &m) { m.KneeRef->Indices[1] = 4; },
         "invalid index on TVertexJointsList (1 / 4"},
        {"seventeenth joint on a vertex", [](TSkinnedModel &m) { m.CrowdVertexZero(); },
         deftexts::STooManyJoints},
        {"seventeenth joint through the index map",
         [](TSkinnedModel &m) {
             // Fifteen extra joints and the knee join the hip on vertex 0, which makes 17 where 16
             // fit.
             m.CrowdVertexZero();
             // The map sends each vertex to itself, so the weights land where they would without
             // it. What differs is the path through the map, which reports the same overflow with
             // a message of its own.
             TVertexIndexMap map;
             for (uint32_t v = 0; v < 4; ++v)
                 map.AddEntry(v, {v});
             m.Body->AddVertexIndexMap(map);
         },
         "too many joints on a single vertex - seems to be something wrong!"},
    };
    for (const TCase &c : cases) {
        // Each case gets a fresh model, since Break leaves its definition damaged. The owner is
        // declared after it, so controls left half loaded by the exception are freed before the
        // definition.
        TSkinnedModel model{kSquare, kSquareTriangles, {{0, 1.0f}, {1, 0.5f}}, {{1, 0.5f}, {2, 1.0f}}};
        c.Break(model);
        fmx::TComponent owner(nullptr);
        EXPECT_EQ(MessageOf([&] { model.Build(&owner); }), c.Expected) << c.Name;
    }

    TVelmoraHAnimJoint joint(nullptr);
    EXPECT_EQ(MessageOf([&] { joint.LoadFromDefinition(nullptr); }),
              "failed to load joint instance - definition missing");
}

TEST_F(SkinningTest, AReferenceWithoutMeshIsLoggedAndAddsNoWeights) {
    // A reference that belongs to no controller has no mesh to map its indices through.
    TJointDef *toeDef = FModel.AddJoint(FModel.Knee, "toe");
    TJointRefDef *reference = FModel.Skin()->LinkJoint(std::make_unique<TJointRefDef>(toeDef, nullptr));
    // Vertex 3 carries no joint otherwise, so a count of 1 at the end would mean that this weight
    // got through.
    reference->Indices = {3};
    reference->Weights = {1.0f};
    // Build has a capture of its own, but that one ends once the mesh is loaded. The joint's
    // message comes later, from loading the humanoid, and so reaches this one.
    fmx::LogCapture log;
    FModel.Build(&FOwner);
    EXPECT_TRUE(
        log.Contains("TVelmoraHAnimJoint.ApplyJointInfoToHumanoid - mesh not set for reference-joint toe"));
    EXPECT_EQ(FModel.BodyMesh->VertexJoints()->Items(3).JointsCount, 0);
}

TEST_F(SkinningTest, AReferenceWithFewerWeightsThanIndicesAddsThePairsItHas) {
    // The knee now has indices 1, 2, 3 but weights only for the first two. Vertex 3 must stay
    // without joints, and vertex 2 must keep the pair it has.
    FModel.KneeRef->Indices.push_back(3); // no weight goes with it
    FModel.Build(&FOwner);
    EXPECT_EQ(FModel.BodyMesh->VertexJoints()->Items(3).JointsCount, 0);
    EXPECT_EQ(FModel.BodyMesh->VertexJoints()->Items(2).JointsCount, 1);
}

// --- Skinning -------------------------------------------------------------------------------------------

TEST_F(SkinningTest, SkinningRewritesOnlyPositionsOfTheMeshesOwnVertices) {
    FModel.Build(&FOwner);
    FModel.HipJoint()->SetLocalTransformMatrix(Translation(0, 0, 1));
    // A local matrix replaces the joint's rest transform and is not added to it: the knee goes
    // from (0, 1, 0) to (2, 1, 0) relative to the hip, a shift of 2 along x, and also follows the
    // hip along z.
    FModel.KneeJoint()->SetLocalTransformMatrix(Translation(2, 1, 0));
    FModel.HumanoidControl->AnimateSkin(nullptr);
    // Hip offset (0,0,1); knee offset (0,-1,0) x (2,1,0) x (0,0,1) = (2,0,1).
    ExpectNear(FModel.Position(0), {0, 0, 1});
    ExpectNear(FModel.Position(1), {2, 0, 1}); // (1,0,1) and (3,0,1) half and half
    ExpectNear(FModel.Position(2), {3, 1, 1});
    ExpectNear(FModel.Position(3), {0, 1, 0});
    const fmx::TVertexBuffer &vertices = FModel.BodyMesh->GetMeshData()->VertexBuffer();
    // Normals share the interleaved buffer with the positions, so a write at the wrong place or
    // stride would show here.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(vertices.Normals(i), TPoint3D(0, 0, -1)) << i;
}

// Skinning moves the whole square far from where it rests: what the mesh control answers for its bounds
// (frustum culling takes its absolute box, the model unites its meshes' boxes) and for a ray cast follows
// the skinned positions, not the definition's rest geometry.
TEST(SkinnedBounds, BoxAndRayCastFollowTheSkinnedPositions) {
    // Unlike the fixture's model, this one has each vertex wholly on one joint, so no corner stays
    // behind to stretch the box back to the rest position.
    TSkinnedModel model{kSquare, kSquareTriangles, {{0, 1.0f}, {1, 1.0f}}, {{2, 1.0f}, {3, 1.0f}}};
    fmx::TComponent owner{nullptr};
    model.Build(&owner);
    TVelmoraMesh &body = *model.BodyMesh;
    const auto expectBox = [](const fmx::TBoundingBox &box, const TPoint3D &low, const TPoint3D &high,
                              const char *what) {
        ExpectNear(box.TopLeftNear(), low, what);
        ExpectNear({box.Right, box.Bottom, box.Far}, high, what);
    };
    expectBox(body.GetBoundingBox(), {0, 0, 0}, {1, 1, 0}, "at rest");

    // The hip moves 10 to the right; the knee, above it, 3 further up: offsets (10, 0, 0) and (10, 3, 0).
    model.HipJoint()->SetLocalTransformMatrix(Translation(10, 0, 0));
    model.KneeJoint()->SetLocalTransformMatrix(Translation(0, 4, 0));
    model.HumanoidControl->AnimateSkin(nullptr);
    ExpectNear(model.Position(2), {11, 4, 0}, "skinned");
    // Vertices 0 and 1 move by (10, 0, 0) to y = 0, and vertices 2 and 3 by (10, 3, 0) to y = 4,
    // so the square is stretched to a height of 4 as well as moved.
    expectBox(body.GetBoundingBox(), {10, 0, 0}, {11, 4, 0}, "the mesh's box");
    expectBox(body.GetAbsoluteBoundingBox(), {10, 0, 0}, {11, 4, 0}, "what culling tests");
    // Only a lower limit is checked, because the model unites the boxes of its meshes and may
    // reach further than this one.
    EXPECT_GE(model.Model->GetBoundingBox().Right, 11.0f - 1e-5f) << "the model's bounds";
    EXPECT_GE(model.Model->GetBoundingBox().Bottom, 4.0f - 1e-5f) << "the model's bounds";

    TPoint3D point, normal;
    // At y = 3.5 the ray passes above the unit square's height and hits only if the stretched
    // triangles are tested, not the rest shape merely shifted by the hip.
    ASSERT_TRUE(body.RayCastIntersect({10.5f, 3.5f, 5}, {0, 0, -1}, point, normal)) << "where it is drawn";
    ExpectNear(point, {10.5f, 3.5f, 0});
    EXPECT_FALSE(body.RayCastIntersect({0.5f, 0.5f, 5}, {0, 0, -1}, point, normal)) << "where it rested";

    // Back at rest, the next pass brings the box back.
    model.HipJoint()->SetLocalTransformMatrix(TMatrix3D::Identity);
    // The knee's rest is its translation of 1, not identity. With identity its offset would be (0,
    // -1, 0), and the upper two vertices would drop to y = 0.
    model.KneeJoint()->SetLocalTransformMatrix(Translation(0, 1, 0));
    model.HumanoidControl->AnimateSkin(nullptr);
    expectBox(body.GetBoundingBox(), {0, 0, 0}, {1, 1, 0}, "at rest again");
    EXPECT_TRUE(body.RayCastIntersect({0.5f, 0.5f, 5}, {0, 0, -1}, point, normal));
}

TEST_F(SkinningTest, BakeBuffersTakeThePositionsInPlaceOfTheMesh) {
    FModel.Build(&FOwner);
    FModel.HipJoint()->SetLocalTransformMatrix(Translation(1, 0, 0));
    TMeshVertexBuffers buffers;
    // Buffers are filed under the mesh definition. The collection owns this one, so the returned
    // pointer is good only while `buffers` lives. The knee keeps its rest transform below the
    // moved hip, so vertex 2 also shifts by 1, from (1, 1, 0) to (2, 1, 0).
    fmx::TVertexBuffer *baked =
        buffers.Add(FModel.Body,
                    std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, 4));
    FModel.HumanoidControl->AnimateSkin(&buffers);
    ExpectNear(baked->Vertices(0), {1, 0, 0});
    ExpectNear(baked->Vertices(2), {2, 1, 0});
    ExpectNear(baked->Vertices(3), {0, 1, 0});
    EXPECT_EQ(FModel.Position(0), TPoint3D(0, 0, 0)) << "the mesh keeps its rest pose";

    // A buffer shorter than the mesh is written as far as it reaches.
    TMeshVertexBuffers shorter;
    fmx::TVertexBuffer *two =
        shorter.Add(FModel.Body,
                    std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, 2));
    // Vertices 0 and 1 fit and are written, then vertex 2 runs past the end and raises. The
    // exception does not undo what was written, so vertex 1 is found at (2, 0, 0).
    EXPECT_THROW(FModel.HumanoidControl->AnimateSkin(&shorter), sys::EArgumentOutOfRangeException);
    ExpectNear(two->Vertices(1), {2, 0, 0});
}

TEST_F(SkinningTest, PositionOnlyAnimationWithoutBakeBuffersWritesEachVertexAtItsPlace) {
    FModel.Build(&FOwner);
    TAnimationDef *walk = FModel.Def.AddEmptyAnimation("walk");
    // The flags ask for positions only, but FinalizeCaching is not called, so the animation does
    // not count as baked and skinning still has to run.
    walk->SetCachingFlags({TAnimationCachingFlag::VertexPosition});
    TCurrentAnimation current({walk, true, true, TMatrix3D::Identity});
    fmx::TVertexBuffer &vertices = FModel.BodyMesh->GetMeshData()->VertexBuffer();
    // A marker in vertex 0: tightly packed positions written over the interleaved buffer would run
    // into the normals and texture coordinates between them.
    vertices.SetTexCoord0(0, {0.25f, 0.75f});
    FModel.HipJoint()->SetLocalTransformMatrix(Translation(0, 0, 5));

    // Frames not baked yet: the mesh's interleaved vertices are skinned, never overwritten packed.
    FModel.HumanoidControl->AnimateSkin(nullptr);
    ExpectNear(FModel.Position(0), {0, 0, 5});
    // Vertex 1 is half on the knee, but the knee hangs below the hip and takes the same shift, so
    // the blend is the full 5.
    ExpectNear(FModel.Position(1), {1, 0, 5});
    ExpectNear(FModel.Position(3), {0, 1, 0});
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(vertices.Normals(i), TPoint3D(0, 0, -1)) << i;
    EXPECT_EQ(vertices.TexCoord0(0), fmx::TPointF(0.25f, 0.75f));
}

TEST_F(SkinningTest, TheCurrentAnimationDecidesWhetherAndHowToSkin) {
    FModel.Build(&FOwner);
    TAnimationDef *baked = FModel.Def.AddEmptyAnimation("baked");
    baked->SetCachingFlags({TAnimationCachingFlag::AllAttributes});
    // Finalizing is what makes this animation count as baked. The other one, without flags or
    // finalizing, has to be skinned live.
    baked->FinalizeCaching();
    TAnimationDef *plain = FModel.Def.AddEmptyAnimation("plain");
    FModel.HipJoint()->SetLocalTransformMatrix(Translation(1, 0, 0));

    struct TCase {
        const char *Name;
        // After the animation, the first flag tells whether it is running and the second whether
        // its matrix applies: the same translation by 7 is ignored in the third case and used in
        // the fourth, where (1, 0, 0) becomes (1, 7, 0).
        TSkinAnimationState State;
        TPoint3D Vertex0;
    };
    const TCase cases[] = {
        {"baked frames are drawn instead", {baked, true, true, TMatrix3D::Identity}, {0, 0, 0}},
        {"a stopped animation poses nothing", {plain, false, true, TMatrix3D::Identity}, {0, 0, 0}},
        {"a running one skins", {plain, true, false, Translation(0, 7, 0)}, {1, 0, 0}},
        {"with its transformation", {plain, true, true, Translation(0, 7, 0)}, {1, 7, 0}},
    };
    for (const TCase &c : cases) {
        // Skinning writes into the mesh, so vertex 0 is put back at rest first. Otherwise a case
        // that poses nothing would read whatever an earlier case left there.
        FModel.BodyMesh->GetMeshData()->VertexBuffer().SetVertices(0, {0, 0, 0});
        TCurrentAnimation current(c.State);
        FModel.HumanoidControl->AnimateSkin(nullptr);
        ExpectNear(FModel.Position(0), c.Vertex0, c.Name);
    }
}

TEST_F(SkinningTest, AModelComponentBuildsASkeletonThatSkinsItsMesh) {
    // Here the model component creates the humanoid and links it to the mesh while loading, where
    // Build does both by hand. The same pose must give the same positions as in the hand-built
    // case.
    TVelmoraModel *model = FModel.BuildModel(&FOwner);
    TVelmoraHAnimHumanoid *humanoid = FModel.HumanoidControl;
    ASSERT_NE(humanoid, nullptr);
    EXPECT_EQ(humanoid->Parent(), model);
    ASSERT_NE(FModel.BodyMesh, nullptr);
    EXPECT_EQ(humanoid->Meshes(), std::vector<TVelmoraMesh *>{FModel.BodyMesh});

    FModel.HipJoint()->SetLocalTransformMatrix(Translation(0, 0, 1));
    FModel.KneeJoint()->SetLocalTransformMatrix(Translation(2, 1, 0));
    humanoid->AnimateSkin(nullptr);
    ExpectNear(FModel.Position(1), {2, 0, 1});
    ExpectNear(FModel.Position(2), {3, 1, 1});

    model->SetShowJoints(true);
    EXPECT_TRUE(FModel.KneeJoint()->GetShowJoint());
}

TEST_F(SkinningTest, AFreedMeshLeavesTheHumanoid) {
    FModel.Build(&FOwner);
    FModel.BodyMesh->Free();
    EXPECT_TRUE(FModel.HumanoidControl->Meshes().empty());
    // Had the humanoid kept its pointer to the freed mesh, this pass would write through it. With
    // no meshes left it has nothing to do.
    FModel.HumanoidControl->AnimateSkin(nullptr);
}

// --- Copies, diagnostics and registration ---------------------------------------------------------------

TEST_F(SkinningTest, ACopiedSkeletonLinksItsCopiedJoints) {
    FModel.Build(&FOwner);
    fmx::LogCapture quiet; // the copy comes without the model it was under
    auto *copy = dynamic_cast<TVelmoraHAnimHumanoid *>(FModel.HumanoidControl->Duplicate(&FOwner, false));
    ASSERT_NE(copy, nullptr);
    // Joints are looked up by definition, so the original's definitions also find the copy's
    // joints. The checks below make sure these are new controls that point to the copy and not
    // back to the original skeleton.
    TVelmoraHAnimJoint *knee = copy->FindJoint(FModel.Knee);
    TVelmoraHAnimJoint *hip = copy->FindJoint(FModel.Hip);
    ASSERT_NE(knee, nullptr);
    ASSERT_NE(hip, nullptr);
    EXPECT_NE(knee, FModel.KneeJoint());
    EXPECT_EQ(knee->GetHumanoid(), copy);
    EXPECT_EQ(hip->Joints(), std::vector<TVelmoraHAnimJoint *>{knee});
}

TEST_F(SkinningTest, DebugOutListsEveryJointPerController) {
    FModel.Build(&FOwner);
    // Opened after Build, because the lines are compared as a whole and any message from loading
    // would break the match.
    fmx::LogCapture log;
    FModel.HumanoidControl->DebugOut();
    // Each level of the tree adds four spaces of indentation. The matrix is printed row by row, so
    // the knee's rest translation (0, 1, 0) stands in the last four numbers.
    const std::vector<std::string> expected{
        "Humanoid::skeleton",
        "    hip\n\rCurrent=[1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 "
        "0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000]",
        "        knee\n\rCurrent=[1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 "
        "0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 1.0000000 0.0000000 1.0000000]"};
    EXPECT_EQ(log.Lines(), expected);
}

TEST_F(SkinningTest, TheModuleRegistersTheThreeClassesByName) {
    InitializeHAnimModule();
    for (const char *name : {"TVelmoraHAnimJoint", "TVelmoraHAnimHumanoid", "TVelmoraHAnimSegment"})
        EXPECT_NE(fmx::GetClass(name), nullptr) << name;
    FinalizeHAnimModule();
    EXPECT_EQ(fmx::GetClass("TVelmoraHAnimSegment"), nullptr);
}

} // namespace
} // namespace velmora::test
