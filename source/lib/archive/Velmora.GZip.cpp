#include "lib/archive/Velmora.GZip.h"

#include "platform/sys/Format.h"

#include <algorithm>

namespace velmora {

using namespace sys;

void TZipFileHelper::Delete(TZipFile &zipFile, const std::string &fileName) {
    zipFile.CheckWrite();
    const int index = zipFile.IndexOf(fileName);
    if (index < 0)
        return;
    auto &files = zipFile.FFiles;
    // Stream positions: the recorded offsets count from FBase and may lie in the ZIP64 field.
    const int64_t start = zipFile.EntryStart(files[static_cast<size_t>(index)]);
    int64_t finish = zipFile.FEndFileData;
    for (const auto &h : files) {
        const int64_t other = zipFile.EntryStart(h);
        if (other > start)
            finish = std::min(finish, other);
    }
    // Offsets come from the file: a span that does not lie inside the entry data would move the wrong
    // bytes, so the archive stays untouched.
    if (start < zipFile.FBase || start > finish || finish > zipFile.FEndFileData)
        throw EZipException(Format(texts::SZipInvalidSpan, fileName));
    const int64_t span = finish - start;

    files.erase(files.begin() + index);
    zipFile.InvalidateIndex();
    for (auto &h : files) {
        const uint64_t offset = h.ZIP64_LocalHeaderOffset();
        if (zipFile.FBase + static_cast<int64_t>(offset) > start)
            h.SetZIP64_LocalHeaderOffset(offset - static_cast<uint64_t>(span));
    }

    // The tail moves down in blocks, lowest first, so no byte is overwritten before it has moved.
    TStream &stream = *zipFile.FStream;
    const int64_t tail = zipFile.FEndFileData - finish;
    TBytes buffer(static_cast<size_t>(std::clamp<int64_t>(tail, 1, 0x100000)));
    for (int64_t done = 0; done < tail;) {
        const int64_t chunk = std::min<int64_t>(tail - done, static_cast<int64_t>(buffer.size()));
        stream.Seek(finish + done, soBeginning);
        stream.ReadBuffer(buffer.data(), chunk);
        stream.Seek(start + done, soBeginning);
        stream.WriteBuffer(buffer.data(), chunk);
        done += chunk;
    }
    stream.SetSize(start + tail);
    zipFile.FEndFileData = start + tail;
    stream.Seek(zipFile.FEndFileData, soBeginning);
}

} // namespace velmora
