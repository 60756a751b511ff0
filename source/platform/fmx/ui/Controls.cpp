/*
 * Gives controls their bounds, layout, painting, hit testing, events, delayed freeing and cloning.
 * A caller's new bounds go through SetBounds, which moves anchored children, lays out the aligned
 * ones and then turns to the parent. A layout writes through SetBoundsFromLayout instead, which
 * works only downwards and so does not start the parent's layout again. Painting runs from a
 * control to its children in list order, and hit testing runs through them backwards. Released
 * controls leave their parent at once but live on in one shared queue until FreeReleasedControls
 * is called.
 */
#include "platform/fmx/ui/Controls.h"

#include "platform/fmx/core/ChildList.h"
#include "platform/fmx/ui/Forms.h"

#include <algorithm>
#include <unordered_map>

namespace fmx {

namespace {

const TEnumInfo &AlignLayoutInfo() {
    // Built on the first call and shared by later ones.
    static const TEnumInfo info{"TAlignLayout",
                                {"None", "Top", "Left", "Right", "Bottom", "MostTop", "MostBottom",
                                 "MostLeft", "MostRight", "Client", "Contents", "Center", "VertCenter",
                                 "HorzCenter", "Horizontal", "Vertical"}};
    return info;
}

} // namespace

TControl::TControl(TComponent *owner) : TFmxObject(owner) {}

void TEffect::PublishProperties(TPropertyPublisher<TEffect> &p) {
    p.Boolean("Enabled", &TEffect::Enabled, &TEffect::SetEnabled);
}

void TControl::PublishProperties(TPropertyPublisher<TControl> &p) {
    p.Enumeration("Align", AlignLayoutInfo(), &TControl::Align, &TControl::SetAlign);
    p.Float("Width", &TControl::Width, &TControl::SetWidth);
    p.Float("Height", &TControl::Height, &TControl::SetHeight);
    p.Boolean("Visible", &TControl::Visible, &TControl::SetVisible);
    p.Boolean("Enabled", &TControl::Enabled, &TControl::SetEnabled);
    p.Boolean("HitTest", &TControl::HitTest, &TControl::SetHitTest);
    p.Boolean("ClipChildren", &TControl::ClipChildren, &TControl::SetClipChildren);
    p.Float("Opacity", &TControl::Opacity, &TControl::SetOpacity);
    p.String("Hint", &TControl::Hint, &TControl::SetHint);
    p.Boolean("ShowHint", &TControl::ShowHint, &TControl::SetShowHint).SetDefault("False");
    p.String("TagString", &TControl::TagString, &TControl::SetTagString).SetDefault("");
}

void TControl::SetPosition(TPointF position) {
    // Passing the current size on leaves FOwnWidth and FOwnHeight as they are.
    SetBounds(position.X, position.Y, FWidth, FHeight);
}

void TControl::SetBounds(float x, float y, float width, float height) {
    // Limited before the comparison, so a negative width on a control of width 0 counts as no
    // change.
    width = std::max(width, 0.0f);
    height = std::max(height, 0.0f);
    const bool moved = x != FPosition.X || y != FPosition.Y;
    const bool resized = width != FWidth || height != FHeight;
    if (!moved && !resized)
        return;
    const float oldWidth = FWidth;
    const float oldHeight = FHeight;
    // Taken before the fields are overwritten, as the parent is told the old place further down.
    const TRectF oldBounds = BoundsRect();
    // A side passed on unchanged (a move, or a change of the other side) keeps its own size.
    if (width != FWidth)
        FOwnWidth = width;
    // For a control of 100 by 20, SetBounds(5, 5, 100, 30) makes 30 its own height and leaves its
    // own width alone.
    if (height != FHeight)
        FOwnHeight = height;
    FPosition = {x, y};
    FWidth = width;
    FHeight = height;
    if (resized) {
        // Anchored children are moved first, from the size difference. Resize then runs with the
        // new size in place, and the aligned children follow last.
        AnchorChildren(oldWidth, oldHeight);
        Resize();
        Realign();
    }
    // For an aligned control the parent's layout has the last word and may replace these bounds.
    // One placed by hand needs no layout, so the parent only hears of the change.
    if (FAlign != TAlignLayout::None)
        ParentRealign();
    else if (TControl *parent = ParentControl())
        parent->ChildBoundsChanged(*this, oldBounds, FVisible);
    Repaint();
}

// Used by the parent while it places its children. It leaves FOwnWidth and FOwnHeight untouched
// and does not call the parent back or repaint; a new size still reaches the children and Resize.
void TControl::SetBoundsFromLayout(const TRectF &rect) {
    const float w = std::max(rect.Width(), 0.0f);
    const float h = std::max(rect.Height(), 0.0f);
    const bool resized = w != FWidth || h != FHeight;
    const float oldWidth = FWidth;
    const float oldHeight = FHeight;
    FPosition = rect.TopLeft();
    FWidth = w;
    FHeight = h;
    if (resized) {
        AnchorChildren(oldWidth, oldHeight);
        Resize();
        Realign();
    }
}

TRectF TControl::AbsoluteRect() const {
    const TPointF p = LocalToAbsolute({0.0f, 0.0f});
    return {p.X, p.Y, p.X + FWidth, p.Y + FHeight};
}

TPointF TControl::LocalToAbsolute(TPointF p) const {
    // The form is the origin of absolute coordinates, so its own position does not count.
    for (const TControl *c = this; c && !dynamic_cast<const TCustomForm *>(c); c = c->ParentControl()) {
        // A control at (10, 5) in a parent at (20, 30) whose ChildOffset is (0, -8) comes to (30,
        // 27), if that parent sits on a form with no offset.
        p = p + c->FPosition;
        if (const TControl *parent = c->ParentControl())
            p = p + parent->ChildOffset();
    }
    return p;
}

TPointF TControl::AbsoluteToLocal(TPointF p) const {
    // The mapping is a pure shift, so taking away the absolute place of the local origin reverses
    // it.
    return p - LocalToAbsolute({0.0f, 0.0f});
}

void TControl::SetAlign(TAlignLayout value) {
    if (FAlign == value)
        return;
    FAlign = value;
    // Runs for a change to None as well, so that the siblings can take up the space given free.
    ParentRealign();
}

void TControl::SetMargins(const TBounds &value) {
    if (FMargins == value)
        return;
    FMargins = value;
    ParentRealign();
}

void TControl::SetPadding(const TBounds &value) {
    if (FPadding == value)
        return;
    FPadding = value;
    // Margins count in the parent's layout, padding in the control's own, hence Realign here and
    // ParentRealign in SetMargins.
    Realign();
}

void TControl::SetVisible(bool value) {
    if (FVisible == value)
        return;
    FVisible = value;
    if (FAlign != TAlignLayout::None)
        ParentRealign();
    else if (TControl *parent = ParentControl())
        parent->ChildBoundsChanged(*this, BoundsRect(), !value);
    // The bounds are the same before and after; the last argument above is the earlier visibility,
    // as FVisible already holds the new one.
    if (!value) {
        // A control holding the focus gives it up when hidden. Outside a form there is none to
        // give up.
        if (TCustomForm *form = Root(); form && form->Focused() && (form->Focused() == this)) {
            form->SetFocused(nullptr);
        }
    }
    VisibleChanged();
    Repaint();
}

bool TControl::ParentedVisible() const {
    // Starts with the control itself, so one ancestor that is not displayed is enough for false.
    for (const TControl *c = this; c; c = c->ParentControl())
        if (!c->Displayed())
            return false;
    return true;
}

void TControl::SetEnabled(bool value) {
    if (FEnabled == value)
        return;
    FEnabled = value;
    Repaint();
}

bool TControl::AbsoluteEnabled() const {
    // A disabled ancestor counts without changing FEnabled here, so enabling it again brings back
    // each child's own state.
    for (const TControl *c = this; c; c = c->ParentControl())
        if (!c->FEnabled)
            return false;
    return true;
}

bool TControl::IsFocused() const {
    const TCustomForm *form = Root();
    return form && form->Focused() == this;
}

void TControl::SetFocus() {
    if (TCustomForm *form = Root())
        form->SetFocused(this);
}

TControl *TControl::ParentControl() const {
    return dynamic_cast<TControl *>(Parent());
}

TCustomForm *TControl::Root() const {
    // The search starts at the object itself, so a form is its own root.
    for (TFmxObject *o = const_cast<TControl *>(this); o; o = o->Parent())
        if (auto *form = dynamic_cast<TCustomForm *>(o))
            return form;
    return nullptr;
}

int TControl::ControlsCount() const {
    return CountChildren<TControl>(*this);
}

TControl *TControl::Controls(int index) const {
    return ChildAt<TControl>(*this, index);
}

void TControl::EndUpdate() {
    // Nested updates run one layout at the end, and only if one was asked for: with FUpdating at 2
    // the first call leaves 1, the second reaches 0 and realigns. A call without an open update
    // does nothing.
    if (FUpdating > 0 && --FUpdating == 0 && FRealignPending)
        Realign();
}

void TControl::Realign() {
    if (Destroying())
        return;
    // During an update the request is kept for EndUpdate. During a running layout it is dropped,
    // which stops a layout from starting itself again through its children.
    if (FUpdating > 0 || FRealigning) {
        FRealignPending = FUpdating > 0;
        return;
    }
    FRealignPending = false;
    FRealigning = true;
    // The flag must be cleared on an exception too; left set, it would make later calls look
    // nested and no layout would run again.
    try {
        DoRealign();
    } catch (...) {
        FRealigning = false;
        throw;
    }
    FRealigning = false;
}

void TControl::ParentRealign() {
    if (TControl *parent = ParentControl())
        parent->Realign();
}

// Returns the child's rectangle and, for the edge kinds, cuts the strip with its margins off
// `area`, so the next child sees only what is left. The child's current width and height give the
// strip its thickness.
TRectF TControl::AlignChild(const TControl &child, TAlignLayout align, TRectF &area, const TRectF &content) {
    const TBounds &m = child.FMargins;
    const float w = child.FWidth;
    const float h = child.FHeight;
    TRectF r;
    switch (align) {
    case TAlignLayout::Top:
    case TAlignLayout::MostTop:
        // In an area of 200 by 100 from the origin, a child 20 high with margins of 2 gets 2 to
        // 198 across and 2 to 22 down; the area then starts at 24.
        r = {area.Left + m.Left, area.Top + m.Top, area.Right - m.Right, area.Top + m.Top + h};
        area.Top = r.Bottom + m.Bottom;
        break;
    case TAlignLayout::Bottom:
    case TAlignLayout::MostBottom:
        // Strips stack inwards from the edge, so the first bottom child is the lowest.
        r = {area.Left + m.Left, area.Bottom - m.Bottom - h, area.Right - m.Right, area.Bottom - m.Bottom};
        area.Bottom = r.Top - m.Top;
        break;
    case TAlignLayout::Left:
    case TAlignLayout::MostLeft:
        r = {area.Left + m.Left, area.Top + m.Top, area.Left + m.Left + w, area.Bottom - m.Bottom};
        area.Left = r.Right + m.Right;
        break;
    case TAlignLayout::Right:
    case TAlignLayout::MostRight:
        r = {area.Right - m.Right - w, area.Top + m.Top, area.Right - m.Right, area.Bottom - m.Bottom};
        area.Right = r.Left - m.Left;
        break;
    case TAlignLayout::Client:
        // The area is not reduced, so several client children cover one another.
        r = m.Apply(area);
        break;
    case TAlignLayout::Contents:
        // Measured from the full content, so it also lies across the strips taken by the edge
        // kinds.
        r = m.Apply(content);
        break;
    case TAlignLayout::Center: {
        const TRectF in = m.Apply(area);
        const TPointF c = in.CenterPoint();
        // Keeps the child's size; one larger than the area sticks out equally on both sides.
        r = {c.X - w / 2, c.Y - h / 2, c.X + w / 2, c.Y + h / 2};
        break;
    }
    case TAlignLayout::VertCenter: {
        const TRectF in = m.Apply(area);
        const float cy = in.CenterPoint().Y;
        // Keeps the height and stretches the width; HorzCenter does the reverse.
        r = {in.Left, cy - h / 2, in.Right, cy + h / 2};
        break;
    }
    case TAlignLayout::HorzCenter: {
        const TRectF in = m.Apply(area);
        const float cx = in.CenterPoint().X;
        r = {cx - w / 2, in.Top, cx + w / 2, in.Bottom};
        break;
    }
    case TAlignLayout::Horizontal: {
        const TRectF in = m.Apply(area);
        // Only the horizontal extent comes from the area; Y and height stay the child's own.
        r = {in.Left, child.FPosition.Y, in.Right, child.FPosition.Y + h};
        break;
    }
    case TAlignLayout::Vertical: {
        const TRectF in = m.Apply(area);
        r = {child.FPosition.X, in.Top, child.FPosition.X + w, in.Bottom};
        break;
    }
    case TAlignLayout::None:
        r = child.BoundsRect();
        break;
    }
    // A strip wider than what is left shrinks to nothing instead of turning inside out.
    r.Right = std::max(r.Right, r.Left);
    // Only the child's rectangle is corrected. `area` was cut before: a top child 50 high in an
    // area of 30 leaves it starting at 50 and ending at 30, and a client child then gets height 0.
    r.Bottom = std::max(r.Bottom, r.Top);
    return r;
}

void TControl::DoRealign() {
    // `content` stays whole for the Contents kind, while `area` shrinks from child to child.
    const TRectF content = ContentRect();
    TRectF area = content;
    // Edges first (the "Most" kinds outermost), each kind in child order, then what fills the rest.
    static constexpr TAlignLayout order[] = {
        TAlignLayout::MostTop,    TAlignLayout::MostBottom, TAlignLayout::MostLeft, TAlignLayout::MostRight,
        TAlignLayout::Top,        TAlignLayout::Bottom,     TAlignLayout::Left,     TAlignLayout::Right,
        TAlignLayout::Client,     TAlignLayout::Contents,   TAlignLayout::Center,   TAlignLayout::VertCenter,
        TAlignLayout::HorzCenter, TAlignLayout::Horizontal, TAlignLayout::Vertical};
    for (TAlignLayout kind : order) {
        // One pass for each kind, so the kind decides before the child order does: a MostTop child
        // added last still lies above the Top ones.
        for (TFmxObject *object : Children()) {
            auto *child = dynamic_cast<TControl *>(object);
            if (!child || !child->IsAligned() || child->FAlign != kind)
                continue;
            child->SetBoundsFromLayout(AlignChild(*child, kind, area, content));
        }
    }
}

bool TControl::ChildTakesPartInLayout(const TFmxObject &child) const {
    // Anything but a control placed by hand counts, a control half destroyed (a plain delete) too: its
    // class cannot be told any more.
    const auto *control = dynamic_cast<const TControl *>(&child);
    return !control || control->IsAligned();
}

void TControl::ChangeChildren() {
    inherited::ChangeChildren();
    // A child placed by hand coming or going leaves the aligned ones where they are: no layout walks all
    // children, so filling or emptying a container of thousands stays linear.
    if (TFmxObject *child = ChangingChild(); child && !ChildTakesPartInLayout(*child)) {
        // The second argument is true for a child that has come and false for one that has left.
        ChildJoinedOrLeft(*child, child->Parent() == this);
        return;
    }
    Realign();
}

void TControl::ParentChanged() {
    inherited::ParentChanged();
    // The new parent has to make room for an aligned control; without a parent this does nothing.
    if (FAlign != TAlignLayout::None)
        ParentRealign();
}

TControl *TControl::ObjectAtPoint(TPointF absolute) {
    if (!Displayed())
        return nullptr;
    const bool inside = AbsoluteRect().Contains(absolute);
    // Without clipping the search goes on, as a child may stick out of its parent and still be hit
    // there.
    if (FClipChildren && !inside)
        return nullptr;
    const auto &children = Children();
    // Last child first: it is painted last and lies on top.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (auto *child = dynamic_cast<TControl *>(*it))
            if (TControl *hit = child->ObjectAtPoint(absolute))
                return hit;
    // With HitTest off the control itself lets the point through, though its children could still
    // catch it.
    if (FHitTest && inside)
        return this;
    return nullptr;
}

void TControl::InvalidateRect(const TRectF &rect) {
    if (TControl *parent = ParentControl()) {
        TRectF r = rect;
        // Each level turns the rectangle into its parent's coordinates: for a control at (10, 5)
        // and no ChildOffset, (0, 0, 20, 20) becomes (10, 5, 30, 25). Without a parent nothing
        // happens here.
        const TPointF shift = FPosition + parent->ChildOffset();
        r.Offset(shift.X, shift.Y);
        parent->InvalidateRect(r);
    }
}

void TControl::PaintTo(TCanvas &canvas) {
    if (!Displayed())
        return;
    // Effects go underneath, then the control's own look, then the children on top. A control that
    // is not displayed takes its whole subtree with it.
    PaintEffects(canvas);
    PaintControl(canvas);
    for (TFmxObject *object : Children())
        if (auto *child = dynamic_cast<TControl *>(object))
            child->PaintTo(canvas);
}

void TControl::PaintEffects(TCanvas &canvas) {
    const TPointF saved = canvas.Offset();
    // Effects draw in the control's local coordinates, so the offset is set for them and put back
    // afterwards.
    canvas.SetOffset(LocalToAbsolute({0.0f, 0.0f}));
    for (TFmxObject *object : Children())
        if (auto *effect = dynamic_cast<TEffect *>(object); effect && effect->Enabled())
            effect->PaintBehind(canvas, *this);
    canvas.SetOffset(saved);
}

void TControl::PaintControl(TCanvas &canvas) {
    const TPointF saved = canvas.Offset();
    // A control's look starts from the default brushes and leaves none of its own behind.
    const TCanvas::TBrush fill = canvas.Fill;
    const TCanvas::TStrokeBrush stroke = canvas.Stroke;
    canvas.Fill = {};
    canvas.Stroke = {};
    // The offset is absolute, not added to the saved one, so it does not depend on how deep the
    // painting is nested.
    canvas.SetOffset(LocalToAbsolute({0.0f, 0.0f}));
    Paint(canvas);
    // The handler runs after Paint, so it draws over the look and starts with the brushes as Paint
    // left them.
    if (OnPaint)
        OnPaint(this, canvas, LocalRect());
    canvas.SetOffset(saved);
    canvas.Fill = fill;
    canvas.Stroke = stroke;
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, float x, float y) {
    if (OnMouseDown)
        OnMouseDown(this, button, shift, x, y);
    // The second press of a double click reaches OnMouseDown first and DblClick after it.
    if (button == TMouseButton::mbLeft && shift.Contains(ssDouble))
        DblClick();
}

void TControl::MouseMove(TShiftState shift, float x, float y) {
    if (OnMouseMove)
        OnMouseMove(this, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, float x, float y) {
    if (OnMouseUp)
        OnMouseUp(this, button, shift, x, y);
}

void TControl::MouseWheel(TShiftState shift, int wheelDelta, bool &handled) {
    if (OnMouseWheel)
        OnMouseWheel(this, shift, wheelDelta, handled);
}

void TControl::KeyDown(TVirtualKey &key, char32_t &keyChar, TShiftState shift) {
    if (OnKeyDown)
        OnKeyDown(this, key, keyChar, shift);
}

void TControl::KeyUp(TVirtualKey &key, char32_t &keyChar, TShiftState shift) {
    if (OnKeyUp)
        OnKeyUp(this, key, keyChar, shift);
}

void TControl::Click() {
    // The state of the ancestors counts too, so a disabled parent silences the clicks of its
    // children.
    if (OnClick && AbsoluteEnabled())
        OnClick(this);
}

void TControl::DblClick() {
    if (OnDblClick && AbsoluteEnabled())
        OnDblClick(this);
}

void TControl::MouseEnter() {
    // Set before the handler runs, so that it already sees the new state; MouseLeave does the
    // same.
    FIsMouseOver = true;
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void TControl::MouseLeave() {
    FIsMouseOver = false;
    if (OnMouseLeave)
        OnMouseLeave(this);
}

void TControl::DragOver(const TDragObject &data, TPointF point, TDragOperation &operation) {
    if (OnDragOver)
        OnDragOver(this, data, point, operation);
}

void TControl::DragDrop(const TDragObject &data, TPointF point) {
    if (OnDragDrop)
        OnDragDrop(this, data, point);
}

TDragOperation SimulateDragOver(TControl &target, TPersistent *source, TPointF point) {
    // Stays None unless the target's DragOver changes it, so a control without a handler refuses
    // the drop.
    TDragOperation operation = TDragOperation::None;
    target.DragOver(TDragObject{source}, point, operation);
    return operation;
}

void SimulateDrop(TControl &target, TPersistent *source, TPointF point) {
    target.DragDrop(TDragObject{source}, point);
}

void TControl::SendToBack() {
    TControl *parent = ParentControl();
    // Index 0 is painted first and so lies behind its siblings. A control already there is not
    // taken out and put back.
    if (!parent || Index() == 0)
        return;
    parent->RemoveObject(this);
    parent->InsertObject(0, this);
}

void TControl::BringToFront() {
    TControl *parent = ParentControl();
    if (!parent || Index() == parent->ChildrenCount() - 1)
        return;
    parent->RemoveObject(this);
    parent->AddObject(this);
}

// Shifts or stretches children placed by hand after a size change. If the width grows from 100 to
// 130, a child from 10 to 40 moves to 40 to 70 with the right anchor alone and stretches to 10 to
// 70 with left and right. Without a right or bottom anchor it stays.
void TControl::AnchorChildren(float oldWidth, float oldHeight) {
    const float dw = FWidth - oldWidth;
    const float dh = FHeight - oldHeight;
    for (TFmxObject *object : Children()) {
        auto *child = dynamic_cast<TControl *>(object);
        if (!child || child->FAlign != TAlignLayout::None)
            continue;
        const TAnchors a = child->FAnchors;
        TRectF r = child->BoundsRect();
        if (a.Contains(akRight)) {
            r.Right += dw;
            if (!a.Contains(akLeft))
                r.Left += dw;
        }
        if (a.Contains(akBottom)) {
            r.Bottom += dh;
            if (!a.Contains(akTop))
                r.Top += dh;
        }
        if (r != child->BoundsRect())
            child->SetBoundsFromLayout(r);
    }
}

namespace {

// Keeps the released controls and drops those that are freed before their turn. A control freed early
// leaves a hole in the queue, so neither releasing nor freeing walks the whole queue.
class TReleaseQueue : public TComponent {
public:
    TReleaseQueue() : TComponent(nullptr) {}
    std::vector<TControl *> Items; // holes (nullptr) where a control was freed early
    // Where each waiting control stands in Items; it has no entries for holes.
    std::unordered_map<const TComponent *, std::size_t> Index;

    void Add(TControl *control) {
        // A control released twice is queued once, so it is freed once.
        if (!Index.emplace(control, Items.size()).second)
            return;
        // Asks for word when the control is freed, which Notification needs to clear its slot.
        FreeNotification(control);
        Items.push_back(control);
    }
    // The control released last, out of the queue; none when the queue is empty.
    TControl *TakeLast() {
        while (!Items.empty()) {
            TControl *control = Items.back();
            Items.pop_back();
            if (control) {
                // Out of the index before the caller frees it, so no later notice finds a slot for
                // it.
                Index.erase(control);
                RemoveFreeNotification(control);
                return control;
            }
        }
        return nullptr;
    }

protected:
    void Notification(TComponent *component, TOperation operation) override {
        TComponent::Notification(component, operation);
        if (operation != opRemove)
            return;
        if (const auto it = Index.find(component); it != Index.end()) {
            // The slot is emptied, not erased, so the positions kept in Index for the other
            // controls stay right. The pointer serves only as a key.
            Items[it->second] = nullptr;
            Index.erase(it);
        }
    }
};

TReleaseQueue &ReleaseQueue() {
    static TReleaseQueue queue;
    return queue;
}

} // namespace

void TControl::Release() {
    // The object itself lives on, so a control can be released from within one of its own
    // handlers.
    ReleaseQueue().Add(this);
    SetParent(nullptr);
}

void FreeReleasedControls() {
    TReleaseQueue &queue = ReleaseQueue();
    // Latest release first. The queue is asked again after each Free, so a control released
    // meanwhile is freed in the same run, and one freed along with another is skipped as a hole.
    while (TControl *control = queue.TakeLast())
        control->Free();
}

int ReleasedControlCount() {
    // Counts the index, as Items may contain holes.
    return static_cast<int>(ReleaseQueue().Index.size());
}

namespace {

void CopyPublished(const TPersistent &source, TPersistent &dest) {
    for (const TPropertyInfo *property : source.ClassType().Properties()) {
        // The clone does not take over the name. A property that is not stored keeps the value the
        // clone was created with.
        if (property->Name() == "Name" || !property->IsStored(&source))
            continue;
        if (property->Kind() == TTypeKind::Class) {
            // An owned sub-object (a collection) is copied into the clone's own; references are shared.
            TPersistent *from = property->GetObject(&source);
            TPersistent *to = property->GetObject(&dest);
            if (property->IsReadOnly()) {
                // A component behind a read-only property is left alone, and so is a missing
                // object on either side.
                if (from && to && !dynamic_cast<TComponent *>(from))
                    to->Assign(from);
            } else {
                property->SetObject(&dest, from);
            }
            continue;
        }
        if (!property->IsReadOnly())
            property->SetValue(&dest, property->GetValue(&source));
    }
}

} // namespace

TControl *TControl::Clone(TComponent *owner) const {
    // Made from the runtime class, so a derived control yields a copy of its own type.
    TComponent *made = ClassType().CreateComponent(owner);
    auto *clone = dynamic_cast<TControl *>(made);
    if (!clone) {
        // Nobody else holds the object yet, so it is freed before the exception leaves.
        made->Free();
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    }
    try {
        CopyPublished(*this, *clone);
        // The position is not among the properties TControl publishes, so it is set here. This
        // comes before the children are added, so that reaching the final size does not move
        // anchored ones.
        clone->SetBounds(FPosition.X, FPosition.Y, FWidth, FHeight);
        for (TFmxObject *object : Children()) {
            auto *child = dynamic_cast<TControl *>(object);
            // Children are copied in list order, which keeps the painting order, and each copy
            // gets the clone as its owner.
            if (child && child->Stored())
                clone->AddObject(child->Clone(clone));
        }
    } catch (...) {
        // A half-built clone does not reach the caller.
        clone->Free();
        throw;
    }
    return clone;
}

void TControl::Resize() {
    // The new size is stored and anchored children are moved by now, but aligned children still
    // have their old places, as Realign comes after this call.
    if (OnResize)
        OnResize(this);
}

} // namespace fmx
