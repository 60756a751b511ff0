// How packages, groups and assets meet their archive: entry names split into parts, descriptors read and
// written as compact ASCII JSON, and bounded reads of what a package from outside may hold.
#pragma once

#include "lib/archive/Velmora.ArchiveReferences.h"
#include "platform/sys/JSON.h"
#include "platform/sys/Streams.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::assetarchive {

// A descriptor is a few hundred bytes; anything far larger is not one of ours.
inline constexpr int MaxDescriptorSize = 1 << 20;

// Split at '/' and '\' alike; empty parts are kept.
std::vector<std::string> SplitPath(const std::string &path);
// The parts joined with '/'; `count` parts from the start.
std::string JoinPath(const std::vector<std::string> &parts, size_t count);
// The last part of an entry name.
std::string LastPart(const std::string &path);
// An asset's file name from a path: what follows the last '/' or '\'. A colon is part of the name (Linux
// names may hold one), never a drive, so every name an asset holds is its own name part.
std::string NamePart(const std::string &path);

// The descriptor entry parsed; null when the archive lacks it. Raises when it is too large or no object.
std::unique_ptr<sys::TJSONObject> ReadDescriptor(TVelmoraArchiveReference &archive, const std::string &name);
class TDeferredReplace;
class TPackageDataBudget;

// Writes the object (with "path" added) compactly, every character outside 32..127 as a \u escape; through
// the save's replace session when one is given (see WriteEntry).
void WriteDescriptor(TVelmoraArchiveReference &archive, const std::string &name, sys::TJSONObject &json,
                     TDeferredReplace *replace);
// The entry's bytes into memory; the zip layer's own read limit bounds them, and the load's budget when one
// is given counts them.
std::unique_ptr<sys::TMemoryStream> ReadEntry(TVelmoraArchiveReference &archive, const std::string &name,
                                              TPackageDataBudget *budget);
// The same into `target` (emptied first), in memory sized once from the entry's declared size.
void ReadEntry(TVelmoraArchiveReference &archive, const std::string &name, sys::TMemoryStream &target,
               TPackageDataBudget *budget);

// What one load of a package lets its data entries inflate to in all (their declared sizes): the entry
// that would pass `limit` is refused by the package's name. The load hands it to every read of a data entry.
class TPackageDataBudget {
public:
    TPackageDataBudget(std::string package, int64_t limit);
    TPackageDataBudget(const TPackageDataBudget &) = delete;
    TPackageDataBudget &operator=(const TPackageDataBudget &) = delete;

    void Charge(const std::string &entry, uint64_t bytes);

private:
    std::string FPackage;
    int64_t FLimit;
    uint64_t FUsed = 0;
};
// Keeps one archive open across many operations (when keepOpen): the nested operations then share it and
// only the last close writes the archive's directory. Left by an error, it undoes what the operations
// wrote: within held writes only its own entries go, else the whole opening's writes, so the archive's
// file stays as it was before the session.
class TArchiveSession {
public:
    TArchiveSession(TVelmoraArchiveReference *archive, bool keepOpen)
        : FArchive(archive), FOpened(keepOpen && archive), FUnwinding(std::uncaught_exceptions()) {
        if (FOpened)
            FArchive->Open();
        if (FArchive)
            FMark = FArchive->Mark();
    }
    ~TArchiveSession() noexcept(false) {
        if (!FArchive)
            return;
        if (std::uncaught_exceptions() > FUnwinding) {
            try {
                FArchive->RollBack(FMark);
                if (FOpened)
                    FArchive->Close();
            } catch (...) {
                // The error that ends the session is the one to report.
            }
            return;
        }
        if (FOpened)
            FArchive->Close();
    }
    TArchiveSession(const TArchiveSession &) = delete;
    TArchiveSession &operator=(const TArchiveSession &) = delete;

private:
    TVelmoraArchiveReference *FArchive;
    bool FOpened;
    TVelmoraArchiveReference::TWriteMark FMark;
    int FUnwinding;
};


// Runs `work`, which writes into the archive (null: none), as one of a run of writes that share one held
// working copy (see TVelmoraArchiveReference::HoldWrites) within one session: the copy reaches the file at
// the next save, close or Flush, or here once what was written since the last publication has grown as
// large as the file. Publishing then costs no more than those writes did, so a run of them stays linear in
// what it writes, and a crash loses at most the last such stretch; the file is a whole package throughout.
// A failed `work` undoes its own writes only.
void HoldingWrites(TVelmoraArchiveReference *archive, bool keepOpen, const std::function<void()> &work);

// Lets archive references save packages (they cannot see packages themselves).
void InstallPackageSaving();
// Delete, then add: the entry then holds exactly the new bytes and moves to the end of the list (within
// held writes it keeps its place, see TVelmoraArchiveReference::ReplaceFromStream). Given the save's
// replace session for this archive (kept open by the caller), it goes through the session instead.
void WriteEntry(TVelmoraArchiveReference &archive, const std::string &name, sys::TStream &data,
                TDeferredReplace *replace);

// A save's write session: WriteEntry through it adds the new entry behind the old one and leaves the old
// one to go with all the others in one pass over the archive at Finish, instead of moving every later
// entry's bytes once per entry replaced. The archive ends exactly as deleting and adding one entry after
// the other leaves it. Until then a lookup by name finds the old entry (its name's first).
class TDeferredReplace {
public:
    explicit TDeferredReplace(TVelmoraArchiveReference &archive) : FArchive(archive) {}
    TDeferredReplace(const TDeferredReplace &) = delete;
    TDeferredReplace &operator=(const TDeferredReplace &) = delete;

    // Deletes the replaced entries. Without it (an error ends the writing) they stay, as the only whole
    // copy of what they hold.
    void Finish();
    TVelmoraArchiveReference &Target() const noexcept { return FArchive; }
    // Adds the entry, noting the one of that name it replaces.
    void Write(const std::string &name, sys::TStream &data);

private:
    TVelmoraArchiveReference &FArchive;
    std::vector<std::string> FReplaced;
};

} // namespace velmora::assetarchive
