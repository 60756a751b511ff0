// Moving a node on charts of 250, 500 and 1,000 nodes: the middle node of a chain (two links whatever the
// chart's size) and a hub linked to every other node; a move costs in proportion to the moved node's own
// links, so the chain's ratio stays near 1 as the chart grows and the hub's follows its links (2 per
// doubling). Building a chain of 500, 1,000 and 2,000 nodes, clearing it and listing it in the structure
// tree, and freeing a hub or a chain head that owns 500 to 4,000 nodes, each in time linear in the nodes
// (2 per doubling). Prints the times per size and the ratio of each to the chart half its size, and the
// growth of freeing over its whole span (8 for linear); that growth is also timed with both sizes freed in
// turns within each repetition, and the median of the repetitions' own ratios printed. The hub is freed
// twice over: with its nodes inside the chart's content and with them all at the content's far edge. Beside
// them a control replays the allocations and frees of building and freeing the hub through the C library's
// allocator without the chart: the growth the allocator itself (its free path, the cache) brings.
// The program runs under the C library's heap as it comes; at its end it runs the paired growths again in a
// process of its own under the designer's heap settings (sys::KeepLargeBlocksInOneHeap, the function the
// designer calls first), the heap a chart lives in. VELMORA_BENCH_HEAP=designer runs the whole program so.
#include "lib/flowchart/Velmora.UI.FlowChart.h"
#include "lib/flowchart/Velmora.UI.FlowChartManager.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/HeapSettings.h"
#include "support/BenchSupport.h"
#include "support/Paired.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The program's allocations and frees while a recording is on, in order: block i is the i-th allocated.
// The control below replays them through the C library's allocator without the chart, so the growth of
// freeing that belongs to the allocator (its free path, the cache) shows apart from the chart's own.
struct THeapEvent {
    bool Alloc;
    size_t Value; // the size of an allocation, the block number of a free
};
struct TRecording {
    bool On = false;
    std::unordered_map<void *, size_t> Live;
    size_t Blocks = 0;
    std::vector<THeapEvent> Events;
} gRecording;

void Recorded(void *p, size_t size) {
    if (!gRecording.On || !p)
        return;
    gRecording.On = false; // the recording's own containers allocate
    gRecording.Live[p] = gRecording.Blocks++;
    gRecording.Events.push_back({true, size});
    gRecording.On = true;
}

void Forgotten(void *p) {
    if (!gRecording.On || !p)
        return;
    gRecording.On = false;
    if (const auto it = gRecording.Live.find(p); it != gRecording.Live.end()) {
        gRecording.Events.push_back({false, it->second});
        gRecording.Live.erase(it);
    }
    gRecording.On = true;
}

} // namespace

void *operator new(size_t size) {
    void *p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    Recorded(p, size);
    return p;
}
void operator delete(void *p) noexcept {
    Forgotten(p);
    std::free(p);
}
void operator delete(void *p, size_t) noexcept {
    Forgotten(p);
    std::free(p);
}

namespace {

using namespace fmx;
using namespace velmora;

// A chart on a form with one item template; `count` nodes on the chart box, linked as a chain (each node
// attaches the next) or as a hub (the first attaches all others).
struct TChart {
    std::unique_ptr<TForm, TComponentDeleter> Form{new TForm(nullptr)};
    TFlowChartFrame *Chart = nullptr;
    TFlowChartTemplate *Item = nullptr;
    std::vector<TFlowChartPattern *> Nodes;

