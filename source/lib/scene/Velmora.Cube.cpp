#include "lib/scene/Velmora.Cube.h"

#include "platform/sys/Exceptions.h"

#include <array>
#include <cstring>
#include <limits>

namespace velmora {

using namespace fmx;

TVelmoraCube::TVelmoraCube(TComponent *owner) : TVelmoraMesh(owner) {
    FDef = new TMeshDef(nullptr);
    RebuildMesh(true);
}

int64_t TVelmoraCube::QuadCount(int64_t width, int64_t height, int64_t depth) {
    return 2 * (width * depth + depth * height + width * height);
}

void TVelmoraCube::SetSubdivision(int &field, int value) {
    if (value == field)
        return;
    const int old = field;
    const int next = value < 1 ? 1 : value;
    field = next;
    // The buffers count vertices and indices in 32 bits: six indices per quad is the larger count.
    const int64_t quads = QuadCount(FSubdivisionsWidth, FSubdivisionsHeight, FSubdivisionsDepth);
    if (quads > std::numeric_limits<int32_t>::max() / 6) {
        field = old;
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
    }
    // While its properties are read (or set together) the cube is built once, when they are all in.
    if (ComponentState().Contains(csLoading))
        return;
    try {
        RebuildMesh(true);
    } catch (...) {
        field = old;
        RebuildMesh(true);
        throw;
    }
}

void TVelmoraCube::SetSubdivisionsWidth(int value) {
    SetSubdivision(FSubdivisionsWidth, value);
}
void TVelmoraCube::SetSubdivisionsHeight(int value) {
    SetSubdivision(FSubdivisionsHeight, value);
}
void TVelmoraCube::SetSubdivisionsDepth(int value) {
    SetSubdivision(FSubdivisionsDepth, value);
}

void TVelmoraCube::Loaded() {
    TVelmoraMesh::Loaded();
    RebuildMesh(true);
}

void TVelmoraCube::Resize3D() {
    RecalcAbsolute();
    TVelmoraMesh::Resize3D();
}

namespace {

// Runs `body` once per row or column of an axis cut into `count` equal parts, with the part's two edges
// (-0.5 to 0.5 along the axis). Rows are counted by index and each edge is computed from its index: a float
// that steps along the axis drifts, and for large counts gave more rows than the buffers hold.
template <class F> void ForEachStep(int count, F body) {
    const auto edge = [count](int i) { return static_cast<float>(static_cast<double>(i) / count - 0.5); };
    for (int i = 0; i < count; ++i)
        body(edge(i), edge(i + 1));
}

} // namespace

void TVelmoraCube::RebuildMesh(bool isStatic) {
    TMeshData *data = GetMeshData();
    if (!data)
        return;
    const int w = FSubdivisionsWidth, h = FSubdivisionsHeight, d = FSubdivisionsDepth;
    const auto quads = static_cast<int>(QuadCount(w, h, d));
    TVertexBuffer &vb = data->VertexBuffer();
    TIndexBuffer &ib = data->IndexBuffer();
    // In the mesh's own layout (the colour as floats only) with 32-bit indices, the bytes are written in
    // place, exactly as the checked setters store them: a finely divided cube has hundreds of thousands of
    // vertices. Any other layout goes through the setters, which raise what is missing.
    const int position = vb.Offset(TVertexFormat::Vertex), normalAt = vb.Offset(TVertexFormat::Normal),
              coordinate = vb.Offset(TVertexFormat::TexCoord0), colourAt = vb.Offset(TVertexFormat::ColorF0);
    const bool direct = position >= 0 && normalAt >= 0 && coordinate >= 0 && colourAt >= 0 &&
                        !vb.Has(TVertexFormat::Color0) && ib.Format() == TIndexFormat::UInt32;
    // Written in place, a vertex that holds nothing but these attributes (the tangent frame is written
    // below) has every byte written, as has every index: the tens of megabytes are not cleared first.
    int written = 0;
    for (TVertexFormat f : {TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                            TVertexFormat::ColorF0, TVertexFormat::Tangent, TVertexFormat::BiNormal})
        written += vb.Has(f) ? VertexFormatSize(f) : 0;
    const bool overwritten = direct && vb.Has(TVertexFormat::Tangent) && vb.Has(TVertexFormat::BiNormal) &&
                             written == vb.VertexSize();
    if (overwritten) {
        vb.SetLengthForOverwrite(4 * quads);
        ib.SetLengthForOverwrite(6 * quads);
    } else {
        vb.SetLength(4 * quads);
        ib.SetLength(6 * quads);
    }
    uint8_t *const vertexBytes = direct ? vb.Buffer() : nullptr;
    uint8_t *const indexBytes = direct ? ib.Buffer() : nullptr;
    const auto stride = static_cast<size_t>(vb.VertexSize());
    int q = 0, k = 0;
    auto quad = [&](const std::array<TPoint3D, 4> &corners, const TPoint3D &normal,
                    const TAlphaColorF &colour, TPointF (*coord)(const TPoint3D &)) {
        const TAlphaColor packed = colour.ToAlphaColor();
        if (vertexBytes) {
            // Kept as floats, each channel byte / 255, as the setter keeps a 32-bit colour.
            const auto channel = [packed](int shift) {
                return static_cast<float>((packed >> shift) & 0xFF) / 255.0f;
            };
            const TAlphaColorF stored(channel(16), channel(8), channel(0), channel(24));
            for (int i = 0; i < 4; ++i) {
                uint8_t *const vertex = vertexBytes + static_cast<size_t>(4 * q + i) * stride;
                const TPointF texCoord = coord(corners[i]);
                std::memcpy(vertex + position, &corners[i], sizeof(TPoint3D));
                std::memcpy(vertex + normalAt, &normal, sizeof(TPoint3D));
                std::memcpy(vertex + colourAt, &stored, sizeof(stored));
                std::memcpy(vertex + coordinate, &texCoord, sizeof(TPointF));
            }
            for (int offset : {0, 2, 1, 0, 3, 2}) {
                const auto index = static_cast<uint32_t>(4 * q + offset);
                std::memcpy(indexBytes + 4 * static_cast<size_t>(k++), &index, sizeof(index));
            }
            ++q;
            return;
        }
        for (int i = 0; i < 4; ++i) {
            vb.SetVertices(4 * q + i, corners[i]);
            vb.SetNormals(4 * q + i, normal);
            vb.SetColor(0, 4 * q + i, packed);
            vb.SetTexCoord0(4 * q + i, coord(corners[i]));
        }
        for (int offset : {0, 2, 1, 0, 3, 2})
            ib.SetIndices(k++, static_cast<uint32_t>(4 * q + offset));
        ++q;
    };
    // Texture coordinates come from each corner's own position, in double precision.
    static TPointF (*const xz)(const TPoint3D &) = [](const TPoint3D &p) {
        return TPointF(static_cast<float>(p.X + 0.5), static_cast<float>(p.Z + 0.5));
    };
    static TPointF (*const xy)(const TPoint3D &) = [](const TPoint3D &p) {
        return TPointF(static_cast<float>(p.X + 0.5), static_cast<float>(p.Y + 0.5));
    };
    static TPointF (*const yx)(const TPoint3D &) = [](const TPoint3D &p) {
        return TPointF(static_cast<float>(p.Y + 0.5), static_cast<float>(p.X + 0.5));
    };
    static TPointF (*const yz)(const TPoint3D &) = [](const TPoint3D &p) {
        return TPointF(static_cast<float>(p.Y + 0.5), static_cast<float>(p.Z + 0.5));
    };
    static TPointF (*const zy)(const TPoint3D &) = [](const TPoint3D &p) {
        return TPointF(static_cast<float>(p.Z + 0.5), static_cast<float>(p.Y + 0.5));
    };
    const TAlphaColorF red(1, 0, 0, 1), green(0, 1, 0, 1), blue(0, 0, 1, 1), cyan(0, 1, 1, 1),
        magenta(1, 0, 1, 1), yellow(1, 1, 0, 1);

    // Faces -Y and +Y, one row per Z step.
    ForEachStep(d, [&](float z0, float z1) {
        ForEachStep(w, [&](float x0, float x1) {
            quad({TPoint3D(x0, -0.5f, z0), {x1, -0.5f, z0}, {x1, -0.5f, z1}, {x0, -0.5f, z1}}, {0, -1, 0},
                 red, xz);
        });
        ForEachStep(w, [&](float x0, float x1) {
            quad({TPoint3D(x1, 0.5f, z1), {x1, 0.5f, z0}, {x0, 0.5f, z0}, {x0, 0.5f, z1}}, {0, 1, 0}, green,
                 xz);
        });
    });
    // Faces +Z and -Z, one row per Y step.
    ForEachStep(h, [&](float y0, float y1) {
        ForEachStep(w, [&](float x0, float x1) {
            quad({TPoint3D(x0, y0, 0.5f), {x1, y0, 0.5f}, {x1, y1, 0.5f}, {x0, y1, 0.5f}}, {0, 0, 1}, blue,
                 xy);
        });
        ForEachStep(w, [&](float x0, float x1) {
            quad({TPoint3D(x1, y1, -0.5f), {x1, y0, -0.5f}, {x0, y0, -0.5f}, {x0, y1, -0.5f}}, {0, 0, -1},
                 cyan, yx);
        });
    });
    // Faces +X and -X, one row per Y step.
    ForEachStep(h, [&](float y0, float y1) {
        ForEachStep(d, [&](float z0, float z1) {
            quad({TPoint3D(0.5f, y0, z0), {0.5f, y1, z0}, {0.5f, y1, z1}, {0.5f, y0, z1}}, {1, 0, 0}, magenta,
                 yz);
        });
        ForEachStep(d, [&](float z0, float z1) {
            quad({TPoint3D(-0.5f, y0, z0), {-0.5f, y0, z1}, {-0.5f, y1, z1}, {-0.5f, y1, z0}}, {-1, 0, 0},
                 yellow, zy);
        });
    });

    ComputeTangentsAndBinormals();
    if (isStatic)
        CreateStaticBuffer();
}

void TVelmoraCube::PublishProperties(fmx::TPropertyPublisher<TVelmoraCube> &p) {
    using C = TVelmoraCube;
    p.Integer("SubdivisionsDepth", &C::SubdivisionsDepth, &C::SetSubdivisionsDepth).SetDefault("1");
    p.Integer("SubdivisionsHeight", &C::SubdivisionsHeight, &C::SetSubdivisionsHeight).SetDefault("1");
    p.Integer("SubdivisionsWidth", &C::SubdivisionsWidth, &C::SetSubdivisionsWidth).SetDefault("1");
}

} // namespace velmora
