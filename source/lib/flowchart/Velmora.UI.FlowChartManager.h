// The side panel of a flow chart: a "Templates" page for the application's template patterns, the chart's
// structure as a tree ("Structure"), and the property editor ("Edit") that a double click on a row opens.
#pragma once

#include "lib/flowchart/Velmora.UI.FlowChart.h"
#include "platform/fmx/ui/TabControl.h"
#include "platform/fmx/ui/TreeView.h"

#include <unordered_set>
#include <utility>
#include <vector>

namespace velmora {

// A row of the structure tree: the pattern it stands for (none for the root row). A pattern that goes is
// forgotten, so a row never names a freed pattern.
class TFlowChartTreeViewItem : public fmx::TTreeViewItem {
    VELMORA_CLASS(TFlowChartTreeViewItem, fmx::TTreeViewItem, "Velmora.UI.FlowChartManager")

    explicit TFlowChartTreeViewItem(fmx::TComponent *owner) : fmx::TTreeViewItem(owner) {}

    TFlowChartPattern *Pattern() const noexcept { return FPattern; }
    void SetPattern(TFlowChartPattern *value);

protected:
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;

private:
    TFlowChartPattern *FPattern = nullptr;
};

class TFlowChartManagerFrame : public fmx::TPanel {
    VELMORA_CLASS(TFlowChartManagerFrame, fmx::TPanel, "Velmora.UI.FlowChartManager")

    explicit TFlowChartManagerFrame(fmx::TComponent *owner);

    fmx::TTabControl *TabControl() const noexcept { return FTabControl; }
    fmx::TTabItem *TreeViewTab() const noexcept { return FTbItm_TreeView; }
    fmx::TTabItem *TemplatesTab() const noexcept { return FTbItm_Templates; }
    fmx::TTabItem *EditorTab() const noexcept { return FTbItm_Editor; }
    fmx::TTreeView *TreeView() const noexcept { return FTreeView; }
    // Neither is owned; each is forgotten when it goes.
    TFlowChartFrame *FlowChart() const noexcept { return FFlowChart; }
    void SetFlowChart(TFlowChartFrame *value);
    fmx::TComponent *Editor() const noexcept { return FEditor; }
    void SetEditor(fmx::TComponent *value);

    // Rebuilds the structure tree: "Root", then every top-level pattern of the chart with what it attached
    // (first) and contains under it, each pattern once.
    virtual void UpdateTreeView();
    // A row for `pattern` under `parent`, with rows for what it attached and contains; nothing for a
    // pattern already listed in this rebuild.
    void AddTreeViewItem(fmx::TTreeViewItem *parent, TFlowChartPattern *pattern);
    void UpdateTreeViewItem(TFlowChartPattern *pattern, fmx::TTreeViewItem *item);
    // Opens the row's pattern in the editor, on the "Edit" page.
    void DoOnDblClickItem(fmx::TPersistent *sender);

    static void PublishProperties(fmx::TPropertyPublisher<TFlowChartManagerFrame> &p);

protected:
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;

private:
    // The patterns listed so far; only while a tree is being built.
    std::unordered_set<const TFlowChartPattern *> *FViewPatterns = nullptr;
    // Adds the top-level patterns among `owner`'s components and theirs, depth first.
    void AddTopLevel(fmx::TComponent *owner, fmx::TTreeViewItem *root);
    // A row for each (parent row, pattern) not yet listed, and below it rows for what the pattern attached
    // and contains, in the given order.
    void ListBelow(std::vector<std::pair<fmx::TTreeViewItem *, TFlowChartPattern *>> rows);
    static std::vector<std::pair<fmx::TTreeViewItem *, TFlowChartPattern *>> RowsBelow(TFlowChartPattern *pattern,
                                                                                     fmx::TTreeViewItem *row);

    fmx::TTabControl *FTabControl = nullptr;
    fmx::TTabItem *FTbItm_TreeView = nullptr;
    fmx::TTabItem *FTbItm_Templates = nullptr;
    fmx::TTabItem *FTbItm_Editor = nullptr;
    fmx::TTreeView *FTreeView = nullptr;
    TFlowChartFrame *FFlowChart = nullptr;
    fmx::TComponent *FEditor = nullptr;
};

} // namespace velmora
