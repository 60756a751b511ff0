#include "lib/models/Velmora.Animation.Baking.h"

#include "lib/models/Velmora.Animation.h"
#include "lib/models/Velmora.HAnim.h"
#include "lib/models/Velmora.Model.h"

#include <optional>

namespace velmora {

TModelBakingMesh::TModelBakingMesh(TVelmoraMesh &mesh) : FMesh(mesh) {
    for (TVelmoraMesh *sub : mesh.Meshes())
        if (sub)
            FChildren.push_back(std::make_unique<TModelBakingMesh>(*sub));
}

TMeshDef *TModelBakingMesh::GetMeshDef() const {
    return dynamic_cast<TMeshDef *>(FMesh.Def());
}

fmx::TVertexBuffer *TModelBakingMesh::GetMeshVertices() {
    return FMesh.GetMeshData() ? &FMesh.GetMeshData()->VertexBuffer() : nullptr;
}

fmx::TIndexBuffer *TModelBakingMesh::GetMeshIndices() {
    return FMesh.GetMeshData() ? &FMesh.GetMeshData()->IndexBuffer() : nullptr;
}

TVelmoraModelBaking::TVelmoraModelBaking(fmx::TComponent *owner, TVelmoraModel *model)
    : fmx::TComponent(owner), FModel(model), FRoot(std::make_unique<TModelBakingMesh>(*model)) {}

TVelmoraModelBaking::TVelmoraModelBaking(TModelDef &def) : fmx::TComponent(nullptr), FModel(nullptr) {
    // The model gives its share of the definition back when it goes; this share keeps the definition from
    // being freed with it, since the definition is being baked.
    def.IncCopyCount();
    FOwnDef = &def;
    FModel = new TVelmoraModel(this);
    FModel->LoadFromDefinition(&def);
    FRoot = std::make_unique<TModelBakingMesh>(*FModel);
}

TVelmoraModelBaking::~TVelmoraModelBaking() {
    FRoot.reset();
    if (FOwnDef) {
        FModel->Free();
        FOwnDef->DecCopyCount();
    }
}

TMeshDef *TVelmoraModelBaking::GetMeshDef() const {
    return FRoot->GetMeshDef();
}

IAnimationPlayer *TVelmoraModelBaking::GetAnimation(const TAnimationDef *def) {
    TVelmoraAnimationManager *manager = FModel->AnimationManager();
    return manager ? manager->GetAnimation(def) : nullptr;
}

void TVelmoraModelBaking::AnimateSkin(TMeshVertexBuffers *buffers) {
    for (int i = 0; i < FModel->ComponentCount(); ++i)
        if (auto *humanoid = dynamic_cast<TVelmoraHAnimHumanoid *>(FModel->Components(i)))
            humanoid->AnimateSkin(buffers);
}

namespace {
std::optional<TAnimationCaching::TModelFactory> &PreviousFactory() {
    static std::optional<TAnimationCaching::TModelFactory> previous;
    return previous;
}
} // namespace

void InstallModelBaking() {
    TAnimationCaching::TModelFactory previous = TAnimationCaching::SetModelFactory(
        [](TModelDef &def) -> fmx::TComponent * { return new TVelmoraModelBaking(def); });
    if (!PreviousFactory())
        PreviousFactory() = std::move(previous);
}

void UninstallModelBaking() {
    if (PreviousFactory()) {
        TAnimationCaching::SetModelFactory(std::move(*PreviousFactory()));
        PreviousFactory().reset();
    }
}

} // namespace velmora
