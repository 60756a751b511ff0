// The designer's heap settings: a large block freed at the top of the heap stays there for the next load
// rather than going back to the system (to be faulted in again, page by page), small blocks freed do not wait
// apart to be joined later, and a setting the user made through the C library's tunables is kept.
#include "platform/sys/HeapSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

// The sanitised build leaves this file out (tests/CMakeLists.txt): its allocator is not the C library's.
#if defined(__SANITIZE_ADDRESS__)
#error "the heap settings are tested only where the C library's allocator runs"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#error "the heap settings are tested only where the C library's allocator runs"
#endif
#endif

namespace {

// In a new process (the settings hold for the whole process): applies the settings, with GLIBC_TUNABLES as
// given in the environment (the C library read it at the process's start; here it only tells the settings
// which of them the user made), then runs `body`, whose answer is the process's exit code.
template <class Body> int WithSettings(const char *tunables, Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (tunables)
            setenv("GLIBC_TUNABLES", tunables, 1);
        else
            unsetenv("GLIBC_TUNABLES");
        sys::KeepLargeBlocksInOneHeap();
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Loads and frees a block of `mb` megabytes three times. 0 when each block came from the heap and the heap
// was the same size after every free, 1 when a free gave memory back, 2 when the block did not come from the
// heap.
int LoadsKeepTheHeap(const char *tunables, int mb) {
    return WithSettings(tunables, [mb] {
        const auto top = [] { return reinterpret_cast<uintptr_t>(sbrk(0)); };
        uintptr_t grown = 0;
        for (int load = 0; load < 3; ++load) {
            const size_t size = static_cast<size_t>(mb) << 20;
            auto *block = static_cast<char *>(std::malloc(size));
            std::memset(block, load, size);
            if (load == 0)
                grown = top();
            // A block of the heap ends below its top; one mapped on its own stands apart from it.
            if (reinterpret_cast<uintptr_t>(block) + size > top() || top() - reinterpret_cast<uintptr_t>(block) > 2 * size)
                return 2;
            std::free(block);
            if (top() != grown)
                return 1;
        }
        return 0;
    });
}

// Frees sixty-four small blocks, far more than the per-thread cache holds, as a tree of objects going does.
// The C library's own account of the heap says how many bytes wait in its fast bins to be joined later: the
// answer is how many more wait after the frees than before (capped at 255).
int SmallBytesLeftWaiting(const char *tunables) {
    return WithSettings(tunables, [] {
        void *blocks[64];
        for (void *&b : blocks)
            b = std::malloc(40);
        const size_t before = mallinfo2().fsmblks;
        for (void *b : blocks)
            std::free(b);
        const size_t after = mallinfo2().fsmblks;
        const size_t waiting = after > before ? after - before : 0;
        return static_cast<int>(waiting < 255 ? waiting : 255);
    });
}

TEST(HeapSettings, ALargeBlockFreedAtTheTopStaysForTheNextLoad) {
    // Up to the mapping threshold (32 MiB), each load's block comes from the one heap and stays there.
    EXPECT_EQ(LoadsKeepTheHeap(nullptr, 24), 0);
    EXPECT_EQ(LoadsKeepTheHeap(nullptr, 8), 0);
    // The user's own trim threshold (the C library's start value here) is kept: the block goes back.
    EXPECT_EQ(LoadsKeepTheHeap("glibc.malloc.trim_threshold=131072", 24), 1);
}

TEST(HeapSettings, SmallBlocksFreedJoinTheirNeighboursAtOnce) {
    EXPECT_EQ(SmallBytesLeftWaiting(nullptr), 0);
    // The user's own fast bins (the C library's start value) are kept: the blocks wait there.
    EXPECT_GT(SmallBytesLeftWaiting("glibc.malloc.mxfast=128"), 0);
}

} // namespace
