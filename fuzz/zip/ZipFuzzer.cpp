// Feeds arbitrary bytes to the archive reader: open, list, read every entry, and open for writing and
// close again. Damaged input must end in EZipException (or a platform stream error), never in a crash.
// Every entry that reads is then added to a fresh archive in memory, stored and deflated in turn; reopening
// that archive must list the same names in the same order and give byte-identical contents. Appending to
// the archive itself must leave every entry that read before as it was.
#include "lib/archive/System.Zip2.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace velmora;

namespace {

[[noreturn]] void Fail(const char *what, size_t index) {
    std::fprintf(stderr, "ZIP round trip changed the archive: %s (entry %zu)\n", what, index);
    std::abort();
}

void RoundTrip(const std::vector<std::pair<std::string, sys::TBytes>> &entries) {
    sys::TBytesStream out;
    std::vector<const std::pair<std::string, sys::TBytes> *> added;
    {
        TZipFile zip;
        zip.Open(out, zmWrite);
        for (const auto &entry : entries) {
            const TZipCompression method = added.size() % 2 ? zcStored : zcDeflate;
            try {
                zip.Add(entry.second, entry.first, method);
            } catch (const EZipException &) {
                // A name the writer refuses (empty, too long) is left out; it must not damage the rest.
                continue;
            }
            added.push_back(&entry);
        }
        zip.Close();
    }
    out.SetPosition(0);
    TZipFile zip;
    zip.MaxReadSize = 1 << 24;
    try {
        zip.Open(out, zmRead);
    } catch (const sys::Exception &) {
        Fail("written archive does not open", 0);
    }
    if (static_cast<size_t>(zip.FileCount()) != added.size())
        Fail("entry count", added.size());
    for (size_t i = 0; i < added.size(); ++i) {
        if (zip.FileName(static_cast<int>(i)) != added[i]->first)
            Fail("name", i);
        sys::TBytes bytes;
        try {
            zip.Read(static_cast<int>(i), bytes);
        } catch (const sys::Exception &) {
            Fail("written entry does not read", i);
        }
        if (bytes != added[i]->second)
            Fail("contents", i);
    }
    zip.Close();
}

// Appending to an archive rewrites its directory: every entry that read before must read the same after,
// at the same index, and the new entry must follow them.
void ExpectAppendKeeps(sys::TBytesStream &stream, int count,
                       const std::vector<std::pair<int, std::pair<std::string, sys::TBytes>>> &readable) {
    const sys::TBytes added{1, 2, 3};
    stream.SetPosition(0);
    TZipFile zip;
    zip.MaxReadSize = 1 << 24;
    try {
        zip.Open(stream, zmRead);
    } catch (const sys::Exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        Fail("archive does not open after appending", 0);
    }
    if (zip.FileCount() != count + 1)
        Fail("entry count after appending", static_cast<size_t>(count));
    for (const auto &[index, entry] : readable) {
        if (zip.FileName(index) != entry.first)
            Fail("name after appending", static_cast<size_t>(index));
        sys::TBytes bytes;
        try {
            zip.Read(index, bytes);
        } catch (const sys::Exception &) {
            Fail("entry does not read after appending", static_cast<size_t>(index));
        }
        if (bytes != entry.second)
            Fail("contents after appending", static_cast<size_t>(index));
    }
    sys::TBytes bytes;
    try {
        zip.Read(count, bytes);
    } catch (const sys::Exception &) {
        Fail("appended entry does not read", static_cast<size_t>(count));
    }
    if (zip.FileName(count) != "added.bin" || bytes != added)
        Fail("appended entry", static_cast<size_t>(count));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::pair<std::string, sys::TBytes>> entries;
    std::vector<std::pair<int, std::pair<std::string, sys::TBytes>>> readable;
    int count = 0;
    sys::TBytesStream stream(sys::TBytes(data, data + size));
    bool appended = false;
    try {
        TZipFile zip;
        zip.MaxReadSize = 1 << 24;
        zip.Open(stream, zmRead);
        count = zip.FileCount();
        for (int i = 0; i < count; ++i) {
            const std::string name = zip.FileName(i);
            std::string utf8;
            TZipFile::GetUTF8PathFromExtraField(zip.FileInfo(i), utf8);
            try {
                sys::TBytes bytes;
                zip.Read(i, bytes);
                entries.emplace_back(name, bytes);
                readable.push_back({i, {name, std::move(bytes)}});
            } catch (const sys::Exception &) {
            }
        }
        zip.Close();
        stream.SetPosition(0);
        zip.Open(stream, zmReadWrite);
        zip.Add(sys::TBytes{1, 2, 3}, "added.bin");
        zip.Close();
        appended = true;
    } catch (const sys::Exception &) {
    }
    if (appended)
        ExpectAppendKeeps(stream, count, readable);
    RoundTrip(entries);
    return 0;
}
