#include "platform/sys/Threads.h"

#include "platform/sys/Exceptions.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace sys {

namespace {

// The thread that initialised the library's statics: the program's main thread.
const std::thread::id MainThread = std::this_thread::get_id();

struct QueueEntry {
    TThread *owner;
    TThreadProcedure procedure;
};

// The main-thread queue. Its condition also wakes a main thread that waits for a thread or task to end,
// so one wait covers both "work arrived" and "done".
struct MainQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QueueEntry> entries;
    // Called with wakeLock held, so that once SetWakeMainThread has replaced it no call of the old one is
    // under way or to come: the window it wakes may go right after.
    std::mutex wakeLock;
    std::function<void()> wake;
};

MainQueue &Main() {
    // Never destroyed: threads may still queue while the program exits.
    static MainQueue *queue = new MainQueue;
    return *queue;
}

void Push(TThread *owner, TThreadProcedure procedure) {
    MainQueue &q = Main();
    {
        std::lock_guard lock(q.mutex);
        q.entries.push_back({owner, std::move(procedure)});
    }
    q.changed.notify_all();
    std::lock_guard wakeLock(q.wakeLock);
    if (q.wake)
        q.wake();
}

// Wakes a main thread that waits in WaitFor or Wait.
void NotifyMain() {
    MainQueue &q = Main();
    { std::lock_guard lock(q.mutex); }
    q.changed.notify_all();
}

// On the main thread: waits until done() holds, running queued work meanwhile. With a timeout (ms >= 0)
// returns false when it ran out first.
bool PumpUntil(const std::function<bool()> &done, int timeoutMs) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    MainQueue &q = Main();
    for (;;) {
        if (done())
            return true;
        {
            std::unique_lock lock(q.mutex);
            auto ready = [&] { return !q.entries.empty() || done(); };
            if (timeoutMs < 0)
                q.changed.wait(lock, ready);
            else if (!q.changed.wait_until(lock, deadline, ready))
                return false;
        }
        CheckSynchronize(0);
    }
}

int NiceFor(TThreadPriority priority) {
    static constexpr int nice[] = {19, 2, 1, 0, -1, -2, -3};
    return nice[priority];
}

} // namespace

void Sleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(milliseconds, 0)));
}

void SetWakeMainThread(std::function<void()> wake) {
    MainQueue &q = Main();
    std::lock_guard lock(q.wakeLock);
    q.wake = std::move(wake);
}

bool CheckSynchronize(int timeoutMs) {
    if (!TThread::IsMainThread())
        throw EInvalidOperation("CheckSynchronize called from a thread that is not the main thread");
    MainQueue &q = Main();
    std::deque<QueueEntry> batch;
    {
        std::unique_lock lock(q.mutex);
        if (timeoutMs > 0)
            q.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return !q.entries.empty(); });
        batch.swap(q.entries);
    }
    const bool ran = !batch.empty();
    while (!batch.empty()) {
        TThreadProcedure procedure = std::move(batch.front().procedure);
        batch.pop_front();
        try {
            procedure();
        } catch (...) {
            // What has not run yet stays first in line for the next pump.
            std::lock_guard lock(q.mutex);
            q.entries.insert(q.entries.begin(), std::make_move_iterator(batch.begin()),
                             std::make_move_iterator(batch.end()));
            throw;
        }
    }
    return ran;
}

// --- TThread ---

TThread::TThread() = default;

TThread::~TThread() {
    if (FStarted && FThread.joinable()) {
        if (std::this_thread::get_id() == FThreadId) {
            FThread.detach(); // destroyed by its own thread: nothing to wait for
        } else {
            Terminate();
            WaitFor();
        }
    }
    RemoveQueuedEvents(this);
}

void TThread::Start() {
    std::lock_guard lock(FMutex);
    if (FStarted)
        throw EInvalidOperation("Cannot call Start on a running or terminated thread");
    FStarted = true;
    FThread = std::thread([this] { Run(); });
    FThreadId = FThread.get_id();
}

void TThread::Run() {
    {
        // Start() holds the lock until the thread's identity is stored.
        std::lock_guard lock(FMutex);
    }
    FNativeId = static_cast<int>(::gettid());
    ApplyPriority();
    try {
        Execute();
    } catch (...) {
        FFatalException = std::current_exception();
    }
    {
        std::lock_guard lock(FMutex);
        FFinished = true;
    }
    FChanged.notify_all();
    NotifyMain();
}

void TThread::Terminate() {
    {
        std::lock_guard lock(FMutex);
        FTerminated = true;
    }
    FChanged.notify_all();
}

bool TThread::Terminated() const {
    if (FSuspendRequested && std::this_thread::get_id() == FThreadId) {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [this] { return !FSuspendRequested || FTerminated; });
    }
    return FTerminated;
}

int TThread::WaitFor() {
    if (!FStarted)
        return FReturnValue;
    if (std::this_thread::get_id() == FThreadId)
        throw EInvalidOperation("A thread cannot wait for itself");
    if (IsMainThread()) {
        PumpUntil([this] { return FFinished.load(); }, -1);
    } else {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [this] { return FFinished.load(); });
    }
    std::lock_guard lock(FMutex);
    if (FThread.joinable())
        FThread.join();
    return FReturnValue;
}

void TThread::Suspend() {
    std::lock_guard lock(FMutex);
    FSuspendRequested = true;
}

