/*
 * Holds a number to a range and a kind, integer or float. Code, typed text, user entry and changed
 * limits all reach the value through SetValue, which constrains first, then repaints and reports
 * only if the result differs.
 */
#include "platform/fmx/ui/NumberBox.h"

#include "platform/sys/NumberText.h"

#include <algorithm>
#include <cmath>

namespace fmx {

TNumberBox::TNumberBox(TComponent *owner) : TControl(owner) {
    SetCanFocus(true);
    SetSize(100.0f, 22.0f);
}

void TNumberBox::PublishProperties(TPropertyPublisher<TNumberBox> &p) {
    p.Float("Min", &TNumberBox::Min, &TNumberBox::SetMin);
    p.Float("Max", &TNumberBox::Max, &TNumberBox::SetMax);
    p.Float("Value", &TNumberBox::Value, &TNumberBox::SetValue);
}

double TNumberBox::Constrain(double value) const {
    // NaN would pass through clamp and never equal FValue, so SetValue would report a change each
    // time.
    if (std::isnan(value))
        value = FMin;
    // Infinity has no integer to round to; clamp brings it to a limit.
    if (FValueType == TNumValueType::Integer && std::isfinite(value))
        value = static_cast<double>(sys::Round(value));
    return std::clamp(value, FMin, std::max(FMin, FMax));
}

void TNumberBox::SetValue(double value) {
    value = Constrain(value);
    if (value == FValue)
        return;
    FValue = value;
    Repaint();
    if (OnChange)
        OnChange(this);
}

void TNumberBox::SetMin(double value) {
    FMin = value;
    // The limit set last wins: Min 150 over Max 100 moves Max to 150, and the value follows.
    if (FMax < FMin)
        FMax = FMin;
    SetValue(FValue);
}

void TNumberBox::SetMax(double value) {
    FMax = value;
    if (FMin > FMax)
        FMin = FMax;
    SetValue(FValue);
}

void TNumberBox::SetValueType(TNumValueType value) {
    FValueType = value;
    SetValue(FValue);
}

void TNumberBox::SetDecimalDigits(int value) {
    FDecimalDigits = std::clamp(value, 0, 15);
}

std::string TNumberBox::Text() const {
    if (FValueType == TNumValueType::Integer)
        return sys::FloatToStrF(FValue, 0);
    return sys::FloatToStrF(FValue, FDecimalDigits);
}

bool TNumberBox::SetText(const std::string &text) {
    double value = 0.0;
    if (!sys::TryStrToFloat(text, value))
        return false;
    SetValue(value);
    return true;
}

bool TNumberBox::UserEdit(double value) {
    if (FReadOnly || !AbsoluteEnabled())
        return false;
    SetValue(value);
    return true;
}

} // namespace fmx
