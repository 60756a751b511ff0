// The window presenter: shows the application's forms in a GLFW window (an EGL context) with Dear ImGui,
// each control at its laid-out rectangle, and turns mouse, wheel, keys and shortcuts into the controls'
// events. Handlers run after the frame, so they may open blocking dialogs (nested loops).
#pragma once

#include "platform/fmx/ui/Application.h"
#include "platform/fmx/ui/DialogService.h"
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/Menus.h"
#include "platform/ui/imgui/PointerStamps.h"

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct GLFWwindow;

namespace fmx::imgui {

class TImGuiHost : public IApplicationHost {
public:
    // Opens a hidden window of the given client size; it shows with the first shown form. Raises
    // sys::EOSError when GLFW, the EGL window context or ImGui cannot start.
    TImGuiHost(int width, int height, const std::string &title = "Velmora");
    ~TImGuiHost() override;
    TImGuiHost(const TImGuiHost &) = delete;
    TImGuiHost &operator=(const TImGuiHost &) = delete;

    void ProcessEvents(double timeoutSeconds) override;
    bool WaitEvents(double timeoutSeconds) override;
    void Present() override;
    void Wake() override;

    // Makes the window's GL context current on this thread (done before every UI frame).
    void MakeCurrent();
    // Called after every presentation, when the window's context is no longer needed: the application
    // makes its own GL context current here before it renders its next frame.
    std::function<void()> OnAfterPresent;

    GLFWwindow *Window() const noexcept { return FWindow; }
    // The height of the main menu bar above the main form's client area (0 without a main menu).
    float MenuBarHeight() const noexcept { return FMenuBarHeight; }
    // Frames put on screen so far.
    int FramesPresented() const noexcept { return FFrames; }
    // Draws a frame only when something may have changed what the window shows (input, a wake from
    // another thread, a control asking to be painted, a dialog opening, handlers that ran) instead of on
    // every turn of the loop; and not at all while the window is off screen. A frame that draws exactly
    // what is on screen already (the same draw data, the same pixels in every picture it shows) is not put
    // on screen again, unless the window lost what it showed (exposed, resized, shown again).
    bool PresentOnlyChanges = false;
    // Whether the window is off screen (unmapped or iconified) as of the last turn; read from any thread.
    bool Hidden() const noexcept { return FHidden.load(std::memory_order_relaxed); }
    // Draws the frames of the next `seconds` (something changed).
    void Invalidate(double seconds = 0.5);
    // Counts the turns that delivered input to the forms, ran handlers or resized the main form: what
    // may change what the application shows. Read from any thread.
    int UserEvents() const noexcept { return FUserEvents.load(std::memory_order_relaxed); }

    // Whether a dialog is up and takes what is given from now on: its first picture is on screen.
    bool DialogTakesInput() const;

    // A modal overlay for the dialogs: `draw` emits the popup's content each frame and returns false
    // once the dialog is done. Runs the application's loop until then.
    void RunModal(const std::string &title, std::function<bool()> draw);

