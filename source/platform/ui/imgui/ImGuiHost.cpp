#include "platform/ui/imgui/ImGuiHost.h"
#include "platform/sys/ScopeExit.h"
#include "platform/ui/imgui/PointerStamps.h"

#include "platform/fmx/gfx/Bitmap.h"
#include "platform/fmx/gfx/CurrentContext.h"
#include "platform/fmx/ui/ComboBox.h"
#include "platform/fmx/ui/Edit.h"
#include "platform/fmx/ui/ListBox.h"
#include "platform/fmx/ui/Memo.h"
#include "platform/fmx/ui/NumberBox.h"
#include "platform/fmx/ui/StdCtrls.h"
#include "platform/fmx/ui/TabControl.h"
#include "platform/fmx/ui/TreeView.h"
#include "platform/sys/Exceptions.h"

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <utility>

namespace fmx::imgui {

namespace {

// Two presses of a button this close in time (seconds) and place (pixels each way) make a double click,
// wherever they are given.
constexpr double kDoubleClick = 0.4;
constexpr double kDoubleClickDistance = 4;

ImU32 ToImColor(TAlphaColor c, float opacity) {
    const auto a = static_cast<unsigned>(std::lround(((c >> 24) & 0xFF) * std::clamp(opacity, 0.0f, 1.0f)));
    return IM_COL32((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, a);
}

TShiftState ShiftFromMods(int mods) {
    TShiftState s;
    if (mods & GLFW_MOD_SHIFT)
        s.Include(ssShift);
    if (mods & GLFW_MOD_CONTROL)
        s.Include(ssCtrl);
    if (mods & GLFW_MOD_ALT)
        s.Include(ssAlt);
    return s;
}

TShiftState ShiftWithButtons(GLFWwindow *w, int mods) {
    TShiftState s = ShiftFromMods(mods);
    if (glfwGetMouseButton(w, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS)
        s.Include(ssLeft);
    if (glfwGetMouseButton(w, GLFW_MOUSE_BUTTON_RIGHT) == GLFW_PRESS)
        s.Include(ssRight);
    if (glfwGetMouseButton(w, GLFW_MOUSE_BUTTON_MIDDLE) == GLFW_PRESS)
        s.Include(ssMiddle);
    return s;
}

TMouseButton ButtonFromGlfw(int b) {
    return b == GLFW_MOUSE_BUTTON_RIGHT    ? TMouseButton::mbRight
           : b == GLFW_MOUSE_BUTTON_MIDDLE ? TMouseButton::mbMiddle
                                           : TMouseButton::mbLeft;
}

// 0 for keys the platform has no code for.
TVirtualKey KeyFromGlfw(int key) {
    if ((key >= GLFW_KEY_A && key <= GLFW_KEY_Z) || (key >= GLFW_KEY_0 && key <= GLFW_KEY_9))
        return static_cast<TVirtualKey>(key);
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F12)
        return vkF(key - GLFW_KEY_F1 + 1);
    switch (key) {
    case GLFW_KEY_SPACE:
        return vkSpace;
    case GLFW_KEY_ESCAPE:
        return vkEscape;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
        return vkReturn;
    case GLFW_KEY_TAB:
        return vkTab;
    case GLFW_KEY_BACKSPACE:
        return vkBack;
    case GLFW_KEY_INSERT:
        return vkInsert;
    case GLFW_KEY_DELETE:
        return vkDelete;
    case GLFW_KEY_RIGHT:
        return vkRight;
    case GLFW_KEY_LEFT:
        return vkLeft;
    case GLFW_KEY_DOWN:
        return vkDown;
    case GLFW_KEY_UP:
        return vkUp;
    case GLFW_KEY_PAGE_UP:
        return vkPrior;
    case GLFW_KEY_PAGE_DOWN:
        return vkNext;
    case GLFW_KEY_HOME:
        return vkHome;
    case GLFW_KEY_END:
        return vkEnd;
    default:
        return 0;
    }
}

// Whether Return (either of its keys) was pressed in this frame.
bool ReturnPressed() {
    const ImGuiIO &io = ImGui::GetIO();
    return ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Enter], false) ||
           ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_KeyPadEnter], false);
}

// The memo's lines with plain line feeds, as the editor widget holds them.
std::string MemoText(const TMemo &memo) {
    std::string text;
    for (int i = 0; i < memo.Lines().Count(); ++i) {
        if (i > 0)
            text += '\n';
        text += memo.Lines()[i];
    }
    return text;
}

// Breaks each line where the next word would pass the width; a word longer than the width is broken
// inside.
std::string WrapText(const std::string &text, float width) {
    if (width <= 0)
        return text;
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        std::string current;
        size_t at = 0;
        while (at < line.size()) {
            size_t next = line.find(' ', at);
            next = next == std::string::npos ? line.size() : next + 1;
            std::string word = line.substr(at, next - at);
            at = next;
            if (!current.empty() && ImGui::CalcTextSize((current + word).c_str()).x > width) {
                out += current + "\n";
                current.clear();
            }
            while (ImGui::CalcTextSize(word.c_str()).x > width && word.size() > 1) {
                size_t fit = 1;
                while (fit < word.size() && ImGui::CalcTextSize(word.substr(0, fit + 1).c_str()).x <= width)
                    ++fit;
                out += word.substr(0, fit) + "\n";
                word = word.substr(fit);
            }
            current += word;
        }
        out += current;
        if (end < text.size())
            out += '\n';
        start = end + 1;
    }
    return out;
}

} // namespace

// One GL texture per bitmap drawn in a frame, deleted when a frame no longer draws it, so a freed bitmap
// leaves nothing. A bitmap's pixels may change between frames whatever its address (the viewport's bitmap
// changes every frame): each frame compares them with what its texture holds and uploads them when they
// differ, which also tells the window whether any picture it shows changed.
class TImGuiHost::TTextures {
public:
    ~TTextures() {
        for (auto &[bitmap, texture] : FTextures)
            glDeleteTextures(1, &texture.Name);
    }
    void BeginFrame() { FUsed.clear(); }
    ImTextureID Get(const TBitmap &bitmap) {
        if (bitmap.IsEmpty() || bitmap.PixelFormat() != TPixelFormat::BGRA)
            return nullptr;
        TTexture &texture = FTextures[&bitmap];
        if (texture.Name == 0) {
            glGenTextures(1, &texture.Name);
            glBindTexture(GL_TEXTURE_2D, texture.Name);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        const auto &bits = bitmap.Bits();
        if (FUsed.insert(&bitmap).second &&
            (texture.Width != bitmap.Width() || texture.Height != bitmap.Height() || texture.Pixels != bits)) {
            glBindTexture(GL_TEXTURE_2D, texture.Name);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, bitmap.Width(), bitmap.Height(), 0, GL_BGRA,
                         GL_UNSIGNED_BYTE, bits.data());
            texture.Width = bitmap.Width();
            texture.Height = bitmap.Height();
            texture.Pixels.assign(bits.begin(), bits.end());
            FChanged = true;
        }
        return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture.Name));
    }
    void EndFrame() {
        for (auto it = FTextures.begin(); it != FTextures.end();) {
            if (FUsed.count(it->first)) {
                ++it;
                continue;
            }
            glDeleteTextures(1, &it->second.Name);
            it = FTextures.erase(it);
        }
    }
    // Whether a texture got new pixels since the last call.
    bool TakeChanged() { return std::exchange(FChanged, false); }

private:
    struct TTexture {
        GLuint Name = 0;
        int Width = -1, Height = -1;
        // The pixels the texture holds.
        std::vector<uint8_t> Pixels;
    };
    std::map<const TBitmap *, TTexture> FTextures;
    std::set<const TBitmap *> FUsed;
    bool FChanged = false;
};

// What the widgets keep between frames: the text being edited and the tab each tab bar showed.
struct TImGuiHost::TEditBuffers {
    std::map<const TControl *, std::string> Text;
    std::map<const TTabControl *, const TTabItem *> LastTab;
    // A text field that had the keyboard: its item, window and text, the UI library's editing state (the
    // caret, the selection, the undo steps) and what of the keyboard it takes from navigation.
    struct TKeyboard {
        ImGuiID Id = 0;
        ImGuiWindow *Window = nullptr;
        std::string Text;
        std::shared_ptr<ImGuiInputTextState> State;
        ImU32 NavDirs = 0, NavInputs = 0;
        ImU64 Keys = 0;
    };
    // The text field that had the keyboard in the last frame and its text then.
    ImGuiID ActiveField = 0;
    std::string ActiveText;
    // What had the keyboard when each open dialog came up; what to give it back to once the last closed.
    std::map<const TOverlay *, TKeyboard> HadKeyboard;
    TKeyboard GiveBack;

