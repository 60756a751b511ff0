// The mesh definition tree: sub-meshes, lookups, transfers to and from platform mesh data and between
// definitions, baked transformations, centring, polygon input, and vertex groups.
#include "lib/definitions/Velmora.DefTypes.h"
#include "lib/utils/Velmora.DefTypes.Utils.h"
#include "lib/utils/Velmora.Utils.Geometry.Octree.h"
#include "lib/utils/Velmora.Utils.Math.h"
#include "platform/sys/Format.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora {

using fmx::TPoint3D;
using fmx::TVertexFormat;

namespace {

// The code keeps a tree of mesh definitions in which each mesh owns its sub-meshes through a list
// made on first use, so every walk tests that list for null first. A hash index beside the list
// maps a mesh pointer to its position and has to change together with it. Geometry enters from
// platform mesh data, from another definition or as polygons, and leaves through the transfer
// methods, which fill in missing normals on the way out. Transformations gather in a stored matrix
// until they are baked into the vertices of the whole subtree. Vertex groups hold indices alone
// and draw on their owner's vertices.
constexpr float CombinedBoxEpsilon = 1e-4f;
constexpr float ZeroNormalEpsilon = 1e-7f;

// A direction along the surface through the matrix: its linear part only, since moving a direction has no
// meaning.
TPoint3D TransformDirection(const TPoint3D &direction, const fmx::TMatrix3D &m) {
    return (fmx::TVector3D(direction, 0.0f) * m).XYZ().Normalize();
}

// The two overloads let the polygon template take flat or spatial points alike; flat ones land in
// the plane Z = 0.
TPoint3D AsPoint3D(const fmx::TPointF &p) {
    return {p.X, p.Y, 0.0f};
}
TPoint3D AsPoint3D(const TPoint3D &p) {
    return p;
}

} // namespace

// --- TMeshDef -------------------------------------------------------------------------------------------

TMeshDef::TMeshDef(TMeshDef *owner) : TCustomMeshDef(owner) {
    FBoundingBoxUpdateNeeded = true;
}

TMeshDef::~TMeshDef() {
    // Must run while the sub-meshes still exist, since it walks down into them.
    ReleaseBVH();
    // Sub-meshes are freed last first, the reverse of the order they were made in: the allocator then takes
    // a large model's many small blocks back in an order it merges cheaply.
    if (FMeshes)
        while (!FMeshes->empty())
            FMeshes->pop_back();
    FMeshes.reset();
}

// Takes ownership and returns the plain pointer, or null for a null argument. A mesh that is
// already listed keeps its place, and the passed pointer lets go of it, as two owners would delete
// it twice.
TMeshDef *TMeshDef::AddMesh(std::unique_ptr<TMeshDef> mesh) {
    TMeshDef *added = mesh.get();
    if (!added)
        return nullptr;
    if (!FMeshes)
        FMeshes = std::make_unique<TMeshList>();
    // Looked up in the index, not the list: a model of many meshes adds each in constant time.
    const uint64_t hash = TPositionIndex::HashOf(added);
    if (FindMeshPosition(added) != TPositionIndex::None) {
        (void)mesh.release(); // the list owns it already
        return added;
    }
    FMeshIndex.PrepareInsert();
    FMeshes->push_back(std::move(mesh));
    // The position is read after the push, so the third mesh is indexed as 2.
    FMeshIndex.Insert(hash, FMeshes->size() - 1);
    if (dynamic_cast<const TVertexGroupDef *>(added))
        FRenderByVertexGroups = true;
    return added;
}

size_t TMeshDef::FindMeshPosition(const TMeshDef *mesh) const noexcept {
    return FMeshes ? FMeshIndex.Find(TPositionIndex::HashOf(mesh),
                                     [&](size_t at) { return (*FMeshes)[at].get() == mesh; })
                   : TPositionIndex::None;
}

// Erasing destroys the mesh, so the caller's pointer dangles afterwards. With four meshes,
// removing position 1 moves 2 and 3 down to 1 and 2, which leaves their old index entries wrong. A
// mesh that isn't a direct child leaves the list untouched.
void TMeshDef::RemoveMesh(TMeshDef *mesh) {
    if (const size_t at = FindMeshPosition(mesh); at != TPositionIndex::None) {
        FMeshes->erase(FMeshes->begin() + static_cast<std::ptrdiff_t>(at));
        // The meshes behind it moved up: the index is made anew, in one pass like the erase itself.
        FMeshIndex.Clear();
        for (size_t i = 0; i < FMeshes->size(); ++i)
            FMeshIndex.Insert(TPositionIndex::HashOf((*FMeshes)[i].get()), i);
    }
    FRenderByVertexGroups = ContainsVertexGroups();
}

// Searches direct children only and returns the first match, with or without a leading "#" in the
// name.
TMeshDef *TMeshDef::FindMeshById(std::string_view name, bool throwException) const {
    if (FMeshes)
        for (const auto &mesh : *FMeshes)
            if (sys::SameText("#" + mesh->Id(), name) || sys::SameText(mesh->Id(), name))
                return mesh.get();
    if (throwException)
        throw sys::Exception(sys::Format(deftexts::SMeshNotFound, std::string(name)));
    return nullptr;
}

