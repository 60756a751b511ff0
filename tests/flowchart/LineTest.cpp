// Connector lines: which sides they join, the route of stubs and curve for every pair of sides, arrow
// heads, the unlink button with its hint, and unlinking from inside the button's own event.
#include "Chart.h"

#include "platform/fmx/ui/DialogService.h"

#include <cmath>
#include <memory>
#include <vector>

using namespace fmx;
using namespace velmora;
using velmora::test::ChartFixture;

using K = TFlowChartPatternAnchorKind;

namespace {

std::vector<TPointF> PointsOf(const TPathData &path) {
    std::vector<TPointF> points;
    for (const TPathPoint &p : path.Points())
        points.push_back(p.Point);
    return points;
}

} // namespace

TEST(FlowChartLine, EveryPairOfSidesHasItsRoute) {
    // Down-right: the end lies below and to the right of the start; up-left the other way. Both give
    // W = 200, H = 60 (w8 = 25, h8 = 7.5); the button is 16 x 16, so "centre" is (92, 22).
    const TPointF F1{100, 200}, T1{300, 260};
    const TPointF F2{300, 260}, T2{100, 200};
    const TPointF centre{92, 22};
    struct Case {
        K From, To;
        bool DownRight;
        TRectF Bounds;
        std::vector<TPointF> P;
        TPointF K_;
    };
    // One route a line, as they are listed.
    // clang-format off
    const Case cases[] = {
        {K::LeftAnchor, K::LeftAnchor, false, {68, 200, 300, 260}, {{32, 0}, {32, 0}, {0, 0}, {0, 60}, {232, 60}, {232, 60}}, {0, 30}},
        {K::LeftAnchor, K::LeftAnchor, true, {268, 200, 500, 260}, {{32, 60}, {32, 60}, {0, 60}, {0, 0}, {232, 0}, {232, 0}}, {0, 30}},
        {K::LeftAnchor, K::TopAnchor, true, {300, 200, 500, 260}, {{0, 60}, {0, 52.5f}, {0, 0}, {0, 0}, {175, 0}, {200, 0}}, {0, 0}},
        {K::LeftAnchor, K::RightAnchor, false, {100, 200, 300, 260}, {{0, 0}, {25, 0}, {125, 0}, {125, 60}, {175, 60}, {200, 60}}, centre},
        {K::LeftAnchor, K::RightAnchor, true, {300, 200, 500, 260}, {{0, 60}, {25, 60}, {125, 60}, {125, 0}, {175, 0}, {200, 0}}, centre},
        {K::LeftAnchor, K::BottomAnchor, false, {100, 200, 300, 260}, {{0, 0}, {0, 7.5f}, {0, 60}, {0, 60}, {175, 60}, {200, 60}}, {0, 60}},
        {K::TopAnchor, K::TopAnchor, false, {100, 228, 300, 320}, {{200, 32}, {200, 0}, {0, 0}, {0, 0}, {0, 84.5f}, {0, 92}}, {0, 0}},
        {K::TopAnchor, K::TopAnchor, true, {100, 168, 300, 260}, {{0, 32}, {0, 0}, {200, 0}, {200, 0}, {200, 84.5f}, {200, 92}}, {200, 0}},
        {K::TopAnchor, K::BottomAnchor, false, {100, 200, 300, 260}, {{200, 60}, {200, 52.5f}, {200, 22.5f}, {0, 22.5f}, {0, 7.5f}, {0, 0}}, centre},
        {K::TopAnchor, K::BottomAnchor, true, {100, 260, 300, 320}, {{0, 60}, {0, 52.5f}, {0, 22.5f}, {200, 22.5f}, {200, 7.5f}, {200, 0}}, centre},
        {K::RightAnchor, K::LeftAnchor, false, {300, 200, 500, 260}, {{0, 60}, {25, 60}, {125, 60}, {125, 0}, {175, 0}, {200, 0}}, centre},
        {K::RightAnchor, K::LeftAnchor, true, {100, 200, 300, 260}, {{0, 0}, {25, 0}, {125, 0}, {125, 60}, {175, 60}, {200, 60}}, centre},
        {K::RightAnchor, K::TopAnchor, true, {100, 200, 300, 260}, {{0, 0}, {25, 0}, {200, 0}, {200, 0}, {200, 52.5f}, {200, 60}}, {200, 0}},
        {K::RightAnchor, K::RightAnchor, false, {300, 200, 532, 260}, {{200, 0}, {200, 0}, {232, 0}, {232, 60}, {0, 60}, {0, 60}}, {116, 30}},
        {K::RightAnchor, K::RightAnchor, true, {100, 200, 332, 260}, {{0, 0}, {0, 0}, {232, 0}, {232, 60}, {200, 60}, {200, 60}}, {116, 30}},
        {K::RightAnchor, K::BottomAnchor, false, {300, 200, 500, 260}, {{0, 60}, {25, 60}, {200, 60}, {200, 60}, {200, 7.5f}, {200, 0}}, {200, 60}},
        {K::BottomAnchor, K::TopAnchor, false, {100, 260, 300, 320}, {{200, 0}, {200, 7.5f}, {200, 37.5f}, {0, 37.5f}, {0, 52.5f}, {0, 60}}, centre},
        {K::BottomAnchor, K::TopAnchor, true, {100, 200, 300, 260}, {{0, 0}, {0, 7.5f}, {0, 37.5f}, {200, 37.5f}, {200, 52.5f}, {200, 60}}, centre},
        {K::BottomAnchor, K::BottomAnchor, false, {100, 200, 300, 292}, {{200, 60}, {200, 92}, {0, 92}, {0, 92}, {0, 7.5f}, {0, 0}}, {0, 0}},
        {K::BottomAnchor, K::BottomAnchor, true, {100, 260, 300, 352}, {{0, 60}, {0, 92}, {200, 92}, {200, 92}, {200, 7.5f}, {200, 0}}, {200, 92}},
    };
    // clang-format on
    std::unique_ptr<TFlowChartLine, TComponentDeleter> line{new TFlowChartLine(nullptr)};
    line->SetToArrow(false);
    int row = 0;
    for (const Case &c : cases) {
        ++row;
        line->SetAnchors(c.DownRight ? F1 : F2, c.From, c.DownRight ? T1 : T2, c.To);
        line->UpdateLine();
        EXPECT_EQ(line->BoundsRect(), c.Bounds) << "row " << row;
        const TPathData &path = line->Data();
        ASSERT_EQ(path.Count(), 6) << "row " << row;
        EXPECT_EQ(PointsOf(path), c.P) << "row " << row;
        const std::vector<TPathPointKind> kinds{TPathPointKind::MoveTo,  TPathPointKind::LineTo,
                                                TPathPointKind::CurveTo, TPathPointKind::CurveTo,
                                                TPathPointKind::CurveTo, TPathPointKind::LineTo};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(path.Points(i).Kind, kinds[static_cast<size_t>(i)]) << "row " << row;
        EXPECT_EQ(line->Unlinker()->Position(), c.K_) << "row " << row;
    }

    // The four pairs no route exists for: the size is set, the path stays empty.
    for (auto [from, to] : {std::pair{K::TopAnchor, K::LeftAnchor},
                            {K::TopAnchor, K::RightAnchor},
                            {K::BottomAnchor, K::LeftAnchor},
                            {K::BottomAnchor, K::RightAnchor}}) {
        line->SetAnchors(F1, from, T1, to);
        try {
            line->UpdateLine();
            FAIL() << "routed an unsupported pair";
        } catch (const EFlowChartException &e) {
            EXPECT_STREQ(e.what(), "anchor combination not supported yet!");
        }
        EXPECT_TRUE(line->Data().IsEmpty());
        EXPECT_EQ(line->Width(), 200.0f);
        EXPECT_EQ(line->Height(), 60.0f);
    }
}

