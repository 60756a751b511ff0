#include "platform/sys/Streams.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Files.h"
#include "platform/sys/Format.h"
#include "platform/sys/Paths.h"
#include "platform/sys/ScopeExit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace sys {

namespace {

// Bytes a memory copy may move: count limited to what is available, never negative.
int64_t Available(int64_t count, int64_t available) {
    return std::max<int64_t>(0, std::min(count, available));
}

[[noreturn]] void RaiseSeekError() {
    throw EStreamError(texts::SSeekError);
}

} // namespace

// --- TStream ---

int64_t TStream::Size() {
    const int64_t position = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void TStream::SetSize(int64_t) {
    throw EStreamError(texts::SSetSizeError);
}

void TStream::ReadBuffer(void *buffer, int64_t count) {
    if (count < 0)
        throw EReadError(texts::SReadError);
    auto *p = static_cast<uint8_t *>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t n = Read(p + done, count - done);
        if (n <= 0)
            throw EReadError(ShortReadMessage());
        done += n;
    }
}

std::string TStream::ShortReadMessage() const {
    return texts::SReadError;
}

void TStream::WriteBuffer(const void *buffer, int64_t count) {
    if (count < 0)
        throw EWriteError(texts::SWriteError);
    const auto *p = static_cast<const uint8_t *>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t n = Write(p + done, count - done);
        if (n <= 0)
            throw EWriteError(texts::SWriteError);
        done += n;
    }
}

int64_t TStream::CopyFrom(TStream &source, int64_t count) {
    const bool whole = count <= 0;
    if (whole) {
        // Read to the end instead of trusting Size: some sources only know their size once read.
        source.SetPosition(0);
        count = INT64_MAX;
    }
    TBytes buffer(static_cast<size_t>(std::min(count, MaxCopyBufferSize)));
    int64_t copied = 0;
    while (copied < count) {
        const int64_t chunk = std::min<int64_t>(count - copied, static_cast<int64_t>(buffer.size()));
        int64_t n = chunk;
        if (whole) {
            n = source.Read(buffer.data(), chunk);
            if (n <= 0)
                break;
        } else {
            source.ReadBuffer(buffer.data(), chunk);
        }
        WriteBuffer(buffer.data(), n);
        copied += n;
    }
    return copied;
}

TBytes TStream::ReadRemaining() {
    TBytes result;
    uint8_t chunk[65536];
    for (;;) {
        const int64_t n = Read(chunk, sizeof chunk);
        if (n <= 0)
            break;
        result.insert(result.end(), chunk, chunk + n);
    }
    return result;
}

// --- TMemoryStream ---

int64_t TMemoryStream::Read(void *buffer, int64_t count) {
    const int64_t n = Available(count, Size() - FPosition);
    if (n == 0)
        return 0;
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void *buffer, int64_t count) {
    if (count <= 0)
        return 0;
    const int64_t end = FPosition + count;
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    if (FPosition > Size())
        FData.resize(static_cast<size_t>(FPosition)); // the gap reads as zeros
    // What lies past the end is appended, not zero-filled first and copied over.
    const int64_t inside = std::min(count, Size() - FPosition);
    if (inside > 0)
        std::memcpy(FData.data() + FPosition, bytes, static_cast<size_t>(inside));
    FData.insert(FData.end(), bytes + inside, bytes + count);
    FPosition = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : Size();
    if (offset < -base)
        RaiseSeekError();
    FPosition = base + offset;
    return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0)
        throw EStreamError(texts::SSetSizeError);
    FData.resize(static_cast<size_t>(newSize));
    FPosition = std::min(FPosition, newSize);
}

void TMemoryStream::Clear() {
    FData.clear();
    FData.shrink_to_fit();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream &source) {
    TBytes data;
    source.SetPosition(0);
    data = source.ReadRemaining();
    FData = std::move(data);
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream &target) {
    if (!FData.empty())
        target.WriteBuffer(FData.data(), Size());
}

void TMemoryStream::LoadFromFile(const std::string &fileName) {
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string &fileName) {
    // Written beside the file and put in its place whole: a kill or a full disk leaves the old content.
    SaveFileSafely(fileName, [this](TStream &file) { SaveToStream(file); });
}

