// Shared, counted handles on ZIP archives kept in a file or in memory, and the registry that hands them
// out by name: every operation opens the archive, works and closes it again, under the handle's monitor.
// Reading opens the archive for reading only, so a package that is only read is never written (its file
// keeps its time, and one on read-only media opens); an operation that writes reopens it for writing.
// A file is never written in place: the writes go to a working copy beside it, which replaces the file
// whole when the outermost operation ends well, so the file is at every moment the archive before the
// operation or the one after it, and a failed or killed operation leaves its bytes as they were.
#pragma once

#include "lib/archive/System.Zip2.h"
#include "lib/archive/Velmora.GZip.h"
#include "platform/sys/Collections.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace velmora {

namespace texts {
// Why a save under another name does not replace a file there: it could not be read as a ZIP archive.
inline constexpr const char *SArchiveUnreadableTarget = "the file there is no ZIP archive that can be read (%s)";
} // namespace texts

// One spelling of a file's name for all of them (dir/a.zip, dir/../dir/a.zip, a link to it): the absolute
// name with links and dots resolved, as far as the file or its folder exists; the name as given otherwise.
std::string CanonicalFileName(const std::string &fileName);

class TVelmoraAssetsManager;
class TVelmoraAssetsPackage;
class TVelmoraArchiveReferences;

class TVelmoraArchiveReference {
public:
    virtual ~TVelmoraArchiveReference();
    TVelmoraArchiveReference(const TVelmoraArchiveReference &) = delete;
    TVelmoraArchiveReference &operator=(const TVelmoraArchiveReference &) = delete;

    TVelmoraAssetsManager *Manager() const { return FManager; }
    const std::string &Id() const { return FId; }
    TZipFile *Archive() const { return FArchive.get(); }
    virtual TStream *Stream() const = 0;
    bool IsOpened() const;
    // Opened for writing (the outermost close then writes the archive's directory).
    bool IsWritable() const;
    int RefCount() const { return FRefCount.load(); }
    int OpenCount() const { return FOpenCount.load(); }

    void IncRef();
    // Gives the reference back; the last user's release removes it from its registry and frees it, once
    // no operation runs on it any more. The caller must not use the reference afterwards.
    void DecRef();

    // Nested operations share one open archive: only the outermost Close closes it. An archive opened for
    // reading is reopened for writing when an operation inside asks to write; only an archive opened for
    // writing has its directory written when it closes.
    virtual void Open(bool forWriting = false);
    virtual void Close();
    // Marks the current opening as failed: its outermost close then drops everything written since the
    // archive was opened for writing (a file keeps its bytes) instead of keeping it. Every operation that
    // raises marks it; so does a caller whose own work fails between operations within one opening.
    void Fail();

    // Held writes: the archive stays open for writing from HoldWrites until EndHeldWrites, so that a run of
    // operations (adds one by one) shares one working copy and writes the directory once, instead of
    // copying the whole file and rewriting its directory for each. Until then the file keeps its bytes and
    // only operations through this reference see what was written. EndHeldWrites writes the directory and
    // publishes the copy (or, nested in an operation, leaves that to its end); it raises when that fails,
    // and the file then keeps its bytes. When only putting the copy in the file's place failed, the writes
    // stay held for the next try; a failed save lets go of a holding it began itself. Saving, closing the archive and freeing the reference end them too.
    void HoldWrites();
    bool HoldsWrites() const;
    void EndHeldWrites();
    // Bytes written into the held copy beyond the size the file had: once they reach that size, publishing
    // costs no more than what was written since the last publication.
    bool HeldWritesOutgrowFile() const;
    // Where an operation began within the current opening, so that its failure can undo its writes alone.
    struct TWriteMark {
        int Entries = -1;
        int64_t End = 0;
        uint64_t Rewrites = 0;
        size_t Forgotten = 0;
    };
    TWriteMark Mark() const;
    // Undoes what was written since the mark: when only entries were added since (deleting moves the bytes
    // of others), they are dropped and the opening goes on with what it held before; otherwise the opening
    // fails as Fail says, and held writes end there, dropped.
    void RollBack(const TWriteMark &mark);

