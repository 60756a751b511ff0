// The mesh control without GL: wrap-mode matrices, boxes, tangents, instances, opacity, sub-meshes that
// leave with their control, duplication and render failures.
#include "SceneTestSupport.h"

#include "lib/scene/Velmora.Mesh.h"

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using fmx::TPoint3D;

// A mesh with one triangle (0,0,0), (2,0,0), (0,1,1) and the given texture coordinates.
void OneTriangle(TVelmoraMesh &mesh, fmx::TPointF t0 = {0, 0}, fmx::TPointF t1 = {1, 0},
                 fmx::TPointF t2 = {0, 1}) {
    // Fills the mesh's own data in place, so calling it again restores all positions, texture
    // coordinates and indices that a test has changed. The triangle spans 2 in x and 1 in y and z.
    // The unequal sides are what make the wrap modes give different results.
    fmx::TMeshData &data = *mesh.GetMeshData();
    data.VertexBuffer().SetLength(3);
    data.IndexBuffer().SetLength(3);
    const TPoint3D p[3] = {{0, 0, 0}, {2, 0, 0}, {0, 1, 1}};
    const fmx::TPointF t[3] = {t0, t1, t2};
    // The indices simply count 0, 1, 2, so triangle corner i is vertex i and the tests can break
    // one corner by rewriting one index.
    for (int i = 0; i < 3; ++i) {
        data.VertexBuffer().SetVertices(i, p[i]);
        data.VertexBuffer().SetTexCoord0(i, t[i]);
        data.IndexBuffer().SetIndices(i, static_cast<uint32_t>(i));
    }
    // The positions went straight into the buffer, so a box worked out earlier has to be marked as
    // out of date. LayoutAndWrapModes asks for the mesh matrix before there is any geometry and
    // again after this.
    data.BoundingBoxNeedsUpdate();
}

TEST(VelmoraMesh, LayoutAndWrapModes) {
    fmx::TComponent owner(nullptr);
    // Made with new and not freed here: the owner on the stack frees the components it still owns
    // when the test ends.
    auto *mesh = new TVelmoraMesh(&owner);
    EXPECT_EQ(mesh->GetMeshData()->VertexBuffer().VertexSize(), 72);
    // Four bytes an index, matching the uint32_t that OneTriangle stores.
    EXPECT_EQ(mesh->GetMeshData()->IndexBuffer().IndexSize(), 4);
    EXPECT_EQ(mesh->GetMeshMatrix(), fmx::TMatrix3D::Identity) << "no geometry: an inverted box";

    OneTriangle(*mesh);
    mesh->SetWidth(4);
    mesh->SetHeight(4);
    mesh->SetDepth(4);
    // A new mesh starts in a mode that scales by the control's size alone and ignores the
    // geometry's box: nothing is centred or fitted, and the corner (2,0,0) ends up at (8,0,0).
    EXPECT_EQ(mesh->GetMeshMatrix(), fmx::TMatrix3D::CreateScaling({4, 4, 4}));
    // In this mode the size of 4 has no effect on the matrix at all.
    mesh->SetWrapMode(fmx::TMeshWrapMode::Resize);
    EXPECT_EQ(mesh->GetMeshMatrix(), fmx::TMatrix3D::Identity);
    // Stretch scales each axis on its own and centres the result. With a size of 1 the factors are
    // 1/2, 1/1 and 1/1, so each side of the box becomes 1 long and runs from -0.5 to 0.5.
    mesh->SetWrapMode(fmx::TMeshWrapMode::Stretch);
    mesh->SetWidth(1);
    mesh->SetHeight(1);
    mesh->SetDepth(1);
    const fmx::TBoundingBox box = mesh->GetBoundingBox();
    EXPECT_NEAR(box.Left, -0.5f, 1e-6f);
    EXPECT_NEAR(box.Right, 0.5f, 1e-6f);
    EXPECT_NEAR(box.Far, 0.5f, 1e-6f);
    EXPECT_NEAR(mesh->GetMeshMatrix().m11, 0.5f, 1e-6f) << "x scaled by 1 / 2";
    // Fit takes the smallest of the three ratios (1/2, 1, 1) for all axes: the width becomes 2 *
    // 0.5 = 1 and the height 1 * 0.5 = 0.5.
    mesh->SetWrapMode(fmx::TMeshWrapMode::Fit);
    const fmx::TBoundingBox fitted = mesh->GetBoundingBox();
    EXPECT_NEAR(fitted.Width(), 1, 1e-6f);
    EXPECT_NEAR(fitted.Height(), 0.5f, 1e-6f) << "uniform scale keeps the proportions";
}

