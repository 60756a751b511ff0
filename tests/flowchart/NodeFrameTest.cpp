// The material node frame: what Setup assembles and links, the empty template set for a material, the
// tree rebuilt after "Apply", and the node and property patterns of material graphs.
#include "Materials.h"

#include "lib/flowchart/Velmora.UI.MaterialNodeFrame.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/ui/Forms.h"

#include <gtest/gtest.h>

#include <memory>

using namespace fmx;
using namespace velmora;

// Covers the global that points at the most recently built frame. Both frames are given an owner
// but are freed by hand, newest first, so the variable can be read while the older one still
// lives.
TEST(NodeFrame, TheVariableNamesTheLastFrameUntilItGoes) {
    TComponent owner(nullptr);
    auto *first = new TNodeFlowChartFrame(&owner);
    auto *second = new TNodeFlowChartFrame(&owner);
    EXPECT_EQ(NodeFlowChartFrame, second);
    EXPECT_EQ(first->Align(), TAlignLayout::Client);
    // A new frame builds nothing before Setup.
    EXPECT_EQ(first->FlowChart(), nullptr);
    EXPECT_EQ(first->ComponentCount(), 0);
    // Freeing the newest frame sets the variable to null. It does not fall back to the first
    // frame, which is still alive at this point.
    second->Free();
    EXPECT_EQ(NodeFlowChartFrame, nullptr);
    first->Free();
}