    // Installs the ImGui dialog service (message boxes, queries, the file browser) for this window.
    void InstallDialogService();

private:
    // A key for the form, with how much of the UI library's input (see FGiven) came before it.
    struct TKeyEvent {
        int Key;
        int Mods;
        size_t Before = 0;
    };
    // Input for the UI library as given, in order: a character, a press of a key (or one of the desktop's
    // repeats of a key held past its repeat delay), the pointer moving or leaving the window, a button
    // pressed or let go, a turn of the wheel, each button and wheel event at the pointer's place when it
    // was made. A press notes whether it completes a double click and whether the form's own controls had
    // the pointer then.
    struct TGiven {
        enum Kind { Character, KeyPress, Move, Leave, Down, Up, Wheel } Kind;
        int Key = 0;
        int Mods = 0;
        unsigned Char = 0;
        double X = 0, Y = 0;
        int Button = 0;
        bool Double = false;
        bool ModelHover = false;
        // The wheel's turn, up and to the side.
        double Delta = 0, DeltaH = 0;
        // Its place in all the input given (see TOverlay::TakesFrom).
        uint64_t Serial = 0;
        // The display's clock when the hand gave it, where the display said.
        bool Timed = false;
        uint32_t Time = 0;
    };
    // Input is judged as it comes, against the frame the user saw then: whether the form's own controls
    // had the pointer, and whether a press completes a double click. Delivery may come turns later (while
    // the application's model is busy), after frames that no longer show what the user pressed on.
    struct TMouseEvent {
        enum Kind { Down, Up, Move, Wheel } Kind;
        int Button = 0;
        double X = 0, Y = 0, Delta = 0;
        int Mods = 0;
        bool ModelHover = false;
        bool Double = false;
    };
    struct TOverlay {
        std::string Id;
        std::function<bool()> Draw;
        bool Opened = false;
        bool Done = false;
        // Whether a frame has drawn it visibly; the first input it takes, as the serial of what was given
        // after that frame reached the display (none until then): what was given before was meant for what
        // was on screen then, however late the loop reads it. Where the display says when it put that
        // frame on screen (the mark sent with the frame) and when the hand gave an input, that decides
        // instead: the loop may read a key typed at the shown dialog only after it asked. The keys and
        // buttons held from before it showed it does not take until they are let go.
        bool Drawn = false;
        uint64_t TakesFrom = UINT64_MAX;
        uint64_t Mark = 0;
        bool ShownTimed = false;
        uint32_t ShownAt = 0;
        std::set<int> Held;
    };
    class TTextures;
    struct TEditBuffers;

    static void KeyCallback(GLFWwindow *w, int key, int scancode, int action, int mods);
    static void CharCallback(GLFWwindow *w, unsigned codepoint);
    static void MouseButtonCallback(GLFWwindow *w, int button, int action, int mods);
    static void CursorCallback(GLFWwindow *w, double x, double y);
    static void ScrollCallback(GLFWwindow *w, double dx, double dy);
    static void ChangeCallback(GLFWwindow *w);
    static void DamageCallback(GLFWwindow *w);
    bool NeedsFrame(TCustomForm *main);
    void DrawFrame(TCustomForm *main);
    // One ImGui frame of the forms, dialogs and menu, up to its draw data.
    void BuildFrame(TCustomForm *main);
    // Keeps the frame's draw data for the framebuffer of the given size; false when it is what the last
    // frame put on screen drew (always true unless PresentOnlyChanges).
    bool KeepDrawing(int width, int height);
    void RunHandlers();

