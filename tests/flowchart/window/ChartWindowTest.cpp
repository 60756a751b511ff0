// The chart in a real window: the presenter draws it (background, patterns, the line's button) and a
// node dragged with the mouse lands where it is dropped.
#include "Window.h"

#include "lib/flowchart/Velmora.UI.FlowChart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace fmx;
using namespace velmora;
using namespace velmora::test;

TEST(ChartWindow, DrawsTheChartAndMovesADraggedNode) {
    RUN_IN_XVFB_CHILD();
    TChartWindow window(640, 480, "Chart");
    auto *chart = new TFlowChartFrame(window.Form);
    chart->SetParent(window.Form);
    auto *model = new TFlowChartItemPattern(window.Form); // a template kept off the screen
    model->SetVisible(false);
    TFlowChartTemplate *item = chart->AddTemplate("Item", model, &TButton::StaticClass());
    item->AddAttachable(item);
    TFlowChartPattern *a = chart->BuildPattern(chart->FlowChartBox(), item, nullptr);
    a->UpdateAbsolutePosition({40, 40});
    TFlowChartPattern *b = chart->BuildPattern(chart->FlowChartBox(), item, nullptr);
    b->UpdateAbsolutePosition({40, 200});
    a->AttachPattern(b);

    Shot shot;
    int x = 0, y = 0;
    auto at = [&](int dx) { return std::to_string(x + dx) + " " + std::to_string(y); };
    window.Run({
        [&] {
            shot = Screenshot();
            // The middle of a's header, where only the pattern takes the pointer.
            const TRectF r = a->AbsoluteRect();
            x = static_cast<int>(r.Left + r.Width() / 2);
            y = static_cast<int>(r.Top + r.Height() / 2);
            Xdotool("mousemove " + at(0));
        },
        [] { Xdotool("mousedown 1"); },
        [&] { Xdotool("mousemove " + at(20)); },
        [&] { Xdotool("mousemove " + at(120)); },
        [&] { Xdotool("mousemove " + at(200)); },
        [] { Xdotool("mouseup 1"); },
    });
    ASSERT_FALSE(shot.Rgb.empty()) << "no screenshot";

    // Dropped on the empty chart: its top-left corner is where the pointer let go.
    EXPECT_NEAR(a->Position().X, 40 + 120 + 200, 2);
    EXPECT_NEAR(a->Position().Y, 40 + 16, 2);
    EXPECT_FALSE(chart->IsDragging());
    // The line followed.
    EXPECT_EQ(a->GetLinePair(b)->Line->AnchorPosFrom(),
              a->GetLineAnchor(a->GetLinePair(b)->Line->AnchorKindFrom()));

    // The first screenshot shows the chart: its dark background, the grey patterns, the red button.
    int background = 0, grey = 0, red = 0;
    for (int y = 0; y < 480; y += 2)
        for (int x = 0; x < 640; x += 2) {
            const uint32_t c = shot.At(x, y);
            background += c == 0x222222;
            red += c == 0xFF0000;
            const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, bl = c & 0xFF;
            grey += r == g && g == bl && r >= 0x60 && r <= 0x80;
        }
    EXPECT_GT(background, 20000);
    EXPECT_GT(grey, 1000);
    EXPECT_GT(red, 20);
}
