// Compression streams over zlib: deflate into another stream and inflate from one, in the zlib format
// (RFC 1950) or as raw deflate, with the zlib CRC-32 and one-shot helpers over byte arrays.
#pragma once

#include "platform/sys/Exceptions.h"
#include "platform/sys/Streams.h"

#include <functional>
#include <memory>

struct z_stream_s;

namespace sys {

VELMORA_DECLARE_EXCEPTION(EZLibError, Exception);
VELMORA_DECLARE_EXCEPTION(EZCompressionError, EZLibError);
VELMORA_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);

namespace texts {
inline constexpr const char *SZInvalidOperation = "Invalid stream operation";
inline constexpr const char *SZDataError = "Compressed data are damaged (%s)";
inline constexpr const char *SZUnexpectedEnd = "Compressed data end before the end of the stream";
inline constexpr const char *SZOutputLimit = "Decompressed data exceed the limit of %d bytes";
inline constexpr const char *SZError = "zlib error %d (%s)";
} // namespace texts

enum TZCompressionLevel { zcNone, zcFastest, zcDefault, zcMax };
inline constexpr TZCompressionLevel clNone = zcNone, clFastest = zcFastest, clDefault = zcDefault,
                                    clMax = zcMax;

// zlib's level for a compression level: 0, 1, Z_DEFAULT_COMPRESSION (-1), 9.
int ZLevel(TZCompressionLevel level);

// Window bits: 15 = zlib format with header and Adler-32, -15 = raw deflate, 31 = gzip.
inline constexpr int ZLibWindowBits = 15;
inline constexpr int RawDeflateWindowBits = -15;

using TZProgressEvent = std::function<void(TStream &sender)>;

// Compresses what is written into it to the target stream. Finish() ends the compressed data;
// destruction finishes too, but swallows a failure there, so callers that must know call Finish().
// Position counts the compressed bytes written to the target so far.
class TZCompressionStream : public TStream {
public:
    TZCompressionStream(TStream &target, TZCompressionLevel level = zcDefault,
                        int windowBits = ZLibWindowBits);
    TZCompressionStream(TStream &target, int zlibLevel, int windowBits);
    ~TZCompressionStream() override;

    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    // Only Seek(0, soCurrent) (the position) is possible.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return Position(); }

    void Finish();
    int64_t TotalIn() const;
    int64_t TotalOut() const;

    TZProgressEvent OnProgress;

private:
    void Deflate(int flush);

    TStream &FTarget;
    std::unique_ptr<z_stream_s> FZ;
    TBytes FBuffer;
    bool FFinished = false;
};

// Decompresses from the source's position at construction on. Seek(0, soBeginning) starts over; other
// seeks read forward (a backward seek starts over first). Output beyond MaxOutputSize raises, as does
// damaged or truncated data. Once the compressed data end, the source is left just behind them.
class TZDecompressionStream : public TStream {
public:
    TZDecompressionStream(TStream &source, int windowBits = ZLibWindowBits);
    // Takes the source over when ownsSource is true.
    TZDecompressionStream(TStream *source, int windowBits, bool ownsSource);
    ~TZDecompressionStream() override;

    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    // The uncompressed size when told; otherwise found by decompressing to the end.
    int64_t Size() override;

    // Declares the uncompressed size (from an archive header): Size reports it, and it becomes the cap.
    void SetUncompressedSize(int64_t size);
    void SetMaxOutputSize(int64_t limit) { FMaxOutput = limit; }
    // Starts over on another source (not owned), keeping the inflate state's memory and the input buffer:
    // a reader of many small streams sets up once. The declared size, the cap and OnProgress go back to
    // their defaults.
    void Restart(TStream &source);
    int64_t MaxOutputSize() const { return FMaxOutput; }

    static constexpr int64_t DefaultMaxOutputSize = int64_t(1) << 30;

    TZProgressEvent OnProgress;

private:
    void Reset();

    TStream *FSource;
    std::unique_ptr<TStream> FOwnedSource;
    std::unique_ptr<z_stream_s> FZ;
    TBytes FBuffer;
    int64_t FSourceStart = 0;
    int64_t FPosition = 0;
    int64_t FKnownSize = -1;
    int64_t FMaxOutput = DefaultMaxOutputSize;
    bool FEnded = false;
};

// The zlib CRC-32, continuing from crc (0 to start).
uint32_t Crc32(uint32_t crc, const void *data, size_t size);

// The Adler-32 of the zlib format (RFC 1950), continuing from adler (1 to start): the same value as zlib's,
// computed with the processor's vector instructions where it has them, several times faster than zlib's
// own over the hundred megabytes of a large model's body.
uint32_t Adler32(uint32_t adler, const void *data, size_t size);

// One-shot forms, in the zlib format unless other window bits are given.
TBytes ZCompress(const void *data, size_t size, TZCompressionLevel level = zcDefault,
                 int windowBits = ZLibWindowBits);
TBytes ZCompress(const TBytes &data, TZCompressionLevel level = zcDefault, int windowBits = ZLibWindowBits);
TBytes ZDecompress(const void *data, size_t size,
                   int64_t maxOutputSize = TZDecompressionStream::DefaultMaxOutputSize,
                   int windowBits = ZLibWindowBits);
TBytes ZDecompress(const TBytes &data, int64_t maxOutputSize = TZDecompressionStream::DefaultMaxOutputSize,
                   int windowBits = ZLibWindowBits);

} // namespace sys
