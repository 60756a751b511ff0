// Who may replace a package file, and what the replacement keeps: two writers of one package (in two
// processes, or one file under two spellings in one), adds still held when a package goes, and package
// files that are not regular files, are read-only or belong to another user.
#include "assets/AssetsTestSupport.h"

#include "platform/sys/Strings.h"

#include <csignal>
#include <filesystem>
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
// file, and the package stays.
TEST_F(PackageWriters, HeldAddsAreNotLostWithoutAWord) {
    const std::string zipName = folder / "pkg.zip";
    const std::string original = MakePackage(zipName);
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear);
        TVelmoraAssetsPackage *package = manager->LoadPackageFromFile(zipName);
        package->SetDisplayName("held");
        package->AddAssetFromFile(folder / "a.txt");
        ASSERT_EQ(::chmod(zipName.c_str(), 0444), 0);
        try {
            if (clear)
                manager->ClearPackages();
            else
                manager->RemovePackage("held");
            ADD_FAILURE() << "the package went with its adds";
        } catch (const sys::Exception &e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + zipName + "\". The file is read-only");
        }
        EXPECT_EQ(manager->GetPackage("held"), package);
        EXPECT_EQ(ReadFile(zipName), original);
        ASSERT_EQ(::chmod(zipName.c_str(), 0644), 0);
        manager->ClearPackages();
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

} // namespace
} // namespace velmora::test
