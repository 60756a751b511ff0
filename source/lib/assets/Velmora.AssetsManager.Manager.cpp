// The assets manager, and where a package's file lives: path variables, the write-access test and opening
// a package by its file name.
#include "lib/assets/Velmora.AssetsManager.Archive.h"
#include "lib/assets/Velmora.AssetsManager.h"

#include "lib/utils/Velmora.Utils.Dialogs.h"
#include "platform/sys/Files.h"
#include "platform/sys/Format.h"
#include "platform/sys/Paths.h"
#include "platform/sys/Strings.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace velmora {

// --- Locations --------------------------------------------------------------------------------------------

std::string TVelmoraAssetsPackage::GetPathVariable(const std::string &var) {
    const std::string name = sys::UpperCase(var);
    if (name == "{HOME}")
        return sys::TPath::GetHomePath();
    if (name == "{ASSETS}")
        return sys::TPath::GetHomePath() + "assets" + sys::PathDelim;
    if (name == "{DOCS}")
        return sys::TPath::GetDocumentsPath();
    if (name == "{LIB}")
        return sys::TPath::GetLibraryPath();
    if (name == "{PUBLIC}")
        return sys::TPath::GetPublicPath();
    if (name == "{DOWNLOADS}")
        return sys::TPath::GetDownloadsPath();
    if (name == "{SHARED_DOCS}")
        return sys::TPath::GetSharedDocumentsPath();
    if (name == "{SHARED_DOWNLOADS}")
        return sys::TPath::GetSharedDownloadsPath();
    // Text that names no variable is part of the path as written: file names are case-sensitive here.
    return var;
}

std::string TVelmoraAssetsPackage::ReplacePathVariables(const std::string &path) {
    std::string result = path;
    size_t i = 0;
    while (i < result.size()) {
        if (result[i] != '{') {
            ++i;
            continue;
        }
        const size_t close = result.find('}', i);
        const std::string var = result.substr(i, close == std::string::npos ? std::string::npos : close - i + 1);
        const std::string value = GetPathVariable(var);
        // Every later use of the variable is replaced too; the scan goes on after each inserted text, so a
        // folder or an unknown name that holds braces itself is never scanned again.
        size_t at = i;
        size_t resume = i + value.size();
        while ((at = result.find(var, at)) != std::string::npos) {
            result.replace(at, var.size(), value);
            at += value.size();
        }
        i = resume;
    }
    return NormalizePath(result);
}

std::string TVelmoraAssetsPackage::NormalizePath(const std::string &path) {
    return sys::NormalizePathDelimiters(path);
}

int TVelmoraAssetsPackage::DirectoryWriteError(const std::string &folder) {
    // A name without folder means the current folder, never the root of the file system.
    const std::string dir = folder.empty() ? std::string("./") : sys::IncludeTrailingPathDelimiter(folder);
    // mkstemps makes the file with O_EXCL under a name of its own, trying others while one is taken.
    std::string probe = dir + ".velmora-check-XXXXXX.tmp";
    const int fd = ::mkstemps(probe.data(), 4);
    if (fd < 0)
        return errno;
    ::close(fd);
    ::unlink(probe.c_str());
    return 0;
}

bool TVelmoraAssetsPackage::IsDirectoryWriteable(const std::string &folder) {
    return DirectoryWriteError(folder) == 0;
}

void TVelmoraAssetsPackage::SetFilename(const std::string &value) {
    const std::string previous = FFilename;
    FFilename = value;
    if (value.empty())
        return;
    const std::string name = ReplacePathVariables(value);
    const std::string folder = sys::ExtractFilePath(name);
    if (const int error = DirectoryWriteError(folder)) {
        FFilename.clear();
        if (error == EACCES || error == EPERM || error == EROFS)
            throw sys::Exception(assettexts::SMissingWriteAccess + folder + " (" + sys::SysErrorMessage(error) + ")");
        throw sys::Exception(
            sys::Format(assettexts::SFolderNotWritable, folder.empty() ? "." : folder, sys::SysErrorMessage(error)));
    }
    TVelmoraAssetsManager *manager = GetManager();
    if (!manager)
        return;
    // A file that does not load leaves the package with the name it had, so nothing later writes to it.
    const auto load = [this, name, previous] {
        try {
            LoadFromFile(name);
        } catch (...) {
            FFilename = previous;
            throw;
        }
    };
    if (sys::FileExists(name)) {
        if (manager->ComponentState().Contains(fmx::csDesigning))
            TProgressForm::Open(assettexts::SLoadingPackage, [load](TProgressForm *) { load(); });
        else
            load();
    } else if (folder.empty() || sys::DirectoryExists(folder)) {
        // A new package file starts as an empty archive, made here: loading only reads.
        {
            TZipFile empty;
            empty.Open(name, zmWrite);
            empty.Close();
        }
        load();
    }
}

void TVelmoraAssetsPackage::Refresh() {
    if (!GetFilename().empty())
        SetFilename(GetFilename());
}

// --- The package collection -------------------------------------------------------------------------------

TVelmoraAssetsPackageCollection::TVelmoraAssetsPackageCollection(fmx::TPersistent *owner)
    : fmx::TOwnedCollection(owner, TVelmoraAssetsPackage::StaticClass()) {}

TVelmoraAssetsManager *TVelmoraAssetsPackageCollection::GetManager() const {
    fmx::TPersistent *owner = GetOwner();
    if (!owner)
        return nullptr;
    auto *manager = dynamic_cast<TVelmoraAssetsManager *>(owner);
    if (!manager)
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    return manager;
}

