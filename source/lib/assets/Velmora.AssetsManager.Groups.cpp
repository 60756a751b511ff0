// Groups, their collection, and the part of every asset that all kinds share.
#include "lib/assets/Velmora.AssetsManager.Archive.h"
#include "lib/assets/Velmora.AssetsManager.h"

#include "lib/utils/Velmora.DefTypes.Utils.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Files.h"
#include "platform/sys/Format.h"
#include "platform/sys/NetEncoding.h"
#include "platform/sys/Paths.h"
#include "platform/sys/Strings.h"

#include <algorithm>

namespace velmora {

using namespace assetarchive;

namespace {
// Kinds are looked up by lower-case extension. GroupByExtension lowers its argument again, but
// GetSupportedAssetClass gets what this returns, so the lowering has to happen here.
std::string LowerExt(const std::string &fileName) {
    return sys::LowerCase(sys::ExtractFileExt(fileName));
}

// Whether the asset folder holds an entry of its own beside its descriptor.
bool FolderHoldsData(TVelmoraArchiveReference &archive, const std::string &path) {
    // The closing slash keeps the match to this one folder. An entry counts when something follows
    // the prefix, no further '/' comes after it and it is not the descriptor: "G/1/a.png" counts
    // for "G/1", while "G/1/S/b.png" and "G/10/a.png" do not.
    const std::string prefix = path + "/";
    for (const std::string &name : archive.GetFileNames())
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            name.find('/', prefix.size()) == std::string::npos &&
            name.compare(prefix.size(), std::string::npos, assettexts::SAssetJson) != 0)
            return true;
    return false;
}
} // namespace

// --- TVelmoraAssetsGroupCollection ------------------------------------------------------------------------

TVelmoraAssetsGroupCollection::TVelmoraAssetsGroupCollection(fmx::TPersistent *owner)
    : fmx::TOwnedCollection(owner, TVelmoraAssetsGroup::StaticClass()) {}

// Raises when the owner is missing, is an asset without a group, or is of another class. The
// result can still be null: the owner asset's group may itself lie in no package, and
// TVelmoraAssetsGroup::GetPackage then answers null instead of raising.
TVelmoraAssetsPackage *TVelmoraAssetsGroupCollection::GetPackage() const {
    fmx::TPersistent *owner = GetOwner();
    if (!owner)
        throw sys::Exception(assettexts::SOwnerNotAssigned);
    if (auto *package = dynamic_cast<TVelmoraAssetsPackage *>(owner))
        return package;
    if (auto *asset = dynamic_cast<TVelmoraAsset *>(owner)) {
        if (!asset->Group())
            throw sys::Exception(assettexts::SOwnerAssetWithoutGroup);
        return asset->Group()->GetPackage();
    }
    throw sys::Exception(sys::Format(assettexts::SOwnerOfClass, owner->ClassName()));
}

// The form that answers null where GetPackage raises. From a sub-group's collection it climbs
// through the owner asset to that asset's group and the group's own collection, level by level,
// until a package or a missing link ends the way. A null owner needs no check, since dynamic_cast
// of null gives null.
TVelmoraAssetsPackage *TVelmoraAssetsGroupCollection::FindPackage() const noexcept {
    fmx::TPersistent *owner = GetOwner();
    if (auto *package = dynamic_cast<TVelmoraAssetsPackage *>(owner))
        return package;
    if (auto *asset = dynamic_cast<TVelmoraAsset *>(owner))
        return asset->Package();
    return nullptr;
}

// The cast relies on the constructor, which names TVelmoraAssetsGroup as the item class. The index
// is not checked here; GroupAt does that.
TVelmoraAssetsGroup *TVelmoraAssetsGroupCollection::Groups(int index) const {
    return static_cast<TVelmoraAssetsGroup *>(Items(index));
}

// Null for an index out of range, -1 included, so the result of IndexOf can be passed straight in.
TVelmoraAssetsGroup *TVelmoraAssetsGroupCollection::GroupAt(int index) const {
    return index < 0 || index >= Count() ? nullptr : Groups(index);
}

// The comparison is exact, case included, and the first group of that description wins.
int TVelmoraAssetsGroupCollection::IndexOf(const std::string &descr) const {
    for (int i = 0; i < Count(); ++i)
        if (Groups(i)->Descr() == descr)
            return i;
    return -1;
}

int TVelmoraAssetsGroupCollection::IndexOf(const TVelmoraAssetsGroup *group) const {
    for (int i = 0; i < Count(); ++i)
        if (Groups(i) == group)
            return i;
    return -1;
}

// Groups without a class are passed over. When two groups support the same extension, the earlier
// one in the collection is taken.
TVelmoraAssetsGroup *TVelmoraAssetsGroupCollection::GroupByExtension(const std::string &ext) const {
    const std::string lower = sys::LowerCase(ext);
    for (int i = 0; i < Count(); ++i)
        if (Groups(i)->AssetClass() && Groups(i)->AssetClass()->IsExtensionSupported(lower))
            return Groups(i);
    return nullptr;
}

TVelmoraAssetsGroup *TVelmoraAssetsGroupCollection::GroupOfKind(TVelmoraAssetClass kind) const {
    // The test of `kind` stops a null kind at once; without it null would match the first group
    // that has no class yet.
    for (int i = 0; kind && i < Count(); ++i)
        if (Groups(i)->AssetClass() == kind)
            return Groups(i);
    return nullptr;
}

// For callers that cannot go on without the group. The asset's name, or its id as text, serves the
// message alone.
TVelmoraAssetsGroup &TVelmoraAssetsGroupCollection::RequireGroup(int index, const std::string &assetName) const {
    TVelmoraAssetsGroup *group = GroupAt(index);
    if (!group)
        throw EVelmoraAssetsException(sys::Format(assettexts::SInvalidGroupName, index, assetName));
    return *group;
}

// Looks for a held group first and calls `addGroup` when none takes the extension. The two
// messages tell the failures apart: `notFound` when no kind supports the extension, `notAdded`
// when a kind exists but the callback gave no group. A normal return is therefore not null.
TVelmoraAssetsGroup *TVelmoraAssetsGroupCollection::GroupForFile(
    const std::string &fileName, const std::function<TVelmoraAssetsGroup *(TVelmoraAssetClass)> &addGroup,
    const char *notFound, const char *notAdded) const {
    const std::string ext = LowerExt(fileName);
    if (TVelmoraAssetsGroup *group = GroupByExtension(ext))
        return group;
    TVelmoraAssetClass kind = GetSupportedAssetClass(ext);
    if (!kind)
        throw EVelmoraAssetsException(sys::Format(notFound, fileName, ext));
    TVelmoraAssetsGroup *group = addGroup(kind);
    if (!group)
        throw EVelmoraAssetsException(sys::Format(notAdded, fileName, ext));
    return group;
}

