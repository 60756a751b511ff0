/*
 * Takes path texts apart and joins them as plain strings, and finds the user's, the temporary and
 * the program's folders from the environment, the password database, a settings file and /proc.
 * NameStart decides where the folder part ends, and the functions that extract or change parts of
 * a path build on it. Folder lookups end in IncludeTrailingPathDelimiter, so callers can append a
 * name directly. System lookups that fail give an empty text or a fallback instead of throwing.
 */
#include "platform/sys/Paths.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <random>
#include <unistd.h>
#include <vector>

namespace sys {

namespace {

// Where the name part starts: after the last delimiter, or after a drive "C:" when there is none.
size_t NameStart(const std::string &path) {
    // Counts down with i one past the character looked at, so the unsigned index never wraps below
    // zero. For "a/b.txt" the '/' is seen at i = 2, which is returned.
    for (size_t i = path.size(); i > 0; --i)
        if (IsPathDelimiter(path[i - 1]))
            return i;
    return path.size() >= 2 && path[1] == DriveDelim ? 2 : 0;
}

// Where the extension starts (its point), or npos.
size_t ExtensionStart(const std::string &path) {
    const size_t dot = path.rfind('.');
    // The point must lie in the name part: in "a.d/b" it is at 1 but the name starts at 4, so
    // there is no extension.
    return dot != std::string::npos && dot >= NameStart(path) ? dot : std::string::npos;
}

std::string EnvironmentValue(const char *name) {
    // An unset variable and an empty one look the same to callers.
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::string HomeWithoutDelimiter() {
    std::string home = EnvironmentValue("HOME");
    if (home.empty()) {
        std::vector<char> buffer(16384);
        // The entry's strings point into buffer, so pw_dir is copied into home before the buffer
        // goes. A user without an entry gives success with a null result, hence the separate test.
        passwd entry{};
        passwd *result = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
            result->pw_dir)
            home = result->pw_dir;
    }
    // "/home/u//" becomes "/home/u", while a lone "/" is kept.
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home;
}

// An XDG user-dirs value: "$HOME/..." or an absolute path; anything else is not valid.
std::string ExpandUserDir(std::string value, const std::string &home) {
    // The 5 is the length of "$HOME": with home "/home/u", "$HOME/Docs" gives "/home/u/Docs".
    if (value.rfind("$HOME", 0) == 0)
        return home + value.substr(5);
    return !value.empty() && value[0] == '/' ? value : "";
}

// The folder named by key (XDG_DOCUMENTS_DIR ...): from the environment, then from user-dirs.dirs,
// else $HOME/<fallback>/.
std::string UserDir(const char *key, const char *fallback) {
    const std::string home = HomeWithoutDelimiter();
    std::string dir = ExpandUserDir(EnvironmentValue(key), home);
    if (dir.empty()) {
        std::string config = EnvironmentValue("XDG_CONFIG_HOME");
        if (config.empty() || config[0] != '/')
            config = home + "/.config";
        std::ifstream file(config + "/user-dirs.dirs");
        const std::string prefix = std::string(key) + "=";
        // The first line with a valid value ends the search; one whose value ExpandUserDir rejects
        // leaves dir empty, and reading goes on. A file that can't be opened yields no lines, so
        // the fallback applies.
        for (std::string line; dir.empty() && std::getline(file, line);) {
            const size_t start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0)
                continue;
            std::string value = line.substr(start + prefix.size());
            // Trailing blanks and a carriage return go first, otherwise the closing quote would
            // not be the last character.
            while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
                value.pop_back();
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            std::string unescaped;
            // A backslash is skipped and the character after it taken literally; a lone one at the
            // end is dropped.
            for (size_t i = 0; i < value.size(); ++i)
                if (value[i] != '\\' || ++i < value.size())
                    unescaped += value[i];
            dir = ExpandUserDir(unescaped, home);
        }
    }
    if (dir.empty())
        dir = home + "/" + fallback;
    return IncludeTrailingPathDelimiter(dir);
}

} // namespace

std::string NormalizePathDelimiters(std::string path) {
    for (char &c : path)
        if (c == '\\')
            c = '/';
    return path;
}

std::string ExtractFileName(const std::string &path) {
    return path.substr(NameStart(path));
}

