// The framework's drawable mesh: platform mesh data in the framework's vertex layout, usually built from a
// mesh definition, drawn from its own data or from a GPU buffer of the definition or of a running animation,
// with instances, wrap modes that fit the geometry into the control's size, sub-meshes, tangents and boxes.
#pragma once

#include "lib/scene/Velmora.Control.h"
#include "platform/fmx/gfx/Material.h"
#include "platform/fmx/gfx/VertexBuffer.h"
#include "platform/fmx/math/Types3D.h"

#include <functional>
#include <map>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velmora {

class TMeshBufferObject;
class TControllerDef;
class TVertexJointsList;

namespace meshtexts {
inline constexpr const char *SCreate = "TVelmoraMesh.Create(): ";
inline constexpr const char *SMeshDataNotSet = "internal TMeshData not set";
inline constexpr const char *SRender = "TVelmoraMesh.Render(): %s";
inline constexpr const char *SRenderObject = "failed to render object \"%s\" : %s";
inline constexpr const char *SGetInstance = "failed to get instance transformation - invalid instance index";
inline constexpr const char *SSetInstance = "failed to set instance transformation - invalid instance index";
inline constexpr const char *SDoAddObject = "TVelmoraMesh.DoAddObject(): %s";
inline constexpr const char *SDoInsertObject = "TVelmoraMesh.DoInsertObject(): %s";
inline constexpr const char *SDoRemoveObject = "TVelmoraMesh.DoRemoveObject(): %s";
inline constexpr const char *SInvalidVertexIndex = "invalid vertex index (%d,%d,%d) / (%d,%d,%d)";
inline constexpr const char *SComputeTangents = "TVelmoraMesh.ComputeTangentsAndBinormals() - %s";
inline constexpr const char *SLoadFromDefinition = "TVelmoraMesh.LoadFromDefinition(): %s";
inline constexpr const char *SNoMaterialLinked = "no material linked to mesh %s";
inline constexpr const char *SSetVerticesInvalidIndex = "failed to set vertices in mesh - invalid index";
} // namespace meshtexts

// Makes the material source of a mesh built from a definition, on the main thread: the control that will
// own it, the definition's model and its material reference. Null when it cannot make one.
using TMeshMaterialFactory =
    std::function<fmx::TMaterialSource *(TVelmoraControl *owner, TModelDef *model, TMaterialRefDef *reference)>;
// The factory the mesh controls use; the material factory (Velmora.Material) installs its own at start-up.
// Until then a plain colour source in the material's diffuse colour stands in (see StandInMeshMaterial).
// Returns the previous one; an empty factory restores the stand-in.
TMeshMaterialFactory SetMeshMaterialFactory(TMeshMaterialFactory factory);
// The stand-in: null without model or reference; the source already made for the material among the
// owner's components, else a new one owned by the owner; null when the model has no such material.
fmx::TMaterialSource *StandInMeshMaterial(TVelmoraControl *owner, TModelDef *model, TMaterialRefDef *reference);

// What a model component asks its meshes to draw over themselves: the wire lines of the triangles in a
// material of its own, and each vertex normal as a line a quarter unit long in one colour.
struct TMeshOverlay {
    bool Wireframe = false;
    fmx::TMaterialSource *WireframeMaterial = nullptr;
    bool ShowNormals = false;
    fmx::TAlphaColor NormalsColor = 0;
};

class TVelmoraMesh : public TVelmoraControl {
    VELMORA_CLASS(TVelmoraMesh, TVelmoraControl, "Velmora.Mesh")
    // Empty mesh data in the framework's 72-byte vertex layout with 32-bit indices, one identity instance,
    // wrap mode Original.
    explicit TVelmoraMesh(fmx::TComponent *owner);
    // Frees a definition that belongs to no model (a primitive's own) when it is the top of its tree, clearing
    // the links to it and to its sub-definitions in the whole sub-mesh tree first; the sub-meshes built from
    // its sub-definitions only borrow theirs.
    ~TVelmoraMesh() override;

