// The OpenGL back end of the platform's 3D scene classes: every 3D surface of the system draws through a
// TCustomContextOpenGL. Abstract: the concrete class opens the GL contexts (on EGL here).
#pragma once

#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "lib/context/Velmora.Context.Buffers.h"
#include "lib/context/Velmora.Context.Rendering.h"
#include "lib/context/Velmora.Context.Shader.h"
#include "lib/context/Velmora.Context.Types.h"
#include "lib/context/Velmora.Context.Version.h"
#include "platform/fmx/gfx/Context3D.h"
#include "platform/fmx/math/BoundingBox.h"
#include "platform/fmx/math/RecordInfo.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class TExtensions;
// The view frustum of the utilities layer: the context only keeps the one it is handed.
struct TVelmoraFrustum;

// One layer of a layered material, as the draw reads it: the material source drawn for the layer (none:
// the layer is skipped).
class TLayeredMaterialItem {
public:
    virtual ~TLayeredMaterialItem() = default;
    virtual fmx::TMaterialSource *LayerMaterial() const = 0;
};

// What the draw path asks of a layered material (the default material's layered variant): its layers.
class ILayeredMaterial {
public:
    virtual ~ILayeredMaterial() = default;
    virtual int GetMaterialsCount() const = 0;
    // The layer at `index`, null when the index is not below the count.
    virtual TLayeredMaterialItem *GetMaterialItem(fmx::TContext3D *context, int index) = 0;
};

// What one draw brings besides its vertices and material. It goes down the draw path as an argument, to the
// object's draw, every intermediate pass and every layer of a layered material, and lasts for that draw alone;
// each material the draw applies is handed its values (the opacity), so no state outside the call carries
// them and a draw on another thread sees its own.
struct TDrawDescription {
    // The mesh's GPU geometry (its static buffers or a baked frame), drawn in place of the caller's memory.
    TMeshBufferObject *Cache = nullptr;
    // One model matrix per instance, the first the draw's own place (the context's current matrix); none:
    // one instance at the current matrix, for the programs that read it.
    const fmx::TMatrix3D *Instances = nullptr;
    int InstanceCount = 0;
    // The drawn object's opacity (its own times its parents').
    float Opacity = 1.0f;

    // What the materials the draw applies are handed.
    fmx::TMaterialDraw MaterialValues() const noexcept { return fmx::TMaterialDraw{Opacity}; }
};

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
    // The shader architecture whose sources are compiled.
    virtual fmx::TContextShaderArch GetShaderArch() const { return fmx::TContextShaderArch::GLSL; }
    void DoInitializeShader(fmx::TContextShader &shader) const override;
    void DoFinalizeShader(fmx::TContextShader &shader) const override;
    // Compiles GLSL code; a failed compile is reported (raised only at design time) and still yields the
    // shader name, so the link of the pair reports the failure.
    GLuint BuildShader(GLenum shaderType, const sys::TBytes &code) const;
    // A new TVelmoraTexture that assigns itself from the bitmap.
    std::unique_ptr<fmx::TTexture> DoBitmapToTexture(fmx::TBitmap &bitmap) const override;
    // Two-dimensional textures of one byte per channel, through a frame buffer the texture is attached to.
    bool DoCopyTextureToBitmap(const fmx::TTexture &texture, fmx::TBitmap &bitmap) const override;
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

// Clearing a buffer obeys the write masks, and the last draw may have left them narrowed (a material that
// writes no depth, a stencil pass, colour writes off): the scope opens the masks of the buffers being cleared
// and puts them back as they were when it ends, also on failure, or the target would keep old values.
class TClearMaskScope {
public:
    TClearMaskScope(bool color, bool depth, bool stencil);
    ~TClearMaskScope();
    TClearMaskScope(const TClearMaskScope &) = delete;
    TClearMaskScope &operator=(const TClearMaskScope &) = delete;

private:
    bool FColor = false, FDepth = false, FStencil = false;
    GLboolean FColorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    GLboolean FDepthMask = GL_TRUE;
    GLint FStencilMask = -1;
};