    // The UI library's own copy hands an empty buffer to memcpy.
    static void CopyState(ImGuiInputTextState &to, const ImGuiInputTextState &from) {
        const auto copy = [](auto &a, const auto &b) {
            a.resize(b.Size);
            if (b.Size > 0)
                std::memcpy(a.Data, b.Data, sizeof(b.Data[0]) * static_cast<size_t>(b.Size));
        };
        copy(to.TextW, from.TextW);
        copy(to.TextA, from.TextA);
        copy(to.InitialTextA, from.InitialTextA);
        to.ID = from.ID;
        to.CurLenW = from.CurLenW;
        to.CurLenA = from.CurLenA;
        to.TextAIsValid = from.TextAIsValid;
        to.BufCapacityA = from.BufCapacityA;
        to.ScrollX = from.ScrollX;
        to.Stb = from.Stb;
        to.CursorAnim = from.CursorAnim;
        to.CursorFollow = from.CursorFollow;
        to.SelectedAllMouseLock = from.SelectedAllMouseLock;
        to.Edited = from.Edited;
        to.Flags = from.Flags;
    }
    // Notes the text field that has the keyboard now (if any) as what the dialog took it from. A dialog
    // that comes up after others closed, before the field had the keyboard back (a message after the save
    // dialog, the file dialog after a question), belongs to their chain: it takes over what they took.
    void NoteKeyboard(const TOverlay *overlay) {
        ImGuiContext &g = *GImGui;
        if (g.ActiveId == 0 || g.ActiveId != ActiveField || g.InputTextState.ID != g.ActiveId ||
            !g.ActiveIdWindow) {
            if (GiveBack.Id != 0)
                HadKeyboard[overlay] = std::exchange(GiveBack, {});
            return;
        }
        auto state = std::make_shared<ImGuiInputTextState>();
        CopyState(*state, g.InputTextState);
        HadKeyboard[overlay] = {g.ActiveId,
                                g.ActiveIdWindow,
                                ActiveText,
                                state,
                                g.ActiveIdUsingNavDirMask,
                                g.ActiveIdUsingNavInputMask,
                                g.ActiveIdUsingKeyInputMask};
    }
    // The dialog is gone: once none is left, the field it took the keyboard from gets it back.
    void DialogClosed(const TOverlay *overlay, bool last) {
        const auto it = HadKeyboard.find(overlay);
        if (it == HadKeyboard.end())
            return;
        if (last)
            GiveBack = it->second;
        HadKeyboard.erase(it);
    }
    // Before text field `id` of the current window is drawn with `text`, in a frame with no dialog up: it
    // takes the keyboard back as it had it (caret, selection, undo steps), where it is the one that had it
    // and its text is the same.
    void TakeBack(ImGuiID id, const std::string &text, bool dialogUp) {
        TKeyboard &k = GiveBack;
        if (dialogUp || k.Id == 0 || k.Id != id || k.Window != ImGui::GetCurrentWindow() || k.Text != text)
            return;
        ImGuiContext &g = *GImGui;
        // A press in this frame, or another item that took the keyboard since, says where it goes now. The
        // item of a dialog that closed (its button pressed with Return) is gone, however long the UI library
        // still calls it active.
        bool pressed = false;
        for (const bool clicked : g.IO.MouseClicked)
            pressed = pressed || clicked;
        const bool inDialog = g.ActiveIdWindow && g.ActiveIdWindow->RootWindow &&
                              (g.ActiveIdWindow->RootWindow->Flags & ImGuiWindowFlags_Modal);
        if (pressed || (g.ActiveId != 0 && g.ActiveId != id && !inDialog)) {
            k = {};
            return;
        }
        CopyState(g.InputTextState, *k.State);
        ImGui::SetActiveID(id, k.Window);
        ImGui::SetFocusID(id, k.Window);
        ImGui::FocusWindow(k.Window);
        g.ActiveIdUsingNavDirMask = k.NavDirs;
        g.ActiveIdUsingNavInputMask = k.NavInputs;
        g.ActiveIdUsingKeyInputMask = k.Keys;
        // It goes on where it was: the input of this frame is for it already.
        g.ActiveIdIsJustActivated = false;
        k = {};
    }
    // A field noted after each is drawn: whether it has the keyboard, with what text.
    void NoteField(ImGuiID id, const std::string &text) {
        if (ImGui::GetActiveID() == id) {
            ActiveField = id;
            ActiveText = text;
        } else if (ActiveField == id) {
            ActiveField = 0;
        }
    }
};

TImGuiHost::TImGuiHost(int width, int height, const std::string &title)
    : FTextures(std::make_unique<TTextures>()), FBuffers(std::make_unique<TEditBuffers>()), FTitle(title),
      FWidth(width), FHeight(height) {
    if (!glfwInit()) {
        // GLFW says why (no DISPLAY, a display that refused us, a missing library); keep its words.
        const char *why = nullptr;
        glfwGetError(&why);
        throw sys::EOSError(std::string("Cannot start GLFW: ") + (why ? why : "no display"));
    }
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_EGL_CONTEXT_API);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    FWindow = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
    // The window library makes EGL contexts current on its own: every such call is noted for the
    // framework's record of the current context.
    fmx::NoteCurrentContextChange();
    if (!FWindow) {
        glfwTerminate();
        throw sys::EOSError("Cannot create the window with an EGL context");
    }
    glfwSetWindowUserPointer(FWindow, this);
    FPointerStamps = std::make_unique<TPointerStamps>();
    FPointerStamps->Watch(FWindow);
    // Installed before ImGui's backend, which calls these after its own.
    glfwSetKeyCallback(FWindow, &TImGuiHost::KeyCallback);
    glfwSetMouseButtonCallback(FWindow, &TImGuiHost::MouseButtonCallback);
    glfwSetCursorPosCallback(FWindow, &TImGuiHost::CursorCallback);
    glfwSetScrollCallback(FWindow, &TImGuiHost::ScrollCallback);
    // Typing, focus and the pointer entering may change what is to be drawn; a resize and an exposed area
    // need the window drawn again.
    glfwSetCharCallback(FWindow, &TImGuiHost::CharCallback);
    glfwSetWindowFocusCallback(FWindow, [](GLFWwindow *w, int) { ChangeCallback(w); });
    glfwSetCursorEnterCallback(FWindow, [](GLFWwindow *w, int entered) {
        ChangeCallback(w);
        auto *host = static_cast<TImGuiHost *>(glfwGetWindowUserPointer(w));
        if (host && !entered)
            host->Give({TGiven::Leave}, false);
    });
    glfwSetWindowSizeCallback(FWindow, [](GLFWwindow *w, int, int) { DamageCallback(w); });
    glfwSetWindowRefreshCallback(FWindow, &TImGuiHost::DamageCallback);
    glfwMakeContextCurrent(FWindow);
    fmx::NoteCurrentContextChange();
    glfwSwapInterval(0);

    IMGUI_CHECKVERSION();
    ImGuiContext *ctx = ImGui::CreateContext();
    FImGuiContext = ctx;
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Keys repeat only as the desktop repeats them (see FeedInput), never by ImGui's frame clock.
    io.KeyRepeatDelay = 1.0e9f;
    // The window pairs clicks itself (see BuildFrame); the library's own figures say the same.
    io.MouseDoubleClickTime = static_cast<float>(kDoubleClick);
    io.MouseDoubleClickMaxDist = static_cast<float>(kDoubleClickDistance);
    ImGui::StyleColorsLight();
    // Dialogs are opaque: the light style lets a little of what is behind them (a moving preview) through.
    ImGui::GetStyle().Colors[ImGuiCol_PopupBg].w = 1.0f;
    ImGui::GetStyle().Colors[ImGuiCol_WindowBg].w = 1.0f;
    if (!ImGui_ImplGlfw_InitForOpenGL(FWindow, true) || !ImGui_ImplOpenGL3_Init("#version 130")) {
        FPointerStamps->Stop();
        ImGui::DestroyContext(ctx);
        glfwDestroyWindow(FWindow);
        glfwTerminate();
        fmx::NoteCurrentContextChange();
        throw sys::EOSError("Cannot start the user interface on the window's GL context");
    }
}

TImGuiHost::~TImGuiHost() {
    FPointerStamps->Stop();
    if (FDialogService)
        SetDialogService(FPreviousService);
    if (Application && Application->Host() == this)
        Application->SetHost(nullptr);
    MakeCurrent();
    FTextures.reset();
    ImGui::SetCurrentContext(static_cast<ImGuiContext *>(FImGuiContext));
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(static_cast<ImGuiContext *>(FImGuiContext));
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(FWindow);
    glfwTerminate();
    fmx::NoteCurrentContextChange();
}

void TImGuiHost::MakeCurrent() {
    // Always: GLFW does not see another EGL context made current behind its back.
    glfwMakeContextCurrent(FWindow);
    fmx::NoteCurrentContextChange();
    ImGui::SetCurrentContext(static_cast<ImGuiContext *>(FImGuiContext));
}

void TImGuiHost::Wake() {
    // Whoever wakes the window (a finished preview frame, work queued for the main thread) may have
    // changed what it shows.
    FWoken.store(true);
    glfwPostEmptyEvent();
}

void TImGuiHost::KeyCallback(GLFWwindow *w, int key, int scancode, int action, int mods) {
    auto *host = static_cast<TImGuiHost *>(glfwGetWindowUserPointer(w));
    if (!host)
        return;
    host->Invalidate();
    if (action == GLFW_RELEASE)
        return;
    host->FLastKeyStamp = host->FPointerStamps->TakeKey(scancode);
    host->FKeys.push_back({key, mods, host->FGivenPut});
    // The desktop repeats a key held past its repeat delay: each of its repeats acts as a press does.
    if (key >= 0) {
        TGiven given{TGiven::KeyPress, key, mods};
        host->StampGiven(given, host->FLastKeyStamp);
        host->Give(given, true);
    }
}

void TImGuiHost::CharCallback(GLFWwindow *w, unsigned codepoint) {
    auto *host = static_cast<TImGuiHost *>(glfwGetWindowUserPointer(w));
    if (!host)
        return;
    host->Invalidate();
    TGiven given{TGiven::Character, 0, 0, codepoint};
    host->StampGiven(given, host->FLastKeyStamp);
    host->Give(given, true);
}

void TImGuiHost::StampGiven(TGiven &given, const std::optional<TPointerStamp> &stamp) {
    given.Timed = stamp && stamp->Timed;
    given.Time = stamp ? stamp->Time : 0;
}

void TImGuiHost::Give(TGiven given, bool counted) {
    given.Serial = FGivenSerial++;
    FGiven.push_back(given);
    if (counted)
        ++FGivenPut;
}

void TImGuiHost::PointerOfEvent(const std::optional<TPointerStamp> &stamp, double &x, double &y) const {
    if (stamp) {
        x = stamp->X;
        y = stamp->Y;
    } else if (FEventPointerKnown) {
        x = FEventPointerX;
        y = FEventPointerY;
    } else {
        // No move yet since the window opened: the pointer has been where it is since before.
        glfwGetCursorPos(FWindow, &x, &y);
    }
}

