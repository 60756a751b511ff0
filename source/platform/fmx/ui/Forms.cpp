/*
 * Runs the life of a form: its entry in the list of live forms, showing, closing, the modal loop
 * and the routing of input to controls. A press stores a captured control and perhaps a drag
 * source, and later moves and releases work from those slots until the capturing button goes up.
 * The slots are plain pointers filled through Track, so that Notification can clear one when its
 * control is removed. ShowModal handles the application's messages until Close or other code sets
 * a result.
 */
#include "platform/fmx/ui/Forms.h"

#include "platform/fmx/ui/Application.h"
#include "platform/fmx/ui/Menus.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fmx {

TScreen Screen;

namespace {

// A function-local static is built on first use, so the list exists even for a form created while
// other globals are still being initialised.
std::vector<TCustomForm *> &LiveForms() {
    static std::vector<TCustomForm *> forms;
    return forms;
}

// Modal loops nest: the last entry is the innermost one.
std::vector<TCustomForm *> &ModalForms() {
    static std::vector<TCustomForm *> forms;
    return forms;
}

} // namespace

int TScreen::FormCount() const noexcept {
    return static_cast<int>(LiveForms().size());
}

TCustomForm *TScreen::Forms(int index) const {
    // A negative index turns into a huge unsigned one, so at() throws std::out_of_range for it as
    // for one past the end.
    return LiveForms().at(static_cast<size_t>(index));
}

TCustomForm *TScreen::ActiveModalForm() const noexcept {
    return ModalForms().empty() ? nullptr : ModalForms().back();
}

TCustomForm::TCustomForm(TComponent *owner) : TControl(owner) {
    SetBounds(0.0f, 0.0f, 640.0f, 480.0f);
    SetCanFocus(false);
    LiveForms().push_back(this);
}

TCustomForm::~TCustomForm() {
    // Leaving both lists keeps Forms and ActiveModalForm from returning a destroyed form.
    std::erase(LiveForms(), this);
    std::erase(ModalForms(), this);
}

void TCustomForm::PublishProperties(TPropertyPublisher<TCustomForm> &p) {
    p.String("Caption", &TCustomForm::Caption, &TCustomForm::SetCaption);
    p.Float("ClientWidth", &TCustomForm::ClientWidth, &TCustomForm::SetClientWidth);
    p.Float("ClientHeight", &TCustomForm::ClientHeight, &TCustomForm::SetClientHeight);
}

void TCustomForm::BeforeDestruction() {
    if (!FDestroyFired) {
        // Set before the handler runs, so a repeated call cannot fire OnDestroy twice.
        FDestroyFired = true;
        if (OnDestroy)
            OnDestroy(this);
    }
    inherited::BeforeDestruction();
}

void TCustomForm::AfterConstruction() {
    if (FCreated)
        return;
    FCreated = true;
    if (OnCreate)
        OnCreate(this);
}

void TCustomForm::SetCaption(const std::string &value) {
    FCaption = value;
}

void TCustomForm::Show() {
    // Visibility is set even on a form already shown; OnShow fires only on the change from hidden
    // to shown.
    SetVisible(true);
    if (FShown)
        return;
    FShown = true;
    if (OnShow)
        OnShow(this);
}

void TCustomForm::Hide() {
    if (!FShown)
        return;
    FShown = false;
    // A press still held when the form hides loses its control, so its release will not click.
    FCaptured = nullptr;
    if (OnHide)
        OnHide(this);
}

bool TCustomForm::CloseQuery() {
    bool canClose = true;
    if (OnCloseQuery)
        OnCloseQuery(this, canClose);
    return canClose;
}

void TCustomForm::Close() {
    if (!CloseQuery())
        return;
    TCloseAction action = TCloseAction::caHide;
    if (OnClose)
        OnClose(this, action);
    if (action == TCloseAction::caNone)
        return;
    // A modal form is not hidden here: the result ends the loop in ShowModal, which does the
    // hiding. A result already set is kept.
    if (FModal) {
        if (FModalResult == mrNone)
            FModalResult = mrCancel;
        return;
    }
    if (Application && Application->MainForm() == this) {
        Hide();
        Application->Terminate();
        return;
    }
    Hide();
    // The form goes to the application's Release instead of being deleted on the spot, as its own
    // Close is still running.
    if (action == TCloseAction::caFree && Application)
        Application->Release(this);
}

