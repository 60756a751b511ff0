// Token stream to JSON object model tree.
#include "platform/sys/JSONObjectWriter.h"

#include "platform/sys/JSONTextIO.h"

namespace sys {

// Turns writer calls into a tree of JSON values instead of text. A simple value is wrapped in a
// node and given to AddValue, which reports the token to the base class and then lets Add hang the
// node in the innermost open container or make it the root. FRoot owns the tree, while FContainers
// is a stack of bare pointers into it, pushed by the two start methods and popped by
// WriteEndToken. Inside an object, WritePropertyName has to come before each value, since Add
// takes the pair's name from FName.
void TJsonObjectWriter::Add(std::unique_ptr<TJSONValue> value) {
    if (FContainers.empty())
        FRoot = std::move(value);
    else if (FContainers.back()->Kind() == TJSONKind::Object)
        static_cast<TJSONObject *>(FContainers.back())->AddPair(std::move(FName), std::move(value));
    else
        static_cast<TJSONArray *>(FContainers.back())->Add(std::move(value));
}

void TJsonObjectWriter::AddValue(TJsonToken token, std::unique_ptr<TJSONValue> value) {
    // Reported first: if the base class throws, the tree is unchanged and the node is freed with
    // `value`.
    InternalWriteValue(token);
    Add(std::move(value));
}

void TJsonObjectWriter::WriteStartObject() {
    InternalWriteStart(TJsonToken::StartObject, TJsonContainerType::Object);
    auto object = std::make_unique<TJSONObject>();
    TJSONValue *raw = object.get();
    // Added before it is pushed: the other way round, Add would find the new object on top and put
    // it inside itself. Moving the unique_ptr leaves the object where it is, so `raw` stays valid.
    Add(std::move(object));
    FContainers.push_back(raw);
}

void TJsonObjectWriter::WriteStartArray() {
    InternalWriteStart(TJsonToken::StartArray, TJsonContainerType::Array);
    auto array = std::make_unique<TJSONArray>();
    TJSONValue *raw = array.get();
    Add(std::move(array));
    FContainers.push_back(raw);
}

void TJsonObjectWriter::WriteEndToken(TJsonToken) {
    FContainers.pop_back();
}

void TJsonObjectWriter::WritePropertyName(std::string_view name) {
    InternalWritePropertyName(name);
    // Kept as a copy, since the view may be gone by the time the value arrives.
    FName = name;
}

void TJsonObjectWriter::WriteValue(std::string_view value) {
    if (value.empty() && EmptyValueHandling == TJsonEmptyValueHandling::Null)
        return WriteNull();
    AddValue(TJsonToken::String, std::make_unique<TJSONString>(std::string(value)));
}

void TJsonObjectWriter::WriteValue(int32_t value) {
    AddValue(TJsonToken::Integer, std::make_unique<TJSONNumber>(value));
}

void TJsonObjectWriter::WriteValue(uint32_t value) {
    AddValue(TJsonToken::Integer, std::make_unique<TJSONNumber>(value));
}

void TJsonObjectWriter::WriteValue(int64_t value) {
    AddValue(TJsonToken::Integer, std::make_unique<TJSONNumber>(value));
}

void TJsonObjectWriter::WriteValue(uint64_t value) {
    AddValue(TJsonToken::Integer, std::make_unique<TJSONNumber>(value));
}

void TJsonObjectWriter::WriteValue(double value) {
    AddValue(TJsonToken::Float, std::make_unique<TJSONNumber>(value));
}

void TJsonObjectWriter::WriteValue(bool value) {
    AddValue(TJsonToken::Boolean, std::make_unique<TJSONBool>(value));
}

void TJsonObjectWriter::WriteValue(TDateTime value) {
    AddValue(TJsonToken::Date, std::make_unique<TJSONString>(JsonDateTimeToISO8601(value)));
}

void TJsonObjectWriter::WriteDateMilliseconds(int64_t milliseconds) {
    AddValue(TJsonToken::Date, std::make_unique<TJSONString>(JsonMillisecondsToISO8601(milliseconds)));
}

void TJsonObjectWriter::WriteValue(std::span<const uint8_t> bytes, TJsonBinaryType) {
    if (bytes.empty() && EmptyValueHandling == TJsonEmptyValueHandling::Null)
        return WriteNull();
    AddValue(TJsonToken::Bytes, std::make_unique<TJSONString>(JsonBase64(bytes)));
}

void TJsonObjectWriter::WriteValue(const TJsonOid &value) {
    AddValue(TJsonToken::Oid, std::make_unique<TJSONString>(JsonOidToHex(value)));
}

void TJsonObjectWriter::WriteValue(const TJsonRegEx &value) {
    AddValue(TJsonToken::RegEx, std::make_unique<TJSONString>("/" + value.RegEx + "/" + value.Options));
}

void TJsonObjectWriter::WriteValue(const TJsonDBRef &value) {
    WriteExtendedObject(value);
}

void TJsonObjectWriter::WriteValue(const TJsonCodeWScope &value) {
    WriteExtendedObject(value);
}

void TJsonObjectWriter::WriteNull() {
    AddValue(TJsonToken::Null, std::make_unique<TJSONNull>());
}

void TJsonObjectWriter::WriteUndefined() {
    AddValue(TJsonToken::Undefined, std::make_unique<TJSONNull>());
}

void TJsonObjectWriter::WriteMinKey() {
    WriteKeyObject("$minKey");
}

void TJsonObjectWriter::WriteMaxKey() {
    WriteKeyObject("$maxKey");
}

void TJsonObjectWriter::WriteCode(std::string_view code) {
    AddValue(TJsonToken::String, std::make_unique<TJSONString>(std::string(code)));
}

void TJsonObjectWriter::WriteRawValue(std::string_view json) {
    // Parsed before anything is reported: malformed text raises EJSONParseException here, with the
    // writer's state and the tree as they were.
    auto value = ParseJSONValue(json, true);
    AddValue(TJsonToken::Raw, std::move(value));
}

void TJsonObjectWriter::Rewind() {
    TJsonWriter::Rewind();
    FRoot.reset();
    // These point into the tree just freed, so they have to go with it.
    FContainers.clear();
    FName.clear();
}

} // namespace sys
