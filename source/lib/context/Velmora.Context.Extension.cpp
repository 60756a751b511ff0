/*
 * Turns the current GL context's space-separated extension string into a sorted list that answers
 * lookups by name, and keeps the renderer name in upper case.
 */
#include "lib/context/Velmora.Context.Extension.h"

#include "lib/context/Velmora.Context.Types.h"
#include "platform/sys/Strings.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

namespace velmora {

void SplitExtensionText(std::string_view text, sys::TStringList &into) {
    while (!text.empty()) {
        const auto at = text.find(ExtensionSeparator);
        if (at == std::string_view::npos) {
            into.Add(std::string(text));
            return;
        }
        into.Add(std::string(text.substr(0, at)));
        // Drops the name and its separator: "a b" adds "a", leaves "b", and the next pass adds
        // that whole.
        text.remove_prefix(at + 1);
    }
}

TExtensions::TExtensions() {
    FExtensions.SetCaseSensitive(false);
    const char *text = nullptr;
    // Without a current context text stays null, so the list and the renderer name both stay
    // empty.
    if (eglGetCurrentContext() != EGL_NO_CONTEXT)
        text = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    if (GLGetErrorFlags() != 0 || text == nullptr) {
        FExtensions.SetSorted(true);
        return;
    }
    SplitExtensionText(text, FExtensions);
    FExtensions.SetSorted(true);
    const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    // Compare against upper-case text; a null name becomes empty.
    FRenderer = sys::UpperCase(renderer ? renderer : "");
}

bool TExtensions::GetExtension(std::string_view name) const {
    return FExtensions.IndexOf(name) >= 0;
}

} // namespace velmora
