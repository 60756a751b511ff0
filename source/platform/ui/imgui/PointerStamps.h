// What the window system itself says of each pointer button and wheel event of a window: where the pointer
// was and the display's clock when the hand made it. The window library's callbacks give neither; asked in a
// callback, the window system answers where the pointer is now and the loop knows only when it read the
// event, which on a busy loop is long after.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

struct GLFWwindow;

namespace fmx::imgui {

struct TPointerStamp {
    enum TKind { Press, Release, Wheel } Kind = Press;
    // The window library's number of the button (left 0, right 1, middle 2, ...); none for a wheel turn.
    int Button = 0;
    // In the window's own pixels.
    double X = 0, Y = 0;
    // The display's clock in milliseconds; it wraps around after about 49 days. An event another program
    // sent carries what that program put there: no time of the hand's.
    uint32_t Time = 0;
    bool Timed = true;
};

// Notes the stamps of one window's button and wheel events as the display reads them, in order; each of the
// window library's button and wheel callbacks then takes the stamp of the event it reports.
class TPointerStamps {
public:
    TPointerStamps() = default;
    TPointerStamps(const TPointerStamps &) = delete;
    TPointerStamps &operator=(const TPointerStamps &) = delete;
    ~TPointerStamps();

    // Starts noting the events of `window`; false (and nothing noted) where the window system does not say.
    bool Watch(GLFWwindow *window);
    void Stop();

    // Notes the stamp of the window's next event, in the order the display read them.
    void Note(const TPointerStamp &stamp);

    // The stamp of the event a callback reports now: a press or release of `button`, or a wheel turn. None
    // for an event the window library made up (a release when the window lost the keyboard): the stamps
    // stay for the events they belong to, unless the stamp of a press or wheel turn is not there at all
    // (an event read that the window library did not report): then those before it are dropped.
    std::optional<TPointerStamp> Take(TPointerStamp::TKind kind, int button);

    // Milliseconds from `earlier` to `later` on the display's clock, across its wrap.
    static uint32_t Since(uint32_t earlier, uint32_t later) { return later - earlier; }

private:
    friend struct TPointerStampsHook;
    void NoteLocked(const TPointerStamp &stamp);
    unsigned long FWindow = 0;
    void *FDisplay = nullptr;
    std::deque<TPointerStamp> FStamps;
};

} // namespace fmx::imgui
