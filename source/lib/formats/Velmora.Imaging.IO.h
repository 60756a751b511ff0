// The I/O function sets of the image file formats: one table of eight routines over an opaque handle, with
// sets for files (through a 16 KiB buffer), for the caller's streams and for a block of memory.
#pragma once

#include "platform/sys/Streams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

enum TSeekMode : int32_t { smFromBeginning = 0, smFromCurrent = 1, smFromEnd = 2 };

using TImagingHandle = void *;

// OpenRead and OpenWrite take what the table works on: a NUL-terminated UTF-8 file name for the file set,
// the sys::TStream for the stream set, the TMemoryIORec for the memory set.
struct TIOFunctions {
    TImagingHandle (*OpenRead)(const void *Name);
    TImagingHandle (*OpenWrite)(const void *Name);
    void (*Close)(TImagingHandle Handle);
    bool (*Eof)(TImagingHandle Handle);
    // Returns the new position.
    int64_t (*Seek)(TImagingHandle Handle, int64_t Offset, TSeekMode Mode);
    int64_t (*Tell)(TImagingHandle Handle);
    // Return the bytes actually moved.
    int32_t (*Read)(TImagingHandle Handle, void *Buffer, int32_t Count);
    int32_t (*Write)(TImagingHandle Handle, const void *Buffer, int32_t Count);
};

// A block of memory read or written by the memory set; Position stays within 0..Size.
struct TMemoryIORec {
    uint8_t *Data = nullptr;
    int32_t Position = 0;
    int32_t Size = 0;
};

TMemoryIORec PrepareMemIO(void *Data, int32_t Size);

// The file set (replaceable, e.g. to read from an archive), the original file set that ResetFileIO restores,
// the stream and memory sets, and the current table that readers and writers call. The current table is
// the calling thread's own: a load from memory on one thread never sends another thread's stream reads to
// the memory routines.
extern TIOFunctions FileIO;
extern const TIOFunctions OriginalFileIO;
extern const TIOFunctions StreamIO;
extern const TIOFunctions MemoryIO;
extern thread_local TIOFunctions IO;

void SetFileIO();
void SetStreamIO();
void SetMemoryIO();
TIOFunctions GetIO();
void ResetFileIO();

// Bytes from the handle's position to the end, through IO; the position is kept. Readers check sizes taken
// from a file against it before they allocate.
int64_t GetBytesLeft(TImagingHandle Handle);
// Writes all Count bytes through IO; False when the target took fewer (a full memory block, a full disk).
bool WriteExact(TImagingHandle Handle, const void *Buffer, int64_t Count);

namespace texts {
inline constexpr const char *SBufferedReadSeekFailed = "TBufferedStream.ReadBuffer: seek failed";
inline constexpr const char *SBufferedReadFailed = "TBufferedStream.ReadBuffer: read failed";
inline constexpr const char *SBufferedWriteSeekFailed = "TBufferedStream.WriteBuffer: seek failed";
inline constexpr const char *SBufferedWriteFailed = "TBufferedStream.WriteBuffer: write failed";
inline constexpr const char *SBufferedInvalidOrigin = "TBufferedStream.Seek: invalid origin";
} // namespace texts

// A window of 16384 bytes over a stream it does not own: the many small reads and writes of the format
// readers go to memory, and the stream sees whole blocks. Destruction writes back pending data.
class TBufferedStream {
public:
    static constexpr int32_t BufSize = 16384;

    explicit TBufferedStream(sys::TStream &Stream);
    ~TBufferedStream();
    TBufferedStream(const TBufferedStream &) = delete;
    TBufferedStream &operator=(const TBufferedStream &) = delete;

    int32_t Read(void *Buffer, int32_t Count);
    int32_t Write(const void *Buffer, int32_t Count);
    // Origin 0 from the start, 1 from the current position, 2 from the end; returns the new position.
    int64_t Seek(int64_t Offset, int32_t Origin);
    // Writes back the buffer when it holds unwritten data.
    void Commit();

    int64_t Position() const { return FBufStart + FBufPos; }
    int64_t Size() const { return FSize; }
    sys::TStream &Stream() const { return FStream; }

private:
    void ReadBuffer();
    void WriteBuffer();
    // Moves the buffer to the block that holds Position, writing back the old one first.
    void MoveToBlock(int64_t NewStart);

    sys::TStream &FStream;
    std::vector<uint8_t> FBuffer;
    int64_t FBufStart = 0;
    int32_t FBufPos = 0;
    int32_t FBytesInBuf = 0;
    int64_t FSize = 0;
    bool FDirty = false;
};

} // namespace velmora
