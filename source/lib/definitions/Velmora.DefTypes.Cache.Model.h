// A model component made straight from a model definition, enough to bake its animations without a scene:
// one mesh node per mesh definition with its own copy of the vertices, one player per animation that poses
// the joints from the stages' matrix tracks, and linear blend skinning of the skin controllers' meshes.
// The designer's model scene component takes its place once it exists.
#pragma once

#include "lib/definitions/Velmora.DefTypes.Cache.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace velmora {

class TAnimationPreviewModel;

// One mesh definition with the vertices the skinning writes into (a copy of the definition's) and its
// definition's indices.
class TAnimationPreviewMesh : public IAnimatedMesh {
public:
    explicit TAnimationPreviewMesh(TMeshDef *def);

    TMeshDef *GetMeshDef() const override { return FDef; }
    fmx::TVertexBuffer *GetMeshVertices() override { return FVertices.get(); }
    fmx::TIndexBuffer *GetMeshIndices() override;
    int ChildMeshCount() const override { return static_cast<int>(FChildren.size()); }
    IAnimatedMesh *ChildMesh(int index) override { return FChildren[static_cast<size_t>(index)].get(); }
    // This node or one below it for the definition; null when none.
    TAnimationPreviewMesh *FindNode(const TMeshDef *def);

private:
    TMeshDef *FDef;
    std::unique_ptr<fmx::TVertexBuffer> FVertices;
    std::vector<std::unique_ptr<TAnimationPreviewMesh>> FChildren;
};

// Plays one animation definition: the pose at a time is every joint stage's first matrix track sampled at
// that time over the track's duration (clamped to its keys). Position, scale and rotation tracks are merged
// into matrix tracks first (TAnimationDef::UnifyInterpolators).
class TAnimationPreviewPlayer : public IAnimationPlayer {
public:
    TAnimationPreviewPlayer(TAnimationPreviewModel &model, TAnimationDef *def) : FModel(model), FDef(def) {}

    TAnimationDef *GetDefinition() const override { return FDef; }
    void Start() override;
    void Stop() override { FRunning = false; }
    bool IsRunning() const override { return FRunning; }
    void ResetCaching() override;
    void ProcessAnimationRemote(float time, float deltaTime) override;
    // The posed local matrix of a joint, or null when no stage moves it.
    const fmx::TMatrix3D *PoseOf(const TJointDef *joint) const;

private:
    TAnimationPreviewModel &FModel;
    TAnimationDef *FDef;
    bool FRunning = false;
    std::unordered_map<const TJointDef *, fmx::TMatrix3D> FPose;
};

class TAnimationPreviewModel : public fmx::TComponent, public IAnimatedModel {
    VELMORA_CLASS(TAnimationPreviewModel, fmx::TComponent, "Velmora.DefTypes.Cache")

public:
    TAnimationPreviewModel(fmx::TComponent *owner, TModelDef *def);

    // The root node is the model definition's.
    TMeshDef *GetMeshDef() const override { return FRoot->GetMeshDef(); }
    fmx::TVertexBuffer *GetMeshVertices() override { return FRoot->GetMeshVertices(); }
    fmx::TIndexBuffer *GetMeshIndices() override { return FRoot->GetMeshIndices(); }
    int ChildMeshCount() const override { return FRoot->ChildMeshCount(); }
    IAnimatedMesh *ChildMesh(int index) override { return FRoot->ChildMesh(index); }
    TAnimationPreviewMesh *FindNode(const TMeshDef *def) { return FRoot->FindNode(def); }

    IAnimationPlayer *GetAnimation(const TAnimationDef *def) override;
    void AnimateSkin(TMeshVertexBuffers *buffers) override;

    TAnimationPreviewPlayer *CurrentAnimation() const noexcept { return FCurrent; }
    void SetCurrentAnimation(TAnimationPreviewPlayer *value) noexcept { FCurrent = value; }

private:
    TModelDef *FModelDef;
    std::unique_ptr<TAnimationPreviewMesh> FRoot;
    std::vector<std::unique_ptr<TAnimationPreviewPlayer>> FPlayers;
    TAnimationPreviewPlayer *FCurrent = nullptr;
};

} // namespace velmora
