// Form streams at scale: a tree of 10,000 components, each with a material of colours, a float and a
// texture name, written to and read from the text form, beside the same tree written and parsed as JSON
// with nlohmann::json; then property lookup by path, resolved every time and resolved once. Prints the
// ratios.
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/FmxObject.h"
#include "platform/fmx/core/FormStream.h"
#include "platform/fmx/core/PropertyPath.h"

#include "../support/CpuTime.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int NodeCount = 10000;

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
    double formWrite = 0, formRead = 0, jsonWrite = 0, jsonRead = 0, uncached = 0, cached = 0;

    static Shared &Get() {
        static Shared s;
        return s;
    }
    Shared() {
        fmx::RegisterClass(TBenchNode::StaticClass());
        root.reset(new TBenchNode(nullptr));
        root->SetName("Root");
        for (int i = 0; i < NodeCount; ++i) {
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

// The thread's CPU seconds since `start`: the pairs run on one thread, and CPU time does not move with the
// machine's load as wall time does.
double Seconds(double start) {
    return velmora::bench::ThreadCpuSeconds() - start;
}

void BM_FormWrite(benchmark::State &state) {
    Shared &s = Shared::Get();
    for (auto _ : state) {
        const double start = velmora::bench::ThreadCpuSeconds();
        std::string text = fmx::WriteComponentToText(*s.root);
        s.formWrite = Seconds(start);
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(s.text.size());
}

void BM_FormRead(benchmark::State &state) {
    Shared &s = Shared::Get();
    for (auto _ : state) {
        const double start = velmora::bench::ThreadCpuSeconds();
        Owned tree(fmx::ReadComponentFromText(s.text));
        s.formRead = Seconds(start);
        benchmark::DoNotOptimize(tree.get());
    }
}

void BM_JsonWrite(benchmark::State &state) {
    Shared &s = Shared::Get();
    for (auto _ : state) {
        const double start = velmora::bench::ThreadCpuSeconds();
        std::string text = Shared::ToJson(*static_cast<TBenchNode *>(s.root.get())).dump();
        s.jsonWrite = Seconds(start);
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(s.jsonText.size());
}

void BM_JsonParse(benchmark::State &state) {
    Shared &s = Shared::Get();
    for (auto _ : state) {
        const double start = velmora::bench::ThreadCpuSeconds();
        nlohmann::json j = nlohmann::json::parse(s.jsonText);
        s.jsonRead = Seconds(start);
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

BENCHMARK(BM_FormWrite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FormRead)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PathUncached)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_PathCached)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const Shared &s = Shared::Get();
    std::printf("form write / JSON write: %.2f\n", s.formWrite / s.jsonWrite);
    std::printf("form read / JSON parse: %.2f (the read also builds the %d components)\n",
                s.formRead / s.jsonRead, NodeCount + 1);
    return 0;
}
