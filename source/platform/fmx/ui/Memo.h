// TMemo: a multi-line text editor. Lines is a string list; Text joins the lines with CR LF between them
// (no break after the last) and setting it splits at CR LF, CR or LF.
#pragma once

#include "platform/fmx/ui/Controls.h"
#include "platform/fmx/ui/TextSettings.h"
#include "platform/sys/StringList.h"

#include <string>

namespace fmx {

class TMemo : public TControl {
    VELMORA_CLASS(TMemo, TControl, "fmx")

    explicit TMemo(TComponent *owner);

    sys::TStringList &Lines() noexcept { return FLines; }
    const sys::TStringList &Lines() const noexcept { return FLines; }
    std::string Text() const;
    void SetText(std::string_view value);
    bool ReadOnly() const noexcept { return FReadOnly; }
    void SetReadOnly(bool value) noexcept { FReadOnly = value; }
    TTextSettings &TextSettings() noexcept { return FTextSettings; }
    const TTextSettings &TextSettings() const noexcept { return FTextSettings; }

    // What the user typed: refused while read-only or disabled; OnChange follows.
    bool UserEdit(std::string_view value);

    TNotifyEvent OnChange;

    static void PublishProperties(TPropertyPublisher<TMemo> &p);

private:
    sys::TStringList FLines;
    bool FReadOnly = false;
    TTextSettings FTextSettings;
};

} // namespace fmx
