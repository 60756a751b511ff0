// Plain types shared by the UI controls: shift state, mouse buttons, virtual key codes, alignment kinds,
// margins and padding, modal results and the event signatures the controls expose.
#pragma once

#include "platform/fmx/math/EnumSet.h"
#include "platform/fmx/math/Types.h"

#include <cstdint>
#include <functional>

namespace fmx {

class TPersistent;
class TCanvas;

enum TShiftStateFlag { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble, ssCommand };
using TShiftState = TEnumSet<TShiftStateFlag>;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// Virtual key codes of the platform. Letters and digits are their upper-case ASCII codes.
using TVirtualKey = uint16_t;
inline constexpr TVirtualKey vkBack = 8, vkTab = 9, vkReturn = 13, vkEscape = 27, vkSpace = 32, vkPrior = 33,
                             vkNext = 34, vkEnd = 35, vkHome = 36, vkLeft = 37, vkUp = 38, vkRight = 39,
                             vkDown = 40, vkInsert = 45, vkDelete = 46, vkF1 = 112, vkF12 = 123;
constexpr TVirtualKey vkF(int n) {
    return static_cast<TVirtualKey>(vkF1 + n - 1);
}

// Where a control goes when its parent lays out its children.
enum class TAlignLayout {
    None,
    Top,
    Left,
    Right,
    Bottom,
    MostTop,
    MostBottom,
    MostLeft,
    MostRight,
    Client,
    Contents,
    Center,
    VertCenter,
    HorzCenter,
    Horizontal,
    Vertical
};

// Four distances, one per side: the space kept around a control (Margins) or inside it (Padding).
struct TBounds {
    float Left = 0.0f;
    float Top = 0.0f;
    float Right = 0.0f;
    float Bottom = 0.0f;

    constexpr TBounds() = default;
    constexpr TBounds(float left, float top, float right, float bottom)
        : Left(left), Top(top), Right(right), Bottom(bottom) {}
    constexpr TRectF Apply(const TRectF &r) const {
        return {r.Left + Left, r.Top + Top, r.Right - Right, r.Bottom - Bottom};
    }
    friend constexpr bool operator==(const TBounds &a, const TBounds &b) = default;
};

// The answer of a modal form or a message dialog.
using TModalResult = int;
inline constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
                              mrYes = 6, mrNo = 7, mrClose = 8;

enum class TTextAlign { Center, Leading, Trailing };

using TNotifyEvent = std::function<void(TPersistent *sender)>;
using TMouseEvent =
    std::function<void(TPersistent *sender, TMouseButton button, TShiftState shift, float x, float y)>;
using TMouseMoveEvent = std::function<void(TPersistent *sender, TShiftState shift, float x, float y)>;
using TMouseWheelEvent =
    std::function<void(TPersistent *sender, TShiftState shift, int wheelDelta, bool &handled)>;
using TKeyEvent =
    std::function<void(TPersistent *sender, TVirtualKey &key, char32_t &keyChar, TShiftState shift)>;
using TOnPaintEvent = std::function<void(TPersistent *sender, TCanvas &canvas, const TRectF &rect)>;

} // namespace fmx