// --- TVelmoraAssetsGroup ----------------------------------------------------------------------------------

TVelmoraAssetsGroup::TVelmoraAssetsGroup(fmx::TCollection *collection) : fmx::TCollectionItem(collection) {
    EnsureDictionary();
}

TVelmoraAssetsGroup::TVelmoraAssetsGroup(fmx::TCollection *collection, TVelmoraAssetClass assetClass)
    : TVelmoraAssetsGroup(collection) {
    Initialize(assetClass);
}

void TVelmoraAssetsGroup::PublishProperties(fmx::TPropertyPublisher<TVelmoraAssetsGroup> &p) {
    using G = TVelmoraAssetsGroup;
    p.String(
        "DisplayName", [](const G &g) { return g.FDescr; }, [](G &g, const std::string &v) { g.SetDisplayName(v); });
    // Reading the name can fill FAssetClass (see GetAssetClassName), which is why the getter has
    // to cast the const away.
    p.String(
        "AssetClassName", [](const G &g) { return const_cast<G &>(g).GetAssetClassName(); },
        [](G &g, const std::string &v) { g.SetAssetClassName(v); });
}

TVelmoraAssetsGroup::~TVelmoraAssetsGroup() {
    try {
        // False leaves the archive alone: a group going from memory must not take its entries out
        // of the package's file.
        Clear(false);
    } catch (...) {
        // A handler failing while the group goes cannot stop the group from going.
    }
    FAssets.reset();
}

// The handler is attached as soon as the dictionary exists, so no asset enters or leaves
// unnoticed. The index by name, FHeldIn and the freeing of assets all hang on it. It captures
// `this`, so the dictionary must not outlive the group.
void TVelmoraAssetsGroup::EnsureDictionary() {
    if (FAssets)
        return;
    FAssets = std::make_unique<TVelmoraAssetDictionary>();
    FAssets->OnValueNotify = [this](TVelmoraAsset *const &asset, sys::TCollectionNotification action) {
        DoOnAssetsValueNotify(asset, action);
    };
}

// Also serves a group built without a class; the dictionary is then there already and is kept with
// what it holds.
void TVelmoraAssetsGroup::Initialize(TVelmoraAssetClass assetClass) {
    FAssetClass = assetClass;
    EnsureDictionary();
}

// Null for a group outside a TVelmoraAssetsGroupCollection, or in one that leads to no package.
// Callers have to expect this.
TVelmoraAssetsPackage *TVelmoraAssetsGroup::GetPackage() const {
    auto *collection = dynamic_cast<TVelmoraAssetsGroupCollection *>(Collection());
    return collection ? collection->FindPackage() : nullptr;
}

int TVelmoraAssetsGroup::GetGroupIndex() const {
    TVelmoraAssetsPackage *package = GetPackage();
    return package ? package->GetGroupIndex(FDescr) : -1;
}

// Without a package nobody is told and the change goes on, so a detached group can be used like
// any other.
void TVelmoraAssetsGroup::Announce(TVelmoraPackageEvent event, const void *item, bool before) const {
    if (TVelmoraAssetsPackage *package = GetPackage())
        package->Announce(event, item, before);
}

// The one place where an asset's membership and ownership change, whichever method touched the
// dictionary. Adding makes this group the holder and ends an earlier handing over. Leaving undoes
// the name entry and FHeldIn in either case, and frees the asset or leaves it to its holders when
// it was removed, not merely extracted.
void TVelmoraAssetsGroup::DoOnAssetsValueNotify(TVelmoraAsset *const &asset,
                                                sys::TCollectionNotification action) {
    if (action == sys::TCollectionNotification::cnAdded) {
        ListByName(*asset);
        asset->FHeldIn = this;
        asset->FHandedOver = false;
        return;
    }
    // Both steps must come before the delete below. UnlistByName still reads the asset's file
    // name, and with FHeldIn cleared the asset's destructor does not call Forget on a dictionary
    // that is in the middle of a change.
    UnlistByName(*asset);
    if (asset->FHeldIn == this)
        asset->FHeldIn = nullptr;
    // Forget takes the pair out by extraction because the asset is already in its destructor;
    // going on from here would delete it a second time.
    if (action != sys::TCollectionNotification::cnRemoved)
        return;
    Announce(TVelmoraPackageEvent::AssetRemove, asset, true);
    if (asset->FHolders.empty()) {
        delete asset;
    } else {
        // A model definition still names it: the asset stays theirs, belonging to no group or package.
        asset->FGroup = nullptr;
        // The mark lets ReleaseHolder delete the asset once the last holder lets go of it.
        asset->FHandedOver = true;
    }
    // The closing event carries null because the asset may be gone by now.
    Announce(TVelmoraPackageEvent::AssetRemove, nullptr, false);
}

// Called from the asset's destructor, after it has cleared its own FHeldIn. Nothing may escape
// from here, so each stage catches its errors, and the dictionary is updated even when the events
// or the archive fail.
void TVelmoraAssetsGroup::Forget(TVelmoraAsset &asset) noexcept {
    if (!FAssets)
        return;
    TVelmoraAsset *held = nullptr;
    sys::TGUID key = asset.Id;
    // Finding the id is not enough: another asset may sit under that key now, so the pointer is
    // compared too.
    if (!FAssets->TryGetValue(key, held) || held != &asset) {
        // The id was changed after the asset was added: the asset is found by identity.
        bool found = false;
        for (const auto &[id, value] : *FAssets)
            if (value == &asset) {
                key = id;
                found = true;
                break;
            }
        if (!found)
            return;
    }
    try {
        // The events carry null and not the asset, since the parts of its derived class are
        // already destroyed at this point.
        Announce(TVelmoraPackageEvent::AssetRemove, nullptr, true);
        // Removed on its own, the asset leaves the package's file too: a save or a reopening must not bring
        // it back.
        TVelmoraAssetsPackage *package = GetPackage();
        if (package && package->HasArchive()) {
            std::vector<std::string> names;
            // The sub-groups must still exist here, because the names of their entries are read
            // from them; the destructor frees them after this call.
            CollectArchiveEntries(asset, names);
            package->GetArchive()->DeleteFiles(names);
        }
    } catch (const std::exception &e) {
        fmx::Log::d("%s", e.what());
    } catch (...) {
        // Nothing that fails here can keep an asset that is being freed: it leaves the group all the same.
    }
    try {
        // Extracting makes the value handler drop the name entry without freeing the asset, whose
        // destructor is still running.
        FAssets->ExtractPair(key);
        Announce(TVelmoraPackageEvent::AssetRemove, nullptr, false);
    } catch (...) {
        // If the announcement threw, the pair is out already. If the extraction did and the key is
        // still there, it is tried once more.
        if (FAssets->ContainsKey(key))
            FAssets->ExtractPair(key);
    }
}