    fmx::TMeshData *GetMeshData() const noexcept { return FData.get(); }
    // The model component this mesh belongs to, found through the parents and then remembered.
    virtual TVelmoraControl *GetModel();
    fmx::TMaterialSource *GetMaterialSource() const noexcept { return FMaterialSource; }
    virtual void SetMaterialSource(fmx::TMaterialSource *value);
    // Sets the source here and on every sub-mesh, recursively.
    void ApplyMaterialSource(fmx::TMaterialSource *source);
    fmx::TMeshWrapMode WrapMode() const noexcept { return FWrapMode; }
    // Also on every sub-mesh; repaints.
    virtual void SetWrapMode(fmx::TMeshWrapMode value);
    const std::string &ReferencedName() const noexcept { return FReferencedName; }
    void SetReferencedName(const std::string &value) { FReferencedName = value; }
    // The sub-meshes that take part in the recursive operations; not owned.
    const std::vector<TVelmoraMesh *> &Meshes() const noexcept { return FMeshes; }

    // The definition's static flag; false without a definition.
    virtual bool GetIsStatic() const;
    // Switches the definition (and every sub-mesh). Static: the mesh data keeps only its bounding box;
    // back to non-static it is refilled from the definition.
    virtual void SetIsStatic(bool value);
    // Copies the definition's geometry into the mesh data when both are given.
    virtual void DoApplyToMeshData(TMeshDef *def, fmx::TMeshData *data);
    // A static definition's geometry lives in its GPU buffer, and the mesh data of a mesh built from it
    // holds none. Whatever poses the vertices on the CPU (a vertex animation, skinning, baking) takes a
    // copy of the rest geometry into the mesh data first; true when the mesh data holds vertices.
    bool AcquireVertices();
    // Maps the geometry into the Width x Height x Depth box by the wrap mode; the identity on any failure or
    // for an inverted source box.
    virtual fmx::TMatrix3D GetMeshMatrix();
    // The tangent and binormal of a triangle from its corners and their texture coordinates 0; coordinates
    // that span no area use the factor 1.
    static std::pair<fmx::TPoint3D, fmx::TPoint3D> TangentFrame(const fmx::TPoint3D &p0, const fmx::TPoint3D &p1,
                                                                 const fmx::TPoint3D &p2, const fmx::TPointF &t0,
                                                                 const fmx::TPointF &t1, const fmx::TPointF &t2);
    // One tangent and binormal per triangle from positions and texture coordinates, written to its three
    // vertices (the last triangle wins). Raises, wrapped, for an index past the vertices or a triangle cut
    // short; earlier triangles keep their results.
    void ComputeTangentsAndBinormals();
    // The definition's box (else the mesh data's, and the mesh data's once its positions are posed)
    // through the mesh matrix, united with the sub-meshes'.
    fmx::TBoundingBox GetBoundingBox() override;
    // The same without mesh matrix and without the empty test.
    virtual fmx::TBoundingBox GetUnwrappedBoundingBox();
    // The scene box of this control's place united with those of its further instances.
    fmx::TBoundingBox GetAbsoluteBoundingBox() override;

    void SetWidth(float value) override;
    void SetHeight(float value) override;
    void SetDepth(float value) override;
    // Each applies to this mesh, then to every sub-mesh.
    virtual void SetTwoSide(bool value);
    // Above 1: opaque with opacity 1; otherwise translucent with that opacity. Sub-meshes get the value
    // given.
    virtual void SetOpacityValue(float value);
    virtual void SetVisibility(bool value);
    virtual void SetHitTestValue(bool value);
    void SetFrustumCullingCheck(bool value) override;

    int InstanceCount() const noexcept { return static_cast<int>(FInstances.size()); }
    int AddInstance(const fmx::TMatrix3D &transform);
    bool DeleteInstance(int index);
    fmx::TMatrix3D GetInstance(int index) const;
    void SetInstance(int index, const fmx::TMatrix3D &value);

    // Joins the parent mesh's sub-mesh list, or leaves it.
    virtual void AddToParentMesh();
    virtual void RemoveFromParentMesh();

