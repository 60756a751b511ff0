#include "platform/fmx/ui/Timer.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace fmx {

namespace {

TLoopClock &Clock() {
    static TLoopClock clock;
    return clock;
}

// Timers live on the main thread, so the list needs no lock.
std::vector<TTimer *> &Timers() {
    static std::vector<TTimer *> timers;
    return timers;
}

bool Registered(TTimer *timer) {
    const auto &t = Timers();
    return std::find(t.begin(), t.end(), timer) != t.end();
}

} // namespace

TLoopClock SetLoopClock(TLoopClock clock) {
    TLoopClock previous = std::move(Clock());
    Clock() = std::move(clock);
    return previous;
}

double LoopClockNow() {
    if (Clock())
        return Clock()();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

TTimer::TTimer(TComponent *owner) : TComponent(owner) {
    Timers().push_back(this);
    Restart();
}

TTimer::~TTimer() {
    std::erase(Timers(), this);
}

void TTimer::PublishProperties(TPropertyPublisher<TTimer> &p) {
    p.Boolean("Enabled", &TTimer::Enabled, &TTimer::SetEnabled);
    p.Integer("Interval", &TTimer::Interval, &TTimer::SetInterval);
}

void TTimer::Restart() {
    FDue = LoopClockNow() + FInterval / 1000.0;
}

void TTimer::SetEnabled(bool value) {
    if (FEnabled == value)
        return;
    FEnabled = value;
    if (value)
        Restart();
}

void TTimer::SetInterval(int value) {
    if (value < 0)
        value = 0;
    if (FInterval == value)
        return;
    FInterval = value;
    Restart();
}

int FireDueTimers() {
    int fired = 0;
    // A handler may free timers or create new ones: work on a copy and skip the ones that are gone.
    const std::vector<TTimer *> snapshot = Timers();
    for (TTimer *timer : snapshot) {
        if (!Registered(timer) || !timer->Armed() || timer->FFiring)
            continue;
        const double now = LoopClockNow();
        if (now < timer->FDue)
            continue;
        timer->FDue = now + timer->FInterval / 1000.0;
        ++fired;
        // The handler may run a nested loop; the flag keeps this timer from firing inside itself.
        timer->FFiring = true;
        try {
            timer->OnTimer(timer);
        } catch (...) {
            if (Registered(timer))
                timer->FFiring = false;
            throw;
        }
        if (Registered(timer))
            timer->FFiring = false;
    }
    return fired;
}

double SecondsToNextTimer() {
    double next = -1.0;
    const double now = LoopClockNow();
    for (TTimer *timer : Timers()) {
        if (!timer->Armed() || timer->FFiring)
            continue;
        const double wait = std::max(0.0, timer->FDue - now);
        if (next < 0.0 || wait < next)
            next = wait;
    }
    return next;
}

} // namespace fmx
