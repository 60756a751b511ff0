// The material factory for model definitions: a material definition becomes one material source of the
// class its kind selects, configured from its switches, colours, specular power and textures and linked
// to it through TagObject, so that meshes of one model share one source per definition.
#pragma once

#include "lib/definitions/Velmora.DefTypes.h"
#include "platform/fmx/gfx/Material.h"

namespace velmora {

class TVelmoraControl;

class TVelmoraMaterial {
public:
    TVelmoraMaterial() = delete;

    // The source made for the reference's material: the first one already in the owner's tree (the tree of
    // the model component when the owner is a mesh of one), else a new one. For a reference not resolved
    // yet, a new source for the model's material of that id. Null without model or reference, or when the
    // model has no such material.
    static fmx::TMaterialSource *CreateMaterial(TVelmoraControl *owner, TModelDef *model, TMaterialRefDef *ref);
    // A new source for the definition, owned by `owner` and not written into form streams; null without a
    // definition. A failing setter raises, and the source made so far stays with its owner.
    static fmx::TMaterialSource *CreateMaterial(TVelmoraControl *owner, TMaterialDef *def);
    // The shininess of a specular power: below 1 a fraction of 100, else the power itself, rounded up.
    static float ShininessOf(float specPow);
};

// Start-up: the mesh controls make their materials through the factory; shut-down restores the stand-in.
void InitializeMaterialFactory();
void FinalizeMaterialFactory();

} // namespace velmora
