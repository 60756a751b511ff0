// What the tests that exchange files with Python share: a temporary folder removed afterwards, running a
// script with Debian's Python (where python3-bson, Pillow and zlib are), and reading a file whole.
#pragma once

#include "platform/sys/Types.h"
#include "support/Shell.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::testing {

namespace fs = std::filesystem;

// Debian's Python, where the python3-bson package installs the module (a Python of one's own may lack it).
inline constexpr const char *Python = "/usr/bin/python3";

class TempFolder {
public:
    explicit TempFolder(const std::string &prefix = "velmora-v3d-") : FPath(fs::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
        fs::create_directories(FPath);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(FPath, ignored);
    }
    fs::path operator/(const std::string &name) const { return FPath / name; }

private:
    fs::path FPath;
};

// Runs the script with Python; returns its exit code and what it printed (standard error too).
inline int RunPython(const TempFolder &folder, const std::string &prelude, const std::string &script,
                     std::string &output) {
    const fs::path file = folder / "script.py";
    std::ofstream(file) << prelude << script;
    const std::string command = std::string(Python) + " '" + file.string() + "'";
    return test::Shell(command, output);
}

inline sys::TBytes ReadFile(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return sys::TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace velmora::testing
