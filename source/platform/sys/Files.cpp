#include "platform/sys/Files.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {

namespace fs = std::filesystem;

namespace {

constexpr int64_t UnixEpochDays = 25569; // 1 Jan 1970 as a date-time's day number
constexpr double SecondsPerDay = 86400.0;

// Days since 1 Jan 1970 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

std::string Lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool Match(const char *name, const char *mask) {
    // Iterative '*' matching with one back-tracking point: linear in practice, no recursion depth.
    const char *starMask = nullptr;
    const char *starName = nullptr;
    while (*name) {
        if (*mask == '*') {
            starMask = ++mask;
            starName = name;
        } else if (*mask == '?' || *mask == *name) {
            ++mask;
            ++name;
        } else if (starMask) {
            mask = starMask;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*mask == '*')
        ++mask;
    return *mask == 0;
}

} // namespace

std::string SysErrorMessage(int errorCode) {
    // In English whatever the process locale: the reason completes an English message.
    static const locale_t english = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    return english ? ::strerror_l(errorCode, english) : "error " + std::to_string(errorCode);
}

bool FileExists(const std::string &fileName) {
    struct stat st {};
    return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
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
    return DirectoryExists(NormalizePathDelimiters(dir));
}

bool DeleteFile(const std::string &fileName) {
    return !fileName.empty() && !DirectoryExists(fileName) && ::unlink(fileName.c_str()) == 0;
}

bool RemoveDir(const std::string &dir) {
    return !dir.empty() && ::rmdir(dir.c_str()) == 0;
}

bool RenameFile(const std::string &oldName, const std::string &newName) {
    return ::rename(oldName.c_str(), newName.c_str()) == 0;
}

int FileGetAttr(const std::string &fileName) {
    struct stat st {};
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
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & faReadOnly) ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
    return ::chmod(fileName.c_str(), mode) == 0;
}

double FileGetLastWriteTime(const std::string &fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0)
        throw EFOpenError(Format(texts::SFOpenError, fileName, SysErrorMessage(errno)));
    tm local{};
    const time_t seconds = st.st_mtim.tv_sec;
    ::localtime_r(&seconds, &local);
    const int64_t days = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                       static_cast<unsigned>(local.tm_mday)) +
                         UnixEpochDays;
    const double secondOfDay = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                               static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    // Before 1899 the day's fraction counts away from zero, as the date-time type defines it.
    return days >= 0 ? days + secondOfDay / SecondsPerDay : days - secondOfDay / SecondsPerDay;
}

bool FileSetLastWriteTime(const std::string &fileName, double localDateTime) {
    if (!std::isfinite(localDateTime) || std::fabs(localDateTime) > 3e6)
        return false;
    const double whole = std::trunc(localDateTime);
    const double fraction = std::fabs(localDateTime - whole);
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(static_cast<int64_t>(whole) - UnixEpochDays, y, m, d);
    // Round to the millisecond: a date-time cannot hold more, and 12:00:00 must not become 11:59:59.999.
    const int64_t ms = static_cast<int64_t>(std::llround(fraction * SecondsPerDay * 1000.0));
    tm local{};
    local.tm_year = static_cast<int>(y - 1900);
    local.tm_mon = static_cast<int>(m) - 1;
    local.tm_mday = static_cast<int>(d);
    local.tm_hour = static_cast<int>(ms / 3600000);
    local.tm_min = static_cast<int>(ms / 60000 % 60);
    local.tm_sec = static_cast<int>(ms / 1000 % 60);
    local.tm_isdst = -1;
    const time_t seconds = ::mktime(&local);
    if (seconds == static_cast<time_t>(-1) && errno == EOVERFLOW)
        return false;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = seconds;
    times[1].tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    return ::utimensat(AT_FDCWD, fileName.c_str(), times, 0) == 0;
}

bool DirectoryIsWritable(const std::string &dir) {
    const std::string name = IncludeTrailingPathDelimiter(dir.empty() ? "." : dir) + GetRandomFileName();
    const int handle = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (handle < 0)
        return false;
    ::close(handle);
    ::unlink(name.c_str());
    return true;
}

bool MatchesMask(const std::string &name, const std::string &mask) {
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
        std::error_code e;
        if (entry.is_regular_file(e) && MatchesMask(entry.path().filename().string(), mask))
            files.push_back(prefix + entry.path().lexically_relative(root).string());
    };
    if (option == soAllDirectories) {
        for (auto it =
                 fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            consider(*it);
    } else {
        for (auto it = fs::directory_iterator(root, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::directory_iterator(); it.increment(error))
            consider(*it);
    }
    std::sort(files.begin(), files.end());
    return files;
}

void TDirectory::CreateDirectory(const std::string &path) {
    if (!ForceDirectories(path))
        throw EFCreateError(Format(texts::SFCreateError, path, SysErrorMessage(errno ? errno : EACCES)));
}

void TDirectory::Delete(const std::string &path, bool recursive) {
    std::error_code error;
    if (recursive)
        fs::remove_all(NormalizePathDelimiters(path), error);
    else
        fs::remove(NormalizePathDelimiters(path), error);
    if (error)
        throw EFileStreamError(Format("Cannot remove folder \"%s\". %s", path, error.message()));
}

} // namespace sys
