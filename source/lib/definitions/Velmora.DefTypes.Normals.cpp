// Attributes importers often leave out: face normals, smooth vertex normals by three methods, tangent frames
// from the first texture-coordinate set, and planar texture coordinates from the bounding box.
#include "lib/definitions/Velmora.DefTypes.h"

#include "platform/sys/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_map>

namespace velmora {

using fmx::TPoint3D;
using fmx::TVertexFormat;

namespace {

// Every complete triangle names vertices that exist: checked first, so a refusal changes nothing.
void CheckTriangles(const fmx::TVertexBuffer &vertices, const fmx::TIndexBuffer &indices) {
    const int count = indices.Length() / 3 * 3;
    for (int i = 0; i < count; ++i)
        if (indices.Indices(i) >= static_cast<uint32_t>(vertices.Length()))
            throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
}

void ComputeFaceNormals(const fmx::TVertexBuffer &vertices, const fmx::TIndexBuffer &indices,
                 std::vector<TPoint3D> &normals) {
    CheckTriangles(vertices, indices);
    const int triangles = indices.Length() / 3;
    normals.assign(static_cast<size_t>(triangles), TPoint3D());
    for (int t = 0; t < triangles; ++t) {
        const TPoint3D p0 = vertices.Vertices(static_cast<int>(indices.Indices(3 * t)));
        const TPoint3D p1 = vertices.Vertices(static_cast<int>(indices.Indices(3 * t + 1)));
        const TPoint3D p2 = vertices.Vertices(static_cast<int>(indices.Indices(3 * t + 2)));
        normals[static_cast<size_t>(t)] = (p1 - p0).CrossProduct(p1 - p2).Normalize();
    }
}

struct TVec3D {
    double X, Y, Z;
};

TVec3D Cross(const TVec3D &u, const TVec3D &v) {
    return {u.Y * v.Z - u.Z * v.Y, u.Z * v.X - u.X * v.Z, u.X * v.Y - u.Y * v.X};
}

TPoint3D NormalizedSingle(const TVec3D &v) {
    const double length = std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z);
    if (!(length > 0.0))
        return {static_cast<float>(v.X), static_cast<float>(v.Y), static_cast<float>(v.Z)};
    return {static_cast<float>(v.X / length), static_cast<float>(v.Y / length), static_cast<float>(v.Z / length)};
}

// Tangent and binormal of each triangle, then of each vertex j from triangle j / 3; vertices past the last
// triangle have no frame and keep theirs. Nothing without coordinates 0, tangents or binormals.
void TangentFrames(fmx::TVertexBuffer &vertices, const fmx::TIndexBuffer &indices,
                   const std::vector<TPoint3D> &faceNormals) {
    std::vector<std::pair<TPoint3D, TPoint3D>> frames; // tangent, binormal per triangle
    frames.reserve(faceNormals.size());
    for (size_t t = 0; t < faceNormals.size(); ++t) {
        const auto corner = [&](int c) { return static_cast<int>(indices.Indices(static_cast<int>(3 * t) + c)); };
        const int a = corner(0), b = corner(1), c = corner(2);
        const TPoint3D pa = vertices.Vertices(a), pb = vertices.Vertices(b), pc = vertices.Vertices(c);
        const fmx::TPointF ta = vertices.TexCoord0(a), tb = vertices.TexCoord0(b), tc = vertices.TexCoord0(c);
        const TVec3D e1{static_cast<double>(pb.X) - pa.X, static_cast<double>(pb.Y) - pa.Y,
                        static_cast<double>(pb.Z) - pa.Z};
        const TVec3D e2{static_cast<double>(pc.X) - pa.X, static_cast<double>(pc.Y) - pa.Y,
                        static_cast<double>(pc.Z) - pa.Z};
        const double s1 = static_cast<double>(tb.X) - ta.X, t1 = static_cast<double>(tb.Y) - ta.Y;
        const double s2 = static_cast<double>(tc.X) - ta.X, t2 = static_cast<double>(tc.Y) - ta.Y;
        const double d = s1 * t2 - s2 * t1;
        const double r = std::fabs(d) > CTexCoordTangentEpsilon ? 1.0 / d : 1.0;
        const TVec3D tangent{(t2 * e1.X - t1 * e2.X) * r, (t2 * e1.Y - t1 * e2.Y) * r, (t2 * e1.Z - t1 * e2.Z) * r};
        const TPoint3D &n = faceNormals[t];
        frames.emplace_back(NormalizedSingle(tangent), NormalizedSingle(Cross({n.X, n.Y, n.Z}, tangent)));
    }
    const int count = static_cast<int>(std::min<int64_t>(vertices.Length(), static_cast<int64_t>(frames.size()) * 3));
    for (int j = 0; j < count; ++j) {
        const auto &frame = frames[static_cast<size_t>(j / 3)];
        vertices.SetTangents(j, frame.first);
        vertices.SetBiNormals(j, frame.second);
    }
}

bool HasTangentSlots(const fmx::TVertexBuffer &v) {
    return v.Has(TVertexFormat::TexCoord0) && v.Has(TVertexFormat::Tangent) && v.Has(TVertexFormat::BiNormal);
}

// --- Welding by distance --------------------------------------------------------------------------------

struct TCell {
    int64_t X, Y, Z;
    friend bool operator==(const TCell &, const TCell &) = default;
};
struct TCellHash {
    size_t operator()(const TCell &c) const noexcept {
        uint64_t h = static_cast<uint64_t>(c.X) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<uint64_t>(c.Y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
        h ^= static_cast<uint64_t>(c.Z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
        return static_cast<size_t>(h);
    }
};

// Every corner (t, c) within `epsilon` of a vertex adds the face normal of t, in corner order, so the sum is
// the same as the plain comparison of every vertex with every corner. Corners are sorted into cells a little
// wider than twice the tolerance, so the reach of a vertex (its position plus or minus the tolerance) meets
// at most two cells per axis. When the cells cannot be formed (no positive finite tolerance, or coordinates
// too far out for it), every corner is compared.
void WeldedNormals(fmx::TVertexBuffer &v, const fmx::TIndexBuffer &indices, const std::vector<TPoint3D> &faces,
                   float epsilon) {
    const size_t corners = faces.size() * 3;
    std::vector<TPoint3D> cornerPos(corners);
    for (size_t k = 0; k < corners; ++k)
        cornerPos[k] = v.Vertices(static_cast<int>(indices.Indices(static_cast<int>(k))));
    const auto matches = [&](const TPoint3D &p, size_t k) { return (cornerPos[k] - p).Length() <= epsilon; };

    // A reach slightly beyond the tolerance keeps rounding in the cell arithmetic from losing a match.
    const double reach = static_cast<double>(epsilon) * 1.0001;
    const double cell = 2.0 * reach * 1.001;
    constexpr double Far = 4.0e18; // cells beyond this would not fit 64-bit integers
    const auto cellIndex = [&](double x, int64_t &out) {
        const double c = std::floor(x / cell);
        if (!(std::fabs(c) < Far))
            return false;
        out = static_cast<int64_t>(c);
        return true;
    };
    bool gridded = epsilon > 0.0f && std::isfinite(epsilon);
    std::vector<std::pair<TCell, uint32_t>> sorted;
    std::unordered_map<TCell, std::pair<uint32_t, uint32_t>, TCellHash> ranges; // cell -> [begin, end)
    if (gridded) {
        sorted.reserve(corners);
        for (size_t k = 0; k < corners && gridded; ++k) {
            const TPoint3D &p = cornerPos[k];
            TCell c;
            if (cellIndex(p.X, c.X) && cellIndex(p.Y, c.Y) && cellIndex(p.Z, c.Z))
                sorted.emplace_back(c, static_cast<uint32_t>(k));
            else if (std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z))
                gridded = false; // a finite corner too far out: only the plain comparison reaches it
            // A corner with NaN or infinity is never within a finite distance of anything.
        }
        std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
            return std::tie(a.first.X, a.first.Y, a.first.Z, a.second) < std::tie(b.first.X, b.first.Y, b.first.Z, b.second);
        });
        ranges.reserve(sorted.size());
        for (size_t k = 0; k < sorted.size();) {
            size_t end = k + 1;
            while (end < sorted.size() && sorted[end].first == sorted[k].first)
                ++end;
            ranges.emplace(sorted[k].first, std::pair{static_cast<uint32_t>(k), static_cast<uint32_t>(end)});
            k = end;
        }
    }

