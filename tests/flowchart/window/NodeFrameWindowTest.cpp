// The material node frame in a real window: the chart with its nodes on the left, the manager panel with
// its tabs and template bar on the right; a double click on a row of the structure tree opens the node's
// material in the property editor.
#include "Window.h"

#include "lib/flowchart/Velmora.UI.MaterialNodeFrame.h"
#include "platform/fmx/ui/DialogService.h"
#include "support/GLTest.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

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

// The window's own dialogs, with the questions they were asked counted.
struct TCountingDialogs : IDialogService {
    std::shared_ptr<IDialogService> Inner;
    int Questions = 0;
    void ShowMessage(const std::string &text) override { Inner->ShowMessage(text); }
    TModalResult MessageDialog(const std::string &text, TMsgDlgType type, TMsgDlgButtons buttons,
                               TMsgDlgBtn defaultButton) override {
        ++Questions;
        return Inner->MessageDialog(text, type, buttons, defaultButton);
    }
    bool InputQuery(const std::string &caption, const std::vector<std::string> &prompts,
                    std::vector<std::string> &values) override {
        return Inner->InputQuery(caption, prompts, values);
    }
    bool FileDialog(TFileDialogRequest &request) override { return Inner->FileDialog(request); }
};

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

// What a user meets in the frame: a template dragged from the bar builds a node of the pattern's own size,
// not the bar's, so it stays clear of the panel and the chart does not scroll; a right click on the button
// of a line whose end holds a sub-chart asks first, and Escape (No) keeps it all; the editor's captions
// show whole in the window's font.
TEST(NodeFrameWindow, NodesFitLinesAskAndCaptionsShowWhole) {
    RUN_IN_XVFB_CHILD();
    ASSERT_EQ(EnsureGLContext(), "");
    InitializeMaterialDefault();
    TComponent materials(nullptr);
    auto *source = new TVelmoraDefaultMaterialSource(&materials);

    TChartWindow window(800, 480, "Material nodes");
    window.Host.InstallDialogService();
    auto dialogs = std::make_shared<TCountingDialogs>();
    dialogs->Inner = SetDialogService(dialogs);
    auto *frame = new TNodeFlowChartFrame(window.Form);
    window.Form->AddObject(frame);
    frame->Setup();
    frame->CreateTemplates(source);
    TFlowChartFrame *chart = frame->FlowChart();
    auto *nodeModel = new TFlowChartNodePattern(frame->ScrollBox());
    frame->ScrollBox()->AddObject(nodeModel);
    nodeModel->SetAlign(TAlignLayout::Top);
    nodeModel->SetIsRoot(true);
    auto *propertyModel = new TFlowChartPropertyPattern(frame->ScrollBox());
    frame->ScrollBox()->AddObject(propertyModel);
    propertyModel->SetAlign(TAlignLayout::Top);
    TFlowChartTemplate *node =
        chart->AddTemplate("Material", nodeModel, &TVelmoraDefaultMaterialSource::StaticClass());
    TFlowChartTemplate *property = chart->AddTemplate("Property", propertyModel, &TLabel::StaticClass());
    node->AddAttachable(property);
    property->AddAttachable(property);
    // n -> p -> q, each built by the one before, so owned by it: unlinking p would delete q with it.
    TFlowChartPattern *n = chart->BuildPattern(chart->FlowChartBox(), node, source);
    n->UpdateAbsolutePosition({40, 40});
    TFlowChartPattern *p = chart->BuildPattern(n, property, nullptr);
    p->SetIsRoot(false);
    n->AttachPattern(p);
    p->UpdateAbsolutePosition({40, 200});
    TFlowChartPattern *q = chart->BuildPattern(p, property, nullptr);
    p->AttachPattern(q);
    q->UpdateAbsolutePosition({40, 320});
    frame->Manager()->UpdateTreeView();

    auto centre = [](const TControl &c) {
        const TRectF r = c.AbsoluteRect();
        return std::to_string(static_cast<int>(r.Left + r.Width() / 2)) + " " +
               std::to_string(static_cast<int>(r.Top + r.Height() / 2));
    };
    std::vector<std::pair<const TLabel *, float>> captions; // and how wide the window draws each
    window.Run({
        [&] { Xdotool("mousemove " + centre(*nodeModel)); },
        [] { Xdotool("mousedown 1"); },
        [] { Xdotool("mousemove_relative -- -20 0"); },
        [] { Xdotool("mousemove 100 420"); },
        [] { Xdotool("mousemove 100 430"); },
        [] { Xdotool("mouseup 1"); },
        [&] { Xdotool("mousemove " + centre(*n->GetLinePair(p)->Line->Unlinker())); },
        [] { Xdotool("click 3"); },
        WaitUntil([&] { return window.Host.DialogTakesInput(); }),
        [] { Xdotool("keydown Escape sleep 0.02 keyup Escape"); },
        WaitUntil([&] { return !window.Host.DialogTakesInput(); }),
        [&] { frame->Manager()->TabControl()->SetActiveTab(frame->Manager()->TreeViewTab()); },
        [&] {
            const TRectF r = frame->Manager()->TreeView()->AbsoluteRect();
            Xdotool("mousemove " + std::to_string(static_cast<int>(r.Left) + 60) + " " +
                    std::to_string(static_cast<int>(r.Top) + 8 + 17 + 8));
        },
        [] { Xdotool("click --repeat 2 --delay 60 1"); },
        WaitUntil([&] { return frame->Editor()->GetInstance() != nullptr; }),
        [&] {
            for (int i = 0; i < frame->Editor()->Grp_Fields()->ComponentCount(); ++i)
                for (TFmxObject *c :
                     static_cast<TControl *>(frame->Editor()->Grp_Fields()->Components(i))->Children())
                    if (auto *label = dynamic_cast<TLabel *>(c)) {
                        window.Host.MakeCurrent();
                        captions.emplace_back(label, ImGui::CalcTextSize(label->Text().c_str()).x);
                    }
        },
    });

    // The node built from the bar has the pattern's own size, and the chart does not scroll.
    TFlowChartPattern *built = nullptr;
    for (int i = 0; i < chart->FlowChartBox()->ComponentCount(); ++i)
        if (auto *b = dynamic_cast<TFlowChartPattern *>(chart->FlowChartBox()->Components(i)); b && b != n)
            built = b;
    ASSERT_NE(built, nullptr) << "no node was built from the bar";
    EXPECT_EQ(built->Width(), nodeModel->OwnWidth());
    EXPECT_LT(built->Width(), nodeModel->Width());
    EXPECT_LE(built->AbsoluteRect().Right, chart->AbsoluteRect().Right);
    const TScrollBar *h = chart->FlowChartBox()->HScrollBar();
    EXPECT_LE(h->Max() - h->Min(), h->ViewportSize()) << "the chart scrolls sideways";

    // The question was asked and answered No: the line, p and what p holds are all there.
    EXPECT_EQ(dialogs->Questions, 1);
    EXPECT_TRUE(n->IsAttached(p));
    EXPECT_EQ(q->Owner(), p);
    EXPECT_TRUE(p->IsAttached(q));

    // The editor opened the material; every caption fits its label in the window's own font.
    EXPECT_EQ(frame->Editor()->GetInstance(), source);
    ASSERT_FALSE(captions.empty());
    bool longOne = false;
    for (const auto &[label, drawn] : captions) {
        EXPECT_GE(label->Width(), drawn) << label->Text() << " is cut";
        longOne |= drawn > 72;
    }
    EXPECT_TRUE(longOne) << "no caption needs more than 72 units: the check shows nothing";

    SetDialogService(dialogs->Inner);
    EnsureGLContext();
    materials.DestroyComponents();
    FinalizeMaterialDefault();
}
