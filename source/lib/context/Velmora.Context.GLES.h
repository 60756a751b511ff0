// The OpenGL back end of the platform's 3D scene classes: every 3D surface of the system draws through a
// TCustomContextOpenGL. Abstract: the concrete class opens the GL contexts (on EGL here).
#pragma once

#include "lib/context/Velmora.Context.Buffers.h"
#include "lib/context/Velmora.Context.Types.h"
#include "lib/context/Velmora.Context.Version.h"
#include "platform/fmx/BoundingBox.h"
#include "platform/fmx/Context3D.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class TExtensions;

// The class-level side of the GL context classes: process-wide validity, the pixel-store bracket of
// uploads and the textures shared by all contexts.
class TCustomContextOpenGLClass : public fmx::TContextClass {
public:
    // True when a GL context can take calls now.
    virtual bool IsContextAvailable() const = 0;
    virtual bool TextureCompressionAllowed() const { return false; }
    // Saves the client pixel-store state and starts from its defaults; the concrete class sets the
    // alignment and row length for the next transfer.
    virtual void SetPixelState(int width, int height, int depth, int bytesPerPixel, int pitch) const;
    virtual void UnsetPixelState() const;

    void DoInitializeTexture(fmx::TTexture &texture) const override;
    void DoFinalizeTexture(fmx::TTexture &texture) const override;
    void DoUpdateTexture(fmx::TTexture &texture, const void *bits, int pitch) const override;
    // A new TVelmoraTexture that assigns itself from the bitmap.
    std::unique_ptr<fmx::TTexture> DoBitmapToTexture(fmx::TBitmap &bitmap) const override;
};

// Saves the pixel-store state for one transfer and restores it at the end of the scope, also on failure.
class TPixelStateScope {
public:
    TPixelStateScope(const TCustomContextOpenGLClass *glClass, int width, int height, int depth,
                     int bytesPerPixel, int pitch)
        : FClass(glClass) {
        if (FClass)
            FClass->SetPixelState(width, height, depth, bytesPerPixel, pitch);
    }
    ~TPixelStateScope() {
        if (FClass)
            FClass->UnsetPixelState();
    }
    TPixelStateScope(const TPixelStateScope &) = delete;
    TPixelStateScope &operator=(const TPixelStateScope &) = delete;

private:
    const TCustomContextOpenGLClass *FClass;
};

class TCustomContextOpenGL : public fmx::TContext3D {
public:
    ~TCustomContextOpenGL() override;

    // --- process-wide values -------------------------------------------------------------------------
    static TVelmoraOnContextError &OnError() noexcept;
    static bool &RaiseShaderCompileException() noexcept;
    static bool &InDesignTime() noexcept;
    static int &MaxDrawBuffersLimit() noexcept;  // GL_MAX_DRAW_BUFFERS, read with the shared context
    static int &MaxVaryingComponents() noexcept; // GL_MAX_VARYING_COMPONENTS
    static int &MaxVaryingVectors() noexcept;    // GL_MAX_VARYING_VECTORS
    // Unit start-up and shut-down, called from the framework's ordered initialisation.
    static void Initialize();
    static void Finalize();

    // --- validity: answered for the whole process by the context class --------------------------------
    virtual const TCustomContextOpenGLClass &ClassType() const = 0;
    std::string ClassName() const override { return ClassType().ClassName(); }
    bool Valid() const override { return ClassType().Valid(); }
    virtual bool IsContextAvailable() const { return ClassType().IsContextAvailable(); }
    bool TextureCompressionAllowed() const { return ClassType().TextureCompressionAllowed(); }
    // The process-wide extension list, made on first use.
    static TExtensions &GetExtensions();

    // --- the scene bracket used by the renderers ------------------------------------------------------
    virtual bool BeginSceneRendering();
    virtual void EndSceneRendering();

    // --- information and limits -----------------------------------------------------------------------
    std::string GetVendorName() const;
    std::string GetRendererName() const;
    std::string GetVersion() const;
    std::string GetExtensionString() const;
    int MaxTextureSize() const override;
    int TextureUnitCount() const override;
    int MaxDrawBuffers() const;
    int MaxVertexShaderUniformBlocks() const;
    int MaxFragmentShaderUniformBlocks() const;
    int MaxUniformBlockSize() const;
    fmx::TPixelFormat PixelFormat() const override { return fmx::TPixelFormat::BGRA; }
    fmx::TIndexBufferSupport GetIndexBufferSupport() const override;
    static bool GLHasAnyErrors() noexcept;
    static bool IsDesignTime() noexcept { return InDesignTime(); }
    // GL_TEXTURE0 + index for 1..31, GL_TEXTURE0 for anything else.
    static GLenum GetOpenGLTextureByTextureIndex(int index) noexcept;

