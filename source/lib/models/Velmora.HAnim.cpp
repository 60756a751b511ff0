/*
 * Builds skeletons from humanoid definitions and bends the bound meshes with them by linear blend
 * skinning. Loading a humanoid creates its joint trees, fills each bound mesh's vertex joints with
 * weights and sets the inverse bind matrices, all kept per controller slot. For each pass,
 * AnimateSkin first refreshes the current offset matrices of the joints and then blends each
 * vertex's rest position through them, into a baked buffer or the mesh control's own vertices. The
 * offsets must therefore be prepared before a mesh is skinned. Joints, roots and meshes are held
 * as plain pointers, and the Notification methods drop them when a component goes.
 */
#include "lib/models/Velmora.HAnim.h"

#include "lib/definitions/Velmora.DefTypes.Cache.h"
#include "lib/utils/Velmora.DefTypes.Utils.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Format.h"
#include "platform/sys/ScopeExit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace velmora {

using fmx::TMatrix3D;
using fmx::TPoint3D;

namespace {

// The one query shared by all humanoids. As a local static it is constructed on first use, so code
// that installs a query during static initialisation still finds a finished object.
TSkinAnimationQuery &SkinAnimationQuery() {
    static TSkinAnimationQuery query;
    return query;
}

// Atomic, so that humanoids created on different threads still get different numbers.
std::atomic<int32_t> GHumanoidCount{0};

// The slot of a controller, or -1 outside the 16 slots.
int SlotOf(const TControllerDef *controller) noexcept {
    // An Index of 15 is the last one accepted; 16 or a negative one would reach outside the slot
    // arrays.
    if (!controller || controller->Index() < 0 || controller->Index() >= TVelmoraHAnimJoint::MaxControllers)
        return -1;
    return controller->Index();
}

// Reading is lenient where SetSlot raises: a controller without a slot simply transforms nothing.
// The result refers into the joint's own array or to the shared identity, so it must not be kept
// longer than the joint lives.
const TMatrix3D &SlotOrIdentity(const std::array<TMatrix3D, TVelmoraHAnimJoint::MaxControllers> &slots,
                                const TControllerDef *controller) noexcept {
    const int slot = SlotOf(controller);
    return slot < 0 ? TMatrix3D::Identity : slots[static_cast<size_t>(slot)];
}

// A null controller raises too, with the same text as an Index out of range; the caller's text
// tells which of the three matrix sets was meant.
void SetSlot(std::array<TMatrix3D, TVelmoraHAnimJoint::MaxControllers> &slots,
             const TControllerDef *controller, const TMatrix3D &value, const char *error) {
    const int slot = SlotOf(controller);
    if (slot < 0)
        throw sys::Exception(error);
    slots[static_cast<size_t>(slot)] = value;
}

// The transformation of the skin's mesh definition, which the offsets take back out.
TMatrix3D SkinMeshTransform(const TControllerDef *controller) {
    // A controller without a skin, or a skin without a mesh, gives the identity, so the offsets
    // stay defined and take nothing out.
    const TSkinDef *skin = controller ? controller->Skin() : nullptr;
    const TMeshDef *mesh = skin ? skin->Mesh() : nullptr;
    return mesh ? mesh->Transform() : TMatrix3D::Identity;
}

// Four lanes of one matrix row or one homogeneous point, added and scaled as one vector register.
using TLanes = float __attribute__((vector_size(16)));

// Copied rather than cast, because a matrix row need not be aligned to 16 bytes and reading floats
// through a vector pointer would break the aliasing rules.
inline TLanes Row(const float *row) noexcept {
    TLanes lanes;
    std::memcpy(&lanes, row, sizeof(lanes));
    return lanes;
}

// One vertex of linear blend skinning; `offsetOf` gives the current offset matrix of a joint definition.
// Every joint's point is weighted in all four components, so a projective offset still blends as a point.
template <class OffsetOf> TPoint3D BlendVertex(const TVertexJoints &entry, OffsetOf &&offsetOf) {
    // The rest position stored in the entry, not the vertex last written, so repeated passes do
    // not add up.
    const TPoint3D &p = entry.Position;
    // A table filled by hand may claim more than it holds.
    const int count = std::min<int>(entry.JointsCount, TVertexJoints::MaxJoints);
    // Lanes 0 to 2 gather the weighted x, y and z, lane 3 the weighted homogeneous w.
    TLanes acc = {0.0f, 0.0f, 0.0f, 0.0f};
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) {
        const float weight = entry.WeightsArray[static_cast<size_t>(i)];
        // (x, y, z, 1) x M, row vectors: the rows of M scaled by the point's coordinates.
        const float *m = &offsetOf(entry.JointsArray[static_cast<size_t>(i)]).m11;
        // The last row is added unscaled because the point's fourth coordinate is 1; this is what
        // brings in the translation.
        acc += (p.X * Row(m) + p.Y * Row(m + 4) + p.Z * Row(m + 8) + Row(m + 12)) * weight;
        sum += weight;
    }
    const float x = acc[0], y = acc[1], z = acc[2], w = acc[3];
    // The joints' share of the point, taken out of homogeneous form without renormalising it: the weight
    // no joint takes (1 - sum) keeps the rest position, so a skeleton at rest moves nothing whatever the
    // weights add up to. For affine offsets w equals the sum and the factor is 1.
    TPoint3D q(x, y, z);
    // Guards the division. An entry without joints has w = 0 and sum = 0, so q stays zero and the
    // rest position comes back unchanged. With a projective offset, w = 1.5 and sum = 0.75 scale
    // the point by 0.5.
    if (std::fabs(w) > 0.0001f)
        q = q * (sum / w);
    // Example: weights 0.5 and 0.25 with identity offsets and p.X = 4 give q.X = 3 and sum = 0.75,
    // so the result is 4 x 0.25 + 3 = 4, the rest position.
    return p * (1.0f - sum) + q;
}

