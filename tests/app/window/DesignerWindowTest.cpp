// The real designer under a private Xvfb display: its caption turns to the frame-rate read-out, the
// viewport shows the cube over the sky box, and F10 ends it with status 0.
#include "platform/fmx/gfx/Bitmap.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DesignerWindow, StartsShowsTheCubeOverTheSkyBoxAndQuitsWithF10) {
    const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "velmora";
    ASSERT_TRUE(fs::exists(exe)) << exe;
    ASSERT_TRUE(fs::exists(exe.parent_path() / "cubemap" / "negz.jpg")) << "no cube map beside the program";
    const fs::path dir = fs::temp_directory_path() / ("velmora_designer_window_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path script = dir / "run.sh", shot = dir / "shot.png", caption = dir / "caption.txt",
                   status = dir / "status.txt", log = dir / "log.txt";
    // The leak checker cannot name what the window system's unloaded libraries keep at exit; the
    // designer's own objects are leak-checked by the in-process tests.
    std::ofstream(script)
        << "cd '" << dir.string() << "'\n"
        << "ASAN_OPTIONS=detect_leaks=0 '" << exe.string() << "' &\n"
        << "pid=$!\n"
        << "win=''\n"
        << "for i in $(seq 1 120); do\n"
        << "  win=$(xdotool search --name '^Velmora 3D - Shader Designer - .* FPS$' 2>/dev/null "
           "| head -n1)\n"
        << "  [ -n \"$win\" ] && break\n"
        << "  sleep 0.5\n"
        << "done\n"
        << "sleep 3\n"
        << "[ -n \"$win\" ] && xdotool getwindowname \"$win\" > '" << caption.string() << "'\n"
        << "import -window root '" << shot.string() << "'\n"
        << "xdotool key F10\n"
        << "wait $pid\n"
        << "echo $? > '" << status.string() << "'\n";
    const std::string cmd = "timeout 180 xvfb-run -a -s '-screen 0 1280x1024x24' bash '" + script.string() +
                            "' > '" + log.string() + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    const std::string output = ReadFile(log);
    EXPECT_EQ(rc, 0) << output;
    EXPECT_EQ(ReadFile(status), "0\n") << output;
    EXPECT_TRUE(std::regex_match(ReadFile(caption),
                                 std::regex("Velmora 3D - Shader Designer - [0-9,]+\\.[0-9]{2} FPS\n")))
        << ReadFile(caption);

    // The window sits at the top left; its viewport is right of the 392 + 9 pixel project side, below
    // the menu and the tab row, above the 200 + 8 pixel editor strip.
    ASSERT_TRUE(fs::exists(shot)) << output;
    fmx::TBitmap image;
    image.LoadFromFile(shot.string());
    auto at = [&](int x, int y) { return image.Pixel(x, y) & 0xFFFFFFu; };
    std::set<uint32_t> colours;
    for (int y = 80; y < 500; y += 4)
        for (int x = 420; x < 1000; x += 4)
            colours.insert(at(x, y));
    EXPECT_GT(colours.size(), 20u) << "the viewport looks flat";
    // The cube in the middle of the view differs from the sky box near the view's edge.
    const uint32_t middle = at(710, 310), sky = at(420, 500);
    EXPECT_NE(middle, sky);
    EXPECT_NE(sky, 0u) << "no sky box behind the cube";
    fs::remove_all(dir);
}

} // namespace
