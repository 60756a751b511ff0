/*
 * Ties a render pass to a viewport and drives it through a frame: it makes the renderer that holds
 * the pass's target, files the pass by id in the registry of the viewport's main GL context, and
 * answers the running pass's callbacks. Because a registry entry runs on the renderer's context,
 * code that replaces or resizes the renderer takes the entry out first and puts it back
 * afterwards. The begin callback saves the camera and the end callback restores it, while the
 * viewport's current renderer is switched around the scene. Handlers may free the controller on
 * the way, so a lifetime token is tested after they return.
 */
#include "lib/rendering/Velmora.Controller.h"

#include "lib/rendering/Velmora.Viewport.h"
#include "lib/utils/Velmora.Utils.Components.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/ScopeExit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace velmora {

// Row vectors: the half-unit offset is the translation, in the fourth row (p * M gives (p + w) / 2).
const fmx::TMatrix3D C_BIAS_MATRIX = [] {
    // With w = 1, a coordinate of -1 becomes -0.5 + 0.5 = 0 and 1 becomes 0.5 + 0.5 = 1, so clip
    // space lands in the 0 to 1 range of a texture lookup. m44 stays 1 so that w passes through
    // unchanged.
    fmx::TMatrix3D m = fmx::TMatrix3D::Identity;
    m.m11 = 0.5f, m.m22 = 0.5f, m.m33 = 0.5f;
    m.m41 = 0.5f, m.m42 = 0.5f, m.m43 = 0.5f;
    m.m44 = 1.0f;
    return m;
}();

// The plane's value at the given position is cutOff, not 0. For position (0, 2, 0), normal (0, 1,
// 0) and cutOff 0.5, d is -2 + 0.5 = -1.5, so the plane lies at y = 1.5, half a unit behind the
// surface. The normal is used as given, so cutOff is a true distance only for a unit normal.
TPlaneF SurfacePlane(const fmx::TPoint3D &position, const fmx::TPoint3D &normal, float cutOff) {
    // The products are formed and summed in double, since large terms of opposite sign would lose
    // their small difference in float. The result is narrowed once, at the end.
    const double d = -(static_cast<double>(position.X) * normal.X + static_cast<double>(position.Y) * normal.Y +
                       static_cast<double>(position.Z) * normal.Z) +
                     cutOff;
    return TPlaneF::Create(normal, static_cast<float>(d));
}

namespace {

void ReadPassPoint(fmx::TPoint3D &field, fmx::TReader &reader) {
    const std::string text = reader.ReadString();
    // Values go into a copy first, so text that breaks off after one or two numbers cannot leave
    // the field half changed.
    fmx::TPoint3D read = field;
    float *targets[3] = {&read.X, &read.Y, &read.Z};
    const int stored = TComponentHelper::ParseFieldText(text, 3, false, [&](int i, double value) {
        // Infinity and NaN are refused, and so is a finite double such as 1e39, which is beyond
        // the float maximum of about 3.4e38 and could not be converted.
        if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
            return false;
        *targets[i] = static_cast<float>(value);
        return true;
    });
    // Anything but three stored values leaves the field exactly as it was.
    if (stored == 3)
        field = read;
}

} // namespace

void DefinePassPoint(fmx::TFiler &filer, const std::string &name, const std::function<fmx::TPoint3D()> &get,
                     const std::function<void(const fmx::TPoint3D &)> &set) {
    filer.DefineProperty(
        name,
        [get, set](fmx::TReader &reader) {
            // The current value is the starting point: when the text is refused, set is still
            // called, but with the value that was already there.
            fmx::TPoint3D point = get();
            ReadPassPoint(point, reader);
            set(point);
        },
        [get](fmx::TWriter &writer) { TComponentHelper::WritePoint3DField(get(), writer); }, true);
}

// Picks the texture the pass reads as its input: the renderer that was current before the pass
// began, else the viewport's main renderer, else, for a pass with no viewport, the texture current
// in the given context. The result may be null at each of these stages.
fmx::TTexture *TVelmoraRenderPassMaterial::GetPreviousRenderTexture(fmx::TContext3D *context) const {
    if (!FSource || !FSource->OwnerPass())
        return nullptr;
    TVelmoraRenderPassController *pass = FSource->OwnerPass();
    if (TVelmoraViewport *viewport = pass->Viewport()) {
        // Never the pass's own renderer: that is the target being drawn.
        TRenderer *previous = pass->PreviousRenderer() != pass->Renderer() ? pass->PreviousRenderer() : nullptr;
        TRenderer *renderer = previous ? previous : viewport->MainPassRenderer();
        return renderer && renderer->CompositeTexture() ? renderer->CompositeTexture()->Texture() : nullptr;
    }
    // The cast gives null both for a null context and for one that is not OpenGL, so the two cases
    // end the same way.
    auto *gl = dynamic_cast<TCustomContextOpenGL *>(context);
    return gl ? gl->GetCurrentTexture() : nullptr;
}

void TVelmoraIgnoredControl::Notification(fmx::TComponent *component, fmx::TOperation operation) {
    // Both sides are compared as TComponent pointers, so the component being removed is not used
    // as a control.
    if (operation == fmx::opRemove && FControl && static_cast<fmx::TComponent *>(FControl) == component)
        FControl = nullptr;
}

void TVelmoraIgnoredControl::AssignTo(fmx::TPersistent *dest) const {
    if (auto *other = dynamic_cast<TVelmoraIgnoredControl *>(dest)) {
        // Copies the bare reference without asking for free notification; SetIgnoredControls does
        // that for the whole list after the copy.
        other->FControl = FControl;
        return;
    }
    fmx::TCollectionItem::AssignTo(dest);
}

void TVelmoraIgnoredControl::PublishProperties(fmx::TPropertyPublisher<TVelmoraIgnoredControl> &p) {
    p.Class<fmx::TControl3D>("Control", &TVelmoraIgnoredControl::Control, &TVelmoraIgnoredControl::SetControl);
}

// An item whose control was removed holds null, so a null argument would match it.
// IsControlIgnored turns null away before it gets here.
bool TVelmoraIgnoredControls::Contains(const fmx::TControl3D *control) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Control() == control)
            return true;
    return false;
}

