// Joint trees under humanoids: creation numbers, order, searches, global transformations, and the JSON of
// a skeleton with its controllers tied in the late pass.
#include "lib/definitions/Velmora.DefTypes.Skin.h"

#include "DefinitionsTestSupport.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using fmx::TMatrix3D;
using fmx::TPoint3D;
using testing::Keys;
using testing::Parse;

// Both matrices are walked as sixteen consecutive floats starting at m11, so this relies on
// TMatrix3D keeping its entries contiguous. The tolerance of 1e-5 absorbs rounding, and because it
// is an EXPECT, one call reports each differing entry.
void ExpectMatrix(const TMatrix3D &actual, const TMatrix3D &expected) {
    const float *a = &actual.m11, *e = &expected.m11;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a[i], e[i], 1e-5f) << "entry " << i;
}

// Id and parent are set before AddJoint, since AddJoint refuses a joint whose id a sibling already
// has. Ownership moves to the parent, so the returned raw pointer is only for looking at the
// joint.
TJointDef *AddChild(THumanoidDef &humanoid, TJointDef &parent, const std::string &id) {
    auto joint = std::make_unique<TJointDef>(&humanoid);
    joint->SetId(id);
    joint->SetParent(&parent);
    return parent.AddJoint(std::move(joint));
}

TEST(Joints, GlobalTransformationsOfASkeletonByHand) {
    TModelDef model;
    auto *humanoid = new THumanoidDef(&model);
    model.AddHumanoid(humanoid);
    humanoid->SetRoot(std::make_unique<TJointDef>(humanoid));
    TJointDef *hips = humanoid->Root();
    hips->SetId("hips");
    hips->SetTransform(TMatrix3D::CreateTranslation({0, 1, 0}));
    TJointDef *spine = AddChild(*humanoid, *hips, "spine");
    spine->SetTransform(TMatrix3D::CreateScaling({2, 2, 2}));
    TJointDef *head = AddChild(*humanoid, *spine, "head");
    head->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));

    // Global = parent's global x own: a point goes through the root's matrix first. The scale in the
    // middle shows the order: the root's lift of 1 is doubled, the head's offset is not.
    EXPECT_EQ(TPoint3D() * hips->EvaluateGlobalTransformation(), TPoint3D(0, 1, 0));
    // The origin is lifted to (0, 1, 0) by hips and then doubled by spine. In the opposite order
    // the lift would stay 1.
    EXPECT_EQ(TPoint3D() * spine->EvaluateGlobalTransformation(), TPoint3D(0, 2, 0));
    EXPECT_EQ(TPoint3D() * head->EvaluateGlobalTransformation(), TPoint3D(1, 2, 0));
    // Step by step: (1, 0, 0) is lifted to (1, 1, 0), doubled to (2, 2, 0), then shifted by the
    // head to (3, 2, 0).
    EXPECT_EQ(TPoint3D(1, 0, 0) * head->EvaluateGlobalTransformation(), TPoint3D(3, 2, 0));
    ExpectMatrix(head->EvaluateGlobalTransformation(), hips->Transform() * spine->Transform() * head->Transform());

    // The count covers the whole subtree without the joint itself: hips has one direct child,
    // spine, and head below that.
    EXPECT_EQ(hips->JointsCount(), 2);
    EXPECT_EQ(head->JointsCount(), 0);
    EXPECT_EQ(model.FindJointById("head"), head);
    EXPECT_EQ(humanoid->FindJointById("hips"), hips);
    EXPECT_EQ(hips->FindJointById("hips"), nullptr) << "a joint never finds itself";
    // Any joint of the tree will do here, not just the root: head sits two levels down.
    EXPECT_EQ(model.GetHumanoidBySkeleton(head), humanoid);
    EXPECT_EQ(model.FindDefById("spine"), spine);
    // The humanoid was given no id, so it is found under the one it starts with.
    EXPECT_EQ(model.FindDefById("default"), humanoid);
}

TEST(Joints, SiblingWithATakenIdIsRefusedAndChildrenKeepTheirOrder) {
    THumanoidDef humanoid;
    humanoid.SetRoot(std::make_unique<TJointDef>(&humanoid));
    TJointDef &root = *humanoid.Root();
    // The fourth id repeats the second, so its joint is built but not kept. The result of AddChild
    // is left unused here for that reason.
    for (const char *id : {"zeta", "alpha", "mid", "alpha"})
        AddChild(humanoid, root, id);
    ASSERT_EQ(root.Joints().size(), 3u);
    EXPECT_EQ(root.Joints()[0]->Id(), "zeta");
    EXPECT_EQ(root.Joints()[1]->Id(), "alpha");
    EXPECT_EQ(root.Joints()[2]->Id(), "mid");
    // Numbers are handed out at construction: the root takes 1, zeta 2 and the first alpha 3. The
    // refused alpha was built after mid, so its number would be higher.
    EXPECT_EQ(root.Joints()[1]->HumanoidIndex(), 3) << "the first alpha, not the refused one";
}

