// The real designer under a private Xvfb display with a vertex shader that takes seconds a frame: the
// caption reports the slow preview, and meanwhile the window still answers at once: the File menu opens
// on a click and closes on Escape, each within a fraction of one preview frame, and F10 still quits.
#include "platform/fmx/gfx/Bitmap.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Seconds a frame by the caption's frame-rate read-out ("... - 0,35 FPS" or "... - 0.35 FPS").
double SecondsPerFrame(const std::string &caption) {
    std::smatch m;
    if (!std::regex_search(caption, m, std::regex("([0-9]+)[.,]([0-9]{2}) FPS")))
        return 0;
    const double fps = std::stod(m[1].str() + "." + m[2].str());
    return fps > 0 ? 1 / fps : 1e9;
}

// The same shader pair as the designer's default, but every vertex walks its position through a few
// thousand steps that end where they started: the same picture, seconds a frame.
const char *const kSlowVertexShader =
    "uniform mat4 _ModelViewProjMatrix;\n"
    "attribute vec3 a_Position;\n"
    "attribute vec4 a_Color;\n"
    "attribute vec2 a_TexCoord0;\n"
    "varying vec4 v_VertexPosition;\n"
    "varying vec4 v_VertexColor;\n"
    "varying vec2 v_TextureCoord;\n"
    "void main(void){\n"
    "float s = 0.0;\n"
    "for (int i = 0; i < 12000; i++) s = fract(s * 0.75 + sin(a_Position.x + float(i)));\n"
    "v_VertexColor = a_Color;\n"
    "v_TextureCoord = a_TexCoord0;\n"
    "v_VertexPosition = _ModelViewProjMatrix * vec4(a_Position + s * 1e-30, 1.0);\n"
    "gl_Position = v_VertexPosition;\n"
    "}\n";

TEST(PreviewWindow, AnswersInputAtOnceWhileTheSlowPreviewRenders) {
    const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "velmora";
    ASSERT_TRUE(fs::exists(exe)) << exe;
    const fs::path dir = fs::temp_directory_path() / ("velmora_slow_preview_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path script = dir / "run.sh", shader = dir / "shader.txt", status = dir / "status.txt",
                   slow = dir / "slow.txt", after = dir / "after.txt", log = dir / "log.txt",
                   elapsed = dir / "elapsed.txt";
    std::ofstream(shader) << kSlowVertexShader;
    // Keys are held about 20 ms, as a person presses them. The vertex shader's editor is the one shown
    // at start-up, in the strip under the viewport.
    std::ofstream(script)
        << "cd '" << dir.string() << "'\n"
        << "key() { xdotool keydown $1; sleep 0.02; xdotool keyup $1; }\n"
        << "ASAN_OPTIONS=detect_leaks=0 '" << exe.string() << "' > designer.log 2>&1 &\n"
        << "pid=$!\n"
        << "win=''\n"
        << "for i in $(seq 1 120); do\n"
        << "  win=$(xdotool search --name '^Velmora 3D - Shader Designer - .* FPS$' 2>/dev/null | head -n1)\n"
        << "  [ -n \"$win\" ] && break\n"
        << "  sleep 0.5\n"
        << "done\n"
        << "sleep 2\n"
        << "eval $(xdotool getwindowgeometry --shell \"$win\")\n"
        << "xdotool mousemove 700 $((HEIGHT - 80)) click 1\n"
        << "sleep 0.5\n"
        << "key ctrl+a\n"
        << "xdotool type --delay 2 --file '" << shader.string() << "'\n"
        << "sleep 0.3\n"
        << "key ctrl+F9\n"
        // Keep the preview busy: the pointer moving over the window asks for frames.
        << "for i in $(seq 1 240); do\n"
        << "  xdotool mousemove 600 $((200 + i % 50))\n"
        << "  name=$(xdotool getwindowname \"$win\")\n"
        << "  if echo \"$name\" | grep -Eq ' 0[.,]([0-2][0-9]|30) FPS$'; then break; fi\n"
        << "  sleep 0.5\n"
        << "done\n"
        << "echo \"$name\" > '" << slow.string() << "'\n"
        << "xdotool mousemove 610 240\n"
        << "sleep 0.2\n"
        << "t0=$(date +%s.%N)\n"
        << "import -window root a.png\n"
        << "xdotool mousemove 20 10 click 1\n"
        << "sleep 0.4\n"
        << "import -window root b.png\n"
        << "key Escape\n"
        << "sleep 0.4\n"
        << "import -window root c.png\n"
        << "t1=$(date +%s.%N)\n"
        << "echo \"$t0 $t1\" > '" << elapsed.string() << "'\n"
        << "xdotool getwindowname \"$win\" > '" << after.string() << "'\n"
        << "key F10\n"
        << "wait $pid\n"
        << "echo $? > '" << status.string() << "'\n";
    const std::string cmd = "timeout 300 xvfb-run -a -s '-screen 0 1280x1024x24' bash '" + script.string() +
                            "' > '" + log.string() + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    const std::string output = ReadFile(log) + ReadFile(dir / "designer.log");
    EXPECT_EQ(rc, 0) << output;
    EXPECT_EQ(ReadFile(status), "0\n") << output;

    // The preview was slow before and after: a frame took longer than the whole menu round.
    double t0 = 0, t1 = 0;
    std::istringstream(ReadFile(elapsed)) >> t0 >> t1;
    const double round = t1 - t0;
    EXPECT_GT(SecondsPerFrame(ReadFile(slow)), 3.0) << ReadFile(slow) << output;
    EXPECT_GT(SecondsPerFrame(ReadFile(after)), round) << ReadFile(after) << "menu round " << round;

    // The File menu's popup below its title: drawn in the second picture only.
    fmx::TBitmap a, b, c;
    ASSERT_NO_THROW(a.LoadFromFile((dir / "a.png").string())) << output;
    ASSERT_NO_THROW(b.LoadFromFile((dir / "b.png").string())) << output;
    ASSERT_NO_THROW(c.LoadFromFile((dir / "c.png").string())) << output;
    int opened = 0, closed = 0;
    for (int y = 22; y < 100; y += 2)
        for (int x = 4; x < 120; x += 2) {
            opened += (a.Pixel(x, y) & 0xFFFFFFu) != (b.Pixel(x, y) & 0xFFFFFFu);
            closed += (a.Pixel(x, y) & 0xFFFFFFu) != (c.Pixel(x, y) & 0xFFFFFFu);
        }
    EXPECT_GT(opened, 200) << "the File menu did not open while the preview rendered";
    EXPECT_EQ(closed, 0) << "the File menu did not close while the preview rendered";
    if (!HasFailure())
        fs::remove_all(dir);
}

} // namespace
