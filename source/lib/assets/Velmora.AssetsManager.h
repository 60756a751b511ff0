// Asset packages: named sets of textures, models and data streams kept in one ZIP archive, sorted into one
// group per asset kind and described by "group.json" and "asset.json" descriptors; the assets manager that
// owns packages and the archive references they share.
#pragma once

#include "lib/archive/Velmora.ArchiveReferences.h"
#include "lib/utils/Velmora.Utils.Types.h"
#include "platform/fmx/core/Collection.h"
#include "platform/fmx/core/Component.h"
#include "platform/fmx/core/PropertyInfo.h"
#include "platform/fmx/gfx/Bitmap.h"
#include "platform/sys/Collections.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/GUID.h"
#include "platform/sys/JSON.h"
#include "platform/sys/Streams.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora {

class TModelDef;

namespace assetarchive {
class TDeferredReplace;
class TPackageDataBudget;
} // namespace assetarchive

namespace assettexts {
inline constexpr const char *SUnitName = "Velmora.AssetsManager";
inline constexpr const char *STextureAssetType = "Velmora.AssetsManager.TVelmoraTextureAsset";
inline constexpr const char *SAssetVersion = "1.2";
inline constexpr const char *SGroupJson = "group.json";
inline constexpr const char *SAssetJson = "asset.json";
// Package
inline constexpr const char *SNoGroupFound = "no valid asset group for this media type found: %s [\"%s\"]";
inline constexpr const char *SNoGroupAdded = "no valid asset group for this media type added: %s [\"%s\"]";
inline constexpr const char *SNoSubGroupFound = "no valid asset subgroup for this media type found: %s [\"%s\"]";
inline constexpr const char *SNoSubGroupAdded = "no valid asset subgroup for this media type added: %s [\"%s\"]";
inline constexpr const char *SInvalidGroupName = "invalid group name \"%d\" for asset \"%s\"";
inline constexpr const char *SMissingManager = "missing assets manager reference in package";
inline constexpr const char *SMissingManagerFile = "missing assets manager reference in package on loading from file";
inline constexpr const char *SMissingManagerStream =
    "missing assets manager reference in package on loading from stream";
inline constexpr const char *SMissingReferences = "missing archive references in assets manager";
inline constexpr const char *SMissingReferencesFile =
    "missing archive references in assets manager on loading from file";
inline constexpr const char *SMissingReferencesStream =
    "missing archive references in assets manager on loading from stream";
// Groups and the shared asset
inline constexpr const char *SInvalidGroupClass = "failed to add existing asset - invalid group class %s <> %s";
inline constexpr const char *SGroupIdMissing = "failed to read group from json - missing \"Id\" field";
inline constexpr const char *SAssetIdNotSet = "failed to load asset - id not set";
inline constexpr const char *SOwnerNotAssigned =
    "Unexpected group collection owner. Only package or asset allowed, but not assigned";
inline constexpr const char *SOwnerOfClass =
    "Unexpected group collection owner. Only package or asset allowed, but %s found";
inline constexpr const char *SOwnerAssetWithoutGroup =
    "Unexpected group collection owner. Asset owner set, but group not assigned";
inline constexpr const char *SAssetAlreadyExists = "asset \"%s\" already exists in group \"%s\" - could be an asset "
                                                   "loaded implicitly by another asset (maybe a texture autoloaded "
                                                   "by a model)";
// What a package read from outside must not do: these stop the load with a clear error.
inline constexpr const char *SInvalidDescriptor = "invalid descriptor \"%s\" - not a JSON object";
inline constexpr const char *SDescriptorTooLarge = "descriptor \"%s\" is larger than %d bytes";
inline constexpr const char *SDataEntryTooLarge = "data entry \"%s\" is larger than %d bytes";
inline constexpr const char *SDataEntryRatio = "data entry \"%s\" inflates to more than %d times its compressed size";
inline constexpr const char *SPackageDataTooLarge =
    "package \"%s\": its data entries take more than %d bytes in all (refused at \"%s\")";
inline constexpr const char *SGroupFolderMismatch = "group descriptor \"%s\" describes another group: \"%s\"";
inline constexpr const char *SGroupKindMismatch = "group descriptor \"%s\" names the kind %s for a group of %s";
inline constexpr const char *SPackageFileMissing = "package file \"%s\" does not exist";
inline constexpr const char *SPackageFileIsFolder = "package file \"%s\" is a folder, not a file";
inline constexpr const char *SPackageFileLinkLoop =
    "package file \"%s\" lies behind symbolic links that lead round in a loop";
inline constexpr const char *SPackageFileUnreachable = "package file \"%s\" cannot be reached: %s";
inline constexpr const char *SPackageEmpty = "package \"%s\" is empty - not a ZIP archive";
inline constexpr const char *SPackageNotZip = "package \"%s\" is not a readable ZIP archive: %s";
inline constexpr const char *SAssetFolderMismatch = "asset descriptor \"%s\" holds the id of another asset: %s";
inline constexpr const char *SInvalidAssetFilename = "asset descriptor \"%s\" holds an invalid file name: \"%s\"";
inline constexpr const char *SUnknownAssetType = "asset descriptor \"%s\" names no asset kind: \"%s\"";
inline constexpr const char *SUnknownGroupKind = "group descriptor \"%s\" names no asset kind: \"%s\"";
inline constexpr const char *SAssetEntryMissing = "asset descriptor \"%s\" names \"%s\", which the package does not hold";
inline constexpr const char *SDescriptorMissing = "data entry \"%s\" has no descriptor \"%s\"";
inline constexpr const char *SPackageDamaged = "package \"%s\" is damaged: %s";
// Kinds
inline constexpr const char *SFilenameEmpty = "AssetsManager.TextureAsset - filename empty";
inline constexpr const char *SInvalidExtension = "AssetsManager.TextureAsset exception - invalid file extension";
inline constexpr const char *SUnsupportedFormat = "AssetsManager.TextureAsset - unsupported file format \"%s\"";
inline constexpr const char *SFailedToLoadTexture = "failed to load texture %s (\"%s\") [%s]";
inline constexpr const char *STextureUnreadable = "texture \"%s\" cannot be read: %s";
inline constexpr const char *STextureInPackage = "package \"%s\": %s";
inline constexpr const char *SAutocreatedAssetNotFound = "autocreated asset not found for %s";
inline constexpr const char *SStreamFilenameEmpty = "AssetsManager.AudioAsset - filename empty";
inline constexpr const char *SStreamInvalidExtension = "AssetsManager.AudioAsset exception - invalid file extension";
inline constexpr const char *SStreamUnsupportedFormat = "AssetsManager.AudioAsset - unsupported file format \"%s\"";
inline constexpr const char *SNoModelLoader = "no model loader installed for model assets";
inline constexpr const char *SNoModelExporter = "no model exporter installed for model assets";
inline constexpr const char *SNotAModelAsset = "asset \"%s\" is a %s where a model asset is required";
// Locations
inline constexpr const char *SMissingWriteAccess = "Failed to read/write package - missing write-access in folder: ";
// The folder that refuses a new file, and the system's reason (no such folder, not a folder, a link loop).
inline constexpr const char *SFolderNotWritable = "Failed to read/write package - cannot write in folder \"%s\": %s";
inline constexpr const char *SLoadingPackage = "Please wait, loading package ...";
} // namespace assettexts

