/*
 * Wraps an OpenGL framebuffer object and records which texture sits at which render target.
 * Attaching, detaching, creating and resizing run inside a bind scope: Bind pushes the object on
 * the context's stack, and Unbind pops it, rebinds what the stack returns and refreshes mipmaps of
 * attached colour textures. Check, Prepare and Clear open no scope and act on whatever framebuffer
 * is bound, so the caller must call Bind first. The texture table decides whether an incomplete
 * framebuffer is reported quietly or by an exception, so table and GL attachments have to change
 * together.
 */
#include "lib/context/Velmora.Context.Buffers.h"

#include "lib/context/Velmora.Context.GLES.h"
#include "lib/context/Velmora.Context.Texturing.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/ScopeExit.h"

namespace velmora {
namespace {

constexpr const char *SErrorInContextMethodDot = "Error in context method \"%s\".";

// The GL texture target and binding query for attaching a texture, and the image target of a cube face.
void AttachTargets(const fmx::TTexture &texture, GLenum &target, GLenum &binding, GLenum &imageTarget) {
    const auto *v = dynamic_cast<const TVelmoraTexture *>(&texture);
    // A texture of another class is treated as a plain 2D texture.
    if (!v) {
        target = imageTarget = GL_TEXTURE_2D;
        binding = GL_TEXTURE_BINDING_2D;
    } else if (v->Kind == TVelmoraTextureKind::CubeMap) {
        // glBindTexture takes the cube as a whole, but glFramebufferTexture2D takes a single face,
        // so target and imageTarget differ here alone.
        target = GL_TEXTURE_CUBE_MAP;
        binding = GL_TEXTURE_BINDING_CUBE_MAP;
        imageTarget = TVelmoraCubeMapFaceHelper::ToTarget(v->AttachedCubeMapFace);
    } else {
        // The argument order is binding first, then target, the reverse of this function's own
        // parameters.
        v->GetBindingAndKind(binding, target);
        imageTarget = target;
    }
}

bool IsColorTarget(TRenderTarget t) {
    return t != TRenderTarget::Depth && t != TRenderTarget::Stencil;
}

// Colour index k of Color_k.
int ColorIndex(TRenderTarget t) {
    // Color_0 is handled apart because the formula counts from Color_1: Color_1 gives 0 + 1 = 1,
    // and the enumerator after it gives 2. The result means something for colour targets only.
    return t == TRenderTarget::Color_0 ? 0
                                       : static_cast<int>(t) - static_cast<int>(TRenderTarget::Color_1) + 1;
}

} // namespace

GLenum RenderTargetToValue(TRenderTarget target) noexcept {
    switch (target) {
    case TRenderTarget::Color_0:
        return GL_COLOR_ATTACHMENT0;
    case TRenderTarget::Depth:
        return GL_DEPTH_ATTACHMENT;
    case TRenderTarget::Stencil:
        return GL_STENCIL_ATTACHMENT;
    default: {
        const int k = ColorIndex(target);
        // GL numbers its colour attachments consecutively, so index 3 becomes GL_COLOR_ATTACHMENT0
        // + 3. An index outside 1 to 15 falls back to attachment 0.
        return k >= 1 && k <= 15 ? GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(k) : GL_COLOR_ATTACHMENT0;
    }
    }
}

// ---- TFBOTextureMap ---------------------------------------------------------------------------------------

void TFBOTextureMap::AddTexture(fmx::TTexture *texture, TRenderTarget target) {
    // Changes the table only; AttachTexture makes the GL attachment. The raw pointer replaces any
    // earlier entry, and a target beyond the table is ignored.
    const auto i = static_cast<size_t>(target);
    if (i < FTargets.size())
        FTargets[i] = texture;
}

void TFBOTextureMap::RemoveTexture(TRenderTarget target) {
    const auto i = static_cast<size_t>(target);
    if (i >= FTargets.size())
        return;
    // Attaching texture 0 detaches the image from the framebuffer bound at this moment, so the
    // owner must be bound. The texture is inspected to find its image target and must therefore
    // still exist. Depth and stencil entries are only cleared in the table; Reset detaches those
    // itself.
    if (IsColorTarget(target) && FTargets[i]) {
        GLenum texTarget, binding, imageTarget;
        AttachTargets(*FTargets[i], texTarget, binding, imageTarget);
        glFramebufferTexture2D(GL_FRAMEBUFFER, RenderTargetToValue(target), imageTarget, 0, 0);
    }
    FTargets[i] = nullptr;
}

void TFBOTextureMap::RemoveTexture(fmx::TTexture *texture) {
    for (size_t i = 0; i < FTargets.size(); ++i)
        if (FTargets[i] == texture && texture) {
            RemoveTexture(static_cast<TRenderTarget>(i));
            return;
        }
}

bool TFBOTextureMap::TextureExists(TRenderTarget target, const fmx::TTexture *texture) const {
    const auto i = static_cast<size_t>(target);
    // A null texture is never reported as present, even though an empty slot holds null.
    return texture && i < FTargets.size() && FTargets[i] == texture;
}

fmx::TTexture *TFBOTextureMap::GetTextureByTarget(TRenderTarget target) const {
    const auto i = static_cast<size_t>(target);
    return i < FTargets.size() ? FTargets[i] : nullptr;
}

int TFBOTextureMap::Count() const {
    int n = 0;
    for (auto *t : FTargets)
        n += t != nullptr;
    return n;
}

void TFBOTextureMap::RemoveAll() {
    for (size_t i = 0; i < FTargets.size(); ++i)
        if (FTargets[i])
            RemoveTexture(static_cast<TRenderTarget>(i));
}

// ---- TFrameBufferObject
// -------------------------------------------------------------------------------------

struct TFrameBufferObject::TBindScope {
    TFrameBufferObject &Buffer;
    // Binds for the lifetime of the scope. The destructor unbinds on early returns and when Check
    // throws, so the context's stack stays balanced.
    explicit TBindScope(TFrameBufferObject &buffer) : Buffer(buffer) { Buffer.Bind(Buffer.FContext); }
    ~TBindScope() { Buffer.Unbind(Buffer.FContext); }
};

TFrameBufferObject::TFrameBufferObject(fmx::TContext3D *context, bool isMultisampleBuffer,
                                       fmx::TMultisample multisample)
    : FContext(context), FIsMultisampleBuffer(isMultisampleBuffer) {
    switch (multisample) {
    case fmx::TMultisample::TwoSamples:
        FMSValue = 2;
        break;
    case fmx::TMultisample::FourSamples:
        FMSValue = 4;
        break;
    default:
        // Zero samples makes glRenderbufferStorageMultisample allocate ordinary single-sampled
        // storage.
        FMSValue = 0;
        break;
    }
    DoCreateBuffer();
}

TFrameBufferObject::~TFrameBufferObject() {
    DestroyRenderBuffer();
    DestroyDepthBuffer();
    DoDestroyBuffer();
}

TCustomContextOpenGL *TFrameBufferObject::GLContext() const {
    // Yields null when FContext is null or is not an OpenGL context.
    return dynamic_cast<TCustomContextOpenGL *>(FContext);
}

void TFrameBufferObject::DoCreateBuffer() {
    if (!IsValid())
        glGenFramebuffers(1, &FHandle);
}

void TFrameBufferObject::DoDestroyBuffer() {
    if (IsValid())
        glDeleteFramebuffers(1, &FHandle);
    // The handle is cleared even when IsValid refused the delete, so a stale name is not kept.
    FHandle = 0;
}

bool TFrameBufferObject::Check() {
    // Queries the framebuffer currently bound, which need not be this one unless the caller has
    // bound it.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE)
        return true;
    // With no texture in the table these two statuses return false, and Prepare and Clear then
    // leave without doing anything. Renderbuffers do not count here. Once a texture is entered,
    // the same statuses throw.
    if (FTextures.Count() == 0 && (status == 0x8CD6 || status == 0x8CD7))
        return false;
    const char *reason;
    switch (status) {
    case 0x8CD6:
        reason =
            "Not all framebuffer attachment points are framebuffer attachment complete. This means that at "
            "least one attachment point with a renderbuffer or texture attached has its attached object no "
            "longer in existence or has an attached image with a width or height of zero, or the color "
            "attachment point has a non-color-renderable image attached, or the depth attachment point has "
            "a non-depth-renderable image attached, or the stencil attachment point has a "
            "non-stencil-renderable image attached.";
        break;
    case 0x8CD7:
        reason = "Not all attached images have the same width and height.";
        break;
    case 0x8CDD:
        reason =
            "The combination of internal formats of the attached images violates an implementation-dependent "
            "set of restrictions.";
        break;
    default:
        reason = "unexpected error";
        break;
    }
    // The status is printed in decimal, so 0x8CDD shows up as 36061.
    throw sys::Exception(sys::Format("error #%d: failed to use framebuffer-object #%d\r\n%s",
                                     static_cast<int>(status), static_cast<int>(FHandle), reason));
}

void TFrameBufferObject::Reset() {
    if (!IsValid() || FTextures.Count() == 0)
        return;
    // The scope has to open before RemoveAll, which detaches from the bound framebuffer. When it
    // closes the table is empty, so Unbind finds no mipmaps to rebuild.
    TBindScope scope(*this);
    FTextures.RemoveAll();
    // RemoveTexture issues GL detaches for colour targets only, so depth and stencil are detached
    // by hand.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    FTextures.Clear();
}

void TFrameBufferObject::CheckMaxAttachments(TRenderTarget target) const {
    if (!IsColorTarget(target) || target == TRenderTarget::Color_0)
        return;
    GLint max = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &max);
    // The limit is a count while the index starts at 0: index 3 needs at least 4 attachments.
    // Color_0 skips the query.
    if (max < ColorIndex(target) + 1)
        throw sys::Exception("failed to attach texture to FBO - not enough attachments available");
}

