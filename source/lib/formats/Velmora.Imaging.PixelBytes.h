// Small pixel helpers shared by the modules of the pixel-format engine: little-endian loads and stores that
// need no alignment, rounding with clamping, and luminance.
#pragma once

#include "lib/formats/Velmora.Imaging.Formats.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velmora::imaging_bytes {

inline uint16_t Load16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t Load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t Load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline float LoadFloat(const uint8_t *p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store16(uint8_t *p, uint16_t v) {
    std::memcpy(p, &v, 2);
}
inline void Store32(uint8_t *p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
inline void Store64(uint8_t *p, uint64_t v) {
    std::memcpy(p, &v, 8);
}
inline void StoreFloat(uint8_t *p, float v) {
    std::memcpy(p, &v, 4);
}

// Rounds half to even and limits the result to 0..Max; NaN gives 0.
inline int32_t ClampRound(float Value, int32_t Max) {
    if (!(Value > 0.0f))
        return 0;
    if (Value >= static_cast<float>(Max))
        return Max;
    return static_cast<int32_t>(std::nearbyint(Value));
}

inline float Luminance(float R, float G, float B) {
    return GrayConv[2] * R + GrayConv[1] * G + GrayConv[0] * B;
}

} // namespace velmora::imaging_bytes
