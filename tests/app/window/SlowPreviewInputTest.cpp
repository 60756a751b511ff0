// The real designer under a private Xvfb display while its preview draws a shader that takes seconds a
// frame and the machine is busier than it has cores: input given as a hand gives it (buttons and keys
// held 20 to 150 ms, one xdotool process a gesture) is applied in the order it was given, each press
// against what the presses before it did.
#include "TextureFrame.h"
#include "Unit1.h"
#include "VariableFrame.h"

#include "Places.h"
#include "Shots.h"

#include "platform/fmx/gfx/Bitmap.h"
#include "platform/fmx/ui/Application.h"
#include "support/DesignerScript.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velmora::test::DesignerExe;
using velmora::test::ReadFile;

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

// More busy processes than the preview leaves room for: the machine runs beyond its cores.
const char *kBusy = R"sh(
busy=
for i in $(seq 1 $(( $(nproc) / 2 + 1 ))); do
  ( while :; do :; done ) &
  busy="$busy $!"
done
trap 'kill $busy $pid 2>/dev/null' EXIT
)sh";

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
    // The project page (where the tree and the editor frames take turns), the variable editor's Apply and
    // its "Kind" caption, and the texture editor's "Key" caption.
    TRect Page, VarApply, VarKind, TexKey;
};