    // --- scene values ---------------------------------------------------------------------------------
    void SetProjectionMatrix(const fmx::TMatrix3D &matrix);
    const fmx::TBoundingBox &GetSceneBoundary() const noexcept { return FBoundary; }
    void SetSceneBoundary(const fmx::TBoundingBox &box) { FBoundary = box; }
    const fmx::TMatrix3D &OriginalCameraMatrix() const noexcept { return FOriginalCameraMatrix; }
    void SetOriginalCameraMatrix(const fmx::TMatrix3D &m) { FOriginalCameraMatrix = m; }
    bool TranslucentRendering() const noexcept { return FTranslucentRendering; }
    void SetTranslucentRendering(bool value) { FTranslucentRendering = value; }
    bool IsTranslucentRendering() const noexcept { return FTranslucentRendering; }
    float TranslucentDistance() const noexcept { return FTranslucentDistance; }
    void SetTranslucentDistance(float value) { FTranslucentDistance = value; }
    int InstanceCount() const noexcept { return FInstanceCount; }
    void SetInstanceCount(int value) { FInstanceCount = value; }
    // origin + direction * |origin| of the picking ray through the screen point.
    fmx::TVector3D ScreenToWorld(const fmx::TPointF &screenPos, fmx::TProjection projection) const;

    // --- frame buffers: the context's own and the stack of bound ones ------------------------------------
    TFrameBufferObject *DefaultFrameBuf() const noexcept { return FDefaultFrameBuf.get(); }
    TFrameBufferObject *DefaultMSFrameBuf() const noexcept { return FDefaultMSFrameBuf.get(); }
    TFrameBufferObject *TranslucentBuf() const noexcept { return FTranslucentBuf.get(); }
    void BindDefaultBuffer();
    void UnbindDefaultBuffer();
    fmx::TTexture *GetDefaultTexture() const;
    void PushFBO(TFrameBufferObject *buffer);
    // Pops the top and returns the new top (null when the stack is now empty).
    TFrameBufferObject *PopFBO();
    TFrameBufferObject *GetCurrentlyBoundBuffer() const;
    // The colour texture of the bound frame buffer, else the context's own target texture.
    fmx::TTexture *GetCurrentTexture() const;
    virtual void AttachTextureToDefaultBuffer(fmx::TTexture *texture, TRenderTarget target);
    virtual void AttachTextureToTranslucentBuffer(fmx::TTexture *texture, TRenderTarget target);
    virtual void LinkDepthBufferToTranslucentBuffer();

    // --- copies of the rendered frame ---------------------------------------------------------------------
    void CopyToBitmap(fmx::TBitmap &bitmap, const fmx::TRect &rect);
    // Reads the default frame buffer, flipped so the top row comes first; logs instead of raising.
    virtual void DoCopyToBits(void *bits, int pitch, const fmx::TRect &rect);
    virtual void DoSaveBitmap(fmx::TBitmap *bitmap, const std::string &fileName);

