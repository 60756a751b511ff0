// The render loop's clock.
#include "lib/utils/Velmora.Utils.Timer.h"

#include "platform/fmx/core/Log.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

namespace velmora {

namespace {
// The length of one FPS measurement window.
constexpr int64_t WindowMs = 1000;
constexpr int64_t TicksPerMs = sys::TStopwatch::Frequency / 1000;
} // namespace

TVelmoraTimer::TVelmoraTimer() {
    SetPriority(sys::tpHigher);
}

TVelmoraTimer::~TVelmoraTimer() {
    FClosing = true;
    *FAlive = false;
    // A suspended thread is released by Terminate; WaitFor pumps the main-thread queue on the main thread,
    // so a Synchronize call in flight completes (as a no-op, FClosing being set) instead of deadlocking.
    Terminate();
    WaitFor();
}

void TVelmoraTimer::Release(std::unique_ptr<TVelmoraTimer> timer) noexcept {
    if (!timer)
        return;
    if (timer->FTicking == 0) {
        timer.reset();
        return;
    }
    TVelmoraTimer *ticking = timer.release();
    ticking->FClosing = true;
    ticking->FReleased = true;
    ticking->Terminate();
}

void TVelmoraTimer::SetMode(TVelmoraTimerMode value) {
    std::lock_guard lock(FMonitor);
    FMode = value;
}

void TVelmoraTimer::SetInterval(int32_t value) {
    std::lock_guard lock(FMonitor);
    FInterval = value;
}

TVelmoraTimerEvent TVelmoraTimer::OnTimer() const {
    std::lock_guard lock(FMonitor);
    return FOnTimer;
}

void TVelmoraTimer::SetOnTimer(TVelmoraTimerEvent value) {
    std::lock_guard lock(FMonitor);
    FOnTimer = std::move(value);
}

bool TVelmoraTimer::Active() const {
    return Started() && !Suspended();
}

void TVelmoraTimer::SetActive(bool value) {
    std::lock_guard lock(FMonitor);
    if (value)
        Resume();
    else
        Suspend();
}

void TVelmoraTimer::Deliver() {
    TVelmoraTimerEvent handler;
    {
        // A copy, so that a handler replaced or cleared meanwhile is never read while it changes.
        std::lock_guard lock(FMonitor);
        handler = FOnTimer;
    }
    if (!handler)
        return;
    // Read once: a mode set meanwhile must not make a waited-for tick believe it was only queued.
    const bool waited = FMode == TVelmoraTimerMode::Synchronized;
    // Ticks already taken from the queue to run outlive a timer freed by one of them: they ask the flag,
    // which is not the timer's.
    auto tick = [this, handler = std::move(handler), waited, alive = FAlive] {
        if (!*alive || FClosing)
            return;
        // A tick that fails ends that tick only: the next one comes as always. The log names a failure
        // once, not on every tick that repeats it.
        std::string failure;
        ++FTicking;
        try {
            handler(this);
        } catch (const std::exception &e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown exception";
        }
        --FTicking;
        if (FReleased) {
            // The handler let go of the timer (see Release). A thread that waits for this tick cannot be
            // waited for here: it frees the timer through the main thread once it has ended.
            if (FTicking > 0)
                return;
            if (waited)
                FFreeWhenEnded = true;
            else
                delete this;
            return;
        }
        if (!failure.empty() && failure != FLastFailure)
            fmx::Log::d("<WARNING> timer tick failed: %s", failure);
        FLastFailure = std::move(failure);
    };
    if (waited)
        Synchronize(std::move(tick));
    else
        Queue(std::move(tick));
}

void TVelmoraTimer::Execute() {
    FFrameCount = 0;
    FCadencer.Start();
    int64_t windowStart = sys::TStopwatch::GetTimeStamp();
    while (!Terminated()) {
        // The interval runs from the moment the previous tick was counted, before its handler ran.
        if (FCadencer.ElapsedMilliseconds() >= FInterval) {
            ++FFrameCount;
            FCadencer.Restart();
            Deliver();
        }
        const int64_t now = sys::TStopwatch::GetTimeStamp();
        const int64_t windowMs = (now - windowStart) / TicksPerMs;
        if (windowMs >= WindowMs) {
            if (FFrameCount > 0)
                FLastFPS = static_cast<float>(static_cast<double>(FFrameCount) /
                                              (static_cast<double>(windowMs) / 1000.0));
            FFrameCount = 0;
            windowStart = now;
        }
        // Until the next tick is due the thread sleeps rather than spins: a waiting frame loop takes no
        // core. The last millisecond is yielded away, so ticks stay on time.
        const int64_t due = FInterval - FCadencer.ElapsedMilliseconds();
        if (due > 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(due - 1, 50)));
        else
            sys::TThread::Yield();
    }
    // Released from inside the tick this thread waited for: the main thread frees the timer, and waits
    // there for this thread to end.
    if (FFreeWhenEnded)
        sys::TThread::Queue(nullptr, [this] { delete this; });
}

} // namespace velmora