void TImGuiHost::FeedInput() {
    // ImGui reads keys and buttons as held or not once a frame, with the pointer where it is then, and
    // repeats a key that stays held by its frame clock. Frames come irregularly (the window draws only on
    // change, a frame may wait for the preview), so a key seen held in two frames far apart repeated
    // although it was let go long before the second, two presses between two frames counted as one, a
    // tap between two frames was not seen at all, and a click given just after another was judged against
    // a window that did not yet show what the first one did (a tab's page, a closed editor): it went to
    // what had been there. Instead the input is given to ImGui in the order it came, every press of a
    // button or of a key ImGui acts on in a frame of its own, as a new press; a frame is drawn with what
    // it did before the next one goes in; and while handlers of earlier input wait for the application's
    // model, nothing goes in. ImGui itself never repeats a key.
    ImGuiIO &io = ImGui::GetIO();
    const int count = static_cast<int>(IM_ARRAYSIZE(io.KeysDown));
    FKeysShownDown.resize(static_cast<size_t>(count), false);
    auto held = [this](int key) {
        return key >= GLFW_KEY_SPACE && key <= GLFW_KEY_LAST && glfwGetKey(FWindow, key) == GLFW_PRESS;
    };
    // What the backend noted is replaced: a key is held from the frame that took its press until let go.
    for (int k = 0; k < count; ++k)
        io.KeysDown[k] = FKeysShownDown[static_cast<size_t>(k)] && held(k);
    // A letter's press acts only with Ctrl (a shortcut such as paste); without, its character is the input.
    auto acts = [&io, count](const TGiven &t) {
        if (t.Key < 0 || t.Key >= count)
            return false;
        if (t.Key >= GLFW_KEY_A && t.Key <= GLFW_KEY_Z && !(t.Mods & (GLFW_MOD_CONTROL | GLFW_MOD_SUPER)))
            return false;
        for (int i = 0; i < ImGuiKey_COUNT; ++i)
            if (io.KeyMap[i] == t.Key)
                return true;
        return false;
    };
    io.InputQueueCharacters.resize(0);
    int mods = (held(GLFW_KEY_LEFT_CONTROL) || held(GLFW_KEY_RIGHT_CONTROL) ? GLFW_MOD_CONTROL : 0) |
               (held(GLFW_KEY_LEFT_SHIFT) || held(GLFW_KEY_RIGHT_SHIFT) ? GLFW_MOD_SHIFT : 0) |
               (held(GLFW_KEY_LEFT_ALT) || held(GLFW_KEY_RIGHT_ALT) ? GLFW_MOD_ALT : 0) |
               (held(GLFW_KEY_LEFT_SUPER) || held(GLFW_KEY_RIGHT_SUPER) ? GLFW_MOD_SUPER : 0);
    // A dialog takes none of what was given before it was on screen (see SettleDialogInput): presses,
    // wheel turns, keys and characters given before are dropped; releases and moves count.
    const TOverlay *top = TopOverlay();
    const bool settling = std::exchange(FSettle, false);
    // Where the last frame saw the pointer.
    const bool shownKnown = FPointerKnown;
    const float shownX = FPointerX, shownY = FPointerY;
    // Handlers of earlier input still wait for the model: what came after them waits too.
    const bool waiting = !FActions.empty();
    constexpr int kButtons = static_cast<int>(sizeof FButtonsFed / sizeof FButtonsFed[0]);
    bool fed = false, typed = false;
    // Wheel turns in a row at one place go in one frame.
    float wheel = 0.0f, wheelH = 0.0f;
    bool wheeled = false;
    const auto take = [this] {
        const auto kind = FGiven.front().Kind;
        if (kind != TGiven::Move && kind != TGiven::Leave && kind != TGiven::Wheel)
            ++FGivenTaken;
        FGiven.pop_front();
    };
    while (!waiting && !FGiven.empty()) {
        const TGiven g = FGiven.front();
        const int button = std::clamp(g.Button, 0, kButtons - 1);
        if (wheeled && (g.Kind != TGiven::Wheel || static_cast<float>(g.X) != FPointerX ||
                        static_cast<float>(g.Y) != FPointerY))
            break;
        if (g.Kind == TGiven::Move || g.Kind == TGiven::Leave) {
            FPointerKnown = true;
            FPointerX = g.Kind == TGiven::Move ? static_cast<float>(g.X) : -FLT_MAX;
            FPointerY = g.Kind == TGiven::Move ? static_cast<float>(g.Y) : -FLT_MAX;
            take();
            continue;
        }
        if (top && g.Kind != TGiven::Up && GivenBefore(*top, g)) {
            if (g.Kind == TGiven::Down)
                FDropRelease[button] = true;
            take();
            continue;
        }
        // What comes after a Tab waits for the field it moved the keyboard to.
        if (settling || FKeyboardRequest)
            break;
        if (g.Kind == TGiven::Wheel) {
            // At the place it was turned, in a frame after the characters typed before it.
            if (typed)
                break;
            FPointerKnown = true;
            FPointerX = static_cast<float>(g.X);
            FPointerY = static_cast<float>(g.Y);
            wheel += static_cast<float>(g.Delta);
            wheelH += static_cast<float>(g.DeltaH);
            wheeled = fed = true;
            take();
            continue;
        }
        if (g.Kind == TGiven::Character) {
            io.AddInputCharacter(g.Char);
            typed = true;
            take();
            continue;
        }
        if (g.Kind == TGiven::KeyPress) {
            // A shortcut's modifiers would keep the characters before it from being typed.
            if (typed && acts(g) && (g.Mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER)))
                break;
            take();
            if (!acts(g))
                continue;
            // Newly pressed in this frame whether or not it was held in the last; with the modifiers held
            // when it was pressed; after the characters typed before it.
            io.KeysDown[g.Key] = true;
            io.KeysDownDuration[g.Key] = -1.0f;
            mods = g.Mods;
            fed = true;
            break;
        }
        // A button, in a frame after the characters typed before it.
        if (typed)
            break;
        if (g.Kind == TGiven::Up) {
            take();
            // The release of a press that was held back goes nowhere either.
            if (std::exchange(FDropRelease[button], false))
                continue;
            FButtonsFed[button] = false;
            fed = true;
            break;
        }
        const bool moved =
            !shownKnown || shownX != static_cast<float>(g.X) || shownY != static_cast<float>(g.Y);
        FPointerKnown = true;
        FPointerX = static_cast<float>(g.X);
        FPointerY = static_cast<float>(g.Y);
        // A press on the widgets that the last frame saw over an item elsewhere goes in after a frame that
        // showed the pointer where it was pressed, as a hand comes onto an item before it presses: the UI
        // library takes a press on a tab only where the frame before had that tab or no item under the
        // pointer. A move and a press read together (the hand went from the editor to the other shader's
        // tab while the loop was busy) lost the click, and the click into the editor and the typing after
        // it went to the page still shown. The second press of a double click always waits for that frame.
        if (moved && !g.ModelHover && (g.Double || GImGui->HoveredId != 0))
            break;
        if (g.Double && !g.ModelHover) {
            // The second press of a double click belongs to the item the first went to. The frame before
            // showed what is under the pointer now; an item other than the first one's (the first click
            // closed the page it was on) takes neither the press nor its release.
            if (GImGui->HoveredId != FPressedItem) {
                take();
                FDropRelease[button] = true;
                continue;
            }
            FWidgetDoubleClick = button == GLFW_MOUSE_BUTTON_LEFT;
        }
        take();
        FButtonsFed[button] = true;
        FPressFed = true;
        fed = true;
        break;
    }
    // What came with this frame is drawn before more goes in; the rest takes the next frames, which come
    // at once (or once the handlers waiting for the model have run).
    if (fed || typed)
        FSettle = true;
    // Characters come only typed without Ctrl or Alt: keys held now (a shortcut given after them) must
    // not keep them from being taken.
    if (typed && !fed)
        mods &= ~(GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER);
    if (!FGiven.empty() && !waiting)
        Wake();
    if (FPointerKnown)
        io.MousePos = ImVec2(FPointerX, FPointerY);
    // What the backend added up meanwhile is replaced: the turns go in with the place they were made at.
    io.MouseWheel = wheel;
    io.MouseWheelH = wheelH;
    for (int b = 0; b < kButtons; ++b)
        io.MouseDown[b] = FButtonsFed[b];
    io.KeyCtrl = (mods & GLFW_MOD_CONTROL) != 0;
    io.KeyShift = (mods & GLFW_MOD_SHIFT) != 0;
    io.KeyAlt = (mods & GLFW_MOD_ALT) != 0;
    io.KeySuper = (mods & GLFW_MOD_SUPER) != 0;
    for (int k = 0; k < count; ++k)
        FKeysShownDown[static_cast<size_t>(k)] = io.KeysDown[k];
}

void TImGuiHost::SettleDialogInput() {
    // Keys and clicks given before a dialog was on screen were meant for what was there then: the newest
    // dialog takes none until it is on screen (FeedInput drops them), and a key or button held from
    // before counts only once it has been let go.
    TOverlay *top = TopOverlay();
    if (!top)
        return;
    ImGuiIO &io = ImGui::GetIO();
    const bool settling = top->TakesFrom == UINT64_MAX;
    auto mask = [&](bool &down, int id) {
        if (!down) {
            top->Held.erase(id);
            return;
        }
        if (settling)
            top->Held.insert(id);
        if (top->Held.count(id))
            down = false;
    };
    const int keys = static_cast<int>(IM_ARRAYSIZE(io.KeysDown));
    for (int k = 0; k < keys; ++k)
        mask(io.KeysDown[k], k);
    for (int b = 0; b < static_cast<int>(IM_ARRAYSIZE(io.MouseDown)); ++b)
        mask(io.MouseDown[b], keys + b);
    if (settling) {
        io.InputQueueCharacters.resize(0);
        io.MouseWheel = io.MouseWheelH = 0.0f;
    }
}

void TImGuiHost::MouseButtonCallback(GLFWwindow *w, int button, int action, int mods) {
    auto *host = static_cast<TImGuiHost *>(glfwGetWindowUserPointer(w));
    if (!host)
        return;
    const auto stamp =
        host->FPointerStamps->Take(action == GLFW_PRESS ? TPointerStamp::Press : TPointerStamp::Release, button);
    double x = 0, y = 0;
    host->PointerOfEvent(stamp, x, y);
    host->Invalidate();
    TMouseEvent m{action == GLFW_PRESS ? TMouseEvent::Down : TMouseEvent::Up, button, x, y, 0.0, mods};
    // A press belongs to what is under the pointer where it was pressed, not where the last frame saw the
    // pointer: a hand moves onto a control and presses before a slow frame has shown it there.
    m.ModelHover = action == GLFW_PRESS ? host->ModelAt(x, y) : host->FModelHover;
    if (action == GLFW_PRESS) {
        // A press is paired by when it was given, not when the loop got to it: a slow handler or frame
        // keeps the loop from looking for a while. The display's clock says when each press was made; where
        // it says nothing, the earliest the press can have come is when the loop last looked.
        const bool soon =
            stamp && stamp->Timed && host->FLastClickStamped
                ? TPointerStamps::Since(host->FLastClickStamp, stamp->Time) < kDoubleClick * 1000
                : host->FDrainedAt - host->FLastClickTime < kDoubleClick;
        m.Double = button == host->FLastClickButton && soon &&
                   std::abs(x - host->FLastClickX) < kDoubleClickDistance &&
                   std::abs(y - host->FLastClickY) < kDoubleClickDistance;
        // The second press of a double click belongs to what took the first or to nothing. Where the first
        // went to a widget whose handler has since changed the form (Apply going back to the tree), the
        // form's control now under the pointer was not what the hand pressed on: the press stays with the
        // widgets, which drop it unless the first one's item is still there.
        if (m.Double)
            m.ModelHover = m.ModelHover && host->FLastClickModel;
        else
            host->FLastClickModel = m.ModelHover;
        // A press that completes a double click starts none.
        host->FLastClickTime = m.Double ? -1.0 : glfwGetTime();
        host->FLastClickStamped = stamp && stamp->Timed && !m.Double;
        host->FLastClickStamp = stamp ? stamp->Time : 0;
        host->FLastClickButton = button;
        host->FLastClickX = x;
        host->FLastClickY = y;
    }
    host->FMouse.push_back(m);
    TGiven given{action == GLFW_PRESS ? TGiven::Down : TGiven::Up};
    given.X = x;
    given.Y = y;
    given.Button = button;
    given.Double = m.Double;
    given.ModelHover = m.ModelHover;
    host->StampGiven(given, stamp);
    host->Give(given, true);
}

