// Picking speed: build the octree of a 196,608-triangle subdivided cube against Embree's BVH build (both
// on one thread), then cast a million random rays through both (single rays), plus a sample by brute
// force; prints the ratios of the medians of the thread's CPU times over the repetitions.
#include "../support/BenchSupport.h"
#include "../support/EmbreeRays.h"
#include "lib/utils/Velmora.Utils.Geometry.Octree.h"

#include "../support/CpuTime.h"
#include "TestMeshes.h"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cstdio>
#include <memory>

using namespace velmora;

namespace {

// The triangle count grows with the square of this: 64 would give 6 * 64 * 64 * 2 = 49,152
// triangles.
constexpr int CubeCells = 128; // 6 * 128 * 128 * 2 = 196,608 triangles
constexpr size_t RayCount = 1000000;
// Must not exceed RayCount, because BM_BruteForceRays indexes the shared rays up to this number
// without a check.
constexpr size_t BruteForceSample = 200;

// Input that the benchmarks share, so both sides work on the same mesh and rays. Member order
// matters: buffers is initialised from mesh, and geometry, which is given pointers into buffers,
// is declared last and so destroyed first.
struct Shared {
    test::TMeshArrays mesh = test::SubdividedCube(CubeCells);
    test::TMeshBuffers buffers{mesh};
    std::vector<TRaycastData> rays = test::RandomRays(RayCount, 42);
    std::unique_ptr<TBVHGeometry> geometry;

    static Shared &Get() {
        // Built on the first call and kept until the program ends. The benchmarks call Get() ahead
        // of their timed sections, so this setup stays out of the figures.
        static Shared s;
        return s;
    }
    // Builds the octree on first use, so a filtered run that needs no ray casts through it skips
    // the cost. Call it before starting a timer, or the first pass would include the build.
    TBVHGeometry &Accelerated() {
        if (!geometry) {
            geometry =
                std::make_unique<TBVHGeometry>(&buffers.Vertices, &buffers.Indices, TMatrix3D::Identity);
            AccelerateMeshGeometry(geometry.get());
        }
        return *geometry;
    }
};

// Each pass is timed by the thread's CPU time; the figures printed are the medians of the repetitions.
void BM_OctreeBuild(benchmark::State &state) {
    Shared &s = Shared::Get();
    for (auto _ : state) {
        // The measured span covers both the constructor and the acceleration step; g is destroyed
        // after the time is recorded, so teardown is not counted.
        const double start = velmora::bench::ThreadCpuSeconds();
        TBVHGeometry g(&s.buffers.Vertices, &s.buffers.Indices, TMatrix3D::Identity);
        AccelerateMeshGeometry(&g);
        state.SetIterationTime(velmora::bench::ThreadCpuSeconds() - start);
        benchmark::DoNotOptimize(g.Accelerator.get());
    }
    state.counters["triangles"] = double(s.mesh.Indices.size() / 3);
}

void BM_OctreeRays(benchmark::State &state) {
    Shared &s = Shared::Get();
    TBVHGeometry &g = s.Accelerated();
    size_t hits = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter shows the hits of one pass over the rays.
        hits = 0;
        const double start = velmora::bench::ThreadCpuSeconds();
        TRaycastResult res;
        for (const TRaycastData &ray : s.rays)
            hits += g.Raycast(ray, res);
        state.SetIterationTime(velmora::bench::ThreadCpuSeconds() - start);
    }
    state.counters["hits"] = double(hits);
}

void BM_BruteForceRays(benchmark::State &state) {
    Shared &s = Shared::Get();
    // Only the triangle list is used here, yet running this benchmark alone still builds the
    // octree, outside the timed part.
    TBVHGeometry &g = s.Accelerated();
    size_t hits = 0;
    for (auto _ : state) {
        const double start = velmora::bench::ThreadCpuSeconds();
        TRaycastResult res;
        for (size_t i = 0; i < BruteForceSample; ++i)
            hits += test::BruteForceRaycast(g.Triangles, s.rays[i], res);
        state.SetIterationTime(velmora::bench::ThreadCpuSeconds() - start);
    }
    state.counters["sampled rays"] = double(BruteForceSample);
    benchmark::DoNotOptimize(hits);
}

