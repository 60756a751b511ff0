// Indented JSON text through the token reader and writer.
#include "lib/formats/v3d/Velmora.JSON.h"

namespace velmora {

namespace {

std::string CompactText(const sys::TJSONObject &object) {
    const auto bytes = object.ToBytes();
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TJsonStreamReader::TJsonStreamReader(const sys::TJSONObject &object)
    : detail::TOwnedJsonText{CompactText(object)}, sys::TJsonTextReader(FOwnedText) {}

std::string JsonObjectToFormattedString(const sys::TJSONObject &object) {
    TJsonStreamReader reader(object);
    TJsonStringWriter writer;
    writer.Formatting = sys::TJsonFormatting::Indented;
    writer.WriteToken(reader);
    return writer.ToString();
}

} // namespace velmora