// The subsystem's own failures; silent at application level like every abort.
class EVelmoraAssetsException : public sys::EAbort {
public:
    using sys::EAbort::EAbort;
};

class TVelmoraAsset;
class TVelmoraAssetsGroup;
class TVelmoraAssetsGroupCollection;
class TVelmoraAssetsPackage;
class TVelmoraAssetsManager;

// One asset kind: what a class reference does for it. Kind-level operations run on it without an asset.
struct TVelmoraAssetKind {
    const fmx::TMetaClass &(*Meta)();
    int GroupId;       // index in VELMORA_ASSETCLASS_MAP; -1 for the abstract kinds
    const char *Descr; // the group's description; "" for the abstract kinds
    std::vector<std::string> Extensions;
    // A new asset of the kind in the group (not added to it); null for the abstract kinds.
    TVelmoraAsset *(*New)(TVelmoraAssetsGroup *group);
    // The kind's import of one file's bytes into the group; null where the kind cannot import.
    TVelmoraAsset *(*Import)(TVelmoraAssetsGroup *group, const std::string &fileName, sys::TStream *stream);

    std::string ClassName() const;
    // "Velmora.AssetsManager.TVelmoraTextureAsset"
    std::string QualifiedName() const;
    // Exact comparison: callers lower-case first.
    bool IsExtensionSupported(std::string_view ext) const;
    // Opens the file and imports it; the texture kind opens nothing here (it reads its image when first
    // asked, or when a package stores it).
    TVelmoraAsset *ImportFromFile(TVelmoraAssetsGroup *group, const std::string &fileName) const;
    TVelmoraAsset *ImportFromStream(TVelmoraAssetsGroup *group, const std::string &fileName,
                                    sys::TStream *stream) const;
    TVelmoraAsset *Create(TVelmoraAssetsGroup *group) const;
    bool InheritsFrom(const TVelmoraAssetKind &ancestor) const;
};
using TVelmoraAssetClass = const TVelmoraAssetKind *;

// The ten kinds in their fixed order: the index is the kind's group id and the package's default order.
extern const std::array<TVelmoraAssetClass, 10> VELMORA_ASSETCLASS_MAP;
// The twelve kinds (the ten and the two abstract ones) by class name or qualified name; null when none.
TVelmoraAssetClass FindAssetKind(std::string_view name);
// The kind of a class of the registry; null when the class is no asset class.
TVelmoraAssetClass AssetKindOf(const fmx::TMetaClass &meta);
// The first kind, in map order, that lists the extension; null when none does.
TVelmoraAssetClass GetSupportedAssetClass(std::string_view ext);

enum class TVelmoraPackageEvent {
    PackageModified,
    PackageInitialize,
    PackageClear,
    PackageName,
    PackageLoad,
    PackageAssign,
    GroupsModified,
    GroupAssign,
    GroupAdd,
    GroupRemove,
    GroupClear,
    AssetsModified,
    AssetAdd,
    AssetRemove,
    AssetClear
};
// AItem: the object the change concerns (package, group, group collection, asset dictionary, asset) or null.
using TOnPackageEvent =
    std::function<void(TVelmoraAssetsPackage *ASender, TVelmoraPackageEvent AEvent, const void *AItem)>;

using TVelmoraAssetDictionary = sys::TDictionary<sys::TGUID, TVelmoraAsset *>;

// An asset's file name, read and written as a string. The group that holds the asset finds it by name
// through an index of its own, so a new name is told to that group.
class TVelmoraAssetFilename {
public:
    explicit TVelmoraAssetFilename(TVelmoraAsset &asset) noexcept : FAsset(asset) {}
    TVelmoraAssetFilename(const TVelmoraAssetFilename &) = delete;
    TVelmoraAssetFilename &operator=(const TVelmoraAssetFilename &other) { return *this = other.FValue; }
    TVelmoraAssetFilename &operator=(std::string value);

