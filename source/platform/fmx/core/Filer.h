// The form-stream reader and writer as far as defined properties need them: string values, each a type
// byte followed by its length and UTF-8 bytes, on any stream, and a collection, which only a form stream
// can take (it hands its items to the form's own reader and writer).
#pragma once

#include "platform/sys/Streams.h"

#include <functional>
#include <string>

namespace fmx {

class TCollection;

namespace texts {
inline constexpr const char *SInvalidPropertyValue = "Invalid property value";
inline constexpr const char *SCollectionNotHere = "A collection cannot be stored here";
} // namespace texts

// The value types a string may be stored as: a short string (one length byte), a long one (four bytes)
// and a UTF-8 one (four bytes). Writers write UTF-8 strings. A collection stands as its type byte alone;
// its items travel beside the value fields.
enum class TValueType : uint8_t { vaString = 6, vaLString = 12, vaCollection = 14, vaUTF8String = 20 };

class TWriter {
public:
    using TCollectionWriter = std::function<void(const TCollection &)>;
    // `collections` writes the items of a collection; without it WriteCollection raises.
    explicit TWriter(sys::TStream &stream, TCollectionWriter collections = nullptr)
        : FStream(stream), FCollections(std::move(collections)) {}
    void WriteString(const std::string &value);
    // Raises EWriteError "A collection cannot be stored here" on a writer that cannot take one.
    void WriteCollection(const TCollection &collection);

private:
    sys::TStream &FStream;
    TCollectionWriter FCollections;
};

class TReader {
public:
    using TCollectionReader = std::function<void(TCollection &)>;
    // `collections` reads the items of a collection that stands at the position into the one given.
    explicit TReader(sys::TStream &stream, TCollectionReader collections = nullptr)
        : FStream(stream), FCollections(std::move(collections)) {}
    // Raises EReadError "Invalid property value" when no string value stands at the current position (the
    // stream then stays where it was), and the stream's read error for a value cut short.
    std::string ReadString();
    // Replaces the items of `collection` by those stored; EReadError "Invalid property value" when no
    // collection stands at the current position (the stream then stays where it was).
    void ReadCollection(TCollection &collection);

private:
    sys::TStream &FStream;
    TCollectionReader FCollections;
};

// What DefineProperties sees: a form stream being written or read. A defined property made of value
// fields (DefineProperty) is written and read through a TWriter/TReader, a collection being such a property
// of one value; a binary one (DefineBinaryProperty) through the raw bytes. `hasData` false leaves the property out of a written stream.
class TFiler {
public:
    virtual ~TFiler() = default;
    virtual void DefineProperty(const std::string &name, std::function<void(TReader &)> readData,
                                std::function<void(TWriter &)> writeData, bool hasData) = 0;
    virtual void DefineBinaryProperty(const std::string &name, std::function<void(sys::TStream &)> readData,
                                      std::function<void(sys::TStream &)> writeData, bool hasData) = 0;
};

} // namespace fmx
