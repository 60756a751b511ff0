// Joint trees under humanoids: creation numbers, children kept in the order they were added, searches,
// global transformations and the JSON of a whole skeleton.
#include "lib/definitions/Velmora.DefTypes.Skin.h"

#include "lib/utils/Velmora.DefTypes.Utils.h"

#include <algorithm>

namespace velmora {

// --- TJointDef ------------------------------------------------------------------------------------------

TJointDef::TJointDef(THumanoidDef *humanoid) {
    DoSetOwner(humanoid);
    // The number is drawn when the joint is built, not when it is added, so a joint that AddJoint
    // later refuses has already used one up. SetHumanoid changes the owner without drawing a new
    // number.
    if (humanoid)
        FHumanoidIndex = humanoid->CountJoint();
}

TJointDef::~TJointDef() {
    FParent = nullptr;
    // The index holds bare pointers into FJoints, so it is emptied before the joints themselves
    // are destroyed.
    FJointIndex.clear();
    FJoints.clear();
}

THumanoidDef *TJointDef::Humanoid() const noexcept {
    // Null when there is no owner or the owner is not a humanoid, so callers such as Model() test
    // the result.
    return dynamic_cast<THumanoidDef *>(FOwner);
}

void TJointDef::SetHumanoid(THumanoidDef *value) {
    DoSetOwner(value);
}

TModelDef *TJointDef::Model() const noexcept {
    const THumanoidDef *humanoid = Humanoid();
    return humanoid ? humanoid->Model() : nullptr;
}

// Takes ownership and returns the stored child, or null if it was refused. The id must be final by
// now, since the index is keyed by it, and the parent link is left to the caller. Just the direct
// children are compared, so the same id may occur in another branch.
TJointDef *TJointDef::AddJoint(std::unique_ptr<TJointDef> joint) {
    if (!joint)
        return nullptr;
    FHasJoints = true;
    if (FJointIndex.count(joint->Id()) != 0)
        return nullptr; // the refused child goes with `joint`
    TJointDef *added = joint.get();
    FJointIndex.emplace(added->Id(), added);
    FJoints.push_back(std::move(joint));
    return added;
}

// Depth first: a child, then its whole branch, then the next sibling; the first match wins. The
// joint itself is not tested, which is why the humanoid's search checks the root separately.
TJointDef *TJointDef::FindJointById(std::string_view id) const noexcept {
    for (const auto &child : FJoints) {
        if (child->Id() == id)
            return child.get();
        if (TJointDef *found = child->FindJointById(id))
            return found;
    }
    return nullptr;
}

// Counts descendants without the joint itself: two children, one of them with a child of its own,
// give (1 + 0) + (1 + 1) = 3.
int TJointDef::JointsCount() const noexcept {
    int count = 0;
    for (const auto &child : FJoints)
        count += 1 + child->JointsCount();
    return count;
}

// Climbs the parent links up to the root, whose own transform ends the recursion; the humanoid's
// transform is not included. Nothing is cached, so a change to an ancestor shows in the next call.
fmx::TMatrix3D TJointDef::EvaluateGlobalTransformation() const {
    if (!FParent)
        return FTransform;
    return FParent->EvaluateGlobalTransformation() * FTransform;
}

int64_t TJointDef::GetSize() const {
    int64_t size = TTransformDef::GetSize();
    // Counts 8 bytes per direct child for its pointer, so three children add 24; the children's
    // own sizes are not included.
    if (FHasJoints)
        size += static_cast<int64_t>(sizeof(FJointIndex)) + 8 * static_cast<int64_t>(FJoints.size());
    return size;
}

std::unique_ptr<sys::TJSONObject> TJointDef::ToJSON() const {
    auto json = TTransformDef::ToJSON();
    json->AddPair("Parent", JsonIdOrNull(FParent));
    // A joint that never had children omits "Joints", which JointFromJSON reads as a leaf.
    if (FHasJoints) {
        auto joints = std::make_unique<sys::TJSONArray>();
        for (const auto &child : FJoints)
            joints->Add(child->ToJSON());
        json->AddPair("Joints", std::move(joints));
    }
    return json;
}

void TJointDef::JointFromJSON(TModelDef *model, const sys::TJSONObject &value) {
    TTransformDef::FromJSON(model, value);
    const sys::TJSONValue *joints = value.Values("Joints");
    if (!joints)
        return;
    for (const auto &element : joints->As<sys::TJSONArray>().Elements()) {
        const auto &object = element->As<sys::TJSONObject>();
        // Building the child before reading its branch numbers the tree depth first, each parent
        // ahead of its children. Passing Humanoid() on gives every level the same owner.
        auto child = std::make_unique<TJointDef>(Humanoid());
        child->SetParent(this);
        child->JointFromJSON(model, object);
        // Comes after the read because AddJoint needs the child's id. A child whose id a sibling
        // already has is dropped here together with its branch.
        AddJoint(std::move(child));
    }
}

// --- THumanoidDef ---------------------------------------------------------------------------------------

THumanoidDef::THumanoidDef(TModelDef *model) {
    DoSetOwner(model);
    FId = "default";
}

THumanoidDef::~THumanoidDef() {
    FRoot.reset();
    // Controllers are referenced, not owned: clearing the list destroys none of them.
    FControllers.clear();
}

TModelDef *THumanoidDef::Model() const noexcept {
    return dynamic_cast<TModelDef *>(FOwner);
}

void THumanoidDef::SetModel(TModelDef *value) {
    DoSetOwner(value);
}

void THumanoidDef::SetRoot(std::unique_ptr<TJointDef> root) {
    // The previous tree is destroyed, so joint pointers obtained from it become invalid. The new
    // root's owner and parent are left as the caller set them.
    FRoot = std::move(root);
}

TJointDef *THumanoidDef::FindJointById(std::string_view id) const noexcept {
    if (!FRoot)
        return nullptr;
    if (FRoot->Id() == id)
        return FRoot.get();
    return FRoot->FindJointById(id);
}

// Keeps the order of first addition and ignores repeats. The pointer must not be null, as the
// search by mesh and ToJSON use each entry unchecked.
void THumanoidDef::AddController(TControllerDef *controller) {
    if (std::find(FControllers.begin(), FControllers.end(), controller) == FControllers.end())
        FControllers.push_back(controller);
}

TControllerDef *THumanoidDef::FindControllerByMesh(const TMeshDef *mesh) const noexcept {
    for (TControllerDef *controller : FControllers)
        if (controller->Mesh() == mesh)
            return controller;
    return nullptr;
}

std::unique_ptr<sys::TJSONObject> THumanoidDef::ToJSON() const {
    auto json = TTransformDef::ToJSON();
    if (FRoot)
        json->AddPair("Root", FRoot->ToJSON());
    else
        json->AddPair("Root", std::make_unique<sys::TJSONNull>());
    auto controllers = std::make_unique<sys::TJSONArray>();
    // Written as ids alone; LateResolveFromJSON turns them back into pointers.
    for (const TControllerDef *controller : FControllers)
        controllers->Add(controller->Id());
    json->AddPair("Controllers", std::move(controllers));
    return json;
}

void THumanoidDef::FromJSON(TModelDef *model, const sys::TJSONObject &value) {
    TTransformDef::FromJSON(model, value);
    // Without a "Root" object, a null included, the present tree stays as it is.
    if (!JsonPropertyTypeAvailable<sys::TJSONObject>(value, "Root"))
        return;
    FRoot = std::make_unique<TJointDef>(this);
    FRoot->JointFromJSON(model, value.Values("Root")->As<sys::TJSONObject>());
}

// Runs as a second pass, once the model holds its controllers, because their ids cannot be looked
// up earlier. The result is that of the base class; entries that are not strings are skipped, and
// a repeated pass adds no duplicates.
bool THumanoidDef::LateResolveFromJSON(TModelDef *model, const sys::TJSONObject &value) {
    const bool result = TTransformDef::LateResolveFromJSON(model, value);
    if (!JsonPropertyTypeAvailable<sys::TJSONArray>(value, "Controllers") || !model)
        return result;
    for (const auto &item : value.Values("Controllers")->As<sys::TJSONArray>().Elements())
        if (item->Is<sys::TJSONString>())
            AddController(model->FindControllerById(item->Value(), true));
    return result;
}

} // namespace velmora
