// A whole model of 500,000 vertices in 50 sub-meshes (positions, normals, texture coordinates, indices),
// each with its own of 50 materials, plus a skeleton, a skin and an animation: its JSON text written and
// read by the definitions against nlohmann::json and simdjson on the very same text. Writing: our model to
// text (building the JSON tree from the model, then the text) against nlohmann dumping the same document it
// parsed from that text. Reading: our parse plus the model reader, our parse alone, nlohmann's parse and
// simdjson's DOM parse. Each benchmark reports the peak heap memory it reached; the ratios of our times over
// the peers' are printed at the end.
#include "../support/BenchSupport.h"
#include "../support/PeakHeap.h"
#include "GridMesh.h"
#include "lib/definitions/Velmora.DefTypes.Animation.h"
#include "lib/definitions/Velmora.DefTypes.Interpolators.h"
#include "lib/definitions/Velmora.DefTypes.Skin.h"
#include "platform/sys/JSON.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace {

using namespace velmora;
using F = fmx::TVertexFormat;

// Also the number of materials, since each mesh gets its own. The colour formula in MakeModel
// divides by a literal 50 and has to follow a change here.
constexpr int Meshes = 50;
constexpr int Side = 100; // Side x Side vertices a mesh: 50 x 10,000 = 500,000
const fmx::TVertexFormats Format{F::Vertex, F::Normal, F::TexCoord0};

// The order matters: the controller needs the first mesh, and the skin link and the animation
// stage both need the root joint, so meshes come first, then the skeleton, then what refers to
// them.
std::unique_ptr<TModelDef> MakeModel() {
    auto model = std::make_unique<TModelDef>();
    model->SetId("City");
    model->SetFilename("/models/city block.json");
    for (int m = 0; m < Meshes; ++m) {
        auto *material = new TMaterialDef(model.get(), "Material" + std::to_string(m));
        material->Kind = TMaterialDefKind::mkPhong;
        // Gives each material its own colour: m = 0 has red 0 and blue 1, m = 49 has red 0.98 and
        // blue 0.02.
        material->Diffuse = {m / 50.0f, 0.5f, 1 - m / 50.0f, 1};
        auto mesh = std::make_unique<TMeshDef>(model.get());
        mesh->SetId("Block" + std::to_string(m));
        // Each mesh starts one unit further along x, so the meshes do not repeat the same numbers
        // in the text. A grid is 99 * 0.013 = 1.287 wide, so neighbours overlap a little.
        velmora::bench::FillGrid(*mesh, Side, Format, 0.013f, static_cast<float>(m));
        mesh->SetMaterialReference(material);
        // The move leaves `mesh` empty, so its id, grid and material have to be set before this.
        model->AddMesh(std::move(mesh));
    }

    auto *humanoid = new THumanoidDef(model.get());
    humanoid->SetId("Crane");
    model->AddHumanoid(humanoid);
    humanoid->SetRoot(std::make_unique<TJointDef>(humanoid));
    humanoid->Root()->SetId("Mast");
    auto *controller = new TControllerDef((*model->Meshes())[0].get());
    controller->SetId("CraneSkin");
    model->AddController(controller);
    controller->SetSkin(std::make_unique<TSkinDef>(controller));
    TJointRefDef *link = controller->Skin()->LinkJoint(humanoid->Root());
    // Binds each of the 10,000 vertices of the first mesh to the one joint with full weight.
    // Weights and Indices run in parallel: entry i of one belongs to entry i of the other.
    for (int i = 0; i < Side * Side; ++i) {
        link->Weights.push_back(1.0f);
        link->Indices.push_back(i);
    }
    TAnimationDef *swing = model->AddEmptyAnimation("Swing");
    auto stage = std::make_unique<TAnimationStageDef>(swing);
    stage->SetId("MastStage");
    stage->SetReference(humanoid->Root());
    auto track = std::make_unique<TTransformationInterpolatorDef>(stage.get());
    track->SetPath("Transform");
    // 61 keys, both ends included: time runs from 0 to 1 and the angle from 0 to 3.0, in steps of
    // 0.05.
    for (int k = 0; k <= 60; ++k)
        track->AddKey(k / 60.0f, fmx::TMatrix3D::CreateRotationY(k * 0.05f), fmx::TInterpolationType::Linear);
    // Handed over from the inside out: the track to its stage, then the stage to the animation.
    // Each pointer is empty after its move.
    stage->AddInterpolator(std::move(track));
    swing->AddStage(std::move(stage));
    return model;
}

// Built on the first call and shared; the benchmarks only write it out, and the reader fills a
// model of its own.
TModelDef &Model() {
    static const std::unique_ptr<TModelDef> model = MakeModel();
    return *model;
}

