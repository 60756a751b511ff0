// Window tests under a private Xvfb display: the test runs again in a child process on a fresh display
// with a time limit, and takes screenshots of the display with ImageMagick's import.
#pragma once

#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::test {

inline bool InChild() {
    return std::getenv("VELMORA_XVFB_CHILD") != nullptr;
}

// Runs the current test again in a child process on a fresh Xvfb display, with a time limit (generous: a
// loaded machine draws slowly), and
// returns its exit status; the child's output goes to `log`.
inline int RunUnderXvfb(std::string &log) {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("velmora_xvfb_" + std::to_string(getpid()) + ".log");
    const std::string cmd = std::string("VELMORA_XVFB_CHILD=1 timeout 300 '") + VELMORA_PRIVATE_DISPLAY +
                            "' 1280x1024x24 '" + exe.string() + "' --gtest_filter='" +
                            info->test_suite_name() + "." + info->name() + "' > '" + out.string() + "' 2>&1";
    const int status = std::system(cmd.c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    log = text.str();
    std::filesystem::remove(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Keeps the window system's libraries loaded past glfwTerminate, so the leak checker can name the
// allocations they keep until the process ends (suppressed in tests/lsan.supp).
inline int PinModule(struct dl_phdr_info *info, size_t, void *) {
    const std::string path = info->dlpi_name ? info->dlpi_name : "";
    if (!path.empty())
        dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

#define RUN_IN_XVFB_CHILD()                                                                                  \
    if (!::velmora::test::InChild()) {                                                                       \
        std::string log;                                                                                     \
        EXPECT_EQ(::velmora::test::RunUnderXvfb(log), 0) << log;                                             \
        return;                                                                                              \
    }

struct Shot {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Rgb;
    uint32_t At(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * Width + x) * 3;
        return (Rgb[i] << 16) | (Rgb[i + 1] << 8) | Rgb[i + 2];
    }
};

inline Shot Screenshot() {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("velmora_shot_" + std::to_string(getpid()) + ".png");
    Shot shot;
    if (std::system(("import -window root '" + file.string() + "'").c_str()) != 0)
        return shot;
    int n = 0;
    if (unsigned char *data = stbi_load(file.string().c_str(), &shot.Width, &shot.Height, &n, 3)) {
        shot.Rgb.assign(data, data + static_cast<size_t>(shot.Width) * shot.Height * 3);
        stbi_image_free(data);
    }
    if (std::getenv("VELMORA_KEEP_SHOT"))
        std::filesystem::copy_file(file, std::getenv("VELMORA_KEEP_SHOT"),
                                   std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(file);
    return shot;
}

} // namespace velmora::test
