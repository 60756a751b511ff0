#include "platform/fmx/ui/TreeView.h"

#include "platform/fmx/core/ChildList.h"

#include <utility>

namespace fmx {

namespace {

// Rows in display order, depth first with a stack of its own: a tree as deep as it is long (a chain of
// nodes, each under the one before) must not cost the call stack in proportion to its depth.
void Collect(const TFmxObject &o, std::vector<TTreeViewItem *> &out, bool onlyShown) {
    std::vector<std::pair<const TFmxObject *, size_t>> stack{{&o, 0}};
    while (!stack.empty()) {
        const TFmxObject *parent = stack.back().first;
        const size_t i = stack.back().second++;
        if (i >= parent->Children().size()) {
            stack.pop_back();
            continue;
        }
        if (auto *item = dynamic_cast<TTreeViewItem *>(parent->Children()[i])) {
            out.push_back(item);
            if (!onlyShown || item->IsExpanded())
                stack.emplace_back(item, 0);
        }
    }
}

} // namespace

void TTreeViewItem::PublishProperties(TPropertyPublisher<TTreeViewItem> &p) {
    p.String("Text", &TTreeViewItem::Text, &TTreeViewItem::SetText);
    p.String("TagString", &TTreeViewItem::TagString, &TTreeViewItem::SetTagString);
    p.Boolean("IsExpanded", &TTreeViewItem::IsExpanded, &TTreeViewItem::SetIsExpanded);
}

TTreeView *TTreeViewItem::TreeView() const {
    for (TFmxObject *o = Parent(); o; o = o->Parent())
        if (auto *tree = dynamic_cast<TTreeView *>(o))
            return tree;
    return nullptr;
}

int TTreeViewItem::Level() const {
    int level = 0;
    for (TTreeViewItem *p = ParentItem(); p; p = p->ParentItem())
        ++level;
    return level;
}

bool TTreeViewItem::IsSelected() const {
    const TTreeView *tree = TreeView();
    return tree && tree->Selected() == this;
}

void TTreeViewItem::SetIsSelected(bool value) {
    TTreeView *tree = TreeView();
    if (!tree)
        return;
    if (value)
        tree->SetSelected(this);
    else if (tree->Selected() == this)
        tree->SetSelected(nullptr);
}

void TTreeViewItem::DblClick() {
    if (OnDblClick)
        OnDblClick(this);
}

int TTreeViewItem::Count() const {
    return CountChildren<TTreeViewItem>(*this);
}
TTreeViewItem *TTreeViewItem::Items(int index) const {
    return ChildAt<TTreeViewItem>(*this, index);
}

TTreeView::TTreeView(TComponent *owner) : TControl(owner) {
    SetCanFocus(true);
    SetSize(200.0f, 200.0f);
}

int TTreeView::Count() const {
    return CountChildren<TTreeViewItem>(*this);
}
TTreeViewItem *TTreeView::Items(int index) const {
    return ChildAt<TTreeViewItem>(*this, index);
}

std::vector<TTreeViewItem *> TTreeView::AllItems() const {
    std::vector<TTreeViewItem *> items;
    Collect(*this, items, false);
    return items;
}

std::vector<TTreeViewItem *> TTreeView::VisibleRows() const {
    std::vector<TTreeViewItem *> items;
    Collect(*this, items, true);
    return items;
}

void TTreeView::Clear() {
    SetSelected(nullptr);
    // Whoever owns them, rows die with the tree's content: a parent item does not own its children, so
    // every level goes, the deepest rows first (an item owned by its parent row is gone before the parent).
    const auto items = AllItems();
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        (*it)->Free();
}

void TTreeView::ExpandAll() {
    for (TTreeViewItem *item : AllItems())
        item->SetIsExpanded(true);
    Repaint();
}

void TTreeView::CollapseAll() {
    for (TTreeViewItem *item : AllItems())
        item->SetIsExpanded(false);
    Repaint();
}

void TTreeView::SetSelected(TTreeViewItem *item) {
    if (item && item->TreeView() != this)
        return;
    if (FSelected == item)
        return;
    FSelected = item;
    if (item)
        FreeNotification(item);
    Repaint();
    if (OnChange)
        OnChange(this);
}

void TTreeView::Notification(TComponent *component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation == opRemove && component == FSelected)
        FSelected = nullptr;
}

TTreeViewItem *TTreeView::ItemAt(TPointF local) const {
    if (local.Y < 0.0f || local.X < 0.0f || local.X >= Width())
        return nullptr;
    const auto rows = VisibleRows();
    const auto index = static_cast<size_t>(local.Y / FItemHeight);
    return index < rows.size() ? rows[index] : nullptr;
}

void TTreeView::MouseDown(TMouseButton button, TShiftState shift, float x, float y) {
    if (button == TMouseButton::mbLeft)
        if (TTreeViewItem *item = ItemAt({x, y}))
            SetSelected(item);
    inherited::MouseDown(button, shift, x, y);
}

void TTreeView::DblClick() {
    if (!AbsoluteEnabled())
        return;
    // The tree's handler may rebuild the rows; the row is taken after it.
    inherited::DblClick();
    if (FSelected)
        FSelected->DblClick();
}

} // namespace fmx