    std::vector<uint32_t> found;
    for (int i = 0; i < v.Length(); ++i) {
        const TPoint3D p = v.Vertices(i);
        TPoint3D sum;
        if (!gridded) {
            for (size_t k = 0; k < corners; ++k)
                if (matches(p, k))
                    sum += faces[k / 3];
        } else {
            found.clear();
            TCell low, high;
            if (cellIndex(p.X - reach, low.X) && cellIndex(p.Y - reach, low.Y) && cellIndex(p.Z - reach, low.Z) &&
                cellIndex(p.X + reach, high.X) && cellIndex(p.Y + reach, high.Y) && cellIndex(p.Z + reach, high.Z))
                for (int64_t x = low.X; x <= high.X; ++x)
                    for (int64_t y = low.Y; y <= high.Y; ++y)
                        for (int64_t z = low.Z; z <= high.Z; ++z) {
                            const auto range = ranges.find({x, y, z});
                            if (range == ranges.end())
                                continue;
                            for (uint32_t r = range->second.first; r < range->second.second; ++r)
                                if (matches(p, sorted[r].second))
                                    found.push_back(sorted[r].second);
                        }
            std::sort(found.begin(), found.end());
            for (const uint32_t k : found)
                sum += faces[k / 3];
        }
        v.SetNormals(i, sum.Normalize());
    }
}

