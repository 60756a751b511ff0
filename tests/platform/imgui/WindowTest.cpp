// The ImGui window under a private Xvfb display: a small form runs for a bounded number of frames, a
// screenshot shows it is drawn, F10 reaches the menu, and the window's EGL context and the framework's EGL
// context take turns on one thread.
#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "platform/fmx/ui/Application.h"
#include "platform/fmx/ui/ComboBox.h"
#include "platform/fmx/ui/DialogService.h"
#include "platform/fmx/ui/Dialogs.h"
#include "platform/fmx/ui/Edit.h"
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/Image.h"
#include "platform/fmx/ui/Memo.h"
#include "platform/fmx/ui/Menus.h"
#include "platform/fmx/ui/NumberBox.h"
#include "platform/fmx/ui/StdCtrls.h"
#include "platform/fmx/ui/TabControl.h"
#include "platform/fmx/ui/Timer.h"
#include "platform/fmx/ui/TreeView.h"
#include "platform/sys/Threads.h"
#include "platform/ui/imgui/ImGuiDialogs.h"
#include "platform/ui/imgui/ImGuiHost.h"
#include "support/GLTest.h"
#include "support/WindowSteps.h"
#include "support/Xvfb.h"

#include <EGL/egl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using namespace fmx;
using namespace velmora::test;
namespace fs = std::filesystem;

namespace {

// What a test runs right after the window put a picture on screen, before the loop goes on: the loop held
// up just then, as a loaded machine holds it.
bool AfterSwapArmed = false;
std::function<void()> AfterSwap;

} // namespace

// The window library's own, with the test's pause after it.
extern "C" void glfwSwapBuffers(GLFWwindow *window) {
    using TSwap = void (*)(GLFWwindow *);
    static const auto swap = reinterpret_cast<TSwap>(dlsym(RTLD_NEXT, "glfwSwapBuffers"));
    swap(window);
    if (AfterSwapArmed)
        AfterSwap();
}

namespace {

// A form with one of each kind of control and a main menu whose Quit has F10.
struct DemoForm {
    TForm *Form = nullptr;
    TMenuItem *Quit = nullptr;
    TImage *Image = nullptr;
    TLabel *Label = nullptr;