void TFrameBufferObject::AttachTexture(fmx::TContext3D *context, fmx::TTexture *texture,
                                       TRenderTarget target) {
    if (!texture)
        return;
    CheckMaxAttachments(target);
    // The GL name must exist before it can be bound and attached below.
    if (texture->Handle() == 0)
        texture->Initialize();
    if (FTextures.TextureExists(target, texture))
        return;
    // An object built without a context adopts the first one given. This has to precede the bind
    // scope, which binds through FContext.
    if (!FContext)
        FContext = context;
    if (static_cast<size_t>(target) >= 18)
        throw sys::Exception("TFrameBufferObject.AttachTexture() - unsupported target");
    GLenum texTarget, binding, imageTarget;
    AttachTargets(*texture, texTarget, binding, imageTarget);
    GLint saved = 0;
    glGetIntegerv(binding, &saved);
    // Restores the caller's texture binding on leaving, also when Check throws. Being declared
    // before the bind scope, it is destroyed after it, so the restore comes after Unbind and its
    // mipmap work.
    const auto rebind =
        sys::ScopeExit([texTarget, saved] { glBindTexture(texTarget, static_cast<GLuint>(saved)); });
    glBindTexture(texTarget, static_cast<GLuint>(texture->Handle()));
    TBindScope scope(*this);
    glFramebufferTexture2D(GL_FRAMEBUFFER, RenderTargetToValue(target), imageTarget,
                           static_cast<GLuint>(texture->Handle()), 0);
    // Entered before Check so that the texture count is not zero; otherwise an incomplete first
    // attachment could return false unnoticed instead of throwing.
    FTextures.AddTexture(texture, target);
    // FSize follows the texture attached last.
    FSize = fmx::TPoint(texture->Width(), texture->Height());
    Check();
}

