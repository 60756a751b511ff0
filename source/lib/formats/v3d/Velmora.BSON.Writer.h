// Writes a JSON object model tree as BSON in one call. Every number is written as a double, as model files
// expect; objects and arrays keep their member order and repeated names.
#pragma once

#include "lib/formats/v3d/Velmora.JSON.BSON.h"
#include "platform/sys/JSON.h"

namespace velmora {

namespace texts {
inline constexpr const char *SBsonFailedToReadNumber = "failed to read number value";
inline constexpr const char *SBsonUnexpectedValueType = "unexpected json value type \"%s\" found";
inline constexpr const char *SBsonRawObject = "raw bson for json-object not supported";
inline constexpr const char *SBsonRawArray = "raw bson for json-array not supported";
} // namespace texts

class TVelmoraBSONWriter : public TBsonWriter {
public:
    explicit TVelmoraBSONWriter(sys::TStream &stream) : TBsonWriter(stream) {}

    void WriteJsonObject(const sys::TJSONObject &object);
    void WriteJsonArray(const sys::TJSONArray &array);
    // Numbers go by their text: a float first (so always type 1), else a 32-bit, else a 64-bit integer.
    void WriteJsonValue(const sys::TJSONValue &value);
    // Only the bytes of a scalar value, without type byte and name; null writes nothing.
    void WriteRawJsonValue(const sys::TJSONValue& value);

private:
    void WriteRawNumber(double value) { WriteRawDouble(value); }
    void WriteRawNumber(int32_t value) { WriteRawInt32(value); }
    void WriteRawNumber(int64_t value) { WriteRawInt64(value); }
};

} // namespace velmora
