// Paths read with Windows rules and written with '/', the user's folders from the XDG settings, and the
// file helpers: listings, attributes, times and the write-access test.
#include "TempFolder.h"

#include "platform/sys/DateUtils.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Files.h"
#include "platform/sys/Paths.h"
#include "platform/sys/Streams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sys/stat.h>

using namespace sys;
using velmora::test::TempFolder;

namespace {

// Two sums hold in every row: folder plus name gives back the whole path with '/' for '\', and
// bare name plus extension gives back the name. A change to one function that breaks its partner
// therefore shows up here. The folder keeps its closing '/', the dir drops it, except for the
// root, where "/" stays "/".
TEST(Paths, PartsOfAPath) {
    struct Case {
        const char *path;
        const char *name;
        const char *folder;
        const char *dir;
        const char *ext;
        const char *bare;
    } cases[] = {
        {"a/b/c.txt", "c.txt", "a/b/", "a/b", ".txt", "c"},
        {"textures\\wood.PNG", "wood.PNG", "textures/", "textures", ".PNG", "wood"},
        {"C:\\models\\m.v3d", "m.v3d", "C:/models/", "C:/models", ".v3d", "m"},
        {"C:m.v3d", "m.v3d", "C:", "C:", ".v3d", "m"},
        {"/abs/dir/", "", "/abs/dir/", "/abs/dir", "", ""},
        {"/file", "file", "/", "/", "", "file"},
        {"archive.tar.gz", "archive.tar.gz", "", "", ".gz", "archive.tar"},
        {"dir.d/noext", "noext", "dir.d/", "dir.d", "", "noext"},
        {"trailing.", "trailing.", "", "", ".", "trailing"},
        {".hidden", ".hidden", "", "", ".hidden", ""},
        {"", "", "", "", "", ""},
    };
    for (const Case &c : cases) {
        // The checks below are shared by all rows, so a failure needs the path to tell which row
        // it came from.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ExtractFileName(c.path), c.name);
        EXPECT_EQ(ExtractFilePath(c.path), c.folder);
        EXPECT_EQ(ExtractFileDir(c.path), c.dir);
        EXPECT_EQ(ExtractFileExt(c.path), c.ext);
        EXPECT_EQ(ExtractFileNameWithoutExt(c.path), c.bare);
    }
}

TEST(Paths, ChangingJoiningAndClassifying) {
    // Only a point after the last separator starts an extension: the one in the folder "b.c" is
    // left alone, and in the next check "noext" gains an extension although its folder "a.b" has a
    // point.
    EXPECT_EQ(ChangeFileExt("a\\b.c\\d.txt", ".png"), "a/b.c/d.png");
    EXPECT_EQ(ChangeFileExt("a.b/noext", ".png"), "a.b/noext.png");
    // An empty extension removes just the last part, so ".gz" goes and ".tar" stays.
    EXPECT_EQ(ChangeFileExt("x.tar.gz", ""), "x.tar");

    EXPECT_EQ(IncludeTrailingPathDelimiter("a"), "a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("a\\"), "a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("a/"), "a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter(""), "") << "an empty folder must not become the root";
    EXPECT_EQ(ExcludeTrailingPathDelimiter("a/b/"), "a/b");
    // The root keeps its only delimiter, since removing it would leave an empty string, which
    // counts as a relative path.
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");

    // An absolute second path, by root or by drive, replaces the first one. An empty side adds no
    // separator, and ".." is joined as text without being resolved.
    struct Case {
        const char *first;
        const char *second;
        const char *combined;
    } joins[] = {
        {"/base", "x/y.txt", "/base/x/y.txt"},
        {"/base/", "y", "/base/y"},
        {"/base", "/abs/y", "/abs/y"},
        {"base", "\\abs\\y", "/abs/y"},
        {"base", "D:\\y", "D:/y"},
        {"", "rel", "rel"},
        {"base\\sub", "", "base/sub"},
        {"base", "..\\up", "base/../up"},
    };
    for (const auto &j : joins)
        EXPECT_EQ(TPath::Combine(j.first, j.second), j.combined) << j.first << " + " << j.second;

    // A drive is a single letter before the colon, so "ab:c" is an ordinary relative name.
    for (const char *relative : {"", "a", "a/b", "..\\a", "ab:c"})
        EXPECT_TRUE(IsRelativePath(relative)) << relative;
    // A drive prefix is enough to make a path not relative, even with no separator after it, as in
    // "C:a" and "c:".
    for (const char *absolute : {"/a", "\\a", "C:\\a", "C:a", "c:"})
        EXPECT_FALSE(IsRelativePath(absolute)) << absolute;
}

TEST(Paths, RandomNamesAndProcessFolders) {
    const std::string a = TPath::GetRandomFileName(), b = TPath::GetRandomFileName();
    EXPECT_NE(a, b);
    // Eight characters, a point and three more. This stops the test on a wrong length, because the
    // index 8 below needs a name at least that long.
    ASSERT_EQ(a.size(), 12u);
    EXPECT_EQ(a[8], '.');
    for (size_t i = 0; i < a.size(); ++i) {
        // The character functions of the C library are undefined for negative values, which a
        // plain char can hold.
        const auto c = static_cast<unsigned char>(a[i]);
        if (i != 8) {
            EXPECT_TRUE(std::islower(c) || std::isdigit(c)) << a;
        }
    }

    // The expected name is that of the test binary itself, so renaming the build target means
    // changing it here too.
    const std::string exe = GetExecutableFileName();
    EXPECT_EQ(ExtractFileName(exe), "test_platform_sysio");
    EXPECT_EQ(GetExecutablePath(), ExtractFilePath(exe));
    EXPECT_EQ(TPath::GetLibraryPath(), GetExecutablePath());
    EXPECT_TRUE(DirectoryExists(GetCurrentDir()));
    EXPECT_EQ(TPath::GetTempPath().back(), '/');
}

// Sets environment variables for one test and restores them afterwards.
class Environment {
public:
    void Set(const char *name, const std::optional<std::string> &value) {
        const char *old = std::getenv(name);
        // The old value is copied before the variable changes, because the pointer from getenv
        // need not survive a later setenv or unsetenv.
        FSaved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        // No value removes the variable, which is a different state from setting it to an empty
        // string.
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~Environment() {
        // Newest first, because one name may be set twice. XDG_DOCUMENTS_DIR first saves its
        // original value and later its unset state; undoing them in call order would end with it
        // unset.
        for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it)
            it->second ? setenv(it->first.c_str(), it->second->c_str(), 1) : unsetenv(it->first.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

TEST(Paths, UserFoldersFollowTheXdgSettings) {
    TempFolder home;
    // Declared after the folder, so it is destroyed first and HOME is restored before the folder
    // object goes.
    Environment env;
    env.Set("HOME", home.Path() + "user");
    env.Set("XDG_CONFIG_HOME", std::nullopt);
    env.Set("XDG_DOCUMENTS_DIR", std::nullopt);
    env.Set("XDG_DOWNLOAD_DIR", std::nullopt);
    env.Set("XDG_PUBLICSHARE_DIR", std::nullopt);
    const std::string h = home.Path() + "user";

    // Without settings: the usual names below $HOME.
    EXPECT_EQ(TPath::GetHomePath(), h + "/");
    EXPECT_EQ(TPath::GetDocumentsPath(), h + "/Documents/");
    EXPECT_EQ(TPath::GetDownloadsPath(), h + "/Downloads/");
    EXPECT_EQ(TPath::GetPublicPath(), h + "/Public/");
    EXPECT_EQ(TPath::GetSharedDocumentsPath(), h + "/Public/");

    // The settings file, with "$HOME" expanded, quotes and comments; a relative value is not valid.
    ForceDirectories(h + "/.config");
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the next lookup. The lookups above have already returned the defaults, so the new results
    // also show that the settings are read again.
    std::ofstream(h + "/.config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                    "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                                    "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n"
                                                    "XDG_PUBLICSHARE_DIR=\"relative/public\"\n";
    EXPECT_EQ(TPath::GetDocumentsPath(), h + "/Dokumente/");
    EXPECT_EQ(TPath::GetDownloadsPath(), "/srv/downloads/");
    EXPECT_EQ(TPath::GetPublicPath(), h + "/Public/");

    // The environment wins over the file.
    env.Set("XDG_DOCUMENTS_DIR", "/data/docs/");
    // The value already ends in '/', and no second one is added.
    EXPECT_EQ(TPath::GetDocumentsPath(), "/data/docs/");
}

void Touch(const std::string &name) {
    // The stream is a temporary that closes at once, leaving an empty file; an existing file would
    // be emptied.
    TFileStream(name, fmCreate);
}

TEST(Files, ListingsAreSortedAndMasked) {
    TempFolder dir;
    ForceDirectories(dir / "sub\\deeper");
    for (const char *name : {"b.png", "A.PNG", "c.txt", "sub/z.png", "sub/deeper/a.png", "noext"})
        Touch(dir / name);

    const std::string p = dir.Path();
    EXPECT_EQ(TDirectory::GetFiles(p, "*.png"), (std::vector<std::string>{p + "A.PNG", p + "b.png"}));
    // The order follows the full path, not the depth: "sub/deeper/a.png" comes before "sub/z.png"
    // because 'd' sorts before 'z'.
    EXPECT_EQ(TDirectory::GetFiles(p, "*.png", soAllDirectories),
              (std::vector<std::string>{p + "A.PNG", p + "b.png", p + "sub/deeper/a.png", p + "sub/z.png"}));
    EXPECT_EQ(TDirectory::GetFiles(p, "*.*").size(), 4u) << "*.* also matches a name without a point";
    EXPECT_EQ(TDirectory::GetFiles(p, "?.txt"), std::vector<std::string>{p + "c.txt"});
    EXPECT_EQ(TDirectory::GetFiles(p + "sub", "*", soAllDirectories),
              (std::vector<std::string>{p + "sub/deeper/a.png", p + "sub/z.png"}));
    EXPECT_THROW(TDirectory::GetFiles(p + "missing"), EFOpenError);

    EXPECT_TRUE(MatchesMask("model.v3d.bak", "*.v3d*"));
    // The mask must cover the whole name; here the final "d" is left over.
    EXPECT_FALSE(MatchesMask("model.v3d", "*.v3"));
    EXPECT_TRUE(MatchesMask("aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*b"));
}

TEST(Files, ExistenceCreationAndRemoval) {
    TempFolder dir;
    EXPECT_TRUE(ForceDirectories(dir / "x\\y/z"));
    EXPECT_TRUE(DirectoryExists(dir / "x/y/z"));
    EXPECT_FALSE(FileExists(dir / "x/y/z")) << "a folder is no file";
    EXPECT_FALSE(ForceDirectories(""));

    Touch(dir / "x/f");
    EXPECT_TRUE(FileExists(dir / "x/f"));
    EXPECT_FALSE(DirectoryExists(dir / "x/f"));
    EXPECT_FALSE(ForceDirectories(dir / "x/f/g")) << "a file stands in the way";
    EXPECT_FALSE(DeleteFile(dir / "x/y")) << "DeleteFile removes no folder";
    EXPECT_TRUE(DeleteFile(dir / "x/f"));
    EXPECT_FALSE(DeleteFile(dir / "x/f"));

    EXPECT_TRUE(DirectoryIsWritable(dir.Path()));
    // Listings hold files only, so the folders x, y and z that still exist do not count.
    EXPECT_EQ(TDirectory::GetFiles(dir.Path(), "*", soAllDirectories).size(), 0u) << "the probe is removed";
    EXPECT_FALSE(DirectoryIsWritable(dir / "missing"));
}

TEST(Files, AttributesMapReadOnlyToTheWriteBit) {
    TempFolder dir;
    const std::string f = dir / "f.txt";
    Touch(f);
    EXPECT_EQ(FileGetAttr(f), int(faArchive));
    EXPECT_EQ(FileGetAttr(dir.Path()), int(faDirectory));
    // Test for -1 before testing single attributes, since every bit is set in it.
    EXPECT_EQ(FileGetAttr(dir / "missing"), -1);

    // The hidden flag is accepted without an error but not kept, as the next check shows.
    EXPECT_TRUE(FileSetAttr(f, faReadOnly | faHidden | faArchive));
    EXPECT_EQ(FileGetAttr(f), int(faReadOnly | faArchive));
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);

    EXPECT_TRUE(FileSetAttr(f, faArchive));
    EXPECT_EQ(FileGetAttr(f), int(faArchive));
    EXPECT_FALSE(FileSetAttr(dir / "missing", faReadOnly));
}

TEST(Files, LastWriteTimeInLocalTime) {
    TempFolder dir;
    const std::string f = dir / "t.bin";
    Touch(f);
    auto previous = SetLocalTimeZone(std::make_shared<TFixedTimeZone>(2 * 3600));

    const TDateTime local = EncodeDateTime(2021, 6, 15, 12, 30, 44, 0);
    ASSERT_TRUE(FileSetLastWriteTime(f, local));
    // Times count in days, so the tolerance is just under a millisecond.
    EXPECT_NEAR(FileGetLastWriteTime(f), local, 1e-8);
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // The system's own time stamp is compared as well, so equal and opposite zone errors in setter
    // and getter cannot cancel out: 12:30:44 two hours east is 10:30:44 UTC.
    EXPECT_EQ(st.st_mtim.tv_sec, DateTimeToUnix(EncodeDateTime(2021, 6, 15, 10, 30, 44, 0)));

    SetLocalTimeZone(previous);
    EXPECT_FALSE(FileSetLastWriteTime(dir / "missing", local));
    EXPECT_THROW(FileGetLastWriteTime(dir / "missing"), EFOpenError);
}

} // namespace
