/*
 * Wraps the POSIX and std::filesystem calls for files and folders. Simple operations report
 * failure as false or -1, while reading a write time, resolving links and the TDirectory methods
 * raise exceptions that carry the path and the system's reason. Path checks go through stat, which
 * follows symbolic links; only LinkTarget looks at the links themselves. Nothing is cached, so an
 * answer holds just for the moment it was asked.
 */
#include "platform/sys/Files.h"

#include "platform/sys/DateUtils.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/Paths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Matches bytes exactly; MatchesMask lowers both sides first. For "axbyb" and "a*b" the star first
// takes "x", the mask ends at the first "b" with "yb" left over, and the star is then widened
// until the last "b" fits.
bool Match(const char *name, const char *mask) {
    // Iterative '*' matching with one back-tracking point: linear in practice, no recursion depth.
    const char *starMask = nullptr;
    const char *starName = nullptr;
    while (*name) {
        // Tested before the literal comparison, so a '*' inside the name cannot use up the mask's
        // star as an ordinary character.
        if (*mask == '*') {
            starMask = ++mask;
            starName = name;
        } else if (*mask == '?' || *mask == *name) {
            ++mask;
            ++name;
        } else if (starMask) {
            // The latest star swallows one more character and the rest of the mask is tried again.
            // Earlier stars need no second try, as the latest can absorb whatever they could.
            mask = starMask;
            name = ++starName;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "a*" accepts "a".
    while (*mask == '*')
        ++mask;
    return *mask == 0;
}

} // namespace

std::string SysErrorMessage(int errorCode) {
    // In English whatever the process locale: the reason completes an English message.
    static const locale_t english = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    // The locale is made once and kept for the life of the process. If it could not be made, the
    // number itself is reported, as in "error 2".
    return english ? ::strerror_l(errorCode, english) : "error " + std::to_string(errorCode);
}

bool FileExists(const std::string &fileName) {
    struct stat st {};
    // True for pipes and devices too, since only folders are ruled out; IsRegularFile is the
    // narrower test. A dangling link gives false because stat fails on its target.
    return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string &fileName) {
    struct stat st {};
    return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string &dir) {
    struct stat st {};
    return !dir.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string &dir) {
    if (dir.empty())
        return false;
    std::error_code error;
    fs::create_directories(NormalizePathDelimiters(dir), error);
    // create_directories also returns false for a folder that was already there, so the disk is
    // asked instead of using its result.
    return DirectoryExists(NormalizePathDelimiters(dir));
}

bool DeleteFile(const std::string &fileName) {
    // A link to a folder counts as a folder and is left alone. A link to a file is removed itself,
    // not its target.
    return !fileName.empty() && !DirectoryExists(fileName) && ::unlink(fileName.c_str()) == 0;
}

bool RemoveDir(const std::string &dir) {
    return !dir.empty() && ::rmdir(dir.c_str()) == 0;
}

bool RenameFile(const std::string &oldName, const std::string &newName) {
    // An existing file under the new name is replaced in one step. The call fails when the two
    // names lie on different file systems.
    return ::rename(oldName.c_str(), newName.c_str()) == 0;
}

int FileGetAttr(const std::string &fileName) {
    struct stat st {};
    // Callers must test for -1 before looking at bits, since as a mask it has every bit set. A
    // file of mode 0444 reads as 0x21 and a folder of mode 0555 as 0x11.
    if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0)
        return -1;
    int attributes = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
    if (!(st.st_mode & S_IWUSR))
        attributes |= faReadOnly;
    return attributes;
}

bool FileSetAttr(const std::string &fileName, TFileAttributes attributes) {
    struct stat st {};
    if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0)
        return false;
    // Drops the file type and keeps the permission, set-id and sticky bits. Mode 0664 becomes 0444
    // with faReadOnly and 0644 without it afterwards: group write access does not come back.
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & faReadOnly) ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
    return ::chmod(fileName.c_str(), mode) == 0;
}

TDateTime FileGetLastWriteTime(const std::string &fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0)
        throw EFOpenError(Format(texts::SFOpenError, fileName, SysErrorMessage(errno)));
    const auto instant =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return ToLocalTime(TimePointToDateTime(instant));
}

namespace {
// The access time left as it is, the modification time set to the local time given.
bool WriteTimes(TDateTime localTime, timespec (&times)[2]) {
    // NaN and the infinities name no instant and cannot be converted to a whole number of seconds.
    if (!std::isfinite(localTime.Value))
        return false;
    const auto sinceEpoch = DateTimeToTimePoint(ToUniversalTime(localTime)).time_since_epoch();
    // Rounds down, not toward zero, because tv_nsec may not be negative. A quarter second before
    // the epoch becomes -1 second plus 750000000 nanoseconds.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds.count());
    times[1].tv_nsec =
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
    return true;
}
} // namespace

