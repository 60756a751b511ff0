// Saving, loading and clearing asset packages of 100 and 1,000 small data assets in a file, once with the
// archive reopened for every entry and once kept open through the whole operation. Prints how each cost
// grows from 100 to 1,000 assets: 10 is linear, 100 quadratic. Also building a package the ordinary way,
// each asset added from its file and the package saved, with 1,600 and 16,000 assets timed in turns within
// each repetition: every add looks for its name in the group first, so a look-up that grows with the group
// shows there. The other ways to change a package one asset at a time (adds from streams, each asset's data
// replaced from its file, sub-asset adds, a save reopening the archive per entry) are grown alike; every
// growth past 12x for 10x fails the run.
#include "../support/BenchSupport.h"
#include "../support/PackageLoad.h"
#include "../support/Paired.h"
#include "lib/assets/Velmora.AssetsManager.h"
#include "platform/sys/Files.h"
#include "platform/sys/Paths.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace velmora;

namespace {

std::string FileName(int count) {
    return velmora::bench::TempName("velmora-bench-assets-" + std::to_string(count), ".zip");
}

// A package of `count` text assets of 200 bytes each, tied to a new file that holds none of them yet.
TVelmoraAssetsPackage *Fill(TVelmoraAssetsManager &manager, int count, bool keepOpen) {
    sys::DeleteFile(FileName(count));
    TVelmoraAssetsPackage *package = manager.AddEmptyPackage("bench");
    package->KeepArchiveOpen = keepOpen;
    package->SetFilename(FileName(count));
    TVelmoraAssetsGroup *misc = package->GetGroup("MISC");
    const std::string text(200, 'a');
    for (int i = 0; i < count; ++i) {
        auto *asset = static_cast<TVelmoraStreamAsset *>(misc->AddEmptyAsset("note" + std::to_string(i) + ".txt"));
        asset->Stream().WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    }
    return package;
}

void Save(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        TVelmoraAssetsManager manager(nullptr);
        TVelmoraAssetsPackage *package = Fill(manager, count, state.range(1) != 0);
        state.ResumeTiming();
        package->SaveToFile(FileName(count));
    }
}

void Load(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    {
        TVelmoraAssetsManager manager(nullptr);
        TVelmoraAssetsPackage *package = Fill(manager, count, true);
        package->SaveToFile(FileName(count));
    }
    velmora::bench::LoadPackageEachIteration(state, FileName(count), "MISC", count, state.range(1) != 0);
}

void Clear(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        TVelmoraAssetsManager manager(nullptr);
        TVelmoraAssetsPackage *package = Fill(manager, count, true);
        package->SaveToFile(FileName(count));
        package->KeepArchiveOpen = state.range(1) != 0;
        state.ResumeTiming();
        package->Clear(true);
        state.PauseTiming();
        if (!package->GetArchive()->GetFileNames().empty())
            state.SkipWithError("entries left after clearing");
        state.ResumeTiming();
    }
}

constexpr int FewFiles = 1600;
constexpr int ManyFiles = 16000;

std::string SourceFolder() { return velmora::bench::TempName("velmora-bench-asset-files", ""); }

std::string SourceFile(int i) { return SourceFolder() + "/note" + std::to_string(i) + ".txt"; }

