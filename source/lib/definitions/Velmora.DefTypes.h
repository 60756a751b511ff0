// The renderer-independent model definitions: the definition base with its JSON conventions, the transform
// definition, the vertex record and index map, the mesh definitions with their static GPU buffer, and the
// records that describe one model load.
#pragma once

#include "lib/assets/Velmora.AssetsManager.h"
#include "lib/utils/Velmora.Utils.Types.h"
#include "lib/context/Velmora.Context.Texturing.h"
#include "platform/sys/FlatIndex.h"
#include "platform/fmx/core/Collection.h"
#include "platform/fmx/math/Types3D.h"
#include "platform/fmx/gfx/VertexBuffer.h"
#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/BoundingBox.h"
#include "platform/fmx/math/EnumSet.h"
#include "platform/fmx/math/Types.h"
#include "platform/fmx/math/Vectors.h"
#include "platform/sys/GUID.h"
#include "platform/sys/JSON.h"
#include "platform/sys/Value.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace fmx {
class TComponent;
}

namespace velmora {

using sys::TPositionIndex;


class TMeshBufferObject;
struct TBVHGeometry;
class TModelDef;
class TMaterialDef;
class TMeshDef;
class THumanoidDef;
class TControllerDef;
class TJointDef;
class TAnimationDef;

namespace deftexts {
inline constexpr const char *STypePrefix = "Velmora.DefTypes.";
inline constexpr const char *SAssetsPackageMissing = "TODO: override TCustomDef.GetAssetsPackage() in %s";
inline constexpr const char *SMeshNotFound = "mesh with id \"%s\" not found";
inline constexpr const char *SInvalidPolygon = "invalid polygon length - at least 3 vertices needed";
inline constexpr const char *SVertexRangeBeyondArray = "vertex range beyond the end of the array";
inline constexpr const char *SIndexRangeBeyondArray = "index range beyond the end of the array";
inline constexpr const char *SIndexBelowOffset = "index %u is below the index offset %u";
inline constexpr const char *SInvalidVerticesType = "invalid json data type for \"Vertices\"";
inline constexpr const char *SInvalidIndicesType = "invalid json data type for \"Indices\"";
inline constexpr const char *SNotANumber = "invalid json data type for \"%s\" - element %d is not a number";
inline constexpr const char *SValueOutOfRange = "value %s of \"%s\" is out of range";
inline constexpr const char *STooManyValues = "\"%s\" holds more values than the mesh has room for";
inline constexpr const char *SNotFinite = "vertex %d of \"Vertices\" holds a number that is not finite";
inline constexpr const char *SComponentNotFinite = "vertex %d holds a number in \"%s\" that is not finite";
inline constexpr const char *SIncompleteGroup = "\"%s\" ends with an incomplete vertex";
inline constexpr const char *STooFewValues = "\"%s\" holds fewer values than the mesh's %d vertices";
inline constexpr const char *SNoVertexValues = "\"Vertices\" holds no values for the mesh's %d vertices";
inline constexpr const char *SNoVertexFormat = "the mesh's %d vertices hold nothing: \"VertexFormat\" names no component";
inline constexpr const char *STooFewBytes = "\"%s\" holds %s bytes where %s are needed";
inline constexpr const char *STooFewIndices = "\"Indices\" holds %d indices where \"IndexCount\" is %d";
inline constexpr const char *SIndexPastVertices = "index %u at %d of \"Indices\" is past the %d vertices of the mesh";
inline constexpr const char *SMeshIndexPastVertices = "index %u at %d is past the %d vertices of the mesh \"%s\"";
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
    // A number stored as a single float; one beyond the single range raises EConvertError (it could not be
    // written back).
    static float ReadOptionalJsonSingle(const sys::TJSONObject &json, std::string_view prop, float defaultValue);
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
    // The definition's id as a JSON string, or JSON null without a definition.
    static std::unique_ptr<sys::TJSONValue> JsonIdOrNull(const TCustomDef *def);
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
    // For the late pass of kinds that tie their owner then: an owner known only by its id is looked up in
    // the model (the id stays as it is).
    void ResolveOwnerById(TModelDef *model);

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
    // A new key with its values as given; a key already present raises EListError "Duplicates not allowed".
    void AddEntry(uint32_t key, std::vector<uint32_t> values);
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

// How smooth vertex normals are formed: every triangle corner within the weld distance of the vertex
// (cnmDefault), the triangles sharing the vertex's index (cnmFastest), or one contribution per distinct face
// direction around the shared index (cnmSlowest; any value above 1 acts as this).
enum class TMeshDefCalculateNormalMethod : uint8_t { cnmDefault = 0, cnmFastest = 1, cnmSlowest = 2 };

// The key of the cnmSlowest accumulation: a vertex and a face direction scaled and rounded (halves to even).
struct TMeshDefVertexSmoothNormalInfo {
    uint32_t VertexId = 0;
    int64_t ScaledRoundedX = 0;
    int64_t ScaledRoundedY = 0;
    int64_t ScaledRoundedZ = 0;
    friend bool operator==(const TMeshDefVertexSmoothNormalInfo &,
                           const TMeshDefVertexSmoothNormalInfo &) = default;
};

// Below this absolute value a triangle's texture-coordinate determinant counts as zero.
inline constexpr double CTexCoordTangentEpsilon = 1e-4;

// The form of vertex and index data in mesh JSON: arrays of numbers ("Values"), or the raw bytes as text.
enum class TJSONVertexDataType : uint8_t { jvdtBinary = 0, jvdtValues = 1 };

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
    // Never null: every definition has its map, empty until filled.
    TVertexIndexMap *VertexIndexMap() const noexcept { return &FVertexIndexMap; }
    TMaterialRefDef *Material() const noexcept { return FMaterial.get(); }
    int32_t CopyCount() const noexcept { return FCopyCount; }
    const std::vector<fmx::TPoint3D> &FaceNormals() const noexcept { return FFaceNormals; }
    // Expires when this definition is freed. A holder of it tells, without touching the definition, that
    // the definition it was taken from is gone, even when another one has since been made at its address.
    std::weak_ptr<const void> Lifetime() const noexcept { return FLifetime; }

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
    // Replace the source by the given buffer's contents, taken over without a copy (the buffer is left
    // empty, in its format).
    void TakeVertices(fmx::TVertexBuffer &&vertices);
    void TakeIndices(fmx::TIndexBuffer &&indices);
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
    // Every index names one of the vertices the mesh draws (a vertex group's are its parent's); the first
    // that does not raises EArgumentOutOfRangeException with its value, place and the vertex count. The
    // setters of indices check before they set when there are vertices (a refused set changes nothing); every
    // hand-over of the geometry to a
    // draw (ApplyToMeshData, the static buffer) checks again, so no index past the vertices reaches the GPU.
    void CheckIndices() const;
    bool IndicesInRange() const noexcept;