// Climbs the owners to the nearest model and never returns the mesh itself, even when that is a
// model.
TModelDef *TMeshDef::GetModel() const noexcept {
    if (auto *model = dynamic_cast<TModelDef *>(FOwner))
        return model;
    if (auto *mesh = dynamic_cast<TMeshDef *>(FOwner))
        return mesh->GetModel();
    return nullptr;
}

// Starts from this object if it is a model, then lets each enclosing model replace it. For a mesh
// in model B inside model A, GetModel gives B and this gives A.
TModelDef *TMeshDef::GetRootModel() const noexcept {
    auto *root = const_cast<TModelDef *>(dynamic_cast<const TModelDef *>(this));
    for (TModelDef *model = GetModel(); model; model = model->GetModel())
        root = model;
    return root;
}

void TModelDefHold::Reset(const TCustomDef *def) noexcept {
    const auto *mesh = dynamic_cast<const TMeshDef *>(def);
    TModelDef *model = mesh ? mesh->GetRootModel() : nullptr;
    if (model == FModel)
        return;
    if (model)
        model->Hold();
    // The new model is already held and stored in FModel by the time the old one is released.
    TModelDef::Release(std::exchange(FModel, model));
}

bool TMeshDef::ContainsVertexGroups() const noexcept {
    if (FMeshes)
        for (const auto &mesh : *FMeshes)
            if (dynamic_cast<const TVertexGroupDef *>(mesh.get()))
                return true;
    return false;
}

fmx::TBoundingBox TMeshDef::GetCombinedBoundingBox() {
    fmx::TBoundingBox box = GetBoundingBox();
    if (FMeshes)
        for (const auto &mesh : *FMeshes) {
            const fmx::TBoundingBox sub = mesh->GetCombinedBoundingBox();
            // While the box is still empty it is replaced, not joined, so a mesh that merely
            // groups others doesn't add its own empty box to the result.
            box = box.IsEmpty(CombinedBoxEpsilon) ? sub : box.Union(sub);
        }
    return box;
}

void TMeshDef::SetIsStatic(bool value) {
    TCustomMeshDef::SetIsStatic(value);
    if (FMeshes)
        for (const auto &mesh : *FMeshes)
            mesh->SetIsStatic(value);
}

void TMeshDef::ReleaseBVH() noexcept {
    FBVH.reset();
    if (FMeshes)
        for (const auto &mesh : *FMeshes)
            mesh->ReleaseBVH();
}

void TMeshDef::ApplyToMeshData(fmx::TMeshData *data) {
    const fmx::TVertexBuffer *vertices = GetVertexSource();
    if (!data || !vertices)
        return;
    const fmx::TIndexBuffer *indices = GetIndexSource();
    CheckIndices();
    DirtyHackApplyMeshDataBuffers(data, vertices, indices);
    if (!indices || data->VertexBuffer().Size() == 0)
        return;
    data->IndexBuffer().Assign(*indices);
    const fmx::TVertexBuffer &target = data->VertexBuffer();
    // Only the first normal is sampled: if it is zero, normals are calculated for the whole mesh.
    // This comes before the tangents and after the indices are in place.
    if (target.Has(TVertexFormat::Normal) && IsZero(target.Normals(0), ZeroNormalEpsilon))
        data->CalcFaceNormals(true);
    CalcTangentBinormals(*data);
}

void TMeshDef::ApplyFromMeshData(const fmx::TMeshData &data) {
    SetVertices(&data.VertexBuffer());
    SetIndices(&data.IndexBuffer());
}

void TMeshDef::MoveFromMeshData(fmx::TMeshData &data) {
    // A borrowed vertex buffer belongs to someone else and must not be emptied, so it goes through
    // SetVertices. The index buffer is moved out in either case.
    if (data.VertexBufferBorrowed())
        SetVertices(&data.VertexBuffer());
    else
        TakeVertices(std::move(data.VertexBuffer()));
    TakeIndices(std::move(data.IndexBuffer()));
}

void TMeshDef::ApplyToMeshDef(TMeshDef &def, TCopyVertexOptions options) {
    if (def.BVH())
        def.ReleaseBVH();
    def.VertexIndexMap()->Clear();
    def.SetVertices(GetVertexSource());
    def.SetIndices(GetIndexSource());
    fmx::TVertexBuffer *target = def.GetVertexSource();
    if (target && target->Has(TVertexFormat::Vertex) && !options.Empty())
        for (int i = 0; i < target->Length(); ++i) {
            TPoint3D p = target->Vertices(i);
            // The exchanges run in sequence, each on the result of the one before. With YZ and YX
            // both set, (1, 2, 3) becomes (1, 3, 2) and then (3, 1, 2).
            if (options.Contains(TCopyVertexOption::ExchangeYZ))
                std::swap(p.Y, p.Z);
            if (options.Contains(TCopyVertexOption::ExchangeYX))
                std::swap(p.X, p.Y);
            if (options.Contains(TCopyVertexOption::ExchangeXZ))
                std::swap(p.X, p.Z);
            target->SetVertices(i, p);
        }
    def.UpdateMeshBuffer();
}

