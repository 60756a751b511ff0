// The shaped patterns: their visuals, sizes and colours, finding the visuals again after a clone, the
// built-in icons, and where contained patterns go.
#include "Chart.h"

#include <vector>

using namespace fmx;
using namespace velmora;
using velmora::test::ChartFixture;

namespace {

// Sizes are compared as well because equal pixel data alone does not prove equal pictures: 8 by 2
// and 4 by 4 both hold 16 pixels.
bool SamePixels(const TBitmap &a, const TBitmap &b) {
    return a.Width() == b.Width() && a.Height() == b.Height() && a.Bits() == b.Bits();
}

std::unique_ptr<TBitmap> Decode(std::span<const uint8_t> png) {
    auto b = std::make_unique<TBitmap>();
    b->LoadFromMemory(png.data(), png.size());
    return b;
}

} // namespace

// The form owns the four patterns and frees them, so raw pointers are enough here. In every row of
// the table the minimum container height equals the height the constructor sets.
TEST(FlowChartShapes, EachClassBuildsItsLook) {
    std::unique_ptr<TForm, TComponentDeleter> form{new TForm(nullptr)};
    auto *rect = new TFlowChartRectanglePattern(form.get());
    auto *circle = new TFlowChartCirclePattern(form.get());
    auto *itemP = new TFlowChartItemPattern(form.get());
    auto *box = new TFlowChartContainerPattern(form.get());

    struct Case {
        TFlowChartPattern *Pattern;
        float Width, Height, Min;
    };
    for (const Case &c : {Case{rect, 240, 32, 32}, Case{circle, 240, 64, 64}, Case{itemP, 240, 32, 32},
                          Case{box, 240, 88, 88}}) {
        EXPECT_EQ(c.Pattern->Width(), c.Width) << c.Pattern->ClassName();
        EXPECT_EQ(c.Pattern->Height(), c.Height) << c.Pattern->ClassName();
        EXPECT_EQ(c.Pattern->GetMinContainerHeight(), c.Min) << c.Pattern->ClassName();
    }

    TRectangle *r = rect->Rectangle();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Align(), TAlignLayout::Contents);
    EXPECT_EQ(r->Fill().Kind, TBrushKind::Gradient);
    // The top byte is alpha: 0xBF is 191 of 255, so the body is about three quarters opaque, while
    // the header's 0xFF further down is fully opaque.
    EXPECT_EQ(r->Fill().GradientColor0, 0xBF666666u);
    EXPECT_EQ(r->Fill().GradientColor1, 0xBF4D4D4Du);
    EXPECT_EQ(r->Stroke().Kind, TBrushKind::None);
    EXPECT_EQ(r->XRadius(), 4.0f);
    // Without hit testing the rectangle lets the mouse through to the pattern that carries it,
    // which is what gets dragged.
    EXPECT_FALSE(r->HitTest());
    EXPECT_FALSE(r->Stored());
    EXPECT_EQ(circle->Circle()->Fill().Color, TAlphaColors::White);

    EXPECT_EQ(box->Caption()->Text(), "<TITLE>");
    EXPECT_EQ(box->Text()->Text(), "<TEXT>");
    EXPECT_EQ(box->Header()->Height(), 32.0f);
    EXPECT_EQ(box->Header()->Fill().GradientColor0, 0xFF808080u);
    EXPECT_EQ(box->Header()->Fill().GradientColor1, 0xFF666666u);
    EXPECT_EQ(box->CheckBox()->Width(), 24.0f);
    EXPECT_EQ(box->CheckBox()->Margins(), (TBounds{4, 0, 0, 0}));
    EXPECT_EQ(box->Icon()->Width(), 16.0f);
    EXPECT_EQ(box->Header()->Parent(), box->Rectangle());
    EXPECT_EQ(box->Text()->Parent(), box->Rectangle());
    // The header carries the check box on the far left, then the icon, then the caption.
    EXPECT_LT(box->CheckBox()->Position().X, box->Icon()->Position().X);
    EXPECT_LT(box->Icon()->Position().X, box->Caption()->Position().X);
    EXPECT_EQ(box->Caption()->Margins(), (TBounds{4, 4, 4, 4}));
}

TEST_F(ChartFixture, ClonesHaveVisualsOfTheirOwn) {
    auto *p = static_cast<TFlowChartContainerPattern *>(Node(container, {0, 0}));
    for (TControl *visual : std::vector<TControl *>{p->Rectangle(), p->Header(), p->Caption(), p->CheckBox(),
                                                    p->Icon(), p->Text()}) {
        ASSERT_NE(visual, nullptr);
        EXPECT_EQ(visual->Owner(), p);
    }
    EXPECT_NE(p->Caption(), containerModel->Caption());
    // Exactly one set: the model's visuals are not stored, so the clone did not copy them as well.
    int rectangles = 0;
    for (int i = 0; i < p->ComponentCount(); ++i)
        rectangles += dynamic_cast<TRectangle *>(p->Components(i)) != nullptr;
    // Body and header are both TRectangle, hence two; a copied set beside the clone's own would
    // make four.
    EXPECT_EQ(rectangles, 2);
    EXPECT_EQ(p->Height(), 88.0f);
    EXPECT_EQ(p->Caption()->Text(), "<TITLE>");
}

