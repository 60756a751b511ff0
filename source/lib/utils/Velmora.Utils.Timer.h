// The render loop's clock: a thread that fires OnTimer every Interval milliseconds on the main thread and
// measures the ticks it delivers per second. Ticks are timed by busy-waiting with a yield, never by sleeping.
#pragma once

#include "platform/sys/Diagnostics.h"
#include "platform/sys/Threads.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velmora {

enum class TVelmoraTimerMode : uint8_t {
    Synchronized = 0, // the timer thread waits until the main thread has run the handler
    Enqueued = 1      // the tick is queued to the main thread and the timer goes on at once
};

class TVelmoraTimer;
using TVelmoraTimerEvent = std::function<void(TVelmoraTimer *sender)>;

class TVelmoraTimer : public sys::TThread {
public:
    // Suspended, at the higher priority, with an interval of 1000 ms.
    TVelmoraTimer();
    // Stops the thread and waits for it. On the main thread the wait runs the main-thread queue, so a
    // tick the thread is delivering cannot deadlock it; ticks not yet delivered are dropped. Not from
    // inside one of the timer's own ticks: Release is the way there.
    ~TVelmoraTimer() override;
    // Frees the timer, also from inside one of its own ticks (its handler frees what owns the timer): the
    // thread may be waiting for that tick, so the timer then only stops ticking and is freed once the tick
    // has returned and the thread has ended; nothing of it is touched before.
    static void Release(std::unique_ptr<TVelmoraTimer> timer) noexcept;

    TVelmoraTimerMode Mode() const { return FMode; }
    void SetMode(TVelmoraTimerMode value);
    int32_t Interval() const { return FInterval; }
    void SetInterval(int32_t value);
    TVelmoraTimerEvent OnTimer() const;
    void SetOnTimer(TVelmoraTimerEvent value);

    // Started and not suspended. Setting it resumes (or first starts) the thread, or suspends it.
    bool Active() const;
    void SetActive(bool value);
    // Ticks per second over the last finished one-second window that held a tick; 0 before the first.
    float FPS() const { return FLastFPS; }

protected:
    void Execute() override;

private:
    void Deliver();

    std::atomic<TVelmoraTimerMode> FMode{TVelmoraTimerMode::Synchronized};
    std::atomic<int32_t> FInterval{1000};
    sys::TStopwatch FCadencer;
    int64_t FFrameCount = 0;
    std::atomic<float> FLastFPS{0.0f};
    TVelmoraTimerEvent FOnTimer;
    // The object's monitor: the setters hold it, and the thread holds it while it copies the handler.
    mutable std::mutex FMonitor;
    // Set while the timer is being freed: ticks still in the main-thread queue then do nothing.
    std::atomic<bool> FClosing{false};
    // Cleared when the timer is freed; shared with every tick given to the main thread.
    std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
    // The ticks running on the main thread (a queued tick may run inside another's handler).
    int FTicking = 0;
    // Released from inside a tick: freed when the outermost tick returns, or, when the thread waits for
    // that tick, by the main thread once the thread has ended (FFreeWhenEnded).
    std::atomic<bool> FReleased{false};
    std::atomic<bool> FFreeWhenEnded{false};
    // The text of the last tick's failure (main thread in the synchronised mode); "" after a good tick.
    std::string FLastFailure;
};

} // namespace velmora
