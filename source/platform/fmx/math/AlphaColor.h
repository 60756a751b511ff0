// Colours of the platform: TAlphaColor packs A, R, G, B into 32 bits (0xAARRGGBB); TAlphaColorF holds four
// floats. Conversions between them round half-to-even and never clamp (docs/math-conventions.md).
#pragma once

#include <cstdint>

namespace fmx {

using TAlphaColor = uint32_t;

// Named colours of the platform (web colours: Green is 0xFF008000, full green is Lime).
namespace TAlphaColors {
inline constexpr TAlphaColor Null = 0x00000000;
inline constexpr TAlphaColor Black = 0xFF000000;
inline constexpr TAlphaColor White = 0xFFFFFFFF;
inline constexpr TAlphaColor Red = 0xFFFF0000;
inline constexpr TAlphaColor Green = 0xFF008000;
inline constexpr TAlphaColor Lime = 0xFF00FF00;
inline constexpr TAlphaColor Blue = 0xFF0000FF;
inline constexpr TAlphaColor Yellow = 0xFFFFFF00;
inline constexpr TAlphaColor Gray = 0xFF808080;
inline constexpr TAlphaColor Silver = 0xFFC0C0C0;
} // namespace TAlphaColors

// The four channels of a TAlphaColor as bytes, in the order they lie in memory (B, G, R, A on little-endian).
struct TAlphaColorRec {
    uint8_t B = 0;
    uint8_t G = 0;
    uint8_t R = 0;
    uint8_t A = 0;

    constexpr TAlphaColorRec() = default;
    constexpr TAlphaColorRec(TAlphaColor color)
        : B(static_cast<uint8_t>(color)), G(static_cast<uint8_t>(color >> 8)),
          R(static_cast<uint8_t>(color >> 16)), A(static_cast<uint8_t>(color >> 24)) {}
    constexpr TAlphaColor Color() const {
        return (TAlphaColor(A) << 24) | (TAlphaColor(R) << 16) | (TAlphaColor(G) << 8) | TAlphaColor(B);
    }
    friend constexpr bool operator==(TAlphaColorRec a, TAlphaColorRec b) = default;
};

struct TAlphaColorF {
    float R = 0.0f;
    float G = 0.0f;
    float B = 0.0f;
    float A = 0.0f;

    constexpr TAlphaColorF() = default;
    constexpr TAlphaColorF(float r, float g, float b, float a = 1.0f) : R(r), G(g), B(b), A(a) {}
    // Each byte divided by 255.
    static TAlphaColorF Create(TAlphaColor color);

    // Each channel times 255, rounded half-to-even, then masked to a byte: values outside [0, 1] wrap, they
    // are not clamped (1.5 gives 126, -0.2 gives 205).
    TAlphaColor ToAlphaColor() const;
    friend constexpr bool operator==(TAlphaColorF a, TAlphaColorF b) = default;
};

} // namespace fmx
