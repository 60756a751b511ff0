// The renderer-independent model definitions: the definition base with its JSON conventions, the transform
// definition, the vertex record and index map, the mesh definitions with their static GPU buffer, and the
// records that describe one model load.
#pragma once

#include "lib/utils/Velmora.Utils.Types.h"
#include "platform/fmx/gfx/VertexBuffer.h"
#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/BoundingBox.h"
#include "platform/fmx/math/EnumSet.h"
#include "platform/fmx/math/Types.h"
#include "platform/fmx/math/Vectors.h"
#include "platform/sys/GUID.h"
#include "platform/sys/JSON.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora {

class TMeshBufferObject;
struct TBVHGeometry;
class TVelmoraAssetsPackage;
class TModelDef;
class TMaterialDef;
class TMeshDef;

namespace deftexts {
inline constexpr const char *STypePrefix = "Velmora.DefTypes.";
inline constexpr const char *SAssetsPackageMissing = "TODO: override TCustomDef.GetAssetsPackage() in %s";
inline constexpr const char *SMeshNotFound = "mesh with id \"%s\" not found";
inline constexpr const char *SInvalidPolygon = "invalid polygon length - at least 3 vertices needed";
inline constexpr const char *SVertexRangeBeyondArray = "vertex range beyond the end of the array";
inline constexpr const char *SIndexRangeBeyondArray = "index range beyond the end of the array";
inline constexpr const char *SIndexBelowOffset = "index %u is below the index offset %u";
} // namespace deftexts

// Every definition class names itself and measures its own storage; the name goes into "Type" and the
// size into the size estimate.
#define VELMORA_DEF_CLASS(Name)                                                                              \
public:                                                                                                      \
    const char *ClassName() const noexcept override {                                                        \
        return #Name;                                                                                        \
    }                                                                                                        \
    int64_t InstanceSize() const noexcept override {                                                         \
        return static_cast<int64_t>(sizeof(Name));                                                           \
    }

// The base of every definition: the id, possibly empty, compared case-sensitively; the JSON pairs "Type" and
// "Id"; and the typed readers that never fail on a missing key or a value of another JSON type.
class TCustomDef {
public:
    TCustomDef() = default;
    TCustomDef(const TCustomDef &) = delete;
    TCustomDef &operator=(const TCustomDef &) = delete;
    virtual ~TCustomDef() = default;

    virtual const char *ClassName() const noexcept { return "TCustomDef"; }
    virtual int64_t InstanceSize() const noexcept { return static_cast<int64_t>(sizeof(TCustomDef)); }

    const std::string &Id() const noexcept { return FId; }
    void SetId(const std::string &value) { FId = value; }

    // Bytes held: the instance plus the id as UTF-16; classes that own more add it.
    virtual int64_t GetSize() const;
    // The package the definition's assets come from; only definitions with assets answer.
    virtual TVelmoraAssetsPackage *GetAssetsPackage() const;
    // A new object starting with "Type" ("Velmora.DefTypes." and the class name) and "Id".
    virtual std::unique_ptr<sys::TJSONObject> ToJSON() const;
    // Reads "Id" (a string; the current id is the default). The creator chose the class, so "Type" is not
    // read.
    virtual void FromJSON(TModelDef *model, const sys::TJSONObject &value);
    // The one late pass after a whole model was read: ties references that were only known by id.
    virtual bool LateResolveFromJSON(TModelDef *model, const sys::TJSONObject &value);