TEST(FlowChartLine, SidesFollowWhereTheEndStands) {
    // Both patterns 240 x 32; the start at (0, 0), the end at the given position.
    struct Case {
        TPointF End;
        K From, To;
    };
    const Case cases[] = {
        {{0, 100}, K::BottomAnchor, K::TopAnchor},   // well below
        {{0, -100}, K::TopAnchor, K::BottomAnchor},  // well above
        {{400, 0}, K::RightAnchor, K::LeftAnchor},   // beside, right
        {{-400, 10}, K::LeftAnchor, K::RightAnchor}, // beside, left
        {{0, 0}, K::RightAnchor, K::RightAnchor},    // on top of it
        {{200, 10}, K::TopAnchor, K::TopAnchor},     // overlapping, a bit right, level
        {{200, 20}, K::RightAnchor, K::TopAnchor},   // overlapping, a bit right, lower
        {{-100, 5}, K::LeftAnchor, K::LeftAnchor},   // overlapping, a bit left
        {{-200, 10}, K::TopAnchor, K::TopAnchor},    // further left, level
        {{-200, 30}, K::LeftAnchor, K::TopAnchor},   // further left, lower
        {{200, -10}, K::BottomAnchor, K::BottomAnchor}, {{200, -40}, K::RightAnchor, K::BottomAnchor},
        {{-200, -40}, K::LeftAnchor, K::BottomAnchor},  {{-100, -40}, K::LeftAnchor, K::LeftAnchor},
    };
    std::unique_ptr<TFlowChartPattern, TComponentDeleter> from{new TFlowChartPattern(nullptr)};
    std::unique_ptr<TFlowChartPattern, TComponentDeleter> to{new TFlowChartPattern(nullptr)};
    for (const Case &c : cases) {
        to->SetPosition(c.End);
        K f{}, t{};
        TFlowChartLine::ChooseAnchorKinds(*from, *to, f, t);
        EXPECT_EQ(f, c.From) << c.End.X << "," << c.End.Y;
        EXPECT_EQ(t, c.To) << c.End.X << "," << c.End.Y;
    }
}