// Points are multiplied from the left, so the stored transformation acts first and the new one
// second: a stored shift of 1 followed by a scale of 2 takes 3 to 8. Without modify the product is
// only stored. With it, the product is passed down, where each sub-mesh puts its own stored matrix
// in front, and is then written into the vertices.
void TMeshDef::ApplyTransformationMatrixToVertices(const fmx::TMatrix3D &matrix, bool modify) {
    if (MatrixIsNull(FTransform))
        FTransform = fmx::TMatrix3D::Identity;
    const fmx::TMatrix3D combined = FTransform * matrix;
    if (!modify) {
        FTransform = combined;
        return;
    }
    if (FMeshes)
        for (const auto &mesh : *FMeshes)
            mesh->ApplyTransformationMatrixToVertices(combined, true);
    // Uses the field, not GetVertexSource: a vertex group answers that with its owner's buffer,
    // which would then be transformed once more.
    if (FVertexSource && FVertexSource->Length() > 0) {
        fmx::TVertexBuffer &v = *FVertexSource;
        const bool normals = v.Has(TVertexFormat::Normal), tangents = v.Has(TVertexFormat::Tangent),
                   binormals = v.Has(TVertexFormat::BiNormal);
        for (int i = 0; i < v.Length(); ++i) {
            v.SetVertices(i, v.Vertices(i) * combined);
            if (normals)
                v.SetNormals(i, TransformNormal(v.Normals(i), combined));
            if (tangents)
                v.SetTangents(i, TransformDirection(v.Tangents(i), combined));
            if (binormals)
                v.SetBiNormals(i, TransformDirection(v.BiNormals(i), combined));
        }
    }
    // The matrix is now part of the vertices; keeping it would apply it again at the next bake.
    FTransform = fmx::TMatrix3D::Identity;
}

void TMeshDef::MoveVerticesToPivot() {
    const TPoint3D centre = GetCombinedBoundingBox().GetCenterPoint();
    ApplyTransformationMatrixToVertices(fmx::TMatrix3D::CreateTranslation(-centre), true);
}

// Splits the polygon into a fan of n - 2 triangles around its first corner, which suits convex
// outlines. Triangles share no vertices, so five corners give 3 triangles and 9 new vertices.
// Fewer than three corners throw before any buffer is made or grown.
template <class TPoint> void TMeshDef::AddPolygonPoints(const std::vector<TPoint> &poly) {
    const int n = static_cast<int>(poly.size());
    if (n < 3)
        throw sys::Exception(deftexts::SInvalidPolygon);
    if (!FVertexSource)
        CreateVertexSource(FVertexFormat);
    if (!FIndexSource)
        CreateIndexSource(FIndexFormat);
    // Vertices and indices are counted apart, because existing buffers may differ in length.
    int b = FVertexSource->Length();
    int k = FIndexSource->Length();
    const int added = 3 * (n - 2);
    // Grown entries start zeroed, so the attributes besides the position are defined.
    FVertexSource->SetLength(b + added);
    FIndexSource->SetLength(k + added);
    // A quad added to empty buffers puts corners 0, 1, 2 in vertices 0 to 2 and corners 0, 2, 3 in
    // vertices 3 to 5.
    for (int i = 1; i <= n - 2; ++i) {
        const TPoint3D corners[3] = {AsPoint3D(poly[0]), AsPoint3D(poly[static_cast<size_t>(i)]),
                                     AsPoint3D(poly[static_cast<size_t>(i + 1)])};
        for (int c = 0; c < 3; ++c) {
            FVertexSource->SetVertices(b + c, corners[c]);
            FIndexSource->SetIndices(k + c, static_cast<uint32_t>(b + c));
        }
        b += 3;
        k += 3;
    }
}

void TMeshDef::AddPolygon(const std::vector<fmx::TPointF> &poly) {
    AddPolygonPoints(poly);
}

void TMeshDef::AddPolygon(const std::vector<TPoint3D> &poly) {
    AddPolygonPoints(poly);
}

// --- TVertexGroupDef ------------------------------------------------------------------------------------

TVertexGroupDef::TVertexGroupDef(TMeshDef *owner) : TMeshDef(owner) {
    CreateIndexSource(owner ? owner->IndexFormat() : FIndexFormat);
}

fmx::TVertexBuffer *TVertexGroupDef::GetVertexSource() const {
    const TMeshDef *owner = GetOwner();
    return owner ? owner->GetVertexSource() : nullptr;
}

// Passes null for the vertices, so only the group's indices are handed over, and no normals or
// tangents are calculated here.
void TVertexGroupDef::ApplyToMeshData(fmx::TMeshData *data) {
    if (!data)
        return;
    CheckIndices();
    DirtyHackApplyMeshDataBuffers(data, nullptr, FIndexSource);
}

} // namespace velmora
