// A stopwatch on the monotonic clock: elapsed milliseconds and ticks of 100 ns, never affected by changes
// of the wall-clock time.
#pragma once

#include <chrono>
#include <cstdint>

namespace sys {

class TStopwatch {
public:
    // Ticks per second of ElapsedTicks and GetTimeStamp.
    static constexpr int64_t Frequency = 10000000;

    static TStopwatch Create() { return TStopwatch(); }
    static TStopwatch StartNew() {
        TStopwatch watch;
        watch.Start();
        return watch;
    }
    // The monotonic clock now, in ticks.
    static int64_t GetTimeStamp() { return ToTicks(Clock::now().time_since_epoch()); }

    void Start() {
        if (!FRunning) {
            FStart = Clock::now();
            FRunning = true;
        }
    }
    void Stop() {
        if (FRunning) {
            FElapsed += Clock::now() - FStart;
            FRunning = false;
        }
    }
    void Reset() {
        FElapsed = {};
        FRunning = false;
    }
    void Restart() {
        Reset();
        Start();
    }
    bool IsRunning() const { return FRunning; }

    int64_t ElapsedTicks() const { return ToTicks(Elapsed()); }
    int64_t ElapsedMilliseconds() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Elapsed()).count();
    }

private:
    using Clock = std::chrono::steady_clock;

    Clock::duration Elapsed() const { return FRunning ? FElapsed + (Clock::now() - FStart) : FElapsed; }
    static int64_t ToTicks(Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, Frequency>>>(d)
            .count();
    }

    Clock::time_point FStart{};
    Clock::duration FElapsed{};
    bool FRunning = false;
};

} // namespace sys
