// The process-wide graphics settings the shared GL context is created with.
#pragma once

#include <cstdint>

namespace velmora {

enum class TVelmoraContextGraphicsDriver : uint8_t { gdOpenGL, gdOpenGLES };

struct TVelmoraContextGraphicsSettings {
    TVelmoraContextGraphicsDriver Driver = TVelmoraContextGraphicsDriver::gdOpenGL;
    int32_t MajorVersion = 4;
    int32_t MinorVersion = 3;
    bool ForwardCompatible = false; // instead of the compatibility profile
    int32_t ColorBits = 24;
    int32_t ZBits = 16;
    int32_t StencilBits = 0;
    int32_t AccumBits = 0;
    int32_t AuxBuffers = 0;
    int32_t Layer = 0; // 0 main plane, positive overlay, negative underlay
};

inline constexpr TVelmoraContextGraphicsSettings VELMORA_CONTEXT_GRAPHICS_SETTINGS{};

} // namespace velmora
