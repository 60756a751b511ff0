// Form streams at scale: a tree of 10,000 components, each with a material of colours, a float and a
// texture name, written to and read from the text form, beside the same tree written and parsed as JSON
// with nlohmann::json; then property lookup by path, resolved every time and resolved once. Prints the
// ratios of the medians of the repetitions' CPU times, and the read's growth from 2,000 to 20,000
// components below one owner (each one found and named through the owner's name index). A second case
// reads real cubes, each with its three subdivision counts, against the same cubes made in code with their
// counts set one by one (below 1: the read builds each mesh once).
#include "../support/BenchSupport.h"
#include "lib/scene/Velmora.Cube.h"
#include "lib/scene/Velmora.Scene.Module.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/FmxObject.h"
#include "platform/fmx/core/FormStream.h"
#include "platform/fmx/core/PropertyPath.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int NodeCount = 10000;
// The read's growth is measured from this many components to ten times as many, all below one owner.
constexpr int GrowthBase = 2000;
constexpr int DefaultRepetitions = 5;

class TBenchMaterial : public fmx::TPersistent {
    VELMORA_CLASS(TBenchMaterial, fmx::TPersistent, "Bench")
    uint32_t Diffuse = 0xFFFFFFFF, Specular = 0xFF808080;
    float Shininess = 30;
    std::string Texture;
    fmx::TPointF Tiling{1, 1};
    static void PublishProperties(fmx::TPropertyPublisher<TBenchMaterial> &p) {
        using M = TBenchMaterial;
        p.Color(
            "Diffuse", [](const M &m) { return m.Diffuse; }, [](M &m, uint32_t v) { m.Diffuse = v; });
        p.Color(
            "Specular", [](const M &m) { return m.Specular; }, [](M &m, uint32_t v) { m.Specular = v; });
        p.Float(
            "Shininess", [](const M &m) { return m.Shininess; }, [](M &m, float v) { m.Shininess = v; });
        p.String(
            "Texture", [](const M &m) { return m.Texture; },
            [](M &m, const std::string &v) { m.Texture = v; });
        p.PointF(
            "Tiling", [](const M &m) { return m.Tiling; }, [](M &m, fmx::TPointF v) { m.Tiling = v; });
    }
};

class TBenchNode : public fmx::TFmxObject {
    VELMORA_CLASS(TBenchNode, fmx::TFmxObject, "Bench")
    explicit TBenchNode(fmx::TComponent *owner) : TFmxObject(owner) {}
    fmx::TPoint3D Position;
    bool Visible = true;
    TBenchMaterial Material;
    static void PublishProperties(fmx::TPropertyPublisher<TBenchNode> &p) {
        using N = TBenchNode;
        p.Point3D(
            "Position", [](const N &n) { return n.Position; }, [](N &n, fmx::TPoint3D v) { n.Position = v; });
        p.Boolean(
            "Visible", [](const N &n) { return n.Visible; }, [](N &n, bool v) { n.Visible = v; });
        p.template Class<TBenchMaterial>(
            "Material", [](const N &n) { return const_cast<TBenchMaterial *>(&n.Material); });
    }
};

using Owned = std::unique_ptr<fmx::TComponent, fmx::TComponentDeleter>;

struct Shared {
    Owned root;
    std::string text;
    nlohmann::json json;
    std::string jsonText;

    // The tree of `count` nodes below one root, made once per size.
    static Shared &Get(int count = NodeCount) {
        static std::map<int, std::unique_ptr<Shared>> trees;
        std::unique_ptr<Shared> &s = trees[count];
        if (!s)
            s = std::make_unique<Shared>(count);
        return *s;
    }
    explicit Shared(int count) {
        fmx::RegisterClass(TBenchNode::StaticClass());
        root.reset(new TBenchNode(nullptr));
        root->SetName("Root");
        for (int i = 0; i < count; ++i) {
            auto *n = new TBenchNode(root.get());
            n->SetName("Node" + std::to_string(i));
            n->SetParent(static_cast<TBenchNode *>(root.get()));
            n->Position = {static_cast<float>(i), static_cast<float>(i) * 0.5f, -1.25f};
            n->Material.Diffuse = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
            n->Material.Shininess = static_cast<float>(i % 128);
            n->Material.Texture = "textures/tile" + std::to_string(i % 37) + ".png";
        }
        text = fmx::WriteComponentToText(*root);
        json = ToJson(*static_cast<TBenchNode *>(root.get()));
        jsonText = json.dump();
    }
    // The same tree, property by property, as JSON.
    static nlohmann::json ToJson(const TBenchNode &n) {
        nlohmann::json j;
        j["name"] = n.Name();
        j["class"] = n.ClassName();
        j["Position"] = {n.Position.X, n.Position.Y, n.Position.Z};
        j["Visible"] = n.Visible;
        j["Material"] = {{"Diffuse", n.Material.Diffuse},
                         {"Specular", n.Material.Specular},
                         {"Shininess", n.Material.Shininess},
                         {"Texture", n.Material.Texture},
                         {"Tiling", {n.Material.Tiling.X, n.Material.Tiling.Y}}};
        nlohmann::json children = nlohmann::json::array();
        for (const fmx::TFmxObject *c : n.Children())
            children.push_back(ToJson(static_cast<const TBenchNode &>(*c)));
        j["children"] = std::move(children);
        return j;
    }
};

