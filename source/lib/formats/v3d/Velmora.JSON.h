// Indented ("beautified") JSON text of an object model tree: the text a token writer set to indented output
// (4 blanks, ": " after names, CR LF line breaks) gives when the object's compact text is read back as tokens.
#pragma once

#include "platform/sys/JSON.h"
#include "platform/sys/JSONTextIO.h"

#include <string>

namespace velmora {

namespace detail {
// Holds the text a reader or writer works on; a base class, so it exists before the token base is built.
struct TOwnedJsonText {
    std::string FOwnedText;
};
} // namespace detail

// A text writer over its own string.
class TJsonStringWriter : private detail::TOwnedJsonText, public sys::TJsonTextWriter {
public:
    TJsonStringWriter() : sys::TJsonTextWriter(FOwnedText) {}
    // The text written so far.
    const std::string &ToString() const noexcept { return FOwnedText; }
};

// A text reader over the compact JSON text of an object (copied, so the object may change or go afterwards).
class TJsonStreamReader : private detail::TOwnedJsonText, public sys::TJsonTextReader {
public:
    explicit TJsonStreamReader(const sys::TJSONObject &object);
};

// The object as indented text; members keep their order, numbers are written again from their values.
std::string JsonObjectToFormattedString(const sys::TJSONObject &object);

} // namespace velmora
