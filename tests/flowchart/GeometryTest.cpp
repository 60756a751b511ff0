// Where patterns are and where lines meet them; moving carries owned nodes along; containers grow with
// what they hold.
#include "Chart.h"

#include <vector>

using namespace fmx;
using namespace velmora;
using velmora::test::ChartFixture;

using K = TFlowChartPatternAnchorKind;

TEST_F(ChartFixture, AnchorsSitOnTheSidesUnlessCustomOnesAreUsed) {
    TFlowChartPattern *p = Node(item, {100, 50});
    ASSERT_EQ(p->AbsolutePosition(), (TPointF{100, 50}));
    struct Case {
        K Kind;
        TPointF Default;
    };
    const Case cases[] = {{K::LeftAnchor, {100, 66}},
                          {K::TopAnchor, {220, 50}},
                          {K::RightAnchor, {340, 66}},
                          {K::BottomAnchor, {220, 82}}};
    for (const Case &c : cases)
        EXPECT_EQ(p->GetLineAnchor(c.Kind), c.Default) << static_cast<int>(c.Kind);

    TFlowChartPatternAnchor *disabled = p->Anchors()->Add();
    disabled->SetKind(K::TopAnchor);
    disabled->SetPoint({50, 0});
    TFlowChartPatternAnchor *top = p->Anchors()->Add();
    top->SetKind(K::TopAnchor);
    top->SetPoint({10, 0});
    top->SetEnabled(true);
    EXPECT_EQ(p->GetLineAnchor(K::TopAnchor), (TPointF{220, 50})); // default anchors still in use
    p->SetUseDefaultAnchors(false);
    for (const Case &c : cases)
        EXPECT_EQ(p->GetLineAnchor(c.Kind), (c.Kind == K::TopAnchor ? TPointF{110, 50} : c.Default))
            << static_cast<int>(c.Kind);

    // Chart coordinates are those of the scrolled content.
    Node(item, {0, 900});
    chart->FlowChartBox()->VScrollBar()->SetValue(20);
    ASSERT_EQ(chart->GetScrollOffset(), (TPointF{0, 20}));
    EXPECT_EQ(p->AbsolutePosition(), (TPointF{100, 50}));
    EXPECT_EQ(p->AbsoluteRect().TopLeft(), (TPointF{100, 30}));
}

TEST_F(ChartFixture, MovingCarriesOwnedNodesAndReroutesLines) {
    TFlowChartPattern *a = Node(item, {0, 0});
    // b and its node c were built by drops on their owners, so they follow.
    TFlowChartPattern *b = chart->BuildPattern(a, item, nullptr);
    a->AttachPattern(b);
    b->UpdateAbsolutePosition({0, 100});
    TFlowChartPattern *c = chart->BuildPattern(b, item, nullptr);
    b->AttachPattern(c);
    c->UpdateAbsolutePosition({0, 200});
    TFlowChartPattern *fixed = chart->BuildPattern(a, item, nullptr);
    fixed->UpdateAbsolutePosition({400, 0});
    fixed->SetIsMoveable(false);
    std::vector<TFlowChartPattern *> moved;
    a->OnMoved = b->OnMoved = c->OnMoved = fixed->OnMoved = [&](TFlowChartPattern *s) { moved.push_back(s); };

    a->SetIsMoveable(false);
    a->TranslatePosition({10, 10}); // not moveable: nothing
    EXPECT_EQ(a->Position(), (TPointF{0, 0}));
    EXPECT_TRUE(moved.empty());
    a->UpdateAbsolutePosition({50, 20}); // always moves
    EXPECT_EQ(moved, (std::vector<TFlowChartPattern *>{a, b, c}));
    EXPECT_EQ(b->Position(), (TPointF{50, 120}));
    EXPECT_EQ(c->Position(), (TPointF{50, 220}));
    EXPECT_EQ(fixed->Position(), (TPointF{400, 0}));
    // The lines follow: a's bottom anchor to b's top anchor.
    const TFlowChartLine *line = a->GetLinePair(b)->Line;
    EXPECT_EQ(line->AnchorPosFrom(), (TPointF{170, 52}));
    EXPECT_EQ(line->AnchorPosTo(), (TPointF{170, 120}));
    a->SetIsMoveable(true);
    a->TranslatePosition({-50, -20});
    EXPECT_EQ(c->Position(), (TPointF{0, 200}));
}

