// TEdit: a one-line text box; OnChange follows every change of the text, by the user or by code.
#pragma once

#include "platform/fmx/ui/Controls.h"
#include "platform/fmx/ui/TextSettings.h"

#include <string>

namespace fmx {

class TEdit : public TControl {
    VELMORA_CLASS(TEdit, TControl, "fmx")

    explicit TEdit(TComponent *owner);

    const std::string &Text() const noexcept { return FText; }
    void SetText(const std::string &value);
    bool ReadOnly() const noexcept { return FReadOnly; }
    void SetReadOnly(bool value) noexcept { FReadOnly = value; }
    // Shown while the text is empty.
    const std::string &TextPrompt() const noexcept { return FTextPrompt; }
    void SetTextPrompt(const std::string &value) { FTextPrompt = value; }
    TTextSettings &TextSettings() noexcept { return FTextSettings; }

    // What the user typed: refused while read-only or disabled.
    bool UserEdit(const std::string &value);

    TNotifyEvent OnChange;

    static void PublishProperties(TPropertyPublisher<TEdit> &p);

private:
    std::string FText;
    std::string FTextPrompt;
    bool FReadOnly = false;
    TTextSettings FTextSettings;
};

} // namespace fmx
