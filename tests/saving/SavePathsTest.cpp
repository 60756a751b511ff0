// Every way the framework writes a file by name, tried alike: a process killed at random moments of a save
// and a save onto a full small file system leave, as a new process reads it, the old file or the new one
// whole, and nothing beside it once the file is saved again; a save onto a symbolic link, a pipe, a device
// node, a folder, a read-only file, a file of another owner or under a name of 255 bytes does what a user
// expects of each.
#include "support/NewProcess.h"
#include "support/Shell.h"
#include "support/SmallFileSystem.h"
#include "support/WithoutPrivileges.h"

#include "lib/formats/Velmora.Imaging.DDS.h"
#include "lib/formats/Velmora.Imaging.Records.h"
#include "lib/formats/Velmora.Imaging.TGA.h"
#include "lib/xml/Velmora.Xml.Document.h"
#include "platform/fmx/gfx/Bitmap.h"
#include "platform/sys/Files.h"
#include "platform/sys/Format.h"
#include "platform/sys/Paths.h"
#include "platform/sys/Streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

constexpr const char *ReaderList = "VELMORA_SAVE_PATHS_READER";

std::string ReadBytes(const std::string &file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::string bytes(in ? static_cast<size_t>(in.tellg()) : 0, '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void WriteBytes(const std::string &file, const std::string &bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Random bytes of a version: what a save writes differs byte for byte between versions. Made once, before
// the saves whose processes are killed, so that those spend their time saving.
const std::string &Noise(size_t size, int version) {
    static std::map<std::pair<size_t, int>, std::string> made;
    std::string &bytes = made[{size, version}];
    if (bytes.size() == size)
        return bytes;
    uint64_t state = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(version + 1);
    bytes.assign(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        if (i % 8 == 0) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
        }
        bytes[i] = static_cast<char>(state >> (8 * (i % 8)));
    }
    return bytes;
}

// Images of random pixels, freed with the object.
struct Images {
    TDynImageDataArray A;
    Images(int count, int width, int height, int version) {
        for (int i = 0; i < count; ++i) {
            TImageData image;
            NewImage(width, height, ifA8R8G8B8, image);
            const std::string &bytes = Noise(static_cast<size_t>(image.Size), version * 10 + i);
            std::copy(bytes.begin(), bytes.end(), static_cast<char *>(image.Bits));
            A.push_back(image);
        }
    }
    ~Images() { FreeImagesInArray(A); }
    Images(const Images &) = delete;
    Images &operator=(const Images &) = delete;
};

// An opaque picture of random pixels.
std::unique_ptr<fmx::TBitmap> Picture(int side, int version) {
    auto bitmap = std::make_unique<fmx::TBitmap>(side, side);
    const std::string &bytes = Noise(bitmap->Bits().size(), version);
    std::copy(bytes.begin(), bytes.end(), bitmap->Bits().begin());
    for (size_t i = 3; i < bitmap->Bits().size(); i += 4)
        bitmap->Bits()[i] = 0xFF;
    return bitmap;
}

// One way of saving: writes version `version` of its content under `file`.
struct SavePath {
    const char *Name;
    const char *Extension;
    std::function<void(const std::string &file, int version)> Save;
    // The multi-image save of a single-image format writes numbered files in place of the one named.
    int Numbered = 0;

    // The files a save under `file` writes.
    std::vector<std::string> Files(const std::string &file) const {
        if (Numbered == 0)
            return {file};
        std::vector<std::string> files;
        for (int i = 0; i < Numbered; ++i)
            files.push_back(sys::ChangeFileExt(file, "") + sys::Format("%.3d", i) + sys::ExtractFileExt(file));
        return files;
    }
};

const std::vector<SavePath> &AllSavePaths() {
    static const std::vector<SavePath> paths = {
        {"memory-stream", ".bin",
         [](const std::string &file, int version) {
             sys::TMemoryStream stream;
             const std::string &bytes = Noise(8 << 20, version);
             stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
             stream.SaveToFile(file);
         }},
        {"dds", ".dds",
         [](const std::string &file, int version) {
             const Images images(1, 512, 512, version);
             TDDSFileFormat dds;
             if (!dds.SaveToFile(file, images.A))
                 throw std::runtime_error("the DDS save failed");
         }},
        {"targa", ".tga",
         [](const std::string &file, int version) {
             const Images images(1, 512, 512, version);
             TTargaFileFormat tga;
             if (!tga.SaveToFile(file, images.A))
                 throw std::runtime_error("the Targa save failed");
         }},
        {"numbered-targa", ".tga",
         [](const std::string &file, int version) {
             const Images images(3, 256, 256, version);
             TTargaFileFormat tga;
             if (!tga.SaveToFile(file, images.A))
                 throw std::runtime_error("the Targa save failed");
         },
         3},
        {"bitmap-bmp", ".bmp", [](const std::string &file, int version) { Picture(512, version)->SaveToFile(file); }},
        {"bitmap-png", ".PNG", [](const std::string &file, int version) { Picture(128, version)->SaveToFile(file); }},
        {"bitmap-jpeg", ".Jpeg", [](const std::string &file, int version) { Picture(128, version)->SaveToFile(file); }},
        {"xml", ".xml",
         [](const std::string &file, int version) {
             std::string text = "<root>";
             const std::string &noise = Noise(1 << 18, version);
             for (size_t i = 0; i < noise.size(); i += 64)
                 text += "<n v=\"" + std::to_string(static_cast<uint8_t>(noise[i])) + "\"/>";
             TMz_XmlDocument document;
             document.loadFromString(text + "</root>");
             document.saveToFile(file, false);
         }},
    };
    return paths;
}

// The bytes each file of a path holds after an undisturbed save of each version: what a reader must find.
struct Reference {
    std::vector<std::string> Old, New;
};

Reference MakeReference(const SavePath &path, const std::string &folder) {
    Reference reference;
    for (int version = 0; version < 2; ++version) {
        const std::string file = folder + "reference-" + std::to_string(version) + path.Extension;
        path.Save(file, version);
        for (const std::string &saved : path.Files(file))
            (version == 0 ? reference.Old : reference.New).push_back(ReadBytes(saved));
    }
    return reference;
}

// The listed files ("<file> <old copy> <new copy>" a line) told apart in this process as "old", "new",
// "absent" or "torn <size>", one line each.
void ClassifyListedFiles(const std::string &listName) {
    std::ifstream list(listName);
    std::ofstream out(listName + ".out");
    for (std::string file, oldCopy, newCopy; list >> file >> oldCopy >> newCopy;) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            out << file << " absent\n";
            continue;
        }
        const std::string bytes = ReadBytes(file);
        out << file << " "
            << (bytes == ReadBytes(oldCopy)   ? "old"
                : bytes == ReadBytes(newCopy) ? "new"
                                              : "torn " + std::to_string(bytes.size()))
            << "\n";
    }
}