TEST(NodeFrame, PatternsOfMaterialGraphs) {
    // The form owns the chart and the three models, so they need no Free of their own: they go
    // with the form when the test ends.
    std::unique_ptr<TForm, TComponentDeleter> form(new TForm(nullptr));
    auto *chart = new TFlowChartFrame(form.get());
    form->AddObject(chart);
    auto *nodeModel = new TFlowChartNodePattern(form.get());
    auto *propertyModel = new TFlowChartPropertyPattern(form.get());
    auto *containerModel = new TFlowChartContainerPattern(form.get());
    TFlowChartTemplate *node = chart->AddTemplate("Node", nodeModel, &TButton::StaticClass());
    TFlowChartTemplate *property = chart->AddTemplate("Property", propertyModel, &TLabel::StaticClass());
    TFlowChartTemplate *container = chart->AddTemplate("Container", containerModel, &TPanel::StaticClass());
    container->AddContainable(property);

    TFlowChartPattern *n = chart->BuildPattern(chart->FlowChartBox(), node, nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_FALSE(n->Shadow()->Enabled());
    // The cast relies on BuildPattern making a pattern of the same class as the template's model,
    // here nodeModel.
    EXPECT_FALSE(static_cast<TFlowChartNodePattern *>(n)->CheckBox()->Visible());
    EXPECT_EQ(n->Margins(), TBounds());
    // The starting text is a marker: a node has a display name handler assigned, but calling it
    // must leave the caller's text as it was.
    std::string name = "unchanged";
    ASSERT_TRUE(n->OnGetDisplayName);
    n->OnGetDisplayName(n, name);
    EXPECT_EQ(name, "unchanged");

    // A property keeps 4 on every side, so each one stacked in a container adds 32 + 4 + 4.
    TFlowChartPattern *box = chart->BuildPattern(chart->FlowChartBox(), container, nullptr);
    // The container's own height is taken as a baseline before anything is stacked in it. The
    // first property must then bring it to empty + 40 and the second to empty + 80.
    const float empty = box->Height();
    for (int i = 0; i < 2; ++i) {
        TFlowChartPattern *p = chart->BuildPattern(box, property, nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->Margins(), (TBounds{4, 4, 4, 4}));
        EXPECT_FALSE(p->Shadow()->Enabled());
        auto *rect = static_cast<TFlowChartPropertyPattern *>(p)->Rectangle();
        EXPECT_EQ(rect->Fill().Kind, TBrushKind::Solid);
        EXPECT_EQ(rect->Fill().Color, 0x80FF3333u);
        box->ContainPattern(p);
        EXPECT_FLOAT_EQ(box->Height(), empty + 40.0f * static_cast<float>(i + 1));
    }
    // The flag goes in as true, so the check shows that the handler does not refuse a link from a
    // node to a property.
    bool allowed = true;
    ASSERT_TRUE(propertyModel->OnCanLink);
    propertyModel->OnCanLink(n, propertyModel, allowed);
    EXPECT_TRUE(allowed);

    // Registered by name for streams and clones while the module is up.
    InitializeMaterialNodeFrame();
    EXPECT_EQ(GetClass("TFlowChartNodePattern"), &TFlowChartNodePattern::StaticClass());
    EXPECT_EQ(GetClass("TFlowChartPropertyPattern"), &TFlowChartPropertyPattern::StaticClass());
    // Class registration is global to the process, so it is taken back here; otherwise the names
    // would still resolve in tests that run later.
    FinalizeMaterialNodeFrame();
    EXPECT_EQ(GetClass("TFlowChartNodePattern"), nullptr);
}

// Starts each test with a material source and a frame that has been through Setup. Both belong to
// the fixture's owner, which frees them in TearDown, so the pointers here own nothing. A test may
// still free one early, as a freed component leaves its owner's list.
class NodeFrameSetup : public velmora::test::MaterialObjectsTest {
protected:
    void Build() override {
        source = new TVelmoraDefaultMaterialSource(&owner);
        frame = new TNodeFlowChartFrame(&owner);
        frame->Setup();
    }

    TVelmoraDefaultMaterialSource *source = nullptr;
    TNodeFlowChartFrame *frame = nullptr;
};

TEST_F(NodeFrameSetup, SetupLinksChartManagerTemplateBarAndAHiddenEditor) {
    TFlowChartFrame *chart = frame->FlowChart();
    TFlowChartManagerFrame *manager = frame->Manager();
    TFlowChartEditorFrame *editor = frame->Editor();
    // An assertion rather than an expectation, because the lines below dereference all four
    // pointers.
    ASSERT_TRUE(chart && manager && editor && frame->ScrollBox());
    EXPECT_EQ(chart->Parent(), frame);
    EXPECT_EQ(chart->Align(), TAlignLayout::Client);
    EXPECT_EQ(manager->Parent(), frame);
    EXPECT_EQ(manager->Align(), TAlignLayout::Right);
    EXPECT_EQ(frame->ScrollBox()->Parent(), manager->TemplatesTab());
    EXPECT_EQ(editor->Parent(), manager->EditorTab());
    EXPECT_FALSE(editor->Visible());
    EXPECT_EQ(manager->FlowChart(), chart);
    EXPECT_EQ(chart->Manager(), manager);
    EXPECT_EQ(editor->FlowChart(), chart);
    EXPECT_EQ(manager->Editor(), editor);
    // Setup creates these parts itself, so they are marked as not stored and stay out of a
    // streamed frame.
    for (TComponent *c : {static_cast<TComponent *>(chart), static_cast<TComponent *>(manager),
                          static_cast<TComponent *>(editor)})
        EXPECT_FALSE(c->Stored());

    // Null and empty differ: there is no template set until CreateTemplates runs, and afterwards
    // there is one that holds nothing for this material.
    EXPECT_EQ(frame->Templates(), nullptr);
    frame->CreateTemplates(source);
    EXPECT_EQ(frame->Source(), source);
    ASSERT_NE(frame->Templates(), nullptr);
    EXPECT_TRUE(frame->Templates()->empty());
    EXPECT_EQ(chart->Templates()->Count(), 0);
    EXPECT_EQ(manager->TreeView()->Count(), 0);

    // The source is not the frame's: when it goes, the frame forgets it.
    source->Free();
    EXPECT_EQ(frame->Source(), nullptr);
}

TEST_F(NodeFrameSetup, ApplyInTheEditorRebuildsTheTree) {
    frame->CreateTemplates(source);
    TFlowChartFrame *chart = frame->FlowChart();
    auto *model = new TFlowChartNodePattern(&owner);
    TFlowChartTemplate *node =
        chart->AddTemplate("Node", model, &TVelmoraDefaultMaterialSource::StaticClass());
    TFlowChartPattern *n = chart->BuildPattern(chart->FlowChartBox(), node, source);
    ASSERT_NE(n, nullptr);
    // Building a pattern directly does not refresh the tree, not even with a Root row, so the rows
    // found after the click must come from Apply.
    EXPECT_EQ(frame->Manager()->TreeView()->Count(), 0);

    frame->Editor()->LoadItem(n);
    EXPECT_TRUE(frame->Editor()->Visible());
    frame->Editor()->Btn_Apply()->Click();
    // Exactly one top row is required before Items(0) is read. Under it the single pattern on the
    // chart gives a single child, which must point back to n.
    ASSERT_EQ(frame->Manager()->TreeView()->Count(), 1);
    TTreeViewItem *root = frame->Manager()->TreeView()->Items(0);
    EXPECT_EQ(root->Text(), "Root");
    ASSERT_EQ(root->Count(), 1);
    EXPECT_EQ(static_cast<TFlowChartTreeViewItem *>(root->Items(0))->Pattern(), n);
}
