// Frame-buffer objects: textures attached at named attachment points, optional colour and depth-stencil
// render buffers, a completeness check with explanations, draw-buffer selection and clears.
#pragma once

#include "platform/fmx/gfx/ContextHandle.h"

#include "lib/context/Velmora.Context.Types.h"
#include "platform/fmx/gfx/Context3D.h"
#include "platform/fmx/gfx/Texture.h"

#include <epoxy/gl.h>

#include <array>

namespace velmora {

// The GL attachment of a target; anything else gives GL_COLOR_ATTACHMENT0.
GLenum RenderTargetToValue(TRenderTarget target) noexcept;

// The textures of a frame buffer by target (not owned).
class TFBOTextureMap {
public:
    virtual ~TFBOTextureMap() = default;
    virtual void AddTexture(fmx::TTexture *texture, TRenderTarget target);
    // Detaches a colour target from the bound frame buffer; the caller has bound it.
    virtual void RemoveTexture(TRenderTarget target);
    virtual void RemoveTexture(fmx::TTexture *texture);
    virtual bool TextureExists(TRenderTarget target, const fmx::TTexture *texture) const;
    virtual fmx::TTexture *GetTextureByTarget(TRenderTarget target) const;
    virtual void Clear() { RemoveAll(); }
    virtual int Count() const;
    virtual void RemoveAll();

private:
    std::array<fmx::TTexture *, 18> FTargets{};
};

class TFrameBufferObject {
public:
    TFrameBufferObject(fmx::TContext3D *context, bool isMultisampleBuffer, fmx::TMultisample multisample);
    virtual ~TFrameBufferObject();
    TFrameBufferObject(const TFrameBufferObject &) = delete;
    TFrameBufferObject &operator=(const TFrameBufferObject &) = delete;

    GLuint Handle() const noexcept { return FHandle; }
    fmx::TContext3D *Context() const noexcept { return FContext; }
    bool IsMultisampleBuffer() const noexcept { return FIsMultisampleBuffer; }
    GLuint DepthBuf() const noexcept { return FDepthBuf; }
    GLuint RenderBuf() const noexcept { return FRenderBuf; }
    const fmx::TPoint &Size() const noexcept { return FSize; }
    TFBOTextureMap &Textures() noexcept { return FTextures; }

    virtual bool IsValid() const { return FHandle != 0 && !Stale(); }
    // Made in a context that has since been reset: its names are no longer ours to use or delete.
    bool Stale() const noexcept { return FGeneration != fmx::TContextGeneration::Current(); }
    // True when complete; raises the explanation of an incomplete buffer unless it has no texture and is
    // merely missing attachments.
    virtual bool Check();
    virtual void Reset();
    virtual void AttachTexture(fmx::TContext3D *context, fmx::TTexture *texture, TRenderTarget target);
    virtual void DetachTexture(fmx::TTexture *texture);
    virtual fmx::TTexture *GetTextureByRenderTarget(TRenderTarget target) const;
    virtual void CreateRenderBuffer(int width, int height);
    virtual void DestroyRenderBuffer();
    virtual void CreateDepthBuffer(int width, int height);
    virtual void DestroyDepthBuffer();
    // Re-allocates another buffer's depth-stencil render buffer at `size` and attaches it here.
    virtual void AttachDepthBuffer(GLuint depthBuffer, const fmx::TPoint &size);
    virtual void DetachDepthBuffer() {}
    virtual void Bind(fmx::TContext3D *context);
    virtual void Unbind(fmx::TContext3D *context);
    virtual void Resize(int width, int height);
    // Selects the colour targets of the set as draw buffers.
    virtual void Prepare(TRenderTargets targets);
    virtual void Clear(TRenderTarget target, const fmx::TAlphaColorF &color, float depth, int stencil,
                       bool forceDraw);
    virtual void Clear(TRenderTargets targets, const fmx::TAlphaColorF &color, float depth, int stencil,
                       bool forceDraw);

protected:
    virtual void DoCreateBuffer();
    virtual void DoDestroyBuffer();

private:
    // Binds for the life of the guard and unbinds at its end, also on failure.
    struct TBindScope;
    void CheckMaxAttachments(TRenderTarget target) const;
    // Remakes the smaller levels of the colour targets that have them from what was drawn into level 0.
    void UpdateMipMaps();
    TCustomContextOpenGL *GLContext() const;

    GLuint FHandle = 0;
    uint32_t FGeneration = fmx::TContextGeneration::Current();
    fmx::TContext3D *FContext = nullptr;
    fmx::TPoint FSize;
    GLuint FDepthBuf = 0;
    bool FOwnsDepthBuf = false;
    GLuint FStencilBuf = 0;
    GLuint FRenderBuf = 0;
    bool FOwnsRenderBuf = false;
    bool FIsMultisampleBuffer = false;
    int FMSValue = 0;
    TFBOTextureMap FTextures;
};

} // namespace velmora