TEST(VelmoraMesh, TangentsAndTheirFailures) {
    fmx::TComponent owner(nullptr);
    auto *mesh = new TVelmoraMesh(&owner);
    OneTriangle(*mesh);
    mesh->ComputeTangentsAndBinormals();
    // A reference to the mesh's own buffer, so the later checks see what each new pass has
    // written.
    const fmx::TVertexBuffer &vb = mesh->GetMeshData()->VertexBuffer();
    // Worked through: the edges from corner 0 are (2,0,0) and (0,1,1), and their texture steps are
    // (1,0) and (0,1). The determinant is 1, so the tangent is the first edge and the binormal the
    // second, both normalised. All three corners belong to this one triangle and get the same
    // result.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(vb.Tangents(i), TPoint3D(1, 0, 0));
        EXPECT_EQ(vb.BiNormals(i), TPoint3D(0, 1, 1).Normalize());
    }
    // With three equal texture coordinates the steps and their determinant are 0, and dividing by
    // it must not put infinities or NaN into the buffer.
    OneTriangle(*mesh, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f});
    mesh->ComputeTangentsAndBinormals();
    EXPECT_EQ(vb.Tangents(0), TPoint3D(0, 0, 0)) << "no area in texture space: r = 1, zero vectors";

    // There are three vertices, so 3 is the first index out of range. The error has to come before
    // the vertex is read, and its text lists all three indices of the triangle.
    mesh->GetMeshData()->IndexBuffer().SetIndices(2, 3);
    try {
        mesh->ComputeTangentsAndBinormals();
        FAIL();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(),
                     "TVelmoraMesh.ComputeTangentsAndBinormals() - invalid vertex index (0,1,3) / (3,3,3)");
    }
    OneTriangle(*mesh);
    // Four indices make one whole triangle and a single index left over. The pass handles the
    // first three before it raises. OneTriangle writes no tangents and the last successful pass
    // left zeros, so the (1,0,0) below comes from this call.
    mesh->GetMeshData()->IndexBuffer().SetLength(4);
    EXPECT_THROW(mesh->ComputeTangentsAndBinormals(), sys::Exception);
    EXPECT_EQ(vb.Tangents(0), TPoint3D(1, 0, 0)) << "the complete triangle keeps its result";
}

TEST(VelmoraMesh, InstancesAndOpacity) {
    fmx::TComponent owner(nullptr);
    auto *mesh = new TVelmoraMesh(&owner);
    auto *sub = new TVelmoraMesh(&owner);
    sub->SetParent(mesh);
    // SetParent alone is enough to enter the parent's list of sub-meshes.
    EXPECT_EQ(mesh->Meshes(), std::vector<TVelmoraMesh *>{sub});
    // A new mesh has exactly one instance, at index 0. For a bad index DeleteInstance only returns
    // false, while GetInstance and SetInstance raise.
    EXPECT_FALSE(mesh->DeleteInstance(1));
    try {
        mesh->GetInstance(1);
        FAIL();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "failed to get instance transformation - invalid instance index");
    }
    EXPECT_THROW(mesh->SetInstance(-1, {}), sys::Exception);
    // AddInstance returns the index of the new instance: 1, next to the one that was there from
    // the start.
    EXPECT_EQ(mesh->AddInstance(fmx::TMatrix3D::CreateTranslation({1, 0, 0})), 1);
    // Deleting the first instance moves the later ones down, so the translated matrix is now found
    // at 0. Its x offset sits in m41.
    EXPECT_TRUE(mesh->DeleteInstance(0));
    EXPECT_EQ(mesh->GetInstance(0).m41, 1);

    // Exactly 1.0 does not count as opaque, only a value above it does. 1.5 therefore sets the
    // flag, while the opacity read back is limited to 1.0.
    mesh->SetOpacityValue(1.0f);
    EXPECT_FALSE(mesh->Opaque());
    EXPECT_EQ(mesh->Opacity(), 1.0f);
    mesh->SetOpacityValue(1.5f);
    EXPECT_TRUE(mesh->Opaque());
    EXPECT_EQ(mesh->Opacity(), 1.0f);
    // Had the parent passed on its limited 1.0 instead of 1.5, the sub-mesh would not be opaque.
    EXPECT_TRUE(sub->Opaque()) << "the sub-mesh gets the value given";
    // The culling switch is handed down to the sub-meshes too.
    mesh->SetFrustumCullingCheck(false);
    EXPECT_FALSE(sub->FrustumCullingCheck());
}