// --- One contribution per face direction ----------------------------------------------------------------

struct TSmoothKeyHash {
    size_t operator()(const TMeshDefVertexSmoothNormalInfo &k) const noexcept {
        return TCellHash()({k.ScaledRoundedX ^ (static_cast<int64_t>(k.VertexId) << 21), k.ScaledRoundedY,
                            k.ScaledRoundedZ});
    }
};

// Rounded to the nearest integer, halves to the even neighbour; NaN counts as 0 and the far ends are held.
int64_t RoundHalfEven(double value) {
    if (!(value == value))
        return 0;
    value = std::clamp(value, -9.0e18, 9.0e18);
    const double lower = std::floor(value);
    const double diff = value - lower;
    double result = lower;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(lower, 2.0) != 0.0))
        result = lower + 1.0;
    return static_cast<int64_t>(result);
}

void DirectionNormals(fmx::TVertexBuffer &v, const fmx::TIndexBuffer &indices, const std::vector<TPoint3D> &faces,
                      float epsilon) {
    const double scale = epsilon > 0.0f ? 1.0 / static_cast<double>(epsilon) : 10000.0;
    std::unordered_map<TMeshDefVertexSmoothNormalInfo, size_t, TSmoothKeyHash> positions;
    std::vector<std::pair<uint32_t, TPoint3D>> sums; // in the order the keys were first met
    positions.reserve(faces.size() * 3);
    sums.reserve(faces.size() * 3);
    for (int i = 0; i < v.Length(); ++i)
        v.SetNormals(i, TPoint3D());
    for (size_t t = 0; t < faces.size(); ++t) {
        const TPoint3D &n = faces[t];
        TMeshDefVertexSmoothNormalInfo key;
        key.ScaledRoundedX = RoundHalfEven(n.X * scale);
        key.ScaledRoundedY = RoundHalfEven(n.Y * scale);
        key.ScaledRoundedZ = RoundHalfEven(n.Z * scale);
        for (int c = 0; c < 3; ++c) {
            key.VertexId = indices.Indices(static_cast<int>(3 * t) + c);
            const auto [found, added] = positions.try_emplace(key, sums.size());
            if (added)
                sums.emplace_back(key.VertexId, n);
            else
                sums[found->second].second += n;
        }
    }
    for (const auto &[vertex, sum] : sums)
        v.SetNormals(static_cast<int>(vertex), v.Normals(static_cast<int>(vertex)) + sum.Normalize());
    for (int i = 0; i < v.Length(); ++i)
        v.SetNormals(i, v.Normals(i).Normalize());
}

} // namespace

void TMeshDef::CalcFaceNormals(bool propagate) {
    fmx::TVertexBuffer *vertices = GetVertexSource();
    const fmx::TIndexBuffer *indices = GetIndexSource();
    if (!vertices || !indices)
        return;
    ComputeFaceNormals(*vertices, *indices, FFaceNormals);
    if (!propagate || !vertices->Has(TVertexFormat::Normal))
        return;
    for (size_t t = 0; t < FFaceNormals.size(); ++t) {
        const TPoint3D &n = FFaceNormals[t];
        vertices->SetNormals(static_cast<int>(indices->Indices(static_cast<int>(3 * t))), n);
        vertices->SetNormals(static_cast<int>(indices->Indices(static_cast<int>(3 * t + 2))), n);
        vertices->SetNormals(static_cast<int>(indices->Indices(static_cast<int>(3 * t + 1))), n);
    }
}

