// A mesh of 1,000,000 triangles (a 500 x 1000 grid of quads over a wavy surface) given as separate position,
// normal and texture-coordinate streams, each face corner naming one index per stream: the vertex cache
// assembles and merges its vertices against meshoptimizer, which gathers the same corners into one
// interleaved buffer, finds the unique vertices (meshopt_generateVertexRemap) and writes them out
// (meshopt_remapVertexBuffer, meshopt_remapIndexBuffer). Prints our time over the peer's.
#include "../support/BenchSupport.h"
#include "lib/definitions/Velmora.DefTypes.VertexCache.h"

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <cmath>
#include <cstdio>

namespace {

using namespace velmora;
using fmx::TPoint3D;
using fmx::TPointF;

constexpr int QuadsX = 500, QuadsY = 1000; // 2 x 500 x 1000 triangles
// A row of quads has one more point than quads, so the grid has 501 x 1001 = 501,501 points.
constexpr int SideX = QuadsX + 1, SideY = QuadsY + 1;

// The shared input: flat streams, and triangles that refer to them by point number.
struct Source {
    std::vector<float> positions, normals, texCoords; // 3, 3 and 2 floats per grid point
    std::vector<std::array<TVertexID, 3>> triangles;
};

const Source &Data() {
    // Built once, on the first call; main makes that call before any timing.
    static const Source source = [] {
        Source s;
        for (int y = 0; y < SideY; ++y)
            for (int x = 0; x < SideX; ++x) {
                const float fx = static_cast<float>(x) * 0.01f, fy = static_cast<float>(y) * 0.01f;
                const float z = 0.3f * std::sin(fx * 3.1f) * std::cos(fy * 2.3f);
                // The normal is (-dz/dx, -dz/dy, 1) of the surface above, scaled to unit length.
                // The factors follow from z: 0.3 * 3.1 = 0.93 and 0.3 * 2.3 = 0.69, so a change to
                // the wave must be carried over here.
                const TPoint3D n = TPoint3D(-0.93f * std::cos(fx * 3.1f) * std::cos(fy * 2.3f),
                                            0.69f * std::sin(fx * 3.1f) * std::sin(fy * 2.3f), 1.0f)
                                       .Normalize();
                s.positions.insert(s.positions.end(), {fx, fy, z});
                s.normals.insert(s.normals.end(), {n.X, n.Y, n.Z});
                s.texCoords.insert(s.texCoords.end(), {fx, fy});
            }
        // A corner uses the same index in all three streams, so corners at one grid point are
        // equal and can merge into one vertex.
        const auto corner = [](int point) {
            TVertexID id;
            id.Position = id.Normal = point;
            id.Textures.Count = 1;
            id.Textures.Indices[0] = point;
            return id;
        };
        s.triangles.reserve(static_cast<size_t>(2 * QuadsX * QuadsY));
        for (int y = 0; y < QuadsY; ++y)
            for (int x = 0; x < QuadsX; ++x) {
                // The quad's corners, with c and d one row further on. For x = 2, y = 1: a = 503,
                // b = 504, c = 1004, d = 1005.
                const int a = y * SideX + x, b = a + 1, c = a + SideX, d = c + 1;
                // The two triangles share the diagonal from b to c and are wound the same way.
                s.triangles.push_back({corner(a), corner(c), corner(b)});
                s.triangles.push_back({corner(b), corner(c), corner(d)});
            }
        return s;
    }();
    return source;
}

void BM_Assemble_ours(benchmark::State &state) {
    const Source &s = Data();
    for (auto _ : state) {
        // A fresh cache per iteration, so that no vertex merged earlier is found again.
        TVertexCache cache;
        cache.SetPositionSource(s.positions);
        cache.SetNormalSource(s.normals);
        cache.SetTextureSource(0, s.texCoords, true);
        // Each call returns the offset that the next one must be given.
        uint32_t offset = 0;
        for (const auto &triangle : s.triangles)
            offset =
                cache.AddTriangle(offset, triangle, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
        benchmark::DoNotOptimize(cache.Vertices().data());
        state.counters["vertices"] = static_cast<double>(cache.Vertices().size());
    }
}

// Eight floats leave no padding. This matters because meshoptimizer compares vertices byte by
// byte, and stray padding bytes could keep equal corners apart.
struct Corner {
    float position[3], normal[3], texCoord[2];
};

void BM_Assemble_meshoptimizer(benchmark::State &state) {
    const Source &s = Data();
    for (auto _ : state) {
        std::vector<Corner> corners;
        corners.reserve(s.triangles.size() * 3);
        for (const auto &triangle : s.triangles)
            for (const TVertexID &id : triangle) {
                // One index serves position and normal, which holds because Data sets both to the
                // same point.
                const auto p = static_cast<size_t>(id.Position),
                           t = static_cast<size_t>(id.Textures.Indices[0]);
                // The second texture coordinate is flipped: 0.25 is stored as 0.75.
                corners.push_back({{s.positions[p * 3], s.positions[p * 3 + 1], s.positions[p * 3 + 2]},
                                   {s.normals[p * 3], s.normals[p * 3 + 1], s.normals[p * 3 + 2]},
                                   {s.texCoords[t * 2], 1.0f - s.texCoords[t * 2 + 1]}});
            }
        std::vector<unsigned> remap(corners.size());
        // A null index buffer means the corners are unindexed, so the corner count is passed as
        // both index and vertex count. The result is the number of distinct vertices: here one per
        // grid point, 501,501.
        const size_t unique = meshopt_generateVertexRemap(remap.data(), nullptr, corners.size(),
                                                          corners.data(), corners.size(), sizeof(Corner));
        std::vector<Corner> vertices(unique);
        meshopt_remapVertexBuffer(vertices.data(), corners.data(), corners.size(), sizeof(Corner),
                                  remap.data());
        std::vector<unsigned> indices(corners.size());
        // Again without input indices: corner i simply gets remap[i].
        meshopt_remapIndexBuffer(indices.data(), nullptr, corners.size(), remap.data());
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(indices.data());
        // Both benchmarks report their vertex count, so a difference in merging shows beside the
        // times.
        state.counters["vertices"] = static_cast<double>(unique);
    }
}

} // namespace

// A fixed three iterations per run, in place of a count chosen by the library.
BENCHMARK(BM_Assemble_ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Assemble_meshoptimizer)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv) {
    Data();
    velmora::bench::Initialize(&argc, argv);
    velmora::bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Find("BM_Assemble_ours"), peer = reporter.Find("BM_Assemble_meshoptimizer");
    // Without both times, as when a filter leaves one out, no ratio is printed.
    if (ours > 0 && peer > 0)
        std::printf("\nour time / meshoptimizer's time: %.2f\n", ours / peer);
    benchmark::Shutdown();
    return 0;
}
