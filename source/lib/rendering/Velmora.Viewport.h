// The viewport: a 2D control hosting a 3D scene that its renderers draw offscreen, at a fixed frame rate on
// the frame timer, into a bitmap the control paints; with the render list, lights, passes and picking.
#pragma once

#include "lib/context/Velmora.Context.GLES.h"
#include "lib/context/Velmora.Context.Texturing.h"
#include "lib/rendering/Velmora.Renderer.h"
#include "lib/utils/Velmora.Context.Frustum.h"
#include "lib/utils/Velmora.Utils.Timer.h"
#include "platform/fmx/gfx/Controls3D.h"
#include "platform/fmx/ui/Controls.h"
#include "platform/fmx/ui/Timer.h"
#include "platform/sys/SyncObjs.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velmora {

class TVelmoraRenderPassController;

// The visibility and frustum rules of the render list.
struct TVelmoraRenderingHelper {
    static bool Renderable(fmx::TControl3D *control, const TVelmoraFrustum &frustum, bool designing,
                           fmx::TBoundingBox &sceneBounds, bool frustumCulling, bool checkVisibility);
    // Adds the control's box to the bounds under the same visibility rule; special controls add nothing.
    static void UpdateSceneBounds(fmx::TControl3D *control, bool designing, fmx::TBoundingBox &sceneBounds);
};

class TVelmoraViewport : public fmx::TControl, public fmx::IViewport3D {
    VELMORA_CLASS(TVelmoraViewport, fmx::TControl, "Velmora.Viewport")
    explicit TVelmoraViewport(fmx::TComponent *owner);
    ~TVelmoraViewport() override;

    // --- IViewport3D ---
    fmx::TFmxObject *GetObject() override { return this; }
    // The current renderer's GL context (none before the first resize).
    TCustomContextOpenGL *GetContext() override;
    fmx::TCamera *GetCamera() override { return FCamera; }
    fmx::TCamera *GetCameraProperty() const noexcept { return FCamera; }
    fmx::TCamera *GetCurrentCamera() override;
    void SetCamera(fmx::TCamera *camera) override;
    bool GetUsingDesignCamera() const override { return FUsingDesignCamera; }
    float GetViewportScale() const override;
    int GetLightCount() const override { return static_cast<int>(FLights.size()); }
    fmx::TLight *GetLight(int index) const override;
    void AddLight(fmx::TLight *light) override { FLights.push_back(light); }
    void RemoveLight(fmx::TLight *light) override;
    void NeedRender() override { Repaint(); }

