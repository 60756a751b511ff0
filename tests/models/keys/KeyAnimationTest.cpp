// Key animations on real scene controls: each family's value at, between and after its keys, the fallbacks
// of keys without a target's value, baking ticks with loop and auto-reverse, loading from interpolator
// definitions, the first key taken from the target, and the transformation of keys.
#include "lib/models/Velmora.Animation.Keys.h"
#include "lib/scene/Velmora.Mesh.h"
#include "lib/scene/Velmora.Transform.h"
#include "platform/fmx/core/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velmora {
namespace {

using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TQuaternion3D;
using fmx::TVector3D;

// Poses scene controls through key animations and reads the results back from the controls' own
// properties. A helper hangs an animation on a control, the test gives its keys values stored per
// target, and then either sets the time and processes once or feeds baking ticks, so no real clock
// takes part. A control passed as target is also the key under which its value is stored, which is
// why the same pointer goes to AddElement and SetValue. Targets and caches are also tested across
// the freeing of a control in mid-use.
constexpr float Eps = 1e-5f;

void ExpectNear(const TPoint3D &a, const TPoint3D &b, const char *what) {
    EXPECT_NEAR(a.X, b.X, Eps) << what;
    EXPECT_NEAR(a.Y, b.Y, Eps) << what;
    EXPECT_NEAR(a.Z, b.Z, Eps) << what;
}

// A key animation of the family A aimed at `target`, its parent, lasting one second so that the normalised
// time equals the current time.
template <class A> A *AimedAt(fmx::TFmxObject &target, const char *propertyName = nullptr) {
    auto *animation = new A(&target);
    // A null name keeps the family's default property, such as "Position.Point" for points;
    // several tests check that default.
    if (propertyName)
        animation->SetPropertyName(propertyName);
    animation->SetParent(&target);
    animation->AddElement(&target, true);
    animation->SetDuration(1.0f);
    return animation;
}

// Setting the time and processing are separate steps, and the control changes in the second one.
// The animation is never started, so the pose depends on the given time and the keys alone.
void PoseAt(TPropertyKeyAnimation &animation, float time) {
    animation.SetCurrentTime(time);
    animation.ProcessAnimation();
}

TEST(KeyAnimation, PointsMoveAlongTheStraightLineBetweenTheKeysAroundTheTime) {
    TVelmoraTransform target(nullptr);
    auto *animation = AimedAt<TPoint3DKeyAnimation>(target);
    EXPECT_EQ(animation->PropertyName(), "Position.Point");
    animation->AddKey(0.0f)->SetValue(&target, {0, 0, 0});
    animation->AddKey(0.5f)->SetValue(&target, {2, 4, 6});
    animation->AddKey(0.8f)->SetValue(&target, {2, 4, 10});
    struct Case {
        float t;
        TPoint3D expected;
    };
    // 0.25 is halfway between the keys at 0 and 0.5 and gives half of {2, 4, 6}. 0.65 is halfway
    // between 0.5 and 0.8, where only Z differs, so Z goes from 6 to 8. The case at 0.8 has to
    // stay last: the check after the loop expects its transition time to be kept.
    for (const Case &c : {Case{0.0f, {0, 0, 0}}, Case{0.25f, {1, 2, 3}}, Case{0.5f, {2, 4, 6}},
                          Case{0.65f, {2, 4, 8}}, Case{0.8f, {2, 4, 10}}}) {
        PoseAt(*animation, c.t);
        ExpectNear(target.Position().Point(), c.expected, std::to_string(c.t).c_str());
        EXPECT_FLOAT_EQ(animation->TransitionTime(), c.t);
    }
    // Past the last key nothing is applied and the transition time stays.
    target.Position().SetPoint({9, 9, 9});
    // The position was set to nines by hand, so any write, even one of the last key's value, would
    // show.
    PoseAt(*animation, 0.9f);
    EXPECT_EQ(target.Position().Point(), TPoint3D(9, 9, 9));
    EXPECT_FLOAT_EQ(animation->TransitionTime(), 0.8f);
}

TEST(KeyAnimation, KeysOfEqualTimeAndTooFewKeysApplyNothing) {
    TVelmoraTransform target(nullptr);
    auto *animation = AimedAt<TPoint3DKeyAnimation>(target);
    animation->AddKey(0.5f)->SetValue(&target, {1, 1, 1});
    PoseAt(*animation, 0.5f);
    EXPECT_EQ(target.Position().Point(), TPoint3D(0, 0, 0)) << "one key";
    // The two keys now form a pair, but its span is zero, so there is no fraction to compute from
    // 0.5. The values 1 and 2 differ from the initial zeros, so applying either key would be
    // noticed.
    animation->AddKey(0.5f)->SetValue(&target, {2, 2, 2});
    PoseAt(*animation, 0.5f);
    EXPECT_EQ(target.Position().Point(), TPoint3D(0, 0, 0)) << "a pair of equal times";
    // A pose that had been applied would have left 0.5 here.
    EXPECT_EQ(animation->TransitionTime(), 0.0f);
}

TEST(KeyAnimation, KeyWithoutTheTargetsValueFallsBackToItsDefaultThenToZero) {
    TVelmoraTransform target(nullptr);
    auto *points = AimedAt<TPoint3DKeyAnimation>(target);
    points->AddKey(0.0f)->SetDefaultValue({4, 0, 0});
    points->AddKey(1.0f);
    // The first key has only a default and the second has neither value nor default, so the blend
    // runs from {4, 0, 0} to zero and gives 2 halfway.
    PoseAt(*points, 0.5f);
    ExpectNear(target.Position().Point(), {2, 0, 0}, "default, then zero");

    // For matrices the fallback is the identity, not a zero matrix.
    TVelmoraTransform other(nullptr);
    // The control starts away from the identity, so finding the identity afterwards proves that
    // the pose was written and not skipped.
    other.SetLocalTransformMatrix(TMatrix3D::CreateTranslation({7, 0, 0}));
    auto *matrices = AimedAt<TTransformationKeyAnimation>(other);
    matrices->AddKey(0.0f);
    matrices->AddKey(1.0f);
    PoseAt(*matrices, 0.5f);
    EXPECT_EQ(other.TransformMatrix(), TMatrix3D::Identity);
}

TEST(KeyAnimation, VectorsBlendTheirFourComponentsAndQuaternionsTheirRotations) {
    // A unit quaternion for an angle holds the sine and cosine of half that angle. So s4 and c4
    // describe a turn of 90 degrees, and s and c the turn of 45 degrees expected halfway.
    const float s = std::sin(std::numbers::pi_v<float> / 8), c = std::cos(std::numbers::pi_v<float> / 8);
    const float s4 = std::sin(std::numbers::pi_v<float> / 4), c4 = std::cos(std::numbers::pi_v<float> / 4);

    TVelmoraTransform rotated(nullptr);
    auto *vectors = AimedAt<TVector3DKeyAnimation>(rotated, "Rotation");
    vectors->AddKey(0.0f)->SetValue(&rotated, {0, 0, 0, 1});
    vectors->AddKey(1.0f)->SetValue(&rotated, {0, 0, s4, c4});
    // Blending the components alone gives Z 0.354 and W 0.854, a vector of length 0.924. The
    // rotation read back has unit length: 0.354 / 0.924 = 0.383 is s, and 0.854 / 0.924 = 0.924 is
    // c.
    PoseAt(*vectors, 0.5f);
    const TVector3D half = rotated.Rotation();
    EXPECT_NEAR(half.Z, s, Eps);
    EXPECT_NEAR(half.W, c, Eps);
    EXPECT_NEAR(half.X, 0.0f, Eps);

    TVelmoraTransform turned(nullptr);
    auto *quaternions = AimedAt<TQuaternion3DKeyAnimation>(turned);
    EXPECT_EQ(quaternions->PropertyName(), "Quaternion");
    quaternions->AddKey(0.0f)->SetValue(&turned, TQuaternion3D::Identity);
    quaternions->AddKey(1.0f)->SetValue(&turned, TQuaternion3D::Create({0, 1, 0}, std::numbers::pi_v<float> / 2));
    PoseAt(*quaternions, 0.5f);
    const TQuaternion3D q = turned.Quaternion();
    // A quaternion and its negative describe the same rotation, so the sign is brought to a
    // positive real part before comparing.
    const float sign = q.RealPart < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(sign * q.ImagPart.Y, s, Eps);
    EXPECT_NEAR(sign * q.RealPart, c, Eps);

    // The vector family passes its components straight through; the quaternion family takes them through a
    // rotation matrix, which leaves a unit rotation.
    auto *stretched = AimedAt<TVector3DKeyAnimation>(rotated, "Position.Vector");
    stretched->AddKey(0.0f)->SetValue(&rotated, {1, 2, 3, 0});
    stretched->AddKey(1.0f)->SetValue(&rotated, {1, 2, 3, 0});
    // Both keys are equal, so any blend must return {1, 2, 3}. Scaling to unit length would have
    // given an X of about 0.27 instead of 1.
    PoseAt(*stretched, 0.5f);
    ExpectNear(rotated.Position().Point(), {1, 2, 3}, "components as they stand");
    // Both inputs have a real part of 2, an identity rotation that is not of unit length. A plain
    // blend would return 2.
    EXPECT_EQ(InterpolateQuaternion3D({{0, 0, 0}, 2}, {{0, 0, 0}, 2}, 0.5f).RealPart, 1.0f);
}

TEST(KeyAnimation, MatricesBlendEntryByEntry) {
    TVelmoraTransform target(nullptr);
    auto *animation = AimedAt<TTransformationKeyAnimation>(target);
    EXPECT_EQ(animation->PropertyName(), "TransformMatrix");
    animation->AddKey(0.0f)->SetValue(&target, TMatrix3D::CreateTranslation({0, 2, 0}));
    animation->AddKey(1.0f)->SetValue(&target, TMatrix3D::CreateScaling({3, 3, 3}) *
                                                    TMatrix3D::CreateTranslation({4, 0, 0}));
    PoseAt(*animation, 0.5f);
    // Each entry is the mean of the two keys' entries: m11 is (1 + 3) / 2 = 2, m41 is (0 + 4) / 2
    // = 2 and m42 is (2 + 0) / 2 = 1. The second key scales first and translates afterwards, so
    // its translation stays 4 and is not multiplied by 3.
    const TMatrix3D &m = target.TransformMatrix();
    EXPECT_FLOAT_EQ(m.m11, 2.0f);
    EXPECT_FLOAT_EQ(m.m22, 2.0f);
    EXPECT_FLOAT_EQ(m.m44, 1.0f);
    EXPECT_FLOAT_EQ(m.m41, 2.0f);
    EXPECT_FLOAT_EQ(m.m42, 1.0f);
    ExpectNear(target.Position().Point(), {2, 1, 0}, "the control follows its matrix");
}

// A mesh control built from a definition of `count` vertices along X.
struct TMeshFixture {
    // Members are built in this order and destroyed in reverse. The log capture therefore covers
    // the mesh's whole life, and the mesh goes before the model that holds its definition.
    fmx::LogCapture Quiet; // a mesh without material says so
    TModelDef Model;
    TMeshDef *Def;
    TVelmoraMesh Mesh{nullptr};

