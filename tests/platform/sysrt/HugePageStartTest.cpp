// The designer's start again with a heap of huge pages: the program started in its place finds the tunable
// beside the user's own tunables, a user's own choice of it starts nothing, and a start that fails leaves the
// environment as it was. The program started again runs with the huge pages asked for, and what it starts
// in turn sees the user's own tunables.
#include "platform/sys/HeapSettings.h"

#include "support/ChildHalf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// What `body` prints, run in a new process with GLIBC_TUNABLES as given (null: unset).
template <class F> std::string PrintedWithTunables(const char *tunables, F body) {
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
        body();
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
    return text;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return lines;
}

// In a new process with GLIBC_TUNABLES as given (null: unset), starts `program` in its place through
// StartWithHugePageHeap: `env`, which prints the environment it was started with. The answer is the
// GLIBC_TUNABLES line the started program printed, or, when nothing was started, "kept: " and what the
// process itself has afterwards.
std::string TunablesAfterTheStart(const char *tunables, const char *program = "/usr/bin/env") {
    const std::string text = PrintedWithTunables(tunables, [program] {
        char name[] = "env";
        char *argv[] = {name, nullptr};
        sys::StartWithHugePageHeap(program, argv);
        const char *now = std::getenv("GLIBC_TUNABLES");
        std::printf("kept: %s\n", now ? now : "(unset)");
    });
    for (const std::string &line : Lines(text))
        if (line.rfind("GLIBC_TUNABLES=", 0) == 0 || line.rfind("kept: ", 0) == 0)
            return line;
    return "no tunables line in: " + text;
}

// Prints each line of the environment a program started through a shell sees, after `prefix`.
void PrintTheEnvironmentOfAChild(const char *prefix) {
    std::fflush(stdout);
    FILE *child = ::popen("/usr/bin/env", "r");
    if (!child)
        return;
    std::string text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, child)) > 0;)
        text.append(chunk, n);
    ::pclose(child);
    for (const std::string &line : Lines(text))
        std::printf("%s%s\n", prefix, line.c_str());
    std::fflush(stdout);
}

// The program started again, as the designer's main would run it: the tunables it was started with (what
// the C library read at its start: the environment as the process began, which nothing has changed yet; the
// raw start area itself the C library may have cut at the tunables' separators as it read them), what the
// program has once StartWithHugePageHeap ran, and the environment of a program it starts. The program named
// is one that cannot start: were the user's tunables taken for a first start, the child half would not
// start itself again.
VELMORA_CHILD_HALF(HugePageStart, StartedAgain) {
    const char *given = std::getenv("GLIBC_TUNABLES");
    const std::string atStart = given ? given : "(unset)";
    std::printf("started: %s\n", atStart.c_str());
    char name[] = "velmora";
    char *argv[] = {name, nullptr};
    sys::StartWithHugePageHeap("/nonexistent/velmora", argv);
    const char *now = std::getenv("GLIBC_TUNABLES");
    std::printf("then: %s\n", now ? now : "(unset)");
    PrintTheEnvironmentOfAChild("child: ");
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

    // This test program started again in place of a process that had the user's tunables: it was started
    // with the huge pages asked for, then has the user's own tunables back, and a program it starts sees
    // the whole environment the user gave, with nothing of the second start.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const struct {
        const char *Given;
        const char *Started;
        const char *Then;
    } restarts[] = {
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", "glibc.malloc.arena_max=2"},
        {"", "glibc.malloc.hugetlb=1", ""},
        {nullptr, "glibc.malloc.hugetlb=1", "(unset)"},
    };
    for (const auto &r : restarts) {
        const std::string given = r.Given ? r.Given : "(unset)";
        const std::string text = PrintedWithTunables(r.Given, [&self] {
            PrintTheEnvironmentOfAChild("user: ");
            const std::string child = std::string(velmora::test::ChildHalfFlag) + "HugePageStart.StartedAgain";
            std::vector<char> program(self.begin(), self.end()), flag(child.begin(), child.end());
            program.push_back('\0');
            flag.push_back('\0');
            char *argv[] = {program.data(), flag.data(), nullptr};
            sys::StartWithHugePageHeap("/proc/self/exe", argv);
            std::printf("not started again\n");
        });
        std::vector<std::string> user, child;
        std::string started = "(no line)", then = "(no line)", rest;
        for (const std::string &line : Lines(text)) {
            if (line.rfind("user: ", 0) == 0)
                user.push_back(line.substr(6));
            else if (line.rfind("child: ", 0) == 0)
                child.push_back(line.substr(7));
            else if (line.rfind("started: ", 0) == 0)
                started = line.substr(9);
            else if (line.rfind("then: ", 0) == 0)
                then = line.substr(6);
            else
                rest += line + "\n";
        }
        EXPECT_EQ(started, r.Started) << "given " << given << ": the tunables the started program read\n" << rest;
        EXPECT_EQ(then, r.Then) << "given " << given << ": the started program's own environment";
        ASSERT_FALSE(user.empty()) << rest;
        // Told apart line by line: only what differs, not the whole environment, goes to the log.
        std::sort(user.begin(), user.end());
        std::sort(child.begin(), child.end());
        std::vector<std::string> onlyUser, onlyChild;
        std::set_difference(user.begin(), user.end(), child.begin(), child.end(), std::back_inserter(onlyUser));
        std::set_difference(child.begin(), child.end(), user.begin(), user.end(), std::back_inserter(onlyChild));
        EXPECT_EQ(onlyChild, std::vector<std::string>{}) << "given " << given << ": what a program it starts sees";
        EXPECT_EQ(onlyUser, std::vector<std::string>{}) << "given " << given << ": what that program misses";
    }
}

} // namespace
