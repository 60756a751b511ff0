// How the GL context creates, fills and deletes the GL textures of the framework's texture objects, and
// how a rendered frame leaves the GPU (into a bitmap, caller memory or a file).
#include "lib/context/Velmora.Context.GLES.h"

#include "lib/context/Velmora.Context.Texturing.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Paths.h"
#include "platform/sys/ScopeExit.h"

#include <cstring>
#include <vector>

namespace velmora {
namespace {

// What the GL side needs of a texture: the framework's own set-up, or the plain texture's defaults.
struct TTextureSetup {
    int Unit = 0;
    GLenum Target = GL_TEXTURE_2D;
    GLenum Binding = GL_TEXTURE_BINDING_2D;
    TVelmoraTextureKind Kind = TVelmoraTextureKind::Texture2D;
    GLenum WrapS = GL_REPEAT, WrapT = GL_REPEAT, WrapR = GL_REPEAT;
    // The plain texture's defaults: four 8-bit channels inside the GL, filled from bytes in blue,
    // green, red, alpha order.
    GLenum Components = GL_RGBA8, Format = GL_BGRA, DataType = GL_UNSIGNED_BYTE;
    int BytesPerPixel = 4;
    int Depth = 0;
    // Null for a plain texture, which is how the functions below tell the two kinds apart. It is
    // borrowed, so a set-up must not outlive the texture it was made from.
    const TVelmoraTexture *Velmora = nullptr;
};

// Reads everything from the texture object and makes no GL call itself, so it can run before
// anything is bound.
TTextureSetup SetupOf(const fmx::TTexture &texture) {
    TTextureSetup s;
    if (const auto *v = dynamic_cast<const TVelmoraTexture *>(&texture)) {
        s.Velmora = v;
        // A negative unit means none was assigned and falls back to unit 0, since a texture unit
        // index cannot be negative.
        s.Unit = v->TextureUnit < 0 ? 0 : v->TextureUnit;
        s.Kind = v->Kind;
        // Target is what the texture is bound to; Binding is the matching query name, used to ask
        // which texture is bound there now.
        v->GetBindingAndKind(s.Binding, s.Target);
        s.WrapS = TVelmoraTextureWrapHelper::ToValue(v->WrapS);
        s.WrapT = TVelmoraTextureWrapHelper::ToValue(v->WrapT);
        s.WrapR = TVelmoraTextureWrapHelper::ToValue(v->WrapR);
        v->GetFormatAndType(s.Components, s.Format, s.DataType);
        // The remainder keeps the table index in 0..79 whatever the enum holds: a value of 85
        // would read entry 5.
        s.BytesPerPixel = PixelFormatExBytes[static_cast<uint8_t>(v->Components) % 80];
        s.Depth = v->Depth;
    } else {
        // The platform's plain textures (render targets, filter images) have no wrap setting: a read at the
        // border takes the border texel, never the opposite edge's.
        s.WrapS = s.WrapT = s.WrapR = GL_CLAMP_TO_EDGE;
        s.BytesPerPixel = PixelFormatExBytes[static_cast<uint8_t>(texture.PixelFormat()) % 80];
    }
    return s;
}

// Sets the parameters of whatever texture is bound to the target on the active unit, so the caller
// must select the unit and bind the texture first.
void ApplyParameters(const fmx::TTexture &texture, const TTextureSetup &s) {
    glTexParameteri(s.Target, GL_TEXTURE_WRAP_S, static_cast<GLint>(s.WrapS));
    glTexParameteri(s.Target, GL_TEXTURE_WRAP_T, static_cast<GLint>(s.WrapT));
    // The third wrap direction only matters for a texture with depth.
    if (s.Kind == TVelmoraTextureKind::Texture3D)
        glTexParameteri(s.Target, GL_TEXTURE_WRAP_R, static_cast<GLint>(s.WrapR));
    // A minifying filter that uses mipmaps makes a texture incomplete unless its smaller levels
    // exist. It is therefore chosen only with the MipMaps style, for which the callers generate
    // the levels after filling level 0. Without the style the filter must still be set, because
    // the GL's own default expects mipmaps.
    const bool mipmaps = texture.HasStyle(fmx::TTextureStyle::MipMaps);
    const bool linearMag = texture.MagFilter() == fmx::TTextureFilter::Linear;
    const bool linearMin = texture.MinFilter() == fmx::TTextureFilter::Linear;
    glTexParameteri(s.Target, GL_TEXTURE_MAG_FILTER, linearMag ? GL_LINEAR : GL_NEAREST);
    GLint minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
    if (mipmaps)
        minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
    glTexParameteri(s.Target, GL_TEXTURE_MIN_FILTER, minFilter);
    if (s.Velmora) {
        // The GL uses this colour only where a wrap mode clamps to the border; plain textures
        // clamp to the edge and need none.
        const float border[4] = {s.Velmora->BorderColor.R, s.Velmora->BorderColor.G, s.Velmora->BorderColor.B,
                                 s.Velmora->BorderColor.A};
        glTexParameterfv(s.Target, GL_TEXTURE_BORDER_COLOR, border);
    }
}

// Builds the detail text for the create and upload errors: format names for a framework texture,
// raw GL numbers for a plain one, which has no such names to give.
std::string ErrorArgument(const fmx::TTexture &texture, const TTextureSetup &s, const std::string &className,
                          GLenum error) {
    if (s.Velmora)
        return sys::Format("%s (Error = %d) internal-format=%s, format=%s, type=%s", className,
                           static_cast<int>(error), TPixelFormatExHelper::ToString(s.Velmora->Components),
                           TPixelFormatExHelper::ToString(s.Velmora->Format),
                           TVelmoraTextureDataTypeHelper::ToString(s.Velmora->DataType));
    (void)texture;
    return sys::Format("%s (Error = %d) internal-format=%d, format=%d", className, static_cast<int>(error),
                       static_cast<int>(s.Components), static_cast<int>(s.Format));
}

} // namespace

// Allocates GL storage without filling it; the pixels come later through DoUpdateTexture. An
// invalid context throws, while an unavailable one, an error already pending or a texture without
// a pixel format returns with the handle unchanged.
void TCustomContextOpenGLClass::DoInitializeTexture(fmx::TTexture &texture) const {
    if (!Valid())
        throw sys::Exception("TCustomContextOpenGL.CreateFromTexture failed - invalid context");
    if (!IsContextAvailable())
        return;
    // Stopping on an earlier error keeps the check after the allocation from blaming this texture
    // for it.
    if (GLGetErrorFlags() != 0 || texture.PixelFormat() == fmx::TPixelFormat::None)
        return;
    const TTextureSetup s = SetupOf(texture);
    GLint previous = 0;
    glGetIntegerv(s.Binding, &previous);
    glActiveTexture(TCustomContextOpenGL::GetOpenGLTextureByTextureIndex(s.Unit));
    // A texture that already has a handle keeps its name and gets new storage under it; only a
    // zero handle asks the GL for a new name.
    GLuint name = static_cast<GLuint>(texture.Handle());
    if (name == 0)
        glGenTextures(1, &name);
    glBindTexture(s.Target, name);
    ApplyParameters(texture, s);
    {
        // The inner braces limit the pixel state to the allocation calls, so it ends before the
        // error check.
        TPixelStateScope pixelState(this, texture.Width(), texture.Height(), s.Depth, s.BytesPerPixel, 0);
        if (s.Kind == TVelmoraTextureKind::Texture3D) {
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
            // A null pointer reserves the storage and leaves its contents undefined.
            glTexImage3D(s.Target, 0, static_cast<GLint>(s.Components), texture.Width(), texture.Height(),
                         s.Depth, 0, s.Format, s.DataType, nullptr);
        } else if (s.Kind == TVelmoraTextureKind::CubeMap) {
            // The six face targets are consecutive numbers, so adding 0 to 5 to the positive X
            // face reaches all of them.
            for (GLenum face = 0; face < 6; ++face)
                glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, static_cast<GLint>(s.Components),
                             texture.Width(), texture.Height(), 0, s.Format, s.DataType, nullptr);
        } else {
            glTexImage2D(s.Target, 0, static_cast<GLint>(s.Components), texture.Width(), texture.Height(), 0,
                         s.Format, s.DataType, nullptr);
        }
    }
    if (const GLenum error = GLGetErrorFlags()) {
        glBindTexture(s.Target, static_cast<GLuint>(previous));
        // The handle is stored only at the very end, so zero here means the name was generated in
        // this call and belongs to nobody else. A name the texture already had is left alone.
        if (texture.Handle() == 0)
            glDeleteTextures(1, &name);
        RaiseContextExceptionFmt(nullptr, fmx::contexttexts::SCannotCreateTexture,
                                 ErrorArgument(texture, s, ClassName(), error));
    }
    // Works on the bound texture, so it has to come before the previous binding is put back.
    if (texture.HasStyle(fmx::TTextureStyle::MipMaps))
        glGenerateMipmap(s.Target);
    glBindTexture(s.Target, static_cast<GLuint>(previous));
    if (const GLenum error = GLGetErrorFlags())
        RaiseContextExceptionFmt(nullptr, fmx::contexttexts::SCannotCreateTexture,
                                 sys::Format("%s (Error = %d)", ClassName(), static_cast<int>(error)));
    texture.SetHandle(name);
}