// What the state of one GL context is, shared by every framework context that draws on it: a change already
// in place is skipped, and what one framework context sets, another reads back. The GL values count as
// known from their first change through the framework after the outermost scene begins, and changes are
// skipped only within scenes, so code that changes GL directly between frames misleads nothing; code that
// does so within a frame calls Forget.
class TGLStateRecord {
public:
    // The record of the GL context current on this thread (a fresh one after the context was reset).
    static TGLStateRecord &Current();
    // False: every change goes to GL as if nothing were known (what the record saves is measured so).
    static bool &Skipping() noexcept;
    void Forget();
    // GL_DEPTH_TEST, GL_STENCIL_TEST, GL_SCISSOR_TEST or GL_CULL_FACE.
    void Enable(GLenum cap, bool on);
    void EnableBlend(bool on);
    void EnableBlend(GLuint buffer, bool on);
    void DepthMask(bool on);
    void DepthFunc(GLenum func);
    void ColorMask(bool rgb, bool alpha);
    void FrontFace(GLenum mode);
    void CullFace(GLenum mode);
    void Blend(GLenum equation, GLenum alphaEquation, GLenum source, GLenum dest, GLenum alphaSource,
               GLenum alphaDest);
    void Blend(GLuint buffer, GLenum equation, GLenum alphaEquation, GLenum source, GLenum dest,
               GLenum alphaSource, GLenum alphaDest);
    // The framework's blend settings of the draw buffers, as the last framework context set them.
    std::array<TBlendSetting, 32> Blendings{};

private:
    struct TBlend {
        std::array<GLenum, 6> Values{};
        bool Known = false;
    };
    static constexpr int kCaps = 4;
    static int CapIndex(GLenum cap) noexcept;
    std::array<int8_t, kCaps> FCaps{};
    std::array<int8_t, 32> FBlendOn{};
    std::array<TBlend, 32> FBlend{};
    int8_t FDepthMask = -1;
    int8_t FColorMask = -1;
    GLenum FDepthFunc = 0, FFrontFace = 0, FCullFace = 0;
};

// Within the scope a program made current gets the neutral textures only on the sampler units no texture
// was set on by the scope's end (or a draw, or the next program): the GL state after the scope is the one
// binding them at once gives, but a unit the caller gives the same texture draw after draw is not changed
// twice per draw, which would make the driver set its sampling state up again every time. Scopes nest and
// belong to the thread that opens them.
class TNeutralTexturesDeferred {
public:
    TNeutralTexturesDeferred();
    ~TNeutralTexturesDeferred();
    TNeutralTexturesDeferred(const TNeutralTexturesDeferred &) = delete;
    TNeutralTexturesDeferred &operator=(const TNeutralTexturesDeferred &) = delete;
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
    // The largest face of a cube map the driver takes.
    int MaxCubeMapSize() const;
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
    // The frustum the viewport drew its list with and that frustum's bounding box, for the materials and
    // passes that need the visible volume; none (and an empty box) before the first list drawing.
    void SetFrustum(std::shared_ptr<const TVelmoraFrustum> frustum, const fmx::TBoundingBox &boundary);
    const TVelmoraFrustum *GetFrustum() const noexcept { return FFrustum.get(); }
    const fmx::TBoundingBox &GetFrustumBoundary() const noexcept { return FFrustumBox; }
    // Takes over the scene state of another context (camera, projection and its recalculation, original
    // camera, lights, fog, scene boundary, frustum), so a pass drawing on this one sees the scene's.
    void SetStateFromContext(const TCustomContextOpenGL &source);
    bool TranslucentRendering() const noexcept { return FTranslucentRendering; }
    void SetTranslucentRendering(bool value) { FTranslucentRendering = value; }
    bool IsTranslucentRendering() const noexcept { return FTranslucentRendering; }
    float TranslucentDistance() const noexcept { return FTranslucentDistance; }
    void SetTranslucentDistance(float value) { FTranslucentDistance = value; }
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
    void CopyToBitmap(fmx::TBitmap &bitmap, const fmx::TRect &rect) override;
    // Reads the default frame buffer, flipped so the top row comes first; logs instead of raising.
    virtual void DoCopyToBits(void *bits, int pitch, const fmx::TRect &rect);
    virtual void DoSaveBitmap(fmx::TBitmap *bitmap, const std::string &fileName);

    // --- sampling of a same-size read --------------------------------------------------------------------
    // Texture units [0, units) sample with nearest filtering until EndNearestSampling, whatever the bound
    // textures' own filters. For a draw that reads each texel at its own centre, where linear filtering
    // returns the texel itself: same picture, far fewer texel fetches on a software rasteriser.
    void BeginNearestSampling(int units);
    void EndNearestSampling(int units);

