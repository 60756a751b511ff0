// Colours of the platform.
#include "platform/fmx/math/AlphaColor.h"

#include <cmath>

namespace fmx {

namespace {

// Rounded half-to-even (the default rounding mode), then reduced modulo 256 like a mask on the two's
// complement integer; the reduction happens in floating point so that huge values stay defined.
TAlphaColor ChannelByte(float c) {
    double r = std::fmod(std::nearbyint(static_cast<double>(c) * 255.0), 256.0);
    if (std::isnan(r))
        return 0;
    if (r < 0.0)
        r += 256.0;
    return static_cast<TAlphaColor>(r);
}

} // namespace

TAlphaColorF TAlphaColorF::Create(TAlphaColor color) {
    const TAlphaColorRec rec(color);
    return {rec.R / 255.0f, rec.G / 255.0f, rec.B / 255.0f, rec.A / 255.0f};
}

TAlphaColor TAlphaColorF::ToAlphaColor() const {
    return (ChannelByte(A) << 24) | (ChannelByte(R) << 16) | (ChannelByte(G) << 8) | ChannelByte(B);
}

} // namespace fmx
