// The cube, sphere and cylinder generators on real GL (their geometry goes into a static GPU buffer):
// counts, sample vertices and indices, bounds, outward normals and inward winding, subdivision limits.
#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "lib/scene/Velmora.Cube.h"
#include "lib/scene/Velmora.Cylinder.h"
#include "lib/scene/Velmora.Scene.Module.h"
#include "lib/scene/Velmora.Sphere.h"
#include "platform/fmx/core/FormStream.h"
#include "platform/sys/Exceptions.h"
#include "support/GLTest.h"

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

namespace velmora::test {
namespace {

using fmx::TPoint3D;
using fmx::TPointF;

void ExpectNear(const TPoint3D &a, const TPoint3D &b) {
    EXPECT_NEAR(a.X, b.X, 1e-6f);
    EXPECT_NEAR(a.Y, b.Y, 1e-6f);
    EXPECT_NEAR(a.Z, b.Z, 1e-6f);
}

// The geometry the definition holds after the hand-over.
struct TGeometry {
    const fmx::TVertexBuffer &V;
    const fmx::TIndexBuffer &I;
    explicit TGeometry(TVelmoraMesh &mesh)
        : V(*static_cast<TMeshDef *>(mesh.Def())->GetVertexSource()),
          I(*static_cast<TMeshDef *>(mesh.Def())->GetIndexSource()) {}
    std::vector<uint32_t> Indices(int from, int count) const {
        std::vector<uint32_t> out;
        for (int i = from; i < from + count; ++i)
            out.push_back(I.Indices(i));
        return out;
    }
};

// Every vertex within the unit box, every normal of unit length pointing away from the axis or centre
// `outward` gives, every triangle wound so that (b - a) x (c - a) points into the solid; returns the box.
fmx::TBoundingBox CheckSolid(const TGeometry &g, const std::function<TPoint3D(const TPoint3D &)> &outward) {
    std::vector<TPoint3D> points;
    for (int v = 0; v < g.V.Length(); ++v) {
        const TPoint3D p = g.V.Vertices(v), n = g.V.Normals(v);
        points.push_back(p);
        EXPECT_NEAR(n.Length(), 1, 1e-5f) << v;
        EXPECT_GE(n.DotProduct(outward(p)), -1e-6f) << "normal of vertex " << v;
    }
    for (int i = 0; i + 2 < g.I.Length(); i += 3) {
        const TPoint3D a = g.V.Vertices(static_cast<int>(g.I.Indices(i))),
                       b = g.V.Vertices(static_cast<int>(g.I.Indices(i + 1))),
                       c = g.V.Vertices(static_cast<int>(g.I.Indices(i + 2)));
        const TPoint3D cross = (b - a).CrossProduct(c - a), centre = (a + b + c) / 3;
        if (cross.Length() > 1e-9f) {
            EXPECT_LT(cross.DotProduct(outward(centre)), 0) << "triangle at index " << i;
        }
    }
    return fmx::TBoundingBox::Create(points.data(), points.size());
}

TPoint3D FromCentre(const TPoint3D &p) {
    return p;
}

class PrimitivesTest : public GLTest {
protected:
    fmx::TComponent FOwner{nullptr};
};

TEST_F(PrimitivesTest, CubeGeometry) {
    auto *cube = new TVelmoraCube(&FOwner);
    EXPECT_EQ(cube->GetMeshData()->VertexBuffer().Length(), 0) << "the CPU copy is released";
    EXPECT_EQ(cube->GetMeshData()->IndexBuffer().Length(), 0);
    EXPECT_TRUE(cube->GetIsStatic());
    ASSERT_NE(static_cast<TMeshDef *>(cube->Def())->BufferObject(), nullptr);
    {
        const TGeometry g(*cube);
        ASSERT_EQ(g.V.Length(), 24);
        ASSERT_EQ(g.I.Length(), 36);
        const TPoint3D first[4] = {
            {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f}};
        const TPointF coords[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int v = 0; v < 4; ++v) {
            EXPECT_EQ(g.V.Vertices(v), first[v]);
            EXPECT_EQ(g.V.Normals(v), TPoint3D(0, -1, 0));
            EXPECT_EQ(g.V.ColorF(0, v), fmx::TAlphaColorF(1, 0, 0, 1));
            EXPECT_EQ(g.V.TexCoord0(v), coords[v]);
        }
        EXPECT_EQ(g.V.Vertices(4), TPoint3D(0.5f, 0.5f, 0.5f));
        EXPECT_EQ(g.V.Vertices(7), TPoint3D(-0.5f, 0.5f, 0.5f));
        EXPECT_EQ(g.Indices(0, 6), (std::vector<uint32_t>{0, 2, 1, 0, 3, 2}));
        // Face colours in emission order: -Y, +Y, +Z, -Z, +X, -X.
        const fmx::TAlphaColorF colours[6] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1},
                                              {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 0, 1}};
        for (int face = 0; face < 6; ++face)
            EXPECT_EQ(g.V.ColorF(0, 4 * face), colours[face]) << face;
        EXPECT_EQ(g.V.TexCoord0(12 + 1), TPointF(0, 1)) << "-Z takes (y, x)";
        EXPECT_EQ(g.V.TexCoord0(20 + 1), TPointF(1, 0)) << "-X takes (z, y)";
        EXPECT_EQ(CheckSolid(g, FromCentre), fmx::TBoundingBox(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f));
    }

