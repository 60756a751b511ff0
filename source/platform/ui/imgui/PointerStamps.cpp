#include "platform/ui/imgui/PointerStamps.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <vector>

// The display's internals: the converter of wire events. Last, as it defines min and max as macros.
#include <X11/Xatom.h>
#include <X11/Xlibint.h>
#undef min
#undef max

// The window library's own accessors of its X11 display and window (its native header also pulls in
// extension headers this needs none of). Outside X11 they answer nothing.
extern "C" {
Display *glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow *window);
}

namespace fmx::imgui {

namespace {

using TConverter = Bool (*)(Display *, XEvent *, xEvent *);
constexpr int kEvents[4] = {ButtonPress, ButtonRelease, KeyPress, PropertyNotify};
constexpr size_t kKinds = sizeof kEvents / sizeof kEvents[0];

size_t KindIndex(int type) {
    for (size_t i = 0; i < kKinds; ++i)
        if (kEvents[i] == type)
            return i;
    return 0;
}

// The property whose changes mark places in the display's stream of requests.
constexpr const char *kMarkProperty = "_VELMORA_INPUT_MARK";

} // namespace

// The display converts each event as it reads it from the connection, in the order the server sent them:
// the converters of button and key presses and property changes are wrapped once per display, and note
// each such event of a watched window.
struct TPointerStampsHook {
    static std::mutex Lock;
    // What converted button events on each display before the wrapper.
    static std::map<Display *, std::array<TConverter, kKinds>> Previous;
    static std::vector<TPointerStamps *> Watchers;

    static Bool Convert(Display *display, XEvent *event, xEvent *wire) {
        // A converter put over this one that calls it again (and this one it) would never end.
        static thread_local int depth = 0;
        if (depth > 0)
            return _XWireToEvent(display, event, wire);
        TConverter previous = _XWireToEvent;
        {
            std::lock_guard lock(Lock);
            const auto it = Previous.find(display);
            if (it != Previous.end())
                previous = it->second[KindIndex(wire->u.u.type & 0x7f)];
        }
        ++depth;
        const Bool converted = previous(display, event, wire);
        --depth;
        if (!converted)
            return converted;
        if (event->type == PropertyNotify) {
            const XPropertyEvent &p = event->xproperty;
            std::lock_guard lock(Lock);
            for (TPointerStamps *watcher : Watchers)
                if (watcher->FDisplay == display && watcher->FWindow == p.window &&
                    watcher->FMarkAtom == p.atom)
                    watcher->NoteMarkLocked(static_cast<uint32_t>(p.time));
            return converted;
        }
        if (event->type == KeyPress) {
            const XKeyEvent &k = event->xkey;
            TPointerStamp stamp;
            stamp.Kind = TPointerStamp::Key;
            stamp.Button = static_cast<int>(k.keycode);
            stamp.Time = static_cast<uint32_t>(k.time);
            stamp.Timed = !k.send_event && k.time != CurrentTime;
            std::lock_guard lock(Lock);
            for (TPointerStamps *watcher : Watchers)
                if (watcher->FDisplay == display && watcher->FWindow == k.window)
                    watcher->NoteLocked(stamp);
            return converted;
        }
        if (event->type != ButtonPress && event->type != ButtonRelease)
            return converted;
        const XButtonEvent &b = event->xbutton;
        TPointerStamp stamp;
        stamp.X = b.x;
        stamp.Y = b.y;
        stamp.Time = static_cast<uint32_t>(b.time);
        stamp.Timed = !b.send_event && b.time != CurrentTime;
        // The window library's numbering: buttons 4 to 7 are the wheel's turns (reported when pressed
        // only), buttons after them follow the first three.
        if (b.button >= 4 && b.button <= 7) {
            if (event->type != ButtonPress)
                return converted;
            stamp.Kind = TPointerStamp::Wheel;
        } else {
            stamp.Kind = event->type == ButtonPress ? TPointerStamp::Press : TPointerStamp::Release;
            stamp.Button = b.button == Button1   ? 0
                           : b.button == Button2 ? 2
                           : b.button == Button3 ? 1
                                                 : static_cast<int>(b.button) - Button1 - 4;
            // The last button the window library reports.
            if (stamp.Button > 7)
                return converted;
        }
        std::lock_guard lock(Lock);
        for (TPointerStamps *watcher : Watchers)
            if (watcher->FDisplay == display && watcher->FWindow == b.window)
                watcher->NoteLocked(stamp);
        return converted;
    }

    // Puts the wrapper on `display` unless it is there already.
    static void Install(Display *display) {
        std::array<TConverter, kKinds> previous{};
        for (size_t i = 0; i < kKinds; ++i)
            previous[i] = XESetWireToEvent(display, kEvents[i], &Convert);
        if (previous[0] == &Convert)
            return;
        std::lock_guard lock(Lock);
        Previous[display] = previous;
    }

