// Animations of the UI framework: a time that runs from 0 to Duration (or back) on the animation timer, with
// delay, loop and auto-reverse, shaped into a normalised time by an easing curve; property animations that
// reach their value through a dotted property path; and timed keys.
#pragma once

#include "platform/fmx/core/Collection.h"
#include "platform/fmx/core/FmxObject.h"
#include "platform/fmx/math/Types3D.h"

#include <cstdint>
#include <functional>
#include <string>

namespace fmx {

class TPropertyInfo;

// Which end of the easing curve is eased: the start (In), the end (Out) or both (InOut).
enum class TAnimationType : uint8_t { In = 0, Out = 1, InOut = 2 };

// The eased progress for a linear progress x in [0, 1]; 0 and 1 map to themselves.
float EaseProgress(TInterpolationType interpolation, TAnimationType type, float x);

class TAnimation : public TFmxObject {
    VELMORA_CLASS(TAnimation, TFmxObject, "FMX.Ani")

    using TNotifyEvent = std::function<void(TComponent *sender)>;

    explicit TAnimation(TComponent *owner);
    // Leaves the timer's list, so the timer never steps a freed animation.
    ~TAnimation() override;
    void BeforeDestruction() override;

    float Duration() const noexcept { return FDuration; }
    void SetDuration(float value) noexcept { FDuration = value; }
    float Delay() const noexcept { return FDelay; }
    void SetDelay(float value) noexcept { FDelay = value; }
    // The part of the delay still to wait, in seconds.
    float DelayTime() const noexcept { return FDelayTime; }
    void SetDelayTime(float value) noexcept { FDelayTime = value; }
    // The current time, from 0 to Duration.
    float CurrentTime() const noexcept { return FTime; }
    void SetCurrentTime(float value) noexcept { FTime = value; }
    // The turns an auto-reversing animation without loop has made.
    int TickCount() const noexcept { return FTickCount; }
    void SetTickCount(int value) noexcept { FTickCount = value; }
    bool Inverse() const noexcept { return FInverse; }
    void SetInverse(bool value) noexcept { FInverse = value; }
    bool Loop() const noexcept { return FLoop; }
    void SetLoop(bool value) noexcept { FLoop = value; }
    bool AutoReverse() const noexcept { return FAutoReverse; }
    void SetAutoReverse(bool value) noexcept { FAutoReverse = value; }
    bool Enabled() const noexcept { return FEnabled; }
    // Starts or stops the animation, unless it is being read from a stream (Loaded starts it) or designed.
    void SetEnabled(bool value);
    bool Running() const noexcept { return FRunning; }
    bool Pause() const noexcept { return FPause; }
    void SetPause(bool value) noexcept { FPause = value; }
    TInterpolationType Interpolation() const noexcept { return FInterpolation; }
    void SetInterpolation(TInterpolationType value) noexcept { FInterpolation = value; }
    TAnimationType AnimationType() const noexcept { return FAnimationType; }
    void SetAnimationType(TAnimationType value) noexcept { FAnimationType = value; }
    // Kept for the property editor and streams; nothing here fires on them.
    const std::string &Trigger() const noexcept { return FTrigger; }
    void SetTrigger(const std::string &value) { FTrigger = value; }
    const std::string &TriggerInverse() const noexcept { return FTriggerInverse; }
    void SetTriggerInverse(const std::string &value) { FTriggerInverse = value; }
    // A style name of "caret" makes the timer step the animation only every twelfth time.
    const std::string &StyleName() const noexcept { return FStyleName; }
    void SetStyleName(const std::string &value) { FStyleName = value; }

    TNotifyEvent OnProcess;
    TNotifyEvent OnFinish;

    // From the start (the end when Inverse), waiting Delay first; without delay the first frame is posed
    // at once. The animation joins the timer's list (the timer is created when there is none).
    virtual void Start();
    // Leaves the timer's list; the animated value stays where the last step put it. OnFinish follows.
    // Nothing for an animation that is not running.
    virtual void Stop();
    // One step of `deltaTime` seconds (`time` is the timer's clock). An animation on a control that is not
    // on show is stopped; a paused or stopped one does nothing. A finished animation without Loop stops.
    virtual void ProcessTick(float time, float deltaTime);
    // CurrentTime / Duration, eased; 0 while Duration <= 0 or a delay is still pending.
    float NormalizedTime() const;

    void Loaded() override;