    // Instances and referenced name besides the base's fields. A definition that belongs to no model is the
    // source's own and freed with it, so the copy never shares it: it keeps the one its constructor made (a
    // generator rebuilt it from the copied properties), else it takes the matching sub-definition of its
    // copied parent's tree, else it gets a deep copy of its own.
    void DuplicateFields(fmx::TComponent *source, TVelmoraDuplicator *duplicator) override;
    void DoDuplicate(fmx::TComponent *source, TVelmoraDuplicator *duplicator) override;
    void Loaded() override;

    // Builds this control and a sub-control per sub-definition (vertex groups as TVelmoraVertexGroup, not
    // stored in forms) from a mesh definition, named after its id (the n-th copy "<id>_Copy<n>"), placed by
    // its transformation and with its material made on the main thread. A null definition does nothing;
    // failures are raised as SLoadFromDefinition, with what was done before staying done.
    void LoadFromDefinition(TCustomDef *def) override;
    // Face normals, then tangents and binormals, of the definition and the mesh data, through the sub-meshes.
    void ComputeAllNormalsAndTangents();
    // The nearest hit of the sub-meshes (by distance from the ray's start) and of the definition (through
    // its octree when it has one); without definition, or once its positions are posed, the mesh data's
    // own triangles (the normal then points back to the ray's start). The ray is in this control's local
    // space. A miss leaves the outputs at (0, 0, 0) and (0, -1, 0).
    virtual bool RayCastIntersect(const fmx::TPoint3D &rayPos, const fmx::TPoint3D &rayDir,
                                  fmx::TPoint3D &intersection, fmx::TPoint3D &normal);
    using TVelmoraControl::RayCastIntersect;

    // The positions of the mesh data's vertices.
    std::vector<fmx::TPoint3D> GetCoordinates() const;
    // Position k goes to every vertex the definition's index map made from source vertex k, else to vertex
    // k; an index past the vertices raises the range error. Nothing for an empty array. The positions are
    // posed (VertexPositionsChanged).
    void SetCoordinates(const std::vector<fmx::TPoint3D> &value);
    // Write-only in effect: always empty.
    std::map<uint32_t, TVertexData> GetVertices() const { return {}; }
    // Sets the position of each vertex named; an index past the vertices raises SSetVerticesInvalidIndex
    // (entries before it stay written). Nothing for an empty dictionary. The positions are posed.
    void SetVertices(const std::map<uint32_t, TVertexData> &value);

    // The mesh data's positions were moved away from the definition's rest geometry (skinned, animated):
    // from now on the bounding box (frustum culling, the model's bounds) and ray casts follow them, here
    // and in the vertex groups that draw these vertices. Once per pass that moves them, not per vertex: the
    // box is computed again on its next query. The wrap modes keep fitting the rest geometry, so a posed
    // mesh is not rescaled as it moves.
    void VertexPositionsChanged() noexcept;

    // The per-vertex joint table of skinning, built once from a controller's skin.
    bool VertexJointsExist() const noexcept { return FVertexJoints != nullptr; }
    TVertexJointsList *VertexJoints() const noexcept { return FVertexJoints.get(); }
    void GenerateVertexJoints(TControllerDef *controller, const fmx::TMatrix3D &bindShapeMatrix);
    void ClearVertexJoints() noexcept;

    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraMesh> &p);

    // What a model component answers (the model classes override these): whether this is one, and the
    // baked frame of its current animation for a definition (null for none) when it has a current animation.
    virtual bool IsModel() const { return false; }
    virtual bool GetCurrentAnimationFrame(TMeshDef * /*def*/, TMeshBufferObject *& /*frame*/) {
        return false;
    }
    // What the model's meshes draw over themselves; nothing for a plain mesh.
    virtual TMeshOverlay GetMeshOverlay() const { return {}; }

