// Enumerations of the platform's 3D scene whose ordinals are stored in files and written as numbers;
// the values are fixed and must not be reordered.
#pragma once

#include <cstdint>

namespace fmx {

// How a control's matrices are built: in the camera's perspective, or in screen pixels.
enum class TProjection : uint8_t { Camera = 0, Screen = 1 };

enum class TLightType : uint8_t { Directional = 0, Point = 1, Spot = 2 };

// How a mesh's geometry is fitted into the control's Width, Height and Depth.
enum class TMeshWrapMode : uint8_t { Original = 0, Fit = 1, Stretch = 2, Resize = 3 };

// Easing curves of animations.
enum class TInterpolationType : uint8_t {
    Linear = 0,
    Quadratic = 1,
    Cubic = 2,
    Quartic = 3,
    Quintic = 4,
    Sinusoidal = 5,
    Exponential = 6,
    Circular = 7,
    Elastic = 8,
    Back = 9,
    Bounce = 10
};

} // namespace fmx
