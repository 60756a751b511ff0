/*
 * Turns shortcut texts and key presses into one 16-bit code, with the key in the low bits and the
 * modifiers in the high ones, so that matching is a plain comparison. IsShortCut packs the key
 * press with ShortCut, FindShortCut walks the item tree for that code, and Click runs the handler
 * of the item found. The tree is made of the parent and child links of TFmxObject. Zero stands for
 * no shortcut throughout.
 */
#include "platform/fmx/ui/Menus.h"

#include "platform/fmx/core/ChildList.h"

#include "platform/sys/Exceptions.h"

#include <array>
#include <cctype>
#include <utility>

namespace fmx {

namespace {

// Keys with a name of their own; letters, digits and F1..F12 are built from their codes.
constexpr std::array<std::pair<TVirtualKey, const char *>, 16> kKeyNames{{
    {vkBack, "BkSp"},
    {vkTab, "Tab"},
    {vkReturn, "Enter"},
    {vkEscape, "Esc"},
    {vkSpace, "Space"},
    {vkPrior, "PgUp"},
    {vkNext, "PgDn"},
    {vkEnd, "End"},
    {vkHome, "Home"},
    {vkLeft, "Left"},
    {vkUp, "Up"},
    {vkRight, "Right"},
    {vkDown, "Down"},
    {vkInsert, "Ins"},
    {vkDelete, "Del"},
    {vkReturn, "Return"},
}};

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // The casts matter: toupper is undefined for negative char values, which bytes above 127 can
    // be.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// 0 for a name that is no key.
TVirtualKey KeyFromName(std::string_view name) {
    if (name.size() == 1) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        // The codes of these keys equal their ASCII characters, so the upper-case character is the
        // key.
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return static_cast<TVirtualKey>(c);
        return 0;
    }
    // A lone "F" was taken as a letter above. "F12" counts 1, then 12; "F13" fails inside the
    // loop, which also keeps a long digit string from overflowing n.
    if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
        int n = 0;
        for (char c : name.substr(1)) {
            if (c < '0' || c > '9')
                return 0;
            n = n * 10 + (c - '0');
            if (n > 12)
                return 0;
        }
        return n >= 1 ? vkF(n) : 0;
    }
    for (const auto &[key, text] : kKeyNames)
        if (EqualNoCase(name, text))
            return key;
    return 0;
}

std::string KeyName(TVirtualKey key) {
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
        return std::string(1, static_cast<char>(key));
    if (key >= vkF1 && key <= vkF12)
        return "F" + std::to_string(key - vkF1 + 1);
    // vkReturn is listed twice: both names can be read, but the first match makes "Enter" the one
    // written.
    for (const auto &[k, text] : kKeyNames)
        if (k == key)
            return text;
    return {};
}

} // namespace

TShortCut ShortCut(TVirtualKey key, TShiftState shift) {
    // The mask keeps the key clear of the modifier bits: Ctrl with S (0x53) gives 0x4053.
    TShortCut result = static_cast<TShortCut>(key & 0x0FFF);
    if (shift.Contains(ssShift))
        result |= scShift;
    if (shift.Contains(ssCtrl))
        result |= scCtrl;
    if (shift.Contains(ssAlt))
        result |= scAlt;
    return result;
}

TShortCut TextToShortCut(std::string_view text) {
    TShortCut modifiers = 0;
    text = Trim(text);
    // Each pass takes one modifier off the front, in any order: "ctrl + shift + s" leaves "s" with
    // 0x6000, and the result is 0x6053. "Ctrl++" ends with the key text "+", which is no key name,
    // so it gives 0.
    for (;;) {
        const size_t plus = text.find('+');
        // A trailing "+" is the key itself ("Ctrl++" is not offered; the key text is the rest).
        if (plus == std::string_view::npos || plus + 1 >= text.size())
            break;
        const std::string_view part = Trim(text.substr(0, plus));
        if (EqualNoCase(part, "Ctrl"))
            modifiers |= scCtrl;
        else if (EqualNoCase(part, "Shift"))
            modifiers |= scShift;
        else if (EqualNoCase(part, "Alt"))
            modifiers |= scAlt;
        else
            return 0;
        text = Trim(text.substr(plus + 1));
    }
    const TVirtualKey key = KeyFromName(text);
    return key == 0 ? 0 : static_cast<TShortCut>(modifiers | key);
}

// Modifiers come out in a fixed order, so "Ctrl+Shift+S" reads back as "Shift+Ctrl+S", with the
// same code. Without a known key the modifiers are dropped too.
std::string ShortCutToText(TShortCut shortCut) {
    const std::string key = KeyName(static_cast<TVirtualKey>(shortCut & 0x0FFF));
    if (key.empty())
        return {};
    std::string text;
    if (shortCut & scShift)
        text += "Shift+";
    if (shortCut & scCtrl)
        text += "Ctrl+";
    if (shortCut & scAlt)
        text += "Alt+";
    return text + key;
}

void TMenuItem::PublishProperties(TPropertyPublisher<TMenuItem> &p) {
    p.String("Text", &TMenuItem::Text, &TMenuItem::SetText);
    p.Integer("ShortCut", &TMenuItem::ShortCut, &TMenuItem::SetShortCut);
    p.Boolean("Enabled", &TMenuItem::Enabled, &TMenuItem::SetEnabled);
    p.Boolean("Visible", &TMenuItem::Visible, &TMenuItem::SetVisible);
    p.Boolean("Locked", &TMenuItem::Locked, &TMenuItem::SetLocked);
}

namespace {

// Searches depth first, a parent before its children, so the first of two items with the same
// shortcut wins. A disabled or hidden item is skipped with its whole subtree, in line with
// Usable().
TMenuItem *FindIn(const TFmxObject &o, TShortCut shortCut) {
    for (TFmxObject *child : o.Children()) {
        auto *item = dynamic_cast<TMenuItem *>(child);
        if (!item || !item->Enabled() || !item->Visible())
            continue;
        if (item->ShortCut() == shortCut)
            return item;
        if (TMenuItem *found = FindIn(*item, shortCut))
            return found;
    }
    return nullptr;
}

} // namespace

int TMenuItem::ItemsCount() const {
    return CountChildren<TMenuItem>(*this);
}
TMenuItem *TMenuItem::Items(int index) const {
    return ChildAt<TMenuItem>(*this, index);
}

bool TMenuItem::Usable() const {
    for (const TFmxObject *o = this; o; o = o->Parent())
        if (auto *item = dynamic_cast<const TMenuItem *>(o); item && (!item->FEnabled || !item->FVisible))
            return false;
    return true;
}

void TMenuItem::Click() {
    if (OnClick && Usable())
        OnClick(this);
}

int TMainMenu::ItemsCount() const {
    return CountChildren<TMenuItem>(*this);
}
TMenuItem *TMainMenu::Items(int index) const {
    return ChildAt<TMenuItem>(*this, index);
}

TMenuItem *TMainMenu::FindShortCut(TShortCut shortCut) const {
    // Items without a shortcut hold 0, so a search for 0 would hit the first of those.
    return shortCut == 0 ? nullptr : FindIn(*this, shortCut);
}

bool TMainMenu::IsShortCut(TVirtualKey key, TShiftState shift) {
    TMenuItem *item = FindShortCut(ShortCut(key, shift));
    if (!item)
        return false;
    item->Click();
    return true;
}

} // namespace fmx
