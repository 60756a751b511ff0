#include "platform/sys/ZLib.h"

#include "platform/sys/Format.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sys {

namespace {

constexpr size_t BufferSize = 0x10000;
// zlib counts in 32-bit units; larger requests are fed in pieces of this size.
constexpr int64_t MaxChunk = int64_t(1) << 30;

std::string ZMessage(const z_stream &z, int code) {
    if (z.msg)
        return z.msg;
    const char *text = zError(code);
    return text ? text : "unknown";
}

// zlib's working memory (about 300 KiB per compressor) is kept per thread for the next stream. Freeing it
// after every stream lets the C heap give the pages back and fault them in again for the next one, which
// costs more than the compression of a small archive entry.
class TZMemoryCache {
public:
    ~TZMemoryCache() {
        for (auto &block : FBlocks)
            std::free(block.second);
    }
    void *Take(size_t size) {
        for (size_t i = 0; i < FBlocks.size(); ++i)
            if (FBlocks[i].first == size) {
                void *block = FBlocks[i].second;
                FBlocks.erase(FBlocks.begin() + static_cast<ptrdiff_t>(i));
                return block;
            }
        return std::malloc(size);
    }
    void Give(void *block, size_t size) {
        if (FBlocks.size() >= MaxBlocks) {
            std::free(FBlocks.front().second);
            FBlocks.erase(FBlocks.begin());
        }
        FBlocks.emplace_back(size, block);
    }

private:
    static constexpr size_t MaxBlocks = 12;
    std::vector<std::pair<size_t, void *>> FBlocks;
};

// Per thread on purpose: a cache of blocks that needs no lock, and no call's state lives in it.
thread_local TZMemoryCache ZMemory;

// Each block carries its size in front, so it can go back to the cache under that size.
voidpf ZAlloc(voidpf, uInt items, uInt size) {
    const size_t bytes = size_t(items) * size + alignof(std::max_align_t);
    auto *block = static_cast<uint8_t *>(ZMemory.Take(bytes));
    if (!block)
        return Z_NULL;
    *reinterpret_cast<size_t *>(block) = bytes;
    return block + alignof(std::max_align_t);
}

void ZFree(voidpf, voidpf address) {
    if (!address)
        return;
    auto *block = static_cast<uint8_t *>(address) - alignof(std::max_align_t);
    ZMemory.Give(block, *reinterpret_cast<size_t *>(block));
}

std::unique_ptr<z_stream> NewZStream() {
    auto z = std::make_unique<z_stream>();
    z->zalloc = ZAlloc;
    z->zfree = ZFree;
    return z;
}

} // namespace

int ZLevel(TZCompressionLevel level) {
    switch (level) {
    case zcNone:
        return Z_NO_COMPRESSION;
    case zcFastest:
        return Z_BEST_SPEED;
    case zcMax:
        return Z_BEST_COMPRESSION;
    default:
        return Z_DEFAULT_COMPRESSION;
    }
}

// --- TZCompressionStream ---

TZCompressionStream::TZCompressionStream(TStream &target, TZCompressionLevel level, int windowBits)
    : TZCompressionStream(target, ZLevel(level), windowBits) {}

TZCompressionStream::TZCompressionStream(TStream &target, int zlibLevel, int windowBits)
    : FTarget(target), FZ(NewZStream()), FBuffer(BufferSize) {
    const int code = deflateInit2(FZ.get(), zlibLevel, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    if (code != Z_OK) {
        FZ.reset();
        throw EZCompressionError(Format(texts::SZError, code, zError(code)));
    }
}

TZCompressionStream::~TZCompressionStream() {
    if (!FZ)
        return;
    if (!FFinished) {
        try {
            Finish();
        } catch (...) {
            // A destructor cannot report; callers that must know the outcome call Finish() first.
        }
    }
    deflateEnd(FZ.get());
}

int64_t TZCompressionStream::Read(void *, int64_t) {
    throw EZCompressionError(texts::SZInvalidOperation);
}

void TZCompressionStream::Deflate(int flush) {
    for (;;) {
        FZ->next_out = FBuffer.data();
        FZ->avail_out = static_cast<uInt>(FBuffer.size());
        const int code = deflate(FZ.get(), flush);
        if (code == Z_STREAM_ERROR)
            throw EZCompressionError(Format(texts::SZError, code, ZMessage(*FZ, code)));
        const size_t produced = FBuffer.size() - FZ->avail_out;
        if (produced > 0) {
            FTarget.WriteBuffer(FBuffer.data(), static_cast<int64_t>(produced));
            if (OnProgress)
                OnProgress(*this);
        }
        if (flush == Z_FINISH ? code == Z_STREAM_END : (FZ->avail_in == 0 && FZ->avail_out != 0))
            return;
    }
}

int64_t TZCompressionStream::Write(const void *buffer, int64_t count) {
    if (FFinished)
        throw EZCompressionError(texts::SZInvalidOperation);
    if (count <= 0)
        return 0;
    const auto *p = static_cast<const Bytef *>(buffer);
    for (int64_t done = 0; done < count;) {
        const int64_t chunk = std::min(count - done, MaxChunk);
        FZ->next_in = const_cast<Bytef *>(p + done);
        FZ->avail_in = static_cast<uInt>(chunk);
        Deflate(Z_NO_FLUSH);
        done += chunk;
    }
    return count;
}

int64_t TZCompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (offset == 0 && origin == soCurrent)
        return TotalOut();
    throw EZCompressionError(texts::SZInvalidOperation);
}

