// What the model-file tests share: a small model to save and load (a mesh with a coloured material and a
// light), its V3D file, and the text of the error an action raises.
#pragma once

#include "lib/definitions/Velmora.DefTypes.h"
#include "lib/models/Velmora.V3D.Exporter.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Streams.h"

#include <cstring>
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

// A mesh of side x side vertices (positions, normals, texture coordinates) with off-grid values, and its
// triangles: about eleven numbers a vertex.
inline void AddGrid(TModelDef &model, int side) {
    const fmx::TVertexFormats format{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal,
                                     fmx::TVertexFormat::TexCoord0};
    fmx::TVertexBuffer vertices(format, side * side);
    for (int i = 0; i < side * side; ++i) {
        const float x = static_cast<float>(i % side) * 0.37f - 2.5f, y = static_cast<float>(i / side) * 0.21f + 1.0f;
        vertices.SetVertices(i, {x, y, x * y * 0.01f});
        vertices.SetNormals(i, {0.6f, 0.0f, 0.8f});
        vertices.SetTexCoord0(i, {x / 7.0f, y / 3.0f});
    }
    auto *mesh = model.AddMesh(std::make_unique<TMeshDef>(&model));
    mesh->SetId("Grid");
    mesh->SetVertexFormat(format);
    mesh->SetVertices(&vertices);
    std::vector<uint32_t> indices;
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            const uint32_t a = static_cast<uint32_t>(y * side + x), b = a + 1, c = a + side, d = c + 1;
            indices.insert(indices.end(), {a, c, b, b, c, d});
        }
    mesh->SetIndexFormat(fmx::TIndexFormat::UInt32);
    mesh->AddIndices(indices, 0, static_cast<int>(indices.size()), 0);
}

// How the one mesh of `loaded` differs from `saved` in its vertex and index bytes; "" where it does not.
inline std::string MeshDifference(const TModelDef &loaded, const TMeshDef &saved) {
    if (!loaded.Meshes() || loaded.Meshes()->size() != 1)
        return "not one mesh";
    const TMeshDef &mesh = *(*loaded.Meshes())[0];
    const fmx::TVertexBuffer *v = mesh.GetVertexSource(), *w = saved.GetVertexSource();
    if (!v || v->Size() != w->Size() || std::memcmp(v->Buffer(), w->Buffer(), static_cast<size_t>(w->Size())) != 0)
        return "other vertices";
    const fmx::TIndexBuffer *i = mesh.GetIndexSource(), *j = saved.GetIndexSource();
    if (!i || i->Size() != j->Size() || std::memcmp(i->Buffer(), j->Buffer(), static_cast<size_t>(j->Size())) != 0)
        return "other indices";
    return "";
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