namespace {

void SmoothNormals(fmx::TVertexBuffer &vertices, const fmx::TIndexBuffer &indices, const std::vector<TPoint3D> &faces,
                   TMeshDefCalculateNormalMethod method, float weldEpsilon) {
    switch (method) {
    case TMeshDefCalculateNormalMethod::cnmDefault:
        WeldedNormals(vertices, indices, faces, weldEpsilon);
        break;
    case TMeshDefCalculateNormalMethod::cnmFastest: {
        std::vector<TPoint3D> sums(static_cast<size_t>(vertices.Length()));
        for (size_t t = 0; t < faces.size(); ++t)
            for (int c = 0; c < 3; ++c)
                sums[indices.Indices(static_cast<int>(3 * t) + c)] += faces[t];
        for (int i = 0; i < vertices.Length(); ++i)
            vertices.SetNormals(i, sums[static_cast<size_t>(i)].Normalize());
        break;
    }
    default:
        DirectionNormals(vertices, indices, faces, weldEpsilon);
        break;
    }
}

} // namespace

void TMeshDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod method, float weldEpsilon) {
    fmx::TVertexBuffer *vertices = GetVertexSource();
    const fmx::TIndexBuffer *indices = GetIndexSource();
    // Vertex groups draw this mesh's vertices with their triangles. When the mesh has no triangles of its
    // own, the normals come from all the groups' triangles together: each group on its own would overwrite
    // the normals of the vertices it shares with the others, leaving seams.
    std::vector<const TVertexGroupDef *> groups;
    if (FMeshes)
        for (const auto &mesh : *FMeshes)
            if (auto *group = dynamic_cast<const TVertexGroupDef *>(mesh.get()); group && group->GetIndexSource())
                groups.push_back(group);
    const bool byGroups = vertices && !groups.empty() && (!indices || indices->Length() < 3);
    if (FMeshes)
        for (const auto &mesh : *FMeshes)
            if (!byGroups || !dynamic_cast<const TVertexGroupDef *>(mesh.get()))
                mesh->CalcSmoothNormals(method, weldEpsilon);
    if (byGroups) {
        int total = 0;
        for (const TVertexGroupDef *group : groups)
            total += group->GetIndexSource()->Length() / 3 * 3;
        fmx::TIndexBuffer combined(total, fmx::TIndexFormat::UInt32);
        int at = 0;
        for (const TVertexGroupDef *group : groups) {
            const fmx::TIndexBuffer &own = *group->GetIndexSource();
            for (int i = 0; i < own.Length() / 3 * 3; ++i)
                combined.SetIndices(at++, own.Indices(i));
        }
        std::vector<TPoint3D> faces;
        ComputeFaceNormals(*vertices, combined, faces);
        if (vertices->Has(TVertexFormat::Normal))
            SmoothNormals(*vertices, combined, faces, method, weldEpsilon);
        return;
    }
    if (!vertices || !indices)
        return;
    CalcFaceNormals(false);
    if (!vertices->Has(TVertexFormat::Normal))
        return;
    SmoothNormals(*vertices, *indices, FFaceNormals, method, weldEpsilon);
}

void TMeshDef::CalcTangentBinormals() {
    fmx::TVertexBuffer *vertices = GetVertexSource();
    const fmx::TIndexBuffer *indices = GetIndexSource();
    if (!vertices || !indices || !HasTangentSlots(*vertices))
        return;
    CalcFaceNormals(false);
    TangentFrames(*vertices, *indices, FFaceNormals);
}

void TMeshDef::CalcTangentBinormals(fmx::TMeshData &data) {
    if (!GetVertexSource() || !GetIndexSource() || !HasTangentSlots(data.VertexBuffer()))
        return;
    data.CalcFaceNormals(false);
    TangentFrames(data.VertexBuffer(), data.IndexBuffer(), data.FaceNormals());
}

void TMeshDef::CalcTextureCoordinates() {
    fmx::TVertexBuffer *vertices = GetVertexSource();
    if (!vertices || !vertices->Has(TVertexFormat::TexCoord0))
        return;
    // The positions as stored are spread over their own box; the transformation only places the mesh.
    const fmx::TBoundingBox box = GetUntransformedBoundingBox();
    const float width = box.Right - box.Left, height = box.Bottom - box.Top;
    // A mesh flat along an axis has nothing to spread over that axis: it gets 0 there.
    for (int i = 0; i < vertices->Length(); ++i) {
        const TPoint3D p = vertices->Vertices(i);
        const float u = width != 0.0f ? std::fabs(box.Left - p.X) / width : 0.0f;
        const float v = height != 0.0f ? std::fabs(box.Top - p.Y) / height : 0.0f;
        vertices->SetTexCoord0(i, fmx::TPointF(u, v));
    }
}

} // namespace velmora