    // Bytes held: the base, the buffer object, both sources with their data and the material reference.
    int64_t GetSize() const override;
    // The transform pairs, then the geometry as arrays of numbers (see the mesh JSON notes in the .cpp).
    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    // Reads the geometry back; also takes the compact form in which a text holds the raw buffer bytes.
    void FromJSON(TModelDef *model, const sys::TJSONObject &value) override;

    // Takes ownership of the reference (null releases it).
    virtual void SetMaterial(std::unique_ptr<TMaterialRefDef> value);
    // Refers to the material by its id and object; nothing for null.
    virtual void SetMaterialReference(TMaterialDef *material);
    void IncCopyCount() noexcept { ++FCopyCount; }
    // One sharer let go; the new count (never below 0). Whoever brings it to 0 holds the last share.
    int32_t DecCopyCount() noexcept { return FCopyCount > 0 ? --FCopyCount : 0; }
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
    // The box of the positions as stored, without Transform (which a mesh control takes as its own
    // placement); cached with the other.
    fmx::TBoundingBox GetUntransformedBoundingBox();

    // On: with both sources non-empty, sets IsStatic and builds a buffer object holding the interleaved
    // vertices and the indices (on the main thread). Off: releases the buffer object at once.
    virtual void SetIsStatic(bool value);
    // Pushes the current sources into the existing buffer object, queued or at once.
    void RefreshMeshBuffer(bool async);
    // Fills the static buffer again from the sources when a GL context reset took its data (on the thread
    // that draws).
    void RestoreLostMeshBuffer();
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
    // New indices about to replace the source, checked when the mesh has vertices.
    void CheckNewIndices(const fmx::TIndexBuffer &indices) const;
    void CheckIndices(const fmx::TIndexBuffer *indices, const fmx::TVertexBuffer *vertices) const;
    // Replaces the index source by `count` indices read from "Indices" (values or byte text), when present.
    void ReadIndicesFromJSON(const sys::TJSONObject &value, int count);

    fmx::TVertexFormats FVertexFormat = DefaultVertexFormat;
    fmx::TIndexFormat FIndexFormat = fmx::TIndexFormat::UInt32;
    TFaceOrientation FFaceOrientation = TFaceOrientation::FrontFace;
    bool FIsStatic = false;
    bool FBuffersLinked = false;
    std::unique_ptr<TMeshBufferObject> FBufferObject;
    bool FBoundingBoxUpdateNeeded = false;
    fmx::TBoundingBox FBoundingBox;
    fmx::TBoundingBox FUntransformedBoundingBox;
    std::vector<fmx::TPoint3D> FFaceNormals;
    // Owned unless linked; a linked definition points at another definition's buffers.
    fmx::TVertexBuffer *FVertexSource = nullptr;
    fmx::TIndexBuffer *FIndexSource = nullptr;
    // Held in place (changeable through a const definition, as VertexIndexMap hands it out): a block of its
    // own per definition would cost a model of many meshes an allocation and a scattered free each.
    mutable TVertexIndexMap FVertexIndexMap;
    std::unique_ptr<TMaterialRefDef> FMaterial;
    int32_t FCopyCount = 0;

private:
    struct TQueueGuard;
    // Made by the first step queued for the main thread; most definitions never queue one.
    std::shared_ptr<TQueueGuard> FQueueGuard;
    // Held here alone, so it goes exactly when the definition does.
    std::shared_ptr<bool> FLifetime = std::make_shared<bool>(true);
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
    // The outermost model of the tree this mesh lies in (itself when it is a model of no other); null for a
    // tree that is no model's.
    TModelDef *GetRootModel() const noexcept;
    // Some direct sub-mesh is a vertex group.
    bool ContainsVertexGroups() const noexcept;