TEST(VelmoraMesh, SubMeshesLeaveTheListWhenRemovedOrFreed) {
    // A sub-mesh that is freed or moved away must not be reached through the list afterwards.
    fmx::TComponent owner(nullptr);
    auto *mesh = new TVelmoraMesh(&owner);
    auto *a = new TVelmoraMesh(&owner);
    auto *b = new TVelmoraMesh(&owner);
    auto *c = new TVelmoraMesh(&owner);
    for (TVelmoraMesh *m : {a, b, c})
        m->SetParent(mesh);
    // Only c gets geometry, which gives the box comparison at the end something to measure.
    OneTriangle(*c);
    ASSERT_EQ(mesh->Meshes().size(), 3u);
    // Both ways of ending a control, Free and a plain delete, must take it off the parent's list.
    a->Free();
    delete b;
    EXPECT_EQ(mesh->Meshes(), std::vector<TVelmoraMesh *>{c});
    auto *other = new TVelmoraMesh(&owner);
    // A move is a leave and a join in one call: c disappears from the old list and appears in the
    // new one.
    c->SetParent(other);
    EXPECT_TRUE(mesh->Meshes().empty());
    EXPECT_EQ(other->Meshes(), std::vector<TVelmoraMesh *>{c});
    // These setters run on the mesh that c has left, so c must keep its own values.
    mesh->SetIsStatic(true);
    mesh->SetTwoSide(true);
    EXPECT_FALSE(c->TwoSide());
    // A mesh with sub-meshes only: its box is theirs.
    const fmx::TBoundingBox box = other->GetBoundingBox();
    EXPECT_EQ(box, c->GetBoundingBox());
}

// Sub-meshes are listed once each in the order they joined, whichever way they join; one that left (moved,
// removed or freed, from the front, the middle or the end) is gone from the list and joins again at its end.
TEST(VelmoraMesh, SubMeshesJoinOnceInOrderAndRejoinAfterLeaving) {
    fmx::TComponent owner(nullptr);
    auto *mesh = new TVelmoraMesh(&owner);
    auto *elsewhere = new TVelmoraMesh(&owner);
    std::vector<TVelmoraMesh *> subs;
    for (int i = 0; i < 6; ++i) {
        subs.push_back(new TVelmoraMesh(&owner));
        subs.back()->SetParent(mesh);
        // The call finds the mesh already listed and must change nothing; a second entry would
        // make the comparison with subs fail.
        subs.back()->AddToParentMesh(); // joined already as a child: not listed twice
    }
    ASSERT_EQ(mesh->Meshes(), subs);

    // The list shrinks step by step from 0,1,2,3,4,5 to 0,1,3,4,5, then 1,3,4,5 and finally 1,3,4.
    subs[2]->SetParent(elsewhere); // the middle one moves away
    subs[0]->RemoveFromParentMesh(); // the first leaves the list but stays a child
    // Removing a mesh that has already left does nothing. In particular it must not take out
    // subs[1], which now stands in the first place.
    subs[0]->RemoveFromParentMesh();
    // From here on subs[5] is a dangling pointer, and the expectations below do not use it. The
    // same holds for subs[1] once it is deleted.
    subs[5]->Free(); // the last is freed
    EXPECT_EQ(mesh->Meshes(), (std::vector<TVelmoraMesh *>{subs[1], subs[3], subs[4]}));
    EXPECT_EQ(elsewhere->Meshes(), std::vector<TVelmoraMesh *>{subs[2]});

    // One rejoins by changing its parent, the other by asking directly, which works because it
    // stayed a child of the mesh. Both go to the end, not to their old places.
    subs[2]->SetParent(mesh);
    subs[0]->AddToParentMesh();
    subs[0]->AddToParentMesh();
    EXPECT_EQ(mesh->Meshes(), (std::vector<TVelmoraMesh *>{subs[1], subs[3], subs[4], subs[2], subs[0]}));
    EXPECT_TRUE(elsewhere->Meshes().empty());

    delete subs[1];
    // Having no parent at all counts as leaving, just like a move to another mesh.
    subs[4]->SetParent(nullptr);
    EXPECT_EQ(mesh->Meshes(), (std::vector<TVelmoraMesh *>{subs[3], subs[2], subs[0]}));
    subs[4]->SetParent(mesh);
    EXPECT_EQ(mesh->Meshes(), (std::vector<TVelmoraMesh *>{subs[3], subs[2], subs[0], subs[4]}));
}

