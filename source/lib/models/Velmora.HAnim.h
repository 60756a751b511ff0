// Humanoid skeletons: a tree of joint controls built from a humanoid definition, drawn for inspection, and
// the linear blend skinning of the meshes its skin controllers bind.
#pragma once

#include "lib/definitions/Velmora.DefTypes.Skin.h"
#include "lib/scene/Velmora.Transform.h"

#include <cstdint>

namespace velmora {

class TVelmoraHAnimHumanoid : public TVelmoraTransform {
    VELMORA_CLASS(TVelmoraHAnimHumanoid, TVelmoraTransform, "Velmora.HAnim")
    explicit TVelmoraHAnimHumanoid(fmx::TComponent *owner) : TVelmoraTransform(owner) {}

    bool GetShowJoints() const noexcept { return FShowJoints; }
    void SetShowJoints(bool value) { FShowJoints = value; }
    uint32_t GetJointsRenderColor() const noexcept { return FJointsRenderColor; }
    void SetJointsRenderColor(uint32_t value) { FJointsRenderColor = value; }

private:
    bool FShowJoints = false;
    uint32_t FJointsRenderColor = 0xFFFF0000;
};

} // namespace velmora