TVelmoraAssetsPackage *TVelmoraAssetsPackageCollection::Packages(int index) const {
    return static_cast<TVelmoraAssetsPackage *>(Items(index));
}

void TVelmoraAssetsPackageCollection::CloseAll() {
    for (int i = 0; i < Count(); ++i)
        Packages(i)->Close();
}

void TVelmoraAssetsPackageCollection::Clear() {
    CloseAll();
    fmx::TOwnedCollection::Clear();
}

void TVelmoraAssetsPackageCollection::Notify(fmx::TCollectionItem *item, fmx::TCollectionNotification action) {
    // A package goes only once what it holds has reached its file: a failure raises here, before the
    // collection deletes it, so its destructor never meets held adds it could only lose.
    if (action == fmx::cnDeleting)
        if (auto *package = dynamic_cast<TVelmoraAssetsPackage *>(item))
            package->Close();
}

// --- TVelmoraAssetsManager --------------------------------------------------------------------------------

TVelmoraAssetsManager::TVelmoraAssetsManager(fmx::TComponent *owner)
    : fmx::TComponent(owner), FArchiveReferences(std::make_unique<TVelmoraArchiveReferences>(this)),
      FPackages(std::make_unique<TVelmoraAssetsPackageCollection>(this)) {
    // Packages save through their archive references; a manager is where packages begin.
    assetarchive::InstallPackageSaving();
}

void TVelmoraAssetsManager::PublishProperties(fmx::TPropertyPublisher<TVelmoraAssetsManager> &p) {
    using M = TVelmoraAssetsManager;
    static const fmx::TEnumInfo lod{"TVelmoraLevelOfDetail",
                                    {"LowQuality", "MediumQuality", "HighQuality", "ExcellentQuality"}};
    p.Enumeration(
        "LOD", lod, [](const M &m) { return static_cast<int>(m.LOD); },
        [](M &m, int v) { m.LOD = static_cast<TVelmoraLevelOfDetail>(v); });
    p.Class<TVelmoraAssetsPackageCollection>(
        "Packages", [](const M &m) { return m.FPackages.get(); },
        [](M &m, TVelmoraAssetsPackageCollection *v) { m.SetPackages(v); });
}

TVelmoraAssetsManager::~TVelmoraAssetsManager() {
    // Packages first: each gives its archive reference back before the references go. A destructor cannot
    // raise, so each package's own destructor closes it and logs a failure (see ~TVelmoraAssetsPackage).
    FPackages.reset();
    FArchiveReferences.reset();
}

int64_t TVelmoraAssetsManager::GetSize() const {
    if (!FPackages)
        return 0;
    int64_t size = static_cast<int64_t>(sizeof(*this)) + static_cast<int64_t>(sizeof(*FPackages));
    for (int i = 0; i < FPackages->Count(); ++i)
        size += FPackages->Packages(i)->GetSize();
    return size;
}

TVelmoraAssetsPackage *TVelmoraAssetsManager::AddEmptyPackage(const std::string &descr) {
    if (!FPackages)
        return nullptr;
    auto *package = static_cast<TVelmoraAssetsPackage *>(FPackages->Add());
    package->SetDisplayName(descr);
    package->Initialize();
    return package;
}

int TVelmoraAssetsManager::GetPackageIndex(const sys::TGUID &id) const {
    for (int i = 0; FPackages && i < FPackages->Count(); ++i)
        if (FPackages->Packages(i)->GUID() == id)
            return i;
    return -1;
}

int TVelmoraAssetsManager::GetPackageIndex(const std::string &descr) const {
    for (int i = 0; FPackages && i < FPackages->Count(); ++i)
        if (FPackages->Packages(i)->GetDisplayName() == descr)
            return i;
    return -1;
}

TVelmoraAssetsPackage *TVelmoraAssetsManager::GetPackage(const sys::TGUID &id) const {
    const int index = GetPackageIndex(id);
    return index < 0 ? nullptr : FPackages->Packages(index);
}

TVelmoraAssetsPackage *TVelmoraAssetsManager::GetPackage(const std::string &descr) const {
    const int index = GetPackageIndex(descr);
    return index < 0 ? nullptr : FPackages->Packages(index);
}

namespace {
// A package goes only once what it holds has reached its file: a failure raises and leaves it in place, so
// the package's destructor never meets held adds it could only lose.
void ClosePackage(TVelmoraAssetsPackage *package) {
    if (package)
        package->Close();
}
} // namespace

void TVelmoraAssetsManager::RemovePackage(const sys::TGUID &id) {
    TVelmoraAssetsPackage *package = GetPackage(id);
    ClosePackage(package);
    delete package;
}

void TVelmoraAssetsManager::RemovePackage(const std::string &descr) {
    TVelmoraAssetsPackage *package = GetPackage(descr);
    ClosePackage(package);
    delete package;
}

void TVelmoraAssetsManager::SetPackages(const TVelmoraAssetsPackageCollection *value) {
    FPackages->CloseAll();
    FPackages->Assign(value);
}

void TVelmoraAssetsManager::ClearPackages() {
    FPackages->Clear();
}

TVelmoraAssetsPackage *TVelmoraAssetsManager::LoadPackageFromFile(const std::string &fileName) {
    TVelmoraAssetsPackage *package = AddEmptyPackage(sys::ExtractFileName(fileName));
    if (!package)
        return nullptr;
    try {
        package->LoadFromFile(fileName);
    } catch (...) {
        // A package that did not load is no package of the manager's.
        delete package;
        throw;
    }
    return package;
}

void TVelmoraAssetsManager::Refresh() {
    for (int i = 0; FPackages && i < FPackages->Count(); ++i)
        FPackages->Packages(i)->Refresh();
}

} // namespace velmora