void TVelmoraIgnoredControls::Notification(fmx::TComponent *component, fmx::TOperation operation) {
    for (int i = 0; i < Count(); ++i)
        Items(i)->Notification(component, operation);
}

void TVelmoraController::PublishProperties(fmx::TPropertyPublisher<TVelmoraController> &p) {
    p.Boolean("Enabled", &TVelmoraController::EnabledSwitch, &TVelmoraController::SetEnabled);
}

void TVelmoraRenderPassController::PublishProperties(
    fmx::TPropertyPublisher<TVelmoraRenderPassController> &p) {
    using C = TVelmoraRenderPassController;
    // Static storage builds these tables once and keeps them valid after the call returns.
    static const fmx::TEnumInfo type{"TRenderPassType", {"Pre", "Intermediate", "Post"}};
    static const fmx::TEnumInfo method{"TRenderPassMethod", {"RenderListToFBO", "RectToFBO"}};
    static const fmx::TEnumInfo proc{"TRenderPassRenderingProc", {"DefaultRendering", "ListRendering"}};
    p.String("Id", &C::Id, &C::SetId);
    p.Enumeration("_Type", type, &C::Type, &C::SetType);
    p.Enumeration("Method", method, &C::Method, &C::SetMethod);
    p.Enumeration("RenderProc", proc, &C::RenderProc, &C::SetRenderProc);
    p.Class<TVelmoraViewport>("Viewport", &C::Viewport, &C::SetViewport);
    p.Integer("Iterations", &C::Iterations, &C::SetIterations);
    p.Integer("ViewportWidth", &C::ViewportWidth, &C::SetViewportWidth);
    p.Integer("ViewportHeight", &C::ViewportHeight, &C::SetViewportHeight);
    p.Boolean("OverwriteViewportSize", &C::OverwriteViewportSize, &C::SetOverwriteViewportSize);
    p.Boolean("ScaleViewportSize", &C::ScaleViewportSize, &C::SetScaleViewportSize);
    // The default is 0, which SetViewport takes as not set: it then fills in both the size and the
    // scale from the viewport.
    p.Float("ViewportScale", &C::ViewportScale, &C::SetViewportScale).SetDefault("0");
    p.Boolean("OverwriteColor", &C::OverwriteColor, &C::SetOverwriteColor);
    p.Color("BackgroundColor", &C::BackgroundColor, &C::SetBackgroundColor);
    p.Class<TVelmoraIgnoredControls>("IgnoredControls", &C::IgnoredControls, &C::SetIgnoredControls);
}

// Without preset no renderer is made here; it comes when SetViewport binds the pass to a viewport.
TVelmoraRenderPassController::TVelmoraRenderPassController(fmx::TComponent *owner, std::string id,
                                                           bool preset)
    : TVelmoraController(owner), FId(std::move(id)), FBiasMatrix(C_BIAS_MATRIX) {
    if (preset)
        Preset();
}

TVelmoraRenderPassController::~TVelmoraRenderPassController() {
    // A destroyed pass must not stay reachable from the viewport's list or the context's registry.
    if (FViewport && !FViewport->ComponentState().Contains(fmx::csDestroying)) {
        FViewport->RemoveRenderPass(this);
        // Also the viewport's current renderer, when a frame ended (or failed) in this pass.
        DropRegistration();
        FViewport->RemoveFreeNotification(this);
    }
    // Comes last because DropRegistration compares FRenderer with the viewport's current renderer
    // and so needs the pointer still set.
    FreeOwnRenderer();
}

void TVelmoraRenderPassController::FreeOwnRenderer() {
    // The member is cleared before anything is freed, so code reached from the renderer's
    // destruction cannot find the old pointer. A renderer that is not owned is just forgotten.
    TRenderer *renderer = std::exchange(FRenderer, nullptr);
    if (!FOwnsRenderer || !renderer)
        return;
    // A frame under way may still draw with it (one of its draws or handlers freed or rebuilt this pass):
    // the viewport keeps it until the frame ends.
    if (FViewport && FViewport->Drawing() && !FViewport->ComponentState().Contains(fmx::csDestroying))
        FViewport->KeepUntilFrameEnds(std::unique_ptr<TRenderer>(renderer));
    else
        delete renderer;
}

// Sets the defaults, finds a viewport through the owner, and then builds in order: the renderer
// needs the viewport, and the textures need the renderer. With no viewport the two building steps
// return at once.
void TVelmoraRenderPassController::Preset() {
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FBlendings = {};
    FRendererType = TRendererType::ForwardRenderer;
    FRendererFlags = 0;
    FIterations = 1;
    TVelmoraViewport *viewport = dynamic_cast<TVelmoraViewport *>(Owner());
    // The owner may be the viewport itself or a 3D control placed in one; the second case is tried
    // only when the first fails.
    if (!viewport)
        if (auto *control = dynamic_cast<fmx::TControl3D *>(Owner()); control && control->Viewport())
            viewport = dynamic_cast<TVelmoraViewport *>(control->Viewport()->GetObject());
    if (viewport) {
        WatchViewport(viewport);
        // In the default rounding mode nearbyint takes halves to the even neighbour: a width of
        // 100.5 gives 100 and 101.5 gives 102.
        FViewportSize = fmx::TPoint(static_cast<int>(std::nearbyint(viewport->Width())),
                                    static_cast<int>(std::nearbyint(viewport->Height())));
        FViewportScale = viewport->GetViewportScale();
    }
    DoCreateRenderer();
    DoSetupTextures();
    MatricesChanged();
    FTextureMatrix = fmx::TMatrix3D::Identity;
    FBiasMatrix = C_BIAS_MATRIX;
    DoCreateIgnoredControls();
}

// The collection is made on first use, also from the const getter, which therefore never returns
// null. The collection wants a non-const owner, hence the cast.
void TVelmoraRenderPassController::DoCreateIgnoredControls() const {
    if (!FIgnoredControls)
        FIgnoredControls =
            std::make_unique<TVelmoraIgnoredControls>(const_cast<TVelmoraRenderPassController *>(this));
}

TVelmoraIgnoredControls *TVelmoraRenderPassController::IgnoredControls() const {
    DoCreateIgnoredControls();
    return FIgnoredControls.get();
}