    operator const std::string &() const noexcept { return FValue; }
    const std::string &str() const noexcept { return FValue; }
    bool empty() const noexcept { return FValue.empty(); }
    size_t size() const noexcept { return FValue.size(); }
    const char *c_str() const noexcept { return FValue.c_str(); }

    friend bool operator==(const TVelmoraAssetFilename &a, const TVelmoraAssetFilename &b) noexcept {
        FComparisons.fetch_add(1, std::memory_order_relaxed);
        return a.FValue == b.FValue;
    }
    friend bool operator==(const TVelmoraAssetFilename &a, std::string_view b) noexcept {
        FComparisons.fetch_add(1, std::memory_order_relaxed);
        return a.FValue == b;
    }
    // How often an asset's name has been compared with another name, in all the program: a look-up by name
    // through a group's index compares none, a scan of the group compares one for each asset it passes.
    static uint64_t Comparisons() noexcept { return FComparisons.load(std::memory_order_relaxed); }
    friend std::string operator+(const std::string &a, const TVelmoraAssetFilename &b) {
        return a + b.FValue;
    }
    friend std::string operator+(const char *a, const TVelmoraAssetFilename &b) { return a + b.FValue; }
    friend std::string operator+(const TVelmoraAssetFilename &a, const std::string &b) {
        return a.FValue + b;
    }
    friend std::string operator+(const TVelmoraAssetFilename &a, const char *b) { return a.FValue + b; }
    friend std::ostream &operator<<(std::ostream &out, const TVelmoraAssetFilename &name) {
        return out << name.FValue;
    }

private:
    friend class TVelmoraAssetsGroup;
    TVelmoraAsset &FAsset;
    std::string FValue;
    // The group whose name index lists the asset, while it holds the asset.
    TVelmoraAssetsGroup *FListedIn = nullptr;
    static inline std::atomic<uint64_t> FComparisons{0};
};

// The groups of a package, or the sub-groups of an asset.
class TVelmoraAssetsGroupCollection : public fmx::TOwnedCollection {
    VELMORA_CLASS(TVelmoraAssetsGroupCollection, fmx::TOwnedCollection, assettexts::SUnitName)

    explicit TVelmoraAssetsGroupCollection(fmx::TPersistent *owner);
    // The owning package, or the package of the owning asset's group; raises for any other owner.
    TVelmoraAssetsPackage *GetPackage() const;
    // The same without raising: null where there is no package.
    TVelmoraAssetsPackage *FindPackage() const noexcept;
    TVelmoraAssetsGroup *Groups(int index) const;

    // The lookups packages and assets share over their groups: by position (null outside), by description
    // (exact), by the group itself (-1 when absent), and the first group whose kind lists the extension.
    TVelmoraAssetsGroup *GroupAt(int index) const;
    int IndexOf(const std::string &descr) const;
    int IndexOf(const TVelmoraAssetsGroup *group) const;
    TVelmoraAssetsGroup *GroupByExtension(const std::string &ext) const;
    // The first group of exactly that kind; null when there is none.
    TVelmoraAssetsGroup *GroupOfKind(TVelmoraAssetClass kind) const;
    // The group at that position; raises "invalid group name" naming the asset (its GUID or file name).
    TVelmoraAssetsGroup &RequireGroup(int index, const std::string &assetName) const;
    // The group for the file's extension, made from the kind that lists it when there is none yet; raises
    // with the "found" or "added" text (formatted with the file name and extension) when neither works.
    TVelmoraAssetsGroup *GroupForFile(const std::string &fileName,
                                      const std::function<TVelmoraAssetsGroup *(TVelmoraAssetClass)> &addGroup,
                                      const char *notFound, const char *notAdded) const;
};

class TVelmoraAssetsGroup : public fmx::TCollectionItem {
    VELMORA_CLASS(TVelmoraAssetsGroup, fmx::TCollectionItem, assettexts::SUnitName)

    explicit TVelmoraAssetsGroup(fmx::TCollection *collection);
    TVelmoraAssetsGroup(fmx::TCollection *collection, TVelmoraAssetClass assetClass);
    // DisplayName, AssetClassName.
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraAssetsGroup> &p);
    ~TVelmoraAssetsGroup() override;

    void Initialize(TVelmoraAssetClass assetClass);
    TVelmoraAssetsPackage *GetPackage() const;
    int GetGroupIndex() const;
    std::string GetDisplayName() const override { return FDescr; }
    void SetDisplayName(const std::string &value) override { FDescr = value; }
    const std::string &Descr() const noexcept { return FDescr; }
    TVelmoraAsset *OwnerAsset() const noexcept { return FOwnerAsset; }
    void SetOwnerAsset(TVelmoraAsset *value) noexcept { FOwnerAsset = value; }
    TVelmoraAssetClass AssetClass() const noexcept { return FAssetClass; }
    const TVelmoraAssetDictionary &Assets() const noexcept { return *FAssets; }
    int Count() const noexcept { return FAssets ? FAssets->Count() : 0; }
    // The assets in dictionary order.
    std::vector<TVelmoraAsset *> AssetList() const;

    // A group without kind takes the kind of the map row at its position (and keeps it).
    std::string GetAssetClassName();
    void SetAssetClassName(const std::string &value);

    TVelmoraAsset *GetAssetFromId(const sys::TGUID &id) const;
    // Compares the name part of the file name, case-sensitively; of two assets of one name, the earlier in
    // the list. Takes the same time however many assets the group holds.
    TVelmoraAsset *FindAssetByFilename(const std::string &fileName) const;
    TVelmoraAsset *GetAssetFromFile(const std::string &fileName);
    TVelmoraAsset *GetAssetFromStream(const std::string &fileName, sys::TStream *stream);
    // Takes the asset over when it is added (True); an id already present is logged and refused.
    bool AddAsset(TVelmoraAsset *asset);
    TVelmoraAsset *AddEmptyAsset(const std::string &fileName);
    TVelmoraAsset *AddEmptyAsset(const sys::TGUID &id);
    void Clear(bool deleteInArchive);
    void Delete() { Clear(true); }
    void Assign(const fmx::TPersistent *source) override;

    std::string GetArchivePath() const;
    static std::string GetArchiveFilePath(const std::string &path);
    std::unique_ptr<sys::TJSONObject> ToJSON() const;
    void FromJSON(const sys::TJSONObject &value);
    // Through the save's replace session when one is given (see assetarchive::WriteEntry).
    void SaveToArchive(TVelmoraArchiveReference *archive, assetarchive::TDeferredReplace *replace);
    // The group described by path + "/group.json": the collection's group of that description when it has
    // one (raising when that group is of another kind), else a new one appended; null when there is no
    // descriptor or its kind is unknown.
    static TVelmoraAssetsGroup *LoadFromArchive(TVelmoraAssetsGroupCollection *collection,
                                                TVelmoraArchiveReference *archive, const std::string &path);
    int64_t GetSize() const;
    std::string Log(const std::string &indent) const;

    // Announces through the package's events, when there is a package.
    void Announce(TVelmoraPackageEvent event, const void *item, bool before) const;