// The current offsets of one controller by joint definition. Definitions are numbered densely within their
// humanoid definition, so the number finds the joint without hashing; a number another humanoid's joint
// shares falls back to the humanoid's map, which raises for a joint it does not know.
class TJointOffsets {
public:
    // Keeps pointers to the joints' offset matrices and a reference to the map, so it is meant for
    // one pass: no joint may be freed and the map may not change while it is in use.
    TJointOffsets(const sys::TDictionary<TJointDef *, TVelmoraHAnimJoint *> &map,
                  const TControllerDef *controller)
        : FMap(map), FController(controller) {
        for (const auto &[def, joint] : map) {
            const int index = def ? def->HumanoidIndex() : -1;
            if (index < 0 || !joint)
                continue;
            // Grows to the highest number seen. Definitions numbered 0 and 2 give three entries,
            // and entry 1 keeps a null Def that matches no joint.
            if (static_cast<size_t>(index) >= FByIndex.size())
                FByIndex.resize(static_cast<size_t>(index) + 1);
            // The first definition with a number keeps the entry; a later one with the same number
            // is found through the map instead.
            if (!FByIndex[static_cast<size_t>(index)].Def)
                FByIndex[static_cast<size_t>(index)] = {def, &joint->GetCurrentOffsetMatrix(controller)};
        }
    }

    // Called for every joint of every vertex, so the usual case is one bounds test and one pointer
    // comparison.
    const TMatrix3D &operator()(const TJointDef *def) const {
        if (def) {
            // A negative number turns into a huge unsigned one and fails the bounds test below,
            // which leads it to the map.
            const auto index = static_cast<size_t>(def->HumanoidIndex());
            // Comparing the definition itself, not just its number, keeps a joint from getting the
            // offset of another humanoid's joint that has the same number.
            if (index < FByIndex.size() && FByIndex[index].Def == def)
                return *FByIndex[index].Offset;
        }
        return Lookup(def);
    }

private:
    // Kept out of the vertex loop: the map is the rare way.
    [[gnu::noinline, gnu::cold]] const TMatrix3D &Lookup(const TJointDef *def) const {
        // The cast only suits the map's key type; the definition is not changed.
        return FMap.Items(const_cast<TJointDef *>(def))->GetCurrentOffsetMatrix(FController);
    }

    // Def is null in entries no joint has claimed; Offset is only valid where Def is set.
    struct TEntry {
        const TJointDef *Def = nullptr;
        const TMatrix3D *Offset = nullptr;
    };
    const sys::TDictionary<TJointDef *, TVelmoraHAnimJoint *> &FMap;
    const TControllerDef *FController;
    std::vector<TEntry> FByIndex;
};

} // namespace

// Handing back the previous query lets a caller put it back later.
TSkinAnimationQuery SetSkinAnimationQuery(TSkinAnimationQuery query) {
    return std::exchange(SkinAnimationQuery(), std::move(query));
}

// --- TVelmoraHAnimJoint ---------------------------------------------------------------------------------

TVelmoraHAnimJoint::TVelmoraHAnimJoint(fmx::TComponent *owner) : TVelmoraTransform(owner) {
    // A slot that nobody has set must act as no transformation, since the getters hand it out like
    // any other.
    FLocalBindTransform.fill(TMatrix3D::Identity);
    FInverseBindTransform.fill(TMatrix3D::Identity);
    FCurrentOffsetMatrix.fill(TMatrix3D::Identity);
    SetFrustumCullingCheck(false);
}

// Climbs through parent joints only. Any other kind of parent in between, such as a segment, ends
// the search with null, and the joint then counts as having no humanoid.
TVelmoraHAnimHumanoid *TVelmoraHAnimJoint::GetHumanoid() const {
    if (auto *humanoid = dynamic_cast<TVelmoraHAnimHumanoid *>(Parent()))
        return humanoid;
    if (auto *joint = dynamic_cast<TVelmoraHAnimJoint *>(Parent()))
        return joint->GetHumanoid();
    return nullptr;
}

