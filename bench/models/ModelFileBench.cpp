// A model of about 500,000 vertices and 1,000,000 triangles (positions, normals, texture coordinates) in a
// zipped BSON V3D file: the whole load, and its phases one by one (inflating the body, reading the BSON
// tokens, building the JSON tree from them, the definitions reading the tree), against zlib's uncompress
// of the same body plus the BSON decoding, the floor of any load, and against assimp reading a mesh of the
// same size from binary glTF; the peak memory of the load beside the body's size. The fair pair for the
// load's goal (at most 1.3) is zlib's uncompress alone into memory it does not clear, as the loader's is
// not, the decoding being the project's own: it is timed with freed memory kept in the process and, each
// in a process of its own, under the default heap and under the designer's own heap settings. Loading and
// saving are timed at two sizes, ten times the vertices apart, and the growth of the time is printed: about
// 10 when they are linear. Beside it stands the growth of zlib alone compressing the same bytes, the fair
// peer for the save. Ratios are of CPU time, the median of the repetitions.
#include "../definitions/GridMesh.h"
#include "../support/BenchSupport.h"
#include "../support/Paired.h"
#include "../support/PeakHeap.h"
#include "lib/formats/v3d/Velmora.BSON.Writer.h"
#include "lib/formats/v3d/Velmora.JSON.BSON.h"
#include "lib/models/Velmora.V3D.Exporter.h"
#include "lib/models/Velmora.V3D.Loader.h"
#include "platform/sys/ZLib.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <zlib.h>


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace velmora;
using F = fmx::TVertexFormat;

constexpr int Side = 708; // 501,264 vertices, 999,698 triangles
constexpr int SmallSide = 224; // 50,176 vertices: a tenth of them, for the growth of loading and saving

std::unique_ptr<TModelDef> Model(int side) {
    auto model = std::make_unique<TModelDef>();
    model->SetId("Terrain");
    auto *material = new TMaterialDef(model.get(), "Ground");
    auto mesh = std::make_unique<TMeshDef>(model.get());
    mesh->SetId("Grid");
    velmora::bench::FillGrid(*mesh, side, {F::Vertex, F::Normal, F::TexCoord0}, 0.01f);
    mesh->SetMaterialReference(material);
    model->AddMesh(std::move(mesh));
    return model;
}

sys::TBytes Save(TModelDef &model) {
    TVelmoraV3DExporter exporter;
    exporter.SetFormat(TVelmoraV3DFormat::BSONFormat);
    exporter.SetOptions({TVelmoraV3DOption::Zipped});
    sys::TBytesStream out;
    exporter.SaveToStream(&model, out);
    return out.Bytes();
}

// The file of a grid of side x side vertices, made once.
const sys::TBytes &File(int side = Side) {
    static std::map<int, sys::TBytes> files;
    auto it = files.find(side);
    if (it == files.end())
        it = files.emplace(side, Save(*Model(side))).first;
    return it->second;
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
    return BsonToJSON(Body());
}

void Finish(benchmark::State &state) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Body().size()));
    constexpr double MB = 1024.0 * 1024.0;
    state.counters["peak_MB"] = static_cast<double>(velmora::bench::Peak.load()) / MB;
    state.counters["added_MB"] = static_cast<double>(velmora::bench::Peak.load() - velmora::bench::Baseline) / MB;
}

