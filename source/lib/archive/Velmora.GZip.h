// Removal of entries from an open ZIP archive, in place: the bytes behind a removed entry move down and the
// offsets above it are lowered; Close then writes the shortened directory.
#pragma once

#include "lib/archive/System.Zip2.h"

#include <string>
#include <vector>

namespace velmora {

struct TZipFileHelper {
    // The archive must be open for writing; a missing name changes nothing. An entry whose recorded
    // position does not fit the archive raises EZipException and leaves the archive as it was.
    static void Delete(TZipFile &zipFile, const std::string &fileName);
    // Removes the entry of each name (as Delete does for one) in one pass over the archive: every byte
    // kept moves at most once, so that removing many entries costs about as much as rewriting the archive
    // once. A name given twice removes the first two entries of that name. Missing names are passed over; when any entry named has a position that does not fit the
    // archive, nothing is removed.
    static void Delete(TZipFile &zipFile, const std::vector<std::string> &fileNames);
    // In an archive written into a working copy (see TZipWorkingCopy), gives back the room the entry's bytes
    // take while it stays listed: for an entry that a save has replaced and deletes at its end, so that the
    // save needs room for about the new archive rather than the old and the new. Its data read as zeros
    // afterwards. Nothing happens in any other stream.
    static void ReleaseEntry(TZipFile &zipFile, int index);

    // An entry taken out of the directory while its bytes stay where they are, and where it stood in it:
    // taken out of the list, or (Superseded) replaced there by a newer entry of its name.
    struct TForgotten {
        int Index;
        TZipHeader Header;
        bool Superseded = false;
    };
    // Takes the entries of the names out of the directory (as Delete chooses them) without moving any
    // bytes: each costs about nothing, and their bytes stay unread until Compact removes them or Restore
    // lists them again. Appends what it took to `forgotten`, in order. Missing names are passed over.
    static void Forget(TZipFile &zipFile, const std::vector<std::string> &fileNames,
                       std::vector<TForgotten> &forgotten);
    // The last entry, just added, takes the place in the directory of the entry at `index` (an older one of
    // its name), which is forgotten as Forget does, at no cost that grows with the archive.
    static void Supersede(TZipFile &zipFile, int index, std::vector<TForgotten> &forgotten);
    // Lists again the entries forgotten from `from` on, in reverse order, at the places they had (an entry
    // that took a forgotten one's place goes back to the end).
    static void Restore(TZipFile &zipFile, std::vector<TForgotten> &forgotten, size_t from);
    // Removes the bytes of the forgotten entries in one pass, as Delete would have removed the entries, and
    // empties the list.
    static void Compact(TZipFile &zipFile, std::vector<TForgotten> &forgotten);

private:
    // The entries of the names, as Delete chooses them; raises EZipException for one whose position does
    // not fit the archive.
    static std::vector<bool> Choose(TZipFile &zipFile, const std::vector<std::string> &fileNames);
    // Removes the doomed entries and their bytes in one pass over the archive.
    static void Remove(TZipFile &zipFile, const std::vector<bool> &doomed);
};

} // namespace velmora
