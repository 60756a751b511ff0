// Half floats against the processor's own conversion (F16C), exhaustively where it is exact.
#include "lib/formats/Velmora.Imaging.Formats.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <immintrin.h>
#include <limits>

using namespace velmora;

namespace {

__attribute__((target("f16c"))) float HardwareHalfToFloat(uint16_t h) {
    return _cvtsh_ss(h);
}
__attribute__((target("f16c"))) uint16_t HardwareFloatToHalf(float f) {
    return static_cast<uint16_t>(_cvtss_sh(f, _MM_FROUND_TO_NEAREST_INT));
}

TEST(HalfFloat, HalfToFloatMatchesHardwareForAllValues) {
    ASSERT_TRUE(__builtin_cpu_supports("f16c")) << "the reference conversion needs F16C";
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        const float ours = HalfToFloat(static_cast<uint16_t>(h));
        const float hw = HardwareHalfToFloat(static_cast<uint16_t>(h));
        const uint32_t a = std::bit_cast<uint32_t>(ours), b = std::bit_cast<uint32_t>(hw);
        if (std::isnan(hw)) {
            // The hardware quiets signalling NaNs; sign and payload agree otherwise.
            ASSERT_TRUE(std::isnan(ours)) << h;
            ASSERT_EQ(a | 0x00400000u, b | 0x00400000u) << h;
        } else {
            ASSERT_EQ(a, b) << std::hex << h;
        }
    }
}

TEST(HalfFloat, FloatToHalfRoundsTiesUpAndAgreesElsewhere) {
    ASSERT_TRUE(__builtin_cpu_supports("f16c"));
    // Every finite half value converts back to itself.
    for (uint32_t h = 0; h < 0x7C00; ++h) {
        const float f = HalfToFloat(static_cast<uint16_t>(h));
        ASSERT_EQ(FloatToHalf(f), h) << h;
        if (h) {
            ASSERT_EQ(FloatToHalf(-f), h | 0x8000) << h;
        }
    }
    // Between two neighbours: the exact middle rounds up (the hardware rounds it to even); one float step
    // either side agrees with the hardware.
    for (uint32_t h = 0; h < 0x7BFF; ++h) {
        const float lo = HalfToFloat(static_cast<uint16_t>(h)),
                    hi = HalfToFloat(static_cast<uint16_t>(h + 1));
        const float mid = lo + (hi - lo) / 2;
        ASSERT_EQ(FloatToHalf(mid), h + 1) << h;
        ASSERT_EQ(HardwareFloatToHalf(mid), (h & 1) ? h + 1 : h) << h;
        const float below = std::nextafter(mid, 0.0f), above = std::nextafter(mid, 1e9f);
        ASSERT_EQ(FloatToHalf(below), HardwareFloatToHalf(below)) << h;
        ASSERT_EQ(FloatToHalf(above), HardwareFloatToHalf(above)) << h;
    }
}

TEST(HalfFloat, EdgeValues) {
    struct Case {
        float value;
        uint16_t half;
    } cases[] = {
        {1.0f, 0x3C00},
        {65504.0f, 0x7BFF},
        {65519.0f, 0x7BFF},
        {65520.0f, 0x7C00}, // rounds past the largest half
        {-65520.0f, 0xFC00},
        {-0.0f, 0x0000},   // the sign of a zero is dropped
        {-1e-10f, 0x0000}, // and of an underflow
        {std::nextafter(2.0f, 0.0f), 0x4000},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {-std::numeric_limits<float>::infinity(), 0xFC00},
        {5.9604645e-8f, 0x0001},
        {1e30f, 0x7C00},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
    EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
    // A NaN whose payload lies only in the low float bits is still a NaN.
    const uint16_t nan = FloatToHalf(std::bit_cast<float>(0x7F800001u));
    EXPECT_TRUE(std::isnan(HalfToFloat(nan))) << std::hex << nan;
    EXPECT_EQ(FloatToHalf(std::bit_cast<float>(0x7FC00000u)), 0x7E00);
}

} // namespace