std::string TStringStream::ReadString(int64_t count) {
    const int64_t n = Available(count, Size() - FPosition);
    std::string text(reinterpret_cast<const char *>(FData.data()) + (n > 0 ? FPosition : 0),
                     static_cast<size_t>(n));
    FPosition += n;
    return text;
}

// --- TFileStream ---

TFileStream::TFileStream(const std::string &fileName, uint32_t mode) : FFileName(fileName), FShownName(fileName) {
    const bool create = (mode & 0xFF00) == fmCreate;
    const bool openOrCreate = (mode & fmOpenOrCreate) != 0;
    int flags = O_CLOEXEC;
    if (create)
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    else if (openOrCreate)
        flags |= O_RDWR | O_CREAT;
    else if ((mode & 3) == fmOpenWrite)
        flags |= O_WRONLY;
    else if ((mode & 3) == fmOpenReadWrite)
        flags |= O_RDWR;
    else
        flags |= O_RDONLY;
    const bool existed = openOrCreate && FileExists(fileName);
    // A file opened that already exists may be a pipe, whose opening waits for a writer, or a device whose
    // data never end: it is opened without waiting and refused unless it is a regular file, so no reader
    // of a file by name can be blocked by one.
    if (!create)
        flags |= O_NONBLOCK;
    FHandle = ::open(fileName.c_str(), flags, 0666);
    int error = errno;
    const char *reason = nullptr;
    if (FHandle >= 0) {
        struct stat st {};
        if (::fstat(FHandle, &st) != 0) {
            error = errno;
        } else if (S_ISDIR(st.st_mode)) {
            // A folder opens for reading on Linux, but it is not a file.
            error = EISDIR;
        } else if (!S_ISREG(st.st_mode)) {
            reason = texts::SNotARegularFile;
        } else {
            error = 0;
        }
        if (error == 0 && !reason && !create)
            ::fcntl(FHandle, F_SETFL, ::fcntl(FHandle, F_GETFL) & ~O_NONBLOCK);
        if (error != 0 || reason) {
            ::close(FHandle);
            FHandle = -1;
        }
    } else if (error == ENXIO) {
        // Opening a pipe for writing without waiting fails when no one reads it.
        reason = texts::SNotARegularFile;
    }
    if (FHandle < 0) {
        const std::string why = reason ? std::string(reason) : SysErrorMessage(error);
        const bool creating = create || (openOrCreate && !existed);
        if (creating)
            throw EFCreateError(Format(texts::SFCreateError, fileName, why));
        throw EFOpenError(Format(texts::SFOpenError, fileName, why));
    }
}

TFileStream::TFileStream(std::string fileName, int handle, std::string shownName)
    : FFileName(std::move(fileName)), FShownName(std::move(shownName)), FHandle(handle) {}

std::string TFileStream::ShortReadMessage() const {
    return Format(texts::SFReadError, FShownName, std::string(texts::SUnexpectedEndOfFile));
}

TFileStream::~TFileStream() {
    if (FHandle >= 0)
        ::close(FHandle);
}

