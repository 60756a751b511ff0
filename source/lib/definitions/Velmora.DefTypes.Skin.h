// Skeletons and skins of a model: the joint tree under a humanoid, the skin controller that binds a mesh
// to a skin, the skin's joint references with their weights and bind poses, and the per-vertex joint
// tables built from them for skinning.
#pragma once

#include "lib/definitions/Velmora.DefTypes.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace fmx {
class TBitmap;
}

namespace velmora {

class THumanoidDef;
class TControllerDef;
class TSkinDef;

namespace deftexts {
inline constexpr const char *SControllerNotFound = "controller with id \"%s\" not found";
inline constexpr const char *SControllerForMeshNotFound = "controller for mesh \"%s\" not found";
inline constexpr const char *SControllerMeshNotSet = "failed to load controller %s - mesh id not set";
inline constexpr const char *SControllerMeshNotFound = "failed to load controller %s - mesh %s not found";
inline constexpr const char *SLoadSkin = "failed to load skin definition %s - %s";
inline constexpr const char *SInvalidJsonValue = "invalid json value";
inline constexpr const char *SSkinModelNotAssigned = "model not assigned in controller-mesh";
inline constexpr const char *SInvalidJointValue = "invalid json value for \"Joint\"";
inline constexpr const char *SJointNotFound = "joint %s not found in model";
inline constexpr const char *SSkeletonJointNotFound = "skeleton joint %s not found in model";
inline constexpr const char *SBindPoseJointNotFound = "failed to apply bind pose - joint %s in linked list not found";
inline constexpr const char *SBindPoseMissing = "failed to apply bind pose - no bind pose for joint %s";
inline constexpr const char *SHumanoidExpected = "humanoid parameter expected - parameter is empty";
inline constexpr const char *SMissingMesh = "missing mesh definition";
inline constexpr const char *SJointIdNoFileName = "joint id \"%s\" is no plain file name for its weight map";
inline constexpr const char *SRelationMeshNotSet =
    "TSkinDef.ApplyVertexJointsRelation - mesh not set for reference-joint %s";
// The parenthesis was never closed in the text users and logs know; it stays as they know it.
inline constexpr const char *SRelationInvalidIndex =
    "TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (%d / %d";
inline constexpr const char *STooManyJoints =
    "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on a single vertex";
inline constexpr const char *SInverseBindNotWorking = "TODO: not working yet!";
inline constexpr const char *SNormalizeFailed =
    "TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex %d";
inline constexpr const char *SVertexNotAttached = "vertex #%d - not attached to any joint (error = %d)";
inline constexpr const char *SVertexInvalidWeight = "vertex #%d - invalid weight = %n (error = %d)";
inline constexpr const char *SVertexUnknownError = "vertex #%d - unknown error (error = %d)";
inline constexpr const char *SCheckUnexpected =
    "TSkinDef.CheckMeshVerticesToBeAttachedCorrectly(): unexpected exception for vertex - %s";
} // namespace deftexts

// --- Joints and humanoids -------------------------------------------------------------------------------

// One joint of a humanoid's skeleton: a local transformation, its children by id (owned, in the order they
// were added) and its creation number within the humanoid. Its owner is its humanoid, also when nested.
class TJointDef : public TTransformDef {
    VELMORA_DEF_CLASS(TJointDef)

public:
    // Counts itself in the humanoid: the first joint made for a humanoid is number 1.
    explicit TJointDef(THumanoidDef *humanoid = nullptr);
    ~TJointDef() override;

    TJointDef *Parent() const noexcept { return FParent; }
    void SetParent(TJointDef *value) noexcept { FParent = value; }
    int32_t HumanoidIndex() const noexcept { return FHumanoidIndex; }
    THumanoidDef *Humanoid() const noexcept;
    void SetHumanoid(THumanoidDef *value);
    TModelDef *Model() const noexcept;
    // The children in the order they were added; empty before the first.
    const std::vector<std::unique_ptr<TJointDef>> &Joints() const noexcept { return FJoints; }
    bool HasJointsMap() const noexcept { return FHasJoints; }

