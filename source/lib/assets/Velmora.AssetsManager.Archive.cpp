/*
 * Moves JSON descriptors and data entries between memory and a package archive, bounding what a
 * read may take. Data read goes into a memory stream that is either sized from the entry's checked
 * header or capped while it grows. Writes pass through WriteEntry, which hands them to a
 * TDeferredReplace aimed at the same opened archive, or else replaces the entry at once. A
 * deferred replacement leaves the old entry listed beside the new one until Finish deletes it, so
 * Finish must follow the last such write.
 */
#include "lib/assets/Velmora.AssetsManager.Archive.h"

#include "lib/assets/Velmora.AssetsManager.h"
#include "platform/sys/Format.h"

#include <algorithm>
#include <utility>

namespace velmora::assetarchive {

namespace {
// Refuses to grow past its limit, so a forged entry is never read whole into memory.
class TCappedMemoryStream : public sys::TMemoryStream {
public:
    // A negative limit turns the cap off. The message pointer is kept as given, so its text must
    // outlive the stream.
    TCappedMemoryStream(std::string name, int64_t limit, const char *tooLarge = assettexts::SDescriptorTooLarge)
        : FName(std::move(name)), FLimit(limit), FTooLarge(tooLarge) {}
    int64_t Write(const void *buffer, int64_t count) override {
        // Checked before the base class stores anything, so a refused write adds no bytes. With a
        // limit of 10 and position 8, two bytes pass and three throw.
        if (FLimit >= 0 && Position() + count > FLimit)
            throw EVelmoraAssetsException(sys::Format(FTooLarge, FName, FLimit));
        return sys::TMemoryStream::Write(buffer, count);
    }

private:
    std::string FName;
    int64_t FLimit;
    const char *FTooLarge;
};
} // namespace

// Starts with one empty part, so the result is never empty: "" gives one empty part, and "a//b"
// gives "a", "", "b".
std::vector<std::string> SplitPath(const std::string &path) {
    std::vector<std::string> parts(1);
    for (const char c : path)
        if (c == '/' || c == '\\')
            parts.emplace_back();
        else
            parts.back() += c;
    return parts;
}

// A count beyond the parts takes them all. The separator depends on the index, not on the text so
// far, so an empty first part is kept as a leading slash.
std::string JoinPath(const std::vector<std::string> &parts, size_t count) {
    std::string result;
    for (size_t i = 0; i < count && i < parts.size(); ++i) {
        if (i)
            result += '/';
        result += parts[i];
    }
    return result;
}

std::string LastPart(const std::string &path) {
    return SplitPath(path).back();
}

std::string NamePart(const std::string &path) {
    const size_t delimiter = path.find_last_of("/\\");
    return delimiter == std::string::npos ? path : path.substr(delimiter + 1);
}

// Null means the descriptor is absent; one that is present but is not a JSON object throws, so
// callers can tell the two apart.
std::unique_ptr<sys::TJSONObject> ReadDescriptor(TVelmoraArchiveReference &archive, const std::string &name) {
    if (!archive.FileExists(name))
        return nullptr;
    TCappedMemoryStream data(name, MaxDescriptorSize);
    TZipHeader header;
    archive.ReadToStream(name, &data, header);
    auto value = sys::ParseJSONValue(std::span<const uint8_t>(data.Memory(), static_cast<size_t>(data.Size())));
    if (!value || value->Kind() != sys::TJSONKind::Object)
        throw EVelmoraAssetsException(sys::Format(assettexts::SInvalidDescriptor, name));
    // The kind was checked above, which makes the downcast valid; ownership passes to the returned
    // pointer.
    return std::unique_ptr<sys::TJSONObject>(static_cast<sys::TJSONObject *>(value.release()));
}

void WriteDescriptor(TVelmoraArchiveReference &archive, const std::string &name, sys::TJSONObject &json,
                     TDeferredReplace *replace) {
    // Changes the caller's object, which keeps the added pair after the call.
    json.AddPair("path", name);
    sys::TJSONOutputOptions options;
    options.EscapeNonASCII = true;
    const std::string text = json.ToJSON(options);
    sys::TMemoryStream data;
    data.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    data.SetPosition(0);
    WriteEntry(archive, name, data, replace);
}

TPackageDataBudget::TPackageDataBudget(std::string package, int64_t limit)
    : FPackage(std::move(package)), FLimit(limit) {}

void TPackageDataBudget::Charge(const std::string &entry, uint64_t bytes) {
    if (FLimit < 0)
        return;
    // Compares with what is left instead of adding first, so a huge size cannot wrap the sum. With
    // a limit of 100 and 70 used, 30 passes and 31 throws, leaving FUsed as it was.
    if (bytes > static_cast<uint64_t>(FLimit) - std::min(FUsed, static_cast<uint64_t>(FLimit)))
        throw EVelmoraAssetsException(sys::Format(assettexts::SPackageDataTooLarge, FPackage, FLimit, entry));
    FUsed += bytes;
}

void ReadEntry(TVelmoraArchiveReference &archive, const std::string &name, sys::TMemoryStream &target,
               TPackageDataBudget *budget) {
    const int64_t limit = TVelmoraAssetsPackage::MaxDataEntrySize;
    const int64_t ratio = TVelmoraAssetsPackage::MaxInflationRatio;
    target.Clear();
    // What the archive declares is refused before anything is read; the capped stream holds the data to
    // the limit should the declaration lie.
    TZipHeader info;
    // With no header to check, the data is gathered under the cap first, and the target is filled
    // after the whole read succeeded.
    if (!archive.EntryInfo(name, info)) {
        TCappedMemoryStream data(name, limit, assettexts::SDataEntryTooLarge);
        TZipHeader header;
        archive.ReadToStream(name, &data, header);
        data.SetPosition(0);
        target.LoadFromStream(data);
        return;
    }
    const uint64_t inflated = info.ZIP64_UncompressedSize();
    // At least 1, so the ratio below never divides by zero.
    const uint64_t compressed = std::max<uint64_t>(info.ZIP64_CompressedSize(), 1);
    if (limit >= 0 && inflated > static_cast<uint64_t>(limit))
        throw EVelmoraAssetsException(sys::Format(assettexts::SDataEntryTooLarge, name, limit));
    // The division drops the remainder: at a ratio of 100, 1009 bytes from 10 pass and 1010 do
    // not, once the size is above the floor.
    if (ratio > 0 && inflated > static_cast<uint64_t>(TVelmoraAssetsPackage::InflationRatioFloor) &&
        inflated / compressed > static_cast<uint64_t>(ratio))
        throw EVelmoraAssetsException(sys::Format(assettexts::SDataEntryRatio, name, ratio));
    // Charged before the memory is reserved, so an exhausted budget stops the read without
    // allocating.
    if (budget)
        budget->Charge(name, inflated);
    // The archive copies exactly the declared bytes, so memory of that size (checked above) is filled in
    // place: one allocation, and no second copy of the entry.
    target.SetSize(static_cast<int64_t>(inflated));
    target.SetPosition(0);
    TZipHeader header;
    archive.ReadToStream(name, &target, header);
    target.SetPosition(0);
}

std::unique_ptr<sys::TMemoryStream> ReadEntry(TVelmoraArchiveReference &archive, const std::string &name,
                                              TPackageDataBudget *budget) {
    auto data = std::make_unique<sys::TMemoryStream>();
    ReadEntry(archive, name, *data, budget);
    return data;
}

void HoldingWrites(TVelmoraArchiveReference *archive, bool keepOpen, const std::function<void()> &work) {
    if (archive)
        archive->HoldWrites();
    {
        // The inner block ends the session before the held writes are measured below. If the work
        // throws, that check is skipped.
        TArchiveSession session(archive, keepOpen);
        work();
    }
    if (archive && archive->HeldWritesOutgrowFile())
        archive->EndHeldWrites();
}

void InstallPackageSaving() {
    // A handler already set stays, so calling this again changes nothing.
    if (!TVelmoraArchiveReference::SavePackageGroups)
        TVelmoraArchiveReference::SavePackageGroups = [](TVelmoraAssetsPackage *package,
                                                         TVelmoraArchiveReference &archive) {
            if (package)
                package->SaveGroupsToArchive(archive);
        };
}

void TDeferredReplace::Finish() {
    // The list is emptied before the deletion, so a second Finish does not delete newer entries of
    // the same names.
    std::vector<std::string> replaced = std::exchange(FReplaced, {});
    FArchive.DeleteFiles(replaced);
}

void TDeferredReplace::Write(const std::string &name, sys::TStream &data) {
    // Each name listed once per replacement: deleting a name given again takes its next entry, so k writes
    // of one name leave exactly the last, as k deletes and adds in turn would.
    const bool replacing = FArchive.FileExists(name);
    if (replacing)
        FReplaced.push_back(name);
    data.SetPosition(0);
    FArchive.AddFromStream(data, name);
    // The old entry is never read again: its room goes back now rather than at Finish.
    if (replacing)
        FArchive.ReleaseReplaced(name);
}

void WriteEntry(TVelmoraArchiveReference &archive, const std::string &name, sys::TStream &data,
                TDeferredReplace *replace) {
    // Targets are compared by address; another archive, or one not open, takes the immediate
    // replacement below.
    if (replace && &replace->Target() == &archive && archive.IsOpened()) {
        replace->Write(name, data);
        return;
    }
    data.SetPosition(0);
    archive.ReplaceFromStream(data, name);
}

} // namespace velmora::assetarchive
