#include "lib/scene/Velmora.Cube.h"

#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "lib/definitions/Velmora.DefTypes.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Threads.h"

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

// The edge i of an axis cut into `count` equal parts, from -0.5 to 0.5.
float Edge(int count, int i) {
    return static_cast<float>(static_cast<double>(i) / count - 0.5);
}

// Runs `body` once per row or column of an axis cut into `count` equal parts, with the part's index and
// its two edges. Rows are counted by index and each edge is computed from its index: a float that steps
// along the axis drifts, and for large counts gave more rows than the buffers hold.
template <class F> void ForEachStep(int count, F body) {
    for (int i = 0; i < count; ++i)
        body(i, Edge(count, i), Edge(count, i + 1));
}

// Every edge of the axis is a float of its own: no two grid points of a face share a position.
bool DistinctEdges(int count) {
    for (int i = 0; i < count; ++i)
        if (!(Edge(count, i) < Edge(count, i + 1)))
            return false;
    return true;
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
    // Written in place, a vertex that holds nothing but these attributes (its tangent frame included) has
    // every byte written, as has every index: the tens of megabytes are not cleared first.
    int written = 0;
    for (TVertexFormat f : {TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                            TVertexFormat::ColorF0, TVertexFormat::Tangent, TVertexFormat::BiNormal})
        written += vb.Has(f) ? VertexFormatSize(f) : 0;
    const bool framed = direct && vb.Has(TVertexFormat::Tangent) && vb.Has(TVertexFormat::BiNormal);
    const bool overwritten = framed && written == vb.VertexSize();
    const int tangentAt = vb.Offset(TVertexFormat::Tangent), binormalAt = vb.Offset(TVertexFormat::BiNormal);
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
    // The build knows which vertices are one corner of the grid of a face: they hold the same position,
    // normal, colour and texture coordinates, while corners of a face differ in position and faces in
    // their normal. A draw that reads no more than those (and the position and normal) welds the vertices
    // by these classes instead of comparing their bytes. Written in place only, with every edge a float of
    // its own.
    // A draw that reads the position alone (a depth or shadow pass) merges the corners of neighbouring
    // faces too: for it each point of the box's surface grid is a class.
    using TVertexClasses = TMeshBufferObject::TVertexClasses;
    std::shared_ptr<TVertexClasses> classes, points;
    if (vertexBytes && DistinctEdges(w) && DistinctEdges(h) && DistinctEdges(d)) {
        classes = std::make_shared<TVertexClasses>();
        classes->ClassOf.resize(4 * static_cast<size_t>(quads));
        classes->VertexSize = vb.VertexSize();
        classes->Alike = {{position, VertexFormatSize(TVertexFormat::Vertex)},
                          {normalAt, VertexFormatSize(TVertexFormat::Normal)},
                          {coordinate, VertexFormatSize(TVertexFormat::TexCoord0)},
                          {colourAt, VertexFormatSize(TVertexFormat::ColorF0)}};
        classes->Apart = {classes->Alike[0], classes->Alike[1]};
        points = std::make_shared<TVertexClasses>();
        points->ClassOf.resize(4 * static_cast<size_t>(quads));
        points->VertexSize = vb.VertexSize();
        points->Alike = {classes->Alike[0]};
        points->Apart = {classes->Alike[0]};
    }
    // The surface grid's points: the -Y layer, the +Y layer, then a ring of 2 (w + d) points per layer
    // between, each ring counted from (0, 0) along +X, then +Z, then back along -X and -Z.
    const auto w1 = static_cast<uint32_t>(w) + 1, d1 = static_cast<uint32_t>(d) + 1;
    const auto ring = static_cast<uint32_t>(2 * (w + d));
    const auto pointOf = [&](uint32_t ix, uint32_t iy, uint32_t iz) -> uint32_t {
        const auto uw = static_cast<uint32_t>(w), uh = static_cast<uint32_t>(h), ud = static_cast<uint32_t>(d);
        if (iy == 0)
            return iz * w1 + ix;
        if (iy == uh)
            return w1 * d1 + iz * w1 + ix;
        const uint32_t layer = 2 * w1 * d1 + (iy - 1) * ring;
        if (iz == 0)
            return layer + ix;
        if (ix == uw)
            return layer + uw + iz;
        if (iz == ud)
            return layer + uw + ud + (uw - ix);
        return layer + 2 * uw + ud + (ud - iz);
    };
    // The face being built: its first class, the corners a row of it has, and which face it is (-Y, +Y,
    // +Z, -Z, +X, -X), by which a corner's row and column name its surface point.
    uint32_t faceClasses = 0, rowCorners = 0;
    int faceKind = 0;
    const auto surfacePoint = [&](uint32_t row, uint32_t column) {
        const auto uw = static_cast<uint32_t>(w), uh = static_cast<uint32_t>(h), ud = static_cast<uint32_t>(d);
        switch (faceKind) {
        case 0:
            return pointOf(column, 0, row);
        case 1:
            return pointOf(column, uh, row);
        case 2:
            return pointOf(column, row, ud);
        case 3:
            return pointOf(column, row, 0);
        case 4:
            return pointOf(uw, row, column);
        default:
            return pointOf(0, row, column);
        }
    };
    int q = 0, k = 0;
    // `grid` names each corner's place on the face's grid: the row and the column.
    auto quad = [&](const std::array<TPoint3D, 4> &corners, const TPoint3D &normal, const TAlphaColorF &colour,
                    TPointF (*coord)(const TPoint3D &), const std::array<std::array<int, 2>, 4> &grid) {
        const TAlphaColor packed = colour.ToAlphaColor();
        if (vertexBytes) {
            // Kept as floats, each channel byte / 255, as the setter keeps a 32-bit colour.
            const auto channel = [packed](int shift) {
                return static_cast<float>((packed >> shift) & 0xFF) / 255.0f;
            };
            const TAlphaColorF stored(channel(16), channel(8), channel(0), channel(24));
            const std::array<TPointF, 4> texCoords = {coord(corners[0]), coord(corners[1]), coord(corners[2]),
                                                      coord(corners[3])};
            // The tangent frame of the quad's triangles (0, 2, 1) and (0, 3, 2), in the one pass: each vertex
            // takes its last triangle's, as ComputeTangentsAndBinormals gives them from these very bytes.
            std::pair<TPoint3D, TPoint3D> first, second;
            if (framed) {
                first = TangentFrame(corners[0], corners[2], corners[1], texCoords[0], texCoords[2], texCoords[1]);
                second = TangentFrame(corners[0], corners[3], corners[2], texCoords[0], texCoords[3], texCoords[2]);
            }
            for (int i = 0; i < 4; ++i) {
                uint8_t *const vertex = vertexBytes + static_cast<size_t>(4 * q + i) * stride;
                const TPointF &texCoord = texCoords[static_cast<size_t>(i)];
                if (framed) {
                    const std::pair<TPoint3D, TPoint3D> &frame = i == 1 ? first : second;
                    std::memcpy(vertex + tangentAt, &frame.first, sizeof(TPoint3D));
                    std::memcpy(vertex + binormalAt, &frame.second, sizeof(TPoint3D));
                }
                std::memcpy(vertex + position, &corners[i], sizeof(TPoint3D));
                std::memcpy(vertex + normalAt, &normal, sizeof(TPoint3D));
                std::memcpy(vertex + colourAt, &stored, sizeof(stored));
                std::memcpy(vertex + coordinate, &texCoord, sizeof(TPointF));
                if (classes) {
                    const auto row = static_cast<uint32_t>(grid[static_cast<size_t>(i)][0]),
                               column = static_cast<uint32_t>(grid[static_cast<size_t>(i)][1]);
                    const size_t at = 4 * static_cast<size_t>(q) + static_cast<size_t>(i);
                    classes->ClassOf[at] = faceClasses + row * rowCorners + column;
                    points->ClassOf[at] = surfacePoint(row, column);
                }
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
    // Each face's grid has (rows + 1) x (columns + 1) corners; the faces' classes follow one another.
    const auto h1 = static_cast<uint32_t>(h) + 1;
    const uint32_t belowY = 0, aboveY = w1 * d1, frontZ = 2 * w1 * d1, backZ = frontZ + w1 * h1,
                   rightX = backZ + w1 * h1, leftX = rightX + d1 * h1;
    if (classes) {
        classes->Count = leftX + d1 * h1;
        points->Count = 2 * w1 * d1 + static_cast<uint32_t>(h - 1) * ring;
    }

    // Faces -Y and +Y, one row per Z step; a corner's place is (z, x).
    rowCorners = w1;
    ForEachStep(d, [&](int iz, float z0, float z1) {
        faceClasses = belowY;
        faceKind = 0;
        ForEachStep(w, [&](int ix, float x0, float x1) {
            quad({TPoint3D(x0, -0.5f, z0), {x1, -0.5f, z0}, {x1, -0.5f, z1}, {x0, -0.5f, z1}}, {0, -1, 0},
                 red, xz, {{{iz, ix}, {iz, ix + 1}, {iz + 1, ix + 1}, {iz + 1, ix}}});
        });
        faceClasses = aboveY;
        faceKind = 1;
        ForEachStep(w, [&](int ix, float x0, float x1) {
            quad({TPoint3D(x1, 0.5f, z1), {x1, 0.5f, z0}, {x0, 0.5f, z0}, {x0, 0.5f, z1}}, {0, 1, 0}, green,
                 xz, {{{iz + 1, ix + 1}, {iz, ix + 1}, {iz, ix}, {iz + 1, ix}}});
        });
    });
    // Faces +Z and -Z, one row per Y step; a corner's place is (y, x).
    ForEachStep(h, [&](int iy, float y0, float y1) {
        faceClasses = frontZ;
        faceKind = 2;
        ForEachStep(w, [&](int ix, float x0, float x1) {
            quad({TPoint3D(x0, y0, 0.5f), {x1, y0, 0.5f}, {x1, y1, 0.5f}, {x0, y1, 0.5f}}, {0, 0, 1}, blue,
                 xy, {{{iy, ix}, {iy, ix + 1}, {iy + 1, ix + 1}, {iy + 1, ix}}});
        });
        faceClasses = backZ;
        faceKind = 3;
        ForEachStep(w, [&](int ix, float x0, float x1) {
            quad({TPoint3D(x1, y1, -0.5f), {x1, y0, -0.5f}, {x0, y0, -0.5f}, {x0, y1, -0.5f}}, {0, 0, -1},
                 cyan, yx, {{{iy + 1, ix + 1}, {iy, ix + 1}, {iy, ix}, {iy + 1, ix}}});
        });
    });
    // Faces +X and -X, one row per Y step; a corner's place is (y, z).
    rowCorners = d1;
    ForEachStep(h, [&](int iy, float y0, float y1) {
        faceClasses = rightX;
        faceKind = 4;
        ForEachStep(d, [&](int iz, float z0, float z1) {
            quad({TPoint3D(0.5f, y0, z0), {0.5f, y1, z0}, {0.5f, y1, z1}, {0.5f, y0, z1}}, {1, 0, 0}, magenta,
                 yz, {{{iy, iz}, {iy + 1, iz}, {iy + 1, iz + 1}, {iy, iz + 1}}});
        });
        faceClasses = leftX;
        faceKind = 5;
        ForEachStep(d, [&](int iz, float z0, float z1) {
            quad({TPoint3D(-0.5f, y0, z0), {-0.5f, y0, z1}, {-0.5f, y1, z1}, {-0.5f, y1, z0}}, {-1, 0, 0},
                 yellow, zy, {{{iy, iz}, {iy, iz + 1}, {iy + 1, iz + 1}, {iy + 1, iz}}});
        });
    });

    if (!framed)
        ComputeTangentsAndBinormals();
    if (!isStatic)
        return;
    CreateStaticBuffer();
    // The classes go with the very bytes the definition's static buffer now draws; a buffer built later
    // (off this thread) welds by comparing bytes as any other.
    auto *def = dynamic_cast<TCustomMeshDef *>(FDef);
    if (classes && def && def->BufferObject() && def->GetVertexSource() && sys::TThread::IsMainThread()) {
        classes->Vertices = def->GetVertexSource()->ShareBuffer();
        points->Vertices = classes->Vertices;
        def->BufferObject()->SetVertexClasses({std::move(classes), std::move(points)});
    }
}

void TVelmoraCube::PublishProperties(fmx::TPropertyPublisher<TVelmoraCube> &p) {
    using C = TVelmoraCube;
    p.Integer("SubdivisionsDepth", &C::SubdivisionsDepth, &C::SetSubdivisionsDepth).SetDefault("1");
    p.Integer("SubdivisionsHeight", &C::SubdivisionsHeight, &C::SetSubdivisionsHeight).SetDefault("1");
    p.Integer("SubdivisionsWidth", &C::SubdivisionsWidth, &C::SetSubdivisionsWidth).SetDefault("1");
}

} // namespace velmora
