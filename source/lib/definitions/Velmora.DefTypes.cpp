#include "lib/definitions/Velmora.DefTypes.h"

#include "platform/sys/Format.h"
#include "platform/sys/Strings.h"

#include <cstdint>

namespace velmora {

namespace {

// Every character outside A-Z, a-z, 0-9 and "_" becomes "_" (one per UTF-16 unit, as names are counted
// in those), and a leading digit gets a "_" in front, so the text can name a component.
std::string QualifiedComponentName(const std::string &text) {
    std::string result;
    result.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const char32_t c = sys::NextCodePoint(text, pos);
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (ok)
            result += static_cast<char>(c);
        else
            result.append(c > 0xFFFF ? 2 : 1, '_');
    }
    if (!result.empty() && result[0] >= '0' && result[0] <= '9')
        result.insert(result.begin(), '_');
    return result;
}

} // namespace

void TTransformDef::DoSetOwner(TCustomDef *value) {
    FOwner = value;
    FOwnerId = value ? value->Id() : std::string();
}

TCameraDef::TCameraDef(TTransformDef *owner) {
    DoSetOwner(owner);
}

std::string TCameraDef::GetQualifiedComponentName() const {
    std::string name = QualifiedComponentName(FId);
    if (name.empty())
        name = sys::Format("Camera_%d", static_cast<int64_t>(reinterpret_cast<intptr_t>(this)));
    return name;
}

} // namespace velmora
