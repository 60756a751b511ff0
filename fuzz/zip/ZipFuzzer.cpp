// Feeds arbitrary bytes to the archive reader: open, list, read every entry, and open for writing and
// close again. Damaged input must end in EZipException (or a platform stream error), never in a crash.
#include "lib/archive/System.Zip2.h"

#include <cstddef>
#include <cstdint>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    try {
        sys::TBytesStream stream(sys::TBytes(data, data + size));
        TZipFile zip;
        zip.MaxReadSize = 1 << 24;
        zip.Open(stream, zmRead);
        for (int i = 0; i < zip.FileCount(); ++i) {
            (void)zip.FileName(i);
            std::string name;
            TZipFile::GetUTF8PathFromExtraField(zip.FileInfo(i), name);
            try {
                sys::TBytes bytes;
                zip.Read(i, bytes);
            } catch (const sys::Exception &) {
            }
        }
        zip.Close();
        stream.SetPosition(0);
        zip.Open(stream, zmReadWrite);
        zip.Add(sys::TBytes{1, 2, 3}, "added.bin");
        zip.Close();
    } catch (const sys::Exception &) {
    }
    return 0;
}
