/*
 * Builds three windows in code, and the two modal ones run entirely inside a static call that
 * creates the form, shows it and destroys it before returning. The progress box passes control
 * from its show event to a pool task and back to the main thread, with a shared flag deciding
 * whether the work may still start. The load dialog works through the static OptionsResult:
 * Execute fills it, the constructor reads it into the controls and StoreOptions writes the
 * controls back, so those steps must keep that order. The log window is not modal and is either
 * one shared instance or a new one for each call.
 */
#include "lib/utils/Velmora.Utils.Dialogs.h"

#include "platform/fmx/core/Log.h"
#include "platform/fmx/ui/Application.h"
#include "platform/fmx/ui/DialogService.h"
#include "platform/fmx/ui/Dialogs.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Threads.h"

#include <array>
#include <memory>

namespace velmora {

namespace {

using fmx::TAlignLayout;
using fmx::TBounds;

// A control owned and parented by `parent`, placed by alignment.
template <class T> T *Place(fmx::TControl *parent, TAlignLayout align, float height, const TBounds &margins) {
    // The constructor argument makes the parent the owner, so the forms can hold plain pointers
    // and need not delete them. The separate SetParent call is what puts the control into the
    // visual tree.
    auto *control = new T(parent);
    control->SetParent(parent);
    control->SetAlign(align);
    // A height of 0 means the caller leaves it to the layout, as the client-aligned controls do,
    // which fill the space left over.
    if (height > 0.0f)
        control->SetHeight(height);
    control->SetMargins(margins);
    return control;
}

// The style the utility dialogs share: a fixed frame without title-bar buttons, centred, in front.
void MakeFixedDialog(fmx::TForm &form, const std::string &caption, float width, float height) {
    form.SetCaption(caption);
    form.SetSize(width, height);
    form.SetBorderStyle(fmx::TFmxFormBorderStyle::Single);
    form.SetBorderIcons({});
    form.SetFormPosition(fmx::TFormPosition::ScreenCenter);
    form.BringToFront();
}

// The texture-limit entries after "Unlimited", square sizes in pixels.
constexpr std::array<int, 6> TextureSizes = {128, 256, 512, 1024, 2048, 4096};

// The entry showing `limits`: 0 for no limit, -1 (nothing selected) for a size the list does not offer.
int TextureLimitEntry(fmx::TPoint limits) {
    if (limits == fmx::TPoint(0, 0))
        return 0;
    // Both sides must match the same entry: 512 x 512 is found at i = 2 and gives 3, while 512 x
    // 256 gives -1.
    for (size_t i = 0; i < TextureSizes.size(); ++i)
        if (limits == fmx::TPoint(TextureSizes[i], TextureSizes[i]))
            return static_cast<int>(i) + 1;
    return -1;
}

// The values are positions in the FCaching list, so they must follow the order in which the
// constructor adds its entries.
enum TCachingEntry { ceNone = 0, ceAllAttributes = 1, ceVertexPosition = 2 };

} // namespace

// --- TLoggingForm ---

TLoggingForm *TLoggingForm::GlobalLoggingForm = nullptr;

TLoggingForm::TLoggingForm(fmx::TComponent *owner) : fmx::TForm(owner) {
    SetBorderStyle(fmx::TFmxFormBorderStyle::SizeToolWin);
    SetSize(640.0f, 280.0f);
    SetFormPosition(fmx::TFormPosition::ScreenCenter);
    FMemo = Place<fmx::TMemo>(this, TAlignLayout::Client, 0.0f, {4.0f, 4.0f, 4.0f, 4.0f});
    FMemo->SetReadOnly(true);
    FMemo->TextSettings().Font.Size = 10.0f;
    FMemo->TextSettings().Font.Family = "Consolas";
}

void TLoggingForm::Open(const std::string &title, const std::string &message, bool reuse) {
    // Without reuse the shared window is ignored even if it exists, so the code below creates a
    // new one.
    TLoggingForm *form = reuse ? GlobalLoggingForm : nullptr;
    if (!form) {
        form = new TLoggingForm(nullptr);
        if (reuse)
            GlobalLoggingForm = form;
        else
            form->OnClose = [](fmx::TPersistent *, fmx::TCloseAction &action) {
                // Nothing owns this window, so closing has to free it. The shared one must not get
                // this handler, or GlobalLoggingForm would point to a freed form at the next call.
                action = fmx::TCloseAction::caFree;
            };
    }
    form->SetCaption(title);
    form->FMemo->SetText(message);
    // This also brings back a shared window that was closed earlier, since closing only hid it.
    form->Show();
    form->BringToFront();
}

// --- TProgressForm ---

TProgressForm::TProgressForm(fmx::TComponent *owner) : fmx::TForm(owner) {
    FLabel = Place<fmx::TLabel>(this, TAlignLayout::Client, 0.0f, {});
    FLabel->TextSettings().HorzAlign = fmx::TTextAlign::Center;
    FLabel->TextSettings().VertAlign = fmx::TTextAlign::Center;
    // Every close request is granted and closing hides, the form's defaults.
    OnShow = [this](fmx::TPersistent *) { StartWork(); };
}

TProgressForm::~TProgressForm() {
    // The pointer is null if the box was never shown. Otherwise clearing the flag cancels a task
    // still waiting; the task holds its own reference to the flag, so it can read it after the box
    // is gone.
    if (FAwaitingWork)
        *FAwaitingWork = false;
}

// Blocks in ShowModal while StartWork and RunWork do their part from within the modal loop. If the
// box is closed before the delay is over, the work does not run and the call returns normally.
void TProgressForm::Open(const std::string &text, TProgressProc proc) {
    std::unique_ptr<TProgressForm, fmx::TComponentDeleter> box(new TProgressForm(nullptr));
    MakeFixedDialog(*box, text, 400.0f, 168.0f);
    box->SetText(text);
    box->FProc = std::move(proc);
    box->ShowModal();
    // Copied out first, because the reset below destroys the member that holds it.
    const std::exception_ptr failure = box->FForeignFailure;
    box.reset();
    if (failure)
        std::rethrow_exception(failure);
}

void TProgressForm::StartWork() {
    auto awaiting = std::make_shared<bool>(true);
    FAwaitingWork = awaiting;
    sys::TTask::Run([this, awaiting] {
        // The wait is spent on a pool thread so that the main thread stays free to draw the box;
        // once the work starts, it occupies the main thread itself.
        sys::Sleep(1000);
        // The flag is read and cleared on the main thread only.
        sys::TThread::Synchronize(nullptr, [this, awaiting] {
            // A false flag means the box may already be destroyed, so nothing may be reached
            // through the captured pointer before this test.
            if (*awaiting)
                RunWork();
        });
    });
}

void TProgressForm::RunWork() {
    *FAwaitingWork = false;
    // Calling an empty std::function would throw, so a box without work goes straight to closing.
    if (FProc) {
        try {
            // The work receives the box itself, so it can change the text through SetText as it
            // proceeds.
            FProc(this);
        } catch (const sys::Exception &e) {
            const std::string line = "<ERROR> " + e.Message();
            fmx::Log::d(line);
            fmx::ShowMessage(line);
        } catch (...) {
            // Left to escape, it would keep the box open for good: it leaves through Open instead.
            FForeignFailure = std::current_exception();
        }
    }
    // Reached after success and after either kind of failure. Setting the modal result ends the
    // loop in Open, which then rethrows a stored failure: a std::runtime_error from the work
    // closes the box here first and reaches the caller of Open afterwards.
    SetText("Done");
    SetModalResult(fmx::mrOk);
}

// --- TLoadOptionsForm ---

TVelmoraLoadOptions TLoadOptionsForm::OptionsResult;

// Reads its input from OptionsResult rather than from a parameter, so Execute has to store the
// options before it constructs the form.
TLoadOptionsForm::TLoadOptionsForm(fmx::TComponent *owner) : fmx::TForm(owner) {
    const TVelmoraLoadOptions &opts = OptionsResult;
    const TBounds group{8.0f, 8.0f, 8.0f, 8.0f};
    const TBounds firstRow{8.0f, 32.0f, 8.0f, 0.0f};
    const TBounds nextRow{8.0f, 8.0f, 8.0f, 0.0f};

    FFileGroup = Place<fmx::TGroupBox>(this, TAlignLayout::MostTop, 80.0f, group);
    FFileGroup->SetText("File");
    FFilename = Place<fmx::TEdit>(FFileGroup, TAlignLayout::MostTop, 32.0f, firstRow);
    FFilename->SetReadOnly(true);
    FFilename->SetText(opts.FileInfo.PathOrUID);

    FTexGroup = Place<fmx::TGroupBox>(this, TAlignLayout::Top, 80.0f, group);
    FTexGroup->SetText("Textures");
    FTextureLimits = Place<fmx::TComboBox>(FTexGroup, TAlignLayout::Top, 32.0f, firstRow);
    // This entry must come first: TextureSizes[i] then lands at position i + 1, the offset that
    // TextureLimitEntry and StoreOptions both count on.
    FTextureLimits->Items().Add("Unlimited");
    for (int size : TextureSizes)
        FTextureLimits->Items().Add(std::to_string(size) + " x " + std::to_string(size) + " px");
    // The entry of the limit given, so an untouched dialog gives it back.
    FTextureLimits->SetItemIndex(TextureLimitEntry(opts.TextureLimits));

    FImportGroup = Place<fmx::TGroupBox>(this, TAlignLayout::Top, 128.0f, group);
    FImportGroup->SetText("Import");
    FImportLights = Place<fmx::TCheckBox>(FImportGroup, TAlignLayout::MostTop, 32.0f, firstRow);
    FImportLights->SetText("Import Lights");
    FImportLights->SetIsChecked(opts.ImportLights);
    FImportCameras = Place<fmx::TCheckBox>(FImportGroup, TAlignLayout::Top, 32.0f, nextRow);
    FImportCameras->SetText("Import Cameras");
    FImportCameras->SetIsChecked(opts.ImportCameras);

    // The height has to hold everything below: the first row takes 32 + 32, the next two 8 + 32
    // each, and the nested group 8 + 256 + 8, together 416 of the 420. Another row needs a taller
    // group.
    FAnimGroup = Place<fmx::TGroupBox>(this, TAlignLayout::Top, 420.0f, group);
    FAnimGroup->SetText("Animations");
    FImportAnims = Place<fmx::TCheckBox>(FAnimGroup, TAlignLayout::MostTop, 32.0f, firstRow);
    FImportAnims->SetText("Import Animations");
    FImportAnims->SetIsChecked(opts.ImportAnimations);
    FCaching = Place<fmx::TComboBox>(FAnimGroup, TAlignLayout::Top, 32.0f, nextRow);
    FCaching->Items().Add("No Caching");
    FCaching->Items().Add("All Attributes");
    FCaching->Items().Add("VertexPosition Only");
    // AllAttributes is tested first, so a set holding both modes shows as "All Attributes".
    if (opts.Caching.Contains(TAnimationCachingFlag::AllAttributes))
        FCaching->SetItemIndex(ceAllAttributes);
    else if (opts.Caching.Contains(TAnimationCachingFlag::VertexPosition))
        FCaching->SetItemIndex(ceVertexPosition);
    else
        FCaching->SetItemIndex(ceNone);
    // Must be read after the selection above, since StoreOptions compares against it to tell
    // whether the user chose another entry.
    FCachingShown = FCaching->ItemIndex();
    FCompressedCache = Place<fmx::TCheckBox>(FAnimGroup, TAlignLayout::Top, 32.0f, nextRow);
    FCompressedCache->SetText("Compressed Cache");
    // Compressed is independent of the list: a set holding only this flag shows "No Caching" with
    // the box ticked.
    FCompressedCache->SetIsChecked(opts.Caching.Contains(TAnimationCachingFlag::Compressed));

    FAnimSubGroup = Place<fmx::TGroupBox>(FAnimGroup, TAlignLayout::MostBottom, 256.0f, group);
    FAnimSubGroup->SetText("Additional Animations");
    FAnimationList =
        Place<fmx::TListBox>(FAnimSubGroup, TAlignLayout::Client, 0.0f, {8.0f, 32.0f, 8.0f, 8.0f});
    // Listed from the start, so an untouched dialog gives them back.
    for (const std::string &name : opts.AdditionalAnimations)
        FAnimationList->Add(name);
    FRemAnimBtn = Place<fmx::TButton>(FAnimSubGroup, TAlignLayout::Bottom, 32.0f, group);
    FRemAnimBtn->SetText("Remove Animation");
    FRemAnimBtn->OnClick = [this](fmx::TPersistent *) { RemoveAnimation(); };
    FAddAnimBtn = Place<fmx::TButton>(FAnimSubGroup, TAlignLayout::Bottom, 32.0f, {8.0f, 0.0f, 8.0f, 0.0f});
    FAddAnimBtn->SetText("Add Animation");
    FAddAnimBtn->OnClick = [this](fmx::TPersistent *) { AddAnimations(); };

    FOKButton = Place<fmx::TButton>(this, TAlignLayout::MostBottom, 32.0f, {8.0f, 16.0f, 8.0f, 8.0f});
    FOKButton->SetText("OK");
    FOKButton->SetModalResult(fmx::mrOk);

    // Every close request is granted (the form's default).
    OnShow = [](fmx::TPersistent *) {
        if (fmx::Application)
            fmx::Application->ProcessMessages();
    };
}

TVelmoraLoadOptions TLoadOptionsForm::Execute(const TVelmoraLoadOptions &options) {
    // Stored whole before the form exists, which also carries the fields without a control through
    // to the result.
    OptionsResult = options;
    std::unique_ptr<TLoadOptionsForm, fmx::TComponentDeleter> dialog(new TLoadOptionsForm(nullptr));
    MakeFixedDialog(*dialog, "Load Options ...", 640.0f, 860.0f);
    dialog->ShowModal();
    // However the loop ended (OK, a close request, the application ending), the controls are the result.
    dialog->StoreOptions();
    dialog->SetModalResult(fmx::mrOk);
    dialog.reset();
    return OptionsResult;
}

void TLoadOptionsForm::AddAnimations() {
    std::unique_ptr<fmx::TOpenDialog, fmx::TComponentDeleter> open(new fmx::TOpenDialog(this));
    open->Title = "Select an animation file ...";
    open->DefaultExt = ".dae";
    // Added to the options the dialog already has, so its defaults stay in force.
    open->Options = open->Options +
                    fmx::TOpenOptions{fmx::ofAllowMultiSelect, fmx::ofPathMustExist, fmx::ofFileMustExist};
    // Cancelling leaves the list as it was.
    if (!open->Execute())
        return;
    for (int i = 0; i < open->Files().Count(); ++i)
        FAnimationList->Add(open->Files()[i]);
}

// With nothing selected the index is negative and the click does nothing.
void TLoadOptionsForm::RemoveAnimation() {
    if (FAnimationList->ItemIndex() >= 0)
        FAnimationList->Delete(FAnimationList->ItemIndex());
}

// Must run while the controls still exist, so before Execute resets the dialog. It overwrites only
// the fields that have a control.
void TLoadOptionsForm::StoreOptions() {
    TVelmoraLoadOptions &opts = OptionsResult;
    // Position 3, for example, reads TextureSizes[2] and stores 512 x 512.
    const int limit = FTextureLimits->ItemIndex();
    // Nothing is selected only when the given limit is one the list does not offer: it stays.
    if (limit == 0)
        opts.TextureLimits = {0, 0};
    else if (limit > 0)
        opts.TextureLimits = {TextureSizes[static_cast<size_t>(limit - 1)],
                              TextureSizes[static_cast<size_t>(limit - 1)]};

    opts.ImportLights = FImportLights->IsChecked();
    opts.ImportCameras = FImportCameras->IsChecked();
    opts.ImportAnimations = FImportAnims->IsChecked();

    // The list shows one mode; a set that holds both stays as it was unless another entry is chosen.
    switch (FCaching->ItemIndex() == FCachingShown ? -1 : FCaching->ItemIndex()) {
    // Stands for an unchanged entry. A set with both modes opens at entry 1 and stays whole if 1
    // is still selected; choosing entry 2 drops AllAttributes and keeps VertexPosition.
    case -1:
        break;
    case ceAllAttributes:
        opts.Caching.Include(TAnimationCachingFlag::AllAttributes)
            .Exclude(TAnimationCachingFlag::VertexPosition);
        break;
    case ceVertexPosition:
        opts.Caching.Exclude(TAnimationCachingFlag::AllAttributes)
            .Include(TAnimationCachingFlag::VertexPosition);
        break;
    default:
        // This empties the whole set, Compressed included, so the check box must be applied after
        // the switch to put that flag back.
        opts.Caching = {};
        break;
    }
    if (FCompressedCache->IsChecked())
        opts.Caching.Include(TAnimationCachingFlag::Compressed);
    else
        opts.Caching.Exclude(TAnimationCachingFlag::Compressed);

    // With the import unticked, edits to the list are dropped and the animations given to Execute
    // stay in the options.
    if (FImportAnims->IsChecked()) {
        // The list already contains the names given, so appending without clearing would double
        // them: one given and one added must end as two, not three.
        opts.AdditionalAnimations.clear();
        for (int i = 0; i < FAnimationList->Count(); ++i)
            opts.AdditionalAnimations.push_back(FAnimationList->Items()[i]);
    }
}

} // namespace velmora
