// Block codecs (BC1, BC3) against libsquish and stb_dxt, 4096 -> 1024 resampling against stb_image_resize,
// over one 4096 x 4096 image, and Targa reading against stb_image, all on one thread; prints the ratio of CPU
// times, ours to the peer's (below 1: ours is faster). Every encoder's blocks are decoded by one decoder
// (libsquish's) and compared with the source: the RMSE beside each encoding time says what the time buys.
#include "../support/BenchSupport.h"
#include "lib/formats/Velmora.Imaging.Formats.h"
#include "lib/formats/Velmora.Imaging.TGA.h"
#include "lib/formats/Velmora.Imaging.h"

#include <benchmark/benchmark.h>
#include <squish.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
#define STB_DXT_IMPLEMENTATION
#include <stb_dxt.h>
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace velmora;

namespace {

constexpr int kSize = 4096;

// A smooth image with noise and an alpha ramp, in BGRA (ours) and RGBA (the peers') byte order.
const std::vector<uint8_t> &Bgra() {
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> px(static_cast<size_t>(kSize) * kSize * 4);
        uint32_t seed = 1;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                seed = seed * 1664525u + 1013904223u;
                uint8_t *p = &px[(static_cast<size_t>(y) * kSize + x) * 4];
                p[0] = static_cast<uint8_t>(x / 16 + (seed >> 29));
                p[1] = static_cast<uint8_t>(y / 16 + (seed >> 28 & 3));
                p[2] = static_cast<uint8_t>((x + y) / 32);
                p[3] = static_cast<uint8_t>(x / 16);
            }
        return px;
    }();
    return pixels;
}

const std::vector<uint8_t> &Rgba() {
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> px = Bgra();
        for (size_t i = 0; i < px.size(); i += 4)
            std::swap(px[i], px[i + 2]);
        return px;
    }();
    return pixels;
}

size_t BlockBytes(int flag) {
    return static_cast<size_t>(kSize / 4) * (kSize / 4) * (flag == squish::kDxt1 ? 8 : 16);
}

void SquishDecompressImage(uint8_t *rgba, const uint8_t *blocks, int flags);

// Root mean square error of the blocks, decoded by libsquish, against the RGBA source: over R, G, B and A
// for BC3; for BC1 over R, G and B of the texels that are opaque in the source (alpha of 128 and above),
// since BC1 keeps only one bit of alpha and encoders choose differently what to do with the rest.
double Rmse(const std::vector<uint8_t> &blocks, int flag) {
    std::vector<uint8_t> decoded(Rgba().size());
    SquishDecompressImage(decoded.data(), blocks.data(), flag);
    const std::vector<uint8_t> &src = Rgba();
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < src.size(); i += 4) {
        if (flag == squish::kDxt1 && src[i + 3] < 128)
            continue;
        for (size_t c = 0; c < (flag == squish::kDxt1 ? 3u : 4u); ++c, ++count) {
            const double d = double(decoded[i + c]) - double(src[i + c]);
            sum += d * d;
        }
    }
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