// The states a new process reads for the files, keyed by file; each file's old and new bytes are written
// beside the list for it.
std::map<std::string, std::string> ReadInNewProcess(const std::string &folder,
                                                    const std::vector<std::pair<std::string, size_t>> &files,
                                                    const Reference &reference) {
    const std::string listName = folder + "list.txt";
    {
        std::ofstream list(listName);
        for (size_t i = 0; i < reference.Old.size(); ++i) {
            WriteBytes(folder + "old-" + std::to_string(i), reference.Old[i]);
            WriteBytes(folder + "new-" + std::to_string(i), reference.New[i]);
        }
        for (const auto &[file, index] : files)
            list << file << " " << folder << "old-" << index << " " << folder << "new-" << index << "\n";
    }
    const std::string log = folder + "reader.log";
    EXPECT_EQ(RunTestInNewProcess(ReaderList, listName, "SavePaths.KilledSavesLeaveTheOldFileOrTheNewOneWhole", log),
              0)
        << ReadBytes(log);
    std::map<std::string, std::string> states;
    std::istringstream results(ReadBytes(listName + ".out"));
    for (std::string line; std::getline(results, line);)
        states[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
    EXPECT_EQ(states.size(), files.size());
    return states;
}

// The names in a folder, sorted.
std::vector<std::string> Listing(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> NamesOf(const std::vector<std::string> &files) {
    std::vector<std::string> names;
    for (const std::string &file : files)
        names.push_back(sys::ExtractFileName(file));
    std::sort(names.begin(), names.end());
    return names;
}

// Saves version 1 in a forked process that a timer of its own kills `delay` seconds after the save starts
// (never, when negative): the kernel sends the signal on time, whatever the load of the machine. Returns the
// seconds the save took, when it was not killed.
double SaveAndKill(const SavePath &path, const std::string &file, double delay) {
    int pipes[2];
    if (::pipe(pipes) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipes[0]);
        if (delay >= 0) {
            sigevent event{};
            event.sigev_notify = SIGEV_SIGNAL;
            event.sigev_signo = SIGKILL;
            timer_t timer{};
            itimerspec when{};
            const auto nanoseconds = std::max<long long>(1, static_cast<long long>(delay * 1e9));
            when.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
            when.it_value.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
            if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0 || ::timer_settime(timer, 0, &when, nullptr) != 0)
                std::_Exit(4);
        }
        const auto start = std::chrono::steady_clock::now();
        try {
            path.Save(file, 1);
        } catch (...) {
            std::_Exit(2);
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (::write(pipes[1], &took, sizeof took) != sizeof took)
            std::_Exit(3);
        std::_Exit(0);
    }
    ::close(pipes[1]);
    double took = 0;
    const bool finished = ::read(pipes[0], &took, sizeof took) == sizeof took;
    ::close(pipes[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (delay < 0) {
        EXPECT_TRUE(finished && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
        // Killed by its timer, or done before it ran out.
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << status;
    }
    return took;
}

class SavePaths : public ::testing::Test {
protected:
    void SetUp() override {
        FFolder = sys::TPath::GetTempPath() + "velmora-saving-" + sys::TPath::GetRandomFileName() + "/";
        sys::ForceDirectories(FFolder);
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(FFolder, error);
    }
    std::string FFolder;
};

// A save killed at random moments leaves each of its files old or new, whole, as a new process reads them;
// the next save of the file leaves nothing else in its folder.
TEST_F(SavePaths, KilledSavesLeaveTheOldFileOrTheNewOneWhole) {
    if (const char *list = std::getenv(ReaderList)) {
        ClassifyListedFiles(list);
        return;
    }
    constexpr int Kills = 30;
    std::mt19937 random(20261215);
    for (const SavePath &path : AllSavePaths()) {
        SCOPED_TRACE(path.Name);
        const std::string folder = FFolder + path.Name + "/";
        sys::ForceDirectories(folder);
        const Reference reference = MakeReference(path, folder);
        // How long a save takes when it is not killed (the longest of three, the machine may be busy): the
        // kills spread over that time and half as long again, one in each stretch of it, so that some fall
        // before the file is replaced and some after.
        const std::string timed = folder + "timed" + path.Extension;
        double duration = 0;
        for (int i = 0; i < 3; ++i) {
            path.Save(timed, 0);
            duration = std::max(duration, SaveAndKill(path, timed, -1));
        }
        std::uniform_real_distribution<double> jitter(0, 1);
        std::vector<std::pair<std::string, size_t>> files;
        std::vector<std::string> trials;
        for (int k = 0; k < Kills; ++k) {
            const std::string trial = folder + "trial" + std::to_string(k) + "/";
            sys::ForceDirectories(trial);
            const std::string file = trial + "picture" + path.Extension;
            path.Save(file, 0);
            SaveAndKill(path, file, (k + jitter(random)) / Kills * duration * 1.5);
            trials.push_back(file);
            const std::vector<std::string> written = path.Files(file);
            for (size_t i = 0; i < written.size(); ++i)
                files.emplace_back(written[i], i);
        }
        std::map<std::string, int> seen;
        for (const auto &[file, state] : ReadInNewProcess(folder, files, reference)) {
            EXPECT_TRUE(state == "old" || state == "new") << file << " " << state;
            ++seen[state];
        }
        // The kills fell both before the file was replaced and after.
        EXPECT_GT(seen["old"], 0);
        EXPECT_GT(seen["new"], 0);
        // What a killed save left beside the file goes with the next save of it.
        for (const std::string &file : trials)
            if (Listing(sys::ExtractFilePath(file)) != NamesOf(path.Files(file))) {
                path.Save(file, 0);
                EXPECT_EQ(Listing(sys::ExtractFilePath(file)), NamesOf(path.Files(file))) << "left beside " << file;
            }
        std::error_code error;
        fs::remove_all(folder, error);
    }
}

// A save that runs out of room on a small file system fails naming the file and leaves every file it would
// have replaced as it was, as a new process reads it, with nothing left beside it.
TEST_F(SavePaths, ASaveOntoAFullFileSystemLeavesTheOldFile) {
    for (const SavePath &path : AllSavePaths()) {
        SCOPED_TRACE(path.Name);
        const std::string folder = FFolder + path.Name + "/";
        sys::ForceDirectories(folder);
        const Reference reference = MakeReference(path, folder);
        size_t oldSize = 0, largest = 0;
        for (size_t i = 0; i < reference.Old.size(); ++i) {
            oldSize += reference.Old[i].size();
            largest = std::max(largest, reference.New[i].size());
        }
        // Room for the old files and half of one new one.
        const std::string mount = folder + "small/";
        const SmallFileSystem small(mount, oldSize + largest / 2 + 2 * 4096);
        ASSERT_TRUE(small.Mounted());
        const std::string file = mount + "picture" + path.Extension;
        const std::vector<std::string> written = path.Files(file);
        for (size_t i = 0; i < written.size(); ++i)
            WriteBytes(written[i], reference.Old[i]);
        try {
            path.Save(file, 1);
            ADD_FAILURE() << "saved onto a full file system";
        } catch (const std::exception &e) {
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
        }
        std::vector<std::pair<std::string, size_t>> files;
        for (size_t i = 0; i < written.size(); ++i)
            files.emplace_back(written[i], i);
        for (const auto &[name, state] : ReadInNewProcess(folder, files, reference))
            EXPECT_EQ(state, "old") << name;
        EXPECT_EQ(Listing(mount), NamesOf(written));
    }
}

// What a save meets where the file should be: it writes through a link, refuses by name what is not a
// regular file or is read-only (root included) before anything is written, keeps another owner's file
// theirs, and takes a name as long as a folder entry may be.
TEST_F(SavePaths, TheTargetKeepsWhatItIs) {
    ASSERT_EQ(::geteuid(), 0u) << "device nodes and other owners' files are made as root";
    enum Kind { Link, Pipe, Device, Folder, ReadOnly, OtherOwner, LongName };
    struct Case {
        const char *Name;
        Kind What;
        const char *Refusal; // the reason a refused save gives, or nullptr when the save goes through
    };
    const Case cases[] = {
        {"symbolic link", Link, nullptr},
        {"pipe", Pipe, "Not a regular file"},
        {"device node", Device, "Not a regular file"},
        {"folder", Folder, "Is a directory"},
        {"read-only file", ReadOnly, "The file is read-only"},
        {"file of another owner", OtherOwner, nullptr},
        {"name of 255 bytes", LongName, nullptr},
    };
    for (const SavePath &path : AllSavePaths()) {
        SCOPED_TRACE(path.Name);
        const std::string pathFolder = FFolder + path.Name + "/";
        sys::ForceDirectories(pathFolder);
        const Reference reference = MakeReference(path, pathFolder);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.Name);
            const std::string folder = pathFolder + std::to_string(c.What) + "/";
            sys::ForceDirectories(folder);
            std::string file = folder + "picture" + path.Extension;
            if (c.What == LongName)
                file = folder + std::string(255 - std::string(path.Extension).size() - (path.Numbered ? 3 : 0), 'n') +
                       path.Extension;
            const std::vector<std::string> written = path.Files(file);
            for (size_t i = 0; i < written.size(); ++i)
                WriteBytes(written[i], reference.Old[i]);
            // The last file a save writes is the one made special: a refusal must leave the others too.
            const std::string special = written.back();
            const std::string real = folder + "real";
            struct stat before {};
            switch (c.What) {
            case Link:
                ASSERT_EQ(::rename(special.c_str(), real.c_str()), 0);
                ASSERT_EQ(::symlink("real", special.c_str()), 0);
                break;
            case Pipe:
                ASSERT_EQ(::unlink(special.c_str()), 0);
                ASSERT_EQ(::mkfifo(special.c_str(), 0644), 0);
                break;
            case Device:
                ASSERT_EQ(::unlink(special.c_str()), 0);
                ASSERT_EQ(::mknod(special.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
                break;
            case Folder:
                ASSERT_EQ(::unlink(special.c_str()), 0);
                ASSERT_EQ(::mkdir(special.c_str(), 0755), 0);
                break;
            case ReadOnly:
                ASSERT_EQ(::chmod(special.c_str(), 0444), 0);
                break;
            case OtherOwner:
                ASSERT_EQ(::chown(special.c_str(), 65534, 65534), 0);
                ASSERT_EQ(::chmod(special.c_str(), 0640), 0);
                break;
            case LongName:
                break;
            }
            ASSERT_EQ(::lstat(special.c_str(), &before), 0);
            try {
                path.Save(file, 1);
                EXPECT_EQ(c.Refusal, nullptr) << "saved";
            } catch (const std::exception &e) {
                if (!c.Refusal) {
                    ADD_FAILURE() << e.what();
                } else {
                    EXPECT_NE(std::string(e.what()).find(special), std::string::npos) << e.what();
                    EXPECT_NE(std::string(e.what()).find(c.Refusal), std::string::npos) << e.what();
                }
            }
            struct stat after {};
            ASSERT_EQ(::lstat(special.c_str(), &after), 0);
            if (c.Refusal) {
                // Nothing written: the special file is what it was, every other file old.
                EXPECT_EQ(after.st_mode, before.st_mode);
                EXPECT_EQ(after.st_ino, before.st_ino);
                if (c.What == ReadOnly) {
                    EXPECT_EQ(ReadBytes(special), reference.Old.back());
                }
                for (size_t i = 0; i + 1 < written.size(); ++i)
                    EXPECT_EQ(ReadBytes(written[i]), reference.Old[i]) << written[i];
                continue;
            }
            for (size_t i = 0; i < written.size(); ++i)
                EXPECT_EQ(ReadBytes(written[i]), reference.New[i]) << written[i];
            if (c.What == Link) {
                EXPECT_TRUE(S_ISLNK(after.st_mode)) << "the link was replaced by a plain file";
                EXPECT_EQ(ReadBytes(real), reference.New.back());
            }
            if (c.What == OtherOwner) {
                EXPECT_EQ(after.st_uid, 65534u);
                EXPECT_EQ(after.st_gid, 65534u);
                EXPECT_EQ(after.st_mode & 07777, 0640u);
            }
            std::vector<std::string> expected = NamesOf(written);
            if (c.What == Link)
                expected.insert(expected.begin(), "real");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(Listing(folder), expected);
        }
    }
}

// A save into a folder that takes no new file, though the file itself may be written, names the folder as the
// reason, with the system's own, and leaves every file as it was (run without the superuser's power, which
// writes into any folder).
TEST_F(SavePaths, ASaveIntoAReadOnlyFolderNamesTheFolder) {
    for (const SavePath &path : AllSavePaths()) {
        SCOPED_TRACE(path.Name);
        const std::string pathFolder = FFolder + path.Name + "/";
        sys::ForceDirectories(pathFolder);
        const Reference reference = MakeReference(path, pathFolder);
        const std::string shelf = pathFolder + "shelf";
        sys::ForceDirectories(shelf);
        const std::string file = shelf + "/picture" + path.Extension;
        const std::vector<std::string> written = path.Files(file);
        for (size_t i = 0; i < written.size(); ++i)
            WriteBytes(written[i], reference.Old[i]);
        ASSERT_EQ(::chmod(shelf.c_str(), 0555), 0);
        const std::string message = ErrorWithoutPrivileges([&] { path.Save(file, 1); });
        ::chmod(shelf.c_str(), 0755);
        EXPECT_NE(message.find("\"" + written.front() + "\""), std::string::npos) << message;
        EXPECT_NE(message.find("its folder \"" + shelf + "\" may not be written to (Permission denied)"),
                  std::string::npos)
            << message;
        for (size_t i = 0; i < written.size(); ++i)
            EXPECT_EQ(ReadBytes(written[i]), reference.Old[i]) << written[i];
        EXPECT_EQ(Listing(shelf), NamesOf(written));
    }
}

// A picture saved as .png, .bmp or .jpeg is one, whatever the case of its extension, as another program
// reads it; an extension no encoder writes is refused by name, with nothing written.
TEST_F(SavePaths, TheBitmapSaverWritesWhatTheExtensionSays) {
    const std::unique_ptr<fmx::TBitmap> picture = Picture(16, 0);
    std::string names;
    for (const char *name : {"a.png", "b.PNG", "c.bmp", "d.Bmp", "e.jpg", "f.JPEG"}) {
        picture->SaveToFile(FFolder + name);
        names += " " + Quote(FFolder + name);
    }
    std::string output;
    ASSERT_EQ(Shell("/usr/bin/python3 -c 'import sys; from PIL import Image\n"
                    "for n in sys.argv[1:]: print(Image.open(n).format)'" +
                        names,
                    output),
              0)
        << output;
    EXPECT_EQ(output, "PNG\nPNG\nBMP\nBMP\nJPEG\nJPEG\n");
    for (const char *name : {"g.gif", "h.tga", "noextension", "i.png.txt"}) {
        const std::string file = FFolder + name;
        try {
            picture->SaveToFile(file);
            ADD_FAILURE() << name << " saved";
        } catch (const sys::EFCreateError &e) {
            EXPECT_NE(std::string(e.what()).find("\"" + file + "\""), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(file)) << name;
    }
}

} // namespace
} // namespace velmora::test
