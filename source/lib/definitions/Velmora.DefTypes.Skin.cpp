// Skin controllers, skins and their joint references: linking, lookups, bind poses, the per-vertex joint
// tables and the JSON of all three.
#include "lib/definitions/Velmora.DefTypes.Skin.h"

#include "lib/utils/Velmora.DefTypes.Utils.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Collections.h"
#include "platform/sys/Format.h"

#include <algorithm>
#include <cmath>

namespace velmora {

// --- TJointRefDef ---------------------------------------------------------------------------------------

TJointRefDef::TJointRefDef(TJointDef *joint, TControllerDef *controller, bool standalone)
    : FIsStandalone(standalone), FJoint(joint), FController(controller) {
    // The id is copied here once. TSkinDef::GetJointIndex compares this copy, while
    // TSkinDef::GetJointRef asks the joint for its current id, so the two lookups part ways if
    // either id changes later.
    if (joint)
        FId = joint->Id();
}

TMeshDef *TJointRefDef::GetMesh() const noexcept {
    // Asked of the controller at each call, so a mesh exchanged through TControllerDef::SetMesh or
    // TSkinDef::SetMesh shows up here at once.
    return FController ? FController->Mesh() : nullptr;
}

// Matrix and flag are set together; a caller that finds the flag false must not rely on the
// matrix.
void TJointRefDef::SetInvBindMatrix(const fmx::TMatrix3D &value) noexcept {
    FInvBindMatrix = value;
    FInvBindMatAvail = true;
}

void TJointRefDef::ApplyBindPose(TSkinDef *skin) {
    if (!skin) {
        FInvBindMatrix = fmx::TMatrix3D::Identity;
        FInvBindMatAvail = false;
        return;
    }
    // The place comes from the id search, not from LinkIndex. If two references at places 1 and 3
    // bear the same id, both take the pose at place 1.
    const int index = skin->GetJointIndex(FId);
    if (index < 0) {
        fmx::Log::d(deftexts::SBindPoseJointNotFound, FId);
        return;
    }
    // Bind poses are read and written apart from the linked list, so a file may hold fewer.
    if (index >= static_cast<int>(skin->BindPoses.size())) {
        fmx::Log::d(deftexts::SBindPoseMissing, FId);
        return;
    }
    // The pose is copied as it stands, with no inversion on the way.
    SetInvBindMatrix(skin->BindPoses[static_cast<size_t>(index)]);
}

// Skeleton roots are references of their own, so the test compares the joints behind them;
// comparing the references themselves would not match a linked one.
bool TJointRefDef::IsSkeletonRoot(const TSkinDef *skin) const {
    if (!skin)
        throw sys::Exception(deftexts::SHumanoidExpected);
    for (const auto &skeleton : skin->Skeletons())
        if (skeleton->Joint() == FJoint)
            return true;
    return false;
}

fmx::TMatrix3D TJointRefDef::EvaluateGlobalTransformation() const {
    return FJoint ? FJoint->EvaluateGlobalTransformation() : fmx::TMatrix3D::Identity;
}

// The clamp to 0 matters: a negative length cast to size_t would ask for an enormous array.
void TJointRefDef::ClearWeightsAndIndices(int length) {
    Weights.assign(static_cast<size_t>(std::max(length, 0)), 0.0f);
    Indices.assign(static_cast<size_t>(std::max(length, 0)), 0);
    LowerLimit.clear();
    UpperLimit.clear();
}

// A grown tail holds index 0 with weight 0, which ApplyVertexJointsRelation reads as a real entry
// for position 0. Fill the new entries before the relation is applied.
void TJointRefDef::AdjustLengthOfWeightsAndIndices(int length) {
    Weights.resize(static_cast<size_t>(std::max(length, 0)), 0.0f);
    Indices.resize(static_cast<size_t>(std::max(length, 0)), 0);
}

// Four bytes per element, as floats and int32_t both take: 100 weights and 100 indices without
// limits add 800. Spare vector capacity is not counted.
int64_t TJointRefDef::GetSize() const {
    return TCustomDef::GetSize() +
           4 * static_cast<int64_t>(Weights.size() + Indices.size() + LowerLimit.size() + UpperLimit.size());
}

// Joint and controller go out as ids only. FromJSON below does not read them back;
// TSkinDef::ReadSkinMembers resolves "Joint" and passes both pointers to the constructor.
std::unique_ptr<sys::TJSONObject> TJointRefDef::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    json->AddPair("Joint", JsonIdOrNull(FJoint));
    json->AddPair("Controller", JsonIdOrNull(FController));
    json->AddPair("Weights", FloatArrayToString(Weights));
    json->AddPair("Indices", IntegerArrayToString(Indices));
    json->AddPair("LowerLimit", FloatArrayToString(LowerLimit));
    json->AddPair("UpperLimit", FloatArrayToString(UpperLimit));
    json->AddPair("InvBindMatrix", Matrix3DToString(FInvBindMatrix));
    json->AddPair("InvBindMatAvail", std::make_unique<sys::TJSONBool>(FInvBindMatAvail));
    return json;
}

