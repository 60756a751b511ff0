// The application's loop: forms, timers on an injected clock, the main-thread queue, modal forms and the
// end of the loop when the main form closes.
#include "platform/fmx/ui/Application.h"
#include "platform/fmx/ui/DialogService.h"
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/StdCtrls.h"
#include "platform/fmx/ui/Timer.h"
#include "platform/sys/Threads.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace fmx;

namespace {

// Replaces the shared loop clock for as long as the object lives and puts the former one back on
// destruction. The installed function captures this, so the object must not be copied or moved
// while it is in use. Now counts seconds.
struct ManualClock {
    double Now = 1000.0;
    TLoopClock Previous;
    ManualClock() {
        Previous = SetLoopClock([this] { return Now; });
    }
    ~ManualClock() { SetLoopClock(std::move(Previous)); }
};

// A window system that runs a scripted step per turn of the loop.
struct ScriptHost : IApplicationHost {
    std::vector<std::function<void()>> Steps;
    size_t Turn = 0;
    int Presented = 0;
    std::vector<double> Waits;
    void ProcessEvents(double timeout) override {
        // The timeout is noted before the step runs, so Waits has an entry even for a turn whose
        // step throws.
        Waits.push_back(timeout);
        // Turn moves on before the step is called. A step that throws is therefore not repeated,
        // and a step that starts a nested loop lets that loop take the following step. Once the
        // script is used up a turn does nothing, so some step has to end the loop.
        if (Turn < Steps.size())
            Steps[Turn++]();
    }
    void Present() override { ++Presented; }
};

class TMyForm : public TForm {
public:
    // The handler is attached in the constructor, so Created becomes true only if the creation
    // event is raised after the constructor body has run.
    explicit TMyForm(TComponent *owner) : TForm(owner) {
        OnCreate = [this](TPersistent *) { Created = true; };
    }
    bool Created = false;
};

} // namespace

TEST(Timer, FiresOnTheLoopClockOncePerIntervalAndOnlyWhenEnabled) {
    ManualClock clock;
    TTimer timer(nullptr);
    int ticks = 0;
    // Binary fractions keep the clock arithmetic exact.
    timer.SetInterval(250);
    timer.OnTimer = [&](TPersistent *) { ++ticks; };
    // Intervals are set in milliseconds but waits are reported in seconds: 250 becomes 0.25.
    EXPECT_DOUBLE_EQ(SecondsToNextTimer(), 0.25);
    clock.Now += 0.125;
    EXPECT_EQ(FireDueTimers(), 0);
    clock.Now += 0.125;
    EXPECT_EQ(FireDueTimers(), 1);
    // Far behind: one tick, then a fresh interval.
    clock.Now += 10.0;
    // Ten seconds cover forty intervals, but missed ticks are not made up. The first call fires
    // once and counts the next interval from the present clock, so the second finds nothing due
    // and ticks goes from 1 to 2.
    FireDueTimers();
    FireDueTimers();
    EXPECT_EQ(ticks, 2);

    timer.SetEnabled(false);
    clock.Now += 1.0;
    FireDueTimers();
    EXPECT_EQ(ticks, 2);
    // A negative result means that no timer is waiting, as opposed to zero or more seconds until
    // the next one.
    EXPECT_LT(SecondsToNextTimer(), 0.0);
    // The second spent disabled does not count. After 0.125 s the timer is still not due; it takes
    // the full 0.25 s from here.
    timer.SetEnabled(true); // a new interval starts now
    clock.Now += 0.125;
    FireDueTimers();
    EXPECT_EQ(ticks, 2);
    clock.Now += 0.125;
    FireDueTimers();
    EXPECT_EQ(ticks, 3);
}

