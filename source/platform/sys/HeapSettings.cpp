#include "platform/sys/HeapSettings.h"

#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <string>
#include <unistd.h>

namespace sys {

void KeepLargeBlocksInOneHeap() {
    constexpr int mmapThreshold = 32 << 20;
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    const auto userSet = [tunables](const char *name) { return tunables && std::strstr(tunables, name); };
    if (!userSet("glibc.malloc.mmap_threshold"))
        mallopt(M_MMAP_THRESHOLD, mmapThreshold);
    if (!userSet("glibc.malloc.trim_threshold"))
        mallopt(M_TRIM_THRESHOLD, 2 * mmapThreshold);
    if (!userSet("glibc.malloc.arena_max"))
        mallopt(M_ARENA_MAX, 1);
    if (!userSet("glibc.malloc.mxfast"))
        mallopt(M_MXFAST, 0);
}

void StartWithHugePageHeap(const char *program, char **argv) {
    constexpr const char *kName = "GLIBC_TUNABLES", *kTunable = "glibc.malloc.hugetlb";
    const char *given = std::getenv(kName);
    if (given && std::strstr(given, kTunable))
        return;
    // Kept apart: setting the variable may free the text the environment held.
    const std::string before = given ? given : "";
    const char *tunables = given ? before.c_str() : nullptr;
    const std::string value =
        (tunables && *tunables ? std::string(tunables) + ":" : std::string()) + kTunable + "=1";
    if (setenv(kName, value.c_str(), 1) != 0)
        return;
    execv(program, argv);
    // Not started again: the program goes on with the heap it has, and hands its own setting on to none.
    if (tunables)
        setenv(kName, tunables, 1);
    else
        unsetenv(kName);
}

} // namespace sys