    void DeliverInput(bool modelHeld);
    void DeliverMouse(TCustomForm &form, const TMouseEvent &m);
    // Runs one delivery to the form under the guard every handler of the window runs under: a failure is
    // shown (ShowException) and the program goes on. False when the delivery raised.
    bool DeliverGuarded(TCustomForm &form, const std::function<void()> &deliver);
    // Gives the UI library the input of one frame, in the order it was given: the pointer's moves and the
    // characters up to and including the next press or release of a button or press of a key it acts on
    // (a key it sees as newly pressed; it never repeats a key by itself). Nothing but the pointer's moves
    // goes in the frame after one that took a press, a release or a key, or after handlers ran, and
    // nothing at all while handlers wait for the model: each press is judged against the window that
    // what was given before it made, drawn.
    void FeedInput();
    void SettleDialogInput();
    // Puts input for the UI library in order; a counted one (a press, a release, a key, a character) also
    // counts for the keys that wait for it (FGivenPut).
    void Give(TGiven given, bool counted);
    // Notes on `given` the display's clock of the event it came from.
    static void StampGiven(TGiven &given, const std::optional<TPointerStamp> &stamp);
    // Where the pointer was when a button or wheel event was made: where the display's stamp of it says,
    // else at its last move before, in the order the events came. The window system's own answer is where
    // the pointer is now, which a hand that moved on since, while the loop was busy, has left.
    void PointerOfEvent(const std::optional<TPointerStamp> &stamp, double &x, double &y) const;
    // Once the newest dialog's first picture has been put on screen: everything the window system had
    // given by then is taken in, and the dialog takes what comes after it.
    void NoteDialogShown();
    // The newest dialog still up, if any.
    TOverlay *TopOverlay() const;
    // Whether `given` came before `overlay` was on screen.
    static bool GivenBefore(const TOverlay &overlay, const TGiven &given);
    void DrawForm(TCustomForm &form, bool main);
    void DrawMenu(TMainMenu &menu);
    // Runs a control's paint onto the canvas; false (the canvas left empty) when the paint raised.
    bool PaintGuarded(const TControl &control, const std::function<void()> &paint);
    void DrawControl(TControl &control, float ox, float oy);
    bool DrawWidget(TControl &control, float ox, float oy);
    // Whether the main form's own controls (not a widget, a menu, another form or a dialog) are at window
    // point (x, y) as the last frame laid the window out.
    bool ModelAt(double x, double y) const;
    bool DrawWidgetAt(TControl &control, float ox, float oy);
    // The keyboard among a form's widgets, as desktop forms have it: Tab and Shift+Tab move it from the one
    // that has it to the next or the one before, in the order they are drawn (a shader editor keeps Tab as
    // a tab it types); a text field takes it as the UI library's active item, a button or a check box as
    // FKeyboardControl. Nothing takes it unless given: Tab moves it only from where it is.
    void NoteFocusable(TControl &control, bool text, unsigned id = 0);
    void MoveKeyboard(TCustomForm &form);
    // Before and after text field `field` (item `id`) is drawn: it takes the keyboard Tab moved to it.
    void TakeKeyboard(TControl &field);
    void TookKeyboard(TControl &field, unsigned id);
    // Whether the keyboard's keys reach widget `control` now (it has the keyboard, its form's window is
    // the focused one, no dialog is up).
    bool KeysFor(const TControl &control) const;
    // Return in a single-line field presses the default button of the nearest panel around it that has one.
    void PressDefaultButton(TControl &field);
    void DrawOverlay(size_t index);
    void ReplayCanvas(float ox, float oy);
    // The caption is the form's own, set by the window's thread, so it is sent whether or not the model is
    // ours: a window whose model is busy for minutes still says what the form says.
    void SyncTitle(TCustomForm *main);
    void SyncWindow(TCustomForm *main);

