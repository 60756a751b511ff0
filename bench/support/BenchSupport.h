// What the benchmark programs share: a console reporter that also keeps each benchmark's time per
// iteration for the ratios a program prints at its end, and the framework's GL context made current.
#pragma once

#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.Module.h"
#include "platform/fmx/core/Log.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::bench {

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &run : runs)
            if (run.run_type == Run::RT_Iteration)
                Times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // The time of the first benchmark whose name starts with the prefix; 0 when none ran.
    double Find(const std::string &prefix) const {
        for (const auto &[name, time] : Times)
            if (name.rfind(prefix, 0) == 0)
                return time;
        return 0.0;
    }
    std::map<std::string, double> Times;
};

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