private:
    friend class TVelmoraAssetFilename;
    friend class TVelmoraAsset;
    friend class TVelmoraAssetsPackage;
    void DoOnAssetsValueNotify(TVelmoraAsset *const &asset, sys::TCollectionNotification action);
    void EnsureDictionary();
    // The asset is freed outright: it leaves the dictionary without being freed again.
    void Forget(TVelmoraAsset &asset) noexcept;
    // The name index follows the assets the dictionary holds and the names they are given.
    void ListByName(TVelmoraAsset &asset);
    void UnlistByName(TVelmoraAsset &asset);
    void Rename(TVelmoraAsset &asset, const std::string &from, const std::string &to);
    // The archive entries of the group: each asset's sub-groups' entries, its descriptor and data, and the
    // group's own descriptor last.
    void CollectArchiveEntries(std::vector<std::string> &names) const;
    static void CollectArchiveEntries(const TVelmoraAsset &asset, std::vector<std::string> &names);

    std::string FDescr;
    TVelmoraAsset *FOwnerAsset = nullptr;
    TVelmoraAssetClass FAssetClass = nullptr;
    std::unique_ptr<TVelmoraAssetDictionary> FAssets;
    // The assets by name, each with the count of assets added before it, so that of two of one name the
    // earlier in the list is found, as a walk through the list would.
    std::unordered_multimap<std::string, std::pair<uint64_t, TVelmoraAsset *>> FByName;
    uint64_t FAdded = 0;
};

// The entry names of an archive in its own order, with their positions sorted by name, so the entries under
// one folder are found without visiting the others.
struct TArchiveEntryNames {
    std::vector<std::string> Names;
    std::vector<size_t> ByName;
    static TArchiveEntryNames Of(TVelmoraArchiveReference &archive);
    // The positions of the names that start with `prefix`, in the archive's order.
    std::vector<size_t> StartingWith(const std::string &prefix) const;
};

// The part every asset shares: identity, descriptor, archive paths, sub-groups.
class TVelmoraAsset : public fmx::TPersistent {
    VELMORA_CLASS(TVelmoraAsset, fmx::TPersistent, assettexts::SUnitName)

