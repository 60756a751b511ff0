// Small shared types of the run-time library: the byte array that streams, encodings and file helpers
// pass around.
#pragma once

#include <cstdint>
#include <vector>

namespace sys {

using TBytes = std::vector<uint8_t>;

} // namespace sys