    cube->SetSubdivisionsWidth(2);
    cube->SetSubdivisionsHeight(3);
    cube->SetSubdivisionsDepth(4);
    const TGeometry g(*cube);
    EXPECT_EQ(g.V.Length(), 208);
    EXPECT_EQ(g.I.Length(), 312);
    ExpectNear(g.V.Vertices(4), {0, -0.5f, -0.5f});
    const TPoint3D plusY[4] = {
        {0, 0.5f, -0.25f}, {0, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.25f}};
    for (int v = 0; v < 4; ++v)
        ExpectNear(g.V.Vertices(8 + v), plusY[v]);
    EXPECT_EQ(g.V.Vertices(64), TPoint3D(-0.5f, -0.5f, 0.5f));
    EXPECT_EQ(g.V.Normals(64), TPoint3D(0, 0, 1));
    CheckSolid(g, FromCentre);
}

// The cube writes its vertices over storage it does not clear first, so every byte of each one is checked
// against the face it lies on: the layout is the six attributes below and nothing else, and each face's
// colour and its tangent frame (u and v running along two of its edges) follow from the face alone.
TEST_F(PrimitivesTest, EveryByteOfACubeVertexComesFromItsFace) {
    using F = fmx::TVertexFormat;
    auto *cube = new TVelmoraCube(&FOwner);
    cube->SetSubdivisionsWidth(3);
    cube->SetSubdivisionsHeight(2);
    cube->SetSubdivisionsDepth(5);
    const TGeometry g(*cube);
    int layout = 0;
    for (F f : {F::Vertex, F::Normal, F::TexCoord0, F::ColorF0, F::Tangent, F::BiNormal}) {
        ASSERT_TRUE(g.V.Has(f)) << static_cast<int>(f);
        layout += fmx::VertexFormatSize(f);
    }
    ASSERT_EQ(layout, g.V.VertexSize());
    ASSERT_EQ(g.V.Length(), 4 * 2 * (3 * 5 + 5 * 2 + 3 * 2));
    struct TFace {
        TPoint3D Normal, U, V;
        fmx::TAlphaColorF Colour;
    };
    const TFace faces[] = {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 0, 1}},
                           {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0, 1}},
                           {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1, 1}},
                           {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {0, 1, 1, 1}},
                           {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1, 1}},
                           {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 1, 0, 1}}};
    for (int v = 0; v < g.V.Length(); ++v) {
        const TPoint3D n = g.V.Normals(v), p = g.V.Vertices(v);
        const TFace *face = nullptr;
        for (const TFace &candidate : faces)
            if (candidate.Normal == n)
                face = &candidate;
        ASSERT_NE(face, nullptr) << "normal of vertex " << v;
        EXPECT_NEAR(p.DotProduct(n), 0.5f, 1e-6f) << "vertex " << v << " lies on its face";
        EXPECT_EQ(g.V.ColorF(0, v), face->Colour) << v;
        const TPointF uv = g.V.TexCoord0(v);
        EXPECT_NEAR(uv.X, p.DotProduct(face->U) + 0.5f, 1e-6f) << v;
        EXPECT_NEAR(uv.Y, p.DotProduct(face->V) + 0.5f, 1e-6f) << v;
        ExpectNear(g.V.Tangents(v), face->U);
        ExpectNear(g.V.BiNormals(v), face->V);
    }
}