// Decided by the humanoid's list, not by the parent. A root is added to that list only after it
// has loaded, so during its own loading this still answers false.
bool TVelmoraHAnimJoint::GetIsSkeletonRoot() const {
    const TVelmoraHAnimHumanoid *humanoid = GetHumanoid();
    return humanoid && std::find(humanoid->Skeletons().begin(), humanoid->Skeletons().end(), this) !=
                           humanoid->Skeletons().end();
}

// Follows the FJoints lists, so a joint that was never added to its parent's list is not reached.
void TVelmoraHAnimJoint::SetShowJoint(bool value) {
    FShowJoint = value;
    for (TVelmoraHAnimJoint *joint : FJoints)
        joint->SetShowJoint(value);
    Repaint();
}

void TVelmoraHAnimJoint::SetJointRenderColor(fmx::TAlphaColor value) {
    FJointRenderColor = value;
    for (TVelmoraHAnimJoint *joint : FJoints)
        joint->SetJointRenderColor(value);
    Repaint();
}

const TMatrix3D &TVelmoraHAnimJoint::GetLocalBindTransform(const TControllerDef *controller) const noexcept {
    return SlotOrIdentity(FLocalBindTransform, controller);
}

const TMatrix3D &
TVelmoraHAnimJoint::GetInverseBindTransform(const TControllerDef *controller) const noexcept {
    return SlotOrIdentity(FInverseBindTransform, controller);
}

const TMatrix3D &TVelmoraHAnimJoint::GetCurrentOffsetMatrix(const TControllerDef *controller) const noexcept {
    return SlotOrIdentity(FCurrentOffsetMatrix, controller);
}

void TVelmoraHAnimJoint::SetLocalBindTransform(const TControllerDef *controller, const TMatrix3D &value) {
    SetSlot(FLocalBindTransform, controller, value, hanimtexts::SInvalidLocalBindIndex);
}

void TVelmoraHAnimJoint::SetInverseBindTransform(const TControllerDef *controller, const TMatrix3D &value) {
    SetSlot(FInverseBindTransform, controller, value, hanimtexts::SInvalidInverseBindIndex);
}

void TVelmoraHAnimJoint::SetCurrentOffsetMatrix(const TControllerDef *controller, const TMatrix3D &value) {
    SetSlot(FCurrentOffsetMatrix, controller, value, hanimtexts::SInvalidOffsetIndex);
}

// The virtual way into the slot: LoadFromDefinition stores its matrices through here, so a derived
// class can see or change them.
void TVelmoraHAnimJoint::SetLocalBindTransformMatrix(const TControllerDef *controller,
                                                     const TMatrix3D &value) {
    SetLocalBindTransform(controller, value);
}

// A joint listed twice would add its weights twice in ApplyJointInfoToHumanoid, hence the search
// first.
void TVelmoraHAnimJoint::AddJoint(TVelmoraHAnimJoint *joint) {
    if (!joint || std::find(FJoints.begin(), FJoints.end(), joint) != FJoints.end())
        return;
    FJoints.push_back(joint);
    // A child freed on its own must not stay listed.
    joint->FreeNotification(this);
}

// Compares only the joints below this one, so a caller that may be looking for this very joint has
// to test it separately.
TVelmoraHAnimJoint *TVelmoraHAnimJoint::FindJoint(const TJointDef *def) const {
    for (TVelmoraHAnimJoint *joint : FJoints) {
        if (joint->FDef == def)
            return joint;
        if (TVelmoraHAnimJoint *found = joint->FindJoint(def))
            return found;
    }
    return nullptr;
}

// With row vectors the left matrix applies first: out of the joint into the world, then from the
// world into the humanoid. Without a humanoid the world itself is the frame.
TMatrix3D TVelmoraHAnimJoint::GetSkeletonTransformMatrix() const {
    const TVelmoraHAnimHumanoid *humanoid = GetHumanoid();
    return humanoid ? AbsoluteMatrix() * humanoid->InvertAbsoluteMatrix() : AbsoluteMatrix();
}