void TImGuiHost::CursorCallback(GLFWwindow *w, double x, double y) {
    if (auto *host = static_cast<TImGuiHost *>(glfwGetWindowUserPointer(w))) {
        host->Invalidate();
        host->FEventPointerKnown = true;
        host->FEventPointerX = x;
        host->FEventPointerY = y;
        TMouseEvent m{TMouseEvent::Move, 0, x, y, 0.0, 0};
        m.ModelHover = host->FModelHover;
        host->FMouse.push_back(m);
        // Only where the pointer went last matters between two presses.
        if (!host->FGiven.empty() && host->FGiven.back().Kind == TGiven::Move)
            host->FGiven.pop_back();
        TGiven given{TGiven::Move};
        given.X = x;
        given.Y = y;
        host->Give(given, false);
    }
}

void TImGuiHost::ScrollCallback(GLFWwindow *w, double dx, double dy) {
    auto *host = static_cast<TImGuiHost *>(glfwGetWindowUserPointer(w));
    if (!host)
        return;
    double x = 0, y = 0;
    const auto stamp = host->FPointerStamps->Take(TPointerStamp::Wheel, 0);
    host->PointerOfEvent(stamp, x, y);
    host->Invalidate();
    TMouseEvent m{TMouseEvent::Wheel, 0, x, y, dy, 0};
    m.ModelHover = host->ModelAt(x, y);
    host->FMouse.push_back(m);
    TGiven given{TGiven::Wheel};
    given.X = x;
    given.Y = y;
    given.Delta = dy;
    given.DeltaH = dx;
    host->StampGiven(given, stamp);
    host->Give(given, false);
}

void TImGuiHost::ChangeCallback(GLFWwindow *w) {
    if (auto *host = static_cast<TImGuiHost *>(glfwGetWindowUserPointer(w)))
        host->Invalidate();
}

void TImGuiHost::DamageCallback(GLFWwindow *w) {
    // What the window showed was lost (an exposed area) or no longer fits it (a new size): the next frame
    // is put on screen even when it draws what the last one drew.
    if (auto *host = static_cast<TImGuiHost *>(glfwGetWindowUserPointer(w))) {
        host->FDamaged = true;
        host->Invalidate();
    }
}

namespace {

// The application's model lock for one stretch of its code; always held without an application.
struct TModelLock {
    bool Held = !Application || Application->TryLockModel();
    TModelLock() = default;
    TModelLock(const TModelLock &) = delete;
    TModelLock &operator=(const TModelLock &) = delete;
    ~TModelLock() {
        if (Held && Application)
            Application->UnlockModel();
    }
};

} // namespace

bool TImGuiHost::WaitEvents(double timeoutSeconds) {
    if (timeoutSeconds > 0.0) {
        glfwWaitEventsTimeout(timeoutSeconds);
        FDrainedAt = glfwGetTime();
    }
    return true;
}

void TImGuiHost::ProcessEvents(double timeoutSeconds) {
    if (timeoutSeconds > 0.0)
        glfwWaitEventsTimeout(timeoutSeconds);
    else
        glfwPollEvents();
    FDrainedAt = glfwGetTime();
    if (glfwWindowShouldClose(FWindow)) {
        glfwSetWindowShouldClose(FWindow, GLFW_FALSE);
        // Closing asks the form first, which may show a dialog: that runs after the frame, as the other
        // commands do.
        if (Application && Application->MainForm())
            FCommands.push_back([] {
                if (Application && Application->MainForm())
                    Application->MainForm()->Close();
            });
        else if (Application)
            Application->Terminate();
    }
    // Input reaches the forms while the model is ours; otherwise only the menu's shortcuts do (commands
    // never wait for the model) and the rest waits, in order, for a later turn.
    TModelLock lock;
    DeliverInput(lock.Held);
}

void TImGuiHost::DeliverInput(bool modelHeld) {
    auto keys = std::move(FKeys);
    auto mouse = std::move(FMouse);
    FKeys.clear();
    FMouse.clear();
    // Keys given after what the UI library has not yet taken (typing, a click on a tab) wait for it: a
    // shortcut acts on what the input before it did (Save after typing saves what was typed).
    const auto due =
        std::find_if(keys.begin(), keys.end(), [this](const TKeyEvent &k) { return k.Before > FGivenTaken; });
    std::vector<TKeyEvent> later(due, keys.end());
    keys.erase(due, keys.end());
    const auto keepLater = [this, &later] {
        later.insert(later.end(), FKeys.begin(), FKeys.end());
        FKeys = std::move(later);
    };
    TCustomForm *form = Application ? Application->MainForm() : nullptr;
    // A dialog or a modal form takes all input; ImGui serves it.
    bool blocked = !FOverlays.empty() || !form || !form->Shown();
    if (Screen.ActiveModalForm())
        blocked = true;
    if (blocked) {
        if (!keys.empty() || !mouse.empty())
            ++FUserEvents;
        FModelCapture = false;
        return;
    }
    TMainMenu *menu = form->MainMenu();
    auto isShortCut = [menu](const TKeyEvent &k) {
        const TVirtualKey vk = KeyFromGlfw(k.Key);
        return vk != 0 && menu && menu->FindShortCut(ShortCut(vk, ShiftFromMods(k.Mods)));
    };
    if (!modelHeld) {
        for (const TKeyEvent &k : keys)
            if (isShortCut(k)) {
                TVirtualKey vk = KeyFromGlfw(k.Key);
                char32_t ch = 0;
                if (!DeliverGuarded(*form, [&] { form->KeyDown(vk, ch, ShiftFromMods(k.Mods)); }))
                    break;
            }
        std::erase_if(keys, isShortCut);
        // What is left goes first at the next turn, before what comes meanwhile.
        keys.insert(keys.end(), later.begin(), later.end());
        keys.insert(keys.end(), FKeys.begin(), FKeys.end());
        mouse.insert(mouse.end(), FMouse.begin(), FMouse.end());
        FKeys = std::move(keys);
        FMouse = std::move(mouse);
        return;
    }
    keepLater();
    if (!keys.empty() || !mouse.empty())
        ++FUserEvents;
    // A widget that has the keyboard takes its keys (a button or box that the form's controls know nothing
    // of).
    const bool textInput = ImGui::GetIO().WantCaptureKeyboard || FKeyboardControl != nullptr;
    for (const TKeyEvent &k : keys) {
        TVirtualKey vk = KeyFromGlfw(k.Key);
        if (vk == 0)
            continue;
        const TShiftState shift = ShiftFromMods(k.Mods);
        // Shortcuts work while an editor has the keyboard; other keys belong to the editor then.
        if (textInput && !isShortCut(k))
            continue;
        char32_t ch = 0;
        if (!DeliverGuarded(*form, [&] { form->KeyDown(vk, ch, shift); }))
            return;
    }
    for (const TMouseEvent &m : mouse) {
        if (!DeliverGuarded(*form, [&] { DeliverMouse(*form, m); }))
            return;
    }
}

bool TImGuiHost::DeliverGuarded(TCustomForm &form, const std::function<void()> &deliver) {
    try {
        deliver();
        return true;
    } catch (const std::exception &e) {
        // The gesture the failed handler belonged to ends here: the rest of this turn's input is dropped,
        // and the next press starts afresh, not in a capture or drag the failure left behind.
        form.ReleaseCapture();
        FModelCapture = false;
        ShowException(e);
        return false;
    }
}

void TImGuiHost::DeliverMouse(TCustomForm &form, const TMouseEvent &m) {
    const auto x = static_cast<float>(m.X);
    const auto y = static_cast<float>(m.Y) - FMenuBarHeight;
    switch (m.Kind) {
    case TMouseEvent::Down: {
        TShiftState shift = ShiftWithButtons(FWindow, m.Mods);
        if (m.Double)
            shift.Include(ssDouble);
        if (!m.ModelHover && !FModelCapture)
            break;
        FModelCapture = true;
        form.MouseDown(ButtonFromGlfw(m.Button), shift, x, y);
        break;
    }
    case TMouseEvent::Move:
        if (m.ModelHover || FModelCapture)
            form.MouseMove(ShiftWithButtons(FWindow, 0), x, y);
        break;
    case TMouseEvent::Up:
        if (!FModelCapture)
            break;
        FModelCapture = false;
        form.MouseUp(ButtonFromGlfw(m.Button), ShiftWithButtons(FWindow, m.Mods), x, y);
        break;
    case TMouseEvent::Wheel:
        if (m.ModelHover)
            form.MouseWheelAt(ShiftWithButtons(FWindow, m.Mods), static_cast<int>(std::lround(m.Delta * 120)),
                              x, y);
        break;
    }
}

void TImGuiHost::SyncTitle(TCustomForm *main) {
    if (!main)
        return;
    const std::string caption = main->Caption().empty() ? FTitle : main->Caption();
    // Only a changed caption is sent: each title sent comes back as window events, which would wake the
    // loop at once, turn after turn, while the form has not been shown (a dialog during its start-up).
    if (caption != FTitle) {
        FTitle = caption;
        glfwSetWindowTitle(FWindow, caption.c_str());
    }
}