    // Adds the child under its id and returns it; a child whose id a sibling already bears is refused and
    // freed (null is returned).
    TJointDef *AddJoint(std::unique_ptr<TJointDef> joint);
    // Depth first below this joint, children in order; the joint itself is never the answer.
    TJointDef *FindJointById(std::string_view id) const noexcept;
    // All descendants.
    int JointsCount() const noexcept;
    // The parents' matrices on the left of the own one.
    fmx::TMatrix3D EvaluateGlobalTransformation() const;

    int64_t GetSize() const override;
    // The transform members, "Parent" (its id or null) and, once a child was added, "Joints".
    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    // The whole sub-tree: the transform members, then each element of "Joints" as a child made for the
    // humanoid. "Parent" is not read; the nesting gives it. The inherited FromJSON reads only the transform
    // members.
    virtual void JointFromJSON(TModelDef *model, const sys::TJSONObject &value);

private:
    TJointDef *FParent = nullptr;
    bool FHasJoints = false;
    std::vector<std::unique_ptr<TJointDef>> FJoints;
    std::unordered_map<std::string, TJointDef *> FJointIndex;
    int32_t FHumanoidIndex = 0;
};

// One skeleton of a model: the root joint with its tree, and the skin controllers bound to it (not owned,
// each once). Its owner is its model.
class THumanoidDef : public TTransformDef {
    VELMORA_DEF_CLASS(THumanoidDef)

public:
    // Id "default", no root, no controllers; the model lists it through AddHumanoid.
    explicit THumanoidDef(TModelDef *model = nullptr);
    ~THumanoidDef() override;

    TModelDef *Model() const noexcept;
    void SetModel(TModelDef *value);
    TJointDef *Root() const noexcept { return FRoot.get(); }
    void SetRoot(std::unique_ptr<TJointDef> root);
    const std::vector<TControllerDef *> &Controllers() const noexcept { return FControllers; }
    int32_t JointsCreated() const noexcept { return FJointsCount; }
    // Counts a new joint; its number.
    int32_t CountJoint() noexcept { return ++FJointsCount; }

    // The root when it bears the id, else the root's search; null without root.
    TJointDef *FindJointById(std::string_view id) const noexcept;
    void AddController(TControllerDef *controller);
    TControllerDef *FindControllerByMesh(const TMeshDef *mesh) const noexcept;

    // The transform members, "Root" (object or null) and "Controllers" (their ids).
    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef *model, const sys::TJSONObject &value) override;
    // Ties "Controllers" through the model's lookup, which raises for an id it does not hold.
    bool LateResolveFromJSON(TModelDef *model, const sys::TJSONObject &value) override;

private:
    std::unique_ptr<TJointDef> FRoot;
    std::vector<TControllerDef *> FControllers;
    int32_t FJointsCount = 0;
};

// --- Skin controllers and joint references --------------------------------------------------------------

// One linked joint of a skin: the joint, the mesh positions it moves with one weight each, limits (kept and
// written only) and the inverse bind matrix. Its id is the joint's id when made.
class TJointRefDef : public TCustomDef {
    VELMORA_DEF_CLASS(TJointRefDef)

public:
    TJointRefDef(TJointDef *joint = nullptr, TControllerDef *controller = nullptr, bool standalone = false);

    int32_t LinkIndex() const noexcept { return FLinkIndex; }
    void SetLinkIndex(int32_t value) noexcept { FLinkIndex = value; }
    bool IsStandalone() const noexcept { return FIsStandalone; }
    TJointDef *Joint() const noexcept { return FJoint; }
    TControllerDef *Controller() const noexcept { return FController; }
    TMeshDef *GetMesh() const noexcept;

    std::vector<float> Weights;
    std::vector<int32_t> Indices;
    std::vector<float> LowerLimit;
    std::vector<float> UpperLimit;

    const fmx::TMatrix3D &InvBindMatrix() const noexcept { return FInvBindMatrix; }
    void SetInvBindMatrix(const fmx::TMatrix3D &value) noexcept;
    bool IsInvBindMatrixAvailable() const noexcept { return FInvBindMatAvail; }

