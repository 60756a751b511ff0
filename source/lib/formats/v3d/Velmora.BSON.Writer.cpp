// JSON object model tree to BSON.
#include "lib/formats/v3d/Velmora.BSON.Writer.h"

#include "platform/sys/Format.h"

#include <cmath>
#include <limits>

namespace velmora {

namespace {

// Hands a number to `write` the way model files store numbers: as a double whenever its text reads as one
// (NaN and infinities, which the object model keeps as "NAN", "INF", "-INF", too), else as a 32-bit, else as
// a 64-bit integer.
template <class F> void VisitNumber(const sys::TJSONNumber &number, F &&write) {
    double d = 0;
    int32_t i = 0;
    int64_t l = 0;
    const std::string_view text = number.Text();
    if (number.TryAsDouble(d))
        return write(d);
    if (text == "NAN")
        return write(std::numeric_limits<double>::quiet_NaN());
    if (text == "INF" || text == "-INF")
        return write(text[0] == '-' ? -std::numeric_limits<double>::infinity()
                                    : std::numeric_limits<double>::infinity());
    if (number.TryAsInt(i))
        return write(i);
    if (number.TryAsInt64(l))
        return write(l);
    throw sys::Exception(texts::SBsonFailedToReadNumber);
}

[[noreturn]] void RaiseUnexpectedType(const sys::TJSONValue &value) {
    throw sys::Exception(sys::Format(texts::SBsonUnexpectedValueType, value.ClassName()));
}

} // namespace

void TVelmoraBSONWriter::WriteJsonObject(const sys::TJSONObject &object) {
    WriteStartObject();
    try {
        for (const auto &pair : object.AllPairs()) {
            WritePropertyName(pair.Name);
            WriteJsonValue(*pair.Value);
        }
    } catch (...) {
        // The document is still ended, so the stream holds a complete (if partial) document.
        try {
            WriteEndObject();
        } catch (...) {
        }
        throw;
    }
    WriteEndObject();
}

void TVelmoraBSONWriter::WriteJsonArray(const sys::TJSONArray &array) {
    WriteStartArray();
    try {
        for (const auto &item : array.Elements())
            WriteJsonValue(*item);
    } catch (...) {
        try {
            WriteEndArray();
        } catch (...) {
        }
        throw;
    }
    WriteEndArray();
}

void TVelmoraBSONWriter::WriteJsonValue(const sys::TJSONValue &value) {
    switch (value.Kind()) {
    case sys::TJSONKind::Object:
        return WriteJsonObject(static_cast<const sys::TJSONObject &>(value));
    case sys::TJSONKind::Null:
        return WriteNull();
    case sys::TJSONKind::Array:
        return WriteJsonArray(static_cast<const sys::TJSONArray &>(value));
    case sys::TJSONKind::Number:
        return VisitNumber(static_cast<const sys::TJSONNumber &>(value), [this](auto n) { WriteValue(n); });
    case sys::TJSONKind::Bool:
        return WriteValue(static_cast<const sys::TJSONBool &>(value).AsBoolean());
    case sys::TJSONKind::String:
        return WriteValue(std::string_view(static_cast<const sys::TJSONString &>(value).Text()));
    }
    RaiseUnexpectedType(value);
}

void TVelmoraBSONWriter::WriteRawJsonValue(const sys::TJSONValue &value) {
    switch (value.Kind()) {
    case sys::TJSONKind::Object:
        throw sys::Exception(texts::SBsonRawObject);
    case sys::TJSONKind::Null:
        return;
    case sys::TJSONKind::Array:
        throw sys::Exception(texts::SBsonRawArray);
    case sys::TJSONKind::Number:
        return VisitNumber(static_cast<const sys::TJSONNumber &>(value),
                           [this](auto n) { WriteRawNumber(n); });
    case sys::TJSONKind::Bool:
        return WriteRawBoolean(static_cast<const sys::TJSONBool &>(value).AsBoolean());
    case sys::TJSONKind::String:
        return WriteRawString(static_cast<const sys::TJSONString &>(value).Text());
    }
    RaiseUnexpectedType(value);
}

} // namespace velmora