    // --- properties ---
    // Every own property is written to a form stream except Color when white, Multisample when four
    // samples, UsingDesignCamera when on, a float when 0 and Camera when none is set.
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraViewport> &p);
    fmx::TAlphaColor Color() const noexcept { return FFill; }
    void SetColor(fmx::TAlphaColor value);
    void SetUsingDesignCamera(bool value);
    fmx::TCamera *DesignCamera() const noexcept { return FDesignCamera; }
    int FixedFrameRate() const noexcept { return FFixedFrameRate; }
    // At least 1: the frame step is 1000 divided by the rate.
    void SetFixedFrameRate(int value);
    int FrameRateStep() const noexcept { return FFrameRateStep; }
    bool UseFixedFrameRate() const noexcept { return FUseFixedFrameRate; }
    virtual void SetUseFixedFrameRate(bool value);
    bool FrustumCulling() const noexcept { return FFrustumCulling; }
    void SetFrustumCulling(bool value) { FFrustumCulling = value; }
    bool ManualRendering() const noexcept { return FManualRendering; }
    void SetManualRendering(bool value) { FManualRendering = value; }
    bool LockRendering() const noexcept { return FLockRendering; }
    void SetLockRendering(bool value) { FLockRendering = value; }
    bool HighRes() const noexcept { return FHighRes; }
    void SetHighRes(bool value);
    TRendererType RendererType() const noexcept { return FRendererType; }
    void SetRendererType(TRendererType value);
    const TVelmoraFogSettings &Fog() const noexcept { return FFog; }
    void SetFog(const TVelmoraFogSettings &value);
    // One part of the fog each; every setter hands the whole fog to the contexts again.
    bool FogEnabled() const noexcept { return FFog.Enabled; }
    void SetFogEnabled(bool value);
    TVelmoraFogMode FogMode() const noexcept { return FFog.Mode; }
    void SetFogMode(TVelmoraFogMode value);
    float FogDensity() const noexcept { return FFog.Density; }
    void SetFogDensity(float value);
    float FogStart() const noexcept { return FFog.FogStart; }
    void SetFogStart(float value);
    float FogEnd() const noexcept { return FFog.FogEnd; }
    void SetFogEnd(float value);
    const fmx::TAlphaColorF &FogColor() const noexcept { return FFog.Color; }
    void SetFogColor(const fmx::TAlphaColorF &value);
    // Always two samples: the renderers' contexts are made so, whatever is asked.
    fmx::TMultisample Multisample() const noexcept { return fmx::TMultisample::TwoSamples; }
    void SetMultisample(fmx::TMultisample) {}
    const fmx::TPoint3D &Saturation() const noexcept { return FSaturation; }
    void SetSaturation(const fmx::TPoint3D &value);
    float GetSaturationPart(int index) const;
    void SetSaturationPart(int index, float value);
    TRenderer *MainPassRenderer() const noexcept { return FRenderer.get(); }
    TRenderer *GetCurrentRenderer();
    void SetCurrentRenderer(TRenderer *value);
    const fmx::TBoundingBox &SceneBounds() const noexcept { return FSceneBounds; }
    const TVelmoraFrustum &CurrentFrustum() const noexcept { return FFrustum; }
    double GetFPS() const;
    // Switching smoothing on for points, lines and polygons is all the setter does, whatever the value; the
    // getter reads the first render target's blending once any smoothing is on.
    bool Smooth();
    void SetSmooth(bool value);
    // The picture of the last rendered frame (none before the first resize).
    TVelmoraTextureBitmap *Bitmap() const noexcept { return FBitmap.get(); }
    const std::vector<fmx::TControl3D *> &RenderingList() const noexcept { return FRenderingList; }
    fmx::TDummy *DesignCameraTarget() const noexcept { return FDesignCameraX; }
    fmx::TDummy *DesignCameraPivot() const noexcept { return FDesignCameraZ; }
    // The clock of the frame-rate measurement, in seconds (the process's steady clock by default).
    void SetTickSource(std::function<double()> source) { FTick = std::move(source); }
    TVelmoraTimer *FrameTimer() const noexcept { return FFixedInterval.get(); }
    bool Drawing() const noexcept { return FDrawing; }
    // A pass's renderer that goes during a frame: the frame may still be drawing with it. It draws nothing
    // more of its own (see TRenderer::Retire) and is freed when the frame ends; between frames, at once.
    void KeepUntilFrameEnds(std::unique_ptr<TRenderer> renderer);
    // A pass registered under the empty id that its controller lets go of, which a frame under way may be
    // running: freed when the frame ends; between frames, at once.
    void KeepUntilFrameEnds(std::unique_ptr<TRenderPass> pass);

    // --- design camera and edit mode ---
    // The rig target's place: a change moves the target (the rig's own mouse handling changes them too).
    fmx::TPosition3D &DesignPosition() const noexcept { return *FDesignPosition; }
    fmx::TPosition3D &DesignRotationAngle() const noexcept { return *FDesignRotationAngle; }
    bool GetEditMode() const noexcept { return FEditMode; }
    // Entering: the rig is unlocked and the scene's objects locked, the viewport's mouse handlers are set
    // aside, the design camera draws and culling is off; leaving undoes all of it. The value the viewport
    // already has changes nothing.
    void SetEditMode(bool value);
    virtual void ToggleEditMode(fmx::TPersistent *sender);
    // Back to the rig's first placement (DesignPosition and DesignRotationAngle stay); only in edit mode.
    virtual void ResetEditMode(fmx::TPersistent *sender);
    // The rig's 3D mouse handling: with Shift held, the left button pans the target by 0.25 per move, the
    // right one turns it about Y by the horizontal movement in degrees. `button` is a TMouseButton and
    // `shift` a TShiftState mask.
    void DesignCameraTargetMouseDown(fmx::TControl3D *sender, int button, int shift, float x, float y,
                                     const fmx::TVector3D &rayPos, const fmx::TVector3D &rayDir);
    void DesignCameraTargetMouseMove(fmx::TControl3D *sender, int shift, float x, float y,
                                     const fmx::TVector3D &rayPos, const fmx::TVector3D &rayDir);
    void DesignCameraTargetMouseUp(fmx::TControl3D *sender, int button, int shift, float x, float y,
                                   const fmx::TVector3D &rayPos, const fmx::TVector3D &rayDir);
    // Repaints a designed viewport that is on show, four times a second.
    void DoOnDesignTimer(fmx::TPersistent *sender);
    fmx::TTimer *DesignTimer() const noexcept { return FDesignTimer; }
    // The position and rotation overlay of the edit mode, as Paint draws it.
    void PaintEditModeOverlay(fmx::TCanvas &canvas);

    // --- update brackets and lock ---
    void BeginUpdate() { ++FUpdating; }
    void EndUpdate();
    bool IsUpdating() const noexcept { return FUpdating > 0; }
    virtual void Lock() { FLock.Enter(); }
    virtual void Unlock() { FLock.Leave(); }
    virtual void Invalidate() { Repaint(); }

    // --- render list, lights, passes ---
    virtual void CollectRenderingList();
    virtual void RebuildRenderingList();
    void RenderRenderList(TRenderContext &renderContext);
    void RenderRenderListByMode(bool opaque);
    // Whether the render list holds a control drawn in the translucent phase.
    bool HasTranslucentControls();
    virtual void ApplyLightSettings(TCustomContextOpenGL *context);
    virtual void ApplyMainRenderPassLightSettings();
    void ApplyFogSettings();
    void ApplyFogSettings(TCustomContextOpenGL *context);
    virtual void AddRenderPass(fmx::TComponent *controller);
    virtual void RemoveRenderPass(fmx::TComponent *controller);
    virtual void UpdateRenderPasses();
    virtual void UpdateRenderPassesOnResize();
    int RenderPassCount() const noexcept { return static_cast<int>(FRenderPasses.size()); }

    // --- frames ---
    virtual void DoRenderProc();
    virtual void DoRunRenderingPipeline(TRenderContext &renderContext);
    // The frame timer's tick: renders one frame unless one is being drawn, then paints.
    void DoOnFixedRendering();
    // Renders a frame when one is due (the frame timer's rate, manual rendering) on the calling thread,
    // which holds the framework's GL context; the control shows it at its next paint. False when one of the
    // frame's handlers freed the viewport.
    bool RenderFrame();
    // Where the shown picture comes from when another thread renders the viewport (asked while the window
    // draws); the viewport's own bitmap otherwise. While it is set, a change to the scene does not ask the
    // window to paint: the picture on screen changes only when a new frame is ready, and whoever renders
    // the frames tells the window then.
    void SetFrameSource(std::function<const fmx::TBitmap *()> source);
    void InvalidateRect(const fmx::TRectF &rect) override;
    // The scale of the screen the control is shown on.
    float SceneScale() const noexcept { return FSceneScale; }
    void SetSceneScale(float value) { FSceneScale = value; }
    virtual void RenderManual();
    // Rebuilds the renderer and the bitmap at the current size, as a resize does.
    virtual void ForceUpdateEffects() { Resize(); }

    // --- picking ---
    fmx::TControl3D *ObjectAtPoint(const fmx::TPointF &p);
    // As ObjectAtPoint, through the children's FindTarget; only visible children, even while designing.
    fmx::TControl3D *FindTarget(const fmx::TPointF &p, const void *dragData);
    virtual fmx::TControl3D *RayCastIntersect(const fmx::TPointF &p);
    // Conversions through the current context with the assigned camera's projection; without a camera or a
    // context they give the origin.
    virtual fmx::TPoint3D ScreenToWorld(const fmx::TPointF &p);
    virtual fmx::TPointF WorldToScreen(const fmx::TPoint3D &p);
    // A new bitmap of the viewport's picture, owned by the caller.
    std::unique_ptr<fmx::TBitmap> MakeScreenshot();
    static constexpr int MaxBitmapSize = 8192;

