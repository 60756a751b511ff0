// A mesh definition of 1,000,000 vertices (a 1000 x 1000 grid over a wavy surface, positions, normals and
// texture coordinates, about 6 million indices): its JSON text written and read by the definitions against
// nlohmann::json building and parsing the same document (and storing what it parsed into the same buffers),
// and its smooth normals by each method against a plain hashing reference that sums the face normals of
// every position. Prints our time over the peer's for each pair.
#include "../support/BenchSupport.h"
#include "GridMesh.h"
#include "lib/definitions/Velmora.DefTypes.h"
#include "platform/sys/JSON.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

namespace {

using namespace velmora;
using F = fmx::TVertexFormat;
using fmx::TPoint3D;

// FillGrid turns the 1,000 x 1,000 vertices into 2 * 999 * 999 = 1,996,002 triangles, so 5,988,006
// indices. The largest vertex number, 999,999, does not fit in 16 bits, which is why the index
// buffers here are 32-bit.
constexpr int Side = 1000; // Side x Side vertices
// Used for the mesh and again for the buffer the nlohmann reader fills, so both store the same
// attributes. PeerDocument spells the same three names out as text and lists the arrays by hand:
// change them together.
const fmx::TVertexFormats Format{F::Vertex, F::Normal, F::TexCoord0};

// The grid has to be filled first, because the smooth normals are worked out from its positions
// and triangles. With a step of 0.01 it spans 0 to 9.99 in x and y.
std::unique_ptr<TMeshDef> MakeMesh() {
    auto mesh = std::make_unique<TMeshDef>();
    mesh->SetId("Terrain");
    velmora::bench::FillGrid(*mesh, Side, Format, 0.01f); // its normals are replaced by the smooth ones
    mesh->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.0f);
    return mesh;
}

// Built on the first call and then shared by every benchmark here. The normals benchmarks write
// into this same mesh, so its normals are whatever the last of them left; positions and indices
// stay as MakeMesh set them.
TMeshDef &Mesh() {
    static const std::unique_ptr<TMeshDef> mesh = MakeMesh();
    return *mesh;
}

// Made once from the mesh as it stands at the first call, and not renewed when the normals change
// later. It is the input of both readers and the byte count behind the throughput of all four JSON
// benchmarks.
const std::string &OurText() {
    static const std::string text = Mesh().ToJSON()->ToJSON();
    return text;
}

// The same document, built with nlohmann (keys in the same order).
nlohmann::ordered_json PeerDocument(const TMeshDef &mesh) {
    // References into the mesh's own buffers: the peer reads the very values our writer does, with
    // no copy made first.
    const fmx::TVertexBuffer &v = *mesh.GetVertexSource();
    const fmx::TIndexBuffer &ix = *mesh.GetIndexSource();
    nlohmann::ordered_json json;
    // Only the id, the counts and the arrays are read from the mesh. The other values are literals
    // that describe what MakeMesh builds, so a change there, such as another format, has to be
    // repeated here.
    json["Type"] = "Velmora.DefTypes.TMeshDef";
    json["Id"] = mesh.Id();
    json["Owner"] = nullptr;
    json["Transform"] = "1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 "
                        "0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000";
    json["IsStatic"] = false;
    json["VertexFormat"] = "Vertex,Normal,TexCoord0";
    json["VertexCount"] = v.Length();
    json["VerticesDataType"] = "Values";
    nlohmann::ordered_json positions = nlohmann::ordered_json::array(),
                           normals = nlohmann::ordered_json::array(),
                           coords = nlohmann::ordered_json::array();
    // The arrays are flat: three numbers a vertex for positions and normals, two for texture
    // coordinates. nlohmann keeps floating-point numbers as double, so each float is widened, and
    // 0.01f is dumped with the digits of a double, 0.009999999776482582.
    for (int i = 0; i < v.Length(); ++i) {
        const TPoint3D p = v.Vertices(i), n = v.Normals(i);
        const fmx::TPointF t = v.TexCoord0(i);
        for (const float f : {p.X, p.Y, p.Z})
            positions.push_back(static_cast<double>(f));
        for (const float f : {n.X, n.Y, n.Z})
            normals.push_back(static_cast<double>(f));
        coords.push_back(static_cast<double>(t.X));
        coords.push_back(static_cast<double>(t.Y));
    }
    nlohmann::ordered_json vertices;
    // Moved, not copied: positions and normals hold 3,000,000 JSON values each.
    vertices["Positions"] = std::move(positions);
    vertices["Normals"] = std::move(normals);
    // Attributes the format lacks still get a key with an empty array. ordered_json keeps the
    // order of insertion, so these two have to be added between Normals and TexCoord0.
    for (const char *empty : {"Binormals", "Tangents"})
        vertices[empty] = nlohmann::ordered_json::array();
    vertices["TexCoord0"] = std::move(coords);
    for (const char *empty : {"TexCoord1", "TexCoord2", "TexCoord3", "Color0", "Color1", "Color2", "Color3"})
        vertices[empty] = nlohmann::ordered_json::array();
    json["Vertices"] = std::move(vertices);
    json["IndexFormat"] = 1;
    json["IndexCount"] = ix.Length();
    json["IndicesDataType"] = "Values";
    nlohmann::ordered_json indices = nlohmann::ordered_json::array();
    for (int i = 0; i < ix.Length(); ++i)
        indices.push_back(ix.Indices(i));
    json["Indices"] = std::move(indices);
    json["VertexIndexMap"] = nlohmann::ordered_json::object();
    json["FaceOrientation"] = 0;
    json["Material"] = nullptr;
    return json;
}

