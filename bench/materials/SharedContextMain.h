// The main of a materials benchmark: the framework's GL context made current, the registered benchmarks
// run (their CPU times kept), the program's ratios printed, then the context modules shut down; a failure is
// printed under the program's name and gives 1.
#pragma once

#include "../support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <functional>

namespace velmora::bench {

inline int RunOnSharedContext(const char *program, int argc, char **argv,
                              const std::function<void(const TRatioReporter &)> &report = {}) {
    if (!StartFrameworkGL(program))
        return 1;
    int rc = 0;
    try {
        Initialize(&argc, argv);
        TRatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        if (report)
            report(reporter);
        benchmark::Shutdown();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        rc = 1;
    }
    FinalizeContextModule();
    return rc;
}

} // namespace velmora::bench