void TImGuiHost::SyncWindow(TCustomForm *main) {
    if (!main)
        return;
    const int w = static_cast<int>(std::lround(main->ClientWidth()));
    const int h = static_cast<int>(std::lround(main->ClientHeight() + FMenuBarHeight));
    if (!FShownOnce && main->Shown()) {
        glfwSetWindowSize(FWindow, w, h);
        if (w != FWidth || h != FHeight) {
            // The window's GL surface keeps the size it was made at until a picture has gone out of it: the
            // first frame would be drawn at that size, the menu bar cut off above the form and the display
            // showing through below it, and stay so on a busy machine. One blank picture sent while the
            // window is still unmapped (so nothing shows) has the surface take the window's new size.
            MakeCurrent();
            glClear(GL_COLOR_BUFFER_BIT);
            glfwSwapBuffers(FWindow);
        }
        glfwShowWindow(FWindow);
        // What mapping the window set off (its exposure, the pointer entering, the focus) is taken in
        // before its first frame, which answers all of it at once.
        glfwPollEvents();
        FShownOnce = true;
        FWidth = w;
        FHeight = h;
        return;
    }
    // The form's smallest size: the window manager is told, and a window made smaller all the same (no
    // window manager, or one that ignores it) is given that size back.
    const int minW = static_cast<int>(std::lround(main->Constraints.MinWidth));
    const int minH = main->Constraints.MinHeight > 0
                         ? static_cast<int>(std::lround(main->Constraints.MinHeight + FMenuBarHeight))
                         : 0;
    if (minW != FMinWidth || minH != FMinHeight) {
        FMinWidth = minW;
        FMinHeight = minH;
        glfwSetWindowSizeLimits(FWindow, minW > 0 ? minW : GLFW_DONT_CARE, minH > 0 ? minH : GLFW_DONT_CARE,
                                GLFW_DONT_CARE, GLFW_DONT_CARE);
    }
    int ww = 0, wh = 0;
    glfwGetWindowSize(FWindow, &ww, &wh);
    if (ww > 0 && wh > 0 && (ww < minW || wh < minH)) {
        ww = std::max(ww, minW);
        wh = std::max(wh, minH);
        glfwSetWindowSize(FWindow, ww, wh);
    }
    if (ww > 0 && wh > 0 && (ww != FWidth || wh != FHeight)) {
        // The user resized the window: the form follows.
        FWidth = ww;
        FHeight = wh;
        ++FUserEvents;
        main->SetSize(static_cast<float>(ww), std::max(0.0f, static_cast<float>(wh) - FMenuBarHeight));
    } else if (w != FWidth || h != FHeight) {
        // The form changed its size: the window follows.
        FWidth = w;
        FHeight = h;
        glfwSetWindowSize(FWindow, w, h);
    }
}

void TImGuiHost::Present() {
    if (FInFrame)
        return;
    TCustomForm *main = Application ? Application->MainForm() : nullptr;
    // ImGui lays some things out from what it measured the frame before: the menu bar's height (which the
    // window's size takes in), the tabs of a tab bar, scroll bars. Before the window is sized and shown,
    // one frame is built unseen, so the window shows at its size with a whole picture at once.
    if (!FShownOnce && !FLaidOut && main && main->Shown()) {
        FLaidOut = true;
        MakeCurrent();
        const auto inFrame = sys::FlagForScope(FInFrame);
        BuildFrame(main);
    }
    SyncTitle(main);
    {
        // A form that follows the window (or the other way round) is the application's model.
        TModelLock lock;
        if (lock.Held)
            SyncWindow(main);
    }
    if (NeedsFrame(main))
        DrawFrame(main);
    RunHandlers();
}

bool TImGuiHost::NeedsFrame(TCustomForm *main) {
    // A window that is not on screen (never shown, unmapped, iconified) is not drawn at all; the first
    // frame after it shows again is.
    const bool hidden =
        !glfwGetWindowAttrib(FWindow, GLFW_VISIBLE) || glfwGetWindowAttrib(FWindow, GLFW_ICONIFIED);
    if (hidden != FHidden.load(std::memory_order_relaxed)) {
        FHidden.store(hidden, std::memory_order_relaxed);
        ++FUserEvents;
        if (!hidden) {
            FDamaged = true;
            Invalidate();
        }
    }
    const bool woken = FWoken.exchange(false);
    if (!PresentOnlyChanges)
        return true;
    if (hidden)
        return false;
    const double now = glfwGetTime();
    bool paint = woken || now < FLivelyUntil || (!FOverlays.empty() && now - FLastDrawn > 0.5);
    // A control that changed asks for painting.
    if (main && main->NeedsPaint())
        paint = true;
    for (int i = 0; i < Screen.FormCount(); ++i)
        if (Screen.Forms(i)->NeedsPaint())
            paint = true;
    // A text field's caret blinks.
    if (FTextActive && now - FLastDrawn >= 0.4)
        paint = true;
    return paint;
}

void TImGuiHost::Invalidate(double seconds) {
    // ImGui settles over a few frames after input (hover, popups measured before they show, hints).
    FLivelyUntil = std::max(FLivelyUntil, glfwGetTime() + seconds);
}

void TImGuiHost::DrawFrame(TCustomForm *main) {
    MakeCurrent();
    const auto inFrame = sys::FlagForScope(FInFrame);
    BuildFrame(main);
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(FWindow, &fw, &fh);
    // Both are asked every frame: each keeps what the window shows up to date.
    const bool texturesChanged = FTextures->TakeChanged();
    const bool drawingChanged = KeepDrawing(fw, fh);
    // The display is told to mark when it came to the newest dialog's first picture: the mark goes out
    // with the picture.
    if (TOverlay *top = TopOverlay(); top && top->Drawn && top->TakesFrom == UINT64_MAX && top->Mark == 0)
        top->Mark = FPointerStamps->Mark();
    if (!PresentOnlyChanges || FDamaged || texturesChanged || drawingChanged) {
        glViewport(0, 0, fw, fh);
        glClearColor(0.94f, 0.94f, 0.94f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(FWindow);
        FDamaged = false;
        ++FFrames;
    }
    NoteDialogShown();
    FLastDrawn = glfwGetTime();
    FTextActive = ImGui::GetIO().WantTextInput;
    if (main)
        main->ClearUpdateRect();
    for (int i = 0; i < Screen.FormCount(); ++i)
        Screen.Forms(i)->ClearUpdateRect();
}

TImGuiHost::TOverlay *TImGuiHost::TopOverlay() const {
    TOverlay *top = nullptr;
    for (const auto &overlay : FOverlays)
        if (!overlay->Done)
            top = overlay.get();
    return top;
}

bool TImGuiHost::DialogTakesInput() const {
    const TOverlay *top = TopOverlay();
    return top && top->TakesFrom != UINT64_MAX;
}

void TImGuiHost::NoteDialogShown() {
    TOverlay *top = TopOverlay();
    if (!top || !top->Drawn || top->TakesFrom != UINT64_MAX)
        return;
    // The dialog's picture went out on the window system's connection (or was on screen already). Asking
    // where the pointer is waits for the answer, which comes after every event the display made before it
    // put that picture up: those are taken in now and were given before the dialog showed; whatever comes
    // later was given with the dialog on screen.
    double x = 0, y = 0;
    glfwGetCursorPos(FWindow, &x, &y);
    glfwPollEvents();
    FDrainedAt = glfwGetTime();
    top->TakesFrom = FGivenSerial;
    // The event of the mark came before the answer, with the display's clock then.
    if (const auto shown = FPointerStamps->MarkTime(top->Mark)) {
        top->ShownTimed = true;
        top->ShownAt = *shown;
    }
}

bool TImGuiHost::GivenBefore(const TOverlay &overlay, const TGiven &given) {
    if (overlay.TakesFrom == UINT64_MAX)
        return true;
    if (overlay.ShownTimed && given.Timed)
        return TPointerStamps::Before(given.Time, overlay.ShownAt);
    return given.Serial < overlay.TakesFrom;
}

void TImGuiHost::BuildFrame(TCustomForm *main) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    FeedInput();
    SettleDialogInput();
    ImGui::NewFrame();
    // The UI library pairs clicks by its own frame clock, and frames fed one press each come moments apart
    // however far apart the hand pressed: its widgets (an editor's word, the file dialog's entries) take
    // the window's pairing by the display's clock instead, with the one double-click time of the window.
    {
        ImGuiIO &io = ImGui::GetIO();
        for (int b = 0; b < IM_ARRAYSIZE(io.MouseClicked); ++b) {
            const bool twice = io.MouseClicked[b] && b == ImGuiMouseButton_Left && FWidgetDoubleClick;
            io.MouseDoubleClicked[b] = twice;
            if (io.MouseClicked[b])
                io.MouseClickedCount[b] = io.MouseClickedLastCount[b] = twice ? 2 : 1;
        }
        // A press anywhere but in a dialog takes the keyboard from the button or box that had it; a press on
        // one gives it to that one (see DrawWidgetAt).
        if (FOverlays.empty() && std::any_of(std::begin(io.MouseClicked), std::end(io.MouseClicked),
                                             [](bool clicked) { return clicked; }))
            FKeyboardControl = nullptr;
    }
    FFocusables.clear();
    FTextures->BeginFrame();
    FModelHover = false;
    FWidgetAreas.clear();
    FCovering.clear();
    try {
        if (main && main->Shown()) {
            if (TMainMenu *menu = main->MainMenu())
                DrawMenu(*menu);
            else
                FMenuBarHeight = 0.0f;
            DrawForm(*main, true);
        }
        // Dialogs built without an owner are forms too.
        for (int i = 0; i < Screen.FormCount(); ++i)
            if (TCustomForm *f = Screen.Forms(i); f != main && f->Shown())
                DrawForm(*f, false);
        DrawOverlay(0);
        // What this frame drew over the main form (its own child windows are its widgets).
        for (ImGuiWindow *w : GImGui->Windows)
            if (w->Active && !w->Hidden && !w->IsFallbackWindow && w->RootWindow &&
                std::string_view(w->RootWindow->Name) != "##mainform" &&
                !(w->Flags & (ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoInputs)))
                FCovering.push_back({nullptr, w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y});
    } catch (const std::exception &) {
        // Whatever else raised while the frame was built: what it left open is closed, so the frame ends
        // and the next one starts afresh; the failure is shown after it.
        ImGui::ErrorCheckEndFrameRecover(nullptr);
        FCommands.push_back([failure = std::current_exception()] { std::rethrow_exception(failure); });
    }
    // A field that had the keyboard before a dialog gets it back in the first frame after, or not at all.
    if (FOverlays.empty())
        FBuffers->GiveBack = {};
    // A field Tab moved the keyboard to that is no longer drawn does not take it later; nor does one that
    // did not take it within a few frames (the input waiting for it goes on).
    if (FKeyboardRequest &&
        (++FKeyboardRequestFrames > 4 ||
         std::none_of(FFocusables.begin(), FFocusables.end(),
                      [this](const TFocusable &f) { return f.Control == FKeyboardRequest; })))
        FKeyboardRequest = nullptr;
    // A button or box no longer drawn (its page or panel went) has lost the keyboard.
    if (FKeyboardControl && std::none_of(FFocusables.begin(), FFocusables.end(), [this](const TFocusable &f) {
            return f.Control == FKeyboardControl;
        }))
        FKeyboardControl = nullptr;
    FWidgetDoubleClick = false;
    if (std::exchange(FPressFed, false))
        FPressedItem = GImGui->HoveredId;
    ImGui::Render();
    FTextures->EndFrame();
}

