/*
 * Tags each string or collection with a type byte, which the reader checks before interpreting
 * what follows. Both sides work at the stream's current position, so values are read back in the
 * order written. Collection items pass through the callback given at construction.
 */
#include "platform/fmx/core/Filer.h"

#include "platform/sys/Exceptions.h"

#include <cstdint>
#include <limits>

namespace fmx {

void TWriter::WriteString(const std::string &value) {
    // The length field is a signed 32-bit number, so a longer string is refused before any byte is
    // written.
    if (value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw sys::EWriteError(sys::texts::SWriteError);
    const auto type = static_cast<uint8_t>(TValueType::vaUTF8String);
    const auto length = static_cast<int32_t>(value.size());
    FStream.WriteBuffer(&type, 1);
    FStream.WriteBuffer(&length, 4);
    FStream.WriteBuffer(value.data(), length);
}

void TWriter::WriteCollection(const TCollection &collection) {
    // Tested before the type byte goes out, so a refusal writes nothing.
    if (!FCollections)
        throw sys::EWriteError(texts::SCollectionNotHere);
    const auto type = static_cast<uint8_t>(TValueType::vaCollection);
    FStream.WriteBuffer(&type, 1);
    FCollections(collection);
}

void TReader::ReadCollection(TCollection &collection) {
    const int64_t start = FStream.Position();
    uint8_t type = 0;
    // Testing Read's count gives an exhausted stream the same rewind and error as a wrong type.
    if (FStream.Read(&type, 1) != 1 || type != static_cast<uint8_t>(TValueType::vaCollection) || !FCollections) {
        FStream.SetPosition(start);
        throw sys::EReadError(texts::SInvalidPropertyValue);
    }
    FCollections(collection);
}

std::string TReader::ReadString() {
    const int64_t start = FStream.Position();
    uint8_t type = 0;
    FStream.ReadBuffer(&type, 1);
    int64_t length = 0;
    if (type == static_cast<uint8_t>(TValueType::vaString)) {
        uint8_t shortLength = 0;
        FStream.ReadBuffer(&shortLength, 1);
        length = shortLength;
    } else if (type == static_cast<uint8_t>(TValueType::vaLString) ||
               type == static_cast<uint8_t>(TValueType::vaUTF8String)) {
        int32_t longLength = 0;
        FStream.ReadBuffer(&longLength, 4);
        length = longLength;
    } else {
        FStream.SetPosition(start);
        throw sys::EReadError(texts::SInvalidPropertyValue);
    }
    // Tested before allocating: with 5 bytes left, a stored length of 6 or -1 raises here.
    if (length < 0 || length > FStream.Size() - FStream.Position())
        throw sys::EReadError(sys::texts::SReadError);
    std::string value(static_cast<size_t>(length), '\0');
    FStream.ReadBuffer(value.data(), length);
    return value;
}

} // namespace fmx
