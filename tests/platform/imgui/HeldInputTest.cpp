// Input given as a hand gives it, keys and buttons held 20 to 150 ms, while a busy preview makes the loop's
// turns and frames slow and irregular: each press acts once, a double click opens the row under it, a
// click belongs to the control it was pressed on; and a control whose paint raises leaves the window going.
#include "platform/fmx/ui/Application.h"
#include "platform/fmx/ui/DialogService.h"
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/Memo.h"
#include "platform/fmx/ui/StdCtrls.h"
#include "platform/fmx/ui/TabControl.h"
#include "platform/fmx/ui/Timer.h"
#include "platform/fmx/ui/TreeView.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Threads.h"
#include "platform/ui/imgui/ImGuiHost.h"
#include "platform/ui/imgui/PointerStamps.h"
#include "support/WindowSteps.h"
#include "support/Xvfb.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace fmx;
using namespace velmora::test;

namespace {

void Xdotool(const std::string &args) {
    std::system(("xdotool " + args + " >/dev/null 2>&1").c_str());
}

std::string Seconds(int ms) {
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + std::to_string(ms % 100 / 10) +
           std::to_string(ms % 10);
}

// The window's double-click time: two presses closer than this by the display's clock are a double click.
constexpr uint32_t kDoubleClickMs = 400;

// How long the n-th press of a sequence is held: from a tap to past the UI library's own repeat delay
// (275 ms), below the desktop's (the test's display repeats no key).
int Hold(size_t n) {
    static const int holds[] = {20, 70, 150, 300, 400, 500};
    return holds[n % 6];
}

// A form in the window while a busy preview holds the application's model for stretches of changing
// length, and the loop's turns that have the model sleep between reading the input and drawing the frame,
// until the hand is done.
struct SlowWindow {
    TApplication App{nullptr};
    imgui::TImGuiHost Host;
    TForm *Form = nullptr;
    std::string Caption;
    std::atomic<bool> Slow{true};
    int Turn = 0;
    std::recursive_mutex Scene;
    std::mutex Drawing;
    std::atomic<bool> Stop{false};
    std::thread Preview;

    SlowWindow(const std::string &caption, int width, int height) : Host(width, height), Caption(caption) {
        dl_iterate_phdr(PinModule, nullptr);
        App.SetHost(&Host);
        App.CreateForm(Form);
        Form->SetCaption(caption);
        Form->SetClientWidth(static_cast<float>(width));
        Form->SetClientHeight(static_cast<float>(height));
        App.OnIdle = [this](TPersistent *) {
            static const int pauses[] = {10, 260, 40, 180, 5, 320, 90};
            sys::Sleep(Slow ? pauses[Turn++ % 7] : 2);
        };
        App.SetModelLock([this] { return Scene.try_lock(); }, [this] { Scene.unlock(); });
        Preview = std::thread([this] {
            static const int frames[] = {250, 60, 400, 30, 150};
            for (int n = 0; !Stop; ++n) {
                if (Slow) {
                    const std::lock_guard<std::recursive_mutex> scene(Scene);
                    const std::lock_guard<std::mutex> frame(Drawing);
                    sys::Sleep(frames[n % 5]);
                }
                sys::Sleep(20);
            }
        });
    }

    // The preview's picture: painting it waits for the frame the preview is drawing, so the window's
    // frame does too.
    TPanel *View() {
        auto *view = new TPanel(Form);
        view->OnPaint = [this](TPersistent *, TCanvas &, const TRectF &) {
            const std::lock_guard<std::mutex> frame(Drawing);
        };
        view->SetParent(Form);
        return view;
    }
    ~SlowWindow() {
        Stop = true;
        Preview.join();
        App.SetModelLock(nullptr, nullptr);
        App.SetHost(nullptr);
    }

    // The pointer at form point (x, y), below the menu bar.
    std::string To(float x, float y) const {
        return "mousemove " + std::to_string(static_cast<int>(x)) + " " +
               std::to_string(static_cast<int>(y + Host.MenuBarHeight())) + " ";
    }

