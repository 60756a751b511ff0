// Removes entries from arbitrary archives held in a file of a scratch folder: each of the first entries in
// turn, from a fresh copy of the input, through Open by file name in read-write mode. Damaged input must
// end in EZipException or a platform error, never in a crash. The scratch folder must hold nothing but the
// archive afterwards. When the removal succeeds, the archive reopens with the same names in the same order
// less the one removed, and every other entry that read before reads the same bytes; when it is refused,
// every entry that read before still does, at its own index.
#include "lib/archive/System.Zip2.h"
#include "lib/archive/Velmora.GZip.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const char *what, int index) {
    std::fprintf(stderr, "ZIP entry removal damaged the archive: %s (entry %d)\n", what, index);
    std::abort();
}

const fs::path &Scratch() {
    static const fs::path path =
        fs::temp_directory_path() / ("velmora-fuzz-delete-" + std::to_string(::getpid()));
    return path;
}

std::string ArchiveName() {
    return (Scratch() / "archive.zip").string();
}

void WriteArchive(const uint8_t *data, size_t size) {
    std::error_code error;
    fs::remove_all(Scratch(), error);
    fs::create_directories(Scratch());
    FILE *file = std::fopen(ArchiveName().c_str(), "wb");
    if (!file || (size > 0 && std::fwrite(data, 1, size, file) != size))
        std::abort();
    std::fclose(file);
}

struct TEntry {
    std::string Name;
    std::optional<sys::TBytes> Bytes; // none when the entry does not read
};

// The entries of the archive file, or none when it does not open.
std::optional<std::vector<TEntry>> Entries() {
    TZipFile zip;
    zip.MaxReadSize = 1 << 24;
    try {
        zip.Open(ArchiveName(), zmRead);
    } catch (const sys::Exception &) {
        return std::nullopt;
    }
    std::vector<TEntry> entries;
    for (int i = 0; i < zip.FileCount(); ++i) {
        TEntry entry{zip.FileName(i), std::nullopt};
        try {
            sys::TBytes bytes;
            zip.Read(i, bytes);
            entry.Bytes = std::move(bytes);
        } catch (const sys::Exception &) {
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void CheckScratch() {
    for (const auto &item : fs::directory_iterator(Scratch()))
        if (item.path().filename() != "archive.zip")
            Fail("a file beside the archive", -1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    WriteArchive(data, size);
    const auto before = Entries();
    if (!before)
        return 0;
    const int count = std::min<int>(static_cast<int>(before->size()), 8);
    for (int victim = 0; victim < count; ++victim) {
        WriteArchive(data, size);
        const std::string name = (*before)[static_cast<size_t>(victim)].Name;
        int removed = -1;
        bool refused = false;
        try {
            TZipFile zip;
            zip.Open(ArchiveName(), zmReadWrite);
            removed = zip.IndexOf(name);
            try {
                TZipFileHelper::Delete(zip, name);
            } catch (const EZipException &) {
                refused = true; // an entry whose recorded position does not fit: nothing moved
            }
            zip.Close();
        } catch (const sys::Exception &) {
            // Opening for writing refuses what reading accepts (too many entries, say).
            continue;
        }
        CheckScratch();
        const auto after = Entries();
        if (!after)
            Fail("archive does not open after the removal", victim);
        std::vector<const TEntry *> expected;
        for (size_t i = 0; i < before->size(); ++i)
            if (refused || static_cast<int>(i) != removed)
                expected.push_back(&(*before)[i]);
        if (after->size() != expected.size())
            Fail("entry count", victim);
        for (size_t i = 0; i < expected.size(); ++i) {
            if ((*after)[i].Name != expected[i]->Name)
                Fail("name", static_cast<int>(i));
            if (expected[i]->Bytes && (*after)[i].Bytes != expected[i]->Bytes)
                Fail("contents", static_cast<int>(i));
        }
    }
    return 0;
}