int64_t ReadFully(int handle, void *buffer, int64_t count) noexcept {
    auto *p = static_cast<uint8_t *>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(handle, p + done, static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

bool WriteFully(int handle, const void *buffer, int64_t count) noexcept {
    const auto *p = static_cast<const uint8_t *>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(handle, p + done, static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

int64_t TFileStream::Read(void *buffer, int64_t count) {
    const int64_t done = ReadFully(FHandle, buffer, count);
    if (done < 0)
        throw EReadError(Format(texts::SFReadError, FShownName, SysErrorMessage(errno)));
    return done;
}

int64_t TFileStream::Write(const void *buffer, int64_t count) {
    if (!WriteFully(FHandle, buffer, count))
        throw EWriteError(Format(texts::SFWriteError, FShownName, SysErrorMessage(errno)));
    return count;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t result = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    if (result < 0)
        RaiseSeekError();
    return result;
}

void TFileStream::SetSize(int64_t newSize) {
    if (newSize < 0 || ::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
        throw EStreamError(Format(texts::SFWriteError, FShownName,
                                  std::string(texts::SSetSizeError) + ". " +
                                      SysErrorMessage(newSize < 0 ? EINVAL : errno)));
    if (Position() > newSize)
        Seek(newSize, soBeginning);
}

void TFileStream::FlushToDisk() {
    if (::fsync(FHandle) != 0)
        throw EWriteError(Format(texts::SFWriteError, FShownName, SysErrorMessage(errno)));
}

// --- TBoundedStream ---

TBoundedStream::TBoundedStream(TStream &base, int64_t offset, int64_t length)
    : FBase(base), FOffset(offset), FLength(length) {
    if (offset < 0 || length < 0)
        throw EArgumentOutOfRangeException(texts::SArgumentOutOfRange);
}

int64_t TBoundedStream::Read(void *buffer, int64_t count) {
    const int64_t n = Available(count, FLength - FPosition);
    if (n == 0)
        return 0;
    FBase.Seek(FOffset + FPosition, soBeginning);
    const int64_t got = FBase.Read(buffer, n);
    FPosition += std::max<int64_t>(0, got);
    return got;
}

int64_t TBoundedStream::Write(const void *buffer, int64_t count) {
    const int64_t n = Available(count, FLength - FPosition);
    if (n == 0)
        return 0;
    FBase.Seek(FOffset + FPosition, soBeginning);
    const int64_t put = FBase.Write(buffer, n);
    FPosition += std::max<int64_t>(0, put);
    return put;
}

int64_t TBoundedStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : FLength;
    if (offset < -base)
        RaiseSeekError();
    FPosition = base + offset;
    return FPosition;
}

// --- TFileReplacement ---

namespace {

// Whether a file made without a name can be given one later (the link goes through /proc), and whether
// working files are to start so.
std::atomic<bool> UnnamedFilesWanted{true};

bool UnnamedFilesLinkable() {
    static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
    return linkable && UnnamedFilesWanted.load();
}

std::string FolderOf(const std::string &fileName) {
    const std::string folder = ExtractFilePath(fileName);
    return folder.empty() ? "." : folder;
}

std::string ProcName(int handle) {
    return "/proc/self/fd/" + std::to_string(handle);
}

// The slots a named working file may take: as many saves of one file as may run at once.
constexpr int WorkingSlots = 8;

// Whether the open file is still the one the name stands for (not replaced or removed meanwhile).
bool NameHolds(const std::string &name, int handle) {
    struct stat opened {}, named {};
    return ::fstat(handle, &opened) == 0 && ::lstat(name.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
           named.st_dev == opened.st_dev;
}

// The extended attributes of a file (its access list among them) by name, from a list the system gives.
template <class List> std::vector<std::string> AttributeNames(List list) {
    std::vector<std::string> names;
    std::string buffer;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = list(nullptr, 0);
        if (size <= 0)
            return names;
        buffer.assign(static_cast<size_t>(size), '\0');
        const ssize_t got = list(buffer.data(), buffer.size());
        if (got >= 0) {
            buffer.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE)
            return names;
        buffer.clear();
    }
    for (size_t at = 0; at < buffer.size();) {
        const size_t end = buffer.find('\0', at);
        names.push_back(buffer.substr(at, end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return names;
}

} // namespace

EFileReplaceError::EFileReplaceError(std::string fileName, std::string reason)
    : EFCreateError(Format(texts::SFCreateError, fileName, reason)), FileName(std::move(fileName)),
      Reason(std::move(reason)) {}

TFileState TFileState::OfHandle(int handle) {
    struct stat st {};
    if (handle < 0 || ::fstat(handle, &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

TFileState TFileState::Of(const std::string &fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

bool TFileState::MayReplace(const TFileState &seen, const TFileState &now) {
    return !now.Exists || now == seen;
}

namespace {

// CheckReplaceableFile, giving also what the target is (st_mode 0 where there is none).
std::string CheckReplaceable(const std::string &fileName, bool followLinks, struct stat &st) {
    auto refuse = [&](const std::string &why) { throw EFileReplaceError(fileName, why); };
    std::string target;
    try {
        target = followLinks ? LinkTarget(fileName) : fileName;
    } catch (const EFCreateError &) {
        refuse(SysErrorMessage(ELOOP));
    }
    st = {};
    if (::lstat(target.c_str(), &st) != 0) {
        st = {};
        if (errno != ENOENT)
            refuse(SysErrorMessage(errno));
        return target;
    }
    // Only where links are not followed can one stand here: it is replaced, whatever it leads to.
    if (S_ISLNK(st.st_mode))
        return target;
    if (S_ISDIR(st.st_mode))
        refuse(SysErrorMessage(EISDIR));
    // Renaming over a pipe or a device would take the system's node away and leave a plain file in its place.
    if (!S_ISREG(st.st_mode))
        refuse(texts::SNotARegularFile);
    // A file its owner made read-only for everybody is not replaced behind their back by renaming over it,
    // even where a privileged process could; nor is one this user may not write.
    if ((st.st_mode & 0222) == 0)
        refuse(texts::SFileReadOnly);
    if (::access(target.c_str(), W_OK) != 0)
        refuse(SysErrorMessage(errno));
    return target;
}

} // namespace

std::string CheckReplaceableFile(const std::string &fileName, bool followLinks) {
    struct stat st {};
    return CheckReplaceable(fileName, followLinks, st);
}

void TFileReplacement::UseUnnamedFiles(bool use) {
    UnnamedFilesWanted = use;
}

TFileReplacement::TFileReplacement(const std::string &fileName, unsigned options, const TFileState *seen)
    : FFileName(fileName), FOptions(options) {
    struct stat st {};
    FTarget = CheckReplaceable(fileName, (options & frNoFollow) == 0, st);
    auto unlock = ScopeExit([this] {
        if (FLock >= 0)
            ::close(std::exchange(FLock, -1));
    });
    if (options & frLocked) {
        TakeLock();
        // A file gone since it was read is made anew, unless the new content is built on it: FFound keeps
        // saying it is not there, so the copy starts empty and a file that another writer makes meanwhile is
        // refused when the copy is published.
        if (seen && !TFileState::MayReplace(*seen, FFound))
            Refuse(texts::SFileChanged);
        if ((options & frOnOldContent) && seen && seen->Exists && !FFound.Exists)
            Refuse(texts::SFileChanged);
    }
    // What killed saves of the target left goes first. Where working files start without a name, one is left
    // only by a save that was replacing a file, so an extraction making a new file looks only when its own
    // working file has a name (it is locked by then, see RemoveLeftovers).
    FFoundTarget = st.st_mode != 0;
    const bool newExtracted = (FOptions & frNoFlush) && !FFoundTarget;
    if (!newExtracted)
        RemoveLeftovers();
    // Only the saver reads a working file that replaces an existing one: the old file's mode comes at the end.
    // A new file is made with the mode the user's new files get.
    const int handle = MakeWorkingFile(S_ISREG(st.st_mode) ? 0600 : 0666);
    FStream.reset(new TFileStream(FTempName.empty() ? FTarget : FTempName, handle, fileName));
    if (newExtracted && !FTempName.empty())
        RemoveLeftovers();
    unlock.Dismiss();
}

TFileReplacement::~TFileReplacement() {
    // The working file is locked by this object, so its name is still this object's own.
    if (!FPublished && !FTempName.empty() && FStream && NameHolds(FTempName, FStream->Handle()))
        ::unlink(FTempName.c_str());
    FStream.reset();
    if (FLock >= 0)
        ::close(FLock);
}

void TFileReplacement::Refuse(const std::string &why) const {
    throw EFileReplaceError(FFileName, why);
}

void TFileReplacement::RefuseInFolder(int error) const {
    // A file made, linked or renamed in the target's folder failed: a folder that refuses writing is the
    // reason, though the file itself may be writable.
    const std::string folder = ExcludeTrailingPathDelimiter(FolderOf(FTarget));
    if ((error == EACCES || error == EPERM || error == EROFS) && ::access(folder.c_str(), W_OK) != 0)
        Refuse(Format(texts::SFolderNotWritable, folder, SysErrorMessage(error)));
    Refuse(SysErrorMessage(error));
}

void TFileReplacement::TakeLock() {
    // The lock is on the file the name stands for: one taken on a file that another writer has replaced
    // meanwhile guards nothing, so the name is looked at again once it is held.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int handle = ::open(FTarget.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (handle < 0) {
            if (errno == ENOENT) {
                FFound = {};
                return;
            }
            // A link in the name's place (frNoFollow) is replaced as it is: there is nothing to lock. A file
            // this user may write but not read is found by its name alone.
            if (errno == ELOOP || errno == EACCES) {
                FFound = errno == EACCES ? TFileState::Of(FTarget) : TFileState{};
                return;
            }
            Refuse(SysErrorMessage(errno));
        }
        if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(handle);
            Refuse(error == EWOULDBLOCK ? texts::SFileBusy : SysErrorMessage(error));
        }
        if (NameHolds(FTarget, handle)) {
            FLock = handle;
            FFound = TFileState::OfHandle(handle);
            return;
        }
        ::close(handle);
    }
    Refuse(texts::SFileBusy);
}

std::string TFileReplacement::SlotName(int slot) const {
    // Tied to the target's own name, yet short whatever that name's length.
    uint32_t hash = 2166136261u;
    for (const char c : ExtractFileName(FTarget))
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    std::string hex(8, '0');
    for (int i = 7; i >= 0; --i, hash >>= 4)
        hex[static_cast<size_t>(i)] = "0123456789abcdef"[hash & 15];
    return ExtractFilePath(FTarget) + ".velmora-" + hex + "-" + std::to_string(slot) + ".tmp";
}

void TFileReplacement::RemoveLeftovers() const {
    for (int slot = 0; slot < WorkingSlots; ++slot) {
        const std::string name = SlotName(slot);
        const int handle = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // Slots are taken lowest first. An extraction, which makes many small files and waits for none,
        // looks only up to the first free one: a look at each slot cost more than the rest of the file. What
        // it passes over (a slot above a free one is left only by a save killed while another save of the
        // same file ran) goes with a later save that looks at every slot.
        if (handle < 0 && (FOptions & frNoFlush))
            return;
        if (handle < 0)
            continue;
        struct stat opened {};
        // A working file no running save holds locked is one a killed save left: every save locks its
        // working file before it has a name, or before it goes on with one (see MakeWorkingFile).
        if (::fstat(handle, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(handle, LOCK_EX | LOCK_NB) == 0 &&
            NameHolds(name, handle))
            ::unlink(name.c_str());
        ::close(handle);
    }
}

int TFileReplacement::MakeWorkingFile(mode_t mode) {
    int error = 0;
    if (UnnamedFilesLinkable()) {
        // Locked before it has a name (see NameWorkingFile): no clean-up ever finds it unlocked.
        const int handle = ::open(FolderOf(FTarget).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (handle >= 0)
            return handle;
        error = errno;
        // A file system without unnamed files says so in one of these; any other failure is the folder's.
        if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL)
            RefuseInFolder(error);
    }
    for (int slot = 0, round = 0; slot < WorkingSlots && round < 4 * WorkingSlots; ++round) {
        const std::string name = SlotName(slot);
        const int handle = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (handle < 0) {
            error = errno;
            if (error != EEXIST)
                break;
            // Every slot taken: what killed saves left goes, and the slots are tried again once.
            if (++slot == WorkingSlots && round < WorkingSlots) {
                RemoveLeftovers();
                slot = 0;
            }
            continue;
        }
        // Made and locked in two steps: a clean-up that came between took the file, which shows in its name
        // no longer standing for it (or in the lock it holds); the slot is tried again.
        if (::flock(handle, LOCK_EX | LOCK_NB) == 0 && NameHolds(name, handle)) {
            FTempName = name;
            return handle;
        }
        ::close(handle);
    }
    RefuseInFolder(error != 0 ? error : EEXIST);
}

void TFileReplacement::NameWorkingFile() {
    const std::string proc = ProcName(FStream->Handle());
    // Locked before it has a name: no clean-up ever finds it unlocked.
    ::flock(FStream->Handle(), LOCK_EX | LOCK_NB);
    int error = EEXIST;
    for (int slot = 0; FTempName.empty() && slot < WorkingSlots && error == EEXIST; ++slot) {
        const std::string name = SlotName(slot);
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            FTempName = name;
        else
            error = errno;
    }
    if (FTempName.empty())
        RefuseInFolder(error);
}

void TFileReplacement::TakeOver(uid_t owner, gid_t group, mode_t mode) const {
    const int handle = FStream->Handle();
    // Only a privileged process may give a file away, and only a member may give it a group: what may not be
    // kept is the saver's own. The mode comes after the owner, which may clear its set-id bits.
    if (::fchown(handle, owner, group) != 0 && ::fchown(handle, static_cast<uid_t>(-1), group) != 0) {
        // Neither could be kept: the new file is the saver's own.
    }
    ::fchmod(handle, mode & 07777);
    // The access list and the other extended attributes, as far as the file system keeps them and the
    // process may set them; what the new file got from its folder and the old one had not goes.
    const char *target = FTarget.c_str();
    const std::vector<std::string> old =
        AttributeNames([target](char *list, size_t size) { return ::listxattr(target, list, size); });
    for (const std::string &name :
         AttributeNames([handle](char *list, size_t size) { return ::flistxattr(handle, list, size); }))
        if (std::find(old.begin(), old.end(), name) == old.end())
            ::fremovexattr(handle, name.c_str());
    std::string value;
    for (const std::string &name : old) {
        const ssize_t size = ::getxattr(FTarget.c_str(), name.c_str(), nullptr, 0);
        if (size < 0)
            continue;
        value.assign(static_cast<size_t>(size), '\0');
        const ssize_t got = ::getxattr(FTarget.c_str(), name.c_str(), value.data(), value.size());
        if (got >= 0)
            ::fsetxattr(handle, name.c_str(), value.data(), static_cast<size_t>(got), 0);
    }
}

void TFileReplacement::Publish() {
    if (FPublished)
        return;
    const int handle = FStream->Handle();
    // The target is looked at again: what it is now decides, not what it was when the save began. Where there
    // was none, the link below tells whether there is one now, and only then is it looked at.
    struct stat previous {};
    if (FFoundTarget || (FOptions & frLocked))
        CheckReplaceable(FFileName, (FOptions & frNoFollow) == 0, previous);
    if ((FOptions & frLocked) && !TFileState::MayReplace(FFound, TFileState::Of(FTarget)))
        Refuse(texts::SFileChanged);
    bool replacing = previous.st_mode != 0;
    if (S_ISREG(previous.st_mode))
        TakeOver(previous.st_uid, previous.st_gid, previous.st_mode);
    if (!(FOptions & frNoFlush))
        FStream->FlushToDisk();
    if (!replacing) {
        // A new file is linked in under the name: a link never replaces a file that another writer made
        // meanwhile, and leaves no name behind whenever a process is killed.
        const int linked = FTempName.empty()
                               ? ::linkat(AT_FDCWD, ProcName(handle).c_str(), AT_FDCWD, FTarget.c_str(), AT_SYMLINK_FOLLOW)
                               : ::link(FTempName.c_str(), FTarget.c_str());
        if (linked == 0) {
            if (!FTempName.empty())
                ::unlink(FTempName.c_str());
            FTempName.clear();
        } else if (errno != EEXIST) {
            RefuseInFolder(errno);
        } else if (FOptions & frLocked) {
            Refuse(texts::SFileChanged);
        } else {
            replacing = true;
            CheckReplaceable(FFileName, (FOptions & frNoFollow) == 0, previous);
            if (S_ISREG(previous.st_mode))
                TakeOver(previous.st_uid, previous.st_gid, previous.st_mode);
        }
    }
    if (replacing) {
        if (FTempName.empty())
            NameWorkingFile();
        if (::rename(FTempName.c_str(), FTarget.c_str()) != 0)
            RefuseInFolder(errno);
        FTempName.clear();
    }
    FPublished = true;
    if (FOptions & frNoFlush)
        return;
    // The new name itself reaches the disk with the folder.
    const int folder = ::open(FolderOf(FTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

// --- SaveFileSafely ---

void SaveFileSafely(const std::string &fileName, const std::function<void(TStream &stream)> &write) {
    TFileReplacement replacement(fileName);
    write(replacement.Stream());
    replacement.Publish();
}

} // namespace sys
