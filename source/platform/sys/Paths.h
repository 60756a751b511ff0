// Path texts with Windows reading rules on Linux: '\' and '/' both separate folders and "C:" is a drive
// on reading, while every path this layer produces uses '/'. Also the process's and the user's folders.
#pragma once

#include <string>

namespace sys {

inline constexpr char PathDelim = '/';
inline constexpr char DriveDelim = ':';

inline bool IsPathDelimiter(char c) {
    return c == '/' || c == '\\';
}

// '\' becomes '/'.
std::string NormalizePathDelimiters(std::string path);

// The name after the last delimiter (or after a drive "C:").
std::string ExtractFileName(const std::string &path);
// The folder with its trailing delimiter ("" when the path has none).
std::string ExtractFilePath(const std::string &path);
// The folder without its trailing delimiter, except for the root "/".
std::string ExtractFileDir(const std::string &path);
// The extension with its point (".png"); "" when the name has no point.
std::string ExtractFileExt(const std::string &path);
// The name without folder and extension.
std::string ExtractFileNameWithoutExt(const std::string &path);
// Replaces (or appends) the extension; extension includes its point, or is "" to remove it.
std::string ChangeFileExt(const std::string &path, const std::string &extension);
// "" stays "" (the current folder), so a missing folder never turns into the root.
std::string IncludeTrailingPathDelimiter(const std::string &path);
std::string ExcludeTrailingPathDelimiter(const std::string &path);
// Relative: empty, or neither starting with a delimiter nor holding a drive ("C:").
bool IsRelativePath(const std::string &path);

struct TPath {
    // Joins two parts; an absolute second part replaces the first.
    static std::string Combine(const std::string &first, const std::string &second);
    static std::string GetFileName(const std::string &path) { return ExtractFileName(path); }
    static std::string GetDirectoryName(const std::string &path) { return ExtractFileDir(path); }
    static std::string GetExtension(const std::string &path) { return ExtractFileExt(path); }
    static std::string GetFileNameWithoutExtension(const std::string &path) {
        return ExtractFileNameWithoutExt(path);
    }
    static std::string ChangeExtension(const std::string &path, const std::string &extension) {
        return ChangeFileExt(path, extension);
    }
    // Eight random lower-case letters and digits, a point and three more ("k3j9x0qa.7fz").
    static std::string GetRandomFileName();
    // $TMPDIR or /tmp, with a trailing '/'.
    static std::string GetTempPath();

    // The user's folders, each ending with '/'. Documents, downloads and public come from the XDG user
    // folder settings ($XDG_*_DIR, then user-dirs.dirs) with $HOME/Documents/ etc. as fallback.
    static std::string GetHomePath();
    static std::string GetDocumentsPath();
    static std::string GetDownloadsPath();
    static std::string GetPublicPath();
    // The folder of the executable: where a desktop program keeps its own library files.
    static std::string GetLibraryPath();
    // Linux has no all-users documents or downloads folder; the public folder is the place shared with
    // other users.
    static std::string GetSharedDocumentsPath() { return GetPublicPath(); }
    static std::string GetSharedDownloadsPath() { return GetPublicPath(); }
};

inline std::string GetRandomFileName() {
    return TPath::GetRandomFileName();
}

// The running program's file (from /proc/self/exe) and its folder, with a trailing '/'.
std::string GetExecutableFileName();
std::string GetExecutablePath();
// The current folder, without a trailing delimiter.
std::string GetCurrentDir();

} // namespace sys
