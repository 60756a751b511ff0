#include "lib/archive/Velmora.ArchiveReferences.h"

#include "lib/archive/Velmora.GZip.h"
#include "platform/sys/Format.h"
#include "platform/sys/Paths.h"
#include "platform/sys/ScopeExit.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

using namespace sys;

namespace {
constexpr int64_t CopyBlockSize = 0x100000;

// Copies count bytes (all that remain when count < 0) from source's position to target's position.
void CopyBlocks(TStream &source, TStream &target, int64_t count) {
    TBytes buffer(static_cast<size_t>(CopyBlockSize));
    for (int64_t done = 0; count < 0 || done < count;) {
        const int64_t want = count < 0 ? CopyBlockSize : std::min(count - done, CopyBlockSize);
        const int64_t n = source.Read(buffer.data(), want);
        if (n <= 0) {
            if (count < 0)
                break;
            throw EReadError(sys::texts::SReadError);
        }
        target.WriteBuffer(buffer.data(), n);
        done += n;
    }
}

// A write into a file archive's working copy that failed: the archive and the system's reason, so that an
// operation that knows the entry can name it too.
class EArchiveWriteError : public EWriteError {
public:
    EArchiveWriteError(std::string file, std::string reason)
        : EWriteError(Format(texts::SArchiveWriteError, file, reason)), File(std::move(file)),
          Reason(std::move(reason)) {}
    std::string File;
    std::string Reason;
};

// Whether a file made without a name can be given one: the link goes through /proc.
bool UnnamedFilesLinkable() {
    static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
    return linkable;
}

// The copy of a file archive that an operation writes, in the archive's folder so that it can be renamed
// over the archive: a file without a name, which a killed process leaves nowhere, or a temporary name
// beside the archive where the file system cannot make one. Until Publish the archive's file is not touched.
class TWorkingCopy : public TStream {
public:
    // A package reached through a symbolic link stays a link: the copy replaces the link's target.
    explicit TWorkingCopy(std::string target) : FTarget(std::move(target)), FPlace(LinkTarget(FTarget)) {
        const std::string folder = ExtractFilePath(FPlace);
        if (UnnamedFilesLinkable())
            FHandle = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        for (int attempt = 0; FHandle < 0 && attempt < 16; ++attempt) {
            FTempName = TemporaryNameBeside(FPlace);
            FHandle = ::open(FTempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (FHandle < 0 && errno != EEXIST)
                break;
        }
        if (FHandle < 0) {
            FTempName.clear();
            RaiseInFolder(errno);
        }
    }
    ~TWorkingCopy() override {
        ::close(FHandle);
        if (!FTempName.empty())
            ::unlink(FTempName.c_str());
    }
    TWorkingCopy(const TWorkingCopy &) = delete;
    TWorkingCopy &operator=(const TWorkingCopy &) = delete;

    int64_t Read(void *buffer, int64_t count) override {
        const int64_t done = ReadFully(FHandle, buffer, count);
        if (done < 0)
            throw EReadError(Format(sys::texts::SFOpenError, FTarget, SysErrorMessage(errno)));
        return done;
    }
    int64_t Write(const void *buffer, int64_t count) override {
        if (!WriteFully(FHandle, buffer, count))
            Raise(errno);
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
        const off_t result = ::lseek(FHandle, static_cast<off_t>(offset), whence);
        if (result < 0)
            throw EStreamError(sys::texts::SSeekError);
        return result;
    }
    void SetSize(int64_t newSize) override {
        if (newSize < 0 || ::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
            Raise(newSize < 0 ? EINVAL : errno);
        if (Position() > newSize)
            Seek(newSize, soBeginning);
    }

    // Starts as a copy of the open file.
    void CopyOf(int source) {
        for (;;) {
            const ssize_t n = ::copy_file_range(source, nullptr, FHandle, nullptr, size_t(1) << 30, 0);
            if (n == 0)
                break;
            if (n > 0)
                continue;
            if (errno == EINTR)
                continue;
            // File systems that cannot copy between the two files copy through memory.
            if (errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS)
                Raise(errno);
            TBytes buffer(static_cast<size_t>(CopyBlockSize));
            for (;;) {
                const int64_t got = ReadFully(source, buffer.data(), CopyBlockSize);
                if (got < 0)
                    throw EReadError(Format(sys::texts::SFOpenError, FTarget, SysErrorMessage(errno)));
                if (got == 0)
                    break;
                WriteBuffer(buffer.data(), got);
            }
            break;
        }
        Seek(0, soBeginning);
    }

    // Puts the copy in the archive's place: on the disk first, then renamed over the archive in one step.
    void Publish() {
        if (::fsync(FHandle) != 0)
            Raise(errno);
        struct stat previous {};
        if (::lstat(FPlace.c_str(), &previous) == 0 && !S_ISLNK(previous.st_mode))
            ::fchmod(FHandle, previous.st_mode & 07777);
        const std::string proc = "/proc/self/fd/" + std::to_string(FHandle);
        for (int attempt = 0; FTempName.empty(); ++attempt) {
            std::string name = TemporaryNameBeside(FPlace);
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                FTempName = std::move(name);
            else if (errno != EEXIST || attempt == 15)
                RaiseInFolder(errno);
        }
        if (::rename(FTempName.c_str(), FPlace.c_str()) != 0)
            RaiseInFolder(errno);
        FTempName.clear();
    }

private:
    [[noreturn]] void Raise(int error) const { throw EArchiveWriteError(FTarget, SysErrorMessage(error)); }
    // A file made or renamed in the archive's folder failed: a folder that refuses writing is the reason,
    // though the archive's file itself may be writable.
    [[noreturn]] void RaiseInFolder(int error) const {
        const std::string folder = ExtractFilePath(FPlace);
        const std::string shown = folder.empty() ? "." : ExcludeTrailingPathDelimiter(folder);
        if ((error == EACCES || error == EPERM || error == EROFS) && ::access(shown.c_str(), W_OK) != 0)
            throw EArchiveWriteError(FTarget,
                                     Format(texts::SArchiveFolderNotWritable, shown, SysErrorMessage(error)));
        Raise(error);
    }

    std::string FTarget; // the archive's name, as messages give it
    std::string FPlace;  // the file the copy replaces
    std::string FTempName;
    int FHandle = -1;
};
} // namespace

TVelmoraArchiveReference::TSavePackageGroups TVelmoraArchiveReference::SavePackageGroups;

// --- TVelmoraArchiveReference ---

TVelmoraArchiveReference::TVelmoraArchiveReference(TVelmoraAssetsManager *AMngr, const std::string &AId)
    : FManager(AMngr), FId(AId) {}

TVelmoraArchiveReference::~TVelmoraArchiveReference() = default;

bool TVelmoraArchiveReference::IsOpened() const {
    std::lock_guard lock(FMonitor);
    return FArchive && FArchive->Mode() != zmClosed;
}

bool TVelmoraArchiveReference::IsWritable() const {
    std::lock_guard lock(FMonitor);
    return IsOpened() && FWritable;
}

void TVelmoraArchiveReference::IncRef() {
    FRefCount.fetch_add(1);
}

void TVelmoraArchiveReference::DecRef() {
    TVelmoraArchiveReferences *registry;
    {
        std::lock_guard life(FLife);
        registry = FRegistry;
    }
    // The registry decides under its own monitor, so a lookup cannot revive a reference it is removing;
    // it also handles the reference having been taken out since.
    if (registry) {
        registry->Release(this);
        return;
    }
    bool unused;
    {
        std::lock_guard life(FLife);
        FRefCount.fetch_sub(1);
        unused = Unused();
    }
    if (unused)
        delete this;
}

TVelmoraArchiveReference::TPin::TPin(TVelmoraArchiveReference &reference) : FReference(reference) {
    std::lock_guard life(FReference.FLife);
    ++FReference.FBusy;
}

TVelmoraArchiveReference::TPin::~TPin() {
    bool unused;
    {
        std::lock_guard life(FReference.FLife);
        --FReference.FBusy;
        unused = FReference.Unused();
    }
    if (unused)
        delete &FReference;
}

void TVelmoraArchiveReference::Open(bool forWriting) {
    std::lock_guard lock(FMonitor);
    FOpenCount.fetch_add(1);
    try {
        if (IsOpened()) {
            if (forWriting)
                MakeWritable();
            return;
        }
        FFailed = false;
        TStream &stream = AcquireStream(forWriting);
        if (!FArchive)
            FArchive = std::make_unique<TZipFile>();
        // An empty stream is an empty archive; reading it in write mode only touches memory (see
        // AcquireStream), so a read never needs the directory of an archive that is not there.
        FWritable = forWriting;
        FArchive->Open(stream, forWriting || stream.Size() == 0 ? zmReadWrite : zmRead);
    } catch (...) {
        // A failed open leaves nothing attached, so the next operation starts afresh.
        FOpenCount.fetch_sub(1);
        if (FOpenCount.load() <= 0) {
            FArchive.reset();
            ReleaseStream();
            FWritable = false;
        }
        throw;
    }
}

void TVelmoraArchiveReference::MakeWritable() {
    std::lock_guard lock(FMonitor);
    if (!IsOpened() || FWritable)
        return;
    // A write may move entries to other indices.
    FReadsStillIndexed = false;
    // The archive was only read: closing it writes nothing, and the stream is taken again for writing.
    FArchive->Close();
    ReleaseStream();
    try {
        TStream &stream = AcquireStream(true);
        FArchive->Open(stream, zmReadWrite);
        FWritable = true;
    } catch (...) {
        // Nothing stays open: the operations around this one find the archive closed and end.
        FArchive.reset();
        ReleaseStream();
        throw;
    }
}

void TVelmoraArchiveReference::Close() {
    std::lock_guard lock(FMonitor);
    if (FOpenCount.load() <= 0 || FOpenCount.fetch_sub(1) > 1)
        return; // an outer operation still works on the archive
    const auto release = sys::ScopeExit([this] {
        FArchive.reset();
        ReleaseStream();
        FWritable = false;
    });
    EndArchive(std::exchange(FFailed, false));
}

void TVelmoraArchiveReference::Fail() {
    std::lock_guard lock(FMonitor);
    if (FOpenCount.load() > 0)
        FFailed = true;
}

void TVelmoraArchiveReference::HoldWrites() {
    std::lock_guard lock(FMonitor);
    if (FHeld)
        return;
    Open(true);
    FHeld = true;
    FHeldFrom = FArchive->EndOfData();
}

bool TVelmoraArchiveReference::HoldsWrites() const {
    std::lock_guard lock(FMonitor);
    return FHeld;
}

void TVelmoraArchiveReference::EndHeldWrites() {
    std::lock_guard lock(FMonitor);
    if (!std::exchange(FHeld, false))
        return;
    Close();
}

bool TVelmoraArchiveReference::HeldWritesOutgrowFile() const {
    std::lock_guard lock(FMonitor);
    return FHeld && IsOpened() && FArchive->EndOfData() - FHeldFrom >= FHeldFrom;
}

TVelmoraArchiveReference::TWriteMark TVelmoraArchiveReference::Mark() const {
    std::lock_guard lock(FMonitor);
    // Only held writes are undone entry by entry; any other opening drops all its writes on a failure.
    if (!FHeld || !IsOpened() || !FWritable)
        return {};
    return {FArchive->FileCount(), FArchive->EndOfData(), FRewrites};
}

void TVelmoraArchiveReference::RollBack(const TWriteMark &mark) {
    std::lock_guard lock(FMonitor);
    if (mark.Entries >= 0 && FHeld && IsOpened() && FWritable && mark.Rewrites == FRewrites &&
        mark.Entries <= FArchive->FileCount() && mark.End <= FArchive->EndOfData()) {
        FArchive->DropLastEntries(mark.Entries, mark.End);
        FFailed = false;
        return;
    }
    if (FOpenCount.load() > 0)
        FFailed = true;
    // The held writes cannot be told apart from the failed ones any more: they go with them, and what
    // follows starts again from the file.
    if (std::exchange(FHeld, false)) {
        try {
            Close();
        } catch (...) {
            // A failed opening only drops its copy.
        }
    }
}

void TVelmoraArchiveReference::EndArchive(bool failed) {
    if (!FArchive || FArchive->Mode() == zmClosed)
        return;
    const bool apart = FWritable && KeepsWritesApart();
    if (failed && apart) {
        FArchive->Discard();
        return;
    }
    FArchive->Close();
    if (apart)
        PublishWrites();
}

void TVelmoraArchiveReference::Shutdown() noexcept {
    std::lock_guard lock(FMonitor);
    FOpenCount.store(0);
    FHeld = false;
    if (FArchive) {
        try {
            EndArchive(std::exchange(FFailed, false));
        } catch (...) {
            // Nothing can report from a destructor; the archive keeps what it had before this operation.
        }
        FArchive.reset();
    }
    FWritable = false;
}

template <class Work> auto TVelmoraArchiveReference::Run(Work work, bool forWriting) -> decltype(work()) {
    // Declared first, so it ends last: the monitor is left before the reference may be freed.
    TPin pin(*this);
    std::lock_guard lock(FMonitor);
    if (forWriting)
        FReadsStillIndexed = false;
    Open(forWriting);
    const TWriteMark mark = Mark();
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            Close();
        } else {
            auto result = work();
            Close();
            return result;
        }
    } catch (...) {
        // What this operation wrote may be half done: it is undone, or the opening drops its writes.
        RollBack(mark);
        if (IsOpened() || FOpenCount.load() > 0) {
            try {
                Close();
            } catch (...) {
                // The work's own error is the one to report.
            }
        }
        throw;
    }
}

