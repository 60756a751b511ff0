// Humanoid skeletons: a tree of joint controls built from a humanoid definition, drawn for inspection, and
// the linear blend skinning of the meshes its skin controllers bind.
#pragma once

#include "lib/definitions/Velmora.DefTypes.Animation.h"
#include "lib/definitions/Velmora.DefTypes.Skin.h"
#include "lib/scene/Velmora.Group.h"
#include "lib/scene/Velmora.Mesh.h"
#include "lib/scene/Velmora.Transform.h"
#include "platform/sys/Collections.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora {

class TMeshVertexBuffers;
class TVelmoraHAnimHumanoid;

namespace hanimtexts {
inline constexpr const char *SMeshNotFound = "failed to link mesh to humanoid - mesh %s not found";
inline constexpr const char *SJointDefinitionMissing = "failed to load joint instance - definition missing";
inline constexpr const char *SInvalidLocalBindIndex =
    "invalid controller index to set LocalBindTransform in HAnim joint - max. 16 controllers allowed";
inline constexpr const char *SInvalidInverseBindIndex =
    "invalid controller index to set InverseBindTransform in HAnim joint - max. 16 controllers allowed";
inline constexpr const char *SInvalidOffsetIndex =
    "invalid controller index to set CurrentOffsetMatrix in HAnim joint - max. 16 controllers allowed";
// The parenthesis was never closed in the text users and logs know; it stays as they know it.
inline constexpr const char *SInvalidVertexIndex = "invalid index on TVertexJointsList (%d / %d";
inline constexpr const char *STooManyJoints =
    "too many joints on a single vertex - seems to be something wrong!";
inline constexpr const char *SJointEmpty = "failed to ApplyJointInfoToHumanoid - joint is empty";
inline constexpr const char *SMeshNotSet =
    "TVelmoraHAnimJoint.ApplyJointInfoToHumanoid - mesh not set for reference-joint %s";
inline constexpr const char *SHumanoid = "Humanoid::%s";
inline constexpr const char *SCurrent = "Current=[%s]";
} // namespace hanimtexts

// What skinning needs of the model's current animation: its definition (caching flags and baking state),
// whether it runs, and the extra transformation it puts on every skinned position.
struct TSkinAnimationState {
    TAnimationDef *Def = nullptr;
    bool Running = false;
    bool UseTransform = true;
    fmx::TMatrix3D TransformMatrix = fmx::TMatrix3D::Identity;
};
// Answers the current animation of a model component (a humanoid's parent, possibly null); false when the
// model has no animation manager or no animation. The animation classes install it; until then no model
// has a current animation.
using TSkinAnimationQuery = std::function<bool(fmx::TFmxObject *model, TSkinAnimationState &state)>;
// Returns the previous query; an empty one removes it.
TSkinAnimationQuery SetSkinAnimationQuery(TSkinAnimationQuery query);

// One joint of a skeleton: a transform node loaded from a joint definition, with its bind matrices in one
// slot per skin controller (the controller's Index), so one skeleton drives up to 16 skins.
class TVelmoraHAnimJoint : public TVelmoraTransform {
    VELMORA_CLASS(TVelmoraHAnimJoint, TVelmoraTransform, "Velmora.HAnim")
    static constexpr int MaxControllers = 16;

    // Identity matrices in every slot, not skinned, not shown, red, 0.25 wide; never culled.
    explicit TVelmoraHAnimJoint(fmx::TComponent *owner);

    // The parent when it is a humanoid, else the parent joint's humanoid; null otherwise.
    TVelmoraHAnimHumanoid *GetHumanoid() const;
    TJointDef *JointDef() const noexcept { return dynamic_cast<TJointDef *>(FDef); }
    // The child joints in the order they were added; not owned.
    const std::vector<TVelmoraHAnimJoint *> &Joints() const noexcept { return FJoints; }
    bool Skinned() const noexcept { return FSkinned; }
    bool GetIsSkeletonRoot() const;

    // The getters answer this joint's value; the setters pass it down the whole sub-tree.
    bool GetShowJoint() const noexcept { return FShowJoint; }
    void SetShowJoint(bool value);
    fmx::TAlphaColor GetJointRenderColor() const noexcept { return FJointRenderColor; }
    void SetJointRenderColor(fmx::TAlphaColor value);
    const fmx::TPoint3D &GetJointRenderSize() const noexcept { return FJointRenderSize; }
    void SetJointRenderSize(const fmx::TPoint3D &value) { FJointRenderSize = value; }

