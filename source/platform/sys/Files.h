// Files and folders on the disk: existence, creation and removal, folder listings, the platform's
// attribute bits and last-write times, the write-access test, and the operating system's error texts.
#pragma once

#include "platform/sys/DateUtils.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sys {

namespace texts {
// The reason a pipe, device or socket is not opened as a file: reading one may wait for a writer or never
// end. TFileStream refuses them with it whenever it opens a file that exists.
inline constexpr const char *SNotARegularFile = "Not a regular file";
} // namespace texts

// The operating system's text for an error number ("No such file or directory").
std::string SysErrorMessage(int errorCode);

// FileExists is false for folders; both follow symbolic links.
bool FileExists(const std::string &fileName);
bool DirectoryExists(const std::string &dir);
// Only a regular file: not a folder, device, pipe or socket (reading one of those may block or never end).
bool IsRegularFile(const std::string &fileName);
// A name for a temporary file in the folder of fileName, to be renamed over it once written: a short fixed
// prefix and random letters, 25 bytes whatever the file's own name (which may already be near the 255 bytes
// a folder entry can hold).
std::string TemporaryNameBeside(const std::string &fileName);
// The file a name finally stands for: symbolic links are followed (a dangling one too, whose target a save
// then makes), so that a file replaced by renaming a new one over it keeps a link a link and gives its
// target the new content. Raises EFCreateError for a loop of links.
std::string LinkTarget(const std::string &fileName);
// Creates the folder and every missing parent; true when the folder exists afterwards.
bool ForceDirectories(const std::string &dir);
bool DeleteFile(const std::string &fileName);
bool RemoveDir(const std::string &dir);
bool RenameFile(const std::string &oldName, const std::string &newName);

// The platform's attribute bits, as DOS and Windows store them.
enum : uint32_t {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
    faNormal = 0x80,
};
using TFileAttributes = uint32_t;

// On Linux: a folder reads as faDirectory, a file as faArchive, and either adds faReadOnly when the
// owner may not write it. Returns -1 when the file cannot be read.
int FileGetAttr(const std::string &fileName);
// Only faReadOnly has an effect (it clears the owner, group and other write bits; its absence restores
// the owner's write bit); the other bits are ignored. Returns false when the file cannot be changed.
bool FileSetAttr(const std::string &fileName, TFileAttributes attributes);

// Last-write time in local time (the installed time zone). Get raises EFOpenError for a missing file;
// Set returns false when the time cannot be set. Creation times do not exist here.
TDateTime FileGetLastWriteTime(const std::string &fileName);
bool FileSetLastWriteTime(const std::string &fileName, TDateTime localTime);
// The same for a file open under the handle, which need not have a name yet.
bool FileHandleSetLastWriteTime(int handle, TDateTime localTime);

// True when a new file can be created in dir: one is created exclusively, closed and removed.
bool DirectoryIsWritable(const std::string &dir);

enum TSearchOption { soTopDirectoryOnly, soAllDirectories };

struct TDirectory {
    // The files (not folders) below path whose names match mask ('*' and '?', ASCII letters in either
    // case; "*.*" matches every name), as full paths sorted by byte value so every run lists them alike.
    static std::vector<std::string> GetFiles(const std::string &path, const std::string &mask = "*",
                                             TSearchOption option = soTopDirectoryOnly);
    static bool Exists(const std::string &path) { return DirectoryExists(path); }
    static void CreateDirectory(const std::string &path);
    // Removes the folder, with everything in it when recursive.
    static void Delete(const std::string &path, bool recursive = false);
};

// Mask matching of GetFiles: '*' any run, '?' one character, ASCII letters in either case.
bool MatchesMask(const std::string &name, const std::string &mask);

} // namespace sys
