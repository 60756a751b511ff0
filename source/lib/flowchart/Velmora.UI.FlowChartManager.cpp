#include "lib/flowchart/Velmora.UI.FlowChartManager.h"

#include "lib/flowchart/Velmora.UI.FlowChartEditor.h"
#include "platform/sys/ScopeExit.h"

#include <algorithm>

namespace velmora {

using namespace fmx;

// ---- rows

void TFlowChartTreeViewItem::SetPattern(TFlowChartPattern *value) {
    if (FPattern == value)
        return;
    if (FPattern)
        RemoveFreeNotification(FPattern);
    FPattern = value;
    if (value)
        FreeNotification(value);
}

void TFlowChartTreeViewItem::Notification(TComponent *component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation == opRemove && component == FPattern)
        FPattern = nullptr;
}

// ---- the panel

TFlowChartManagerFrame::TFlowChartManagerFrame(TComponent *owner) : TPanel(owner) {
    SetWidth(320.0f);

    FTabControl = new TTabControl(this);
    FTabControl->SetStored(false);
    AddObject(FTabControl);
    FTabControl->SetAlign(TAlignLayout::Client);
    FTabControl->SetTabHeight(40.0f);

    auto tab = [this](const char *text) {
        auto *item = new TTabItem(FTabControl);
        item->SetStored(false);
        FTabControl->AddObject(item);
        item->SetText(text);
        return item;
    };
    FTbItm_Templates = tab("Templates");
    FTbItm_TreeView = tab("Structure");
    FTbItm_Editor = tab("Edit");

    FTreeView = new TTreeView(FTbItm_TreeView);
    FTreeView->SetStored(false);
    FTbItm_TreeView->AddObject(FTreeView);
    FTreeView->SetAlign(TAlignLayout::Client);

    FTabControl->SetActiveTab(FTbItm_Templates);
}

void TFlowChartManagerFrame::PublishProperties(TPropertyPublisher<TFlowChartManagerFrame> &p) {
    p.Class<TFlowChartFrame>("FlowChart", &TFlowChartManagerFrame::FlowChart,
                             &TFlowChartManagerFrame::SetFlowChart);
    p.Class<TComponent>("Editor", &TFlowChartManagerFrame::Editor, &TFlowChartManagerFrame::SetEditor);
}

void TFlowChartManagerFrame::SetFlowChart(TFlowChartFrame *value) {
    if (FFlowChart == value)
        return;
    if (FFlowChart && FFlowChart != FEditor)
        RemoveFreeNotification(FFlowChart);
    FFlowChart = value;
    if (value)
        FreeNotification(value);
}

void TFlowChartManagerFrame::SetEditor(TComponent *value) {
    if (FEditor == value)
        return;
    if (FEditor && FEditor != FFlowChart)
        RemoveFreeNotification(FEditor);
    FEditor = value;
    if (value)
        FreeNotification(value);
}

void TFlowChartManagerFrame::Notification(TComponent *component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation != opRemove)
        return;
    if (component == FFlowChart)
        FFlowChart = nullptr;
    if (component == FEditor)
        FEditor = nullptr;
}

void TFlowChartManagerFrame::UpdateTreeView() {
    if (Destroying())
        return;
    FTreeView->Clear();
    // A chart on its way out has no structure left to show.
    if (!FFlowChart || FFlowChart->ComponentState().Contains(csDestroying))
        return;
    auto *root = new TFlowChartTreeViewItem(FTreeView);
    root->SetStored(false);
    FTreeView->AddObject(root);
    root->SetText("Root");
    root->OnDblClick = [this](TPersistent *sender) { DoOnDblClickItem(sender); };
    {
        std::unordered_set<const TFlowChartPattern *> listed;
        FViewPatterns = &listed;
        const auto forget = sys::ScopeExit([this] { FViewPatterns = nullptr; });
        AddTopLevel(FFlowChart, root);
    }
    FTreeView->ExpandAll();
}

void TFlowChartManagerFrame::AddTopLevel(TComponent *owner, TTreeViewItem *root) {
    // Depth first over the components, with a stack of its own: a chain of patterns each owned by the one
    // before is as deep as it is long, and no chart may cost the call stack in proportion to its size.
    std::vector<std::pair<TComponent *, int>> stack{{owner, 0}};
    while (!stack.empty()) {
        TComponent *const o = stack.back().first;
        const int i = stack.back().second++;
        if (i >= o->ComponentCount()) {
            stack.pop_back();
            continue;
        }
        TComponent *c = o->Components(i);
        if (auto *pattern = dynamic_cast<TFlowChartPattern *>(c);
            pattern && !dynamic_cast<TFlowChartPattern *>(c->Owner()))
            AddTreeViewItem(root, pattern);
        stack.emplace_back(c, 0);
    }
}

void TFlowChartManagerFrame::AddTreeViewItem(TTreeViewItem *parent, TFlowChartPattern *pattern) {
    if (parent && pattern)
        ListBelow({{parent, pattern}});
}

void TFlowChartManagerFrame::UpdateTreeViewItem(TFlowChartPattern *pattern, TTreeViewItem *item) {
    if (pattern && item)
        ListBelow(RowsBelow(pattern, item));
}

std::vector<std::pair<TTreeViewItem *, TFlowChartPattern *>>
TFlowChartManagerFrame::RowsBelow(TFlowChartPattern *pattern, TTreeViewItem *row) {
    std::vector<std::pair<TTreeViewItem *, TFlowChartPattern *>> rows;
    for (TFlowChartPattern *p : pattern->Attached())
        rows.emplace_back(row, p);
    for (TFlowChartPattern *p : pattern->Contained())
        rows.emplace_back(row, p);
    return rows;
}

void TFlowChartManagerFrame::ListBelow(std::vector<std::pair<TTreeViewItem *, TFlowChartPattern *>> rows) {
    // Called on its own, outside a rebuild: the list still has to end cycles of mutual attachment.
    std::unordered_set<const TFlowChartPattern *> listed;
    const bool own = !FViewPatterns;
    if (own)
        FViewPatterns = &listed;
    const auto forget = sys::ScopeExit([this, own] {
        if (own)
            FViewPatterns = nullptr;
    });
    // The rows still to make, the next one last: what a pattern attached comes before what it contains,
    // and each pattern's own rows right after it, as a recursive walk would list them, but with a stack of
    // its own, so a chain as deep as the chart is long lists like a flat one.
    std::reverse(rows.begin(), rows.end());
    while (!rows.empty()) {
        const auto [parent, pattern] = rows.back();
        rows.pop_back();
        if (!pattern || FViewPatterns->count(pattern))
            continue;
        auto *item = new TFlowChartTreeViewItem(FTreeView);
        item->SetStored(false);
        item->SetPattern(pattern);
        parent->AddObject(item);
        item->SetText(pattern->DisplayName());
        item->OnDblClick = [this](TPersistent *sender) { DoOnDblClickItem(sender); };
        FViewPatterns->insert(pattern);
        auto below = RowsBelow(pattern, item);
        rows.insert(rows.end(), below.rbegin(), below.rend());
    }
}

void TFlowChartManagerFrame::DoOnDblClickItem(TPersistent *sender) {
    auto *editor = dynamic_cast<TFlowChartEditorFrame *>(FEditor);
    if (!editor)
        return;
    FTabControl->SetActiveTab(FTbItm_Editor);
    auto *row = dynamic_cast<TFlowChartTreeViewItem *>(sender);
    editor->LoadItem(row ? row->Pattern() : nullptr);
}

} // namespace velmora