void TZCompressionStream::Finish() {
    if (FFinished)
        return;
    FZ->next_in = nullptr;
    FZ->avail_in = 0;
    FFinished = true;
    Deflate(Z_FINISH);
}

int64_t TZCompressionStream::TotalIn() const {
    return static_cast<int64_t>(FZ->total_in);
}
int64_t TZCompressionStream::TotalOut() const {
    return static_cast<int64_t>(FZ->total_out);
}

// --- TZDecompressionStream ---

TZDecompressionStream::TZDecompressionStream(TStream &source, int windowBits)
    : TZDecompressionStream(&source, windowBits, false) {}

TZDecompressionStream::TZDecompressionStream(TStream *source, int windowBits, bool ownsSource)
    : FSource(source), FBuffer(BufferSize) {
    if (ownsSource)
        FOwnedSource.reset(source);
    if (!source)
        throw EArgumentNilException("Parameter Stream cannot be nil");
    FSourceStart = source->Position();
    FZ = NewZStream();
    const int code = inflateInit2(FZ.get(), windowBits);
    if (code != Z_OK) {
        FZ.reset();
        throw EZDecompressionError(Format(texts::SZError, code, zError(code)));
    }
}

TZDecompressionStream::~TZDecompressionStream() {
    if (FZ)
        inflateEnd(FZ.get());
}

int64_t TZDecompressionStream::Write(const void *, int64_t) {
    throw EZDecompressionError(texts::SZInvalidOperation);
}

void TZDecompressionStream::Reset() {
    inflateReset(FZ.get());
    FZ->next_in = nullptr;
    FZ->avail_in = 0;
    FSource->Seek(FSourceStart, soBeginning);
    FPosition = 0;
    FEnded = false;
}

void TZDecompressionStream::Restart(TStream &source) {
    FSource = &source;
    FOwnedSource.reset();
    FSourceStart = source.Position();
    FKnownSize = -1;
    FMaxOutput = DefaultMaxOutputSize;
    OnProgress = nullptr;
    inflateReset(FZ.get());
    FZ->next_in = nullptr;
    FZ->avail_in = 0;
    FPosition = 0;
    FEnded = false;
}

int64_t TZDecompressionStream::Read(void *buffer, int64_t count) {
    if (count <= 0 || FEnded)
        return 0;
    // Ask for one byte more than the cap allows, so output beyond the cap is seen, not silently cut.
    // The largest cap (no limit) must not overflow when the extra byte is added.
    const int64_t allowed = std::max<int64_t>(0, FMaxOutput - FPosition);
    int64_t request = std::min(count, MaxChunk);
    if (allowed < request)
        request = allowed + 1;
    FZ->next_out = static_cast<Bytef *>(buffer);
    FZ->avail_out = static_cast<uInt>(request);
    while (FZ->avail_out > 0) {
        if (FZ->avail_in == 0) {
            const int64_t n = FSource->Read(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
            if (n <= 0)
                throw EZDecompressionError(texts::SZUnexpectedEnd);
            FZ->next_in = FBuffer.data();
            FZ->avail_in = static_cast<uInt>(n);
            if (OnProgress)
                OnProgress(*this);
        }
        const int code = inflate(FZ.get(), Z_NO_FLUSH);
        if (code == Z_STREAM_END) {
            FEnded = true;
            // Leave the source just behind the compressed data (an archive's next record follows).
            if (FZ->avail_in > 0)
                FSource->Seek(-static_cast<int64_t>(FZ->avail_in), soCurrent);
            FZ->avail_in = 0;
            break;
        }
        if (code == Z_NEED_DICT || code == Z_DATA_ERROR || code == Z_STREAM_ERROR || code == Z_MEM_ERROR)
            throw EZDecompressionError(Format(texts::SZDataError, ZMessage(*FZ, code)));
    }
    const int64_t produced = request - FZ->avail_out;
    FPosition += produced;
    if (produced > allowed)
        throw EZDecompressionError(Format(texts::SZOutputLimit, FMaxOutput));
    return produced;
}

int64_t TZDecompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (offset == 0 && origin == soCurrent)
        return FPosition;
    int64_t target = offset;
    if (origin == soCurrent)
        target += FPosition;
    else if (origin == soEnd)
        target += Size();
    if (target < 0)
        throw EStreamError(texts::SSeekError);
    if (target < FPosition || (target == 0 && origin == soBeginning))
        Reset();
    uint8_t scratch[8192];
    while (FPosition < target) {
        if (Read(scratch, std::min<int64_t>(target - FPosition, sizeof scratch)) == 0)
            break;
    }
    return FPosition;
}