    // Shows the form, plays the hand (xdotool) on another thread once the window is up, and runs the loop
    // until a second after the hand is done (the frames quick again), or a minute.
    void Play(const std::function<void()> &hand) {
        if (!Form->Shown())
            Form->Show();
        std::thread player;
        std::atomic<bool> done{false};
        const auto start = std::chrono::steady_clock::now();
        auto since = [](std::chrono::steady_clock::time_point t) {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        };
        std::chrono::steady_clock::time_point ended{};
        bool over = false;
        auto *timer = new TTimer(Form);
        timer->SetInterval(10);
        timer->OnTimer = [&](TPersistent *) {
            if (!player.joinable() && Host.FramesPresented() > 5)
                player = std::thread([&] {
                    // The keyboard to the window: no window manager gives it the focus.
                    Xdotool("search --name '^" + Caption + "$' windowfocus");
                    hand();
                    done = true;
                });
            if (done && !over) {
                over = true;
                Slow = false;
                ended = std::chrono::steady_clock::now();
            }
            if ((over && since(ended) > 1.0) || since(start) > 60.0)
                App.Terminate();
        };
        App.Run();
        timer->SetEnabled(false);
        if (player.joinable())
            player.join();
        EXPECT_TRUE(done) << "the script did not end in time";
    }
};

std::string Text(const TMemo &memo) {
    std::string text;
    for (int i = 0; i < memo.Lines().Count(); ++i)
        text += (i > 0 ? "\n" : "") + memo.Lines()[i];
    return text;
}

} // namespace

// Each press of an editing key (Return, BackSpace, Delete, arrows, Ctrl+V) edits once, however long it
// is held below the desktop's repeat delay (the UI library's own repeat delay is shorter) and however the
// frames fall around it.
TEST(HeldInput, EachKeyPressEditsOnce) {
    RUN_IN_XVFB_CHILD();
    SlowWindow window("Keys", 480, 240);
    auto *memo = new TMemo(window.Form);
    memo->SetBounds(20, 20, 340, 200);
    memo->SetText("abcdefghij");
    memo->SetParent(window.Form);
    window.View()->SetBounds(380, 20, 80, 200);
    glfwSetClipboardString(window.Host.Window(), "XY");

    // Hand computed: the edits below on "abcdefghij" with the caret at its end.
    const std::vector<std::pair<std::string, int>> presses = {
        {"Return", 4},    // "abcdefghij\n\n\n\n"
        {"BackSpace", 7}, // "abcdefg"
        {"Left", 3},      // caret after "abcd"
        {"Delete", 2},    // "abcdg"
        {"ctrl+v", 2},    // "abcdXYXYg", caret before "g"
        {"Right", 1},     // caret at the end
        {"Return", 1},    // "abcdXYXYg\n"
        {"Up", 1},        // caret at the start
        {"Delete", 1},    // "bcdXYXYg\n"
        {"Down", 1},      // caret at the end
        {"ctrl+v", 1},    // "bcdXYXYg\nXY"
    };
    std::string script = window.To(60, 30) +
                         "mousedown 1 sleep 0.07 mouseup 1 sleep 0.3 keydown ctrl+End sleep "
                         "0.07 keyup ctrl+End sleep 0.3 ";
    size_t n = 0;
    for (const auto &[key, count] : presses)
        for (int i = 0; i < count; ++i, ++n)
            script += "keydown " + key + " sleep " + Seconds(Hold(n)) + " keyup " + key + " sleep 0.05 ";
    window.Play([&] { Xdotool(script); });
    EXPECT_EQ(Text(*memo), "bcdXYXYg\nXY");
}