// The vector holds its own copy of the pointers, so a loop over it is not upset when the
// dictionary changes. It does not keep the assets alive.
std::vector<TVelmoraAsset *> TVelmoraAssetsGroup::AssetList() const {
    return FAssets ? FAssets->Values() : std::vector<TVelmoraAsset *>();
}

// A group without a class takes it from its place in the package and keeps it: index 2 gives entry
// 2 of VELMORA_ASSETCLASS_MAP. This needs the package's groups in the map's order. With index -1
// or one past the map, the base kind's name is returned and nothing is stored, so a later call
// tries again.
std::string TVelmoraAssetsGroup::GetAssetClassName() {
    if (!FAssetClass) {
        const int index = GetGroupIndex();
        if (index < 0 || index >= static_cast<int>(VELMORA_ASSETCLASS_MAP.size()))
            return TVelmoraAsset::Kind().ClassName();
        FAssetClass = VELMORA_ASSETCLASS_MAP[static_cast<size_t>(index)];
    }
    return FAssetClass->ClassName();
}

// A name that is not registered sets the base kind. A registered class that is no asset kind
// leaves the present kind as it was.
void TVelmoraAssetsGroup::SetAssetClassName(const std::string &value) {
    const fmx::TMetaClass *meta = fmx::GetClass(value);
    if (!meta) {
        FAssetClass = &TVelmoraAsset::Kind();
        return;
    }
    if (TVelmoraAssetClass kind = AssetKindOf(*meta))
        FAssetClass = kind;
}

TVelmoraAsset *TVelmoraAssetsGroup::GetAssetFromId(const sys::TGUID &id) const {
    TVelmoraAsset *asset = nullptr;
    return FAssets && FAssets->TryGetValue(id, asset) ? asset : nullptr;
}

// Several assets may share a name, and the one added first wins. With "a.png" listed under numbers
// 3 and 7, a search for "x/a.png" is cut to "a.png" and returns number 3. For an unknown name the
// range is empty, min_element returns its end, and the answer is null.
TVelmoraAsset *TVelmoraAssetsGroup::FindAssetByFilename(const std::string &fileName) const {
    const auto [first, last] = FByName.equal_range(NamePart(fileName));
    const auto earliest = std::min_element(
        first, last, [](const auto &a, const auto &b) { return a.second.first < b.second.first; });
    return earliest == last ? nullptr : earliest->second.second;
}

// An asset is listed in one group at a time, so an older listing goes first. FListedIn is the way
// back by which an assignment to Filename moves the entry; FAdded numbers the entries in the order
// of adding.
void TVelmoraAssetsGroup::ListByName(TVelmoraAsset &asset) {
    if (asset.Filename.FListedIn)
        asset.Filename.FListedIn->UnlistByName(asset);
    asset.Filename.FListedIn = this;
    FByName.emplace(asset.Filename.str(), std::make_pair(FAdded++, &asset));
}

// The entry is sought under the present name and then by identity, as other assets may share that
// name. This works because an assignment to Filename keeps the listed key equal to the value.
void TVelmoraAssetsGroup::UnlistByName(TVelmoraAsset &asset) {
    if (asset.Filename.FListedIn != this)
        return;
    asset.Filename.FListedIn = nullptr;
    const auto [first, last] = FByName.equal_range(asset.Filename.str());
    for (auto it = first; it != last; ++it)
        if (it->second.second == &asset) {
            FByName.erase(it);
            return;
        }
}

void TVelmoraAssetsGroup::Rename(TVelmoraAsset &asset, const std::string &from, const std::string &to) {
    const auto [first, last] = FByName.equal_range(from);
    for (auto it = first; it != last; ++it)
        if (it->second.second == &asset) {
            // The number is copied before the entry is erased and goes into the new one, so
            // renaming does not change which of several equal names is found first.
            const uint64_t added = it->second.first;
            FByName.erase(it);
            FByName.emplace(to, std::make_pair(added, &asset));
            return;
        }
}

TVelmoraAssetFilename &TVelmoraAssetFilename::operator=(std::string value) {
    // Must run before FValue changes: the old value is the key under which the group finds the
    // entry to move.
    if (FListedIn && value != FValue)
        FListedIn->Rename(FAsset, FValue, value);
    FValue = std::move(value);
    return *this;
}

// The search goes by the name part alone: while "a.png" is held, asking for "other/a.png" returns
// the held asset and the file is not opened. Otherwise the kind's importer is handed this group;
// nothing is added to the dictionary here.
TVelmoraAsset *TVelmoraAssetsGroup::GetAssetFromFile(const std::string &fileName) {
    if (TVelmoraAsset *found = FindAssetByFilename(fileName))
        return found;
    if (!FAssetClass)
        return nullptr;
    Announce(TVelmoraPackageEvent::AssetAdd, nullptr, true);
    TVelmoraAsset *asset = FAssetClass->ImportFromFile(this, fileName);
    Announce(TVelmoraPackageEvent::AssetAdd, asset, false);
    return asset;
}