bool TVelmoraArchiveReference::FileExists(const std::string &AFile) {
    return Run([&] { return FArchive->IndexOf(AFile) >= 0; });
}

void TVelmoraArchiveReference::AddFromStream(TStream &AStream, const std::string &APath) {
    try {
        Run([&] { FArchive->Add(AStream, APath, zcDeflate, 0); }, true);
    } catch (const EArchiveWriteError &e) {
        throw EWriteError(Format(texts::SArchiveEntryWriteError, e.File, APath, e.Reason));
    }
}

void TVelmoraArchiveReference::ReadToStream(const std::string &APath, TStream *AStream, TZipHeader &AHeader) {
    AHeader = TZipHeader{};
    if (!AStream)
        return;
    Run([&] {
        std::unique_ptr<TStream> entry;
        FArchive->Read(APath, entry, AHeader);
        entry->Seek(0, soBeginning);
        CopyBlocks(*entry, *AStream, entry->Size());
        // The entry stream has checked the CRC at the declared end; a read through goes on to find no data
        // beyond it.
        uint8_t probe;
        if (FCheckingReads && entry->Read(&probe, 1) == 0)
            FReadWhole.insert(FArchive->IndexOf(APath));
        AStream->SetPosition(0);
    });
}

void TVelmoraArchiveReference::DeleteFile(const std::string &AFile) {
    // Deleting a name the archive lacks changes nothing, so it does not open the archive for writing.
    Run([&] {
        if (FArchive->IndexOf(AFile) < 0)
            return;
        MakeWritable();
        ++FRewrites;
        TZipFileHelper::Delete(*FArchive, AFile);
    });
}

