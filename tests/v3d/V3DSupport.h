// What the model-file tests share: a small model to save and load (a mesh with a coloured material and a
// light), its V3D file, and the text of the error an action raises.
#pragma once

#include "lib/definitions/Velmora.DefTypes.h"
#include "lib/models/Velmora.V3D.Exporter.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Streams.h"

#include <functional>
#include <string>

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

// The model as a V3D file from a new exporter with that format and options.
inline sys::TBytes SaveV3D(TModelDef &model, TVelmoraV3DFormat format, TVelmoraV3DOptions options) {
    TVelmoraV3DExporter exporter;
    exporter.SetFormat(format);
    exporter.SetOptions(options);
    sys::TBytesStream out;
    exporter.SaveToStream(&model, out);
    return out.Bytes();
}

// The text of the exception `run` raises ("" when it raises none).
inline std::string ErrorOf(const std::function<void()> &run) {
    try {
        run();
    } catch (const sys::Exception &e) {
        return e.Message();
    }
    return "";
}

} // namespace velmora::testing
