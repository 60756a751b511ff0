// The platform's animations on the animation timer: time, delay, loop and auto-reverse through ProcessTick,
// the normalised time, starting and stopping through Enabled and the timer's list, a control that is not on
// show, property lookup by path, and the search for the keys around a time.
#include "platform/fmx/core/AniThread.h"
#include "platform/fmx/core/Animation.h"
#include "platform/fmx/gfx/Controls3D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace fmx {
namespace {

// Records the normalised time of every frame it poses.
class TRecordingAnimation : public TAnimation {
    VELMORA_CLASS(TRecordingAnimation, TAnimation, "AnimationTest")
    explicit TRecordingAnimation(TComponent *owner) : TAnimation(owner) {}
    // Holds one entry per posed frame, in order. A start without delay already adds one, so after
    // n ticks the newest frame is at the back, not at index n - 1.
    std::vector<float> Frames;
    int FirstFrames = 0;

protected:
    void FirstFrame() override { ++FirstFrames; }
    // NormalizedTime is read at the moment of posing, so delay, direction and easing are already
    // in the recorded value.
    void ProcessAnimation() override { Frames.push_back(NormalizedTime()); }
};

// The tests share one global timer, which the first started animation creates. Destroying it after
// each test lets the next begin with none, which EnabledStartsAndStopsThroughTheTimersList checks
// in its first line.
class Animation : public ::testing::Test {
protected:
    void TearDown() override { TAnimationTimer::Destroy(); }

