// The Gaussian blur filter on a 1024x1024 image: its two GPU passes on the offscreen GL context (llvmpipe
// here), read back into a bitmap, against the same two-pass blur written as a plain CPU loop over the
// 8-bit pixels (19 taps per axis, edge-clamped, 8-bit between the passes). Prints the ratio of the times.
#include "../support/BenchSupport.h"
#include "lib/rendering/Velmora.Filter.Custom.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kSize = 1024;
constexpr float kWeights[19] = {0.03887254f, 0.04317348f, 0.04736194f, 0.05131925f, 0.05492492f,
                                0.05806265f, 0.06062653f, 0.06252690f, 0.06369559f, 0.03887254f,
                                0.06369559f, 0.06252690f, 0.06062653f, 0.05806265f, 0.05492492f,
                                0.05131925f, 0.04736194f, 0.04317348f, 0.03887254f}; // taps -8..+10

std::unique_ptr<fmx::TBitmap> Picture() {
    auto b = std::make_unique<fmx::TBitmap>(kSize, kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            b->SetPixel(x, y,
                        0xFF000000u | static_cast<uint32_t>((x ^ y) & 0xFF) << 16 |
                            static_cast<uint32_t>(x & 0xFF) << 8 | static_cast<uint32_t>(y & 0xFF));
    return b;
}

// One pass along x (dx = 1) or y (dx = 0) over 32-bit pixels, every channel alike.
void BlurPass(const std::vector<uint8_t> &in, std::vector<uint8_t> &out, bool horizontal) {
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (int i = 0; i < 19; ++i) {
                const int k = i - 8;
                const int sx = horizontal ? std::clamp(x + k, 0, kSize - 1) : x;
                const int sy = horizontal ? y : std::clamp(y + k, 0, kSize - 1);
                const uint8_t *p = &in[(static_cast<size_t>(sy) * kSize + static_cast<size_t>(sx)) * 4];
                for (int c = 0; c < 4; ++c)
                    sum[c] += static_cast<float>(p[c]) * kWeights[i];
            }
            uint8_t *q = &out[(static_cast<size_t>(y) * kSize + static_cast<size_t>(x)) * 4];
            for (int c = 0; c < 4; ++c)
                q[c] = static_cast<uint8_t>(std::lround(std::clamp(sum[c], 0.0f, 255.0f)));
        }
}

void BM_GaussianBlurFilterGpu(benchmark::State &state) {
    velmora::TVelmoraGaussianBlurFilter blur;
    blur.SetInput(*Picture());
    blur.Apply(); // compiles the shaders and makes the targets outside the timing
    for (auto _ : state) {
        auto out = blur.Apply();
        benchmark::DoNotOptimize(out->Bits().data());
    }
}

void BM_GaussianBlurCpuLoop(benchmark::State &state) {
    const auto picture = Picture();
    std::vector<uint8_t> tmp(picture->Bits().size()), out(picture->Bits().size());
    for (auto _ : state) {
        BlurPass(picture->Bits(), tmp, true);
        BlurPass(tmp, out, false);
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(BM_GaussianBlurFilterGpu)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_GaussianBlurCpuLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    velmora::bench::Initialize(&argc, argv);
    if (!velmora::bench::StartFrameworkGL("bench_filters"))
        return 1;
    velmora::bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Both in milliseconds, the benchmarks' unit.
    const double gpu = reporter.Find("BM_GaussianBlurFilterGpu"),
                 cpu = reporter.Find("BM_GaussianBlurCpuLoop");
    if (gpu > 0 && cpu > 0)
        std::printf("\nGaussian blur of %dx%d: filter on the GL rasteriser %.1f ms, CPU loop %.1f ms; "
                    "GPU / CPU = %.2fx\n",
                    kSize, kSize, gpu, cpu, gpu / cpu);
    velmora::FinalizeContextModule();
    return 0;
}
