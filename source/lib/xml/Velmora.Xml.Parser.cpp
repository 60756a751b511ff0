/*
 * Turns the bytes of a stream into UTF-16 code units held in one buffer, which a cursor walks
 * over. The reading methods first ask fillTo() for the characters they need; it calls fill() block
 * by block, and fill() settles the encoding on the first block, holds back a character cut at the
 * block's end and passes the rest to decode(). Positions count from the start of the decoded text,
 * so the buffer index is the position minus FBase. FNoDataInStream ends the filling, both at the
 * end of the data and after Close(). Bytes that fail the decoding checks raise an exception.
 */
#include "lib/xml/Velmora.Xml.Parser.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {

namespace {

constexpr const char *SParamIsNil = "Parameter %s cannot be nil";

bool IsUtf8(const sys::TEncoding *encoding) {
    return encoding->CodePage() == 65001;
}

bool IsUtf16(const sys::TEncoding *encoding) {
    return encoding->CodePage() == 1200 || encoding->CodePage() == 1201;
}

// Number of bytes at the end of a block that start a character the block does not finish.
size_t IncompleteTail(const sys::TEncoding *encoding, const uint8_t *data, size_t size) {
    if (IsUtf8(encoding)) {
        // Walks back to the last lead byte, at most four bytes away. A block ending in E2 82
        // passes 82, finds E2 at back = 2 needing 3 bytes, and returns 2; one ending in E2 82 AC
        // returns 0, as the character is whole.
        for (size_t back = 1; back <= std::min<size_t>(4, size); ++back) {
            const uint8_t b = data[size - back];
            if ((b & 0xC0) == 0x80)
                continue; // a continuation byte: the lead lies further back
            // A byte that cannot lead a sequence counts as length 1, so it goes on to the decoder
            // now instead of being carried over.
            const size_t need = b < 0x80             ? 1
                                : (b & 0xE0) == 0xC0 ? 2
                                : (b & 0xF0) == 0xE0 ? 3
                                : (b & 0xF8) == 0xF0 ? 4
                                                     : 1;
            return need > back ? back : 0;
        }
        // No lead byte within reach means that waiting for more bytes would not complete anything,
        // so nothing is held back.
        return 0;
    }
    if (IsUtf16(encoding)) {
        // An odd byte is half a unit and waits for its other half.
        size_t tail = size % 2;
        if (size - tail >= 2) {
            // Keep a surrogate pair together.
            const uint8_t *last = data + size - tail - 2;
            // Code page 1201 is big-endian, with the high byte first; 1200 has the low byte first.
            const unsigned unit =
                encoding->CodePage() == 1201 ? (last[0] << 8) | last[1] : (last[1] << 8) | last[0];
            // With 7 bytes whose last whole unit is D83D, the odd byte and the two bytes of that
            // high surrogate stay behind, so the tail is 3.
            if (unit >= 0xD800 && unit <= 0xDBFF)
                tail += 2;
        }
        return tail;
    }
    return 0;
}

} // namespace

TMz_StreamReader::TMz_StreamReader(sys::TStream *stream) {
    init(stream, &sys::TEncoding::UTF8(), true, DefaultBufferSize);
}

TMz_StreamReader::TMz_StreamReader(sys::TStream *stream, bool detectBOM) {
    init(stream, &sys::TEncoding::UTF8(), detectBOM, DefaultBufferSize);
}

TMz_StreamReader::TMz_StreamReader(sys::TStream *stream, const sys::TEncoding *encoding, bool detectBOM,
                                   int bufferSize) {
    init(stream, encoding, detectBOM, bufferSize);
}

TMz_StreamReader::TMz_StreamReader(const std::string &fileName, const sys::TEncoding *encoding,
                                   bool detectBOM, int bufferSize) {
    // Checked before the file is opened; init() would find the null only afterwards.
    if (!encoding)
        throw sys::EArgumentNilException(sys::Format(SParamIsNil, "Encoding"));
    // Held by the member from the start, so the stream is released even if init() throws and the
    // destructor does not run.
    FOwnedStream = std::make_unique<sys::TFileStream>(fileName, sys::fmOpenRead | sys::fmShareDenyWrite);
    init(FOwnedStream.get(), encoding, detectBOM, bufferSize);
    FOwnsStream = true;
}

TMz_StreamReader::TMz_StreamReader(const std::string &fileName, bool detectBOM)
    : TMz_StreamReader(fileName, &sys::TEncoding::UTF8(), detectBOM, DefaultBufferSize) {}