    // Takes the wrapper off `display` where it is still the display's converter; where another was put
    // over it, it stays and goes on handing events to the one it had.
    static void Remove(Display *display) {
        std::array<TConverter, kKinds> previous{};
        {
            std::lock_guard lock(Lock);
            const auto it = Previous.find(display);
            if (it == Previous.end())
                return;
            previous = it->second;
        }
        bool removed = true;
        for (size_t i = 0; i < kKinds; ++i) {
            const TConverter current = XESetWireToEvent(display, kEvents[i], previous[i]);
            if (current != &Convert) {
                XESetWireToEvent(display, kEvents[i], current);
                removed = false;
            }
        }
        if (removed) {
            std::lock_guard lock(Lock);
            Previous.erase(display);
        }
    }
};

std::mutex TPointerStampsHook::Lock;
std::map<Display *, std::array<TConverter, kKinds>> TPointerStampsHook::Previous;
std::vector<TPointerStamps *> TPointerStampsHook::Watchers;

TPointerStamps::~TPointerStamps() {
    Stop();
}

bool TPointerStamps::Watch(GLFWwindow *window) {
    Stop();
    Display *display = glfwGetX11Display();
    const Window x11 = display && window ? glfwGetX11Window(window) : 0;
    if (!display || !x11)
        return false;
    TPointerStampsHook::Install(display);
    const Atom mark = XInternAtom(display, kMarkProperty, False);
    std::lock_guard lock(TPointerStampsHook::Lock);
    FDisplay = display;
    FWindow = x11;
    FMarkAtom = mark;
    TPointerStampsHook::Watchers.push_back(this);
    return true;
}

void TPointerStamps::Stop() {
    if (!FWindow)
        return;
    auto *display = static_cast<Display *>(FDisplay);
    bool last = true;
    {
        std::lock_guard lock(TPointerStampsHook::Lock);
        std::erase(TPointerStampsHook::Watchers, this);
        for (const TPointerStamps *other : TPointerStampsHook::Watchers)
            if (other->FDisplay == FDisplay)
                last = false;
        FWindow = 0;
        FDisplay = nullptr;
        FMarkAtom = 0;
        FStamps.clear();
        FKeys.clear();
        FMarkTimes.clear();
        FMarksPut = FMarksSeen = 0;
    }
    // Once the window library has closed the display, what was on it is gone with it.
    if (last && glfwGetX11Display() == display)
        TPointerStampsHook::Remove(display);
}

void TPointerStamps::Note(const TPointerStamp &stamp) {
    std::lock_guard lock(TPointerStampsHook::Lock);
    NoteLocked(stamp);
}

void TPointerStamps::NoteLocked(const TPointerStamp &stamp) {
    // A loop that never reads its stamps keeps only the newest.
    constexpr size_t kKept = 4096;
    auto &stamps = stamp.Kind == TPointerStamp::Key ? FKeys : FStamps;
    if (stamps.size() >= kKept)
        stamps.pop_front();
    stamps.push_back(stamp);
}

void TPointerStamps::NoteMarkLocked(uint32_t time) {
    // Only the newest marks are asked for.
    constexpr size_t kKept = 64;
    if (FMarkTimes.size() >= kKept)
        FMarkTimes.pop_front();
    FMarkTimes.push_back(time);
    ++FMarksSeen;
}

namespace {

// The first stamp that matches, with those before it (of events never reported) dropped; none, and the stamps
// dropped as out of step, where none matches.
template <class TMatch> std::optional<TPointerStamp> TakeFirst(std::deque<TPointerStamp> &stamps, TMatch matches) {
    const auto it = std::find_if(stamps.begin(), stamps.end(), matches);
    if (it == stamps.end()) {
        stamps.clear();
        return std::nullopt;
    }
    const TPointerStamp stamp = *it;
    stamps.erase(stamps.begin(), it + 1);
    return stamp;
}

} // namespace

std::optional<TPointerStamp> TPointerStamps::TakeKey(int scanCode) {
    std::lock_guard lock(TPointerStampsHook::Lock);
    return TakeFirst(FKeys, [&](const TPointerStamp &s) { return s.Button == scanCode; });
}

uint64_t TPointerStamps::Mark() {
    // The marks are put and read on the window's own thread; the lock guards the stamps only, and is not held
    // across a call to the display (which may read events, and so convert them).
    if (!FWindow || !FMarkAtom)
        return 0;
    // An empty append changes nothing but tells every client that watches the window's properties, with the
    // display's clock when the display came to it.
    static const unsigned char kNothing = 0;
    XChangeProperty(static_cast<Display *>(FDisplay), FWindow, FMarkAtom, XA_INTEGER, 8, PropModeAppend,
                    &kNothing, 0);
    std::lock_guard lock(TPointerStampsHook::Lock);
    return ++FMarksPut;
}

std::optional<uint32_t> TPointerStamps::MarkTime(uint64_t number) const {
    std::lock_guard lock(TPointerStampsHook::Lock);
    if (number == 0 || number > FMarksSeen || FMarksSeen - number >= FMarkTimes.size())
        return std::nullopt;
    return FMarkTimes[FMarkTimes.size() - 1 - (FMarksSeen - number)];
}

std::optional<TPointerStamp> TPointerStamps::Take(TPointerStamp::TKind kind, int button) {
    std::lock_guard lock(TPointerStampsHook::Lock);
    const auto matches = [&](const TPointerStamp &s) {
        return s.Kind == kind && (kind == TPointerStamp::Wheel || s.Button == button);
    };
    // The window library makes up releases only (of the buttons held when the window loses the keyboard):
    // such a release takes no stamp. A press or a wheel turn always has one, and stamps before it belong to
    // events the window library did not report; where it has none, the stamps are out of step and start
    // again with the next event read.
    if (kind == TPointerStamp::Release) {
        if (FStamps.empty() || !matches(FStamps.front()))
            return std::nullopt;
        const TPointerStamp stamp = FStamps.front();
        FStamps.pop_front();
        return stamp;
    }
    return TakeFirst(FStamps, matches);
}

} // namespace fmx::imgui
