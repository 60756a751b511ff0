#include "lib/archive/Velmora.ArchiveReferences.h"

#include "lib/archive/Velmora.GZip.h"
#include "platform/sys/Format.h"
#include "platform/sys/Paths.h"
#include "platform/sys/ScopeExit.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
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

// A save under another name replaces only what it can read: an existing file that is not a ZIP archive
// the reader takes (another kind of file, a damaged package) is refused by name and keeps its bytes. An empty
// file reads as an empty archive; what is not a regular file the replacement itself refuses.
void CheckReplaceableArchive(const std::string &fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return;
    try {
        TZipFile existing;
        existing.Open(fileName, zmRead);
    } catch (const EZipException &e) {
        throw EZipFileWriteError(fileName, Format(texts::SArchiveUnreadableTarget, e.what()));
    } catch (const EStreamError &) {
        // A file this process may not read is refused, if at all, by the replacement's own checks.
    }
}

} // namespace

std::string CanonicalFileName(const std::string &fileName) {
    if (fileName.empty())
        return fileName;
    auto resolved = [](const std::string &name, std::string &out) {
        char *path = ::realpath(name.c_str(), nullptr);
        if (!path)
            return false;
        out = path;
        std::free(path);
        return true;
    };
    std::string result;
    if (resolved(fileName, result))
        return result;
    // A file not there yet: its folder's name, resolved, and its own.
    const std::string folder = ExtractFilePath(fileName);
    if (resolved(folder.empty() ? "." : folder, result))
        return IncludeTrailingPathDelimiter(result) + ExtractFileName(fileName);
    return fileName;
}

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
    FReleased.clear();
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
        FReleased.clear();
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
    // Nested in an operation, or within a failed opening, the end of that opening publishes or drops them.
    if (FOpenCount.load() != 1 || FFailed || !IsOpened() || !FWritable || !KeepsWritesApart()) {
        Close();
        return;
    }
    // The directory goes into the copy, then the copy into the file's place. Where only the second step
    // fails (a file made read-only, changed by another tool, a folder that takes no name), the copy and its
    // writes stay held, so that a later close, flush or save can still put them into the file.
    const auto release = sys::ScopeExit([this] {
        if (FHeld)
            return;
        FOpenCount.store(0);
        FArchive.reset();
        ReleaseStream();
        FWritable = false;
        FReleased.clear();
    });
    TZipFileHelper::Compact(*FArchive, FForgotten);
    FForgotten.clear();
    FArchive->Close();
    try {
        PublishWrites();
    } catch (...) {
        try {
            Stream()->SetPosition(0);
            FArchive->Open(*Stream(), zmReadWrite);
            FHeld = true;
        } catch (...) {
            // The copy no longer reads as an archive: the writes go with it, as any failed opening's.
        }
        throw;
    }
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
    return {FArchive->FileCount(), FArchive->EndOfData(), FRewrites, FForgotten.size()};
}

void TVelmoraArchiveReference::RollBack(const TWriteMark &mark) {
    std::lock_guard lock(FMonitor);
    if (mark.Entries >= 0 && FHeld && IsOpened() && FWritable && mark.Rewrites == FRewrites &&
        mark.Forgotten <= FForgotten.size()) {
        // The entries deleted since go back into the directory first; then those added since go.
        TZipFileHelper::Restore(*FArchive, FForgotten, mark.Forgotten);
        if (mark.Entries <= FArchive->FileCount() && mark.End <= FArchive->EndOfData()) {
            FArchive->DropLastEntries(mark.Entries, mark.End);
            FFailed = false;
            return;
        }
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
    std::vector<TZipFileHelper::TForgotten> forgotten = std::exchange(FForgotten, {});
    if (!FArchive || FArchive->Mode() == zmClosed)
        return;
    const bool apart = FWritable && KeepsWritesApart();
    if (failed && apart) {
        FArchive->Discard();
        return;
    }
    TZipFileHelper::Compact(*FArchive, forgotten);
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
    } catch (const EZipFileWriteError &e) {
        throw EWriteError(Format(texts::SArchiveEntryWriteError, e.File, APath, e.Reason));
    }
}

void TVelmoraArchiveReference::ReplaceFromStream(TStream &AStream, const std::string &APath) {
    TPin pin(*this);
    std::lock_guard lock(FMonitor);
    if (!FHeld) {
        DeleteFile(APath);
        AddFromStream(AStream, APath);
        return;
    }
    try {
        Run(
            [&] {
                const int old = FArchive->IndexOf(APath);
                FArchive->Add(AStream, APath, zcDeflate, 0);
                if (old >= 0)
                    TZipFileHelper::Supersede(*FArchive, old, FForgotten);
            },
            true);
    } catch (const EZipFileWriteError &e) {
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
        if (FArchive->IndexOf(AFile) >= 0)
            RemoveEntries({AFile});
    });
}