TEST(Timer, HandlerMayFreeTimersAndRunNestedLoopsWithoutRefiring) {
    ManualClock clock;
    auto *a = new TTimer(nullptr);
    auto *b = new TTimer(nullptr);
    a->SetInterval(10);
    b->SetInterval(10);
    int aTicks = 0, bTicks = 0;
    // The handler attacks the dispatch in two ways while it is running: it destroys another due
    // timer, and it advances the clock by 1 s, far past its own 10 ms interval, before dispatching
    // again. A timer whose handler is still running must not be entered a second time, so aTicks
    // stays at 1.
    a->OnTimer = [&](TPersistent *) {
        ++aTicks;
        delete b; // b was due too and must not run
        b = nullptr;
        clock.Now += 1.0;
        FireDueTimers(); // a nested loop while a runs
    };
    bTicks = 0;
    // 0.01 s is the 10 ms interval, so both timers are due in the same dispatch.
    clock.Now += 0.01;
    FireDueTimers();
    EXPECT_EQ(aTicks, 1);
    EXPECT_EQ(bTicks, 0);
    // The timers have no owner and must be deleted by hand; b is already gone, freed in the
    // handler.
    delete a;
}

TEST(Application, RunsUntilTheMainFormClosesPumpingQueueAndTimers) {
    ManualClock clock;
    TApplication app(nullptr);
    ASSERT_EQ(Application, &app);
    ScriptHost host;
    app.SetHost(&host);
    TMyForm *form = nullptr;
    // The first form created through the application becomes its main form, and closing that one
    // ends Run. The second form checks that a later one does not take its place.
    app.CreateForm(form);
    TForm *second = nullptr;
    app.CreateForm(second);
    EXPECT_TRUE(form->Created);
    EXPECT_EQ(app.MainForm(), form);

    std::vector<std::string> order;
    auto *timer = new TTimer(form);
    timer->SetInterval(100);
    timer->OnTimer = [&](TPersistent *) { order.push_back("timer"); };
    bool closed = false;
    form->OnClose = [&](TPersistent *, TCloseAction &) { closed = true; };
    // The first turn queues a call for the main thread, the second moves the clock by the timer's
    // 100 ms, and the third closes the main form. The fourth step must not run, which the order
    // check below confirms.
    host.Steps = {
        [&] { sys::TThread::Queue(nullptr, [&] { order.push_back("queued"); }); },
        [&] { clock.Now += 0.1; },
        [&] { form->Close(); },
        [&] { order.push_back("too late"); },
    };
    app.Run();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(app.Terminated());
    EXPECT_FALSE(form->Shown());
    EXPECT_EQ(order, (std::vector<std::string>{"queued", "timer"}));
    // Three steps ran but two frames were presented: the turn that closes the main form ends the
    // loop before presenting.
    EXPECT_EQ(host.Presented, 2);
    // The loop waited for the timer, never longer than IdleWait.
    EXPECT_DOUBLE_EQ(host.Waits[0], 0.1);
    // The host is declared after the application and so is destroyed before it. Detaching it keeps
    // the application from holding a dangling pointer during its own destruction.
    app.SetHost(nullptr);
}

// A handler that raises during a turn (here the window's input) is shown and the loop goes on; an abort
// is silent.
TEST(Application, AHandlerThatRaisesIsShownAndTheLoopGoesOn) {
    TApplication app(nullptr);
    ScriptHost host;
    app.SetHost(&host);
    auto dialogs = std::make_shared<TScriptedDialogService>();
    // The service is shared by the whole process, so the former one is kept and put back at the
    // end; otherwise later tests would get this script.
    const auto previous = SetDialogService(dialogs);
    TForm *form = nullptr;
    app.CreateForm(form);
    host.Steps = {
        [] { throw sys::EInvalidOperation("the handler failed"); },
        [] { throw sys::EAbort("never shown"); },
        [] {},
        [&] { form->Close(); },
    };
    EXPECT_NO_THROW(app.Run());
    // Four turns mean that neither exception stopped the loop. Only the first leaves a message,
    // because EAbort ends an action without being reported.
    EXPECT_EQ(host.Turn, 4u);
    EXPECT_TRUE(app.Terminated());
    EXPECT_EQ(dialogs->Messages(), std::vector<std::string>{"the handler failed"});
    SetDialogService(previous);
    app.SetHost(nullptr);
}

