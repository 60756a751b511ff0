/*
 * Builds a unit sphere mesh on the CPU and draws it scaled to the control's size. The mesh depends
 * only on the two subdivision counts, so a change to either rebuilds it, while resizing merely
 * changes the matrix set at draw time. The material source is a borrowed pointer, kept valid by
 * free notifications, and drawing is skipped while it is null.
 */
#include "platform/fmx/gfx/Objects3D.h"

#include "platform/fmx/gfx/Context3D.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fmx {

TSphere::TSphere(TComponent *owner) : TControl3D(owner) {
    // The 32-bit index buffer must be in place before the first rebuild, which sizes and fills it.
    FData.IndexBuffer() = TIndexBuffer(0, TIndexFormat::UInt32);
    RebuildMesh();
}

void TSphere::SetSubdivisionsAxes(int value) {
    // Clamping comes before the comparison, so asking for 100 when the count is already 50
    // rebuilds nothing.
    value = std::clamp(value, 3, 50);
    if (value == FSubdivisionsAxes)
        return;
    FSubdivisionsAxes = value;
    RebuildMesh();
    Repaint();
}

void TSphere::SetSubdivisionsHeight(int value) {
    value = std::clamp(value, 2, 50);
    if (value == FSubdivisionsHeight)
        return;
    FSubdivisionsHeight = value;
    RebuildMesh();
    Repaint();
}

void TSphere::SetMaterialSource(TMaterialSource *value) {
    if (FMaterialSource == value)
        return;
    if (FMaterialSource)
        FMaterialSource->RemoveFreeNotification(this);
    FMaterialSource = value;
    if (FMaterialSource)
        FMaterialSource->FreeNotification(this);
    Repaint();
}

void TSphere::Notification(TComponent *component, TOperation operation) {
    TControl3D::Notification(component, operation);
    // The source is being freed, so the pointer is dropped without calling back into it.
    if (operation == opRemove && component == FMaterialSource)
        FMaterialSource = nullptr;
}

void TSphere::RebuildMesh() {
    // Rings from the south to the north pole, each with a seam vertex so texture coordinates wrap.
    const int axes = FSubdivisionsAxes, rows = FSubdivisionsHeight, ring = axes + 1;
    TVertexBuffer &vb = FData.VertexBuffer();
    TIndexBuffer &ib = FData.IndexBuffer();
    // With the default 16 by 12 subdivisions a ring has 17 vertices, giving 13 * 17 = 221 vertices
    // and 6 * 16 * 12 = 1152 indices.
    vb.SetLength((rows + 1) * ring);
    ib.SetLength(6 * axes * rows);
    int k = 0;
    for (int i = 0; i <= rows; ++i) {
        const double theta = -std::numbers::pi / 2 + std::numbers::pi * i / rows;
        for (int j = 0; j <= axes; ++j) {
            const double phi = 2 * std::numbers::pi * j / axes;
            const TPoint3D n(static_cast<float>(std::cos(theta) * std::cos(phi)),
                             static_cast<float>(std::sin(theta)),
                             static_cast<float>(std::cos(theta) * std::sin(phi)));
            const int v = i * ring + j;
            // The normal has length 1, so half of it gives a radius of 0.5 and a diameter of 1.
            vb.SetVertices(v, n * 0.5f);
            vb.SetNormals(v, n);
            vb.SetTexCoord0(v, TPointF(static_cast<float>(j) / axes, static_cast<float>(i) / rows));
            // The last ring and the seam column start no quad; they only close the one before. For
            // i = 0, j = 0 and a ring of 17, the triangles are 0, 18, 17 and 0, 1, 18.
            if (i < rows && j < axes) {
                const uint32_t a = v, b = v + ring + 1, c = v + ring, d = v + 1;
                for (uint32_t index : {a, b, c, a, d, b})
                    ib.SetIndices(k++, index);
            }
        }
    }
}

void TSphere::Render() {
    TContext3D *context = Context();
    if (!context || !FMaterialSource)
        return;
    context->SetMatrix(TMatrix3D::CreateScaling(TPoint3D(Width(), Height(), Depth())) * AbsoluteMatrix());
    context->DrawTriangles(FData.VertexBuffer(), FData.IndexBuffer(), FMaterialSource->Material(),
                           AbsoluteOpacity());
}

void TSphere::PublishProperties(TPropertyPublisher<TSphere> &p) {
    p.Class<TMaterialSource>("MaterialSource", &TSphere::MaterialSource, &TSphere::SetMaterialSource);
    p.Integer("SubdivisionsAxes", &TSphere::SubdivisionsAxes, &TSphere::SetSubdivisionsAxes).SetDefault("16");
    p.Integer("SubdivisionsHeight", &TSphere::SubdivisionsHeight, &TSphere::SetSubdivisionsHeight)
        .SetDefault("12");
}

} // namespace fmx