TEST_F(ChartFixture, LinesBetweenNodesWithArrowsAndButton) {
    TFlowChartPattern *owner = Node(item, {0, 0});
    struct Case {
        TPointF Node;
        TRectF Bounds;
        TPointF P0, P5;
    };
    const Case cases[] = {
        {{0, 100}, {110, 32, 120, 100}, {10, 0}, {0, 68}}, // below: W 2 raised to 10 by the arrow
        {{400, 0}, {240, 16, 400, 30}, {0, 14}, {160, 0}}, // beside: H 2 raised to 14
        {{0, 0}, {240, 16, 282, 30}, {10, 0}, {0, 14}},    // the same place: 10 + 32 wide
    };
    for (const Case &c : cases) {
        TFlowChartPattern *node = Node(item, c.Node);
        owner->AttachPattern(node);
        const TFlowChartLine *line = owner->GetLinePair(node)->Line;
        EXPECT_EQ(line->BoundsRect(), c.Bounds) << c.Node.X << "," << c.Node.Y;
        ASSERT_GE(line->Data().Count(), 6);
        EXPECT_EQ(line->Data().Points(0).Point, c.P0);
        EXPECT_EQ(line->Data().Points(5).Point, c.P5);
        EXPECT_EQ(line->Stroke().Color, TAlphaColors::White);
        EXPECT_EQ(line->Stroke().Thickness, 2.0f);
        EXPECT_EQ(line->Fill().Kind, TBrushKind::None);
        EXPECT_FALSE(line->HitTest());
        owner->RemoveAttached(node);
        node->Free();
    }

    // Below: the default arrow head sits at the start anchor (P0) pointing into the start pattern, and
    // the button moves 16 units from the centre towards P1.
    TFlowChartPattern *node = Node(item, {0, 100});
    owner->AttachPattern(node);
    TFlowChartLine *line = owner->GetLinePair(node)->Line;
    ASSERT_EQ(line->Data().Count(), 10);
    const std::vector<TPointF> arrow{{5, 7}, {15, 7}, {10, 0}, {5, 7}};
    std::vector<TPointF> points = PointsOf(line->Data());
    EXPECT_EQ(std::vector<TPointF>(points.begin() + 6, points.end()), arrow);
    EXPECT_EQ(line->Data().Points(6).Kind, TPathPointKind::MoveTo);
    // centre (10 / 2 - 8, 68 / 2 - 8) plus 16 along (P1 - P5) = (10, -59.5)
    EXPECT_NEAR(line->Unlinker()->Position().X, -3 + 16 * 10 / std::sqrt(100 + 59.5 * 59.5), 1e-4);
    EXPECT_NEAR(line->Unlinker()->Position().Y, 26 - 16 * 59.5 / std::sqrt(100 + 59.5 * 59.5), 1e-4);
    EXPECT_EQ(line->Unlinker()->Fill().Color, 0xFFFF0000u);
    EXPECT_EQ(line->Unlinker()->Width(), 16.0f);
    EXPECT_EQ(line->Unlinker()->Cursor(), crHandPoint);

    // Both arrows: the second head at P5 points back into the end pattern.
    line->SetFromArrow(true);
    line->UpdateLine();
    ASSERT_EQ(line->Data().Count(), 14);
    const std::vector<TPointF> back{{-5, 61}, {5, 61}, {0, 68}, {-5, 61}};
    points = PointsOf(line->Data());
    EXPECT_EQ(std::vector<TPointF>(points.begin() + 10, points.end()), back);

    // The hint names the end, then the start, each with its id.
    owner->SetIndex(3);
    node->SetIndex(7);
    owner->OnGetDisplayName = [](TFlowChartPattern *, std::string &n) { n = "A"; };
    node->OnGetDisplayName = [](TFlowChartPattern *, std::string &n) { n = "B"; };
    owner->UpdateLines();
    EXPECT_EQ(line->Unlinker()->Hint(), "B [7] -> A [3]");
    EXPECT_TRUE(line->Unlinker()->ShowHint());

    // Hovering the button shows it in the other colour.
    line->Unlinker()->MouseEnter();
    EXPECT_EQ(line->Unlinker()->Fill().Color, 0xFF5F9EA0u);
    line->Unlinker()->MouseLeave();
    EXPECT_EQ(line->Unlinker()->Fill().Color, 0xFFFF0000u);
}

