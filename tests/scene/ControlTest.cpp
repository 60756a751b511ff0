// The base 3D control: unique names, qualified names and deep searches, entries that leave with their
// control, the depth and opacity rule, bounding boxes, duplication, and the transform node.
#include "SceneTestSupport.h"

#include "lib/scene/Velmora.Control.h"
#include "lib/scene/Velmora.Scene.Module.h"
#include "lib/scene/Velmora.Transform.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/Log.h"

#include <gtest/gtest.h>

#include <regex>

namespace velmora::test {
namespace {

using fmx::TContextState;

// A clash is never an error here: SetName swaps the requested name for a generated one, so code
// that sets a name must read Name() back to learn what was stored.
TEST(VelmoraControl, NameClashGetsAGeneratedUniqueName) {
    fmx::TComponent owner(nullptr);
    auto *first = new TVelmoraTransform(&owner);
    first->SetName("Node");
    EXPECT_EQ(first->Name(), "Node") << "a free name is stored unchanged";
    first->SetName("Node");
    EXPECT_EQ(first->Name(), "Node") << "a control's own name is no clash";

    // "node" clashes with "Node", so the node gets its class name without the leading T, an
    // underscore and 32 lower-case hex digits instead.
    auto *second = new TVelmoraTransform(&owner);
    second->SetName("node"); // the owner compares names without letter case
    EXPECT_TRUE(std::regex_match(second->Name(), std::regex("VelmoraTransform_[0-9a-f]{32}")))
        << second->Name();

    // The prefix follows the class of the control being named, not that of the holder of the name,
    // hence the different pattern for the same clash.
    auto *third = new TVelmoraControl(&owner);
    third->SetName("Node");
    EXPECT_TRUE(std::regex_match(third->Name(), std::regex("VelmoraControl_[0-9a-f]{32}"))) << third->Name();
}

TEST(VelmoraControl, NameStaysWhenEveryCandidateClashes) {
    fmx::TComponent owner(nullptr);
    auto *control = new TVelmoraControl(&owner);
    // This name is set before the hook below goes in, as that hook would turn it down too.
    control->SetName("Before");
    int asked = 0;
    // The hook holds for the whole process and the setter hands back the one it replaces. The
    // lambda refers to a local counter, so it must be taken out again before this test returns.
    auto previous = fmx::SetIsUniqueGlobalComponentNameProc([&asked](std::string_view) {
        ++asked;
        return false;
    });
    control->SetName("After");
    fmx::SetIsUniqueGlobalComponentNameProc(previous);
    EXPECT_EQ(control->Name(), "Before");
    EXPECT_EQ(asked, 12) << "the name itself and 11 candidates";
}

// A parent with two registered children, one of which has a registered grandchild.
struct TTree {
    // Owner stands first because members are initialised in order of declaration, and the four
    // controls below take its address.
    fmx::TComponent Owner{nullptr};
    TVelmoraControl *Root = new TVelmoraControl(&Owner);
    TVelmoraControl *A = new TVelmoraControl(&Owner);
    TVelmoraControl *B = new TVelmoraControl(&Owner);
    TVelmoraControl *C = new TVelmoraControl(&Owner);
    TTree() {
        // Root has no parent, so its name registers nowhere and only appears in messages. Each of
        // the others gets its parent before its name, so that SetQualifiedName has a parent to
        // register in.
        Root->SetQualifiedName("root");
        A->SetParent(Root);
        B->SetParent(Root);
        C->SetParent(A);
        A->SetQualifiedName("a");
        B->SetQualifiedName("b");
        C->SetQualifiedName("c");
    }
};

TEST(VelmoraControl, QualifiedNamesRegisterInTheParentAndSearchDeep) {
    TTree t;
    // Two entries, not three: C registers in its direct parent A, and Root reaches it only by
    // searching on through A.
    EXPECT_EQ(t.Root->Controls().size(), 2u);
    EXPECT_EQ(t.Root->FindControlByDeepSearch("a"), t.A);
    EXPECT_EQ(t.Root->FindControlByDeepSearch("c"), t.C);
    EXPECT_EQ(t.Root->FindControlByDeepSearch("C"), nullptr) << "names are case-sensitive";
    EXPECT_EQ(t.Root->FindControlByDeepSearch("x"), nullptr);

    auto *empty = new TVelmoraControl(&t.Owner);
    empty->SetParent(t.Root);
    empty->SetQualifiedName("");
    EXPECT_EQ(t.Root->Controls().count(""), 1u);
    EXPECT_EQ(t.Root->FindControlByDeepSearch(""), nullptr);

    TTransformDef def;
    t.C->SetDef(&def);
    EXPECT_EQ(t.Root->FindControlByDefDeepSearch(&def), t.C);
    // A null definition matches no control, even though A and B were never given a definition
    // here.
    EXPECT_EQ(t.Root->FindControlByDefDeepSearch(nullptr), nullptr);

    // Matches are keyed by control, so looking up t.C also proves which control was found; at()
    // would throw for any other.
    TVelmoraControlMatches found;
    t.Root->FindControlsByDeepSearch("c", &found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found.at(t.C));
    try {
        t.Root->FindControlsByDeepSearch("c", nullptr);
        // FAIL records the failure and returns from the test, so the handler below cannot swallow
        // a missing exception.
        FAIL();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "result list not assigned");
    }
}

TEST(VelmoraControl, DuplicateQualifiedNameRaisesAndKeepsTheNewName) {
    TTree t;
    auto *d = new TVelmoraControl(&t.Owner);
    d->SetParent(t.Root);
    try {
        d->SetQualifiedName("a");
        FAIL();
    } catch (const sys::Exception &e) {
        // The message quotes the clashing name and the parent's qualified name, "root" from TTree.
        EXPECT_STREQ(e.what(), "control \"a\" already exists in root");
    }
    // After the exception the two sides differ: the control already carries "a", while the
    // parent's entry still points to the first holder. A caller that catches it has a child that
    // cannot be found by its name.
    EXPECT_EQ(d->QualifiedName(), "a");
    EXPECT_EQ(t.Root->Controls().at("a"), t.A);
}

TEST(VelmoraControl, EntriesLeaveWithTheirControl) {
    // A freed or re-parented sub-control must not stay behind as a dangling entry of the deep search.
    TTree t;
    // From here t.C dangles, and t.A does after the delete below, so later checks go through Root
    // and search by name.
    t.C->Free();
    EXPECT_TRUE(t.A->Controls().empty());
    EXPECT_EQ(t.Root->FindControlByDeepSearch("c"), nullptr);

    // B stays alive and owned; losing its parent is enough to drop the entry. Only "a" is then
    // left in Root.
    t.B->SetParent(nullptr);
    EXPECT_EQ(t.Root->Controls().count("b"), 0u);
    delete t.A; // a plain delete takes the same way out
    EXPECT_TRUE(t.Root->Controls().empty());
    EXPECT_EQ(t.Root->FindControlByDeepSearch("a"), nullptr);
}

TEST(VelmoraControl, TranslucentDepthWritingControlDrawsWithoutDepthWritesOrCulling) {
    TRecordingContext context;
    TViewportStandIn viewport(&context);
    auto *control = new TVelmoraControl(&viewport);
    control->SetParent(&viewport);

    control->RenderInternal();
    // The usual states are taken from a first run rather than spelled out, so the comparison below
    // pins down only what translucency adds, and in which order.
    const std::vector<TContextState> standard = context.States;
    EXPECT_EQ(standard.size(), 3u) << "an opaque control adds no state of its own";

    context.States.clear();
    control->SetOpaque(false);
    control->RenderInternal();
    const std::vector<TContextState> expected = {standard[0],
                                                 standard[1],
                                                 standard[2],
                                                 TContextState::csZWriteOff,
                                                 TContextState::csZTestOn,
                                                 TContextState::csAllFace};
    EXPECT_EQ(context.States, expected);

    context.States.clear();
    // The control is still translucent, yet the extra states are gone: they need both a
    // translucent control and depth writing, which is on unless switched off.
    control->SetZWrite(false);
    control->RenderInternal();
    EXPECT_EQ(context.States.size(), 3u);
}

TEST(VelmoraControl, BoxesAndRenderingOfChildren) {
    fmx::TComponent owner(nullptr);
    auto *control = new TVelmoraControl(&owner);
    EXPECT_TRUE(control->Opaque());
    EXPECT_TRUE(control->FrustumCullingCheck());
    control->SetWidth(2);
    // The position is the centre of the box: width 2 around x = 10 gives 9 to 11. Height and depth
    // are left at their default of 1, giving -0.5 to 0.5.
    control->Position().SetPoint({10, 0, 0});
    const fmx::TBoundingBox box = control->GetAbsoluteBoundingBox();
    EXPECT_EQ(box, fmx::TBoundingBox(9, -0.5f, -0.5f, 11, 0.5f, 0.5f));

    TRecordingContext context;
    TViewportStandIn viewport(&context);
    control->SetParent(&viewport);
    auto *child = new TVelmoraControl(&owner);
    child->SetParent(control);
    control->RenderChildren();
    EXPECT_TRUE(context.States.empty()) << "children are drawn by the viewport, not by their parent";
}

// The base class can be created, as these tests do, so a class without its own loader shows up
// only when the call raises at run time.
TEST(VelmoraControl, LoadFromDefinitionOfTheBaseIsAbstract) {
    fmx::TComponent owner(nullptr);
    auto *control = new TVelmoraControl(&owner);
    TTransformDef def;
    EXPECT_THROW(control->LoadFromDefinition(&def), sys::EAbstractError);
}

TEST(VelmoraControl, DestroyComponentsButIgnoreClassKeepsTheListedClasses) {
    fmx::TComponent owner(nullptr);
    auto *control = new TVelmoraControl(&owner);
    auto *keep1 = new TVelmoraTransform(control);
    // The components to be destroyed stand between and after the kept ones, so the survivors must
    // close up in order: keep2 moves from index 2 to 1.
    new TVelmoraControl(control);
    auto *keep2 = new TVelmoraTransform(control);
    new fmx::TComponent(control);
    control->DestroyComponentsButIgnoreClass({&TVelmoraTransform::StaticClass()});
    ASSERT_EQ(control->ComponentCount(), 2);
    EXPECT_EQ(control->Components(0), keep1);
    EXPECT_EQ(control->Components(1), keep2);
}

// Answers from a table the test fills. A source that is not in it yields nullptr, which stands for
// a control that was not duplicated. The table owns neither side.
class TMapDuplicator : public TVelmoraDuplicator {
public:
    std::map<const fmx::TComponent *, fmx::TComponent *> Map;
    fmx::TComponent *GetDuplicate(const fmx::TComponent *source) const override {
        auto it = Map.find(source);
        return it == Map.end() ? nullptr : it->second;
    }
};

TEST(VelmoraControl, DuplicationRegistersTheCopiesAndLogsMissingOnes) {
    TTree t;
    auto *copy = new TVelmoraControl(&t.Owner);
    auto *copyOfA = new TVelmoraControl(&t.Owner);
    TMapDuplicator duplicator;
    // Only A gets a copy. B is left out to provoke the warning, and C plays no part because it is
    // registered in A, not in Root.
    duplicator.Map[t.A] = copyOfA;
    fmx::LogCapture log;
    // The call is made on the copy, with the original as its argument: it walks the original's
    // entries and registers the matching copies under the same names.
    static_cast<IDuplicatable *>(copy)->DoDuplicate(t.Root, &duplicator);
    ASSERT_EQ(copy->Controls().size(), 1u);
    EXPECT_EQ(copy->Controls().at("a"), copyOfA);
    EXPECT_TRUE(log.Contains("<WARNING> TVelmoraControl.DoDuplicate - cannot find duplicated control b"));
    // An entry made by duplication follows the same rule as one made by SetQualifiedName: it
    // leaves with its control.
    copyOfA->Free();
    EXPECT_TRUE(copy->Controls().empty());
}

// ---- transform node --------------------------------------------------------------------------------------

void ExpectPoint(const fmx::TPoint3D &actual, const fmx::TPoint3D &expected) {
    // The tolerance is absolute and also serves for angles in degrees, where it is tight: near 35
    // it allows about two steps of a float.
    EXPECT_NEAR(actual.X, expected.X, 1e-5f);
    EXPECT_NEAR(actual.Y, expected.Y, 1e-5f);
    EXPECT_NEAR(actual.Z, expected.Z, 1e-5f);
}

TEST(VelmoraTransform, LocalMatrixDrivesPositionScaleAndAngles) {
    fmx::TComponent owner(nullptr);
    auto *node = new TVelmoraTransform(&owner);
    EXPECT_FALSE(node->HitTest());
    // Scaling comes first in the product, so the translation stays {1, 2, 3}; the other way round
    // it would be scaled to {2, 4, 6}.
    const fmx::TMatrix3D m =
        fmx::TMatrix3D::CreateScaling({2, 2, 2}) * fmx::TMatrix3D::CreateTranslation({1, 2, 3});
    node->SetLocalTransformMatrix(m);
    ExpectPoint(node->Position().Point(), {1, 2, 3});
    ExpectPoint(node->Scale().Point(), {2, 2, 2});
    ExpectPoint(node->Angles(), {0, 0, 0});
    EXPECT_EQ(node->TransformMatrix(), m);

    // A turn about Y comes back as angles and as the quaternion.
    const fmx::TMatrix3D turn = fmx::TMatrix3D::CreateRotationY(0.5f);
    node->SetLocalTransformMatrix(turn);
    EXPECT_EQ(node->TransformMatrix(), turn);
    const fmx::TVector3D q = node->Rotation();
    // A quaternion holds half the angle: a turn of 0.5 radians gives sin(0.25), about 0.247, in Y
    // and cos(0.25), about 0.969, in W. Signs are dropped because q and -q are the same rotation.
    EXPECT_NEAR(std::fabs(q.Y), std::sin(0.25f), 1e-5f);
    EXPECT_NEAR(std::fabs(q.W), std::cos(0.25f), 1e-5f);

    // Setting a rotation replaces the turn rather than adding to it. The earlier scale of 2 and
    // the translation went when the turn matrix was set, so the exact identity is left.
    node->SetRotation({0, 0, 0, 1});
    ExpectPoint(node->Angles(), {0, 0, 0});
    EXPECT_EQ(node->TransformMatrix(), fmx::TMatrix3D::Identity) << "scale 1, no rotation, no translation";
}

// One Euler convention between the control's rotation angles and the math helpers: a node turned about X
// reports that turn about X, and writing the angles back (through the published properties, as a form
// stream or an animation does) keeps the same matrix.
TEST(VelmoraTransform, PublishedAnglesRotationAndMatrixAgree) {
    fmx::TComponent owner(nullptr);
    auto *node = new TVelmoraTransform(&owner);
    // A plain framework control serves as the reference: its angles produce the matrix that the
    // node must read back as the same angles.
    auto *turned = new fmx::TDummy(&owner);
    turned->RotationAngle().SetPoint({30, 0, 0});
    node->SetLocalTransformMatrix(turned->LocalMatrix());
    ExpectPoint(node->Angles(), {30, 0, 0});

    const auto &meta = TVelmoraTransform::StaticClass();
    // Turns about all three axes at once, since a single-axis turn cannot reveal a different order
    // of rotation.
    turned->RotationAngle().SetPoint({10, -20, 35});
    meta.FindProperty("TransformMatrix")->SetValue(node, sys::TValue::From(turned->LocalMatrix()));
    const fmx::TPoint3D angles = meta.FindProperty("Angles")->GetValue(node).AsType<fmx::TPoint3D>();
    ExpectPoint(angles, {10, -20, 35});
    const fmx::TVector3D q = meta.FindProperty("Rotation")->GetValue(node).AsType<fmx::TVector3D>();
    const fmx::TQuaternion3D expected = turned->Quaternion();
    // Both signs of a quaternion mean the same rotation, so the expected one is flipped when the
    // real parts disagree: 0.9 against -0.9 gives a negative product, hence sign -1.
    const float sign = q.W * expected.RealPart < 0 ? -1.0f : 1.0f;
    ExpectPoint({q.X, q.Y, q.Z}, expected.ImagPart * sign);
    EXPECT_NEAR(q.W, expected.RealPart * sign, 1e-5f);

    auto *copy = new TVelmoraTransform(&owner);
    // The angles travel as text, so the text must keep enough digits for the rebuilt matrix to
    // agree within 1e-5.
    meta.FindProperty("Angles")->SetText(copy, meta.FindProperty("Angles")->GetText(node));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(copy->LocalMatrix().At(r, c), turned->LocalMatrix().At(r, c), 1e-5f) << r << c;
}

TEST(VelmoraTransform, LoadsOnlyTransformDefinitions) {
    fmx::TComponent owner(nullptr);
    auto *node = new TVelmoraTransform(&owner);
    TTransformDef def;
    def.SetTransform(fmx::TMatrix3D::CreateTranslation({4, 5, 6}));
    node->LoadFromDefinition(&def);
    // The node refers to the definition itself, not to a copy of it.
    EXPECT_EQ(node->Def(), &def);
    ExpectPoint(node->Position().Point(), {4, 5, 6});

    TCustomDef other;
    try {
        node->LoadFromDefinition(&other);
        FAIL();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "unexpected definition - no transformdef submitted");
    }
    // A refused definition leaves the earlier one in place.
    EXPECT_EQ(node->Def(), &def);
}

// Form streams create the scene classes by name: the module makes them known at start-up and forgets them
// at shut-down.
TEST(SceneModule, RegistersTheSceneClassesByName) {
    InitializeSceneModule();
    EXPECT_EQ(fmx::GetClass("TVelmoraTransform"), &TVelmoraTransform::StaticClass());
    EXPECT_EQ(fmx::GetClass("TVelmoraControl"), &TVelmoraControl::StaticClass());
    ASSERT_NE(fmx::GetClass("TVelmoraSkyBox"), nullptr);
    fmx::TComponent owner(nullptr);
    // GetClass returns nullptr for an unknown name, while FindClass gives a reference that can be
    // used at once. The cast below checks the real type, as creation returns only the base type.
    fmx::TComponent *made = fmx::FindClass("TVelmoraTransform").CreateComponent(&owner);
    EXPECT_NE(dynamic_cast<TVelmoraTransform *>(made), nullptr);
    // The registry is shared by the process, so this also takes the names away from whatever runs
    // next.
    FinalizeSceneModule();
    EXPECT_EQ(fmx::GetClass("TVelmoraTransform"), nullptr);
    EXPECT_EQ(fmx::GetClass("TVelmoraSkyBox"), nullptr);
}

} // namespace
} // namespace velmora::test
