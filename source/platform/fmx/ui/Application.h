// TApplication: creates the forms, runs the event loop until Terminate or until the main form closes, and
// pumps the window system, the main-thread queue and the timers. The window system plugs in as a host.
#pragma once

#include "platform/fmx/core/Component.h"
#include "platform/fmx/math/UITypes.h"

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace fmx {

class TCustomForm;

// The window system the loop runs on. Without one the loop only pumps the queue and the timers.
class IApplicationHost {
public:
    virtual ~IApplicationHost() = default;
    // Waits up to `timeoutSeconds` for input (0: only takes what is there) and delivers it to the forms.
    virtual void ProcessEvents(double timeoutSeconds) = 0;
    // Puts the shown forms on screen.
    virtual void Present() = 0;
    // Ends a wait in ProcessEvents or WaitEvents; called from any thread.
    virtual void Wake() {}
    // Waits up to `timeoutSeconds` for input without delivering it; false where the host cannot (its
    // ProcessEvents then does the waiting).
    virtual bool WaitEvents(double /*timeoutSeconds*/) { return false; }
};

class TApplication : public TComponent {
    VELMORA_CLASS(TApplication, TComponent, "fmx")

    // The first application becomes the global `Application` until it is destroyed.
    explicit TApplication(TComponent *owner);
    ~TApplication() override;

    void Initialize() {}
    // Creates a form owned by the application and fires its OnCreate; the first one becomes the main form.
    template <class T> void CreateForm(T *&reference) {
        T *form = new T(this);
        reference = form;
        FormCreated(form);
    }
    TCustomForm *MainForm() const noexcept { return FMainForm; }
    void SetMainForm(TCustomForm *form);

    // Shows the main form and runs the loop until Terminate. What a handler run by a turn raises is shown
    // (ShowException) and the loop goes on.
    void Run();
    void Terminate();
    bool Terminated() const noexcept { return FTerminated; }
    // One turn of the loop: waits for input, a queued procedure or the next timer, then handles what came.
    void HandleMessage();
    // Handles what is pending without waiting: input, the main-thread queue, due timers, freed forms, and
    // puts the forms on screen.
    void ProcessMessages();
    // Frees the form at the next turn of the loop (a form closing itself with caFree).
    void Release(TCustomForm *form);

    IApplicationHost *Host() const noexcept { return FHost; }
    // The host is not owned; it must outlive its use by the application.
    void SetHost(IApplicationHost *host);

    const std::string &Title() const noexcept { return FTitle; }
    void SetTitle(const std::string &value) { FTitle = value; }
    // The longest wait of HandleMessage without a timer, in seconds.
    double IdleWait = 0.1;

    // A lock on what the application's own code works on, for when another thread works on it too (a
    // preview rendered on a thread of its own). Input, handlers, the main-thread queue, timers and the
    // idle event run only while it is held; a turn of the loop takes it once, after waiting for input, and
    // keeps it to the end of the turn, so the other thread cannot slip in between input and the handlers
    // it causes. A turn that cannot take it at once still puts the forms on screen and leaves that work for
    // a later turn, so the window never waits for the other thread. `tryLock` may be taken again by the
    // thread that holds it. Without a lock all runs as before.
    void SetModelLock(std::function<bool()> tryLock, std::function<void()> unlock);
    bool TryLockModel() { return !FTryLockModel || FTryLockModel(); }
    void UnlockModel() {
        if (FUnlockModel)
            FUnlockModel();
    }

    // Timer events fired so far (each may have changed what the window shows); read from any thread.
    int TimerTicks() const noexcept { return FTimerTicks.load(std::memory_order_relaxed); }

    TNotifyEvent OnIdle;

protected:
    void Notification(TComponent *component, TOperation operation) override;

private:
    void FormCreated(TCustomForm *form);
    void Pump();
    void FreeReleased();

    TCustomForm *FMainForm = nullptr;
    IApplicationHost *FHost = nullptr;
    bool FTerminated = false;
    bool FRunning = false;
    std::vector<TCustomForm *> FReleased;
    std::function<bool()> FTryLockModel;
    std::atomic<int> FTimerTicks{0};
    std::function<void()> FUnlockModel;
    std::string FTitle;
};

// Shows the user what an event handler raised, as the loop does for every handler it runs; an abort
// (sys::EAbort) is silent. The program goes on.
void ShowException(const std::exception &e);

// The application of the process, or none.
extern TApplication *Application;

} // namespace fmx
