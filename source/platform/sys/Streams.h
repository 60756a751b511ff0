// Byte streams of the run-time library: the abstract TStream with strict and lenient reads and writes,
// and the memory, bytes, string, file and bounded sub-stream kinds built on it.
#pragma once

#include "platform/sys/Exceptions.h"
#include "platform/sys/Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sys {

namespace texts {
inline constexpr const char *SSeekError = "Stream seek error";
inline constexpr const char *SSetSizeError = "Stream size error";
} // namespace texts

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
    TStream() = default;
    TStream(const TStream &) = delete;
    TStream &operator=(const TStream &) = delete;
    virtual ~TStream() = default;

    // Lenient: read or write up to count bytes and return how many moved (0 at the end; 0 for count <= 0).
    virtual int64_t Read(void *buffer, int64_t count) = 0;
    virtual int64_t Write(const void *buffer, int64_t count) = 0;
    // Returns the new position. Seeking before the start raises EStreamError.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    virtual int64_t Size();
    // Streams that cannot change their size raise EStreamError.
    virtual void SetSize(int64_t newSize);

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }

    // Strict: all count bytes or EReadError / EWriteError.
    void ReadBuffer(void *buffer, int64_t count);
    void WriteBuffer(const void *buffer, int64_t count);

    // Copies count bytes from the source's current position (strict). count <= 0 copies the whole
    // source from its start. Returns the number of bytes copied.
    int64_t CopyFrom(TStream &source, int64_t count = 0);

    // The bytes from the current position to the end.
    TBytes ReadRemaining();

    static constexpr int64_t MaxCopyBufferSize = 0x100000;

protected:
    // What a strict read that meets the end raises; a file stream names its file.
    virtual std::string ShortReadMessage() const;
};

// A stream over a growable block of memory; the position may lie beyond the end, and a write there
// fills the gap with zeros.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;

    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t newSize) override;

    // Valid until the next write or SetSize.
    uint8_t *Memory() { return FData.data(); }
    const uint8_t *Memory() const { return FData.data(); }
    void Clear();

    void LoadFromStream(TStream &source);
    void SaveToStream(TStream &target);
    void LoadFromFile(const std::string &fileName);
    void SaveToFile(const std::string &fileName);

protected:
    TBytes FData;
    int64_t FPosition = 0;
};

// A memory stream that starts from (and hands back) a byte array; Bytes() holds exactly Size bytes.
class TBytesStream : public TMemoryStream {
public:
    TBytesStream() = default;
    explicit TBytesStream(TBytes bytes) { FData = std::move(bytes); }
    const TBytes &Bytes() const { return FData; }
};

// A bytes stream over UTF-8 text.
class TStringStream : public TBytesStream {
public:
    TStringStream() = default;
    explicit TStringStream(const std::string &text) : TBytesStream(TBytes(text.begin(), text.end())) {}
    std::string DataString() const { return std::string(FData.begin(), FData.end()); }
    void WriteString(const std::string &text) { WriteBuffer(text.data(), static_cast<int64_t>(text.size())); }
    // Up to count bytes from the position on, as text.
    std::string ReadString(int64_t count);
};

// File open modes: one access mode, optionally or-ed with a sharing mode (accepted and ignored on Linux).
enum : uint32_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    // Creates the file, emptying one that exists; read and write access.
    fmCreate = 0xFF00,
    // Opens the file for reading and writing when it exists, else creates it empty.
    fmOpenOrCreate = 0x10000,
};

void SaveFileSafely(const std::string &fileName, const std::function<void(TStream &stream)> &write);

// A stream on an open file. Failures raise EFCreateError / EFOpenError naming the file and the OS reason;
// a failed read, write or flush raises EReadError / EWriteError "Cannot read/write file "name". reason", a
// strict read past the end with the reason "Unexpected end of file".
// Whole transfers on an open file handle, going on after interruptions and short counts. ReadFully stops
// early only at the end of the file: the bytes read, or -1 with errno set. WriteFully moves every byte:
// true, or false with errno set (ENOSPC for a write that moves nothing, as a full device does).
int64_t ReadFully(int handle, void *buffer, int64_t count) noexcept;
bool WriteFully(int handle, const void *buffer, int64_t count) noexcept;