    explicit DemoForm(TApplication &app) {
        app.CreateForm(Form);
        Form->SetCaption("Smoke");
        Form->SetClientWidth(640);
        Form->SetClientHeight(480);
        auto *menu = new TMainMenu(Form);
        menu->SetParent(Form);
        auto *file = new TMenuItem(Form);
        file->SetText("File");
        file->SetParent(menu);
        Quit = new TMenuItem(Form);
        Quit->SetText("Quit");
        Quit->SetShortCut(TextToShortCut("F10"));
        Quit->SetParent(file);
        Quit->OnClick = [](TPersistent *) { Application->Terminate(); };

        auto *tabs = new TTabControl(Form);
        tabs->SetWidth(240);
        tabs->SetAlign(TAlignLayout::Left);
        tabs->SetParent(Form);
        auto *page = new TTabItem(Form);
        page->SetText("Project");
        page->SetParent(tabs);
        auto *tree = new TTreeView(Form);
        tree->SetAlign(TAlignLayout::Client);
        tree->SetParent(page);
        auto *root = new TTreeViewItem(Form);
        root->SetText("test");
        root->SetParent(tree);
        auto *child = new TTreeViewItem(Form);
        child->SetText("Controls");
        child->SetParent(root);
        tree->ExpandAll();
        auto *combo = new TComboBox(Form);
        combo->Items().SetCommaText("Cube,Sphere,Cylinder");
        combo->SetItemIndex(0);
        combo->SetHeight(32);
        combo->SetAlign(TAlignLayout::Bottom);
        combo->SetParent(page);

        auto *memo = new TMemo(Form);
        memo->SetText("uniform mat4 _ModelViewProjMatrix;\nvoid main() {}");
        memo->SetHeight(120);
        memo->SetAlign(TAlignLayout::Bottom);
        memo->SetParent(Form);
        auto *panel = new TPanel(Form);
        panel->SetColor(0xFF000000);
        panel->SetAlign(TAlignLayout::Client);
        panel->SetParent(Form);
        Image = new TImage(Form);
        Image->SetWrapMode(TImageWrapMode::Stretch);
        Image->SetAlign(TAlignLayout::Client);
        Image->SetParent(panel);
        Image->Bitmap().SetSize(64, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                Image->Bitmap().SetPixel(x, y, ((x / 8 + y / 8) % 2) ? 0xFFFF0000 : 0xFF00FF00);
        Label = new TLabel(Form);
        Label->SetFontColor(0xFFFFFFFF);
        Label->SetText("camera: (0.00, 0.00, 0.00)");
        Label->SetAlign(TAlignLayout::Top);
        Label->SetParent(panel);
        auto *button = new TButton(Form);
        button->SetText("Apply");
        button->SetAlign(TAlignLayout::Bottom);
        button->SetParent(panel);
    }
};

} // namespace

TEST(ImGuiWindow, ShowsAFormTakesShortcutsAndEnds) {
    RUN_IN_XVFB_CHILD();
    TApplication app(nullptr);
    imgui::TImGuiHost host(640, 480);
    dl_iterate_phdr(PinModule, nullptr);
    app.SetHost(&host);
    host.InstallDialogService();
    DemoForm demo(app);

    Shot shot;
    bool sentKey = false;
    auto *timer = new TTimer(demo.Form);
    timer->SetInterval(10);
    timer->OnTimer = [&](TPersistent *) {
        if (host.FramesPresented() >= 10 && shot.Rgb.empty())
            shot = Screenshot();
        if (!shot.Rgb.empty() && !sentKey) {
            sentKey = true;
            // The window has the keyboard focus on a display without a window manager once mapped.
            std::system("xdotool search --name '^Smoke$' windowactivate --sync key F10 >/dev/null 2>&1 || "
                        "xdotool key F10");
        }
        // Bounded: the test ends even when no key arrives.
        if (host.FramesPresented() > 400)
            app.Terminate();
    };
    app.Run();
    EXPECT_LE(host.FramesPresented(), 400) << "F10 did not reach the menu";
    ASSERT_FALSE(shot.Rgb.empty()) << "no screenshot";

    // The window sits at the top left of the otherwise black root window.
    std::set<uint32_t> colours;
    for (int y = 0; y < 480; y += 3)
        for (int x = 0; x < 640; x += 3)
            colours.insert(shot.At(x, y));
    EXPECT_GT(colours.size(), 8u) << "the window looks blank";
    // The checker bitmap shows inside the image's rectangle, below the menu bar.
    const TRectF r = demo.Image->AbsoluteRect();
    // Cell edges blend under the stretch, so look at the whole rectangle, not one row.
    const int top = static_cast<int>(r.Top + host.MenuBarHeight());
    int red = 0, green = 0;
    for (int y = top + 2; y < top + static_cast<int>(r.Height()) - 2; y += 7)
        for (int x = static_cast<int>(r.Left) + 2; x < static_cast<int>(r.Right) - 2; x += 7) {
            const uint32_t c = shot.At(x, y);
            red += c == 0xFF0000;
            green += c == 0x00FF00;
        }
    EXPECT_GT(red, 20);
    EXPECT_GT(green, 20);
}

// What only the window decides about input: a control drawn over a text field takes a click anywhere on
// it (ImGui alone gives the pointer to the field drawn first), a caption that reaches out of its control
// is drawn, and a key tapped for 20 ms between two slow frames still answers a dialog (Escape is No).
TEST(ImGuiWindow, LaterControlsTakeThePointerAndShortTapsCount) {
    RUN_IN_XVFB_CHILD();
    TApplication app(nullptr);
    imgui::TImGuiHost host(400, 200);
    dl_iterate_phdr(PinModule, nullptr);
    app.SetHost(&host);
    host.InstallDialogService();
    TForm *form = nullptr;
    app.CreateForm(form);
    form->SetCaption("Overlap");
    form->SetClientWidth(400);
    form->SetClientHeight(200);
    auto *edit = new TEdit(form);
    edit->SetBounds(120, 40, 240, 40);
    edit->SetParent(form);
    auto *button = new TButton(form);
    button->SetAlign(TAlignLayout::Right);
    button->SetWidth(40);
    button->SetParent(edit);
    int clicks = 0;
    button->OnClick = [&](TPersistent *) { ++clicks; };
    auto *caption = new TLabel(form);
    caption->SetText("Filename");
    caption->SetAlign(TAlignLayout::Left);
    caption->SetMargins(TBounds(-100, 0, 0, 0));
    caption->SetWidth(93);
    caption->SetParent(edit);
    form->Show();

    Shot shot;
    int step = 0;
    TModalResult answer = mrNone;
    auto *timer = new TTimer(form);
    timer->SetInterval(10);
    timer->OnTimer = [&](TPersistent *) {
        const int frames = host.FramesPresented();
        if (step == 0 && frames > 10) {
            step = 1;
            shot = Screenshot();
            // The upper part of the button, where the field's own input box lies under it.
            const TRectF r = button->AbsoluteRect();
            const int x = static_cast<int>(r.Left + r.Width() / 2);
            const int y = static_cast<int>(r.Top + 3 + host.MenuBarHeight());
            std::system(("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                         " sleep 0.1 mousedown 1 sleep 0.05 mouseup 1 >/dev/null 2>&1")
                            .c_str());
        } else if (step == 1 && frames > 40) {
            step = 2;
            timer->SetEnabled(false);
            // The tap once the dialog has been on screen for a while (a dialog takes no key given before
            // it was seen): a few frames drawn with it, then half a second more, however slow they come.
            auto *tap = new TTimer(form);
            tap->SetInterval(20);
            const int opened = host.FramesPresented();
            double seen = -1;
            tap->OnTimer = [&, tap, opened, seen](TPersistent *) mutable {
                if (host.FramesPresented() < opened + 3)
                    return;
                const double now =
                    std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
                if (seen < 0)
                    seen = now;
                if (now - seen < 0.5)
                    return;
                tap->SetEnabled(false);
                // Frames are slow here: the key goes down and up between two of them.
                std::system("xdotool keydown Escape sleep 0.02 keyup Escape >/dev/null 2>&1");
                sys::Sleep(100);
            };
            answer = MessageDlg("Replace it?", TMsgDlgType::mtConfirmation,
                                {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, TMsgDlgBtn::mbYes);
            app.Terminate();
        }
        if (frames > 600)
            app.Terminate();
    };
    app.Run();
    EXPECT_EQ(clicks, 1) << "the click on the button's upper part went to the field under it";
    EXPECT_EQ(answer, mrNo) << "Escape did not answer No";
    ASSERT_FALSE(shot.Rgb.empty()) << "no screenshot";
    // The caption left of the field is drawn: dark text on the light form.
    const TRectF c = caption->AbsoluteRect();
    int dark = 0;
    for (int y = static_cast<int>(c.Top + host.MenuBarHeight());
         y < static_cast<int>(c.Bottom + host.MenuBarHeight()); ++y)
        for (int x = std::max(0, static_cast<int>(c.Left)); x < static_cast<int>(c.Right) - 10; ++x) {
            const uint32_t p = shot.At(x, y);
            dark += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 300;
        }
    EXPECT_GT(dark, 10) << "the caption outside its control is not drawn";
}

// Handlers that raise, whatever the window ran them for (a press, a drag over a control, a key, a timer),
// are shown to the user and the program goes on; the press a failure ended captures nothing, so the next
// click reaches the control under it.
TEST(ImGuiWindow, RaisingHandlersAreShownAndTheLoopGoesOn) {
    RUN_IN_XVFB_CHILD();
    TApplication app(nullptr);
    imgui::TImGuiHost host(400, 300);
    dl_iterate_phdr(PinModule, nullptr);
    app.SetHost(&host);
    auto dialogs = std::make_shared<TScriptedDialogService>();
    const auto previous = SetDialogService(dialogs);
    TForm *form = nullptr;
    app.CreateForm(form);
    form->SetCaption("Failing");
    form->SetClientWidth(400);
    form->SetClientHeight(300);
    auto panel = [&](float x, float y) {
        auto *p = new TPanel(form);
        p->SetBounds(x, y, 100, 60);
        p->SetParent(form);
        return p;
    };
    TPanel *failsOnPress = panel(20, 20);
    failsOnPress->OnMouseDown = [](TPersistent *, TMouseButton, TShiftState, float, float) {
        throw sys::Exception("press failed");
    };
    int clicks = 0;
    TPanel *clicked = panel(220, 20);
    clicked->OnClick = [&](TPersistent *) { ++clicks; };
    TPanel *dragged = panel(20, 160);
    dragged->SetDragMode(TDragMode::dmAutomatic);
    int drops = 0;
    TPanel *target = panel(220, 160);
    target->OnDragOver = [](TPersistent *, const TDragObject &, TPointF, TDragOperation &) {
        throw sys::Exception("drag over failed");
    };
    target->OnDragDrop = [&](TPersistent *, const TDragObject &, TPointF) { ++drops; };
    // A key reaches the controls through the form: here a menu shortcut whose item fails.
    auto *menu = new TMainMenu(form);
    menu->SetParent(form);
    auto *file = new TMenuItem(form);
    file->SetText("File");
    file->SetParent(menu);
    auto *failing = new TMenuItem(form);
    failing->SetText("Fail");
    failing->SetShortCut(TextToShortCut("F9"));
    failing->SetParent(file);
    failing->OnClick = [](TPersistent *) { throw sys::Exception("key failed"); };
    auto *failingTimer = new TTimer(form);
    failingTimer->SetEnabled(false);
    failingTimer->SetInterval(10);
    failingTimer->OnTimer = [failingTimer](TPersistent *) {
        failingTimer->SetEnabled(false);
        throw sys::Exception("timer failed");
    };
    form->Show();

    auto xdotool = [](const std::string &args) {
        std::system(("xdotool " + args + " >/dev/null 2>&1").c_str());
    };
    // The pointer at form point (x, y), below the menu bar.
    auto to = [&](int x, int y) {
        xdotool("mousemove " + std::to_string(x) + " " +
                std::to_string(y + static_cast<int>(host.MenuBarHeight())));
    };
    const std::vector<TStep> steps = {
        [&] { to(70, 50); },
        [&] { xdotool("mousedown 1"); },
        [&] { xdotool("mouseup 1"); },
        // Without the failed press released, this press would go to the control that failed.
        [&] { to(270, 50); },
        [&] { xdotool("mousedown 1"); },
        [&] { xdotool("mouseup 1"); },
        [&] { to(70, 190); },
        [&] { xdotool("mousedown 1"); },
        [&] { to(100, 190); },
        [&] { to(270, 190); },
        [&] { to(275, 195); },
        [&] { xdotool("mouseup 1"); },
        [] {
            // The window has the keyboard focus on a display without a window manager once mapped.
            std::system(
                "xdotool search --name '^Failing$' windowactivate --sync keydown F9 sleep 0.02 keyup F9 "
                ">/dev/null 2>&1 || xdotool keydown F9 sleep 0.02 keyup F9 >/dev/null 2>&1");
        },
        [&] { failingTimer->SetEnabled(true); },
        [] {},
    };
    size_t ran = 0;
    EXPECT_NO_THROW(ran = RunSteps(app, host, form, steps, 5, 600));
    EXPECT_EQ(ran, steps.size()) << "the loop ended early";
    EXPECT_EQ(dialogs->Messages(),
              (std::vector<std::string>{"press failed", "drag over failed", "key failed", "timer failed"}));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(drops, 0) << "a drag whose target failed to answer was dropped";
    SetDialogService(previous);
    app.SetHost(nullptr);
}

// Input keeps the target it had when given, however late the loop gets to it. A press on the form's own
// control, given while the application's model is busy (a preview frame holds it) after a menu was closed
// with Escape, starts a drag there although the window drew frames before it was delivered; a double click
// on a tree row whose first click runs a slow handler (the second press waits for it) opens the row, and
// two single clicks 0.7 s apart on another row, the second read after the first one's slow handler, do not.
TEST(ImGuiWindow, InputGivenWhileTheLoopIsBusyKeepsItsTarget) {
    RUN_IN_XVFB_CHILD();
    TApplication app(nullptr);
    imgui::TImGuiHost host(480, 320);
    dl_iterate_phdr(PinModule, nullptr);
    app.SetHost(&host);
    bool busy = false;
    app.SetModelLock([&] { return !busy; }, [] {});
    TForm *form = nullptr;
    app.CreateForm(form);
    form->SetCaption("Busy");
    form->SetClientWidth(480);
    form->SetClientHeight(320);
    auto *menu = new TMainMenu(form);
    menu->SetParent(form);
    auto *file = new TMenuItem(form);
    file->SetText("File");
    file->SetParent(menu);
    auto *item = new TMenuItem(form);
    item->SetText("Nothing");
    item->SetParent(file);
    // A key acts once what was given before it went in: F9 tells the clicks before it were taken.
    int marks = 0;
    auto *mark = new TMenuItem(form);
    mark->SetText("Mark");
    mark->SetShortCut(TextToShortCut("F9"));
    mark->OnClick = [&](TPersistent *) { ++marks; };
    mark->SetParent(file);
    auto *tree = new TTreeView(form);
    tree->SetWidth(160);
    tree->SetAlign(TAlignLayout::Left);
    tree->SetParent(form);
    for (const char *text : {"alpha", "beta", "gamma"}) {
        auto *row = new TTreeViewItem(form);
        row->SetText(text);
        row->SetParent(tree);
    }
    std::vector<std::string> opened;
    tree->OnChange = [](TPersistent *) { sys::Sleep(700); };
    tree->OnDblClick = [&](TPersistent *) { opened.push_back(tree->Selected() ? tree->Selected()->Text() : ""); };
    auto *view = new TPanel(form);
    view->SetAlign(TAlignLayout::Client);
    view->SetParent(form);
    // Each drag as the view saw it: where the press was and where the held pointer went last.
    std::vector<std::pair<TPointF, TPointF>> drags;
    view->OnMouseDown = [&](TPersistent *, TMouseButton, TShiftState, float x, float y) {
        drags.push_back({{x, y}, {x, y}});
    };
    view->OnMouseMove = [&](TPersistent *, TShiftState shift, float x, float y) {
        if (shift.Contains(ssLeft) && !drags.empty())
            drags.back().second = {x, y};
    };
    form->Show();

    auto xdotool = [](const std::string &args) {
        std::system(("xdotool " + args + " >/dev/null 2>&1").c_str());
    };
    const int menuY = static_cast<int>(host.MenuBarHeight() / 2);
    auto to = [&](int x, int y) {
        xdotool("mousemove " + std::to_string(x) + " " +
                std::to_string(y + static_cast<int>(host.MenuBarHeight())));
    };
    std::vector<TStep> steps;
    for (int round = 0; round < 3; ++round) {
        const int x = 260 + 40 * round, y = 100 + 20 * round;
        steps.insert(steps.end(),
                     {
                         [&] { xdotool("mousemove 15 " + std::to_string(menuY)); },
                         [&] { xdotool("mousedown 1 sleep 0.05 mouseup 1"); },
                         [] {
                             std::system("xdotool search --name '^Busy$' windowactivate --sync keydown Escape "
                                         "sleep 0.02 keyup Escape >/dev/null 2>&1 || xdotool keydown Escape "
                                         "sleep 0.02 keyup Escape >/dev/null 2>&1");
                         },
                         [&, x, y] { to(x, y); },
                         [&] {
                             busy = true;
                             xdotool("mousedown 1");
                         },
                         [&] { busy = false; },
                         [&, x, y] { to(x + 50, y + 30); },
                         [&] { xdotool("mouseup 1"); },
                     });
    }
    // The second row (rows are 17 pixels apart below the tree's 8-pixel padding) clicked twice 150 ms apart,
    // then the third twice 0.7 s apart, by a hand of its own: the loop runs the first click's slow handler
    // meanwhile. Once the hand is done, F9 goes once the clicks before it went in.
    const fs::path handDone = fs::temp_directory_path() / ("velmora_busy_hand_" + std::to_string(getpid()));
    fs::remove(handDone);
    const auto twice = [&](int row, int gap) {
        return std::vector<TStep>{
            [&, row] { to(40, 8 + 17 * row + 8); },
            [&, gap] {
                const int pause = gap - 50;
                // In whole milliseconds: the tests' locale writes a decimal comma, which xdotool does not
                // read.
                std::system(("(xdotool mousedown 1 sleep 0.05 mouseup 1 sleep " +
                             std::to_string(pause / 1000) + "." + std::to_string(pause % 1000 / 100) +
                             std::to_string(pause % 100 / 10) + std::to_string(pause % 10) +
                             " mousedown 1 sleep 0.05 mouseup 1 >/dev/null 2>&1; touch '" +
                             handDone.string() + "') &")
                                .c_str());
            },
            WaitUntil([&] { return fs::exists(handDone); }),
            [&] {
                fs::remove(handDone);
                std::system(
                    "xdotool search --name '^Busy$' windowactivate --sync keydown F9 sleep 0.02 keyup F9 "
                    ">/dev/null 2>&1 || xdotool keydown F9 sleep 0.02 keyup F9 >/dev/null 2>&1");
            },
        };
    };
    for (const auto &step : twice(1, 150))
        steps.push_back(step);
    steps.push_back(WaitUntil([&] { return marks == 1; }));
    for (const auto &step : twice(2, 700))
        steps.push_back(step);
    steps.push_back(WaitUntil([&] { return marks == 2; }));
    EXPECT_EQ(RunSteps(app, host, form, steps, 6, 2000), steps.size()) << "the loop ended early";
    // The view lies right of the 160-pixel tree: its points are the screen's less 160.
    EXPECT_EQ(drags.size(), 3u) << "a press in the view was lost";
    for (int round = 0; round < std::min(3, static_cast<int>(drags.size())); ++round) {
        const float x = 100.0f + 40 * round, y = 100.0f + 20 * round;
        EXPECT_NEAR(drags[round].first.X, x, 1) << round;
        EXPECT_NEAR(drags[round].first.Y, y, 1) << round;
        EXPECT_NEAR(drags[round].second.X, x + 50, 1) << round;
        EXPECT_NEAR(drags[round].second.Y, y + 30, 1) << round;
    }
    EXPECT_EQ(opened, std::vector<std::string>{"beta"});
    app.SetHost(nullptr);
}

// Presenting only changes: the window's first picture is whole and at the window's final size at once (the
// menu bar's height included), a frame that draws what is on screen already is not presented again, and a
// frame is presented for a new text, for new pixels in a shown bitmap, and for a window that lost what it
// showed (unmapped and mapped again).
TEST(ImGuiWindow, PresentsOnlyFramesThatShowSomethingNew) {
    RUN_IN_XVFB_CHILD();
    TApplication app(nullptr);
    imgui::TImGuiHost host(640, 480);
    dl_iterate_phdr(PinModule, nullptr);
    app.SetHost(&host);
    host.PresentOnlyChanges = true;
    DemoForm demo(app);
    // One turn of the loop after a change that may show (the window draws the frame and decides).
    auto turn = [&] {
        host.ProcessEvents(0.0);
        host.Invalidate();
        host.Present();
        host.ProcessEvents(0.0); // what the frame sent reaches the display
    };
    auto fill = [&](TAlphaColor colour) {
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                demo.Image->Bitmap().SetPixel(x, y, colour);
    };
    // The window's area of a screenshot, and the colour at the middle of the image.
    auto window = [&](const Shot &shot) {
        std::vector<uint32_t> pixels;
        for (int y = 0; y < 480 + 40; ++y)
            for (int x = 0; x < 640; ++x)
                pixels.push_back(shot.At(x, y));
        return pixels;
    };
    auto imageMiddle = [&](const Shot &shot) {
        const TRectF r = demo.Image->AbsoluteRect();
        return shot.At(static_cast<int>((r.Left + r.Right) / 2),
                       static_cast<int>((r.Top + r.Bottom) / 2 + host.MenuBarHeight()));
    };

    // One colour throughout, so the image's middle has that colour however the image is stretched.
    fill(0xFF00FF00);
    demo.Form->Show();
    turn();
    ASSERT_EQ(host.FramesPresented(), 1);
    // The display's answer comes after it put up the picture the frame sent it.
    int width = 0, height = 0;
    glfwGetWindowSize(host.Window(), &width, &height);
    const Shot first = Screenshot();
    ASSERT_FALSE(first.Rgb.empty());
    const int bar = static_cast<int>(std::lround(host.MenuBarHeight()));
    ASSERT_GT(bar, 10);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480 + bar);
    // The window was made before the form, without room for the bar. Its first picture (which a loaded
    // machine may leave on screen for seconds) has the bar's own grey (the light style's 0.86) right of
    // its titles, and the memo along the form's bottom in its last rows, where the display behind is black.
    int notBar = 0, black = 0;
    for (int x = 200; x < 640; x += 4) {
        for (int y = 2; y < bar - 2; ++y)
            notBar += first.At(x, y) != 0xDBDBDB;
        for (int y = height - 4; y < height; ++y)
            black += first.At(x, y) == 0x000000;
    }
    EXPECT_EQ(notBar, 0) << "the first picture lacks the menu bar";
    EXPECT_EQ(black, 0) << "the first picture stops short of the window's bottom";
    for (int i = 0; i < 4; ++i)
        turn();
    EXPECT_EQ(host.FramesPresented(), 1) << "frames that drew the same picture were presented";
    const Shot settled = Screenshot();
    ASSERT_FALSE(settled.Rgb.empty());
    EXPECT_TRUE(window(first) == window(settled)) << "the first picture was not the settled one";

    struct TStep {
        const char *What;
        std::function<void()> Change;
        int Presented; // frames presented once the step's turn has run
        uint32_t ImageMiddle;
    };
    const std::vector<TStep> steps = {
        {"a new text", [&] { demo.Label->SetText("camera: (1.00, 2.00, 3.00)"); }, 2, 0x00FF00},
        {"the same text again", [&] { demo.Label->SetText("camera: (1.00, 2.00, 3.00)"); }, 2, 0x00FF00},
        {"new pixels in the shown bitmap", [&] { fill(0xFF0000FF); }, 3, 0x0000FF},
        {"the same pixels written again", [&] { fill(0xFF0000FF); }, 3, 0x0000FF},
        {"pixels back to yellow", [&] { fill(0xFFFFFF00); }, 4, 0xFFFF00},
        {"the window unmapped and mapped again",
         [] {
             std::system("xdotool search --name '^Smoke$' windowunmap --sync windowmap --sync >/dev/null 2>&1");
         },
         5, 0xFFFF00},
    };
    for (const TStep &step : steps) {
        step.Change();
        turn();
        EXPECT_EQ(host.FramesPresented(), step.Presented) << step.What;
        const Shot shot = Screenshot();
        ASSERT_FALSE(shot.Rgb.empty()) << step.What;
        EXPECT_EQ(imageMiddle(shot), step.ImageMiddle) << step.What;
    }
    app.SetHost(nullptr);
}

TEST(ImGuiWindow, WindowAndFrameworkContextsTakeTurnsOnOneThread) {
    RUN_IN_XVFB_CHILD();
    TApplication app(nullptr);
    imgui::TImGuiHost host(320, 240);
    dl_iterate_phdr(PinModule, nullptr);
    app.SetHost(&host);
    TForm *form = nullptr;
    app.CreateForm(form);
    form->SetClientWidth(320);
    form->SetClientHeight(240);
    form->Show();
    host.Present();
    const EGLContext windowContext = eglGetCurrentContext();
    ASSERT_NE(windowContext, EGL_NO_CONTEXT) << "the window's context is not an EGL context";

    const std::string failure = velmora::test::EnsureGLContext();
    ASSERT_TRUE(failure.empty()) << failure;
    int switched = 0;
    host.OnAfterPresent = [&] {
        velmora::TCustomContextWindows::SharedContext()->SetCurrentContext();
        ++switched;
    };
    for (int i = 0; i < 5; ++i) {
        // The framework's context renders into its own frame buffer...
        velmora::TCustomContextWindows::SharedContext()->SetCurrentContext();
        ASSERT_NE(eglGetCurrentContext(), windowContext);
        GLuint fbo = 0, tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        uint8_t px[4] = {};
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        EXPECT_EQ(px[2], 255);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &tex);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // ...and the window presents in between, taking its own context and handing it back.
        app.ProcessMessages();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    EXPECT_EQ(switched, 5);
    host.MakeCurrent();
    EXPECT_EQ(eglGetCurrentContext(), windowContext);
    host.OnAfterPresent = nullptr;
    app.SetHost(nullptr);
}

// A display that cannot be opened is named in the error, with the window system's reason, rather than
// a bare "no display" that hides which display was tried.
TEST(ImGuiWindow, ADisplayThatCannotBeOpenedIsNamedInTheError) {
    const char *was = std::getenv("DISPLAY");
    const std::string saved = was ? was : "";
    setenv("DISPLAY", ":64999", 1);
    std::string message;
    try {
        imgui::TImGuiHost host(320, 240);
    } catch (const std::exception &e) {
        message = e.what();
    }
    if (was)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
    EXPECT_EQ(message.rfind("Cannot start GLFW: ", 0), 0u) << message;
    EXPECT_NE(message.find(":64999"), std::string::npos) << message;
}

TEST(FileBrowser, ListsFoldersFirstThenMatchingFiles) {
    const fs::path dir = fs::temp_directory_path() / ("velmora_browse_" + std::to_string(getpid()));
    fs::create_directories(dir / "sub");
    fs::create_directories(dir / ".hidden");
    for (const char *name : {"b.png", "a.JPG", "c.txt", ".x.png"})
        std::ofstream(dir / name) << "x";
    const auto entries = imgui::ListFolder(dir, {"*.jpg", "*.png"});
    std::vector<std::string> names;
    for (const auto &e : entries)
        names.push_back((e.IsFolder ? "/" : "") + e.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"/sub", "a.JPG", "b.png"}));
    EXPECT_TRUE(imgui::ListFolder(dir / "missing", {}).empty());
    fs::remove_all(dir);
}

