// ZIP archives: the on-disk records (headers, end records, extra fields, DOS times) and TZipFile, which
// reads, extends, extracts from and rewrites an archive held in a file or any seekable stream.
#pragma once

#include "platform/sys/DateUtils.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Files.h"
#include "platform/sys/Streams.h"
#include "platform/sys/Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velmora {

using sys::TBytes;
using sys::TStream;

class EZipException : public sys::Exception {
public:
    using sys::Exception::Exception;
};

namespace texts {
inline constexpr const char *SZipInvalidArgument = "Ungültiges Argument";
inline constexpr const char *SZipStreamReadError = "Stream-Lesefehler";
inline constexpr const char *SZipErrorRead = "Fehler beim Lesen der Zip-Datei";
inline constexpr const char *SZipErrorWrite = "Fehler beim Schreiben der Zip-Datei";
inline constexpr const char *SZipInvalidCentralHeader = "Ungültige Signatur des zentralen Zip-Headers";
inline constexpr const char *SZipInvalidLocalHeader = "Ungültige Signatur des lokalen Zip-Headers";
inline constexpr const char *SZipNotOpen = "Datei muss geöffnet sein";
inline constexpr const char *SZipNoWrite = "Datei muss zum Schreiben geöffnet sein";
inline constexpr const char *SZipNoRead = "Datei muss zum Lesen geöffnet sein";
inline constexpr const char *SZipNotEmpty = "Zip-Datei muss leer sein";
inline constexpr const char *SZipFileNameEmpty = "Dateiname darf nicht leer sein";
inline constexpr const char *SFileNotFound = "Die angegebene Datei wurde nicht gefunden";
inline constexpr const char *SZipNoCompressionHandler =
    "Unterstützung für Komprimierungsmethode nicht registriert: %s";
inline constexpr const char *SZipInvalidExtraField = "Invalid Zip ExtraField";

// Our own refusals of archives that the records cannot describe or that are damaged or forged.
inline constexpr const char *SZipOffsetTooLarge = "Zip entry cannot start at or beyond 4 GiB";
inline constexpr const char *SZipDirectoryOutside = "Zip central directory lies outside the file";
inline constexpr const char *SZipCountMismatch = "Zip entry count does not fit the central directory";
inline constexpr const char *SZipEndRecordCounts = "Zip end record counts %d entries on its disk but %d in all";
inline constexpr const char *SZipUnaccountedRecords =
    "Zip end record leaves records of the archive in front of it outside its directory";
inline constexpr const char *SZipEmptyBehindRecords =
    "Zip archive cannot be left without entries: what stands in front of it holds records of an archive, which "
    "its reader would take for entries its directory leaves out";
inline constexpr const char *SZipEntryOutside = "Zip entry \"%s\" lies outside the entry data";
inline constexpr const char *SZipEntriesOverlap = "Zip entries \"%s\" and \"%s\" overlap";
inline constexpr const char *SZipRatioExceeded = "Zip entry \"%s\" exceeds the compression ratio limit of %d";
inline constexpr const char *SZipStoredSizeMismatch = "Stored zip entry \"%s\" has differing sizes";
inline constexpr const char *SZipEncrypted =
    "Zip entry \"%s\" is encrypted: encrypted entries are not supported";
inline constexpr const char *SZipEntryTooLarge = "Zip entry \"%s\" is larger than the limit of %d bytes";
inline constexpr const char *SZipDataError = "Zip entry \"%s\" is damaged: %s";
inline constexpr const char *SZipCRCError = "Zip entry \"%s\" fails its CRC check";
inline constexpr const char *SZipInvalidName = "Zip entry name \"%s\" is not valid";
inline constexpr const char *SZipUnsafeName = "Zip entry name \"%s\" leads outside the target folder";
inline constexpr const char *SZipNameTooLong = "Zip entry name of %d bytes is longer than 65535 bytes";
inline constexpr const char *SZipNameMismatch =
    "Zip entry \"%s\" has another name in its local header: \"%s\"";
inline constexpr const char *SZipInvalidSpan = "Zip entry \"%s\" has an invalid position";
inline constexpr const char *SZipUnencodableText = "Zip comment \"%s\" cannot be stored in code page 437";
// An entry that could not be written out: the entry, the file it goes to and the system's reason.
inline constexpr const char *SZipExtractError = "Cannot extract zip entry \"%s\" to \"%s\": %s";
// A file archive that cannot be written: the file, and the entry being written when there is one.
inline constexpr const char *SArchiveWriteError = "Cannot write \"%s\": %s";
inline constexpr const char *SArchiveEntryWriteError = "Cannot write \"%s\" at entry \"%s\": %s";
// Closing an archive file after one of its writes failed: the file keeps what it held.
inline constexpr const char *SZipNotSaved = "Zip file \"%s\" is not saved: a write into it failed (%s)";
} // namespace texts

