/*
 * Routes image readers and writers through a per-thread table of I/O routines, so the same format
 * code works on files, caller streams or a memory block. A Set call copies one table into IO, and
 * a handle must then stay with the set that opened it, because the routines cast the opaque
 * pointer back to their own type. File handles go through TBufferedStream, which keeps one
 * block-aligned window, loads it on demand and writes it back when the position leaves the block,
 * on Commit or on destruction.
 */
#include "lib/formats/Velmora.Imaging.IO.h"

#include "platform/sys/Exceptions.h"

#include <algorithm>
#include <cstring>

namespace velmora {

// ---- TBufferedStream ----------------------------------------------------------------------------------

TBufferedStream::TBufferedStream(sys::TStream &Stream)
    : FStream(Stream), FBuffer(BufSize), FSize(Stream.Size()) {}

TBufferedStream::~TBufferedStream() {
    // A failed write-back surfaces through Commit in the file set's Close; here it can only be dropped.
    try {
        Commit();
        // Block transfers have moved the underlying stream's own position, so it is set to the
        // logical one for whoever uses the stream next.
        FStream.SetPosition(Position());
    } catch (...) {
    }
}

void TBufferedStream::ReadBuffer() {
    try {
        FStream.Seek(FBufStart, sys::soBeginning);
    } catch (...) {
        throw sys::EStreamError(texts::SBufferedReadSeekFailed);
    }
    const int64_t read = FStream.Read(FBuffer.data(), BufSize);
    // A short read is normal for the last block, but callers load only blocks that start before
    // FSize, so getting nothing at all is an error.
    if (read <= 0)
        throw sys::EStreamError(texts::SBufferedReadFailed);
    FBytesInBuf = static_cast<int32_t>(read);
}

void TBufferedStream::WriteBuffer() {
    try {
        FStream.Seek(FBufStart, sys::soBeginning);
    } catch (...) {
        throw sys::EStreamError(texts::SBufferedWriteSeekFailed);
    }
    if (FStream.Write(FBuffer.data(), FBytesInBuf) != FBytesInBuf)
        throw sys::EStreamError(texts::SBufferedWriteFailed);
}

void TBufferedStream::Commit() {
    if (FDirty) {
        WriteBuffer();
        FDirty = false;
    }
}

void TBufferedStream::MoveToBlock(int64_t NewStart) {
    if (NewStart == FBufStart)
        return;
    // WriteBuffer seeks to FBufStart, so the old block must be written before that field changes.
    Commit();
    FBufStart = NewStart;
    // Zero marks the new block as not loaded; Read and Write fetch it only when they need it.
    FBytesInBuf = 0;
}

int32_t TBufferedStream::Read(void *Buffer, int32_t Count) {
    const int64_t left = FSize - Position();
    if (Count > left)
        Count = static_cast<int32_t>(std::max<int64_t>(left, 0));
    if (Count <= 0)
        return 0;
    auto *dest = static_cast<uint8_t *>(Buffer);
    int32_t copied = 0;
    while (copied < Count) {
        if (FBytesInBuf == 0)
            ReadBuffer();
        const int32_t n = std::min(FBytesInBuf - FBufPos, Count - copied);
        // The loaded block can end at or before FBufPos when the stream delivered fewer bytes than
        // FSize promised; stopping here returns a short count instead of looping forever.
        if (n <= 0)
            break;
        std::memcpy(dest + copied, FBuffer.data() + FBufPos, static_cast<size_t>(n));
        FBufPos += n;
        copied += n;
        if (FBufPos == BufSize) {
            MoveToBlock(FBufStart + BufSize);
            FBufPos = 0;
        }
    }
    return copied;
}

// Writing 20000 bytes at position 0 fills the first block with 16384, which MoveToBlock sends to
// the stream, and leaves 3616 in the next block as dirty data until Commit.
int32_t TBufferedStream::Write(const void *Buffer, int32_t Count) {
    if (Count <= 0)
        return 0;
    const auto *src = static_cast<const uint8_t *>(Buffer);
    int32_t written = 0;
    while (written < Count) {
        // Bytes of the block around the written ones must survive the write-back.
        if (FBytesInBuf == 0 && !FDirty && FBufStart < FSize)
            ReadBuffer();
        // A Seek past the valid bytes leaves a gap in the buffer, which may hold bytes of an
        // earlier block; it is zeroed so that they are not written out.
        if (FBufPos > FBytesInBuf)
            std::memset(FBuffer.data() + FBytesInBuf, 0, static_cast<size_t>(FBufPos - FBytesInBuf));
        const int32_t n = std::min(BufSize - FBufPos, Count - written);
        std::memcpy(FBuffer.data() + FBufPos, src + written, static_cast<size_t>(n));
        FBufPos += n;
        written += n;
        FDirty = true;
        FBytesInBuf = std::max(FBytesInBuf, FBufPos);
        FSize = std::max(FSize, FBufStart + FBytesInBuf);
        if (FBufPos == BufSize) {
            MoveToBlock(FBufStart + BufSize);
            FBufPos = 0;
        }
    }
    return Count;
}

int64_t TBufferedStream::Seek(int64_t Offset, int32_t Origin) {
    int64_t pos;
    switch (Origin) {
    case 0:
        pos = Offset;
        break;
    case 1:
        pos = Position() + Offset;
        break;
    case 2:
        pos = FSize + Offset;
        break;
    default:
        throw sys::EStreamError(texts::SBufferedInvalidOrigin);
    }
    if (pos < 0)
        throw sys::EStreamError(sys::texts::SSeekError);
    // Position 20000 gives block start 16384 and FBufPos 3616. A target inside the current block
    // keeps the buffer, dirty or not; one beyond FSize is accepted and changes the size only if a
    // Write follows.
    MoveToBlock(pos - pos % BufSize);
    FBufPos = static_cast<int32_t>(pos - FBufStart);
    return pos;
}

// ---- The three sets -----------------------------------------------------------------------------------

namespace {

// An open file: the buffered window over the file stream it reads or writes.
struct TFileHandle {
    std::unique_ptr<sys::TFileStream> File;
    // Declared after File so that it is destroyed first: its destructor still writes to and
    // positions the file stream.
    std::unique_ptr<TBufferedStream> Buffered;
};

// Ownership leaves as a bare pointer and comes back in FileClose; until release, a throwing
// constructor frees what was already made.
TImagingHandle OpenFile(const void *Name, uint32_t Mode) {
    auto handle = std::make_unique<TFileHandle>();
    handle->File = std::make_unique<sys::TFileStream>(static_cast<const char *>(Name), Mode);
    handle->Buffered = std::make_unique<TBufferedStream>(*handle->File);
    return handle.release();
}

TBufferedStream &Buffered(TImagingHandle Handle) {
    return *static_cast<TFileHandle *>(Handle)->Buffered;
}

TImagingHandle FileOpenRead(const void *Name) {
    return OpenFile(Name, sys::fmOpenRead | sys::fmShareDenyWrite);
}

TImagingHandle FileOpenWrite(const void *Name) {
    return OpenFile(Name, sys::fmCreate | sys::fmShareDenyWrite);
}

void FileClose(TImagingHandle Handle) {
    // The handle goes in every case; a failed write-back of the last block still reaches the caller.
    std::unique_ptr<TFileHandle> handle(static_cast<TFileHandle *>(Handle));
    // After a successful Commit the destructor finds nothing dirty; after a failed one it tries
    // the write once more and drops any error.
    handle->Buffered->Commit();
}

bool FileEof(TImagingHandle Handle) {
    return Buffered(Handle).Position() == Buffered(Handle).Size();
}

int64_t FileSeek(TImagingHandle Handle, int64_t Offset, TSeekMode Mode) {
    return Buffered(Handle).Seek(Offset, Mode);
}

int64_t FileTell(TImagingHandle Handle) {
    return Buffered(Handle).Position();
}

int32_t FileRead(TImagingHandle Handle, void *Buffer, int32_t Count) {
    return Buffered(Handle).Read(Buffer, Count);
}

int32_t FileWrite(TImagingHandle Handle, const void *Buffer, int32_t Count) {
    return Buffered(Handle).Write(Buffer, Count);
}

sys::TStream &Stream(TImagingHandle Handle) {
    return *static_cast<sys::TStream *>(Handle);
}

// The caller's pointer is itself the handle, for the stream and the memory set alike. It must
// point to the exact type the set casts back to: a derived stream has to be converted to a
// sys::TStream pointer before it becomes a void pointer.
TImagingHandle StreamOpen(const void *Name) {
    return const_cast<void *>(Name);
}

void StreamClose(TImagingHandle) {}

bool StreamEof(TImagingHandle Handle) {
    return Stream(Handle).Position() == Stream(Handle).Size();
}

int64_t StreamSeek(TImagingHandle Handle, int64_t Offset, TSeekMode Mode) {
    return Stream(Handle).Seek(Offset, static_cast<sys::TSeekOrigin>(Mode));
}

int64_t StreamTell(TImagingHandle Handle) {
    return Stream(Handle).Position();
}

int32_t StreamRead(TImagingHandle Handle, void *Buffer, int32_t Count) {
    return static_cast<int32_t>(Stream(Handle).Read(Buffer, Count));
}

int32_t StreamWrite(TImagingHandle Handle, const void *Buffer, int32_t Count) {
    return static_cast<int32_t>(Stream(Handle).Write(Buffer, Count));
}

TMemoryIORec &Memory(TImagingHandle Handle) {
    return *static_cast<TMemoryIORec *>(Handle);
}

bool MemoryEof(TImagingHandle Handle) {
    return Memory(Handle).Position == Memory(Handle).Size;
}

// With Size 100 a seek to 150 lands on 100, and one to 20 before the start lands on 0; the return
// value tells the caller where it ended.
int64_t MemorySeek(TImagingHandle Handle, int64_t Offset, TSeekMode Mode) {
    TMemoryIORec &rec = Memory(Handle);
    int64_t pos = rec.Position;
    switch (Mode) {
    case smFromBeginning:
        pos = Offset;
        break;
    case smFromCurrent:
        pos = rec.Position + Offset;
        break;
    case smFromEnd:
        pos = rec.Size + Offset;
        break;
    }
    // The block ends at Size: a position past it would make the bytes left negative.
    rec.Position = static_cast<int32_t>(std::clamp<int64_t>(pos, 0, rec.Size));
    return rec.Position;
}

int64_t MemoryTell(TImagingHandle Handle) {
    return Memory(Handle).Position;
}

// Shared by both directions: limits Count to the bytes left and advances. With Size 10 and
// Position 8, a Count of 5 gives 2. Position must not exceed Size, as std::clamp needs its lower
// bound not above the upper one.
int32_t MemoryMove(TMemoryIORec &Rec, int32_t Count) {
    const int32_t n = std::clamp(Count, 0, Rec.Size - Rec.Position);
    Rec.Position += n;
    return n;
}

int32_t MemoryRead(TImagingHandle Handle, void *Buffer, int32_t Count) {
    TMemoryIORec &rec = Memory(Handle);
    const uint8_t *from = rec.Data + rec.Position;
    const int32_t n = MemoryMove(rec, Count);
    if (n > 0)
        std::memcpy(Buffer, from, static_cast<size_t>(n));
    return n;
}

int32_t MemoryWrite(TImagingHandle Handle, const void *Buffer, int32_t Count) {
    TMemoryIORec &rec = Memory(Handle);
    uint8_t *to = rec.Data + rec.Position;
    const int32_t n = MemoryMove(rec, Count);
    if (n > 0)
        std::memcpy(to, Buffer, static_cast<size_t>(n));
    return n;
}

} // namespace

TMemoryIORec PrepareMemIO(void *Data, int32_t Size) {
    // The record borrows Data without copying it, so the block must outlive its use; a negative
    // Size counts as empty.
    return TMemoryIORec{static_cast<uint8_t *>(Data), 0, std::max(Size, 0)};
}

const TIOFunctions OriginalFileIO = {FileOpenRead, FileOpenWrite, FileClose, FileEof,
                                     FileSeek,     FileTell,      FileRead,  FileWrite};
// Replacing this table affects a thread only at its next SetFileIO, because IO holds a copy.
TIOFunctions FileIO = OriginalFileIO;
const TIOFunctions StreamIO = {StreamOpen, StreamOpen, StreamClose, StreamEof,
                               StreamSeek, StreamTell, StreamRead,  StreamWrite};
const TIOFunctions MemoryIO = {StreamOpen, StreamOpen, StreamClose, MemoryEof,
                               MemorySeek, MemoryTell, MemoryRead,  MemoryWrite};
thread_local TIOFunctions IO = OriginalFileIO;

void SetFileIO() {
    IO = FileIO;
}

void SetStreamIO() {
    IO = StreamIO;
}

void SetMemoryIO() {
    IO = MemoryIO;
}

TIOFunctions GetIO() {
    return IO;
}

void ResetFileIO() {
    FileIO = OriginalFileIO;
}

int64_t GetBytesLeft(TImagingHandle Handle) {
    const int64_t position = IO.Tell(Handle);
    const int64_t end = IO.Seek(Handle, 0, smFromEnd);
    IO.Seek(Handle, position, smFromBeginning);
    // A stream may stand past its end; the difference is then negative and counts as 0.
    return std::max<int64_t>(end - position, 0);
}

bool WriteExact(TImagingHandle Handle, const void *Buffer, int64_t Count) {
    const auto *bytes = static_cast<const uint8_t *>(Buffer);
    while (Count > 0) {
        // Write takes a 32-bit count, so larger data goes out in pieces of at most INT32_MAX
        // bytes.
        const auto chunk = static_cast<int32_t>(std::min<int64_t>(Count, INT32_MAX));
        const int32_t written = IO.Write(Handle, bytes, chunk);
        if (written != chunk)
            return false;
        bytes += chunk;
        Count -= chunk;
    }
    return true;
}

} // namespace velmora
