// What the benchmark programs share: a console reporter that also keeps each benchmark's CPU time per
// iteration for the ratios a program prints at its end, unique temporary names, and the framework's GL
// context made current.
#pragma once

#include "CpuTime.h"
#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.Module.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/HeapSettings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::bench {

// Times are CPU time per iteration, the median of a benchmark's repetitions (--benchmark_repetitions=N):
// on a machine that other work loads, wall time moves with the load and one run with its neighbours.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &run : runs) {
            if (run.error_occurred)
                continue;
            // A benchmark that times itself (manual time) reports the CPU time it measured that way.
            const double time = run.run_name.time_type == "manual_time" ? run.GetAdjustedRealTime()
                                                                          : run.GetAdjustedCPUTime();
            if (run.run_type == Run::RT_Iteration) {
                std::vector<double> &all = Runs[run.benchmark_name()];
                all.push_back(time);
                Times[run.benchmark_name()] = Median(all);
            } else if (run.aggregate_name == "median" && !Runs.count(run.run_name.str())) {
                // Aggregates only (--benchmark_report_aggregates_only): the library's own median of the
                // repetitions stands in for the runs this reporter never saw.
                Times[run.run_name.str()] = time;
            }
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

// Every ratio a program prints is a median of repetitions: unless the command line says how many
// (--benchmark_repetitions=N), each benchmark runs this many times. A benchmark's own Repetitions() would
// override the command line, so none sets one.
constexpr int DefaultRepetitions = 5;

// The repetitions flag this program runs with, the command line's or the default one.
inline std::string &RepetitionsFlag() {
    static std::string flag = "--benchmark_repetitions=" + std::to_string(DefaultRepetitions);
    return flag;
}

// benchmark::Initialize with the default repetitions added where the command line names none.
inline void Initialize(int *argc, char **argv) {
    static std::vector<char *> args;
    args.assign(argv, argv + *argc);
    bool named = false;
    for (int i = 1; i < *argc; ++i)
        if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0) {
            named = true;
            RepetitionsFlag() = argv[i];
        }
    if (!named)
        args.insert(args.begin() + (*argc > 0 ? 1 : 0), RepetitionsFlag().data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    // The library takes out every flag it knows, the added one too: what is left fits the caller's array.
    for (int i = 0; i < count; ++i)
        argv[i] = args[static_cast<size_t>(i)];
    argv[count] = nullptr;
    *argc = count;
}

// Runs this program again, in a process of its own, under VELMORA_BENCH_HEAP=`heap` (the heap's settings
// hold for a whole process) with the benchmark filter `filter` and `repetitions` (this run's own when
// empty), and prints the lines of its output that `keep` takes. False, with the reason on the standard
// error, when that run did not end well or printed no line `keep` took.
template <class Keep>
bool RunAgainUnderHeap(const char *heap, const std::string &filter, Keep keep, const std::string &repetitions = "") {
    std::fflush(stdout);
    const auto quote = [](const std::string &text) {
        std::string quoted = "'";
        for (const char c : text)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    };
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = std::string("VELMORA_BENCH_HEAP=") + quote(heap) + " " + quote(self) +
                                " --benchmark_filter=" + quote(filter) + " " +
                                quote(repetitions.empty() ? RepetitionsFlag() : repetitions) + " 2>&1";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        std::fprintf(stderr, "the run under the %s heap could not start\n", heap);
        return false;
    }
    std::string output, line;
    bool kept = false;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        output += static_cast<char>(c);
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (keep(line)) {
            std::printf("%s\n", line.c_str());
            kept = true;
        }
        line.clear();
    }
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !kept) {
        std::fprintf(stderr, "the run under the %s heap failed (status %d):\n%s", heap, status, output.c_str());
        return false;
    }
    return true;
}

// Sets the heap this process runs under from VELMORA_BENCH_HEAP and returns its value: "default", the C
// library's heap as it comes; "designer", the designer's own settings (the very function it calls first);
// empty, freed memory kept in the process, so that a growth measures the code, not the kernel zeroing fresh
// pages for whichever loads the allocator's thresholds happen to hand back to the system.
inline std::string SetBenchHeap() {
    const char *mode = std::getenv("VELMORA_BENCH_HEAP");
    const std::string heap = mode ? mode : "";
    if (heap == "designer")
        sys::KeepLargeBlocksInOneHeap();
    if (heap.empty() && (mallopt(M_MMAP_MAX, 0) != 1 || mallopt(M_TRIM_THRESHOLD, 1 << 30) != 1))
        std::fprintf(stderr, "warning: the allocator kept its own thresholds; the growth may vary\n");
    return heap;
}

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
