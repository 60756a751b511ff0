/*
 * Turns an animation time into moved vertices in two steps linked by a player's pose map.
 * ProcessAnimationRemote samples the tracks into that map; AnimateSkin then multiplies the
 * matrices up the joint chain and blends the rest vertices by weight. Start has to come first,
 * because AnimateSkin reads the pose of the player that Start made current, and with no current
 * player the joints fall back to their definitions' transforms. Rest vertices are read from the
 * definitions and results are written elsewhere, so each frame starts from the same shape.
 */
#include "lib/definitions/Velmora.DefTypes.Cache.Model.h"

#include "lib/definitions/Velmora.DefTypes.Interpolators.h"
#include "lib/definitions/Velmora.DefTypes.Skin.h"

#include <algorithm>
#include <cstring>

namespace velmora {

// --- Mesh nodes ---------------------------------------------------------------------------------------------

TAnimationPreviewMesh::TAnimationPreviewMesh(TMeshDef *def) : FDef(def) {
    if (!def)
        return;
    if (const fmx::TVertexBuffer *source = def->GetVertexSource(); source && source->Length() > 0) {
        // Same format and length as the source, so the source's Size() bytes fit the raw copy
        // below.
        FVertices = std::make_unique<fmx::TVertexBuffer>(source->Format(), source->Length());
        std::memcpy(FVertices->Buffer(), source->Buffer(), static_cast<size_t>(source->Size()));
    }
    if (const TMeshDef::TMeshList *meshes = def->Meshes())
        for (const auto &sub : *meshes)
            FChildren.push_back(std::make_unique<TAnimationPreviewMesh>(sub.get()));
}

fmx::TIndexBuffer *TAnimationPreviewMesh::GetMeshIndices() {
    return FDef ? FDef->GetIndexSource() : nullptr;
}

// Depth-first search by pointer identity, starting with this node.
TAnimationPreviewMesh *TAnimationPreviewMesh::FindNode(const TMeshDef *def) {
    if (FDef == def)
        return this;
    for (const auto &child : FChildren)
        if (TAnimationPreviewMesh *found = child->FindNode(def))
            return found;
    return nullptr;
}

// --- Players ------------------------------------------------------------------------------------------------

void TAnimationPreviewPlayer::Start() {
    // Stop clears only the flag, so this player stays the model's current one until another takes
    // its place.
    FRunning = true;
    FModel.SetCurrentAnimation(this);
}

void TAnimationPreviewPlayer::ResetCaching() {
    // Emptying the map ends the life of the matrices that PoseOf handed out; sampling at 0 then
    // fills it again.
    FPose.clear();
    ProcessAnimationRemote(0.0f, 0.0f);
}

void TAnimationPreviewPlayer::ProcessAnimationRemote(float time, float /*deltaTime*/) {
    if (!FDef || !FDef->Stages())
        return;
    for (const auto &stage : *FDef->Stages()) {
        auto *joint = dynamic_cast<const TJointDef *>(stage->Reference());
        if (!joint)
            continue;
        for (const auto &item : stage->Interpolators()) {
            auto *track = dynamic_cast<TTransformationInterpolatorDef *>(item.get());
            if (!track || track->Keys().empty())
                continue;
            const float duration = track->Duration();
            // With a duration of 2, time 1.5 gives 0.75, and if the last key lies at 0.5 the clamp
            // brings it down to 0.5. A duration of 0 samples at 0 instead of dividing by it. The
            // keys have to ascend, since std::clamp needs a lower bound no greater than the upper.
            float t = duration > 0.0f ? time / duration : 0.0f;
            t = std::clamp(t, track->Keys().front()->Key(), track->Keys().back()->Key());
            float key = 0.0f;
            fmx::TInterpolationType interpolation = fmx::TInterpolationType::Linear;
            // The call's result is ignored, so the first key's matrix stands if the call leaves
            // the value alone.
            fmx::TMatrix3D value = track->Keys().front()->Value();
            (void)track->ComputeInterpolatedKey(t, key, interpolation, value);
            // A later stage for the same joint overwrites this entry, while within one stage the
            // first matrix track that has keys wins.
            FPose[joint] = value;
            break;
        }
    }
}

const fmx::TMatrix3D *TAnimationPreviewPlayer::PoseOf(const TJointDef *joint) const {
    auto it = FPose.find(joint);
    return it == FPose.end() ? nullptr : &it->second;
}

// --- The model ----------------------------------------------------------------------------------------------

TAnimationPreviewModel::TAnimationPreviewModel(fmx::TComponent *owner, TModelDef *def)
    : fmx::TComponent(owner), FModelDef(def), FRoot(std::make_unique<TAnimationPreviewMesh>(def)) {
    if (def && def->Animations())
        for (const auto &animation : *def->Animations())
            FPlayers.push_back(std::make_unique<TAnimationPreviewPlayer>(*this, animation.get()));
}

IAnimationPlayer *TAnimationPreviewModel::GetAnimation(const TAnimationDef *def) {
    if (!def)
        return nullptr;
    // Matched by id rather than by pointer, so another definition object with the same id finds
    // the player too.
    for (const auto &player : FPlayers)
        if (player->GetDefinition()->Id() == def->Id())
            return player.get();
    return nullptr;
}

namespace {

// Row vectors: a joint's own pose first, then its parent's.
fmx::TMatrix3D GlobalPose(const TJointDef *joint, const TAnimationPreviewPlayer *player) {
    // For a joint C under a parent P the loop yields C * P. A joint without a pose adds its
    // definition's transform, so a partly animated chain still connects.
    fmx::TMatrix3D result = fmx::TMatrix3D::Identity;
    for (const TJointDef *j = joint; j; j = j->Parent()) {
        const fmx::TMatrix3D *pose = player ? player->PoseOf(j) : nullptr;
        result = result * (pose ? *pose : j->Transform());
    }
    return result;
}

} // namespace

void TAnimationPreviewModel::AnimateSkin(TMeshVertexBuffers *buffers) {
    if (!FModelDef || !FModelDef->Controllers())
        return;
    if (FCurrent) {
        const TAnimationDef *def = FCurrent->GetDefinition();
        if (def && def->IsCacheable() && def->BufferingState() == TAnimationBufferingState::Ready)
            return;
    }
    for (const auto &controller : *FModelDef->Controllers()) {
        TSkinDef *skin = controller->Skin();
        TMeshDef *mesh = controller->Mesh();
        const fmx::TVertexBuffer *rest = mesh ? mesh->GetVertexSource() : nullptr;
        if (!skin || !rest || rest->Length() < 1)
            continue;
        // A mesh without an entry in the buffers is skinned into its node's own vertices.
        fmx::TVertexBuffer *target = buffers ? buffers->Find(mesh) : nullptr;
        if (!target) {
            TAnimationPreviewMesh *node = FRoot->FindNode(mesh);
            target = node ? node->GetMeshVertices() : nullptr;
        }
        // Results are written by vertex index, so both buffers must have the same length.
        if (!target || target->Length() != rest->Length())
            continue;

        // Vertices no joint moves keep their rest position.
        const int count = rest->Length();
        // Sums of weighted positions: influences of 0.25 at x = 4 and 0.75 at x = 8 give 1 + 6 =
        // 7. Weights are not normalised here, so they are expected to add up to 1 for each vertex.
        std::vector<fmx::TPoint3D> skinned(static_cast<size_t>(count), fmx::TPoint3D{0, 0, 0});
        std::vector<bool> moved(static_cast<size_t>(count), false);
        const TVertexIndexMap *map = mesh->VertexIndexMap();
        const auto &links = skin->LinkedJoints();
        for (size_t j = 0; j < links.size(); ++j) {
            const TJointRefDef &link = *links[j];
            // Applied left to right: into the bind shape, then into the joint's space, then out
            // through its current global pose.
            const fmx::TMatrix3D m =
                skin->BindShapeMatrix * link.InvBindMatrix() * GlobalPose(link.Joint(), FCurrent);
            const size_t n = std::min(link.Weights.size(), link.Indices.size());
            for (size_t i = 0; i < n; ++i) {
                const auto apply = [&](uint32_t vertex) {
                    if (vertex >= static_cast<uint32_t>(count))
                        return;
                    const fmx::TPoint3D p = rest->Vertices(static_cast<int>(vertex)) * m;
                    skinned[vertex] = skinned[vertex] + p * link.Weights[i];
                    moved[vertex] = true;
                };
                const uint32_t source = static_cast<uint32_t>(link.Indices[i]);
                // One source index can stand for several vertices, and all of them take the
                // weight. An index missing from a filled map is skipped; without a map, or with an
                // empty one, the index is the vertex itself.
                const std::vector<uint32_t> *mapped = map && map->Count() > 0 ? map->Values(source) : nullptr;
                if (mapped)
                    for (uint32_t vertex : *mapped)
                        apply(vertex);
                else if (!map || map->Count() == 0)
                    apply(source);
            }
        }
        for (int v = 0; v < count; ++v)
            target->SetVertices(v, moved[static_cast<size_t>(v)] ? skinned[static_cast<size_t>(v)]
                                                                 : rest->Vertices(v));
    }
}

} // namespace velmora