TModalResult TCustomForm::ShowModal() {
    if (!Application)
        throw sys::EInvalidOperation("A modal form needs the application's loop");
    if (FModal)
        throw sys::EInvalidOperation("Cannot make a visible window modal");
    Show();
    FModal = true;
    // A result left from an earlier run would end the loop before its first message.
    FModalResult = mrNone;
    ModalForms().push_back(this);
    try {
        while (FModalResult == mrNone && !Application->Terminated())
            Application->HandleMessage();
    } catch (...) {
        // An exception from a handler must undo the modal state too, or the form would stay listed
        // as modal and refuse the next ShowModal.
        FModal = false;
        std::erase(ModalForms(), this);
        Hide();
        throw;
    }
    FModal = false;
    std::erase(ModalForms(), this);
    // The loop can also end because the application terminates; the caller then gets mrCancel, not
    // mrNone.
    if (FModalResult == mrNone)
        FModalResult = mrCancel;
    Hide();
    return FModalResult;
}

// Points a slot at a control and asks to be told when that control is freed, which lets
// Notification null the slot. The form itself needs no such notice, and null just empties the
// slot.
void TCustomForm::Track(TControl *&slot, TControl *control) {
    slot = control;
    if (control && control != this)
        FreeNotification(control);
}

// A control from another form's tree is ignored, while null clears the focus.
void TCustomForm::SetFocused(TControl *control) {
    if (control && control->Root() != this)
        return;
    Track(FFocused, control);
}

void TCustomForm::Notification(TComponent *component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation != opRemove)
        return;
    if (component == FFocused)
        FFocused = nullptr;
    if (component == FCaptured)
        FCaptured = nullptr;
    if (component == FHovered)
        FHovered = nullptr;
    // A drag cannot go on without its source, so the dragging flag falls with it.
    if (component == FDragSource) {
        FDragSource = nullptr;
        FDragging = false;
    }
    if (component == FDropTarget)
        FDropTarget = nullptr;
}

void TCustomForm::UpdateHover(TControl *top) {
    if (top == FHovered)
        return;
    TControl *old = FHovered;
    // The slot changes before the handlers run. If MouseLeave frees the new control, Notification
    // nulls the slot, which is why it is read again before MouseEnter.
    Track(FHovered, top);
    if (old && old != this)
        old->MouseLeave();
    if (FHovered && FHovered != this)
        FHovered->MouseEnter();
}

TControl *TCustomForm::DropTargetAt(TControl *hit) {
    for (TControl *c = hit; c; c = c->ParentControl())
        if (c->AcceptsDrops() && c->AbsoluteEnabled())
            return c;
    return nullptr;
}

TMainMenu *TCustomForm::MainMenu() const {
    for (TFmxObject *child : Children())
        if (auto *menu = dynamic_cast<TMainMenu *>(child))
            return menu;
    return nullptr;
}

void TCustomForm::MouseDown(TMouseButton button, TShiftState shift, float x, float y) {
    TControl *target = FCaptured ? FCaptured : ObjectAtPoint({x, y});
    if (!target)
        return;
    // Only the first press captures. A right press while the left button is held goes to the same
    // control and leaves the capture button and drag source alone.
    if (!FCaptured) {
        Track(FCaptured, target);
        FCaptureButton = button;
        FDragging = false;
        FDropTarget = nullptr;
        TControl *source = nullptr;
        if (button == TMouseButton::mbLeft)
            for (TControl *c = target; c && c != this && !source; c = c->ParentControl())
                if (c->DragMode() == TDragMode::dmAutomatic)
                    source = c;
        Track(FDragSource, source);
        FDragStart = {x, y};
    }
    if (target->CanFocus() && target->AbsoluteEnabled())
        SetFocused(target);
    const TPointF p = target->AbsoluteToLocal({x, y});
    if (TControl *c = target; c->AbsoluteEnabled()) {
        // The form can be its own target. Calling the virtual method would then enter this routing
        // again without end, so the base version is named.
        if (c == this)
            TControl::MouseDown(button, shift, p.X, p.Y);
        else
            c->MouseDown(button, shift, p.X, p.Y);
    }
}

