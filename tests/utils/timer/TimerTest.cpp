// The frame timer: its defaults, ticks that reach the handler only on the main thread through the queue,
// the rate its interval allows, and freeing it in every state without a deadlock. No assertion depends on
// how fast the machine is: waits poll for an outcome, and bounds only hold in the direction load cannot
// break.
#include "lib/utils/Velmora.Utils.Timer.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace velmora;

namespace {

// Pumps the main-thread queue until `done` holds. The cap only keeps a broken timer from hanging the run.
template <class Pred> bool PumpUntil(Pred done) {
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > cap)
            return false;
        sys::CheckSynchronize(5);
    }
    return true;
}

struct Recorder {
    std::atomic<int> ticks{0};
    std::atomic<int> offMainThread{0};
    TVelmoraTimer *sender = nullptr;

    TVelmoraTimerEvent Handler() {
        return [this](TVelmoraTimer *s) {
            sender = s;
            if (!sys::TThread::IsMainThread())
                ++offMainThread;
            ++ticks;
        };
    }
};

} // namespace

TEST(Timer, DefaultsAndActivation) {
    TVelmoraTimer timer;
    EXPECT_EQ(timer.Interval(), 1000);
    EXPECT_EQ(timer.Mode(), TVelmoraTimerMode::Synchronized);
    EXPECT_FALSE(timer.Active());
    EXPECT_EQ(timer.FPS(), 0.0f);
    EXPECT_EQ(timer.Priority(), sys::tpHigher);
    EXPECT_FALSE(timer.OnTimer());

    timer.SetInterval(40);
    timer.SetMode(TVelmoraTimerMode::Enqueued);
    EXPECT_EQ(timer.Interval(), 40);
    EXPECT_EQ(timer.Mode(), TVelmoraTimerMode::Enqueued);
    timer.SetActive(true);
    EXPECT_TRUE(timer.Active());
    timer.SetActive(false);
    EXPECT_FALSE(timer.Active());
    timer.SetActive(true);
    EXPECT_TRUE(timer.Active());
}

TEST(Timer, TicksReachTheHandlerOnTheMainThreadOnly) {
    for (TVelmoraTimerMode mode : {TVelmoraTimerMode::Synchronized, TVelmoraTimerMode::Enqueued}) {
        Recorder rec;
        auto timer = std::make_unique<TVelmoraTimer>();
        timer->SetInterval(2);
        timer->SetMode(mode);
        timer->SetOnTimer(rec.Handler());
        timer->SetActive(true);
        // Nothing runs the handler until the main thread pumps its queue.
        sys::Sleep(30);
        EXPECT_EQ(rec.ticks, 0);
        EXPECT_TRUE(PumpUntil([&] { return rec.ticks >= 3; })) << "mode " << int(mode);
        EXPECT_EQ(rec.offMainThread, 0);
        EXPECT_EQ(rec.sender, timer.get());
        timer.reset();
        EXPECT_FALSE(timer);
    }
}

TEST(Timer, RateFollowsTheInterval) {
    // Ticks are at least Interval ms apart, so a window of W >= 1000 ms holds at most W / Interval + 1 of
    // them: FPS never exceeds 1000 / Interval + 1. A slow machine only lowers it.
    for (int interval : {16, 100}) {
        Recorder rec;
        TVelmoraTimer timer;
        timer.SetInterval(interval);
        timer.SetMode(TVelmoraTimerMode::Enqueued);
        timer.SetOnTimer(rec.Handler());
        timer.SetActive(true);
        ASSERT_TRUE(PumpUntil([&] { return timer.FPS() > 0.0f; }));
        EXPECT_LE(timer.FPS(), 1000.0f / interval + 1.0f) << "interval " << interval;
        EXPECT_GT(rec.ticks, 0);
    }
}

TEST(Timer, WithoutAHandlerTicksAreStillCounted) {
    TVelmoraTimer timer;
    timer.SetInterval(50);
    timer.SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return timer.FPS() > 0.0f; }));
    EXPECT_LE(timer.FPS(), 21.0f);
    // Clearing the handler while the timer runs is safe.
    Recorder rec;
    timer.SetOnTimer(rec.Handler());
    ASSERT_TRUE(PumpUntil([&] { return rec.ticks >= 1; }));
    timer.SetOnTimer(nullptr);
    sys::CheckSynchronize(20);
}

TEST(Timer, FreeingNeverDeadlocksAndRunsNoLateTicks) {
    { TVelmoraTimer neverStarted; }
    {
        TVelmoraTimer suspended;
        suspended.SetInterval(1);
        suspended.SetActive(true);
        suspended.SetActive(false);
    }
    for (TVelmoraTimerMode mode : {TVelmoraTimerMode::Synchronized, TVelmoraTimerMode::Enqueued}) {
        Recorder rec;
        {
            TVelmoraTimer timer;
            timer.SetInterval(1);
            timer.SetMode(mode);
            timer.SetOnTimer(rec.Handler());
            timer.SetActive(true);
            // A synchronised tick is now waiting for the main thread (or ticks are queued for it); freeing
            // the timer here must return, and no handler may run for a timer that is going away.
            sys::Sleep(30);
        }
        EXPECT_EQ(rec.ticks, 0) << "mode " << int(mode);
        sys::CheckSynchronize(10);
        EXPECT_EQ(rec.ticks, 0) << "mode " << int(mode);
    }
}

TEST(Timer, AFailingTickEndsOnlyThatTick) {
    // A handler that throws (a frame whose drawing failed) must not end the timer's thread: the ticks after
    // it come as before, in both modes, and the failure is logged once, not on every tick.
    for (TVelmoraTimerMode mode : {TVelmoraTimerMode::Synchronized, TVelmoraTimerMode::Enqueued}) {
        std::atomic<int> ticks{0};
        fmx::LogCapture log;
        TVelmoraTimer timer;
        timer.SetInterval(2);
        timer.SetMode(mode);
        timer.SetOnTimer([&](TVelmoraTimer *) {
            ++ticks;
            throw sys::Exception("frame failed");
        });
        timer.SetActive(true);
        EXPECT_TRUE(PumpUntil([&] { return ticks >= 5; })) << "mode " << int(mode);
        EXPECT_FALSE(timer.Finished()) << "mode " << int(mode);
        int failures = 0;
        for (const std::string &line : log.Lines())
            failures += line.find("frame failed") != std::string::npos;
        EXPECT_EQ(failures, 1) << "mode " << int(mode);
    }
}

TEST(Timer, ATimerLetGoOfFromOneOfItsQueuedTicksRunsNoneOfTheTicksQueuedBehindIt) {
    // Ticks pile up in the queue while the main thread is busy (a frame longer than the interval); the
    // first one's handler lets go of the timer. The ticks behind it, already taken out of the queue to run
    // in the same turn, outlive the timer and must not touch it.
    auto owned = std::make_unique<TVelmoraTimer>();
    TVelmoraTimer *timer = owned.get();
    int ticks = 0;
    timer->SetInterval(1);
    timer->SetMode(TVelmoraTimerMode::Enqueued);
    timer->SetOnTimer([&](TVelmoraTimer *) {
        ++ticks;
        if (owned)
            TVelmoraTimer::Release(std::move(owned));
    });
    timer->SetActive(true);
    sys::Sleep(50); // the main thread busy: ticks queue up
    sys::CheckSynchronize(0);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(owned, nullptr);
    sys::CheckSynchronize(10);
    EXPECT_EQ(ticks, 1);
}
