// Two meshes driven by a sequence of operations, mirrored in a plain model: per attribute a vector of the
// bytes each vertex holds, and the indices as numbers. After every operation the buffers must read back
// what the model says, typed and as raw bytes at the offsets of the layout order, so a wrong offset, a
// stale byte after growth or a write that lands in the wrong vertex shows at once. Values are compared
// bit for bit: the buffers store floats as they are given. Two places store less than they are given, and
// the model keeps what is stored: a 16-bit index keeps the low 16 bits, and a colour set as 32 bits into
// a vertex that has only the float slot keeps each channel as byte / 255, which reads back as the same
// byte. Operations that must refuse (an index or colour number out of range, an attribute the vertex does
// not hold, a negative length, a triangle naming a vertex past the end) must raise
// EArgumentOutOfRangeException and leave everything as it was.
#include "platform/fmx/gfx/VertexBuffer.h"
#include "platform/sys/Exceptions.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace {

using namespace fmx;
using F = TVertexFormat;

constexpr int MaxLength = 40;

// Names the line of the failed check, so a crash report says which promise broke.
void Check(bool ok, int line = __builtin_LINE()) {
    if (!ok) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

// Stored vertices keep this order, independent of the ordinals: 32-bit colours after the normal, float
// colours last.
constexpr F Order[VertexFormatCount] = {
    F::Vertex,    F::Normal,    F::Color0,   F::Color1,  F::Color2,  F::Color3,  F::TexCoord0, F::TexCoord1,
    F::TexCoord2, F::TexCoord3, F::BiNormal, F::Tangent, F::ColorF0, F::ColorF1, F::ColorF2,   F::ColorF3};

int AttributeSize(int f) {
    if (f <= 1 || f >= 14)
        return 12;
    if (f <= 5)
        return 4;
    if (f <= 9)
        return 16;
    return 8;
}

using Value = std::array<uint8_t, 16>;

struct VertexModel {
    uint16_t mask = 0;
    int length = 0;
    std::vector<Value> attr[VertexFormatCount]; // only the attributes held have `length` entries

    bool Has(int f) const { return (mask >> f) & 1; }
    int Offset(int f) const {
        if (!Has(f))
            return -1;
        int offset = 0;
        for (F o : Order) {
            if (static_cast<int>(o) == f)
                return offset;
            if (Has(static_cast<int>(o)))
                offset += AttributeSize(static_cast<int>(o));
        }
        return -1;
    }
    int Size() const {
        int size = 0;
        for (int f = 0; f < VertexFormatCount; ++f)
            size += Has(f) ? AttributeSize(f) : 0;
        return size;
    }
    void Reset(uint16_t m, int n) {
        mask = m;
        length = 0;
        for (auto &a : attr)
            a.clear();
        Resize(n);
    }
    void Resize(int n) {
        length = n;
        for (int f = 0; f < VertexFormatCount; ++f)
            attr[f].resize(Has(f) ? static_cast<size_t>(n) : 0, Value{});
    }
};

struct IndexModel {
    bool wide = false;
    std::vector<uint32_t> values;
};

struct MeshModel {
    VertexModel vertices;
    IndexModel indices;
    bool boxStale = true;
    TBoundingBox box;
};

TVertexFormats FormatsOf(uint16_t mask) {
    return TVertexFormats::FromMask(mask);
}

template <class T> Value Bytes(const T &v) {
    static_assert(sizeof(T) <= 16);
    Value out{};
    std::memcpy(out.data(), &v, sizeof(T));
    return out;
}

template <class Fn> bool Refuses(Fn &&fn) {
    try {
        fn();
    } catch (const sys::EArgumentOutOfRangeException &) {
        return true;
    }
    return false;
}

// Reads an attribute through the typed getter that belongs to it.
Value Read(const TVertexBuffer &b, int f, int i) {
    switch (f) {
    case 0:
        return Bytes(b.Vertices(i));
    case 1:
        return Bytes(b.Normals(i));
    case 14:
        return Bytes(b.BiNormals(i));
    case 15:
        return Bytes(b.Tangents(i));
    }
    if (f >= 2 && f <= 5)
        return Bytes(b.Color(f - 2, i));
    if (f >= 6 && f <= 9)
        return Bytes(b.ColorF(f - 6, i));
    return Bytes(b.TexCoord(f - 10, i));
}

void Write(TVertexBuffer &b, int f, int i, const Value &v) {
    TPoint3D p;
    std::memcpy(&p, v.data(), sizeof p);
    TPointF t;
    std::memcpy(&t, v.data(), sizeof t);
    TAlphaColorF cf;
    std::memcpy(&cf, v.data(), sizeof cf);
    TAlphaColor c;
    std::memcpy(&c, v.data(), sizeof c);
    switch (f) {
    case 0:
        return b.SetVertices(i, p);
    case 1:
        return b.SetNormals(i, p);
    case 14:
        return b.SetBiNormals(i, p);
    case 15:
        return b.SetTangents(i, p);
    }
    if (f >= 2 && f <= 5)
        return b.SetColor(f - 2, i, c);
    if (f >= 6 && f <= 9)
        return b.SetColorF(f - 6, i, cf);
    b.SetTexCoord(f - 10, i, t);
}

TPoint3D PointOf(const Value &v) {
    TPoint3D p;
    std::memcpy(&p, v.data(), sizeof p);
    return p;
}

// Refusals are checked for one attribute per call (`refusals`), as raising is slow and every attribute is
// reached within a few steps.
void CheckVertices(const TVertexBuffer &b, const VertexModel &m, int refusals) {
    Check(b.Format() == FormatsOf(m.mask));
    Check(b.Length() == m.length);
    Check(b.VertexSize() == m.Size());
    Check(GetVertexSize(b.Format()) == m.Size());
    Check(b.Size() == static_cast<int64_t>(m.Size()) * m.length);
    const TVertexDeclaration decl = b.Declaration();
    size_t e = 0;
    for (F o : Order)
        if (m.Has(static_cast<int>(o))) {
            Check(e < decl.size() && decl[e].Format == o && decl[e].Offset == m.Offset(static_cast<int>(o)));
            ++e;
        }
    Check(e == decl.size());
    for (int f = 0; f < VertexFormatCount; ++f) {
        const int offset = m.Offset(f);
        Check(b.Offset(static_cast<F>(f)) == offset);
        Check(b.Has(static_cast<F>(f)) == m.Has(f));
        const int size = AttributeSize(f);
        const bool floatOnly = f >= 2 && f <= 5 && !m.Has(f) && m.Has(f + 4);
        for (int i = 0; i < m.length; ++i) {
            if (!m.Has(f)) {
                if (floatOnly) {
                    // The colour comes from the float slot, each channel rounded back to a byte.
                    TAlphaColorF cf;
                    std::memcpy(&cf, m.attr[f + 4][static_cast<size_t>(i)].data(), sizeof cf);
                    Check(Read(b, f, i) == Bytes(cf.ToAlphaColor()));
                } else if (f == refusals && i == 0) {
                    Check(Refuses([&] { Read(b, f, i); }));
                }
                continue;
            }
            const Value &want = m.attr[f][static_cast<size_t>(i)];
            Check(std::memcmp(Read(b, f, i).data(), want.data(), static_cast<size_t>(size)) == 0);
            Check(std::memcmp(b.Buffer() + static_cast<size_t>(i) * b.VertexSize() + offset, want.data(),
                              static_cast<size_t>(size)) == 0);
        }
        if (f == refusals) {
            Check(Refuses([&] { Read(b, f, -1); }));
            Check(Refuses([&] { Read(b, f, m.length); }));
        }
    }
}

void CheckIndices(const TIndexBuffer &b, const IndexModel &m) {
    const auto n = static_cast<int>(m.values.size());
    Check(b.Format() == (m.wide ? TIndexFormat::UInt32 : TIndexFormat::UInt16));
    Check(b.IndexSize() == (m.wide ? 4 : 2));
    Check(b.Length() == n);
    Check(b.Size() == static_cast<int64_t>(b.IndexSize()) * n);
    for (int i = 0; i < n; ++i) {
        const uint32_t want = m.values[static_cast<size_t>(i)];
        Check(b.Indices(i) == want);
        uint32_t raw = 0;
        std::memcpy(&raw, b.Buffer() + static_cast<size_t>(i) * b.IndexSize(),
                    static_cast<size_t>(b.IndexSize()));
        Check(raw == want);
    }
    Check(Refuses([&] { b.Indices(-1); }));
    Check(Refuses([&] { b.Indices(n); }));
}

bool SameBytes(const std::vector<TPoint3D> &a, const std::vector<TPoint3D> &b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(TPoint3D)) == 0);
}