void TFrameBufferObject::DetachTexture(fmx::TTexture *texture) {
    // RemoveTexture detaches from the bound framebuffer. With a null texture the bind and unbind
    // still run, including the mipmap refresh.
    TBindScope scope(*this);
    if (texture)
        FTextures.RemoveTexture(texture);
}

fmx::TTexture *TFrameBufferObject::GetTextureByRenderTarget(TRenderTarget target) const {
    return FTextures.GetTextureByTarget(target);
}

void TFrameBufferObject::CreateRenderBuffer(int width, int height) {
    TBindScope scope(*this);
    // Overwrites FRenderBuf, so an existing buffer has to go through DestroyRenderBuffer first.
    glGenRenderbuffers(1, &FRenderBuf);
    glBindRenderbuffer(GL_RENDERBUFFER, FRenderBuf);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_RGBA, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FRenderBuf);
    FOwnsRenderBuf = true;
    FSize = fmx::TPoint(width, height);
    Check();
}

void TFrameBufferObject::DestroyRenderBuffer() {
    // The GL name is deleted only if this object created it and Stale() is false. The fields are
    // reset either way, so a second call does nothing.
    if (FRenderBuf != 0 && FOwnsRenderBuf && !Stale())
        glDeleteRenderbuffers(1, &FRenderBuf);
    FRenderBuf = 0;
    FOwnsRenderBuf = false;
}

