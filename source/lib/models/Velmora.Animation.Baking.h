// Baking a model's animations through the model component itself: its meshes, its animations and the
// skinning of its humanoids, as the baking driver asks for them.
#pragma once

#include "lib/definitions/Velmora.DefTypes.Cache.h"
#include "platform/fmx/core/Component.h"

#include <memory>
#include <vector>

namespace velmora {

class TVelmoraMesh;
class TVelmoraModel;

// One mesh control of the model with its sub-meshes.
class TModelBakingMesh : public IAnimatedMesh {
public:
    explicit TModelBakingMesh(TVelmoraMesh &mesh);

    TMeshDef *GetMeshDef() const override;
    fmx::TVertexBuffer *GetMeshVertices() override;
    fmx::TIndexBuffer *GetMeshIndices() override;
    int ChildMeshCount() const override { return static_cast<int>(FChildren.size()); }
    IAnimatedMesh *ChildMesh(int index) override { return FChildren[static_cast<size_t>(index)].get(); }

private:
    TVelmoraMesh &FMesh;
    std::vector<std::unique_ptr<TModelBakingMesh>> FChildren;
};

// A model component seen by the baking driver. Made for a definition, it builds a model of its own from
// it and frees that model with itself, leaving the definition to its owner.
class TVelmoraModelBaking : public fmx::TComponent, public IAnimatedModel {
    VELMORA_CLASS(TVelmoraModelBaking, fmx::TComponent, "Velmora.Animation.Baking")
    TVelmoraModelBaking(fmx::TComponent *owner, TVelmoraModel *model);
    explicit TVelmoraModelBaking(TModelDef &def);
    ~TVelmoraModelBaking() override;

    TVelmoraModel *Model() const noexcept { return FModel; }

    TMeshDef *GetMeshDef() const override;
    fmx::TVertexBuffer *GetMeshVertices() override { return FRoot->GetMeshVertices(); }
    fmx::TIndexBuffer *GetMeshIndices() override { return FRoot->GetMeshIndices(); }
    int ChildMeshCount() const override { return FRoot->ChildMeshCount(); }
    IAnimatedMesh *ChildMesh(int index) override { return FRoot->ChildMesh(index); }
    IAnimationPlayer *GetAnimation(const TAnimationDef *def) override;
    // Every humanoid of the model skins its meshes.
    void AnimateSkin(TMeshVertexBuffers *buffers) override;

private:
    TVelmoraModel *FModel;
    TModelDef *FOwnDef = nullptr;
    bool FOwnDefShared = false;
    std::unique_ptr<TModelBakingMesh> FRoot;
};

// Bakes the animations of a model's definition (those named, or all) through the model itself; nothing
// without a model definition.
void CacheModelAnimations(TVelmoraModel &model, const std::vector<sys::TValue> &selected,
                          TAnimationCachingFlags flags);

// The driver builds its temporary models as model components; the end puts back the builder before.
void InstallModelBaking();
void UninstallModelBaking();

} // namespace velmora