void TVelmoraHAnimJoint::ApplyJointInfoToHumanoid(TControllerDef *controller, TVertexJointsList *list,
                                                  TMeshDef *mesh) {
    if (!controller || !list)
        return;
    TJointDef *def = JointDef();
    // A joint the controller's skin does not refer to adds no weights of its own, but the walk
    // still goes on to its children.
    if (TJointRefDef *reference = def ? controller->GetJointRef(def) : nullptr) {
        TMeshDef *target = mesh ? mesh : reference->GetMesh();
        if (!target) {
            fmx::Log::d(hanimtexts::SMeshNotSet, def->Id());
            return;
        }
        // The map leads from one index of the reference to all the list entries that stand for it.
        // If vertex 5 maps to 5 and 12, a weight of 0.4 is added to both entries.
        const TVertexIndexMap *map = target->VertexIndexMap();
        // A reference read from a file may carry fewer weights than indices; the pairs are what counts.
        const size_t pairs = std::min(reference->Indices.size(), reference->Weights.size());
        for (size_t i = 0; i < pairs; ++i) {
            const int32_t vertex = reference->Indices[i];
            const float weight = reference->Weights[i];
            // Without a map the reference's indices address the list directly, so an index outside
            // it is an error. With a map, an unmapped index or a target past the end is skipped
            // instead.
            if (!map || map->Count() == 0) {
                if (vertex < 0 || vertex >= list->Count())
                    throw sys::Exception(
                        sys::Format(hanimtexts::SInvalidVertexIndex, static_cast<int>(i), list->Count()));
                list->ItemsPtr(vertex)->Add(reference->Joint(), weight);
                continue;
            }
            const std::vector<uint32_t> *mapped =
                vertex >= 0 ? map->Values(static_cast<uint32_t>(vertex)) : nullptr;
            if (!mapped)
                continue;
            for (const uint32_t m : *mapped) {
                if (m >= static_cast<uint32_t>(list->Count()))
                    continue;
                TVertexJoints *entry = list->ItemsPtr(static_cast<int>(m));
                // Tested before adding, so a full entry raises rather than receiving one joint
                // more than its arrays hold.
                if (entry->JointsCount >= TVertexJoints::MaxJoints)
                    throw sys::Exception(hanimtexts::STooManyJoints);
                entry->Add(reference->Joint(), weight);
            }
        }
    }
    for (TVelmoraHAnimJoint *joint : FJoints) {
        if (!joint)
            throw sys::Exception(hanimtexts::SJointEmpty);
        joint->ApplyJointInfoToHumanoid(controller, list, mesh);
    }
}

// Works from the root down, because each joint's bind matrix is the starting point of its
// children. With translations only, a local bind of 2 below a parent bind of 3 gives a bind of 5
// and stores an inverse of -5.
void TVelmoraHAnimJoint::CalculateInverseBindTransformMatrix(TControllerDef *controller,
                                                             const TMatrix3D &parentBind) {
    if (!controller)
        return;
    const TJointDef *def = JointDef();
    const TJointRefDef *reference = def ? controller->GetJointRef(def) : nullptr;
    const TSkinDef *skin = controller->Skin();
    TMatrix3D bind;
    // Inside a humanoid the skin's own inverse bind matrix is taken only when the bind shape
    // matrix is the identity; otherwise the local bind matrices are used.
    if (reference && reference->IsInvBindMatrixAvailable() &&
        (!GetHumanoid() || (skin && skin->BindShapeMatrixIsIdentity()))) {
        SetInverseBindTransform(controller, reference->InvBindMatrix());
        // Inverted back, so that children without a matrix of their own continue from the pose the
        // skin states.
        bind = reference->InvBindMatrix().Inverse();
    } else {
        bind = GetLocalBindTransform(controller) * parentBind;
        SetInverseBindTransform(controller, bind.Inverse());
    }
    // Goes through the owned components, not FJoints, so a joint that is listed here but owned
    // elsewhere is not reached.
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto *joint = dynamic_cast<TVelmoraHAnimJoint *>(Components(i)))
            joint->CalculateInverseBindTransformMatrix(controller, bind);
}

void TVelmoraHAnimJoint::PrepareSkinAnimation() {
    for (TVelmoraHAnimJoint *joint : FJoints)
        joint->PrepareSkinAnimation();
}

// No controller is accepted quietly, while a controller whose Index has no slot raises.
void TVelmoraHAnimJoint::PrepareSkinAnimationStep(TControllerDef *controller) {
    const int slot = SlotOf(controller);
    if (!controller)
        return;
    if (slot < 0)
        throw sys::Exception(hanimtexts::SInvalidOffsetIndex);
    // Both inverses are the same for the whole tree below, so they are taken once.
    const TVelmoraHAnimHumanoid *humanoid = GetHumanoid();
    PrepareStep(slot, humanoid ? humanoid->InvertAbsoluteMatrix() : TMatrix3D::Identity,
                SkinMeshTransform(controller).Inverse());
}

// The slot must already be checked; it indexes the arrays directly.
void TVelmoraHAnimJoint::PrepareStep(int slot, const TMatrix3D &humanoidInverse,
                                     const TMatrix3D &meshInverse) {
    const size_t k = static_cast<size_t>(slot);
    // Read from left to right: from the bind pose into the joint, out again with the joint's
    // present position in the humanoid, then into the mesh's own space. With translations only, an
    // inverse bind of -5, a joint now at 7 and an untransformed mesh give an offset of 2.
    FCurrentOffsetMatrix[k] = FInverseBindTransform[k] * (AbsoluteMatrix() * humanoidInverse) * meshInverse;
    // The walk ends at a joint without a definition, and the offsets below it keep their earlier
    // values.
    if (!FDef)
        return;
    for (TVelmoraHAnimJoint *joint : FJoints)
        joint->PrepareStep(slot, humanoidInverse, meshInverse);
}

