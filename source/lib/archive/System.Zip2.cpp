#include "lib/archive/System.Zip2.h"

#include "platform/sys/Strings.h"
#include "platform/sys/Encoding.h"
#include "platform/sys/Format.h"
#include "platform/sys/Paths.h"
#include "platform/sys/ScopeExit.h"
#include "platform/sys/ZLib.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

using namespace sys;

namespace {

constexpr int64_t MoveBlockSize = 0x100000;
// The end record sits at most its own length plus the longest comment from the end.
constexpr int64_t EndRecordSearchRange = 0xFFFF + EndOfCentralHeaderSize;

// --- little-endian packing ---

void Put16(TBytes &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(TBytes &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(TBytes &out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutBytes(TBytes &out, const TBytes &bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
uint16_t Get16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Get64(const uint8_t *p) {
    return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}

// --- strict reads and writes ---

void VerifyRead(TStream &stream, void *buffer, int64_t count) {
    if (count > 0 && stream.Read(buffer, count) != count)
        throw EZipException(texts::SZipErrorRead);
}
void VerifyWrite(TStream &stream, const void *buffer, int64_t count) {
    if (count > 0 && stream.Write(buffer, count) != count)
        throw EZipException(texts::SZipErrorWrite);
}
void VerifyWrite(TStream &stream, const TBytes &bytes) {
    VerifyWrite(stream, bytes.data(), static_cast<int64_t>(bytes.size()));
}

// The local header (signature included), as it stands in the file.
TBytes LocalHeaderBytes(const TZipHeader &h) {
    TBytes out;
    out.reserve(LocalHeaderSize + h.FileName.size() + h.ExtraField.size());
    Put32(out, SIGNATURE_LOCALHEADER);
    Put16(out, h.RequiredVersion);
    Put16(out, h.Flag);
    Put16(out, h.CompressionMethod);
    Put32(out, h.ModifiedDateTime);
    Put32(out, h.CRC32);
    Put32(out, h.CompressedSize);
    Put32(out, h.UncompressedSize);
    Put16(out, h.FileNameLength);
    Put16(out, h.ExtraFieldLength);
    PutBytes(out, h.FileName);
    PutBytes(out, h.ExtraField);
    return out;
}

void AppendCentralHeader(TBytes &out, const TZipHeader &h) {
    Put32(out, SIGNATURE_CENTRALHEADER);
    Put16(out, h.MadeByVersion);
    Put16(out, h.RequiredVersion);
    Put16(out, h.Flag);
    Put16(out, h.CompressionMethod);
    Put32(out, h.ModifiedDateTime);
    Put32(out, h.CRC32);
    Put32(out, h.CompressedSize);
    Put32(out, h.UncompressedSize);
    Put16(out, h.FileNameLength);
    Put16(out, h.ExtraFieldLength);
    Put16(out, h.FileCommentLength);
    Put16(out, h.DiskNumberStart);
    Put16(out, h.InternalAttributes);
    Put32(out, h.ExternalAttributes);
    Put32(out, h.LocalHeaderOffset);
    PutBytes(out, h.FileName);
    if (h.ExtraFieldLength > 0)
        PutBytes(out, h.ExtraField);
    if (h.FileCommentLength > 0)
        PutBytes(out, h.FileComment);
}

// Sizes as an entry written here stores them: when either needs 64 bits, both go into the ZIP64 field and
// both 32-bit fields say 0xFFFFFFFF, which is how other readers expect to find them. keepField keeps a
// ZIP64 field that was reserved in a local header, so its rewrite has the same length.
void StoreSizes(TZipHeader &h, uint64_t uncompressed, uint64_t compressed, bool keepField) {
    // A 32-bit field that says 0xFFFFFFFF sends readers to the ZIP64 field, so that value goes there too.
    const bool large = uncompressed >= ZipMax32 || compressed >= ZipMax32;
    if (large || keepField) {
        TZipExtraFields fields(h.ExtraField);
        fields.Add(TZipExtraField_ZIP64{uncompressed, compressed}.ToField());
        h.ExtraField = fields.ToBytes();
    }
    h.UncompressedSize = large ? ZipMax32 : static_cast<uint32_t>(uncompressed);
    h.CompressedSize = large ? ZipMax32 : static_cast<uint32_t>(compressed);
    h.ExtraFieldLength = static_cast<uint16_t>(h.ExtraField.size());
}

// Compressed output may exceed its input a little; an entry that could cross 4 GiB that way gets its
// ZIP64 field in the local header from the start.
bool MayNeedZIP64(uint64_t uncompressed, uint16_t method) {
    if (method == zcStored)
        return false;
    return uncompressed + (uncompressed >> 10) + 0x10000 > ZipMax32;
}

// --- compression handlers ---

struct THandlerPair {
    TStreamConstructor Compress;
    TStreamConstructor Decompress;
};

struct THandlerRegistry {
    std::mutex Lock;
    std::map<uint8_t, THandlerPair> Handlers;
    // Deflated entries go through the handler set up here, not one a caller registered.
    bool OwnDeflate = true;
    THandlerRegistry();
};

std::unique_ptr<TStream> CreateDeflateDecompressor(TStream &inStream, TZipFile &zipFile,
                                                   const TZipHeader &item) {
    const bool encrypted = (item.Flag & 1) != 0;
    TStream *source = &inStream;
    if (TZipFile::OnCreateDecompressStream)
        source = TZipFile::OnCreateDecompressStream(inStream, zipFile, item, encrypted);
    else if (TZipFile::CreateDecompressStreamCallBack)
        source = TZipFile::CreateDecompressStreamCallBack(inStream, zipFile, item, encrypted);
    return std::make_unique<TZDecompressionStream>(source, RawDeflateWindowBits, source != &inStream);
}

THandlerRegistry::THandlerRegistry() {
    auto stored = [](TStream &in, TZipFile &, const TZipHeader &) -> std::unique_ptr<TStream> {
        return std::make_unique<TStoredStream>(in);
    };
    Handlers[zcStored] = {stored, stored};
    Handlers[zcDeflate] = {[](TStream &in, TZipFile &, const TZipHeader &) -> std::unique_ptr<TStream> {
                               return std::make_unique<TZCompressionStream>(in, zcDefault,
                                                                            RawDeflateWindowBits);
                           },
                           CreateDeflateDecompressor};
}

// Filled on first use with stored and deflate.
THandlerRegistry &Registry() {
    static THandlerRegistry registry;
    return registry;
}

bool FindHandler(uint16_t method, THandlerPair &pair) {
    auto &registry = Registry();
    std::lock_guard lock(registry.Lock);
    if (method > 0xFF)
        return false;
    auto found = registry.Handlers.find(static_cast<uint8_t>(method));
    if (found == registry.Handlers.end())
        return false;
    pair = found->second;
    return true;
}

// The method's name, and its number when it has no name of its own.
std::string MethodName(uint16_t method) {
    const std::string name =
        method <= 0xFF ? TZipCompressionToString(static_cast<TZipCompression>(method)) : "Unknown";
    return name == "Unknown" ? Format("%s (%d)", name, static_cast<int>(method)) : name;
}

// Whether a deflated entry may be read by an inflater of this archive's own instead of the handler's: the
// handler is the one set up here, and no hook asks to see the compressed data.
bool OwnInflaterServes(uint16_t method) {
    if (method != zcDeflate || TZipFile::OnCreateDecompressStream || TZipFile::CreateDecompressStreamCallBack)
        return false;
    auto &registry = Registry();
    std::lock_guard lock(registry.Lock);
    return registry.OwnDeflate;
}

THandlerPair HandlerOrRaise(uint16_t method) {
    THandlerPair pair;
    if (!FindHandler(method, pair))
        throw EZipException(Format(texts::SZipNoCompressionHandler, MethodName(method)));
    return pair;
}

// The uncompressed bytes of one entry: the decompressor (or stored pass-through) over a window of the
// archive that holds exactly the entry's compressed bytes. Damaged data and a wrong CRC become
// EZipException; the CRC is checked when the entry has been read from its start to its end.
class TZipEntryStream : public TStream {
public:
    // inner reads from window; a null ownedInner leaves inner to its owner.
    TZipEntryStream(std::unique_ptr<TStream> window, std::unique_ptr<TStream> ownedInner, TStream *inner,
                    std::string name, int64_t size, uint32_t crc)
        : FWindow(std::move(window)), FOwnedInner(std::move(ownedInner)), FInner(inner), FName(std::move(name)),
          FSize(size), FExpectedCRC(crc) {}
    ~TZipEntryStream() override {
        FOwnedInner.reset(); // before the window it reads from
    }

    int64_t Read(void *buffer, int64_t count) override {
        if (count <= 0)
            return 0;
        int64_t n = 0;
        try {
            n = FInner->Read(buffer, count);
        } catch (const EZLibError &e) {
            throw EZipException(Format(texts::SZipDataError, FName, e.Message()));
        }
        if (n < 0)
            n = 0;
        if (FChecking)
            FCRC = Crc32(FCRC, buffer, static_cast<size_t>(n));
        FPosition += n;
        if (n == 0 && FPosition < FSize)
            throw EZipException(Format(texts::SZipDataError, FName, "unexpected end of data"));
        if (FChecking && FPosition >= FSize) {
            FChecking = false;
            if (FCRC != FExpectedCRC)
                throw EZipException(Format(texts::SZipCRCError, FName));
        }
        return n;
    }
    int64_t Write(const void *, int64_t) override { throw EStreamError(sys::texts::SWriteError); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        if (offset == 0 && origin == soCurrent)
            return FPosition;
        try {
            FPosition = FInner->Seek(offset, origin);
        } catch (const EZLibError &e) {
            throw EZipException(Format(texts::SZipDataError, FName, e.Message()));
        }
        // Only a pass from the very start can be checked.
        FChecking = FPosition == 0;
        FCRC = 0;
        return FPosition;
    }
    int64_t Size() override { return FSize; }

private:
    std::unique_ptr<TStream> FWindow;
    std::unique_ptr<TStream> FOwnedInner;
    TStream *FInner;
    std::string FName;
    int64_t FSize;
    uint32_t FExpectedCRC;
    uint32_t FCRC = 0;
    int64_t FPosition = 0;
    bool FChecking = true;
};

// An entry name as a message shows it: control characters (a NUL would end the text wherever it is shown
// as a C string) as escapes, so the whole name stays visible.
std::string ShownName(const std::string &name) {
    std::string shown;
    shown.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            static constexpr char digits[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 15];
        } else
            shown += c;
    }
    return shown;
}

bool IsDriveName(const std::string &part) {
    return part.size() >= 2 && part[1] == ':' &&
           ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

bool IsSymbolicLink(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Serves reads of another stream from blocks read ahead, for a reader that goes through a stream in order
// in many small steps: extracting many small entries then reads the archive once per block instead of
// seeking and reading several times per entry. Reads of a block's length or more go straight through. The
// other stream must not change while this one is in use.
class TReadAheadStream : public TStream {
public:
    TReadAheadStream(TStream &base, size_t block)
        : FBase(base), FBlock(block), FSize(base.Size()), FPosition(base.Position()) {}

    int64_t Read(void *buffer, int64_t count) override {
        auto *out = static_cast<uint8_t *>(buffer);
        int64_t done = 0;
        while (done < count) {
            if (FPosition >= FStart && FPosition < FStart + FFilled) {
                const int64_t n = std::min(count - done, FStart + FFilled - FPosition);
                std::memcpy(out + done, FData.data() + (FPosition - FStart), static_cast<size_t>(n));
                done += n;
                FPosition += n;
                continue;
            }
            FBase.Seek(FPosition, soBeginning);
            if (count - done >= static_cast<int64_t>(FBlock)) {
                const int64_t n = FBase.Read(out + done, count - done);
                if (n <= 0)
                    break;
                done += n;
                FPosition += n;
                continue;
            }
            FData.resize(FBlock);
            const int64_t n = FBase.Read(FData.data(), static_cast<int64_t>(FBlock));
            FStart = FPosition;
            FFilled = std::max<int64_t>(n, 0);
            if (n <= 0)
                break;
        }
        return done;
    }
    int64_t Write(const void *, int64_t) override { throw EStreamError(sys::texts::SWriteError); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t target = offset + (origin == soBeginning ? 0 : origin == soCurrent ? FPosition : FSize);
        if (target < 0)
            throw EStreamError(sys::texts::SSeekError);
        FPosition = target;
        return FPosition;
    }
    int64_t Size() override { return FSize; }

private:
    TStream &FBase;
    size_t FBlock;
    int64_t FSize;
    int64_t FPosition;
    TBytes FData;
    int64_t FStart = 0;
    int64_t FFilled = 0;
};

// A file being extracted that could not be made or written: the reason, which the extraction gives with
// the entry and the file.
struct TExtractFileError {
    bool Creating;
    std::string Reason;
};

// An extracted file while it is written: the program's one way of replacing a file (sys::TFileReplacement),
// without its waits for the disk, which once per entry cost more than all the rest. A failure at any point
// leaves no partial file under its name and an earlier file of that name as it was, with its owner, group,
// mode and attributes kept; what a save refuses (a pipe, a device, a read-only file) is refused by name. A
// symbolic link in the file's place is replaced by the file, not followed.
class TExtractedFile {
public:
    explicit TExtractedFile(const std::string &fileName) {
        try {
            FFile = std::make_unique<sys::TFileReplacement>(fileName, sys::frNoFlush | sys::frNoFollow);
        } catch (const sys::EFileReplaceError &e) {
            throw TExtractFileError{true, e.Reason};
        }
    }

    int Handle() const { return FFile->Handle(); }

    void Write(const void *data, size_t size) {
        if (!WriteFully(Handle(), data, static_cast<int64_t>(size)))
            throw TExtractFileError{false, SysErrorMessage(errno)};
    }

    // Puts the whole file under its name.
    void Publish() {
        try {
            FFile->Publish();
        } catch (const sys::EFileReplaceError &e) {
            throw TExtractFileError{true, e.Reason};
        }
    }

private:
    std::unique_ptr<sys::TFileReplacement> FFile;
};

} // namespace

// --- the working copy of an archive file ---

EZipFileWriteError::EZipFileWriteError(std::string file, std::string reason)
    : EWriteError(Format(texts::SArchiveWriteError, file, reason)), File(std::move(file)),
      Reason(std::move(reason)) {}

TZipWorkingCopy::TZipWorkingCopy(const std::string &fileName, const sys::TFileState *seen) {
    // What any save refuses (a pipe, a read-only file) is refused in the same words; what stands in the
    // archive's way (another writer, its folder) is said as a failed write of the archive.
    sys::CheckReplaceableFile(fileName);
    try {
        FReplacement = std::make_unique<sys::TFileReplacement>(fileName, sys::frLocked | sys::frOnOldContent, seen);
    } catch (const sys::EFileReplaceError &e) {
        throw EZipFileWriteError(fileName, e.Reason);
    }
    FHandle = FReplacement->Handle();
}

TZipWorkingCopy::~TZipWorkingCopy() = default;

void TZipWorkingCopy::Raise(const std::string &reason) {
    EZipFileWriteError failure(FileName(), reason);
    FLastError = failure.what();
    throw failure;
}

void TZipWorkingCopy::Raise(int error) {
    Raise(SysErrorMessage(error));
}

int64_t TZipWorkingCopy::Read(void *buffer, int64_t count) {
    const int64_t done = ReadFully(FHandle, buffer, count);
    if (done < 0)
        throw EReadError(Format(sys::texts::SFOpenError, FileName(), SysErrorMessage(errno)));
    return done;
}

int64_t TZipWorkingCopy::Write(const void *buffer, int64_t count) {
    if (!WriteFully(FHandle, buffer, count))
        Raise(errno);
    return count;
}

int64_t TZipWorkingCopy::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t result = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    if (result < 0)
        throw EStreamError(sys::texts::SSeekError);
    return result;
}

void TZipWorkingCopy::SetSize(int64_t newSize) {
    if (newSize < 0 || ::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
        Raise(newSize < 0 ? EINVAL : errno);
    if (Position() > newSize)
        Seek(newSize, soBeginning);
}

void TZipWorkingCopy::CopyOf(int source) {
    struct stat st {};
    if (::fstat(source, &st) != 0)
        throw EReadError(Format(sys::texts::SFOpenError, FileName(), SysErrorMessage(errno)));
    const off_t size = st.st_size;
    // Only the data are copied, hole by hole: a sparse archive (data far beyond 4 GiB) stays as small.
    off_t at = 0;
    while (at < size) {
        off_t data = ::lseek(source, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;
        off_t hole = data < 0 ? size : ::lseek(source, data, SEEK_HOLE);
        if (data < 0) // no hole support: all of it is data
            data = at;
        if (hole < 0)
            hole = size;
        for (off_t from = data, to = data; from < hole;) {
            const ssize_t n =
                ::copy_file_range(source, &from, FHandle, &to, static_cast<size_t>(hole - from), 0);
            if (n > 0)
                continue;
            if (n == 0)
                break;
            if (errno == EINTR)
                continue;
            // File systems that cannot copy between the two files copy through memory.
            if (errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS)
                Raise(errno);
            TBytes buffer(static_cast<size_t>(MoveBlockSize));
            while (from < hole) {
                const ssize_t got =
                    ::pread(source, buffer.data(),
                            static_cast<size_t>(std::min<off_t>(hole - from, MoveBlockSize)), from);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    throw EReadError(Format(sys::texts::SFOpenError, FileName(), SysErrorMessage(errno)));
                if (got == 0)
                    break;
                Seek(to, soBeginning);
                WriteBuffer(buffer.data(), got);
                from += got;
                to += got;
            }
        }
        at = hole;
    }
    if (::ftruncate(FHandle, size) != 0)
        Raise(errno);
    Seek(0, soBeginning);
}

void TZipWorkingCopy::Release(int64_t offset, int64_t length) {
    if (length > 0 && offset >= 0)
        ::fallocate(FHandle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length));
}

void TZipWorkingCopy::CopyOfFile() {
    if (FReplacement->LockedHandle() >= 0)
        CopyOf(FReplacement->LockedHandle());
    else if (Found().Exists)
        // A file this user may write but not read.
        throw EFOpenError(Format(sys::texts::SFOpenError, FileName(), SysErrorMessage(EACCES)));
}

void TZipWorkingCopy::Publish() {
    // What the target is now decides, not what it was when the writing began.
    sys::CheckReplaceableFile(FileName());
    if (::fsync(FHandle) != 0)
        Raise(errno);
    try {
        FReplacement->Publish();
    } catch (const sys::EFileReplaceError &e) {
        Raise(e.Reason);
    }
}

// --- names of the methods ---

std::string TZipCompressionToString(TZipCompression compression) {
    switch (compression) {
    case zcStored:
        return "Stored";
    case zcShrunk:
        return "Shrunk";
    case zcReduce1:
        return "Reduced1";
    case zcReduce2:
        return "Reduced2";
    case zcReduce3:
        return "Reduced3";
    case zcReduce4:
        return "Reduced4";
    case zcImplode:
        return "Imploded";
    case zcTokenize:
        return "Tokenized";
    case zcDeflate:
        return "Deflated";
    case zcDeflate64:
        return "Deflated64";
    case zcPKImplode:
        return "Imploded(TERSE)";
    case zcBZIP2:
        return "BZIP2";
    case zcLZMA:
        return "LZMA";
    case zcTERSE:
        return "TERSE";
    case zcLZ77:
        return "LZ77";
    case zcWavePack:
        return "WavPack";
    case zcPPMdI1:
        return "PPMd version I, Rev 1";
    }
    return "Unknown";
}

// --- DOS date and time ---

uint32_t DateTimeToWinFileDate(TDateTime value) {
    int year, month, day, hour, minute, second, msec;
    DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    if (year < 1980 || year > 2107)
        return 0;
    const uint32_t date = static_cast<uint32_t>(day | month << 5 | (year - 1980) << 9);
    const uint32_t time = static_cast<uint32_t>(second / 2 | minute << 5 | hour << 11);
    return date << 16 | time;
}

bool WinFileDateToDateTime(uint32_t dosDateTime, TDateTime &value) {
    const uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
    TDateTime d, t;
    if (!TryEncodeDate(static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 0x0F),
                       static_cast<int>(date & 0x1F), d))
        return false;
    if (!TryEncodeTime(static_cast<int>(time >> 11), static_cast<int>((time >> 5) & 0x3F),
                       static_cast<int>((time & 0x1F) * 2), 0, t))
        return false;
    value = TDateTime(d.Value + t.Value);
    return true;
}

// --- extra fields ---

TZipExtraField::TZipExtraField(uint16_t headerID, const TBytes &data) : HeaderID(headerID) {
    SetData(data);
}

TZipExtraField::TZipExtraField(const TBytes &bytes) {
    if (bytes.size() < 4)
        throw EZipException(texts::SZipInvalidExtraField);
    HeaderID = Get16(bytes.data());
    DataSize = Get16(bytes.data() + 2);
    Data.assign(bytes.begin() + 4, bytes.end());
    if (Data.size() != DataSize)
        throw EZipException(texts::SZipInvalidExtraField);
}

TBytes TZipExtraField::ToBytes() const {
    TBytes out;
    Put16(out, HeaderID);
    Put16(out, DataSize);
    PutBytes(out, Data);
    return out;
}

void TZipExtraField::SetData(const TBytes &data) {
    Data = data;
    DataSize = static_cast<uint16_t>(data.size());
}

TZipExtraFields::TZipExtraFields(const TBytes &bytes) {
    size_t position = 0;
    while (position < bytes.size()) {
        size_t take = bytes.size() - position;
        if (take >= 4)
            take = std::min<size_t>(Get16(bytes.data() + position + 2) + 4u, take);
        Items.emplace_back(TBytes(bytes.begin() + static_cast<ptrdiff_t>(position),
                                  bytes.begin() + static_cast<ptrdiff_t>(position + take)));
        position += take;
    }
}

TBytes TZipExtraFields::ToBytes() const {
    TBytes out;
    for (const auto &item : Items)
        PutBytes(out, item.ToBytes());
    return out;
}

void TZipExtraFields::Add(const TZipExtraField &field) {
    for (auto &item : Items)
        if (item.HeaderID == field.HeaderID) {
            item = field;
            return;
        }
    Items.push_back(field);
}

bool TZipExtraFields::Get(uint16_t headerID, TZipExtraField &field, int &index) const {
    for (size_t i = 0; i < Items.size(); ++i)
        if (Items[i].HeaderID == headerID) {
            field = Items[i];
            index = static_cast<int>(i);
            return true;
        }
    index = -1;
    return false;
}

int TZipExtraFields::New() {
    Items.emplace_back();
    return static_cast<int>(Items.size()) - 1;
}

TZipExtraField_ZIP64 TZipExtraFields::ZIP64() const {
    TZipExtraField field;
    int index;
    if (!Get(EXTRAFIELD_ID_ZIP64, field, index))
        field.HeaderID = EXTRAFIELD_ID_ZIP64;
    return TZipExtraField_ZIP64::FromField(field);
}

TZipExtraField_ZIP64 TZipExtraField_ZIP64::FromBytes(const TBytes &data) {
    uint8_t raw[16] = {};
    if (!data.empty())
        std::memcpy(raw, data.data(), std::min<size_t>(data.size(), sizeof raw));
    return {Get64(raw), Get64(raw + 8)};
}

TZipExtraField_ZIP64 TZipExtraField_ZIP64::FromField(const TZipExtraField &field) {
    if (field.DataSize == 0)
        return {};
    return FromBytes(field.Data);
}

TBytes TZipExtraField_ZIP64::ToBytes() const {
    TBytes out;
    Put64(out, UncompressedSize);
    Put64(out, CompressedSize);
    return out;
}

TZipExtraField TZipExtraField_ZIP64::ToField() const {
    return TZipExtraField(EXTRAFIELD_ID_ZIP64, ToBytes());
}

TZipExtraField_NTFS::TZipExtraField_NTFS(const std::string &fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0)
        throw EOSError(Format("System Error.  Code: %d.\n%s", errno, SysErrorMessage(errno)));
    MTime = static_cast<uint64_t>(UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    ATime = static_cast<uint64_t>(UnixToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec));
    CTime = static_cast<uint64_t>(UnixToFileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec));
}

TBytes TZipExtraField_NTFS::ToBytes() const {
    TBytes out;
    Put32(out, Reserved);
    Put16(out, Tag1);
    Put16(out, Size1);
    Put64(out, MTime);
    Put64(out, ATime);
    Put64(out, CTime);
    return out;
}

TZipExtraField TZipExtraField_NTFS::ToField() const {
    return TZipExtraField(EXTRAFIELD_ID_NTFS, ToBytes());
}

// --- end records ---

void TZip64_EndOfCentralDirectory::Init() {
    *this = {};
    Signature = SIGNATURE_ZIP64_ENDOFCENTRALDIRECTORY;
    RecordSize = 44;
    VersionMadeBy = 20;
    VersionNeededToExtract = 20;
}

TBytes TZip64_EndOfCentralDirectory::ToBytes() const {
    TBytes out;
    Put32(out, Signature);
    Put64(out, RecordSize);
    Put16(out, VersionMadeBy);
    Put16(out, VersionNeededToExtract);
    Put32(out, DiskNumber);
    Put32(out, StartDiskNumber);
    Put64(out, EntriesOnDisk);
    Put64(out, TotalEntries);
    Put64(out, DirectorySize);
    Put64(out, DirectoryOffset);
    return out;
}

TZip64_EndOfCentralDirectory TZip64_EndOfCentralDirectory::FromBytes(const uint8_t *p) {
    TZip64_EndOfCentralDirectory r;
    r.Signature = Get32(p);
    r.RecordSize = Get64(p + 4);
    r.VersionMadeBy = Get16(p + 12);
    r.VersionNeededToExtract = Get16(p + 14);
    r.DiskNumber = Get32(p + 16);
    r.StartDiskNumber = Get32(p + 20);
    r.EntriesOnDisk = Get64(p + 24);
    r.TotalEntries = Get64(p + 32);
    r.DirectorySize = Get64(p + 40);
    r.DirectoryOffset = Get64(p + 48);
    return r;
}

void TZip64_EndOfCentralDirectoryLocator::Init() {
    *this = {};
    Signature = SIGNATURE_ZIP64_ENDOFCENTRALDIRECTORYLOCATOR;
}

TBytes TZip64_EndOfCentralDirectoryLocator::ToBytes() const {
    TBytes out;
    Put32(out, Signature);
    Put32(out, StartDiskNumber);
    Put64(out, RelativeOffset);
    Put32(out, TotalDisks);
    return out;
}

TZip64_EndOfCentralDirectoryLocator TZip64_EndOfCentralDirectoryLocator::FromBytes(const uint8_t *p) {
    TZip64_EndOfCentralDirectoryLocator r;
    r.Signature = Get32(p);
    r.StartDiskNumber = Get32(p + 4);
    r.RelativeOffset = Get64(p + 8);
    r.TotalDisks = Get32(p + 16);
    return r;
}

// --- TZipHeader ---

namespace {
// The 64-bit values of a header. The ZIP64 field holds exactly the values whose 32-bit field says
// 0xFFFFFFFF, in the order uncompressed size, compressed size, local header offset (then the disk number);
// a 32-bit field with another value is the value, whatever the ZIP64 field holds beside it. (A local header
// may reserve a field with both sizes while its 32-bit fields hold them: that field is not read.) A marked
// value the field is too short to hold keeps its 0xFFFFFFFF, which then fails the checks of the entry's
// place.
struct TZip64Values {
    uint64_t Uncompressed;
    uint64_t Compressed;
    uint64_t Offset;
    // Where the offset lies in the field's data, or -1 when the 32-bit field holds it.
    int OffsetSlot = -1;
    // How many bytes of the field's data the marked values take.
    size_t Used = 0;
};

TZip64Values ResolveZip64(const TZipHeader &h) {
    TZip64Values r{h.UncompressedSize, h.CompressedSize, h.LocalHeaderOffset};
    if (h.ExtraField.empty())
        return r;
    const TZipExtraFields fields(h.ExtraField);
    TZipExtraField field;
    int index;
    if (!fields.Get(EXTRAFIELD_ID_ZIP64, field, index))
        return r;
    const size_t n = field.Data.size();
    auto take = [&](uint64_t &value, bool marked) -> int {
        if (!marked || r.Used + 8 > n)
            return -1;
        value = Get64(field.Data.data() + r.Used);
        r.Used += 8;
        return static_cast<int>(r.Used - 8);
    };
    take(r.Uncompressed, h.UncompressedSize == ZipMax32);
    take(r.Compressed, h.CompressedSize == ZipMax32);
    r.OffsetSlot = take(r.Offset, h.LocalHeaderOffset == ZipMax32);
    return r;
}
} // namespace

uint64_t TZipHeader::ZIP64_CompressedSize() const {
    return ResolveZip64(*this).Compressed;
}

uint64_t TZipHeader::ZIP64_UncompressedSize() const {
    return ResolveZip64(*this).Uncompressed;
}

uint64_t TZipHeader::ZIP64_LocalHeaderOffset() const {
    return ResolveZip64(*this).Offset;
}

void TZipHeader::SetZIP64_LocalHeaderOffset(uint64_t value) {
    const int slot = ResolveZip64(*this).OffsetSlot;
    if (slot < 0) {
        if (value >= ZipMax32)
            throw EZipException(texts::SZipOffsetTooLarge);
        LocalHeaderOffset = static_cast<uint32_t>(value);
        return;
    }
    // The value stays where it was, so the field keeps its layout.
    TZipExtraFields fields(ExtraField);
    for (auto &item : fields.Items)
        if (item.HeaderID == EXTRAFIELD_ID_ZIP64) {
            for (int i = 0; i < 8; ++i)
                item.Data[static_cast<size_t>(slot + i)] = static_cast<uint8_t>(value >> (8 * i));
            break;
        }
    ExtraField = fields.ToBytes();
}

namespace {
// Sets both sizes. When either needs 64 bits, both go into the ZIP64 field and both 32-bit fields say
// 0xFFFFFFFF, as entries written here store them; otherwise the 32-bit fields hold them and the field keeps
// only what else it held (a marked offset, the disk number), or goes when that is nothing.
void SetZip64Sizes(TZipHeader &h, uint64_t uncompressed, uint64_t compressed) {
    const TZip64Values old = ResolveZip64(h);
    TZipExtraFields fields(h.ExtraField);
    TZipExtraField field;
    int index = -1;
    fields.Get(EXTRAFIELD_ID_ZIP64, field, index);
    const bool wide = uncompressed > ZipMax32 || compressed > ZipMax32;
    TBytes data;
    if (wide) {
        Put64(data, uncompressed);
        Put64(data, compressed);
    }
    if (old.OffsetSlot >= 0)
        Put64(data, old.Offset);
    // Whatever followed the values read (the disk number) stays behind them.
    if (index >= 0 && field.Data.size() > old.Used)
        data.insert(data.end(), field.Data.begin() + static_cast<ptrdiff_t>(old.Used), field.Data.end());
    if (index >= 0 && data.empty())
        fields.Items.erase(fields.Items.begin() + index);
    else if (index >= 0 || !data.empty())
        fields.Add(TZipExtraField(EXTRAFIELD_ID_ZIP64, data));
    h.ExtraField = fields.ToBytes();
    h.ExtraFieldLength = static_cast<uint16_t>(h.ExtraField.size());
    h.UncompressedSize = wide ? ZipMax32 : static_cast<uint32_t>(uncompressed);
    h.CompressedSize = wide ? ZipMax32 : static_cast<uint32_t>(compressed);
}
} // namespace

void TZipHeader::SetZIP64_CompressedSize(uint64_t value) {
    SetZip64Sizes(*this, ZIP64_UncompressedSize(), value);
}

void TZipHeader::SetZIP64_UncompressedSize(uint64_t value) {
    SetZip64Sizes(*this, value, ZIP64_CompressedSize());
}

bool TZipHeader::IsZIP64() const {
    return ZIP64_CompressedSize() > ZipMax32 || ZIP64_UncompressedSize() > ZipMax32;
}

void TZipHeader::SetExtraField_NTFS(const std::string &fileName) {
    if (!FileExists(fileName))
        return;
    TZipExtraFields fields(ExtraField);
    fields.Add(TZipExtraField_NTFS(fileName).ToField());
    ExtraField = fields.ToBytes();
}

// --- TZipFile: construction, modes ---

TCreateDecompressStream TZipFile::OnCreateDecompressStream;
TCreateDecompressStream TZipFile::CreateDecompressStreamCallBack;

TZipFile::TZipFile() = default;

TZipFile::~TZipFile() {
    try {
        // An archive file left by an error on its way is not published: the file keeps what it held.
        if (FWorkingCopy && std::uncaught_exceptions() > FUnwinding)
            Discard();
        else
            Close();
    } catch (...) {
        // A destructor cannot report; callers that must know whether the directory was written call Close.
    }
}

void TZipFile::Open(const std::string &zipFileName, TZipMode openMode) {
    Close();
    if (openMode == zmClosed)
        throw EZipException(texts::SZipInvalidArgument);
    if (openMode == zmRead) {
        auto file = std::make_unique<TFileStream>(zipFileName, fmOpenRead);
        Open(*file, openMode);
        FFileStream = std::move(file);
        return;
    }
    // The file is only read; what is written goes into the working copy. The copy holds the writers' lock
    // from here to Close, and what it starts from is the file it locked.
    if (openMode == zmReadWrite)
        TFileStream(zipFileName, fmOpenRead);
    auto copy = std::make_unique<TZipWorkingCopy>(zipFileName);
    if (openMode == zmReadWrite)
        copy->CopyOfFile();
    Open(*copy, openMode);
    FWorkingCopy = std::move(copy);
    FUnwinding = std::uncaught_exceptions();
}

void TZipFile::Open(TStream &zipFileStream, TZipMode openMode) {
    Close();
    if (openMode == zmClosed)
        throw EZipException(texts::SZipInvalidArgument);
    if (openMode == zmRead && zipFileStream.Size() == 0)
        throw EZipException(texts::SZipStreamReadError);
    FStream = &zipFileStream;
    FStartFileData = zipFileStream.Position();
    // A new archive starts where the stream stands, whatever an earlier archive of this object left; the
    // offsets it records are stream positions.
    FEndFileData = FStartFileData;
    FBase = 0;
    FWriteFailure.clear();
    InvalidateIndex();
    if (openMode == zmRead || openMode == zmReadWrite) {
        try {
            ReadCentralHeader();
        } catch (...) {
            FStream = nullptr;
            FFiles.clear();
            throw;
        }
    }
    FMode = openMode;
}

void TZipFile::Close() {
    const auto reset = sys::ScopeExit([this] { Discard(); });
    if (FMode != zmReadWrite && FMode != zmWrite)
        return;
    if (FWorkingCopy && !FWriteFailure.empty())
        throw EZipException(Format(texts::SZipNotSaved, FWorkingCopy->FileName(), FWriteFailure));
    WriteCentralDirectory();
    if (FWorkingCopy)
        FWorkingCopy->Publish();
}

void TZipFile::Discard() {
    FMode = zmClosed;
    FFiles.clear();
    InvalidateIndex();
    FStream = nullptr;
    FFileStream.reset();
    FWorkingCopy.reset();
    FWriteFailure.clear();
}

TZipFile::TWriteGuard::TWriteGuard(TZipFile &zip) : FZip(zip), FUnwinding(std::uncaught_exceptions()) {}

TZipFile::TWriteGuard::~TWriteGuard() {
    if (std::uncaught_exceptions() <= FUnwinding || !FZip.FWorkingCopy || !FZip.FWriteFailure.empty())
        return;
    FZip.FWriteFailure = FZip.FWorkingCopy->LastError();
    if (FZip.FWriteFailure.empty())
        FZip.FWriteFailure = "an entry was not written whole";
}

void TZipFile::DropLastEntries(int count, int64_t end) {
    CheckWrite();
    if (count < 0 || static_cast<size_t>(count) > FFiles.size() || end < FStartFileData || end > FEndFileData)
        throw EZipException(texts::SZipInvalidArgument);
    FFiles.resize(static_cast<size_t>(count));
    FEndFileData = end;
    InvalidateIndex();
}

void TZipFile::WriteCentralDirectory() {
    if (FFiles.empty() && RecordsInFront(FEndFileData))
        throw EZipException(texts::SZipEmptyBehindRecords);
    TBytes out;
    // The end record counts entries in 16 bits, and 0xFFFF there sends readers to the ZIP64 record: from
    // that many entries on, the count is in the ZIP64 record alone.
    bool zip64 = FFiles.size() >= 0xFFFF;
    for (const auto &header : FFiles) {
        if (!zip64)
            zip64 = header.IsZIP64();
        AppendCentralHeader(out, header);
    }
    const uint64_t dirSize = out.size();
    if (dirSize > ZipMax32)
        throw EZipException(texts::SZipErrorWrite);
    // The directory's offset as the archive records it (see FBase).
    const uint64_t dirOffset = static_cast<uint64_t>(FEndFileData - FBase);
    const uint64_t dirEnd = dirOffset + dirSize;
    if (!zip64)
        zip64 = dirEnd > ZipMax32;
    if (zip64) {
        TZip64_EndOfCentralDirectory record;
        record.Init();
        record.EntriesOnDisk = record.TotalEntries = FFiles.size();
        record.DirectorySize = dirSize;
        record.DirectoryOffset = dirOffset;
        PutBytes(out, record.ToBytes());
        TZip64_EndOfCentralDirectoryLocator locator;
        locator.Init();
        locator.RelativeOffset = dirEnd;
        locator.TotalDisks = 1;
        PutBytes(out, locator.ToBytes());
    }
    const size_t commentLength = std::min<size_t>(FComment.size(), 0xFFFF);
    Put32(out, SIGNATURE_ZIPENDOFHEADER);
    Put16(out, 0);
    Put16(out, 0);
    const uint16_t count = static_cast<uint16_t>(std::min<size_t>(FFiles.size(), 0xFFFF));
    Put16(out, count);
    Put16(out, count);
    Put32(out, static_cast<uint32_t>(dirSize));
    Put32(out, dirOffset > ZipMax32 ? ZipMax32 : static_cast<uint32_t>(dirOffset));
    Put16(out, static_cast<uint16_t>(commentLength));
    out.insert(out.end(), FComment.begin(), FComment.begin() + static_cast<ptrdiff_t>(commentLength));

    FStream->Seek(FEndFileData, soBeginning);
    VerifyWrite(*FStream, out);
    // Whatever stood behind the new end record (a longer old directory or comment) would be found by the
    // next end-record search, so it goes.
    const int64_t end = FStream->Position();
    if (FStream->Size() > end) {
        try {
            FStream->SetSize(end);
        } catch (const EStreamError &) {
            if (dynamic_cast<TFileStream *>(FStream))
                throw;
        }
    }
}

// --- reading the directory ---

bool TZipFile::LocateEndOfCentralHeader(TZipEndOfCentralHeader &header, int64_t &position) {
    const int64_t size = FStream->Size();
    const int64_t range = std::min(size, EndRecordSearchRange);
    if (range < static_cast<int64_t>(EndOfCentralHeaderSize))
        return false;
    TBytes tail(static_cast<size_t>(range));
    FStream->Seek(size - range, soBeginning);
    VerifyRead(*FStream, tail.data(), range);
    // A comment may hold the signature, a whole record even, and the comment length with the comment's
    // first bytes may form it: the last signature is not always the record. The record is one whose comment
    // ends exactly at the end of the stream and that follows its directory (a central header where its
    // directory starts, no entries, or the ZIP64 locator in front of it); failing that the first one whose
    // comment ends at the end, since a real record's comment covers every later one; only when none does
    // (trailing data, a comment cut short) the last signature is taken.
    auto followsDirectory = [&](int64_t i) {
        const uint8_t *p = tail.data() + i;
        const int64_t at = size - range + i;
        auto signatureAt = [&](int64_t where, uint32_t signature) {
            if (where < 0 || where + 4 > size)
                return false;
            uint8_t bytes[4];
            FStream->Seek(where, soBeginning);
            return FStream->Read(bytes, 4) == 4 && Get32(bytes) == signature;
        };
        if (signatureAt(at - static_cast<int64_t>(TZip64_EndOfCentralDirectoryLocator::Size),
                        SIGNATURE_ZIP64_ENDOFCENTRALDIRECTORYLOCATOR))
            return true;
        if (Get16(p + 10) == 0)
            return Get32(p + 12) == 0;
        return signatureAt(at - static_cast<int64_t>(Get32(p + 12)), SIGNATURE_CENTRALHEADER);
    };
    int64_t found = -1, firstEnding = -1, sound = -1;
    for (int64_t i = range - EndOfCentralHeaderSize; i >= 0; --i) {
        const uint8_t *p = tail.data() + i;
        if (Get32(p) != SIGNATURE_ZIPENDOFHEADER)
            continue;
        if (found < 0)
            found = i;
        if (i + static_cast<int64_t>(EndOfCentralHeaderSize) + Get16(p + 20) == range) {
            firstEnding = i;
            if (followsDirectory(i))
                sound = i;
        }
    }
    if (sound >= 0)
        found = sound;
    else if (firstEnding >= 0)
        found = firstEnding;
    if (found >= 0) {
        const int64_t i = found;
        const uint8_t *p = tail.data() + i;
        header.DiskNumber = Get16(p + 4);
        header.CentralDirStartDisk = Get16(p + 6);
        header.NumEntriesThisDisk = Get16(p + 8);
        header.CentralDirEntries = Get16(p + 10);
        header.CentralDirSize = Get32(p + 12);
        header.CentralDirOffset = Get32(p + 16);
        header.CommentLength = Get16(p + 20);
        position = size - range + i;
        // A comment cut short by the end of the stream keeps zeros at its end.
        FComment.assign(header.CommentLength, 0);
        const int64_t available = std::min<int64_t>(header.CommentLength, range - i - EndOfCentralHeaderSize);
        if (available > 0)
            std::memcpy(FComment.data(), p + EndOfCentralHeaderSize, static_cast<size_t>(available));
        return true;
    }
    return false;
}

namespace {

// Whether the stream holds the signature of a header or end record of an archive between `from` and `to`.
bool HoldsZipRecord(TStream &stream, int64_t from, int64_t to) {
    constexpr int64_t Block = 1 << 16;
    TBytes buffer;
    // Blocks overlap by three bytes, so that a signature across their border is seen.
    for (int64_t at = from; at + 4 <= to; at += Block - 3) {
        const int64_t count = std::min(Block, to - at);
        buffer.resize(static_cast<size_t>(count));
        stream.Seek(at, soBeginning);
        VerifyRead(stream, buffer.data(), count);
        for (int64_t i = 0; i + 4 <= count; ++i) {
            const uint8_t *p = buffer.data() + i;
            if (p[0] != 'P' || p[1] != 'K')
                continue;
            switch (Get32(p)) {
            case SIGNATURE_LOCALHEADER:
            case SIGNATURE_CENTRALHEADER:
            case SIGNATURE_ZIPENDOFHEADER:
            case SIGNATURE_ZIP64_ENDOFCENTRALDIRECTORY:
            case SIGNATURE_ZIP64_ENDOFCENTRALDIRECTORYLOCATOR:
                return true;
            default:
                break;
            }
        }
        if (at + count >= to)
            break;
    }
    return false;
}

} // namespace

bool TZipFile::RecordsInFront(int64_t end) {
    return HoldsZipRecord(*FStream, 0, end);
}

int64_t TZipFile::FindBase(int64_t directoryEnd, uint64_t dirOffset, uint64_t dirSize, uint64_t entries) {
    // Info-ZIP's self-extractors record stream positions; a plain concatenation, Python writing into a
    // stream at another position and most other tools count from the archive's start, so the directory
    // then stands the length of the prefix later than recorded. Where it really ends tells that length: a
    // directory found where the end record puts it decides, as it does for Python and Info-ZIP; else the
    // recorded offsets are taken as positions.
    if (dirSize > static_cast<uint64_t>(directoryEnd))
        return 0;
    const uint64_t dirStart = static_cast<uint64_t>(directoryEnd) - dirSize;
    if (dirOffset >= dirStart || entries == 0)
        return 0;
    uint8_t signature[4];
    FStream->Seek(static_cast<int64_t>(dirStart), soBeginning);
    if (FStream->Read(signature, 4) == 4 && Get32(signature) == SIGNATURE_CENTRALHEADER)
        return static_cast<int64_t>(dirStart - dirOffset);
    return 0;
}

void TZipFile::ReadCentralHeader() {
    FFiles.clear();
    InvalidateIndex();
    FBase = 0;
    const int64_t size = FStream->Size();
    if (size == 0)
        return;
    TZipEndOfCentralHeader end;
    int64_t endPosition = 0;
    if (!LocateEndOfCentralHeader(end, endPosition))
        throw EZipException(texts::SZipErrorRead);

    // The two counts of a one-disk archive are the same number: where they differ, one was changed, and
    // either could be the one that lies.
    if (end.NumEntriesThisDisk != end.CentralDirEntries)
        throw EZipException(Format(texts::SZipEndRecordCounts, end.NumEntriesThisDisk, end.CentralDirEntries));
    uint64_t entries = end.CentralDirEntries;
    uint64_t dirSize = end.CentralDirSize;
    uint64_t dirOffset = end.CentralDirOffset;
    // The directory ends at the end record, or at the ZIP64 end record in front of it. That record is
    // looked for also when no value of the end record sends there: writers add it when an entry needs
    // ZIP64, and where the directory ends tells the length of a prefix.
    int64_t dirLimit = endPosition;
    constexpr int64_t LocatorSize = TZip64_EndOfCentralDirectoryLocator::Size;
    constexpr int64_t RecordSize = TZip64_EndOfCentralDirectory::Size;
    if (endPosition >= LocatorSize + RecordSize) {
        uint8_t raw[LocatorSize];
        FStream->Seek(endPosition - LocatorSize, soBeginning);
        VerifyRead(*FStream, raw, LocatorSize);
        const auto locator = TZip64_EndOfCentralDirectoryLocator::FromBytes(raw);
        // Unless the end record sends there, a record must agree with it, so that a directory whose last
        // bytes happen to look like a locator is not cut short.
        const bool sent = end.CentralDirOffset == ZipMax32 || end.CentralDirSize == ZipMax32 ||
                          end.CentralDirEntries == 0xFFFF;
        auto agrees = [&](const TZip64_EndOfCentralDirectory &record) {
            return sent || (record.DirectoryOffset == end.CentralDirOffset &&
                            record.DirectorySize == end.CentralDirSize &&
                            (record.TotalEntries & 0xFFFF) == end.CentralDirEntries);
        };
        if (locator.Signature == SIGNATURE_ZIP64_ENDOFCENTRALDIRECTORYLOCATOR) {
            // Writers put the record right before the locator. The locator's offset counts from the
            // archive's start like the others, so behind a prefix it points elsewhere: it comes second.
            const int64_t latest = endPosition - LocatorSize - RecordSize;
            int64_t candidates[2] = {latest, -1};
            if (locator.RelativeOffset < static_cast<uint64_t>(latest))
                candidates[1] = static_cast<int64_t>(locator.RelativeOffset);
            for (const int64_t at : candidates) {
                if (at < 0)
                    continue;
                uint8_t data[RecordSize];
                FStream->Seek(at, soBeginning);
                VerifyRead(*FStream, data, RecordSize);
                const auto record = TZip64_EndOfCentralDirectory::FromBytes(data);
                if (record.Signature != SIGNATURE_ZIP64_ENDOFCENTRALDIRECTORY || !agrees(record))
                    continue;
                dirLimit = at;
                if (end.CentralDirOffset == ZipMax32)
                    dirOffset = record.DirectoryOffset;
                if (end.CentralDirSize == ZipMax32)
                    dirSize = record.DirectorySize;
                if (end.CentralDirEntries == 0xFFFF) {
                    if (record.EntriesOnDisk != record.TotalEntries)
                        throw EZipException(Format(texts::SZipEndRecordCounts,
                                                   static_cast<int64_t>(record.EntriesOnDisk),
                                                   static_cast<int64_t>(record.TotalEntries)));
                    entries = record.TotalEntries;
                }
                break;
            }
        }
    }
    FBase = FindBase(dirLimit, dirOffset, dirSize, entries);
    const uint64_t limit = static_cast<uint64_t>(dirLimit - FBase);
    if (dirOffset > limit || dirSize > limit - dirOffset)
        throw EZipException(texts::SZipDirectoryOutside);
    if (entries > dirSize / CentralHeaderSize)
        throw EZipException(texts::SZipCountMismatch);

    const int64_t dirStart = FBase + static_cast<int64_t>(dirOffset);
    // What stands between the directory and the end record, and with no entries all that stands before the
    // end record, belongs to no entry: a record of the archive there (an end record appended behind a whole
    // archive, with or without bytes between them, or a directory the count leaves out) would load part of
    // the archive as all of it, and the next save would write only that part.
    if (entries == 0 ? RecordsInFront(dirLimit)
                     : HoldsZipRecord(*FStream, dirStart + static_cast<int64_t>(dirSize), dirLimit))
        throw EZipException(texts::SZipUnaccountedRecords);
    TBytes dir(static_cast<size_t>(dirSize));
    FStream->Seek(dirStart, soBeginning);
    VerifyRead(*FStream, dir.data(), static_cast<int64_t>(dirSize));
    FEndFileData = dirStart;

    FFiles.reserve(static_cast<size_t>(entries));
    size_t pos = 0;
    for (uint64_t i = 0; i < entries; ++i) {
        if (dir.size() - pos < 4)
            throw EZipException(texts::SZipCountMismatch);
        const uint8_t *p = dir.data() + pos;
        if (Get32(p) != SIGNATURE_CENTRALHEADER)
            throw EZipException(texts::SZipInvalidCentralHeader);
        if (dir.size() - pos < CentralHeaderSize)
            throw EZipException(texts::SZipCountMismatch);
        TZipHeader h;
        h.MadeByVersion = Get16(p + 4);
        h.RequiredVersion = Get16(p + 6);
        h.Flag = Get16(p + 8);
        h.CompressionMethod = Get16(p + 10);
        h.ModifiedDateTime = Get32(p + 12);
        h.CRC32 = Get32(p + 16);
        h.CompressedSize = Get32(p + 20);
        h.UncompressedSize = Get32(p + 24);
        h.FileNameLength = Get16(p + 28);
        h.ExtraFieldLength = Get16(p + 30);
        h.FileCommentLength = Get16(p + 32);
        h.DiskNumberStart = Get16(p + 34);
        h.InternalAttributes = Get16(p + 36);
        h.ExternalAttributes = Get32(p + 38);
        h.LocalHeaderOffset = Get32(p + 42);
        const size_t variable = size_t(h.FileNameLength) + h.ExtraFieldLength + h.FileCommentLength;
        if (dir.size() - pos - CentralHeaderSize < variable)
            throw EZipException(texts::SZipCountMismatch);
        const uint8_t *v = p + CentralHeaderSize;
        h.FileName.assign(v, v + h.FileNameLength);
        v += h.FileNameLength;
        h.ExtraField.assign(v, v + h.ExtraFieldLength);
        v += h.ExtraFieldLength;
        h.FileComment.assign(v, v + h.FileCommentLength);
        pos += CentralHeaderSize + variable;
        FFiles.push_back(std::move(h));
    }
    // The count must cover the whole directory: one that leaves headers out would load part of the
    // archive as if it were all of it. Only a digital signature record may close the directory.
    if (pos != dir.size()) {
        const size_t rest = dir.size() - pos;
        const uint8_t *p = dir.data() + pos;
        if (rest < 6 || Get32(p) != 0x05054B50 || size_t(6) + Get16(p + 4) != rest)
            throw EZipException(texts::SZipCountMismatch);
    }

    // Every entry must lie in front of the directory, and no two may share bytes: overlapping entries are
    // the trick of archives that expand far beyond their size.
    struct TPlace {
        uint64_t Offset;
        uint64_t MinimalEnd;
        size_t Index;
    };
    std::vector<TPlace> places;
    places.reserve(FFiles.size());
    for (size_t i = 0; i < FFiles.size(); ++i) {
        const TZipHeader &h = FFiles[i];
        const TZip64Values values = ResolveZip64(h);
        // Checked before adding, so that no sum of forged values wraps around.
        if (values.Offset > dirOffset || values.Compressed > dirOffset)
            throw EZipException(Format(texts::SZipEntryOutside, ShownName(EntryName(h))));
        const uint64_t minimalEnd = values.Offset + LocalHeaderSize + h.FileNameLength + values.Compressed;
        if (minimalEnd > dirOffset)
            throw EZipException(Format(texts::SZipEntryOutside, ShownName(EntryName(h))));
        places.push_back({values.Offset, minimalEnd, i});
    }
    std::sort(places.begin(), places.end(), [](const TPlace &a, const TPlace &b) {
        return a.Offset != b.Offset ? a.Offset < b.Offset : a.Index < b.Index;
    });
    for (size_t k = 0; k + 1 < places.size(); ++k)
        if (places[k].MinimalEnd > places[k + 1].Offset)
            throw EZipException(Format(texts::SZipEntriesOverlap, ShownName(EntryName(FFiles[places[k].Index])),
                                       ShownName(EntryName(FFiles[places[k + 1].Index]))));
}

// --- queries ---

void TZipFile::CheckOpen() const {
    if (FMode == zmClosed)
        throw EZipException(texts::SZipNotOpen);
}
void TZipFile::CheckWrite() const {
    if (FMode != zmReadWrite && FMode != zmWrite)
        throw EZipException(texts::SZipNoWrite);
}
void TZipFile::CheckRead() const {
    if (FMode != zmRead && FMode != zmReadWrite)
        throw EZipException(texts::SZipNoRead);
}
void TZipFile::CheckIndex(int index) const {
    if (index < 0 || index >= static_cast<int>(FFiles.size()))
        throw EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
}

std::string TZipFile::DecodeName(const TBytes &bytes) const {
    try {
        return TEncoding::GetEncoding(FUTF8Support ? 65001 : 437).GetString(bytes);
    } catch (const EEncodingError &) {
        // A name flagged as UTF-8 that is not: show its bytes as code page 437 rather than fail a listing.
        return TEncoding::GetEncoding(437).GetString(bytes);
    }
}

TBytes TZipFile::EncodeName(const std::string &text) const {
    const TBytes bytes = TEncoding::GetEncoding(FUTF8Support ? 65001 : 437).GetBytes(text);
    // Code page 437 would turn what it cannot hold into '?'.
    if (DecodeName(bytes) != text)
        throw EZipException(Format(texts::SZipUnencodableText, text));
    return bytes;
}

std::string TZipFile::EntryName(const TZipHeader &header) const {
    std::string name;
    if (GetUTF8PathFromExtraField(header, name))
        return name;
    return DecodeEntryText(header.Flag, header.FileName);
}

std::string TZipFile::DecodeEntryText(uint16_t flag, const TBytes &bytes) {
    if (flag & 0x0800) {
        try {
            return TEncoding::UTF8().GetString(bytes);
        } catch (const EEncodingError &) {
            // A name flagged as UTF-8 that is not: show its bytes as code page 437 rather than fail a
            // listing.
        }
    }
    return TEncoding::GetEncoding(437).GetString(bytes);
}

TBytes TZipFile::EncodeEntryName(const std::string &name, uint16_t &flag) const {
    if (!FUTF8Support) {
        TBytes bytes = TEncoding::GetEncoding(437).GetBytes(name);
        if (DecodeEntryText(0, bytes) == name) {
            flag = static_cast<uint16_t>(flag & ~0x0800);
            return bytes;
        }
        // Characters that code page 437 cannot hold keep the name in UTF-8, flagged, as other tools write it.
    }
    TBytes bytes = TEncoding::UTF8().GetBytes(name);
    flag = static_cast<uint16_t>(flag | 0x0800);
    if (DecodeEntryText(flag, bytes) != name)
        throw EZipException(Format(texts::SZipInvalidName, ShownName(name)));
    return bytes;
}

int64_t TZipFile::EntryStart(const TZipHeader &header) const {
    return FBase + static_cast<int64_t>(header.ZIP64_LocalHeaderOffset());
}

void TZipFile::InvalidateIndex() {
    FIndexValid = false;
    FNameIndex.clear();
    FStarts.clear();
}

void TZipFile::BuildIndex() const {
    if (FIndexValid)
        return;
    FNameIndex.clear();
    FNameIndex.reserve(FFiles.size());
    FStarts.clear();
    FStarts.reserve(FFiles.size());
    for (size_t i = 0; i < FFiles.size(); ++i) {
        FNameIndex.emplace(LowerCase(EntryName(FFiles[i])), static_cast<int>(i));
        FStarts.push_back(EntryStart(FFiles[i]));
    }
    std::sort(FStarts.begin(), FStarts.end());
    FIndexValid = true;
}

int TZipFile::FileCount() const {
    CheckOpen();
    return static_cast<int>(FFiles.size());
}

std::vector<std::string> TZipFile::FileNames() const {
    CheckOpen();
    std::vector<std::string> names;
    names.reserve(FFiles.size());
    for (const auto &h : FFiles)
        names.push_back(EntryName(h));
    return names;
}

std::vector<TZipHeader> TZipFile::FileInfos() const {
    CheckOpen();
    return FFiles;
}

std::string TZipFile::FileName(int index) const {
    CheckOpen();
    CheckIndex(index);
    return EntryName(FFiles[static_cast<size_t>(index)]);
}

TZipHeader TZipFile::FileInfo(int index) const {
    CheckOpen();
    CheckIndex(index);
    return FFiles[static_cast<size_t>(index)];
}

std::string TZipFile::FileComment(int index) const {
    CheckOpen();
    CheckIndex(index);
    const TZipHeader &h = FFiles[static_cast<size_t>(index)];
    return DecodeEntryText(h.Flag, h.FileComment);
}

void TZipFile::SetFileComment(int index, const std::string &value) {
    CheckWrite();
    CheckIndex(index);
    auto &h = FFiles[static_cast<size_t>(index)];
    // The comment shares the entry's encoding with its name, which is written already.
    TBytes bytes = TEncoding::GetEncoding(h.Flag & 0x0800 ? 65001 : 437).GetBytes(value);
    if (DecodeEntryText(h.Flag, bytes) != value)
        throw EZipException(Format(texts::SZipUnencodableText, value));
    bytes.resize(std::min<size_t>(bytes.size(), 0xFFFF));
    h.FileCommentLength = static_cast<uint16_t>(bytes.size());
    h.FileComment = std::move(bytes);
}

std::string TZipFile::Comment() const {
    CheckOpen();
    return DecodeName(FComment);
}

void TZipFile::SetComment(const std::string &value) {
    CheckWrite();
    TBytes bytes = EncodeName(value);
    bytes.resize(std::min<size_t>(bytes.size(), 0xFFFF));
    FComment = std::move(bytes);
}

void TZipFile::SetUTF8Support(bool value) {
    if (value == FUTF8Support)
        return;
    CheckWrite();
    if (!FFiles.empty())
        throw EZipException(texts::SZipNotEmpty);
    FUTF8Support = value;
}

int TZipFile::IndexOf(const std::string &fileName) const {
    if (FFiles.empty())
        return -1;
    BuildIndex();
    const auto found = FNameIndex.find(LowerCase(fileName));
    return found == FNameIndex.end() ? -1 : found->second;
}

// --- adding ---

void TZipFile::CheckFileName(const std::string &name) const {
    if (name.empty())
        throw EZipException(texts::SZipFileNameEmpty);
}

void TZipFile::DoProgress(int64_t position) {
    if (OnProgress)
        OnProgress(*this, FCurrentFile, FCurrentHeader, position);
}

void TZipFile::Add(const std::string &fileName, const std::string &archiveFileName,
                   TZipCompression compression) {
    CheckFileName(fileName);
    CheckWrite();
    THandlerPair pair;
    if (!FindHandler(compression, pair))
        throw EZipException(Format(texts::SZipNoCompressionHandler, TZipCompressionToString(compression)));
    FCurrentFile = fileName;
    try {
        TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
        TZipHeader header;
        header.CompressionMethod = compression;
        header.ModifiedDateTime = DateTimeToWinFileDate(FileGetLastWriteTime(fileName));
        const int attributes = FileGetAttr(fileName);
        header.ExternalAttributes = attributes < 0 ? 0 : static_cast<uint32_t>(attributes);
        header.FileName = EncodeEntryName(
            archiveFileName.empty() ? ExtractFileName(fileName) : archiveFileName, header.Flag);
        Add(file, header);
    } catch (...) {
        FCurrentFile.clear();
        throw;
    }
    FCurrentFile.clear();
}

void TZipFile::Add(const TBytes &data, const std::string &archiveFileName, TZipCompression compression) {
    CheckFileName(archiveFileName);
    CheckWrite();
    TBytesStream stream(data);
    Add(stream, archiveFileName, compression, 0);
}

void TZipFile::Add(TStream &data, const std::string &archiveFileName, TZipCompression compression,
                   TFileAttributes externalAttributes) {
    CheckFileName(archiveFileName);
    CheckWrite();
    THandlerPair pair;
    if (!FindHandler(compression, pair))
        throw EZipException(Format(texts::SZipNoCompressionHandler, TZipCompressionToString(compression)));
    TZipHeader header;
    header.CompressionMethod = compression;
    header.ModifiedDateTime = DateTimeToWinFileDate(Now());
    header.ExternalAttributes = externalAttributes;
    header.FileName = EncodeEntryName(archiveFileName, header.Flag);
    Add(data, header);
}

void TZipFile::Add(TStream &data, const TZipHeader &localHeader, TZipHeader *centralHeader) {
    CheckWrite();
    // The 32-bit offset field cannot hold 0xFFFFFFFF or more (that value means "see ZIP64").
    if (FEndFileData - FBase >= static_cast<int64_t>(ZipMax32))
        throw EZipException(texts::SZipOffsetTooLarge);
    // The records keep a name's length in 16 bits: a longer one would be cut in the length field while
    // all its bytes are written, and the archive could not be read past that entry.
    for (const TZipHeader *h : {&localHeader, static_cast<const TZipHeader *>(centralHeader)})
        if (h && h->FileName.size() > 0xFFFF)
            throw EZipException(Format(texts::SZipNameTooLong, static_cast<int64_t>(h->FileName.size())));
    TZipHeader local = localHeader;
    local.LocalHeaderOffset = static_cast<uint32_t>(FEndFileData - FBase);
    if ((local.MadeByVersion & 0xFF) < 20)
        local.MadeByVersion = static_cast<uint16_t>((local.MadeByVersion & 0xFF00) | 20);
    if (local.RequiredVersion < 20)
        local.RequiredVersion = 20;
    local.FileNameLength = static_cast<uint16_t>(local.FileName.size());
    local.ExtraFieldLength = static_cast<uint16_t>(local.ExtraField.size());

    TZipHeader central = centralHeader ? *centralHeader : local;
    if (centralHeader) {
        central.LocalHeaderOffset = local.LocalHeaderOffset;
        if ((central.MadeByVersion & 0xFF) < 20)
            central.MadeByVersion = static_cast<uint16_t>((central.MadeByVersion & 0xFF00) | 20);
        if (central.RequiredVersion < 20)
            central.RequiredVersion = 20;
        central.FileNameLength = static_cast<uint16_t>(central.FileName.size());
        central.ExtraFieldLength = static_cast<uint16_t>(central.ExtraField.size());
    }
    central.FileCommentLength = static_cast<uint16_t>(std::min<size_t>(central.FileComment.size(), 0xFFFF));
    central.FileComment.resize(central.FileCommentLength);

    const int64_t dataPosition = data.Position();
    const uint64_t uncompressed = static_cast<uint64_t>(std::max<int64_t>(0, data.Size() - dataPosition));
    const bool reserved = MayNeedZIP64(uncompressed, local.CompressionMethod);
    StoreSizes(local, uncompressed, 0, reserved);
    // Extra fields have 16-bit lengths too; the central one may still grow by the ZIP64 sizes below.
    if (local.ExtraField.size() > 0xFFFF || central.ExtraField.size() > 0xFFFF)
        throw EZipException(texts::SZipInvalidExtraField);

    const THandlerPair pair = HandlerOrRaise(local.CompressionMethod);
    const TWriteGuard guard(*this);
    FStream->Seek(FEndFileData, soBeginning);
    const int64_t headerStart = FEndFileData;
    TBytes headerBytes = LocalHeaderBytes(local);
    VerifyWrite(*FStream, headerBytes);
    const int64_t dataStart = FStream->Position();

    uint32_t crc = local.CRC32;
    FCurrentHeader = local;
    try {
        std::unique_ptr<TStream> compressor = pair.Compress(*FStream, *this, local);
        auto *zlib = dynamic_cast<TZCompressionStream *>(compressor.get());
        if (zlib)
            zlib->OnProgress = [this](TStream &sender) { DoProgress(sender.Position()); };
        TBytes buffer(static_cast<size_t>(std::min<uint64_t>(uncompressed, MoveBlockSize)));
        for (uint64_t done = 0; done < uncompressed;) {
            const int64_t chunk =
                static_cast<int64_t>(std::min<uint64_t>(uncompressed - done, MoveBlockSize));
            data.ReadBuffer(buffer.data(), chunk);
            crc = Crc32(crc, buffer.data(), static_cast<size_t>(chunk));
            VerifyWrite(*compressor, buffer.data(), chunk);
            done += static_cast<uint64_t>(chunk);
        }
        if (zlib)
            zlib->Finish();
        DoProgress(compressor->Position());
    } catch (...) {
        FCurrentHeader = {};
        throw;
    }
    FCurrentHeader = {};

    const int64_t dataEnd = FStream->Position();
    const uint64_t compressed = static_cast<uint64_t>(dataEnd - dataStart);
    // Without a reserved field a ZIP64 local header would be longer than the one already written.
    if (!reserved && uncompressed <= ZipMax32 && compressed > ZipMax32)
        throw EZipException(texts::SZipErrorWrite);
    local.CRC32 = crc;
    StoreSizes(local, uncompressed, compressed, reserved);
    central.CRC32 = crc;
    StoreSizes(central, uncompressed, compressed, false);
    // The entry is not taken: what was written lies beyond the end of the file data and is overwritten.
    if (central.ExtraField.size() > 0xFFFF)
        throw EZipException(texts::SZipInvalidExtraField);

    headerBytes = LocalHeaderBytes(local);
    FStream->Seek(headerStart + 4, soBeginning);
    VerifyWrite(*FStream, headerBytes.data() + 4, static_cast<int64_t>(headerBytes.size()) - 4);
    FStream->Seek(dataEnd, soBeginning);
    FEndFileData = dataEnd;
    if (FIndexValid) {
        // The new entry starts behind all others, so the positions stay sorted.
        FNameIndex.emplace(LowerCase(EntryName(central)), static_cast<int>(FFiles.size()));
        FStarts.push_back(headerStart);
    }
    FFiles.push_back(std::move(central));
}

// --- reading entries ---

int64_t TZipFile::EntryLimit(int index) const {
    BuildIndex();
    const int64_t start = EntryStart(FFiles[static_cast<size_t>(index)]);
    const auto next = std::upper_bound(FStarts.begin(), FStarts.end(), start);
    return next == FStarts.end() ? FEndFileData : std::min(FEndFileData, *next);
}

// What an extraction keeps from entry to entry.
struct TZipFile::TExtraction {
    std::unique_ptr<TZDecompressionStream> Inflater;
    TBytes Buffer;
    // Folders below the target made or found and checked, each with its '/'.
    std::unordered_set<std::string> Folders;
};

void TZipFile::Read(int index, std::unique_ptr<TStream> &stream, TZipHeader &localHeader) {
    stream = OpenEntry(index, localHeader, nullptr);
}

std::unique_ptr<TStream> TZipFile::OpenEntry(int index, TZipHeader &localHeader, TExtraction *extraction,
                                             bool headerOnly) {
    CheckRead();
    if (index < 0 || index >= static_cast<int>(FFiles.size()))
        throw EZipException(texts::SFileNotFound);
    const TZipHeader &central = FFiles[static_cast<size_t>(index)];
    const std::string name = ShownName(EntryName(central));
    localHeader = TZipHeader{};

    const int64_t start = EntryStart(central);
    const int64_t limit = EntryLimit(index);
    uint8_t raw[LocalHeaderSize];
    if (start + static_cast<int64_t>(LocalHeaderSize) > limit)
        throw EZipException(Format(texts::SZipEntryOutside, name));
    FStream->Seek(start, soBeginning);
    VerifyRead(*FStream, raw, LocalHeaderSize);
    if (Get32(raw) != SIGNATURE_LOCALHEADER)
        throw EZipException(texts::SZipInvalidLocalHeader);
    localHeader.RequiredVersion = Get16(raw + 4);
    localHeader.Flag = Get16(raw + 6);
    localHeader.CompressionMethod = Get16(raw + 8);
    localHeader.ModifiedDateTime = Get32(raw + 10);
    localHeader.CRC32 = Get32(raw + 14);
    localHeader.CompressedSize = Get32(raw + 18);
    localHeader.UncompressedSize = Get32(raw + 22);
    localHeader.FileNameLength = Get16(raw + 26);
    localHeader.ExtraFieldLength = Get16(raw + 28);
    const int64_t dataStart =
        start + LocalHeaderSize + localHeader.FileNameLength + localHeader.ExtraFieldLength;
    const uint64_t compressed = central.ZIP64_CompressedSize();
    const uint64_t uncompressed = central.ZIP64_UncompressedSize();
    if (dataStart > limit || compressed > static_cast<uint64_t>(limit - dataStart))
        throw EZipException(Format(texts::SZipEntryOutside, name));
    localHeader.FileName.resize(localHeader.FileNameLength);
    localHeader.ExtraField.resize(localHeader.ExtraFieldLength);
    VerifyRead(*FStream, localHeader.FileName.data(), localHeader.FileNameLength);
    VerifyRead(*FStream, localHeader.ExtraField.data(), localHeader.ExtraFieldLength);
    // Both records name the entry: where they differ, one of them was changed, and a tool that reads the
    // local headers in sequence would see another archive than the listing shows.
    if (localHeader.FileName != central.FileName)
        throw EZipException(Format(texts::SZipNameMismatch, name,
                                   ShownName(DecodeEntryText(localHeader.Flag, localHeader.FileName))));

    // Bit 0 marks an encrypted entry, whatever the scheme. Only a decompression hook a caller installs can
    // decrypt, and it is asked for deflated entries alone; anything else would read the cipher text as data
    // and fail on its sizes or its CRC, or give back garbage.
    const bool encrypted = ((central.Flag | localHeader.Flag) & 1) != 0;
    if (encrypted && (central.CompressionMethod != zcDeflate ||
                      (!TZipFile::OnCreateDecompressStream && !TZipFile::CreateDecompressStreamCallBack)))
        throw EZipException(Format(texts::SZipEncrypted, name));
    if (central.CompressionMethod == zcStored && compressed != uncompressed)
        throw EZipException(Format(texts::SZipStoredSizeMismatch, name));
    if (uncompressed > 0x10000 && MaxCompressionRatio > 0 &&
        uncompressed / std::max<uint64_t>(compressed, 1) > static_cast<uint64_t>(MaxCompressionRatio))
        throw EZipException(Format(texts::SZipRatioExceeded, name, MaxCompressionRatio));

    if (headerOnly) {
        HandlerOrRaise(central.CompressionMethod);
        return nullptr;
    }
    auto window = std::make_unique<TBoundedStream>(*FStream, dataStart, static_cast<int64_t>(compressed));
    std::unique_ptr<TStream> owned;
    TStream *inner = nullptr;
    if (extraction && OwnInflaterServes(central.CompressionMethod)) {
        if (extraction->Inflater)
            extraction->Inflater->Restart(*window);
        else
            extraction->Inflater = std::make_unique<TZDecompressionStream>(*window, RawDeflateWindowBits);
        inner = extraction->Inflater.get();
    } else {
        owned = HandlerOrRaise(central.CompressionMethod).Decompress(*window, *this, localHeader);
        inner = owned.get();
    }
    if (auto *zlib = dynamic_cast<TZDecompressionStream *>(inner)) {
        zlib->SetUncompressedSize(static_cast<int64_t>(uncompressed));
        zlib->OnProgress = [this](TStream &sender) { DoProgress(sender.Position()); };
    }
    return std::make_unique<TZipEntryStream>(std::move(window), std::move(owned), inner, name,
                                             static_cast<int64_t>(uncompressed), central.CRC32);
}

void TZipFile::Read(const std::string &fileName, std::unique_ptr<TStream> &stream, TZipHeader &localHeader) {
    Read(IndexOf(fileName), stream, localHeader);
}

void TZipFile::Read(int index, TBytes &bytes) {
    std::unique_ptr<TStream> stream;
    TZipHeader local;
    Read(index, stream, local);
    const uint64_t declared = FFiles[static_cast<size_t>(index)].ZIP64_UncompressedSize();
    if (declared > static_cast<uint64_t>(MaxReadSize))
        throw EZipException(Format(texts::SZipEntryTooLarge, ShownName(FileName(index)), MaxReadSize));
    // Read has refused a declared size beyond the compression ratio of the compressed bytes the archive
    // holds, so with that limit in force the buffer is sized once from the declaration: memory stays
    // proportional to the archive. Without it the buffer grows as data arrive.
    const size_t size = static_cast<size_t>(declared);
    bytes.clear();
    size_t filled = 0;
    if (MaxCompressionRatio > 0) {
        bytes.resize(size);
        while (filled < size)
            filled += static_cast<size_t>(
                stream->Read(bytes.data() + filled, static_cast<int64_t>(size - filled)));
    } else {
        bytes.resize(std::min<size_t>(size, 0x10000));
        while (filled < size) {
            if (filled == bytes.size())
                bytes.resize(std::min(size, bytes.size() * 2));
            filled += static_cast<size_t>(
                stream->Read(bytes.data() + filled, static_cast<int64_t>(bytes.size() - filled)));
        }
    }
    // Reading once more lets the entry stream see the data end and check the CRC of an empty entry.
    uint8_t probe;
    if (stream->Read(&probe, 1) != 0)
        throw EZipException(Format(texts::SZipDataError, ShownName(FileName(index)), "data beyond the declared size"));
}

void TZipFile::Read(const std::string &fileName, TBytes &bytes) {
    Read(IndexOf(fileName), bytes);
}

void TZipFile::Test(int index) {
    std::unique_ptr<TStream> stream;
    TZipHeader local;
    Read(index, stream, local);
    TBytes buffer(static_cast<size_t>(std::min<int64_t>(stream->Size(), MoveBlockSize)) + 1);
    // The entry stream checks the CRC as it reaches the declared end; a further byte is data too many.
    while (stream->Read(buffer.data(), static_cast<int64_t>(buffer.size())) > 0) {
    }
}

void TZipFile::TestHeader(int index) {
    TZipHeader local;
    OpenEntry(index, local, nullptr, true);
}

// --- extracting ---

bool TZipFile::GetUTF8PathFromExtraField(const TZipHeader &header, std::string &name) {
    name.clear();
    const size_t length = std::min<size_t>(header.ExtraFieldLength, header.ExtraField.size());
    if (length < 2)
        return false;
    const uint8_t *p = header.ExtraField.data();
    for (size_t i = 0; i + 2 <= length; ++i) {
        if (Get16(p + i) != EXTRAFIELD_ID_UNICODE_PATH)
            continue;
        // A field needs its size, version and CRC (5 data bytes) inside the block to name anything.
        if (i + 9 > length)
            continue;
        const size_t size = Get16(p + i + 2);
        if (size < 5 || i + 4 + size > length)
            continue;
        const uint32_t stored = Get32(p + i + 5);
        if (Crc32(0, header.FileName.data(), header.FileName.size()) != stored)
            return false;
        try {
            name = TEncoding::UTF8().GetString(p + i + 9, size - 5);
        } catch (const EEncodingError &) {
            name.clear();
            return false;
        }
        return true;
    }
    return false;
}

std::string TZipFile::SafeTarget(const std::string &name, const std::string &path, bool createSubdirs,
                                 const std::unordered_set<std::string> *known) const {
    const std::string normal = NormalizePathDelimiters(name);
    if (normal.empty() || normal.find('\0') != std::string::npos)
        throw EZipException(Format(texts::SZipInvalidName, ShownName(name)));
    if (normal[0] == '/')
        throw EZipException(Format(texts::SZipUnsafeName, ShownName(name)));
    std::vector<std::string> parts;
    size_t begin = 0;
    while (begin <= normal.size()) {
        size_t end = normal.find('/', begin);
        if (end == std::string::npos)
            end = normal.size();
        parts.push_back(normal.substr(begin, end - begin));
        begin = end + 1;
    }
    for (const auto &part : parts)
        if (part == ".." || IsDriveName(part))
            throw EZipException(Format(texts::SZipUnsafeName, ShownName(name)));
    const bool folder = normal.back() == '/';
    std::vector<std::string> kept;
    for (const auto &part : parts)
        if (!part.empty() && part != ".")
            kept.push_back(part);
    if (!createSubdirs && !kept.empty())
        kept.erase(kept.begin(), kept.end() - 1);
    if (!createSubdirs && folder)
        kept.clear();
    std::string target = IncludeTrailingPathDelimiter(NormalizePathDelimiters(path));
    for (size_t i = 0; i < kept.size(); ++i) {
        target += kept[i];
        const bool last = i + 1 == kept.size();
        if (!last || folder) {
            target += '/';
            // A link planted below the target folder would lead the writes elsewhere.
            if ((!known || !known->count(target)) && IsSymbolicLink(target.substr(0, target.size() - 1)))
                throw EZipException(Format(texts::SZipUnsafeName, ShownName(name)));
        }
    }
    if (kept.empty() && !folder)
        throw EZipException(Format(texts::SZipInvalidName, ShownName(name)));
    return target;
}

void TZipFile::Extract(int index, const std::string &path, bool createSubdirs) {
    TExtraction extraction;
    ExtractEntry(index, path, createSubdirs, extraction);
}

void TZipFile::ExtractEntry(int index, const std::string &path, bool createSubdirs, TExtraction &extraction) {
    TZipHeader local;
    const std::unique_ptr<TStream> stream = OpenEntry(index, local, &extraction);
    const TZipHeader central = FFiles[static_cast<size_t>(index)];
    const auto clear = sys::ScopeExit([this] {
        FCurrentHeader = {};
        FCurrentFile.clear();
    });
    FCurrentHeader = local;
    // The name the listing shows, so that what is extracted is what was listed.
    const std::string name = EntryName(central);
    const std::string target = SafeTarget(name, path, createSubdirs, &extraction.Folders);
    const std::string folder = ExtractFilePath(target);
    if (createSubdirs && !folder.empty() && !extraction.Folders.count(folder)) {
        if (!ForceDirectories(folder))
            throw EFCreateError(Format(sys::texts::SFCreateError, folder, SysErrorMessage(errno)));
        // SafeTarget has checked every folder below path on the way; none of them is a link now.
        const size_t below = IncludeTrailingPathDelimiter(NormalizePathDelimiters(path)).size();
        for (size_t slash = folder.find('/', below); slash != std::string::npos; slash = folder.find('/', slash + 1))
            extraction.Folders.insert(folder.substr(0, slash + 1));
    }
    if (target.back() == '/')
        return;
    FCurrentFile = target;
    const uint64_t size = central.ZIP64_UncompressedSize();
    TDateTime when;
    const bool dated = WinFileDateToDateTime(local.ModifiedDateTime, when);
    try {
        TExtractedFile file(target);
        TBytes &buffer = extraction.Buffer;
        const size_t block = static_cast<size_t>(std::min<uint64_t>(size, MoveBlockSize));
        if (buffer.size() < block)
            buffer.resize(block);
        for (uint64_t done = 0; done < size;) {
            const int64_t n =
                stream->Read(buffer.data(), static_cast<int64_t>(std::min<uint64_t>(block, size - done)));
            file.Write(buffer.data(), static_cast<size_t>(n));
            done += static_cast<uint64_t>(n);
            DoProgress(static_cast<int64_t>(done));
        }
        uint8_t probe;
        if (stream->Read(&probe, 1) != 0)
            throw EZipException(Format(texts::SZipDataError, ShownName(name), "data beyond the declared size"));
        if (dated)
            FileHandleSetLastWriteTime(file.Handle(), when);
        file.Publish();
    } catch (const TExtractFileError &e) {
        const std::string message = Format(texts::SZipExtractError, ShownName(name), target, e.Reason);
        if (e.Creating)
            throw EFCreateError(message);
        throw EWriteError(message);
    }
    if (size == 0)
        DoProgress(0);
    if ((central.MadeByVersion >> 8) == 0)
        FileSetAttr(target, central.ExternalAttributes & 0xFF);
}

void TZipFile::Extract(const std::string &fileName, const std::string &path, bool createSubdirs) {
    Extract(IndexOf(fileName), path, createSubdirs);
}

void TZipFile::ExtractAll(const std::string &path) {
    CheckRead();
    // The entries are read in the order they are listed, which is mostly their order in the archive.
    TReadAheadStream ahead(*FStream, 0x40000);
    TStream *const archive = FStream;
    FStream = &ahead;
    const auto restore = sys::ScopeExit([this, archive] { FStream = archive; });
    TExtraction extraction;
    for (int i = 0; i < static_cast<int>(FFiles.size()); ++i)
        ExtractEntry(i, path, true, extraction);
}

// Valid is what Open for reading accepts: the whole directory is read and checked, not only the end record.
bool TZipFile::IsValid(const std::string &zipFileName) {
    try {
        TZipFile zip;
        zip.Open(zipFileName, zmRead);
        return true;
    } catch (const EStreamError &) {
        return false;
    } catch (const EZipException &) {
        return false;
    }
}

void TZipFile::ExtractZipFile(const std::string &zipFileName, const std::string &path,
                              const TZipProgressEvent &zipProgress) {
    TZipFile zip;
    if (zipProgress)
        zip.OnProgress = zipProgress;
    zip.Open(zipFileName, zmRead);
    zip.ExtractAll(path);
    zip.Close();
}

void TZipFile::ZipDirectoryContents(const std::string &zipFileName, const std::string &path,
                                    TZipCompression compression, const TZipProgressEvent &zipProgress) {
    TZipFile zip;
    if (zipProgress)
        zip.OnProgress = zipProgress;
    // The new archive replaces the old one only once it is whole (see Open). Neither an old archive inside
    // the folder nor the new one's working file is zipped into it; the folder is listed once the working
    // file is made, when what killed writes of the archive left there has gone.
    struct stat old {};
    const bool exists = ::stat(zipFileName.c_str(), &old) == 0;
    zip.Open(zipFileName, zmWrite);
    struct stat working {};
    ::fstat(zip.FWorkingCopy->Handle(), &working);
    const std::vector<std::string> files = TDirectory::GetFiles(path, "*", soAllDirectories);
    const size_t prefix = IncludeTrailingPathDelimiter(NormalizePathDelimiters(path)).size();
    for (const auto &file : files) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && st.st_dev == working.st_dev &&
            (st.st_ino == working.st_ino || (exists && st.st_dev == old.st_dev && st.st_ino == old.st_ino)))
            continue;
        zip.Add(file, NormalizePathDelimiters(file.substr(prefix)), compression);
    }
    zip.Close();
}

// --- handler registry ---

void TZipFile::RegisterCompressionHandler(TZipCompression compression,
                                          const TStreamConstructor &compressStream,
                                          const TStreamConstructor &decompressStream) {
    auto &registry = Registry();
    std::lock_guard lock(registry.Lock);
    registry.Handlers[compression] = {compressStream, decompressStream};
    if (compression == zcDeflate)
        registry.OwnDeflate = false;
}

void TZipFile::UnregisterCompressionHandler(TZipCompression compression) {
    auto &registry = Registry();
    std::lock_guard lock(registry.Lock);
    registry.Handlers.erase(compression);
    if (compression == zcDeflate)
        registry.OwnDeflate = false;
}

} // namespace velmora