    // The matrix in the controller's slot; the identity for no controller or an Index outside 0 to 15.
    const fmx::TMatrix3D &GetLocalBindTransform(const TControllerDef *controller) const noexcept;
    const fmx::TMatrix3D &GetInverseBindTransform(const TControllerDef *controller) const noexcept;
    const fmx::TMatrix3D &GetCurrentOffsetMatrix(const TControllerDef *controller) const noexcept;
    // Store in the controller's slot; an Index outside 0 to 15 raises its "max. 16 controllers" text.
    void SetLocalBindTransform(const TControllerDef *controller, const fmx::TMatrix3D &value);
    void SetInverseBindTransform(const TControllerDef *controller, const fmx::TMatrix3D &value);
    void SetCurrentOffsetMatrix(const TControllerDef *controller, const fmx::TMatrix3D &value);
    virtual void SetLocalBindTransformMatrix(const TControllerDef *controller, const fmx::TMatrix3D &value);

    // Appends unless listed.
    void AddJoint(TVelmoraHAnimJoint *joint);
    // Depth first through the child joints (each before its own children); null when absent.
    TVelmoraHAnimJoint *FindJoint(const TJointDef *def) const;
    void ClearJoints() noexcept { FJoints.clear(); }

    // The joint's transformation relative to its humanoid.
    fmx::TMatrix3D GetSkeletonTransformMatrix() const;
    // Adds this joint's weights (and those of every joint below it) to the vertices of `list`, through the
    // index map of `mesh` (else of the skin reference's mesh) when it has entries.
    void ApplyJointInfoToHumanoid(TControllerDef *controller, TVertexJointsList *list, TMeshDef *mesh);
    // The inverse bind matrix of the controller's slot, from the skin's own matrix when it gives one, else
    // from the local bind matrices down from `parentBind`; then for every owned joint.
    void CalculateInverseBindTransformMatrix(TControllerDef *controller, const fmx::TMatrix3D &parentBind);
    // Walks the joint tree; the bind pose needs no preparation of its own.
    void PrepareSkinAnimation();
    // Current offset of the controller's slot = inverse bind x relative transformation x inverse of the
    // skin mesh's transformation, here and below.
    virtual void PrepareSkinAnimationStep(TControllerDef *controller);

    // Builds the joint and its children (owned, not stored) from a joint definition; null raises
    // SJointDefinitionMissing, another kind of definition the invalid-cast error.
    void LoadFromDefinition(TCustomDef *def) override;
    void SetLocalTransformMatrix(const fmx::TMatrix3D &matrix) override {
        TVelmoraTransform::SetLocalTransformMatrix(matrix);
    }
    // One log line per controller with the definition's transformation, then the owned joints indented.
    void DebugOut(const std::string &indent);

    // Joins the parent joint's list and the humanoid's joint map after the base duplication.
    void DoDuplicate(fmx::TComponent *source, TVelmoraDuplicator *duplicator) override;

    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraHAnimJoint> &p);

protected:
    // A cube at the joint and a line to its parent's joint, when shown; the context's matrix comes back.
    virtual void DoRenderJoint(fmx::TContext3D *context);
    void Render() override;
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;

private:
    void PrepareStep(int slot, const fmx::TMatrix3D &humanoidInverse, const fmx::TMatrix3D &meshInverse);

    using TSlots = std::array<fmx::TMatrix3D, MaxControllers>;
    TSlots FLocalBindTransform;
    TSlots FInverseBindTransform;
    TSlots FCurrentOffsetMatrix;
    bool FSkinned = false;
    bool FShowJoint = false;
    fmx::TAlphaColor FJointRenderColor = 0xFFFF0000;
    fmx::TPoint3D FJointRenderSize{0.25f, 0.25f, 0.25f};
    std::vector<TVelmoraHAnimJoint *> FJoints;
};

