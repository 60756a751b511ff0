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

// Whether the builder declares the sampler "_" + name: the material's texture pool decides which samplers
// a text declares, and a text may read only those.
inline bool Declares(const TVelmoraNodeEntity &node, std::string_view name) {
    const TVelmoraGlobalsNode *globals = node.Builder ? node.Builder->Globals : nullptr;
    if (!globals || !globals->Uniforms || !globals->Uniforms->Textures)
        return false;
    for (const auto &sampler : globals->Uniforms->Textures->Nodes)
        if (sampler && sampler->Id == name)
            return true;
    return false;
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
