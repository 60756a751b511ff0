// Threads: the main-thread queue (Synchronize waits, Queue does not, the pump keeps order and passes
// errors on), WaitFor that pumps so a synchronising thread cannot deadlock it, cooperative suspension,
// pool tasks, re-entrant locks and counters, and the stopwatch.
#include "platform/sys/Threads.h"
#include "platform/sys/Diagnostics.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/SyncObjs.h"

#include <gtest/gtest.h>

#include <vector>

using namespace sys;

namespace {

// The worker cannot finish until its synchronised procedure has run, and only the main thread may
// run it. WaitFor therefore has to run queued procedures while it waits, or both threads would
// block forever. Because Synchronize returns only after the procedure has set 42, the worker's own
// increment always follows it and gives 43.
TEST(MainThreadQueue, SynchronizeRunsOnTheMainThreadWhileItWaitsFor) {
    ASSERT_TRUE(TThread::IsMainThread());
    std::thread::id ranOn;
    int result = 0;
    auto worker = TThread::CreateAnonymousThread([&] {
        // Blocks until the main thread runs it: the main thread is inside WaitFor by then.
        TThread::Synchronize(nullptr, [&] {
            ranOn = std::this_thread::get_id();
            result = 42;
        });
        result += 1;
    });
    worker->Start();
    worker->WaitFor();
    EXPECT_EQ(ranOn, TThread::MainThreadID());
    EXPECT_EQ(result, 43);
    // False means the pump found nothing to run, since WaitFor has already taken the procedure off
    // the queue.
    EXPECT_FALSE(CheckSynchronize());
}

TEST(MainThreadQueue, QueueKeepsOrderAndErrorsReachTheRightThread) {
    std::vector<int> order;
    std::string workerSaw;
    auto worker = TThread::CreateAnonymousThread([&] {
        // Queue returns without waiting, so all fifty entries are normally queued before the
        // Synchronize below. That call goes through the same queue, and WaitFor drains both in
        // order.
        for (int i = 0; i < 50; ++i)
            TThread::Queue(nullptr, [&order, i] { order.push_back(i); });
        try {
            // The exception is thrown on the main thread but carried back and raised in the
            // worker, so WaitFor on the main thread does not see it.
            TThread::Synchronize(nullptr, [] { throw EConvertError("bad value"); });
        } catch (const EConvertError &e) {
            workerSaw = e.what();
        }
    });
    worker->Start();
    worker->WaitFor();
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(workerSaw, "bad value");

    // On the main thread Queue runs at once.
    bool ran = false;
    TThread::Queue(nullptr, [&] { ran = true; });
    EXPECT_TRUE(ran);

    // A queued error comes out of the pump; what was queued after it runs at the next pump.
    order.clear();
    auto second = TThread::CreateAnonymousThread([&] {
        TThread::Queue(nullptr, [] { throw EAbort("stop"); });
        TThread::Queue(nullptr, [&] { order.push_back(7); });
    });
    second->Start();
    // This waits by yielding instead of calling WaitFor, because WaitFor would pump the queue.
    // Both procedures must still be pending when CheckSynchronize is called below.
    while (second->Started() && !second->Finished())
        std::this_thread::yield();
    EXPECT_THROW(CheckSynchronize(), EAbort);
    EXPECT_TRUE(order.empty());
    // The pump that threw stopped at the failing entry and kept the rest. This second call finds
    // the push of 7 and returns true because it ran something.
    EXPECT_TRUE(CheckSynchronize());
    EXPECT_EQ(order, std::vector<int>{7});
    second->WaitFor();

    std::string offMain;
    // Only the main thread may pump. The error is caught inside the thread and passed out as text,
    // so the check itself runs on the main thread after WaitFor.
    auto third = TThread::CreateAnonymousThread([&] {
        try {
            CheckSynchronize();
        } catch (const EInvalidOperation &) {
            offMain = "raised";
        }
    });
    third->Start();
    third->WaitFor();
    EXPECT_EQ(offMain, "raised");
}

class CountingThread : public TThread {
public:
    // The thread must have ended before Count and Delivered are destroyed, because Execute uses
    // both. A base class destructor would run too late for that, so the derived one stops and
    // waits here. It also works when a test has already waited for the thread.
    ~CountingThread() override {
        Terminate();
        WaitFor();
    }
    // Atomic because the tests read it on the main thread while Execute increments it.
    std::atomic<int64_t> Count{0};

protected:
    // Each round adds one to Count and queues exactly one increment of Delivered, so the two agree
    // once the thread has ended and the queue is drained. The return value is set only after the
    // loop ends normally.
    void Execute() override {
        while (!Terminated()) {
            ++Count;
            Queue([this] { ++Delivered; });
            TThread::Yield();
        }
        SetReturnValue(5);
    }

public:
    // A plain int is enough, as only the queued procedures change it and they run on the main
    // thread.
    int Delivered = 0;
};

TEST(Thread, SuspendsCooperativelyAndTerminates) {
    CountingThread t;
    EXPECT_TRUE(t.Suspended());
    EXPECT_FALSE(t.Started());
    t.SetPriority(tpHigher); // may be refused without the right to raise priority; never an error
    t.Resume();
    EXPECT_FALSE(t.Suspended());
    while (t.Count < 100)
        std::this_thread::yield();

    t.Suspend();
    // Suspension is cooperative, so the thread may complete a little more work after Suspend
    // returns. The pause lets it settle before the count is sampled; the second sleep then shows
    // that the count stands still.
    TThread::Sleep(20);
    const int64_t paused = t.Count;
    TThread::Sleep(30);
    EXPECT_EQ(t.Count, paused) << "a suspended thread made progress";
    t.Resume();
    // Counting from the sampled value proves new progress: if paused is 5000, the loop ends only
    // at 5100.
    while (t.Count < paused + 100)
        std::this_thread::yield();

    t.Suspend();
    t.Terminate(); // releases the suspended thread so it can end
    // The 5 shows that the thread left its loop and reached SetReturnValue, although it was
    // suspended when Terminate was called.
    EXPECT_EQ(t.WaitFor(), 5);
    EXPECT_TRUE(t.Finished());
    // The requested priority is read back even if the system refused to apply it.
    EXPECT_EQ(t.Priority(), tpHigher);
    // A thread object runs once; starting it again after it has finished raises.
    EXPECT_THROW(t.Start(), EInvalidOperation);

    // Suspended before it ever started: the resume that starts it also lets it run.
    CountingThread late;
    late.Suspend();
    late.Resume();
    EXPECT_FALSE(late.Suspended());
    while (late.Count < 100)
        std::this_thread::yield();
    late.Terminate();
    late.WaitFor();
}

TEST(Thread, DestructionDropsItsQueuedProceduresAndKeepsTheFatalError) {
    int delivered = 0;
    {
        CountingThread t;
        t.Start();
        while (t.Count < 10)
            std::this_thread::yield();
        t.Terminate();
        t.WaitFor();
        CheckSynchronize(); // what the thread queued just before it ended
        delivered = t.Delivered;
        // With 12 completed rounds, Count is 12 and twelve procedures were queued. WaitFor and the
        // extra pump must together have delivered all twelve.
        EXPECT_EQ(delivered, t.Count);
    }

    // Execute leaves one procedure in the queue and then ends with an exception, which the thread
    // object stores in FatalException.
    class Failing : public TThread {
    protected:
        void Execute() override {
            Queue([] { FAIL() << "ran after its thread was destroyed"; });
            throw EConvertError("broken");
        }
    };
    {
        Failing f;
        f.Start();
        // Yielding does not pump, so the queued procedure is still pending when f is destroyed.
        // WaitFor here would run it and trigger its FAIL.
        while (!f.Finished())
            std::this_thread::yield();
        // An assertion, because rethrowing a null exception pointer on the next line would be
        // undefined.
        ASSERT_TRUE(f.FatalException());
        EXPECT_THROW(std::rethrow_exception(f.FatalException()), EConvertError);
    }
    EXPECT_FALSE(CheckSynchronize()) << "the destroyed thread's queued procedure is gone";
}

TEST(Task, RunsOnThePoolAndWaitRaisesItsError) {
    std::atomic<int> sum{0};
    std::vector<std::shared_ptr<ITask>> tasks;
    // Each task captures its own copy of i, while the shared sum is atomic because tasks may run
    // at the same time. The total is 20 * 21 / 2 = 210.
    for (int i = 1; i <= 20; ++i)
        tasks.push_back(TTask::Run([&sum, i] { sum += i; }));
    for (auto &t : tasks)
        t->Wait();
    EXPECT_EQ(sum, 210);
    EXPECT_EQ(tasks[0]->Status(), TTaskStatus::Completed);

    // A task that synchronises while the main thread waits for it.
    std::thread::id ranOn;
    auto synced = TTask::Run([&] {
        // The delay gives the main thread time to enter Wait, so that Wait has to run the
        // synchronised procedure itself.
        TThread::Sleep(10);
        TThread::Synchronize(nullptr, [&] { ranOn = std::this_thread::get_id(); });
    });
    synced->Wait();
    EXPECT_EQ(ranOn, TThread::MainThreadID());

    auto failing = TTask::Run([] { throw EAbort("task failed"); });
    // The task's error surfaces at Wait, not at Run, and the status then records it.
    EXPECT_THROW(failing->Wait(), EAbort);
    EXPECT_EQ(failing->Status(), TTaskStatus::Exception);

    std::atomic<bool> release{false};
    auto slow = TTask::Run([&] {
        while (!release)
            TThread::Yield();
    });
    // A wait that times out returns false and leaves the task running. The flag must then be set,
    // or the task would loop forever on locals of this test.
    EXPECT_FALSE(slow->Wait(10));
    release = true;
    EXPECT_TRUE(slow->Wait(10000));
}

TEST(Locks, ReentrantAndExclusive) {
    TMonitor monitor;
    {
        TLockGuard outer(monitor);
        TLockGuard inner(monitor); // the holder may enter again
        bool otherGotIn = true;
        // The attempt needs another thread, since the holder itself could enter again. Joining at
        // once makes the result readable on the next line.
        std::thread([&] { otherGotIn = monitor.TryEnter(); }).join();
        EXPECT_FALSE(otherGotIn);
    }
    EXPECT_TRUE(monitor.TryEnter());
    monitor.Exit();

    // An exception leaves the guarded scope with the lock released.
    try {
        TLockGuard guard(monitor);
        // Unwinding destroys the guard before the handler is entered, which releases the monitor.
        throw EAbort("");
    } catch (const EAbort &) {
    }
    bool free = false;
    std::thread([&] {
        free = monitor.TryEnter();
        if (free)
            monitor.Exit();
    }).join();
    EXPECT_TRUE(free);

    // Plain integers shared by four threads, so a lost update would show: 4 * 10000 gives 40000,
    // and steps of 3 give 120000.
    int counter = 0;
    int64_t big = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                TInterlocked::Increment(counter);
                TInterlocked::Add<int64_t>(big, 3);
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
    EXPECT_EQ(big, 120000);
    EXPECT_EQ(TInterlocked::Decrement(counter), 39999);
    EXPECT_EQ(TInterlocked::Increment(counter), 40000);
    // Increment and Decrement return the new value, CompareExchange and Exchange the old one. Here
    // 1 would be stored only if counter were 5. It is 40000, so nothing changes, which the
    // Exchange on the next line confirms by returning 40000 again.
    EXPECT_EQ(TInterlocked::CompareExchange(counter, 1, 5), 40000);
    EXPECT_EQ(TInterlocked::Exchange(counter, 1), 40000);
    EXPECT_EQ(counter, 1);
}

TEST(Stopwatch, MeasuresMonotonicTime) {
    TStopwatch watch = TStopwatch::Create();
    EXPECT_FALSE(watch.IsRunning());
    EXPECT_EQ(watch.ElapsedTicks(), 0);
    watch.Start();
    Sleep(20);
    watch.Stop();
    const int64_t ticks = watch.ElapsedTicks();
    EXPECT_GE(watch.ElapsedMilliseconds(), 20);
    // Milliseconds are whole ones, cut off by integer division: with 10000 ticks to the
    // millisecond, 204999 ticks read as 20.
    EXPECT_EQ(watch.ElapsedMilliseconds(), ticks / (TStopwatch::Frequency / 1000));
    Sleep(5);
    EXPECT_EQ(watch.ElapsedTicks(), ticks) << "a stopped watch stands still";
    watch.Reset();
    EXPECT_EQ(watch.ElapsedTicks(), 0);
    const int64_t a = TStopwatch::GetTimeStamp();
    // Two stamps taken close together may be equal, so only going backwards counts as an error.
    EXPECT_LE(a, TStopwatch::GetTimeStamp());
}

} // namespace
