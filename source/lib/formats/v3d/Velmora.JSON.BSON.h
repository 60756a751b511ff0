// BSON as a JSON token stream: TBsonWriter turns tokens into BSON bytes written in place with the sizes
// patched when the outermost document ends; TBsonReader turns BSON bytes back into tokens.
#pragma once

#include "platform/sys/JSON.h"
#include "platform/sys/JSONTokens.h"
#include "platform/sys/Streams.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Element type bytes.
enum class TBsonType : uint8_t {
    BsonDocument = 0,
    Float = 1,
    String = 2,
    Object = 3,
    Array = 4,
    Binary = 5,
    Undefined = 6,
    Oid = 7,
    Boolean = 8,
    DateTime = 9,
    Null = 10,
    Regex = 11,
    Reference = 12,
    Code = 13,
    Symbol = 14,
    CodeWScope = 15,
    Integer = 16,
    TimeStamp = 17,
    Long = 18,
    MaxKey = 127,
    MinKey = 255
};

namespace texts {
inline constexpr const char *SBsonCommentNotSupported =
    "JSON-Kommentar kann nicht als BSON geschrieben werden";
inline constexpr const char *SBsonConstructorNotSupported =
    "JSON-Konstruktor kann nicht als BSON geschrieben werden";
inline constexpr const char *SBsonRawNotSupported = "Roh-JSON kann nicht als BSON geschrieben werden";
inline constexpr const char *SBsonUnexpectedObjectEnd = "Unerwartetes Ende des Objekt-Byte-Wertes";
inline constexpr const char *SBsonReadPastContainer = "Nach Ende des aktuellen Container-Kontexts gelesen";
inline constexpr const char *SBsonCodeWScopeToken =
    "Fehler beim Lesen von Code mit Gültigkeitsbereich. Unerwartetes Token: %s";
inline constexpr const char *SBsonNameWithNul = "BSON names and patterns cannot contain a NUL character";
inline constexpr const char *SBsonTooLarge = "BSON document larger than 2 GiB";
inline constexpr const char *SBsonUnexpectedEnd = "Unexpected end of BSON data at offset %d";
inline constexpr const char *SBsonUnknownType = "Unknown BSON element type %d at offset %d";
inline constexpr const char *SBsonBadSize = "BSON size %d does not fit at offset %d";
inline constexpr const char *SBsonUnterminatedString = "BSON string not terminated at offset %d";
inline constexpr const char *SBsonInvalidUtf8 = "BSON text is not valid UTF-8 at offset %d";
inline constexpr const char *SBsonWriteInvalidUtf8 = "BSON text must be valid UTF-8";
inline constexpr const char *SBsonBadBoolean = "BSON Boolean byte %d at offset %d is neither 0 nor 1";

inline constexpr const char *SBsonBadCodeWScope =
    "BSON code with scope size %d does not match its parts at offset %d";
inline constexpr const char *SBsonBadOldBinary =
    "BSON binary of subtype 2 at offset %d: inner length %d does not match the outer length %d";
inline constexpr const char *SBsonSizeDiffers = "BSON document written with another size than measured";
inline constexpr const char *SBsonElementsOutsideArray = "BSON array elements written outside an array";
inline constexpr const char *SBsonTrailingData = "Data after the end of the BSON document at offset %d";
} // namespace texts

// Writes tokens as BSON into a stream, from its current position. Every document starts with a placeholder
// size; the sizes are written in one pass when the outermost document ends (or on Flush).
class TBsonWriter : public sys::TJsonWriter {
public:
    explicit TBsonWriter(sys::TStream &stream);
    // Closes the writer unless it is closed already.
    ~TBsonWriter() override;