// A control whose paint raises draws nothing, the rest of the window goes on being drawn, and the failure
// is shown once, after the frame, while the frames go on (and the control fails again in each of them).
TEST(HeldInput, AControlWhosePaintRaisesLeavesTheWindowGoing) {
    RUN_IN_XVFB_CHILD();
    auto dialogs = std::make_shared<TScriptedDialogService>();
    const auto previous = SetDialogService(dialogs);
    {
        SlowWindow window("Paint", 300, 200);
        window.Slow = false;
        int failures = 0;
        auto *failing = new TPanel(window.Form);
        failing->SetBounds(10, 10, 100, 100);
        failing->SetColor(0xFF0000FF);
        failing->OnPaint = [&](TPersistent *, TCanvas &, const TRectF &) {
            ++failures;
            throw sys::Exception("paint failed");
        };
        failing->SetParent(window.Form);
        auto *beside = new TPanel(window.Form);
        beside->SetBounds(150, 10, 100, 100);
        beside->SetColor(0xFFFF0000);
        beside->SetParent(window.Form);
        window.Form->Show();
        // The middles of the failing control and of the one beside it, as on screen.
        Shot shot;
        const auto look = [&] {
            shot = Screenshot();
            return !shot.Rgb.empty();
        };
        const auto middle = [&](int x) {
            return shot.At(x, 60 + static_cast<int>(window.Host.MenuBarHeight()));
        };
        int failuresThen = 0;
        const std::vector<TStep> steps = {
            WaitUntil([&] { return !dialogs->Messages().empty(); }),
            [&] {
                failuresThen = failures;
                beside->SetColor(0xFF00FF00);
            },
            // Frames after the failure was shown: the control beside changed on screen, and the failing one
            // was painted again, more than once.
            WaitUntil([&] { return failures > failuresThen + 1 && look() && middle(200) == 0x00FF00u; }),
        };
        EXPECT_EQ(RunSteps(window.App, window.Host, window.Form, steps, 2, 400), steps.size())
            << "the window stopped drawing";
        ASSERT_TRUE(look());
        EXPECT_EQ(middle(200), 0x00FF00u) << "the control beside the failing one is not drawn";
        EXPECT_NE(middle(60), 0x0000FFu) << "the failing control drew";
    }
    EXPECT_EQ(dialogs->Messages(), std::vector<std::string>{"paint failed"});
    SetDialogService(previous);
}

namespace {

// A window whose loop the test turns by hand, so the hand (xdotool, held for real times) acts wholly
// between two frames, as it does while a frame waits for a busy preview; the preview may hold the
// application's model while input is read.
struct TurnedWindow {
    TApplication App{nullptr};
    imgui::TImGuiHost Host;
    TForm *Form = nullptr;
    bool Busy = false;

    TurnedWindow(const char *caption, int width, int height) : Host(width, height) {
        dl_iterate_phdr(PinModule, nullptr);
        App.SetHost(&Host);
        App.SetModelLock([this] { return !Busy; }, [] {});
        App.CreateForm(Form);
        Form->SetCaption(caption);
        Form->SetClientWidth(static_cast<float>(width));
        Form->SetClientHeight(static_cast<float>(height));
    }
    ~TurnedWindow() {
        App.SetModelLock(nullptr, nullptr);
        App.SetHost(nullptr);
    }
    // Reads the input (with the model busy or not), then draws a frame and runs its handlers.
    void Read(bool busy) {
        Busy = busy;
        Host.ProcessEvents(0.0);
        Busy = false;
    }
    void Frame() {
        Host.Invalidate();
        Host.Present();
    }
    void Turns(int n) {
        for (int i = 0; i < n; ++i) {
            Read(false);
            Frame();
            sys::Sleep(20);
        }
    }
    void Hand(const std::string &args) {
        Xdotool(args);
        // What the display sent reaches the window's queue.
        sys::Sleep(30);
    }
};

} // namespace

