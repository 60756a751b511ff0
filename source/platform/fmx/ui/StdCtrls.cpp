/*
 * Implements the simple controls: they store a value, ask for a repaint when it really changes,
 * and draw themselves with the canvas brushes in Paint. Clicks on a button or check box first
 * update state, then go to the inherited handler. The splitter is the only one with a longer
 * interaction: MouseDown records a starting point and size, MouseMove computes the new size from
 * them, and MouseUp ends the drag.
 */
#include "platform/fmx/ui/StdCtrls.h"

#include "platform/fmx/ui/Forms.h"

#include <algorithm>

namespace fmx {

void TTextControl::PublishProperties(TPropertyPublisher<TTextControl> &p) {
    p.String("Text", &TTextControl::Text, &TTextControl::SetText);
    p.String("StyleLookup", &TTextControl::StyleLookup, &TTextControl::SetStyleLookup);
}

void TTextControl::SetText(const std::string &value) {
    if (FText == value)
        return;
    FText = value;
    Repaint();
}

TLabel::TLabel(TComponent *owner) : TTextControl(owner) {
    SetHitTest(false);
    SetSize(120.0f, 17.0f);
}

void TLabel::Paint(TCanvas &canvas) {
    canvas.Fill.Color = FontColor();
    canvas.FillText(LocalRect(), Text(), Opacity(), TextSettings().HorzAlign, TextSettings().VertAlign);
}

TButton::TButton(TComponent *owner) : TTextControl(owner) {
    SetCanFocus(true);
    SetSize(80.0f, 22.0f);
    TextSettings().HorzAlign = TTextAlign::Center;
}

// The modal result reaches the form before the inherited click runs, so a click handler already
// finds it set and can still replace it. With mrNone, or without a form as root, only the
// inherited click happens.
void TButton::Click() {
    if (!AbsoluteEnabled())
        return;
    if (FModalResult != mrNone)
        if (TCustomForm *form = Root())
            form->SetModalResult(FModalResult);
    inherited::Click();
}

TCheckBox::TCheckBox(TComponent *owner) : TTextControl(owner) {
    SetCanFocus(true);
    SetSize(120.0f, 19.0f);
}

void TCheckBox::PublishProperties(TPropertyPublisher<TCheckBox> &p) {
    p.Boolean("IsChecked", &TCheckBox::IsChecked, &TCheckBox::SetIsChecked);
}

void TCheckBox::SetIsChecked(bool value) {
    if (FIsChecked == value)
        return;
    // The new state is stored before OnChange runs, so the handler reads the new value, and
    // setting that same value again from inside it returns at once instead of recursing.
    FIsChecked = value;
    Repaint();
    if (OnChange)
        OnChange(this);
}

void TCheckBox::Click() {
    if (!AbsoluteEnabled())
        return;
    // Going through the setter makes a click raise OnChange first and the inherited click after
    // it.
    SetIsChecked(!FIsChecked);
    inherited::Click();
}

TGroupBox::TGroupBox(TComponent *owner) : TTextControl(owner) {
    SetSize(120.0f, 105.0f);
}

void TGroupBox::Paint(TCanvas &canvas) {
    // The frame runs through the middle of the caption line.
    constexpr float captionHeight = 17.0f;
    // The top edge lies at 17 / 2 = 8.5, half the caption's height.
    const TRectF frame = {0.0f, captionHeight / 2.0f, Width(), Height()};
    canvas.Stroke.Color = 0xFFA0A0A0;
    canvas.DrawRect(frame, Opacity());
    canvas.Fill.Color = FontColor();
    canvas.FillText({8.0f, 0.0f, Width() - 8.0f, captionHeight}, Text(), Opacity(), TTextAlign::Leading,
                    TTextAlign::Center);
}

void TPanel::Paint(TCanvas &canvas) {
    canvas.Fill.Color = FColor;
    canvas.FillRect(LocalRect(), Opacity());
}

TSplitter::TSplitter(TComponent *owner) : TControl(owner) {
    SetSize(8.0f, 8.0f);
}

namespace {

enum class TEdge { None, Left, Top, Right, Bottom };

// The Most variants count as the same edge, so a splitter aligned Left can also resize a MostLeft
// sibling.
TEdge EdgeOf(TAlignLayout align) {
    switch (align) {
    case TAlignLayout::Left:
    case TAlignLayout::MostLeft:
        return TEdge::Left;
    case TAlignLayout::Top:
    case TAlignLayout::MostTop:
        return TEdge::Top;
    case TAlignLayout::Right:
    case TAlignLayout::MostRight:
        return TEdge::Right;
    case TAlignLayout::Bottom:
    case TAlignLayout::MostBottom:
        return TEdge::Bottom;
    default:
        return TEdge::None;
    }
}

} // namespace

TControl *TSplitter::Target() const {
    const TEdge edge = EdgeOf(Align());
    TControl *parent = ParentControl();
    if (edge == TEdge::None || !parent)
        return nullptr;
    TControl *target = nullptr;
    // Nearest means child order, not distance on screen: each match replaces the one before it
    // until the loop reaches the splitter itself. Siblings after the splitter, and hidden ones,
    // are not considered.
    for (TFmxObject *object : parent->Children()) {
        if (object == this)
            break;
        if (auto *c = dynamic_cast<TControl *>(object); c && c->Visible() && EdgeOf(c->Align()) == edge)
            target = c;
    }
    return target;
}

void TSplitter::MouseDown(TMouseButton button, TShiftState shift, float x, float y) {
    inherited::MouseDown(button, shift, x, y);
    TControl *target = Target();
    if (button != TMouseButton::mbLeft || !target)
        return;
    FDragging = true;
    // Kept in absolute coordinates because the splitter can move as its target is resized, which
    // would shift a local starting point during the drag.
    FStart = LocalToAbsolute({x, y});
    const TEdge edge = EdgeOf(Align());
    FStartSize = (edge == TEdge::Left || edge == TEdge::Right) ? target->Width() : target->Height();
}

void TSplitter::MouseMove(TShiftState shift, float x, float y) {
    inherited::MouseMove(shift, x, y);
    // Looked up again on each move rather than kept as a pointer, so the move does nothing when no
    // target is left.
    TControl *target = FDragging ? Target() : nullptr;
    if (!target)
        return;
    // The offset is measured from the start of the drag, not from the last move, so clamping to
    // FMinSize builds up no error. With a left target 100 wide and a minimum of 20, dragging 90 to
    // the left gives max(20, 10) = 20, and coming back to 30 left gives 70.
    const TPointF delta = LocalToAbsolute({x, y}) - FStart;
    switch (EdgeOf(Align())) {
    case TEdge::Left:
        target->SetWidth(std::max(FMinSize, FStartSize + delta.X));
        break;
    case TEdge::Right:
        // A right or bottom target grows against the axis, so the sign flips: from 100, a move of
        // -30 gives 130.
        target->SetWidth(std::max(FMinSize, FStartSize - delta.X));
        break;
    case TEdge::Top:
        target->SetHeight(std::max(FMinSize, FStartSize + delta.Y));
        break;
    case TEdge::Bottom:
        target->SetHeight(std::max(FMinSize, FStartSize - delta.Y));
        break;
    case TEdge::None:
        break;
    }
}

void TSplitter::MouseUp(TMouseButton button, TShiftState shift, float x, float y) {
    inherited::MouseUp(button, shift, x, y);
    if (button == TMouseButton::mbLeft)
        FDragging = false;
}

void TSplitter::Paint(TCanvas &canvas) {
    canvas.Fill.Color = 0xFFD0D0D0;
    canvas.FillRect(LocalRect(), Opacity());
}

} // namespace fmx