// Copies the items into the pass's own collection; the collection passed in stays with the caller.
// Null empties the list.
void TVelmoraRenderPassController::SetIgnoredControls(TVelmoraIgnoredControls *value) {
    TVelmoraIgnoredControls *own = IgnoredControls();
    if (value == own)
        return;
    if (value)
        own->Assign(value);
    else
        own->Clear();
    // Each copied control is watched from here on, so that its removal reaches Notification and
    // clears the reference instead of leaving it dangling.
    for (int i = 0; i < own->Count(); ++i)
        if (fmx::TControl3D *control = own->Items(i)->Control())
            control->FreeNotification(this);
}

// Leaves the pointer as it comes, so this class supplies no texture of its own when the renderer
// asks through the event set up in DoCreateRenderer.
void TVelmoraRenderPassController::DoOnCreateCompositeTexture(void *, const fmx::TPoint &, float,
                                                              std::unique_ptr<TVelmoraTextureBitmap> &) {}

void TVelmoraRenderPassController::DoSetupTextures() {
    if (!FViewport)
        return;
    if (FRenderer)
        FRenderer->Reset();
    // The size handed on is in scaled pixels: a viewport 801 wide at scale 1.5 gives 1201.5, which
    // rounds to 1202. The pass's own FViewportSize, by contrast, is kept unscaled with its scale
    // beside it.
    const float scale = FViewport->GetViewportScale();
    const int width = static_cast<int>(std::nearbyint(FViewport->Width() * scale));
    const int height = static_cast<int>(std::nearbyint(FViewport->Height() * scale));
    if (FRenderer)
        DoSetupTexturesByViewport(FRenderer->SharedContext(), width, height);
}

// An owned renderer is replaced and a borrowed one is kept and only applied again. The context
// argument comes from the renderer that may be replaced here, so it must not be used after
// DoCreateRenderer. This version ignores the size as well.
void TVelmoraRenderPassController::DoSetupTexturesByViewport(fmx::TContext3D *, int, int) {
    // The new renderer takes the pass size as it is now.
    if (!FRenderer || FOwnsRenderer)
        DoCreateRenderer();
    if (FRenderer)
        FRenderer->Apply();
}

void TVelmoraRenderPassController::DoCreateRenderer() {
    // Without a viewport the present renderer stays as it is, since nothing has been taken down
    // yet.
    if (!FViewport)
        return;
    // An entry in the context's registry and the viewport's current renderer refer to the old renderer's
    // context: both let go of it before it is freed, and the entry comes back on the new one.
    const bool registered = FRenderer && DropRegistration();
    FreeOwnRenderer();
    // Set before the new renderer exists, so that whatever the switch assigns is freed by the next
    // FreeOwnRenderer, even if the one before was borrowed.
    FOwnsRenderer = true;
    // The renderer reports back through this closure, which holds a plain pointer to the
    // controller.
    const auto event = [this](void *sender, const fmx::TPoint &size, float scale,
                              std::unique_ptr<TVelmoraTextureBitmap> &texture) {
        DoOnCreateCompositeTexture(sender, size, scale, texture);
    };
    switch (FRendererType) {
    case TRendererType::ForwardRenderer:
        FRenderer = new TForwardRenderer(FId, this, FRendererFlags, event);
        break;
    case TRendererType::LegacyRenderer:
        FRenderer = new TLegacyRenderer(FId, this, FRendererFlags, event);
        break;
    default:
        // The old renderer is already gone here, so after this throw FRenderer is null and the
        // registry entry has not been put back.
        throw sys::Exception("renderer type not supported in render-pass " + FId);
    }
    // Only a pass that was registered before is registered again, so making a renderer does not
    // register a new pass as a side effect.
    if (registered)
        UpdateRenderPass();
}

// The registry belongs to the context of the viewport's main renderer, not to the pass's own,
// although the passes filed there run on their own renderers' contexts. The result is null until
// the viewport has a main renderer.
TCustomContextOpenGL *TVelmoraRenderPassController::RegistryContext() const {
    TRenderer *main = FViewport ? FViewport->MainPassRenderer() : nullptr;
    return main ? main->SharedContext() : nullptr;
}

// Tells whether an entry of this controller was taken out. Callers that replace or resize the
// renderer keep the answer and call UpdateRenderPass afterwards only when it is true.
bool TVelmoraRenderPassController::DropRegistration() {
    if (!FViewport)
        return false;
    TCustomContextOpenGL *gl = RegistryContext();
    TRenderPass *pass = gl && gl->RenderPasses() ? gl->RenderPasses()->Find(FId) : nullptr;
    // Two controllers may carry the same id; an entry that belongs to the other one is treated as
    // not found.
    if (pass && pass->Controller() != this)
        pass = nullptr;
    // A pass in the middle of its scene (its controller freed or rebuilt by one of its own handlers) ends
    // the scene first, which hands the viewport back the renderer it had before.
    if (pass)
        pass->Detach();
    // Done whether or not there is an entry, because the caller is about to free the renderer or
    // remake its context. It follows Detach, which may itself have changed the current renderer.
    if (FRenderer && FViewport->GetCurrentRenderer() == FRenderer)
        FViewport->SetCurrentRenderer(nullptr);
    if (!pass)
        return false;
    RemoveOwnEntry(*gl, FId, pass);
    return true;
}

void TVelmoraRenderPassController::RemoveOwnEntry(TCustomContextOpenGL &gl, const std::string &id,
                                                  TRenderPass *pass) const {
    // The order matters: the pass is detached and leaves the intermediate list while it surely
    // still exists, because removal from the registry may free it. DropRegistration has detached
    // it already, but DoUnregisterRenderPassInContext calls here without doing so.
    pass->Detach();
    gl.RemoveIntermediatePass(pass);
    gl.RenderPasses()->Remove(id);
    // The registry frees what it holds under an id; under the empty id it leaves the pass to whoever made
    // it, and that is this controller. A frame under way may be running it (a draw in its own list freed
    // this controller): the viewport keeps it until the frame ends.
    if (id.empty())
        FViewport->KeepUntilFrameEnds(std::unique_ptr<TRenderPass>(pass));
}

