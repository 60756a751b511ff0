// Picking speed: build the octree of a 196,608-triangle subdivided cube against Embree's BVH build (both
// on one thread), then cast a million random rays through both (single rays), plus a sample by brute
// force; prints the ratios of the thread's CPU times.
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

constexpr int CubeCells = 128; // 6 * 128 * 128 * 2 = 196,608 triangles
constexpr size_t RayCount = 1000000;
constexpr size_t BruteForceSample = 200;

struct Shared {
    test::TMeshArrays mesh = test::SubdividedCube(CubeCells);
    test::TMeshBuffers buffers{mesh};
    std::vector<TRaycastData> rays = test::RandomRays(RayCount, 42);
    std::unique_ptr<TBVHGeometry> geometry;
    double buildSeconds = 0, octreeRate = 0, embreeRate = 0, bruteRate = 0, embreeBuildSeconds = 0;

    static Shared &Get() {
        static Shared s;
        return s;
    }
    TBVHGeometry &Accelerated() {
        if (!geometry) {
            geometry =
                std::make_unique<TBVHGeometry>(&buffers.Vertices, &buffers.Indices, TMatrix3D::Identity);
            AccelerateMeshGeometry(geometry.get());
        }
        return *geometry;
    }
};

void BM_OctreeBuild(benchmark::State &state) {
    Shared &s = Shared::Get();
    for (auto _ : state) {
        const double start = velmora::bench::ThreadCpuSeconds();
        TBVHGeometry g(&s.buffers.Vertices, &s.buffers.Indices, TMatrix3D::Identity);
        AccelerateMeshGeometry(&g);
        s.buildSeconds = (velmora::bench::ThreadCpuSeconds() - start);
        benchmark::DoNotOptimize(g.Accelerator.get());
    }
    state.counters["triangles"] = double(s.mesh.Indices.size() / 3);
}

void BM_OctreeRays(benchmark::State &state) {
    Shared &s = Shared::Get();
    TBVHGeometry &g = s.Accelerated();
    size_t hits = 0;
    for (auto _ : state) {
        const double start = velmora::bench::ThreadCpuSeconds();
        TRaycastResult res;
        for (const TRaycastData &ray : s.rays)
            hits += g.Raycast(ray, res);
        s.octreeRate =
            s.rays.size() / (velmora::bench::ThreadCpuSeconds() - start);
    }
    state.counters["rays/s"] = s.octreeRate;
    state.counters["hits"] = double(hits / state.iterations());
}

void BM_BruteForceRays(benchmark::State &state) {
    Shared &s = Shared::Get();
    TBVHGeometry &g = s.Accelerated();
    size_t hits = 0;
    for (auto _ : state) {
        const double start = velmora::bench::ThreadCpuSeconds();
        TRaycastResult res;
        for (size_t i = 0; i < BruteForceSample; ++i)
            hits += test::BruteForceRaycast(g.Triangles, s.rays[i], res);
        s.bruteRate = BruteForceSample /
                      (velmora::bench::ThreadCpuSeconds() - start);
    }
    state.counters["rays/s"] = s.bruteRate;
    state.counters["sampled rays"] = double(BruteForceSample);
}


void BM_EmbreeBuild(benchmark::State &state) {
    Shared &s = Shared::Get();
    for (auto _ : state) {
        const double start = velmora::bench::ThreadCpuSeconds();
        velmora::bench::EmbreeScene embree(s.mesh.Vertices, s.mesh.Indices);
        s.embreeBuildSeconds =
            (velmora::bench::ThreadCpuSeconds() - start);
        benchmark::DoNotOptimize(embree.scene);
    }
}

void BM_EmbreeRays(benchmark::State &state) {
    Shared &s = Shared::Get();
    velmora::bench::EmbreeScene embree(s.mesh.Vertices, s.mesh.Indices);
    size_t hits = 0;
    for (auto _ : state) {
        const double start = velmora::bench::ThreadCpuSeconds();
        hits += velmora::bench::CastEmbreeRays(embree.scene, s.rays);
        s.embreeRate =
            s.rays.size() / (velmora::bench::ThreadCpuSeconds() - start);
    }
    state.counters["rays/s"] = s.embreeRate;
    state.counters["hits"] = double(hits / state.iterations());
}

BENCHMARK(BM_OctreeBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OctreeRays)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BruteForceRays)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EmbreeBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EmbreeRays)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Shared &s = Shared::Get();
    std::printf("\nPicking on %zu triangles, %zu random rays\n", s.mesh.Indices.size() / 3, s.rays.size());
    std::printf("  octree build        %9.1f ms   Embree scene build %.1f ms, both on one thread: octree / "
                "Embree = %.1fx\n",
                s.buildSeconds * 1e3, s.embreeBuildSeconds * 1e3,
                s.embreeBuildSeconds > 0 ? s.buildSeconds / s.embreeBuildSeconds : 0.0);
    std::printf("  octree              %12.0f rays/s\n", s.octreeRate);
    std::printf("  brute force sample  %12.0f rays/s   octree / brute force = %.0fx\n", s.bruteRate,
                s.bruteRate > 0 ? s.octreeRate / s.bruteRate : 0.0);
    std::printf("  Embree single rays  %12.0f rays/s   Embree / octree = %.1fx (goal: within 10x)\n",
                s.embreeRate, s.octreeRate > 0 ? s.embreeRate / s.octreeRate : 0.0);
    return 0;
}