    GLFWwindow *FWindow = nullptr;
    void *FImGuiContext = nullptr;
    std::unique_ptr<TTextures> FTextures;
    std::unique_ptr<TEditBuffers> FBuffers;
    // Where and when each button and wheel event was made, as the display says (see PointerStamps.h).
    std::unique_ptr<TPointerStamps> FPointerStamps;
    // Handlers of the frame's input: actions wait for the application's model; commands (menu items,
    // closing, typing into a field) run after every frame whatever the model's state.
    std::vector<std::function<void()>> FActions;
    std::vector<std::function<void()>> FCommands;
    std::vector<TKeyEvent> FKeys;
    std::deque<TGiven> FGiven;
    // Presses, releases, keys and characters put in FGiven so far, and taken from it (given or dropped):
    // a key reaches the form once what came before it went to the UI library.
    size_t FGivenPut = 0, FGivenTaken = 0;
    // The serial the next input given gets.
    uint64_t FGivenSerial = 0;
    // Where the pointer was at the last pointer event the window system gave (see PointerOfEvent).
    bool FEventPointerKnown = false;
    double FEventPointerX = 0, FEventPointerY = 0;
    // What the UI library was last given of the pointer (no place before the first move).
    bool FPointerKnown = false;
    float FPointerX = -FLT_MAX, FPointerY = -FLT_MAX;
    bool FButtonsFed[5] = {};
    // The next frame takes only the pointer's moves (see FeedInput).
    bool FSettle = false;
    // A press went in this frame: what it was given to is noted once the frame is built.
    bool FPressFed = false;
    // The item the last press went to (0 for none, the form's own controls among them), and releases to
    // hold back whose press was held back: the second press of a double click goes to the item of the
    // first or to nothing.
    unsigned FPressedItem = 0;
    bool FDropRelease[5] = {};
    // The keys the UI library saw held in the last frame.
    std::vector<bool> FKeysShownDown;
    std::vector<TMouseEvent> FMouse;
    std::vector<std::unique_ptr<TOverlay>> FOverlays;
    std::shared_ptr<IDialogService> FDialogService;
    std::shared_ptr<IDialogService> FPreviousService;
    TCanvas FCanvas;
    // Where the last frame put its widgets (each with its control), and the windows it drew over the main
    // form (the menu bar, menus, drop-down lists, other forms), in window coordinates.
    struct TWidgetArea {
        const TControl *Control;
        float Left, Top, Right, Bottom;
    };
    std::vector<TWidgetArea> FWidgetAreas;
    std::vector<TWidgetArea> FCovering;
    // Controls whose last paint raised; each failure is shown once, until the control paints again.
    std::set<const TControl *> FPaintFailed;
    // The control of the form being drawn that takes the pointer (the one on top under it), if any.
    TControl *FTopAtPointer = nullptr;
    // The widgets the keyboard can go to, as this frame drew them (see MoveKeyboard): the window each is
    // in, and for a text field its item and its number among the window's focusable items.
    struct TFocusable {
        TControl *Control;
        void *Window;
        bool Text;
        unsigned Id;
    };
    std::vector<TFocusable> FFocusables;
    // The button or check box that has the keyboard, if any (a text field that has it is the UI library's
    // active item instead).
    TControl *FKeyboardControl = nullptr;
    // The text field Tab moved the keyboard to, until it has it (input after the Tab waits for it).
    TControl *FKeyboardRequest = nullptr;
    int FKeyboardRequestFrames = 0;
    float FMenuBarHeight = 0.0f;
    bool FModelHover = false;
    bool FModelCapture = false;
    // The press this frame took completes a double click on a widget: the widgets take double clicks from
    // here only (ImGui's own timing runs on frames, which may be far apart while a frame is slow).
    bool FWidgetDoubleClick = false;
    bool FInFrame = false;
    bool FShownOnce = false;
    // The unseen frame before the window first shows has been built.
    bool FLaidOut = false;
    std::string FTitle;
    int FFrames = 0;
    // What the last frame put on screen drew (see KeepDrawing), and the buffer the next frame is kept in.
    std::vector<uint8_t> FShownDrawing, FNextDrawing;
    // The window lost what it showed, or has never shown anything: the next frame goes on screen.
    bool FDamaged = true;
    std::atomic<int> FUserEvents{0};
    std::atomic<bool> FWoken{true};
    std::atomic<bool> FHidden{false};
    double FLivelyUntil = 0.0;
    double FLastDrawn = -1.0;
    bool FTextActive = false;
    int FOverlayCounter = 0;
    double FLastClickTime = -1.0;
    // When the loop last took all waiting window events: whatever comes next was given after it.
    double FDrainedAt = 0.0;
    int FLastClickButton = -1;
    double FLastClickX = 0, FLastClickY = 0;
    // The display's stamp of the key press the window library reported last: the characters it typed
    // come after it.
    std::optional<TPointerStamp> FLastKeyStamp;
    // The display's clock at the last single press, where the display said it.
    bool FLastClickStamped = false;
    uint32_t FLastClickStamp = 0;
    // Whether the last single press went to the form's own controls rather than to a widget.
    bool FLastClickModel = false;
    int FWidth, FHeight;
    int FMinWidth = 0, FMinHeight = 0;
};

} // namespace fmx::imgui