    virtual bool FileExists(const std::string &AFile);
    virtual void AddFromStream(TStream &AStream, const std::string &APath);
    // Deletes the entry of that name and adds the stream under it. Within held writes the new entry takes
    // the old one's place in the directory, and the old bytes go when the writes are published, so that
    // replacing entries one by one costs what the new entries cost; otherwise the new entry comes last.
    void ReplaceFromStream(TStream &AStream, const std::string &APath);
    // Copies the entry into AStream at its position and rewinds AStream to 0; nothing with no stream.
    virtual void ReadToStream(const std::string &APath, TStream *AStream, TZipHeader &AHeader);
    virtual void DeleteFile(const std::string &AFile);
    // Deletes the entries of all the names at once (missing ones are passed over): one pass over the
    // archive however many there are. Within held writes the entries only leave the directory, their bytes
    // going in one pass when the writes are published, so that replacing entries one by one costs what
    // the new entries cost, as adding them does.
    virtual void DeleteFiles(const std::vector<std::string> &AFiles);
    // Within an opening that drops all its writes when it fails (no writes held), gives back the room of
    // the entry of that name that the caller has just written anew (the first one not given back yet), and
    // that the caller deletes before the opening ends; its data are not to be read again. A save that
    // replaces every entry then needs room for about the new archive, not for the old and the new.
    void ReleaseReplaced(const std::string &AFile);
    // The entry's central header (its sizes as the archive declares them); False when there is no entry.
    bool EntryInfo(const std::string &AFile, TZipHeader &AHeader);
    std::vector<std::string> GetFileNames();
    std::vector<std::string> FileNames() { return GetFileNames(); }
    // Reads every entry through (see TZipFile::Test): EZipException names the first damaged one.
    void TestEntries();
    // For a load that reads the entries it needs itself: BeginLoadCheck checks every entry's headers (see
    // TZipFile::TestHeader); from then on each entry ReadToStream copies whole is checked on the way as
    // TestEntries checks it, and TestEntriesNotRead reads through only the others (all of them when the
    // archive was written meanwhile), so no entry's data are read twice.
    void BeginLoadCheck();
    void TestEntriesNotRead();
    virtual void SaveToFile(TVelmoraAssetsPackage *APckg, const std::string &AFilename);
    virtual void SaveToStream(TVelmoraAssetsPackage *APckg, TStream &AStream);
    void CloseArchive();

    // Writes a package's groups through a reference; the assets module installs it when it starts.
    using TSavePackageGroups = std::function<void(TVelmoraAssetsPackage *APckg, TVelmoraArchiveReference &)>;
    static TSavePackageGroups SavePackageGroups;

protected:
    TVelmoraArchiveReference(TVelmoraAssetsManager *AMngr, const std::string &AId);

    // The stream the archive lives in and its release after the outermost close. For writing, a file is
    // created when missing; for reading nothing is created, and a missing or empty file reads as an empty
    // archive.
    virtual TStream &AcquireStream(bool forWriting) = 0;
    virtual void ReleaseStream() = 0;
    // Whether writes go to a copy that a failed operation can drop; the archive then replaces its file
    // with the copy (PublishWrites) once the outermost close has written the directory into it.
    virtual bool KeepsWritesApart() const { return false; }
    // A load begins to read the archive (see BeginLoadCheck): what it reads is what later writes replace.
    virtual void LoadBegins() {}
    virtual void PublishWrites() {}
    // Closes and frees an archive still open when the reference goes; called by the kinds' destructors.
    void Shutdown() noexcept;
    // open -> work -> close under the monitor; the close runs also when the work fails.
    template <class Work> auto Run(Work work, bool forWriting = false) -> decltype(work());
    // Inside an operation: the open archive becomes writable (reopened when it was opened for reading).
    void MakeWritable();
    // Keeps the reference alive while an operation runs, even when its last user gives it back meanwhile
    // on another thread; the operation that ends last then frees it.
    class TPin {
    public:
        explicit TPin(TVelmoraArchiveReference &reference);
        ~TPin();
        TPin(const TPin &) = delete;
        TPin &operator=(const TPin &) = delete;

    private:
        TVelmoraArchiveReference &FReference;
    };
    void SaveGroups(TVelmoraAssetsPackage *APckg);
    // Saves the package's groups and publishes them with the writes held before; a failed save lets go of
    // the holding it began.
    void SaveHeld(TVelmoraAssetsPackage *APckg);
    void CopyFromStart(TStream &source, TStream &target);
    // Inside an operation: the entries of the names (all present) leave the archive (see DeleteFiles).
    void RemoveEntries(const std::vector<std::string> &names);
    // Ends the open archive: a failed opening that wrote drops its writes, any other writes the directory
    // (and publishes the copy); the archive is closed either way.
    void EndArchive(bool failed);

    TVelmoraAssetsManager *FManager;
    std::string FId;
    std::atomic<int32_t> FRefCount{0};
    std::atomic<int32_t> FOpenCount{0};
    std::unique_ptr<TZipFile> FArchive;
    bool FWritable = false;
    // An operation within the current opening failed (see Fail).
    bool FFailed = false;
    // Held writes (see HoldWrites): one count of FOpenCount is theirs; the stream's size when they began.
    bool FHeld = false;
    int64_t FHeldFrom = 0;
    // Deletions within the current opening, which a mark cannot undo.
    uint64_t FRewrites = 0;
    // Entries deleted within held writes: out of the directory, their bytes still in the copy until the
    // directory is written (see DeleteFiles).
    std::vector<TZipFileHelper::TForgotten> FForgotten;
    // Entries whose room ReleaseReplaced gave back, by index, until the next deletion.
    std::unordered_set<int> FReleased;
    mutable std::recursive_mutex FMonitor;
    // The load check: the entries read whole and checked since it began, by index.
    bool FCheckingReads = false;
    bool FReadsStillIndexed = true;
    std::unordered_set<int> FReadWhole;

private:
    friend class TVelmoraArchiveReferences;
    // Under FLife: no user, no running operation and no registry holding it.
    bool Unused() const { return FRefCount.load() <= 0 && FBusy == 0 && !FRegistry; }