    void WriteStartObject() override;
    void WriteStartArray() override;
    void WriteStartConstructor(std::string_view name) override;
    void WritePropertyName(std::string_view name) override;
    using sys::TJsonWriter::WriteValue;
    void WriteValue(std::string_view value) override;
    void WriteValue(int32_t value) override;
    // Values from 2^31 on are written as 64-bit integers, so they read back unchanged.
    void WriteValue(uint32_t value) override;
    void WriteValue(int64_t value) override;
    // Values from 2^63 on have no BSON integer type and are written as doubles.
    void WriteValue(uint64_t value) override;
    void WriteValue(double value) override;
    void WriteValue(bool value) override;
    // Whole seconds since 1970 (UTC) times 1000: milliseconds are dropped.
    void WriteValue(sys::TDateTime value) override;
    // The milliseconds as they are, so a date the reader kept that way is written back unchanged.
    void WriteDateMilliseconds(int64_t milliseconds) override;
    // Binary subtype 4 with the 16 bytes in the RFC 4122 order (D1, D2 and D3 big-endian), as other systems
    // read a UUID.
    void WriteValue(const sys::TGUID &value) override;
    // Subtype 2 (the old binary form) repeats the data length inside the data, as its readers require.
    void WriteValue(std::span<const uint8_t> bytes, sys::TJsonBinaryType binaryType) override;
    void WriteValue(const sys::TJsonOid &value) override;
    void WriteValue(const sys::TJsonRegEx &value) override;
    // The DB part is not written.
    void WriteValue(const sys::TJsonDBRef &value) override;
    void WriteValue(const sys::TJsonCodeWScope &value) override;
    void WriteNull() override;
    void WriteUndefined() override;
    void WriteMinKey() override;
    void WriteMaxKey() override;
    void WriteCode(std::string_view code) override;
    // Comments, constructors and raw JSON have no BSON form: EJsonWriterException.
    void WriteComment(std::string_view comment) override;
    void WriteRaw(std::string_view json) override;
    void WriteRawValue(std::string_view json) override;

    // The checks a name (property or pattern) and a text value pass before they are written; each raises
    // the EJsonWriterException writing them would.
    static void CheckName(std::string_view name);
    static void CheckText(std::string_view text);

    // Completes the document in the stream as it stands (pending name as null, open containers ended, sizes
    // written) and returns to where writing goes on. Nothing happens before the first token.
    void Flush() override;
    void Close() override;
    void Rewind() override;

protected:
    void WriteEndToken(sys::TJsonToken token) override;

    // The bytes of a value alone, without type byte and name; counted in the open container.
    void WriteRawDouble(double value);
    void WriteRawInt32(int32_t value);
    void WriteRawInt64(int64_t value);
    void WriteRawBoolean(bool value);
    void WriteRawString(std::string_view value);

    // An element of eight value bytes: a Float or a Long.
    struct TEightByteElement {
        TBsonType Type;
        uint64_t Bits; // the double's or the integer's bytes
    };
    // The next elements of the open array, numbered on from the ones before, written as WriteValue would
    // write them one by one but without a token each. Raises EJsonWriterException outside an array.
    void WriteArrayElements(std::span<const TEightByteElement> elements);

    // The sizes of the documents about to be written, in the order they open (the outermost first): each is
    // written in place of the placeholder and nothing is patched afterwards, so the stream is written
    // strictly in order and never seeks (a compressing stream takes it as it comes). A document whose
    // written size differs raises EJsonWriterException; on any failure the stream holds an incomplete
    // document, for the caller to drop. Empty sizes go back to patching.
    void SetKnownSizes(std::vector<int32_t> sizes);

private:
    struct TBsonContainer {
        int Parent;         // index in FContainers, -1 for the root
        int64_t Position;   // stream position of the size field
        int64_t ValuesSize; // bytes written directly into the container
        bool IsArray;
        int64_t Index;         // next array element name
        int64_t KnownSize = 0; // written up front (SetKnownSizes), else 0
    };

    // Little-endian output over the stream through a buffer that also takes the size patches.
    class TOutput {
    public:
        explicit TOutput(sys::TStream &stream);
        int64_t Position() const noexcept { return FBase + static_cast<int64_t>(FPos); }
        void Write(const void *data, size_t count);
        void WriteByte(uint8_t value);
        void Seek(int64_t position);
        // Hands the buffered bytes to the stream.
        void Drain();

    private:
        sys::TStream &FStream;
        int64_t FBase;   // stream position of FBuffer[0]
        int64_t FStreamAt; // where the stream stands: seeks only where it must, as a forward-only stream allows
        std::vector<uint8_t> FBuffer;
        size_t FPos = 0;
    };

    void Count(int64_t bytes) noexcept;
    void WriteHeader(TBsonType type);
    void WriteCString(std::string_view text);
    void WriteCheckedCString(std::string_view text);
    void WriteStringBody(std::string_view text);
    void OpenContainer(bool isArray);
    void CloseContainer();
    void FreeContainers() noexcept;

    TOutput FOut;
    std::vector<TBsonContainer> FContainers;
    int FParent = -1; // the open container
    std::string FPropertyName;
    bool FClosed = false;
    std::vector<int32_t> FKnownSizes; // SetKnownSizes
    size_t FKnownNext = 0;
};