void BM_FormWrite(benchmark::State &state) {
    Shared &s = Shared::Get();
    for (auto _ : state) {
        std::string text = fmx::WriteComponentToText(*s.root);
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(s.text.size());
}

// Reads the tree of state.range(0) nodes.
void BM_FormRead(benchmark::State &state) {
    Shared &s = Shared::Get(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Owned tree(fmx::ReadComponentFromText(s.text));
        benchmark::DoNotOptimize(tree.get());
    }
}

// The read's growth with both sizes timed in turns within each repetition, so that the machine's load
// weighs on both alike: ten reads of the small tree against one of the large, in alternating order. The
// ten small trees are held until the last is read and then freed together, so both sizes make and free as
// many components per turn: how much memory the allocator keeps between turns and how much it returns to
// the system, to be faulted in afresh by the next read, would otherwise differ with the size alone (a
// small tree's memory stays below its threshold for returning), whatever the reader does. Each repetition
// adds its own ratio of the time per read; the median of those is the growth printed.
std::vector<double> gGrowthRatios;

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The CPU time of reading `reads` trees from `text`, all held, and freeing them.
double TimeReads(const std::string &text, int reads) {
    std::vector<Owned> trees;
    trees.reserve(static_cast<std::size_t>(reads));
    const double start = ThreadSeconds();
    for (int i = 0; i < reads; ++i) {
        trees.emplace_back(fmx::ReadComponentFromText(text));
        benchmark::DoNotOptimize(trees.back().get());
    }
    trees.clear();
    return ThreadSeconds() - start;
}

void BM_FormReadGrowth(benchmark::State &state) {
    const std::string &small = Shared::Get(GrowthBase).text, &large = Shared::Get(GrowthBase * 10).text;
    for (auto _ : state) {
        constexpr int turns = 4;
        double smallTime = 0, largeTime = 0;
        for (int turn = 0; turn < turns; ++turn) {
            if (turn % 2 == 0) {
                smallTime += TimeReads(small, 10);
                largeTime += TimeReads(large, 1);
            } else {
                largeTime += TimeReads(large, 1);
                smallTime += TimeReads(small, 10);
            }
        }
        state.SetIterationTime(smallTime + largeTime);
        if (smallTime > 0)
            gGrowthRatios.push_back(largeTime * 10 / smallTime);
    }
}

void BM_JsonWrite(benchmark::State &state) {
    Shared &s = Shared::Get();
    for (auto _ : state) {
        std::string text = Shared::ToJson(*static_cast<TBenchNode *>(s.root.get())).dump();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(s.jsonText.size());
}

void BM_JsonParse(benchmark::State &state) {
    Shared &s = Shared::Get();
    for (auto _ : state) {
        nlohmann::json j = nlohmann::json::parse(s.jsonText);
        benchmark::DoNotOptimize(j);
    }
}

// Nanoseconds per read of "Material.Shininess" of a node, the path resolved each time.
void BM_PathUncached(benchmark::State &state) {
    Shared &s = Shared::Get();
    fmx::TComponent *node = s.root->FindComponent("Node7");
    double sum = 0;
    for (auto _ : state) {
        const fmx::TPropertyTarget t = fmx::ResolvePropertyPath(node, "Material.Shininess");
        sum += t.Property->GetFloat(t.Instance);
    }
    benchmark::DoNotOptimize(sum);
}

// The same read with the target resolved once and kept.
void BM_PathCached(benchmark::State &state) {
    Shared &s = Shared::Get();
    const fmx::TPropertyTarget t =
        fmx::ResolvePropertyPath(s.root->FindComponent("Node7"), "Material.Shininess");
    double sum = 0;
    for (auto _ : state)
        sum += t.Property->GetFloat(t.Instance);
    benchmark::DoNotOptimize(sum);
}

// Real cubes, 24 x 20 x 16 quads a side: a cube read from its text builds its mesh once, when all three
// counts are in; the same cube made in code with its counts set one by one builds it at each of them.
constexpr int CubeCount = 40;

std::string CubesText() {
    std::string text = "object Cubes: TVelmoraControl\n";
    for (int i = 0; i < CubeCount; ++i)
        text += "  object Cube" + std::to_string(i) +
                ": TVelmoraCube\n    SubdivisionsWidth = 24\n    SubdivisionsHeight = 20\n"
                "    SubdivisionsDepth = 16\n  end\n";
    return text + "end\n";
}

void BM_CubesFormRead(benchmark::State &state) {
    const std::string text = CubesText();
    for (auto _ : state) {
        Owned tree(fmx::ReadComponentFromText(text));
        benchmark::DoNotOptimize(tree.get());
    }
}

void BM_CubesInCode(benchmark::State &state) {
    for (auto _ : state) {
        velmora::TVelmoraControl root(nullptr);
        for (int i = 0; i < CubeCount; ++i) {
            auto *cube = new velmora::TVelmoraCube(&root);
            cube->SetSubdivisionsWidth(24);
            cube->SetSubdivisionsHeight(20);
            cube->SetSubdivisionsDepth(16);
        }
        benchmark::DoNotOptimize(&root);
    }
}

BENCHMARK(BM_FormWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormRead)->Arg(NodeCount)->Arg(GrowthBase)->Arg(GrowthBase * 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormReadGrowth)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathUncached)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_PathCached)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_CubesFormRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CubesInCode)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // The real cubes hand their geometry to GL buffers.
    if (!velmora::bench::StartFrameworkGL("bench_forms"))
        return 1;
    velmora::InitializeSceneModule();
    // Every benchmark repeats (five times unless --benchmark_repetitions says otherwise); the figures are
    // the medians of the repetitions' CPU times.
    std::vector<char *> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=" + std::to_string(DefaultRepetitions);
    if (std::none_of(args.begin(), args.end(), [](const char *a) {
            return std::string_view(a).rfind("--benchmark_repetitions", 0) == 0;
        }))
        args.insert(args.begin() + 1, repetitions.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    velmora::bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    velmora::FinalizeSceneModule();
    velmora::FinalizeContextModule();
    std::printf("\nCPU time, medians of the repetitions:\n");
    if (const double r = reporter.Ratio("BM_FormWrite", "BM_JsonWrite"); r > 0)
        std::printf("form write / JSON write: %.2f\n", r);
    // The median of the reads of `count` nodes (the name may carry the repetitions after another '/').
    auto read = [&](int count) {
        const std::string name = "BM_FormRead/" + std::to_string(count);
        for (const auto &[n, time] : reporter.Times)
            if (n == name || n.rfind(name + "/", 0) == 0)
                return time;
        return 0.0;
    };
    const double json = reporter.Find("BM_JsonParse");
    if (const double r = json > 0 ? read(NodeCount) / json : 0.0; r > 0)
        std::printf("form read / JSON parse: %.2f (the read also builds the %d components)\n", r,
                    NodeCount + 1);
    const double small = read(GrowthBase), large = read(GrowthBase * 10);
    if (small > 0 && large > 0)
        std::printf("form read growth, %d -> %d components below one owner, medians of the sizes' own "
                    "repetitions: %.2fx\n",
                    GrowthBase, GrowthBase * 10, large / small);
    if (!gGrowthRatios.empty())
        std::printf("form read growth, %d -> %d components below one owner, both sizes in turns, median of "
                    "%zu repetitions: %.2fx (linear: 10x, goal at most 12x)\n",
                    GrowthBase, GrowthBase * 10, gGrowthRatios.size(),
                    velmora::bench::TRatioReporter::Median(gGrowthRatios));
    if (const double code = reporter.Find("BM_CubesInCode"); code > 0)
        std::printf("real cubes read / made in code, counts set one by one: %.2f\n",
                    reporter.Find("BM_CubesFormRead") / code);
    return 0;
}
