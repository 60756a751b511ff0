// TNumberBox: a number edit kept within Min..Max; an integer box rounds (half to even). OnChange follows
// every change of Value.
#pragma once

#include "platform/fmx/ui/Controls.h"

#include <string>

namespace fmx {

enum class TNumValueType { Integer, Float };

class TNumberBox : public TControl {
    VELMORA_CLASS(TNumberBox, TControl, "fmx")

    explicit TNumberBox(TComponent *owner);

    double Value() const noexcept { return FValue; }
    void SetValue(double value);
    double Min() const noexcept { return FMin; }
    double Max() const noexcept { return FMax; }
    // The value moves into the new range.
    void SetMin(double value);
    void SetMax(double value);
    TNumValueType ValueType() const noexcept { return FValueType; }
    void SetValueType(TNumValueType value);
    int DecimalDigits() const noexcept { return FDecimalDigits; }
    void SetDecimalDigits(int value);
    bool ReadOnly() const noexcept { return FReadOnly; }
    void SetReadOnly(bool value) noexcept { FReadOnly = value; }
    // The value as shown: en-US digits, DecimalDigits places for a float box.
    std::string Text() const;
    // Reads a typed text; false (value unchanged) when it is not a number.
    bool SetText(const std::string &text);

    // What the user entered: refused while read-only or disabled.
    bool UserEdit(double value);

    TNotifyEvent OnChange;

    static void PublishProperties(TPropertyPublisher<TNumberBox> &p);

private:
    double Constrain(double value) const;

    double FValue = 0.0;
    double FMin = 0.0;
    double FMax = 100.0;
    TNumValueType FValueType = TNumValueType::Integer;
    int FDecimalDigits = 2;
    bool FReadOnly = false;
};

} // namespace fmx
