/*
 * Moves an animation through time and eases that time into a progress value. Start resets the run
 * and joins the timer; ProcessTick then waits out the delay, advances the time, calls
 * ProcessAnimation and OnProcess, and stops at the end. The property animation adds a target
 * looked up by path from the parent, and drops it when that component is removed, the parent
 * changes or the name changes. Key collections find the pair of keys around a time.
 */
#include "platform/fmx/core/Animation.h"

#include "platform/fmx/core/AniThread.h"
#include "platform/fmx/core/PropertyPath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fmx {

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

// Four parabolas, one for each bounce. The constants make the pieces meet: the first climbs to 1
// at x = 1 / 2.75, and at x = 1 the last gives about 0.0156 + 0.984375 = 1.
float BounceOut(float x) {
    constexpr float n = 7.5625f, d = 2.75f;
    if (x < 1.0f / d)
        return n * x * x;
    if (x < 2.0f / d) {
        x -= 1.5f / d;
        return n * x * x + 0.75f;
    }
    if (x < 2.5f / d) {
        x -= 2.25f / d;
        return n * x * x + 0.9375f;
    }
    x -= 2.625f / d;
    return n * x * x + 0.984375f;
}

// The curve eased at its start; the other two types are made from it.
float EaseIn(TInterpolationType interpolation, float x) {
    switch (interpolation) {
    case TInterpolationType::Linear:
        return x;
    case TInterpolationType::Quadratic:
        return x * x;
    case TInterpolationType::Cubic:
        return x * x * x;
    case TInterpolationType::Quartic:
        return x * x * x * x;
    case TInterpolationType::Quintic:
        return x * x * x * x * x;
    case TInterpolationType::Sinusoidal:
        return 1.0f - std::cos(x * Pi / 2.0f);
    case TInterpolationType::Exponential:
        return x <= 0.0f ? 0.0f : std::pow(2.0f, 10.0f * (x - 1.0f));
    case TInterpolationType::Circular:
        return 1.0f - std::sqrt(std::max(0.0f, 1.0f - x * x));
    case TInterpolationType::Elastic: {
        if (x <= 0.0f || x >= 1.0f)
            return x <= 0.0f ? 0.0f : 1.0f;
        constexpr float period = 0.3f;
        return -std::pow(2.0f, 10.0f * (x - 1.0f)) * std::sin((x - 1.0f - period / 4.0f) * 2.0f * Pi / period);
    }
    case TInterpolationType::Back: {
        constexpr float s = 1.70158f;
        // Dips below zero before rising: x = 0.5 gives 0.25 * (1.35079 - 1.70158), about -0.088,
        // so the animated value first moves away from its goal.
        return x * x * ((s + 1.0f) * x - s);
    }
    case TInterpolationType::Bounce:
        return 1.0f - BounceOut(1.0f - x);
    }
    return x;
}

} // namespace

// Out is In read backwards from the end, and InOut joins a half-size In to a half-size Out. With
// Quadratic and x = 0.25, In gives 0.0625, Out 1 - 0.5625 = 0.4375, and InOut 0.5 * 0.5 / 2 =
// 0.125.
float EaseProgress(TInterpolationType interpolation, TAnimationType type, float x) {
    switch (type) {
    case TAnimationType::In:
        return EaseIn(interpolation, x);
    case TAnimationType::Out:
        return 1.0f - EaseIn(interpolation, 1.0f - x);
    case TAnimationType::InOut:
        return x < 0.5f ? EaseIn(interpolation, 2.0f * x) / 2.0f
                        : 1.0f - EaseIn(interpolation, 2.0f - 2.0f * x) / 2.0f;
    }
    return x;
}

// ---- TAnimation ------------------------------------------------------------------------------------------

TAnimation::TAnimation(TComponent *owner) : TFmxObject(owner) {}

TAnimation::~TAnimation() {
    LeaveTimer();
}

void TAnimation::BeforeDestruction() {
    LeaveTimer();
    TFmxObject::BeforeDestruction();
}

// The timer keeps plain pointers, so an animation must leave its list before it is gone. The timer
// may not exist, and then there is nothing to leave.
void TAnimation::LeaveTimer() noexcept {
    if (TAniThread *timer = TAnimationTimer::AniThread())
        timer->RemoveAnimation(this);
}

void TAnimation::SetEnabled(bool value) {
    if (value == FEnabled)
        return;
    FEnabled = value;
    const TComponentState &state = ComponentState();
    // While loading only the flag is kept, and Loaded starts the animation afterwards.
    if (state.Contains(csLoading) || state.Contains(csDesigning) || state.Contains(csDestroying))
        return;
    if (value)
        Start();
    else
        Stop();
}

void TAnimation::Loaded() {
    TFmxObject::Loaded();
    if (FEnabled && !ComponentState().Contains(csDesigning))
        Start();
}