    // Counts instead of searching, so an animation entered twice is reported as not listed;
    // without a timer the answer is false.
    static bool Listed(const TAnimation *animation) {
        const TAniThread *timer = TAnimationTimer::AniThread();
        return timer && std::count(timer->Animations().begin(), timer->Animations().end(), animation) == 1;
    }
};

TEST_F(Animation, TicksAdvanceLoopAndReverseTheTime) {
    struct Case {
        const char *name;
        bool loop, autoReverse, inverse;
        std::vector<float> times; // CurrentTime after each tick of 0.25 s over a duration of 1 s
        bool runningAtEnd;
    };
    // The last tick of a row is the telling one. Plain reaches 1.0 and stops there, while loop
    // reaches the same end but shows 0.0 and goes on to 0.25.
    const Case cases[] = {
        {"plain", false, false, false, {0.25f, 0.5f, 0.75f, 1.0f}, false},
        {"loop wraps to the start", true, false, false, {0.25f, 0.5f, 0.75f, 0.0f, 0.25f}, true},
        {"loop and auto-reverse turn at the end", true, true, false, {0.5f, 1.0f, 0.5f, 0.0f, 0.5f}, true},
        {"auto-reverse without loop goes back once", false, true, false, {0.5f, 1.0f, 0.5f, 0.0f}, false},
        {"inverse runs from the end", false, false, true, {0.75f, 0.5f, 0.25f, 0.0f}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TRecordingAnimation a(nullptr);
        a.SetDuration(1.0f);
        a.SetLoop(c.loop);
        a.SetAutoReverse(c.autoReverse);
        a.SetInverse(c.inverse);
        a.Start();
        EXPECT_EQ(a.FirstFrames, 1);
        ASSERT_EQ(a.Frames.size(), 1u) << "without delay the first frame is posed at once";
        // Auto-reverse rows take half-second steps, so a way out and back fits in four ticks: 0.5,
        // 1.0, 0.5, 0.0.
        const float step = c.autoReverse ? 0.5f : 0.25f;
        for (size_t i = 0; i < c.times.size(); ++i) {
            // Checked before each tick, so a row that should end stopped must stop on its last
            // tick and no earlier.
            ASSERT_TRUE(a.Running()) << "tick " << i;
            a.ProcessTick(0.0f, step);
            EXPECT_FLOAT_EQ(a.CurrentTime(), c.times[i]) << "tick " << i;
            // With a duration of 1 s and no easing the normalised time equals the current time, so
            // one expected value serves both.
            EXPECT_FLOAT_EQ(a.Frames.back(), c.times[i]) << "linear normalised time, tick " << i;
        }
        EXPECT_EQ(a.Running(), c.runningAtEnd);
        EXPECT_EQ(Listed(&a), c.runningAtEnd);
        EXPECT_EQ(a.Inverse(), c.inverse) << "a finished auto-reverse run is back in its own direction";
    }
}

TEST_F(Animation, DelayHoldsTheStartAndKeepsTheNormalisedTimeAtZero) {
    TRecordingAnimation a(nullptr);
    a.SetDuration(2.0f);
    a.SetDelay(0.5f);
    a.Start();
    EXPECT_TRUE(a.Frames.empty()) << "the first frame waits for the delay";
    // Without the pending delay this would read 1.0 / 2.0 = 0.5.
    a.SetCurrentTime(1.0f);
    EXPECT_EQ(a.NormalizedTime(), 0.0f) << "a delay is pending";
    a.ProcessTick(0.0f, 0.3f);
    EXPECT_TRUE(a.Frames.empty());
    // The two ticks add up to 0.6 s, past the 0.5 s delay.
    a.ProcessTick(0.0f, 0.3f);
    ASSERT_EQ(a.Frames.size(), 1u);
    EXPECT_EQ(a.FirstFrames, 1);
    EXPECT_EQ(a.Frames[0], 0.0f) << "the delay's end poses the start";
    // The result 0.5 is 1.0 / 2.0, so the run began at zero: neither the 0.1 s left over from the
    // delay nor the time set during it was kept.
    a.ProcessTick(0.0f, 1.0f);
    EXPECT_FLOAT_EQ(a.Frames.back(), 0.5f);

    // The current time is 1.0 here, so a plain division would give infinity for this duration and
    // -1 for the next.
    a.SetDuration(0.0f);
    EXPECT_EQ(a.NormalizedTime(), 0.0f);
    a.SetDuration(-1.0f);
    EXPECT_EQ(a.NormalizedTime(), 0.0f);
}

TEST_F(Animation, EnabledStartsAndStopsThroughTheTimersList) {
    EXPECT_EQ(TAnimationTimer::AniThread(), nullptr);
    int finished = 0;
    auto a = std::make_unique<TRecordingAnimation>(nullptr);
    a->OnFinish = [&](TComponent *) { ++finished; };
    a->SetDuration(1.0f);
    a->SetEnabled(true);
    EXPECT_TRUE(a->Running());
    EXPECT_TRUE(Listed(a.get())) << "starting creates the timer and joins its list";
    a->SetEnabled(false);
    EXPECT_FALSE(a->Running());
    EXPECT_FALSE(Listed(a.get()));
    EXPECT_EQ(finished, 1);
    a->Stop();
    EXPECT_EQ(finished, 1) << "stopping a stopped animation does nothing";

    // Started again so that the animation is still running, though paused, when it is freed below.
    a->SetEnabled(true);
    a->SetPause(true);
    a->ProcessTick(0.0f, 0.5f);
    EXPECT_EQ(a->CurrentTime(), 0.0f) << "paused";
    // The timer's list holds plain pointers, so an entry left behind would dangle. The timer
    // itself outlives its last animation.
    a.reset();
    EXPECT_TRUE(TAnimationTimer::AniThread()->Animations().empty()) << "a freed animation leaves the list";
}

TEST_F(Animation, ControlNotOnShowStopsItsAnimation) {
    TDummy control(nullptr);
    auto *a = new TRecordingAnimation(&control);
    a->SetParent(&control);
    a->SetDuration(1.0f);
    a->Start();
    a->ProcessTick(0.0f, 0.25f);
    EXPECT_TRUE(a->Running());
    control.SetVisible(false);
    // The tick that finds the control hidden stops the run without advancing it: the time stays at
    // 0.25 instead of reaching 0.5.
    a->ProcessTick(0.0f, 0.25f);
    EXPECT_FALSE(a->Running());
    EXPECT_EQ(a->CurrentTime(), 0.25f);
}

TEST_F(Animation, EasingShapesTheNormalisedTime) {
    struct Case {
        TInterpolationType interpolation;
        TAnimationType type;
        float x, expected;
    };
    // By hand: quadratic In is 0.5 * 0.5 = 0.25 and Out is 1 - 0.25 = 0.75; cubic InOut in its
    // first half is 4 * 0.25^3 = 0.0625. Bounce and Elastic are checked only at an end, where the
    // curve must meet 1 or 0.
    const Case cases[] = {
        {TInterpolationType::Linear, TAnimationType::InOut, 0.3f, 0.3f},
        {TInterpolationType::Quadratic, TAnimationType::In, 0.5f, 0.25f},
        {TInterpolationType::Quadratic, TAnimationType::Out, 0.5f, 0.75f},
        {TInterpolationType::Cubic, TAnimationType::InOut, 0.25f, 0.0625f},
        {TInterpolationType::Bounce, TAnimationType::Out, 1.0f, 1.0f},
        {TInterpolationType::Elastic, TAnimationType::In, 0.0f, 0.0f},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(EaseProgress(c.interpolation, c.type, c.x), c.expected, 1e-6f)
            << static_cast<int>(c.interpolation) << "/" << static_cast<int>(c.type);

    TRecordingAnimation a(nullptr);
    a.SetDuration(2.0f);
    // The type is left at its default, which the result shows to be In: halfway gives 0.25, where
    // Out would give 0.75 and InOut 0.5.
    a.SetInterpolation(TInterpolationType::Quadratic);
    a.SetCurrentTime(1.0f);
    EXPECT_FLOAT_EQ(a.NormalizedTime(), 0.25f);
}

TEST_F(Animation, PropertyAnimationResolvesItsPathOnTheParent) {
    TDummy control(nullptr);
    auto *a = new TCustomPropertyAnimation(&control);
    a->SetPropertyName("Position.Point");
    // The control is already the owner, so owning alone does not give the lookup an object to
    // start from.
    EXPECT_FALSE(a->FindProperty()) << "no parent";
    EXPECT_EQ(a->Path(), "Point");
    a->SetParent(&control);
    ASSERT_TRUE(a->FindProperty());
    // A dotted path is followed to the object holding the last name, so the instance is the
    // Position object; for the undotted name below it is the control itself.
    EXPECT_EQ(a->Instance(), &control.Position());
    EXPECT_EQ(a->RttiProperty()->Name(), "Point");
    a->SetPropertyName("Quaternion");
    ASSERT_TRUE(a->FindProperty());
    EXPECT_EQ(a->Instance(), &control);
    EXPECT_EQ(a->Path(), "Quaternion");
    // The lookup before this one succeeded, so the null checks show that a failure clears the old
    // instance and property instead of leaving them for later use.
    a->SetPropertyName("Position.Nothing");
    EXPECT_FALSE(a->FindProperty());
    EXPECT_EQ(a->Instance(), nullptr);
    EXPECT_EQ(a->RttiProperty(), nullptr);
}

TEST_F(Animation, FindKeysTakesTheFirstPairAroundTheTime) {
    TKeys keys(TKey::StaticClass());
    TKey *k1 = nullptr;
    TKey *k2 = nullptr;
    EXPECT_FALSE(keys.FindKeys(0.0f, k1, k2));
    keys.Add()->SetKey(0.0f);
    EXPECT_FALSE(keys.FindKeys(0.0f, k1, k2)) << "one key is no pair";
    keys.Add()->SetKey(0.5f);
    // A second key at 0.5 makes a pair of zero length at index 1. Time 0.5 also fits the pairs at
    // 0 and 2, and the lowest index wins.
    keys.Add()->SetKey(0.5f);
    keys.Add()->SetKey(1.0f);
    struct Case {
        float t;
        int first; // index of the first key of the pair, -1 for none
    };
    // Both ends of a pair count as inside, so 0.0 and 1.0 are found; times beyond the outer keys
    // give no pair.
    for (const Case c : {Case{0.0f, 0}, Case{0.25f, 0}, Case{0.5f, 0}, Case{0.75f, 2}, Case{1.0f, 2},
                         Case{1.5f, -1}, Case{-0.1f, -1}}) {
        const bool found = keys.FindKeys(c.t, k1, k2);
        EXPECT_EQ(found, c.first >= 0) << c.t;
        // Testing the expected index as well keeps an unexpected find from asking for item -1.
        if (found && c.first >= 0) {
            EXPECT_EQ(k1, keys.Items(c.first)) << c.t;
            EXPECT_EQ(k2, keys.Items(c.first + 1)) << c.t;
        }
    }
    // The item class must be TKey or derive from it; the plain collection item is refused on
    // construction.
    EXPECT_THROW(TKeys{TCollectionItem::StaticClass()}, sys::EInvalidCast);
}

} // namespace
} // namespace fmx