bool SameBox(const TBoundingBox &a, const TBoundingBox &b) {
    return a.Left == b.Left && a.Top == b.Top && a.Near == b.Near && a.Right == b.Right &&
           a.Bottom == b.Bottom && a.Far == b.Far;
}

// The box of the positions; a coordinate that is NaN takes no part in it.
TBoundingBox ExpectedBox(const VertexModel &m) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    float lo[3] = {inf, inf, inf}, hi[3] = {-inf, -inf, -inf};
    if (m.Has(0))
        for (const Value &v : m.attr[0]) {
            float c[3];
            std::memcpy(c, v.data(), sizeof c);
            for (int k = 0; k < 3; ++k)
                if (!std::isnan(c[k])) {
                    lo[k] = std::min(lo[k], c[k]);
                    hi[k] = std::max(hi[k], c[k]);
                }
        }
    return {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
}

// True when every complete triangle names vertices that hold a position.
bool TrianglesValid(const MeshModel &m) {
    const size_t complete = m.indices.values.size() / 3 * 3;
    if (complete > 0 && !m.vertices.Has(0))
        return false;
    for (size_t k = 0; k < complete; ++k)
        if (m.indices.values[k] >= static_cast<uint32_t>(m.vertices.length))
            return false;
    return true;
}

int Length(FuzzedDataProvider &in) {
    return in.ConsumeIntegralInRange<int>(-2, MaxLength);
}

