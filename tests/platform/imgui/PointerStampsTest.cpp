// The stamps the display gives each button and wheel event, handed to the window library's callbacks in
// the order it reports them: a made-up release takes none, stamps of events it never reported are passed
// over, and the display's clock is read across its wrap.
#include "platform/ui/imgui/PointerStamps.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using fmx::imgui::TPointerStamp;
using fmx::imgui::TPointerStamps;

TPointerStamp Stamp(TPointerStamp::TKind kind, int button, uint32_t time) {
    TPointerStamp s;
    s.Kind = kind;
    s.Button = button;
    s.X = time % 100;
    s.Y = 7;
    s.Time = time;
    return s;
}

constexpr auto P = TPointerStamp::Press, R = TPointerStamp::Release, W = TPointerStamp::Wheel;

struct TCallback {
    TPointerStamp::TKind Kind;
    int Button;
    // The time of the stamp it should take, or none.
    std::optional<uint32_t> Time;
};

struct TCase {
    std::string Name;
    std::vector<TPointerStamp> Read;
    std::vector<TCallback> Reported;
};

TEST(PointerStamps, EachCallbackTakesTheStampOfItsOwnEvent) {
    const std::vector<TCase> cases = {
        {"a click and a wheel turn in order",
         {Stamp(P, 0, 10), Stamp(R, 0, 20), Stamp(W, 0, 30)},
         {{P, 0, 10}, {R, 0, 20}, {W, 0, 30}}},
        {"a release made up when the window lost the keyboard, before its button's press was read",
         {Stamp(P, 1, 10)},
         {{R, 0, std::nullopt}, {P, 1, 10}}},
        {"a made-up release leaves the stamp of the real one to the real one",
         {Stamp(R, 0, 15), Stamp(P, 0, 40)},
         {{R, 1, std::nullopt}, {R, 0, 15}, {P, 0, 40}}},
        {"stamps of events never reported before a press are passed over",
         {Stamp(R, 2, 5), Stamp(W, 0, 6), Stamp(P, 0, 50), Stamp(R, 0, 60)},
         {{P, 0, 50}, {R, 0, 60}}},
        {"a press with no stamp at all starts the stamps again with the next event read",
         {Stamp(R, 0, 5), Stamp(R, 1, 6)},
         {{P, 2, std::nullopt}, {R, 0, std::nullopt}}},
        {"presses of other buttons are not taken for one another",
         {Stamp(P, 1, 10), Stamp(P, 0, 20)},
         {{P, 1, 10}, {P, 0, 20}}},
    };
    for (const TCase &c : cases) {
        TPointerStamps stamps;
        for (const TPointerStamp &s : c.Read)
            stamps.Note(s);
        for (size_t i = 0; i < c.Reported.size(); ++i) {
            const TCallback &cb = c.Reported[i];
            const auto taken = stamps.Take(cb.Kind, cb.Button);
            ASSERT_EQ(taken.has_value(), cb.Time.has_value()) << c.Name << ", callback " << i;
            if (taken) {
                EXPECT_EQ(taken->Time, *cb.Time) << c.Name << ", callback " << i;
                EXPECT_EQ(taken->X, *cb.Time % 100) << c.Name << ", callback " << i;
            }
        }
    }
}

TEST(PointerStamps, TheDisplaysClockIsReadAcrossItsWrap) {
    EXPECT_EQ(TPointerStamps::Since(100, 350), 250u);
    EXPECT_EQ(TPointerStamps::Since(0xFFFFFF00u, 0x00000064u), 356u);
    // A later press read before an earlier one is far in the future: no double click.
    EXPECT_GT(TPointerStamps::Since(350, 100), 400u);
}

} // namespace