// The skeleton as a file holds it: numbers follow a depth-first walk, parents before children.
constexpr const char *CSkeleton = R"({
  "Humanoids": [{"Type": "Velmora.DefTypes.THumanoidDef", "Id": "body",
    "Root": {"Id": "root", "Transform": "1 0 0 0 0 1 0 0 0 0 1 0 0 2 0 1", "Parent": "ignored",
      "Joints": [
        {"Id": "left", "Joints": [{"Id": "leftHand"}, {"Id": "left"}]},
        {"Id": "right"},
        {"Id": "left"}]},
    "Controllers": []}]})";

TEST(Joints, SkeletonReadFromJsonIsNumberedDepthFirstAndWrittenBack) {
    TModelDef model;
    model.FromJSON(*Parse(CSkeleton));
    ASSERT_NE(model.Humanoids(), nullptr);
    THumanoidDef *humanoid = model.FindHumanoidById("body");
    ASSERT_NE(humanoid, nullptr);
    TJointDef *root = humanoid->Root();
    ASSERT_NE(root, nullptr);
    // The whole expected numbering is root 1, left 2, leftHand 3, the inner left 4, right 5. A
    // breadth-first walk would give right 3 instead.
    EXPECT_EQ(root->HumanoidIndex(), 1);
    ASSERT_EQ(root->Joints().size(), 2u) << "the second \"left\" beside the first is refused";
    TJointDef *left = root->Joints()[0].get();
    EXPECT_EQ(left->HumanoidIndex(), 2);
    ASSERT_EQ(left->Joints().size(), 2u) << "a grandchild may share its uncle's id";
    EXPECT_EQ(left->Joints()[0]->HumanoidIndex(), 3);
    EXPECT_EQ(left->Joints()[1]->HumanoidIndex(), 4);
    EXPECT_EQ(root->Joints()[1]->HumanoidIndex(), 5);
    EXPECT_EQ(left->Parent(), root);
    EXPECT_EQ(root->Parent(), nullptr) << "\"Parent\" is never read";
    // The root's matrix has 2 as the second entry of its last row, a translation along Y. The left
    // joint has no "Transform" of its own and adds nothing, so the origin ends at Y = 2.
    EXPECT_EQ((TPoint3D() * left->EvaluateGlobalTransformation()).Y, 2.0f);
    EXPECT_EQ(root->FindJointById("left"), left) << "depth first: the child before the grandchild";

    // The references taken below point into this tree, so it has to outlive them.
    const auto json = model.ToJSON();
    const auto &written = json->Values("Humanoids")->As<sys::TJSONArray>().Items(0).As<sys::TJSONObject>();
    EXPECT_EQ(Keys(written), (std::vector<std::string>{"Type", "Id", "Owner", "Transform", "Root", "Controllers"}));
    const auto &rootJson = written.Values("Root")->As<sys::TJSONObject>();
    // The root was read with "Parent": "ignored" but is written with null: the value comes from
    // the actual tree, and for a child it is the parent's id.
    EXPECT_TRUE(rootJson.Values("Parent")->Is<sys::TJSONNull>());
    const auto &leftJson = rootJson.Values("Joints")->As<sys::TJSONArray>().Items(0).As<sys::TJSONObject>();
    EXPECT_EQ(leftJson.Values("Parent")->Value(), "root");
    EXPECT_EQ(leftJson.Values("Joints")->As<sys::TJSONArray>().Count(), 2);

    TModelDef again;
    again.FromJSON(*json);
    // Joints are written in their stored order, so reading them again repeats the same walk and
    // leftHand gets 3 once more.
    EXPECT_EQ(again.FindJointById("leftHand")->HumanoidIndex(), 3);
}

TEST(Joints, HumanoidWithoutRootAndUnknownControllers) {
    THumanoidDef humanoid;
    EXPECT_EQ(humanoid.Id(), "default");
    // With no root there is nothing to search, and the humanoid's own id does not count as a
    // joint's.
    EXPECT_EQ(humanoid.FindJointById("default"), nullptr);
    EXPECT_TRUE(humanoid.ToJSON()->Values("Root")->Is<sys::TJSONNull>());

    // Declared outside the try block so that its contents can still be examined after the
    // exception.
    TModelDef model;
    try {
        // Controllers are listed by id and tied only after the humanoids have been read, so "h" is
        // already in the model when "skin1" fails to resolve.
        model.FromJSON(*Parse(R"({"Humanoids": [{"Id": "h", "Root": null, "Controllers": ["skin1"]}]})"));
        FAIL() << "an unknown controller must fail the late pass";
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "controller with id \"skin1\" not found");
    }
    ASSERT_NE(model.FindHumanoidById("h"), nullptr) << "what was read stays in the model";
}

} // namespace
} // namespace velmora
