// The designer's start again with a heap of huge pages: the program started in its place finds the tunable
// beside the user's own tunables, a user's own choice of it starts nothing, and a start that fails leaves the
// environment as it was.
#include "platform/sys/HeapSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a new process with GLIBC_TUNABLES as given (null: unset), starts `program` in its place through
// StartWithHugePageHeap: `env`, which prints the environment it was started with. The answer is the
// GLIBC_TUNABLES line the started program printed, or, when nothing was started, "kept: " and what the
// process itself has afterwards.
std::string TunablesAfterTheStart(const char *tunables, const char *program = "/usr/bin/env") {
    int out[2];
    if (pipe(out) != 0)
        return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (tunables)
            setenv("GLIBC_TUNABLES", tunables, 1);
        else
            unsetenv("GLIBC_TUNABLES");
        char name[] = "env";
        char *argv[] = {name, nullptr};
        sys::StartWithHugePageHeap(program, argv);
        const char *now = std::getenv("GLIBC_TUNABLES");
        std::printf("kept: %s\n", now ? now : "(unset)");
        std::fflush(stdout);
        _exit(0);
    }
    close(out[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    waitpid(pid, nullptr, 0);
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind("GLIBC_TUNABLES=", 0) == 0 || line.rfind("kept: ", 0) == 0)
            return line;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return "no tunables line in: " + text;
}

TEST(HugePageStart, TheProgramStartedAgainAsksForHugePagesBesideTheUsersTunables) {
    const struct {
        const char *Given;
        const char *Program;
        std::string Expected;
    } cases[] = {
        {nullptr, "/usr/bin/env", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"},
        {"", "/usr/bin/env", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2:glibc.malloc.mxfast=0", "/usr/bin/env",
         "GLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.mxfast=0:glibc.malloc.hugetlb=1"},
        // The user's own choice, even "no huge pages", starts nothing.
        {"glibc.malloc.hugetlb=0", "/usr/bin/env", "kept: glibc.malloc.hugetlb=0"},
        {"glibc.malloc.arena_max=1:glibc.malloc.hugetlb=1", "/usr/bin/env",
         "kept: glibc.malloc.arena_max=1:glibc.malloc.hugetlb=1"},
        // A program that cannot be started leaves the environment as it was.
        {nullptr, "/nonexistent/velmora", "kept: (unset)"},
        {"glibc.malloc.arena_max=2", "/nonexistent/velmora", "kept: glibc.malloc.arena_max=2"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TunablesAfterTheStart(c.Given, c.Program), c.Expected)
            << "given " << (c.Given ? c.Given : "(unset)") << ", starting " << c.Program;
}

} // namespace
