// A small chart painted through the canvas and rasterised in software looks as the reviewed picture:
// background, grid, shaded rounded patterns with their headers, a container holding an item, and a line
// with its arrow head and unlink button.
#include "Chart.h"

#include "platform/fmx/ui/CanvasRaster.h"
#include "support/TestPaths.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

using namespace fmx;
using namespace velmora;
using velmora::test::ChartFixture;

TEST_F(ChartFixture, ASmallChartLooksAsReviewed) {
    form->SetSize(400, 300);
    itemModel->SetVisible(false);
    containerModel->SetVisible(false);
    TFlowChartPattern *a = Node(item, {20, 20});
    TFlowChartPattern *b = Node(item, {140, 90});
    a->AttachPattern(b);
    static_cast<TFlowChartItemPattern *>(a)->SetIconImage(nullptr, 3);
    static_cast<TFlowChartItemPattern *>(b)->SetIconImage(nullptr, 24);
    TFlowChartPattern *k = Node(container, {200, 150});
    k->ContainPattern(Node(item, {0, 0}));
    ASSERT_EQ(chart->Width(), 400.0f);
    ASSERT_EQ(chart->FlowChartLogo()->Position(), (TPointF{8, 212})); // kept to the bottom edge

    TCanvas canvas;
    canvas.BeginScene();
    form->PaintTo(canvas);
    canvas.EndScene();
    TBitmap picture(400, 300);
    picture.Clear(TAlphaColors::Black);
    RasterizeCanvas(canvas.Commands(), picture);

    const std::string actual = ::testing::TempDir() + "flowchart-small-chart-" + std::to_string(::getpid()) + ".bmp";
    TBitmap reference;
    reference.LoadFromFile(std::string(VELMORA_TEST_DATA) + "/flowchart/small-chart.png");
    ASSERT_EQ(reference.Width(), picture.Width());
    ASSERT_EQ(reference.Height(), picture.Height());
    // Edges may be smoothed a little differently; the picture itself may not change.
    int far = 0;
    long total = 0;
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x) {
            const TAlphaColorRec p(picture.Pixel(x, y)), r(reference.Pixel(x, y));
            const int d = std::max({std::abs(p.R - r.R), std::abs(p.G - r.G), std::abs(p.B - r.B)});
            total += d;
            far += d > 48;
        }
    const double mean = static_cast<double>(total) / (picture.Width() * picture.Height());
    if (far > picture.Width() * picture.Height() / 200 || mean > 2.0) {
        picture.SaveToFile(actual);
        FAIL() << far << " pixels differ, mean difference " << mean << "; the picture is in " << actual;
    }
}
