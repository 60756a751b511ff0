#include "lib/context/Velmora.Context.Buffers.GPU.h"

#include "lib/context/Velmora.Context.Types.h"
#include "platform/fmx/gfx/GLErrors.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/ZLib.h"

#include <cstring>
#include <vector>

namespace velmora {

namespace {

[[noreturn]] void RaiseGLFailure(const char *text, GLenum error) {
    throw sys::Exception(sys::Format(
        text, sys::Format(bufferstrings::SGLErrorDetail, "TBufferObject", static_cast<int>(error))));
}

} // namespace

// --- TBufferObject ------------------------------------------------------------------------------------

TBufferObject::TBufferObject(TBufferUsage usage, TBufferBindingTarget target)
    : FUsage(usage), FTarget(target) {
    GLuint name = 0;
    glGenBuffers(1, &name);
    FHandle.Set(name);
}

TBufferObject::~TBufferObject() {
    if (GLuint name = FHandle.Take()) {
        glInvalidateBufferData(name);
        glDeleteBuffers(1, &name);
    }
}

int64_t TBufferObject::Bind() {
    if (FBinded)
        throw sys::Exception(bufferstrings::SAlreadyBound);
    if (FHandle.Get() == 0) {
        // Made before a context reset: the data went with the old context.
        GLuint name = 0;
        glGenBuffers(1, &name);
        FHandle.Set(name);
        FSize = 0;
        FLinked = false;
    }
    glBindBuffer(GLTarget(), FHandle.Get());
    if (const GLenum error = fmx::ReadGLError(); error != GL_NO_ERROR)
        RaiseContextExceptionFmt(nullptr, bufferstrings::SErrorInContextMethod,
                                 sys::Format(bufferstrings::SBindError, static_cast<int>(error)));
    FBinded = true;
    return FSize;
}

void TBufferObject::Unbind() {
    if (!FBinded)
        throw sys::Exception(bufferstrings::SNotBound);
    glBindBuffer(GLTarget(), 0);
    if (const GLenum error = fmx::ReadGLError(); error != GL_NO_ERROR)
        RaiseContextExceptionFmt(nullptr, bufferstrings::SErrorInContextMethod,
                                 sys::Format(bufferstrings::SUnbindError, static_cast<int>(error)));
    FBinded = false;
}

void TBufferObject::UnbindQuietly() noexcept {
    if (!FBinded)
        return;
    glBindBuffer(GLTarget(), 0);
    FBinded = false;
}

void TBufferObject::Push(const void *data, int64_t size) {
    glBufferData(GLTarget(), static_cast<GLsizeiptr>(size), data, static_cast<GLenum>(FUsage));
    FSize = size;
}

void TBufferObject::Clear() {
    FSize = 0;
    Unlink();
    // A store of zero bytes: clearing with zero formats, as a clear call would need, is not valid GL.
    glBufferData(GLTarget(), 0, nullptr, static_cast<GLenum>(FUsage));
}

void *TBufferObject::SynchronizedMap(TBufferAccessMode access) {
    return glMapBuffer(GLTarget(), static_cast<GLenum>(access));
}

void TBufferObject::SynchronizedUnmap() {
    glUnmapBuffer(GLTarget());
}

void TBufferObject::LinkWithBindingPoint(GLuint bindingPoint, bool errorCheck) {
    FBindingPoint = bindingPoint;
    glBindBufferBase(GL_UNIFORM_BUFFER, bindingPoint, FHandle.Get());
    if (errorCheck)
        if (const GLenum error = fmx::ReadGLError(); error != GL_NO_ERROR)
            RaiseGLFailure(bufferstrings::SLinkBindingPointFailed, error);
}

void TBufferObject::LinkWithShaderProgram(GLuint program, const std::string &blockName, const void *data,
                                          int64_t size, bool errorCheck) {
    const auto check = [errorCheck] {
        if (errorCheck)
            if (const GLenum error = fmx::ReadGLError(); error != GL_NO_ERROR)
                RaiseGLFailure(bufferstrings::SLinkShaderProgramFailed, error);
    };
    if (!FLinked) {
        FBlockIndex = glGetUniformBlockIndex(program, blockName.c_str());
        if (FBlockIndex == GL_INVALID_INDEX)
            throw sys::Exception(bufferstrings::SInvalidBlockIndex);
        check();
        FLinked = true;
    }
    glUniformBlockBinding(program, FBlockIndex, FBindingPoint);
    check();
    if (FBinded) {
        glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(size), data, GL_DYNAMIC_DRAW);
        check();
    }
}