// An array missing from the JSON keeps its present content, so reading into a used reference
// merges rather than resets.
void TJointRefDef::FromJSON(TModelDef *model, const sys::TJSONObject &value) {
    TCustomDef::FromJSON(model, value);
    if (JsonPropertyAvailable(value, "Weights"))
        Weights = StringToFloatArray(ReadOptionalJsonString(value, "Weights", std::string()));
    if (JsonPropertyAvailable(value, "Indices"))
        Indices = StringToIntegerArray(ReadOptionalJsonString(value, "Indices", std::string()));
    if (JsonPropertyAvailable(value, "LowerLimit"))
        LowerLimit = StringToFloatArray(ReadOptionalJsonString(value, "LowerLimit", std::string()));
    if (JsonPropertyAvailable(value, "UpperLimit"))
        UpperLimit = StringToFloatArray(ReadOptionalJsonString(value, "UpperLimit", std::string()));
    FInvBindMatrix = ReadOptionalJsonMatrix3D(value, "InvBindMatrix", FInvBindMatrix);
    // Unlike the members above, the flag does not keep its old value: when it is missing or no
    // boolean it becomes false, even if a matrix was just read.
    const sys::TJSONValue *available = value.Values("InvBindMatAvail");
    FInvBindMatAvail = available && available->Is<sys::TJSONBool>() &&
                       static_cast<const sys::TJSONBool *>(available)->AsBoolean();
}

// --- TVertexJoints and TVertexJointsList ----------------------------------------------------------------

bool TVertexJoints::JointExists(const TJointDef *joint) const noexcept {
    // All 16 slots are searched, not just the first JointsCount. Free slots hold null, so a null
    // joint counts as present while a slot is free, and Add then ignores it.
    for (const TJointDef *slot : JointsArray)
        if (slot == joint)
            return true;
    return false;
}

void TVertexJoints::Add(TJointDef *joint, float weight) {
    // This test comes before the limit, so a full vertex still takes a repeated joint without
    // raising. The first weight wins: adding a joint with 0.3 and again with 0.5 leaves 0.3.
    if (JointExists(joint))
        return;
    if (JointsCount >= MaxJoints)
        throw sys::Exception(deftexts::STooManyJoints);
    JointsArray[JointsCount] = joint;
    WeightsArray[JointsCount] = weight;
    ++JointsCount;
}

TVertexJointsList::TVertexJointsList(TControllerDef *controller, int count)
    : FController(controller), FItems(static_cast<size_t>(std::max(count, 0))) {}

void TVertexJointsList::CheckIndex(int index) const {
    if (index < 0 || index >= Count())
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
}

// The pointer leads into the list's own storage and is good until Clear or the end of the list;
// SetItem overwrites the entry in place. Use this, not Items, to change an entry, since Items
// returns a copy.
TVertexJoints *TVertexJointsList::ItemsPtr(int index) {
    CheckIndex(index);
    return &FItems[static_cast<size_t>(index)];
}

TVertexJoints TVertexJointsList::Items(int index) const {
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)];
}

void TVertexJointsList::SetItem(int index, const TVertexJoints &value) {
    CheckIndex(index);
    FItems[static_cast<size_t>(index)] = value;
}

// --- TSkinDef -------------------------------------------------------------------------------------------

TSkinDef::TSkinDef(TControllerDef *controller) {
    // The owner doubles as the link to the controller: Controller() casts it back, so there is no
    // second pointer to keep in step.
    DoSetOwner(controller);
}

TSkinDef::~TSkinDef() {
    // The references hold plain pointers to joints and controller, so clearing them frees neither.
    // The owner is let go last.
    FSkeletons.clear();
    FLinkedJoints.clear();
    DoSetOwner(nullptr);
}

