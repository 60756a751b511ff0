// The JSON token framework: token kinds and value records, and the reader and writer bases whose state
// machines keep a token stream well formed. Text, BSON and the object model plug in as readers and writers of
// tokens.
#pragma once

#include "platform/sys/DateUtils.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/GUID.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sys {

enum class TJsonToken : uint8_t {
    None,
    StartObject,
    StartArray,
    StartConstructor,
    PropertyName,
    Comment,
    Raw,
    Integer,
    Float,
    String,
    Boolean,
    Null,
    Undefined,
    EndObject,
    EndArray,
    EndConstructor,
    Date,
    Bytes,
    Oid,
    RegEx,
    DBRef,
    CodeWScope,
    MinKey,
    MaxKey
};

// The enumeration name of a token kind ("StartObject"); messages show it.
const char *JsonTokenName(TJsonToken token) noexcept;

enum class TJsonBinaryType : uint8_t {
    Generic = 0,
    Function = 1,
    BinaryOld = 2,
    UUIDOld = 3,
    UUID = 4,
    MD5 = 5,
    UserDefined = 128
};

struct TJsonOid {
    std::array<uint8_t, 12> Bytes{};
    friend bool operator==(const TJsonOid &, const TJsonOid &) = default;
};

struct TJsonRegEx {
    std::string RegEx;
    std::string Options;
    friend bool operator==(const TJsonRegEx &, const TJsonRegEx &) = default;
};

struct TJsonDBRef {
    std::string DB;
    std::string Ref;
    TJsonOid Id;
    friend bool operator==(const TJsonDBRef &, const TJsonDBRef &) = default;
};

struct TScopeItem {
    std::string Ident;
    std::string Value;
    friend bool operator==(const TScopeItem &, const TScopeItem &) = default;
};

struct TJsonCodeWScope {
    std::string Code;
    std::vector<TScopeItem> Scope;
    friend bool operator==(const TJsonCodeWScope &, const TJsonCodeWScope &) = default;
};

struct TJsonBytes {
    std::vector<uint8_t> Data;
    TJsonBinaryType BinaryType = TJsonBinaryType::Generic;
    friend bool operator==(const TJsonBytes &, const TJsonBytes &) = default;
};

// The value of the current token: names, strings and comments are text, Integer is int64, Float is double.
// A Date is a date-time, or int64 milliseconds since 1970-01-01 UTC for a date beyond the years 1 to 9999
// that the date-time type holds, so such a value passes from reader to writer unchanged.
using TJsonTokenValue = std::variant<std::monostate, std::string, int64_t, double, bool, TJsonBytes,
                                     TDateTime, TJsonOid, TJsonRegEx, TJsonDBRef, TJsonCodeWScope>;

VELMORA_DECLARE_EXCEPTION(EJsonException, Exception);
VELMORA_DECLARE_EXCEPTION(EJsonReaderException, EJsonException);
VELMORA_DECLARE_EXCEPTION(EJsonWriterException, EJsonException);

// Containers nested deeper than this are refused by readers, so the trees they feed stay safe to free.
inline constexpr int JsonMaxReaderDepth = 512;

enum class TJsonContainerType : uint8_t { None, Object, Array, Constructor };

// A source of tokens. Read advances to the next token; the base keeps the container stack and the state.
class TJsonReader {
public:
    enum class TState {
        Start,
        Complete,
        Property,
        ObjectStart,
        Object,
        ArrayStart,
        Array,
        Closed,
        PostValue,
        ConstructorStart,
        Constructor,
        Error,
        Finished
    };

    TJsonReader() = default;
    TJsonReader(const TJsonReader &) = delete;
    TJsonReader &operator=(const TJsonReader &) = delete;
    virtual ~TJsonReader() = default;

    // Advances to the next token; false at the end of the input.
    virtual bool Read() = 0;
    // Skips the current value: after a property name its value; on a container start, up to its end token.
    virtual void Skip();
    virtual void Close();
    // Back to the start state with no token and no open container.
    virtual void Rewind();

    TJsonToken TokenType() const noexcept { return FTokenType; }
    const TJsonTokenValue &Value() const noexcept { return FValue; }
    // The number of containers around the current token (0 for the root's start and end tokens).
    int Depth() const noexcept { return FDepth; }
    TState CurrentState() const noexcept { return FCurrentState; }

    // Typed access to the value; raises EInvalidCast when the value is of another kind.
    const std::string &AsString() const;
    int64_t AsInt64() const;
    double AsDouble() const;
    bool AsBoolean() const;

protected:
    // Sets the current token and updates the state and container stack; end tokens must match the open
    // container.
    void SetToken(TJsonToken token);
    void SetToken(TJsonToken token, TJsonTokenValue value);
    // The same for the common scalar values, reusing the value's storage (hot paths of binary readers).
    void SetFloatToken(double value);
    void SetIntegerToken(int64_t value);
    void SetTextToken(TJsonToken token, std::string_view value);
    void SetState(TState state) noexcept { FCurrentState = state; }
    TJsonContainerType Peek() const noexcept {
        return FStack.empty() ? TJsonContainerType::None : FStack.back();
    }

private:
    void UpdateState(TJsonToken token);
    void SetPostValueState() noexcept;

    TJsonToken FTokenType = TJsonToken::None;
    TJsonTokenValue FValue;
    TState FCurrentState = TState::Start;
    std::vector<TJsonContainerType> FStack;
    int FDepth = 0;
};

