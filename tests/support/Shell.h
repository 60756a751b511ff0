// Running a tool of the machine from a test (Python, zip, 7z, ImageMagick) and taking what it printed.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace velmora::test {

// `text` as one word of a shell command, whatever it holds: in single quotes, each of its own single quotes
// closed, escaped and opened again.
inline std::string Quote(const std::string &text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a shell command under a UTF-8 locale; returns its exit code and puts its standard output (and
// error) in output.
inline int Shell(const std::string &command, std::string &output) {
    output.clear();
    FILE *pipe = ::popen(("export LC_ALL=C.UTF-8; " + command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace velmora::test
