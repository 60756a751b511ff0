// TTreeView and TTreeViewItem: a tree of text rows. Items are children of the tree or of other items;
// rows of collapsed items are hidden. A click selects the row under the pointer, a double click also
// fires the tree's OnDblClick.
#pragma once

#include "platform/fmx/ui/Controls.h"
#include "platform/sys/Value.h"

#include <string>
#include <vector>

namespace fmx {

class TTreeView;

class TTreeViewItem : public TFmxObject {
    VELMORA_CLASS(TTreeViewItem, TFmxObject, "fmx")

    explicit TTreeViewItem(TComponent *owner) : TFmxObject(owner) {}

    const std::string &Text() const noexcept { return FText; }
    void SetText(const std::string &value) { FText = value; }
    const std::string &TagString() const noexcept { return FTagString; }
    void SetTagString(const std::string &value) { FTagString = value; }
    // Not owned.
    TPersistent *TagObject() const noexcept { return FTagObject; }
    void SetTagObject(TPersistent *value) noexcept { FTagObject = value; }
    sys::TValue Data;

    bool IsExpanded() const noexcept { return FExpanded; }
    void SetIsExpanded(bool value) noexcept { FExpanded = value; }
    bool IsSelected() const;
    void SetIsSelected(bool value);

    int Count() const;
    TTreeViewItem *Items(int index) const;
    // The item above, none at the top level.
    TTreeViewItem *ParentItem() const { return dynamic_cast<TTreeViewItem *>(Parent()); }
    TTreeView *TreeView() const;
    // Nesting depth: 0 at the top level.
    int Level() const;

    // A double click on the row: the tree passes its own double click on to the row under the pointer.
    void DblClick();
    TNotifyEvent OnDblClick;

    static void PublishProperties(TPropertyPublisher<TTreeViewItem> &p);

private:
    std::string FText;
    std::string FTagString;
    TPersistent *FTagObject = nullptr;
    bool FExpanded = false;
};

class TTreeView : public TControl {
    VELMORA_CLASS(TTreeView, TControl, "fmx")

    explicit TTreeView(TComponent *owner);

    // The top-level items.
    int Count() const;
    TTreeViewItem *Items(int index) const;
    // Every item at any depth, in row order (parents before their children).
    std::vector<TTreeViewItem *> AllItems() const;
    // Frees every item.
    void Clear();
    void ExpandAll();
    void CollapseAll();

    TTreeViewItem *Selected() const noexcept { return FSelected; }
    // OnChange follows a change; an item of another tree selects nothing.
    void SetSelected(TTreeViewItem *item);

    float ItemHeight() const noexcept { return FItemHeight; }
    void SetItemHeight(float value) { FItemHeight = value > 1.0f ? value : 1.0f; }
    // The rows on show: items whose parents are all expanded, in order.
    std::vector<TTreeViewItem *> VisibleRows() const;
    // The row at a local point, none below the last row.
    TTreeViewItem *ItemAt(TPointF local) const;

    void MouseDown(TMouseButton button, TShiftState shift, float x, float y) override;
    // The tree's OnDblClick, then the selected row's: the click that came before selected the row under
    // the pointer.
    void DblClick() override;

    TNotifyEvent OnChange;

protected:
    void Notification(TComponent *component, TOperation operation) override;

private:
    TTreeViewItem *FSelected = nullptr;
    float FItemHeight = 19.0f;
};

} // namespace fmx