// Reads BSON from a stream as tokens. It reads ahead in blocks and moves the stream back to the end of what
// it consumed when it closes. Malformed data raises EJsonReaderException with the offset from where reading
// started: an unknown type byte, a truncated document, a size that does not fit, text that is not UTF-8, a
// Boolean byte other than 0 and 1, a date outside the years 1 to 9999, a code-with-scope or subtype-2 binary
// whose sizes disagree. A Read after the end of the document fails when the stream holds more data; a
// caller that reads one document out of a longer stream stops at the document's end token instead.
class TBsonReader : public sys::TJsonReader {
public:
    explicit TBsonReader(sys::TStream &stream, bool readRootValueAsArray = false);
    ~TBsonReader() override;

    bool Read() override;
    void Skip() override;
    void Close() override;
    void Rewind() override;

private:
    struct TContainerContext {
        TBsonType Type;
        int32_t Length;
        int64_t Start; // offset of the size field
    };

    // Input helpers: each returns false when the data ends first.
    bool Fill(size_t count);
    bool ReadBytes(void *out, size_t count) {
        if (FBufEnd - FBufPos < count && !Fill(count))
            return false;
        std::memcpy(out, FBuffer.data() + FBufPos, count);
        Consumed(count);
        return true;
    }
    bool ReadByte(uint8_t &value);
    bool ReadInt32(int32_t &value);
    bool ReadInt64(int64_t &value);
    bool ReadDouble(double &value);
    void SkipBytes(int64_t count);
    template <class F> void ReadChunks(size_t count, F &&take);
    void Consumed(size_t count) noexcept { FBufPos += count; }
    // Bytes consumed since the start.
    int64_t Offset() const noexcept { return FBufBase + static_cast<int64_t>(FBufPos); }
    // Bytes consumed in a document, its size field included.
    int64_t Position(const TContainerContext &c) const noexcept { return Offset() - c.Start; }

    void Need(bool ok) const;
    void ReadString(std::string &out);
    void ReadCString(std::string &out);
    void SkipCString();
    void CheckFits(int64_t size, int64_t extra, int64_t at) const;
    void PushContext(TBsonType type);
    void ReadValue(TBsonType type);
    void ReadCodeWScope();
    void GiveBackReadAhead() noexcept;

    sys::TStream &FStream;
    bool FReadRootValueAsArray;
    std::vector<uint8_t> FBuffer;
    size_t FBufPos = 0;
    size_t FBufEnd = 0;
    int64_t FBufBase = 0; // offset of FBuffer[0]
    std::vector<TContainerContext> FStack;
    TBsonType FCurrentElementType = TBsonType::BsonDocument;
    std::string FText; // reusable text buffer
};

// One whole BSON document held in memory as a JSON object model tree: the tree a TBsonReader feeding a
// sys::TJsonObjectWriter makes (and its errors), made straight from the bytes. An array whose elements are
// all doubles, or all integers, holds them packed (TJSONArray::AssignPacked), so a model's vertex data
// never becomes a value per number. Element types a model file has no use for, and any malformed data, go
// the token way instead; so do an empty input (null) and a document followed by more bytes (refused).
std::unique_ptr<sys::TJSONValue> BsonToJSON(std::span<const uint8_t> bytes);
// The same tree, but long arrays of numbers are not copied: they stay in `bytes` and are decoded where they
// lie whenever they are read (sys::TJSONPackedSource), each holding `keep`, which must own `bytes` and
// leave them unchanged. A loader that reads the numbers once then keeps no second copy of them.
std::unique_ptr<sys::TJSONValue> BsonToJSON(std::span<const uint8_t> bytes, std::shared_ptr<const void> keep);

// Bytes of a document still being made while it is read, as a body inflated while it is walked. Await makes
// the bytes before `end` ready (within the document) and returns where the ready bytes end now, at `end` or
// past it; null when no more will come.
class TBsonArrival {
public:
    virtual const uint8_t *Await(const uint8_t *end) = 0;

protected:
    ~TBsonArrival() = default;
};

// The tree BsonToJSON(bytes, keep) makes, built while the bytes arrive (those before `ready` are there), so
// each byte is walked while it is fresh rather than in a second pass over the whole document. Null when the
// arrival stopped short or the document is one that BsonToJSON leaves to the token way: the caller then
// makes the tree from the whole bytes with BsonToJSON, which gives that tree or that error.
std::unique_ptr<sys::TJSONValue> BsonToJSONAsItArrives(std::span<const uint8_t> bytes, std::shared_ptr<const void> keep,
                                                       TBsonArrival &arrival, const uint8_t *ready);

} // namespace velmora
