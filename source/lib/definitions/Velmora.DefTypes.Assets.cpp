// Texture assets and their packages as the model definitions use them.
#include "lib/definitions/Velmora.DefTypes.Assets.h"

#include "lib/context/Velmora.Context.Texturing.h"
#include "lib/definitions/Velmora.DefTypes.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Files.h"
#include "platform/sys/Format.h"
#include "platform/sys/NetEncoding.h"
#include "platform/sys/Paths.h"

namespace velmora {

// --- TVelmoraAsset --------------------------------------------------------------------------------------

TVelmoraAsset::TVelmoraAsset(TVelmoraAssetsGroup *group) : Id(sys::TGUID::NewGuid()), FGroup(group) {}

// Defined here because the header only forward-declares TVelmoraAssetsGroup when it declares
// FSubGroups, and destroying the owned sub-groups needs the complete type.
TVelmoraAsset::~TVelmoraAsset() = default;

TVelmoraAssetsGroup *TVelmoraAsset::GetSubGroup(int index) const noexcept {
    if (index < 0 || index >= static_cast<int>(FSubGroups.size()))
        return nullptr;
    return FSubGroups[static_cast<size_t>(index)].get();
}

// The new sub-group's index is the number of sub-groups before the call, so the first one added is
// found with GetSubGroup(0). The returned pointer survives later additions, since the vector moves
// only the owning pointers and not the groups.
TVelmoraAssetsGroup *TVelmoraAsset::AddSubGroup(bool textures) {
    FSubGroups.push_back(
        std::make_unique<TVelmoraAssetsGroup>(FGroup ? FGroup->Package() : nullptr, this, textures));
    return FSubGroups.back().get();
}

void TVelmoraAsset::ImportFromFile(const std::string &fileName) {
    ImportFromStream(fileName, nullptr);
}

std::unique_ptr<sys::TJSONObject> TVelmoraAsset::ToJSON() const {
    auto json = std::make_unique<sys::TJSONObject>();
    // ClassName is virtual, so the derived kind ends up in the text; a texture asset writes the
    // value of STextureAssetType.
    json->AddPair("Type", std::string("Velmora.AssetsManager.") + ClassName());
    json->AddPair("Id", sys::GUIDToString(Id));
    json->AddPair("Version", assettexts::SAssetVersion);
    json->AddPair("Filename", sys::URLEncode(Filename));
    json->AddPair("Extension", Extension);
    return json;
}

// A missing id throws before any field changes. The other keys leave the current value in place
// when absent, and "Type" and "Version" are not read back here.
void TVelmoraAsset::FromJSON(const sys::TJSONObject &value) {
    const sys::TJSONValue *id = value.Values("Id");
    if (!id)
        throw sys::Exception(assettexts::SAssetIdNotSet);
    Id = sys::TGUID::Create(id->Value());
    if (const sys::TJSONValue *name = value.Values("Filename"))
        Filename = sys::URLDecode(name->Value());
    if (const sys::TJSONValue *ext = value.Values("Extension"))
        Extension = ext->Value();
}

// --- TVelmoraTextureAsset -------------------------------------------------------------------------------

TVelmoraTextureAsset::~TVelmoraTextureAsset() {
    delete FCachedBitmap;
}

void TVelmoraTextureAsset::SetCachedBitmap(fmx::TBitmap *bitmap) {
    // Handing in the bitmap already held must do nothing, otherwise the delete below would free
    // the one being kept.
    if (bitmap == FCachedBitmap)
        return;
    delete FCachedBitmap;
    FCachedBitmap = bitmap;
}

fmx::TBitmap *TVelmoraTextureAsset::GetBitmap() {
    // Cached is a public flag: clearing it makes the next call read the file again, even while a
    // bitmap is still held.
    if (Cached && FCachedBitmap && !FCachedBitmap->IsEmpty())
        return FCachedBitmap;
    std::string name = OriginalFilename;
    if (!sys::FileExists(name)) {
        fmx::Log::d(assettexts::SFailedToLoadTexture, OriginalFilename, Filename, sys::GUIDToString(Id));
        // Second try with the bare name, resolved against the current folder: "textures/wood.png"
        // is looked up as "wood.png". The first miss has been logged by then, even if this one
        // succeeds.
        name = sys::ExtractFileName(OriginalFilename);
        if (name.empty() || !sys::FileExists(name)) {
            fmx::Log::d(assettexts::SFailedToLoadTexture, OriginalFilename, Filename, sys::GUIDToString(Id));
            return nullptr;
        }
    }
    // Held by a unique_ptr until loading is done, so an exception from LoadFromFile frees the new
    // bitmap and leaves the cached one and the flag as they were.
    auto bitmap = std::make_unique<TVelmoraTextureBitmap>();
    bitmap->LoadFromFile(name);
    // Frees the bitmap held before, so pointers returned by earlier calls are no longer valid
    // after a reload.
    SetCachedBitmap(bitmap.release());
    Cached = true;
    return FCachedBitmap;
}

void TVelmoraTextureAsset::ImportFromStream(const std::string &fileName, const void * /*stream*/) {
    if (fileName.empty())
        throw sys::Exception(assettexts::SFilenameEmpty);
    OriginalFilename = fileName;
    Filename = sys::ExtractFileName(fileName);
    // Inside a group the extension is left alone, and one that is already set is kept.
    if (!FGroup && Extension.empty())
        Extension = sys::ExtractFileExt(fileName);
}

// Unlike ImportFromStream, this overwrites the extension in every case. With an empty name it
// throws before ownership passes, so the caller still has to free the bitmap.
void TVelmoraTextureAsset::ImportFromCachedBitmap(const std::string &fileName, fmx::TBitmap *bitmap) {
    if (fileName.empty())
        throw sys::Exception(assettexts::SFilenameEmpty);
    OriginalFilename = fileName;
    Filename = sys::ExtractFileName(fileName);
    Extension = sys::ExtractFileExt(fileName);
    Cached = true;
    IsStandalone = true;
    SetCachedBitmap(bitmap);
}

std::unique_ptr<sys::TJSONObject> TVelmoraTextureAsset::ToJSON() const {
    auto json = TVelmoraAsset::ToJSON();
    json->AddPair("OriginalFilename", sys::URLEncode(OriginalFilename));
    return json;
}

void TVelmoraTextureAsset::FromJSON(const sys::TJSONObject &value) {
    TVelmoraAsset::FromJSON(value);
    if (const sys::TJSONValue *name = value.Values("OriginalFilename"))
        OriginalFilename = sys::URLDecode(name->Value());
}

// --- Groups and packages --------------------------------------------------------------------------------

TVelmoraAssetsGroup::TVelmoraAssetsGroup(TVelmoraAssetsPackage *package, TVelmoraAsset *ownerAsset,
                                         bool textures, bool models)
    : FPackage(package), FOwnerAsset(ownerAsset), FTextures(textures), FModels(models) {}

TVelmoraAsset *TVelmoraAssetsGroup::GetAssetFromId(const sys::TGUID &id) const noexcept {
    for (const auto &asset : FAssets)
        if (asset->Id == id)
            return asset.get();
    return nullptr;
}

TVelmoraAsset *TVelmoraAssetsGroup::AddEmptyAsset(const sys::TGUID &id) {
    if (!FTextures)
        return nullptr;
    auto asset = std::make_unique<TVelmoraTextureAsset>(this);
    // Replaces the GUID the constructor made. Duplicates are not checked; GetAssetFromId would
    // return the asset added first.
    asset->Id = id;
    FAssets.push_back(std::move(asset));
    return FAssets.back().get();
}

TVelmoraAsset *TVelmoraAssetsGroup::AddEmptyAsset(const std::string &fileName) {
    if (!FModels)
        return nullptr;
    auto asset = std::make_unique<TVelmoraModelAsset>(this);
    // The name is stored whole, folder included, so FindAssetByFilename has to be given the
    // identical string.
    asset->Filename = fileName;
    FAssets.push_back(std::move(asset));
    return FAssets.back().get();
}

TVelmoraAsset *TVelmoraAssetsGroup::FindAssetByFilename(std::string_view fileName) const noexcept {
    for (const auto &asset : FAssets)
        if (asset->Filename == fileName)
            return asset.get();
    return nullptr;
}

// The delete needs the complete TModelDef, which the header only forward-declares.
TVelmoraModelAsset::~TVelmoraModelAsset() { delete FModel; }

void TVelmoraModelAsset::SetModel(TModelDef *model) {
    if (model == FModel)
        return;
    delete FModel;
    FModel = model;
}

void TVelmoraModelAsset::ImportFromStream(const std::string &fileName, const void *) { Filename = fileName; }

TVelmoraAssetsPackage::TVelmoraAssetsPackage() {
    // Index 0 gets the models flag and index 1 the textures flag; groups 2 to 9 get neither, so
    // both AddEmptyAsset overloads return null there.
    for (int i = 0; i < GroupCount; ++i)
        FGroups.push_back(
            std::make_unique<TVelmoraAssetsGroup>(this, nullptr, i == TextureGroup, i == 0));
}

TVelmoraAssetsPackage::~TVelmoraAssetsPackage() = default;

// Groups are searched in index order, so a model wins over a texture with the same file name.
// Sub-groups below an asset are not searched.
TVelmoraAsset *TVelmoraAssetsPackage::FindAsset(std::string_view pathOrUID) const {
    for (const auto &group : FGroups)
        for (int i = 0; i < group->Count(); ++i) {
            TVelmoraAsset *asset = group->Assets(i);
            if (asset->Filename == pathOrUID || asset->Id.ToString() == pathOrUID)
                return asset;
        }
    return nullptr;
}

TVelmoraAssetsGroup *TVelmoraAssetsPackage::GetGroup(int index) const noexcept {
    if (index < 0 || index >= static_cast<int>(FGroups.size()))
        return nullptr;
    return FGroups[static_cast<size_t>(index)].get();
}

TVelmoraAsset *TVelmoraAssetsPackage::GetOwnerAssetFromId(TVelmoraAsset *owner, int group,
                                                          const sys::TGUID &id) const {
    // With an owner, the index counts its sub-groups in the order they were added, not the
    // package's kinds: an owner with a single sub-group answers to 0 and throws for 1. An unknown
    // id in an existing group gives null instead.
    TVelmoraAssetsGroup *found = owner ? owner->GetSubGroup(group) : GetGroup(group);
    if (!found)
        throw sys::Exception(sys::Format(assettexts::SInvalidGroupName, group, sys::GUIDToString(id)));
    return found->GetAssetFromId(id);
}

} // namespace velmora