void TVelmoraArchiveReference::DeleteFiles(const std::vector<std::string> &AFiles) {
    Run([&] {
        std::vector<std::string> present;
        for (const std::string &name : AFiles)
            if (FArchive->IndexOf(name) >= 0)
                present.push_back(name);
        if (present.empty())
            return;
        MakeWritable();
        ++FRewrites;
        TZipFileHelper::Delete(*FArchive, present);
    });
}

bool TVelmoraArchiveReference::EntryInfo(const std::string &AFile, TZipHeader &AHeader) {
    return Run([&] {
        const int index = FArchive->IndexOf(AFile);
        if (index < 0)
            return false;
        AHeader = FArchive->FileInfo(index);
        return true;
    });
}

std::vector<std::string> TVelmoraArchiveReference::GetFileNames() {
    return Run([&] { return FArchive->FileNames(); });
}

void TVelmoraArchiveReference::TestEntries() {
    Run([&] {
        for (int i = 0; i < FArchive->FileCount(); ++i)
            FArchive->Test(i);
    });
}

void TVelmoraArchiveReference::BeginLoadCheck() {
    Run([&] {
        FCheckingReads = false;
        FReadWhole.clear();
        for (int i = 0; i < FArchive->FileCount(); ++i)
            FArchive->TestHeader(i);
        FCheckingReads = true;
        FReadsStillIndexed = true;
    });
}