    // A string's content, a number's text, "true", "false", "null"; an object or array gives "".
    static std::string ReadOptionalJsonValue(const sys::TJSONObject &json, std::string_view prop,
                                             const std::string &defaultValue);
    static std::string ReadOptionalJsonString(const sys::TJSONObject &json, std::string_view prop,
                                              const std::string &defaultValue);
    static double ReadOptionalJsonDouble(const sys::TJSONObject &json, std::string_view prop,
                                         double defaultValue);
    // The number's text converted as an integer: "1.5" raises EConvertError.
    static int32_t ReadOptionalJsonInteger(const sys::TJSONObject &json, std::string_view prop,
                                           int32_t defaultValue);
    static bool ReadOptionalJsonBoolean(const sys::TJSONObject &json, std::string_view prop,
                                        bool defaultValue);
    // These four take the value's text (so null reads "null") and parse it; an empty text gives the default.
    static fmx::TPoint3D ReadOptionalJsonPoint3D(const sys::TJSONObject &json, std::string_view prop,
                                                 const fmx::TPoint3D &defaultValue);
    static fmx::TMatrix3D ReadOptionalJsonMatrix3D(const sys::TJSONObject &json, std::string_view prop,
                                                   const fmx::TMatrix3D &defaultValue);
    static fmx::TAlphaColorF ReadOptionalJsonColorF(const sys::TJSONObject &json, std::string_view prop,
                                                    const fmx::TAlphaColorF &defaultValue);
    // A text that is no braced GUID raises EConvertError.
    static sys::TGUID ReadOptionalJsonGUID(const sys::TJSONObject &json, std::string_view prop,
                                           const sys::TGUID &defaultValue);
    // A pair of that name exists, whatever its value (null counts).
    static bool JsonPropertyAvailable(const sys::TJSONObject &json, std::string_view prop) noexcept;
    // The first pair of that name holds a value of class T or one derived from it.
    template <class T>
    static bool JsonPropertyTypeAvailable(const sys::TJSONObject &json, std::string_view prop) noexcept {
        const sys::TJSONValue *v = json.Values(prop);
        return v && v->Is<T>();
    }

protected:
    std::string FId;
};

// A definition with an owner definition (a plain reference, never freed through it) and a local
// transformation, the identity after construction.
class TTransformDef : public TCustomDef {
    VELMORA_DEF_CLASS(TTransformDef)

public:
    TTransformDef() = default;

    TCustomDef *Owner() const noexcept { return FOwner; }
    const std::string &OwnerId() const noexcept { return FOwnerId; }
    const fmx::TMatrix3D &Transform() const noexcept { return FTransform; }
    void SetTransform(const fmx::TMatrix3D &value) { FTransform = value; }

    // The owner and its id; a null owner empties both.
    void DoSetOwner(TCustomDef *value);

    // Adds "Owner" (the owner's id, or null) and "Transform" (16 numbers, row by row).
    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    // Without an owner object, the owner id is read and looked up in the model; an owner the creator gave
    // stays. A missing "Transform" keeps the matrix.
    void FromJSON(TModelDef *model, const sys::TJSONObject &value) override;

protected:
    std::string FOwnerId;
    TCustomDef *FOwner = nullptr;
    fmx::TMatrix3D FTransform = fmx::TMatrix3D::Identity;
};

// A named placeholder for a material's shader: only its id.
class TShaderDef : public TCustomDef {
    VELMORA_DEF_CLASS(TShaderDef)
};

// A reference to another definition by id; the referenced object is a plain link, empty until found.
template <class T> class TRefDef : public TCustomDef {
public:
    T *Reference() const noexcept { return FReference; }
    void SetReference(T *value) noexcept { FReference = value; }

protected:
    T *FReference = nullptr;
};

// A material. Its colours, switches and textures come with the material definitions; meshes refer to it
// by id through TMaterialRefDef.
class TMaterialDef : public TCustomDef {
    VELMORA_DEF_CLASS(TMaterialDef)
};

// A mesh's reference to its material: the id is the material's id.
class TMaterialRefDef : public TRefDef<TMaterialDef> {
    VELMORA_DEF_CLASS(TMaterialRefDef)

public:
    // Adds "Reference" (the material's id) only when the material was found.
    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    // Looks the material up in the model when it is still unknown; an id nobody carries is no error.
    bool LateResolveFromJSON(TModelDef *model, const sys::TJSONObject &value) override;
};

// --- Vertex record and index map ------------------------------------------------------------------------

// Attributes missing from an importer's source, to be computed later; a one-byte set.
enum class TVertexDataFlag : uint8_t { CalcNormals = 0, CalcTangents = 1, CalcTexCoords = 2 };
using TVertexDataFlags = fmx::TEnumSet<TVertexDataFlag>;

namespace deftexts {
inline constexpr const char *SVertexPositionNotFound =
    "failed to load vertexdata from json - position not found";
inline constexpr const char *SVertexNormalNotFound = "failed to load vertexdata from json - normal not found";
inline constexpr const char *SVertexBinormalNotFound =
    "failed to load vertexdata from json - binormal not found";
inline constexpr const char *SVertexTangentNotFound =
    "failed to load vertexdata from json - tangent not found";
inline constexpr const char *SVertexSmoothGroupNotFound =
    "failed to load vertexdata from json - smoothgroup not found";
inline constexpr const char *SVertexSmoothGroupInvalid =
    "failed to load vertexdata from json - smoothgroup contains invalid value";
} // namespace deftexts