// A move routes again only the lines that meet what moved (a line routed again has its path rebuilt; the
// others keep the emptied path), and every line stays behind every node.
TEST_F(ChartFixture, AMoveRoutesOnlyTheLinesOfWhatMoved) {
    TFlowChartPattern *hub = Node(item, {0, 0});
    std::vector<TFlowChartPattern *> leaves;
    for (int i = 0; i < 3; ++i) {
        leaves.push_back(Node(item, {static_cast<float>(300 * i), 200}));
        hub->AttachPattern(leaves.back());
    }
    TFlowChartPattern *other = Node(item, {0, 400});
    leaves[2]->AttachPattern(other);
    auto lineOf = [](TFlowChartPattern *from, TFlowChartPattern *to) { return from->GetLinePair(to)->Line; };
    auto routed = [&] {
        std::vector<bool> r;
        for (TFlowChartPattern *leaf : leaves)
            r.push_back(!lineOf(hub, leaf)->Data().IsEmpty());
        r.push_back(!lineOf(leaves[2], other)->Data().IsEmpty());
        for (TFlowChartPattern *leaf : leaves)
            lineOf(hub, leaf)->Data().Clear();
        lineOf(leaves[2], other)->Data().Clear();
        return r;
    };
    routed();
    leaves[0]->UpdateAbsolutePosition({10, 210});
    EXPECT_EQ(routed(), (std::vector<bool>{true, false, false, false}));
    leaves[2]->UpdateAbsolutePosition({610, 210});
    EXPECT_EQ(routed(), (std::vector<bool>{false, false, true, true}));
    hub->UpdateAbsolutePosition({20, 0});
    EXPECT_EQ(routed(), (std::vector<bool>{true, true, true, false}));

    int lastLine = -1, firstNode = -1;
    const auto &children = chart->FlowChartBox()->Children();
    for (size_t i = 0; i < children.size(); ++i) {
        if (dynamic_cast<TFlowChartLine *>(children[i]))
            lastLine = static_cast<int>(i);
        else if (firstNode < 0 && dynamic_cast<TFlowChartPattern *>(children[i]))
            firstNode = static_cast<int>(i);
    }
    ASSERT_GE(lastLine, 0);
    EXPECT_LT(lastLine, firstNode) << "a line is drawn over a node";
}

TEST_F(ChartFixture, ContainersGrowWithWhatTheyHold) {
    struct Case {
        const char *Name;
        float Min;
        std::vector<float> Heights;
        float Margin;
        float Expected;
    };
    const Case cases[] = {
        {"empty", 88, {}, 0, 88},
        {"two with margins", 88, {32, 32}, 4, 168},
        {"one without margins", 88, {32}, 0, 120},
    };
    for (const Case &c : cases) {
        TFlowChartPattern *k = Node(container, {0, 0});
        k->SetMinContainerHeight(c.Min);
        std::vector<TFlowChartPattern *> held;
        for (float h : c.Heights) {
            TFlowChartPattern *p = Node(item, {300, 0});
            p->SetHeight(h);
            p->SetMargins({c.Margin, c.Margin, c.Margin, c.Margin});
            k->ContainPattern(p);
            held.push_back(p);
        }
        k->AdjustHeight();
        EXPECT_FLOAT_EQ(k->Height(), c.Expected) << c.Name;
        for (TFlowChartPattern *p : held)
            k->RemoveContained(p);
        EXPECT_EQ(k->Height(), c.Min) << c.Name << ": emptied";
        k->Free();
        for (TFlowChartPattern *p : held)
            p->Free();
    }
}

TEST_F(ChartFixture, GrowthReachesEveryEnclosingContainerOnce) {
    TFlowChartPattern *outer = Node(container, {0, 0});
    TFlowChartPattern *inner = Node(container, {300, 0});
    outer->ContainPattern(inner);
    EXPECT_EQ(outer->Height(), 88 + 88);
    // The inner one is owned by the outer one (as after a drop), so its growth goes up.
    outer->InsertComponent(inner);
    inner->ContainPattern(Node(item, {600, 0}));
    EXPECT_EQ(inner->Height(), 120);
    EXPECT_EQ(outer->Height(), 88 + 120);

    // Two containers that attached each other are each other's line owners: a loop.
    TFlowChartPattern *a = Node(container, {0, 400});
    TFlowChartPattern *b = Node(container, {300, 400});
    a->AttachPattern(b);
    b->AttachPattern(a);
    int adjusted = 0;
    TFlowChartPattern *held = Node(item, {600, 400});
    a->ContainPattern(held);
    EXPECT_EQ(a->Height(), 120);
    EXPECT_EQ(b->Height(), 88);
    // A handler replaces the computation and ends the propagation.
    b->OnAdjustHeight = [&](TFlowChartPattern *) { ++adjusted; };
    a->RemoveContained(held);
    EXPECT_EQ(a->Height(), 88);
    EXPECT_EQ(adjusted, 1);
}
