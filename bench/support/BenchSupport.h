// What the benchmark programs share: a console reporter that also keeps each benchmark's CPU time per
// iteration for the ratios a program prints at its end, unique temporary names, and the framework's GL
// context made current.
#pragma once

#include "CpuTime.h"
#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.Module.h"
#include "platform/fmx/core/Log.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace velmora::bench {

// Times are CPU time per iteration, the median of a benchmark's repetitions (--benchmark_repetitions=N):
// on a machine that other work loads, wall time moves with the load and one run with its neighbours.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                std::vector<double> &all = Runs[run.benchmark_name()];
                // A benchmark that times itself (manual time) reports the CPU time it measured that way.
                all.push_back(run.run_name.time_type == "manual_time" ? run.GetAdjustedRealTime()
                                                                       : run.GetAdjustedCPUTime());
                Times[run.benchmark_name()] = Median(all);
            }
        ConsoleReporter::ReportRuns(runs);
    }
    // The time of the first benchmark whose name starts with the prefix; 0 when none ran.
    double Find(const std::string &prefix) const {
        for (const auto &[name, time] : Times)
            if (name.rfind(prefix, 0) == 0)
                return time;
        return 0.0;
    }
    // Ours over the peer's, by the first benchmarks whose names start with the prefixes; 0 when either
    // did not run.
    double Ratio(const std::string &ours, const std::string &peer) const {
        const double a = Find(ours), b = Find(peer);
        return a > 0 && b > 0 ? a / b : 0.0;
    }
    static double Median(std::vector<double> values) {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
    std::map<std::string, double> Times;
    std::map<std::string, std::vector<double>> Runs;
};

// A unique path in the temporary folder for this process: two benchmark programs (or two runs of one) at
// once never share a file.
inline std::string TempName(const std::string &stem, const std::string &extension) {
    return (std::filesystem::temp_directory_path() /
            (stem + "-" + std::to_string(::getpid()) + extension))
        .string();
}

// Sets up the framework's shared GL context and makes it current; false, with the reason on stderr, when
// there is none. The driver's extension list and the framework's start-up lines go nowhere.
inline bool StartFrameworkGL(const char *program) {
    fmx::Log::SetSink([](const std::string &) {});
    try {
        InitializeContextModule();
        if (!TContextOpenGLWindowsClass::Instance().Valid())
            throw std::runtime_error("the shared GL context could not be set up");
        TCustomContextWindows *shared = TCustomContextWindows::SharedContext();
        if (!shared)
            throw std::runtime_error("the shared GL context is gone");
        shared->SetCurrentContext();
        return true;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: no OpenGL context: %s\n", program, e.what());
        FinalizeContextModule();
        return false;
    }
}

} // namespace velmora::bench