// Null both without an owner and with an owner of another kind.
TControllerDef *TSkinDef::Controller() const noexcept {
    return dynamic_cast<TControllerDef *>(FOwner);
}

void TSkinDef::SetController(TControllerDef *value) {
    DoSetOwner(value);
}

TMeshDef *TSkinDef::Mesh() const noexcept {
    const TControllerDef *controller = Controller();
    return controller ? controller->Mesh() : nullptr;
}

void TSkinDef::SetMesh(TMeshDef *value) noexcept {
    // Without a controller there is nowhere to keep the mesh, and the call does nothing.
    if (TControllerDef *controller = Controller())
        controller->SetMesh(value);
}

TJointRefDef *TSkinDef::LinkJoint(std::unique_ptr<TJointRefDef> reference) {
    if (!reference)
        return nullptr;
    // The size before the append is the new place: the first reference gets 0, the second 1.
    // BindPoses runs parallel to these places, so reordering the list would mismatch the poses.
    reference->SetLinkIndex(static_cast<int32_t>(FLinkedJoints.size()));
    FLinkedJoints.push_back(std::move(reference));
    // The parameter has been moved from by now, so the pointer must come from the list.
    return FLinkedJoints.back().get();
}

TJointRefDef *TSkinDef::LinkJoint(
    TJointDef *joint, const std::function<std::unique_ptr<TJointRefDef>(TJointDef *, TControllerDef *)> &make) {
    // Compared by joint object, not by id; a null joint finds an existing reference that has no
    // joint.
    if (TJointRefDef *existing = GetJointRef(joint))
        return existing;
    // A null result from `make` passes through: nothing is linked and null is returned. The
    // controller is handed over as it is now; a later SetController does not reach references
    // already made.
    if (make)
        return LinkJoint(make(joint, Controller()));
    return LinkJoint(std::make_unique<TJointRefDef>(joint, Controller(), false));
}

// These references stay out of the linked list: they keep LinkIndex -1, and GetJointRef,
// GetJointIndex and ApplyBindPoses do not see them. The same joint can be added twice.
TJointRefDef *TSkinDef::AddSkeleton(TJointDef *joint) {
    FSkeletons.push_back(std::make_unique<TJointRefDef>(joint, Controller(), true));
    return FSkeletons.back().get();
}

TJointRefDef *TSkinDef::GetJointRef(std::string_view jointId) const noexcept {
    // References without a joint are passed over here, whereas the search by joint object can
    // match them with null.
    for (const auto &reference : FLinkedJoints)
        if (reference->Joint() && reference->Joint()->Id() == jointId)
            return reference.get();
    return nullptr;
}

TJointRefDef *TSkinDef::GetJointRef(const TJointDef *joint) const noexcept {
    for (const auto &reference : FLinkedJoints)
        if (reference->Joint() == joint)
            return reference.get();
    return nullptr;
}

int TSkinDef::GetJointIndex(std::string_view id) const noexcept {
    for (size_t i = 0; i < FLinkedJoints.size(); ++i)
        if (FLinkedJoints[i]->Id() == id)
            return static_cast<int>(i);
    return -1;
}

int TSkinDef::GetJointIndex(const TJointDef *joint) const noexcept {
    for (size_t i = 0; i < FLinkedJoints.size(); ++i)
        if (FLinkedJoints[i]->Joint() == joint)
            return static_cast<int>(i);
    return -1;
}

std::string TSkinDef::LinkedJointsToString() const {
    std::string result;
    for (size_t i = 0; i < FLinkedJoints.size(); ++i)
        result += (i ? ", " : "") + FLinkedJoints[i]->Id();
    return result;
}

void TSkinDef::AdjustBindPosesArrayLength(int index) {
    // With 3 poses, index 4 grows the array to 5, leaving places 3 and 4 as zero matrices; index 2
    // or a negative index changes nothing.
    if (index >= 0 && static_cast<size_t>(index) + 1 > BindPoses.size())
        SetBindPosesArrayLength(index + 1);
}

void TSkinDef::SetBindPosesArrayLength(int count) {
    // A zero matrix has no inverse, so new places must be filled before
    // GetSkeletonJointTransformations inverts them. A smaller count cuts poses off the end.
    fmx::TMatrix3D zero;
    zero.m11 = zero.m22 = zero.m33 = zero.m44 = 0.0f;
    BindPoses.resize(static_cast<size_t>(std::max(count, 0)), zero);
}