void OursEncode(benchmark::State &state, int flag) {
    std::vector<uint8_t> blocks(BlockBytes(flag));
    for (auto _ : state) {
        (flag == squish::kDxt1 ? EncodeDXT1 : EncodeDXT5)(Bgra().data(), blocks.data(), kSize, kSize);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.counters["RMSE"] = Rmse(blocks, flag);
}

// stb_dxt in its normal mode, one block at a time as its interface offers.
void StbDxtEncode(benchmark::State &state, int flag) {
    std::vector<uint8_t> blocks(BlockBytes(flag));
    const size_t blockBytes = flag == squish::kDxt1 ? 8 : 16;
    for (auto _ : state) {
        uint8_t texels[64];
        uint8_t *out = blocks.data();
        for (int by = 0; by < kSize; by += 4)
            for (int bx = 0; bx < kSize; bx += 4, out += blockBytes) {
                for (int y = 0; y < 4; ++y)
                    std::memcpy(texels + y * 16,
                                Rgba().data() + (static_cast<size_t>(by + y) * kSize + bx) * 4, 16);
                stb_compress_dxt_block(out, texels, flag == squish::kDxt1 ? 0 : 1, STB_DXT_NORMAL);
            }
        benchmark::DoNotOptimize(blocks.data());
    }
    state.counters["RMSE"] = Rmse(blocks, flag);
}

// libsquish's image loops run on several threads; the peer here is its block codec driven on one thread, as
// ours runs, gathering and scattering 4 x 4 blocks as its own image loops do.
void SquishCompressImage(const uint8_t *rgba, uint8_t *blocks, int flags) {
    const size_t blockBytes = (flags & squish::kDxt1) ? 8 : 16;
    uint8_t texels[64];
    for (int by = 0; by < kSize; by += 4)
        for (int bx = 0; bx < kSize; bx += 4, blocks += blockBytes) {
            for (int y = 0; y < 4; ++y)
                std::memcpy(texels + y * 16, rgba + (static_cast<size_t>(by + y) * kSize + bx) * 4, 16);
            squish::Compress(texels, blocks, flags);
        }
}

void SquishDecompressImage(uint8_t *rgba, const uint8_t *blocks, int flags) {
    const size_t blockBytes = (flags & squish::kDxt1) ? 8 : 16;
    uint8_t texels[64];
    for (int by = 0; by < kSize; by += 4)
        for (int bx = 0; bx < kSize; bx += 4, blocks += blockBytes) {
            squish::Decompress(texels, blocks, flags);
            for (int y = 0; y < 4; ++y)
                std::memcpy(rgba + (static_cast<size_t>(by + y) * kSize + bx) * 4, texels + y * 16, 16);
        }
}

void SquishEncode(benchmark::State &state, int flag) {
    std::vector<uint8_t> blocks(BlockBytes(flag));
    for (auto _ : state) {
        // Range fit: libsquish's fastest encoder, the closest in kind to ours.
        SquishCompressImage(Rgba().data(), blocks.data(), flag | squish::kColourRangeFit);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.counters["RMSE"] = Rmse(blocks, flag);
}

const std::vector<uint8_t> &Encoded(int flag) {
    static std::map<int, std::vector<uint8_t>> cache;
    auto &blocks = cache[flag];
    if (blocks.empty()) {
        blocks.resize(BlockBytes(flag));
        SquishCompressImage(Rgba().data(), blocks.data(), flag | squish::kColourRangeFit);
    }
    return blocks;
}

void OursDecode(benchmark::State &state, int flag) {
    std::vector<uint8_t> out(Bgra().size());
    const auto &blocks = Encoded(flag);
    for (auto _ : state) {
        (flag == squish::kDxt1 ? DecodeDXT1 : DecodeDXT5)(blocks.data(), out.data(), kSize, kSize);
        benchmark::DoNotOptimize(out.data());
    }
}

void SquishDecode(benchmark::State &state, int flag) {
    std::vector<uint8_t> out(Bgra().size());
    const auto &blocks = Encoded(flag);
    for (auto _ : state) {
        SquishDecompressImage(out.data(), blocks.data(), flag);
        benchmark::DoNotOptimize(out.data());
    }
}

void OursResample(benchmark::State &state) {
    TScopedImage src, dst;
    NewImage(kSize, kSize, ifA8R8G8B8, src.Image);
    std::memcpy(src.Image.Bits, Bgra().data(), Bgra().size());
    NewImage(kSize / 4, kSize / 4, ifA8R8G8B8, dst.Image);
    for (auto _ : state) {
        StretchResample(src.Image, 0, 0, kSize, kSize, dst.Image, 0, 0, kSize / 4, kSize / 4, sfCatmullRom);
        benchmark::DoNotOptimize(dst.Image.Bits);
    }
}

void StbResample(benchmark::State &state) {
    std::vector<uint8_t> out(static_cast<size_t>(kSize / 4) * (kSize / 4) * 4);
    for (auto _ : state) {
        stbir_resize_uint8_generic(Rgba().data(), kSize, kSize, 0, out.data(), kSize / 4, kSize / 4, 0, 4,
                                   STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
                                   STBIR_COLORSPACE_LINEAR, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
}

// A 2048 x 2048 Targa file written by our writer, 32 bits with alpha, plain or run-length encoded (a third
// of each row a run, the rest literal).
const std::vector<uint8_t> &TargaFile(bool Rle) {
    static std::map<bool, std::vector<uint8_t>> cache;
    auto &file = cache[Rle];
    if (file.empty()) {
        constexpr int size = 2048;
        TDynImageDataArray images(1);
        NewImage(size, size, ifA8R8G8B8, images[0]);
        auto *bits = static_cast<uint8_t *>(images[0].Bits);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                std::memcpy(bits + (static_cast<size_t>(y) * size + x) * 4,
                            &Bgra()[(static_cast<size_t>(y) * kSize + (x < size / 3 ? 0 : x)) * 4], 4);
        TTargaFileFormat tga;
        tga.FUseRLE = Rle ? 1 : 0;
        file.resize(static_cast<size_t>(size) * size * 5 + 1024);
        int32_t written = static_cast<int32_t>(file.size());
        tga.SaveToMemory(file.data(), written, images);
        file.resize(static_cast<size_t>(written));
        FreeImagesInArray(images);
    }
    return file;
}

void OursTarga(benchmark::State &state, bool Rle) {
    TTargaFileFormat tga;
    const std::vector<uint8_t> &file = TargaFile(Rle);
    for (auto _ : state) {
        TDynImageDataArray images;
        tga.LoadFromMemory(file.data(), static_cast<int32_t>(file.size()), images);
        benchmark::DoNotOptimize(images.data());
        FreeImagesInArray(images);
    }
}

void StbTarga(benchmark::State &state, bool Rle) {
    const std::vector<uint8_t> &file = TargaFile(Rle);
    for (auto _ : state) {
        int w = 0, h = 0, comp = 0;
        stbi_uc *pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &comp, 0);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

// Keeps each run's CPU time per iteration (the median of the repetitions) for the ratios printed at the end,
// and the encoders' errors.
class RatioReporter : public velmora::bench::TRatioReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (const auto rmse = run.counters.find("RMSE");
                run.run_type == Run::RT_Iteration && rmse != run.counters.end())
                Errors[run.benchmark_name()] = rmse->second.value;
        TRatioReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Errors;
};

} // namespace

BENCHMARK_CAPTURE(OursDecode, BC1, squish::kDxt1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SquishDecode, BC1, squish::kDxt1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursDecode, BC3, squish::kDxt5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SquishDecode, BC3, squish::kDxt5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursEncode, BC1, squish::kDxt1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SquishEncode, BC1, squish::kDxt1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StbDxtEncode, BC1, squish::kDxt1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursEncode, BC3, squish::kDxt5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SquishEncode, BC3, squish::kDxt5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StbDxtEncode, BC3, squish::kDxt5)->Unit(benchmark::kMillisecond);
BENCHMARK(OursResample)->Unit(benchmark::kMillisecond);
BENCHMARK(StbResample)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursTarga, Plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StbTarga, Plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursTarga, RLE, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StbTarga, RLE, true)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    velmora::bench::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::pair<const char *, const char *> pairs[] = {
        {"OursDecode/BC1", "SquishDecode/BC1"}, {"OursDecode/BC3", "SquishDecode/BC3"},
        {"OursEncode/BC1", "SquishEncode/BC1"}, {"OursEncode/BC1", "StbDxtEncode/BC1"},
        {"OursEncode/BC3", "SquishEncode/BC3"}, {"OursEncode/BC3", "StbDxtEncode/BC3"},
        {"OursResample", "StbResample"},        {"OursTarga/Plain", "StbTarga/Plain"},
        {"OursTarga/RLE", "StbTarga/RLE"}};
    std::printf(
        "\nTime of ours / time of the peer (target: decode <= 1.0, resample <= 2.0); for encoders also\n"
        "the error of each (RMSE of the decoded blocks against the source, lower is better):\n");
    for (auto [ours, peer] : pairs) {
        if (!reporter.Times.count(ours) || !reporter.Times.count(peer))
            continue;
        std::printf("  %-16s / %-18s %.2f", ours, peer, reporter.Times[ours] / reporter.Times[peer]);
        if (reporter.Errors.count(ours) && reporter.Errors.count(peer))
            std::printf("   RMSE %.2f (ours) vs %.2f", reporter.Errors[ours], reporter.Errors[peer]);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