    // --- render states (blending, stencil, smoothing, clip planes, points, clears) ----------------------
    void SetTwoSidedRendering(TStencilOpEx frontFail, TStencilOpEx frontZFail, TStencilOpEx frontPass,
                              TStencilOpEx backFail, TStencilOpEx backZFail, TStencilOpEx backPass,
                              uint32_t frontMask, uint32_t backMask);
    void SetPolygonOffsetFill(TPolygonOffsetFill mode, float factor, float units);
    void SetSmoothMode(const TSmoothSetting &setting);
    const TSmoothSetting &SmoothTargets() const noexcept { return FSmoothTargets; }
    static TBlendSetting GetDefaultBlending();
    virtual TBlendSetting GetGlobalBlending();
    virtual void SetGlobalBlending(const TBlendSetting &value);
    virtual std::array<TBlendSetting, 32> GetBlendings();
    virtual void SetBlendings(const std::array<TBlendSetting, 32> &values);
    virtual TBlendSetting GetBlendingByIndex(int index);
    virtual void SetBlendingByIndex(int index, const TBlendSetting &value);
    void EnableBlendingBuffers();
    void DisableBlendingBuffers();
    void ActivateClipPlane(int index, const TPlaneF &plane);
    void DeactivateClipPlane(int index);
    TClipPlaneF GetClippingPlane(int index) const;
    bool IsClippingPlaneActive(int index) const;
    void SetPointSprites(bool enabled);
    void SetPointSpriteTextureMode();
    void SetPixelState(int width, int height, int depth, int bytesPerPixel, int pitch) {
        ClassType().SetPixelState(width, height, depth, bytesPerPixel, pitch);
    }
    void UnsetPixelState() { ClassType().UnsetPixelState(); }
    void ClearEx(TRenderTargets targets, fmx::TAlphaColor color, float depth, uint32_t stencil);
    void ClearBufferFloat(int buffer, const std::array<float, 4> &values);
    void SetMemoryBarrierBit();
    void FetchMemoryBarrierBit();
    void BeginOrtho(float left, float top, float right, float bottom, float zNear, float zFar);
    void BeginOrtho(const TOrthographicData &data);
    void EndOrtho() {}
    void DrawScreenRectangle(const fmx::TAlphaColorF &color);
    void DrawScreenRectangle(fmx::TAlphaColor color);

protected:
    TCustomContextOpenGL(uintptr_t parent, int width, int height, fmx::TMultisample multisample,
                         bool depthStencil);
    TCustomContextOpenGL(fmx::TTexture *texture, fmx::TMultisample multisample, bool depthStencil);

    // The end of construction from a texture, run by the concrete class: raises unless Valid, enables 3D
    // textures, then creates the buffers.
    void CompleteTextureConstruction();
    // The size of the current target: the context's own texture, else Width and Height times Scale.
    virtual void GetTargetSize(int &width, int &height) const;
    virtual bool DoBeginSceneIntermediate() { return true; }
    bool DoBeginScene() override;
    void DoEndScene() override;
    // Frees the multisample, default and translucent frame buffers, in that order.
    void DoFreeBuffer() override;
    // Resizes each of the context's own frame buffers that exists.
    void DoResize() override;
    void DoClear(fmx::TClearTargets targets, fmx::TAlphaColor color, float depth, uint32_t stencil) override;
    virtual void DoClearEx(TRenderTargets targets, fmx::TAlphaColor color, float depth, uint32_t stencil);
    void DoSetContextState(fmx::TContextState state) override;
    void DoSetStencilOp(fmx::TStencilOp fail, fmx::TStencilOp zFail, fmx::TStencilOp zPass) override;
    void DoSetStencilFunc(fmx::TStencilFunc func, uint32_t ref, uint32_t mask) override;
    virtual void DoSetTwoSidedRendering(TStencilOpEx frontFail, TStencilOpEx frontZFail,
                                        TStencilOpEx frontPass, TStencilOpEx backFail, TStencilOpEx backZFail,
                                        TStencilOpEx backPass, uint32_t frontMask, uint32_t backMask);
    virtual void DoSetPolygonOffsetFill(TPolygonOffsetFill mode, float factor, float units);
    virtual void DoSetSmoothMode(const TSmoothSetting &setting);
    // Draw buffers whose blending is tracked: min(GL_MAX_DRAW_BUFFERS, 32).
    static int BlendSlotCount() noexcept;

    std::unique_ptr<TFrameBufferObject> FDefaultFrameBuf;
    std::unique_ptr<TFrameBufferObject> FDefaultMSFrameBuf;
    bool FSupportMS = false;
    std::unique_ptr<TFrameBufferObject> FTranslucentBuf;
    std::vector<TFrameBufferObject *> FFBOStack;
    std::array<TBlendSetting, 32> FBlendingBuffers{};
    TSmoothSetting FSmoothTargets;
    std::array<GLint, 4> FOldViewport{};
    fmx::TMatrix3D FOriginalCameraMatrix = fmx::TMatrix3D::Identity;
    fmx::TBoundingBox FBoundary;
    bool FTranslucentRendering = false;
    float FTranslucentDistance = 0.0f;
    bool FDefaultBufferFallbackBind = false;
    int FInstanceCount = 0;
    std::array<TClipPlaneF, 8> FClippingPlanes{};
    GLenum FPointOrigin = GL_UPPER_LEFT;
    float FPointThreshold = 5.0f;
    float FPointSizeMin = 1.0f;
    float FPointSizeMax = 512.0f;

private:
    void SetPointSpriteDefaults();
};

} // namespace velmora