// --- TMeshBufferObject --------------------------------------------------------------------------------

TMeshBufferObject::TMeshBufferObject(TMeshBufferObject *staticBuffer) : FStaticBuffer(staticBuffer) {}

TMeshBufferObject::~TMeshBufferObject() {
    ClearAll();
    FStaticBuffer = nullptr;
}

TBufferObject *TMeshBufferObject::GetComponent(TMeshBufferComponent component) {
    auto &slot = FComponents.at(Index(component));
    if (!slot)
        slot = std::make_shared<TBufferObject>(TBufferUsage::StaticDraw,
                                               component == TMeshBufferComponent::Indices
                                                   ? TBufferBindingTarget::ElementArray
                                                   : TBufferBindingTarget::_Array);
    return slot.get();
}

bool TMeshBufferObject::Lost() const noexcept {
    for (const auto &component : FComponents)
        if (component && component->Lost())
            return true;
    return false;
}

bool TMeshBufferObject::ComponentAvailable(TMeshBufferComponent component) const noexcept {
    return Index(component) < FComponents.size() && FComponents[Index(component)] != nullptr;
}

bool TMeshBufferObject::GetIsCompressed(TMeshBufferComponent component) const noexcept {
    return GetCompressed(component) != nullptr;
}

sys::TStream *TMeshBufferObject::GetCompressed(TMeshBufferComponent component) const noexcept {
    return Index(component) < FCompressed.size() ? FCompressed[Index(component)].get() : nullptr;
}

void TMeshBufferObject::SetCompressed(TMeshBufferComponent component, std::unique_ptr<sys::TStream> stream) {
    FCompressed.at(Index(component)) = std::move(stream);
}

void TMeshBufferObject::PushData(TMeshBufferComponent component, const void *data, int64_t size) {
    std::lock_guard lock(FLock);
    TBufferObject *buffer = GetComponent(component);
    buffer->Bind();
    try {
        buffer->Push(data, size);
    } catch (...) {
        buffer->Unbind();
        throw;
    }
    buffer->Unbind();
}

void TMeshBufferObject::PushData(TMeshBufferComponent component, const fmx::TVertexBuffer *buffer) {
    std::lock_guard lock(FLock);
    if (!buffer)
        return;
    GetComponent(component);
    switch (component) {
    case TMeshBufferComponent::Vertex:
    case TMeshBufferComponent::All:
        PushData(component, buffer->Buffer(), buffer->Size());
        return;
    case TMeshBufferComponent::Indices:
        throw sys::Exception(bufferstrings::SPushIndexData);
    default:
        break;
    }
    if (!FTempMemStream)
        FTempMemStream = std::make_unique<sys::TMemoryStream>();
    FTempMemStream->SetSize(0);
    FTempMemStream->SetPosition(0);
    ExtractVertexAttribute(static_cast<fmx::TVertexFormat>(component), *buffer, *FTempMemStream);
    PushData(component, FTempMemStream->Memory(), FTempMemStream->Size());
}

std::unique_ptr<sys::TMemoryStream> TMeshBufferObject::Decompress(TMeshBufferComponent component) {
    std::lock_guard lock(FLock);
    sys::TStream *source = GetCompressed(component);
    if (!source)
        throw sys::EInvalidOperation(bufferstrings::SNotCompressed);
    source->SetPosition(0);
    sys::TZDecompressionStream inflater(*source);
    auto result = std::make_unique<sys::TMemoryStream>();
    std::vector<uint8_t> chunk(DecompressChunkSize);
    for (;;) {
        const int64_t n = inflater.Read(chunk.data(), DecompressChunkSize);
        if (n <= 0)
            break;
        result->WriteBuffer(chunk.data(), n);
    }
    result->SetPosition(0);
    return result;
}

TBufferObject *TMeshBufferObject::StaticComponent(TMeshBufferComponent component, const char *missingText) {
    if (!FStaticBuffer)
        throw sys::Exception(missingText);
    return FStaticBuffer->GetComponent(component);
}

int64_t TMeshBufferObject::BindStaticVertices() {
    std::lock_guard lock(FLock);
    return StaticComponent(TMeshBufferComponent::All, bufferstrings::SBindVerticesNoStatic)->Bind();
}