bool TSkinDef::BindShapeMatrixIsIdentity() const noexcept {
    // Walks the matrix as 16 floats in a row, which relies on m11 being first and the entries
    // lying without gaps.
    const float *m = &BindShapeMatrix.m11;
    const float *identity = &fmx::TMatrix3D::Identity.m11;
    for (int i = 0; i < 16; ++i)
        if (std::fabs(static_cast<double>(m[i]) - identity[i]) > 1e-40)
            return false;
    return true;
}

void TSkinDef::GetSkeletonJointTransformations(std::vector<fmx::TMatrix3D> &result,
                                               const fmx::TMatrix3D &transform) const {
    result.resize(FLinkedJoints.size());
    for (size_t i = 0; i < FLinkedJoints.size(); ++i) {
        const TJointDef *joint = FLinkedJoints[i]->Joint();
        // The joint's own Transform is used, not EvaluateGlobalTransformation, so parent joints do
        // not enter the product.
        const fmx::TMatrix3D own = joint ? joint->Transform() : fmx::TMatrix3D::Identity;
        // Poses are matched to joints by place. With 5 linked joints and 3 poses, places 3 and 4
        // use the identity.
        const fmx::TMatrix3D inverseBind =
            i < BindPoses.size() ? BindPoses[i].Inverse() : fmx::TMatrix3D::Identity;
        result[i] = transform * (own * inverseBind);
    }
}

void TSkinDef::CalculateInverseBindTransformMatrix(const fmx::TMatrix3D & /*bindShapeMatrix*/) {
    throw sys::Exception(deftexts::SInverseBindNotWorking);
}

void TSkinDef::ApplyBindPoses() {
    // Needs BindPoses filled and the joints linked first. Reading the skin from JSON fills both
    // but does not call this, so the references keep their own matrices until someone does.
    for (const auto &reference : FLinkedJoints)
        reference->ApplyBindPose(this);
}

std::unique_ptr<TVertexJointsList> TSkinDef::GenerateVertexJoints(const fmx::TMatrix3D & /*bindShapeMatrix*/,
                                                                  TMeshDef *mesh) const {
    if (!mesh)
        mesh = Mesh();
    if (!mesh)
        throw sys::Exception(deftexts::SMissingMesh);
    // Positions are taken as stored; the bind-shape matrix argument is not applied. The index
    // source is only required to exist, its content is not read.
    const fmx::TVertexBuffer *vertices = mesh->GetVertexSource();
    if (!vertices || !mesh->GetIndexSource())
        return nullptr;
    auto list = std::make_unique<TVertexJointsList>(Controller(), vertices->Length());
    // Without positions in the vertex format the table still has one entry per vertex, each with
    // its default Position.
    const bool positions = vertices->Has(fmx::TVertexFormat::Vertex);
    for (int i = 0; i < vertices->Length(); ++i)
        if (positions)
            list->ItemsPtr(i)->Position = vertices->Vertices(i);
    return list;
}

void TSkinDef::ApplyVertexJointsRelation(TVertexJointsList *list) const {
    if (!Controller() || !list)
        return;
    // Indices name mesh positions, and the map spreads one position over the vertices that share
    // it. If position 5 maps to vertices 7 and 12, an entry with index 5 and weight 0.4 gives the
    // joint 0.4 on both. Without a map the index is the vertex itself. On either path Add raises
    // for a 17th joint on one vertex.
    for (const auto &reference : FLinkedJoints) {
        const TMeshDef *mesh = reference->GetMesh();
        if (!mesh) {
            fmx::Log::d(deftexts::SRelationMeshNotSet, reference->Joint() ? reference->Joint()->Id() : std::string());
            // Ends the whole run, not just this joint: later references are not applied, and what
            // earlier ones added stays in the list.
            return;
        }
        const TVertexIndexMap *map = mesh->VertexIndexMap();
        // Only complete pairs count: with 10 indices and 8 weights the last 2 indices are ignored.
        const size_t entries = std::min(reference->Indices.size(), reference->Weights.size());
        for (size_t k = 0; k < entries; ++k) {
            const int32_t position = reference->Indices[k];
            const float weight = reference->Weights[k];
            if (!map || map->Count() == 0) {
                // This path is strict where the mapped one skips. The exception leaves the pairs
                // already added in the list, so a caller that catches it holds a partly filled
                // table.
                if (position < 0 || position >= list->Count())
                    throw sys::Exception(
                        sys::Format(deftexts::SRelationInvalidIndex, static_cast<int>(k), list->Count()));
                list->ItemsPtr(position)->Add(reference->Joint(), weight);
                continue;
            }
            // Must come before the cast below, which would turn -1 into 4294967295.
            if (position < 0)
                continue;
            // A position the map does not know is skipped, and so is a vertex beyond the list, as
            // can happen when the list was made for a smaller mesh.
            if (const std::vector<uint32_t> *vertices = map->Values(static_cast<uint32_t>(position)))
                for (const uint32_t vertex : *vertices)
                    if (vertex < static_cast<uint32_t>(list->Count()))
                        list->ItemsPtr(static_cast<int>(vertex))->Add(reference->Joint(), weight);
        }
    }
}

