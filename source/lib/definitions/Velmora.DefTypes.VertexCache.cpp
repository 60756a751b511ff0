/*
 * Collects separate streams of positions, normals, binormals, tangents, texture coordinates and
 * colours, and turns corners that index into them into a vertex list without duplicates plus
 * triangles. Fill the streams first, because corners are resolved against them at the moment a
 * triangle or polygon is added. AddPolygon splits a face into triangles, AddCorners resolves their
 * corners through GetVertex, and AddThisVertex reuses an equal vertex or appends a new one. The
 * hash chains and the index map hold indices into the caller's vertex list, so they must be
 * cleared whenever a different list is started.
 */
#include "lib/definitions/Velmora.DefTypes.VertexCache.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"

#include <string>
#include <utility>

namespace velmora {

namespace {

// Throws when fewer than `needed` numbers are given; surplus numbers pass, and the callers here
// leave them unread.
void RequireNumbers(const std::vector<float> &values, int needed) {
    if (static_cast<int64_t>(values.size()) < needed)
        throw sys::EArgumentOutOfRangeException(
            sys::Format(deftexts::STooFewSourceNumbers, static_cast<int>(values.size()), needed));
}

fmx::TPoint3D PointOf(const std::vector<float> &values) {
    RequireNumbers(values, 3);
    return {values[0], values[1], values[2]};
}

// An incomplete tail is dropped: 7 numbers give 2 points, since the step at i = 6 would need 9.
std::vector<fmx::TPoint3D> Triples(const std::vector<float> &values) {
    std::vector<fmx::TPoint3D> points;
    points.reserve(values.size() / 3);
    for (size_t i = 0; i + 3 <= values.size(); i += 3)
        points.emplace_back(values[i], values[i + 1], values[i + 2]);
    return points;
}

// The returned index is the one a corner must carry to refer to this value.
int32_t Append(std::vector<fmx::TPoint3D> &stream, const fmx::TPoint3D &value) {
    stream.push_back(value);
    return static_cast<int32_t>(stream.size()) - 1;
}

// The sign is tested first, because a negative index cast to size_t would become a huge number.
bool InRange(int32_t index, size_t count) {
    return index >= 0 && static_cast<size_t>(index) < count;
}

// An index into a stream that is not empty must lie inside it.
const fmx::TPoint3D &Entry(const std::vector<fmx::TPoint3D> &stream, int32_t index) {
    if (!InRange(index, stream.size()))
        throw sys::EListError(sys::Format(sys::texts::SListIndexError, index));
    return stream[static_cast<size_t>(index)];
}

// The separator keeps neighbouring indices apart: 1 and 23 give "1;23;", while 12 and 3 give
// "12;3;".
void AppendIndexText(std::string &text, int32_t value) {
    text += std::to_string(value);
    text += ';';
}

} // namespace

// Hashes the indices as decimal text, so equal ids give equal hashes. The reverse does not hold:
// the set counts are not part of the text, so one texture index 5 without colours reads the same
// as one colour index 5 without textures. Equality has to be tested separately.
uint64_t TVertexID::GetHash() const {
    std::string text;
    text.reserve(64);
    for (int32_t v : {Position, Normal, Binormal, Tangent, SmoothGroup})
        AppendIndexText(text, v);
    // Bounded by the array size as well as by Count, since Count is not validated before hashing.
    for (int i = 0; i < Textures.Count && i < VertexCacheTextureSets; ++i)
        AppendIndexText(text, Textures.Indices[static_cast<size_t>(i)]);
    for (int i = 0; i < Colors.Count && i < VertexCacheColorSets; ++i)
        AppendIndexText(text, Colors.Indices[static_cast<size_t>(i)]);
    uint64_t h = 0;
    for (unsigned char c : text) {
        uint64_t unit = c;
        if (c >= 'A' && c <= 'Z')
            unit |= 0x20;
        h ^= unit;
        h = (h >> 27) | (h << 5);
    }
    return h;
}

TVertexCache::~TVertexCache() {
    FDestroyed = true;
}

// Throws on a set outside the fixed array, unlike GetTextureSourceArray, which answers null for
// the same input.
std::vector<fmx::TPointF> &TVertexCache::TextureSet(int set) {
    if (set < 0 || set >= VertexCacheTextureSets)
        throw sys::EArgumentOutOfRangeException(sys::Format(deftexts::SInvalidTextureSet, set));
    return FTextureSource[static_cast<size_t>(set)];
}

std::vector<fmx::TAlphaColorF> &TVertexCache::ColorSet(int set) {
    if (set < 0 || set >= VertexCacheColorSets)
        throw sys::EArgumentOutOfRangeException(sys::Format(deftexts::SInvalidColorSet, set));
    return FColorSource[static_cast<size_t>(set)];
}

// --- streams -----------------------------------------------------------------------------------------------

int32_t TVertexCache::AddPositionSource(const fmx::TPoint3D &value) {
    return Append(FPositionSource, value);
}
// The list overloads take the first three numbers and throw on fewer before the stream is touched.
int32_t TVertexCache::AddPositionSource(const std::vector<float> &value) {
    return Append(FPositionSource, PointOf(value));
}
int32_t TVertexCache::AddNormalSource(const fmx::TPoint3D &value) {
    return Append(FNormalSource, value);
}
int32_t TVertexCache::AddNormalSource(const std::vector<float> &value) {
    return Append(FNormalSource, PointOf(value));
}
int32_t TVertexCache::AddBinormalSource(const fmx::TPoint3D &value) {
    return Append(FBiNormalSource, value);
}
int32_t TVertexCache::AddBinormalSource(const std::vector<float> &value) {
    return Append(FBiNormalSource, PointOf(value));
}
int32_t TVertexCache::AddTangentSource(const fmx::TPoint3D &value) {
    return Append(FTangentSource, value);
}
int32_t TVertexCache::AddTangentSource(const std::vector<float> &value) {
    return Append(FTangentSource, PointOf(value));
}

// Returns the index of the last tangent added, or -1 for an empty list. The values lie
// contiguously, so with 4 tangents and a result of 9 the first one is at 6.
int32_t TVertexCache::AddTangentSource(const std::vector<fmx::TVector3D> &value) {
    int32_t last = -1;
    for (const fmx::TVector3D &v : value)
        last = Append(FTangentSource, v.XYZ());
    return last;
}

// With convertToUV the vertical coordinate is mirrored, so 0.25 is stored as 0.75.
int32_t TVertexCache::AddTextureSource(int set, const fmx::TPointF &value, bool convertToUV) {
    auto &stream = TextureSet(set);
    stream.emplace_back(value.X, convertToUV ? 1.0f - value.Y : value.Y);
    return static_cast<int32_t>(stream.size()) - 1;
}

int32_t TVertexCache::AddTextureSource(int set, const std::vector<float> &value, bool convertToUV) {
    // Called for its range check alone, so that a bad set is reported ahead of a short value list.
    TextureSet(set);
    RequireNumbers(value, 2);
    return AddTextureSource(set, fmx::TPointF(value[0], value[1]), convertToUV);
}

int32_t TVertexCache::AddColorSource(int set, const fmx::TAlphaColorF &value) {
    auto &stream = ColorSet(set);
    stream.push_back(value);
    return static_cast<int32_t>(stream.size()) - 1;
}

int32_t TVertexCache::AddColorSource(int set, const std::vector<float> &value) {
    ColorSet(set);
    RequireNumbers(value, 4);
    return AddColorSource(set, fmx::TAlphaColorF(value[0], value[1], value[2], value[3]));
}

// Replaces the whole stream; indices handed out earlier now refer to the new contents.
void TVertexCache::SetPositionSource(const std::vector<float> &values) {
    FPositionSource = Triples(values);
}
void TVertexCache::SetNormalSource(const std::vector<float> &values) {
    FNormalSource = Triples(values);
}
void TVertexCache::SetBiNormalSource(const std::vector<float> &values) {
    FBiNormalSource = Triples(values);
}
void TVertexCache::SetTangentSource(const std::vector<float> &values) {
    FTangentSource = Triples(values);
}

// Each normal is brought back to unit length after the transform, which may scale it.
void TVertexCache::SetNormalSource(const std::vector<float> &values, const fmx::TMatrix3D &transform) {
    FNormalSource = Triples(values);
    for (fmx::TPoint3D &normal : FNormalSource)
        normal = (normal * transform).Normalize();
}

// Reads the first two numbers of each group of `stride` and skips the rest: with stride 3, 7
// numbers give 2 pairs, from positions 0, 1 and 3, 4. Both checks come before the clear, so a
// refused call leaves the stream as it was. A stride of 0 would divide by zero, and 1 would read
// past the end at the last value.
void TVertexCache::SetTextureSource(int set, const std::vector<float> &values, bool convertToUV, int stride) {
    auto &stream = TextureSet(set);
    if (stride < 2)
        throw sys::EArgumentOutOfRangeException(sys::Format(deftexts::SInvalidTextureStride, stride));
    stream.clear();
    const size_t step = static_cast<size_t>(stride);
    for (size_t k = 0; k < values.size() / step; ++k) {
        const float y = values[k * step + 1];
        stream.emplace_back(values[k * step], convertToUV ? 1.0f - y : y);
    }
}

// Four numbers make one colour and an incomplete tail is dropped, so 10 numbers give 2 colours.
void TVertexCache::SetColorSource(int set, const std::vector<float> &values) {
    auto &stream = ColorSet(set);
    stream.clear();
    for (size_t i = 0; i + 4 <= values.size(); i += 4)
        stream.emplace_back(values[i], values[i + 1], values[i + 2], values[i + 3]);
}

// Points at the cache's own stream rather than a copy, so later additions show through it.
const std::vector<fmx::TPointF> *TVertexCache::GetTextureSourceArray(int set) const noexcept {
    return set >= 0 && set < VertexCacheTextureSets ? &FTextureSource[static_cast<size_t>(set)] : nullptr;
}

const std::vector<fmx::TAlphaColorF> *TVertexCache::GetColorSourceArray(int set) const noexcept {
    return set >= 0 && set < VertexCacheColorSets ? &FColorSource[static_cast<size_t>(set)] : nullptr;
}

// --- assembly ----------------------------------------------------------------------------------------------

TVertexData TVertexCache::GetVertex(const TVertexID &id) const {
    // The position is the one attribute a vertex cannot do without; a missing normal, texture
    // coordinate or colour falls back to a flag or a default below.
    if (!InRange(id.Position, FPositionSource.size()))
        throw sys::EArgumentOutOfRangeException(sys::Format(
            deftexts::SInvalidVertexPositionIndex, id.Position, static_cast<int>(FPositionSource.size())));
    // The counts index fixed arrays: a corner claiming more sets than exist is refused, not read past.
    if (id.Textures.Count > VertexCacheTextureSets)
        throw sys::EArgumentOutOfRangeException(sys::Format(
            deftexts::SInvalidCornerSetCount, "texture coordinate", static_cast<int>(id.Textures.Count)));
    if (id.Colors.Count > VertexCacheColorSets)
        throw sys::EArgumentOutOfRangeException(
            sys::Format(deftexts::SInvalidCornerSetCount, "colour", static_cast<int>(id.Colors.Count)));

    TVertexData v;
    v.Position = FPositionSource[static_cast<size_t>(id.Position)];
    v.SmoothGroup = id.SmoothGroup;

    if (id.Textures.Count < 1)
        v.Flags.Include(TVertexDataFlag::CalcTexCoords);
    // An index outside its stream still pushes a default point, so that set i stays at slot i of
    // TexCoords and later sets do not shift down.
    for (int i = 0; i < id.Textures.Count; ++i) {
        const auto &stream = FTextureSource[static_cast<size_t>(i)];
        const int32_t index = id.Textures.Indices[static_cast<size_t>(i)];
        v.TexCoords.push_back(InRange(index, stream.size()) ? stream[static_cast<size_t>(index)]
                                                            : fmx::TPointF());
    }

    // A normal index outside the stream is not an error; it marks the normal as one to be
    // calculated.
    if (InRange(id.Normal, FNormalSource.size()))
        v.Normal = FNormalSource[static_cast<size_t>(id.Normal)];
    else
        v.Flags.Include(TVertexDataFlag::CalcNormals);

    // A negative index or an empty stream leaves the binormal at its default without setting a
    // flag, but an index beyond a filled stream throws in Entry.
    if (id.Binormal >= 0 && !FBiNormalSource.empty())
        v.Binormal = Entry(FBiNormalSource, id.Binormal);

    // Same rule as for the binormal, except that an absent tangent is flagged for calculation.
    if (id.Tangent >= 0 && !FTangentSource.empty())
        v.Tangent = Entry(FTangentSource, id.Tangent);
    else
        v.Flags.Include(TVertexDataFlag::CalcTangents);

    // Missing colours become opaque black, which again keeps each set at its own slot.
    for (int i = 0; i < id.Colors.Count; ++i) {
        const auto &stream = FColorSource[static_cast<size_t>(i)];
        const int32_t index = id.Colors.Indices[static_cast<size_t>(i)];
        v.Colors.push_back(InRange(index, stream.size()) ? stream[static_cast<size_t>(index)]
                                                         : fmx::TAlphaColorF(0.0f, 0.0f, 0.0f, 1.0f));
    }
    return v;
}

// Vertices with the same hash form a linked chain: the bucket holds its first and last index, and
// FNextWithHash holds the successor of each vertex, -1 at the end. If vertices 0, 4 and 9 share a
// hash, First is 0, Last is 9, and the links run 0 to 4 to 9. Pass the same `vertices` list until
// the maps are cleared.
uint32_t TVertexCache::AddThisVertex(TVertexData &&vertex, std::vector<TVertexData> &vertices) {
    const auto [bucket, isNew] = FVertexHashes.try_emplace(vertex.GetHash(), THashChain{-1, -1});
    // An equal hash merely nominates candidates; Equals decides. The walk starts at the oldest, so
    // a duplicate gets the earliest matching index.
    if (!isNew)
        for (int32_t index = bucket->second.First; index >= 0;
             index = InRange(index, FNextWithHash.size()) ? FNextWithHash[static_cast<size_t>(index)] : -1)
            if (InRange(index, vertices.size()) && vertex.Equals(vertices[static_cast<size_t>(index)]))
                return static_cast<uint32_t>(index);
    vertices.push_back(std::move(vertex));
    const auto index = static_cast<int32_t>(vertices.size()) - 1;
    // The link table is indexed like `vertices` and may lag behind it if the list already held
    // entries that were not added here.
    if (FNextWithHash.size() <= static_cast<size_t>(index))
        FNextWithHash.resize(static_cast<size_t>(index) + 1, -1);
    // Resizing leaves existing slots alone, so a link left from earlier use has to be cut here, or
    // the chain would not end at its new tail.
    FNextWithHash[static_cast<size_t>(index)] = -1;
    // Hang the vertex behind the current tail, or make it the head when the bucket has just been
    // created.
    if (bucket->second.Last >= 0 && InRange(bucket->second.Last, FNextWithHash.size()))
        FNextWithHash[static_cast<size_t>(bucket->second.Last)] = index;
    else
        bucket->second.First = index;
    bucket->second.Last = index;
    return static_cast<uint32_t>(index);
}

void TVertexCache::AddCorners(const TVertexID &a, const TVertexID &b, const TVertexID &c,
                              std::vector<TVertexData> &vertices, std::vector<TTriangleIndex> &indices) {
    const TVertexID *corners[3] = {&a, &b, &c};
    TTriangleIndex triangle{};
    // All three corners are resolved before the index map or the triangle list changes. If
    // GetVertex throws on the second corner, no partial triangle is recorded, though the first
    // corner's vertex may already be in the list.
    for (int i = 0; i < 3; ++i)
        triangle[static_cast<size_t>(i)] = AddThisVertex(GetVertex(*corners[i]), vertices);
    // Keyed by source position, because one position can end up as several drawn vertices, for
    // instance when its corners carry different normals.
    for (int i = 0; i < 3; ++i)
        FIndexMap.AddIndex(static_cast<uint32_t>(corners[i]->Position), triangle[static_cast<size_t>(i)]);
    indices.push_back(triangle);
}

// CW stores corners 1, 2, 0, a rotation that keeps the given winding; otherwise 0, 2, 1 reverses
// it. The offset is a running corner count for the caller and does not enter the stored indices.
uint32_t TVertexCache::AddTriangle(uint32_t indexOffset, const std::array<TVertexID, 3> &triangle,
                                   std::vector<TVertexData> &vertices, std::vector<TTriangleIndex> &indices,
                                   TVertexOrder order) {
    if (order == TVertexOrder::CW)
        AddCorners(triangle[1], triangle[2], triangle[0], vertices, indices);
    else
        AddCorners(triangle[0], triangle[2], triangle[1], vertices, indices);
    return indexOffset + 3;
}

// Splits the polygon into a fan around corner 0, giving two triangles fewer than it has corners.
// Five corners in CW order give (1, 2, 0), (2, 3, 0) and (3, 4, 0), and the offset grows by 9.
// Fewer than three corners add nothing and leave the offset unchanged.
uint32_t TVertexCache::AddPolygon(uint32_t indexOffset, const std::vector<TVertexID> &polygon,
                                  std::vector<TVertexData> &vertices, std::vector<TTriangleIndex> &indices,
                                  TVertexOrder order) {
    if (polygon.size() < 3)
        return indexOffset;
    if (polygon.size() == 3)
        return AddTriangle(indexOffset, {polygon[0], polygon[1], polygon[2]}, vertices, indices, order);
    for (size_t k = 1; k + 1 < polygon.size(); ++k) {
        if (order == TVertexOrder::CW)
            AddCorners(polygon[k], polygon[k + 1], polygon[0], vertices, indices);
        else
            AddCorners(polygon[0], polygon[k + 1], polygon[k], vertices, indices);
        indexOffset += 3;
    }
    return indexOffset;
}

// --- clearing and hooks ------------------------------------------------------------------------------------

void TVertexCache::ClearAll() {
    FPositionSource.clear();
    FNormalSource.clear();
    FBiNormalSource.clear();
    FTangentSource.clear();
    for (auto &stream : FTextureSource)
        stream.clear();
    for (auto &stream : FColorSource)
        stream.clear();
    // The vertices and maps were derived from the streams just emptied, so they go too.
    ClearVirtualData();
}

// These belong together: the hash buckets hold indices that are followed through FNextWithHash, so
// clearing one without the other would break the chains.
void TVertexCache::ClearMaps() {
    FIndexMap.Clear();
    FVertexMap.clear();
    FVertexHashes.clear();
    FNextWithHash.clear();
}

// Drops what was assembled but keeps the source streams, so the triangles can be added again
// without reloading them.
void TVertexCache::ClearVirtualData() {
    ClearMaps();
    FVertices.clear();
    FIndices.clear();
}

void TVertexCache::DoOnCreateSubMesh(TMeshDef * /*parent*/, TMeshDef * /*subMesh*/) {}

TMaterialDef *TVertexCache::DoOnCreateDefaultMaterial(TMeshDef * /*mesh*/) {
    return nullptr;
}

// The material serves as a condition here: the result is the mesh's existing reference, or null
// when either argument is missing.
TMaterialRefDef *TVertexCache::DoOnCreateMaterialRef(TMeshDef *mesh, TMaterialDef *material) {
    return mesh && material ? mesh->Material() : nullptr;
}

} // namespace velmora
