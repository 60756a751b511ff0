// Opening packages only reads them: a load changes neither the bytes nor the time of the file, a package on
// read-only media opens and works for everything but saving, a missing, empty or foreign file is refused by
// name and made by nothing, a damaged one leaves nothing behind, data entries are held to their size and
// inflation limits, and file names keep every character Linux allows.
#include "assets/AssetsTestSupport.h"
#include "support/WithoutPrivileges.h"

#include "platform/sys/ScopeExit.h"

#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::test {
namespace {

const char *const Guid = "{01234567-89AB-4DEF-8123-456789ABCDEF}";

// A package with one misc asset, written by Python's zipfile: entries stored or deflated.
void WriteMiscPackage(const TempFolder &folder, const std::string &zipName, const std::string &dataExpression,
                      bool stored = false) {
    Python(folder,
           std::string("import sys, json, zipfile\n"
                       "g = sys.argv[2]\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.") +
               (stored ? "ZIP_STORED" : "ZIP_DEFLATED") +
               ") as z:\n"
               "    z.writestr('MISC/group.json', json.dumps({'Id': 4, 'Descr': 'MISC', 'Version': '1.2',\n"
               "        'AssetClass': 'Velmora.AssetsManager.TVelmoraMiscAsset'}))\n"
               "    z.writestr('MISC/%s/asset.json' % g, json.dumps({'Type': "
               "'Velmora.AssetsManager.TVelmoraMiscAsset',\n"
               "        'Id': g, 'Version': '1.2', 'Filename': 'a.txt', 'Extension': '.txt'}))\n"
               "    z.writestr('MISC/%s/a.txt' % g, " +
               dataExpression + ")\n",
           Quote(zipName) + " " + Quote(Guid));
}

std::string ErrorOf(const std::function<void()> &work) {
    try {
        work();
    } catch (const sys::Exception &e) {
        return e.what();
    }
    return "";
}

int64_t ModifiedNanoseconds(const std::string &fileName) {
    struct stat info {};
    if (::stat(fileName.c_str(), &info) != 0)
        return -1;
    return int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

std::string MiscText(TVelmoraAssetsPackage &package) {
    auto *misc = dynamic_cast<TVelmoraMiscAsset *>(package.GetGroup("MISC")->AssetList().at(0));
    return std::string(reinterpret_cast<const char *>(misc->Stream().Memory()),
                       static_cast<size_t>(misc->Stream().Size()));
}

TEST_F(AssetsTest, MissingEmptyAndForeignFilesAreRefusedByName) {
    struct Case {
        const char *Name;
        const char *Content; // null: no file
        std::string Message;
    };
    const std::string name = folder / "p.zip";
    const Case cases[] = {
        {"missing", nullptr, "package file \"" + name + "\" does not exist"},
        {"empty", "", "package \"" + name + "\" is empty - not a ZIP archive"},
        {"text", "this is no archive at all, just some text",
         "package \"" + name + "\" is not a readable ZIP archive: Fehler beim Lesen der Zip-Datei"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ::unlink(name.c_str());
        if (c.Content)
            WriteFile(name, c.Content);
        TVelmoraAssetsManager fresh(nullptr);
        EXPECT_EQ(ErrorOf([&] { fresh.LoadPackageFromFile(name); }), c.Message);
        EXPECT_EQ(fresh.Packages()->Count(), 0);
        EXPECT_EQ(fresh.ArchiveReferences()->Count(), 0);
        if (c.Content) {
            EXPECT_EQ(ReadFile(name), c.Content);
        } else {
            EXPECT_FALSE(sys::FileExists(name)) << "a load made the file";
        }
    }
    // A folder, a link that leads round in a loop and a file behind a loop say what they are.
    const std::string loop = folder / "loop.zip";
    ASSERT_EQ(::symlink("loop.zip", loop.c_str()), 0);
    sys::ForceDirectories(folder / "dir.zip");
    const std::pair<std::string, std::string> named[] = {
        {folder / "dir.zip", "package file \"" + folder / "dir.zip" + "\" is a folder, not a file"},
        {loop, "package file \"" + loop + "\" lies behind symbolic links that lead round in a loop"},
        {loop + "/p.zip",
         "package file \"" + loop + "/p.zip\" lies behind symbolic links that lead round in a loop"},
    };
    for (const auto &[file, message] : named) {
        TVelmoraAssetsManager fresh(nullptr);
        EXPECT_EQ(ErrorOf([&] { fresh.LoadPackageFromFile(file); }), message);
    }
    // Zero bytes from a stream are no package either; the package keeps what it held.
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("copy");
    WriteFile(folder / "a.txt", "alpha");
    package->AddAssetFromFile(folder / "a.txt");
    sys::TMemoryStream empty;
    EXPECT_EQ(ErrorOf([&] { package->LoadFromStream(empty); }), "package \"copy\" is empty - not a ZIP archive");
    EXPECT_EQ(MiscText(*package), "alpha");
}

// One flipped data byte: the entry fails its check, the load fails, and neither the manager nor the package
// that tried keeps anything of it or any tie to the file.
TEST_F(AssetsTest, ADamagedPackageLeavesNothingLoadedOrAttached) {
    const std::string zipName = folder / "damaged.zip";
    WriteMiscPackage(folder, zipName, "'hello world'", true);
    std::string bytes = ReadFile(zipName);
    bytes.replace(bytes.find("hello world"), 1, "j");
    WriteFile(zipName, bytes);

    TVelmoraAssetsManager fresh(nullptr);
    EXPECT_EQ(ErrorOf([&] { fresh.LoadPackageFromFile(zipName); }),
              "package \"" + zipName + "\" is damaged: Zip entry \"MISC/" + Guid + "/a.txt\" fails its CRC check");
    EXPECT_EQ(fresh.Packages()->Count(), 0);
    EXPECT_EQ(fresh.ArchiveReferences()->Count(), 0);

    // A package that held something and tries the file keeps what it held, and its own archive.
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("kept");
    WriteFile(folder / "a.txt", "alpha");
    package->AddAssetFromFile(folder / "a.txt");
    TVelmoraArchiveReference *own = package->GetArchive();
    EXPECT_THROW(package->LoadFromFile(zipName), sys::Exception);
    EXPECT_EQ(package->GetArchive(), own);
    EXPECT_EQ(package->GetFilename(), "");
    EXPECT_EQ(package->Groups()->Count(), 10);
    EXPECT_EQ(MiscText(*package), "alpha");
    EXPECT_FALSE(manager->ArchiveReferences()->ArchiveExists(zipName));
    sys::TMemoryStream saved;
    package->SaveToStream(saved);
    EXPECT_EQ(ReadFile(zipName), bytes);

    // Named by its file, a package that cannot load it keeps no name that a later save would write to.
    TVelmoraAssetsPackage *named = manager->AddEmptyPackage("named");
    EXPECT_THROW(named->SetFilename(zipName), sys::Exception);
    EXPECT_EQ(named->GetFilename(), "");
    EXPECT_FALSE(named->HasArchive());

    // The package saved and reopened holds what it held before the failed load.
    saved.SetPosition(0);
    TVelmoraAssetsPackage *copy = manager->AddEmptyPackage("copy");
    copy->LoadFromStream(saved);
    EXPECT_EQ(MiscText(*copy), "alpha");
}

// Made immutable (or read-only for a user without the right to that): a write open of it fails.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(std::string name) : FName(std::move(name)) {
        std::string output;
        if (Shell("chattr +i " + Quote(FName) + " 2>&1", output) == 0)
            FImmutable = true;
        else
            ::chmod(FName.c_str(), 0444);
    }
    ~ReadOnlyFile() {
        std::string output;
        if (FImmutable)
            Shell("chattr -i " + Quote(FName) + " 2>&1", output);
        ::chmod(FName.c_str(), 0644);
    }
    bool Writable() const {
        const int fd = ::open(FName.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    }

private:
    std::string FName;
    bool FImmutable = false;
};

// A load reads each entry once, checking those it reads for itself as it reads them and then the others;
// an entry that no asset reads still fails the load when it is damaged.
TEST_F(AssetsTest, ALoadReadsEachEntryOnceAndChecksThemAll) {
    const std::string zipName = folder / "pkg.zip";
    Python(folder,
           "import sys, json, zipfile\n"
           "g = sys.argv[2]\n"
           "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
           "    z.writestr('MISC/group.json', json.dumps({'Id': 4, 'Descr': 'MISC', 'Version': '1.2',\n"
           "        'AssetClass': 'Velmora.AssetsManager.TVelmoraMiscAsset'}))\n"
           "    z.writestr('MISC/%s/asset.json' % g, json.dumps({'Type': 'Velmora.AssetsManager.TVelmoraMiscAsset',\n"
           "        'Id': g, 'Version': '1.2', 'Filename': 'a.txt', 'Extension': '.txt'}))\n"
           "    z.writestr('MISC/%s/a.txt' % g, 'alpha ' * 5000)\n"
           "    z.writestr('notes.txt', 'read by no asset ' * 100)\n"
           "    z.writestr('stored.txt', 'stored and read by no asset', zipfile.ZIP_STORED)\n",
           Quote(zipName) + " " + Quote(Guid));
    // Every deflated entry's data are opened through this hook.
    std::map<std::string, int> opened;
    TZipFile::OnCreateDecompressStream = [&](sys::TStream &in, TZipFile &, const TZipHeader &item, bool) {
        ++opened[std::string(item.FileName.begin(), item.FileName.end())];
        return &in;
    };
    const auto unhook = sys::ScopeExit([] { TZipFile::OnCreateDecompressStream = nullptr; });
    {
        TVelmoraAssetsManager reader(nullptr);
        TVelmoraAssetsPackage *package = reader.LoadPackageFromFile(zipName);
        EXPECT_EQ(MiscText(*package).substr(0, 12), "alpha alpha ");
    }
    const std::string asset = std::string("MISC/") + Guid;
    EXPECT_EQ(opened, (std::map<std::string, int>{
                          {"MISC/group.json", 1}, {asset + "/asset.json", 1}, {asset + "/a.txt", 1}, {"notes.txt", 1}}));

    std::string bytes = ReadFile(zipName);
    bytes.replace(bytes.find("stored and read"), 1, "S");
    WriteFile(zipName, bytes);
    TVelmoraAssetsManager fresh(nullptr);
    EXPECT_EQ(ErrorOf([&] { fresh.LoadPackageFromFile(zipName); }),
              "package \"" + zipName + "\" is damaged: Zip entry \"stored.txt\" fails its CRC check");
    EXPECT_EQ(fresh.Packages()->Count(), 0);
}

TEST_F(AssetsTest, LoadingReadsThePackageFileWithoutWritingIt) {
    const std::string zipName = folder / "pkg.zip";
    WriteMiscPackage(folder, zipName, "'alpha'");
    // An old time, so that a rewrite within the same second would still show.
    const std::string touch = "touch -d '2001-02-03 04:05:06' " + Quote(zipName);
    std::string output;
    ASSERT_EQ(Shell(touch, output), 0) << output;
    const std::string bytes = ReadFile(zipName);
    const int64_t modified = ModifiedNanoseconds(zipName);
    {
        TVelmoraAssetsManager reader(nullptr);
        TVelmoraAssetsPackage *package = reader.LoadPackageFromFile(zipName);
        EXPECT_EQ(MiscText(*package), "alpha");
        package->Refresh();
        EXPECT_EQ(MiscText(*package), "alpha");
    }
    EXPECT_EQ(ReadFile(zipName), bytes);
    EXPECT_EQ(ModifiedNanoseconds(zipName), modified);

    // On read-only media the package opens and reads; only saving over it fails, and leaves the file as it
    // was. A save into a stream still writes what the package holds.
    ReadOnlyFile readOnly(zipName);
    ASSERT_FALSE(readOnly.Writable()) << "the file could not be made read-only";
    TVelmoraAssetsManager reader(nullptr);
    TVelmoraAssetsPackage *package = reader.LoadPackageFromFile(zipName);
    EXPECT_EQ(MiscText(*package), "alpha");
    EXPECT_NE(package->FindAsset("a.txt"), nullptr);
    sys::TMemoryStream copy;
    package->SaveToStream(copy);
    EXPECT_THROW(package->SaveToFile(zipName), std::exception);
    EXPECT_EQ(ReadFile(zipName), bytes);
    EXPECT_EQ(MiscText(*package), "alpha");
    TVelmoraAssetsPackage *copied = reader.AddEmptyPackage("copied");
    copy.SetPosition(0);
    copied->LoadFromStream(copy);
    EXPECT_EQ(MiscText(*copied), "alpha");
}

// A package whose folder takes no new file cannot be rewritten, though the file itself is writable: the
// folder is named as the reason, not the file.
TEST_F(AssetsTest, AWriteTheFolderRefusesNamesTheFolder) {
    const std::string shelf = folder / "shelf";
    ASSERT_TRUE(sys::ForceDirectories(shelf));
    const std::string zipName = shelf + "/pkg.zip";
    WriteMiscPackage(folder, zipName, "'alpha'");
    WriteFile(folder / "b.txt", "beta");
    ASSERT_EQ(::chmod(zipName.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(shelf.c_str(), 0555), 0);
    const std::string bytes = ReadFile(zipName);
    const std::string reason = "its folder \"" + shelf + "\" may not be written to (Permission denied)";
    const std::function<void(TVelmoraAssetsPackage &)> writes[] = {
        [&](TVelmoraAssetsPackage &package) { package.SaveToFile(zipName); },
        [&](TVelmoraAssetsPackage &package) { package.AddAssetFromFile(folder / "b.txt"); },
    };
    for (const auto &write : writes) {
        const std::string message = ErrorWithoutPrivileges([&] {
            TVelmoraAssetsManager writer(nullptr);
            write(*writer.LoadPackageFromFile(zipName));
        });
        EXPECT_EQ(message.rfind("Cannot write \"" + zipName + "\"", 0), 0u) << message;
        EXPECT_NE(message.find(reason), std::string::npos) << message;
    }
    EXPECT_EQ(ReadFile(zipName), bytes);
    ::chmod(shelf.c_str(), 0755);
}

// A data entry far more compressed than any real asset, or larger than the limit, is refused before its
// bytes are read; the limits can be changed.
TEST_F(AssetsTest, DataEntriesAreHeldToTheirSizeAndInflationLimits) {
    const std::string zipName = folder / "bomb.zip";
    // Two MiB of zeros deflate to about two KiB: some 1000 times.
    WriteMiscPackage(folder, zipName, "bytes(2 << 20)");
    const std::string entry = std::string("MISC/") + Guid + "/a.txt";
    struct Limits {
        int64_t Size, Ratio;
        std::string Message; // empty: loads
    };
    const Limits cases[] = {
        {TVelmoraAssetsPackage::MaxDataEntrySize, TVelmoraAssetsPackage::MaxInflationRatio,
         "data entry \"" + entry + "\" inflates to more than 250 times its compressed size"},
        {TVelmoraAssetsPackage::MaxDataEntrySize, 0, ""},
        {int64_t(1) << 20, 0, "data entry \"" + entry + "\" is larger than 1048576 bytes"},
        {int64_t(2) << 20, 2000, ""},
    };
    const int64_t size = TVelmoraAssetsPackage::MaxDataEntrySize;
    const int64_t ratio = TVelmoraAssetsPackage::MaxInflationRatio;
    const auto restore = sys::ScopeExit([&] {
        TVelmoraAssetsPackage::MaxDataEntrySize = size;
        TVelmoraAssetsPackage::MaxInflationRatio = ratio;
    });
    EXPECT_EQ(size, int64_t(256) << 20);
    for (const Limits &c : cases) {
        SCOPED_TRACE(c.Message);
        TVelmoraAssetsPackage::MaxDataEntrySize = c.Size;
        TVelmoraAssetsPackage::MaxInflationRatio = c.Ratio;
        TVelmoraAssetsManager fresh(nullptr);
        EXPECT_EQ(ErrorOf([&] { fresh.LoadPackageFromFile(zipName); }), c.Message);
        if (c.Message.empty()) {
            EXPECT_EQ(MiscText(*fresh.Packages()->Packages(0)), std::string(2 << 20, '\0'));
        }
    }
}

// The data entries read as a package loads share one budget: three entries each well inside the entry limits
// pass it together or are refused by the package's name, leaving nothing loaded.
TEST_F(AssetsTest, APackagesDataEntriesShareOneBudget) {
    const std::string zipName = folder / "three.zip";
    {
        TVelmoraAssetsPackage *package = manager->AddEmptyPackage("three");
        package->SetFilename(zipName);
        uint32_t seed = 12345;
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
            std::string bytes(30000, '\0');
            for (char &c : bytes) // no pattern deflate could shrink much
                c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
            WriteFile(folder / name, bytes);
            ASSERT_NE(package->GetAssetFromFile(4, folder / name), nullptr) << name;
        }
        package->SaveToFile(zipName);
    }
    const int64_t budget = TVelmoraAssetsPackage::MaxPackageDataSize;
    const auto restore = sys::ScopeExit([&] { TVelmoraAssetsPackage::MaxPackageDataSize = budget; });
    EXPECT_EQ(budget, int64_t(1) << 30);
    for (const int64_t limit : {int64_t(90000), int64_t(-1)}) {
        TVelmoraAssetsPackage::MaxPackageDataSize = limit;
        TVelmoraAssetsManager fresh(nullptr);
        EXPECT_EQ(ErrorOf([&] { fresh.LoadPackageFromFile(zipName); }), "") << limit;
        EXPECT_EQ(fresh.Packages()->Packages(0)->GetGroup("MISC")->Count(), 3);
    }
    TVelmoraAssetsPackage::MaxPackageDataSize = 89999;
    TVelmoraAssetsManager fresh(nullptr);
    const std::string error = ErrorOf([&] { fresh.LoadPackageFromFile(zipName); });
    EXPECT_EQ(error.rfind("package \"" + zipName + "\": its data entries take more than 89999 bytes in all (refused at \"MISC/", 0), 0u)
        << error;
}

// Every byte but '/' and NUL may stand in a Linux file name: names with colons (one where a drive letter
// would stand) and a percent sign come back unchanged from the package's file.
TEST_F(AssetsTest, FileNamesWithColonsSurviveASaveAndAReopen) {
    const std::string zipName = folder / "names.zip";
    const std::vector<std::string> names = {"a:b.txt", "c:.txt", "+:.json", "100%:x.xml"};
    {
        TVelmoraAssetsPackage *package = manager->AddEmptyPackage("names");
        package->SetFilename(zipName);
        for (const std::string &name : names) {
            WriteFile(folder / name, "bytes of " + name);
            TVelmoraAsset *asset = package->GetAssetFromFile(4, folder / name);
            ASSERT_NE(asset, nullptr) << name;
            EXPECT_EQ(asset->Filename, name);
        }
        package->SaveToFile(zipName);
    }
    TVelmoraAssetsManager other(nullptr);
    TVelmoraAssetsPackage *reopened = other.LoadPackageFromFile(zipName);
    ASSERT_EQ(reopened->GetGroup("MISC")->Count(), static_cast<int>(names.size()));
    for (const std::string &name : names) {
        auto *asset = dynamic_cast<TVelmoraMiscAsset *>(reopened->GetGroup("MISC")->FindAssetByFilename(name));
        ASSERT_NE(asset, nullptr) << name;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(asset->Stream().Memory()),
                              static_cast<size_t>(asset->Stream().Size())),
                  "bytes of " + name);
    }
}

} // namespace
} // namespace velmora::test