void BM_EmbreeBuild(benchmark::State &state) {
    Shared &s = Shared::Get();
    for (auto _ : state) {
        const double start = velmora::bench::ThreadCpuSeconds();
        // The constructor creates the device, copies the mesh and commits the scene, so all three
        // are timed; the release falls outside.
        velmora::bench::EmbreeScene embree(s.mesh.Vertices, s.mesh.Indices);
        state.SetIterationTime(velmora::bench::ThreadCpuSeconds() - start);
        benchmark::DoNotOptimize(embree.scene);
    }
}

void BM_EmbreeRays(benchmark::State &state) {
    Shared &s = Shared::Get();
    // Built once before the loop, so only the casting is timed.
    velmora::bench::EmbreeScene embree(s.mesh.Vertices, s.mesh.Indices);
    size_t hits = 0;
    for (auto _ : state) {
        const double start = velmora::bench::ThreadCpuSeconds();
        hits = velmora::bench::CastEmbreeRays(embree.scene, s.rays);
        state.SetIterationTime(velmora::bench::ThreadCpuSeconds() - start);
    }
    state.counters["hits"] = double(hits);
}

// UseManualTime makes the library report the values given to SetIterationTime, and TRatioReporter
// looks for that mode to pick the right figure. The millisecond unit has to agree with the
// conversion in main.
BENCHMARK(BM_OctreeBuild)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_OctreeRays)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_BruteForceRays)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_EmbreeBuild)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_EmbreeRays)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

} // namespace

int main(int argc, char **argv) {
    // Has to run before the benchmarks do: it also adds the default repetitions that the medians
    // are taken from.
    velmora::bench::Initialize(&argc, argv);
    velmora::bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const Shared &s = Shared::Get();
    // Medians in milliseconds, the unit the benchmarks report in.
    const double build = reporter.Find("BM_OctreeBuild"), embreeBuild = reporter.Find("BM_EmbreeBuild");
    // Find matches by prefix because the library appends settings such as the iteration count to
    // the registered names. A benchmark that was filtered out gives 0.
    const double octree = reporter.Find("BM_OctreeRays"), brute = reporter.Find("BM_BruteForceRays"),
                 embree = reporter.Find("BM_EmbreeRays");
    // Rays per second from milliseconds: 1,000,000 rays in 500 ms give 1,000,000 / 0.5 =
    // 2,000,000. A time of 0 gives 0 instead of dividing by it.
    auto rate = [](double rays, double ms) { return ms > 0 ? rays / (ms * 1e-3) : 0.0; };
    const double octreeRate = rate(double(s.rays.size()), octree), bruteRate = rate(double(BruteForceSample), brute),
                 embreeRate = rate(double(s.rays.size()), embree);
    std::printf("\nPicking on %zu triangles, %zu random rays, one thread (CPU time, median of the repetitions)\n",
                s.mesh.Indices.size() / 3, s.rays.size());
    // A ratio of times, so above 1 means the octree builds more slowly: 30 ms against 20 ms prints
    // 1.50x.
    std::printf("  octree build        %9.1f ms   Embree scene build %.1f ms: octree / Embree = %.2fx\n", build,
                embreeBuild, reporter.Ratio("BM_OctreeBuild", "BM_EmbreeBuild"));
    std::printf("  octree              %12.0f rays/s\n", octreeRate);
    // Compares rates, not times, because the two passes cast different numbers of rays; here a
    // larger figure favours the octree.
    std::printf("  brute force sample  %12.0f rays/s   octree / brute force = %.0fx faster\n", bruteRate,
                bruteRate > 0 ? octreeRate / bruteRate : 0.0);
    // Both sides cast the same rays, so the ratio of their times is also the ratio per ray; above
    // 1 the octree is slower.
    std::printf("  Embree single rays  %12.0f rays/s   octree / Embree = %.2fx (goal: within 10x)\n", embreeRate,
                reporter.Ratio("BM_OctreeRays", "BM_EmbreeRays"));
    return 0;
}
