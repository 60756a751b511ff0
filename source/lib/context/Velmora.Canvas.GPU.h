// The GPU canvas of the 2D side. Only its two process-wide drawing settings are part of the framework;
// the context module's start-up puts them at their values.
#pragma once

#include "platform/fmx/math/AlphaColor.h"

namespace velmora {

class TCustomCanvasGpu {
public:
    TCustomCanvasGpu() = delete;

    // The colour every 2D drawing is multiplied with, and whether coordinates snap to whole pixels.
    static inline fmx::TAlphaColor ModulateColor = 0xFFFFFFFF;
    static inline bool AlignToPixels = false;

    static void Initialize() noexcept {
        ModulateColor = 0xFFFFFFFF;
        AlignToPixels = false;
    }
};

} // namespace velmora
