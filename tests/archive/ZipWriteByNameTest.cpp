// Archives written by name: killed at random moments, run out of room, or aimed at something that may not be
// replaced. What is left is read back by Python's zipfile in a new process: the old archive or the new one,
// whole, entry for entry as the files on the disk hold them; never a file between, nor a leftover beside.
#include "archive/ZipTestSupport.h"
#include "lib/archive/Velmora.GZip.h"
#include "support/KilledAtCall.h"
#include "support/SmallFileSystem.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Random bytes (deflate keeps their size) of a size that differs from file to file.
std::string RandomBytes(unsigned seed, size_t size) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

enum class Way { Write, ReadWrite, Directory };
const char *WayName(Way way) {
    return way == Way::Write ? "write" : way == Way::ReadWrite ? "readwrite" : "directory";
}

// The folder of a test: old/ and new/ hold the files of the old and the new archive; Python makes the
// old archive from old/, so the state a write starts from is not of the code under test.
class ZipWriteByName : public ::testing::Test {
protected:
    void MakeFiles(size_t oldSize, size_t newSize, int count = 20) {
        std::filesystem::create_directories(folder / "old");
        std::filesystem::create_directories(folder / "new");
        for (int i = 0; i < count; ++i) {
            WriteFile(folder / ("old/o" + std::to_string(i)),
                      RandomBytes(100u + unsigned(i), oldSize / count + 97u * unsigned(i)));
            WriteFile(folder / ("new/n" + std::to_string(i)),
                      RandomBytes(900u + unsigned(i), newSize / count + 89u * unsigned(i)));
        }
        Run("import sys, os, zipfile\n"
            "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:\n"
            "    for n in sorted(os.listdir(sys.argv[1])): z.write(os.path.join(sys.argv[1], n), n)\n",
            Quote(folder / "old") + " " + Quote(folder / "original.zip"));
        originalBytes = ReadFile(folder / "original.zip");
    }

    // Writes the archive as `way` says, from new/.
    void DoWrite(Way way, const std::string &zipName) {
        const std::string source = folder / "new";
        if (way == Way::Directory) {
            TZipFile::ZipDirectoryContents(zipName, source);
            return;
        }
        TZipFile zip;
        zip.Open(zipName, way == Way::Write ? zmWrite : zmReadWrite);
        for (const std::string &file : sys::TDirectory::GetFiles(source, "*", sys::soTopDirectoryOnly))
            zip.Add(file, sys::ExtractFileName(file));
        zip.Close();
    }

    // Python's verdict on each "<way> <file>" line of the list: old, new or "bad <why>", one line each.
    std::string Classify(const std::string &list) {
        return Run(
            "import sys, os, zipfile\n"
            "def files(d): return {n: open(os.path.join(d, n), 'rb').read() for n in os.listdir(d)}\n"
            "old, new = files(sys.argv[2]), files(sys.argv[3])\n"
            "expected = {'write': new, 'directory': new, 'readwrite': {**old, **new}}\n"
            "for line in open(sys.argv[1]):\n"
            "    way, name = line.split()\n"
            "    try:\n"
            "        z = zipfile.ZipFile(name)\n"
            "        assert z.testzip() is None\n"
            "        got = {i.filename: z.read(i) for i in z.infolist()}\n"
            "        print(name, 'old' if got == old else 'new' if got == expected[way] else 'bad content')\n"
            "    except Exception as e:\n"
            "        print(name, 'bad', e)\n",
            Quote(list) + " " + Quote(folder / "old") + " " + Quote(folder / "new"));
    }

    std::string Run(const std::string &script, const std::string &arguments) {
        WriteFile(folder / "script.py", script);
        std::string output;
        EXPECT_EQ(Shell("/usr/bin/python3 " + Quote(folder / "script.py") + " " + arguments, output), 0)
            << output;
        return output;
    }

