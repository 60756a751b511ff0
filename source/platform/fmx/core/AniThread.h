// The process-wide timer that ticks every property animation. It exists only once something created it;
// work that poses animations itself (baking) pauses it so the timer cannot move them in between.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

namespace fmx {

class TAnimation;

// The clock of the animation timer, in seconds from any fixed point. Tests put a clock of their own in.
using TAniTickSource = std::function<double()>;

class TAniThread {
public:
    // Time starts at the clock's current tick, so the first step measures from the timer's creation.
    TAniThread();

    bool Enabled() const noexcept { return FEnabled.load(); }
    void SetEnabled(bool value) noexcept { FEnabled.store(value); }

    // The running animations in the order they started; a step walks them from the last one down.
    const std::vector<TAnimation *> &Animations() const noexcept { return FAnimations; }
    // Appends the animation unless it is listed already.
    void AddAnimation(TAnimation *animation);
    // Takes the animation out; the others keep their order.
    void RemoveAnimation(TAnimation *animation) noexcept;

    // The tick of the last step and the time since the step before it, in seconds.
    double Time() const noexcept { return FTime; }
    void SetTime(double value) noexcept { FTime = value; }
    double DeltaTime() const noexcept { return FDeltaTime; }
    void SetDeltaTime(double value) noexcept { FDeltaTime = value; }

    // The timer service's current tick, in seconds.
    double GetTick() const;

private:
    std::atomic<bool> FEnabled{true};
    std::vector<TAnimation *> FAnimations;
    double FTime = 0.0;
    double FDeltaTime = 0.0;
};

struct TAnimationTimer {
    // The timer, or null when none was created.
    static TAniThread *AniThread() noexcept;
    // Creates the timer (enabled) unless it exists.
    static TAniThread &Create();
    static void Destroy() noexcept;

    // Replaces the clock of every timer (an empty one restores the steady system clock); returns the
    // previous one.
    static TAniTickSource SetTickSource(TAniTickSource source);
    // The current tick of the clock in use, in seconds.
    static double GetTick();
};

} // namespace fmx