    // --- render passes ------------------------------------------------------------------------------
    TRenderPasses *RenderPasses() const noexcept { return FPasses.get(); }
    TRenderPass *CurrentPass() const noexcept { return FCurrentPass; }
    TRenderPass *GetCurrentRenderPass() const noexcept { return FCurrentPass; }
    const std::vector<TRenderPass *> &IntermediatePasses() const noexcept { return FIntermediatePasses; }
    void BeginRenderPass(TRenderPass *pass);
    void EndRenderPass();
    void ResetRenderPasses() { FCurrentPass = nullptr; }
    void AddIntermediatePass(TRenderPass *pass);
    // The pass draws no more as an intermediate one (it is going).
    void RemoveIntermediatePass(const TRenderPass *pass);
    virtual bool PreProcessing(TRenderContext *renderContext);
    virtual bool PostProcessing(TRenderContext *renderContext);
    void ExecuteRenderPass(TRenderPass *pass, TRenderContext *renderContext);
    const TVelmoraFogSettings &Fog() const noexcept { return FFog; }
    // The scene's lights as the viewport hands them over at the start of each frame.
    std::vector<fmx::TLightDescription> &Lights() noexcept { return FLights; }
    void SetFog(const TVelmoraFogSettings &fog) { FFog = fog; }

    // --- shaders: the process-wide program cache and the typed setters ------------------------------
    static void UseProgram(fmx::TContextShader *vertexShader, fmx::TContextShader *pixelShader);
    static TShaderProgram *FindProgram(fmx::TContextShader *vertexShader, fmx::TContextShader *pixelShader);
    static TShaderProgram *GetProgram(fmx::TContextShader *vertexShader, fmx::TContextShader *pixelShader);
    static void RemoveProgram(TShaderProgram *program);
    static void RemoveProgram(fmx::TContextShader *vertexShader, fmx::TContextShader *pixelShader);
    static TShaderProgram *GetCurrentProgram() noexcept;
    // Binds what a TNeutralTexturesDeferred scope still holds back for the current program (a draw within
    // the scope calls it).
    static void BindDeferredNeutralTextures();
    static int ProgramCount() noexcept;
    static void DestroyPrograms();
    // Drops cached programs linked from a shader that no longer exists.
    static void RemoveProgramsUsingShader(GLuint shader);
    using fmx::TContext3D::SetShaderVariable;
    // `asMat4`: Size mat4 values from the matrix, not transposed; otherwise the transposed matrix as four
    // vectors.
    void SetShaderVariable(const std::string &name, const fmx::TMatrix3D &matrix, bool asMat4);
    void SetShaderVariableInt(const std::string &name, const std::vector<int32_t> &values);
    void SetShaderVariableArrayOfStruct(const std::string &name, const fmx::TRecordTypeInfo *typeInfo,
                                        int count, const void *&data);