// The keyboard stays where the user put it: a question cancelled with Escape gives it back to the editor
// that had it (what is typed next goes on where the typing was); after a dialog answered with the keyboard
// alone no field takes it unasked (Tab, a letter and Return reach no editor); and the menu's keys act
// wherever the keyboard is. Each key goes once the state it is meant for is there.
TEST(ImGuiWindow, DialogsGiveTheKeyboardBackAndTakeItFromNothingElse) {
    RUN_IN_XVFB_CHILD();
    TApplication app(nullptr);
    imgui::TImGuiHost host(480, 320);
    dl_iterate_phdr(PinModule, nullptr);
    app.SetHost(&host);
    host.InstallDialogService();
    TForm *form = nullptr;
    app.CreateForm(form);
    form->SetCaption("Keys");
    form->SetClientWidth(480);
    form->SetClientHeight(320);
    auto *menu = new TMainMenu(form);
    menu->SetParent(form);
    auto *file = new TMenuItem(form);
    file->SetText("File");
    file->SetParent(menu);
    int asked = 0, marks = 0, opened = 0;
    std::string path;
    auto item = [&](const char *text, const char *key, std::function<void()> click) {
        auto *i = new TMenuItem(form);
        i->SetText(text);
        i->SetShortCut(TextToShortCut(key));
        i->OnClick = [click](TPersistent *) { click(); };
        i->SetParent(file);
    };
    item("Quit", "F10", [&] {
        ++asked;
        MessageDlg("Unsaved work. Save it?", TMsgDlgType::mtConfirmation,
                   {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel}, TMsgDlgBtn::mbYes);
    });
    item("Open", "F2", [&] {
        if (MessageDlg("Load another?", TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo},
                       TMsgDlgBtn::mbYes) != mrYes)
            return;
        ++opened;
        std::vector<std::string> values{""};
        if (InputQuery("Open", {"File"}, values))
            path = values[0];
        ++opened;
    });
    item("Mark", "F9", [&] { ++marks; });
    auto *memo = new TMemo(form);
    memo->SetBounds(10, 10, 300, 150);
    memo->SetText("code");
    memo->SetParent(form);
    form->Show();

    auto xdotool = [](const std::string &args) {
        std::system(("xdotool " + args + " >/dev/null 2>&1").c_str());
    };
    auto key = [&](const char *k) { xdotool(std::string("keydown ") + k + " sleep 0.03 keyup " + k); };
    auto at = [&](int x, int y) {
        return "mousemove " + std::to_string(x) + " " + std::to_string(y + static_cast<int>(host.MenuBarHeight()));
    };
    const std::vector<TStep> steps = {
        [&] { xdotool(at(290, 18) + " sleep 0.05 mousedown 1 sleep 0.05 mouseup 1"); },
        [&] { xdotool("type --delay 30 x"); },
        WaitUntil([&] { return memo->Text() == "codex"; }),
        [&] { key("F10"); },
        WaitUntil([&] { return host.DialogTakesInput(); }),
        [&] { key("Escape"); },
        WaitUntil([&] { return !host.DialogTakesInput(); }),
        [&] { xdotool("type --delay 30 abc"); },
        [&] { key("F9"); },
        WaitUntil([&] { return marks == 1; }),
        // Off the editor, then File > Open with the keyboard alone.
        [&] { xdotool(at(400, 250) + " sleep 0.05 mousedown 1 sleep 0.05 mouseup 1"); },
        [&] { key("F2"); },
        WaitUntil([&] { return host.DialogTakesInput(); }),
        [&] { key("Return"); },
        WaitUntil([&] { return opened == 1 && host.DialogTakesInput(); }),
        [&] { xdotool("type --delay 30 /tmp/p"); },
        [&] { key("Return"); },
        WaitUntil([&] { return opened == 2; }),
        [&] { key("Tab"); },
        [&] { xdotool("type --delay 30 q"); },
        [&] { key("Return"); },
        [&] { key("F9"); },
        WaitUntil([&] { return marks == 2; }),
        [&] { key("F10"); },
        WaitUntil([&] { return asked == 2 && host.DialogTakesInput(); }),
        [&] { key("Escape"); },
        WaitUntil([&] { return !host.DialogTakesInput(); }),
    };
    EXPECT_EQ(RunSteps(app, host, form, steps, 4, 400), steps.size()) << "a step's state never came";
    EXPECT_EQ(path, "/tmp/p");
    EXPECT_EQ(memo->Text(), "codexabc") << "typing after the question went elsewhere, or a field "
                                                      "took the keyboard after File > Open";
    EXPECT_EQ(asked, 2);
    app.SetHost(nullptr);
}

