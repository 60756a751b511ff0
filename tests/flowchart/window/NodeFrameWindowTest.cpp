// The material node frame in a real window: the chart with its nodes on the left, the manager panel with
// its tabs and template bar on the right; a double click on a row of the structure tree opens the node's
// material in the property editor.
#include "Window.h"

#include "lib/flowchart/Velmora.UI.MaterialNodeFrame.h"
#include "support/GLTest.h"

#include <gtest/gtest.h>

#include <string>

using namespace fmx;
using namespace velmora;
using namespace velmora::test;

namespace {

bool IsGrey(uint32_t c, int from, int to) {
    const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return r == g && g == b && r >= from && r <= to;
}

// Pixels that differ between two shots inside a rectangle.
int Differences(const Shot &a, const Shot &b, int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            n += a.At(x, y) != b.At(x, y);
    return n;
}

} // namespace

TEST(NodeFrameWindow, ShowsTheChartAndThePanelAndOpensANodeFromTheTree) {
    RUN_IN_XVFB_CHILD();
    // The material is made on the framework's context, before the window opens its own.
    ASSERT_EQ(EnsureGLContext(), "");
    InitializeMaterialDefault();
    TComponent materials(nullptr);
    auto *source = new TVelmoraDefaultMaterialSource(&materials);

    TChartWindow window(800, 480, "Material nodes");
    auto *frame = new TNodeFlowChartFrame(window.Form);
    window.Form->AddObject(frame);
    frame->Setup();
    frame->CreateTemplates(source);

    // Two templates in the bar, a material node and a property attached to it on the chart.
    TFlowChartFrame *chart = frame->FlowChart();
    auto *nodeModel = new TFlowChartNodePattern(frame->ScrollBox());
    frame->ScrollBox()->AddObject(nodeModel);
    nodeModel->SetAlign(TAlignLayout::Top);
    auto *propertyModel = new TFlowChartPropertyPattern(frame->ScrollBox());
    frame->ScrollBox()->AddObject(propertyModel);
    propertyModel->SetAlign(TAlignLayout::Top);
    TFlowChartTemplate *node =
        chart->AddTemplate("Material", nodeModel, &TVelmoraDefaultMaterialSource::StaticClass());
    TFlowChartTemplate *property = chart->AddTemplate("Property", propertyModel, &TLabel::StaticClass());
    node->AddAttachable(property);
    TFlowChartPattern *n = chart->BuildPattern(chart->FlowChartBox(), node, source);
    n->UpdateAbsolutePosition({40, 40});
    TFlowChartPattern *p = chart->BuildPattern(chart->FlowChartBox(), property, nullptr);
    p->UpdateAbsolutePosition({120, 240});
    n->AttachPattern(p);
    frame->Manager()->UpdateTreeView();

    Shot before, after;
    window.Run({
        [&] {
            before = Screenshot();
            frame->Manager()->TabControl()->SetActiveTab(frame->Manager()->TreeViewTab());
        },
        [&] {
            // Rows are 17 apart below the tree's frame: "Root", then the material node.
            const TRectF r = frame->Manager()->TreeView()->AbsoluteRect();
            const int x = static_cast<int>(r.Left) + 60;
            const int y = static_cast<int>(r.Top) + 8 + 17 + 8;
            Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
        },
        [] { Xdotool("click --repeat 2 --delay 60 1"); },
        [] {},
        [] {},
        [&] { after = Screenshot(); },
    });
    ASSERT_FALSE(before.Rgb.empty() || after.Rgb.empty()) << "no screenshot";

    // The chart on the left: its dark background and the grey nodes.
    int background = 0, nodes = 0;
    for (int y = 0; y < 480; y += 2)
        for (int x = 0; x < 480; x += 2) {
            const uint32_t c = before.At(x, y);
            background += c == 0x222222;
            nodes += IsGrey(c, 0x60, 0x80);
        }
    EXPECT_GT(background, 30000);
    EXPECT_GT(nodes, 500);
    // The panel on the right: light, with the tab captions and the template bar's grey items.
    int light = 0, dark = 0, templates = 0;
    for (int y = 0; y < 480; y += 2)
        for (int x = 480; x < 800; x += 2) {
            const uint32_t c = before.At(x, y);
            light += IsGrey(c, 0xD0, 0xFF);
            dark += y < 40 && IsGrey(c, 0x00, 0x50);
            templates += IsGrey(c, 0x60, 0x80);
        }
    EXPECT_GT(light, 15000);
    EXPECT_GT(dark, 20);
    EXPECT_GT(templates, 500);

    // The double click opened the material in the editor, on the Edit page.
    EXPECT_EQ(frame->Manager()->TabControl()->ActiveTab(), frame->Manager()->EditorTab());
    EXPECT_TRUE(frame->Editor()->Visible());
    EXPECT_EQ(frame->Editor()->UIElement(), n);
    EXPECT_EQ(frame->Editor()->GetInstance(), source);
    EXPECT_GT(Differences(before, after, 480, 40, 800, 480), 2000) << "the editor did not show";
    EXPECT_LT(Differences(before, after, 0, 0, 470, 480), 200) << "the chart changed";

    EnsureGLContext();
    materials.DestroyComponents();
    FinalizeMaterialDefault();
}
