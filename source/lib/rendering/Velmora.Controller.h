// The base of every render pass: a component that renders into a texture of its own before, during or after
// a viewport's main scene, registered under an id in the pass registry of the viewport's GL context.
#pragma once

#include "lib/context/Velmora.Context.GLES.h"
#include "lib/materials/Velmora.Material.Default.h"
#include "lib/rendering/Velmora.Renderer.h"
#include "platform/fmx/core/Collection.h"
#include "platform/fmx/core/Filer.h"
#include "platform/fmx/gfx/Controls3D.h"
#include "platform/fmx/gfx/Material.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class TVelmoraViewport;
class TVelmoraRenderPassController;

// Maps the clip range -1..1 to the texture range 0..1 (row vectors).
extern const fmx::TMatrix3D C_BIAS_MATRIX;

// The plane through `position` with normal `normal` (used as given) moved by `cutOff`, as clip plane 0 of a
// pass takes it: D = cutOff - position . normal, the products summed in double precision.
TPlaneF SurfacePlane(const fmx::TPoint3D &position, const fmx::TPoint3D &normal, float cutOff = 0.0f);

// Defines a custom property `name` (always written) that streams the point `get` gives as "(x,y,z)" in the
// en-US number form and hands a point read back to `set`. A text that does not hold three numbers hands
// back the point as it was, rather than a point made of the old and the new.
void DefinePassPoint(fmx::TFiler &filer, const std::string &name, const std::function<fmx::TPoint3D()> &get,
                     const std::function<void(const fmx::TPoint3D &)> &set);

using TRenderPassEvent =
    std::function<void(void *sender, fmx::TContext3D *context, int count, TRenderPass *pass)>;

class TVelmoraController : public fmx::TComponent {
    VELMORA_CLASS(TVelmoraController, fmx::TComponent, "Velmora.Controller")
    explicit TVelmoraController(fmx::TComponent *owner) : fmx::TComponent(owner) {}
    virtual void SetEnabled(bool value) { FEnabled = value; }
    virtual bool GetEnabled() const { return FEnabled; }
    // The switch as set, which streams write; GetEnabled may also ask whether the controller can work.
    bool EnabledSwitch() const noexcept { return FEnabled; }
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraController> &p);

protected:
    bool FEnabled = true;
};

// The material source a pass draws with; its material is made by the concrete source.
class TVelmoraRenderPassMaterialSource : public fmx::TMaterialSource {
public:
    explicit TVelmoraRenderPassMaterialSource(TVelmoraRenderPassController *ownerPass)
        : fmx::TMaterialSource(nullptr), FOwnerPass(ownerPass) {}
    TVelmoraRenderPassController *OwnerPass() const noexcept { return FOwnerPass; }
    TVelmoraRenderPassController *InputPass() const noexcept { return FInputPass; }
    // The owner pass, which draws into the texture it would read, counts as no input.
    virtual void SetInputPass(TVelmoraRenderPassController *value) {
        FInputPass = value == FOwnerPass ? nullptr : value;
        PassesChanged(this);
    }
    void SetInputPassDirect(TVelmoraRenderPassController *value) { FInputPass = value; }
    bool HasMaterial() const noexcept { return FHasMaterial; }
    void PassesChanged(void *sender) { DoPassesChanged(sender); }

protected:
    virtual void DoPassesChanged(void *sender) = 0;
    TVelmoraRenderPassController *FOwnerPass;
    TVelmoraRenderPassController *FInputPass = nullptr;
    bool FHasMaterial = false;
};

class TVelmoraRenderPassMaterial : public fmx::TMaterial {
public:
    explicit TVelmoraRenderPassMaterial(TVelmoraRenderPassMaterialSource *source) : FSource(source) {}
    TVelmoraRenderPassMaterialSource *Source() const noexcept { return FSource; }
    // What the pass draws over: the previous renderer's picture, or the context's current texture.
    virtual fmx::TTexture *GetPreviousRenderTexture(fmx::TContext3D *context) const;

protected:
    TVelmoraRenderPassMaterialSource *FSource;
};