// However a chain of dialogs closes, the editor that had the keyboard before the first of them has it again:
// a save (the file dialog answered with Return, then its message closed with Return or a click on OK),
// and a question answered Yes or No with the file dialog after it cancelled with Escape. What is typed
// next goes on where the typing was.
TEST(ImGuiWindow, AChainOfDialogsGivesTheKeyboardBackToTheEditorThatHadIt) {
    RUN_IN_XVFB_CHILD();
    TApplication app(nullptr);
    imgui::TImGuiHost host(640, 480);
    dl_iterate_phdr(PinModule, nullptr);
    app.SetHost(&host);
    host.InstallDialogService();
    TForm *form = nullptr;
    app.CreateForm(form);
    form->SetCaption("Chains");
    form->SetClientWidth(640);
    form->SetClientHeight(480);
    auto *menu = new TMainMenu(form);
    menu->SetParent(form);
    auto *file = new TMenuItem(form);
    file->SetText("File");
    file->SetParent(menu);
    auto item = [&](const char *text, const char *key, std::function<void()> click) {
        auto *i = new TMenuItem(form);
        i->SetText(text);
        i->SetShortCut(TextToShortCut(key));
        i->OnClick = [click](TPersistent *) { click(); };
        i->SetParent(file);
    };
    auto *memo = new TMemo(form);
    memo->SetBounds(10, 10, 300, 150);
    memo->SetText("code");
    memo->SetParent(form);
    const fs::path dir = fs::temp_directory_path() / ("velmora_chain_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // As the designer saves and opens: the save dialog, then a message once stored; a question first on
    // open, then the save or the open dialog.
    const auto save = [&] {
        auto *dialog = new TSaveDialog(form);
        dialog->InitialDir = dir.string();
        if (dialog->Execute())
            ShowMessage("Stored.");
    };
    item("Save", "Ctrl+S", save);
    item("Open", "F2", [&] {
        const TModalResult answer =
            MessageDlg("Save first?", TMsgDlgType::mtConfirmation,
                       {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel}, TMsgDlgBtn::mbYes);
        if (answer == mrYes) {
            save();
        } else if (answer == mrNo) {
            auto *dialog = new TOpenDialog(form);
            dialog->InitialDir = dir.string();
            dialog->Execute();
        }
    });
    // What the editor held each time the hand pressed F9.
    std::vector<std::string> seen;
    item("Mark", "F9", [&] { seen.push_back(memo->Text()); });
    form->Show();

    auto xdotool = [](const std::string &args) {
        std::system(("xdotool " + args + " >/dev/null 2>&1").c_str());
    };
    auto key = [&](const char *k) { xdotool(std::string("keydown ") + k + " sleep 0.03 keyup " + k); };
    const auto shown = [&] { return host.DialogTakesInput(); };
    const auto gone = [&] { return !host.DialogTakesInput(); };
    // A click on the n-th button of the message on top: a row of buttons 80 pixels wide under its text.
    const auto clickButton = [&](int n) {
        return [&, n] {
            ImGuiWindow *top = ImGui::GetTopMostPopupModal();
            ASSERT_NE(top, nullptr);
            const ImGuiStyle &style = ImGui::GetStyle();
            const int x =
                static_cast<int>(top->Pos.x + style.WindowPadding.x + n * (80 + style.ItemSpacing.x) + 40);
            const int y = static_cast<int>(top->Pos.y + top->Size.y - style.WindowPadding.y -
                                           ImGui::GetFrameHeight() / 2);
            xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) +
                    " sleep 0.05 mousedown 1 sleep 0.07 mouseup 1");
        };
    };
    // The dialog on top is up, takes input and is the one titled so.
    const auto up = [&](const char *title) {
        return [&, title] {
            const ImGuiWindow *top = ImGui::GetTopMostPopupModal();
            return shown() && top && std::string_view(top->Name).find(title) == 0;
        };
    };
    struct TChain {
        const char *Name;
        std::vector<TStep> Steps;
    };
    const std::vector<TChain> chains = {
        {"saved with Return, the message closed with Return",
         {[&] { key("ctrl+s"); }, WaitUntil(up("Save As")), [&] { xdotool("type --delay 30 one.v3ds"); },
          [&] { key("Return"); }, WaitUntil(up("Message")), [&] { key("Return"); }, WaitUntil(gone)}},
        {"saved with Return, the message closed with a click on OK",
         {[&] { key("ctrl+s"); }, WaitUntil(up("Save As")), [&] { xdotool("type --delay 30 two.v3ds"); },
          [&] { key("Return"); }, WaitUntil(up("Message")), clickButton(0), WaitUntil(gone)}},
        {"F2, Yes, and Escape in the save dialog",
         {[&] { key("F2"); }, WaitUntil(up("Confirm")), [&] { key("Return"); }, WaitUntil(up("Save As")),
          [&] { key("Escape"); }, WaitUntil(gone)}},
        {"F2, No, and Escape in the open dialog",
         {[&] { key("F2"); }, WaitUntil(up("Confirm")), clickButton(1), WaitUntil(up("Open")),
          [&] { key("Escape"); }, WaitUntil(gone)}},
    };
    std::vector<TStep> steps;
    std::vector<std::string> expected;
    std::string text = "code";
    for (size_t c = 0; c < chains.size(); ++c) {
        const std::string before(1, static_cast<char>('a' + c)), after(1, static_cast<char>('A' + c));
        // Into the editor below its last line: the caret goes to the end.
        steps.push_back([&] {
            xdotool("mousemove 290 " + std::to_string(140 + static_cast<int>(host.MenuBarHeight())) +
                    " sleep 0.05 mousedown 1 sleep 0.05 mouseup 1");
        });
        steps.push_back([&, before] { xdotool("type --delay 30 " + before); });
        steps.insert(steps.end(), chains[c].Steps.begin(), chains[c].Steps.end());
        steps.push_back([&, after] { xdotool("type --delay 30 " + after); });
        steps.push_back([&] { key("F9"); });
        const size_t marks = c + 1;
        steps.push_back(WaitUntil([&, marks] { return seen.size() == marks; }));
        text += before + after;
        expected.push_back(text);
    }
    EXPECT_EQ(RunSteps(app, host, form, steps, 4, 400), steps.size()) << "a step's state never came";
    for (size_t c = 0; c < chains.size(); ++c)
        EXPECT_EQ(c < seen.size() ? seen[c] : "(not reached)", expected[c]) << chains[c].Name;
    fs::remove_all(dir);
    app.SetHost(nullptr);
}

