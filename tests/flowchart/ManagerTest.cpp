// The manager panel: its pages, the structure tree that follows the chart (attached before contained, each
// pattern once) and the double click that opens a node in the property editor.
#include "Chart.h"

#include "lib/flowchart/Velmora.UI.FlowChartEditor.h"
#include "lib/flowchart/Velmora.UI.FlowChartManager.h"

#include <map>
#include <string>

using namespace fmx;
using namespace velmora;

namespace {

struct ManagerTest : velmora::test::ChartFixture {
    TFlowChartManagerFrame *panel = nullptr;
    std::map<const TFlowChartPattern *, std::string> names;

    ManagerTest() {
        panel = new TFlowChartManagerFrame(form.get());
        form->AddObject(panel);
        panel->SetFlowChart(chart);
        chart->SetManager(panel);
    }

    TFlowChartPattern *Named(TFlowChartPattern *p, const std::string &name) {
        names[p] = name;
        return p;
    }

    // The tree as text: "Root(R(A(C),B))"; a pattern without a name shows as "?".
    std::string Shape(const TFmxObject &parent) const {
        std::string text;
        for (TFmxObject *child : parent.Children()) {
            auto *row = dynamic_cast<TFlowChartTreeViewItem *>(child);
            if (!row)
                continue;
            if (!text.empty())
                text += ",";
            if (!row->Pattern())
                text += row->Text();
            else if (const auto it = names.find(row->Pattern()); it != names.end())
                text += it->second;
            else
                text += "?";
            if (row->Count() > 0)
                text += "(" + Shape(*row) + ")";
        }
        return text;
    }
    std::string Shape() const { return Shape(*panel->TreeView()); }

    TFlowChartTreeViewItem *RowOf(const TFlowChartPattern *p) const {
        for (TTreeViewItem *row : panel->TreeView()->AllItems())
            if (auto *r = dynamic_cast<TFlowChartTreeViewItem *>(row); r && r->Pattern() == p)
                return r;
        return nullptr;
    }
};

} // namespace

TEST_F(ManagerTest, ThePanelHasItsThreePagesAndStartsOnTheTemplates) {
    EXPECT_EQ(panel->Width(), 320);
    TTabControl *tabs = panel->TabControl();
    EXPECT_EQ(tabs->TabHeight(), 40);
    ASSERT_EQ(tabs->TabCount(), 3);
    EXPECT_EQ(tabs->Tabs(0)->Text(), "Templates");
    EXPECT_EQ(tabs->Tabs(1)->Text(), "Structure");
    EXPECT_EQ(tabs->Tabs(2)->Text(), "Edit");
    EXPECT_EQ(panel->TemplatesTab(), tabs->Tabs(0));
    EXPECT_EQ(panel->TreeViewTab(), tabs->Tabs(1));
    EXPECT_EQ(panel->EditorTab(), tabs->Tabs(2));
    EXPECT_EQ(tabs->ActiveTab(), panel->TemplatesTab());
    EXPECT_EQ(panel->TreeView()->Parent(), panel->TreeViewTab());
    EXPECT_FALSE(panel->TabControl()->Stored());
}

TEST_F(ManagerTest, TheTreeListsAttachedBeforeContainedAndEachPatternOnce) {
    TFlowChartPattern *r = Named(Node(container, {0, 0}), "R");
    TFlowChartPattern *a = Named(Node(container, {0, 200}), "A");
    TFlowChartPattern *c = Named(Node(container, {0, 400}), "C");
    TFlowChartPattern *b = Named(chart->BuildPattern(r, item, nullptr), "B");
    r->ContainPattern(b);
    r->AttachPattern(a);
    a->AttachPattern(c);
    panel->UpdateTreeView();
    EXPECT_EQ(Shape(), "Root(R(A(C),B))");
    EXPECT_EQ(RowOf(b)->Text(), b->DisplayName());
    for (TTreeViewItem *row : panel->TreeView()->AllItems())
        EXPECT_TRUE(row->IsExpanded());

    // Two patterns that attached each other: the first reached heads, the other follows it once.
    TFlowChartPattern *x = Named(Node(container, {400, 0}), "X");
    TFlowChartPattern *y = Named(Node(container, {400, 200}), "Y");
    x->AttachPattern(y);
    y->AttachPattern(x);
    panel->UpdateTreeView();
    EXPECT_EQ(Shape(), "Root(R(A(C),B),X(Y))");

    // Rows added on their own still end the cycle.
    panel->AddTreeViewItem(panel->TreeView()->Items(0), y);
    EXPECT_EQ(Shape(), "Root(R(A(C),B),X(Y),Y(X))");

    // Without a chart the tree is empty.
    panel->SetFlowChart(nullptr);
    panel->UpdateTreeView();
    EXPECT_EQ(panel->TreeView()->Count(), 0);
}