// A 3D control a pass does not draw; the control is not owned and clears itself when it goes.
class TVelmoraIgnoredControl : public fmx::TCollectionItem {
    VELMORA_CLASS(TVelmoraIgnoredControl, fmx::TCollectionItem, "Velmora.Controller")
    explicit TVelmoraIgnoredControl(fmx::TCollection *collection) : fmx::TCollectionItem(collection) {}
    fmx::TControl3D *Control() const noexcept { return FControl; }
    void SetControl(fmx::TControl3D *value) { FControl = value; }
    std::string GetDisplayName() const override { return FName; }
    void SetDisplayName(const std::string &value) override { FName = value; }
    void Notification(fmx::TComponent *component, fmx::TOperation operation);
    // Into another ignored control only the control goes, not the name.
    void AssignTo(fmx::TPersistent *dest) const override;
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraIgnoredControl> &p);

private:
    std::string FName;
    fmx::TControl3D *FControl = nullptr;
};

// The controls a pass leaves out of its render list, owned by the pass.
class TVelmoraIgnoredControls : public fmx::TOwnedCollection {
    VELMORA_CLASS(TVelmoraIgnoredControls, fmx::TOwnedCollection, "Velmora.Controller")
    explicit TVelmoraIgnoredControls(fmx::TPersistent *owner)
        : fmx::TOwnedCollection(owner, TVelmoraIgnoredControl::StaticClass()) {}
    TVelmoraIgnoredControl *Items(int index) const {
        return static_cast<TVelmoraIgnoredControl *>(inherited::Items(index));
    }
    TVelmoraIgnoredControl *Add() { return static_cast<TVelmoraIgnoredControl *>(inherited::Add()); }
    bool Contains(const fmx::TControl3D *control) const;
    // A removed control leaves every item that refers to it; the items stay.
    void Notification(fmx::TComponent *component, fmx::TOperation operation);
};