TMz_StreamReader::TMz_StreamReader(const std::string &fileName)
    : TMz_StreamReader(fileName, &sys::TEncoding::UTF8(), true, DefaultBufferSize) {}

TMz_StreamReader::~TMz_StreamReader() {
    Close();
}

void TMz_StreamReader::init(sys::TStream *stream, const sys::TEncoding *encoding, bool detectBOM,
                            int bufferSize) {
    if (!stream)
        throw sys::EArgumentNilException(sys::Format(SParamIsNil, "Stream"));
    if (!encoding)
        throw sys::EArgumentNilException(sys::Format(SParamIsNil, "Encoding"));
    FStream = stream;
    FEncoding = encoding;
    FDetectBOM = detectBOM;
    // With detection off the encoding is fixed, but its own preamble must still be dropped from
    // the first block, or it would be decoded as text.
    FSkipPreamble = !detectBOM;
    // A smaller or negative size is raised to 128, which keeps the read count positive and lets
    // the first block hold the longest mark that fill() looks for.
    FBufferSize = std::max(bufferSize, MinBufferSize);
}

void TMz_StreamReader::Close() {
    // The destructor calls this again after an explicit Close(), so a second call must do nothing.
    if (FClosed)
        return;
    FClosed = true;
    // An owned stream lives in FOwnedStream; OwnStream() makes the reader take a caller's stream too.
    if (FOwnsStream && !FOwnedStream)
        delete FStream;
    FOwnedStream.reset();
    FStream = nullptr;
    FBufferedData.clear();
    FBufferedData.shrink_to_fit();
    FBase = 0;
    // fill() returns at once without a stream, so fillTo() would loop forever if this flag stayed
    // false.
    FNoDataInStream = true;
}

void TMz_StreamReader::DiscardBufferedData() {
    FBufferedData.clear();
    FBase = 0;
    FInternalIndex = 0;
    // An open reader may fill again even after reaching the end, while a closed one must keep the
    // flag set for the reason given in Close().
    FNoDataInStream = FClosed;
}

bool TMz_StreamReader::EndOfStream() {
    // Looks at the text's size and not at the cursor; eod() is the test for a cursor that has
    // reached the end.
    if (!FNoDataInStream && size() == 0)
        fill();
    return FNoDataInStream && size() == 0;
}

int TMz_StreamReader::Peek() {
    if (FClosed || EndOfStream())
        return -1;
    // The character after the cursor has index cursor + 1, so the text must hold cursor + 2
    // characters.
    fillTo(FInternalIndex + 2);
    const int64_t next = FInternalIndex + 1;
    return next >= FBase && next < size() ? FBufferedData[next - FBase] : -1;
}

void TMz_StreamReader::invalidRevert() {
    throw sys::Exception(texts::SMzInvalidRevert);
}

void TMz_StreamReader::forward(int64_t count) {
    FInternalIndex += count;
    // Keeps the character at the new cursor and one more loaded, because Current() does not fill
    // by itself.
    if (FInternalIndex + 1 >= size())
        fillTo(FInternalIndex + 2);
}

int TMz_StreamReader::Read(char16_t *buffer, int index, int count) {
    if (FClosed || EndOfStream())
        return -1;
    // Zero also covers a cursor standing in text that keepFrom() has let go, which cannot be read
    // again.
    if (count <= 0 || FInternalIndex < FBase)
        return 0;
    fillTo(FInternalIndex + count);
    // The cursor may stand beyond the end, since Read() moves on even there; the difference would
    // then be negative.
    const int64_t available = std::max<int64_t>(0, size() - FInternalIndex);
    const int n = static_cast<int>(std::min<int64_t>(count, available));
    if (n > 0)
        std::memcpy(buffer + index, FBufferedData.data() + (FInternalIndex - FBase), n * sizeof(char16_t));
    FInternalIndex += n;
    return n;
}

int TMz_StreamReader::ReadBlock(std::u16string &buffer, int index, int count) {
    if (index < 0 || count < 0)
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
    // The buffer only grows and is not cut to what was read, so the returned count tells how much
    // of it is filled.
    if (buffer.size() < static_cast<size_t>(index) + count)
        buffer.resize(static_cast<size_t>(index) + count);
    return Read(buffer.data(), index, count);
}

std::u16string TMz_StreamReader::ReadLine() {
    std::u16string line;
    for (;;) {
        const int c = Read();
        // An exhausted reader also gives an empty line, so a caller needs eod() to tell it from a
        // blank one.
        if (c < 0 || c == '\n')
            break;
        if (c == '\r') {
            // Read() has already loaded one character beyond the CR, so an LF is seen even when it
            // starts the next block.
            if (Current() == '\n')
                ++FInternalIndex;
            break;
        }
        line.push_back(static_cast<char16_t>(c));
    }
    return line;
}

