// A snapshot of the GL driver's extension string as a case-insensitive, searchable list, with the
// renderer name beside it. One instance per process, made once a GL context is current.
#pragma once

#include "platform/sys/StringList.h"

#include <string>
#include <string_view>

namespace velmora {

inline constexpr char ExtensionSeparator = ' ';

// Splits at every separator: adjacent separators give empty names, a trailing separator adds nothing.
void SplitExtensionText(std::string_view text, sys::TStringList &into);

class TExtensions {
public:
    // Reads GL_EXTENSIONS and GL_RENDERER from the current context; a pending GL error leaves the list empty.
    TExtensions();

    const sys::TStringList &Extensions() const noexcept { return FExtensions; }
    const std::string &Renderer() const noexcept { return FRenderer; }
    bool GetExtension(std::string_view name) const;
    bool Extension(std::string_view name) const { return GetExtension(name); }

private:
    sys::TStringList FExtensions;
    std::string FRenderer;
};

} // namespace velmora