void TCustomForm::MouseMove(TShiftState shift, float x, float y) {
    TControl *top = ObjectAtPoint({x, y});
    UpdateHover(top);
    if (FCaptured && FDragSource && !FDragging) {
        constexpr float threshold = 4.0f;
        // Each axis is tested alone and must exceed the threshold: from (10, 10), a move to (14,
        // 14) is no drag yet, but (15, 10) is.
        if (std::abs(x - FDragStart.X) > threshold || std::abs(y - FDragStart.Y) > threshold)
            FDragging = true;
    }
    if (FDragging && FDragSource) {
        TControl *target = DropTargetAt(top);
        Track(FDropTarget, target);
        // Each move starts from None, so an operation accepted by an earlier target does not
        // outlive leaving it.
        FDropOperation = TDragOperation::None;
        if (target) {
            // The handler may free what it is told of; the slots follow through the free notifications.
            const TPointF p = target->AbsoluteToLocal({x, y});
            TDragOperation operation = TDragOperation::None;
            target->DragOver(TDragObject{FDragSource}, p, operation);
            FDropOperation = operation;
        }
        return;
    }
    TControl *target = FCaptured ? FCaptured : top;
    if (!target)
        return;
    const TPointF p = target->AbsoluteToLocal({x, y});
    if (TControl *c = target; c->AbsoluteEnabled()) {
        if (c == this)
            TControl::MouseMove(shift, p.X, p.Y);
        else
            c->MouseMove(shift, p.X, p.Y);
    }
}

void TCustomForm::MouseUp(TMouseButton button, TShiftState shift, float x, float y) {
    TControl *captured = FCaptured;
    TControl *target = captured ? captured : ObjectAtPoint({x, y});
    if (!target)
        return;
    // With a capture, only the button that made it ends it; the release of another button is
    // passed on and the capture stays.
    const bool releases = !captured || button == FCaptureButton;
    if (releases)
        FCaptured = nullptr;
    if (releases && FDragging) {
        FDragging = false;
        TControl *source = FDragSource;
        TControl *dropTarget = DropTargetAt(ObjectAtPoint({x, y}));
        FDragSource = nullptr;
        // The drop needs the same target that the last move asked. If that was A and the release
        // falls on B with no move between, nothing is dropped. Either way the release ends here,
        // without MouseUp or Click.
        if (source && dropTarget && dropTarget == FDropTarget && FDropOperation != TDragOperation::None)
            dropTarget->DragDrop(TDragObject{source}, dropTarget->AbsoluteToLocal({x, y}));
        FDropTarget = nullptr;
        return;
    }
    if (releases)
        FDragSource = nullptr;
    const TPointF p = target->AbsoluteToLocal({x, y});
    if (TControl *c = target; c->AbsoluteEnabled()) {
        if (c == this)
            TControl::MouseUp(button, shift, p.X, p.Y);
        else
            c->MouseUp(button, shift, p.X, p.Y);
    }
    // The handler may have freed the control: the capture slot is cleared then, so ask again.
    if (releases && captured && button == TMouseButton::mbLeft && target->AbsoluteRect().Contains({x, y}) &&
        ObjectAtPoint({x, y}) == target)
        target->Click();
}

void TCustomForm::ReleaseCapture() {
    FCaptured = nullptr;
    FDragSource = nullptr;
    FDropTarget = nullptr;
    FDropOperation = TDragOperation::None;
    FDragging = false;
}

void TCustomForm::MouseWheelAt(TShiftState shift, int wheelDelta, float x, float y) {
    bool handled = false;
    for (TControl *c = ObjectAtPoint({x, y}); c && !handled; c = c->ParentControl()) {
        // A disabled control is passed over, and the climb goes on to its parents.
        if (!c->AbsoluteEnabled())
            continue;
        if (c == this)
            TControl::MouseWheel(shift, wheelDelta, handled);
        else
            c->MouseWheel(shift, wheelDelta, handled);
    }
}

void TCustomForm::KeyDown(TVirtualKey &key, char32_t &keyChar, TShiftState shift) {
    if (TMainMenu *menu = MainMenu(); menu && key != 0 && menu->IsShortCut(key, shift)) {
        // Zeroing both values marks the key as used, for the caller as well as here; the focused
        // control can do the same to keep it from the form's own handling below.
        key = 0;
        keyChar = 0;
        return;
    }
    if (FFocused && FFocused != this && FFocused->AbsoluteEnabled() && FFocused->ParentedVisible())
        FFocused->KeyDown(key, keyChar, shift);
    if (key != 0 || keyChar != 0)
        TControl::KeyDown(key, keyChar, shift);
}

void TCustomForm::InvalidateRect(const TRectF &rect) {
    const TRectF r = rect.Normalize();
    if (r.IsEmpty())
        return;
    // An empty rectangle is replaced, not merged, since its corner would stretch the union. Two
    // separate areas give one box with the gap included: (0, 0, 10, 10) and (20, 20, 30, 30)
    // become (0, 0, 30, 30).
    if (FUpdateRect.IsEmpty())
        FUpdateRect = r;
    else
        FUpdateRect = {std::min(FUpdateRect.Left, r.Left), std::min(FUpdateRect.Top, r.Top),
                       std::max(FUpdateRect.Right, r.Right), std::max(FUpdateRect.Bottom, r.Bottom)};
}

} // namespace fmx
