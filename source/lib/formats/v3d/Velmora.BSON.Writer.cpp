// JSON object model tree to BSON.
#include "lib/formats/v3d/Velmora.BSON.Writer.h"

#include "platform/sys/Format.h"

#include <cmath>
#include <limits>

namespace velmora {

namespace {

enum class TNumberForm { Double, Int32, Int64 };

// Reads a number text the way model files store numbers: as a double whenever it reads as one. NaN and
// infinities (which the object model keeps as "NAN", "INF", "-INF") are doubles too.
TNumberForm ParseNumber(const sys::TJSONNumber &number, double &d, int32_t &i, int64_t &l) {
    if (number.TryAsDouble(d))
        return TNumberForm::Double;
    const std::string &text = number.Text();
    if (text == "NAN" || text == "INF" || text == "-INF") {
        d = text == "NAN"   ? std::numeric_limits<double>::quiet_NaN()
            : text == "INF" ? std::numeric_limits<double>::infinity()
                            : -std::numeric_limits<double>::infinity();
        return TNumberForm::Double;
    }
    if (number.TryAsInt(i))
        return TNumberForm::Int32;
    if (number.TryAsInt64(l))
        return TNumberForm::Int64;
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
    case sys::TJSONKind::Number: {
        double d = 0;
        int32_t i = 0;
        int64_t l = 0;
        switch (ParseNumber(static_cast<const sys::TJSONNumber &>(value), d, i, l)) {
        case TNumberForm::Double:
            return WriteValue(d);
        case TNumberForm::Int32:
            return WriteValue(i);
        case TNumberForm::Int64:
            return WriteValue(l);
        }
        return;
    }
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
    case sys::TJSONKind::Number: {
        double d = 0;
        int32_t i = 0;
        int64_t l = 0;
        switch (ParseNumber(static_cast<const sys::TJSONNumber &>(value), d, i, l)) {
        case TNumberForm::Double:
            return WriteRawDouble(d);
        case TNumberForm::Int32:
            return WriteRawInt32(i);
        case TNumberForm::Int64:
            return WriteRawInt64(l);
        }
        return;
    }
    case sys::TJSONKind::Bool:
        return WriteRawBoolean(static_cast<const sys::TJSONBool &>(value).AsBoolean());
    case sys::TJSONKind::String:
        return WriteRawString(static_cast<const sys::TJSONString &>(value).Text());
    }
    RaiseUnexpectedType(value);
}

} // namespace velmora