void TVelmoraRenderPassController::ResizeRenderer() {
    if (!FRenderer)
        return;
    // A new size makes the renderer's context anew: a registry entry on the old one goes with it.
    const bool registered = DropRegistration();
    // Size and scale go in separately: FViewportSize is the unscaled size and the scale is not
    // multiplied in beforehand.
    FRenderer->Resize(FViewportSize, FViewportScale);
    if (registered)
        UpdateRenderPass();
}

void TVelmoraRenderPassController::RemakeLostTargets() {
    if (!FRenderer || !FRenderer->TargetLost())
        return;
    // The registry entry runs on the context that goes: it follows to the new one.
    const bool registered = DropRegistration();
    // The renderer object itself is kept, so pointers to it stay valid, unlike after
    // DoCreateRenderer, which makes a new one.
    FRenderer->Rebuild();
    FRenderer->Apply();
    if (registered)
        UpdateRenderPass();
}

// Makes a new renderer even when the type is the same as before. Without a viewport the type is
// just stored, and the renderer made later takes it.
void TVelmoraRenderPassController::SetRendererType(TRendererType value) {
    FRendererType = value;
    // A frame under way keeps drawing with the renderer this one replaces until it ends (FreeOwnRenderer).
    DoCreateRenderer();
    if (FRenderer)
        FRenderer->Apply();
}

TVelmoraRenderPassController *TVelmoraRenderPassController::GetInputPass() const {
    return FShader ? FShader->InputPass() : nullptr;
}

void TVelmoraRenderPassController::SetInputPass(TVelmoraRenderPassController *value) {
    // The input is kept in the shader, so without one there is nowhere to store it and the call
    // has no effect.
    if (!FShader)
        return;
    // A pass cannot read the texture it draws into: named as its own input it has none.
    if (value == this)
        value = nullptr;
    // Read before it is overwritten, because the old input's free notification may have to be
    // undone. If A and B read each other and A switches to C, B still reads A, so the link between
    // A and B stays.
    TVelmoraRenderPassController *old = FShader->InputPass();
    FShader->SetInputPassDirect(value);
    // The input is watched: a pass freed between frames is forgotten, never read. The link between two
    // passes is one for both ways, so it stays while the old input still reads this pass.
    if (old && old != value && old->GetInputPass() != this)
        old->RemoveFreeNotification(this);
    if (value)
        value->FreeNotification(this);
}

void TVelmoraRenderPassController::SetOverwriteColor(bool value) {
    FOverwriteColor = value;
    ApplyBackgroundColor();
}

void TVelmoraRenderPassController::SetBackgroundColor(fmx::TAlphaColor value) {
    // The colour is stored even while FOverwriteColor is off and takes effect once that is
    // switched on.
    FBackgroundColor = value;
    ApplyBackgroundColor();
}

// The pass's own colour counts only with FOverwriteColor; otherwise the viewport's is used, and
// opaque black when there is none. DoOnBeginRenderPassSetup calls this too, so a changed viewport
// colour is picked up when the pass next begins.
void TVelmoraRenderPassController::ApplyBackgroundColor() {
    if (!FRenderer)
        return;
    if (FOverwriteColor)
        FRenderer->SetColor(fmx::TAlphaColorF::Create(FBackgroundColor));
    else if (FViewport)
        FRenderer->SetColor(fmx::TAlphaColorF::Create(FViewport->Color()));
    else
        FRenderer->SetColor(fmx::TAlphaColorF(0, 0, 0, 1));
}

void TVelmoraRenderPassController::SetViewportWidth(int value) {
    // Checked before it is stored, so a refused width leaves the old one in place. The target
    // itself is not resized here; SetViewportSize does that at once.
    CheckTargetSide("ViewportWidth", value);
    FViewportSize.X = value;
    MatricesChanged();
}

void TVelmoraRenderPassController::SetViewportHeight(int value) {
    CheckTargetSide("ViewportHeight", value);
    FViewportSize.Y = value;
    MatricesChanged();
}

// Asks the pass's own context first, then the viewport's main one. A driver that answers 16384
// gives 16384; with no context, or an answer of 0 or less, the limit is 2 to the power of 30, so a
// size can be set before there is a GL to ask.
int TVelmoraRenderPassController::LargestTargetSide(bool cube) const {
    constexpr int largestPowerOfTwo = 1 << 30;
    TCustomContextOpenGL *gl = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!gl)
        gl = RegistryContext();
    const int driver = !gl ? 0 : cube ? gl->MaxCubeMapSize() : gl->MaxTextureSize();
    return driver > 0 && driver < largestPowerOfTwo ? driver : largestPowerOfTwo;
}

void TVelmoraRenderPassController::CheckTargetSide(const char *property, int value, bool cube) const {
    // 0 takes the viewport's side when the pass joins one; below that no target has a side.
    if (value < 0)
        throw sys::EArgumentOutOfRangeException(
            sys::Format("render pass %s - %s %d is below 0, the least side (which takes the viewport's)",
                        Name().empty() ? std::string(ClassName()) : Name(), std::string(property), value));
    // The limit itself is allowed: with 16384 as the largest side, 16384 passes and 16385 throws.
    if (const int largest = LargestTargetSide(cube); value > largest)
        throw sys::EArgumentOutOfRangeException(
            sys::Format("render pass %s - %s %d is beyond the largest texture side %d of this GL",
                        Name().empty() ? std::string(ClassName()) : Name(), std::string(property), value,
                        largest));
}

fmx::TMatrix3D TVelmoraRenderPassController::GetViewMatrix(fmx::TContext3D *context) {
    // The matrix is cached until the flag is raised again, which the begin and end setup both do,
    // so a pass does not keep the view of the frame before.
    if (FRecalcViewMatrix) {
        fmx::TCamera *camera = FViewport ? FViewport->GetCurrentCamera() : nullptr;
        fmx::TContext3D *own = FRenderer ? FRenderer->SharedContext() : nullptr;
        // The viewport's camera comes first, then the camera matrix of the pass's own context,
        // then that of the context passed in, and last the identity.
        FViewMatrix = camera    ? camera->CameraMatrix()
                      : own     ? own->CurrentCameraMatrix()
                      : context ? context->CurrentCameraMatrix()
                                : fmx::TMatrix3D::Identity;
        FRecalcViewMatrix = false;
    }
    return FViewMatrix;
}