void TAnimation::Start() {
    if (ComponentState().Contains(csDestroying))
        return;
    if (!FLoop)
        FTickCount = 0;
    // An auto-reversing run comes back to the direction it set out in.
    if (FAutoReverse) {
        // On a restart FInverse may already be flipped by the turn, so the saved direction is put
        // back instead of saved again.
        if (FRunning)
            FInverse = FSavedInverse;
        else
            FSavedInverse = FInverse;
    }
    FPause = false;
    FDelayTime = FDelay;
    FRunning = true;
    FTime = FInverse ? FDuration : 0.0f;
    // Without a delay the first pose is applied at once rather than on the first tick; with one,
    // WaitDelay does this later.
    if (FDelay <= 0.0f) {
        FirstFrame();
        ProcessAnimation();
        DoProcess();
    }
    // OnProcess may have called Stop just above, and a stopped animation must not enter the timer.
    if (FRunning)
        TAnimationTimer::Create().AddAnimation(this);
}

void TAnimation::Stop() {
    if (!FRunning)
        return;
    LeaveTimer();
    if (FAutoReverse)
        FInverse = FSavedInverse;
    FRunning = false;
    FPause = false;
    // Called last, with the state already cleared, so that a handler can call Start for a new run.
    DoFinish();
}

void TAnimation::ProcessTick(float /*time*/, float deltaTime) {
    if (!CanTick())
        return;
    StopWhenParentHidden();
    if (!FRunning || FPause || WaitDelay(deltaTime))
        return;
    // The result is held back so the end pose is applied before Stop restores the direction and
    // reports the finish.
    const bool finished = AdvanceTime(deltaTime);
    ProcessAnimation();
    DoProcess();
    if (finished)
        Stop();
}

bool TAnimation::CanTick() const {
    const TComponentState &state = ComponentState();
    return !state.Contains(csDestroying) && !state.Contains(csDesigning);
}

void TAnimation::StopWhenParentHidden() {
    if (const auto *control = dynamic_cast<const IControl *>(Parent()); control && !control->GetVisible())
        Stop();
}

// Returns true as long as the tick is used up by the delay, including the one on which it runs
// out. Delay 0.5 with ticks of 0.3: the second leaves -0.1, which becomes 0, the first pose is
// applied, and the extra 0.1 is dropped.
bool TAnimation::WaitDelay(float deltaTime) {
    if (FDelay <= 0.0f || FDelayTime == 0.0f)
        return false;
    // A negative remaining delay never runs out.
    if (FDelayTime > 0.0f) {
        FDelayTime -= deltaTime;
        if (FDelayTime <= 0.0f) {
            FDelayTime = 0.0f;
            FTime = FInverse ? FDuration : 0.0f;
            FirstFrame();
            ProcessAnimation();
            DoProcess();
        }
    }
    return true;
}

// Returns true when the run is over. With a duration of 1, a time of 0.9 and a tick of 0.2, 1.1 is
// cut to 1. A loop then turns round or jumps to 0; a single auto-reversing run turns once, counted
// in FTickCount, and ends at the other side; otherwise it ends here.
bool TAnimation::AdvanceTime(float deltaTime) {
    FTime += FInverse ? -deltaTime : deltaTime;
    if (FTime >= FDuration) {
        FTime = FDuration;
        if (FLoop) {
            if (FAutoReverse)
                FInverse = true;
            else
                FTime = 0.0f;
        } else if (FAutoReverse && FTickCount == 0) {
            ++FTickCount;
            FInverse = true;
        } else {
            return true;
        }
    } else if (FTime <= 0.0f) {
        FTime = 0.0f;
        if (FLoop) {
            if (FAutoReverse)
                FInverse = false;
            else
                FTime = FDuration;
        } else if (FAutoReverse && FTickCount == 0) {
            ++FTickCount;
            FInverse = false;
        } else {
            return true;
        }
    }
    return false;
}

// Needs no case for Inverse, since FTime itself runs down from the duration. A zero duration gives
// 0, which also keeps the division from being reached.
float TAnimation::NormalizedTime() const {
    if (FDuration > 0.0f && FDelayTime <= 0.0f)
        return EaseProgress(FInterpolation, FAnimationType, FTime / FDuration);
    return 0.0f;
}

void TAnimation::DoProcess() {
    if (OnProcess)
        OnProcess(this);
}

void TAnimation::DoFinish() {
    if (OnFinish)
        OnFinish(this);
}