// The files the assets are added from, made once for both sizes.
void WriteSourceFiles() {
    sys::ForceDirectories(SourceFolder());
    const std::string text(200, 'a');
    for (int i = 0; i < ManyFiles; ++i) {
        std::FILE *file = std::fopen(SourceFile(i).c_str(), "wb");
        if (!file)
            continue;
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}

void RemoveSourceFiles() {
    for (int i = 0; i < ManyFiles; ++i)
        sys::DeleteFile(SourceFile(i));
    sys::RemoveDir(SourceFolder());
}

// A new package file holding `count` assets, each added from its file, then saved. Held open, the
// archive is opened once for all the adds (by hand, as a caller may), which leaves mostly the save's cost.
void AddAndSaveOnce(int count, bool heldOpen) {
    const std::string name = velmora::bench::TempName("velmora-bench-added-" + std::to_string(count), ".zip");
    sys::DeleteFile(name);
    {
        TVelmoraAssetsManager manager(nullptr);
        TVelmoraAssetsPackage *package = manager.AddEmptyPackage("bench");
        package->SetFilename(name);
        if (heldOpen)
            package->GetArchive()->Open(true);
        for (int i = 0; i < count; ++i)
            package->AddAssetFromFile(SourceFile(i));
        if (heldOpen)
            package->GetArchive()->Close();
        package->SaveToFile(name);
    }
    sys::DeleteFile(name);
}

// A new package file, `count` assets changed in it one at a time by `way` after `prepare` (untimed in
// effect: the same for both sizes, so only the growth counts), then flushed.
enum class TWay { StreamAdds, Replacements, SubAssetAdds, SaveReopening };

void ChangeOnce(int count, TWay way) {
    const std::string name = velmora::bench::TempName("velmora-bench-changed-" + std::to_string(count), ".zip");
    sys::DeleteFile(name);
    {
        TVelmoraAssetsManager manager(nullptr);
        TVelmoraAssetsPackage *package = manager.AddEmptyPackage("bench");
        package->SetFilename(name);
        const std::string text(200, 'b');
        switch (way) {
        case TWay::StreamAdds:
            for (int i = 0; i < count; ++i) {
                sys::TMemoryStream data;
                data.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
                data.SetPosition(0);
                package->GetAssetFromStream(package->GetGroupIndex("MISC"), "s" + std::to_string(i) + ".txt",
                                            &data);
            }
            break;
        case TWay::Replacements:
            for (int i = 0; i < count; ++i)
                package->AddAssetFromFile(SourceFile(i));
            for (TVelmoraAsset *asset : package->GetGroup("MISC")->AssetList())
                asset->ImportFromFile(SourceFolder() + "/" + asset->Filename.str());
            break;
        case TWay::SubAssetAdds: {
            TVelmoraAsset *model = package->GetGroup("MODEL")->AddEmptyAsset(std::string("m.v3d"));
            for (int i = 0; i < count; ++i)
                model->AddSubAssetFromFile(SourceFile(i));
            break;
        }
        case TWay::SaveReopening:
            for (int i = 0; i < count; ++i)
                static_cast<TVelmoraStreamAsset *>(
                    package->GetGroup("MISC")->AddEmptyAsset("e" + std::to_string(i) + ".txt"))
                    ->Stream()
                    .WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
            package->KeepArchiveOpen = false;
            package->SaveToFile(name);
            break;
        }
        package->Flush();
    }
    sys::DeleteFile(name);
}

std::vector<double> gAddGrowth;
std::vector<double> gHeldOpenGrowth;
// Per way of change, in TWay's order.
std::vector<double> gChangeGrowth[4];
const char *const ChangeNames[4] = {"adding from streams", "replacing each asset's data from its file",
                                    "adding sub-assets from files", "saving, the archive reopened per entry"};

template <TWay Way> void PairedChangeGrowth(benchmark::State &state) {
    velmora::bench::PairedRepetition(state, gChangeGrowth[static_cast<int>(Way)],
                                     [] { ChangeOnce(ManyFiles, Way); }, 1, [] { ChangeOnce(FewFiles, Way); }, 1);
}

void PairedAddAndSaveGrowth(benchmark::State &state) {
    velmora::bench::PairedRepetition(state, gAddGrowth, [] { AddAndSaveOnce(ManyFiles, false); }, 1,
                                     [] { AddAndSaveOnce(FewFiles, false); }, 1);
}

void PairedHeldOpenAddAndSaveGrowth(benchmark::State &state) {
    velmora::bench::PairedRepetition(state, gHeldOpenGrowth, [] { AddAndSaveOnce(ManyFiles, true); }, 1,
                                     [] { AddAndSaveOnce(FewFiles, true); }, 1);
}

void Sizes(benchmark::internal::Benchmark *b) {
    for (int open : {0, 1})
        for (int count : {100, 1000})
            b->Args({count, open});
    b->ArgNames({"assets", "keepOpen"})->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK(Save)->Apply(Sizes);
BENCHMARK(Load)->Apply(Sizes);
BENCHMARK(Clear)->Apply(Sizes);
BENCHMARK(PairedAddAndSaveGrowth)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PairedHeldOpenAddAndSaveGrowth)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PairedChangeGrowth<TWay::StreamAdds>)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PairedChangeGrowth<TWay::Replacements>)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PairedChangeGrowth<TWay::SubAssetAdds>)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PairedChangeGrowth<TWay::SaveReopening>)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    InitializeAssetsModule();
    velmora::bench::Initialize(&argc, argv);
    WriteSourceFiles();
    velmora::bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ngrowth of the CPU time from 100 to 1,000 assets (10 = linear, 100 = quadratic):\n");
    for (const char *op : {"Save", "Load", "Clear"})
        for (int open : {0, 1}) {
            const std::string prefix = std::string(op) + "/assets:";
            const double small = reporter.Find(prefix + "100/keepOpen:" + std::to_string(open));
            const double large = reporter.Find(prefix + "1000/keepOpen:" + std::to_string(open));
            std::printf("  %-5s %-24s %6.1f  (%.1f ms -> %.1f ms)\n", op,
                        open ? "archive kept open" : "reopened per entry", small > 0 ? large / small : 0.0, small,
                        large);
        }
    if (!gAddGrowth.empty())
        std::printf(
            "\nadding 16,000 assets from files and saving, over 1,600, timed in turns (median of %zu):\n"
            "  growth %.1fx for 10x through the ordinary API (goal <= 12x), range %.1f-%.1f\n",
            gAddGrowth.size(), velmora::bench::TRatioReporter::Median(gAddGrowth),
            *std::min_element(gAddGrowth.begin(), gAddGrowth.end()),
            *std::max_element(gAddGrowth.begin(), gAddGrowth.end()));
    if (!gHeldOpenGrowth.empty())
        std::printf("the same with the archive held open through the adds (median of %zu):\n"
                    "  growth %.1fx for 10x (goal <= 12x)\n",
                    gHeldOpenGrowth.size(), velmora::bench::TRatioReporter::Median(gHeldOpenGrowth));
    for (int way = 0; way < 4; ++way)
        if (!gChangeGrowth[way].empty())
            std::printf("%s, 16,000 assets over 1,600 (median of %zu):\n  growth %.1fx for 10x (goal <= 12x)\n",
                        ChangeNames[way], gChangeGrowth[way].size(),
                        velmora::bench::TRatioReporter::Median(gChangeGrowth[way]));
    RemoveSourceFiles();
    for (int count : {100, 1000})
        sys::DeleteFile(FileName(count));
    benchmark::Shutdown();
    // Adds that grow faster than the package fail the run, not only print a figure.
    const auto missed = [](const std::vector<double> &growth) {
        return !growth.empty() && velmora::bench::TRatioReporter::Median(growth) > 12.0;
    };
    if (missed(gAddGrowth) || missed(gHeldOpenGrowth)) {
        std::fprintf(stderr, "bench_assets: adding assets grows past the goal of 12x for 10x\n");
        return 1;
    }
    for (int way = 0; way < 4; ++way)
        if (missed(gChangeGrowth[way])) {
            std::fprintf(stderr, "bench_assets: %s grows past the goal of 12x for 10x\n", ChangeNames[way]);
            return 1;
        }
    return 0;
}
