// The utility dialogs driven headless: the log window, the progress box whose work arrives from the thread
// pool, and the load-options dialog, whose untouched result must equal the options it was given.
#include "lib/utils/Velmora.Utils.Dialogs.h"

#include "platform/fmx/core/Log.h"
#include "platform/fmx/ui/Application.h"
#include "platform/fmx/ui/DialogService.h"
#include "platform/fmx/ui/Dialogs.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace velmora;
using fmx::TAlignLayout;
using fmx::TScriptedDialogService;

namespace {

using Flags = TAnimationCachingFlags;
using Flag = TAnimationCachingFlag;

// The window system's stand-in: it waits for queued work as the loop would, and lets the test act on the
// modal form once per turn of its loop. A test that only looks may also see the form as each turn draws
// it: queued work can also run after the wait, in the same turn, and change what the form shows last.
struct ModalHost : fmx::IApplicationHost {
    // Called from ProcessEvents after the queued work has had its chance to run, with whichever
    // form is modal at that moment. Left empty, the loop simply turns without a user.
    std::function<void(fmx::TCustomForm &)> OnModalTurn;
    // Called from Present, later in the same turn, so it sees text that queued work set after
    // OnModalTurn had already looked.
    std::function<void(fmx::TCustomForm &)> OnModalPresent;
    void ProcessEvents(double timeout) override {
        // The timeout comes in seconds and the wait takes whole milliseconds. Rounding up keeps a
        // short wait a wait: 0.0004 s becomes 1 ms, where truncation would give 0 and make the
        // loop spin.
        sys::CheckSynchronize(static_cast<int>(std::ceil(timeout * 1000.0)));
        // The modal form is looked up only after the wait, because work run in there may have
        // opened or closed one.
        if (fmx::TCustomForm *form = fmx::Screen.ActiveModalForm(); form && OnModalTurn)
            OnModalTurn(*form);
    }
    void Present() override {
        if (fmx::TCustomForm *form = fmx::Screen.ActiveModalForm(); form && OnModalPresent)
            OnModalPresent(*form);
    }
};

// Gives each test its own scripted dialog service, host and application, and puts the former
// service back afterwards. Tests act through FHost's hooks, because the modal calls do not return
// until the form has closed.
class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        FPrevious = fmx::SetDialogService(FDialogs);
        FApp = std::make_unique<fmx::TApplication>(nullptr);
        FApp->SetHost(&FHost);
        // Tests compare with this count instead of zero, because a reused log window stays among
        // the screen's forms even while hidden and may be left over from an earlier test.
        FFormsBefore = fmx::Screen.FormCount();
    }
    // The application goes first, while its host and the scripted service are still there; only
    // then does the former service return.
    void TearDown() override {
        FApp.reset();
        fmx::SetDialogService(FPrevious);
    }

    // Runs the options dialog; `act` plays the user, then the dialog is closed with OK, or by a close
    // request when `byRequest`.
    TVelmoraLoadOptions Run(const TVelmoraLoadOptions &given, std::function<void(TLoadOptionsForm &)> act,
                            bool byRequest = false) {
        // Nothing here remembers that a turn has passed: a second turn would run `act` again, and
        // with it any clicks it makes. The closing call at the end therefore has to end the modal
        // loop. The cast to a reference throws if some other form is modal, so a wrong dialog
        // cannot go unnoticed.
        FHost.OnModalTurn = [&](fmx::TCustomForm &form) {
            auto &dialog = dynamic_cast<TLoadOptionsForm &>(form);
            if (act)
                act(dialog);
            if (byRequest)
                dialog.Close();
            else
                dialog.FOKButton->Click();
        };
        // Blocks until the hook above has closed the dialog; without a hook nothing in this test
        // would close it.
        TVelmoraLoadOptions result = TLoadOptionsForm::Execute(given);
        // The hook refers to this call's arguments and must not outlive them.
        FHost.OnModalTurn = nullptr;
        return result;
    }

    // Shared with the global dialog service, so a test can queue answers and read the shown
    // dialogs through the same object the forms use.
    std::shared_ptr<TScriptedDialogService> FDialogs = std::make_shared<TScriptedDialogService>();
    std::shared_ptr<fmx::IDialogService> FPrevious;
    // Declared before FApp, which holds its address: members are destroyed in reverse order, so
    // the host outlives the application even without TearDown.
    ModalHost FHost;
    std::unique_ptr<fmx::TApplication> FApp;
    int FFormsBefore = 0;
};

