// Extraction of one vertex attribute into a byte stream, as baked animation frames store it: the attribute
// of every vertex, back to back, without gaps; and the zlib compression those frames are kept in.
#pragma once

#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "platform/fmx/gfx/VertexBuffer.h"
#include "platform/sys/Streams.h"

#include <cstdint>
#include <memory>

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
    // Writes the block at the stream's position, then rewinds the stream.
    static void SetSourceStream(const void *data, int64_t size, sys::TMemoryStream &stream);

    // New streams at position 0.
    static std::unique_ptr<sys::TMemoryStream> GetSourceStream(fmx::TVertexFormat format,
                                                               const fmx::TVertexBuffer &buffer);
    static std::unique_ptr<sys::TMemoryStream> GetSourceStream(const void *data, int64_t size);

    // The zlib stream (header and Adler-32, level 9) of the extracted attribute or of the block, positioned
    // at its end: frames are compressed once when baked, so size matters more than speed.
    static std::unique_ptr<sys::TMemoryStream> Compress(fmx::TVertexFormat format,
                                                        const fmx::TVertexBuffer &buffer);
    static std::unique_ptr<sys::TMemoryStream> Compress(const void *data, int64_t size);
    // Inflates from the stream's position on; the result is at position 0. Damaged or truncated data raise
    // the zlib stream's error and nothing is returned.
    static std::unique_ptr<sys::TMemoryStream> Decompress(sys::TMemoryStream &stream);
};

} // namespace velmora