    // With a skin, the bind pose at this reference's place in the skin's linked list (found by id) becomes
    // the inverse bind matrix; without one, the identity (not available). An id not linked, or a place the
    // bind poses do not reach, is logged and changes nothing.
    virtual void ApplyBindPose(TSkinDef *skin);
    // Raises SHumanoidExpected without skin.
    bool IsSkeletonRoot(const TSkinDef *skin) const;
    fmx::TMatrix3D EvaluateGlobalTransformation() const;
    // Weights and indices become `length` zeros; the limits are emptied.
    void ClearWeightsAndIndices(int length);
    // Resizes weights and indices, keeping what they hold.
    void AdjustLengthOfWeightsAndIndices(int length);

    int64_t GetSize() const override;
    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef *model, const sys::TJSONObject &value) override;

private:
    int32_t FLinkIndex = -1;
    bool FIsStandalone = false;
    TJointDef *FJoint;
    TControllerDef *FController;
    fmx::TMatrix3D FInvBindMatrix = fmx::TMatrix3D::Identity;
    bool FInvBindMatAvail = false;
};

// The joints of one vertex: at most 16, each once, with their weights.
struct TVertexJoints {
    static constexpr int MaxJoints = 16;

    fmx::TPoint3D Position;
    uint8_t JointsCount = 0;
    std::array<TJointDef *, MaxJoints> JointsArray{};
    std::array<float, MaxJoints> WeightsArray{};

    bool JointExists(const TJointDef *joint) const noexcept;
    // A joint already on the vertex is ignored; a 17th raises STooManyJoints and changes nothing.
    void Add(TJointDef *joint, float weight);
};

// One TVertexJoints per mesh vertex, for one controller.
class TVertexJointsList {
public:
    TVertexJointsList(TControllerDef *controller, int count);

    TControllerDef *Controller() const noexcept { return FController; }
    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    // Indices outside 0 to Count - 1 raise EArgumentOutOfRangeException.
    TVertexJoints *ItemsPtr(int index);
    TVertexJoints Items(int index) const;
    void SetItem(int index, const TVertexJoints &value);
    void Clear() noexcept { FItems.clear(); }

private:
    void CheckIndex(int index) const;

    TControllerDef *FController;
    std::vector<TVertexJoints> FItems;
};

// The skin of one controller: its linked joint references (owned, each at its LinkIndex), the skeleton
// roots (references of their own), the bind-shape matrix and one bind pose per linked joint.
class TSkinDef : public TTransformDef {
    VELMORA_DEF_CLASS(TSkinDef)

public:
    explicit TSkinDef(TControllerDef *controller = nullptr);
    ~TSkinDef() override;

    TControllerDef *Controller() const noexcept;
    void SetController(TControllerDef *value);
    TMeshDef *Mesh() const noexcept;
    void SetMesh(TMeshDef *value) noexcept;

    const std::vector<std::unique_ptr<TJointRefDef>> &LinkedJoints() const noexcept { return FLinkedJoints; }
    const std::vector<std::unique_ptr<TJointRefDef>> &Skeletons() const noexcept { return FSkeletons; }
    fmx::TMatrix3D BindShapeMatrix = fmx::TMatrix3D::Identity;
    std::vector<fmx::TMatrix3D> BindPoses;

    // Appends the reference (no duplicate test) and numbers it by its place; null stays null.
    TJointRefDef *LinkJoint(std::unique_ptr<TJointRefDef> reference);
    // The joint's existing reference, else a new one made by `make` (a plain TJointRefDef when empty).
    TJointRefDef *LinkJoint(TJointDef *joint,
                            const std::function<std::unique_ptr<TJointRefDef>(TJointDef *, TControllerDef *)>
                                &make = {});
    // Adds a skeleton root: a reference of its own to the joint.
    TJointRefDef *AddSkeleton(TJointDef *joint);
    // By the joint's id, or by the joint object; null when not linked.
    TJointRefDef *GetJointRef(std::string_view jointId) const noexcept;
    TJointRefDef *GetJointRef(const TJointDef *joint) const noexcept;
    // The place of the first reference whose own id is `id`, or of the joint object; -1 when none.
    int GetJointIndex(std::string_view id) const noexcept;
    int GetJointIndex(const TJointDef *joint) const noexcept;
    std::string LinkedJointsToString() const;