    // Runs the write in a forked process, killed `delay` seconds after it began (never when negative); the
    // seconds it ran.
    double RunAndKill(Way way, const std::string &zipName, double delay) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                DoWrite(way, zipName);
            } catch (...) {
                std::_Exit(2);
            }
            std::_Exit(0);
        }
        if (delay >= 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (delay < 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    TempFolder folder;
    std::string originalBytes;
};

TEST_F(ZipWriteByName, KilledWritesLeaveTheOldArchiveOrTheNewOneWhole) {
    MakeFiles(1500000, 1000000, 40);
    const std::string trials = folder / "trials/";
    std::filesystem::create_directories(trials);
    std::mt19937 random(20261215);
    std::string list;
    int trial = 0;
    for (const Way way : {Way::Write, Way::ReadWrite, Way::Directory}) {
        const std::string timed = trials + "timed-" + WayName(way) + ".zip";
        WriteFile(timed, originalBytes);
        const double duration = RunAndKill(way, timed, -1);
        list += std::string(WayName(way)) + " " + timed + "\n";
        std::uniform_real_distribution<double> moment(0, duration * 1.1);
        for (int k = 0; k < 12; ++k, ++trial) {
            const std::string zipName = trials + "trial" + std::to_string(trial) + ".zip";
            WriteFile(zipName, originalBytes);
            RunAndKill(way, zipName, moment(random));
            list += std::string(WayName(way)) + " " + zipName + "\n";
        }
    }
    WriteFile(folder / "list.txt", list);
    const std::string verdicts = Classify(folder / "list.txt");
    std::istringstream lines(verdicts);
    int olds = 0, news = 0, count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        const std::string state = line.substr(line.find(' ') + 1);
        olds += state == "old";
        news += state == "new";
        EXPECT_TRUE(state == "old" || state == "new") << line;
        if (line.find("timed-") != std::string::npos) {
            EXPECT_EQ(state, "new") << line;
        }
    }
    EXPECT_EQ(count, trial + 3) << verdicts;
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 3);
    // What a write killed between naming its working file and renaming it left goes with the next whole
    // write of the file: then nothing but the archives, no working file under any name.
    std::istringstream written(list);
    for (std::string way, zipName; written >> way >> zipName;)
        DoWrite(way == "write" ? Way::Write : way == "readwrite" ? Way::ReadWrite : Way::Directory, zipName);
    EXPECT_EQ(sys::TDirectory::GetFiles(trials, "*", sys::soTopDirectoryOnly).size(),
              static_cast<size_t>(trial + 3));
    std::string output;
    EXPECT_EQ(Shell("cd " + Quote(trials) +
                        " && for f in *.zip; do unzip -tqq \"$f\" >/dev/null || echo \"$f\"; done",
                    output),
              0);
    EXPECT_EQ(output, "");
}

// A write that runs out of room names the file; the close after it raises too and publishes nothing, so the
// file keeps its bytes and nothing is left beside it. With room enough the new archive is whole.
TEST_F(ZipWriteByName, AFullFileSystemLeavesTheOldArchiveAsItWas) {
    MakeFiles(400000, 240000);
    const size_t size = originalBytes.size();
    for (const Way way : {Way::Write, Way::ReadWrite, Way::Directory})
        for (const double room : {1.05, 1.5, 3.0}) {
            SCOPED_TRACE(std::string(WayName(way)) + " " + std::to_string(room));
            const std::string mount =
                folder / (std::string("small-") + WayName(way) + std::to_string(int(room * 100)));
            const SmallFileSystem small(mount, static_cast<size_t>(static_cast<double>(size) * room));
            ASSERT_TRUE(small.Mounted());
            const std::string zipName = mount + "/a.zip";
            WriteFile(zipName, originalBytes);
            std::string failure;
            if (way == Way::Directory) {
                try {
                    TZipFile::ZipDirectoryContents(zipName, folder / "new");
                } catch (const std::exception &e) {
                    failure = e.what();
                }
            } else {
                TZipFile zip;
                try {
                    zip.Open(zipName, way == Way::Write ? zmWrite : zmReadWrite);
                    for (const std::string &file :
                         sys::TDirectory::GetFiles(folder / "new", "*", sys::soTopDirectoryOnly))
                        zip.Add(file, sys::ExtractFileName(file));
                } catch (const std::exception &e) {
                    failure = e.what();
                }
                const bool open = zip.Mode() != zmClosed;
                try {
                    zip.Close();
                    EXPECT_TRUE(failure.empty() || !open) << "the close published after a failed write";
                } catch (const EZipException &e) {
                    EXPECT_TRUE(open && !failure.empty());
                    EXPECT_EQ(std::string(e.what()), "Zip file \"" + zipName +
                                                         "\" is not saved: a write into it failed (" +
                                                         failure + ")");
                }
            }
            if (room < 2) {
                EXPECT_EQ(failure, "Cannot write \"" + zipName + "\": No space left on device");
                EXPECT_EQ(ReadFile(zipName), originalBytes);
            } else {
                EXPECT_EQ(failure, "");
                WriteFile(folder / "list.txt", std::string(WayName(way)) + " " + zipName + "\n");
                EXPECT_EQ(Classify(folder / "list.txt"), zipName + " new\n");
            }
            EXPECT_EQ(sys::TDirectory::GetFiles(mount, "*", sys::soTopDirectoryOnly),
                      std::vector<std::string>{zipName});
        }
}