std::string ExtractFilePath(const std::string &path) {
    return NormalizePathDelimiters(path.substr(0, NameStart(path)));
}

std::string ExtractFileDir(const std::string &path) {
    size_t end = NameStart(path);
    // Drop the trailing delimiter unless it is the root's or follows a drive or another delimiter.
    if (end > 1 && IsPathDelimiter(path[end - 1]) && !IsPathDelimiter(path[end - 2]) &&
        path[end - 2] != DriveDelim)
        --end;
    return NormalizePathDelimiters(path.substr(0, end));
}

std::string ExtractFileExt(const std::string &path) {
    const size_t dot = ExtensionStart(path);
    return dot == std::string::npos ? "" : path.substr(dot);
}

std::string ExtractFileNameWithoutExt(const std::string &path) {
    const std::string name = ExtractFileName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string ChangeFileExt(const std::string &path, const std::string &extension) {
    const size_t dot = ExtensionStart(path);
    // Without an extension dot is npos, so substr keeps the whole path and the extension is
    // appended.
    return NormalizePathDelimiters(path.substr(0, dot)) + extension;
}

std::string IncludeTrailingPathDelimiter(const std::string &path) {
    if (path.empty())
        return path;
    std::string result = NormalizePathDelimiters(path);
    if (result.back() != PathDelim)
        result += PathDelim;
    return result;
}

std::string ExcludeTrailingPathDelimiter(const std::string &path) {
    std::string result = NormalizePathDelimiters(path);
    // Takes off one delimiter at most: "a//" gives "a/".
    if (result.size() > 1 && result.back() == PathDelim)
        result.pop_back();
    return result;
}

bool IsRelativePath(const std::string &path) {
    if (path.empty())
        return true;
    // "C:x" also counts as not relative, since the drive alone decides.
    return !IsPathDelimiter(path[0]) && !(path.size() >= 2 && path[1] == DriveDelim);
}

std::string TPath::Combine(const std::string &first, const std::string &second) {
    // An empty second part is relative, so it passes this test unless first is empty too.
    if (first.empty() || !IsRelativePath(second))
        return NormalizePathDelimiters(second);
    if (second.empty())
        return NormalizePathDelimiters(first);
    return IncludeTrailingPathDelimiter(first) + NormalizePathDelimiters(second);
}

std::string TPath::GetRandomFileName() {
    static constexpr char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, a cache that needs no lock; it decides nothing about the call.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // The bounds are inclusive and sizeof counts the terminating null: 37 - 2 = 35 is the index of
    // '9'.
    std::uniform_int_distribution<size_t> pick(0, sizeof chars - 2);
    // Starts as twelve points; the loop skips index 8, which leaves the point there.
    std::string name(12, '.');
    for (size_t i = 0; i < name.size(); ++i)
        if (i != 8)
            name[i] = chars[pick(generator)];
    return name;
}

std::string TPath::GetTempPath() {
    const std::string dir = EnvironmentValue("TMPDIR");
    return IncludeTrailingPathDelimiter(dir.empty() ? "/tmp" : dir);
}

std::string TPath::GetHomePath() {
    return IncludeTrailingPathDelimiter(HomeWithoutDelimiter());
}
std::string TPath::GetDocumentsPath() {
    return UserDir("XDG_DOCUMENTS_DIR", "Documents");
}
std::string TPath::GetDownloadsPath() {
    return UserDir("XDG_DOWNLOAD_DIR", "Downloads");
}
std::string TPath::GetPublicPath() {
    return UserDir("XDG_PUBLICSHARE_DIR", "Public");
}
std::string TPath::GetLibraryPath() {
    return GetExecutablePath();
}

std::string GetExecutableFileName() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return "";
        // readlink cuts a long target silently and adds no terminator. A completely filled buffer
        // may therefore hold a cut path, so it is doubled and read again; the length comes from n.
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string GetExecutablePath() {
    return ExtractFilePath(GetExecutableFileName());
}

std::string GetCurrentDir() {
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size())) {
        // ERANGE means the buffer was too small; any other error, such as a removed folder, gives
        // "".
        if (errno != ERANGE)
            return "";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

} // namespace sys