TEST_F(PrimitivesTest, CubeSubdivisionLimitsAndTheDesignersSize) {
    auto *cube = new TVelmoraCube(&FOwner);
    auto *def = static_cast<TMeshDef *>(cube->Def());
    const fmx::TVertexBuffer *before = def->GetVertexSource();
    cube->SetSubdivisionsWidth(1);
    EXPECT_EQ(def->GetVertexSource(), before) << "the current value does not rebuild";
    cube->SetSubdivisionsWidth(2);
    cube->SetSubdivisionsDepth(2);
    ExpectNear(def->GetVertexSource()->Vertices(2), {0, -0.5f, 0});
    EXPECT_EQ(def->GetVertexSource()->TexCoord0(2), TPointF(0.5f, 0.5f)) << "coordinates ignore subdivisions";
    for (int value : {0, -5}) {
        cube->SetSubdivisionsHeight(value);
        EXPECT_EQ(cube->SubdivisionsHeight(), 1);
    }
    cube->SetSubdivisionsWidth(128);
    cube->SetSubdivisionsHeight(128);
    cube->SetSubdivisionsDepth(128);
    EXPECT_EQ(def->GetVertexSource()->Length(), 393216);
    EXPECT_EQ(def->GetIndexSource()->Length(), 589824);

    // Counts past what the 32-bit buffers hold (a signed overflow in 32-bit arithmetic) are refused, and
    // the cube keeps both its value and its geometry.
    const fmx::TVertexBuffer *held = def->GetVertexSource();
    for (int value : {1000000, std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(value);
        EXPECT_THROW(cube->SetSubdivisionsWidth(value), sys::EArgumentOutOfRangeException);
        EXPECT_EQ(cube->SubdivisionsWidth(), 128);
        EXPECT_EQ(def->GetVertexSource(), held);
        EXPECT_EQ(def->GetVertexSource()->Length(), 393216);
    }
}

// Large counts are built row for row: a row counter that steps by a float drifts (10,000 steps made 10,001
// rows, more than the buffers held). The last -Y quad of each face row must end exactly on the far corner.
TEST_F(PrimitivesTest, CubeBuildsLargeSubdivisionCountsRowForRow) {
    const struct {
        int W, H, D;
        int Quads; // 2 (wd + dh + wh)
    } cases[] = {{10000, 1, 1, 40002}, {1, 1, 100000, 400002}, {3, 7, 1000, 20042}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << " x " << c.H << " x " << c.D);
        auto *cube = new TVelmoraCube(&FOwner);
        cube->SetSubdivisionsWidth(c.W);
        cube->SetSubdivisionsHeight(c.H);
        cube->SetSubdivisionsDepth(c.D);
        EXPECT_EQ(cube->SubdivisionsWidth(), c.W);
        EXPECT_EQ(cube->SubdivisionsDepth(), c.D);
        const TGeometry g(*cube);
        ASSERT_EQ(g.V.Length(), 4 * c.Quads);
        ASSERT_EQ(g.I.Length(), 6 * c.Quads);
        // Per Z row: W quads of -Y, then W of +Y; the last -Y quad spans the far column and row.
        const int last = 4 * ((c.D - 1) * 2 * c.W + c.W - 1);
        ExpectNear(g.V.Vertices(last),
                   {static_cast<float>(0.5 - 1.0 / c.W), -0.5f, static_cast<float>(0.5 - 1.0 / c.D)});
        EXPECT_EQ(g.V.Vertices(last + 2), TPoint3D(0.5f, -0.5f, 0.5f));
        // The second quad of the first row starts one column in.
        if (c.W > 1)
            ExpectNear(g.V.Vertices(4), {static_cast<float>(1.0 / c.W - 0.5), -0.5f, -0.5f});
        std::vector<TPoint3D> points(static_cast<size_t>(g.V.Length()));
        for (int v = 0; v < g.V.Length(); ++v)
            points[static_cast<size_t>(v)] = g.V.Vertices(v);
        EXPECT_EQ(fmx::TBoundingBox::Create(points.data(), points.size()),
                  fmx::TBoundingBox(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f));
        delete cube;
    }
}