    TChart(int count, bool hub) {
        Chart = new TFlowChartFrame(Form.get());
        Form->AddObject(Chart);
        auto *model = new TFlowChartItemPattern(Form.get());
        Form->AddObject(model);
        model->SetVisible(false);
        TFlowChartTemplate *item = Chart->AddTemplate("Item", model, &TButton::StaticClass());
        item->AddAttachable(item);
        Item = item;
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

// Building a chain of N nodes on the chart, and clearing it again, each timed on its own.
void Build(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const double start = velmora::bench::ThreadCpuSeconds();
        TChart chart(count, false);
        state.SetIterationTime(velmora::bench::ThreadCpuSeconds() - start);
    }
}

void Clear(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TChart chart(count, false);
        const double start = velmora::bench::ThreadCpuSeconds();
        chart.Chart->Clear();
        state.SetIterationTime(velmora::bench::ThreadCpuSeconds() - start);
    }
}

// Freeing a node that built, owns and attached N nodes: a hub whose nodes hang from it, or the head of a
// chain in which each node built, owns and attached the next. Only the free is timed.
// A chart of one node that built, owns and attached `count` nodes.
// With `atFarEdge` (a hub only), the nodes stand together at the chart's far edge, below everything else.
struct TOwningChart : TChart {
    TOwningChart(int count, bool hub, bool atFarEdge = false) : TChart(1, false) {
        TFlowChartPattern *last = Nodes[0];
        for (int i = 0; i < count; ++i) {
            TFlowChartPattern *p = Chart->BuildPattern(last, Item, nullptr);
            p->SetIsRoot(false);
            last->AttachPattern(p);
            if (atFarEdge)
                p->UpdateAbsolutePosition({40.0f, 3000.0f});
            if (!hub)
                last = p;
        }
    }
    void FreeHead() {
        Nodes[0]->Free();
        Nodes.clear();
        FreeReleasedControls();
    }
};

void Free(benchmark::State &state, bool hub, bool atFarEdge = false) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TOwningChart chart(count, hub, atFarEdge);
        const double start = velmora::bench::ThreadCpuSeconds();
        chart.FreeHead();
        state.SetIterationTime(velmora::bench::ThreadCpuSeconds() - start);
    }
}

void FreeHub(benchmark::State &state) {
    Free(state, true);
}
void FreeChain(benchmark::State &state) {
    Free(state, false);
}
void FreeHubAtFarEdge(benchmark::State &state) {
    Free(state, true, true);
}

// The growth of freeing from 500 to 4,000 nodes with both sizes freed in turns within each repetition (see
// Paired.h): eight small charts against one large in each turn, so both sides take about the same time.
// Every chart of a repetition is built before any is freed, so that neither side frees a chart whose memory
// its own building has just left in the cache; only the frees are timed.
constexpr int SmallFree = 500, LargeFree = 4000, SmallPerLarge = 8, FreeTurns = 4;
std::vector<double> gFreeHubGrowth, gFreeChainGrowth;

void PairedFreeGrowth(benchmark::State &state, bool hub, std::vector<double> &ratios) {
    std::vector<std::unique_ptr<TOwningChart>> small, large;
    for (int i = 0; i < FreeTurns; ++i) {
        large.push_back(std::make_unique<TOwningChart>(LargeFree, hub));
        for (int j = 0; j < SmallPerLarge; ++j)
            small.push_back(std::make_unique<TOwningChart>(SmallFree, hub));
    }
    size_t nextSmall = 0, nextLarge = 0;
    velmora::bench::PairedRepetition(
        state, ratios, [&] { large[nextLarge++]->FreeHead(); }, 1, [&] { small[nextSmall++]->FreeHead(); },
        SmallPerLarge, FreeTurns);
}

// The control: the allocations and frees of building a hub chart and freeing its hub, recorded once per
// size and replayed without the chart; only the frees of the hub's free are timed, with the same pairing.
struct TReplay {
    std::vector<void *> Blocks;
    size_t FreeFrom = 0; // the first event of the hub's free
    const std::vector<THeapEvent> *Events = nullptr;

    void Run(size_t from, size_t to) {
        for (size_t e = from; e < to; ++e) {
            const THeapEvent &event = (*Events)[e];
            if (event.Alloc)
                Blocks.push_back(std::malloc(event.Value));
            else {
                std::free(Blocks[event.Value]);
                Blocks[event.Value] = nullptr;
            }
        }
    }
    void Build() { Run(0, FreeFrom); }
    void Free() { Run(FreeFrom, Events->size()); }
    ~TReplay() {
        for (void *b : Blocks)
            std::free(b);
    }
};

