// Charts far larger than anyone draws by hand, as a program or a pasted template may build them: listing
// and freeing them must not take the stack in proportion to their depth.
#include "Chart.h"

#include "platform/fmx/ui/TreeView.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <pthread.h>

namespace velmora::test {

using namespace fmx;

namespace {

// A chain in which every node is owned and attached by the one before: ownership, attachment and the
// structure tree's rows are all `count` levels deep. The nodes are made directly (not cloned from the
// template, which costs far more than the walks under test) and stand on a grid, as dropped nodes do.
template <class TNode = TFlowChartItemPattern>
std::vector<TFlowChartPattern *> OwnedChain(TFlowChartFrame &chart, int count) {
    std::vector<TFlowChartPattern *> chain;
    chain.reserve(static_cast<size_t>(count));
    while (static_cast<int>(chain.size()) < count) {
        const int i = static_cast<int>(chain.size());
        auto *next = new TNode(chain.empty() ? static_cast<TComponent *>(chart.FlowChartBox())
                                                             : chain.back());
        chart.FlowChartBox()->AddObject(next);
        next->UpdateAbsolutePosition({static_cast<float>(40 + (i % 50) * 300), static_cast<float>(40 + (i / 50) * 80)});
        if (!chain.empty())
            chain.back()->AttachPattern(next);
        chain.push_back(next);
    }
    return chain;
}

// Runs `work` on a thread with a stack of `bytes`: a walk whose depth follows the chart's runs out of it
// long before it would out of a main thread's.
void OnSmallStack(size_t bytes, const std::function<void()> &work) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    auto run = [](void *arg) -> void * {
        (*static_cast<const std::function<void()> *>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()> *>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

} // namespace

TEST_F(ChartFixture, ADeepOwnedChainIsListedAndFreedWithoutDeepRecursion) {
    // Deep enough that a walk taking a call level (a few hundred bytes) per node overflows the thread's
    // megabyte of stack many times over; the chart is built on the main thread.
    constexpr int count = 6000;
    auto *panel = new TFlowChartManagerFrame(form.get());
    form->AddObject(panel);
    panel->SetFlowChart(chart);
    const std::vector<TFlowChartPattern *> chain = OwnedChain(*chart, count);

    OnSmallStack(1 << 20, [&] {
        panel->UpdateTreeView();
        // One row under "Root" for the chain's head, then one row a level for every node after it, in order.
        const std::vector<TTreeViewItem *> rows = panel->TreeView()->AllItems();
        ASSERT_EQ(rows.size(), static_cast<size_t>(count) + 1);
        EXPECT_EQ(static_cast<TFlowChartTreeViewItem *>(rows[1])->Pattern(), chain[0]);
        EXPECT_EQ(static_cast<TFlowChartTreeViewItem *>(rows.back())->Pattern(), chain.back());
        EXPECT_EQ(rows.back()->Level(), count);
        EXPECT_EQ(panel->TreeView()->VisibleRows().size(), rows.size());

        // Freeing the head frees everything it owns, however deep, and every line with it.
        chain[0]->Free();
        FreeReleasedControls();
        for (TFmxObject *left : chart->FlowChartBox()->Children())
            EXPECT_FALSE(dynamic_cast<TFlowChartPattern *>(left) || dynamic_cast<TFlowChartLine *>(left));
        panel->UpdateTreeView();
        EXPECT_EQ(panel->TreeView()->AllItems().size(), 1u);
    });
}

TEST_F(ChartFixture, AFiftyThousandNodeOwnedChainIsMovedAdjustedSearchedAndFreedOnASmallStack) {
    // Every walk of the chart that follows ownership or line owners reaches all fifty thousand levels, on a
    // stack a recursion of one call a level would run out of. Plain patterns: the walks do not depend on
    // what a node shows, and they are the lightest to build.
    constexpr int count = 50000;
    const std::vector<TFlowChartPattern *> chain = OwnedChain<TFlowChartPattern>(*chart, count);
    std::vector<TPointF> before;
    for (TFlowChartPattern *p : chain)
        before.push_back(p->Position());
    std::vector<TFlowChartPattern *> moved;
    for (TFlowChartPattern *p : chain) {
        p->OnMoved = [&moved](TFlowChartPattern *s) { moved.push_back(s); };
        p->SetMinContainerHeight(50.0f);
    }
    chain.back()->SetTag(7);

    OnSmallStack(1 << 20, [&] {
        // Moving the head carries every node it owns at any depth, head first and then down the chain.
        const TPointF shift{13.0f, 7.0f};
        chain[0]->UpdateAbsolutePosition(before[0] + shift);
        ASSERT_EQ(moved, chain);
        for (size_t i = 0; i < chain.size(); ++i)
            ASSERT_EQ(chain[i]->Position(), before[i] + shift) << i;
        // Every line was routed again from where its ends now stand.
        for (size_t i = 0; i + 1 < chain.size(); ++i) {
            const TFlowChartLine *line = chain[i]->GetLinePair(chain[i + 1])->Line;
            ASSERT_EQ(line->AnchorPosFrom(), chain[i]->GetLineAnchor(line->AnchorKindFrom())) << i;
            ASSERT_EQ(line->AnchorPosTo(), chain[i + 1]->GetLineAnchor(line->AnchorKindTo())) << i;
        }

        // Adjusting the tail's height goes up through every line owner to the head.
        chain.back()->AdjustHeight();
        for (size_t i = 0; i < chain.size(); ++i)
            ASSERT_EQ(chain[i]->Height(), 50.0f) << i;

        // The search by class and tag goes down to the tail.
        EXPECT_EQ(chain[0]->FindComponentByClassAndTag(TFlowChartPattern::StaticClass(), 7), chain.back());

        chain[0]->Free();
        FreeReleasedControls();
        for (TFmxObject *left : chart->FlowChartBox()->Children())
            EXPECT_FALSE(dynamic_cast<TFlowChartPattern *>(left) || dynamic_cast<TFlowChartLine *>(left));
    });
}

namespace {

// What a move of `root` by `shift` must do, by a recursion over the owned tree: every pattern owned at any
// depth moves unless it is fixed or contained by the pattern that owns it, and is told in the order of a
// depth-first walk; what it owns is walked either way.
void ExpectedMove(TFlowChartPattern *root, TPointF shift, std::map<TFlowChartPattern *, TPointF> &at,
                  std::vector<TFlowChartPattern *> &told) {
    for (int i = 0; i < root->ComponentCount(); ++i) {
        auto *c = dynamic_cast<TFlowChartPattern *>(root->Components(i));
        if (!c)
            continue;
        if (!root->IsContained(c) && c->GetIsMoveable()) {
            at[c] = at[c] + shift;
            told.push_back(c);
        }
        ExpectedMove(c, shift, at, told);
    }
}

} // namespace

TEST_F(ChartFixture, AMoveReachesWhatARecursionOverTheOwnedTreeReaches) {
    // A tree of nodes each built by a drop on one before it (so owned by it), with fixed nodes, contained
    // nodes and nodes that stay on the chart box beside them; its shape comes from a fixed pseudo-random
    // sequence.
    std::vector<TFlowChartPattern *> all{Node(container, {0, 0})};
    unsigned seed = 12345;
    const auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int i = 1; i < 60; ++i) {
        TFlowChartPattern *owner = all[next(static_cast<unsigned>(all.size()))];
        const unsigned kind = next(6);
        TFlowChartPattern *p = kind == 0 ? Node(item, {0, 0}) : chart->BuildPattern(owner, item, nullptr);
        p->UpdateAbsolutePosition({static_cast<float>(next(2000)), static_cast<float>(next(2000))});
        if (kind == 1)
            p->SetIsMoveable(false);
        if (kind == 2 && owner->IsContainable(p))
            owner->ContainPattern(p);
        else if (kind == 3 && owner->IsAttachable(p) && !owner->IsContained(p))
            owner->AttachPattern(p);
        all.push_back(p);
    }
    // Containers own containers too, and a container holds an item it owns.
    for (size_t i = 1; i < 8; ++i) {
        TFlowChartPattern *c = chart->BuildPattern(all[i - 1], container, nullptr);
        c->UpdateAbsolutePosition({static_cast<float>(i * 100), 900});
        TFlowChartPattern *held = chart->BuildPattern(c, item, nullptr);
        c->ContainPattern(held);
        all.push_back(c);
        all.push_back(held);
    }
    for (TFlowChartPattern *root : {all[0], all[3], all[9]}) {
        std::map<TFlowChartPattern *, TPointF> at;
        for (TFlowChartPattern *p : all)
            at[p] = p->Position();
        std::vector<TFlowChartPattern *> told;
        for (TFlowChartPattern *p : all)
            p->OnMoved = [&told](TFlowChartPattern *s) { told.push_back(s); };
        const TPointF shift{5, -3};
        std::vector<TFlowChartPattern *> expectTold{root};
        at[root] = at[root] + shift;
        ExpectedMove(root, shift, at, expectTold);
        root->UpdateAbsolutePosition(root->Position() + shift);
        EXPECT_EQ(told, expectTold);
        for (TFlowChartPattern *p : all)
            EXPECT_EQ(p->Position(), at[p]);
    }
}

} // namespace velmora::test