void TVelmoraArchiveReference::TestEntriesNotRead() {
    Run([&] {
        const auto end = sys::ScopeExit([this] {
            FCheckingReads = false;
            FReadWhole.clear();
        });
        for (int i = 0; i < FArchive->FileCount(); ++i)
            if (!FReadsStillIndexed || !FReadWhole.count(i))
                FArchive->Test(i);
    });
}

void TVelmoraArchiveReference::SaveGroups(TVelmoraAssetsPackage *APckg) {
    std::lock_guard lock(FMonitor);
    if (SavePackageGroups)
        SavePackageGroups(APckg, *this);
}

void TVelmoraArchiveReference::SaveToFile(TVelmoraAssetsPackage *APckg, const std::string &) {
    // A save is where held writes reach the file: the save's entries join them in the same copy.
    SaveGroups(APckg);
    EndHeldWrites();
}

void TVelmoraArchiveReference::SaveToStream(TVelmoraAssetsPackage *APckg, TStream &) {
    SaveGroups(APckg);
    EndHeldWrites();
}

void TVelmoraArchiveReference::CloseArchive() {
    std::lock_guard lock(FMonitor);
    FHeld = false;
    const auto release = sys::ScopeExit([this] {
        if (FOpenCount.load() > 0)
            FOpenCount.fetch_sub(1);
        // The next open takes the stream again, for reading or writing as it asks.
        if (FOpenCount.load() <= 0) {
            FWritable = false;
            ReleaseStream();
        }
    });
    EndArchive(std::exchange(FFailed, false));
}