// Recursive: each child loads its own children before it is listed here. A null child definition
// therefore raises from within the parent's load.
void TVelmoraHAnimJoint::LoadFromDefinition(TCustomDef *def) {
    if (!def)
        throw sys::Exception(hanimtexts::SJointDefinitionMissing);
    auto *joint = dynamic_cast<TJointDef *>(def);
    if (!joint)
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    TVelmoraTransform::LoadFromDefinition(joint);
    // A qualified name set before loading is kept; the component name is derived from the
    // definition's id either way.
    if (FQualifiedName.empty())
        SetQualifiedName(joint->Id());
    SetName(GetQualifiedComponentName(joint->Id()));
    FSkinned = true;

    // Found through the parent chain, so the joint must have its parent before it is loaded.
    // Without a humanoid the tree is still built, but nothing is entered in a joint map.
    TVelmoraHAnimHumanoid *humanoid = GetHumanoid();
    for (const auto &childDef : joint->Joints()) {
        auto *child = new TVelmoraHAnimJoint(this);
        // Not stored, because loading the definition again builds the same children anew.
        child->SetStored(false);
        // Has to come before the child's own load, which looks for its humanoid through the
        // parent.
        child->SetParent(this);
        child->LoadFromDefinition(childDef.get());
        AddJoint(child);
        if (humanoid)
            humanoid->LinkJoint(childDef.get(), child);
    }
    // Each controller's slot starts with the same rest transformation. A controller whose Index is
    // above 15 makes the load raise here.
    if (const THumanoidDef *humanoidDef = joint->Humanoid())
        for (const TControllerDef *controller : humanoidDef->Controllers())
            SetLocalBindTransformMatrix(controller, joint->Transform());
    if (humanoid)
        for (TVelmoraHAnimJoint *root : humanoid->Skeletons())
            root->PrepareSkinAnimation();
}

void TVelmoraHAnimJoint::DebugOut(const std::string &indent) {
    if (const TJointDef *def = JointDef())
        if (const THumanoidDef *humanoid = def->Humanoid())
            for (size_t i = 0; i < humanoid->Controllers().size(); ++i)
                fmx::Log::d(indent + FQualifiedName + "\n\r" +
                            sys::Format(hanimtexts::SCurrent, Matrix3DToString(def->Transform())));
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto *joint = dynamic_cast<TVelmoraHAnimJoint *>(Components(i)))
            joint->DebugOut(indent + "    ");
}

// The parent's list and the humanoid's map are both found through Parent(), so they can only be
// joined once the base class has done its part. LinkJoint leaves an existing entry for the
// definition as it is.
void TVelmoraHAnimJoint::DoDuplicate(fmx::TComponent *source, TVelmoraDuplicator *duplicator) {
    TVelmoraTransform::DoDuplicate(source, duplicator);
    if (auto *parent = dynamic_cast<TVelmoraHAnimJoint *>(Parent()))
        parent->AddJoint(this);
    if (TVelmoraHAnimHumanoid *humanoid = GetHumanoid())
        humanoid->LinkJoint(JointDef(), this);
}

// Draws in world coordinates: the context's matrix becomes the identity because the positions are
// absolute already. The scope guard puts the old matrix back on the early return too.
void TVelmoraHAnimJoint::DoRenderJoint(fmx::TContext3D *context) {
    if (!context || !FShowJoint)
        return;
    const TMatrix3D saved = context->CurrentMatrix();
    const auto restore = sys::ScopeExit([&] { context->SetMatrix(saved); });
    context->SetMatrix(TMatrix3D::Identity);
    const TPoint3D position = AbsolutePosition();
    context->DrawCube(position, FJointRenderSize, 1.0f, FJointRenderColor);
    // Joints right below a root draw no line: the root's line would end where theirs begins.
    const TJointDef *def = JointDef();
    const TJointDef *parentDef = def ? def->Parent() : nullptr;
    if (!parentDef || !parentDef->Parent())
        return;
    const TVelmoraHAnimHumanoid *humanoid = GetHumanoid();
    // The parent is looked up by definition in the humanoid's map; when it is not there, only the
    // cube is drawn.
    if (const TVelmoraHAnimJoint *parent = humanoid ? humanoid->FindJoint(parentDef) : nullptr)
        context->DrawLine(position, parent->AbsolutePosition(), 1.0f, 0xFFFFFFFF);
}

void TVelmoraHAnimJoint::Render() {
    DoRenderJoint(DrawingContext());
    TVelmoraTransform::Render();
}

// Undoes what AddJoint set up. Only addresses are compared, since a component being destroyed may
// no longer cast to its joint class.
void TVelmoraHAnimJoint::Notification(fmx::TComponent *component, fmx::TOperation operation) {
    TVelmoraTransform::Notification(component, operation);
    if (operation == fmx::TOperation::opRemove)
        std::erase(FJoints, component);
}