// Signatures and extra-field identifiers of the records.
inline constexpr uint32_t SIGNATURE_LOCALHEADER = 0x04034B50;
inline constexpr uint32_t SIGNATURE_CENTRALHEADER = 0x02014B50;
inline constexpr uint32_t SIGNATURE_ZIPENDOFHEADER = 0x06054B50;
inline constexpr uint32_t SIGNATURE_ZIP64_ENDOFCENTRALDIRECTORY = 0x06064B50;
inline constexpr uint32_t SIGNATURE_ZIP64_ENDOFCENTRALDIRECTORYLOCATOR = 0x07064B50;
inline constexpr uint16_t EXTRAFIELD_ID_ZIP64 = 0x0001;
inline constexpr uint16_t EXTRAFIELD_ID_NTFS = 0x000A;
inline constexpr uint16_t EXTRAFIELD_ID_UNICODE_PATH = 0x7075;

inline constexpr uint32_t ZipMax32 = 0xFFFFFFFF;
inline constexpr uint32_t LocalHeaderSize = 30;
inline constexpr uint32_t CentralHeaderSize = 46;
inline constexpr uint32_t EndOfCentralHeaderSize = 22;

enum TZipCompression : uint8_t {
    zcStored = 0,
    zcShrunk = 1,
    zcReduce1 = 2,
    zcReduce2 = 3,
    zcReduce3 = 4,
    zcReduce4 = 5,
    zcImplode = 6,
    zcTokenize = 7,
    zcDeflate = 8,
    zcDeflate64 = 9,
    zcPKImplode = 10,
    zcBZIP2 = 12,
    zcLZMA = 14,
    zcTERSE = 18,
    zcLZ77 = 19,
    zcWavePack = 97,
    zcPPMdI1 = 98,
};

std::string TZipCompressionToString(TZipCompression compression);

// DOS date and time in local time: date word << 16 | time word. Years outside 1980..2107 give 0.
uint32_t DateTimeToWinFileDate(sys::TDateTime value);
// False, with value unchanged, when the date or the time is not a valid one.
bool WinFileDateToDateTime(uint32_t dosDateTime, sys::TDateTime &value);

// One entry of an archive, as its local or central header holds it. Copies are independent.
struct TZipHeader {
    uint16_t MadeByVersion = 0;
    uint16_t RequiredVersion = 0;
    uint16_t Flag = 0;
    uint16_t CompressionMethod = 0;
    uint32_t ModifiedDateTime = 0;
    uint32_t CRC32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t FileNameLength = 0;
    uint16_t ExtraFieldLength = 0;
    uint16_t FileCommentLength = 0;
    uint16_t DiskNumberStart = 0;
    uint16_t InternalAttributes = 0;
    uint32_t ExternalAttributes = 0;
    uint32_t LocalHeaderOffset = 0;
    TBytes FileName;
    TBytes ExtraField;
    TBytes FileComment;

    // The 64-bit sizes: from the ZIP64 extra field for the 32-bit fields that say 0xFFFFFFFF (it holds
    // those values in their order), else the 32-bit fields. Setting a value above 0xFFFFFFFF puts both
    // sizes into the extra field and 0xFFFFFFFF into both 32-bit fields; setting one that fits takes them
    // out again when the other fits too.
    uint64_t ZIP64_CompressedSize() const;
    uint64_t ZIP64_UncompressedSize() const;
    void SetZIP64_CompressedSize(uint64_t value);
    void SetZIP64_UncompressedSize(uint64_t value);
    bool IsZIP64() const;
    // The local header's offset: the ZIP64 field's value when the 32-bit field says 0xFFFFFFFF. Setting it
    // keeps the field's layout (a value from the ZIP64 field goes back there).
    uint64_t ZIP64_LocalHeaderOffset() const;
    void SetZIP64_LocalHeaderOffset(uint64_t value);
    // Adds (or replaces) the NTFS times of an existing file; nothing happens when it does not exist.
    void SetExtraField_NTFS(const std::string &fileName);
};

