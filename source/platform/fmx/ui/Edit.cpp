/*
 * Keeps the text of an edit box; user edits pass a read-only and enabled check, then share SetText
 * with changes made by code.
 */
#include "platform/fmx/ui/Edit.h"

namespace fmx {

TEdit::TEdit(TComponent *owner) : TControl(owner) {
    SetCanFocus(true);
    SetSize(100.0f, 22.0f);
}

void TEdit::PublishProperties(TPropertyPublisher<TEdit> &p) {
    p.String("Text", &TEdit::Text, &TEdit::SetText);
    p.Boolean("ReadOnly", &TEdit::ReadOnly, &TEdit::SetReadOnly);
}

void TEdit::SetText(const std::string &value) {
    // Setting an equal text neither repaints nor fires OnChange.
    if (FText == value)
        return;
    FText = value;
    Repaint();
    if (OnChange)
        OnChange(this);
}

bool TEdit::UserEdit(const std::string &value) {
    if (FReadOnly || !AbsoluteEnabled())
        return false;
    SetText(value);
    return true;
}

} // namespace fmx