struct THubRecording {
    std::vector<THeapEvent> Events;
    size_t FreeFrom = 0;
};

THubRecording RecordHub(int count) {
    THubRecording r;
    gRecording = TRecording{};
    gRecording.Events.reserve(static_cast<size_t>(count) * 400);
    gRecording.On = true;
    {
        TOwningChart chart(count, true);
        r.FreeFrom = gRecording.Events.size();
        chart.FreeHead();
        gRecording.On = false;
    }
    r.Events = std::move(gRecording.Events);
    gRecording = TRecording{};
    return r;
}

std::vector<double> gFreeHubAtFarEdgeGrowth, gAllocatorGrowth;

void PairedAllocatorGrowth(benchmark::State &state) {
    static const THubRecording smallRecording = RecordHub(SmallFree), largeRecording = RecordHub(LargeFree);
    std::vector<std::unique_ptr<TReplay>> small, large;
    for (int i = 0; i < FreeTurns; ++i) {
        large.push_back(std::make_unique<TReplay>());
        large.back()->Events = &largeRecording.Events;
        large.back()->FreeFrom = largeRecording.FreeFrom;
        large.back()->Build();
        for (int j = 0; j < SmallPerLarge; ++j) {
            small.push_back(std::make_unique<TReplay>());
            small.back()->Events = &smallRecording.Events;
            small.back()->FreeFrom = smallRecording.FreeFrom;
            small.back()->Build();
        }
    }
    size_t nextSmall = 0, nextLarge = 0;
    velmora::bench::PairedRepetition(
        state, gAllocatorGrowth, [&] { large[nextLarge++]->Free(); }, 1, [&] { small[nextSmall++]->Free(); },
        SmallPerLarge, FreeTurns);
}

void PairedFreeHubAtFarEdgeGrowth(benchmark::State &state) {
    std::vector<std::unique_ptr<TOwningChart>> small, large;
    for (int i = 0; i < FreeTurns; ++i) {
        large.push_back(std::make_unique<TOwningChart>(LargeFree, true, true));
        for (int j = 0; j < SmallPerLarge; ++j)
            small.push_back(std::make_unique<TOwningChart>(SmallFree, true, true));
    }
    size_t nextSmall = 0, nextLarge = 0;
    velmora::bench::PairedRepetition(
        state, gFreeHubAtFarEdgeGrowth, [&] { large[nextLarge++]->FreeHead(); }, 1,
        [&] { small[nextSmall++]->FreeHead(); }, SmallPerLarge, FreeTurns);
}