TEST_F(ManagerTest, TheTreeFollowsTheChartAsPatternsComeAndGo) {
    SimulateDrop(*chart->FlowChartBox(), itemModel, {50, 60});
    ASSERT_EQ(panel->TreeView()->AllItems().size(), 2u);
    auto *first = dynamic_cast<TFlowChartTreeViewItem *>(panel->TreeView()->AllItems()[1]);
    ASSERT_NE(first, nullptr);
    TFlowChartPattern *t = Named(first->Pattern(), "T");
    ASSERT_NE(t, nullptr);
    SimulateDrop(*t, itemModel, {5, 5});
    ASSERT_EQ(t->CountAttached(), 1);
    TFlowChartPattern *u = Named(t->Attached()[0], "U");
    EXPECT_EQ(Shape(), "Root(T(U))");

    // Unlinked by its line's button: the node, a root, stays on the chart at the top level.
    t->GetLinePair(u)->Line->DoOnUnlinkQuery(nullptr);
    EXPECT_EQ(Shape(), "Root(T,U)");
    // A node that is no root goes with its link, and its row with it.
    TFlowChartPattern *k = Named(Node(container, {300, 0}), "K");
    SimulateDrop(*k, containerModel, {5, 5});
    ASSERT_EQ(k->CountAttached(), 1);
    TFlowChartPattern *v = Named(k->Attached()[0], "V");
    EXPECT_EQ(Shape(), "Root(T,U,K(V))");
    names.erase(v);
    k->GetLinePair(v)->Line->DoOnUnlinkQuery(nullptr);
    EXPECT_EQ(Shape(), "Root(T,U,K)");

    // A pattern freed behind the panel's back leaves a row that names nothing, not a freed pattern.
    TFlowChartTreeViewItem *row = RowOf(t);
    t->Free();
    EXPECT_EQ(row->Pattern(), nullptr);
}

TEST_F(ManagerTest, ADoubleClickOpensTheRowsPatternInTheEditor) {
    TFlowChartPattern *p = Named(Node(item, {0, 0}), "P");
    TFlowChartPatternAnchors anchors(nullptr);
    TFlowChartPatternAnchor *anchor = anchors.Add();
    p->SetInstance(anchor);
    panel->UpdateTreeView();

    // No editor: nothing happens.
    RowOf(p)->DblClick();
    EXPECT_EQ(panel->TabControl()->ActiveTab(), panel->TemplatesTab());

    auto *editor = new TFlowChartEditorFrame(panel->EditorTab());
    panel->EditorTab()->AddObject(editor);
    panel->SetEditor(editor);
    TFlowChartPattern *edited = nullptr;
    editor->OnEdit = [&](TPersistent *item, TFlowChartPattern *uiElement) {
        EXPECT_EQ(item, anchor);
        edited = uiElement;
    };
    // Through the tree, as the mouse does it: the row under the pointer is selected and double clicked.
    const int at = 1 * static_cast<int>(panel->TreeView()->ItemHeight()) + 2;
    panel->TreeView()->MouseDown(TMouseButton::mbLeft, TShiftState{ssDouble}, 5, static_cast<float>(at));
    EXPECT_EQ(panel->TabControl()->ActiveTab(), panel->EditorTab());
    EXPECT_EQ(edited, p);
    EXPECT_TRUE(editor->Visible());
    EXPECT_GT(editor->Grp_Fields()->ComponentCount(), 0);

    // The root row stands for no pattern: the Edit page shows the editor hidden.
    panel->TabControl()->SetActiveTab(panel->TreeViewTab());
    panel->TreeView()->Items(0)->DblClick();
    EXPECT_EQ(panel->TabControl()->ActiveTab(), panel->EditorTab());
    EXPECT_FALSE(editor->Visible());

    // An editor that goes is forgotten.
    editor->Free();
    EXPECT_EQ(panel->Editor(), nullptr);
    RowOf(p)->DblClick();
}

// A node whose object is freed forgets it: the chart, the node's owner and a double click on its row no
// longer reach the freed object.
TEST_F(ManagerTest, ANodeForgetsItsObjectWhenItIsFreed) {
    auto *editor = new TFlowChartEditorFrame(panel->EditorTab());
    panel->EditorTab()->AddObject(editor);
    panel->SetEditor(editor);
    auto *instance = new TButton(nullptr);
    const TPersistent *gone = instance;
    TFlowChartPattern *top = Named(chart->BuildPattern(chart->FlowChartBox(), item, instance), "T");
    TFlowChartPattern *p = Named(chart->BuildPattern(top, item, instance), "P");
    top->AttachPattern(p);
    panel->UpdateTreeView();
    ASSERT_EQ(chart->FindPattern(instance), top);
    ASSERT_EQ(top->GetAttachedByInstance(instance), p);

    instance->Free();
    EXPECT_EQ(top->Instance(), nullptr);
    EXPECT_EQ(p->Instance(), nullptr);
    EXPECT_EQ(chart->FindPattern(gone), nullptr);
    EXPECT_EQ(top->GetAttachedByInstance(gone), nullptr);
    RowOf(p)->DblClick();
    EXPECT_EQ(panel->TabControl()->ActiveTab(), panel->EditorTab());
    EXPECT_FALSE(editor->Visible());
    EXPECT_EQ(editor->UIElement(), p);

    // A new object is watched in turn; the one before is let go.
    TButton other(nullptr);
    p->SetInstance(&other);
    EXPECT_EQ(top->GetAttachedByInstance(&other), p);
}