bool TImGuiHost::KeepDrawing(int width, int height) {
    if (!PresentOnlyChanges) {
        FShownDrawing.clear();
        return true;
    }
    // Everything the renderer reads from the draw data, field by field (the structures have padding).
    std::vector<uint8_t> &drawing = FNextDrawing;
    drawing.clear();
    const auto put = [&drawing](const void *bytes, size_t size) {
        const auto *b = static_cast<const uint8_t *>(bytes);
        drawing.insert(drawing.end(), b, b + size);
    };
    const auto putValue = [&put](const auto &value) { put(&value, sizeof value); };
    const ImDrawData *data = ImGui::GetDrawData();
    putValue(width);
    putValue(height);
    putValue(data->DisplayPos);
    putValue(data->DisplaySize);
    putValue(data->FramebufferScale);
    putValue(data->CmdListsCount);
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList *list = data->CmdLists[n];
        putValue(list->VtxBuffer.Size);
        put(list->VtxBuffer.Data, sizeof(ImDrawVert) * static_cast<size_t>(list->VtxBuffer.Size));
        putValue(list->IdxBuffer.Size);
        put(list->IdxBuffer.Data, sizeof(ImDrawIdx) * static_cast<size_t>(list->IdxBuffer.Size));
        putValue(list->CmdBuffer.Size);
        for (const ImDrawCmd &cmd : list->CmdBuffer) {
            putValue(cmd.ClipRect);
            putValue(cmd.TextureId);
            putValue(cmd.VtxOffset);
            putValue(cmd.IdxOffset);
            putValue(cmd.ElemCount);
            putValue(cmd.UserCallback);
            putValue(cmd.UserCallbackData);
        }
    }
    if (drawing == FShownDrawing)
        return false;
    std::swap(drawing, FShownDrawing);
    return true;
}

void TImGuiHost::RunHandlers() {
    auto guarded = [](const std::function<void()> &action) {
        try {
            action();
        } catch (const std::exception &e) {
            ShowException(e);
        }
    };
    // Without the model the handlers wait for a later frame, in order; the frame has been drawn anyway.
    TModelLock lock;
    if (lock.Held && OnAfterPresent)
        OnAfterPresent();
    // The handlers run now, outside the frame: they may show dialogs, which run frames of their own.
    std::vector<std::function<void()>> actions;
    if (lock.Held) {
        actions = std::move(FActions);
        FActions.clear();
    }
    // Commands and typing never wait for the model: what of them needs it waits on its own.
    auto commands = std::move(FCommands);
    FCommands.clear();
    if (!actions.empty() || !commands.empty()) {
        ++FUserEvents;
        Invalidate();
        // What they change is drawn before more input goes in.
        FSettle = true;
    }
    for (auto &action : actions)
        guarded(action);
    for (auto &command : commands)
        guarded(command);
}

void TImGuiHost::DrawMenu(TMainMenu &menu) {
    std::function<void(const TFmxObject &)> items = [&](const TFmxObject &parent) {
        for (TFmxObject *child : parent.Children()) {
            auto *item = dynamic_cast<TMenuItem *>(child);
            if (!item || !item->Visible())
                continue;
            ImGui::PushID(item);
            if (item->ItemsCount() > 0) {
                if (ImGui::BeginMenu(item->Text().c_str(), item->Enabled())) {
                    items(*item);
                    ImGui::EndMenu();
                }
            } else if (item->Text() == "-") {
                ImGui::Separator();
            } else {
                const std::string sc = item->ShortCutText();
                if (ImGui::MenuItem(item->Text().c_str(), sc.empty() ? nullptr : sc.c_str(),
                                    item->IsChecked(), item->Enabled()))
                    FCommands.push_back([item] { item->Click(); });
            }
            ImGui::PopID();
        }
    };
    if (ImGui::BeginMainMenuBar()) {
        items(menu);
        FMenuBarHeight = ImGui::GetWindowSize().y;
        ImGui::EndMainMenuBar();
    }
}

void TImGuiHost::DrawForm(TCustomForm &form, bool main) {
    const ImGuiWindowFlags common =
        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    bool open;
    if (main) {
        ImGui::SetNextWindowPos(ImVec2(0, FMenuBarHeight));
        ImGui::SetNextWindowSize(ImVec2(form.ClientWidth(), form.ClientHeight()));
        // The keyboard reaches a field of the form only by a click on it (or back from a dialog): the UI
        // library's keyboard navigation would hand it to whatever item it last marked on a Tab or a
        // Return, and, while marking one, hold every key the form's own controls should have.
        open = ImGui::Begin("##mainform", nullptr,
                            common | ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus |
                                ImGuiWindowFlags_NoNavInputs);
    } else {
        ImGui::SetNextWindowSize(ImVec2(form.ClientWidth(), form.ClientHeight() + ImGui::GetFrameHeight()));
        if (form.FrontRequests() > 0)
            ImGui::SetNextWindowFocus();
        if (form.FormPosition() == TFormPosition::ScreenCenter ||
            form.FormPosition() == TFormPosition::DesktopCenter) {
            const ImVec2 display = ImGui::GetIO().DisplaySize;
            ImGui::SetNextWindowPos(ImVec2(display.x / 2.0f, display.y / 2.0f), ImGuiCond_Appearing,
                                    ImVec2(0.5f, 0.5f));
        }
        const std::string id =
            form.Caption() + "###form" + std::to_string(reinterpret_cast<uintptr_t>(&form));
        // The title bar's close button only where the form has its system menu.
        bool keepOpen = true;
        const bool closable = form.BorderIcons().Contains(TBorderIcon::biSystemMenu);
        open = ImGui::Begin(id.c_str(), closable ? &keepOpen : nullptr,
                            common | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
        if (!keepOpen)
            FActions.push_back([f = &form] { f->Close(); });
    }
    ImGui::PopStyleVar(2);
    if (open) {
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        FTopAtPointer = ImGui::IsMousePosValid(&mouse)
                            ? form.ObjectAtPoint({mouse.x - origin.x, mouse.y - origin.y})
                            : nullptr;
        if (PaintGuarded(form, [&] { form.PaintControl(FCanvas); }))
            ReplayCanvas(origin.x, origin.y);
        for (TFmxObject *child : form.Children())
            if (auto *c = dynamic_cast<TControl *>(child))
                DrawControl(*c, origin.x, origin.y);
        // The pointer's shape and the hint of the control on top under it.
        if (FTopAtPointer && FTopAtPointer != &form) {
            if (FTopAtPointer->Cursor() == TCursor::HandPoint)
                ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            if (FTopAtPointer->ShowHint() && !FTopAtPointer->Hint().empty() && ImGui::IsWindowHovered())
                ImGui::SetTooltip("%s", FTopAtPointer->Hint().c_str());
        }
        MoveKeyboard(form);
        // A text field keeps ImGui's active item while it has the keyboard; the pointer over the form's
        // own controls (the viewport) still belongs to them, so a press there takes the focus away and
        // reaches its control, and the wheel works. Only an item held with the mouse keeps the pointer.
        if (main) {
            const bool held = ImGui::IsAnyItemActive() && !ImGui::GetIO().WantTextInput;
            FModelHover = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                          !ImGui::IsAnyItemHovered() && !held;
        }
    }
    ImGui::End();
}

bool TImGuiHost::PaintGuarded(const TControl &control, const std::function<void()> &paint) {
    // A paint that raises must not take the frame with it: the frame is ImGui's and the window's, and one
    // left half built keeps every later frame (the message box telling of the failure among them) from
    // being drawn. The control draws nothing this frame; its failure is shown once the frame is done, once
    // until it paints again without failing (it would fail again in every frame, the message box's too).
    FCanvas.ClearCommands();
    const TPointF offset = FCanvas.Offset();
    FCanvas.BeginScene();
    std::exception_ptr failure;
    try {
        paint();
    } catch (const std::exception &) {
        failure = std::current_exception();
    } catch (...) {
        failure = std::make_exception_ptr(sys::Exception("A control could not be painted"));
    }
    FCanvas.EndScene();
    if (!failure) {
        FPaintFailed.erase(&control);
        return true;
    }
    FCanvas.ClearCommands();
    FCanvas.SetOffset(offset);
    if (FPaintFailed.insert(&control).second)
        FCommands.push_back([failure] { std::rethrow_exception(failure); });
    return false;
}

void TImGuiHost::DrawControl(TControl &control, float ox, float oy) {
    if (!control.Displayed())
        return;
    ImGui::PushID(&control);
    ImGui::BeginDisabled(!control.Enabled());
    if (!DrawWidget(control, ox, oy) && PaintGuarded(control, [&] {
            control.PaintEffects(FCanvas);
            control.PaintControl(FCanvas);
        }))
        ReplayCanvas(ox, oy);
    const TRectF r = control.AbsoluteRect();
    if (control.ClipChildren())
        ImGui::PushClipRect(ImVec2(ox + r.Left, oy + r.Top), ImVec2(ox + r.Right, oy + r.Bottom), true);
    for (TFmxObject *child : control.Children())
        if (auto *c = dynamic_cast<TControl *>(child))
            DrawControl(*c, ox, oy);
    if (control.ClipChildren())
        ImGui::PopClipRect();
    ImGui::EndDisabled();
    ImGui::PopID();
}

bool TImGuiHost::ModelAt(double x, double y) const {
    TCustomForm *form = Application ? Application->MainForm() : nullptr;
    // A dialog takes all input.
    if (!form || !form->Shown() || !FOverlays.empty())
        return false;
    const auto px = static_cast<float>(x), py = static_cast<float>(y);
    auto inside = [px, py](const TWidgetArea &a) {
        return px >= a.Left && px < a.Right && py >= a.Top && py < a.Bottom;
    };
    if (std::any_of(FCovering.begin(), FCovering.end(), inside))
        return false;
    const TPointF at{px, py - FMenuBarHeight};
    if (at.X < 0 || at.Y < 0 || at.X >= form->ClientWidth() || at.Y >= form->ClientHeight())
        return false;
    // A widget has the point unless a control drawn over it (not one of its own) is on top there.
    TControl *top = form->ObjectAtPoint(at);
    for (const TWidgetArea &area : FWidgetAreas) {
        if (!inside(area))
            continue;
        for (const TControl *c = top; c; c = c->ParentControl())
            if (c == area.Control)
                return false;
    }
    return true;
}

void TImGuiHost::NoteFocusable(TControl &control, bool text, unsigned id) {
    ImGuiContext &g = *GImGui;
    // A disabled widget (or one in a disabled panel) takes no keyboard.
    if (g.CurrentItemFlags & ImGuiItemFlags_Disabled)
        return;
    ImGuiWindow *window = g.CurrentWindow;
    FFocusables.push_back({&control, window, text, id});
    if (text)
        return;
    // A press on a button or box gives it the keyboard; while it has it, a frame shows where.
    if (ImGui::IsItemActivated() && FOverlays.empty())
        FKeyboardControl = &control;
    if (FKeyboardControl == &control) {
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        window->DrawList->AddRect(ImVec2(min.x - 2, min.y - 2), ImVec2(max.x + 2, max.y + 2),
                                  ImGui::GetColorU32(ImGuiCol_NavHighlight), g.Style.FrameRounding, 0, 2.0f);
    }
}

bool TImGuiHost::KeysFor(const TControl &control) const {
    if (FKeyboardControl != &control || !FOverlays.empty())
        return false;
    const ImGuiContext &g = *GImGui;
    return g.NavWindow && g.NavWindow->RootWindow == g.CurrentWindow->RootWindow;
}

void TImGuiHost::MoveKeyboard(TCustomForm &) {
    ImGuiContext &g = *GImGui;
    ImGuiWindow *window = g.CurrentWindow;
    const ImGuiIO &io = g.IO;
    if (!FOverlays.empty() || !ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Tab], false) || io.KeyCtrl ||
        io.KeyAlt || !g.NavWindow || g.NavWindow->RootWindow != window->RootWindow)
        return;
    std::vector<const TFocusable *> here;
    for (const TFocusable &f : FFocusables)
        if (f.Window == window)
            here.push_back(&f);
    int current = -1;
    for (size_t i = 0; i < here.size() && current < 0; ++i)
        if (here[i]->Text ? g.ActiveId != 0 && g.ActiveId == here[i]->Id
                          : here[i]->Control == FKeyboardControl)
            current = static_cast<int>(i);
    // Tab moves the keyboard only from where the user put it; a shader editor types it.
    if (current < 0 || (here[current]->Text && dynamic_cast<TMemo *>(here[current]->Control)))
        return;
    const int count = static_cast<int>(here.size());
    const TFocusable &to = *here[(current + (io.KeyShift ? count - 1 : 1)) % count];
    if (g.ActiveId != 0)
        ImGui::ClearActiveID();
    // A field takes it as it is drawn next (see TakeKeyboard); a button or box has it from now.
    FKeyboardControl = to.Text ? nullptr : to.Control;
    FKeyboardRequest = to.Text ? to.Control : nullptr;
    FKeyboardRequestFrames = 0;
}

