// A pure grouping node of the scene: it carries a transformation and children and draws nothing itself;
// the humanoid's segment nodes derive from it.
#pragma once

#include "lib/scene/Velmora.Transform.h"

namespace velmora {

class TVelmoraGroup : public TVelmoraTransform {
    VELMORA_CLASS(TVelmoraGroup, TVelmoraTransform, "Velmora.Group")
    explicit TVelmoraGroup(fmx::TComponent *owner) : TVelmoraTransform(owner) {}

protected:
    void Render() override { TVelmoraTransform::Render(); }
};

} // namespace velmora
