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
};

} // namespace velmora
