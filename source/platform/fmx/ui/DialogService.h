// The dialog service: every message box, confirmation, input query and file dialog goes through one
// interface, so the real window shows them and tests script the answers and read back what was shown.
#pragma once

#include "platform/fmx/math/EnumSet.h"
#include "platform/fmx/math/UITypes.h"
#include "platform/sys/Exceptions.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fmx {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum class TMsgDlgBtn {
    mbYes,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbNoToAll,
    mbYesToAll,
    mbHelp,
    mbClose
};
using TMsgDlgButtons = TEnumSet<TMsgDlgBtn>;

// The modal result a button gives.
TModalResult ModalResultOf(TMsgDlgBtn button) noexcept;
// The button's caption: "Yes", "No", "OK", "Cancel"...
const char *ButtonCaption(TMsgDlgBtn button) noexcept;

enum TOpenOption {
    ofReadOnly,
    ofOverwritePrompt,
    ofHideReadOnly,
    ofNoChangeDir,
    ofShowHelp,
    ofNoValidate,
    ofAllowMultiSelect,
    ofExtensionDifferent,
    ofPathMustExist,
    ofFileMustExist,
    ofCreatePrompt,
    ofShareAware,
    ofNoReadOnlyReturn,
    ofNoTestFileCreate,
    ofNoNetworkButton,
    ofNoLongNames,
    ofOldStyleDialog,
    ofNoDereferenceLinks,
    ofEnableIncludeNotify,
    ofEnableSizing,
    ofDontAddToRecent,
    ofForceShowHidden
};
using TOpenOptions = TEnumSet<TOpenOption>;

// What an open or save dialog asks; the service fills FileNames with the choice.
struct TFileDialogRequest {
    bool Save = false;
    std::string Title;
    std::string Filter;
    int FilterIndex = 1;
    std::string InitialDir;
    std::string DefaultExt;
    std::string FileName;
    TOpenOptions Options;
    std::vector<std::string> FileNames;
};

class IDialogService {
public:
    virtual ~IDialogService() = default;
    // Blocks until the user closes the box.
    virtual void ShowMessage(const std::string &text) = 0;
    // Returns the modal result of the button pressed.
    virtual TModalResult MessageDialog(const std::string &text, TMsgDlgType type, TMsgDlgButtons buttons,
                                       TMsgDlgBtn defaultButton) = 0;
    // One edit per prompt, filled from `values`; on OK, true and the edited values.
    virtual bool InputQuery(const std::string &caption, const std::vector<std::string> &prompts,
                            std::vector<std::string> &values) = 0;
    // On OK, true with request.FileNames holding at least one file.
    virtual bool FileDialog(TFileDialogRequest &request) = 0;
};

// Installs the service the functions below use (an empty one restores the default) and returns the
// previous one. The default writes messages to the log and answers every question with Cancel.
std::shared_ptr<IDialogService> SetDialogService(std::shared_ptr<IDialogService> service);
IDialogService &DialogService();

void ShowMessage(const std::string &text);
TModalResult MessageDlg(const std::string &text, TMsgDlgType type, TMsgDlgButtons buttons,
                        TMsgDlgBtn defaultButton);
bool InputQuery(const std::string &caption, const std::string &prompt, std::string &value);
bool InputQuery(const std::string &caption, const std::vector<std::string> &prompts,
                std::vector<std::string> &values);

// A script does not fit what the code under test showed.
class EDialogScriptError : public sys::Exception {
public:
    using sys::Exception::Exception;
};

// The stand-in for tests: answers come from a queue, in order, and everything shown is recorded. A
// question without a queued answer of its kind raises EDialogScriptError naming what was shown.
class TScriptedDialogService : public IDialogService {
public:
    enum class TKind { Message, MessageDialog, InputQuery, FileDialog };

    struct TShown {
        TKind Kind = TKind::Message;
        std::string Text; // the message, or the query's caption
        TMsgDlgType DialogType = TMsgDlgType::mtCustom;
        TMsgDlgButtons Buttons;
        TMsgDlgBtn DefaultButton = TMsgDlgBtn::mbOK;
        std::vector<std::string> Prompts;
        std::vector<std::string> Values; // the query's offered values
        TFileDialogRequest File;
    };

    void AnswerMessageDialog(TModalResult result);
    // Cancel, or OK with these values.
    void AnswerInputQuery(std::optional<std::vector<std::string>> values);
    // Cancel, or OK with this file.
    void AnswerFileDialog(std::optional<std::string> fileName);
    // OK with several files, as a multi-select dialog gives them.
    void AnswerFileDialog(std::vector<std::string> fileNames);
    int PendingAnswers() const noexcept { return static_cast<int>(FAnswers.size()); }

    const std::vector<TShown> &Shown() const noexcept { return FShown; }
    // The texts of the message boxes shown, in order.
    std::vector<std::string> Messages() const;
    void ClearShown() noexcept { FShown.clear(); }

    void ShowMessage(const std::string &text) override;
    TModalResult MessageDialog(const std::string &text, TMsgDlgType type, TMsgDlgButtons buttons,
                               TMsgDlgBtn defaultButton) override;
    bool InputQuery(const std::string &caption, const std::vector<std::string> &prompts,
                    std::vector<std::string> &values) override;
    bool FileDialog(TFileDialogRequest &request) override;

private:
    struct TAnswer {
        TKind Kind;
        TModalResult Result = mrNone;
        std::optional<std::vector<std::string>> Values;
        std::vector<std::string> FileNames; // empty for Cancel
    };
    TAnswer Next(TKind kind, const std::string &what);

    std::deque<TAnswer> FAnswers;
    std::vector<TShown> FShown;
};

} // namespace fmx