    // Guards FBusy and FRegistry, and every decrement of FRefCount, so that exactly one party sees the
    // reference become unused and frees it.
    std::mutex FLife;
    int FBusy = 0;
    // What the registry files it under: the id, or for a file the file's one spelling.
    std::string FKey;
    TVelmoraArchiveReferences *FRegistry = nullptr;
};

class TVelmoraFileArchiveReference : public TVelmoraArchiveReference {
public:
    TVelmoraFileArchiveReference(TVelmoraAssetsManager *AMngr, const std::string &AId);
    ~TVelmoraFileArchiveReference() override;

    TStream *Stream() const override { return FStream.get(); }
    // Saves the package into its own file and copies that to the target. Where the own file cannot be
    // written, the package is written whole into the target all the same, and its own file keeps its bytes.
    void SaveToFile(TVelmoraAssetsPackage *APckg, const std::string &AFilename) override;
    void SaveToStream(TVelmoraAssetsPackage *APckg, TStream &AStream) override;

protected:
    // For writing: the working copy, a file without a name in the file's folder that starts as a copy of
    // the file (empty when there is none); the file itself is not opened for writing.
    TStream &AcquireStream(bool forWriting) override;
    void ReleaseStream() override;
    bool KeepsWritesApart() const override { return true; }
    // Flushes the working copy to the disk and renames it over the file (which it gives its owner and
    // permissions), unless another writer replaced or changed the file since this reference first read it.
    void PublishWrites() override;
    void LoadBegins() override;

private:
    // The package saved into its own file; false, the file keeping its bytes, when that failed.
    bool SaveOwnFile(TVelmoraAssetsPackage *APckg);
    // Runs save on a new archive in memory of this reference's id, which it frees afterwards.
    template <class Save> void SaveApart(Save save);
    // The file as this reference first read it, a load read it since or it last wrote it; a file that is not
    // there is known too.
    void NoteRead(int handle);

    std::optional<sys::TFileState> FRead;
    // The file, the working copy, or an empty memory stream standing for a file that is missing or empty
    // while reading.
    std::unique_ptr<TStream> FStream;
};

class TVelmoraInMemoryArchiveReference : public TVelmoraArchiveReference {
public:
    TVelmoraInMemoryArchiveReference(TVelmoraAssetsManager *AMngr, const std::string &AId);
    ~TVelmoraInMemoryArchiveReference() override;

    TStream *Stream() const override { return FStream.get(); }
    void SaveToFile(TVelmoraAssetsPackage *APckg, const std::string &AFilename) override;
    void SaveToStream(TVelmoraAssetsPackage *APckg, TStream &AStream) override;
    // Takes the bytes of AStream from its position to its end as the whole archive.
    void ApplyStream(TStream *AStream);

protected:
    TStream &AcquireStream(bool forWriting) override;
    void ReleaseStream() override;

private:
    std::unique_ptr<sys::TMemoryStream> FStream;
};

// References by id (an in-memory id compared exactly; a file name by the file it names, see
// CanonicalFileName). The registry frees a reference when its last user gives it back. Closing or clearing
// only takes references out of the registry: one that users still hold lives on, unlisted, until the last of
// them gives it back (and its last operation ends), so a holder never works on freed memory; a new lookup of
// the id then makes a new reference. Lock order: the registry's monitor before a reference's.
class TVelmoraArchiveReferences {
public:
    explicit TVelmoraArchiveReferences(TVelmoraAssetsManager *AMngr);
    ~TVelmoraArchiveReferences();
    TVelmoraArchiveReferences(const TVelmoraArchiveReferences &) = delete;
    TVelmoraArchiveReferences &operator=(const TVelmoraArchiveReferences &) = delete;

    TVelmoraArchiveReference *CreateArchiveByFilename(const std::string &AFileName);
    TVelmoraArchiveReference *CreateArchiveInMemory(const std::string &AId);
    // An id already present returns that reference and leaves AStream unread.
    TVelmoraArchiveReference *CreateArchiveByStream(const std::string &AId, TStream *AStream);
    TVelmoraArchiveReference *GetArchive(const std::string &AId) const;
    bool ArchiveExists(const std::string &AId) const;
    void CloseArchive(const std::string &AId);
    void ClearArchives();
    int Count() const;

private:
    friend class TVelmoraArchiveReference;
    // The reference registered under the key, or a new one of the id.
    template <class Kind>
    TVelmoraArchiveReference *Obtain(const std::string &AKey, const std::string &AId, TStream *AStream);
    // The count falls under the registry's monitor, so a lookup can never revive a reference whose
    // last user has just given it back.
    void Release(TVelmoraArchiveReference *AReference);

    TVelmoraAssetsManager *FManager;
    // Takes the reference out of the registry and frees it when nothing else holds it.
    void Detach(TVelmoraArchiveReference *AReference);

    sys::TDictionary<std::string, TVelmoraArchiveReference *> FItems;
    mutable std::recursive_mutex FMonitor;
};

} // namespace velmora