    // The count must be at least 3, because the single triangle below uses the vertices 0, 1 and
    // 2.
    explicit TMeshFixture(int count) {
        // The model takes ownership of the definition; Def is only a plain pointer to it and must
        // not be deleted here.
        Def = Model.AddMesh(std::make_unique<TMeshDef>(&Model));
        fmx::TVertexBuffer vertices(TCustomMeshDef::DefaultVertexFormat, count);
        for (int i = 0; i < count; ++i)
            vertices.SetVertices(i, {static_cast<float>(i), 0, 0});
        Def->SetVertices(&vertices);
        Def->AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 1, 0);
        Mesh.LoadFromDefinition(Def);
    }
};

TEST(KeyAnimation, CoordinatesBlendPointByPointOverTheCommonLength) {
    TMeshFixture fixture(3);
    auto *animation = AimedAt<TCoordinateKeyAnimation>(fixture.Mesh);
    EXPECT_EQ(animation->PropertyName(), "Coordinates");
    TCoordinateKey *a = animation->AddKey(0.0f);
    TCoordinateKey *b = animation->AddKey(1.0f);
    a->SetVertices(&fixture.Mesh, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    b->SetVertices(&fixture.Mesh, {{0, 2, 0}, {1, 2, 0}, {2, 2, 0}});
    PoseAt(*animation, 0.5f);
    EXPECT_EQ(fixture.Mesh.GetCoordinates(), (std::vector<TPoint3D>{{0, 1, 0}, {1, 1, 0}, {2, 1, 0}}));

    // A second key shorter than the first: its points are blended, the first key's rest stays as it is.
    b->SetVertices(&fixture.Mesh, {{0, 4, 0}});
    // Point 0 is halfway between Y 0 and Y 4. Points 1 and 2 come from the first key with Y 0, not
    // from the mesh, where the previous pose left them at Y 1.
    PoseAt(*animation, 0.5f);
    EXPECT_EQ(fixture.Mesh.GetCoordinates(), (std::vector<TPoint3D>{{0, 2, 0}, {1, 0, 0}, {2, 0, 0}}));
    // A longer second key: the result keeps the first key's length.
    b->SetVertices(&fixture.Mesh, {{0, 2, 0}, {1, 2, 0}, {2, 2, 0}, {3, 2, 0}});
    EXPECT_EQ(InterpolateCoordinates(a->GetVertices(&fixture.Mesh), b->GetVertices(&fixture.Mesh), 0.5f).size(), 3u);
}

TEST(KeyAnimation, PropertyOfAnotherKindOrMissingIsLeftAlone) {
    TVelmoraTransform target(nullptr);
    // A rotation other than the identity is set first, so that a reset to the default would be
    // noticed as well as a wrong write.
    target.SetQuaternion(TQuaternion3D::Create({1, 0, 0}, 1.0f));
    const TQuaternion3D before = target.Quaternion();
    // The paths cover properties of another type and a member that Position does not have. In each
    // case the pose has to return without throwing and without touching the control.
    for (const char *path : {"Quaternion", "Width", "Position.Nothing", ""}) {
        auto *animation = AimedAt<TPoint3DKeyAnimation>(target, path);
        animation->AddKey(0.0f)->SetValue(&target, {1, 2, 3});
        animation->AddKey(1.0f)->SetValue(&target, {1, 2, 3});
        PoseAt(*animation, 0.5f);
        EXPECT_EQ(target.Quaternion(), before) << path;
        EXPECT_EQ(target.Width(), 1.0f) << path;
    }
}

TEST(KeyAnimation, TargetThatIsFreedLeavesTheAnimation) {
    TVelmoraTransform owner(nullptr);
    auto *target = new TVelmoraTransform(&owner);
    auto *animation = AimedAt<TPoint3DKeyAnimation>(owner);
    // The helper has already added the owner, so the animation now has two targets. The keys hold
    // a value for the second one only.
    animation->AddElement(target, true);
    animation->AddKey(0.0f)->SetValue(target, {1, 1, 1});
    animation->AddKey(1.0f)->SetValue(target, {3, 3, 3});
    PoseAt(*animation, 0.5f);
    EXPECT_EQ(target->Position().Point(), TPoint3D(2, 2, 2));
    // Freeing the target must remove it both from the animation's element list and from the values
    // of the keys. Pointers left in either place would dangle.
    target->Free();
    ASSERT_EQ(animation->Elements().size(), 1u);
    EXPECT_EQ(animation->Elements()[0].first, &owner);
    EXPECT_EQ(animation->KeyAt(0)->Values().size(), 0u);
    // This pose has no expectation of its own: it has to run with the remaining target, for which
    // the keys now hold no value, without reaching for the freed one.
    PoseAt(*animation, 0.5f);
}

// A path through a child of the target (found by its name) caches the child's property. The child may be
// freed while the animation keeps running: the next pose must not write through it, and a new child of the
// same name is posed instead. Both caches: the targets' (a model's animations) and the parent's (an
// animation without targets).
TEST(KeyAnimation, APathThroughAFreedChildIsResolvedAgain) {
    for (const bool throughTargets : {true, false}) {
        SCOPED_TRACE(throughTargets ? "through the targets" : "through the parent");
        TVelmoraTransform target(nullptr);
        const auto addChild = [&target] {
            auto *child = new TVelmoraTransform(&target);
            child->SetParent(&target);
            child->SetName("Limb");
            return child;
        };
        TVelmoraTransform *child = addChild();
        // The animation is put together by hand because AimedAt always adds a target, and the
        // second pass needs one without any.
        auto *animation = new TTransformationKeyAnimation(&target);
        animation->SetPropertyName("Limb.TransformMatrix");
        animation->SetParent(&target);
        animation->SetDuration(1.0f);
        if (throughTargets)
            animation->AddElement(&target, true);
        // Default values, which the target falls back to as well.
        animation->AddKey(0.0f)->SetDefaultValue(TMatrix3D::Identity);
        animation->AddKey(1.0f)->SetDefaultValue(TMatrix3D::CreateTranslation({4, 0, 0}));
        // Without targets the property is looked up through the parent, so the lookup is made and
        // checked before the first pose.
        if (!throughTargets) {
            ASSERT_TRUE(animation->FindProperty());
        }
        PoseAt(*animation, 0.5f);
        ExpectNear(child->Position().Point(), {2, 0, 0}, "the child is posed");

        child->Free();
        TVelmoraTransform *successor = addChild();
        // A quarter of the way to 4 gives 1. The time differs from the first pose, so the expected
        // value cannot be confused with the earlier 2.
        PoseAt(*animation, 0.25f); // wrote into the freed child before
        ExpectNear(successor->Position().Point(), {1, 0, 0}, "the new child of that name");
        EXPECT_EQ(target.TransformMatrix(), TMatrix3D::Identity) << "the target itself is not posed";

        // Without a successor the path is resolved again all the same (and leads where it leads on a target
        // without such a child); nothing is written through the freed one.
        successor->Free();
        PoseAt(*animation, 0.5f);
    }
}

TEST(KeyAnimation, BakingTicksLoopReverseAndHoldTheEnd) {
    struct Case {
        const char *name;
        bool loop, autoReverse;
        std::vector<float> times; // current time after each tick of 0.5 s over a duration of 1 s
        std::vector<bool> inverse;
    };
    // The inverse flag flips on the very tick that reaches an end, so with loop and auto-reverse
    // it is already true at 1.0 and false again at 0.0. Looping without reverse never shows 1.0,
    // since the tick that reaches the end puts the time back to 0. Without loop the flag stays
    // true once the start is reached again. Both lists of a case must have the same length, as one
    // index runs over both.
    const Case cases[] = {
        {"loop and auto-reverse turn at the end", true, true, {0.5f, 1.0f, 0.5f, 0.0f, 0.5f},
         {false, true, true, false, false}},
        {"loop starts over", true, false, {0.5f, 0.0f, 0.5f}, {false, false, false}},
        {"no loop holds the end", false, false, {0.5f, 1.0f, 1.0f}, {false, false, false}},
        {"auto-reverse without loop turns once and holds the start", false, true, {0.5f, 1.0f, 0.5f, 0.0f, 0.0f},
         {false, true, true, true, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TVelmoraTransform target(nullptr);
        auto *animation = AimedAt<TPoint3DKeyAnimation>(target);
        animation->SetLoop(c.loop);
        animation->SetAutoReverse(c.autoReverse);
        animation->AddKey(0.0f)->SetValue(&target, {0, 0, 0});
        animation->AddKey(1.0f)->SetValue(&target, {2, 0, 0});
        int finished = 0;
        animation->OnFinish = [&](fmx::TComponent *) { ++finished; };
        // Caching is reset once before the first tick, and the ticks then build on each other's
        // current time.
        animation->ResetCaching();
        for (size_t i = 0; i < c.times.size(); ++i) {
            // The expected times advance by the second argument, 0.5; the large first argument
            // must not show up in them.
            animation->ProcessCachingTick(123.0f, 0.5f);
            EXPECT_FLOAT_EQ(animation->CurrentTime(), c.times[i]) << i;
            EXPECT_EQ(animation->Inverse(), c.inverse[i]) << i;
            // The keys go from 0 to 2 over one second, so X is twice the current time. That holds
            // on the way back too, because the pose follows the time and not the direction.
            EXPECT_FLOAT_EQ(target.Position().X(), 2 * c.times[i]) << i;
        }
        EXPECT_EQ(finished, static_cast<int>(c.times.size())) << "every baking tick finishes";
        EXPECT_FALSE(animation->Running());
    }
}

TEST(KeyAnimation, BakingWaitsForTheDelay) {
    TVelmoraTransform target(nullptr);
    auto *animation = AimedAt<TPoint3DKeyAnimation>(target);
    animation->AddKey(0.0f)->SetValue(&target, {1, 0, 0});
    animation->AddKey(1.0f)->SetValue(&target, {3, 0, 0});
    animation->SetDelay(0.5f);
    // The time still to wait is set by hand here, as this test makes no call to ResetCaching.
    animation->SetDelayTime(0.5f);
    animation->ProcessCachingTick(0.0f, 0.25f);
    EXPECT_EQ(target.Position().X(), 0.0f);
    // The two ticks of 0.25 use up the delay of 0.5 exactly. The pose is then taken at time 0 and
    // gives the first key's 1; the tick of 0.5 that follows gives (1 + 3) / 2 = 2.
    animation->ProcessCachingTick(0.0f, 0.25f);
    EXPECT_EQ(target.Position().X(), 1.0f) << "the delay's end poses the first key";
    animation->ProcessCachingTick(0.0f, 0.5f);
    EXPECT_EQ(target.Position().X(), 2.0f);
}

TEST(KeyAnimation, LoadsKeysForItsTargetsFromTheDefinition) {
    fmx::LogCapture log;
    TVelmoraTransform target(nullptr);
    auto *animation = AimedAt<TPoint3DKeyAnimation>(target);
    TPoint3DInterpolatorDef def;
    def.SetId("walk.position");
    def.SetDuration(2.0f);
    def.SetLoop(true);
    def.AddKey(0.0f, {0, 0, 0}, fmx::TInterpolationType::Quadratic);
    def.AddKey(1.0f, {4, 0, 0}, fmx::TInterpolationType::Linear);
    // Enabled is switched on beforehand so that the check below proves that loading switches it
    // off.
    animation->SetEnabled(true);
    animation->LoadFromInterpolatorDef(&def);
    EXPECT_EQ(animation->Def(), &def);
    EXPECT_EQ(animation->QualifiedName(), "walk.position");
    // The dot of the id becomes an underscore in the component's name, while the qualified name
    // keeps the id as it is.
    EXPECT_EQ(animation->Name(), "walk_position");
    EXPECT_EQ(animation->Duration(), 2.0f);
    EXPECT_TRUE(animation->Loop());
    EXPECT_FALSE(animation->Enabled());
    EXPECT_FALSE(animation->Running());
    ASSERT_EQ(animation->Keys()->Count(), 2);
    // The target was added before loading, and the loaded value is stored under it.
    EXPECT_EQ(animation->KeyAt(1)->GetValue(&target), TPoint3D(4, 0, 0));
    EXPECT_EQ(animation->KeyAt(1)->Values().count(nullptr), 0u) << "no default value is set";
    EXPECT_FALSE(log.Contains("Keys already filled"));

    def.AddKey(2.0f, {8, 0, 0}, fmx::TInterpolationType::Linear);
    // Loading again replaces the keys and does not append: the count is 3 afterwards, not 2 + 3 =
    // 5.
    animation->LoadFromInterpolatorDef(&def);
    EXPECT_TRUE(log.Contains("<WARNING> Keys already filled in walk.position - clearing now"));
    EXPECT_EQ(animation->Keys()->Count(), 3);

    // A negative duration loads an inverse animation whose normalised time is always 0.
    TPoint3DInterpolatorDef backwards;
    backwards.SetDuration(-1.0f);
    backwards.AddKey(0.0f, {5, 0, 0}, fmx::TInterpolationType::Linear);
    backwards.AddKey(1.0f, {6, 0, 0}, fmx::TInterpolationType::Linear);
    animation->LoadFromInterpolatorDef(&backwards);
    EXPECT_TRUE(animation->Inverse());
    EXPECT_EQ(animation->Duration(), -1.0f);
    // Despite the tick of 0.5 the pose stays on the first key, so X is 5 and not 5.5.
    animation->ProcessCachingTick(0.0f, 0.5f);
    EXPECT_EQ(target.Position().X(), 5.0f);

    TVector3DInterpolatorDef wrong;
    // A definition of another family fails the cast. Neither this failure nor the null definition
    // after it replaces the definition loaded last.
    EXPECT_THROW(animation->LoadFromInterpolatorDef(&wrong), sys::EInvalidCast);
    animation->LoadFromInterpolatorDef(nullptr);
    EXPECT_EQ(animation->Def(), &backwards);
}

TEST(KeyAnimation, StartFromCurrentTakesTheFirstKeyFromTheTarget) {
    TVelmoraTransform target(nullptr);
    target.SetLocalTransformMatrix(TMatrix3D::CreateTranslation({5, 0, 0}));
    auto *animation = AimedAt<TTransformationKeyAnimation>(target);
    animation->AddKey(0.0f)->SetValue(&target, TMatrix3D::Identity);
    animation->AddKey(1.0f)->SetValue(&target, TMatrix3D::CreateTranslation({1, 0, 0}));
    // The target stands at 5 while the first key holds the identity, so a key taken from the
    // target can be told from an untouched one.
    animation->ResetCaching();
    EXPECT_EQ(animation->KeyAt(0)->GetValue(&target), TMatrix3D::Identity) << "only when asked";
    animation->SetStartFromCurrent(true);
    // With the flag set, the reset overwrites the first key's stored value for this target. The
    // later key keeps its own, so the motion runs from 5 to 1.
    animation->ResetCaching();
    EXPECT_EQ(animation->KeyAt(0)->GetValue(&target), TMatrix3D::CreateTranslation({5, 0, 0}));
    EXPECT_EQ(animation->KeyAt(1)->GetValue(&target), TMatrix3D::CreateTranslation({1, 0, 0}));
}

TEST(KeyAnimation, OnlyMatrixKeysCanBeTransformed) {
    TVelmoraTransform target(nullptr);
    auto *matrices = AimedAt<TTransformationKeyAnimation>(target);
    TTransformationKey *key = matrices->AddKey(0.0f);
    key->SetValue(&target, TMatrix3D::CreateTranslation({1, 0, 0}));
    key->SetDefaultValue(TMatrix3D::Identity);
    // The given matrix is applied after the key's own: moving by 1 and then scaling by 2 gives m41
    // = 2, where the other order would leave 1. The default value is transformed along with the
    // targets' values.
    matrices->Transform(TMatrix3D::CreateScaling({2, 2, 2}));
    EXPECT_EQ(key->GetValue(&target).m41, 2.0f);
    EXPECT_EQ(key->GetDefaultValue(), TMatrix3D::CreateScaling({2, 2, 2}));

    struct Case {
        TPropertyKeyAnimation *animation;
        const char *text;
    };
    const Case cases[] = {
        {AimedAt<TPoint3DKeyAnimation>(target), "TPoint3DKeyAnimation.Transform not supported yet"},
        {AimedAt<TVector3DKeyAnimation>(target), "TVector3DKeyAnimation.Transform not supported yet"},
        {AimedAt<TQuaternion3DKeyAnimation>(target), "TQuaternion3DKeyAnimation.Transform not supported yet"},
        {AimedAt<TCoordinateKeyAnimation>(target), "TCoordinateKeyAnimation.Transform not supported yet"},
    };
    for (const Case &c : cases) {
        try {
            // Even the identity, which would change nothing, is refused. The call goes through the
            // base class pointer, so each family's own override has to answer with its own name.
            c.animation->Transform(TMatrix3D::Identity);
            ADD_FAILURE() << c.text;
        } catch (const sys::Exception &e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

} // namespace
} // namespace velmora