int VertexIndex(FuzzedDataProvider &in, int length) {
    return in.ConsumeIntegralInRange<int>(-1, length);
}

// Either small whole numbers, which make real triangles, or any bit pattern at all.
Value AnyValue(FuzzedDataProvider &in) {
    Value v{};
    if (in.ConsumeBool()) {
        for (int k = 0; k < 4; ++k) {
            const float f = static_cast<float>(in.ConsumeIntegralInRange<int>(-4, 4));
            std::memcpy(v.data() + 4 * k, &f, 4);
        }
    } else {
        for (auto &byte : v)
            byte = in.ConsumeIntegral<uint8_t>();
    }
    return v;
}

uint32_t AnyIndex(FuzzedDataProvider &in, int vertices) {
    if (in.ConsumeBool())
        return in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(vertices) + 1);
    return in.ConsumeIntegral<uint32_t>();
}

// True when the positions and coordinates 0 are zero or of moderate size, so that a normal or tangent is
// computed without overflow or loss to denormals and must come out of unit length.
bool Moderate(const VertexModel &m) {
    for (const int f : {0, 10})
        for (const Value &v : m.attr[f]) {
            float c[3];
            std::memcpy(c, v.data(), sizeof c);
            for (int k = 0; k < (f == 0 ? 3 : 2); ++k)
                if (c[k] != 0 && !(std::fabs(c[k]) >= 1e-2f && std::fabs(c[k]) <= 1e3f))
                    return false;
        }
    return true;
}

