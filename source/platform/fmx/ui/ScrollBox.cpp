#include "platform/fmx/ui/ScrollBox.h"

#include <algorithm>

namespace fmx {

TScrollBar::TScrollBar(TComponent *owner) : TControl(owner) {}

float TScrollBar::Clamp(float value) const {
    const float top = std::max(FMin, FMax - FViewportSize);
    return std::clamp(value, FMin, top);
}

void TScrollBar::SetValue(float value) {
    value = Clamp(value);
    if (value == FValue)
        return;
    FValue = value;
    if (OnChange)
        OnChange(this);
}

void TScrollBar::SetRange(float min, float max, float viewportSize) {
    FMin = min;
    FMax = std::max(min, max);
    FViewportSize = std::max(viewportSize, 0.0f);
    SetValue(FValue);
}

TScrollBox::TScrollBox(TComponent *owner) : TControl(owner) {
    SetClipChildren(true);
    // The bars belong to the box but are not among its children, so they do not scroll with the content.
    FHScrollBar = new TScrollBar(this);
    FHScrollBar->SetStored(false);
    FVScrollBar = new TScrollBar(this);
    FVScrollBar->SetStored(false);
    FVScrollBar->SetOrientation(TOrientation::Vertical);
    auto repaint = [this](TPersistent *) { Repaint(); };
    FHScrollBar->OnChange = repaint;
    FVScrollBar->OnChange = repaint;
    UpdateScrollBars();
}

TPointF TScrollBox::ViewportPosition() const {
    return {FHScrollBar->Value(), FVScrollBar->Value()};
}

void TScrollBox::SetViewportPosition(TPointF value) {
    UpdateScrollBars();
    FHScrollBar->SetValue(value.X);
    FVScrollBar->SetValue(value.Y);
}

TSizeF TScrollBox::ContentSize() const {
    float w = Width();
    float h = Height();
    for (TFmxObject *object : Children())
        if (auto *c = dynamic_cast<TControl *>(object); c && c->Visible()) {
            w = std::max(w, c->Position().X + c->Width());
            h = std::max(h, c->Position().Y + c->Height());
        }
    return {w, h};
}

void TScrollBox::UpdateScrollBars() {
    if (FUpdatingBars || !FHScrollBar || !FVScrollBar || Destroying())
        return;
    FUpdatingBars = true;
    const TSizeF content = ContentSize();
    FHScrollBar->SetRange(0.0f, content.Width(), Width());
    FVScrollBar->SetRange(0.0f, content.Height(), Height());
    FUpdatingBars = false;
}

void TScrollBox::ChildBoundsChanged(TControl &child, const TRectF &oldBounds, bool wasVisible) {
    inherited::ChildBoundsChanged(child, oldBounds, wasVisible);
    if (!BarsFollowChildren())
        return;
    if (!(wasVisible && ContentLost(oldBounds)) && child.Visible())
        ContentReached(child.BoundsRect());
}

void TScrollBox::ChildJoinedOrLeft(TFmxObject &child, bool joined) {
    inherited::ChildJoinedOrLeft(child, joined);
    auto *control = dynamic_cast<TControl *>(&child);
    if (!control || !control->Visible() || !BarsFollowChildren())
        return;
    if (joined)
        ContentReached(control->BoundsRect());
    else
        ContentLost(control->BoundsRect());
}

bool TScrollBox::BarsFollowChildren() const {
    return !FUpdatingBars && FHScrollBar && FVScrollBar && !Destroying();
}

bool TScrollBox::ContentLost(const TRectF &old) {
    // A child that reached the content's far edge and left it may leave the content smaller: only then
    // are all children counted again (once, at EndUpdate, between BeginUpdate and EndUpdate). Any other
    // change can only widen the content, so moving, adding or removing one child costs no walk over all.
    if (!((ScrollsSideways() && old.Right >= FHScrollBar->Max()) || old.Bottom >= FVScrollBar->Max()))
        return false;
    if (LayoutHeld())
        Realign(); // runs DoRealign, and so UpdateScrollBars, at the last EndUpdate
    else
        UpdateScrollBars();
    return true;
}

void TScrollBox::ContentReached(const TRectF &r) {
    FUpdatingBars = true;
    if (ScrollsSideways() && r.Right > FHScrollBar->Max())
        FHScrollBar->SetRange(0.0f, r.Right, Width());
    if (r.Bottom > FVScrollBar->Max())
        FVScrollBar->SetRange(0.0f, r.Bottom, Height());
    FUpdatingBars = false;
}

TPointF TScrollBox::ChildOffset() const {
    return -ViewportPosition();
}

void TScrollBox::MouseWheel(TShiftState shift, int wheelDelta, bool &handled) {
    inherited::MouseWheel(shift, wheelDelta, handled);
    if (handled)
        return;
    UpdateScrollBars();
    // One notch of the wheel (120) moves the content by 48 units.
    TScrollBar *bar = shift.Contains(ssShift) ? FHScrollBar : FVScrollBar;
    bar->SetValue(bar->Value() - static_cast<float>(wheelDelta) * 48.0f / 120.0f);
    handled = true;
}

void TScrollBox::Resize() {
    inherited::Resize();
    UpdateScrollBars();
}

void TScrollBox::DoRealign() {
    inherited::DoRealign();
    UpdateScrollBars();
}

void TScrollBox::Paint(TCanvas &canvas) {
    // Thin bars on the right and bottom edges while the content reaches beyond the box.
    constexpr float thickness = 6.0f;
    canvas.Fill.Kind = TBrushKind::Solid;
    canvas.Fill.Color = 0x80A0A0A0;
    const float w = Width();
    const float h = Height();
    if (FVScrollBar->Max() > h && FVScrollBar->Max() > 0.0f) {
        const float len = h * h / FVScrollBar->Max();
        const float top = FVScrollBar->Value() * h / FVScrollBar->Max();
        canvas.FillRect({w - thickness, top, w, top + len}, Opacity(), 3.0f, 3.0f);
    }
    if (FHScrollBar->Max() > w && FHScrollBar->Max() > 0.0f) {
        const float len = w * w / FHScrollBar->Max();
        const float left = FHScrollBar->Value() * w / FHScrollBar->Max();
        canvas.FillRect({left, h - thickness, left + len, h}, Opacity(), 3.0f, 3.0f);
    }
}

} // namespace fmx