// The whole load of the grid of side x side vertices; the file's stream is made before the loop, so the
// peak is the loader's own memory.
void BM_Load_whole(benchmark::State &state) {
    const int side = static_cast<int>(state.range(0));
    (void)Body();
    sys::TBytesStream in(File(side));
    velmora::bench::ResetPeak();
    for (auto _ : state) {
        in.SetPosition(0);
        TVelmoraLoaderV3D loader;
        std::unique_ptr<TModelDef> model(loader.LoadModelDefFromStream(&in, TVelmoraLoadOptions::Create("t.v3d")));
        benchmark::DoNotOptimize(model.get());
    }
    state.counters["vertices"] = static_cast<double>(side) * side;
    if (side == Side)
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

// Saving a grid of side x side vertices as the loaded file was saved; the model is made before the loop.
void BM_Save(benchmark::State &state) {
    const int side = static_cast<int>(state.range(0));
    const auto model = Model(side);
    velmora::bench::ResetPeak();
    for (auto _ : state) {
        const sys::TBytes file = Save(*model);
        benchmark::DoNotOptimize(file.data());
    }
    state.counters["vertices"] = static_cast<double>(side) * side;
    constexpr double MB = 1024.0 * 1024.0;
    state.counters["peak_MB"] = static_cast<double>(velmora::bench::Peak.load()) / MB;
}

// The phases of a save, each at both sizes: the definitions' JSON tree, the tree written as BSON, and the
// BSON compressed at the exporter's level.
void BM_SavePhase_tree(benchmark::State &state) {
    const auto model = Model(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto tree = model->ToJSON();
        benchmark::DoNotOptimize(tree.get());
    }
}

// The tree as BSON, as the exporter writes it into memory: measured, then written into bytes of that size.
sys::TBytes BsonOf(const sys::TJSONObject &tree) {
    std::vector<int32_t> sizes = TVelmoraBSONWriter::DocumentSizes(tree);
    sys::TBytesStream out;
    out.SetSize(sizes.front());
    out.SetPosition(0);
    TVelmoraBSONWriter(out).WriteJsonDocument(tree, std::move(sizes));
    return out.Bytes();
}

void BM_SavePhase_bson(benchmark::State &state) {
    const auto tree = Model(static_cast<int>(state.range(0)))->ToJSON();
    for (auto _ : state) {
        const sys::TBytes bytes = BsonOf(*tree);
        benchmark::DoNotOptimize(bytes.data());
    }
}

void BM_SavePhase_deflate(benchmark::State &state) {
    const sys::TBytes body = BsonOf(*Model(static_cast<int>(state.range(0)))->ToJSON());
    for (auto _ : state) {
        sys::TBytesStream out;
        {
            sys::TZCompressionStream zip(out, Z_DEFAULT_COMPRESSION, sys::ZLibWindowBits);
            zip.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
            zip.Finish();
        }
        benchmark::DoNotOptimize(out.Size());
    }
    state.counters["body_MB"] = static_cast<double>(body.size()) / (1024.0 * 1024.0);
}

// A stream that counts what it is given and keeps nothing.
class TDiscardStream : public sys::TStream {
public:
    int64_t Read(void *, int64_t) override { return 0; }
    int64_t Write(const void *, int64_t count) override {
        FSize += count;
        return count;
    }
    int64_t Seek(int64_t, sys::TSeekOrigin) override { return FSize; }
    int64_t FSize = 0;
};

// The whole save into a stream that keeps nothing: the save without the growing memory the file is
// collected in (whose fresh pages cost more per byte at the larger size).
void BM_SavePhase_unkept(benchmark::State &state) {
    const auto model = Model(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TVelmoraV3DExporter exporter;
        exporter.SetFormat(TVelmoraV3DFormat::BSONFormat);
        exporter.SetOptions({TVelmoraV3DOption::Zipped});
        TDiscardStream out;
        exporter.SaveToStream(model.get(), out);
        benchmark::DoNotOptimize(out.FSize);
    }
}

// The peer for linearity: zlib alone compressing the very body the save writes, at the save's level and
// window, into a buffer of its bound made in the loop as the save's output is. Its growth per vertex is
// what the data (longer index names, other matches) cost zlib; a linear save grows no faster.
void BM_Peer_zlib_compress2(benchmark::State &state) {
    const sys::TBytes body = BsonOf(*Model(static_cast<int>(state.range(0)))->ToJSON());
    for (auto _ : state) {
        uLongf length = compressBound(static_cast<uLong>(body.size()));
        std::unique_ptr<Bytef[]> out(new Bytef[length]);
        if (compress2(out.get(), &length, body.data(), static_cast<uLong>(body.size()), Z_DEFAULT_COMPRESSION) !=
            Z_OK)
            state.SkipWithError("zlib refused the body");
        benchmark::DoNotOptimize(out.get());
    }
}

// zlib's one-shot uncompress of the large file's body into a buffer of the body's size: the peer of every
// load measure below. The buffer is not cleared first, as the loader does not clear the memory it inflates
// into: zeroing 100 MB first would be work the loader does not do.
std::span<const uint8_t> Uncompressed(std::unique_ptr<uint8_t[]> &out) {
    const sys::TBytes &file = File();
    const size_t size = Body().size();
    out = std::make_unique_for_overwrite<uint8_t[]>(size);
    uLongf length = static_cast<uLongf>(size);
    if (uncompress(out.get(), &length, file.data() + sizeof(TVelmoraV3DHeader),
                   static_cast<uLong>(file.size() - sizeof(TVelmoraV3DHeader))) != Z_OK ||
        length != size)
        throw std::runtime_error("zlib refused the body");
    return {out.get(), size};
}

void BM_Floor_uncompress(benchmark::State &state) {
    (void)Body();
    velmora::bench::ResetPeak();
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> out;
        benchmark::DoNotOptimize(Uncompressed(out).data());
    }
    Finish(state);
}

