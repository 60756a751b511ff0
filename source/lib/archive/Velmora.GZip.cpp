#include "lib/archive/Velmora.GZip.h"

#include "platform/sys/Strings.h"
#include "platform/sys/Format.h"

#include <algorithm>

namespace velmora {

using namespace sys;

void TZipFileHelper::ReleaseEntry(TZipFile &zipFile, int index) {
    zipFile.CheckWrite();
    zipFile.CheckIndex(index);
    auto *copy = dynamic_cast<TZipWorkingCopy *>(zipFile.FStream);
    if (!copy)
        return;
    const int64_t start = zipFile.EntryStart(zipFile.FFiles[static_cast<size_t>(index)]);
    const int64_t end = zipFile.EntryLimit(index);
    if (start >= zipFile.FBase && start < end)
        copy->Release(start, end - start);
}

void TZipFileHelper::Delete(TZipFile &zipFile, const std::string &fileName) {
    Delete(zipFile, std::vector<std::string>{fileName});
}

void TZipFileHelper::Delete(TZipFile &zipFile, const std::vector<std::string> &fileNames) {
    zipFile.CheckWrite();
    const std::vector<bool> doomed = Choose(zipFile, fileNames);
    if (std::find(doomed.begin(), doomed.end(), true) == doomed.end())
        return;
    // Removing every entry behind bytes that hold records of an archive (another archive in front of this
    // one) would leave an archive its reader refuses: decided before anything moves. Held writes (Forget)
    // are not asked here: the bytes of entries they forgot still stand in front, and the directory written
    // at their end makes the same check.
    auto &files = zipFile.FFiles;
    if (std::find(doomed.begin(), doomed.end(), false) == doomed.end()) {
        int64_t first = zipFile.FEndFileData;
        for (const TZipHeader &h : files)
            first = std::min(first, zipFile.EntryStart(h));
        if (zipFile.RecordsInFront(first))
            throw EZipException(texts::SZipEmptyBehindRecords);
    }
    Remove(zipFile, doomed);
}

void TZipFileHelper::Forget(TZipFile &zipFile, const std::vector<std::string> &fileNames,
                            std::vector<TForgotten> &forgotten) {
    zipFile.CheckWrite();
    const std::vector<bool> doomed = Choose(zipFile, fileNames);
    auto &files = zipFile.FFiles;
    std::vector<TZipHeader> kept;
    kept.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        if (doomed[i])
            // Its place in the list as it stands once the ones before it are gone, so that restoring them in
            // reverse order puts each back where it was.
            forgotten.push_back({static_cast<int>(kept.size()), std::move(files[i])});
        else
            kept.push_back(std::move(files[i]));
    files = std::move(kept);
    zipFile.InvalidateIndex();
}

void TZipFileHelper::Supersede(TZipFile &zipFile, int index, std::vector<TForgotten> &forgotten) {
    zipFile.CheckWrite();
    auto &files = zipFile.FFiles;
    zipFile.CheckIndex(index);
    if (static_cast<size_t>(index) + 1 >= files.size())
        throw EZipException(texts::SZipInvalidArgument);
    forgotten.push_back({index, std::move(files[static_cast<size_t>(index)]), true});
    files[static_cast<size_t>(index)] = std::move(files.back());
    files.pop_back();
    // The name index keeps the place, which now holds the newer entry; the old entry's start stays among the
    // sorted starts, where it only bounds the entry before it more tightly.
}

void TZipFileHelper::Restore(TZipFile &zipFile, std::vector<TForgotten> &forgotten, size_t from) {
    auto &files = zipFile.FFiles;
    while (forgotten.size() > from) {
        TForgotten &last = forgotten.back();
        const size_t at = std::min(static_cast<size_t>(last.Index), files.size());
        if (last.Superseded && at < files.size()) {
            files.push_back(std::move(files[at]));
            files[at] = std::move(last.Header);
        } else {
            files.insert(files.begin() + static_cast<ptrdiff_t>(at), std::move(last.Header));
        }
        forgotten.pop_back();
    }
    zipFile.InvalidateIndex();
}

void TZipFileHelper::Compact(TZipFile &zipFile, std::vector<TForgotten> &forgotten) {
    if (forgotten.empty())
        return;
    zipFile.CheckWrite();
    // Listed again behind the others for this one pass, marked to go: their bytes reach from their start
    // to the next entry's start as they did when they were forgotten, since later entries only come after.
    auto &files = zipFile.FFiles;
    std::vector<bool> doomed(files.size(), false);
    for (TForgotten &entry : forgotten) {
        files.push_back(std::move(entry.Header));
        doomed.push_back(true);
    }
    forgotten.clear();
    zipFile.InvalidateIndex();
    Remove(zipFile, doomed);
}

std::vector<bool> TZipFileHelper::Choose(TZipFile &zipFile, const std::vector<std::string> &fileNames) {
    auto &files = zipFile.FFiles;
    std::vector<bool> doomed(files.size(), false);
    for (const std::string &name : fileNames) {
        int index = zipFile.IndexOf(name);
        if (index < 0)
            continue;
        // A name given again takes the next entry of that name, as deleting one after the other would.
        if (doomed[static_cast<size_t>(index)]) {
            const std::string wanted = LowerCase(name);
            index = -1;
            for (size_t i = 0; i < files.size() && index < 0; ++i)
                if (!doomed[i] && LowerCase(zipFile.EntryName(files[i])) == wanted)
                    index = static_cast<int>(i);
            if (index < 0)
                continue;
        }
        // Stream positions: the recorded offsets count from FBase and may lie in the ZIP64 field. Offsets
        // come from the file: an entry that does not start inside the entry data would move the wrong bytes,
        // so the archive stays untouched.
        const int64_t start = zipFile.EntryStart(files[static_cast<size_t>(index)]);
        if (start < zipFile.FBase || start > zipFile.FEndFileData)
            throw EZipException(Format(texts::SZipInvalidSpan, name));
        doomed[static_cast<size_t>(index)] = true;
    }
    return doomed;
}

void TZipFileHelper::Remove(TZipFile &zipFile, const std::vector<bool> &doomed) {
    auto &files = zipFile.FFiles;
    // An entry's bytes reach from its start to the next start of any entry (or the end of the entry data);
    // entries sharing a start share those bytes, which go when one of them goes.
    struct TBlock {
        int64_t Start;
        bool Removed;
    };
    std::vector<TBlock> blocks;
    blocks.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        blocks.push_back({zipFile.EntryStart(files[i]), doomed[i]});
    std::sort(blocks.begin(), blocks.end(), [](const TBlock &a, const TBlock &b) { return a.Start < b.Start; });
    // Merged by start, each block's end being the next block's start.
    std::vector<TBlock> merged;
    for (const TBlock &b : blocks) {
        if (!merged.empty() && merged.back().Start == b.Start)
            merged.back().Removed = merged.back().Removed || b.Removed;
        else
            merged.push_back(b);
    }
    const int64_t end = zipFile.FEndFileData;
    auto blockEnd = [&](size_t k) {
        return k + 1 < merged.size() ? std::min(end, merged[k + 1].Start) : end;
    };
    // Before each block: how many bytes below it go. A position moves down by the bytes removed below it;
    // a block's own start counts only the blocks before it.
    std::vector<int64_t> removedBelow(merged.size() + 1, 0);
    for (size_t k = 0; k < merged.size(); ++k) {
        const int64_t span = merged[k].Removed ? std::max<int64_t>(0, blockEnd(k) - merged[k].Start) : 0;
        removedBelow[k + 1] = removedBelow[k] + span;
    }
    auto shift = [&](int64_t position) {
        // The first block at or above the position: the blocks below it are those before.
        const auto at = std::lower_bound(merged.begin(), merged.end(), position,
                                         [](const TBlock &b, int64_t p) { return b.Start < p; });
        return removedBelow[static_cast<size_t>(at - merged.begin())];
    };

    // The kept bytes move down in runs, lowest first, so no byte is overwritten before it has moved. A
    // failure on the way spoils an archive written by name (see TZipFile::Open).
    const TZipFile::TWriteGuard guard(zipFile);
    TStream &stream = *zipFile.FStream;
    // In a working copy the room of the bytes moved goes back as they move, so the move needs no more
    // room than the archive has.
    auto *copy = dynamic_cast<TZipWorkingCopy *>(&stream);
    TBytes buffer;
    auto move = [&](int64_t from, int64_t to, int64_t length) {
        if (from == to || length <= 0)
            return;
        if (buffer.empty())
            buffer.resize(static_cast<size_t>(std::clamp<int64_t>(end - from, 1, copy ? 0x40000 : 0x100000)));
        for (int64_t done = 0; done < length;) {
            const int64_t chunk = std::min<int64_t>(length - done, static_cast<int64_t>(buffer.size()));
            stream.Seek(from + done, soBeginning);
            stream.ReadBuffer(buffer.data(), chunk);
            stream.Seek(to + done, soBeginning);
            stream.WriteBuffer(buffer.data(), chunk);
            if (copy) {
                const int64_t free = std::max(from + done, to + done + chunk);
                copy->Release(free, from + done + chunk - free);
            }
            done += chunk;
        }
    };
    // Data below the first block (entries outside the entry data that no one removes) stays where it is.
    for (size_t k = 0; k < merged.size();) {
        if (merged[k].Removed || merged[k].Start >= end) {
            ++k;
            continue;
        }
        size_t last = k;
        while (last + 1 < merged.size() && !merged[last + 1].Removed && merged[last + 1].Start < end)
            ++last;
        const int64_t from = merged[k].Start;
        move(from, from - removedBelow[k], blockEnd(last) - from);
        k = last + 1;
    }
    // Bytes between the last block and the end of the entry data (none in an archive written by the rules)
    // belong to the last block, so they moved or went with it.
    const int64_t removed = removedBelow[merged.size()];

    std::vector<TZipHeader> kept;
    kept.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        if (doomed[i])
            continue;
        TZipHeader &h = files[i];
        const int64_t start = zipFile.EntryStart(h);
        const int64_t down = shift(start);
        if (down > 0)
            h.SetZIP64_LocalHeaderOffset(h.ZIP64_LocalHeaderOffset() - static_cast<uint64_t>(down));
        kept.push_back(std::move(h));
    }
    files = std::move(kept);
    zipFile.InvalidateIndex();
    stream.SetSize(end - removed);
    zipFile.FEndFileData = end - removed;
    stream.Seek(zipFile.FEndFileData, soBeginning);
}

} // namespace velmora