// A definition that counts its own end.
struct TCountedDef : TMeshDef {
    // Points at a counter in the test, which must outlive the definition.
    int *Gone;
    TCountedDef(TMeshDef *owner, int *gone) : TMeshDef(owner), Gone(gone) {}
    // Counts up instead of setting a flag, so a definition destroyed twice would show as 2.
    ~TCountedDef() override { ++*Gone; }
};

// A mesh frees the definition tree it owns when it goes, and a sub-mesh with a definition of its own (a
// primitive put inside another) frees its own when it goes: whoever owns the sub-mesh control, and
// whichever goes first. A sub-mesh that borrows a definition from the tree that went forgets it.
TEST(VelmoraMesh, EveryOwnedDefinitionGoesOnceWithItsMesh) {
    // Four rounds: the child control is owned by the parent mesh or by the outer owner, and either
    // of the two goes first.
    for (const bool childOwnedByParent : {true, false})
        for (const bool parentFirst : {true, false}) {
            SCOPED_TRACE(testing::Message() << "owned by parent " << childOwnedByParent << ", parent first "
                                            << parentFirst);
            // Declared before the owner and so destroyed after it: the counters still exist when
            // the owner frees the controls left at the end of a round.
            int parentGone = 0, childGone = 0, subGone = 0;
            fmx::TComponent owner(nullptr);
            auto *parent = new TVelmoraMesh(&owner);
            // A definition without an owner belongs to the mesh it is set on, which frees it.
            auto *parentDef = new TCountedDef(nullptr, &parentGone);
            parent->SetDef(parentDef);
            // This one belongs to the tree: parentDef holds it and takes it along when it is
            // destroyed.
            parentDef->AddMesh(std::make_unique<TCountedDef>(parentDef, &subGone));
            // Only the component owner differs between the rounds. The child is a sub-mesh of
            // parent either way.
            auto *child = new TVelmoraMesh(childOwnedByParent ? static_cast<fmx::TComponent *>(parent) : &owner);
            child->SetDef(new TCountedDef(nullptr, &childGone));
            child->SetParent(parent);
            auto *borrower = new TVelmoraMesh(&owner);
            // The definition has an owner in the tree, so the borrower may use it but must not
            // free it.
            borrower->SetDef((*parentDef->Meshes())[0].get());
            borrower->SetParent(parent);
            ASSERT_EQ(parent->Meshes(), (std::vector<TVelmoraMesh *>{child, borrower}));
            if (parentFirst) {
                parent->Free();
                EXPECT_EQ(parentGone, 1);
                EXPECT_EQ(subGone, 1);
                // The borrower control itself is still alive here, because the outer owner holds
                // it. Only its definition has gone, and the pointer must have been cleared.
                EXPECT_EQ(borrower->Def(), nullptr);
                // A child owned by the parent has been freed with it and must not be touched any
                // more; its count is checked after the branches. Otherwise the child and its
                // definition survive until its own Free.
                if (!childOwnedByParent) {
                    EXPECT_EQ(childGone, 0);
                    ASSERT_NE(child->Def(), nullptr);
                    child->Free();
                }
            } else {
                // The child takes only its own definition along, and the parent's later Free must
                // no longer reach it.
                child->Free();
                EXPECT_EQ(childGone, 1);
                EXPECT_EQ(parentGone, 0);
                parent->Free();
            }
            // Exactly 1 rules out both a definition that was left behind and one that was freed
            // twice.
            EXPECT_EQ(parentGone, 1);
            EXPECT_EQ(childGone, 1);
            EXPECT_EQ(subGone, 1);
        }
}

TEST(VelmoraMesh, DeepSearchMatchesReferencedNames) {
    fmx::TComponent owner(nullptr);
    auto *root = new TVelmoraMesh(&owner);
    auto *named = new TVelmoraMesh(&owner);
    auto *referring = new TVelmoraMesh(&owner);
    named->SetParent(root);
    referring->SetParent(named);
    // The search starts at root and has to go down two levels. referring has a different qualified
    // name, so it can match only through the name it refers to; the flag in each result tells the
    // two kinds of match apart.
    named->SetQualifiedName("part");
    referring->SetQualifiedName("other");
    referring->SetReferencedName("part");
    TVelmoraControlMatches found;
    root->FindControlsByDeepSearch("part", &found);
    EXPECT_EQ(found, (TVelmoraControlMatches{{named, false}, {referring, true}}));
}

// A duplicator that knows no copy of anything, so DoDuplicate has to manage without a counterpart
// for the source's relations.
class TNoCopies : public TVelmoraDuplicator {
public:
    fmx::TComponent *GetDuplicate(const fmx::TComponent *) const override { return nullptr; }
};