// The same grid (positions, normals, texture coordinates, 32-bit indices) as a binary glTF file: a JSON
// chunk describing four accessors, then one binary chunk holding them.
const sys::TBytes &GlbFile() {
    static const sys::TBytes file = [] {
        const int n = Side * Side;
        std::vector<float> positions, normals, uvs;
        positions.reserve(static_cast<size_t>(n) * 3);
        for (int z = 0; z < Side; ++z)
            for (int x = 0; x < Side; ++x) {
                positions.insert(positions.end(), {x * 0.01f, 0.0f, z * 0.01f});
                normals.insert(normals.end(), {0.0f, 1.0f, 0.0f});
                uvs.insert(uvs.end(), {x / float(Side - 1), z / float(Side - 1)});
            }
        std::vector<uint32_t> indices;
        for (int z = 0; z + 1 < Side; ++z)
            for (int x = 0; x + 1 < Side; ++x) {
                const uint32_t a = static_cast<uint32_t>(z * Side + x), b = a + 1, c = a + Side, d = c + 1;
                indices.insert(indices.end(), {a, c, b, b, c, d});
            }
        sys::TBytes bin;
        auto append = [&bin](const void *data, size_t size) {
            const size_t at = bin.size();
            bin.resize(at + size);
            std::memcpy(bin.data() + at, data, size);
            return at;
        };
        const size_t pAt = append(positions.data(), positions.size() * 4);
        const size_t nAt = append(normals.data(), normals.size() * 4);
        const size_t tAt = append(uvs.data(), uvs.size() * 4);
        const size_t iAt = append(indices.data(), indices.size() * 4);
        const float extent = (Side - 1) * 0.01f;
        char json[2048];
        std::snprintf(
            json, sizeof json,
            "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
            "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,"
            "\"NORMAL\":1,\"TEXCOORD_0\":2},\"indices\":3}]}],\"buffers\":[{\"byteLength\":%zu}],"
            "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu},"
            "{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu},{\"buffer\":0,\"byteOffset\":%zu,"
            "\"byteLength\":%zu},{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu}],"
            "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":%d,\"type\":\"VEC3\","
            "\"min\":[0,0,0],\"max\":[%g,0,%g]},{\"bufferView\":1,\"componentType\":5126,\"count\":%d,"
            "\"type\":\"VEC3\"},{\"bufferView\":2,\"componentType\":5126,\"count\":%d,\"type\":\"VEC2\"},"
            "{\"bufferView\":3,\"componentType\":5125,\"count\":%zu,\"type\":\"SCALAR\"}]}",
            bin.size(), pAt, positions.size() * 4, nAt, normals.size() * 4, tAt, uvs.size() * 4, iAt,
            indices.size() * 4, n, extent, extent, n, n, indices.size());
        std::string text(json);
        while (text.size() % 4)
            text += ' ';
        while (bin.size() % 4)
            bin.push_back(0);
        sys::TBytes out;
        auto word = [&out](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        word(0x46546C67); // "glTF"
        word(2);
        word(static_cast<uint32_t>(12 + 8 + text.size() + 8 + bin.size()));
        word(static_cast<uint32_t>(text.size()));
        word(0x4E4F534A); // "JSON"
        out.insert(out.end(), text.begin(), text.end());
        word(static_cast<uint32_t>(bin.size()));
        word(0x004E4942); // "BIN"
        out.insert(out.end(), bin.begin(), bin.end());
        return out;
    }();
    return file;
}

// assimp reads the mesh with no post-processing, as ours builds the definitions and nothing more.
void BM_Peer_assimp_glb(benchmark::State &state) {
    const sys::TBytes &file = GlbFile();
    velmora::bench::ResetPeak();
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene *scene = importer.ReadFileFromMemory(file.data(), file.size(), 0, "glb");
        if (!scene || scene->mNumMeshes != 1 || scene->mMeshes[0]->mNumVertices != static_cast<unsigned>(Side * Side)) {
            state.SkipWithError(importer.GetErrorString());
            break;
        }
        benchmark::DoNotOptimize(scene->mMeshes[0]->mVertices);
    }
    Finish(state);
}

