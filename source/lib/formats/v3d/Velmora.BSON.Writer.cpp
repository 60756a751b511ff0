// JSON object model tree to BSON.
#include "lib/formats/v3d/Velmora.BSON.Writer.h"

#include "platform/sys/Format.h"
#include "platform/sys/NumberText.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

namespace velmora {

namespace {

// A double read from a model file becomes a number of 15 significant digits, so only an integer below 10^15
// comes back with all its digits as a double; a larger one is kept as a 64-bit integer.
constexpr double WholeDigitsLimit = 1e15;

bool KeepsDigitsAsDouble(int64_t value) noexcept {
    return value > -1000000000000000 && value < 1000000000000000;
}

// Hands a number to `write` the way model files store numbers: as a double whenever its text reads as one
// (NaN and infinities, which the object model keeps as "NAN", "INF", "-INF", too), else as a 32-bit, else as
// a 64-bit integer. An integer text of 16 digits and more goes as a 64-bit integer, which every reader of
// model files takes as well: as a double it would come back with 15 digits.
template <class F> void VisitNumber(const sys::TJSONNumber &number, F &&write) {
    double d = 0;
    int32_t i = 0;
    int64_t l = 0;
    const std::string_view text = number.Text();
    if (number.TryAsDouble(d)) {
        if (std::fabs(d) >= WholeDigitsLimit && number.TryAsInt64(l))
            return write(l);
        return write(d);
    }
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

// The double a number made from `value` is written as: its text (JSONFloatText, 15 significant digits) read
// back, as for any number of the tree.
double StoredDouble(double value) {
    if (std::isnan(value))
        return std::numeric_limits<double>::quiet_NaN();
    if (std::isinf(value))
        return value;
    return sys::JSONFloatValue(value);
}

// The bytes of the index names 0 .. count-1 with their NULs.
int64_t IndexNameBytes(size_t count) noexcept {
    int64_t bytes = 0;
    size_t from = 0;
    for (size_t limit = 10, digits = 1; from < count; limit *= 10, ++digits) {
        const size_t to = std::min(count, limit);
        bytes += static_cast<int64_t>((to - from) * (digits + 1));
        from = to;
    }
    return bytes;
}

int64_t IndexNameBytesAt(size_t index) noexcept {
    int64_t digits = 1;
    for (; index >= 10; index /= 10)
        ++digits;
    return digits + 1;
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

namespace {

// Measures what TVelmoraBSONWriter writes: each container's size in the order the containers open.
class TMeasure {
public:
    TMeasure(std::vector<int32_t> &sizes, bool emptyAsNull) : FSizes(sizes), FEmptyAsNull(emptyAsNull) {}

    // The bytes of a value without its type byte and name.
    int64_t Value(const sys::TJSONValue &value) {
        switch (value.Kind()) {
        case sys::TJSONKind::Object:
        case sys::TJSONKind::Array:
            return Container(value);
        case sys::TJSONKind::Null:
            return 0;
        case sys::TJSONKind::Bool:
            return 1;
        case sys::TJSONKind::String: {
            const std::string &text = static_cast<const sys::TJSONString &>(value).Text();
            if (text.empty() && FEmptyAsNull)
                return 0;
            TBsonWriter::CheckText(text);
            return static_cast<int64_t>(text.size()) + 5;
        }
        case sys::TJSONKind::Number: {
            int64_t bytes = 0;
            VisitNumber(static_cast<const sys::TJSONNumber &>(value),
                        [&bytes](auto n) { bytes = static_cast<int64_t>(sizeof(n)); });
            return bytes;
        }
        }
        RaiseUnexpectedType(value);
    }

private:
    int64_t Container(const sys::TJSONValue &value) {
        const size_t slot = FSizes.size();
        FSizes.push_back(0);
        int64_t bytes = 5; // size field and terminator
        if (value.Kind() == sys::TJSONKind::Object) {
            for (const auto &pair : static_cast<const sys::TJSONObject &>(value).AllPairs()) {
                TBsonWriter::CheckName(pair.Name);
                bytes += 2 + static_cast<int64_t>(pair.Name.size()) + Value(*pair.Value);
            }
        } else {
            const auto &array = static_cast<const sys::TJSONArray &>(value);
            if (array.IsPacked()) {
                const auto count = static_cast<size_t>(array.Count());
                bytes += IndexNameBytes(count) + 9 * static_cast<int64_t>(count);
            } else {
                const auto &items = array.Elements();
                for (size_t i = 0; i < items.size(); ++i)
                    bytes += 1 + IndexNameBytesAt(i) + Value(*items[i]);
            }
        }
        if (bytes > std::numeric_limits<int32_t>::max())
            throw sys::EJsonWriterException(texts::SBsonTooLarge);
        FSizes[slot] = static_cast<int32_t>(bytes);
        return bytes;
    }

    std::vector<int32_t> &FSizes;
    bool FEmptyAsNull;
};

} // namespace

std::vector<int32_t> TVelmoraBSONWriter::DocumentSizes(const sys::TJSONObject &object,
                                                       sys::TJsonEmptyValueHandling emptyValues) {
    std::vector<int32_t> sizes;
    TMeasure(sizes, emptyValues == sys::TJsonEmptyValueHandling::Null).Value(object);
    return sizes;
}

void TVelmoraBSONWriter::WriteJsonDocument(const sys::TJSONObject &object, std::vector<int32_t> sizes) {
    SetKnownSizes(std::move(sizes));
    try {
        WriteJsonObject(object);
    } catch (...) {
        SetKnownSizes({});
        throw;
    }
    SetKnownSizes({});
}

void TVelmoraBSONWriter::WriteJsonArray(const sys::TJSONArray &array) {
    WriteStartArray();
    try {
        if (!WritePackedNumbers(array))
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

bool TVelmoraBSONWriter::WritePackedNumbers(const sys::TJSONArray &array) {
    if (!array.IsPacked())
        return false;
    TEightByteElement chunk[512];
    size_t used = 0;
    sys::VisitPackedRuns(array, [&](auto run) {
        for (const auto value : run) {
            TEightByteElement &element = chunk[used++];
            if constexpr (std::is_same_v<std::remove_const_t<decltype(value)>, double>)
                element = {TBsonType::Float, std::bit_cast<uint64_t>(StoredDouble(value))};
            else if (KeepsDigitsAsDouble(value))
                element = {TBsonType::Float, std::bit_cast<uint64_t>(static_cast<double>(value))};
            else
                element = {TBsonType::Long, static_cast<uint64_t>(value)};
            if (used == std::size(chunk)) {
                WriteArrayElements(std::span(chunk, used));
                used = 0;
            }
        }
        return true;
    });
    WriteArrayElements(std::span(chunk, used));
    return true;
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