void TVelmoraArchiveReference::CopyFromStart(TStream &source, TStream &target) {
    source.SetPosition(0);
    CopyBlocks(source, target, source.Size());
}

// --- TVelmoraFileArchiveReference ---

TVelmoraFileArchiveReference::TVelmoraFileArchiveReference(TVelmoraAssetsManager *AMngr,
                                                           const std::string &AId)
    : TVelmoraArchiveReference(AMngr, AId) {}

TVelmoraFileArchiveReference::~TVelmoraFileArchiveReference() {
    Shutdown();
}

TStream &TVelmoraFileArchiveReference::AcquireStream(bool forWriting) {
    if (FStream)
        return *FStream;
    if (forWriting) {
        // The file is opened for writing, as it would be written in place, so that a file that may not be
        // written is refused as before; its bytes are only read.
        const int source = ::open(FId.c_str(), O_RDWR | O_CLOEXEC);
        if (source < 0 && errno != ENOENT)
            throw EFOpenError(Format(sys::texts::SFOpenError, FId, SysErrorMessage(errno)));
        const auto closeSource = sys::ScopeExit([source] {
            if (source >= 0)
                ::close(source);
        });
        auto copy = std::make_unique<TWorkingCopy>(FId);
        if (source >= 0)
            copy->CopyOf(source);
        FStream = std::move(copy);
    } else if (sys::FileExists(FId) && sys::TFileStream(FId, fmOpenRead | fmShareDenyNone).Size() > 0)
        FStream = std::make_unique<TFileStream>(FId, fmOpenRead | fmShareDenyNone);
    else
        FStream = std::make_unique<TMemoryStream>();
    return *FStream;
}

