/*
 * Generates an indexed triangle mesh for a capped cylinder and hands it to the mesh definition.
 * The three property setters funnel into SetSubdivisions, which clamps, checks the counts and
 * stores the values before it rebuilds; during loading the build is left to Loaded. RebuildMesh
 * sizes both buffers from VertexCount and IndexCount and then fills them by computed index, so
 * those formulas and its loops must change together. The vertices lie in the order top cap rings,
 * bottom cap rings, side rows, bottom centre, top centre.
 */
#include "lib/scene/Velmora.Cylinder.h"

#include "platform/sys/Exceptions.h"

#include <cmath>
#include <limits>

namespace velmora {

using namespace fmx;

namespace {
constexpr double SinglePi = 3.1415927410125732;
} // namespace

TVelmoraCylinder::TVelmoraCylinder(TComponent *owner) : TVelmoraMesh(owner) {
    FDef = new TMeshDef(nullptr);
    RebuildMesh(true);
}

// A ring stores one vertex more than it has columns, because the seam column is kept twice. Two
// caps with a centre each and height + 1 side rows give, for 12, 1 and 1, 2 * (13 + 1) + 2 * 13 =
// 54.
int64_t TVelmoraCylinder::VertexCount(int64_t axes, int64_t cap, int64_t height) {
    const int64_t ring = axes + 1;
    return 2 * (cap * ring + 1) + (height + 1) * ring;
}

// The innermost ring of a cap is a fan with one triangle per column; each further ring and each
// side row takes two. For 12, 1 and 1 this gives 144 indices, that is 24 cap triangles and 24 side
// triangles.
int64_t TVelmoraCylinder::IndexCount(int64_t axes, int64_t cap, int64_t height) {
    return 6 * axes * (2 * cap + height - 1);
}

void TVelmoraCylinder::SetSubdivisions(int axes, int cap, int height) {
    if (axes < 3)
        axes = 3;
    if (cap < 1)
        cap = 1;
    if (height < 1)
        height = 1;
    // The buffers count vertices and indices in 32 bits.
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    // Tested on the clamped values and before the fields are assigned, so a throw leaves the old
    // subdivisions in place.
    if (VertexCount(axes, cap, height) > limit || IndexCount(axes, cap, height) > limit)
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
    FSubdivisionsAxes = axes;
    FSubdivisionsCap = cap;
    FSubdivisionsHeight = height;
    // While its properties are read the cylinder is built once, when they are all in.
    if (!ComponentState().Contains(csLoading))
        RebuildMesh(true);
}

void TVelmoraCylinder::SetSubdivisionsAxes(int value) {
    if (value != FSubdivisionsAxes)
        SetSubdivisions(value, FSubdivisionsCap, FSubdivisionsHeight);
}

void TVelmoraCylinder::SetSubdivisionsCap(int value) {
    if (value != FSubdivisionsCap)
        SetSubdivisions(FSubdivisionsAxes, value, FSubdivisionsHeight);
}

void TVelmoraCylinder::SetSubdivisionsHeight(int value) {
    if (value != FSubdivisionsHeight)
        SetSubdivisions(FSubdivisionsAxes, FSubdivisionsCap, value);
}

void TVelmoraCylinder::Loaded() {
    TVelmoraMesh::Loaded();
    RebuildMesh(true);
}

void TVelmoraCylinder::Resize3D() {
    RecalcAbsolute();
    TVelmoraMesh::Resize3D();
}

void TVelmoraCylinder::RebuildMesh(bool isStatic) {
    TMeshData *data = GetMeshData();
    if (!data)
        return;
    const int a = FSubdivisionsAxes, c = FSubdivisionsCap, h = FSubdivisionsHeight, r = a + 1;
    const int n = static_cast<int>(VertexCount(a, c, h)), s = 2 * c * r;
    TVertexBuffer &vb = data->VertexBuffer();
    TIndexBuffer &ib = data->IndexBuffer();
    vb.SetLength(n);
    ib.SetLength(static_cast<int>(IndexCount(a, c, h)));
    const auto dPhi = static_cast<float>(2 * SinglePi / a);
    int k = 0;
    // Appends to one running position k shared by caps and side. A triangle may name a vertex that
    // a later pass of the loop writes, since the buffer already has its full length.
    auto triangle = [&](int i0, int i1, int i2) {
        for (int index : {i0, i1, i2})
            ib.SetIndices(k++, static_cast<uint32_t>(index));
    };
    // No colour is generated: the colour slot is cleared rather than left to what the buffer held.
    auto vertex = [&](int v, const TPoint3D &position, const TPointF &coord, const TPoint3D &normal) {
        vb.SetVertices(v, position);
        vb.SetTexCoord0(v, coord);
        vb.SetNormals(v, normal);
        vb.SetColorF(0, v, TAlphaColorF(0, 0, 0, 0));
    };
    auto f = [](double value) { return static_cast<float>(value); };

    vertex(n - 1, {0, 0.5f, 0}, {0.5f, 0.5f}, {0, 1, 0});
    vertex(n - 2, {0, -0.5f, 0}, {0.5f, 0.5f}, {0, -1, 0});

    auto bottom = [&](int ring, int j) { return c * r + ring * r + j; };
    for (int ring = 0; ring < c; ++ring) {
        // Ring 0 is the innermost and the last ring is the rim: with c = 2 the radii are 0.25 and
        // 0.5.
        const double radius = 0.5 * (ring + 1) / c;
        float phi = 0;
        for (int j = 0; j < a; ++j) {
            const double cp = std::cos(static_cast<double>(phi)), sp = std::sin(static_cast<double>(phi));
            const TPoint3D top(f(radius * cp), 0.5f, f(radius * sp));
            const TPointF topCoord(f(0.5 + radius * cp), f(0.5 - radius * sp));
            vertex(ring * r + j, top, topCoord, {0, 1, 0});
            // The seam copy reuses the values of column 0 instead of a computed angle, so the ring
            // closes exactly although phi gathers rounding errors.
            if (j == 0)
                vertex(ring * r + a, top, topCoord, {0, 1, 0});
            if (ring == 0) {
                triangle(j, j + 1, n - 1);
            } else {
                triangle(ring * r + j, (ring - 1) * r + j + 1, (ring - 1) * r + j);
                triangle(ring * r + j, ring * r + j + 1, (ring - 1) * r + j + 1);
            }
            const TPoint3D low(f(radius * cp), -0.5f, f(radius * sp));
            const TPointF lowCoord(f(0.5 - radius * sp), f(0.5 + radius * cp));
            vertex(bottom(ring, j), low, lowCoord, {0, -1, 0});
            if (j == 0)
                vertex(bottom(ring, a), low, lowCoord, {0, -1, 0});
            if (ring == 0) {
                // The corners turn the opposite way to the top cap's, because this cap faces down.
                triangle(bottom(0, j), n - 2, bottom(0, j + 1));
            } else {
                triangle(bottom(ring, j), bottom(ring - 1, j), bottom(ring - 1, j + 1));
                triangle(bottom(ring, j), bottom(ring - 1, j + 1), bottom(ring, j + 1));
            }
            phi += dPhi;
        }
    }

    auto side = [&](int row, int j) { return s + row * r + j; };
    for (int row = 0; row < h; ++row) {
        // Serves as the texture's X and, less 0.5, as the height. With h = 2 the loop's rows lie
        // at y = 0.5 and 0; the closing row at -0.5 is written during row 0.
        const float u = f(1.0 - static_cast<double>(row) / h);
        float phi = 0;
        for (int j = 0; j < a; ++j) {
            const double cp = std::cos(static_cast<double>(phi)), sp = std::sin(static_cast<double>(phi));
            const TPoint3D normal = TPoint3D(f(cp), 0, f(sp)).Normalize();
            const TPointF around(u, f(static_cast<double>(j) / a));
            const TPoint3D position(f(0.5 * cp), f(u - 0.5), f(0.5 * sp));
            vertex(side(row, j), position, around, normal);
            if (row == 0)
                vertex(side(h, j), {f(0.5 * cp), -0.5f, f(0.5 * sp)}, {0, around.Y}, normal);
            if (j == 0) {
                // The seam needs its own vertex: same place as column 0, but texture Y is 1
                // instead of 0. Sharing column 0 would make the last column run back from 11/12 to
                // 0 when there are 12 columns.
                vertex(side(row, a), position, {u, 1}, normal);
                if (row == 0)
                    vertex(side(h, a), {0.5f, -0.5f, 0}, {0, 1}, {1, 0, 0});
            }
            triangle(side(row, j), side(row + 1, j), side(row + 1, j + 1));
            triangle(side(row, j), side(row + 1, j + 1), side(row, j + 1));
            phi += dPhi;
        }
    }
    ComputeTangentsAndBinormals();
    if (isStatic)
        CreateStaticBuffer();
}

void TVelmoraCylinder::PublishProperties(fmx::TPropertyPublisher<TVelmoraCylinder> &p) {
    using C = TVelmoraCylinder;
    // These defaults repeat the fields' initial values in the class declaration; change both
    // together.
    p.Integer("SubdivisionsAxes", &C::SubdivisionsAxes, &C::SetSubdivisionsAxes).SetDefault("12");
    p.Integer("SubdivisionsCap", &C::SubdivisionsCap, &C::SetSubdivisionsCap).SetDefault("1");
    p.Integer("SubdivisionsHeight", &C::SubdivisionsHeight, &C::SetSubdivisionsHeight).SetDefault("1");
}

} // namespace velmora
