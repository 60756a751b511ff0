// Who may replace a package file, and what the replacement keeps: two writers of one package (in two
// processes, or one file under two spellings in one), adds still held when a package goes, and package
// files that are not regular files, are read-only or belong to another user.
#include "assets/AssetsTestSupport.h"
#include "support/SmallFileSystem.h"

#include "platform/sys/Strings.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::test {
namespace {

void Append(sys::TStream &stream, const std::string &text) {
    stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

class PackageWriters : public AssetsTest {
protected:
    // A package of one MISC asset, base.txt, and the files a.txt and b.txt to add to it.
    std::string MakePackage(const std::string &zipName) {
        sys::DeleteFile(zipName);
        TVelmoraAssetsManager maker(nullptr);
        TVelmoraAssetsPackage *package = maker.AddEmptyPackage("pkg");
        package->SetFilename(zipName);
        auto *asset =
            static_cast<TVelmoraStreamAsset *>(package->GetGroup("MISC")->AddEmptyAsset("base.txt"));
        Append(asset->Stream(), "base");
        package->SaveToFile(zipName);
        for (const char *name : {"a.txt", "b.txt"})
            WriteFile(folder / name, std::string("bytes of ") + name);
        return ReadFile(zipName);
    }

    // The MISC assets' file names and bytes as Python reads the archive, sorted: "name=bytes" a line.
    std::string Assets(const std::string &zipName) {
        return Python(
            folder,
            "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "assert z.testzip() is None\n"
            "names = [n for n in z.namelist() if n.startswith('MISC/') and n.count('/') == 2]\n"
            "for n in sorted(names, key=lambda n: n.split('/')[2]):\n"
            "    if not n.endswith('/asset.json'): print(n.split('/')[2] + '=' + z.read(n).decode())\n",
            Quote(zipName));
    }
};

// A writer in a process of its own, told what to do one letter at a time ('l' load, 'a' add the file, 's'
// save, 'q' quit); it answers each with a line: "ok" or the error's text.
class Writer {
public:
    Writer(const std::string &zipName, const std::string &file) {
        int commands[2], answers[2];
        if (::pipe(commands) != 0 || ::pipe(answers) != 0)
            return;
        FChild = ::fork();
        if (FChild == 0) {
            ::close(commands[1]);
            ::close(answers[0]);
            Serve(zipName, file, commands[0], answers[1]);
            std::_Exit(0);
        }
        ::close(commands[0]);
        ::close(answers[1]);
        FCommands = commands[1];
        FAnswers = ::fdopen(answers[0], "r");
    }
    ~Writer() {
        Do('q');
        ::close(FCommands);
        if (FAnswers)
            std::fclose(FAnswers);
        int status = 0;
        ::waitpid(FChild, &status, 0);
    }
    std::string Do(char command) {
        if (::write(FCommands, &command, 1) != 1 || !FAnswers)
            return "no writer";
        char line[4096] = "";
        if (!std::fgets(line, sizeof line, FAnswers))
            return "no answer";
        std::string answer = line;
        if (!answer.empty() && answer.back() == '\n')
            answer.pop_back();
        return answer;
    }

private:
    static void Serve(const std::string &zipName, const std::string &file, int commands, int answers) {
        TVelmoraAssetsManager manager(nullptr);
        TVelmoraAssetsPackage *package = nullptr;
        for (char command; ::read(commands, &command, 1) == 1 && command != 'q';) {
            std::string answer = "ok";
            try {
                if (command == 'l')
                    package = manager.LoadPackageFromFile(zipName);
                else if (command == 'a')
                    package->AddAssetFromFile(file);
                else if (command == 's')
                    package->SaveToFile(zipName);
            } catch (const std::exception &e) {
                answer = e.what();
            }
            answer += "\n";
            if (::write(answers, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
                std::_Exit(3);
        }
        try {
            manager.ClearPackages();
        } catch (...) {
        }
    }

    pid_t FChild = -1;
    int FCommands = -1;
    FILE *FAnswers = nullptr;
};

// Whether a writer's answer is the refusal to write the file for the reason (given for an entry or not).
::testing::AssertionResult Refused(const std::string &answer, const std::string &zipName,
                                   const std::string &reason) {
    const std::string head = "Cannot write \"" + zipName + "\"", tail = ": " + reason;
    if (answer.size() >= head.size() + tail.size() && answer.compare(0, head.size(), head) == 0 &&
        answer.compare(answer.size() - tail.size(), tail.size(), tail) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << answer;
}

// Whether another process can take the writers' lock of the file now.
bool AnotherProcessTakesTheLock(const std::string &fileName) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int handle = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        std::_Exit(handle >= 0 && ::flock(handle, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Two processes load one package and each adds a file: the one that writes second finds the file changed
// since it read it, or finds the first one writing, and says so naming the file; the file holds what the
// successful writer wrote, nothing of the other, and nothing is lost without a word.
TEST_F(PackageWriters, TwoProcessesWritingOnePackage) {
    const std::string zipName = folder / "pkg.zip";
    MakePackage(zipName);
    const std::string changed = "the file was changed by another writer since it was read";
    const std::string busy = "another writer is writing the file";
    {
        // The second writer read the package before the first one saved.
        Writer first(zipName, folder / "a.txt"), second(zipName, folder / "b.txt");
        ASSERT_EQ(first.Do('l'), "ok");
        ASSERT_EQ(second.Do('l'), "ok");
        EXPECT_EQ(second.Do('a'), "ok");
        EXPECT_EQ(second.Do('s'), "ok");
        EXPECT_TRUE(Refused(first.Do('a'), zipName, changed));
        EXPECT_TRUE(Refused(first.Do('s'), zipName, changed));
    }
    EXPECT_EQ(Assets(zipName), "b.txt=bytes of b.txt\nbase.txt=base\n");
    MakePackage(zipName);
    {
        // The second writer comes while the first holds its adds.
        Writer first(zipName, folder / "a.txt"), second(zipName, folder / "b.txt");
        ASSERT_EQ(first.Do('l'), "ok");
        ASSERT_EQ(second.Do('l'), "ok");
        EXPECT_EQ(first.Do('a'), "ok");
        EXPECT_TRUE(Refused(second.Do('a'), zipName, busy));
        EXPECT_EQ(first.Do('s'), "ok");
        EXPECT_TRUE(Refused(second.Do('s'), zipName, changed));
    }
    EXPECT_EQ(Assets(zipName), "a.txt=bytes of a.txt\nbase.txt=base\n");
}

// A package and the archive class writing one file by name exclude each other, whichever comes first: the
// second is refused naming the file while the first writes, and a package that read the file before an
// archive write replaced it is refused as any writer that finds the file changed.
TEST_F(PackageWriters, APackageAndAnArchiveWrittenByNameExcludeEachOther) {
    const std::string zipName = folder / "pkg.zip";
    MakePackage(zipName);
    const std::string busy = "another writer is writing the file";
    {
        Writer package(zipName, folder / "a.txt");
        ASSERT_EQ(package.Do('l'), "ok");
        ASSERT_EQ(package.Do('a'), "ok");
        TZipFile zip;
        try {
            zip.Open(zipName, zmReadWrite);
            ADD_FAILURE() << "the archive opened for writing while the package held its adds";
        } catch (const sys::Exception &e) {
            EXPECT_TRUE(Refused(e.what(), zipName, busy));
        }
        EXPECT_EQ(package.Do('s'), "ok");
    }
    EXPECT_EQ(Assets(zipName), "a.txt=bytes of a.txt\nbase.txt=base\n");
    {
        Writer package(zipName, folder / "b.txt");
        ASSERT_EQ(package.Do('l'), "ok");
        TZipFile zip;
        zip.Open(zipName, zmReadWrite);
        zip.Add(Bytes("by name"), "loose.txt");
        EXPECT_TRUE(Refused(package.Do('a'), zipName, busy));
        zip.Close();
        EXPECT_TRUE(Refused(package.Do('s'), zipName, "the file was changed by another writer since it was read"));
    }
    EXPECT_EQ(Assets(zipName), "a.txt=bytes of a.txt\nbase.txt=base\n");
}

// One file under two spellings is one package file: what each package adds and saves stays.
TEST_F(PackageWriters, TwoSpellingsOfOneFile) {
    std::filesystem::create_directories(folder / "pk");
    std::filesystem::create_directories(folder / "dir");
    const std::string zipName = folder / "pk/same.zip";
    MakePackage(zipName);
    TVelmoraAssetsPackage *one = manager->LoadPackageFromFile(zipName);
    TVelmoraAssetsPackage *other = manager->LoadPackageFromFile(folder / "dir/../pk/same.zip");
    // Each adds before either saves.
    one->AddAssetFromFile(folder / "a.txt");
    other->AddAssetFromFile(folder / "b.txt");
    one->SaveToFile(zipName);
    other->SaveToFile(folder / "dir/../pk/same.zip");
    EXPECT_EQ(Assets(zipName), "a.txt=bytes of a.txt\nb.txt=bytes of b.txt\nbase.txt=base\n");
}

// Letting a package go puts its held adds into the file first; when that fails the call raises, naming the
// file, and the package stays: through the manager and through its package collection, whose Clear lets
// no package go when one cannot.
TEST_F(PackageWriters, HeldAddsAreNotLostWithoutAWord) {
    const std::string zipName = folder / "pkg.zip";
    const std::string original = MakePackage(zipName);
    const std::vector<std::pair<const char *, std::function<void()>>> doors = {
        {"RemovePackage", [&] { manager->RemovePackage("held"); }},
        {"ClearPackages", [&] { manager->ClearPackages(); }},
        {"Packages()->Delete", [&] { manager->Packages()->Delete(manager->GetPackageIndex("held")); }},
        {"Packages()->Clear", [&] { manager->Packages()->Clear(); }},
    };
    for (const auto &[door, letGo] : doors) {
        SCOPED_TRACE(door);
        TVelmoraAssetsPackage *package = manager->LoadPackageFromFile(zipName);
        package->SetDisplayName("held");
        package->AddAssetFromFile(folder / "a.txt");
        // A package without adds stands behind the held one, so that a clear deleting from the end meets it
        // first.
        manager->AddEmptyPackage("bystander");
        ASSERT_EQ(::chmod(zipName.c_str(), 0444), 0);
        try {
            letGo();
            ADD_FAILURE() << "the package went with its adds";
        } catch (const sys::Exception &e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + zipName + "\". The file is read-only");
        }
        EXPECT_EQ(manager->Packages()->Count(), 2);
        EXPECT_EQ(manager->GetPackage("held"), package);
        EXPECT_EQ(ReadFile(zipName), original);
        // The package kept its adds: once the file may be written, they reach it as the package goes.
        ASSERT_EQ(::chmod(zipName.c_str(), 0644), 0);
        manager->ClearPackages();
        EXPECT_EQ(Assets(zipName), "a.txt=bytes of a.txt\nbase.txt=base\n");
        WriteFile(zipName, original);
    }
    // Where the adds can reach the file, they do as the package goes.
    TVelmoraAssetsPackage *package = manager->LoadPackageFromFile(zipName);
    package->SetDisplayName("held");
    package->AddAssetFromFile(folder / "b.txt");
    manager->RemovePackage("held");
    EXPECT_EQ(Assets(zipName), "b.txt=bytes of b.txt\nbase.txt=base\n");
}

// A package saved over itself or under another name: a pipe or a device is refused by name and stays what it
// is, so is a read-only file whoever saves; a replaced file keeps its owner, group and mode.
TEST_F(PackageWriters, TargetsKeepWhatTheyAre) {
    const std::string zipName = folder / "pkg.zip";
    MakePackage(zipName);
    TVelmoraAssetsPackage *package = manager->LoadPackageFromFile(zipName);
    const std::string pipe = folder / "pipe.zip";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    std::vector<std::pair<std::string, std::string>> cases = {{pipe, "Not a regular file"}};
    if (::geteuid() == 0) {
        const std::string device = folder / "device.zip";
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        cases.emplace_back(device, "Not a regular file");
    }
    for (const auto &[target, reason] : cases) {
        SCOPED_TRACE(target);
        struct stat before {
        }, after{};
        ASSERT_EQ(::lstat(target.c_str(), &before), 0);
        try {
            package->SaveToFile(target);
            ADD_FAILURE() << "saved";
        } catch (const sys::EFCreateError &e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + target + "\". " + reason);
        }
        ASSERT_EQ(::lstat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
    }
    Append(static_cast<TVelmoraStreamAsset *>(package->GetGroup("MISC")->FindAssetByFilename("base.txt"))
               ->Stream(),
           " changed");
    // A save under another name saves the package's own file first: what it holds now stays.
    const std::string original = ReadFile(zipName);
    ASSERT_EQ(::chmod(zipName.c_str(), 0444), 0);
    try {
        package->SaveToFile(zipName);
        ADD_FAILURE() << "saved";
    } catch (const sys::EFCreateError &e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + zipName + "\". The file is read-only");
    }
    EXPECT_EQ(ReadFile(zipName), original);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(zipName.c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(::chmod(zipName.c_str(), 0640), 0);
    package->SaveToFile(zipName);
    struct stat st {};
    ASSERT_EQ(::stat(zipName.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    EXPECT_EQ(Assets(zipName), "base.txt=base changed\n");
}

// Where a package's own file cannot be written (no room left, changed by another tool since it was read, or
// read-only), a save under another name and a save into a stream still write what the package holds, and
// the own file keeps its bytes.
TEST_F(PackageWriters, ASaveAsNeedsNoWritableOwnFile) {
    // Letters at random: deflate keeps most of their size.
    std::mt19937 random(83);
    std::string changed(64 * 1024, '\0');
    for (char &c : changed)
        c = static_cast<char>('a' + random() % 26);
    const std::string smallFolder = folder / "small";
    const std::string built = folder / "built.zip";
    const std::string bytes = MakePackage(built);
    const std::vector<std::pair<const char *, std::function<void(const std::string &)>>> obstacles = {
        {"no room", [](const std::string &) {}},
        {"changed by another tool",
         [](const std::string &zipName) {
             const struct timespec times[2] = {{0, UTIME_NOW}, {12345, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, zipName.c_str(), times, 0), 0);
         }},
        {"read-only", [](const std::string &zipName) { ASSERT_EQ(::chmod(zipName.c_str(), 0444), 0); }},
    };
    for (const auto &[obstacle, apply] : obstacles) {
        SCOPED_TRACE(obstacle);
        // Room for the package, not for a copy of it with the changed asset besides.
        const SmallFileSystem small(smallFolder, bytes.size() + 16 * 1024);
        ASSERT_TRUE(small.Mounted());
        const std::string zipName = smallFolder + "/pkg.zip";
        WriteFile(zipName, bytes);
        const std::string saved = folder / "saved.zip";
        sys::TMemoryStream stream;
        {
            TVelmoraAssetsManager writer(nullptr);
            TVelmoraAssetsPackage *package = writer.LoadPackageFromFile(zipName);
            auto &data =
                static_cast<TVelmoraStreamAsset *>(package->GetGroup("MISC")->FindAssetByFilename("base.txt"))
                    ->Stream();
            data.Clear();
            Append(data, changed);
            apply(zipName);
            EXPECT_THROW(package->SaveToFile(zipName), sys::Exception);
            package->SaveToFile(saved);
            package->SaveToStream(stream);
            EXPECT_EQ(ReadFile(zipName), bytes);
            ::chmod(zipName.c_str(), 0644);
        }
        EXPECT_EQ(ReadFile(zipName), bytes);
        EXPECT_EQ(Assets(saved), "base.txt=" + changed + "\n");
        TVelmoraAssetsManager reader(nullptr);
        TVelmoraAssetsPackage *fromStream = reader.AddEmptyPackage("stream");
        stream.SetPosition(0);
        fromStream->LoadFromStream(stream);
        auto *asset =
            static_cast<TVelmoraStreamAsset *>(fromStream->GetGroup("MISC")->FindAssetByFilename("base.txt"));
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(asset->Stream().Memory()),
                              static_cast<size_t>(asset->Stream().Size())),
                  changed);
    }
}

// A package that has not written anything yet, new or filled by Assign, saves what it holds into the file
// or stream it is given; without a manager to give it an archive it raises.
TEST_F(PackageWriters, APackageWithoutArchiveSavesWhatItHolds) {
    const std::string zipName = folder / "pkg.zip";
    MakePackage(zipName);
    TVelmoraAssetsPackage *source = manager->LoadPackageFromFile(zipName);
    const std::vector<std::pair<const char *, std::function<TVelmoraAssetsPackage *()>>> packages = {
        {"new", [&] { return manager->AddEmptyPackage("new"); }},
        {"assigned",
         [&] {
             TVelmoraAssetsPackage *copy = manager->AddEmptyPackage("copy");
             copy->Assign(source);
             copy->SetDisplayName("copy");
             return copy;
         }},
    };
    for (const auto &[kind, make] : packages) {
        SCOPED_TRACE(kind);
        TVelmoraAssetsPackage *package = make();
        ASSERT_FALSE(package->HasArchive());
        const std::string target = folder / (std::string(kind) + ".zip");
        package->SaveToFile(target);
        sys::TMemoryStream stream;
        package->SaveToStream(stream);
        EXPECT_GT(stream.Size(), 0);
        TVelmoraAssetsManager reader(nullptr);
        TVelmoraAssetsPackage *reopened = reader.LoadPackageFromFile(target);
        EXPECT_EQ(reopened->Groups()->Count(), TVelmoraAssetsPackage::GroupCount);
        EXPECT_EQ(Python(folder,
                         "import sys, zipfile\n"
                         "print(len([n for n in zipfile.ZipFile(sys.argv[1]).namelist() if n.endswith('/group.json')]))\n",
                         Quote(target)),
                  "10\n");
    }
    TVelmoraAssetsPackage alone(nullptr);
    EXPECT_THROW(alone.SaveToFile(folder / "alone.zip"), sys::Exception);
    EXPECT_FALSE(sys::FileExists(folder / "alone.zip"));
}

// A save never replaces a file it could not read: a package named onto a file whose end record the reader
// refuses, or onto a file of another kind, fails to open it, and a later save there, from memory or from a
// package file of its own, is refused by the file's name and leaves its bytes.
TEST_F(PackageWriters, ASaveLeavesAFileItCouldNotRead) {
    const std::string zipName = folder / "pkg.zip";
    std::string counted = MakePackage(zipName);
    // The end record's count of entries on its disk no longer matches its count in all.
    const size_t end = counted.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    counted[end + 8] = static_cast<char>(counted[end + 8] + 1);
    const std::vector<std::pair<const char *, std::string>> files = {{"damaged.zip", counted},
                                                                     {"notes.zip", "plain text, no archive"}};
    for (const auto &[name, bytes] : files) {
        SCOPED_TRACE(name);
        const std::string target = folder / name;
        WriteFile(target, bytes);
        for (const bool ownFile : {false, true}) {
            TVelmoraAssetsManager writer(nullptr);
            TVelmoraAssetsPackage *package =
                ownFile ? writer.LoadPackageFromFile(zipName) : writer.AddEmptyPackage("new");
            EXPECT_THROW(package->SetFilename(target), sys::Exception);
            package->AddAssetFromFile(folder / "a.txt");
            try {
                package->SaveToFile(target);
                ADD_FAILURE() << "saved";
            } catch (const sys::Exception &e) {
                EXPECT_EQ(std::string(e.what()).rfind(
                              "Cannot write \"" + target + "\": the file there is no ZIP archive", 0),
                          0u)
                    << e.what();
            }
            EXPECT_EQ(ReadFile(target), bytes);
        }
    }
}

// A save that finds no room, with the archive not kept open, lets go of the file as it found it: the file
// keeps its bytes, another process may take its writers' lock, a save under another name on the same full
// file system raises as well, and once there is room the same package saves what it holds.
TEST_F(PackageWriters, AFailedSaveLetsGoOfTheFile) {
    std::mt19937 random(84);
    std::string changed(64 * 1024, '\0');
    for (char &c : changed)
        c = static_cast<char>('a' + random() % 26);
    const std::string bytes = MakePackage(folder / "built.zip");
    const std::string smallFolder = folder / "small";
    const SmallFileSystem small(smallFolder, bytes.size() + 16 * 1024 + 256 * 1024);
    ASSERT_TRUE(small.Mounted());
    const std::string zipName = smallFolder + "/pkg.zip", filler = smallFolder + "/filler";
    WriteFile(zipName, bytes);
    WriteFile(filler, std::string(256 * 1024, 'f'));
    TVelmoraAssetsManager writer(nullptr);
    TVelmoraAssetsPackage *package = writer.LoadPackageFromFile(zipName);
    package->KeepArchiveOpen = false;
    auto &data =
        static_cast<TVelmoraStreamAsset *>(package->GetGroup("MISC")->FindAssetByFilename("base.txt"))->Stream();
    data.Clear();
    Append(data, changed);
    for (const std::string &target : {zipName, smallFolder + "/copy.zip"}) {
        SCOPED_TRACE(target);
        try {
            package->SaveToFile(target);
            ADD_FAILURE() << "saved";
        } catch (const sys::Exception &e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("Cannot write \"", 0), 0u) << message;
            EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
        }
        EXPECT_EQ(ReadFile(zipName), bytes);
        EXPECT_TRUE(AnotherProcessTakesTheLock(zipName));
    }
    EXPECT_FALSE(sys::FileExists(smallFolder + "/copy.zip"));
    ASSERT_TRUE(sys::DeleteFile(filler));
    package->SaveToFile(zipName);
    EXPECT_EQ(Assets(zipName), "base.txt=" + changed + "\n");
}

// A package's file deleted since the package read it is not made anew: the package reads its entries from
// that file as they are wanted, and a copy started empty would drop every one not read yet. The save is
// refused by name, and nothing is made in the file's place.
TEST_F(PackageWriters, AFileDeletedSinceItWasReadIsRefusedByName) {
    const std::string zipName = folder / "pkg.zip";
    for (const bool keepOpen : {false, true}) {
        SCOPED_TRACE(keepOpen);
        MakePackage(zipName);
        TVelmoraAssetsManager writer(nullptr);
        TVelmoraAssetsPackage *package = writer.LoadPackageFromFile(zipName);
        package->KeepArchiveOpen = keepOpen;
        auto &data =
            static_cast<TVelmoraStreamAsset *>(package->GetGroup("MISC")->FindAssetByFilename("base.txt"))->Stream();
        data.Seek(0, sys::soEnd);
        Append(data, " again");
        ASSERT_TRUE(sys::DeleteFile(zipName));
        try {
            package->SaveToFile(zipName);
            ADD_FAILURE() << "saved";
        } catch (const sys::Exception &e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(zipName), std::string::npos) << what;
            EXPECT_NE(what.find(sys::texts::SFileChanged), std::string::npos) << what;
        }
        EXPECT_FALSE(std::filesystem::exists(zipName));
    }
}

// A close whose held adds cannot reach the file raises and keeps the package as it was, its archive and
// its adds with it: a later close, flush or save puts them into the file.
TEST_F(PackageWriters, AFailedCloseKeepsTheHeldAdds) {
    const std::string zipName = folder / "pkg.zip";
    const std::vector<std::pair<const char *, std::function<void(TVelmoraAssetsPackage &)>>> laters = {
        {"Close", [](TVelmoraAssetsPackage &package) { package.Close(); }},
        {"Flush", [](TVelmoraAssetsPackage &package) { package.Flush(); }},
        {"SaveToFile", [&](TVelmoraAssetsPackage &package) { package.SaveToFile(zipName); }},
    };
    for (const auto &[later, write] : laters) {
        SCOPED_TRACE(later);
        const std::string original = MakePackage(zipName);
        TVelmoraAssetsManager writer(nullptr);
        TVelmoraAssetsPackage *package = writer.LoadPackageFromFile(zipName);
        package->AddAssetFromFile(folder / "a.txt");
        ASSERT_EQ(::chmod(zipName.c_str(), 0444), 0);
        try {
            package->Close();
            ADD_FAILURE() << "closed";
        } catch (const sys::Exception &e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + zipName + "\". The file is read-only");
        }
        EXPECT_TRUE(package->HasArchive());
        EXPECT_EQ(ReadFile(zipName), original);
        ASSERT_EQ(::chmod(zipName.c_str(), 0644), 0);
        write(*package);
        EXPECT_EQ(Assets(zipName), "a.txt=bytes of a.txt\nbase.txt=base\n");
    }
}

} // namespace
} // namespace velmora::test
