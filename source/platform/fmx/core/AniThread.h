// The process-wide timer that ticks every property animation. It exists only once something created it;
// work that poses animations itself (baking) pauses it so the timer cannot move them in between.
#pragma once

#include <atomic>

namespace fmx {

class TAniThread {
public:
    bool Enabled() const noexcept { return FEnabled.load(); }
    void SetEnabled(bool value) noexcept { FEnabled.store(value); }

private:
    std::atomic<bool> FEnabled{true};
};

struct TAnimationTimer {
    // The timer, or null when none was created.
    static TAniThread *AniThread() noexcept;
    // Creates the timer (enabled) unless it exists.
    static TAniThread &Create();
    static void Destroy() noexcept;
};

} // namespace fmx