// The cube writes each vertex's tangent frame as it builds the vertex: the bytes are those its triangles give
// when computed again from the positions and coordinates (the last triangle of a vertex wins).
TEST_F(PrimitivesTest, TheCubesTangentFramesAreThoseItsTrianglesGive) {
    auto *cube = new TVelmoraCube(&FOwner);
    cube->SetSubdivisionsWidth(6);
    cube->SetSubdivisionsHeight(4);
    cube->SetSubdivisionsDepth(3);
    fmx::TVertexBuffer built(static_cast<TMeshDef *>(cube->Def())->GetVertexSource()->Format(), 0);
    built.Assign(*static_cast<TMeshDef *>(cube->Def())->GetVertexSource());
    cube->SetIsStatic(false);
    fmx::TVertexBuffer &vertices = cube->GetMeshData()->VertexBuffer();
    ASSERT_EQ(vertices.Size(), built.Size());
    // Other frames first, so that every one is written again.
    for (int v = 0; v < vertices.Length(); ++v) {
        vertices.SetTangents(v, {7, 7, 7});
        vertices.SetBiNormals(v, {-7, 7, -7});
    }
    cube->ComputeTangentsAndBinormals();
    for (int v = 0; v < vertices.Length(); ++v)
        ASSERT_EQ(std::memcmp(vertices.Buffer() + static_cast<size_t>(v) * static_cast<size_t>(vertices.VertexSize()),
                              std::as_const(built).Buffer() + static_cast<size_t>(v) * static_cast<size_t>(built.VertexSize()),
                              static_cast<size_t>(built.VertexSize())),
                  0)
            << "vertex " << v;
}

