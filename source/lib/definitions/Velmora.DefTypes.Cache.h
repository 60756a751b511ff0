// Extraction of one vertex attribute into a byte stream, as baked animation frames and single-component
// GPU uploads store it: the attribute of every vertex, back to back, without gaps.
#pragma once

#include "platform/fmx/VertexBuffer.h"
#include "platform/sys/Streams.h"

namespace velmora {

class TAnimationFrameCompression {
public:
    TAnimationFrameCompression() = delete;

    // Bytes per vertex of the extracted attribute: 12 for points, 4 for every colour (float colours are
    // packed to 32 bits), 8 for texture coordinates; 0 for a value beyond the sixteen formats.
    static int PackedSize(fmx::TVertexFormat format) noexcept;

    // Writes the named attribute of every vertex at the stream's position (nothing is cleared first),
    // then rewinds the stream. A buffer whose vertex is exactly as large as the packed attribute is taken
    // to hold that attribute alone and is written in one piece. An attribute the buffer does not hold
    // is written as zeros, so the stream still has one value per vertex.
    static void SetSourceStream(fmx::TVertexFormat format, const fmx::TVertexBuffer &buffer,
                                sys::TMemoryStream &stream);
};

} // namespace velmora