// Builds options in which the fields not passed in have fixed values. Lights are on and cameras
// off on purpose of contrast: if the dialog swapped the two check boxes, the comparison would
// fail.
TVelmoraLoadOptions Options(fmx::TPoint limits, Flags caching, bool importAnims,
                            std::vector<std::string> anims) {
    TVelmoraLoadOptions o;
    o.FileInfo.PathOrUID = "/models/robot.dae";
    o.ImportLights = true;
    o.ImportCameras = false;
    o.ImportAnimations = importAnims;
    o.AdditionalAnimations = std::move(anims);
    o.Caching = caching;
    o.TextureLimits = limits;
    o.ExtractDirectory = "/tmp/extract";
    return o;
}

// Compares field by field, so a failure names the field that differs. Options() leaves Package at
// its default, and the dialog has to hand that back too.
void ExpectSameOptions(const TVelmoraLoadOptions &actual, const TVelmoraLoadOptions &expected) {
    EXPECT_EQ(actual.FileInfo.PathOrUID, expected.FileInfo.PathOrUID);
    EXPECT_EQ(actual.ImportLights, expected.ImportLights);
    EXPECT_EQ(actual.ImportCameras, expected.ImportCameras);
    EXPECT_EQ(actual.ImportAnimations, expected.ImportAnimations);
    EXPECT_EQ(actual.AdditionalAnimations, expected.AdditionalAnimations);
    EXPECT_EQ(actual.Caching.Mask(), expected.Caching.Mask());
    EXPECT_EQ(actual.TextureLimits, expected.TextureLimits);
    EXPECT_EQ(actual.ExtractDirectory, expected.ExtractDirectory);
    EXPECT_EQ(actual.Package, expected.Package);
}

// Copies the entries into a vector so that one comparison covers their number, order and text.
std::vector<std::string> ListEntries(const fmx::TListBox &list) {
    std::vector<std::string> entries;
    for (int i = 0; i < list.Count(); ++i)
        entries.push_back(list.Items()[i]);
    return entries;
}

} // namespace

// --- the log window ---

TEST_F(DialogsTest, ReusedLogWindowIsOneWindowShowingTheLastCallAndHidesWhenClosed) {
    // The window may already exist from an earlier call. Taking the pointer and the form count
    // after this first call makes the checks below hold in both situations.
    TLoggingForm::Open("first", "one\ntwo", true);
    TLoggingForm *window = TLoggingForm::GlobalLoggingForm;
    ASSERT_NE(window, nullptr);
    const int formsWithWindow = fmx::Screen.FormCount();
    // Caption and text both differ from the first call, so the exact comparisons below show that
    // the text is replaced and not appended.
    TLoggingForm::Open("second - failed to compile shader ...", "line 3: error", true);

    EXPECT_EQ(TLoggingForm::GlobalLoggingForm, window);
    EXPECT_EQ(fmx::Screen.FormCount(), formsWithWindow);
    EXPECT_EQ(window->Caption(), "second - failed to compile shader ...");
    EXPECT_EQ(window->FMemo->Text(), "line 3: error");
    EXPECT_TRUE(window->Shown());
    EXPECT_GT(window->FrontRequests(), 0);
    EXPECT_EQ(window->Owner(), nullptr);
    EXPECT_EQ(window->BorderStyle(), fmx::TFmxFormBorderStyle::SizeToolWin);
    EXPECT_EQ(window->FormPosition(), fmx::TFormPosition::ScreenCenter);
    EXPECT_EQ(window->Width(), 640.0f);
    EXPECT_EQ(window->Height(), 280.0f);
    const fmx::TMemo &memo = *window->FMemo;
    EXPECT_TRUE(memo.ReadOnly());
    EXPECT_EQ(memo.Align(), TAlignLayout::Client);
    EXPECT_EQ(memo.Margins(), fmx::TBounds(4, 4, 4, 4));
    // The client area of 640 x 280 less a margin of 4 on each side: right edge 640 - 4 = 636,
    // bottom edge 280 - 4 = 276.
    EXPECT_EQ(memo.BoundsRect(), fmx::TRectF(4, 4, 636, 276));
    EXPECT_EQ(memo.TextSettings().Font.Family, "Consolas");
    EXPECT_EQ(memo.TextSettings().Font.Size, 10.0f);

    // Closing only hides it; the next reused call shows it again.
    window->Close();
    // Lets deferred work run before the count is checked; a window that frees itself after closing
    // would be gone by then.
    FApp->ProcessMessages();
    EXPECT_FALSE(window->Shown());
    EXPECT_EQ(fmx::Screen.FormCount(), formsWithWindow);
    TLoggingForm::Open("third", "again", true);
    EXPECT_EQ(TLoggingForm::GlobalLoggingForm, window);
    EXPECT_TRUE(window->Shown());
    EXPECT_EQ(window->FMemo->Text(), "again");
    // Leaves the window hidden, but still existing, for whatever runs next.
    window->Close();
}