void TVelmoraFileArchiveReference::ReleaseStream() {
    FStream.reset();
}

void TVelmoraFileArchiveReference::PublishWrites() {
    if (auto *copy = dynamic_cast<TWorkingCopy *>(FStream.get()))
        copy->Publish();
}

void TVelmoraFileArchiveReference::SaveToFile(TVelmoraAssetsPackage *APckg, const std::string &AFilename) {
    TPin pin(*this);
    TVelmoraArchiveReference::SaveToFile(APckg, AFilename);
    if (AFilename == FId)
        return;
    std::lock_guard lock(FMonitor);
    const auto source = std::make_unique<TFileStream>(FId, fmOpenRead | fmShareDenyNone);
    // The copy appears whole or not at all.
    SaveFileSafely(AFilename, [&](TStream &target) { CopyFromStart(*source, target); });
}

void TVelmoraFileArchiveReference::SaveToStream(TVelmoraAssetsPackage *APckg, TStream &AStream) {
    TPin pin(*this);
    TVelmoraArchiveReference::SaveToStream(APckg, AStream);
    std::lock_guard lock(FMonitor);
    const auto source = std::make_unique<TFileStream>(FId, fmOpenRead | fmShareDenyNone);
    CopyFromStart(*source, AStream);
}

// --- TVelmoraInMemoryArchiveReference ---

TVelmoraInMemoryArchiveReference::TVelmoraInMemoryArchiveReference(TVelmoraAssetsManager *AMngr,
                                                                   const std::string &AId)
    : TVelmoraArchiveReference(AMngr, AId) {}

TVelmoraInMemoryArchiveReference::~TVelmoraInMemoryArchiveReference() {
    Shutdown();
}

TStream &TVelmoraInMemoryArchiveReference::AcquireStream(bool) {
    if (!FStream)
        FStream = std::make_unique<TMemoryStream>();
    return *FStream;
}

void TVelmoraInMemoryArchiveReference::ReleaseStream() {
    // The memory holds the archive for the reference's whole life; the next open finds it at the start.
    if (FStream)
        FStream->SetPosition(0);
}

void TVelmoraInMemoryArchiveReference::ApplyStream(TStream *AStream) {
    std::lock_guard lock(FMonitor);
    if (!AStream)
        return;
    TStream &memory = AcquireStream(true);
    memory.SetPosition(0);
    CopyBlocks(*AStream, memory, -1);
    // An earlier, longer content must not trail behind the new archive.
    memory.SetSize(memory.Position());
    memory.SetPosition(0);
}

void TVelmoraInMemoryArchiveReference::SaveToFile(TVelmoraAssetsPackage *APckg,
                                                  const std::string &AFilename) {
    TPin pin(*this);
    TVelmoraArchiveReference::SaveToFile(APckg, AFilename);
    std::lock_guard lock(FMonitor);
    if (!FStream)
        return;
    try {
        SaveFileSafely(AFilename, [&](TStream &target) { CopyFromStart(*FStream, target); });
    } catch (...) {
        FStream->SetPosition(0);
        throw;
    }
    FStream->SetPosition(0);
}

void TVelmoraInMemoryArchiveReference::SaveToStream(TVelmoraAssetsPackage *APckg, TStream &AStream) {
    TPin pin(*this);
    TVelmoraArchiveReference::SaveToStream(APckg, AStream);
    std::lock_guard lock(FMonitor);
    if (!FStream)
        return;
    try {
        CopyFromStart(*FStream, AStream);
    } catch (...) {
        FStream->SetPosition(0);
        throw;
    }
    FStream->SetPosition(0);
}

