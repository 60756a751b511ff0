// Removal of one entry from an open ZIP archive, in place: the bytes behind the entry move down and the
// offsets above it are lowered; Close then writes the shortened directory.
#pragma once

#include "lib/archive/System.Zip2.h"

#include <string>

namespace velmora {

struct TZipFileHelper {
    // The archive must be open for writing; a missing name changes nothing. An entry whose recorded
    // position does not fit the archive raises EZipException and leaves the archive as it was.
    static void Delete(TZipFile &zipFile, const std::string &fileName);
};

} // namespace velmora