// A double click on a tree row given while a slow frame is prepared, the pointer having come from the view
// beside the tree just before: the row under the pointer opens, whatever the holds (the view's own idea of
// the rows is not asked).
TEST(HeldInput, ADoubleClickJustAfterComingFromTheViewOpensTheRowUnderIt) {
    RUN_IN_XVFB_CHILD();
    TurnedWindow window("Rows", 400, 320);
    auto *tree = new TTreeView(window.Form);
    tree->SetWidth(160);
    tree->SetAlign(TAlignLayout::Left);
    tree->SetParent(window.Form);
    for (int i = 0; i < 14; ++i) {
        auto *row = new TTreeViewItem(window.Form);
        row->SetText("row " + std::to_string(i));
        row->SetParent(tree);
    }
    auto *view = new TPanel(window.Form);
    view->SetAlign(TAlignLayout::Client);
    view->SetParent(window.Form);
    std::vector<std::string> opened;
    tree->OnDblClick = [&](TPersistent *) {
        opened.push_back(tree->Selected() ? tree->Selected()->Text() : "");
    };
    window.Form->Show();
    window.Turns(5);

    // Rows are 17 pixels apart below the tree's 8-pixel padding.
    std::vector<std::string> expected;
    const int holds[][2] = {{30, 70}, {70, 100}, {100, 30}};
    for (int n = 0; n < 3; ++n) {
        const int row = 10 + n;
        window.Hand("mousemove 280 150");
        window.Turns(3);
        window.Hand("mousemove 40 " + std::to_string(8 + 17 * row + 8) + " sleep 0.03 mousedown 1 sleep " +
                    Seconds(holds[n][0]) + " mouseup 1 sleep 0.08 mousedown 1 sleep " + Seconds(holds[n][1]) +
                    " mouseup 1");
        window.Turns(5);
        expected.push_back("row " + std::to_string(row));
    }
    EXPECT_EQ(opened, expected);
}

