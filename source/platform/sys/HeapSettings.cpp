#include "platform/sys/HeapSettings.h"

#include <cstdlib>
#include <cstring>

#include <malloc.h>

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

} // namespace sys