void TThread::Resume() {
    if (!FStarted) {
        // A suspend asked for before the start must not park the thread the moment it starts.
        FSuspendRequested = false;
        Start();
        return;
    }
    {
        std::lock_guard lock(FMutex);
        FSuspendRequested = false;
    }
    FChanged.notify_all();
}

bool TThread::Suspended() const {
    return !FStarted || FSuspendRequested;
}

void TThread::SetPriority(TThreadPriority priority) {
    FPriority = priority;
    if (FNativeId != 0 && !FFinished)
        ApplyPriority();
}

void TThread::ApplyPriority() {
    // Per-thread nice value; raising it needs CAP_SYS_NICE, and without it the thread keeps its priority.
    const int id = FNativeId;
    if (id != 0)
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(id), NiceFor(FPriority));
}

void TThread::Synchronize(TThread *thread, TThreadProcedure procedure) {
    if (IsMainThread()) {
        procedure();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    Push(thread, [done, procedure = std::move(procedure)] {
        try {
            procedure();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    result.get();
}

void TThread::Queue(TThread *thread, TThreadProcedure procedure) {
    if (IsMainThread())
        procedure();
    else
        Push(thread, std::move(procedure));
}

void TThread::RemoveQueuedEvents(TThread *thread) {
    if (!thread)
        return;
    MainQueue &q = Main();
    std::lock_guard lock(q.mutex);
    // Synchronised entries of this thread cannot be pending here: the thread would still be waiting.
    std::erase_if(q.entries, [thread](const QueueEntry &e) { return e.owner == thread; });
}

bool TThread::IsMainThread() {
    return std::this_thread::get_id() == MainThread;
}
std::thread::id TThread::MainThreadID() {
    return MainThread;
}

std::unique_ptr<TThread> TThread::CreateAnonymousThread(TThreadProcedure procedure) {
    class TAnonymousThread : public TThread {
    public:
        explicit TAnonymousThread(TThreadProcedure p) : FProcedure(std::move(p)) {}
        ~TAnonymousThread() override {
            Terminate();
            WaitFor();
        }

    protected:
        void Execute() override { FProcedure(); }

    private:
        TThreadProcedure FProcedure;
    };
    return std::make_unique<TAnonymousThread>(std::move(procedure));
}

// --- TTask ---

namespace {

class TTaskImpl : public ITask, public std::enable_shared_from_this<TTaskImpl> {
public:
    explicit TTaskImpl(TThreadProcedure procedure) : FProcedure(std::move(procedure)) {}

    void Execute() {
        FStatus = TTaskStatus::Running;
        std::exception_ptr error;
        try {
            FProcedure();
        } catch (...) {
            error = std::current_exception();
        }
        FProcedure = nullptr;
        {
            std::lock_guard lock(FMutex);
            FError = error;
            FStatus = error ? TTaskStatus::Exception : TTaskStatus::Completed;
        }
        FDone.notify_all();
        NotifyMain();
    }

    void Wait() override { Wait(-1); }

    bool Wait(int timeoutMs) override {
        auto finished = [this] { return Ended(); };
        if (TThread::IsMainThread()) {
            if (!PumpUntil(finished, timeoutMs))
                return false;
        } else {
            std::unique_lock lock(FMutex);
            if (timeoutMs < 0)
                FDone.wait(lock, [this] { return EndedLocked(); });
            else if (!FDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [this] { return EndedLocked(); }))
                return false;
        }
        std::lock_guard lock(FMutex);
        if (FError)
            std::rethrow_exception(FError);
        return true;
    }

    TTaskStatus Status() const override { return FStatus; }

private:
    bool EndedLocked() const {
        return FStatus == TTaskStatus::Completed || FStatus == TTaskStatus::Exception;
    }
    bool Ended() const {
        std::lock_guard lock(FMutex);
        return EndedLocked();
    }

    TThreadProcedure FProcedure;
    mutable std::mutex FMutex;
    std::condition_variable FDone;
    std::atomic<TTaskStatus> FStatus{TTaskStatus::WaitingToRun};
    std::exception_ptr FError;
};

// A fixed set of workers started on first use. Never destroyed: a task may still wait for the main thread
// while the program ends, and joining it then would hang the exit.
class ThreadPool {
public:
    static ThreadPool &Default() {
        static ThreadPool *pool = new ThreadPool;
        return *pool;
    }

    void Post(std::shared_ptr<TTaskImpl> task) {
        {
            std::lock_guard lock(FMutex);
            FTasks.push_back(std::move(task));
        }
        FReady.notify_one();
    }

private:
    ThreadPool() {
        const unsigned count = std::max(4u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i)
            std::thread([this] { Work(); }).detach();
    }

    void Work() {
        for (;;) {
            std::shared_ptr<TTaskImpl> task;
            {
                std::unique_lock lock(FMutex);
                FReady.wait(lock, [this] { return !FTasks.empty(); });
                task = std::move(FTasks.front());
                FTasks.pop_front();
            }
            task->Execute();
        }
    }

    std::mutex FMutex;
    std::condition_variable FReady;
    std::deque<std::shared_ptr<TTaskImpl>> FTasks;
};

} // namespace

std::shared_ptr<ITask> TTask::Run(TThreadProcedure procedure) {
    auto task = std::make_shared<TTaskImpl>(std::move(procedure));
    ThreadPool::Default().Post(task);
    return task;
}

} // namespace sys