void PairedFreeHubGrowth(benchmark::State &state) {
    PairedFreeGrowth(state, true, gFreeHubGrowth);
}
void PairedFreeChainGrowth(benchmark::State &state) {
    PairedFreeGrowth(state, false, gFreeChainGrowth);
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

BENCHMARK(Build)->Arg(500)->Arg(1000)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Clear)->Arg(500)->Arg(1000)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FreeHub)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FreeChain)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->UseManualTime()->Unit(benchmark::kMillisecond);
// One repetition frees all the charts it built: a single iteration, timed by hand.
BENCHMARK(PairedFreeHubGrowth)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PairedFreeChainGrowth)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FreeHubAtFarEdge)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PairedFreeHubAtFarEdgeGrowth)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PairedAllocatorGrowth)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ListTree)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(MoveChainNode)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(MoveHub)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    const char *heapMode = std::getenv("VELMORA_BENCH_HEAP");
    const bool designerHeap = heapMode && std::string(heapMode) == "designer";
    if (designerHeap)
        sys::KeepLargeBlocksInOneHeap();
    fmx::Log::SetSink([](const std::string &) {});
    velmora::bench::Initialize(&argc, argv);
    velmora::bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Each figure against the same work on the chart half its size: linear work doubles (ratio near 2),
    // quadratic work quadruples.
    std::printf("\nCost against the same work on a chart half the size:\n");
    const struct {
        const char *Name;
        std::vector<const char *> Sizes;
    } series[] = {{"Build", {"500", "1000", "2000"}},
                  {"Clear", {"500", "1000", "2000"}},
                  {"FreeHub", {"500", "1000", "2000", "4000"}},
                  {"FreeChain", {"500", "1000", "2000", "4000"}},
                  {"FreeHubAtFarEdge", {"500", "1000", "2000", "4000"}},
                  {"ListTree", {"500", "1000", "2000"}},
                  {"MoveChainNode", {"250", "500", "1000"}},
                  {"MoveHub", {"250", "500", "1000"}}};
    // The time of a benchmark at one size; 0 when it did not run.
    const auto timeOf = [&](const std::string &name) {
        const auto it = reporter.Times.count(name) ? reporter.Times.find(name)
                                                   : reporter.Times.find(name + "/manual_time");
        return it == reporter.Times.end() ? 0.0 : it->second;
    };
    for (const auto &s : series) {
        double previous = 0;
        for (const char *size : s.Sizes) {
            const double t = timeOf(std::string(s.Name) + "/" + size);
            if (t <= 0)
                break;
            if (previous > 0)
                std::printf("  %-14s %5s nodes: %12.3f  ratio %5.2f\n", s.Name, size, t, t / previous);
            else
                std::printf("  %-14s %5s nodes: %12.3f\n", s.Name, size, t);
            previous = t;
        }
    }
    std::printf("Times in each benchmark's unit above. Building, clearing, freeing and listing grow with the chart, and "
                "so do the hub's links (linear: ratio near 2); a chain node keeps its two links at every size "
                "(ratio near 1).\n");
    // Freeing spans eight times the nodes: its growth over the whole span.
    std::printf("\nGrowth of freeing from 500 to 4,000 nodes (8 = linear, 64 = quadratic)%s:\n",
                designerHeap ? ", under the designer's heap settings" : "");
    for (const char *name : {"FreeHub", "FreeChain", "FreeHubAtFarEdge"}) {
        const double small = timeOf(std::string(name) + "/500"), large = timeOf(std::string(name) + "/4000");
        if (small > 0 && large > 0)
            std::printf("  %-14s %6.2fx\n", name, large / small);
    }
    for (const auto &[name, ratios] :
         {std::pair{"FreeHub", &gFreeHubGrowth}, std::pair{"FreeChain", &gFreeChainGrowth},
          std::pair{"FreeHubAtFarEdge", &gFreeHubAtFarEdgeGrowth}})
        if (!ratios->empty())
            std::printf("  %-16s %6.2fx  both sizes in turns within each repetition, median of %zu repetitions "
                        "(goal: at most 9x)\n",
                        name, velmora::bench::TRatioReporter::Median(*ratios), ratios->size());
    // The control beside them: the C library's allocator alone, freeing what freeing the hub frees.
    if (!gAllocatorGrowth.empty())
        std::printf("  %-16s %6.2fx  control: the allocations and frees of building a hub and freeing it, "
                    "replayed without the chart (the allocator's own growth), median of %zu repetitions\n",
                    "allocator", velmora::bench::TRatioReporter::Median(gAllocatorGrowth), gAllocatorGrowth.size());
    // The paired growths again under the designer's heap, when this run measured them: from the heading of
    // the growths to the end of that run's output.
    const bool paired = !gFreeHubGrowth.empty() || !gFreeChainGrowth.empty() || !gFreeHubAtFarEdgeGrowth.empty() ||
                        !gAllocatorGrowth.empty();
    if (!heapMode && paired) {
        bool growths = false;
        const auto keep = [&growths](const std::string &line) {
            if (line.rfind("Growth of freeing", 0) == 0)
                growths = true;
            return growths;
        };
        if (!velmora::bench::RunAgainUnderHeap("designer", "^Paired", keep))
            return 1;
    }
    return 0;
}
