// The real designer under a private Xvfb display with a vertex shader that takes seconds a frame: the
// caption reports the slow preview, and meanwhile the window still answers at once: the File menu opens
// on a click and closes on Escape, each within a fraction of one preview frame, and F10 still quits.
#include "Shots.h"
#include "platform/fmx/gfx/Bitmap.h"
#include "support/DesignerScript.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using velmora::test::ReadFile;

// The designer with a slow project opened through File > Open, each answer given once its dialog is
// drawn (keys given before it showed never answer it).
class PreviewWindow : public velmora::test::DesignerScriptTest {
protected:
    PreviewWindow() : DesignerScriptTest("velmora_preview_") {}

    // Runs `body` with the designer started and the project in `text` opened; the body ends the designer,
    // which exits with status 0.
    void Run(const std::string &text, const std::string &body) {
        std::ofstream(FDir / "slow.v3ds") << text;
        EXPECT_EQ(RunScript(Start() + "openproject '" + (FDir / "slow.v3ds").string() + "'\n" + body +
                                "wait $pid\necho $? > status.txt\n",
                            900),
                  0)
            << FLog;
        EXPECT_EQ(ReadFile(FDir / "status.txt"), "0\n") << FLog;
    }
};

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

TEST_F(PreviewWindow, AnswersInputAtOnceWhileTheSlowPreviewRenders) {
    // Keys are held about 20 ms, as a person presses them. The project is opened through the file dialog
    // (its path typed over the offered name) and compiled.
    Run(SlowProject(40000),
        "key ctrl+F9\n"
        // Keep the preview busy: the pointer moving over the window asks for frames, until the rate says
        // a frame takes seconds (the caption counts the seconds of a long frame after it).
        "end=$((SECONDS + deadline))\n"
        "for i in $(seq 1 100000); do\n"
        "  xdotool mousemove 600 $((200 + i % 50))\n"
        "  name=$(xdotool getwindowname \"$win\")\n"
        "  if echo \"$name\" | grep -Eq ' 0[.,]([0-2][0-9]|30) FPS( - (preparing shader|drawing frame).*)?$'; then "
        "break; fi\n"
        "  [ $SECONDS -ge $end ] && { timedout 'a slow frame rate'; break; }\n"
        "  sleep 0.5\n"
        "done\n"
        "echo \"$name\" > slow.txt\n"
        "xdotool mousemove 610 240\n"
        "shot a\n"
        "t0=$(date +%s.%N)\n"
        // The menu's popup below its title, drawn and then gone again.
        "xdotool mousemove 20 10 click 1\n"
        "shootuntil b 'changed a b 116x78+4+22 200'\n"
        "key Escape\n"
        "shootuntil c '! changed a c 116x78+4+22 0'\n"
        "t1=$(date +%s.%N)\n"
        "echo \"$t0 $t1\" > elapsed.txt\n"
        "xdotool getwindowname \"$win\" > after.txt\n"
        "key F10\n");

    // The preview was slow before and after: a frame took longer than the whole menu round.
    double t0 = 0, t1 = 0;
    std::istringstream(ReadFile(FDir / "elapsed.txt")) >> t0 >> t1;
    const double round = t1 - t0;
    EXPECT_GT(SecondsPerFrame(ReadFile(FDir / "slow.txt")), 3.0) << ReadFile(FDir / "slow.txt") << FLog;
    EXPECT_GT(SecondsPerFrame(ReadFile(FDir / "after.txt")), round) << ReadFile(FDir / "after.txt") << "menu round "
                                                                    << round;

    // The File menu's popup below its title: drawn in the second picture only.
    const TShot a = Shot("a"), b = Shot("b"), c = Shot("c");
    ASSERT_FALSE(a.IsEmpty() || b.IsEmpty() || c.IsEmpty()) << FLog;
    EXPECT_GT(Differences(a, b, 4, 22, 120, 100), 800) << "the File menu did not open while the preview rendered";
    EXPECT_EQ(Differences(a, c, 4, 22, 120, 100), 0) << "the File menu did not close while the preview rendered";
}

// While the driver prepares the slow shader (the frame holds the scene for seconds), the caption says so
// and the commands do not wait: Save's file dialog and Open's question come up at once. Keys given before
// a dialog was on screen (typed straight after the shortcut while the designer could not yet show
// anything) neither fill its name field nor answer the question; typed once it shows, they do. Quit ends
// the program while the frame is still under way.
TEST_F(PreviewWindow, CommandsAnswerAtOnceWhileAShaderIsPreparedAndEarlyKeysAnswerNoDialog) {
    // Every frame is far longer than the script from the caption's first "preparing" to its last look at
    // the caption: some four minutes on an idle machine, against a script of about 8 s there and some 30 s
    // on a loaded one, which slows both alike. The frame costs no wait: Quit ends the program in it.
    Run(
        SlowProject(60000, 20),
        "key ctrl+F9\n"
        "captionuntil 'preparing shader' preparing.txt\n"
        "shot before\n"
        // Save's dialog on its own, closed again; then with keys typed straight after the shortcut, shot
        // once the dialog is drawn and still (keys that reached it would show by then).
        "key ctrl+s\nshootuntil plain 'filedialog plain'\nshootsettled plain $dialog\n"
        "key Escape\nshootuntil closed '! filedialog closed'\n"
        // The designer is stopped while they are given, so they are all given before it can show anything.
        "kill -STOP $pid\nxdotool keydown ctrl+s sleep 0.02 keyup ctrl+s type --delay 15 zzz\nkill -CONT $pid\n"
        "shootuntil early 'filedialog early'\nshootsettled early $dialog\n"
        "xdotool type --delay 40 zzz\nshootuntil late 'changed early late $dialog 40'\n"
        "key Escape\nshootuntil closed '! filedialog closed'\n"
        // Open's question, with Return (its default answer) given straight after the shortcut.
        "kill -STOP $pid\nxdotool keydown F2 sleep 0.02 keyup F2 keydown Return sleep 0.02 keyup Return\n"
        "kill -CONT $pid\n"
        "shootuntil asked 'boxshown asked'\nshootsettled asked $dialog\n"
        "xdotool getwindowname \"$win\" > during.txt\n"
        "key Escape\n"
        "key F10\n"
        // Quit does not wait for the frame, however long it has yet to go: the program ends within a minute
        // (a sanitised build's exit on a loaded machine takes seconds), the frame would hold it for many.
        "waitexit $pid 60 || echo waiting > alive.txt\n");
    EXPECT_TRUE(std::regex_search(ReadFile(FDir / "preparing.txt"),
                                  std::regex(" - preparing shader\\.\\.\\. [0-9]+ s\n")))
        << ReadFile(FDir / "preparing.txt") << FLog;
    // The frame was still being prepared when the question was up and Quit was given; Quit did not wait.
    EXPECT_NE(ReadFile(FDir / "during.txt").find("preparing shader"), std::string::npos)
        << ReadFile(FDir / "during.txt");
    EXPECT_EQ(ReadFile(FDir / "alive.txt"), "") << "Quit waited for the frame\n" << FLog;

    const TShot before = Shot("before"), plain = Shot("plain"), early = Shot("early"), late = Shot("late"),
                asked = Shot("asked");
    ASSERT_FALSE(before.IsEmpty() || plain.IsEmpty() || early.IsEmpty() || late.IsEmpty() || asked.IsEmpty())
        << FLog;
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
}

} // namespace
