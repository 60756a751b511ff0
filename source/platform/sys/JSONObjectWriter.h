// Builds a JSON object model tree from a token stream, so any token reader (text, BSON) can produce a tree.
// Integer and Float become numbers, strings and code strings, Booleans bools, Null and Undefined null.
#pragma once

#include "platform/sys/JSON.h"
#include "platform/sys/JSONTokens.h"

#include <memory>
#include <vector>

namespace sys {

// Tokens with no JSON type of their own map to texts: Date to ISO 8601 UTC ("2024-01-01T12:00:00.000Z"),
// Bytes to Base64, Oid to 24 hexadecimal digits, RegEx to "/pattern/options", DBRef to
// {"$ref","$id"[,"$db"]}, CodeWScope to
// {"$code","$scope"}; MinKey and MaxKey to {"$minKey":1} and {"$maxKey":1}; a raw value is parsed; comments
// are dropped.
class TJsonObjectWriter : public TJsonWriter {
public:
    // The root of what was written (null before the first value); the writer keeps it.
    TJSONValue *JSON() const noexcept { return FRoot.get(); }
    // Hands the root over to the caller.
    std::unique_ptr<TJSONValue> TakeJSON() { return std::move(FRoot); }

    void WriteStartObject() override;
    void WriteStartArray() override;
    void WritePropertyName(std::string_view name) override;
    using TJsonWriter::WriteValue;
    void WriteValue(std::string_view value) override;
    void WriteValue(int32_t value) override;
    void WriteValue(uint32_t value) override;
    void WriteValue(int64_t value) override;
    void WriteValue(uint64_t value) override;
    void WriteValue(double value) override;
    void WriteValue(bool value) override;
    void WriteValue(TDateTime value) override;
    void WriteDateMilliseconds(int64_t milliseconds) override;
    void WriteValue(std::span<const uint8_t> bytes, TJsonBinaryType binaryType) override;
    void WriteValue(const TJsonOid &value) override;
    void WriteValue(const TJsonRegEx &value) override;
    void WriteValue(const TJsonDBRef &value) override;
    void WriteValue(const TJsonCodeWScope &value) override;
    void WriteNull() override;
    void WriteUndefined() override;
    void WriteMinKey() override;
    void WriteMaxKey() override;
    void WriteCode(std::string_view code) override;
    void WriteRawValue(std::string_view json) override;
    void Rewind() override;

protected:
    void WriteEndToken(TJsonToken token) override;

private:
    void Add(std::unique_ptr<TJSONValue> value);
    void AddValue(TJsonToken token, std::unique_ptr<TJSONValue> value);

    std::unique_ptr<TJSONValue> FRoot;
    std::vector<TJSONValue *> FContainers;
    std::string FName;
};

} // namespace sys
