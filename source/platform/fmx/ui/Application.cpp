/*
 * Runs the event loop over a pluggable host and decides when deferred work happens. A turn waits
 * for input first, then tries the model lock, has the host deliver input, and pumps queued
 * procedures, timers and released forms only if the lock was obtained. Presenting comes last and
 * does not depend on the lock. Form pointers are kept valid through free notifications, so a form
 * destroyed elsewhere drops out of the main-form slot and the release list.
 */
#include "platform/fmx/ui/Application.h"

#include "platform/fmx/ui/Controls.h"
#include "platform/fmx/ui/DialogService.h"
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/StandardClasses.h"
#include "platform/fmx/ui/Timer.h"
#include "platform/sys/ScopeExit.h"
#include "platform/sys/Threads.h"

#include <algorithm>
#include <cmath>

namespace fmx {

TApplication *Application = nullptr;

TApplication::TApplication(TComponent *owner) : TComponent(owner) {
    if (!Application)
        Application = this;
    RegisterStandardClasses();
}

TApplication::~TApplication() {
    // The forms go first, while the application they may call is still there.
    DestroyComponents();
    if (FHost)
        sys::SetWakeMainThread(nullptr);
    if (Application == this)
        Application = nullptr;
}

void TApplication::FormCreated(TCustomForm *form) {
    // The main form is set before AfterConstruction, so code run from there already sees it
    // through MainForm().
    if (!FMainForm)
        SetMainForm(form);
    form->AfterConstruction();
}

void TApplication::SetMainForm(TCustomForm *form) {
    FMainForm = form;
    if (form)
        FreeNotification(form);
}

void TApplication::Notification(TComponent *component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation != opRemove)
        return;
    if (component == FMainForm)
        FMainForm = nullptr;
    // A form destroyed before its turn comes must leave the list, or FreeReleased would free it a
    // second time.
    std::erase(FReleased, component);
}

void TApplication::SetHost(IApplicationHost *host) {
    FHost = host;
    if (host)
        sys::SetWakeMainThread([host] { host->Wake(); });
    else
        sys::SetWakeMainThread(nullptr);
}

void TApplication::Terminate() {
    // The flag is set before the wake, so a loop roused by it finds the flag on its next check.
    FTerminated = true;
    if (FHost)
        FHost->Wake();
}

void TApplication::Run() {
    if (FRunning)
        throw sys::EInvalidOperation("The application's loop is running already");
    FRunning = true;
    try {
        if (FMainForm && !FTerminated)
            FMainForm->Show();
        while (!FTerminated) {
            try {
                HandleMessage();
            } catch (const std::exception &e) {
                ShowException(e);
            }
        }
    } catch (...) {
        // Reached by exceptions not derived from std::exception, and by whatever Show or
        // ShowException raises; clearing the flag lets Run be called again.
        FRunning = false;
        throw;
    }
    FRunning = false;
}

void ShowException(const std::exception &e) {
    if (dynamic_cast<const sys::EAbort *>(&e))
        return;
    ShowMessage(e.what());
}

void TApplication::Release(TCustomForm *form) {
    if (!form || std::find(FReleased.begin(), FReleased.end(), form) != FReleased.end())
        return;
    FreeNotification(form);
    FReleased.push_back(form);
}

void TApplication::FreeReleased() {
    while (!FReleased.empty()) {
        TCustomForm *form = FReleased.back();
        // Popped before Free, because destroying the form calls Notification, which edits this
        // same list.
        FReleased.pop_back();
        form->Free();
    }
}

void TApplication::Pump() {
    sys::CheckSynchronize(0);
    if (const int fired = FireDueTimers())
        FTimerTicks.fetch_add(fired, std::memory_order_relaxed);
    FreeReleased();
    FreeReleasedControls();
}

void TApplication::SetModelLock(std::function<bool()> tryLock, std::function<void()> unlock) {
    FTryLockModel = std::move(tryLock);
    FUnlockModel = std::move(unlock);
}

void TApplication::HandleMessage() {
    double wait = SecondsToNextTimer();
    // With IdleWait 0.1, a timer due in 0.03 s gives a wait of 0.03, one due in 2 s gives 0.1, and
    // a negative value also gives 0.1.
    if (wait < 0.0 || wait > IdleWait)
        wait = IdleWait;
    if (OnIdle)
        wait = 0.0;
    // The wait comes first and outside the model lock; the rest of the turn holds the lock throughout.
    const bool waited = FHost && FHost->WaitEvents(wait);
    // Rounded up, so 0.0004 s waits 1 ms; truncation would give 0 and spin until the timer is due.
    if (!FHost)
        sys::CheckSynchronize(static_cast<int>(std::ceil(wait * 1000.0)));
    const bool held = TryLockModel();
    // Unlocks on exceptions too, so Run shows the error after this turn has given up the lock.
    const auto unlock = sys::ScopeExit([this, held] {
        if (held)
            UnlockModel();
    });
    // The timeout is spent here only if WaitEvents did not already wait, so a turn never waits
    // twice.
    if (FHost)
        FHost->ProcessEvents(waited ? 0.0 : wait);
    if (held) {
        Pump();
        if (OnIdle && !FTerminated)
            OnIdle(this);
    }
    if (FHost && !FTerminated)
        FHost->Present();
}

void TApplication::ProcessMessages() {
    const bool held = TryLockModel();
    const auto unlock = sys::ScopeExit([this, held] {
        if (held)
            UnlockModel();
    });
    if (FHost)
        FHost->ProcessEvents(0.0);
    if (held)
        Pump();
    if (FHost && !FTerminated)
        FHost->Present();
}

} // namespace fmx