    // This mesh's box united with the combined boxes of the sub-meshes (empty ones are replaced).
    virtual fmx::TBoundingBox GetCombinedBoundingBox();
    // Also switches every sub-mesh.
    void SetIsStatic(bool value) override;
    // Releases the picking accelerator of this mesh and its sub-meshes.
    virtual void ReleaseBVH() noexcept;
    // Builds the octree of every sub-mesh that has none, then this mesh's; existing ones stay. The octree
    // holds a copy of the triangles: it follows later changes of the geometry only through UpdateBVH.
    virtual void AcquireBVH();
    // Rebuilds this mesh's octree from the current geometry (and builds missing ones of the sub-meshes).
    virtual void UpdateBVH();
    // The nearest triangle of this mesh (not of its sub-meshes) that the ray meets from the front, the side
    // (P1 - P0) x (P2 - P0) of the index order points away from. The ray and the outputs are in the space
    // `transform` takes the mesh to; the normal goes through the inverse transpose of its linear part (so
    // it stays perpendicular to the surface under non-uniform scales) and is normalised. Outputs are zero
    // when there is no geometry; triangles with an index past the vertices are skipped.
    virtual bool RayCastIntersect(const fmx::TPoint3D &rayPos, const fmx::TPoint3D &rayDir,
                                  const fmx::TMatrix3D &transform, fmx::TPoint3D &intersection,
                                  fmx::TPoint3D &normal);

    // Copies the geometry into the platform mesh data; computes face normals when the first vertex has
    // none, then tangents and binormals.
    virtual void ApplyToMeshData(fmx::TMeshData *data);
    // Deep copies of the mesh data's buffers, each in its own format.
    virtual void ApplyFromMeshData(const fmx::TMeshData &data);
    // The mesh data's buffers taken over and left empty (a borrowed vertex buffer is copied: it is
    // another mesh's).
    void MoveFromMeshData(fmx::TMeshData &data);
    // Deep copies into another definition, with the positions' axes exchanged as asked; a static target
    // rebuilds its GPU buffer.
    virtual void ApplyToMeshDef(TMeshDef &def, TCopyVertexOptions options);
    // Tangent and binormal of every vertex of the mesh data, from the triangle whose number is the vertex
    // index / 3 (exact for meshes laid out three vertices per triangle). Vertices past the last triangle
    // keep theirs. Nothing without this definition's sources.
    virtual void CalcTangentBinormals(fmx::TMeshData &data);

    // Bytes held, sub-meshes included.
    int64_t GetSize() const override;
    // Adds "Meshes" once the sub-mesh list exists.
    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    // Reads the sub-meshes too; only the exact "Type" of a vertex group makes one.
    void FromJSON(TModelDef *model, const sys::TJSONObject &value) override;

    // One unit normal per complete triangle, normalise((P1 - P0) x (P1 - P2)); with `propagate` each
    // triangle also writes its normal to its vertices (the last triangle wins at shared ones). An index past
    // the vertices raises EArgumentOutOfRangeException. Nothing without vertex or index source.
    virtual void CalcFaceNormals(bool propagate);
    // Vertex normals of every sub-mesh, then of this mesh, by the method (see TMeshDefCalculateNormalMethod).
    // A mesh without triangles of its own takes its vertex groups' triangles all together, so that the
    // vertices the groups share get one seamless normal.
    virtual void CalcSmoothNormals(TMeshDefCalculateNormalMethod method, float weldEpsilon);
    // Tangent and binormal of every vertex from the triangle whose number is the vertex index / 3 (exact for
    // meshes laid out three vertices per triangle); vertices past the last triangle keep theirs.
    virtual void CalcTangentBinormals();
    // Texture coordinate 0 of every vertex projected along z onto the cached box; a flat axis of the box
    // gives 0 on that axis.
    virtual void CalcTextureCoordinates();

    // Without `modify`, Transform becomes Transform x matrix. With it, the combined matrix is baked into the
    // vertices of this mesh and its sub-meshes and Transform becomes the identity. Positions take the whole
    // matrix; tangents and binormals only its linear part, normals the inverse transpose of that part (so
    // they stay perpendicular under non-uniform scales); all three are normalised.
    virtual void ApplyTransformationMatrixToVertices(const fmx::TMatrix3D &matrix, bool modify);
    // Moves the geometry so that the centre of the combined box lies at the origin.
    virtual void MoveVerticesToPivot();
    // Appends the polygon as a fan of unshared triangles around its first point. The new vertices hold only
    // their positions; every other attribute is zero.
    virtual void AddPolygon(const std::vector<fmx::TPointF> &poly);
    virtual void AddPolygon(const std::vector<fmx::TPoint3D> &poly);

protected:
    std::unique_ptr<TMeshList> FMeshes;
    // Each sub-mesh -> its position in FMeshes, for the test an add makes: a flat table, so that a model of
    // many meshes allocates (and later frees) no block per mesh for it.
    TPositionIndex FMeshIndex;
    // The sub-mesh's position in FMeshes, or npos.
    size_t FindMeshPosition(const TMeshDef *mesh) const noexcept;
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
    // The mesh reader (which skips geometry, a group carrying no vertices), then the group's own indices.
    void FromJSON(TModelDef *model, const sys::TJSONObject &value) override;
};


// --- Materials and textures -----------------------------------------------------------------------------

namespace deftexts {
inline constexpr const char *SNotLayered = "cannot add submaterial to none layered material - set "
                                           "\"<TMaterialDef>.Kind\" at first to \"TMaterialDefKind.Layered\"";
inline constexpr const char *SAssetTypeNotSet = "failed to load asset - type not set";
inline constexpr const char *SIncompatibleAsset = "TextureDef contains a not compatible asset: %s";
inline constexpr const char *SNoTextureMaterial = "failed to get package - material of TTextureDef not assigned";
inline constexpr const char *SInvalidMetaTag =
    "TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed";
inline constexpr const char *SReservedMetaTag =
    "TMetaDef.SetTag(): \"%s\" names the definition's own pair and cannot be a meta tag";
inline constexpr const char *SMetaTagNotFinite = "meta tag \"%s\" is not a finite number";
inline constexpr const char *SMetaTagName =
    "meta tag name \"%s\" begins or ends with a blank or a quote and would not read back";
} // namespace deftexts

// Which material source the material factory makes for a material.
enum class TMaterialDefKind : uint8_t {
    mkDefault = 0,
    mkColor = 1,
    mkLambert = 2,
    mkPhong = 3,
    mkBlinnPhong = 4,
    mkNormalMap = 5,
    mkBumpMap = 6,
    mkLayered = 7,
    mkVertexColor = 8,
    mkCustom = 9
};
enum class TVelmoraShadingModel : uint8_t { smLambert = 0, smPhong = 1, smBlinnPhong = 2 };
// The material channel a texture feeds.
enum class TColorChannelDef : uint8_t {
    Diffuse = 0,
    Ambient = 1,
    Emissive = 2,
    Specular = 3,
    Normal = 4,
    Opacity = 5,
    Reflection = 6,
    Refraction = 7,
    Environment = 8,
    Lightmap = 9
};

class TTextureDef;

// A bitmap handed out by a texture definition: either a copy the holder owns, or the asset's own bitmap.
struct TTextureBitmapInstance {
    std::unique_ptr<TVelmoraTextureBitmap> Copy;
    fmx::TBitmap *Shared = nullptr;
    fmx::TBitmap *Get() const noexcept { return Copy ? Copy.get() : Shared; }
};

// One material of a model: kind, shading switches, colours, clipping, opacity, textures by channel, shader
// placeholders and, when layered, its sub-materials. Top-level materials belong to the model's registry;
// sub-materials to their layered parent (the registry still finds them by id).
class TMaterialDef : public TCustomDef {
    VELMORA_DEF_CLASS(TMaterialDef)

public:
    using TTextureList = std::vector<std::unique_ptr<TTextureDef>>;
    using TShaderList = std::vector<std::unique_ptr<TShaderDef>>;
    using TMaterialList = std::vector<std::unique_ptr<TMaterialDef>>;