void TAnimation::PublishProperties(TPropertyPublisher<TAnimation> &p) {
    using A = TAnimation;
    static const TEnumInfo animationTypes{"TAnimationType", {"In", "Out", "InOut"}};
    static const TEnumInfo interpolations{"TInterpolationType",
                                          {"Linear", "Quadratic", "Cubic", "Quartic", "Quintic", "Sinusoidal",
                                           "Exponential", "Circular", "Elastic", "Back", "Bounce"}};
    p.Enumeration("AnimationType", animationTypes, &A::AnimationType, &A::SetAnimationType).SetDefault("In");
    p.Boolean("AutoReverse", &A::AutoReverse, &A::SetAutoReverse).SetDefault("False");
    p.Boolean("Enabled", &A::Enabled, &A::SetEnabled).SetDefault("False");
    p.Float("Delay", &A::Delay, &A::SetDelay).SetDefault("0");
    p.Float("Duration", &A::Duration, &A::SetDuration);
    p.Enumeration("Interpolation", interpolations, &A::Interpolation, &A::SetInterpolation).SetDefault("Linear");
    p.Boolean("Inverse", &A::Inverse, &A::SetInverse).SetDefault("False");
    p.Boolean("Loop", &A::Loop, &A::SetLoop).SetDefault("False");
    p.String("Trigger", &A::Trigger, &A::SetTrigger).SetDefault("");
    p.String("TriggerInverse", &A::TriggerInverse, &A::SetTriggerInverse).SetDefault("");
    p.String("StyleName", &A::StyleName, &A::SetStyleName).SetDefault("");
}

// ---- TCustomPropertyAnimation ----------------------------------------------------------------------------

TCustomPropertyAnimation::TCustomPropertyAnimation(TComponent *owner) : TAnimation(owner) {}

void TCustomPropertyAnimation::SetPropertyName(const std::string &value) {
    FPropertyName = value;
    ForgetInstance();
    FInstanceLost = false;
    FPath.clear();
}

void TCustomPropertyAnimation::ForgetInstance() noexcept {
    // The free-notification link stays: the component may be linked for other reasons (a subclass's
    // target), and a link to a live component is harmless.
    FInstance = nullptr;
    FRttiProperty = nullptr;
    FInstanceComponent = nullptr;
}

bool TCustomPropertyAnimation::FindProperty() {
    ForgetInstance();
    const std::size_t dot = FPropertyName.rfind('.');
    // The last segment only: "Fill.Color" leaves "Color". It is set even when the lookup below
    // fails.
    FPath = dot == std::string::npos ? FPropertyName : FPropertyName.substr(dot + 1);
    if (!Parent() || FPropertyName.empty())
        return false;
    const TPropertyTarget target = ResolvePropertyPath(Parent(), FPropertyName);
    if (!target)
        return false;
    FInstance = target.Instance;
    FRttiProperty = target.Property;
    FInstanceComponent = target.Component;
    if (FInstanceComponent)
        FInstanceComponent->FreeNotification(this);
    FInstanceLost = false;
    return true;
}

void TCustomPropertyAnimation::Start() {
    // Looked up before the base runs, which may apply the first pose at once. The result is
    // ignored, so the run starts even without a target.
    FindProperty();
    TAnimation::Start();
}

// The path is resolved from the parent, so a target found under the old one no longer holds; the
// next FindProperty looks again.
void TCustomPropertyAnimation::ParentChanged() {
    TAnimation::ParentChanged();
    ForgetInstance();
    FInstanceLost = false;
}

void TCustomPropertyAnimation::Notification(TComponent *component, TOperation operation) {
    TAnimation::Notification(component, operation);
    // Any removal counts, not only a free: the base drops the link on every opRemove, so a component that
    // only left its owner would be freed later without a word.
    if (operation == opRemove && component && component == FInstanceComponent) {
        ForgetInstance();
        // Tells a target that was removed from one never found; a new name, a new parent or a
        // successful lookup clears it.
        FInstanceLost = true;
    }
}

void TCustomPropertyAnimation::PublishProperties(TPropertyPublisher<TCustomPropertyAnimation> &p) {
    using A = TCustomPropertyAnimation;
    p.String("PropertyName", &A::PropertyName, &A::SetPropertyName).SetDefault("");
}

// ---- Keys ------------------------------------------------------------------------------------------------

void TKey::PublishProperties(TPropertyPublisher<TKey> &p) {
    p.Float("Key", &TKey::Key, &TKey::SetKey).SetDefault("0");
}

TKeys::TKeys(const TMetaClass &itemClass) : TCollection(itemClass) {
    if (!itemClass.InheritsFrom(TKey::StaticClass()))
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
}

// Needs keys in ascending order. With keys 0, 0.5 and 1, time 0.5 gives the pair 0 and 0.5, as the
// first match wins. A time outside the keys, or fewer than two keys, gives false and two nulls.
bool TKeys::FindKeys(float time, TKey *&key1, TKey *&key2) const {
    key1 = nullptr;
    key2 = nullptr;
    for (int i = 0; i + 1 < Count(); ++i) {
        TKey *a = Items(i);
        TKey *b = Items(i + 1);
        if (a->Key() <= time && time <= b->Key()) {
            key1 = a;
            key2 = b;
            return true;
        }
    }
    return false;
}

} // namespace fmx
