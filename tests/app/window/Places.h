// Where the designer's controls are on screen: the window sits at the top left of the display and its
// client area starts below the main menu bar; the controls are where the window's layout puts them, read
// from the same window built in the test's own process.
#pragma once

#include "platform/fmx/ui/Controls.h"

#include <string>

inline constexpr int kMenu = 19;

struct TRect {
    int Left, Top, Right, Bottom;
    int X() const { return (Left + Right) / 2; }
    int Y() const { return (Top + Bottom) / 2; }
};

inline TRect OnScreen(const fmx::TControl &control) {
    const fmx::TRectF r = control.AbsoluteRect();
    return {static_cast<int>(r.Left), static_cast<int>(r.Top) + kMenu, static_cast<int>(r.Right),
            static_cast<int>(r.Bottom) + kMenu};
}

// The caption label of an editor row: in the row's left margin.
inline TRect CaptionOf(const fmx::TControl &row) {
    const TRect r = OnScreen(row);
    return {r.Left - 92, r.Top, r.Left, r.Bottom};
}

// A rectangle as ImageMagick's geometry, WxH+X+Y.
inline std::string Area(const TRect &r) {
    return std::to_string(r.Right - r.Left) + "x" + std::to_string(r.Bottom - r.Top) + "+" +
           std::to_string(r.Left) + "+" + std::to_string(r.Top);
}
