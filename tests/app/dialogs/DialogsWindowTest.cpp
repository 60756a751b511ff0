// The log window and the progress box in the real window under a private Xvfb display: each shows (the
// screen changes while it is open), and each closes again; the progress box's work runs on the main
// thread after the box has been drawn for a while, and Open returns once the box is gone.
#include "lib/utils/Velmora.Utils.Dialogs.h"
#include "platform/fmx/ui/Application.h"
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/Timer.h"
#include "platform/sys/Threads.h"
#include "platform/ui/imgui/ImGuiHost.h"
#include "support/Xvfb.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace fmx;
using velmora::test::PinModule;
using velmora::test::Screenshot;
using velmora::test::Shot;

// Pixels of the window's area that differ between two screenshots.
int Changed(const Shot &a, const Shot &b) {
    if (a.Rgb.empty() || b.Rgb.empty())
        return -1;
    int changed = 0;
    for (int y = 0; y < 480; y += 2)
        for (int x = 0; x < 640; x += 2)
            changed += a.At(x, y) != b.At(x, y);
    return changed;
}

TEST(DialogsWindow, LogWindowAndProgressBoxShowAndClose) {
    RUN_IN_XVFB_CHILD();
    TApplication app(nullptr);
    imgui::TImGuiHost host(640, 480);
    dl_iterate_phdr(PinModule, nullptr);
    app.SetHost(&host);
    host.InstallDialogService();
    TForm *form = nullptr;
    app.CreateForm(form);
    form->SetCaption("Dialogs");
    form->SetClientWidth(640);
    form->SetClientHeight(480);
    form->Show();

    Shot plain, withLog, afterLog, withBox;
    bool logShown = false, logHidden = false, ran = false, onMainThread = false, boxShown = false;
    int framesBeforeWork = 0, formsBefore = 0, formsAfter = -1;
    double secondsBeforeWork = 0;
    std::string textDuringWork;
    int step = 0, mark = 0;
    auto *timer = new TTimer(form);
    timer->SetInterval(10);
    timer->OnTimer = [&](TPersistent *) {
        const int frames = host.FramesPresented();
        if (step == 0 && frames > 5) {
            plain = Screenshot();
            velmora::TLoggingForm::Open("demo - failed to compile shader ...", "0:3(7): error: syntax error", true);
            step = 1;
            mark = frames;
        } else if (step == 1 && frames > mark + 5) {
            withLog = Screenshot();
            logShown = velmora::TLoggingForm::GlobalLoggingForm->Shown();
            velmora::TLoggingForm::GlobalLoggingForm->Close();
            step = 2;
            mark = frames;
        } else if (step == 2 && frames > mark + 5) {
            logHidden = !velmora::TLoggingForm::GlobalLoggingForm->Shown();
            afterLog = Screenshot();
            step = 3;
            timer->SetEnabled(false);
            formsBefore = Screen.FormCount();
            const int opened = host.FramesPresented();
            const auto openedAt = std::chrono::steady_clock::now();
            velmora::TProgressForm::Open("Loading model ...", [&](velmora::TProgressForm *box) {
                ran = true;
                onMainThread = sys::TThread::IsMainThread();
                framesBeforeWork = host.FramesPresented() - opened;
                secondsBeforeWork = std::chrono::duration<double>(std::chrono::steady_clock::now() - openedAt).count();
                boxShown = box->Shown();
                textDuringWork = box->Text();
                withBox = Screenshot();
            });
            formsAfter = Screen.FormCount();
            app.Terminate();
        }
        if (frames > 3000)
            app.Terminate();
    };
    app.Run();

    ASSERT_EQ(step, 3) << "the steps did not run";
    EXPECT_TRUE(logShown);
    EXPECT_TRUE(logHidden);
    EXPECT_GT(Changed(plain, withLog), 500) << "the log window did not show";
    EXPECT_EQ(Changed(plain, afterLog), 0) << "the log window did not go";
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onMainThread);
    EXPECT_TRUE(boxShown);
    EXPECT_EQ(textDuringWork, "Loading model ...");
    // The box was drawn (its first frame only measures it) and stayed a second before the work ran; how
    // many frames a second brings depends on how busy the machine is.
    EXPECT_GE(framesBeforeWork, 2);
    EXPECT_GE(secondsBeforeWork, 1.0);
    EXPECT_GT(Changed(plain, withBox), 500) << "the progress box did not show";
    EXPECT_EQ(formsAfter, formsBefore) << "the progress box was not freed";
}

} // namespace