// A click on a button that hides its page (an editor's Apply going back to the tree) belongs to the button
// alone, also when the press is read while the preview holds the model and the button's handler has run
// before the model is free: the tree row that came under the pointer is not selected. Nor does the second
// press of a double click on the button, given once the first click's handler has shown the tree, reach
// the row now under it: it goes to the button's or nowhere.
TEST(HeldInput, AClickStaysWithTheControlItWasPressedOn) {
    RUN_IN_XVFB_CHILD();
    TurnedWindow window("Apply", 400, 260);
    auto *tabs = new TTabControl(window.Form);
    tabs->SetAlign(TAlignLayout::Client);
    tabs->SetParent(window.Form);
    auto page = [&](const char *text) {
        auto *tab = new TTabItem(window.Form);
        tab->SetText(text);
        tab->SetParent(tabs);
        return tab;
    };
    TTabItem *project = page("Project");
    TTabItem *edit = page("Edit");
    auto *tree = new TTreeView(window.Form);
    tree->SetAlign(TAlignLayout::Client);
    tree->SetParent(project);
    for (int i = 0; i < 8; ++i) {
        auto *row = new TTreeViewItem(window.Form);
        row->SetText("row " + std::to_string(i));
        row->SetParent(tree);
    }
    auto *apply = new TButton(window.Form);
    apply->SetText("Apply");
    apply->SetBounds(10, 20, 200, 60);
    apply->SetParent(edit);
    int applied = 0;
    apply->OnClick = [&](TPersistent *) {
        ++applied;
        tabs->SetActiveTab(project);
    };
    int opened = 0;
    tree->OnDblClick = [&](TPersistent *) { ++opened; };
    window.Form->Show();

    const TRectF r = apply->AbsoluteRect();
    const std::string onApply = "mousemove " + std::to_string(static_cast<int>((r.Left + r.Right) / 2)) +
                                " " + std::to_string(static_cast<int>((r.Top + r.Bottom) / 2));
    for (int hold : {20, 70, 150}) {
        tabs->SetActiveTab(edit);
        // The pointer rests on the page's empty part, then moves onto Apply and presses before a frame.
        window.Hand("mousemove 300 200");
        window.Turns(3);
        window.Hand(onApply + " sleep 0.03 mousedown 1");
        window.Read(true);
        window.Frame();
        window.Hand("sleep " + Seconds(hold) + " mouseup 1");
        window.Read(true);
        window.Frame();
        window.Turns(3);
        EXPECT_EQ(tree->Selected(), nullptr) << "held " << hold << " ms: the click on Apply reached the tree";
        tree->SetSelected(nullptr);
    }
    EXPECT_EQ(applied, 3);

    for (int hold : {20, 70, 150}) {
        tabs->SetActiveTab(edit);
        window.Hand("mousemove 300 200");
        window.Turns(3);
        // The loop turns while the hand double-clicks: the first click's handler may show the tree before
        // the second press is read.
        std::atomic<bool> done{false};
        std::thread hand([&] {
            Xdotool(onApply + " sleep 0.03 mousedown 1 sleep " + Seconds(hold) +
                    " mouseup 1 sleep 0.08 mousedown 1 sleep " + Seconds(hold) + " mouseup 1 sleep 0.03");
            done = true;
        });
        while (!done)
            window.Turns(1);
        hand.join();
        window.Turns(8);
        EXPECT_EQ(tree->Selected(), nullptr)
            << "held " << hold << " ms: a double click on Apply reached the tree";
        EXPECT_EQ(opened, 0) << "held " << hold << " ms: a double click on Apply opened the row under it";
        tree->SetSelected(nullptr);
        opened = 0;
    }
    EXPECT_EQ(applied, 6);

    // The same double click with the loop stepped by hand: the second press is read after the first click's
    // handler has shown the tree but before a frame has drawn it. The hand gives both presses in one go, the
    // loop reads up to the first release and runs the click's handler before it reads on. A busy machine may
    // stretch the hand past the double-click time or have the loop read the second press with the first
    // click: the display's stamps of the presses (watched beside the window's) tell, and such a try is made
    // again, since it is not the double click this part is about.
    using imgui::TPointerStamp;
    using imgui::TPointerStamps;
    TPointerStamps stamps;
    ASSERT_TRUE(stamps.Watch(window.Host.Window()));
    for (int hold : {20, 70, 150}) {
        bool made = false;
        for (int attempt = 0; attempt < 30 && !made; ++attempt) {
            tabs->SetActiveTab(edit);
            window.Hand("mousemove 300 200");
            window.Turns(3);
            // No wheel was turned: asking for a turn drops every stamp noted so far.
            stamps.Take(TPointerStamp::Wheel, 0);
            const int before = applied;
            std::thread hand([&] {
                Xdotool(onApply + " sleep 0.03 mousedown 1 sleep " + Seconds(hold) +
                        " mouseup 1 sleep 0.2 mousedown 1 sleep " + Seconds(hold) + " mouseup 1");
            });
            std::optional<TPointerStamp> first, release, second;
            for (auto start = std::chrono::steady_clock::now();
                 !release && std::chrono::steady_clock::now() - start < std::chrono::seconds(30);) {
                window.Read(false);
                if (!first)
                    first = stamps.Take(TPointerStamp::Press, 0);
                if (first && !release)
                    release = stamps.Take(TPointerStamp::Release, 0);
                sys::Sleep(2);
            }
            // Read with the first click already: not this part's case.
            const bool readLate = (second = stamps.Take(TPointerStamp::Press, 0)).has_value();
            for (int frames = 0; applied == before && frames < 20; ++frames)
                window.Frame();
            hand.join();
            ASSERT_EQ(applied, before + 1) << "held " << hold << " ms: the first click did not reach Apply";
            window.Read(false);
            window.Turns(8);
            if (!second)
                second = stamps.Take(TPointerStamp::Press, 0);
            made = !readLate && first && second &&
                   TPointerStamps::Since(first->Time, second->Time) < kDoubleClickMs;
            if (made) {
                EXPECT_EQ(tree->Selected(), nullptr)
                    << "held " << hold << " ms: a second press read before the tree was drawn reached it";
                EXPECT_EQ(opened, 0)
                    << "held " << hold << " ms: a second press read before the tree was drawn opened it";
            }
            tree->SetSelected(nullptr);
            opened = 0;
        }
        EXPECT_TRUE(made) << "held " << hold << " ms: no double click was read in two parts in 30 tries";
    }
}