    explicit TVelmoraAsset(TVelmoraAssetsGroup *group = nullptr);
    ~TVelmoraAsset() override;
    // SubGroups.
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraAsset> &p);

    static const TVelmoraAssetKind &Kind();
    // The asset's own kind.
    TVelmoraAssetClass AssetKind() const;

    TVelmoraAssetsGroup *Group() const noexcept { return FGroup; }
    TVelmoraAssetsGroupCollection *SubGroups() const noexcept { return FSubGroups.get(); }
    // The package of the asset's group, or null.
    TVelmoraAssetsPackage *Package() const noexcept;

    std::string GetArchivePath() const;
    static std::string GetArchiveFilePath(const std::string &path);
    // Writes the descriptor and the sub-groups; path is the path of the group holding the asset. A whole
    // save passes its replace session (see assetarchive::WriteEntry), a single asset's write none.
    virtual void SaveToArchive(TVelmoraArchiveReference *archive, const std::string &path,
                               assetarchive::TDeferredReplace *replace);
    // The kind's data from the asset folder, counted against the load's budget when one is given; nothing
    // here.
    virtual void LoadFromArchive(TVelmoraArchiveReference *archive, const std::string &path,
                                 assetarchive::TPackageDataBudget *budget);
    // Reads the descriptor path + "/asset.json", adds the asset to the group, loads its data and sub-groups.
    static TVelmoraAsset *LoadFromArchive(TVelmoraArchiveReference *archive, TVelmoraAssetsGroup *group,
                                          const std::string &path, assetarchive::TPackageDataBudget *budget);
    // The same with the archive's entry names given: a caller that loads many assets lists them once.
    static TVelmoraAsset *LoadFromArchive(TVelmoraArchiveReference *archive, TVelmoraAssetsGroup *group,
                                          const std::string &path, const TArchiveEntryNames &names,
                                          assetarchive::TPackageDataBudget *budget);

    // Opens the file for reading and imports its bytes.
    virtual void ImportFromFile(const std::string &fileName);
    virtual void ImportFromStream(const std::string &fileName, sys::TStream *stream) = 0;

    virtual int64_t GetSize() const;
    virtual std::unique_ptr<sys::TJSONObject> ToJSON() const;
    virtual void FromJSON(const sys::TJSONObject &value);
    std::string Log(const std::string &indent) const;

    // Sub-groups: no announcements of their own.
    TVelmoraAssetsGroup *AddSubGroup(TVelmoraAssetClass assetClass);
    void RemoveSubGroup(int index);
    void RemoveSubGroup(const std::string &descr);
    void ClearSubGroup(int index);
    TVelmoraAssetsGroup *GetSubGroup(int index) const;
    TVelmoraAssetsGroup *GetSubGroup(const std::string &descr) const;
    int GetSubGroupIndex(const std::string &descr) const;
    int GetSubGroupIndex(const TVelmoraAssetsGroup *subGroup) const;
    TVelmoraAssetsGroup *GetSubGroupByExtension(const std::string &ext) const;
    TVelmoraAssetsGroup *GetSubGroupOfKind(TVelmoraAssetClass kind) const;
    TVelmoraAsset *FindSubAsset(const std::string &fileName) const;
    bool SubAssetExists(const std::string &fileName) const { return FindSubAsset(fileName) != nullptr; }
    TVelmoraAsset *AddSubAssetFromFile(const std::string &fileName);
    TVelmoraAsset *GetSubAssetFromId(int subGroup, const sys::TGUID &id) const;
    TVelmoraAsset *GetSubAssetFromFile(int subGroup, const std::string &fileName);
    TVelmoraAsset *GetSubAssetFromStream(int subGroup, const std::string &fileName, sys::TStream *stream);

    sys::TGUID Id;
    // The name part the asset was imported under, also its data entry's name.
    TVelmoraAssetFilename Filename{*this};
    std::string Extension; // with its point
    bool Cached = false;
    bool IsStandalone = false;

    // Holders beside the group: a model definition whose textures name the asset (one entry per hold). A
    // group that lets go of a held asset hands it to them, so that it belongs to no group and goes with its
    // last holder; an asset freed outright tells each holder, which forgets it.
    void AddHolder(TModelDef *holder);
    void RemoveHolder(const TModelDef *holder) noexcept;
    // Gives the hold back, freeing an asset that a group handed over once nobody holds it.
    static void ReleaseHolder(TVelmoraAsset *asset, const TModelDef *holder) noexcept;

protected:
    // The name of the asset's data entry: asset path + "/" + the name part of Filename.
    std::string DataEntryName(const std::string &groupPath) const;
    // Writes the bytes as an entry (delete, then add), so a rewritten entry holds exactly the new bytes.
    static void WriteEntry(TVelmoraArchiveReference &archive, const std::string &name, sys::TStream &data,
                           assetarchive::TDeferredReplace *replace);

    TVelmoraAssetsGroup *FGroup;
    std::unique_ptr<TVelmoraAssetsGroupCollection> FSubGroups;

private:
    friend class TVelmoraAssetsGroup;
    std::vector<TModelDef *> FHolders;
    // The group whose dictionary holds the asset, while one does.
    TVelmoraAssetsGroup *FHeldIn = nullptr;
    // A group let go of the asset while it was held: the holders own it from then on.
    bool FHandedOver = false;
};

class TVelmoraTextureAsset : public TVelmoraAsset {
    VELMORA_CLASS(TVelmoraTextureAsset, TVelmoraAsset, assettexts::SUnitName)

    explicit TVelmoraTextureAsset(TVelmoraAssetsGroup *group = nullptr) : TVelmoraAsset(group) {}
    ~TVelmoraTextureAsset() override;
    static const TVelmoraAssetKind &Kind();

    // The cached bitmap, else the data entry of the package's archive, else the image file (OriginalFilename,
    // then its name part in the current folder); null after logging when none can be read.
    virtual fmx::TBitmap *GetBitmap();
    virtual fmx::TBitmap *GetBitmapFromArchive(TVelmoraArchiveReference *archive);
    // Records the names; with a stream its image is decoded and cached at once, as nothing else holds it.
    void ImportFromStream(const std::string &fileName, sys::TStream *stream) override;
    // Records the names without reading: the image file is read when the bitmap is first asked for.
    void ImportFromFile(const std::string &fileName) override;
    // The asset owns `bitmap` from now on.
    virtual void ImportFromCachedBitmap(const std::string &fileName, fmx::TBitmap *bitmap);
    fmx::TBitmap *CachedBitmap() const noexcept { return FCachedBitmap; }
    // A user of the shared bitmap (a texture's material) flipped it in place. The asset keeps count, so
    // what it stores stays the picture as its file has it.
    void BitmapFlipped(TTextureFlipping flip) noexcept;
    TTextureFlippings FlipsApplied() const noexcept { return FFlipsApplied; }
    // A copy of the bitmap as its file decodes, the flips undone; null without a bitmap.
    std::unique_ptr<fmx::TBitmap> DecodedBitmap();

    void SaveToArchive(TVelmoraArchiveReference *archive, const std::string &path,
                       assetarchive::TDeferredReplace *replace) override;
    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    void FromJSON(const sys::TJSONObject &value) override;

    std::string OriginalFilename;

private:
    void SetCachedBitmap(fmx::TBitmap *bitmap);
    fmx::TBitmap *ReadBitmapFile(const std::string &name);
    // The image in the stream, read by the reader its extension chooses.
    fmx::TBitmap *DecodeBitmap(sys::TStream &stream, const std::string &ext, const std::string &name) const;
    fmx::TBitmap *FCachedBitmap = nullptr;
    TTextureFlippings FFlipsApplied;
};