fmx::TMatrix3D TVelmoraRenderPassController::GetViewMatrix() {
    fmx::TContext3D *own = FRenderer ? FRenderer->SharedContext() : nullptr;
    // With no context of its own the pass answers with the identity and leaves the cache and its
    // flag alone.
    return own ? GetViewMatrix(own) : fmx::TMatrix3D::Identity;
}

fmx::TMatrix3D TVelmoraRenderPassController::GetProjectionMatrix(fmx::TContext3D *) {
    if (!FRecalcProjMatrix)
        return FProjMatrix;
    // A pass with a size of its own needs its own perspective, since the viewport's has the
    // viewport's aspect. A target of 1024 by 512 gives an aspect of 2; a height of 0 gives 1
    // instead of a division by zero. The angle is in degrees, 45 without a camera.
    if (FOverwriteViewportSize) {
        fmx::TCamera *camera = FViewport ? FViewport->GetCurrentCamera() : nullptr;
        const float angle = camera ? camera->AngleOfView() : 45.0f;
        const float aspect = FViewportSize.Y == 0
                                 ? 1.0f
                                 : static_cast<float>(FViewportSize.X) / static_cast<float>(FViewportSize.Y);
        FProjMatrix = fmx::TMatrix3D::CreatePerspectiveFovRH(angle * static_cast<float>(M_PI) / 180.0f,
                                                             aspect, 1.0f, 1000.0f);
        FRecalcProjMatrix = false;
    } else if (fmx::TContext3D *own = FRenderer ? FRenderer->SharedContext() : nullptr) {
        // A pass that follows the viewport takes the projection its context already has. With no
        // context either, the flag stays up, so the old matrix is returned and the next call tries
        // again.
        FProjMatrix = own->CurrentProjectionMatrix();
        FRecalcProjMatrix = false;
    }
    return FProjMatrix;
}

fmx::TMatrix3D TVelmoraRenderPassController::GetProjectionMatrix() {
    fmx::TContext3D *own = FRenderer ? FRenderer->SharedContext() : nullptr;
    return own ? GetProjectionMatrix(own) : fmx::TMatrix3D::Identity;
}

void TVelmoraRenderPassController::SetId(const std::string &value) {
    // Kept because the registry still files the pass under the old id after FId has changed.
    const std::string old = FId;
    FId = value;
    if (old != value)
        DoUnregisterRenderPassInContext(old, value);
    if (!FId.empty() && FViewport)
        FViewport->UpdateRenderPasses();
}

void TVelmoraRenderPassController::SetType(TRenderPassType value) {
    FType = value;
    if (!FId.empty() && FViewport)
        FViewport->UpdateRenderPasses();
}

void TVelmoraRenderPassController::SetViewport(TVelmoraViewport *value) {
    if (FViewport && FViewport != value) {
        // The old viewport's context stops running the pass: an entry left there would call back a pass
        // that may be freed before the viewport's next frame.
        DropRegistration();
        FViewport->RemoveRenderPass(this);
    }
    WatchViewport(value);
    if (!value)
        return;
    // The id is not changing here: the call removes an entry this controller may already have in
    // the context of the viewport it joins, before its renderer is resized below.
    DoUnregisterRenderPassInContext(FId, FId);
    // One missing part replaces all three. A size of 1024 by 0 becomes the viewport's width,
    // height and scale, and the 1024 is dropped.
    if (FViewportSize.X == 0 || FViewportSize.Y == 0 || FViewportScale == 0) {
        FViewportSize = fmx::TPoint(static_cast<int>(std::nearbyint(value->Width())),
                                    static_cast<int>(std::nearbyint(value->Height())));
        FViewportScale = value->GetViewportScale();
    }
    // Now that there is a GL to ask, a size set before (read from a stream, say) is checked before the
    // targets take memory for it.
    CheckTargetSide("ViewportWidth", FViewportSize.X);
    CheckTargetSide("ViewportHeight", FViewportSize.Y);
    if (!FRenderer)
        DoCreateRenderer();
    ResizeRenderer();
    DoSetupTextures();
    // The viewport gets the pass last, when its size is checked and its renderer and textures are
    // set up.
    value->AddRenderPass(this);
}

void TVelmoraRenderPassController::SetViewportSize(const fmx::TPoint &value) {
    // Both sides are checked before either is stored, so a bad height does not leave a new width
    // beside the old height.
    CheckTargetSide("ViewportWidth", value.X);
    CheckTargetSide("ViewportHeight", value.Y);
    FViewportSize = value;
    MatricesChanged();
    ResizeRenderer();
}

void TVelmoraRenderPassController::SetViewportSizeAndScaleWithoutResize(TVelmoraViewport *viewport,
                                                                        const fmx::TPoint &size,
                                                                        float scale) {
    // Stores the values as they are: no range check, no resize, and no change to the registry or
    // the viewport's list. A null viewport keeps the present binding.
    FViewportSize = size;
    FViewportScale = scale;
    MatricesChanged();
    if (viewport)
        WatchViewport(viewport);
}

// Only moves the reference and the free notification. Registry entries and the viewport's list of
// passes are left to the caller, which is why SetViewport deals with them before it calls this.
void TVelmoraRenderPassController::WatchViewport(TVelmoraViewport *value) {
    if (FViewport && FViewport != value)
        FViewport->RemoveFreeNotification(this);
    FViewport = value;
    if (value)
        value->FreeNotification(this);
}

void TVelmoraRenderPassController::Notification(fmx::TComponent *component, fmx::TOperation operation) {
    TVelmoraController::Notification(component, operation);
    if (operation != fmx::opRemove)
        return;
    if (component == FViewport) {
        // A viewport being freed may no longer be one (a plain delete tells us from its base destructor,
        // for every pass bound to it): it is forgotten, never called back.
        if (ComponentState().Contains(fmx::csDestroying) || component->ComponentState().Contains(fmx::csDestroying))
            FViewport = nullptr;
        else
            SetViewport(nullptr);
        FViewport = nullptr;
    }
    // The link is cut directly, because SetInputPass would call methods on the old input, which is
    // the very component being removed.
    if (FShader && component == FShader->InputPass())
        FShader->SetInputPassDirect(nullptr);
    // Items stay; only the reference to the removed control is cleared.
    if (FIgnoredControls)
        FIgnoredControls->Notification(component, operation);
}