// --- TVelmoraArchiveReferences ---

TVelmoraArchiveReferences::TVelmoraArchiveReferences(TVelmoraAssetsManager *AMngr) : FManager(AMngr) {}

TVelmoraArchiveReferences::~TVelmoraArchiveReferences() {
    ClearArchives();
}

template <class Kind>
TVelmoraArchiveReference *TVelmoraArchiveReferences::Obtain(const std::string &AId, TStream *AStream) {
    std::lock_guard lock(FMonitor);
    if (TVelmoraArchiveReference *found = GetArchive(AId)) {
        found->IncRef();
        return found;
    }
    auto reference = std::make_unique<Kind>(FManager, AId);
    if constexpr (std::is_same_v<Kind, TVelmoraInMemoryArchiveReference>)
        if (AStream)
            reference->ApplyStream(AStream);
    reference->FRegistry = this;
    TVelmoraArchiveReference *result = reference.get();
    FItems.Add(AId, reference.release());
    result->IncRef();
    return result;
}

TVelmoraArchiveReference *TVelmoraArchiveReferences::CreateArchiveByFilename(const std::string &AFileName) {
    return Obtain<TVelmoraFileArchiveReference>(AFileName, nullptr);
}

TVelmoraArchiveReference *TVelmoraArchiveReferences::CreateArchiveInMemory(const std::string &AId) {
    return Obtain<TVelmoraInMemoryArchiveReference>(AId, nullptr);
}

TVelmoraArchiveReference *TVelmoraArchiveReferences::CreateArchiveByStream(const std::string &AId,
                                                                           TStream *AStream) {
    return Obtain<TVelmoraInMemoryArchiveReference>(AId, AStream);
}

TVelmoraArchiveReference *TVelmoraArchiveReferences::GetArchive(const std::string &AId) const {
    std::lock_guard lock(FMonitor);
    TVelmoraArchiveReference *found = nullptr;
    return FItems.TryGetValue(AId, found) ? found : nullptr;
}

bool TVelmoraArchiveReferences::ArchiveExists(const std::string &AId) const {
    std::lock_guard lock(FMonitor);
    return FItems.ContainsKey(AId);
}

void TVelmoraArchiveReferences::CloseArchive(const std::string &AId) {
    std::lock_guard lock(FMonitor);
    TVelmoraArchiveReference *found = nullptr;
    if (FItems.TryGetValue(AId, found))
        Detach(found);
}

void TVelmoraArchiveReferences::ClearArchives() {
    std::lock_guard lock(FMonitor);
    for (TVelmoraArchiveReference *reference : FItems.Values())
        Detach(reference);
}

void TVelmoraArchiveReferences::Detach(TVelmoraArchiveReference *AReference) {
    FItems.Remove(AReference->FId);
    bool unused;
    {
        std::lock_guard life(AReference->FLife);
        AReference->FRegistry = nullptr;
        unused = AReference->Unused();
    }
    if (unused)
        delete AReference;
}

int TVelmoraArchiveReferences::Count() const {
    std::lock_guard lock(FMonitor);
    return FItems.Count();
}

void TVelmoraArchiveReferences::Release(TVelmoraArchiveReference *AReference) {
    std::lock_guard lock(FMonitor);
    bool remove, unused;
    {
        std::lock_guard life(AReference->FLife);
        // The value the decrement itself gives decides, so of two releases at once only one sees zero.
        remove = AReference->FRefCount.fetch_sub(1) - 1 <= 0 && AReference->FRegistry == this;
        unused = !remove && AReference->Unused();
    }
    if (remove)
        Detach(AReference);
    else if (unused)
        delete AReference; // taken out by a close or clear in the meantime; this was its last user
}

} // namespace velmora