// Every press, release and wheel turn belongs to the place the pointer was when it was made, though the
// loop reads it only after the pointer has moved on (a slow frame kept it from looking): a click on a
// button, a press on the form's own control and a wheel turn over it, each followed by a move elsewhere
// before the loop reads any of them.
TEST(HeldInput, PressesAndWheelTurnsAreTakenWhereThePointerWas) {
    RUN_IN_XVFB_CHILD();
    TurnedWindow window("Places", 400, 260);
    struct TTarget {
        int Clicks = 0, Wheels = 0;
        std::vector<TPointF> Presses;
    } left, right, pad, other;
    auto button = [&](float x, TTarget &target) {
        auto *b = new TButton(window.Form);
        b->SetText("B");
        b->SetBounds(x, 10, 120, 40);
        b->OnClick = [&target](TPersistent *) { ++target.Clicks; };
        b->SetParent(window.Form);
    };
    auto panel = [&](float x, TTarget &target) {
        auto *p = new TPanel(window.Form);
        p->SetBounds(x, 100, 150, 100);
        p->OnMouseDown = [&target](TPersistent *, TMouseButton, TShiftState, float px, float py) {
            target.Presses.push_back({px, py});
        };
        p->OnMouseWheel = [&target](TPersistent *, TShiftState, int, bool &handled) {
            ++target.Wheels;
            handled = true;
        };
        p->SetParent(window.Form);
    };
    button(10, left);
    button(200, right);
    panel(10, pad);
    panel(200, other);
    window.Form->Show();
    window.Turns(5);

    const int menu = static_cast<int>(window.Host.MenuBarHeight());
    const std::string onLeft = "mousemove 70 " + std::to_string(30 + menu),
                      onRight = "mousemove 260 " + std::to_string(30 + menu),
                      onPad = "mousemove 60 " + std::to_string(140 + menu),
                      onOther = "mousemove 280 " + std::to_string(170 + menu);
    for (int hold : {20, 70, 150}) {
        const std::string held = " mousedown 1 sleep " + Seconds(hold) + " mouseup 1 sleep 0.03 ";
        window.Hand(onLeft + " sleep 0.03" + held + onRight);
        window.Turns(8);
        window.Hand(onPad + " sleep 0.03" + held + onOther);
        window.Turns(8);
        window.Hand(onPad + " sleep 0.03 click 5 sleep 0.03 " + onOther);
        window.Turns(8);
    }
    EXPECT_EQ(left.Clicks, 3) << "a click on the left button was lost";
    EXPECT_EQ(right.Clicks, 0) << "a click on the left button went where the pointer went next";
    // The pad's own point: the screen's less its place (10, 100) below the menu bar.
    EXPECT_EQ(pad.Presses.size(), 3u) << "a press on the pad was lost";
    for (const TPointF &p : pad.Presses) {
        EXPECT_NEAR(p.X, 50, 1);
        EXPECT_NEAR(p.Y, 40, 1);
    }
    EXPECT_TRUE(other.Presses.empty()) << "a press on the pad went where the pointer went next";
    EXPECT_EQ(pad.Wheels, 3) << "a wheel turn over the pad was lost";
    EXPECT_EQ(other.Wheels, 0) << "a wheel turn over the pad went where the pointer went next";
}

// Escape in a text editor keeps what was typed since it was clicked: the UI library's own field would put
// the text back as it was when the editing began.
TEST(HeldInput, EscapeInAnEditorKeepsWhatWasTyped) {
    RUN_IN_XVFB_CHILD();
    TurnedWindow window("Escape", 400, 240);
    auto *memo = new TMemo(window.Form);
    memo->SetBounds(10, 10, 300, 150);
    memo->SetText("first line\nsecond");
    memo->SetParent(window.Form);
    window.Form->Show();
    window.Turns(5);
    const int menu = static_cast<int>(window.Host.MenuBarHeight());
    // At the right end of the first line: the caret goes to its end.
    window.Hand("mousemove 290 " + std::to_string(18 + menu) + " sleep 0.05 mousedown 1 sleep 0.05 mouseup 1");
    window.Turns(6);
    window.Hand("type --delay 40 ABC");
    window.Hand("keydown Return sleep 0.03 keyup Return type --delay 40 DEF");
    window.Turns(20);
    window.Hand("keydown Escape sleep 0.05 keyup Escape");
    window.Turns(6);
    // Off the editor: whatever it holds now is what it keeps.
    window.Hand("mousemove 350 " + std::to_string(200 + menu) + " sleep 0.05 mousedown 1 sleep 0.05 mouseup 1");
    window.Turns(6);
    EXPECT_EQ(Text(*memo), "first lineABC\nDEF\nsecond");
}

