// The scene around a point drawn into the six faces of a cube map before the main picture, for materials
// that reflect their environment: once until invalidated, or every frame when dynamic.
#pragma once

#include "lib/rendering/Velmora.Camera.h"
#include "lib/rendering/Velmora.Controller.h"

namespace velmora {

class TVelmoraRenderPassEnvironment : public TVelmoraRenderPassController {
    VELMORA_CLASS(TVelmoraRenderPassEnvironment, TVelmoraRenderPassController,
                  "Velmora.Controller.Passes.Environment")
    explicit TVelmoraRenderPassEnvironment(fmx::TComponent *owner, std::string id = "");
    ~TVelmoraRenderPassEnvironment() override;

    // The camera at the centre of the cube (owned, angle of view 90), turned towards each face in turn.
    TVelmoraCamera *Camera() const noexcept { return FCamera; }
    // The cube map the faces are drawn into; it belongs to the renderer and is made anew with it.
    TVelmoraCubeMapTextureBitmap *CubeMap() const noexcept { return FCubeMap; }
    const fmx::TMatrix3D &BiasMatrix() const noexcept { return FBiasMatrix; }
    // The pass size's width (a face's edge).
    int GetMapSize() const { return FViewportSize.X; }
    // Rounded up to a power of two; 0 or less, or more than the driver's largest cube-map face (2^30 before
    // the pass has a context), raises EArgumentOutOfRangeException. Faces that do not fit in memory raise
    // EOutOfMemory and the pass keeps its map.
    void SetMapSize(int value);
    fmx::TPoint3D GetPosition() const;
    // Moves the centre and draws the faces again in the next frame; while the pass is read from a stream it
    // only moves, so the switch read stays as written.
    void SetPosition(const fmx::TPoint3D &value);
    bool GetIsDynamic() const noexcept { return FIsDynamic; }
    // Does not arm the pass by itself.
    void SetIsDynamic(bool value) { FIsDynamic = value; }
    // Arms a one-shot pass again: it draws its six faces in the next frame.
    void InvalidateEnvironment() { SetEnabled(true); }
    // The switch, or a one-shot pass whose cube map is new and has no faces yet: a renderer made anew (after
    // a resize, or for a scene just read) draws them once without touching the switch a stream keeps.
    bool GetEnabled() const override { return FEnabled || (FFacesPending && !FIsDynamic); }

    TVelmoraPassClass MaterialPassClass() const override { return TVelmoraPassClass::Environment; }
    // The cube map's texture; none before the renderer made the cube map.
    fmx::TTexture *GetOutputTexture() const override;
    // The cube camera's view, every call.
    fmx::TMatrix3D GetViewMatrix(fmx::TContext3D *context) override;
    using TVelmoraRenderPassController::GetViewMatrix;
    // A 90-degree square perspective (from the cube camera's angle of view), near 1 and far 1000.
    fmx::TMatrix3D GetProjectionMatrix(fmx::TContext3D *context) override;
    using TVelmoraRenderPassController::GetProjectionMatrix;
    // Hands the cube camera's view and the face projection to the pass context.
    virtual void SetupMatrices(fmx::TContext3D *context);
    // A cube face is square: the pass keeps its map size when the viewport is resized.
    void UpdateOnResize() override;

    // The centre is written as "PositionPoint".
    void DefineProperties(fmx::TFiler &filer) override;
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraRenderPassEnvironment> &p);

    // The face iteration `index` draws and the camera's turn towards it (degrees about X and Y); false for
    // an index beyond the six faces.
    struct TFaceTurn {
        TVelmoraCubeMapFace Face;
        float X, Y;
    };
    static bool FaceOfIteration(int index, TFaceTurn &turn);

protected:
    void Preset() override;
    void DoCreateRenderer() override;
    void DoOnCreateCompositeTexture(void *sender, const fmx::TPoint &size, float scale,
                                    std::unique_ptr<TVelmoraTextureBitmap> &texture) override;
    void DoOnBeginRenderPassSetup(int count, TRenderPass *pass) override;
    void DoOnEndRenderPassSetup(int count, TRenderPass *pass) override;

private:
    TVelmoraCamera *FCamera = nullptr;
    int FMapSize = 128;
    TVelmoraCubeMapTextureBitmap *FCubeMap = nullptr;
    bool FIsDynamic = false;
    bool FFacesPending = false;
};

} // namespace velmora
