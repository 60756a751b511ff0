// The real designer under a private Xvfb display with a vertex shader that takes seconds a frame: the
// caption reports the slow preview, and meanwhile the window still answers at once: the File menu opens
// on a click and closes on Escape, each within a fraction of one preview frame, and F10 still quits.
#include "Shots.h"
#include "platform/fmx/gfx/Bitmap.h"
#include "support/TestPaths.h"
#include "support/WindowScript.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using velmora::test::DesignerExe;
using velmora::test::ReadFile;

// The start of every script: the shared helpers, the designer started with its output kept, its window
// found, and the project at `project` opened through File > Open, each answer given once its dialog is drawn
// (keys given before it showed never answer it).
std::string Start(const fs::path &exe, const fs::path &project) {
    return std::string(velmora::test::kWindowScriptHelpers) + velmora::test::kDesignerScriptHelpers +
           "ASAN_OPTIONS=detect_leaks=0 '" + exe.string() +
           "' > designer.log 2>&1 &\n"
           "pid=$!\n"
           "waitwin '^Velmora 3D - Shader Designer - ' || exit 1\n"
           "openproject '" +
           project.string() + "'\n";
}

// Seconds a frame by the caption's frame-rate read-out ("... - 0,35 FPS" or "... - 0.35 FPS").
double SecondsPerFrame(const std::string &caption) {
    std::smatch m;
    if (!std::regex_search(caption, m, std::regex("([0-9]+)[.,]([0-9]{2}) FPS")))
        return 0;
    const double fps = std::stod(m[1].str() + "." + m[2].str());
    return fps > 0 ? 1 / fps : 1e9;
}

// A project whose vertex shader walks every position through `steps` steps of `rounds` sums each that end
// where they started: the cube as usual, seconds a frame. The software rasteriser ends a loop after some
// 65 000 turns, so a longer frame takes more rounds, not more steps. Opened, not typed, so Quit has no
// unsaved work to ask about.
std::string SlowProject(int steps, int rounds = 1) {
    std::string sums;
    for (int r = 0; r < rounds; ++r)
        sums += " s = fract(s * 0.75 + sin(a_Position.x + float(i + " + std::to_string(r) + ")));";
    return std::string(
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<shader id=\"slow\">\n<inputs>\n"
    "<var><p id=\"name\">ModelViewProjMatrix</p><p id=\"type\">1</p><p id=\"kind\">4</p>"
    "<p id=\"size\">4</p></var>\n</inputs>\n<textures></textures>\n"
    "<code><vertex><![CDATA[uniform mat4 _ModelViewProjMatrix;\n"
    "attribute vec3 a_Position;\n"
    "varying vec4 v_P;\n"
    "void main(void){\n"
    "float s = 0.0;\n"
    "for (int i = 0; i < ") + std::to_string(steps) + "; i++) {" + sums + " }\n"
    "v_P = _ModelViewProjMatrix * vec4(a_Position + s * 1e-30, 1.0);\n"
    "gl_Position = v_P;\n"
    "}\n"
    "]]></vertex><pixel><![CDATA[varying vec4 v_P;\n"
    "void main(){ gl_FragColor = vec4(v_P.xyz * 0.1 + 0.5, 1.0); }\n"
    "]]></pixel></code>\n</shader>\n";
}

