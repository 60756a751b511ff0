// Charts far larger than anyone draws by hand, as a program or a pasted template may build them: listing
// and freeing them must not take the stack in proportion to their depth.
#include "Chart.h"

#include "platform/fmx/ui/TreeView.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <pthread.h>

namespace velmora::test {

using namespace fmx;

namespace {

// A chain in which every node is owned and attached by the one before: ownership, attachment and the
// structure tree's rows are all `count` levels deep. The nodes are made directly (not cloned from the
// template, which costs far more than the walks under test) and stand on a grid, as dropped nodes do.
std::vector<TFlowChartPattern *> OwnedChain(TFlowChartFrame &chart, int count) {
    std::vector<TFlowChartPattern *> chain;
    chain.reserve(static_cast<size_t>(count));
    while (static_cast<int>(chain.size()) < count) {
        const int i = static_cast<int>(chain.size());
        auto *next = new TFlowChartItemPattern(chain.empty() ? static_cast<TComponent *>(chart.FlowChartBox())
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

} // namespace velmora::test
