// The real designer under a private Xvfb display, driven as a user drives it (xdotool, keys held about
// 20 ms) and looked at as a user looks at it (screenshots with ImageMagick's import). What only the window
// decides is checked here: that the preview keeps running after a variable the shader cannot take, that
// compile errors are drawn in Output, that every caption of the editor frames is drawn, that a press in
// the viewport reaches it while a text field has the keyboard, that a button drawn over another control
// takes the whole of its area, that unsaved work is asked about, and that a failed start-up shows its
// message on a mapped window and then idles.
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
#include <memory>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using velmora::test::DesignerExe;
using velmora::test::ReadFile;

// A designer run: the script's folder, everything the run printed, and the screenshots it took.
class DesignerWindow : public velmora::test::DesignerScriptTest {
protected:
    DesignerWindow() : DesignerScriptTest("velmora_window_") {}
    void SetUp() override {
        DesignerScriptTest::SetUp();
        ASSERT_TRUE(fs::exists(DesignerExe().parent_path() / "cubemap" / "negz.jpg"))
            << "no cube map beside the program";
    }

    // Runs `body` with the designer `exe` started and its window found ($win, $pid); the script ends by
    // waiting for the designer, whose exit status lands in status.txt.
    void Run(const std::string &body, const fs::path &exe = DesignerExe(),
             const std::string &caption = "^Velmora 3D - Shader Designer - .* FPS$", bool preview = true) {
        FRc = RunScript(Start("", exe, caption, preview) + body + "\nwait $pid\necho $? > status.txt\n", 900);
    }

    std::string Status() const { return ReadFile(FDir / "status.txt"); }

    int FRc = -1;
};

