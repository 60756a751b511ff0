#include "lib/rendering/Velmora.Controller.Passes.Environment.h"

#include "lib/rendering/Velmora.Viewport.h"
#include "lib/utils/Velmora.Utils.Math.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/ScopeExit.h"

namespace velmora {

namespace {

constexpr double kDegToRad = 0.017453292519943295;

} // namespace

TVelmoraRenderPassEnvironment::TVelmoraRenderPassEnvironment(fmx::TComponent *owner, std::string id)
    : TVelmoraRenderPassController(owner, std::move(id), false) {
    Preset();
}

TVelmoraRenderPassEnvironment::~TVelmoraRenderPassEnvironment() {
    // The cube map is the renderer's.
    FCubeMap = nullptr;
}

void TVelmoraRenderPassEnvironment::Preset() {
    // The renderer the base makes already takes the map size.
    FMapSize = 128;
    TVelmoraRenderPassController::Preset();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FRenderProc = TRenderPassRenderingProc::DefaultRendering;
    FRendererFlags = 0;
    FIterations = 6;
    MatricesChanged();
    FIsDynamic = false;
    FShader = nullptr;
    if (!FCamera) {
        FCamera = new TVelmoraCamera(this);
        FCamera->SetStored(false);
    }
    FCamera->SetAngleOfView(90.0f);
}

void TVelmoraRenderPassEnvironment::PublishProperties(
    fmx::TPropertyPublisher<TVelmoraRenderPassEnvironment> &p) {
    using C = TVelmoraRenderPassEnvironment;
    p.Point3D("Position", &C::GetPosition, &C::SetPosition).SetStored(false);
    p.Boolean("IsDynamic", &C::GetIsDynamic, &C::SetIsDynamic);
    // The faces' edge: the renderer makes the cube map from it, so it is what a stream keeps.
    p.Integer("MapSize", &C::GetMapSize, &C::SetMapSize).SetDefault("128");
    // A face is square with an edge of a power of two: either side of the pass size sets the map size, and
    // a side that no cube map can have is refused here rather than breaking the renderer (and every frame
    // and stream of the scene) later. The map size carries both into a stream.
    auto side = [](const char *which) {
        return [which](C &c, int value) {
            if (value <= 0 || (value & (value - 1)) != 0)
                throw sys::EArgumentOutOfRangeException(sys::Format(
                    "environment pass - the viewport %s %d is no cube map face size (a power of two)", which,
                    value));
            c.SetMapSize(value);
        };
    };
    p.Integer("ViewportWidth", &C::ViewportWidth, side("width")).SetStored(false);
    p.Integer("ViewportHeight", &C::ViewportHeight, side("height")).SetStored(false);
    // The faces keep their own size: a pass size that followed the viewport's (as a scale of 0 asks of a
    // pass when it joins one) would be no cube map's.
    p.Float("ViewportScale", &C::ViewportScale, [](C &c, float value) {
         if (!(value > 0))
             throw sys::EArgumentOutOfRangeException(
                 "environment pass - the viewport scale must be above 0: the cube map faces keep their own size");
         c.SetViewportScale(value);
     }).SetDefault("0");
    p.Boolean("OverwriteViewportSize", &C::OverwriteViewportSize, [](C &c, bool value) {
        if (!value)
            throw sys::EArgumentOutOfRangeException(
                "environment pass - the cube map faces keep their own size, never the viewport's");
        c.SetOverwriteViewportSize(true);
    });
}

void TVelmoraRenderPassEnvironment::DefineProperties(fmx::TFiler &filer) {
    TVelmoraRenderPassController::DefineProperties(filer);
    DefinePassPoint(
        filer, "PositionPoint", [this] { return GetPosition(); },
        [this](const fmx::TPoint3D &p) { SetPosition(p); });
}

void TVelmoraRenderPassEnvironment::DoCreateRenderer() {
    FViewportSize = fmx::TPoint(FMapSize, FMapSize);
    FOverwriteViewportSize = true;
    FCubeMap = nullptr;
    TVelmoraRenderPassController::DoCreateRenderer();
}

void TVelmoraRenderPassEnvironment::DoOnCreateCompositeTexture(void *, const fmx::TPoint &size, float scale,
                                                               std::unique_ptr<TVelmoraTextureBitmap> &texture) {
    FCubeMap = nullptr;
    auto cube = std::make_unique<TVelmoraCubeMapTextureBitmap>(size.X, size.Y);
    cube->BeginSetup();
    {
        const auto end = sys::ScopeExit([&cube] { cube->EndSetup(); });
        cube->Style = static_cast<fmx::TTextureStyles>(fmx::TTextureStyle::RenderTarget);
        cube->SetBitmapScale(scale);
    }
    FCubeMap = cube.get();
    FFacesPending = true;
    texture = std::move(cube);
    if (fmx::TTexture *t = FCubeMap->Texture())
        t->SetTextureScale(scale);
}

void TVelmoraRenderPassEnvironment::SetMapSize(int value) {
    const int largest = LargestTargetSide(true);
    if (value <= 0 || value > largest || AlignUp(value, 2) > largest)
        throw sys::EArgumentOutOfRangeException(
            sys::Format("environment pass - map size %d out of range (1 to %d)", value, largest));
    const int previous = FMapSize;
    FMapSize = AlignUp(value, 2);
    try {
        SetViewportSize(fmx::TPoint(FMapSize, FMapSize));
    } catch (const std::bad_alloc &) {
        // The faces did not fit in memory: the pass keeps the map it had.
        FMapSize = previous;
        SetViewportSize(fmx::TPoint(previous, previous));
        throw sys::EOutOfMemory(
            sys::Format("environment pass - not enough memory for a map of %d x %d", value, value));
    }
    FRecalcProjMatrix = true;
}

void TVelmoraRenderPassEnvironment::UpdateOnResize() {
    MatricesChanged();
    if (FViewport)
        FViewportScale = FViewport->GetViewportScale();
    DoSetupTextures();
}

fmx::TPoint3D TVelmoraRenderPassEnvironment::GetPosition() const {
    return FCamera ? FCamera->AbsolutePosition() : fmx::TPoint3D();
}

void TVelmoraRenderPassEnvironment::SetPosition(const fmx::TPoint3D &value) {
    if (FCamera)
        SetAbsoluteTransformation(*FCamera, fmx::TMatrix3D::CreateTranslation(value));
    if (!ComponentState().Contains(fmx::csLoading))
        InvalidateEnvironment();
}

fmx::TTexture *TVelmoraRenderPassEnvironment::GetOutputTexture() const {
    return FCubeMap ? FCubeMap->Texture() : nullptr;
}

fmx::TMatrix3D TVelmoraRenderPassEnvironment::GetViewMatrix(fmx::TContext3D *) {
    return FCamera->CameraMatrix();
}

fmx::TMatrix3D TVelmoraRenderPassEnvironment::GetProjectionMatrix(fmx::TContext3D *) {
    if (!FRecalcProjMatrix)
        return FProjMatrix;
    if (FOverwriteViewportSize) {
        FProjMatrix = fmx::TMatrix3D::CreatePerspectiveFovRH(
            static_cast<float>(FCamera->AngleOfView() * kDegToRad), 1.0f, 1.0f, 1000.0f);
        FRecalcProjMatrix = false;
    } else if (TCustomContextOpenGL *own = FRenderer ? FRenderer->SharedContext() : nullptr) {
        FProjMatrix = own->CurrentProjectionMatrix();
        FRecalcProjMatrix = false;
    }
    return FProjMatrix;
}

void TVelmoraRenderPassEnvironment::SetupMatrices(fmx::TContext3D *) {
    TCustomContextOpenGL *context = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!context)
        return;
    FViewMatrix = GetViewMatrix(context);
    FProjMatrix = GetProjectionMatrix(context);
    context->SetCameraMatrix(FViewMatrix);
    context->SetProjectionMatrix(FProjMatrix);
    FTextureMatrix = FViewMatrix * FProjMatrix;
}