int64_t TSkinDef::GetSize() const {
    // 8 bytes per list entry and 64 per pose (16 floats of 4 bytes): 2 joints with 2 poses add 16
    // + 128 = 144. The linked references' own weights and indices are not included.
    return TTransformDef::GetSize() + static_cast<int64_t>(sizeof(FLinkedJoints)) +
           8 * static_cast<int64_t>(FLinkedJoints.size()) + 64 * static_cast<int64_t>(BindPoses.size());
}

std::unique_ptr<sys::TJSONObject> TSkinDef::ToJSON() const {
    auto json = TTransformDef::ToJSON();
    json->AddPair("Controller", JsonIdOrNull(Controller()));
    auto linked = std::make_unique<sys::TJSONArray>();
    // Linked joints are written whole and in list order, because the poses below match them by
    // place. Skeleton roots need only their ids, which the reader looks up in the model again.
    for (const auto &reference : FLinkedJoints)
        linked->Add(reference->ToJSON());
    json->AddPair("LinkedJoints", std::move(linked));
    auto skeletons = std::make_unique<sys::TJSONArray>();
    for (const auto &reference : FSkeletons)
        skeletons->Add(reference->Id());
    json->AddPair("Skeletons", std::move(skeletons));
    json->AddPair("BindShapeMatrix", Matrix3DToString(BindShapeMatrix));
    auto poses = std::make_unique<sys::TJSONArray>();
    for (const fmx::TMatrix3D &pose : BindPoses)
        poses->Add(Matrix3DToString(pose));
    json->AddPair("BindPoses", std::move(poses));
    return json;
}

void TSkinDef::FromJSON(TModelDef *model, const sys::TJSONObject &value) {
    // Outside the try, so a failure in the inherited members passes on as it was raised, without
    // the skin's id added.
    TTransformDef::FromJSON(model, value);
    try {
        ReadSkinMembers(model, value);
    } catch (const std::exception &e) {
        throw sys::Exception(sys::Format(deftexts::SLoadSkin, FId, std::string(e.what())));
    }
}