void TVelmoraHAnimJoint::PublishProperties(fmx::TPropertyPublisher<TVelmoraHAnimJoint> &p) {
    using J = TVelmoraHAnimJoint;
    // Can only be read: loading a definition sets it, so there is nothing to store.
    p.Boolean("Skinned", &J::Skinned).SetStored(false);
    p.Boolean("ShowJoint", &J::GetShowJoint, &J::SetShowJoint);
    p.Color("JointRenderColor", &J::GetJointRenderColor, &J::SetJointRenderColor);
    p.Point3D("JointRenderSize", &J::GetJointRenderSize, &J::SetJointRenderSize);
}

// --- TVelmoraHAnimHumanoid ------------------------------------------------------------------------------

TVelmoraHAnimHumanoid::TVelmoraHAnimHumanoid(fmx::TComponent *owner)
    : TVelmoraTransform(owner), FHumanoidIndex(GHumanoidCount.fetch_add(1)) {
    SetFrustumCullingCheck(false);
}

// The notification request lets the map drop the joint when it is freed; without it FindJoint
// would return a dangling pointer.
void TVelmoraHAnimHumanoid::LinkJoint(TJointDef *def, TVelmoraHAnimJoint *joint) {
    if (!joint || FJointMap.ContainsKey(def))
        return;
    FJointMap.Add(def, joint);
    joint->FreeNotification(this);
}

// Answers null for an unknown definition, unlike the map's Items used for skinning, which raises.
TVelmoraHAnimJoint *TVelmoraHAnimHumanoid::FindJoint(const TJointDef *def) const {
    TVelmoraHAnimJoint *joint = nullptr;
    FJointMap.TryGetValue(const_cast<TJointDef *>(def), joint);
    return joint;
}

bool TVelmoraHAnimHumanoid::GetShowJoints() const {
    return std::any_of(FSkeletons.begin(), FSkeletons.end(),
                       [](const TVelmoraHAnimJoint *root) { return root->GetShowJoint(); });
}

void TVelmoraHAnimHumanoid::SetShowJoints(bool value) {
    for (TVelmoraHAnimJoint *root : FSkeletons)
        root->SetShowJoint(value);
}

fmx::TAlphaColor TVelmoraHAnimHumanoid::GetJointsRenderColor() const {
    return FSkeletons.empty() ? 0xFFFFFFFF : FSkeletons.front()->GetJointRenderColor();
}

void TVelmoraHAnimHumanoid::SetJointsRenderColor(fmx::TAlphaColor value) {
    for (TVelmoraHAnimJoint *root : FSkeletons)
        root->SetJointRenderColor(value);
}

// Roots have no joint above them, so their bind chain starts at the identity. All roots are
// calculated, including those that belong to other controllers, but only in this controller's
// slot.
void TVelmoraHAnimHumanoid::CalculateInverseBindTransformMatrix(TControllerDef *controller) {
    for (TVelmoraHAnimJoint *root : FSkeletons)
        root->CalculateInverseBindTransformMatrix(controller, TMatrix3D::Identity);
}

void TVelmoraHAnimHumanoid::AddMesh(TVelmoraMesh *mesh) {
    FMeshes.push_back(mesh);
    // The model may free a mesh before its humanoid; a freed mesh must leave the list.
    mesh->FreeNotification(this);
}

