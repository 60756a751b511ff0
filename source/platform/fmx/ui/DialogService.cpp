/*
 * Sends the free dialog functions to one installed service shared by the whole program, or to a
 * headless fallback that logs or cancels while none is installed. The input queries also protect
 * the caller's values: the single-prompt form wraps the list form, which gives the service a copy
 * and merges it back on OK. The scripted service takes the user's place: answers are queued
 * beforehand, and each question is recorded, then takes the front answer, which must be of its
 * kind. Plain messages are recorded without using up an answer.
 */
#include "platform/fmx/ui/DialogService.h"

#include "platform/fmx/core/Log.h"

namespace fmx {

// Several buttons share a result, so a caller that gets mrYes cannot tell Yes from Yes to All.
TModalResult ModalResultOf(TMsgDlgBtn button) noexcept {
    switch (button) {
    case TMsgDlgBtn::mbYes:
    case TMsgDlgBtn::mbYesToAll:
        return mrYes;
    case TMsgDlgBtn::mbNo:
    case TMsgDlgBtn::mbNoToAll:
        return mrNo;
    case TMsgDlgBtn::mbOK:
    case TMsgDlgBtn::mbAll:
        return mrOk;
    case TMsgDlgBtn::mbCancel:
    case TMsgDlgBtn::mbHelp:
        return mrCancel;
    case TMsgDlgBtn::mbAbort:
        return mrAbort;
    case TMsgDlgBtn::mbRetry:
        return mrRetry;
    case TMsgDlgBtn::mbIgnore:
        return mrIgnore;
    case TMsgDlgBtn::mbClose:
        return mrClose;
    }
    // Reached only by a value outside the enumerators, since the switch has a case for each of
    // them.
    return mrNone;
}

const char *ButtonCaption(TMsgDlgBtn button) noexcept {
    // Indexed by the enumerator's value, so the order must follow TMsgDlgBtn: mbNoToAll is 8 and
    // picks "No to All". A button added to the enum needs its caption at the same place.
    static const char *const captions[] = {"Yes",    "No",  "OK",        "Cancel",     "Abort", "Retry",
                                           "Ignore", "All", "No to All", "Yes to All", "Help",  "Close"};
    return captions[static_cast<int>(button)];
}

namespace {

// No window to ask: messages go to the log, questions are cancelled.
class THeadlessDialogService : public IDialogService {
public:
    void ShowMessage(const std::string &text) override { Log::d("ShowMessage: " + text); }
    TModalResult MessageDialog(const std::string &text, TMsgDlgType, TMsgDlgButtons, TMsgDlgBtn) override {
        Log::d("MessageDialog: " + text);
        return mrCancel;
    }
    bool InputQuery(const std::string &caption, const std::vector<std::string> &,
                    std::vector<std::string> &) override {
        Log::d("InputQuery: " + caption);
        return false;
    }
    bool FileDialog(TFileDialogRequest &) override { return false; }
};

// The slot is a function-local static, so it is constructed on first use, even when that comes
// from another file's static initializer.
std::shared_ptr<IDialogService> &Installed() {
    static std::shared_ptr<IDialogService> service;
    return service;
}

} // namespace

std::shared_ptr<IDialogService> SetDialogService(std::shared_ptr<IDialogService> service) {
    // Moving out empties the slot and passes the old service to the caller, so it is not destroyed
    // before the new one is in place.
    auto previous = std::move(Installed());
    Installed() = std::move(service);
    return previous;
}

// The reference does not keep an installed service alive; a caller that may outlast a
// SetDialogService holds the shared pointer too.
IDialogService &DialogService() {
    static THeadlessDialogService headless;
    return Installed() ? *Installed() : headless;
}

void ShowMessage(const std::string &text) {
    // Held for the call: a dialog's nested loop may install another service meanwhile.
    auto keep = Installed();
    DialogService().ShowMessage(text);
}

TModalResult MessageDlg(const std::string &text, TMsgDlgType type, TMsgDlgButtons buttons,
                        TMsgDlgBtn defaultButton) {
    auto keep = Installed();
    return DialogService().MessageDialog(text, type, buttons, defaultButton);
}

bool InputQuery(const std::string &caption, const std::vector<std::string> &prompts,
                std::vector<std::string> &values) {
    // With three prompts and one value, two empty strings are added. The added entries stay even
    // when the query is cancelled.
    if (values.size() < prompts.size())
        values.resize(prompts.size());
    auto keep = Installed();
    // The service edits a copy, so a cancel or an exception leaves the caller's texts alone.
    std::vector<std::string> edited = values;
    if (!DialogService().InputQuery(caption, prompts, edited))
        return false;
    // A service that drops values leaves the rest as they were.
    for (size_t i = 0; i < edited.size() && i < values.size(); ++i)
        values[i] = edited[i];
    return true;
}

bool InputQuery(const std::string &caption, const std::string &prompt, std::string &value) {
    std::vector<std::string> values{value};
    if (!InputQuery(caption, std::vector<std::string>{prompt}, values))
        return false;
    // The list form never shrinks its values, so the first entry exists even if the service
    // returned none.
    value = values[0];
    return true;
}

void TScriptedDialogService::AnswerMessageDialog(TModalResult result) {
    FAnswers.push_back({TKind::MessageDialog, result, std::nullopt, {}});
}

void TScriptedDialogService::AnswerInputQuery(std::optional<std::vector<std::string>> values) {
    FAnswers.push_back({TKind::InputQuery, mrNone, std::move(values), {}});
}

void TScriptedDialogService::AnswerFileDialog(std::optional<std::string> fileName) {
    std::vector<std::string> names;
    if (fileName)
        names.push_back(std::move(*fileName));
    AnswerFileDialog(std::move(names));
}

// An empty list is how Cancel is stored, so passing one here scripts a cancelled dialog.
void TScriptedDialogService::AnswerFileDialog(std::vector<std::string> fileNames) {
    FAnswers.push_back({TKind::FileDialog, mrNone, std::nullopt, std::move(fileNames)});
}

std::vector<std::string> TScriptedDialogService::Messages() const {
    std::vector<std::string> texts;
    for (const TShown &s : FShown)
        if (s.Kind == TKind::Message)
            texts.push_back(s.Text);
    return texts;
}

TScriptedDialogService::TAnswer TScriptedDialogService::Next(TKind kind, const std::string &what) {
    if (FAnswers.empty())
        throw EDialogScriptError("No scripted answer for: " + what);
    // Checked before the pop, so an answer of the wrong kind stays at the front of the queue.
    if (FAnswers.front().Kind != kind)
        throw EDialogScriptError("The scripted answer is for another kind of dialog than: " + what);
    TAnswer answer = std::move(FAnswers.front());
    FAnswers.pop_front();
    return answer;
}

void TScriptedDialogService::ShowMessage(const std::string &text) {
    TShown shown;
    shown.Kind = TKind::Message;
    shown.Text = text;
    FShown.push_back(std::move(shown));
}

TModalResult TScriptedDialogService::MessageDialog(const std::string &text, TMsgDlgType type,
                                                   TMsgDlgButtons buttons, TMsgDlgBtn defaultButton) {
    TShown shown;
    shown.Kind = TKind::MessageDialog;
    shown.Text = text;
    shown.DialogType = type;
    shown.Buttons = buttons;
    shown.DefaultButton = defaultButton;
    // Recorded before the answer is fetched, so the dialog appears in Shown even when Next throws.
    FShown.push_back(shown);
    return Next(TKind::MessageDialog, text).Result;
}

bool TScriptedDialogService::InputQuery(const std::string &caption, const std::vector<std::string> &prompts,
                                        std::vector<std::string> &values) {
    TShown shown;
    shown.Kind = TKind::InputQuery;
    shown.Text = caption;
    shown.Prompts = prompts;
    shown.Values = values;
    FShown.push_back(shown);
    TAnswer answer = Next(TKind::InputQuery, caption);
    if (!answer.Values)
        return false;
    // Replaces the whole list, whatever its length; the free InputQuery evens out a difference.
    values = *answer.Values;
    return true;
}

bool TScriptedDialogService::FileDialog(TFileDialogRequest &request) {
    TShown shown;
    shown.Kind = TKind::FileDialog;
    shown.Text = request.Title;
    shown.File = request;
    FShown.push_back(shown);
    TAnswer answer =
        Next(TKind::FileDialog, request.Title.empty() ? std::string("file dialog") : request.Title);
    if (answer.FileNames.empty())
        return false;
    request.FileNames = std::move(answer.FileNames);
    return true;
}

} // namespace fmx