const std::string &Text() {
    static const std::string text = Model().ToJSON()->ToJSON();
    return text;
}

// Called after the timed loop. Text() has to exist by then, or building it here would raise the
// peak that is read just below. peak_MB is the highest level reached, added_MB the part of it
// above the baseline: 350 over a baseline of 100 gives 250.
void Finish(benchmark::State &state) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Text().size()));
    constexpr double MB = 1024.0 * 1024.0;
    state.counters["peak_MB"] = static_cast<double>(velmora::bench::Peak.load()) / MB;
    state.counters["added_MB"] = static_cast<double>(velmora::bench::Peak.load() - velmora::bench::Baseline) / MB;
}

void BM_Write_ours(benchmark::State &state) {
    (void)Text();
    // Comes after the text has been made, so the memory used in building it does not count as the
    // writer's peak.
    velmora::bench::ResetPeak();
    for (auto _ : state) {
        std::string text = Model().ToJSON()->ToJSON();
        benchmark::DoNotOptimize(text.data());
    }
    Finish(state);
}

void BM_Write_nlohmann(benchmark::State &state) {
    // Parsed once outside the loop: the passes time the dump alone, while our side also builds its
    // tree in each pass.
    const auto document = nlohmann::ordered_json::parse(Text());
    velmora::bench::ResetPeak();
    for (auto _ : state) {
        std::string text = document.dump();
        benchmark::DoNotOptimize(text.data());
    }
    Finish(state);
}

void BM_ReadModel_ours(benchmark::State &state) {
    const std::string &text = Text();
    velmora::bench::ResetPeak();
    for (auto _ : state) {
        // The parsed tree and the model both live until the end of the pass, so the peak covers
        // the two together, and freeing them belongs to the time.
        const auto json = sys::ParseJSONValue(text, true);
        TModelDef model;
        model.FromJSON(json->As<sys::TJSONObject>());
        benchmark::DoNotOptimize(model.Meshes());
    }
    Finish(state);
}

// The first half of BM_ReadModel_ours by itself; the difference between the two is what filling
// the model costs.
void BM_Parse_ours(benchmark::State &state) {
    const std::string &text = Text();
    velmora::bench::ResetPeak();
    for (auto _ : state) {
        const auto json = sys::ParseJSONValue(text, true);
        benchmark::DoNotOptimize(json.get());
    }
    Finish(state);
}

void BM_Parse_nlohmann(benchmark::State &state) {
    const std::string &text = Text();
    velmora::bench::ResetPeak();
    for (auto _ : state) {
        const auto json = nlohmann::ordered_json::parse(text);
        benchmark::DoNotOptimize(json.size());
    }
    Finish(state);
}

void BM_Parse_simdjson(benchmark::State &state) {
    // simdjson reads in blocks past the end of the text and needs padding there, so it gets a
    // padded copy, made before the peak is reset.
    const simdjson::padded_string text(Text());
    // Kept across the passes, so the buffers it grows in the first are used again. The element
    // read below points into the parser's memory and holds only until the next parse.
    simdjson::dom::parser parser;
    velmora::bench::ResetPeak();
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(text).get(root) != simdjson::SUCCESS)
            state.SkipWithError("simdjson refused the text");
        benchmark::DoNotOptimize(root);
    }
    Finish(state);
}

} // namespace

BENCHMARK(BM_Write_ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Write_nlohmann)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadModel_ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Parse_ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Parse_nlohmann)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Parse_simdjson)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv) {
    velmora::bench::Initialize(&argc, argv);
    // Asking for the size builds the model and its text here, before the first benchmark, so
    // neither falls into a timed pass or a measured peak.
    std::printf("model text: %.1f MB\n", static_cast<double>(Text().size()) / (1024.0 * 1024.0));
    velmora::bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nour time / peer time:\n");
    // BM_ReadModel_ours is set against parsers that stop at their own tree, so those two ratios
    // include our filling of the model; the last two compare parsing with parsing.
    const std::pair<const char *, const char *> cases[] = {{"BM_Write_ours", "BM_Write_nlohmann"},
                                                           {"BM_ReadModel_ours", "BM_Parse_nlohmann"},
                                                           {"BM_ReadModel_ours", "BM_Parse_simdjson"},
                                                           {"BM_Parse_ours", "BM_Parse_nlohmann"},
                                                           {"BM_Parse_ours", "BM_Parse_simdjson"}};
    for (const auto &[ours, peer] : cases) {
        const double a = reporter.Find(ours), b = reporter.Find(peer);
        // Leaves out a pair unless both have a time, for example when a filter ran only one of
        // them.
        if (a > 0 && b > 0)
            std::printf("  %-20s / %-20s %.2f\n", ours, peer, a / b);
    }
    benchmark::Shutdown();
    return 0;
}