void TSkinDef::ReadSkinMembers(TModelDef *model, const sys::TJSONObject &value) {
    // Elements are appended to what the skin already holds, so this expects a fresh skin, as
    // TControllerDef::FromJSON supplies. A failure part way leaves the joints linked so far.
    if (const sys::TJSONValue *linked = value.Values("LinkedJoints"))
        for (const auto &item : linked->As<sys::TJSONArray>().Elements()) {
            if (!item->Is<sys::TJSONObject>())
                throw sys::Exception(deftexts::SInvalidJsonValue);
            const auto &object = item->As<sys::TJSONObject>();
            // Checked per element: an empty array loads without a model.
            if (!model)
                throw sys::Exception(deftexts::SSkinModelNotAssigned);
            const sys::TJSONValue *jointId = object.Values("Joint");
            if (!jointId || !jointId->Is<sys::TJSONString>())
                throw sys::Exception(deftexts::SInvalidJointValue);
            TJointDef *joint = model->FindJointById(jointId->Value());
            if (!joint)
                throw sys::Exception(sys::Format(deftexts::SJointNotFound, jointId->Value()));
            // Takes the overload without a duplicate test on purpose of place: each element must
            // keep its position in the array, or the poses after a merged duplicate would belong
            // to the wrong joints.
            TJointRefDef *reference = LinkJoint(std::make_unique<TJointRefDef>(joint, Controller(), false));
            reference->FromJSON(model, object);
        }

    const auto addSkeleton = [&](const std::string &id) {
        if (!model)
            throw sys::Exception(deftexts::SSkinModelNotAssigned);
        TJointDef *joint = model->FindJointById(id);
        if (!joint)
            throw sys::Exception(sys::Format(deftexts::SSkeletonJointNotFound, id));
        AddSkeleton(joint);
    };
    // Both spellings are accepted and both are read, the single one first; a joint named in both
    // becomes a root twice. ToJSON writes only the array.
    if (JsonPropertyTypeAvailable<sys::TJSONString>(value, "Skeleton"))
        addSkeleton(value.Values("Skeleton")->Value());
    // Elements that are not strings are passed over here, while a wrong element in "LinkedJoints"
    // raises.
    if (JsonPropertyTypeAvailable<sys::TJSONArray>(value, "Skeletons"))
        for (const auto &item : value.Values("Skeletons")->As<sys::TJSONArray>().Elements())
            if (item->Is<sys::TJSONString>())
                addSkeleton(item->Value());

    BindShapeMatrix = ReadOptionalJsonMatrix3D(value, "BindShapeMatrix", BindShapeMatrix);
    if (const sys::TJSONValue *poses = value.Values("BindPoses")) {
        const auto &items = poses->As<sys::TJSONArray>();
        // Sized first so the loop can write by index. The count is not compared with the linked
        // joints; ApplyBindPose and GetSkeletonJointTransformations each cope with too few.
        SetBindPosesArrayLength(items.Count());
        for (int i = 0; i < items.Count(); ++i)
            BindPoses[static_cast<size_t>(i)] = StringToMatrix3D(items.Items(i).Value());
    }
}

// --- TControllerDef -------------------------------------------------------------------------------------

TControllerDef::TControllerDef(TMeshDef *mesh) : FMesh(mesh) {}

TControllerDef::~TControllerDef() {
    // The mesh is not owned and is only forgotten. The skin goes here in the body, while this
    // object is still a whole controller, because the skin's destructor still works with its
    // owner.
    FMesh = nullptr;
    FSkin.reset();
}

void TControllerDef::SetSkin(std::unique_ptr<TSkinDef> skin) {
    // Frees the previous skin, so pointers to it or its references end here. The new skin's owner
    // is not touched: it must have been made for this controller or given it through
    // SetController, or its Controller() will not lead here.
    FSkin = std::move(skin);
}

TJointRefDef *TControllerDef::GetJointRef(std::string_view jointId) const noexcept {
    // Without a skin the answer is null, the same as for a joint that is not linked.
    return FSkin ? FSkin->GetJointRef(jointId) : nullptr;
}

TJointRefDef *TControllerDef::GetJointRef(const TJointDef *joint) const noexcept {
    return FSkin ? FSkin->GetJointRef(joint) : nullptr;
}

int64_t TControllerDef::GetSize() const {
    return TCustomDef::GetSize() + (FSkin ? FSkin->GetSize() : 0);
}

std::unique_ptr<sys::TJSONObject> TControllerDef::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    json->AddPair("Mesh", JsonIdOrNull(FMesh));
    if (FSkin)
        json->AddPair("Skin", FSkin->ToJSON());
    else
        json->AddPair("Skin", std::make_unique<sys::TJSONNull>());
    return json;
}

void TControllerDef::FromJSON(TModelDef *model, const sys::TJSONObject &value) {
    TCustomDef::FromJSON(model, value);
    // A missing or null "Skin" leaves a skin already present in place.
    if (!JsonPropertyTypeAvailable<sys::TJSONObject>(value, "Skin"))
        return;
    // Made with this controller before reading, since the references created while reading take
    // their controller from the skin. If reading raises, the partly read skin stays here.
    FSkin = std::make_unique<TSkinDef>(this);
    FSkin->FromJSON(model, value.Values("Skin")->As<sys::TJSONObject>());
    // Has to follow the reading, which creates the roots. Only roots count: a skin with linked
    // joints but no root is added to no humanoid here, and two roots under one humanoid call
    // AddController twice.
    for (const auto &skeleton : FSkin->Skeletons())
        if (TJointDef *joint = skeleton->Joint())
            if (THumanoidDef *humanoid = joint->Humanoid())
                humanoid->AddController(this);
}

} // namespace velmora