// A dialog takes what is given once its first picture is on screen, however late the loop reads it: the
// loop is held up right after it put that picture on screen while the hand types an absolute path and
// Return at it, and the path arrives whole. What was given before the picture (an Escape) was meant for
// what was on screen then, and does not cancel the dialog.
TEST(ImGuiWindow, ADialogTakesWhatIsGivenOnceItShowsHoweverLateTheLoopReadsIt) {
    RUN_IN_XVFB_CHILD();
    TApplication app(nullptr);
    imgui::TImGuiHost host(640, 480);
    dl_iterate_phdr(PinModule, nullptr);
    app.SetHost(&host);
    host.InstallDialogService();
    TForm *form = nullptr;
    app.CreateForm(form);
    form->SetCaption("Late");
    form->SetClientWidth(640);
    form->SetClientHeight(480);
    auto *menu = new TMainMenu(form);
    menu->SetParent(form);
    auto *file = new TMenuItem(form);
    file->SetText("File");
    file->SetParent(menu);
    const fs::path dir = fs::temp_directory_path() / ("velmora_late_" + std::to_string(getpid()));
    fs::create_directories(dir / "offered");
    fs::create_directories(dir / "typed");
    const std::string typed = (dir / "typed" / "name.v3ds").string();
    auto xdotool = [](const std::string &args) {
        std::system(("xdotool " + args + " >/dev/null 2>&1").c_str());
    };
    auto key = [&](const char *k) { xdotool(std::string("keydown ") + k + " sleep 0.03 keyup " + k); };
    // Pixels of the dialog's middle that differ from the window before it.
    Shot before;
    const auto dialogShows = [&](const Shot &shot) {
        int changed = 0;
        for (int y = 160; y < 360; y += 3)
            for (int x = 120; x < 520; x += 3)
                changed += !shot.Rgb.empty() && !before.Rgb.empty() && shot.At(x, y) != before.At(x, y);
        return changed > 500;
    };
    AfterSwap = [&] {
        if (!dialogShows(Screenshot()))
            return;
        AfterSwapArmed = false;
        xdotool("type --delay 30 '" + typed + "'");
        key("Return");
    };
    std::string chosen;
    bool answered = false;
    auto *save = new TMenuItem(form);
    save->SetText("Save");
    save->SetShortCut(TextToShortCut("F2"));
    save->OnClick = [&](TPersistent *) {
        before = Screenshot();
        key("Escape");
        AfterSwapArmed = true;
        auto *dialog = new TSaveDialog(form);
        dialog->InitialDir = (dir / "offered").string();
        if (dialog->Execute())
            chosen = dialog->FileName;
        answered = true;
    };
    save->SetParent(file);
    form->Show();
    const std::vector<TStep> steps = {
        [&] { key("F2"); },
        WaitUntil([&] { return answered; }),
    };
    EXPECT_EQ(RunSteps(app, host, form, steps, 4, 400), steps.size()) << "the dialog never closed";
    AfterSwapArmed = false;
    EXPECT_EQ(chosen, typed)
        << "an Escape given before the dialog showed cancelled it, or what was typed at it "
           "was dropped";
    fs::remove_all(dir);
    app.SetHost(nullptr);
}