void TVelmoraRenderPassController::UpdateOnResize() {
    MatricesChanged();
    if (!FViewport)
        return;
    // A pass of a fixed size (a light's map) keeps it; any other follows the viewport.
    if (!FOverwriteViewportSize)
        FViewportSize = fmx::TPoint(static_cast<int>(std::nearbyint(FViewport->Width())),
                                    static_cast<int>(std::nearbyint(FViewport->Height())));
    // The scale follows the viewport even when the size is fixed.
    FViewportScale = FViewport->GetViewportScale();
    DoSetupTextures();
}

namespace {
// Raised through the controller's own steps when a handler freed it; caught where the pass called in.
struct TControllerFreed {};
} // namespace

// Reads its argument and no member, since the controller may be gone by the time it is called.
void TVelmoraRenderPassController::LeaveIfFreed(const std::weak_ptr<void> &lifetime) {
    if (lifetime.expired())
        throw TControllerFreed{};
}

void TVelmoraRenderPassController::WirePass(TRenderPass &pass) {
    pass.SetId(FId);
    pass.SetType(FType);
    pass.SetMethod(FMethod);
    // A handler may free the controller (and its registry entry) at any point: from then on nothing of
    // the controller is touched, and the running pass sees it detached.
    pass.OnBeginRendering = [this](fmx::TContext3D *, int32_t count, TRenderPass *p) {
        // Copied to the stack before the handler runs, because FLifetime itself cannot be read
        // once the controller has been freed. The same pattern is used around the setup handlers.
        const std::weak_ptr<void> lifetime = FLifetime;
        // The exception unwinds out of the nested setup call and stops here, so the running pass
        // does not see it. Other exceptions from a handler go on to the caller.
        try {
            if (OnBeginRender && FRenderer) {
                OnBeginRender(this, FRenderer->SharedContext(), count, p);
                LeaveIfFreed(lifetime);
                // The handler ended the pass's scene (it freed the viewport, say): the pass runs no setup
                // into a target it no longer has bound.
                if (p && p->Controller() != this)
                    return;
            }
            DoOnBeginRenderPassSetup(count, p);
        } catch (const TControllerFreed &) {
        }
    };
    // Mirrors the begin callback: setup ends first and OnEndRender comes last, so the two pairs of
    // handlers nest. No lifetime check follows OnEndRender, because nothing of the controller is
    // used after it.
    pass.OnEndRendering = [this](fmx::TContext3D *, int32_t count, TRenderPass *p) {
        const std::weak_ptr<void> lifetime = FLifetime;
        try {
            DoOnEndRenderPassSetup(count, p);
            if (OnEndRender && FRenderer)
                OnEndRender(this, FRenderer->SharedContext(), count, p);
        } catch (const TControllerFreed &) {
        }
    };
}

void TVelmoraRenderPassController::UpdateRenderPass() {
    // A pass without a viewport adopts its owner when that is one; SetViewport then gives it a
    // renderer and adds it to the viewport's list.
    if (!FViewport) {
        auto *viewport = dynamic_cast<TVelmoraViewport *>(Owner());
        if (!viewport)
            return;
        SetViewport(viewport);
    }
    auto *gl = RegistryContext();
    if (!gl || !FRenderer || !FRenderer->SharedContext() || IsInternalRenderPass() || !gl->RenderPasses())
        return;
    TRenderPass *pass = gl->RenderPasses()->Find(FId);
    if (!pass) {
        // The unique_ptr keeps the new pass until Add has returned, so an exception there does not
        // leak it. Once released, it is no longer owned by this function.
        auto made = std::make_unique<TRenderPass>(FRenderer->SharedContext(), this);
        gl->RenderPasses()->Add(FId, made.get());
        pass = made.release();
        if (FType == TRenderPassType::Intermediate)
            gl->AddIntermediatePass(pass);
    }
    // Another pass with the same id owns the entry: its callbacks stay its own.
    if (pass->Controller() != this)
        return;
    // Runs for an existing entry too, so a changed id, type or method reaches a pass that was
    // registered earlier.
    WirePass(*pass);
}

// Gives the caller a pass with the same callbacks as the registered one, without filing it in the
// registry here. The caller owns it, and null means there is no context to draw in yet.
std::unique_ptr<TRenderPass> TVelmoraRenderPassController::CreateRenderPassInstance(fmx::TContext3D *) {
    if (!FRenderer || !FRenderer->SharedContext())
        return nullptr;
    auto pass = std::make_unique<TRenderPass>(FRenderer->SharedContext(), this);
    WirePass(*pass);
    return pass;
}

void TVelmoraRenderPassController::DoUnregisterRenderPassInContext(const std::string &oldId,
                                                                   const std::string &newId) {
    if (!FViewport)
        return;
    auto *gl = RegistryContext();
    if (!gl || !gl->RenderPasses())
        return;
    // Both ids are looked up, but an entry goes only if this controller owns it. If another
    // controller already holds the new id, its entry stays.
    for (const std::string &id : {oldId, newId})
        if (TRenderPass *pass = gl->RenderPasses()->Find(id); pass && pass->Controller() == this)
            RemoveOwnEntry(*gl, id, pass);
}

void TVelmoraRenderPassController::DoOnBeginRenderPassSetup(int count, TRenderPass *pass) {
    // A pass may look through its own camera; what comes after it (the next pass, picking) must see the
    // scene's again.
    FRecalcViewMatrix = true;
    if (fmx::TContext3D *context = FRenderer ? FRenderer->SharedContext() : nullptr) {
        // Saved before OnBeginSetup runs, so a camera set by that handler is undone when the pass
        // ends. The background colour is applied before the handler as well, which lets the
        // handler change it.
        FPrevViewMatrix = context->CurrentCameraMatrix();
        FPrevProjMatrix = context->CurrentProjectionMatrix();
        ApplyBackgroundColor();
    }
    if (OnBeginSetup && FRenderer) {
        const std::weak_ptr<void> lifetime = FLifetime;
        OnBeginSetup(this, FRenderer->SharedContext(), count, pass);
        LeaveIfFreed(lifetime);
    }
}

