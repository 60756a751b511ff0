/*
 * Keeps one active tab among the TTabItem children and lays each page over the area below the
 * strip. Changes of selection pass through Activate, which stores the tab, realigns, repaints and
 * raises OnChange; user clicks, property setters and Reselect all lead there. Hiding a tab or
 * changing the children calls for a new choice, while Notification clears the pointer when the
 * active tab is freed.
 */
#include "platform/fmx/ui/TabControl.h"

#include "platform/fmx/core/ChildList.h"

namespace fmx {

TTabItem::TTabItem(TComponent *owner) : TControl(owner) {
    SetHitTest(false);
}

void TTabItem::PublishProperties(TPropertyPublisher<TTabItem> &p) {
    p.String("Text", &TTabItem::Text, &TTabItem::SetText);
    p.Boolean("IsSelected", &TTabItem::IsSelected, &TTabItem::SetIsSelected);
}

TTabControl *TTabItem::TabControl() const {
    return dynamic_cast<TTabControl *>(Parent());
}

bool TTabItem::Displayed() const {
    return Visible() && IsSelected();
}

bool TTabItem::IsSelected() const {
    const TTabControl *tc = TabControl();
    return tc && tc->ActiveTab() == this;
}

// Without a tab control as parent the value is dropped, not remembered. Deselecting the active tab
// leaves no tab active; deselecting another one changes nothing.
void TTabItem::SetIsSelected(bool value) {
    TTabControl *tc = TabControl();
    if (!tc)
        return;
    if (value)
        tc->SetActiveTab(this);
    else if (tc->ActiveTab() == this)
        tc->Activate(nullptr, true);
}

int TTabItem::TabIndex() const {
    const TTabControl *tc = TabControl();
    if (!tc)
        return -1;
    for (int i = 0; i < tc->TabCount(); ++i)
        if (tc->Tabs(i) == this)
            return i;
    return -1;
}

// Reselect keeps an active tab that is still visible, so this matters when the active tab was
// hidden, or when a tab is shown while none is active.
void TTabItem::VisibleChanged() {
    inherited::VisibleChanged();
    if (TTabControl *tc = TabControl())
        tc->Reselect();
}

TTabControl::TTabControl(TComponent *owner) : TControl(owner) {
    SetSize(200.0f, 200.0f);
}

int TTabControl::TabCount() const {
    return CountChildren<TTabItem>(*this);
}

TTabItem *TTabControl::Tabs(int index) const {
    return ChildAt<TTabItem>(*this, index);
}

int TTabControl::TabIndex() const {
    return FActiveTab ? FActiveTab->TabIndex() : -1;
}

void TTabControl::SetTabIndex(int value) {
    if (value >= 0 && value < TabCount())
        SetActiveTab(Tabs(value));
}

// Null is accepted and clears the selection. A disabled tab can be activated from code; UserSelect
// is what refuses it.
void TTabControl::SetActiveTab(TTabItem *tab) {
    if (tab && (tab->TabControl() != this || !tab->Visible()))
        return;
    Activate(tab, true);
}

void TTabControl::Activate(TTabItem *tab, bool notify) {
    if (FActiveTab == tab)
        return;
    FActiveTab = tab;
    // Asks to be told when the tab is freed, so that Notification can reset FActiveTab before it
    // dangles.
    if (tab)
        FreeNotification(tab);
    Realign();
    Repaint();
    if (notify && OnChange)
        OnChange(this);
}

// The result tells whether the click was accepted, not whether the selection changed: it is also
// true for the tab already active.
bool TTabControl::UserSelect(TTabItem *tab) {
    if (!tab || !tab->Visible() || !tab->AbsoluteEnabled() || tab->TabControl() != this)
        return false;
    SetActiveTab(tab);
    return true;
}

void TTabControl::SetTabHeight(float value) {
    FTabHeight = value < 0.0f ? 0.0f : value;
    Realign();
}

TRectF TTabControl::ContentRect() const {
    TRectF r = inherited::ContentRect();
    // A strip taller than the area leaves an empty rectangle, not an inverted one: with edges at 0
    // and 10 and a strip of 24, Top becomes 10.
    r.Top = std::min(r.Bottom, r.Top + FTabHeight);
    return r;
}

void TTabControl::DoRealign() {
    // Every page covers the content area, shown or not, so a page laid out while hidden is ready when
    // its tab comes forward.
    const TRectF content = ContentRect();
    for (TFmxObject *child : Children())
        if (auto *tab = dynamic_cast<TTabItem *>(child))
            tab->SetBoundsFromLayout(content);
    inherited::DoRealign();
}

bool TTabControl::ChildTakesPartInLayout(const TFmxObject &child) const {
    return dynamic_cast<const TTabItem *>(&child) || inherited::ChildTakesPartInLayout(child);
}

void TTabControl::Reselect() {
    if (FActiveTab && FActiveTab->Visible() && FActiveTab->TabControl() == this)
        return;
    TTabItem *next = nullptr;
    // Child order decides: if the first tab is hidden and the third was just hidden while active,
    // the second takes over.
    for (int i = 0; i < TabCount() && !next; ++i)
        if (Tabs(i)->Visible())
            next = Tabs(i);
    Activate(next, true);
}

void TTabControl::ChangeChildren() {
    // While the control is being destroyed its children leave too, and no replacement should be
    // picked or announced.
    if (!Destroying()) {
        const bool lost = FActiveTab && FActiveTab->TabControl() != this;
        if (lost)
            FActiveTab = nullptr;
        // When Reselect finds a tab, Activate raises OnChange itself, so the call below is limited
        // to the case where none was found.
        if (!FActiveTab)
            Reselect();
        // The active tab left and no other could take over: still a change of the selection.
        if (lost && !FActiveTab && OnChange)
            OnChange(this);
    }
    inherited::ChangeChildren();
}

void TTabControl::Notification(TComponent *component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation == opRemove && component == FActiveTab)
        FActiveTab = nullptr;
}

} // namespace fmx