// The paired measures: in each repetition the two sides take turns (see Paired.h), and the median of the
// repetitions' own ratios is printed, unmoved by load that changes between one benchmark and the next.
std::vector<double> gLoadOverFloor, gLoadOverUncompress, gLoadGrowth, gSaveGrowth;

// One whole load of the file of the grid of side x side vertices, from a stream made once.
void LoadOnce(int side) {
    static std::map<int, std::unique_ptr<sys::TBytesStream>> streams;
    auto &in = streams[side];
    if (!in)
        in = std::make_unique<sys::TBytesStream>(File(side));
    in->SetPosition(0);
    TVelmoraLoaderV3D loader;
    std::unique_ptr<TModelDef> model(loader.LoadModelDefFromStream(in.get(), TVelmoraLoadOptions::Create("t.v3d")));
    benchmark::DoNotOptimize(model.get());
}

// The floor of any load of the large file: zlib's one-shot uncompress of its body into a buffer of the
// body's size, then the BSON decoded into the JSON tree.
void FloorOnce() {
    std::unique_ptr<uint8_t[]> out;
    const auto tree = BsonToJSON(Uncompressed(out));
    benchmark::DoNotOptimize(tree.get());
}

// zlib's one-shot uncompress of the large file's body alone: the floor without any decoding of the project's.
void UncompressOnce() {
    std::unique_ptr<uint8_t[]> out;
    benchmark::DoNotOptimize(Uncompressed(out).data());
}

void SaveOnce(int side) {
    static std::map<int, std::unique_ptr<TModelDef>> models;
    auto &model = models[side];
    if (!model)
        model = Model(side);
    const sys::TBytes file = Save(*model);
    benchmark::DoNotOptimize(file.data());
}

void BM_Paired_load_over_floor(benchmark::State &state) {
    velmora::bench::PairedRepetition(state, gLoadOverFloor, [] { LoadOnce(Side); }, 1, FloorOnce, 1, 4);
}

void BM_Paired_load_over_uncompress(benchmark::State &state) {
    velmora::bench::PairedRepetition(state, gLoadOverUncompress, [] { LoadOnce(Side); }, 1, UncompressOnce, 1, 4);
}

// Ten loads or saves of the small grid against one of the large: about the same time on each side.
void BM_Paired_load_growth(benchmark::State &state) {
    velmora::bench::PairedRepetition(state, gLoadGrowth, [] { LoadOnce(Side); }, 1, [] { LoadOnce(SmallSide); }, 10);
}

void BM_Paired_save_growth(benchmark::State &state) {
    velmora::bench::PairedRepetition(state, gSaveGrowth, [] { SaveOnce(Side); }, 1, [] { SaveOnce(SmallSide); }, 10);
}

} // namespace

