// Byte streams of the run-time library: the abstract TStream with strict and lenient reads and writes,
// and the memory, bytes, string, file and bounded sub-stream kinds built on it.
#pragma once

#include "platform/sys/Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

// The reason a save gives for a file nobody may write: it is refused even where a privileged process could
// replace it.
namespace texts {
inline constexpr const char *SFileReadOnly = "The file is read-only";
} // namespace texts

// Checks, before anything is written, that a save may replace fileName, and returns the file it replaces:
// a symbolic link is followed to its final target (a dangling one too, whose target the save makes), so the
// link stays a link. Refused with EFCreateError naming fileName: a folder ("Is a directory"), anything else
// that is not a regular file, a pipe or a device ("Not a regular file"), a file nobody may write
// (SFileReadOnly, whoever runs the save), a file or folder this user may not write (the system's reason).
std::string CheckReplaceableFile(const std::string &fileName);

// New content for a file, put in its place whole or not at all. The constructor checks the target as
// CheckReplaceableFile does and opens the working file in the target's folder: a file without a name where
// the file system allows it, which a killed process leaves nowhere, else a short hidden name tied to the
// target, ".velmora-<8 hex digits of the FNV-1a hash of its name>-<slot>.tmp", within any legal name length.
// Working files of an earlier save of the same target that was killed are removed then; those of a save still
// running are locked by it and left alone. Publish gives the working file the old file's owner, group and
// mode where the process may, flushes it, names it, renames it over the target in one step and flushes the
// folder; afterwards the object writes nothing more. An object dropped without Publish removes its working
// file and leaves the target as it was.
class TFileReplacement {
public:
    explicit TFileReplacement(const std::string &fileName);
    ~TFileReplacement();
    TFileReplacement(const TFileReplacement &) = delete;
    TFileReplacement &operator=(const TFileReplacement &) = delete;

    // The working file, empty at first; its errors name the file being replaced, as given.
    TFileStream &Stream() { return *FStream; }
    // The name given, and the file replaced (a link's final target).
    const std::string &FileName() const { return FFileName; }
    const std::string &Target() const { return FTarget; }
    // Raises EWriteError / EFCreateError naming the file when the working file cannot be flushed or put in
    // place; the target is then as it was.
    void Publish();

private:
    void RemoveLeftovers() const;
    std::string SlotName(int slot) const;

    std::string FFileName;
    std::string FTarget;
    std::unique_ptr<TFileStream> FStream;
    // The working file's name while it has one.
    std::string FTempName;
    bool FPublished = false;
};

// Writes a file so that a failure never leaves it half-written: write() fills a TFileReplacement, which is
// then published. On any failure the working file goes, the previous file stays as it was, and the
// exception passes on.
void SaveFileSafely(const std::string &fileName, const std::function<void(TStream &stream)> &write);

} // namespace sys
