// TControl: the base of every visible UI element. It holds its bounds, lays out its children by Align,
// Margins and Padding, paints into a TCanvas and receives mouse, wheel and key events from its form.
#pragma once

#include "platform/fmx/core/FmxObject.h"
#include "platform/fmx/math/UITypes.h"
#include "platform/fmx/ui/Canvas.h"

#include <string>

namespace fmx {

class TCustomForm;

class TControl : public TFmxObject {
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
    TRectF BoundsRect() const {
        return {FPosition.X, FPosition.Y, FPosition.X + FWidth, FPosition.Y + FHeight};
    }
    TRectF LocalRect() const { return {0.0f, 0.0f, FWidth, FHeight}; }
    // In the coordinates of the form's client area.
    TRectF AbsoluteRect() const;
    TPointF LocalToAbsolute(TPointF p) const;
    TPointF AbsoluteToLocal(TPointF p) const;

    TAlignLayout Align() const noexcept { return FAlign; }
    void SetAlign(TAlignLayout value);
    const TBounds &Margins() const noexcept { return FMargins; }
    void SetMargins(const TBounds &value);
    const TBounds &Padding() const noexcept { return FPadding; }
    void SetPadding(const TBounds &value);

    bool Visible() const noexcept { return FVisible; }
    void SetVisible(bool value);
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
    bool CanFocus() const noexcept { return FCanFocus; }
    void SetCanFocus(bool value) noexcept { FCanFocus = value; }
    bool IsFocused() const;
    // Makes this control the focused one of its form.
    void SetFocus();
    float Opacity() const noexcept { return FOpacity; }
    void SetOpacity(float value) noexcept { FOpacity = value; }
    const std::string &Hint() const noexcept { return FHint; }
    void SetHint(const std::string &value) { FHint = value; }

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

    static void PublishProperties(TPropertyPublisher<TControl> &p);

protected:
    // Draws the control's own look; the base draws nothing.
    virtual void Paint(TCanvas &canvas) { (void)canvas; }
    // The size changed.
    virtual void Resize();
    // Visible changed.
    virtual void VisibleChanged() {}
    // Places the children; overrides may place some themselves and pass the rest to the base.
    virtual void DoRealign();
    // True when the control takes part in the parent's layout (visible, aligned).
    bool IsAligned() const { return FVisible && FAlign != TAlignLayout::None; }
    void ChangeChildren() override;
    void ParentChanged() override;
    bool Destroying() const { return ComponentState().Contains(csDestroying); }

private:
    void ParentRealign();
    // The rectangle of `child` aligned `align` within `area`; consumes the used strip of `area`.
    static TRectF AlignChild(const TControl &child, TAlignLayout align, TRectF &area, const TRectF &content);

    TPointF FPosition;
    float FWidth = 100.0f;
    float FHeight = 100.0f;
    TAlignLayout FAlign = TAlignLayout::None;
    TBounds FMargins;
    TBounds FPadding;
    bool FVisible = true;
    bool FEnabled = true;
    bool FHitTest = true;
    bool FClipChildren = false;
    bool FCanFocus = false;
    float FOpacity = 1.0f;
    std::string FHint;
    int FUpdating = 0;
    bool FRealignPending = false;
    bool FRealigning = false;
};

} // namespace fmx