enum class TJsonEmptyValueHandling : uint8_t { Empty, Null };

// A sink of tokens. The public operations first run the base's bookkeeping (which refuses a token that would
// not give well-formed JSON), then the subclass writes. Subclasses override the operations they support and
// call the protected Internal* helpers first; the hooks tell them where delimiters, indentation and container
// ends go.
class TJsonWriter {
public:
    enum class TState {
        Start,
        Property,
        ObjectStart,
        Object,
        ArrayStart,
        Array,
        ConstructorStart,
        Constructor,
        Closed,
        Error
    };

    TJsonWriter() = default;
    TJsonWriter(const TJsonWriter &) = delete;
    TJsonWriter &operator=(const TJsonWriter &) = delete;
    virtual ~TJsonWriter() = default;

    virtual void WriteStartObject();
    virtual void WriteEndObject();
    virtual void WriteStartArray();
    virtual void WriteEndArray();
    virtual void WriteStartConstructor(std::string_view name);
    virtual void WriteEndConstructor();
    virtual void WritePropertyName(std::string_view name);
    // Closes the innermost open container.
    void WriteEnd();

    virtual void WriteValue(std::string_view value);
    void WriteValue(const std::string &value) { WriteValue(std::string_view(value)); }
    void WriteValue(const char *value) { WriteValue(std::string_view(value)); }
    // One character, written as a one-character string.
    void WriteValue(char value) { WriteValue(std::string_view(&value, 1)); }
    virtual void WriteValue(int32_t value);
    virtual void WriteValue(uint32_t value);
    void WriteValue(uint8_t value) { WriteValue(static_cast<int32_t>(value)); }
    virtual void WriteValue(int64_t value);
    virtual void WriteValue(uint64_t value);
    // Single values are widened.
    void WriteValue(float value) { WriteValue(static_cast<double>(value)); }
    virtual void WriteValue(double value);
    virtual void WriteValue(bool value);
    // Date-times are taken as UTC.
    virtual void WriteValue(TDateTime value);
    // A date as milliseconds since 1970-01-01 UTC, of any year.
    virtual void WriteDateMilliseconds(int64_t milliseconds);
    // The base writes the braced text form.
    virtual void WriteValue(const TGUID &value);
    virtual void WriteValue(std::span<const uint8_t> bytes,
                            TJsonBinaryType binaryType = TJsonBinaryType::Generic);
    virtual void WriteValue(const TJsonOid &value);
    virtual void WriteValue(const TJsonRegEx &value);
    virtual void WriteValue(const TJsonDBRef &value);
    virtual void WriteValue(const TJsonCodeWScope &value);
    virtual void WriteNull();
    virtual void WriteUndefined();
    virtual void WriteMinKey();
    virtual void WriteMaxKey();
    virtual void WriteCode(std::string_view code);
    virtual void WriteComment(std::string_view comment);
    // Text written as it is: WriteRaw between tokens, WriteRawValue in place of a value.
    virtual void WriteRaw(std::string_view json);
    virtual void WriteRawValue(std::string_view json);

    virtual void Flush() {}
    // Ends every open container, then refuses further tokens.
    virtual void Close();
    // Back to the start state with no open container.
    virtual void Rewind();

    // Copies the reader's current token to this writer: a container with everything up to its end, a property
    // name with its value. With no current token, every token the reader has left.
    void WriteToken(TJsonReader &reader, bool writeChildren = true);

    TState WriteState() const noexcept { return FCurrentState; }
    // The number of open containers.
    int Top() const noexcept { return static_cast<int>(FStack.size()); }
    TJsonContainerType Peek() const noexcept {
        return FStack.empty() ? TJsonContainerType::None : FStack.back();
    }

    TJsonEmptyValueHandling EmptyValueHandling = TJsonEmptyValueHandling::Empty;

protected:
    // Bookkeeping before a token: validates it in the current state, calls the delimiter and indent hooks.
    void InternalWriteStart(TJsonToken token, TJsonContainerType container);
    void InternalWriteEnd(TJsonContainerType container);
    void InternalWritePropertyName(std::string_view name);
    void InternalWriteValue(TJsonToken token);
    void InternalWriteComment();

    // Values with no JSON type of their own, written as objects through the token operations: {"$ref", "$id"
    // [, "$db"]}, {"$code", "$scope": {...}}, and {"<key>": 1} for the min and max keys.
    void WriteExtendedObject(const TJsonDBRef &value);
    void WriteExtendedObject(const TJsonCodeWScope &value);
    void WriteKeyObject(std::string_view key);

    // Hooks: a value or name follows another in the same container; a new line should start; a name was
    // written and its value follows; a container ends (called with the end token after the container was
    // popped, before the state moves on, so Peek() is its parent and WriteState() still the state inside it).
    virtual void WriteValueDelimiter() {}
    virtual void WriteIndent() {}
    virtual void WriteIndentSpace() {}
    virtual void WriteEndToken(TJsonToken) {}
    // Whether the hooks for indentation are wanted.
    virtual bool Indented() const noexcept { return false; }

private:
    void AutoComplete(TJsonToken token);
    void WriteTokenValue(const TJsonReader &reader);
    void UpdateCurrentState() noexcept;

    TState FCurrentState = TState::Start;
    std::vector<TJsonContainerType> FStack;
};

} // namespace sys