class TVelmoraRenderPassController : public TVelmoraController,
                                     public IRenderPassController,
                                     public IVelmoraMaterialPassInput {
    VELMORA_CLASS(TVelmoraRenderPassController, TVelmoraController, "Velmora.Controller")
    // Runs the presets at once unless `preset` is false (a pass that sets up its own renderer).
    TVelmoraRenderPassController(fmx::TComponent *owner, std::string id, bool preset = true);
    // Leaves the viewport's pass list and the context's registry, so neither keeps a dangling pass.
    ~TVelmoraRenderPassController() override;

    // --- IRenderPassController ---
    bool GetEnabled() const override { return FEnabled; }
    void SetEnabled(bool value) override { FEnabled = value; }
    fmx::TMaterialSource *GetShader() const override { return FShader; }
    int Iterations() const override { return FIterations; }
    TRenderPassRenderingProc RenderProc() const override { return FRenderProc; }
    TRenderPassMethod Method() const override { return FMethod; }
    fmx::TTexture *GetOutputTexture() const override;
    void RenderToContext(fmx::TContext3D *context, fmx::TTexture *texture, const fmx::TRectF &rect,
                         const fmx::TPointF &offset) override;
    void BeginRenderPassRendering(fmx::TContext3D *context, fmx::TAlphaColor clearColor, float depth,
                                  uint32_t stencil) override;
    fmx::TPoint ComputeRenderingSize(int width, int height) const override;
    void EndRenderPassRendering(fmx::TContext3D *context) override;

    // --- IVelmoraMaterialPassInput: how a default material reads the pass ---
    // The shadow, reflection, refraction and environment passes answer their own class.
    TVelmoraPassClass MaterialPassClass() const override { return TVelmoraPassClass::Other; }
    IVelmoraMaterialPassInput *GetInputMaterialPass() const override { return GetInputPass(); }

    const std::string &Id() const noexcept { return FId; }
    void SetId(const std::string &value);
    TRenderPassType Type() const noexcept { return FType; }
    void SetType(TRenderPassType value);
    void SetMethod(TRenderPassMethod value) { FMethod = value; }
    void SetRenderProc(TRenderPassRenderingProc value) { FRenderProc = value; }
    void SetIterations(int value) { FIterations = value; }
    TVelmoraViewport *Viewport() const noexcept { return FViewport; }
    void SetViewport(TVelmoraViewport *value);
    TRenderer *Renderer() const noexcept { return FRenderer; }
    void SetRenderer(TRenderer *value) { FRenderer = value; }
    TRendererType RendererType() const noexcept { return FRendererType; }
    // Replaces the renderer by a new one of that type (only once a viewport is bound).
    void SetRendererType(TRendererType value);
    // Between frames: a renderer whose composite texture lost its GL texture (FBOTexture()->DestroyResources
    // and the like) makes its context and targets again; nothing otherwise.
    void RemakeLostTargets();
    TRendererFlags RendererFlags() const noexcept { return FRendererFlags; }
    void SetRendererFlags(TRendererFlags value) { FRendererFlags = value; }
    // The pass whose output this pass reads, kept by its material source (none without a source).
    TVelmoraRenderPassController *GetInputPass() const;
    virtual void SetInputPass(TVelmoraRenderPassController *value);
    bool OverwriteColor() const noexcept { return FOverwriteColor; }
    void SetOverwriteColor(bool value);
    fmx::TAlphaColor BackgroundColor() const noexcept { return FBackgroundColor; }
    void SetBackgroundColor(fmx::TAlphaColor value);
    // The renderer clears with the pass's own colour, the viewport's, or opaque black without either.
    void ApplyBackgroundColor();
    TRenderer *PreviousRenderer() const noexcept { return FPreviousRenderer; }
    void SetShader(TVelmoraRenderPassMaterialSource *value) { FShader = value; }
    // The renderer's default frame buffer and its composite texture (none without a renderer).
    TFrameBufferObject *FBO() const noexcept { return FRenderer ? FRenderer->DefaultFrameBuf() : nullptr; }
    TVelmoraTextureBitmap *FBOTexture() const noexcept {
        return FRenderer ? FRenderer->CompositeTexture() : nullptr;
    }
    // The controls the pass does not draw, made on first use.
    TVelmoraIgnoredControls *IgnoredControls() const;
    void SetIgnoredControls(TVelmoraIgnoredControls *value);
    const fmx::TPoint &ViewportSize() const noexcept { return FViewportSize; }
    void SetViewportSize(const fmx::TPoint &value);
    int ViewportWidth() const noexcept { return FViewportSize.X; }
    int ViewportHeight() const noexcept { return FViewportSize.Y; }
    // One component of the pass size; the renderer keeps its size until the next resize. A side beyond
    // LargestTargetSide is refused (EArgumentOutOfRangeException naming the property); 0 takes the
    // viewport's side when the pass joins one, and targets are never made smaller than one pixel.
    void SetViewportWidth(int value);
    void SetViewportHeight(int value);
    // The largest side a target of this pass can have: the GL's own limit (for a cube map face when `cube`),
    // asked of the pass's context or else its viewport's; before either is there, the largest power of two
    // an int holds.
    int LargestTargetSide(bool cube = false) const;
    // Raises EArgumentOutOfRangeException naming the pass and `property` when `value` is below 0 or beyond
    // LargestTargetSide(cube).
    void CheckTargetSide(const char *property, int value, bool cube = false) const;
    float ViewportScale() const noexcept { return FViewportScale; }
    bool OverwriteViewportSize() const noexcept { return FOverwriteViewportSize; }
    void SetOverwriteViewportSize(bool value) { FOverwriteViewportSize = value; }
    bool ScaleViewportSize() const noexcept { return FScaleViewportSize; }
    void SetScaleViewportSize(bool value) { FScaleViewportSize = value; }
    void SetViewportScale(float value) { FViewportScale = value; }
    // The pass's settings, in the order form streams write them; the output texture, the events and the
    // ignored controls are the running pass's and are not written.
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraRenderPassController> &p);
    const fmx::TMatrix3D &TextureMatrix() const noexcept { return FTextureMatrix; }
    void SetTextureMatrix(const fmx::TMatrix3D &value) { FTextureMatrix = value; }

    // Stores size, scale and (when given) viewport without resizing the renderer; the viewport is watched
    // as one the pass is bound to, though the pass is not listed there.
    void SetViewportSizeAndScaleWithoutResize(TVelmoraViewport *viewport, const fmx::TPoint &size,
                                              float scale);
    // Registers the pass (or rewires an entry of the same id) in the viewport's context.
    virtual void UpdateRenderPass();
    virtual void UpdateOnResize();
    // A new registry entry for this pass in `context`, wired to the pass's callbacks; the caller owns it.
    virtual std::unique_ptr<TRenderPass> CreateRenderPassInstance(fmx::TContext3D *context);
    fmx::TMatrix3D GetTextureMatrix(fmx::TContext3D *context, bool useBias) const override;
    virtual fmx::TMatrix3D GetCurrentModelViewProjectionMatrix() const;
    // The same without the model: what an instance's own model matrix is taken through.
    fmx::TMatrix3D GetCurrentViewProjectionMatrix() const;
    // The camera the pass looks through, cached until the next iteration or size change: the viewport's
    // current camera, else the renderer context's camera, else `context`'s, else identity.
    virtual fmx::TMatrix3D GetViewMatrix(fmx::TContext3D *context);
    fmx::TMatrix3D GetViewMatrix();
    // A fixed-size pass builds its own perspective from the viewing camera's angle of view; any other pass
    // takes the renderer context's projection. Cached until the size changes.
    virtual fmx::TMatrix3D GetProjectionMatrix(fmx::TContext3D *context);
    fmx::TMatrix3D GetProjectionMatrix();
    const fmx::TMatrix3D &ViewMatrix() const noexcept { return FViewMatrix; }
    const fmx::TMatrix3D &ProjMatrix() const noexcept { return FProjMatrix; }
    const fmx::TMatrix3D &PrevViewMatrix() const noexcept { return FPrevViewMatrix; }
    const fmx::TMatrix3D &PrevProjMatrix() const noexcept { return FPrevProjMatrix; }
    virtual void IgnoreControl(fmx::TControl3D *control);
    virtual bool IsControlIgnored(const fmx::TControl3D *control) const;
    virtual bool IsInternalRenderPass() const { return false; }
    // A post pass that draws one rectangle over the picture drawn before it (it reads no other pass, or
    // reads a pass that does so itself) makes the viewport's picture: its renderer stays the current one
    // after it. Any other pass draws a target of its own and leaves the picture as it found it.
    virtual bool DrawsOverPicture() const;
    // The texture coordinates of the screen quad for `rect` moved by `offset` over a texture of `size`.
    static std::array<fmx::TPointF, 4> QuadTexCoords(const fmx::TRectF &rect, const fmx::TPointF &offset,
                                                     const fmx::TPoint &size);

    TRenderPassEvent OnBeginSetup, OnEndSetup, OnBeginRender, OnEndRender;