    // With a model and an id the material registers itself, and the model owns it from then on (a taken id
    // raises EListError before anything is registered).
    explicit TMaterialDef(TModelDef *model = nullptr, const std::string &id = std::string());
    ~TMaterialDef() override;

    TModelDef *Model() const noexcept { return FModel; }
    TModelDef *GetModel() const noexcept { return FModel; }

    TMaterialDefKind Kind = TMaterialDefKind::mkDefault;
    TVelmoraShadingModel ShadingModel = TVelmoraShadingModel::smLambert;
    bool UseTexturing = true;
    bool UseTexture0 = true;
    bool UseLighting = true;
    bool UseVertexColor = false;
    bool UseSpecular = false;
    fmx::TAlphaColorF Diffuse{0.75f, 0.75f, 0.75f, 1.0f};
    fmx::TAlphaColorF Ambient{0.5f, 0.5f, 0.5f, 1.0f};
    fmx::TAlphaColorF Emissive{0.0f, 0.0f, 0.0f, 1.0f};
    fmx::TAlphaColorF Specular{0.15f, 0.15f, 0.15f, 1.0f};
    float SpecPow = 0.5f;
    bool UseClipping = false;
    fmx::TAlphaColorF Clipping{0.0f, 0.0f, 0.0f, 0.0f};
    bool UseOpacity = false;
    float Opacity = 1.0f;

    // The lists, or null before their first item.
    const TTextureList *Textures() const noexcept { return FTextures.get(); }
    const TShaderList *Shaders() const noexcept { return FShaders.get(); }
    const TMaterialList *Materials() const noexcept { return FMaterials.get(); }

    TTextureDef *AddTexture(std::unique_ptr<TTextureDef> texture);
    TTextureDef *AddTexture(TColorChannelDef channel, TVelmoraAsset *asset, bool isAssetOwner);
    TShaderDef *AddShader(std::unique_ptr<TShaderDef> shader);
    // The first texture on the channel, or null.
    TTextureDef *GetTexture(TColorChannelDef channel) const noexcept;
    bool TextureChannelExists(TColorChannelDef channel) const noexcept { return GetTexture(channel) != nullptr; }
    // Only a layered material takes sub-materials (any other raises SNotLayered and `material` stays with
    // the caller); the material then owns it, also when the model registered it.
    virtual TMaterialDef *AddLayeredMaterial(std::unique_ptr<TMaterialDef> &&material);
    virtual void ClearLayeredMaterials();

    int64_t GetSize() const override;
    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef *model, const sys::TJSONObject &value) override;

private:
    TModelDef *FModel;
    std::unique_ptr<TTextureList> FTextures;
    std::unique_ptr<TShaderList> FShaders;
    std::unique_ptr<TMaterialList> FMaterials;
};

// One texture of a material: the channel it feeds, the asset whose bitmap it uses (never released here),
// the wraps, and the flips wanted and already applied to the asset's shared bitmap.
class TTextureDef : public TCustomDef {
    VELMORA_DEF_CLASS(TTextureDef)

public:
    TTextureDef(TMaterialDef *material, TColorChannelDef channel, TVelmoraAsset *asset, bool isAssetOwner);
    ~TTextureDef() override;

    TMaterialDef *Material() const noexcept { return FMaterial; }
    TColorChannelDef Channel = TColorChannelDef::Diffuse;
    TTextureFlippings Flipping{TTextureFlipping::Vertical};
    TVelmoraTextureWrap WrapS = TVelmoraTextureWrap::Repeated;
    TVelmoraTextureWrap WrapT = TVelmoraTextureWrap::Repeated;
    bool IsAssetOwner() const noexcept { return FIsAssetOwner; }
    TTextureFlippings FlipState() const noexcept { return FFlipState; }