// The cube tells its static buffer which vertices are one corner of a face, and which one point of its
// surface: a draw that reads the position, normal, colour and coordinates (in any part), or the position
// alone (a depth pass, which merges the faces' shared edges), gets the weld its bytes give without any
// compared; a draw that reads anything else welds by the bytes. Either way the welded copy is that of the
// geometry's bytes alone.
TEST_F(PrimitivesTest, TheCubeGivesItsDrawsTheWeldOfItsBytes) {
    using F = fmx::TVertexFormat;
    auto *cube = new TVelmoraCube(&FOwner);
    cube->SetSubdivisionsWidth(12);
    cube->SetSubdivisionsHeight(9);
    cube->SetSubdivisionsDepth(7);
    const TGeometry g(*cube);
    const auto range = [&g](F format) {
        return TMeshBufferObject::TVertexBytes{g.V.Offset(format), fmx::VertexFormatSize(format)};
    };
    struct TWelded {
        std::vector<uint8_t> Vertices, Indices;
        bool ByClasses = false;
    };
    const auto readBack = [](TBufferObject &buffer) {
        std::vector<uint8_t> data(static_cast<size_t>(buffer.Size()));
        buffer.Bind();
        glGetBufferSubData(static_cast<GLenum>(buffer.Target()), 0, static_cast<GLsizeiptr>(data.size()), data.data());
        buffer.Unbind();
        return data;
    };
    const auto weldOf = [&](TMeshBufferObject &statics, const std::vector<TMeshBufferObject::TVertexBytes> &read) {
        TMeshBufferObject mesh(&statics);
        TMeshBufferObject::TWeldedGeometry *weld = mesh.WeldedStaticGeometry(read, g.V.VertexSize(), 4);
        return weld ? TWelded{readBack(*weld->Vertices), readBack(*weld->Indices), weld->ByClasses} : TWelded{};
    };
    const struct {
        const char *Name;
        std::vector<TMeshBufferObject::TVertexBytes> Read;
        bool ByClasses;
    } cases[] = {
        {"position, normal, colour, coordinates", {range(F::Vertex), range(F::Normal), range(F::ColorF0),
                                                   range(F::TexCoord0)}, true},
        {"position and normal", {range(F::Vertex), range(F::Normal)}, true},
        {"the tangent too", {range(F::Vertex), range(F::Normal), range(F::TexCoord0), range(F::Tangent)}, false},
        {"the position alone, shared by faces at their edges", {range(F::Vertex)}, true},
        {"position and colour, which neither face corners nor surface points speak for",
         {range(F::Vertex), range(F::ColorF0)}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // The same bytes pushed to a buffer of their own, which knows nothing of the cube.
        TMeshBufferObject plain;
        plain.PushShared(TMeshBufferComponent::All, g.V.ShareBuffer(), g.V.Size());
        plain.PushShared(TMeshBufferComponent::Indices, g.I.ShareBuffer(), g.I.Size());
        const TWelded expected = weldOf(plain, c.Read);
        if (c.ByClasses) {
            ASSERT_FALSE(expected.Vertices.empty()) << "the cube is worth welding";
        }
        EXPECT_FALSE(expected.ByClasses);
        const TWelded welded = weldOf(*static_cast<TMeshDef *>(cube->Def())->BufferObject(), c.Read);
        EXPECT_EQ(welded.Vertices, expected.Vertices);
        EXPECT_EQ(welded.Indices, expected.Indices);
        EXPECT_EQ(welded.ByClasses, c.ByClasses);
    }
}

TEST_F(PrimitivesTest, LeavingTheStaticStateRefillsTheMeshDataOnce) {
    auto *cube = new TVelmoraCube(&FOwner);
    auto *def = static_cast<TMeshDef *>(cube->Def());
    const fmx::TBoundingBox unit(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_EQ(cube->GetMeshData()->GetBoundingBox(), unit) << "an emptied static mesh keeps its box";

    cube->SetIsStatic(false);
    EXPECT_FALSE(def->IsStatic());
    EXPECT_EQ(def->BufferObject(), nullptr);
    fmx::TVertexBuffer &vertices = cube->GetMeshData()->VertexBuffer();
    ASSERT_EQ(vertices.Length(), 24);
    EXPECT_EQ(cube->GetMeshData()->IndexBuffer().Length(), 36);
    EXPECT_EQ(vertices.Vertices(0), def->GetVertexSource()->Vertices(0));
    vertices.SetVertices(0, {9, 9, 9});
    cube->SetIsStatic(false);
    EXPECT_EQ(vertices.Vertices(0), TPoint3D(9, 9, 9)) << "not static before: nothing is copied again";

    cube->SetIsStatic(true);
    EXPECT_TRUE(def->IsStatic());
    EXPECT_NE(def->BufferObject(), nullptr);
    EXPECT_EQ(cube->GetMeshData()->VertexBuffer().Length(), 0);
    EXPECT_EQ(cube->GetMeshData()->GetBoundingBox(), fmx::TBoundingBox(-0.5f, -0.5f, -0.5f, 9, 9, 9))
        << "the box of the geometry held when it was emptied";
}

TEST_F(PrimitivesTest, SphereGeometry) {
    auto *sphere = new TVelmoraSphere(&FOwner);
    struct TCase {
        int Axes, Height, Vertices, Indices;
    };
    for (const TCase &c : {TCase{16, 12, 220, 1056}, TCase{4, 3, 19, 48}, TCase{3, 2, 11, 18},
                           TCase{128, 128, 16640, 97536}}) {
        sphere->SetSubdivisionsAxes(c.Axes);
        sphere->SetSubdivisionsHeight(c.Height);
        const TGeometry g(*sphere);
        EXPECT_EQ(g.V.Length(), c.Vertices) << c.Axes << "x" << c.Height;
        EXPECT_EQ(g.I.Length(), c.Indices) << c.Axes << "x" << c.Height;
        const fmx::TBoundingBox box = CheckSolid(g, FromCentre);
        EXPECT_NEAR(box.Top, -0.5f, 1e-6f);
        EXPECT_NEAR(box.Bottom, 0.5f, 1e-6f);
        EXPECT_EQ(g.V.ColorF(0, g.V.Length() / 2), fmx::TAlphaColorF(0, 0, 0, 0)) << "colour is cleared";
    }
    sphere->SetSubdivisionsAxes(4);
    sphere->SetSubdivisionsHeight(3);
    const TGeometry g(*sphere);
    EXPECT_EQ(g.Indices(0, 18),
              (std::vector<uint32_t>{0, 6, 5, 1, 7, 6, 2, 8, 7, 3, 9, 8, 5, 11, 10, 5, 6, 11}));
    EXPECT_EQ(g.Indices(45, 3), (std::vector<uint32_t>{13, 14, 18}));
    ExpectNear(g.V.Vertices(5), {0.4330127f, -0.25f, 0});
    EXPECT_NEAR(g.V.TexCoord0(5).Y, 1.0f / 3, 1e-7f);
    EXPECT_EQ(g.V.TexCoord0(4), TPointF(1, 0)) << "south seam";
    const float u[4] = {0.125f, 0.375f, 0.625f, 0.875f};
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(g.V.Vertices(15 + j), TPoint3D(0, 0.5f, 0));
        EXPECT_EQ(g.V.TexCoord0(15 + j), TPointF(u[j], 1));
    }

    struct TLimit {
        bool Axes;
        int Value, Stored;
    };
    for (const TLimit &l :
         {TLimit{true, 1, 3}, TLimit{true, 500, 128}, TLimit{false, 0, 2}, TLimit{false, 999, 128}}) {
        if (l.Axes) {
            sphere->SetSubdivisionsAxes(l.Value);
            EXPECT_EQ(sphere->SubdivisionsAxes(), l.Stored);
        } else {
            sphere->SetSubdivisionsHeight(l.Value);
            EXPECT_EQ(sphere->SubdivisionsHeight(), l.Stored);
        }
    }
}

TPoint3D FromAxisOrCap(const TPoint3D &p) {
    // Cap vertices point along Y; side vertices away from the axis.
    if (std::fabs(std::fabs(p.Y) - 0.5f) < 1e-6f && std::hypot(p.X, p.Z) < 0.5f - 1e-4f)
        return {0, p.Y, 0};
    return p;
}

TEST_F(PrimitivesTest, CylinderGeometry) {
    auto *cylinder = new TVelmoraCylinder(&FOwner);
    struct TCase {
        int Axes, Cap, Height, Vertices, Indices;
    };
    for (const TCase &c : {TCase{12, 1, 1, 54, 144}, TCase{4, 1, 1, 22, 48}, TCase{4, 2, 3, 42, 144},
                           TCase{128, 128, 128, 49667, 294144}}) {
        cylinder->SetSubdivisionsAxes(c.Axes);
        cylinder->SetSubdivisionsCap(c.Cap);
        cylinder->SetSubdivisionsHeight(c.Height);
        const TGeometry g(*cylinder);
        EXPECT_EQ(g.V.Length(), c.Vertices) << c.Axes << "/" << c.Cap << "/" << c.Height;
        EXPECT_EQ(g.I.Length(), c.Indices);
        EXPECT_EQ(g.V.ColorF(0, 1), fmx::TAlphaColorF(0, 0, 0, 0)) << "colour is cleared";
        if (c.Axes < 128) {
            const fmx::TBoundingBox box = CheckSolid(g, FromAxisOrCap);
            EXPECT_NEAR(box.Right, 0.5f, 1e-6f);
            EXPECT_NEAR(box.Bottom, 0.5f, 1e-6f);
        }
    }
    cylinder->SetSubdivisionsAxes(4);
    cylinder->SetSubdivisionsCap(1);
    cylinder->SetSubdivisionsHeight(1);
    {
        const TGeometry g(*cylinder);
        EXPECT_EQ(g.V.Vertices(0), TPoint3D(0.5f, 0.5f, 0));
        EXPECT_EQ(g.V.TexCoord0(0), TPointF(1, 0.5f));
        EXPECT_EQ(g.V.TexCoord0(5), TPointF(0.5f, 1));
        EXPECT_EQ(g.V.Vertices(21), TPoint3D(0, 0.5f, 0));
        EXPECT_EQ(g.V.Vertices(20), TPoint3D(0, -0.5f, 0));
        EXPECT_EQ(g.Indices(0, 6), (std::vector<uint32_t>{0, 1, 21, 5, 20, 6}));
        EXPECT_EQ(g.Indices(24, 6), (std::vector<uint32_t>{10, 15, 16, 10, 16, 11}));
        EXPECT_EQ(g.V.TexCoord0(14), TPointF(1, 1));
        EXPECT_EQ(g.V.TexCoord0(19), TPointF(0, 1));
    }
    cylinder->SetSubdivisionsCap(2);
    cylinder->SetSubdivisionsHeight(3);
    {
        const TGeometry g(*cylinder);
        EXPECT_EQ(g.V.Vertices(0), TPoint3D(0.25f, 0.5f, 0));
        EXPECT_EQ(g.V.TexCoord0(0), TPointF(0.75f, 0.5f));
        EXPECT_EQ(g.Indices(24, 12), (std::vector<uint32_t>{5, 1, 0, 5, 6, 1, 15, 10, 11, 15, 11, 16}));
    }
    cylinder->SetSubdivisionsAxes(2);
    EXPECT_EQ(cylinder->SubdivisionsAxes(), 3);
    cylinder->SetSubdivisionsCap(0);
    EXPECT_EQ(cylinder->SubdivisionsCap(), 1);
    // Counts beyond 32 bits are refused before anything changes.
    EXPECT_THROW(cylinder->SetSubdivisionsAxes(2000000000), sys::EArgumentOutOfRangeException);
    EXPECT_EQ(cylinder->SubdivisionsAxes(), 3);
    EXPECT_EQ(TVelmoraCylinder::IndexCount(2000000000, 1, 1), 24000000000LL);
}

// A generator read from a form stream is built from all its subdivisions once they are in: its geometry
// is the one its setters make (the counts as worked out for the sphere and cylinder above).
TEST_F(PrimitivesTest, AGeneratorReadFromAStreamIsBuiltFromAllItsSubdivisions) {
    InitializeSceneModule();
    struct TCase {
        const char *Text;
        std::function<TVelmoraMesh *()> Direct;
        int Vertices, Indices;
    };
    const TCase cases[] = {
        {"object Box: TVelmoraCube\n  SubdivisionsDepth = 3\n  SubdivisionsHeight = 4\n"
         "  SubdivisionsWidth = 2\nend\n",
         [&] {
             auto *c = new TVelmoraCube(&FOwner);
             c->SetSubdivisionsWidth(2);
             c->SetSubdivisionsHeight(4);
             c->SetSubdivisionsDepth(3);
             return c;
         },
         -1, -1},
        {"object Ball: TVelmoraSphere\n  SubdivisionsAxes = 4\n  SubdivisionsHeight = 3\nend\n",
         [&] {
             auto *s = new TVelmoraSphere(&FOwner);
             s->SetSubdivisionsAxes(4);
             s->SetSubdivisionsHeight(3);
             return s;
         },
         19, 48},
        {"object Can: TVelmoraCylinder\n  SubdivisionsAxes = 4\n  SubdivisionsCap = 2\n"
         "  SubdivisionsHeight = 3\nend\n",
         [&] {
             auto *c = new TVelmoraCylinder(&FOwner);
             c->SetSubdivisionsAxes(4);
             c->SetSubdivisionsCap(2);
             c->SetSubdivisionsHeight(3);
             return c;
         },
         42, 144},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Text);
        auto *read = dynamic_cast<TVelmoraMesh *>(fmx::ReadComponentFromText(c.Text, &FOwner));
        ASSERT_NE(read, nullptr);
        TVelmoraMesh *direct = c.Direct();
        const TGeometry a(*read), b(*direct);
        if (c.Vertices >= 0) {
            EXPECT_EQ(a.V.Length(), c.Vertices);
            EXPECT_EQ(a.I.Length(), c.Indices);
        }
        ASSERT_EQ(a.V.Length(), b.V.Length());
        ASSERT_EQ(a.I.Length(), b.I.Length());
        for (int v = 0; v < a.V.Length(); ++v) {
            EXPECT_EQ(a.V.Vertices(v), b.V.Vertices(v)) << v;
            EXPECT_EQ(a.V.Normals(v), b.V.Normals(v)) << v;
            EXPECT_EQ(a.V.TexCoord0(v), b.V.TexCoord0(v)) << v;
        }
        EXPECT_EQ(a.Indices(0, a.I.Length()), b.Indices(0, b.I.Length()));
        EXPECT_EQ(fmx::WriteComponentToText(*read), c.Text);
    }
    FinalizeSceneModule();
}

} // namespace
} // namespace velmora::test
