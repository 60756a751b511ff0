// Writes a JSON object model tree as BSON in one call. Every number is written as a double, as model files
// expect, save an integer of 16 digits and more, which keeps its digits as a 64-bit integer;
// objects and arrays keep their member order and repeated names. A packed array's numbers are written
// straight from the array, exactly as its elements would be.
#pragma once

#include "lib/formats/v3d/Velmora.JSON.BSON.h"
#include "platform/sys/JSON.h"

#include <cstdint>
#include <vector>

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
    // The sizes of the documents WriteJsonObject writes for the tree (by a writer with this handling of
    // empty strings), in the order they open: the first is the whole document's. Raises as writing would,
    // for a name or a text BSON cannot hold, a number no BSON type holds or a document past 2 GiB, so that
    // a tree measured here writes without a failure of its own.
    static std::vector<int32_t>
    DocumentSizes(const sys::TJSONObject &object,
                  sys::TJsonEmptyValueHandling emptyValues = sys::TJsonEmptyValueHandling::Empty);
    // The same bytes as WriteJsonObject, given the tree's DocumentSizes: written strictly in order, so the
    // stream never seeks (a compressing stream takes them as they come). On a failure the stream holds an
    // incomplete document, for the caller to drop.
    void WriteJsonDocument(const sys::TJSONObject &object, std::vector<int32_t> sizes);
    void WriteJsonArray(const sys::TJSONArray &array);
    // Numbers go by their text: whatever reads as a double is type 1 (an integer of 16 digits and more
    // type 18), else a 32-bit, else a 64-bit integer.
    void WriteJsonValue(const sys::TJSONValue &value);
    // Only the bytes of a scalar value, without type byte and name; null writes nothing.
    void WriteRawJsonValue(const sys::TJSONValue& value);

private:
    // The numbers of a packed array; false when the array holds none.
    bool WritePackedNumbers(const sys::TJSONArray &array);
    void WriteRawNumber(double value) { WriteRawDouble(value); }
    void WriteRawNumber(int32_t value) { WriteRawInt32(value); }
    void WriteRawNumber(int64_t value) { WriteRawInt64(value); }
};

} // namespace velmora