// What model assets need from the model layers above this one: the definition's upkeep (filled in by the
// definitions) and reading and writing a definition as a model file (filled in by the model file layer).
// Plain function pointers, so the table is ready before any start-up code runs.
struct TVelmoraModelAssetHooks {
    void (*FreeModel)(TModelDef *model) = nullptr;
    int64_t (*ModelSize)(const TModelDef *model) = nullptr;
    TVelmoraAsset *(*ModelAsset)(const TModelDef *model) = nullptr;
    void (*SetModelAsset)(TModelDef *model, TVelmoraAsset *asset) = nullptr;
    void (*SetModelPackage)(TModelDef *model, TVelmoraAssetsPackage *package) = nullptr;
    // A texture asset the model holds is freed outright: the model forgets it.
    void (*ForgetAsset)(TModelDef *model, TVelmoraAsset *asset) = nullptr;
    // Reads a definition of any registered model format from the stream; the options say which.
    TModelDef *(*LoadModel)(sys::TStream &stream, const TVelmoraLoadOptions &options) = nullptr;
    // Writes the definition as a model file in JSON form, neither zipped nor indented.
    void (*SaveModel)(const TModelDef &model, sys::TStream &stream) = nullptr;
};
TVelmoraModelAssetHooks &ModelAssetHooks() noexcept;

class TVelmoraModelAsset : public TVelmoraAsset {
    VELMORA_CLASS(TVelmoraModelAsset, TVelmoraAsset, assettexts::SUnitName)

    explicit TVelmoraModelAsset(TVelmoraAssetsGroup *group = nullptr);
    ~TVelmoraModelAsset() override;
    static const TVelmoraAssetKind &Kind();

    TModelDef *Model() const noexcept { return FModel; }
    // Holds the definition (one held before is not freed here) and, owning it, ties it to this asset.
    virtual void SetModel(TModelDef *value, bool owns = true);
    bool OwnsModel() const noexcept { return FOwnsModel; }
    TVelmoraLoadOptions GetLoadOptions() const;
    static TModelDef *InternalLoadModelDefFromStream(sys::TStream *stream, TVelmoraAssetsPackage *package,
                                                     const std::string &path);

    void ImportFromStream(const std::string &fileName, sys::TStream *stream) override;
    void SaveToArchive(TVelmoraArchiveReference *archive, const std::string &path,
                       assetarchive::TDeferredReplace *replace) override;
    void LoadFromArchive(TVelmoraArchiveReference *archive, const std::string &path,
                         assetarchive::TPackageDataBudget *budget) override;
    using TVelmoraAsset::LoadFromArchive;
    int64_t GetSize() const override;

private:
    void InitializeSubGroups();
    void FreeModel();
    TModelDef *FModel = nullptr;
    bool FOwnsModel = false;
};

// A kind that keeps the file's bytes unchanged.
class TVelmoraStreamAsset : public TVelmoraAsset {
    VELMORA_CLASS(TVelmoraStreamAsset, TVelmoraAsset, assettexts::SUnitName)

    explicit TVelmoraStreamAsset(TVelmoraAssetsGroup *group = nullptr);
    static const TVelmoraAssetKind &Kind();

    sys::TMemoryStream &Stream() noexcept { return *FStream; }

    void ImportFromStream(const std::string &fileName, sys::TStream *stream) override;
    void SaveToArchive(TVelmoraArchiveReference *archive, const std::string &path,
                       assetarchive::TDeferredReplace *replace) override;
    void LoadFromArchive(TVelmoraArchiveReference *archive, const std::string &path,
                         assetarchive::TPackageDataBudget *budget) override;
    using TVelmoraAsset::LoadFromArchive;
    int64_t GetSize() const override;

private:
    std::unique_ptr<sys::TMemoryStream> FStream;
};

#define VELMORA_STREAM_ASSET(Name)                                                                           \
    class Name : public TVelmoraStreamAsset {                                                                \
        VELMORA_CLASS(Name, TVelmoraStreamAsset, assettexts::SUnitName)                                      \
        explicit Name(TVelmoraAssetsGroup *group = nullptr) : TVelmoraStreamAsset(group) {}                  \
        static const TVelmoraAssetKind &Kind();

VELMORA_STREAM_ASSET(TVelmoraAudioAsset)
};
VELMORA_STREAM_ASSET(TVelmoraVideoAsset)
};
VELMORA_STREAM_ASSET(TVelmoraMiscAsset)
};
VELMORA_STREAM_ASSET(TVelmoraDialogueAsset)
    // The interpreted dialogue; nothing in the system builds one.
    fmx::TPersistent *GetDialogueSystem() const noexcept { return FDialogueSystem; }

private:
    fmx::TPersistent *FDialogueSystem = nullptr;
};
VELMORA_STREAM_ASSET(TVelmoraInventoryAsset)
    fmx::TPersistent *GetInventory() const noexcept { return FInventory; }

private:
    fmx::TPersistent *FInventory = nullptr;
};
VELMORA_STREAM_ASSET(TVelmoraScriptAsset)
};
VELMORA_STREAM_ASSET(TVelmoraPrefabAsset)
};
VELMORA_STREAM_ASSET(TVelmoraSkillsAsset)
    fmx::TPersistent *GetSkillSystem() const noexcept { return FSkillSystem; }

private:
    fmx::TPersistent *FSkillSystem = nullptr;
};
#undef VELMORA_STREAM_ASSET

class TVelmoraAssetsPackage : public fmx::TCollectionItem {
    VELMORA_CLASS(TVelmoraAssetsPackage, fmx::TCollectionItem, assettexts::SUnitName)

