// The mesh control built from a definition tree, with its material; normals and tangents through the tree;
// picking; vertex positions by array or dictionary; the joint table of skinning; and the vertex group that
// draws its own triangles over its parent's vertices.
#include "lib/scene/Velmora.Mesh.h"

#include "lib/definitions/Velmora.DefTypes.Skin.h"
#include "lib/utils/Velmora.Utils.Math.h"
#include "lib/utils/Velmora.Utils.Types.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/MaterialSources.h"
#include "platform/sys/Format.h"
#include "platform/sys/Threads.h"

#include <mutex>

namespace velmora {

using namespace fmx;

// --- The material factory and its stand-in -------------------------------------------------------------

// A colour source made for one material definition, so that a second mesh of the same material finds it.
class TStandInMaterialSource : public TColorMaterialSource {
    VELMORA_CLASS(TStandInMaterialSource, TColorMaterialSource, "Velmora.Mesh")
    explicit TStandInMaterialSource(TComponent *owner) : TColorMaterialSource(owner) {}
    // The key FindStandIn compares by address. The source borrows the definition and does not free
    // it.
    const TMaterialDef *Material = nullptr;
};

namespace {

// A local static is constructed at the first call, so a factory may be set while other static
// objects are still being initialised.
std::mutex &FactoryLock() {
    static std::mutex lock;
    return lock;
}

// To be read or replaced with FactoryLock held.
TMeshMaterialFactory &Factory() {
    static TMeshMaterialFactory factory;
    return factory;
}

// Depth first below the root, which is not tested itself. A null root, as for a material made
// without owner, finds nothing.
TStandInMaterialSource *FindStandIn(TComponent *root, const TMaterialDef *material) {
    if (!root)
        return nullptr;
    for (int i = 0; i < root->ComponentCount(); ++i) {
        TComponent *component = root->Components(i);
        if (auto *source = dynamic_cast<TStandInMaterialSource *>(component); source && source->Material == material)
            return source;
        if (TStandInMaterialSource *found = FindStandIn(component, material))
            return found;
    }
    return nullptr;
}

} // namespace

// The exchange is one step under the lock, and the caller gets the former factory back to restore
// it if need be. A mesh that has already copied the former one still finishes with it.
TMeshMaterialFactory SetMeshMaterialFactory(TMeshMaterialFactory factory) {
    std::lock_guard<std::mutex> guard(FactoryLock());
    TMeshMaterialFactory previous = std::move(Factory());
    Factory() = std::move(factory);
    return previous;
}

TMaterialSource *StandInMeshMaterial(TVelmoraControl *owner, TModelDef *model, TMaterialRefDef *reference) {
    if (!model || !reference)
        return nullptr;
    // A reference not resolved yet is looked up in the model by its id. The search for an existing
    // source follows in both cases.
    TMaterialDef *material = reference->Reference();
    if (!material)
        material = model->FindMaterialById(reference->Id());
    if (!material)
        return nullptr;
    // Meshes of one tree share a source: it is looked for below the model component, else below the top
    // mesh of the tree.
    TComponent *searchRoot = owner;
    if (auto *mesh = dynamic_cast<TVelmoraMesh *>(owner)) {
        if (TVelmoraControl *component = mesh->GetModel()) {
            searchRoot = component;
        } else {
            // Climbs while the parent is a mesh; a parent of another class ends the tree.
            while (auto *parent = dynamic_cast<TVelmoraMesh *>(mesh->Parent()))
                mesh = parent;
            searchRoot = mesh;
        }
    }
    if (TStandInMaterialSource *existing = FindStandIn(searchRoot, material))
        return existing;
    // Owned by the requesting mesh and not by the search root, so it goes with that mesh; other
    // meshes that share it hold a borrowed pointer.
    auto *source = new TStandInMaterialSource(owner);
    source->Material = material;
    source->SetColor(material->Diffuse.ToAlphaColor());
    return source;
}

// --- Building from a definition -------------------------------------------------------------------------

void TVelmoraMesh::LoadFromDefinition(TCustomDef *definition) {
    if (!definition)
        return;
    try {
        auto *def = dynamic_cast<TMeshDef *>(definition);
        if (!def)
            throw sys::EInvalidCast(sys::texts::SInvalidCast);
        FDef = def;
        FDefHold.Reset(def);
        // A qualified name given beforehand is kept.
        if (FQualifiedName.empty())
            SetQualifiedName(def->Id());
        SetName(def->GetQualifiedComponentName());
        def->IncCopyCount();
        // A static definition draws from its own buffers, so the mesh data stay empty here;
        // AcquireVertices fills them when someone needs to write positions.
        if (!def->IsStatic())
            DoApplyToMeshData(def, FData.get());
        TControl3DHelper::SetAbsoluteTransformation(*this, def->Transform(), true, true, true, false);

        // The sub-meshes come after this mesh's own data, because a vertex group borrows its
        // parent's vertex buffer while it loads.
        if (const TMeshDef::TMeshList *subs = def->Meshes())
            for (const auto &sub : *subs) {
                TVelmoraMesh *mesh = dynamic_cast<TVertexGroupDef *>(sub.get()) ? new TVelmoraVertexGroup(this)
                                                                                   : new TVelmoraMesh(this);
                mesh->SetStored(false);
                // The parent must be set before the sub-mesh loads: the vertex group's
                // DoApplyToMeshData finds the buffer to borrow through Parent().
                mesh->SetParent(this);
                // May repeat what the parent's child hook has done already; LinkSubMesh ignores a
                // mesh it has.
                mesh->AddToParentMesh();
                mesh->LoadFromDefinition(sub.get());
            }

        TMaterialRefDef *reference = def->Material();
        // The sub-meshes are loaded by now, so a missing material skips only this mesh's own
        // source and opacity.
        if (!reference) {
            Log::d(meshtexts::SNoMaterialLinked, def->Id());
            return;
        }
        TMaterialSource *source = nullptr;
        // The material is made in the main thread while the loading thread waits, which is why the
        // lambda may capture locals by reference.
        sys::TThread::Synchronize(nullptr, [&] {
            TMeshMaterialFactory factory;
            {
                // The factory is copied under the lock and called after its release. The mutex is
                // not recursive: a factory that called SetMeshMaterialFactory with the lock held
                // would block itself.
                std::lock_guard<std::mutex> guard(FactoryLock());
                factory = Factory();
            }
            source = factory ? factory(this, def->GetModel(), reference)
                             : StandInMeshMaterial(this, def->GetModel(), reference);
        });
        // A null source leaves the mesh with the material source it had.
        if (source)
            SetMaterialSource(source);
        // Opacity is taken from a resolved reference only; a material the factory found by id does
        // not pass its opacity on here.
        if (const TMaterialDef *material = reference->Reference(); material && material->UseOpacity) {
            SetOpaque(false);
            SetOpacity(material->Opacity);
        }
    } catch (const std::exception &e) {
        throw sys::Exception(sys::Format(meshtexts::SLoadFromDefinition, std::string(e.what())));
    }
}

void TVelmoraMesh::ComputeAllNormalsAndTangents() {
    // The definition and the mesh data can hold separate geometry, so both are computed.
    if (auto *def = dynamic_cast<TMeshDef *>(FDef)) {
        def->CalcFaceNormals(true);
        def->CalcTangentBinormals();
    }
    FData->CalcFaceNormals(true);
    FData->CalcTangentBinormals();
    for (TVelmoraMesh *mesh : FMeshes)
        mesh->ComputeAllNormalsAndTangents();
}

// --- Picking --------------------------------------------------------------------------------------------

bool TVelmoraMesh::RayCastIntersect(const TPoint3D &rayPos, const TPoint3D &rayDir, TPoint3D &intersection,
                                    TPoint3D &normal) {
    intersection = TPoint3D(0, 0, 0);
    normal = TPoint3D(0, -1, 0);
    // Upper limit and running minimum in one: sub-meshes further away than this do not count as
    // hit.
    float best = 1000000.0f;
    bool result = false;
    TPoint3D point, pointNormal;
    for (TVelmoraMesh *mesh : FMeshes) {
        // A sub-mesh is a child control: the ray goes into its space and its answer comes back to ours.
        const TMatrix3D &toParent = mesh->LocalMatrix();
        const TMatrix3D toSub = toParent.Inverse();
        // The zero fourth component keeps the translation out of the direction. It is normalised
        // again because a scale in the matrix changes its length.
        const TPoint3D subDir = (TVector3D(rayDir, 0.0f) * toSub).XYZ().Normalize();
        // A sub-mesh with hit testing off is skipped together with everything below it.
        if (!mesh->HitTest() || !mesh->RayCastIntersect(rayPos * toSub, subDir, point, pointNormal))
            continue;
        point = point * toParent;
        pointNormal = TransformNormal(pointNormal, toParent);
        // Measured after the point is back in this control's space: distances taken inside
        // differently scaled sub-meshes could not be compared.
        const float distance = rayPos.Distance(point);
        if (distance < best) {
            best = distance;
            intersection = point;
            normal = pointNormal;
            result = true;
        }
    }
    auto *def = dynamic_cast<TMeshDef *>(FDef);
    // The ray is in this control's space already: only the mesh matrix stands between it and the triangles.
    if (def && HasPosedPositions()) {
        // The triangles to test are those of the mesh data, since the definition still holds the
        // rest geometry.
        const TMatrix3D transform = GetMeshMatrix();
        const TMatrix3D inverse = transform.Inverse();
        const TPoint3D localDir = (TVector3D(rayDir, 0.0f) * inverse).XYZ().Normalize();
        if (FData->RayCastIntersect(rayPos * inverse, localDir, point)) {
            point = point * transform;
            if (rayPos.Distance(point) < best) {
                intersection = point;
                // The mesh data's test answers a point without a normal, so the direction back to
                // the ray's origin stands in for it.
                normal = (rayPos - point).Normalize();
                result = true;
            }
        }
    } else if (def) {
        // The definition takes the mesh matrix as an argument, so ray and answer need no
        // conversion here.
        if (def->RayCastIntersect(rayPos, rayDir, GetMeshMatrix(), point, pointNormal) &&
            rayPos.Distance(point) < best) {
            intersection = point;
            normal = pointNormal;
            result = true;
        }
    } else if (FData && FData->RayCastIntersect(rayPos, rayDir, point)) {
        intersection = point;
        normal = (rayPos - point).Normalize();
        result = true;
    }
    return result;
}

bool TVelmoraMesh::DoRayCastIntersect(const TPoint3D &rayPos, const TPoint3D &rayDir, TPoint3D &intersection) {
    TPoint3D normal;
    return RayCastIntersect(rayPos, rayDir, intersection, normal);
}

// --- Coordinates and vertices ---------------------------------------------------------------------------

std::vector<TPoint3D> TVelmoraMesh::GetCoordinates() const {
    std::vector<TPoint3D> result;
    if (!FData)
        return result;
    // These are the buffer's vertices in the buffer's order, whereas SetCoordinates goes through
    // the definition's index map when there is one. A mesh whose buffers were emptied for a static
    // definition answers an empty array.
    const TVertexBuffer &vertices = FData->VertexBuffer();
    result.reserve(static_cast<size_t>(vertices.Length()));
    for (int i = 0; i < vertices.Length(); ++i)
        result.push_back(vertices.Vertices(i));
    return result;
}

// Makes sure there are vertices to write to: a static definition's emptied mesh data are filled
// from it again. The answer tells whether vertices are there afterwards.
bool TVelmoraMesh::AcquireVertices() {
    if (!FData)
        return false;
    if (FData->VertexBuffer().Length() > 0)
        return true;
    auto *def = dynamic_cast<TMeshDef *>(FDef);
    if (!def || !def->IsStatic())
        return false;
    // A vertex group draws its parent's vertices: those are the ones to take.
    if (auto *parent = dynamic_cast<TVelmoraMesh *>(Parent()); parent && FData->VertexBufferBorrowed())
        parent->AcquireVertices();
    DoApplyToMeshData(def, FData.get());
    FData->BoundingBoxNeedsUpdate();
    return FData->VertexBuffer().Length() > 0;
}

void TVelmoraMesh::SetCoordinates(const std::vector<TPoint3D> &value) {
    if (value.empty())
        return;
    // Positions are numbered as in the definition, so without one nothing is written and the mesh
    // is just repainted.
    auto *def = dynamic_cast<TMeshDef *>(FDef);
    if (FData && def) {
        AcquireVertices();
        TVertexBuffer &vertices = FData->VertexBuffer();
        const auto set = [&vertices](uint32_t index, const TPoint3D &p) {
            if (index >= static_cast<uint32_t>(vertices.Length()))
                throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
            vertices.SetVertices(static_cast<int>(index), p);
        };
        const TVertexIndexMap *map = def->VertexIndexMap();
        for (size_t k = 0; k < value.size(); ++k) {
            // One position can be drawn as several vertices, for instance with different normals
            // or texture coordinates. If the map lists 2 and 7 for position 2, value[2] is written
            // to both; a position without an entry goes to the vertex of its own number.
            const std::vector<uint32_t> *drawn = map ? map->Values(static_cast<uint32_t>(k)) : nullptr;
            if (drawn)
                for (const uint32_t index : *drawn)
                    set(index, value[k]);
            else
                set(static_cast<uint32_t>(k), value[k]);
        }
        FData->BoundingBoxNeedsUpdate();
        // From here on picking and bounds use the mesh data instead of the definition.
        VertexPositionsChanged();
    }
    Repaint();
}

void TVelmoraMesh::SetVertices(const std::map<uint32_t, TVertexData> &value) {
    if (value.empty())
        return;
    if (FData) {
        AcquireVertices();
        TVertexBuffer &vertices = FData->VertexBuffer();
        // The keys are vertex numbers of the buffer, with no index map between, and of the vertex
        // data only the position is taken.
        for (const auto &[index, vertex] : value) {
            if (index >= static_cast<uint32_t>(vertices.Length()))
                throw sys::Exception(meshtexts::SSetVerticesInvalidIndex);
            vertices.SetVertices(static_cast<int>(index), vertex.Position);
        }
        FData->BoundingBoxNeedsUpdate();
        VertexPositionsChanged();
    }
    Repaint();
}

// --- Vertex joints --------------------------------------------------------------------------------------

void TVelmoraMesh::GenerateVertexJoints(TControllerDef *controller, const TMatrix3D &bindShapeMatrix) {
    // An existing table is kept, so another controller or bind shape matrix takes effect only
    // after ClearVertexJoints.
    if (FVertexJoints || !controller || !controller->Skin())
        return;
    FVertexJoints = controller->Skin()->GenerateVertexJoints(bindShapeMatrix, dynamic_cast<TMeshDef *>(FDef));
}

void TVelmoraMesh::ClearVertexJoints() noexcept {
    if (FVertexJoints)
        FVertexJoints->Clear();
    FVertexJoints.reset();
}

// --- Vertex groups --------------------------------------------------------------------------------------

TVelmoraVertexGroup::TVelmoraVertexGroup(TComponent *owner) : TVelmoraMesh(owner) {}

TVelmoraVertexGroup::~TVelmoraVertexGroup() {
    // The borrowed buffer belongs to the parent's mesh data. The link is cut here, before the base
    // destructor frees this mesh's data.
    if (FData)
        FData->BorrowVertexBuffer(nullptr);
}

void TVelmoraVertexGroup::DoApplyToMeshData(TMeshDef *def, TMeshData *data) {
    // The definition fills the data first; then the vertices give way to the parent's while the
    // triangles stay the group's own.
    TVelmoraMesh::DoApplyToMeshData(def, data);
    auto *parent = dynamic_cast<TVelmoraMesh *>(Parent());
    // It is the parent's buffer itself and no copy: new positions show in the group at once, and
    // VertexPositionsChanged recognises its groups by the equal address. Without a parent mesh
    // nothing is borrowed.
    if (data && parent && parent->GetMeshData())
        data->BorrowVertexBuffer(&parent->GetMeshData()->VertexBuffer());
}

} // namespace velmora