// Each repeats (five times unless --benchmark_repetitions says otherwise); the ratios below take the
// median of the repetitions' CPU times.
#define MODEL_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(2)
MODEL_BENCH(BM_Load_whole)->Arg(SmallSide)->Arg(Side);
MODEL_BENCH(BM_Phase_inflate);
MODEL_BENCH(BM_Phase_bson);
MODEL_BENCH(BM_Phase_dom);
MODEL_BENCH(BM_Phase_definitions);
MODEL_BENCH(BM_Floor_uncompress);
MODEL_BENCH(BM_Peer_assimp_glb);
MODEL_BENCH(BM_Save)->Arg(SmallSide)->Arg(Side);
MODEL_BENCH(BM_SavePhase_tree)->Arg(SmallSide)->Arg(Side);
MODEL_BENCH(BM_SavePhase_bson)->Arg(SmallSide)->Arg(Side);
MODEL_BENCH(BM_SavePhase_deflate)->Arg(SmallSide)->Arg(Side);
MODEL_BENCH(BM_SavePhase_unkept)->Arg(SmallSide)->Arg(Side);
MODEL_BENCH(BM_Peer_zlib_compress2)->Arg(SmallSide)->Arg(Side);
#define PAIRED_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime()
PAIRED_BENCH(BM_Paired_load_over_floor);
PAIRED_BENCH(BM_Paired_load_over_uncompress);
PAIRED_BENCH(BM_Paired_load_growth);
PAIRED_BENCH(BM_Paired_save_growth);

// Keeps each benchmark's CPU time per iteration, the median of its repetitions, for the ratios printed
// after the table; and the peak memory of the whole load.
class TMedianCpuReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const std::string name = run.run_name.function_name +
                                         (run.run_name.args.empty() ? std::string() : "/" + run.run_name.args);
                std::vector<double> &all = Runs[name];
                all.push_back(run.GetAdjustedCPUTime());
                std::vector<double> sorted = all;
                std::sort(sorted.begin(), sorted.end());
                const size_t n = sorted.size();
                Times[name] = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
                if (const auto peak = run.counters.find("added_MB"); peak != run.counters.end())
                    Peaks[name] = std::max(Peaks[name], static_cast<double>(peak->second));
            }
        ConsoleReporter::ReportRuns(runs);
    }
    double Find(const std::string &name) const {
        const auto it = Times.find(name);
        return it == Times.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> Times, Peaks;
    std::map<std::string, std::vector<double>> Runs;
};