protected:
    void Loaded() override;
    // Acts on the mode before the change: sets the edit mode's state up, or restores what it set aside.
    void ApplyEditMode();
    // Scene objects locked while in edit mode, the rig while not.
    void LockObjectsInEditMode();
    void DesignMatrixChanged();
    void DesignRotationChanged();
    void DesignRotateXChanged();
    void DesignRotateYChanged();
    void DesignRotateZChanged();
    void Resize() override;
    // Shows the last finished picture; rendering is RenderFrame's work.
    void Paint(fmx::TCanvas &canvas) override;
    void DoAddObject(fmx::TFmxObject *object) override;
    void DoRemoveObject(fmx::TFmxObject *object) override;
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;

private:
    std::function<const fmx::TBitmap *()> FFrameSource;
    // Read by the rendering thread, whose frames ask for paints that would otherwise reach the form.
    std::atomic<bool> FFramesElsewhere{false};
    void DoCreateRenderer();
    // Makes the targets a resize during construction left for later, unless the viewport is still loading.
    void MakePendingTargets();
    void RenderList(bool filter, bool opaque);
    void PrepareListDrawing();
    // What a frame holds until it ends, on the stack of the call that runs it: what its owners let go of
    // while it runs, the viewport's own renderer too when one of the frame's handlers frees the viewport.
    struct TFrame {
        bool ViewportGone = false;
        // How often the frame's calls under way hold FLock (the frame's own, a list being drawn, a list
        // drawn from inside a draw).
        int LockDepth = 0;
        // The list phases begun and not yet ended (the renderer, and whether opaque), innermost last: a
        // viewport freed by one of their draws ends them while their renderers are whole, since a pass's
        // renderer may go with its controller and each phase holds the canvas lock.
        std::vector<std::pair<TRenderer *, bool>> Phases;
        std::vector<std::unique_ptr<TRenderPass>> Passes;
        std::vector<std::unique_ptr<TRenderer>> Renderers;
    };
    // A call that runs draws or handlers takes part in the frame under way through this, kept on its own
    // stack (or in a frame of its own when it runs between frames: a list drawn by hand). It holds FLock,
    // counted in the frame, so a viewport freed meanwhile leaves the lock as often as it was entered, and
    // once Gone() the call reads nothing more of the viewport, not even through this.
    class TFrameUse {
    public:
        explicit TFrameUse(TVelmoraViewport &viewport);
        ~TFrameUse();
        TFrameUse(const TFrameUse &) = delete;
        TFrameUse &operator=(const TFrameUse &) = delete;
        bool Gone() const noexcept { return FFrame->ViewportGone; }
        TFrame &Frame() const noexcept { return *FFrame; }

    private:
        TVelmoraViewport &FViewport;
        TFrame FOwn;
        TFrame *FFrame = nullptr;
    };
    // Runs one frame with FDrawing set. What a frame draws with (its renderer, context and targets) is made
    // before it and stays while it runs: a resize or a renderer type asked for by one of its handlers or
    // draws takes effect when it ends. False when one of them freed the viewport: the caller then touches
    // nothing of it.
    [[nodiscard]] bool DrawFrame();
    // What the destructor does when one of the frame's handlers frees the viewport.
    void LeaveFrame() noexcept;
    static void EndPhase(TRenderer &renderer, bool opaque);
    void RemoveFromRenderingList(fmx::TComponent *component);
    bool Designing() const { return ComponentState().Contains(fmx::csDesigning); }
    void PaintBitmap() { ++FBitmapPaints; }
    // The screen round, then the camera round, each asking the children last first; a later answer wins.
    fmx::TControl3D *PickChildren(bool designedToo,
                                  const std::function<fmx::TControl3D *(fmx::TControl3D &)> &ask);

    std::unique_ptr<TVelmoraTextureBitmap> FBitmap;
    TRendererType FRendererType = TRendererType::ForwardRenderer;
    std::unique_ptr<TRenderer> FRenderer;
    TRenderer *FCurrentRenderer = nullptr;
    fmx::TCamera *FCamera = nullptr;
    fmx::TCamera *FDesignCamera = nullptr;
    fmx::TDummy *FDesignCameraZ = nullptr;
    fmx::TDummy *FDesignCameraX = nullptr;
    std::unique_ptr<fmx::TPosition3D> FDesignPosition;
    std::unique_ptr<fmx::TPosition3D> FDesignRotationAngle;
    fmx::TTimer *FDesignTimer = nullptr;
    bool FEditMode = false;
    bool FStoredUsingDesignCamera = false;
    bool FStoredFrustumCulling = false;
    fmx::TMouseEvent FStoredOnMouseDown, FStoredOnMouseUp;
    fmx::TMouseMoveEvent FStoredOnMouseMove;
    fmx::TMouseWheelEvent FStoredOnMouseWheel;
    bool FDTIsMouseDown = false;
    fmx::TPointF FDTMousePos;
    fmx::TAlphaColor FFill = 0xFF000000;
    bool FUsingDesignCamera = true;
    bool FDrawing = false;
    std::vector<fmx::TControl3D *> FRenderingList;
    std::vector<fmx::TLight *> FLights;
    std::vector<fmx::TComponent *> FRenderPasses;
    std::function<double()> FTick;
    double FRenderTime = 0;
    int FRenderCycles = 0;
    double FFPS = 0;
    bool FUseFixedFrameRate = true;
    int FFixedFrameRate = 60;
    std::unique_ptr<TVelmoraTimer> FFixedInterval;
    int FFrameRateStep = 16;
    bool FManualRendering = false;
    bool FDoManualRender = false;
    bool FHighRes = false;
    bool FLockRendering = false;
    // Set while the constructor runs, and while a resize waits for its targets to be made.
    bool FConstructing = false;
    bool FTargetsPending = false;
    // A renderer of another type asked for during a frame, made when the frame ends.
    bool FRendererPending = false;
    // The frame under way (none between frames).
    TFrame *FFrame = nullptr;
    // Makes the renderer, the targets and the lost targets asked for during the last frame.
    void ApplyChangesAfterFrame();
    sys::TCriticalSection FLock;
    int FContextResetId = 0;
    fmx::TBoundingBox FSceneBounds;
    TVelmoraFrustum FFrustum;
    bool FFrustumCulling = true;
    TVelmoraFogSettings FFog;
    fmx::TPoint3D FSaturation{0, 1.5f, 0};
    int FUpdating = 0;
    int FBitmapPaints = 0;
    float FSceneScale = 1.0f;

public:
    // Paints that drew the bitmap (the host's picture of the frame).
    int BitmapPaints() const noexcept { return FBitmapPaints; }
};

// Registers the viewport, the framework camera and every render pass class for creation by name, so form
// streams read them back (and takes them out again).
void InitializeViewportModule();
void FinalizeViewportModule();

} // namespace velmora