// Fills the storage made by DoInitializeTexture; a texture with no handle yet is skipped silently.
// Render targets are written row by row from the caller's memory, the others in one call, where a
// framework texture's own buffer takes precedence over the caller's bits.
void TCustomContextOpenGLClass::DoUpdateTexture(fmx::TTexture &texture, const void *bits, int pitch) const {
    if (!IsContextAvailable() || texture.Handle() == 0)
        return;
    const TTextureSetup s = SetupOf(texture);
    GLint previous = 0;
    glGetIntegerv(s.Binding, &previous);
    // Runs on every way out, including the throws below, and only after the mipmaps were generated
    // on the texture still bound here.
    const auto rebind = sys::ScopeExit(
        [target = s.Target, previous] { glBindTexture(target, static_cast<GLuint>(previous)); });
    glActiveTexture(TCustomContextOpenGL::GetOpenGLTextureByTextureIndex(s.Unit));
    glBindTexture(s.Target, static_cast<GLuint>(texture.Handle()));
    const uint8_t *own = s.Velmora ? s.Velmora->BufferData() : nullptr;
    if (texture.HasStyle(fmx::TTextureStyle::RenderTarget)) {
        if (s.Kind == TVelmoraTextureKind::CubeMap)
            throw sys::Exception("sub image upload for cubemaps not supported yet!");
        const auto *rows = static_cast<const uint8_t *>(bits);
        const int height = texture.Height();
        // Null bits end the loop at once and upload nothing.
        for (int i = 0; i < height && rows; ++i) {
            // Source row 0 goes to the highest GL row: with a height of 3, rows 0, 1 and 2 land at
            // y 2, 1 and 0. Uploading one row at a time also lets the source have any pitch, as
            // the pointer is advanced here and not by the GL.
            const uint8_t *row = rows + static_cast<std::ptrdiff_t>(i) * pitch;
            if (s.Kind == TVelmoraTextureKind::Texture3D) {
                for (int slice = 0; slice < s.Depth; ++slice)
                    glTexSubImage3D(s.Target, 0, 0, height - i - 1, 0, texture.Width(), 1, 1, s.Format,
                                    s.DataType, row);
            } else {
                glTexSubImage2D(s.Target, 0, 0, height - i - 1, texture.Width(), 1, s.Format, s.DataType,
                                row);
            }
        }
    } else {
        // Set again on each upload, so filter or wrap changes made since creation take effect.
        ApplyParameters(texture, s);
        TPixelStateScope pixelState(this, texture.Width(), texture.Height(), s.Depth, s.BytesPerPixel, pitch);
        if (s.Kind == TVelmoraTextureKind::Texture3D) {
            // Defines the whole level anew instead of writing into the existing storage, as the 2D
            // and cube map branches do.
            glTexImage3D(s.Target, 0, static_cast<GLint>(s.Components), texture.Width(), texture.Height(),
                         s.Depth, 0, s.Format, s.DataType, own);
        } else if (s.Kind == TVelmoraTextureKind::CubeMap) {
            for (GLenum face = 0; face < 6; ++face)
                glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, texture.Width(),
                                texture.Height(), s.Format, s.DataType, own ? own : bits);
        } else {
            glTexSubImage2D(s.Target, 0, 0, 0, texture.Width(), texture.Height(), s.Format, s.DataType,
                            own ? own : bits);
        }
    }
    if (const GLenum error = GLGetErrorFlags())
        RaiseContextExceptionFmt(nullptr, fmx::contexttexts::SCannotUploadTexture,
                                 ErrorArgument(texture, s, ClassName(), error));
    // The smaller levels still show the old picture after level 0 changes, so they are rebuilt on
    // each upload.
    if (texture.HasStyle(fmx::TTextureStyle::MipMaps))
        glGenerateMipmap(s.Target);
}

