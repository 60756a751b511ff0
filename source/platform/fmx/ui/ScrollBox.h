// Scroll bars and the scroll box: a container whose children sit on a content plane larger than the box,
// shown through the box at the bars' values.
#pragma once

#include "platform/fmx/ui/Controls.h"

namespace fmx {

enum class TOrientation { Horizontal, Vertical };

class TScrollBar : public TControl {
    VELMORA_CLASS(TScrollBar, TControl, "fmx")

    explicit TScrollBar(TComponent *owner);

    TOrientation Orientation() const noexcept { return FOrientation; }
    void SetOrientation(TOrientation value) noexcept { FOrientation = value; }
    // Value stays within Min .. Max - ViewportSize (Min when the viewport shows everything).
    float Value() const noexcept { return FValue; }
    void SetValue(float value);
    float Min() const noexcept { return FMin; }
    float Max() const noexcept { return FMax; }
    float ViewportSize() const noexcept { return FViewportSize; }
    // Sets the range and the shown part together, keeping Value inside.
    void SetRange(float min, float max, float viewportSize);

    TNotifyEvent OnChange;

private:
    float Clamp(float value) const;

    TOrientation FOrientation = TOrientation::Horizontal;
    float FValue = 0.0f;
    float FMin = 0.0f;
    float FMax = 100.0f;
    float FViewportSize = 0.0f;
};

// The children's positions are content coordinates; the box shows the part of the content that starts at
// (horizontal value, vertical value) and clips the rest. The content reaches from (0, 0) to the far
// edges of the children, and at least the box's own size.
class TScrollBox : public TControl {
    VELMORA_CLASS(TScrollBox, TControl, "fmx")

    explicit TScrollBox(TComponent *owner);

    TScrollBar *HScrollBar() const noexcept { return FHScrollBar; }
    TScrollBar *VScrollBar() const noexcept { return FVScrollBar; }
    TPointF ViewportPosition() const;
    void SetViewportPosition(TPointF value);
    virtual TSizeF ContentSize() const;
    // Sets the bars' ranges from the content and the box's size. A child coming, going, moving, resizing,
    // showing or hiding keeps them up to date (see ChildBoundsChanged).
    void UpdateScrollBars();

    TPointF ChildOffset() const override;
    void MouseWheel(TShiftState shift, int wheelDelta, bool &handled) override;

protected:
    // False where the content is never wider than the box.
    virtual bool ScrollsSideways() const { return true; }
    void ChildBoundsChanged(TControl &child, const TRectF &oldBounds, bool wasVisible) override;
    void ChildJoinedOrLeft(TFmxObject &child, bool joined) override;
    void Paint(TCanvas &canvas) override;
    void Resize() override;
    void DoRealign() override;

private:
    bool BarsFollowChildren() const;
    // A visible child's rectangle `old` left the content; true when the ranges were counted anew.
    bool ContentLost(const TRectF &old);
    // A visible child now covers `r`: the ranges grow to it.
    void ContentReached(const TRectF &r);

    TScrollBar *FHScrollBar = nullptr;
    TScrollBar *FVScrollBar = nullptr;
    bool FUpdatingBars = false;
};

// A scroll box that scrolls up and down only: its content is as wide as the box, so children aligned to
// the top fill its width and the horizontal bar never moves.
class TVertScrollBox : public TScrollBox {
    VELMORA_CLASS(TVertScrollBox, TScrollBox, "fmx")

    explicit TVertScrollBox(TComponent *owner) : TScrollBox(owner) {}

    TSizeF ContentSize() const override { return {Width(), TScrollBox::ContentSize().Height()}; }

protected:
    bool ScrollsSideways() const override { return false; }
};

// Access to a scroll box's two bars, for code that names them through the helper.
struct TScrollBoxHelper {
    static TScrollBar *GetHorzScrollBar(const TScrollBox &box) { return box.HScrollBar(); }
    static TScrollBar *GetVertScrollBar(const TScrollBox &box) { return box.VScrollBar(); }
};

} // namespace fmx