int Brightness(uint32_t c) {
    return static_cast<int>(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3;
}

// Dark pixels (text on the light style) inside a rectangle.
int DarkPixels(const fmx::TBitmap &image, int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            n += Brightness(At(image, x, y)) < 100;
    return n;
}

// The vertical centres of the text lines inside a rectangle: runs of rows holding dark pixels.
std::vector<int> TextLines(const fmx::TBitmap &image, int left, int top, int right, int bottom) {
    std::vector<int> lines;
    int start = -1;
    for (int y = top; y <= bottom; ++y) {
        const bool dark = y < bottom && DarkPixels(image, left, y, right, y + 1) > 0;
        if (dark && start < 0)
            start = y;
        if (!dark && start >= 0) {
            lines.push_back((start + y) / 2);
            start = -1;
        }
    }
    return lines;
}

struct TLayout {
    TRect Viewport, Strip, VarRows[6], TexRows[2], LoadButton, TexApply;
    const char *VarCaptions[6] = {"Name", "Index", "Kind", "Datatype", "Shader", "Value"};
    const char *TexCaptions[2] = {"Key", "Filename"};
};

// The layout of the window as the designer builds it, with both frames shown as a double-click shows them.
const TLayout &Layout() {
    static const TLayout layout = [] {
        velmora::TForm1::CubeMapFolder() = (DesignerExe().parent_path() / "cubemap").string();
        fmx::TApplication application(nullptr);
        application.CreateForm(velmora::Form1);
        velmora::TForm1 &f = *velmora::Form1;
        TLayout l;
        l.Viewport = OnScreen(*f.Viewport());
        l.Strip = OnScreen(*f.TabControl2);
        f.ShowEditorFrame(f.VarFrame());
        velmora::TEditVariableFrame &v = *f.VarFrame();
        const fmx::TControl *rows[] = {v.Edt_VarName,       v.Edt_VarIndex, v.CmbBx_VarType,
                                       v.CmbBx_VarDataType, v.CmbBx_Shader, v.Edt_VarValue};
        for (int i = 0; i < 6; ++i)
            l.VarRows[i] = CaptionOf(*rows[i]);
        f.CloseEditorFrame(f.VarFrame());
        f.ShowEditorFrame(f.TexFrame());
        velmora::TEditTextureFrame &t = *f.TexFrame();
        l.TexRows[0] = CaptionOf(*t.Edt_TexName);
        l.TexRows[1] = CaptionOf(*t.Edt_TexFilename);
        l.LoadButton = OnScreen(*t.Btn_TexLoad);
        l.TexApply = OnScreen(*t.Btn_TexApply);
        velmora::TForm1::CubeMapFolder().clear();
        return l;
    }();
    return layout;
}

std::string Num(int v) {
    return std::to_string(v);
}

// The rectangle from the top left of `a` to the bottom right of `b`.
TRect Span(const TRect &a, const TRect &b) {
    return {a.Left, a.Top, b.Right, b.Bottom};
}

// Where the Output tab draws its text.
TRect OutputText(const TLayout &l) {
    return {l.Strip.Left + 4, l.Strip.Top + 26, l.Strip.Right - 20, l.Strip.Bottom};
}

TEST_F(DesignerWindow, StartsShowsTheCubeOverTheSkyBoxAndQuitsWithF10) {
    // The caption between the frames: a loaded machine may take seconds a frame, which the caption
    // counts after the rate while it lasts.
    Run("captionuntil '^Velmora 3D - Shader Designer - [0-9,]+\\.[0-9]{2} FPS$' caption.txt\n"
        "shot shot\n"
        "key F10\n");
    EXPECT_EQ(FRc, 0) << FLog;
    EXPECT_EQ(Status(), "0\n") << FLog;
    EXPECT_TRUE(std::regex_match(ReadFile(FDir / "caption.txt"),
                                 std::regex("Velmora 3D - Shader Designer - [0-9,]+\\.[0-9]{2} FPS\n")))
        << ReadFile(FDir / "caption.txt");
    const TShot image = Shot("shot");
    ASSERT_FALSE(image.IsEmpty()) << FLog;
    std::set<uint32_t> colours;
    for (int y = 80; y < 500; y += 4)
        for (int x = 420; x < 1000; x += 4)
            colours.insert(At(image, x, y));
    EXPECT_GT(colours.size(), 20u) << "the viewport looks flat";
    // The cube in the middle of the view differs from the sky box near the view's edge.
    const uint32_t middle = At(image, 710, 310), sky = At(image, 420, 500);
    EXPECT_NE(middle, sky);
    EXPECT_NE(sky, 0u) << "no sky box behind the cube";
}

// A project opened through the file dialog (its path typed over the offered name, keys held briefly)
// whose variable the shader declares as another type: after Compile the report is drawn in Output and
// the preview keeps changing. The frames opened from the tree draw every caption, a texture entry whose
// file has gone still opens, and its load-image button answers a click on its upper part.
TEST_F(DesignerWindow, AMismatchedVariableLeavesThePreviewRunningAndTheFramesShowTheirCaptions) {
    const TLayout &l = Layout();
    const fs::path project = FDir / "mismatch.v3ds";
    std::ofstream(project)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<shader id=\"test\">\n<inputs>\n"
           "<var><p id=\"name\">ModelViewProjMatrix</p><p id=\"type\">1</p><p id=\"kind\">4</p>"
           "<p id=\"size\">4</p></var>\n"
           "<var><p id=\"name\">Tint</p><p id=\"type\">0</p><p id=\"value\">0.5</p><p id=\"kind\">0</p>"
           "<p id=\"shader\">1</p></var>\n</inputs>\n"
           "<textures><texture><p id=\"name\">tex</p><p id=\"filename\">"
        << (FDir / "gone.png").string()
        << "</p></texture></textures>\n"
           "<code><vertex><![CDATA[uniform mat4 _ModelViewProjMatrix;\n"
           "attribute vec3 a_Position;\n"
           "varying vec4 v_P;\n"
           "void main(){ v_P = _ModelViewProjMatrix * vec4(a_Position, 1.0); gl_Position = v_P; }\n"
           "]]></vertex><pixel><![CDATA[uniform vec4 _Tint;\n"
           "varying vec4 v_P;\n"
           "void main(){ gl_FragColor = vec4(v_P.xyz, 1.0) + _Tint; }\n"
           "]]></pixel></code>\n</shader>\n";
    // Tree rows are 17 pixels apart from the root's at y 57: "Tint [Float]" is the tenth, "tex" the twelfth.
    const std::string vars = Area(Span(l.VarRows[0], l.VarRows[5])), texs = Area(Span(l.TexRows[0], l.TexRows[1]));
    const std::string body =
        "openproject '" + project.string() + "'\nkey ctrl+F9\n" +
        // The report in Output, then a picture of the view that differs from the one at that time.
        "shootuntil a '[ \"$(textlines a " + Area(OutputText(l)) + ")\" -ge 1 ]'\n" +
        "shootuntil b 'changed a b " + Area(l.Viewport) + " 50'\n" +
        "dblclick 110 210\n"
        "shootuntil varframe 'changed b varframe " + vars + " 200 && [ \"$(dark varframe " + Area(l.VarRows[5]) +
        ")\" -gt 10 ]'\n"
        "click 28 28\n"
        "shootuntil tree 'changed varframe tree " + vars + " 200'\n"
        "dblclick 70 244\n"
        "shootuntil texframe 'changed tree texframe " + texs + " 200 && [ \"$(dark texframe " + Area(l.TexRows[1]) +
        ")\" -gt 10 ]'\n"
        "click " + Num(l.LoadButton.X()) + " " + Num(l.LoadButton.Top + 6) + "\n" +
        // The file dialog is open once it is drawn (the pressed button alone changes the picture too): a key
        // sent before it opens would be lost to it.
        "shootuntil dialog 'filedialog dialog'\n"
        "key Escape\n"
        "shootuntil closed '! filedialog closed'\n"
        "key F10\n";
    Run(body);
    EXPECT_EQ(FRc, 0) << FLog;
    EXPECT_EQ(Status(), "0\n") << FLog;
    const TShot a = Shot("a"), b = Shot("b");
    ASSERT_FALSE(a.IsEmpty() || b.IsEmpty()) << FLog;
    // The light keeps circling: frames are still drawn after the variable failed (pictures are taken
    // until the circling light shows in the view).
    EXPECT_GT(Differences(a, b, l.Viewport.Left, l.Viewport.Top, l.Viewport.Right, l.Viewport.Bottom), 50)
        << "the preview froze";
    // Output came forward with the report in it.
    const TRect out = OutputText(l);
    EXPECT_GE(TextLines(b, out.Left, out.Top, out.Right, out.Bottom).size(), 1u)
        << "Output shows nothing";

    const TShot var = Shot("varframe"), tex = Shot("texframe"), dialog = Shot("dialog");
    // Each caption: text where the tree was before the frame came up.
    for (int i = 0; i < 6; ++i) {
        const TRect &r = l.VarRows[i];
        EXPECT_GT(DarkPixels(var, r.Left, r.Top, r.Right, r.Bottom), 10)
            << "caption \"" << l.VarCaptions[i] << "\" not drawn at x " << r.Left << ", y " << r.Top;
        EXPECT_GT(Differences(var, b, r.Left, r.Top, r.Right, r.Bottom), 10) << "no frame over the tree";
    }
    for (int i = 0; i < 2; ++i) {
        const TRect &r = l.TexRows[i];
        EXPECT_GT(DarkPixels(tex, r.Left, r.Top, r.Right, r.Bottom), 10)
            << "caption \"" << l.TexCaptions[i] << "\" not drawn at x " << r.Left << ", y " << r.Top;
        EXPECT_GT(Differences(tex, b, r.Left, r.Top, r.Right, r.Bottom), 10) << "no frame over the tree";
    }
    // The image dialog came up over the window's middle.
    EXPECT_GT(Differences(tex, dialog, 300, 250, 700, 500), 2000) << "the load-image button did not answer";
}

// A program whose frames take longer than the test (sixty thousand steps for every vertex): while a frame
// holds the scene, the caption counts the seconds of it, and Quit still ends the designer at once. Which of
// its frames the caption calls "preparing" is the designer's own test's concern.
TEST_F(DesignerWindow, TheCaptionCountsWhileAFrameHoldsTheScene) {
    const fs::path project = FDir / "slow.v3ds";
    std::ofstream(project)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<shader id=\"slow\">\n<inputs>\n"
           "<var><p id=\"name\">ModelViewProjMatrix</p><p id=\"type\">1</p><p id=\"kind\">4</p>"
           "<p id=\"size\">4</p></var>\n</inputs>\n"
           "<code><vertex><![CDATA[uniform mat4 _ModelViewProjMatrix;\n"
           "attribute vec3 a_Position;\n"
           "varying vec4 v_P;\n"
           "void main(){ float s = 0.0;\n"
           "  for (int i = 0; i < 60000; i++) s = fract(s * 0.75 + sin(a_Position.x + float(i)));\n"
           "  v_P = _ModelViewProjMatrix * vec4(a_Position + s * 1e-30, 1.0); gl_Position = v_P; }\n"
           "]]></vertex><pixel><![CDATA[varying vec4 v_P;\n"
           "void main(){ gl_FragColor = vec4(v_P.xyz * 0.1 + 0.5, 1.0); }\n"
           "]]></pixel></code>\n</shader>\n";
    // The count once it has begun, and once it has gone two seconds further.
    const std::string count = " - (preparing shader|drawing frame)\\.\\.\\. ";
    const std::string body =
        "openproject '" + project.string() + "'\nkey ctrl+F9\n" +
        "captionuntil '" + count + "[1-9][0-9]* s$' first.txt\n" +
        "n=$(sed -E 's/.* ([0-9]+) s$/\\1/' first.txt)\n"
        "captionuntil \"" + count + "($(seq -s '|' $((n + 2)) $((n + 1000)))) s\\$\" later.txt\n" +
        "key F10\n";
    Run(body);
    EXPECT_EQ(FRc, 0) << FLog;
    EXPECT_EQ(Status(), "0\n") << FLog;
    const std::regex counting(
        "Velmora 3D - Shader Designer - [0-9,]+\\.[0-9]{2} FPS - (?:preparing shader|drawing frame)\\.\\.\\. "
        "([0-9]+) s\n");
    const std::string first = ReadFile(FDir / "first.txt"), later = ReadFile(FDir / "later.txt");
    std::smatch a, b;
    ASSERT_TRUE(std::regex_match(first, a, counting)) << first << FLog;
    ASSERT_TRUE(std::regex_match(later, b, counting)) << later << FLog;
    EXPECT_GE(std::stoi(a[1].str()), 1);
    EXPECT_GE(std::stoi(b[1].str()), std::stoi(a[1].str()) + 2) << first << later;
}

// Compile errors are drawn in Output; a press and the wheel in the viewport reach it while a shader
// editor has the keyboard; Quit with unsaved work asks first and Escape keeps the designer running.
TEST_F(DesignerWindow, CompileErrorsShowAndUnsavedWorkIsAskedAbout) {
    const TLayout &l = Layout();
    const TRect &v = l.Viewport;
    const int memoX = l.Strip.X(), memoY = l.Strip.Top + 60;
    // The question's text alone (the dimmed view around it keeps changing).
    const std::string strip = Area(l.Strip), output = Area(OutputText(l)), text = "230x26+380+376";
    const std::string body =
        "shot start\nclick " + Num(memoX) + " " + Num(memoY) + "\nkey ctrl+a\n" +
        "xdotool type --delay 30 'void main() { this is not GLSL }'\n" +
        "shootuntil typed 'changed start typed " + strip + " 200'\nshootsettled before " + strip + "\n" +
        "dragseen before dragged " + Area({v.Left, v.Top, v.Right, v.Top + 30}) + " 20 " + Num(v.X()) + " " +
        Num(v.Y()) + " " + Num(v.X() + 60) + " " + Num(v.Y() + 25) + " " + Num(v.X() + 80) + " " + Num(v.Y() + 30) +
        "\n" +
        "click " + Num(memoX) + " " + Num(memoY) + "\nshot refocused\n" +
        "xdotool mousemove " + Num(v.X()) + " " + Num(v.Y()) + " sleep 0.2 click --repeat 8 --delay 100 5\n" +
        "shootuntil zoomed 'changed refocused zoomed " + Area({v.Left, v.Top + 40, v.Right, v.Bottom - 40}) +
        " 2000'\n" +
        "key ctrl+F9\nshootuntil compiled '[ \"$(textlines compiled " + output + ")\" -ge 2 ]'\n" +
        // Each key once what it answers is drawn: keys given before a question showed never answer it.
        "key F10\nshootuntil asked 'boxshown asked'\n"
        "key Escape\nshootuntil escaped '! boxshown escaped'\n"
        // Still running: Quit asks again, with the same question.
        "key F10\nshootuntil again 'boxshown again && ! changed asked again " + text +
        " 0' && kill -0 $pid && echo alive > alive.txt\n" +
        "kill $pid\n";
    Run(body);
    EXPECT_EQ(ReadFile(FDir / "alive.txt"), "alive\n") << "Quit threw the unsaved work away\n" << FLog;
    const TShot before = Shot("before"), dragged = Shot("dragged"), refocused = Shot("refocused"),
                zoomed = Shot("zoomed"), compiled = Shot("compiled"), asked = Shot("asked");
    ASSERT_FALSE(before.IsEmpty() || compiled.IsEmpty()) << FLog;
    // The camera read-out at the top of the view follows the drag.
    EXPECT_GT(Differences(before, dragged, v.Left, v.Top, v.Right, v.Top + 30), 20)
        << "the drag was swallowed";
    // The wheel moved the camera away: the view changes well beyond the circling light.
    EXPECT_GT(Differences(refocused, zoomed, v.Left, v.Top + 40, v.Right, v.Bottom - 40), 2000)
        << "the wheel did nothing";
    // Which shader, the compiler's line, and the pair's line: at least two lines in Output.
    const TRect out = OutputText(l);
    EXPECT_GE(TextLines(compiled, out.Left, out.Top, out.Right, out.Bottom).size(), 2u);
    // The question over the window's middle.
    EXPECT_GT(Differences(compiled, asked, 300, 300, 700, 450), 1000) << "no question about the unsaved work";
}

// Input keeps its target while the preview keeps the designer busy: each drag in the viewport right after
// the File menu was closed with Escape turns the camera, and each double click on a tree row opens its
// editor at the first try (rounds, since a lost press depended on how the preview's frames fell).
TEST_F(DesignerWindow, DragsAfterAnEscapedMenuAndDoubleClicksOnRowsCountEveryTime) {
    const TLayout &l = Layout();
    const TRect &v = l.Viewport;
    constexpr int kDrags = 8, kRounds = 4;
    std::string body;
    const std::string menu = "116x78+4+22", readout = Area({v.Left, v.Top, v.Right, v.Top + 30});
    for (int r = 0; r < kDrags; ++r) {
        const std::string n = Num(r);
        // The drag as soon as the closed menu has been drawn.
        body += "shot plain" + n + "\nclick 20 9\nshootuntil menu" + n + " 'changed plain" + n + " menu" + n + " " +
                menu + " 200'\nkey Escape\nshootuntil before" + n + " 'changed menu" + n + " before" + n + " " + menu +
                " 200'\n" + "dragseen before" + n + " dragged" + n + " " + readout + " 20 " + Num(v.X()) + " " +
                Num(v.Y()) + " " + Num(v.X() + 40) + " " + Num(v.Y() + 20) + " " + Num(v.X() + 60) + " " +
                Num(v.Y() + 25) + "\n";
    }
    // "ModelViewProjMatrix [Matrix4x4]", the eighth row of the tree (rows 17 pixels apart from y 57).
    const std::string name = Area(l.VarRows[0]);
    for (int r = 0; r < kRounds; ++r) {
        const std::string n = Num(r);
        body += "shot tree" + n + "\ndblclick 180 176\nshootuntil opened" + n + " 'changed tree" + n + " opened" + n +
                " " + name + " 10 && [ \"$(dark opened" + n + " " + name + ")\" -gt 10 ]'\nclick 28 28\n" +
                "shootuntil back" + n + " 'changed opened" + n + " back" + n + " " + name + " 10'\n";
    }
    Run(body + "key F10\n");
    EXPECT_EQ(Status(), "0\n") << FLog;
    for (int r = 0; r < kDrags; ++r) {
        const TShot before = Shot("before" + Num(r)), dragged = Shot("dragged" + Num(r));
        ASSERT_FALSE(before.IsEmpty() || dragged.IsEmpty()) << FLog;
        // The camera read-out at the top of the view follows the drag.
        EXPECT_GT(Differences(before, dragged, v.Left, v.Top, v.Right, v.Top + 30), 20)
            << "drag " << r << " after the menu closed was lost";
    }
    const TRect &caption = l.VarRows[0];
    for (int r = 0; r < kRounds; ++r) {
        const TShot tree = Shot("tree" + Num(r)), opened = Shot("opened" + Num(r));
        ASSERT_FALSE(tree.IsEmpty() || opened.IsEmpty()) << FLog;
        EXPECT_GT(DarkPixels(opened, caption.Left, caption.Top, caption.Right, caption.Bottom), 10)
            << "double click " << r << " did not open the variable's editor";
        EXPECT_GT(Differences(tree, opened, caption.Left, caption.Top, caption.Right, caption.Bottom), 10)
            << "double click " << r << " left the tree in place";
    }
}

// A modal dialog hides what lies behind it: the same question shown twice, over the viewport before and
// after the camera turned the cube under it, is drawn the same pixel for pixel.
TEST_F(DesignerWindow, AModalDialogIsOpaqueOverTheViewport) {
    const TLayout &l = Layout();
    const TRect &v = l.Viewport;
    // Inside the question, which is centred on the 1024 x 787 window, where it lies over the viewport.
    const TRect inside{v.Left + 10, 393 - 30, 512 + 110, 393 + 30};
    const std::string area = Area(inside), strip = Area(l.Strip);
    // The question asked with the pointer away from it, and shot once it is drawn and still.
    const auto ask = [&](const std::string &asked) {
        return "xdotool mousemove 1200 900 sleep 0.1 keydown F10 sleep 0.02 keyup F10\nshootuntil " + asked +
               " 'boxshown " + asked + "'\nshootsettled " + asked + " " + area + "\nkey Escape\nshootuntil closed" +
               asked + " '! boxshown closed" + asked + "'\n";
    };
    const std::string body =
        "shot start\nclick " + Num(l.Strip.X()) + " " + Num(l.Strip.Top + 60) +
        "\nxdotool type --delay 30 'x'\nshootuntil before1 'changed start before1 " + strip + " 5'\n" +
        ask("asked1") + "dragseen before1 before2 " + area + " 2000 " + Num(v.X()) + " " + Num(v.Y()) +
        " " + Num(v.X() + 90) + " " + Num(v.Y() + 40) + " " + Num(v.X() + 120) + " " + Num(v.Y() + 50) + "\n" +
        "shot before2\n" + ask("asked2") +
        "kill $pid\n";
    Run(body);
    const TShot before1 = Shot("before1"), asked1 = Shot("asked1"), before2 = Shot("before2"),
                asked2 = Shot("asked2");
    ASSERT_FALSE(before1.IsEmpty() || asked1.IsEmpty() || before2.IsEmpty() || asked2.IsEmpty()) << FLog;
    const TRect &r = inside;
    EXPECT_GT(Differences(before1, before2, r.Left, r.Top, r.Right, r.Bottom), 2000)
        << "the view behind the question did not change";
    EXPECT_GT(Differences(before1, asked1, r.Left, r.Top, r.Right, r.Bottom), 2000) << "no question shown";
    EXPECT_EQ(Differences(asked1, asked2, r.Left, r.Top, r.Right, r.Bottom), 0)
        << "the view shows through the question";
}

// Unmapped (as a window manager does when iconifying), the designer draws nothing: neither the window nor
// the preview, so it barely runs; mapped again it draws.
// Made smaller than 800 x 600, the window takes that size back.
TEST_F(DesignerWindow, AnUnmappedWindowDrawsNothingAndTheWindowKeepsItsMinimumSize) {
    const TLayout &l = Layout();
    const std::string view = Area(l.Viewport);
    const std::string body =
        "shot shown\nxdotool windowunmap \"$win\"\n"
        "shootuntil unmapped 'changed shown unmapped " + view + " 2000'\n" +
        "restsuntil $pid 30 cpu.txt\n"
        "xdotool windowmap \"$win\"\n"
        "shootuntil mapped 'changed unmapped mapped " + view + " 2000'\n" +
        "xdotool windowsize \"$win\" 520 380\n"
        "end=$((SECONDS + deadline))\n"
        "until xdotool getwindowgeometry --shell \"$win\" > size.txt && grep -qx WIDTH=800 size.txt && "
        "grep -qx HEIGHT=" + Num(600 + kMenu) + " size.txt; do\n"
        "  [ $SECONDS -ge $end ] && { timedout 'the minimum size'; break; }\n"
        "  sleep 0.2\n"
        "done\n"
        "key F10\n";
    Run(body);
    EXPECT_EQ(Status(), "0\n") << FLog;
    const TShot shown = Shot("shown"), unmapped = Shot("unmapped"), mapped = Shot("mapped");
    ASSERT_FALSE(shown.IsEmpty() || unmapped.IsEmpty() || mapped.IsEmpty()) << FLog;
    const TRect &v = l.Viewport;
    EXPECT_GT(Differences(shown, unmapped, v.Left, v.Top, v.Right, v.Bottom), 2000)
        << "the window stayed mapped";
    // Clock ticks of 10 ms over 3 seconds: a small fraction of what drawing ten frames a second takes.
    const int ticks = std::atoi(ReadFile(FDir / "cpu.txt").c_str());
    EXPECT_LT(ticks, 30) << "the unmapped designer kept " << ticks / 3 << "% of a core busy";
    // Mapped again, the window and the preview are drawn.
    EXPECT_GT(Differences(unmapped, mapped, v.Left, v.Top, v.Right, v.Bottom), 2000)
        << "nothing drawn when mapped";
    // Made smaller than its minimum, the window keeps the size at which the preview and the tabs are usable.
    const std::string size = ReadFile(FDir / "size.txt");
    std::smatch w, h;
    ASSERT_TRUE(std::regex_search(size, w, std::regex("WIDTH=([0-9]+)")) &&
                std::regex_search(size, h, std::regex("HEIGHT=([0-9]+)")))
        << size << FLog;
    EXPECT_EQ(std::stoi(w[1].str()), 800) << size;
    EXPECT_EQ(std::stoi(h[1].str()), 600 + kMenu) << size;
}

// A start-up that fails (a missing sky-box face) maps the window with its message box, writes the
// failure to stderr, rests while the message waits, and once answered the designer idles and F10 still
// ends it.
TEST_F(DesignerWindow, AFailedStartUpShowsItsMessageOnAMappedWindowAndIdles) {
    const fs::path exe = FDir / "velmora";
    std::error_code error;
    fs::create_hard_link(DesignerExe(), exe, error);
    if (error)
        fs::copy_file(DesignerExe(), exe);
    fs::create_directories(FDir / "cubemap");
    for (const char *face : {"posx.jpg", "negx.jpg", "posy.jpg", "negy.jpg", "posz.jpg"})
        fs::copy_file(DesignerExe().parent_path() / "cubemap" / face, FDir / "cubemap" / face);
    const std::string area = "530x180+250+300";
    const std::string body = "shootuntil box '[ \"$(dark box " + area + ")\" -gt 100 ]'\n" +
                             "restsuntil $pid 45 waiting.txt\n"
                             "key Return\n"
                             "shootuntil answered 'changed box answered " + area + " 1000'\n" +
                             "restsuntil $pid 45 cpu.txt\n"
                             "key F10\n";
    Run(body, exe, "^Form1$", false);
    EXPECT_EQ(Status(), "0\n") << FLog;
    EXPECT_NE(ReadFile(FDir / "stderr.txt").find("The program has failed to start: failed to create skybox"),
              std::string::npos)
        << FLog;
    const TShot box = Shot("box"), answered = Shot("answered");
    ASSERT_FALSE(box.IsEmpty() || answered.IsEmpty()) << FLog;
    EXPECT_GT(DarkPixels(box, 250, 300, 780, 480), 100) << "the message box is not drawn";
    EXPECT_GT(Differences(box, answered, 250, 300, 780, 480), 1000) << "the message box did not close";
    // Nothing to draw, so the designer rests, both while its message waits and once it was answered: a
    // small part of a core (clock ticks of 10 ms over 3 seconds; a spinning loop takes most of a core).
    const int waiting = std::atoi(ReadFile(FDir / "waiting.txt").c_str());
    EXPECT_LT(waiting, 45) << "the designer kept " << waiting / 3 << "% of a core busy while its message waited";
    const int ticks = std::atoi(ReadFile(FDir / "cpu.txt").c_str());
    EXPECT_LT(ticks, 45) << "the idle designer kept " << ticks / 3 << "% of a core busy";
}

// A texture project whose single entry "texture0" names `image`, the preview's matrix beside it.
std::string TextureProject(const std::string &name, const fs::path &image) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<shader id=\"" + name +
           "\">\n<inputs>\n<var><p id=\"name\">ModelViewProjMatrix</p><p id=\"type\">1</p><p "
           "id=\"kind\">4</p>"
           "<p id=\"size\">4</p></var>\n</inputs>\n<textures><texture><p id=\"name\">texture0</p>"
           "<p id=\"filename\">" +
           image.string() + "</p></texture></textures>\n</shader>\n";
}