void TCustomContextOpenGLClass::DoFinalizeTexture(fmx::TTexture &texture) const {
    // Declared first so that the handle is zeroed on every path, even when the context is
    // unavailable or the delete reports an error. A later DoInitializeTexture then generates a new
    // name instead of reusing a dead one.
    const auto clear = sys::ScopeExit([&texture] { texture.SetHandle(0); });
    if (!IsContextAvailable() || texture.Handle() == 0)
        return;
    const auto name = static_cast<GLuint>(texture.Handle());
    glDeleteTextures(1, &name);
    if (GLGetErrorFlags() != 0)
        RaiseContextExceptionFmt(nullptr, fmx::contexttexts::SErrorInContextMethod, "DoFinalizeTexture");
}

// Always makes a framework texture, never a plain one, and hands its ownership to the caller.
std::unique_ptr<fmx::TTexture> TCustomContextOpenGLClass::DoBitmapToTexture(fmx::TBitmap &bitmap) const {
    auto texture = std::make_unique<TVelmoraTexture>();
    texture->Assign(bitmap);
    return texture;
}

// Reads the texture back by attaching it to a temporary framebuffer. The bitmap is assigned only
// after everything succeeded, so a false result leaves it untouched.
bool TCustomContextOpenGLClass::DoCopyTextureToBitmap(const fmx::TTexture &texture, fmx::TBitmap &bitmap) const {
    if (!IsContextAvailable() || texture.Handle() == 0 || texture.IsEmpty())
        return false;
    const TTextureSetup s = SetupOf(texture);
    // The read below is fixed to one 2D image of four bytes per pixel; other kinds and formats are
    // refused rather than converted.
    if (s.Kind != TVelmoraTextureKind::Texture2D || s.DataType != GL_UNSIGNED_BYTE || s.BytesPerPixel != 4)
        return false;
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    // Restores the caller's framebuffer on every exit; the order matters little to the GL but
    // keeps the temporary one unbound when it is deleted.
    const auto release = sys::ScopeExit([&] {
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        glDeleteFramebuffers(1, &fbo);
    });
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           static_cast<GLuint>(texture.Handle()), 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        // The failure is reported by the return value, so the error flags are read and dropped
        // here rather than left for a later check.
        GLGetErrorFlags();
        return false;
    }
    const int width = texture.Width(), height = texture.Height();
    // Widening before the multiplication keeps large sizes from overflowing an int. A 100 by 50
    // texture needs 20000 bytes.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
    // The pack settings belong to the context and other reads depend on them, so they are saved. A
    // leftover row length would space the rows wider than this tightly sized buffer allows.
    GLint alignment = 4, rowLength = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    // Checked after the pack settings are back, so the early return does not leave them changed.
    if (GLGetErrorFlags() != 0)
        return false;
    fmx::TBitmap read(width, height, fmx::TPixelFormat::BGRA);
    const size_t row = static_cast<size_t>(width) * 4;
    // A render target takes its rows bottom first (see DoUpdateTexture): they come back the same way.
    const bool flipped = texture.HasStyle(fmx::TTextureStyle::RenderTarget);
    // With a height of 3, a flipped read puts row 0 into bitmap row 2 and row 2 into row 0. The
    // copy counts on the bitmap's rows lying width * 4 bytes apart with no padding.
    for (int y = 0; y < height; ++y)
        std::memcpy(read.Bits().data() + static_cast<size_t>(flipped ? height - 1 - y : y) * row,
                    pixels.data() + static_cast<size_t>(y) * row, row);
    bitmap.Assign(read);
    return true;
}