    // --- drawing ------------------------------------------------------------------------------------
    using fmx::TContext3D::DrawPrimitives;
    using fmx::TContext3D::DrawTriangles;
    // A draw as the platform's, with what the description brings: a layered material (one that is also an
    // ILayeredMaterial) draws its layers over its own pass. `opacity` goes into the description.
    void DrawPrimitives(const TDrawDescription &draw, fmx::TPrimitivesKind kind, const void *vertices,
                        const void *indices, const fmx::TVertexDeclaration &declaration, int vertexSize,
                        int vertexCount, int indexSize, int indexCount, fmx::TMaterial *material, float opacity);
    void DrawTriangles(const TDrawDescription &draw, const fmx::TVertexBuffer &vertices,
                       const fmx::TIndexBuffer &indices, fmx::TMaterial *material, float opacity);
    // Draws without the platform's draw-call bookkeeping (a pass's screen rectangle).
    void DirectDrawPrimitives(fmx::TPrimitivesKind kind, const void *vertices, const void *indices,
                              const fmx::TVertexDeclaration &declaration, int vertexSize, int vertexCount,
                              int indexSize, int indexCount);
    void ApplyShaderMaterial(fmx::TMaterial *material, const TDrawDescription &draw);
    void ResetShaderMaterial(fmx::TMaterial *material);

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
    // Whether draws and clears write the alpha channel (colour channels are written either way).
    void SetAlphaWrite(bool on);
    // The comparison of the depth test.
    void SetDepthFunction(fmx::TStencilFunc func);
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
    void DoSetShaders(fmx::TContextShader *vertexShader, fmx::TContextShader *pixelShader) override;
    void DoSetShaderVariable(const std::string &name, const std::vector<fmx::TVector3D> &values) override;
    void DoSetShaderVariable(const std::string &name, fmx::TTexture *texture) override;
    void DoSetShaderVariable(const std::string &name, const fmx::TMatrix3D &matrix) override;
    virtual void DoSetShaderVariableMatrix(const std::string &name, const fmx::TMatrix3D *matrices);
    virtual void DoSetShaderVariableInt(const std::string &name, const std::vector<int32_t> &values);
    virtual void DoSetShaderVariableArrayOfStruct(const std::string &name,
                                                  const fmx::TRecordTypeInfo *typeInfo, int count,
                                                  const void *&data);
    // A draw with nothing described but the material's values.
    void DoDrawPrimitives(fmx::TPrimitivesKind kind, const void *vertices, const void *indices,
                          const fmx::TVertexDeclaration &declaration, int vertexSize, int vertexCount,
                          int indexSize, int indexCount, fmx::TMaterial *material,
                          const fmx::TMaterialDraw &values) override;
    void DoDrawPrimitivesBatch(fmx::TPrimitivesKind kind, const void *vertices, const void *indices,
                               const fmx::TVertexDeclaration &declaration, int vertexSize, int vertexCount,
                               int indexSize, int indexCount) override;
    // The object's draw under the current pass's material, then one draw per intermediate pass.
    void DrawDescribed(const TDrawDescription &draw, fmx::TPrimitivesKind kind, const void *vertices,
                       const void *indices, const fmx::TVertexDeclaration &declaration, int vertexSize,
                       int vertexCount, int indexSize, int indexCount, fmx::TMaterial *material);
    // One draw of the geometry with the current program, and of each layer over it when `layered`.
    void DrawBatch(const TDrawDescription &draw, ILayeredMaterial *layered, fmx::TPrimitivesKind kind,
                   const void *vertices, const void *indices, const fmx::TVertexDeclaration &declaration,
                   int vertexSize, int indexSize, int indexCount);
    // The instance matrices into the instance buffer.
    void UploadInstances(int count, const void *data);
    // One indexed draw: instanced for `instances` uploaded matrices, else at the current matrix as the one
    // instance when the program reads the instance matrix, else plain.
    void DrawElements(GLenum mode, int indexSize, int count, const void *indices, int instances);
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
    TSmoothSetting FSmoothTargets;
    std::array<GLint, 4> FOldViewport{};
    fmx::TMatrix3D FOriginalCameraMatrix = fmx::TMatrix3D::Identity;
    fmx::TBoundingBox FBoundary;
    std::shared_ptr<const TVelmoraFrustum> FFrustum;
    fmx::TBoundingBox FFrustumBox;
    bool FTranslucentRendering = false;
    float FTranslucentDistance = 0.0f;
    bool FDefaultBufferFallbackBind = false;
    std::array<TClipPlaneF, 8> FClippingPlanes{};
    TVelmoraFogSettings FFog;
    std::vector<fmx::TLightDescription> FLights;
    std::unique_ptr<TRenderPasses> FPasses;
    TRenderPass *FCurrentPass = nullptr;
    std::vector<TRenderPass *> FIntermediatePasses;
    std::vector<TRenderPass *> FRenderPassStack;
    std::unique_ptr<TBufferObject> FInstanceVAO;
    fmx::TContextHandle<GLuint> FNearestSampler;
    // The read-back of the last copy, kept for the next frame of the same size.
    std::vector<uint8_t> FCopyPixels;
    // Whether the GL reads pixels into memory top row first (GL_MESA_pack_invert): asked once, -1 before.
    int8_t FPackInvert = -1;
    GLenum FPointOrigin = GL_UPPER_LEFT;
    float FPointThreshold = 5.0f;
    float FPointSizeMin = 1.0f;
    float FPointSizeMax = 512.0f;

private:
    // One draw buffer's blending set in the given record (the current context's).
    void SetBlendingIn(TGLStateRecord &gl, int index, const TBlendSetting &value);
    void SetPointSpriteDefaults();
};

} // namespace velmora