    TVelmoraAsset *GetAssetRefObj() const noexcept { return FAssetRef; }
    TVelmoraAsset *AssetRef() const noexcept { return FAssetRef; }
    // Stores the asset; with a model behind the material, an asset this definition brought is marked
    // standalone (the model releases it) and the asset is registered with the model.
    void SetAssetRefObj(TVelmoraAsset *value);
    // Stores the asset without marking or registering it.
    void SetAssetRefObjDrectly(TVelmoraAsset *value) noexcept { FAssetRef = value; }
    // The model's asset equal to `value`, or null without material or model.
    TVelmoraAsset *TryGetAssetsRef(TVelmoraAsset *value) const;

    // The package of the material's model (null when the material has no model); without a material it
    // raises SNoTextureMaterial.
    TVelmoraAssetsPackage *GetAssetsPackage() const override;
    // Null without asset or bitmap. With `doClone` (forced for a cached standalone asset, whose bitmap a
    // bitmap cache shares) a flipped copy the caller owns; otherwise the asset's own bitmap with this
    // definition's wraps, flipped so that its flips match Flipping.
    TTextureBitmapInstance GetAssetBitmapInstance(bool doClone);

    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef *model, const sys::TJSONObject &value) override;

private:
    TTextureFlippings FFlipState;
    TMaterialDef *FMaterial;
    bool FIsAssetOwner = false;
    TVelmoraAsset *FAssetRef = nullptr;
    // An asset handed over as this definition's own that no model registry took (none, or one that already
    // holds an asset of that file): freed with the definition.
    std::unique_ptr<TVelmoraAsset> FUnregistered;
};

// --- Lights and cameras ---------------------------------------------------------------------------------

// A light of a model. Created under an owner that leads to a model, it joins the model's light list, and the
// model owns it from then on; otherwise its creator does.
class TLightDef : public TTransformDef {
    VELMORA_DEF_CLASS(TLightDef)

public:
    explicit TLightDef(TTransformDef *owner = nullptr);

    fmx::TLightType LightType = fmx::TLightType::Point;
    fmx::TPoint3D Direction{0.0f, 1.0f, 0.0f};
    fmx::TAlphaColorF Diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    fmx::TAlphaColorF Ambient{0.0f, 0.0f, 0.0f, 1.0f};
    fmx::TAlphaColorF Specular{1.0f, 1.0f, 1.0f, 1.0f};
    float Intensity = 100.0f;
    float ConstantAttenuation = 1.0f;
    float LinearAttenuation = 0.0f;
    float QuadraticAttenuation = 0.0f;
    float SpotCutOff = 180.0f;
    float SpotExponent = 0.0f;

    // The owner when it is a model, the owner's model when it is a mesh, else null.
    TModelDef *GetModel() const noexcept;
    // The id made a valid component name; without one "Light_" and a number unique among live objects.
    std::string GetQualifiedComponentName() const;

    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef *model, const sys::TJSONObject &value) override;
    bool LateResolveFromJSON(TModelDef *model, const sys::TJSONObject &value) override;
};

enum class TCameraType : uint8_t { PerspectiveCamera = 0, OrthographicCamera = 1 };

// A camera of a model: what to aim at (a component name, never resolved here), the angle of view and
// the clipping planes; its Transform places it. Joins a model's camera list as a light does.
class TCameraDef : public TTransformDef {
    VELMORA_DEF_CLASS(TCameraDef)

public:
    explicit TCameraDef(TTransformDef *owner = nullptr);

    TCameraType Type = TCameraType::PerspectiveCamera;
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

    TModelDef *GetModel() const noexcept;
    // The id made a valid component name; without an id, "Camera_" and this object's address, which is
    // unique among the definitions alive at the time.
    std::string GetQualifiedComponentName() const;

    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    // The owner is always left to the late pass; the camera kind is the last "Type" pair.
    void FromJSON(TModelDef *model, const sys::TJSONObject &value) override;
    bool LateResolveFromJSON(TModelDef *model, const sys::TJSONObject &value) override;

private:
    std::string FTarget;
    float FFOV = 45.0f;
    float FAspectRatio = 1.777778f;
    float FNearPlane = 1.0f;
    float FFarPlane = 1000.0f;
};

// --- Meta data and the bitmap cache ---------------------------------------------------------------------

// Named values (text, 64-bit integer, float, Boolean), written as JSON pairs in the order they were first set.
class TMetaDef : public TCustomDef {
    VELMORA_DEF_CLASS(TMetaDef)

public:
    void Clear() noexcept;
    int TagCount() const noexcept { return static_cast<int>(FTags.size()); }
    // The value, or the empty value when there is no such tag.
    sys::TValue GetTag(std::string_view name) const;
    // Adds or replaces; a value of another kind raises SInvalidMetaTag, a tag named "Type", "Id" or
    // "FloatTags" (the definition's own pairs) SReservedMetaTag, a name the reader would trim SMetaTagName,
    // and nothing changes. Tags hold numbers as model files do: 32-bit integers are held as 64-bit ones,
    // floats (single or double) as the double their 15 significant digits read back as.
    void SetTag(std::string_view name, const sys::TValue &value);

