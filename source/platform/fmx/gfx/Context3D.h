// The platform's 3D context base: the template methods a GL back end overrides (buffers, begin/end scene,
// clears, states, stencil, scissor), the begin-scene counts, the projection store with picking, the
// process-wide canvas lock, and the context manager that knows the default context class.
#pragma once

#include "platform/fmx/gfx/Material.h"
#include "platform/fmx/gfx/Shader.h"
#include "platform/fmx/gfx/Texture.h"
#include "platform/fmx/gfx/VertexBuffer.h"
#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/Types.h"
#include "platform/fmx/math/Types3D.h"
#include "platform/fmx/math/Vectors.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/ScopeExit.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fmx {

class EContext3DException : public sys::Exception {
public:
    using sys::Exception::Exception;
};

// The platform's own wording of context failures; each takes one %s argument.
namespace contexttexts {
inline constexpr const char *SCannotCreateShader = "Cannot create shader: %s";
inline constexpr const char *SShaderVariableNotFound = "Shader variable not found: %s";
inline constexpr const char *SCannotActivateProgram = "Cannot activate shader program of %s";
inline constexpr const char *SErrorInContextMethod = "Error in context method: %s";
inline constexpr const char *SCannotCreateTexture = "Cannot create texture: %s";
inline constexpr const char *SCannotUploadTexture = "Cannot upload pixel data: %s";
inline constexpr const char *SCannotCreateVertexShader = "Cannot create vertex shader: %s";
inline constexpr const char *SCannotCreatePixelShader = "Cannot create pixel shader: %s";
} // namespace contexttexts

enum class TContextState : uint8_t {
    cs2DScene,
    cs3DScene,
    csZTestOn,
    csZTestOff,
    csZWriteOn,
    csZWriteOff,
    csAlphaBlendOn,
    csAlphaBlendOff,
    csStencilOn,
    csStencilOff,
    csColorWriteOn,
    csColorWriteOff,
    csScissorOn,
    csScissorOff,
    csFrontFace,
    csBackFace,
    csAllFace
};

enum class TStencilOp : uint8_t { Keep, Zero, Replace, Increase, Decrease, Invert };
enum class TStencilFunc : uint8_t { Never, Less, Lequal, Greater, Gequal, Equal, NotEqual, Always };

