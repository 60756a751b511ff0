// The character source of the XML parser: decodes a byte stream block by block into UTF-16 code units
// (the encoding chosen by a byte-order mark, or UTF-16 recognised by the "<?" it starts with) and keeps all
// of it, so the cursor can move back freely.
#pragma once

#include "platform/sys/Encoding.h"
#include "platform/sys/Streams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

namespace texts {
inline constexpr const char *SMzInvalidRevert = "invalid internal index revert";
// Strict UTF-8: bad bytes stop the reader instead of vanishing from the text.
inline constexpr const char *SMzInvalidUtf8 = "invalid UTF-8 byte sequence at byte %d";
// Text the reader cannot decode is refused, never read with replacement characters or cut short.
inline constexpr const char *SMzUtf32 = "UTF-32 text is not supported";
inline constexpr const char *SMzLoneSurrogate = "invalid UTF-16: a surrogate without its pair at byte %d";
inline constexpr const char *SMzOddUtf16 = "invalid UTF-16: an odd number of bytes, the last at byte %d";
inline constexpr const char *SMzUndefinedByte = "byte 0x%.2x at byte %d is not defined in %s";
} // namespace texts

class TMz_StreamReader {
public:
    static constexpr int DefaultBufferSize = 4096;
    static constexpr int MinBufferSize = 128;

    // Over a stream the caller keeps; UTF-8 unless a byte-order mark says otherwise.
    explicit TMz_StreamReader(sys::TStream *stream);
    TMz_StreamReader(sys::TStream *stream, bool detectBOM);
    TMz_StreamReader(sys::TStream *stream, const sys::TEncoding *encoding, bool detectBOM, int bufferSize);
    // Over a file the reader opens and owns.
    TMz_StreamReader(const std::string &fileName, const sys::TEncoding *encoding, bool detectBOM,
                     int bufferSize);
    TMz_StreamReader(const std::string &fileName, bool detectBOM);
    explicit TMz_StreamReader(const std::string &fileName);
    ~TMz_StreamReader();
    TMz_StreamReader(const TMz_StreamReader &) = delete;
    TMz_StreamReader &operator=(const TMz_StreamReader &) = delete;

    // Releases the text and, when owned, the stream; reads give -1 afterwards.
    void Close();
    void OwnStream() noexcept { FOwnsStream = true; }
    void DiscardBufferedData();

    int64_t position() const noexcept { return FInternalIndex; }
    void setPosition(int64_t position) noexcept { FInternalIndex = position; }
    // The cursor is at or beyond the end of the data.
    bool eod() {
        if (FInternalIndex < size())
            return false;
        fillTo(FInternalIndex + 1);
        return FInternalIndex >= size();
    }
    // True only when the stream yields no text at all.
    bool EndOfStream();
    const sys::TEncoding *CurrentEncoding() const noexcept { return FEncoding; }
    sys::TStream *BaseStream() const noexcept { return FStream; }

    // The character at the cursor, then moves on; -1 at the end (the cursor still moves on).
    int Read() {
        if (FInternalIndex + 1 >= size() && !FNoDataInStream)
            fillTo(FInternalIndex + 2);
        const int c =
            FInternalIndex >= FBase && FInternalIndex < size() ? FBufferedData[FInternalIndex - FBase] : -1;
        ++FInternalIndex;
        return c;
    }
    // The character at the cursor without moving or filling; -1 at or past the end.
    int Current() const noexcept {
        return FInternalIndex >= FBase && FInternalIndex < size() ? FBufferedData[FInternalIndex - FBase]
                                                                  : -1;
    }
    // The character after the one Read would return.
    int Peek();
    void Rewind() noexcept {}
    // Moves the cursor back; below 0 raises "invalid internal index revert".
    void revert(int64_t count) {
        if (FInternalIndex - count < 0)
            invalidRevert();
        FInternalIndex -= count;
    }
    void forward(int64_t count);

    // Copies up to count characters from the cursor to buffer[index...]; -1 when there is no text.
    int Read(char16_t *buffer, int index, int count);
    int ReadBlock(std::u16string &buffer, int count) { return ReadBlock(buffer, 0, count); }
    int ReadBlock(std::u16string &buffer, int index, int count);
    // Up to the next LF, CR or CR LF, which is skipped.
    std::u16string ReadLine();
    std::u16string ReadToEnd();

private:
    friend class TMz_XmlDocument;

    // Kept out of line: the parser steps back one character at nearly every tag.
    [[noreturn]] static void invalidRevert();
    void init(sys::TStream *stream, const sys::TEncoding *encoding, bool detectBOM, int bufferSize);
    int64_t size() const noexcept { return FBase + static_cast<int64_t>(FBufferedData.size()); }
    // The character at a position of the decoded text that is still kept.
    char16_t at(int64_t position) const noexcept {
        return FBufferedData[static_cast<size_t>(position - FBase)];
    }
    std::u16string_view span(int64_t position, int64_t count) const noexcept {
        return std::u16string_view(FBufferedData)
            .substr(static_cast<size_t>(position - FBase), static_cast<size_t>(count));
    }
    // Lets go of the text before the position once enough of it has gathered; for a reader that nobody
    // moves back over it, so a large document is read through a small window that stays in the cache.
    void keepFrom(int64_t position) {
        if (position - FBase >= WindowSlack) {
            FBufferedData.erase(0, static_cast<size_t>(position - FBase));
            FBase = position;
        }
    }
    // Decodes blocks until the text holds `count` characters or the stream is exhausted.
    void fillTo(int64_t count) {
        while (size() < count && !FNoDataInStream)
            fill();
    }
    void fill();
    void decode(const uint8_t *data, size_t count);
    // Refuses what the encoding decoded from `count` bytes into the text from `from` on when it stands for
    // bytes the encoding leaves undefined: a lone UTF-16 surrogate, an odd byte, a code page's gap.
    void checkDecoded(const uint8_t *data, size_t count, size_t from) const;

    static constexpr int64_t WindowSlack = 64 * 1024;

    int64_t FInternalIndex = 0;
    std::u16string FBufferedData;
    // The position of FBufferedData[0]: text before it has been let go (see keepFrom).
    int64_t FBase = 0;
    // Only a window of the text is kept, so the whole of it is not reserved up front.
    bool FWindowed = false;
    int FBufferSize = DefaultBufferSize;
    bool FDetectBOM = true;
    const sys::TEncoding *FEncoding = nullptr;
    bool FNoDataInStream = false;
    bool FOwnsStream = false;
    bool FSkipPreamble = false;
    sys::TStream *FStream = nullptr;
    std::unique_ptr<sys::TStream> FOwnedStream;
    bool FClosed = false;
    // Bytes of a character cut at the end of the last block, decoded with the next one.
    sys::TBytes FCarry;
    sys::TBytes FBlock;
    // Bytes consumed from the stream before the current block, for error positions.
    int64_t FByteOffset = 0;
};

} // namespace velmora