void TImGuiHost::TakeKeyboard(TControl &field) {
    if (FKeyboardRequest == &field && FOverlays.empty())
        ImGui::SetKeyboardFocusHere();
}

void TImGuiHost::TookKeyboard(TControl &field, unsigned id) {
    if (FKeyboardRequest == &field && ImGui::GetActiveID() == id)
        FKeyboardRequest = nullptr;
}

void TImGuiHost::PressDefaultButton(TControl &field) {
    std::function<TButton *(TFmxObject &)> find = [&](TFmxObject &parent) -> TButton * {
        for (TFmxObject *child : parent.Children()) {
            auto *control = dynamic_cast<TControl *>(child);
            if (!control || !control->Displayed() || !control->Enabled())
                continue;
            if (auto *button = dynamic_cast<TButton *>(control); button && button->Default())
                return button;
            if (TButton *inside = find(*control))
                return inside;
        }
        return nullptr;
    };
    for (TControl *panel = field.ParentControl(); panel; panel = panel->ParentControl())
        if (TButton *button = find(*panel)) {
            FActions.push_back([button] { button->Click(); });
            return;
        }
}

bool TImGuiHost::DrawWidget(TControl &control, float ox, float oy) {
    // ImGui gives the pointer to the first item drawn under it; the form gives it to the control on top,
    // the one drawn last. A widget that another control covers at the pointer is drawn without it.
    ImGuiIO &io = ImGui::GetIO();
    const ImVec2 pointer = io.MousePos;
    const bool covered = FTopAtPointer != &control && ImGui::IsMousePosValid(&pointer) &&
                         control.AbsoluteRect().Contains({pointer.x - ox, pointer.y - oy});
    if (covered)
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    const bool drawn = DrawWidgetAt(control, ox, oy);
    if (covered)
        io.MousePos = pointer;
    if (drawn) {
        const TRectF r = control.AbsoluteRect();
        // A tab control's own part is its strip; its pages are the form's.
        const float height = dynamic_cast<TTabControl *>(&control)
                                 ? std::min(r.Height(), static_cast<TTabControl &>(control).TabHeight())
                                 : r.Height();
        FWidgetAreas.push_back({&control, ox + r.Left, oy + r.Top, ox + r.Right, oy + r.Top + height});
    }
    return drawn;
}