// A humanoid of a model: its skeleton roots, the mesh controls its controllers bind, and every joint by
// its definition. Its parent is the model component, in which the controllers' meshes are looked up.
class TVelmoraHAnimHumanoid : public TVelmoraTransform {
    VELMORA_CLASS(TVelmoraHAnimHumanoid, TVelmoraTransform, "Velmora.HAnim")
    // Numbered by a process-wide counter from 0; never culled.
    explicit TVelmoraHAnimHumanoid(fmx::TComponent *owner);

    int32_t HumanoidIndex() const noexcept { return FHumanoidIndex; }
    THumanoidDef *HumanoidDef() const noexcept { return dynamic_cast<THumanoidDef *>(FDef); }
    // The root joints in creation order; not owned as a list.
    const std::vector<TVelmoraHAnimJoint *> &Skeletons() const noexcept { return FSkeletons; }
    // The skinned mesh controls, once per controller that binds them; not owned.
    const std::vector<TVelmoraMesh *> &Meshes() const noexcept { return FMeshes; }

    // The first registration of a definition wins; no joint registers nothing.
    void LinkJoint(TJointDef *def, TVelmoraHAnimJoint *joint);
    TVelmoraHAnimJoint *FindJoint(const TJointDef *def) const;

    // Whether any root is shown; shows or hides every joint.
    bool GetShowJoints() const;
    void SetShowJoints(bool value);
    // The first root's colour, opaque white without roots; the setter colours every joint.
    fmx::TAlphaColor GetJointsRenderColor() const;
    void SetJointsRenderColor(fmx::TAlphaColor value);

    // Every root from the identity.
    void CalculateInverseBindTransformMatrix(TControllerDef *controller);
    // Builds the skeletons of every controller and binds each controller's mesh control (looked up by its
    // definition's id in the parent model) with its vertex joints and bind pose. Null does nothing.
    void LoadFromDefinition(TCustomDef *def) override;
    virtual void PrepareSkinAnimation();
    virtual void PrepareSkinAnimationStep(TControllerDef *controller);
    // Rewrites the position of every vertex of each bound mesh as the blend of its joints' offsets: into
    // the mesh definition's entry of `buffers` when there is one, else into the mesh control's own
    // vertices. Nothing while the model's current animation draws its baked frames, or is stopped and not
    // cacheable. An entry past a buffer's vertices raises the range error (earlier vertices stay written).
    void AnimateSkin(TMeshVertexBuffers *buffers);
    // The skinned position of one entry for the controller: the weighted blend of the rest position through
    // each joint's current offset, the rest of the weight (1 - sum) keeping the rest position. A joint the
    // humanoid does not know raises the map's not-found error.
    fmx::TPoint3D UpdateVertex(const TVertexJoints &entry, const TControllerDef *controller) const;
    // "Humanoid::<qualified name>", then every root.
    void DebugOut();

    void DoDuplicate(fmx::TComponent *source, TVelmoraDuplicator *duplicator) override {
        TVelmoraTransform::DoDuplicate(source, duplicator);
    }

    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraHAnimHumanoid> &p);

protected:
    // What skinning asks of the parent model's current animation; see SetSkinAnimationQuery.
    virtual bool GetCurrentSkinAnimation(TSkinAnimationState &state);
    void Render() override;
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;

private:
    void AddMesh(TVelmoraMesh *mesh);
    void SkinMesh(TVelmoraMesh &mesh, TMeshVertexBuffers *buffers, const fmx::TMatrix3D *transform);

    int32_t FHumanoidIndex;
    std::vector<TVelmoraHAnimJoint *> FSkeletons;
    std::vector<TVelmoraMesh *> FMeshes;
    sys::TDictionary<TJointDef *, TVelmoraHAnimJoint *> FJointMap;
};

// A grouping node of a skeleton: no data and no drawing of its own.
class TVelmoraHAnimSegment : public TVelmoraGroup {
    VELMORA_CLASS(TVelmoraHAnimSegment, TVelmoraGroup, "Velmora.HAnim")
    explicit TVelmoraHAnimSegment(fmx::TComponent *owner) : TVelmoraGroup(owner) {}

protected:
    void Render() override { TVelmoraGroup::Render(); }
};

// The three classes join, and leave, the registry of classes created by name.
void InitializeHAnimModule();
void FinalizeHAnimModule();

} // namespace velmora