    std::string GetTagAsString(std::string_view name) const { return GetTag(name).AsString(); }
    int64_t GetTagAsInt(std::string_view name) const { return GetTag(name).AsInt64(); }
    double GetTagAsFloat(std::string_view name) const { return GetTag(name).AsDouble(); }
    bool GetTagAsBool(std::string_view name) const { return GetTag(name).AsBoolean(); }
    void SetTagAsString(std::string_view name, const std::string &value) { SetTag(name, sys::TValue(value)); }
    void SetTagAsInt(std::string_view name, int64_t value) { SetTag(name, sys::TValue(value)); }
    void SetTagAsFloat(std::string_view name, double value) { SetTag(name, sys::TValue(value)); }
    void SetTagAsBool(std::string_view name, bool value) { SetTag(name, sys::TValue(value)); }

    // "Type" and "Id", then one pair per tag, then "FloatTags" naming the float tags whose text reads as a
    // whole number, when there are any.
    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    // Clears, then turns every pair but "Type", "Id" and "FloatTags" into a tag: numbers with "." or "," or
    // an exponent, and those "FloatTags" names, become floats, other numbers 64-bit integers; null, objects
    // and arrays are skipped.
    void FromJSON(TModelDef *model, const sys::TJSONObject &value) override;

private:
    std::vector<std::pair<std::string, sys::TValue>> FTags;
};

// A model's descriptive tags under fixed names.
class TModelMetaDef : public TMetaDef {
    VELMORA_DEF_CLASS(TModelMetaDef)

public:
    std::string GetTitle() const { return GetTagAsString("Title"); }
    void SetTitle(const std::string &value) { SetTagAsString("Title", value); }
    std::string GetDescr() const { return GetTagAsString("Descr"); }
    void SetDescr(const std::string &value) { SetTagAsString("Descr", value); }
    std::string GetAuthor() const { return GetTagAsString("Author"); }
    void SetAuthor(const std::string &value) { SetTagAsString("Author", value); }
    std::string GetLicense() const { return GetTagAsString("License"); }
    void SetLicense(const std::string &value) { SetTagAsString("License", value); }
    int64_t GetPolygons() const { return GetTagAsInt("Polygons"); }
    void SetPolygons(int64_t value) { SetTagAsInt("Polygons", value); }
    int64_t GetVertices() const { return GetTagAsInt("Vertices"); }
    void SetVertices(int64_t value) { SetTagAsInt("Vertices", value); }
    bool GetMobileSuitable() const { return GetTagAsBool("MobileSuitable"); }
    void SetMobileSuitable(bool value) { SetTagAsBool("MobileSuitable", value); }
};

// A decoded texture bitmap under its file name: owned, or (IsOnlyRef) a reference to one owned elsewhere.
class TVelmoraBitmapCacheEntry : public fmx::TCollectionItem {
    VELMORA_CLASS(TVelmoraBitmapCacheEntry, fmx::TCollectionItem, "Velmora.DefTypes")

public:
    explicit TVelmoraBitmapCacheEntry(fmx::TCollection *collection);
    ~TVelmoraBitmapCacheEntry() override;

    const std::string &GetFileName() const noexcept { return FFilename; }
    void SetFileName(const std::string &value) { FFilename = value; }
    bool IsOnlyRef() const noexcept { return FIsOnlyRef; }
    void SetIsOnlyRef(bool value) noexcept { FIsOnlyRef = value; }
    fmx::TBitmap *GetBitmap() const noexcept { return FBitmap; }
    // Copies the image into the entry's own bitmap; ignored while the entry only refers to one.
    void SetBitmap(const fmx::TBitmap &value);
    // Releases the own bitmap (unless already a reference) and refers to `reference` under the file name.
    void SetBitmapReference(const std::string &fileName, fmx::TBitmap *reference);
    // A reference becomes an own copy of the image (an empty bitmap for none), so the entry outlives the
    // bitmap it referred to.
    void OwnBitmap();
    // Into another entry: the image only (also into a referenced bitmap); other classes raise.
    void AssignTo(fmx::TPersistent *dest) const override;

    // Streamed as "FileName" and "Bitmap", the image as the bytes of a PNG file (left out when empty).
    // Reading a bitmap that does not decode raises EConvertError and leaves the entry's image as it was.
    void DefineProperties(fmx::TFiler &filer) override;
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraBitmapCacheEntry> &p);

private:
    std::string FFilename;
    bool FIsOnlyRef = false;
    fmx::TBitmap *FBitmap;
};

class TVelmoraBitmapCache : public fmx::TOwnedCollection {
    VELMORA_CLASS(TVelmoraBitmapCache, fmx::TOwnedCollection, "Velmora.DefTypes")

public:
    explicit TVelmoraBitmapCache(fmx::TPersistent *owner = nullptr);
    TVelmoraBitmapCacheEntry *Items(int index) const {
        return static_cast<TVelmoraBitmapCacheEntry *>(inherited::Items(index));
    }
    TVelmoraBitmapCacheEntry *Add() { return static_cast<TVelmoraBitmapCacheEntry *>(inherited::Add()); }
    // The entry with exactly that file name, else the first whose name part (after the last "\" or ":")
    // equals the name part asked for; null otherwise.
    TVelmoraBitmapCacheEntry *FindBitmap(const std::string &fileName) const;
};

// --- The model ------------------------------------------------------------------------------------------

// The root of a model's definition tree: the top mesh plus the registries every other definition refers to
// by id (materials, lights, cameras), the texture assets its textures use, and its meta data.
class TModelDef : public TMeshDef {
    VELMORA_DEF_CLASS(TModelDef)

public:
    using TLightList = std::vector<std::unique_ptr<TLightDef>>;
    using TCameraList = std::vector<std::unique_ptr<TCameraDef>>;
    using THumanoidList = std::vector<std::unique_ptr<THumanoidDef>>;
    using TControllerList = std::vector<std::unique_ptr<TControllerDef>>;
    using TAnimationList = std::vector<std::unique_ptr<TAnimationDef>>;

