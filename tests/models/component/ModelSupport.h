// What the model component tests share: a model definition with two coloured quads side by side, a camera
// and a light; V3D files and error texts as the model file tests make them.
#pragma once

#include "lib/definitions/Velmora.DefTypes.h"
#include "lib/models/Velmora.V3D.Exporter.h"
#include "platform/sys/Streams.h"
#include "v3d/V3DSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace velmora::test {

// A quad of the x-y plane from (x0, y0) to (x1, y1), facing -z, in its own material.
inline TMeshDef *AddQuad(TModelDef &model, const std::string &id, float x0, float y0, float x1, float y1,
                         TMaterialDef *material) {
    auto *quad = model.AddMesh(std::make_unique<TMeshDef>(&model));
    quad->SetId(id);
    quad->AddPolygon(std::vector<fmx::TPoint3D>{{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}});
    quad->SetFaceOrientation(TFaceOrientation::TwoFace);
    quad->SetMaterialReference(material);
    return quad;
}

// "Panels": a red quad left of the origin, a blue one right of it, a camera and a white point light in
// front of them.
inline std::unique_ptr<TModelDef> MakePanels() {
    auto model = std::make_unique<TModelDef>();
    model->SetId("Panels");
    auto *red = new TMaterialDef(model.get(), "Red");
    red->Diffuse = {1, 0, 0, 1};
    red->Ambient = {0, 0, 0, 1};
    red->Specular = {0, 0, 0, 1};
    auto *blue = new TMaterialDef(model.get(), "Blue");
    blue->Diffuse = {0, 0, 1, 1};
    blue->Ambient = {0, 0, 0, 1};
    blue->Specular = {0, 0, 0, 1};
    AddQuad(*model, "Left", -2, -1, -0.5f, 1, red);
    AddQuad(*model, "Right", 0.5f, -1, 2, 1, blue);
    auto *eye = new TCameraDef(model.get());
    eye->SetId("Eye");
    eye->SetTransform(fmx::TMatrix3D::CreateTranslation({0, 0, -10}));
    auto *lamp = new TLightDef(model.get());
    lamp->SetId("Lamp");
    lamp->LightType = fmx::TLightType::Point;
    lamp->SetTransform(fmx::TMatrix3D::CreateTranslation({0, 0, -3}));
    return model;
}

using velmora::testing::ErrorOf;
using velmora::testing::SaveV3D;

} // namespace velmora::test