// As with a file, a held asset of the same name is returned and the stream stays unread. A kind
// without New cannot be created and gives null.
TVelmoraAsset *TVelmoraAssetsGroup::GetAssetFromStream(const std::string &fileName, sys::TStream *stream) {
    if (TVelmoraAsset *found = FindAssetByFilename(fileName))
        return found;
    if (!FAssetClass || !FAssetClass->New)
        return nullptr;
    Announce(TVelmoraPackageEvent::AssetAdd, nullptr, true);
    std::unique_ptr<TVelmoraAsset> asset(FAssetClass->Create(this));
    // The import runs before the asset is added, so when it raises, the unique_ptr frees the asset
    // and the dictionary has not changed.
    asset->ImportFromStream(fileName, stream);
    // The plain pointer is needed because release() empties the unique_ptr, and the order in which
    // the arguments of Add are evaluated is not fixed.
    TVelmoraAsset *added = asset.get();
    EnsureDictionary();
    FAssets->Add(added->Id, asset.release());
    Announce(TVelmoraPackageEvent::AssetAdd, added, false);
    return added;
}

// True means the group owns the asset from now on. On false (null, or an id already held) and when
// it raises, the caller still owns it. The asset's own FGroup is not set here, so it should have
// been created for this group; its archive path is built from FGroup.
bool TVelmoraAssetsGroup::AddAsset(TVelmoraAsset *asset) {
    if (!asset)
        return false;
    TVelmoraAssetClass kind = asset->AssetKind();
    // The very same kind is asked for: an asset of a kind derived from the group's is refused too.
    if (kind != FAssetClass)
        throw EVelmoraAssetsException(sys::Format(assettexts::SInvalidGroupClass,
                                                  FAssetClass ? FAssetClass->QualifiedName() : std::string(),
                                                  asset->ClassType().QualifiedClassName()));
    EnsureDictionary();
    if (FAssets->ContainsKey(asset->Id)) {
        fmx::Log::d(assettexts::SAssetAlreadyExists, asset->Filename, FDescr);
        return false;
    }
    Announce(TVelmoraPackageEvent::AssetAdd, asset, true);
    FAssets->Add(asset->Id, asset);
    Announce(TVelmoraPackageEvent::AssetAdd, asset, false);
    return true;
}

// Asks for no free name: two calls with the same file name make two assets with different ids, and
// FindAssetByFilename then finds the first.
TVelmoraAsset *TVelmoraAssetsGroup::AddEmptyAsset(const std::string &fileName) {
    if (!FAssetClass || !FAssetClass->New)
        return nullptr;
    Announce(TVelmoraPackageEvent::AssetAdd, nullptr, true);
    std::unique_ptr<TVelmoraAsset> asset(FAssetClass->Create(this));
    asset->Filename = NamePart(fileName);
    TVelmoraAsset *added = asset.get();
    EnsureDictionary();
    FAssets->Add(added->Id, asset.release());
    Announce(TVelmoraPackageEvent::AssetAdd, added, false);
    return added;
}

TVelmoraAsset *TVelmoraAssetsGroup::AddEmptyAsset(const sys::TGUID &id) {
    if (!FAssetClass || !FAssetClass->New)
        return nullptr;
    EnsureDictionary();
    // An id held already would be a second owner of one key; the held asset serves.
    if (TVelmoraAsset *held = GetAssetFromId(id))
        return held;
    Announce(TVelmoraPackageEvent::AssetAdd, nullptr, true);
    std::unique_ptr<TVelmoraAsset> asset(FAssetClass->Create(this));
    // The id must be set before the add below, because it becomes the dictionary's key.
    asset->Id = id;
    TVelmoraAsset *added = asset.get();
    FAssets->Add(added->Id, asset.release());
    Announce(TVelmoraPackageEvent::AssetAdd, added, false);
    return added;
}

// Together with the overload for one asset this walks the whole tree below the group. It reads
// names from the assets in memory, so it has to run before they are freed.
void TVelmoraAssetsGroup::CollectArchiveEntries(std::vector<std::string> &names) const {
    for (TVelmoraAsset *asset : AssetList())
        CollectArchiveEntries(*asset, names);
    names.push_back(GetArchiveFilePath(GetArchivePath()));
}

// Sub-groups come first, then the asset's descriptor and its data entry. For an asset "a.png" with
// the path "G/{id}" the last two are "G/{id}/asset.json" and "G/{id}/a.png". The data name is
// listed whether or not such an entry exists.
void TVelmoraAssetsGroup::CollectArchiveEntries(const TVelmoraAsset &asset, std::vector<std::string> &names) {
    if (TVelmoraAssetsGroupCollection *subGroups = asset.SubGroups())
        for (int i = 0; i < subGroups->Count(); ++i)
            subGroups->Groups(i)->CollectArchiveEntries(names);
    const std::string path = asset.GetArchivePath();
    names.push_back(TVelmoraAsset::GetArchiveFilePath(path));
    names.push_back(path + "/" + NamePart(asset.Filename));
}

// Empties the group and, when asked, removes its entries from the package's archive as well. The
// archive comes first because the names of the entries are built from the assets that are then
// freed.
void TVelmoraAssetsGroup::Clear(bool deleteInArchive) {
    Announce(TVelmoraPackageEvent::GroupClear, this, true);
    TVelmoraAssetsPackage *package = GetPackage();
    if (deleteInArchive && FAssets && package && package->HasArchive()) {
        // All the entries go in one pass over the archive: one by one, each would move everything behind it.
        std::vector<std::string> names;
        CollectArchiveEntries(names);
        package->GetArchive()->DeleteFiles(names);
        // The entries of the sub-groups went in the same pass, so the sub-groups are cleared with
        // false and the archive is not touched again for them.
        for (TVelmoraAsset *asset : AssetList())
            if (TVelmoraAssetsGroupCollection *subGroups = asset->SubGroups()) {
                for (int i = 0; i < subGroups->Count(); ++i)
                    subGroups->Groups(i)->Clear(false);
                subGroups->Clear();
            }
    }
    if (FAssets) {
        Announce(TVelmoraPackageEvent::AssetClear, FAssets.get(), true);
        // The assets are freed through DoOnAssetsValueNotify, so one that a model definition still
        // holds outlives the group.
        FAssets->Clear();
        Announce(TVelmoraPackageEvent::AssetClear, FAssets.get(), false);
    }
    Announce(TVelmoraPackageEvent::GroupClear, this, false);
}