// The 18 bytes after the end record's signature.
struct TZipEndOfCentralHeader {
    uint16_t DiskNumber = 0;
    uint16_t CentralDirStartDisk = 0;
    uint16_t NumEntriesThisDisk = 0;
    uint16_t CentralDirEntries = 0;
    uint32_t CentralDirSize = 0;
    uint32_t CentralDirOffset = 0;
    uint16_t CommentLength = 0;
};

struct TZip64_EndOfCentralDirectory {
    uint32_t Signature = 0;
    uint64_t RecordSize = 0;
    uint16_t VersionMadeBy = 0;
    uint16_t VersionNeededToExtract = 0;
    uint32_t DiskNumber = 0;
    uint32_t StartDiskNumber = 0;
    uint64_t EntriesOnDisk = 0;
    uint64_t TotalEntries = 0;
    uint64_t DirectorySize = 0;
    uint64_t DirectoryOffset = 0;

    static constexpr size_t Size = 56;
    void Init();
    TBytes ToBytes() const;
    static TZip64_EndOfCentralDirectory FromBytes(const uint8_t *data);
};

struct TZip64_EndOfCentralDirectoryLocator {
    uint32_t Signature = 0;
    uint32_t StartDiskNumber = 0;
    uint64_t RelativeOffset = 0;
    uint32_t TotalDisks = 0;

    static constexpr size_t Size = 20;
    void Init();
    TBytes ToBytes() const;
    static TZip64_EndOfCentralDirectoryLocator FromBytes(const uint8_t *data);
};

struct TZipExtraField {
    uint16_t HeaderID = 0;
    uint16_t DataSize = 0;
    TBytes Data;

    TZipExtraField() = default;
    TZipExtraField(uint16_t headerID, const TBytes &data);
    // Raises "Invalid Zip ExtraField" unless the bytes hold a 4-byte head and exactly DataSize bytes.
    explicit TZipExtraField(const TBytes &bytes);
    TBytes ToBytes() const;
    void SetData(const TBytes &data);
};

struct TZipExtraField_ZIP64;

struct TZipExtraFields {
    std::vector<TZipExtraField> Items;

    TZipExtraFields() = default;
    explicit TZipExtraFields(const TBytes &bytes);
    TBytes ToBytes() const;
    // Replaces the first field with the same identifier in place, or appends.
    void Add(const TZipExtraField &field);
    bool Get(uint16_t headerID, TZipExtraField &field, int &index) const;
    int New();
    // The ZIP64 field, or a zero one when there is none.
    TZipExtraField_ZIP64 ZIP64() const;
};

// Both values are always present, uncompressed first; 0 means "take the 32-bit field".
struct TZipExtraField_ZIP64 {
    uint64_t UncompressedSize = 0;
    uint64_t CompressedSize = 0;

    static TZipExtraField_ZIP64 FromBytes(const TBytes &data);
    static TZipExtraField_ZIP64 FromField(const TZipExtraField &field);
    TBytes ToBytes() const;
    TZipExtraField ToField() const;
};

// Windows file times (100 ns since 1601 UTC) of a file, from stat(); Linux has no creation time, so the
// status-change time stands in for it.
struct TZipExtraField_NTFS {
    uint32_t Reserved = 0;
    uint16_t Tag1 = 1;
    uint16_t Size1 = 24;
    uint64_t MTime = 0;
    uint64_t ATime = 0;
    uint64_t CTime = 0;

    TZipExtraField_NTFS() = default;
    // Raises EOSError when the file cannot be read.
    explicit TZipExtraField_NTFS(const std::string &fileName);
    TBytes ToBytes() const;
    TZipExtraField ToField() const;
};

// A write into an archive file's working copy that failed: the archive and the system's reason, so that an
// operation that knows the entry can name it too.
class EZipFileWriteError : public sys::EWriteError {
public:
    EZipFileWriteError(std::string file, std::string reason);
    std::string File;
    std::string Reason;
};

