// Picking on a mesh definition: a UV sphere of 100,000 triangles, a million random rays aimed at it cast
// through the definition's octree (the full ray cast of the definition, caller's space included), through
// the octree alone, and by Embree on the same triangles (single rays, one thread). Each pass is timed by the
// thread's CPU time; prints the ratios of the medians of the repetitions.
#include "../support/BenchSupport.h"
#include "../support/EmbreeRays.h"
#include "lib/definitions/Velmora.DefTypes.h"
#include "lib/utils/Velmora.Utils.Geometry.Octree.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

namespace {

using namespace velmora;
using fmx::TPoint3D;

// The triangle count follows from two triangles for each of the 250 x 200 cells; the points number
// 251 x 201 = 50,451.
constexpr uint32_t Rings = 250, Segments = 200; // 2 * 250 * 200 = 100,000 triangles
constexpr size_t RayCount = 1000000;

struct TRay {
    TPoint3D Start, Dir;
};

// The one scene and set of rays that all three benchmarks use, so their times differ by the caster
// alone. The hit counts are left here by the passes for main to print, and stay zero for a
// benchmark that was not run.
struct Shared {
    TMeshDef mesh;
    std::vector<TPoint3D> points;
    std::vector<uint32_t> indices;
    std::vector<TRay> rays;
    size_t octreeHits = 0, embreeHits = 0;

    Shared() {
        // Both loops include their upper end. The last point of a ring repeats the position of the
        // first, so the index arithmetic below needs no wrap-around at the seam.
        for (uint32_t r = 0; r <= Rings; ++r)
            for (uint32_t s = 0; s <= Segments; ++s) {
                const double theta = std::numbers::pi * r / Rings, phi = 2 * std::numbers::pi * s / Segments;
                points.emplace_back(static_cast<float>(std::sin(theta) * std::cos(phi)),
                                    static_cast<float>(std::cos(theta)),
                                    static_cast<float>(std::sin(theta) * std::sin(phi)));
            }
        for (uint32_t r = 0; r < Rings; ++r)
            for (uint32_t s = 0; s < Segments; ++s) {
                // a is a point and b the one below it on the next ring, 201 further on. For r = 1,
                // s = 2: a = 203, b = 404, giving triangles 203, 404, 204 and 204, 404, 405. On
                // the first ring a and a + 1 both lie at the pole, so that cell's first triangle
                // has no area.
                const uint32_t a = r * (Segments + 1) + s, b = a + Segments + 1;
                for (uint32_t i : {a, b, a + 1, a + 1, b, b + 1})
                    indices.push_back(i);
            }
        fmx::TVertexBuffer vertices({fmx::TVertexFormat::Vertex}, static_cast<int>(points.size()));
        for (size_t i = 0; i < points.size(); ++i)
            vertices.SetVertices(static_cast<int>(i), points[i]);
        mesh.SetVertices(&vertices);
        mesh.AddIndices(indices, 0, static_cast<int>(indices.size()), 0);
        // Needs the vertices and indices in place, and has to come before the benchmarks: the bare
        // octree pass uses BVH() directly. Done here, it stays out of the times.
        mesh.AcquireBVH();

        // A fixed seed, so runs of the same build cast the same rays and can be compared.
        std::mt19937 random(110);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        rays.reserve(RayCount);
        for (size_t i = 0; i < RayCount; ++i) {
            // Starts lie on a sphere of radius 4, well outside the unit sphere. The aims fill a
            // cube of half-width 1.2, which reaches past the sphere, so some rays miss and the
            // misses are measured too.
            const TPoint3D start = TPoint3D(unit(random), unit(random), unit(random)).Normalize() * 4.0f;
            const TPoint3D aim = TPoint3D(unit(random), unit(random), unit(random)) * 1.2f;
            rays.push_back({start, (aim - start).Normalize()});
        }
    }