    explicit TModelDef(TMeshDef *owner = nullptr, TVelmoraAssetsPackage *package = nullptr);
    ~TModelDef() override;

    TVelmoraAssetsPackage *Package() const noexcept { return FPackage; }
    void SetPackage(TVelmoraAssetsPackage *value) noexcept { FPackage = value; }

    // Shared ownership. A model asset owns the definition it loaded (Asset), and every component built
    // from the definition holds it: a mesh control holds the tree it shows, a model control each definition
    // it loaded. Once the definition is shared (a model control took it, or its asset let go of it) the last
    // holder to let go frees it, unless an asset owns it; so a definition whose package went lives on, whole,
    // for the components still showing it.
    void Hold() noexcept { ++FHolds; }
    int32_t Holds() const noexcept { return FHolds; }
    bool IsShared() const noexcept { return FShared; }
    void SetShared(bool value) noexcept { FShared = value; }
    // Gives one hold back without freeing: the caller keeps the definition.
    void DropHold() noexcept { FHolds = FHolds > 0 ? FHolds - 1 : 0; }
    // For a caller that hands its definition to components for a while and keeps it: Lend holds it, and
    // TakeBack gives that hold back, leaving the definition unfreed and as shared as Lend found it.
    bool Lend() noexcept {
        Hold();
        return FShared;
    }
    void TakeBack(bool wasShared) noexcept {
        DropHold();
        FShared = wasShared;
    }
    // Gives one hold back; frees the definition when that was the last of a shared one that nothing owns.
    static void Release(TModelDef *def) noexcept;
    // The owning asset lets go: the definition forgets the asset, the package and the package's texture
    // assets (each of which its holds keep), and is freed now unless a component still holds it.
    static void Disown(TModelDef *def) noexcept;
    TVelmoraAsset *Asset() const noexcept { return FAsset; }
    void SetAsset(TVelmoraAsset *value) noexcept { FAsset = value; }
    const std::string &Filename() const noexcept { return FFilename; }
    void SetFilename(const std::string &value) { FFilename = value; }
    TModelMetaDef *MetaData() const noexcept { return FMetaData.get(); }
    const std::vector<TVelmoraAsset *> &TextureAssets() const noexcept { return FTextureAssets; }

    // Materials: registered by id, enumerated in the order they were added.
    // Takes ownership of `material` under `id` unless it is already registered (then the id is one more
    // name for it); a taken id raises EListError "Duplicates not allowed" and nothing changes.
    void AddMaterial(const std::string &id, TMaterialDef *material);
    // Room for `count` more registrations, so that adding them neither moves nor rehashes the registry.
    void ReserveMaterials(size_t count);
    TMaterialDef *GetMaterial(std::string_view id) const noexcept;
    virtual TMaterialDef *FindMaterialById(std::string_view id);
    int MaterialCount() const noexcept { return static_cast<int>(FMaterials.size()); }
    // Top-level materials and sub-materials alike, in registration order.
    std::vector<TMaterialDef *> MaterialList() const;
    // Whether the registry releases the material (false for a layered parent's sub-material).
    bool OwnsMaterial(const TMaterialDef *material) const noexcept;
    // The registry stops owning the material (its new owner releases it); it stays registered for lookup.
    void DisownMaterial(const TMaterialDef *material) noexcept;
    // Forgets every registration of the material (it is being released elsewhere).
    void UnregisterMaterial(const TMaterialDef *material) noexcept;

    // Lights and cameras: the lists are made on the first add; the model owns what they hold.
    const TLightList *Lights() const noexcept { return FLights.get(); }
    const TCameraList *Cameras() const noexcept { return FCameras.get(); }
    void AddLight(TLightDef *light);
    void AddCamera(TCameraDef *camera);
    // The item at that index, or null outside the list.
    TLightDef *GetLight(int index) const noexcept;
    TCameraDef *GetCamera(int index) const noexcept;
    // The first item whose id equals exactly, or null.
    TLightDef *FindLightById(std::string_view id) const noexcept;
    TCameraDef *FindCameraById(std::string_view id) const noexcept;

    // Humanoids and skin controllers (declared in Velmora.DefTypes.Skin.h): lists made on the first add,
    // owned by the model.
    const THumanoidList *Humanoids() const noexcept { return FHumanoids.get(); }
    const TControllerList *Controllers() const noexcept { return FControllers.get(); }
    // Takes ownership unless the humanoid is listed already.
    void AddHumanoid(THumanoidDef *humanoid);
    // Null for an empty id.
    THumanoidDef *FindHumanoidById(std::string_view id) const noexcept;
    // Takes ownership and numbers the controller by its place in the list.
    void AddController(TControllerDef *controller);
    // The first controller whose id, or "#" and its id, equals the name ignoring ASCII case; none raises
    // SControllerNotFound when asked to.
    virtual TControllerDef *FindControllerById(std::string_view name, bool throwException) const;
    // The first controller of that mesh object; none raises SControllerForMeshNotFound when asked to.
    virtual TControllerDef *FindControllerByMesh(const TMeshDef *mesh, bool throwException) const;
    // The first joint any humanoid finds, in list order.
    virtual TJointDef *FindJointById(std::string_view id) const noexcept;
    // The joint's own humanoid, else the humanoid whose root it is.
    THumanoidDef *GetHumanoidBySkeleton(const TJointDef *joint) const noexcept;

