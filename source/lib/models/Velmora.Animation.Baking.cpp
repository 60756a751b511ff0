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

// Baked from the mesh data: a mesh of a definition made static by an earlier bake takes its rest geometry
// into it first, or its frames would hold nothing.
fmx::TVertexBuffer *TModelBakingMesh::GetMeshVertices() {
    FMesh.AcquireVertices();
    return FMesh.GetMeshData() ? &FMesh.GetMeshData()->VertexBuffer() : nullptr;
}

fmx::TIndexBuffer *TModelBakingMesh::GetMeshIndices() {
    FMesh.AcquireVertices();
    return FMesh.GetMeshData() ? &FMesh.GetMeshData()->IndexBuffer() : nullptr;
}

TVelmoraModelBaking::TVelmoraModelBaking(fmx::TComponent *owner, TVelmoraModel *model)
    : fmx::TComponent(owner), FModel(model), FRoot(std::make_unique<TModelBakingMesh>(*model)) {}

TVelmoraModelBaking::TVelmoraModelBaking(TModelDef &def) : fmx::TComponent(nullptr), FModel(nullptr) {
    // The model gives its share of the definition back when it goes; this share keeps the definition from
    // being freed with it, since the definition is being baked.
    def.IncCopyCount();
    FOwnDefShared = def.Lend();
    FOwnDef = &def;
    try {
        FModel = new TVelmoraModel(this);
        FModel->LoadFromDefinition(&def);
        FRoot = std::make_unique<TModelBakingMesh>(*FModel);
    } catch (...) {
        // A constructor that fails runs no destructor: the model and this share are given back here, or
        // the definition would stay held for ever.
        if (FModel)
            FModel->Free();
        def.DecCopyCount();
        def.TakeBack(FOwnDefShared);
        throw;
    }
}

TVelmoraModelBaking::~TVelmoraModelBaking() {
    FRoot.reset();
    if (FOwnDef) {
        FModel->Free();
        FOwnDef->DecCopyCount();
        FOwnDef->TakeBack(FOwnDefShared);
    }
}

TMeshDef *TVelmoraModelBaking::GetMeshDef() const {
    return FRoot->GetMeshDef();
}

void CacheModelAnimations(TVelmoraModel &model, const std::vector<sys::TValue> &selected,
                          TAnimationCachingFlags flags) {
    auto *def = dynamic_cast<TModelDef *>(model.Def());
    if (!def)
        return;
    // The driver sees the model through the adapter; the adapter leaves the model and its definition be.
    TVelmoraModelBaking baking(nullptr, &model);
    def->CacheAnimations(selected, flags, &baking);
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