void TVelmoraRenderPassController::DoOnEndRenderPassSetup(int count, TRenderPass *pass) {
    // The handler comes first, while the pass's own camera is still in place; the saved camera is
    // put back after it.
    if (OnEndSetup && FRenderer) {
        const std::weak_ptr<void> lifetime = FLifetime;
        OnEndSetup(this, FRenderer->SharedContext(), count, pass);
        LeaveIfFreed(lifetime);
    }
    // GetViewMatrix may have cached the pass's own camera during the draw, so the next call has to
    // read it afresh.
    FRecalcViewMatrix = true;
    if (fmx::TContext3D *context = FRenderer ? FRenderer->SharedContext() : nullptr)
        context->SetCameraMatrix(FPrevViewMatrix);
}

// Null means there is no viewport, or no texture while designing. Otherwise a missing texture
// throws, so a run-time caller bound to a viewport gets a texture or an exception.
fmx::TTexture *TVelmoraRenderPassController::GetOutputTexture() const {
    if (!FViewport)
        return nullptr;
    if (FRenderer && FRenderer->CompositeTexture())
        if (fmx::TTexture *texture = FRenderer->CompositeTexture()->Texture())
            return texture;
    if (Designing())
        return nullptr;
    throw sys::Exception(sys::Format("<WARNING> %s - Output-Texture not assigned", ClassName()));
}

fmx::TMatrix3D TVelmoraRenderPassController::GetTextureMatrix(fmx::TContext3D *, bool useBias) const {
    // With row vectors the left factor acts first: a point goes through the texture matrix and
    // then through the bias into the 0 to 1 range.
    return useBias ? FTextureMatrix * FBiasMatrix : FTextureMatrix;
}

fmx::TMatrix3D TVelmoraRenderPassController::GetCurrentModelViewProjectionMatrix() const {
    if (!FRenderer || !FRenderer->SharedContext())
        return fmx::TMatrix3D::Identity;
    return FRenderer->SharedContext()->CurrentModelViewProjectionMatrix();
}

fmx::TMatrix3D TVelmoraRenderPassController::GetCurrentViewProjectionMatrix() const {
    if (!FRenderer || !FRenderer->SharedContext())
        return fmx::TMatrix3D::Identity;
    const fmx::TContext3D &context = *FRenderer->SharedContext();
    // Camera before projection, again for row vectors: a world point is taken into view space and
    // then projected.
    return context.CurrentCameraMatrix() * context.CurrentProjectionMatrix();
}

void TVelmoraRenderPassController::IgnoreControl(fmx::TControl3D *control) {
    if (!control)
        return;
    control->FreeNotification(this);
    // There is no test for duplicates: ignoring the same control twice adds two items, which makes
    // no difference to IsControlIgnored.
    IgnoredControls()->Add()->SetControl(control);
}

bool TVelmoraRenderPassController::IsControlIgnored(const fmx::TControl3D *control) const {
    // Uses the field rather than the getter, so that asking the question does not create an empty
    // collection.
    return control && FIgnoredControls && FIgnoredControls->Contains(control);
}

void TVelmoraRenderPassController::BeginRenderPassRendering(fmx::TContext3D *, fmx::TAlphaColor, float,
                                                            uint32_t) {
    if (!FViewport || !FRenderer)
        return;
    auto *gl = FRenderer->SharedContext();
    if (!gl)
        return;
    // Remembered for two uses: the material reads the previous renderer's texture as input, and
    // EndRenderPassRendering hands that renderer back to the viewport.
    FPreviousRenderer = FViewport->GetCurrentRenderer();
    FViewport->SetCurrentRenderer(FRenderer);
    gl->BindDefaultBuffer();
    gl->BeginSceneRendering();
}

void TVelmoraRenderPassController::EndRenderPassRendering(fmx::TContext3D *) {
    if (!FRenderer)
        return;
    if (auto *gl = FRenderer->SharedContext()) {
        // Undoes the begin in reverse order: the scene is closed before its buffer is unbound.
        gl->EndSceneRendering();
        gl->UnbindDefaultBuffer();
    }
    // The viewport copies its picture from the current renderer after the frame: a pass that drew a target
    // of its own hands the renderer back, or its texture would become the picture.
    if (FViewport && FViewport->GetCurrentRenderer() == FRenderer && !DrawsOverPicture())
        FViewport->SetCurrentRenderer(FPreviousRenderer);
}

// True when the pass and all the inputs behind it are Post passes drawn as a rectangle, and the
// last has no input, so the chain starts from the picture itself. One Pre pass in the chain makes
// it false.
bool TVelmoraRenderPassController::DrawsOverPicture() const {
    // Follows the inputs back; a loop of inputs never reaches the picture.
    const TVelmoraRenderPassController *pass = this;
    // The step limit ends a loop such as A reading B and B reading A, which would otherwise run
    // forever; the answer is then false.
    for (int step = 0; pass && step < 64; ++step) {
        if (pass->FType != TRenderPassType::Post || pass->FMethod != TRenderPassMethod::RectToFBO)
            return false;
        pass = pass->GetInputPass();
        if (!pass)
            return true;
    }
    return false;
}

fmx::TPoint TVelmoraRenderPassController::ComputeRenderingSize(int width, int height) const {
    fmx::TContext3D *context = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!context)
        return {0, 0};
    auto round = [](float v) { return static_cast<int>(std::nearbyint(v)); };
    // The pass's own size wins over the arguments, and these win over the context's size, provided
    // both are above zero.
    fmx::TPoint size = FOverwriteViewportSize      ? FViewportSize
                       : (width > 0 && height > 0) ? fmx::TPoint(width, height)
                                                   : fmx::TPoint(context->Width(), context->Height());
    if (FScaleViewportSize)
        size = fmx::TPoint(round(size.X * FViewportScale), round(size.Y * FViewportScale));
    // Rounded after each factor, not once: 801 at a pass scale of 0.5 is 400.5, rounded to 400,
    // and a context scale of 2 then gives 800, not 801.
    return fmx::TPoint(round(size.X * context->Scale()), round(size.Y * context->Scale()));
}