    // Animations (declared in Velmora.DefTypes.Animation.h): the list is made on the first add; the model
    // owns what it holds.
    const TAnimationList *Animations() const noexcept { return FAnimations.get(); }
    TAnimationDef *AddAnimation(std::unique_ptr<TAnimationDef> animation);
    // A new animation of this model with that id, appended.
    TAnimationDef *AddEmptyAnimation(const std::string &id);
    TAnimationDef *FindAnimationById(std::string_view id) const noexcept;
    // Bakes every selected animation still unbaked (all of them for an empty selection; otherwise those
    // whose id equals a text value of the selection) with one driver on the model component (a temporary
    // one when null), and logs how many and how long.
    void CacheAnimations(const std::vector<sys::TValue> &selected, TAnimationCachingFlags flags,
                         fmx::TComponent *model);

    // The model itself (exact id), a direct sub-mesh (as FindMeshById), a light, a camera, a controller, a
    // humanoid, then a joint; null otherwise.
    virtual TCustomDef *FindDefById(std::string_view id);

    // Forward to the direct sub-meshes only; the model's own vertices are not processed.
    void CalcFaceNormals(bool propagate) override;
    void CalcSmoothNormals(TMeshDefCalculateNormalMethod method, float weldEpsilon) override;
    void CalcTangentBinormals() override;
    using TMeshDef::CalcTangentBinormals;

    // Texture assets the model's textures use. Same object, else same OriginalFilename, else same Filename
    // (all exact); false for null or an asset of another kind.
    bool TextureAssetExists(const TVelmoraAsset *asset) const noexcept;
    // Same object, else same OriginalFilename, else same name part of Filename, names compared after "/"
    // became "\" and doubled backslashes were folded; null when none.
    TVelmoraAsset *TryGetTextureAsset(const TVelmoraAsset *asset) const noexcept;
    // Appends unless TextureAssetExists; null is ignored, another kind raises EInvalidCast.
    void RegisterTextureAsset(TVelmoraAsset *asset);
    // Releases the standalone assets (the others belong to their packages) and forgets them all.
    void ClearTextureAssets() noexcept;
    // The asset is being freed outright: the registry and every texture naming it forget it.
    void ForgetTextureAsset(const TVelmoraAsset *asset) noexcept;
    // Refills the cache with references to the assets' bitmaps, under their original file names.
    void RequestBitmapCache(TVelmoraBitmapCache *cache);
    // Turns each entry into a new standalone texture asset that takes the entry's bitmap over (the entry
    // keeps only a reference), appended without existence test.
    void ApplyBitmapCache(TVelmoraBitmapCache *cache);

    // Records a definition whose references the late pass ties, with its JSON object (once per definition).
    void AddLateResolve(TCustomDef *def, const sys::TJSONObject *json);

    int64_t GetSize() const override;
    // The mesh part, then "Filename" (URL-encoded), "Materials", "Lights", "Cameras", "Humanoids",
    // "Controllers", "Animations" (each list that exists) and "MetaData".
    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    using TMeshDef::FromJSON;
    // Reads a whole model into this one, then ties the references known only by id.
    virtual void FromJSON(const sys::TJSONObject &value);

private:
    // Lights or cameras: each element made under this model (which lists it), read, and recorded for the
    // late pass.
    template <class T> void ReadTransformDefs(const sys::TJSONObject &value, std::string_view key);

    struct TMaterialEntry {
        std::string Id;
        TMaterialDef *Material;
        bool Owned;
    };

    // The definitions the late pass ties, in the order recorded, and where each stands.
    struct TLateResolveList {
        std::vector<std::pair<TCustomDef *, const sys::TJSONObject *>> Items;
        TPositionIndex Index; // definition -> position in Items
    };
    // The position of the material's first registration in FMaterials, or npos.
    size_t FirstRegistration(const TMaterialDef *material) const noexcept;
    // Registers the texture asset and holds it (see TVelmoraAsset::AddHolder).
    void KeepTextureAsset(TVelmoraAsset *asset);
    TLateResolveList *FLateResolveList = nullptr;
    TVelmoraAssetsPackage *FPackage;
    int32_t FHolds = 0;
    bool FShared = false;
    TVelmoraAsset *FAsset = nullptr;
    std::string FFilename;
    std::vector<TVelmoraAsset *> FTextureAssets;
    std::vector<TMaterialEntry> FMaterials;
    TPositionIndex FMaterialIndex; // id -> position in FMaterials
    // material -> position of its first (owning) registration in FMaterials
    TPositionIndex FMaterialFirst;
    bool FReleasingMaterials = false;
    std::unique_ptr<TLightList> FLights;
    std::unique_ptr<TCameraList> FCameras;
    std::unique_ptr<THumanoidList> FHumanoids;
    std::unique_ptr<TControllerList> FControllers;
    std::unique_ptr<TAnimationList> FAnimations;
    std::unique_ptr<TModelMetaDef> FMetaData;
};

// One hold on the model definition a mesh definition lies in (see TModelDef::Hold), given back when the
// hold is moved to another tree or goes.
class TModelDefHold {
public:
    TModelDefHold() = default;
    TModelDefHold(const TModelDefHold &) = delete;
    TModelDefHold &operator=(const TModelDefHold &) = delete;
    ~TModelDefHold() { Reset(nullptr); }
    // Holds the root model of the definition's tree (nothing for a tree that is no model's).
    void Reset(const TCustomDef *def) noexcept;
    TModelDef *Get() const noexcept { return FModel; }

private:
    TModelDef *FModel = nullptr;
};

} // namespace velmora
