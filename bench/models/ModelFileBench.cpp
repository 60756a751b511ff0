// A model of about 500,000 vertices and 1,000,000 triangles (positions, normals, texture coordinates) in a
// zipped BSON V3D file: the whole load, and its phases one by one (inflating the body, reading the BSON
// tokens, building the JSON tree from them, the definitions reading the tree), against zlib's uncompress
// of the same body, the floor of any load. Each benchmark reports the peak heap memory it reached.
#include "../definitions/GridMesh.h"
#include "../support/BenchSupport.h"
#include "../support/PeakHeap.h"
#include "lib/formats/v3d/Velmora.JSON.BSON.h"
#include "lib/models/Velmora.V3D.Exporter.h"
#include "lib/models/Velmora.V3D.Loader.h"
#include "platform/sys/JSONObjectWriter.h"
#include "platform/sys/ZLib.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>

namespace {

using namespace velmora;
using F = fmx::TVertexFormat;

constexpr int Side = 708; // 501,264 vertices, 999,698 triangles

const sys::TBytes &File() {
    static const sys::TBytes file = [] {
        TModelDef model;
        model.SetId("Terrain");
        auto *material = new TMaterialDef(&model, "Ground");
        auto mesh = std::make_unique<TMeshDef>(&model);
        mesh->SetId("Grid");
        velmora::bench::FillGrid(*mesh, Side, {F::Vertex, F::Normal, F::TexCoord0}, 0.01f);
        mesh->SetMaterialReference(material);
        model.AddMesh(std::move(mesh));
        TVelmoraV3DExporter exporter;
        exporter.SetFormat(TVelmoraV3DFormat::BSONFormat);
        exporter.SetOptions({TVelmoraV3DOption::Zipped});
        sys::TBytesStream out;
        exporter.SaveToStream(&model, out);
        return out.Bytes();
    }();
    return file;
}

sys::TBytes Inflate() {
    sys::TBytesStream in(File());
    in.SetPosition(sizeof(TVelmoraV3DHeader));
    sys::TZDecompressionStream unzip(in, sys::ZLibWindowBits + 32);
    return unzip.ReadRemaining();
}

const sys::TBytes &Body() {
    static const sys::TBytes body = Inflate();
    return body;
}

std::unique_ptr<sys::TJSONValue> Tree() {
    sys::TBytesStream stream(Body());
    TBsonReader reader(stream);
    sys::TJsonObjectWriter writer;
    writer.WriteToken(reader);
    return writer.TakeJSON();
}

void Finish(benchmark::State &state) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Body().size()));
    constexpr double MB = 1024.0 * 1024.0;
    state.counters["peak_MB"] = static_cast<double>(velmora::bench::Peak.load()) / MB;
    state.counters["added_MB"] = static_cast<double>(velmora::bench::Peak.load() - velmora::bench::Baseline) / MB;
}

void BM_Load_whole(benchmark::State &state) {
    (void)Body();
    velmora::bench::ResetPeak();
    for (auto _ : state) {
        sys::TBytesStream in(File());
        TVelmoraLoaderV3D loader;
        std::unique_ptr<TModelDef> model(loader.LoadModelDefFromStream(&in, TVelmoraLoadOptions::Create("t.v3d")));
        benchmark::DoNotOptimize(model.get());
    }
    Finish(state);
}

void BM_Phase_inflate(benchmark::State &state) {
    (void)Body();
    velmora::bench::ResetPeak();
    for (auto _ : state) {
        const sys::TBytes body = Inflate();
        benchmark::DoNotOptimize(body.data());
    }
    Finish(state);
}

void BM_Phase_bson(benchmark::State &state) {
    (void)Body();
    velmora::bench::ResetPeak();
    for (auto _ : state) {
        sys::TBytesStream stream(Body());
        TBsonReader reader(stream);
        int64_t tokens = 0;
        while (reader.Read())
            ++tokens;
        benchmark::DoNotOptimize(tokens);
    }
    Finish(state);
}

void BM_Phase_dom(benchmark::State &state) {
    (void)Body();
    velmora::bench::ResetPeak();
    for (auto _ : state) {
        const auto tree = Tree();
        benchmark::DoNotOptimize(tree.get());
    }
    Finish(state);
}

void BM_Phase_definitions(benchmark::State &state) {
    const auto tree = Tree();
    velmora::bench::ResetPeak();
    for (auto _ : state) {
        TModelDef model;
        model.FromJSON(tree->As<sys::TJSONObject>());
        benchmark::DoNotOptimize(model.Meshes());
    }
    Finish(state);
}

void BM_Floor_uncompress(benchmark::State &state) {
    const sys::TBytes &file = File();
    const size_t size = Body().size();
    velmora::bench::ResetPeak();
    for (auto _ : state) {
        sys::TBytes out(size);
        uLongf length = static_cast<uLongf>(size);
        if (uncompress(out.data(), &length, file.data() + sizeof(TVelmoraV3DHeader),
                       static_cast<uLong>(file.size() - sizeof(TVelmoraV3DHeader))) != Z_OK)
            state.SkipWithError("zlib refused the body");
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state);
}

} // namespace

BENCHMARK(BM_Load_whole)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Phase_inflate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Phase_bson)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Phase_dom)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Phase_definitions)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Floor_uncompress)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("model file: %.1f MB zipped, %.1f MB BSON\n", static_cast<double>(File().size()) / (1024.0 * 1024.0),
                static_cast<double>(Body().size()) / (1024.0 * 1024.0));
    velmora::bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double whole = reporter.Find("BM_Load_whole"), floor = reporter.Find("BM_Floor_uncompress");
    if (whole > 0 && floor > 0)
        std::printf("\nwhole load / zlib uncompress: %.2f\n", whole / floor);
    benchmark::Shutdown();
    return 0;
}
