// The assets manager and package locations: packages found and removed by GUID and name, one archive shared
// by the packages of one file, path variables over a fake home and XDG folders, and the write-access test.
#include "assets/AssetsTestSupport.h"

#include "platform/fmx/core/FormStream.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::test {
namespace {

// Both packages carry the same name, so a lookup by name settles on the one added earlier and only
// the GUID reaches the other. Removal by name follows the same rule and takes one package per
// call, which is why "twin" still resolves, now to the second package, after the first removal.
TEST_F(AssetsTest, PackagesAreFoundAndRemovedFirstByNameAndByGUID) {
    TVelmoraAssetsPackage *first = manager->AddEmptyPackage("twin");
    TVelmoraAssetsPackage *second = manager->AddEmptyPackage("twin");
    EXPECT_EQ(second->Groups()->Count(), 10);
    EXPECT_EQ(manager->GetPackage("twin"), first);
    EXPECT_EQ(manager->GetPackage(second->GUID()), second);
    EXPECT_EQ(manager->GetPackageIndex("nobody"), -1);
    EXPECT_EQ(manager->GetPackageIndex(sys::TGUID::NewGuid()), -1);
    // Removing a name that is not there changes nothing and raises nothing, so the count stays at
    // 2.
    manager->RemovePackage("nobody");
    EXPECT_EQ(manager->Packages()->Count(), 2);
    manager->RemovePackage("twin");
    EXPECT_EQ(manager->Packages()->Count(), 1);
    EXPECT_EQ(manager->GetPackage("twin"), second);
    manager->RemovePackage(second->GUID());
    EXPECT_EQ(manager->Packages()->Count(), 0);

    // With no packages the reported size is exactly the manager object plus its package
    // collection, so counting anything else into GetSize changes this sum.
    TVelmoraAssetsManager empty(nullptr);
    EXPECT_EQ(empty.GetSize(), static_cast<int64_t>(sizeof(TVelmoraAssetsManager) +
                                                     sizeof(TVelmoraAssetsPackageCollection)));
}

TEST_F(AssetsTest, PackagesOfOneFileShareOneArchive) {
    const std::string zipName = folder / "shared.zip";
    Python(folder, "import sys, zipfile\nzipfile.ZipFile(sys.argv[1], 'w').close()\n", Quote(zipName));
    TVelmoraAssetsPackage *first = manager->LoadPackageFromFile(zipName);
    EXPECT_EQ(first->GetDisplayName(), "shared.zip");
    EXPECT_EQ(first->GetFilename(), zipName);
    TVelmoraAssetsPackage *second = manager->LoadPackageFromFile(zipName);
    // Pointer equality is the point here: loading the same file again must hand out the existing
    // archive and raise its count to 2, with a single entry in the manager's list.
    ASSERT_EQ(first->GetArchive(), second->GetArchive());
    EXPECT_EQ(first->GetArchive()->RefCount(), 2);
    EXPECT_EQ(manager->ArchiveReferences()->Count(), 1);

    // What one package writes, the other reads after a refresh.
    WriteFile(folder / "note.txt", "shared note");
    first->AddAssetFromFile(folder / "note.txt");
    // The second package keeps its own group lists, so it is refreshed to pick up the entry
    // written through the shared archive.
    second->Refresh();
    ASSERT_EQ(second->GetGroup("MISC")->Count(), 1);
    EXPECT_EQ(second->GetGroup("MISC")->AssetList()[0]->Filename, "note.txt");

    // Removing one package gives up only its own reference, 2 down to 1, and the archive stays
    // usable for the other. The manager's entry goes once the last package is cleared.
    manager->RemovePackage(first->GUID());
    EXPECT_EQ(second->GetArchive()->RefCount(), 1);
    manager->ClearPackages();
    EXPECT_EQ(manager->ArchiveReferences()->Count(), 0);
}

TEST_F(AssetsTest, LoadingWithoutManagerOrFromStreamNamesWhatIsMissing) {
    // A collection built on a null manager passes none on to its packages, which puts the package
    // into the state that the three cases need.
    TVelmoraAssetsPackageCollection loose(nullptr);
    auto *package = static_cast<TVelmoraAssetsPackage *>(loose.Add());
    // The texts begin alike and differ in their endings, so comparing the whole message also
    // proves which operation raised it.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { package->GetArchive(); }, "missing assets manager reference in package"},
        {[&] { package->LoadFromFile(folder / "x.zip"); },
         "missing assets manager reference in package on loading from file"},
        {[&] {
             sys::TMemoryStream empty;
             package->LoadFromStream(empty);
         },
         "missing assets manager reference in package on loading from stream"},
    };
    for (const auto &[work, text] : cases) {
        try {
            work();
            ADD_FAILURE() << "nothing raised for " << text;
        } catch (const sys::Exception &e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
    // Without a manager the name is kept and nothing is opened.
    package->SetFilename(folder / "later.zip");
    EXPECT_EQ(package->GetFilename(), folder / "later.zip");
    EXPECT_FALSE(package->HasArchive());
    EXPECT_FALSE(sys::FileExists(folder / "later.zip"));
}

// A manager kept in a form: its packages come back with their names, and one with a file opens it.
TEST_F(AssetsTest, ManagerReadFromAFormOpensItsPackagesFiles) {
    manager->LOD = TVelmoraLevelOfDetail::HighQuality;
    TVelmoraAssetsPackage *filed = manager->AddEmptyPackage("filed");
    filed->SetFilename(folder / "form.zip");
    WriteFile(folder / "a.txt", "alpha");
    filed->AddAssetFromFile(folder / "a.txt");
    manager->AddEmptyPackage("memory");
    const std::string text = fmx::WriteComponentToText(*manager);
    // The returned component is owned by this pointer; copy is only a typed view of it and must
    // not be used after it is gone.
    std::unique_ptr<fmx::TComponent> read(fmx::ReadComponentFromText(text));
    auto *copy = dynamic_cast<TVelmoraAssetsManager *>(read.get());
    ASSERT_NE(copy, nullptr) << text;
    EXPECT_EQ(copy->LOD, TVelmoraLevelOfDetail::HighQuality);
    ASSERT_EQ(copy->Packages()->Count(), 2) << text;
    TVelmoraAssetsPackage *back = copy->GetPackage("filed");
    ASSERT_NE(back, nullptr) << text;
    EXPECT_EQ(back->GetFilename(), folder / "form.zip");
    ASSERT_NE(back->GetGroup("MISC"), nullptr);
    // The asset was added after the file name was set, so it went into form.zip and is found again
    // once the restored package opens that file.
    EXPECT_EQ(back->GetGroup("MISC")->Count(), 1);
    ASSERT_NE(copy->GetPackage("memory"), nullptr);
    EXPECT_EQ(copy->GetPackage("memory")->Groups()->Count(), 10);
}

TEST_F(AssetsTest, PackageLoadsFromAStream) {
    TVelmoraAssetsPackage *source = manager->AddEmptyPackage("source");
    WriteFile(folder / "a.txt", "alpha");
    source->AddAssetFromFile(folder / "a.txt");
    sys::TMemoryStream saved;
    source->SaveToStream(saved);
    // Saving leaves the position behind the written bytes, so it goes back to the start before the
    // load reads from it.
    saved.SetPosition(0);
    TVelmoraAssetsPackage *copy = manager->AddEmptyPackage("copy");
    copy->LoadFromStream(saved);
    ASSERT_EQ(copy->GetGroup("MISC")->Count(), 1);
    EXPECT_EQ(copy->GetGroup("MISC")->AssetList()[0]->Filename, "a.txt");
}

// HOME and the XDG folders point into the test's folder for the test's duration.
class Locations : public AssetsTest {
protected:
    // No base SetUp is called from here, so folder must already be usable when this override
    // starts.
    void SetUp() override {
        for (const char *name : {"HOME", "XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR", "XDG_PUBLICSHARE_DIR",
                                 "XDG_CONFIG_HOME"}) {
            const char *value = std::getenv(name);
            // The value is copied because a later setenv may invalidate the pointer from getenv.
            // An empty optional marks a variable that was not set, which differs from one set to
            // an empty string.
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        home = folder / "home";
        // Only home and docs are created. The download, public and config folders exist just as
        // names, which is enough for tests that compare expanded paths.
        sys::ForceDirectories(home + "/docs");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DOCUMENTS_DIR", (home + "/docs").c_str(), 1);
        ::setenv("XDG_DOWNLOAD_DIR", (home + "/dl").c_str(), 1);
        ::setenv("XDG_PUBLICSHARE_DIR", (home + "/pub").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        char cwd[4096];
        oldDir = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    }
    void TearDown() override {
        // Variables that were unset before are removed again, not left behind as empty strings.
        for (const auto &[name, value] : saved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        // A test may have moved the process into home, and the current folder is shared by the
        // whole process, so it is put back for the tests that follow.
        [[maybe_unused]] int rc = ::chdir(oldDir.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    std::string home, oldDir;
};

TEST_F(Locations, PathVariablesResolveToTheUsersFolders) {
    // A variable expands to its folder with a closing slash, so "{DOCS}pkg.zip" needs no
    // separator, and "{DOCS}/pkg.zip" ends up with two slashes that are not merged. Names match in
    // either case, backslashes become slashes, and the three public variables share one folder. In
    // "{HOME}{HOME}" both are expanded and simply joined.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{DOCS}pkg.zip", home + "/docs/pkg.zip"},
        {"{docs}pkg.zip", home + "/docs/pkg.zip"},
        {"{DOCS}/pkg.zip", home + "/docs//pkg.zip"},
        {"{HOME}a\\b.zip", home + "/a/b.zip"},
        {"{ASSETS}x.zip", home + "/assets/x.zip"},
        {"{DOWNLOADS}x.zip", home + "/dl/x.zip"},
        {"{PUBLIC}x.zip", home + "/pub/x.zip"},
        {"{SHARED_DOCS}x.zip", home + "/pub/x.zip"},
        {"{SHARED_DOWNLOADS}x.zip", home + "/pub/x.zip"},
        {"{LIB}x.zip", sys::GetExecutablePath() + "x.zip"},
        {"{HOME}{HOME}", home + "/" + home + "/"},
        // Text in braces that names no variable, and an unterminated brace, stay as written (another case
        // would name another file), and the scan still ends.
        {"{nope}/x{", "{nope}/x{"},
        {"a{b{c", "a{b{c"},
        {"/data/{proj}/pkg.zip", "/data/{proj}/pkg.zip"},
        {"{proj}{docs}{proj}", "{proj}" + home + "/docs/{proj}"},
    };
    for (const auto &[path, expected] : cases)
        EXPECT_EQ(TVelmoraAssetsPackage::ReplacePathVariables(path), expected) << path;
}

TEST_F(Locations, FileNameOpensOrCreatesThePackageKeepingItsVariables) {
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("pkg");
    package->SetFilename("{DOCS}pkg.zip");
    // The name is returned as it was set; variables are expanded only to reach the file, so the
    // stored name keeps following the user's folders.
    EXPECT_EQ(package->GetFilename(), "{DOCS}pkg.zip");
    EXPECT_TRUE(package->HasArchive());
    WriteFile(folder / "a.txt", "alpha");
    package->AddAssetFromFile(folder / "a.txt");
    EXPECT_TRUE(sys::FileExists(home + "/docs/pkg.zip"));

    TVelmoraAssetsPackage *again = manager->AddEmptyPackage("again");
    again->SetFilename("{DOCS}pkg.zip");
    // The file now exists with one asset in it, so setting its name loads the content without a
    // separate call to Refresh.
    EXPECT_EQ(again->GetGroup("MISC")->Count(), 1);
    // A folder that does not exist cannot take the file.
    TVelmoraAssetsPackage *nowhere = manager->AddEmptyPackage("nowhere");
    EXPECT_THROW(nowhere->SetFilename(home + "/missing/pkg.zip"), sys::Exception);
}

// The folder check makes a file of a name of its own: a file left in the folder by anyone, or checks of one
// folder running at once, do not make the folder count as not writable, and the check leaves nothing.
TEST_F(Locations, TheFolderCheckMeetsNoOtherFileOrCheck) {
    WriteFile(home + "/docs/chk.tmp", "left behind");
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("pkg");
    package->SetFilename("{DOCS}pkg.zip");
    EXPECT_TRUE(package->HasArchive());
    EXPECT_EQ(ReadFile(home + "/docs/chk.tmp"), "left behind");
    // Four threads may write this flag at once, hence the atomic. It only ever goes to true, so a
    // single refusal among the 4 x 300 = 1200 checks is still seen after the joins.
    std::atomic<bool> refused{false};
    std::vector<std::thread> checks;
    for (int i = 0; i < 4; ++i)
        checks.emplace_back([&] {
            for (int k = 0; k < 300; ++k)
                if (!TVelmoraAssetsPackage::IsDirectoryWriteable(home + "/docs"))
                    refused = true;
        });
    for (std::thread &check : checks)
        check.join();
    EXPECT_FALSE(refused);
    // The list is compared whole and in order, so one leftover from any of the checks would show
    // up as an extra name.
    EXPECT_EQ(sys::TDirectory::GetFiles(home + "/docs", "*", sys::soTopDirectoryOnly),
              (std::vector<std::string>{home + "/docs/chk.tmp", home + "/docs/pkg.zip"}));
}

// A name in a folder that cannot take a file says which folder and the system's reason.
TEST_F(Locations, AFolderThatCannotTakeTheFileIsNamedWithTheReason) {
    WriteFile(home + "/plain", "a file");
    // The link's target is its own name, relative to home, so resolving it never ends and the
    // system gives up with the symbolic link error.
    ASSERT_EQ(::symlink("loop", (home + "/loop").c_str()), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {home + "/missing/", "No such file or directory"},
        {home + "/plain/", "Not a directory"},
        {home + "/loop/", "Too many levels of symbolic links"},
    };
    for (const auto &[where, reason] : cases) {
        TVelmoraAssetsPackage *package = manager->AddEmptyPackage("pkg");
        try {
            package->SetFilename(where + "pkg.zip");
            ADD_FAILURE() << where << ": nothing raised";
        } catch (const sys::Exception &e) {
            // The folder is quoted up to and including its last slash. For the plain file the
            // message ends with that path in quotes, then ": Not a directory".
            EXPECT_EQ(std::string(e.what()),
                      "Failed to read/write package - cannot write in folder \"" + where + "\": " + reason);
        }
        // A refused name is not kept: the package stays without a file name and without an
        // archive, as it was before the call.
        EXPECT_EQ(package->GetFilename(), "");
        EXPECT_FALSE(package->HasArchive());
    }
}

// A bare name is tested and opened in the current folder, never at the root of the file system.
TEST_F(Locations, ABareNameUsesTheCurrentFolder) {
    ASSERT_EQ(::chdir(home.c_str()), 0);
    // The machine may already have such a file at the root, so the later check compares with this
    // state and does not demand that the file be absent.
    const bool rootProbeBefore = sys::FileExists("/chk.tmp");
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("pkg");
    package->SetFilename("bare.zip");
    EXPECT_TRUE(package->HasArchive());
    EXPECT_TRUE(sys::FileExists(home + "/bare.zip"));
    EXPECT_FALSE(sys::FileExists(home + "/chk.tmp"));
    EXPECT_EQ(sys::FileExists("/chk.tmp"), rootProbeBefore);

    // Only files directly in home are listed, so the docs folder does not count and bare.zip has
    // to be the sole result.
    EXPECT_EQ(sys::TDirectory::GetFiles(home, "*", sys::soTopDirectoryOnly),
              std::vector<std::string>{home + "/bare.zip"});
}

TEST_F(Locations, RefreshReloadsOnlyPackagesWithAFile) {
    TVelmoraAssetsPackage *filed = manager->AddEmptyPackage("filed");
    filed->SetFilename(home + "/r.zip");
    TVelmoraAssetsPackage *memory = manager->AddEmptyPackage("memory");
    // This asset exists in memory alone, so clearing the package on refresh would lose it for
    // good.
    memory->GetGroup("MISC")->AddEmptyAsset(std::string("kept.txt"));
    std::vector<TVelmoraPackageEvent> events;
    // The handler is attached after SetFilename, so events from opening the file are not recorded.
    // Other kinds of event are skipped to keep the expected list to one clear followed by one
    // load.
    filed->OnModifyAfter = [&](TVelmoraAssetsPackage *, TVelmoraPackageEvent e, const void *) {
        if (e == TVelmoraPackageEvent::PackageClear || e == TVelmoraPackageEvent::PackageLoad)
            events.push_back(e);
    };
    manager->Refresh();
    EXPECT_EQ(events, (std::vector<TVelmoraPackageEvent>{TVelmoraPackageEvent::PackageClear,
                                                          TVelmoraPackageEvent::PackageLoad}));
    EXPECT_EQ(memory->GetGroup("MISC")->Count(), 1);
    // The handler refers to the local events vector, while the package belongs to the fixture's
    // manager and outlives this function, so it is detached before the vector goes away.
    filed->OnModifyAfter = nullptr;
}

} // namespace
} // namespace velmora::test