// One complete vertex as importers hand it to mesh definitions. Value semantics; a default one is all zero.
struct TVertexData {
    fmx::TPoint3D Position;
    fmx::TPoint3D Normal;
    fmx::TPoint3D Binormal;
    fmx::TPoint3D Tangent;
    std::vector<fmx::TPointF> TexCoords;   // one entry per set, in set order
    std::vector<fmx::TAlphaColorF> Colors; // one entry per set, in set order
    int32_t SmoothGroup = 0;
    TVertexDataFlags Flags;

    static TVertexData Create() { return {}; }

    // CRC-32 over a fixed 104-byte image: the four points, the first two coordinate sets and colours, the
    // smoothing group and the flags; the exact bits count, so 0.0 and -0.0 hash apart.
    uint64_t GetHash() const;
    // Points within 0.0001, coordinates within a relative 1.25e-6, colour channels within 1.5259e-5;
    // smoothing group, flags and set counts exactly.
    bool Equals(const TVertexData &other) const;

    std::unique_ptr<sys::TJSONObject> ToJSON() const;
    // Flags are not stored and stay as they are. A missing required member raises its fixed text, keeping
    // the members read before it.
    void FromJSON(const sys::TJSONObject &json);
};

// For each source position of an importer, the output vertices made from it, each once, in order of first
// use. Keys are enumerated in the order they were first added, so written files do not depend on hashing.
class TVertexIndexMap {
public:
    using TEntry = std::pair<uint32_t, std::vector<uint32_t>>;

    void AddIndex(uint32_t key, uint32_t value);
    // Empties this map, then copies every key of `other` (none when null).
    void Assign(const TVertexIndexMap *other);
    void Clear() noexcept;

    int Count() const noexcept { return static_cast<int>(FEntries.size()); }
    bool ContainsKey(uint32_t key) const noexcept { return FKeys.count(key) != 0; }
    // The values of a key, or null when it is absent.
    const std::vector<uint32_t> *Values(uint32_t key) const noexcept;
    std::vector<TEntry>::const_iterator begin() const noexcept { return FEntries.begin(); }
    std::vector<TEntry>::const_iterator end() const noexcept { return FEntries.end(); }

private:
    std::vector<TEntry> FEntries;
    std::unordered_map<uint32_t, size_t> FKeys; // key -> position in FEntries
};

// --- Mesh definitions -----------------------------------------------------------------------------------

// Which faces the mesh control culls.
enum class TFaceOrientation : uint8_t { FrontFace = 0, BackFace = 1, TwoFace = 2 };

// Axis exchanges applied to positions when one definition copies its geometry into another; a one-byte set.
enum class TCopyVertexOption : uint8_t { ExchangeYZ = 0, ExchangeYX = 1, ExchangeXZ = 2 };
using TCopyVertexOptions = fmx::TEnumSet<TCopyVertexOption>;

// Three vertex indices of one triangle.
using TTriangleIndex = std::array<uint32_t, 3>;

// The geometry of one mesh, independent of any renderer: interleaved vertices and a triangle list with
// their formats, the face orientation, the importer's index map, the material reference, a cached bounding
// box and, once static, the GPU buffer object that holds one copy of the geometry.
//
// GPU work goes to the main-thread queue: on the main thread it runs before the call returns, from another
// thread later on the main thread, in hand-over order. Steps still pending when the definition is destroyed
// are dropped.
class TCustomMeshDef : public TTransformDef {
    VELMORA_DEF_CLASS(TCustomMeshDef)

public:
    static constexpr fmx::TVertexFormats DefaultVertexFormat{
        fmx::TVertexFormat::Vertex,    fmx::TVertexFormat::Normal,   fmx::TVertexFormat::ColorF0,
        fmx::TVertexFormat::TexCoord0, fmx::TVertexFormat::BiNormal, fmx::TVertexFormat::Tangent};

    explicit TCustomMeshDef(TMeshDef *owner = nullptr);
    ~TCustomMeshDef() override;

