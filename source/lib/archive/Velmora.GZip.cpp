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
    const uint32_t start = files[static_cast<size_t>(index)].LocalHeaderOffset;
    int64_t finish = zipFile.FEndFileData;
    for (const auto &h : files)
        if (h.LocalHeaderOffset > start)
            finish = std::min<int64_t>(finish, h.LocalHeaderOffset);
    // Offsets come from the file: a span that does not lie inside the entry data would move the wrong
    // bytes, so the archive stays untouched.
    if (static_cast<int64_t>(start) > finish ||
        finish > zipFile.FEndFileData)
        throw EZipException(Format(texts::SZipInvalidSpan, fileName));
    const int64_t span = finish - start;

    files.erase(files.begin() + index);
    for (auto &h : files)
        if (h.LocalHeaderOffset > start)
            h.LocalHeaderOffset -= static_cast<uint32_t>(span);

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
