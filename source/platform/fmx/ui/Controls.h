// TControl: the base of every visible UI element. It holds its bounds, lays out its children by Align,
// Margins and Padding, paints into a TCanvas and receives mouse, wheel and key events from its form.
#pragma once

#include "platform/fmx/core/FmxObject.h"
#include "platform/fmx/math/UITypes.h"
#include "platform/fmx/ui/Canvas.h"

#include <string>

namespace fmx {

class TCustomForm;
class TControl;

// The pointer shape over a control; the presenter maps it to the window system's cursors.
enum class TCursor { Default, Arrow, HandPoint, Cross, SizeAll };
inline constexpr TCursor crDefault = TCursor::Default;
inline constexpr TCursor crHandPoint = TCursor::HandPoint;

// Automatic: pressing the control and moving the pointer starts a drag of it; manual: only code does.
enum class TDragMode { dmManual, dmAutomatic };

// The edges whose distance to the parent's edges a control keeps when the parent is resized.
enum TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = TEnumSet<TAnchorKind>;

// What a drop would do, as the target answers while the pointer is over it.
enum class TDragOperation { None, Move, Copy, Link };

// What is being dragged.
struct TDragObject {
    TPersistent *Source = nullptr;
};

using TDragOverEvent = std::function<void(TPersistent *sender, const TDragObject &data, TPointF point,
                                          TDragOperation &operation)>;
using TDragDropEvent = std::function<void(TPersistent *sender, const TDragObject &data, TPointF point)>;

// A visual effect attached to a control as its child: it paints around the control's look, before it.
class TEffect : public TFmxObject {
    VELMORA_CLASS(TEffect, TFmxObject, "fmx")

    explicit TEffect(TComponent *owner) : TFmxObject(owner) {}

    bool Enabled() const noexcept { return FEnabled; }
    void SetEnabled(bool value) noexcept { FEnabled = value; }
    // Paints what goes behind `target`, in `target`'s local coordinates.
    virtual void PaintBehind(TCanvas &canvas, const TControl &target) {
        (void)canvas;
        (void)target;
    }

    static void PublishProperties(TPropertyPublisher<TEffect> &p);

private:
    bool FEnabled = true;
};

class TControl : public TFmxObject, public IControl {
    VELMORA_CLASS(TControl, TFmxObject, "fmx")

    explicit TControl(TComponent *owner);

    // Bounds in the parent's coordinates.
    TPointF Position() const noexcept { return FPosition; }
    void SetPosition(TPointF position);
    float Width() const noexcept { return FWidth; }
    float Height() const noexcept { return FHeight; }
    void SetWidth(float value) { SetBounds(FPosition.X, FPosition.Y, value, FHeight); }
    void SetHeight(float value) { SetBounds(FPosition.X, FPosition.Y, FWidth, value); }
    void SetSize(float width, float height) { SetBounds(FPosition.X, FPosition.Y, width, height); }
    // Negative sizes become 0. The parent lays out again when this control takes part in its layout.
    void SetBounds(float x, float y, float width, float height);
    // The size the control was last given itself (SetBounds and the setters built on it), each side on its
    // own; the parent's layout stretching an aligned control leaves it: what the control measures apart
    // from its place in a layout.
    float OwnWidth() const noexcept { return FOwnWidth; }
    float OwnHeight() const noexcept { return FOwnHeight; }
    TRectF BoundsRect() const {
        return {FPosition.X, FPosition.Y, FPosition.X + FWidth, FPosition.Y + FHeight};
    }
    TRectF LocalRect() const { return {0.0f, 0.0f, FWidth, FHeight}; }
    // In the coordinates of the form's client area.
    TRectF AbsoluteRect() const;
    TPointF LocalToAbsolute(TPointF p) const;
    TPointF AbsoluteToLocal(TPointF p) const;

    // Where the children's positions start, in this control's local coordinates: a scrolled container
    // moves its children against the scroll.
    virtual TPointF ChildOffset() const { return {0.0f, 0.0f}; }

    TAlignLayout Align() const noexcept { return FAlign; }
    void SetAlign(TAlignLayout value);
    const TBounds &Margins() const noexcept { return FMargins; }
    void SetMargins(const TBounds &value);
    const TBounds &Padding() const noexcept { return FPadding; }
    void SetPadding(const TBounds &value);