// Two clicks read together once the loop gets to them (it was held while the hand gave them) are paired by
// when the hand gave them, with one double-click time everywhere: 0.15 and 0.33 s apart they make a double
// click, 0.7 s apart two single clicks. A tree row opens on a double click only; a word of an editor is
// selected by a double click only (the marker typed next replaces it), a single click puts the caret in it.
TEST(HeldInput, ClicksReadLateArePairedByWhenTheHandGaveThem) {
    RUN_IN_XVFB_CHILD();
    TurnedWindow window("Pairs", 480, 300);
    auto *tree = new TTreeView(window.Form);
    tree->SetBounds(0, 0, 160, 300);
    tree->SetParent(window.Form);
    for (const char *text : {"alpha", "beta", "gamma"}) {
        auto *row = new TTreeViewItem(window.Form);
        row->SetText(text);
        row->SetParent(tree);
    }
    int opened = 0;
    tree->OnDblClick = [&](TPersistent *) { ++opened; };
    auto *memo = new TMemo(window.Form);
    memo->SetBounds(200, 20, 260, 100);
    memo->SetParent(window.Form);
    window.Form->Show();
    window.Turns(5);

    const int menu = static_cast<int>(window.Host.MenuBarHeight());
    // The second row (rows 17 pixels apart below the tree's 8-pixel padding), and the word "beta" of the
    // editor's one line (7-pixel glyphs after the field's 4-pixel padding: "beta" spans 35 to 63).
    const std::string onRow = "mousemove 40 " + std::to_string(8 + 17 + 8 + menu),
                      onWord = "mousemove " + std::to_string(200 + 4 + 7 * 7 + 1) + " " +
                               std::to_string(28 + menu);
    const std::string word = "alpha beta gamma";
    struct TCase {
        int Gap;
        bool Double;
    };
    // 330 ms: past the UI library's own double-click time, with room for a hand's timing on a loaded machine
    // below the window's.
    for (const TCase &c : {TCase{150, true}, TCase{330, true}, TCase{700, false}}) {
        const std::string twice = " sleep 0.05 mousedown 1 sleep 0.05 mouseup 1 sleep " +
                                  Seconds(c.Gap - 50) + " mousedown 1 sleep 0.05 mouseup 1";
        opened = 0;
        window.Hand(onRow + twice);
        window.Read(true);
        window.Turns(8);
        EXPECT_EQ(opened, c.Double ? 1 : 0) << "row, clicks " << c.Gap << " ms apart";

        memo->SetText(word);
        window.Turns(3);
        window.Hand(onWord + twice);
        window.Read(true);
        window.Turns(8);
        window.Hand("type --delay 40 X");
        window.Turns(8);
        // Off the editor: what it holds now is what it keeps.
        window.Hand("mousemove 400 " + std::to_string(250 + menu) +
                    " sleep 0.05 mousedown 1 sleep 0.05 mouseup 1");
        window.Turns(6);
        std::string text = Text(*memo), unmarked = text;
        std::erase(unmarked, 'X');
        if (c.Double) {
            EXPECT_EQ(text.find("beta"), std::string::npos)
                << "editor, clicks " << c.Gap << " ms apart: " << text;
            EXPECT_NE(text.find('X'), std::string::npos)
                << "editor, clicks " << c.Gap << " ms apart: " << text;
        } else {
            EXPECT_EQ(unmarked, word) << "editor, clicks " << c.Gap << " ms apart selected: " << text;
            EXPECT_NE(text.find("bXeta"), std::string::npos)
                << "editor, clicks " << c.Gap << " ms apart: " << text;
        }
    }
}