class TFileStream : public TStream {
public:
    TFileStream(const std::string &fileName, uint32_t mode);
    ~TFileStream() override;

    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;

    const std::string &FileName() const { return FFileName; }
    int Handle() const { return FHandle; }
    // Pushes written data to the disk (used before a file replaces another).
    void FlushToDisk();

protected:
    std::string ShortReadMessage() const override;

private:
    friend class TFileReplacement;
    // Takes over a handle that is already open; its errors name `shownName` (the file a temporary one
    // becomes).
    TFileStream(std::string fileName, int handle, std::string shownName);

    std::string FFileName;
    // The name errors give: the file's own, or the one it is written for.
    std::string FShownName;
    int FHandle = -1;
};

// A window of length bytes starting at offset inside another stream: reads and writes never leave the
// window, so a reader of one part of a container cannot run into the next part.
class TBoundedStream : public TStream {
public:
    TBoundedStream(TStream &base, int64_t offset, int64_t length);

    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return FLength; }

private:
    TStream &FBase;
    int64_t FOffset;
    int64_t FLength;
    int64_t FPosition = 0;
};

// The reasons a save gives for a file it does not replace.
namespace texts {
inline constexpr const char *SFileReadOnly = "The file is read-only";
inline constexpr const char *SFileBusy = "another writer is writing the file";
inline constexpr const char *SFileChanged = "the file was changed by another writer since it was read";
inline constexpr const char *SFolderNotWritable = "its folder \"%s\" may not be written to (%s)";
} // namespace texts

// A save refused before the file was replaced, which is then as it was: "Cannot create file "name". reason".
// Writers that word their failures otherwise (an archive, an extraction) give the same reason.
class EFileReplaceError : public EFCreateError {
public:
    EFileReplaceError(std::string fileName, std::string reason);
    std::string FileName;
    std::string Reason;
};

// What a file is, as a writer found it when it read it or last wrote it: another writer's replacement or
// change shows in its identity, size or time.
struct TFileState {
    bool Exists = false;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t Size = 0;
    int64_t Seconds = 0;
    int64_t Nanoseconds = 0;
    bool operator==(const TFileState &) const = default;

    // The file the name stands for now (a link's target); a missing one is known as missing.
    static TFileState Of(const std::string &fileName);
    static TFileState OfHandle(int handle);
    // Whether a writer that found the file as `seen` may replace what it is now: it is the same file, or it
    // is gone (nothing of another writer's is lost by making it anew). One made or changed since may not.
    static bool MayReplace(const TFileState &seen, const TFileState &now);
};

// Checks, before anything is written, that a save may replace fileName, and returns the file it replaces:
// a symbolic link is followed to its final target (a dangling one too, whose target the save makes), so the
// link stays a link. Refused with EFileReplaceError naming fileName: a folder ("Is a directory"), anything
// else that is not a regular file, a pipe or a device ("Not a regular file"), a file nobody may write
// (SFileReadOnly, whoever runs the save), a file or folder this user may not write (the system's reason).
// With followLinks false a link at the name is what the save replaces, by a file.
std::string CheckReplaceableFile(const std::string &fileName, bool followLinks = true);

// Options of a TFileReplacement.
enum : unsigned {
    // The writers' lock: an advisory lock on the file the name stands for, held from the constructor to the
    // object's end. Every writer that takes it (package, project, archive by name, in any process) is refused
    // with SFileBusy while another holds it, and Publish refuses with SFileChanged a file that another writer
    // made or changed since it was found (or since `seen`, see the constructor).
    frLocked = 1,
    // No wait for the disk: neither the file nor its folder is flushed (an extraction writes many files, and
    // a wait per file would cost more than all the rest).
    frNoFlush = 2,
    // A symbolic link at the name is replaced by the file instead of followed (an extraction must not write
    // where a link planted in its folder leads).
    frNoFollow = 4,
    // The new content is built on the old file's (an archive keeps the entries it has not read): with `seen`,
    // a file gone since it was read is refused with SFileChanged rather than made anew, since what it held
    // would be lost with it.
    frOnOldContent = 8,
};

