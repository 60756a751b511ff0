// BSON writer and reader over the JSON token framework.
#include "lib/formats/v3d/Velmora.JSON.BSON.h"

#include "platform/sys/Format.h"
#include "platform/sys/JSONObjectWriter.h"
#include "platform/sys/NumberText.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace velmora {

using sys::EJsonReaderException;
using sys::EJsonWriterException;
using sys::TJsonToken;

static_assert(std::endian::native == std::endian::little,
              "BSON is little-endian; this build assumes the host is too");

namespace {

constexpr size_t OutputBlock = 1 << 16;
constexpr size_t InputBlock = 1 << 16;
constexpr int64_t MaxBsonSize = std::numeric_limits<int32_t>::max();
constexpr int32_t MinCodeWScope = 4 + 5 + 5;
// Names up to this length are read straight from the buffer.
constexpr size_t ShortName = 32;

bool IsKnownType(uint8_t type) noexcept {
    return (type >= 1 && type <= 18) || type == 127 || type == 255;
}

// Whether the bytes are well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates,
// nothing beyond U+10FFFF. ASCII runs, nearly all of a model file's text, go eight bytes at a time.
bool IsUtf8(const uint8_t *p, size_t n) noexcept {
    size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint8_t low = 0x80, high = 0xBF; // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (n - i < length || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (size_t k = 2; k < length; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

bool IsUtf8(std::string_view text) noexcept {
    return IsUtf8(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// The date-time type holds the years 1 to 9999: Unix seconds from 0001-01-01 00:00:00 to 9999-12-31 23:59:59.
constexpr int64_t FirstUnixSecond = -62135596800;
constexpr int64_t LastUnixSecond = 253402300799;

} // namespace

// ---- Output ----

TBsonWriter::TOutput::TOutput(sys::TStream &stream)
    : FStream(stream), FBase(stream.Position()), FStreamAt(FBase) {
    FBuffer.reserve(OutputBlock);
}

void TBsonWriter::TOutput::Write(const void *data, size_t count) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (FPos == FBuffer.size()) {
        FBuffer.insert(FBuffer.end(), bytes, bytes + count);
    } else {
        const size_t overlap = std::min(count, FBuffer.size() - FPos);
        std::memcpy(FBuffer.data() + FPos, bytes, overlap);
        FBuffer.insert(FBuffer.end(), bytes + overlap, bytes + count);
    }
    FPos += count;
    if (FPos == FBuffer.size() && FBuffer.size() >= OutputBlock)
        Drain();
}

void TBsonWriter::TOutput::WriteByte(uint8_t value) {
    if (FPos == FBuffer.size()) {
        FBuffer.push_back(value);
        ++FPos;
        if (FBuffer.size() >= OutputBlock)
            Drain();
    } else {
        Write(&value, 1);
    }
}

void TBsonWriter::TOutput::Drain() {
    if (!FBuffer.empty()) {
        if (FStreamAt != FBase)
            FStream.Seek(FBase, sys::soBeginning);
        FStream.WriteBuffer(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
        FStreamAt = FBase + static_cast<int64_t>(FBuffer.size());
    }
    FBase += static_cast<int64_t>(FPos);
    if (FPos != FBuffer.size()) {
        FStream.Seek(FBase, sys::soBeginning);
        FStreamAt = FBase;
    }
    FBuffer.clear();
    FPos = 0;
}

void TBsonWriter::TOutput::Seek(int64_t position) {
    if (position >= FBase && position <= FBase + static_cast<int64_t>(FBuffer.size())) {
        FPos = static_cast<size_t>(position - FBase);
        return;
    }
    FPos = FBuffer.size();
    Drain();
    FBase = position;
}

// ---- Writer ----

TBsonWriter::TBsonWriter(sys::TStream &stream) : FOut(stream) {}

TBsonWriter::~TBsonWriter() {
    try {
        if (!FClosed)
            Close();
    } catch (...) {
        // A destructor must not throw; an incomplete document stays incomplete.
    }
}

void TBsonWriter::Count(int64_t bytes) noexcept {
    if (FParent >= 0)
        FContainers[static_cast<size_t>(FParent)].ValuesSize += bytes;
}

void TBsonWriter::CheckName(std::string_view name) {
    // A NUL would end the C string early.
    if (name.find('\0') != std::string_view::npos)
        throw EJsonWriterException(texts::SBsonNameWithNul);
    // Readers refuse such a document, so it is never written: what is saved can be loaded again.
    if (!IsUtf8(name))
        throw EJsonWriterException(texts::SBsonWriteInvalidUtf8);
}

void TBsonWriter::CheckText(std::string_view text) {
    if (static_cast<int64_t>(text.size()) >= MaxBsonSize - 5)
        throw EJsonWriterException(texts::SBsonTooLarge);
    if (!IsUtf8(text))
        throw EJsonWriterException(texts::SBsonWriteInvalidUtf8);
}

void TBsonWriter::WriteCString(std::string_view text) {
    CheckName(text);
    WriteCheckedCString(text);
}

void TBsonWriter::WriteCheckedCString(std::string_view text) {
    FOut.Write(text.data(), text.size());
    FOut.WriteByte(0);
    Count(static_cast<int64_t>(text.size()) + 1);
}

void TBsonWriter::WriteStringBody(std::string_view text) {
    CheckText(text);
    const int32_t length = static_cast<int32_t>(text.size()) + 1;
    FOut.Write(&length, 4);
    FOut.Write(text.data(), text.size());
    FOut.WriteByte(0);
    Count(static_cast<int64_t>(text.size()) + 5);
}

// The type byte and the element's name: the pending property name in an object, the next index in an array,
// nothing at the root.
void TBsonWriter::WriteHeader(TBsonType type) {
    FOut.WriteByte(static_cast<uint8_t>(type));
    Count(1);
    if (FParent < 0)
        return;
    auto &parent = FContainers[static_cast<size_t>(FParent)];
    if (parent.IsArray) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof(digits) - 1, parent.Index++).ptr;
        *end = '\0';
        const auto length = static_cast<size_t>(end - digits) + 1;
        FOut.Write(digits, length);
        Count(static_cast<int64_t>(length));
    } else {
        WriteCheckedCString(FPropertyName); // checked by WritePropertyName
    }
}

void TBsonWriter::OpenContainer(bool isArray) {
    int32_t size = 0; // a placeholder, unless the size is known
    if (!FKnownSizes.empty()) {
        if (FKnownNext >= FKnownSizes.size())
            throw EJsonWriterException(texts::SBsonSizeDiffers);
        size = FKnownSizes[FKnownNext++];
    }
    FContainers.push_back(TBsonContainer{FParent, FOut.Position(), 0, isArray, 0, size});
    FParent = static_cast<int>(FContainers.size()) - 1;
    FOut.Write(&size, 4);
}

void TBsonWriter::CloseContainer() {
    FOut.WriteByte(0);
    const TBsonContainer &closed = FContainers[static_cast<size_t>(FParent)];
    FParent = closed.Parent;
    if (!FKnownSizes.empty() && FOut.Position() - closed.Position != closed.KnownSize)
        throw EJsonWriterException(texts::SBsonSizeDiffers);
}

void TBsonWriter::SetKnownSizes(std::vector<int32_t> sizes) {
    FKnownSizes = std::move(sizes);
    FKnownNext = 0;
}

void TBsonWriter::FreeContainers() noexcept {
    FContainers.clear();
    FParent = -1;
}

void TBsonWriter::WriteStartObject() {
    InternalWriteStart(TJsonToken::StartObject, sys::TJsonContainerType::Object);
    if (FParent >= 0)
        WriteHeader(TBsonType::Object);
    else
        FreeContainers(); // a new outermost document
    OpenContainer(false);
}

void TBsonWriter::WriteStartArray() {
    InternalWriteStart(TJsonToken::StartArray, sys::TJsonContainerType::Array);
    if (FParent >= 0)
        WriteHeader(TBsonType::Array);
    else
        FreeContainers();
    OpenContainer(true);
}

void TBsonWriter::WriteEndToken(TJsonToken) {
    const bool outermost = FContainers[static_cast<size_t>(FParent)].Parent < 0;
    if (outermost && FKnownSizes.empty())
        Flush();
    CloseContainer();
    if (outermost)
        FOut.Drain();
}

void TBsonWriter::WriteStartConstructor(std::string_view) {
    throw EJsonWriterException(texts::SBsonConstructorNotSupported);
}

void TBsonWriter::WriteComment(std::string_view) {
    throw EJsonWriterException(texts::SBsonCommentNotSupported);
}

void TBsonWriter::WriteRaw(std::string_view) {
    throw EJsonWriterException(texts::SBsonRawNotSupported);
}

void TBsonWriter::WriteRawValue(std::string_view) {
    throw EJsonWriterException(texts::SBsonRawNotSupported);
}

void TBsonWriter::WritePropertyName(std::string_view name) {
    // Refused here already, so the name never reaches the stream.
    CheckName(name);
    InternalWritePropertyName(name);
    FPropertyName.assign(name);
}

void TBsonWriter::WriteValue(std::string_view value) {
    if (value.empty() && EmptyValueHandling == sys::TJsonEmptyValueHandling::Null)
        return WriteNull();
    InternalWriteValue(TJsonToken::String);
    WriteHeader(TBsonType::String);
    WriteStringBody(value);
}

void TBsonWriter::WriteValue(int32_t value) {
    InternalWriteValue(TJsonToken::Integer);
    WriteHeader(TBsonType::Integer);
    WriteRawInt32(value);
}

void TBsonWriter::WriteValue(uint32_t value) {
    if (value > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
        return WriteValue(static_cast<int64_t>(value));
    WriteValue(static_cast<int32_t>(value));
}

void TBsonWriter::WriteValue(int64_t value) {
    InternalWriteValue(TJsonToken::Integer);
    WriteHeader(TBsonType::Long);
    WriteRawInt64(value);
}

void TBsonWriter::WriteValue(uint64_t value) {
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return WriteValue(static_cast<double>(value));
    WriteValue(static_cast<int64_t>(value));
}

void TBsonWriter::WriteValue(double value) {
    InternalWriteValue(TJsonToken::Float);
    WriteHeader(TBsonType::Float);
    WriteRawDouble(value);
}

void TBsonWriter::WriteValue(bool value) {
    InternalWriteValue(TJsonToken::Boolean);
    WriteHeader(TBsonType::Boolean);
    WriteRawBoolean(value);
}

void TBsonWriter::WriteValue(sys::TDateTime value) {
    InternalWriteValue(TJsonToken::Date);
    WriteHeader(TBsonType::DateTime);
    WriteRawInt64(sys::DateTimeToUnix(value) * 1000);
}

void TBsonWriter::WriteDateMilliseconds(int64_t milliseconds) {
    InternalWriteValue(TJsonToken::Date);
    WriteHeader(TBsonType::DateTime);
    WriteRawInt64(milliseconds);
}

void TBsonWriter::WriteValue(const sys::TGUID &value) {
    // D1, D2 and D3 most significant byte first, then D4 as it stands: the byte order other systems read
    // subtype 4 in, so the UUID keeps its text form everywhere.
    std::array<uint8_t, 16> bytes{};
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(value.D1 >> (24 - 8 * i));
    bytes[4] = static_cast<uint8_t>(value.D2 >> 8);
    bytes[5] = static_cast<uint8_t>(value.D2);
    bytes[6] = static_cast<uint8_t>(value.D3 >> 8);
    bytes[7] = static_cast<uint8_t>(value.D3);
    std::copy(value.D4.begin(), value.D4.end(), bytes.begin() + 8);
    WriteValue(std::span<const uint8_t>(bytes), sys::TJsonBinaryType::UUID);
}

void TBsonWriter::WriteValue(std::span<const uint8_t> bytes, sys::TJsonBinaryType binaryType) {
    if (bytes.empty() && EmptyValueHandling == sys::TJsonEmptyValueHandling::Null)
        return WriteNull();
    const bool old = binaryType == sys::TJsonBinaryType::BinaryOld;
    const int64_t inner = old ? 4 : 0; // the old form's own length field
    if (static_cast<int64_t>(bytes.size()) + inner >= MaxBsonSize - 5)
        throw EJsonWriterException(texts::SBsonTooLarge);
    InternalWriteValue(TJsonToken::Bytes);
    WriteHeader(TBsonType::Binary);
    const int32_t dataLength = static_cast<int32_t>(bytes.size());
    const int32_t length = dataLength + static_cast<int32_t>(inner);
    FOut.Write(&length, 4);
    FOut.WriteByte(static_cast<uint8_t>(binaryType));
    if (old)
        FOut.Write(&dataLength, 4);
    FOut.Write(bytes.data(), bytes.size());
    Count(int64_t{length} + 5);
}

void TBsonWriter::WriteValue(const sys::TJsonOid &value) {
    InternalWriteValue(TJsonToken::Oid);
    WriteHeader(TBsonType::Oid);
    FOut.Write(value.Bytes.data(), value.Bytes.size());
    Count(12);
}

void TBsonWriter::WriteValue(const sys::TJsonRegEx &value) {
    if (value.RegEx.find('\0') != std::string::npos || value.Options.find('\0') != std::string::npos)
        throw EJsonWriterException(texts::SBsonNameWithNul);
    InternalWriteValue(TJsonToken::RegEx);
    WriteHeader(TBsonType::Regex);
    WriteCString(value.RegEx);
    WriteCString(value.Options);
}

void TBsonWriter::WriteValue(const sys::TJsonDBRef &value) {
    InternalWriteValue(TJsonToken::DBRef);
    WriteHeader(TBsonType::Reference);
    WriteStringBody(value.Ref);
    FOut.Write(value.Id.Bytes.data(), value.Id.Bytes.size());
    Count(12);
}

void TBsonWriter::WriteValue(const sys::TJsonCodeWScope &value) {
    for (const auto &item : value.Scope)
        if (item.Ident.find('\0') != std::string::npos)
            throw EJsonWriterException(texts::SBsonNameWithNul);
    InternalWriteValue(TJsonToken::CodeWScope);
    WriteHeader(TBsonType::CodeWScope);
    const int64_t start = FOut.Position();
    WriteRawInt32(0);
    WriteStringBody(value.Code);
    // The scope is a nested document without type byte and name, closed here rather than through the tokens.
    OpenContainer(false);
    for (const auto &item : value.Scope) {
        FPropertyName = item.Ident;
        WriteHeader(TBsonType::String);
        WriteStringBody(item.Value);
    }
    const int64_t scopeStart = FContainers[static_cast<size_t>(FParent)].Position;
    const int64_t scopeSize = FContainers[static_cast<size_t>(FParent)].ValuesSize + 5;
    CloseContainer();
    const int64_t end = FOut.Position();
    const int32_t total = static_cast<int32_t>(end - start);
    const int32_t scopeSize32 = static_cast<int32_t>(scopeSize);
    // The scope's own size is patched at once as well, so the element is complete even before Flush.
    FOut.Seek(scopeStart);
    FOut.Write(&scopeSize32, 4);
    FOut.Seek(start);
    FOut.Write(&total, 4);
    FOut.Seek(end);
}

void TBsonWriter::WriteNull() {
    InternalWriteValue(TJsonToken::Null);
    WriteHeader(TBsonType::Null);
}

void TBsonWriter::WriteUndefined() {
    InternalWriteValue(TJsonToken::Undefined);
    WriteHeader(TBsonType::Undefined);
}

void TBsonWriter::WriteMinKey() {
    InternalWriteValue(TJsonToken::MinKey);
    WriteHeader(TBsonType::MinKey);
}

void TBsonWriter::WriteMaxKey() {
    InternalWriteValue(TJsonToken::MaxKey);
    WriteHeader(TBsonType::MaxKey);
}

void TBsonWriter::WriteCode(std::string_view code) {
    InternalWriteValue(TJsonToken::String);
    WriteHeader(TBsonType::Code);
    WriteStringBody(code);
}

void TBsonWriter::WriteRawDouble(double value) {
    FOut.Write(&value, 8);
    Count(8);
}

void TBsonWriter::WriteRawInt32(int32_t value) {
    FOut.Write(&value, 4);
    Count(4);
}

void TBsonWriter::WriteRawInt64(int64_t value) {
    FOut.Write(&value, 8);
    Count(8);
}

void TBsonWriter::WriteRawBoolean(bool value) {
    FOut.WriteByte(value ? 1 : 0);
    Count(1);
}

void TBsonWriter::WriteRawString(std::string_view value) {
    WriteStringBody(value);
}

void TBsonWriter::WriteArrayElements(std::span<const TEightByteElement> elements) {
    if (elements.empty())
        return;
    if (FParent < 0 || !FContainers[static_cast<size_t>(FParent)].IsArray)
        throw EJsonWriterException(texts::SBsonElementsOutsideArray);
    InternalWriteValue(TJsonToken::Float);
    TBsonContainer &array = FContainers[static_cast<size_t>(FParent)];
    // Type byte, index name with its NUL, eight bytes: at most 1 + 20 + 1 + 8 bytes an element.
    uint8_t block[8192];
    size_t used = 0;
    for (const TEightByteElement &element : elements) {
        if (used + 30 > sizeof(block)) {
            FOut.Write(block, used);
            Count(static_cast<int64_t>(used));
            used = 0;
        }
        block[used++] = static_cast<uint8_t>(element.Type);
        char *name = reinterpret_cast<char *>(block + used);
        used += static_cast<size_t>(std::to_chars(name, name + 20, array.Index++).ptr - name);
        block[used++] = 0;
        std::memcpy(block + used, &element.Bits, 8);
        used += 8;
    }
    FOut.Write(block, used);
    Count(static_cast<int64_t>(used));
}

void TBsonWriter::Flush() {
    // Known sizes are written already; completing the document here would mean seeking back.
    if (!FKnownSizes.empty() || WriteState() == TState::Start || WriteState() == TState::Closed || FContainers.empty()) {
        FOut.Drain();
        return;
    }
    const int64_t resume = FOut.Position();
    const int64_t savedValuesSize = FParent >= 0 ? FContainers[static_cast<size_t>(FParent)].ValuesSize : 0;
    if (WriteState() == TState::Property) {
        WriteHeader(TBsonType::Null);
    }
    for (int c = FParent; c >= 0; c = FContainers[static_cast<size_t>(c)].Parent)
        FOut.WriteByte(0);
    // Containers are opened after their parents, so one pass from the last to the first adds every child's
    // size to its parent before the parent's own size is final.
    std::vector<int64_t> sizes(FContainers.size(), 0);
    for (size_t i = FContainers.size(); i-- > 0;) {
        const auto &c = FContainers[i];
        sizes[i] += c.ValuesSize + 5;
        if (sizes[i] > MaxBsonSize)
            throw EJsonWriterException(texts::SBsonTooLarge);
        if (c.Parent >= 0)
            sizes[static_cast<size_t>(c.Parent)] += sizes[i];
    }
    for (size_t i = 0; i < FContainers.size(); ++i) {
        const int32_t size = static_cast<int32_t>(sizes[i]);
        FOut.Seek(FContainers[i].Position);
        FOut.Write(&size, 4);
    }
    if (FParent >= 0)
        FContainers[static_cast<size_t>(FParent)].ValuesSize = savedValuesSize;
    // The stream gets the complete document; writing goes on from `resume` over the provisional bytes.
    FOut.Seek(resume);
    FOut.Drain();
}

void TBsonWriter::Close() {
    TJsonWriter::Close();
    FOut.Drain();
    FreeContainers();
    FClosed = true;
}

void TBsonWriter::Rewind() {
    TJsonWriter::Rewind();
    FreeContainers();
    FPropertyName.clear();
    FClosed = false;
}

// ---- Reader ----

TBsonReader::TBsonReader(sys::TStream &stream, bool readRootValueAsArray)
    : FStream(stream), FReadRootValueAsArray(readRootValueAsArray) {
    FText.reserve(128);
}

TBsonReader::~TBsonReader() {
    GiveBackReadAhead();
}

void TBsonReader::GiveBackReadAhead() noexcept {
    if (FBufEnd > FBufPos) {
        try {
            FStream.Seek(-static_cast<int64_t>(FBufEnd - FBufPos), sys::soCurrent);
        } catch (...) {
            // A stream that cannot seek keeps its position.
        }
    }
    FBufBase += static_cast<int64_t>(FBufPos);
    FBufPos = FBufEnd = 0;
}

void TBsonReader::Close() {
    GiveBackReadAhead();
    FStack.clear();
    TJsonReader::Close();
}

void TBsonReader::Rewind() {
    GiveBackReadAhead();
    try {
        FStream.Seek(-Offset(), sys::soCurrent);
    } catch (...) {
    }
    FBufBase = 0;
    FStack.clear();
    TJsonReader::Rewind();
}

bool TBsonReader::Fill(size_t count) {
    if (FBufEnd - FBufPos >= count)
        return true;
    // Keep the unread bytes, then read whole blocks until the request is met or the stream ends.
    const size_t unread = FBufEnd - FBufPos;
    if (FBufPos > 0 && unread > 0)
        std::memmove(FBuffer.data(), FBuffer.data() + FBufPos, unread);
    FBufBase += static_cast<int64_t>(FBufPos);
    FBufPos = 0;
    FBufEnd = unread;
    const size_t want = std::max(count, InputBlock);
    if (FBuffer.size() < want)
        FBuffer.resize(want);
    while (FBufEnd < count) {
        const int64_t got =
            FStream.Read(FBuffer.data() + FBufEnd, static_cast<int64_t>(FBuffer.size() - FBufEnd));
        if (got <= 0)
            return false;
        FBufEnd += static_cast<size_t>(got);
    }
    return true;
}

bool TBsonReader::ReadByte(uint8_t &value) {
    if (FBufPos == FBufEnd && !Fill(1))
        return false;
    value = FBuffer[FBufPos];
    Consumed(1);
    return true;
}

bool TBsonReader::ReadInt32(int32_t &value) {
    return ReadBytes(&value, 4);
}

bool TBsonReader::ReadInt64(int64_t &value) {
    return ReadBytes(&value, 8);
}

bool TBsonReader::ReadDouble(double &value) {
    return ReadBytes(&value, 8);
}

// Hands `count` bytes over in the pieces the buffer holds, so a size field never decides an allocation before
// the data is really there.
template <class F> void TBsonReader::ReadChunks(size_t count, F &&take) {
    while (count > 0) {
        if (FBufPos == FBufEnd)
            Need(Fill(1));
        const size_t step = std::min(count, FBufEnd - FBufPos);
        take(FBuffer.data() + FBufPos, step);
        Consumed(step);
        count -= step;
    }
}

void TBsonReader::SkipBytes(int64_t count) {
    ReadChunks(static_cast<size_t>(count), [](const uint8_t *, size_t) {});
}

// Inside a document, data that ends early is a truncated document, not the end of the input.
void TBsonReader::Need(bool ok) const {
    if (!ok)
        throw EJsonReaderException(sys::Format(texts::SBsonUnexpectedEnd, Offset()));
}

// A value of `size` bytes (plus `extra` bytes that must follow it) must end before the document's terminator;
// `at` is the offset of the size field, for the message.
void TBsonReader::CheckFits(int64_t size, int64_t extra, int64_t at) const {
    if (FStack.empty())
        return;
    const auto &c = FStack.back();
    if (size < 0 || Position(c) + size + extra > static_cast<int64_t>(c.Length) - 1)
        throw EJsonReaderException(sys::Format(texts::SBsonBadSize, size, at));
}

void TBsonReader::ReadString(std::string &out) {
    int32_t length = 0;
    Need(ReadInt32(length));
    if (length < 1)
        throw EJsonReaderException(sys::Format(texts::SBsonBadSize, length, Offset() - 4));
    CheckFits(length, 0, Offset() - 4);
    const int64_t at = Offset();
    out.clear();
    ReadChunks(static_cast<size_t>(length) - 1, [&out](const uint8_t *data, size_t count) {
        out.append(reinterpret_cast<const char *>(data), count);
    });
    uint8_t terminator = 1;
    Need(ReadByte(terminator));
    if (terminator != 0)
        throw EJsonReaderException(sys::Format(texts::SBsonUnterminatedString, Offset() - 1));
    if (!IsUtf8(out))
        throw EJsonReaderException(sys::Format(texts::SBsonInvalidUtf8, at));
}

void TBsonReader::ReadCString(std::string &out) {
    const int64_t at = Offset();
    out.clear();
    for (;;) {
        if (FBufPos == FBufEnd)
            Need(Fill(1));
        const auto *start = FBuffer.data() + FBufPos;
        const auto *nul = static_cast<const uint8_t *>(std::memchr(start, 0, FBufEnd - FBufPos));
        const size_t count = nul ? static_cast<size_t>(nul - start) : FBufEnd - FBufPos;
        out.append(reinterpret_cast<const char *>(start), count);
        Consumed(count + (nul ? 1 : 0));
        // A name may not run into the document's terminator or beyond.
        if (!FStack.empty() && Position(FStack.back()) > static_cast<int64_t>(FStack.back().Length) - 1)
            throw EJsonReaderException(texts::SBsonReadPastContainer);
        if (nul)
            break;
    }
    if (!IsUtf8(out))
        throw EJsonReaderException(sys::Format(texts::SBsonInvalidUtf8, at));
}

void TBsonReader::SkipCString() {
    if (FBufPos == FBufEnd)
        Need(Fill(1));
    const auto *start = FBuffer.data() + FBufPos;
    const auto *nul = static_cast<const uint8_t *>(std::memchr(start, 0, FBufEnd - FBufPos));
    if (!nul) {
        // A name running past the bytes at hand (rare) is read whole, so that a character cut by the end of
        // the buffer is checked in one piece.
        ReadCString(FText);
        return;
    }
    const size_t length = static_cast<size_t>(nul - start);
    // Array element names are dropped, but a document with a broken one is still refused.
    if (!IsUtf8(start, length))
        throw EJsonReaderException(sys::Format(texts::SBsonInvalidUtf8, Offset()));
    Consumed(length + 1);
    if (!FStack.empty() && Position(FStack.back()) > static_cast<int64_t>(FStack.back().Length) - 1)
        throw EJsonReaderException(texts::SBsonReadPastContainer);
}

void TBsonReader::PushContext(TBsonType type) {
    const int64_t at = Offset();
    int32_t length = 0;
    Need(ReadInt32(length));
    if (length < 5)
        throw EJsonReaderException(sys::Format(texts::SBsonBadSize, length, at));
    // The parent must hold the whole child document before its own terminator.
    if (!FStack.empty() && at - FStack.back().Start + length > static_cast<int64_t>(FStack.back().Length) - 1)
        throw EJsonReaderException(sys::Format(texts::SBsonBadSize, length, at));
    if (FStack.size() >= static_cast<size_t>(sys::JsonMaxReaderDepth))
        throw EJsonReaderException(
            sys::Format("JSON nesting deeper than %d levels", sys::JsonMaxReaderDepth));
    FStack.push_back(TContainerContext{type, length, at});
}

void TBsonReader::ReadValue(TBsonType type) {
    switch (type) {
    case TBsonType::Float: {
        double value = 0;
        Need(ReadDouble(value));
        SetFloatToken(value);
        break;
    }
    case TBsonType::String:
    case TBsonType::Symbol:
    case TBsonType::Code: {
        ReadString(FText);
        SetTextToken(TJsonToken::String, FText);
        break;
    }
    case TBsonType::Object:
        PushContext(TBsonType::Object);
        SetToken(TJsonToken::StartObject);
        break;
    case TBsonType::Array:
        PushContext(TBsonType::Array);
        SetToken(TJsonToken::StartArray);
        break;
    case TBsonType::Binary: {
        int32_t length = 0;
        uint8_t subtype = 0;
        Need(ReadInt32(length));
        CheckFits(length, 1, Offset() - 4);
        Need(ReadByte(subtype));
        if (subtype == static_cast<uint8_t>(sys::TJsonBinaryType::BinaryOld)) {
            // The old binary form repeats the data length inside the data; the two must agree, or the bytes
            // after the data would be read as the next element.
            const int64_t at = Offset() - 5;
            int32_t inner = 0;
            if (length < 4)
                throw EJsonReaderException(sys::Format(texts::SBsonBadSize, length, at));
            Need(ReadInt32(inner));
            if (inner != length - 4)
                throw EJsonReaderException(sys::Format(texts::SBsonBadOldBinary, at, inner, length));
            length = inner;
        }
        CheckFits(length, 0, Offset() - 4);
        sys::TJsonBytes bytes;
        bytes.BinaryType = static_cast<sys::TJsonBinaryType>(subtype);
        ReadChunks(static_cast<size_t>(length), [&bytes](const uint8_t *data, size_t count) {
            bytes.Data.insert(bytes.Data.end(), data, data + count);
        });
        SetToken(TJsonToken::Bytes, std::move(bytes));
        break;
    }
    case TBsonType::Undefined:
        SetToken(TJsonToken::Undefined);
        break;
    case TBsonType::Oid: {
        sys::TJsonOid oid;
        Need(ReadBytes(oid.Bytes.data(), oid.Bytes.size()));
        SetToken(TJsonToken::Oid, oid);
        break;
    }
    case TBsonType::Boolean: {
        uint8_t b = 0;
        Need(ReadByte(b));
        if (b > 1)
            throw EJsonReaderException(
                sys::Format(texts::SBsonBadBoolean, static_cast<int>(b), Offset() - 1));
        SetToken(TJsonToken::Boolean, b != 0);
        break;
    }
    case TBsonType::DateTime: {
        int64_t ms = 0;
        Need(ReadInt64(ms));
        // Whole seconds, as the writer stores them. A date the date-time type cannot hold (before the year 1
        // or after 9999, as far as the 64-bit limits) is any BSON date all the same: it stays as its
        // milliseconds, which no conversion touches, and writes back as it came.
        if (ms < FirstUnixSecond * 1000 || ms > LastUnixSecond * 1000 + 999)
            SetToken(TJsonToken::Date, ms);
        else
            SetToken(TJsonToken::Date, sys::UnixToDateTime(ms / 1000));
        break;
    }
    case TBsonType::Null:
        SetToken(TJsonToken::Null);
        break;
    case TBsonType::Regex: {
        sys::TJsonRegEx regex;
        ReadCString(regex.RegEx);
        ReadCString(regex.Options);
        SetToken(TJsonToken::RegEx, std::move(regex));
        break;
    }
    case TBsonType::Reference: {
        sys::TJsonDBRef ref;
        ReadString(ref.Ref);
        Need(ReadBytes(ref.Id.Bytes.data(), ref.Id.Bytes.size()));
        SetToken(TJsonToken::DBRef, std::move(ref));
        break;
    }
    case TBsonType::CodeWScope:
        ReadCodeWScope();
        break;
    case TBsonType::Integer: {
        int32_t value = 0;
        Need(ReadInt32(value));
        SetIntegerToken(value);
        break;
    }
    case TBsonType::TimeStamp:
    case TBsonType::Long: {
        int64_t value = 0;
        Need(ReadInt64(value));
        SetIntegerToken(value);
        break;
    }
    case TBsonType::MinKey:
        SetToken(TJsonToken::MinKey);
        break;
    case TBsonType::MaxKey:
        SetToken(TJsonToken::MaxKey);
        break;
    default:
        throw EJsonReaderException(sys::Format(texts::SBsonUnknownType, static_cast<int>(type), Offset()));
    }
}

void TBsonReader::ReadCodeWScope() {
    const int64_t at = Offset();
    int32_t total = 0;
    Need(ReadInt32(total));
    // Its own size, a string of at least five bytes and a document of at least five.
    if (total < MinCodeWScope)
        throw EJsonReaderException(sys::Format(texts::SBsonBadCodeWScope, total, at));
    CheckFits(int64_t{total} - 4, 0, at);
    sys::TJsonCodeWScope code;
    ReadString(code.Code);
    PushContext(TBsonType::Object);
    SetToken(TJsonToken::StartObject);
    for (;;) {
        if (!Read())
            Need(false);
        if (TokenType() == TJsonToken::EndObject)
            break;
        if (TokenType() != TJsonToken::PropertyName)
            throw EJsonReaderException(
                sys::Format(texts::SBsonCodeWScopeToken, sys::JsonTokenName(TokenType())));
        sys::TScopeItem item{AsString(), {}};
        if (!Read())
            Need(false);
        switch (TokenType()) {
        case TJsonToken::String:
            item.Value = AsString();
            break;
        case TJsonToken::Integer:
            item.Value = sys::IntToStr(AsInt64());
            break;
        case TJsonToken::Float:
            item.Value = sys::FloatToStr(AsDouble());
            break;
        case TJsonToken::Boolean:
            item.Value = AsBoolean() ? "True" : "False";
            break;
        case TJsonToken::Null:
        case TJsonToken::Undefined:
            break;
        default:
            throw EJsonReaderException(
                sys::Format(texts::SBsonCodeWScopeToken, sys::JsonTokenName(TokenType())));
        }
        code.Scope.push_back(std::move(item));
    }
    // The size counts exactly its parts; anything else is a broken element.
    if (Offset() - at != total)
        throw EJsonReaderException(sys::Format(texts::SBsonBadCodeWScope, total, at));
    SetToken(TJsonToken::CodeWScope, std::move(code));
}

bool TBsonReader::Read() {
    switch (CurrentState()) {
    case TState::Start: {
        // An input with no bytes at all holds no document; anything shorter than a size field is truncated.
        if (!Fill(1)) {
            SetToken(TJsonToken::None);
            return false;
        }
        const TBsonType type = FReadRootValueAsArray ? TBsonType::Array : TBsonType::Object;
        PushContext(type);
        SetToken(FReadRootValueAsArray ? TJsonToken::StartArray : TJsonToken::StartObject);
        return true;
    }
    case TState::Property:
        ReadValue(FCurrentElementType);
        return true;
    case TState::ObjectStart:
    case TState::ArrayStart:
    case TState::PostValue:
        break;
    case TState::Object:
    case TState::Array:
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
    case TState::Finished:
        // Reading on past the document: the input must end with it.
        if (Fill(1))
            throw EJsonReaderException(sys::Format(texts::SBsonTrailingData, Offset()));
        SetToken(TJsonToken::None);
        return false;
    default:
        SetToken(TJsonToken::None);
        return false;
    }
    if (FStack.empty()) {
        SetToken(TJsonToken::None);
        return false;
    }
    auto &context = FStack.back();
    const int64_t last = static_cast<int64_t>(context.Length) - 1;
    if (Position(context) < last) {
        // The usual element, decided on the bytes at hand: its type byte and a short name lie in the buffer.
        // The steps below give the same tokens and errors.
        if (FBufEnd - FBufPos >= 2 + ShortName) {
            const uint8_t *p = FBuffer.data() + FBufPos;
            size_t n = 0;
            uint8_t bits = 0;
            while (n < ShortName && p[1 + n] != 0)
                bits |= p[1 + n++];
            if (n < ShortName && IsKnownType(p[0])) {
                const int64_t at = Offset() + 1;
                const auto *name = reinterpret_cast<const char *>(p + 1);
                Consumed(n + 2);
                if (Position(context) > last)
                    throw EJsonReaderException(texts::SBsonReadPastContainer);
                if ((bits & 0x80) != 0 && !IsUtf8(p + 1, n))
                    throw EJsonReaderException(sys::Format(texts::SBsonInvalidUtf8, at));
                FCurrentElementType = static_cast<TBsonType>(p[0]);
                if (context.Type == TBsonType::Object)
                    SetTextToken(TJsonToken::PropertyName, std::string_view(name, n));
                else
                    ReadValue(FCurrentElementType);
                return true;
            }
        }
        uint8_t type = 0;
        Need(ReadByte(type));
        if (!IsKnownType(type))
            throw EJsonReaderException(
                sys::Format(texts::SBsonUnknownType, static_cast<int>(type), Offset() - 1));
        FCurrentElementType = static_cast<TBsonType>(type);
        if (FStack.back().Type == TBsonType::Object) {
            ReadCString(FText);
            SetTextToken(TJsonToken::PropertyName, FText);
        } else {
            SkipCString(); // array element names are not used
            ReadValue(FCurrentElementType);
        }
        return true;
    }
    if (Position(context) == last) {
        uint8_t terminator = 1;
        Need(ReadByte(terminator));
        if (terminator != 0)
            throw EJsonReaderException(texts::SBsonUnexpectedObjectEnd);
        const TContainerContext popped = FStack.back();
        FStack.pop_back();
        SetToken(popped.Type == TBsonType::Object ? TJsonToken::EndObject : TJsonToken::EndArray);
        return true;
    }
    throw EJsonReaderException(texts::SBsonReadPastContainer);
}

void TBsonReader::Skip() {
    if (TokenType() == TJsonToken::PropertyName) {
        switch (FCurrentElementType) {
        case TBsonType::String:
        case TBsonType::Code:
        case TBsonType::Symbol: {
            int32_t length = 0;
            Need(ReadInt32(length));
            if (length < 1)
                throw EJsonReaderException(sys::Format(texts::SBsonBadSize, length, Offset() - 4));
            CheckFits(length, 0, Offset() - 4);
            SkipBytes(length);
            SetToken(TJsonToken::String);
            return;
        }
        case TBsonType::Binary: {
            int32_t length = 0;
            Need(ReadInt32(length));
            CheckFits(length, 1, Offset() - 4);
            SkipBytes(int64_t{length} + 1);
            SetToken(TJsonToken::Bytes);
            return;
        }
        case TBsonType::CodeWScope: {
            int32_t total = 0;
            Need(ReadInt32(total));
            if (total < MinCodeWScope)
                throw EJsonReaderException(sys::Format(texts::SBsonBadCodeWScope, total, Offset() - 4));
            CheckFits(int64_t{total} - 4, 0, Offset() - 4);
            SkipBytes(int64_t{total} - 4);
            SetToken(TJsonToken::CodeWScope);
            return;
        }
        default:
            Read();
            break;
        }
    }
    if (TokenType() == TJsonToken::StartObject || TokenType() == TJsonToken::StartArray) {
        auto &context = FStack.back();
        SkipBytes(static_cast<int64_t>(context.Length) - 1 - Position(context));
        Read();
    }
}

// ---- Whole documents in memory ----

namespace {

// The builder met something it leaves to the token way.
struct TNotPlain {};

// Nesting this deep goes the token way, which sets the limits and their errors.
constexpr int PlainDepth = 128;

// The numbers of a long array, all doubles or all integers, left where they lie in the document: each
// element's type, name and bounds were checked as the tree was built, so decoding only steps over the names.
// It holds the document's memory for as long as it lives. Where every name was its index in decimal, as
// writers name an array's elements, the names are stepped over by their known lengths.
class TBsonPackedNumbers final : public sys::TJSONPackedSource {
public:
    TBsonPackedNumbers(std::shared_ptr<const void> keep, const uint8_t *first, const uint8_t *last, size_t count,
                       bool doubles, bool indexNames)
        : FKeep(std::move(keep)), FFirst(first), FLast(last), FCount(count), FDoubles(doubles),
          FIndexNames(indexNames) {}

    size_t Size() const noexcept override { return FCount; }
    bool IsDouble() const noexcept override { return FDoubles; }
    bool Decode(sys::TJSONPackedVisitor &visitor) const override {
        return FDoubles ? Runs<double>(visitor) : Runs<int64_t>(visitor);
    }

private:
    template <class T> bool Runs(sys::TJSONPackedVisitor &visitor) const {
        constexpr size_t RunLength = 1024;
        T run[RunLength];
        size_t n = 0;
        const auto hand = [&visitor, &run](size_t count) {
            if constexpr (std::is_same_v<T, double>)
                return visitor.Doubles(std::span<const double>(run, count));
            else
                return visitor.Integers(std::span<const int64_t>(run, count));
        };
        size_t digits = 1, nextDigit = 10; // the length of the name of element `i`, and where it grows
        const uint8_t *p = FFirst;
        for (size_t i = 0; p < FLast; ++i) {
            const uint8_t type = *p++;
            if (FIndexNames) {
                if (i == nextDigit) {
                    ++digits;
                    nextDigit *= 10;
                }
                p += digits + 1;
            } else {
                while (*p++ != 0) {
                }
            }
            if (type == static_cast<uint8_t>(TBsonType::Integer)) {
                int32_t value;
                std::memcpy(&value, p, 4);
                run[n] = static_cast<T>(value);
                p += 4;
            } else {
                std::memcpy(&run[n], p, 8); // a double's or a 64-bit integer's bytes, as the run's kind is
                p += 8;
            }
            if (++n == RunLength) {
                if (!hand(n))
                    return false;
                n = 0;
            }
        }
        return n == 0 || hand(n);
    }

    std::shared_ptr<const void> FKeep;
    const uint8_t *FFirst; // the first element's type byte
    const uint8_t *FLast;  // the array's terminator
    size_t FCount;
    bool FDoubles;
    bool FIndexNames; // every name as long as its index in decimal
};

// The bytes of an array element as writers make it: its type byte, its index in decimal with the NUL that
// ends it, then its value. The type byte and name of element `index` are held as two words, so an element is
// checked by comparing them (its first 16 bytes, masked to the name's end); the index counts on in its
// digits, and the name is made anew only where it gains a digit. Names of more than 14 digits are never
// compared.
class TIndexElement {
public:
    TIndexElement(uint8_t type, size_t valueSize) : FType(type), FValueSize(valueSize) { Make(0); }

    // Whether the 16 bytes at `p` begin with this element's type byte and name.
    bool Is(const uint8_t *p) const noexcept {
        uint64_t at[2];
        std::memcpy(at, p, 16);
        return FLength != 0 && ((at[0] ^ FWords[0]) & FMasks[0]) == 0 && ((at[1] ^ FWords[1]) & FMasks[1]) == 0;
    }
    // The element's bytes, value included.
    size_t Length() const noexcept { return FHead + FValueSize; }
    // The element of `index`, the one after this.
    void Next(size_t index) {
        if (FLength != 0)
            for (size_t at = FHead - 2; at >= 1; --at) {
                uint64_t &word = FWords[at / 8];
                const unsigned shift = 8 * (at % 8);
                if (((word >> shift) & 0xFF) != '9') {
                    word += uint64_t{1} << shift;
                    return;
                }
                word -= uint64_t{'9' - '0'} << shift;
            }
        Make(index);
    }

private:
    void Make(size_t index) {
        char text[24];
        const size_t digits = static_cast<size_t>(std::to_chars(text, text + sizeof text, index).ptr - text);
        FHead = digits + 2;
        FLength = FHead <= 16 ? FHead : 0;
        uint8_t bytes[16] = {FType};
        std::memcpy(bytes + 1, text, std::min(digits, sizeof bytes - 1));
        std::memcpy(FWords, bytes, sizeof bytes);
        for (size_t w = 0; w < 2; ++w) {
            const size_t inWord = FLength > 8 * w ? std::min<size_t>(FLength - 8 * w, 8) : 0;
            FMasks[w] = inWord == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * inWord)) - 1;
        }
    }

    uint8_t FType;
    size_t FValueSize;
    size_t FHead = 0;   // the type byte, the name and its NUL
    size_t FLength = 0; // FHead where it is compared, 0 where not
    uint64_t FWords[2] = {};
    uint64_t FMasks[2] = {};
};

// Arrays of at least this many bytes are left in the document when it is kept (BsonToJSON with an owner);
// shorter ones are copied, which costs less than the source that would describe them.
constexpr ptrdiff_t LeftInPlace = 1024;

// Walks a document that lies whole in memory. Every check the token reader makes on the types handled here
// is made too, and where one fails the walk gives up (TNotPlain) rather than reporting it itself.
class TPlainBuilder {
public:
    // With an owner of the bytes, long arrays of numbers stay where they lie (TBsonPackedNumbers). With an
    // arrival, the bytes from `ready` on are awaited as the walk comes to them.
    explicit TPlainBuilder(std::shared_ptr<const void> keep = nullptr, TBsonArrival *arrival = nullptr,
                           const uint8_t *ready = nullptr)
        : FKeep(std::move(keep)), FArrival(arrival), FReady(ready) {}

