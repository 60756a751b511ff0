// Small windows the framework opens while a scene is designed: a log window for long texts, a modal
// progress box that runs a piece of work, and the modal dialog that edits the options of a model load.
#pragma once

#include "lib/utils/Velmora.Utils.Types.h"
#include "platform/fmx/ui/ComboBox.h"
#include "platform/fmx/ui/Edit.h"
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/ListBox.h"
#include "platform/fmx/ui/Memo.h"
#include "platform/fmx/ui/StdCtrls.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace velmora {

// A non-modal window showing one long text, read-only.
class TLoggingForm : public fmx::TForm {
    VELMORA_CLASS(TLoggingForm, fmx::TForm, "Velmora.Utils.Dialogs")

    // Builds the window and its memo; it closes by hiding.
    explicit TLoggingForm(fmx::TComponent *owner);

    // Shows `message` under `title` and returns at once. With `reuse` every call shares one window (its
    // text replaced); without, each call opens a window of its own that frees itself when closed.
    static void Open(const std::string &title, const std::string &message, bool reuse);

    // The window the reused calls share; none before the first. It lives until the process ends.
    static TLoggingForm *GlobalLoggingForm;

    fmx::TMemo *FMemo = nullptr;
};

class TProgressForm;
using TProgressProc = std::function<void(TProgressForm *box)>;

// A modal box showing a text while a piece of work runs on the main thread.
class TProgressForm : public fmx::TForm {
    VELMORA_CLASS(TProgressForm, fmx::TForm, "Velmora.Utils.Dialogs")

    explicit TProgressForm(fmx::TComponent *owner);
    ~TProgressForm() override;

    // Shows the box with `text`, runs `proc` with the box about one second after it is shown, and returns
    // once the box has closed. A failure of the platform's kind is reported in the debug log and a
    // message box and goes no further; any other exception still closes the box and passes on from here.
    static void Open(const std::string &text, TProgressProc proc);

    const std::string &Text() const noexcept { return FLabel->Text(); }
    void SetText(const std::string &value) { FLabel->SetText(value); }

    fmx::TLabel *FLabel = nullptr;
    TProgressProc FProc;

private:
    // Waits a second on the thread pool, then runs the work on the main thread.
    void StartWork();
    void RunWork();

    // Shared with the pool task, which must not reach a box that is gone: the work runs only while the
    // box's modal loop does.
    std::shared_ptr<bool> FAwaitingWork;
    std::exception_ptr FForeignFailure;
};

// The modal dialog that edits the options of one model load.
class TLoadOptionsForm : public fmx::TForm {
    VELMORA_CLASS(TLoadOptionsForm, fmx::TForm, "Velmora.Utils.Dialogs")

    // Builds the controls, filled from OptionsResult.
    explicit TLoadOptionsForm(fmx::TComponent *owner);

    // Shows the dialog filled from `options` and returns the options as the dialog left them, however it
    // was closed. What the dialog does not show passes through unchanged.
    static TVelmoraLoadOptions Execute(const TVelmoraLoadOptions &options);

    // The options being edited: input and result of Execute, kept until the next one.
    static TVelmoraLoadOptions OptionsResult;

    fmx::TGroupBox *FFileGroup = nullptr;
    fmx::TEdit *FFilename = nullptr;
    fmx::TGroupBox *FImportGroup = nullptr;
    fmx::TCheckBox *FImportLights = nullptr;
    fmx::TCheckBox *FImportCameras = nullptr;
    fmx::TGroupBox *FTexGroup = nullptr;
    fmx::TComboBox *FTextureLimits = nullptr;
    fmx::TGroupBox *FAnimGroup = nullptr;
    fmx::TCheckBox *FImportAnims = nullptr;
    fmx::TComboBox *FCaching = nullptr;
    // The caching entry the dialog opened with: the given modes change only when another one is chosen.
    int FCachingShown = -1;
    fmx::TCheckBox *FCompressedCache = nullptr;
    fmx::TGroupBox *FAnimSubGroup = nullptr;
    fmx::TListBox *FAnimationList = nullptr;
    fmx::TButton *FRemAnimBtn = nullptr;
    fmx::TButton *FAddAnimBtn = nullptr;
    fmx::TButton *FOKButton = nullptr;

private:
    void AddAnimations();
    void RemoveAnimation();
    // Writes the controls into OptionsResult.
    void StoreOptions();
};

} // namespace velmora