void TMeshBufferObject::UnbindStaticVertices() {
    std::lock_guard lock(FLock);
    StaticComponent(TMeshBufferComponent::All, bufferstrings::SUnbindVerticesNoStatic)->Unbind();
}

int64_t TMeshBufferObject::BindStaticIndices() {
    std::lock_guard lock(FLock);
    return StaticComponent(TMeshBufferComponent::Indices, bufferstrings::SBindIndicesNoStatic)->Bind();
}

void TMeshBufferObject::UnbindStaticIndices() {
    std::lock_guard lock(FLock);
    StaticComponent(TMeshBufferComponent::Indices, bufferstrings::SUnbindIndicesNoStatic)->Unbind();
}

void TMeshBufferObject::AssignBufferObject(const TMeshBufferObject &other) {
    if (&other == this)
        return;
    FKind = other.FKind;
    FLineWidth = other.FLineWidth;
    FComponents = other.FComponents;
    FCompressed = other.FCompressed;
    FStaticBuffer = other.FStaticBuffer;
}

void TMeshBufferObject::Release() noexcept {
    for (auto &c : FComponents)
        c.reset();
    for (auto &c : FCompressed)
        c.reset();
}

void TMeshBufferObject::ClearAssignedBufferObject() {
    Release();
    FStaticBuffer = nullptr;
}

void TMeshBufferObject::ClearAll() {
    std::lock_guard lock(FLock);
    Release();
}

// --- Attribute extraction ------------------------------------------------------------------------------

namespace {

using fmx::TVertexFormat;

int Ordinal(TVertexFormat f) {
    return static_cast<int>(f);
}

// The 32-bit colour n of a vertex: for colour 0 the 32-bit slot wins, for colours 1 to 3 the float slot;
// the other slot serves when only it is held. Zero when neither is.
fmx::TAlphaColor PackedColor(const fmx::TVertexBuffer &buffer, int n, int index) {
    const auto color = static_cast<TVertexFormat>(Ordinal(TVertexFormat::Color0) + n);
    const auto colorF = static_cast<TVertexFormat>(Ordinal(TVertexFormat::ColorF0) + n);
    const bool floatFirst = n != 0;
    if (buffer.Has(colorF) && (floatFirst || !buffer.Has(color)))
        return buffer.ColorF(n, index).ToAlphaColor();
    if (buffer.Has(color))
        return buffer.Color(n, index);
    return 0;
}

} // namespace

int PackedAttributeSize(TVertexFormat format) noexcept {
    const int f = Ordinal(format);
    if (f >= Ordinal(TVertexFormat::Color0) && f <= Ordinal(TVertexFormat::ColorF3))
        return 4;
    if (f > Ordinal(TVertexFormat::Tangent))
        return 0;
    return fmx::VertexFormatSize(format);
}

void ExtractVertexAttribute(TVertexFormat format, const fmx::TVertexBuffer &buffer,
                            sys::TMemoryStream &stream) {
    const int size = PackedAttributeSize(format);
    if (size == 0) {
        stream.SetPosition(0);
        return;
    }
    if (buffer.VertexSize() == size) {
        stream.WriteBuffer(buffer.Buffer(), buffer.Size());
        stream.SetPosition(0);
        return;
    }

    // Gathered into one block first: one stream write instead of one per vertex.
    const int count = buffer.Length();
    std::vector<uint8_t> out(static_cast<size_t>(count) * size);
    const int f = Ordinal(format);
    if (f >= Ordinal(TVertexFormat::Color0) && f <= Ordinal(TVertexFormat::ColorF3)) {
        const int n = (f - Ordinal(TVertexFormat::Color0)) % 4;
        for (int i = 0; i < count; ++i) {
            const fmx::TAlphaColor c = PackedColor(buffer, n, i);
            std::memcpy(out.data() + static_cast<size_t>(i) * 4, &c, 4);
        }
    } else if (const int offset = buffer.Offset(format); offset >= 0) {
        const uint8_t *src = buffer.Buffer() + offset;
        for (int i = 0; i < count; ++i)
            std::memcpy(out.data() + static_cast<size_t>(i) * size,
                        src + static_cast<size_t>(i) * buffer.VertexSize(), size);
    }
    stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
    stream.SetPosition(0);
}

} // namespace velmora