// Takes over the description, the owner asset and the class, but no assets: those of the source
// stay there, and those held here are dropped. With the same owner and description both groups
// then answer the same archive path. Any other source is left to the base class.
void TVelmoraAssetsGroup::Assign(const fmx::TPersistent *source) {
    const auto *group = dynamic_cast<const TVelmoraAssetsGroup *>(source);
    if (!group) {
        fmx::TCollectionItem::Assign(source);
        return;
    }
    Announce(TVelmoraPackageEvent::GroupAssign, this, true);
    FDescr = group->FDescr;
    FOwnerAsset = group->FOwnerAsset;
    FAssetClass = group->FAssetClass;
    EnsureDictionary();
    Announce(TVelmoraPackageEvent::AssetClear, FAssets.get(), true);
    FAssets->Clear();
    Announce(TVelmoraPackageEvent::AssetClear, FAssets.get(), false);
    Announce(TVelmoraPackageEvent::GroupAssign, this, false);
}

// The path grows by two parts per level. A top group "M" has the path "M", its asset {A} "M/{A}",
// that asset's sub-group "T" "M/{A}/T", and an asset in it "M/{A}/T/{B}". The load counts on this
// shape.
std::string TVelmoraAssetsGroup::GetArchivePath() const {
    if (FOwnerAsset)
        return FOwnerAsset->GetArchivePath() + "/" + FDescr;
    return FDescr;
}

std::string TVelmoraAssetsGroup::GetArchiveFilePath(const std::string &path) {
    return path + "/" + assettexts::SGroupJson;
}

// The class goes in by its qualified name, by which LoadFromArchive finds the kind again. A group
// without a class writes no such pair, and loading its descriptor raises.
std::unique_ptr<sys::TJSONObject> TVelmoraAssetsGroup::ToJSON() const {
    auto json = std::make_unique<sys::TJSONObject>();
    json->AddPair("Id", std::make_unique<sys::TJSONNumber>(static_cast<int32_t>(ID())));
    json->AddPair("Descr", FDescr);
    json->AddPair("Version", assettexts::SAssetVersion);
    if (FAssetClass)
        json->AddPair("AssetClass", FAssetClass->QualifiedName());
    return json;
}

// The Id has to be present but its value is not taken over; the description is the one thing
// restored.
void TVelmoraAssetsGroup::FromJSON(const sys::TJSONObject &value) {
    if (!value.Values("Id"))
        throw EVelmoraAssetsException(assettexts::SGroupIdMissing);
    if (const sys::TJSONValue *descr = value.Values("Descr"))
        FDescr = descr->Value();
}

void TVelmoraAssetsGroup::SaveToArchive(TVelmoraArchiveReference *archive, TDeferredReplace *replace) {
    if (!archive)
        return;
    const std::string path = GetArchivePath();
    // The group's descriptor must be written before its assets. An asset that finds no group
    // descriptor in the archive saves its group first, so the other order would have the two
    // calling each other without end.
    WriteDescriptor(*archive, GetArchiveFilePath(path), *ToJSON(), replace);
    for (TVelmoraAsset *asset : AssetList())
        asset->SaveToArchive(archive, path, replace);
}

// Reads the group's descriptor and gives the matching group, new or already held; the assets in
// the folder are not loaded here. Null means that there is no descriptor, while a descriptor that
// does not fit raises.
TVelmoraAssetsGroup *TVelmoraAssetsGroup::LoadFromArchive(TVelmoraAssetsGroupCollection *collection,
                                                          TVelmoraArchiveReference *archive,
                                                          const std::string &path) {
    if (!archive || !collection)
        return nullptr;
    const std::string name = GetArchiveFilePath(path);
    std::unique_ptr<sys::TJSONObject> json = ReadDescriptor(*archive, name);
    if (!json)
        return nullptr;
    const sys::TJSONValue *className = json->Values("AssetClass");
    TVelmoraAssetClass kind = className ? FindAssetKind(className->Value()) : nullptr;
    // The group's assets would be left out without a word.
    if (!kind)
        throw EVelmoraAssetsException(
            sys::Format(assettexts::SUnknownGroupKind, name, className ? className->Value() : std::string()));
    if (!json->Values("Id"))
        throw EVelmoraAssetsException(assettexts::SGroupIdMissing);
    // Groups are found by their folder: a description naming another folder would make a new group for
    // every entry of this one.
    const sys::TJSONValue *descr = json->Values("Descr");
    if (!descr || descr->Value() != LastPart(path))
        throw EVelmoraAssetsException(
            sys::Format(assettexts::SGroupFolderMismatch, name, descr ? descr->Value() : std::string()));
    // The folder of a group the collection holds already (a package's default groups) fills that group,
    // which must then be of the kind the descriptor names.
    if (TVelmoraAssetsGroup *held = collection->GroupAt(collection->IndexOf(descr->Value()))) {
        if (held->AssetClass() != kind)
            throw EVelmoraAssetsException(sys::Format(assettexts::SGroupKindMismatch, name, kind->QualifiedName(),
                                                      held->AssetClass() ? held->AssetClass()->QualifiedName()
                                                                         : std::string()));
        // The held group is returned as it is; nothing from the descriptor is copied into it.
        return held;
    }
    // The collection takes the group in as it is constructed and owns it. All checks stand before
    // this line, so a refused descriptor leaves no new group behind.
    auto *group = new TVelmoraAssetsGroup(collection, kind);
    group->FromJSON(*json);
    return group;
}

// An estimate: each asset counts with its own GetSize plus a flat 16, so two assets of 100 add 232
// to the sizes of the group and its dictionary.
int64_t TVelmoraAssetsGroup::GetSize() const {
    int64_t size = static_cast<int64_t>(sizeof(*this));
    if (FAssets) {
        size += static_cast<int64_t>(sizeof(*FAssets));
        for (TVelmoraAsset *asset : AssetList())
            size += asset->GetSize() + 16;
    }
    return size;
}

// The indent doubles at each step down: a group at 2 spaces has its assets at 4, their sub-groups
// at 8 and the assets in those at 16. An empty indent stays empty throughout.
std::string TVelmoraAssetsGroup::Log(const std::string &indent) const {
    std::string text = sys::Format("%s%s (%s)\r\n", indent, FDescr,
                                   FAssetClass ? FAssetClass->ClassName() : TVelmoraAsset::Kind().ClassName());
    for (TVelmoraAsset *asset : AssetList())
        text += asset->Log(indent + indent);
    return text;
}

// --- TVelmoraAsset ----------------------------------------------------------------------------------------

