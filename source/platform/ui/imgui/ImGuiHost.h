// The window presenter: shows the application's forms in a GLFW window (an EGL context) with Dear ImGui,
// each control at its laid-out rectangle, and turns mouse, wheel, keys and shortcuts into the controls'
// events. Handlers run after the frame, so they may open blocking dialogs (nested loops).
#pragma once

#include "platform/fmx/ui/Application.h"
#include "platform/fmx/ui/DialogService.h"
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/Menus.h"

#include <atomic>
#include <functional>
#include <memory>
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
    int FramesPresented() const noexcept { return FFrames; }
    // Counts the turns that delivered input to the forms, ran handlers or resized the main form: what
    // may change what the application shows. Read from any thread.
    int UserEvents() const noexcept { return FUserEvents.load(std::memory_order_relaxed); }

    // A modal overlay for the dialogs: `draw` emits the popup's content each frame and returns false
    // once the dialog is done. Runs the application's loop until then.
    void RunModal(const std::string &title, std::function<bool()> draw);

    // Installs the ImGui dialog service (message boxes, queries, the file browser) for this window.
    void InstallDialogService();

private:
    struct TKeyEvent {
        int Key;
        int Mods;
    };
    struct TMouseEvent {
        enum Kind { Down, Up, Move, Wheel } Kind;
        int Button = 0;
        double X = 0, Y = 0, Delta = 0;
        int Mods = 0;
    };
    struct TOverlay {
        std::string Id;
        std::function<bool()> Draw;
        bool Opened = false;
        bool Done = false;
    };
    class TTextures;
    struct TEditBuffers;

    static void KeyCallback(GLFWwindow *w, int key, int scancode, int action, int mods);
    static void MouseButtonCallback(GLFWwindow *w, int button, int action, int mods);
    static void CursorCallback(GLFWwindow *w, double x, double y);
    static void ScrollCallback(GLFWwindow *w, double dx, double dy);

    void DeliverInput();
    void DeliverMouse(TCustomForm &form, const TMouseEvent &m);
    // Runs one delivery to the form under the guard every handler of the window runs under: a failure is
    // shown (ShowException) and the program goes on. False when the delivery raised.
    bool DeliverGuarded(TCustomForm &form, const std::function<void()> &deliver);
    void LatchShortKeyPresses();
    void DrawForm(TCustomForm &form, bool main);
    void DrawMenu(TMainMenu &menu);
    void DrawControl(TControl &control, float ox, float oy);
    bool DrawWidget(TControl &control, float ox, float oy);
    bool DrawWidgetAt(TControl &control, float ox, float oy);
    void DrawOverlay(size_t index);
    void ReplayCanvas(float ox, float oy);
    void SyncWindow(TCustomForm *main);

    GLFWwindow *FWindow = nullptr;
    void *FImGuiContext = nullptr;
    std::unique_ptr<TTextures> FTextures;
    std::unique_ptr<TEditBuffers> FBuffers;
    std::vector<std::function<void()>> FActions;
    std::vector<TKeyEvent> FKeys;
    std::vector<int> FPressedSinceFrame;
    std::vector<int> FReleaseNextFrame;
    std::vector<TMouseEvent> FMouse;
    std::vector<std::unique_ptr<TOverlay>> FOverlays;
    std::shared_ptr<IDialogService> FDialogService;
    std::shared_ptr<IDialogService> FPreviousService;
    TCanvas FCanvas;
    // The control of the form being drawn that takes the pointer (the one on top under it), if any.
    TControl *FTopAtPointer = nullptr;
    float FMenuBarHeight = 0.0f;
    bool FModelHover = false;
    bool FModelCapture = false;
    // A double click on a widget seen in the input of the frame being drawn.
    bool FWidgetDoubleClick = false;
    bool FInFrame = false;
    bool FShownOnce = false;
    std::string FTitle;
    int FFrames = 0;
    std::atomic<int> FUserEvents{0};
    int FOverlayCounter = 0;
    double FLastClickTime = -1.0;
    int FLastClickButton = -1;
    double FLastClickX = 0, FLastClickY = 0;
    int FWidth, FHeight;
};

} // namespace fmx::imgui
