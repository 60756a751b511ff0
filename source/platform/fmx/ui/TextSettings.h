// Text settings of the text controls: font family and size, font colour and the text's alignment.
#pragma once

#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/UITypes.h"

#include <string>

namespace fmx {

struct TFont {
    std::string Family = "Segoe UI";
    float Size = 12.0f;
};

struct TTextSettings {
    TFont Font;
    TAlphaColor FontColor = 0xFF000000;
    TTextAlign HorzAlign = TTextAlign::Leading;
    TTextAlign VertAlign = TTextAlign::Center;
    bool WordWrap = false;
};

} // namespace fmx