// A name that stands for a pipe or a device, or a file nobody may write, is refused by name before anything
// is written, whoever runs the write, and stays what it was; a link's target is written and the link stays;
// a replaced file keeps its owner, group and mode.
TEST_F(ZipWriteByName, TargetsKeepWhatTheyAre) {
    MakeFiles(20000, 20000, 2);
    namespace fs = std::filesystem;
    const std::string pipe = folder / "pipe.zip";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const std::string readOnly = folder / "read-only.zip";
    WriteFile(readOnly, originalBytes);
    ::chmod(readOnly.c_str(), 0444);
    struct Case {
        std::string Name;
        Way How;
        const char *Reason;
    };
    std::vector<Case> cases = {{pipe, Way::Directory, "Not a regular file"},
                               {readOnly, Way::ReadWrite, "The file is read-only"},
                               {readOnly, Way::Write, "The file is read-only"}};
    const std::string device = folder / "device.zip";
    // Only a privileged process can make a device node: one of the test's own, standing for /dev/null.
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        cases.push_back({device, Way::Directory, "Not a regular file"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name + " " + WayName(c.How));
        struct stat before {
        }, after{};
        ASSERT_EQ(::lstat(c.Name.c_str(), &before), 0);
        try {
            DoWrite(c.How, c.Name);
            ADD_FAILURE() << "written";
        } catch (const sys::EFCreateError &e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + c.Name + "\". " + c.Reason);
        }
        ASSERT_EQ(::lstat(c.Name.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
    }
    EXPECT_EQ(ReadFile(readOnly), originalBytes);

    fs::create_directories(folder / "store");
    const std::string real = folder / "store/a.zip";
    WriteFile(real, originalBytes);
    const std::string link = folder / "link.zip";
    fs::create_symlink("store/a.zip", link);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(real.c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    DoWrite(Way::ReadWrite, link);
    EXPECT_TRUE(fs::is_symlink(link));
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    WriteFile(folder / "list.txt", "readwrite " + real + "\n");
    EXPECT_EQ(Classify(folder / "list.txt"), real + " new\n");
    EXPECT_EQ(sys::TDirectory::GetFiles(folder / "store", "*", sys::soTopDirectoryOnly),
              std::vector<std::string>{real});
}

} // namespace

namespace {

// A folder zipped into an archive inside it, again: the old archive is not zipped into the new one.
TEST_F(ZipWriteByName, ZippingAFolderIntoItselfLeavesTheOldArchiveOut) {
    MakeFiles(2000, 2000, 3);
    const std::string zipName = folder / "new/self.zip";
    for (int pass = 0; pass < 2; ++pass)
        TZipFile::ZipDirectoryContents(zipName, folder / "new");
    EXPECT_EQ(
        Run("import sys, zipfile\nprint(sorted(zipfile.ZipFile(sys.argv[1]).namelist()))\n", Quote(zipName)),
        "['n0', 'n1', 'n2']\n");
}

// The writes of files by name that the kills below interrupt: each replaces `a.zip` (or makes `fresh.zip`,
// extracts into out/, saves m.bin) in the trial folder from the files of `sources`.
const char *const KilledWays[] = {"readwrite", "write", "new", "directory", "extract", "memory"};

void WriteTheWay(const std::string &way, const std::string &trial, const std::string &sources) {
    const std::vector<std::string> files = sys::TDirectory::GetFiles(sources, "*", sys::soTopDirectoryOnly);
    if (way == "readwrite" || way == "write" || way == "new") {
        TZipFile zip;
        zip.Open(trial + (way == "new" ? "fresh.zip" : "a.zip"), way == "readwrite" ? zmReadWrite : zmWrite);
        for (const std::string &file : files)
            zip.Add(file, sys::ExtractFileName(file));
        zip.Close();
    } else if (way == "directory") {
        TZipFile::ZipDirectoryContents(trial + "a.zip", sources);
    } else if (way == "extract") {
        TZipFile::ExtractZipFile(trial + "a.zip", trial + "out");
    } else {
        sys::TMemoryStream memory;
        memory.LoadFromFile(files.front());
        memory.SaveToFile(trial + "m.bin");
    }
}

// The working files left anywhere below the folder.
std::vector<std::string> Leftovers(const std::string &folder) {
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename().string().rfind(".velmora-", 0) == 0)
            left.push_back(entry.path().string());
    return left;
}

// The half killed by strace: one write as the variables say, with unnamed working files or without.
VELMORA_CHILD_HALF(ZipWriteByNameKilled, Write) {
    const char *way = std::getenv("VELMORA_KILLED_WAY");
    const char *trial = std::getenv("VELMORA_KILLED_TRIAL");
    const char *sources = std::getenv("VELMORA_KILLED_SOURCES");
    const char *unnamed = std::getenv("VELMORA_KILLED_UNNAMED");
    ASSERT_TRUE(way && trial && sources && unnamed);
    sys::TFileReplacement::UseUnnamedFiles(std::string(unnamed) == "1");
    WriteTheWay(way, trial, sources);
}

// Every writer by name killed at the call that names its new file and at the one that puts it in place,
// with unnamed working files and on a file system without them: the next whole write of the same file leaves
// nothing beside it, whatever the killed one left.
TEST_F(ZipWriteByName, KillsAtTheLinkOrTheRenameLeaveNothingAfterTheNextWrite) {
    MakeFiles(30000, 20000, 4);
    int trials = 0, killed = 0;
    for (const bool unnamed : {true, false})
        for (const std::string calls : {"link,linkat", "rename,renameat,renameat2"})
            for (const std::string way : KilledWays) {
                SCOPED_TRACE(way + " killed at " + calls + (unnamed ? "" : ", no unnamed files"));
                const std::string trial = folder / ("trial" + std::to_string(trials++) + "/");
                std::filesystem::create_directories(trial + "out");
                WriteFile(trial + "a.zip", originalBytes);
                WriteFile(trial + "m.bin", "old");
                // Files the extraction replaces.
                for (const std::string &file : sys::TDirectory::GetFiles(folder / "old", "*", sys::soTopDirectoryOnly))
                    WriteFile(trial + "out/" + sys::ExtractFileName(file), "old");
                const int status = RunChildHalfKilledAt(calls,
                                                        {{"VELMORA_KILLED_WAY", way},
                                                         {"VELMORA_KILLED_TRIAL", trial},
                                                         {"VELMORA_KILLED_SOURCES", folder / "new"},
                                                         {"VELMORA_KILLED_UNNAMED", unnamed ? "1" : "0"}},
                                                        "ZipWriteByNameKilled.Write");
                killed += status != 0;
                sys::TFileReplacement::UseUnnamedFiles(unnamed);
                WriteTheWay(way, trial, folder / "new");
                sys::TFileReplacement::UseUnnamedFiles(true);
                EXPECT_EQ(Leftovers(trial), std::vector<std::string>{});
            }
    // The kills hit writers that had a working file under a name, in both kinds of file system.
    EXPECT_GT(killed, trials / 2);
}

// Two processes write one archive by name at once, each adding entries of its own: each either saves or is
// refused naming the file, and the archive holds the entries of every one that saved, none lost.
TEST_F(ZipWriteByName, TwoProcessesWritingOneArchive) {
    MakeFiles(4000, 4000, 2);
    const std::string zipName = folder / "shared.zip";
    const std::string refusal = "Cannot write \"" + zipName + "\": another writer is writing the file";
    int refused = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        WriteFile(zipName, originalBytes);
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        pid_t writers[2];
        for (int w = 0; w < 2; ++w) {
            writers[w] = ::fork();
            if (writers[w] == 0) {
                ::close(start[1]);
                char go;
                if (::read(start[0], &go, 1) != 1)
                    std::_Exit(4);
                try {
                    TZipFile zip;
                    zip.Open(zipName, zmReadWrite);
                    for (int k = 0; k < 31; ++k)
                        zip.Add(Bytes(std::to_string(w * 100 + k)), "w" + std::to_string(w) + "/" + std::to_string(k));
                    zip.Close();
                } catch (const std::exception &e) {
                    std::_Exit(e.what() == refusal ? 1 : 3);
                }
                std::_Exit(0);
            }
        }
        ::close(start[0]);
        // Both start at once.
        ASSERT_EQ(::write(start[1], "gg", 2), 2);
        ::close(start[1]);
        std::vector<std::string> expected = {"o0", "o1"};
        int saved = 0;
        for (int w = 0; w < 2; ++w) {
            int status = 0;
            ::waitpid(writers[w], &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << status;
            if (WEXITSTATUS(status) == 0) {
                ++saved;
                for (int k = 0; k < 31; ++k)
                    expected.push_back("w" + std::to_string(w) + "/" + std::to_string(k));
            }
        }
        refused += 2 - saved;
        EXPECT_GE(saved, 1);
        std::sort(expected.begin(), expected.end());
        std::string listed;
        for (const std::string &name : expected)
            listed += name + "\n";
        EXPECT_EQ(Run("import sys, zipfile\n"
                      "z = zipfile.ZipFile(sys.argv[1])\n"
                      "assert z.testzip() is None\n"
                      "print('\\n'.join(sorted(z.namelist())))\n",
                      Quote(zipName)),
                  listed);
    }
    // Most rounds found the other writer at work.
    EXPECT_GT(refused, 0);
}

// A file shared with another user through an access list and carrying an attribute of its own keeps both
// when a save, a write by name or an extraction replaces it, as the system's own tools read them back.
TEST_F(ZipWriteByName, ReplacedFilesKeepTheirAccessListAndAttributes) {
    MakeFiles(3000, 3000, 2);
    const std::string zipName = folder / "a.zip";
    WriteFile(zipName, originalBytes);
    std::filesystem::create_directories(folder / "out");
    const std::string extracted = folder / "out/o1";
    WriteFile(extracted, "old");
    const std::string saved = folder / "m.bin";
    WriteFile(saved, "old");
    const std::function<void()> writes[] = {
        [&] {
            TZipFile zip;
            zip.Open(zipName, zmReadWrite);
            zip.Add(Bytes("more"), "more.txt");
            zip.Close();
        },
        [&] { TZipFile::ExtractZipFile(zipName, folder / "out"); },
        [&] {
            sys::TMemoryStream memory;
            memory.WriteBuffer("new", 3);
            memory.SaveToFile(saved);
        },
    };
    const std::string files[] = {zipName, extracted, saved};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(files[i]);
        std::string output;
        ASSERT_EQ(Shell("chmod 0600 " + Quote(files[i]) + " && setfacl -m u:nobody:r " + Quote(files[i]) +
                            " && python3 -c 'import os, sys; os.setxattr(sys.argv[1], \"user.velmora.note\", b\"kept\")' " +
                            Quote(files[i]),
                        output),
                  0)
            << output;
        struct stat before {};
        ASSERT_EQ(::stat(files[i].c_str(), &before), 0);
        writes[i]();
        struct stat after {};
        ASSERT_EQ(::stat(files[i].c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
        ASSERT_EQ(Shell("getfacl -cp " + Quote(files[i]) +
                            " && python3 -c 'import os, sys; print(os.getxattr(sys.argv[1], \"user.velmora.note\"))' " +
                            Quote(files[i]),
                        output),
                  0)
            << output;
        EXPECT_EQ(output, "user::rw-\nuser:nobody:r--\ngroup::---\nmask::r--\nother::---\n\nb'kept'\n");
    }
}

// No writer changes the process's umask, even for a moment (another thread making a file then would make it
// with the wrong mode): each runs killed at any umask call, and a new file gets the mode the umask gives.
VELMORA_CHILD_HALF(ZipWriteByNameUmask, Write) {
    const char *trial = std::getenv("VELMORA_KILLED_TRIAL");
    const char *sources = std::getenv("VELMORA_KILLED_SOURCES");
    ASSERT_TRUE(trial && sources);
    for (const bool unnamed : {true, false}) {
        sys::TFileReplacement::UseUnnamedFiles(unnamed);
        for (const std::string way : KilledWays) {
            const std::string folder = std::string(trial) + way + (unnamed ? "1/" : "0/");
            std::filesystem::create_directories(folder);
            WriteFile(folder + "a.zip", ReadFile(std::string(trial) + "original.zip"));
            WriteTheWay(way == "readwrite" || way == "write" ? "new" : way, folder, sources);
        }
    }
}

TEST_F(ZipWriteByName, NoWriterChangesTheUmask) {
    MakeFiles(3000, 3000, 2);
    const std::string trial = folder / "umask/";
    std::filesystem::create_directories(trial);
    WriteFile(trial + "original.zip", originalBytes);
    std::string output;
    ASSERT_EQ(Shell("cd " + Quote(folder.Path()) + " && umask 027 && " + "VELMORA_KILLED_TRIAL=" + Quote(trial) +
                        " VELMORA_KILLED_SOURCES=" + Quote(folder / "new") + " " + UntracedLeakCheck + " strace -f -qq -o /dev/null -e trace=umask "
                        "-e inject=umask:signal=KILL " +
                        Quote(std::filesystem::read_symlink("/proc/self/exe").string()) + " " +
                        Quote(std::string(ChildHalfFlag) + "ZipWriteByNameUmask.Write"),
                    output),
              0)
        << output;
    int made = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(trial)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == "a.zip" || name == "original.zip")
            continue;
        struct stat st {};
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << entry.path();
        ++made;
    }
    EXPECT_GT(made, 6);
}

} // namespace