    bool Visible() const noexcept { return FVisible; }
    void SetVisible(bool value);
    bool GetVisible() const override { return FVisible; }
    // Whether the control is on show when its parents are: Visible, and for a tab's page also being the
    // active one.
    virtual bool Displayed() const { return FVisible; }
    // Displayed, and so are all the parent controls.
    bool ParentedVisible() const;
    bool Enabled() const noexcept { return FEnabled; }
    void SetEnabled(bool value);
    // Enabled, and so are all the parent controls.
    bool AbsoluteEnabled() const;
    // Whether the children show (and take hits) only inside this control's rectangle. Off by default:
    // a child may reach outside its parent, as a caption label beside its field does.
    bool ClipChildren() const noexcept { return FClipChildren; }
    void SetClipChildren(bool value) noexcept { FClipChildren = value; }
    bool HitTest() const noexcept { return FHitTest; }
    void SetHitTest(bool value) noexcept { FHitTest = value; }
    // Locked against moving and sizing in a designer.
    bool Locked() const noexcept { return FLocked; }
    void SetLocked(bool value) noexcept { FLocked = value; }
    bool CanFocus() const noexcept { return FCanFocus; }
    void SetCanFocus(bool value) noexcept { FCanFocus = value; }
    bool IsFocused() const;
    // Makes this control the focused one of its form.
    void SetFocus();
    float Opacity() const noexcept { return FOpacity; }
    void SetOpacity(float value) noexcept { FOpacity = value; }
    const std::string &Hint() const noexcept { return FHint; }
    void SetHint(const std::string &value) { FHint = value; }
    bool ShowHint() const noexcept { return FShowHint; }
    void SetShowHint(bool value) noexcept { FShowHint = value; }
    TCursor Cursor() const noexcept { return FCursor; }
    void SetCursor(TCursor value) noexcept { FCursor = value; }
    TDragMode DragMode() const noexcept { return FDragMode; }
    void SetDragMode(TDragMode value) noexcept { FDragMode = value; }
    // Only for controls that are not aligned; the default keeps the distance to the left and top edges.
    TAnchors Anchors() const noexcept { return FAnchors; }
    void SetAnchors(TAnchors value) noexcept { FAnchors = value; }
    const std::string &TagString() const noexcept { return FTagString; }
    void SetTagString(const std::string &value) { FTagString = value; }

    // Moves the control to the first place among its parent's children, so it is painted first (behind
    // its siblings) and hit last.
    void SendToBack();
    void BringToFront();

    // Frees the control at the next turn of the loop, after the event that asked for it has been handled
    // (a button that deletes itself in its own click). It leaves its parent at once, so it is neither
    // painted nor hit in between. FreeReleasedControls runs the queue.
    void Release();

    // A new control of the same class owned by `owner`, with the published properties copied through the
    // property registry and a clone of every stored child control. Events and the parent are not copied.
    TControl *Clone(TComponent *owner) const;

    TControl *ParentControl() const;
    // The form this control sits on, through its parents; none while it is not on a form.
    TCustomForm *Root() const;
    int ControlsCount() const;
    TControl *Controls(int index) const;

    // The area the children are aligned in, local: the local rectangle less the padding.
    virtual TRectF ContentRect() const { return FPadding.Apply(LocalRect()); }
    // The parent's layout sets the bounds here (also containers that place children themselves): no new
    // layout of the parent follows.
    void SetBoundsFromLayout(const TRectF &rect);
    // Lays out the children now (and theirs when their size changes). Nested calls between BeginUpdate and
    // EndUpdate wait for the last EndUpdate.
    void Realign();
    void BeginUpdate() noexcept { ++FUpdating; }
    void EndUpdate();

    // The deepest visible control at `absolute` (form client coordinates) that takes hits, this one
    // included; none outside.
    TControl *ObjectAtPoint(TPointF absolute);

    // Marks the area for painting; the form collects the union, so a presenter can tell what changed.
    void Repaint() { InvalidateRect(LocalRect()); }
    virtual void InvalidateRect(const TRectF &rect);
    // Paints this control and its visible children into `canvas` at their absolute places.
    void PaintTo(TCanvas &canvas);
    // Paints what the enabled effects among the children put behind this control.
    void PaintEffects(TCanvas &canvas);
    // Paints this control alone (its look, then OnPaint) at its absolute place.
    void PaintControl(TCanvas &canvas);

