// Charts of 250, 500 and 1,000 nodes. Moving a node: the middle node of a chain (two links whatever the
// chart's size) and a hub linked to every other node; a move costs in proportion to the moved node's own
// links, so the chain's ratio stays near 1 as the chart grows and the hub's follows its links (4 from 250
// to 1,000). Building and clearing a chain, and listing it in the structure tree. Prints the times per
// size and the ratios to the quarter-size chart.
#include "lib/flowchart/Velmora.UI.FlowChart.h"
#include "lib/flowchart/Velmora.UI.FlowChartManager.h"
#include "platform/fmx/core/Log.h"
#include "support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace fmx;
using namespace velmora;

// A chart on a form with one item template; `count` nodes on the chart box, linked as a chain (each node
// attaches the next) or as a hub (the first attaches all others).
struct TChart {
    std::unique_ptr<TForm, TComponentDeleter> Form{new TForm(nullptr)};
    TFlowChartFrame *Chart = nullptr;
    std::vector<TFlowChartPattern *> Nodes;

    TChart(int count, bool hub) {
        Chart = new TFlowChartFrame(Form.get());
        Form->AddObject(Chart);
        auto *model = new TFlowChartItemPattern(Form.get());
        Form->AddObject(model);
        model->SetVisible(false);
        TFlowChartTemplate *item = Chart->AddTemplate("Item", model, &TButton::StaticClass());
        item->AddAttachable(item);
        for (int i = 0; i < count; ++i) {
            TFlowChartPattern *p = Chart->BuildPattern(Chart->FlowChartBox(), item, nullptr);
            p->UpdateAbsolutePosition(
                {static_cast<float>(40 + (i % 20) * 300), static_cast<float>(40 + (i / 20) * 80)});
            Nodes.push_back(p);
        }
        for (int i = 1; i < count; ++i)
            (hub ? Nodes[0] : Nodes[static_cast<size_t>(i - 1)])
                ->AttachPattern(Nodes[static_cast<size_t>(i)]);
    }
    ~TChart() {
        Form.reset();
        FreeReleasedControls();
    }
};

void Move(benchmark::State &state, bool hub) {
    const int count = static_cast<int>(state.range(0));
    TChart chart(count, hub);
    TFlowChartPattern *moved = hub ? chart.Nodes[0] : chart.Nodes[static_cast<size_t>(count / 2)];
    const TPointF home = moved->Position();
    float step = 0;
    for (auto _ : state) {
        step = step == 0 ? 8.0f : 0.0f;
        moved->UpdateAbsolutePosition(home + TPointF{step, step});
    }
    state.counters["links"] = static_cast<double>(moved->CountAttached() + moved->CountLineOwners());
}

void MoveChainNode(benchmark::State &state) {
    Move(state, false);
}
void MoveHub(benchmark::State &state) {
    Move(state, true);
}

// Building a chain of N nodes on the chart and clearing it again.
void BuildAndClear(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TChart chart(count, false);
        chart.Chart->Clear();
    }
}

// Listing a chart of N nodes in the manager's structure tree, as every drop does.
void ListTree(benchmark::State &state) {
    TChart chart(static_cast<int>(state.range(0)), false);
    auto *manager = new TFlowChartManagerFrame(chart.Form.get());
    chart.Form->AddObject(manager);
    manager->SetFlowChart(chart.Chart);
    for (auto _ : state)
        manager->UpdateTreeView();
}

BENCHMARK(BuildAndClear)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(ListTree)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(MoveChainNode)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(MoveHub)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    fmx::Log::SetSink([](const std::string &) {});
    benchmark::Initialize(&argc, argv);
    velmora::bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nCost against the same work on a chart of 250 nodes:\n");
    for (const char *name : {"MoveChainNode", "MoveHub", "BuildAndClear", "ListTree"}) {
        const double base = reporter.Find(std::string(name) + "/250");
        if (base <= 0)
            continue;
        for (const char *size : {"250", "500", "1000"}) {
            const double t = reporter.Find(std::string(name) + "/" + size);
            std::printf("  %-14s %5s nodes: %12.1f  ratio %5.2f\n", name, size, t, t / base);
        }
    }
    std::printf(
        "Times in each benchmark's unit above. A chain node keeps its two links at every size (ratio "
        "near 1); the hub's links, building, clearing and listing grow with the chart (linear: 1, 2, 4).\n");
    return 0;
}