bool Unit(const TPoint3D &n) {
    if (std::isnan(n.X) || std::isnan(n.Y) || std::isnan(n.Z))
        return true; // no claim about triangles whose arithmetic overflowed
    if (n.X == 0 && n.Y == 0 && n.Z == 0)
        return true; // degenerate
    const double len = std::sqrt(double(n.X) * n.X + double(n.Y) * n.Y + double(n.Z) * n.Z);
    return std::fabs(len - 1.0) < 1e-3;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool trace = std::getenv("VB_TRACE") != nullptr; // the operations, to read a failure
    FuzzedDataProvider in(data, size);
    TMeshData meshes[2];
    MeshModel models[2];
    for (MeshModel &m : models)
        m.vertices.Reset((1u << 0) | (1u << 1) | (1u << 10), 0);

    for (int step = 0; step < 200 && in.remaining_bytes() > 0; ++step) {
        const int which = in.ConsumeIntegralInRange<int>(0, 1);
        TMeshData &mesh = meshes[which];
        MeshModel &model = models[which];
        TVertexBuffer &vb = mesh.VertexBuffer();
        TIndexBuffer &ib = mesh.IndexBuffer();
        VertexModel &vm = model.vertices;
        IndexModel &im = model.indices;
        const int op = in.ConsumeIntegralInRange<int>(0, 18);
        if (trace)
            std::fprintf(stderr, "mesh %d op %d\n", which, op);
        switch (op) {
        case 0: { // a new vertex buffer of any format set
            const auto mask = in.ConsumeIntegral<uint16_t>();
            const int n = Length(in);
            if (n < 0) {
                Check(Refuses([&] { TVertexBuffer(FormatsOf(mask), n); }));
                break;
            }
            vb = TVertexBuffer(FormatsOf(mask), n);
            vm.Reset(mask, n);
            break;
        }
        case 1: { // resize: keeps what fits, grows zeroed
            const int n = Length(in);
            if (n < 0) {
                Check(Refuses([&] { vb.SetLength(n); }));
                break;
            }
            vb.SetLength(n);
            vm.Resize(n);
            break;
        }
        case 2: { // write one attribute
            const int f = in.ConsumeIntegralInRange<int>(0, VertexFormatCount - 1);
            const int i = VertexIndex(in, vm.length);
            Value v = AnyValue(in);
            const bool inRange = i >= 0 && i < vm.length;
            const bool floatOnly = f >= 2 && f <= 5 && !vm.Has(f) && vm.Has(f + 4);
            if (!inRange || (!vm.Has(f) && !floatOnly)) {
                Check(Refuses([&] { Write(vb, f, i, v); }));
                break;
            }
            Write(vb, f, i, v);
            if (floatOnly) {
                TAlphaColor c;
                std::memcpy(&c, v.data(), sizeof c);
                const auto channel = [c](int shift) {
                    return static_cast<float>((c >> shift) & 0xFF) / 255.0f;
                };
                vm.attr[f + 4][static_cast<size_t>(i)] =
                    Bytes(TAlphaColorF(channel(16), channel(8), channel(0), channel(24)));
                Check(vb.Color(f - 2, i) == c); // the byte / 255 comes back as the same byte
            } else {
                vm.attr[f][static_cast<size_t>(i)] = v;
            }
            break;
        }
        case 3: { // a colour number out of 0..3 is refused
            const int n = in.ConsumeBool() ? -1 : 4 + in.ConsumeIntegralInRange<int>(0, 100);
            const int i = VertexIndex(in, vm.length);
            Check(Refuses([&] { vb.SetColor(n, i, 0xFFFFFFFF); }));
            Check(Refuses([&] { vb.SetColorF(n, i, {1, 1, 1, 1}); }));
            Check(Refuses([&] { vb.SetTexCoord(n, i, {1, 1}); }));
            Check(Refuses([&] { vb.Color(n, i); }));
            break;
        }
        case 4: { // take the other vertex buffer, or itself
            const int from = in.ConsumeIntegralInRange<int>(0, 1);
            vb.Assign(meshes[from].VertexBuffer());
            vm = models[from].vertices;
            break;
        }
        case 5: { // move the other mesh's vertex buffer here; the source is left empty in its format
            MeshModel &other = models[1 - which];
            vb = std::move(meshes[1 - which].VertexBuffer());
            vm = other.vertices;
            other.vertices.Resize(0);
            break;
        }
        case 6: { // a new index buffer of either width
            const bool wide = in.ConsumeBool();
            const int n = Length(in);
            const TIndexFormat format = wide ? TIndexFormat::UInt32 : TIndexFormat::UInt16;
            if (n < 0) {
                Check(Refuses([&] { TIndexBuffer(n, format); }));
                break;
            }
            ib = TIndexBuffer(n, format);
            im.wide = wide;
            im.values.assign(static_cast<size_t>(n), 0);
            break;
        }
        case 7: {
            const int n = Length(in);
            if (n < 0) {
                Check(Refuses([&] { ib.SetLength(n); }));
                break;
            }
            ib.SetLength(n);
            im.values.resize(static_cast<size_t>(n), 0);
            break;
        }
        case 8: {
            const int i = VertexIndex(in, static_cast<int>(im.values.size()));
            const uint32_t v = AnyIndex(in, vm.length);
            if (i < 0 || i >= static_cast<int>(im.values.size())) {
                Check(Refuses([&] { ib.SetIndices(i, v); }));
                break;
            }
            ib.SetIndices(i, v);
            im.values[static_cast<size_t>(i)] = im.wide ? v : (v & 0xFFFF);
            break;
        }
        case 9: {
            const int from = in.ConsumeIntegralInRange<int>(0, 1);
            ib.Assign(meshes[from].IndexBuffer());
            im = models[from].indices;
            break;
        }
        case 10: {
            MeshModel &other = models[1 - which];
            ib = std::move(meshes[1 - which].IndexBuffer());
            im = other.indices;
            other.indices.values.clear();
            break;
        }
        case 11: { // the whole mesh from the other, or from itself
            const int from = in.ConsumeIntegralInRange<int>(0, 1);
            mesh.Assign(meshes[from]);
            model.vertices = models[from].vertices;
            model.indices = models[from].indices;
            model.boxStale = true;
            break;
        }
        case 12: {
            const TBoundingBox box = mesh.GetBoundingBox();
            if (model.boxStale) {
                model.box = ExpectedBox(vm);
                model.boxStale = false;
            }
            Check(SameBox(box, model.box));
            break;
        }
        case 13:
            mesh.BoundingBoxNeedsUpdate();
            model.boxStale = true;
            break;
        case 14: { // face normals: the last triangle to name a vertex gives it its normal
            const bool propagate = in.ConsumeBool();
            const std::vector<TPoint3D> before = mesh.FaceNormals();
            if (!TrianglesValid(model)) {
                Check(Refuses([&] { mesh.CalcFaceNormals(propagate); }));
                Check(SameBytes(mesh.FaceNormals(), before));
                break;
            }
            mesh.CalcFaceNormals(propagate);
            const std::vector<TPoint3D> &normals = mesh.FaceNormals();
            Check(normals.size() == im.values.size() / 3);
            if (Moderate(vm))
                for (size_t t = 0; t < normals.size(); ++t) {
                    const TPoint3D &n = normals[t];
                    Check(Unit(n));
                    // At right angles to both edges, on the side of (P1 - P0) x (P1 - P2).
                    double p[3][3];
                    for (size_t k = 0; k < 3; ++k) {
                        const TPoint3D q = PointOf(vm.attr[0][im.values[3 * t + k]]);
                        p[k][0] = q.X, p[k][1] = q.Y, p[k][2] = q.Z;
                    }
                    const double a[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
                    const double b[3] = {p[1][0] - p[2][0], p[1][1] - p[2][1], p[1][2] - p[2][2]};
                    const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                         a[0] * b[1] - a[1] * b[0]};
                    const double dot = [&](const double *v) {
                        return v[0] * n.X + v[1] * n.Y + v[2] * n.Z;
                    }(c);
                    const double area = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
                    // The float cross product loses up to a few ulps of |a| |b| to cancellation.
                    const double slack = 1e-6 * std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) *
                                         std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
                    if (n.X != 0 || n.Y != 0 || n.Z != 0) {
                        Check(std::fabs(dot - area) <= 1e-3 * area + slack); // n is c / |c|
                    } else {
                        Check(area <= slack); // only a triangle without area has no normal
                    }
                }
            if (propagate && vm.Has(1))
                for (size_t t = 0; t < normals.size(); ++t)
                    for (size_t k = 0; k < 3; ++k)
                        vm.attr[1][im.values[3 * t + k]] = Bytes(normals[t]);
            break;
        }
        case 15: { // tangents and binormals: one pair per triangle, the last triangle naming a vertex wins
            const bool applies = vm.Has(10) && vm.Has(14) && vm.Has(15);
            if (applies && !TrianglesValid(model)) {
                Check(Refuses([&] { mesh.CalcTangentBinormals(); }));
                break;
            }
            mesh.CalcTangentBinormals();
            if (!applies)
                break;
            std::map<uint32_t, size_t> last; // vertex -> last triangle naming it
            for (size_t k = 0; k < im.values.size() / 3 * 3; ++k)
                last[im.values[k]] = k / 3;
            std::map<size_t, uint32_t> first; // triangle -> one vertex it won
            for (const auto &[v, t] : last) {
                const Value tangent = Bytes(vb.Tangents(static_cast<int>(v)));
                const Value binormal = Bytes(vb.BiNormals(static_cast<int>(v)));
                if (auto it = first.find(t); it != first.end()) {
                    Check(Bytes(vb.Tangents(static_cast<int>(it->second))) == tangent);
                    Check(Bytes(vb.BiNormals(static_cast<int>(it->second))) == binormal);
                } else {
                    first[t] = v;
                }
                if (Moderate(vm))
                    Check(Unit(PointOf(tangent)) && Unit(PointOf(binormal)));
                vm.attr[15][v] = tangent;
                vm.attr[14][v] = binormal;
            }
            break;
        }
        case 16: { // ray cast: reads only
            const TPoint3D pos = PointOf(AnyValue(in)), dir = PointOf(AnyValue(in));
            TPoint3D hit(7, 7, 7);
            if (!TrianglesValid(model)) {
                Check(Refuses([&] { mesh.RayCastIntersect(pos, dir, hit); }));
                break;
            }
            if (!mesh.RayCastIntersect(pos, dir, hit))
                Check(hit == TPoint3D(7, 7, 7)); // a miss leaves the answer alone
            if (im.values.size() < 3)
                Check(hit == TPoint3D(7, 7, 7));
            const size_t triangles = im.values.size() / 3;
            if (triangles == 0 || !Moderate(vm))
                break;
            // A ray from one unit above a triangle's centre, straight down (from either side), must hit, and
            // no further away than that triangle.
            const size_t t = in.ConsumeIntegralInRange<size_t>(0, triangles - 1);
            double p[3][3];
            for (size_t k = 0; k < 3; ++k) {
                const TPoint3D q = PointOf(vm.attr[0][im.values[3 * t + k]]);
                p[k][0] = q.X, p[k][1] = q.Y, p[k][2] = q.Z;
            }
            const double a[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
            const double b[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
            double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
            const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
            const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
            const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
            if (len < 1e-2 || len < 1e-2 * la * lb)
                break; // too small or too thin to promise a hit in floats
            const double side = in.ConsumeBool() ? 1.0 : -1.0;
            for (double &x : c)
                x *= side / len;
            TPoint3D from, down;
            float centre[3];
            for (int k = 0; k < 3; ++k)
                centre[k] = static_cast<float>((p[0][k] + p[1][k] + p[2][k]) / 3.0 + c[k]);
            from = TPoint3D(centre[0], centre[1], centre[2]);
            down = TPoint3D(static_cast<float>(-c[0]), static_cast<float>(-c[1]), static_cast<float>(-c[2]));
            Check(mesh.RayCastIntersect(from, down, hit));
            const double dx = hit.X - from.X, dy = hit.Y - from.Y, dz = hit.Z - from.Z;
            Check(std::sqrt(dx * dx + dy * dy + dz * dz) <= 1.0 + 1e-2);
            break;
        }
        case 17: { // reading a colour or coordinate number out of range is refused even with a valid vertex
            const int n = in.ConsumeBool() ? -1 : 4;
            Check(Refuses([&] { vb.ColorF(n, 0); }));
            Check(Refuses([&] { vb.TexCoord(n, 0); }));
            break;
        }
        case 18: { // bytes written straight into the storage, as loaders do, land in the attribute there
            if (vb.Size() == 0)
                break;
            const auto at = in.ConsumeIntegralInRange<size_t>(0, static_cast<size_t>(vb.Size()) - 1);
            const auto count = in.ConsumeIntegralInRange<size_t>(1, std::min<size_t>(24, vb.Size() - at));
            for (size_t k = 0; k < count; ++k) {
                const auto byte = in.ConsumeIntegral<uint8_t>();
                vb.Buffer()[at + k] = byte;
                const size_t vertex = (at + k) / static_cast<size_t>(vm.Size());
                const int inVertex = static_cast<int>((at + k) % static_cast<size_t>(vm.Size()));
                for (int f = 0; f < VertexFormatCount; ++f)
                    if (vm.Has(f) && inVertex >= vm.Offset(f) && inVertex < vm.Offset(f) + AttributeSize(f))
                        vm.attr[f][vertex][static_cast<size_t>(inVertex - vm.Offset(f))] = byte;
            }
            break;
        }
        }
        for (int k = 0; k < 2; ++k) {
            CheckVertices(meshes[k].VertexBuffer(), models[k].vertices, step % VertexFormatCount);
            CheckIndices(meshes[k].IndexBuffer(), models[k].indices);
        }
    }
    return 0;
}