// Maps the bitmap for writing and lets DoCopyToBits fill it. Nothing is returned: a bitmap that
// cannot be mapped is left as it is, and a failed read is only logged.
void TCustomContextOpenGL::CopyToBitmap(fmx::TBitmap &bitmap, const fmx::TRect &rect) {
    if (!Valid())
        return;
    // Our bitmaps are CPU memory: the copy always reads through DoCopyToBits.
    fmx::TBitmapData data;
    if (!bitmap.Map(fmx::TMapAccess::Write, data))
        return;
    const auto unmap = sys::ScopeExit([&] { bitmap.Unmap(data); });
    DoCopyToBits(data.Data, data.Pitch, rect);
}

// Copies the whole default framebuffer into caller memory, top row first. The context, the
// framebuffer and the rectangle must agree in size. Only the rectangle's size counts, not its
// position, since reading starts at 0, 0.
void TCustomContextOpenGL::DoCopyToBits(void *bits, int pitch, const fmx::TRect &rect) {
    try {
        if (!Valid() || !FDefaultFrameBuf)
            return;
        const fmx::TPoint size = FDefaultFrameBuf->Size();
        if (size.X != Width() || size.Y != Height())
            throw sys::Exception(sys::Format("context default framebuffer size is not equal to context size: "
                                             "width=%d<>%d, height=%d<>%d",
                                             size.X, Width(), size.Y, Height()));
        const int rectWidth = rect.Right - rect.Left, rectHeight = rect.Bottom - rect.Top;
        if (size.X != rectWidth || size.Y != rectHeight)
            throw sys::Exception(
                sys::Format("context default framebuffer size is not equal to destination render "
                            "size: width=%d<>%d, height=%d<>%d",
                            size.X, rectWidth, size.Y, rectHeight));
        const size_t rowBytes = static_cast<size_t>(rectWidth) * 4;
        FDefaultFrameBuf->Bind(this);
        // Unwinding runs this before the catch block below, so the framebuffer is unbound even
        // when the read raises an error.
        const auto unbind = sys::ScopeExit([this] { FDefaultFrameBuf->Unbind(this); });
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // Negative means not asked yet; the answer is kept as 0 or 1, so the extension is looked
        // up once.
        if (FPackInvert < 0)
            FPackInvert = epoxy_has_gl_extension("GL_MESA_pack_invert") ? 1 : 0;
        // The GL takes the row length in whole pixels, so the pitch must divide by 4 and hold a
        // full row. For 800 pixels, rowBytes is 3200 and a pitch of 3328 gives a row length of
        // 832. Other pitches, negative ones included, use the copy below.
        if (FPackInvert == 1 && pitch >= static_cast<int>(rowBytes) && pitch % 4 == 0) {
            // The GL writes the rows top first at the bitmap's own pitch: no second copy to turn them.
            glPixelStorei(GL_PACK_ROW_LENGTH, pitch / 4);
            glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
            glReadPixels(0, 0, size.X, size.Y, GL_BGRA, GL_UNSIGNED_BYTE, bits);
            // Must be switched off again: DoCopyTextureToBitmap does not set it and would get its
            // rows upside down.
            glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        } else {
            // Every frame reads the same size: the buffer is kept rather than made and zeroed each time.
            std::vector<uint8_t> &pixels = FCopyPixels;
            pixels.resize(static_cast<size_t>(size.X) * 4 * size.Y);
            glReadPixels(0, 0, size.X, size.Y, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
            // The GL delivers the bottom row first, so with a height of 3 row 0 is written to row
            // 2. Only rowBytes are copied, which leaves any padding at the end of a destination
            // row untouched.
            for (int i = 0; i < rectHeight; ++i)
                std::memcpy(static_cast<uint8_t *>(bits) +
                                static_cast<std::ptrdiff_t>(rectHeight - i - 1) * pitch,
                            pixels.data() + static_cast<size_t>(i) * rowBytes, rowBytes);
        }
        if (GLGetErrorFlags() != 0)
            RaiseContextExceptionFmt(this, fmx::contexttexts::SErrorInContextMethod, "DoCopyToBits");
    } catch (const std::exception &e) {
        // Size mismatches and GL errors end here as a log entry, so the caller cannot tell a
        // failed copy from a good one.
        fmx::Log::d("TCustomContextOpenGL.DoCopyToBits: %s", std::string(e.what()));
    }
}

// Binds one shared sampler object to units 0 to units - 1. A bound sampler overrides the filter
// and wrap settings of the texture on that unit, so no texture has to be changed and restored.
// Pair it with EndNearestSampling using the same count, or the remaining units stay on nearest
// sampling.
void TCustomContextOpenGL::BeginNearestSampling(int units) {
    if (!Valid() || units <= 0)
        return;
    GLuint sampler = FNearestSampler.Get();
    // Made on first use and kept for later calls.
    if (sampler == 0) {
        glGenSamplers(1, &sampler);
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        FNearestSampler.Set(sampler);
    }
    for (int unit = 0; unit < units; ++unit)
        glBindSampler(static_cast<GLuint>(unit), sampler);
}

// Binding sampler 0 gives each unit back its texture's own settings. The sampler object itself
// stays alive for the next call, and if none was ever made there is nothing to undo.
void TCustomContextOpenGL::EndNearestSampling(int units) {
    if (!Valid() || FNearestSampler.Get() == 0)
        return;
    for (int unit = 0; unit < units; ++unit)
        glBindSampler(static_cast<GLuint>(unit), 0);
}

// The given name is only a prefix: a random name and the extension are appended directly, so
// repeated saves under one name get separate files. A null bitmap is ignored.
void TCustomContextOpenGL::DoSaveBitmap(fmx::TBitmap *bitmap, const std::string &fileName) {
    if (bitmap)
        bitmap->SaveToFile(fileName + sys::TPath::GetRandomFileName() + ".bmp");
}

} // namespace velmora