protected:
    virtual void Preset();
    virtual void DoCreateRenderer();
    // The renderer asks for its composite texture: a pass that renders into a texture of its own kind
    // supplies it; left empty, the renderer makes its default one.
    virtual void DoOnCreateCompositeTexture(void *sender, const fmx::TPoint &size, float scale,
                                            std::unique_ptr<TVelmoraTextureBitmap> &texture);
    // After presets, viewport changes and resizes: resets the renderer and hands the viewport's pixel size
    // to DoSetupTexturesByViewport.
    void DoSetupTextures();
    // The base makes the renderer anew at the pass size (when it owns it) and sets up its targets.
    virtual void DoSetupTexturesByViewport(fmx::TContext3D *context, int width, int height);
    virtual void DoCreateIgnoredControls() const;
    // The material source the pass draws with; each concrete pass makes its own (none here).
    virtual TVelmoraRenderPassMaterialSource *CreateMaterialSource() { return nullptr; }
    virtual void DoUnregisterRenderPassInContext(const std::string &oldId, const std::string &newId);
    virtual void DoOnBeginRenderPassSetup(int count, TRenderPass *pass);
    virtual void DoOnEndRenderPassSetup(int count, TRenderPass *pass);
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;
    void WirePass(TRenderPass &pass);
    // The context whose registry the viewport runs: its main renderer's, whichever renderer is current (a
    // frame leaves the last pass's renderer current).
    TCustomContextOpenGL *RegistryContext() const;
    // Takes this pass's entry out of the viewport's context registry (and the renderer out of the
    // viewport's current one); whether there was an entry.
    bool DropRegistration();
    // Takes this pass's own entry (`pass`, under `id`) out of the registry and frees it.
    void RemoveOwnEntry(TCustomContextOpenGL &gl, const std::string &id, TRenderPass *pass) const;
    // Resizes the renderer to the pass size; the registry entry follows it to the context it may make anew.
    void ResizeRenderer();
    // Frees the renderer when the pass owns it, or hands it to the viewport while a frame is under way.
    void FreeOwnRenderer();
    void MatricesChanged() { FRecalcViewMatrix = FRecalcProjMatrix = true; }
    bool Designing() const { return ComponentState().Contains(fmx::csDesigning); }
    // The one way FViewport is set to a viewport: a pass that names a viewport always hears of it being
    // freed (a composite renderer's own pass as well, which no list of the viewport holds), so that no
    // order of freeing leaves it naming a freed one.
    void WatchViewport(TVelmoraViewport *value);

    // Expires when the controller is freed: code running the controller's handlers tells from it that a
    // handler freed the controller, and touches nothing of it again.
    std::weak_ptr<void> Lifetime() const noexcept { return FLifetime; }
    // Called right after a user handler: when the handler freed the controller, raises what the pass's own
    // callback (WirePass) catches, so that no step of the controller or of a descendant runs on after it.
    static void LeaveIfFreed(const std::weak_ptr<void> &lifetime);

    std::unique_ptr<fmx::TVertexBuffer> FRectVBuffer;
    std::unique_ptr<fmx::TIndexBuffer> FRectIBuffer;
    fmx::TPoint FRectLastSize{-1, -1};
    fmx::TPointF FRectLastOffset;
    std::string FId;
    TRenderPassType FType = TRenderPassType::Pre;
    TVelmoraViewport *FViewport = nullptr;
    TRenderPassRenderingProc FRenderProc = TRenderPassRenderingProc::DefaultRendering;
    bool FOwnsRenderer = true;
    TRendererType FRendererType = TRendererType::ForwardRenderer;
    TRendererFlags FRendererFlags = 0;
    TRenderer *FRenderer = nullptr;
    TRenderer *FPreviousRenderer = nullptr;
    TVelmoraRenderPassMaterialSource *FShader = nullptr;
    int FIterations = 1;
    TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
    std::array<TBlendSetting, 32> FBlendings{};
    bool FOverwriteColor = false;
    fmx::TAlphaColor FBackgroundColor = 0;
    fmx::TMatrix3D FViewMatrix = fmx::TMatrix3D::Identity;
    bool FRecalcViewMatrix = true;
    fmx::TMatrix3D FProjMatrix = fmx::TMatrix3D::Identity;
    bool FRecalcProjMatrix = true;
    fmx::TMatrix3D FTextureMatrix = fmx::TMatrix3D::Identity;
    fmx::TMatrix3D FBiasMatrix;
    // The pass context's camera and projection when an iteration began: the camera goes back at its end.
    fmx::TMatrix3D FPrevViewMatrix = fmx::TMatrix3D::Identity;
    fmx::TMatrix3D FPrevProjMatrix = fmx::TMatrix3D::Identity;
    fmx::TPoint FViewportSize{0, 0};
    bool FOverwriteViewportSize = false;
    bool FScaleViewportSize = false;
    float FViewportScale = 1.0f;
    // Made on first use, also by a reader of the settings.
    mutable std::unique_ptr<TVelmoraIgnoredControls> FIgnoredControls;

private:
    std::shared_ptr<void> FLifetime = std::make_shared<bool>(true);
};

} // namespace velmora
