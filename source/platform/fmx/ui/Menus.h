// Menus: a main menu of nested items with texts, shortcuts ("Ctrl+N", "F10", parsed and matched against
// key presses) and click handlers, and the conversion between shortcut codes and their texts.
#pragma once

#include "platform/fmx/core/FmxObject.h"
#include "platform/fmx/math/UITypes.h"

#include <string>
#include <string_view>

namespace fmx {

// A key code with modifier bits.
using TShortCut = uint16_t;
inline constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000;

TShortCut ShortCut(TVirtualKey key, TShiftState shift);
// "Ctrl+Shift+S", "F10", "Alt+Del"...; modifiers and key names ignore letter case. An unknown key or
// modifier gives 0, the empty shortcut.
TShortCut TextToShortCut(std::string_view text);
// The text form; "" for 0.
std::string ShortCutToText(TShortCut shortCut);

class TMenuItem : public TFmxObject {
    VELMORA_CLASS(TMenuItem, TFmxObject, "fmx")

    explicit TMenuItem(TComponent *owner) : TFmxObject(owner) {}

    const std::string &Text() const noexcept { return FText; }
    void SetText(const std::string &value) { FText = value; }
    TShortCut ShortCut() const noexcept { return FShortCut; }
    void SetShortCut(TShortCut value) noexcept { FShortCut = value; }
    // "" when there is none.
    std::string ShortCutText() const { return ShortCutToText(FShortCut); }
    bool Enabled() const noexcept { return FEnabled; }
    void SetEnabled(bool value) noexcept { FEnabled = value; }
    bool Visible() const noexcept { return FVisible; }
    void SetVisible(bool value) noexcept { FVisible = value; }
    bool IsChecked() const noexcept { return FIsChecked; }
    void SetIsChecked(bool value) noexcept { FIsChecked = value; }
    // Kept with the item, so form code that sets it reads it back; it changes nothing in the model.
    bool Locked() const noexcept { return FLocked; }
    void SetLocked(bool value) noexcept { FLocked = value; }

    int ItemsCount() const;
    TMenuItem *Items(int index) const;
    // Enabled and visible here and in every parent item.
    bool Usable() const;
    // Runs OnClick when usable.
    virtual void Click();

    TNotifyEvent OnClick;

    static void PublishProperties(TPropertyPublisher<TMenuItem> &p);

private:
    std::string FText;
    TShortCut FShortCut = 0;
    bool FEnabled = true;
    bool FVisible = true;
    bool FIsChecked = false;
    bool FLocked = false;
};

class TMainMenu : public TFmxObject {
    VELMORA_CLASS(TMainMenu, TFmxObject, "fmx")

    explicit TMainMenu(TComponent *owner) : TFmxObject(owner) {}

    int ItemsCount() const;
    TMenuItem *Items(int index) const;
    // The usable item, at any depth, with this shortcut; none for 0.
    TMenuItem *FindShortCut(TShortCut shortCut) const;
    // Clicks the item whose shortcut matches the key press; true when there was one.
    bool IsShortCut(TVirtualKey key, TShiftState shift);
};

} // namespace fmx