bool TVelmoraRenderPassEnvironment::FaceOfIteration(int index, TFaceTurn &turn) {
    using F = TVelmoraCubeMapFace;
    static const TFaceTurn faces[6] = {{F::NegativeZ, 0, 180}, {F::PositiveZ, 0, 0},  {F::NegativeX, 0, -90},
                                       {F::PositiveX, 0, 90},  {F::NegativeY, 90, 0}, {F::PositiveY, -90, 0}};
    if (index < 0 || index >= 6)
        return false;
    turn = faces[index];
    return true;
}

void TVelmoraRenderPassEnvironment::DoOnBeginRenderPassSetup(int count, TRenderPass *pass) {
    TVelmoraRenderPassController::DoOnBeginRenderPassSetup(count, pass);
    TCustomContextOpenGL *context = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!context)
        return;
    FCamera->ResetRotationAngle();
    FCamera->RotationAngle().SetPoint(fmx::TPoint3D(0, 0, 0));
    TFaceTurn turn{};
    if (FaceOfIteration(count, turn)) {
        FCamera->RotationAngle().SetPoint(fmx::TPoint3D(turn.X, turn.Y, 0));
        if (FCubeMap) {
            FCubeMap->SetAttachedCubeMapFace(turn.Face);
            // The frame buffer keeps an attached texture as it is: taken off, the cube map is attached
            // again with the new face by the renderer's next phase.
            if (fmx::TTexture *texture = FCubeMap->Texture())
                if (TFrameBufferObject *fbo = FBO())
                    fbo->DetachTexture(texture);
        }
    }
    SetupMatrices(context);
}

void TVelmoraRenderPassEnvironment::DoOnEndRenderPassSetup(int count, TRenderPass *pass) {
    TVelmoraRenderPassController::DoOnEndRenderPassSetup(count, pass);
    if (count >= 5)
        FFacesPending = false;
    if (!FIsDynamic && count >= 5)
        SetEnabled(false);
}

} // namespace velmora
