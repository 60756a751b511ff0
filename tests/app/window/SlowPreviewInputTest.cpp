// The real designer under a private Xvfb display while its preview draws a shader that takes seconds a
// frame and the machine is busier than it has cores: input given as a hand gives it (buttons and keys
// held 20 to 150 ms, one xdotool process a gesture) is applied in the order it was given, each press
// against what the presses before it did.
#include "Unit1.h"

#include "platform/fmx/ui/Application.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path DesignerExe() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "velmora";
}

std::string Num(int v) {
    return std::to_string(v);
}

// Seconds for xdotool's sleep.
std::string Seconds(int ms) {
    return Num(ms / 1000) + "." + Num(ms % 1000 / 100) + Num(ms % 100 / 10) + Num(ms % 10);
}

// How long the n-th press of a test is held.
int Hold(int n) {
    static const int holds[] = {20, 70, 150};
    return holds[n % 3];
}

// A fragment shader that takes seconds a frame on the software rasteriser, on one line.
const char *kSlowFragment =
    "void main() { float s = 0.0; for (int i = 0; i < 20000; i++) s = fract(s * 0.75 + "
    "sin(gl_FragCoord.x * 0.01 + float(i))); gl_FragColor = vec4(s, 0.5, 0.5, 1.0); }";

// Shell helpers of the scripts: the window, its caption, screenshots, busy processes.
const char *kPrelude = R"(
shot() { import -window root "$1.png"; }
waitwin() {
  for i in $(seq 1 240); do
    win=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)
    [ -n "$win" ] && return 0
    sleep 0.5
  done
  return 1
}
# Until the viewport shows a picture (its first frame may take long on a loaded machine).
waitview() {
  for i in $(seq 1 120); do
    import -window root probe.png
    n=$(convert probe.png -crop 560x400+420+80 +repage -format %k info: 2>/dev/null)
    [ "${n:-0}" -gt 20 ] && return 0
    sleep 1
  done
  return 1
}
# Until the caption matches a pattern, at most $2 seconds.
waitcaption() {
  for i in $(seq 1 $(( $2 * 4 ))); do
    xdotool getwindowname "$win" 2>/dev/null | grep -Eq "$1" && return 0
    sleep 0.25
  done
  return 1
}
# Until the screen differs from picture $1 inside geometry $2 by more than $3 pixels, at most a minute.
waitchange() {
  for i in $(seq 1 240); do
    shot probe
    n=$(compare -metric AE -extract "$2" "$1.png" probe.png null: 2>&1)
    [ "${n%%.*}" -gt "$3" ] 2>/dev/null && return 0
    sleep 0.25
  done
  return 1
}
waitfile() {
  for i in $(seq 1 $(( $2 * 4 ))); do
    [ -s "$1" ] && return 0
    sleep 0.25
  done
  return 1
}
# More busy processes than the preview leaves room for: the machine runs beyond its cores.
busy=
for i in $(seq 1 $(( $(nproc) / 2 + 1 ))); do
  ( while :; do :; done ) &
  busy="$busy $!"
done
trap 'kill $busy $pid 2>/dev/null' EXIT
)";

struct TPlace {
    int X, Y;
};

// Where things are on screen: the window sits at the top left of the display, its client area below the
// 19-pixel menu bar; the controls are where the designer's layout puts them, read from the same window
// built in this process. The tabs of the editors' strip lie at its top left, in order, as wide as their
// captions in the UI library's 7-pixel font and its padding.
struct TLayout {
    TPlace VertexTab, FragmentTab, Editor;
    int StripLeft, StripTop, StripRight, StripBottom;
};

const TLayout &Layout() {
    static const TLayout layout = [] {
        velmora::TForm1::CubeMapFolder() = (DesignerExe().parent_path() / "cubemap").string();
        fmx::TApplication application(nullptr);
        application.CreateForm(velmora::Form1);
        const fmx::TRectF strip = velmora::Form1->TabControl2->AbsoluteRect();
        velmora::TForm1::CubeMapFolder().clear();
        TLayout l;
        constexpr int kMenu = 19;
        l.StripLeft = static_cast<int>(strip.Left);
        l.StripTop = static_cast<int>(strip.Top) + kMenu;
        l.StripRight = static_cast<int>(strip.Right);
        l.StripBottom = static_cast<int>(strip.Bottom) + kMenu;
        // "VertexShader": 12 characters and 8 pixels of padding; "FragmentShader" 4 pixels after it.
        l.VertexTab = {l.StripLeft + 12 * 7 / 2, l.StripTop + 10};
        l.FragmentTab = {l.StripLeft + 12 * 7 + 8 + 4 + 14 * 7 / 2, l.StripTop + 10};
        // Right of the code and below it: the caret goes to the end of the last line.
        l.Editor = {l.StripRight - 60, l.StripBottom - 20};
        return l;
    }();
    return layout;
}

// One xdotool process: the pointer to a place, then a press held `hold` ms.
std::string Click(const TPlace &p, int hold) {
    return "mousemove " + Num(p.X) + " " + Num(p.Y) + " sleep 0.1 mousedown 1 sleep " + Seconds(hold) +
           " mouseup 1";
}

