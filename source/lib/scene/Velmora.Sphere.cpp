/*
 * Generates a sphere from two counts, columns round the axis and rows between the poles. The
 * setters clamp a count and rebuild through RebuildMesh, except during loading, when Loaded does
 * one build for both. RebuildMesh fills the vertices row by row, derives tangents from the
 * finished vertices and only then, for a static result, moves the data on to the static buffer.
 */
#include "lib/scene/Velmora.Sphere.h"

#include <algorithm>
#include <cmath>

namespace velmora {

using namespace fmx;

namespace {
// pi as the single-precision value the angle steps are made from.
constexpr double SinglePi = 3.1415927410125732;
} // namespace

TVelmoraSphere::TVelmoraSphere(TComponent *owner) : TVelmoraMesh(owner) {
    FDef = new TMeshDef(nullptr);
    RebuildMesh(true);
}

void TVelmoraSphere::SetSubdivisionsAxes(int value) {
    if (value == FSubdivisionsAxes)
        return;
    FSubdivisionsAxes = std::clamp(value, 3, 128);
    if (!ComponentState().Contains(csLoading))
        RebuildMesh(true);
}

void TVelmoraSphere::SetSubdivisionsHeight(int value) {
    if (value == FSubdivisionsHeight)
        return;
    // Two rows leave one ring between the pole fans; with one row there would be no ring to join
    // them to.
    FSubdivisionsHeight = std::clamp(value, 2, 128);
    if (!ComponentState().Contains(csLoading))
        RebuildMesh(true);
}

void TVelmoraSphere::Loaded() {
    TVelmoraMesh::Loaded();
    RebuildMesh(true);
}

void TVelmoraSphere::Resize3D() {
    RecalcAbsolute();
    TVelmoraMesh::Resize3D();
}

void TVelmoraSphere::RebuildMesh(bool isStatic) {
    TMeshData *data = GetMeshData();
    if (!data)
        return;
    const int a = FSubdivisionsAxes, h = FSubdivisionsHeight, r = a + 1;
    TVertexBuffer &vb = data->VertexBuffer();
    TIndexBuffer &ib = data->IndexBuffer();
    // Rows 0 to h - 1 hold r vertices and the closing pole only a, as it needs no seam vertex: 16
    // columns and 12 rows give 13 * 17 - 1 = 220 vertices and 6 * 16 * 11 = 1056 indices.
    vb.SetLength((h + 1) * r - 1);
    ib.SetLength(6 * a * (h - 1));
    const auto dTheta = static_cast<float>(SinglePi / h);
    const auto dPhi = static_cast<float>(2 * SinglePi / a);
    int k = 0;
    auto triangle = [&](int i0, int i1, int i2) {
        for (int index : {i0, i1, i2})
            ib.SetIndices(k++, static_cast<uint32_t>(index));
    };
    // No colour is generated: the colour slot is cleared rather than left to what the buffer held.
    auto vertex = [&](int v, const TPoint3D &position, const TPoint3D &normal, const TPointF &coord) {
        vb.SetVertices(v, position);
        vb.SetNormals(v, normal);
        vb.SetTexCoord0(v, coord);
        vb.SetColorF(0, v, TAlphaColorF(0, 0, 0, 0));
    };
    float theta = -1.5707964f;
    for (int i = 0; i < h; ++i) {
        float phi = 0;
        const double st = std::sin(static_cast<double>(theta)), ct = std::cos(static_cast<double>(theta));
        const auto v = static_cast<float>(static_cast<double>(i) / h);
        for (int j = 0; j < a; ++j) {
            const double sp = std::sin(static_cast<double>(phi)), cp = std::cos(static_cast<double>(phi));
            const TPoint3D position(static_cast<float>(0.5 * ct * cp), static_cast<float>(0.5 * st),
                                    static_cast<float>(0.5 * ct * sp));
            const TPoint3D normal =
                TPoint3D(static_cast<float>(ct * cp), static_cast<float>(st), static_cast<float>(ct * sp))
                    .Normalize();
            vertex(i * r + j, position, normal, TPointF(static_cast<float>(static_cast<double>(j) / a), v));
            // The seam vertex repeats column 0 with u = 1, reusing its exact position so that
            // rounding in phi cannot open a gap.
            if (j == 0)
                vertex(i * r + a, position, normal, TPointF(1, v));
            if (i == 0) {
                // Each pole triangle has its own tip, with u at the middle of its column; this
                // must follow the vertex call, which stored j / a.
                vb.SetTexCoord0(j, TPointF(static_cast<float>((j + 0.5) / a), 0));
                triangle(j, r + j + 1, r + j);
            } else if (i < h - 1) {
                // With 16 columns, i = 3 and j = 5 give the corners 56, 57, 73 and 74, split into
                // 56, 74, 73 and 56, 57, 74.
                triangle(i * r + j, (i + 1) * r + j + 1, (i + 1) * r + j);
                triangle(i * r + j, i * r + j + 1, (i + 1) * r + j + 1);
            }
            if (i == h - 1) {
                vertex(h * r + j, TPoint3D(0, 0.5f, 0), TPoint3D(0, 1, 0),
                       TPointF(static_cast<float>((j + 0.5) / a), 1));
                triangle(i * r + j, i * r + j + 1, h * r + j);
            }
            phi += dPhi;
        }
        theta += dTheta;
    }
    ComputeTangentsAndBinormals();
    if (isStatic)
        CreateStaticBuffer();
}

void TVelmoraSphere::PublishProperties(fmx::TPropertyPublisher<TVelmoraSphere> &p) {
    using S = TVelmoraSphere;
    // Both defaults must stay equal to the field initialisers, 16 and 12.
    p.Integer("SubdivisionsAxes", &S::SubdivisionsAxes, &S::SetSubdivisionsAxes).SetDefault("16");
    p.Integer("SubdivisionsHeight", &S::SubdivisionsHeight, &S::SetSubdivisionsHeight).SetDefault("12");
}

} // namespace velmora