TEST(PreviewWindow, AnswersInputAtOnceWhileTheSlowPreviewRenders) {
    const fs::path exe = DesignerExe();
    ASSERT_TRUE(fs::exists(exe)) << exe;
    const fs::path dir = fs::temp_directory_path() / ("velmora_slow_preview_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path script = dir / "run.sh", project = dir / "slow.v3ds", status = dir / "status.txt",
                   slow = dir / "slow.txt", after = dir / "after.txt", log = dir / "log.txt",
                   elapsed = dir / "elapsed.txt";
    std::ofstream(project) << SlowProject(40000);
    // Keys are held about 20 ms, as a person presses them. The project is opened through the file dialog
    // (its path typed over the offered name) and compiled.
    std::ofstream(script)
        << "cd '" << dir.string() << "'\n"
        << Start(exe, project) << "key ctrl+F9\n"
        // Keep the preview busy: the pointer moving over the window asks for frames.
        << "end=$((SECONDS + deadline))\n"
        << "for i in $(seq 1 100000); do\n"
        << "  xdotool mousemove 600 $((200 + i % 50))\n"
        << "  name=$(xdotool getwindowname \"$win\")\n"
        << "  if echo \"$name\" | grep -Eq ' 0[.,]([0-2][0-9]|30) FPS( - preparing shader.*)?$'; then break; "
           "fi\n"
        << "  [ $SECONDS -ge $end ] && { timedout 'a slow frame rate'; break; }\n"
        << "  sleep 0.5\n"
        << "done\n"
        << "echo \"$name\" > '" << slow.string() << "'\n"
        << "xdotool mousemove 610 240\n"
        << "shot a\n"
        << "t0=$(date +%s.%N)\n"
        // The menu's popup below its title, drawn and then gone again.
        << "xdotool mousemove 20 10 click 1\n"
        << "shootuntil b 'changed a b 116x78+4+22 200'\n"
        << "key Escape\n"
        << "shootuntil c '! changed a c 116x78+4+22 0'\n"
        << "t1=$(date +%s.%N)\n"
        << "echo \"$t0 $t1\" > '" << elapsed.string() << "'\n"
        << "xdotool getwindowname \"$win\" > '" << after.string() << "'\n"
        << "key F10\n"
        << "wait $pid\n"
        << "echo $? > '" << status.string() << "'\n";
    const std::string cmd = std::string("timeout 900 '") + VELMORA_PRIVATE_DISPLAY + "' 1280x1024x24 bash '" +
                            script.string() + "' > '" + log.string() + "' 2>&1";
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

// While the driver prepares the slow shader (the frame holds the scene for seconds), the caption says so
// and the commands do not wait: Save's file dialog and Open's question come up at once. Keys given before
// a dialog was on screen (typed straight after the shortcut while the designer could not yet show
// anything) neither fill its name field nor answer the question; typed once it shows, they do. Quit ends
// the program while the frame is still under way.
TEST(PreviewWindow, CommandsAnswerAtOnceWhileAShaderIsPreparedAndEarlyKeysAnswerNoDialog) {
    const fs::path exe = DesignerExe();
    ASSERT_TRUE(fs::exists(exe)) << exe;
    const fs::path dir = fs::temp_directory_path() / ("velmora_prepare_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Every frame is far longer than the script from the caption's first "preparing" to its last look at
    // the caption: some four minutes on an idle machine, against a script of about 8 s there and some 30 s
    // on a loaded one, which slows both alike. The frame costs no wait: Quit ends the program in it.
    std::ofstream(dir / "slow.v3ds") << SlowProject(60000, 20);
    std::ofstream(dir / "run.sh")
        << "cd '" << dir.string() << "'\n"
        << Start(exe, dir / "slow.v3ds")
        << "key ctrl+F9\n"
        << "captionuntil 'preparing shader' preparing.txt\n"
        << "shot before\n"
        // Save's dialog on its own, closed again; then with keys typed straight after the shortcut, shot
        // once the dialog is drawn and still (keys that reached it would show by then).
        << "key ctrl+s\nshootuntil plain 'changed before plain $dialog 2000'\nshootsettled plain $dialog\n"
        << "key Escape\nshootuntil closed 'changed plain closed $dialog 2000'\n"
        // The designer is stopped while they are given, so they are all given before it can show anything.
        << "kill -STOP $pid\nxdotool keydown ctrl+s sleep 0.02 keyup ctrl+s type --delay 15 zzz\nkill -CONT $pid\n"
        << "shootuntil early 'changed before early $dialog 2000'\nshootsettled early $dialog\n"
        << "xdotool type --delay 40 zzz\nshootuntil late 'changed early late $dialog 40'\n"
        << "key Escape\nshootuntil closed 'changed late closed $dialog 2000'\n"
        // Open's question, with Return (its default answer) given straight after the shortcut.
        << "kill -STOP $pid\nxdotool keydown F2 sleep 0.02 keyup F2 keydown Return sleep 0.02 keyup Return\n"
        << "kill -CONT $pid\n"
        << "shootuntil asked 'changed before asked $question 1000'\nshootsettled asked $dialog\n"
        << "xdotool getwindowname \"$win\" > during.txt\n"
        << "key Escape\n"
        << "key F10\n"
        // Quit does not wait for the frame, however long it has yet to go: the program ends within a minute
        // (a sanitised build's exit on a loaded machine takes seconds), the frame would hold it for many.
        << "waitexit $pid 60 || echo waiting > alive.txt\n"
        << "wait $pid\n"
        << "echo $? > status.txt\n";
    const std::string cmd = std::string("timeout 900 '") + VELMORA_PRIVATE_DISPLAY + "' 1280x1024x24 bash '" +
                            (dir / "run.sh").string() + "' > '" + (dir / "log.txt").string() + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    const std::string output = ReadFile(dir / "log.txt") + ReadFile(dir / "designer.log");
    EXPECT_EQ(rc, 0) << output;
    EXPECT_EQ(ReadFile(dir / "status.txt"), "0\n") << output;
    EXPECT_TRUE(std::regex_search(ReadFile(dir / "preparing.txt"),
                                  std::regex(" - preparing shader\\.\\.\\. [0-9]+ s\n")))
        << ReadFile(dir / "preparing.txt") << output;
    // The frame was still being prepared when the question was up and Quit was given; Quit did not wait.
    EXPECT_NE(ReadFile(dir / "during.txt").find("preparing shader"), std::string::npos)
        << ReadFile(dir / "during.txt");
    EXPECT_EQ(ReadFile(dir / "alive.txt"), "") << "Quit waited for the frame\n" << output;

    fmx::TBitmap before, plain, early, late, asked;
    for (auto [name, image] :
         {std::pair{"before", &before}, std::pair{"plain", &plain}, std::pair{"early", &early},
          std::pair{"late", &late}, std::pair{"asked", &asked}})
        ASSERT_NO_THROW(image->LoadFromFile((dir / (std::string(name) + ".png")).string())) << name << output;
    // Save's dialog came up at once over the window's middle.
    EXPECT_GT(Differences(before, plain, 300, 250, 700, 500), 2000)
        << "no file dialog while the shader was prepared";
    // Inside the dialog (around it the preview and its read-outs may change): the early keys left it as it
    // comes up (a caret may blink), the later ones reached its name field.
    EXPECT_LT(Differences(plain, early, 230, 185, 795, 595), 40)
        << "keys typed before the dialog showed reached it";
    EXPECT_GT(Differences(early, late, 230, 185, 795, 595), 40) << "typing into the shown dialog did nothing";
    // Open's question is up, not the file dialog its early Return would have answered it with.
    EXPECT_GT(Differences(before, asked, 300, 300, 700, 450), 1000)
        << "no question while the shader was prepared";
    EXPECT_GT(Differences(plain, asked, 230, 185, 795, 595), 2000)
        << "the early Return answered the question";
    if (!HasFailure())
        fs::remove_all(dir);
}

} // namespace
