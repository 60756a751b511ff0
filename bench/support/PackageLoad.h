// Loading a saved asset package as the timed work of a benchmark, shared by the programs that measure
// packages of many assets.
#pragma once

#include "lib/assets/Velmora.AssetsManager.h"

#include <benchmark/benchmark.h>

#include <string>

namespace velmora::bench {

// Each iteration opens `file` in a manager of its own; a package whose `group` does not hold `count` assets
// afterwards marks the benchmark failed rather than timing a partial load.
// keepOpen: the package's KeepArchiveOpen for the load.
inline void LoadPackageEachIteration(benchmark::State &state, const std::string &file, const char *group,
                                     int count, bool keepOpen = true) {
    for (auto _ : state) {
        TVelmoraAssetsManager manager(nullptr);
        TVelmoraAssetsPackage *package = manager.AddEmptyPackage("bench");
        package->KeepArchiveOpen = keepOpen;
        package->LoadFromFile(file);
        if (package->GetGroup(group)->Count() != count)
            state.SkipWithError("the package did not load whole");
    }
}

} // namespace velmora::bench