    // Grows the bind poses to index + 1 entries, never shrinks.
    void AdjustBindPosesArrayLength(int index);
    // New entries are zero matrices.
    void SetBindPosesArrayLength(int count);
    // Every entry within 1e-40 of the identity's.
    bool BindShapeMatrixIsIdentity() const noexcept;
    // One matrix per linked joint: transform x (joint's Transform x inverse(bind pose)). A joint without
    // a bind pose counts with the identity. The result holds exactly one entry per linked joint.
    void GetSkeletonJointTransformations(std::vector<fmx::TMatrix3D> &result, const fmx::TMatrix3D &transform) const;
    // Not available: always raises SInverseBindNotWorking.
    [[noreturn]] void CalculateInverseBindTransformMatrix(const fmx::TMatrix3D &bindShapeMatrix);
    void ApplyBindPoses();
    // A table for every vertex of the mesh (the skin's own when none is given) holding its position; null
    // without vertex or index source. Raises SMissingMesh without any mesh.
    std::unique_ptr<TVertexJointsList> GenerateVertexJoints(const fmx::TMatrix3D &bindShapeMatrix,
                                                            TMeshDef *mesh = nullptr) const;
    // Adds every linked joint's weights to the vertices they name, through the mesh's index map when it
    // has entries.
    void ApplyVertexJointsRelation(TVertexJointsList *list) const;

    // Skin weights: normalised per vertex, checked (a code of 0 to 6, or -1), drawn, and saved as maps.
    void NormalizeJointVertexWeights(float tolerance);
    int CheckMeshVerticesToBeAttachedCorrectly(float tolerance) const;
    void DrawJointWeights(const TJointRefDef *reference, fmx::TBitmap *bitmap) const;
    void SaveJointWeightMaps(const std::string &path, int size) const;

    int64_t GetSize() const override;
    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    // Failures inside the skin's own members are raised again as SLoadSkin with the skin's id.
    void FromJSON(TModelDef *model, const sys::TJSONObject &value) override;

private:
    void ReadSkinMembers(TModelDef *model, const sys::TJSONObject &value);

    std::vector<std::unique_ptr<TJointRefDef>> FLinkedJoints;
    std::vector<std::unique_ptr<TJointRefDef>> FSkeletons;
};

// Binds one mesh of the model (not owned) to a skin (owned).
class TControllerDef : public TCustomDef {
    VELMORA_DEF_CLASS(TControllerDef)

public:
    explicit TControllerDef(TMeshDef *mesh = nullptr);
    ~TControllerDef() override;

    int32_t Index() const noexcept { return FIndex; }
    void SetIndex(int32_t value) noexcept { FIndex = value; }
    TMeshDef *Mesh() const noexcept { return FMesh; }
    void SetMesh(TMeshDef *value) noexcept { FMesh = value; }
    TSkinDef *Skin() const noexcept { return FSkin.get(); }
    void SetSkin(std::unique_ptr<TSkinDef> skin);

    TJointRefDef *GetJointRef(std::string_view jointId) const noexcept;
    TJointRefDef *GetJointRef(const TJointDef *joint) const noexcept;

    int64_t GetSize() const override;
    // "Mesh" (the mesh's id) and "Skin" (object or null).
    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    // Reads "Skin" only (the model chose the mesh), then binds this controller to the humanoid of every
    // skeleton root.
    void FromJSON(TModelDef *model, const sys::TJSONObject &value) override;

private:
    int32_t FIndex = -1;
    TMeshDef *FMesh;
    std::unique_ptr<TSkinDef> FSkin;
};

} // namespace velmora