// The texture editor of a project closes when another project is opened: where its Apply was, a click
// reaches the opened project's tree instead, and saving that project writes its own texture, as another
// process reads the file back.
TEST_F(DesignerWindow, OpeningAProjectClosesTheEditorOfTheOldOne) {
    const TLayout &l = Layout();
    const fs::path faces = DesignerExe().parent_path() / "cubemap";
    fs::copy_file(faces / "posx.jpg", FDir / "a.jpg");
    fs::copy_file(faces / "negx.jpg", FDir / "b.jpg");
    std::ofstream(FDir / "a.v3ds") << TextureProject("a", FDir / "a.jpg");
    std::ofstream(FDir / "b.v3ds") << TextureProject("b", FDir / "b.jpg");
    const fs::path saved = FDir / "saved.v3ds";
    const std::string texs = Area(Span(l.TexRows[0], l.TexRows[1]));
    // "texture0" is the eleventh row of the tree (rows 17 pixels apart from the root's at y 57).
    const std::string body =
        "openproject '" + (FDir / "a.v3ds").string() + "'\nshootsettled tree " + texs + "\n" +
        "dblclick 70 227\n"
        "shootuntil texframe 'changed tree texframe " + texs + " 200 && [ \"$(dark texframe " +
        Area(l.TexRows[1]) + ")\" -gt 10 ]'\n" +
        "openproject '" + (FDir / "b.v3ds").string() + "'\n" +
        "shootuntil reopened '! changed tree reopened " + texs + " 40'\n" +
        "click " + Num(l.TexApply.X()) + " " + Num(l.TexApply.Y()) + "\n" +
        "saveproject '" + saved.string() + "' save\nkey F10\n";
    Run(body);
    EXPECT_EQ(Status(), "0\n") << FLog;
    // The tree of the opened project (its rows where the old one's were) came back in place of the editor.
    const TShot texframe = Shot("texframe"), reopened = Shot("reopened");
    ASSERT_FALSE(texframe.IsEmpty() || reopened.IsEmpty()) << FLog;
    const TRect &key = l.TexRows[0];
    EXPECT_GT(Differences(texframe, reopened, key.Left, key.Top, key.Right, key.Bottom), 10)
        << "the old project's texture editor is still shown\n"
        << FLog;
    velmora::TVelmoraRuntimeMaterialSource project(nullptr);
    ASSERT_NO_THROW(project.LoadFromFile(saved.string())) << FLog;
    ASSERT_TRUE(project.GetTextures().ContainsKey("texture0"));
    EXPECT_EQ(project.GetTextures()["texture0"].Filename, (FDir / "b.jpg").string());
    EXPECT_EQ(project.GetShaderName(), "b");
}