    // The first caller builds everything; the benchmarks call it ahead of their loops, so that is
    // not timed.
    static Shared &Get() {
        static Shared s;
        return s;
    }
};

void BM_DefinitionOctreeRays(benchmark::State &state) {
    Shared &s = Shared::Get();
    for (auto _ : state) {
        // Reset in each pass, so the printed count is that of one pass however many repetitions
        // are run.
        s.octreeHits = 0;
        const double start = velmora::bench::ThreadCpuSeconds();
        TPoint3D point, normal;
        for (const TRay &ray : s.rays)
            s.octreeHits +=
                s.mesh.RayCastIntersect(ray.Start, ray.Dir, fmx::TMatrix3D::Identity, point, normal);
        // Reports the thread's CPU time as the time of the pass; it takes effect through
        // UseManualTime in the registrations below.
        state.SetIterationTime(velmora::bench::ThreadCpuSeconds() - start);
    }
    // The number is rays in one pass; the flag makes the library scale it by the passes and divide
    // by the time. A million rays in 0.5 s give 2,000,000 rays/s.
    state.counters["rays/s"] = benchmark::Counter(static_cast<double>(s.rays.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// The octree alone, without the definition's change of space: what the definition adds on top.
void BM_BareOctreeRays(benchmark::State &state) {
    Shared &s = Shared::Get();
    // Counted only so that the casts have a result in use; DoNotOptimize at the end keeps the
    // compiler from removing them.
    size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        const double start = velmora::bench::ThreadCpuSeconds();
        TRaycastData data;
        TRaycastResult result;
        for (const TRay &ray : s.rays) {
            // The reach of 1000 cuts nothing off: from a start at distance 4, the far side of the
            // unit sphere is at most 5 away.
            data.Set(ray.Start, ray.Dir, 1000.0f);
            hits += s.mesh.BVH()->Raycast(data, result);
        }
        state.SetIterationTime(velmora::bench::ThreadCpuSeconds() - start);
    }
    state.counters["rays/s"] = benchmark::Counter(static_cast<double>(s.rays.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
    benchmark::DoNotOptimize(hits);
}

void BM_EmbreeRays(benchmark::State &state) {
    Shared &s = Shared::Get();
    // Embree's scene is built from the same points and indices, before the loop, so its building
    // is left out just as the octree's is.
    const velmora::bench::EmbreeScene embree(s.points, s.indices);
    for (auto _ : state) {
        const double start = velmora::bench::ThreadCpuSeconds();
        s.embreeHits = velmora::bench::CastEmbreeRays(embree.scene, s.rays);
        state.SetIterationTime(velmora::bench::ThreadCpuSeconds() - start);
    }
    state.counters["rays/s"] = benchmark::Counter(static_cast<double>(s.rays.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// One pass over the million rays makes an iteration; the median is taken over repetitions.
BENCHMARK(BM_DefinitionOctreeRays)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_BareOctreeRays)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_EmbreeRays)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

} // namespace

int main(int argc, char **argv) {
    velmora::bench::Initialize(&argc, argv);
    velmora::bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // If a filter left out every benchmark, the scene is built here, and the counts print as zero.
    const Shared &s = Shared::Get();
    const double octree = reporter.Find("BM_DefinitionOctreeRays"), bare = reporter.Find("BM_BareOctreeRays"),
                 embree = reporter.Find("BM_EmbreeRays");
    // The times are in milliseconds, the unit the benchmarks report in.
    auto rate = [&](double ms) { return ms > 0 ? s.rays.size() / (ms * 1e-3) : 0.0; };
    // Three indices make a triangle, so this prints 100,000.
    std::printf("\nMesh definition picking on %zu triangles, %zu random rays, one thread (CPU time, median of "
                "the repetitions)\n",
                s.indices.size() / 3, s.rays.size());
    std::printf("  definition octree   %12.0f rays/s   %zu hits\n", rate(octree), s.octreeHits);
    std::printf("  octree alone        %12.0f rays/s   definition / octree alone = %.2fx (the change of space)\n",
                rate(bare), reporter.Ratio("BM_DefinitionOctreeRays", "BM_BareOctreeRays"));
    std::printf("  Embree single rays  %12.0f rays/s   %zu hits (two-sided)\n", rate(embree), s.embreeHits);
    std::printf("  definition octree / Embree = %.2fx (goal: at most 2x)\n",
                reporter.Ratio("BM_DefinitionOctreeRays", "BM_EmbreeRays"));
    return 0;
}
