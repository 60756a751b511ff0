#include "platform/fmx/ui/Forms.h"

#include "platform/fmx/ui/Application.h"
#include "platform/fmx/ui/Menus.h"

#include <algorithm>
#include <vector>

namespace fmx {

TScreen Screen;

namespace {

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
    FModalResult = mrNone;
    ModalForms().push_back(this);
    try {
        while (FModalResult == mrNone && !Application->Terminated())
            Application->HandleMessage();
    } catch (...) {
        FModal = false;
        std::erase(ModalForms(), this);
        Hide();
        throw;
    }
    FModal = false;
    std::erase(ModalForms(), this);
    if (FModalResult == mrNone)
        FModalResult = mrCancel;
    Hide();
    return FModalResult;
}

void TCustomForm::Track(TControl *&slot, TControl *control) {
    slot = control;
    if (control && control != this)
        FreeNotification(control);
}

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
    if (!FCaptured) {
        Track(FCaptured, target);
        FCaptureButton = button;
    }
    if (target->CanFocus() && target->AbsoluteEnabled())
        SetFocused(target);
    const TPointF p = target->AbsoluteToLocal({x, y});
    if (TControl *c = target; c->AbsoluteEnabled()) {
        if (c == this)
            TControl::MouseDown(button, shift, p.X, p.Y);
        else
            c->MouseDown(button, shift, p.X, p.Y);
    }
}

void TCustomForm::MouseMove(TShiftState shift, float x, float y) {
    TControl *target = FCaptured ? FCaptured : ObjectAtPoint({x, y});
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
    const bool releases = !captured || button == FCaptureButton;
    if (releases)
        FCaptured = nullptr;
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

void TCustomForm::MouseWheelAt(TShiftState shift, int wheelDelta, float x, float y) {
    bool handled = false;
    for (TControl *c = ObjectAtPoint({x, y}); c && !handled; c = c->ParentControl()) {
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
    if (FUpdateRect.IsEmpty())
        FUpdateRect = r;
    else
        FUpdateRect = {std::min(FUpdateRect.Left, r.Left), std::min(FUpdateRect.Top, r.Top),
                       std::max(FUpdateRect.Right, r.Right), std::max(FUpdateRect.Bottom, r.Bottom)};
}

} // namespace fmx
