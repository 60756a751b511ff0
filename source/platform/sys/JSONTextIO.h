// JSON text as a token stream: TJsonTextWriter writes tokens as compact or indented text, TJsonTextReader
// reads text into tokens (numbers as Integer or Float, escapes decoded). Both work on UTF-8 std::string data.
#pragma once

#include "platform/sys/JSON.h"
#include "platform/sys/JSONTokens.h"

#include <string>
#include <string_view>

namespace sys {

enum class TJsonFormatting : uint8_t { None, Indented };

// Writes tokens as JSON text appended to `output`, which must outlive the writer.
class TJsonTextWriter : public TJsonWriter {
public:
    explicit TJsonTextWriter(std::string &output) : FOut(output) {}

    TJsonFormatting Formatting = TJsonFormatting::None;
    int Indentation = 4;
    char IndentChar = ' ';
    char QuoteChar = '"';
    bool QuoteName = true;
    // The line break of indented text.
    std::string LineBreak = "\r\n";
    // Escaping of strings and names (non-ASCII stays raw unless asked otherwise).
    TJSONOutputOptions StringOptions;

    void WriteStartObject() override;
    void WriteStartArray() override;
    void WriteStartConstructor(std::string_view name) override;
    void WritePropertyName(std::string_view name) override;
    using TJsonWriter::WriteValue;
    void WriteValue(std::string_view value) override;
    void WriteValue(int32_t value) override;
    void WriteValue(uint32_t value) override;
    void WriteValue(int64_t value) override;
    void WriteValue(uint64_t value) override;
    // JSONFloatText: the general 15-digit form with '.'; NaN and infinities have no JSON form and are written
    // as null.
    void WriteValue(double value) override;
    void WriteValue(bool value) override;
    // An ISO 8601 UTC text ("2024-01-01T12:00:00.000Z").
    void WriteValue(TDateTime value) override;
    void WriteDateMilliseconds(int64_t milliseconds) override;
    // A Base64 text.
    void WriteValue(std::span<const uint8_t> bytes, TJsonBinaryType binaryType) override;
    // 24 hexadecimal digits.
    void WriteValue(const TJsonOid &value) override;
    // "/pattern/options".
    void WriteValue(const TJsonRegEx &value) override;
    // {"$ref": ..., "$id": ..., "$db": ...} and {"$code": ..., "$scope": {...}}.
    void WriteValue(const TJsonDBRef &value) override;
    void WriteValue(const TJsonCodeWScope &value) override;
    // Undefined has no JSON form: null.
    void WriteUndefined() override;
    void WriteNull() override;
    // {"$minKey": 1} and {"$maxKey": 1}.
    void WriteMinKey() override;
    void WriteMaxKey() override;
    void WriteCode(std::string_view code) override;
    void WriteComment(std::string_view comment) override;
    void WriteRaw(std::string_view json) override;

protected:
    void WriteValueDelimiter() override { FOut += ','; }
    void WriteIndent() override;
    void WriteIndentSpace() override { FOut += ' '; }
    void WriteEndToken(TJsonToken token) override;
    bool Indented() const noexcept override { return Formatting == TJsonFormatting::Indented; }

private:
    void WriteQuoted(std::string_view text);

    std::string &FOut;
};

// Reads JSON text into tokens. The text must outlive the reader. Errors raise EJsonReaderException with the
// offset.
class TJsonTextReader : public TJsonReader {
public:
    explicit TJsonTextReader(std::string_view text);

    bool Read() override;
    void Rewind() override;

private:
    bool ReadValue();
    void ReadString(std::string &out);
    void ReadNumber();
    void ReadLiteral(std::string_view literal, TJsonToken token);
    char SkipBlanks();
    [[noreturn]] void Fail(std::string_view reason) const;

    std::string_view FText;
    size_t FPos = 0;
    size_t FStart = 0; // after a byte order mark
};

// Texts of token values that have no JSON form of their own.
std::string JsonDateTimeToISO8601(TDateTime value);
// The same for milliseconds since 1970-01-01 UTC, of any year: a year beyond 0 to 9999 is written in the
// expanded form, its sign and at least six digits (+010000-01-01T00:00:00.000Z).
std::string JsonMillisecondsToISO8601(int64_t milliseconds);
std::string JsonBase64(std::span<const uint8_t> bytes);
std::string JsonOidToHex(const TJsonOid &oid);

} // namespace sys