    fmx::TVertexFormats VertexFormat() const noexcept { return FVertexFormat; }
    void SetVertexFormat(fmx::TVertexFormats value) noexcept { FVertexFormat = value; }
    fmx::TIndexFormat IndexFormat() const noexcept { return FIndexFormat; }
    void SetIndexFormat(fmx::TIndexFormat value) noexcept { FIndexFormat = value; }
    TFaceOrientation FaceOrientation() const noexcept { return FFaceOrientation; }
    void SetFaceOrientation(TFaceOrientation value) noexcept { FFaceOrientation = value; }
    bool IsStatic() const noexcept { return FIsStatic; }
    bool BuffersLinked() const noexcept { return FBuffersLinked; }
    TMeshBufferObject *BufferObject() const noexcept { return FBufferObject.get(); }
    TVertexIndexMap *VertexIndexMap() const noexcept { return FVertexIndexMap.get(); }
    TMaterialRefDef *Material() const noexcept { return FMaterial.get(); }
    int32_t CopyCount() const noexcept { return FCopyCount; }
    const std::vector<fmx::TPoint3D> &FaceNormals() const noexcept { return FFaceNormals; }

    // The owner as a mesh definition; an owner of another class raises EInvalidCast.
    TMeshDef *GetOwner() const;
    void SetOwner(TMeshDef *value);

    // The stored sources; a vertex group answers with its parent's vertices. Every consumer that may meet
    // a vertex group reads through these.
    virtual fmx::TVertexBuffer *GetVertexSource() const;
    virtual fmx::TIndexBuffer *GetIndexSource() const;

    // Replace the source by an empty one of the format, which becomes the definition's format.
    void CreateVertexSource(fmx::TVertexFormats format);
    void CreateIndexSource(fmx::TIndexFormat format);
    // Replace the source by a deep copy in the given buffer's own format (the definition's format stays), or
    // by an empty one of the definition's format when null.
    virtual void SetVertices(const fmx::TVertexBuffer *vertices);
    virtual void SetIndices(const fmx::TIndexBuffer *indices);
    // The format a vertex's content needs: position, normal, binormal and tangent, plus up to four coordinate
    // sets and up to four float colours.
    void SetVertexFormatByVertexData(const TVertexData *vertex);
    // Replace the vertex source by `count` vertices from `vertices[index]` on, in the format the array's
    // first element needs. Colours pass through 8 bits per channel; sets the format has no slot for are
    // dropped. A range past the array's end raises EArgumentOutOfRangeException before anything changes.
    virtual void AddVertices(const std::vector<TVertexData> &vertices, int index, int count);
    // Replace the index source by `count` indices from `indices[index]` on, stored unchanged (the offset is
    // accepted and not applied).
    virtual void AddIndices(const std::vector<uint32_t> &indices, int index, int count, uint32_t offset);
    // Replace the index source by the indices of `count` triangles from `triangles[index]` on, each less
    // `offset`; an index below the offset raises EArgumentOutOfRangeException.
    virtual void AddIndices(const std::vector<TTriangleIndex> &triangles, int index, int count,
                            uint32_t offset);
    virtual std::vector<fmx::TPoint3D> GetVertexPositions() const;
    virtual void AddVertexIndexMap(const TVertexIndexMap &map);

    // Takes ownership of the reference (null releases it).
    virtual void SetMaterial(std::unique_ptr<TMaterialRefDef> value);
    // Refers to the material by its id and object; nothing for null.
    virtual void SetMaterialReference(TMaterialDef *material);
    void IncCopyCount() noexcept { ++FCopyCount; }
    // A valid component name from the id, with "_Copy<n>" once copies were made.
    virtual std::string GetQualifiedComponentName() const;

    // Transform becomes Transform x matrix.
    virtual void ApplyTransformation(const fmx::TMatrix3D &matrix);
    // The owners' matrices on the left of this one.
    virtual fmx::TMatrix3D GetAbsoluteTransformation() const;
    // Recomputes the cached box now; whoever changes geometry after the first query calls it.
    virtual void BoundingBoxChanged();
    // The box of the positions transformed by Transform, normalised; computed once and then cached.
    virtual fmx::TBoundingBox GetBoundingBox();