// The new content of an archive file while it is written: a sys::TFileReplacement under the writers' lock
// (see there), so nothing reaches the file until Publish, a kill leaves the file as it was, and a package, a
// project or another archive written by name in any process cannot write the file meanwhile. A file reached
// through a symbolic link stays a link: its target is replaced. The constructor refuses the target as any
// save does (sys::CheckReplaceableFile, EFCreateError); another writer's hold on the file, its change since
// `seen`, and failed writes raise EZipFileWriteError naming the file.
class TZipWorkingCopy : public TStream {
public:
    explicit TZipWorkingCopy(const std::string &fileName, const sys::TFileState *seen = nullptr);
    ~TZipWorkingCopy() override;
    TZipWorkingCopy(const TZipWorkingCopy &) = delete;
    TZipWorkingCopy &operator=(const TZipWorkingCopy &) = delete;

    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, sys::TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;

    // Fills the (empty) copy with the bytes of the open file, keeping its holes; the position goes to 0.
    void CopyOf(int source);
    // Fills the copy with the file as it was when its lock was taken, when there was one.
    void CopyOfFile();
    // Gives back the room of the bytes in the range, which read as zeros afterwards (where the file system
    // can; elsewhere they stay as they are).
    void Release(int64_t offset, int64_t length);
    // On the disk first, then in the file's place.
    void Publish();
    // The name given, and the file it finally stands for.
    const std::string &FileName() const { return FReplacement->FileName(); }
    const std::string &Target() const { return FReplacement->Target(); }
    int Handle() const { return FHandle; }
    // The file as it was when the lock was taken.
    const sys::TFileState &Found() const { return FReplacement->Found(); }
    // The message of the last failed write, or "".
    const std::string &LastError() const { return FLastError; }

private:
    [[noreturn]] void Raise(int error);
    [[noreturn]] void Raise(const std::string &reason);

    std::unique_ptr<sys::TFileReplacement> FReplacement;
    std::string FLastError;
    int FHandle = -1;
};

enum TZipMode : uint8_t { zmClosed = 0, zmRead = 1, zmReadWrite = 2, zmWrite = 3 };

class TZipFile;

// Builds the stream through which one entry's data are written (compressor) or read (decompressor). The
// result belongs to the caller and refers to InStream, which it does not own.
using TStreamConstructor =
    std::function<std::unique_ptr<TStream>(TStream &InStream, TZipFile &ZipFile, const TZipHeader &Item)>;
using TZipProgressEvent = std::function<void(TZipFile &Sender, const std::string &FileName,
                                             const TZipHeader &Header, int64_t Position)>;
// Gives the stream to decompress from; a result other than InStream is owned by the decompressor.
using TCreateDecompressStream =
    std::function<TStream *(TStream &InStream, TZipFile &ZipFile, const TZipHeader &Item, bool IsEncrypted)>;

// Stored entries: a pass-through to the wrapped stream, which the archive bounds to the entry's bytes.
class TStoredStream : public TStream {
public:
    explicit TStoredStream(TStream &stream) : FStream(stream), FPos(stream.Position()) {}
    int64_t Read(void *buffer, int64_t count) override { return FStream.Read(buffer, count); }
    int64_t Write(const void *buffer, int64_t count) override { return FStream.Write(buffer, count); }
    int64_t Seek(int64_t offset, sys::TSeekOrigin origin) override { return FStream.Seek(offset, origin); }
    int64_t Size() override { return FStream.Size(); }

private:
    TStream &FStream;
    int64_t FPos;
};

class TZipFile {
public:
    TZipFile();
    // Closes the archive as Close does. A destructor cannot raise: when an archive opened for writing by
    // name cannot be written as it goes, the failure is lost without a word and so are its adds, the file
    // keeping what it held. A program that must know calls Close first, which raises instead.
    virtual ~TZipFile();
    TZipFile(const TZipFile &) = delete;
    TZipFile &operator=(const TZipFile &) = delete;