TVelmoraAsset::TVelmoraAsset(TVelmoraAssetsGroup *group)
    : Id(sys::TGUID::NewGuid()), FGroup(group), FSubGroups(std::make_unique<TVelmoraAssetsGroupCollection>(this)) {}

void TVelmoraAsset::PublishProperties(fmx::TPropertyPublisher<TVelmoraAsset> &p) {
    p.Class<TVelmoraAssetsGroupCollection>("SubGroups", [](const TVelmoraAsset &a) { return a.FSubGroups.get(); });
}

// FHeldIn is still set when the asset is deleted directly, and Forget then takes it out of the
// group and the package's archive. When the group itself removes the asset, the value handler has
// cleared FHeldIn before, and the archive is left alone.
TVelmoraAsset::~TVelmoraAsset() {
    // However the asset goes, its group forgets it and so does every model definition holding it: none of
    // them reads it afterwards (a package save walks the group).
    if (TVelmoraAssetsGroup *group = std::exchange(FHeldIn, nullptr))
        group->Forget(*this);
    std::vector<TModelDef *> holders;
    // The list is moved out first, so a holder that calls RemoveHolder while it forgets the asset
    // cannot change the vector the loop walks.
    holders.swap(FHolders);
    if (ModelAssetHooks().ForgetAsset)
        for (TModelDef *holder : holders)
            ModelAssetHooks().ForgetAsset(holder, this);
    FSubGroups.reset();
}

// A holder added twice is listed twice and must be removed twice; RemoveHolder takes out one entry
// per call.
void TVelmoraAsset::AddHolder(TModelDef *holder) {
    FHolders.push_back(holder);
}

void TVelmoraAsset::RemoveHolder(const TModelDef *holder) noexcept {
    if (auto it = std::find(FHolders.begin(), FHolders.end(), holder); it != FHolders.end())
        FHolders.erase(it);
}

// Static because it may delete the asset, which the caller must not use afterwards. Deleting takes
// three things: a group has handed the asset over, no holder is left, and no group holds it again.
// In all other cases someone else still owns it.
void TVelmoraAsset::ReleaseHolder(TVelmoraAsset *asset, const TModelDef *holder) noexcept {
    if (!asset)
        return;
    asset->RemoveHolder(holder);
    if (asset->FHandedOver && asset->FHolders.empty() && !asset->FHeldIn)
        delete asset;
}

TVelmoraAssetClass TVelmoraAsset::AssetKind() const {
    return AssetKindOf(ClassType());
}

// Goes by FGroup, which is null once the asset has been handed over to its holders; such an asset
// belongs to no package.
TVelmoraAssetsPackage *TVelmoraAsset::Package() const noexcept {
    return FGroup ? FGroup->GetPackage() : nullptr;
}

std::string TVelmoraAsset::GetArchivePath() const {
    const std::string id = sys::GUIDToString(Id);
    return FGroup ? FGroup->GetArchivePath() + "/" + id : id;
}

std::string TVelmoraAsset::GetArchiveFilePath(const std::string &path) {
    return sys::Format("%s/asset.json", path);
}

std::string TVelmoraAsset::DataEntryName(const std::string &groupPath) const {
    return sys::Format("%s/%s/%s", groupPath, sys::GUIDToString(Id), NamePart(Filename));
}

void TVelmoraAsset::WriteEntry(TVelmoraArchiveReference &archive, const std::string &name, sys::TStream &data,
                               TDeferredReplace *replace) {
    // The namespace has to be written out: the member's name hides the function, and an
    // unqualified call would find this method instead.
    assetarchive::WriteEntry(archive, name, data, replace);
}

// Writes what all kinds share, the descriptor and the sub-groups, but no data entry. `path` is the
// group's folder and should equal the group's GetArchivePath, because the sub-groups build their
// paths from their owner and not from `path`.
void TVelmoraAsset::SaveToArchive(TVelmoraArchiveReference *archive, const std::string &path,
                                  TDeferredReplace *replace) {
    if (!archive)
        return;
    // An asset saved on its own brings its whole group along when the archive does not know the
    // group yet. The group writes its descriptor first, so the assets it saves find that
    // descriptor and do not come back here.
    if (FGroup && !archive->FileExists(TVelmoraAssetsGroup::GetArchiveFilePath(path)))
        FGroup->SaveToArchive(archive, replace);
    WriteDescriptor(*archive, GetArchiveFilePath(path + "/" + sys::GUIDToString(Id)), *ToJSON(), replace);
    for (int i = 0; i < FSubGroups->Count(); ++i)
        FSubGroups->Groups(i)->SaveToArchive(archive, replace);
}

void TVelmoraAsset::LoadFromArchive(TVelmoraArchiveReference *, const std::string &, TPackageDataBudget *) {}

TVelmoraAsset *TVelmoraAsset::LoadFromArchive(TVelmoraArchiveReference *archive, TVelmoraAssetsGroup *group,
                                              const std::string &path, TPackageDataBudget *budget) {
    if (!archive)
        return nullptr;
    // Lists and sorts the names of the whole archive for this one call. Whoever loads many assets
    // should build the index once and use the overload that takes it.
    return LoadFromArchive(archive, group, path, TArchiveEntryNames::Of(*archive), budget);
}

// Names keeps the archive's order and ByName holds indices into it in sorted order: for "b", "a",
// "b" it is 1, 0, 2. Indices stay valid when the object is copied or moved. The index is a
// snapshot, so entries written later are not in it.
TArchiveEntryNames TArchiveEntryNames::Of(TVelmoraArchiveReference &archive) {
    TArchiveEntryNames result;
    result.Names = archive.GetFileNames();
    result.ByName.resize(result.Names.size());
    for (size_t i = 0; i < result.ByName.size(); ++i)
        result.ByName[i] = i;
    std::stable_sort(result.ByName.begin(), result.ByName.end(),
                     [&names = result.Names](size_t a, size_t b) { return names[a] < names[b]; });
    return result;
}

// Names with a common prefix lie side by side in sorted order, so a binary search finds the first
// and the loop runs to the end of the stretch. With the names "m/2", "k", "m/1", ByName is 1, 2,
// 0; the prefix "m/" collects 2 and 0, and the final sort gives 0, 2, the archive's order.
std::vector<size_t> TArchiveEntryNames::StartingWith(const std::string &prefix) const {
    auto it = std::lower_bound(ByName.begin(), ByName.end(), prefix,
                               [this](size_t at, const std::string &text) { return Names[at] < text; });
    std::vector<size_t> found;
    for (; it != ByName.end() && Names[*it].compare(0, prefix.size(), prefix) == 0; ++it)
        found.push_back(*it);
    std::sort(found.begin(), found.end());
    return found;
}