    // On: with both sources non-empty, sets IsStatic and builds a buffer object holding the interleaved
    // vertices and the indices (on the main thread). Off: releases the buffer object at once.
    virtual void SetIsStatic(bool value);
    // Pushes the current sources into the existing buffer object, queued or at once.
    void RefreshMeshBuffer(bool async);
    // Replaces the buffer object by a new one built from the current sources.
    void UpdateMeshBuffer();
    // Draws another definition's GPU buffers and sources without copying or owning them. Meant for a
    // definition without geometry of its own: sources and a buffer object it owned are released first.
    void LinkMeshBuffer(const TMeshBufferObject &bufferObject, fmx::TVertexBuffer *vertices,
                        fmx::TIndexBuffer *indices);
    void UnlinkMeshBuffer();

protected:
    // Hands a step to the main-thread queue; it runs only while this definition is alive.
    void QueueMainThreadStep(std::function<void(TCustomMeshDef &)> step);
    // Queues the build of a new buffer object of that primitive kind from the sources.
    void QueueBuildStep(fmx::TPrimitivesKind kind);
    void ReleaseVertexSource() noexcept;
    void ReleaseIndexSource() noexcept;

    fmx::TVertexFormats FVertexFormat = DefaultVertexFormat;
    fmx::TIndexFormat FIndexFormat = fmx::TIndexFormat::UInt32;
    TFaceOrientation FFaceOrientation = TFaceOrientation::FrontFace;
    bool FIsStatic = false;
    bool FBuffersLinked = false;
    std::unique_ptr<TMeshBufferObject> FBufferObject;
    bool FBoundingBoxUpdateNeeded = false;
    fmx::TBoundingBox FBoundingBox;
    std::vector<fmx::TPoint3D> FFaceNormals;
    // Owned unless linked; a linked definition points at another definition's buffers.
    fmx::TVertexBuffer *FVertexSource = nullptr;
    fmx::TIndexBuffer *FIndexSource = nullptr;
    std::unique_ptr<TVertexIndexMap> FVertexIndexMap;
    std::unique_ptr<TMaterialRefDef> FMaterial;
    int32_t FCopyCount = 0;

private:
    struct TQueueGuard;
    std::shared_ptr<TQueueGuard> FQueueGuard;
};

// The mesh definition the whole system instantiates: it owns sub-meshes in insertion order, copies its
// geometry to and from the platform's mesh data and into other definitions, bakes transformations into its
// vertices and takes polygons as triangle fans.
class TMeshDef : public TCustomMeshDef {
    VELMORA_DEF_CLASS(TMeshDef)

public:
    using TMeshList = std::vector<std::unique_ptr<TMeshDef>>;

    explicit TMeshDef(TMeshDef *owner = nullptr);
    ~TMeshDef() override;

    // The sub-meshes, or null before the first AddMesh.
    const TMeshList *Meshes() const noexcept { return FMeshes.get(); }
    TBVHGeometry *BVH() const noexcept { return FBVH.get(); }
    bool RenderByVertexGroups() const noexcept { return FRenderByVertexGroups; }

    // Appends the sub-mesh, which the list then owns; one already in the list stays once. A sub-mesh gets
    // its owner when it is created, not here.
    virtual TMeshDef *AddMesh(std::unique_ptr<TMeshDef> mesh);
    // Removes the sub-mesh and releases it.
    virtual void RemoveMesh(TMeshDef *mesh);
    // A direct sub-mesh whose id, or "#" and its id, equals the name ignoring ASCII case.
    virtual TMeshDef *FindMeshById(std::string_view name, bool throwException = false) const;
    // The model this mesh belongs to, through its owners.
    TModelDef *GetModel() const noexcept;
    // Some direct sub-mesh is a vertex group.
    bool ContainsVertexGroups() const noexcept;

    // This mesh's box united with the combined boxes of the sub-meshes (empty ones are replaced).
    virtual fmx::TBoundingBox GetCombinedBoundingBox();
    // Also switches every sub-mesh.
    void SetIsStatic(bool value) override;
    // Releases the picking accelerator of this mesh and its sub-meshes.
    virtual void ReleaseBVH() noexcept;