void TFrameBufferObject::CreateDepthBuffer(int width, int height) {
    TBindScope scope(*this);
    glGenRenderbuffers(1, &FDepthBuf);
    glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuf);
    // GL wants the same sample count on the attachments of one framebuffer, so depth follows the
    // multisample setting.
    if (FIsMultisampleBuffer)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_DEPTH24_STENCIL8, width, height);
    else
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    // One packed renderbuffer, 24 bits of depth and 8 of stencil, serves both attachment points.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepthBuf);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepthBuf);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    FOwnsDepthBuf = true;
    FSize = fmx::TPoint(width, height);
    Check();
}

void TFrameBufferObject::DestroyDepthBuffer() {
    if (FDepthBuf != 0 && FOwnsDepthBuf && !Stale())
        glDeleteRenderbuffers(1, &FDepthBuf);
    FDepthBuf = 0;
    FOwnsDepthBuf = false;
}

void TFrameBufferObject::AttachDepthBuffer(GLuint depthBuffer, const fmx::TPoint &size) {
    TBindScope scope(*this);
    glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
    // Allocates new storage for the caller's buffer, discarding its contents. The buffer is not
    // recorded in FDepthBuf, so it is never deleted here, and FSize stays as it was.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, size.X, size.Y);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    Check();
}

void TFrameBufferObject::Bind(fmx::TContext3D *context) {
    if (!IsValid())
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, FHandle);
    // Only an OpenGL context keeps a stack; with another context the framebuffer is bound but
    // nesting is not tracked.
    if (auto *gl = dynamic_cast<TCustomContextOpenGL *>(context))
        gl->PushFBO(this);
}

void TFrameBufferObject::Unbind(fmx::TContext3D *context) {
    if (auto *gl = dynamic_cast<TCustomContextOpenGL *>(context)) {
        TFrameBufferObject *top = gl->PopFBO();
        // Rebinds the framebuffer PopFBO returns, which lets scopes nest, or framebuffer 0 when it
        // returns null.
        glBindFramebuffer(GL_FRAMEBUFFER, top ? top->Handle() : 0);
    } else {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    UpdateMipMaps();
}

// Drawing writes level 0 alone: a target sampled through its smaller levels (a light map seen at a grazing
// angle) would otherwise read the levels made when the texture was, empty, in place of what was drawn.
void TFrameBufferObject::UpdateMipMaps() {
    for (size_t t = 0; t < 18; ++t) {
        const auto target = static_cast<TRenderTarget>(t);
        fmx::TTexture *texture = IsColorTarget(target) ? FTextures.GetTextureByTarget(target) : nullptr;
        // Depth and stencil slots arrive here as null and are skipped, as are textures without a
        // GL name or without the mipmap style.
        if (!texture || texture->Handle() == 0 || !texture->HasStyle(fmx::TTextureStyle::MipMaps))
            continue;
        GLenum texTarget, binding, imageTarget;
        AttachTargets(*texture, texTarget, binding, imageTarget);
        GLint saved = 0;
        glGetIntegerv(binding, &saved);
        glBindTexture(texTarget, static_cast<GLuint>(texture->Handle()));
        // Uses the whole-texture target rather than the attached face, since for a cube map GL
        // builds the levels of the complete cube.
        glGenerateMipmap(texTarget);
        glBindTexture(texTarget, static_cast<GLuint>(saved));
    }
}

void TFrameBufferObject::Resize(int width, int height) {
    FSize = fmx::TPoint(width, height);
    TBindScope scope(*this);
    if (FIsMultisampleBuffer) {
        glBindRenderbuffer(GL_RENDERBUFFER, FRenderBuf);
        // New storage under the same name keeps the attachment in place but discards the pixels.
        // Attached textures are not resized here.
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_RGBA, width, height);
        if (FDepthBuf != 0) {
            glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuf);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_DEPTH24_STENCIL8, width, height);
        } else {
            // This call opens a nested scope; its Unbind takes the framebuffer to rebind from the
            // context's stack, so that this one is bound again for the Check below.
            CreateDepthBuffer(width, height);
        }
    } else {
        if (FRenderBuf != 0) {
            glBindRenderbuffer(GL_RENDERBUFFER, FRenderBuf);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA, width, height);
        } else {
            CreateRenderBuffer(width, height);
        }
        if (FDepthBuf != 0) {
            glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuf);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
        } else {
            CreateDepthBuffer(width, height);
        }
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    Check();
}

