// How much memory a piece of work makes the process hold, read from the kernel's accounts of this process.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace velmora::test {

// The size of this process's address space in bytes: an allocation counts here whether or not it was touched.
inline int64_t AddressSpaceBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0;
    statm >> pages;
    return pages * static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
}

// How much more memory the process held at its peak while `run` ran, in MiB: the peak is reset first.
inline long PeakGrowthMiB(const std::function<void()> &run) {
    auto resident = [](const char *field) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(field, 0) == 0)
                return std::atol(line.c_str() + std::strlen(field));
        return 0L;
    };
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = resident("VmRSS:");
    run();
    return (resident("VmHWM:") - before) / 1024;
}

} // namespace velmora::test
