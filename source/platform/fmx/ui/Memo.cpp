/*
 * Edits a list of lines as one text: setting splits it and reading joins it, so a lone LF comes
 * back as CR LF. SetText raises no event, while UserEdit adds the permission check and OnChange.
 */
#include "platform/fmx/ui/Memo.h"

namespace fmx {

TMemo::TMemo(TComponent *owner) : TControl(owner) {
    SetCanFocus(true);
    SetSize(200.0f, 100.0f);
}

void TMemo::PublishProperties(TPropertyPublisher<TMemo> &p) {
    p.String("Text", &TMemo::Text, [](TMemo &m, const std::string &v) { m.SetText(v); });
    p.Boolean("ReadOnly", &TMemo::ReadOnly, &TMemo::SetReadOnly);
}

std::string TMemo::Text() const {
    std::string text;
    for (int i = 0; i < FLines.Count(); ++i) {
        // The break goes before each line but the first, so the lines "a" and "" give "a\r\n".
        if (i > 0)
            text += "\r\n";
        text += FLines[i];
    }
    return text;
}

void TMemo::SetText(std::string_view value) {
    FLines.SetText(value);
    // A final break stands for an empty last line in an editor, which the list would drop.
    if (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        FLines.Add(std::string());
    Repaint();
}

bool TMemo::UserEdit(std::string_view value) {
    if (FReadOnly || !AbsoluteEnabled())
        return false;
    SetText(value);
    if (OnChange)
        OnChange(this);
    return true;
}

} // namespace fmx
