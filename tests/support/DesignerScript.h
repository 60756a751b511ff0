// The fixture of the tests that drive the real designer with a shell script (WindowScript.h) on a private
// Xvfb display: a fresh folder per test, kept after a failure for a look at what the test saw, the
// script's start (the designer started, its window found, its first picture drawn), the run, and the
// screenshots it took.
#pragma once

#include "platform/fmx/gfx/Bitmap.h"
#include "support/TestPaths.h"
#include "support/WindowScript.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

namespace velmora::test {

class DesignerScriptTest : public ::testing::Test {
protected:
    // `prefix` names the test's folder (see FreshScriptFolder).
    explicit DesignerScriptTest(std::string prefix) : FPrefix(std::move(prefix)) {}

    void SetUp() override {
        FDir = FreshScriptFolder(FPrefix, ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(std::filesystem::exists(DesignerExe())) << DesignerExe();
    }
    void TearDown() override {
        if (!HasFailure())
            std::filesystem::remove_all(FDir);
    }

    // The script up to the test's own steps: in the test's folder with the shared helpers, `before` run
    // (busy processes, say), the designer `exe` started with its error output in stderr.txt and its
    // process in $pid, its window found by `caption` ($win), and, with `view`, a picture in its viewport.
    // The leak checker cannot name what the window system's unloaded libraries keep at exit; the
    // designer's own objects are leak-checked by the in-process tests.
    std::string Start(const std::string &before = "", const std::filesystem::path &exe = DesignerExe(),
                      const std::string &caption = "^Velmora 3D - Shader Designer - .* FPS$",
                      bool view = true) const {
        return "cd '" + FDir.string() + "'\n" + kWindowScriptHelpers + kDesignerScriptHelpers + before +
               "ASAN_OPTIONS=detect_leaks=0 '" + exe.string() + "' 2> stderr.txt &\n" + "pid=$!\n" +
               "waitwin '" + caption + "' || echo 'no window' >> notes.txt\n" +
               (view ? "waitview || echo 'no picture' >> notes.txt\n" : "");
    }

    // Runs `script` on a display of its own for at most `seconds`; returns its exit status. FLog gets what
    // it and the designer printed and what its waits noted; a wait that gave up fails the test, as the
    // steps after it acted on something else than they meant to.
    int RunScript(const std::string &script, int seconds) {
        std::ofstream(FDir / "run.sh") << script;
        const std::string cmd = "timeout " + std::to_string(seconds) + " '" + VELMORA_PRIVATE_DISPLAY +
                                "' 1280x1024x24 bash '" + (FDir / "run.sh").string() + "' > '" +
                                (FDir / "log.txt").string() + "' 2>&1";
        const int rc = std::system(cmd.c_str());
        FLog = ReadFile(FDir / "log.txt") + ReadFile(FDir / "notes.txt") + "\nstderr:\n" +
               ReadFile(FDir / "stderr.txt");
        EXPECT_EQ(ReadFile(FDir / "notes.txt"), "") << FLog;
        return rc;
    }

    // A screenshot the script took; empty when it took none.
    struct TShot {
        std::shared_ptr<fmx::TBitmap> Image = std::make_shared<fmx::TBitmap>();
        operator const fmx::TBitmap &() const { return *Image; }
        bool IsEmpty() const { return Image->IsEmpty(); }
    };
    TShot Shot(const std::string &name) const {
        TShot shot;
        const std::filesystem::path file = FDir / (name + ".png");
        if (std::filesystem::exists(file))
            shot.Image->LoadFromFile(file.string());
        return shot;
    }

    std::filesystem::path FDir;
    std::string FLog;

private:
    std::string FPrefix;
};

} // namespace velmora::test