// The humanoid must already have its parent, since the meshes are looked up there. For each
// controller the roots come first, then the mesh's vertex joints, then the weights and last the
// inverse binds.
void TVelmoraHAnimHumanoid::LoadFromDefinition(TCustomDef *def) {
    if (!def)
        return;
    auto *humanoid = dynamic_cast<THumanoidDef *>(def);
    if (!humanoid)
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    TVelmoraTransform::LoadFromDefinition(humanoid);
    if (FQualifiedName.empty())
        SetQualifiedName(humanoid->Id());
    SetName(GetQualifiedComponentName(humanoid->Id()));
    // The controllers' meshes are found in the model the humanoid belongs to.
    auto *model = dynamic_cast<TVelmoraControl *>(Parent());
    if (!model)
        throw sys::EInvalidCast(sys::texts::SInvalidCast);

    for (TControllerDef *controller : humanoid->Controllers()) {
        // The roots of this controller alone, so that the weights are gathered only from the
        // skeletons its skin names.
        std::vector<TVelmoraHAnimJoint *> roots;
        if (const TSkinDef *skin = controller->Skin())
            for (const auto &skeleton : skin->Skeletons()) {
                TJointDef *jointDef = skeleton->Joint();
                // Controllers may share a skeleton. A root already built for the same definition
                // is used again, so two skins on one skeleton pose one joint tree through two
                // slots.
                auto found =
                    std::find_if(FSkeletons.begin(), FSkeletons.end(),
                                 [&](const TVelmoraHAnimJoint *root) { return root->Def() == jointDef; });
                if (found != FSkeletons.end()) {
                    roots.push_back(*found);
                    continue;
                }
                auto *root = new TVelmoraHAnimJoint(this);
                root->SetStored(false);
                root->SetParent(this);
                root->LoadFromDefinition(jointDef);
                // The root enters the map here; its descendants were entered while it loaded.
                LinkJoint(jointDef, root);
                FSkeletons.push_back(root);
                root->FreeNotification(this);
                roots.push_back(root);
            }

        TMeshDef *meshDef = controller->Mesh();
        const std::string meshId = meshDef ? meshDef->Id() : std::string();
        // The mesh controls have to exist in the model before the humanoid loads, otherwise this
        // raises.
        fmx::TComponent *found = model->FindControlByDeepSearch(meshId);
        if (!found)
            throw sys::Exception(sys::Format(hanimtexts::SMeshNotFound, meshId));
        auto *mesh = dynamic_cast<TVelmoraMesh *>(found);
        if (!mesh)
            throw sys::EInvalidCast(sys::texts::SInvalidCast);

        // A static mesh's control holds its vertices only once something poses them: a mesh with vertices
        // of its own is told apart from one drawn by its vertex groups on its definition's geometry.
        if (mesh->Meshes().empty() || mesh->AcquireVertices()) {
            AddMesh(mesh);
            // A mesh that already has vertex joints keeps them and the controller they were made
            // for; applying the weights again would count them twice.
            if (mesh->VertexJointsExist())
                continue;
            // Must come before the weights, because ApplyJointInfoToHumanoid does nothing without
            // a list.
            mesh->GenerateVertexJoints(controller, TMatrix3D::Identity);
            // No mesh is passed, so the index map comes from the mesh of each skin reference.
            for (TVelmoraHAnimJoint *root : roots)
                root->ApplyJointInfoToHumanoid(controller, mesh->VertexJoints(), nullptr);
            CalculateInverseBindTransformMatrix(controller);
            continue;
        }
        for (TVelmoraMesh *sub : mesh->Meshes()) {
            AddMesh(sub);
            if (sub->VertexJointsExist())
                continue;
            sub->GenerateVertexJoints(controller, TMatrix3D::Identity);
            // Each sub-mesh passes its own definition, because the same reference index can lead
            // to different entries in each sub-mesh's index map.
            for (TVelmoraHAnimJoint *root : roots)
                root->ApplyJointInfoToHumanoid(controller, sub->VertexJoints(),
                                               dynamic_cast<TMeshDef *>(sub->Def()));
        }
        // Once per controller is enough: the inverse binds depend on the joints and the skin, not
        // on the sub-meshes.
        CalculateInverseBindTransformMatrix(controller);
    }
}

void TVelmoraHAnimHumanoid::PrepareSkinAnimation() {
    for (TVelmoraHAnimJoint *root : FSkeletons)
        root->PrepareSkinAnimation();
}

void TVelmoraHAnimHumanoid::PrepareSkinAnimationStep(TControllerDef *controller) {
    for (TVelmoraHAnimJoint *root : FSkeletons)
        root->PrepareSkinAnimationStep(controller);
}

// Without an installed query the answer is false and the state keeps its defaults.
bool TVelmoraHAnimHumanoid::GetCurrentSkinAnimation(TSkinAnimationState &state) {
    const TSkinAnimationQuery &query = SkinAnimationQuery();
    return query && query(Parent(), state);
}

// With a current animation, posing is skipped when its baked frames are ready, or when it is
// stopped and cannot be cached. A cacheable one that is not ready is posed even while stopped.
// Without a current animation the joints are posed as they stand.
void TVelmoraHAnimHumanoid::AnimateSkin(TMeshVertexBuffers *buffers) {
    TSkinAnimationState state;
    const bool current = GetCurrentSkinAnimation(state);
    if (current) {
        const bool cacheable = state.Def && state.Def->IsCacheable();
        // Baked frames are drawn instead; a stopped animation poses nothing new.
        if (cacheable && state.Def->BufferingState() == TAnimationBufferingState::Ready)
            return;
        if (!cacheable && !state.Running)
            return;
    }
    const THumanoidDef *def = HumanoidDef();
    if (!def)
        return;
    // All controllers come before any mesh, since each mesh reads the slot of the controller its
    // own vertex joints belong to.
    for (TControllerDef *controller : def->Controllers())
        PrepareSkinAnimationStep(controller);
    // Without a current animation the extra transformation is the identity, which changes nothing.
    const bool transform = current && state.UseTransform && state.TransformMatrix != TMatrix3D::Identity;
    for (TVelmoraMesh *mesh : FMeshes)
        SkinMesh(*mesh, buffers, transform ? &state.TransformMatrix : nullptr);
}