const TLayout &Layout() {
    static const TLayout layout = [] {
        velmora::TForm1::CubeMapFolder() = (DesignerExe().parent_path() / "cubemap").string();
        fmx::TApplication application(nullptr);
        application.CreateForm(velmora::Form1);
        velmora::TForm1 &f = *velmora::Form1;
        const fmx::TRectF strip = f.TabControl2->AbsoluteRect();
        TLayout l;
        l.Page = OnScreen(*f.TrVw_Shader);
        f.ShowEditorFrame(f.VarFrame());
        l.VarApply = OnScreen(*f.VarFrame()->Btn_VarApply);
        l.VarKind = CaptionOf(*f.VarFrame()->CmbBx_VarType);
        f.CloseEditorFrame(f.VarFrame());
        f.ShowEditorFrame(f.TexFrame());
        l.TexKey = CaptionOf(*f.TexFrame()->Edt_TexName);
        f.CloseEditorFrame(f.TexFrame());
        velmora::TForm1::CubeMapFolder().clear();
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

class SlowPreview : public velmora::test::DesignerScriptTest {
protected:
    SlowPreview() : DesignerScriptTest("velmora_slow_") {}

    // The script's lines that type the slow shader over the fragment shader, while the preview is quick.
    static std::string TypeSlowShader() {
        const TLayout &l = Layout();
        return "xdotool " + Click(l.FragmentTab, 70) + " sleep 0.5 " + Click(l.Editor, 70) +
               " sleep 0.3 keydown ctrl+a sleep 0.05 keyup ctrl+a sleep 0.3 type --delay 15 '" + kSlowFragment +
               "'\n";
    }

    // Runs `body` with the designer started, its window found ($win) and its first picture drawn, `start`
    // done (by default the slow shader typed) and then compiled, its first frame under way; the designer
    // is ended after the body.
    void Run(const std::string &body, const std::string &start = TypeSlowShader()) {
        RunScript(Start(kBusy) + "xdotool search --name '^Velmora 3D' windowfocus\n" + start +
                      "xdotool keydown ctrl+F9 sleep 0.07 keyup ctrl+F9\n"
                      // Only the first frame after a compile is "preparing shader": a slow frame of the shader
                      // before (a loaded machine draws even the first one for seconds) says "drawing frame"
                      // while the compile still waits for the scene, and would take the code the body types
                      // first.
                      "captionuntil 'preparing shader' slow.txt || echo 'no slow frame' >> notes.txt\n" +
                      body + "\nkill $pid\nwait $pid 2>/dev/null\n",
                  1800);
    }

    // The script's lines that save the project to `file` through File > Save, each key given once the
    // dialog it answers is drawn, and wait until the file is written and its message answered.
    std::string Save(const fs::path &file) const { return "saveproject '" + file.string() + "' save\n"; }
};

// The text between two marks of a saved project.
std::string Between(const std::string &text, const std::string &from, const std::string &to) {
    const size_t a = text.find(from);
    if (a == std::string::npos)
        return {};
    const size_t b = text.find(to, a + from.size());
    return text.substr(a + from.size(), b == std::string::npos ? std::string::npos : b - a - from.size());
}

// Ten times: a click on the other shader's tab, 0.2 to 1.5 s later (the hand moving on while the press
// waits for the busy loop) a click into the editor and a word typed. Each word lands whole in the shader
// whose tab was clicked, never in the hidden one, and the saved project holds them so.
TEST_F(SlowPreview, TypingAfterATabSwitchGoesToTheShaderShown) {
    const TLayout &l = Layout();
    const fs::path saved = FDir / "typed.v3ds";
    std::string body;
    std::vector<std::string> vertexWords, fragmentWords;
    for (int round = 0; round < 10; ++round) {
        const bool vertex = round % 2 == 0;
        const std::string word = std::string(vertex ? "qv" : "qf") + static_cast<char>('a' + round) + "z";
        (vertex ? vertexWords : fragmentWords).push_back(word);
        static const int gaps[] = {200, 350, 500, 800, 1500};
        body += "xdotool " + Click(vertex ? l.VertexTab : l.FragmentTab, Hold(round)) + " sleep " +
                Seconds(gaps[round % 5]) + " " +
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

// Tree rows are 17 pixels apart from the root's, whose middle is at y 57; a project with one vertex variable
// has its first texture on the eleventh row, and each further variable moves it down a row.
constexpr int kFirstRow = 57, kRowPitch = 17, kTextureRowAlone = 10;

// A project whose "texture0" row lies under the variable editor's Apply: the matrix on the vertex shader,
// `floats` variables on the fragment shader, whose code is the slow one.
std::string ApplyOverRowProject(int floats, const fs::path &image) {
    std::string vars;
    for (int i = 0; i < floats; ++i)
        vars += "<var><p id=\"name\">Tint" + std::string(i < 10 ? "0" : "") + Num(i) +
                "</p><p id=\"type\">0</p><p id=\"value\">0.5</p><p id=\"kind\">0</p><p id=\"shader\">1</p></var>\n";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<shader id=\"apply\">\n<inputs>\n"
           "<var><p id=\"name\">ModelViewProjMatrix</p><p id=\"type\">1</p><p id=\"kind\">4</p>"
           "<p id=\"size\">4</p></var>\n" +
           vars + "</inputs>\n<textures><texture><p id=\"name\">texture0</p><p id=\"filename\">" + image.string() +
           "</p></texture></textures>\n"
           "<code><vertex><![CDATA[uniform mat4 _ModelViewProjMatrix;\n"
           "attribute vec3 a_Position;\n"
           "void main(){ gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0); }\n"
           "]]></vertex><pixel><![CDATA[" +
           kSlowFragment + "\n]]></pixel></code>\n</shader>\n";
}

// Three times each, a click and a double click on the variable editor's Apply (held 70, 150 and 20 ms) while
// the "texture0" row of the tree lies under it: the editor closes, and neither press nor release reaches the
// row that comes back under the pointer: the row is not selected, and its editor does not open. The preview's
// slow frames keep every round's presses waiting in the queue; one round of each hold and kind shows a press
// or release that strays, and more rounds only add slow frames to wait through.
TEST_F(SlowPreview, AClickOnApplyStaysWithApplyAndNeverReachesTheRowUnderIt) {
    const TLayout &l = Layout();
    const TPlace apply{l.VarApply.X(), l.VarApply.Y()};
    const int floats = (apply.Y - kFirstRow - kRowPitch * kTextureRowAlone + kRowPitch / 2) / kRowPitch;
    const int textureY = kFirstRow + kRowPitch * (kTextureRowAlone + floats);
    ASSERT_GE(floats, 0);
    ASSERT_LE(std::abs(textureY - apply.Y), kRowPitch / 2) << "texture0's row does not lie under Apply";
    fs::copy_file(DesignerExe().parent_path() / "cubemap" / "posx.jpg", FDir / "a.jpg");
    std::ofstream(FDir / "apply.v3ds") << ApplyOverRowProject(floats, FDir / "a.jpg");
    // texture0's row across the page; where the pointer rests between gestures (the view, away from the
    // tree); the first float's row, whose double click opens the variable editor as the layout has it (with
    // its name and value rows; the matrix's would hide them and move Apply up).
    const TRect row{l.Page.Left, textureY - kRowPitch / 2, l.Page.Right, textureY + kRowPitch / 2};
    const std::string park = "mousemove 700 300", page = Area(l.Page);
    const TPlace tint{150, kFirstRow + kRowPitch * 9};
    constexpr int kRounds = 3;
    std::string body = "xdotool " + park + "\nshootsettled tree " + page + "\n";
    for (int round = 0; round < 2 * kRounds; ++round) {
        const std::string n = Num(round);
        const int hold = Hold(round + 1), other = Hold(round + 2);
        // A single click in the first rounds (the first held 70 ms), a double click in the others; the hand
        // presses as it comes onto Apply, before the window has drawn the pointer there.
        std::string press = "mousemove " + Num(apply.X) + " " + Num(apply.Y) + " mousedown 1 sleep " +
                            Seconds(hold) + " mouseup 1";
        if (round >= kRounds)
            press += " sleep 0.08 mousedown 1 sleep " + Seconds(other) + " mouseup 1";
        body += "dblclick " + Num(tint.X) + " " + Num(tint.Y) + "\n" +
                "xdotool " + park + "\nshootuntil frame" + n + " 'changed tree frame" + n + " " + Area(l.VarApply) +
                " 200'\n" + "xdotool " + press + " sleep 0.3 " + park + "\n" +
                "shootuntil after" + n + " 'changed frame" + n + " after" + n + " " + Area(l.VarKind) + " 10'\n" +
                "shootsettled after" + n + " " + page + "\n" +
                // Back to the tree, whatever the round left on the page.
                "click 28 28\nxdotool " + park + "\n";
    }
    Run(body, "openproject '" + (FDir / "apply.v3ds").string() + "'\n");
    ASSERT_EQ(ReadFile(FDir / "notes.txt"), "") << FLog;
    fmx::TBitmap tree;
    ASSERT_NO_THROW(tree.LoadFromFile((FDir / "tree.png").string())) << FLog;
    for (int round = 0; round < 2 * kRounds; ++round) {
        const std::string what = std::string(round < kRounds ? "click" : "double click") + " " + Num(round % kRounds) +
                                 " held " + Num(Hold(round + 1)) + " ms";
        fmx::TBitmap after;
        ASSERT_NO_THROW(after.LoadFromFile((FDir / ("after" + Num(round) + ".png")).string())) << FLog;
        EXPECT_EQ(Differences(tree, after, row.Left, row.Top, row.Right, row.Bottom), 0)
            << what << " on Apply selected texture0's row under it";
        EXPECT_EQ(Differences(tree, after, l.TexKey.Left, l.TexKey.Top, l.TexKey.Right, l.TexKey.Bottom), 0)
            << what << " on Apply opened texture0's editor";
    }
}

} // namespace