// Loads the asset in folder `path` into `group`: descriptor, kind, checks, adding, data, and then
// the same for the assets in its sub-groups. A descriptor that fails a check raises. Without a
// group the descriptor and its type are still checked, but no asset is made and the result is
// null.
TVelmoraAsset *TVelmoraAsset::LoadFromArchive(TVelmoraArchiveReference *archive, TVelmoraAssetsGroup *group,
                                              const std::string &path, const TArchiveEntryNames &names,
                                              TPackageDataBudget *budget) {
    if (!archive)
        return nullptr;
    TVelmoraAsset *result = nullptr;
    const std::string name = GetArchiveFilePath(path);
    // Every entry of an asset's folder belongs to the asset its descriptor describes: an entry without
    // one, or a descriptor of no kind, would be an asset left out without a word.
    std::unique_ptr<sys::TJSONObject> json = ReadDescriptor(*archive, name);
    if (!json) {
        // The message names the first entry found in the folder, or the folder itself when it
        // holds none.
        std::string entry = path;
        for (const std::string &file : archive->GetFileNames())
            if (file.compare(0, path.size() + 1, path + "/") == 0) {
                entry = file;
                break;
            }
        throw EVelmoraAssetsException(sys::Format(assettexts::SDescriptorMissing, entry, name));
    }
    {
        const sys::TJSONValue *type = json->Values("Type");
        TVelmoraAssetClass kind = type ? FindAssetKind(type->Value()) : nullptr;
        // A kind without New cannot be created, so it is refused like an unknown one.
        if (!kind || !kind->New)
            throw EVelmoraAssetsException(
                sys::Format(assettexts::SUnknownAssetType, name, type ? type->Value() : std::string()));
        if (group) {
            std::unique_ptr<TVelmoraAsset> asset(kind->Create(group));
            // Replaces the fresh id from the constructor with the stored one. This must come
            // before AddAsset, which files the asset under its id.
            asset->FromJSON(*json);
            // The folder is the asset's address: a descriptor naming another id or a file outside its own
            // folder would make saves write where the asset does not live.
            sys::TGUID folderId;
            if (!sys::TryStringToGUID(LastPart(path), folderId) || folderId != asset->Id)
                throw EVelmoraAssetsException(
                    sys::Format(assettexts::SAssetFolderMismatch, name, sys::GUIDToString(asset->Id)));
            // A name with a separator differs from its own name part: "x/a.png" against "a.png".
            // The two dot names contain no separator and would pass that comparison, so they are
            // tested by themselves.
            if (asset->Filename != NamePart(asset->Filename) || asset->Filename == "." ||
                asset->Filename == "..")
                throw EVelmoraAssetsException(sys::Format(assettexts::SInvalidAssetFilename, name, asset->Filename));
            // The descriptor names the entry that holds the asset's data. Only a texture or a model may have
            // none, and then nothing else beside the descriptor: a texture is saved without a picture when its
            // file could not be read (it reads that file again later), a model without a definition.
            const std::string data = path + "/" + asset->Filename;
            const bool hasData = archive->FileExists(data);
            if (!hasData && ((kind != &TVelmoraTextureAsset::Kind() && kind != &TVelmoraModelAsset::Kind()) ||
                             FolderHoldsData(*archive, path)))
                throw EVelmoraAssetsException(sys::Format(assettexts::SAssetEntryMissing, name, data));
            TVelmoraAsset *candidate = asset.get();
            if (group->AddAsset(candidate)) {
                // The group owns the asset from here on; until this point any error above frees it
                // through the unique_ptr.
                asset.release();
                if (hasData)
                    candidate->LoadFromArchive(archive, path, budget);
                result = candidate;
            } else {
                // The id is held already, as when several entries of one folder lead here. The new
                // object is dropped, the held asset becomes the result, and its data is not read
                // again.
                result = group->GetAssetFromId(candidate->Id);
            }
        }
    }
    // Only assets with sub-groups (models) have entries below them to look for.
    if (!result || result->SubGroups()->Count() == 0)
        return result;
    // With the path "M/{A}" n is 2. The entry "M/{A}/T/{B}/b.png" has 5 parts, which is n + 3:
    // part 2 names the sub-group "T", and the first 4 parts are the sub-asset's folder. The
    // asset's own "M/{A}/a.dat" has 3 parts and is passed over.
    const std::size_t n = SplitPath(path).size();
    // Only the names that start with the path are visited, in the archive's order: a package of many models
    // is read in time proportional to its entries.
    for (const size_t at : names.StartingWith(path)) {
        const std::string &entry = names.Names[at];
        const std::vector<std::string> parts = SplitPath(entry);
        if (parts.size() <= n + 1)
            continue;
        // Only the folders directly below this asset: deeper assets are loaded by their own owner.
        if (parts.size() != n + 3)
            continue;
        // A folder naming a sub-group the asset does not have is left alone: only model assets have
        // sub-groups, and they have all ten.
        TVelmoraAssetsGroup *subGroup = result->GetSubGroup(parts[n]);
        if (!subGroup)
            continue;
        // A load starts from an entry beside the descriptor; the descriptor itself is read inside
        // the call below.
        if (entry.find('.') == std::string::npos || parts.back() == assettexts::SAssetJson)
            continue;
        // The same index and the same budget go down with the call, so the archive is not listed
        // again for each sub-asset and all data entries count towards one limit.
        LoadFromArchive(archive, subGroup, JoinPath(parts, parts.size() - 1), names, budget);
    }
    return result;
}

void TVelmoraAsset::ImportFromFile(const std::string &fileName) {
    // The stream lives as long as this call, so ImportFromStream must not keep the pointer to it.
    sys::TFileStream file(fileName, sys::fmOpenRead | sys::fmShareDenyNone);
    ImportFromStream(fileName, &file);
}

// sizeof goes by this class, so fields of a derived kind are not counted here, nor are the
// sub-groups.
int64_t TVelmoraAsset::GetSize() const {
    return static_cast<int64_t>(sizeof(*this)) + GetStringSize(Filename.str());
}