void TVelmoraArchiveReference::DeleteFiles(const std::vector<std::string> &AFiles) {
    Run([&] {
        std::vector<std::string> present;
        for (const std::string &name : AFiles)
            if (FArchive->IndexOf(name) >= 0)
                present.push_back(name);
        if (!present.empty())
            RemoveEntries(present);
    });
}

void TVelmoraArchiveReference::RemoveEntries(const std::vector<std::string> &names) {
    MakeWritable();
    // Within held writes the entries only leave the directory: a mark can list them again, and their bytes
    // go when the directory is written.
    if (FHeld) {
        TZipFileHelper::Forget(*FArchive, names, FForgotten);
        return;
    }
    // Bytes moved now would leave the places of those forgotten before behind.
    TZipFileHelper::Compact(*FArchive, FForgotten);
    ++FRewrites;
    FReleased.clear();
    TZipFileHelper::Delete(*FArchive, names);
}

void TVelmoraArchiveReference::ReleaseReplaced(const std::string &AFile) {
    std::lock_guard lock(FMonitor);
    // Held writes go on after a failed operation with the entries they held, so theirs stay whole.
    if (FHeld || !IsOpened() || !FWritable || !KeepsWritesApart())
        return;
    int index = FArchive->IndexOf(AFile);
    if (index >= 0 && FReleased.count(index)) {
        // Written again since: the next entry of the name.
        const std::string wanted = LowerCase(AFile);
        index = -1;
        for (int i = 0; i < FArchive->FileCount() && index < 0; ++i)
            if (!FReleased.count(i) && LowerCase(FArchive->FileName(i)) == wanted)
                index = i;
    }
    // The newest entry of the name is the one just written.
    if (index < 0 || index == FArchive->FileCount() - 1)
        return;
    FReleased.insert(index);
    TZipFileHelper::ReleaseEntry(*FArchive, index);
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
        LoadBegins();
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

void TVelmoraArchiveReference::SaveHeld(TVelmoraAssetsPackage *APckg) {
    std::lock_guard lock(FMonitor);
    const bool heldBefore = HoldsWrites();
    try {
        SaveGroups(APckg);
        EndHeldWrites();
    } catch (...) {
        // A failed save that began the holding lets it go with all it wrote: the file keeps its bytes and
        // its writers' lock is free for others. Writes held before the save stay held.
        if (!heldBefore && HoldsWrites())
            RollBack({});
        throw;
    }
}

void TVelmoraArchiveReference::SaveToFile(TVelmoraAssetsPackage *APckg, const std::string &) {
    // A save is where held writes reach the file: the save's entries join them in the same copy.
    SaveHeld(APckg);
}

void TVelmoraArchiveReference::SaveToStream(TVelmoraAssetsPackage *APckg, TStream &) {
    SaveHeld(APckg);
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
    ReleaseStream();
}

void TVelmoraFileArchiveReference::NoteRead(int handle) {
    if (FRead)
        return;
    // Without the file open (it is missing or empty), what its name stands for now.
    FRead = handle >= 0 ? sys::TFileState::OfHandle(handle) : sys::TFileState::Of(LinkTarget(FId));
}

TStream &TVelmoraFileArchiveReference::AcquireStream(bool forWriting) {
    if (FStream)
        return *FStream;
    if (forWriting) {
        // The working copy takes the writers' lock of the file, which another writer (another process, as
        // this one has one reference per file) holds from its first write to its publication, and refuses a
        // file replaced or changed since this reference read it. The checks of the file come first: one that
        // may not be replaced is refused before anything is written. Its bytes are only read.
        auto copy = std::make_unique<TZipWorkingCopy>(FId, FRead ? &*FRead : nullptr);
        if (!FRead)
            FRead = copy->Found();
        copy->CopyOfFile();
        FStream = std::move(copy);
    } else if (sys::FileExists(FId) && sys::TFileStream(FId, fmOpenRead | fmShareDenyNone).Size() > 0) {
        auto file = std::make_unique<TFileStream>(FId, fmOpenRead | fmShareDenyNone);
        NoteRead(file->Handle());
        FStream = std::move(file);
    } else {
        NoteRead(-1);
        FStream = std::make_unique<TMemoryStream>();
    }
    return *FStream;
}

void TVelmoraFileArchiveReference::LoadBegins() {
    // Only the file itself is read again; writes held in a working copy keep what they started from.
    if (FWritable)
        return;
    auto *file = dynamic_cast<TFileStream *>(FStream.get());
    FRead.reset();
    NoteRead(file ? file->Handle() : -1);
}

void TVelmoraFileArchiveReference::ReleaseStream() {
    // The working copy lets go of the writers' lock with it.
    FStream.reset();
}

void TVelmoraFileArchiveReference::PublishWrites() {
    auto *copy = dynamic_cast<TZipWorkingCopy *>(FStream.get());
    if (!copy)
        return;
    copy->Publish();
    // What this reference wrote is what later writes are checked against.
    FRead = sys::TFileState::OfHandle(copy->Handle());
}

bool TVelmoraFileArchiveReference::SaveOwnFile(TVelmoraAssetsPackage *APckg) {
    try {
        TVelmoraArchiveReference::SaveToFile(APckg, FId);
        return true;
    } catch (const sys::Exception &) {
        // The file keeps what it held (a failed save publishes nothing); the caller saves apart from it.
        return false;
    }
}

template <class Save> void TVelmoraFileArchiveReference::SaveApart(Save save) {
    // An archive of its own in memory, tied to no registry, that the package's groups are written into
    // whole; its last release frees it.
    auto *apart = new TVelmoraInMemoryArchiveReference(FManager, FId);
    apart->IncRef();
    const auto release = sys::ScopeExit([apart] { apart->DecRef(); });
    save(*apart);
}

void TVelmoraFileArchiveReference::SaveToFile(TVelmoraAssetsPackage *APckg, const std::string &AFilename) {
    TPin pin(*this);
    if (AFilename == FId || CanonicalFileName(AFilename) == CanonicalFileName(FId)) {
        TVelmoraArchiveReference::SaveToFile(APckg, AFilename);
        return;
    }
    // The package's own file is saved first and then copied; where it cannot be written (no room, a read-only
    // file or folder, a file another writer changed), what the package holds still goes to the new file,
    // and its own file stays as it was.
    if (!SaveOwnFile(APckg)) {
        SaveApart([&](TVelmoraArchiveReference &apart) { apart.SaveToFile(APckg, AFilename); });
        return;
    }
    std::lock_guard lock(FMonitor);
    CheckReplaceableArchive(AFilename);
    const auto source = std::make_unique<TFileStream>(FId, fmOpenRead | fmShareDenyNone);
    // The copy appears whole or not at all, and a killed copy leaves nothing.
    TZipWorkingCopy copy(AFilename);
    copy.CopyOf(source->Handle());
    copy.Publish();
}

void TVelmoraFileArchiveReference::SaveToStream(TVelmoraAssetsPackage *APckg, TStream &AStream) {
    TPin pin(*this);
    if (!SaveOwnFile(APckg)) {
        SaveApart([&](TVelmoraArchiveReference &apart) { apart.SaveToStream(APckg, AStream); });
        return;
    }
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
        CheckReplaceableArchive(AFilename);
        TZipWorkingCopy copy(AFilename);
        CopyFromStart(*FStream, copy);
        copy.Publish();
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
TVelmoraArchiveReference *TVelmoraArchiveReferences::Obtain(const std::string &AKey, const std::string &AId,
                                                            TStream *AStream) {
    std::lock_guard lock(FMonitor);
    TVelmoraArchiveReference *found = nullptr;
    if (FItems.TryGetValue(AKey, found)) {
        found->IncRef();
        return found;
    }
    auto reference = std::make_unique<Kind>(FManager, AId);
    if constexpr (std::is_same_v<Kind, TVelmoraInMemoryArchiveReference>)
        if (AStream)
            reference->ApplyStream(AStream);
    reference->FRegistry = this;
    reference->FKey = AKey;
    TVelmoraArchiveReference *result = reference.get();
    FItems.Add(AKey, reference.release());
    result->IncRef();
    return result;
}

TVelmoraArchiveReference *TVelmoraArchiveReferences::CreateArchiveByFilename(const std::string &AFileName) {
    // Every spelling of one file finds the one reference, so that writes through them are one writer's.
    return Obtain<TVelmoraFileArchiveReference>(CanonicalFileName(AFileName), AFileName, nullptr);
}

TVelmoraArchiveReference *TVelmoraArchiveReferences::CreateArchiveInMemory(const std::string &AId) {
    return Obtain<TVelmoraInMemoryArchiveReference>(AId, AId, nullptr);
}

TVelmoraArchiveReference *TVelmoraArchiveReferences::CreateArchiveByStream(const std::string &AId,
                                                                           TStream *AStream) {
    return Obtain<TVelmoraInMemoryArchiveReference>(AId, AId, AStream);
}

TVelmoraArchiveReference *TVelmoraArchiveReferences::GetArchive(const std::string &AId) const {
    std::lock_guard lock(FMonitor);
    TVelmoraArchiveReference *found = nullptr;
    if (FItems.TryGetValue(AId, found) || FItems.TryGetValue(CanonicalFileName(AId), found))
        return found;
    return nullptr;
}

bool TVelmoraArchiveReferences::ArchiveExists(const std::string &AId) const {
    return GetArchive(AId) != nullptr;
}

void TVelmoraArchiveReferences::CloseArchive(const std::string &AId) {
    std::lock_guard lock(FMonitor);
    if (TVelmoraArchiveReference *found = GetArchive(AId))
        Detach(found);
}

void TVelmoraArchiveReferences::ClearArchives() {
    std::lock_guard lock(FMonitor);
    for (TVelmoraArchiveReference *reference : FItems.Values())
        Detach(reference);
}

void TVelmoraArchiveReferences::Detach(TVelmoraArchiveReference *AReference) {
    FItems.Remove(AReference->FKey);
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
