// A child half of this program killed at a chosen system call: strace stops it with SIGKILL the first time it
// makes one of the calls, which places a kill exactly where a random moment rarely falls (between a
// writer's link and its rename, say).
#pragma once

#include "support/ChildHalf.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

// The leak checker cannot run in a traced process: it is off there.
inline constexpr const char *UntracedLeakCheck = "ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0\"";

// The calls that give a new file its name or put it in another's place.
inline constexpr const char *NamingCalls = "link,linkat,rename,renameat,renameat2";

// Runs the child half `name` with each variable of `environment` set, killed at its first call of any of
// `calls` (strace's comma list); returns the status std::system gives.
inline int RunChildHalfKilledAt(const std::string &calls,
                                const std::vector<std::pair<std::string, std::string>> &environment,
                                const std::string &name, const std::string &log = "/dev/null") {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string command;
    for (const auto &[variable, value] : environment)
        command += variable + "=" + Quote(value) + " ";
    command += std::string(UntracedLeakCheck) + " strace -f -qq -o /dev/null -e trace=" + calls + " -e inject=" + calls + ":signal=KILL " +
               Quote(self) + " " + Quote(ChildHalfFlag + name) + " > " + Quote(log) + " 2>&1";
    return std::system(command.c_str());
}

} // namespace velmora::test
