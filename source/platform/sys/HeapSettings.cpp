#include "platform/sys/HeapSettings.h"

#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <string>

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

namespace {

constexpr const char *TunablesName = "GLIBC_TUNABLES", *HugePageTunable = "glibc.malloc.hugetlb";
// The user's own GLIBC_TUNABLES handed over the second start: "=" and the value, or empty when there was
// none. The started program puts it back, so what it starts in turn sees the user's tunables, not its own.
constexpr const char *GivenTunablesName = "VELMORA_GIVEN_GLIBC_TUNABLES";

// The tunables the program is started again with: the user's (null: none) and the huge page one.
std::string WithHugePages(const char *given) {
    return (given && *given ? std::string(given) + ":" : std::string()) + HugePageTunable + "=1";
}

// Puts the user's tunables back as they were handed over; false, with nothing changed, when the handed
// value is not one this start could have made of the tunables the program has (a value the user's own
// environment carried, say).
bool RestoreGivenTunables(const std::string &handed) {
    if (!handed.empty() && handed.front() != '=')
        return false;
    const bool wasSet = !handed.empty();
    const std::string given = wasSet ? handed.substr(1) : std::string();
    const char *now = std::getenv(TunablesName);
    if (!now || WithHugePages(wasSet ? given.c_str() : nullptr) != now)
        return false;
    if (wasSet)
        return setenv(TunablesName, given.c_str(), 1) == 0;
    return unsetenv(TunablesName) == 0;
}

} // namespace

void StartWithHugePageHeap(const char *program, char **argv) {
    // Started again: the C library has read its tunables, and the environment goes back to the user's.
    if (const char *handedOver = std::getenv(GivenTunablesName)) {
        const std::string handed = handedOver; // Kept apart: unsetting frees the text.
        unsetenv(GivenTunablesName);
        if (RestoreGivenTunables(handed))
            return;
    }
    const char *given = std::getenv(TunablesName);
    if (given && std::strstr(given, HugePageTunable))
        return;
    // Not where a second start could go wrong: a privileged start, whose C library drops the tunables (the
    // program would start itself again for ever), or a start through the dynamic loader named as the program,
    // where the program file is the loader and would take the first argument for the program to run.
    if (getauxval(AT_SECURE) != 0 || getauxval(AT_BASE) == 0)
        return;
    // Kept apart: setting the variable may free the text the environment held.
    const std::string before = given ? given : "";
    const char *tunables = given ? before.c_str() : nullptr;
    if (setenv(GivenTunablesName, tunables ? ("=" + before).c_str() : "", 1) != 0)
        return;
    if (setenv(TunablesName, WithHugePages(tunables).c_str(), 1) != 0) {
        unsetenv(GivenTunablesName);
        return;
    }
    execv(program, argv);
    // Not started again: the program goes on with the heap it has, and hands its own setting on to none.
    unsetenv(GivenTunablesName);
    if (tunables)
        setenv(TunablesName, tunables, 1);
    else
        unsetenv(TunablesName);
}

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;
// From this size on a block is worth aligning to huge pages (below it the rounding would waste too much).
constexpr std::size_t HugeBlock = 4 * HugePage;

std::size_t HugeRounded(std::size_t size) {
    return (size + HugePage - 1) / HugePage * HugePage;
}

} // namespace

void *AllocateLargeBlock(std::size_t size) {
    if (size < HugeBlock)
        return ::operator new(size);
    const std::size_t rounded = HugeRounded(size);
    void *block = ::operator new(rounded, std::align_val_t{HugePage});
    // Advice only: where huge pages are off the block works as any other.
    madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}

void FreeLargeBlock(void *block, std::size_t size) noexcept {
    if (!block)
        return;
    if (size < HugeBlock)
        ::operator delete(block);
    else
        ::operator delete(block, std::align_val_t{HugePage});
}

} // namespace sys