protected:
    void Render() override;
    bool DoRayCastIntersect(const fmx::TPoint3D &rayPos, const fmx::TPoint3D &rayDir,
                            fmx::TPoint3D &intersection) override;
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;
    void DoAddObject(fmx::TFmxObject *object) override;
    void DoInsertObject(int index, fmx::TFmxObject *object) override;
    void DoRemoveObject(fmx::TFmxObject *object) override;
    bool MatchesReferencedName(const std::string &name) const override { return FReferencedName == name; }
    // The generators' hand-over: the geometry of the mesh data moves into the definition, which then holds it
    // in its static GPU buffer (also when the copy failed; the failure is raised afterwards). The mesh data
    // keeps only the bounding box of the geometry.
    void MoveMeshDataToStaticBuffer();
    // The overlay of the owning model over this mesh's own data, in the matrix the mesh was drawn with.
    void DrawOverlay(fmx::TContext3D &context, const TMeshOverlay &overlay);

    std::unique_ptr<fmx::TMeshData> FData;
    std::vector<fmx::TMatrix3D> FInstances;
    fmx::TMeshWrapMode FWrapMode = fmx::TMeshWrapMode::Original;
    fmx::TMaterialSource *FMaterialSource = nullptr;
    TVelmoraControl *FModel = nullptr;
    std::string FReferencedName;
    std::vector<TVelmoraMesh *> FMeshes;
    // The sub-meshes of FMeshes by identity (as components: one that is being freed is no mesh any more), so
    // that joining and leaving test membership in constant time however many sub-meshes there are.
    std::unordered_set<const fmx::TComponent *> FMeshSet;
    // Lists the sub-mesh unless it is listed already.
    void LinkSubMesh(TVelmoraMesh *mesh);
    // Takes the component out of the list when it is listed; compared by identity only.
    void UnlinkSubMesh(const fmx::TComponent *component);
    // Forgets every sub-mesh.
    void UnlinkSubMeshes() noexcept;
    std::unique_ptr<TVertexJointsList> FVertexJoints;

    // The model definition whose tree the mesh shows is held for as long as the mesh may read it: a package
    // that goes, or a model freed first, leaves the mesh a whole definition.
    TModelDefHold FDefHold;

private:
    // Posed and with positions to show for it (a static mesh's data keeps none).
    bool HasPosedPositions() const;
    // The box of the mesh data's positions, kept until they move again.
    fmx::TBoundingBox PosedBoundingBox();
    // The own geometry's box before the mesh matrix (sub-meshes left out); false without geometry.
    bool GeometryBoundingBox(fmx::TBoundingBox &box);
    void ChildrenChanged(const char *format, const std::function<void()> &platformStep,
                         fmx::TFmxObject *object, bool added);
    // Forgets every definition of this mesh and its sub-meshes that lies in the tree of `gone`.
    void ClearDefinitionLinks(const TCustomDef *gone);
    // A mesh definition that is no model and belongs to none (a primitive's own, or a tree built by hand).
    static bool BelongsToNoModel(const TCustomDef *def);
    // The top of such a tree: the mesh frees it (its sub-definitions with it).
    static bool OwnsDefinition(const TCustomDef *def);
    // A deep copy of its own class under `owner`: geometry, transformation, formats, face orientation, index
    // map, material reference, static state and sub-meshes.
    static std::unique_ptr<TMeshDef> CopyDefinition(const TMeshDef &original, TMeshDef *owner);
    // The copy of the original's sub-definition inside the tree its copied parent holds, or null.
    static TMeshDef *CopiedSubDefinition(const TVelmoraMesh &original, TVelmoraDuplicator *duplicator);

    bool FPosed = false;
    bool FPosedBoxStale = true;
    fmx::TBoundingBox FPosedBox;
};

// A sub-mesh for a vertex-group definition: its own triangles drawn over its parent mesh's vertices, which
// its mesh data borrows (never copies, owns or frees). The parent must be a TVelmoraMesh.
class TVelmoraVertexGroup : public TVelmoraMesh {
    VELMORA_CLASS(TVelmoraVertexGroup, TVelmoraMesh, "Velmora.Mesh")
    explicit TVelmoraVertexGroup(fmx::TComponent *owner);
    // The parent frees its mesh data before its owned groups go, so the borrowed vertices are forgotten
    // without being looked at.
    ~TVelmoraVertexGroup() override;

    // The definition's triangles, then the parent's vertices borrowed in place of the own ones.
    void DoApplyToMeshData(TMeshDef *def, fmx::TMeshData *data) override;

protected:
    void Render() override { TVelmoraMesh::Render(); }
};

} // namespace velmora
