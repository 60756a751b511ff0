// The main of a materials benchmark: the shared GL context is made current, the registered benchmarks run,
// and the context modules shut down; a failure is printed under the program's name and gives 1.
#pragma once

#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.Module.h"
#include "platform/fmx/core/Log.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

namespace velmora::bench {

inline int RunOnSharedContext(const char *program, int argc, char **argv) {
    // The driver's extension list and the framework's start-up lines go to the debug log; not here.
    fmx::Log::SetSink([](const std::string &) {});
    int rc = 0;
    try {
        InitializeContextModule();
        if (!TContextOpenGLWindowsClass::Instance().Valid())
            throw std::runtime_error("the shared GL context could not be set up");
        TCustomContextWindows *shared = TCustomContextWindows::SharedContext();
        if (!shared)
            throw std::runtime_error("the shared GL context is gone");
        shared->SetCurrentContext();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        rc = 1;
    }
    FinalizeContextModule();
    return rc;
}

} // namespace velmora::bench
