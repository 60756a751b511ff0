// Resolves a dotted property path ("Light1.Position.X") from an object to the instance and the published
// property it names: the way reference variables and property animations reach a value.
#pragma once

#include "platform/fmx/core/PropertyInfo.h"

#include <string>
#include <string_view>

namespace fmx {

struct TPropertyTarget {
    TPersistent *Instance = nullptr;
    const TPropertyInfo *Property = nullptr;
    // The component the instance lives in when that is not the root: the last component the path passed
    // through (a child found by name, or one a class property holds). Whoever keeps Instance must drop it
    // when this component goes (free notification); null when the instance belongs to the root.
    TComponent *Component = nullptr;
    explicit operator bool() const noexcept { return Instance && Property; }
};

// Each segment before the last, letter case ignored, is either a class property of the current object
// (the object it holds becomes current) or, on a TFmxObject, the name of one of its children (that child
// becomes current). The class property wins when a child has the same name. The last segment names the
// property. A segment that names neither ends the search: it is never passed over, since reading the
// object before it would silently give another object's value. The result is empty when the path is
// empty, a segment names nothing, an object on the way is nullptr, or the property does not exist; then
// `failure`, when given, says which segment failed and why ('"Cam" names no object property or child of
// TDummy').
TPropertyTarget ResolvePropertyPath(TPersistent *root, std::string_view path, std::string *failure = nullptr);

} // namespace fmx