enum class TClearTarget : uint8_t { Color = 1, Depth = 2, Stencil = 4 };
using TClearTargets = uint8_t;
constexpr TClearTargets operator|(TClearTarget a, TClearTarget b) {
    return static_cast<uint8_t>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr TClearTargets operator|(TClearTargets a, TClearTarget b) {
    return static_cast<uint8_t>(a | static_cast<uint8_t>(b));
}

enum class TMultisample : uint8_t { None, TwoSamples, FourSamples };
enum class TContextStyle : uint8_t { RenderTargetFlipped = 1, Fragile = 2 };
using TContextStyles = uint8_t;
enum class TIndexBufferSupport : uint8_t { Unknown, Int16, Int32 };

// A light as the scene hands it to materials.
struct TLightDescription {
    bool Enabled = true;
    TAlphaColor Color = 0xFFFFFFFF;
    TLightType LightType = TLightType::Directional;
    float SpotCutOff = 180.0f;
    float SpotExponent = 0.0f;
    TPoint3D Position;
    TPoint3D Direction;
};

// The process-wide canvas lock: 2D canvas drawing and the 3D scenes of all contexts are serialised by it.
class TCanvasLock {
public:
    static void Lock();
    static void Unlock();
};

class TContext3D;

// The class-level side of a context class: creation, process-wide validity and the shared resources
// (textures) that belong to no single context.
class TContextClass {
public:
    // Leaves the context manager: a destroyed class is never the default.
    virtual ~TContextClass();
    virtual std::string ClassName() const = 0;
    virtual std::unique_ptr<TContext3D> CreateFromWindow(uintptr_t parent, int width, int height,
                                                         TMultisample multisample,
                                                         bool depthStencil) const = 0;
    virtual std::unique_ptr<TContext3D> CreateFromTexture(TTexture *texture, TMultisample multisample,
                                                          bool depthStencil) const = 0;
    virtual bool Valid() const = 0;
    virtual void DoInitializeTexture(TTexture &texture) const = 0;
    virtual void DoFinalizeTexture(TTexture &texture) const = 0;
    virtual void DoUpdateTexture(TTexture &texture, const void *bits, int pitch) const = 0;
    // A new texture described by (and filled from) the bitmap.
    virtual std::unique_ptr<TTexture> DoBitmapToTexture(TBitmap &bitmap) const;
    // Fills `bitmap` (made the texture's size, BGRA) with the texture's pixels, rows in the order they were
    // uploaded; false when this class cannot read that texture back.
    virtual bool DoCopyTextureToBitmap(const TTexture &, TBitmap &) const { return false; }
    // Shaders are shared by all contexts: compiled on first use, deleted when finalised.
    virtual void DoInitializeShader(TContextShader &) const {}
    virtual void DoFinalizeShader(TContextShader &) const {}
};

// Registered context classes; registration stays until the process ends.
class TContextManager {
public:
    // Idempotent; `makeDefault` makes it the class new contexts are made of.
    static void RegisterContext(const TContextClass *contextClass, bool makeDefault);
    static const TContextClass *DefaultContextClass();
    static std::unique_ptr<TContext3D> CreateFromTexture(TTexture *texture, TMultisample multisample,
                                                         bool depthStencil);
    static std::unique_ptr<TContext3D> CreateFromWindow(uintptr_t parent, int width, int height,
                                                        TMultisample multisample, bool depthStencil);
    static bool IsRegistered(const TContextClass *contextClass);
};

class TContext3D {
public:
    virtual ~TContext3D();
    TContext3D(const TContext3D &) = delete;
    TContext3D &operator=(const TContext3D &) = delete;

    virtual std::string ClassName() const = 0;

    int Width() const noexcept { return FWidth; }
    int Height() const noexcept { return FHeight; }
    float Scale() const noexcept { return FScale; }
    TTexture *Texture() const noexcept { return FTexture; }
    TMultisample Multisample() const noexcept { return FMultisample; }
    bool DepthStencil() const noexcept { return FDepthStencil; }
    uintptr_t Parent() const noexcept { return FParent; }

    virtual bool Valid() const = 0;
    virtual TContextStyles Style() const { return 0; }
    virtual int MaxTextureSize() const { return 0; }
    virtual int TextureUnitCount() const { return 0; }
    virtual TPixelFormat PixelFormat() const { return TPixelFormat::BGRA; }
    virtual TIndexBufferSupport GetIndexBufferSupport() const { return TIndexBufferSupport::Int16; }

    void CreateBuffer();
    void FreeBuffer();
    // Frees the buffers, takes the new size, then creates them again.
    void SetSize(int width, int height);
    void Resize();

    bool BeginScene();
    void EndScene();
    int BeginSceneCount() const noexcept { return FBeginSceneCount; }
    static int GlobalBeginSceneCount() noexcept;

    void Clear(TClearTargets targets, TAlphaColor color, float depth, uint32_t stencil);
    void Clear(TClearTarget target, TAlphaColor color, float depth, uint32_t stencil) {
        Clear(static_cast<TClearTargets>(target), color, depth, stencil);
    }
    void Clear(TAlphaColor color) { Clear(TClearTarget::Color | TClearTarget::Depth, color, 1.0f, 0); }
    void SetContextState(TContextState state);
    // Whether the last alpha-blend state set was "on".
    bool AlphaBlendEnabled() const noexcept { return FAlphaBlend; }
    void SetStencilOp(TStencilOp fail, TStencilOp zFail, TStencilOp zPass);
    void SetStencilFunc(TStencilFunc func, uint32_t ref, uint32_t mask);
    void SetScissorRect(const TRect &rect);

    // Compiles both shaders when needed and makes the pair current.
    void SetShaders(TContextShader *vertexShader, TContextShader *pixelShader);
    void SetShaderVariable(const std::string &name, const std::vector<TVector3D> &values);
    void SetShaderVariable(const std::string &name, TTexture *texture);
    void SetShaderVariable(const std::string &name, const TMatrix3D &matrix);

    // Applies the material with the draw's values, then sets the scene matrices under the names the
    // material gives for them (model-view-projection, model-view, its inverse transpose). Nothing for no
    // material.
    void ApplyMaterial(TMaterial *material, const TMaterialDraw &draw = {});
    // Applies the material (as ApplyMaterial, handing it the opacity), draws, and resets the material;
    // what the opacity does is the material's business.
    void DrawPrimitives(TPrimitivesKind kind, const void *vertices, const void *indices,
                        const TVertexDeclaration &declaration, int vertexSize, int vertexCount, int indexSize,
                        int indexCount, TMaterial *material, float opacity);
    void DrawTriangles(const TVertexBuffer &vertices, const TIndexBuffer &indices, TMaterial *material,
                       float opacity);
    // Inspection drawing in one flat colour (its alpha times the opacity), through the current matrix: a
    // line between two points, and the twelve edges of the axis-aligned box of edge lengths `size` about
    // `center`.
    void DrawLine(const TPoint3D &start, const TPoint3D &end, float opacity, TAlphaColor color);
    void DrawCube(const TPoint3D &center, const TPoint3D &size, float opacity, TAlphaColor color);
    // What an object that has no material of its own (never had one, or its source is gone) is drawn with,
    // at its own place: one grey colour, made on first use and kept by the context.
    TMaterial *DefaultMaterial();
    // Reads `rect` of what the context rendered into the bitmap (32-bit BGRA, the rectangle's size), top row
    // first as the window shows it. The base has no pixels to read and raises EContext3DException.
    virtual void CopyToBitmap(TBitmap &bitmap, const TRect &rect);
    // Draw calls since the last scene began.
    int DrawCalls() const noexcept { return FDrawCalls; }

    // Saves the state that another context's scene may change; PopContextStates restores it.
    virtual void PushContextStates();
    virtual void PopContextStates();

    // Projection and camera, as the scene sets them before drawing.
    const TMatrix3D &CurrentProjectionMatrix() const noexcept { return FProjectionMatrix; }
    void SetProjectionMatrixDirect(const TMatrix3D &m) { FProjectionMatrix = m; }
    bool AutoRecalcProjectionMatrix() const noexcept { return FAutoRecalcProjection; }
    void SetAutoRecalcProjectionMatrix(bool value) { FAutoRecalcProjection = value; }
    const TMatrix3D &CurrentCameraMatrix() const noexcept { return FCameraMatrix; }
    void SetCameraMatrix(const TMatrix3D &m) { FCameraMatrix = m; }
    const TMatrix3D &CurrentMatrix() const noexcept { return FCurrentMatrix; }
    void SetMatrix(const TMatrix3D &m) { FCurrentMatrix = m; }
    TMatrix3D CurrentModelViewProjectionMatrix() const;
    // The ray through a screen point (logical pixels): origin and direction in world space.
    void Pick(float x, float y, TProjection projection, TVector3D &rayPos, TVector3D &rayDir) const;
    // Where a world point shows on the screen, the inverse of Pick's mapping: X and Y in logical pixels, Z
    // the depth after the projection (0 at the near plane, 1 at the far one); screen projection keeps the
    // point.
    TPoint3D WorldToScreen(TProjection projection, const TPoint3D &p) const;

protected:
    TContext3D(uintptr_t parent, int width, int height, TMultisample multisample, bool depthStencil);
    TContext3D(TTexture *texture, TMultisample multisample, bool depthStencil);

    virtual void DoCreateBuffer() = 0;
    virtual void DoFreeBuffer() {}
    virtual void DoResize() {}
    // The base versions keep the process-wide begin-scene count.
    virtual bool DoBeginScene();
    virtual void DoEndScene();
    virtual void DoClear(TClearTargets targets, TAlphaColor color, float depth, uint32_t stencil) = 0;
    virtual void DoSetContextState(TContextState state) = 0;
    virtual void DoSetStencilOp(TStencilOp fail, TStencilOp zFail, TStencilOp zPass) = 0;
    virtual void DoSetStencilFunc(TStencilFunc func, uint32_t ref, uint32_t mask) = 0;
    virtual void DoSetScissorRect(const TRect &rect) = 0;
    virtual void DoSetShaders(TContextShader *vertexShader, TContextShader *pixelShader) = 0;
    virtual void DoSetShaderVariable(const std::string &name, const std::vector<TVector3D> &values) = 0;
    virtual void DoSetShaderVariable(const std::string &name, TTexture *texture) = 0;
    virtual void DoSetShaderVariable(const std::string &name, const TMatrix3D &matrix) = 0;
    // The base hands the whole draw to DoDrawPrimitivesBatch as one batch. `material` is the one the draw
    // applied (null for none) with the draw's values, which a back end may draw in passes of its own.
    virtual void DoDrawPrimitives(TPrimitivesKind kind, const void *vertices, const void *indices,
                                  const TVertexDeclaration &declaration, int vertexSize, int vertexCount,
                                  int indexSize, int indexCount, TMaterial *material, const TMaterialDraw &draw);
    virtual void DoDrawPrimitivesBatch(TPrimitivesKind kind, const void *vertices, const void *indices,
                                       const TVertexDeclaration &declaration, int vertexSize, int vertexCount,
                                       int indexSize, int indexCount) = 0;

    // The bracket of every draw with a material, for back ends that start draws of their own: the material
    // applied with the draw's values before `draw` and reset after it (also when it raises), and the draw
    // counted.
    template <class TDraw> void DrawWithMaterial(TMaterial *material, const TMaterialDraw &values, TDraw &&draw) {
        ApplyMaterial(material, values);
        const auto reset = sys::ScopeExit([this, material] {
            if (material)
                material->Reset(*this);
        });
        draw();
        ++FDrawCalls;
    }

    int FBeginSceneCount = 0;
    int FDrawCalls = 0;

private:
    uintptr_t FParent = 0;
    int FWidth = 0;
    int FHeight = 0;
    float FScale = 1.0f;
    TTexture *FTexture = nullptr;
    TMultisample FMultisample = TMultisample::None;
    bool FDepthStencil = false;
    bool FAlphaBlend = false;
    bool FStatesPushed = false;
    bool FAutoRecalcProjection = true;
    TMatrix3D FProjectionMatrix = TMatrix3D::Identity;
    TMatrix3D FCameraMatrix = TMatrix3D::Identity;
    TMatrix3D FCurrentMatrix = TMatrix3D::Identity;
    std::unique_ptr<TMaterial> FDefaultMaterial;
};

} // namespace fmx