int64_t TZDecompressionStream::Size() {
    if (FKnownSize < 0) {
        const int64_t position = FPosition;
        uint8_t scratch[8192];
        while (Read(scratch, sizeof scratch) > 0) {
        }
        FKnownSize = FPosition;
        Seek(position, soBeginning);
    }
    return FKnownSize;
}

void TZDecompressionStream::SetUncompressedSize(int64_t size) {
    FKnownSize = size;
    FMaxOutput = size;
}

// --- helpers ---

namespace {

constexpr uint32_t AdlerBase = 65521;

uint32_t Adler32Zlib(uint32_t adler, const uint8_t *p, size_t size) {
    return static_cast<uint32_t>(adler32_z(adler, p, size));
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) uint64_t LaneSum(__m256i v) {
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), v);
    uint64_t total = 0;
    for (const uint32_t lane : lanes)
        total += lane;
    return total;
}

// 32 bytes a step. Over the bytes d[0..n) of a block, with a and b the sums before it:
//   a' = a + sum d[i],   b' = b + n*a + sum (n - i) d[i].
// Splitting the block into steps c of 32 bytes, (n - i) = 32 * (steps after c) + (32 - j) for byte j of
// step c, so the second sum is 32 * (the sum of the byte sums before each step) + the steps' own sums
// weighted 32..1. The lanes gather the three, and the block ends before the middle one outgrows 32 bits.
__attribute__((target("avx2"))) uint32_t Adler32Avx2(uint32_t adler, const uint8_t *p, size_t size) {
    constexpr size_t Step = 32;
    // 512 steps: the sum of the byte sums before each step stays under 512 * 511 / 2 * 32 * 255 < 2^31.
    constexpr size_t BlockSteps = 512;
    uint64_t a = adler & 0xFFFF, b = adler >> 16;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                             15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (size >= Step) {
        const size_t steps = std::min(size / Step, BlockSteps);
        __m256i bytes = zero, before = zero, weighted = zero;
        for (size_t i = 0; i < steps; ++i) {
            const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
            before = _mm256_add_epi32(before, bytes);
            bytes = _mm256_add_epi32(bytes, _mm256_sad_epu8(d, zero));
            weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(d, weights), ones));
            p += Step;
        }
        const size_t n = steps * Step;
        b = (b + n * a + Step * LaneSum(before) + LaneSum(weighted)) % AdlerBase;
        a = (a + LaneSum(bytes)) % AdlerBase;
        size -= n;
    }
    for (; size > 0; --size) {
        a += *p++;
        b += a;
    }
    return static_cast<uint32_t>((b % AdlerBase) << 16 | (a % AdlerBase));
}
#endif

using TAdler32 = uint32_t (*)(uint32_t, const uint8_t *, size_t);

TAdler32 ChooseAdler32() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return Adler32Avx2;
#endif
    return Adler32Zlib;
}

} // namespace

uint32_t Adler32(uint32_t adler, const void *data, size_t size) {
    static const TAdler32 adler32 = ChooseAdler32();
    return adler32(adler, static_cast<const uint8_t *>(data), size);
}

uint32_t Crc32(uint32_t crc, const void *data, size_t size) {
    const auto *p = static_cast<const Bytef *>(data);
    uLong result = crc;
    while (size > 0) {
        const uInt chunk = static_cast<uInt>(std::min<size_t>(size, MaxChunk));
        result = crc32(result, p, chunk);
        p += chunk;
        size -= chunk;
    }
    return static_cast<uint32_t>(result);
}

TBytes ZCompress(const void *data, size_t size, TZCompressionLevel level, int windowBits) {
    TBytesStream target;
    TZCompressionStream z(target, level, windowBits);
    z.WriteBuffer(data, static_cast<int64_t>(size));
    z.Finish();
    return target.Bytes();
}

TBytes ZCompress(const TBytes &data, TZCompressionLevel level, int windowBits) {
    return ZCompress(data.data(), data.size(), level, windowBits);
}

TBytes ZDecompress(const void *data, size_t size, int64_t maxOutputSize, int windowBits) {
    const auto *p = static_cast<const uint8_t *>(data);
    TBytesStream source(TBytes(p, p + size));
    TZDecompressionStream z(source, windowBits);
    z.SetMaxOutputSize(maxOutputSize);
    return z.ReadRemaining();
}

TBytes ZDecompress(const TBytes &data, int64_t maxOutputSize, int windowBits) {
    return ZDecompress(data.data(), data.size(), maxOutputSize, windowBits);
}

} // namespace sys