TEST_F(ChartFixture, TheButtonEditsOrUnlinksFromItsOwnEvent) {
    TFlowChartPattern *start = Node(item, {0, 0});
    // Built by a drop on the start pattern: owned by it.
    TFlowChartPattern *end = chart->BuildPattern(start, item, nullptr);
    start->AttachPattern(end);
    TFlowChartLine *line = start->GetLinePair(end)->Line;
    std::vector<std::pair<TFlowChartPattern *, TFlowChartPattern *>> edits;
    start->OnEditLink = [&](TFlowChartPattern *s, TFlowChartPattern *e) { edits.emplace_back(s, e); };
    bool allow = false;
    start->OnCanUnlink = [&](TFlowChartPattern *, TFlowChartPattern *, bool &allowed) { allowed = allow; };

    line->Unlinker()->MouseUp(TMouseButton::mbLeft, {}, 8, 8);
    EXPECT_EQ(edits, (std::vector<std::pair<TFlowChartPattern *, TFlowChartPattern *>>{{start, end}}));
    line->Unlinker()->MouseUp(TMouseButton::mbMiddle, {}, 8, 8); // nothing
    line->Unlinker()->MouseUp(TMouseButton::mbRight, {}, 8, 8);  // refused
    EXPECT_TRUE(start->IsAttached(end));
    EXPECT_EQ(manager->Updates, 0);

    // Allowed: the line goes inside its own button's event, the node it owned with it. The line and its
    // button are freed only when the loop turns.
    allow = true;
    int unattached = 0;
    start->OnUnattached = [&](TFlowChartPattern *, TFlowChartPattern *) { ++unattached; };
    line->Unlinker()->MouseUp(TMouseButton::mbRight, {}, 8, 8);
    EXPECT_EQ(unattached, 1);
    EXPECT_TRUE(start->Attached().empty());
    EXPECT_EQ(start->ComponentCount(), itemModel->ComponentCount()); // the node is gone
    EXPECT_EQ(line->Parent(), nullptr);
    EXPECT_EQ(ReleasedControlCount(), 1);
    EXPECT_EQ(manager->Updates, 1);
    FreeReleasedControls();
    EXPECT_EQ(ReleasedControlCount(), 0);
}

TEST_F(ChartFixture, UnlinkedNodesWithAnotherOwnerOrRootStay) {
    TFlowChartPattern *start = Node(item, {0, 0});
    TFlowChartPattern *other = Node(item, {300, 0});
    TFlowChartPattern *shared = chart->BuildPattern(start, item, nullptr);
    start->AttachPattern(shared);
    other->AttachPattern(shared);
    start->Detach(shared);
    EXPECT_EQ(shared->Owner(), other); // the remaining line owner takes it
    EXPECT_EQ(shared->LineOwners(), std::vector<TFlowChartPattern *>{other});

    TFlowChartPattern *root = chart->BuildPattern(start, item, nullptr);
    root->SetIsRoot(true);
    start->AttachPattern(root);
    start->Detach(root);
    EXPECT_EQ(root->Owner(), chart->FlowChartBox()); // it stays on the chart, where Clear finds it
    start->Detach(root);                             // no line to it: nothing
    chart->Clear();
    EXPECT_EQ(chart->FindPattern(nullptr), nullptr);
}