    // For writing (zmWrite starts an empty archive, zmReadWrite goes on from the file's), the archive is
    // written into a working copy (see TZipWorkingCopy) that replaces the file at Close: a failure or a kill
    // before then leaves the file as it was. The copy holds the writers' lock of the file from Open to
    // Close, so a second writer of the file (an archive by name, a package or a project, in any process) is
    // refused naming the file meanwhile. Once a write has failed, Close raises and publishes nothing. An
    // archive left to its destructor is closed there, but a destructor cannot raise: a program that must
    // know that its adds reached the file calls Close.
    void Open(const std::string &zipFileName, TZipMode openMode);
    // The stream stays the caller's.
    void Open(TStream &zipFileStream, TZipMode openMode);
    // Writes the directory; an archive opened for writing by name then replaces its file.
    void Close();
    // Closes without writing the directory: the stream keeps whatever was written into it so far; an archive
    // opened by name leaves its file as it was.
    void Discard();
    // Where the entries' data end (the next entry or the directory goes there).
    int64_t EndOfData() const { return FEndFileData; }
    // Forgets the entries from `count` on, added last, and takes the end of the data back to `end` (where
    // the first of them began), so what they wrote is overwritten by the next entry or the directory.
    void DropLastEntries(int count, int64_t end);

    TZipMode Mode() const { return FMode; }
    int FileCount() const;
    std::vector<std::string> FileNames() const;
    std::vector<TZipHeader> FileInfos() const;
    std::string FileName(int index) const;
    TZipHeader FileInfo(int index) const;
    std::string FileComment(int index) const;
    void SetFileComment(int index, const std::string &value);
    std::string Comment() const;
    void SetComment(const std::string &value);
    bool UTF8Support() const { return FUTF8Support; }
    void SetUTF8Support(bool value);

    // The first entry whose name equals fileName ignoring ASCII case, else -1.
    int IndexOf(const std::string &fileName) const;

    void Add(const std::string &fileName, const std::string &archiveFileName = "",
             TZipCompression compression = zcDeflate);
    void Add(const TBytes &data, const std::string &archiveFileName, TZipCompression compression = zcDeflate);
    void Add(TStream &data, const std::string &archiveFileName, TZipCompression compression = zcDeflate,
             sys::TFileAttributes externalAttributes = 0);
    void Add(TStream &data, const TZipHeader &localHeader, TZipHeader *centralHeader = nullptr);

    // A stream over the entry's uncompressed bytes (owned by the caller) and its local header.
    void Read(int index, std::unique_ptr<TStream> &stream, TZipHeader &localHeader);
    void Read(const std::string &fileName, std::unique_ptr<TStream> &stream, TZipHeader &localHeader);
    void Read(int index, TBytes &bytes);
    void Read(const std::string &fileName, TBytes &bytes);
    // Reads the entry from its start to its end and keeps nothing: EZipException, naming the entry, when
    // its local header names another entry or its data are damaged or fail their CRC.
    void Test(int index);
    // What Test checks before the data, reading none of them: the local header against the central one,
    // the entry's place and sizes, and that its method can be read.
    void TestHeader(int index);

    // Entry names that are absolute, hold a drive or climb out of path are refused with EZipException.
    // A file is written as every save writes one (sys::TFileReplacement), so a failure leaves no partial
    // file and an earlier file of that name as it was, keeping its owner, group, mode and attributes; a
    // pipe, a device or a read-only file under an entry's name is refused by name (EFCreateError).
    void Extract(int index, const std::string &path = "", bool createSubdirs = true);
    void Extract(const std::string &fileName, const std::string &path = "", bool createSubdirs = true);
    void ExtractAll(const std::string &path = "");

    static bool IsValid(const std::string &zipFileName);
    static void ExtractZipFile(const std::string &zipFileName, const std::string &path,
                               const TZipProgressEvent &zipProgress = nullptr);
    static void ZipDirectoryContents(const std::string &zipFileName, const std::string &path,
                                     TZipCompression compression = zcDeflate,
                                     const TZipProgressEvent &zipProgress = nullptr);
    static bool GetUTF8PathFromExtraField(const TZipHeader &header, std::string &name);

    static void RegisterCompressionHandler(TZipCompression compression,
                                           const TStreamConstructor &compressStream,
                                           const TStreamConstructor &decompressStream);
    static void UnregisterCompressionHandler(TZipCompression compression);
    static TCreateDecompressStream OnCreateDecompressStream;
    static TCreateDecompressStream CreateDecompressStreamCallBack;

    TZipProgressEvent OnProgress;

    // Reading refuses entries whose declared uncompressed size exceeds this many times their compressed
    // size (deflate itself never passes about 1032), and whole-entry reads into memory above MaxReadSize.
    int64_t MaxCompressionRatio = 1100;
    int64_t MaxReadSize = int64_t(1) << 30;

protected:
    virtual void CheckFileName(const std::string &name) const;

private:
    friend struct TZipFileHelper;