// A click on the other editor's tab, a click into its editor and a word typed, each gesture given whole
// before the loop reads any of it (as while a slow frame keeps it from looking), the hand coming onto the
// tab from the editor it typed into or from the tab shown: the tab comes forward and the word goes into its
// editor, whatever the holds and whether the preview held the model when the input was read. The UI library
// takes a press on a tab only after a frame that showed the pointer there or over nothing.
TEST(HeldInput, TypingAfterAClickOnATabGoesToThatTabsEditor) {
    RUN_IN_XVFB_CHILD();
    TurnedWindow window("Editors", 400, 260);
    auto *tabs = new TTabControl(window.Form);
    tabs->SetAlign(TAlignLayout::Client);
    tabs->SetParent(window.Form);
    TMemo *editors[2] = {};
    const char *names[2] = {"Vertex", "Fragment"};
    for (int i = 0; i < 2; ++i) {
        auto *tab = new TTabItem(window.Form);
        tab->SetText(names[i]);
        tab->SetParent(tabs);
        editors[i] = new TMemo(window.Form);
        editors[i]->SetAlign(TAlignLayout::Client);
        editors[i]->SetParent(tab);
    }
    window.Form->Show();
    window.Turns(5);
    // The tabs lie at the strip's left in order, as wide as their captions in the UI library's 7-pixel font
    // with 4 pixels of padding each side, 4 pixels apart.
    const int tabX[2] = {6 * 7 / 2 + 4, 6 * 7 + 8 + 4 + 8 * 7 / 2 + 4};
    const auto at = [](int x, int y) { return "mousemove " + std::to_string(x) + " " + std::to_string(y) + " "; };
    const std::string editor = at(300, 200);
    // The whole gesture is in the window's queue before the loop reads: the display answers where the
    // pointer is only after the events it made before.
    const auto give = [&](const std::string &gesture) {
        Xdotool(gesture);
        double x = 0, y = 0;
        glfwGetCursorPos(window.Host.Window(), &x, &y);
    };
    static const int holds[] = {20, 70, 150};
    std::string expected[2];
    for (int round = 0; round < 8; ++round) {
        const int to = round % 2 == 0 ? 1 : 0;
        const bool fromTab = round >= 4;
        const std::string word = std::string("q") + names[to][0] + static_cast<char>('a' + round) + "z";
        // The pointer rests where the hand comes from while the window draws a few frames.
        if (fromTab)
            give(at(tabX[1 - to], 10));
        window.Turns(3);
        give(at(tabX[to], 10) + "sleep 0.03 mousedown 1 sleep " + Seconds(holds[round % 3]) +
             " mouseup 1 sleep 0.05 " + editor + "sleep 0.03 mousedown 1 sleep " + Seconds(holds[(round + 1) % 3]) +
             " mouseup 1 sleep 0.05 type --delay 20 " + word);
        window.Read(round % 3 == 1);
        expected[to] += word;
        // Until the word is whole in one of the editors, however many frames the gesture takes.
        const auto landed = [&] {
            return Text(*editors[0]).find(word) != std::string::npos ||
                   Text(*editors[1]).find(word) != std::string::npos;
        };
        for (int turn = 0; turn < 300 && !landed(); ++turn)
            window.Turns(1);
        const std::string what = "round " + std::to_string(round) + (fromTab ? " from the tab" : " from the editor");
        EXPECT_EQ(tabs->ActiveTab()->Text(), names[to]) << what << ": the tab did not come forward";
        EXPECT_EQ(Text(*editors[to]), expected[to]) << what;
        EXPECT_EQ(Text(*editors[1 - to]), expected[1 - to]) << what << ": the word went to the hidden editor";
    }
}
