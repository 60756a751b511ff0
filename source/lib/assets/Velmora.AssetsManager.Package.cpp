// The package: its ten groups, loading and saving through its archive reference, lookups and events.
#include "lib/assets/Velmora.AssetsManager.Archive.h"
#include "lib/assets/Velmora.AssetsManager.h"

#include "platform/sys/Format.h"
#include "platform/sys/Paths.h"
#include "platform/sys/ScopeExit.h"
#include "platform/sys/Files.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Strings.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <map>
#include <set>

namespace velmora {

using namespace assetarchive;

namespace {
// Why a name given as a package names no file: nothing there, a folder, a link loop or the system's reason.
std::string NotAFileMessage(const std::string &fileName) {
    struct stat status {};
    const bool there = !fileName.empty() && ::stat(fileName.c_str(), &status) == 0;
    const int error = there || fileName.empty() ? 0 : errno;
    if (there && S_ISDIR(status.st_mode))
        return sys::Format(assettexts::SPackageFileIsFolder, fileName);
    if (error == ELOOP)
        return sys::Format(assettexts::SPackageFileLinkLoop, fileName);
    if (error != 0 && error != ENOENT && error != ENOTDIR)
        return sys::Format(assettexts::SPackageFileUnreachable, fileName, sys::SysErrorMessage(error));
    return sys::Format(assettexts::SPackageFileMissing, fileName);
}

TVelmoraAsset *FindAssetInHierarchy(const TVelmoraAssetsPackage &package, const TVelmoraAsset *at,
                                    const std::vector<std::string> &parts, size_t first) {
    const int index = package.GetGroupIndex(parts[first]);
    if (index < 0)
        return nullptr;
    TVelmoraAssetsGroup *group = at ? at->GetSubGroup(index) : package.GetGroup(index);
    if (!group || parts.size() - first < 3)
        return nullptr;
    sys::TGUID id;
    if (!sys::TryStringToGUID(parts[first + 1], id))
        return nullptr;
    TVelmoraAsset *asset = group->GetAssetFromId(id);
    if (!asset || parts.size() - first == 3)
        return asset;
    return FindAssetInHierarchy(package, asset, parts, first + 2);
}
} // namespace

TVelmoraAssetsPackage::TVelmoraAssetsPackage(fmx::TCollection *collection) : fmx::TCollectionItem(collection) {
    Initialize();
}

void TVelmoraAssetsPackage::PublishProperties(fmx::TPropertyPublisher<TVelmoraAssetsPackage> &p) {
    using P = TVelmoraAssetsPackage;
    p.String(
        "DisplayName", [](const P &x) { return x.FDescr; }, [](P &x, const std::string &v) { x.SetDisplayName(v); });
    p.Class<TVelmoraAssetsGroupCollection>(
        "Groups", [](const P &x) { return x.FGroups.get(); },
        [](P &x, TVelmoraAssetsGroupCollection *v) { x.SetGroups(v); });
    p.String(
        "Filename", [](const P &x) { return x.GetFilename(); }, [](P &x, const std::string &v) { x.SetFilename(v); });
}

TVelmoraAssetsPackage::~TVelmoraAssetsPackage() {
    // A package that is going announces nothing: its listeners may be gone before it.
    OnModifyBefore = nullptr;
    OnModifyAfter = nullptr;
    try {
        Close();
    } catch (const std::exception &e) {
        // Nothing can report from a destructor; the file keeps what it held before the adds.
        fmx::Log::d("%s", e.what());
    } catch (...) {
    }
    if (TVelmoraArchiveReference *archive = std::exchange(FArchive, nullptr))
        archive->DecRef();
    if (FGroups) {
        try {
            FGroups->Clear();
        } catch (...) {
            // A failing handler cannot keep the package alive.
        }
        FGroups.reset();
    }
}

void TVelmoraAssetsPackage::Announce(TVelmoraPackageEvent event, const void *item, bool before) {
    const TOnPackageEvent &handler = before ? OnModifyBefore : OnModifyAfter;
    if (handler)
        handler(this, event, item);
}

void TVelmoraAssetsPackage::Initialize() {
    Announce(TVelmoraPackageEvent::PackageInitialize, this, true);
    if (!FGroups) {
        FGUID = sys::TGUID::NewGuid();
        FGroups = std::make_unique<TVelmoraAssetsGroupCollection>(this);
    }
    for (TVelmoraAssetClass kind : VELMORA_ASSETCLASS_MAP)
        AddGroup(kind);
    Announce(TVelmoraPackageEvent::PackageInitialize, this, false);
}

void TVelmoraAssetsPackage::Close() {
    if (!FArchive)
        return;
    // The held adds reach the file before the archive goes: when they cannot, the package keeps its archive
    // and the adds it holds, for a later Close, Flush or save.
    FArchive->EndHeldWrites();
    std::exchange(FArchive, nullptr)->DecRef();
}

void TVelmoraAssetsPackage::Flush() {
    if (FArchive)
        FArchive->EndHeldWrites();
}

void TVelmoraAssetsPackage::Clear(bool deleteInArchive) {
    Announce(TVelmoraPackageEvent::PackageClear, this, true);
    if (deleteInArchive && FArchive) {
        TArchiveSession session(FArchive, KeepArchiveOpen);
        FArchive->DeleteFiles(FArchive->GetFileNames());
    }
    // Each group clears (and announces) its assets as it goes.
    if (FGroups)
        FGroups->Clear();
    Announce(TVelmoraPackageEvent::PackageClear, this, false);
}

void TVelmoraAssetsPackage::SetDisplayName(const std::string &value) {
    Announce(TVelmoraPackageEvent::PackageName, this, true);
    FDescr = value;
    Announce(TVelmoraPackageEvent::PackageName, this, false);
}

void TVelmoraAssetsPackage::SetGroups(const TVelmoraAssetsGroupCollection *value) {
    Announce(TVelmoraPackageEvent::GroupAssign, FGroups.get(), true);
    if (!FGroups || FGroups->Count() == 0)
        Initialize();
    FGroups->Assign(value);
    Announce(TVelmoraPackageEvent::GroupAssign, FGroups.get(), false);
}

TVelmoraAssetsManager *TVelmoraAssetsPackage::GetManager() const {
    auto *collection = dynamic_cast<TVelmoraAssetsPackageCollection *>(Collection());
    return collection ? collection->GetManager() : nullptr;
}

TVelmoraArchiveReferences *TVelmoraAssetsPackage::RequireReferences(const char *noManager,
                                                                    const char *noReferences) const {
    TVelmoraAssetsManager *manager = GetManager();
    if (!manager)
        throw sys::Exception(noManager);
    if (!manager->ArchiveReferences())
        throw sys::Exception(noReferences);
    return manager->ArchiveReferences();
}

TVelmoraArchiveReference *TVelmoraAssetsPackage::GetArchive() {
    if (FArchive)
        return FArchive;
    TVelmoraArchiveReferences *references =
        RequireReferences(assettexts::SMissingManager, assettexts::SMissingReferences);
    if (FFilename.empty())
        FArchive = references->CreateArchiveInMemory(FDescr);
    else
        FArchive = references->CreateArchiveByFilename(ReplacePathVariables(FFilename));
    return FArchive;
}

TVelmoraAssetsGroup *TVelmoraAssetsPackage::AddGroup(TVelmoraAssetClass assetClass) {
    Announce(TVelmoraPackageEvent::GroupAdd, nullptr, true);
    if (!FGroups || !assetClass)
        return nullptr;
    if (TVelmoraAssetsGroup *found = GetGroup(std::string(assetClass->Descr)))
        return found;
    auto *group = new TVelmoraAssetsGroup(FGroups.get(), assetClass);
    group->SetDisplayName(assetClass->Descr);
    Announce(TVelmoraPackageEvent::GroupAdd, group, false);
    return group;
}

void TVelmoraAssetsPackage::RemoveGroup(int index) {
    TVelmoraAssetsGroup *group = GetGroup(index);
    // Its entries leave the file with it, in one pass, as a deleted asset's do: a reopening must not bring
    // its assets back. When that fails the group stays, and no listener has been told of a removal.
    if (group && FArchive) {
        std::vector<std::string> names;
        group->CollectArchiveEntries(names);
        FArchive->DeleteFiles(names);
    }
    Announce(TVelmoraPackageEvent::GroupRemove, nullptr, true);
    delete group;
    Announce(TVelmoraPackageEvent::GroupRemove, nullptr, false);
}

void TVelmoraAssetsPackage::RemoveGroup(const std::string &descr) {
    RemoveGroup(GetGroupIndex(descr));
}

void TVelmoraAssetsPackage::ClearGroup(int index, bool deleteInArchive) {
    if (TVelmoraAssetsGroup *group = GetGroup(index))
        group->Clear(deleteInArchive);
}

TVelmoraAssetsGroup *TVelmoraAssetsPackage::GetGroup(int index) const {
    return FGroups ? FGroups->GroupAt(index) : nullptr;
}

TVelmoraAssetsGroup *TVelmoraAssetsPackage::GetGroup(const std::string &descr) const {
    return GetGroup(GetGroupIndex(descr));
}

int TVelmoraAssetsPackage::GetGroupIndex(const std::string &descr) const {
    return FGroups ? FGroups->IndexOf(descr) : -1;
}

int TVelmoraAssetsPackage::GetGroupIndex(const TVelmoraAssetsGroup *group) const {
    return FGroups ? FGroups->IndexOf(group) : -1;
}

TVelmoraAssetsGroup *TVelmoraAssetsPackage::GetGroupByExtension(const std::string &ext) const {
    return FGroups ? FGroups->GroupByExtension(ext) : nullptr;
}

TVelmoraAssetsGroup *TVelmoraAssetsPackage::GetGroupOfKind(TVelmoraAssetClass kind) const {
    return FGroups ? FGroups->GroupOfKind(kind) : nullptr;
}

TVelmoraAsset *TVelmoraAssetsPackage::FindAsset(const std::string &fileName) const {
    TVelmoraAssetsGroup *group = GetGroupByExtension(sys::ExtractFileExt(fileName));
    return group ? group->FindAssetByFilename(fileName) : nullptr;
}

TVelmoraAsset *TVelmoraAssetsPackage::FindAssetByArchivePath(const std::string &path) const {
    return FindAssetInHierarchy(*this, nullptr, SplitPath(path), 0);
}

TVelmoraAsset *TVelmoraAssetsPackage::AddAssetFromFile(const std::string &fileName) {
    if (!FGroups)
        return nullptr;
    TVelmoraAssetsGroup *group = FGroups->GroupForFile(
        fileName, [this](TVelmoraAssetClass kind) { return AddGroup(kind); }, assettexts::SNoGroupFound,
        assettexts::SNoGroupAdded);
    // The entries one asset writes share one opening of the archive, and a failed add undoes its own.
    TVelmoraAssetsManager *manager = GetManager();
    TVelmoraArchiveReference *archive =
        FArchive || (manager && manager->ArchiveReferences()) ? GetArchive() : nullptr;
    TVelmoraAsset *asset = nullptr;
    HoldingWrites(archive, KeepArchiveOpen, [&] { asset = group->GetAssetFromFile(fileName); });
    return asset;
}

TVelmoraAsset *TVelmoraAssetsPackage::GetAssetFromId(int group, const sys::TGUID &id) const {
    return FGroups->RequireGroup(group, sys::GUIDToString(id)).GetAssetFromId(id);
}

TVelmoraAsset *TVelmoraAssetsPackage::GetAssetFromFile(int group, const std::string &fileName) {
    return FGroups->RequireGroup(group, fileName).GetAssetFromFile(fileName);
}

TVelmoraAsset *TVelmoraAssetsPackage::GetAssetFromStream(int group, const std::string &fileName,
                                                         sys::TStream *stream) {
    return FGroups->RequireGroup(group, fileName).GetAssetFromStream(fileName, stream);
}

TVelmoraAsset *TVelmoraAssetsPackage::GetOwnerAssetFromId(TVelmoraAsset *owner, int group,
                                                          const sys::TGUID &id) const {
    return owner ? owner->GetSubAssetFromId(group, id) : GetAssetFromId(group, id);
}

TVelmoraAsset *TVelmoraAssetsPackage::GetOwnerAssetFromFile(TVelmoraAsset *owner, int group,
                                                            const std::string &fileName) {
    return owner ? owner->GetSubAssetFromFile(group, fileName) : GetAssetFromFile(group, fileName);
}

TVelmoraAsset *TVelmoraAssetsPackage::GetOwnerAssetFromStream(TVelmoraAsset *owner, int group,
                                                              const std::string &fileName, sys::TStream *stream) {
    return owner ? owner->GetSubAssetFromStream(group, fileName, stream)
                 : GetAssetFromStream(group, fileName, stream);
}

void TVelmoraAssetsPackage::LoadFromFile(const std::string &fileName) {
    Announce(TVelmoraPackageEvent::PackageLoad, this, true);
    TVelmoraArchiveReferences *references =
        RequireReferences(assettexts::SMissingManagerFile, assettexts::SMissingReferencesFile);
    // Loading reads: a file that is not there is an error and is not made by it.
    if (!sys::FileExists(fileName))
        throw sys::Exception(NotAFileMessage(fileName));
    // What was added reaches the file before anything else is read from it.
    Flush();
    const std::string kept = ReplacePathVariables(FFilename) == fileName ? FFilename : fileName;
    LoadFromArchive(references->CreateArchiveByFilename(fileName), fileName, kept);
    Announce(TVelmoraPackageEvent::PackageLoad, this, false);
}

void TVelmoraAssetsPackage::LoadFromStream(sys::TStream &stream) {
    Announce(TVelmoraPackageEvent::PackageLoad, this, true);
    TVelmoraArchiveReferences *references =
        RequireReferences(assettexts::SMissingManagerStream, assettexts::SMissingReferencesStream);
    // The stream is the whole archive: a reference of that name held already (this package's own
    // in-memory archive among them) is taken out of the registry, so a new one is made from the stream.
    Flush();
    references->CloseArchive(FDescr);
    LoadFromArchive(references->CreateArchiveByStream(FDescr, &stream), FDescr, FFilename);
    Announce(TVelmoraPackageEvent::PackageLoad, this, false);
}

void TVelmoraAssetsPackage::LoadFromArchive(TVelmoraArchiveReference *archive, const std::string &name,
                                            const std::string &fileName) {
    // The package loads into new groups beside what it holds; only a load that succeeds replaces the old
    // content and archive, so a damaged package leaves this one as it was and attached to nothing new.
    std::unique_ptr<TVelmoraAssetsGroupCollection> previous = std::move(FGroups);
    TVelmoraArchiveReference *previousArchive = std::exchange(FArchive, archive);
    std::string previousFilename = std::exchange(FFilename, fileName);
    FGroups = std::make_unique<TVelmoraAssetsGroupCollection>(this);
    try {
        // The ten kinds first, in their fixed order: the archive's groups fill them wherever their entries
        // stand, so a reopened package has its groups (and their ids) where they were when it was saved.
        for (TVelmoraAssetClass kind : VELMORA_ASSETCLASS_MAP)
            new TVelmoraAssetsGroup(FGroups.get(), kind);
        for (int i = 0; i < FGroups->Count(); ++i)
            FGroups->Groups(i)->SetDisplayName(VELMORA_ASSETCLASS_MAP[static_cast<size_t>(i)]->Descr);
        // An archive that does not open is no package; damaged entries of one that does keep their own text.
        try {
            FArchive->Open();
        } catch (const EZipException &e) {
            throw sys::Exception(sys::Format(assettexts::SPackageNotZip, name, e.what()));
        }
        const auto close = sys::ScopeExit([this] {
            try {
                FArchive->Close();
            } catch (...) {
                // Opened for reading, the archive writes nothing as it closes.
            }
        });
        // Zero bytes read as an empty archive everywhere else; as a package they are no archive at all.
        if (FArchive->Stream() && FArchive->Stream()->Size() == 0)
            throw sys::Exception(sys::Format(assettexts::SPackageEmpty, name));
        // A package loads whole or not at all: an entry whose name or data were changed would otherwise
        // leave out its asset, or fail only when its picture is first shown. The entries the load reads
        // are checked as it reads them, the others after it.
        TPackageDataBudget budget(name, MaxPackageDataSize);
        try {
            FArchive->BeginLoadCheck();
            LoadAllAssetsFromArchive(&budget);
            FArchive->TestEntriesNotRead();
        } catch (const EZipException &e) {
            throw sys::Exception(sys::Format(assettexts::SPackageDamaged, name, e.what()));
        }
    } catch (...) {
        RestoreAfterFailedLoad(std::move(previous), previousArchive, std::move(previousFilename));
        throw;
    }
    Announce(TVelmoraPackageEvent::PackageClear, this, true);
    try {
        if (previous)
            previous->Clear();
    } catch (...) {
        // A handler failing as the old content goes cannot undo the load.
    }
    previous.reset();
    Announce(TVelmoraPackageEvent::PackageClear, this, false);
    if (previousArchive)
        previousArchive->DecRef();
    Initialize();
}

void TVelmoraAssetsPackage::RestoreAfterFailedLoad(std::unique_ptr<TVelmoraAssetsGroupCollection> previous,
                                                   TVelmoraArchiveReference *previousArchive,
                                                   std::string previousFilename) {
    try {
        FGroups->Clear();
    } catch (...) {
        // The half-loaded groups go whatever their handlers do.
    }
    FGroups = std::move(previous);
    if (TVelmoraArchiveReference *loaded = std::exchange(FArchive, previousArchive))
        loaded->DecRef();
    FFilename = std::move(previousFilename);
}

void TVelmoraAssetsPackage::LoadAllAssetsFromArchive(TPackageDataBudget *budget) {
    if (!FArchive)
        return;
    TArchiveSession session(FArchive, KeepArchiveOpen);
    // Each folder's descriptor is looked at once; a folder without one is skipped. Each asset folder is
    // loaded once, from whichever of its entries comes first (its descriptor among them).
    std::map<std::string, TVelmoraAssetsGroup *> folders;
    std::set<std::string> assetFolders;
    // Listed once for all the assets, each of which looks for the entries below it.
    const TArchiveEntryNames names = TArchiveEntryNames::Of(*FArchive);
    for (const std::string &name : names.Names) {
        const std::vector<std::string> parts = SplitPath(name);
        auto known = folders.find(parts[0]);
        if (known == folders.end()) {
            TVelmoraAssetsGroup *found = nullptr;
            if (FArchive->FileExists(TVelmoraAssetsGroup::GetArchiveFilePath(parts[0])))
                found = TVelmoraAssetsGroup::LoadFromArchive(FGroups.get(), FArchive, parts[0]);
            known = folders.emplace(parts[0], found).first;
        }
        TVelmoraAssetsGroup *group = known->second;
        if (!group)
            continue;
        if (parts.size() == 3 && !parts[2].empty()) {
            std::string folder = parts[0] + "/" + parts[1];
            if (assetFolders.insert(folder).second)
                TVelmoraAsset::LoadFromArchive(FArchive, group, folder, names, budget);
        }
    }
}

void TVelmoraAssetsPackage::SaveGroupsToArchive(TVelmoraArchiveReference &archive) {
    // Reopened for every entry, the archive would otherwise be published as often: the entries go into
    // one held working copy instead, which the save publishes once at its end.
    if (!KeepArchiveOpen)
        archive.HoldWrites();
    TArchiveSession session(&archive, KeepArchiveOpen);
    // Every entry of the package is replaced: the old ones go together at the end, in one pass.
    TDeferredReplace replace(archive);
    for (int i = 0; FGroups && i < FGroups->Count(); ++i)
        FGroups->Groups(i)->SaveToArchive(&archive, &replace);
    replace.Finish();
}

void TVelmoraAssetsPackage::SaveToFile(const std::string &fileName) {
    // A package that has written nothing yet (new, filled by Assign, or closed) takes its archive as any
    // write does, so what it holds is saved; without a manager to give one, that raises.
    GetArchive()->SaveToFile(this, fileName);
}

void TVelmoraAssetsPackage::SaveToStream(sys::TStream &stream) {
    GetArchive()->SaveToStream(this, stream);
}

void TVelmoraAssetsPackage::SetUserLoadOptions(const TVelmoraLoadOptions &options) {
    FUserOptions = options;
    FUserOptionsSet = true;
}

void TVelmoraAssetsPackage::UnsetUserLoadOptions() {
    FUserOptions = TVelmoraLoadOptions();
    FUserOptionsSet = false;
}

void TVelmoraAssetsPackage::Assign(const fmx::TPersistent *source) {
    Announce(TVelmoraPackageEvent::PackageAssign, source, true);
    const auto *package = dynamic_cast<const TVelmoraAssetsPackage *>(source);
    if (!package) {
        fmx::TCollectionItem::Assign(source);
        return;
    }
    FGUID = package->FGUID;
    FDescr = package->FDescr;
    SetGroups(package->FGroups.get());
    Announce(TVelmoraPackageEvent::PackageAssign, source, false);
}

int64_t TVelmoraAssetsPackage::GetSize() const {
    int64_t size = static_cast<int64_t>(sizeof(*this));
    if (FGroups) {
        size += static_cast<int64_t>(sizeof(*FGroups));
        for (int i = 0; i < FGroups->Count(); ++i)
            size += FGroups->Groups(i)->GetSize();
    }
    return size;
}

std::string TVelmoraAssetsPackage::Log() const {
    std::string text = sys::Format("%s (%s)\r\n", FDescr, FFilename);
    for (int i = 0; FGroups && i < FGroups->Count(); ++i)
        text += FGroups->Groups(i)->Log("    ");
    return text;
}

} // namespace velmora