std::array<fmx::TPointF, 4> TVelmoraRenderPassController::QuadTexCoords(const fmx::TRectF &rect,
                                                                        const fmx::TPointF &offset,
                                                                        const fmx::TPoint &size) {
    // An empty texture counts as one pixel, which avoids a division by zero.
    const float w = static_cast<float>(size.X == 0 ? 1 : size.X);
    const float h = static_cast<float>(size.Y == 0 ? 1 : size.Y);
    // The order matches the corners in RenderToContext, but top and bottom are swapped, so the top
    // left vertex reads the bottom of the rectangle. With a rectangle of 100 by 50 at the origin
    // and a texture of 200 by 100, the first corner gets (0, 0.5) and the third (0.5, 0).
    return {fmx::TPointF((offset.X + rect.Left) / w, (offset.Y + rect.Bottom) / h),
            fmx::TPointF((offset.X + rect.Right) / w, (offset.Y + rect.Bottom) / h),
            fmx::TPointF((offset.X + rect.Right) / w, (offset.Y + rect.Top) / h),
            fmx::TPointF((offset.X + rect.Left) / w, (offset.Y + rect.Top) / h)};
}

void TVelmoraRenderPassController::RenderToContext(fmx::TContext3D *, fmx::TTexture *texture,
                                                   const fmx::TRectF &rect, const fmx::TPointF &offset) {
    if (!FRenderer || !FRenderer->SharedContext())
        return;
    auto *gl = FRenderer->SharedContext();
    if (!gl)
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    // While designing, these checks are skipped and a missing texture is taken as 1 by 1 below. At
    // run time only RectToFBO with a destination texture gets past them.
    if (!Designing()) {
        if (FMethod == TRenderPassMethod::RenderListToFBO)
            throw sys::Exception(
                "TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch");
        if (FMethod != TRenderPassMethod::RectToFBO)
            throw sys::Exception("TRenderPassMethod.<unknown> failed - unsupported for rendering branch");
        if (!texture)
            throw sys::Exception("RenderToContext failed - invalid destination texture");
    }
    if (!gl->BeginSceneRendering())
        return;
    // Set up only after the scene has really begun. It is declared before the restore guard, so it
    // runs after it: matrices and blendings are put back while the scene is still open.
    const auto end = sys::ScopeExit([gl] { gl->EndSceneRendering(); });
    const fmx::TPoint size = texture ? fmx::TPoint(texture->Width(), texture->Height()) : fmx::TPoint(1, 1);
    const fmx::TPoint rectSize(static_cast<int>(rect.Width()), static_cast<int>(rect.Height()));
    if (!FRectVBuffer || rectSize != FRectLastSize) {
        FRectLastSize = rectSize;
        FRectVBuffer = std::make_unique<fmx::TVertexBuffer>(
            fmx::TVertexFormats{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::TexCoord0}, 4);
        FRectIBuffer = std::make_unique<fmx::TIndexBuffer>(6);
        const auto uv = QuadTexCoords(rect, offset, size);
        const fmx::TPoint3D corners[4] = {{rect.Left, rect.Top, 0},
                                          {rect.Right, rect.Top, 0},
                                          {rect.Right, rect.Bottom, 0},
                                          {rect.Left, rect.Bottom, 0}};
        for (int i = 0; i < 4; ++i) {
            FRectVBuffer->SetVertices(i, corners[i]);
            FRectVBuffer->SetTexCoord0(i, uv[static_cast<size_t>(i)]);
        }
        // Two triangles share the edge from top right to bottom left: 0, 1, 3 covers the top left
        // half and 3, 1, 2 the bottom right half.
        const uint32_t order[6] = {0, 1, 3, 3, 1, 2};
        for (int i = 0; i < 6; ++i)
            FRectIBuffer->SetIndices(i, order[i]);
    }
    fmx::TMaterial *material = FShader ? FShader->Material() : nullptr;
    // One test covers no shader, no material and a material of another kind. Leaving here needs no
    // restoring, as the matrices have not been touched; the scene is closed by its guard.
    if (!dynamic_cast<TVelmoraRenderPassMaterial *>(material)) {
        if (Designing())
            return;
        throw sys::Exception("pass-controller: failed to render to context - missing material shader");
    }
    // The quad is in pixels of the target: an orthographic view over it for this one draw.
    const fmx::TMatrix3D savedCamera = gl->CurrentCameraMatrix();
    const fmx::TMatrix3D savedProjection = gl->CurrentProjectionMatrix();
    const std::array<TBlendSetting, 32> savedBlendings = gl->GetBlendings();
    const auto restore = sys::ScopeExit([&] {
        // Caught here because an exception leaving a guard during unwinding would end the program,
        // and because the two matrices must be put back even when the blendings cannot be.
        try {
            gl->SetBlendings(savedBlendings);
        } catch (...) {
        }
        gl->SetCameraMatrix(savedCamera);
        gl->SetProjectionMatrixDirect(savedProjection);
    });
    gl->SetMatrix(fmx::TMatrix3D::Identity);
    gl->SetCameraMatrix(fmx::TMatrix3D::Identity);
    // One unit is one pixel of the context, from 0 to its width and height, and the quad at z = 0
    // lies inside the depth range of -1 to 1.
    gl->SetProjectionMatrixDirect(fmx::TMatrix3D::CreateOrthoOffCenterRH(
        0, 0, static_cast<float>(gl->Width()), static_cast<float>(gl->Height()), -1.0f, 1.0f));
    gl->SetContextState(fmx::TContextState::cs2DScene);
    // The quad neither tests nor writes depth, so it covers what is already in the target and
    // leaves the depth values alone. Drawing all faces makes the winding of the two triangles
    // irrelevant.
    gl->SetContextState(fmx::TContextState::csZWriteOff);
    gl->SetContextState(fmx::TContextState::csZTestOff);
    gl->SetContextState(fmx::TContextState::csAllFace);
    gl->SetContextState(fmx::TContextState::csScissorOff);
    // The pass's own blendings apply to this draw alone; the guard puts the saved ones back.
    gl->SetBlendings(FBlendings);
    gl->DirectDrawPrimitives(fmx::TPrimitivesKind::Triangles, FRectVBuffer->Buffer(), FRectIBuffer->Buffer(),
                             FRectVBuffer->Declaration(), FRectVBuffer->VertexSize(), FRectVBuffer->Length(),
                             FRectIBuffer->IndexSize(), FRectIBuffer->Length());
}

} // namespace velmora