    // Event entry points, in local coordinates. Overrides call the inherited one to keep the events.
    virtual void MouseDown(TMouseButton button, TShiftState shift, float x, float y);
    virtual void MouseMove(TShiftState shift, float x, float y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, float x, float y);
    virtual void MouseWheel(TShiftState shift, int wheelDelta, bool &handled);
    virtual void KeyDown(TVirtualKey &key, char32_t &keyChar, TShiftState shift);
    virtual void KeyUp(TVirtualKey &key, char32_t &keyChar, TShiftState shift);
    virtual void Click();
    virtual void DblClick();
    // The pointer came over the control, or left it (the form tracks the control on top under it).
    virtual void MouseEnter();
    virtual void MouseLeave();
    bool IsMouseOver() const noexcept { return FIsMouseOver; }
    // Drag and drop, the point in local coordinates. `operation` starts None; a target that accepts the
    // drop sets what it would do.
    virtual void DragOver(const TDragObject &data, TPointF point, TDragOperation &operation);
    virtual void DragDrop(const TDragObject &data, TPointF point);
    // Whether this control takes part in drag and drop as a target.
    bool AcceptsDrops() const { return static_cast<bool>(OnDragOver) || static_cast<bool>(OnDragDrop); }

    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TMouseWheelEvent OnMouseWheel;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnResize;
    TOnPaintEvent OnPaint;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TDragOverEvent OnDragOver;
    TDragDropEvent OnDragDrop;

    static void PublishProperties(TPropertyPublisher<TControl> &p);

protected:
    // Draws the control's own look; the base draws nothing.
    virtual void Paint(TCanvas &canvas) { (void)canvas; }
    // The size changed.
    virtual void Resize();
    // Visible changed.
    virtual void VisibleChanged() {}
    // A child (not aligned by this control's layout) took new bounds or was shown or hidden; `oldBounds`
    // and `wasVisible` are what it had before.
    virtual void ChildBoundsChanged(TControl &child, const TRectF &oldBounds, bool wasVisible) {
        (void)child;
        (void)oldBounds;
        (void)wasVisible;
    }
    // Places the children; overrides may place some themselves and pass the rest to the base.
    virtual void DoRealign();
    // Whether `child` coming or going can move the others: for the base, any child but a control that is
    // not aligned. An override of DoRealign that places more children says so here.
    virtual bool ChildTakesPartInLayout(const TFmxObject &child) const;
    // A child that takes no part in the layout came (`joined`) or went: the others keep their places, so no
    // layout runs for it.
    virtual void ChildJoinedOrLeft(TFmxObject &child, bool joined) {
        (void)child;
        (void)joined;
    }
    // Between BeginUpdate and EndUpdate: a Realign asked for now runs at the last EndUpdate.
    bool LayoutHeld() const noexcept { return FUpdating > 0; }
    // True when the control takes part in the parent's layout (visible, aligned).
    bool IsAligned() const { return FVisible && FAlign != TAlignLayout::None; }
    void ChangeChildren() override;
    void ParentChanged() override;
    bool Destroying() const { return ComponentState().Contains(csDestroying); }

private:
    void ParentRealign();
    // Children anchored to the right or bottom edge follow those edges when the size changes.
    void AnchorChildren(float oldWidth, float oldHeight);
    // The rectangle of `child` aligned `align` within `area`; consumes the used strip of `area`.
    static TRectF AlignChild(const TControl &child, TAlignLayout align, TRectF &area, const TRectF &content);

    TPointF FPosition;
    float FWidth = 100.0f;
    float FHeight = 100.0f;
    float FOwnWidth = 100.0f;
    float FOwnHeight = 100.0f;
    TAlignLayout FAlign = TAlignLayout::None;
    TBounds FMargins;
    TBounds FPadding;
    bool FVisible = true;
    bool FEnabled = true;
    bool FHitTest = true;
    bool FLocked = false;
    bool FClipChildren = false;
    bool FCanFocus = false;
    float FOpacity = 1.0f;
    std::string FHint;
    std::string FTagString;
    bool FShowHint = false;
    bool FIsMouseOver = false;
    TCursor FCursor = TCursor::Default;
    TDragMode FDragMode = TDragMode::dmManual;
    TAnchors FAnchors{akLeft, akTop};
    friend class TCustomForm;
    int FUpdating = 0;
    bool FRealignPending = false;
    bool FRealigning = false;
};

// Drivers for code and tests: deliver a drag-over or a drop of `source` to `target`, the point in the
// target's local coordinates, exactly as the form does for a drag with the mouse.
TDragOperation SimulateDragOver(TControl &target, TPersistent *source, TPointF point);
void SimulateDrop(TControl &target, TPersistent *source, TPointF point);

// Frees the controls whose Release was called; the application's loop runs it every turn. A released
// control that is freed otherwise first (with its owner) leaves the queue.
void FreeReleasedControls();
int ReleasedControlCount();

} // namespace fmx