// Typing goes on in the shader editor after a save (the file dialog answered with Return, its message
// closed with Return) and after F2's question answered Yes with the save dialog that follows cancelled with
// Escape: what was typed between and after reaches the project saved at the end, in order.
TEST_F(DesignerWindow, TypingGoesOnInTheEditorAfterEveryChainOfDialogs) {
    const TLayout &l = Layout();
    const fs::path first = FDir / "first.v3ds", last = FDir / "last.v3ds";
    const std::string body =
        "click " + Num(l.Strip.X()) + " " + Num(l.Strip.Top + 60) + "\nkey ctrl+End\n" +
        "xdotool type --delay 40 '//A'\nsaveproject '" + first.string() + "' a\nxdotool type --delay 40 B\n" +
        // F2 asks about the unsaved B; Yes brings the save dialog, which Escape cancels.
        "key F2\nshootuntil q1 'boxshown q1'\nkey Return\nshootuntil q2 'filedialog q2'\nkey Escape\n"
        "shootuntil q3 '! filedialog q3'\nxdotool type --delay 40 C\nsaveproject '" + last.string() +
        "' b\nkey F10\n";
    Run(body);
    velmora::TVelmoraRuntimeMaterialSource project(nullptr);
    ASSERT_NO_THROW(project.LoadFromFile(last.string())) << FLog;
    std::string code;
    for (int i = 0; i < project.VertexShaderCode().Count(); ++i)
        code += project.VertexShaderCode()[i] + "\n";
    EXPECT_NE(code.find("//ABC"), std::string::npos) << "typing after a chain of dialogs went nowhere:\n"
                                                     << code;
}

} // namespace