bool TImGuiHost::DrawWidgetAt(TControl &control, float ox, float oy) {
    const TRectF r = control.AbsoluteRect();
    const ImVec2 pos(ox + r.Left, oy + r.Top);
    const ImVec2 size(r.Width(), r.Height());
    ImGui::SetCursorScreenPos(pos);

    if (auto *memo = dynamic_cast<TMemo *>(&control)) {
        std::string &buf = FBuffers->Text[memo];
        if (ImGui::GetActiveID() != ImGui::GetID("##memo")) {
            buf = MemoText(*memo);
            // A read-only text that wraps is shown broken at the width; nothing is edited, so the breaks
            // never reach its lines.
            if (memo->ReadOnly() && memo->TextSettings().WordWrap)
                buf = WrapText(buf, size.x - 2 * ImGui::GetStyle().FramePadding.x -
                                        ImGui::GetStyle().ScrollbarSize);
        }
        const ImGuiInputTextFlags flags = memo->ReadOnly() ? ImGuiInputTextFlags_ReadOnly : 0;
        // The UI library's text field puts back the text it started with on Escape (the key, or the
        // navigation's cancel it maps to): in an editor of code that throws away work. Escape leaves the
        // editor with the text as it is.
        ImGuiIO &io = ImGui::GetIO();
        const int escape = io.KeyMap[ImGuiKey_Escape];
        const bool leave = ImGui::GetActiveID() == ImGui::GetID("##memo") && ImGui::IsKeyPressed(escape, false);
        const float escapeHeld = io.KeysDownDuration[escape];
        const float cancelHeld = io.NavInputsDownDuration[ImGuiNavInput_Cancel];
        if (leave)
            io.KeysDownDuration[escape] = io.NavInputsDownDuration[ImGuiNavInput_Cancel] = 1.0f;
        const ImGuiID id = ImGui::GetID("##memo");
        FBuffers->TakeBack(id, buf, !FOverlays.empty());
        TakeKeyboard(*memo);
        if (ImGui::InputTextMultiline("##memo", &buf, size, flags | ImGuiInputTextFlags_AllowTabInput))
            FCommands.push_back([memo, text = buf] { memo->UserEdit(text); });
        FBuffers->NoteField(id, buf);
        if (!memo->ReadOnly())
            NoteFocusable(*memo, true, id);
        TookKeyboard(*memo, id);
        if (leave) {
            io.KeysDownDuration[escape] = escapeHeld;
            io.NavInputsDownDuration[ImGuiNavInput_Cancel] = cancelHeld;
            ImGui::ClearActiveID();
        }
        return true;
    }
    if (auto *edit = dynamic_cast<TEdit *>(&control)) {
        std::string &buf = FBuffers->Text[edit];
        if (ImGui::GetActiveID() != ImGui::GetID("##edit"))
            buf = edit->Text();
        ImGui::SetNextItemWidth(size.x);
        const ImGuiInputTextFlags flags = edit->ReadOnly() ? ImGuiInputTextFlags_ReadOnly : 0;
        const ImGuiID id = ImGui::GetID("##edit");
        FBuffers->TakeBack(id, buf, !FOverlays.empty());
        const bool typing = ImGui::GetActiveID() == id;
        TakeKeyboard(*edit);
        const bool changed = ImGui::InputTextWithHint("##edit", edit->TextPrompt().c_str(), &buf, flags);
        // Return applies the field: what was typed with it reaches the edit before the default button's
        // handler reads it (actions run before commands).
        const bool applied = typing && !edit->ReadOnly() && FOverlays.empty() && ReturnPressed();
        if (changed)
            (applied ? FActions : FCommands).push_back([edit, text = buf] { edit->UserEdit(text); });
        FBuffers->NoteField(id, buf);
        if (!edit->ReadOnly())
            NoteFocusable(*edit, true, id);
        TookKeyboard(*edit, id);
        if (applied)
            PressDefaultButton(*edit);
        return true;
    }
    if (auto *combo = dynamic_cast<TComboBox *>(&control)) {
        ImGui::SetNextItemWidth(size.x);
        const std::string preview = combo->Selected();
        if (ImGui::BeginCombo("##combo", preview.c_str())) {
            for (int i = 0; i < combo->Count(); ++i) {
                ImGui::PushID(i);
                if (ImGui::Selectable(combo->Items()[i].c_str(), i == combo->ItemIndex()))
                    FActions.push_back([combo, i] { combo->UserSelect(i); });
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        return true;
    }
    if (auto *list = dynamic_cast<TListBox *>(&control)) {
        if (ImGui::BeginChild("##list", size, true)) {
            for (int i = 0; i < list->Count(); ++i) {
                ImGui::PushID(i);
                if (ImGui::Selectable(list->Items()[i].c_str(), i == list->ItemIndex()))
                    FActions.push_back([list, i] { list->UserSelect(i); });
                ImGui::PopID();
            }
        }
        ImGui::EndChild();
        return true;
    }
    if (auto *box = dynamic_cast<TNumberBox *>(&control)) {
        ImGui::SetNextItemWidth(size.x);
        // The value goes to the box as it is typed: a field left by Tab or by a click elsewhere keeps what
        // was typed into it, as one left with Return does.
        const ImGuiInputTextFlags flags = box->ReadOnly() ? ImGuiInputTextFlags_ReadOnly : 0;
        double v = box->Value();
        const std::string format = box->ValueType() == TNumValueType::Integer
                                       ? std::string("%.0f")
                                       : "%." + std::to_string(box->DecimalDigits()) + "f";
        const ImGuiID id = ImGui::GetID("##number");
        const bool typing = ImGui::GetActiveID() == id;
        TakeKeyboard(*box);
        if (ImGui::InputDouble("##number", &v, 0.0, 0.0, format.c_str(), flags) ||
            ImGui::IsItemDeactivatedAfterEdit())
            FActions.push_back([box, v] { box->UserEdit(v); });
        if (!box->ReadOnly()) {
            NoteFocusable(*box, true, id);
            if (typing && FOverlays.empty() && ReturnPressed())
                PressDefaultButton(*box);
        }
        TookKeyboard(*box, id);
        return true;
    }
    if (auto *check = dynamic_cast<TCheckBox *>(&control)) {
        bool v = check->IsChecked();
        if (ImGui::Checkbox(check->Text().c_str(), &v) ||
            (KeysFor(*check) && ImGui::IsKeyPressed(ImGui::GetIO().KeyMap[ImGuiKey_Space], false)))
            FActions.push_back([check] { check->Click(); });
        NoteFocusable(*check, false);
        return true;
    }
    if (auto *button = dynamic_cast<TButton *>(&control)) {
        const std::string label = button->Text().empty() ? std::string("...") : button->Text();
        if (ImGui::Button(label.c_str(), size) ||
            (KeysFor(*button) &&
             (ImGui::IsKeyPressed(ImGui::GetIO().KeyMap[ImGuiKey_Space], false) || ReturnPressed())))
            FActions.push_back([button] { button->Click(); });
        NoteFocusable(*button, false);
        return true;
    }
    if (auto *tree = dynamic_cast<TTreeView *>(&control)) {
        if (ImGui::BeginChild("##tree", size, true)) {
            std::function<void(const TFmxObject &)> rows = [&](const TFmxObject &parent) {
                for (TFmxObject *child : parent.Children()) {
                    auto *item = dynamic_cast<TTreeViewItem *>(child);
                    if (!item)
                        continue;
                    ImGuiTreeNodeFlags flags =
                        ImGuiTreeNodeFlags_OpenOnArrow | ImGuiTreeNodeFlags_SpanAvailWidth;
                    if (item->Count() == 0)
                        flags |= ImGuiTreeNodeFlags_Leaf;
                    if (item->IsSelected())
                        flags |= ImGuiTreeNodeFlags_Selected;
                    ImGui::SetNextItemOpen(item->IsExpanded(), ImGuiCond_Always);
                    const bool open = ImGui::TreeNodeEx(item, flags, "%s", item->Text().c_str());
                    if (open != item->IsExpanded() && item->Count() > 0)
                        FActions.push_back([item, open] { item->SetIsExpanded(open); });
                    if (ImGui::IsItemHovered() && FWidgetDoubleClick)
                        FActions.push_back([tree, item] {
                            tree->SetSelected(item);
                            tree->DblClick();
                        });
                    else if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
                        FActions.push_back([tree, item] { tree->SetSelected(item); });
                    if (open) {
                        rows(*item);
                        ImGui::TreePop();
                    }
                }
            };
            rows(*tree);
        }
        ImGui::EndChild();
        return true;
    }
    if (auto *tabs = dynamic_cast<TTabControl *>(&control)) {
        const TTabItem *&last = FBuffers->LastTab[tabs];
        const bool forced = last != tabs->ActiveTab();
        last = tabs->ActiveTab();
        if (ImGui::BeginChild("##tabstrip", ImVec2(size.x, tabs->TabHeight()), false,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
            if (ImGui::BeginTabBar("##tabs")) {
                for (int i = 0; i < tabs->TabCount(); ++i) {
                    TTabItem *tab = tabs->Tabs(i);
                    if (!tab->Visible())
                        continue;
                    ImGui::PushID(tab);
                    ImGui::BeginDisabled(!tab->Enabled());
                    const ImGuiTabItemFlags flags =
                        forced && tab == tabs->ActiveTab() ? ImGuiTabItemFlags_SetSelected : 0;
                    if (ImGui::BeginTabItem(tab->Text().c_str(), nullptr, flags)) {
                        ImGui::EndTabItem();
                        // Which page shows is the window's own: it comes forward after this frame
                        // whatever the model is doing, unless the tab control runs a handler then.
                        if (!forced && tab != tabs->ActiveTab())
                            (tabs->OnChange ? FActions : FCommands).push_back([tabs, tab] {
                                tabs->UserSelect(tab);
                            });
                    }
                    ImGui::EndDisabled();
                    ImGui::PopID();
                }
                ImGui::EndTabBar();
            }
        }
        ImGui::EndChild();
        return true;
    }
    return false;
}

void TImGuiHost::ReplayCanvas(float ox, float oy) {
    ImDrawList *dl = ImGui::GetWindowDrawList();
    for (const TCanvasCommand &c : FCanvas.Commands()) {
        const ImVec2 a(ox + c.Rect.Left, oy + c.Rect.Top);
        const ImVec2 b(ox + c.Rect.Right, oy + c.Rect.Bottom);
        switch (c.Kind) {
        case TCanvasCommandKind::Clear:
            break;
        case TCanvasCommandKind::FillRect:
            if (c.Gradient && c.Color != c.Color2) {
                // ImGui's gradient rectangles have square corners: the rounding is left out then.
                const ImU32 top = ToImColor(c.Color, c.Opacity), bottom = ToImColor(c.Color2, c.Opacity);
                dl->AddRectFilledMultiColor(a, b, top, top, bottom, bottom);
            } else {
                dl->AddRectFilled(a, b, ToImColor(c.Color, c.Opacity), std::min(c.RadiusX, c.RadiusY));
            }
            break;
        case TCanvasCommandKind::DrawRect:
            dl->AddRect(a, b, ToImColor(c.Color, c.Opacity), std::min(c.RadiusX, c.RadiusY), 0, c.Thickness);
            break;
        // The shapes ask for circles; an ellipse is drawn as the circle inside it.
        case TCanvasCommandKind::FillEllipse:
            dl->AddCircleFilled(ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2), std::min(b.x - a.x, b.y - a.y) / 2,
                                ToImColor(c.Color, c.Opacity));
            break;
        case TCanvasCommandKind::DrawEllipse:
            dl->AddCircle(ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2), std::min(b.x - a.x, b.y - a.y) / 2,
                          ToImColor(c.Color, c.Opacity), 0, c.Thickness);
            break;
        case TCanvasCommandKind::FillPath:
        case TCanvasCommandKind::DrawPath: {
            // Each figure as a polyline: ImGui fills convex shapes only, which a path's figures need not be.
            for (const auto &figure : c.Path.Flatten()) {
                for (const TPointF &p : figure)
                    dl->PathLineTo(ImVec2(ox + p.X, oy + p.Y));
                if (c.Kind == TCanvasCommandKind::FillPath)
                    dl->PathFillConvex(ToImColor(c.Color, c.Opacity));
                else
                    dl->PathStroke(ToImColor(c.Color, c.Opacity), 0, c.Thickness);
            }
            break;
        }
        case TCanvasCommandKind::DrawLine:
            dl->AddLine(a, b, ToImColor(c.Color, c.Opacity), c.Thickness);
            break;
        case TCanvasCommandKind::FillText: {
            const ImVec2 ts = ImGui::CalcTextSize(c.Text.c_str());
            auto place = [](TTextAlign align, float lo, float hi, float extent) {
                return align == TTextAlign::Leading    ? lo
                       : align == TTextAlign::Trailing ? hi - extent
                                                       : (lo + hi - extent) / 2;
            };
            const ImVec2 p(place(c.HorzAlign, a.x, b.x, ts.x), place(c.VertAlign, a.y, b.y, ts.y));
            dl->PushClipRect(a, b, true);
            dl->AddText(p, ToImColor(c.Color, c.Opacity), c.Text.c_str());
            dl->PopClipRect();
            break;
        }
        case TCanvasCommandKind::DrawBitmap: {
            if (!c.Bitmap)
                break;
            const ImTextureID tex = FTextures->Get(*c.Bitmap);
            if (!tex)
                break;
            const auto bw = static_cast<float>(c.Bitmap->Width());
            const auto bh = static_cast<float>(c.Bitmap->Height());
            dl->AddImage(tex, a, b, ImVec2(c.SrcRect.Left / bw, c.SrcRect.Top / bh),
                         ImVec2(c.SrcRect.Right / bw, c.SrcRect.Bottom / bh),
                         ToImColor(0xFFFFFFFF, c.Opacity));
            break;
        }
        }
    }
}

void TImGuiHost::DrawOverlay(size_t index) {
    if (index >= FOverlays.size())
        return;
    TOverlay &overlay = *FOverlays[index];
    if (overlay.Done)
        return;
    if (!overlay.Opened) {
        ImGui::OpenPopup(overlay.Id.c_str());
        overlay.Opened = true;
    }
    const ImVec2 center = ImGui::GetMainViewport()->GetCenter();
    ImGui::SetNextWindowPos(center, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal(overlay.Id.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        // Its first frame only measures it; it is on screen from the frame after.
        if (!ImGui::GetCurrentWindow()->Hidden)
            overlay.Drawn = true;
        // The light style draws white fields on the white dialog: a border shows where they are.
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
        const bool open = overlay.Draw();
        ImGui::PopStyleVar();
        if (!open) {
            overlay.Done = true;
            ImGui::CloseCurrentPopup();
        } else {
            // A dialog shown from a dialog nests inside it, so ImGui keeps both open.
            DrawOverlay(index + 1);
        }
        ImGui::EndPopup();
    } else {
        overlay.Done = true;
    }
}

void TImGuiHost::RunModal(const std::string &title, std::function<bool()> draw) {
    // A dialog before the first form is shown (a failure while the main window is built) still needs a
    // window on screen to be seen and answered.
    if (!glfwGetWindowAttrib(FWindow, GLFW_VISIBLE))
        glfwShowWindow(FWindow);
    auto owned = std::make_unique<TOverlay>();
    TOverlay *overlay = owned.get();
    overlay->Id = title + "###dialog" + std::to_string(++FOverlayCounter);
    overlay->Draw = std::move(draw);
    FOverlays.push_back(std::move(owned));
    ImGui::SetCurrentContext(static_cast<ImGuiContext *>(FImGuiContext));
    FBuffers->NoteKeyboard(overlay);
    Invalidate();
    const auto pop = sys::ScopeExit([this, overlay] {
        std::erase_if(FOverlays, [overlay](const auto &o) { return o.get() == overlay; });
        FBuffers->DialogClosed(overlay, FOverlays.empty());
        Invalidate();
    });
    while (!overlay->Done) {
        if (glfwWindowShouldClose(FWindow))
            break;
        if (Application && Application->Host() == this) {
            if (Application->Terminated())
                break;
            Application->HandleMessage();
        } else {
            ProcessEvents(0.05);
            Present();
        }
    }
}

} // namespace fmx::imgui
