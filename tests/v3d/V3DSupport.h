// A small model the model-file tests save and load: a mesh with a coloured material and a light.
#pragma once

#include "lib/definitions/Velmora.DefTypes.h"

#include <memory>
#include <vector>

namespace velmora::testing {

inline void BuildCrate(TModelDef &model) {
    model.SetId("Crate");
    model.SetFilename("/models/crate.v3d");
    auto *paint = new TMaterialDef(&model, "Paint");
    paint->Diffuse = {0.25f, 0.5f, 0.75f, 1};
    auto *box = model.AddMesh(std::make_unique<TMeshDef>(&model));
    box->SetId("Box");
    box->AddPolygon(std::vector<fmx::TPoint3D>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    box->SetMaterialReference(paint);
    auto *sun = new TLightDef(&model);
    sun->SetId("Sun");
    sun->LightType = fmx::TLightType::Directional;
    sun->Direction = {0, -1, 0};
}

} // namespace velmora::testing