TEST(VelmoraMesh, DuplicationCopiesTheDataAndJoinsAParentMeshOnly) {
    fmx::TComponent owner(nullptr);
    auto *source = new TVelmoraMesh(&owner);
    OneTriangle(*source);
    TNoCopies duplicator;

    auto *parentMesh = new TVelmoraMesh(&owner);
    // Owned by the mesh but without a parent, so ownership is the only link DoDuplicate can use to
    // find a mesh to join.
    auto *ownedCopy = new TVelmoraMesh(parentMesh);
    ownedCopy->DoDuplicate(source, &duplicator);
    EXPECT_EQ(ownedCopy->GetMeshData()->VertexBuffer().Length(), 3);
    EXPECT_EQ(parentMesh->Meshes(), std::vector<TVelmoraMesh *>{ownedCopy}) << "no parent: the owning mesh";

    // A parent of another class takes no sub-mesh, and the copy still gets the data.
    TRecordingContext context;
    TViewportStandIn viewport(&context);
    auto *copy = new TVelmoraMesh(&owner);
    copy->SetParent(&viewport);
    EXPECT_NO_THROW(copy->DoDuplicate(source, &duplicator));
    EXPECT_EQ(copy->GetMeshData()->IndexBuffer().Length(), 3);
    // A mesh that joined through DoDuplicate, without a SetParent call in the test, must leave the
    // list on Free as well.
    ownedCopy->Free();
    EXPECT_TRUE(parentMesh->Meshes().empty());
}

TEST(VelmoraMesh, CullingFollowsTheFaceOrientationAndVertexGroupsDrawForTheirParent) {
    TRecordingContext context;
    TViewportStandIn viewport(&context);
    fmx::TComponent owner(nullptr);
    auto *mesh = new TVelmoraMesh(&owner);
    mesh->SetParent(&viewport);
    auto *def = new TMeshDef(nullptr);
    mesh->SetDef(def);
    OneTriangle(*mesh);

    const struct {
        TFaceOrientation orientation;
        fmx::TContextState state;
    } rows[] = {
        {TFaceOrientation::FrontFace, fmx::TContextState::csFrontFace},
        {TFaceOrientation::BackFace, fmx::TContextState::csBackFace},
        {TFaceOrientation::TwoFace, fmx::TContextState::csAllFace},
    };
    for (const auto &row : rows) {
        def->SetFaceOrientation(row.orientation);
        // Cleared for each row, so that the size below counts the states of a single render: three
        // standard ones and one for culling.
        context.States.clear();
        mesh->RenderInternal();
        // The platform's three standard states come first; the mesh's culling replaces theirs.
        ASSERT_EQ(context.States.size(), 4u);
        EXPECT_EQ(context.States.back(), row.state) << static_cast<int>(row.orientation);
    }
    // Draws is not cleared between the rows: one draw for each of the three orientations.
    EXPECT_EQ(context.Draws, 3);

    // One vertex group in the definition is enough to switch off the mesh's own draw, so the count
    // stays at 3.
    def->AddMesh(std::make_unique<TVertexGroupDef>(def));
    mesh->RenderInternal();
    EXPECT_EQ(context.Draws, 3) << "a mesh drawn by its vertex groups draws nothing itself";
}

TEST(VelmoraMesh, DrawingFailuresCarryBothTexts) {
    TRecordingContext context;
    TViewportStandIn viewport(&context);
    fmx::TComponent owner(nullptr);
    auto *mesh = new TVelmoraMesh(&owner);
    // The name is needed further down, where the error text has to quote it.
    mesh->SetName("Box");
    mesh->SetParent(&viewport);
    mesh->RenderInternal();
    EXPECT_EQ(context.Draws, 0) << "no definition, nothing drawn";

    auto *def = new TMeshDef(nullptr);
    mesh->SetDef(def); // freed by the mesh: it belongs to no model
    OneTriangle(*mesh);
    mesh->RenderInternal();
    EXPECT_EQ(context.Draws, 1);
    // Removes the only instance, so the next render has no transformation to draw with and raises.
    mesh->DeleteInstance(0);
    try {
        mesh->RenderInternal();
        FAIL();
    } catch (const sys::Exception &e) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // "starts with" test. The inner error's text after the last colon is left open.
        EXPECT_EQ(std::string(e.what()).rfind("TVelmoraMesh.Render(): failed to render object \"Box\" : ", 0),
                  0u)
            << e.what();
    }
}

} // namespace
} // namespace velmora::test