bool FileSetLastWriteTime(const std::string &fileName, TDateTime localTime) {
    timespec times[2];
    // The times are filled in only when WriteTimes returns true, so it has to come first.
    return WriteTimes(localTime, times) && ::utimensat(AT_FDCWD, fileName.c_str(), times, 0) == 0;
}

bool FileHandleSetLastWriteTime(int handle, TDateTime localTime) {
    timespec times[2];
    return WriteTimes(localTime, times) && ::futimens(handle, times) == 0;
}

std::string TemporaryNameBeside(const std::string &fileName) {
    // Staying in the same folder keeps the later rename within one file system. Only a name is
    // made here; no file is created.
    return ExtractFilePath(fileName) + ".velmora-" + GetRandomFileName() + ".tmp";
}

std::string LinkTarget(const std::string &fileName) {
    std::string path = fileName;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // Also ends the walk at a name that does not exist, which is how a dangling link yields
        // its missing target.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        // Some file systems, such as /proc, report size 0 for a link, hence the fallback. readlink
        // adds no terminator, so the string is cut to the returned length below.
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            return path;
        target.resize(static_cast<size_t>(length));
        // A relative target counts from the folder of the link, not the current one: "/a/link"
        // pointing to "sub/f" gives "/a/sub/f".
        path = !target.empty() && target[0] == '/' ? target : ExtractFilePath(path) + target;
    }
    throw EFCreateError(Format(texts::SFCreateError, fileName, SysErrorMessage(ELOOP)));
}

bool DirectoryIsWritable(const std::string &dir) {
    const std::string name = IncludeTrailingPathDelimiter(dir.empty() ? "." : dir) + GetRandomFileName();
    // Creating a file also catches read-only mounts and access lists, which the mode bits do not
    // show. O_EXCL makes the call fail on an existing name, so the unlink below removes only the
    // file made here.
    const int handle = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (handle < 0)
        return false;
    ::close(handle);
    ::unlink(name.c_str());
    return true;
}

bool MatchesMask(const std::string &name, const std::string &mask) {
    // Match would demand a dot for "*.*" and turn down a name like "makefile", so that mask is
    // settled here.
    if (mask == "*" || mask == "*.*" || mask.empty())
        return true;
    return Match(Lower(name).c_str(), Lower(mask).c_str());
}

std::vector<std::string> TDirectory::GetFiles(const std::string &path, const std::string &mask,
                                              TSearchOption option) {
    const std::string root = NormalizePathDelimiters(path);
    if (!DirectoryExists(root))
        throw EFOpenError(Format(texts::SFOpenError, path, SysErrorMessage(ENOENT)));
    std::vector<std::string> files;
    const std::string prefix = IncludeTrailingPathDelimiter(root);
    std::error_code error;
    auto consider = [&](const fs::directory_entry &entry) {
        // A separate error code, so that an entry whose type cannot be read is left out without
        // ending the loops below, which test the outer one.
        std::error_code e;
        if (entry.is_regular_file(e) && MatchesMask(entry.path().filename().string(), mask))
            files.push_back(prefix + entry.path().lexically_relative(root).string());
    };
    if (option == soAllDirectories) {
        // Links to folders are not entered by default, so a link back to a parent cannot make the
        // walk endless.
        for (auto it =
                 fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            consider(*it);
    } else {
        for (auto it = fs::directory_iterator(root, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::directory_iterator(); it.increment(error))
            consider(*it);
    }
    // The file system returns entries in no fixed order.
    std::sort(files.begin(), files.end());
    return files;
}

void TDirectory::CreateDirectory(const std::string &path) {
    if (!ForceDirectories(path))
        throw EFCreateError(Format(texts::SFCreateError, path, SysErrorMessage(errno ? errno : EACCES)));
}

void TDirectory::Delete(const std::string &path, bool recursive) {
    std::error_code error;
    // Without recursive, a folder that still has entries is an error. A path that does not exist
    // sets no error in either case, so the call returns quietly.
    if (recursive)
        fs::remove_all(NormalizePathDelimiters(path), error);
    else
        fs::remove(NormalizePathDelimiters(path), error);
    if (error)
        throw EFileStreamError(Format("Cannot remove folder \"%s\". %s", path, error.message()));
}

} // namespace sys