TEST_F(ChartFixture, ContainedPatternsStackInsideOrSitAtTheCircle) {
    auto *k = static_cast<TFlowChartContainerPattern *>(Node(container, {0, 0}));
    TFlowChartPattern *a = Node(item, {300, 0});
    TFlowChartPattern *b = Node(item, {300, 100});
    k->ContainPattern(a);
    k->ContainPattern(b);
    EXPECT_EQ(a->Parent(), k->Rectangle());
    EXPECT_EQ(a->Align(), TAlignLayout::MostBottom);
    // The empty container's 88 plus 32 for each item gives 152. In the rectangle's coordinates a
    // then spans 152 - 32 = 120 to 152, and b the 32 above it, 88 to 120; their former places on
    // the chart no longer count.
    EXPECT_EQ(k->Height(), 152.0f);
    // Stacked upward from the bottom edge: the first at the bottom, the next above it.
    EXPECT_EQ(a->BoundsRect(), (TRectF{0, 120, 240, 152}));
    EXPECT_EQ(b->BoundsRect(), (TRectF{0, 88, 240, 120}));

    std::unique_ptr<TFlowChartCirclePattern, TComponentDeleter> circle{new TFlowChartCirclePattern(nullptr)};
    std::unique_ptr<TFlowChartPattern, TComponentDeleter> inside{new TFlowChartPattern(nullptr)};
    inside->SetPosition({30, 30});
    circle->ContainPattern(inside.get());
    EXPECT_EQ(inside->Parent(), circle->Circle());
    EXPECT_EQ(inside->Align(), TAlignLayout::None);
    // The circle does not align what it holds: the old position (30, 30) is reset to the origin,
    // and the height grows from 64 by the pattern's 32 to 96.
    EXPECT_EQ(inside->Position(), (TPointF{0, 0}));
    EXPECT_EQ(circle->Height(), 96.0f);
    // Undone before the scope ends, so that each pattern is freed by its own unique_ptr with no
    // relation left between them; inside, declared last, goes first.
    circle->RemoveContained(inside.get());
}

TEST(FlowChartShapes, IconsByIndex) {
    std::unique_ptr<TFlowChartItemPattern, TComponentDeleter> p{new TFlowChartItemPattern(nullptr)};
    using namespace flowcharticons;
    struct Case {
        int Index;
        std::span<const uint8_t> Icon;
    };
    // Without an image list the index picks a built-in icon. Gaps (15, 17, 21) and indexes outside
    // the range (25, -1) give ICON_NONE, which is itself a picture 24 pixels wide, not an empty
    // bitmap.
    const Case cases[] = {{0, ICON_DIALOGUE}, {3, ICON_FLOW},  {4, ICON_REFERENCE}, {14, ICON_PARAM},
                          {15, ICON_NONE},    {17, ICON_NONE}, {21, ICON_NONE},     {22, ICON_EDIT},
                          {24, ICON_DELETE},  {25, ICON_NONE}, {-1, ICON_NONE}};
    for (const Case &c : cases) {
        p->SetIconImage(nullptr, c.Index);
        const auto expected = Decode(c.Icon);
        EXPECT_EQ(expected->Width(), 24);
        EXPECT_TRUE(SamePixels(p->Icon()->Bitmap(), *expected)) << c.Index;
    }
    EXPECT_FALSE(SamePixels(*Decode(ICON_FLOW), *Decode(ICON_REFERENCE)));

    // From an image list, at the icon's size.
    p->Icon()->SetSize(16, 16);
    TImageList images(nullptr);
    // Larger than the 16 pixel icon on purpose: a result 16 wide shows that the picture was fitted
    // to the icon.
    TBitmap red(32, 32);
    red.Clear(TAlphaColors::Red);
    images.Add(red);
    p->SetIconImage(&images, 0);
    EXPECT_EQ(p->Icon()->Bitmap().Width(), 16);
    EXPECT_EQ(p->Icon()->Bitmap().Pixel(8, 8), TAlphaColors::Red);
    p->SetIconImage(&images, 5); // not in the list: no picture
    // Unlike a missing built-in icon, a missing list entry leaves the bitmap empty, so the red
    // picture set just before must be gone.
    EXPECT_TRUE(p->Icon()->Bitmap().IsEmpty());
}
