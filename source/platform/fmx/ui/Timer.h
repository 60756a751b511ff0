// TTimer and the loop clock: timers fire on the main thread when the application's loop (or a test) calls
// FireDueTimers; the clock is injectable, so tests advance time without sleeping.
#pragma once

#include "platform/fmx/core/Component.h"
#include "platform/fmx/math/UITypes.h"

#include <functional>

namespace fmx {

// Seconds on a monotonic scale. An empty function restores the steady clock; returns the previous one.
using TLoopClock = std::function<double()>;
TLoopClock SetLoopClock(TLoopClock clock);
double LoopClockNow();

// Fires every enabled timer whose interval has run out since it last fired (or was enabled); a timer that
// fell behind fires once and starts a new interval. Returns the number of timers fired.
int FireDueTimers();
// Seconds until the next timer is due (0 when one is due already), or a negative value without timers.
double SecondsToNextTimer();

class TTimer : public TComponent {
    VELMORA_CLASS(TTimer, TComponent, "fmx")

    explicit TTimer(TComponent *owner);
    ~TTimer() override;

    bool Enabled() const noexcept { return FEnabled; }
    // Enabling starts a new interval.
    void SetEnabled(bool value);
    // Milliseconds; 0 stops the timer from firing. Changing it starts a new interval.
    int Interval() const noexcept { return FInterval; }
    void SetInterval(int value);

    // Called on each expiry, on the main thread.
    TNotifyEvent OnTimer;

    static void PublishProperties(TPropertyPublisher<TTimer> &p);

private:
    friend int FireDueTimers();
    friend double SecondsToNextTimer();
    void Restart();
    bool Armed() const noexcept { return FEnabled && FInterval > 0 && OnTimer; }

    bool FEnabled = true;
    int FInterval = 1000;
    double FDue = 0.0;
    bool FFiring = false;
};

} // namespace fmx