// The form works from the keyboard as desktop forms do, once the user put the keyboard on it: Tab and
// Shift+Tab move it through a panel's fields, check box and button in order and on into the shader editor
// (and round), Space toggles the check box and presses the button, Return in a field presses the panel's
// default button with what was typed, and Tab in the editor types a tab. With the keyboard nowhere (after
// Return), neither Tab nor typing gives it to a field.
TEST(ImGuiWindow, TheFormWorksFromTheKeyboard) {
    RUN_IN_XVFB_CHILD();
    TApplication app(nullptr);
    imgui::TImGuiHost host(480, 360);
    dl_iterate_phdr(PinModule, nullptr);
    app.SetHost(&host);
    TForm *form = nullptr;
    app.CreateForm(form);
    form->SetCaption("Keyboard");
    form->SetClientWidth(480);
    form->SetClientHeight(360);
    auto *menu = new TMainMenu(form);
    menu->SetParent(form);
    auto *file = new TMenuItem(form);
    file->SetText("File");
    file->SetParent(menu);
    auto *panel = new TPanel(form);
    panel->SetBounds(0, 0, 220, 360);
    panel->SetParent(form);
    auto row = [&](auto *control, float top) {
        control->SetBounds(10, top, 200, 28);
        control->SetParent(panel);
        return control;
    };
    auto *name = row(new TEdit(form), 10);
    name->SetText("name");
    auto *enabled = row(new TCheckBox(form), 50);
    enabled->SetText("Enabled");
    auto *index = row(new TNumberBox(form), 90);
    index->SetValueType(TNumValueType::Integer);
    index->SetMax(1000);
    auto *value = row(new TEdit(form), 130);
    value->SetText("value");
    auto *apply = row(new TButton(form), 170);
    apply->SetText("Apply");
    apply->SetDefault(true);
    std::vector<std::string> applied;
    apply->OnClick = [&](TPersistent *) {
        applied.push_back(name->Text() + "|" + (enabled->IsChecked() ? "on" : "off") + "|" +
                          std::to_string(static_cast<int>(index->Value())) + "|" + value->Text());
    };
    auto *memo = new TMemo(form);
    memo->SetBounds(240, 10, 230, 200);
    memo->SetText("code");
    memo->SetParent(form);
    // What the fields held each time the hand pressed F9.
    std::vector<std::string> seen;
    auto *mark = new TMenuItem(form);
    mark->SetText("Mark");
    mark->SetShortCut(TextToShortCut("F9"));
    mark->OnClick = [&](TPersistent *) {
        seen.push_back(name->Text() + "|" + value->Text() + "|" + memo->Text());
    };
    mark->SetParent(file);
    form->Show();

    auto xdotool = [](const std::string &args) {
        std::system(("xdotool " + args + " >/dev/null 2>&1").c_str());
    };
    auto key = [&](const char *k) { xdotool(std::string("keydown ") + k + " sleep 0.03 keyup " + k); };
    auto type = [&](const char *text) { xdotool(std::string("type --delay 40 '") + text + "'"); };
    // A click at the right end of a control of the form: a field's caret goes to its end.
    auto clickEnd = [&](TControl *c) {
        const TRectF r = c->AbsoluteRect();
        xdotool("mousemove " + std::to_string(static_cast<int>(r.Right) - 4) + " " +
                std::to_string(static_cast<int>((r.Top + r.Bottom) / 2 + host.MenuBarHeight())) +
                " sleep 0.05 mousedown 1 sleep 0.05 mouseup 1");
    };
    const std::vector<TStep> steps = {
        [&] { clickEnd(name); },
        [&] { type("N"); },
        [&] { key("Tab"); },
        [&] { key("space"); },
        [&] { key("Tab"); },
        [&] { key("ctrl+a"); },
        [&] { type("7"); },
        [&] { key("Tab"); },
        [&] { key("ctrl+a"); },
        [&] { type("v2"); },
        [&] { key("Return"); },
        WaitUntil([&] { return applied.size() == 1; }),
        // The keyboard is nowhere now.
        [&] { type("q"); },
        [&] { key("Tab"); },
        [&] { type("w"); },
        [&] { key("F9"); },
        WaitUntil([&] { return seen.size() == 1; }),
        // From the value field to Apply, Space presses it, and on into the editor.
        [&] { clickEnd(value); },
        [&] { key("Tab"); },
        [&] { key("space"); },
        WaitUntil([&] { return applied.size() == 2; }),
        [&] { key("Tab"); },
        [&] { key("ctrl+End"); },
        [&] { type("z"); },
        [&] { key("Tab"); },
        [&] { type("y"); },
        [&] { key("F9"); },
        WaitUntil([&] { return seen.size() == 2; }),
        // Back from the first field round to the editor.
        [&] { clickEnd(name); },
        [&] { key("shift+Tab"); },
        [&] { key("ctrl+End"); },
        [&] { type("x"); },
        [&] { key("F9"); },
        WaitUntil([&] { return seen.size() == 3; }),
    };
    EXPECT_EQ(RunSteps(app, host, form, steps, 4, 400), steps.size()) << "a step's state never came";
    EXPECT_EQ(applied, (std::vector<std::string>{"nameN|on|7|v2", "nameN|on|7|v2"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"nameN|v2|code", "nameN|v2|codez\ty", "nameN|v2|codez\tyx"}));
    app.SetHost(nullptr);
}
