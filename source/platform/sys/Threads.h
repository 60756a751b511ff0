// Threads and the main-thread queue: work from other threads reaches the main thread through Synchronize
// (waits) and Queue (does not), which the event loop or a test pumps with CheckSynchronize.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace sys {

using TThreadProcedure = std::function<void()>;

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Runs what other threads queued for the main thread, in order; waits up to timeoutMs for work when there
// is none. Returns true when something ran. An exception from a queued procedure passes on (the rest stay
// queued); one from a synchronised procedure goes back to the thread that waits for it. Main thread only.
bool CheckSynchronize(int timeoutMs = 0);
// Called (on the queuing thread) whenever work is queued, so an event loop can wake up and pump.
void SetWakeMainThread(std::function<void()> wake);
void Sleep(int milliseconds);

class TThread {
public:
    // Created suspended: Start() runs Execute on a new thread.
    TThread();
    // Terminates and waits for a running thread and drops its queued procedures. A subclass whose
    // Execute uses the subclass's own members must call Terminate() and WaitFor() in its destructor.
    virtual ~TThread();
    TThread(const TThread &) = delete;
    TThread &operator=(const TThread &) = delete;

    void Start();
    // Asks Execute to finish (it polls Terminated) and releases a suspended thread so it can.
    void Terminate();
    // On the thread itself this is also where a suspended thread parks: polling loops pause here.
    bool Terminated() const;
    // Waits until Execute has returned; on the main thread it pumps the queue meanwhile, so a thread
    // blocked in Synchronize cannot deadlock the wait. Returns ReturnValue.
    int WaitFor();

    // Suspending is cooperative: the thread pauses at its next Terminated() check.
    void Suspend();
    void Resume();
    bool Suspended() const;
    bool Started() const { return FStarted; }
    bool Finished() const { return FFinished; }

    // Higher priorities need the right to raise them; without it the request is ignored.
    void SetPriority(TThreadPriority priority);
    TThreadPriority Priority() const { return FPriority; }

    int ReturnValue() const { return FReturnValue; }
    // The exception that left Execute, if any.
    std::exception_ptr FatalException() const { return FFatalException; }

    static void Synchronize(TThread *thread, TThreadProcedure procedure);
    static void Queue(TThread *thread, TThreadProcedure procedure);
    // Drops the procedures a thread queued that have not run yet.
    static void RemoveQueuedEvents(TThread *thread);
    static bool IsMainThread();
    static std::thread::id MainThreadID();
    static void Sleep(int milliseconds) { sys::Sleep(milliseconds); }
    static void Yield() { std::this_thread::yield(); }
    // A thread that runs procedure; created suspended like every thread.
    static std::unique_ptr<TThread> CreateAnonymousThread(TThreadProcedure procedure);

protected:
    virtual void Execute() = 0;
    void Synchronize(TThreadProcedure procedure) { Synchronize(this, std::move(procedure)); }
    void Queue(TThreadProcedure procedure) { Queue(this, std::move(procedure)); }
    void SetReturnValue(int value) { FReturnValue = value; }

private:
    void Run();
    void ApplyPriority();

    std::thread FThread;
    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FSuspendRequested{false};
    std::atomic<TThreadPriority> FPriority{tpNormal};
    std::atomic<int> FNativeId{0};
    std::thread::id FThreadId;
    int FReturnValue = 0;
    std::exception_ptr FFatalException;
};

enum class TTaskStatus { Created, WaitingToRun, Running, Completed, Canceled, Exception };

// A piece of work on the shared thread pool.
class ITask {
public:
    virtual ~ITask() = default;
    // Waits for the work to end (pumping the main-thread queue when called on the main thread) and raises
    // the exception that left it. The timed form returns false when the time ran out.
    virtual void Wait() = 0;
    virtual bool Wait(int timeoutMs) = 0;
    virtual TTaskStatus Status() const = 0;
};

struct TTask {
    static std::shared_ptr<ITask> Run(TThreadProcedure procedure);
};

} // namespace sys