// Each entry of the vertex joints list stands for the vertex with the same number in the target
// buffer.
void TVelmoraHAnimHumanoid::SkinMesh(TVelmoraMesh &mesh, TMeshVertexBuffers *buffers,
                                     const TMatrix3D *transform) {
    TVertexJointsList *list = mesh.VertexJoints();
    if (!list)
        return;
    auto *def = dynamic_cast<TMeshDef *>(mesh.Def());
    fmx::TVertexBuffer *baked = buffers && def ? buffers->Find(def) : nullptr;
    // Only needed when writing to the control itself, which may not hold vertices of its own yet.
    if (!baked)
        mesh.AcquireVertices();
    fmx::TVertexBuffer &target = baked ? *baked : mesh.GetMeshData()->VertexBuffer();
    if (target.Length() == 0 || !target.Has(fmx::TVertexFormat::Vertex))
        return;
    // Positions go where the buffer's own layout keeps them: packed in a bake's position-only buffer, at
    // the vertex stride in any other. A position-only animation whose frames are not ready yet skins into
    // the mesh's interleaved vertices, which packed positions would overwrite.
    uint8_t *const base = target.Buffer() + target.Offset(fmx::TVertexFormat::Vertex);
    // The distance between two positions in bytes. With a vertex size of 32, vertex 10 is written
    // 320 bytes after the first position.
    const auto stride = static_cast<size_t>(target.VertexSize());
    const int length = target.Length();
    // Built once per mesh, after AnimateSkin has refreshed the offsets.
    const TJointOffsets offsets(FJointMap, list->Controller());
    const int count = list->Count();
    // Culling, picking and the model's bounds follow the skinned positions, not the rest pose. The box is
    // computed on its next query, so a pass cut short by a bad entry is covered too.
    if (!baked)
        mesh.VertexPositionsChanged();
    for (int i = 0; i < count; ++i) {
        // The list may be longer than the buffer, and writing on would run past its memory.
        if (i >= length)
            throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
        TPoint3D position = BlendVertex(*list->ItemsPtr(i), offsets);
        // Applied after the blend, so it moves the whole skinned point, including the share that
        // kept its rest position.
        if (transform)
            position = position * *transform;
        // Only the position's bytes are replaced; other data of the vertex stays as it was.
        std::memcpy(base + static_cast<size_t>(i) * stride, &position, sizeof(position));
    }
}

// The same blend as in SkinMesh, but with a map lookup per joint and without the animation's extra
// transformation. It reads the offsets as last prepared and does not refresh them.
TPoint3D TVelmoraHAnimHumanoid::UpdateVertex(const TVertexJoints &entry,
                                             const TControllerDef *controller) const {
    return BlendVertex(entry, [&](const TJointDef *joint) -> const TMatrix3D & {
        return FJointMap.Items(const_cast<TJointDef *>(joint))->GetCurrentOffsetMatrix(controller);
    });
}

void TVelmoraHAnimHumanoid::DebugOut() {
    fmx::Log::d(hanimtexts::SHumanoid, FQualifiedName);
    for (TVelmoraHAnimJoint *root : FSkeletons)
        root->DebugOut("    ");
}

void TVelmoraHAnimHumanoid::Render() {
    TVelmoraTransform::Render();
    // No buffers are passed, so the positions go into the mesh controls' own vertices.
    AnimateSkin(nullptr);
}

void TVelmoraHAnimHumanoid::Notification(fmx::TComponent *component, fmx::TOperation operation) {
    TVelmoraTransform::Notification(component, operation);
    if (operation != fmx::TOperation::opRemove)
        return;
    // Removes every occurrence, as a mesh is listed once per controller that binds it.
    std::erase(FMeshes, component);
    std::erase(FSkeletons, component);
    // The keys are collected first, because removing from the map while walking it would disturb
    // the walk.
    std::vector<TJointDef *> gone;
    for (const auto &[def, joint] : FJointMap)
        if (joint == component)
            gone.push_back(def);
    for (TJointDef *def : gone)
        FJointMap.Remove(def);
}

void TVelmoraHAnimHumanoid::PublishProperties(fmx::TPropertyPublisher<TVelmoraHAnimHumanoid> &p) {
    using H = TVelmoraHAnimHumanoid;
    // Both values are read from the roots and have no field here, so they are not stored.
    p.Boolean("ShowJoints", &H::GetShowJoints, &H::SetShowJoints).SetStored(false);
    p.Color("JointsRenderColor", &H::GetJointsRenderColor, &H::SetJointsRenderColor).SetStored(false);
}

// --- Module ---------------------------------------------------------------------------------------------

void InitializeHAnimModule() {
    // Must run before a stored model names one of these classes, since creation by name depends on
    // this entry.
    fmx::RegisterClasses({&TVelmoraHAnimJoint::StaticClass(), &TVelmoraHAnimHumanoid::StaticClass(),
                          &TVelmoraHAnimSegment::StaticClass()});
}

void FinalizeHAnimModule() {
    fmx::UnRegisterClasses({&TVelmoraHAnimSegment::StaticClass(), &TVelmoraHAnimHumanoid::StaticClass(),
                            &TVelmoraHAnimJoint::StaticClass()});
}

} // namespace velmora