std::u16string TMz_StreamReader::ReadToEnd() {
    if (FClosed || EndOfStream())
        return {};
    while (!FNoDataInStream)
        fill();
    std::u16string rest;
    if (FInternalIndex >= FBase && FInternalIndex < size())
        rest = FBufferedData.substr(static_cast<size_t>(FInternalIndex - FBase));
    // A cursor already beyond the end stays where it is instead of being pulled back.
    FInternalIndex = std::max(FInternalIndex, size());
    return rest;
}

void TMz_StreamReader::fill() {
    if (FNoDataInStream || !FStream)
        return;
    // Read a whole block; a stream may hand out fewer bytes per call than asked for.
    FBlock.assign(FCarry.begin(), FCarry.end());
    // The bytes held back last time come first and the new ones are read in behind them, so
    // FBlock[0] lies at FByteOffset in the source.
    const size_t carried = FCarry.size();
    FCarry.clear();
    FBlock.resize(carried + FBufferSize);
    size_t got = 0;
    while (got < static_cast<size_t>(FBufferSize)) {
        const int64_t n =
            FStream->Read(FBlock.data() + carried + got, FBufferSize - static_cast<int64_t>(got));
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    // The loop stops short only when the stream gives nothing more. Data of exactly 8192 bytes
    // read in blocks of 4096 needs a third, empty fill to set this.
    FNoDataInStream = got < static_cast<size_t>(FBufferSize);
    FBlock.resize(carried + got);

    size_t start = 0;
    if (size() == 0 && !FWindowed) {
        // A text never has more UTF-16 units than its source has bytes: one allocation holds it all.
        const int64_t remaining = FStream->Size() - FStream->Position();
        if (remaining > 0)
            FBufferedData.reserve(static_cast<size_t>(remaining + static_cast<int64_t>(FBlock.size())));
    }
    if (FDetectBOM) {
        // UTF-32, with a mark or recognised by the "<" it starts with, is not read: its mark would pass
        // for UTF-16's, and either way the text would load as nothing.
        const auto startsWith = [&](std::initializer_list<uint8_t> bytes) {
            return FBlock.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), FBlock.begin());
        };
        if (startsWith({0xFF, 0xFE, 0, 0}) || startsWith({0, 0, 0xFE, 0xFF}) || startsWith({0, 0, 0, '<'}) ||
            startsWith({'<', 0, 0, 0}))
            throw sys::EEncodingError(texts::SMzUtf32);
        size_t markLength = 0;
        if (const sys::TEncoding *marked = sys::TEncoding::DetectFromBOM(FBlock, markLength)) {
            FEncoding = marked;
            start = markLength;
        } else if (startsWith({0, '<', 0, '?'})) {
            // UTF-16 without a mark, as a declaration in it begins.
            FEncoding = &sys::TEncoding::BigEndianUnicode();
        } else if (startsWith({'<', 0, '?', 0})) {
            FEncoding = &sys::TEncoding::Unicode();
        } else if (!FEncoding->IsSingleByte()) {
            // Without a mark or a recognised start, a single-byte encoding chosen by the caller
            // stays, and a different one gives way to UTF-8.
            FEncoding = &sys::TEncoding::UTF8();
        }
        // Marks count only at the start of the data, so later blocks skip this branch.
        FDetectBOM = false;
    } else if (FSkipPreamble) {
        const sys::TBytes preamble = FEncoding->GetPreamble();
        if (!preamble.empty() && FBlock.size() >= preamble.size() &&
            std::equal(preamble.begin(), preamble.end(), FBlock.begin()))
            start = preamble.size();
        FSkipPreamble = false;
    }

    size_t end = FBlock.size();
    // The last block holds nothing back: no more bytes will come, and a character cut there has to
    // reach decode() to be reported.
    if (!FNoDataInStream) {
        const size_t tail = IncompleteTail(FEncoding, FBlock.data() + start, end - start);
        FCarry.assign(FBlock.end() - static_cast<std::ptrdiff_t>(tail), FBlock.end());
        end -= tail;
    }
    decode(FBlock.data() + start, end - start);
    // Counts the bytes used up, not those read. If 2 of the first 4096 bytes are held back, the
    // offset becomes 4094, where the next FBlock starts. It moves after decode(), whose error
    // positions rely on the old value.
    FByteOffset += static_cast<int64_t>(end);
}

