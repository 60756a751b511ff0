// CPU seconds the calling thread has used: what a benchmark that times its own part (single-threaded)
// compares, unmoved by other programs on the machine.
#pragma once

#include <ctime>

namespace velmora::bench {

inline double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

} // namespace velmora::bench