    static constexpr int TextureGroup = 1;
    static constexpr int GroupCount = 10;

    explicit TVelmoraAssetsPackage(fmx::TCollection *collection);
    // A destructor cannot raise: where the assets added since the last save cannot reach the file as the
    // package goes (`delete package`, the manager's destructor), the failure is only logged and those adds
    // are lost, the file keeping what it held. A program that must know calls Close or Flush first, or lets
    // the package go through the manager's RemovePackage or ClearPackages or the collection's Delete or
    // Clear, which raise instead.
    ~TVelmoraAssetsPackage() override;
    // DisplayName, Groups, Filename (setting it opens the file, also while the owner is read from a stream).
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraAssetsPackage> &p);

    void Initialize();
    // Lets go of the archive; assets added since the last save reach the file first. When they cannot, it
    // raises, the file keeps what it held, and the package keeps its archive and those adds, for a later
    // Close, Flush or save.
    void Close();
    // Puts the assets added since the last save into the package's file now (see AddAssetFromFile).
    void Flush();
    virtual void Clear(bool deleteInArchive);
    virtual void Delete() { Clear(true); }
    std::string GetDisplayName() const override { return FDescr; }
    void SetDisplayName(const std::string &value) override;
    const sys::TGUID &GUID() const noexcept { return FGUID; }
    TVelmoraAssetsGroupCollection *Groups() const noexcept { return FGroups.get(); }
    virtual void SetGroups(const TVelmoraAssetsGroupCollection *value);
    virtual TVelmoraAssetsManager *GetManager() const;
    virtual TVelmoraArchiveReference *GetArchive();
    bool HasArchive() const noexcept { return FArchive != nullptr; }

    TVelmoraAssetsGroup *AddGroup(TVelmoraAssetClass assetClass);
    // The group and its assets go, and their entries leave the package's file (raising, the group kept,
    // when they cannot).
    void RemoveGroup(int index);
    void RemoveGroup(const std::string &descr);
    void ClearGroup(int index, bool deleteInArchive);
    TVelmoraAssetsGroup *GetGroup(int index) const;
    TVelmoraAssetsGroup *GetGroup(const std::string &descr) const;
    int GetGroupIndex(const std::string &descr) const;
    int GetGroupIndex(const TVelmoraAssetsGroup *group) const;
    TVelmoraAssetsGroup *GetGroupByExtension(const std::string &ext) const;
    // The first group of exactly that kind, wherever it stands; null when there is none.
    TVelmoraAssetsGroup *GetGroupOfKind(TVelmoraAssetClass kind) const;
    TVelmoraAsset *FindAsset(const std::string &fileName) const;
    bool AssetExists(const std::string &fileName) const { return FindAsset(fileName) != nullptr; }
    TVelmoraAsset *FindAssetByArchivePath(const std::string &path) const;
    // Adds the file as an asset of the group its extension names. Adds write into a working copy that the
    // package and every package sharing its archive read at once; the copy replaces the file whole at the
    // next save, Flush, close or load, or sooner once the adds since the last replacement have grown as
    // large as the file, so that a run of adds costs time in proportion to what it adds. The same holds for
    // every import into the package: assets added from a stream or as sub-assets, and an asset's data
    // replaced by its ImportFromFile or ImportFromStream.
    TVelmoraAsset *AddAssetFromFile(const std::string &fileName);
    TVelmoraAsset *GetAssetFromId(int group, const sys::TGUID &id) const;
    TVelmoraAsset *GetAssetFromFile(int group, const std::string &fileName);
    TVelmoraAsset *GetAssetFromStream(int group, const std::string &fileName, sys::TStream *stream);
    TVelmoraAsset *GetOwnerAssetFromId(TVelmoraAsset *owner, int group, const sys::TGUID &id) const;
    TVelmoraAsset *GetOwnerAssetFromFile(TVelmoraAsset *owner, int group, const std::string &fileName);
    TVelmoraAsset *GetOwnerAssetFromStream(TVelmoraAsset *owner, int group, const std::string &fileName,
                                           sys::TStream *stream);

    virtual void LoadFromFile(const std::string &fileName);
    virtual void LoadFromStream(sys::TStream &stream);
    // Every asset of the archive; their data entries count against the load's budget when one is given.
    void LoadAllAssetsFromArchive(assetarchive::TPackageDataBudget *budget);
    virtual void SaveToFile(const std::string &fileName);
    virtual void SaveToStream(sys::TStream &stream);
    // Writes every group into the archive within one opening of it.
    void SaveGroupsToArchive(TVelmoraArchiveReference &archive);

    void SetUserLoadOptions(const TVelmoraLoadOptions &options);
    void UnsetUserLoadOptions();
    bool UserLoadOptionsActive() const noexcept { return FUserOptionsSet; }
    const TVelmoraLoadOptions &UserLoadOptions() const noexcept { return FUserOptions; }
    void Assign(const fmx::TPersistent *source) override;

    // Locations: path variables ({HOME}, {ASSETS}, {DOCS}, {LIB}, {PUBLIC}, {DOWNLOADS}, {SHARED_DOCS},
    // {SHARED_DOWNLOADS}) resolve to the user's folders, and every path uses '/'.
    static std::string GetPathVariable(const std::string &var);
    static std::string ReplacePathVariables(const std::string &path);
    static std::string NormalizePath(const std::string &path);
    // Creates a new file of a name no other file has in the folder and removes it again, so a file already
    // there or another check at the same time makes no difference; the current folder for an empty one.
    static bool IsDirectoryWriteable(const std::string &folder);
    // The same, giving the system's error number of the failure, or 0.
    static int DirectoryWriteError(const std::string &folder);
    virtual std::string GetFilename() const { return FFilename; }
    virtual void SetFilename(const std::string &value);
    void Refresh();

    virtual int64_t GetSize() const;
    std::string Log() const;

    void Announce(TVelmoraPackageEvent event, const void *item, bool before);

    TOnPackageEvent OnModifyBefore;
    TOnPackageEvent OnModifyAfter;

    // Keeps the archive open through a whole save, load or clear of this package, so each entry written,
    // read or deleted does not reopen it and rewrite its directory. Off, every entry reopens the archive
    // (kept switchable for measuring the difference); the bytes written are the same either way.
    bool KeepArchiveOpen = true;
    // Limits on what one data entry of a package may inflate to, both refused with a clear error before
    // the data are read: 256 MiB in all, and 250 times its compressed bytes once it passes 1 MiB (real
    // assets compress far less; deflate allows about 1032). A negative size or a ratio of 0 switches off.
    static inline int64_t MaxDataEntrySize = int64_t(256) << 20;
    static inline int64_t MaxInflationRatio = 250;
    static inline int64_t InflationRatioFloor = int64_t(1) << 20;
    // What all the data entries read while a package loads may inflate to together, refused by the
    // package's name before the entry that would pass it is read: four entries at the limit above. A
    // negative size switches off.
    static inline int64_t MaxPackageDataSize = int64_t(1) << 30;