void TMz_StreamReader::decode(const uint8_t *data, size_t count) {
    if (count == 0)
        return;
    if (!IsUtf8(FEncoding)) {
        const size_t from = FBufferedData.size();
        FBufferedData += FEncoding->GetChars(data, count);
        checkDecoded(data, count, from);
        return;
    }
    // ASCII passes straight through, eight bytes at a time while no high bit is set; runs of other bytes
    // are decoded strictly in place. A valid multi-byte sequence holds no ASCII byte, so the runs never
    // cut one, and a failure names the byte where the sequence that does not decode starts.
    const size_t old = FBufferedData.size();
    // One unit per byte is always enough: sequences of one to three bytes give one unit and those
    // of four give two. The surplus is cut off at the end.
    FBufferedData.resize(old + count);
    char16_t *const first = FBufferedData.data() + old;
    char16_t *out = first;
    size_t i = 0;
    while (i < count) {
        size_t j = i;
#if defined(__SSE2__)
        // Sixteen ASCII bytes at a time are widened in registers and stored at once.
        const __m128i zero = _mm_setzero_si128();
        for (; j + 16 <= count; j += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + j));
            if (_mm_movemask_epi8(bytes) != 0)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(bytes, zero));
            out += 16;
        }
        // These bytes are already written, so the copy loop below must start after them.
        i = j;
#endif
        // This loop and the next only move j forward; the copying follows in one go.
        for (uint64_t word; j + 8 <= count; j += 8) {
            std::memcpy(&word, data + j, 8);
            if (word & 0x8080808080808080ull)
                break;
        }
        while (j < count && data[j] < 0x80)
            ++j;
        for (size_t k = i; k < j; ++k)
            *out++ = data[k];
        i = j;
        while (j < count && data[j] >= 0x80)
            ++j;
        // Only the end of the data leads here, since the ASCII scan otherwise stops at a high
        // byte.
        if (i == j)
            continue;
        const std::string_view run(reinterpret_cast<const char *>(data + i), j - i);
        for (size_t pos = 0; pos < run.size();) {
            char32_t cp;
            const size_t sequence = pos;
            if (!sys::DecodeUtf8(run, pos, cp)) {
                // Cuts the buffer to what was decoded before the bad sequence, so the unused rest
                // of the resize does not pass for text.
                FBufferedData.resize(old + static_cast<size_t>(out - first));
                throw sys::EEncodingError(
                    sys::Format(texts::SMzInvalidUtf8,
                                FByteOffset + (data + i - FBlock.data()) + static_cast<int64_t>(sequence)));
            }
            if (cp >= 0x10000) {
                // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits
                // 0x200 give DE00.
                cp -= 0x10000;
                *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
                *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            } else {
                *out++ = static_cast<char16_t>(cp);
            }
        }
        i = j;
    }
    FBufferedData.resize(old + static_cast<size_t>(out - first));
}

void TMz_StreamReader::checkDecoded(const uint8_t *data, size_t count, size_t from) const {
    const int64_t offset = FByteOffset + (data - FBlock.data());
    if (IsUtf16(FEncoding)) {
        // A block ends before a character only at the end of the data (see IncompleteTail).
        if (count % 2 != 0)
            throw sys::EEncodingError(
                sys::Format(texts::SMzOddUtf16, offset + static_cast<int64_t>(count) - 1));
        for (size_t i = from; i < FBufferedData.size(); ++i) {
            const char16_t unit = FBufferedData[i];
            if (unit < 0xD800 || unit > 0xDFFF)
                continue;
            // Both halves are looked for in this call's text alone, which suffices because
            // IncompleteTail() carries a high surrogate at a block's end into the next block.
            if (unit <= 0xDBFF && i + 1 < FBufferedData.size() && FBufferedData[i + 1] >= 0xDC00 &&
                FBufferedData[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            // Each unit came from two bytes, so the unit at from + 5 is reported at offset + 10.
            throw sys::EEncodingError(
                sys::Format(texts::SMzLoneSurrogate, offset + 2 * static_cast<int64_t>(i - from)));
        }
        return;
    }
    if (FEncoding->IsSingleByte()) {
        // A code page marks the bytes it leaves undefined with U+FFFD, one character for each byte.
        const size_t found = FBufferedData.find(u'\uFFFD', from);
        if (found != std::u16string::npos)
            throw sys::EEncodingError(
                sys::Format(texts::SMzUndefinedByte, static_cast<unsigned>(data[found - from]),
                            offset + static_cast<int64_t>(found - from), FEncoding->EncodingName()));
    }
}

} // namespace velmora