TEST_F(DialogsTest, UnsharedLogWindowsAreSeparateAndFreeThemselvesWhenClosed) {
    // May be null or a window left by another test; either way the unshared calls must not change
    // it.
    TLoggingForm *shared = TLoggingForm::GlobalLoggingForm;
    TLoggingForm::Open("A", "text a", false);
    TLoggingForm::Open("B", "text b", false);
    EXPECT_EQ(TLoggingForm::GlobalLoggingForm, shared);
    // Stops the test here if a window is missing, since the next lines index the screen's list by
    // position.
    ASSERT_EQ(fmx::Screen.FormCount(), FFormsBefore + 2);
    // New forms are appended to the screen's list, so the first one opened sits at the old count
    // and the second one right after it.
    auto *a = dynamic_cast<TLoggingForm *>(fmx::Screen.Forms(FFormsBefore));
    auto *b = dynamic_cast<TLoggingForm *>(fmx::Screen.Forms(FFormsBefore + 1));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Caption(), "A");
    EXPECT_EQ(a->FMemo->Text(), "text a");
    EXPECT_EQ(b->Caption(), "B");
    EXPECT_EQ(b->FMemo->Text(), "text b");
    EXPECT_TRUE(a->Shown() && b->Shown());

    a->Close();
    // The closed window is freed while messages are processed, so `a` dangles from here on. The
    // list closes up, and `b` moves from position FFormsBefore + 1 to FFormsBefore.
    FApp->ProcessMessages();
    ASSERT_EQ(fmx::Screen.FormCount(), FFormsBefore + 1);
    EXPECT_EQ(fmx::Screen.Forms(FFormsBefore), b);
    b->Close();
    FApp->ProcessMessages();
    EXPECT_EQ(fmx::Screen.FormCount(), FFormsBefore);
}

// --- the progress box ---

