// The form-stream reader and writer as far as value fields need them: one string value at a time, each
// a type byte followed by its length and UTF-8 bytes, on any stream.
#pragma once

#include "platform/sys/Streams.h"

#include <functional>
#include <string>

namespace fmx {

namespace texts {
inline constexpr const char *SInvalidPropertyValue = "Invalid property value";
} // namespace texts

// The value types a string may be stored as: a short string (one length byte), a long one (four bytes)
// and a UTF-8 one (four bytes). Writers write UTF-8 strings.
enum class TValueType : uint8_t { vaString = 6, vaLString = 12, vaUTF8String = 20 };

class TWriter {
public:
    explicit TWriter(sys::TStream &stream) : FStream(stream) {}
    void WriteString(const std::string &value);

private:
    sys::TStream &FStream;
};

class TReader {
public:
    explicit TReader(sys::TStream &stream) : FStream(stream) {}
    // Raises EReadError "Invalid property value" when no string value stands at the current position (the
    // stream then stays where it was), and the stream's read error for a value cut short.
    std::string ReadString();

private:
    sys::TStream &FStream;
};

// What DefineProperties sees: a form stream being written or read. A defined property made of value
// fields (DefineProperty) is written and read through a TWriter/TReader; a binary one (DefineBinaryProperty)
// through the raw bytes. `hasData` false leaves the property out of a written stream.
class TFiler {
public:
    virtual ~TFiler() = default;
    virtual void DefineProperty(const std::string &name, std::function<void(TReader &)> readData,
                                std::function<void(TWriter &)> writeData, bool hasData) = 0;
    virtual void DefineBinaryProperty(const std::string &name, std::function<void(sys::TStream &)> readData,
                                      std::function<void(sys::TStream &)> writeData, bool hasData) = 0;
};

} // namespace fmx
