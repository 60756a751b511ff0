// Package writes that do not end well: a process killed at random moments of a save over the package, of a
// save under another name and of an add, and saves that run out of room on a small file system. What is
// left on the disk is read back in a new process and must be the package before the write or after it,
// whole, every asset's bytes as they were written; Python's zipfile, unzip and 7z must read it too.
#include "assets/AssetsTestSupport.h"
#include "support/ChildHalf.h"
#include "support/KilledAtCall.h"
#include "support/NewProcess.h"
#include "support/SmallFileSystem.h"

#include "platform/sys/Strings.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::test {
namespace {

constexpr int AssetCount = 20;
constexpr int ChangedCount = 5;
constexpr const char *ChildList = "VELMORA_INTERRUPTED_WRITES";

// The bytes of asset i as first saved (version 0) and as changed (version 1): random, so that deflate has
// work to do, and of different sizes, so that bytes put in the wrong place cannot pass for another asset's.
std::string AssetBytes(int i, int version) {
    std::mt19937 random(static_cast<unsigned>(1000 * i + version));
    std::string bytes(static_cast<size_t>(6000 + 1009 * i), '\0');
    for (char &c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

std::string AssetName(int i) { return "asset" + std::to_string(i) + ".txt"; }
const std::string ExtraName = "extra.txt";
std::string ExtraBytes() { return AssetBytes(99, 0); }
// A run of adds: files of about 100 KiB each, so that a run of them outgrows the package of 20 assets
// (about 300 KiB) and the adds reach the file in stretches.
constexpr int RunCount = 10;
std::string RunName(int i) { return "more" + std::to_string(i) + ".txt"; }
std::string RunBytes(int i) { return AssetBytes(100 + i, 0); }

// The MISC assets of a package: file name -> bytes.
using Contents = std::map<std::string, std::string>;

// The first save's assets, changed or not, with the extra asset or not, and the first `run` files of a run
// of adds.
Contents Expected(bool changed, bool extra, int run = 0) {
    Contents contents;
    for (int i = 0; i < AssetCount; ++i)
        contents[AssetName(i)] = AssetBytes(i, changed && i < ChangedCount ? 1 : 0);
    if (extra)
        contents[ExtraName] = ExtraBytes();
    for (int i = 0; i < run; ++i)
        contents[RunName(i)] = RunBytes(i);
    return contents;
}

// The first assets of the package given the bytes of their second version, as a user edits them.
void ChangeAssets(TVelmoraAssetsPackage &package) {
    for (int i = 0; i < ChangedCount; ++i) {
        auto *asset = static_cast<TVelmoraStreamAsset *>(package.GetGroup("MISC")->FindAssetByFilename(AssetName(i)));
        const std::string bytes = AssetBytes(i, 1);
        asset->Stream().Clear();
        asset->Stream().WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
}

// The files of a run of adds, written into the folder (given with its final /).
void WriteRunFiles(const std::string &folder) {
    for (int i = 0; i < RunCount; ++i)
        WriteFile(folder + RunName(i), RunBytes(i));
}

Contents ContentsOf(TVelmoraAssetsPackage &package) {
    Contents contents;
    for (TVelmoraAsset *asset : package.GetGroup("MISC")->AssetList()) {
        auto &stream = static_cast<TVelmoraStreamAsset *>(asset)->Stream();
        contents[asset->Filename] =
            std::string(reinterpret_cast<const char *>(stream.Memory()), static_cast<size_t>(stream.Size()));
    }
    return contents;
}

// The package's assets as a new manager loads them; the error's text when it does not load.
Contents Load(const std::string &zipName, std::string &error) {
    try {
        TVelmoraAssetsManager manager(nullptr);
        return ContentsOf(*manager.LoadPackageFromFile(zipName));
    } catch (const std::exception &e) {
        error = e.what();
    }
    return {};
}

// The first save: the oracle every later state is compared with.
void WriteFirstPackage(const std::string &zipName) {
    TVelmoraAssetsManager manager(nullptr);
    TVelmoraAssetsPackage *package = manager.AddEmptyPackage("pkg");
    package->SetFilename(zipName);
    for (int i = 0; i < AssetCount; ++i) {
        auto *asset = static_cast<TVelmoraStreamAsset *>(package->GetGroup("MISC")->AddEmptyAsset(AssetName(i)));
        const std::string bytes = AssetBytes(i, 0);
        asset->Stream().WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    package->SaveToFile(zipName);
}

enum class Write { SaveOver, SaveAs, Add, AddRun };

// Loads the package, changes it and writes it as `write` says: the work a killed process was doing. The
// byte sent on `ready` marks the start of the write.
void DoWrite(Write write, const std::string &zipName, const std::string &extraFile, int ready) {
    TVelmoraAssetsManager manager(nullptr);
    TVelmoraAssetsPackage *package = manager.LoadPackageFromFile(zipName);
    if (write == Write::SaveOver || write == Write::SaveAs)
        ChangeAssets(*package);
    const char go = 'g';
    if (::write(ready, &go, 1) != 1)
        std::_Exit(3);
    if (write == Write::Add)
        package->AddAssetFromFile(extraFile);
    else if (write == Write::AddRun)
        // One by one, as a user adds files; the package is closed with the manager, unsaved.
        for (int i = 0; i < RunCount; ++i)
            package->AddAssetFromFile(sys::ExtractFilePath(extraFile) + RunName(i));
    else
        package->SaveToFile(write == Write::SaveAs ? zipName + ".copy.zip" : zipName);
}

// Runs the write in a forked process and kills it `delay` seconds after the write began (never, when
// negative); the seconds from the start of the write to the end of the process.
double RunAndKill(Write write, const std::string &zipName, const std::string &extraFile, double delay) {
    int pipes[2];
    if (::pipe(pipes) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipes[0]);
        try {
            DoWrite(write, zipName, extraFile, pipes[1]);
        } catch (...) {
            std::_Exit(2);
        }
        std::_Exit(0);
    }
    ::close(pipes[1]);
    char go = 0;
    const bool started = ::read(pipes[0], &go, 1) == 1;
    ::close(pipes[0]);
    const auto start = std::chrono::steady_clock::now();
    if (started && delay >= 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(started);
    if (delay < 0) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// In the new process: each listed file ("<kind> <file>" a line, kind "save", "copy", "add" or "run") loaded
// and told apart as "old", "new", "part" (the first files of a run added, not all), "absent" or
// "bad <why>", one line each into the log.
void ClassifyListedFiles(const std::string &listName) {
    std::ifstream list(listName);
    std::ofstream out(listName + ".out");
    for (std::string kind, file; list >> kind >> file;) {
        if (!sys::FileExists(file)) {
            out << file << " absent\n";
            continue;
        }
        std::string error;
        const Contents contents = Load(file, error);
        if (!error.empty())
            out << file << " bad " << error << "\n";
        else if (contents == Expected(false, false))
            out << file << " old\n";
        else if (kind == "run" && contents == Expected(false, false, RunCount))
            out << file << " new\n";
        else if (kind != "run" && contents == Expected(kind != "add", kind == "add"))
            out << file << " new\n";
        else if (kind == "run" && contents.size() > Expected(false, false).size() &&
                 contents == Expected(false, false, static_cast<int>(contents.size()) - AssetCount))
            out << file << " part\n";
        else
            out << file << " bad other content (" << contents.size() << " assets)\n";
    }
}

class InterruptedWrite : public AssetsTest {
protected:
    // The files the tools of users must read too: Python's zipfile tests each entry of every one, unzip
    // and 7z those of the samples.
    void ExpectToolsRead(const std::vector<std::string> &files, const std::vector<std::string> &samples) {
        auto quoted = [](const std::vector<std::string> &list) {
            std::string names;
            for (const std::string &file : list)
                if (sys::FileExists(file))
                    names += " " + Quote(file);
            return names;
        };
        const std::string all = quoted(files), some = quoted(samples);
        if (all.empty())
            return;
        Python(folder,
               "import sys, zipfile\n"
               "for name in sys.argv[1:]:\n"
               "    assert zipfile.ZipFile(name).testzip() is None, name\n",
               all);
        std::string output;
        EXPECT_EQ(Shell("for f in" + some + "; do unzip -tqq \"$f\" >/dev/null || echo \"unzip: $f\"; "
                        "7z t \"$f\" >/dev/null || echo \"7z: $f\"; done",
                        output),
                  0);
        EXPECT_EQ(output, "");
    }
};

// A reader process of this program, when the variable lists files.
TEST_F(InterruptedWrite, KilledWritesLeaveTheOldPackageOrTheNewOneWhole) {
    if (const char *list = std::getenv(ChildList)) {
        ClassifyListedFiles(list);
        return;
    }
    const std::string original = folder / "original.zip";
    WriteFirstPackage(original);
    const std::string originalBytes = ReadFile(original);
    const std::string extraFile = folder / ExtraName;
    WriteFile(extraFile, ExtraBytes());
    WriteRunFiles(sys::ExtractFilePath(extraFile));

    struct Case {
        const char *Name;
        Write Kind;
        int Kills;
    };
    const Case cases[] = {{"save", Write::SaveOver, 24},
                          {"copy", Write::SaveAs, 10},
                          {"add", Write::Add, 10},
                          {"run", Write::AddRun, 16}};
    std::mt19937 random(20261215);
    std::ofstream list(folder / "list.txt");
    std::vector<std::string> files, kinds;
    int trial = 0;
    for (const Case &c : cases) {
        // How long the write takes when it is not killed: the kills spread over that time and a little
        // beyond.
        const std::string timed = folder / ("timed-" + std::string(c.Name) + ".zip");
        WriteFile(timed, originalBytes);
        const double duration = RunAndKill(c.Kind, timed, extraFile, -1);
        std::uniform_real_distribution<double> moment(0, duration * 1.2);
        for (int k = 0; k < c.Kills; ++k, ++trial) {
            const std::string zipName = folder / ("trial" + std::to_string(trial) + ".zip");
            WriteFile(zipName, originalBytes);
            RunAndKill(c.Kind, zipName, extraFile, moment(random));
            list << c.Name << " " << zipName << "\n";
            files.push_back(zipName);
            kinds.push_back(c.Name);
            if (c.Kind == Write::SaveAs) {
                list << "copy " << zipName + ".copy.zip" << "\n";
                files.push_back(zipName + ".copy.zip");
                kinds.push_back("copy of");
            }
        }
    }
    list.close();

    const std::string log = folder / "reader.log";
    ASSERT_EQ(RunTestInNewProcess(ChildList, folder / "list.txt",
                                  "InterruptedWrite.KilledWritesLeaveTheOldPackageOrTheNewOneWhole", log),
              0)
        << ReadFile(log);
    std::istringstream results(ReadFile(folder / "list.txt.out"));
    std::map<std::string, int> seen;
    // One file of each kind of write and outcome, for the tools that take longer to start.
    std::map<std::string, std::string> samples;
    int lines = 0;
    for (std::string line; std::getline(results, line); ++lines) {
        const std::string file = line.substr(0, line.find(' '));
        const std::string state = line.substr(line.find(' ') + 1);
        const bool copy = line.find(".copy.zip ") != std::string::npos;
        const size_t index = static_cast<size_t>(lines);
        if (index < kinds.size())
            samples.emplace(kinds[index] + " " + state, file);
        // A copy is made only once the package's own file is saved: absent or new, never old.
        if (copy)
            EXPECT_TRUE(state == "absent" || state == "new") << line;
        else if (index < kinds.size() && kinds[index] == "run")
            // A run of adds reaches the file in stretches: any first part of it, never a file between.
            EXPECT_TRUE(state == "old" || state == "part" || state == "new") << line;
        else
            EXPECT_TRUE(state == "old" || state == "new") << line;
        ++seen[state];
    }
    EXPECT_EQ(lines, static_cast<int>(files.size()));
    // The kills fell both before and after the writes took effect.
    EXPECT_GT(seen["old"], 0);
    EXPECT_GT(seen["new"], 0);
    std::vector<std::string> sampleFiles;
    for (const auto &[key, file] : samples)
        sampleFiles.push_back(file);
    ExpectToolsRead(files, sampleFiles);
    // What a write killed between naming its working file and renaming it left beside a file goes with the
    // next whole write of that file, the copy of a save under another name too.
    for (const std::string &file : files) {
        TZipFile zip;
        zip.Open(file, sys::FileExists(file) ? zmReadWrite : zmWrite);
        zip.Close();
    }
    for (const std::string &file : sys::TDirectory::GetFiles(folder.Path(), "*", sys::soTopDirectoryOnly))
        EXPECT_NE(sys::ExtractFileName(file).rfind(".velmora-", 0), 0u) << file;
}

// The half that strace kills: one write of a package as the variables say, with unnamed working files or
// without.
VELMORA_CHILD_HALF_F(InterruptedWrite, WriteKilledAtACall) {
    const char *kind = std::getenv("VELMORA_KILLED_KIND");
    const char *zipName = std::getenv("VELMORA_KILLED_PACKAGE");
    const char *unnamed = std::getenv("VELMORA_KILLED_UNNAMED");
    ASSERT_TRUE(kind && zipName && unnamed);
    sys::TFileReplacement::UseUnnamedFiles(std::string(unnamed) == "1");
    const int ready = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    DoWrite(static_cast<Write>(std::stoi(kind)), zipName, sys::ExtractFilePath(zipName) + ExtraName, ready);
    ::close(ready);
}

// Package saves, saves under another name and adds killed at the call that names their working file and at
// the one that puts it in place, with unnamed working files and without: the next whole write of each file
// leaves nothing beside it.
TEST_F(InterruptedWrite, KillsAtTheLinkOrTheRenameLeaveNothingAfterTheNextWrite) {
    const std::string original = folder / "original.zip";
    WriteFirstPackage(original);
    const std::string originalBytes = ReadFile(original);
    WriteFile(folder / ExtraName, ExtraBytes());
    int trial = 0, killed = 0;
    for (const bool unnamed : {true, false})
        for (const std::string calls : {"link,linkat", "rename,renameat,renameat2"})
            for (const Write kind : {Write::SaveOver, Write::SaveAs, Write::Add}) {
                SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " killed at " + calls +
                             (unnamed ? "" : ", no unnamed files"));
                const std::string zipName = folder / ("trial" + std::to_string(trial++) + ".zip");
                WriteFile(zipName, originalBytes);
                killed += RunChildHalfKilledAt(calls,
                                               {{"VELMORA_KILLED_KIND", std::to_string(static_cast<int>(kind))},
                                                {"VELMORA_KILLED_PACKAGE", zipName},
                                                {"VELMORA_KILLED_UNNAMED", unnamed ? "1" : "0"}},
                                               "InterruptedWrite.WriteKilledAtACall") != 0;
                sys::TFileReplacement::UseUnnamedFiles(unnamed);
                for (const std::string &file : {zipName, zipName + ".copy.zip"}) {
                    TZipFile zip;
                    zip.Open(file, sys::FileExists(file) ? zmReadWrite : zmWrite);
                    zip.Close();
                }
                sys::TFileReplacement::UseUnnamedFiles(true);
            }
    for (const std::string &file : sys::TDirectory::GetFiles(folder.Path(), "*", sys::soTopDirectoryOnly))
        EXPECT_NE(sys::ExtractFileName(file).rfind(".velmora-", 0), 0u) << file;
    EXPECT_GT(killed, trial / 2);
}

constexpr const char *KilledMountVariable = "VELMORA_KILLED_WITH_A_SMALL_FILE_SYSTEM";

// The half of the test below that runs in a new process: mounts a small file system at the folder it is
// given, says so beside it, and is killed before any destructor can unmount it.
VELMORA_CHILD_HALF_F(InterruptedWrite, RunKilledWithASmallFileSystemMounted) {
    const char *mount = std::getenv(KilledMountVariable);
    ASSERT_NE(mount, nullptr);
    const SmallFileSystem small(mount, 64 * 1024);
    ASSERT_TRUE(small.Mounted());
    WriteFile(std::string(mount) + "/inside.bin", AssetBytes(0, 0));
    WriteFile(std::string(mount) + ".mounted", "");
    ::raise(SIGKILL);
}

// Whether the mount table seen here has a file system mounted at `path`.
bool MountedAt(const std::string &path) {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (fields >> id >> parent >> device >> root >> point && point == path)
            return true;
    }
    return false;
}

// A run killed while its small file system is mounted leaves nothing mounted: the next run, and every
// other program on the machine, finds the folder as it was.
TEST_F(InterruptedWrite, AKilledRunLeavesNoSmallFileSystemMounted) {
    const std::string mount = folder / "killed";
    // The killed run's own temporary folder goes inside this test's, which is removed whole at its end.
    EXPECT_NE(RunChildHalf({{KilledMountVariable, mount}, {"TMPDIR", folder / "killed-run"}},
                           "InterruptedWrite.RunKilledWithASmallFileSystemMounted"),
              0);
    ASSERT_TRUE(sys::FileExists(mount + ".mounted")) << "the run was killed before it mounted";
    const bool left = MountedAt(mount);
    if (left)
        ::umount2(mount.c_str(), MNT_DETACH);
    EXPECT_FALSE(left) << "a small file system is left mounted at " << mount;
    // What the killed run wrote went into its own file system, gone with it.
    EXPECT_FALSE(sys::FileExists(mount + "/inside.bin"));
}

// Saves that run out of room at several points (while the working copy is made, while entries are
// written): each says which file and why, and leaves the package's bytes exactly as they were.
TEST_F(InterruptedWrite, SaveThatRunsOutOfRoomLeavesThePackageAsItWas) {
    const std::string original = folder / "original.zip";
    WriteFirstPackage(original);
    const std::string originalBytes = ReadFile(original);
    const size_t size = originalBytes.size();
    int failures = 0;
    for (const double room : {1.05, 1.3, 1.6, 1.9}) {
        SCOPED_TRACE(room);
        const std::string mount = folder / ("small" + std::to_string(static_cast<int>(room * 100)));
        const SmallFileSystem small(mount, static_cast<size_t>(static_cast<double>(size) * room));
        ASSERT_TRUE(small.Mounted());
        const std::string zipName = mount + "/pkg.zip";
        WriteFile(zipName, originalBytes);
        TVelmoraAssetsManager manager(nullptr);
        TVelmoraAssetsPackage *package = manager.LoadPackageFromFile(zipName);
        ChangeAssets(*package);
        try {
            package->SaveToFile(zipName);
            ADD_FAILURE() << "the save found room";
        } catch (const sys::EWriteError &e) {
            ++failures;
            const std::string message = e.what();
            const std::string head = "Cannot write \"" + zipName + "\"";
            const std::string tail = ": No space left on device";
            EXPECT_EQ(message.substr(0, head.size()), head) << message;
            ASSERT_GE(message.size(), tail.size());
            EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
        }
        EXPECT_EQ(ReadFile(zipName), originalBytes);
        std::string error;
        EXPECT_EQ(Load(zipName, error), Expected(false, false)) << error;
        EXPECT_EQ(sys::TDirectory::GetFiles(mount, "*", sys::soTopDirectoryOnly),
                  std::vector<std::string>{zipName});
    }
    EXPECT_EQ(failures, 4);
}

// A save needs room for about one package beside the file, not two: the working copy holds about what the
// new package holds. A package of some 9.5 MB, five of its twenty assets changed, saves on a file system of
// 2.2 times its size, and a new manager reads the new package whole.
TEST_F(InterruptedWrite, ASaveNeedsRoomForAboutOnePackage) {
    // Random, so deflate keeps their size: about 475 KB each.
    auto bytes = [](int i, int version) {
        std::mt19937 random(static_cast<unsigned>(7000 + 10 * i + version));
        std::string data(static_cast<size_t>(470000 + 1000 * i), '\0');
        for (char &c : data)
            c = static_cast<char>(random());
        return data;
    };
    const std::string first = folder / "big.zip";
    Contents expected;
    {
        TVelmoraAssetsManager maker(nullptr);
        TVelmoraAssetsPackage *package = maker.AddEmptyPackage("pkg");
        package->SetFilename(first);
        for (int i = 0; i < AssetCount; ++i) {
            auto *asset =
                static_cast<TVelmoraStreamAsset *>(package->GetGroup("MISC")->AddEmptyAsset(AssetName(i)));
            const std::string data = bytes(i, 0);
            asset->Stream().WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
            expected[AssetName(i)] = bytes(i, i < ChangedCount ? 1 : 0);
        }
        package->SaveToFile(first);
    }
    const std::string originalBytes = ReadFile(first);
    const std::string mount = folder / "small";
    const SmallFileSystem small(mount, originalBytes.size() * 22 / 10);
    ASSERT_TRUE(small.Mounted());
    const std::string zipName = mount + "/pkg.zip";
    WriteFile(zipName, originalBytes);
    {
        TVelmoraAssetsManager manager(nullptr);
        TVelmoraAssetsPackage *package = manager.LoadPackageFromFile(zipName);
        for (int i = 0; i < ChangedCount; ++i) {
            auto &stream = static_cast<TVelmoraStreamAsset *>(
                               package->GetGroup("MISC")->FindAssetByFilename(AssetName(i)))
                               ->Stream();
            const std::string data = bytes(i, 1);
            stream.Clear();
            stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
        }
        package->SaveToFile(zipName);
    }
    std::string error;
    EXPECT_EQ(Load(zipName, error) == expected, true) << error;
    ExpectToolsRead({zipName}, {zipName});
    EXPECT_EQ(sys::TDirectory::GetFiles(mount, "*", sys::soTopDirectoryOnly),
              std::vector<std::string>{zipName});
}

// A run of adds on a file system that fills: the add that finds no room names the file and its entry and
// undoes only its own entries. The file keeps its bytes until the adds reach it; meanwhile another package
// of the same archive reads the adds that succeeded, and the flush puts exactly those into the file.
TEST_F(InterruptedWrite, AnAddThatRunsOutOfRoomUndoesOnlyItself) {
    const std::string original = folder / "original.zip";
    WriteFirstPackage(original);
    const std::string originalBytes = ReadFile(original);
    const std::string runFolder = folder / "";
    WriteRunFiles(runFolder);
    // The file, its working copy and two of the files added (about 100 KiB each), not three.
    const std::string mount = folder / "small";
    const SmallFileSystem small(mount, originalBytes.size() * 2 + 250 * 1024);
    ASSERT_TRUE(small.Mounted());
    const std::string zipName = mount + "/pkg.zip";
    WriteFile(zipName, originalBytes);

    TVelmoraAssetsManager manager(nullptr);
    TVelmoraAssetsPackage *package = manager.LoadPackageFromFile(zipName);
    int added = 0;
    std::string message;
    for (; added < RunCount; ++added) {
        try {
            package->AddAssetFromFile(runFolder + RunName(added));
        } catch (const sys::EWriteError &e) {
            message = e.what();
            break;
        }
    }
    ASSERT_EQ(added, 2) << message;
    const std::string head = "Cannot write \"" + zipName + "\" at entry \"MISC/";
    const std::string tail = "/" + RunName(2) + "\": No space left on device";
    EXPECT_EQ(message.substr(0, head.size()), head) << message;
    ASSERT_GE(message.size(), tail.size());
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
    EXPECT_EQ(ReadFile(zipName), originalBytes);

    TVelmoraAssetsPackage *reader = manager.LoadPackageFromFile(zipName);
    EXPECT_EQ(ContentsOf(*reader), Expected(false, false, added));
    package->Flush();
    std::string error;
    EXPECT_EQ(Load(zipName, error), Expected(false, false, added)) << error;
    EXPECT_EQ(sys::TDirectory::GetFiles(mount, "*", sys::soTopDirectoryOnly), std::vector<std::string>{zipName});
}

// A package reached through a symbolic link (a relative one, in another folder) is saved into the link's
// target: the link stays a link, and the target, not a new file in the link's place, holds the new package.
TEST_F(InterruptedWrite, SavingThroughASymbolicLinkWritesItsTarget) {
    namespace fs = std::filesystem;
    const std::string store = folder / "store";
    fs::create_directories(store);
    const std::string real = store + "/pkg.zip";
    WriteFirstPackage(real);
    const std::string link = folder / "pkg-link.zip";
    fs::create_symlink("store/pkg.zip", link);
    {
        TVelmoraAssetsManager manager(nullptr);
        TVelmoraAssetsPackage *package = manager.LoadPackageFromFile(link);
        ChangeAssets(*package);
        package->SaveToFile(link);
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("store/pkg.zip"));
    std::string error;
    EXPECT_EQ(Load(real, error), Expected(true, false)) << error;
    EXPECT_EQ(sys::TDirectory::GetFiles(store, "*", sys::soTopDirectoryOnly), std::vector<std::string>{real});
}

// The entry being written is named with the file; extracting to a full file system names the entry and
// the file it was going to.
TEST_F(InterruptedWrite, WritesThatRunOutOfRoomNameTheFileAndTheEntry) {
    const std::string mount = folder / "small";
    const SmallFileSystem small(mount, 64 * 1024);
    ASSERT_TRUE(small.Mounted());
    const std::string big = AssetBytes(40, 0) + AssetBytes(41, 0);
    {
        TVelmoraArchiveReferences registry(nullptr);
        TVelmoraArchiveReference *ref = registry.CreateArchiveByFilename(mount + "/p.zip");
        sys::TMemoryStream data;
        data.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
        data.SetPosition(0);
        try {
            ref->AddFromStream(data, "dir/big.bin");
            ADD_FAILURE() << "the add found room";
        } catch (const sys::EWriteError &e) {
            EXPECT_STREQ(e.what(),
                         ("Cannot write \"" + mount + "/p.zip\" at entry \"dir/big.bin\": No space left on device")
                             .c_str());
        }
        EXPECT_FALSE(sys::FileExists(mount + "/p.zip"));
        ref->DecRef();
    }
    const std::string zipName = folder / "big.zip";
    WriteFile(zipName, Text(MakeArchive({{"dir/big.bin", big}}, zcStored)));
    TZipFile zip;
    zip.Open(zipName, zmRead);
    try {
        zip.ExtractAll(mount);
        ADD_FAILURE() << "the extraction found room";
    } catch (const sys::EWriteError &e) {
        EXPECT_STREQ(e.what(), ("Cannot extract zip entry \"dir/big.bin\" to \"" + mount +
                                "/dir/big.bin\": No space left on device")
                                   .c_str());
    }
    EXPECT_FALSE(sys::FileExists(mount + "/dir/big.bin"));
}

} // namespace
} // namespace velmora::test