TEST_F(DialogsTest, ProgressBoxRunsTheWorkOnTheMainThreadThenShowsDoneAndCloses) {
    // What the procedure given to the box does once it is called; None passes an empty procedure.
    enum class Work { None, Succeeds, RaisesPlatformError, RaisesOtherError };
    struct Case {
        const char *name;
        Work work;
        // The exact messages expected from the dialog service, which must also appear in the log.
        std::vector<std::string> messages;
        bool escapes;
    };
    const Case cases[] = {
        {"no procedure", Work::None, {}, false},
        {"succeeds", Work::Succeeds, {}, false},
        {"raises the platform's error", Work::RaisesPlatformError, {"<ERROR> cannot read robot.dae"}, false},
        // Not ours to report: it leaves through Open, but only once the box has closed.
        {"raises another error", Work::RaisesOtherError, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The service lives for the whole test, so without this the messages of one case would be
        // counted in the next.
        FDialogs->ClearShown();
        fmx::LogCapture log;
        std::vector<std::string> seen; // the box's text on each turn of its loop, repeats dropped
        TProgressForm *box = nullptr;
        // The lambda returns void, which the ASSERT macro requires; a failed assertion leaves only
        // this turn and not the test.
        FHost.OnModalTurn = [&](fmx::TCustomForm &form) {
            box = dynamic_cast<TProgressForm *>(&form);
            ASSERT_NE(box, nullptr);
            // Only a change of text is recorded: many turns of "Loading model ..." followed by
            // some of "Done" give two entries.
            if (seen.empty() || seen.back() != box->Text())
                seen.push_back(box->Text());
        };
        // The copy captures the same variables by reference, so both hooks add to one list in the
        // order the texts appeared.
        FHost.OnModalPresent = FHost.OnModalTurn;
        int calls = 0;
        TProgressProc proc;
        // Taken before the box opens, so the measured time includes its whole life. The steady
        // clock is not affected by changes to the system time.
        const auto opened = std::chrono::steady_clock::now();
        const auto sinceOpened = [&] { return std::chrono::steady_clock::now() - opened; };
        // For Work::None the procedure stays empty, and the box still has to go through its whole
        // course.
        if (c.work != Work::None)
            proc = [&](TProgressForm *arg) {
                ++calls;
                // The box shows its text for about a second before the work runs.
                EXPECT_GE(sinceOpened(), std::chrono::milliseconds(900));
                // The box starts the work from the thread pool, yet the procedure may touch the
                // form, so it has to arrive on the main thread while the box is still modal and
                // showing its first text.
                EXPECT_TRUE(sys::TThread::IsMainThread());
                EXPECT_EQ(arg->Text(), "Loading model ...");
                EXPECT_TRUE(arg->IsModal());
                // The two error types take different ways out: the platform's exception is
                // reported with the "<ERROR> " prefix and Open returns normally, while the
                // standard one reaches the caller of Open.
                if (c.work == Work::RaisesPlatformError)
                    throw sys::Exception("cannot read robot.dae");
                if (c.work == Work::RaisesOtherError)
                    throw std::runtime_error("out of luck");
            };

        bool escaped = false;
        try {
            TProgressForm::Open("Loading model ...", proc);
        } catch (const std::runtime_error &e) {
            escaped = true;
            EXPECT_STREQ(e.what(), "out of luck");
        }
        // Both hooks refer to variables of this loop pass and have to go before it ends.
        FHost.OnModalTurn = nullptr;
        FHost.OnModalPresent = nullptr;

        // The minimum time also holds with no procedure, where the check inside the procedure does
        // not run.
        EXPECT_GE(sinceOpened(), std::chrono::milliseconds(900));
        EXPECT_EQ(escaped, c.escapes);
        EXPECT_EQ(calls, c.work == Work::None ? 0 : 1);
        // The same two texts are expected in all four cases, so "Done" appears even when the work
        // has raised an error.
        EXPECT_EQ(seen, (std::vector<std::string>{"Loading model ...", "Done"}));
        EXPECT_EQ(FDialogs->Messages(), c.messages);
        for (const std::string &m : c.messages)
            EXPECT_TRUE(log.Contains(m));
        EXPECT_FALSE(log.Contains("<ERROR> out of luck"));
        // Checked after the escaping exception as well: the box must be freed on that path too.
        EXPECT_EQ(fmx::Screen.FormCount(), FFormsBefore); // freed
    }
}

TEST_F(DialogsTest, ProgressBoxIsAFixedCentredBoxWithTheTextCentred) {
    // Serves two purposes: the loop turns many times, but the layout is checked once, and the
    // final expectation fails if the hook never ran and so nothing was checked.
    bool checked = false;
    FHost.OnModalTurn = [&](fmx::TCustomForm &form) {
        if (checked)
            return;
        checked = true;
        auto &box = dynamic_cast<TProgressForm &>(form);
        EXPECT_EQ(box.Owner(), nullptr);
        EXPECT_EQ(box.Caption(), "Please wait, loading package ...");
        EXPECT_EQ(box.Width(), 400.0f);
        EXPECT_EQ(box.Height(), 168.0f);
        EXPECT_EQ(box.BorderStyle(), fmx::TFmxFormBorderStyle::Single);
        EXPECT_TRUE(box.BorderIcons().Empty());
        EXPECT_EQ(box.FormPosition(), fmx::TFormPosition::ScreenCenter);
        EXPECT_GT(box.FrontRequests(), 0);
        EXPECT_EQ(box.FLabel->Align(), TAlignLayout::Client);
        EXPECT_EQ(box.FLabel->TextSettings().HorzAlign, fmx::TTextAlign::Center);
        EXPECT_EQ(box.FLabel->TextSettings().VertAlign, fmx::TTextAlign::Center);
    };
    // A null procedure is enough here, since the box shows itself for its usual time and then
    // closes on its own.
    TProgressForm::Open("Please wait, loading package ...", nullptr);
    EXPECT_TRUE(checked);
}

// --- the load-options dialog ---

TEST_F(DialogsTest, UntouchedOptionsDialogGivesBackWhatItWasGiven) {
    struct Case {
        const char *name;
        TVelmoraLoadOptions given;
        int textureEntry; // shown in the "Textures" list; -1 for nothing selected
        // Entry 0 is no caching, 1 all attributes, 2 vertex positions. Compression has its own
        // check box, so a set holding only Compressed still shows entry 0.
        int cachingEntry;
        bool byRequest;
    };
    // From entry 1 on the texture sizes double, starting at 128: 512 is entry 3 and 4096 is entry
    // 6. A size such as 300 x 200 selects nothing, and must still come back unchanged.
    const Case cases[] = {
        {"unlimited, no caching", Options({0, 0}, {}, false, {"idle.dae"}), 0, 0, false},
        {"512 px, all attributes compressed, two animations",
         Options({512, 512}, {Flag::AllAttributes, Flag::Compressed}, true, {"walk.dae", "run.dae"}), 3, 1,
         false},
        {"a size the list lacks, vertex positions", Options({300, 200}, {Flag::VertexPosition}, true, {}), -1,
         2, false},
        {"4096 px, compressed only, closed by a request",
         Options({4096, 4096}, {Flag::Compressed}, true, {"jump.dae"}), 6, 0, true},
        // The list shows one mode; a set holding both keeps both when the list is not touched.
        {"all attributes and vertex positions", Options({0, 0}, {Flag::AllAttributes, Flag::VertexPosition}, true, {}),
         0, 1, false},
        {"both modes, compressed, closed by a request",
         Options({0, 0}, {Flag::AllAttributes, Flag::VertexPosition, Flag::Compressed}, true, {}), 0, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The callback only reads the controls. Closing by OK and closing by a request must both
        // return the options as given.
        const TVelmoraLoadOptions result = Run(
            c.given,
            [&](TLoadOptionsForm &d) {
                EXPECT_EQ(d.FFilename->Text(), "/models/robot.dae");
                EXPECT_TRUE(d.FFilename->ReadOnly());
                EXPECT_EQ(d.FTextureLimits->ItemIndex(), c.textureEntry);
                EXPECT_EQ(d.FCaching->ItemIndex(), c.cachingEntry);
                EXPECT_EQ(d.FCompressedCache->IsChecked(), c.given.Caching.Contains(Flag::Compressed));
                EXPECT_EQ(d.FImportLights->IsChecked(), c.given.ImportLights);
                EXPECT_EQ(d.FImportCameras->IsChecked(), c.given.ImportCameras);
                EXPECT_EQ(d.FImportAnims->IsChecked(), c.given.ImportAnimations);
                EXPECT_EQ(ListEntries(*d.FAnimationList), c.given.AdditionalAnimations);
            },
            c.byRequest);
        ExpectSameOptions(result, c.given);
        // The static result has to agree with the returned one and remains readable after the form
        // is freed.
        ExpectSameOptions(TLoadOptionsForm::OptionsResult, c.given);
        EXPECT_EQ(fmx::Screen.FormCount(), FFormsBefore); // freed
    }
}

TEST_F(DialogsTest, OptionsDialogMapsTheChosenTextureLimitAndCaching) {
    struct Case {
        const char *name;
        fmx::TPoint givenLimits;
        Flags givenCaching;
        // The value -2 is used because -1 already stands for an empty selection elsewhere in these
        // tests.
        int textureEntry; // chosen; -2 leaves the list alone
        int cachingEntry;
        bool compressed;
        fmx::TPoint limits;
        Flags caching;
    };
    // A chosen caching entry replaces the mode, while the check box alone decides on compression.
    // Vertex positions with compression, then entry 1 and the box unticked, gives just
    // AllAttributes; entry 0 with the box ticked gives just Compressed.
    const Case cases[] = {
        {"1024 px chosen", {0, 0}, {}, 4, 0, false, {1024, 1024}, {}},
        {"Unlimited chosen over 512 px", {512, 512}, {}, 0, 0, false, {0, 0}, {}},
        {"128 px chosen over a size the list lacks", {300, 300}, {}, 1, 0, false, {128, 128}, {}},
        {"No Caching with Compressed Cache ticked",
         {0, 0},
         {Flag::AllAttributes},
         -2,
         0,
         true,
         {0, 0},
         {Flag::Compressed}},
        {"All Attributes over vertex positions",
         {0, 0},
         {Flag::VertexPosition, Flag::Compressed},
         -2,
         1,
         false,
         {0, 0},
         {Flag::AllAttributes}},
        {"VertexPosition Only, compressed",
         {0, 0},
         {Flag::AllAttributes},
         -2,
         2,
         true,
         {0, 0},
         {Flag::VertexPosition, Flag::Compressed}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TVelmoraLoadOptions result =
            Run(Options(c.givenLimits, c.givenCaching, false, {}), [&](TLoadOptionsForm &d) {
                if (c.textureEntry != -2) {
                    EXPECT_TRUE(d.FTextureLimits->UserSelect(c.textureEntry));
                }
                // In the first three cases this picks the entry already shown; the selection must
                // still be accepted, and the caching set stays empty.
                EXPECT_TRUE(d.FCaching->UserSelect(c.cachingEntry));
                d.FCompressedCache->SetIsChecked(c.compressed);
            });
        EXPECT_EQ(result.TextureLimits, c.limits);
        EXPECT_EQ(result.Caching.Mask(), c.caching.Mask());
    }
}

TEST_F(DialogsTest, AdditionalAnimationsComeFromTheListOnlyWhenImportAnimationsIsTicked) {
    // Ticked: remove the selected entry, add two files at once (one without extension), cancel an add,
    // and remove with nothing selected.
    TVelmoraLoadOptions result =
        Run(Options({0, 0}, {}, true, {"a.dae", "b.dae", "c.dae"}), [&](TLoadOptionsForm &d) {
            // Entry 1 is "b.dae", so after the click on the remove button the list holds "a.dae"
            // and "c.dae".
            d.FAnimationList->UserSelect(1);
            d.FRemAnimBtn->Click();
            // Answers are queued before the click, because the click opens the file dialog and
            // takes its answer at once. The second file has no extension and gets the default one:
            // "/anims/e" becomes "/anims/e.dae".
            FDialogs->AnswerFileDialog(std::vector<std::string>{"/anims/d.dae", "/anims/e"});
            d.FAddAnimBtn->Click();
            // An empty answer is a cancelled dialog, which must add nothing.
            FDialogs->AnswerFileDialog(std::nullopt);
            d.FAddAnimBtn->Click();
            // Confirms that the next click on the remove button really happens with nothing
            // selected; the list must survive it unchanged.
            EXPECT_EQ(d.FAnimationList->ItemIndex(), -1);
            d.FRemAnimBtn->Click();
            for (int i = 0; i < d.ComponentCount(); ++i) // the open dialogs are freed
                EXPECT_EQ(dynamic_cast<fmx::TOpenDialog *>(d.Components(i)), nullptr);
        });
    EXPECT_TRUE(result.ImportAnimations);
    EXPECT_EQ(result.AdditionalAnimations,
              (std::vector<std::string>{"a.dae", "c.dae", "/anims/d.dae", "/anims/e.dae"}));
    // The cancelled dialog counts as shown too, hence two requests.
    ASSERT_EQ(FDialogs->Shown().size(), 2u);
    const fmx::TFileDialogRequest &request = FDialogs->Shown()[0].File;
    EXPECT_FALSE(request.Save);
    EXPECT_EQ(request.Title, "Select an animation file ...");
    EXPECT_EQ(request.DefaultExt, ".dae");
    for (fmx::TOpenOption option : {fmx::ofAllowMultiSelect, fmx::ofPathMustExist, fmx::ofFileMustExist})
        EXPECT_TRUE(request.Options.Contains(option));
    // An answer left over would mean that a click did not open its dialog, and it would be taken
    // by a later step.
    EXPECT_EQ(FDialogs->PendingAnswers(), 0);

    // Not ticked: whatever the list shows, the animations given come back.
    FDialogs->AnswerFileDialog("/anims/x.dae");
    // The added file does reach the list, but with the box unticked the list is ignored and only
    // "a.dae" comes back.
    result = Run(Options({0, 0}, {}, false, {"a.dae"}), [](TLoadOptionsForm &d) { d.FAddAnimBtn->Click(); });
    EXPECT_FALSE(result.ImportAnimations);
    EXPECT_EQ(result.AdditionalAnimations, (std::vector<std::string>{"a.dae"}));

    // Ticked by the user: the list, which starts with the animations given.
    FDialogs->AnswerFileDialog("/anims/x.dae");
    result = Run(Options({0, 0}, {}, false, {"a.dae"}), [](TLoadOptionsForm &d) {
        // The box starts unticked, so one click ticks it.
        d.FImportAnims->Click();
        d.FAddAnimBtn->Click();
    });
    EXPECT_TRUE(result.ImportAnimations);
    EXPECT_EQ(result.AdditionalAnimations, (std::vector<std::string>{"a.dae", "/anims/x.dae"}));
}

TEST_F(DialogsTest, OptionsDialogLayout) {
    bool checked = false;
    Run(Options({0, 0}, {}, false, {}), [&](TLoadOptionsForm &d) {
        checked = true;
        EXPECT_EQ(d.Owner(), nullptr);
        EXPECT_EQ(d.Caption(), "Load Options ...");
        EXPECT_EQ(d.Width(), 640.0f);
        EXPECT_EQ(d.Height(), 860.0f);
        EXPECT_EQ(d.BorderStyle(), fmx::TFmxFormBorderStyle::Single);
        EXPECT_TRUE(d.BorderIcons().Empty());
        EXPECT_EQ(d.FormPosition(), fmx::TFormPosition::ScreenCenter);
        // The groups stack from the top in creation order, the OK button sits at the bottom.
        EXPECT_EQ(d.FFileGroup->BoundsRect(), fmx::TRectF(8, 8, 632, 88));
        EXPECT_EQ(d.FTexGroup->BoundsRect(), fmx::TRectF(8, 104, 632, 184));
        EXPECT_EQ(d.FImportGroup->BoundsRect(), fmx::TRectF(8, 200, 632, 328));
        EXPECT_EQ(d.FAnimGroup->BoundsRect(), fmx::TRectF(8, 344, 632, 764));
        // Anchored to the bottom edge, 8 above the form's height: 860 - 8 = 852.
        EXPECT_EQ(d.FOKButton->BoundsRect(), fmx::TRectF(8, 820, 632, 852));
        EXPECT_EQ(d.FOKButton->Text(), "OK");
        // Inside the groups, the first row clears the caption.
        EXPECT_EQ(d.FFilename->BoundsRect(), fmx::TRectF(8, 32, 616, 64));
        EXPECT_EQ(d.FImportCameras->BoundsRect(), fmx::TRectF(8, 72, 616, 104));
        EXPECT_EQ(d.FAnimSubGroup->BoundsRect(), fmx::TRectF(8, 156, 616, 412));
        EXPECT_EQ(d.FRemAnimBtn->BoundsRect(), fmx::TRectF(8, 216, 600, 248));
        EXPECT_EQ(d.FAddAnimBtn->BoundsRect(), fmx::TRectF(8, 176, 600, 208));
        EXPECT_EQ(d.FAnimationList->BoundsRect(), fmx::TRectF(8, 32, 600, 168));
        // The order matters as much as the texts: the dialog maps by position, and the other tests
        // pick sizes by these indexes, such as 4 for 1024.
        const std::vector<std::string> limits{"Unlimited",     "128 x 128 px",   "256 x 256 px",
                                              "512 x 512 px",  "1024 x 1024 px", "2048 x 2048 px",
                                              "4096 x 4096 px"};
        std::vector<std::string> items;
        for (int i = 0; i < d.FTextureLimits->Count(); ++i)
            items.push_back(d.FTextureLimits->Items()[i]);
        EXPECT_EQ(items, limits);
    });
    EXPECT_TRUE(checked);
}