    bool LocateEndOfCentralHeader(TZipEndOfCentralHeader &header, int64_t &position);
    void ReadCentralHeader();
    // Which of the candidate positions holds the directory; the archive's offsets count from there less
    // the directory offset.
    int64_t FindBase(int64_t directoryEnd, uint64_t dirOffset, uint64_t dirSize, uint64_t entries);
    void WriteCentralDirectory();
    // Whether bytes in front of `end` hold records of an archive: an archive without entries whose end
    // record stands at `end` is then refused by the reader, so the writer never leaves one so.
    bool RecordsInFront(int64_t end);
    void CheckOpen() const;
    void CheckWrite() const;
    void CheckRead() const;
    void CheckIndex(int index) const;
    // Where the entry's local header starts and where the next one (or the directory) begins.
    int64_t EntryLimit(int index) const;
    // The archive comment, by the archive's encoding.
    std::string DecodeName(const TBytes &bytes) const;
    TBytes EncodeName(const std::string &text) const;
    // An entry's name or comment, by the entry's own UTF-8 flag.
    static std::string DecodeEntryText(uint16_t flag, const TBytes &bytes);
    // An entry's name as listing, lookup and extraction use it: the central record's Unicode Path field
    // when its CRC matches the name it stands beside, else the name by the entry's UTF-8 flag.
    std::string EntryName(const TZipHeader &header) const;
    // A new entry's name: UTF-8 with bit 11, or code page 437 without it when the archive writes that and
    // the name fits; never bytes that read back as another name.
    TBytes EncodeEntryName(const std::string &name, uint16_t &flag) const;
    // Stream position of an entry's local header.
    int64_t EntryStart(const TZipHeader &header) const;
    // The name index and the sorted local header positions, built on first need after a change.
    void InvalidateIndex();
    void BuildIndex() const;
    void AddPrepared(TStream &data, TZipHeader header);
    // What an extraction of several entries sets up once: the inflater, the copy buffer and the folders
    // already made and checked.
    struct TExtraction;
    // The entry's stream as Read gives it; with an extraction, its inflater serves deflated entries. With
    // headerOnly, only the checks before the data, and no stream.
    std::unique_ptr<TStream> OpenEntry(int index, TZipHeader &localHeader, TExtraction *extraction,
                                       bool headerOnly = false);
    void ExtractEntry(int index, const std::string &path, bool createSubdirs, TExtraction &extraction);
    // The file an entry extracts to (a folder's ends with '/'). Each folder on the way below path must not be
    // a symbolic link, unless known holds it already (with its '/').
    std::string SafeTarget(const std::string &name, const std::string &path, bool createSubdirs,
                           const std::unordered_set<std::string> *known = nullptr) const;
    void DoProgress(int64_t position);

    TZipMode FMode = zmClosed;
    // Held over a write into the stream: when an exception ends it, an archive opened for writing by name
    // is spoilt (see Open).
    class TWriteGuard {
    public:
        explicit TWriteGuard(TZipFile &zip);
        ~TWriteGuard();
        TWriteGuard(const TWriteGuard &) = delete;
        TWriteGuard &operator=(const TWriteGuard &) = delete;

    private:
        TZipFile &FZip;
        int FUnwinding;
    };

    TStream *FStream = nullptr;
    std::unique_ptr<sys::TFileStream> FFileStream;
    std::unique_ptr<TZipWorkingCopy> FWorkingCopy;
    // The first failed write's message, while the working copy may not be published.
    std::string FWriteFailure;
    // Exceptions under way when the archive was opened: a destructor reached by another one drops the copy.
    int FUnwinding = 0;
    int64_t FStartFileData = 0;
    int64_t FEndFileData = 0;
    // Added to the offsets the archive records gives stream positions: 0 when they are positions already,
    // the length of what comes before the archive when they count from its start.
    int64_t FBase = 0;
    std::vector<TZipHeader> FFiles;
    mutable bool FIndexValid = false;
    // Decoded names with ASCII letters lowered -> the first entry of that name.
    mutable std::unordered_map<std::string, int> FNameIndex;
    mutable std::vector<int64_t> FStarts;
    TBytes FComment;
    bool FUTF8Support = true;
    std::string FCurrentFile;
    TZipHeader FCurrentHeader;
};

} // namespace velmora
