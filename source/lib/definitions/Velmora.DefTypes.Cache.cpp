#include "lib/definitions/Velmora.DefTypes.Cache.h"

#include "platform/sys/ZLib.h"

#include <vector>

namespace velmora {

namespace {

// The whole source from its start into a level-9 zlib stream; the stream is finished before the result is
// handed back, so a failure at the end of the data is raised rather than swallowed.
std::unique_ptr<sys::TMemoryStream> Deflate(const void *data, int64_t size) {
    auto target = std::make_unique<sys::TMemoryStream>();
    sys::TZCompressionStream zip(*target, sys::clMax);
    if (size > 0)
        zip.WriteBuffer(data, size);
    zip.Finish();
    return target;
}

} // namespace

void TAnimationFrameCompression::SetSourceStream(const void *data, int64_t size, sys::TMemoryStream &stream) {
    if (size > 0)
        stream.WriteBuffer(data, size);
    stream.SetPosition(0);
}

std::unique_ptr<sys::TMemoryStream>
TAnimationFrameCompression::GetSourceStream(fmx::TVertexFormat format, const fmx::TVertexBuffer &buffer) {
    auto stream = std::make_unique<sys::TMemoryStream>();
    SetSourceStream(format, buffer, *stream);
    return stream;
}

std::unique_ptr<sys::TMemoryStream> TAnimationFrameCompression::GetSourceStream(const void *data,
                                                                                int64_t size) {
    auto stream = std::make_unique<sys::TMemoryStream>();
    SetSourceStream(data, size, *stream);
    return stream;
}

std::unique_ptr<sys::TMemoryStream> TAnimationFrameCompression::Compress(fmx::TVertexFormat format,
                                                                         const fmx::TVertexBuffer &buffer) {
    const auto source = GetSourceStream(format, buffer);
    return Deflate(source->Memory(), source->Size());
}

std::unique_ptr<sys::TMemoryStream> TAnimationFrameCompression::Compress(const void *data, int64_t size) {
    return Deflate(data, size);
}

std::unique_ptr<sys::TMemoryStream> TAnimationFrameCompression::Decompress(sys::TMemoryStream &stream) {
    auto target = std::make_unique<sys::TMemoryStream>();
    sys::TZDecompressionStream unzip(stream);
    unzip.SetPosition(0);
    std::vector<uint8_t> chunk(static_cast<size_t>(sys::TStream::MaxCopyBufferSize));
    for (int64_t read; (read = unzip.Read(chunk.data(), static_cast<int64_t>(chunk.size()))) > 0;)
        target->WriteBuffer(chunk.data(), read);
    target->SetPosition(0);
    return target;
}

} // namespace velmora
