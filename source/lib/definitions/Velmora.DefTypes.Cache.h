// Extraction of one vertex attribute into a byte stream, as baked animation frames store it: the attribute
// of every vertex, back to back, without gaps. The GPU buffers upload single components the same way.
#pragma once

#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "platform/fmx/gfx/VertexBuffer.h"
#include "platform/sys/Streams.h"

namespace velmora {

class TAnimationFrameCompression {
public:
    TAnimationFrameCompression() = delete;

    // Bytes per vertex of the extracted attribute: 12 for points, 4 for every colour (float colours are
    // packed to 32 bits), 8 for texture coordinates; 0 for a value beyond the sixteen formats.
    static int PackedSize(fmx::TVertexFormat format) noexcept { return PackedAttributeSize(format); }

    // Writes the named attribute of every vertex at the stream's position (nothing is cleared first),
    // then rewinds the stream; see ExtractVertexAttribute.
    static void SetSourceStream(fmx::TVertexFormat format, const fmx::TVertexBuffer &buffer,
                                sys::TMemoryStream &stream) {
        ExtractVertexAttribute(format, buffer, stream);
    }
};

} // namespace velmora