// New content for a file, put in its place whole or not at all: the one way every save of the program
// replaces a file. The constructor checks the target as CheckReplaceableFile does, removes the working files
// of earlier saves of the same target that were killed, and makes the working file in the target's folder,
// locked from the moment it exists, so that no other save's clean-up can take it: a file without a name where
// the file system allows it, which a killed process leaves nowhere, else a short hidden name tied to the
// target, ".velmora-<8 hex digits of the FNV-1a hash of its name>-<slot>.tmp", within any legal name length.
// A new file gets the mode any new file of the user gets (the process's umask and the folder's default
// access list apply as the file is made). Publish gives the working file the old file's owner, group, mode,
// access list and extended attributes where the process may, flushes it, and puts it in the target's place
// in one step: a new file is linked in under the name, an existing one replaced by a rename; then the
// folder is flushed. An object dropped without Publish removes its working file and leaves the target as it
// was. Every refusal raises EFileReplaceError naming the file as given.
class TFileReplacement {
public:
    // seen (with frLocked): the file as the writer read it earlier; a file no longer so is refused at once.
    explicit TFileReplacement(const std::string &fileName, unsigned options = 0, const TFileState *seen = nullptr);
    ~TFileReplacement();
    TFileReplacement(const TFileReplacement &) = delete;
    TFileReplacement &operator=(const TFileReplacement &) = delete;

    // The working file, empty at first; its errors name the file being replaced, as given.
    TFileStream &Stream() { return *FStream; }
    int Handle() const { return FStream->Handle(); }
    // The name given, and the file replaced (a link's final target).
    const std::string &FileName() const { return FFileName; }
    const std::string &Target() const { return FTarget; }
    // With frLocked: the file as it was when the lock was taken, and that file open for reading (-1 when
    // there was none): what the writer reads is what it holds locked.
    const TFileState &Found() const { return FFound; }
    int LockedHandle() const { return FLock; }
    // Raises EWriteError / EFileReplaceError naming the file when the working file cannot be flushed or put
    // in place; the target is then as it was.
    void Publish();

    // Whether working files start without a name where the file system allows it (the default). Switched
    // off, every working file has its hidden name from the start, as on a file system without unnamed files.
    static void UseUnnamedFiles(bool use);

private:
    [[noreturn]] void Refuse(const std::string &why) const;
    // The reason for a failure to make or name a file in the target's folder: the folder, where it is the
    // reason.
    [[noreturn]] void RefuseInFolder(int error) const;
    void TakeLock();
    void RemoveLeftovers() const;
    std::string SlotName(int slot) const;
    int MakeWorkingFile(mode_t mode);
    // Gives the working file what the file it replaces has: owner, group, mode, attributes.
    void TakeOver(uid_t owner, gid_t group, mode_t mode) const;
    // Links the working file in under a free slot name.
    void NameWorkingFile();

    std::string FFileName;
    std::string FTarget;
    unsigned FOptions;
    std::unique_ptr<TFileStream> FStream;
    // The working file's name while it has one.
    std::string FTempName;
    int FLock = -1;
    TFileState FFound;
    // Whether anything stood under the name when the object was made.
    bool FFoundTarget = false;
    bool FPublished = false;
};

// Writes a file so that a failure never leaves it half-written: write() fills a TFileReplacement, which is
// then published. On any failure the working file goes, the previous file stays as it was, and the
// exception passes on.
void SaveFileSafely(const std::string &fileName, const std::function<void(TStream &stream)> &write);

} // namespace sys
