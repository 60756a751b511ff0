// Forms and frames: a form is the root of a control tree shown as a window (its client area is its size);
// it routes mouse, wheel and key input to its controls and menu, and closes or runs modally.
#pragma once

#include "platform/fmx/ui/Controls.h"

#include <string>

namespace fmx {

class TMainMenu;

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
enum class TFmxFormBorderStyle { None, Single, Sizeable, ToolWindow, SizeToolWin };
enum class TFormPosition {
    Designed,
    Default,
    DefaultPosOnly,
    DefaultSizeOnly,
    ScreenCenter,
    DesktopCenter,
    MainFormCenter,
    OwnerFormCenter
};

// The buttons of the window's title bar.
enum class TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TEnumSet<TBorderIcon>;

using TCloseEvent = std::function<void(TPersistent *sender, TCloseAction &action)>;
using TCloseQueryEvent = std::function<void(TPersistent *sender, bool &canClose)>;

class TCustomForm : public TControl {
    VELMORA_CLASS(TCustomForm, TControl, "fmx")

    explicit TCustomForm(TComponent *owner);
    ~TCustomForm() override;
    // Fires OnDestroy while the form is still whole.
    void BeforeDestruction() override;
    // Fires OnCreate once; TApplication::CreateForm calls it after the constructor.
    virtual void AfterConstruction();

    const std::string &Caption() const noexcept { return FCaption; }
    void SetCaption(const std::string &value);
    float ClientWidth() const noexcept { return Width(); }
    float ClientHeight() const noexcept { return Height(); }
    void SetClientWidth(float value) { SetWidth(value); }
    void SetClientHeight(float value) { SetHeight(value); }
    TFmxFormBorderStyle BorderStyle() const noexcept { return FBorderStyle; }
    void SetBorderStyle(TFmxFormBorderStyle value) noexcept { FBorderStyle = value; }
    TBorderIcons BorderIcons() const noexcept { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons value) noexcept { FBorderIcons = value; }
    TFormPosition FormPosition() const noexcept { return FFormPosition; }
    void SetFormPosition(TFormPosition value) noexcept { FFormPosition = value; }

    // Shown forms are the ones a presenter puts on screen.
    void Show();
    void Hide();
    bool Shown() const noexcept { return FShown; }
    // Asks the presenter to bring the window forward.
    void BringToFront() { ++FFrontRequests; }
    int FrontRequests() const noexcept { return FFrontRequests; }

    // Asks OnCloseQuery, then runs OnClose. A modal form ends its loop with mrCancel; the application's
    // main form ends the application; other forms hide (caHide) or free themselves later (caFree).
    void Close();
    virtual bool CloseQuery();
    // Shows the form and runs the application's loop until ModalResult is set or the application ends.
    TModalResult ShowModal();
    bool IsModal() const noexcept { return FModal; }
    TModalResult ModalResult() const noexcept { return FModalResult; }
    void SetModalResult(TModalResult value) noexcept { FModalResult = value; }

    // The control receiving keys; cleared when it goes away.
    TControl *Focused() const noexcept { return FFocused; }
    void SetFocused(TControl *control);
    // The main menu placed on the form, if any.
    TMainMenu *MainMenu() const;

    // Input in client coordinates, as the window delivers it. A press captures the control under the
    // pointer until the release, which clicks it when the pointer is still over it.
    void MouseDown(TMouseButton button, TShiftState shift, float x, float y) override;
    void MouseMove(TShiftState shift, float x, float y) override;
    void MouseUp(TMouseButton button, TShiftState shift, float x, float y) override;
    // The wheel goes to the control under the pointer and up its parents until one handles it.
    void MouseWheelAt(TShiftState shift, int wheelDelta, float x, float y);
    // Menu shortcuts first, then the focused control, then the form's own OnKeyDown.
    void KeyDown(TVirtualKey &key, char32_t &keyChar, TShiftState shift) override;
    TControl *Captured() const noexcept { return FCaptured; }
    // The control on top under the pointer, told of MouseEnter and MouseLeave.
    TControl *Hovered() const noexcept { return FHovered; }
    // A press on a control whose DragMode is automatic (or inside one) followed by a move of a few pixels
    // drags it: each move asks the accepting control under the pointer (the nearest with drag events) for
    // its DragOver operation, and the release drops it there unless the answer was None.
    bool IsDragging() const noexcept { return FDragging; }
    // Ends a press without a release: no control is captured, and a drag under way ends without a drop.
    // The window calls it when a handler of the press failed, so the next press starts afresh.
    void ReleaseCapture();

    // The union of the areas marked for painting since the last ClearUpdateRect, in client coordinates.
    void InvalidateRect(const TRectF &rect) override;
    const TRectF &UpdateRect() const noexcept { return FUpdateRect; }
    bool NeedsPaint() const noexcept { return !FUpdateRect.IsEmpty(); }
    void ClearUpdateRect() noexcept { FUpdateRect = {}; }

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;

    static void PublishProperties(TPropertyPublisher<TCustomForm> &p);

protected:
    void Notification(TComponent *component, TOperation operation) override;

private:
    void Track(TControl *&slot, TControl *control);
    void UpdateHover(TControl *top);
    // The nearest control from `hit` up that accepts drops.
    static TControl *DropTargetAt(TControl *hit);

    std::string FCaption;
    TFmxFormBorderStyle FBorderStyle = TFmxFormBorderStyle::Sizeable;
    TBorderIcons FBorderIcons{TBorderIcon::biSystemMenu, TBorderIcon::biMinimize, TBorderIcon::biMaximize};
    TFormPosition FFormPosition = TFormPosition::DefaultPosOnly;
    bool FShown = false;
    bool FModal = false;
    bool FCreated = false;
    bool FDestroyFired = false;
    int FFrontRequests = 0;
    TModalResult FModalResult = mrNone;
    TControl *FFocused = nullptr;
    TControl *FCaptured = nullptr;
    TControl *FHovered = nullptr;
    TControl *FDragSource = nullptr;
    TControl *FDropTarget = nullptr;
    TDragOperation FDropOperation = TDragOperation::None;
    TPointF FDragStart;
    bool FDragging = false;
    TMouseButton FCaptureButton = TMouseButton::mbLeft;
    TRectF FUpdateRect;
};

class TForm : public TCustomForm {
    VELMORA_CLASS(TForm, TCustomForm, "fmx")
    explicit TForm(TComponent *owner) : TCustomForm(owner) {}
};

// Every form that exists, owned or not, in order of creation: a presenter finds the windows to show here,
// also those of dialogs built without an owner.
class TScreen {
public:
    int FormCount() const noexcept;
    TCustomForm *Forms(int index) const;
    // The modal form whose loop runs innermost, if any.
    TCustomForm *ActiveModalForm() const noexcept;
};

extern TScreen Screen;

// A reusable group of controls placed inside a form.
class TFrame : public TControl {
    VELMORA_CLASS(TFrame, TControl, "fmx")
    explicit TFrame(TComponent *owner) : TControl(owner) {}
};

} // namespace fmx
