// Assembly of complete vertices from importers' separate attribute streams: each face corner names an index
// per stream, identical vertices are merged, faces become triangles of a fixed winding, and every source
// position remembers the output vertices made from it.
#pragma once

#include "lib/definitions/Velmora.DefTypes.h"
#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/Types.h"
#include "platform/fmx/math/Vectors.h"

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace velmora {

namespace deftexts {
inline constexpr const char *SInvalidVertexPositionIndex =
    "invalid index for vertex position coordinate: %d < %d";
inline constexpr const char *SInvalidTextureSet = "invalid texture coordinate set %d - sets 0 to 31 exist";
inline constexpr const char *SInvalidColorSet = "invalid colour set %d - sets 0 to 3 exist";
inline constexpr const char *STooFewSourceNumbers = "%d numbers given where %d are needed";
inline constexpr const char *SInvalidTextureStride =
    "invalid texture coordinate stride %d - at least 2 needed";
inline constexpr const char *SInvalidCornerSetCount = "invalid number of %s sets in a face corner: %d";
} // namespace deftexts

inline constexpr int VertexCacheTextureSets = 32;
inline constexpr int VertexCacheColorSets = 4;

struct TVertexIDTextures {
    int8_t Count = 0;
    std::array<int32_t, VertexCacheTextureSets> Indices{};
};

struct TVertexIDColors {
    int8_t Count = 0;
    std::array<int32_t, VertexCacheColorSets> Indices{};
};

// One face corner as indices into the streams; a negative index means the attribute is not given.
struct TVertexID {
    int32_t Position = -1;
    int32_t Normal = -1;
    TVertexIDTextures Textures;
    int32_t Binormal = -1;
    int32_t Tangent = -1;
    TVertexIDColors Colors;
    int32_t SmoothGroup = 0;

    // The indices as the text "position;normal;binormal;tangent;group;" followed by each used texture and
    // colour index and ";", folded by xor and a shift of five bits.
    uint64_t GetHash() const;
};

// The winding in which an importer hands over a face.
enum class TVertexOrder : uint8_t { CW = 0, CCW = 1 };

class TVertexCache {
public:
    TVertexCache() = default;
    TVertexCache(const TVertexCache &) = delete;
    TVertexCache &operator=(const TVertexCache &) = delete;
    virtual ~TVertexCache();

    bool Destroyed() const noexcept { return FDestroyed; }

    // Appenders return the new entry's index in its stream. Float arrays must hold at least the numbers of
    // one entry (3 for points, 2 for coordinates, 4 for colours); set numbers must name an existing set.
    int32_t AddPositionSource(const fmx::TPoint3D &value);
    int32_t AddPositionSource(const std::vector<float> &value);
    int32_t AddNormalSource(const fmx::TPoint3D &value);
    int32_t AddNormalSource(const std::vector<float> &value);
    int32_t AddBinormalSource(const fmx::TPoint3D &value);
    int32_t AddBinormalSource(const std::vector<float> &value);
    int32_t AddTangentSource(const fmx::TPoint3D &value);
    int32_t AddTangentSource(const std::vector<float> &value);
    // X, Y and Z of every entry (W dropped); the index of the last one, -1 for none.
    int32_t AddTangentSource(const std::vector<fmx::TVector3D> &value);
    // With convertToUV the stored Y is 1 - Y (image rows run downwards in the exchange formats).
    int32_t AddTextureSource(int set, const fmx::TPointF &value, bool convertToUV);
    int32_t AddTextureSource(int set, const std::vector<float> &value, bool convertToUV);
    int32_t AddColorSource(int set, const fmx::TAlphaColorF &value);
    int32_t AddColorSource(int set, const std::vector<float> &value);

    // Setters empty the stream first and take whole groups of numbers; a trailing remainder is ignored.
    void SetPositionSource(const std::vector<float> &values);
    void SetNormalSource(const std::vector<float> &values);
    // Each point multiplied as a row vector (w = 1) by the matrix, then normalised.
    void SetNormalSource(const std::vector<float> &values, const fmx::TMatrix3D &transform);
    void SetBiNormalSource(const std::vector<float> &values);
    void SetTangentSource(const std::vector<float> &values);
    // Coordinate k from elements k x stride and k x stride + 1.
    void SetTextureSource(int set, const std::vector<float> &values, bool convertToUV, int stride = 2);
    void SetColorSource(int set, const std::vector<float> &values);

    const std::vector<fmx::TPoint3D> &PositionSource() const noexcept { return FPositionSource; }
    const std::vector<fmx::TPoint3D> &NormalSource() const noexcept { return FNormalSource; }
    const std::vector<fmx::TPoint3D> &BinormalSource() const noexcept { return FBiNormalSource; }
    const std::vector<fmx::TPoint3D> &TangentSource() const noexcept { return FTangentSource; }
    // Null for a set outside 0-31 / 0-3.
    const std::vector<fmx::TPointF> *GetTextureSourceArray(int set) const noexcept;
    const std::vector<fmx::TAlphaColorF> *GetColorSourceArray(int set) const noexcept;

    // The vertex of one corner, with flags for the attributes left to compute. A corner whose position is
    // missing raises; other missing attributes read as zero (colours as opaque black).
    TVertexData GetVertex(const TVertexID &id) const;

    // Stores (1, 2, 0) for CW and (0, 2, 1) for CCW, merging each corner with an equal vertex already in
    // `vertices`; returns indexOffset + 3. The vertex indices themselves are not offset.
    uint32_t AddTriangle(uint32_t indexOffset, const std::array<TVertexID, 3> &triangle,
                         std::vector<TVertexData> &vertices, std::vector<TTriangleIndex> &indices,
                         TVertexOrder order);
    // A fan about corner 0: (k, k + 1, 0) for CW, (0, k + 1, k) for CCW; fewer than 3 corners emit nothing.
    uint32_t AddPolygon(uint32_t indexOffset, const std::vector<TVertexID> &polygon,
                        std::vector<TVertexData> &vertices, std::vector<TTriangleIndex> &indices,
                        TVertexOrder order);

    // The merge maps refer to the vertex list last given: empty them before assembling into another list.
    virtual void ClearAll();
    virtual void ClearMaps();
    virtual void ClearVirtualData();

    // Hooks for loaders that move the result into mesh definitions.
    virtual void DoOnCreateSubMesh(TMeshDef *parent, TMeshDef *subMesh);
    virtual TMaterialDef *DoOnCreateDefaultMaterial(TMeshDef *mesh);
    // The mesh's material reference when the mesh, the material and the reference are all there.
    virtual TMaterialRefDef *DoOnCreateMaterialRef(TMeshDef *mesh, TMaterialDef *material);

    TVertexIndexMap &IndexMap() noexcept { return FIndexMap; }
    std::vector<TVertexData> &Vertices() noexcept { return FVertices; }
    std::vector<TTriangleIndex> &Indices() noexcept { return FIndices; }
    bool UseBuffersAsArray() const noexcept { return FUseBuffersAsArray; }
    void SetUseBuffersAsArray(bool value) noexcept { FUseBuffersAsArray = value; }

private:
    uint32_t AddThisVertex(TVertexData &&vertex, std::vector<TVertexData> &vertices);
    // Assembles and adds the three corners in the given order, then maps them and stores the triangle, so a
    // corner that fails leaves no half triangle behind.
    void AddCorners(const TVertexID &a, const TVertexID &b, const TVertexID &c,
                    std::vector<TVertexData> &vertices, std::vector<TTriangleIndex> &indices);
    std::vector<fmx::TPointF> &TextureSet(int set);
    std::vector<fmx::TAlphaColorF> &ColorSet(int set);

    bool FDestroyed = false;
    std::vector<fmx::TPoint3D> FPositionSource;
    std::vector<fmx::TPoint3D> FNormalSource;
    std::vector<fmx::TPoint3D> FBiNormalSource;
    std::vector<fmx::TPoint3D> FTangentSource;
    std::array<std::vector<fmx::TPointF>, VertexCacheTextureSets> FTextureSource;
    std::array<std::vector<fmx::TAlphaColorF>, VertexCacheColorSets> FColorSource;
    TVertexIndexMap FIndexMap;
    // Keyed by the corner hash; kept for loaders, emptied with the other maps.
    std::unordered_map<uint64_t, uint32_t> FVertexMap;
    // Vertex hash to the first and last output vertex bearing it; each vertex links to the next one of the
    // same hash, so a bucket is walked in insertion order without a list per hash.
    struct THashChain {
        int32_t First;
        int32_t Last;
    };
    std::unordered_map<uint64_t, THashChain> FVertexHashes;
    std::vector<int32_t> FNextWithHash;
    std::vector<TVertexData> FVertices;
    std::vector<TTriangleIndex> FIndices;
    bool FUseBuffersAsArray = false;
};

} // namespace velmora