    std::unique_ptr<sys::TJSONValue> Document(const uint8_t *p, size_t size) {
        if (size < 5)
            throw TNotPlain{};
        FEnd = p + size;
        if (!FArrival)
            FReady = FEnd;
        Ready(p, 4);
        const int32_t length = Int32(p);
        // The document must be the input exactly: shorter is truncated, longer has data after it.
        if (length < 5 || static_cast<size_t>(length) != size)
            throw TNotPlain{};
        auto root = std::make_unique<sys::TJSONObject>();
        Object(*root, p, p + size, 0);
        return root;
    }

private:
    // The `count` bytes from `p` on (as many as the document has) can be read; an arrival that stops short
    // leaves the document to the caller.
    void Ready(const uint8_t *p, ptrdiff_t count) {
        if (FReady - p < count)
            Await(p + std::min(count, FEnd - p));
    }
    void Await(const uint8_t *end) {
        if (end <= FReady)
            return;
        const uint8_t *ready = FArrival ? FArrival->Await(end) : nullptr;
        if (!ready || ready < end)
            throw TNotPlain{};
        FReady = ready;
    }

    static int32_t Int32(const uint8_t *p) noexcept {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    static int64_t Int64(const uint8_t *p) noexcept {
        int64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    static double Double(const uint8_t *p) noexcept {
        double v;
        std::memcpy(&v, p, 8);
        return v;
    }

    // The element at `p` in a container whose terminator is at `last`: its type byte and name, checked as
    // the reader checks them. Returns where the value starts.
    const uint8_t *Name(const uint8_t *p, const uint8_t *last, std::string_view &name) {
        // Names are short (an array's are its indices): a byte loop finds the end sooner than a call would,
        // and a name of ASCII alone needs no further check.
        const uint8_t *nul = p + 1;
        uint8_t any = 0;
        for (; nul < last; ++nul) {
            if (nul >= FReady)
                Ready(nul, 1);
            if (*nul == 0)
                break;
            any |= *nul;
        }
        if (nul >= last)
            throw TNotPlain{};
        const size_t n = static_cast<size_t>(nul - p - 1);
        if ((any & 0x80) != 0 && !IsUtf8(p + 1, n))
            throw TNotPlain{};
        name = std::string_view(reinterpret_cast<const char *>(p + 1), n);
        return nul + 1;
    }

    // Whether the `count` bytes at `p` are all decimal digits.
    static bool DecimalDigits(const uint8_t *p, size_t count) noexcept {
        for (size_t i = 0; i < count; ++i)
            if (static_cast<uint8_t>(p[i] - '0') > 9)
                return false;
        return true;
    }

    // A value of `size` bytes at `p` must end at the container's terminator or before it; then they are read.
    void Fits(const uint8_t *p, size_t size, const uint8_t *last) {
        if (static_cast<size_t>(last - p) < size)
            throw TNotPlain{};
        Ready(p, static_cast<ptrdiff_t>(size));
    }

    // The bounds of a nested document whose size field is at `p`.
    const uint8_t *Child(const uint8_t *p, const uint8_t *last) {
        Fits(p, 4, last);
        const int32_t length = Int32(p);
        if (length < 5 || static_cast<int64_t>(length) > last - p)
            throw TNotPlain{};
        return p + length;
    }

    // The terminator is checked once the elements are walked: the walk reads the bytes in order, as they
    // arrive, and a document refused either way goes to the token reader all the same.
    void Object(sys::TJSONObject &object, const uint8_t *p, const uint8_t *end, int depth) {
        const uint8_t *last = end - 1;
        p += 4;
        std::string_view name;
        while (p < last) {
            Ready(p, 1);
            const uint8_t type = *p;
            p = Name(p, last, name);
            object.AddPair(std::string(name), Value(type, p, last, depth));
        }
        Terminator(last);
    }

    void Terminator(const uint8_t *last) {
        Ready(last, 1);
        if (*last != 0)
            throw TNotPlain{};
    }

    // How many elements of `valueSize` bytes, named "0", "1", ... as an array's are, fill `bytes`; never
    // more than elements of the shortest names would.
    static size_t ElementsIn(size_t bytes, size_t valueSize) {
        size_t count = 0;
        size_t band = 10; // names of `digits` digits: 10 of one digit, then 90, 900, ...
        for (size_t digits = 1; bytes > 0 && digits < 20; ++digits) {
            const size_t each = 2 + digits + valueSize; // type byte, name, its NUL, the value
            if (bytes / each <= band)
                return count + bytes / each;
            count += band;
            bytes -= band * each;
            band = digits == 1 ? 90 : band * 10;
        }
        return count;
    }

    void Array(sys::TJSONArray &array, const uint8_t *p, const uint8_t *end, int depth) {
        const uint8_t *last = end - 1;
        p += 4;
        if (p < last)
            Ready(p, 1);
        // A run of numbers of one kind from the first element on is kept packed; an element of another kind
        // turns what was gathered into values and the rest goes on as values too.
        const uint8_t first = p < last ? *p : 0;
        const bool doubles = first == 1;
        const bool integers = first == 16 || first == 17 || first == 18;
        std::vector<double> packedDoubles;
        std::vector<int64_t> packedIntegers;
        // Room for the elements the bytes hold when they are all of the first one's kind, so a long array is
        // gathered in one allocation of its size (its decimal names are one more digit from 10, 100, ...).
        // Only the bytes that are there count: a length stated over bytes still to come (or never coming)
        // sizes nothing, and the vector grows as they arrive.
        const size_t there = p < last ? static_cast<size_t>(std::min(last, FReady) - p) : 0;
        if (doubles)
            packedDoubles.reserve(ElementsIn(there, 8));
        else if (integers)
            packedIntegers.reserve(ElementsIn(there, first == 16 ? 4 : 8));
        bool packing = doubles || integers;
        std::string_view name;
        if (packing && FKeep && last - p >= LeftInPlace && LeaveInPlace(array, p, last, doubles))
            return Terminator(last);
        while (p < last) {
            Ready(p, 1);
            const uint8_t type = *p;
            p = Name(p, last, name);
            if (packing) {
                if (doubles && type == 1) {
                    Fits(p, 8, last);
                    packedDoubles.push_back(Double(p));
                    p += 8;
                    continue;
                }
                if (integers && type == 16) {
                    Fits(p, 4, last);
                    packedIntegers.push_back(Int32(p));
                    p += 4;
                    continue;
                }
                if (integers && (type == 17 || type == 18)) {
                    Fits(p, 8, last);
                    packedIntegers.push_back(Int64(p));
                    p += 8;
                    continue;
                }
                for (const double v : packedDoubles)
                    array.Add(std::make_unique<sys::TJSONNumber>(v));
                for (const int64_t v : packedIntegers)
                    array.Add(std::make_unique<sys::TJSONNumber>(v));
                packedDoubles = {};
                packedIntegers = {};
                packing = false;
            }
            array.Add(Value(type, p, last, depth));
        }
        Terminator(last);
        if (packing && doubles)
            array.AssignPacked(std::move(packedDoubles));
        else if (packing && integers)
            array.AssignPacked(std::move(packedIntegers));
    }

    // An array whose elements from `p` on are all numbers of the first one's kind, each checked as the
    // packing walk checks it, is left where it lies. False, with nothing assigned, when one is of another kind.
    bool LeaveInPlace(sys::TJSONArray &array, const uint8_t *p, const uint8_t *last, bool doubles) {
        const uint8_t *first = p;
        size_t count = 0;
        std::string_view name;
        size_t digits = 1, nextDigit = 10;
        bool indexNames = true;
        // The element as writers make it, of the first one's type and named by its index, is compared whole
        // (see TIndexElement); any other goes the checks below, which accept it or not as they always did.
        TIndexElement usual(*p, *p == 16 ? 4 : 8);
        while (p < last) {
            // An element named by its index takes at most 30 bytes.
            Ready(p, 32);
            if (count == nextDigit) {
                ++digits;
                nextDigit *= 10;
            }
            if (last - p >= 32 && usual.Is(p)) {
                p += usual.Length();
                usual.Next(++count);
                continue;
            }
            const uint8_t type = *p;
            size_t size;
            if (doubles ? type == 1 : type == 17 || type == 18)
                size = 8;
            else if (!doubles && type == 16)
                size = 4;
            else
                return false;
            // A name of as many decimal digits as the index has, as writers name elements, is a whole C
            // string of ASCII alone: the same name Name would find, without its byte loop and its checks.
            if (indexNames && static_cast<size_t>(last - p) > digits + 1 && p[digits + 1] == 0 &&
                DecimalDigits(p + 1, digits)) {
                p += digits + 2;
            } else {
                p = Name(p, last, name);
                indexNames = indexNames && name.size() == digits;
            }
            Fits(p, size, last);
            p += size;
            usual.Next(++count);
        }
        array.AssignPacked(std::make_unique<TBsonPackedNumbers>(FKeep, first, last, count, doubles, indexNames));
        return true;
    }

    // The value of an element of `type` at `p`; `p` moves past it.
    std::unique_ptr<sys::TJSONValue> Value(uint8_t type, const uint8_t *&p, const uint8_t *last, int depth) {
        switch (static_cast<TBsonType>(type)) {
        case TBsonType::Float:
            Fits(p, 8, last);
            p += 8;
            return std::make_unique<sys::TJSONNumber>(Double(p - 8));
        case TBsonType::String: {
            Fits(p, 4, last);
            const int32_t length = Int32(p);
            if (length < 1 || static_cast<int64_t>(length) > last - p - 4)
                throw TNotPlain{};
            Ready(p + 4, length);
            if (p[4 + length - 1] != 0)
                throw TNotPlain{};
            const auto *text = reinterpret_cast<const char *>(p + 4);
            const size_t n = static_cast<size_t>(length) - 1;
            if (!IsUtf8(p + 4, n))
                throw TNotPlain{};
            p += 4 + length;
            return std::make_unique<sys::TJSONString>(std::string(text, n));
        }
        case TBsonType::Object:
        case TBsonType::Array: {
            if (depth + 1 >= PlainDepth)
                throw TNotPlain{};
            const uint8_t *end = Child(p, last);
            std::unique_ptr<sys::TJSONValue> result;
            if (type == static_cast<uint8_t>(TBsonType::Object)) {
                auto object = std::make_unique<sys::TJSONObject>();
                Object(*object, p, end, depth + 1);
                result = std::move(object);
            } else {
                auto array = std::make_unique<sys::TJSONArray>();
                Array(*array, p, end, depth + 1);
                result = std::move(array);
            }
            p = end;
            return result;
        }
        case TBsonType::Boolean:
            Fits(p, 1, last);
            if (*p > 1)
                throw TNotPlain{};
            return std::make_unique<sys::TJSONBool>(*p++ != 0);
        case TBsonType::Null:
            return std::make_unique<sys::TJSONNull>();
        case TBsonType::Integer:
            Fits(p, 4, last);
            p += 4;
            return std::make_unique<sys::TJSONNumber>(static_cast<int64_t>(Int32(p - 4)));
        case TBsonType::TimeStamp:
        case TBsonType::Long:
            Fits(p, 8, last);
            p += 8;
            return std::make_unique<sys::TJSONNumber>(Int64(p - 8));
        default:
            throw TNotPlain{};
        }
    }

    std::shared_ptr<const void> FKeep;
    TBsonArrival *FArrival;
    const uint8_t *FReady; // the bytes before it can be read
    const uint8_t *FEnd = nullptr; // the document's end
};

} // namespace

std::unique_ptr<sys::TJSONValue> BsonToJSON(std::span<const uint8_t> bytes) {
    return BsonToJSON(bytes, nullptr);
}

std::unique_ptr<sys::TJSONValue> BsonToJSON(std::span<const uint8_t> bytes, std::shared_ptr<const void> keep) {
    try {
        // A copy for the arrays: `keep` holds the bytes for the token way as well, should the walk give up.
        return TPlainBuilder(keep).Document(bytes.data(), bytes.size());
    } catch (const TNotPlain &) {
    }
    sys::TBytesStream stream(sys::TBytes(bytes.begin(), bytes.end()));
    TBsonReader reader(stream);
    sys::TJsonObjectWriter writer;
    writer.WriteToken(reader);
    return writer.TakeJSON();
}

std::unique_ptr<sys::TJSONValue> BsonToJSONAsItArrives(std::span<const uint8_t> bytes, std::shared_ptr<const void> keep,
                                                       TBsonArrival &arrival, const uint8_t *ready) {
    try {
        return TPlainBuilder(std::move(keep), &arrival, ready).Document(bytes.data(), bytes.size());
    } catch (const TNotPlain &) {
        return nullptr;
    }
}

} // namespace velmora