TEST(Application, CloseQueryCanRefuseAndModalFormsEndWithTheButtonsResult) {
    TApplication app(nullptr);
    ScriptHost host;
    app.SetHost(&host);
    TForm *main = nullptr;
    app.CreateForm(main);
    // A refusal in the close query stops the close before it takes effect, so even the main form
    // leaves the application running.
    main->OnCloseQuery = [](TPersistent *, bool &canClose) { canClose = false; };
    main->Close();
    EXPECT_FALSE(app.Terminated());

    auto *dialog = new TForm(&app);
    auto *ok = new TButton(dialog);
    ok->SetParent(dialog);
    ok->SetBounds(10, 10, 80, 22);
    ok->SetModalResult(mrOk);
    // ShowModal runs its own loop on the same host. The empty step shows that it keeps turning
    // without a result; the next one presses and releases at (20, 20), inside the button, which
    // spans 10 to 90 across and 10 to 32 down.
    host.Steps = {[] {},
                  [&] {
                      EXPECT_TRUE(dialog->IsModal());
                      dialog->MouseDown(TMouseButton::mbLeft, {ssLeft}, 20, 20);
                      dialog->MouseUp(TMouseButton::mbLeft, {}, 20, 20);
                  }};
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    EXPECT_FALSE(dialog->Shown());

    // Closing a modal form cancels it; a form closing with caFree goes at the next turn.
    host.Steps.push_back([&] { dialog->Close(); });
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
    bool destroyed = false;
    dialog->OnDestroy = [&](TPersistent *) { destroyed = true; };
    dialog->OnClose = [](TPersistent *, TCloseAction &action) { action = TCloseAction::caFree; };
    dialog->Show();
    // With caFree the form is only marked here, so code still running inside its handlers keeps a
    // live object. ProcessMessages then destroys it, and dialog must not be used after that call.
    dialog->Close();
    EXPECT_FALSE(destroyed);
    app.ProcessMessages();
    EXPECT_TRUE(destroyed);
    app.SetHost(nullptr);
}

TEST(Application, ScreenListsEveryFormAndTheInnermostModalOne) {
    TApplication app(nullptr);
    ScriptHost host;
    app.SetHost(&host);
    // Screen is shared, so the counts and indexes are taken relative to the forms already listed.
    // New forms are appended in order of creation, whether or not they have an owner.
    const int before = Screen.FormCount();
    std::unique_ptr<TForm, TComponentDeleter> outer(new TForm(nullptr));
    auto *inner = new TForm(&app);
    ASSERT_EQ(Screen.FormCount(), before + 2);
    EXPECT_EQ(Screen.Forms(before), outer.get());
    EXPECT_EQ(Screen.Forms(before + 1), inner);

    std::vector<TCustomForm *> modal;
    // The first step runs in the outer form's loop and opens the inner form from there. The inner
    // loop takes the second step, which ends it, and control returns to the first step. The
    // recorded forms are therefore outer, inner, outer.
    host.Steps = {[&] {
                      modal.push_back(Screen.ActiveModalForm());
                      EXPECT_EQ(inner->ShowModal(), mrOk);
                      modal.push_back(Screen.ActiveModalForm());
                      outer->SetModalResult(mrOk);
                  },
                  [&] {
                      modal.push_back(Screen.ActiveModalForm());
                      inner->SetModalResult(mrOk);
                  }};
    EXPECT_EQ(Screen.ActiveModalForm(), nullptr);
    outer->ShowModal();
    EXPECT_EQ(modal, (std::vector<TCustomForm *>{outer.get(), inner, outer.get()}));
    EXPECT_EQ(Screen.ActiveModalForm(), nullptr);

    // Both forms have to be gone before the count is compared: the inner one is freed explicitly
    // although the application owns it, the outer one through its deleter.
    inner->Free();
    outer.reset();
    EXPECT_EQ(Screen.FormCount(), before);
    app.SetHost(nullptr);
}
