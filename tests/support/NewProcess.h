// Running one test of this same program in a new process, so that what a test saved is read back by
// objects that share nothing with the writer's (no cached class, name or pointer).
#pragma once

#include "support/Shell.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

// Runs this program again with `arguments` (words already quoted for the shell) and each variable of
// `environment` set to its value, its output sent to `log`; returns the status std::system gives.
inline int RunThisProgram(const std::vector<std::pair<std::string, std::string>> &environment,
                          const std::string &arguments, const std::string &log = "/dev/null") {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string command;
    for (const auto &[variable, value] : environment)
        command += variable + "=" + Quote(value) + " ";
    command += Quote(self) + " " + arguments + " > " + Quote(log) + " 2>&1";
    return std::system(command.c_str());
}

// Runs `test` (a gtest filter) of this program in a new process.
inline int RunTestInNewProcess(const std::vector<std::pair<std::string, std::string>> &environment,
                               const std::string &test, const std::string &log = "/dev/null") {
    return RunThisProgram(environment, "--gtest_filter=" + Quote(test), log);
}

// The same with one variable.
inline int RunTestInNewProcess(const std::string &variable, const std::string &value, const std::string &test,
                               const std::string &log = "/dev/null") {
    return RunTestInNewProcess({{variable, value}}, test, log);
}

} // namespace velmora::test
