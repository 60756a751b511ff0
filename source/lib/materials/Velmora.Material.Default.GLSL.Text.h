// Small text helpers that the GLSL node texts are written with (not part of the module's interface).
#pragma once

#include "lib/materials/Velmora.Material.Default.Nodes.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora::glsltext {

// Whether the node's builder has the define.
inline bool Has(const TVelmoraNodeEntity &node, const char *define) {
    return node.Builder && node.Builder->Defined(define);
}

// The name of a varying as the builder passes varyings: inside the struct variable "vars", or plain.
inline std::string Varying(const TVelmoraNodeEntity &node, std::string_view name) {
    return (Has(node, "VARYING_STRUCTS") ? "vars." : "") + std::string(name);
}

// Each line followed by CR LF; an empty string gives an empty line.
inline void Lines(std::string &text, std::initializer_list<std::string_view> lines) {
    for (const auto line : lines) {
        text += line;
        text += CRLF;
    }
}

inline std::string Lines(std::initializer_list<std::string_view> lines) {
    std::string text;
    Lines(text, lines);
    return text;
}

} // namespace velmora::glsltext
