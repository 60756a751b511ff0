// What the window system itself says of each input event of a window: where the pointer was at a button or
// wheel event, and the display's clock when the hand made it (buttons, wheel turns and keys). The window
// library's callbacks give neither; asked in a callback, the window system answers where the pointer is now
// and the loop knows only when it read the event, which on a busy loop is long after. A mark put in the
// display's stream of requests tells the display's clock when the requests before it were done (a picture
// put on screen).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

struct GLFWwindow;

namespace fmx::imgui {

struct TPointerStamp {
    enum TKind { Press, Release, Wheel, Key } Kind = Press;
    // The window library's number of the button (left 0, right 1, middle 2, ...); none for a wheel turn;
    // the display's code of the key (the window library's scan code) for a key's press.
    int Button = 0;
    // In the window's own pixels.
    double X = 0, Y = 0;
    // The display's clock in milliseconds; it wraps around after about 49 days. An event another program
    // sent carries what that program put there: no time of the hand's.
    uint32_t Time = 0;
    bool Timed = true;
};

// Notes the stamps of one window's button, wheel and key press events as the display reads them, in order;
// each of the window library's button, wheel and key callbacks then takes the stamp of the event it reports.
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

    // The stamp of the key press (or the desktop's repeat of one) a key callback reports now, by the key's
    // scan code; the stamps of presses before it were never reported. None where the display gave none.
    std::optional<TPointerStamp> TakeKey(int scanCode);

    // Puts a mark after the requests sent to the display so far (the next picture put on screen among
    // them); its number, 0 where the window system does not say. Sent with the next requests that go out.
    uint64_t Mark();
    // The display's clock when it came to mark `number`, once the event that says so has been read.
    std::optional<uint32_t> MarkTime(uint64_t number) const;

    // Milliseconds from `earlier` to `later` on the display's clock, across its wrap.
    static uint32_t Since(uint32_t earlier, uint32_t later) { return later - earlier; }
    // Whether `time` comes before `than` on the display's clock, across its wrap.
    static bool Before(uint32_t time, uint32_t than) { return static_cast<int32_t>(time - than) < 0; }

private:
    friend struct TPointerStampsHook;
    void NoteLocked(const TPointerStamp &stamp);
    void NoteMarkLocked(uint32_t time);
    unsigned long FWindow = 0;
    void *FDisplay = nullptr;
    // The display's name of the marks' property.
    unsigned long FMarkAtom = 0;
    std::deque<TPointerStamp> FStamps, FKeys;
    // Marks put so far, and the times of the last ones the display came to (the newest last).
    uint64_t FMarksPut = 0, FMarksSeen = 0;
    std::deque<uint32_t> FMarkTimes;
};

} // namespace fmx::imgui