// Each pass builds the JSON tree anew and then its text, so both steps are in the time. The peer
// below likewise builds its document in every pass.
void BM_WriteJSON_ours(benchmark::State &state) {
    for (auto _ : state) {
        std::string text = Mesh().ToJSON()->ToJSON();
        benchmark::DoNotOptimize(text.data());
    }
    // The size is asked for after the loop, so a first call to OurText does not fall into the
    // timed passes.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(OurText().size()));
}

void BM_WriteJSON_nlohmann(benchmark::State &state) {
    for (auto _ : state) {
        // dump() without an argument writes compact text, with no line breaks or indentation to
        // inflate the work.
        std::string text = PeerDocument(Mesh()).dump();
        benchmark::DoNotOptimize(text.data());
    }
    // Counts the bytes of our text, not of the peer's own, so both rates refer to the same
    // document and compare as the times do.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(OurText().size()));
}

void BM_ReadJSON_ours(benchmark::State &state) {
    // Fetched before the loop, so that writing the text is not charged to reading it.
    const std::string &text = OurText();
    for (auto _ : state) {
        const auto json = sys::ParseJSONValue(text, true);
        // A new mesh for each pass: nothing is reused from the pass before, and its destruction is
        // part of the time, as the buffers' is for the peer.
        TMeshDef mesh;
        mesh.FromJSON(nullptr, json->As<sys::TJSONObject>());
        benchmark::DoNotOptimize(mesh.GetVertexSource());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ReadJSON_nlohmann(benchmark::State &state) {
    const std::string &text = OurText();
    for (auto _ : state) {
        const auto json = nlohmann::ordered_json::parse(text);
        // The same storing work as the definition's reader: the arrays into a vertex and an index buffer.
        const int count = json["VertexCount"].get<int>();
        fmx::TVertexBuffer vertices(Format, count);
        // The document is const, so operator[] cannot add a missing key: each one named here has
        // to exist in the text.
        const auto &positions = json["Vertices"]["Positions"];
        const auto &normals = json["Vertices"]["Normals"];
        const auto &coords = json["Vertices"]["TexCoord0"];
        for (int i = 0; i < count; ++i) {
            // First element of vertex i in the flat arrays: for i = 2, k = 6 and m = 4, so the
            // position is elements 6 to 8 and the texture coordinate 4 and 5.
            const size_t k = static_cast<size_t>(i) * 3, m = static_cast<size_t>(i) * 2;
            vertices.SetVertices(
                i, {positions[k].get<float>(), positions[k + 1].get<float>(), positions[k + 2].get<float>()});
            vertices.SetNormals(
                i, {normals[k].get<float>(), normals[k + 1].get<float>(), normals[k + 2].get<float>()});
            vertices.SetTexCoord0(i, {coords[m].get<float>(), coords[m + 1].get<float>()});
        }
        const auto &indexArray = json["Indices"];
        fmx::TIndexBuffer indices(static_cast<int>(indexArray.size()), fmx::TIndexFormat::UInt32);
        for (size_t i = 0; i < indexArray.size(); ++i)
            indices.SetIndices(static_cast<int>(i), indexArray[i].get<uint32_t>());
        // Both buffers are shown to the compiler as used; otherwise it could drop the storing that
        // makes this a fair match for our reader.
        benchmark::DoNotOptimize(vertices.Buffer());
        benchmark::DoNotOptimize(indices.Buffer());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The plain reference: every triangle's face normal added to each distinct position it touches (a hash map
// keyed by the position's bits), then normalised and handed to every vertex at that position.
struct TKeyHash {
    // Takes the first 12 bytes of the point, so TPoint3D has to start with its three floats.
    // memcpy reads their bits without breaking the aliasing rules. Widening to size_t before
    // multiplying keeps the products whole where size_t has 64 bits: a 32-bit value times a factor
    // below 2^27.
    size_t operator()(const TPoint3D &p) const noexcept {
        uint32_t b[3];
        std::memcpy(b, &p, sizeof(b));
        return (static_cast<size_t>(b[0]) * 73856093u) ^ (static_cast<size_t>(b[1]) * 19349663u) ^
               (static_cast<size_t>(b[2]) * 83492791u);
    }
};

// Writes its result into the shared mesh, but reads only positions and indices, so each pass does
// the same work whatever normals it finds.
void BM_SmoothNormals_reference(benchmark::State &state) {
    TMeshDef &mesh = Mesh();
    fmx::TVertexBuffer &v = *mesh.GetVertexSource();
    const fmx::TIndexBuffer &ix = *mesh.GetIndexSource();
    for (auto _ : state) {
        std::unordered_map<TPoint3D, TPoint3D, TKeyHash> sums;
        // There can be no more distinct positions than vertices, so the map never has to rehash
        // while it fills.
        sums.reserve(static_cast<size_t>(v.Length()));
        // The test on t + 2 leaves out an incomplete last triangle and also copes with an empty
        // buffer.
        for (int t = 0; t + 2 < ix.Length(); t += 3) {
            const TPoint3D p0 = v.Vertices(static_cast<int>(ix.Indices(t))),
                           p1 = v.Vertices(static_cast<int>(ix.Indices(t + 1))),
                           p2 = v.Vertices(static_cast<int>(ix.Indices(t + 2)));
            // Normalised before it is added, so a large triangle counts no more than a small one.
            // For a flat grid cell with p0 = (0,0,0), p1 = (0,1,0), p2 = (1,0,0) this is (0,1,0) x
            // (-1,1,0) = (0,0,1), facing +z.
            const TPoint3D n = (p1 - p0).CrossProduct(p1 - p2).Normalize();
            // operator[] creates the entry at the first touch, and the sum relies on a new point
            // starting at zero. An inner grid vertex collects six triangles this way.
            sums[p0] += n;
            sums[p1] += n;
            sums[p2] += n;
        }
        for (int i = 0; i < v.Length(); ++i)
            v.SetNormals(i, sums[v.Vertices(i)].Normalize());
        benchmark::DoNotOptimize(v.Buffer());
    }
}

// One body for all three methods; the method comes from BENCHMARK_CAPTURE. The normals go back
// into the shared mesh, as with the reference.
void BM_SmoothNormals(benchmark::State &state, TMeshDefCalculateNormalMethod method) {
    TMeshDef &mesh = Mesh();
    for (auto _ : state) {
        mesh.CalcSmoothNormals(method, 0.001f);
        benchmark::DoNotOptimize(mesh.GetVertexSource()->Buffer());
    }
}

// Keeps each benchmark's median CPU time so the ratios can be printed after the run.
using velmora::bench::TRatioReporter;

// Looks up by the beginning of the name, because Google Benchmark appends parts such as
// "/iterations:2" to the name given at registration.
double Find(const TRatioReporter &reporter, const std::string &prefix) {
    return reporter.Find(prefix);
}

} // namespace

// The fixed count replaces the library's own search for a number of passes, which would take long
// with passes this heavy.
BENCHMARK(BM_WriteJSON_ours)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WriteJSON_nlohmann)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadJSON_ours)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadJSON_nlohmann)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SmoothNormals_reference)->Unit(benchmark::kMillisecond)->Iterations(3);
// The second argument becomes part of the name, "BM_SmoothNormals/default", which main looks up:
// rename both together.
BENCHMARK_CAPTURE(BM_SmoothNormals, default, TMeshDefCalculateNormalMethod::cnmDefault)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_SmoothNormals, fastest, TMeshDefCalculateNormalMethod::cnmFastest)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_SmoothNormals, slowest, TMeshDefCalculateNormalMethod::cnmSlowest)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char **argv) {
    velmora::bench::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nour time / peer time:\n");
    // Our benchmark first, its peer second. The three methods share one reference, and their names
    // need the part after the slash, since "BM_SmoothNormals" alone also begins the reference's
    // name.
    const std::pair<const char *, const char *> cases[] = {
        {"BM_WriteJSON_ours", "BM_WriteJSON_nlohmann"},
        {"BM_ReadJSON_ours", "BM_ReadJSON_nlohmann"},
        {"BM_SmoothNormals/default", "BM_SmoothNormals_reference"},
        {"BM_SmoothNormals/fastest", "BM_SmoothNormals_reference"},
        {"BM_SmoothNormals/slowest", "BM_SmoothNormals_reference"}};
    for (const auto &[ours, peer] : cases) {
        const double a = Find(reporter, ours), b = Find(reporter, peer);
        // Both times have to be above zero, which also rules out dividing by zero. 300 ms against
        // 200 ms prints 1.50; below 1 ours is the faster.
        if (a > 0 && b > 0)
            std::printf("  %-28s %.2f\n", ours, a / b);
    }
    benchmark::Shutdown();
    return 0;
}
