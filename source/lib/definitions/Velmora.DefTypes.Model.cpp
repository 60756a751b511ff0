// The model definition: material, light and camera registries, lookups by id, texture assets and the bitmap
// cache, geometry passes over the sub-meshes, and the JSON of a whole model.
#include "lib/definitions/Velmora.DefTypes.h"
#include "lib/definitions/Velmora.DefTypes.Animation.h"
#include "lib/definitions/Velmora.DefTypes.Skin.h"

#include "lib/utils/Velmora.DefTypes.Utils.h"
#include "platform/sys/Format.h"
#include "platform/sys/NetEncoding.h"
#include "platform/sys/Strings.h"

#include <algorithm>

namespace velmora {

namespace {

// "/" becomes "\", then each pair of backslashes becomes one, in one pass.
std::string NormalizePath(const std::string &path) {
    // The work is done on a copy, so the caller's path stays as it was.
    std::string slashed = path;
    std::replace(slashed.begin(), slashed.end(), '/', '\\');
    std::string result;
    result.reserve(slashed.size());
    // "a//b/c" turns into "a\\b\c" above and leaves here as "a\b\c". The skip takes one backslash
    // per kept one, so three separators in a row still leave two.
    for (size_t i = 0; i < slashed.size(); ++i) {
        result += slashed[i];
        if (slashed[i] == '\\' && i + 1 < slashed.size() && slashed[i + 1] == '\\')
            ++i;
    }
    return result;
}

// The text after the last "\" or ":".
std::string NamePart(const std::string &path) {
    // "C:\tex\wood.png" gives "wood.png", and a path that ends in a separator gives an empty name.
    // "/" is no cut here, so callers pass the path through NormalizePath first.
    const size_t pos = path.find_last_of("\\:");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// A null asset and an asset of another class both come back as null, so callers need a single test
// for the two cases.
const TVelmoraTextureAsset *AsTexture(const TVelmoraAsset *asset) noexcept {
    return dynamic_cast<const TVelmoraTextureAsset *>(asset);
}

// A null list counts as empty, because the registries are only created with their first item. When
// two items share an id the earlier one wins. The list keeps ownership of what is returned.
template <class T> T *FindById(const std::vector<std::unique_ptr<T>> *list, std::string_view id) noexcept {
    if (list)
        for (const auto &item : *list)
            if (item->Id() == id)
                return item.get();
    return nullptr;
}

// The range is checked while the index is still signed; a negative index cast to size_t would
// become a huge position.
template <class T> T *ItemAt(const std::vector<std::unique_ptr<T>> *list, int index) noexcept {
    if (!list || index < 0 || index >= static_cast<int>(list->size()))
        return nullptr;
    return (*list)[static_cast<size_t>(index)].get();
}

template <class T> std::unique_ptr<sys::TJSONArray> ItemsToJSON(const std::vector<std::unique_ptr<T>> &items) {
    auto array = std::make_unique<sys::TJSONArray>();
    for (const auto &item : items)
        array->Add(item->ToJSON());
    return array;
}

// A missing key gives null, which lets readers skip a whole section without treating it as an
// error.
const sys::TJSONArray *OptionalArray(const sys::TJSONObject &json, std::string_view name) {
    const sys::TJSONValue *v = json.Values(name);
    return v ? &v->As<sys::TJSONArray>() : nullptr;
}


// Model assets hold definitions without knowing their class: whoever links the definitions tells them how to
// free, measure and bind one. Filled in before main, so every model asset finds it.
[[maybe_unused]] const bool ModelAssetHooksFilled = [] {
    TVelmoraModelAssetHooks &hooks = ModelAssetHooks();
    // Freeing goes through Disown and not a plain delete, so a model that somebody still holds
    // lives on until its last hold is released.
    hooks.FreeModel = [](TModelDef *model) { TModelDef::Disown(model); };
    hooks.ForgetAsset = [](TModelDef *model, TVelmoraAsset *asset) { model->ForgetTextureAsset(asset); };
    hooks.ModelSize = [](const TModelDef *model) { return model->GetSize(); };
    hooks.ModelAsset = [](const TModelDef *model) { return model->Asset(); };
    hooks.SetModelAsset = [](TModelDef *model, TVelmoraAsset *asset) { model->SetAsset(asset); };
    hooks.SetModelPackage = [](TModelDef *model, TVelmoraAssetsPackage *package) { model->SetPackage(package); };
    return true;
}();
} // namespace

// The metadata exists from the start; the other registries stay null until something is added to
// them.
TModelDef::TModelDef(TMeshDef *owner, TVelmoraAssetsPackage *package)
    : TMeshDef(owner), FPackage(package), FMetaData(std::make_unique<TModelMetaDef>()) {}

TModelDef::~TModelDef() {
    // Baked frames and stages refer to meshes and joints: they go first.
    FAnimations.reset();
    FMetaData.reset();
    // Owned materials release their sub-materials, which must not reach back into a registry that is
    // going away.
    FReleasingMaterials = true;
    // The entries move to a local list and the indexes are emptied before the first delete, so a
    // lookup made while a material is being destroyed finds nothing instead of a half-freed
    // object. A material listed under several ids has at most one owned entry and is therefore
    // deleted once.
    std::vector<TMaterialEntry> materials;
    materials.swap(FMaterials);
    FMaterialIndex.Clear();
    FMaterialFirst.Clear();
    for (const TMaterialEntry &entry : materials)
        if (entry.Owned)
            delete entry.Material;
    // Textures inside the materials refer to these assets, so the assets are let go only after the
    // owned materials are gone.
    ClearTextureAssets();
    // This is the reverse of the reading order: skins refer to joints, so controllers go before
    // the humanoids that hold those joints.
    FControllers.reset();
    FHumanoids.reset();
    FLights.reset();
    FCameras.reset();
}

// --- Materials ------------------------------------------------------------------------------------------

void TModelDef::AddMaterial(const std::string &id, TMaterialDef *material) {
    if (!material)
        return;
    // Each id is hashed once; the indexes hold positions in FMaterials, not copies of the ids.
    const uint64_t idHash = TPositionIndex::HashOf(std::string_view(id));
    // A repeated id is refused before anything has changed, so after this exception the material
    // still belongs to the caller.
    if (FMaterialIndex.Find(idHash, [&](size_t at) { return FMaterials[at].Id == id; }) != TPositionIndex::None)
        throw sys::EListError(sys::texts::SDuplicateItem);
    // A material known under another id already has its owner; this id only names it too.
    const uint64_t materialHash = TPositionIndex::HashOf(material);
    // Adding M as "a" and then as "b" gives the entries {a, M, owned} and {b, M, not owned}, while
    // FMaterialFirst knows M only at position 0. Destruction, size and JSON rely on this flag to
    // count M once.
    const bool owned = FirstRegistration(material) == TPositionIndex::None;
    // Everything that can fail (out of memory) comes before the first change: the registry stays whole.
    FMaterialIndex.PrepareInsert();
    if (owned)
        FMaterialFirst.PrepareInsert();
    // The new entry's position is its index before the push. Both indexes store this number, so
    // entries must not be moved or erased without rebuilding them.
    const size_t at = FMaterials.size();
    FMaterials.push_back({id, material, owned});
    FMaterialIndex.Insert(idHash, at);
    if (owned)
        FMaterialFirst.Insert(materialHash, at);
}

// The hash only narrows the search; the pointer comparison decides, so two materials with
// colliding hashes are not confused.
size_t TModelDef::FirstRegistration(const TMaterialDef *material) const noexcept {
    return FMaterialFirst.Find(TPositionIndex::HashOf(material),
                               [&](size_t at) { return FMaterials[at].Material == material; });
}

// The count is the number of further entries expected, not the new total. It only makes room and
// registers nothing.
void TModelDef::ReserveMaterials(size_t count) {
    FMaterials.reserve(FMaterials.size() + count);
    FMaterialIndex.Reserve(FMaterialIndex.Size() + count);
    FMaterialFirst.Reserve(FMaterialFirst.Size() + count);
}

TMaterialDef *TModelDef::GetMaterial(std::string_view id) const noexcept {
    const size_t at =
        FMaterialIndex.Find(TPositionIndex::HashOf(id), [&](size_t i) { return FMaterials[i].Id == id; });
    return at == TPositionIndex::None ? nullptr : FMaterials[at].Material;
}

TMaterialDef *TModelDef::FindMaterialById(std::string_view id) {
    return GetMaterial(id);
}

std::vector<TMaterialDef *> TModelDef::MaterialList() const {
    // Each material once, at its first registration.
    std::vector<TMaterialDef *> result;
    // For the entries a:M, b:N, c:M the result is M, N. Position 2 is skipped because the first
    // registration of M is position 0.
    for (size_t i = 0; i < FMaterials.size(); ++i)
        if (FirstRegistration(FMaterials[i].Material) == i)
            result.push_back(FMaterials[i].Material);
    return result;
}

bool TModelDef::OwnsMaterial(const TMaterialDef *material) const noexcept {
    // Only the first registration of a material can own it.
    const size_t at = FirstRegistration(material);
    // An unknown material, or one given up through DisownMaterial, answers false.
    return at != TPositionIndex::None && FMaterials[at].Owned;
}

// The entry stays, so the material is still found by its id; only the destructor, GetSize and
// ToJSON stop treating it as the model's own. Whoever calls this must take care of freeing it.
void TModelDef::DisownMaterial(const TMaterialDef *material) noexcept {
    if (const size_t at = FirstRegistration(material); at != TPositionIndex::None)
        FMaterials[at].Owned = false;
}

void TModelDef::UnregisterMaterial(const TMaterialDef *material) noexcept {
    // During destruction the entries are already gone and the materials are being deleted one by
    // one, so their calls end here.
    if (FReleasingMaterials || FirstRegistration(material) == TPositionIndex::None)
        return;
    // Every id of the material goes at once, and the rest keep their order. The first registration
    // of each remaining material thus stays its first, and its Owned flag stays on the right
    // entry. The material itself is not deleted.
    const auto end = std::remove_if(FMaterials.begin(), FMaterials.end(),
                                    [material](const TMaterialEntry &e) { return e.Material == material; });
    FMaterials.erase(end, FMaterials.end());
    // The positions behind the removed ones moved: both indexes are rebuilt in their present room, which
    // cannot fail.
    FMaterialIndex.Clear();
    FMaterialFirst.Clear();
    // With a:M, b:N, c:N, removing M moves N from positions 1 and 2 to 0 and 1. Walking upwards
    // and inserting a material only when it is not yet known makes 0 the first registration of N
    // again.
    for (size_t i = 0; i < FMaterials.size(); ++i) {
        FMaterialIndex.Insert(TPositionIndex::HashOf(std::string_view(FMaterials[i].Id)), i);
        const TMaterialDef *m = FMaterials[i].Material;
        if (FirstRegistration(m) == TPositionIndex::None)
            FMaterialFirst.Insert(TPositionIndex::HashOf(m), i);
    }
}

// --- Lights and cameras ---------------------------------------------------------------------------------

void TModelDef::AddLight(TLightDef *light) {
    if (!FLights)
        FLights = std::make_unique<TLightList>();
    // The list takes ownership of the raw pointer, so the same light must not be added twice.
    FLights->emplace_back(light);
}

void TModelDef::AddCamera(TCameraDef *camera) {
    if (!FCameras)
        FCameras = std::make_unique<TCameraList>();
    FCameras->emplace_back(camera);
}

// An index outside the list, or a model without lights, gives null and no exception.
TLightDef *TModelDef::GetLight(int index) const noexcept {
    return ItemAt(FLights.get(), index);
}

TCameraDef *TModelDef::GetCamera(int index) const noexcept {
    return ItemAt(FCameras.get(), index);
}

TLightDef *TModelDef::FindLightById(std::string_view id) const noexcept {
    return FindById(FLights.get(), id);
}

TCameraDef *TModelDef::FindCameraById(std::string_view id) const noexcept {
    return FindById(FCameras.get(), id);
}

TCustomDef *TModelDef::FindDefById(std::string_view id) {
    // The order decides when kinds share an id: the model itself, then meshes, lights, cameras,
    // controllers, humanoids and last the joints. Materials are not part of this search and have
    // FindMaterialById.
    if (FId == id)
        return this;
    if (TMeshDef *mesh = FindMeshById(id, false))
        return mesh;
    if (TLightDef *light = FindLightById(id))
        return light;
    if (TCameraDef *camera = FindCameraById(id))
        return camera;
    if (TControllerDef *controller = FindControllerById(id, false))
        return controller;
    if (THumanoidDef *humanoid = FindHumanoidById(id))
        return humanoid;
    return FindJointById(id);
}

// --- Humanoids and controllers --------------------------------------------------------------------------

void TModelDef::AddHumanoid(THumanoidDef *humanoid) {
    if (!humanoid)
        return;
    if (!FHumanoids)
        FHumanoids = std::make_unique<THumanoidList>();
    // Adding the same humanoid again does nothing. Two unique pointers to one object would free it
    // twice.
    for (const auto &item : *FHumanoids)
        if (item.get() == humanoid)
            return;
    FHumanoids->emplace_back(humanoid);
}

THumanoidDef *TModelDef::FindHumanoidById(std::string_view id) const noexcept {
    // An empty id finds nothing, so a humanoid that was never named is not returned by accident.
    return id.empty() ? nullptr : FindById(FHumanoids.get(), id);
}

void TModelDef::AddController(TControllerDef *controller) {
    if (!controller)
        return;
    if (!FControllers)
        FControllers = std::make_unique<TControllerList>();
    FControllers->emplace_back(controller);
    // The controller is told its own position, starting at 0. Reordering or removing list items
    // would make these stored indexes wrong.
    controller->SetIndex(static_cast<int32_t>(FControllers->size() - 1));
}

TControllerDef *TModelDef::FindControllerById(std::string_view name, bool throwException) const {
    // A controller with the id "arm" is found as "arm" and also as the reference "#arm". The text
    // goes through SameText here, where the other lookups compare ids with ==.
    if (FControllers)
        for (const auto &controller : *FControllers)
            if (sys::SameText("#" + controller->Id(), name) || sys::SameText(controller->Id(), name))
                return controller.get();
    if (throwException)
        throw sys::Exception(sys::Format(deftexts::SControllerNotFound, std::string(name)));
    return nullptr;
}

TControllerDef *TModelDef::FindControllerByMesh(const TMeshDef *mesh, bool throwException) const {
    if (FControllers)
        for (const auto &controller : *FControllers)
            if (controller->Mesh() == mesh)
                return controller.get();
    // The mesh may be null, so the message then carries an empty id instead of reading through the
    // pointer.
    if (throwException)
        throw sys::Exception(sys::Format(deftexts::SControllerForMeshNotFound, mesh ? mesh->Id() : std::string()));
    return nullptr;
}

TJointDef *TModelDef::FindJointById(std::string_view id) const noexcept {
    // Joint ids are searched humanoid by humanoid, so when two skeletons use the same joint id the
    // one listed first answers.
    if (FHumanoids)
        for (const auto &humanoid : *FHumanoids)
            if (TJointDef *joint = humanoid->FindJointById(id))
                return joint;
    return nullptr;
}

THumanoidDef *TModelDef::GetHumanoidBySkeleton(const TJointDef *joint) const noexcept {
    if (!joint)
        return nullptr;
    // A joint that knows its humanoid answers directly. The search below helps only for a root
    // joint, since it compares with Root() and does not climb from a child.
    if (THumanoidDef *humanoid = joint->Humanoid())
        return humanoid;
    if (FHumanoids)
        for (const auto &humanoid : *FHumanoids)
            if (humanoid->Root() == joint)
                return humanoid.get();
    return nullptr;
}

// --- Geometry passes ------------------------------------------------------------------------------------

void TModelDef::CalcFaceNormals(bool propagate) {
    // With propagation a mesh also writes each face normal to the three corners of its triangle. A
    // vertex shared by several triangles ends up with the normal of the last one.
    if (FMeshes)
        for (const auto &mesh : *FMeshes)
            mesh->CalcFaceNormals(propagate);
}

// The meaning of weldEpsilon depends on the method. cnmDefault takes it as the distance within
// which positions count as one, cnmFastest ignores it, and the remaining method uses it as the
// rounding step for face normals: with 0.01 a component of 0.707 becomes 71.
void TModelDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod method, float weldEpsilon) {
    if (FMeshes)
        for (const auto &mesh : *FMeshes)
            mesh->CalcSmoothNormals(method, weldEpsilon);
}

void TModelDef::CalcTangentBinormals() {
    // TMeshDef computes its face normals anew before the tangents, so no earlier call of
    // CalcFaceNormals is needed.
    if (FMeshes)
        for (const auto &mesh : *FMeshes)
            mesh->CalcTangentBinormals();
}

// --- Texture assets -------------------------------------------------------------------------------------

bool TModelDef::TextureAssetExists(const TVelmoraAsset *asset) const noexcept {
    const TVelmoraTextureAsset *texture = AsTexture(asset);
    if (!texture)
        return false;
    // The same object is looked for first, then an equal original file name, then an equal file
    // name. Names are compared exactly here, whereas TryGetTextureAsset evens out the separators
    // first.
    for (const TVelmoraAsset *entry : FTextureAssets)
        if (entry == asset)
            return true;
    for (const TVelmoraAsset *entry : FTextureAssets)
        if (const auto *t = AsTexture(entry); t && t->OriginalFilename == texture->OriginalFilename)
            return true;
    for (const TVelmoraAsset *entry : FTextureAssets)
        if (const auto *t = AsTexture(entry); t && t->Filename == texture->Filename)
            return true;
    return false;
}

TVelmoraAsset *TModelDef::TryGetTextureAsset(const TVelmoraAsset *asset) const noexcept {
    const TVelmoraTextureAsset *texture = AsTexture(asset);
    if (!texture)
        return nullptr;
    // Each kind of match runs over the whole list before a weaker one is tried, so the very same
    // asset near the end wins over a mere name match near the front.
    for (TVelmoraAsset *entry : FTextureAssets)
        if (entry == asset)
            return entry;
    const std::string original = NormalizePath(texture->OriginalFilename);
    for (TVelmoraAsset *entry : FTextureAssets)
        if (const auto *t = AsTexture(entry); t && NormalizePath(t->OriginalFilename) == original)
            return entry;
    // The last resort ignores folders: "maps/wood.png" and "D:\other\wood.png" both shrink to
    // "wood.png" and match.
    const std::string name = NamePart(NormalizePath(texture->Filename));
    for (TVelmoraAsset *entry : FTextureAssets)
        if (const auto *t = AsTexture(entry); t && NamePart(NormalizePath(t->Filename)) == name)
            return entry;
    return nullptr;
}

void TModelDef::RegisterTextureAsset(TVelmoraAsset *asset) {
    if (!asset)
        return;
    if (!AsTexture(asset))
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    // If an equal asset is already listed, the model takes no hold on the new one and the caller
    // keeps responsibility for it.
    if (!TextureAssetExists(asset))
        KeepTextureAsset(asset);
}

void TModelDef::KeepTextureAsset(TVelmoraAsset *asset) {
    // Room is made first, so the push after AddHolder cannot fail. Otherwise the asset could name
    // this model as a holder without being in the list.
    FTextureAssets.reserve(FTextureAssets.size() + 1);
    asset->AddHolder(this);
    FTextureAssets.push_back(asset);
}

void TModelDef::ClearTextureAssets() noexcept {
    // The list is emptied before any asset is released, so a call back into ForgetTextureAsset
    // meanwhile cannot disturb the loop.
    std::vector<TVelmoraAsset *> assets;
    assets.swap(FTextureAssets);
    for (TVelmoraAsset *entry : assets)
        if (AsTexture(entry) && entry->IsStandalone) {
            // A standalone asset belongs to the model and is deleted here, after the model has
            // left its holders. Other assets only lose this holder.
            entry->RemoveHolder(this);
            delete entry;
        } else {
            TVelmoraAsset::ReleaseHolder(entry, this);
        }
}

void TModelDef::ForgetTextureAsset(const TVelmoraAsset *asset) noexcept {
    // The asset is compared by address and never read. Beyond the list, the textures of the
    // materials must drop their reference too, or they would point at a freed asset.
    std::erase(FTextureAssets, asset);
    for (TMaterialDef *material : MaterialList())
        if (const TMaterialDef::TTextureList *textures = material->Textures())
            for (const auto &texture : *textures)
                if (texture->AssetRef() == asset)
                    texture->SetAssetRefObjDrectly(nullptr);
}

void TModelDef::Release(TModelDef *def) noexcept {
    if (!def)
        return;
    // One call gives back one hold. The definition is deleted only when no hold or copy is left,
    // it is marked as shared, and neither an asset nor a package has it.
    def->DropHold();
    // A share a caller took through the copy count keeps the definition too.
    if (def->FHolds == 0 && def->FCopyCount == 0 && def->FShared && !def->FAsset && !def->FPackage)
        delete def;
}

void TModelDef::Disown(TModelDef *def) noexcept {
    if (!def)
        return;
    // With both owners cleared and the shared mark set, a later Release may delete the definition.
    // With two holds open nothing is freed here, and the second Release does it.
    def->FAsset = nullptr;
    def->FPackage = nullptr;
    def->FShared = true;
    if (def->FHolds == 0)
        delete def;
}

void TModelDef::RequestBitmapCache(TVelmoraBitmapCache *cache) {
    if (!cache)
        return;
    // Old entries go first, so the cache reflects exactly the textures this model lists now.
    cache->Clear();
    for (TVelmoraAsset *entry : FTextureAssets) {
        auto *texture = dynamic_cast<TVelmoraTextureAsset *>(entry);
        if (!texture)
            continue;
        TVelmoraBitmapCacheEntry *cached = cache->Add();
        // By default the entry only points to the texture's bitmap, which saves a copy of the
        // pixels but ties the entry to the life of the texture.
        cached->SetBitmapReference(texture->OriginalFilename, texture->GetBitmap());
        // Materials flip the shared bitmap in place for drawing; the cache keeps the picture as its file has
        // it, since a model rebuilt from the cache flips it again.
        if (!texture->FlipsApplied().Empty())
            if (const std::unique_ptr<fmx::TBitmap> decoded = texture->DecodedBitmap()) {
                // The entry gets a bitmap of its own before the decoded picture is stored, so that
                // the flipped bitmap in use for drawing is left alone. If decoding yields nothing,
                // the entry keeps its reference.
                cached->OwnBitmap();
                cached->SetBitmap(*decoded);
            }
    }
}

void TModelDef::ApplyBitmapCache(TVelmoraBitmapCache *cache) {
    if (!cache)
        return;
    for (int i = 0; i < cache->Count(); ++i) {
        TVelmoraBitmapCacheEntry *entry = cache->Items(i);
        // The unique pointer guards the asset until the model has listed it; a failure before that
        // frees it.
        auto asset = std::make_unique<TVelmoraTextureAsset>();
        // The asset takes the bitmap over only when the entry owned it; a referenced one stays with its
        // owner, and the asset gets a copy.
        fmx::TBitmap *bitmap = entry->GetBitmap();
        if (entry->IsOnlyRef()) {
            auto copy = std::make_unique<TVelmoraTextureBitmap>();
            if (bitmap)
                copy->Assign(*bitmap);
            asset->ImportFromCachedBitmap(entry->GetFileName(), copy.release());
        } else {
            asset->ImportFromCachedBitmap(entry->GetFileName(), bitmap);
        }
        // The asset now has the bitmap, so the entry is demoted to a reference. Applying the same
        // cache again therefore takes the copying branch.
        entry->SetIsOnlyRef(true);
        // This goes past the duplicate check of RegisterTextureAsset, so every cache entry becomes
        // an asset of the model, even beside one of the same name.
        KeepTextureAsset(asset.get());
        asset.release();
    }
}

// --- JSON -----------------------------------------------------------------------------------------------

void TModelDef::AddLateResolve(TCustomDef *def, const sys::TJSONObject *json) {
    // The list exists only while FromJSON of this model runs; at other times the call has no
    // effect.
    if (!FLateResolveList)
        return;
    TLateResolveList &list = *FLateResolveList;
    const uint64_t hash = TPositionIndex::HashOf(def);
    if (const size_t at = list.Index.Find(hash, [&](size_t i) { return list.Items[i].first == def; });
        at != TPositionIndex::None) {
        // A definition added twice keeps its place and takes the newer JSON, so it is resolved
        // once.
        list.Items[at].second = json;
        return;
    }
    // As in AddMaterial, the index makes room before the item is appended, so item and index entry
    // appear together.
    list.Index.PrepareInsert();
    list.Items.emplace_back(def, json);
    list.Index.Insert(hash, list.Items.size() - 1);
}

int64_t TModelDef::GetSize() const {
    int64_t size = TMeshDef::GetSize() + GetStringSize(FFilename) + static_cast<int64_t>(sizeof(FMaterials));
    // Each id costs its string, but a material counts only at its owned entry: one material under
    // two ids adds two strings and one material size.
    for (const TMaterialEntry &entry : FMaterials)
        size += GetStringSize(entry.Id) + (entry.Owned ? entry.Material->GetSize() : 0);
    if (FHumanoids) {
        size += static_cast<int64_t>(sizeof(THumanoidList));
        for (const auto &humanoid : *FHumanoids)
            size += humanoid->GetSize();
    }
    if (FControllers) {
        size += static_cast<int64_t>(sizeof(TControllerList));
        for (const auto &controller : *FControllers)
            size += controller->GetSize();
    }
    if (FAnimations) {
        size += static_cast<int64_t>(sizeof(TAnimationList));
        for (const auto &animation : *FAnimations)
            size += animation->GetSize();
    }
    return size;
}

std::unique_ptr<sys::TJSONObject> TModelDef::ToJSON() const {
    auto json = TMeshDef::ToJSON();
    // FromJSON decodes this with URLDecode, so the two must be changed together.
    json->AddPair("Filename", sys::URLEncode(FFilename));
    // Sub-materials are written inside their layered parents.
    auto materials = std::make_unique<sys::TJSONArray>();
    for (const TMaterialEntry &entry : FMaterials)
        if (entry.Owned)
            materials->Add(entry.Material->ToJSON());
    // The materials array is written even when empty, whereas the lists below appear only if they
    // were ever created.
    json->AddPair("Materials", std::move(materials));
    if (FLights)
        json->AddPair("Lights", ItemsToJSON(*FLights));
    if (FCameras)
        json->AddPair("Cameras", ItemsToJSON(*FCameras));
    if (FHumanoids)
        json->AddPair("Humanoids", ItemsToJSON(*FHumanoids));
    if (FControllers)
        json->AddPair("Controllers", ItemsToJSON(*FControllers));
    if (FAnimations)
        json->AddPair("Animations", ItemsToJSON(*FAnimations));
    if (FMetaData)
        json->AddPair("MetaData", FMetaData->ToJSON());
    return json;
}

template <class T> void TModelDef::ReadTransformDefs(const sys::TJSONObject &value, std::string_view key) {
    if (const sys::TJSONArray *items = OptionalArray(value, key))
        for (const auto &element : items->Elements()) {
            // The late list stores the address of this object and does not copy it, so the parsed
            // tree must stay unchanged until FromJSON ends.
            const auto &object = element->As<sys::TJSONObject>();
            auto *def = new T(this); // the model's list owns it from here
            def->FromJSON(this, object);
            AddLateResolve(def, &object);
        }
}

void TModelDef::FromJSON(const sys::TJSONObject &value) {
    // The list lives on the stack of this call, and nested readers reach it through
    // AddLateResolve. The guard resets the member on every way out, exceptions included, so it
    // cannot point to a list that is gone.
    TLateResolveList lateResolve;
    FLateResolveList = &lateResolve;
    struct TListGuard {
        TModelDef &Model;
        ~TListGuard() { Model.FLateResolveList = nullptr; }
    } guard{*this};

    FFilename = sys::URLDecode(ReadOptionalJsonString(value, "Filename", std::string()));
    const sys::TJSONArray *materials = OptionalArray(value, "Materials");
    if (materials) {
        // The array's elements are read already: the registries and the late list are sized from them once
        // instead of growing (and rehashing) along the way.
        ReserveMaterials(materials->Elements().size());
        lateResolve.Items.reserve(materials->Elements().size());
        lateResolve.Index.Reserve(materials->Elements().size());
    }
    if (materials)
        for (const auto &element : materials->Elements()) {
            const auto &object = element->As<sys::TJSONObject>();
            // The material starts without an id and is registered with the model while it reads
            // itself. From that moment model and unique pointer both claim it, which is why
            // OwnsMaterial is asked before either lets go.
            auto material = std::make_unique<TMaterialDef>(this, std::string());
            try {
                material->FromJSON(this, object);
            } catch (...) {
                // A registered material will be freed by the model, so the unique pointer gives it
                // up to avoid a second delete. An unregistered one is freed here.
                if (OwnsMaterial(material.get()))
                    (void)material.release();
                throw;
            }
            // A material without id was not registered and is not part of the model.
            if (!OwnsMaterial(material.get()))
                continue;
            AddLateResolve(material.release(), &object);
        }

    // Materials are in place by now, and the controllers further down look up the meshes read
    // here, so this call has to stay between the two.
    TMeshDef::FromJSON(this, value);

    ReadTransformDefs<TLightDef>(value, "Lights");
    ReadTransformDefs<TCameraDef>(value, "Cameras");

    // Humanoids come before controllers, so that skins find their joints.
    if (const sys::TJSONArray *items = OptionalArray(value, "Humanoids"))
        for (const auto &element : items->Elements()) {
            const auto &object = element->As<sys::TJSONObject>();
            auto *humanoid = new THumanoidDef(this);
            AddHumanoid(humanoid); // listed before it reads, so a failing read leaves nothing unowned
            humanoid->FromJSON(this, object);
            AddLateResolve(humanoid, &object);
        }
    if (const sys::TJSONArray *items = OptionalArray(value, "Controllers"))
        for (const auto &element : items->Elements()) {
            const auto &object = element->As<sys::TJSONObject>();
            // Both values are read ahead of the controller: the constructor needs the mesh itself,
            // and the id is wanted for the error messages.
            const std::string id = ReadOptionalJsonString(object, "Id", std::string());
            const std::string meshId = ReadOptionalJsonString(object, "Mesh", std::string());
            if (meshId.empty())
                throw sys::Exception(sys::Format(deftexts::SControllerMeshNotSet, id));
            TMeshDef *mesh = FindMeshById(meshId, false);
            if (!mesh)
                throw sys::Exception(sys::Format(deftexts::SControllerMeshNotFound, id, meshId));
            auto *controller = new TControllerDef(mesh);
            // Once listed, the controller belongs to the model and has its index, so an exception
            // while it reads does not leak it.
            AddController(controller);
            controller->FromJSON(this, object);
            AddLateResolve(controller, &object);
        }

    // After meshes and joints: stages tie their references at once.
    if (const sys::TJSONArray *items = OptionalArray(value, "Animations"))
        for (const auto &element : items->Elements()) {
            const auto &object = element->As<sys::TJSONObject>();
            // AddAnimation takes the ownership and hands back a plain pointer, which stays usable
            // for reading and for the late pass.
            TAnimationDef *animation = AddAnimation(std::make_unique<TAnimationDef>(this));
            animation->FromJSON(this, object);
            AddLateResolve(animation, &object);
        }

    if (!FMetaData)
        FMetaData = std::make_unique<TModelMetaDef>();
    // Without this key the metadata object is left as it is and not reset.
    if (const sys::TJSONValue *meta = value.Values("MetaData"))
        FMetaData->FromJSON(this, meta->As<sys::TJSONObject>());

    // Every registry is complete now, so the order of the late pass does not matter.
    for (size_t i = 0; i < lateResolve.Items.size(); ++i)
        lateResolve.Items[i].first->LateResolveFromJSON(this, *lateResolve.Items[i].second);
}

} // namespace velmora