    static void PublishProperties(TPropertyPublisher<TAnimation> &p);

protected:
    // Runs when the animation starts over, before its first frame is posed.
    virtual void FirstFrame() {}
    // Poses the animated value for the current time.
    virtual void ProcessAnimation() {}
    virtual void DoProcess();
    virtual void DoFinish();

    // The steps of a tick, for animations that are stepped in ways of their own. Not while the animation is
    // being destroyed or designed.
    bool CanTick() const;
    void StopWhenParentHidden();
    // True while a delay is pending (this tick then only counts it down); the tick that ends it poses the
    // first frame.
    bool WaitDelay(float deltaTime);
    // Moves the time on by deltaTime (back with Inverse), looping and turning at the ends; true when an
    // animation without loop has come to its end.
    bool AdvanceTime(float deltaTime);

    float FDuration = 0.2f;
    float FDelay = 0.0f;
    float FDelayTime = 0.0f;
    float FTime = 0.0f;
    int FTickCount = 0;
    bool FInverse = false;
    bool FSavedInverse = false;
    bool FLoop = false;
    bool FAutoReverse = false;
    bool FEnabled = false;
    bool FRunning = false;
    bool FPause = false;
    TInterpolationType FInterpolation = TInterpolationType::Linear;
    TAnimationType FAnimationType = TAnimationType::In;
    std::string FTrigger;
    std::string FTriggerInverse;
    std::string FStyleName;

private:
    void LeaveTimer() noexcept;
};

// An animation of one published property of its parent, named by a dotted path ("Position.Point").
class TCustomPropertyAnimation : public TAnimation {
    VELMORA_CLASS(TCustomPropertyAnimation, TAnimation, "FMX.Ani")

    explicit TCustomPropertyAnimation(TComponent *owner);

    const std::string &PropertyName() const noexcept { return FPropertyName; }
    // Forgets what was resolved for the previous name.
    void SetPropertyName(const std::string &value);

    // Resolves PropertyName against the parent: Instance() and RttiProperty() are then the object and the
    // property the path ends at, Path() the last segment of the name. False (and both null) when there is
    // no parent or the path leads nowhere. When the instance lives in another component than the parent
    // (a child on the path), freeing that component drops both, and InstanceLost() tells so until the
    // path is resolved again.
    bool FindProperty();
    TPersistent *Instance() const noexcept { return FInstance; }
    const TPropertyInfo *RttiProperty() const noexcept { return FRttiProperty; }
    const std::string &Path() const noexcept { return FPath; }
    bool InstanceLost() const noexcept { return FInstanceLost; }

    // Resolves the property, then starts.
    void Start() override;

    static void PublishProperties(TPropertyPublisher<TCustomPropertyAnimation> &p);

protected:
    // What was resolved belonged to the old parent.
    void ParentChanged() override;
    // The component the instance lives in goes: the instance goes with it.
    void Notification(TComponent *component, TOperation operation) override;

    std::string FPropertyName;
    TPersistent *FInstance = nullptr;
    const TPropertyInfo *FRttiProperty = nullptr;
    std::string FPath;

private:
    void ForgetInstance() noexcept;

    // The component FInstance lives in when it is not the parent; null otherwise.
    TComponent *FInstanceComponent = nullptr;
    bool FInstanceLost = false;
};

// A point in an animation's time; key classes add the values.
class TKey : public TCollectionItem {
    VELMORA_CLASS(TKey, TCollectionItem, "FMX.Ani")

    explicit TKey(TCollection *collection) : TCollectionItem(collection) {}

    float Key() const noexcept { return FKey; }
    void SetKey(float value) noexcept { FKey = value; }

    static void PublishProperties(TPropertyPublisher<TKey> &p);

private:
    float FKey = 0.0f;
};

class TKeys : public TCollection {
    VELMORA_CLASS(TKeys, TCollection, "FMX.Ani")

    // The item class must derive from TKey.
    explicit TKeys(const TMetaClass &itemClass);

    TKey *Items(int index) const { return static_cast<TKey *>(TCollection::Items(index)); }
    TKey *Add() { return static_cast<TKey *>(TCollection::Add()); }

    // The first pair of neighbouring keys (in collection order) with key1 <= time <= key2; false with
    // fewer than two keys or when no pair holds the time.
    bool FindKeys(float time, TKey *&key1, TKey *&key2) const;
};

} // namespace fmx
