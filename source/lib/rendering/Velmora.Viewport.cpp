#include "lib/rendering/Velmora.Viewport.h"

#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/rendering/Velmora.Camera.h"
#include "lib/rendering/Velmora.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Velmora.Controller.Passes.CustomDepth.h"
#include "lib/rendering/Velmora.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Velmora.Controller.Passes.Environment.h"
#include "lib/rendering/Velmora.Controller.Passes.Reflection.h"
#include "lib/rendering/Velmora.Controller.Passes.Refraction.h"
#include "lib/rendering/Velmora.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Velmora.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/Velmora.Controller.h"
#include "lib/scene/Velmora.Control.h"
#include "lib/scene/Velmora.SkyBox.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/ComponentWatch.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/ScopeExit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

namespace velmora {

namespace {

constexpr int kRigTag = 0xFFFE;

bool IsSpecial(const fmx::TControl3D *control) {
    // Lights, pivots, cameras and sky boxes are never culled nor measured.
    return dynamic_cast<const fmx::TLight *>(control) || dynamic_cast<const fmx::TDummy *>(control) ||
           dynamic_cast<const fmx::TCamera *>(control) || dynamic_cast<const TVelmoraSkyBox *>(control);
}

// A framework control measures itself; any other 3D control by its global bounds.
fmx::TBoundingBox BoundsOf(fmx::TControl3D *control) {
    if (auto *own = dynamic_cast<TVelmoraControl *>(control))
        return own->GetAbsoluteBoundingBox();
    return control->GetLocalBounds().Transform(control->AbsoluteMatrix());
}

bool Intersects(const fmx::TBoundingBox &a, const fmx::TBoundingBox &b) {
    return a.Left <= b.Right && b.Left <= a.Right && a.Top <= b.Bottom && b.Top <= a.Bottom &&
           a.Near <= b.Far && b.Near <= a.Far;
}

int RoundToInt(float v) {
    return static_cast<int>(std::nearbyint(v));
}

// The frustum wants a projection with depth in -1..1; the context's maps depth to 0..1. Same field of
// view and aspect, planes recovered from the matrix.
fmx::TMatrix3D ToGLProjection(const fmx::TMatrix3D &p) {
    if (p.m34 == 0 || p.m33 == 0 || p.m33 == -1)
        return p;
    const float n = p.m43 / p.m33, f = p.m43 / (p.m33 + 1.0f);
    fmx::TMatrix3D m = p;
    m.m33 = -(f + n) / (f - n);
    m.m43 = -2.0f * f * n / (f - n);
    return m;
}

} // namespace

bool TVelmoraRenderingHelper::Renderable(fmx::TControl3D *control, const TVelmoraFrustum &frustum,
                                         bool designing, fmx::TBoundingBox &sceneBounds, bool frustumCulling,
                                         bool checkVisibility) {
    if (!control)
        return false;
    const bool visible = checkVisibility ? control->Visible() : true;
    if (!visible && (!designing || control->Locked()))
        return false;
    if (IsSpecial(control))
        return true;
    const fmx::TBoundingBox box = BoundsOf(control);
    // Only a framework control may be spared the frustum test; any other is always tested.
    if (auto *own = dynamic_cast<TVelmoraControl *>(control);
        own && (designing || !frustumCulling || !own->FrustumCullingCheck())) {
        sceneBounds = sceneBounds.Union(box);
        return true;
    }
    if (!frustum.IsAABBInFrustum(box))
        return false;
    sceneBounds = sceneBounds.Union(box);
    return true;
}

void TVelmoraRenderingHelper::UpdateSceneBounds(fmx::TControl3D *control, bool designing,
                                                fmx::TBoundingBox &sceneBounds) {
    if (!control || (!control->Visible() && (!designing || control->Locked())) || IsSpecial(control))
        return;
    sceneBounds = sceneBounds.Union(BoundsOf(control));
}

// ---- construction --------------------------------------------------------------------------------------

TVelmoraViewport::TVelmoraViewport(fmx::TComponent *owner) : fmx::TControl(owner) {
    // The sizes construction passes through (the owner's, then 100 x 100, then the owner's again) make
    // no targets: they are made at the first use, for the size the viewport has by then.
    FConstructing = true;
    RegisterContextClasses();
    if (!owner)
        throw sys::Exception("owner component not set");
    TCustomContextOpenGL::InDesignTime() = Designing();
    FFog = TVelmoraFogSettings::Create(false, TVelmoraFogMode::fmLinear, 0.001f, 100.0f, 500.0f);
    FTick = [] {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
    SetAlign(fmx::TAlignLayout::Client);
    // The design-camera rig: a pivot, its target and the camera looking at it. The target follows
    // DesignPosition and DesignRotationAngle, which a form stream keeps; the rig itself is not stored.
    FDesignPosition = std::make_unique<fmx::TPosition3D>();
    FDesignPosition->OnChange = [this] { DesignMatrixChanged(); };
    FDesignRotationAngle = std::make_unique<fmx::TPosition3D>();
    FDesignRotationAngle->OnChange = [this] { DesignRotationChanged(); };
    FDesignRotationAngle->OnChangeX = [this] { DesignRotateXChanged(); };
    FDesignRotationAngle->OnChangeY = [this] { DesignRotateYChanged(); };
    FDesignRotationAngle->OnChangeZ = [this] { DesignRotateZChanged(); };
    FDesignCameraZ = new fmx::TDummy(this);
    FDesignCameraZ->SetTag(kRigTag);
    FDesignCameraZ->SetLocked(true);
    FDesignCameraZ->SetStored(false);
    AddObject(FDesignCameraZ);
    FDesignCameraX = new fmx::TDummy(this);
    FDesignCameraX->SetName("DesignCameraTarget");
    FDesignCameraX->SetTag(kRigTag);
    FDesignCameraX->SetLocked(true);
    FDesignCameraX->SetStored(false);
    FDesignCameraZ->AddObject(FDesignCameraX);
    FDesignCameraX->Position().SetPoint(FDesignPosition->Point());
    FDesignCameraX->RotationAngle().SetPoint(FDesignRotationAngle->Point());
    FDesignCameraX->OnMouseDown = [this](fmx::TControl3D *sender, int button, int shift, float x, float y,
                                         const fmx::TVector3D &rayPos, const fmx::TVector3D &rayDir) {
        DesignCameraTargetMouseDown(sender, button, shift, x, y, rayPos, rayDir);
    };
    FDesignCameraX->OnMouseMove = [this](fmx::TControl3D *sender, int shift, float x, float y,
                                         const fmx::TVector3D &rayPos, const fmx::TVector3D &rayDir) {
        DesignCameraTargetMouseMove(sender, shift, x, y, rayPos, rayDir);
    };
    FDesignCameraX->OnMouseUp = [this](fmx::TControl3D *sender, int button, int shift, float x, float y,
                                       const fmx::TVector3D &rayPos, const fmx::TVector3D &rayDir) {
        DesignCameraTargetMouseUp(sender, button, shift, x, y, rayPos, rayDir);
    };
    FDesignCamera = new fmx::TCamera(this);
    FDesignCamera->SetTag(kRigTag);
    FDesignCamera->SetLocked(true);
    FDesignCamera->SetStored(false);
    FDesignCameraX->AddObject(FDesignCamera);
    FDesignCamera->SetTarget(FDesignCameraX);
    FDesignCamera->Position().SetPoint(fmx::TPoint3D(0, -5, -20));
    if (Designing()) {
        FDesignTimer = new fmx::TTimer(this);
        FDesignTimer->SetStored(false);
        FDesignTimer->SetInterval(250);
        FDesignTimer->OnTimer = [this](fmx::TPersistent *sender) { DoOnDesignTimer(sender); };
        FDesignTimer->SetEnabled(true);
    }
    if (auto *parent = dynamic_cast<fmx::TFmxObject *>(owner))
        parent->AddObject(this);
    SetFixedFrameRate(60);
    FFixedInterval = std::make_unique<TVelmoraTimer>();
    FFixedInterval->SetMode(TVelmoraTimerMode::Synchronized);
    FFixedInterval->SetInterval(FFrameRateStep);
    FFixedInterval->SetOnTimer([this](TVelmoraTimer *) { DoOnFixedRendering(); });
    SetSize(100, 100);
    // After a context reset every frame buffer and target texture of the renderer belongs to a context
    // that is gone: they are made again, and set up as for a new size.
    FContextResetId = fmx::TMessageManager::DefaultManager().SubscribeToMessage<fmx::TContextResetMessage>(
        [this](const fmx::TPersistent *, const fmx::TMessageBase &) {
            if (!FRenderer)
                return;
            {
                sys::TLockGuard guard(FLock);
                SetCurrentRenderer(nullptr);
                FRenderer->Rebuild();
            }
            Resize();
        });
    FConstructing = false;
    // The framework's GL context is there and current once a viewport stands, as when its targets were
    // made here: the scene objects made next upload to it.
    TCustomContextWindows::CreateSharedContext();
    if (TCustomContextWindows::SharedContextReady())
        TCustomContextWindows::SharedContext()->SetCurrentContext();
    Invalidate();
}

TVelmoraViewport::~TVelmoraViewport() {
    fmx::TMessageManager::DefaultManager().Unsubscribe(FContextResetId);
    // From inside the frame timer's own tick (a handler of the frame it drove frees the viewport) the timer
    // goes once that tick has returned: its thread waits for the tick.
    TVelmoraTimer::Release(std::move(FFixedInterval));
    // Passes still bound must not call back into a viewport that is going. Each watches the viewport it
    // names (a composite renderer's merge pass too, which no list here holds): Free has told them already,
    // and after a plain delete the base destructor tells them, which they take as the viewport going.
    SetComponentStateFlag(fmx::csDestroying, true);
    // Children leave while this object is still a viewport: a light tells the viewport it leaves, which
    // the base destructors could no longer take.
    const std::vector<fmx::TFmxObject *> children = Children();
    for (fmx::TFmxObject *child : children)
        RemoveObject(child);
    FRenderPasses.clear();
    FRenderingList.clear();
    FCurrentRenderer = nullptr;
    // The registry frees what it holds under an id; a pass registered under the empty id belongs to the
    // pass that made it, which can no longer take it out once this context is gone.
    if (FFrame)
        LeaveFrame();
    else if (TCustomContextOpenGL *gl = FRenderer ? FRenderer->SharedContext() : nullptr; gl && gl->RenderPasses())
        if (TRenderPass *anonymous = gl->RenderPasses()->Find("")) {
            gl->RenderPasses()->Remove("");
            delete anonymous;
        }
    FRenderer.reset();
    FBitmap.reset();
    FLights.clear();
}

void TVelmoraViewport::EndPhase(TRenderer &renderer, bool opaque) {
    if (opaque)
        renderer.EndOpaqueRendering();
    else
        renderer.EndTranslucentRendering();
}

void TVelmoraViewport::LeaveFrame() noexcept {
    // One of the frame's handlers frees the viewport. The frame keeps the renderer, and with it the context
    // and the registry it runs its passes from, until it ends; no pass runs a further step (the running
    // one's controller may be going with the viewport), and the frame reads nothing more of the viewport.
    TFrame &frame = *std::exchange(FFrame, nullptr);
    frame.ViewportGone = true;
    // The lock is left as often as the frame's calls under way entered it: none of them touches it again.
    for (; frame.LockDepth > 0; --frame.LockDepth)
        FLock.Leave();
    // The list phases under way end now, while their renderers are whole, innermost first.
    for (auto phase = frame.Phases.rbegin(); phase != frame.Phases.rend(); ++phase)
        try {
            EndPhase(*phase->first, phase->second);
        } catch (...) {
        }
    frame.Phases.clear();
    if (!FRenderer)
        return;
    FRenderer->Retire();
    if (TCustomContextOpenGL *gl = FRenderer->SharedContext(); gl && gl->RenderPasses()) {
        // The pass under the empty id, which the registry does not free, may be the running one.
        if (TRenderPass *anonymous = gl->RenderPasses()->Find("")) {
            gl->RenderPasses()->Remove("");
            anonymous->Detach();
            frame.Passes.emplace_back(anonymous);
        }
        gl->RenderPasses()->DetachAndClear();
    }
    frame.Renderers.push_back(std::move(FRenderer));
}

void TVelmoraViewport::DoCreateRenderer() {
    FCurrentRenderer = nullptr;
    FRenderer.reset();
    const std::string id = sys::Format("Viewport@%d", static_cast<int64_t>(reinterpret_cast<intptr_t>(this)));
    switch (FRendererType) {
    case TRendererType::ForwardRenderer:
        FRenderer = std::make_unique<TForwardRenderer>(id, this);
        break;
    case TRendererType::LegacyRenderer:
        FRenderer = std::make_unique<TLegacyRenderer>(id, this);
        break;
    default:
        throw sys::Exception("unsupported renderer type set");
    }
    FRenderer->SetColor(fmx::TAlphaColorF::Create(FFill));
    ApplyFogSettings(FRenderer->SharedContext());
    ApplyMainRenderPassLightSettings();
    if (auto *composite = dynamic_cast<TCompositeRenderer *>(FRenderer.get()))
        composite->SetSaturation(FSaturation);
    SetCurrentRenderer(FRenderer.get());
}

void TVelmoraViewport::SetRendererType(TRendererType value) {
    FRendererType = value;
    if (FDrawing) {
        FRendererPending = true;
        return;
    }
    FRendererPending = false;
    DoCreateRenderer();
    // As after a resize: a renderer whose targets are not attached fails its first translucent phase.
    if (FRenderer)
        FRenderer->Apply();
}

void TVelmoraViewport::MakePendingTargets() {
    if (FTargetsPending && !FConstructing && !FDrawing && !ComponentState().Contains(fmx::csLoading) &&
        !ComponentState().Contains(fmx::csDestroying))
        Resize();
}

TRenderer *TVelmoraViewport::GetCurrentRenderer() {
    MakePendingTargets();
    if (!FCurrentRenderer)
        FCurrentRenderer = FRenderer.get();
    return FCurrentRenderer;
}

void TVelmoraViewport::SetCurrentRenderer(TRenderer *value) {
    if (value == FCurrentRenderer)
        return;
    FCurrentRenderer = value;
    if (value && value == FRenderer.get())
        ApplyMainRenderPassLightSettings();
    else if (value && FRenderer && value->SharedContext() && FRenderer->SharedContext() &&
             value->SharedContext() != FRenderer->SharedContext())
        // A pass draws the scene as the main picture sees it: camera, projection, lights, fog.
        value->SharedContext()->SetStateFromContext(*FRenderer->SharedContext());
    ApplyFogSettings();
}

TCustomContextOpenGL *TVelmoraViewport::GetContext() {
    TRenderer *renderer = GetCurrentRenderer();
    return renderer ? renderer->SharedContext() : nullptr;
}

void TVelmoraViewport::SetColor(fmx::TAlphaColor value) {
    if (value == FFill)
        return;
    FFill = value;
    if (FRenderer)
        FRenderer->SetColor(fmx::TAlphaColorF::Create(value));
    Repaint();
}

void TVelmoraViewport::SetFog(const TVelmoraFogSettings &value) {
    FFog = value;
    ApplyFogSettings();
}

void TVelmoraViewport::SetFogEnabled(bool value) {
    FFog.Enabled = value;
    ApplyFogSettings();
}

void TVelmoraViewport::SetFogMode(TVelmoraFogMode value) {
    FFog.Mode = value;
    ApplyFogSettings();
}

void TVelmoraViewport::SetFogDensity(float value) {
    FFog.Density = value;
    ApplyFogSettings();
}

void TVelmoraViewport::SetFogStart(float value) {
    FFog.FogStart = value;
    ApplyFogSettings();
}

void TVelmoraViewport::SetFogEnd(float value) {
    FFog.FogEnd = value;
    ApplyFogSettings();
}

void TVelmoraViewport::SetFogColor(const fmx::TAlphaColorF &value) {
    FFog.Color = value;
    ApplyFogSettings();
}

void TVelmoraViewport::ApplyFogSettings(TCustomContextOpenGL *context) {
    if (context)
        context->SetFog(FFog);
}

void TVelmoraViewport::ApplyFogSettings() {
    TCustomContextOpenGL *context = GetContext();
    ApplyFogSettings(context);
    if (FRenderer && FRenderer->SharedContext() != context)
        ApplyFogSettings(FRenderer->SharedContext());
}

void TVelmoraViewport::SetSaturation(const fmx::TPoint3D &value) {
    FSaturation = value;
    if (auto *composite = dynamic_cast<TCompositeRenderer *>(FRenderer.get()))
        composite->SetSaturation(value);
}

float TVelmoraViewport::GetSaturationPart(int index) const {
    return index == 0 ? FSaturation.X : index == 1 ? FSaturation.Y : FSaturation.Z;
}

void TVelmoraViewport::SetSaturationPart(int index, float value) {
    fmx::TPoint3D s = FSaturation;
    (index == 0 ? s.X : index == 1 ? s.Y : s.Z) = value;
    SetSaturation(s);
}

void TVelmoraViewport::SetCamera(fmx::TCamera *camera) {
    if (camera == FCamera)
        return;
    if (FCamera)
        FCamera->RemoveFreeNotification(this);
    FCamera = camera;
    if (FCamera)
        FCamera->FreeNotification(this);
    if (GetContext() && !FUsingDesignCamera && !Designing())
        NeedRender();
}

fmx::TCamera *TVelmoraViewport::GetCurrentCamera() {
    if (!FCamera || FUsingDesignCamera || Designing())
        return FDesignCamera;
    return FCamera;
}

void TVelmoraViewport::SetUsingDesignCamera(bool value) {
    if (value == FUsingDesignCamera)
        return;
    FUsingDesignCamera = value;
    if (GetContext())
        NeedRender();
}

bool TVelmoraViewport::Smooth() {
    auto *gl = GetContext();
    if (!gl || gl->SmoothTargets().Targets == 0)
        return false;
    return gl->GetBlendingByIndex(0).Enabled;
}

void TVelmoraViewport::SetSmooth(bool) {
    // No caller turns smoothing off, so there is no off switch to honour: any value switches it on.
    if (auto *gl = GetContext())
        gl->SetSmoothMode(TSmoothSetting::Create());
}

float TVelmoraViewport::GetViewportScale() const {
    return FHighRes ? SceneScale() : 1.0f;
}

void TVelmoraViewport::SetHighRes(bool value) {
    FHighRes = value;
    Resize();
}

void TVelmoraViewport::SetFixedFrameRate(int value) {
    // A rate of 0 would divide by zero; 1 frame a second is the slowest the loop runs.
    FFixedFrameRate = std::max(value, 1);
    FFrameRateStep = 1000 / FFixedFrameRate;
    if (FFixedInterval)
        FFixedInterval->SetInterval(FFrameRateStep);
}

void TVelmoraViewport::SetUseFixedFrameRate(bool value) {
    FUseFixedFrameRate = value;
    if (FFixedInterval && !Designing())
        FFixedInterval->SetActive(value);
}

double TVelmoraViewport::GetFPS() const {
    if (!FRenderer || !FRenderer->SharedContext())
        return 0;
    if (FUseFixedFrameRate && FFixedInterval && FFixedInterval->Active())
        return FFixedInterval->FPS();
    return FFPS;
}

void TVelmoraViewport::EndUpdate() {
    if (FUpdating > 0)
        --FUpdating;
    if (auto *camera = dynamic_cast<TVelmoraCamera *>(FCamera); camera && camera->UpdateNeeded())
        camera->Update();
    Invalidate();
}

// ---- children and notifications ----------------------------------------------------------------------

void TVelmoraViewport::DoAddObject(fmx::TFmxObject *object) {
    fmx::TControl::DoAddObject(object);
    if (dynamic_cast<fmx::TControl3D *>(object)) {
        RebuildRenderingList();
        if (auto *camera = dynamic_cast<fmx::TCamera *>(object);
            camera && Designing() && camera->Tag() != kRigTag)
            SetCamera(camera);
    }
}

void TVelmoraViewport::DoRemoveObject(fmx::TFmxObject *object) {
    fmx::TControl::DoRemoveObject(object);
    if (dynamic_cast<fmx::TControl3D *>(object)) {
        // Even inside an update bracket the control must leave the list: it may be freed next.
        RemoveFromRenderingList(object);
        RebuildRenderingList();
        Repaint();
    }
}

void TVelmoraViewport::RemoveFromRenderingList(fmx::TComponent *component) {
    sys::TLockGuard guard(FLock);
    FRenderingList.erase(std::remove(FRenderingList.begin(), FRenderingList.end(), component),
                         FRenderingList.end());
}

void TVelmoraViewport::Notification(fmx::TComponent *component, fmx::TOperation operation) {
    fmx::TControl::Notification(component, operation);
    if (operation != fmx::opRemove)
        return;
    if (component == FCamera)
        FCamera = nullptr;
    // Listed controls anywhere below the viewport tell it when they go.
    RemoveFromRenderingList(component);
    FRenderPasses.erase(std::remove(FRenderPasses.begin(), FRenderPasses.end(), component),
                        FRenderPasses.end());
}

// ---- render list ---------------------------------------------------------------------------------------

void TVelmoraViewport::RebuildRenderingList() {
    sys::TLockGuard guard(FLock);
    if (IsUpdating())
        return;
    FRenderingList.clear();
    for (fmx::TFmxObject *child : Children())
        if (auto *control = dynamic_cast<fmx::TControl3D *>(child))
            FRenderingList.push_back(control);
}

void TVelmoraViewport::CollectRenderingList() {
    sys::TLockGuard guard(FLock);
    FRenderingList.clear();
    std::function<void(fmx::TFmxObject *)> walk = [&](fmx::TFmxObject *parent) {
        if (IsUpdating())
            return;
        for (fmx::TFmxObject *child : parent->Children()) {
            auto *control = dynamic_cast<fmx::TControl3D *>(child);
            if (!control)
                continue;
            FRenderingList.push_back(control);
            control->FreeNotification(this);
            control->ClearRenderingList();
            if (control->Visible())
                walk(control);
        }
    };
    walk(this);
}

void TVelmoraViewport::PrepareListDrawing() {
    auto *gl = GetContext();
    if (gl)
        gl->SetSceneBoundary(FSceneBounds);
    FSceneBounds = fmx::TBoundingBox();
    if (!gl)
        return;
    const fmx::TMatrix3D view = gl->CurrentCameraMatrix();
    // The apex is the camera that draws: the assigned one only while it is the one the main picture
    // looks through; the design camera, or a pass's own view, has its eye in the view matrix.
    const bool assignedDraws = FCamera && GetCurrentCamera() == FCamera && FRenderer &&
                               gl == FRenderer->SharedContext();
    const fmx::TPoint3D eye = assignedDraws ? FCamera->AbsolutePosition() : view.EyePosition();
    FFrustum = TVelmoraFrustum::Create(ToGLProjection(gl->CurrentProjectionMatrix()), view, eye);
    gl->SetFrustum(std::make_shared<const TVelmoraFrustum>(FFrustum), FFrustum.ToBoundingBox());
}

void TVelmoraViewport::RenderList(bool filter, bool opaque) {
    const TFrameUse frame(*this);
    if (FRenderingList.empty())
        return;
    PrepareListDrawing();
    auto *gl = GetContext();
    // The pass stays whole while it runs (the registry's share), but a drawn control may free its
    // controller: the controller is asked for again before each control, and a pass left without one draws
    // no more.
    TRenderPass *pass = gl ? gl->GetCurrentRenderPass() : nullptr;
    // Opaque sky boxes come after the other opaque controls: the depth test then spares the sky's pixels
    // behind them, which the other order would shade and then cover (the picture is the same either way).
    const bool skyLast = filter && opaque;
    for (int round = 0; round < (skyLast ? 2 : 1); ++round)
        // A drawn control may change the list: the loop re-reads its length and stops when it shrank.
        for (size_t i = 0; i < FRenderingList.size(); ++i) {
            if (pass && !pass->Controller())
                return;
            fmx::TControl3D *control = FRenderingList[i];
            if (filter && control->Opaque() != opaque)
                continue;
            if (skyLast && (dynamic_cast<TVelmoraSkyBox *>(control) != nullptr) != (round == 1))
                continue;
            auto *controller = pass ? dynamic_cast<TVelmoraRenderPassController *>(pass->Controller()) : nullptr;
            if (controller && controller->IsControlIgnored(control))
                continue;
            if (TVelmoraRenderingHelper::Renderable(control, FFrustum, Designing(), FSceneBounds,
                                                    FFrustumCulling, true)) {
                control->RenderInternal();
                // The draw freed the viewport: its list, and all else of it, is read no more.
                if (frame.Gone())
                    return;
            }
        }
}

bool TVelmoraViewport::HasTranslucentControls() {
    sys::TLockGuard guard(FLock);
    return std::any_of(FRenderingList.begin(), FRenderingList.end(),
                       [](fmx::TControl3D *control) { return !control->Opaque(); });
}

void TVelmoraViewport::RenderRenderList(TRenderContext &) {
    RenderList(false, false);
}

void TVelmoraViewport::RenderRenderListByMode(bool opaque) {
    RenderList(true, opaque);
}

// ---- lights ------------------------------------------------------------------------------------------

fmx::TLight *TVelmoraViewport::GetLight(int index) const {
    if (index < 0 || index >= static_cast<int>(FLights.size()))
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
    return FLights[static_cast<size_t>(index)];
}

void TVelmoraViewport::RemoveLight(fmx::TLight *light) {
    sys::TLockGuard guard(FLock);
    if (auto it = std::find(FLights.begin(), FLights.end(), light); it != FLights.end())
        FLights.erase(it);
}

void TVelmoraViewport::ApplyLightSettings(TCustomContextOpenGL *gl) {
    if (!gl)
        return;
    gl->Lights().clear();
    for (fmx::TLight *light : FLights)
        gl->Lights().push_back(light->GetLightDescription());
}

void TVelmoraViewport::ApplyMainRenderPassLightSettings() {
    if (FRenderer && FRenderer->SharedContext())
        ApplyLightSettings(FRenderer->SharedContext());
}

// ---- render passes -----------------------------------------------------------------------------------

void TVelmoraViewport::AddRenderPass(fmx::TComponent *controller) {
    {
        sys::TLockGuard guard(FLock);
        if (std::find(FRenderPasses.begin(), FRenderPasses.end(), controller) == FRenderPasses.end())
            FRenderPasses.push_back(controller);
    }
    UpdateRenderPasses();
}

void TVelmoraViewport::RemoveRenderPass(fmx::TComponent *controller) {
    sys::TLockGuard guard(FLock);
    FRenderPasses.erase(std::remove(FRenderPasses.begin(), FRenderPasses.end(), controller),
                        FRenderPasses.end());
}

void TVelmoraViewport::UpdateRenderPasses() {
    sys::TLockGuard guard(FLock);
    for (fmx::TComponent *component : std::vector<fmx::TComponent *>(FRenderPasses)) {
        auto *pass = dynamic_cast<TVelmoraRenderPassController *>(component);
        if (!pass)
            throw sys::EInvalidCast(sys::texts::SInvalidCast);
        pass->UpdateRenderPass();
    }
}

void TVelmoraViewport::UpdateRenderPassesOnResize() {
    sys::TLockGuard guard(FLock);
    for (fmx::TComponent *component : std::vector<fmx::TComponent *>(FRenderPasses)) {
        auto *pass = dynamic_cast<TVelmoraRenderPassController *>(component);
        if (!pass)
            throw sys::EInvalidCast(sys::texts::SInvalidCast);
        pass->UpdateOnResize();
    }
}

// ---- frames ------------------------------------------------------------------------------------------

void TVelmoraViewport::Resize() {
    fmx::TControl::Resize();
    // While the viewport is being made or set up (csLoading) its size may change many times: the targets
    // are made once, for the size it has when Loaded, or at the first use after its construction.
    FTargetsPending = true;
    if (FConstructing || FDrawing || ComponentState().Contains(fmx::csLoading))
        return;
    FTargetsPending = false;
    const float s = GetViewportScale();
    const int width = RoundToInt(Width() * s), height = RoundToInt(Height() * s);
    if (width < 1 || height < 1) {
        fmx::Log::d("ERROR: Illegal viewport resize(%d, %d)", width, height);
        return;
    }
    SetCurrentRenderer(nullptr);
    if (!FRenderer)
        DoCreateRenderer();
    FRenderer->Resize(fmx::TPoint(width, height), s);
    ApplyMainRenderPassLightSettings();
    ApplyFogSettings(FRenderer->SharedContext());
    FRenderer->Apply();
    auto bitmap = std::make_unique<TVelmoraTextureBitmap>();
    bitmap->BeginSetup();
    bitmap->Style = static_cast<fmx::TTextureStyles>(fmx::TTextureStyle::RenderTarget);
    bitmap->SetComponents(TPixelFormatEx::RGBA8);
    bitmap->SetFormat(TPixelFormatEx::BGRA);
    bitmap->SetDataType(TVelmoraTextureDataType::dtUnsignedByte);
    bitmap->SetSize(width, height);
    bitmap->SetBitmapScale(s);
    bitmap->EndSetup();
    FBitmap = std::move(bitmap);
    UpdateRenderPassesOnResize();
    Invalidate();
}

void TVelmoraViewport::DoRenderProc() {
    // A frame starts on the main renderer, whichever pass the last one ended with.
    SetCurrentRenderer(FRenderer.get());
    TCustomContextOpenGL *gl = GetContext();
    if (!gl) {
        fmx::Log::d("rendering aborted - context not assigned");
        return;
    }
    if (FLockRendering)
        return;
    // A handler or a draw of the frame may free the viewport: the frame (DrawFrame's) then keeps the
    // renderer, and with it gl, and after each step that runs handlers or draws nothing of the viewport is
    // read once it went.
    const TFrameUse frame(*this);
    if (!gl->RenderPasses() || gl->RenderPasses()->Count() == 0)
        UpdateRenderPasses();
    const TBlendSetting savedBlending = gl->GetGlobalBlending();
    const auto restore = sys::ScopeExitQuietly([gl, savedBlending] { gl->SetGlobalBlending(savedBlending); });
    const double t0 = FTick();
    ApplyLightSettings(gl);
    gl->ResetRenderPasses();
    TRenderContext renderContext = TRenderContext::Create(
        gl, this, [this](TRenderContext &rc) { DoRunRenderingPipeline(rc); },
        [this](TRenderContext &rc) { RenderRenderList(rc); });
    CollectRenderingList();
    fmx::TCamera *camera = GetCurrentCamera();
    gl->SetOriginalCameraMatrix(camera->CameraMatrix());
    // The passes before the main one see this frame's camera, not the last frame's.
    FRenderer->SetupCamera(camera->CameraMatrix(), camera->AngleOfView());
    gl->PreProcessing(&renderContext);
    if (frame.Gone())
        return;
    // A pass's handler or draw may have freed the camera: the main picture looks through the one the
    // viewport has now.
    camera = GetCurrentCamera();
    TRenderer *renderer = FRenderer.get();
    SetCurrentRenderer(renderer);
    renderer->BeginMainRenderPass(camera->CameraMatrix(), camera->AngleOfView());
    try {
        DoRunRenderingPipeline(renderContext);
    } catch (...) {
        renderer->EndMainRenderPass();
        throw;
    }
    renderer->EndMainRenderPass();
    if (frame.Gone())
        return;
    gl->PostProcessing(&renderContext);
    if (frame.Gone())
        return;
    FRenderTime += FTick() - t0;
    ++FRenderCycles;
    if (FRenderTime >= 0.05) {
        FFPS = 1000.0 / ((FRenderTime / FRenderCycles) * 1000.0);
        FRenderCycles = 0;
        FRenderTime = 0;
    }
    if (FBitmap)
        if (auto *shown = GetContext())
            shown->CopyToBitmap(*FBitmap, fmx::TRect(0, 0, FBitmap->Width(), FBitmap->Height()));
}

void TVelmoraViewport::DoRunRenderingPipeline(TRenderContext &renderContext) {
    TRenderer *renderer = GetCurrentRenderer();
    if (!renderer)
        return;
    // A draw may free the viewport: the phase under way is then ended as the viewport goes (LeaveFrame),
    // and no further one runs.
    const TFrameUse frame(*this);
    const auto phase = [&](bool opaque) {
        if (!(opaque ? renderer->BeginOpaqueRendering() : renderer->BeginTranslucentRendering()))
            return;
        frame.Frame().Phases.emplace_back(renderer, opaque);
        const auto end = [&] {
            if (frame.Gone())
                return;
            frame.Frame().Phases.pop_back();
            EndPhase(*renderer, opaque);
        };
        try {
            RenderRenderListByMode(opaque);
        } catch (...) {
            end();
            throw;
        }
        end();
    };
    // Known before the opaque phase, which draws differently when nothing translucent follows.
    renderer->SetTranslucentExpected(HasTranslucentControls());
    phase(true);
    if (frame.Gone())
        return;
    phase(false);
    if (frame.Gone())
        return;
    if (auto *composite = dynamic_cast<TCompositeRenderer *>(renderer))
        composite->Composite(renderContext);
}

void TVelmoraViewport::DoOnFixedRendering() {
    if (ComponentState().Contains(fmx::csDestroying) || !Visible() || !ParentedVisible())
        return;
    if (!FDrawing && !FFrame && !DrawFrame())
        return;
    RenderFrame();
}

bool TVelmoraViewport::DrawFrame() {
    // Also what a failed frame left waiting.
    ApplyChangesAfterFrame();
    TFrame frame;
    try {
        FFrame = &frame;
        FDrawing = true;
        const auto end = sys::ScopeExit([this, &frame] {
            if (frame.ViewportGone)
                return;
            FDrawing = false;
            FFrame = nullptr;
        });
        DoRenderProc();
    } catch (...) {
        // What the rest of a frame whose viewport went raises concerns no one: no caller can take it up
        // without touching the viewport.
        if (!frame.ViewportGone)
            throw;
        fmx::Log::d("a frame whose viewport was freed by one of its handlers ended in an error");
    }
    if (frame.ViewportGone)
        return false;
    frame.Passes.clear();
    frame.Renderers.clear();
    ApplyChangesAfterFrame();
    return true;
}

void TVelmoraViewport::ApplyChangesAfterFrame() {
    if (FRendererPending)
        SetRendererType(FRendererType);
    // A picture whose GL texture was freed through the bitmap's own calls is drawn into no more: the
    // renderer makes its context and targets again, as after a context reset.
    if (FRenderer && FRenderer->TargetLost()) {
        FRenderer->Rebuild();
        FTargetsPending = true;
    }
    MakePendingTargets();
    for (fmx::TComponent *component : std::vector<fmx::TComponent *>(FRenderPasses))
        if (auto *pass = dynamic_cast<TVelmoraRenderPassController *>(component))
            pass->RemakeLostTargets();
}

TVelmoraViewport::TFrameUse::TFrameUse(TVelmoraViewport &viewport) : FViewport(viewport) {
    // The lock first: a frame another thread has under way is not taken for this one.
    FViewport.FLock.Enter();
    FFrame = FViewport.FFrame ? FViewport.FFrame : &FOwn;
    FViewport.FFrame = FFrame;
    ++FFrame->LockDepth;
}

TVelmoraViewport::TFrameUse::~TFrameUse() {
    // A viewport freed meanwhile left the lock and forgot the frame (LeaveFrame).
    if (FFrame->ViewportGone)
        return;
    --FFrame->LockDepth;
    if (FFrame == &FOwn)
        FViewport.FFrame = nullptr;
    FViewport.FLock.Leave();
}

void TVelmoraViewport::KeepUntilFrameEnds(std::unique_ptr<TRenderer> renderer) {
    if (!renderer || !FFrame)
        return;
    renderer->Retire();
    FFrame->Renderers.push_back(std::move(renderer));
}

void TVelmoraViewport::KeepUntilFrameEnds(std::unique_ptr<TRenderPass> pass) {
    if (pass && FFrame)
        FFrame->Passes.push_back(std::move(pass));
}

bool TVelmoraViewport::RenderFrame() {
    if (!Visible() || !ParentedVisible())
        return true;
    if (FUseFixedFrameRate && !Designing() && FFixedInterval) {
        if (!FFixedInterval->Active())
            FFixedInterval->SetActive(true);
        if (FFixedInterval->Active()) {
            if (FBitmap)
                PaintBitmap();
            return true;
        }
    }
    if (!Designing() && FManualRendering && !FDoManualRender)
        return true;
    // Nor a frame inside a list drawn by hand, whose frame the new one would take away.
    if (FDrawing || FLockRendering || FFrame)
        return true;
    if (!DrawFrame())
        return false;
    if (FBitmap)
        PaintBitmap();
    return true;
}

void TVelmoraViewport::SetFrameSource(std::function<const fmx::TBitmap *()> source) {
    FFramesElsewhere.store(static_cast<bool>(source), std::memory_order_release);
    FFrameSource = std::move(source);
}

void TVelmoraViewport::InvalidateRect(const fmx::TRectF &rect) {
    if (FFramesElsewhere.load(std::memory_order_acquire))
        return;
    fmx::TControl::InvalidateRect(rect);
}

void TVelmoraViewport::Paint(fmx::TCanvas &canvas) {
    const fmx::TBitmap *frame = FFrameSource ? FFrameSource() : FBitmap.get();
    if (frame && !frame->IsEmpty())
        canvas.DrawBitmap(*frame,
                          {0.0f, 0.0f, static_cast<float>(frame->Width()), static_cast<float>(frame->Height())},
                          LocalRect(), Opacity());
    if (FEditMode)
        PaintEditModeOverlay(canvas);
}

void TVelmoraViewport::RenderManual() {
    FDoManualRender = true;
    bool stands = true;
    const auto manual = sys::ScopeExit([this, &stands] {
        if (stands)
            FDoManualRender = false;
    });
    Invalidate();
    stands = RenderFrame();
}

// ---- design camera and edit mode ---------------------------------------------------------------------

void TVelmoraViewport::Loaded() {
    fmx::TControl::Loaded();
    Resize();
    LockObjectsInEditMode();
}

void TVelmoraViewport::SetEditMode(bool value) {
    // Applying the switch for the mode already on would set aside (or restore) the state twice.
    if (value == FEditMode)
        return;
    ApplyEditMode();
    FEditMode = value;
    LockObjectsInEditMode();
    Invalidate();
}

void TVelmoraViewport::ToggleEditMode(fmx::TPersistent *) {
    SetEditMode(!FEditMode);
    Invalidate();
}

void TVelmoraViewport::ApplyEditMode() {
    if (FEditMode) {
        OnMouseDown = std::exchange(FStoredOnMouseDown, nullptr);
        OnMouseUp = std::exchange(FStoredOnMouseUp, nullptr);
        OnMouseMove = std::exchange(FStoredOnMouseMove, nullptr);
        OnMouseWheel = std::exchange(FStoredOnMouseWheel, nullptr);
        SetUsingDesignCamera(FStoredUsingDesignCamera);
        FFrustumCulling = FStoredFrustumCulling;
    } else {
        FStoredUsingDesignCamera = FUsingDesignCamera;
        FStoredFrustumCulling = FFrustumCulling;
        SetUsingDesignCamera(true);
        FFrustumCulling = false;
        FStoredOnMouseDown = std::exchange(OnMouseDown, nullptr);
        FStoredOnMouseUp = std::exchange(OnMouseUp, nullptr);
        FStoredOnMouseMove = std::exchange(OnMouseMove, nullptr);
        FStoredOnMouseWheel = std::exchange(OnMouseWheel, nullptr);
    }
}

void TVelmoraViewport::LockObjectsInEditMode() {
    const bool lock = FEditMode;
    std::function<void(fmx::TFmxObject &)> walk = [&](fmx::TFmxObject &parent) {
        for (fmx::TFmxObject *child : parent.Children()) {
            if (auto *control = dynamic_cast<fmx::TControl *>(child))
                control->SetLocked(lock);
            else if (auto *control3D = dynamic_cast<fmx::TControl3D *>(child))
                control3D->SetDesignLocked(lock);
            walk(*child);
        }
    };
    walk(*this);
    for (fmx::TControl3D *rig : {static_cast<fmx::TControl3D *>(FDesignCameraZ),
                                 static_cast<fmx::TControl3D *>(FDesignCameraX),
                                 static_cast<fmx::TControl3D *>(FDesignCamera)})
        if (rig)
            rig->SetLocked(!FEditMode);
}

void TVelmoraViewport::ResetEditMode(fmx::TPersistent *) {
    if (!FEditMode)
        return;
    BeginUpdate();
    {
        const auto end = sys::ScopeExit([this] { EndUpdate(); });
        for (fmx::TDummy *dummy : {FDesignCameraZ, FDesignCameraX}) {
            SetAbsoluteTransformation(*dummy, fmx::TMatrix3D::Identity);
            dummy->ResetRotationAngle();
            dummy->RotationAngle().SetPoint(fmx::TPoint3D(0, 0, 0));
        }
        FDesignCamera->ResetRotationAngle();
        FDesignCamera->RotationAngle().SetPoint(fmx::TPoint3D(0, 0, 0));
        FDesignCamera->Position().SetPoint(fmx::TPoint3D(0, -5, -20));
    }
    Invalidate();
}

void TVelmoraViewport::DesignMatrixChanged() {
    if (FDesignCameraX)
        FDesignCameraX->Position().SetPoint(FDesignPosition->Point());
}

void TVelmoraViewport::DesignRotationChanged() {
    if (!FDesignCameraX)
        return;
    FDesignCameraX->ResetRotationAngle();
    FDesignCameraX->RotationAngle().SetPoint(FDesignRotationAngle->Point());
}

void TVelmoraViewport::DesignRotateXChanged() {
    if (FDesignCameraX)
        FDesignCameraX->RotationAngle().SetX(FDesignRotationAngle->X());
}

void TVelmoraViewport::DesignRotateYChanged() {
    if (FDesignCameraX)
        FDesignCameraX->RotationAngle().SetY(FDesignRotationAngle->Y());
}

void TVelmoraViewport::DesignRotateZChanged() {
    if (FDesignCameraX)
        FDesignCameraX->RotationAngle().SetZ(FDesignRotationAngle->Z());
}

void TVelmoraViewport::DesignCameraTargetMouseDown(fmx::TControl3D *, int, int, float x, float y,
                                                   const fmx::TVector3D &, const fmx::TVector3D &) {
    FDTIsMouseDown = true;
    FDTMousePos = fmx::TPointF(x, y);
}

void TVelmoraViewport::DesignCameraTargetMouseUp(fmx::TControl3D *, int, int, float x, float y,
                                                 const fmx::TVector3D &, const fmx::TVector3D &) {
    FDTIsMouseDown = false;
    FDTMousePos = fmx::TPointF(x, y);
}

void TVelmoraViewport::DesignCameraTargetMouseMove(fmx::TControl3D *, int shift, float x, float y,
                                                   const fmx::TVector3D &, const fmx::TVector3D &) {
    const fmx::TShiftState keys = fmx::TShiftState::FromMask(static_cast<uint64_t>(static_cast<uint32_t>(shift)));
    const fmx::TPointF d = fmx::TPointF(x, y) - FDTMousePos;
    FDTMousePos = fmx::TPointF(x, y);
    if (!FDTIsMouseDown || !keys.Contains(fmx::ssShift))
        return;
    if (keys.Contains(fmx::ssLeft)) {
        // A move of no length has no direction to pan in.
        if (d.X == 0 && d.Y == 0)
            return;
        const fmx::TPoint3D forward =
            (FDesignCameraX->AbsolutePosition() - FDesignCamera->AbsolutePosition()).Normalize();
        const fmx::TPointF dir = d.Normalize();
        const fmx::TPoint3D left = FDesignCameraX->AbsoluteLeft().XYZ() * -1.0f;
        const fmx::TPoint3D v = forward * dir.Y + left * dir.X;
        if (v.Length() == 0)
            return;
        FDesignPosition->SetPoint(FDesignPosition->Point() + v.Normalize() * -0.25f);
        Invalidate();
    } else if (keys.Contains(fmx::ssRight)) {
        FDesignRotationAngle->SetPoint(FDesignRotationAngle->Point() + fmx::TPoint3D(0, d.X, 0));
        Invalidate();
    }
}

void TVelmoraViewport::DoOnDesignTimer(fmx::TPersistent *) {
    if (Visible() && ParentedVisible())
        Invalidate();
}

void TVelmoraViewport::PaintEditModeOverlay(fmx::TCanvas &canvas) {
    float opacity = Opacity();
    for (fmx::TFmxObject *p = Parent(); p; p = p->Parent())
        if (auto *control = dynamic_cast<fmx::TControl *>(p))
            opacity *= control->Opacity();
    const fmx::TRectF local = LocalRect();
    const fmx::TRectF frame(local.Left + 1.5f, local.Top + 1.5f, local.Right - 1.5f, local.Bottom - 1.5f);
    canvas.Stroke.Color = 0xFFFFFF00;
    canvas.Stroke.Thickness = 3.0f;
    canvas.DrawRect(frame, opacity, 0.0f, 0.0f);
    const fmx::TPoint3D at = FDesignCamera->AbsolutePosition();
    const fmx::TPoint3D turn = FDesignCameraX->RotationAngle().Point();
    const std::string text = sys::Format("Pos=(%n, %n, %n), Rotation=(%n, %n, %n)", at.X, at.Y, at.Z, turn.X,
                                         turn.Y, turn.Z);
    canvas.Stroke.Color = 0xFFFFFF00;
    // Text is filled: it takes the yellow of the frame, and the canvas's fill is the caller's again after.
    const fmx::TAlphaColor fill = canvas.Fill.Color;
    canvas.Fill.Color = 0xFFFFFF00;
    canvas.FillText(fmx::TRectF(0, 0, Width(), Height()), text, 0.5f, fmx::TTextAlign::Leading,
                    fmx::TTextAlign::Center);
    canvas.Fill.Color = fill;
}

// ---- picking and screenshots -------------------------------------------------------------------------

fmx::TControl3D *
TVelmoraViewport::PickChildren(bool designedToo,
                               const std::function<fmx::TControl3D *(fmx::TControl3D &)> &ask) {
    fmx::TControl3D *result = nullptr;
    for (fmx::TProjection projection : {fmx::TProjection::Screen, fmx::TProjection::Camera}) {
        fmx::TPickSettings::Distance() = 65535;
        fmx::TPickSettings::Projection() = projection;
        const auto &children = Children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            auto *control = dynamic_cast<fmx::TControl3D *>(*it);
            if (!control || !(control->Visible() || (designedToo && Designing())))
                continue;
            if (fmx::TControl3D *hit = ask(*control))
                result = hit;
        }
        if (result)
            break;
    }
    return result;
}

fmx::TControl3D *TVelmoraViewport::ObjectAtPoint(const fmx::TPointF &p) {
    return PickChildren(true, [&](fmx::TControl3D &control) { return control.ObjectAtPoint(p); });
}

fmx::TControl3D *TVelmoraViewport::FindTarget(const fmx::TPointF &p, const void *dragData) {
    return PickChildren(false, [&](fmx::TControl3D &control) { return control.FindTarget(p, dragData); });
}

fmx::TControl3D *TVelmoraViewport::RayCastIntersect(const fmx::TPointF &p) {
    sys::TLockGuard guard(FLock);
    fmx::TContext3D *context = GetContext();
    if (!context)
        return nullptr;
    const fmx::TBoundingBox box = FFrustum.ToBoundingBox();
    for (fmx::TControl3D *control : FRenderingList) {
        if (!(control->Visible() || (Designing() && !control->Locked())))
            continue;
        if (!control->HitTest() || (!control->OnMouseDown && !control->OnMouseUp && !control->OnMouseMove))
            continue;
        if (!IsSpecial(control) && !Intersects(BoundsOf(control), box))
            continue;
        fmx::TVector3D rayPos, rayDir, hit;
        context->Pick(p.X, p.Y, control->Projection(), rayPos, rayDir);
        if (!control->RayCastIntersect(rayPos, rayDir, hit))
            continue;
        if (control->OnMouseMove) {
            // The handler may free the control: the caller is never handed a freed one.
            const fmx::TComponentWatch watch(control);
            control->OnMouseMove(control, 0, p.X, p.Y, rayPos, rayDir);
            return watch.Freed() ? nullptr : control;
        }
        return control;
    }
    return nullptr;
}

fmx::TPoint3D TVelmoraViewport::ScreenToWorld(const fmx::TPointF &p) {
    auto *gl = GetContext();
    if (!gl || !FCamera)
        return {};
    return gl->ScreenToWorld(p, FCamera->Projection()).XYZ();
}

fmx::TPointF TVelmoraViewport::WorldToScreen(const fmx::TPoint3D &p) {
    fmx::TContext3D *context = GetContext();
    if (!context || !FCamera)
        return {};
    const fmx::TPoint3D screen = context->WorldToScreen(FCamera->Projection(), p);
    return {screen.X, screen.Y};
}

std::unique_ptr<fmx::TBitmap> TVelmoraViewport::MakeScreenshot() {
    MakePendingTargets();
    sys::TLockGuard guard(FLock);
    const float s = SceneScale() > 0 ? SceneScale() : 1.0f;
    float w = Width() * s, h = Height() * s;
    // Placed into the largest bitmap, keeping the aspect ratio.
    const float fit = std::min({1.0f, MaxBitmapSize / std::max(w, 1.0f), MaxBitmapSize / std::max(h, 1.0f)});
    w *= fit;
    h *= fit;
    auto shot = std::make_unique<fmx::TBitmap>(std::max(RoundToInt(w), 0), std::max(RoundToInt(h), 0));
    shot->SetBitmapScale(s);
    shot->Clear(0);
    if (FBitmap && !FBitmap->IsEmpty() && !shot->IsEmpty())
        for (int y = 0; y < shot->Height(); ++y)
            for (int x = 0; x < shot->Width(); ++x)
                shot->SetPixel(x, y,
                               FBitmap->Pixel(x * FBitmap->Width() / shot->Width(),
                                              y * FBitmap->Height() / shot->Height()));
    return shot;
}

void TVelmoraViewport::PublishProperties(fmx::TPropertyPublisher<TVelmoraViewport> &p) {
    using V = TVelmoraViewport;
    static const fmx::TEnumInfo multisample{"TMultisample", {"None", "TwoSamples", "FourSamples"}};
    static const fmx::TEnumInfo renderer{"TRendererType", {"ForwardRenderer", "LegacyRenderer"}};
    const auto part = [](int index) {
        return std::make_pair([index](const V &v) { return v.GetSaturationPart(index); },
                              [index](V &v, float value) { v.SetSaturationPart(index, value); });
    };
    p.Class<fmx::TCamera>("Camera", &V::GetCameraProperty, &V::SetCamera);
    p.Color("Color", &V::Color, &V::SetColor).SetDefault("$FFFFFFFF");
    p.Class<fmx::TPosition3D>("DesignPosition", [](const V &v) { return &v.DesignPosition(); });
    p.Class<fmx::TPosition3D>("DesignRotationAngle", [](const V &v) { return &v.DesignRotationAngle(); });
    p.Integer("FixedFrameRate", &V::FixedFrameRate, &V::SetFixedFrameRate);
    p.Boolean("Fog", &V::FogEnabled, &V::SetFogEnabled);
    p.AlphaColorF("FogColor", &V::FogColor, &V::SetFogColor);
    p.Float("FogDensity", &V::FogDensity, &V::SetFogDensity).SetDefault("0");
    p.Float("FogStart", &V::FogStart, &V::SetFogStart).SetDefault("0");
    p.Float("FogEnd", &V::FogEnd, &V::SetFogEnd).SetDefault("0");
    p.Boolean("FrustumCulling", &V::FrustumCulling, &V::SetFrustumCulling);
    p.Boolean("HighRes", &V::HighRes, &V::SetHighRes);
    p.Boolean("ManualRendering", &V::ManualRendering, &V::SetManualRendering);
    p.Enumeration("Multisample", multisample, &V::Multisample, &V::SetMultisample).SetDefault("FourSamples");
    const auto opaque = part(0), translucent = part(1), composite = part(2);
    p.Float("OpaqueSaturation", opaque.first, opaque.second).SetDefault("0");
    p.Float("TranslucentSaturation", translucent.first, translucent.second).SetDefault("0");
    p.Float("CompositeSaturation", composite.first, composite.second).SetDefault("0");
    p.Enumeration("RendererType", renderer, &V::RendererType, &V::SetRendererType);
    p.Boolean("UseFixedFrameRate", &V::UseFixedFrameRate, &V::SetUseFixedFrameRate);
    p.Boolean("UsingDesignCamera", &V::GetUsingDesignCamera, &V::SetUsingDesignCamera).SetDefault("True");
}

namespace {

// Everything of the rendering folder that a form stream can hold: a scene written with a pass in it must
// find the pass's class again when it is read.
std::vector<const fmx::TMetaClass *> StreamedClasses() {
    return {&TVelmoraViewport::StaticClass(),
            &TVelmoraCamera::StaticClass(),
            &TVelmoraController::StaticClass(),
            &TVelmoraRenderPassController::StaticClass(),
            &TVelmoraRenderPassBlur::StaticClass(),
            &TVelmoraRenderPassVSMBlur::StaticClass(),
            &TVelmoraRenderPassCustomDepth::StaticClass(),
            &TVelmoraRenderPassSMStoreDepth::StaticClass(),
            &TVelmoraRenderPassVSMStoreDepth::StaticClass(),
            &TVelmoraRenderPassDeferredComposite::StaticClass(),
            &TVelmoraRenderPassEnvironment::StaticClass(),
            &TVelmoraRenderPassReflection::StaticClass(),
            &TVelmoraRenderPassRefraction::StaticClass()};
}

} // namespace

void InitializeViewportModule() {
    for (const fmx::TMetaClass *c : StreamedClasses())
        fmx::RegisterClass(*c);
}

void FinalizeViewportModule() {
    const std::vector<const fmx::TMetaClass *> classes = StreamedClasses();
    for (auto c = classes.rbegin(); c != classes.rend(); ++c)
        fmx::UnRegisterClass(**c);
}

} // namespace velmora