// Where the end of an unlinked node goes is settled before the link goes, and never to a line owner the end
// owns itself (S owns E, E owns X, X attaches E): E then stays with S, and the tree is refreshed. Among
// several other line owners the first one E does not own takes it.
TEST_F(ChartFixture, UnlinkingNeverHandsTheEndToAPatternItOwns) {
    using Patterns = std::vector<TFlowChartPattern *>;
    TFlowChartPattern *s = Node(item, {0, 0});
    TFlowChartPattern *e = chart->BuildPattern(s, item, nullptr);
    s->AttachPattern(e);
    TFlowChartPattern *x = chart->BuildPattern(e, item, nullptr);
    e->AttachPattern(x);
    x->AttachPattern(e);
    EXPECT_NO_THROW(s->Detach(e));
    EXPECT_FALSE(s->IsAttached(e));
    EXPECT_TRUE(s->Lines().empty());
    EXPECT_EQ(e->LineOwners(), Patterns{x});
    EXPECT_EQ(e->Owner(), s);
    EXPECT_EQ(x->Owner(), e);
    EXPECT_EQ(manager->Updates, 1);

    TFlowChartPattern *y = Node(item, {300, 0});
    s->AttachPattern(e);
    y->AttachPattern(e);
    ASSERT_EQ(e->LineOwners(), (Patterns{x, s, y}));
    s->Detach(e);
    EXPECT_EQ(e->Owner(), y);
    EXPECT_EQ(e->LineOwners(), (Patterns{x, y}));
    EXPECT_EQ(x->Owner(), e);
}

// A right click on a line's button that would delete the end together with nodes it holds asks first:
// No keeps everything, Yes deletes the sub-chart. An end that holds no node goes without a question.
TEST_F(ChartFixture, UnlinkingASubChartWithTheMouseAsksFirst) {
    auto dialogs = std::make_shared<TScriptedDialogService>();
    const auto previous = SetDialogService(dialogs);
    TFlowChartPattern *s = Node(item, {0, 0});
    // s -> e -> f -> g, each built by the one before, so owned by it.
    std::vector<TFlowChartPattern *> chain{s};
    for (int i = 0; i < 3; ++i) {
        TFlowChartPattern *next = chart->BuildPattern(chain.back(), item, nullptr);
        next->SetIsRoot(false);
        chain.back()->AttachPattern(next);
        chain.push_back(next);
    }
    TFlowChartPattern *e = chain[1];
    TFlowChartLine *line = s->GetLinePair(e)->Line;

    dialogs->AnswerMessageDialog(mrNo);
    line->Unlinker()->MouseUp(TMouseButton::mbRight, {}, 8, 8);
    ASSERT_EQ(dialogs->Shown().size(), 1u);
    EXPECT_EQ(dialogs->Shown()[0].Kind, TScriptedDialogService::TKind::MessageDialog);
    EXPECT_NE(dialogs->Shown()[0].Text.find("the 2 nodes"), std::string::npos) << dialogs->Shown()[0].Text;
    EXPECT_EQ(dialogs->Shown()[0].DefaultButton, TMsgDlgBtn::mbNo);
    EXPECT_TRUE(s->IsAttached(e));
    EXPECT_EQ(chain[3]->Owner(), chain[2]);
    EXPECT_EQ(manager->Updates, 0);

    dialogs->AnswerMessageDialog(mrYes);
    line->Unlinker()->MouseUp(TMouseButton::mbRight, {}, 8, 8);
    EXPECT_TRUE(s->Attached().empty());
    EXPECT_EQ(s->ComponentCount(), itemModel->ComponentCount()); // e and what it held are gone
    EXPECT_EQ(manager->Updates, 1);

    // Holding nothing: no question (the scripted service would raise on one it has no answer for).
    TFlowChartPattern *leaf = chart->BuildPattern(s, item, nullptr);
    leaf->SetIsRoot(false);
    s->AttachPattern(leaf);
    s->GetLinePair(leaf)->Line->Unlinker()->MouseUp(TMouseButton::mbRight, {}, 8, 8);
    EXPECT_TRUE(s->Attached().empty());
    EXPECT_EQ(dialogs->Shown().size(), 2u);
    SetDialogService(previous);
}