int main(int argc, char **argv) {
    velmora::bench::Initialize(&argc, argv);
    // As in the other benchmarks that make large trees: freed memory stays in the process, so the growth
    // measures the loader, not the kernel zeroing fresh pages for every block the allocator would map of its
    // own (all those past 32 MiB, at the larger size alone).
    // VELMORA_BENCH_HEAP=default: the C library's heap as it comes; =designer: the designer's own settings
    // (the very function it calls first), which keep freed memory for the next load in their own way. The
    // program runs its fair pair again under each, in a process of its own, at its end.
    const std::string heap = velmora::bench::SetBenchHeap();
    const bool keptHeap = heap.empty();
    const double bodyMB = static_cast<double>(Body().size()) / (1024.0 * 1024.0);
    std::printf("model file: %.1f MB zipped, %.1f MB BSON\n", static_cast<double>(File().size()) / (1024.0 * 1024.0),
                bodyMB);
    TMedianCpuReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nCPU time, median of the repetitions:\n");
    const std::string large = "/" + std::to_string(Side), small = "/" + std::to_string(SmallSide);
    const double vertices = (static_cast<double>(Side) * Side) / (static_cast<double>(SmallSide) * SmallSide);
    const double whole = reporter.Find("BM_Load_whole" + large), floor = reporter.Find("BM_Floor_uncompress");
    const double inflate = reporter.Find("BM_Phase_inflate"), dom = reporter.Find("BM_Phase_dom");
    if (whole > 0 && floor > 0)
        std::printf("whole load / zlib uncompress: %.2f\n", whole / floor);
    if (whole > 0 && floor > 0 && dom > 0)
        std::printf("whole load / (zlib uncompress + BSON decoding): %.2f\n",
                    whole / (floor + dom));
    if (inflate > 0 && floor > 0)
        std::printf("inflating the body through a stream read to its end / zlib uncompress: %.2f\n", inflate / floor);
    if (const double peer = reporter.Find("BM_Peer_assimp_glb"); whole > 0 && peer > 0)
        std::printf("whole load / assimp reading the same mesh from binary glTF: %.2f\n", whole / peer);
    if (const auto peak = reporter.Peaks.find("BM_Load_whole" + large); peak != reporter.Peaks.end())
        std::printf("peak memory of the whole load: %.1f MB, %.2fx the %.1f MB body (goal: at most 1.5)\n",
                    peak->second, peak->second / bodyMB, bodyMB);
    if (const double a = reporter.Find("BM_Load_whole" + small); a > 0 && whole > 0)
        std::printf("load: %.2fx the time for %.2fx the vertices (goal: at most 12x)\n", whole / a, vertices);
    if (const double a = reporter.Find("BM_Save" + small), b = reporter.Find("BM_Save" + large); a > 0 && b > 0) {
        std::printf("save: %.2fx the time for %.2fx the vertices (goal: at most 12x)\n", b / a, vertices);
        const auto growth = [&](const char *name) {
            const double pa = reporter.Find(name + small), pb = reporter.Find(name + large);
            return pa > 0 && pb > 0 ? pb / pa : 0.0;
        };
        for (const char *phase :
             {"BM_SavePhase_tree", "BM_SavePhase_bson", "BM_SavePhase_deflate", "BM_SavePhase_unkept"})
            if (const double g = growth(phase); g > 0)
                std::printf("  %s: %.2fx\n", phase, g);
        if (const double peer = growth("BM_Peer_zlib_compress2"); peer > 0)
            std::printf("zlib's compress2 of the same bytes (the peer for linearity): %.2fx\n", peer);
    }
    const double vertexRatio = vertices;
    const auto paired = [](const char *what, const std::vector<double> &ratios, const char *goal) {
        if (!ratios.empty())
            std::printf("%s, both sides in turns within each repetition, median of %zu repetitions: %.2f%s\n", what,
                        ratios.size(), velmora::bench::TRatioReporter::Median(ratios), goal);
    };
    std::printf("\n");
    paired("whole load / (zlib uncompress + BSON decoding)", gLoadOverFloor, "");
    paired(heap == "default"    ? "fair pair, under the C library's default heap: whole load / zlib uncompress alone"
           : heap == "designer" ? "fair pair, under the designer's heap settings: whole load / zlib uncompress alone"
                                : "fair pair, freed memory kept: whole load / zlib uncompress alone",
           gLoadOverUncompress, " (goal: at most 1.3; both inflate into memory they do not clear)");
    char growth[160];
    std::snprintf(growth, sizeof growth, "x for %.2fx the vertices (goal: at most 12x)", vertexRatio);
    paired(heap == "default"    ? "load growth, under the C library's default heap"
           : heap == "designer" ? "load growth, under the designer's heap settings"
                                : "load growth",
           gLoadGrowth, growth);
    paired("save growth", gSaveGrowth, growth);
    benchmark::Shutdown();
    // A paired figure past its goal fails the run, under whichever heap it was measured.
    bool met = true;
    const auto check = [&met](const char *what, const std::vector<double> &ratios, double goal) {
        if (!ratios.empty() && velmora::bench::TRatioReporter::Median(ratios) > goal) {
            std::fprintf(stderr, "bench_model_file: %s %.2f is past its goal of %.1f\n", what,
                         velmora::bench::TRatioReporter::Median(ratios), goal);
            met = false;
        }
    };
    check("the whole load over zlib's uncompress", gLoadOverUncompress, 1.3);
    check("the load's growth", gLoadGrowth, 12.0);
    check("the save's growth", gSaveGrowth, 12.0);
    if (keptHeap && (!gLoadOverUncompress.empty() || !gLoadGrowth.empty()))
        for (const char *mode : {"default", "designer"})
            if (!velmora::bench::RunAgainUnderHeap(
                    mode, "BM_Paired_load_over_uncompress|BM_Paired_load_growth",
                    [](const std::string &line) {
                        return line.find("fair pair") != std::string::npos ||
                               line.find("load growth") != std::string::npos;
                    },
                    "--benchmark_repetitions=5"))
                met = false;
    return met ? 0 : 1;
}
