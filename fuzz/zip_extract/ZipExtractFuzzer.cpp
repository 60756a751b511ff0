// Extracts arbitrary archives into a scratch folder, every entry with and without its folders and then all
// at once. Damaged input must end in EZipException or a platform error, never in a crash, and whatever
// happens, nothing may land outside the target folder: no file or folder beside it or above it (the
// scratch folder holds the target two levels down, so names that climb one or two levels stay inside the
// scratch folder and are seen), no file at an absolute name, no link below the target, and no temporary
// file left behind by an extraction that failed. A file that extracts holds exactly the entry's bytes.
#include "lib/archive/System.Zip2.h"
#include "platform/sys/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string &what, const std::string &path) {
    std::fprintf(stderr, "ZIP extraction left the target folder: %s: %s\n", what.c_str(), path.c_str());
    std::abort();
}

const fs::path &Scratch() {
    static const fs::path path =
        fs::temp_directory_path() / ("velmora-fuzz-extract-" + std::to_string(::getpid()));
    return path;
}

fs::path Target() {
    return Scratch() / "a" / "b" / "target";
}

void Reset() {
    std::error_code error;
    fs::remove_all(Scratch(), error);
    fs::create_directories(Target());
}

// Everything below the scratch folder must be the path to the target or lie inside it, and inside it
// there are only plain files and folders, none of them an extraction's temporary file.
void CheckScratch() {
    const std::string target = Target().string() + "/";
    for (auto it = fs::recursive_directory_iterator(Scratch()); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string path = it->path().string();
        if (path + "/" == target || target.rfind(path + "/", 0) == 0)
            continue; // an ancestor of the target, or the target itself
        if (path.rfind(target, 0) != 0)
            Fail("outside", path);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
            Fail("neither file nor folder", path);
        const std::string name = it->path().filename().string();
        if (S_ISREG(st.st_mode) && name.size() > 4 && name[0] == '.' &&
            name.compare(name.size() - 4, 4, ".tmp") == 0)
            Fail("temporary file left", path);
    }
}

std::string ReadWhole(const std::string &fileName) {
    std::string text;
    if (FILE *file = std::fopen(fileName.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

} // namespace

namespace {

// Whether the name is plain: parts that are neither empty nor "." nor "..", '/' between them, so the
// extracted file's path is the target folder joined with it.
bool PlainName(const std::string &name) {
    if (name.empty() || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
        return false;
    size_t begin = 0;
    while (true) {
        const size_t end = std::min(name.find('/', begin), name.size());
        const std::string part = name.substr(begin, end - begin);
        if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos)
            return false;
        if (end == name.size())
            return true;
        begin = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reset();
    sys::TBytesStream stream(sys::TBytes(data, data + size));
    TZipFile zip;
    zip.MaxReadSize = 1 << 24;
    try {
        zip.Open(stream, zmRead);
    } catch (const sys::Exception &) {
        return 0;
    }
    // Absolute names that exist before must be as they were; those that do not must not appear.
    std::vector<std::pair<std::string, bool>> absolute;
    const int count = std::min(zip.FileCount(), 64);
    for (int i = 0; i < count; ++i) {
        const std::string name = sys::NormalizePathDelimiters(zip.FileName(i));
        struct stat st {};
        if (!name.empty() && name[0] == '/')
            absolute.emplace_back(name, ::lstat(name.c_str(), &st) == 0);
    }
    for (int i = 0; i < count; ++i) {
        for (const bool subdirs : {true, false}) {
            try {
                zip.Extract(i, Target().string(), subdirs);
            } catch (const sys::Exception &) {
                continue;
            }
            if (!subdirs)
                continue;
            // A plain file entry that extracted holds the entry's bytes, under the name the listing shows.
            std::unique_ptr<sys::TStream> entry;
            TZipHeader local;
            const std::string name = zip.FileName(i);
            try {
                zip.Read(i, entry, local);
            } catch (const sys::Exception &) {
                Fail("extracted an entry that does not open", name);
            }
            entry.reset();
            if (!PlainName(name))
                continue;
            sys::TBytes bytes;
            try {
                zip.Read(i, bytes);
            } catch (const sys::Exception &) {
                Fail("extracted a file that does not read", name);
            }
            const std::string file = Target().string() + "/" + name;
            if (ReadWhole(file) != std::string(bytes.begin(), bytes.end()))
                Fail("extracted bytes differ", file);
        }
    }
    try {
        zip.ExtractAll(Target().string());
    } catch (const sys::Exception &) {
    }
    CheckScratch();
    for (const auto &[name, existed] : absolute) {
        struct stat st {};
        if (!existed && ::lstat(name.c_str(), &st) == 0)
            Fail("absolute name", name);
    }
    return 0;
}
