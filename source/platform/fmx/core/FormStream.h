// Form streams: a component tree written as, and read back from, the platform's text form format
// ("object Name: TClass", one property a line, "end"), with collections, defined and binary data.
#pragma once

#include "platform/fmx/core/Component.h"
#include "platform/sys/Streams.h"

#include <string>
#include <string_view>

namespace fmx {

namespace texts {
inline constexpr const char *SFormLineError = "Line %d: %s";
inline constexpr const char *SFormExpected = "%s expected";
inline constexpr const char *SFormInvalidValue = "Invalid property value for %s";
inline constexpr const char *SFormBadHex = "Invalid binary data";
inline constexpr const char *SFormUnexpectedEnd = "Unexpected end of text";
inline constexpr const char *SFormUnterminated = "Unterminated string";
inline constexpr const char *SFormTooDeep = "Objects nested too deeply";
inline constexpr const char *SFormWrongClass = "%s is not a %s";
} // namespace texts

// The tree under `root`: the root's published properties (stored ones whose values differ from their
// declared defaults or from those of a freshly made object of the same class, so that a reader, which
// makes one, gets back every value the writer held),
// its defined properties, then its child objects: a TFmxObject's stored children, and for the root also
// the stored components it owns outside the child tree. Sub-objects of class properties are written as
// "Prop.Sub = value", collections as their own properties (the same way) and "<item ... end>", component
// references by name.
std::string WriteComponentToText(const TComponent &root);
void WriteComponentToStream(const TComponent &root, sys::TStream &stream);

// Reads one tree: the root is created by its class's name (the class must be registered) with `owner`,
// nested objects are owned by the root and parented to the object around them. Every created component
// is csLoading while the text is read; component references are fixed up after the whole text, then each
// component's Loaded runs. Any fault (an unknown class or property, a value of the wrong kind, broken
// binary data, a truncated text) raises EReadError "Line N: ..." and frees the partly read tree.
TComponent *ReadComponentFromText(std::string_view text, TComponent *owner = nullptr);
TComponent *ReadComponentFromStream(sys::TStream &stream, TComponent *owner = nullptr);

} // namespace fmx