void TFrameBufferObject::Prepare(TRenderTargets targets) {
    if (!Check())
        return;
    std::array<GLenum, 16> buffers{};
    GLsizei n = 0;
    for (int t = 0; t < 18 && n < 16; ++t) {
        const auto target = static_cast<TRenderTarget>(t);
        // Chosen colour targets are packed in enum order: asking for Color_1 alone gives one
        // entry, GL_COLOR_ATTACHMENT1, at draw buffer 0. Depth and stencil bits are ignored.
        if ((targets & RenderTargetBit(target)) && IsColorTarget(target))
            buffers[static_cast<size_t>(n++)] = RenderTargetToValue(target);
    }
    // Without a colour target the draw buffers stay as they were set before.
    if (n > 0)
        glDrawBuffers(n, buffers.data());
    if (GLGetErrorFlags() != 0)
        RaiseContextExceptionFmt(GLContext(), SErrorInContextMethodDot, "TFrameBufferObject.Prepare()");
}

void TFrameBufferObject::Clear(TRenderTarget target, const fmx::TAlphaColorF &color, float depth, int stencil,
                               bool forceDraw) {
    Clear(RenderTargetBit(target), color, depth, stencil, forceDraw);
}

void TFrameBufferObject::Clear(TRenderTargets targets, const fmx::TAlphaColorF &color, float depth,
                               int stencil, bool forceDraw) {
    if (!Check())
        return;
    const float rgba[4] = {color.R, color.G, color.B, color.A};
    constexpr TRenderTargets depthStencil =
        RenderTargetBit(TRenderTarget::Depth) | RenderTargetBit(TRenderTarget::Stencil);
    // glClearBuffer calls obey the write masks, so the scope is told which of colour, depth and
    // stencil are about to be cleared and lasts until the method returns.
    const TClearMaskScope masks((targets & ~depthStencil) != 0, (targets & RenderTargetBit(TRenderTarget::Depth)) != 0,
                                (targets & RenderTargetBit(TRenderTarget::Stencil)) != 0);
    if ((targets & depthStencil) == depthStencil) {
        // Both at once: the packed depth-stencil buffer is then written whole, where clearing one of the
        // two reads and masks every value.
        glClearBufferfi(GL_DEPTH_STENCIL, 0, depth, stencil);
        if (GLGetErrorFlags() != 0)
            RaiseContextExceptionFmt(GLContext(), SErrorInContextMethodDot,
                                     "TFrameBufferObject.Clear() - clearing depth and stencil");
        // Dropping both bits keeps the loop below from clearing them a second time. A request for
        // just one of the two skips this branch and is served by the loop.
        targets &= ~depthStencil;
    }
    for (int t = 0; t < 18; ++t) {
        const auto target = static_cast<TRenderTarget>(t);
        if (!(targets & RenderTargetBit(target)))
            continue;
        if (target == TRenderTarget::Depth) {
            glClearBufferfv(GL_DEPTH, 0, &depth);
            // Errors are read after each clear so that the message names the step that failed.
            if (GLGetErrorFlags() != 0)
                RaiseContextExceptionFmt(GLContext(), SErrorInContextMethodDot,
                                         "TFrameBufferObject.Clear() - clearing depth");
        } else if (target == TRenderTarget::Stencil) {
            glClearBufferiv(GL_STENCIL, 0, &stencil);
            if (GLGetErrorFlags() != 0)
                RaiseContextExceptionFmt(GLContext(), SErrorInContextMethodDot,
                                         "TFrameBufferObject.Clear() - clearing stencil");
        } else {
            // With one draw buffer forced, the target is draw buffer 0: clearing index k would clear nothing.
            int drawBuffer = ColorIndex(target);
            if (forceDraw) {
                const GLenum single = RenderTargetToValue(target);
                // The forced draw buffer stays set after the return, so Prepare must run again
                // before drawing to several targets. Without forceDraw, Color_2 clears draw buffer
                // 2 as the caller has set it up.
                glDrawBuffers(1, &single);
                drawBuffer = 0;
            }
            glClearBufferfv(GL_COLOR, drawBuffer, rgba);
            if (GLGetErrorFlags() != 0)
                RaiseContextExceptionFmt(GLContext(), SErrorInContextMethodDot,
                                         "TFrameBufferObject.Clear() - activating render target");
        }
    }
}

} // namespace velmora