private:
    TVelmoraArchiveReferences *RequireReferences(const char *noManager, const char *noReferences) const;
    // Loads the archive (whose reference the package takes over) in place of what the package holds; on
    // failure the package keeps what it held. name: the file or package name errors give.
    void LoadFromArchive(TVelmoraArchiveReference *archive, const std::string &name, const std::string &fileName);
    void RestoreAfterFailedLoad(std::unique_ptr<TVelmoraAssetsGroupCollection> previous,
                                TVelmoraArchiveReference *previousArchive, std::string previousFilename);
    TVelmoraAsset *GetAssetInGroup(TVelmoraAssetsGroup *group, int index, const std::string &name) const;

    TVelmoraArchiveReference *FArchive = nullptr;
    std::string FFilename;
    sys::TGUID FGUID;
    std::string FDescr;
    std::unique_ptr<TVelmoraAssetsGroupCollection> FGroups;
    bool FUserOptionsSet = false;
    TVelmoraLoadOptions FUserOptions;
};

class TVelmoraAssetsPackageCollection : public fmx::TOwnedCollection {
    VELMORA_CLASS(TVelmoraAssetsPackageCollection, fmx::TOwnedCollection, assettexts::SUnitName)

    explicit TVelmoraAssetsPackageCollection(fmx::TPersistent *owner);
    // The owner as a manager; null without owner, an invalid cast for another owner.
    TVelmoraAssetsManager *GetManager() const;
    TVelmoraAssetsPackage *Packages(int index) const;
    // Every package first puts the assets it holds added into its file (see TVelmoraAssetsPackage::Close);
    // when one cannot, this raises before any package goes, and they all stay. Delete(index), and Clear
    // or Assign through the base class, do the same for each package before it goes.
    void Clear();
    // Each package's Close, in order; raises at the first that fails.
    void CloseAll();

protected:
    void Notify(fmx::TCollectionItem *item, fmx::TCollectionNotification action) override;
};

enum class TVelmoraLevelOfDetail { LowQuality, MediumQuality, HighQuality, ExcellentQuality };

class TVelmoraAssetsManager : public fmx::TComponent {
    VELMORA_CLASS(TVelmoraAssetsManager, fmx::TComponent, assettexts::SUnitName)

    explicit TVelmoraAssetsManager(fmx::TComponent *owner);
    ~TVelmoraAssetsManager() override;
    // LOD, Packages.
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraAssetsManager> &p);

    TVelmoraArchiveReferences *ArchiveReferences() const noexcept { return FArchiveReferences.get(); }
    TVelmoraAssetsPackageCollection *Packages() const noexcept { return FPackages.get(); }
    TVelmoraLevelOfDetail LOD = TVelmoraLevelOfDetail::LowQuality;

    virtual int64_t GetSize() const;
    virtual TVelmoraAssetsPackage *AddEmptyPackage(const std::string &descr);
    virtual int GetPackageIndex(const sys::TGUID &id) const;
    virtual int GetPackageIndex(const std::string &descr) const;
    virtual TVelmoraAssetsPackage *GetPackage(const sys::TGUID &id) const;
    virtual TVelmoraAssetsPackage *GetPackage(const std::string &descr) const;
    // These let packages go: each first puts the assets it holds added into its file (see
    // TVelmoraAssetsPackage::Close), and raises when that fails, the package then staying. A manager that
    // is freed with adds still held can only log a failure (see ~TVelmoraAssetsPackage): a program that
    // must know calls ClearPackages, or each package's Close or Flush, first.
    virtual void RemovePackage(const sys::TGUID &id);
    virtual void RemovePackage(const std::string &descr);
    void SetPackages(const TVelmoraAssetsPackageCollection *value);
    void ClearPackages();
    virtual TVelmoraAssetsPackage *LoadPackageFromFile(const std::string &fileName);
    void Refresh();

private:
    std::unique_ptr<TVelmoraArchiveReferences> FArchiveReferences;
    std::unique_ptr<TVelmoraAssetsPackageCollection> FPackages;
};

// Registers the twelve asset classes and lets archive references save packages; undone by the finaliser.
void InitializeAssetsModule();
void FinalizeAssetsModule();

} // namespace velmora