std::unique_ptr<sys::TJSONObject> TVelmoraAsset::ToJSON() const {
    auto json = std::make_unique<sys::TJSONObject>();
    json->AddPair("Type", ClassType().QualifiedClassName());
    json->AddPair("Id", sys::GUIDToString(Id));
    json->AddPair("Version", assettexts::SAssetVersion);
    // The name is stored URL-encoded and FromJSON decodes it; the two must change together, or
    // saved names come back altered.
    json->AddPair("Filename", sys::URLEncode(Filename.str()));
    json->AddPair("Extension", Extension);
    return json;
}

// Only the Id is required: a missing Filename or Extension leaves the present value. Setting the
// Id does not move an asset already held to a new key in its group's dictionary, so this belongs
// before the asset is added.
void TVelmoraAsset::FromJSON(const sys::TJSONObject &value) {
    const sys::TJSONValue *id = value.Values("Id");
    if (!id)
        throw sys::Exception(assettexts::SAssetIdNotSet);
    Id = sys::StringToGUID(id->Value());
    if (const sys::TJSONValue *name = value.Values("Filename"))
        Filename = sys::URLDecode(name->Value());
    if (const sys::TJSONValue *ext = value.Values("Extension"))
        Extension = ext->Value();
}

std::string TVelmoraAsset::Log(const std::string &indent) const {
    std::string text = sys::Format("%s%s (%s)\r\n", indent, Filename, Extension);
    for (int i = 0; i < FSubGroups->Count(); ++i)
        text += FSubGroups->Groups(i)->Log(indent + indent);
    return text;
}

// --- Sub-groups -------------------------------------------------------------------------------------------

TVelmoraAssetsGroup *TVelmoraAsset::AddSubGroup(TVelmoraAssetClass assetClass) {
    // An asset has one sub-group per description: asking again for the same kind returns the one
    // already there.
    if (!FSubGroups || !assetClass)
        return nullptr;
    if (TVelmoraAssetsGroup *found = GetSubGroup(assetClass->Descr))
        return found;
    auto *group = new TVelmoraAssetsGroup(FSubGroups.get(), assetClass);
    // The owner makes the archive path of the sub-group start with this asset's folder. Without it
    // the path would be the bare description, as for a group at the top of the package.
    group->SetOwnerAsset(this);
    group->SetDisplayName(assetClass->Descr);
    return group;
}

// An index out of range does nothing. The group's destructor clears with false, so its entries
// stay in the archive.
void TVelmoraAsset::RemoveSubGroup(int index) {
    if (TVelmoraAssetsGroup *group = GetSubGroup(index))
        delete group;
}

// An unknown description gives index -1, for which the overload above does nothing.
void TVelmoraAsset::RemoveSubGroup(const std::string &descr) {
    RemoveSubGroup(GetSubGroupIndex(descr));
}

void TVelmoraAsset::ClearSubGroup(int index) {
    // Frees the assets in memory; their entries in the archive stay.
    if (TVelmoraAssetsGroup *group = GetSubGroup(index))
        group->Clear(false);
}

TVelmoraAssetsGroup *TVelmoraAsset::GetSubGroup(int index) const {
    // The check matters while the asset goes: unique_ptr::reset clears the pointer before it
    // deletes the collection, so a call coming back during that time gets null.
    return FSubGroups ? FSubGroups->GroupAt(index) : nullptr;
}

TVelmoraAssetsGroup *TVelmoraAsset::GetSubGroup(const std::string &descr) const {
    return GetSubGroup(GetSubGroupIndex(descr));
}

int TVelmoraAsset::GetSubGroupIndex(const std::string &descr) const {
    return FSubGroups ? FSubGroups->IndexOf(descr) : -1;
}

int TVelmoraAsset::GetSubGroupIndex(const TVelmoraAssetsGroup *subGroup) const {
    return FSubGroups ? FSubGroups->IndexOf(subGroup) : -1;
}

TVelmoraAssetsGroup *TVelmoraAsset::GetSubGroupByExtension(const std::string &ext) const {
    return FSubGroups ? FSubGroups->GroupByExtension(ext) : nullptr;
}

TVelmoraAssetsGroup *TVelmoraAsset::GetSubGroupOfKind(TVelmoraAssetClass kind) const {
    return FSubGroups ? FSubGroups->GroupOfKind(kind) : nullptr;
}

// The extension picks the first sub-group that supports it, and the name is looked up in that
// group alone.
TVelmoraAsset *TVelmoraAsset::FindSubAsset(const std::string &fileName) const {
    TVelmoraAssetsGroup *group = GetSubGroupByExtension(LowerExt(fileName));
    return group ? group->FindAssetByFilename(fileName) : nullptr;
}

// Creates the sub-group for the file's kind when none takes the extension, and raises when no kind
// supports it. A file whose name the sub-group already holds gives the held asset.
TVelmoraAsset *TVelmoraAsset::AddSubAssetFromFile(const std::string &fileName) {
    if (!FSubGroups)
        return nullptr;
    TVelmoraAssetsGroup *group = FSubGroups->GroupForFile(
        fileName, [this](TVelmoraAssetClass kind) { return AddSubGroup(kind); }, assettexts::SNoSubGroupFound,
        assettexts::SNoSubGroupAdded);
    return group->GetAssetFromFile(fileName);
}

TVelmoraAsset *TVelmoraAsset::GetSubAssetFromId(int subGroup, const sys::TGUID &id) const {
    // An index without a sub-group raises, with the id as text in the message, while an id unknown
    // to the sub-group gives null.
    return FSubGroups->RequireGroup(subGroup, sys::GUIDToString(id)).GetAssetFromId(id);
}

TVelmoraAsset *TVelmoraAsset::GetSubAssetFromFile(int subGroup, const std::string &fileName) {
    // The caller chooses the sub-group here, so the file's extension is not compared with the
    // group's kind as it is in AddSubAssetFromFile.
    return FSubGroups->RequireGroup(subGroup, fileName).GetAssetFromFile(fileName);
}

TVelmoraAsset *TVelmoraAsset::GetSubAssetFromStream(int subGroup, const std::string &fileName,
                                                    sys::TStream *stream) {
    return FSubGroups->RequireGroup(subGroup, fileName).GetAssetFromStream(fileName, stream);
}

} // namespace velmora