    // Copies the geometry into the platform mesh data; computes face normals when the first vertex has
    // none, then tangents and binormals.
    virtual void ApplyToMeshData(fmx::TMeshData *data);
    // Deep copies of the mesh data's buffers, each in its own format.
    virtual void ApplyFromMeshData(const fmx::TMeshData &data);
    // Deep copies into another definition, with the positions' axes exchanged as asked; a static target
    // rebuilds its GPU buffer.
    virtual void ApplyToMeshDef(TMeshDef &def, TCopyVertexOptions options);
    // Tangent and binormal of every vertex of the mesh data, from the triangle whose number is the vertex
    // index / 3 (exact for meshes laid out three vertices per triangle). Vertices past the last triangle
    // keep theirs. Nothing without this definition's sources.
    virtual void CalcTangentBinormals(fmx::TMeshData &data);

    // Without `modify`, Transform becomes Transform x matrix. With it, the combined matrix is baked into the
    // vertices of this mesh and its sub-meshes and Transform becomes the identity. Positions take the whole
    // matrix; normals, tangents and binormals are directions: they take only its linear part (never the
    // translation) and are normalised.
    virtual void ApplyTransformationMatrixToVertices(const fmx::TMatrix3D &matrix, bool modify);
    // Moves the geometry so that the centre of the combined box lies at the origin.
    virtual void MoveVerticesToPivot();
    // Appends the polygon as a fan of unshared triangles around its first point. The new vertices hold only
    // their positions; every other attribute is zero.
    virtual void AddPolygon(const std::vector<fmx::TPointF> &poly);
    virtual void AddPolygon(const std::vector<fmx::TPoint3D> &poly);

protected:
    std::unique_ptr<TMeshList> FMeshes;
    std::unique_ptr<TBVHGeometry> FBVH;
    bool FRenderByVertexGroups = false;

private:
    template <class TPoint> void AddPolygonPoints(const std::vector<TPoint> &poly);
};

// A sub-mesh that shares its parent's vertices and owns only its triangle list; it is always created with
// its parent as owner and starts with an empty index source in the parent's index format.
class TVertexGroupDef : public TMeshDef {
    VELMORA_DEF_CLASS(TVertexGroupDef)

public:
    explicit TVertexGroupDef(TMeshDef *owner);

    // The nearest ancestor's vertices.
    fmx::TVertexBuffer *GetVertexSource() const override;
    // Copies only the group's indices; the mesh data keeps the parent's vertices.
    void ApplyToMeshData(fmx::TMeshData *data) override;
};

// The root of a model's definition tree. Its registries (materials, lights, cameras, animations...) come
// with the model definitions; the lookups the definitions need while reading are here.
class TModelDef : public TMeshDef {
    VELMORA_DEF_CLASS(TModelDef)

public:
    explicit TModelDef(TMeshDef *owner = nullptr) : TMeshDef(owner) {}

    // The model itself (exact id) or a direct sub-mesh (as FindMeshById); null otherwise.
    virtual TCustomDef *FindDefById(std::string_view id);
    // The material under exactly that id; null while the model holds no material registry.
    virtual TMaterialDef *FindMaterialById(std::string_view id);
};

// A camera of a model: what to aim at (a component name, never resolved here), the angle of view and
// the clipping planes; its Transform places it.
class TCameraDef : public TTransformDef {
    VELMORA_DEF_CLASS(TCameraDef)

public:
    // Stands alone without an owner, and its creator frees it.
    explicit TCameraDef(TTransformDef *owner = nullptr);

    const std::string &Target() const noexcept { return FTarget; }
    void SetTarget(const std::string &value) { FTarget = value; }
    float FOV() const noexcept { return FFOV; }
    void SetFOV(float value) { FFOV = value; }
    float AspectRatio() const noexcept { return FAspectRatio; }
    void SetAspectRatio(float value) { FAspectRatio = value; }
    float NearPlane() const noexcept { return FNearPlane; }
    void SetNearPlane(float value) { FNearPlane = value; }
    float FarPlane() const noexcept { return FFarPlane; }
    void SetFarPlane(float value) { FFarPlane = value; }

    // The id made a valid component name; without an id, "Camera_" and this object's address, which is
    // unique among the definitions alive at the time.
    std::string GetQualifiedComponentName() const;

private:
    std::string FTarget;
    float FFOV = 45.0f;
    float FAspectRatio = 1.777778f;
    float FNearPlane = 1.0f;
    float FFarPlane = 1000.0f;
};

} // namespace velmora