class SlowPreview : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = fs::temp_directory_path() / ("velmora_slow_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
        ASSERT_TRUE(fs::exists(DesignerExe())) << DesignerExe();
    }
    void TearDown() override {
        if (!HasFailure())
            fs::remove_all(FDir);
    }

    // Runs `body` with the designer started, its window found ($win) and its first picture drawn, and
    // the slow shader compiled and under way; the designer is ended after the body.
    void Run(const std::string &body) {
        const TLayout &l = Layout();
        std::ofstream(FDir / "run.sh")
            << "cd '" << FDir.string() << "'\n"
            << kPrelude << "ASAN_OPTIONS=detect_leaks=0 '" << DesignerExe().string() << "' 2> stderr.txt &\n"
            << "pid=$!\n"
            << "waitwin '^Velmora 3D - Shader Designer - .* FPS$' || echo 'no window' >> notes.txt\n"
            << "waitview || echo 'no picture' >> notes.txt\n"
            << "xdotool search --name '^Velmora 3D' windowfocus\n"
            // The slow shader typed over the fragment shader and compiled while the preview is quick.
            << "xdotool " << Click(l.FragmentTab, 70) << " sleep 0.5 " << Click(l.Editor, 70)
            << " sleep 0.3 keydown ctrl+a sleep 0.05 keyup ctrl+a sleep 0.3 type --delay 15 '"
            << kSlowFragment << "'\n"
            << "xdotool keydown ctrl+F9 sleep 0.07 keyup ctrl+F9\n"
            << "waitcaption 'drawing frame|preparing shader' 120 || echo 'no slow frame' >> notes.txt\n"
            << body << "\n"
            << "kill $pid\nwait $pid 2>/dev/null\n";
        const std::string cmd = "timeout 600 '" VELMORA_PRIVATE_DISPLAY "' 1280x1024x24 bash '" +
                                (FDir / "run.sh").string() + "' > '" + (FDir / "log.txt").string() + "' 2>&1";
        std::system(cmd.c_str());
        FLog = ReadFile(FDir / "log.txt") + ReadFile(FDir / "notes.txt") + "\nstderr:\n" +
               ReadFile(FDir / "stderr.txt");
    }

    // The script's lines that save the project to `file` (Ctrl+S, the path typed into the dialog once its
    // title bar is on screen over the tree) and wait until it is written.
    std::string Save(const fs::path &file) const {
        return "shot before_save\n"
               "xdotool keydown ctrl+s sleep 0.07 keyup ctrl+s\n"
               "waitchange before_save 160x40+228+182 1500 || echo 'no save dialog' >> notes.txt\n"
               "sleep 0.3\n"
               "xdotool type --delay 30 '" +
               file.string() +
               "'\n"
               "xdotool keydown Return sleep 0.07 keyup Return\n"
               "waitfile '" +
               file.string() + "' 240 || echo 'not saved' >> notes.txt\n";
    }

    fs::path FDir;
    std::string FLog;
};

// The text between two marks of a saved project.
std::string Between(const std::string &text, const std::string &from, const std::string &to) {
    const size_t a = text.find(from);
    if (a == std::string::npos)
        return {};
    const size_t b = text.find(to, a + from.size());
    return text.substr(a + from.size(), b == std::string::npos ? std::string::npos : b - a - from.size());
}

// Ten times: a click on the other shader's tab, half a second later a click into the editor and a word
// typed. Each word lands whole in the shader whose tab was clicked, never in the hidden one, and the
// saved project holds them so.
TEST_F(SlowPreview, TypingAfterATabSwitchGoesToTheShaderShown) {
    const TLayout &l = Layout();
    const fs::path saved = FDir / "typed.v3ds";
    std::string body;
    std::vector<std::string> vertexWords, fragmentWords;
    for (int round = 0; round < 10; ++round) {
        const bool vertex = round % 2 == 0;
        const std::string word = std::string(vertex ? "qv" : "qf") + static_cast<char>('a' + round) + "z";
        (vertex ? vertexWords : fragmentWords).push_back(word);
        body += "xdotool " + Click(vertex ? l.VertexTab : l.FragmentTab, Hold(round)) + " sleep 0.5 " +
                Click(l.Editor, Hold(round + 1)) + " sleep 0.2 type --delay 60 '" + word + "'\n";
    }
    Run(body + Save(saved));
    ASSERT_EQ(ReadFile(FDir / "notes.txt"), "") << FLog;
    const std::string project = ReadFile(saved);
    const std::string vertexCode = Between(project, "<vertex>", "</vertex>");
    const std::string fragmentCode = Between(project, "<pixel>", "</pixel>");
    ASSERT_FALSE(vertexCode.empty() || fragmentCode.empty()) << project << FLog;
    for (const std::string &word : vertexWords) {
        EXPECT_NE(vertexCode.find(word), std::string::npos) << word << " is not in the vertex shader\n"
                                                            << project;
        EXPECT_EQ(fragmentCode.find(word), std::string::npos)
            << word << " went to the hidden fragment shader";
    }
    for (const std::string &word : fragmentWords) {
        EXPECT_NE(fragmentCode.find(word), std::string::npos) << word << " is not in the fragment shader\n"
                                                              << project;
        EXPECT_EQ(vertexCode.find(word), std::string::npos) << word << " went to the hidden vertex shader";
    }
}

} // namespace
